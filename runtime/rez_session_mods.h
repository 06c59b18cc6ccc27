// The NES mod runtime as the session glue and the engine's built-in plugins reach it: the mod
// catalog, the commit of the selection, plugin activation, the built-in plugin registry and
// the committed option values; plus the replay recorder's note that mods were applied.
//
// This build carries no mod catalog: runtime/rez_session_mods_none.cpp supplies a runtime
// whose catalog is always empty (nothing is ever selected, commits succeed, an activation pass
// runs the reset callbacks and activates nothing), replaced by linking the real one in its
// place. The replay recorder (runtime/rez_replay.h) is told after every activation pass.
//
// Main thread; the registration functions are also called from static start-up code.
#pragma once

#include <cstddef>

struct VorelLauncherCModProvider;

// Opens the mod catalog in `root` for the game id and the target CRC-32 (8 hexadecimal
// digits). Nonzero on success; on failure nes_mod_runtime_last_error_c tells why.
int nes_mod_runtime_initialize_c(const char *root, const char *game_id, const char *target_crc32);
// Validates and commits the selected mods for the cartridge image; nonzero on success.
int nes_mod_runtime_commit_c(const char *rom_path);
// The same for an online session (local-only features left out).
int nes_mod_runtime_commit_netplay_c(const char *rom_path);
// Runs the reset callbacks, then the activation functions of the committed plan's plugins.
void nes_mod_runtime_activate_plugins_c();
// The text of the last failure ("" when none).
const char *nes_mod_runtime_last_error_c();
// The launcher's mod provider table once the runtime was initialised, else null.
const VorelLauncherCModProvider *nes_mod_runtime_launcher_provider_c();

// Registers a built-in plugin id (a valid mod id) with its activation function; registering an
// existing id replaces its function. 0 for a null or invalid id, a null function or a full
// registry.
int nes_mod_register_activation_plugin(const char *plugin_id, void (*activate)(void));
// Appends a callback run before every activation pass; 0 for null or a full registry.
int nes_mod_register_reset_callback(void (*callback)(void));

// Whether the runtime is initialised, the package is selected and it declares the feature.
int nes_mod_feature_present(const char *package_id, const char *feature_id);
// As nes_mod_feature_present, and the feature is enabled in the committed selection.
int nes_mod_feature_selected(const char *package_id, const char *feature_id);
// Empties the buffer, then copies the committed value text of the option when it fits.
// 1 when copied, else 0.
int nes_mod_option_value(const char *package_id, const char *feature_id, const char *option_id,
                         char *buffer, size_t size);

// The replay recorder's note that a mod activation pass ran: re-reads the Mods permission and
// returns it (runtime/rez_replay.h).
int rez_replay_mods_applied();
