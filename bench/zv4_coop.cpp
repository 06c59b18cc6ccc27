// Frame time of the game fixture with co-op on and off: runs the zv4_fixture program headless
// for a short and a long run in each mode and prints the processor time per frame of the
// difference (the start-up cancels out; processor time, not wall time, so that a busy machine
// disturbs the figure less). Usage: bench_zv4_coop ZV4_FIXTURE ZV4_ROM [FRAMES]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double seconds(const std::string &command)
{
    auto children = []() {
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        return (double)usage.ru_utime.tv_sec + (double)usage.ru_stime.tv_sec +
               ((double)usage.ru_utime.tv_usec + (double)usage.ru_stime.tv_usec) * 1e-6;
    };
    const double start = children();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return children() - start;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ZV4_FIXTURE ZV4_ROM [FRAMES]\n", argv[0]);
        return 2;
    }
    const long frames = argc > 3 ? std::atol(argv[3]) : 6000;
    const long short_run = 200;
    if (frames <= short_run) {
        std::fprintf(stderr, "FRAMES must be above %ld\n", short_run);
        return 2;
    }
    const std::string program = std::string("'") + argv[1] + "' '" + argv[2] + "' --no-save";
    for (const char *mode : {"off", "on"}) {
        auto run = [&](long n) {
            return seconds(program + " --coop " + mode + " --frames " + std::to_string(n) + " > /dev/null");
        };
        double best = 1e30;
        for (int round = 0; round < 3; round++) {
            const double t = run(frames) - run(short_run);
            best = t < best ? t : best;
        }
        std::printf("co-op %-3s  %8.2f us per frame (%ld frames, best of 3, processor time)\n", mode,
                    best * 1e6 / (double)(frames - short_run), frames - short_run);
    }
    return 0;
}
