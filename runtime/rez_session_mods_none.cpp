// Catalog-less mod runtime: this build has no mod catalog, so the catalog it opens is always
// empty. Nothing is ever selected, a commit has nothing to validate, and an activation pass
// runs the reset callbacks and activates no plugin. The built-in plugin registry itself is
// real, so the engine's and the game's static registrations behave as they will with a catalog.
#include <cstring>

#include "runtime/rez_session_mods.h"

namespace {

constexpr int kMaxActivationPlugins = 32;
constexpr int kMaxResetCallbacks = 32;
constexpr size_t kMaxIdLength = 96;

struct activation_plugin {
    char id[kMaxIdLength + 1];
    void (*activate)(void);
};

// Zero-initialised before any static constructor runs.
activation_plugin s_plugins[kMaxActivationPlugins];
int s_plugin_count;
void (*s_reset_callbacks[kMaxResetCallbacks])(void);
int s_reset_count;
int s_initialized;
const char *s_last_error = "";

bool valid_id(const char *id)
{
    if (!id)
        return false;
    const size_t length = std::strlen(id);
    if (length == 0 || length > kMaxIdLength || id[0] == '.' || id[length - 1] == '.')
        return false;
    for (size_t i = 0; i < length; i++) {
        const char c = id[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                        c == '-';
        if (!ok)
            return false;
    }
    return true;
}

int commit(const char *rom_path)
{
    if (!s_initialized) {
        s_last_error = "the mod catalog is not open";
        return 0;
    }
    if (!rom_path || !*rom_path) {
        s_last_error = "no cartridge image to commit the mods for";
        return 0;
    }
    s_last_error = "";
    return 1;
}

} // namespace

int nes_mod_runtime_initialize_c(const char *root, const char *game_id, const char *target_crc32)
{
    if (!root || !*root || !game_id || !*game_id || !target_crc32 || std::strlen(target_crc32) != 8) {
        s_last_error = "invalid mod catalog arguments";
        return 0;
    }
    s_initialized = 1;
    s_last_error = "";
    return 1;
}

int nes_mod_runtime_commit_c(const char *rom_path) { return commit(rom_path); }
int nes_mod_runtime_commit_netplay_c(const char *rom_path) { return commit(rom_path); }

void nes_mod_runtime_activate_plugins_c()
{
    for (int i = 0; i < s_reset_count; i++)
        s_reset_callbacks[i]();
    // The committed plan of an empty catalog names no plugin.
}

const char *nes_mod_runtime_last_error_c() { return s_last_error; }

const VorelLauncherCModProvider *nes_mod_runtime_launcher_provider_c() { return nullptr; }

int nes_mod_register_activation_plugin(const char *plugin_id, void (*activate)(void))
{
    if (!valid_id(plugin_id) || !activate)
        return 0;
    for (int i = 0; i < s_plugin_count; i++) {
        if (std::strcmp(s_plugins[i].id, plugin_id) == 0) {
            s_plugins[i].activate = activate;
            return 1;
        }
    }
    if (s_plugin_count >= kMaxActivationPlugins)
        return 0;
    activation_plugin &row = s_plugins[s_plugin_count++];
    std::memcpy(row.id, plugin_id, std::strlen(plugin_id) + 1);
    row.activate = activate;
    return 1;
}

int nes_mod_register_reset_callback(void (*callback)(void))
{
    if (!callback || s_reset_count >= kMaxResetCallbacks)
        return 0;
    s_reset_callbacks[s_reset_count++] = callback;
    return 1;
}

int nes_mod_feature_present(const char *, const char *) { return 0; }
int nes_mod_feature_selected(const char *, const char *) { return 0; }

int nes_mod_option_value(const char *, const char *, const char *, char *buffer, size_t size)
{
    if (buffer && size > 0)
        buffer[0] = '\0';
    return 0;
}
