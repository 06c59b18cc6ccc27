// Session glue: the game's extras, its options, the mod runtime start and the per-frame calls.
#include "runtime/rez_session.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "core/cpu6502.h"
#include "core/hw_machine.h"
#include "diagnostics/rez_diagnostics.h"
#include "mods/nes/mod_runtime.h"
#include "runtime/game_rez.h"
#include "runtime/rez_hooks.h"
#include "runtime/rez_mod.h"
#include "runtime/rez_picture.h"
#include "runtime/rez_replay.h"
#include "runtime/rez_run.h"
#include "runtime/rez_widescreen.h"
#include "platform/pl_fail.h"

namespace {

// Both pointers are borrowed, so growing the list may move these records freely and the test reset
// frees the array without releasing any text.
struct taken_option {
    const char *name;  // the extras table's own text
    const char *value; // the command line's text, or null
};

const rez_host_extras_table *s_extras;
// Kept apart from the pointer because null is a valid answer: without the flag, a program with no
// extras would ask rez_host_extras again on every call.
bool s_extras_fetched;

taken_option *s_taken;
size_t s_taken_count;
size_t s_taken_capacity;
// Set once every taken option was accepted and cleared by rez_session_start, so options handed
// over before the start are not handed over twice.
bool s_options_prepared;

bool s_mods_enabled;
// Goes up once per activation_done call. A reapply with mods off counts too, while a start with
// mods off returns before it.
uint32_t s_mod_activations;

// Indexed by player number minus 1, and s_seats likewise by seat number minus 1.
uint32_t s_game_words[4];
uint8_t s_seats[4];

const rez_host_extras_table *extras()
{
    if (!s_extras_fetched) {
        s_extras = rez_host_extras();
        s_extras_fetched = true;
    }
    return s_extras;
}

bool append_taken(const char *name, const char *value)
{
    if (s_taken_count == s_taken_capacity) {
        // Capacity goes 8, 16, 32 and so on, so the ninth taken option triggers the second
        // allocation.
        const size_t capacity = s_taken_capacity ? s_taken_capacity * 2 : 8;
        // The result goes to a separate pointer because a failed realloc leaves the old block
        // allocated; s_taken then still holds every earlier option.
        void *grown = std::realloc(s_taken, capacity * sizeof(taken_option));
        if (!grown)
            return false;
        s_taken = static_cast<taken_option *>(grown);
        s_taken_capacity = capacity;
    }
    s_taken[s_taken_count++] = taken_option{name, value};
    return true;
}

void activation_done()
{
    rez_replay_mods_applied();
    s_mod_activations++;
}

} // namespace

const rez_host_extras_table *rez_session_extras() { return extras(); }

int rez_session_take_option(int argc, char **argv, int *index, int *error)
{
    if (error)
        *error = 0;
    const rez_host_extras_table *table = extras();
    // Tested before argv is read, so an index outside 0..argc-1 reports "not a game option"
    // instead of reading past the arguments.
    if (!table || !table->options || !argv || !index || *index < 0 || *index >= argc)
        return 0;
    const char *word = argv[*index];
    if (!word)
        return 0;
    for (uint64_t i = 0; i < table->option_count; i++) {
        const rez_host_option &option = table->options[i];
        // The whole word must match: with an option "--wide", the word "--wide=1" is not taken.
        // When two entries share a name, the first one wins.
        if (!option.name || std::strcmp(option.name, word) != 0)
            continue;
        const char *value = nullptr;
        if (option.takes_value) {
            // With argc 3 and the option word at index 2, 2 + 1 >= 3 holds: the value is missing
            // and *index stays on the option word.
            if (*index + 1 >= argc || !argv[*index + 1]) {
                if (error)
                    *error = 1;
                return 1;
            }
            *index += 1;
            value = argv[*index];
        }
        // The append is the left operand, so it runs even when error is null; only the report
        // depends on the pointer.
        if (!append_taken(option.name, value) && error)
            *error = 1;
        // A failed append still returns 1, because the word belongs to the game and the caller
        // must look at *error to learn of the failure.
        return 1;
    }
    return 0;
}

size_t rez_session_taken_options(char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = '\0';
    size_t used = 0;
    for (size_t i = 0; i < s_taken_count; i++) {
        const taken_option &option = s_taken[i];
        // snprintf returns the length the full line needs, without the terminator. "OPTION
        // --wide\n" needs 14: with 16 bytes left it fits and used becomes 14, but with exactly 14
        // left it counts as cut, since the terminator has no room.
        const int length = std::snprintf(buffer + used, size - used, "OPTION %s%s%s\n", option.name,
                                         option.value ? " " : "", option.value ? option.value : "");
        if (length < 0 || (size_t)length >= size - used) {
            buffer[used] = '\0'; // the line did not fit whole: drop its cut part
            break;
        }
        used += (size_t)length;
    }
    return used;
}

void rez_session_print_options(std::FILE *file)
{
    const rez_host_extras_table *table = extras();
    if (!file || !table || !table->options || table->option_count == 0)
        return;
    std::fprintf(file, "       game options:\n");
    for (uint64_t i = 0; i < table->option_count; i++) {
        const rez_host_option &option = table->options[i];
        std::fprintf(file, "         %s%s  %s\n", option.name ? option.name : "", option.takes_value ? " VALUE" : "",
                     option.help ? option.help : "");
    }
}

int rez_session_prepare_options()
{
    if (s_options_prepared)
        return 1;
    const rez_host_extras_table *table = extras();
    for (size_t i = 0; i < s_taken_count; i++) {
        const taken_option &option = s_taken[i];
        // A missing table or callback counts as a refusal, so a taken option is never dropped
        // silently. Options before the refused one have already reached the game, and as the
        // prepared flag stays false, the next call begins again with the first.
        const bool accepted = table && table->option && table->option(table->user, option.name, option.value);
        if (!accepted) {
            std::fprintf(stderr, "%s: invalid value%s%s\n", option.name, option.value ? " " : "",
                         option.value ? option.value : "");
            return 0;
        }
    }
    s_options_prepared = true;
    return 1;
}

int rez_session_mods_init(const char *root, char *msg, size_t msg_size)
{
    if (!root)
        return 1;
    // The catalog serves the game of the linked image; an image that names none (the
    // interpreter-only host runs any cartridge) keeps it closed, since no game mod applies.
    const char *game_id = rez_native_mod_game_id;
    const char *target = rez_native_mod_target_crc32;
    // This test comes before the one for an empty root, so an image that names no game succeeds
    // even when root is empty.
    if (!game_id || !*game_id || !target) {
        rez_diagnostics_note("mod catalog closed: this program's image names no game for mods");
        return 1;
    }
    if (!*root)
        return pl_fail(msg, msg_size, "cannot read the mod catalog %s: %s", root, "no mods folder was given");
    // The engine's built-in plugins must be known before the first activation pass.
    register_engine_widescreen();
    if (!nes_mod_runtime_initialize_c(root, game_id, target)) {
        const char *reason = nes_mod_runtime_last_error_c();
        if (!reason || !*reason)
            reason = "invalid NES mod target identity";
        return pl_fail(msg, msg_size, "cannot read the mod catalog %s: %s", root, reason);
    }
    // Set only after the runtime initialized. The provider, the commit and the activation all
    // depend on this flag, so a failed open leaves them off.
    s_mods_enabled = true;
    // The diagnostics log follows the developer feature of the mod selection.
    rez_diagnostics_set_feature_query(nes_mod_feature_selected);
    rez_diagnostics_sync();
    rez_diagnostics_note("mod catalog ready game=%s target_crc32=%s", game_id, target);
    return 1;
}

int rez_session_mods_enabled() { return s_mods_enabled ? 1 : 0; }

const VorelLauncherCModProvider *rez_session_mods_provider()
{
    return s_mods_enabled ? nes_mod_runtime_launcher_provider_c() : nullptr;
}

int rez_session_mods_start(const char *rom_path, int online, char *msg, size_t msg_size)
{
    rez_diagnostics_sync();
    rez_diagnostics_note("starting selected mod plugins");
    if (!s_mods_enabled)
        return 1;
    // The commit must succeed before any plugin is activated. On failure the function returns
    // early, so the replay recorder is not told and the revision does not change.
    const int committed = online ? nes_mod_runtime_commit_netplay_c(rom_path) : nes_mod_runtime_commit_c(rom_path);
    if (!committed) {
        const char *reason = nes_mod_runtime_last_error_c();
        return pl_fail(msg, msg_size, "mods: %s", reason ? reason : "");
    }
    nes_mod_runtime_activate_plugins_c();
    activation_done();
    return 1;
}

int rez_session_mods_reapply()
{
    rez_diagnostics_sync();
    // Only the activation depends on the flag; the recorder is told and the revision rises either
    // way.
    if (s_mods_enabled)
        nes_mod_runtime_activate_plugins_c();
    activation_done();
    return 1;
}

uint32_t rez_session_mods_revision() { return s_mod_activations; }

int rez_session_start()
{
    // Checked first, so a bad registration stops the start before any option or the power callback
    // reaches the game.
    if (!rez_hooks_validate()) {
        std::fprintf(stderr, "[rez hooks] a mod plugin is registered for a hook site this program does not "
                             "declare; fix game.toml [[mod_function_hook]] or the plugin\n");
        return 0;
    }
    if (!rez_session_prepare_options())
        return 0;
    const rez_host_extras_table *table = extras();
    // Runs after the options were accepted, so the game can rely on their values when it powers
    // up.
    if (table && table->power)
        table->power(table->user);
    // Only the flag is cleared; the taken list stays, which lets a later prepare hand the same
    // options over again.
    s_options_prepared = false;
    rez_render_frame_done();
    return 1;
}

void rez_session_game_input(const uint32_t *words, int count)
{
    // Cleared before the null test, so a null or short array leaves zeros rather than last frame's
    // words. With count 2, players 3 and 4 read 0.
    std::memset(s_game_words, 0, sizeof s_game_words);
    if (!words)
        return;
    for (int i = 0; i < count && i < 4; i++)
        s_game_words[i] = words[i];
}

uint32_t nes_input_game_buttons(int player) { return (player >= 1 && player <= 4) ? s_game_words[player - 1] : 0; }

void rez_session_logical_input(const uint8_t *bytes, int count)
{
    std::memset(s_seats, 0, sizeof s_seats);
    if (!bytes)
        return;
    for (int i = 0; i < count && i < 4; i++)
        s_seats[i] = bytes[i];
}

uint8_t nes_input_seat(int seat) { return (seat >= 1 && seat <= 4) ? s_seats[seat - 1] : 0; }

void rez_session_input(uint8_t *pads)
{
    if (!pads)
        return;
    // Copied before the callback runs, so nes_input_seat reports these two bytes as they were
    // before the game changed pads. This must follow rez_session_logical_input, which clears all
    // four seats. pads needs at least two bytes.
    s_seats[0] = pads[0];
    s_seats[1] = pads[1];
    const rez_host_extras_table *table = extras();
    if (table && table->input)
        table->input(table->user, pads);
}

void rez_session_event(const SDL_Event *event, int device)
{
    const rez_host_extras_table *table = extras();
    if (table && table->event)
        table->event(table->user, event, device);
}

void rez_session_frame_begin()
{
    const rez_host_extras_table *table = extras();
    if (table && table->frame_begin)
        table->frame_begin(table->user);
}

void rez_session_frame_end()
{
    // The frame is reported before the game's and the mods' frame-end code run, so the logged
    // cycle count and program counter are those the frame ended with.
    if (rez_diagnostics_active())
        rez_diagnostics_frame(rez_ring_frame, rez_cycle_count(), cpu.pc);
    // Marked stale ahead of the callback, so a picture composed from inside frame_end is built
    // from the finished frame.
    rez_render_frame_done();
    const rez_host_extras_table *table = extras();
    if (table && table->frame_end)
        table->frame_end(table->user);
    rez_mod_frame_end();
}

void rez_session_state_loaded()
{
    const rez_host_extras_table *table = extras();
    if (table && table->state_loaded)
        table->state_loaded(table->user);
    // Here the mark comes after the callback, so anything composed while the game adjusts to the
    // loaded state is made stale as well.
    rez_render_frame_done();
}

const uint32_t *rez_session_picture(int *width, int *height, int *own)
{
    int w = 0, h = 0, game = 0;
    const uint32_t *pixels = nullptr;
    const rez_host_extras_table *table = extras();
    if (table && table->present) {
        pixels = table->present(table->user, &w, &h);
        // The pointer and both sizes must pass together: a picture of 8192 by 240 is accepted,
        // while 8193 by 240 falls back to the standard composition.
        game = pixels && w >= 1 && w <= 8192 && h >= 1 && h <= 8192;
    }
    if (!game) {
        // Clears the rejected sizes, so they cannot reach the caller if rez_render_present leaves
        // its outputs untouched.
        w = h = 0;
        pixels = rez_render_present(&w, &h);
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
    if (own)
        *own = game;
    return pixels;
}

int rez_session_set_view_mode(int mode)
{
    const rez_host_extras_table *table = extras();
    // The && chain binds tighter than the conditional, so a missing table, a missing setter and a
    // refusal all give 0.
    return table && table->set_view_mode && table->set_view_mode(table->user, mode) ? 1 : 0;
}

int rez_session_audio_rate(int default_rate)
{
    const rez_host_extras_table *table = extras();
    // A rate above INT32_MAX does not fit the int result: 3000000000 would turn negative in the
    // cast, so it yields default_rate like 0 does.
    if (!table || table->audio_rate == 0 || table->audio_rate > (uint32_t)INT32_MAX)
        return default_rate;
    return (int)table->audio_rate;
}

int rez_session_audio_consumers()
{
    const rez_host_extras_table *table = extras();
    return (table && table->audio_mix) ? 1 : 0;
}

void rez_session_audio_mix(int16_t *samples, unsigned count)
{
    const rez_host_extras_table *table = extras();
    // Empty blocks stop here, so the game's callback can count on a non-null buffer with at least
    // one sample.
    if (table && table->audio_mix && samples && count)
        table->audio_mix(table->user, samples, count);
}

void rez_session_reset_for_tests()
{
    std::free(s_taken);
    s_taken = nullptr;
    s_taken_count = 0;
    // Must return to zero together with the pointer: the next append then sees a full list and
    // allocates 8 fresh entries, where a stale capacity would make it write through null.
    s_taken_capacity = 0;
    s_options_prepared = false;
    s_mods_enabled = false;
    s_mod_activations = 0;
    std::memset(s_game_words, 0, sizeof s_game_words);
    std::memset(s_seats, 0, sizeof s_seats);
}
