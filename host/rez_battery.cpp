// Battery saves (see host/rez_battery.h).
#include "host/rez_battery.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hw_battery.h"
#include "diagnostics/atomic_file.h"
#include "platform/pl_file.h"
#include "platform/pl_os.h"

namespace {

// Compares two texts ignoring the letter case of ASCII letters.
bool same_ignoring_case(const char *a, const char *b)
{
    // Folds only A to Z, independent of the locale; other bytes must match exactly. Texts of
    // different length differ where one has its closing zero.
    for (;; a++, b++) {
        unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
        if (x >= 'A' && x <= 'Z')
            x = (unsigned char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = (unsigned char)(y - 'A' + 'a');
        if (x != y)
            return false;
        if (!x)
            return true;
    }
}

} // namespace

int save_load(const char *path, unsigned region)
{
    // Having no save path is not an error: there is nothing to load and the call succeeds.
    if (!path)
        return 1;
    const uint64_t size = rez_nvram_size(region);
    if (size == 0) {
        std::fprintf(stderr, "save region %u has no nonvolatile storage\n", region);
        return 0;
    }
    uint8_t *bytes = nullptr;
    size_t got = 0;
    int read = pl_file_read_whole(path, 1, size, &bytes, &got);
    if (read == PL_FILE_READ_NO_FILE) {
        // A save that does not exist yet is the normal first run and counts as success; other open
        // errors are reported. errno is read before any call that could change it.
        if (errno == ENOENT)
            return 1;
        std::fprintf(stderr, "cannot read save %s: %s\n", path, std::strerror(errno));
        return 0;
    }
    // The order matters: import runs only after a complete read of exactly size bytes, so a short
    // or long file leaves the storage as it was. bytes starts as null, so the free is valid after
    // a failed read too.
    int ok = read == PL_FILE_READ_OK && got == size && rez_nvram_import(region, bytes, size);
    std::free(bytes);
    if (!ok) {
        std::fprintf(stderr, "invalid save %s: expected exactly %zu bytes\n", path, (size_t)size);
        return 0;
    }
    return 1;
}

int save_write(const char *path, unsigned region)
{
    const uint64_t size = rez_nvram_size(region);
    if (size == 0)
        return 0;
    uint8_t *bytes = (uint8_t *)std::malloc(size);
    if (!bytes)
        return 0;
    // The file is replaced only after the export has filled the whole buffer.
    int ok = rez_nvram_export(region, bytes, size) && vorel_atomic_file_store(path, bytes, size);
    std::free(bytes);
    if (!ok) {
        std::fprintf(stderr, "cannot write save %s; previous file retained\n", path);
        return 0;
    }
    return 1;
}

// Answers 1 only when the paths are shown to differ; a missing path, an unresolved one or one too
// long for the buffers gives 0.
int save_paths_distinct(const char *a, const char *b)
{
    if (!a || !b || !*a || !*b)
        return 0;
    if (pl_os_same_file(a, b) != 0)
        return 0;
    char full_a[4096], full_b[4096];
    size_t na = pl_file_full_path(a, full_a, sizeof full_a);
    size_t nb = pl_file_full_path(b, full_b, sizeof full_b);
    if (na == 0 || nb == 0 || na > sizeof full_a || nb > sizeof full_b)
        return 0;
    // Letter case is ignored, so "Game.sav" and "game.sav" count as the same file on every system.
    return !same_ignoring_case(full_a, full_b);
}

int save_default_path(const char *rom_path, char *out, size_t out_size)
{
    char folder[900];
    // Falls back to the current directory when the program's folder is unknown.
    if (!pl_os_exe_folder(folder, sizeof folder))
        std::snprintf(folder, sizeof folder, ".");
    char saves[1024];
    int n = std::snprintf(saves, sizeof saves, "%s/saves", folder);
    int err = 0;
    if (n < 0 || (size_t)n >= sizeof saves || !pl_os_mkdir(saves, &err)) {
        errno = err ? err : ENAMETOOLONG; // for the caller's message
        return 0;
    }
    const char *base = rom_path ? rom_path : "";
    const char *slash = std::strrchr(base, '/');
    const char *backslash = std::strrchr(base, '\\');
    // Takes whichever separator comes last, so paths that mix both kinds work.
    if (backslash && (!slash || backslash > slash))
        slash = backslash;
    if (slash)
        base = slash + 1;
    // Searched after the folder is cut off, so a dot in a folder name does not matter. Only the
    // last extension goes: "roms/Game.v2.nes" becomes "Game.v2.sav".
    const char *dot = std::strrchr(base, '.');
    int len = dot ? (int)(dot - base) : (int)std::strlen(base);
    size_t limit = out_size < 1024 ? out_size : 1024;
    n = std::snprintf(out, limit, "%s/%.*s.%s", saves, len, base, "sav");
    // A result of limit or more means the path was cut short, which is reported as failure.
    return n >= 0 && (size_t)n < limit;
}
