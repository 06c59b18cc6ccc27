// Battery saves: the cartridge's battery-backed memory kept in plain files, one for the
// cartridge (region 0) and, on Datach boards, one for the shared internal EEPROM (region 1).
// A save file is exactly the region's bytes (core/hw_battery.h, rez_nvram_size), nothing else.
// Loaded once before power-on, written once when the run ends, always by atomic replacement so
// that a failed write keeps the previous file. Main thread, between frames.
#pragma once

#include <cstddef>

// Loads the save at path into the region. A null path, or a file that does not exist, succeeds
// without importing anything. 0 with one line on standard error when the region has no storage,
// the file cannot be opened or read, or it does not hold exactly the region's bytes.
int save_load(const char *path, unsigned region);

// Writes the region to path through atomic replacement (the old file is never truncated).
// 0 when the region has no storage (silently) or the write fails ("cannot write save %s;
// previous file retained" on standard error).
int save_write(const char *path, unsigned region);

// 1 when the two paths name different files. Links and every other alias are followed; paths
// that cannot be resolved count as the same file, as do full paths equal but for letter case.
int save_paths_distinct(const char *a, const char *b);

// The default cartridge save path: "<executable folder>/saves/<image base name>.sav" (the
// "saves" folder is created when missing). 1, or 0 when the folder cannot be made or the path
// does not fit in out (at most 1023 characters are used).
int save_default_path(const char *rom_path, char *out, size_t out_size);
