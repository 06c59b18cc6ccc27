// Frame runs for the translated-versus-interpreted checks, through the runtime's frame runner.
#include "translator/translated_run.h"

#include <cstring>

#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "core/hw_prg_guard.h"
#include "core/rez_state_hash.h"
#include "core/rez_trace.h"
#include "hw/apu/hw_apu.h"
#include "hw/ppu/hw_ppu.h"
#include "runtime/game_rez.h"
#include "runtime/rez_hooks.h"
#include "runtime/rez_run.h"

namespace rez_translated {

// Runs the emulated machine frame by frame and reduces its global state to values that two runs
// can be compared by. boot has to succeed first; run_frame then advances the machine, and observe
// and machine_records read the same globals afterwards. As those globals exist once, a translated
// and an interpreted run cannot be alive side by side.
bool boot(const std::vector<uint8_t> &image, std::string *error)
{
    char msg[256] = "";
    if (!rez_load_ines_msg(image.data(), image.size(), msg, sizeof msg)) {
        if (error)
            *error = msg;
        return false;
    }
    rez_power_on(0);
    rez_run_power_on();
    return true;
}

void run_frame(bool native, Counters &counters)
{
    const uint64_t cycles = rez_cycle_count();
    const uint64_t native_cycles = rez_run_native_cycles;
    rez_run_native = native ? 1 : 0;
    rez_run_frame();
    // Translation is left on whatever the caller chose, so an interpreted frame does not switch it
    // off for later frames.
    rez_run_native = 1;
    const uint64_t ran_native = rez_run_native_cycles - native_cycles;
    // The runner's totals keep growing, so only this frame's growth is added: 30000 cycles with
    // 20000 native adds 10000 to interp_cycles.
    counters.native_cycles += ran_native;
    counters.interp_cycles += rez_cycle_count() - cycles - ran_native;
}

uint8_t scripted_pad(unsigned frame)
{
    static const uint8_t moves[8] = {0x01, 0x09, 0x08, 0x0A, 0x02, 0x06, 0x04, 0x05};
    // Each move lasts 45 frames and the table repeats after 360. Frame 57 takes moves[1] = 0x09
    // and, as 57 % 50 is 7, B as well: 0x49.
    uint8_t pad = moves[(frame / 45) % 8];
    if (frame % 16 < 2)
        pad |= 0x80; // A taps
    if (frame % 50 == 7)
        pad |= 0x40; // B
    if (frame % 90 == 30)
        pad |= 0x20; // Select
    if (frame % 120 == 60)
        pad |= 0x10; // Start
    return pad;
}

bool Observation::operator==(const Observation &o) const
{
    return trace_hash == o.trace_hash && mem_hash == o.mem_hash && hw_hash == o.hw_hash && cycles == o.cycles &&
           std::memcmp(&regs, &o.regs, sizeof regs) == 0;
}

Observation observe()
{
    Observation o;
    o.trace_hash = rez_trace_hash;
    o.mem_hash = rez_mem_state_hash();
    o.hw_hash = rez_hw_state_hash();
    o.cycles = rez_cycle_count();
    o.regs = cpu;
    return o;
}

std::vector<uint8_t> machine_records()
{
    std::vector<uint8_t> out;
    // Grown, then copied into (GCC 12 at -O3 warns wrongly of overflows in an insert here).
    auto add = [&](const void *p, size_t n) {
        const size_t at = out.size();
        out.resize(at + n);
        std::memcpy(out.data() + at, p, n);
    };
    add(&cpu, sizeof cpu);
    add(&hw, sizeof hw);
    // Pointers are cleared in a copy, so the live cartridge keeps its buffers and addresses cannot
    // make equal machines differ.
    hw_cart_state cart = hw_cart;
    cart.prg_rom = nullptr;
    cart.chr = nullptr;
    add(&cart, sizeof cart);
    add(&ppu, sizeof ppu);
    uint64_t apu_size = 0;
    const apu_state *a = apu_state_ptr(&apu_size);
    add(a, (size_t)apu_size);
    add(rez_frame_index(), 256 * 240 * sizeof(uint16_t));
    uint32_t chr_size = 0;
    const uint8_t *chr = rez_chr_ram(&chr_size);
    if (chr)
        add(chr, chr_size);
    return out;
}

} // namespace rez_translated
