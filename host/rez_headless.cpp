// The headless runner: setup, the frame loop, the capture outputs and the summary (see
// host/rez_headless.h).
#include "host/rez_headless.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/hw_battery.h"
#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "core/hw_prg_guard.h"
#include "core/rez_state_hash.h"
#include "core/rez_trace.h"
#include "diagnostics/atomic_file.h"
#include "host/rez_accessors.h"
#include "host/rez_cmdline.h"
#include "host/rez_host_state.h"
#include "host/rez_acccoin.h"
#include "hw/apu/hw_apu.h"
#include "hw/ppu/hw_ppu.h"
#include "platform/pl_clock.h"
#include "platform/pl_os.h"
#include "platform/pl_signal.h"
#include "runtime/game_rez.h"
#include "runtime/rez_frame.h"
#include "runtime/rez_hooks.h"
#include "runtime/rez_ramview.h"
#include "runtime/rez_run.h"
#include "runtime/rez_width.h"
#include "runtime/rez_state.h"
#include "runtime/rez_session.h"
#include "netplay/rez_net.h"
#include "runtime/rez_picture.h"
#include "runtime/rez_mod.h"
#include "runtime/rez_cheat.h"

namespace {

acccoin_driver s_acccoin; // the AccuracyCoin driver of --acccoin
acccoin_spam s_spam;      // the input-spam driver of --spam-page

// Writes the RAM view list. 1, or 0 when the file cannot be written.
int write_ram_view_list(const char *path)
{
    FILE *file = std::fopen(path, "w");
    if (!file)
        return 0;
    rez_ramview_list(file);
    const bool ok = !std::ferror(file);
    return std::fclose(file) == 0 && ok;
}

constexpr double k_ntsc_fps = 60.0988;

struct zapper_step {
    long frame;
    int x, y, trigger;
};

// Everything one headless run opens or keeps; closed by run_close whatever happened.
struct run_files {
    FILE *hash = nullptr;
    FILE *trace = nullptr;
    FILE *frame_log = nullptr;
    FILE *wav = nullptr;
    uint32_t wav_samples = 0;
    uint64_t wav_header_at = 0; // pl_clock_now when the size fields were last rewritten
    int wav_rate = 0;
    bool wav_failed = false;
    bool frame_log_failed = false;
    std::vector<zapper_step> zapper;
    size_t zapper_next = 0;
    std::vector<uint32_t> present_buffer;
    int32_t frame_log_first = 0, frame_log_last = -1;
    long frame = 0;
};

run_files *s_run; // the run in progress, for the frame-log observer

// "cannot write %s" for a capture output that failed; the run's exit code becomes 2.
int cannot_write(const char *path)
{
    std::fprintf(stderr, "cannot write %s\n", path);
    return 2;
}

bool frame_log_due(const run_files &r, long f)
{
    return f >= r.frame_log_first && (r.frame_log_last < 0 || r.frame_log_last >= f);
}

void put32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back((uint8_t)(v >> (8 * i)));
}

// One frame-log record: header, palette, OAM, CPU RAM, nametable RAM, cartridge RAM, CHR RAM,
// the picture's palette indexes.
void write_frame_log(FILE *file, long frame)
{
    if (!file)
        return;
    uint32_t ciram_size = 0, cart_size = 0, chr_size = 0;
    const uint8_t *ciram = rez_ppu_ciram(&ciram_size);
    const uint8_t *cart = rez_cart_ram(&cart_size);
    const uint8_t *chr = rez_chr_ram(&chr_size);
    if (!cart)
        cart_size = 0;
    if (!chr)
        chr_size = 0;
    std::vector<uint8_t> rec;
    rec.reserve(36 + 32 + 256 + 2048 + ciram_size + cart_size + chr_size + 0x1E000);
    put32(rec, (uint32_t)(int32_t)frame);
    uint64_t cycles = rez_cycle_count();
    put32(rec, (uint32_t)cycles);
    put32(rec, (uint32_t)(cycles >> 32));
    put32(rec, 2048);
    put32(rec, ciram_size);
    put32(rec, cart_size);
    put32(rec, chr_size);
    put32(rec, 0x1E000);
    put32(rec, 0);
    rec.insert(rec.end(), rez_ppu_palette(), rez_ppu_palette() + 32);
    rec.insert(rec.end(), rez_ppu_oam(), rez_ppu_oam() + 256);
    rec.insert(rec.end(), rez_cpu_ram(), rez_cpu_ram() + 2048);
    if (ciram_size)
        rec.insert(rec.end(), ciram, ciram + ciram_size);
    if (cart_size)
        rec.insert(rec.end(), cart, cart + cart_size);
    if (chr_size)
        rec.insert(rec.end(), chr, chr + chr_size);
    const uint16_t *index = rez_frame_index();
    for (int i = 0; i < 256 * 240; i++) {
        rec.push_back((uint8_t)index[i]);
        rec.push_back((uint8_t)(index[i] >> 8));
    }
    if (std::fwrite(rec.data(), 1, rec.size(), file) != rec.size() && s_run)
        s_run->frame_log_failed = true;
}

// The disk events due at a frame: the script's drive changes, then the disk shortcut's steps
// (paced by the frame clock unless --replay-exact).
void headless_disk_events(void *, uint32_t frame)
{
    disk_tick((long)frame);
    if (!host_replay_exact)
        rez_host_disk_frame((double)frame * 1000 / k_ntsc_fps, (long)frame);
}

void observe_frame_log()
{
    if (s_run && s_run->frame_log && frame_log_due(*s_run, s_run->frame))
        write_frame_log(s_run->frame_log, s_run->frame);
}

// One presentation picture. 0, or 2 when it could not be written (message printed).
int write_presentation(run_files &r, const char *path, long frame, bool numbered)
{
    int width = 0, height = 0;
    const uint32_t *pixels = rez_session_picture(&width, &height, nullptr);
    if (!pixels || width < 1 || height < 1 || width > 8192 || height > 8192)
        return cannot_write(path);
    try {
        r.present_buffer.assign(pixels, pixels + (size_t)width * (size_t)height);
    } catch (...) {
        std::fputs("cannot allocate presentation screenshot\n", stderr);
        return 2;
    }
    char name[1200];
    if (numbered)
        host_numbered_name(path, frame, name, sizeof name);
    else
        std::snprintf(name, sizeof name, "%s", path);
    if (png_write_argb(name, r.present_buffer.data(), width, height, width) != 0)
        return cannot_write(name);
    return 0;
}

// A state or memory dump into a text file. A dump that cannot be written is reported like any
// other capture output (the run goes on, its exit code becomes 2): 0, or 2.
int dump_to(const char *path, void (*dump)(FILE *))
{
    FILE *file = std::fopen(path, "w");
    if (!file)
        return cannot_write(path);
    dump(file);
    bool ok = !std::ferror(file);
    ok = std::fclose(file) == 0 && ok;
    return ok ? 0 : cannot_write(path);
}

int screenshot(const char *path)
{
    if (png_write_argb(path, rez_frame_argb(), 256, 240, 256) != 0)
        return cannot_write(path);
    return 0;
}

// Reads a Zapper schedule. 1, or 0 with the message printed.
bool load_zapper(const char *path, long start, run_files &r)
{
    FILE *file = host_open_script(path);
    if (!file) {
        std::fprintf(stderr, "cannot read Zapper input %s: %s\n", path, host_script_fault(errno));
        return false;
    }
    char line[256];
    long last = -1;
    bool ok = true;
    while (ok && std::fgets(line, sizeof line, file)) {
        if (char *hash = std::strchr(line, '#'))
            *hash = 0;
        const char *p = line;
        while (*p == ' ' || *p == '\t')
            p++;
        if (!*p || *p == '\n' || *p == '\r')
            continue;
        zapper_step s{};
        char extra = 0;
        if (std::sscanf(p, "%ld %d %d %d %c", &s.frame, &s.x, &s.y, &s.trigger, &extra) != 4 || s.frame < 0 ||
            s.frame < last || (s.trigger != 0 && s.trigger != 1)) {
            ok = false;
            break;
        }
        last = s.frame;
        r.zapper.push_back(s);
    }
    std::fclose(file);
    if (!ok) {
        std::fprintf(stderr, "%s: Zapper input is ordered lines of FRAME X Y TRIGGER(0|1)\n", path);
        return false;
    }
    while (r.zapper_next < r.zapper.size() && r.zapper[r.zapper_next].frame < start)
        r.zapper_next++;
    return true;
}

double share(uint64_t part, uint64_t whole) { return whole ? 100.0 * (double)part / (double)whole : 0.0; }

void print_summary(const host_run_options &o, long f, bool timed_out)
{
    const uint64_t cycles = rez_cycle_count();
    std::printf("mode=%s frames=%ld cycles=%" PRIu64 " native_cycles=%" PRIu64 " (%.1f%%)%s\n",
                rez_run_native ? "native" : "interp-only", f, cycles, rez_run_native_cycles,
                share(rez_run_native_cycles, cycles), timed_out ? " TIMEOUT" : "");
    std::printf("native_intervals: cycles=%" PRIu64 " spans=%" PRIu64 "\n", hw_native_interval_cycles,
                hw_native_interval_spans);
    std::printf("sprite_output_spans: spans=%" PRIu64 " dots=%" PRIu64 "\n", ppu_native_sprite_spans,
                ppu_native_sprite_dots);
    std::printf("raster_output_tiles: tiles=%" PRIu64 "\n", ppu_native_raster_tiles);
    std::printf("apu_event_spans: spans=%" PRIu64 " cycles=%" PRIu64 "\n", apu_native_event_spans,
                apu_native_event_cycles);
    if (cycles > 0) {
        const uint64_t view_cycles = rez_ramview_stats[0];
        const uint64_t rom_native = rez_run_native_cycles > view_cycles ? rez_run_native_cycles - view_cycles : 0;
        if (rez_ramview_count() > 0 || view_cycles > 0)
            std::printf("  native: ROM %" PRIu64 " (%.1f%%)  RAM views %" PRIu64 " (%.1f%%)\n", rom_native,
                        share(rom_native, cycles), view_cycles, share(view_cycles, cycles));
        if (rez_run_native && rez_run_native_cycles < cycles) {
            std::printf("  interpreted: ROM %" PRIu64 " (%.1f%%, add to cycle_seed_file)  RAM %" PRIu64
                        " (%.1f%%, CPU RAM code no view covers: --capture-log)",
                        rez_run_interp_rom_cycles, share(rez_run_interp_rom_cycles, cycles), rez_run_interp_ram_cycles,
                        share(rez_run_interp_ram_cycles, cycles));
            if (rez_run_interp_prg_ram_cycles)
                std::printf("  $6000+ %" PRIu64 " (%.1f%%, cartridge RAM, or ROM below $8000)",
                            rez_run_interp_prg_ram_cycles, share(rez_run_interp_prg_ram_cycles, cycles));
            if (rez_run_interp_other_cycles)
                std::printf("  $2000-$5FFF %" PRIu64 " (%.1f%%)", rez_run_interp_other_cycles,
                            share(rez_run_interp_other_cycles, cycles));
            std::printf("\n");
        }
    }
    if (rez_run_overlay_interp_instructions)
        std::printf("  overlay fallback: %" PRIu64 " instructions (%" PRIu64
                    " cycles) of the modified cartridge image ran on the interpreter (no validated native view)\n",
                    rez_run_overlay_interp_instructions, rez_run_overlay_interp_cycles);
    rez_hook_stats hooks;
    rez_hooks_stats(-1, &hooks);
    rez_mod_call_stats calls{};
    rez_mod_stats(&calls);
    std::printf("mod hooks: %u sites, %" PRIu64 " callbacks run, %" PRIu64 " handled, %" PRIu64
                " content mismatches; isolated calls: %" PRIu64 " in %" PRIu64 " scopes, %" PRIu64 " cycles, %" PRIu64
                " failed\n",
                (unsigned)rez_native_hook_site_count, hooks.calls, hooks.skips, hooks.mismatches, calls.calls,
                calls.scopes, calls.cycles, calls.failed);
    if (o.present_out_path) {
        static const char *modes[] = {"stock", "16:9", "21:9", "32:9", "fit"};
        int mode = rez_video_mode();
        rez_render_stats_record stats{};
        rez_render_stats(&stats);
        std::printf("present: width %d (%s), %" PRIu64 " composed, %" PRIu64 " pillarboxed, %" PRIu64 " native\n",
                    rez_video_width(), mode >= 0 && mode < 5 ? modes[mode] : "?", stats.composed, stats.pillarboxed,
                    stats.native);
    }
}

// Merges and rewrites the miss log. 0, or 2 when the file cannot be written.
int write_miss_log(const char *path)
{
    const uint64_t slots = rez_run_miss_slots();
    const uint32_t banks = (uint32_t)(slots / 32768);
    uint32_t rom_hits = 0;
    for (uint64_t i = 0; i < slots; i++)
        if (rez_run_miss[i])
            rom_hits++;
    auto add = [&](uint32_t bank, uint32_t address, uint32_t count) {
        if (address < 0x8000 || address > 0xFFFF || bank >= banks)
            return;
        uint64_t slot = (uint64_t)bank * 32768 + (address & 0x7FFF);
        uint64_t sum = (uint64_t)rez_run_miss[slot] + (count ? count : 1);
        rez_run_miss[slot] = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)sum;
    };
    if (FILE *in = host_open_script(path)) {
        char line[128];
        while (std::fgets(line, sizeof line, in)) {
            if (line[0] == '#')
                continue;
            unsigned bank = 0, address = 0, count = 0;
            if (std::sscanf(line, "4k:%x:%x %u", &bank, &address, &count) >= 2) {
                add(bank, address, count);
            } else if (std::sscanf(line, "%x:%x %u", &bank, &address, &count) >= 2) {
                uint32_t half = (banks + 1) / 2;
                if (banks && bank < half)
                    add(((bank * 2) + ((address >> 12) & 1)) & (banks - 1), address, count);
            } else if (std::sscanf(line, "%x %u", &address, &count) >= 1 && address >= 0x8000 && address <= 0xFFFF) {
                add(hw_prg_bank4((uint16_t)address), address, count);
            }
        }
        std::fclose(in);
    }
    // The merged text is made in memory and replaces the file in one step: a run killed while
    // writing keeps the earlier runs' counts.
    char *text = nullptr;
    size_t text_size = 0;
    FILE *out = pl_os_memory_stream(&text, &text_size);
    if (!out)
        return cannot_write(path);
    std::fprintf(out,
                 "# ROM instruction starts executed by the interpreter: PRG bank, address, count.\n"
                 "# Written by %s --miss-log (merged across runs).\n",
                 rez_native_program_name ? rez_native_program_name : "rez_interp");
    for (uint64_t i = 0; i < slots; i++) {
        if (!rez_run_miss[i])
            continue;
        uint32_t bank = 0;
        uint16_t address = 0;
        rez_run_miss_decode((uint32_t)i, &bank, &address);
        std::fprintf(out, "4k:%02X:%04X %u\n", bank, address, rez_run_miss[i]);
    }
    uint32_t ram_addresses = 0, single = 0, several = 0;
    for (uint32_t a = 0; a < 65536; a++)
        if (rez_run_ram_miss[a])
            ram_addresses++;
    if (ram_addresses) {
        std::fprintf(out,
                     "#\n# %u RAM addresses also started an instruction this run (not seedable).\n"
                     "# 'opcodes' is how many distinct opcode bytes ever began an instruction\n"
                     "# there; 1 means only operands change at that address.\n# address count opcodes\n",
                     ram_addresses);
        for (uint32_t a = 0; a < 65536; a++) {
            if (!rez_run_ram_miss[a])
                continue;
            unsigned ops = 0;
            for (int b = 0; b < 32; b++)
                ops += (unsigned)__builtin_popcount(rez_run_ram_opcodes[a * 32 + b]);
            if (ops == 1)
                single++;
            else
                several++;
            std::fprintf(out, "# %04X %u %u\n", a, rez_run_ram_miss[a], ops);
        }
        std::fprintf(out, "# %u addresses with one opcode, %u with several\n", single, several);
    }
    bool ok = !std::ferror(out);
    ok = pl_os_memory_stream_close(out) == 0 && ok;
    ok = ok && vorel_atomic_file_store(path, text, text_size);
    std::free(text);
    if (!ok)
        return cannot_write(path);
    std::printf("miss-log: %u ROM addresses started an instruction on the interpreter this run -> %s\n", rom_hits,
                path);
    return 0;
}

void close_file(FILE *&file, const char *path, int &code)
{
    if (!file)
        return;
    bool ok = !std::ferror(file);
    ok = std::fclose(file) == 0 && ok;
    file = nullptr;
    if (!ok && path)
        code = cannot_write(path);
}

// The headless run's bit of the picture-unobserved mask: set for a frame that nothing this run
// writes or keeps could show (no screenshot, presentation, frame log, hash or memory log, state
// dump or timed state save, no online match, no background capture for the game's views), so
// the picture unit leaves it undrawn as it does for the frames netplay re-simulates.
enum : uint32_t { HEADLESS_PICTURE_BIT = 4 };

bool picture_unread(const host_run_options &o, bool online)
{
    return !online && !o.screenshot_path && !o.present_out_path && !o.frame_log_path && !o.hash_out_path &&
           !o.mem_out_path && !o.state_out_path && host_state_request_count() == 0 && !rez_background_enabled;
}

// One headless run: its options, what it keeps open, the exit code so far and the frame.
struct headless_run {
    explicit headless_run(const host_run_options &options) : o(options) {}
    const host_run_options &o;
    run_files r;
    int code = 0;        // 0, or 2 once a capture output failed
    int rate = 0;        // the session's audio rate
    bool online = false; // a netplay match runs (known after the boot barrier)
    bool acccoin = false;
    bool spam = false;
    long f = 0; // the next frame
    bool timed_out = false;
};

// ---- Set-up stages: each returns 0, or the run's exit code with its message printed ----

// Hash log, trace, RAM-code capture, miss tables.
int open_traces(headless_run &run)
{
    const host_run_options &o = run.o;
    if (o.hash_out_path) {
        run.r.hash = std::fopen(o.hash_out_path, "w");
        if (!run.r.hash)
            return cannot_write(o.hash_out_path);
        rez_trace_enabled = 1;
    }
    if (o.trace_out_path && o.trace_frame >= 0) {
        run.r.trace = std::fopen(o.trace_out_path, "w");
        if (!run.r.trace)
            return cannot_write(o.trace_out_path);
        rez_trace_enabled = 1;
    }
    if (o.capture_log_path)
        rez_ramview_capture_start();
    if (o.miss_log_path) {
        rez_run_miss = (uint32_t *)std::calloc(rez_run_miss_slots() ? rez_run_miss_slots() : 1, sizeof(uint32_t));
        rez_run_ram_miss = (uint32_t *)std::calloc(65536, sizeof(uint32_t));
        rez_run_ram_opcodes = (uint8_t *)std::calloc(65536, 32);
        if (!rez_run_miss || !rez_run_ram_miss || !rez_run_ram_opcodes) {
            std::fputs("cannot allocate the miss tables\n", stderr);
            return 2;
        }
    }
    return 0;
}

int open_frame_log(headless_run &run)
{
    const host_run_options &o = run.o;
    if (!o.frame_log_path)
        return 0;
    run.r.frame_log = std::fopen(o.frame_log_path, "wb");
    static const uint8_t header[12] = {'C', 'Y', 'C', 'F', 'R', 'A', 'M', 'E', 2, 0, 0, 0};
    if (!run.r.frame_log || std::fwrite(header, 1, sizeof header, run.r.frame_log) != sizeof header)
        return cannot_write(o.frame_log_path);
    if (o.frame_log_observer) {
        rez_run_observer = observe_frame_log;
        hw_observe_line = 240;
    }
    return 0;
}

// The audio rate, then the netplay boot barrier (nothing offline).
int open_netplay(headless_run &run)
{
    run.rate = rez_session_audio_rate(48000);
    if (rez_net_boot() != 0) {
        std::fprintf(stderr, "[cycle netplay] boot refused: %.95s\n", nes_netplay_last_error());
        return 2;
    }
    run.online = nes_netplay_active() != 0;
    return 0;
}

int open_wav(headless_run &run)
{
    const host_run_options &o = run.o;
    if (!o.wav_path)
        return 0;
    if (!rez_audio_enable(run.rate)) {
        std::fprintf(stderr, "%s has no audio output\n", rez_hw_name());
        return 0;
    }
    run.r.wav = std::fopen(o.wav_path, "wb+");
    if (!run.r.wav || !wav_header(run.r.wav, run.rate, 0))
        return cannot_write(o.wav_path);
    run.r.wav_rate = run.rate;
    const int console = o.console_given ? o.console : rez_native_console;
    std::printf("audio: %d Hz, %s output stage%s\n", run.rate, rez_console_name(rez_console()),
                console == 0 ? " (the board's default)" : "");
    return 0;
}

int open_acccoin(headless_run &run)
{
    const host_run_options &o = run.o;
    if (run.acccoin)
        acccoin_driver_init(&s_acccoin);
    if (run.spam)
        acccoin_spam_init(&s_spam, hw_cart.prg_rom, hw_cart.prg_len, (uint32_t)o.spam_page, (uint32_t)o.spam_row,
                          o.spam_seed, o.spam_dpad);
    return 0;
}

int open_input(headless_run &run) { return run.o.input_path && !load_input(run.o.input_path) ? 2 : 0; }

// A saved state to continue from.
int open_state(headless_run &run)
{
    const host_run_options &o = run.o;
    if (!o.load_state_path)
        return 0;
    char error[256] = "";
    if (!rez_state_load_file(o.load_state_path, error, sizeof error)) {
        std::fprintf(stderr, "--load-state %s: %s\n", o.load_state_path, error);
        return 2;
    }
    rez_session_state_loaded();
    run.f = (long)host_state_loaded_frame();
    disk_events_skip_before(run.f);
    rez_cheat_seek((uint32_t)run.f);
    std::printf("state: loaded %s, continuing at frame %ld\n", o.load_state_path, run.f);
    return 0;
}

int open_zapper(headless_run &run)
{
    const host_run_options &o = run.o;
    if (!o.zapper_input_path)
        return 0;
    if (o.zapper_port <= 0) {
        std::fputs("--zapper-input needs a Zapper port\n", stderr);
        return 2;
    }
    return load_zapper(o.zapper_input_path, run.f, run.r) ? 0 : 2;
}

// The extra scanlines once more (the state loaded may have set them).
int open_extra_scanlines(headless_run &run)
{
    if (run.o.extra_scanlines >= 0 && !rez_set_extra_scanlines((unsigned)run.o.extra_scanlines)) {
        std::fputs("--extra-scanlines requires an MMC1, UxROM or MMC3 cartridge\n", stderr);
        return 2;
    }
    return 0;
}

// The set-up, in order; the first stage that fails ends the run before its first frame.
constexpr int (*k_setup_stages[])(headless_run &run) = {
    open_traces, open_frame_log, open_netplay,         open_wav, open_acccoin, open_input,
    open_state,  open_zapper,    open_extra_scanlines,
};

// ---- Teardown, written once: every exit of the run passes through both, in this order ----

// Puts back the process-wide switches the set-up and the frame loop set; the machine runs no
// frame of this run afterwards.
void release_switches()
{
    rez_trace_file = nullptr;
    rez_trace_enabled = 0;
    rez_picture_unobserved(HEADLESS_PICTURE_BIT, 0);
    rez_run_observer = nullptr;
    hw_observe_line = -1;
}

// Frees the miss tables, closes whatever is still open (unreported: the outputs were written
// first, or the run failed already) and forgets the run.
void close_run(headless_run &run)
{
    std::free(rez_run_miss);
    std::free(rez_run_ram_miss);
    std::free(rez_run_ram_opcodes);
    rez_run_miss = nullptr;
    rez_run_ram_miss = nullptr;
    rez_run_ram_opcodes = nullptr;
    int ignored = 0;
    close_file(run.r.hash, nullptr, ignored);
    close_file(run.r.trace, nullptr, ignored);
    close_file(run.r.frame_log, nullptr, ignored);
    close_file(run.r.wav, nullptr, ignored);
    s_run = nullptr;
}

// ---- The frame loop ----

// This frame's input: the AccuracyCoin drivers, the match's rows or the input script, then the
// last Zapper step due by this frame.
void frame_input(headless_run &run, const uint8_t net_ports[2], rez_frame_input &step)
{
    const long f = run.f;
    run_files &r = run.r;
    step.frame = (uint32_t)f;
    if (run.spam) {
        step.ports_given = 1;
        step.ports[0] = acccoin_spam_tick(&s_spam, rez_cpu_ram(), stdout);
    } else if (run.acccoin) {
        step.ports_given = 1;
        step.ports[0] = acccoin_driver_tick(&s_acccoin, rez_cpu_ram());
    } else if (run.online) {
        // rez_net_input handed the admitted rows to the session and both ports.
        step.ports_given = 3;
        step.ports[0] = net_ports[0];
        step.ports[1] = net_ports[1];
    } else {
        host_input_apply(f);
        const host_input_state *in = host_input_current();
        step.session = 1;
        for (int i = 0; i < 4; i++) {
            step.logical[i] = in->logical_set[i] ? in->logical[i] : in->held[i];
            step.game[i] = in->game_set[i] ? in->game[i] : 0;
        }
        step.pads[0] = in->held[0];
        step.pads[1] = in->held[1];
    }
    while (r.zapper_next < r.zapper.size() && r.zapper[r.zapper_next].frame <= f) {
        const zapper_step &z = r.zapper[r.zapper_next++];
        step.zapper_given = 1;
        step.zapper_x = z.x;
        step.zapper_y = z.y;
        step.zapper_trigger = z.trigger;
    }
    step.disk_events = headless_disk_events;
    step.cheats = 1;
}

// Waits for the frame's deadline (--realtime).
void frame_pace(uint64_t &deadline, uint64_t clock_hz)
{
    deadline += (uint64_t)(rez_frame_seconds() * (double)clock_hz);
    uint64_t now = pl_clock_now();
    if (deadline > now && deadline - now > clock_hz / 500) {
        uint64_t ms = (deadline - now) * 1000 / clock_hz;
        if (ms > 1)
            pl_clock_sleep_ms((uint32_t)(ms - 1));
    }
    while (pl_clock_now() < deadline) {
    }
}

// The frame log, hash log and WAV after a frame (a re-simulated tick's sound is mixed, not
// written).
void frame_capture(headless_run &run, bool replayed, std::vector<int16_t> &samples, uint64_t clock_hz)
{
    const host_run_options &o = run.o;
    run_files &r = run.r;
    const long f = run.f;
    if (!replayed && r.frame_log && !o.frame_log_observer && frame_log_due(r, f))
        write_frame_log(r.frame_log, f);
    if (r.hash && !replayed) {
        cpu_regs regs;
        rez_cpu_state(&regs);
        std::fprintf(r.hash,
                     "%ld trace=%016" PRIX64 " mem=%016" PRIX64 " PC=%04X A=%02X X=%02X Y=%02X S=%02X P=%02X"
                     " int=%u%u cycles=%" PRIu64 " hw=%016" PRIX64 "\n",
                     f, rez_trace_hash, rez_mem_state_hash(), regs.pc, regs.a, regs.x, regs.y, regs.s, regs.p,
                     regs.nmi_pending, regs.irq_pending, rez_cycle_count(), rez_hw_state_hash());
    }
    if (r.wav) {
        unsigned n;
        while ((n = rez_audio_read(samples.data(), 4096)) > 0) {
            rez_session_audio_mix(samples.data(), (unsigned)n);
            if (replayed)
                continue;
            if (std::fwrite(samples.data(), sizeof(int16_t), n, r.wav) != n)
                r.wav_failed = true;
            r.wav_samples += n;
        }
        // About once a second the two size fields follow the samples written (and those reach
        // the file), so a run killed on the way leaves a readable WAV.
        const uint64_t now = pl_clock_now();
        if (now - r.wav_header_at >= clock_hz) {
            r.wav_header_at = now;
            if (!wav_header(r.wav, r.wav_rate, r.wav_samples) || std::fflush(r.wav) != 0)
                r.wav_failed = true;
        }
    }
}

// The outputs due after a frame: state and memory dumps, numbered pictures, timed state saves.
// Returns false when a timed state save failed (that ends the run).
bool frame_outputs(headless_run &run)
{
    const host_run_options &o = run.o;
    const long f = run.f;
    if (f == o.state_frame && o.state_out_path && dump_to(o.state_out_path, rez_hw_state_dump) != 0)
        run.code = 2;
    if (o.present_out_path && o.present_every > 0 && f % o.present_every == 0 &&
        write_presentation(run.r, o.present_out_path, f, true) != 0)
        run.code = 2;
    if (o.screenshot_path && o.shot_every > 0 && f % o.shot_every == 0) {
        char name[1200];
        host_numbered_name(o.screenshot_path, f, name, sizeof name);
        if (screenshot(name) != 0)
            run.code = 2;
    }
    if (f == o.mem_frame && o.mem_out_path && dump_to(o.mem_out_path, rez_mem_state_dump) != 0)
        run.code = 2;
    bool go_on = true;
    for (size_t i = 0; i < host_state_request_count(); i++) {
        const host_state_request *req = host_state_request_at(i);
        if (req->frame != f)
            continue;
        char error[256] = "";
        if (!rez_state_save_file(req->path, error, sizeof error)) {
            std::fprintf(stderr, "--save-state %s: %s\n", req->path, error);
            run.code = 2;
            go_on = false;
        } else {
            std::printf("state: saved %s after frame %ld\n", req->path, f);
        }
    }
    return go_on;
}

// Runs frames until --frames, the AccuracyCoin driver's end, a stop signal, the match's end or
// a failed timed state save.
void run_frames(headless_run &run)
{
    const host_run_options &o = run.o;
    const uint64_t clock_hz = pl_clock_frequency();
    uint64_t deadline = pl_clock_now();
    const bool frame_limit = !run.acccoin || o.frames_given;
    std::vector<int16_t> samples(4096);
    long &f = run.f;
    for (;;) {
        if (pl_signal_stop_requested()) {
            std::fprintf(stderr, "%s: the run stops after frame %ld\n", pl_signal_stop_name(), f - 1);
            break;
        }
        bool replayed = false;
        uint8_t net_ports[2] = {0, 0};
        if (run.online) {
            // Online: --frames drains the match; the run ends when it has left.
            if (f >= o.frames)
                nes_netplay_request_quiesce();
            if (rez_net_leaving())
                break;
            if (!rez_net_admit(0)) {
                pl_clock_sleep_ms(1);
                continue;
            }
            f = (long)rez_ring_frame;
            replayed = rez_net_replaying() != 0;
            // Time sync held this peer back: the schedule moves on by it (else the next frames
            // run early and catch the hold up).
            deadline += (uint64_t)rez_net_paced_ms() * clock_hz / 1000;
            rez_net_input(net_ports);
        } else {
            if (run.acccoin && s_acccoin.done)
                break;
            if (frame_limit && f >= o.frames)
                break;
        }
        run.r.frame = f;
        if (o.barcode_digits && f == o.barcode_frame)
            rez_scan_barcode(o.barcode_digits, o.barcode_module_cycles);

        rez_frame_input step{};
        frame_input(run, net_ports, step);
        rez_trace_file = (run.r.trace && f == o.trace_frame) ? run.r.trace : nullptr;
        rez_picture_unobserved(HEADLESS_PICTURE_BIT, picture_unread(o, run.online) ? 1 : 0);
        rez_frame_step(&step);

        if (o.realtime && !replayed)
            frame_pace(deadline, clock_hz);
        frame_capture(run, replayed, samples, clock_hz);
        if (run.online) {
            if (!run.r.wav) {
                unsigned n;
                while ((n = rez_audio_read(samples.data(), 4096)) > 0)
                    rez_session_audio_mix(samples.data(), (unsigned)n);
            }
            rez_net_finish();
            if (replayed) {
                // A re-simulated tick: nothing is written; the next frame number is the machine's.
                deadline = pl_clock_now();
                f = (long)rez_ring_frame;
                continue;
            }
        }
        const bool go_on = frame_outputs(run);
        f++;
        if (!go_on)
            break;
    }
    if (run.acccoin)
        run.timed_out = s_acccoin.timed_out;
}

// ---- After the loop ----

// The summary, then every output kept to the end, each failure reported (exit code 2).
void write_outputs(headless_run &run)
{
    const host_run_options &o = run.o;
    run_files &r = run.r;
    int &code = run.code;
    if (run.spam)
        std::printf("spam: %d results, %d passed, %d failed\n", (int)s_spam.results, (int)s_spam.passes,
                    (int)(s_spam.results - s_spam.passes));
    print_summary(o, run.f, run.timed_out);
    if (r.frame_log_failed)
        code = cannot_write(o.frame_log_path);
    close_file(r.frame_log, o.frame_log_path, code);
    if (o.miss_log_path && write_miss_log(o.miss_log_path) != 0)
        code = 2;
    if (o.capture_log_path) {
        const uint32_t lines = rez_ramview_capture_write(o.capture_log_path, rez_native_program_name);
        if (lines == 0xFFFFFFFFu) {
            code = cannot_write(o.capture_log_path);
        } else {
            std::printf("capture-log: %" PRIu64 " RAM instructions ran with no view this run; %u instruction "
                        "variants -> %s\n",
                        rez_ramview_stats[6], (unsigned)lines, o.capture_log_path);
        }
    }
    if (o.ram_view_list_path && !write_ram_view_list(o.ram_view_list_path))
        code = cannot_write(o.ram_view_list_path);
    if (r.wav) {
        if (!wav_header(r.wav, r.wav_rate, r.wav_samples))
            r.wav_failed = true;
        close_file(r.wav, o.wav_path, code);
        if (r.wav_failed)
            code = cannot_write(o.wav_path);
    }
    close_file(r.hash, o.hash_out_path, code);
    close_file(r.trace, o.trace_out_path, code);
    if (o.screenshot_path && screenshot(o.screenshot_path) != 0)
        code = 2;
    if (o.present_out_path && write_presentation(r, o.present_out_path, run.f - 1, false) != 0)
        code = 2;
}

} // namespace

int host_headless_run(host_run_options *options)
{
    headless_run run(*options);
    s_run = &run.r;
    run.r.frame_log_first = run.o.frame_log_first;
    run.r.frame_log_last = run.o.frame_log_last;
    run.acccoin = run.o.acccoin;
    run.spam = run.o.spam_page >= 0;

    int failed = 0;
    for (auto open : k_setup_stages)
        if ((failed = open(run)) != 0)
            break;
    if (!failed)
        run_frames(run);
    release_switches();
    if (failed) {
        close_run(run);
        return failed;
    }
    write_outputs(run);
    close_run(run);
    int code = run.code;
    if (run.acccoin && code == 0) {
        const acccoin_result result =
            acccoin_report(nullptr, hw_cart.prg_rom, hw_cart.prg_len, rez_cpu_ram(), stdout, 0);
        if (result.failed != 0 || result.not_run != 0)
            code = 1;
    }
    std::fflush(stdout);
    return code;
}
