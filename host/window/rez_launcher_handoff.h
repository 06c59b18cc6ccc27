// The window program's hand-off to the launcher: the settings record's launcher fields in
// and out of the bridge, the host services the bridge calls, and one launcher run.
// Main thread.
#pragma once

#include <stdint.h>

struct RezSettings;
struct rez_ui_settings;
struct rez_host_extras_table;

// Copies the fields the launcher edits between the settings record and the bridge's record.
void rez_settings_to_ui(const RezSettings *settings, rez_ui_settings *out);
void rez_settings_from_ui(const rez_ui_settings *in, RezSettings *settings);

// 1 when this build has the launcher window.
int rez_launcher_available(void);

// Runs the launcher over settings (read, then overwritten with the edits on every return):
// the hand-off record holds disk_bios_path (may be null), two empty fields and the
// compiled disk-BIOS CRC. *rom_path may be replaced. Returns the bridge's result: 0 play,
// 1 closed, 2 any other end (2 as well when this build has no launcher window).
int32_t rez_launcher_run(RezSettings *settings, const char *settings_path, const rez_host_extras_table *extras,
                         const char **rom_path, int disk, const char *disk_bios_path);
