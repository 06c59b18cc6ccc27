// NES mod runtime: the manifest.toml reader, its value forms and the option value rule.
//
// Every manifest the table accepts is read again by Python's tomllib (manifest_oracle.py) and
// must give the same record. The subset deliberately differs from TOML where no accepted case of
// the table goes: a key given twice keeps the later value (TOML refuses it); an unescaped double
// quote inside a string is kept (TOML refuses it); a byte-order mark is not skipped (TOML skips
// it); package keys after a header belong to that section (TOML has no such rule); only the
// escapes \" \\ \n \r \t exist; strings are not checked for UTF-8 and keep their bytes.
#include "mod_runtime_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

using namespace pelnor;
using modtest::feature_section;
using modtest::manifest_head;
using modtest::manifest_text;
using namespace std::string_literals;

namespace {

// The outcome of one read. The package is kept when the read fails as well, because the reader
// fills it before it gives its verdict: StoredDefaults looks at the options of a manifest that was
// refused.
struct Result {
    bool ok = false;
    std::string error;
    Package package;
};

// Goes through a real file, so the opening and reading of manifest.toml is tested along with the
// parsing. A second call with the same directory replaces the manifest of the first; callers that
// reuse a directory rely on the returned Package holding its own strings.
Result read_text(const TempDir &dir, const std::string &text)
{
    modtest::write_file(dir.path / "manifest.toml", text);
    Result r;
    r.ok = read_manifest(dir.path / "manifest.toml", r.package, &r.error);
    return r;
}

// ---- Our record as JSON, for the tomllib oracle ---------------------------------------------

std::string q(const std::string &s)
{
    std::string out = "\"";
    // The bytes are read as unsigned char on purpose. As signed char, 0x80 and above would be
    // negative, fall under the control character test below and be escaped; here they pass
    // unchanged, so UTF-8 text reaches the oracle as it was stored.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

std::string b(bool v) { return v ? "true" : "false"; }

// Gives a JSON array of strings in stored order, and [] for an empty vector. The comma goes before
// each item but the first, so no trailing comma can appear, which JSON would refuse.
std::string list(const std::vector<std::string> &items)
{
    std::string out = "[";
    for (size_t i = 0; i < items.size(); i++)
        out += (i ? "," : "") + q(items[i]);
    return out + "]";
}

// Writes the record by hand in the field names the oracle compares. A field added to Package or
// its parts must be added here too, or neither the oracle nor SplitFeedingReadsTheSame will notice
// a difference in it. The keys resolver and save_compatibility and the field path have no entry
// here.
std::string json(const Package &p)
{
    std::string o = "{\"format_version\":" + std::to_string(p.format_version) + ",\"id\":" + q(p.id) +
                    ",\"version\":" + q(p.version) + ",\"name\":" + q(p.name) + ",\"author\":" + q(p.author) +
                    ",\"description\":" + q(p.description) + ",\"license\":" + q(p.license) + ",\"targets\":[";
    // The separator is wrapped in std::string because both it and the text after it are character
    // pointers, which cannot be added. The same form returns in the loops below.
    for (size_t i = 0; i < p.targets.size(); i++)
        o += std::string(i ? "," : "") + "{\"game_id\":" + q(p.targets[i].game_id) +
             ",\"rom_crc32\":" + q(p.targets[i].rom_crc32) + "}";
    o += "],\"features\":[";
    for (size_t i = 0; i < p.features.size(); i++) {
        const Feature &f = p.features[i];
        o += std::string(i ? "," : "") + "{\"id\":" + q(f.id) + ",\"name\":" + q(f.name) +
             ",\"description\":" + q(f.description) + ",\"group\":" + q(f.group) +
             ",\"exclusive_group\":" + q(f.exclusive_group) + ",\"exclusive_groups\":" + list(f.exclusive_groups) +
             ",\"requires\":" + list(f.requires_) + ",\"migrate_from_option\":" + q(f.migrate_from_option) +
             ",\"default_enabled\":" + b(f.default_enabled) + ",\"experimental\":" + b(f.experimental) +
             ",\"camera_controls\":" + b(f.camera_controls) + ",\"plugins\":[";
        for (size_t k = 0; k < f.plugins.size(); k++)
            o += std::string(k ? "," : "") + "{\"id\":" + q(f.plugins[k].id) +
                 ",\"when_option\":" + q(f.plugins[k].when_option) + ",\"when_value\":" + q(f.plugins[k].when_value) +
                 "}";
        o += "]}";
    }
    o += "],\"options\":[";
    for (size_t i = 0; i < p.options.size(); i++) {
        const Option &op = p.options[i];
        // The type goes out as the number of its enumerator, so changing the order of OptionType
        // changes this output. The default is always a quoted string, whatever the type, while
        // min, max and step are plain integers over the full 64-bit range.
        o += std::string(i ? "," : "") + "{\"feature\":" + q(op.feature) + ",\"id\":" + q(op.id) +
             ",\"label\":" + q(op.label) + ",\"description\":" + q(op.description) + ",\"group\":" + q(op.group) +
             ",\"type\":" + std::to_string((int)op.type) + ",\"default\":" + q(op.default_value) +
             ",\"min\":" + std::to_string(op.min) + ",\"max\":" + std::to_string(op.max) +
             ",\"step\":" + std::to_string(op.step) + ",\"choices\":[";
        for (size_t k = 0; k < op.choices.size(); k++)
            o += std::string(k ? "," : "") + "[" + q(op.choices[k].value) + "," + q(op.choices[k].label) + "]";
        o += "]}";
    }
    o += "],\"external_roms\":[";
    for (size_t i = 0; i < p.external_roms.size(); i++) {
        const ExternalRom &r = p.external_roms[i];
        o += std::string(i ? "," : "") + "{\"feature\":" + q(r.feature) + ",\"id\":" + q(r.id) +
             ",\"label\":" + q(r.label) + ",\"description\":" + q(r.description) + ",\"format\":" + q(r.format) +
             ",\"identity\":" + q(r.identity) + ",\"normalized_sha1\":" + list(r.normalized_sha1) +
             ",\"size\":" + std::to_string(r.size) + ",\"required\":" + b(r.required) + ",\"shared\":" + b(r.shared) +
             "}";
    }
    o += "],\"hd_packs\":[";
    for (size_t i = 0; i < p.hd_packs.size(); i++) {
        const HdPack &h = p.hd_packs[i];
        o += std::string(i ? "," : "") + "{\"feature\":" + q(h.feature) + ",\"directory\":" + q(h.directory) +
             ",\"patch\":" + q(h.patch) + ",\"patched_rom_crc32\":" + q(h.patched_rom_crc32) +
             ",\"source\":" + q(h.source) + ",\"resource_id\":" + q(h.resource_id) + ",\"label\":" + q(h.label) +
             ",\"description\":" + q(h.description) + ",\"artwork_provider\":" + q(h.artwork_provider) +
             ",\"require_patch\":" + b(h.require_patch) + "}";
    }
    return o + "]}";
}

// Runs the tomllib oracle once over every (manifest, our record) pair written below `dir`;
// empty when all agree, else the differences per manifest.
std::string oracle_differences(const TempDir &dir, const std::vector<std::pair<std::string, Package>> &read)
{
    // One command line carries all the pairs, so Python starts once and not once per manifest. The
    // paths stand in single quotes to get through the shell unchanged.
    std::string cmd = "python3 '" REZ_SOURCE_DIR "/tests/mods/manifest_oracle.py'";
    for (size_t i = 0; i < read.size(); i++) {
        const std::filesystem::path toml = dir.path / ("case" + std::to_string(i) + ".toml");
        const std::filesystem::path ours = dir.path / ("case" + std::to_string(i) + ".json");
        modtest::write_file(toml, read[i].first);
        modtest::write_file(ours, json(read[i].second));
        cmd += " '" + toml.string() + "' '" + ours.string() + "'";
    }
    // Both output streams of the oracle go to the log, so a Python traceback ends up in the test's
    // failure message along with the differences.
    const std::string log = (dir.path / "oracle.log").string();
    if (std::system((cmd + " > '" + log + "' 2>&1").c_str()) == 0)
        return "";
    std::string text = modtest::read_file(log);
    // An empty return value means agreement, so a failed run that printed nothing must still give
    // some text; otherwise it would count as a pass.
    return text.empty() ? "oracle failed" : text;
}

// Two different values of the right form, 40 lower-case hex digits. They let a case change or
// repeat a digest without breaking its format.
const std::string k_sha_a(40, 'a');
const std::string k_sha_b(40, 'b');

std::string rom_section(const std::string &feature, const std::string &id, const std::string &tail = "")
{
    return "\n[[external_rom]]\nfeature = \"" + feature + "\"\nid = \"" + id +
           "\"\nlabel = \"Owner ROM\"\nformat = \"nes\"\nidentity = \"Zorvan 4 (USA)\"\nnormalized_sha1 = \"" +
           k_sha_a + "\"\nsize = 262160\n" + tail;
}

// With min 0, max 10 and step 5 the allowed values are 0, 5 and 10. The default is pasted in as
// given, so the caller decides whether it is a bare number or a quoted string. The manifest must
// already declare the feature "wide".
std::string int_option(const std::string &default_text)
{
    return "\n[[option]]\nfeature = \"wide\"\nid = \"width\"\nlabel = \"Width\"\ntype = \"integer\"\nmin = 0\n"
           "max = 10\nstep = 5\ndefault = " +
           default_text + "\n";
}

// One row of the table. The error must match the reader's message exactly. Names repeat for the
// rows added in loops, so the test prints the text next to the name.
struct Case {
    const char *name;
    std::string text;
    std::string error; // empty: accepted
};

// A manifest using every section and key.
std::string full_manifest()
{
    // The order of the sections matters to the tests that index into the result: features are
    // wide, coop; options are mode, on, count; ROMs are rom, n64. The third [[plugin]] is empty
    // and adds nothing, and "on" leaves out its type and default so that the built-in ones show. A
    // # stands once inside a string and once after one, to tell text from comment.
    return "# demo package\nformat_version = 1\nid = \"demo.pack\"\nversion = \"1.0\"\nname = \"Demo # not a "
           "comment\"\n"
           "author = \"A \\\"quoted\\\" author\" # a comment\ndescription = \"line\\nbreak\\ttab\\\\\"\n"
           "license = \"MIT\"\nresolver = \"declarative\"\nsave_compatibility = \"any\"\n\n"
           "[[target]]\ngame_id = \"zorvan-4-usa\"\nrom_crc32 = \"2bc67aa8\"\n"
           "[[target]]\ngame_id = \"other\"\nrom_crc32 = \"00000000\"\n"
           "[[feature]]\nid = \"wide\"\nname = \"Widescreen\"\ndescription = \"More\"\ngroup = \"Picture\"\n"
           "exclusive_group = \"view\"\nexclusive_groups = [\"a\", \"b.c\" ]\nrequires = [\"other.pack/base\"]\n"
           "migrate_from_option = \"old.pack/f/o\"\ndefault_enabled = true\nexperimental = true\ncamera_controls = "
           "true\n"
           "[[feature]]\nid = \"coop\"\nname = \"Co-op\"\n"
           "[[plugin]]\nfeature = \"wide\"\nid = \"zorvan-4-usa.wide\"\n"
           "[[plugin]]\nfeature = \"wide\"\nid = \"zorvan-4-usa.wide2\"\nwhen_option = \"mode\"\nwhen_value = \"b\"\n"
           "[[plugin]]\n"
           "[[option]]\nfeature = \"wide\"\nid = \"mode\"\nlabel = \"Mode\"\ndescription = \"d\"\ngroup = \"g\"\n"
           "type = \"choice\"\ndefault = \"a\"\n"
           "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n[[option.choice]]\nvalue = \"b\"\nlabel = \"B\"\n"
           "[[option]]\nfeature = \"coop\"\nid = \"on\"\nlabel = \"On\"\n"
           "[[option]]\nfeature = \"coop\"\nid = \"count\"\nlabel = \"Count\"\ntype = \"integer\"\nmin = "
           "-9223372036854775808\n"
           "max = 9223372036854775807\nstep = 1\ndefault = -3\n" +
           rom_section("wide", "rom", "description = \"d\"\nrequired = false\nshared = true\n") +
           "\n[[external_rom]]\nfeature = \"coop\"\nid = \"n64\"\nlabel = \"N64\"\nformat = \"n64\"\nidentity = \"x\"\n"
           "normalized_sha1 = [\"" +
           k_sha_a + "\", \"" + k_sha_b +
           "\"]\nsize = 1\n"
           "[[hd_pack]]\nfeature = \"wide\"\ndirectory = \"hd/pack\"\npatch = \"hd/p.ips\"\npatched_rom_crc32 = "
           "\"0123abcd\"\n"
           "description = \"art\"\n"
           "[[hd_pack]]\nfeature = \"coop\"\nsource = \"mesen\"\nresource_id = \"hd-source\"\nlabel = \"Mesen pack\"\n"
           "artwork_provider = \"zorvan-4-usa.art\"\n";
}

// Builds the rows for TableOfCasesWithOracle. Expected line numbers follow from the fixture texts:
// manifest_head() has 8 lines and manifest_text() has 12, so the first line added to them is 9 or
// 13. Changing those helpers shifts the numbers here.
std::vector<Case> manifest_cases()
{
    const std::string head = manifest_head();
    const std::string base = manifest_text();
    // The full manifest again with \r\n line ends. As an accepted case its record also goes to the
    // oracle, so a \r left at the end of a value would show up there.
    std::string crlf;
    for (char c : full_manifest())
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string missing = "manifest is missing required package fields";
    const std::string bad_rom = "manifest has an invalid external ROM resource";
    const std::string bad_hd = "manifest has an invalid HD pack descriptor";
    const std::string range = "Width is outside its allowed range";
    // The default "c" is not in the list, whose one choice is "a". The choice section comes after
    // the default, so the default can be judged only once the whole option has been read.
    const std::string choice_option =
        "\n[[option]]\nfeature = \"wide\"\nid = \"mode\"\nlabel = \"Mode\"\n"
        "type = \"choice\"\ndefault = \"c\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n";
    // Rows that drop the first line of the base use find('\n') + 1, which removes format_version;
    // putting another line in its place keeps the numbering from 1. In the bom row the message is
    // split into two literals because \xBF followed by the f of format_version would be read as
    // one longer hex escape. In option_before_feature an option may name a feature declared
    // further down, while plugin_before_feature shows that a plugin may not.
    std::vector<Case> cases = {
        {"full", full_manifest(), ""},
        {"crlf", crlf, ""},
        {"empty", "", missing},
        {"no_format_version", base.substr(base.find('\n') + 1), missing},
        {"bom", "\xEF\xBB\xBF" + base,
         "invalid or unsupported manifest field '\xEF\xBB\xBF"
         "format_version' on line 1"},
        {"format_version_2", "format_version = 2\n" + base.substr(base.find('\n') + 1),
         "invalid or unsupported manifest field 'format_version' on line 1"},
        {"single_bracket", base + "\n[feature]\n", "invalid manifest line 14"},
        {"empty_section", base + "[[]]\n", "unsupported manifest section [[]]"},
        {"unknown_section", base + "[[ features ]]\n", "unsupported manifest section [[features]]"},
        {"license_under_target", head + "license = \"MIT\"\n",
         "invalid or unsupported manifest field 'license' on line 9"},
        {"plugin_before_feature", head + "\n[[plugin]]\nfeature = \"wide\"\nid = \"p\"\n" + feature_section("wide"),
         "plugin has an invalid feature or id"},
        {"plugin_invalid_id", base + "[[plugin]]\nfeature = \"wide\"\nid = \"P\"\n",
         "plugin has an invalid feature or id"},
        {"option_before_feature",
         head + "\n[[option]]\nfeature = \"wide\"\nid = \"on\"\nlabel = \"On\"\ndefault = true\n" +
             feature_section("wide"),
         ""},
        {"condition_one_half", base + "[[plugin]]\nfeature = \"wide\"\nid = \"p\"\nwhen_option = \"on\"\n",
         "plugin condition requires both when_option and when_value"},
        {"condition_unknown_option",
         base + "[[plugin]]\nfeature = \"wide\"\nid = \"p\"\nwhen_option = \"x\"\nwhen_value = \"1\"\n",
         "plugin condition references unknown option 'x'"},
        {"condition_bad_value",
         base +
             "[[option]]\nfeature = \"wide\"\nid = \"on\"\nlabel = \"On\"\n[[plugin]]\nfeature = \"wide\"\nid = \"p\"\n"
             "when_option = \"on\"\nwhen_value = \"yes\"\n",
         "On must be true or false"},
        {"option_choice_first", base + "[[option.choice]]\n", "option.choice appears before option"},
        {"hash_in_string", base + "description = \"a # b\" # c\n", ""},
        {"empty_requires", base + "requires = []\n", "invalid or unsupported manifest field 'requires' on line 13"},
        {"requires_trailing_comma", base + "requires = [\"a/b\",]\n",
         "invalid or unsupported manifest field 'requires' on line 13"},
        {"requires_three_parts", base + "requires = [\"a/b/c\"]\n", "manifest has an invalid or duplicate feature"},
        {"duplicate_feature", base + feature_section("wide"), "manifest has an invalid or duplicate feature"},
        {"upper_crc", manifest_head() + "rom_crc32 = \"2BC67AA8\"\n" + feature_section("wide"),
         "manifest has an invalid target"},
        {"size_zero", base + rom_section("wide", "rom") + "size = 0\n",
         "invalid or unsupported manifest field 'size' on line 22"},
        {"shared_identical",
         base + feature_section("coop") + rom_section("wide", "rom", "shared = true\n") +
             rom_section("coop", "rom", "shared = true\n"),
         ""},
        {"same_id_not_shared", base + rom_section("wide", "rom") + rom_section("wide", "rom"), bad_rom},
        {"duplicate_sha1",
         base + rom_section("wide", "rom") + "normalized_sha1 = [\"" + k_sha_a + "\", \"" + k_sha_a + "\"]\n", bad_rom},
        {"mesen_id_is_rom_id",
         base + rom_section("wide", "rom") +
             "[[hd_pack]]\nfeature = \"wide\"\nsource = \"mesen\"\nresource_id = \"rom\"\nlabel = \"L\"\n",
         bad_hd},
        {"two_packs_one_feature",
         base + "[[hd_pack]]\nfeature = \"wide\"\ndirectory = \"a\"\n[[hd_pack]]\nfeature = \"wide\"\n"
                "directory = \"b\"\n",
         bad_hd},
        {"pack_escapes_package", base + "[[hd_pack]]\nfeature = \"wide\"\ndirectory = \"../a\"\n", bad_hd},
        {"choice_default_unlisted", base + choice_option, "Mode has an unknown choice"},
        {"choice_without_choices",
         base + "[[option]]\nfeature = \"wide\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"\"\n"
                "[[option.choice]]\nlabel = \"Empty\"\n",
         "choice option has no valid choices"},
        {"default_bare_true", base + "[[option]]\nfeature = \"wide\"\nid = \"on\"\nlabel = \"On\"\ndefault = true\n",
         ""},
        {"default_quoted_true",
         base + "[[option]]\nfeature = \"wide\"\nid = \"on\"\nlabel = \"On\"\ndefault = \"true\"\n", ""},
        {"default_bare_12",
         base + "[[option]]\nfeature = \"wide\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\n"
                "max = 20\ndefault = 12\n",
         ""},
    };
    // A quoted default goes through the same rule as a bare one: " 5 " passes with its spaces, and
    // +5 counts as 5.
    for (const char *good : {"0", "5", "10", "\" 5 \"", "+5"})
        cases.push_back({"integer_accepts", base + int_option(good), ""});
    // 3 lies between the steps 0 and 5, and 15 is above the maximum. The quoted rows are not plain
    // decimal integers, yet they get the same range message and not one about the syntax.
    for (const char *bad : {"3", "15", "\"5.0\"", "\"\"", "\"0x5\""})
        cases.push_back({"integer_refuses", base + int_option(bad), range});
    // Each field the shared pair must agree in, changed in the second entry.
    for (const char *change : {"label = \"Other\"\n", "description = \"x\"\n", "format = \"raw\"\n",
                               "identity = \"y\"\n", "size = 5\n", "required = false\n"})
        cases.push_back({"shared_differs",
                         base + rom_section("wide", "rom", "shared = true\n") +
                             rom_section("wide", "rom", std::string("shared = true\n") + change),
                         bad_rom});
    // Kept apart from the loop because the digest is a std::string, and the loop's list holds
    // character literals. The repeated key replaces the first digest, so the two entries differ in
    // this one value.
    cases.push_back({"shared_differs_sha1",
                     base + rom_section("wide", "rom", "shared = true\n") +
                         rom_section("wide", "rom", "shared = true\nnormalized_sha1 = \"" + k_sha_b + "\"\n"),
                     bad_rom});
    // The order of the rows is also the numbering of the seed files, so a row put in the middle
    // renames the seeds after it.
    return cases;
}

} // namespace

// With REZ_MANIFEST_SEED_DIR set, each case is also written there as a seed of the manifest
// fuzz target (first byte: the size of the pieces the target feeds).
TEST(ModManifest, TableOfCasesWithOracle)
{
    // Null when the variable is not set; then no seeds are written and the counter stays at 0.
    const char *seed_dir = std::getenv("REZ_MANIFEST_SEED_DIR");
    int seed = 0;
    std::vector<std::pair<std::string, Package>> accepted;
    for (const Case &c : manifest_cases()) {
        SCOPED_TRACE(c.name + std::string(": ") + c.text);
        // The first byte is the case number times 7, cut to one byte, so the piece sizes vary:
        // case 0 gives 0, case 1 gives 7, and case 37 gives 259, which wraps to 3. The manifest
        // text follows unchanged.
        if (seed_dir) {
            modtest::write_file(std::filesystem::path(seed_dir) / ("case" + std::to_string(seed)),
                                std::string(1, (char)(seed * 7)) + c.text);
            seed++;
        }
        TempDir dir;
        Result r = read_text(dir, c.text);
        if (!c.error.empty()) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, c.error);
            // Refused manifests never reach the oracle. Many of them are valid TOML that breaks a
            // rule of the mod format, so tomllib would have nothing to compare.
            continue;
        }
        // EXPECT and not ASSERT, so that one wrong case does not hide the rest of the table. The
        // check of r.ok further down keeps a failed read out of the oracle run.
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.error, "");
        if (r.ok)
            accepted.emplace_back(c.text, std::move(r.package));
    }
    // A new directory, since those of the single cases are removed with their scope. The oracle
    // runs after the loop, once for all the accepted records.
    TempDir dir;
    EXPECT_EQ(oracle_differences(dir, accepted), "");
}

// Checks by value what the oracle can only compare: the escapes, the defaults of keys left out,
// and what the reader adds by itself. The sizes are asserted before indexing, as a short vector
// would make the next lines read past its end.
TEST(ModManifest, FullManifestFillsEveryField)
{
    TempDir dir;
    Result r = read_text(dir, full_manifest());
    ASSERT_TRUE(r.ok) << r.error;
    const Package &p = r.package;
    EXPECT_EQ(p.name, "Demo # not a comment");
    EXPECT_EQ(p.author, "A \"quoted\" author");
    EXPECT_EQ(p.description, "line\nbreak\ttab\\");
    ASSERT_EQ(p.features.size(), 2u);
    const Feature &wide = p.features[0];
    EXPECT_EQ(wide.exclusive_groups, (std::vector<std::string>{"a", "b.c"}));
    // Two plugins come from sections with an id. The third, pelnor.hd-pack, is written nowhere in
    // the text; the reader adds it.
    ASSERT_EQ(wide.plugins.size(), 3u);
    EXPECT_EQ(wide.plugins[1].when_value, "b");
    EXPECT_EQ(wide.plugins[2].id, "pelnor.hd-pack"); // after the [[plugin]] sections
    // coop names no group, so this is the default. In the same way "on" gets the default "false"
    // and the n64 ROM is required.
    EXPECT_EQ(p.features[1].group, "General");
    EXPECT_EQ(p.options[1].default_value, "false");
    EXPECT_EQ(p.options[2].default_value, "-3");
    EXPECT_EQ(p.options[2].min, INT64_MIN);
    // A single quoted digest is taken as a list of one; the second ROM uses the array form.
    EXPECT_EQ(p.external_roms[0].normalized_sha1.size(), 1u);
    EXPECT_TRUE(p.external_roms[1].required);
    // read_manifest leaves the path empty, so a caller that needs it must set it.
    EXPECT_TRUE(p.path.empty());
}

TEST(ModManifest, StoredDefaults)
{
    // Bare numbers are stored in their shortest decimal form, so +5 becomes 5 and 007 becomes 7. A
    // quoted string is stored as written, with its spaces. TOML itself refuses 007, which is why
    // that row is tested here and not in the table that goes to the oracle.
    const struct {
        const char *written;
        const char *stored;
    } rows[] = {{"true", "true"}, {"\"true\"", "true"}, {"12", "12"}, {"+5", "5"}, {"\" 5 \"", " 5 "}, {"007", "7"}};
    for (const auto &row : rows) {
        TempDir dir;
        // The passed text ends with the header of a second option, so the default line added after
        // it lands in that option, at index 1.
        Result r = read_text(dir, manifest_text("[[option]]\nfeature = \"wide\"\nid = \"o\"\nlabel = \"O\"\n"
                                                "[[option]]\n") +
                                      "default = " + row.written + "\n");
        // The second option has no id, so the read fails; the stored default is what counts here.
        ASSERT_EQ(r.package.options.size(), 2u) << row.written;
        EXPECT_EQ(r.package.options[1].default_value, row.stored) << row.written;
    }
}

TEST(ModManifest, IntegerOptionRule)
{
    // A value passes when it is a decimal integer between min and max whose distance from min is a
    // multiple of step. Here that leaves 0, 5 and 10. -5 is a multiple of 5 but below min, and 1e1
    // means 10 yet is not in plain decimal form.
    Option o;
    o.label = "Width";
    o.type = OptionType::integer;
    o.min = 0, o.max = 10, o.step = 5;
    const struct {
        const char *value;
        bool ok;
    } rows[] = {{"0", true},   {"5", true},    {"10", true}, {" 5 ", true},  {"+5", true},  {"3", false},
                {"15", false}, {"5.0", false}, {"", false},  {"0x5", false}, {"-5", false}, {"1e1", false}};
    for (const auto &row : rows) {
        // The marker shows that the message is written on refusal only; a value that passes must
        // leave it alone.
        std::string message = "untouched";
        EXPECT_EQ(validate_option_value(o, row.value, &message), row.ok) << row.value;
        EXPECT_EQ(message, row.ok ? "untouched" : "Width is outside its allowed range") << row.value;
    }
    // The extremes of the 64-bit range neither overflow nor wrap.
    o.min = INT64_MIN, o.max = INT64_MAX, o.step = INT64_MAX;
    // The minimum itself is zero steps away and passes. Nothing wants the message here, so these
    // calls also show that a null pointer is allowed.
    EXPECT_TRUE(validate_option_value(o, "-9223372036854775808", nullptr));
    EXPECT_TRUE(validate_option_value(o, "-1", nullptr));                  // min + step
    EXPECT_TRUE(validate_option_value(o, "9223372036854775806", nullptr)); // min + 2 * step
    // The distance from min is 2^64 - 1, two steps and 1 left over. It does not fit a signed
    // 64-bit integer, so the distance has to be worked out unsigned.
    EXPECT_FALSE(validate_option_value(o, "9223372036854775807", nullptr));
    EXPECT_FALSE(validate_option_value(o, "99999999999999999999", nullptr));
    // A step of zero must be refused before any remainder is taken, since an integer division by
    // zero is undefined. A negative step is refused as well.
    o.step = 0;
    EXPECT_FALSE(validate_option_value(o, "0", nullptr));
    o.step = INT64_MIN;
    EXPECT_FALSE(validate_option_value(o, "0", nullptr));
    // Choices are compared by value, not by label: "Wide" is the label of "wide" and does not
    // pass.
    Option choice;
    choice.label = "Mode";
    choice.type = OptionType::choice;
    choice.choices = {{"wide", "Wide"}};
    std::string message;
    EXPECT_FALSE(validate_option_value(choice, "Wide", &message));
    EXPECT_EQ(message, "Mode has an unknown choice");
}

TEST(ModManifest, ValueForms)
{
    std::vector<std::string> list{"stale"};
    // After a backslash a quote belongs to the text, so ["a\"]", "x"] holds two items, the first
    // being a"]. In ["a\\"] the backslash is itself escaped and the quote closes the string; in
    // ["a\"] nothing closes it and the array is refused.
    const struct {
        const char *text;
        bool ok;
        std::vector<std::string> items;
    } arrays[] = {
        {"[\"a\"]", true, {"a"}},
        {" [ \"a\" , \"b,c\" ] ", true, {"a", "b,c"}},
        {"[\"a\\\"]\", \"x\"]", true, {"a\"]", "x"}},
        {"[\"a\\\\\"]", true, {"a\\"}},
        {"[]", false, {}},
        {"[ ]", false, {}},
        {"[\"a\",]", false, {}},
        {"[\"a\" \"b\"]", true, {"a\" \"b"}}, // inner quotes are kept, as in any string
        {"[[\"a\"]]", false, {}},
        {"\"a\"", false, {}},
        {"[\"a\\\"]", false, {}},
    };
    for (const auto &row : arrays) {
        // Filled again before each row, so a successful parse has to replace the old content and
        // not append to it. What a failed parse leaves in the list is not checked.
        list = {"stale"};
        EXPECT_EQ(parse_string_array(row.text, list), row.ok) << row.text;
        if (row.ok) {
            EXPECT_EQ(list, row.items) << row.text;
        }
    }
    // count is the number of parts wanted, parts the size of the result. Zero stands for refusal:
    // too many or too few parts, an empty part as in a//b or a/b/, or an upper-case letter. a/b/c
    // gives 3 when 3 are asked for and nothing when 2 are.
    const struct {
        const char *text;
        size_t count;
        size_t parts;
    } references[] = {{"a/b", 2, 2},  {"a.b/c_d", 2, 2}, {"a/b/c", 3, 3}, {"a/b/c", 2, 0}, {"a//b", 2, 0},
                      {"a/b/", 2, 0}, {"A/b", 2, 0},     {"a", 2, 0},     {"", 1, 0}};
    for (const auto &row : references)
        EXPECT_EQ(reference_parts(row.text, row.count).size(), row.parts) << row.text;
    std::string text;
    EXPECT_FALSE(parse_string("\"a\\x\"", text));
    EXPECT_TRUE(parse_string("\"a\"b\"", text));
    EXPECT_EQ(text, "a\"b");
    int64_t n = 0;
    // 12345678901234567890 would fit an unsigned 64-bit integer but is above the signed maximum,
    // so it is refused instead of wrapping to a negative number.
    EXPECT_FALSE(parse_int("12345678901234567890", n));
    EXPECT_TRUE(parse_int("-9223372036854775808", n));
    EXPECT_EQ(n, INT64_MIN);
}

// Hostile bytes: each read gives one clear message or a record, never a crash or a hang.
TEST(ModManifest, BadInputGivesOneMessage)
{
    const std::string base = manifest_text();
    // An empty error means the manifest is accepted. Texts with zero bytes use the s suffix,
    // because a plain literal would end at the first zero when turned into a string. The two long
    // rows are 1 MiB each: as a string value it is accepted, as a line without a key it is
    // refused.
    const struct {
        std::string text;
        std::string error;
    } rows[] = {
        {base + "description = \"a\0b\"\n"s, ""},
        {base + std::string("\x01\x02 = 1\n"), "invalid or unsupported manifest field '\x01\x02' on line 13"},
        {base + "description = \"\xff\xfe\xc0\"\n", ""},
        {base + "description = \"" + std::string(1 << 20, 'x') + "\"\n", ""},
        {base + std::string(1 << 20, 'y') + "\n", "invalid manifest line 13"},
        {base + "[[option]]\nmin = 99999999999999999999\n", "invalid or unsupported manifest field 'min' on line 14"},
        {base + "[[option]]\nfeature = \"wide\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = "
                "-9223372036854775808\n"
                "max = 9223372036854775807\nstep = 9223372036854775807\ndefault = 9223372036854775806\n",
         ""},
        {base + "\0\0\0\n"s, "invalid manifest line 13"},
    };
    for (const auto &row : rows) {
        TempDir dir;
        Result r = read_text(dir, row.text);
        EXPECT_EQ(r.ok, row.error.empty()) << r.error;
        EXPECT_EQ(r.error, row.error);
    }
    TempDir dir;
    // The base ends inside its feature section, so the added description belongs to features[0]
    // and not to the package. The bytes must come back unchanged, the zero included.
    EXPECT_EQ(read_text(dir, base + "description = \"a\0b\"\n"s).package.features[0].description, "a\0b"s);
    EXPECT_EQ(read_text(dir, base + "description = \"\xff\xfe\xc0\"\n").package.features[0].description,
              "\xff\xfe\xc0");
}

TEST(ModManifest, NoRegularFileCannotBeOpened)
{
    TempDir dir;
    std::filesystem::create_directory(dir.path / "manifest.toml");
    // Opening a FIFO for reading normally waits for a writer, and there is none here. A reader
    // that simply opened the path would hang this test.
    ASSERT_EQ(mkfifo((dir.path / "fifo.toml").c_str(), 0600), 0);
    for (const char *name : {"manifest.toml", "fifo.toml", "missing.toml"}) {
        Package p;
        std::string error = "untouched";
        EXPECT_FALSE(read_manifest(dir.path / name, p, &error));
        EXPECT_EQ(error, "cannot open manifest: " + (dir.path / name).string());
        // The error pointer is optional; without it the read is refused just the same.
        EXPECT_FALSE(read_manifest(dir.path / name, p, nullptr));
    }
}

TEST(ModManifest, SplitFeedingReadsTheSame)
{
    const std::string text = full_manifest();
    // Small pieces cut through keys, escapes and line ends. With 1 the reader sees single bytes,
    // and 7 moves the cuts along the lines.
    for (size_t piece : {1, 2, 7, 64}) {
        Package p;
        // The reader fills p by reference, so p is declared first and outlives it.
        ManifestReader reader(p);
        for (size_t at = 0; at < text.size(); at += piece)
            reader.feed(text.data() + at, std::min(piece, text.size() - at));
        // finish() must follow the last piece; only it can tell that the manifest is complete and
        // give the verdict.
        EXPECT_TRUE(reader.finish()) << reader.error;
        TempDir dir;
        Result whole = read_text(dir, text);
        EXPECT_EQ(json(p), json(whole.package)) << piece;
    }
}
