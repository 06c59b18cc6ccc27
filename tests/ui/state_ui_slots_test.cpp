// The save-state browser's slots on a fake window in a temporary folder: slot file names,
// saving and loading with their refusals, thumbnail files and their checks, the live
// thumbnail's scaling, keyboard movement and the control port's members.
#include "overlay_host.h"

#include "platform/pl_digest.h"
#include "platform/pl_file.h"
#include "runtime/rez_state.h"
#include "tests/support/small_tmpfs.h"
#include "ui/rez_state_ui.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using overlay_test::FakeWindow;
using overlay_test::TempFolder;

// A file that can't be opened gives an empty vector, not an error, so callers check the size or
// compare with known bytes.
std::vector<uint8_t> read_file(const fs::path &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Replaces the whole file. The stream is a temporary that closes at the end of the statement, so
// the bytes can be read on return. The folder has to exist already, hence the create_directories
// calls in the tests.
void write_file(const fs::path &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream(path, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

// Slots count from 0 here and from 1 in the file name. The path comes from the browser's own
// function, whose results StateUiSlotPath checks against literal names.
std::string slot_file(const std::string &base, int slot)
{
    char out[1200];
    EXPECT_TRUE(rez_state_ui_slot_path(base.c_str(), slot, out, sizeof out));
    return out;
}

// A non-zero repeat marks the event as one the keyboard sends while a key is held down.
SDL_Event key(SDL_Scancode code, int repeat = 0)
{
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = code;
    e.key.repeat = (uint8_t)repeat;
    return e;
}

// A browser started on a fake window whose slots live in a temporary folder.
struct Browser : ::testing::Test {
    TempFolder dir;
    // The path the slot names are made from: slot 0 becomes saves/game.slot01.cycstate.
    std::string base;
    // The browser is given a pointer to this window's host, so the window is deleted after the
    // browser has shut down.
    FakeWindow *window = nullptr;
    void SetUp() override
    {
        // The saves folder isn't created here. Tests that put files there themselves create it
        // first; in the others a save has to make it.
        base = (dir.path / "saves" / "game.cycstate").string();
        window = new FakeWindow(base);
        rez_state_ui_configure(1, 100, 4);
        rez_state_ui_init(nullptr, &window->host);
        // The browser's functions take no handle, so their state is shared by the tests in this
        // process. Selection and columns are set anew so that the slot an earlier test ended on,
        // such as 6 in the key test, doesn't carry over.
        rez_state_ui_select(0);
        // Four columns make Up and Down move by four slots, which the key test counts on.
        rez_state_ui_set_columns(4);
    }
    void TearDown() override
    {
        rez_state_ui_shutdown();
        // Also cleared here because a fatal check can leave a test before its own call, and the
        // fault would then hit the next one.
        pl_file_fault_clear();
        delete window;
    }
    // Gives the browser a live picture, without which a save writes no thumbnail. The
    // multiplication scatters the colours, so a shifted or mixed-up thumbnail wouldn't compare
    // equal by chance; the OR keeps the pixels opaque.
    void picture()
    {
        std::vector<uint32_t> pixels(256 * 240);
        for (size_t i = 0; i < pixels.size(); i++)
            pixels[i] = 0xFF000000u | (uint32_t)(i * 2654435761u >> 8);
        rez_state_ui_picture(pixels.data(), 256, 240);
    }
};

TEST(StateUiSlotPath, NamesForABaseWithAndWithoutExtension)
{
    // The slot number goes before the last dot of the file name. Dots in folder names don't count,
    // a backslash ends a folder just as a slash does, and a dot that starts the name, as in
    // .hidden, begins no extension.
    struct Case {
        const char *base;
        int slot;
        const char *path;
    } cases[] = {
        {"saves/game.cycstate", 0, "saves/game.slot01.cycstate"},
        {"saves/game.cycstate", 11, "saves/game.slot12.cycstate"},
        {"saves/game", 1, "saves/game.slot02"},
        {"/a.b/saves/game", 2, "/a.b/saves/game.slot03"},
        {"C:\\x.y\\game.state", 3, "C:\\x.y\\game.slot04.state"},
        {"saves/.hidden", 0, "saves/.hidden.slot01"},
    };
    for (const Case &c : cases) {
        char out[256];
        ASSERT_TRUE(rez_state_ui_slot_path(c.base, c.slot, out, sizeof out)) << c.base;
        EXPECT_STREQ(out, c.path) << c.base;
    }
    // Too short for the name: the call fails and leaves an empty string, not a cut-off path that
    // could be mistaken for a file.
    char small[8];
    EXPECT_FALSE(rez_state_ui_slot_path("saves/game.cycstate", 0, small, sizeof small));
    EXPECT_STREQ(small, "");
    char out[64];
    // Slots run from 0 to 11, so 12 is the first one refused.
    EXPECT_FALSE(rez_state_ui_slot_path("saves/game.cycstate", 12, out, sizeof out));
    EXPECT_FALSE(rez_state_ui_slot_path("", 0, out, sizeof out));
}

TEST(StateUiPicture, A256By240PictureIsCentred115By108)
{
    std::vector<uint32_t> pixels(256 * 240, 0x00ABCDEFu); // alpha 0: forced opaque
    std::vector<uint32_t> thumb(REZ_STATE_UI_THUMB_PIXELS);
    ASSERT_TRUE(rez_state_ui_scale(pixels.data(), 256, 240, thumb.data()));
    // First, middle and last row: the picture fills the full height, so the three rows look the
    // same.
    for (int y : {0, 54, 107})
        for (int x = 0; x < REZ_STATE_UI_THUMB_W; x++) {
            // 108 rows of a 256 by 240 picture allow 108 x 256 / 240 = 115 columns. Centred in 192
            // they begin at (192 - 115) / 2 = 38 and end at 152; the rest is the background
            // colour.
            uint32_t want = x >= 38 && x <= 152 ? 0xFFABCDEFu : 0xFF111722u;
            ASSERT_EQ(thumb[(size_t)y * REZ_STATE_UI_THUMB_W + (size_t)x], want) << x << "," << y;
        }
    // Nearest neighbour: the source column of destination column c is c * 256 / 115.
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = 0xFF000000u | (uint32_t)(i % 256) << 8 | (uint32_t)(i / 256);
    // Each source pixel now holds its column in green and its row in blue, so a thumbnail pixel
    // tells where it was taken from.
    ASSERT_TRUE(rez_state_ui_scale(pixels.data(), 256, 240, thumb.data()));
    // Row 100 and the last picture column, 114. The integer divisions give source column 253 and
    // row 222, not the nearest values by rounding.
    uint32_t p = thumb[(size_t)100 * REZ_STATE_UI_THUMB_W + 38 + 114];
    EXPECT_EQ(p, 0xFF000000u | (uint32_t)(114 * 256 / 115) << 8 | (uint32_t)(100 * 240 / 108));
    EXPECT_FALSE(rez_state_ui_scale(nullptr, 256, 240, thumb.data()));
    EXPECT_FALSE(rez_state_ui_scale(pixels.data(), 0, 240, thumb.data()));
}

TEST(StateUiThumb, ParseChecksSizeAndDigest)
{
    std::vector<uint8_t> state(1000, 0x5A);
    std::vector<uint32_t> pixels(REZ_STATE_UI_THUMB_PIXELS);
    // Each pixel gets a value of its own, so pixels stored in the wrong order would show in the
    // comparison.
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = 0xFF000000u | (uint32_t)i;
    // 20 bytes of SHA-1 over the state, then 192 x 108 pixels of 4 bytes.
    std::vector<uint8_t> file(REZ_STATE_UI_THUMB_FILE);
    rez_state_ui_thumb_build(state.data(), state.size(), pixels.data(), file.data());
    uint8_t digest[20];
    pl_sha1(state.data(), state.size(), digest);
    EXPECT_EQ(memcmp(file.data(), digest, 20), 0);
    EXPECT_EQ(file[20], 0x00); // pixel 0 little-endian: blue, green, red, alpha
    EXPECT_EQ(file[23], 0xFF);
    // Filled with a marker so that the comparison can't pass on what was there before.
    std::vector<uint32_t> out(REZ_STATE_UI_THUMB_PIXELS, 7);
    ASSERT_TRUE(rez_state_ui_thumb_parse(state.data(), state.size(), file.data(), file.size(), out.data()));
    EXPECT_EQ(out, pixels);
    std::vector<uint8_t> other = state;
    // One flipped bit in the last byte is enough to change the digest, so a thumbnail can't be
    // shown for a state it wasn't made from.
    other[999] ^= 1;
    // The parse above has overwritten the marker; it is put back to show that a refused file
    // leaves the output alone.
    std::fill(out.begin(), out.end(), 7u);
    EXPECT_FALSE(rez_state_ui_thumb_parse(other.data(), other.size(), file.data(), file.size(), out.data()));
    EXPECT_FALSE(rez_state_ui_thumb_parse(state.data(), state.size(), file.data(), file.size() - 1, out.data()));
    EXPECT_EQ(out[0], 7u); // untouched when refused
}

TEST_F(Browser, SaveWritesTheStateAndAThumbnailThatScansBack)
{
    // Comes before the save, because the thumbnail file is made from the live picture.
    picture();
    ASSERT_TRUE(rez_state_ui_open(REZ_STATE_UI_PAGE_SLOTS));
    EXPECT_STREQ(rez_state_ui_message(), "Save-state browser opened");
    // Nothing has been saved yet, so the slot is reported as empty.
    EXPECT_FALSE(rez_state_ui_slot(0, nullptr, nullptr));
    window->state_size = 5000;
    ASSERT_TRUE(rez_state_ui_save_selected());
    EXPECT_STREQ(rez_state_ui_message(), "State saved");
    std::vector<uint8_t> state = read_file(slot_file(base, 0));
    EXPECT_EQ(state.size(), 5000u);
    std::vector<uint8_t> thumb = read_file(slot_file(base, 0) + ".thumb");
    // 20 digest bytes and 192 x 108 x 4 = 82,944 bytes of pixels.
    ASSERT_EQ(thumb.size(), 82964u);
    uint8_t digest[20];
    pl_sha1(state.data(), state.size(), digest);
    // The digest is that of the state file just read back, which is what ties the two files
    // together.
    EXPECT_EQ(memcmp(thumb.data(), digest, 20), 0);
    const char *time_text = nullptr;
    const uint32_t *pixels = nullptr;
    EXPECT_TRUE(rez_state_ui_slot(0, &time_text, &pixels));
    ASSERT_NE(pixels, nullptr);
    // The slot shows the picture it was saved with, byte for byte the live thumbnail.
    EXPECT_EQ(memcmp(pixels, rez_state_ui_live(), REZ_STATE_UI_THUMB_PIXELS * 4), 0);
    EXPECT_EQ(strlen(time_text), 16u) << time_text; // "YYYY-MM-DD HH:MM"
    // Loading it restores exactly those bytes and closes the browser.
    ASSERT_TRUE(rez_state_ui_load_selected());
    ASSERT_EQ(window->restored.size(), 1u);
    // The entry is compared with the first 4096 of the file's 5000 bytes, so state_size must not
    // go below 4096 in this test.
    EXPECT_EQ(window->restored[0], std::vector<uint8_t>(state.begin(), state.begin() + 4096));
    EXPECT_FALSE(rez_state_ui_is_open());
    EXPECT_STREQ(rez_state_ui_message(), "State loaded");
}

TEST_F(Browser, WithoutALiveThumbnailNoThumbnailFileIsWritten)
{
    // picture() hasn't been called since the browser started, so there is no live thumbnail to
    // store.
    ASSERT_TRUE(rez_state_ui_open(REZ_STATE_UI_PAGE_SLOTS));
    ASSERT_TRUE(rez_state_ui_save_selected());
    EXPECT_TRUE(fs::exists(slot_file(base, 0)));
    EXPECT_FALSE(fs::exists(slot_file(base, 0) + ".thumb"));
    // A non-null pointer that is never followed: the null check below can then pass only if the
    // call itself stored null.
    const uint32_t *pixels = reinterpret_cast<const uint32_t *>(1);
    EXPECT_TRUE(rez_state_ui_slot(0, nullptr, &pixels));
    EXPECT_EQ(pixels, nullptr);
}

TEST_F(Browser, UnreadableStateFilesAreRefusedAndTheBrowserStaysOpen)
{
    fs::create_directories(dir.path / "saves");
    struct Case {
        // One byte over the limit, 67,108,865, and an empty file cover both ends of the sizes a
        // state may have.
        const char *what;
        uint64_t size;
    } cases[] = {{"empty", 0}, {"over 64 MiB", (64ull << 20) + 1}};
    for (const Case &c : cases) {
        {
            // The inner block closes the new, empty file before its size is changed.
            std::ofstream f(slot_file(base, 0), std::ios::binary);
        }
        // Sets the length without writing any data, so the test needs no 64 MiB buffer.
        fs::resize_file(slot_file(base, 0), c.size);
        ASSERT_TRUE(rez_state_ui_open(REZ_STATE_UI_PAGE_SLOTS)) << c.what;
        EXPECT_TRUE(rez_state_ui_slot(0, nullptr, nullptr)) << c.what; // the file is there
        EXPECT_FALSE(rez_state_ui_load_selected()) << c.what;
        EXPECT_STREQ(rez_state_ui_message(), "No readable state in this slot") << c.what;
        EXPECT_TRUE(rez_state_ui_is_open()) << c.what;
        EXPECT_TRUE(window->restored.empty()) << c.what;
        // Needed before the next round, because opening the page that is already open would close
        // it.
        rez_state_ui_close();
    }
    // A missing file reads the same.
    rez_state_ui_select(5);
    ASSERT_TRUE(rez_state_ui_open(REZ_STATE_UI_PAGE_SLOTS));
    EXPECT_FALSE(rez_state_ui_load_selected());
    EXPECT_STREQ(rez_state_ui_message(), "No readable state in this slot");
}

TEST_F(Browser, ARefusedStateShowsTheLoadersTextAndKeepsTheBrowserOpen)
{
    // The machine's own loader reads random and truncated bytes and refuses them.
    window->host.restore_state = rez_state_load;
    // The browser is started again after the swap, so that it works with the machine's loader and
    // not the fake one.
    rez_state_ui_shutdown();
    rez_state_ui_init(nullptr, &window->host);
    fs::create_directories(dir.path / "saves");
    std::vector<uint8_t> random(3000);
    // A fixed seed and a simple generator give the same bytes on each run. Bits 16 to 23 are taken
    // because the lowest bits of such a generator repeat quickly.
    uint32_t x = 12345;
    for (uint8_t &b : random)
        b = (uint8_t)((x = x * 1103515245u + 12345u) >> 16);
    // Eight letters and a single byte, after which the data ends.
    std::vector<uint8_t> truncated = {'C', 'Y', 'C', 'S', 'T', 'A', 'T', 'E', 1};
    for (const std::vector<uint8_t> &bytes : {random, truncated}) {
        write_file(slot_file(base, 0), bytes);
        ASSERT_TRUE(rez_state_ui_open(REZ_STATE_UI_PAGE_SLOTS));
        EXPECT_FALSE(rez_state_ui_load_selected());
        // The loader words its own refusals, so the test asks just for some text that isn't the
        // one for success.
        EXPECT_STRNE(rez_state_ui_message(), "State loaded");
        EXPECT_STRNE(rez_state_ui_message(), "");
        EXPECT_TRUE(rez_state_ui_is_open());
        rez_state_ui_close();
    }
}

TEST_F(Browser, MismatchedThumbnailsShowTheEmptyPictureWhileTheSlotKeepsItsTime)
{
    picture();
    ASSERT_TRUE(rez_state_ui_open(REZ_STATE_UI_PAGE_SLOTS));
    ASSERT_TRUE(rez_state_ui_save_selected());
    std::vector<uint8_t> good = read_file(slot_file(base, 0) + ".thumb");
    // One byte short, one byte long, and the right length with one digest bit flipped, so the size
    // and the digest are each tested by themselves.
    std::vector<uint8_t> short_one(good.begin(), good.end() - 1);
    std::vector<uint8_t> long_one = good;
    long_one.push_back(0);
    std::vector<uint8_t> wrong_digest = good;
    wrong_digest[3] ^= 0x40;
    for (const std::vector<uint8_t> &thumb : {short_one, long_one, wrong_digest}) {
        write_file(slot_file(base, 0) + ".thumb", thumb);
        // The files are read when the page opens, so it has to be closed first; a second open
        // alone would just close it.
        rez_state_ui_close();
        ASSERT_TRUE(rez_state_ui_open(REZ_STATE_UI_PAGE_SLOTS)); // scans again
        const char *time_text = nullptr;
        const uint32_t *pixels = nullptr;
        // The slot's presence and time don't depend on the thumbnail, so a bad picture must not
        // make a good state look empty.
        EXPECT_TRUE(rez_state_ui_slot(0, &time_text, &pixels)) << thumb.size();
        EXPECT_EQ(pixels, nullptr) << thumb.size();
        EXPECT_EQ(strlen(time_text), 16u);
    }
}

TEST_F(Browser, AFailedRenameKeepsTheOldFiles)
{
    picture();
    ASSERT_TRUE(rez_state_ui_open(REZ_STATE_UI_PAGE_SLOTS));
    // 300 bytes for the first state and 900 for the second, so the old and the new file can't be
    // taken for each other.
    window->state_size = 300;
    ASSERT_TRUE(rez_state_ui_save_selected());
    std::vector<uint8_t> old_state = read_file(slot_file(base, 0));
    std::vector<uint8_t> old_thumb = read_file(slot_file(base, 0) + ".thumb");
    window->state_size = 900;
    // Makes the rename fail, the step that would put the new file in the old one's place.
    pl_file_fault_set(PL_FILE_FAULT_RENAME, 0, 1);
    EXPECT_FALSE(rez_state_ui_save_selected());
    pl_file_fault_clear();
    EXPECT_STREQ(rez_state_ui_message(), "Could not write this save slot");
    EXPECT_EQ(read_file(slot_file(base, 0)), old_state);
    EXPECT_EQ(read_file(slot_file(base, 0) + ".thumb"), old_thumb);
    EXPECT_TRUE(rez_state_ui_is_open());
    size_t entries = 0;
    for (const auto &e : fs::directory_iterator(dir.path / "saves")) {
        (void)e;
        entries++;
    }
    // The old state and its thumbnail.
    EXPECT_EQ(entries, 2u); // no temporary file left
}

TEST_F(Browser, AFullDiskKeepsTheOldSlotFilesWholeAndSaysSo)
{
    // In a child with a mount namespace of its own: the saves folder is a 512 KiB tmpfs.
    const fs::path saves = dir.path / "saves";
    fs::create_directories(saves);
    // Worked out before the fork, so both processes use the same paths.
    const std::string state_file = slot_file(base, 0), thumb_file = state_file + ".thumb";
    // Outside the saves folder: the child's tmpfs is full at times, and the parent doesn't see
    // what is mounted in the child's namespace.
    const fs::path report = dir.path / "report.txt";
    // Output still in stdio buffers would be copied into the child by the fork and could be
    // printed twice.
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // A failed gtest check in the child would stay in the child's memory, so it reports by
        // exit code and text file. The temporary stream is closed before _exit, which skips
        // destructors and leaves the fixture's clean-up to the parent.
        auto quit = [&](int code, const std::string &text) {
            std::ofstream(report) << text;
            _exit(code);
        };
        // Names anything in the folder apart from the two slot files and the filler, such as a
        // temporary file that a failed save didn't remove.
        auto leftovers = [&] {
            std::string left;
            for (const auto &e : fs::directory_iterator(saves)) {
                const std::string name = e.path().filename().string();
                if (name != "filler" && e.path() != state_file && e.path() != thumb_file)
                    left += name + " ";
            }
            return left;
        };
        if (!small_fs::mount_tmpfs(saves.string(), 512 << 10)) {
            // The parent turns 77 into a skipped test, since not every system lets a test mount a
            // file system.
            quit(77, std::string("no tmpfs could be mounted (") + strerror(errno) + ")");
        }
        picture();
        if (!rez_state_ui_open(REZ_STATE_UI_PAGE_SLOTS))
            quit(1, "the browser did not open");
        window->state_size = 300;
        if (!rez_state_ui_save_selected())
            quit(2, std::string() + "first save: " + rez_state_ui_message());
        // Taken while there is still room; the checks below compare the files with these copies.
        const std::vector<uint8_t> old_state = read_file(state_file), old_thumb = read_file(thumb_file);
        // No room at all: neither file changes and the slot says it was not written.
        small_fs::fill((saves / "filler").string());
        // Another size than the first save, so a file that was replaced or half written would
        // differ from the copy.
        window->state_size = 900;
        if (rez_state_ui_save_selected() || strcmp(rez_state_ui_message(), "Could not write this save slot") != 0)
            quit(3, std::string() + "save on a full disk: " + rez_state_ui_message());
        if (read_file(state_file) != old_state || read_file(thumb_file) != old_thumb)
            quit(4, "a save on a full disk changed the old files");
        if (!leftovers().empty())
            quit(5, std::string() + "left on a full disk: " + leftovers());
        // Room for the state but not for its 82,964-byte picture: the state is saved, the old
        // picture file stays whole (its digest no longer matches: the slot shows none) and the
        // status line says the picture is missing and why.
        fs::remove(saves / "filler");
        // 40 KiB are left: enough for the 8000-byte state, too little for the picture.
        small_fs::fill_leaving(saves.string(), 40 << 10);
        window->state_size = 8000;
        if (!rez_state_ui_save_selected())
            quit(6, std::string() + "save with room for the state: " + rez_state_ui_message());
        if (read_file(state_file).size() != 8000u || read_file(thumb_file) != old_thumb)
            quit(7, "the state was not written or the old picture file changed");
        if (!leftovers().empty())
            quit(8, std::string() + "left with room for the state only: " + leftovers());
        if (strcmp(rez_state_ui_message(), "State saved without its picture: the disk is full") != 0)
            quit(9, std::string() + "the missing picture was not told: " + rez_state_ui_message());
        // The old picture file is still there, but its digest belongs to the 300-byte state, so
        // the slot must show none.
        const uint32_t *pixels = nullptr;
        if (!rez_state_ui_slot(0, nullptr, &pixels) || pixels)
            quit(10, "the slot shows a picture of another state");
        // Room again: both files are written.
        fs::remove(saves / "filler");
        window->state_size = 900;
        if (!rez_state_ui_save_selected() || strcmp(rez_state_ui_message(), "State saved") != 0)
            quit(11, std::string() + "save once there was room: " + rez_state_ui_message());
        // pixels was null after the last call, so a pointer here comes from this one.
        if (!rez_state_ui_slot(0, nullptr, &pixels) || !pixels)
            quit(12, "no picture once there was room");
        quit(0, "ok");
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal fails here, because its exit code would mean nothing below.
    ASSERT_TRUE(WIFEXITED(status));
    std::ifstream in(report);
    // The extra parentheses around the first argument keep this from being read as a function
    // declaration.
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << said;
    // The code tells which step failed, from 1 for opening to 12 for the last picture, and the
    // report gives the reason.
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
}

TEST_F(Browser, FailuresToSaveLeaveNoFileAndSayWhy)
{
    // An unwritable saves folder: its place is taken by a file.
    write_file(dir.path / "saves", {1, 2, 3});
    // Opening works although the folder can't be used; the trouble shows when a save needs it.
    ASSERT_TRUE(rez_state_ui_open(REZ_STATE_UI_PAGE_SLOTS));
    EXPECT_FALSE(rez_state_ui_save_selected());
    EXPECT_STREQ(rez_state_ui_message(), "Could not write this save slot");
    // With the blocking file gone, the failures below come from the machine or the state's size
    // and not from the folder.
    fs::remove(dir.path / "saves");
    // The machine refusing, an empty state and an oversized one.
    window->save_fails = true;
    EXPECT_FALSE(rez_state_ui_save_selected());
    EXPECT_STREQ(rez_state_ui_message(), "the machine refused");
    // Switched off again so that the next refusals are due to the size alone.
    window->save_fails = false;
    window->state_size = 0;
    EXPECT_FALSE(rez_state_ui_save_selected());
    EXPECT_STREQ(rez_state_ui_message(), "Could not write this save slot");
    // One byte more than 64 MiB, the same size that loading refuses, so a save can't make a file
    // that could never be loaded.
    window->state_size = (64u << 20) + 1;
    EXPECT_FALSE(rez_state_ui_save_selected());
    EXPECT_STREQ(rez_state_ui_message(), "Could not write this save slot");
    EXPECT_FALSE(fs::exists(slot_file(base, 0)));
}

TEST_F(Browser, OnlinePlayRefusesEverySlotAction)
{
    // Set after the browser has started, so the test needs the window to be asked at the time of
    // each action.
    window->online = true;
    EXPECT_FALSE(rez_state_ui_open(REZ_STATE_UI_PAGE_SLOTS));
    EXPECT_STREQ(rez_state_ui_message(), "Save states and rewind are unavailable during online play");
    EXPECT_FALSE(rez_state_ui_save_selected());
    EXPECT_STREQ(rez_state_ui_message(), "Save states are unavailable during online play");
    EXPECT_FALSE(rez_state_ui_load_selected());
    EXPECT_STREQ(rez_state_ui_message(), "Save states are unavailable during online play");
    // The refusal comes before the machine is asked for a state.
    EXPECT_EQ(window->saves, 0);
}

TEST_F(Browser, KeysMoveSaveLoadAndClose)
{
    ASSERT_TRUE(rez_state_ui_open(REZ_STATE_UI_PAGE_SLOTS));
    // Twelve slots in four columns: rows 0 to 3, 4 to 7 and 8 to 11. Each step starts from the
    // slot the one before it reached. A held Down still moves, from 4 to 8, while Down from 10
    // would reach 14 and stops at 11.
    struct Step {
        SDL_Scancode key;
        int repeat;
        int selected;
    } steps[] = {
        {SDL_SCANCODE_DOWN, 0, 4},   {SDL_SCANCODE_DOWN, 1, 8},  {SDL_SCANCODE_RIGHT, 0, 9},
        {SDL_SCANCODE_RIGHT, 0, 10}, {SDL_SCANCODE_DOWN, 0, 11},                         // clamped to the last slot
        {SDL_SCANCODE_UP, 0, 7},     {SDL_SCANCODE_LEFT, 0, 6},  {SDL_SCANCODE_S, 1, 6}, // a repeated S saves nothing
    };
    for (const Step &s : steps) {
        SDL_Event e = key(s.key, s.repeat);
        rez_state_ui_event(&e);
        EXPECT_EQ(rez_state_ui_selected(), s.selected) << SDL_GetScancodeName(s.key);
    }
    // The held S at the end of the table hasn't saved anything; the fresh press below does.
    EXPECT_EQ(window->saves, 0);
    SDL_Event save = key(SDL_SCANCODE_S);
    rez_state_ui_event(&save);
    // The file belongs to slot 6, where the steps ended, so S saves the selected slot.
    EXPECT_TRUE(fs::exists(slot_file(base, 6)));
    SDL_Event load = key(SDL_SCANCODE_RETURN);
    rez_state_ui_event(&load);
    EXPECT_FALSE(rez_state_ui_is_open());
    EXPECT_EQ(window->restored.size(), 1u);
    // Closed: keys do nothing.
    SDL_Event down = key(SDL_SCANCODE_DOWN);
    rez_state_ui_event(&down);
    EXPECT_EQ(rez_state_ui_selected(), 6);
    ASSERT_TRUE(rez_state_ui_open(REZ_STATE_UI_PAGE_SLOTS));
    SDL_Event escape = key(SDL_SCANCODE_ESCAPE);
    rez_state_ui_event(&escape);
    EXPECT_FALSE(rez_state_ui_is_open());
    EXPECT_STREQ(rez_state_ui_message(), "Closed without loading a state");
}

TEST_F(Browser, OpeningTheOpenPageClosesItAndTheStatusFollows)
{
    char text[320];
    // The slot is given counting from 1, so selection 0 reads as state_slot 1. The text is a list
    // of JSON members without braces.
    rez_state_ui_status(text, sizeof text);
    EXPECT_STREQ(text, "\"state_panel\":\"closed\",\"state_slot\":1,\"rewind_count\":0,\"rewind_frame\":-1,"
                       "\"rewind_enabled\":true");
    ASSERT_TRUE(rez_state_ui_open(REZ_STATE_UI_PAGE_SLOTS));
    rez_state_ui_select(2);
    rez_state_ui_status(text, sizeof text);
    EXPECT_NE(strstr(text, "\"state_panel\":\"states\",\"state_slot\":3,"), nullptr) << text;
    // Asking for the other page while one is open switches to it and doesn't close the browser.
    ASSERT_TRUE(rez_state_ui_open(REZ_STATE_UI_PAGE_REWIND));
    rez_state_ui_status(text, sizeof text);
    EXPECT_NE(strstr(text, "\"state_panel\":\"rewind\""), nullptr) << text;
    EXPECT_STREQ(rez_state_ui_message(), "Rewind opened");
    // The call answers true although it closes the browser: true means the request was carried
    // out, not that a page is showing.
    ASSERT_TRUE(rez_state_ui_open(REZ_STATE_UI_PAGE_REWIND));
    EXPECT_FALSE(rez_state_ui_is_open());
    EXPECT_STREQ(rez_state_ui_message(), "Closed without loading a state");
    // A buffer too small still ends in a terminator and tells the length needed.
    char small[10];
    // Ten bytes hold nine characters and the terminator, so a result above 9 tells the caller that
    // the text was cut.
    int need = rez_state_ui_status(small, sizeof small);
    EXPECT_GT(need, 9);
    EXPECT_EQ(strlen(small), 9u);
}

} // namespace

namespace {

// Neighbouring moments of the rewind strip never read alike, whatever the interval: the age
// is in tenths of a second while the moments are a tenth or more apart, else in hundredths.
TEST(StateUiRewindCaption, NeighboursReadApartAtEveryInterval)
{
    const double frame = 1.0 / 60.0;
    // 4 frames are 0.067 s apart and need hundredths; 8 frames are 0.133 s apart, so tenths are
    // enough. Even at 1 frame the step of 0.017 s is more than a hundredth.
    for (int interval : {1, 4, 8, 12, 15, 30}) {
        std::string last;
        for (int k = 0; k < 240; k++) {
            char caption[32];
            rez_state_ui_rewind_caption(caption, sizeof caption, 0, (double)(k * interval) * frame, interval, frame);
            // Neighbours are compared as text, since it is the rounded caption that must differ,
            // not the age behind it.
            EXPECT_NE(caption, last) << interval << " " << k;
            last = caption;
        }
    }
    char caption[32];
    // The same age of 2.6 s is written both ways: 30 frames are half a second, so tenths do, while
    // 4 frames call for hundredths. The 1 puts "> " in front, the 0 below doesn't.
    rez_state_ui_rewind_caption(caption, sizeof caption, 1, 2.6, 30, frame);
    EXPECT_STREQ(caption, "> 2.6s");
    rez_state_ui_rewind_caption(caption, sizeof caption, 0, 2.6, 4, frame);
    EXPECT_STREQ(caption, "2.60s");
}

} // namespace
