// rez_drive: the headless test driver. Loads a cartridge image, powers the machine on, runs
// frames and/or instructions through the interpreter-only frame runner and prints what a test
// needs as "key=value" lines.
//
//   rez_drive <cartridge.nes> [options]
//
// Options and report lines are two tables below (k_options, k_reports): a new capability is one
// row in each. Exit codes: 0 success, 1 bad command line, 2 the cartridge could not be loaded,
// 3 the frame picture could not be written, 4 the WAV file could not be written.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu6502.h"
#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "diagnostics/png_file.h"
#include "diagnostics/wav_file.h"
#include "hw/apu/hw_apu.h"
#include "platform/pl_file.h"
#include "runtime/rez_run.h"

namespace {

// --- run settings filled by the options ----------------------------------------------------

struct DriveSettings {
    std::string rom_path;
    // The run order is fixed whatever the order of the options: these frames first, then the $6000
    // wait, then the single instructions.
    uint64_t frames = 0;              // --frames N
    uint64_t instructions = 0;        // --instructions M
    bool prg_ram = false;             // --prg-ram
    unsigned align = 0;               // --align N
    unsigned region = 0;              // --region ntsc|pal
    uint32_t ram_init = 0;            // --ram-init N
    // Counts only the frames of the wait itself, on top of --frames; 0 skips the wait.
    uint64_t until_6000 = 0;          // --until-6000 MAXFRAMES
    bool summary = false;             // --summary
    // Names already checked against k_reports; the lines come out in table order, not in the order
    // given here.
    std::vector<std::string> reports; // --report NAME (repeatable)
    std::string wav_path;             // --wav FILE: the run's audio as 16-bit mono PCM
    // Has an effect only together with --wav.
    uint64_t audio_rate = 44100;      // --audio-rate HZ
    std::string png_path;             // --png FILE: the last frame as a picture
};

// --- the $6000 result protocol and small readers ------------------------------------------

uint8_t peek(uint16_t addr)
{
    uint8_t v = 0;
    // An address that cannot be read gives 0, which callers cannot tell from a stored zero.
    return rez_debug_peek(addr, &v) ? v : 0;
}

// The three signature bytes show that a test has set up the protocol; until they are there, $6000
// may hold anything.
bool protocol_present() { return peek(0x6001) == 0xDE && peek(0x6002) == 0xB0 && peek(0x6003) == 0x61; }

std::string protocol_text()
{
    std::string text;
    // The text ends at the first zero byte, or at $6FFF if there is none.
    for (uint16_t a = 0x6004; a < 0x7000; a++) {
        uint8_t c = peek(a);
        if (!c)
            break;
        // Escaping keeps the text on one line inside the quotes of the report: a line break
        // becomes a backslash and an n, and bytes outside printable ASCII become a question mark.
        if (c == '\n')
            text += "\\n";
        else if (c == '"' || c == '\\')
            text += std::string("\\") + (char)c;
        else if (c < 0x20 || c > 0x7E)
            text += '?';
        else
            text += (char)c;
    }
    return text;
}

struct RunState {
    uint64_t frames_run = 0;
    uint64_t frames_cut = 0; // frames that hit the runner's cycle limit
    uint64_t instructions_run = 0;
    uint64_t resets = 0;        // reset presses made for the $6000 protocol
    std::vector<int16_t> audio; // samples drained after every frame while --wav is given
};

// --- report lines ------------------------------------------------------------------------------

void report_cpu(const RunState &)
{
    std::printf("cpu pc=%04X a=%02X x=%02X y=%02X s=%02X p=%02X jammed=%u\n", cpu.pc, cpu.a, cpu.x, cpu.y, cpu.s,
                cpu_status(0), cpu.jammed);
}

void report_cycles(const RunState &) { std::printf("cycles=%" PRIu64 "\n", rez_cycle_count()); }

void report_frames(const RunState &st)
{
    std::printf("frames=%" PRIu64 " frames_cut=%" PRIu64 " instructions=%" PRIu64 "\n", st.frames_run, st.frames_cut,
                st.instructions_run);
}

void report_6000(const RunState &)
{
    // Without the signature the line says none, so a leftover byte is not taken for a result.
    if (!protocol_present()) {
        std::printf("result6000=none\n");
        return;
    }
    std::printf("result6000=%02X text=\"%s\"\n", peek(0x6000), protocol_text().c_str());
}

void report_f8(const RunState &) { std::printf("f8=%02X\n", peek(0x00F8)); }

void report_frame_hash(const RunState &)
{
    // Always 16 hex digits, so hashes can be compared as plain text.
    std::printf("frame_hash=%016" PRIX64 "\n", frame_index_hash(rez_frame_index()));
}

void report_audio(const RunState &st)
{
    // The sample count stays 0 unless --wav is given, because only then are samples collected.
    std::printf("audio_samples=%zu resets=%" PRIu64 "\n", st.audio.size(), st.resets);
}

// One row serves three places: --report checks names against it, usage lists it and main prints
// from it.
struct ReportRow {
    const char *name;
    bool in_summary; // printed by --summary
    void (*print)(const RunState &);
    const char *help;
};

// The order of the rows is the order of the output lines. The audio row is outside the summary and
// needs --report audio.
const ReportRow k_reports[] = {
    {.name = "cpu", .in_summary = true, .print = report_cpu, .help = "registers, P and the jam flag"},
    {.name = "cycles", .in_summary = true, .print = report_cycles, .help = "CPU cycles since power-on"},
    {.name = "frames", .in_summary = true, .print = report_frames, .help = "frames and instructions run"},
    {.name = "6000", .in_summary = true, .print = report_6000, .help = "$6000 result byte and text"},
    {.name = "f8", .in_summary = true, .print = report_f8, .help = "zero-page result byte $F8"},
    {.name = "audio", .in_summary = false, .print = report_audio, .help = "audio samples kept and reset presses"},
    {.name = "frame_hash",
     .in_summary = true,
     .print = report_frame_hash,
     .help = "FNV-1a hash of the last frame's picture indexes"},
};

// --- options -----------------------------------------------------------------------------------

bool parse_u64(const char *s, uint64_t *out)
{
    // A missing or empty value is refused, and on every refusal the target keeps its old value.
    if (!s || !*s)
        return false;
    char *end = nullptr;
    // Base 0 lets the prefix choose the base: 16 and 0x10 are the same number, but 010 is 8.
    unsigned long long v = std::strtoull(s, &end, 0);
    // Text left after the number, as in 12x, is refused. The minus sign needs its own test because
    // strtoull accepts it and wraps the value round.
    if (*end || s[0] == '-')
        return false;
    *out = v;
    return true;
}

// Stores one option's value; returning false makes parse_args report a bad value and end with code
// 1. The text is null for options without an argument.
typedef bool (*option_fn)(DriveSettings &, const char *arg);

struct OptionRow {
    const char *name;
    const char *arg; // null: the option takes no argument
    option_fn apply;
    const char *help;
};

// The lambdas capture nothing, which is what lets them convert to the plain function pointer in
// apply.
const OptionRow k_options[] = {
    {.name = "--frames",
     .arg = "N",
     .apply = [](DriveSettings &s, const char *a) { return parse_u64(a, &s.frames); },
     .help = "run N frames"},
    {.name = "--instructions",
     .arg = "M",
     .apply = [](DriveSettings &s, const char *a) { return parse_u64(a, &s.instructions); },
     .help = "run M instructions after the frames"},
    {.name = "--until-6000",
     .arg = "MAXFRAMES",
     .apply = [](DriveSettings &s, const char *a) { return parse_u64(a, &s.until_6000); },
     .help = "run frames until $6000 holds a final result (at most MAXFRAMES)"},
    {.name = "--prg-ram",
     .arg = nullptr,
     .apply = [](DriveSettings &s, const char *) { return s.prg_ram = true; },
     .help = "give an NROM/CNROM image 8 KB PRG RAM (the $6000 protocol)"},
    {.name = "--align",
     .arg = "N",
     .apply =
         [](DriveSettings &s, const char *a) {
             uint64_t v;
             // The range is tested before the cast, so a value that does not fit is refused
             // instead of being cut short.
             if (!parse_u64(a, &v) || v > 255)
                 return false;
             s.align = (unsigned)v;
             return true;
         },
     .help = "power-on alignment (0..255)"},
    {.name = "--region",
     .arg = "ntsc|pal",
     .apply =
         [](DriveSettings &s, const char *a) {
             if (!std::strcmp(a, "ntsc"))
                 s.region = 0;
             else if (!std::strcmp(a, "pal"))
                 s.region = 1;
             else
                 return false;
             return true;
         },
     .help = "timing region"},
    {.name = "--ram-init",
     .arg = "N",
     .apply =
         [](DriveSettings &s, const char *a) {
             uint64_t v;
             if (!parse_u64(a, &v) || v > 0xFFFFFFFFu)
                 return false;
             s.ram_init = (uint32_t)v;
             return true;
         },
     .help = "power-on RAM: 1 all $00, 2 all $FF, other the default pattern"},
    {.name = "--wav",
     .arg = "FILE",
     .apply =
         [](DriveSettings &s, const char *a) {
             s.wav_path = a;
             // An empty name is refused, since an empty wav_path means that no audio is wanted.
             return *a != 0;
         },
     .help = "write the run's audio to FILE (16-bit mono WAV)"},
    {.name = "--audio-rate",
     .arg = "HZ",
     .apply =
         [](DriveSettings &s, const char *a) {
             // The number is stored before its range is tested; that does no harm because a
             // refusal ends the run.
             return parse_u64(a, &s.audio_rate) && s.audio_rate >= 8000 && s.audio_rate <= 192000;
         },
     .help = "sample rate of --wav (8000..192000, default 44100)"},
    {.name = "--png",
     .arg = "FILE",
     .apply =
         [](DriveSettings &s, const char *a) {
             s.png_path = a;
             return *a != 0;
         },
     .help = "write the last frame as a PNG picture (512-colour palette)"},
    {.name = "--summary",
     .arg = nullptr,
     .apply = [](DriveSettings &s, const char *) { return s.summary = true; },
     .help = "print every summary report line"},
    {.name = "--report",
     .arg = "NAME",
     .apply =
         [](DriveSettings &s, const char *a) {
             // Checking the name here turns a misspelt report into an error at once, instead of a
             // run that silently lacks the line.
             for (const ReportRow &r : k_reports) {
                 if (!std::strcmp(r.name, a)) {
                     s.reports.push_back(a);
                     return true;
                 }
             }
             return false;
         },
     .help = "print one report line (repeatable)"},
};

void usage(FILE *out)
{
    std::fprintf(out, "usage: rez_drive <cartridge.nes> [options]\n");
    // The argument field is 12 wide after a space, or 13 without one, so either kind of row adds
    // the same width after the name.
    for (const OptionRow &o : k_options)
        std::fprintf(out, "  %s%s%-*s %s\n", o.name, o.arg ? " " : "", o.arg ? 12 : 13, o.arg ? o.arg : "", o.help);
    std::fprintf(out, "reports:");
    for (const ReportRow &r : k_reports)
        std::fprintf(out, " %s", r.name);
    std::fprintf(out, "\n");
}

// Returns 0 on success, else the exit code.
int parse_args(int argc, char **argv, DriveSettings &s)
{
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        // Help ends the program at once with code 0, even if no cartridge was given.
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            usage(stdout);
            std::exit(0);
        }
        // Option values are consumed together with their option below, so a word without a dash
        // that arrives here is the cartridge path.
        if (a[0] != '-') {
            if (!s.rom_path.empty()) {
                std::fprintf(stderr, "rez_drive: more than one cartridge given (%s)\n", a);
                return 1;
            }
            s.rom_path = a;
            continue;
        }
        const OptionRow *row = nullptr;
        for (const OptionRow &o : k_options)
            if (!std::strcmp(o.name, a))
                row = &o;
        if (!row) {
            std::fprintf(stderr, "rez_drive: unknown option %s\n", a);
            return 1;
        }
        const char *arg = nullptr;
        if (row->arg) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "rez_drive: %s needs %s\n", a, row->arg);
                return 1;
            }
            // The next word is taken as it stands, even if it begins with a dash, and the loop
            // then skips it.
            arg = argv[++i];
        }
        if (!row->apply(s, arg)) {
            std::fprintf(stderr, "rez_drive: bad value for %s: %s\n", a, arg ? arg : "");
            return 1;
        }
    }
    if (s.rom_path.empty()) {
        usage(stderr);
        return 1;
    }
    return 0;
}

bool read_file(const std::string &path, std::vector<uint8_t> &out)
{
    uint8_t *bytes = nullptr;
    size_t size = 0;
    if (pl_file_read_whole(path.c_str(), 1, 64u << 20, &bytes, &size) != PL_FILE_READ_OK)
        return false;
    // The reader hands over a malloc'd block; it is copied into the vector and freed here, so
    // callers have nothing to release.
    out.assign(bytes, bytes + size);
    std::free(bytes);
    return true;
}

// NES 2.0 header with 8 KB PRG RAM (and CHR-RAM when there is no CHR ROM).
bool add_prg_ram(std::vector<uint8_t> &image)
{
    // All 16 header bytes must exist, because the lines below write up to index 15.
    if (image.size() < 16 || std::memcmp(image.data(), "NES\x1A", 4) != 0)
        return false;
    // Bits 2 and 3 set to binary 10 mark the header as NES 2.0; the upper half, part of the mapper
    // number, is kept, so 0x40 becomes 0x48.
    image[7] = (uint8_t)((image[7] & 0xF0) | 0x08);
    // In NES 2.0 these bytes extend the mapper number and the ROM sizes; zero leaves both as the
    // older bytes give them.
    image[8] = image[9] = 0;
    // NES 2.0 gives RAM sizes as a shift: 64 << 7 is 8192 bytes.
    image[10] = 0x07;
    // Byte 5 counts the CHR ROM banks; with none, the board needs CHR RAM, here also 8 KB.
    image[11] = image[5] == 0 ? 0x07 : 0x00;
    // Leftovers in these bytes would now be read as NES 2.0 fields, so they are cleared.
    for (unsigned i = 12; i < 16; i++)
        image[i] = 0;
    return true;
}

} // namespace

// Works in a fixed order: load, power on, run, write the files, print the reports. An early
// failure returns its exit code before any report line is printed.
int main(int argc, char **argv)
{
    DriveSettings s;
    if (int rc = parse_args(argc, argv, s))
        return rc;

    std::vector<uint8_t> image;
    if (!read_file(s.rom_path, image)) {
        std::fprintf(stderr, "rez_drive: cannot read %s\n", s.rom_path.c_str());
        return 2;
    }
    // The header has to be changed before the loader reads it.
    if (s.prg_ram && !add_prg_ram(image)) {
        std::fprintf(stderr, "rez_drive: %s is not an iNES image\n", s.rom_path.c_str());
        return 2;
    }
    char msg[256] = "";
    if (!rez_load_ines_msg(image.data(), image.size(), msg, sizeof msg)) {
        std::fprintf(stderr, "rez_drive: %s: %s\n", s.rom_path.c_str(), msg);
        return 2;
    }
    if (!rez_set_region(s.region)) {
        std::fprintf(stderr, "rez_drive: region refused\n");
        return 1;
    }
    // Region, RAM fill and alignment are power-on settings, so they are all in place by the time
    // the machine starts.
    rez_ram_init = s.ram_init;
    rez_power_on(s.align);
    rez_run_power_on();

    RunState st;
    const bool want_audio = !s.wav_path.empty();
    // Switched on before the first frame, so the recording begins with the run. The rate fits an
    // int because the option limits it to 192000.
    if (want_audio && !rez_audio_enable((int)s.audio_rate)) {
        std::fprintf(stderr, "rez_drive: audio output refused\n");
        return 1;
    }
    // Both frame loops go through this, so counting and audio collection stay the same in each.
    auto frame = [&st, want_audio]() {
        // A frame cut off by the cycle limit counts in both frames_cut and frames_run.
        if (!rez_run_frame())
            st.frames_cut++;
        st.frames_run++;
        if (want_audio) {
            int16_t buf[4096];
            unsigned n;
            // One frame may leave more than a buffer's worth, so reading goes on until nothing is
            // left.
            while ((n = rez_audio_read(buf, 4096)) > 0)
                st.audio.insert(st.audio.end(), buf, buf + n);
        }
    };
    for (uint64_t i = 0; i < s.frames; i++)
        frame();
    // A test that asks for the reset button ($81) gets it 8 frames later (over 100 ms): the
    // CPU takes its reset entry and the sound unit sees the reset line.
    uint64_t reset_wait = 0;
    for (uint64_t i = 0; i < s.until_6000; i++) {
        // Until the signature appears, the loop just keeps running frames up to its limit.
        if (protocol_present()) {
            uint8_t status = peek(0x6000);
            // Values below $80 are final results. $80 means still running, and $81 asks for a
            // reset.
            if (status < 0x80)
                break;
            if (status == 0x81) {
                if (reset_wait == 0)
                    reset_wait = 8;
                // The first sight of $81 sets 8 and already counts down to 7, so the press comes
                // on the eighth look, after seven more frames: about 117 ms at 60 frames a second.
                // If $81 is still there afterwards, a new count begins.
                if (--reset_wait == 0) {
                    cpu.reset_entry = 1;
                    apu_reset();
                    st.resets++;
                }
            } else {
                // Any other status drops a count in progress, so a later request waits its full
                // time.
                reset_wait = 0;
            }
        }
        frame();
    }
    // When no frame has run, the power-on sequence can still be pending; it is done first so that
    // the counted instructions start after it.
    if (s.instructions && cpu.power_on_pending)
        cpu_power_on_sequence();
    // Audio is not read here, so the WAV file holds only what was collected after frames.
    for (uint64_t i = 0; i < s.instructions; i++) {
        rez_run_step();
        st.instructions_run++;
    }

    if (!s.png_path.empty()) {
        // A picture that cannot be written ends the run here, before the WAV file and the reports.
        if (png_write_argb(s.png_path.c_str(), rez_frame_argb(), 256, 240, 256) != 0) {
            std::fprintf(stderr, "rez_drive: png %s: cannot create the file\n", s.png_path.c_str());
            return 3;
        }
    }

    if (want_audio) {
        char wav_msg[512];
        // The writer puts its own explanation into wav_msg, which becomes the error line.
        if (!wav_write_pcm16(s.wav_path.c_str(), st.audio.data(), st.audio.size(), (uint32_t)s.audio_rate, wav_msg,
                             sizeof wav_msg)) {
            std::fprintf(stderr, "rez_drive: %s\n", wav_msg);
            return 4;
        }
    }

    // Going through the table instead of the request list prints a line once, even when it was
    // asked for twice or is also part of the summary.
    for (const ReportRow &r : k_reports) {
        bool asked = s.summary && r.in_summary;
        for (const std::string &name : s.reports)
            asked = asked || name == r.name;
        if (asked)
            r.print(st);
    }
    return 0;
}
