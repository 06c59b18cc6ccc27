// A one-pass shader far too heavy for any machine the tests run on: each pixel reads the
// picture `reads` times (and shows the inverted mean, so its pictures differ from the plain
// output). Shared by the shader pass's tests and the window program's.
#pragma once

#include <string>

namespace window_test {

inline std::string heavy_shader(int reads)
{
    const std::string n = std::to_string(reads);
    return "#if defined(VERTEX)\n"
           "in vec2 VertexCoord;\nin vec2 TexCoord;\nout vec2 uv;\n"
           "void main() { uv = TexCoord; gl_Position = vec4(VertexCoord * 2.0 - 1.0, 0.0, 1.0); }\n"
           "#elif defined(FRAGMENT)\n"
           "in vec2 uv;\nuniform sampler2D Texture;\n"
           "void main() {\n    vec4 sum = vec4(0.0);\n    for (int i = 0; i < " +
           n +
           "; i++)\n"
           "        sum += texture(Texture, uv + vec2(float(i) * 1e-7, 0.0));\n"
           "    gl_FragColor = vec4(1.0) - sum / " +
           n + ".0;\n}\n#endif\n";
}

} // namespace window_test
