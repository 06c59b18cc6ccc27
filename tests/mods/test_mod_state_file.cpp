// NES mod runtime: the selection file state.toml (writer, reader and its edge cases) and the
// start-up that opens the catalog.
#include "mod_runtime_fixture.h"

#include <random>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace pelnor;
using modtest::feature_section;
using modtest::install_manifest;
using modtest::manifest_head;
using modtest::write_file;

namespace {

using Selections = std::map<std::string, PackageSelection>;

// Parses into a fresh map, so nothing carries over between texts. A line the reader rejects shows
// only as a field left at its default.
Selections read(const std::string &text)
{
    Selections s;
    read_state_text(text, s);
    return s;
}

// Goes through mod_runtime_initialize, the real start-up, with the test's temporary folder as the
// mods root. A test can call start() more than once to see what a later start keeps or repeats.
class ModStartup : public modtest::ModRuntimeTest {
protected:
    // The default target is eight lower-case hex digits, a form the start-up accepts. A test of a
    // refusal passes its own.
    bool start(std::string *error = nullptr, const std::string &target = "2bc67aa8")
    {
        return mod_runtime_initialize(dir.path, "zorvan-4-usa", target, error);
    }
};

} // namespace

TEST(ModStateFile, WriterReproducesTheExampleByteForByte)
{
    Selections s;
    PackageSelection &p = s["demo.pack"];
    p.version = "1.0";
    p.features["wide"].enabled = true;
    p.features["wide"].values["width"] = "320";
    p.resources["rom"] = "C:\\roms\\owner.nes";
    p.resources["unset"] = ""; // an empty path writes nothing
    // The hash belongs to a resource whose path is empty, so it must vanish along with the path:
    // the expected text holds no [[resource]] section for "unset".
    p.imported["unset"] = std::string(40, 'a');
    // The order of sections is part of the format: the package, its features, each with its values
    // table right behind it, then the resources. Backslashes are doubled inside quotes, and a
    // blank line comes before each header.
    const std::string expected =
        "format_version = 1\n"
        "\n[[package]]\nid = \"demo.pack\"\nversion = \"1.0\"\n"
        "\n[[feature]]\npackage_id = \"demo.pack\"\nid = \"wide\"\nenabled = true\n"
        "\n[feature.values]\nwidth = \"320\"\n"
        "\n[[resource]]\npackage_id = \"demo.pack\"\nid = \"rom\"\npath = \"C:\\\\roms\\\\owner.nes\"\n";
    EXPECT_EQ(state_text(s), expected);
    // Cross-check on the literal itself: 1 line for the format version, 4 for the package, 5 for
    // the feature, 3 for its values and 5 for the resource, blank lines included, make 18.
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 18);

    Selections back = read(expected);
    EXPECT_EQ(back["demo.pack"].version, "1.0");
    // The test never set explicit_ above. The enabled line in the text is what turns the state
    // into an explicit choice when it is read.
    EXPECT_TRUE(back["demo.pack"].features["wide"].explicit_);
    EXPECT_EQ(back["demo.pack"].features["wide"].values["width"], "320");
    EXPECT_EQ(back["demo.pack"].resources["rom"], "C:\\roms\\owner.nes");
}

TEST(ModStateFile, ReaderEdgeCases)
{
    // Forty digits is the one length accepted for an imported hash. The 39-digit case drops one
    // with substr(1), the 41-digit case appends one.
    const std::string hex40(40, 'b');
    // A rejected line loses only its own key: with 39 hex digits the path "x" survives and the
    // hash stays empty. Keys apply to the section and id known so far, so a path that comes before
    // its id is lost, and so is an enabled line after a header spoiled by a BOM. An unknown header
    // such as [other] does not close the open feature, so the enabled line after it still counts.
    const struct {
        const char *name;
        std::string text;
        // For example "|11||" means no path, enabled and explicit both set, no value and no hash.
        // The value is that of key "w" alone, so the bare number case shows that the unquoted v =
        // 3 does not stop the next line from being read.
        std::string want; // "<path>|<enabled/explicit>|<value>|<imported>" of p/f/r
    } cases[] = {
        {"hash inside a value", "[[resource]]\npackage_id = \"p\"\nid = \"r\"\npath = \"a#b\" # note\n", "a#b|00||"},
        {"escaped quote then hash", "[[resource]]\npackage_id = \"p\"\nid = \"r\"\npath = \"a\\\"#b\"\n", "a\"#b|00||"},
        {"CR LF line ends", "[[feature]]\r\npackage_id = \"p\"\r\nid = \"f\"\r\nenabled = true\r\n", "|11||"},
        {"enabled in capitals", "[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = TRUE\n", "|00||"},
        {"path before id", "[[resource]]\npackage_id = \"p\"\npath = \"x\"\nid = \"r\"\n", "|00||"},
        {"bare number value", "[[feature]]\npackage_id = \"p\"\nid = \"f\"\n[feature.values]\nv = 3\nw = \"4\"\n",
         "|00|4|"},
        {"39 hex digits",
         "[[resource]]\npackage_id = \"p\"\nid = \"r\"\npath = \"x\"\nimported = \"" + hex40.substr(1) + "\"\n",
         "x|00||"},
        {"41 hex digits", "[[resource]]\npackage_id = \"p\"\nid = \"r\"\npath = \"x\"\nimported = \"" + hex40 + "b\"\n",
         "x|00||"},
        {"upper-case hex",
         "[[resource]]\npackage_id = \"p\"\nid = \"r\"\npath = \"x\"\nimported = \"" + std::string(40, 'B') + "\"\n",
         "x|00||"},
        {"40 hex digits", "[[resource]]\npackage_id = \"p\"\nid = \"r\"\npath = \"x\"\nimported = \"" + hex40 + "\"\n",
         "x|00||" + hex40},
        {"bad escape", "[[resource]]\npackage_id = \"p\"\nid = \"r\"\npath = \"a\\qb\"\n", "|00||"},
        {"unterminated quote", "[[resource]]\npackage_id = \"p\"\nid = \"r\"\npath = \"ab\n", "|00||"},
        {"BOM before everything", "\xEF\xBB\xBF[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\n", "|00||"},
        {"key before any section", "enabled = true\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\n", "|00||"},
        {"unknown header keeps the section", "[[feature]]\npackage_id = \"p\"\nid = \"f\"\n[other]\nenabled = true\n",
         "|11||"},
    };
    for (const auto &c : cases) {
        Selections s = read(c.text);
        // operator[] creates what is absent, so a text that yields nothing compares as plain
        // defaults, "|00||", instead of failing on a lookup.
        FeatureSelection &f = s["p"].features["f"];
        const std::string got = s["p"].resources["r"] + "|" + (f.enabled ? "1" : "0") + (f.explicit_ ? "1" : "0") +
                                "|" + f.values["w"] + "|" + s["p"].imported["r"];
        // Not fatal, so one run reports every case that differs, each by its name.
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(ModStateFile, RandomisedRoundTrip)
{
    // The fixed seed gives the same texts on each run, so a failing round can be repeated.
    std::mt19937 gen(20261217);
    // Chosen to strain quoting: the quote and backslash, the comment sign, line ends, the signs
    // that structure the file, and a control byte. The last two bytes form one UTF-8 letter but
    // are drawn separately, so broken UTF-8 occurs too.
    const std::string alphabet = "ab\"\\#\t\r\n =[]x\x01\xc3\xa9";
    auto random_text = [&](size_t max) {
        // The length is gen() % max, so it runs from 0 to max - 1: random_text(8) gives at most 7
        // bytes and may give none.
        std::string s;
        for (size_t n = gen() % max; n > 0; n--)
            s.push_back(alphabet[gen() % alphabet.size()]);
        return s;
    };
    for (int round = 0; round < 200; round++) {
        Selections s;
        // Ids stay plain, and only versions, values and paths are random. The map is new in each
        // round, so it holds one package with one feature.
        PackageSelection &p = s["pkg" + std::to_string(round % 7)];
        p.version = random_text(8);
        FeatureSelection &f = p.features["f" + std::to_string(round % 3)];
        f.enabled = gen() & 1;
        f.explicit_ = true;
        f.values["opt"] = random_text(24);
        f.values["other"] = random_text(4);
        // The leading "p" keeps the path from being empty. The writer leaves an empty path out,
        // and the resource would then be missing from the map read back.
        const std::string path = "p" + random_text(30);
        p.resources["rom"] = path;
        Selections back = read(state_text(s));
        // Fatal, because the lookup by id below would create a missing package and blur a lost or
        // surplus one.
        ASSERT_EQ(back.size(), s.size());
        for (const auto &[id, sel] : s) {
            const PackageSelection &b = back[id];
            EXPECT_EQ(b.version, sel.version);
            EXPECT_EQ(b.resources, sel.resources);
            // Inside this loop fs is a FeatureSelection and hides the std::filesystem alias of the
            // same name.
            for (const auto &[fid, fs] : sel.features) {
                // at() throws if the feature was lost, so a missing one cannot pass as a default
                // one.
                EXPECT_EQ(b.features.at(fid).enabled, fs.enabled);
                EXPECT_EQ(b.features.at(fid).values, fs.values);
            }
        }
    }
}

TEST(ModStateFile, TenThousandSectionsAndBinaryJunk)
{
    // Each id is different, from f0 to f9999, so a single dropped or merged section would change
    // the count.
    std::string text;
    for (int i = 0; i < 10000; i++)
        text += "[[feature]]\npackage_id = \"p\"\nid = \"f" + std::to_string(i) + "\"\nenabled = true\n";
    EXPECT_EQ(read(text)["p"].features.size(), 10000u);
    std::mt19937 gen(7);
    // 1 << 16 is 64 KiB. Each byte takes the low eight bits of a draw, so NULs, line ends and
    // bytes above 127 all turn up, and the seed keeps the junk the same from run to run.
    std::string junk(1 << 16, '\0');
    for (char &c : junk)
        c = (char)gen();
    Selections s = read(junk); // skipped line by line; nothing to assert beyond returning
    EXPECT_LE(s.size(), 1u);
}

TEST_F(ModStartup, TargetInCapitalsFailsBeforeAnythingIsScanned)
{
    // Filled beforehand, so the comparison below proves that the start wrote the message.
    std::string error = "unchanged";
    EXPECT_FALSE(start(&error, "2BC67AA8"));
    EXPECT_EQ(error, "invalid NES mod target identity");
    // The refusal goes to the caller's error string only. The runtime's own last_error stays
    // empty.
    EXPECT_EQ(rt.last_error, "");
    // A successful start leaves a packages folder, as the last check shows, so its absence here
    // means that the refusal came first.
    EXPECT_FALSE(fs::exists(dir.path / "packages"));
    EXPECT_FALSE(rt.initialized);
    // The C entry point refuses in the same way: first a null game id, then a target of seven
    // digits. Neither stops the valid call after them from succeeding.
    EXPECT_EQ(nes_mod_runtime_initialize_c(dir.path.c_str(), nullptr, "2bc67aa8"), 0);
    EXPECT_EQ(nes_mod_runtime_initialize_c(dir.path.c_str(), "zorvan-4-usa", "2bc67aa"), 0);
    EXPECT_EQ(nes_mod_runtime_initialize_c(dir.path.c_str(), "zorvan-4-usa", "2bc67aa8"), 1);
    EXPECT_TRUE(fs::is_directory(dir.path / "packages"));
}

TEST_F(ModStartup, AStateFileThatIsNoFileStartsWithTheDefaultSelection)
{
    // A folder, a FIFO, a link that leads nowhere or loops, a file too large: the start goes on
    // with the default selection, says once which file and why, and the commit never writes
    // over what is not a regular file: it keeps the selection in memory and succeeds, so the
    // game plays.
    install_manifest(dir.path, "demo.pack", "1.0",
                     manifest_head() + feature_section("wide", "default_enabled = true\n"));
    const fs::path file = dir.path / "state.toml";
    // The says text is the middle of the expected line. The path in front and the closing note are
    // added where the line is built. Only the file that is too large has kept set to false, since
    // it is a regular file that a commit may replace.
    struct Case {
        const char *kind;
        const char *says;
        bool kept; // the object stays as it is after a commit
    } cases[] = {
        {"folder", " is a folder, not a file: starting with the default mod selection, which will not be saved", true},
        {"fifo", " is a FIFO, not a regular file: starting with the default mod selection, which will not be saved",
         true},
        {"dangling link",
         " is a link that leads nowhere: starting with the default mod selection, which will not be saved", true},
        {"looping link", " is a link that loops: starting with the default mod selection, which will not be saved",
         true},
        {"too large", " is larger than 64 MiB: starting with the default mod selection", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        // Clears the previous case's object. A link is removed itself, not what it points to, and
        // a missing path is no error.
        fs::remove_all(file);
        // A std::string, so that the comparisons below compare text and not pointers.
        const std::string kind = c.kind;
        if (kind == "folder") {
            fs::create_directory(file);
        } else if (kind == "fifo") {
            // Opening a FIFO for reading normally waits for a writer. There is none here, so a
            // start that opened the file before checking its type would hang the test.
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        } else if (kind == "dangling link") {
            // The target is never created. A commit that wrote through the link would make it,
            // which the check on "nowhere" after the commit would catch.
            fs::create_symlink(dir.path / "nowhere", file);
        } else if (kind == "looping link") {
            // loop_a and loop_b point at each other and state.toml enters the circle, so following
            // the link never reaches a file.
            fs::create_symlink(dir.path / "loop_b", dir.path / "loop_a");
            fs::create_symlink(dir.path / "loop_a", dir.path / "loop_b");
            fs::create_symlink(dir.path / "loop_a", file);
        } else {
            modtest::write_file(file, "[[feature]]\npackage_id = \"demo.pack\"\nid = \"wide\"\nenabled = false\n");
            // One byte over the limit: 67108864 + 1. The text at the front is valid and switches
            // the feature off, so a reader that took it anyway would fail the check that the
            // feature is selected.
            fs::resize_file(file, (64u << 20) + 1); // sparse
        }
        testing::internal::CaptureStderr();
        std::string error;
        EXPECT_TRUE(start(&error)) << error;
        // Both starts run under one capture, and the comparison is with exactly one line, so a
        // repeated message fails.
        EXPECT_TRUE(start(&error)) << error; // a second start says nothing more
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string line = "[Mods] " + file.string() + c.says + " (the file is left as it is)\n";
        EXPECT_EQ(said, line);
        EXPECT_EQ(rt.last_error, "");
        // The order of the tests matters: count() comes before operator[], which would otherwise
        // add the very entries whose absence is accepted here.
        EXPECT_TRUE(rt.selections.count("demo.pack") == 0 || !rt.selections["demo.pack"].features.count("wide") ||
                    !rt.selections["demo.pack"].features["wide"].explicit_);
        EXPECT_EQ(nes_mod_feature_selected("demo.pack", "wide"), 1); // the manifest's default
        // The commit leaves it alone (saying nothing more), or replaces a regular file whole.
        testing::internal::CaptureStderr();
        const int committed = nes_mod_runtime_commit_c("");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(committed, 1) << rt.last_error;
        EXPECT_EQ(rt.last_error, "");
        // symlink_status looks at the link itself. status would follow it and could not tell a
        // kept link from its target.
        const fs::file_type now = fs::symlink_status(file).type();
        const fs::file_type want = kind == "folder" ? fs::file_type::directory
                                   : kind == "fifo" ? fs::file_type::fifo
                                   : c.kept         ? fs::file_type::symlink
                                                    : fs::file_type::regular;
        EXPECT_EQ(now, want);
        EXPECT_FALSE(fs::exists(dir.path / "nowhere"));
        // Shows that the large file was replaced and not overwritten at its front: its size falls
        // from 64 MiB + 1 to under 4096 bytes. The size is asked for only in that case, as the
        // kept objects have no usable one.
        EXPECT_LT(c.kept ? 0u : fs::file_size(file), 4096u);
        fs::remove(dir.path / "loop_a");
        fs::remove(dir.path / "loop_b");
    }
    // A link to a readable state file is read through; the commit does not write through it.
    fs::remove_all(file);
    write_file(dir.path / "elsewhere.toml",
               "[[feature]]\npackage_id = \"demo.pack\"\nid = \"wide\"\nenabled = false\n");
    fs::create_symlink(dir.path / "elsewhere.toml", file);
    EXPECT_TRUE(start());
    // The manifest enables the feature by default, so 0 can only come from the file behind the
    // link.
    EXPECT_EQ(nes_mod_feature_selected("demo.pack", "wide"), 0);
    // The start read this link without complaint, so the first commit is the first to mention it.
    // In the cases above the start had already spoken, and the commit stayed silent.
    for (int i = 0; i < 2; i++) { // said at the first commit only
        testing::internal::CaptureStderr();
        EXPECT_EQ(nes_mod_runtime_commit_c(""), 1) << rt.last_error;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  i ? ""
                    : "[Mods] " + file.string() +
                          " is a link, not a regular file: the mod selection is kept in memory and will not be "
                          "saved (the file is left as it is)\n");
    }
    EXPECT_EQ(fs::symlink_status(file).type(), fs::file_type::symlink);
    EXPECT_EQ(modtest::read_file(dir.path / "elsewhere.toml"),
              "[[feature]]\npackage_id = \"demo.pack\"\nid = \"wide\"\nenabled = false\n");
    fs::remove_all(file);
    EXPECT_TRUE(start());
    // With the link gone, the "off" read through it must not survive from the previous start.
    EXPECT_TRUE(rt.selections.empty() || !rt.selections["demo.pack"].features["wide"].explicit_);
}

TEST_F(ModStartup, MigrationCarriesAnOldOptionOver)
{
    // The old feature holds the switch that is to become a feature, and the new one holds an
    // integer option with the range 256 to 512.
    const std::string options = "\n[[option]]\nfeature = \"old\"\nid = \"wide_on\"\nlabel = \"Wide\"\n"
                                "\n[[option]]\nfeature = \"new\"\nid = \"width\"\nlabel = \"Width\"\ntype = "
                                "\"integer\"\nmin = 256\nmax = 512\ndefault = 256\n";
    // The value of migrate_from_option names package, feature and option, separated by slashes.
    install_manifest(dir.path, "demo.pack", "1.0",
                     manifest_head() + feature_section("old") +
                         feature_section("new", "migrate_from_option = \"demo.pack/old/wide_on\"\n") + options);
    // The three values meet different fates: wide_on becomes the new feature's enabled state,
    // width moves because the new feature has an option of that id and 320 is in its range, and
    // bogus matches no option there and stays behind.
    write_file(dir.path / "state.toml", "[[feature]]\npackage_id = \"demo.pack\"\nid = \"old\"\nenabled = true\n"
                                        "[feature.values]\nwide_on = \"true\"\nwidth = \"320\"\nbogus = \"1\"\n");
    ASSERT_TRUE(start());
    const FeatureSelection &f = rt.selections["demo.pack"].features["new"];
    EXPECT_TRUE(f.enabled);
    EXPECT_TRUE(f.explicit_);
    EXPECT_EQ(f.values, (std::map<std::string, std::string>{{"width", "320"}}));

    // An explicit choice of the new feature is kept; "false" carries over as off.
    write_file(dir.path / "state.toml", "[[feature]]\npackage_id = \"demo.pack\"\nid = \"old\"\nenabled = true\n"
                                        "[feature.values]\nwide_on = \"false\"\n");
    ASSERT_TRUE(start());
    EXPECT_FALSE(rt.selections["demo.pack"].features["new"].enabled);
    // The file has no section for the new feature, so the explicit mark comes from the migration:
    // the "off" counts as the user's choice, not as a default.
    EXPECT_TRUE(rt.selections["demo.pack"].features["new"].explicit_);
}

TEST_F(ModStartup, StoredValueThatItsOptionRefusesIsIgnored)
{
    install_manifest(dir.path, "demo.pack", "1.0",
                     manifest_head() + feature_section("wide", "default_enabled = true\n") +
                         "\n[[option]]\nfeature = \"wide\"\nid = \"width\"\nlabel = \"Width\"\ntype = \"integer\"\n"
                         "min = 256\nmax = 512\ndefault = 256\n");
    // There is no enabled line, so the feature is on through the manifest's default. Of the two
    // values, "9 9" is no integer and keep belongs to no option.
    write_file(dir.path / "state.toml", "[[feature]]\npackage_id = \"demo.pack\"\nid = \"wide\"\n"
                                        "[feature.values]\nwidth = \"9 9\"\nkeep = \"x\"\n");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(start());
    const std::string log = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 tests the start of the string only. The single line end counted next
    // shows that keep drew no complaint of its own.
    EXPECT_EQ(log.rfind("[Mods] demo.pack/wide: ", 0), 0u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    const auto &values = rt.selections["demo.pack"].features["wide"].values;
    EXPECT_EQ(values.count("width"), 0u);
    EXPECT_EQ(values.at("keep"), "x"); // not an option of the feature: kept as it is
    char text[128];
    nes_mod_runtime_effective_set_c(text, sizeof text);
    // The refused width falls back to the option's default of 256. The stray keep stays in the
    // selection but does not enter the effective set.
    EXPECT_STREQ(text, "demo.pack@1.0/wide width=256\n");
}

TEST_F(ModStartup, EnabledFeatureWithMissingOwnerFileIsSwitchedOff)
{
    // The feature needs an owner file, and the state file below enables it without naming a path
    // for that file.
    install_manifest(
        dir.path, "demo.pack", "1.0",
        manifest_head() + feature_section("wide") +
            "\n[[external_rom]]\nfeature = \"wide\"\nid = \"rom\"\nlabel = \"Owner ROM\"\nformat = \"raw\"\n"
            "identity = \"Other\"\nnormalized_sha1 = \"" +
            std::string(40, 'a') + "\"\nsize = 4\n");
    write_file(dir.path / "state.toml", "[[feature]]\npackage_id = \"demo.pack\"\nid = \"wide\"\nenabled = true\n");
    ASSERT_TRUE(start());
    EXPECT_TRUE(rt.initialized);
    const FeatureSelection &f = rt.selections["demo.pack"].features["wide"];
    // The start succeeds with the feature off rather than failing as a whole. It stays explicit,
    // and validation then passes because nothing enabled lacks its file.
    EXPECT_FALSE(f.enabled);
    EXPECT_TRUE(f.explicit_);
    EXPECT_TRUE(rt.validation.ok);
    EXPECT_EQ(nes_mod_feature_selected("demo.pack", "wide"), 0);
}
