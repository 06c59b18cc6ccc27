// The host's command line (see host/rez_cmdline.h): one table row per option, in the order in
// which words are compared.
#include "host/rez_cmdline.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "core/hw_machine.h"
#include "platform/pl_number.h"
#include "host/rez_accessors.h"
#include "host/rez_start.h"
#include "host/rez_path_report.h"
#include "platform/pl_os.h"
#include "runtime/rez_session.h"
#include "host/window/rez_window.h"
#include "runtime/game_rez.h"
#include "runtime/rez_run.h"

// Turns the argument words into a host_run_options in one left-to-right pass. Each word is looked
// up in k_options, whose row says how many value words follow, which handler applies them and
// which flags take effect; other words are tried as the image path, help, shortcut requests and
// session options. host_run_options_defaults must run first, because the parser changes just the
// fields that the words name. Some results live in globals instead (this flag, rez_ram_init,
// rez_run_native, s_state_requests), so resetting the struct leaves them as they were. Checks that
// need the complete command line follow the last word.
uint8_t host_replay_exact;

namespace {

// Filled by opt_save_state in command-line order, with no sorting and no removal of duplicates. It
// outlives the parse and grows with a second one unless host_state_requests_clear is called
// between them.
std::vector<host_state_request> s_state_requests;

// Row flags: H makes the run headless, W forwards the option to the window program.
enum : unsigned { OPT_H = 1, OPT_W = 2 };

// An option handler: applies the value(s); returns null on success, else the error line.
typedef const char *(*option_fn)(host_run_options &o, const char *name, const char *v, const char *v2);

// Handlers are plain function pointers, so the table can hold both the opt_ functions and lambdas
// without captures. A row with a null handler still consumes its value words, which keeps them
// from being taken for the image path.
struct option_row {
    const char *name;
    int values;      // 0, 1 or 2 following words
    unsigned flags;  // OPT_H, OPT_W
    option_fn apply; // null: nothing beyond the flags
};

// Whole text a base-10 number (optional sign) within [lo, hi].
bool whole_number(const char *text, long long lo, long long hi, long long *out)
{
    // Turns the parser's int result into a bool. Callers that must not accept a sign, such as
    // opt_extra_scanlines, have to test for it themselves.
    return pl_number_parse(text, 10, lo, hi, out) != 0;
}

// The refusal of a numeric value: the option, the text and the range it must lie in.
const char *number_refused(const char *name, const char *text, long long lo, long long hi)
{
    // Static because the handler returns this pointer and the parser prints it after the handler
    // has ended. The next refusal overwrites it, so the text has to be used before another number
    // is read.
    static char line[256];
    std::snprintf(line, sizeof line, "%s: \"%.64s\" is not a whole number from %lld to %lld\n", name, text, lo, hi);
    return line;
}

// Reads a numeric option's value into *out, or gives its refusal.
template <typename T>
const char *read_number(const char *name, const char *text, long long lo, long long hi, T *out)
{
    // The value is parsed as long long and range-checked before the cast to T, so lo and hi must
    // themselves fit the target's type. With 0 to UINT32_MAX, 4294967295 still reaches an unsigned
    // 32-bit field intact. On refusal *out keeps its former value.
    long long v = 0;
    if (!whole_number(text, lo, hi, &v))
        return number_refused(name, text, lo, hi);
    *out = (T)v;
    return nullptr;
}

// FIRST:LAST with FIRST >= 0, LAST >= FIRST, both base-10, nothing else.
bool parse_range(const char *text, int32_t *first, int32_t *last)
{
    // The first colon splits the text: "100:200" gives 100 and 200, while a second colon would
    // fall into LAST and make it fail as a number.
    const char *colon = std::strchr(text, ':');
    if (!colon || colon == text)
        return false;
    std::string a(text, (size_t)(colon - text));
    long long f = 0, l = 0;
    // LAST is parsed over the full 32-bit range, but a negative one still fails below, since FIRST
    // is at least 0. Equal ends are accepted, so "7:7" is a range of one frame.
    if (!whole_number(a.c_str(), 0, INT32_MAX, &f) || !whole_number(colon + 1, INT32_MIN, INT32_MAX, &l))
        return false;
    if (l < f)
        return false;
    *first = (int32_t)f;
    *last = (int32_t)l;
    return true;
}

const char *opt_spam(host_run_options &o, const char *name, const char *v, const char *v2)
{
    // The page is stored before the row is looked at. If the row is then refused the page stays
    // set, which has no effect on a run because any handler error ends the parse.
    if (const char *error = read_number(name, v, 0, INT32_MAX, &o.spam_page))
        return error;
    return read_number(name, v2, 0, INT32_MAX, &o.spam_row);
}

const char *opt_ram_init(host_run_options &, const char *, const char *v, const char *)
{
    // Goes to a global and not to the options struct, so host_run_options_defaults does not bring
    // it back to "pattern" (0).
    if (!std::strcmp(v, "zeros"))
        rez_ram_init = 1;
    else if (!std::strcmp(v, "ones"))
        rez_ram_init = 2;
    else if (!std::strcmp(v, "pattern"))
        rez_ram_init = 0;
    else
        return "--ram-init: zeros, ones or pattern\n";
    return nullptr;
}

const char *opt_frames(host_run_options &o, const char *name, const char *v, const char *)
{
    // Lets outputs_within_run tell a frame count that was typed from the default of 600, which
    // matters for --acccoin.
    o.frames_given = 1;
    return read_number(name, v, 0, INT32_MAX, &o.frames);
}

const char *opt_zapper_port(host_run_options &o, const char *, const char *v, const char *)
{
    // Exactly one character is allowed, so "01" and "+1" are refused although both spell a number
    // in range. The struct's default of -1 lies outside these values and means that no port was
    // given.
    if (std::strlen(v) != 1 || v[0] < '0' || v[0] > '2')
        return "--zapper-port: 0, 1 or 2\n";
    o.zapper_port = v[0] - '0';
    return nullptr;
}

const char *opt_region(host_run_options &o, const char *, const char *v, const char *)
{
    // The codes start at 0 because -1, the default, stands for a region that was not given.
    if (!std::strcmp(v, "ntsc"))
        o.region = 0;
    else if (!std::strcmp(v, "pal"))
        o.region = 1;
    else
        return "--region: ntsc or pal\n";
    return nullptr;
}

const char *opt_extra_scanlines(host_run_options &o, const char *, const char *v, const char *)
{
    long long n = 0;
    // whole_number takes a leading sign, so the sign is refused here: "+5" and "-0" would
    // otherwise pass as 5 and 0.
    if (!whole_number(v, 0, 262, &n) || v[0] == '+' || v[0] == '-')
        return "--extra-scanlines: 0..262\n";
    o.extra_scanlines = (int32_t)n;
    return nullptr;
}

const char *opt_console(host_run_options &o, const char *, const char *v, const char *)
{
    if (!std::strcmp(v, "nes"))
        o.console = 1;
    else if (!std::strcmp(v, "famicom"))
        o.console = 2;
    else if (!std::strcmp(v, "default"))
        o.console = 0;
    else
        return "--console: nes, famicom or default\n";
    // Set for "default" as well, which stores 0. That separates an explicit choice from the
    // starting value, which is rez_native_console and need not be 0.
    o.console_given = 1;
    return nullptr;
}

const char *opt_frame_log_at(host_run_options &o, const char *, const char *v, const char *)
{
    if (!std::strcmp(v, "vblank"))
        o.frame_log_observer = 0;
    else if (!std::strcmp(v, "mesen"))
        o.frame_log_observer = 1;
    else
        return "--frame-log-at: vblank or mesen\n";
    return nullptr;
}

const char *opt_range(host_run_options &o, const char *name, const char *v, const char *)
{
    static char line[64];
    // Serves both --ring-frames and --frame-log-frames. The character after the two dashes, 'r' or
    // 'f', picks the pair of fields, so another option sharing this handler would need a test of
    // its own.
    bool ring = name[2] == 'r';
    int32_t first = 0, last = 0;
    // The fields are written after the whole range has passed, so a refused range never leaves a
    // new first beside an old last.
    if (!parse_range(v, &first, &last)) {
        std::snprintf(line, sizeof line, "%s: expected FIRST:LAST\n", name);
        return line;
    }
    if (ring) {
        o.ring_first = first;
        o.ring_last = last;
    } else {
        o.frame_log_first = first;
        o.frame_log_last = last;
    }
    return nullptr;
}

const char *opt_fds_boot_disk(host_run_options &o, const char *, const char *v, const char *)
{
    // "none" is tested before parse_side because it maps to -1, the same sign that a failed
    // parse_side gives. Testing in the other order would turn it into an error.
    if (!std::strcmp(v, "none")) {
        o.fds_options.boot_side = -1;
        return nullptr;
    }
    int side = parse_side(v);
    if (side < 0)
        return "--fds-boot-disk: none or a side\n";
    o.fds_options.boot_side = side;
    return nullptr;
}

const char *opt_fds_event(host_run_options &, const char *, const char *v, const char *)
{
    const char *error = "--fds-event: FRAME:eject, FRAME:insert[=SIDE] or FRAME:select=SIDE\n";
    char buffer[64];
    // The text is cut up in place below, so it is copied first and argv stays unchanged. At most
    // 63 characters fit with the terminator; longer text gets the ordinary format error.
    if (std::strlen(v) >= sizeof buffer)
        return error;
    std::strcpy(buffer, v);
    char *colon = std::strchr(buffer, ':');
    if (!colon)
        return error;
    *colon = 0;
    long long frame = 0;
    if (!whole_number(buffer, 0, INT32_MAX, &frame))
        return error;
    // For "120:insert=1" the buffer now holds "120", and the next step splits the rest into
    // "insert" and "1". Without an equals sign argument stays null, which is how "120:eject" is
    // passed on.
    char *action = colon + 1;
    char *argument = std::strchr(action, '=');
    if (argument)
        *argument++ = 0;
    // Which actions exist and which need a side is decided by add_disk_event; a refusal there
    // gives the same message as a malformed text. Both pointers lead into the local buffer and are
    // valid just for this call.
    return add_disk_event((long)frame, action, argument) ? nullptr : error;
}

const char *opt_fds_profile(host_run_options &o, const char *, const char *v, const char *)
{
    // The position in this array is the stored profile number, so mesen is 0, mesen2 is 1 and
    // hardware is 2. Reordering the names would change what is stored, and the loop bound must
    // follow their count.
    static const char *names[] = {"mesen", "mesen2", "hardware"};
    for (int i = 0; i < 3; i++)
        if (!std::strcmp(v, names[i])) {
            o.fds_options.profile = i;
            return nullptr;
        }
    return "--fds-profile: mesen, mesen2 or hardware\n";
}

const char *opt_fds_crc(host_run_options &o, const char *, const char *v, const char *)
{
    if (!std::strcmp(v, "computed"))
        o.fds_options.crc_mode = 0;
    else if (!std::strcmp(v, "mesen"))
        o.fds_options.crc_mode = 1;
    else
        return "--fds-crc: computed or mesen\n";
    return nullptr;
}

const char *opt_fds_write_at(host_run_options &o, const char *, const char *v, const char *)
{
    if (!std::strcmp(v, "head"))
        o.fds_options.write_position = 0;
    else if (!std::strcmp(v, "mesen"))
        o.fds_options.write_position = 1;
    else
        return "--fds-write-at: head or mesen\n";
    return nullptr;
}

const char *opt_present_size(host_run_options &o, const char *, const char *v, const char *)
{
    const char *x = std::strchr(v, 'x');
    long long w = 0, h = 0;
    // The first 'x' separates the sizes: "640x480" gives 640 and 480. Both must be at least 1, so
    // "0x10" is refused as a width of 0 and not read as hexadecimal.
    if (!x || !whole_number(std::string(v, (size_t)(x - v)).c_str(), 1, INT32_MAX, &w) ||
        !whole_number(x + 1, 1, INT32_MAX, &h))
        return "--present-size: WxH\n";
    o.present_width = (int32_t)w;
    o.present_height = (int32_t)h;
    return nullptr;
}

const char *opt_replay_video(host_run_options &o, const char *, const char *v, const char *)
{
    int m = 0, w = 0, dw = 0, dh = 0;
    char extra = 0;
    // The trailing %c catches anything after the fourth number. "2,256,768,720" converts four
    // items and passes, while "2,256,768,720z" converts five and is refused. A negative mode is
    // refused because -1 in the first element is the default for no request.
    if (std::sscanf(v, "%d,%d,%d,%d%c", &m, &w, &dw, &dh, &extra) != 4 || m < 0)
        return "--replay-video: MODE,WIDTH,DRAWABLE_W,DRAWABLE_H\n";
    o.replay_video[0] = m;
    o.replay_video[1] = w;
    o.replay_video[2] = dw;
    o.replay_video[3] = dh;
    return nullptr;
}

const char *opt_replay_view(host_run_options &o, const char *, const char *v, const char *)
{
    long long n = 0;
    // Uses its own message instead of read_number's, and shuts out -1, the value that
    // host_run_options_defaults puts there.
    if (!whole_number(v, 0, INT32_MAX, &n))
        return "--replay-view: nonnegative view mode\n";
    o.replay_view = (int32_t)n;
    return nullptr;
}

const char *opt_save_state(host_run_options &, const char *, const char *v, const char *)
{
    const char *error = "--save-state: FRAME:FILE\n";
    const char *colon = std::strchr(v, ':');
    // Both sides of the colon must be present. The first colon splits the text, so a file name may
    // hold further ones: "120:C:\a.st" is frame 120 and the path "C:\a.st".
    if (!colon || colon == v || !colon[1])
        return error;
    std::string frame_text(v, (size_t)(colon - v));
    long long frame = 0;
    if (!whole_number(frame_text.c_str(), 0, INT32_MAX, &frame))
        return error;
    // Adding to the vector can throw when memory runs out. The exception is turned into an error
    // line here because the parser reports failures through return values.
    try {
        s_state_requests.push_back({(int32_t)frame, colon + 1});
    } catch (...) {
        return error;
    }
    return nullptr;
}

// The option table, compared in this order.
#define SET_TEXT(field)                                                                                                \
    [](host_run_options &o, const char *, const char *v, const char *) -> const char * {                               \
        o.field = v;                                                                                                   \
        return nullptr;                                                                                                \
    }
// The expression may set a field of o or a global such as rez_run_native, so o is marked as used
// for the cases that never touch it.
#define SET_FLAG(expr)                                                                                                 \
    [](host_run_options &o, const char *, const char *, const char *) -> const char * {                                \
        (void)o;                                                                                                       \
        expr;                                                                                                          \
        return nullptr;                                                                                                \
    }
// The limits are checked before the value is cast to the field's own type, so a row must not name
// limits that the field cannot hold.
#define SET_NUMBER(field, lo, hi)                                                                                      \
    [](host_run_options &o, const char *name, const char *v, const char *) -> const char * {                           \
        return read_number(name, v, lo, hi, &o.field);                                                                 \
    }
// A window option's number, checked here and forwarded as it was written.
#define CHECK_NUMBER(lo, hi)                                                                                           \
    [](host_run_options &, const char *name, const char *v, const char *) -> const char * {                            \
        long long n = 0;                                                                                               \
        return read_number(name, v, lo, hi, &n);                                                                       \
    }

// Names are compared whole, so neither abbreviations nor a "--name=value" form match. An OPT_H row
// makes the run headless merely by being given; --input and --window-input fill the same field and
// differ in just that. A row with OPT_W can have a handler too, as --mods-root does: the value is
// stored here and also forwarded.
const option_row k_options[] = {
    {"--spam", 2, OPT_H, opt_spam},
    {"--spam-seed", 1, 0, SET_NUMBER(spam_seed, 0, UINT32_MAX)},
    {"--spam-no-dpad", 0, 0, SET_FLAG(o.spam_dpad = 0)},
    {"--input", 1, OPT_H, SET_TEXT(input_path)},
    {"--window-input", 1, 0, SET_TEXT(input_path)},
    {"--datach-save-file", 1, 0, SET_TEXT(datach_save_path)},
    {"--barcode", 1, OPT_H, SET_TEXT(barcode_digits)},
    {"--barcode-frame", 1, 0, SET_NUMBER(barcode_frame, 0, INT32_MAX)},
    {"--barcode-module-cycles", 1, 0, SET_NUMBER(barcode_module_cycles, 1, UINT32_MAX)},
    {"--save-file", 1, 0, SET_TEXT(save_path)},
    {"--align", 1, 0, SET_NUMBER(align, 0, 4)},
    {"--ram-init", 1, 0, opt_ram_init},
    {"--scale", 1, 0, SET_NUMBER(scale, 1, 8)},
    {"--headless", 0, OPT_H, nullptr},
    {"--frames", 1, OPT_H, opt_frames},
    {"--zapper-port", 1, 0, opt_zapper_port},
    {"--zapper-input", 1, OPT_H, SET_TEXT(zapper_input_path)},
    {"--region", 1, 0, opt_region},
    {"--extra-scanlines", 1, 0, opt_extra_scanlines},
    {"--acccoin", 0, OPT_H, SET_FLAG(o.acccoin = 1)},
    {"--hash-out", 1, OPT_H, SET_TEXT(hash_out_path)},
    {"--trace-frame", 1, OPT_H, SET_NUMBER(trace_frame, 0, INT32_MAX)},
    {"--trace-out", 1, OPT_H, SET_TEXT(trace_out_path)},
    {"--screenshot", 1, OPT_H, SET_TEXT(screenshot_path)},
    {"--shot-every", 1, OPT_H, SET_NUMBER(shot_every, 0, INT32_MAX)},
    {"--state-frame", 1, OPT_H, SET_NUMBER(state_frame, 0, INT32_MAX)},
    {"--state-out", 1, OPT_H, SET_TEXT(state_out_path)},
    {"--wav-out", 1, OPT_H, SET_TEXT(wav_path)},
    {"--console", 1, 0, opt_console},
    {"--mem-frame", 1, OPT_H, SET_NUMBER(mem_frame, 0, INT32_MAX)},
    {"--mem-out", 1, OPT_H, SET_TEXT(mem_out_path)},
    {"--interp-only", 0, 0, SET_FLAG(rez_run_native = 0)},
    {"--ring-out", 1, 0,
     [](host_run_options &, const char *, const char *, const char *) -> const char * {
         // The handler does nothing but refuse, so the user gets the reason instead of "unknown
         // argument". --ring-frames has a row of its own and is accepted without it.
         return "--ring-out: this is a player build without the event ring; use a development build\n";
     }},
    {"--frame-log", 1, OPT_H, SET_TEXT(frame_log_path)},
    {"--frame-log-at", 1, 0, opt_frame_log_at},
    {"--ring-frames", 1, 0, opt_range},
    {"--frame-log-frames", 1, 0, opt_range},
    {"--fds-bios", 1, 0, SET_TEXT(fds_bios_path)},
    {"--fds-boot-disk", 1, 0, opt_fds_boot_disk},
    {"--fds-event", 1, 0, opt_fds_event},
    {"--fds-profile", 1, 0, opt_fds_profile},
    {"--fds-crc", 1, 0, opt_fds_crc},
    {"--fds-crc-check", 0, 0, SET_FLAG(o.fds_options.crc_check = 1)},
    {"--fds-write-protect", 0, 0, SET_FLAG(o.fds_options.write_protect = 1)},
    {"--fds-write-at", 1, 0, opt_fds_write_at},
    {"--fds-import-ips", 1, 0, nullptr},
    {"--fds-export-ips", 1, 0, nullptr},
    {"--no-save", 0, 0, SET_FLAG(o.no_save = 1)},
    {"--fds-hle", 1, 0, nullptr},
    {"--realtime", 0, OPT_H, SET_FLAG(o.realtime = 1)},
    {"--present-out", 1, 0, SET_TEXT(present_out_path)},
    {"--present-every", 1, 0, SET_NUMBER(present_every, 0, INT32_MAX)},
    {"--present-size", 1, 0, opt_present_size},
    {"--replay-video", 1, 0, opt_replay_video},
    {"--replay-view", 1, 0, opt_replay_view},
    {"--save-state", 1, OPT_H, opt_save_state},
    {"--load-state", 1, OPT_H, SET_TEXT(load_state_path)},
    {"--replay-exact", 0, OPT_H, SET_FLAG(host_replay_exact = 1)},
    {"--mods-root", 1, OPT_W, SET_TEXT(mods_root)},
    {"--virtual-pad", 1, OPT_W, nullptr},
    {"--exit-after", 1, OPT_W, CHECK_NUMBER(0, INT32_MAX)},
    {"--config", 1, OPT_W, SET_TEXT(config_path)},
    {"--tcp", 1, OPT_W, CHECK_NUMBER(INT32_MIN, 65535)},
    {"--hidden", 0, OPT_W, nullptr},
    {"--uncapped", 0, OPT_W, nullptr},
    {"--pause-unfocused", 0, OPT_W, nullptr},
    {"--paused", 0, OPT_W, nullptr},
    {"--miss-log", 1, OPT_H, SET_TEXT(miss_log_path)},
    {"--capture-log", 1, OPT_H, SET_TEXT(capture_log_path)},
    {"--ram-view-list", 1, OPT_H, SET_TEXT(ram_view_list_path)},
};

#undef SET_TEXT
#undef SET_FLAG
#undef SET_NUMBER
#undef CHECK_NUMBER

// This is a printf format that takes one string, the program name. A literal percent sign added to
// the text would have to be doubled.
const char k_usage[] = "usage: %s <rom.nes | disk.fds> [--interp-only] [--align N] [--scale N]\n"
                       "       [--save-file FILE] (raw battery RAM/EEPROM, loaded and atomically saved)\n"
                       "       [--datach-save-file FILE] (shared internal EEPROM)\n"
                       "       [--barcode DIGITS --barcode-frame N --barcode-module-cycles N]\n"
                       "       headless: [--frames N] [--acccoin] [--hash-out FILE]\n"
                       "       [--spam PAGE ROW] [--spam-seed N] [--spam-no-dpad] [--input FILE]\n"
                       "       [--trace-frame N --trace-out FILE] [--state-frame N --state-out FILE]\n"
                       "       [--miss-log FILE] [--capture-log FILE] [--ram-view-list FILE]\n"
                       "       [--screenshot FILE [--shot-every N]] [--wav-out FILE]\n"
                       "       [--console nes|famicom|default]\n"
                       "       [--frame-log FILE [--frame-log-frames A:B]] [--ring-out FILE [--ring-frames A:B]]\n"
                       "       FDS: [--fds-bios FILE] [--fds-boot-disk none|SIDE] [--fds-event F:ACTION]\n"
                       "            [--fds-profile mesen|mesen2|hardware] [--fds-crc computed|mesen]\n"
                       "            [--fds-crc-check] [--fds-write-protect] [--fds-write-at head|mesen]\n"
                       "            [--save-file FILE | --no-save] [--fds-import-ips FILE] [--fds-export-ips FILE]\n"
                       "            [--fds-hle auto-swap,fast-load|all|off] [--realtime]\n"
                       "       [--save-state F:FILE] [--load-state FILE] [--mods-root DIR]\n"
                       "       [--region ntsc|pal] (game default, or NES 2.0 header)\n"
                       "       [--extra-scanlines N] MMC1/UxROM/MMC3 CPU budget enhancement, 0..262 (0: stock)\n"
                       "       [--zapper-port N] [--zapper-input FILE] FRAME X Y TRIGGER schedule\n"
                       "       window: [--pause-unfocused] [--tcp PORT] [--config FILE]\n"
                       "       [--present-out FILE [--present-every N] [--present-size WxH]]\n";

// An output asked for at a frame the run never reaches: the run stops before frame o.frames.
const char *unreached(const host_run_options &o, const char *option, const char *value, long long frame)
{
    // Static so that the line outlives the call; the next call that finds an unreachable frame
    // overwrites it.
    static char line[320];
    // Frames count from 0, so with --frames 600 the last one run is 599: a request for 599 passes
    // and one for 600 is refused. Null means the frame is reached.
    if (frame < o.frames)
        return nullptr;
    std::snprintf(line, sizeof line,
                  "%s %.64s: the run ends after frame %ld (--frames %ld runs frames 0 to %ld), so frame %lld is never "
                  "reached; ask for a frame below %ld or run more frames\n",
                  option, value, (long)o.frames - 1, (long)o.frames, (long)o.frames - 1, frame, (long)o.frames);
    return line;
}

// Every output tied to a frame must lie within the run (headless runs that stop at --frames).
const char *outputs_within_run(const host_run_options &o)
{
    // A windowed run does not end at o.frames, and --acccoin without an explicit --frames is not
    // held to the default count either, so neither has a limit to check against.
    if (!o.headless || (o.acccoin && !o.frames_given))
        return nullptr;
    char text[32];
    const char *error = nullptr;
    // Keeps the first error and skips the later checks, so the user sees one line. The error never
    // points into text, because unreached copies the value into its own buffer.
    auto check = [&](bool wanted, const char *option, long long frame) {
        if (error || !wanted)
            return;
        std::snprintf(text, sizeof text, "%lld", frame);
        error = unreached(o, option, text, frame);
    };
    // A frame of -1 means that none was asked for, so an output file named without its frame
    // passes this check.
    check(o.trace_out_path && o.trace_frame >= 0, "--trace-frame", o.trace_frame);
    check(o.state_out_path && o.state_frame >= 0, "--state-frame", o.state_frame);
    check(o.mem_out_path && o.mem_frame >= 0, "--mem-frame", o.mem_frame);
    // The barcode frame defaults to 0, so the digits alone already require a run of at least one
    // frame.
    check(o.barcode_digits != nullptr, "--barcode-frame", o.barcode_frame);
    for (const host_state_request &r : s_state_requests) {
        if (error)
            break;
        // Rebuilds the value as FRAME:FILE so that the message shows what was typed. unreached
        // prints at most 64 characters of it, which keeps a long path from filling the line.
        std::string value = std::to_string(r.frame) + ":" + r.path;
        error = unreached(o, "--save-state", value.c_str(), r.frame);
    }
    return error;
}

// The help text's option groups: one row per option (or a few that belong together).
struct help_row {
    const char *option; // as typed, with its value's name
    const char *what;   // what it does, for a person
};

// Each entry's second text is wrapped by print_help_group, so it is written as one string without
// line breaks. The groups are counted with sizeof, so rows can be added without touching
// host_print_help.
const help_row k_help_playing[] = {
    {"--launcher", "open the launcher even when \"Skip launcher on boot\" is on"},
    {"--skip-launcher, --no-launcher", "start the game without the launcher"},
    {"--scale N", "window scale, 1 to 8"},
    {"--config FILE", "read and keep the settings in FILE instead of config.ini"},
    {"--pause-unfocused", "pause while the window is not in front"},
    {"--region ntsc|pal", "TV system (default: the game's, or the NES 2.0 header's)"},
    {"--console nes|famicom|default", "the console's sound and picture output stage"},
    {"--save-file FILE", "the battery save (raw battery RAM/EEPROM, loaded and atomically saved)"},
    {"--datach-save-file FILE", "the Datach's shared internal EEPROM"},
    {"--no-save", "keep no battery save this run"},
    {"--mods-root DIR", "the folder of the mod catalog (default: \"mods\" beside the program)"},
    {"--zapper-port N", "plug the Zapper light gun into port 1 or 2 (0: none)"},
    {"--extra-scanlines N", "MMC1/UxROM/MMC3 CPU budget enhancement, 0..262 (0: stock)"},
    {"--fds-bios FILE", "the Famicom Disk System BIOS"},
    {"--fds-boot-disk none|SIDE", "the disk side inserted at power-on"},
    {"--fds-hle auto-swap,fast-load|all|off", "accepted; no effect in this build"},
};

// The default of 600 frames quoted here is set in host_run_options_defaults; the two have to
// change together.
const help_row k_help_outputs[] = {
    {"--headless", "run without a window (any option below does too)"},
    {"--frames N", "stop after N frames (default 600)"},
    {"--realtime", "run at the console's speed instead of as fast as possible"},
    {"--input FILE", "play the input script FILE (--window-input FILE: in the window)"},
    {"--zapper-input FILE", "the Zapper's schedule: FRAME X Y TRIGGER lines"},
    {"--screenshot FILE [--shot-every N]", "a PNG at the end (and every N frames)"},
    {"--wav-out FILE", "the sound as a WAV file"},
    {"--hash-out FILE", "one hash line per frame"},
    {"--save-state F:FILE", "save the machine's state after frame F"},
    {"--load-state FILE", "start from a saved state"},
    {"--state-frame N --state-out FILE", "the hardware state after frame N"},
    {"--mem-frame N --mem-out FILE", "the memory after frame N"},
    {"--present-out FILE [--present-every N]", "the presented pictures (also in the window)"},
    {"--present-size WxH", "the drawable size the presentation assumes"},
    {"--fds-event F:ACTION", "eject, insert[=SIDE] or select=SIDE at frame F"},
    {"--fds-import-ips FILE, --fds-export-ips FILE", "accepted; no effect in this build"},
};

// The first column may hold something other than an option, here a launcher page and environment
// variables, since it is printed as it stands.
const help_row k_help_online[] = {
    {"(launcher) Online", "matches are made in the launcher's Online and LAN pages"},
    {"NES_NETPLAY=1 NES_NET_*", "a match without the launcher: NES_NET_SLOT, NES_NET_PEER, NES_NET_BIND, "
                                "NES_NET_DELAY, NES_NET_CONNECT_TIMEOUT_MS ... (environment variables)"},
    {"--tcp PORT", "the control port on 127.0.0.1:PORT, for scripts and tests"},
};

// The default of 1000 cycles per barcode module is likewise a copy of the value in
// host_run_options_defaults.
const help_row k_help_diagnostics[] = {
    {"--interp-only", "run the whole game on the cycle interpreter"},
    {"--align N", "CPU/PPU clock alignment at power-on, 0..3 (0..4 with --region pal)"},
    {"--ram-init zeros|ones|pattern", "the RAM's contents at power-on"},
    {"--trace-frame N --trace-out FILE", "a cycle trace of frame N"},
    {"--frame-log FILE [--frame-log-frames A:B]", "a line per frame (--frame-log-at vblank|mesen)"},
    {"--ring-out FILE [--ring-frames A:B]", "the event ring (development builds only)"},
    {"--miss-log FILE, --capture-log FILE", "code the translation did not cover; RAM code that ran"},
    {"--ram-view-list FILE", "the RAM code views of this run"},
    {"--acccoin", "run the AccuracyCoin test ROM and report it"},
    {"--spam PAGE ROW [--spam-seed N] [--spam-no-dpad]", "AccuracyCoin input spamming"},
    {"--barcode DIGITS --barcode-frame N", "scan a Datach barcode at frame N"},
    {"--barcode-module-cycles N", "CPU cycles per barcode module (default 1000)"},
    {"--fds-profile mesen|mesen2|hardware", "disk drive timing profile"},
    {"--fds-crc computed|mesen, --fds-crc-check", "disk block checksums"},
    {"--fds-write-protect, --fds-write-at head|mesen", "disk writes"},
    {"--replay-exact, --replay-view N, --replay-video M,W,DW,DH", "re-run a recording exactly"},
    {"--virtual-pad FILE", "a scripted controller for the window"},
    {"--exit-after N, --hidden, --uncapped, --paused", "window test runs"},
    {"--desktop-shortcut, --steam-shortcut", "not offered by this build"},
    {"--help, -h", "this text"},
};

// One group: each option in the first column (on a line of its own when it is wider), its text
// in the second, broken between words to keep lines within 96 columns.
void print_help_group(FILE *out, const char *heading, const help_row *rows, size_t count)
{
    // Two spaces, 30 for the option, two more and 62 for the text add up to the 96 columns.
    // Changing one width changes the total.
    constexpr int k_option_width = 30, k_text_width = 62;
    std::fprintf(out, "\n%s:\n", heading);
    for (size_t i = 0; i < count; i++) {
        // An option of exactly 30 characters still shares its line with the text. From 31 on it
        // gets its own line, and the text below starts beside an empty first column.
        const bool wide = std::strlen(rows[i].option) > (size_t)k_option_width;
        if (wide)
            std::fprintf(out, "  %s\n", rows[i].option);
        const char *text = rows[i].what;
        bool first = true;
        while (*text) {
            int n = (int)std::strlen(text);
            // Looks for a space from position 62 backwards. A space exactly there means that the
            // first 62 characters end on a whole word and are all printed; otherwise the line ends
            // at the last space before it.
            if (n > k_text_width) {
                n = k_text_width;
                while (n > 0 && text[n] != ' ')
                    n--;
                // No space was found, so the word is cut at 62 characters. Without this n would
                // stay 0 and the outer loop would never advance.
                if (n == 0)
                    n = k_text_width;
            }
            // The empty string is padded to the full column width, which lines up continuation
            // lines under the first line of text.
            std::fprintf(out, "  %-*s  %.*s\n", k_option_width, first && !wide ? rows[i].option : "", n, text);
            text += n;
            // Drops the space at the break so that the next line starts with a word. It also ends
            // the loop when nothing but spaces is left.
            while (*text == ' ')
                text++;
            first = false;
        }
    }
}

} // namespace

void host_print_help(FILE *out, const char *program)
{
    const char *name = host_program_name(program);
    char folder[1024];
    // A failed lookup is replaced by plain words, so the closing paragraph always has a string to
    // print.
    if (!pl_os_exe_folder(folder, sizeof folder))
        std::snprintf(folder, sizeof folder, "the program's folder");
    char with_cartridge[300];
    std::snprintf(with_cartridge, sizeof with_cartridge, "%s CARTRIDGE.nes", name);
    // A non-null program name marks a build made for one game, and its display name is preferred
    // for the title when there is one. Without it the text describes the general interpreter
    // program.
    if (rez_native_program_name) {
        const char *title = rez_native_display_name ? rez_native_display_name : rez_native_program_name;
        std::fprintf(out, "%s plays %s, an NES game, in a window.\n\n", name, title);
        // The empty third argument fills the first column of the second line, so the sentence
        // continues beneath its own beginning.
        std::fprintf(out, "  %-24s %s\n  %-24s %s\n", name,
                     "opens the launcher: choose the cartridge, set up controllers and", "",
                     "settings, and play alone or online");
        std::fprintf(out, "  %-24s %s\n  %-24s %s\n", with_cartridge,
                     "plays that cartridge; the launcher opens on it first unless", "",
                     "\"Skip launcher on boot\" is on");
    } else {
        std::fprintf(out,
                     "%s plays any NES cartridge (.nes) or Famicom Disk System image (.fds) on the\n"
                     "cycle-accurate interpreter: the program without a translated game, for comparing and\n"
                     "testing cartridges.\n\n",
                     name);
        std::fprintf(out, "  %-24s %s\n  %-24s %s\n", with_cartridge,
                     "plays that cartridge in a window (with --headless, or any", "",
                     "output option below, without one)");
        std::fprintf(out, "  %-24s %s\n", name, "opens the launcher to choose a cartridge");
    }
    std::fprintf(out,
                 "\n"
                 "Settings (config.ini), key bindings, the remembered cartridge, battery saves and save\n"
                 "states (\"saves\"), mods (\"mods\"), the diagnostics log and replays (\"diagnostics\") are\n"
                 "kept in the program's folder, %s.\n",
                 folder);
    print_help_group(out, "Playing", k_help_playing, sizeof k_help_playing / sizeof k_help_playing[0]);
    print_help_group(out, "Files and outputs", k_help_outputs, sizeof k_help_outputs / sizeof k_help_outputs[0]);
    print_help_group(out, "Online", k_help_online, sizeof k_help_online / sizeof k_help_online[0]);
    print_help_group(out, "Diagnostics and testing", k_help_diagnostics,
                     sizeof k_help_diagnostics / sizeof k_help_diagnostics[0]);
    // Session options are parsed by rez_session_take_option and have no rows in the tables here,
    // so their help comes from the same module. host_print_usage ends the same way.
    rez_session_print_options(out);
}

const char *host_program_name(const char *program)
{
    // A null or empty program name gets a fixed fallback, so the callers can print the result
    // unchecked.
    if (!program || !*program)
        return "zorvan4";
    const char *name = program;
    // Both separators count on every platform, so "C:\games\play.exe" gives "play.exe" and
    // "bin/play" gives "play". The result points into program and lives no longer than it does.
    for (const char *p = program; *p; p++)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    // A path that ends in a separator leaves an empty name; the whole text is returned instead.
    return *name ? name : program;
}

void host_print_help_pointer(FILE *out, const char *program)
{
    // The name a person types: "zorvan4" runs zorvan4.exe on Windows too.
    const char *name = host_program_name(program);
    // The name is shortened by printing fewer characters, because it may point into argv.
    // "zorvan4.exe" has 11 characters and prints 7, while a name that is just ".exe" is kept
    // whole. Letter case in the ending is ignored.
    int length = (int)std::strlen(name);
    if (length > 4 && strcasecmp(name + length - 4, ".exe") == 0)
        length -= 4;
    std::fprintf(out, "Run \"%.*s --help\" to see what each option does.\n", length, name);
}

void host_run_options_defaults(host_run_options *o)
{
    // Zero is the right start for the text pointers and switches. The assignments after it cover
    // the fields where 0 is a real value, such as frame 0 or port 0, and -1 has to mean "not
    // given".
    std::memset(o, 0, sizeof *o);
    o->spam_page = -1;
    o->spam_seed = 1;
    o->spam_dpad = 1;
    o->barcode_module_cycles = 1000;
    o->frames = 600;
    o->zapper_port = -1;
    o->region = -1;
    o->extra_scanlines = -1;
    o->trace_frame = -1;
    o->state_frame = -1;
    // Starts from the build's own console setting; console_given stays 0 until --console is used.
    o->console = rez_native_console;
    o->mem_frame = -1;
    // With first at 0 this is the range 0 to -1, which parse_range never accepts, so it cannot be
    // confused with a range that was typed. The ring range uses the same mark.
    o->frame_log_last = -1;
    o->ring_last = -1;
    rez_fds_default_options(&o->fds_options);
    o->replay_view = -1;
    // Just the mode needs the mark, since opt_replay_video sets all four numbers together and
    // refuses a negative mode.
    o->replay_video[0] = -1;
}

int host_parse_command_line(int argc, char **argv, host_run_options *o)
{
    // Words take effect in order, so a repeated option overwrites its earlier value, except
    // --save-state, which adds a request each time. Globals and fields set before an error stay
    // set.
    for (int i = 1; i < argc; i++) {
        const char *word = argv[i];
        const option_row *row = nullptr;
        const char *lacking = nullptr; // an option of the table that stands without its value
        for (const option_row &r : k_options) {
            if (!std::strcmp(word, r.name)) {
                // Tests that the last value word still exists. With argc 4, "--spam" at index 2
                // would need indexes 3 and 4, so it counts as lacking. What the value looks like
                // is not tested: in "--frames --align" the second word is taken as the number and
                // then refused.
                if (i + r.values < argc)
                    row = &r;
                else
                    lacking = r.name;
                break;
            }
        }
        if (row) {
            // The handlers receive pointers into argv, not copies. Both are read before i moves
            // past the value words.
            const char *v = row->values >= 1 ? argv[i + 1] : nullptr;
            const char *v2 = row->values >= 2 ? argv[i + 2] : nullptr;
            i += row->values;
            if (row->apply) {
                if (const char *error = row->apply(*o, row->name, v, v2)) {
                    std::fputs(error, stderr);
                    return HOST_PARSE_ERROR;
                }
            }
            if (row->flags & OPT_H)
                o->headless = 1;
            // Forwarded after the handler has accepted the value, so the window program is not
            // handed a number that CHECK_NUMBER refused. Options without a value are passed an
            // empty string.
            if (row->flags & OPT_W)
                rez_sdl_option(row->name, v ? v : "");
            continue;
        }
        // The first word without a leading dash is the image. A second one falls through to the
        // session options and, if they decline it, ends as an unknown argument.
        if (word[0] != '-' && !o->rom_path) {
            o->rom_path = word;
            continue;
        }
        // Returns at once, so later words are not looked at and the final checks are skipped. An
        // error in an earlier word is still reported first.
        if (!std::strcmp(word, "--help") || !std::strcmp(word, "-h"))
            return HOST_PARSE_HELP;
        if (!std::strcmp(word, "--desktop-shortcut")) {
            o->shortcut_request = 1;
            continue;
        }
        if (!std::strcmp(word, "--steam-shortcut")) {
            o->shortcut_request = 2;
            continue;
        }
        // Works on a copy of the position, so i moves only when the session code has taken the
        // word. The loop adds one afterwards, so index has to be left on the last word consumed.
        int index = i, needs_value = 0;
        if (!rez_session_take_option(argc, argv, &index, &needs_value)) {
            // A table option without its value is reported here and not at the lookup, which gives
            // the session options a chance at the word first.
            if (lacking)
                std::fprintf(stderr, "%s needs a value\n", lacking);
            else
                std::fprintf(stderr, "unknown argument: %s\n", word);
            host_print_help_pointer(stderr, argv[0]);
            return HOST_PARSE_ERROR;
        }
        if (needs_value) {
            std::fprintf(stderr, "%s needs a value\n", word);
            host_print_help_pointer(stderr, argv[0]);
            return HOST_PARSE_ERROR;
        }
        i = index;
    }
    // Reached once every word has been accepted, so --no-save counts wherever it stands. It is
    // applied before the remaining checks and stays applied if one of them fails.
    rez_host_set_saves_enabled(!o->no_save);
    // A path on the command line takes precedence over the build's own disk image. If that is null
    // too, the parse can still succeed with a null rom_path, so the caller has to test for it.
    if (!o->rom_path)
        o->rom_path = rez_native_fds_image_path;
    if (o->shortcut_request) {
        std::fputs("This launcher build does not provide shortcut creation.\n", stderr);
        return HOST_PARSE_ERROR;
    }
    // Has to wait for the last word, because --frames, --headless or --acccoin may come after the
    // output they affect: "--trace-frame 700 --trace-out t --frames 800" is valid.
    if (const char *error = outputs_within_run(*o)) {
        std::fputs(error, stderr);
        return HOST_PARSE_ERROR;
    }
    return HOST_PARSE_OK;
}

void host_print_usage(FILE *out, const char *program)
{
    // A null program name prints as nothing, because passing null to %s is undefined.
    std::fprintf(out, k_usage, program ? program : "");
    rez_session_print_options(out);
}

size_t host_state_request_count() { return s_state_requests.size(); }

const host_state_request *host_state_request_at(size_t index)
{
    // An index past the end gives null. The pointer leads into the vector, so another parse that
    // adds a request, or host_state_requests_clear, can invalidate it.
    return index < s_state_requests.size() ? &s_state_requests[index] : nullptr;
}

// Needed before parsing a second command line in the same process, since neither the parser nor
// host_run_options_defaults empties the list.
void host_state_requests_clear() { s_state_requests.clear(); }
