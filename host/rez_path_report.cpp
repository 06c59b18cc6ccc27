// Execution-path report.
#include "host/rez_path_report.h"

#include <cstdarg>
#include <cstring>

#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "core/hw_native_wait.h"
#include "core/hw_prg_guard.h"
#include "core/hw_profile.h"
#include "hw/apu/hw_apu.h"
#include "hw/ppu/hw_ppu.h"
#include "runtime/rez_mod.h"
#include "runtime/rez_run.h"

namespace {

// Gathers the state of the running machine into "[path]" text lines and sends them to a stdio file
// or to a line callback. rez_path_report_text assembles a report through the clipping appender
// put: providers, cartridge image, cycle split at exit, fallbacks, then the registered providers
// in table order. rez_path_report_print builds that text in s_report and emits it, while
// rez_path_report_fallback stores a text and emits it at once. Both look at s_line to pick the
// destination, so rez_path_report_to has to run before the first output it should catch. The
// tables, counters and flags are unlocked file statics.
struct line_provider {
    const char *name;
    rez_path_line_fn callback;
    void *user;
};

line_provider s_lines[REZ_PATH_PROVIDERS_MAX];
// Entries 0 to s_line_count - 1 of s_lines are valid; nothing removes a single entry.
unsigned s_line_count = 0;
char s_fallback[REZ_PATH_FALLBACKS_KEPT][REZ_PATH_FALLBACK_TEXT];
// Counts every fallback, so it can exceed the number of rows in s_fallback; loops over the rows
// must test both limits.
unsigned s_fallback_count = 0;
char s_report[REZ_PATH_REPORT_BUFFER];
bool s_printed_other = false;               // a report with a tag other than "exit" was printed
void (*s_line)(const char *text) = nullptr; // where the lines go instead of the file

// Text appender: every append is clipped so the text stays terminated.
struct put {
    char *buffer;
    size_t capacity;
    size_t length;

    // The format attribute names arguments 2 and 3 because the hidden this pointer is argument 1.
    void add(const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
    {
        // Without room for one character and the terminator the append is dropped, which also
        // keeps capacity - length from reaching zero below.
        if (capacity == 0 || length + 1 >= capacity)
            return;
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(buffer + length, capacity - length, format, args);
        va_end(args);
        if (n < 0)
            return;
        length += (size_t)n;
        // vsnprintf returns the length the whole text would have had, not what fitted. With
        // capacity 16384 and length 16380, a 10-character append stores 3 characters and gives
        // 16390, which is pulled back to 16383, the index of the terminator.
        if (length > capacity - 1)
            length = capacity - 1;
    }
};

// Percentage of cycles, with 0.0 for a run of no cycles instead of a division by zero: 1250 of
// 10000 gives 12.5. Converting to double first keeps part * 100 from overflowing 64 bits.
double share(uint64_t part, uint64_t cycles) { return cycles ? (double)part * 100.0 / (double)cycles : 0.0; }

void providers_line(put &out)
{
    const char *picture = rez_ppu_implementation();
    const char *audio = rez_apu_operation_available() ? "apu-operation" : "apu-cycle";
    const char *synthesis = rez_audio_synthesis() == 1 ? "band-limited" : "legacy";
    // A null reason means native intervals are in use; otherwise the returned text serves as the
    // reason for the full clock.
    const char *block = hw_native_interval_block_reason();
    const char *clock = block ? "full-clock" : "native-intervals";
    const char *clock_reason = block ? block : "engine default";
    native_wait_stats wait{};
    rez_native_wait_stats(&wait);
    const char *waits = "cpu-loop";
    const char *wait_reason = "engine default";
    if (wait.built && wait.selected)
        waits = "native-wait";
    else if (wait.built)
        wait_reason = "built, deselected by the session profile";
    out.add("[path] providers picture=%s (%s) audio=%s (%s) synthesis=%s clock=%s (%s) wait=%s (%s)\n",
            picture ? picture : "?", "engine default", audio, "engine default", synthesis, clock, clock_reason, waits,
            wait_reason);
}

void image_line(put &out)
{
    const char *cartridge = "stock";
    const char *data = "";
    // The code flag takes precedence: both flags print "code-overlay+data-overlay", the data flag
    // alone prints "data-overlay".
    if (hw_prg_modified) {
        cartridge = "code-overlay";
        if (hw_prg_data_modified)
            data = "+data-overlay";
    } else if (hw_prg_data_modified) {
        cartridge = "data-overlay";
    }
    out.add("[path] image mapper=%u region=%s cpu=%s cartridge=%s%s%s cheats=%u\n", (unsigned)hw_cart.mapper,
            rez_region() ? "pal" : "ntsc", rez_run_native ? "recompiled+interpreter" : "interpreter-only", cartridge,
            data, rez_extra_scanlines() ? " extra-scanlines" : "", rez_mod_rom_read_override_count());
}

void exit_lines(put &out)
{
    // Every cycle this process ran, which a state load or a rewind does not take back: the
    // counters of the paths keep what they ran before it too.
    const uint64_t cycles = rez_cycles_run();
    const uint64_t interpreted = rez_run_interp_rom_cycles + rez_run_interp_ram_cycles + rez_run_interp_prg_ram_cycles +
                                 rez_run_interp_other_cycles;
    out.add("[path] cpu cycles=%llu recompiled=%.1f%% interpreted=%.1f%% (rom %.2f%% in %llu dispatch "
            "misses, ram %.2f%% in %llu instructions, $6000+ %.2f%%, $2000-$5FFF %.2f%%)\n",
            (unsigned long long)cycles, share(rez_run_native_cycles, cycles), share(interpreted, cycles),
            share(rez_run_interp_rom_cycles, cycles), (unsigned long long)rez_run_interp_rom_instructions,
            share(rez_run_interp_ram_cycles, cycles), (unsigned long long)rez_run_interp_ram_instructions,
            share(rez_run_interp_prg_ram_cycles, cycles), share(rez_run_interp_other_cycles, cycles));

    hr_reason_row rows[6];
    uint64_t full_total = 0, dma_total = 0;
    unsigned count = hr_clock_reasons(rows, 6, &full_total, &dma_total);
    out.add("[path] clock frames=%llu native_interval=%.1f%% full_clock=%.1f%% dma=%.1f%% full-clock reasons:",
            (unsigned long long)hr_frames, share(hw_native_interval_cycles, cycles), share(full_total, cycles),
            share(dma_total, cycles));
    if (count == 0)
        out.add(" none\n");
    else {
        // The second bound keeps the loop inside rows even if the returned count is larger than
        // the array.
        for (unsigned i = 0; i < count && i < 6; i++)
            out.add(" %s=%.1f%%", rows[i].name ? rows[i].name : "?", share(rows[i].cycles, cycles));
        out.add("\n");
    }

    native_wait_stats wait{};
    rez_native_wait_stats(&wait);
    if (wait.built)
        out.add("[path] wait native=%.1f%% of cycles, %llu loop entries of %llu candidates (%llu declined)%s\n",
                share(wait.cycles, cycles), (unsigned long long)wait.entries, (unsigned long long)wait.attempts,
                (unsigned long long)(wait.attempts - wait.entries), wait.selected ? "" : ", deselected");
    else
        out.add("[path] wait native waits not built: idle loops run as CPU instructions\n");

    // Frames the span renderer handed to the reference unit from a dot where it would have had to
    // approximate (printed once it happened).
    if (pn_hr_handovers)
        out.add("[path] picture reference_handovers=%llu (frames finished on the reference unit)\n",
                (unsigned long long)pn_hr_handovers);
}

} // namespace

bool rez_path_report_register(const char *name, rez_path_line_fn callback, void *user)
{
    if (!name || !callback)
        return false;
    // The search comes before the capacity test, so a known name can still be updated when the
    // table is full, and it keeps its place in the report.
    for (unsigned i = 0; i < s_line_count; i++)
        if (std::strcmp(s_lines[i].name, name) == 0) {
            s_lines[i].callback = callback;
            s_lines[i].user = user;
            return true;
        }
    if (s_line_count == REZ_PATH_PROVIDERS_MAX)
        return false;
    s_lines[s_line_count++] = line_provider{name, callback, user};
    return true;
}

void rez_path_report_fallback(const char *format, ...)
{
    // Starts empty so that a null format still records, counts and prints a fallback with no text.
    char text[REZ_PATH_FALLBACK_TEXT] = "";
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    // Later texts are dropped but counted: after 17 fallbacks the report says "fallbacks 17" and
    // lists the first 16.
    if (s_fallback_count < REZ_PATH_FALLBACKS_KEPT)
        std::memcpy(s_fallback[s_fallback_count], text, sizeof text);
    s_fallback_count++;
    if (s_line) {
        // The prefix takes 16 characters, so a full 159-character text and its terminator need 176
        // of these 184 bytes.
        char line[REZ_PATH_FALLBACK_TEXT + 24];
        std::snprintf(line, sizeof line, "[path] fallback %s", text);
        s_line(line);
        return;
    }
    std::fprintf(stdout, "[path] fallback %s\n", text);
    std::fflush(stdout);
}

size_t rez_path_report_text(char *buffer, size_t capacity, bool at_exit)
{
    if (!buffer || capacity == 0)
        return 0;
    buffer[0] = 0;
    put out{buffer, capacity, 0};
    providers_line(out);
    image_line(out);
    if (at_exit)
        exit_lines(out);
    if (s_fallback_count == 0) {
        out.add("[path] fallbacks none\n");
    } else {
        out.add("[path] fallbacks %u\n", s_fallback_count);
        for (unsigned i = 0; i < s_fallback_count && i < REZ_PATH_FALLBACKS_KEPT; i++)
            out.add("[path] fallback %s\n", s_fallback[i]);
    }
    for (unsigned i = 0; i < s_line_count; i++) {
        char line[REZ_PATH_LINE_TEXT];
        // Clearing the buffer makes a provider that returns true without writing count as no line,
        // instead of printing the previous provider's text.
        std::memset(line, 0, sizeof line);
        if (s_lines[i].callback(s_lines[i].user, at_exit, line, sizeof line) && line[0]) {
            // Ends the text even if the provider filled the whole buffer, since the append below
            // reads it as a string.
            line[sizeof line - 1] = 0;
            out.add("[path] %s %s\n", s_lines[i].name, line);
        }
    }
    return out.length;
}

void rez_path_report_print(FILE *file, const char *name)
{
    // Applies even when a line callback is set and file would go unused.
    if (!file)
        return;
    if (!name)
        name = "";
    const bool at_exit = std::strcmp(name, "exit") == 0;
    // The start sequence prints "startup" as its presentation stage ends, so a start refused
    // earlier leaves this flag false and the exit report silent.
    if (at_exit && !s_printed_other)
        return;
    rez_path_report_text(s_report, sizeof s_report, at_exit);
    if (s_line) {
        char head[96];
        std::snprintf(head, sizeof head, "[path] report %s", name);
        s_line(head);
        // Cuts s_report in place, turning each line feed into a terminator; this is harmless
        // because the next print rebuilds the text.
        for (char *line = s_report; *line;) {
            char *end = std::strchr(line, '\n');
            if (end)
                *end = 0;
            s_line(line);
            // A clipped report can lack its final line feed; that last piece has been sent by now,
            // and there is no next line to step to.
            if (!end)
                break;
            line = end + 1;
        }
    } else {
        std::fprintf(file, "[path] report %s\n%s", name, s_report);
        std::fflush(file);
    }
    if (!at_exit)
        s_printed_other = true;
}

// host_main calls this before the start sequence, so a fallback taken while the cartridge is
// checked already goes to the chosen place.
void rez_path_report_to(void (*line)(const char *text)) { s_line = line; }

void rez_path_report_reset_for_tests()
{
    // Also returns output to the file. Zero counts are enough to forget the tables, as their rows
    // are read only below the counts.
    s_line = nullptr;
    s_line_count = 0;
    s_fallback_count = 0;
    s_printed_other = false;
}
