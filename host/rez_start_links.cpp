// Calls into the services of other modules (see host/rez_start_links.h).
#include "host/rez_start_links.h"

#include "host/rez_acccoin.h"
#include "host/rez_path_report.h"
#include "runtime/rez_cheat.h"
#include "runtime/rez_mod.h"
#include "runtime/rez_picture.h"
#include "runtime/rez_ramview.h"
#include "runtime/rez_session.h"
#include "runtime/rez_state.h"
#include "runtime/rez_width.h"

// --- Session glue, width modes, picture composition and mod counters -------------------------------

int host_link_take_option(int argc, char **argv, int *index, int *needs_value)
{
    // The error value is passed on only when the option was taken, so a caller that gets 0 also
    // finds 0 in *needs_value and can go on to test the argument as something else.
    int error = 0;
    const int taken = rez_session_take_option(argc, argv, index, &error);
    if (needs_value)
        *needs_value = taken ? error : 0;
    return taken;
}
void host_link_print_options(FILE *out) { rez_session_print_options(out); }
int host_link_mods_init(const char *root, char *msg, size_t msg_size)
{
    return rez_session_mods_init(root, msg, msg_size);
}
int host_link_mods_start(const char *rom_path, int online, char *msg, size_t msg_size)
{
    return rez_session_mods_start(rom_path, online, msg, msg_size);
}
int host_link_session_start() { return rez_session_start(); }
void host_link_frame_begin() { rez_session_frame_begin(); }
void host_link_frame_end() { rez_session_frame_end(); }
void host_link_logical_input(const uint8_t *pads, size_t count)
{
    // The count is capped while it is still a size_t, so a huge value cannot turn negative in the
    // cast to int. A count of 6 arrives as 4, a count of 2 stays 2.
    rez_session_logical_input(pads, count > 4 ? 4 : (int)count);
}
void host_link_game_input(const uint32_t *words, size_t count)
{
    rez_session_game_input(words, count > 4 ? 4 : (int)count);
}
void host_link_input(uint8_t *pads2) { rez_session_input(pads2); }
int host_link_audio_rate(int default_rate) { return rez_session_audio_rate(default_rate); }
void host_link_audio_mix(int16_t *samples, size_t count)
{
    // An empty or null block stops here, so the mix callback can rely on having at least one
    // sample.
    if (samples && count)
        rez_session_audio_mix(samples, (unsigned)count);
}
void host_link_state_loaded() { rez_session_state_loaded(); }
int host_link_set_view_mode(int mode)
{
    const rez_host_extras_table *extras = rez_session_extras();
    // Any nonzero reply of the setter becomes 1. A missing table and a table without a setter both
    // give 0, the same answer as a refusal.
    return extras && extras->set_view_mode && extras->set_view_mode(extras->user, mode) ? 1 : 0;
}
const uint32_t *host_link_present(int *width, int *height)
{
    const rez_host_extras_table *extras = rez_session_extras();
    if (extras && extras->present) {
        int w = 0, h = 0;
        const uint32_t *own = extras->present(extras->user, &w, &h);
        // The size is checked before *width and *height are written, so a refused picture leaves
        // no trace in them. A picture 8192 wide is taken; one of 8193, or one whose size was left
        // at 0, falls through to the standard composition.
        if (own && w >= 1 && w <= 8192 && h >= 1 && h <= 8192) {
            *width = w;
            *height = h;
            return own;
        }
    }
    return rez_render_present(width, height);
}
int host_link_video_restore(int mode, int width, int drawable_w, int drawable_h)
{
    return rez_video_restore(mode, width, drawable_w, drawable_h);
}
void host_link_video_window_resized(int width, int height) { rez_video_window_resized(width, height); }
int host_link_video_width() { return rez_video_width(); }
int host_link_video_mode() { return rez_video_mode(); }
void host_link_render_stats(uint64_t out[3])
{
    rez_render_stats_record stats{};
    rez_render_stats(&stats);
    out[0] = stats.composed;
    out[1] = stats.pillarboxed;
    out[2] = stats.native;
}
void host_link_mod_stats(uint64_t out[4])
{
    rez_mod_call_stats stats{};
    rez_mod_stats(&stats);
    out[0] = stats.calls;
    out[1] = stats.scopes;
    out[2] = stats.cycles;
    out[3] = stats.failed;
}

// --- Save states ---------------------------------------------------------------------------------

void host_link_state_set_host(host_link_state_save_fn save, host_link_state_load_fn load)
{
    // The two callbacks are installed as a pair. If either is null, the host section is removed as
    // a whole, so a state is never saved by a host that could not load it again.
    if (!save || !load) {
        rez_state_set_host(nullptr);
        return;
    }
    rez_state_host host{};
    host.save = save;
    host.load = load;
    rez_state_set_host(&host);
}
int host_link_state_save_file(const char *path, char *msg, size_t msg_size)
{
    return rez_state_save_file(path, msg, msg_size);
}
int host_link_state_load_file(const char *path, char *msg, size_t msg_size)
{
    return rez_state_load_file(path, msg, msg_size);
}

// --- Cheats (their writes go through the mod interface) -------------------------------------------

int host_link_cheat_schedule(long frame, const char *text, char *msg, size_t msg_size)
{
    rez_cheat_command command{};
    // The sign is tested before the cast below, where -1 would become frame 4294967295. Text that
    // does not parse is never scheduled.
    if (frame < 0 || !rez_cheat_parse(text, &command, msg, msg_size))
        return 0;
    return rez_cheat_schedule((uint32_t)frame, &command);
}
void host_link_cheat_frame(long frame) { rez_cheat_frame((uint32_t)frame); }
void host_link_cheat_seek(long frame) { rez_cheat_seek((uint32_t)frame); }

// --- RAM code capture ---------------------------------------------------------------------------

void host_link_capture_start() { rez_ramview_capture_start(); }
long long host_link_capture_write(const char *path, const char *program)
{
    // 0xFFFFFFFF is the failure mark and becomes -1 in the wider signed type. A result of 0 lines
    // therefore stays distinct from a failure.
    const uint32_t lines = rez_ramview_capture_write(path, program);
    return lines == 0xFFFFFFFFu ? -1 : (long long)lines;
}
// The index is tied to the layout of rez_ramview_stats and must move with it.
uint64_t host_link_capture_missed() { return rez_ramview_stats[6]; }
int host_link_ram_view_list(const char *path)
{
    FILE *file = std::fopen(path, "w");
    if (!file)
        return 0;
    rez_ramview_list(file);
    // The error flag is read before fclose, because the stream no longer exists afterwards. fclose
    // stands first in the condition so that it runs even after a failed write, and its own result
    // counts too: buffered text may reach the disk only then.
    const bool ok = !std::ferror(file);
    return std::fclose(file) == 0 && ok;
}

// --- Execution-path report ----------------------------------------------------------------------

void host_link_path_report(FILE *out, const char *tag) { rez_path_report_print(out, tag); }
// The text goes through "%s", so a percent sign in it is printed and not taken as a conversion.
void host_link_path_fallback(const char *text) { rez_path_report_fallback("%s", text); }

// --- AccuracyCoin driver ------------------------------------------------------------------------

namespace {
// One driver state for the whole process: init resets it, each tick advances it, and done and
// timed_out only read it. A second run must begin with init again.
acccoin_driver s_acccoin;
// Kept apart from s_acccoin, so the spam run and the test run do not disturb each other's counts.
acccoin_spam s_spam;
} // namespace

int host_link_acccoin_available() { return 1; }
void host_link_acccoin_init() { acccoin_driver_init(&s_acccoin); }
uint8_t host_link_acccoin_tick(const uint8_t *ram) { return acccoin_driver_tick(&s_acccoin, ram); }
int host_link_acccoin_done() { return s_acccoin.done; }
int host_link_acccoin_timed_out() { return s_acccoin.timed_out; }
void host_link_spam_init(const uint8_t *prg, uint32_t prg_size, int page, int row, uint32_t seed, int dpad)
{
    acccoin_spam_init(&s_spam, prg, prg_size, (uint32_t)page, (uint32_t)row, seed, dpad);
}
uint8_t host_link_spam_tick(const uint8_t *ram, FILE *out) { return acccoin_spam_tick(&s_spam, ram, out); }
void host_link_spam_summary(FILE *out)
{
    // Only results and passes are counted; the failures are the difference. With 10 results and 7
    // passes the line ends in "3 failed".
    std::fprintf(out, "spam: %d results, %d passed, %d failed\n", (int)s_spam.results, (int)s_spam.passes,
                 (int)(s_spam.results - s_spam.passes));
}
int host_link_acccoin_report(FILE *out, const uint8_t *prg, uint32_t prg_size, const uint8_t *ram)
{
    acccoin_result result = acccoin_report(nullptr, prg, prg_size, ram, out, 0);
    // A test that did not run spoils the result just as a failed one does: 0 failed with 1 not run
    // still returns 0.
    return result.failed == 0 && result.not_run == 0;
}
