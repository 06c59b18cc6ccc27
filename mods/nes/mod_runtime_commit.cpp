// NES mod runtime: the commit that turns the selection into the plan in force, local (saving
// state.toml) or online (leaving out local-only features).
#include "mods/nes/mod_runtime_internal.h"
#include "mods/package/runtime_fs.h"
#include "mods/package/vmod_crc32.h"
#include "platform/pl_file.h"

#include <cstdio>
#include <cstring>

namespace pelnor {

namespace {

// Turns the current selections into a committed plan in one guarded sequence: check a locked HD
// pack, reset the old commit, check the ROM image, validate, snapshot what the plan needs, save,
// and only then publish. Local and online commits share this path; the online one first switches
// off features with local-only plugins and writes no state.toml. Failures put their text in
// last_error, and the entry points at the end of the code only reduce the result to a bool or to 1
// and 0.
constexpr const char *k_hd_plugin = "pelnor.hd-pack";
// Bounds the passes in leave_out_local_only; faults still there after the last one are met by the
// commit's own validation.
constexpr int k_leave_out_passes = 8;

bool fail(Runtime &runtime, std::string *error)
{
    // Callers set last_error first; this only copies it out, and a null error pointer is accepted.
    if (error)
        *error = runtime.last_error;
    return false;
}

// The HD-pack key of a plan: "package:version:feature" of its last HD-pack entry, or "".
std::string hd_pack_key(Runtime &runtime, const Validation &plan)
{
    std::string key;
    for (const ResolvedPlugin &plugin : plan.plugins) {
        if (plugin.plugin_id != k_hd_plugin)
            continue;
        // The version comes from the package in use, so changing only the version changes the key
        // too, for example "demo:1.0:art" to "demo:1.1:art". The form must stay the same as the
        // one snapshot_hd_pack stores, since the commit compares the two.
        if (const Package *package = selected_package(runtime, plugin.package_id))
            key = plugin.package_id + ":" + package->version + ":" + plugin.feature_id;
    }
    return key;
}

// The bytes of a cartridge image that its CRC-32 covers: after the 16-byte header of an iNES or
// headed FDS image (a trainer included), or the whole of a bare FDS disk side. False when the
// image is neither.
bool summed_part(const std::vector<uint8_t> &image, size_t &offset)
{
    const size_t n = image.size();
    const uint8_t *b = image.data();
    // The length test runs first, which keeps memcmp inside the buffer, and it asks for at least
    // one byte after the header: a file of exactly 16 bytes is refused.
    if (n > 16 && (std::memcmp(b, "NES\x1a", 4) == 0 || std::memcmp(b, "FDS\x1a", 4) == 0)) {
        offset = 16;
        return true;
    }
    // The marker takes 1 + 14 = 15 bytes, so at least 15 must be there before they are compared.
    if (n > 14 && b[0] == 0x01 && std::memcmp(b + 1, "*NINTENDO-HVC*", 14) == 0) {
        offset = 0;
        return true;
    }
    return false;
}

// Checks that the ROM file is the one the catalog was set up for. Each failing path sets
// last_error, because the caller's fail passes that text on.
bool image_matches(Runtime &runtime, const std::string &rom_path)
{
    std::vector<uint8_t> image;
    std::string error;
    std::filesystem::path path;
    try {
        // Turning the text into a path can throw; the exception is made an ordinary failure here
        // so that it does not leave the commit.
        path = vorel::mods::fs_utf8_path(rom_path);
    } catch (const std::exception &) {
        runtime.last_error = "cannot open " + rom_path;
        return false;
    }
    if (!read_file(path, image, error)) {
        runtime.last_error = error;
        return false;
    }
    size_t offset = 0;
    if (!summed_part(image, offset)) {
        runtime.last_error = "selected image is not a valid iNES ROM or FDS disk image";
        return false;
    }
    char crc[16];
    // Eight lowercase digits with leading zeros, as the comparison is made on text: 0x1234 becomes
    // "00001234". For a headed image of 40976 bytes the sum covers the last 40960.
    std::snprintf(crc, sizeof crc, "%08x", vmod_crc32_compute(image.data() + offset, image.size() - offset));
    if (runtime.target_crc32 != crc) {
        runtime.last_error = "The selected ROM does not match this mod catalog target.";
        return false;
    }
    return true;
}

// The online commit's first step: features using a local-only plugin are left out, then, for a
// bounded number of passes, the features that validation faults after that.
void leave_out_local_only(Runtime &runtime)
{
    for (auto [package, feature] : selected_features(runtime)) {
        if (feature->plugins.empty() || !feature_enabled(runtime, *package, *feature))
            continue;
        for (const PluginRef &plugin : feature->plugins) {
            auto local = local_only_plugins().find(plugin.id);
            if (local != local_only_plugins().end()) {
                // One local-only plugin is enough to drop the feature; stopping here also keeps it
                // from being named twice in left_out.
                leave_out(runtime, *package, *feature, local->second);
                break;
            }
        }
    }
    // If nothing local-only was on, validation faults are not touched here and the commit reports
    // them as it would offline.
    if (runtime.left_out.empty())
        return;
    // Dropping one feature can break another, hence the repeats: if B needs the dropped A, and C
    // needs B, a pass that drops B may leave C to be found by the next.
    for (int pass = 0; pass < k_leave_out_passes; pass++) {
        const Validation scratch = validate(runtime);
        if (scratch.ok)
            break;
        bool changed = false;
        for (const Diagnostic &diagnostic : scratch.diagnostics) {
            Package *package = selected_package(runtime, diagnostic.package_id);
            const Feature *feature = package ? find_feature(*package, diagnostic.feature_id) : nullptr;
            // The test for enabled makes a feature with several diagnostics drop out once, and
            // keeps changed false when a pass has nothing left to switch off.
            if (feature && feature_enabled(runtime, *package, *feature)) {
                leave_out(runtime, *package, *feature, "needs a feature left out");
                changed = true;
            }
        }
        if (!changed)
            break;
    }
    std::fprintf(stderr, "[Mods] left out of this online session (local only): %s\n", runtime.left_out.c_str());
}

} // namespace

void leave_out(Runtime &runtime, const Package &package, const Feature &feature, const std::string &reason)
{
    // The user's selections are copied only before the first change; a second copy would overwrite
    // them with ones that already have features switched off.
    if (!runtime.temporary) {
        runtime.saved_selections = runtime.selections;
        runtime.temporary = true;
    }
    FeatureSelection &selection = package_selection(runtime, package).features[feature.id];
    selection.enabled = false;
    // Needed for the switch-off to last: without it feature_enabled would put the manifest's
    // default back.
    selection.explicit_ = true;
    runtime.left_out_features.emplace(package.id, feature.id);
    if (!runtime.left_out.empty())
        runtime.left_out += ", ";
    // Falls back to the id when there is no name, and gives entries such as "Big Sprites (needs a
    // feature left out)".
    runtime.left_out += (feature.name.empty() ? feature.id : feature.name) + " (" + reason + ")";
}

// The order of steps matters: nothing is published until each step that can fail has passed. An
// uninitialized runtime counts as success with nothing to do.
bool mod_runtime_commit_plan(const std::string &rom_path, std::string *error, bool save)
{
    Runtime &runtime = state();
    if (!runtime.initialized)
        return true;
    // leave_out edits the very selections validated below, so a saving commit ends the temporary
    // state before it looks at them.
    if (save && runtime.temporary)
        end_temporary(runtime);
    // While the pack is locked the new plan must yield the same key. The check comes before the
    // reset, so a refusal here leaves the earlier commit in force.
    if (runtime.hd_pack_locked) {
        const Validation scratch = validate(runtime);
        if (hd_pack_key(runtime, scratch) != runtime.hd_pack_key) {
            runtime.last_error = "Change the HD pack in the launcher, then restart the game.";
            return fail(runtime, error);
        }
    }

    // From here on the old plan is gone: a later failure leaves has_commit false and committed
    // empty.
    runtime.committed = Validation{};
    runtime.committed_set.clear();
    runtime.left_out.clear();
    runtime.external_rom_paths.clear();
    runtime.has_commit = false;
    // The hd_pack record points into these buffers, so they are cleared together with it, and all
    // of them are kept while the pack is locked.
    if (!runtime.hd_pack_locked) {
        runtime.hd_pack_key.clear();
        runtime.hd_pack_directory.clear();
        runtime.hd_pack_bytes.clear();
        runtime.hd_pack_extra.clear();
        runtime.hd_pack = NESModHdPack{};
    }

    if (!save)
        leave_out_local_only(runtime);
    // An empty path skips the CRC check; the HD snapshot may still refuse it if the plan's pack
    // needs the image.
    if (!rom_path.empty() && !image_matches(runtime, rom_path))
        return fail(runtime, error);

    runtime.resource_cache.clear();
    // The result is stored even when it is not ok, so its diagnostics remain available after the
    // failure.
    runtime.validation = validate(runtime);
    if (!runtime.validation.ok) {
        for (const Diagnostic &d : runtime.validation.diagnostics)
            std::fprintf(stderr, "[Mods] %s/%s: %s (%s)\n", d.package_id.c_str(), d.feature_id.c_str(),
                         d.message.c_str(), d.code.c_str());
        runtime.last_error = "Resolve the highlighted mod conflicts before Play.";
        return fail(runtime, error);
    }
    if (!snapshot_committed_external_rom_paths(runtime, runtime.validation, runtime.last_error))
        return fail(runtime, error);
    if (!runtime.hd_pack_locked && !snapshot_hd_pack(runtime, runtime.validation, rom_path, &runtime.last_error)) {
        runtime.external_rom_paths.clear();
        return fail(runtime, error);
    }
    if (save) {
        // Under the root's lock: another copy may be installing, removing or committing.
        RootLock lock(runtime.root, k_root_lock_wait_ms);
        if (lock.busy)
            runtime.last_error = k_root_busy;
        // A state.toml that is no regular file (a FIFO, a folder, a link) is left alone: the
        // selection holds for this run only, and the game plays.
        const std::string unwritable = lock.busy ? std::string() : state_file_unwritable(runtime.root);
        // Only a busy lock or a write failure not put down to the folder stops the commit; the
        // other cases keep the selection in memory and go on.
        bool failed = lock.busy;
        if (!unwritable.empty()) {
            state_file_kept_in_memory(runtime.root, unwritable);
        } else if (!lock.busy) {
            int cause = 0;
            // A read-only or full mods folder keeps no selection, but never keeps the game
            // from starting with it.
            if (!write_state_file(runtime, runtime.last_error, &cause)) {
                failed = !folder_cannot_be_written(cause);
                if (!failed)
                    state_file_kept_in_memory(runtime.root,
                                              std::string("cannot be written (") + pl_file_error_cause(cause) + ")");
            }
        }
        if (failed) {
            runtime.external_rom_paths.clear();
            runtime.hd_pack = NESModHdPack{};
            return fail(runtime, error);
        }
    }
    // Reached only when nothing failed. Clearing last_error also removes text left by a save that
    // was allowed to fail.
    runtime.committed = runtime.validation;
    runtime.committed_set = effective_set_text(runtime);
    runtime.has_commit = true;
    runtime.last_error.clear();
    return true;
}

bool mod_runtime_commit(const std::string &rom_path, std::string *error)
{
    return mod_runtime_commit_plan(rom_path, error, true);
}

// A null path becomes the empty text, which skips the ROM check. No error pointer is passed, so
// the reason for a 0 stays in last_error.
int provider_commit(void *, const char *rom_path)
{
    const bool ok = mod_runtime_commit_plan(rom_path ? rom_path : "", nullptr, true);
    // Matters for the uninitialized case, where the plan function returns true before it reaches
    // its own clearing.
    if (ok)
        state().last_error.clear();
    return ok ? 1 : 0;
}

int provider_commit_netplay(void *, const char *rom_path)
{
    // Passing false for save selects the online path: local-only features are left out and no
    // state file is written.
    const bool ok = mod_runtime_commit_plan(rom_path ? rom_path : "", nullptr, false);
    if (ok)
        state().last_error.clear();
    return ok ? 1 : 0;
}

} // namespace pelnor

using namespace pelnor;

int nes_mod_runtime_commit_c(const char *rom_path)
{
    return mod_runtime_commit_plan(rom_path ? rom_path : "", nullptr, true) ? 1 : 0;
}

int nes_mod_runtime_commit_netplay_c(const char *rom_path)
{
    return mod_runtime_commit_plan(rom_path ? rom_path : "", nullptr, false) ? 1 : 0;
}
