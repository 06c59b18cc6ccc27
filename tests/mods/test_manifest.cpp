// Generic mod runtime: manifest.toml reading, its line rules, key table and whole-file checks.
#include "mods/package/runtime.h"
#include "mods_test_util.h"

#include <gtest/gtest.h>

using namespace VorelMod;

namespace {

// The target check accepts this form, 64 lower-case hex digits. The digest cases in
// RefusedManifests overwrite exactly 64 characters at its position, so a longer constant would
// leave stray digits behind and a shorter one would lose the closing quote.
const std::string k_digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string minimal(const std::string &extra_package = "", const std::string &tail = "")
{
    return "format_version = 1\n"
           "id = \"pkg\"\n"
           "version = \"1.0.0\"\n"
           "name = \"Package\"\n" +
           extra_package +
           "[[target]]\n"
           "game_id = \"game\"\n"
           "rom_sha256 = \"" +
           k_digest +
           "\"\n"
           "[[feature]]\n"
           "id = \"main\"\n"
           "name = \"Main\"\n" +
           tail;
}

// Holds everything one read_manifest call gives back. Check `ok` before relying on `package`,
// since a refused manifest can end the read part-way through the text.
struct Read {
    bool ok;
    std::string error;
    Package package;
};

// read_manifest takes a path, so the text goes through a real file. The result is held by value
// and does not depend on `tmp`, which ends with this function.
Read read_text(const std::string &text)
{
    TempDir tmp;
    modtest::write_file(tmp.path / "manifest.toml", text);
    Read r;
    r.ok = read_manifest(tmp.path / "manifest.toml", r.package, &r.error);
    return r;
}

TEST(VorelManifest, MinimalManifest)
{
    Read r = read_text(minimal());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.package.format_version, 1);
    EXPECT_EQ(r.package.id, "pkg");
    EXPECT_EQ(r.package.version, "1.0.0");
    // ASSERT, not EXPECT, because the next line indexes the vector and must not run when it is
    // empty.
    ASSERT_EQ(r.package.targets.size(), 1u);
    EXPECT_EQ(r.package.targets[0].rom_sha256, k_digest);
    ASSERT_EQ(r.package.features.size(), 1u);
    // The text gives neither group, channel nor default_enabled, so these three checks pin the
    // values the reader fills in by itself.
    EXPECT_EQ(r.package.features[0].group, "General");
    EXPECT_EQ(r.package.features[0].channel, "stable");
    EXPECT_FALSE(r.package.features[0].default_enabled);
    // The reader knows the file's path but leaves `directory` empty.
    EXPECT_TRUE(r.package.directory.empty());
}

TEST(VorelManifest, FullManifest)
{
    // One accepted text that covers many line rules at once: a comment after a value, "#" and
    // escaped quotes inside a string, and one line ending in \r\n. The middle [[plugin]] table is
    // empty on purpose. Option "speed" and resource "speed" share an id, which is allowed because
    // the two kinds are checked separately. Option "flag" has no type, and the resource gives no
    // format, file patterns or `required`, so their defaults show in the checks below.
    std::string text = minimal("author = \"Someone\"  # trailing comment\n"
                               "description = \"Has # inside and \\\"quotes # too\\\"\"\n"
                               "license = \"MIT\"\n"
                               "resolver = \"declarative\"\n"
                               "save_compatibility = \"anything\"\r\n",
                               "group = \"Look\"\n"
                               "channel = \"experimental\"\n"
                               "default_enabled = true\n"
                               "requires = \"other/base, pkg/main\"\n"
                               "\n"
                               "[[plugin]]\n"
                               "feature = \"main\"\n"
                               "id = \"draw.hd\"\n"
                               "[[plugin]]\n"
                               "[[plugin]]\n"
                               "feature = \"main\"\n"
                               "id = \"draw.hd\"\n"
                               "[[option]]\n"
                               "feature = \"main\"\n"
                               "id = \"speed\"\n"
                               "label = \"Speed\"\n"
                               "type = \"integer\"\n"
                               "default = +05\n"
                               "min = 0\nmax = 10\nstep = 5\n"
                               "[[option]]\n"
                               "feature = \"main\"\n"
                               "id = \"flag\"\n"
                               "label = \"Flag\"\n"
                               "default = true\n"
                               "[[option]]\n"
                               "feature = \"main\"\n"
                               "id = \"mode\"\n"
                               "label = \"Mode\"\n"
                               "type = \"choice\"\n"
                               "default = \"fast\"\n"
                               "[[option.choice]]\nvalue = \"fast\"\nlabel = \"Fast\"\n"
                               "[[option.choice]]\nvalue = \"slow\"\nlabel = \"Slow\"\n"
                               "[[resource]]\n"
                               "feature = \"main\"\n"
                               "id = \"speed\"\n"
                               "label = \"A file\"\n"
                               "size = 12\n"
                               "sha256 = \"" +
                                   k_digest +
                                   "\"\n"
                                   "[[external_rom]]\n"
                                   "feature = \"main\"\n"
                                   "id = \"art\"\n"
                                   "label = \"Art folder\"\n"
                                   "format = \"folder\"\n"
                                   "required = false\n");
    Read r = read_text(text);
    ASSERT_TRUE(r.ok) << r.error;
    const Package &p = r.package;
    EXPECT_EQ(p.author, "Someone");
    // The outer quotes are gone and each \" has become a plain quote, while both "#" signs survive
    // because they stand inside the string.
    EXPECT_EQ(p.description, "Has # inside and \"quotes # too\"");
    EXPECT_EQ(p.license, "MIT");
    const Feature &f = p.features[0];
    EXPECT_EQ(f.group, "Look");
    EXPECT_EQ(f.channel, "experimental");
    EXPECT_TRUE(f.default_enabled);
    // The string is split at the comma and the blank after it is dropped. "pkg/main" is the
    // feature itself, so the reader does not refuse a feature that requires itself.
    EXPECT_EQ(f.requires_, (std::vector<std::string>{"other/base", "pkg/main"}));
    // The empty table between the two adds nothing, and the repeated id is kept twice: unlike
    // options and resources, plugins are not checked for duplicates here.
    EXPECT_EQ(f.plugins, (std::vector<std::string>{"draw.hd", "draw.hd"}));
    ASSERT_EQ(p.options.size(), 3u);
    // Integer defaults are stored as normalised text: "+05" loses its sign and leading zero and
    // becomes "5", which is within 0 to 10 and on a step of 5.
    EXPECT_EQ(p.options[0].default_value, "5");
    EXPECT_EQ(p.options[0].type, OptionType::integer);
    EXPECT_EQ(p.options[1].default_value, "true");
    // An option without a type is read as a boolean.
    EXPECT_EQ(p.options[1].type, OptionType::boolean);
    ASSERT_EQ(p.options[2].choices.size(), 2u);
    EXPECT_EQ(p.options[2].choices[1].label, "Slow");
    // [[resource]] and [[external_rom]] fill the same list, in file order, so index 0 is the file
    // and index 1 the art folder.
    ASSERT_EQ(p.resources.size(), 2u);
    // A resource without a format counts as a file and gets a pattern and a description by
    // default. The folder at index 1 gets neither, so both of its strings stay empty.
    EXPECT_EQ(p.resources[0].file_patterns, "*");
    EXPECT_EQ(p.resources[0].file_description, "Owner resource");
    EXPECT_EQ(p.resources[0].size, 12);
    // Leaving out `required` means true; the folder below has to say false.
    EXPECT_TRUE(p.resources[0].required);
    EXPECT_EQ(p.resources[1].format, "folder");
    EXPECT_EQ(p.resources[1].file_patterns, "");
    EXPECT_EQ(p.resources[1].file_description, "");
    EXPECT_FALSE(p.resources[1].required);
}

// One table row. `what` only labels a failure. `error` is compared in full by RefusedManifests,
// while AcceptedEdgeCases leaves it empty and does not look at it.
struct Case {
    const char *what;
    std::string text;
    std::string error;
};

TEST(VorelManifest, RefusedManifests)
{
    auto feature_tail = [](const std::string &s) { return minimal("", s); };
    auto option = [](const std::string &body) {
        return "[[option]]\nfeature = \"main\"\nid = \"opt\"\nlabel = \"Opt\"\n" + body;
    };
    auto resource = [](const std::string &body) {
        return "[[resource]]\nfeature = \"main\"\nid = \"res\"\nlabel = \"Res\"\n" + body;
    };
    const Case cases[] = {
        {"format 2", "format_version = 2\n", "invalid or unsupported manifest field 'format_version' on line 1"},
        {"format as text", "\n# c\nformat_version = \"1\"\n",
         "invalid or unsupported manifest field 'format_version' on line 3"},
        {"upper-case version", minimal().replace(minimal().find("1.0.0"), 5, "1.0.A"),
         "manifest is missing required package fields"},
        {"plus in version", minimal().replace(minimal().find("1.0.0"), 5, "1.0+1"),
         "manifest is missing required package fields"},
        {"no feature", minimal().substr(0, minimal().find("[[feature]]")),
         "manifest is missing required package fields"},
        {"no name", minimal().replace(minimal().find("name = \"Package\"\n"), 17, ""),
         "manifest is missing required package fields"},
        {"upper-case digest", minimal().replace(minimal().find(k_digest), 64, std::string(64, 'A')),
         "manifest has an invalid target"},
        {"short digest", minimal().replace(minimal().find(k_digest), 64, std::string(63, 'a')),
         "manifest has an invalid target"},
        {"resolver", minimal("resolver = \"smart\"\n"), "invalid or unsupported manifest field 'resolver' on line 5"},
        {"single-bracket table", minimal("[package]\n"), "invalid manifest line 5"},
        {"line without =", minimal("just words\n"), "invalid manifest line 5"},
        {"requires trailing comma", feature_tail("requires = \"a/b,\"\n"),
         "invalid or unsupported manifest field 'requires' on line 11"},
        {"requires without slash", feature_tail("requires = \"ab\"\n"),
         "invalid or unsupported manifest field 'requires' on line 11"},
        {"requires two slashes", feature_tail("requires = \"a/b/c\"\n"),
         "invalid or unsupported manifest field 'requires' on line 11"},
        {"requires leading slash", feature_tail("requires = \"/b\"\n"),
         "invalid or unsupported manifest field 'requires' on line 11"},
        {"requires empty", feature_tail("requires = \"\"\n"),
         "invalid or unsupported manifest field 'requires' on line 11"},
        {"channel", feature_tail("channel = \"beta\"\n"), "invalid or unsupported manifest field 'channel' on line 11"},
        {"plugin before its feature",
         feature_tail("[[plugin]]\nfeature = \"later\"\nid = \"p\"\n[[feature]]\nid = \"later\"\nname = \"L\"\n"),
         "plugin has an invalid feature or id"},
        {"plugin with a bad id at the end", feature_tail("[[plugin]]\nfeature = \"main\"\nid = \"P\"\n"),
         "plugin has an invalid feature or id"},
        {"integer option without default", feature_tail(option("type = \"integer\"\n")),
         "Opt is outside its allowed range"},
        {"choice option without default", feature_tail(option("type = \"choice\"\n")), "Opt has an unknown choice"},
        {"choice without choices", feature_tail(option("type = \"choice\"\ndefault = \"x\"\n")),
         "Opt has an unknown choice"},
        {"choice with an empty label",
         feature_tail(option("type = \"choice\"\ndefault = \"x\"\n[[option.choice]]\nvalue = \"x\"\n")),
         "choice option has no valid choices"},
        {"option type", feature_tail(option("type = \"float\"\n")),
         "invalid or unsupported manifest field 'type' on line 15"},
        {"choice before option", feature_tail("[[option.choice]]\n"), "option.choice appears before option"},
        {"option of a missing feature", feature_tail("[[option]]\nfeature = \"x\"\nid = \"o\"\nlabel = \"O\"\n"),
         "manifest has an invalid option"},
        {"duplicate option", feature_tail(option("") + option("")), "manifest has an invalid option"},
        {"size 0", feature_tail(resource("size = 0\n")), "invalid or unsupported manifest field 'size' on line 15"},
        {"size negative", feature_tail(resource("size = -4\n")),
         "invalid or unsupported manifest field 'size' on line 15"},
        {"folder with a hash", feature_tail(resource("format = \"directory\"\nsha256 = \"" + k_digest + "\"\n")),
         "directory resources cannot declare a file hash"},
        {"zip format", feature_tail(resource("format = \"zip\"\n")), "resource format must be file or directory"},
        {"bad resource hash", feature_tail(resource("sha256 = \"abc\"\n")), "manifest has an invalid resource sha256"},
        {"duplicate resource", feature_tail(resource("") + resource("")), "manifest has an invalid resource"},
        {"resource without label", feature_tail("[[resource]]\nfeature = \"main\"\nid = \"r\"\n"),
         "manifest has an invalid resource"},
        {"duplicate feature", feature_tail("[[feature]]\nid = \"main\"\nname = \"Again\"\n"),
         "manifest has an invalid or duplicate feature"},
        {"feature without name", feature_tail("[[feature]]\nid = \"two\"\n"),
         "manifest has an invalid or duplicate feature"},
        {"Target section", minimal("[[Target]]\n"), "unsupported manifest section [[Target]]"},
        {"Name key", minimal("Name = \"x\"\n"), "invalid or unsupported manifest field 'Name' on line 5"},
        {"byte-order mark", "\xEF\xBB\xBF" + minimal(),
         "invalid or unsupported manifest field '\xEF\xBB\xBF"
         "format_version' on line 1"},
        {"key in the wrong table", feature_tail("game_id = \"x\"\n"),
         "invalid or unsupported manifest field 'game_id' on line 11"},
        {"array value", minimal("author = [\"a\"]\n"), "invalid or unsupported manifest field 'author' on line 5"},
    };
    // EXPECT keeps the loop going after a failure, and `what` tells which row it was. Comparing
    // the full message also proves that a text is refused for the intended reason and not for an
    // earlier one.
    for (const Case &c : cases) {
        Read r = read_text(c.text);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
    }
}

TEST(VorelManifest, AcceptedEdgeCases)
{
    // Inputs that look doubtful but must load. The second row shows that an option and a resource
    // may have the same feature and id, although two options or two resources may not.
    const Case cases[] = {
        {"empty plugin table", minimal("", "[[plugin]]\n"), ""},
        {"option and resource share a pair",
         minimal("", "[[option]]\nfeature = \"main\"\nid = \"x\"\nlabel = \"X\"\n"
                     "[[resource]]\nfeature = \"main\"\nid = \"x\"\nlabel = \"X\"\n"),
         ""},
        {"key given twice keeps the later", minimal("author = \"a\"\nauthor = \"b\"\n"), ""},
        {"blank and comment lines", "\n  # only a comment\n\r\n" + minimal(), ""},
    };
    for (const Case &c : cases) {
        Read r = read_text(c.text);
        EXPECT_TRUE(r.ok) << c.what << ": " << r.error;
    }
    // The loop above proves only that these texts load. These two reads check what was stored: the
    // later of two equal keys wins, and an empty [[plugin]] table adds no plugin.
    EXPECT_EQ(read_text(minimal("author = \"a\"\nauthor = \"b\"\n")).package.author, "b");
    EXPECT_TRUE(read_text(minimal("", "[[plugin]]\n")).package.features[0].plugins.empty());
}

TEST(VorelManifest, MissingFile)
{
    TempDir tmp;
    Package p;
    std::string error;
    EXPECT_FALSE(read_manifest(tmp.path / "none.toml", p, &error));
    EXPECT_EQ(error, "cannot open manifest: " + (tmp.path / "none.toml").string());
    // The error pointer is optional. A failing read with nullptr must still return false and not
    // write through it.
    EXPECT_FALSE(read_manifest(tmp.path / "none.toml", p, nullptr));
}

TEST(VorelManifest, CommentRule)
{
    // Only the second "#" starts a comment, since the first is inside quotes. The blank in front
    // of the comment is trimmed too.
    EXPECT_EQ(strip_toml_line("a = \"x # y\" # z"), "a = \"x # y\"");
    // Inside a string, \" does not close it, so the "#" after it is still text and the cut comes
    // at " # z".
    EXPECT_EQ(strip_toml_line("a = \"x \\\" # y\" # z"), "a = \"x \\\" # y\"");
    // Outside a string a backslash is ordinary: the quote opens a string that hides the "#".
    EXPECT_EQ(strip_toml_line("a = b \\\" # z"), "a = b \\\" # z");
    // With the comment cut off only the two leading blanks remain, and trimming them gives an
    // empty line.
    EXPECT_EQ(strip_toml_line("  # all comment"), "");
}

} // namespace
