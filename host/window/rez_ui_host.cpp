// Window routines that need no window: size fitting, light-gun point mapping and the
// virtual-controller script (see rez_ui_host.h).
#include "host/window/rez_ui_host.h"

#include "platform/pl_file.h"
#include "platform/pl_fail.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr size_t kLineMax = 255;               // characters of one script line
constexpr uint64_t kScriptFileMax = 16u << 20; // largest script file read

bool is_blank(char c) { return c == ' ' || c == '\t'; }
// Carriage return counts as a separator, so a script with CRLF line ends yields the same tokens as
// one with LF.
bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Capacity goes 0, 32, 64 and so on. The script takes the new block and capacity after realloc has
// succeeded; on failure it still owns its old steps, which rez_vpad_parse then frees.
bool push_step(rez_vpad_script *script, const rez_vpad_step &step)
{
    if (script->count == script->capacity) {
        int32_t capacity = script->capacity < 32 ? 32 : script->capacity * 2;
        void *grown = realloc(script->steps, sizeof(rez_vpad_step) * (size_t)capacity);
        if (!grown)
            return false;
        script->steps = (rez_vpad_step *)grown;
        script->capacity = capacity;
    }
    script->steps[script->count++] = step;
    return true;
}

// One line (without its terminator, at most kLineMax characters). 1 read or skipped, 0 a
// token that does not parse (message written), -1 no memory.
int parse_line(const char *line, const char *name, rez_vpad_script *script, char *msg, size_t msg_size)
{
    const char *p = line;
    while (is_blank(*p))
        p++;
    if (!*p || *p == '#' || *p == '\r' || *p == '\n')
        return 1;
    // A line that does not begin with a digit is skipped without an error, so a negative frame
    // such as "-5 a" adds no step.
    if (*p < '0' || *p > '9')
        return 1;
    char *end = nullptr;
    long frame = strtol(p, &end, 10);
    if (end == p)
        return 1;
    // strtol saturates on overflow, and this clamp brings any larger value into the int32_t of the
    // step.
    if (frame > INT32_MAX)
        frame = INT32_MAX;
    // Each step starts from zero and holds the whole controller state, not a change to the step
    // before. A button that should stay down must be named again in the next step.
    rez_vpad_step step{};
    step.frame = (int32_t)frame;
    p = end;
    char token[kLineMax + 1];
    while (*p) {
        while (*p && is_separator(*p))
            p++;
        if (!*p)
            break;
        size_t n = 0;
        while (p[n] && !is_separator(p[n]))
            n++;
        memcpy(token, p, n);
        token[n] = 0;
        p += n;
        // Ends the line: later tokens are not read and earlier ones stay in the step. "120 -" thus
        // gives a step with no button and no axis set.
        if (strcmp(token, "-") == 0)
            break;
        int32_t code = 0;
        if (!rez_pad_parse(token, &code) || code == 0) {
            pl_fail(msg, msg_size, "%s: unknown controller input %s", name, token);
            return 0;
        }
        // Codes 1 to 32 are buttons, numbered one above their bit: code 1 sets bit 0. Codes 100 to
        // 111 are six axis pairs, even for the negative end and odd for the positive: 103 puts
        // axis 1 at 32767. Above 1000 the rest is a bit mask: 1003 sets bits 0 and 1.
        if (code >= 1 && code <= 32)
            step.buttons |= 1u << (code - 1);
        else if (code >= 100 && code <= 111) {
            int axis = (code - 100) / 2;
            step.axes[axis] = (code - 100) % 2 ? (int16_t)32767 : (int16_t)-32768;
        } else if (code > 1000)
            step.buttons |= (uint32_t)(code - 1000);
    }
    return push_step(script, step) ? 1 : -1;
}

} // namespace

void rez_window_fit(int32_t scale, int pic_w, int pic_h, int have_bounds, int usable_w, int usable_h, int *out_w,
                    int *out_h)
{
    if (scale < 1)
        scale = 1;
    int w = scale * pic_w, h = scale * pic_h;
    if (have_bounds && usable_w > 0 && usable_h > 0) {
        usable_h -= 48;
        // A 256 x 240 picture at scale 4 on 1920 x 1000 has 952 usable rows; 960 is too tall, so
        // scale 3 gives 768 x 720.
        while (scale > 1 && (w > usable_w || h > usable_h)) {
            scale--;
            w = scale * pic_w;
            h = scale * pic_h;
        }
        // Reached at scale 1. One factor serves both sides to keep the proportions: 256 x 240 into
        // 200 x 120 gives factors 0.78 and 0.5, so the result is 128 x 120.
        if ((w > usable_w || h > usable_h) && pic_w > 0 && pic_h > 0) {
            double fx = (double)usable_w / (double)w, fy = (double)usable_h / (double)h;
            double f = fx < fy ? fx : fy;
            // A display less than 48 pixels high makes the reduced height negative; the clamp
            // keeps the size from going below zero.
            if (f < 0.0)
                f = 0.0;
            w = (int)(w * f);
            h = (int)(h * f);
        }
    }
    if (out_w)
        *out_w = w;
    if (out_h)
        *out_h = h;
}

void rez_window_zapper_point(float lx, float ly, int pic_w, int pic_h, int origin, int *nes_x, int *nes_y, int *aim_x,
                             int *aim_y)
{
    // Tested on the floats before truncation, since -0.5 would otherwise truncate to 0 and count
    // as inside.
    bool inside = lx >= 0.0f && ly >= 0.0f && lx < (float)pic_w && ly < (float)pic_h;
    if (aim_x)
        *aim_x = inside ? (int)lx : -1;
    if (aim_y)
        *aim_y = inside ? (int)ly : -1;
    float x = lx;
    // With a picture 384 wide and origin 64, a point at 100 becomes NES column 36, and a point at
    // 40 lies left of the native picture.
    if (pic_w > 256)
        x -= (float)origin;
    bool on = x >= 0.0f && ly >= 0.0f && x < 256.0f && ly < 240.0f;
    if (nes_x)
        *nes_x = on ? (int)x : -1;
    if (nes_y)
        *nes_y = on ? (int)ly : -1;
}

int rez_vpad_parse(const char *text, size_t length, const char *name, rez_vpad_script *script, char *msg,
                   size_t msg_size)
{
    if (!script)
        return pl_fail(msg, msg_size, "no script");
    // Old steps are freed first, so the script must be zeroed or hold an earlier result. A null or
    // empty text then gives an empty script and success.
    rez_vpad_free(script);
    if (!name)
        name = "script";
    char line[kLineMax + 1];
    size_t pos = 0;
    while (text && pos < length) {
        // Lines of more than kLineMax characters are read in pieces, each its own line.
        size_t n = 0;
        while (pos + n < length && n < kLineMax && text[pos + n] != '\n')
            n++;
        memcpy(line, text + pos, n);
        line[n] = 0;
        // A NUL byte would end the C string early and hide the rest of the line from parse_line,
        // so it becomes a blank.
        for (size_t i = 0; i < n; i++)
            if (!line[i])
                line[i] = ' ';
        pos += n;
        if (pos < length && text[pos] == '\n')
            pos++;
        int r = parse_line(line, name, script, msg, msg_size);
        // parse_line has already written the message for a bad token; running out of memory is
        // reported here.
        if (r == 0) {
            rez_vpad_free(script);
            return 0;
        }
        if (r < 0) {
            rez_vpad_free(script);
            return pl_fail(msg, msg_size, "%s: out of memory", name);
        }
    }
    return 1;
}

int rez_vpad_load(const char *path, rez_vpad_script *script, char *msg, size_t msg_size)
{
    if (script)
        rez_vpad_free(script);
    if (!path || !script)
        return pl_fail(msg, msg_size, "cannot read %s", path ? path : "(null)");
    uint8_t *bytes = nullptr;
    size_t size = 0;
    if (pl_file_read_whole(path, 1, kScriptFileMax, &bytes, &size) != PL_FILE_READ_OK)
        return pl_fail(msg, msg_size, "cannot read %s", path);
    char *text = (char *)bytes;
    int r = rez_vpad_parse(text, size, path, script, msg, msg_size);
    free(text);
    return r;
}

void rez_vpad_free(rez_vpad_script *script)
{
    if (!script)
        return;
    free(script->steps);
    *script = rez_vpad_script{};
}

int32_t rez_vpad_due(rez_vpad_script *script, int64_t frame)
{
    if (!script)
        return -1;
    int32_t last = -1;
    // Steps are passed in file order and earlier due ones are skipped over: with steps at 10, 20
    // and 30, frame 25 returns index 1 and leaves next at 2. A step with a lower frame than its
    // predecessor waits until the predecessor is due.
    while (script->next < script->count && frame >= script->steps[script->next].frame)
        last = script->next++;
    return last;
}
