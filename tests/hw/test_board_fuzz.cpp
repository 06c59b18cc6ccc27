// Property test: random (address, value) writes, reads, clocks and picture accesses on every
// board of the table, over several cartridge shapes. After every step each PRG and CHR slot, the
// RAM window and the mirroring must stay inside their buffers and ranges. The same file is also
// built with AddressSanitizer (tests/hw/extra.cmake), which catches any access outside a buffer.
#include "board_test.h"

#include <random>

namespace {

using namespace board_test;

// Sizes are in bytes. Each nibble n of the two RAM fields stands for 64 << n bytes and 0 for none,
// so 0x07 is 8 KB, 0x09 is 32 KB and 0x01 is 128 bytes.
struct Shape {
    const char *name;
    uint32_t prg, chr;
    uint8_t ram_nibbles, chr_ram_nibbles;
    bool four_screen;
};

const Shape kShapes[] = {
    {"16k_prg_8k_chr", 16 * KB, 8 * KB, 0, 0, false},
    {"24k_prg_chr_ram", 24 * KB, 0, 0x07, 0x07, false}, // a size that is not a power of two
    {"512k_prg_256k_chr_32k_ram", 512 * KB, 256 * KB, 0x09, 0, false},
    {"128k_prg_32k_chr_plus_chr_ram", 128 * KB, 32 * KB, 0x05, 0x07, false},
    {"128k_prg_32k_chr_plus_chr_ram_four_screen", 128 * KB, 32 * KB, 0, 0x07, true},
    {"64k_prg_tiny_ram", 64 * KB, 16 * KB, 0x01, 0, false},
    {"64k_prg_8k_chr", 64 * KB, 8 * KB, 0, 0, false},
    {"256k_prg_chr_ram_only", 256 * KB, 0, 0, 0x07, false},
    {"256k_prg_nvram_chr_ram", 256 * KB, 0, 0x70, 0x07, false},
    {"128k_prg_128k_chr_eeprom", 128 * KB, 128 * KB, 0x10, 0, false},
    {"128k_prg_32k_chr_ram", 128 * KB, 0, 0, 0x09, false},
};

// Every slot inside its buffer; a message naming the first one that is not.
std::string check_slots(void)
{
    const hw_cart_state &c = hw_cart;
    // prg_banks4 counts 4 KB units. The 24 KB shape has 6 of them, so the last offset a slot may
    // hold is 0x5000. The 64-bit type keeps the sums below from wrapping.
    const uint64_t prg_buf = (uint64_t)c.prg_banks4 * 4096;
    for (int i = 0; i < 8; i++) {
        const uint32_t v = c.prg_off[i];
        // The top two bits are tags: bit 31 selects cartridge RAM and bit 30 an open slot. An open
        // slot has no buffer behind it, so its offset is not checked.
        if ((v & 0xC0000000u) == 0xC0000000u)
            return "PRG slot " + std::to_string(i) + " both RAM and open";
        if (v & 0x80000000u) {
            // The low 17 bits are the RAM offset. The whole 4 KB of the slot must fit, not just
            // its first byte.
            if ((v & 0x1FFFFu) + 4096 > sizeof(c.cart_ram))
                return "PRG slot " + std::to_string(i) + " outside RAM";
        } else if (!(v & 0x40000000u)) {
            if ((uint64_t)v + 4096 > prg_buf)
                return "PRG slot " + std::to_string(i) + " outside PRG";
        }
    }
    // A board with both CHR kinds keeps the RAM directly behind the ROM in one buffer, so 32 KB
    // plus 8 KB gives a limit of 40 KB. When CHR is RAM alone, its length is not added.
    const uint64_t chr_buf = (uint64_t)c.chr_banks1 * 1024 + (c.chr_is_ram ? 0 : c.chr_ram_len);
    for (int i = 0; i < 8; i++) {
        const uint64_t v = c.chr_off[i];
        // A set bit i turns slot i into a view of the 4 KB nametable RAM, so its highest offset is
        // 0xC00.
        if ((c.chr_nt_bits >> i) & 1) {
            if (v + 1024 > 4096)
                return "CHR slot " + std::to_string(i) + " outside nametable RAM";
        } else if (c.chr && !c.chr_is_ram && v + 1024 > chr_buf) {
            return "CHR slot " + std::to_string(i) + " outside CHR";
        }
        if (c.chr_writable[i] > 1)
            return "CHR writable flag";
    }
    if (c.mirroring > 3)
        return "mirroring";
    if (c.ram_bank_off >= sizeof(c.cart_ram))
        return "RAM bank";
    if (c.ram_size > sizeof(c.cart_ram))
        return "RAM size";
    // The empty string means that no check failed; the test compares against it so that a failure
    // prints the message.
    return "";
}

class BoardFuzz : public ::testing::TestWithParam<int> {
protected:
    // A failed ASSERT leaves the test body before the unload at the end of the loop, so the board
    // is released here. After a normal run this is a repeated unload.
    void TearDown() override { rez_cart_unload(); }
};

TEST_P(BoardFuzz, RandomWritesKeepEverySlotInsideItsBuffer)
{
    const int mapper = GetParam();
    // The seed depends on the board number alone, so a failure can be repeated. The sequence runs
    // on from one cartridge to the next, so removing a shape changes the steps of those after it.
    std::mt19937 rng(0x5EED0000u + (unsigned)mapper);
    unsigned loaded = 0;
    for (const Shape &shape : kShapes) {
        for (unsigned sub : {0u, 1u, 2u, 3u, 4u, 5u}) {
            Cart cart;
            cart.mapper = (unsigned)mapper;
            cart.submapper = sub;
            cart.prg = shape.prg;
            cart.chr = shape.chr;
            cart.ram_nibbles = shape.ram_nibbles;
            cart.chr_ram_nibbles = shape.chr_ram_nibbles;
            cart.four_screen = shape.four_screen;
            std::string error;
            if (!load(cart, &error))
                continue; // a shape the loader refuses for this board
            loaded++;
            ASSERT_EQ(check_slots(), "") << shape.name << " sub " << sub << " power-on";
            for (int step = 0; step < 300; step++) {
                const uint32_t r = rng();
                uint16_t addr;
                // A quarter of the writes go to each range. Over the full span of 0xBFE0
                // addresses, the 16 at 0x7EF0 would be hit about once in 3070 writes, so they get
                // a case of their own.
                switch (r & 3) {
                case 0:
                    addr = (uint16_t)(0x4020 + (rng() % (0x10000 - 0x4020)));
                    break;
                case 1:
                    addr = (uint16_t)(0x6000 + (rng() & 0x1FFF));
                    break;
                case 2:
                    addr = (uint16_t)(0x7EF0 + (rng() & 0x0F));
                    break;
                default:
                    addr = (uint16_t)(0x8000 | (rng() & 0x7FFF));
                    break;
                }
                const uint8_t value = (uint8_t)(rng() >> 8);
                hw.cycles += 1 + (rng() & 1); // sometimes consecutive cycles
                hw_cart_cpu_write(addr, value);
                std::string bad = check_slots();
                ASSERT_EQ(bad, "") << shape.name << " sub " << sub << " after " << std::hex << addr << "="
                                   << (int)value;

                // Starts with a random byte, so a read that leaves b alone still passes an
                // arbitrary value on to the snoop call.
                uint8_t b = (uint8_t)rng();
                hw_cart_cpu_read((uint16_t)(0x4020 + (rng() % 0x3FE0)), &b);
                hw_cart_cpu_read_snoop((uint16_t)(0x8000 | (rng() & 0x7FFF)), b);
                for (int k = 0; k < 3; k++) {
                    hw.cycles++;
                    hw_cart_cpu_clock();
                }
                const uint16_t pa = (uint16_t)(rng() & 0x1FFF);
                hw_cart_ppu_addr_watched(pa);
                hw_cart_picture_addr((uint16_t)(rng() & 0x3FFF), hw.cycles);
                (void)hw_cart_chr_read(pa);
                hw_cart_ppu_rd(0);
                hw_cart_ppu_rd(1);
                hw_cart_ppu_data_read();
                const uint16_t na = (uint16_t)(0x2000 | (rng() & 0x0FFF));
                (void)hw_cart_nt_read(na, 1, &b);
                (void)hw_cart_nt_read(na, 0, &b);
                (void)hw_cart_nt_write(na, (uint8_t)rng());
                (void)hw_cart_nt_a10(na);
                (void)hw_cart_irq();
                (void)hw_cart_native_deadline();
                (void)hw_prg_is_stable();
                // Picture accesses can switch banks too, so the slots are checked again without a
                // CPU write in between.
                bad = check_slots();
                ASSERT_EQ(bad, "") << shape.name << " sub " << sub << " after picture accesses";
                if (hw_cart.chr && !((hw_cart.chr_nt_bits >> (pa >> 10)) & 1) && !hw_cart.chr_is_ram) {
                    // The CHR index the picture unit reads stays inside the buffer.
                    const uint64_t index = (uint64_t)hw_cart.chr_off[pa >> 10] + (pa & 0x3FF);
                    // With pa = 0x1234 the slot is 4 and the offset inside it 0x234. The slot is
                    // looked up after the accesses, so a bank switched by them counts.
                    ASSERT_LT(index, (uint64_t)hw_cart.chr_banks1 * 1024 + hw_cart.chr_ram_len);
                }
            }
            char msg[200] = {0};
            EXPECT_EQ(hw_cart_validate(&hw_cart, msg, sizeof(msg)), 1) << shape.name << " sub " << sub << ": " << msg;
            rez_cart_unload();
        }
    }
    // Without this the test would pass for a board that refused all the shapes, having checked
    // nothing.
    EXPECT_GT(loaded, 0u) << "no cartridge shape loaded for board " << mapper;
}

std::vector<int> all_boards(void)
{
    // Reads the board table itself, so a board added there is tested without a change here.
    std::vector<int> v;
    for (uint32_t i = 0; i < hw_mapper_count; i++)
        v.push_back(MAPPERS[i].number);
    return v;
}

INSTANTIATE_TEST_SUITE_P(AllBoards, BoardFuzz, ::testing::ValuesIn(all_boards()),
                         [](const ::testing::TestParamInfo<int> &info) {
                             // GoogleTest needs a different name for each parameter, so board
                             // numbers in the table must not repeat.
                             return "board" + std::to_string(info.param);
                         });

} // namespace
