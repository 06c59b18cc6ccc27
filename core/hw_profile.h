// Run-time profile of the machine: an always-on account of where emulated time goes (cycles
// clocked in full and why no native interval covered them, device accesses, interval lengths,
// the guest's main/NMI/IRQ split), printed as "HR_" lines on standard output at process exit
// and rendered on demand by hr_report. With HR_PCHIST set (non-empty) a per-address histogram
// of guest instructions is also collected and written to the file that the variable names.
//
// Counters are process-wide and only grow (hr_clock_resume rebases the context marks). None
// of this is machine state: save states do not carry it. Emulation thread only; the exit
// handler runs after emulation has stopped.
#pragma once

#include <cstddef>
#include <cstdint>

// --- Counters the machine advances -------------------------------------------------------------

enum : unsigned {
    HR_SOURCES = 10,      // cycle sources (kind >> 2)
    HR_REASONS = 21,      // native-interval refusal reasons
    HR_PPU_REASONS = 7,   // picture-unit reason columns
    HR_IO_READ = 10,      // I/O read address classes
    HR_IO_WRITE = 21,     // I/O write address classes
    HR_IV_ROWS = 17,      // interval length rows floor(log2(length)), 0..15 used
    HR_IV_ENDS = 5,       // interval end causes
    HR_PC_KEYS = 0x48000, // PC histogram keys
};

extern uint64_t hr_full_joint[HR_SOURCES][HR_REASONS][HR_PPU_REASONS]; // sources 1-5 by reason
extern uint64_t hr_io_r[HR_IO_READ];
extern uint64_t hr_io_w[HR_IO_WRITE];
extern uint64_t hr_full_site[HR_SOURCES];            // sources 0, 8, 9 counted directly
extern uint64_t hr_dma_cycles;                       // inserted DMA cycles
extern uint64_t hr_dma_oam_cycles;                   // of those, sprite-DMA cycles
extern uint64_t hr_oam_full[7];                      // only the last ("not_built") is counted
extern uint64_t hr_owner_full_fetches;               // opcode fetches clocked (sources other than 0)
extern uint64_t hr_owner_native_fetches;             // opcode fetches counted in native intervals
extern uint64_t hr_owner_rebase;                     // keeps hr_ins continuous over state loads
extern uint64_t hr_iv_joint[HR_IV_ROWS][HR_IV_ENDS]; // catch-ups by length row and end cause
extern uint32_t hr_refusal;                          // last refusal reason while intervals were enabled
extern uint32_t hr_disabled;                         // last reason intervals were not enabled

extern uint64_t hr_frames;     // frames run (advanced by the frame runner)
extern uint64_t hr_nmi_count;  // NMI entries
extern uint64_t hr_irq_count;  // IRQ entries
extern uint64_t hr_ins;        // guest instructions so far (computed at each context sync)
extern uint32_t hr_ctx;        // current guest context: 0 main, 1 NMI, 2 IRQ
extern uint64_t hr_rez_ctx[3]; // cycles per context
extern uint64_t hr_iv_ctx[3];  // cycles inside native intervals per context
extern uint64_t hr_dma_ctx[3]; // DMA cycles per context
extern uint64_t hr_ins_ctx[3]; // instructions per context
extern uint8_t hr_pc_active;   // the PC histogram is collecting (HR_PCHIST set, arrays allocated)

// Name tables (fixed texts of the report).
extern const char *const hr_s_names[HR_SOURCES];
extern const char *const hr_r_names[HR_REASONS];
extern const char *const hr_ior_names[HR_IO_READ];
extern const char *const hr_iow_names[HR_IO_WRITE];
extern const char *const hr_oam_names[7];

// The parts of hr_count_cycle that take more than an increment: a cycle of sources 1-5 (by
// refusal reason and picture-unit reason) and an I/O access below $8000.
void hr_count_full(unsigned source);
void hr_count_io(uint16_t addr, unsigned source);

// Counts one clocked cycle of the given kind (hw_cycle_start step 4) at addr. Opcode fetches,
// I/O accesses of $8000-$FFFF and the directly counted sources cost an increment or two.
inline void hr_count_cycle(uint16_t addr, unsigned kind)
{
    const unsigned source = kind >> 2;
    if ((kind & 3) == 3 && source)
        hr_owner_full_fetches++;
    if (source - 1u < 5u) {
        hr_count_full(source);
    } else if (source == 6 || source == 7) {
        if (addr >= 0x8000) {
            if (source == 6)
                hr_io_r[8]++;
            else
                hr_io_w[13 + (addr & 1) + 2 * ((addr >> 13) & 3)]++;
        } else {
            hr_count_io(addr, source);
        }
    } else if (source < HR_SOURCES) {
        hr_full_site[source]++;
    }
}
// Counts one inserted DMA cycle (oam: a sprite-DMA cycle).
void hr_count_dma(int oam);
// Counts one native-interval catch-up of n cycles ending with cause column `end` (0..4) and
// `fetches` opcode fetches among them.
void hr_count_interval(uint32_t n, unsigned end, uint32_t fetches);

// --- Context accounting ------------------------------------------------------------------------

// Called at CPU power-on. The first call registers the exit report and allocates the PC
// histogram when HR_PCHIST is set; every call empties the context stack, sets the context to
// main and takes fresh marks.
void hr_start();
// Charges the time since the last marks to the current context and takes new marks.
void hr_context_sync();
// Called when the CPU takes an interrupt through vector ($FFFA NMI, $FFFE IRQ, else main).
// A 16-deep context stack keeps the interrupted contexts; a full stack is not pushed.
void hr_int_enter(uint16_t vector);
// Called on RTI: returns to the context saved by the matching interrupt (main when none).
void hr_int_leave();
// Called before every guest instruction while hr_pc_active is set.
void hr_fetch_pc(uint16_t pc);
// A sync before a state load or snapshot restore replaces the clock.
void hr_clock_cut();
// After such a restore: rebases the marks on the restored clock so that totals continue.
void hr_clock_resume();

// --- Report ------------------------------------------------------------------------------------

struct hr_reason_row {
    const char *name; // refusal reason or extra clock reason
    uint64_t cycles;
};
// Fills up to max rows, largest first (ties keep the lower slot), from the 21 refusal reasons
// (sources 1-5) and "device_io", "code_watch_write", "interpreter_fetch", "unannotated"; zero
// slots are skipped. full_total: sum of all 25 slots; dma_total: hr_dma_cycles. Returns rows.
unsigned hr_clock_reasons(hr_reason_row *rows, unsigned max, uint64_t *full_total, uint64_t *dma_total);
// printf to standard output, or, while hr_report runs, append to its buffer (truncated,
// always terminated).
void hr_print(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// Renders the report into buffer; returns the length written (at most size - 1), 0 for a null
// buffer or size 0.
size_t hr_report(char *buffer, size_t size);
// Builds and prints the report on standard output, then writes the PC histogram file when
// HR_PCHIST asks for one (an unwritable path writes nothing). Registered to run at exit.
void hr_dump();
