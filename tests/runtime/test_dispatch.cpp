// The dispatcher over the hand-written test image: table choice, entry and edge checks, the
// PRG guard, native-equals-interpreted, counters and isolated runs.
#include <cstdlib>
#include <string>

#include "rt_support.h"
#include "core/rez_state_hash.h"

namespace {

// The PC histogram must be allocated at the machine's first power-on for the profile variants.
const bool s_histogram = [] {
    setenv("HR_PCHIST", REZ_BINARY_DIR "/rt_pchist.txt", 0);
    return true;
}();

struct TableCase {
    const char *name;
    bool profile;
    uint8_t data_modified;
    int variant; // 0 plain, 1 profile, 2 checked, 3 checked profile
};

const TableCase kTableCases[] = {
    {"plain", false, 0, 0},
    {"profile", true, 0, 1},
    {"checked", false, 1, 2},
    {"checked_profile", true, 1, 3},
};

TEST_F(RuntimeImage, EachTableVariantRunsExactlyWhenItsConditionsHold)
{
    for (const TableCase &c : kTableCases) {
        SCOPED_TRACE(c.name);
        if (c.profile && !profile_available)
            GTEST_SKIP() << "PC histogram not allocated (HR_PCHIST)";
        std::string error;
        ASSERT_TRUE(boot(&error)) << error;
        hr_pc_active = c.profile ? 1 : 0;
        hw_prg_data_modified = c.data_modified;
        uint64_t before[4];
        for (int v = 0; v < 4; v++)
            before[v] = calls(v);
        uint64_t native_before = rez_run_native_cycles;
        rez_test::run_frames(2);
        for (int v = 0; v < 4; v++) {
            if (v == c.variant)
                EXPECT_GT(calls(v), before[v]) << "variant " << v;
            else
                EXPECT_EQ(calls(v), before[v]) << "variant " << v;
        }
        EXPECT_GT(rez_run_native_cycles, native_before);
        EXPECT_GT(rez_test::peek(RT_COUNTER) + rez_test::peek(RT_TAIL_COUNTER), 0);
        hw_prg_data_modified = 0;
        hr_pc_active = 0;
    }
}

TEST_F(RuntimeImage, EntryTestFollowsTheBitmapAndTheMapping)
{
    rez_test::run_frames(1); // the reset code maps banks 0 and 1
    EXPECT_TRUE(rez_native_has(0x9000));
    EXPECT_TRUE(rez_native_has(0x9002));
    EXPECT_FALSE(rez_native_has(0x9001)); // operand byte: no instruction begins there
    EXPECT_TRUE(rez_native_has(RT_EDGE));
    EXPECT_FALSE(rez_native_has(0xA001)); // bank 2 in slot 2 is not translated
    EXPECT_FALSE(rez_native_has(0xE019)); // fixed bank: not translated
    EXPECT_FALSE(rez_native_has(0x0010)); // RAM
    uint32_t offset = 0;
    EXPECT_NE(view_at(0x9000, &offset), nullptr);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(view_at(0x8000, &offset), nullptr); // bank 0 in slot 0: no row
}

TEST_F(RuntimeImage, BanksAbove127GiveNoView)
{
    rez_test::run_frames(1);
    uint32_t saved = hw_cart.prg_off[1];
    hw_cart.prg_off[1] = 128u << 12; // a 4 KB bank number beyond the view tables
    uint32_t offset = 0;
    EXPECT_EQ(view_at(0x9000, &offset), nullptr);
    EXPECT_FALSE(rez_native_has(0x9000));
    hw_cart.prg_off[1] = saved;
    EXPECT_NE(view_at(0x9000, &offset), nullptr);
}

TEST_F(RuntimeImage, SlotEdgeInstructionNeedsTheNextBankInTheNextSlot)
{
    rez_test::run_frames(1);
    ASSERT_TRUE(rez_native_has(RT_EDGE));
    // R7 = 5: $A000 now maps 4 KB bank 10 instead of bank 2.
    hw_write(0x8000, 7);
    hw_write(0x8001, 5);
    EXPECT_FALSE(rez_native_has(RT_EDGE));
    EXPECT_TRUE(rez_native_has(0x9000)); // the rest of the slot is unaffected
    hw_write(0x8001, 1);
    EXPECT_TRUE(rez_native_has(RT_EDGE));
    // With the PRG modified, the bytes beyond the edge must still be the translated ones.
    patch_prg(0x2000, 0x66);
    EXPECT_FALSE(rez_native_has(RT_EDGE));
    patch_prg(0x2000, 0x55);
    EXPECT_TRUE(rez_native_has(RT_EDGE));
}

TEST_F(RuntimeImage, TranslatedAndInterpretedRunsEndInTheSameMachineState)
{
    struct Outcome {
        uint64_t cycles, mem, hwh, native;
        uint8_t counter, tail, x;
        uint16_t pc;
    };
    auto run = [](uint8_t native) {
        std::string error;
        EXPECT_TRUE(boot(&error)) << error;
        rez_run_native = native;
        uint64_t native_before = rez_run_native_cycles;
        rez_test::run_frames(5);
        Outcome o{rez_cycle_count(),
                  rez_mem_state_hash(),
                  rez_hw_state_hash(),
                  rez_run_native_cycles - native_before,
                  rez_test::peek(RT_COUNTER),
                  rez_test::peek(RT_TAIL_COUNTER),
                  cpu.x,
                  cpu.pc};
        return o;
    };
    Outcome interp = run(0);
    Outcome native = run(1);
    EXPECT_EQ(interp.native, 0u);
    EXPECT_GT(native.native, 0u);
    EXPECT_EQ(native.cycles, interp.cycles);
    EXPECT_EQ(native.mem, interp.mem);
    EXPECT_EQ(native.hwh, interp.hwh);
    EXPECT_EQ(native.counter, interp.counter);
    EXPECT_EQ(native.tail, interp.tail);
    EXPECT_EQ(native.pc, interp.pc);
    EXPECT_GT(interp.counter, 0);
}

TEST_F(RuntimeImage, NonCodePatchKeepsTheChunkNative)
{
    rez_test::run_frames(1);
    patch_prg(0x1010, 0x77); // inside window $9000 but not a code byte
    ASSERT_TRUE(rez_native_prg_guard_available());
    EXPECT_TRUE(guarded_chunk_matches(1, 0x000));
    uint64_t checked = calls(2);
    uint8_t counter = rez_test::peek(RT_COUNTER);
    testing::internal::CaptureStderr();
    rez_test::run_frames(2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GT(calls(2), checked); // checked variant: the PRG was modified
    EXPECT_NE(rez_test::peek(RT_COUNTER), counter);
    EXPECT_TRUE(rez_native_has(0x9000));
    // The fixed bank is interpreted over the modified image, never the translated window.
    EXPECT_EQ(err.find("[native coverage] cartridge overlay has no validated native view: pc=$9"), std::string::npos);
}

TEST_F(RuntimeImage, CodePatchFallsBackForThatWindowOnlyAndReportsOnce)
{
    rez_test::run_frames(1);
    // A run that has not interpreted over a modified image yet (the counters only grow, so
    // earlier tests in this process are hidden by clearing the one that gates the line).
    rez_run_overlay_interp_instructions = 0;
    patch_prg(0x1001, 0x12); // INC $10 becomes INC $12: a code byte of window $9000
    EXPECT_FALSE(guarded_chunk_matches(1, 0x000));
    EXPECT_TRUE(guarded_chunk_matches(1, 0xFFF)); // window $9C00 is unchanged
    EXPECT_FALSE(rez_native_has(0x9000));
    EXPECT_TRUE(rez_native_has(RT_EDGE));
    uint64_t overlay = rez_run_overlay_interp_instructions;
    uint64_t overlay_cycles = rez_run_overlay_interp_cycles;
    uint64_t checked = calls(2);
    uint8_t c10 = rez_test::peek(RT_COUNTER);
    uint8_t c12 = rez_test::peek(0x12);
    testing::internal::CaptureStderr();
    rez_test::run_frames(3);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GT(rez_run_overlay_interp_instructions, overlay);
    EXPECT_GT(rez_run_overlay_interp_cycles, overlay_cycles);
    EXPECT_GT(calls(2), checked);               // chunk B still runs (checked variant)
    EXPECT_NE(rez_test::peek(0x12), c12);       // the interpreter ran the patched code
    EXPECT_EQ(rez_test::peek(RT_COUNTER), c10); // and never the translated INC $10
    const std::string line = "[native coverage] cartridge overlay has no validated native view: ";
    size_t first = err.find(line);
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(line, first + 1), std::string::npos) << "printed more than once";
    EXPECT_NE(err.find("running the interpreter over the modified image (counted)\n"), std::string::npos);
    // A later frame never prints it again.
    testing::internal::CaptureStderr();
    rez_test::run_frames(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find(line), std::string::npos);
}

TEST_F(RuntimeImage, GuardVerdictIsCachedUntilTheEpochAdvances)
{
    rez_test::run_frames(1);
    patch_prg(0x1010, 0x77);
    EXPECT_TRUE(guarded_chunk_matches(1, 0x000));
    // A change behind the guard's back (no new epoch) is not seen: the verdict is cached.
    hw_cart.prg_rom[0x1001] = 0x13;
    EXPECT_TRUE(guarded_chunk_matches(1, 0x000));
    hw_prg_guard_write(0); // the epoch advances: the window is checked again
    EXPECT_FALSE(guarded_chunk_matches(1, 0x000));
    hw_cart.prg_rom[0x1001] = 0x10;
    hw_prg_guard_write(0);
    EXPECT_TRUE(guarded_chunk_matches(1, 0x000));
    // Outside the 512 KB PRG there is nothing to guard.
    EXPECT_FALSE(guarded_chunk_matches(128, 0));
}

TEST_F(RuntimeImage, CodeByteMapAndGuardAvailability)
{
    EXPECT_EQ(rez_native_prg_code_byte(0x1000), 1);
    EXPECT_EQ(rez_native_prg_code_byte(0x1004), 1);
    EXPECT_EQ(rez_native_prg_code_byte(0x1005), 0);
    EXPECT_EQ(rez_native_prg_code_byte(0x2000), 1);
    EXPECT_EQ(rez_native_prg_code_byte(0x80000), 0);
    EXPECT_EQ(rez_native_prg_code_byte(0xFFFFFFFFu), 0);
    EXPECT_TRUE(rez_native_prg_guard_available());
}

TEST_F(RuntimeImage, IsolatedRunResults)
{
    rez_test::run_frames(1);
    // 0: the target already holds -> no step at all.
    uint64_t cycles = rez_cycle_count();
    EXPECT_EQ(rez_run_isolated(cpu.pc, cpu.s), 0);
    EXPECT_EQ(rez_cycle_count(), cycles);

    // 0: a call of the routine returns to its caller.
    hw_frame_done = 0;
    const uint8_t s0 = cpu.s;
    hw.ram[0x100 + s0] = 0xE0; // return address $E01B (JSR pushes address - 1)
    hw.ram[0x100 + (uint8_t)(s0 - 1)] = 0x1B;
    cpu.s = (uint8_t)(s0 - 2);
    cpu.pc = RT_ROUTINE;
    uint8_t counter = rez_test::peek(RT_COUNTER);
    uint8_t tail = rez_test::peek(RT_TAIL_COUNTER);
    EXPECT_EQ(rez_run_isolated(RT_AFTER_JSR, s0), 0);
    EXPECT_EQ(rez_test::peek(RT_COUNTER), (uint8_t)(counter + 1));
    EXPECT_EQ(rez_test::peek(RT_TAIL_COUNTER), (uint8_t)(tail + 1));

    // 2: the routine returns past the target's stack frame.
    cpu.s = (uint8_t)(s0 - 2);
    cpu.pc = RT_ROUTINE;
    EXPECT_EQ(rez_run_isolated(0x0300, (uint8_t)(s0 - 2)), 2);
    EXPECT_EQ(cpu.s, s0);

    // 1: the frame ended.
    hw_frame_done = 1;
    EXPECT_EQ(rez_run_isolated(0x0300, cpu.s), 1);
    hw_frame_done = 0;

    // 3: the CPU jammed (a JAM opcode in RAM).
    hw.ram[0x300] = 0x02;
    cpu.pc = 0x0300;
    EXPECT_EQ(rez_run_isolated(0x0400, cpu.s), 3);
    EXPECT_TRUE(cpu.jammed);
}

TEST_F(RuntimeImage, RegistersAsTheHostSeesThem)
{
    rez_test::run_frames(1);
    cpu.flag_n = 1;
    cpu.flag_c = 1;
    cpu.flag_i = 1;
    cpu.nmi_pending = 1;
    cpu_regs r{};
    rez_cpu_state(&r);
    EXPECT_EQ(r.pc, cpu.pc);
    EXPECT_EQ(r.s, cpu.s);
    EXPECT_EQ(r.p & 0x30, 0);
    EXPECT_EQ(r.p & 0x85, 0x85);
    EXPECT_EQ(r.nmi_pending, 1);
    cpu.nmi_pending = 0;
}

TEST_F(RuntimeImage, MissIndexRoundTrips)
{
    rez_test::run_frames(1);
    EXPECT_EQ(rez_run_miss_slots(), (uint64_t)(RT_PRG_SIZE / 4096) * 32768);
    uint32_t index = rez_run_miss_index(0x9123);
    EXPECT_EQ(index, (1u << 15) | 0x1123u);
    uint32_t bank = 0;
    uint16_t address = 0;
    rez_run_miss_decode(index, &bank, &address);
    EXPECT_EQ(bank, 1u);
    EXPECT_EQ(address, 0x9123);
    EXPECT_EQ(rez_run_miss_index(0xE000) >> 15, 126u);
}

} // namespace
