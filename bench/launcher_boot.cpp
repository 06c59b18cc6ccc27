// Time to the launcher's first frame: starts the launcher test host ten times under the
// display in DISPLAY with ZOD_BOOT_TIMING=1 and a script that quits at once, reads the
// "[boot-timing]" total of the "vui:first_swap" mark from each run and prints the median.
// usage: bench_launcher_boot [TESTHOST]   (run under xvfb-run -a)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    const char *host = argc > 1 ? argv[1] : REZ_LAUNCHER_TESTHOST;
    if (!getenv("DISPLAY")) {
        fprintf(stderr, "bench_launcher_boot: no display (run under xvfb-run -a)\n");
        return 2;
    }
    char folder[] = "/tmp/launcher_boot_XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    std::vector<double> totals;
    for (int run = 0; run < 10; run++) {
        std::string cmd = std::string("ZOD_BOOT_TIMING=1 ZOD_SCRIPT=quit SDL_AUDIODRIVER=dummy '") + host + "' '" +
                          folder + "' 2>&1 >/dev/null";
        FILE *p = popen(cmd.c_str(), "r");
        if (!p)
            return 1;
        char line[512];
        double total = -1;
        while (fgets(line, sizeof line, p)) {
            double step = 0, t = 0;
            if (strstr(line, "vui:first_swap") && sscanf(line, "[boot-timing] +%lf ms total %lf ms", &step, &t) == 2)
                total = t;
        }
        pclose(p);
        if (total >= 0)
            totals.push_back(total);
    }
    std::string rm = std::string("rm -rf '") + folder + "'";
    (void)!system(rm.c_str());
    if (totals.empty()) {
        fprintf(stderr, "bench_launcher_boot: no run reported its first frame\n");
        return 1;
    }
    std::sort(totals.begin(), totals.end());
    printf("launcher first swap: median %.1f ms over %zu starts (min %.1f, max %.1f)\n", totals[totals.size() / 2],
           totals.size(), totals.front(), totals.back());
    return 0;
}
