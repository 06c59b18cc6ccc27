// A fake window for the in-game overlays: a rez_ui_host whose state services make states of a
// chosen size (bytes from a counter), record what they restore, and can fail; a frame counter
// and a clock the test sets; settings fields; and a temporary folder for slot files.
#pragma once

#include "ui/rez_state_ui.h"
#include "ui/rez_ui_host.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace overlay_test {

// The host callbacks take no user argument, so the static functions below find their data through
// current(), and the FakeWindow built last is the one that answers. host and links point into the
// object itself (settings fields, slot path, links), so a copy would still point at the original's
// members.
struct FakeWindow {
    // State services.
    size_t state_size = 64; // bytes of the next state; 0 gives an empty buffer
    bool save_fails = false;
    const char *save_error = "the machine refused";
    bool restore_fails = false;
    const char *restore_error = "State image is damaged";
    uint32_t counter = 0; // first byte pattern of the next state
    std::vector<std::vector<uint8_t>> restored;
    int saves = 0;
    bool online = false;
    bool match = false; // an online match runs (the menus' links)
    // Clock and frames.
    int32_t frame = 0;
    uint64_t now = 1000;
    // Host calls.
    int applied = 0, saved_settings = 0, quits = 0, mods_changed = 0;
    int quick_save_result = 1, quick_load_result = 1;
    // Settings.
    int32_t fullscreen = 0, window_scale = 3, integer_scale = 1, linear = 0, sharp = 0, vsync = 1, audio = 1,
            volume = 100, synthesis = 0, zapper_mouse = 1, zapper_crosshair = 1, view_mode = 0;
    // Shortcut bindings: key and pad per shortcut (0 none).
    int32_t shortcut_key[7] = {7, 41, 43, 69, 68, 64, 65};
    // Shares its index with shortcut_key and the names in shortcut_label: index 1 is Menu and
    // gives "KEY41 / PAD11". A shortcut counts as unbound only when both numbers are 0.
    int32_t shortcut_pad[7] = {10, 11, 111, 0, 0, 1144, 1272};

    // host.quick_slot_path holds this string's c_str(), taken in the constructor; after a change
    // to base that pointer has to be set again.
    std::string base; // slot base path
    rez_ui_host host{};
    rez_ui_host_links links{};

    static FakeWindow *&current()
    {
        static FakeWindow *w = nullptr;
        return w;
    }

    static int save_state(uint8_t **image, size_t *size, char *msg, size_t msg_size)
    {
        FakeWindow &w = *current();
        w.saves++;
        if (w.save_fails) {
            snprintf(msg, msg_size, "%s", w.save_error);
            return 0;
        }
        *size = w.state_size;
        *image = (uint8_t *)malloc(w.state_size ? w.state_size : 1);
        // malloc(0) may return null, so an empty state asks for one byte instead. A null here
        // therefore means a real allocation failure, which is reported without a message.
        if (!*image)
            return 0;
        // At most 4096 bytes are given the pattern; in a larger state the rest is whatever malloc
        // returned, so a test can compare only the start.
        if (w.state_size)
            memset(*image, (int)(w.counter & 0xFF), w.state_size < 4096 ? w.state_size : 4096);
        // Advances on success alone: states made at counter 0, 1 and 2 hold bytes 0, 1 and 2 and
        // can be told apart. The pattern repeats after 256 states.
        w.counter++;
        return 1;
    }
    static int restore_state(const uint8_t *image, size_t size, char *msg, size_t msg_size)
    {
        FakeWindow &w = *current();
        if (w.restore_fails) {
            snprintf(msg, msg_size, "%s", w.restore_error);
            return 0;
        }
        // Keeps its own copy, cut to 4096 bytes, so the record outlives the caller's image.
        w.restored.emplace_back(image, image + (size < 4096 ? size : 4096));
        return 1;
    }
    // online and match are separate switches: refusing states does not make a match run, nor the
    // reverse.
    static int states_available() { return current()->online ? 0 : 1; }
    static int match_running() { return current()->match ? 1 : 0; }
    static int32_t frames_done() { return current()->frame; }
    static uint64_t now_ms() { return current()->now; }
    static void apply_settings() { current()->applied++; }
    static void save_settings() { current()->saved_settings++; }
    static void request_quit() { current()->quits++; }
    static int mods_changed_cb() { return ++current()->mods_changed, 1; }
    static int quick_save() { return current()->quick_save_result; }
    static int quick_load() { return current()->quick_load_result; }
    static const char *shortcut_label(int i)
    {
        static const char *const labels[] = {
            "Disk (show / swap side)", "Menu",  "Fast-forward (hold)", "Screenshot", "Fullscreen",
            "Save-state menu",         "Rewind"};
        return i >= 0 && i < 7 ? labels[i] : "";
    }
    static int shortcut_hint(int i, char *hint, size_t size)
    {
        FakeWindow &w = *current();
        // The range test must come first, since i indexes both arrays. On 0 the hint buffer is
        // left untouched.
        if (i < 0 || i >= 7 || (w.shortcut_key[i] == 0 && w.shortcut_pad[i] == 0))
            return 0;
        snprintf(hint, size, "KEY%d / PAD%d", w.shortcut_key[i], w.shortcut_pad[i]);
        return 1;
    }

    // The game's buttons: labels and one binding text per player and button (empty: unbound).
    std::string button_binding[2][10] = {{"X", "Z", "Backslash", "Return", "Up", "Down", "Left", "Right", "A", "S"},
                                         {"pad A", "pad X", "", "pad Start"}};
    static const char *button_label(int i)
    {
        static const char *const labels[] = {"A",    "B",    "Select", "Start",           "Up",
                                             "Down", "Left", "Right",  "Previous weapon", "Next weapon"};
        return i >= 0 && i < 10 ? labels[i] : "";
    }
    static int button_hint(int player, int i, char *hint, size_t size)
    {
        FakeWindow &w = *current();
        // player counts from 0 here. Player 2's list names four entries, so the other six are
        // empty strings and answer 0 like the explicit empty one.
        if (player < 0 || player > 1 || i < 0 || i >= 10 || w.button_binding[player][i].empty())
            return 0;
        snprintf(hint, size, "%s", w.button_binding[player][i].c_str());
        return 1;
    }

    explicit FakeWindow(const std::string &slot_base = "")
    {
        current() = this;
        base = slot_base;
        links.settings = rez_ui_settings_fields{
            &fullscreen, &window_scale, &integer_scale, &linear,           &sharp,    &vsync, &audio,
            &volume,     &synthesis,    &zapper_mouse,  &zapper_crosshair, &view_mode};
        links.shortcut_label = shortcut_label;
        links.shortcut_hint = shortcut_hint;
        links.button_label = button_label;
        links.button_hint = button_hint;
        links.online = match_running;
        host.settings = nullptr;
        host.apply_settings = apply_settings;
        host.save_settings = save_settings;
        host.request_quit = request_quit;
        host.frames_done = frames_done;
        host.now_ms = now_ms;
        host.title = "Fake game";
        host.save_quick_slot = quick_save;
        host.load_quick_slot = quick_load;
        host.mods_changed = mods_changed_cb;
        host.image_path = "/games/fake.nes";
        host.quick_slot_path = base.c_str();
        host.save_state = save_state;
        host.restore_state = restore_state;
        host.states_available = states_available;
        host.frame_seconds = 1.0 / 60.0;
        host.links = &links;
    }
    ~FakeWindow()
    {
        // An older window that is destroyed late must not disconnect a newer one that has taken
        // its place.
        if (current() == this)
            current() = nullptr;
    }
};

// A folder of its own under the system's temporary folder, removed at the end.
struct TempFolder {
    std::filesystem::path path;
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "rez_overlay_XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        // mkdtemp writes the final name over the X characters, so it needs a writable buffer
        // ending in a zero byte. On failure it returns null and path stays empty.
        char *made = mkdtemp(buffer.data());
        path = made ? made : "";
    }
    ~TempFolder()
    {
        std::error_code ignored;
        // An empty path means no folder was made. The error_code form reports failures without
        // throwing a filesystem_error out of the destructor.
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
};

} // namespace overlay_test
