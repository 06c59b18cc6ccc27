// NES mod runtime: the launcher's provider table, every slot driven through the table as the
// launcher calls it.
#include "mod_runtime_fixture.h"
#include "mods/nes/mod_launcher_provider.h"

#include <cstring>

#include <sys/stat.h>

using namespace pelnor;
using modtest::feature_section;
using modtest::install_manifest;
using modtest::manifest_head;

namespace {

// Builds the manifest table of one external ROM. The hash is forty 'a' characters, the length of a
// SHA-1 written in hex, and the label becomes "Owner " plus the id, which is how a refusal names
// the ROM: id "rom" gives "Owner rom: Not selected". The required flag decides whether the missing
// ROM holds the feature back.
std::string rom_section(const std::string &feature, const std::string &id, const std::string &format, bool required)
{
    return "\n[[external_rom]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"Owner " + id +
           "\"\nformat = \"" + format + "\"\nidentity = \"Other\"\nnormalized_sha1 = \"" + std::string(40, 'a') +
           "\"\nsize = 4\nrequired = " + (required ? "true" : "false") + "\n";
}

// Fixture for tests that act as the launcher. A test that needs packages writes their manifests
// under dir.path first and then calls start(), because the scan made during start-up is what the
// rows are read from. p stays null until start() has run.
class ModProvider : public modtest::ModRuntimeTest {
protected:
    const VorelLauncherCModProvider *p = nullptr;
    void start()
    {
        // The table is asked for only after the runtime has started, since the getter answers null
        // before that. The game id and CRC given here have to match the manifests' target.
        ASSERT_TRUE(mod_runtime_initialize(dir.path, "zorvan-4-usa", "2bc67aa8", nullptr)) << rt.last_error;
        p = nes_mod_runtime_launcher_provider_c();
        ASSERT_NE(p, nullptr);
    }
    std::string error() { return p->error(p->user); }
    VorelLauncherCModFeature feature(int index)
    {
        VorelLauncherCModFeature row;
        // Fills the row with a non-zero pattern first, so a field the slot forgets to write shows
        // up as garbage instead of passing as a zero or an empty string.
        std::memset(&row, 0x5a, sizeof row);
        EXPECT_EQ(p->feature_get(p->user, index, &row), 1);
        return row;
    }
    // Finds a row by package and feature id through the same slots the launcher uses, so a test
    // need not rely on row order. Gives -1 when no row matches.
    int find_feature_row(const std::string &package, const std::string &id)
    {
        for (int i = 0; i < p->feature_count(p->user); i++)
            if (feature(i).package_id == package && feature(i).id == id)
                return i;
        return -1;
    }
    bool on(const char *package, const char *id) { return nes_mod_feature_selected(package, id) == 1; }
};

} // namespace

TEST_F(ModProvider, TableShapeAndAbsenceBeforeStartUp)
{
    EXPECT_EQ(nes_mod_runtime_launcher_provider_c(), nullptr);
    start();
    EXPECT_EQ(p->user, nullptr);
    EXPECT_STREQ(p->package_extension, ".nesmod");
    EXPECT_STREQ(p->package_filter_label, "Pelnor mod package (.nesmod)");
    const uint8_t *slots = reinterpret_cast<const uint8_t *>(p);
    // Looks at the table as raw memory of 8-byte slots. Bytes 240 to 287 are slots 30 to 35 and
    // have to be zero; dividing the byte index by 8 names the slot in the message, so byte 247
    // reports slot 30.
    for (size_t byte = 30 * 8; byte < 36 * 8; byte++)
        EXPECT_EQ(slots[byte], 0) << "slot " << byte / 8;
    // Slots 1 to 29 have to be filled. The loop skips slot 0 and so does not demand a value there.
    for (size_t slot = 1; slot < 30; slot++) {
        uint64_t word = 0;
        // Copies the bytes out instead of reading through a uint64_t pointer, which would break
        // the language's aliasing rules.
        std::memcpy(&word, slots + slot * 8, 8);
        EXPECT_NE(word, 0u) << "slot " << slot;
    }
    VorelLauncherCModOption option;
    VorelLauncherCModChoice choice;
    // The package-level option slots are filled in, yet they refuse whatever they are asked;
    // options belong to features. Only the setter's refusal is checked for its text.
    EXPECT_EQ(p->option_get(p->user, "demo.pack", 0, &option), 0);
    EXPECT_EQ(p->choice_get(p->user, "demo.pack", "x", 0, &choice), 0);
    EXPECT_EQ(p->set_option(p->user, "demo.pack", "x", "1"), 0);
    EXPECT_EQ(error(), "Package-level options are not used; edit the feature.");
}

TEST_F(ModProvider, PackageVersionFeatureOptionAndChoiceRows)
{
    // Longer than the description field of a feature row, so the row has to cut it.
    const std::string long_text(600, 'd');
    const std::string option =
        "\n[[option]]\nfeature = \"wide\"\nid = \"aspect\"\nlabel = \"Aspect\"\ntype = \"choice\"\n"
        "default = \"16-9\"\n[[option.choice]]\nvalue = \"16-9\"\nlabel = \"16:9\"\n"
        "[[option.choice]]\nvalue = \"21-9\"\nlabel = \"21:9\"\n"
        "\n[[option]]\nfeature = \"wide\"\nid = \"width\"\nlabel = \"Width\"\ntype = \"integer\"\n"
        "min = 256\nmax = 512\nstep = 2\ndefault = 320\n";
    // Both versions carry the same manifest apart from the number. The replace call has length 0,
    // so it inserts author and license in front of the first [[target]] header; in TOML, keys
    // written after that header would belong to the target and not to the package.
    for (const char *version : {"1.9", "1.10"})
        install_manifest(dir.path, "demo.pack", version,
                         manifest_head("demo.pack", version)
                                 .replace(manifest_head("demo.pack", version).find("\n[[target]]"), 0,
                                          "author = \"Ann\"\nlicense = \"MIT\"\n") +
                             feature_section("wide", "default_enabled = true\nexperimental = true\ndescription = \"" +
                                                         long_text + "\"\n") +
                             feature_section("hud", "requires = [\"demo.pack/wide\"]\ndefault_enabled = true\n") +
                             option);
    start();
    // Two version folders of one id make a single package row.
    ASSERT_EQ(p->package_count(p->user), 1);
    VorelLauncherCModPackage package;
    ASSERT_EQ(p->package_get(p->user, 0, &package), 1);
    EXPECT_STREQ(package.id, "demo.pack");
    // Nothing has been stored or selected yet, and 1.9 is the version in use even though the
    // version list below puts 1.10 first.
    EXPECT_STREQ(package.version, "1.9");
    EXPECT_STREQ(package.author, "Ann");
    EXPECT_STREQ(package.license, "MIT");
    EXPECT_STREQ(package.status, "Enabled");
    EXPECT_EQ(package.enabled, 1);
    EXPECT_EQ(package.option_count, 2);
    EXPECT_EQ(package.removable, 1);
    EXPECT_EQ(package.source_url[0], '\0');
    // With one package the only valid index is 0, so the index just past the end and a negative
    // one are both refused.
    EXPECT_EQ(p->package_get(p->user, 1, &package), 0);
    EXPECT_EQ(p->package_get(p->user, -1, &package), 0);

    ASSERT_EQ(p->version_count(p->user, "demo.pack"), 2);
    VorelLauncherCModVersion version;
    ASSERT_EQ(p->version_get(p->user, "demo.pack", 0, &version), 1);
    // Versions are listed highest first and compared part by part as numbers: 10 is more than 9,
    // so 1.10 comes before 1.9. Plain text order would rank them the other way round.
    EXPECT_STREQ(version.name, "1.10");
    EXPECT_EQ(version.selected, 0);
    EXPECT_EQ(version.flag, 1);
    ASSERT_EQ(p->version_get(p->user, "demo.pack", 1, &version), 1);
    EXPECT_STREQ(version.name, "1.9");
    EXPECT_EQ(version.selected, 1);
    EXPECT_EQ(version.flag, 0); // in use with features on
    // A version that is not installed is refused with a message and leaves 1.9 in use, as the
    // feature rows below show.
    EXPECT_EQ(p->select(p->user, "demo.pack", "2.0"), 0);
    EXPECT_EQ(error(), "Unknown package version.");

    ASSERT_EQ(p->feature_count(p->user), 2);
    VorelLauncherCModFeature wide = feature(0);
    EXPECT_STREQ(wide.id, "wide");
    EXPECT_STREQ(wide.package_version, "1.9");
    // Both features are on by default, but hud requires wide, so the status of wide names the
    // feature that holds it in place. Nothing requires hud, which simply reads "Enabled".
    EXPECT_STREQ(wide.status, "Required by Feature hud");
    // The manifest's experimental = true arrives in the row as maturity 1.
    EXPECT_EQ(wide.maturity, 1);
    EXPECT_EQ(wide.option_count, 2);
    EXPECT_EQ(std::strlen(wide.description), sizeof wide.description - 1); // cut to the field
    EXPECT_EQ(wide.hidden, 0);
    EXPECT_EQ(wide.quick_mod, 0);
    EXPECT_STREQ(feature(1).status, "Enabled");

    VorelLauncherCModOption row;
    // Options keep their manifest order: aspect is index 0, width is index 1, and index 2 is past
    // the end. The integer's bounds and step come through as numbers, while its value stays text.
    ASSERT_EQ(p->feature_option_get(p->user, "demo.pack", "wide", 1, &row), 1);
    EXPECT_STREQ(row.key, "width");
    EXPECT_STREQ(row.value, "320");
    EXPECT_EQ(row.type, 2);
    EXPECT_EQ(row.min, 256);
    EXPECT_EQ(row.max, 512);
    EXPECT_EQ(row.step, 2);
    EXPECT_EQ(row.locked, 0);
    EXPECT_EQ(p->feature_option_get(p->user, "demo.pack", "wide", 2, &row), 0);
    VorelLauncherCModChoice choice;
    ASSERT_EQ(p->feature_choice_get(p->user, "demo.pack", "wide", "aspect", 1, &choice), 1);
    EXPECT_STREQ(choice.value, "21-9");
    EXPECT_STREQ(choice.label, "21:9");

    // 999 is above the maximum of 512 and is refused, with the option's label in the message. 300
    // lies in 256 to 512 and on the step of 2, (300 - 256) / 2 = 22 steps, so it is taken. The
    // success also clears the error text.
    EXPECT_EQ(p->feature_set_option(p->user, "demo.pack", "wide", "width", "999"), 0);
    EXPECT_EQ(error(), "Width is outside its allowed range");
    EXPECT_EQ(p->feature_set_option(p->user, "demo.pack", "wide", "width", "300"), 1);
    EXPECT_EQ(error(), "");
    char value[8];
    // Reads the value back through the query the game uses, which shows that the edit reached the
    // live selection and not just the launcher's rows.
    nes_mod_option_value("demo.pack", "wide", "width", value, sizeof value);
    EXPECT_STREQ(value, "300");
    nes_mod_lock_feature("demo.pack", "wide");
    // 302 would pass the range and step checks, so this refusal can only come from the lock set on
    // the line before.
    EXPECT_EQ(p->feature_set_option(p->user, "demo.pack", "wide", "width", "302"), 0);
    EXPECT_EQ(error(), "Change this mod in the launcher, then restart the game.");
    EXPECT_EQ(p->select(p->user, "demo.pack", "1.10"), 1); // no restart check
    EXPECT_EQ(error(), "");
}

TEST_F(ModProvider, ExclusiveGroupCascadeAndRestartLocks)
{
    // a, b and c share group "g"; b joins it through the list form exclusive_groups and the others
    // through the single form, and both have to land in the same group. The feature free is in no
    // group.
    install_manifest(dir.path, "demo.pack", "1.0",
                     manifest_head() + feature_section("a", "exclusive_group = \"g\"\ndefault_enabled = true\n") +
                         feature_section("b", "exclusive_groups = [\"g\"]\n") +
                         feature_section("c", "exclusive_group = \"g\"\n") + feature_section("free"));
    start();
    // Switching b on switches the rest of its group off: a was on by default, and c gets an
    // explicit "off" although it was off already.
    ASSERT_EQ(p->feature_enable(p->user, "demo.pack", "b", 1), 1) << error();
    EXPECT_TRUE(on("demo.pack", "b"));
    EXPECT_FALSE(on("demo.pack", "a"));
    EXPECT_TRUE(rt.selections["demo.pack"].features["c"].explicit_); // off by default, now explicitly
    nes_mod_lock_feature("demo.pack", "c");
    const std::string before = state_text(rt.selections);
    // Neither a nor b is locked. The refusal comes from c, because switching a on would also have
    // to write c's entry in the shared group.
    EXPECT_EQ(p->feature_enable(p->user, "demo.pack", "a", 1), 0);
    EXPECT_EQ(error(), "Change this mod in the launcher, then restart the game.");
    // Compares the selection as the text of the state file, so a change to any stored feature
    // would show, not just one to a or b.
    EXPECT_EQ(state_text(rt.selections), before);
    // Outside the group, free is not affected by the lock on c.
    EXPECT_EQ(p->feature_enable(p->user, "demo.pack", "free", 1), 1);
    EXPECT_EQ(p->enable(p->user, "demo.pack", 0), 1); // the package switch, without requirements
    EXPECT_FALSE(on("demo.pack", "free"));
}

// A switch on a package the catalog does not hold (its manifest a folder, not a file, so the scan
// passed over it) or on a feature it does not have says which and why; nothing changes.
TEST_F(ModProvider, SwitchOnAPackageOrFeatureNotInTheCatalogSaysWhy)
{
    install_manifest(dir.path, "demo.pack", "1.0", manifest_head() + feature_section("a"));
    // install_manifest returns the version folder. The manifest file has to be removed first,
    // since a directory cannot be created where a file of that name exists.
    const std::filesystem::path not_a_file = install_manifest(dir.path, "odd.pack", "1.0", "") / "manifest.toml";
    std::filesystem::remove(not_a_file);
    ASSERT_TRUE(std::filesystem::create_directory(not_a_file));
    start();
    const std::string before = state_text(rt.selections);
    EXPECT_EQ(p->feature_enable(p->user, "odd.pack", "a", 1), 0);
    EXPECT_EQ(error(), "The mod package odd.pack is not in the mod catalog: its folder or its manifest.toml is "
                       "missing or is not a readable file. Install the package again.");
    EXPECT_EQ(p->feature_enable(p->user, "demo.pack", "nope", 1), 0);
    EXPECT_EQ(error(), "The mod package demo.pack has no feature \"nope\".");
    EXPECT_EQ(state_text(rt.selections), before);
    // After two refusals a valid switch still works, so the failed calls left nothing behind that
    // blocks the next one.
    ASSERT_EQ(p->feature_enable(p->user, "demo.pack", "a", 1), 1) << error();
}

TEST_F(ModProvider, RequirementsRestoreTheWholeSelectionOnFailure)
{
    // Holds two separate chains. b requires a, and a needs a ROM that nobody has chosen; z
    // requires y, and y requires x, all three on by default.
    install_manifest(dir.path, "demo.pack", "1.0",
                     manifest_head() + feature_section("a") + feature_section("b", "requires = [\"demo.pack/a\"]\n") +
                         feature_section("x", "default_enabled = true\n") +
                         feature_section("y", "default_enabled = true\nrequires = [\"demo.pack/x\"]\n") +
                         feature_section("z", "default_enabled = true\nrequires = [\"demo.pack/y\"]\n") +
                         rom_section("a", "rom", "nes", true));
    start();
    const std::string before = state_text(rt.selections);
    // Switching b on has to bring a along, and a fails for want of its ROM. The message names the
    // ROM by its label, and the whole selection goes back to what it was, so a is not left on by
    // itself.
    EXPECT_EQ(p->feature_enable(p->user, "demo.pack", "b", 1), 0);
    // The three escaped bytes are an em dash in UTF-8. The space after them ends the last hex
    // escape, which would otherwise swallow any hex digits that follow.
    EXPECT_EQ(error(), "Owner rom: Not selected \xE2\x80\x94 required before enabling");
    EXPECT_EQ(state_text(rt.selections), before);
    EXPECT_FALSE(on("demo.pack", "a"));

    // Disabling x takes y and z with it.
    ASSERT_EQ(p->feature_enable(p->user, "demo.pack", "x", 0), 1) << error();
    // z never names x; it goes off because y, which it requires, goes off. The cascade therefore
    // has to follow requirements through more than one step.
    for (const char *id : {"x", "y", "z"})
        EXPECT_FALSE(on("demo.pack", id)) << id;
}

TEST_F(ModProvider, DiagnosticAndResourceRows)
{
    // The feature wide has three optional ROMs and an HD pack without a download, while other
    // names a plugin that no test registers. Each feature ends up with exactly one problem of its
    // own.
    install_manifest(dir.path, "demo.pack", "1.0",
                     manifest_head() + feature_section("wide", "default_enabled = true\n") +
                         feature_section("other", "default_enabled = true\n") +
                         "\n[[plugin]]\nfeature = \"other\"\nid = \"test.provider.nobody\"\n" +
                         rom_section("wide", "n64rom", "n64", false) + rom_section("wide", "nesrom", "nes", false) +
                         rom_section("wide", "raw", "raw", false) +
                         "\n[[hd_pack]]\nfeature = \"wide\"\nsource = \"mesen\"\nresource_id = \"pack\"\n"
                         "label = \"HD pack\"\n");
    start();
    EXPECT_FALSE(on("demo.pack", "wide")); // its HD pack has no download: switched off at start-up
    // Writes the selection directly, so that a feature which lacks its HD pack is on and can be
    // reported. refresh_validation() then works the diagnostics out again for the changed
    // selection.
    rt.selections["demo.pack"].features["wide"] = FeatureSelection{true, true, {}};
    refresh_validation();
    ASSERT_EQ(p->diagnostic_count(p->user, "demo.pack", "other"), 1);
    VorelLauncherCModDiagnostic d;
    ASSERT_EQ(p->diagnostic_get(p->user, "demo.pack", "other", 0, &d), 1);
    EXPECT_EQ(d.severity, 2);
    EXPECT_STREQ(d.subject, "plugin:test.provider.nobody");
    EXPECT_STREQ(d.message, "The executable does not provide this trusted plugin.");
    EXPECT_EQ(p->diagnostic_get(p->user, "demo.pack", "other", 1, &d), 0);
    // One row and not four: the three ROMs are optional, so leaving them unchosen is no problem.
    // Only the missing HD pack counts.
    ASSERT_EQ(p->diagnostic_count(p->user, "demo.pack", "wide"), 1);
    ASSERT_EQ(p->diagnostic_get(p->user, "demo.pack", "wide", 0, &d), 1);
    EXPECT_EQ(d.severity, 2);
    EXPECT_STREQ(d.subject, "hd-pack:source");
    EXPECT_STREQ(feature(find_feature_row("demo.pack", "wide")).status, "Needs attention");
    VorelLauncherCModPackage package;
    ASSERT_EQ(p->package_get(p->user, 0, &package), 1);
    EXPECT_STREQ(package.status, "Needs attention");

    ASSERT_EQ(p->feature_resource_count(p->user, "demo.pack", "wide"), 4);
    // Expected rows in order: the ROMs as the manifest lists them, then the HD pack. A raw ROM has
    // no typical extension and falls back to "*.*". The pack is reported as required although its
    // manifest table does not say so.
    const struct {
        const char *id, *filters, *label;
        int required;
    } rows[] = {{"n64rom", "*.z64,*.v64,*.n64", "Nintendo 64 ROM images", 0},
                {"nesrom", "*.nes", "Nintendo Entertainment System ROM images", 0},
                {"raw", "*.*", "ROM images", 0},
                {"pack", "*.zip,hires.txt", "Mesen HD pack downloads", 1}};
    for (int i = 0; i < 4; i++) {
        VorelLauncherCModResource r;
        ASSERT_EQ(p->feature_resource_get(p->user, "demo.pack", "wide", i, &r), 1);
        EXPECT_STREQ(r.id, rows[i].id);
        EXPECT_STREQ(r.filters, rows[i].filters);
        EXPECT_STREQ(r.filter_label, rows[i].label);
        EXPECT_EQ(r.required, rows[i].required);
        EXPECT_EQ(r.valid, 0);
        EXPECT_EQ(r.kind[0], '\0');
    }
    // An empty path is accepted for an optional ROM. The same empty path is refused for the
    // required pack, with a prompt that starts with its label, and an id the feature does not have
    // is refused as well.
    EXPECT_EQ(p->feature_resource_set_path(p->user, "demo.pack", "wide", "raw", ""), 1); // optional, empty
    EXPECT_EQ(error(), "");
    EXPECT_EQ(p->feature_resource_set_path(p->user, "demo.pack", "wide", "pack", ""), 0);
    EXPECT_EQ(error(), "HD pack: Choose your original Mesen pack download");
    EXPECT_EQ(p->feature_resource_set_path(p->user, "demo.pack", "wide", "none", "x"), 0);
}

// Uses no fixture, so it makes its own folder and resets the runtime itself at the end.
TEST(ModProviderText, RowTextsAreCutAtACodePointBoundary)
{
    modtest::TempDir dir;
    const std::string name = std::string(126, 'n') + "\xC3\xA9" + "tail"; // é straddles byte 127
    install_manifest(dir.path, "demo.pack", "1.0",
                     "format_version = 1\nid = \"demo.pack\"\nversion = \"1.0\"\nname = \"" + name +
                         "\"\n\n[[target]]\ngame_id = \"zorvan-4-usa\"\nrom_crc32 = \"2bc67aa8\"\n" +
                         feature_section("wide"));
    ASSERT_TRUE(mod_runtime_initialize(dir.path, "zorvan-4-usa", "2bc67aa8", nullptr));
    const VorelLauncherCModProvider *p = nes_mod_runtime_launcher_provider_c();
    VorelLauncherCModPackage row;
    ASSERT_EQ(p->package_get(p->user, 0, &row), 1);
    // The é takes bytes 126 and 127, counted from 0. A cut after 127 bytes would keep the first
    // half of it and leave invalid UTF-8, so the whole character is dropped and 126 bytes remain.
    EXPECT_EQ(std::string(row.name), std::string(126, 'n'));
    // Resets the process-wide runtime, so a later test does not find a catalog that points into
    // this test's folder.
    state() = Runtime{};
}

TEST_F(ModProvider, DamagedFoldersAreLoadProblemsThatCanBeRemoved)
{
    // Three folders: an intact version, a copy whose folder name differs from the version in its
    // manifest, and one whose manifest is empty. Only the last two are load problems.
    install_manifest(dir.path, "demo.pack", "1.0", manifest_head() + feature_section("a", ""));
    install_manifest(dir.path, "demo.pack", "1.0 - Copy", manifest_head() + feature_section("a", ""));
    install_manifest(dir.path, "Demo Pack", "1.0", "");
    // A file beside the manifest, so removing the folder has to delete more than the file the
    // runtime knows about.
    modtest::write_file(dir.path / "packages" / "Demo Pack" / "1.0" / "notes.txt", "kept? no: the folder goes");
    start();
    ASSERT_EQ(p->load_problem_count(p->user), 2);
    std::vector<VorelLauncherCModDiagnostic> rows(3);
    for (int i = 0; i < 2; i++)
        ASSERT_EQ(p->load_problem_get(p->user, i, &rows[(size_t)i]), 1);
    EXPECT_EQ(p->load_problem_get(p->user, 2, &rows[2]), 0);
    EXPECT_EQ(p->load_problem_get(p->user, -1, &rows[2]), 0);
    // Scan order is the file system's: find each row by its subject.
    std::map<std::string, VorelLauncherCModDiagnostic> by_subject;
    // Checked with count() next, before any lookup by [], which would add an empty row for a
    // missing subject.
    for (int i = 0; i < 2; i++)
        by_subject[rows[(size_t)i].subject] = rows[(size_t)i];
    ASSERT_EQ(by_subject.count("packages/demo.pack/1.0 - Copy"), 1u);
    ASSERT_EQ(by_subject.count("packages/Demo Pack/1.0"), 1u);
    const VorelLauncherCModDiagnostic &copy = by_subject["packages/demo.pack/1.0 - Copy"];
    EXPECT_EQ(copy.severity, 2);
    EXPECT_STREQ(copy.message, "Damaged: its manifest names version \"1.0\", not \"1.0 - Copy\"");
    // For a load problem the two related fields carry the folder names, package folder first and
    // version folder second. These are the very arguments the remove slot is given below;
    // related_feature holds no feature here.
    EXPECT_STREQ(copy.related_package, "demo.pack");
    EXPECT_STREQ(copy.related_feature, "1.0 - Copy");
    EXPECT_STREQ(by_subject["packages/Demo Pack/1.0"].message, "Damaged: manifest is missing required package fields");
    EXPECT_EQ(p->package_count(p->user), 1); // the intact package is listed as before

    // The remove slot takes a damaged folder by the names the row gave, and only such a folder.
    EXPECT_EQ(p->remove(p->user, "Demo Pack", "2.0"), 0);
    EXPECT_EQ(error(), "Cannot remove package version.");
    EXPECT_EQ(p->remove(p->user, "demo.pack", "1.0 - Copy"), 1) << error();
    // Only the damaged copy goes. The intact version beside it under the same package folder has
    // to stay.
    EXPECT_FALSE(std::filesystem::exists(dir.path / "packages" / "demo.pack" / "1.0 - Copy"));
    EXPECT_TRUE(std::filesystem::exists(dir.path / "packages" / "demo.pack" / "1.0" / "manifest.toml"));
    EXPECT_EQ(p->load_problem_count(p->user), 1);
    EXPECT_EQ(p->remove(p->user, "Demo Pack", "1.0"), 1) << error();
    // symlink_status looks at the entry itself, so a link left under this name would also count as
    // existing. The package folder goes together with its last version.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.path / "packages" / "Demo Pack")));
    EXPECT_EQ(p->load_problem_count(p->user), 0);
    EXPECT_EQ(p->package_count(p->user), 1);
}
