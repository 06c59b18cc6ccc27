// The optional post-process pass: draws the game picture through a user-chosen GLSL shader
// instead of a plain scaled copy.
//
// The Shader setting names either a single ".glsl" file holding both stages or a ".glslp"
// preset of one pass pointing to such a file. The stages are built from the one source by
// placing "#define VERTEX" or "#define FRAGMENT" after its own "#version" line, or, when it
// has none, after "#version 130" added in front. The shader receives:
//   attributes  VertexCoord (location 0) and TexCoord (location 1), two floats each; four
//               vertices as a triangle strip, positions 0..1 (no matrix: the vertex stage
//               maps them to clip space), texture coordinates with t = 0 at the picture's top
//   uniforms    sampler Texture (unit 0); vec2 InputSize, TextureSize (texture size) and
//               OutputSize (destination in output pixels); int FrameCount (draws so far,
//               wrapping to 0 after the largest 32-bit value); int FrameDirection (1)
//
// Accepted presets (at most 128 KB; keys and values case-sensitive, one "key = value" per
// line, '#' comments, quotes around a value dropped): shaders = 1; shader0 = file relative
// to the preset's folder; filter_linear0 = true/false; wrap_mode0 = clamp_to_border or
// clamp_to_edge; scale_type0 = viewport; scale0 = 1 or 1.0. Anything else refuses the whole
// preset. Shader files hold 1 to 131072 bytes. A path beginning with "assets/shaders/" is
// looked for beside the executable first, then as given.
//
// It needs SDL's "opengl" render driver with an OpenGL 3.3 or later context; every
// OpenGL entry point is looked up through SDL. Refusals, compile logs and link logs are
// written to standard error with the prefix "[Video shader] ". Main thread only, on the
// renderer's context.
#pragma once

#include <SDL.h>

#include <stddef.h>

inline constexpr size_t REZ_SHADER_FILE_MAX = 131072; // bytes of a preset or shader file
inline constexpr int REZ_SHADER_PATH_MAX = 1024;
// A pass that takes longer than REZ_SHADER_SLOW_NS on the GPU (four frames) in
// REZ_SHADER_SLOW_DRAWS draws in a row is given up (rez_shader_too_slow).
inline constexpr unsigned long long REZ_SHADER_SLOW_NS = 66000000ull;
inline constexpr int REZ_SHADER_SLOW_DRAWS = 3;

struct rez_shader;

// What a preset sets.
struct rez_shader_preset {
    char shader0[REZ_SHADER_PATH_MAX]; // the shader file as the preset names it
    int filter;                        // 0 follow the window's smoothing, else GL_NEAREST / GL_LINEAR
    int wrap;                          // GL_CLAMP_TO_EDGE (default) or GL_CLAMP_TO_BORDER
};

// Whether the shader pass is built in: always 1.
int rez_shader_available(void);

// Parses preset text (length bytes). 1 and *preset filled, or 0 with the reason in msg
// (preset untouched beyond its defaults).
int rez_shader_parse_preset(const char *text, size_t length, rez_shader_preset *preset, char *msg, size_t msg_size);

// One stage's source: the shader text with define_line (such as "#define VERTEX\n") placed
// after its "#version" line, or after "#version 130\n" added in front when the text does
// not begin with "#version ". A new heap text (free with free()), its length in
// *out_length; null when out of memory.
char *rez_shader_stage_source(const char *source, size_t length, const char *define_line, size_t *out_length);

// Finds and reads the shader named by path (a ".glsl" file, or a ".glslp" preset and the
// file it names). 1 with *source (heap text, free with free()), *length and the preset's
// filter and wrap in *preset (defaults for a plain shader file); 0 with the reason in msg.
int rez_shader_load(const char *path, char **source, size_t *length, rez_shader_preset *preset, char *msg,
                    size_t msg_size);

// Builds the shader for renderer from the preset or shader file at path. Null when the
// renderer is not SDL's "opengl" driver with a current context of version 3.3 or later,
// an entry point is missing, the file is refused, or compiling or linking fails (all
// reported on standard error); the OpenGL state is then as it was.
rez_shader *rez_shader_create(SDL_Renderer *renderer, const char *path);

// Draws texture into destination (the renderer's logical coordinates) through the shader;
// linear is the window's smoothing choice, used when the preset sets no filter. 1 when it
// drew; 0 when the caller must draw the picture itself (no shader, a render target or clip
// set, another context current, an empty rectangle, texture coordinates SDL does not give
// as 0..1). The OpenGL state is restored either way.
int rez_shader_draw(rez_shader *shader, SDL_Window *window, SDL_Renderer *renderer, SDL_Texture *texture,
                    const SDL_Rect *destination, int linear);

// 1 when the pass was given up for being far too slow for this machine: each draw is timed on
// the GPU, and after REZ_SHADER_SLOW_DRAWS draws in a row over REZ_SHADER_SLOW_NS the shader
// says so once on standard error (naming the Shader setting) and rez_shader_draw answers 0
// from then on, so the caller draws the standard output. 0 for null.
int rez_shader_too_slow(const rez_shader *shader);

// Frees the shader. Unless lost says the context is gone, and when the shader's context is
// current, its OpenGL objects are deleted first. Null is ignored.
void rez_shader_destroy(rez_shader *shader, int lost);
