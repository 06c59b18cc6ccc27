// The mod provider as the launcher sees it through the diagnostics log: feature switches and
// commits are noted in the log and keep the log following the diagnostics feature.
// Main thread (the launcher's UI thread and the mod-commit worker call the wrapped entries
// one at a time).
#pragma once

#include "mods/nes/mod_launcher_provider.h"

// Remembers provider, notes the enabled features and returns a copy of its 36 entries whose
// feature-enable and commit entries (when the provider has them) go through the log first.
// Null gives null. The copy is process-wide and replaced by the next call.
const VorelLauncherCModProvider *rez_diagnostics_provider(const VorelLauncherCModProvider *provider);
