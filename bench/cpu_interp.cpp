// Interpreter speed on the whole machine: an NROM cartridge built in memory runs a loop of
// loads, stores, arithmetic, read-modify-write and branches; prints emulated CPU cycles per
// second of host time and the ratio to the console's own clock.
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/cpu6502.h"
#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "platform/pl_clock.h"
#include "runtime/rez_run.h"

int main()
{
    std::vector<uint8_t> image(16 + 0x8000 + 0x2000, 0);
    const uint8_t header[16] = {'N', 'E', 'S', 0x1A, 2, 1, 0, 0};
    std::memcpy(image.data(), header, 16);
    uint8_t *prg = image.data() + 16;
    const uint8_t loop[] = {
        0xA2, 0x00,       // LDX #0
        0xBD, 0x00, 0x90, // LDA $9000,X
        0x9D, 0x00, 0x02, // STA $0200,X
        0x7D, 0x00, 0x03, // ADC $0300,X
        0xFE, 0x00, 0x04, // INC $0400,X
        0x85, 0x10,       // STA $10
        0x46, 0x10,       // LSR $10
        0xE8,             // INX
        0xD0, 0xED,       // BNE back to LDA
        0x4C, 0x00, 0x80, // JMP $8000
    };
    std::memcpy(prg, loop, sizeof loop);
    prg[0x7FFC] = 0x00;
    prg[0x7FFD] = 0x80;
    char msg[256];
    if (!rez_load_ines_msg(image.data(), image.size(), msg, sizeof msg)) {
        std::fprintf(stderr, "bench_cpu_interp: %s\n", msg);
        return 1;
    }
    rez_power_on(0);
    rez_run_power_on();
    cpu_power_on_sequence();

    const uint64_t steps = 20000000;
    uint64_t c0 = rez_cycle_count();
    uint64_t t0 = pl_clock_now();
    for (uint64_t i = 0; i < steps; i++)
        rez_run_step();
    uint64_t us = pl_clock_ticks_to_us(pl_clock_now() - t0);
    uint64_t cycles = rez_cycle_count() - c0;
    double seconds = us / 1e6;
    double hz = seconds > 0 ? cycles / seconds : 0;
    std::printf("interpreter: %llu instructions, %llu cycles in %.3f s: %.1f M cycles/s, %.1fx real time\n",
                (unsigned long long)steps, (unsigned long long)cycles, seconds, hz / 1e6, hz / 1789772.667);
    return 0;
}
