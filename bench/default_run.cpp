// Frames per second of the program's own headless run over the stand-in cartridge in every
// combination of: translated or interpreted CPU; span renderer or reference picture unit; audio
// unobserved or observed by a WAV capture; per-frame hashes off or on. Each run is a child
// process (this program again) that calls the host's entry exactly as the program does, with
// the picture unit chosen before power-on; the combinations run interleaved, round after round,
// so that a busy machine slows them alike. Prints, per combination, the median frames per
// second (process CPU time of the run), the unit shares the run-time profile report gives, and
// the ratios between combinations. Prints figures only; judges nothing. Usage:
//   bench_default_run [frames] [rounds]      (default 3000 frames, 3 rounds)
//   bench_default_run --child CODE frames folder [keep]   (one run; CODE is four letters, see
//   below; with "keep" the run's WAV and hash files stay in the folder as run.wav and run.hash,
//   so that two builds' outputs can be compared byte for byte)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/rez_main.h"
#include "hw/ppu/hw_ppu.h"
#include "platform/pl_clock.h"

namespace {

// A combination: four letters, one per axis.
//   T translated / I interpreted;  S span renderer / R reference unit;
//   Q audio unobserved / W WAV capture;  N no hashes / H per-frame hashes.
struct combo {
    char cpu, ppu, audio, hash;
};

std::string code_of(const combo &c) { return std::string{c.cpu, c.ppu, c.audio, c.hash}; }

std::vector<combo> all_combos()
{
    std::vector<combo> out;
    for (char cpu : {'T', 'I'})
        for (char ppu : {'S', 'R'})
            for (char audio : {'Q', 'W'})
                for (char hash : {'N', 'H'})
                    out.push_back({cpu, ppu, audio, hash});
    return out;
}

// The child: one headless run through host_main, timed around the call.
int child(const char *code, const char *frames, const char *folder, bool keep)
{
    if (std::strlen(code) != 4)
        return 2;
    const combo c{code[0], code[1], code[2], code[3]};
    ppu_native_enabled = c.ppu == 'S' ? 1 : 0;
    const std::string wav = std::string(folder) + "/run.wav", hash = std::string(folder) + "/run.hash";
    std::vector<std::string> args = {"zorvan4", REZ_STANDIN_ROM, "--headless", "--frames", frames};
    if (c.cpu == 'I')
        args.push_back("--interp-only");
    if (c.audio == 'W') {
        args.push_back("--wav-out");
        args.push_back(wav);
    }
    if (c.hash == 'H') {
        args.push_back("--hash-out");
        args.push_back(hash);
    }
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::clock_t c0 = std::clock();
    const uint64_t t0 = pl_clock_now();
    const int rc = host_main((int)args.size(), argv.data());
    const double wall = (double)pl_clock_ticks_to_us(pl_clock_now() - t0) / 1e6;
    const double cpu = (double)(std::clock() - c0) / CLOCKS_PER_SEC;
    if (!keep) {
        std::remove(wav.c_str());
        std::remove(hash.c_str());
    }
    // The run-time profile report follows at exit.
    std::printf("BENCH_child rc=%d cpu_seconds=%.6f wall_seconds=%.6f\n", rc, cpu, wall);
    std::fflush(stdout);
    return rc;
}

// Value of "key=" on the first line starting with `line` in text; 0 when absent.
double field(const std::string &text, const char *line, const char *key)
{
    size_t at = 0;
    const std::string head = std::string(line) + " ";
    while ((at = text.find(head, at)) != std::string::npos) {
        if (at == 0 || text[at - 1] == '\n')
            break;
        at++;
    }
    if (at == std::string::npos)
        return 0;
    const size_t end = text.find('\n', at);
    const std::string row = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const std::string k = std::string(" ") + key + "=";
    const size_t p = row.find(k);
    return p == std::string::npos ? 0 : std::atof(row.c_str() + p + k.size());
}

struct result {
    std::vector<double> fps;  // per round, from the run's CPU time
    std::vector<double> wall; // per round, from its wall time
    std::string report;       // the last round's output
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double share(double part, double whole) { return whole > 0 ? 100.0 * part / whole : 0.0; }

void print_shares(const std::string &code, const std::string &r)
{
    const double iv = field(r, "HR_interval", "cycles"), full = field(r, "HR_full", "cycles");
    const double dma = field(r, "HR_full", "dma");
    const double apu_calls = field(r, "HR_apu", "apu_cycle_calls");
    const double apu_spans = field(r, "HR_apu", "constant_skipped_cycles");
    const double frames = field(r, "HR_frames", "frames");
    const double ppu_spans = field(r, "HR_ppu_native", "spans"), ppu_syncs = field(r, "HR_ppu_native", "syncs");
    const double ref_full = field(r, "HR_ppu_fullclock_dots", "render") + field(r, "HR_ppu_fullclock_dots", "general") +
                            field(r, "HR_ppu_fullclock_dots", "blank") + field(r, "HR_ppu_fullclock_dots", "idle") +
                            field(r, "HR_ppu_fullclock_dots", "unknown");
    const double ref_iv = field(r, "HR_ppu_interval_dots", "idle_bulk") +
                          field(r, "HR_ppu_interval_dots", "raster_span") +
                          field(r, "HR_ppu_interval_dots", "sprite_span") + field(r, "HR_ppu_interval_dots", "short");
    std::printf("  %s  cpu: %5.1f%% of cycles in native intervals (full %.0f, dma %.0f)  "
                "apu: %5.1f%% of cycles one by one, %5.1f%% by spans  ",
                code.c_str(), share(iv, iv + full + dma), full, dma, share(apu_calls, apu_calls + apu_spans),
                share(apu_spans, apu_calls + apu_spans));
    if (code[1] == 'S')
        std::printf("ppu: %.1f syncs, %.1f spans per frame\n", frames ? ppu_syncs / frames : 0.0,
                    frames ? ppu_spans / frames : 0.0);
    else
        std::printf("ppu: %5.1f%% of dots clocked one by one, %5.1f%% in interval runs\n",
                    share(ref_full, ref_full + ref_iv), share(ref_iv, ref_full + ref_iv));
}

} // namespace

int main(int argc, char **argv)
{
    if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "--child") == 0)
        return child(argv[2], argv[3], argv[4], argc == 6 && std::strcmp(argv[5], "keep") == 0);
    const unsigned frames = argc > 1 && std::atoi(argv[1]) > 0 ? (unsigned)std::atoi(argv[1]) : 3000;
    const unsigned rounds = argc > 2 && std::atoi(argv[2]) > 0 ? (unsigned)std::atoi(argv[2]) : 3;
    char folder[] = "/tmp/bench_default_run_XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("bench_default_run: mkdtemp");
        return 2;
    }
    const std::string out_path = std::string(folder) + "/child.txt";
    const std::vector<combo> combos = all_combos();
    std::map<std::string, result> results;
    for (unsigned round = 0; round < rounds; round++) {
        for (const combo &c : combos) {
            const std::string code = code_of(c);
            const std::string cmd = std::string("'") + argv[0] + "' --child " + code + " " + std::to_string(frames) +
                                    " '" + folder + "' > '" + out_path + "' 2>/dev/null";
            const int rc = std::system(cmd.c_str());
            std::string text;
            if (FILE *f = std::fopen(out_path.c_str(), "r")) {
                char buf[8192];
                size_t n;
                while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                    text.append(buf, n);
                std::fclose(f);
            }
            const double cpu = field(text, "BENCH_child", "cpu_seconds");
            const double wall = field(text, "BENCH_child", "wall_seconds");
            if (rc != 0 || cpu <= 0) {
                std::fprintf(stderr, "bench_default_run: run %s failed (status %d)\n", code.c_str(), rc);
                continue;
            }
            result &r = results[code];
            r.fps.push_back(frames / cpu);
            r.wall.push_back(wall > 0 ? frames / wall : 0);
            r.report = text;
        }
    }
    std::remove(out_path.c_str());
    rmdir(folder);

    std::printf("stand-in, %u frames, %u rounds interleaved; fps = frames / process CPU seconds of the run "
                "(median), wall fps beside it\n",
                frames, rounds);
    std::printf("  code: T translated / I interpreted, S span renderer / R reference unit, Q audio unobserved "
                "/ W WAV capture, N no hashes / H --hash-out\n");
    for (const combo &c : combos) {
        const std::string code = code_of(c);
        const auto it = results.find(code);
        if (it == results.end())
            continue;
        std::printf("  %s  %8.1f fps  (wall %8.1f fps)  %6.1fx real time\n", code.c_str(), median(it->second.fps),
                    median(it->second.wall), median(it->second.fps) / 60.0988);
    }
    std::printf("unit shares (HR report of the last round):\n");
    for (const combo &c : combos) {
        const auto it = results.find(code_of(c));
        if (it != results.end())
            print_shares(it->first, it->second.report);
    }
    // Ratios between the combinations that differ in one axis, per round (pairs from the same
    // round), then the median.
    const auto ratio = [&](const char *a, const char *b) {
        const auto ia = results.find(a), ib = results.find(b);
        if (ia == results.end() || ib == results.end())
            return 0.0;
        std::vector<double> v;
        for (size_t i = 0; i < ia->second.fps.size() && i < ib->second.fps.size(); i++)
            v.push_back(ia->second.fps[i] / ib->second.fps[i]);
        return median(v);
    };
    std::printf("ratios (median of per-round pairs):\n");
    std::printf("  translated / interpreted (span, unobserved, no hashes)   TSQN/ISQN %.2f\n", ratio("TSQN", "ISQN"));
    std::printf("  translated / interpreted (reference unit)                TRQN/IRQN %.2f\n", ratio("TRQN", "IRQN"));
    std::printf("  span / reference unit (translated)                       TSQN/TRQN %.2f\n", ratio("TSQN", "TRQN"));
    std::printf("  span / reference unit (interpreted)                      ISQN/IRQN %.2f\n", ratio("ISQN", "IRQN"));
    std::printf("  WAV capture / unobserved (translated)                    TSWN/TSQN %.2f\n", ratio("TSWN", "TSQN"));
    std::printf("  WAV capture / unobserved (interpreted)                   ISWN/ISQN %.2f\n", ratio("ISWN", "ISQN"));
    std::printf("  hashes / no hashes (translated)                          TSQH/TSQN %.2f\n", ratio("TSQH", "TSQN"));
    std::printf("  hashes / no hashes (interpreted)                         ISQH/ISQN %.2f\n", ratio("ISQH", "ISQN"));
    return 0;
}
