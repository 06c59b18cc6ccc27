// The mod interface's memory, register, cartridge and hook operations.
#include <cstring>
#include <vector>

#include "core/hw_cart.h"
#include "core/hw_prg_guard.h"
#include "hw/ppu/hw_ppu.h"
#include "mod_fixture.h"
#include "rt_support.h"

namespace {

class ModMemory : public ModFixture {};

// One address with the single byte its poke may change. A refused address has -1 in both index
// fields.
struct poke_case {
    uint16_t address;
    int result;   // what rez_mod_poke answers
    int32_t ram;  // CPU RAM index that changes, or -1
    int32_t cart; // cartridge RAM offset that changes, or -1
};

TEST_F(ModMemory, PokeAndPeekFollowTheMemoryMap)
{
    const poke_case cases[] = {
        {0x0010, 1, 0x010, -1},  {0x0800, 1, 0x000, -1},  {0x1FFF, 1, 0x7FF, -1},
        {0x6000, 1, -1, 0x0000}, {0x7FFF, 1, -1, 0x1FFF}, {0x2000, 0, -1, -1},
        {0x4016, 0, -1, -1},     {0x5000, 0, -1, -1},     {0x8000, 0, -1, -1},
    };
    for (const poke_case &c : cases) {
        // The whole of both RAMs is copied, the one expected byte is changed in the copy, and
        // everything is compared. A store that also landed somewhere else is caught as well.
        std::vector<uint8_t> ram(hw.ram, hw.ram + sizeof hw.ram);
        std::vector<uint8_t> cart(hw_cart.cart_ram, hw_cart.cart_ram + 0x2000);
        const uint8_t prg = hw_cart.prg_rom[0];
        // Gives each row its own value, since the high bytes all differ: $0010 gets 0xA5 and $0800
        // gets 0xA5 ^ 0x08 = 0xAD.
        const uint8_t value = (uint8_t)(0xA5 ^ (c.address >> 8));
        EXPECT_EQ(rez_mod_poke(c.address, value), c.result) << std::hex << c.address;
        if (c.ram >= 0)
            ram[c.ram] = value;
        if (c.cart >= 0)
            cart[c.cart] = value;
        EXPECT_TRUE(std::memcmp(ram.data(), hw.ram, ram.size()) == 0) << std::hex << c.address;
        EXPECT_TRUE(std::memcmp(cart.data(), hw_cart.cart_ram, cart.size()) == 0) << std::hex << c.address;
        // Matters for the $8000 row: the refused poke must not have reached PRG ROM.
        EXPECT_EQ(hw_cart.prg_rom[0], prg);
        if (c.result) {
            EXPECT_EQ(rez_mod_peek(c.address), value);
            uint8_t out = 0;
            EXPECT_EQ(rez_mod_peek_ok(c.address, &out), 1);
            EXPECT_EQ(out, value);
        }
    }
    uint8_t out = 0x33;
    EXPECT_EQ(rez_mod_peek_ok(0x2002, &out), 0);
    EXPECT_EQ(out, 0x33) << "unreadable addresses leave the byte alone";
    // rez_mod_peek answers 0 for an address it cannot read, which looks the same as a stored 0. A
    // caller that has to tell them apart needs rez_mod_peek_ok.
    EXPECT_EQ(rez_mod_peek(0x4015), 0);
    EXPECT_EQ(rez_mod_peek(0x8000), 0x4C) << "PRG reads through the slot map";
}

uint32_t g_index = 0xFFFFFFFF;
uint8_t g_value = 0;
uint8_t g_old = 0;
uint32_t g_calls = 0;
// Watch indexes below 0x800 are CPU RAM and those from 0x800 on are cartridge RAM, so $6010
// arrives as 0x810. The old byte is read here to show that the store has not happened yet.
void watch(uint32_t index, uint8_t value, void *)
{
    g_calls++;
    g_index = index;
    g_value = value;
    g_old = index < 0x800 ? hw.ram[index] : hw_cart.cart_ram[index - 0x800];
}

TEST_F(ModMemory, PokeAnnouncesChangedWatchedCodeBytes)
{
    const hw_code_write_fn saved = hw_code_write;
    hw_code_write = watch;
    hw_code_watch[0x123] = 1;
    hw.ram[0x123] = 0x40;
    g_calls = 0;
    // $0923 is a mirror of $0123. The watch goes by the RAM index 0x123, so a poke through a
    // mirror is seen too.
    EXPECT_EQ(rez_mod_poke(0x0923, 0x40), 1); // mirror, same value
    EXPECT_EQ(g_calls, 0u) << "an unchanged byte is not announced";
    EXPECT_EQ(rez_mod_poke(0x0923, 0x41), 1);
    EXPECT_EQ(g_calls, 1u);
    EXPECT_EQ(g_index, 0x123u);
    EXPECT_EQ(g_value, 0x41);
    EXPECT_EQ(g_old, 0x40) << "announced before the store";
    EXPECT_EQ(hw.ram[0x123], 0x41);
    // Cartridge RAM goes through the watch only while cartridge watching is on.
    hw_code_watch[0x800 + 0x10] = 1;
    hw_cart.cart_ram[0x10] = 0;
    g_calls = 0;
    hw_code_cart_watch = 0;
    // The byte changes from 0 to 7 and is watched, so only the switch being off can explain the
    // silence. The next poke writes 8, because a second 7 would count as unchanged.
    EXPECT_EQ(rez_mod_poke(0x6010, 7), 1);
    EXPECT_EQ(g_calls, 0u);
    hw_code_cart_watch = 1;
    EXPECT_EQ(rez_mod_poke(0x6010, 8), 1);
    EXPECT_EQ(g_calls, 1u);
    EXPECT_EQ(g_index, 0x810u);
    // The switch, the watch bytes and the handler are global and are put back for the tests that
    // follow.
    hw_code_cart_watch = 0;
    hw_code_watch[0x123] = 0;
    hw_code_watch[0x810] = 0;
    hw_code_write = saved;
}

TEST_F(ModMemory, RegistersRoundTrip)
{
    rez_mod_cpu_regs r{};
    r.a = 0x12;
    r.x = 0x34;
    r.y = 0x56;
    r.s = 0x78;
    r.p = 0xDF; // every flag, bits 4 and 5 set
    // r.pc is 0 here, so a PC taken from r would show in the check below.
    const uint16_t pc = cpu.pc;
    rez_mod_set_regs(&r);
    EXPECT_EQ(cpu.pc, pc) << "PC is not changed";
    rez_mod_cpu_regs out{};
    rez_mod_regs(&out);
    EXPECT_EQ(out.a, 0x12);
    EXPECT_EQ(out.x, 0x34);
    EXPECT_EQ(out.y, 0x56);
    EXPECT_EQ(out.s, 0x78);
    // 0xDF loses bit 4 and becomes 0xCF, then bit 5 is added: 0xEF. The six real flags come back
    // as they were given.
    EXPECT_EQ(out.p, 0xEF) << "bit 5 reads 1, bit 4 reads 0";
    EXPECT_EQ(out.pc, pc);
    r.p = 0x00;
    rez_mod_set_regs(&r);
    rez_mod_regs(&out);
    EXPECT_EQ(out.p, 0x20);
    // Both functions accept a null pointer and do nothing with it.
    rez_mod_set_regs(nullptr);
    rez_mod_regs(nullptr);
}

// The fixture's 32 KB of PRG fill $8000 to $FFFF, so the offset is the address less $8000: $9ABC
// gives 0x1ABC. Outside PRG the answer is -1, because 0 is a real offset.
TEST_F(ModMemory, PrgOffsetFollowsTheSlotMap)
{
    EXPECT_EQ(rez_mod_prg_offset(0x8000), 0);
    EXPECT_EQ(rez_mod_prg_offset(0xFFFF), 0x7FFF);
    EXPECT_EQ(rez_mod_prg_offset(0x9ABC), 0x1ABC);
    EXPECT_EQ(rez_mod_prg_offset(0x7FFF), -1);
    EXPECT_EQ(rez_mod_prg_offset(0x0000), -1);
}

// Nothing is written through the pointer here. The PRG counts as modified from the moment the
// pointer is handed out, as later writes through it cannot be seen. Code that only wants to read
// should not ask for it.
TEST_F(ModMemory, PrgDataRwMarksThePrgModified)
{
    ASSERT_EQ(hw_prg_modified, 0);
    const uint64_t epoch = hw_prg_guard_epoch;
    uint32_t size = 0;
    uint8_t *prg = rez_mod_prg_data_rw(&size);
    ASSERT_NE(prg, nullptr);
    EXPECT_EQ(size, 0x8000u);
    EXPECT_EQ(prg, hw_cart.prg_rom);
    EXPECT_EQ(hw_prg_modified, 1);
    EXPECT_GT(hw_prg_guard_epoch, epoch);
    uint64_t length = 0;
    EXPECT_EQ(hw_prg_guard_image(&length), nullptr) << "an untracked write";
}

TEST_F(ModMemory, ChrPokeNeedsAWritableSlot)
{
    // The fixture has CHR ROM: no slot is writable.
    const uint8_t before = hw_cart.chr[0x10];
    // The XOR makes the value differ from the byte in place, so a store would be noticed.
    EXPECT_EQ(rez_mod_chr_poke(0x0010, (uint8_t)(before ^ 0xFF)), 0);
    EXPECT_EQ(hw_cart.chr[0x10], before);
    // $2000 is the first address past the 8 KB pattern space.
    EXPECT_EQ(rez_mod_chr_poke(0x2000, 1), 0);
}

TEST_F(ModMemory, CiramUploadIsBoundsChecked)
{
    uint32_t size = 0;
    uint8_t *ciram = rez_ppu_ciram(&size);
    ASSERT_NE(ciram, nullptr);
    ASSERT_EQ(size, 2048u);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    // 2044 + 4 = 2048 just fits. The same upload one byte further on, at 2045, is refused as a
    // whole.
    EXPECT_EQ(rez_mod_ciram_upload(2044, bytes, 4), 1);
    EXPECT_EQ(std::memcmp(ciram + 2044, bytes, 4), 0);
    std::vector<uint8_t> copy(ciram, ciram + size);
    EXPECT_EQ(rez_mod_ciram_upload(2045, bytes, 4), 0);
    EXPECT_EQ(rez_mod_ciram_upload(0, nullptr, 4), 0);
    // In 32 bits 0xFFFFFFFF + 4 wraps round to 3, which a plain check of the sum against 2048
    // would let through.
    EXPECT_EQ(rez_mod_ciram_upload(0xFFFFFFFFu, bytes, 4), 0) << "no wrap-around";
    // A length of 0 at the very end is allowed, since it does not reach past 2048.
    EXPECT_EQ(rez_mod_ciram_upload(2048, bytes, 0), 1) << "an empty upload";
    EXPECT_TRUE(std::memcmp(copy.data(), ciram, size) == 0);
}

// Works through one payload in steps. The PRG change comes last, because the checks before it need
// hw_prg_modified to be still 0.
TEST_F(ModMemory, PayloadCopyAndApply)
{
    const uint32_t size = rez_mod_copy_cart_payload(nullptr, 0);
    ASSERT_EQ(size, 0x8000u + 0x2000u) << "PRG then CHR ROM";
    std::vector<uint8_t> payload(size);
    // A buffer that is too small gets the same answer as a good one, so the caller has to compare
    // the result with its buffer size to know whether anything was copied.
    EXPECT_EQ(rez_mod_copy_cart_payload(payload.data(), size - 1), size) << "too small: size only";
    EXPECT_EQ(rez_mod_copy_cart_payload(payload.data(), size), size);
    EXPECT_EQ(std::memcmp(payload.data(), hw_cart.prg_rom, 0x8000), 0);
    EXPECT_EQ(std::memcmp(payload.data() + 0x8000, hw_cart.chr, 0x2000), 0);

    // Bad input: nothing changes.
    EXPECT_EQ(rez_mod_apply_cart_payload(payload.data(), size - 1), 0);
    EXPECT_EQ(rez_mod_apply_cart_payload(nullptr, size), 0);
    EXPECT_EQ(rez_mod_apply_cart_data_payload(payload.data(), size + 1), 0);
    EXPECT_EQ(rez_mod_apply_cart_payload_guarded(nullptr, payload.data(), size), 0);
    EXPECT_EQ(hw_prg_modified, 0);

    // An identical payload changes nothing and marks nothing.
    EXPECT_EQ(rez_mod_apply_cart_payload(payload.data(), size), 1);
    EXPECT_EQ(hw_prg_modified, 0);

    // CHR ROM part.
    payload[0x8000 + 5] ^= 0xFF;
    // The PRG part still equals the cartridge, so only CHR is written and the PRG is not marked.
    EXPECT_EQ(rez_mod_apply_cart_payload(payload.data(), size), 1);
    EXPECT_EQ(hw_cart.chr[5], payload[0x8000 + 5]);
    EXPECT_EQ(hw_prg_modified, 0) << "only the CHR part differed";

    // A PRG change.
    payload[0x100] ^= 0xFF;
    // The CHR part has matched the cartridge since the last apply, so this time the PRG byte is
    // the only difference.
    EXPECT_EQ(rez_mod_apply_cart_payload(payload.data(), size), 1);
    EXPECT_EQ(hw_cart.prg_rom[0x100], payload[0x100]);
    EXPECT_EQ(hw_prg_modified, 1);
}

TEST_F(ModMemory, UnsupportedBoardRefusesCartridgeOperations)
{
    // Taken while the board is still supported, since the copy is refused afterwards as well. The
    // applies below then have a payload of the right size and fail because of the board alone.
    std::vector<uint8_t> payload(rez_mod_copy_cart_payload(nullptr, 0));
    rez_mod_copy_cart_payload(payload.data(), (uint32_t)payload.size());
    const uint16_t board = hw_cart.mapper;
    hw_cart.mapper = 20; // the disk system: no PRG ROM in this sense
    EXPECT_EQ(rez_mod_copy_cart_payload(nullptr, 0), 0u);
    EXPECT_EQ(rez_mod_apply_cart_payload(payload.data(), (uint32_t)payload.size()), 0);
    EXPECT_EQ(rez_mod_apply_cart_data_payload(payload.data(), (uint32_t)payload.size()), 0);
    EXPECT_EQ(rez_mod_prg_offset(0x8000), -1);
    uint32_t size = 5;
    EXPECT_EQ(rez_mod_prg_data_rw(&size), nullptr);
    EXPECT_EQ(size, 0u);
    // The real board number goes back before the fixture is taken down.
    hw_cart.mapper = board;
    EXPECT_EQ(hw_prg_modified, 0);
}

TEST_F(ModMemory, RomReadOverrideTableHoldsSixtyFourRows)
{
    // The refused address must not use up a row: the loop below still has to fit all 64.
    EXPECT_EQ(rez_mod_set_rom_read_override(0x7123, 0x99), 0) << "below $8000";
    for (unsigned i = 0; i < 64; i++)
        ASSERT_EQ(rez_mod_set_rom_read_override((uint16_t)(0x8000 + i), (uint8_t)i), 1) << i;
    EXPECT_EQ(rez_mod_rom_read_override_count(), 64u);
    EXPECT_EQ(hw_slots.rom_read_override_count, 64u) << "the machine's slot follows the table";
    EXPECT_EQ(rez_mod_set_rom_read_override(0x9000, 1), 0) << "the 65th row";
    // PRG rows share the table with address rows, so a full table refuses them too, even though
    // the expected byte given here is right.
    EXPECT_EQ(rez_mod_set_prg_read_override(0x10, hw_cart.prg_rom[0x10], 1), 0);
    // An address already in the table has its value replaced, which works in a full table. Rows
    // stay in the order they were added, so $8005 is row 5.
    EXPECT_EQ(rez_mod_set_rom_read_override(0x8005, 0xEE), 1) << "updating a row";
    EXPECT_EQ(rez_mod_rom_read_overrides[5].value, 0xEE);
    EXPECT_EQ(rez_mod_rom_read_override_count(), 64u);
    rez_mod_clear_rom_read_overrides();
    EXPECT_EQ(rez_mod_rom_read_override_count(), 0u);
    EXPECT_EQ(hw_slots.rom_read_override_count, 0u);
    // An empty table is published as a null pointer, so the count has to be looked at before the
    // rows.
    EXPECT_EQ(rez_mod_rom_read_overrides, nullptr);
}

TEST_F(ModMemory, PrgRowsAreRemovedInOrder)
{
    const uint8_t *prg = hw_cart.prg_rom;
    ASSERT_EQ(rez_mod_set_prg_read_override(1, prg[1], 0x11), 1);
    ASSERT_EQ(rez_mod_set_rom_read_override(0x8002, 0x22), 1);
    ASSERT_EQ(rez_mod_set_prg_read_override(3, prg[3], 0x33), 1);
    // A PRG row names the byte it expects to cover. The XOR makes that byte wrong, so the row is
    // refused and not added.
    EXPECT_EQ(rez_mod_set_prg_read_override(4, (uint8_t)(prg[4] ^ 1), 0x44), 0);
    // The PRG is 0x8000 bytes long, so the last valid offset is 0x7FFF.
    EXPECT_EQ(rez_mod_set_prg_read_override(0x8000, 0, 0), 0) << "beyond the PRG";
    EXPECT_EQ(rez_mod_remove_prg_read_override(1), 1);
    EXPECT_EQ(rez_mod_remove_prg_read_override(1), 0);
    ASSERT_EQ(rez_mod_rom_read_override_count(), 2u);
    // The rows behind the removed one move up without changing their order: $8002 goes to row 0
    // and PRG offset 3 to row 1. A row number is therefore not a lasting handle.
    EXPECT_EQ(rez_mod_rom_read_overrides[0].address, 0x8002);
    EXPECT_EQ(rez_mod_rom_read_overrides[1].prg_offset, 3u);
}

uint8_t read_policy(uint16_t, uint16_t, uint8_t value) { return value; }
int write_policy(uint16_t, uint16_t, uint8_t) { return 0; }

// A read and a write policy are installed together or cleared together, and half a pair is
// refused. The read hook is the one way here to have a read policy alone, and it drops a write
// policy that was set before.
TEST_F(ModMemory, RamPoliciesComeInPairs)
{
    ASSERT_EQ(rez_mod_set_ram_view(read_policy, write_policy), 1);
    EXPECT_EQ(rez_mod_set_ram_view(read_policy, nullptr), 0);
    EXPECT_EQ(rez_mod_set_ram_view(nullptr, write_policy), 0);
    EXPECT_EQ(rez_cpu_ram_read_policy, read_policy) << "a refused pair changes nothing";
    EXPECT_EQ(rez_cpu_ram_write_policy, write_policy);
    rez_mod_set_ram_read_hook(read_policy);
    EXPECT_EQ(rez_cpu_ram_write_policy, nullptr) << "the read hook clears the write policy";
    EXPECT_EQ(rez_mod_set_ram_view(nullptr, nullptr), 1);
    EXPECT_EQ(rez_cpu_ram_read_policy, nullptr);
}

uint32_t g_returns = 0;
void count_return() { g_returns++; }

TEST_F(ModMemory, ReturnHookSeesEveryReturnOfTheGame)
{
    rez_mod_set_return_hook(count_return);
    // The CPU calls the interface's own observer and not count_return directly. Removing the hook
    // has to take that observer out again, which the last check covers.
    EXPECT_EQ(rez_cpu_rts_observer, rez_mod_return_observer);
    EXPECT_EQ(hw_slots.interval_return_observer, rez_mod_return_observer) << "intervals stay open under it";
    g_returns = 0;
    ASSERT_EQ(rez_test::run_frames(1), 1u);
    EXPECT_GT(g_returns, 100u) << "the main loop returns from two routines per pass";
    rez_mod_set_return_hook(nullptr);
    EXPECT_EQ(rez_cpu_rts_observer, nullptr);
}

// Payloads against the translated test image, whose code-byte map marks translated bytes.
class ModPayloadImage : public RuntimeImage {};

// Takes the same two changed bytes through the data-only apply and the guarded one. The data-only
// apply is all or nothing: one translated byte that differs refuses the whole payload.
TEST_F(ModPayloadImage, DataOnlyPayloadRefusesCodeBytes)
{
    ASSERT_EQ(rez_native_prg_code_byte(0x1000), 1) << "the image translated $9000 of bank 1";
    ASSERT_EQ(rez_native_prg_code_byte(0x3000), 0);
    std::vector<uint8_t> original(rez_mod_copy_cart_payload(nullptr, 0));
    ASSERT_EQ(original.size(), (size_t)RT_PRG_SIZE) << "CHR RAM: the payload is the PRG";
    rez_mod_copy_cart_payload(original.data(), (uint32_t)original.size());

    std::vector<uint8_t> code = original;
    // This change would be accepted alone, as the next payload shows. Here it must stay out of the
    // PRG because the code byte beside it is refused.
    code[0x3000] ^= 1; // data
    code[0x1000] ^= 1; // code
    EXPECT_EQ(rez_mod_apply_cart_data_payload(code.data(), (uint32_t)code.size()), 0);
    EXPECT_EQ(std::memcmp(hw_cart.prg_rom, original.data(), original.size()), 0) << "the PRG is untouched";
    EXPECT_EQ(hw_prg_data_modified, 0);
    EXPECT_EQ(hw_prg_modified, 0);

    std::vector<uint8_t> data = original;
    data[0x3000] ^= 1;
    EXPECT_EQ(rez_mod_apply_cart_data_payload(data.data(), (uint32_t)data.size()), 1);
    EXPECT_EQ(hw_cart.prg_rom[0x3000], data[0x3000]);
    EXPECT_EQ(hw_prg_data_modified, 1);
    EXPECT_EQ(hw_rom_reads_live, 1);
    // A data change has a mark of its own and leaves the general one at 0. Only the code change at
    // the end sets that.
    EXPECT_EQ(hw_prg_modified, 0);

    // The guarded apply needs the cartridge to hold exactly the expected payload.
    EXPECT_EQ(rez_mod_apply_cart_payload_guarded(original.data(), code.data(), (uint32_t)code.size()), 0);
    // code and data have the same byte at 0x3000 and differ only at 0x1000, so this apply changes
    // exactly one translated byte.
    EXPECT_EQ(rez_mod_apply_cart_payload_guarded(data.data(), code.data(), (uint32_t)code.size()), 1);
    EXPECT_EQ(std::memcmp(hw_cart.prg_rom, code.data(), code.size()), 0);
    EXPECT_EQ(hw_prg_modified, 1) << "the code change went through the full apply";
}

} // namespace
