// NES mod runtime: the commit - the image check, validation refusals, the state file write, and
// the online commit's leave-outs.
#include "mod_runtime_fixture.h"
#include "platform/pl_digest.h"
#include "platform/pl_file.h"

#include <cstring>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace pelnor;
using modtest::feature_section;
using modtest::install_manifest;
using modtest::manifest_head;
using modtest::write_file;

namespace {

int s_first_runs;
void plugin_first() { s_first_runs++; }
void plugin_second() {}
void plugin_other() {}

// The constructor of the static object below registers the plugin ids before main() runs, so they
// are known in every test. Only "test.commit.first" is marked local-only, and its reason text
// appears again in the left-out message of the online commit test.
struct Registrations {
    Registrations()
    {
        nes_mod_register_activation_plugin("test.commit.first", plugin_first);
        nes_mod_register_activation_plugin("test.commit.second", plugin_second);
        nes_mod_register_activation_plugin("test.commit.other", plugin_other);
        nes_mod_register_local_only_plugin("test.commit.first", "local play only");
    }
} s_registrations;

// Appends four bytes to `data` so that the CRC-32 of data[from..] becomes `target`.
void forge_crc(std::vector<uint8_t> &data, size_t from, uint32_t target)
{
    // The usual table for the reflected CRC-32, one entry per byte value.
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    // A CRC-32 is inverted at the end. Undoing that gives the register as it stands after the
    // existing data, and the next line does the same for the target: 0x2bc67aa8 becomes
    // 0xd4398557.
    const uint32_t now = pl_crc32(data.data() + from, data.size() - from) ^ 0xFFFFFFFFu;
    uint32_t reg = target ^ 0xFFFFFFFFu;
    // Runs the CRC backwards over the four bytes still to be chosen. A forward step gives table[k]
    // ^ (old >> 8), so the top byte of the result comes from table[k] alone and identifies k.
    // Removing that entry and shifting left restores the old register, with k in its low byte.
    for (int step = 0; step < 4; step++) {
        uint32_t k = 0;
        // Always ends within the table, because the 256 entries have 256 different top bytes.
        while ((table[k] >> 24) != (reg >> 24))
            k++;
        reg = ((reg ^ table[k]) << 8) | k;
    }
    // The register reached by going backwards differs from the real one by exactly the four
    // message bytes. They are appended low byte first, the order in which the reflected CRC takes
    // them in.
    const uint32_t bytes = reg ^ now;
    for (int i = 0; i < 4; i++)
        data.push_back((uint8_t)(bytes >> (8 * i)));
}

// Builds a 16-byte header. `magic` must have at least four characters, as four are copied without
// a length check. The image check does not compare the size bytes 4 and 5 with the body that
// follows.
std::vector<uint8_t> header(const char *magic)
{
    std::vector<uint8_t> h(16, 0);
    std::memcpy(h.data(), magic, 4);
    h[4] = 2;
    h[5] = 1;
    return h;
}

std::vector<uint8_t> ines_image(const char *magic = "NES\x1a")
{
    // The result is 16 header bytes, 4096 pattern bytes and 4 forged ones, 4116 in all.
    std::vector<uint8_t> image = header(magic);
    for (int i = 0; i < 4096; i++)
        image.push_back((uint8_t)(i * 7 + 3));
    // Starts at 16, so the checksum covers the body only and a test can change the header without
    // losing the match.
    forge_crc(image, 16, 0x2bc67aa8u);
    return image;
}

// Built from iterators, so zero bytes in the image do not cut the string short.
std::string bytes_text(const std::vector<uint8_t> &b) { return std::string(b.begin(), b.end()); }

// Starts with a newline, so it can follow any manifest text whether or not that ends in one.
std::string plugin(const std::string &feature, const std::string &id)
{
    return "\n[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\n";
}

// Gives each test a matching image in `rom`. The runtime is not started by SetUp: tests write
// their packages and any state.toml first and then call start(), and no test here scans again
// afterwards.
class ModCommit : public modtest::ModRuntimeTest {
protected:
    fs::path rom;
    void SetUp() override
    {
        ModRuntimeTest::SetUp();
        rom = dir.path / "game.nes";
        write_file(rom, bytes_text(ines_image()));
    }
    // The target is the checksum that ines_image() forges. A failing ASSERT returns from this
    // helper only, so the test itself would go on with a runtime that is not started.
    void start()
    {
        ASSERT_TRUE(mod_runtime_initialize(dir.path, "zorvan-4-usa", "2bc67aa8", nullptr)) << rt.last_error;
    }
    // The plugin ids of the committed plan, in plan order, which the tests compare as it stands.
    std::vector<std::string> plan()
    {
        std::vector<std::string> ids;
        for (const ResolvedPlugin &p : rt.committed.plugins)
            ids.push_back(p.plugin_id);
        return ids;
    }
};

} // namespace

TEST(ModCommitForge, ForgedBodyHasTheTargetCrc)
{
    // Checks the helper by itself. If this fails, look at forge_crc before the refusals reported
    // by the image tests.
    std::vector<uint8_t> image = ines_image();
    EXPECT_EQ(pl_crc32(image.data() + 16, image.size() - 16), 0x2bc67aa8u);
}

TEST_F(ModCommit, BeforeStartUpNothingHappens)
{
    rt.last_error = "kept";
    // Before start-up both commits report success without doing anything. The null path and the
    // path of a missing file show that the image is not even opened.
    EXPECT_EQ(nes_mod_runtime_commit_c(nullptr), 1);
    EXPECT_EQ(nes_mod_runtime_commit_netplay_c("/no/such/file"), 1);
    EXPECT_FALSE(rt.has_commit);
    EXPECT_EQ(rt.last_error, "kept");
}

TEST_F(ModCommit, ImageChecks)
{
    install_manifest(dir.path, "demo.pack", "1.0", manifest_head() + feature_section("wide"));
    start();
    std::vector<uint8_t> good = ines_image();
    std::vector<uint8_t> body_changed = good;
    // Byte 100 lies behind the 16-byte header, so flipping one bit changes the summed part.
    body_changed[100] ^= 1;
    std::vector<uint8_t> other_header = good;
    // Only header bytes change, so the checksum still matches. In iNES, bit 0x04 of byte 6
    // announces a 512-byte trainer, and 0x44 contains it although none was added: the sum still
    // runs over everything after the header.
    other_header[4] = 32;
    other_header[6] = 0x44;
    std::vector<uint8_t> trainer = header("NES\x1a"); // the trainer is summed with the body
    trainer[6] = 0x04;
    trainer.resize(16 + 512, 0x5a);
    // Summed from 16, so the trainer is part of the checksum and is not skipped.
    forge_crc(trainer, 16, 0x2bc67aa8u);
    std::vector<uint8_t> fds = header("FDS\x1a");
    fds.resize(200, 0x11);
    forge_crc(fds, 16, 0x2bc67aa8u);
    // A disk side without a header: 0x01 and then the 14-character mark, 15 bytes together.
    std::vector<uint8_t> side = {0x01};
    for (char c : std::string("*NINTENDO-HVC*"))
        side.push_back((uint8_t)c);
    // Copied before the padding to keep the shortest recognised side. At 15 bytes it passes as an
    // image and fails only on the checksum; with its last byte cut off it is no longer an image at
    // all.
    std::vector<uint8_t> side15 = side;
    side.resize(300, 0x22);
    // There is no header here, so the sum starts at byte 0.
    forge_crc(side, 0, 0x2bc67aa8u);
    const std::string not_image = "selected image is not a valid iNES ROM or FDS disk image";
    const std::string no_match = "The selected ROM does not match this mod catalog target.";
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
        std::string error; // "" for success
    } cases[] = {
        {"forged iNES", good, ""},
        {"one body byte changed", body_changed, no_match},
        {"another header", other_header, ""},
        {"trainer", trainer, ""},
        {"header alone", header("NES\x1a"), not_image},
        {"headed FDS", fds, ""},
        {"bare disk side", side, ""},
        {"disk side of 15 bytes", side15, no_match},
        {"14 bytes", std::vector<uint8_t>(side15.begin(), side15.end() - 1), not_image},
        {"plain text",
         {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!', '!', '!'},
         not_image},
    };
    // All rows run on one runtime, so the order matters too. The good first row leaves a commit
    // that the refused second row must drop, and each success after a refusal must clear the last
    // error.
    for (const auto &c : cases) {
        write_file(rom, bytes_text(c.bytes));
        const int ok = nes_mod_runtime_commit_c(rom.c_str());
        EXPECT_EQ(ok, c.error.empty() ? 1 : 0) << c.name;
        EXPECT_EQ(nes_mod_runtime_last_error_c(), c.error) << c.name;
        EXPECT_EQ(rt.has_commit, c.error.empty()) << c.name;
    }
    // Paths that are no image file at all.
    fs::remove(rom);
    fs::create_directory(dir.path / "folder.nes");
    // A plain open of this FIFO would wait for a writer. The commit has to refuse it with the same
    // message as a folder or a missing file.
    ASSERT_EQ(mkfifo((dir.path / "fifo.nes").c_str(), 0600), 0);
    for (const char *name : {"folder.nes", "fifo.nes", "missing.nes"}) {
        const fs::path path = dir.path / name;
        EXPECT_EQ(nes_mod_runtime_commit_c(path.c_str()), 0) << name;
        EXPECT_EQ(nes_mod_runtime_last_error_c(), "cannot open " + path.string()) << name;
        EXPECT_FALSE(rt.has_commit);
    }
    // An empty path leaves out the image check and the commit goes through, even though the ROM
    // has been removed by now.
    EXPECT_EQ(nes_mod_runtime_commit_c(""), 1); // no image: no check
    EXPECT_TRUE(rt.has_commit);
}

TEST_F(ModCommit, ConflictLogsEachDiagnosticAndCommitsNothing)
{
    install_manifest(dir.path, "demo.pack", "1.0",
                     manifest_head() + feature_section("a", "default_enabled = true\nexclusive_group = \"hud\"\n") +
                         feature_section("b", "default_enabled = true\nexclusive_group = \"hud\"\n") +
                         plugin("a", "test.commit.second"));
    // The \r\n endings and the user's comment would not survive a rewrite, so the comparison
    // further down notices even a harmless-looking save.
    write_file(dir.path / "state.toml", "format_version = 1\r\n# the user's own file\r\n");
    start();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(nes_mod_runtime_commit_c(rom.c_str()), 0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Each member of the exclusive group gets its own line, since either one can be switched off
    // to solve the conflict.
    EXPECT_EQ(log,
              "[Mods] demo.pack/b: Only one feature in this exclusive group may be enabled. (exclusive-group:hud)\n"
              "[Mods] demo.pack/a: Only one feature in this exclusive group may be enabled. (exclusive-group:hud)\n");
    EXPECT_STREQ(nes_mod_runtime_last_error_c(), "Resolve the highlighted mod conflicts before Play.");
    EXPECT_EQ(modtest::read_file(dir.path / "state.toml"), "format_version = 1\r\n# the user's own file\r\n");
    EXPECT_FALSE(rt.has_commit);
    // Feature "a" has a registered plugin, so an empty plan shows that the refused commit kept
    // nothing of it.
    EXPECT_TRUE(plan().empty());
    // The diagnostics stay in `rt` after the refusal, for whoever has to show them.
    EXPECT_EQ(rt.validation.diagnostics.size(), 2u);
}

TEST_F(ModCommit, LocalCommitWritesStateAndSelectedAgreesWithThePlan)
{
    install_manifest(dir.path, "demo.pack", "1.0",
                     manifest_head() + feature_section("wide", "default_enabled = true\n") +
                         plugin("wide", "test.commit.second"));
    start();
    ASSERT_EQ(nes_mod_runtime_commit_c(rom.c_str()), 1) << rt.last_error;
    EXPECT_EQ(plan(), (std::vector<std::string>{"test.commit.second"}));
    // One line per enabled feature, in the form package@version/feature.
    EXPECT_EQ(rt.committed_set, "demo.pack@1.0/wide\n");
    // The user chose nothing, yet the saved file spells out the version and the default-on
    // feature.
    EXPECT_EQ(modtest::read_file(dir.path / "state.toml"),
              "format_version = 1\n\n[[package]]\nid = \"demo.pack\"\nversion = \"1.0\"\n\n[[feature]]\n"
              "package_id = \"demo.pack\"\nid = \"wide\"\nenabled = true\n");
    // The name of the temporary file used for writing. After a successful commit it must not be
    // left beside the real one.
    EXPECT_FALSE(fs::exists(dir.path / "state.toml.tmp"));
    EXPECT_EQ(nes_mod_feature_selected("demo.pack", "wide"), 1);

    // The selection is what the query reads; the plan follows it at the next commit.
    rt.selections["demo.pack"].features["wide"] = FeatureSelection{false, true, {}};
    // The query already says 0 while the plan still holds the old plugin: the change reaches the
    // plan only through the commit below.
    EXPECT_EQ(nes_mod_feature_selected("demo.pack", "wide"), 0);
    EXPECT_EQ(plan().size(), 1u);
    ASSERT_EQ(nes_mod_runtime_commit_c(rom.c_str()), 1);
    EXPECT_TRUE(plan().empty());
    EXPECT_EQ(nes_mod_feature_selected("demo.pack", "wide"), 0);
}

TEST_F(ModCommit, FailedStateWriteKeepsTheOldFileAndAFullDiskKeepsTheSelectionInMemory)
{
    install_manifest(dir.path, "demo.pack", "1.0",
                     manifest_head() + feature_section("wide", "default_enabled = true\n"));
    // A marker, so that any write to the real file shows.
    write_file(dir.path / "state.toml", "old\n");
    start();
    // The failures are not treated alike. A full disk lets the commit succeed with the selection
    // in memory, while a failed sync or rename refuses it. In all three the old file must stay as
    // it was.
    const struct {
        int kind;
        std::string error;                  // "" the commit goes on with the selection in memory
    } cases[] = {{PL_FILE_FAULT_WRITE, ""}, // a full disk (ENOSPC)
                 {PL_FILE_FAULT_SYNC, "cannot finish writing mod state"},
                 {PL_FILE_FAULT_RENAME, "cannot publish mod state: Input/output error"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        pl_file_fault_set(c.kind, 0, 1);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(nes_mod_runtime_commit_c(rom.c_str()), c.error.empty() ? 1 : 0);
        const std::string said = ::testing::internal::GetCapturedStderr();
        // Switched off before the file is read back, so the fault cannot affect the test's own
        // file access.
        pl_file_fault_clear();
        EXPECT_EQ(nes_mod_runtime_last_error_c(), c.error);
        EXPECT_EQ(modtest::read_file(dir.path / "state.toml"), "old\n");
        // The first row leaves a commit behind, so the sync row also proves that a failed save
        // drops the earlier one.
        EXPECT_EQ(rt.has_commit, c.error.empty());
        if (c.error.empty()) {
            EXPECT_EQ(said, "[Mods] " + (dir.path / "state.toml").string() +
                                " cannot be written (no space left on the disk): the mod selection is kept in memory "
                                "and will not be saved (the file is left as it is)\n");
        }
    }
    // The full disk does not stop saving for good: with the faults gone, the next commit writes
    // the file again.
    EXPECT_EQ(nes_mod_runtime_commit_c(rom.c_str()), 1);
    EXPECT_NE(modtest::read_file(dir.path / "state.toml"), "old\n");
}

TEST_F(ModCommit, OnlineCommitLeavesOutLocalOnlyFeaturesUntilALocalCommit)
{
    // "first" is written by hand to get the name "First", which the message uses. "needy" requires
    // it and "other" stands alone. The plugin of "needy" is not local-only itself, so that feature
    // can only be dropped through its requirement.
    install_manifest(dir.path, "demo.pack", "1.0",
                     manifest_head() + "\n[[feature]]\nid = \"first\"\nname = \"First\"\ndefault_enabled = true\n" +
                         feature_section("needy", "default_enabled = true\nrequires = [\"demo.pack/first\"]\n") +
                         feature_section("other", "default_enabled = true\n") + plugin("first", "test.commit.first") +
                         plugin("needy", "test.commit.second") + plugin("other", "test.commit.other"));
    start();
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(nes_mod_runtime_commit_netplay_c(rom.c_str()), 1) << rt.last_error;
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::string left = "First (local play only), Feature needy (needs a feature left out)";
    EXPECT_EQ(log, "[Mods] left out of this online session (local only): " + left + "\n");
    EXPECT_STREQ(nes_mod_runtime_left_out_c(), left.c_str());
    EXPECT_EQ(plan(), (std::vector<std::string>{"test.commit.other"}));
    EXPECT_TRUE(rt.temporary);
    // The leave-out is stored as an explicit "off". A non-explicit one would not hold, since
    // feature_enabled resets those to the manifest default, which is true here.
    EXPECT_FALSE(rt.selections["demo.pack"].features["first"].enabled);
    EXPECT_TRUE(rt.selections["demo.pack"].features["first"].explicit_);
    // An online commit writes no state file, so the reduced selection cannot replace the user's
    // own on disk.
    EXPECT_FALSE(fs::exists(dir.path / "state.toml"));

    // A second online commit keeps the user's own selection aside and the leave-out in force.
    ASSERT_EQ(nes_mod_runtime_commit_netplay_c(rom.c_str()), 1) << rt.last_error;
    EXPECT_EQ(plan(), (std::vector<std::string>{"test.commit.other"}));
    // The second online commit starts from the already reduced selection. If it saved that aside
    // again, the user's "enabled" would be lost.
    EXPECT_TRUE(rt.saved_selections["demo.pack"].features["first"].enabled);

    // The local commit restores the user's selection before it validates and saves.
    ASSERT_EQ(nes_mod_runtime_commit_c(rom.c_str()), 1) << rt.last_error;
    EXPECT_FALSE(rt.temporary);
    EXPECT_STREQ(nes_mod_runtime_left_out_c(), "");
    // All three plugins are back. The order is not that of the manifest: "test.commit.other" comes
    // before "test.commit.second", although "needy" is declared ahead of "other".
    EXPECT_EQ(plan(), (std::vector<std::string>{"test.commit.first", "test.commit.other", "test.commit.second"}));
    EXPECT_NE(modtest::read_file(dir.path / "state.toml").find("id = \"first\"\nenabled = true\n"), std::string::npos);
}

TEST_F(ModCommit, OnlineCommitWithoutLocalOnlyPluginsLeavesNothingOut)
{
    install_manifest(dir.path, "demo.pack", "1.0",
                     manifest_head() + feature_section("wide", "default_enabled = true\n") +
                         plugin("wide", "test.commit.other"));
    start();
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(nes_mod_runtime_commit_netplay_c(rom.c_str()), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // With nothing to leave out, the selection is not replaced, so no user selection has to be
    // restored later and no message is logged.
    EXPECT_FALSE(rt.temporary);
    EXPECT_STREQ(nes_mod_runtime_left_out_c(), "");
    // Even when the selection is unchanged, an online commit does not save it.
    EXPECT_FALSE(fs::exists(dir.path / "state.toml"));
    EXPECT_EQ(plan(), (std::vector<std::string>{"test.commit.other"}));
}
