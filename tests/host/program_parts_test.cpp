// The host program's pieces in-process: the PNG writer, the host's
// save-state section, disk sides and events, numbered names and battery-save writes.
#include "program_run.h"

#include <cstring>
#include <vector>

#include "core/hw_battery.h"
#include "core/hw_cart.h"
#include "host/rez_accessors.h"
#include "host/rez_battery.h"
#include "host/rez_headless.h"
#include "host/rez_host_state.h"
#include "host/rez_start.h"
#include "platform/pl_file.h"
#include "runtime/rez_run.h"
#include "support/png_writer.h"

namespace {

TEST(ProgramParts, PngWriterChecksAndLayout)
{
    std::vector<uint32_t> pixels(256 * 240);
    // The alpha is full and the lower 24 bits vary from pixel to pixel, so swapped channels or
    // shifted rows show up in the comparison below.
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = 0xFF000000u | (uint32_t)(i * 2654435761u >> 8);
    const std::string dir = program_test::scratch_dir("parts_png");
    const std::string path = dir + "/p.png";
    // The four refusals are a width of 0, a stride of 255 below the width of 256, no pixels, and a
    // folder that does not exist.
    EXPECT_EQ(png_write_argb(path.c_str(), pixels.data(), 0, 240, 256), -1);
    EXPECT_EQ(png_write_argb(path.c_str(), pixels.data(), 256, 240, 255), -1);
    EXPECT_EQ(png_write_argb(path.c_str(), nullptr, 256, 240, 256), -1);
    EXPECT_EQ(png_write_argb((dir + "/missing/p.png").c_str(), pixels.data(), 256, 240, 256), -1);
    // A refused call must not leave an empty or partial file behind.
    EXPECT_FALSE(program_test::exists(path));
    ASSERT_EQ(png_write_argb(path.c_str(), pixels.data(), 256, 240, 256), 0);
    // 184,560 raw bytes in three stored blocks: 65,535 + 65,535 + 53,490.
    std::vector<uint8_t> file = program_test::read_bytes(path);
    // A row is one filter byte and 256 * 3 colour bytes, 769 in all, and 240 rows make 184,560.
    // Around them stand the signature (8), the header chunk (25), the framing of the data chunk
    // (12), the zlib header (2), three block headers of 5 bytes (15), the checksum (4) and the end
    // chunk (12).
    EXPECT_EQ(file.size(), 8u + 25u + 12u + (2u + 184560u + 15u + 4u) + 12u);
    // The last 8 skip the length and type of the data chunk, so the index, 41, is the first byte
    // of the zlib stream.
    const size_t idat = 8 + 25 + 8;
    EXPECT_EQ(file[idat], 0x78);
    EXPECT_EQ(file[idat + 1], 0x01);
    EXPECT_EQ(file[idat + 2], 0x00); // first block, not final
    // The length of a stored block has its low byte first, unlike the lengths of PNG chunks.
    EXPECT_EQ(file[idat + 3] | file[idat + 4] << 8, 65535);
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    char msg[128];
    ASSERT_TRUE(png_read_rgb(path.c_str(), &rgb, &w, &h, msg, sizeof msg)) << msg;
    ASSERT_EQ(rgb.size(), pixels.size() * 3);
    // The step of 997 is no multiple of the row length, so the 62 samples fall in changing
    // columns.
    for (size_t i = 0; i < pixels.size(); i += 997) {
        EXPECT_EQ(rgb[i * 3], (uint8_t)(pixels[i] >> 16));
        EXPECT_EQ(rgb[i * 3 + 1], (uint8_t)(pixels[i] >> 8));
        EXPECT_EQ(rgb[i * 3 + 2], (uint8_t)pixels[i]);
    }
    // A stride wider than the width skips the rest of each row.
    std::vector<uint32_t> wide(4 * 3, 0xFF0000FFu);
    for (int y = 0; y < 3; y++)
        wide[y * 4 + 3] = 0xFFFFFFFFu;
    ASSERT_EQ(png_write_argb(path.c_str(), wide.data(), 3, 3, 4), 0);
    ASSERT_TRUE(png_read_rgb(path.c_str(), &rgb, &w, &h, msg, sizeof msg));
    EXPECT_EQ(w, 3);
    for (size_t i = 0; i < rgb.size(); i += 3)
        EXPECT_EQ(rgb[i + 2], 0xFF);
}

TEST(ProgramParts, HostStateSection)
{
    // A call without a buffer only asks for the size, so a caller can allocate first and save
    // afterwards.
    EXPECT_EQ(host_state_save(nullptr, 0), 40u);
    uint8_t small[39];
    // The pattern makes a write to the short buffer visible; 39 is one byte less than needed.
    std::memset(small, 0xEE, sizeof small);
    EXPECT_EQ(host_state_save(small, sizeof small), 40u);
    EXPECT_EQ(small[0], 0xEE) << "too small a buffer is not written";
    rez_ring_frame = 1234;
    uint8_t section[40];
    ASSERT_EQ(host_state_save(section, sizeof section), 40u);
    EXPECT_EQ(section[0], 1);
    // The frame is stored low byte first from byte 8: 1234 is 0x04D2, so the bytes are D2 and 04.
    EXPECT_EQ(section[8] | section[9] << 8, 1234);
    EXPECT_EQ(section[24], 0xFF) << "disk-action word B starts at -1";
    // With 0 as the last argument the section is only checked; with 1 it is also taken over.
    EXPECT_TRUE(host_state_load(section, 40, 0));
    EXPECT_FALSE(host_state_load(section, 39, 0));
    uint8_t v2[40];
    std::memcpy(v2, section, 40);
    // Byte 0 is the version, and a version other than the one written is refused even when the
    // call asks to apply it.
    v2[0] = 2;
    EXPECT_FALSE(host_state_load(v2, 40, 1));
    uint8_t negative[40];
    std::memcpy(negative, section, 40);
    // Sets the sign bit in the top byte of the frame number, which makes it negative.
    negative[15] = 0x80;
    EXPECT_FALSE(host_state_load(negative, 40, 1));
    // Only the low byte changes, from D2 to 39; the 04 in byte 9 stays.
    section[8] = 0x39; // frame 0x0439 = 1081
    EXPECT_TRUE(host_state_load(section, 40, 0));
    EXPECT_NE(host_state_loaded_frame(), 1081u) << "a check-only pass changes nothing";
    EXPECT_TRUE(host_state_load(section, 40, 1));
    EXPECT_EQ(host_state_loaded_frame(), 1081u);
    // The frame counter is shared by the whole process, so it is put back for the tests that
    // follow.
    rez_ring_frame = 0;
}

TEST(ProgramParts, DiskSidesAndEvents)
{
    const struct {
        const char *text;
        int side;
    } sides[] = {{"1A", 0},    {"1b", 1},   {"9B", 17}, {"A", 0}, {"b", 1},  {"0", 0},
                 {"255", 255}, {"256", -1}, {"0A", -1}, {"", -1}, {"x", -1}, {"-1", -1}};
    // A disk number and a letter give (disk - 1) * 2 plus 0 for A or 1 for B, so 9B is 8 * 2 + 1 =
    // 17. A letter alone means disk 1, and a plain number up to 255 is the side itself. Disks
    // count from 1, which is why 0A is refused.
    for (const auto &s : sides)
        EXPECT_EQ(parse_side(s.text), s.side) << s.text;
    // The event list outlives a test, so it is emptied before use and again afterwards.
    disk_events_clear();
    EXPECT_TRUE(add_disk_event(20, "insert", "1A"));
    EXPECT_TRUE(add_disk_event(5, "DISK_EJECT", nullptr));
    EXPECT_TRUE(add_disk_event(5, "action", nullptr));
    EXPECT_FALSE(add_disk_event(5, "select", nullptr)) << "select needs a side";
    EXPECT_FALSE(add_disk_event(5, "action", "1A")) << "action takes no argument";
    EXPECT_FALSE(add_disk_event(5, "dance", nullptr));
    EXPECT_FALSE(add_disk_event(5, "insert", "Q"));
    // Only the three accepted events are counted; the four refused calls must add nothing.
    EXPECT_EQ(disk_event_count(), 3u);
    testing::internal::CaptureStdout();
    // Both events of frame 5 are overdue at frame 10 and run in the order they were added,
    // although the one for frame 20 was added first. They are logged with the frame of the tick,
    // 10.
    disk_tick(10);
    std::string out = testing::internal::GetCapturedStdout();
    // Frame order, and in this build the drive refuses.
    EXPECT_EQ(out, "[rez disk] f=10 eject (drive already empty)\n"
                   "[rez disk] f=10 disk action: none (side 0, target 0)\n");
    disk_events_clear();
    EXPECT_EQ(rez_host_disk_select(0), 0);
    // The 9s show whether the replay call touches the pads when it returns 0.
    uint8_t pads[4] = {9, 9, 9, 9};
    EXPECT_EQ(rez_host_window_replay(3, pads, 4), 0);
    EXPECT_EQ(pads[0], 9);
}

TEST(ProgramParts, NumberedNames)
{
    char name[256];
    // The number goes before the extension and is padded to five digits.
    host_numbered_name("shot.png", 60, name, sizeof name);
    EXPECT_STREQ(name, "shot_00060.png");
    // The dot belongs to the folder, so the name counts as having no extension and gets .png.
    host_numbered_name("out/dir.v2/pic", 7, name, sizeof name);
    EXPECT_STREQ(name, "out/dir.v2/pic_00007.png");
    // Only the last dot starts the extension, and a number of six digits is not cut.
    host_numbered_name("a.b.bmp", 123456, name, sizeof name);
    EXPECT_STREQ(name, "a.b_123456.bmp");
}

TEST(ProgramParts, FailedSaveWriteKeepsThePreviousFile)
{
    std::vector<uint8_t> image = program_test::read_bytes(program_test::standin_path());
    if (image.size() < 16)
        GTEST_SKIP() << "the stand-in cartridge was not built";
    // Sets the battery bit of the iNES header, in memory only; the cartridge must have battery
    // memory for there to be anything to save.
    image[6] |= 0x02;
    ASSERT_TRUE(rez_load_ines(image.data(), image.size()));
    ASSERT_EQ(rez_nvram_size(0), 8192u);
    const std::string dir = program_test::scratch_dir("parts_save");
    const std::string path = dir + "/game.sav";
    // The old contents are a known pattern, so a partly written file would differ from it.
    std::vector<uint8_t> previous(8192, 0x11);
    program_test::write_bytes(path, previous);
    pl_file_fault_set(PL_FILE_FAULT_WRITE, 0, 100);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save_write(path.c_str(), 0));
    std::string err = testing::internal::GetCapturedStderr();
    // The fault stays set until it is cleared, and the write below has to succeed.
    pl_file_fault_clear();
    EXPECT_EQ(err, "cannot write save " + path + "; previous file retained\n");
    EXPECT_EQ(program_test::read_bytes(path), previous);
    EXPECT_TRUE(save_write(path.c_str(), 0));
    EXPECT_EQ(program_test::read_bytes(path).size(), 8192u);
    EXPECT_TRUE(save_load(path.c_str(), 0));
    // A save that does not exist yet counts as loaded, as on a first start, and so does having no
    // path at all.
    EXPECT_TRUE(save_load((dir + "/missing.sav").c_str(), 0));
    EXPECT_TRUE(save_load(nullptr, 0));
    // The loaded cartridge is shared state and must not remain for other tests.
    rez_cart_unload();
}

} // namespace
