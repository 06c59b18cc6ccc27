// Save-state image: layout, round trips on every kind of machine, and the refusals of crafted
// images (each with its message and the machine left exactly as it was).
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/cpu6502.h"
#include "core/hw_cart.h"
#include "core/rez_state_hash.h"
#include "hw/apu/hw_apu.h"
#include "hw/ppu/hw_ppu.h"
#include "runtime/game_rez.h"
#include "state_support.h"

using namespace state_test;

namespace {

class State : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Hooks and host are set for the whole process, so both are cleared before a test as well
        // as after: a host left over would add a section and upset the image size checks.
        nes_mod_savestate_hooks_reset_for_tests();
        rez_state_set_host(nullptr);
    }
    void TearDown() override
    {
        nes_mod_savestate_hooks_reset_for_tests();
        rez_state_set_host(nullptr);
        rez_zapper_attach(0);
    }
    // An ASSERT in a helper leaves only the helper, so a failed boot is recorded but the calling
    // test goes on.
    void start(const MachineSetup &setup, unsigned frames = 8)
    {
        std::string error;
        ASSERT_TRUE(boot(setup, &error)) << error;
        rez_test::run_frames(frames);
    }
};

// The machine as a digest plus a full image: equal before and after means nothing changed.
struct Fingerprint {
    uint64_t mem, hw;
    uint32_t frame, loads;
    std::vector<uint8_t> image;
    static Fingerprint take()
    {
        hw_native_flush();
        // The flush comes before the hashes, and a braced list is evaluated left to right, so
        // save() runs after both hashes. The load counter is part of the comparison, so a refusal
        // that still counted as a load would be caught too.
        return {rez_mem_state_hash(), rez_hw_state_hash(), rez_ring_frame, rez_state_load_count, save()};
    }
    bool operator==(const Fingerprint &o) const
    {
        return mem == o.mem && hw == o.hw && frame == o.frame && loads == o.loads && image == o.image;
    }
};

} // namespace

TEST_F(State, LayoutSignatureAndImageSize)
{
    EXPECT_EQ(rez_state_layout_signature(), 0x3231C454u);
    start({Cart::ChrRom});
    std::vector<uint8_t> image = save();
    ASSERT_EQ(image.size(), kPlainImageBytes) << "no host, no mods, no CHR RAM";
    Parsed p = Parsed::from(image);
    EXPECT_EQ(memcmp(p.head.magic, "CYCSTATE", 8), 0);
    EXPECT_EQ(p.head.version, 2u);
    EXPECT_EQ(p.head.layout, 0x3231C454u);
    EXPECT_EQ(p.head.prg_hash, rez_prg_hash());
    EXPECT_EQ(p.head.cart_hash, rez_native_cart_hash);
    EXPECT_EQ(p.head.program_crc, rez_cart_crc32(0, (const uint8_t *)"rt_image", 8));
    EXPECT_EQ(p.head.frame, rez_ring_frame);
    // Payload sizes, without the chunk headers. They add up to 394660; with the 32-byte file
    // header and 8 bytes for each of the 14 chunks an image is 394804 bytes. Short tags are padded
    // with spaces to four characters, and END is empty.
    const std::vector<std::pair<const char *, size_t>> order = {
        {"CPU ", 20},   {"HW  ", 2072},   {"TIME", 8},    {"CART", 133720}, {"CHRH", 8},
        {"PPU ", 4856}, {"PICI", 122880}, {"PICL", 1440}, {"PICB", 61440},  {"PICR", 344},
        {"APU ", 132},  {"AOUT", 67728},  {"TRAC", 12},   {"END ", 0}};
    ASSERT_EQ(p.chunks.size(), order.size());
    for (size_t i = 0; i < order.size(); i++) {
        char name[5] = {};
        memcpy(name, &p.chunks[i].tag, 4);
        EXPECT_STREQ(name, order[i].first);
        EXPECT_EQ(p.chunks[i].bytes.size(), order[i].second) << name;
    }
    // The cartridge record travels without its buffer pointers.
    const std::vector<uint8_t> &cart = p.find(tag("CART"))->bytes;
    // Bytes 0 to 7 and 16 to 23 are the places of the two pointers. Addresses change from run to
    // run, so storing them would make equal machines give different images.
    EXPECT_EQ(std::vector<uint8_t>(cart.begin(), cart.begin() + 8), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(std::vector<uint8_t>(cart.begin() + 16, cart.begin() + 24), std::vector<uint8_t>(8, 0));
    // The CHR ROM's identity: its length and its FNV-1a 32 (offset basis 0x811C9DC5, prime 0x01000193).
    std::vector<uint8_t> rom;
    std::string error;
    ASSERT_TRUE(rez_test::read_file(rez_test::fixture_path("demo"), rom, &error)) << error;
    ASSERT_EQ(rom.size(), 16u + 32768u + 8192u);
    uint32_t fnv = 0x811C9DC5u;
    // Starts at 32784, past the 16-byte header and 32 KB of PRG ROM, and covers the 8192 CHR bytes
    // up to the end of the file.
    for (size_t i = 16 + 32768; i < rom.size(); i++)
        fnv = (fnv ^ rom[i]) * 0x01000193u;
    const std::vector<uint8_t> &chrh = p.find(tag("CHRH"))->bytes;
    uint32_t length = 0, hash = 0;
    memcpy(&length, chrh.data(), 4);
    memcpy(&hash, chrh.data() + 4, 4);
    EXPECT_EQ(length, 8192u);
    EXPECT_EQ(hash, fnv);
}

struct RoundTripCase {
    const char *name;
    MachineSetup setup;
    // The version follows what the image has to carry: 2 for a plain machine, 3 with a Zapper, 4
    // for PAL with or without one. The flags say whether the CHRR, ZAPP and REGN chunks are
    // expected.
    uint32_t version;
    bool chrr, zapp, regn;
};

class StateRoundTrip : public State, public ::testing::WithParamInterface<RoundTripCase> {};

// Save, run on, load, save again: the two images are byte for byte the same, and the machine
// then runs on exactly as it did the first time.
TEST_P(StateRoundTrip, SaveLoadSaveIsIdentical)
{
    const RoundTripCase &c = GetParam();
    start(c.setup, 10);
    // Sets an aim other than the -1, -1 of a detached Zapper, so the ZAPP chunk has something to
    // bring back.
    if (c.setup.zapper_port)
        rez_set_zapper(100, 80, 1);
    std::vector<uint8_t> first = save();
    ASSERT_FALSE(first.empty());
    Parsed p = Parsed::from(first);
    EXPECT_EQ(p.head.version, c.version);
    EXPECT_EQ(p.has(tag("CHRR")), c.chrr);
    EXPECT_EQ(p.has(tag("ZAPP")), c.zapp);
    EXPECT_EQ(p.has(tag("REGN")), c.regn);
    if (c.chrr) {
        EXPECT_EQ(p.find(tag("CHRR"))->bytes.size(), hw_cart.chr_ram_len);
    }

    // These five frames are the reference run. The digests and the frame counter taken after them
    // are what the same five frames following the load have to reach again.
    rez_test::run_frames(5);
    hw_native_flush();
    const uint64_t mem_after = rez_mem_state_hash(), hw_after = rez_hw_state_hash();
    const uint32_t frame_after = rez_ring_frame;
    // Moves the machine past the reference, so at the load it is 8 frames ahead of the image and
    // has to be taken back.
    rez_test::run_frames(3);

    const uint32_t loads = rez_state_load_count;
    ASSERT_EQ(load(first), "");
    EXPECT_EQ(rez_state_load_count, loads + 1);
    EXPECT_EQ(rez_ring_frame, p.head.frame);
    std::vector<uint8_t> second = save();
    EXPECT_TRUE(first == second) << "images differ after save, load, save";

    rez_test::run_frames(5);
    hw_native_flush();
    EXPECT_EQ(rez_ring_frame, frame_after);
    EXPECT_EQ(rez_mem_state_hash(), mem_after);
    EXPECT_EQ(rez_hw_state_hash(), hw_after);
}

// The inner braces are the cart, the Zapper port and the region, 1 being PAL. The last case needs
// all three optional chunks and is still version 4, as PAL outranks the Zapper. The name becomes
// the end of the test's name, so it has to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Machines, StateRoundTrip,
    ::testing::Values(RoundTripCase{"chr_rom", {Cart::ChrRom, 0, 0}, 2, false, false, false},
                      RoundTripCase{"chr_ram", {Cart::ChrRam, 0, 0}, 2, true, false, false},
                      RoundTripCase{"zapper", {Cart::ChrRom, 2, 0}, 3, false, true, false},
                      RoundTripCase{"pal", {Cart::ChrRom, 0, 1}, 4, false, false, true},
                      RoundTripCase{"pal_zapper_chr_ram", {Cart::ChrRam, 1, 1}, 4, true, true, true}),
    [](const ::testing::TestParamInfo<RoundTripCase> &info) { return std::string(info.param.name); });

// --- Crafted images ----------------------------------------------------------------------------

struct CraftCase {
    const char *name;
    MachineSetup setup;
    void (*edit)(Parsed &p, std::vector<uint8_t> &raw); // raw: left empty, or the edited bytes
    const char *message;
};

namespace {

// Values are copied in the host's byte order to a byte offset, taken from offsetof or from the
// chunk's layout. The offset plus the width must lie inside the vector, as nothing here checks it.
void set_u16(std::vector<uint8_t> &b, size_t at, uint16_t v) { memcpy(&b[at], &v, 2); }
void set_u64(std::vector<uint8_t> &b, size_t at, uint64_t v) { memcpy(&b[at], &v, 8); }

// Builds the 24 bytes in full: clock at 0, until at 8, x at 16, y at 18, port at 20, the last
// three zero. An aim of -1 is stored as 0xFFFF. Both coordinates at -1 mean no aim, so -1 with 10
// is refused, and so is x = 256, one past the picture's last column. zapp_light_ahead gives until
// as 7821 with the clock at 1000.
void zapper_chunk(Parsed &p, uint8_t port, int16_t x, int16_t y, uint64_t clock, uint64_t until)
{
    std::vector<uint8_t> z(24, 0);
    set_u64(z, 0, clock);
    set_u64(z, 8, until);
    set_u16(z, 16, (uint16_t)x);
    set_u16(z, 18, (uint16_t)y);
    z[20] = port;
    p.add(tag("ZAPP"), z);
}

// Each edit gets an image just saved by the same machine. Where another check would object first,
// the edit satisfies it: the cases with a bad ZAPP record raise the version to 3, because a ZAPP
// chunk in a version 2 image is a fault of its own, shown by v2_with_zapp.
const CraftCase kCraft[] = {
    {"short_header", {}, [](Parsed &p, std::vector<uint8_t> &r) { r = p.bytes(); r.resize(31); }, "not a save state"},
    {"wrong_magic", {}, [](Parsed &p, std::vector<uint8_t> &) { p.head.magic[0] = 'X'; }, "not a save state"},
    {"header_only", {}, [](Parsed &p, std::vector<uint8_t> &r) { r = p.bytes(); r.resize(32); }, "truncated save state"},
    {"version_0", {}, [](Parsed &p, std::vector<uint8_t> &) { p.head.version = 0; }, "save state of another version"},
    {"version_5", {}, [](Parsed &p, std::vector<uint8_t> &) { p.head.version = 5; }, "save state of another version"},
    {"prg_hash", {}, [](Parsed &p, std::vector<uint8_t> &) { p.head.prg_hash ^= 1; }, "save state of another program"},
    {"cart_hash", {}, [](Parsed &p, std::vector<uint8_t> &) { p.head.cart_hash ^= 1; }, "save state of another program"},
    {"program_name", {}, [](Parsed &p, std::vector<uint8_t> &) { p.head.program_crc ^= 1; }, "save state of another program"},
    {"layout", {}, [](Parsed &p, std::vector<uint8_t> &) { p.head.layout ^= 1; }, "save state of another build"},
    {"one_byte_short", {}, [](Parsed &p, std::vector<uint8_t> &r) { r = p.bytes(); r.pop_back(); }, "truncated save state"},
    {"one_trailing_byte", {}, [](Parsed &p, std::vector<uint8_t> &r) { r = p.bytes(); r.push_back(0); }, "trailing bytes after the save state"},
    {"no_end", {}, [](Parsed &p, std::vector<uint8_t> &) { p.chunks.pop_back(); }, "truncated save state"},
    {"chunk_past_end", {}, [](Parsed &p, std::vector<uint8_t> &r) {
         // The first chunk follows the 32-byte header as a four-byte tag and a four-byte length,
         // so offset 36 is that length. It now claims 0x7FFFFFFF bytes, far more than the image
         // has.
         r = p.bytes(); uint32_t big = 0x7FFFFFFF; memcpy(&r[32 + 4], &big, 4); }, "truncated save state"},
    {"too_many_chunks", {}, [](Parsed &p, std::vector<uint8_t> &) {
         // A load skips unknown tags, so only their number can be the fault: the 14 chunks of a
         // plain image grow by 243 to 257.
         for (size_t i = p.chunks.size(); i <= 256; i++) p.add(tag("XTRA"), {}); }, "truncated save state"},
    {"no_cpu", {}, [](Parsed &p, std::vector<uint8_t> &) { p.remove(tag("CPU ")); }, "save state sections do not match this machine"},
    {"cpu_short", {}, [](Parsed &p, std::vector<uint8_t> &) { p.find(tag("CPU "))->bytes.pop_back(); }, "save state sections do not match this machine"},
    {"no_picr", {}, [](Parsed &p, std::vector<uint8_t> &) { p.remove(tag("PICR")); }, "save state sections do not match this machine"},
    {"aout_bad", {}, [](Parsed &p, std::vector<uint8_t> &) { p.find(tag("AOUT"))->bytes[0] ^= 0xFF; }, "save state sections do not match this machine"},
    {"chrr_without_chr_ram", {}, [](Parsed &p, std::vector<uint8_t> &) { p.add(tag("CHRR"), std::vector<uint8_t>(8192)); }, "save state sections do not match this machine"},
    {"chrr_missing", {Cart::ChrRam}, [](Parsed &p, std::vector<uint8_t> &) { p.remove(tag("CHRR")); }, "save state sections do not match this machine"},
    {"chrr_short", {Cart::ChrRam}, [](Parsed &p, std::vector<uint8_t> &) { p.find(tag("CHRR"))->bytes.pop_back(); }, "save state sections do not match this machine"},
    {"cart_other_board", {}, [](Parsed &p, std::vector<uint8_t> &) {
         set_u16(p.find(tag("CART"))->bytes, offsetof(hw_cart_state, mapper), 4); }, "save state sections do not match this machine"},
    {"cart_slot_outside", {}, [](Parsed &p, std::vector<uint8_t> &) {
         // 0x00100000 is 1 MiB, far past the 32 KB of PRG ROM in this cartridge, so the stored
         // offset would lead outside the ROM.
         uint32_t off = 0x00100000; memcpy(&p.find(tag("CART"))->bytes[offsetof(hw_cart_state, prg_off)], &off, 4); }, "save state sections do not match this machine"},
    {"ppu_scanline", {}, [](Parsed &p, std::vector<uint8_t> &) {
         // An NTSC frame has 262 scanlines, so 9999 cannot be a position in it.
         set_u16(p.find(tag("PPU "))->bytes, offsetof(ppu_state, scanline), 9999); }, "save state sections do not match this machine"},
    {"ppu_dot_counter_far_from_the_clock", {}, [](Parsed &p, std::vector<uint8_t> &) {
         // Counter and frame base moved together: only the machine clock shows the fault.
         auto &b = p.find(tag("PPU "))->bytes;
         const size_t nat = offsetof(ppu_state, nat);
         uint64_t counter, base;
         memcpy(&counter, &b[nat + offsetof(ppu_native_block, dot_counter)], 8);
         memcpy(&base, &b[nat + offsetof(ppu_native_block, frame_base)], 8);
         // The same 2 to the power of 58 goes onto both values, so their distance is unchanged and
         // a check of one against the other still passes.
         set_u64(b, nat + offsetof(ppu_native_block, dot_counter), counter + (1ull << 58));
         set_u64(b, nat + offsetof(ppu_native_block, frame_base), base + (1ull << 58)); }, "save state sections do not match this machine"},
    {"ppu_native_frame_base_ahead", {}, [](Parsed &p, std::vector<uint8_t> &) {
         auto &b = p.find(tag("PPU "))->bytes;
         const size_t nat = offsetof(ppu_state, nat);
         // The edit relies on native_active being 1, so that is asserted first. The frame base
         // then goes one past the dot counter, as if the frame began after the current dot.
         ASSERT_EQ(b[nat + offsetof(ppu_native_block, native_active)], 1);
         uint64_t counter;
         memcpy(&counter, &b[nat + offsetof(ppu_native_block, dot_counter)], 8);
         set_u64(b, nat + offsetof(ppu_native_block, frame_base), counter + 1); }, "save state sections do not match this machine"},
    {"picr_row", {}, [](Parsed &p, std::vector<uint8_t> &) {
         p.find(tag("PICR"))->bytes[offsetof(hw_ppu_raster_state, row)] = 84; }, "save state sections do not match this machine"},
    {"picr_pipe_offset", {}, [](Parsed &p, std::vector<uint8_t> &) {
         p.find(tag("PICR"))->bytes[offsetof(hw_ppu_raster_state, pipe_offset)] = 200; }, "save state sections do not match this machine"},
    {"picr_valid_past_the_row", {}, [](Parsed &p, std::vector<uint8_t> &) {
         set_u64(p.find(tag("PICR"))->bytes, offsetof(hw_ppu_raster_state, valid), 1ull << 40); }, "save state sections do not match this machine"},
    {"apu_record", {}, [](Parsed &p, std::vector<uint8_t> &) {
         // 132 is the full size of the APU record, so every field is all ones at once while the
         // chunk's length stays right.
         memset(p.find(tag("APU "))->bytes.data(), 0xFF, 132); }, "save state sections do not match this machine"},
    {"apu_odd_dmc_timer", {}, [](Parsed &p, std::vector<uint8_t> &) {
         set_u16(p.find(tag("APU "))->bytes, offsetof(apu_state, dmc_timer), 511); }, "save state sections do not match this machine"},
        {"hw_tick", {}, [](Parsed &p, std::vector<uint8_t> &) { p.find(tag("HW  "))->bytes[0] = 200; }, "save state sections do not match this machine"},
    {"time_absent_v2", {}, [](Parsed &p, std::vector<uint8_t> &) { p.remove(tag("TIME")); }, "invalid CPU budget enhancement state"},
    {"time_in_v1", {}, [](Parsed &p, std::vector<uint8_t> &) { p.head.version = 1; }, "invalid CPU budget enhancement state"},
    {"time_active_2", {}, [](Parsed &p, std::vector<uint8_t> &) { p.find(tag("TIME"))->bytes[4] = 2; }, "invalid CPU budget enhancement state"},
    {"time_spare", {}, [](Parsed &p, std::vector<uint8_t> &) { p.find(tag("TIME"))->bytes[7] = 1; }, "invalid CPU budget enhancement state"},
    {"time_unsupported_board", {}, [](Parsed &p, std::vector<uint8_t> &) {
         // TIME is 8 bytes: the line count at 0, another 16-bit value at 2, the active byte at 4,
         // and a spare byte at 7 that has to be zero. Ten extra lines are refused here because
         // this board takes none; the CHR RAM board used by the next cases does.
         set_u16(p.find(tag("TIME"))->bytes, 0, 10); }, "invalid CPU budget enhancement state"},
    {"time_line_without_active", {Cart::ChrRam}, [](Parsed &p, std::vector<uint8_t> &) {
         // The board allows the count of 10; the fault is the 3 at offset 2 while the active byte
         // is not set.
         set_u16(p.find(tag("TIME"))->bytes, 0, 10); set_u16(p.find(tag("TIME"))->bytes, 2, 3); }, "invalid CPU budget enhancement state"},
    {"time_too_many_lines", {Cart::ChrRam}, [](Parsed &p, std::vector<uint8_t> &) {
         // 263 needs both bytes, 0x0107; a check of the low byte alone would see 7 and let it
         // pass.
         set_u16(p.find(tag("TIME"))->bytes, 0, 263); }, "invalid CPU budget enhancement state"},
    {"v3_without_zapp", {}, [](Parsed &p, std::vector<uint8_t> &) { p.head.version = 3; }, "invalid Zapper state"},
    {"v2_with_zapp", {}, [](Parsed &p, std::vector<uint8_t> &) { zapper_chunk(p, 1, -1, -1, 0, 0); }, "invalid Zapper state"},
    {"zapp_port_3", {}, [](Parsed &p, std::vector<uint8_t> &) { p.head.version = 3; zapper_chunk(p, 3, -1, -1, 0, 0); }, "invalid Zapper state"},
    {"zapp_port_0", {}, [](Parsed &p, std::vector<uint8_t> &) { p.head.version = 3; zapper_chunk(p, 0, -1, -1, 0, 0); }, "invalid Zapper state"},
    {"zapp_aim", {}, [](Parsed &p, std::vector<uint8_t> &) { p.head.version = 3; zapper_chunk(p, 1, 256, 10, 0, 0); }, "invalid Zapper state"},
    {"zapp_half_off", {}, [](Parsed &p, std::vector<uint8_t> &) { p.head.version = 3; zapper_chunk(p, 1, -1, 10, 0, 0); }, "invalid Zapper state"},
    {"zapp_light_ahead", {}, [](Parsed &p, std::vector<uint8_t> &) { p.head.version = 3; zapper_chunk(p, 1, 5, 5, 1000, 1000 + 6821); }, "invalid Zapper state"},
    {"zapp_short", {}, [](Parsed &p, std::vector<uint8_t> &) { p.head.version = 3; p.add(tag("ZAPP"), std::vector<uint8_t>(23)); }, "invalid Zapper state"},
    {"v4_on_ntsc", {}, [](Parsed &p, std::vector<uint8_t> &) {
         // Byte 0 of the 8-byte REGN record is the region, 1 for PAL. Version and record agree
         // with each other, but this machine is NTSC.
         p.head.version = 4; std::vector<uint8_t> r(8, 0); r[0] = 1; p.add(tag("REGN"), r); }, "save state has incompatible region or invalid clock phase"},
    {"v4_ntsc_record", {}, [](Parsed &p, std::vector<uint8_t> &) {
         // Region 0 agrees with the machine, yet version 4 is for PAL images alone, so the record
         // does not help.
         p.head.version = 4; p.add(tag("REGN"), std::vector<uint8_t>(8, 0)); }, "save state has incompatible region or invalid clock phase"},
    {"regn_in_v2", {}, [](Parsed &p, std::vector<uint8_t> &) { p.add(tag("REGN"), std::vector<uint8_t>(8, 0)); }, "save state has incompatible region or invalid clock phase"},
    {"v2_on_pal", {Cart::ChrRom, 0, 1}, [](Parsed &p, std::vector<uint8_t> &) { p.head.version = 2; p.remove(tag("REGN")); }, "save state has incompatible region or invalid clock phase"},
    {"v3_on_pal", {Cart::ChrRom, 1, 1}, [](Parsed &p, std::vector<uint8_t> &) { p.head.version = 3; p.remove(tag("REGN")); }, "save state has incompatible region or invalid clock phase"},
    {"pal_phase_5", {Cart::ChrRom, 0, 1}, [](Parsed &p, std::vector<uint8_t> &) { p.find(tag("REGN"))->bytes[1] = 5; }, "save state has incompatible region or invalid clock phase"},
    {"pal_spare", {Cart::ChrRom, 0, 1}, [](Parsed &p, std::vector<uint8_t> &) { p.find(tag("REGN"))->bytes[7] = 1; }, "save state has incompatible region or invalid clock phase"},
    {"pal_tick", {Cart::ChrRom, 0, 1}, [](Parsed &p, std::vector<uint8_t> &) { p.find(tag("HW  "))->bytes[0] = 17; }, "save state has incompatible region or invalid clock phase"},
    {"pal_dot", {Cart::ChrRom, 0, 1}, [](Parsed &p, std::vector<uint8_t> &) {
         // A line has dots 0 to 340, so 341 is one past the last. The PPU record is at fault,
         // hence the message about sections and not the one about the region.
         set_u16(p.find(tag("PPU "))->bytes, offsetof(ppu_state, dot), 341); }, "save state sections do not match this machine"},
    {"disk_media", {}, [](Parsed &p, std::vector<uint8_t> &) { p.add(tag("FDSM"), {1, 2, 3}); }, "save state of a disk program"},
    {"disk_record", {}, [](Parsed &p, std::vector<uint8_t> &) { p.add(tag("FDSH"), {}); }, "save state of a disk program"},
    {"chr_identity_on_chr_ram_cart", {Cart::ChrRam}, [](Parsed &p, std::vector<uint8_t> &) {
         // 0x20 in byte 1 makes the length 0x2000 = 8192, with a hash of 0. This cartridge has CHR
         // RAM, so an image naming a CHR ROM cannot be its own.
         std::vector<uint8_t> id(8, 0); id[1] = 0x20; p.add(tag("CHRH"), id); }, "save state of another cartridge (its CHR ROM differs)"},
    {"chr_identity_length", {}, [](Parsed &p, std::vector<uint8_t> &) {
         // The length goes from 8192 to 8193 while the hash still fits, so the length has to be
         // compared too.
         Parsed::Chunk *c = p.find(tag("CHRH")); ASSERT_NE(c, nullptr); c->bytes[0] ^= 1; }, "save state of another cartridge (its CHR ROM differs)"},
    {"chr_identity_short", {}, [](Parsed &p, std::vector<uint8_t> &) {
         // Seven bytes are no CHRH record at all, so the refusal speaks of sections and not of
         // another cartridge.
         Parsed::Chunk *c = p.find(tag("CHRH")); ASSERT_NE(c, nullptr); c->bytes.pop_back(); }, "save state sections do not match this machine"},
    {"host_without_host", {}, [](Parsed &p, std::vector<uint8_t> &) { p.add(tag("HOST"), {1, 2, 3, 4}); }, "save state's host section does not match this host"},
};

} // namespace

class StateCrafted : public State, public ::testing::WithParamInterface<CraftCase> {};

TEST_P(StateCrafted, RefusedWithItsMessageAndNothingChanges)
{
    const CraftCase &c = GetParam();
    start(c.setup, 6);
    std::vector<uint8_t> good = save();
    ASSERT_FALSE(good.empty());
    Parsed p = Parsed::from(good);
    std::vector<uint8_t> raw; // byte-level edits fill it, chunk-level edits leave it empty
    c.edit(p, raw);
    if (raw.empty())
        raw = p.bytes();
    rez_test::run_frames(2); // the machine moves on from the saved point
    // Taken after the extra frames, when the machine no longer equals the saved image. A load that
    // copied even part of a record before refusing would show up as a difference.
    const Fingerprint before = Fingerprint::take();
    EXPECT_EQ(load(raw), c.message);
    const Fingerprint after = Fingerprint::take();
    EXPECT_TRUE(before == after) << "a refused load changed the machine";
}

INSTANTIATE_TEST_SUITE_P(Images, StateCrafted, ::testing::ValuesIn(kCraft),
                         [](const ::testing::TestParamInfo<CraftCase> &info) { return std::string(info.param.name); });

TEST_F(State, UnknownChunksAreSkippedAndTheFirstMachineChunkCounts)
{
    start({Cart::ChrRom}, 6);
    std::vector<uint8_t> good = save();
    Parsed p = Parsed::from(good);
    // An unknown chunk before the CPU record, and a second (bogus) CPU record after the first.
    p.chunks.insert(p.chunks.begin(), Parsed::Chunk{tag("XTRA"), {9, 9, 9}});
    // 20 bytes is the right size for a CPU record, so a loader that took the last one instead of
    // the first would pass its size check and fill the processor with 0xEE.
    std::vector<uint8_t> bogus_cpu(20, 0xEE);
    p.add(tag("CPU "), bogus_cpu);
    rez_test::run_frames(3);
    ASSERT_EQ(load(p.bytes()), "");
    // Equality shows two things: the first CPU record was the one used, and the XTRA chunk is not
    // kept, as the new image has none.
    EXPECT_TRUE(save() == good);
}

TEST_F(State, VersionOneLoadsWithoutExtraScanlineRecord)
{
    start({Cart::ChrRom}, 6);
    std::vector<uint8_t> good = save();
    Parsed p = Parsed::from(good);
    p.head.version = 1;
    p.remove(tag("TIME"));
    rez_test::run_frames(3);
    ASSERT_EQ(load(p.bytes()), "");
    // Saving writes version 2 with a TIME record again. The result equals the original because no
    // extra scanlines were in force, which is how an image without that record is read.
    EXPECT_TRUE(save() == good);
}

// A cartridge with the same PRG ROM but one CHR ROM byte changed is another cartridge: its
// states are refused with the reason and leave the machine alone; the cartridge's own states,
// also those written before the CHR ROM was part of the identity, keep loading.
TEST_F(State, StateOfAnotherCartridgeWithTheSamePrgIsRefused)
{
    std::vector<uint8_t> rom;
    std::string error;
    ASSERT_TRUE(rez_test::read_file(rez_test::fixture_path("demo"), rom, &error)) << error;
    start({Cart::ChrRom}, 6);
    const uint32_t prg_hash = rez_prg_hash();
    std::vector<uint8_t> own = save();
    ASSERT_FALSE(own.empty());
    Parsed older = Parsed::from(own);
    older.remove(tag("CHRH"));
    rez_test::run_frames(2);
    ASSERT_EQ(load(own), "");
    rez_test::run_frames(2);
    ASSERT_EQ(load(older.bytes()), "") << "a state of this cartridge written without the CHR ROM's identity";

    std::vector<uint8_t> other = rom;
    other.back() ^= 0x01; // the last byte of the file is the last byte of the 8 KB CHR ROM
    ASSERT_TRUE(rez_test::boot_image(other, {.ram_init = 1}, &error)) << error;
    // With equal PRG ROMs the program checks cannot tell the two cartridges apart, and the CHR
    // lengths are equal as well, so only the CHR ROM's hash is left to do it.
    ASSERT_EQ(rez_prg_hash(), prg_hash) << "the two cartridges share their PRG ROM";
    rez_test::run_frames(4);
    const Fingerprint before = Fingerprint::take();
    EXPECT_EQ(load(own), "save state of another cartridge (its CHR ROM differs)");
    EXPECT_TRUE(before == Fingerprint::take()) << "a refused load changed the machine";
    std::vector<uint8_t> others = save();
    rez_test::run_frames(2);
    EXPECT_EQ(load(others), "");

    ASSERT_TRUE(rez_test::boot_image(rom, {.ram_init = 1}, &error)) << error;
    EXPECT_EQ(load(others), "save state of another cartridge (its CHR ROM differs)");
    EXPECT_EQ(load(own), "");
}

TEST_F(State, VersionTwoImageOnZapperMachineDetachesTheZapper)
{
    start({Cart::ChrRom}, 6);
    std::vector<uint8_t> plain = save();
    // Attached after the save, so the version 2 image knows nothing of it. The load brings back
    // the machine as it was saved: port 0 and an aim of -1, -1.
    ASSERT_TRUE(rez_zapper_attach(2));
    ASSERT_EQ(load(plain), "");
    EXPECT_EQ(hw_zapper.port, 0);
    EXPECT_EQ(hw_zapper.x, -1);
    EXPECT_EQ(hw_zapper.y, -1);
}

TEST_F(State, ExtraScanlinesTravelWithTheImage)
{
    start({Cart::ChrRam}, 2);
    ASSERT_TRUE(rez_set_extra_scanlines(20));
    rez_test::run_frames(3);
    std::vector<uint8_t> image = save();
    Parsed p = Parsed::from(image);
    EXPECT_EQ(p.find(tag("TIME"))->bytes[0], 20);
    // Set back to 0 so that the 20 found after the load can only come from the image.
    ASSERT_TRUE(rez_set_extra_scanlines(0));
    ASSERT_EQ(load(image), "");
    EXPECT_EQ(rez_extra_scanlines(), 20);
    EXPECT_TRUE(save() == image);
}

TEST_F(State, MessagesOnlyIntoAGivenBufferAndCut)
{
    start({Cart::ChrRom}, 1);
    std::vector<uint8_t> junk(10, 0);
    EXPECT_EQ(rez_state_load(junk.data(), junk.size(), nullptr, 0), 0);
    char small[6] = "xxxxx";
    // A size of 0 means no buffer even when the pointer is good, so the five x's have to survive.
    // With size 6 the message is cut to five characters and the terminator.
    EXPECT_EQ(rez_state_load(junk.data(), junk.size(), small, 0), 0);
    EXPECT_STREQ(small, "xxxxx");
    EXPECT_EQ(rez_state_load(junk.data(), junk.size(), small, sizeof(small)), 0);
    EXPECT_STREQ(small, "not a");
    char msg[64];
    EXPECT_EQ(rez_state_load(nullptr, 100, msg, sizeof(msg)), 0);
    EXPECT_STREQ(msg, "not a save state");
}

// --- Host section ------------------------------------------------------------------------------

namespace {

// The callbacks take no context pointer, so what they answer and what they saw sits in one global.
// It outlives a test, so a test has to assign a new HostFake before it starts.
struct HostFake {
    std::vector<uint8_t> section = {1, 2, 3, 4, 5};
    bool accept = true;
    bool vary = false; // the second call returns another size
    int save_calls = 0;
    std::vector<std::pair<std::vector<uint8_t>, int>> loads;
} g_host;

// A save asks twice: once without a buffer to learn the size, once to fill it. If the section does
// not fit, nothing is copied but its size is still returned. With vary set only the call with a
// buffer answers one byte more, so the two answers disagree.
uint64_t host_save(uint8_t *buffer, uint64_t capacity)
{
    g_host.save_calls++;
    if (buffer && capacity >= g_host.section.size())
        memcpy(buffer, g_host.section.data(), g_host.section.size());
    if (buffer && g_host.vary)
        return g_host.section.size() + 1;
    return g_host.section.size();
}

// The same answer is given to the check (apply 0) and to the real load (apply 1). The flag is
// stored with a copy of the bytes, so the test can tell the two calls apart.
int host_load(const uint8_t *bytes, uint32_t length, int apply)
{
    g_host.loads.push_back({std::vector<uint8_t>(bytes, bytes + length), apply});
    return g_host.accept;
}

} // namespace

TEST_F(State, HostSectionTravelsAndIsCheckedBeforeApplied)
{
    g_host = HostFake();
    start({Cart::ChrRom}, 4);
    rez_state_host host = {host_save, host_load, nullptr};
    rez_state_set_host(&host);
    std::vector<uint8_t> image = save();
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(g_host.save_calls, 2);
    EXPECT_EQ(image.size(), kPlainImageBytes + 8 + 5);
    Parsed p = Parsed::from(image);
    ASSERT_TRUE(p.has(tag("HOST")));
    EXPECT_EQ(p.find(tag("HOST"))->bytes, g_host.section);

    ASSERT_EQ(load(image), "");
    ASSERT_EQ(g_host.loads.size(), 2u);
    // The host is first asked with apply 0 and only then told to apply, so it can refuse while
    // nothing has changed yet.
    EXPECT_EQ(g_host.loads[0].second, 0);
    EXPECT_EQ(g_host.loads[1].second, 1);
    EXPECT_EQ(g_host.loads[1].first, g_host.section);

    // Refusals: the host vetoes; the section is missing.
    g_host.loads.clear();
    g_host.accept = false;
    // Taking the fingerprint saves an image, which calls host_save but not host_load, so the list
    // of loads stays empty for the count below.
    const Fingerprint before = Fingerprint::take();
    EXPECT_EQ(load(image), "save state's host section does not match this host");
    ASSERT_EQ(g_host.loads.size(), 1u);
    EXPECT_EQ(g_host.loads[0].second, 0);
    g_host.accept = true;
    p.remove(tag("HOST"));
    EXPECT_EQ(load(p.bytes()), "save state's host section does not match this host");
    EXPECT_TRUE(before == Fingerprint::take());

    // A second call that answers another size fails the save.
    g_host.vary = true;
    std::string error;
    EXPECT_TRUE(save(&error).empty());
    EXPECT_EQ(error, "host section failed");
    g_host.vary = false;

    // Removing the host: images carry no section, and one with a section is refused.
    rez_state_set_host(nullptr);
    EXPECT_FALSE(Parsed::from(save()).has(tag("HOST")));
    EXPECT_EQ(load(image), "save state's host section does not match this host");
}

// --- File wrappers -----------------------------------------------------------------------------

TEST_F(State, FileWrappers)
{
    namespace fs = std::filesystem;
    fs::path dir = fs::path(REZ_BINARY_DIR) / "test_state_files";
    fs::remove_all(dir);
    fs::create_directories(dir);
    start({Cart::ChrRam}, 4);
    char msg[256] = "";
    const std::string path = (dir / "slot.state").string();
    ASSERT_EQ(rez_state_save_file(path.c_str(), msg, sizeof(msg)), 1) << msg;
    std::vector<uint8_t> image = save();
    EXPECT_EQ(fs::file_size(path), image.size());
    rez_test::run_frames(3);
    ASSERT_EQ(rez_state_load_file(path.c_str(), msg, sizeof(msg)), 1) << msg;
    EXPECT_TRUE(save() == image);

    struct FileCase {
        std::string path;
        const char *message;
    };
    const std::string empty = (dir / "empty.state").string();
    std::ofstream(empty, std::ios::binary).close();
    const std::string huge = (dir / "huge.state").string();
    std::ofstream(huge, std::ios::binary).close();
    fs::resize_file(huge, REZ_STATE_FILE_LIMIT + 1); // sparse: refused before any allocation
    const std::string junk = (dir / "junk.state").string();
    // Longer than the 32-byte header, so it is refused for its first bytes and not for its length.
    std::ofstream(junk, std::ios::binary) << "not a state at all, but long enough to be read ...";
    const FileCase cases[] = {
        {(dir / "missing.state").string(), "no save state there"},
        {dir.string(), "no save state there"},
        {empty, "cannot read the save state file: it is empty"},
        {huge, "cannot read the save state file: it is larger than 64 MiB, more than any save state"},
        {junk, "not a save state"},
    };
    const Fingerprint before = Fingerprint::take();
    for (const FileCase &c : cases) {
        // Cleared each time, so a message left from the previous case cannot pass for this one's.
        msg[0] = 0;
        EXPECT_EQ(rez_state_load_file(c.path.c_str(), msg, sizeof(msg)), 0) << c.path;
        EXPECT_STREQ(msg, c.message) << c.path;
    }
    EXPECT_TRUE(before == Fingerprint::take());

    // A store that cannot happen leaves the old file alone.
    const std::string nowhere = (dir / "no_such_folder" / "x.state").string();
    EXPECT_EQ(rez_state_save_file(nowhere.c_str(), msg, sizeof(msg)), 0);
    EXPECT_STREQ(msg, "cannot write the save state file: No such file or directory");
    EXPECT_EQ(fs::file_size(path), image.size());
    fs::remove_all(dir);
}
