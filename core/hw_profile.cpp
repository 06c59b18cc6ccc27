// Run-time profile: counters, guest context accounting, the "HR_" report and the PC histogram.
#include "core/hw_profile.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "core/hw_native_wait.h"
#include "hw/apu/hw_apu.h"
#include "hw/hw_fds.h"
#include "hw/boards/hw_mapper.h"
#include "hw/ppu/hw_ppu.h"
#include "platform/pl_file.h"
#include "platform/pl_os.h"

// Adds up emulated cycles, device accesses and guest instructions, and turns the sums into a text
// report, a ranked list of reasons and a per-address histogram. Most counting calls just advance
// process-wide tables, but the split between main, NMI and IRQ is made by difference: a context
// sync charges the clocks' advance since the last marks to the current context, then takes new
// marks. So hr_start has to set the marks first, and a replaced clock needs hr_clock_cut before it
// and hr_clock_resume after it. All report text passes through hr_print, which hr_report points at
// its caller's buffer for the length of one rendering.
uint64_t hr_full_joint[HR_SOURCES][HR_REASONS][HR_PPU_REASONS];
uint64_t hr_io_r[HR_IO_READ];
uint64_t hr_io_w[HR_IO_WRITE];
uint64_t hr_full_site[HR_SOURCES];
uint64_t hr_dma_cycles = 0;
uint64_t hr_dma_oam_cycles = 0;
uint64_t hr_oam_full[7];
uint64_t hr_owner_full_fetches = 0;
uint64_t hr_owner_native_fetches = 0;
uint64_t hr_owner_rebase = 0;
uint64_t hr_iv_joint[HR_IV_ROWS][HR_IV_ENDS];
uint32_t hr_refusal = 0;
uint32_t hr_disabled = 0;

uint64_t hr_frames = 0;
uint64_t hr_nmi_count = 0;
uint64_t hr_irq_count = 0;
uint64_t hr_ins = 0;
uint32_t hr_ctx = 0;
uint64_t hr_rez_ctx[3];
uint64_t hr_iv_ctx[3];
uint64_t hr_dma_ctx[3];
uint64_t hr_ins_ctx[3];
uint8_t hr_pc_active = 0;

const char *const hr_s_names[HR_SOURCES] = {"none",     "ram_r", "ram_w", "rom_fold", "fetch_rom",
                                            "code_ram", "io_r",  "io_w",  "watch_w",  "fetch_interp"};
const char *const hr_r_names[HR_REASONS] = {
    "disabled",    "int_pending", "observer",     "tick_not_1",   "board",        "irq_line",          "board_deadline",
    "nmi_edge",    "nmi_input",   "apu_oamdma",   "apu_dmc",      "apu_frameirq", "apu_other",         "ppu_blank",
    "ppu_general", "ppu_unknown", "ppu_idle_end", "ppu_mmc3_a12", "ppu_line_249", "ppu_limit_nonzero", "region"};
// The positions here and in hr_iow_names are the class numbers from io_read_class and
// io_write_class, so a table and its function have to change together.
const char *const hr_ior_names[HR_IO_READ] = {"2002",         "2007",      "ppu_other", "4015",     "4016_7",
                                              "apu_io_other", "4020_5fff", "6000_7fff", "rom_8000", "ram"};
const char *const hr_iow_names[HR_IO_WRITE] = {"2000", "2001", "2002",     "2003", "2004",      "2005",      "2006",
                                               "2007", "4014", "apu_regs", "4016", "4018_5fff", "6000_7fff", "8000",
                                               "8001", "a000", "a001",     "c000", "c001",      "e000",      "e001"};
const char *const hr_oam_names[7] = {"start", "dmc", "source", "held_io", "board_snoop", "window", "not_built"};

namespace {

// Names for the four slots that hr_clock_reasons puts after the refusal reasons, in the same
// order.
const char *const k_extra_reasons[4] = {"device_io", "code_watch_write", "interpreter_fetch", "unannotated"};

uint32_t s_stack[16];
uint32_t s_sp = 0;
// Clock readings at the last sync; the next sync charges the differences from them to hr_ctx.
uint64_t s_mark_time = 0;
uint64_t s_mark_interval = 0;
uint64_t s_mark_dma = 0;
uint64_t s_mark_ins = 0;
bool s_started = false;

uint64_t *s_pc_rez = nullptr;
uint32_t *s_pc_ins = nullptr;
// Key and start time of the previous instruction, whose cycles are known only once the next one is
// fetched.
uint32_t s_last_key = 0;
uint64_t s_last_t = 0;
uint8_t s_last_valid = 0;

// Report target: null prints to standard output.
char *s_report_buf = nullptr;
size_t s_report_size = 0;
// Characters stored so far without the terminator; stays below s_report_size while a buffer is
// set.
size_t s_report_len = 0;

// The tests run in ascending address order, so each range needs only its upper bound; reordering
// them would change the classes.
unsigned io_read_class(uint16_t a)
{
    if (a < 0x2000)
        return 9;
    // Only the low three address bits count, so mirrors fall in with their register: $3FFA gives 2
    // and is counted as "2002".
    if (a < 0x4000)
        return (a & 7) == 2 ? 0 : (a & 7) == 7 ? 1 : 2;
    if (a == 0x4015)
        return 3;
    if (a == 0x4016 || a == 0x4017)
        return 4;
    if (a < 0x4020)
        return 5;
    if (a < 0x6000)
        return 6;
    if (a < 0x8000)
        return 7;
    return 8;
}

// Expects $2000 or above: there is no RAM class, and a lower address would be counted under a
// picture register.
unsigned io_write_class(uint16_t a)
{
    if (a < 0x4000)
        return a & 7;
    if (a == 0x4014)
        return 8;
    if (a == 0x4016)
        return 10;
    // Has to follow the tests for $4014 and $4016, which lie inside this range but have their own
    // classes.
    if (a < 0x4018)
        return 9;
    if (a < 0x6000)
        return 11;
    if (a < 0x8000)
        return 12;
    // Bits 13-14 pick the 8 KB block and bit 0 the even or odd address: $C001 gives 13 + 1 + 2 * 2
    // = 18, "c001". hr_count_cycle in the header repeats this formula.
    return 13 + (a & 1) + 2 * ((a >> 13) & 3);
}

// Includes the count pending in the open native interval, so time also advances between catch-ups.
uint64_t now_cycles() { return hw.cycles + hw_native_interval.count; }

uint64_t now_interval() { return hw_native_interval_cycles + (hw_isolated ? 0 : hw_native_interval.count); }

uint64_t instructions_now()
{
    return hr_owner_full_fetches + hr_owner_native_fetches + hw_native_interval.fetches + hr_owner_rebase;
}

// Charges nothing itself: whatever passed since the old marks is lost to the context totals unless
// hr_context_sync has charged it first.
void take_marks()
{
    s_mark_time = now_cycles();
    s_mark_interval = now_interval();
    s_mark_dma = hr_dma_cycles;
    hr_ins = instructions_now();
    s_mark_ins = hr_ins;
}

uint64_t sum_row(const uint64_t *p, size_t n)
{
    uint64_t s = 0;
    for (size_t i = 0; i < n; i++)
        s += p[i];
    return s;
}

// The report body (everything but the histogram file).
void render_report()
{
    // Brings the context totals and hr_ins up to the present before they are read below.
    hr_context_sync();
    uint64_t site[HR_SOURCES];
    // A copy, because the entries for sources 1 to 7 are filled in from other tables and the
    // global must keep only its direct counts.
    std::memcpy(site, hr_full_site, sizeof site);
    uint64_t x[HR_REASONS][HR_PPU_REASONS] = {};
    for (unsigned s = 1; s <= 5; s++) {
        uint64_t total = 0;
        for (unsigned r = 0; r < HR_REASONS; r++)
            for (unsigned p = 0; p < HR_PPU_REASONS; p++) {
                total += hr_full_joint[s][r][p];
                x[r][p] += hr_full_joint[s][r][p];
            }
        site[s] = total;
    }
    site[6] = sum_row(hr_io_r, HR_IO_READ);
    site[7] = sum_row(hr_io_w, HR_IO_WRITE);
    uint64_t full_total = sum_row(site, HR_SOURCES);
    uint64_t reason[HR_REASONS];
    for (unsigned r = 0; r < HR_REASONS; r++)
        reason[r] = sum_row(x[r], HR_PPU_REASONS);
    uint64_t ends[HR_IV_ENDS] = {};
    uint64_t rows[HR_IV_ROWS] = {};
    for (unsigned r = 0; r < HR_IV_ROWS; r++)
        for (unsigned e = 0; e < HR_IV_ENDS; e++) {
            ends[e] += hr_iv_joint[r][e];
            rows[r] += hr_iv_joint[r][e];
        }
    // What remains of each context after intervals and DMA: 1000 cycles with 700 in intervals and
    // 50 of DMA leave 250 clocked in full.
    uint64_t full_ctx[3];
    for (unsigned c = 0; c < 3; c++)
        full_ctx[c] = hr_rez_ctx[c] - hr_iv_ctx[c] - hr_dma_ctx[c];
    // %llu needs exactly this type, while uint64_t is unsigned long on some platforms.
    typedef unsigned long long ull;

    hr_print("HR_frames frames=%llu nmi=%llu irq=%llu\n", (ull)hr_frames, (ull)hr_nmi_count, (ull)hr_irq_count);
    hr_print("HR_guest instructions=%llu main=%llu nmi=%llu irq=%llu cycles_main=%llu cycles_nmi=%llu "
             "cycles_irq=%llu\n",
             (ull)hr_ins, (ull)hr_ins_ctx[0], (ull)hr_ins_ctx[1], (ull)hr_ins_ctx[2], (ull)hr_rez_ctx[0],
             (ull)hr_rez_ctx[1], (ull)hr_rez_ctx[2]);
    hr_print("HR_full cycles=%llu ctx_main=%llu ctx_nmi=%llu ctx_irq=%llu dma=%llu dma_oam=%llu\n", (ull)full_total,
             (ull)full_ctx[0], (ull)full_ctx[1], (ull)full_ctx[2], (ull)hr_dma_cycles, (ull)hr_dma_oam_cycles);
    hr_print("HR_oam_dma native_cycles=%llu native_spans=%llu full_cycles=%llu", 0ull, 0ull, (ull)hr_dma_oam_cycles);
    for (unsigned i = 0; i < 7; i++)
        hr_print(" full_%s=%llu", hr_oam_names[i], (ull)hr_oam_full[i]);
    hr_print("\n"); // sprite-DMA refusals are never counted: no full_refused_ items
    const char *decline = hw_cart_native_decline();
    bool pal = hw_region_timing.pal != 0;
    hr_print("HR_board mapper=%u name=%s intervals=%s decline=%s region=%s extra_lines=%u\n", (unsigned)hw_cart.mapper,
             hw_cart_mapper_name(hw_cart.mapper), (pal || decline) ? "full_clock" : "deadline",
             decline ? decline : "none", pal ? "pal_no_ppu_dot_schedule" : "ntsc", (unsigned)hw_extra_timing.scanlines);
    if (hw_cart_disk_system())
        hr_print("HR_fds interval_quiet=%llu interval_events=%llu deadline0_asserted=%llu "
                 "deadline0_timer=%llu deadline0_drive=%llu\n",
                 (ull)fds_hr_interval_quiet, (ull)fds_hr_interval_events, (ull)fds_hr_deadline0_asserted,
                 (ull)fds_hr_deadline0_timer, (ull)fds_hr_deadline0_drive);
    hr_print("HR_full_site");
    for (unsigned s = 0; s < HR_SOURCES; s++)
        hr_print(" %s=%llu", hr_s_names[s], (ull)site[s]);
    hr_print("\nHR_full_reason");
    for (unsigned r = 0; r < HR_REASONS; r++)
        hr_print(" %s=%llu", hr_r_names[r], (ull)reason[r]);
    hr_print("\nHR_io_read");
    for (unsigned i = 0; i < HR_IO_READ; i++)
        hr_print(" %s=%llu", hr_ior_names[i], (ull)hr_io_r[i]);
    hr_print("\nHR_io_write");
    for (unsigned i = 0; i < HR_IO_WRITE; i++)
        hr_print(" w%s=%llu", hr_iow_names[i], (ull)hr_io_w[i]);
    hr_print("\nHR_interval cycles=%llu ctx_main=%llu ctx_nmi=%llu ctx_irq=%llu end_limit=%llu "
             "end_io_read=%llu end_io_write=%llu end_cs_other=%llu end_other=%llu\n",
             (ull)now_interval(), (ull)hr_iv_ctx[0], (ull)hr_iv_ctx[1], (ull)hr_iv_ctx[2], (ull)ends[0], (ull)ends[1],
             (ull)ends[2], (ull)ends[3], (ull)ends[4]);
    hr_print("HR_interval_len_log2");
    for (unsigned r = 0; r < HR_IV_ROWS; r++)
        hr_print(" b%u=%llu", r, (ull)rows[r]);
    hr_print("\n");
    hr_print("HR_reason_x_ppu (rows: primary reason; cols: ppu blank general unknown idle_end mmc3_a12 "
             "line_249 limit_nonzero)\n");
    for (unsigned r = 0; r < HR_REASONS; r++) {
        if (!reason[r])
            continue;
        hr_print("HR_x %s", hr_r_names[r]);
        for (unsigned p = 0; p < HR_PPU_REASONS; p++)
            hr_print(" %llu", (ull)x[r][p]);
        hr_print("\n");
    }
    hr_ppu_print();
    hr_apu_print();
    hr_wait_print();
    if (!s_report_buf)
        std::fflush(stdout);
}

// Writes one line per key that has cycles or instructions: key in hex, cycles, instruction count.
// The last instruction fetched has no cycles charged for its final run, as no later fetch closes
// it.
void write_histogram()
{
    char path[1024];
    if (!hr_pc_active || !pl_os_env("HR_PCHIST", path, sizeof path))
        return;
    std::string text;
    char line[64];
    for (uint32_t key = 0; key < HR_PC_KEYS; key++) {
        if (!s_pc_rez[key] && !s_pc_ins[key])
            continue;
        int n =
            std::snprintf(line, sizeof line, "%05X %llu %u\n", key, (unsigned long long)s_pc_rez[key], s_pc_ins[key]);
        if (n > 0)
            text.append(line, (size_t)n);
    }
    pl_file_replace(path, text.data(), text.size()); // an unwritable path leaves nothing behind
}

// The report belongs to the process that ran the machine: a child forked from it that exits
// through exit() inherits the handler but prints nothing.
unsigned long s_report_pid = 0;

void exit_report()
{
    if (pl_os_pid() == s_report_pid)
        hr_dump();
}

} // namespace

void hr_count_full(unsigned source)
{
    // With intervals enabled the last refusal explains the cycle; otherwise the reason they were
    // disabled does.
    uint32_t reason = hw_native_interval.enabled ? hr_refusal : hr_disabled;
    if (reason >= HR_REASONS)
        reason = 0;
    unsigned p = hr_ppu_reason(0);
    // An unlisted picture-unit reason goes to the "unknown" column, which also keeps the index
    // inside the table.
    if (p >= HR_PPU_REASONS)
        p = 2;
    hr_full_joint[source][reason][p]++;
}

void hr_count_io(uint16_t addr, unsigned source)
{
    if (source == 6)
        hr_io_r[io_read_class(addr)]++;
    else
        hr_io_w[io_write_class(addr)]++;
}

void hr_count_dma(int oam)
{
    hr_dma_cycles++;
    if (oam) {
        hr_dma_oam_cycles++;
        hr_oam_full[6]++;
    }
}

// The row is floor(log2(n)): 100 is halved six times before it reaches 1, so it lands in row 6.
// Lengths 0 and 1 share row 0, and 32768 or more stay in row 15.
void hr_count_interval(uint32_t n, unsigned end, uint32_t fetches)
{
    unsigned row = 0;
    for (uint32_t v = n; v > 1 && row < 15; v >>= 1)
        row++;
    // An end cause out of range is counted in the last column, "end_other".
    hr_iv_joint[row][end < HR_IV_ENDS ? end : 4]++;
    hr_owner_native_fetches += fetches;
}

void hr_start()
{
    // Power-on can happen repeatedly, but the exit handler must be registered once or the report
    // would print several times.
    if (!s_started) {
        s_started = true;
        s_report_pid = pl_os_pid();
        std::atexit(exit_report);
        // Any non-empty value (even one too long for this probe) asks for the histogram.
        char probe[1024];
        if (pl_os_env("HR_PCHIST", probe, sizeof probe)) {
            s_pc_rez = (uint64_t *)std::calloc(HR_PC_KEYS, sizeof(uint64_t));
            s_pc_ins = (uint32_t *)std::calloc(HR_PC_KEYS, sizeof(uint32_t));
            // If either allocation fails, collection stays off, so hr_fetch_pc never touches a
            // null array.
            hr_pc_active = s_pc_rez && s_pc_ins;
        }
    }
    s_last_valid = 0;
    s_sp = 0;
    hr_ctx = 0;
    take_marks();
}

void hr_context_sync()
{
    uint64_t t = now_cycles();
    // A clock that went backwards is skipped, since the unsigned difference would wrap to a huge
    // charge.
    if (t >= s_mark_time)
        hr_rez_ctx[hr_ctx] += t - s_mark_time;
    uint64_t iv = now_interval();
    // Also tests the main clock, so that interval cycles are not charged when the total they
    // belong to was skipped.
    if (t >= s_mark_time && iv >= s_mark_interval)
        hr_iv_ctx[hr_ctx] += iv - s_mark_interval;
    if (hr_dma_cycles >= s_mark_dma)
        hr_dma_ctx[hr_ctx] += hr_dma_cycles - s_mark_dma;
    uint64_t ins = instructions_now();
    if (ins >= s_mark_ins)
        hr_ins_ctx[hr_ctx] += ins - s_mark_ins;
    take_marks();
}

void hr_int_enter(uint16_t vector)
{
    // Must come before hr_ctx changes, so that the elapsed time goes to the interrupted context.
    hr_context_sync();
    uint32_t next = 0;
    if (vector == 0xFFFA) {
        hr_nmi_count++;
        next = 1;
    } else if (vector == 0xFFFE) {
        hr_irq_count++;
        next = 2;
    }
    // Past 16 nested entries the interrupted context is not saved; returns then pop one level
    // early and the outermost one falls back to main.
    if (s_sp < 16)
        s_stack[s_sp++] = hr_ctx;
    hr_ctx = next;
}

void hr_int_leave()
{
    // Charges the handler's time while hr_ctx still names the handler.
    hr_context_sync();
    hr_ctx = s_sp ? s_stack[--s_sp] : 0;
}

void hr_fetch_pc(uint16_t pc)
{
    if (!hr_pc_active)
        return;
    uint64_t now = now_cycles();
    // Charges the time since the last fetch to the previous instruction, including any DMA in
    // between. Gaps above 4095 cycles are dropped.
    if (s_last_valid && now >= s_last_t && now - s_last_t <= 4095)
        s_pc_rez[s_last_key] += now - s_last_t;
    // Below $8000 the key is the address; ROM uses its PRG offset plus 0x8000, so banks sharing an
    // address stay apart. $C123 on a page at 0x1C000 gives 0x24123. The mask limits keys to
    // 0x47FFF, the last entry, so offsets 0x40000 apart share a key.
    uint32_t key = pc < 0x8000 ? pc : ((hw_cart.prg_off[(pc >> 12) & 7] & 0x3F000u) | (pc & 0xFFFu)) + 0x8000u;
    s_pc_ins[key]++;
    s_last_key = key;
    s_last_t = now;
    s_last_valid = 1;
}

void hr_clock_cut() { hr_context_sync(); }

void hr_clock_resume()
{
    // The machine's state was replaced: the CPU's interrupt inputs are sampled again.
    hw_inputs_changed();
    // The saved start time belongs to the replaced clock.
    s_last_valid = 0;
    // hr_ins dates from the last sync, which is why hr_clock_cut has to run before the
    // replacement.
    uint64_t before = hr_ins;
    uint64_t raw = hr_owner_full_fetches + hr_owner_native_fetches + hw_native_interval.fetches;
    // Makes instructions_now return the old total again. With before 1000 and raw 1200 the rebase
    // wraps to minus 200, and the unsigned sum still gives 1000.
    hr_owner_rebase = before - raw;
    take_marks();
}

unsigned hr_clock_reasons(hr_reason_row *rows, unsigned max, uint64_t *full_total, uint64_t *dma_total)
{
    uint64_t slot[HR_REASONS + 4] = {};
    for (unsigned s = 1; s <= 5; s++)
        for (unsigned r = 0; r < HR_REASONS; r++)
            slot[r] += sum_row(hr_full_joint[s][r], HR_PPU_REASONS);
    slot[HR_REASONS] = sum_row(hr_io_r, HR_IO_READ) + sum_row(hr_io_w, HR_IO_WRITE);
    slot[HR_REASONS + 1] = hr_full_site[8];
    slot[HR_REASONS + 2] = hr_full_site[9];
    slot[HR_REASONS + 3] = hr_full_site[0];
    // Taken over all slots, so the total does not depend on how many rows the caller asks for.
    uint64_t total = sum_row(slot, HR_REASONS + 4);
    if (full_total)
        *full_total = total;
    if (dma_total)
        *dma_total = hr_dma_cycles;
    bool used[HR_REASONS + 4] = {};
    unsigned count = 0;
    // Each pass picks the largest unused slot; the strict comparison leaves ties to the lower one.
    // Null rows yield only the totals.
    while (rows && count < max) {
        int best = -1;
        for (unsigned i = 0; i < HR_REASONS + 4; i++)
            if (!used[i] && slot[i] && (best < 0 || slot[i] > slot[best]))
                best = (int)i;
        if (best < 0)
            break;
        used[best] = true;
        rows[count].name = best < (int)HR_REASONS ? hr_r_names[best] : k_extra_reasons[best - HR_REASONS];
        rows[count].cycles = slot[best];
        count++;
    }
    return count;
}

void hr_print(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    if (!s_report_buf) {
        std::vprintf(format, ap);
    } else if (s_report_len + 1 < s_report_size) {
        size_t room = s_report_size - s_report_len;
        int n = std::vsnprintf(s_report_buf + s_report_len, room, format, ap);
        // vsnprintf returns the length it wanted, not what it stored: with room 10 and n 25 only 9
        // characters count, leaving the terminator in place.
        if (n > 0)
            s_report_len += (size_t)n < room ? (size_t)n : room - 1;
    }
    va_end(ap);
}

size_t hr_report(char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = '\0';
    s_report_buf = buffer;
    s_report_size = size;
    s_report_len = 0;
    render_report();
    size_t len = s_report_len;
    // Sends hr_print back to standard output; otherwise the exit report would write into the
    // caller's buffer.
    s_report_buf = nullptr;
    s_report_size = 0;
    s_report_len = 0;
    buffer[len] = '\0';
    return len;
}

void hr_dump()
{
    render_report();
    write_histogram();
}
