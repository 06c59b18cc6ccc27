/*
 * Draws an SDL texture through a one-pass GLSL shader inside SDL's own OpenGL renderer.
 * rez_shader_create resolves a .glsl file or .glslp preset to source text, compiles that text once
 * per stage and builds the GL objects, and rez_shader_draw then borrows SDL's context for one
 * four-vertex strip and puts the GL state it changed back. Function pointers, object names and
 * timing counters live in rez_shader and belong to the context that was current at creation. Timer
 * results read by later draws can give the shader up for good, after which drawing returns 0 and
 * rez_shader_too_slow reports it. The parser and loader write errors to the caller's buffer, while
 * create, compile and timing report to stderr.
 */
#include "host/window/rez_shader.h"

#include "platform/pl_file.h"
#include "platform/pl_fail.h"

#include <SDL_opengl.h>

#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <type_traits>

namespace {

// The OpenGL entry points the pass uses, looked up by name through SDL.
#define REZ_GL_FUNCTIONS(X)                                                                                            \
    X(const GLubyte *(APIENTRY *)(GLenum), glGetString)                                                                \
    X(void(APIENTRY *)(GLenum, GLint *), glGetIntegerv)                                                                \
    X(GLboolean(APIENTRY *)(GLenum), glIsEnabled)                                                                      \
    X(void(APIENTRY *)(GLenum), glEnable)                                                                              \
    X(void(APIENTRY *)(GLenum), glDisable)                                                                             \
    X(void(APIENTRY *)(GLenum), glActiveTexture)                                                                       \
    X(void(APIENTRY *)(GLenum, GLuint), glBindTexture)                                                                 \
    X(void(APIENTRY *)(GLint, GLint, GLsizei, GLsizei), glViewport)                                                    \
    X(GLuint(APIENTRY *)(GLenum), glCreateShader)                                                                      \
    X(void(APIENTRY *)(GLuint, GLsizei, const GLchar *const *, const GLint *), glShaderSource)                         \
    X(void(APIENTRY *)(GLuint), glCompileShader)                                                                       \
    X(void(APIENTRY *)(GLuint, GLenum, GLint *), glGetShaderiv)                                                        \
    X(void(APIENTRY *)(GLuint, GLsizei, GLsizei *, GLchar *), glGetShaderInfoLog)                                      \
    X(void(APIENTRY *)(GLuint), glDeleteShader)                                                                        \
    X(GLuint(APIENTRY *)(void), glCreateProgram)                                                                       \
    X(void(APIENTRY *)(GLuint, GLuint), glAttachShader)                                                                \
    X(void(APIENTRY *)(GLuint, GLuint, const GLchar *), glBindAttribLocation)                                          \
    X(void(APIENTRY *)(GLuint), glLinkProgram)                                                                         \
    X(void(APIENTRY *)(GLuint, GLenum, GLint *), glGetProgramiv)                                                       \
    X(void(APIENTRY *)(GLuint, GLsizei, GLsizei *, GLchar *), glGetProgramInfoLog)                                     \
    X(void(APIENTRY *)(GLuint), glUseProgram)                                                                          \
    X(void(APIENTRY *)(GLuint), glDeleteProgram)                                                                       \
    X(GLint(APIENTRY *)(GLuint, const GLchar *), glGetUniformLocation)                                                 \
    X(void(APIENTRY *)(GLint, GLint), glUniform1i)                                                                     \
    X(void(APIENTRY *)(GLint, GLfloat, GLfloat), glUniform2f)                                                          \
    X(void(APIENTRY *)(GLsizei, GLuint *), glGenVertexArrays)                                                          \
    X(void(APIENTRY *)(GLuint), glBindVertexArray)                                                                     \
    X(void(APIENTRY *)(GLsizei, const GLuint *), glDeleteVertexArrays)                                                 \
    X(void(APIENTRY *)(GLsizei, GLuint *), glGenBuffers)                                                               \
    X(void(APIENTRY *)(GLenum, GLuint), glBindBuffer)                                                                  \
    X(void(APIENTRY *)(GLenum, GLsizeiptr, const void *, GLenum), glBufferData)                                        \
    X(void(APIENTRY *)(GLsizei, const GLuint *), glDeleteBuffers)                                                      \
    X(void(APIENTRY *)(GLuint, GLint, GLenum, GLboolean, GLsizei, const void *), glVertexAttribPointer)                \
    X(void(APIENTRY *)(GLuint), glEnableVertexAttribArray)                                                             \
    X(void(APIENTRY *)(GLsizei, GLuint *), glGenSamplers)                                                              \
    X(void(APIENTRY *)(GLuint, GLuint), glBindSampler)                                                                 \
    X(void(APIENTRY *)(GLuint, GLenum, GLint), glSamplerParameteri)                                                    \
    X(void(APIENTRY *)(GLsizei, const GLuint *), glDeleteSamplers)                                                     \
    X(void(APIENTRY *)(GLenum, GLint, GLsizei), glDrawArrays)                                                          \
    X(void(APIENTRY *)(GLsizei, GLuint *), glGenQueries)                                                               \
    X(void(APIENTRY *)(GLsizei, const GLuint *), glDeleteQueries)                                                      \
    X(void(APIENTRY *)(GLenum, GLuint), glBeginQuery)                                                                  \
    X(void(APIENTRY *)(GLenum), glEndQuery)                                                                            \
    X(void(APIENTRY *)(GLuint, GLenum, GLuint *), glGetQueryObjectuiv)                                                 \
    X(void(APIENTRY *)(GLuint, GLenum, GLuint64 *), glGetQueryObjectui64v)

struct gl_api {
// type_identity_t lets a whole function pointer type stand before the field name, which plain
// declarator syntax does not allow.
#define REZ_GL_FIELD(type, name) std::type_identity_t<type> name;
    REZ_GL_FUNCTIONS(REZ_GL_FIELD)
#undef REZ_GL_FIELD
};

// The order must match kUniformNames: rez_shader_create looks up each name by this index, and draw
// sets the value by it.
enum uniform_slot { U_TEXTURE, U_INPUT_SIZE, U_TEXTURE_SIZE, U_OUTPUT_SIZE, U_FRAME_COUNT, U_FRAME_DIRECTION, U_COUNT };
const char *const kUniformNames[U_COUNT] = {"Texture",    "InputSize",  "TextureSize",
                                            "OutputSize", "FrameCount", "FrameDirection"};

// Position (x, y) and texture coordinate (s, t) of the four strip vertices.
const float kVertices[16] = {0, 0, 0, 1, 1, 0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0};

// Compares case-sensitively, so "crt.GLSL" is not taken for a .glsl file. The length test comes
// first because text + n - m would otherwise point before the text.
bool ends_with(const char *text, const char *suffix)
{
    size_t n = strlen(text), m = strlen(suffix);
    return n >= m && strcmp(text + n - m, suffix) == 0;
}

// '\r' counts as a blank so that files with CRLF line ends parse the same; '\n' never gets here
// because lines are split on it.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Reads a whole file of 1 to REZ_SHADER_FILE_MAX bytes into a new text.
int read_file(const char *path, char **out, size_t *out_length, char *msg, size_t msg_size)
{
    uint8_t *bytes = nullptr;
    size_t size = 0;
    int read = pl_file_read_whole(path, 1, REZ_SHADER_FILE_MAX, &bytes, &size);
    if (read == PL_FILE_READ_NO_FILE)
        return pl_fail(msg, msg_size, "cannot open %s", path);
    if (read == PL_FILE_READ_FAILED)
        return pl_fail(msg, msg_size, "cannot read %s", path);
    // An empty file reads successfully with size 0, so it is refused here together with the
    // oversized one, and its buffer is released.
    if (read == PL_FILE_READ_TOO_LARGE || size == 0) {
        free(bytes);
        return pl_fail(msg, msg_size, "%s: %s (1 to %zu bytes accepted)", path,
                       read == PL_FILE_READ_OK ? "empty file" : "file too large", REZ_SHADER_FILE_MAX);
    }
    *out = (char *)bytes;
    *out_length = size;
    // The buffer now belongs to the caller, who releases it with free(). On failure, out and
    // out_length are left untouched.
    return 1;
}

// Picks the route by file ending. A plain .glsl leaves preset untouched, so the caller must have
// filled in its defaults; a .glslp is parsed first and its shader0 is then read as the source.
// Nothing is handed out unless every step succeeds.
int load_from(const char *path, char **source, size_t *length, rez_shader_preset *preset, char *msg, size_t msg_size)
{
    if (ends_with(path, ".glsl"))
        return read_file(path, source, length, msg, msg_size);
    if (!ends_with(path, ".glslp"))
        return pl_fail(msg, msg_size, "%s: not a .glsl shader or .glslp preset", path);
    char *text = nullptr;
    size_t text_length = 0;
    if (!read_file(path, &text, &text_length, msg, msg_size))
        return 0;
    rez_shader_preset parsed;
    char reason[256];
    // The parser writes into its own reason buffer so that the path of the preset can be put in
    // front of its text.
    int ok = rez_shader_parse_preset(text, text_length, &parsed, reason, sizeof reason);
    free(text);
    if (!ok)
        return pl_fail(msg, msg_size, "preset %s: %s", path, reason);
    // Keeps the folder up to the later of the two separators, separator included: "a/b\c.glslp"
    // gives 4 characters, "a/b\". With no separator the length is 0 and shader0 is looked up from
    // the working folder.
    const char *slash = strrchr(path, '/');
    const char *back = strrchr(path, '\\');
    const char *cut = (back && (!slash || back > slash)) ? back : slash;
    size_t folder = cut ? (size_t)(cut - path) + 1 : 0;
    char file[REZ_SHADER_PATH_MAX];
    int n = snprintf(file, sizeof file, "%.*s%s", (int)folder, path, parsed.shader0);
    // snprintf returns the length it needed, so a value at or above the buffer size means the path
    // was cut and would name another file.
    if (n < 0 || n >= (int)sizeof file)
        return pl_fail(msg, msg_size, "preset %s: shader path too long", path);
    if (!read_file(file, source, length, msg, msg_size))
        return 0;
    *preset = parsed;
    return 1;
}

// The GL state that rez_shader_draw disturbs, taken before the pass and put back after it. Object
// names are held as GLint because glGetIntegerv delivers them so; texture and sampler are the
// bindings of texture unit 0.
struct saved_state {
    GLboolean blend, scissor, texture_2d;
    GLint viewport[4];
    GLint program, vertex_array, active_texture, texture, sampler;
};

} // namespace

// Allocated zeroed, so an object name of 0 means "not made yet". delete_objects relies on that to
// clean up after a creation that stopped half way.
struct rez_shader {
    gl_api gl;
    // The names below mean something only in this context; draw refuses, and destroy skips the GL
    // deletions, when another one is current.
    SDL_GLContext context;
    GLuint program;
    GLuint vertex_array;
    GLuint vertex_buffer;
    GLuint sampler;
    // -1 for a uniform the linked program does not use; OpenGL ignores values set at location -1,
    // so draw sets them without checking.
    GLint uniforms[U_COUNT];
    int filter; // 0 follow the window, else GL_NEAREST / GL_LINEAR
    int wrap;
    // Goes to the shader as FrameCount and advances once per completed pass, not per window frame.
    int32_t frame_count;
    // The pass's own time on the GPU, from timer queries read back a draw or two later.
    GLuint queries[2];              // 0 when timer queries could not be made
    uint8_t query_pending[2];       // ended and not yet read
    int query_next;                 // the slot the next draw uses
    int slow_draws;                 // draws in a row far over the frame budget
    uint64_t slow_ns;               // the last such draw's time
    int too_slow;                   // given up: the caller draws the standard output
    char name[REZ_SHADER_PATH_MAX]; // the Shader setting, for the message
};

// A constant; whether the driver can really run a shader is decided only in rez_shader_create.
int rez_shader_available(void) { return 1; }

// A strict reader: unknown keys and unsupported values are errors, and a repeated key replaces the
// earlier value. The text needs no terminating zero. *preset is written only on success, so a
// failed parse leaves the caller's copy alone.
int rez_shader_parse_preset(const char *text, size_t length, rez_shader_preset *preset, char *msg, size_t msg_size)
{
    if (!text || !preset)
        return pl_fail(msg, msg_size, "no preset");
    if (length > REZ_SHADER_FILE_MAX)
        return pl_fail(msg, msg_size, "preset too large");
    rez_shader_preset p;
    memset(&p, 0, sizeof p);
    // The remaining zeros are meaningful too: filter 0 follows the window's choice, and an empty
    // shader0 is caught as missing at the end.
    p.wrap = GL_CLAMP_TO_EDGE;
    bool one_pass = false;
    size_t pos = 0;
    int line_number = 0;
    while (pos < length) {
        size_t end = pos;
        while (end < length && text[end] != '\n')
            end++;
        line_number++;
        char line[1024];
        size_t n = end - pos;
        const char *start = text + pos;
        // Moved on before any continue, or a blank or comment line would loop forever. For a last
        // line without '\n' this becomes length + 1, which ends the loop as well.
        pos = end + 1;
        while (n > 0 && blank(*start)) {
            start++;
            n--;
        }
        while (n > 0 && blank(start[n - 1]))
            n--;
        // Tested before the length limit, so a comment line may be longer than the line buffer.
        if (n == 0 || start[0] == '#')
            continue;
        // At most 1023 characters fit beside the terminator. A zero byte inside the line is
        // refused because the string functions below would silently stop at it.
        if (n >= sizeof line || memchr(start, 0, n))
            return pl_fail(msg, msg_size, "line %d is not a key and value", line_number);
        memcpy(line, start, n);
        line[n] = 0;
        // Splits at the first '=', so the value may itself contain further ones.
        char *eq = strchr(line, '=');
        if (!eq)
            return pl_fail(msg, msg_size, "line %d is not a key and value", line_number);
        *eq = 0;
        char *key = line;
        char *value = eq + 1;
        size_t kn = strlen(key);
        while (kn > 0 && blank(key[kn - 1]))
            key[--kn] = 0;
        while (blank(*value))
            value++;
        size_t vn = strlen(value);
        // Removes one pair of quotes; blanks inside them are kept. The length test stops a single
        // quote character from counting as both the opening and the closing one.
        if (vn >= 2 && value[0] == '"' && value[vn - 1] == '"') {
            value[vn - 1] = 0;
            value++;
        }
        if (strcmp(key, "shaders") == 0) {
            if (strcmp(value, "1") != 0)
                return pl_fail(msg, msg_size, "only one pass is supported (shaders = %s)", value);
            one_pass = true;
        } else if (strcmp(key, "shader0") == 0) {
            if (strlen(value) >= sizeof p.shader0)
                return pl_fail(msg, msg_size, "shader0 path too long");
            snprintf(p.shader0, sizeof p.shader0, "%s", value);
        } else if (strcmp(key, "filter_linear0") == 0) {
            if (strcmp(value, "true") == 0)
                p.filter = GL_LINEAR;
            else if (strcmp(value, "false") == 0)
                p.filter = GL_NEAREST;
            else
                return pl_fail(msg, msg_size, "unsupported filter_linear0 = %s", value);
        } else if (strcmp(key, "wrap_mode0") == 0) {
            if (strcmp(value, "clamp_to_border") == 0)
                p.wrap = GL_CLAMP_TO_BORDER;
            else if (strcmp(value, "clamp_to_edge") == 0)
                p.wrap = GL_CLAMP_TO_EDGE;
            else
                return pl_fail(msg, msg_size, "unsupported wrap_mode0 = %s", value);
        } else if (strcmp(key, "scale_type0") == 0) {
            // viewport here and 1 for scale0 are accepted without being stored, since the pass is
            // always drawn at the size of the destination rectangle.
            if (strcmp(value, "viewport") != 0)
                return pl_fail(msg, msg_size, "unsupported scale_type0 = %s", value);
        } else if (strcmp(key, "scale0") == 0) {
            if (strcmp(value, "1") != 0 && strcmp(value, "1.0") != 0)
                return pl_fail(msg, msg_size, "unsupported scale0 = %s", value);
        } else {
            // Refusing unknown keys makes a preset that depends on an unsupported setting fail to
            // load instead of drawing differently from what it asks.
            return pl_fail(msg, msg_size, "unsupported key %s", key);
        }
    }
    if (!one_pass)
        return pl_fail(msg, msg_size, "shaders = 1 is missing");
    // Also catches a shader0 line whose value is empty.
    if (!p.shader0[0])
        return pl_fail(msg, msg_size, "shader0 is missing");
    *preset = p;
    return 1;
}

// Builds the text of one stage as version line, define line, body. GLSL wants #version ahead of
// everything but comments and blanks, so the define cannot simply go in front of the file. A
// source without its own version line gets 130. The result is a new block the caller frees, or
// null.
char *rez_shader_stage_source(const char *source, size_t length, const char *define_line, size_t *out_length)
{
    if (!source || !define_line)
        return nullptr;
    const char *head = "#version 130\n";
    size_t head_length = strlen(head);
    const char *body = source;
    size_t body_length = length;
    // A version line is recognised only at the very first byte of the source.
    bool own_version = length >= 9 && memcmp(source, "#version ", 9) == 0;
    bool add_newline = false;
    if (own_version) {
        const char *nl = (const char *)memchr(source, '\n', length);
        head = source;
        head_length = nl ? (size_t)(nl - source) + 1 : length;
        // A source that is nothing but a version line without a line end needs one added, or the
        // define would run into it.
        add_newline = !nl;
        body = source + head_length;
        body_length = length - head_length;
    }
    size_t define_length = strlen(define_line);
    // For a 100-byte source without a version line and "#define VERTEX\n": 13 + 0 + 15 + 100 = 128
    // characters, and 129 bytes are allocated for the terminator. define_line must bring its own
    // line end.
    size_t total = head_length + (add_newline ? 1 : 0) + define_length + body_length;
    char *text = (char *)malloc(total + 1);
    if (!text)
        return nullptr;
    size_t at = 0;
    memcpy(text + at, head, head_length);
    at += head_length;
    if (add_newline)
        text[at++] = '\n';
    memcpy(text + at, define_line, define_length);
    at += define_length;
    memcpy(text + at, body, body_length);
    at += body_length;
    text[at] = 0;
    if (out_length)
        *out_length = at;
    return text;
}

// Shipped shaders are looked for beside the executable first and then, like any other path,
// exactly as given. On success the caller owns *source and frees it; on failure source, length and
// preset are left as they were.
int rez_shader_load(const char *path, char **source, size_t *length, rez_shader_preset *preset, char *msg,
                    size_t msg_size)
{
    if (!path || !path[0] || !source || !length || !preset)
        return pl_fail(msg, msg_size, "no shader named");
    rez_shader_preset p;
    memset(&p, 0, sizeof p);
    // Set here because load_from does not fill in a preset for a plain .glsl file.
    p.wrap = GL_CLAMP_TO_EDGE;
    if (strncmp(path, "assets/shaders/", 15) == 0) {
        char *base = SDL_GetBasePath();
        if (base) {
            char beside[REZ_SHADER_PATH_MAX];
            // SDL's base path already ends in a separator, so the two parts join directly.
            int n = snprintf(beside, sizeof beside, "%s%s", base, path);
            SDL_free(base);
            if (n > 0 && n < (int)sizeof beside) {
                rez_shader_preset q = p;
                // Errors of this first try are dropped; the message the caller sees comes from the
                // attempt with the path as given. Working on the copy q keeps the defaults in p
                // intact for that attempt.
                if (load_from(beside, source, length, &q, nullptr, 0)) {
                    *preset = q;
                    return 1;
                }
            }
        }
    }
    if (!load_from(path, source, length, &p, msg, msg_size))
        return 0;
    *preset = p;
    return 1;
}

namespace {

// Declared apart from its body because GCC does not accept the attribute in this position on a
// definition; it lets the compiler check arguments against the format.
void report(const char *format, ...) __attribute__((format(printf, 1, 2)));
void report(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}

// Returns a shader object, or 0 after reporting the reason. The context the entry points were
// loaded for must be current.
GLuint compile_stage(const gl_api &gl, GLenum type, const char *source, size_t length, const char *define_line)
{
    size_t stage_length = 0;
    char *text = rez_shader_stage_source(source, length, define_line, &stage_length);
    // The length goes to OpenGL as a GLint, so anything above INT_MAX would turn negative, which
    // means "zero-terminated" there.
    if (!text || stage_length > INT_MAX) {
        free(text);
        report("[Video shader] compile: out of memory\n");
        return 0;
    }
    GLuint shader = gl.glCreateShader(type);
    if (!shader) {
        free(text);
        report("[Video shader] compile: cannot create a shader object\n");
        return 0;
    }
    const GLchar *sources[1] = {text};
    GLint lengths[1] = {(GLint)stage_length};
    gl.glShaderSource(shader, 1, sources, lengths);
    gl.glCompileShader(shader);
    // glShaderSource has copied the text, so it can go before the result is checked.
    free(text);
    GLint ok = GL_FALSE;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[512] = "";
        gl.glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        report("[Video shader] compile: %s\n", log);
        gl.glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Reads the timer queries that have their result; a pass that takes far longer than a frame
// (REZ_SHADER_SLOW_DRAWS draws in a row) is given up with one message naming the shader.
void read_timings(rez_shader *s)
{
    const gl_api &gl = s->gl;
    for (int i = 0; i < 2; i++) {
        if (!s->query_pending[i])
            continue;
        GLuint available = 0;
        gl.glGetQueryObjectuiv(s->queries[i], GL_QUERY_RESULT_AVAILABLE, &available);
        // Asking for a result that is not ready would make the CPU wait for the GPU; the slot
        // stays pending and is looked at again on the next draw.
        if (!available)
            continue;
        GLuint64 ns = 0;
        gl.glGetQueryObjectui64v(s->queries[i], GL_QUERY_RESULT, &ns);
        s->query_pending[i] = 0;
        if (ns > REZ_SHADER_SLOW_NS) {
            s->slow_draws++;
            s->slow_ns = ns;
        } else {
            // One draw within the limit restarts the count, so occasional hitches do not add up to
            // giving the shader up.
            s->slow_draws = 0;
        }
    }
    if (s->slow_draws >= REZ_SHADER_SLOW_DRAWS && !s->too_slow) {
        // Nanoseconds are divided by 1e6 for milliseconds: 50,000,000 ns prints as 50 ms. 1000 /
        // 60.0988 prints as a frame of 16.6 ms.
        s->too_slow = 1;
        report("[Video shader] %s is too heavy for this machine (%.0f ms a frame, the frame lasts %.1f ms); using "
               "standard SDL output\n",
               s->name, (double)s->slow_ns / 1e6, 1000.0 / 60.0988);
    }
}

// Needs the shader's own context to be current. Names are zeroed afterwards, so a second call does
// nothing, and names still 0 are skipped.
void delete_objects(rez_shader *s)
{
    const gl_api &gl = s->gl;
    // The first name stands for both, since rez_shader_create keeps either two queries or none.
    if (s->queries[0])
        gl.glDeleteQueries(2, s->queries);
    s->queries[0] = s->queries[1] = 0;
    if (s->sampler)
        gl.glDeleteSamplers(1, &s->sampler);
    if (s->vertex_buffer)
        gl.glDeleteBuffers(1, &s->vertex_buffer);
    if (s->vertex_array)
        gl.glDeleteVertexArrays(1, &s->vertex_array);
    if (s->program)
        gl.glDeleteProgram(s->program);
    s->sampler = s->vertex_buffer = s->vertex_array = s->program = 0;
}

} // namespace

// Checks driver, context, entry points and version in that order, then loads, compiles and links.
// Each failure releases what was made so far and returns null; the caller owns the result and ends
// it with rez_shader_destroy.
rez_shader *rez_shader_create(SDL_Renderer *renderer, const char *path)
{
    if (!renderer || !path)
        return nullptr;
    SDL_RendererInfo info;
    // The pass issues raw OpenGL calls in SDL's context, so Direct3D, Metal, software and also
    // "opengles2" renderers are refused.
    if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name || strcmp(info.name, "opengl") != 0) {
        report("[Video shader] needs SDL's opengl render driver\n");
        return nullptr;
    }
    if (SDL_RenderFlush(renderer) != 0 || !SDL_GL_GetCurrentContext()) {
        report("[Video shader] no current OpenGL context\n");
        return nullptr;
    }
    rez_shader *s = (rez_shader *)calloc(1, sizeof *s);
    if (!s)
        return nullptr;
    gl_api &gl = s->gl;
// Expanded once per entry point. No GL object exists at this stage, so freeing the record is all
// the cleanup a missing function needs.
#define REZ_GL_LOOKUP(type, name)                                                                                      \
    gl.name = (type)SDL_GL_GetProcAddress(#name);                                                                      \
    if (!gl.name) {                                                                                                    \
        report("[Video shader] missing OpenGL entry point %s\n", #name);                                               \
        free(s);                                                                                                       \
        return nullptr;                                                                                                \
    }
    REZ_GL_FUNCTIONS(REZ_GL_LOOKUP)
#undef REZ_GL_LOOKUP

    int major = 0, minor = 0;
    const char *version = (const char *)gl.glGetString(GL_VERSION);
    // Sampler objects and GL_TIME_ELAPSED queries became core in 3.3. "4.6.0 ..." reads as 4 and 6
    // and passes, "3.2" fails, and a string that does not begin with a number, such as "OpenGL ES
    // 3.2", is refused too.
    if (!version || sscanf(version, "%d.%d", &major, &minor) != 2 || major < 3 || (major == 3 && minor < 3)) {
        report("[Video shader] needs OpenGL 3.3 or later (this context: %s)\n", version ? version : "unknown");
        free(s);
        return nullptr;
    }
    s->context = SDL_GL_GetCurrentContext();
    s->filter = 0;
    s->wrap = GL_CLAMP_TO_EDGE;

    char *source = nullptr;
    size_t length = 0;
    rez_shader_preset preset;
    char msg[512];
    if (!rez_shader_load(path, &source, &length, &preset, msg, sizeof msg)) {
        report("[Video shader] %s\n", msg);
        free(s);
        return nullptr;
    }
    s->filter = preset.filter;
    s->wrap = preset.wrap;

    // Both stages are compiled before either is checked, so the errors of both reach the log in
    // one run.
    GLuint vertex = compile_stage(gl, GL_VERTEX_SHADER, source, length, "#define VERTEX\n");
    GLuint fragment = compile_stage(gl, GL_FRAGMENT_SHADER, source, length, "#define FRAGMENT\n");
    free(source);
    if (!vertex || !fragment) {
        if (vertex)
            gl.glDeleteShader(vertex);
        if (fragment)
            gl.glDeleteShader(fragment);
        free(s);
        return nullptr;
    }
    s->program = gl.glCreateProgram();
    gl.glAttachShader(s->program, vertex);
    gl.glAttachShader(s->program, fragment);
    // Attribute locations take effect only at link time, so they are bound before it; 0 and 1 must
    // match the glVertexAttribPointer calls below.
    gl.glBindAttribLocation(s->program, 0, "VertexCoord");
    gl.glBindAttribLocation(s->program, 1, "TexCoord");
    gl.glLinkProgram(s->program);
    // The attached shaders are only marked for deletion here and disappear together with the
    // program.
    gl.glDeleteShader(vertex);
    gl.glDeleteShader(fragment);
    GLint linked = GL_FALSE;
    gl.glGetProgramiv(s->program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        char log[512] = "";
        gl.glGetProgramInfoLog(s->program, sizeof log, nullptr, log);
        report("[Video shader] link: %s\n", log);
        delete_objects(s);
        free(s);
        return nullptr;
    }

    // SDL's renderer shares this context, so its array and buffer bindings are noted and put back
    // after the setup.
    GLint old_array = 0, old_buffer = 0;
    gl.glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &old_array);
    gl.glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &old_buffer);
    gl.glGenVertexArrays(1, &s->vertex_array);
    gl.glBindVertexArray(s->vertex_array);
    gl.glGenBuffers(1, &s->vertex_buffer);
    gl.glBindBuffer(GL_ARRAY_BUFFER, s->vertex_buffer);
    gl.glBufferData(GL_ARRAY_BUFFER, sizeof kVertices, kVertices, GL_STATIC_DRAW);
    // Each vertex is four floats, 16 bytes apart: position at byte 0, texture coordinate at byte
    // 8.
    gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, (const void *)0);
    gl.glEnableVertexAttribArray(0);
    gl.glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, (const void *)8);
    gl.glEnableVertexAttribArray(1);
    gl.glBindVertexArray((GLuint)old_array);
    // Restored separately because the GL_ARRAY_BUFFER binding is not part of the vertex array
    // object.
    gl.glBindBuffer(GL_ARRAY_BUFFER, (GLuint)old_buffer);
    // A bound sampler object overrides the texture's own filter and wrap, so SDL's texture
    // parameters never have to be changed. Only wrap is fixed here; the filter is set per draw
    // because the window's choice can change.
    gl.glGenSamplers(1, &s->sampler);
    gl.glSamplerParameteri(s->sampler, GL_TEXTURE_WRAP_S, s->wrap);
    gl.glSamplerParameteri(s->sampler, GL_TEXTURE_WRAP_T, s->wrap);
    for (int u = 0; u < U_COUNT; u++)
        s->uniforms[u] = gl.glGetUniformLocation(s->program, kUniformNames[u]);
    gl.glGenQueries(2, s->queries);
    if (!s->queries[0] || !s->queries[1])
        s->queries[0] = s->queries[1] = 0; // untimed
    // Used only in the "too heavy" message, so a cut-off name does no harm.
    snprintf(s->name, sizeof s->name, "%s", path);
    return s;
}

int rez_shader_too_slow(const rez_shader *shader) { return shader && shader->too_slow ? 1 : 0; }

// Returns 1 when the pass drew the picture and 0 when the caller has to draw it the standard way.
int rez_shader_draw(rez_shader *shader, SDL_Window *window, SDL_Renderer *renderer, SDL_Texture *texture,
                    const SDL_Rect *destination, int linear)
{
    if (!shader || !renderer || !texture || !destination || !window || shader->too_slow)
        return 0;
    // The pass draws straight to the window with scissoring off, so it would ignore a render
    // target or clip rectangle. The flush makes drawing already queued in SDL land before the pass
    // and not over it.
    if (SDL_GetRenderTarget(renderer) || SDL_RenderIsClipEnabled(renderer) || SDL_RenderFlush(renderer) != 0 ||
        SDL_GL_GetCurrentContext() != shader->context)
        return 0;

    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Converts two opposite corners, not a corner and a size, so the renderer's logical scaling
    // and offset are included in both.
    SDL_RenderLogicalToWindow(renderer, (float)destination->x, (float)destination->y, &x0, &y0);
    SDL_RenderLogicalToWindow(renderer, (float)(destination->x + destination->w),
                              (float)(destination->y + destination->h), &x1, &y1);
    int window_w = 0, window_h = 0, output_w = 0, output_h = 0, texture_w = 0, texture_h = 0;
    SDL_GetWindowSize(window, &window_w, &window_h);
    if (window_w <= 0 || window_h <= 0 || SDL_GetRendererOutputSize(renderer, &output_w, &output_h) != 0 ||
        SDL_QueryTexture(texture, nullptr, nullptr, &texture_w, &texture_h) != 0)
        return 0;
    // From window units to output pixels, which differ on high-DPI displays: x 100 in an 800-wide
    // window with 1600 pixels of output becomes 200. The 64-bit product cannot overflow.
    int left = (int)((int64_t)x0 * output_w / window_w);
    int top = (int)((int64_t)y0 * output_h / window_h);
    int right = (int)((int64_t)x1 * output_w / window_w);
    int bottom = (int)((int64_t)y1 * output_h / window_h);
    int width = right - left, height = bottom - top;
    if (width <= 0 || height <= 0)
        return 0;

    const gl_api &gl = shader->gl;
    // Read before this draw picks its query slot, so a finished result can free it, and before any
    // GL state is touched, so giving up here needs no restoring.
    if (shader->queries[0]) {
        read_timings(shader);
        if (shader->too_slow)
            return 0;
    }
    saved_state saved;
    saved.blend = gl.glIsEnabled(GL_BLEND);
    saved.scissor = gl.glIsEnabled(GL_SCISSOR_TEST);
    saved.texture_2d = gl.glIsEnabled(GL_TEXTURE_2D);
    gl.glGetIntegerv(GL_VIEWPORT, saved.viewport);
    gl.glGetIntegerv(GL_CURRENT_PROGRAM, &saved.program);
    gl.glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &saved.vertex_array);
    gl.glGetIntegerv(GL_ACTIVE_TEXTURE, &saved.active_texture);
    // Texture and sampler bindings belong to a unit, so unit 0 is selected before they are read,
    // and only after the active unit itself was saved.
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved.texture);
    gl.glGetIntegerv(GL_SAMPLER_BINDING, &saved.sampler);

    int drew = 0;
    float span_s = 0, span_t = 0;
    if (SDL_GL_BindTexture(texture, &span_s, &span_t) == 0) {
        // The strip's texture coordinates run from 0 to 1. A padded or rectangle texture reports
        // another span and would show the wrong area, so it is left to the standard output.
        if (span_s == 1.0f && span_t == 1.0f) {
            // A filter named by the preset wins over the window's linear flag.
            GLint filter = shader->filter ? shader->filter : (linear ? GL_LINEAR : GL_NEAREST);
            gl.glSamplerParameteri(shader->sampler, GL_TEXTURE_MIN_FILTER, filter);
            gl.glSamplerParameteri(shader->sampler, GL_TEXTURE_MAG_FILTER, filter);
            gl.glBindSampler(0, shader->sampler);
            gl.glDisable(GL_BLEND);
            gl.glDisable(GL_SCISSOR_TEST);
            // OpenGL counts from the bottom edge and SDL from the top: with 720 output rows and a
            // rectangle ending at row 600, y is 120.
            gl.glViewport(left, output_h - bottom, width, height);
            gl.glUseProgram(shader->program);
            gl.glBindVertexArray(shader->vertex_array);
            gl.glUniform1i(shader->uniforms[U_TEXTURE], 0);
            gl.glUniform2f(shader->uniforms[U_INPUT_SIZE], (GLfloat)texture_w, (GLfloat)texture_h);
            // Equal to InputSize because the span test above guarantees a texture without padding.
            gl.glUniform2f(shader->uniforms[U_TEXTURE_SIZE], (GLfloat)texture_w, (GLfloat)texture_h);
            gl.glUniform2f(shader->uniforms[U_OUTPUT_SIZE], (GLfloat)width, (GLfloat)height);
            gl.glUniform1i(shader->uniforms[U_FRAME_COUNT], shader->frame_count);
            // Starts again at 0 instead of overflowing a signed integer.
            shader->frame_count = shader->frame_count == INT32_MAX ? 0 : shader->frame_count + 1;
            gl.glUniform1i(shader->uniforms[U_FRAME_DIRECTION], 1);
            // Timed when a query slot is free (a result not back yet leaves this draw untimed).
            const int slot = shader->query_next;
            const bool timed = shader->queries[0] && !shader->query_pending[slot];
            if (timed)
                gl.glBeginQuery(GL_TIME_ELAPSED, shader->queries[slot]);
            // Corners run from 0 to 1 on both axes and no matrix is supplied, so placing them in
            // clip space is up to the vertex stage.
            gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            if (timed) {
                gl.glEndQuery(GL_TIME_ELAPSED);
                shader->query_pending[slot] = 1;
                // Alternates between 0 and 1, and only after a timed draw; while the slot is still
                // pending, later draws keep waiting for the same one.
                shader->query_next = slot ^ 1;
            }
            drew = 1;
        }
        // Done while unit 0 is still active and before the saved bindings return, or it would undo
        // the restored texture binding.
        SDL_GL_UnbindTexture(texture);
    }

    // Runs even when nothing was drawn. SDL's renderer remembers the GL state it last set and
    // skips repeated calls, so anything left changed would spoil its later drawing.
    gl.glUseProgram((GLuint)saved.program);
    gl.glBindVertexArray((GLuint)saved.vertex_array);
    gl.glViewport(saved.viewport[0], saved.viewport[1], saved.viewport[2], saved.viewport[3]);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, (GLuint)saved.texture);
    gl.glBindSampler(0, (GLuint)saved.sampler);
    // Last of the texture calls, since the two bindings above had to go to unit 0.
    gl.glActiveTexture((GLenum)saved.active_texture);
    if (saved.blend)
        gl.glEnable(GL_BLEND);
    else
        gl.glDisable(GL_BLEND);
    if (saved.scissor)
        gl.glEnable(GL_SCISSOR_TEST);
    else
        gl.glDisable(GL_SCISSOR_TEST);
    // Saved and restored because SDL's texture bind and unbind switch this flag themselves.
    if (saved.texture_2d)
        gl.glEnable(GL_TEXTURE_2D);
    else
        gl.glDisable(GL_TEXTURE_2D);
    return drew;
}

// A nonzero lost means the context is gone along with its objects, so only the record is freed.
// Null is accepted.
void rez_shader_destroy(rez_shader *shader, int lost)
{
    if (!shader)
        return;
    // With another context current, the same numbers could name that context's objects, so the GL
    // deletions are skipped.
    if (!lost && shader->context && SDL_GL_GetCurrentContext() == shader->context)
        delete_objects(shader);
    free(shader);
}
