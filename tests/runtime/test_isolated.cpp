// Isolated scopes and calls on the mod_calls fixture: what a scope leaves behind, the results of
// calls that return, loop, unwind or jam, committed calls and the refusals.
#include <cstring>
#include <string>
#include <vector>

#include "core/hw_cart.h"
#include "core/rez_state_hash.h"
#include "hw/apu/hw_apu.h"
#include "hw/ppu/hw_ppu.h"
#include "mod_fixture.h"

namespace {

// Every raw record a scope must leave as it found it.
struct machine_copy {
    cpu_state cpu_record;
    std::vector<uint8_t> hw_record; // the bytes a save state stores, padding included
    std::vector<uint8_t> cart;
    std::vector<uint8_t> ppu_record;
    std::vector<uint8_t> apu_record;
    std::vector<uint8_t> apu_output;
    uint64_t mem_hash = 0;
    uint64_t hw_hash = 0;
    uint8_t flags[3] = {};

    static machine_copy take()
    {
        machine_copy m;
        // The flush comes before the first hash and copy, so whatever it settles is in all of
        // them. Moved further down, it could change a record that has already been copied and make
        // two equal machines look different.
        hw_native_flush();
        m.mem_hash = rez_mem_state_hash();
        m.hw_hash = rez_hw_state_hash();
        m.cpu_record = cpu;
        const uint8_t *h = reinterpret_cast<const uint8_t *>(&hw);
        m.hw_record.assign(h, h + sizeof hw);
        const uint8_t *cart = reinterpret_cast<const uint8_t *>(&hw_cart);
        m.cart.assign(cart, cart + sizeof hw_cart);
        const uint8_t *p = reinterpret_cast<const uint8_t *>(&ppu);
        m.ppu_record.assign(p, p + sizeof ppu);
        uint64_t size = 0;
        // The sound unit reports the length of its own record through size, so the copy follows
        // that record if it grows.
        const uint8_t *a = reinterpret_cast<const uint8_t *>(apu_state_ptr(&size));
        m.apu_record.assign(a, a + size);
        // The call with a null buffer only asks for the length. The second call then fills a
        // buffer of exactly that size.
        m.apu_output.resize(apu_output_save(nullptr, 0));
        apu_output_save(m.apu_output.data(), (uint32_t)m.apu_output.size());
        m.flags[0] = hw_frame_done;
        m.flags[1] = hw_observe_hit;
        m.flags[2] = hw_frame_end_hit;
        return m;
    }
};

// Uses EXPECT rather than ASSERT throughout, so one run shows every record that differs. The
// vectors are compared inside EXPECT_TRUE, which prints the short message on failure instead of
// their contents.
void expect_same(const machine_copy &before, const machine_copy &after)
{
    EXPECT_EQ(before.mem_hash, after.mem_hash);
    EXPECT_EQ(before.hw_hash, after.hw_hash);
    EXPECT_EQ(std::memcmp(&before.cpu_record, &after.cpu_record, sizeof(cpu_state)), 0);
    EXPECT_TRUE(before.hw_record == after.hw_record) << "clock and bus record differs";
    EXPECT_TRUE(before.cart == after.cart) << "cartridge record differs";
    EXPECT_TRUE(before.ppu_record == after.ppu_record) << "picture unit record differs";
    EXPECT_TRUE(before.apu_record == after.apu_record) << "sound unit record differs";
    EXPECT_TRUE(before.apu_output == after.apu_output) << "sound output stage differs";
    EXPECT_EQ(std::memcmp(before.flags, after.flags, 3), 0);
}

class Isolated : public ModFixture {};

// Runs routines that return and routines that fail in one scope, then compares the machine with
// the copy taken before it. The call statistics are not part of that copy: they keep counting
// across the end of the scope, which is why they are checked as differences.
TEST_F(Isolated, ScopeLeavesEveryRecordAsItWas)
{
    const machine_copy before = machine_copy::take();
    rez_mod_call_stats stats_before{};
    rez_mod_stats(&stats_before);
    // Bounds the routine that never returns. The same number is the lower limit in the cycle check
    // below: MC_FOREVER alone uses up the 20000, and the other six calls add to it.
    rez_mod_set_call_budget(20000);
    testing::internal::CaptureStderr();
    ASSERT_EQ(rez_mod_isolate_begin(), 1);
    EXPECT_EQ(rez_mod_isolated(), 1);
    const uint16_t routines[] = {MC_RET_OK,    MC_FOREVER,   MC_POP_MUCH,   MC_JAM,
                                 MC_STORE_PPU, MC_ADD_THREE, MC_RAM_ROUTINE};
    for (uint16_t address : routines) {
        // A call writes its results back into r, so each routine gets a fresh set.
        rez_mod_cpu_regs r = regs(1, 2, 3);
        rez_mod_call(address, &r);
    }
    // 0x5A is what MC_RET_OK leaves at $20. It has to be read before the scope ends, because the
    // end puts the old RAM back.
    EXPECT_EQ(hw.ram[0x20], 0x5A) << "the calls ran on the machine inside the scope";
    rez_mod_isolate_end();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rez_mod_isolated(), 0);
    expect_same(before, machine_copy::take());

    rez_mod_call_stats stats{};
    rez_mod_stats(&stats);
    EXPECT_EQ(stats.scopes, stats_before.scopes + 1);
    EXPECT_EQ(stats.calls, stats_before.calls + 7);
    // The three failures are MC_FOREVER, MC_POP_MUCH and MC_JAM. They count as calls too, so they
    // are also among the seven above.
    EXPECT_EQ(stats.failed, stats_before.failed + 3);
    EXPECT_GT(stats.cycles, stats_before.cycles + 20000);

    // The machine runs on exactly as before the scope.
    EXPECT_EQ(rez_test::run_frames(2), 2u);
}

TEST_F(Isolated, ReturningCallGivesRegistersBack)
{
    ASSERT_EQ(rez_mod_isolate_begin(), 1);
    // The arguments are A, X, Y, S and P in that order. P = 0x25 has the carry set, and the add
    // takes it in: 0x10 + 3 + 1 = 0x14. The sum stays below 0x100, so the carry comes out clear.
    rez_mod_cpu_regs r = regs(0x10, 0x07, 0x09, 0xE0, 0x25); // carry set
    ASSERT_EQ(rez_mod_call(MC_ADD_THREE, &r), 1);
    EXPECT_EQ(r.a, 0x14);
    EXPECT_EQ(r.x, 0x07);
    EXPECT_EQ(r.y, 0x09);
    // Planting the return address takes two bytes off S and the routine's RTS takes them back, so
    // S ends where the caller put it.
    EXPECT_EQ(r.s, 0xE0);
    // RTS adds one to the address it pulls. The planted address is $5FFE, so a call that returned
    // properly shows $5FFF.
    EXPECT_EQ(r.pc, 0x5FFF);
    EXPECT_EQ(r.p & 0x30, 0x20) << "bit 5 set, bit 4 clear";
    EXPECT_EQ(r.p & 0x01, 0) << "carry cleared by the add";
    EXPECT_EQ(hw.ram[0x23], 0x14);
    rez_mod_isolate_end();
}

// A routine that cannot return, with the word its report must give as the reason.
struct failing_case {
    uint16_t address;
    const char *reason;
};

// Calls each routine twice in the same scope. The first failure has to name the address and the
// reason, the second has to print nothing, and both must still answer 0, so callers have to go by
// the result and not by the output.
TEST_F(Isolated, FailedCallsReportTheirReasonOnce)
{
    const failing_case cases[] = {{MC_FOREVER, "budget"}, {MC_POP_MUCH, "stack"}, {MC_JAM, "jam"}};
    rez_mod_set_call_budget(5000);
    // Reports are given once per routine, and other tests fail the same three routines in this
    // process. Without the reset the first call here could already be silent, depending on which
    // tests ran before.
    rez_mod_reset_reports_for_tests();
    ASSERT_EQ(rez_mod_isolate_begin(), 1);
    for (const failing_case &c : cases) {
        char expected[96];
        // The expected text stops after "after ", so the check does not depend on what the report
        // says next. The longest one, for "budget", is 62 characters and fits the buffer.
        std::snprintf(expected, sizeof expected, "[rez mod] isolated call to $%04X did not return (%s after ",
                      c.address, c.reason);
        testing::internal::CaptureStderr();
        rez_mod_cpu_regs r = regs();
        EXPECT_EQ(rez_mod_call(c.address, &r), 0) << c.reason;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(expected), std::string::npos) << err;
        testing::internal::CaptureStderr();
        // Starts the second call from the same registers as the first, since the first may have
        // changed r.
        r = regs();
        EXPECT_EQ(rez_mod_call(c.address, &r), 0);
        err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "") << "a second failure of the same routine is silent";
    }
    rez_mod_isolate_end();
}

TEST_F(Isolated, BudgetOfZeroEndsAfterOneCycle)
{
    // A budget of 0 is raised to 1, which the next line reads back, so a call is never started
    // with no cycles at all.
    rez_mod_set_call_budget(0);
    EXPECT_EQ(rez_mod_call_budget(), 1u);
    ASSERT_EQ(rez_mod_isolate_begin(), 1);
    rez_mod_cpu_regs r = regs();
    rez_mod_call_stats before{};
    rez_mod_stats(&before);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rez_mod_call(MC_RET_OK, &r), 0);
    testing::internal::GetCapturedStderr();
    rez_mod_call_stats after{};
    rez_mod_stats(&after);
    // The budget is 1 cycle, but an instruction that has begun is finished, so the count can pass
    // it. 7 is the longest a documented 6502 instruction takes.
    EXPECT_LE(after.cycles - before.cycles, 7u) << "the call stops after its first instruction";
    EXPECT_EQ(after.failed, before.failed + 1);
    rez_mod_isolate_end();
}

// Goes through the wrong orders of begin, call, commit and end. Each refusal answers 0 with a
// fixed line on stderr, and an open scope must stay usable after every one of them.
TEST_F(Isolated, ScopesDoNotNestAndCallsNeedAScope)
{
    rez_mod_cpu_regs r = regs();
    testing::internal::CaptureStderr();
    EXPECT_EQ(rez_mod_call(MC_RET_OK, &r), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[rez mod] rez_mod_call($8000) outside rez_mod_isolate_begin/end\n");
    ASSERT_EQ(rez_mod_isolate_begin(), 1);
    testing::internal::CaptureStderr();
    // A refused begin must not be paired with an end of its own: the next rez_mod_isolate_end
    // closes the scope that is already open.
    EXPECT_EQ(rez_mod_isolate_begin(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[rez mod] isolated scopes do not nest\n");
    EXPECT_EQ(rez_mod_isolated(), 1) << "the open scope is unaffected";
    testing::internal::CaptureStderr();
    EXPECT_EQ(rez_mod_call_commit(MC_RET_OK, &r), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[rez mod] rez_mod_call_commit($8000) inside an isolated scope\n");
    EXPECT_EQ(rez_mod_call(MC_RET_OK, &r), 1) << "the scope still works";
    rez_mod_isolate_end();
    rez_mod_isolate_end(); // nothing without a scope
    EXPECT_EQ(rez_mod_isolated(), 0);
}

TEST_F(Isolated, CommittedCallKeepsRamAndRegisters)
{
    // Cleared first, so that the 0x5A found afterwards can only come from the committed call.
    hw.ram[0x20] = 0;
    // The machine's own S and PC are compared with this copy. The call runs with S = 0xD0 from r,
    // yet the game must carry on at its own place and with its own stack pointer.
    const cpu_state before = cpu;
    const uint64_t cycles = rez_cycle_count();
    rez_mod_cpu_regs r = regs(0, 0x41, 0x07, 0xD0, 0x25);
    ASSERT_EQ(rez_mod_call_commit(MC_RET_OK, &r), 1);
    EXPECT_EQ(hw.ram[0x20], 0x5A);
    EXPECT_EQ(cpu.a, 0x5A);
    // MC_RET_OK adds one to X, 0x41 to 0x42, and clears the carry that P = 0x25 brought in.
    EXPECT_EQ(cpu.x, 0x42);
    EXPECT_EQ(cpu.y, 0x07);
    EXPECT_EQ(cpu.flag_c, 0);
    EXPECT_EQ(cpu.s, before.s) << "S stays";
    EXPECT_EQ(cpu.pc, before.pc) << "PC stays";
    EXPECT_EQ(rez_cycle_count(), cycles) << "the cycle count is undone";
    EXPECT_EQ(r.x, 0x42);
    // The return address $5FFE goes on the stack high byte first: 0x5F at $0100 + S = $01D0, then
    // 0xFE at $01CF. A commit keeps both bytes, so the caller must choose an S whose stack bytes
    // the game does not need.
    EXPECT_EQ(hw.ram[0x1D0], 0x5F) << "the planted return address is kept like any RAM store";
    EXPECT_EQ(hw.ram[0x1CF], 0xFE);
}

// One store to a device register refuses the call as a whole. Its RAM and register results are
// dropped with it, not just the device store.
TEST_F(Isolated, CommittedCallThatStoresToADeviceIsDropped)
{
    // Set before the copy is taken, so that expect_same covers this byte as well.
    hw.ram[0x21] = 0x77;
    const machine_copy before = machine_copy::take();
    rez_mod_cpu_regs r = regs();
    testing::internal::CaptureStderr();
    EXPECT_EQ(rez_mod_call_commit(MC_STORE_PPU, &r), 0);
    // The text holds the address of MC_STORE_PPU, so moving that routine in the fixture changes
    // what is expected here.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[rez mod] committed call to $800C stored to 1 device register(s); not committed\n");
    expect_same(before, machine_copy::take());
    EXPECT_EQ(hw.ram[0x21], 0x77);
}

// A routine that runs out of budget must leave the machine as a refused call does, with nothing it
// did along the way kept.
TEST_F(Isolated, CommittedCallFailureKeepsNothing)
{
    const machine_copy before = machine_copy::take();
    rez_mod_set_call_budget(1000);
    rez_mod_cpu_regs r = regs();
    testing::internal::CaptureStderr();
    EXPECT_EQ(rez_mod_call_commit(MC_FOREVER, &r), 0);
    testing::internal::GetCapturedStderr();
    expect_same(before, machine_copy::take());
}

uint32_t g_watch_index = 0xFFFFFFFF;
uint8_t g_watch_value = 0;
uint8_t g_watch_old = 0;
// Stands in for the code-write handler. It reads RAM at the moment it is called, which is how the
// test tells whether the announcement comes before or after the store.
void record_watch(uint32_t index, uint8_t value, void *)
{
    g_watch_index = index;
    g_watch_value = value;
    g_watch_old = hw.ram[index & 0x7FF];
}

TEST_F(Isolated, CommittedCallAnnouncesWatchedCodeBytes)
{
    hw.ram[0x24] = 0x30;
    hw_code_watch[0x24] = 1;
    // The handler and the watch byte are global. Both are put back before the checks, so a failed
    // check cannot leave record_watch installed for later tests.
    const hw_code_write_fn saved = hw_code_write;
    hw_code_write = record_watch;
    // Not a possible RAM index, so it still stands here if the handler is never called.
    g_watch_index = 0xFFFFFFFF;
    rez_mod_cpu_regs r = regs();
    EXPECT_EQ(rez_mod_call_commit(MC_COUNT_UP, &r), 1);
    hw_code_write = saved;
    hw_code_watch[0x24] = 0;
    EXPECT_EQ(g_watch_index, 0x24u);
    EXPECT_EQ(g_watch_value, 0x31);
    EXPECT_EQ(g_watch_old, 0x30) << "announced before the store";
    EXPECT_EQ(hw.ram[0x24], 0x31);
}

uint32_t g_apu_writes = 0;
void count_apu(uint16_t, uint8_t, uint64_t) { g_apu_writes++; }

// Installing a hook needs an open scope, while clearing it with nullptr is accepted without one.
// As the end of a scope clears the hook, it has to be installed again after each begin.
TEST_F(Isolated, ApuWriteHookOnlyInsideAScope)
{
    EXPECT_EQ(rez_mod_set_apu_write_hook(count_apu), 0);
    EXPECT_EQ(rez_mod_set_apu_write_hook(nullptr), 1);
    ASSERT_EQ(rez_mod_isolate_begin(), 1);
    EXPECT_EQ(rez_mod_set_apu_write_hook(count_apu), 1);
    rez_mod_isolate_end();
    EXPECT_EQ(rez_mod_apu_write_hook, nullptr) << "closing the scope clears it";
}

TEST_F(Isolated, RefusalsInsideAScopeChangeNothing)
{
    // This is the cartridge's own content in full length, so the applies below have nothing wrong
    // with their input and can only be refused because of the scope.
    std::vector<uint8_t> payload(rez_mod_copy_cart_payload(nullptr, 0));
    ASSERT_FALSE(payload.empty());
    rez_mod_copy_cart_payload(payload.data(), (uint32_t)payload.size());
    ASSERT_EQ(rez_mod_isolate_begin(), 1);
    // Starts at a value other than 0 to show that a refusal writes the size too.
    uint32_t size = 99;
    EXPECT_EQ(rez_mod_prg_data_rw(&size), nullptr);
    EXPECT_EQ(size, 0u);
    const uint8_t byte = 1;
    EXPECT_EQ(rez_mod_ciram_upload(0, &byte, 1), 0);
    EXPECT_EQ(rez_mod_apply_cart_payload(payload.data(), (uint32_t)payload.size()), 0);
    EXPECT_EQ(rez_mod_apply_cart_data_payload(payload.data(), (uint32_t)payload.size()), 0);
    // The expected and the new payload are the same bytes the cartridge holds, so the guard itself
    // would be met.
    EXPECT_EQ(rez_mod_apply_cart_payload_guarded(payload.data(), payload.data(), (uint32_t)payload.size()), 0);
    EXPECT_EQ(rez_mod_allow_isolated_hooks(1), 1);
    rez_mod_isolate_end();
    EXPECT_EQ(rez_mod_allow_isolated_hooks(1), 0) << "only inside a scope";
}

// The return hook runs during isolated calls only when isolated hooks are allowed; it may call
// the game again (a nested call), keeping the outer call's CPU state itself.
uint32_t g_hook_calls = 0;
// Neither of the results a call gives, 0 or 1, so -1 means that the hook never made its nested
// call.
int g_nested_result = -1;
uint8_t g_nested_a = 0;
void nested_return_hook()
{
    g_hook_calls++;
    // The nested call's own return can bring the hook in again. Without this check each such
    // return would start another call.
    if (g_hook_calls != 1)
        return;
    // The nested call leaves its registers in cpu. The outer routine is still running on them, so
    // they are saved here and put back before the hook returns.
    const cpu_state outer = cpu;
    rez_mod_cpu_regs r{};
    r.s = 0xA0;
    // P = 0x24 has the carry clear, so the add gives 1 + 3 = 4, one less than it would with the
    // carry set.
    r.p = 0x24;
    r.a = 1;
    g_nested_result = rez_mod_call(MC_ADD_THREE, &r);
    g_nested_a = r.a;
    cpu = outer;
}

TEST_F(Isolated, ReturnHookRunsOnlyWhenIsolatedHooksAreAllowed)
{
    rez_mod_set_return_hook(nested_return_hook);
    // The hook makes its nested call only when the count reaches 1, so the count has to start from
    // 0.
    g_hook_calls = 0;
    ASSERT_EQ(rez_mod_isolate_begin(), 1);
    rez_mod_cpu_regs r = regs();
    ASSERT_EQ(rez_mod_call(MC_RET_OK, &r), 1);
    EXPECT_EQ(g_hook_calls, 0u) << "held back by default";
    ASSERT_EQ(rez_mod_allow_isolated_hooks(1), 1);
    rez_mod_call_stats before{};
    rez_mod_stats(&before);
    r = regs();
    EXPECT_EQ(rez_mod_call(MC_RET_OK, &r), 1);
    EXPECT_GE(g_hook_calls, 1u);
    EXPECT_EQ(g_nested_result, 1);
    EXPECT_EQ(g_nested_a, 4);
    rez_mod_call_stats after{};
    rez_mod_stats(&after);
    // One for the outer call and one for the nested call. The earlier call, made with hooks held
    // back, is already in the first reading.
    EXPECT_EQ(after.calls, before.calls + 2);
    rez_mod_isolate_end();
    rez_mod_set_return_hook(nullptr);
}

TEST_F(Isolated, SnapshotCopiesAndRestoresTheMachine)
{
    rez_snapshot *snapshot = rez_snapshot_new();
    ASSERT_NE(snapshot, nullptr);
    rez_snapshot_take(snapshot);
    // Taken with no emulation since the snapshot, so it describes the same machine state and can
    // be compared after the restore.
    const machine_copy before = machine_copy::take();
    EXPECT_EQ(std::memcmp(rez_snapshot_cpu_ram(snapshot), hw.ram, sizeof hw.ram), 0);
    uint32_t length = 0;
    const uint8_t *cart_ram = rez_snapshot_cart_ram(snapshot, &length);
    EXPECT_EQ(length, 8192u);
    ASSERT_NE(cart_ram, nullptr);
    ASSERT_EQ(rez_test::run_frames(2), 2u);
    // Makes sure the two frames really changed memory. Otherwise the comparison after the restore
    // would pass without proving anything.
    EXPECT_NE(rez_mem_state_hash(), before.mem_hash);
    rez_snapshot_restore(snapshot);
    expect_same(before, machine_copy::take());
    rez_snapshot_free(snapshot);
    // Freeing a null snapshot is allowed and does nothing.
    rez_snapshot_free(nullptr);
}

} // namespace

namespace {

class IsolatedJob : public ModFixture {
protected:
    // The fixture's RAM routine as the reset code copied it (operand as it stands now).
    std::vector<uint8_t> routine() const { return std::vector<uint8_t>(hw.ram + 0x300, hw.ram + 0x308); }
};

uint8_t keep_value(uint16_t, uint16_t, uint8_t value) { return value; }
int no_store(uint16_t, uint16_t, uint8_t) { return 0; }

// Sets up a job that is ready, then breaks one condition at a time and puts it right again, so
// that each 0 has a single cause. The order of the first checks matters: the scope has to be open
// before hooks can be allowed in it.
TEST_F(IsolatedJob, ReadyOnlyWhenEverythingHolds)
{
    const std::vector<uint8_t> bytes = routine();
    // 0xA9 is the opcode of LDA immediate. Finding it shows that the reset code has already copied
    // the routine to $0300.
    ASSERT_EQ(bytes[0], 0xA9);
    const rez_mod_isolated_job job{0x0300, bytes.data(), bytes.size()};
    EXPECT_EQ(rez_mod_isolated_job_ready(&job, 1, 20), 0) << "no scope";
    ASSERT_EQ(rez_mod_isolate_begin(), 1);
    EXPECT_EQ(rez_mod_isolated_job_ready(&job, 1, 20), 0) << "isolated hooks not allowed";
    ASSERT_EQ(rez_mod_allow_isolated_hooks(1), 1);
    // Sets the count and the limit by hand, which leaves 100 - 0 = 100 cycles: a job of 20 fits
    // and one of 101 does not.
    hw_isolated_cycles = 0;
    hw_isolated_budget = 100;
    EXPECT_EQ(rez_mod_isolated_job_ready(&job, 1, 20), 1);
    EXPECT_EQ(rez_mod_isolated_job_ready(&job, 1, 101), 0) << "more than the budget left";
    EXPECT_EQ(rez_mod_isolated_job_ready(nullptr, 1, 20), 0);
    EXPECT_EQ(rez_mod_isolated_job_ready(&job, 0, 20), 0);
    EXPECT_EQ(rez_mod_isolated_job_ready(&job, 1, 0), 0);

    std::vector<uint8_t> other = bytes;
    // Changes the operand of the LDA. An XOR with a value other than 0 is sure to differ from what
    // is in RAM.
    other[1] ^= 0x55;
    const rez_mod_isolated_job changed{0x0300, other.data(), other.size()};
    EXPECT_EQ(rez_mod_isolated_job_ready(&changed, 1, 20), 0) << "memory differs";
    // $0B00 is $0300 + $0800, the same RAM through a mirror. The bytes agree, so it is the address
    // that is refused.
    const rez_mod_isolated_job mirror{0x0B00, bytes.data(), bytes.size()};
    EXPECT_EQ(rez_mod_isolated_job_ready(&mirror, 1, 20), 0) << "mirrors do not count";
    // Eight bytes from $FFFE would run past $FFFF.
    const rez_mod_isolated_job wraps{0xFFFE, bytes.data(), bytes.size()};
    EXPECT_EQ(rez_mod_isolated_job_ready(&wraps, 1, 20), 0);
    const rez_mod_isolated_job empty{0x0300, bytes.data(), 0};
    EXPECT_EQ(rez_mod_isolated_job_ready(&empty, 1, 20), 0);

    // keep_value hands every byte back unchanged, so the job is refused because a policy is
    // present, not for what it does.
    ASSERT_EQ(rez_mod_set_ram_view(keep_value, no_store), 1);
    EXPECT_EQ(rez_mod_isolated_job_ready(&job, 1, 20), 0) << "a RAM policy is installed";
    rez_mod_set_ram_view(nullptr, nullptr);
    // The override is at $8000, far from the routine at $0300. Any installed row is enough to
    // refuse the job.
    ASSERT_EQ(rez_mod_set_rom_read_override(0x8000, 1), 1);
    EXPECT_EQ(rez_mod_isolated_job_ready(&job, 1, 20), 0) << "a ROM override is installed";
    rez_mod_clear_rom_read_overrides();
    cpu.irq_pending = 1;
    EXPECT_EQ(rez_mod_isolated_job_ready(&job, 1, 20), 0) << "an interrupt is pending";
    cpu.irq_pending = 0;
    // With every obstacle removed the job is ready again, so the refusals left nothing behind.
    EXPECT_EQ(rez_mod_isolated_job_ready(&job, 1, 20), 1);
    rez_mod_isolate_end();
}

TEST_F(IsolatedJob, ResumeChargesTheRoutinesCycles)
{
    ASSERT_EQ(rez_mod_isolate_begin(), 1);
    ASSERT_EQ(rez_mod_allow_isolated_hooks(1), 1);
    // Starts above 0 to show that the cycles are added to the count, 5 + 17 = 22, and do not
    // replace it.
    hw_isolated_cycles = 5;
    hw_isolated_budget = 1000;
    // $0307 is the last of the eight bytes of the routine at $0300, and execution goes on from
    // there.
    rez_mod_isolated_job_resume(17, 0x0022, 0x0307);
    EXPECT_EQ(hw_isolated_cycles, 5u + 17u);
    EXPECT_EQ(cpu.pc, 0x0307);
    EXPECT_EQ(hw.cpu_addr, 0x0022) << "the last cycle reads the address";
    rez_mod_isolate_end();
}

} // namespace
