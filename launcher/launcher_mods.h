// The mods screen's listing rules over a game's mod provider, the registry of mod text
// options that hold file paths, and the mod status line.
//
// All calls run on the launcher's UI thread; the registry has no lock. Rows read from a
// provider are zero-filled before each get and sealed after it (the last byte of every
// text field is forced to 0), so a provider that fills a field to the end is never read
// past it.
#pragma once

#include "launcher/launcher_api.h"

struct LauncherModel;

// Force the last byte of every text field of a provider row to 0 (after each get).
void launcher_mod_seal_package(VorelLauncherCModPackage *row);
void launcher_mod_seal_version(VorelLauncherCModVersion *row);
void launcher_mod_seal_feature(VorelLauncherCModFeature *row);
void launcher_mod_seal_option(VorelLauncherCModOption *row);
void launcher_mod_seal_choice(VorelLauncherCModChoice *row);
void launcher_mod_seal_diagnostic(VorelLauncherCModDiagnostic *row);
void launcher_mod_seal_resource(VorelLauncherCModResource *row);

// Fills `row` for package `index` through the provider (zeroed before, sealed after).
// 1 when the provider filled it; 0 when the slot is missing or the provider refused.
int launcher_mod_package_read(const VorelLauncherCModProvider *provider, int index, VorelLauncherCModPackage *row);
// The provider's package count, 0 when the slot is missing or the answer is below 0.
int launcher_mod_package_count(const VorelLauncherCModProvider *provider);

// Fills `row` for feature `index` through the provider (zeroed before, sealed after).
// 1 when the provider filled it; 0 when the slot is missing or the provider refused.
int launcher_mod_feature_read(const VorelLauncherCModProvider *provider, int index, VorelLauncherCModFeature *row);
// The provider's feature count, 0 when the slot is missing or the answer is below 0.
int launcher_mod_feature_count(const VorelLauncherCModProvider *provider);

// 0 for a null row or a feature of the package "psx.runtime.settings"; 1 for a feature
// that is not hidden; a hidden feature only while enabled, and never when the provider
// hides hidden features.
int launcher_mod_feature_listed(const VorelLauncherCModProvider *provider, const VorelLauncherCModFeature *feature);
// 1 when the row is hidden and the provider hides hidden features (both given).
int launcher_mod_feature_concealed(const VorelLauncherCModProvider *provider, const VorelLauncherCModFeature *feature);
// 0 only when the provider hides hidden features and every feature of the package (at
// least one) is hidden; 1 otherwise.
int launcher_mod_package_listed(const VorelLauncherCModProvider *provider, const char *package_id);
// How many of the provider's features launcher_mod_feature_listed accepts.
int launcher_mod_listed_feature_count(const VorelLauncherCModProvider *provider);

// Stores a chosen path for a mod text option through the provider: feature_set_option
// when feature_id is non-empty, else set_option. 1 when the provider accepted it; 0 for a
// null provider, package id, option key or path, a path of 128 bytes or more, a missing
// slot or a refusal.
int launcher_mod_text_path_set(const VorelLauncherCModProvider *provider, const char *package_id,
                               const char *feature_id, const char *option_key, const char *path);

// After a failed mod operation: the provider's error text in a person's words (below), or
// "The mod operation failed." when it has none, into the model's mod_status line.
void launcher_model_set_mod_failure(LauncherModel *model);

// A mod runtime's error text as the status line tells it: for the texts a person cannot act
// on as they stand (the package reader's, the manifest reader's, the mods folder's writes),
// what happened and what to do, with the runtime's own text after it in parentheses; any other
// text as it is. Cut to size; null or empty error gives "".
void launcher_mod_error_words(const char *error, char *out, size_t size);
