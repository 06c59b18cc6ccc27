// The hand-written test image (see rt_image.h). It defines every symbol an image defines.
#include "rt_image.h"

#include <initializer_list>

#include "core/cpu6502.h"
#include "core/hw_machine.h"
#include "core/hw_prg_guard.h"
#include "core/hw_profile.h"
#include "platform/pl_digest.h"
#include "runtime/game_rez.h"
#include "runtime/rez_hooks.h"

// Each chunk adds to its entry before looking at cpu.pc, so a call that returns at once is counted
// too.
uint64_t rt_chunk_calls[4] = {};

namespace {

// Bus cycles of translated instructions, clocked (the machine counts what it can itself).
inline bool pending() { return cpu.nmi_pending || cpu.irq_pending || cpu.reset_entry; }

// Bits 0 and 1 of poll ask for a sample. With bit 0 the IRQ state is worked out afresh and may
// drop to 0; with bit 1 alone an IRQ already pending stays pending. An NMI edge is latched in both
// cases.
inline void sample(int poll)
{
    if (poll & 3) {
        if (cpu.nmi_edge)
            cpu.nmi_pending = 1;
        if ((poll & 1) || !cpu.irq_pending)
            cpu.irq_pending = (hw_irq_line() && !cpu.flag_i) ? 1 : 0;
    }
}

// Spends the opcode's cycle first and asks for interrupts afterwards. On true the caller must hand
// over to cpu_interrupt without running the instruction, much as a 6502 discards the opcode it has
// fetched.
inline bool fetch(uint16_t a, uint8_t op)
{
    hw_cycle_start(a, 0x13);
    hw_read_rom(a, op);
    hw_cycle_finish(0);
    return pending();
}

// Operand cycle, with the sample between its start and its finish. A poll of 5 (binary 101)
// samples in full and passes 1 to hw_cycle_finish; the chunks use it on an instruction's last
// cycle.
inline uint8_t stream(uint16_t a, uint8_t value, int poll)
{
    hw_cycle_start(a, 0x0D);
    sample(poll);
    uint8_t v = hw_read_rom(a, value);
    hw_cycle_finish((poll >> 2) & 1);
    return v;
}

inline void nz(uint8_t v)
{
    cpu.flag_z = v == 0;
    cpu.flag_n = v >> 7;
}

template <bool PROFILE, bool CHECKED>
constexpr int variant()
{
    return (PROFILE ? 1 : 0) + (CHECKED ? 2 : 0);
}

// Window $9000: INC $10 at $9000 (a hook site), JMP $9FFF at $9002.
template <bool PROFILE, bool CHECKED>
void chunk_a()
{
    rt_chunk_calls[variant<PROFILE, CHECKED>()]++;
    // The chunk can be entered at either instruction; cpu.pc picks the label, and an address
    // without one returns with cpu.pc unchanged.
    switch (cpu.pc) {
    case 0x9000: {
        // Checked before any cycle of the instruction is spent, so the chunk stops between
        // instructions and cpu.pc still names the one to run next.
        if (hw_frame_done)
            return;
        // The hook stops the chunk before the opcode cycle. A pending interrupt goes first, and
        // rez_hook_passed equal to $9000 lets the instruction run instead of stopping at the same
        // site again.
        if (rez_hooks_armed && !pending() && rez_hook_passed != 0x9000) {
            rez_hook_hit = 1;
            return;
        }
        if (PROFILE)
            hr_fetch_pc(0x9000);
        if (fetch(0x9000, 0xE6)) {
            cpu_interrupt(0);
            return;
        }
        stream(0x9001, 0x10, 0);
        uint8_t v = cpu_read(0x10, 0);
        // INC writes the old value back before the new one, as the 6502 does. With the opcode,
        // operand and read cycles this makes the instruction's five cycles.
        cpu_ram_write(0x9000, 0x10, v, 0);
        v = (uint8_t)(v + 1);
        cpu_ram_write(0x9000, 0x10, v, 5);
        nz(v);
        // Must be set before falling through: the frame check at $9002 may return, and the next
        // call resumes from cpu.pc.
        cpu.pc = 0x9002;
    }
        [[fallthrough]];
    case 0x9002: {
        if (hw_frame_done)
            return;
        if (PROFILE)
            hr_fetch_pc(0x9002);
        if (fetch(0x9002, 0x4C)) {
            cpu_interrupt(0);
            return;
        }
        stream(0x9003, 0xFF, 0);
        stream(0x9004, 0x9F, 5);
        cpu.pc = 0x9FFF; // another window: back to the dispatcher
        return;
    }
    default:
        return;
    }
}

// Window $9C00: LDX #$55 at $9FFF, its operand beyond the slot edge.
template <bool PROFILE, bool CHECKED>
void chunk_b()
{
    rt_chunk_calls[variant<PROFILE, CHECKED>()]++;
    if (cpu.pc != 0x9FFF || hw_frame_done)
        return;
    if (PROFILE)
        hr_fetch_pc(0x9FFF);
    if (fetch(0x9FFF, 0xA2)) {
        cpu_interrupt(0);
        return;
    }
    cpu.x = stream(0xA000, 0x55, 5);
    nz(cpu.x);
    cpu.pc = 0xA001;
}

// One function per 1 KB window of the 4 KB slot, null where the bank has no translated
// instruction: $9FFF has offset $FFF, and $FFF >> 10 is 3, chunk_b's place.
const rez_chunk_fn chunks_plain[4] = {chunk_a<false, false>, nullptr, nullptr, chunk_b<false, false>};
const rez_chunk_fn chunks_profile[4] = {chunk_a<true, false>, nullptr, nullptr, chunk_b<true, false>};
const rez_chunk_fn chunks_checked[4] = {chunk_a<false, true>, nullptr, nullptr, chunk_b<false, true>};
const rez_chunk_fn chunks_checked_profile[4] = {chunk_a<true, true>, nullptr, nullptr, chunk_b<true, true>};

// Entry bitmap of bank 1 in slot 1: instructions begin at offsets $000, $002 and $FFF.
struct entry_bitmap {
    uint8_t bytes[REZ_NATIVE_ENTRY_BITS_BYTES];
    // Offsets 0 and 2 set bits 0 and 2 of byte 0 (value $05), and $FFF sets bit 7 of byte $1FF.
    // Operand offsets such as $001 stay 0.
    constexpr entry_bitmap() : bytes{}
    {
        for (uint32_t off : {0x000u, 0x002u, 0xFFFu})
            bytes[off >> 3] |= (uint8_t)(1u << (off & 7));
    }
};
constexpr entry_bitmap bits_b1_s1{};

uint64_t fnv64(std::initializer_list<uint8_t> bytes) { return pl_fnv1a64(bytes.begin(), bytes.size()); }

uint32_t crc32_of(std::initializer_list<uint8_t> bytes) { return pl_crc32(bytes.begin(), bytes.size()); }

} // namespace

// Runs of repeated initialisers (row 9 is bank 1 in slot 1; cross entry 19 its offset $FFF).
#define RT_2(x) x, x
#define RT_4(x) RT_2(x), RT_2(x)
#define RT_8(x) RT_4(x), RT_4(x)
#define RT_16(x) RT_8(x), RT_8(x)
#define RT_32(x) RT_16(x), RT_16(x)
#define RT_64(x) RT_32(x), RT_32(x)
#define RT_128(x) RT_64(x), RT_64(x)
#define RT_256(x) RT_128(x), RT_128(x)
#define RT_512(x) RT_256(x), RT_256(x)
#define RT_ROWS_9                                                                                                      \
    RT_8({}), {}
#define RT_VIEW(chunks)                                                                                                \
    {                                                                                                                  \
        RT_ROWS_9, rez_view_row { bits_b1_s1.bytes, chunks }                                                           \
    }

const rez_view_row VIEWS[REZ_NATIVE_VIEW_ROWS] = RT_VIEW(chunks_plain);
const rez_view_row PROFILE_VIEWS[REZ_NATIVE_VIEW_ROWS] = RT_VIEW(chunks_profile);
const rez_view_row CHECKED_VIEWS[REZ_NATIVE_VIEW_ROWS] = RT_VIEW(chunks_checked);
const rez_view_row CHECKED_PROFILE_VIEWS[REZ_NATIVE_VIEW_ROWS] = RT_VIEW(chunks_checked_profile);
const rez_cross_entry CROSS[REZ_NATIVE_CROSS_ENTRIES] = {
    RT_16({}), RT_2({}), {}, rez_cross_entry{0x2000, 1, 1, {0x55, 0}}};
// Code bytes: PRG $1000-$1004 (byte $200 bits 0-4), $1FFF (byte $3FF bit 7), $2000 (byte $400).
const uint8_t PRG_CODE_BYTES[REZ_NATIVE_CODE_BYTES] = {RT_512(0), 0x1F,    RT_256(0), RT_128(0), RT_64(0), RT_32(0),
                                                       RT_16(0),  RT_8(0), RT_4(0),   RT_2(0),   0x80,     0x01};
#define RT_BASIS PL_FNV1A64_BASIS
// Indexed by PRG offset >> 10: $1000 gives 4, $1FFF gives 7 and $2000 gives 8. The LDX is split
// over two entries because its operand lies in the next window. FNV-1a over no bytes yields the
// basis.
const uint64_t PRG_GUARD_HASH[REZ_NATIVE_WINDOWS] = {RT_4(RT_BASIS), fnv64({0xE6, 0x10, 0x4C, 0xFF, 0x9F}),
                                                     RT_2(RT_BASIS), fnv64({0xA2}), fnv64({0x55})};

const char *const rez_native_program_name = "rt_image";
const char *const rez_native_display_name = "Runtime test image";
const uint32_t rez_native_prg_hash = 0;
const uint32_t rez_native_cart_hash = 0x52540001;
const uint8_t rez_native_console = 1;
const uint32_t rez_native_fds_bios_crc32 = 0;
const char *const rez_native_fds_image_path = nullptr;
const char *const rez_native_mod_game_id = "runtime-test-image";
const char *const rez_native_mod_target_crc32 = "52540001";
// Name, address, guard length and CRC-32 of the guarded bytes. The first two rows repeat what
// rt_cartridge puts at $9000 and $A001, so both places must change together.
const rez_native_hook_site rez_native_hook_sites[] = {
    {"count_routine", RT_ROUTINE, 5, crc32_of({0xE6, 0x10, 0x4C, 0xFF, 0x9F})},
    {nullptr, RT_TAIL, 3, crc32_of({0xE6, 0x11, 0x60})},
    {"long_guard", RT_LONG_GUARD, 17, 0},
    {"unreadable", RT_UNREADABLE, 8, 0},
};
const uint32_t rez_native_hook_site_count = 4;
// C++ has no zero-length arrays, so one empty element stands here and the count of 0 tells readers
// to skip it.
const rez_native_ram_view rez_native_ram_views[1] = {};
const uint32_t rez_native_ram_view_count = 0;

std::vector<uint8_t> rt_cartridge()
{
    std::vector<uint8_t> image(16 + RT_PRG_SIZE, 0xEA); // NOPs everywhere
    const uint8_t header[16] = {'N', 'E', 'S', 0x1A, RT_PRG_SIZE / 16384, 0, 0x40, 0x00};
    for (int i = 0; i < 16; i++)
        image[i] = header[i];
    auto put = [&](uint32_t offset, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes)
            image[16 + offset++] = b;
    };
    put(0x1000, {0xE6, 0x10, 0x4C, 0xFF, 0x9F});                            // $9000 INC $10 / JMP $9FFF
    put(0x1FFF, {0xA2, 0x55});                                              // $9FFF LDX #$55
    put(0x2001, {0xE6, 0x11, 0x60});                                        // $A001 INC $11 / RTS
    const uint32_t fixed = RT_PRG_SIZE - 0x2000;                            // $E000
    // 25 bytes come before the JSR, hence RT_LOOP at $E019, and it takes 3, hence RT_AFTER_JSR at
    // $E01C. A byte added ahead of it shifts both, and the RTI with them.
    put(fixed, {0x78, 0xD8, 0xA2, 0xFF, 0x9A,                               // SEI CLD LDX #$FF TXS
                0xA9, 0x06, 0x8D, 0x00, 0x80,                               // R6 = 0: $8000 maps 8 KB bank 0
                0xA9, 0x00, 0x8D, 0x01, 0x80, 0xA9, 0x07, 0x8D, 0x00, 0x80, // R7 = 1: $A000 maps 8 KB bank 1
                0xA9, 0x01, 0x8D, 0x01, 0x80, 0x20, 0x00, 0x90,             // $E019 JSR $9000
                0x4C, 0x19, 0xE0,                                           // JMP $E019
                0x40});                                                     // $E01F RTI
    // Vectors, low byte first: NMI and IRQ go to the RTI at $E01F, reset to $E000.
    put(RT_PRG_SIZE - 6, {0x1F, 0xE0, 0x00, 0xE0, 0x1F, 0xE0});
    return image;
}
