/*
 * Checks shader preset parsing, per-stage source assembly, file loading and the refusals when no
 * OpenGL renderer is present. The preset and stage tests work on strings in memory through two
 * small wrappers that turn C buffers into std::string. The loading tests share a fixture that
 * gives each test its own temporary folder, writes files into it and loads them back through the
 * real loader. The last test needs no window, because it runs on a software renderer.
 */
#include "host/window/rez_shader.h"

#include <SDL_opengl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Passes the text with its explicit length. The message buffer starts empty, so a non-empty why
// means the parser wrote a reason.
int parse(const std::string &text, rez_shader_preset *p, std::string *why = nullptr)
{
    char msg[256] = "";
    int ok = rez_shader_parse_preset(text.data(), text.size(), p, msg, sizeof msg);
    if (why)
        *why = msg;
    return ok;
}

// The returned buffer belongs to the caller, so it is copied by its reported length and then
// freed. A null result is recorded with EXPECT, since ASSERT cannot be used in a function that
// returns a value.
std::string stage(const std::string &source, const char *define)
{
    size_t n = 0;
    char *text = rez_shader_stage_source(source.data(), source.size(), define, &n);
    EXPECT_NE(text, nullptr);
    std::string out(text ? text : "", n);
    free(text);
    return out;
}

class ShaderFiles : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        // Test name plus process id keeps parallel runs apart; the removal below clears leftovers
        // from an earlier run that had the same id.
        dir = fs::temp_directory_path() /
              (std::string("rez-shader-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
               std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string put(const std::string &name, const std::string &text)
    {
        fs::path p = dir / name;
        // The name may hold folders: "sub/pass.glsl" needs dir/sub to exist before the stream
        // opens.
        fs::create_directories(p.parent_path());
        // Binary mode keeps byte counts exact for the size tests, and the temporary stream closes
        // at the end of this statement, so the file is complete before its path is returned.
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    int load(const std::string &path, std::string *source, rez_shader_preset *preset, std::string *why = nullptr)
    {
        char *text = nullptr;
        size_t n = 0;
        char msg[512] = "";
        int ok = rez_shader_load(path.c_str(), &text, &n, preset, msg, sizeof msg);
        // On failure source keeps its previous text, so callers must check the result before
        // trusting it.
        if (ok)
            source->assign(text, n);
        free(text);
        if (why)
            *why = msg;
        return ok;
    }
};

} // namespace

TEST(ShaderPreset, AcceptedForms)
{
    rez_shader_preset p;
    ASSERT_EQ(parse("shaders = 1\nshader0 = crt.glsl\n", &p), 1);
    EXPECT_STREQ(p.shader0, "crt.glsl");
    // 0 means the preset did not mention filtering, which differs from an explicit false, checked
    // below as GL_NEAREST.
    EXPECT_EQ(p.filter, 0);
    EXPECT_EQ(p.wrap, GL_CLAMP_TO_EDGE);
    // Mixes CRLF and LF endings, a blank line, indentation, quoted values and a space inside a
    // quoted path.
    ASSERT_EQ(parse("# comment\r\n\n  shaders=\"1\"  \r\n\tshader0 = \"sub dir/a.glsl\"\nfilter_linear0 = \"true\"\n"
                    "wrap_mode0 = clamp_to_border\nscale_type0 = viewport\nscale0 = 1.0\n",
                    &p),
              1);
    EXPECT_STREQ(p.shader0, "sub dir/a.glsl");
    EXPECT_EQ(p.filter, GL_LINEAR);
    EXPECT_EQ(p.wrap, GL_CLAMP_TO_BORDER);
    // Here the last line has no newline, and scale0 is written as 1 instead of 1.0.
    ASSERT_EQ(
        parse("shaders = 1\nshader0 = a.glsl\nfilter_linear0 = false\nscale0 = 1\nwrap_mode0 = clamp_to_edge", &p), 1);
    EXPECT_EQ(p.filter, GL_NEAREST);
    EXPECT_EQ(p.wrap, GL_CLAMP_TO_EDGE);
}

TEST(ShaderPreset, RefusedWhole)
{
    // Acceptable by itself, so a refusal below comes from the appended line.
    const char *base = "shaders = 1\nshader0 = a.glsl\n";
    const char *extras[] = {
        "shaders = 2\n",           "scale0 = 2.0\n",        "scale_type0 = source\n", "alias0 = x\n",
        "filter_linear0 = yes\n",  "wrap_mode0 = repeat\n", "just words\n",           "Shaders = 1\n",
        "filter_linear0 = True\n", "scale0 = \"\"\n",
    };
    for (const char *e : extras) {
        SCOPED_TRACE(e);
        rez_shader_preset p;
        // A known fill pattern shows whether a refused parse wrote to the caller's preset.
        memset(&p, 0x5A, sizeof p);
        std::string why;
        EXPECT_EQ(parse(std::string(base) + e, &p, &why), 0);
        EXPECT_FALSE(why.empty());
        EXPECT_EQ((unsigned char)p.shader0[0], 0x5Au); // untouched
    }
    rez_shader_preset p;
    std::string why;
    EXPECT_EQ(parse("shader0 = a.glsl\n", &p, &why), 0);
    EXPECT_EQ(why, "shaders = 1 is missing");
    EXPECT_EQ(parse("shaders = 1\nshader0 = \n", &p, &why), 0);
    EXPECT_EQ(why, "shader0 is missing");
    EXPECT_EQ(parse("shaders = 1\nshader0 = \"\"\n", &p, &why), 0);
    // The padding would read as a comment, so only size can cause the refusal: the 29 bytes of
    // base push the text over the limit.
    EXPECT_EQ(parse(std::string(base) + std::string(REZ_SHADER_FILE_MAX, '#'), &p, &why), 0);
}

TEST(ShaderStage, VersionLineHandling)
{
    EXPECT_EQ(stage("void main(){}\n", "#define VERTEX\n"), "#version 130\n#define VERTEX\nvoid main(){}\n");
    // GLSL wants #version ahead of other code, so the define goes in second, after the shader's
    // own version line.
    EXPECT_EQ(stage("#version 330 core\nvoid main(){}\n", "#define FRAGMENT\n"),
              "#version 330 core\n#define FRAGMENT\nvoid main(){}\n");
    // A newline has to be added here, or the define would run into the version line.
    EXPECT_EQ(stage("#version 150", "#define VERTEX\n"), "#version 150\n#define VERTEX\n");
    // Only a first line of exactly that form counts as the shader's own.
    EXPECT_EQ(stage("  #version 330\nx", "#define VERTEX\n"), "#version 130\n#define VERTEX\n  #version 330\nx");
    // Starting with "#version" is not enough; the word must end there.
    EXPECT_EQ(stage("#versions\n", "#define VERTEX\n"), "#version 130\n#define VERTEX\n#versions\n");
}

TEST_F(ShaderFiles, ShaderFileSizes)
{
    std::string source;
    rez_shader_preset p;
    std::string why;
    EXPECT_EQ(load(put("empty.glsl", ""), &source, &p, &why), 0);
    EXPECT_NE(why.find("empty file"), std::string::npos);
    // The limit is inclusive: one byte over is refused, exactly the maximum loads.
    EXPECT_EQ(load(put("big.glsl", std::string(REZ_SHADER_FILE_MAX + 1, ' ')), &source, &p, &why), 0);
    EXPECT_NE(why.find("file too large"), std::string::npos);
    ASSERT_EQ(load(put("max.glsl", std::string(REZ_SHADER_FILE_MAX, ' ')), &source, &p), 1);
    EXPECT_EQ(source.size(), REZ_SHADER_FILE_MAX);
    EXPECT_EQ(p.filter, 0);
    // The content is fine; the extension alone causes the refusal.
    EXPECT_EQ(load(put("x.frag", "void main(){}"), &source, &p, &why), 0);
    EXPECT_NE(why.find("not a .glsl shader or .glslp preset"), std::string::npos);
    EXPECT_EQ(load((dir / "missing.glsl").string(), &source, &p, &why), 0);
    EXPECT_EQ(load("", &source, &p, &why), 0);
    put("dir.glsl/inner", "x");
    EXPECT_EQ(load((dir / "dir.glsl").string(), &source, &p, &why), 0); // a folder, not a file
}

TEST_F(ShaderFiles, PresetNamesItsFileBesideIt)
{
    put("sub/pass.glsl", "// pass\n");
    // pass.glsl lies in sub, not in the working folder, so it is found only if the name is
    // resolved against the preset's own folder.
    std::string preset = put("sub/one.glslp", "shaders = 1\nshader0 = pass.glsl\nfilter_linear0 = true\n");
    std::string source;
    rez_shader_preset p;
    ASSERT_EQ(load(preset, &source, &p), 1);
    EXPECT_EQ(source, "// pass\n");
    EXPECT_EQ(p.filter, GL_LINEAR);
    std::string why;
    std::string missing = put("sub/missing.glslp", "shaders = 1\nshader0 = nothere.glsl\n");
    EXPECT_EQ(load(missing, &source, &p, &why), 0);
    EXPECT_NE(why.find("nothere.glsl"), std::string::npos);
    std::string refused = put("sub/two.glslp", "shaders = 1\nshader0 = pass.glsl\nscale0 = 2.0\n");
    EXPECT_EQ(load(refused, &source, &p, &why), 0);
    EXPECT_NE(why.find("unsupported scale0 = 2.0"), std::string::npos);
    put("sub/empty.glsl", "");
    EXPECT_EQ(load(put("sub/e.glslp", "shaders = 1\nshader0 = empty.glsl\n"), &source, &p, &why), 0);
}

TEST_F(ShaderFiles, AssetsPathFoundBesideTheExecutable)
{
    char *base = SDL_GetBasePath();
    ASSERT_NE(base, nullptr);
    // The folder beside the executable is shared between runs, so the process id keeps these names
    // unique.
    std::string name = "rez-test-" + std::to_string(getpid());
    fs::path assets = fs::path(base) / "assets" / "shaders";
    SDL_free(base);
    fs::create_directories(assets);
    std::ofstream(assets / (name + ".glsl")) << "// beside\n";
    std::ofstream(assets / (name + ".glslp")) << "shaders = 1\nshader0 = " << name << ".glsl\n";
    // A copy in the working folder that must lose against the one beside the executable.
    put("assets/shaders/" + name + ".glsl", "// working folder\n");
    put("local.glsl", "// local\n");
    fs::path old = fs::current_path();
    fs::current_path(dir);
    std::string source;
    rez_shader_preset p;
    int beside_preset = load("assets/shaders/" + name + ".glslp", &source, &p);
    // Copied at once because the next load reuses source.
    std::string from_preset = source;
    int beside_file = load("assets/shaders/" + name + ".glsl", &source, &p);
    std::string from_file = source;
    int local = load("local.glsl", &source, &p);
    std::string from_local = source;
    // Restored before the checks, and before TearDown deletes the folder that was current.
    fs::current_path(old);
    // These two lie outside dir, so TearDown would not remove them.
    fs::remove(assets / (name + ".glsl"));
    fs::remove(assets / (name + ".glslp"));
    EXPECT_EQ(beside_preset, 1);
    EXPECT_EQ(from_preset, "// beside\n");
    EXPECT_EQ(beside_file, 1);
    EXPECT_EQ(from_file, "// beside\n");
    EXPECT_EQ(local, 1);
    EXPECT_EQ(from_local, "// local\n");
}

TEST(ShaderCreate, RefusesWithoutOpenGlRenderer)
{
    EXPECT_EQ(rez_shader_available(), 1);
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormat(0, 8, 8, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr);
    // Gives a valid renderer whose driver is not opengl, so the refusal is about the driver and
    // not a null pointer.
    SDL_Renderer *renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rez_shader_create(renderer, "x.glsl"), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[Video shader] needs SDL's opengl render driver\n");
    // Null arguments are refused with a null or 0 result, and destroying a null shader must simply
    // return.
    EXPECT_EQ(rez_shader_create(nullptr, "x.glsl"), nullptr);
    EXPECT_EQ(rez_shader_draw(nullptr, nullptr, renderer, nullptr, nullptr, 0), 0);
    rez_shader_destroy(nullptr, 0);
    // The renderer draws into the surface, so it goes first.
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
}
