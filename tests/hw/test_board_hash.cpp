// Board state hash and "cart." dump lines per board: which fields each board folds into its
// hash (and which it must leave out), the exact order and width of the hashed values, and the
// exact dump lines with their formats.
#include "platform/pl_os.h"
#include "board_test.h"

#include "core/rez_trace.h"
#include "hw/hw_expsound.h"
#include "hw/hw_opll.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace board_test;

// The boards of these families (MMC1, discrete latch boards, Konami, Namco, Sunsoft, Jaleco,
// Irem, Taito, MMC2/MMC4), plus MMC3 as a board that hashes only the common part.
const int boards[] = {1,   155, 0,   2,   3,  7,  11, 13, 31,  34,  40,  41,  66,  70,  71,  72,  77,
                      78,  79,  86,  87,  89, 92, 93, 94, 97,  101, 113, 140, 144, 146, 148, 152, 180,
                      184, 185, 228, 232, 21, 22, 23, 25, 24,  26,  73,  75,  85,  19,  210, 76,  69,
                      67,  68,  18,  32,  65, 33, 48, 80, 207, 82,  552, 9,   10,  4};

// Powers on a default cartridge with the layout the board needs. A refused load is recorded with
// EXPECT and returned as false, so callers skip that board and still test the others.
bool load_board(int mapper)
{
    Cart c;
    c.mapper = (unsigned)mapper;
    c.ram_nibbles = 7; // 8 KB of PRG-RAM
    // Boards whose loader checks ask for a particular layout.
    if (mapper == 40) {
        c.prg = 64 * KB;
        c.chr = 8 * KB;
        c.ram_nibbles = 0;
    } else if (mapper == 77) {
        c.chr = 8 * KB;
        c.chr_ram_nibbles = 7;
        c.four_screen = true;
    } else if (mapper == 185) {
        c.prg = 32 * KB;
        c.chr = 8 * KB;
        c.ram_nibbles = 0;
    } else if (mapper == 210) {
        c.ram_nibbles = 0;
    }
    std::string error;
    const bool ok = load(c, &error);
    EXPECT_TRUE(ok) << "board " << mapper << ": " << error;
    return ok;
}

// Boards whose hash includes the wide CHR registers and the 16-bit counter. The set serves both as
// the expectation in field_cases and as the branch condition in expected_hash, so a change here
// affects both tests. Numbers absent from the boards list, such as 16 and 153, have no effect.
const std::set<int> vrc_set = {16, 21, 22, 23, 24, 25, 26, 40, 65, 67, 73, 80, 82, 85, 153, 157, 159, 207, 552};
const std::set<int> all_boards(std::begin(boards), std::end(boards));
std::set<int> only(std::initializer_list<int> b) { return std::set<int>(b); }

// One register-block field: how to change it, and the boards whose hash includes it.
struct field_case {
    const char *name;
    // Must undo itself when applied twice, because the test calls it a second time to restore the
    // field. An XOR with a nonzero constant does that.
    std::function<void(hw_cart_state &)> change;
    std::set<int> hashed_by;
};

std::vector<field_case> field_cases()
{
    std::vector<field_case> f;
    const std::set<int> none;
    // The index is captured by value because the closures run long after this loop has ended. The
    // names carry no index, so a failure names the array but not the element.
    for (int i = 0; i < 8; i++) {
        f.push_back({"prg_off", [i](hw_cart_state &c) { c.prg_off[i] ^= 0x1000; }, all_boards});
        f.push_back({"chr_off", [i](hw_cart_state &c) { c.chr_off[i] ^= 0x400; }, all_boards});
        f.push_back({"reg", [i](hw_cart_state &c) { c.reg[i] ^= 0x5A; }, all_boards});
        f.push_back({"vrc_chr", [i](hw_cart_state &c) { c.vrc_chr[i] ^= 0x155; }, vrc_set});
    }
// The field name is turned into a string for the failure message, so message and field cannot
// drift apart.
#define COMMON(field) f.push_back({#field, [](hw_cart_state &c) { c.field ^= 0x21; }, all_boards})
    COMMON(mirroring);
    COMMON(wram_readable);
    COMMON(wram_writable);
    COMMON(shift);
    COMMON(shift_count);
    COMMON(ctrl);
    COMMON(chr0);
    COMMON(chr1);
    COMMON(prg);
    COMMON(bank_select);
    COMMON(mirror_reg);
    COMMON(ram_protect);
    COMMON(irq_latch);
    COMMON(irq_counter);
    COMMON(irq_reload);
    COMMON(irq_enable);
    COMMON(irq_out);
    COMMON(a12);
    COMMON(latch);
#undef COMMON
// The field argument may also be an array element, such as vrc6_regs[8]. The value must be nonzero
// within the width of the field, or the XOR changes nothing and the hash stays the same.
#define FIELD(field, value, set) f.push_back({#field, [](hw_cart_state &c) { c.field ^= value; }, set})
    // Never hashed: machine-side bookkeeping and flags that follow from the header.
    FIELD(has_ram, 1, none);
    FIELD(a12_low_cycle, 77, none);
    FIELD(chr_read_count, 3, none);
    FIELD(ram_bank_off, 0x2000, none);
    FIELD(chr_writable[2], 1, none);
    FIELD(reserved[5], 9, none);
    // MMC2 / MMC4 (and the Oeka Kids board outside these families).
    FIELD(pattern_pending, 1, only({9, 10, 96}));
    FIELD(pattern_addr, 0x1FD8, only({9, 10, 96}));
    // Konami-style counters.
    FIELD(irq_latch16, 0x1234, vrc_set);
    FIELD(irq_counter16, 0x4321, vrc_set);
    FIELD(irq_prescaler, 0x55, vrc_set);
    FIELD(irq_mode, 5, vrc_set);
    // Flips bit 16, which a hash that kept only the low 16 bits would miss.
    FIELD(write_cycle, 0x10000, vrc_set);
    // VRC6 sound.
    FIELD(vrc6_regs[0], 7, only({24, 26}));
    FIELD(vrc6_regs[8], 7, only({24, 26}));
    FIELD(vrc6_timer[1], 300, only({24, 26}));
    FIELD(vrc6_step[2], 4, only({24, 26}));
    FIELD(vrc6_control, 2, only({24, 26}));
    FIELD(vrc6_accumulator, 9, only({24, 26}));
    // VRC7 sound.
    FIELD(vrc7_address, 0x30, only({85}));
    FIELD(vrc7_phase, 12345, only({85}));
    FIELD(vrc7_output, 0x40, only({85}));
    FIELD(vrc7_reg[0], 0x11, only({85}));
    // Together with register 0 this covers both ends of the array, so a loop that stops one short
    // is noticed.
    FIELD(vrc7_reg[63], 0x11, only({85}));
    // Namco image and the CHR-nametable bits.
    FIELD(n163_reg[0], 0x33, only({19, 210}));
    FIELD(n163_reg[15], 0x33, only({19, 210}));
    FIELD(n175_ram_enable, 1, only({19, 210}));
    FIELD(n163_addr, 0x7F, only({19, 210}));
    FIELD(n163_autoinc, 1, only({19, 210}));
    FIELD(n163_divider, 3, only({19, 210}));
    FIELD(n163_channel, 6, only({19, 210}));
    // 0x8001 flips the lowest and the highest bit, so both bytes of the counter change.
    FIELD(n163_irq_counter, 0x8001, only({19, 210}));
    // Changes the high byte alone, so a hash that took only the low byte would fail here. The
    // masks for ss88_counter and fme7_counter work the same way.
    FIELD(n163_output, 0x100, only({19, 210}));
    FIELD(chr_nt_bits, 0x10, only({19, 210}));
    // Jaleco SS88006 image.
    FIELD(ss88_prg[2], 9, only({18}));
    FIELD(ss88_chr[7], 9, only({18}));
    FIELD(ss88_ram_ctrl, 3, only({18}));
    FIELD(ss88_latch[3], 9, only({18}));
    FIELD(ss88_irq_ctrl, 5, only({18}));
    FIELD(ss88_mirror, 2, only({18}));
    FIELD(ss88_counter, 0x1200, only({18}));
    // RAMBO-1 image (outside these families; its boards are not in the list, so never hashed here).
    FIELD(rambo_reg[3], 9, only({64, 158}));
    FIELD(rambo_nt_page[7], 1, only({64, 158}));
    // FME-7 and 5B images.
    FIELD(fme7_command, 0xC, only({69}));
    FIELD(fme7_chr[4], 0x44, only({69}));
    FIELD(fme7_ram_bank, 0xC1, only({69}));
    FIELD(fme7_prg[2], 5, only({69}));
    FIELD(fme7_mirror, 3, only({69}));
    FIELD(fme7_irq_ctrl, 0x81, only({69}));
    FIELD(fme7_counter, 0x8000, only({69}));
    FIELD(s5b_reg[15], 0x3C, only({69}));
    FIELD(s5b_address, 0xE, only({69}));
    FIELD(s5b_prescale, 1, only({69}));
    FIELD(s5b_half, 1, only({69}));
    FIELD(s5b_noise_count, 7, only({69}));
    FIELD(s5b_tone_out, 5, only({69}));
    FIELD(s5b_env, 9, only({69}));
    FIELD(s5b_env_up, 1, only({69}));
    FIELD(s5b_env_hold, 1, only({69}));
    FIELD(s5b_tone_count[2], 0x123, only({69}));
    FIELD(s5b_env_count, 0x321, only({69}));
    // Bit 16 is the top bit of the 17-bit shift register and lies in the third byte of the hashed
    // value.
    FIELD(s5b_lfsr, 0x10000, only({69}));
    // MMC5 (not a board of these families: never hashed by them).
    FIELD(mmc5_prg_bank[1], 3, only({5}));
    FIELD(mmc5_timer_cycle, 99, only({5}));
#undef FIELD
    return f;
}

// Takes a base hash per board, then flips one field at a time in the live state and compares. Both
// directions count: vrc6_control must change the hash on board 24 and must leave it alone on board
// 23.
TEST(BoardHash, EachBoardHashesItsFieldsAndNoOthers)
{
    const std::vector<field_case> fields = field_cases();
    for (int mapper : boards) {
        if (!load_board(mapper))
            continue;
        const uint64_t h0 = hw_cart_state_hash(0x1234);
        // Hashing twice must give the same result, which also shows that the hash does not disturb
        // the state it reads.
        EXPECT_EQ(hw_cart_state_hash(0x1234), h0) << mapper;
        EXPECT_NE(hw_cart_state_hash(0x1235), h0) << mapper << ": the seed is mixed in";
        for (const field_case &f : fields) {
            f.change(hw_cart);
            const bool changed = hw_cart_state_hash(0x1234) != h0;
            // EXPECT lets the loop go on, so one run lists all the wrong fields of a board.
            EXPECT_EQ(changed, f.hashed_by.count(mapper) == 1)
                << "board " << mapper << ", field " << f.name << (changed ? " is hashed" : " is not hashed");
            f.change(hw_cart); // every change is an XOR: applying it again restores the field
            // ASSERT, because a field that was not restored would make the comparisons for the
            // remaining fields meaningless.
            ASSERT_EQ(hw_cart_state_hash(0x1234), h0) << "board " << mapper << ", field " << f.name;
        }
        rez_cart_unload();
    }
}

// Two machines in the same board state hash alike whatever their history.
TEST(BoardHash, SameStateSameHashWhateverTheHistory)
{
    Cart c;
    c.mapper = 23;
    ASSERT_TRUE(load(c, nullptr));
    write_all({{0x8000, 3}, {0xB000, 5}, {0xB001, 1}, {0x9000, 1}});
    const uint64_t direct = hw_cart_state_hash(7);
    ASSERT_TRUE(load(c, nullptr));
    // The detours differ, but the last value written to each address is the same as in the first
    // run: 3 at 0x8000, 5 at 0xB000, 1 at 0xB001 and 1 at 0x9000.
    write_all({{0x8000, 9}, {0xB000, 2}, {0x9000, 3}, {0xB001, 1}, {0xB000, 5}, {0x8000, 3}, {0x9000, 1}});
    EXPECT_EQ(hw_cart_state_hash(7), direct);
    rez_cart_unload();
}

// Reference fold of the hashed values, written from the documented order and widths.
struct fold {
    uint64_t h = 0;
    // The multiplication makes the order count: adding 2 then 3 gives 265, while 3 then 2 gives
    // 395. As 131 is odd, multiplying by it loses nothing modulo 2^64, so a single changed value
    // still shows in h.
    void add(uint64_t x) { h = h * 131 + x; }
    // The value is widened with its sign, so -5 is added as 0xFFFFFFFFFFFFFFFB and not as the
    // 16-bit 0xFFFB.
    void add_signed(int64_t x) { h = h * 131 + (uint64_t)x; }
    void le16(uint16_t v)
    {
        // Two steps, low byte first, are not the same as one step with the whole value: from h =
        // 0, 0x1234 gives 52 * 131 + 18 = 6830 instead of 4660.
        add(v & 0xFF);
        add(v >> 8);
    }
    void le32(uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            add((v >> (8 * i)) & 0xFF);
    }
};

// Folds the common fields first, then at most one board family's block, then mixes in the seed. A
// field added to the real hash must be added here at the same position and width, and to
// field_cases as well.
uint64_t expected_hash(uint64_t seed)
{
    const hw_cart_state &c = hw_cart;
    const int m = c.mapper;
    fold k;
    // The whole 32-bit offset is one value, including the tag bits for RAM and open slots.
    for (uint32_t v : c.prg_off)
        k.add(v);
    for (uint32_t v : c.chr_off)
        k.add(v);
    for (uint8_t v : {c.mirroring, c.wram_readable, c.wram_writable, c.shift, c.shift_count, c.ctrl, c.chr0, c.chr1,
                      c.prg, c.bank_select})
        k.add(v);
    // The eight registers sit between bank_select and mirror_reg, which is why the single bytes
    // are split into two lists.
    for (uint8_t v : c.reg)
        k.add(v);
    for (uint8_t v : {c.mirror_reg, c.ram_protect, c.irq_latch, c.irq_counter, c.irq_reload, c.irq_enable, c.irq_out,
                      c.a12, c.latch})
        k.add(v);
    if (m == 9 || m == 10) {
        k.add(c.pattern_pending);
        k.add(c.pattern_addr);
    } else if (m == 19 || m == 210) {
        for (uint8_t v : c.n163_reg)
            k.add(v);
        // The trailing 0 matters: adding it still multiplies h by 131, so leaving it out would
        // change the result. The 0 in the board 69 block has the same effect.
        for (uint8_t v : {c.n175_ram_enable, c.n163_addr, c.n163_autoinc, c.n163_divider, c.n163_channel, (uint8_t)0})
            k.add(v);
        k.le16(c.n163_irq_counter);
        // The signed output is cut to 16 bits before it is split, so -7 becomes 0xFFF9 and goes in
        // as 0xF9, then 0xFF.
        k.le16((uint16_t)c.n163_output);
        k.add(c.chr_nt_bits);
    } else if (vrc_set.count(m)) {
        // These 16-bit registers go in as whole values, unlike the tone counts of board 69, which
        // go in as two bytes.
        for (uint16_t v : c.vrc_chr)
            k.add(v);
        k.add(c.irq_latch16);
        k.add(c.irq_counter16);
        k.add_signed(c.irq_prescaler);
        k.add(c.irq_mode);
        k.add(c.write_cycle);
        // The sound blocks are nested here because they follow the counter fields; boards 24, 26
        // and 85 have both.
        if (m == 24 || m == 26) {
            for (int ch = 0; ch < 3; ch++) {
                // The order is by channel, not by array: channel 1 adds vrc6_regs[3] to [5], then
                // vrc6_timer[1], then vrc6_step[1].
                for (int r = 0; r < 3; r++)
                    k.add(c.vrc6_regs[ch * 3 + r]);
                k.add(c.vrc6_timer[ch]);
                k.add(c.vrc6_step[ch]);
            }
            k.add(c.vrc6_control);
            k.add(c.vrc6_accumulator);
        } else if (m == 85) {
            k.add(c.vrc7_address);
            k.add(c.vrc7_phase);
            // Cut to 16 bits without sign extension, so -7 goes in as 65529. The prescaler above
            // is sign-extended instead.
            k.add((uint16_t)c.vrc7_output);
            for (uint8_t v : c.vrc7_reg)
                k.add(v);
            // Then the FM core's running state, when the board has one.
            if (const OPLL *o = expsound_fm_core()) {
                // These values live in the FM core and not in hw_cart, so scramble does not touch
                // them. The test sees them as loading the board left them.
                k.add(o->pm_phase);
                k.add((uint64_t)(int64_t)o->am_phase);
                k.add(o->eg_counter);
                k.add(o->noise);
                for (const OPLL_SLOT &sl : o->slot) {
                    // The braces fix the order of the seven values per slot. The two outputs pass
                    // through int64_t so that negative samples are sign-extended.
                    for (uint64_t v : {(uint64_t)sl.phase, (uint64_t)sl.eg_out, (uint64_t)sl.eg_state,
                                       (uint64_t)(int64_t)sl.output[0], (uint64_t)(int64_t)sl.output[1],
                                       (uint64_t)sl.key, (uint64_t)sl.update})
                        k.add(v);
                }
            }
        }
    } else if (m == 18) {
        for (uint8_t v : c.ss88_prg)
            k.add(v);
        for (uint8_t v : c.ss88_chr)
            k.add(v);
        k.add(c.ss88_ram_ctrl);
        for (uint8_t v : c.ss88_latch)
            k.add(v);
        k.add(c.ss88_irq_ctrl);
        k.add(c.ss88_mirror);
        k.le16(c.ss88_counter);
    } else if (m == 69) {
        // The RAM bank is folded between the CHR and the PRG registers, so it is not grouped with
        // the command.
        k.add(c.fme7_command);
        for (uint8_t v : c.fme7_chr)
            k.add(v);
        k.add(c.fme7_ram_bank);
        for (uint8_t v : c.fme7_prg)
            k.add(v);
        k.add(c.fme7_mirror);
        k.add(c.fme7_irq_ctrl);
        k.add(0);
        k.le16(c.fme7_counter);
        for (uint8_t v : c.s5b_reg)
            k.add(v);
        for (uint8_t v : {c.s5b_address, c.s5b_prescale, c.s5b_half, c.s5b_noise_count, c.s5b_tone_out, c.s5b_env,
                          c.s5b_env_up, c.s5b_env_hold})
            k.add(v);
        for (uint16_t v : c.s5b_tone_count)
            k.le16(v);
        k.le16(c.s5b_env_count);
        // Four bytes go in although the register has 17 bits; the zero top byte still takes a step
        // of its own.
        k.le32(c.s5b_lfsr);
    }
    // Only the fold is written out again in this test. The final mixing with the seed comes from
    // core/rez_trace.h.
    return rez_trace_mix(seed, k.h);
}

// Fills every field a board of these families may hash with distinct values, so that a value
// hashed out of order, at another width or with the wrong sign gives another result.
void scramble(uint32_t seed)
{
    hw_cart_state &c = hw_cart;
    uint32_t x = seed;
    // A small linear congruential generator, so a seed gives the same sequence on each platform.
    // The low 8 bits are dropped because they repeat after short periods, which leaves 24 bits per
    // call.
    auto next = [&x]() {
        x = x * 1103515245u + 12345u;
        return x >> 8;
    };
    // The mask leaves multiples of 4 KB below 256 KB with the tag bits clear. The CHR mask below
    // does the same with 1 KB steps below 128 KB.
    for (uint32_t &v : c.prg_off)
        v = next() & 0x3F000;
    for (uint32_t &v : c.chr_off)
        v = next() & 0x1FC00;
    for (uint8_t *p : {&c.mirroring,
                       &c.wram_readable,
                       &c.wram_writable,
                       &c.shift,
                       &c.shift_count,
                       &c.ctrl,
                       &c.chr0,
                       &c.chr1,
                       &c.prg,
                       &c.bank_select,
                       &c.mirror_reg,
                       &c.ram_protect,
                       &c.irq_latch,
                       &c.irq_counter,
                       &c.irq_reload,
                       &c.irq_enable,
                       &c.irq_out,
                       &c.a12,
                       &c.latch,
                       &c.pattern_pending,
                       &c.irq_mode,
                       &c.n175_ram_enable,
                       &c.n163_addr,
                       &c.n163_autoinc,
                       &c.n163_divider,
                       &c.n163_channel,
                       &c.chr_nt_bits,
                       &c.vrc6_control,
                       &c.vrc6_accumulator,
                       &c.vrc7_address,
                       &c.ss88_ram_ctrl,
                       &c.ss88_irq_ctrl,
                       &c.ss88_mirror,
                       &c.fme7_command,
                       &c.fme7_ram_bank,
                       &c.fme7_mirror,
                       &c.fme7_irq_ctrl,
                       &c.s5b_address,
                       &c.s5b_prescale,
                       &c.s5b_half,
                       &c.s5b_noise_count,
                       &c.s5b_tone_out,
                       &c.s5b_env,
                       &c.s5b_env_up,
                       &c.s5b_env_hold})
        *p = (uint8_t)next();
    // Bytes are filled over their full range, even where a board would hold less. That works
    // because the test only hashes the state afterwards and runs no writes or clocks on it.
    for (uint8_t &v : c.reg)
        v = (uint8_t)next();
    for (uint8_t &v : c.n163_reg)
        v = (uint8_t)next();
    for (uint8_t &v : c.vrc6_regs)
        v = (uint8_t)next();
    for (uint8_t &v : c.vrc6_step)
        v = (uint8_t)next();
    for (uint16_t &v : c.vrc6_timer)
        v = (uint16_t)next();
    for (uint8_t &v : c.vrc7_reg)
        v = (uint8_t)next();
    for (uint8_t &v : c.ss88_prg)
        v = (uint8_t)next();
    for (uint8_t &v : c.ss88_chr)
        v = (uint8_t)next();
    for (uint8_t &v : c.ss88_latch)
        v = (uint8_t)next();
    for (uint8_t &v : c.fme7_chr)
        v = (uint8_t)next();
    for (uint8_t &v : c.fme7_prg)
        v = (uint8_t)next();
    for (uint8_t &v : c.s5b_reg)
        v = (uint8_t)next();
    for (uint16_t &v : c.vrc_chr)
        v = (uint16_t)(next() & 0x1FF);
    for (uint16_t &v : c.s5b_tone_count)
        v = (uint16_t)next();
    c.pattern_addr = (uint16_t)next();
    c.irq_latch16 = (uint16_t)next();
    c.irq_counter16 = (uint16_t)next();
    // The result lies between -1024 and -1 and is never 0: a masked value of 5 gives -6.
    c.irq_prescaler = -(int16_t)(next() & 0x3FF) - 1; // negative: sign extension shows
    // Builds a 48-bit value, so a hash that kept only 32 bits would differ. The order of the two
    // calls is up to the compiler, but both hashes read the stored result, so the test does not
    // depend on it.
    c.write_cycle = ((uint64_t)next() << 24) | next();
    c.vrc7_phase = ((uint64_t)next() << 24) | next();
    c.vrc7_output = -(int16_t)(next() & 0x7FF) - 1; // hashed as unsigned 16-bit
    c.n163_irq_counter = (uint16_t)next();
    c.n163_output = -(int16_t)(next() & 0x7FF) - 1;
    c.ss88_counter = (uint16_t)next();
    c.fme7_counter = (uint16_t)next();
    c.s5b_env_count = (uint16_t)next();
    c.s5b_lfsr = next() & 0x1FFFF;
}

TEST(BoardHash, OrderAndWidthOfTheHashedValues)
{
    for (int mapper : boards) {
        if (!load_board(mapper))
            continue;
        for (uint32_t s : {1u, 2u, 3u}) {
            // The board numbers are far below 7919, so no two pairs of board and round share a
            // seed. Board 9 gets 7928, 15847 and 23766.
            scramble(s * 7919u + (uint32_t)mapper);
            // Compares the real hash with the reference fold over the same live state. A mismatch
            // names only the board; the field test above helps to find the field.
            EXPECT_EQ(hw_cart_state_hash(0xDEADBEEF), expected_hash(0xDEADBEEF)) << "board " << mapper;
        }
        rez_cart_unload();
    }
}

TEST(BoardHash, FreshPowerOnOfTwoMachinesAgrees)
{
    // The same cartridge powered on twice hashes alike; a different board number does not.
    for (int mapper : {1, 23, 19, 69, 9}) {
        ASSERT_TRUE(load_board(mapper));
        const uint64_t a = hw_cart_state_hash(5);
        // Loads again with no unload in between, so the second power-on starts while the first
        // board is still in place.
        ASSERT_TRUE(load_board(mapper));
        EXPECT_EQ(hw_cart_state_hash(5), a) << mapper;
    }
    rez_cart_unload();
}

// --- dump lines ---------------------------------------------------------------------------------

std::string dump_text()
{
    // The stream fills in text and len; they are read only after the close, and the buffer is then
    // released with free.
    char *text = nullptr;
    size_t len = 0;
    FILE *f = pl_os_memory_stream(&text, &len);
    // An empty string yields no lines, so a stream that cannot be opened shows up as a failed line
    // count or a missing line.
    if (!f)
        return std::string();
    hw_cart_state_dump(f);
    pl_os_memory_stream_close(f);
    // Built from the length, so a stray zero byte in the dump would not cut the text short.
    std::string s(text, len);
    free(text);
    return s;
}

std::vector<std::string> lines_of(const std::string &s)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < s.size()) {
        const size_t nl = s.find('\n', start);
        if (nl == std::string::npos) {
            // Marks a last line without its line break, so "a\nb" gives "a" and "b<no newline>".
            // The marked line can then no longer equal an expected whole line.
            out.push_back(s.substr(start) + "<no newline>");
            break;
        }
        out.push_back(s.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

// Lines every board writes, in order, after its own.
const char *const common_names[] = {
    "cart.prg_off[0] ",  "cart.prg_off[1] ", "cart.prg_off[2] ",    "cart.prg_off[3] ",    "cart.prg_off[4] ",
    "cart.prg_off[5] ",  "cart.prg_off[6] ", "cart.prg_off[7] ",    "cart.chr_off[0] ",    "cart.chr_off[1] ",
    "cart.chr_off[2] ",  "cart.chr_off[3] ", "cart.chr_off[4] ",    "cart.chr_off[5] ",    "cart.chr_off[6] ",
    "cart.chr_off[7] ",  "cart.mirroring ",  "cart.wram_readable ", "cart.wram_writable ", "cart.shift ",
    "cart.shift_count ", "cart.ctrl ",       "cart.chr0 ",          "cart.chr1 ",          "cart.prg ",
    "cart.bank_select ", "cart.reg[0] ",     "cart.reg[1] ",        "cart.reg[2] ",        "cart.reg[3] ",
    "cart.reg[4] ",      "cart.reg[5] ",     "cart.reg[6] ",        "cart.reg[7] ",        "cart.mirror_reg ",
    "cart.ram_protect ", "cart.irq_latch ",  "cart.irq_counter ",   "cart.irq_reload ",    "cart.irq_enable ",
    "cart.irq_out ",     "cart.a12 ",        "cart.latch "};

struct dump_case {
    int mapper;
    unsigned own_lines; // board lines before the common 43
};

// The 43 common lines are 8 PRG offsets, 8 CHR offsets, 10 single bytes, 8 registers and 9 more
// bytes, in the same order as in the hash.
TEST(BoardDump, LineCountsAndCommonTail)
{
    // Twelve own lines are 8 CHR registers and 4 counter lines. Boards 24 and 26 add 5 for sound
    // and board 85 adds 3 + 64. Board 69 has 13 FME-7 and 19 5B lines. A count of 0 does not mean
    // that nothing extra is hashed: 19, 18 and 80 hash own fields without dumping them.
    const dump_case cases[] = {
        {1, 0},   {155, 0}, {0, 0},   {2, 0},   {66, 0},  {228, 0}, {185, 0}, {4, 0},   {19, 0},
        {210, 0}, {76, 0},  {18, 0},  {32, 0},  {33, 0},  {48, 0},  {68, 0},  {75, 0},  {80, 0},
        {82, 0},  {207, 0}, {552, 0}, {9, 2},   {10, 2},  {21, 12}, {22, 12}, {23, 12}, {25, 12},
        {73, 12}, {40, 12}, {65, 12}, {67, 12}, {24, 17}, {26, 17}, {85, 79}, {69, 32},
    };
    for (const dump_case &d : cases) {
        if (!load_board(d.mapper))
            continue;
        const std::vector<std::string> lines = lines_of(dump_text());
        // Has to stop the test on a mismatch, because the loop below indexes lines without a
        // further range check.
        ASSERT_EQ(lines.size(), d.own_lines + 43u) << "board " << d.mapper;
        // rfind with position 0 is a prefix test. The names end in a space, so "cart.shift " does
        // not accept a "cart.shift_count" line.
        for (unsigned i = 0; i < 43; i++)
            EXPECT_EQ(lines[d.own_lines + i].rfind(common_names[i], 0), 0u)
                << "board " << d.mapper << " line " << d.own_lines + i << ": " << lines[d.own_lines + i];
        rez_cart_unload();
    }
}

// Exact lines for chosen values.
struct line_case {
    int mapper;
    // Runs on a freshly loaded board, so fields it leaves alone keep their power-on values.
    std::function<void(hw_cart_state &)> set;
    std::vector<std::string> lines; // each must appear as a whole line
};

TEST(BoardDump, ExactLineFormats)
{
    const line_case cases[] = {
        {1,
         [](hw_cart_state &c) {
             // Covers the widths: PRG offsets print as 8 hex digits including the tag bit, CHR
             // offsets as 6, and bytes as 2.
             c.prg_off[3] = 0x80003000u;
             c.chr_off[7] = 0x1FC00;
             c.mirroring = 3;
             c.shift = 0x15;
             c.shift_count = 4;
             c.ctrl = 0x1E;
             c.reg[6] = 0xAB;
             c.a12 = 1;
             c.latch = 0xFF;
         },
         {"cart.prg_off[3] 80003000", "cart.chr_off[7] 01FC00", "cart.mirroring 03", "cart.shift 15",
          "cart.shift_count 04", "cart.ctrl 1E", "cart.reg[6] AB", "cart.a12 01", "cart.latch FF"}},
        {9,
         [](hw_cart_state &c) {
             c.pattern_pending = 1;
             c.pattern_addr = 0x1FD8;
         },
         {"cart.pattern_pending 1", "cart.pattern_addr 1FD8"}},
        {23,
         [](hw_cart_state &c) {
             c.vrc_chr[3] = 0x1FF;
             c.vrc_chr[0] = 5;
             c.irq_latch16 = 0xBEEF;
             c.irq_counter16 = 0x12;
             // The prescaler prints as signed decimal, while the latch and counter beside it are
             // 4-digit hex.
             c.irq_prescaler = -5;
             c.irq_mode = 6;
         },
         {"cart.vrc_chr[0] 005", "cart.vrc_chr[3] 1FF", "cart.irq_latch16 BEEF", "cart.irq_counter16 0012",
          "cart.irq_prescaler -5", "cart.irq_mode 6"}},
        {24,
         [](hw_cart_state &c) {
             // Only channel 1 is given register values. The expected line for channel 0, with
             // step=15, therefore checks the power-on state.
             c.vrc6_control = 3;
             c.vrc6_accumulator = 200;
             c.vrc6_regs[3] = 0x0A;
             c.vrc6_regs[4] = 0xB;
             c.vrc6_regs[5] = 0x8C;
             c.vrc6_timer[1] = 300;
             c.vrc6_step[1] = 5;
         },
         {"cart.vrc6.control 3", "cart.vrc6.accumulator 200", "cart.vrc6.ch1 0A 0B 8C timer=300 step=5",
          "cart.vrc6.ch0 00 00 00 timer=0 step=15"}},
        {85,
         [](hw_cart_state &c) {
             c.vrc7_address = 0x3F;
             // Too large for 32 bits, so a narrower decimal format would print another number.
             c.vrc7_phase = 123456789012ull;
             c.vrc7_output = -7;
             c.vrc7_reg[0x2A] = 0x9C;
         },
         {"cart.vrc7.address 3F", "cart.vrc7.phase 123456789012", "cart.vrc7.output -7", "cart.vrc7.reg2A 9C",
          "cart.vrc7.reg00 00"}},
        {69,
         [](hw_cart_state &c) {
             c.fme7_command = 0xA;
             // This value leads the "cart.fme7.prg" line, ahead of the three PRG registers: C1 02
             // 03 3F.
             c.fme7_ram_bank = 0xC1;
             c.fme7_prg[0] = 2;
             c.fme7_prg[1] = 3;
             c.fme7_prg[2] = 0x3F;
             c.fme7_mirror = 3;
             c.fme7_irq_ctrl = 0x81;
             c.fme7_counter = 0x1234;
             c.fme7_chr[5] = 0x7F;
             c.s5b_address = 0xE;
             c.s5b_env = 9;
             c.s5b_env_up = 1;
             c.s5b_env_hold = 0;
             // Printed in decimal as count=300, unlike fme7_counter, which prints in hex.
             c.s5b_env_count = 300;
             c.s5b_lfsr = 0x1ABCD;
             c.s5b_reg[15] = 0x3C;
         },
         {"cart.fme7.command A", "cart.fme7.prg C1 02 03 3F", "cart.fme7.mirror 3", "cart.fme7.irq_ctrl 81",
          "cart.fme7.counter 1234", "cart.fme7.chr[5] 7F", "cart.5b.address 0E", "cart.5b.env 9 up=1 hold=0 count=300",
          "cart.5b.lfsr 1ABCD", "cart.5b.regF 3C", "cart.5b.reg0 00"}},
    };
    for (const line_case &lc : cases) {
        if (!load_board(lc.mapper))
            continue;
        lc.set(hw_cart);
        const std::string text = dump_text();
        const std::vector<std::string> lines = lines_of(text);
        for (const std::string &want : lc.lines) {
            bool found = false;
            // Looks for an exact match anywhere in the dump; the position of lines is left to the
            // two tests around this one.
            for (const std::string &l : lines)
                found = found || l == want;
            EXPECT_TRUE(found) << "board " << lc.mapper << ": no line \"" << want << "\" in\n" << text;
        }
        rez_cart_unload();
    }
}

// The board-specific blocks come first, in a fixed order: FME-7 and 5B; VRC7; VRC6; Konami
// counters; MMC2/MMC4 latches.
TEST(BoardDump, BoardLinesComeFirstInTheirOrder)
{
    struct first_case {
        // For boards 85 and 24 the line in "then" opens the counter block, which shows that sound
        // comes before the counters. For the others it opens the common part.
        int mapper;
        const char *first;
        const char *then; // the first line after the board's own block
    };
    const first_case cases[] = {
        {69, "cart.fme7.command ", "cart.prg_off[0] "},    {85, "cart.vrc7.address ", "cart.vrc_chr[0] "},
        {24, "cart.vrc6.control ", "cart.vrc_chr[0] "},    {21, "cart.vrc_chr[0] ", "cart.prg_off[0] "},
        {10, "cart.pattern_pending ", "cart.prg_off[0] "},
    };
    for (const first_case &fc : cases) {
        if (!load_board(fc.mapper))
            continue;
        const std::vector<std::string> lines = lines_of(dump_text());
        // Guards the access to lines[0] when the dump is empty.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].rfind(fc.first, 0), 0u) << "board " << fc.mapper << ": " << lines[0];
        bool seen_then = false;
        for (size_t i = 1; i < lines.size() && !seen_then; i++) {
            if (lines[i].rfind(fc.then, 0) == 0) {
                // The search stops at the first match. No PRG offset line may come before it, so
                // the common part cannot start ahead of or between the board's own blocks.
                seen_then = true;
                // everything before it belongs to the board's own block(s)
                for (size_t j = 0; j < i; j++)
                    EXPECT_NE(lines[j].rfind("cart.prg_off", 0), 0u) << "board " << fc.mapper;
            }
        }
        EXPECT_TRUE(seen_then) << "board " << fc.mapper;
        rez_cart_unload();
    }
}

} // namespace
