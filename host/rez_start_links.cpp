// Calls into the services of other modules, each with its least behaviour while the provider is
// not part of the build (see host/rez_start_links.h).
#include "host/rez_start_links.h"

#include <cstring>

#include "core/hw_machine.h"
#include "host/rez_acccoin.h"
#include "host/rez_path_report.h"
#include "runtime/rez_cheat.h"
#include "runtime/rez_state.h"

namespace {

void set_msg(char *msg, size_t msg_size, const char *text)
{
    if (msg && msg_size) {
        std::strncpy(msg, text, msg_size - 1);
        msg[msg_size - 1] = 0;
    }
}

} // namespace

// --- Session glue: no game extras and no mod catalog in this build ------------------------------

int host_link_take_option(int, char **, int *, int *needs_value)
{
    if (needs_value)
        *needs_value = 0;
    return 0;
}
void host_link_print_options(FILE *) {}
int host_link_mods_init(const char *root, char *msg, size_t msg_size)
{
    if (!root)
        return 1;
    set_msg(msg, msg_size, "cannot read the mod catalog: this build has no mod runtime");
    return 0;
}
int host_link_mods_start(const char *, int, char *, size_t) { return 1; }
int host_link_session_start() { return 1; }
void host_link_frame_begin() {}
void host_link_frame_end() {}
void host_link_logical_input(const uint8_t *, size_t) {}
void host_link_game_input(const uint32_t *, size_t) {}
void host_link_input(uint8_t *) {}
int host_link_audio_rate(int default_rate) { return default_rate; }
void host_link_audio_mix(int16_t *, size_t, int) {}
void host_link_state_loaded() {}
int host_link_set_view_mode(int) { return 0; }
const uint32_t *host_link_present(int *width, int *height)
{
    *width = 256;
    *height = 240;
    return rez_frame_argb();
}
int host_link_video_restore(int, int, int, int) { return 0; }
void host_link_video_window_resized(int, int) {}
int host_link_video_width() { return 256; }
int host_link_video_mode() { return 0; }
void host_link_render_stats(uint64_t out[3]) { out[0] = out[1] = out[2] = 0; }
void host_link_mod_stats(uint64_t out[4]) { out[0] = out[1] = out[2] = out[3] = 0; }

// --- Save states ---------------------------------------------------------------------------------

void host_link_state_set_host(host_link_state_save_fn save, host_link_state_load_fn load)
{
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
    if (frame < 0 || !rez_cheat_parse(text, &command, msg, msg_size))
        return 0;
    return rez_cheat_schedule((uint32_t)frame, &command);
}
void host_link_cheat_frame(long frame) { rez_cheat_frame((uint32_t)frame); }
void host_link_cheat_seek(long frame) { rez_cheat_seek((uint32_t)frame); }

// --- RAM code capture -------------------------------------------------------------------------

void host_link_capture_start() {}
long long host_link_capture_write(const char *, const char *) { return -1; }
uint64_t host_link_capture_missed() { return 0; }
int host_link_ram_view_list(const char *path)
{
    // No RAM views in this build: the list is an empty file.
    FILE *file = std::fopen(path, "w");
    return file && std::fclose(file) == 0;
}

// --- Execution-path report ----------------------------------------------------------------------

void host_link_path_report(FILE *out, const char *tag) { rez_path_report_print(out, tag); }
void host_link_path_fallback(const char *text) { rez_path_report_fallback("%s", text); }

// --- AccuracyCoin driver ------------------------------------------------------------------------

namespace {
acccoin_driver s_acccoin;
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
    std::fprintf(out, "spam: %d results, %d passed, %d failed\n", (int)s_spam.results, (int)s_spam.passes,
                 (int)(s_spam.results - s_spam.passes));
}
int host_link_acccoin_report(FILE *out, const uint8_t *prg, uint32_t prg_size, const uint8_t *ram)
{
    acccoin_result result = acccoin_report(nullptr, prg, prg_size, ram, out, 0);
    return result.failed == 0 && result.not_run == 0;
}
