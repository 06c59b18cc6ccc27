// rez_replay_check: re-runs recorded replay segments from their checkpoints with their recorded
// inputs and compares every frame's hash line.
//
//   rez_replay_check [--zapper PORT] [--align N] CARTRIDGE SEGMENT...
//
// The cartridge is loaded once in the region the first segment names (a Zapper attached at
// PORT when given); each segment then replaces the machine with its own checkpoint. One line per
// segment: "segment N (WHY): F frames, H hash lines, M mismatches" and, for a mismatch, the
// recorded and the re-run line of its first differing frame; a segment cut off in its last line
// (its writing stopped) says so. A damaged segment (an empty or unreadable file, a checkpoint
// that does not load, a malformed line) is named on standard error and the others are checked
// all the same; the region comes from the first segment whose header can be read. Exit code 0
// when every segment was re-run and every hash line matched, 1 when a hash line differed, 2 for
// a usage, file or checkpoint failure (a damaged segment included).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "host/rez_host_state.h"
#include "host/rez_start.h"
#include "platform/pl_number.h"
#include "runtime/rez_replay_check.h"
#include "runtime/rez_run.h"
#include "runtime/rez_state.h"

namespace {

int usage()
{
    std::fputs("usage: rez_replay_check [--zapper PORT] [--align N] CARTRIDGE SEGMENT...\n", stderr);
    return 2;
}

bool number(const char *text, unsigned max, unsigned *out)
{
    long long v = 0;
    if (!pl_number_parse(text, 10, 0, max, &v))
        return false;
    *out = (unsigned)v;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    unsigned zapper = 0, align = 0;
    const char *cartridge = nullptr;
    std::vector<const char *> segments;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (std::strcmp(a, "--zapper") == 0 && i + 1 < argc) {
            if (!number(argv[++i], 2, &zapper))
                return usage();
        } else if (std::strcmp(a, "--align") == 0 && i + 1 < argc) {
            if (!number(argv[++i], 3, &align))
                return usage();
        } else if (a[0] == '-' && a[1] == '-') {
            return usage();
        } else if (!cartridge) {
            cartridge = a;
        } else {
            segments.push_back(a);
        }
    }
    if (!cartridge || segments.empty())
        return usage();

    // The region comes from the first segment whose header can be read.
    char msg[512] = "";
    rez_replay_header head{};
    bool have_head = false;
    std::vector<std::string> damaged; // "<path>: damaged segment: <why>" of each one before
    for (const char *path : segments) {
        char *text = nullptr;
        uint8_t *checkpoint = nullptr;
        size_t length = 0, checkpoint_size = 0;
        have_head = rez_replay_read_segment(path, &text, &length, &checkpoint, &checkpoint_size, msg, sizeof msg) &&
                    rez_replay_read_header(text, length, &head, nullptr, msg, sizeof msg);
        std::free(text);
        std::free(checkpoint);
        if (have_head)
            break;
        damaged.push_back(std::string(path) + ": damaged segment: " + msg);
    }
    if (!have_head) {
        for (const std::string &line : damaged)
            std::fprintf(stderr, "%s\n", line.c_str());
        return 2;
    }

    uint8_t *image = nullptr;
    size_t image_size = 0;
    nes_cart_desc desc;
    char load_msg[256] = "";
    if (!host_read_file(cartridge, &image, &image_size) ||
        !nes_cart_image_msg(image, image_size, &desc, load_msg, sizeof load_msg) ||
        !rez_load_ines_msg(image, image_size, load_msg, sizeof load_msg)) {
        std::free(image);
        std::fprintf(stderr, "%s: cannot load the cartridge%s%s\n", cartridge, load_msg[0] ? ": " : "", load_msg);
        return 2;
    }
    std::free(image);
    if (!rez_set_region(head.pal ? 1 : 0)) {
        std::fprintf(stderr, "%s: the machine cannot run the %s region\n", cartridge, head.pal ? "pal" : "ntsc");
        return 2;
    }
    rez_power_on(align);
    if (zapper && !rez_zapper_attach(zapper)) {
        std::fprintf(stderr, "cannot attach a Zapper at port %u\n", zapper);
        return 2;
    }
    rez_run_power_on();
    // The program's own section of its states ("HOST"), as the program installs it.
    rez_state_host host{};
    host.save = host_state_save;
    host.load = host_state_load;
    host.frame = host_state_frame;
    rez_state_set_host(&host);

    int code = 0;
    for (const char *path : segments) {
        rez_replay_check_result r;
        rez_replay_header h{};
        char *t = nullptr;
        uint8_t *c = nullptr;
        size_t tn = 0, cn = 0;
        if (rez_replay_read_segment(path, &t, &tn, &c, &cn, msg, sizeof msg))
            rez_replay_read_header(t, tn, &h, nullptr, nullptr, 0);
        std::free(t);
        std::free(c);
        if (!rez_replay_check_segment(path, &r, msg, sizeof msg)) {
            std::fprintf(stderr, "%s: damaged segment, skipped: %s\n", path, msg);
            code = 2;
            continue;
        }
        std::printf("segment %u (%s): %u frames, %u hash lines, %u mismatches, %u events, %u gaps%s\n", h.segment,
                    h.why, r.frames, r.hashes, r.mismatches, r.events, r.gaps,
                    r.cut_off ? " (cut off in its last line: its writing stopped there)" : "");
        if (r.mismatches) {
            std::printf("  first mismatch at frame %u\n  recorded: %s\n  re-run:   %s\n", r.first_mismatch, r.expected,
                        r.actual);
            if (code == 0)
                code = 1;
        }
    }
    std::fflush(stdout);
    return code;
}
