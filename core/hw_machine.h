// The machine: the per-cycle machine clock, the CPU bus, the open native interval record, and
// the flat power-on and control interface the rest of the program uses.
//
// Everything here is process-wide and belongs to the emulation thread; nothing is locked.
// State that a save state must restore: hw, hw_region_timing, hw_extra_timing, hw_zapper.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/hw_cart.h"
#include "core/hw_slots.h"
#include "hw/apu/hw_apu.h"
#include "hw/boards/hw_mapper.h"

// --- Machine clock ----------------------------------------------------------------------------

// Clock, bus state and the CPU's work RAM. Cleared by power-on. Saved raw (2,072 bytes).
struct hw_state {
    uint8_t tick;         // next master tick to process inside the CPU cycle: 0..11 NTSC, 0..15 PAL
    uint8_t align;        // NTSC phase of the dot grid against the CPU cycle, 0..3, set at power-on
    uint64_t cycles;      // CPU cycles clocked so far (counted cycles join at catch-up)
    uint16_t cpu_addr;    // address of the current bus cycle
    uint8_t cpu_reading;  // 1 when the current cycle reads (read or opcode fetch), 0 when it writes
    uint8_t data_bus;     // value left on the external data bus (the open-bus value)
    uint8_t internal_bus; // byte the CPU itself last transferred
    uint8_t data_driven;  // 1 when a device drove the bus on the last read
    uint8_t irq_line;     // CPU IRQ input as last sampled (written by apu_sample_irq)
    uint8_t ram[2048];    // work RAM $0000-$07FF, mirrored to $1FFF
};
static_assert(sizeof(hw_state) == 2072, "hw_state is stored raw by save states");
extern hw_state hw;

struct hw_region_timing_state {
    uint8_t pal;   // 0 NTSC, 1 PAL
    uint8_t phase; // PAL phase of the dot grid 0..4; always 0 on NTSC
};
extern hw_region_timing_state hw_region_timing;

struct hw_extra_timing_state {
    uint16_t scanlines; // extra scanlines added per frame (rez_set_extra_scanlines)
    uint16_t line;      // current extra line, kept by the picture unit
    uint8_t active;     // 1 while inside the extra lines: the sound unit is not clocked
};
extern hw_extra_timing_state hw_extra_timing;

// Machine flags.
extern uint8_t hw_frame_done;    // the run loop must stop the CPU (frame end, isolated budget)
extern uint8_t hw_observe_hit;   // the picture unit reached hw_observe_line
extern uint8_t hw_frame_end_hit; // the picture unit ended a frame
extern int32_t hw_observe_line;  // observation scanline set by the host; -1 none (default)
extern uint32_t hw_dma_stalls;   // DMA cycles inserted ahead of the current CPU access

// Set whenever something may have changed an input of the CPU's NMI or IRQ sampling (the
// picture unit's NMI output, the sound unit's interrupts, the board's IRQ output, the CPU's
// sampled levels): a device access, a picture-unit service, a sound-unit batch or cycle, a
// board clock, a DMA cycle, a catch-up, a power-on or a state load. The common cycle samples
// only while it is set (or the deferred sound unit is due) and clears it once a sample found
// the inputs steady; a sample with unchanged inputs changes nothing.
extern uint8_t hw_sample_due;

// The next-event clock: the first CPU cycle (a value of hw.cycles) that the common cycle must
// take the checked way. Below it every cycle is known to be the steady one: NTSC, the native
// picture unit with nothing due within 14 ticks, the deferred sound unit counting and not due,
// no sample due, no DMA, no board clock, no extra lines, no native interval open, tick 1 at the
// start. The checked way works everything out as before and, at the end of its cycle, derives
// the value again from the earliest of those events (hw_clock_derive); anything that may bring
// an event closer or change a condition lowers it to 0 (hw_clock_recheck), so the next check
// takes the checked way.
extern uint64_t hw_clock_next;
inline void hw_clock_recheck() { hw_clock_next = 0; }
// Works out hw_clock_next at the end of a cycle's finish (core/hw_machine.cpp).
void hw_clock_derive();
// While 0 no cycle is taken as steady: every cycle takes the checked way (default 1; the tests
// compare the two ways).
extern uint8_t hw_clock_steady_allowed;

inline void hw_inputs_changed()
{
    hw_sample_due = 1;
    hw_clock_next = 0;
}

// Isolated calls (a mod calling a game routine outside the frame).
extern uint8_t hw_isolated;            // while 1 no hardware is clocked
extern uint64_t hw_isolated_budget;    // cycle limit of the call
extern uint64_t hw_isolated_cycles;    // cycles spent in the call
extern uint64_t hw_isolated_io_writes; // device writes made during the call

// Cycle kinds: low 2 bits 1 read, 2 write, 3 opcode fetch; kind >> 2 the source.
enum : unsigned {
    HW_KIND_IDLE = 0,
    HW_KIND_RAM_READ = 5,
    HW_KIND_RAM_WRITE = 10,
    HW_KIND_ROM_READ = 13,
    HW_KIND_FETCH_ROM = 19,
    HW_KIND_IO_READ = 25,
    HW_KIND_IO_WRITE = 30,
    HW_KIND_WATCH_WRITE = 34,
    HW_KIND_FETCH_INTERP = 39,
};

// Begins one CPU bus cycle: catches up a native interval, runs the cycle's ticks and any DMA
// cycles that halt the CPU ahead of it. The caller then makes its access on the bus.
void hw_cycle_start(uint16_t addr, unsigned kind);

// Ends the cycle begun by hw_cycle_start; flag is the instruction-done mark for the trace.
void hw_cycle_finish(int flag);

// The same two with the interpreter's common cycle tried first (core/hw_machine_inline.h), one
// copy each, for callers that clock cycle by cycle without inlining it (translated code).
void hw_cycle_start_common(uint16_t addr, unsigned kind);
void hw_cycle_finish_common(int flag);
// Whole clocked cycles of translated code in one call each, the common cycle inline as the
// interpreter has it: an opcode fetch of the compiled byte (traced as an instruction while
// tracing; true when an NMI, IRQ or reset is pending after it), and a ROM operand read with the
// interrupt poll of cpu_poll_flags (bit 2 of flags: the instruction's last cycle).
bool hw_clocked_fetch_rom(uint16_t addr, uint8_t opcode);
uint8_t hw_clocked_rom_read(uint16_t addr, uint8_t compiled, int flags);
// A data read (work RAM, registers, cartridge, ROM data) with the same poll; the bus value.
uint8_t hw_clocked_read(uint16_t addr, int flags);

// Advances the clock by n ticks from inside an access (PAL: 7 is taken as 9). Used by the
// picture unit so that a register access lands on an exact dot. Nothing for n <= 0 or while
// an isolated call runs.
void hw_clock_run_ticks(int n);

// One sound-unit cycle as the clock performs it (counted instead while deferred operation is on).
void native_apu_cycle();

// Whether the sampled IRQ line is asserted.
bool hw_irq_line();

// Called on every NMI edge; does nothing.
void hw_ring_nmi_edge();

// Master ticks per CPU cycle in effect: 12 NTSC, 16 PAL.
inline unsigned hw_ticks_per_cycle() { return hw_region_timing.pal ? 16u : 12u; }

// --- CPU bus ----------------------------------------------------------------------------------

// One read on the bus (CPU through hw_read, DMA unit directly). Unmapped reads give open bus.
uint8_t hw_bus_read(uint16_t addr);
// The CPU's read; forwards to hw_bus_read.
uint8_t hw_read(uint16_t addr);
// The CPU's write, with the isolated-call accounting.
void hw_write(uint16_t addr, uint8_t value);
// The same decode without the isolated-call accounting (DMA unit writes).
void hw_bus_write(uint16_t addr, uint8_t value);
// Completes a RAM store made through a RAM view: traced, shown to an MMC5 board, bus updated.
void hw_write_ram_view(uint16_t addr, uint8_t value);
// Completes a read of code in cartridge RAM made by translated code.
uint8_t hw_read_code_ram(uint16_t addr, uint8_t value);

// Code-write watch map: index 0..2047 CPU RAM, 2048 + n byte n of $6000-$DFFF.
enum : size_t { HW_CODE_WATCH_SIZE = 2048 + 0x8000 };
extern uint8_t hw_code_watch[HW_CODE_WATCH_SIZE];

// Called before a watched byte is changed: hw_code_write, a slot of core/hw_slots.h (default
// no_code_write).

// --- Native interval --------------------------------------------------------------------------

// The open native interval: cycles counted without clocking the hardware. Cleared at power-on.
struct hw_native_interval_state {
    uint8_t *ram;        // CPU work RAM for direct loads and stores while counting
    uint8_t *cart_ram;   // the board's cartridge RAM (window at $6000)
    uint8_t *cart_watch; // hw_code_watch + 2048
    uint16_t ram_window; // length of the direct window at $6000 (0 without a disk system)
    uint32_t budget;     // cycles that may still be counted before the next hw_native_prepare
    union {
        struct {
            uint16_t count;   // cycles counted and not yet caught up
            uint16_t fetches; // opcode fetches among them
        };
        uint32_t count_fetches; // an opcode fetch adds 0x10001
    };
    uint16_t last_addr;         // address of the last counted access
    uint8_t last_data;          // its data byte
    uint8_t last_kind;          // 1 read, 2 write, 3 opcode fetch
    uint8_t last_driven;        // data_driven to restore after catch-up
    uint8_t enabled;            // counting is allowed in this stretch of native execution
    uint8_t *irq_watch;         // while set, counting only while *irq_watch is nonzero
    const uint8_t *rom_slot[8]; // PRG bytes at $8000, $9000, ... (checked ROM reads)
    uint8_t checked_rom;        // checked ROM reads are armed
    uint8_t parked;             // counting was switched off by hw_native_park (enabled is 0)
};
extern hw_native_interval_state hw_native_interval;
extern uint64_t hw_native_interval_cycles; // cycles caught up so far
extern uint64_t hw_native_interval_spans;  // number of catch-ups

extern uint8_t native_masked_irq_enabled; // intervals allowed while a masked IRQ is pending (default 1)

// What keeps refusing native intervals after a refused hw_native_prepare, when the refusal
// will hold until a known condition changes; while it holds every further hw_native_prepare
// would refuse too, so the counting entry points refuse at once instead of asking again at
// every cycle. Refusing is always allowed (a clocked cycle does what a counted one does), so a
// rule only has to give up no later than the condition changes.
enum : uint8_t {
    HW_DECLINE_NONE = 0,
    // The board's IRQ output is raised and its deadline stays 0 until the output falls.
    HW_DECLINE_BOARD_IRQ,
    // The IRQ line is held where no masked-IRQ interval may run (a board with the scanline
    // counter, or masked-IRQ intervals switched off), until the line drops.
    HW_DECLINE_IRQ_LINE,
    // An MMC1 in 4 KB CHR mode whose CHR registers differ in bits 2-4 (picture A12 switches its
    // banks), until a register write makes them agree or leaves 4 KB mode.
    HW_DECLINE_BOARD_SPLIT,
    // The frame counter runs in four-step mode with its interrupt enabled and the line is low,
    // until a $4017 write or the line's rise (a masked-IRQ interval may then run).
    HW_DECLINE_FRAME_IRQ,
};
extern uint8_t hw_native_declined; // HW_DECLINE_*

// Whether the refusal noted in hw_native_declined still holds.
inline bool hw_native_decline_holds()
{
    switch (hw_native_declined) {
    case HW_DECLINE_BOARD_IRQ:
        return hw_cart.irq_out != 0;
    case HW_DECLINE_IRQ_LINE:
        return hw.irq_line != 0;
    case HW_DECLINE_BOARD_SPLIT:
        return hw_mmc1_banks_split(hw_cart);
    case HW_DECLINE_FRAME_IRQ:
        return !hw.irq_line && !apu.irq_inhibit && !apu.five_step;
    default:
        return false;
    }
}
// Whether counting is refused without asking hw_native_prepare.
inline bool hw_native_parked() { return hw_native_declined != HW_DECLINE_NONE && hw_native_decline_holds(); }

// Parks counting while the refusal noted in hw_native_declined holds, when a count was just
// refused with one noted: `enabled` becomes 0 (every counting path then clocks at its first
// test) and `parked` 1, the profile keeping the refusal's reason. hw_native_unpark, at an
// instruction's opcode fetch, ends it once the refusal no longer holds; hw_native_begin and
// hw_native_end end it too.
void hw_native_park();
// True (counting enabled again) when the interval is parked and its refusal no longer holds.
inline bool hw_native_unpark()
{
    hw_native_interval_state &iv = hw_native_interval;
    if (!iv.parked || hw_native_decline_holds())
        return false;
    iv.parked = 0;
    iv.enabled = 1;
    return true;
}

// Opens native execution (translated code, idle-loop skipping, a test dispatcher): points the
// interval at RAM and cartridge RAM and sets `enabled` when no isolated call, no cycle trace,
// NTSC timing, a board that does not decline and no foreign RTS observer allow counting.
// Records the reason in hr_disabled. Counting itself starts at the first hw_native_prepare.
void hw_native_begin();
// hw_native_begin, then, when a mod has changed the PRG, arms checked ROM reads (rom_slot from
// the board's slot map) and keeps counting only under the same conditions.
void hw_native_begin_checked_rom();
// Flushes, then asks for a new counting budget: returns 1 with `budget` set to the cycles that
// may be counted before the next observable event, 0 (budget 0, reason in hr_refusal) when every
// cycle must be clocked.
int hw_native_prepare();
// Catches the hardware up on the counted cycles without closing the interval; clears budget,
// count, fetches and irq_watch. Call before anything reads machine state.
void hw_native_flush();
// Flushes and closes the interval (enabled = 0): leaving native code, interrupts, jams.
void hw_native_end();
// Flushes, then allows (on != 0) or forbids intervals while a masked IRQ is pending.
void hw_native_set_masked_irq(uint8_t on);
// The limit checks of hw_native_prepare from the tick check on, without flushing and without
// touching the interval: the cycles that could be counted now, or 0 with hr_refusal set.
unsigned hw_native_interval_limit();
// Why intervals are off for the whole session ("trace mode (a traced session or netplay trace)",
// "PAL timing", "mapper N declines: ...", "unwrapped RTS observer"), or null when they may run.
// The text is static and valid until the next call.
const char *hw_native_interval_block_reason();
// The catch-up itself: runs the picture unit, the board clock and the sound unit for n counted
// cycles, samples NMI and IRQ once, advances `cycles` by n. Internal to the interval; exposed for
// tests and idle-loop skipping.
void hw_native_interval_run(uint32_t n);

// Counts one cycle into the open interval when the rules allow it (rules 1-3: enabled, the
// IRQ watch, a budget from hw_native_prepare). access: 1 read, 2 write, 3 opcode fetch. On 1 the
// caller performs the RAM or ROM access itself (no clocking); on 0 it must clock the cycle
// through hw_cycle_start/hw_cycle_finish. Records the access as the interval's last one.
inline int hw_native_count(uint16_t addr, uint8_t data, unsigned access)
{
    hw_native_interval_state &iv = hw_native_interval;
    if (!iv.enabled)
        return 0;
    if (iv.irq_watch && !*iv.irq_watch) {
        hw_native_end();
        return 0;
    }
    if (iv.budget == 0 && (hw_native_parked() || !hw_native_prepare()))
        return 0;
    iv.budget--;
    iv.count_fetches += access == 3 ? 0x10001u : 1u;
    hw_dma_stalls = 0;
    iv.last_addr = addr;
    iv.last_data = data;
    iv.last_kind = (uint8_t)access;
    if (access != 2)
        iv.last_driven = 1;
    return 1;
}

// --- Power-on and control interface ---------------------------------------------------------

// Power-on RAM contents set by the host: 1 all $00, 2 all $FF, anything else the F0/0F pattern.
extern uint32_t rez_ram_init;

// Emulated frame counter: advanced once per completed frame by the frame runner (the runtime),
// cleared at power-on. Machine state: a save state stores it.
extern uint32_t rez_ring_frame;

// Powers the machine on: clears the clock, bus, RAM (per rez_ram_init), native interval,
// Zapper, trace counters and rez_ring_frame; NTSC align = align & 3, PAL phase = (align & 0xFF) % 5; then the
// board, picture unit and sound unit power on and tick 0 of cycle 0 completes. The CPU record
// is left to cpu_power_on (the runtime's rez_run_power_on). Region from rez_set_region.
void rez_power_on(unsigned align);

// Memory views into live machine memory (valid until the next load).
uint8_t *rez_cpu_ram();
uint8_t *rez_cart_ram(uint32_t *size);
uint8_t *rez_chr_ram(uint32_t *size);
uint8_t *rez_ppu_ciram(uint32_t *size);
uint8_t *rez_ppu_palette();
uint8_t *rez_ppu_oam();
// A side-effect-free read for debuggers; false where nothing can be read without side effects
// ($2000-$5FFF, unmapped slots, missing cartridge RAM).
bool rez_debug_peek(uint16_t addr, uint8_t *out);

// Identification.
const char *rez_hw_name(); // "pelnor"
uint32_t rez_prg_hash();   // FNV-1a over the PRG ROM, cached while the PRG is unmodified
// FNV-1a 32 over the CHR ROM (chr_len bytes of the CHR buffer; PL_FNV1A32_BASIS and length 0
// when the cartridge has CHR RAM only), into *length when given. Cached until the next
// cartridge load or rez_chr_hash_changed.
uint32_t rez_chr_hash(uint32_t *length = nullptr);
void rez_chr_hash_changed(); // the CHR ROM bytes were replaced (a mod's cartridge payload)
bool rez_cart_region();      // the header is NES 2.0 with PAL timing

// Region and timing.
bool rez_set_region(unsigned region); // 0 NTSC, 1 PAL; takes effect at the next power-on
uint8_t rez_region();
double rez_cpu_hz();
double rez_frame_seconds();
bool rez_extra_scanlines_supported();     // mappers 1, 2 and 4
bool rez_set_extra_scanlines(unsigned n); // at most 262; nonzero needs a supported board
uint16_t rez_extra_scanlines();
// Clocked cycles plus cycles counted in the open interval.
inline uint64_t rez_cycle_count() { return hw.cycles + hw_native_interval.count; }
// What replacing the machine's state (a power-on, a state load, a rewind, a rollback, the end of
// an isolated call) took off the cycle count in this process (modulo 2^64: a later image adds);
// see rez_cycle_replaced.
extern uint64_t hw_cycles_replaced;
// The CPU cycles this process has run, across power-ons and state replacements: the total that
// the process-wide counters of the paths run (translated, interpreted, the clock's reasons) are
// shares of.
inline uint64_t rez_cycles_run() { return rez_cycle_count() + hw_cycles_replaced; }
// Called right after the machine's state was replaced, with rez_cycle_count() from before.
inline void rez_cycle_replaced(uint64_t before) { hw_cycles_replaced += before - rez_cycle_count(); }

// Input.
void rez_set_controller(unsigned port, unsigned buttons);

struct hw_zapper_state {
    uint64_t dot_clock;   // picture-unit dot counter
    uint64_t light_until; // dot until which light is sensed
    int16_t x;            // aim, -1 off-screen
    int16_t y;            // aim, -1 off-screen
    uint8_t port;         // 0 none, 1 = $4016, 2 = $4017
    uint8_t trigger;      // trigger held
};
extern hw_zapper_state hw_zapper;

struct zapper_status {
    uint32_t port;
    int32_t x;
    int32_t y;
    uint8_t trigger;
    uint8_t light;
};
bool rez_zapper_attach(unsigned port); // 0 detaches; refuses ports above 2
void rez_set_zapper(int x, int y, int trigger);
uint64_t rez_zapper_state(zapper_status *status);
// Called by the picture unit for every output pixel (colour: 9-bit palette index).
void hw_zapper_pixel(int x, int y, unsigned colour);

// Frame outputs.
const uint16_t *rez_frame_index(); // 256 x 240 palette indexes of the last frame
const uint32_t *rez_frame_argb();  // the same converted to ARGB

// Sound output forwards.
bool rez_audio_enable(int rate);
unsigned rez_audio_read(int16_t *buffer, unsigned count);
void rez_set_audio_synthesis(int mode);
int rez_audio_synthesis();
void rez_set_console(int variant);
int rez_console();
const char *rez_console_name(int variant); // "nes" 1, "famicom" 2, "default" otherwise
