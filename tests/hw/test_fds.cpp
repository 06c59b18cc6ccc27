// The disk-system stubs of a build without a disk-system provider.
#include <gtest/gtest.h>

#include <cstring>

#include "core/hw_machine.h"
#include "hw/hw_fds.h"

namespace {

// Checks what the disk-system calls hand back when there is no disk: a cycle callback is still
// driven, texts come back empty, records get default values and queries report nothing. The first
// test works through g_seen and g_calls, in which record_cycle notes hw.cycles at each callback.
// The other tests share no state and fill most outputs with nonzero values first, so that an
// output left unset is noticed.
uint64_t g_seen[8];
int g_calls;
// The mask keeps the index within the eight entries even if the callback runs too often, while
// g_calls goes on counting so that the count check still fails.
void record_cycle() { g_seen[g_calls++ & 7] = hw.cycles; }

TEST(DiskStubs, NativeRunReportsEachCycleNumberAndRestoresTheCounter)
{
    // hw.cycles is global to the program, so the value found here is put back at the end.
    const uint64_t saved = hw.cycles;
    hw.cycles = 1000;
    g_calls = 0;
    // The counter moves before each callback: from 1000 the three calls see 1001, 1002 and 1003,
    // and afterwards it is 1000 again.
    fds_native_run(3, record_cycle);
    EXPECT_EQ(g_calls, 3);
    EXPECT_EQ(g_seen[0], 1001u);
    EXPECT_EQ(g_seen[1], 1002u);
    EXPECT_EQ(g_seen[2], 1003u);
    EXPECT_EQ(hw.cycles, 1000u);
    // Zero cycles and a null callback must both leave the count at 3 and the counter at 1000.
    fds_native_run(0, record_cycle);
    fds_native_run(5, nullptr);
    EXPECT_EQ(g_calls, 3);
    EXPECT_EQ(hw.cycles, 1000u);
    hw.cycles = saved;
}

TEST(DiskStubs, TextsWithSizeZeroWriteNothing)
{
    char title[4] = "abc", body[4] = "xyz", side[4] = "sid";
    rez_disk_toast toast{};
    rez_disk_toast_text(&toast, title, 0, body, 0);
    rez_disk_side_name(side, 0, 1);
    EXPECT_STREQ(title, "abc");
    EXPECT_STREQ(body, "xyz");
    EXPECT_STREQ(side, "sid");
    // With room for a terminator the same calls must now clear the old texts, which tells "no
    // room" from "no text".
    rez_disk_toast_text(&toast, title, sizeof title, body, sizeof body);
    rez_disk_side_name(side, sizeof side, 1);
    EXPECT_STREQ(title, "");
    EXPECT_STREQ(body, "");
    EXPECT_STREQ(side, "");
}

TEST(DiskStubs, RecordsAreFilledAsWithoutADisk)
{
    rez_fds_options options;
    std::memset(&options, 0x5A, sizeof options);
    rez_fds_default_options(&options);
    EXPECT_EQ(options.profile, 0);
    EXPECT_EQ(options.crc_check, 0);
    EXPECT_EQ(options.boot_side, -1);

    rez_disk_action action;
    std::memset(&action, 0x5A, sizeof action);
    rez_disk_action_init(&action, nullptr);
    EXPECT_EQ(action.side, -1);
    EXPECT_EQ(action.target, -1);
    EXPECT_EQ(action.held_frames, 0);
    EXPECT_EQ(rez_disk_action_press(&action, 1), 0);
    EXPECT_EQ(rez_disk_action_frame(&action, 2), 0);
    EXPECT_EQ(rez_disk_action_choose(&action, 0), 0);

    rez_disk_toast toast{7, 7, 7};
    EXPECT_EQ(rez_disk_action_toast(&action, 3, &toast), 0);
    // An untouched toast would add up to 21.
    EXPECT_EQ(toast.flags + toast.side + toast.target, 0u);

    rez_fds_bios_result bios;
    std::memset(&bios, 0x5A, sizeof bios);
    EXPECT_EQ(rez_fds_bios_check("bios.rom", 0, &bios), 1);
    EXPECT_EQ(bios.status, 1);
    EXPECT_EQ(bios.crc32, 0u);
    std::memset(&bios, 0x5A, sizeof bios);
    EXPECT_EQ(rez_fds_bios_locate(".", 0, &bios), 1);
    EXPECT_EQ(bios.status, 1);

    rez_fds_hle_state hle{1, 1, 1, 1};
    rez_fds_hle_status(&hle);
    EXPECT_EQ(hle.active + hle.loading + hle.file_index, 0);
    size_t size = 99;
    EXPECT_NE(fds_hle_state_ptr(&size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(DiskStubs, EveryQueryReportsNoDisk)
{
    EXPECT_FALSE(rez_is_fds());
    EXPECT_EQ(rez_fds_side_count(), 0);
    EXPECT_EQ(rez_fds_side(), -1);
    EXPECT_EQ(rez_fds_eject(), 0);
    EXPECT_EQ(rez_fds_insert(0), 0);
    size_t length = 5;
    EXPECT_EQ(rez_fds_side_stream(0, &length), nullptr);
    EXPECT_EQ(length, 0u);
    length = 5;
    EXPECT_EQ(rez_fds_side_base(0, &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(rez_fds_image_file("game.fds"), 0);
    EXPECT_EQ(rez_fds_load_media(nullptr, 0), 0);
    EXPECT_STREQ(fds_native_decline(), "no_disk_system_provider_in_this_build");
    EXPECT_EQ(fds_native_deadline(), 0u);
    EXPECT_EQ(fds_irq(), 0);
    EXPECT_EQ(fds_audio_level(), 0.0);
    uint8_t buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(fds_media_serialize(buffer, sizeof buffer), 0u);
    // A length of 0 must also mean that the buffer was left alone.
    EXPECT_EQ(buffer[0], 1);
    EXPECT_FALSE(fds_media_deserialize(buffer, sizeof buffer));
    EXPECT_EQ(fds_state_hash(123), 0u);
}

} // namespace
