// Flat interface of the generic mod runtime for host programs.
//
// vmod_* functions take a runtime handle; each makes that runtime the calling thread's active
// runtime for the call and restores the previous one afterwards. Failures return 0 (or null)
// and leave a message that vmod_error returns; nothing is thrown across this interface.
// internal_mod_* functions act on the thread's active runtime and are meant for code that runs
// inside a vmod_* call (activation functions, reset and frame callbacks, engine callbacks);
// without an active runtime they return 0.
//
// Texts are NUL-terminated UTF-8. Expected host order: vmod_create, vmod_register_plugin for
// every plugin, vmod_initialize, selection changes / installs / queries, vmod_commit (or
// vmod_bind_plan), vmod_activate, vmod_apply, vmod_destroy. A runtime takes no lock: calls on
// one handle must not overlap; separate handles may be used on separate threads.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vmod_runtime_handle *vmod_context; // opaque; owned from create to destroy
typedef void (*vmod_callback)(void);

// A feature of a selected package. Texts point into the runtime and stay valid until the
// catalog or the selections change or the runtime is destroyed.
typedef struct vmod_feature_info {
    const char *package_id;
    const char *id;
    const char *name;
    const char *description;
    int32_t enabled; // 1 or 0
} vmod_feature_info;

// A diagnostic of the current validation; texts valid until the next validation.
typedef struct vmod_diagnostic_info {
    const char *package_id;
    const char *feature_id;
    const char *other_package_id;
    const char *other_feature_id;
    const char *subject;
    const char *message;
} vmod_diagnostic_info;

// One requested byte patch of vmod_apply.
typedef struct vmod_patch {
    const char *space;          // engine address space id (a valid identifier)
    uint64_t address;           // start address in that space
    const uint8_t *expected;    // `size` bytes that must be present before the write
    const uint8_t *replacement; // `size` bytes to write
    uint64_t size;              // at least 1
} vmod_patch;

// The host's engine for vmod_apply; every callback gets `user` first.
typedef struct vmod_engine {
    void *user;
    const char *game_id;      // must equal the runtime's game id
    const char *rom_sha256;   // must equal the runtime's ROM SHA-256
    int (*begin)(void *user); // 0: no transaction possible now
    int (*read)(void *user, const char *space, uint64_t address, uint8_t *out, uint64_t size);
    int (*write)(void *user, const char *space, uint64_t address, const uint8_t *bytes, uint64_t size);
    int (*claim_hook)(void *user, const char *name); // needed only with hook claims
    void (*end)(void *user, int commit);             // 1 keep, 0 abandon
} vmod_engine;

// ---- Handle functions ----

// A new runtime in its initial state; null when memory is exhausted.
vmod_context vmod_create(void);
// Releases the runtime; null is ignored.
void vmod_destroy(vmod_context ctx);
// Initialises: mods root (null: "mods"), game id, ROM SHA-256 (64 lower-case hex digits).
int vmod_initialize(vmod_context ctx, const char *root, const char *game_id, const char *rom_sha256);
// The last error text ("" after a success); "Null mod context" for null. Valid until the
// next call on the handle.
const char *vmod_error(vmod_context ctx);
// Copies the 32-byte identity of the committed plan (zero before a commit or bind).
void vmod_identity(vmod_context ctx, uint8_t *out32);
// Adopts a plan identity established elsewhere (64 lower-case hex digits each).
int vmod_bind_plan(vmod_context ctx, const char *game_id, const char *rom_sha256, const char *identity_hex);
// Commits the selections with the owner's ROM file at rom_path.
int vmod_commit(vmod_context ctx, const char *rom_path);
// Runs the committed plan's activation functions; 0 when nothing was committed.
int vmod_activate(vmod_context ctx);
// Registers a trusted plugin; a non-empty group makes it exclusive within that group.
int vmod_register_plugin(vmod_context ctx, const char *plugin_id, const char *exclusive_group, vmod_callback activate);
int vmod_enable(vmod_context ctx, const char *package_id, const char *feature_id, int enabled);
int vmod_option_set(vmod_context ctx, const char *package_id, const char *feature_id, const char *option_id,
                    const char *value);
int vmod_resource_set(vmod_context ctx, const char *package_id, const char *feature_id, const char *resource_id,
                      const char *path);
int vmod_option_get(vmod_context ctx, const char *option_id, char *out, int out_size);
int vmod_resource_get(vmod_context ctx, const char *resource_id, char *out, int out_size);
int vmod_asset_get(vmod_context ctx, const char *name, char *out, int out_size);
// Installs a ".vmod" archive and selects its version.
int vmod_install(vmod_context ctx, const char *archive_path);
// Applies byte patches and hook claims as one transaction. 1 applied (digest written when
// out32 is given), 0 refused or rolled back cleanly, -1 rolled back with a failed restore
// (the engine's memory is inconsistent: stop the guest).
int vmod_apply(vmod_context ctx, const vmod_patch *patches, uint64_t patch_count, const char *const *hook_claims,
               uint64_t hook_count, const vmod_engine *engine, uint8_t *out32);
uint64_t vmod_feature_count(vmod_context ctx);
int vmod_feature_at(vmod_context ctx, uint64_t index, vmod_feature_info *out);
uint64_t vmod_diagnostic_count(vmod_context ctx);
int vmod_diagnostic_at(vmod_context ctx, uint64_t index, vmod_diagnostic_info *out);

// ---- Active-runtime functions ----

int internal_mod_register_activation_plugin(const char *plugin_id, vmod_callback activate);
int internal_mod_register_exclusive_plugin(const char *plugin_id, const char *group, vmod_callback activate);
int internal_mod_register_reset_callback(vmod_callback callback);
int internal_mod_register_frame_callback(vmod_callback callback);
int internal_mod_runtime_activate_plugins_c(void);
int internal_mod_runtime_deactivate(void);
int internal_mod_runtime_frame_tick_c(void);
void internal_mod_runtime_identity_c(uint8_t *out32);
const char *internal_mod_runtime_last_error_c(void);
// Values of the plugin whose activation function is running.
int internal_mod_option(const char *option_id, char *out, size_t out_size);
int internal_mod_resource(const char *resource_id, char *out, size_t out_size);
int internal_mod_asset(const char *name, char *out, size_t out_size);
int internal_mod_enable(const char *package_id, const char *feature_id, int enabled);
int internal_mod_set_option(const char *package_id, const char *feature_id, const char *option_id, const char *value);
int internal_mod_install_archive(const char *archive_path);
int internal_mod_runtime_commit_c(const char *rom_path);
int internal_mod_runtime_initialize_c(const char *root, const char *game_id, const char *rom_sha256);

#ifdef __cplusplus
} // extern "C"
#endif
