// Shared by the flat-interface files of the generic mod runtime (internal to mods/).
#pragma once
#include "mods/package/runtime.h"
#include "mods/package/vmod.h"

#include <exception>
#include <new>

namespace VorelMod {

inline Runtime *runtime_of(vmod_context ctx) { return reinterpret_cast<Runtime *>(ctx); }

// The handle call wrapper: null handle -> 0; otherwise the handle is the thread's active
// runtime while `op` runs, and an escaping error becomes the handle's last error and 0.
template <class Op>
auto handle_call(vmod_context ctx, Op &&op) -> decltype(op())
{
    if (!ctx)
        return 0;
    Runtime *rt = runtime_of(ctx);
    try {
        ActiveScope scope(rt);
        return op();
    } catch (const std::exception &e) {
        rt->last_error = e.what();
    } catch (...) {
        rt->last_error = "Mod core operation failed";
    }
    return 0;
}

// The same for active-runtime functions: without an active runtime the result is 0; an
// escaping error is recorded in the active runtime and gives 0.
template <class Op>
auto active_call(Op &&op) -> decltype(op())
{
    Runtime *rt = active_runtime;
    if (!rt)
        return 0;
    try {
        return op();
    } catch (const std::exception &e) {
        rt->last_error = e.what();
    } catch (...) {
        rt->last_error = "Mod core operation failed";
    }
    return 0;
}

// Copies `text` with its NUL when it fits in `size` bytes.
inline int copy_out(const std::string &text, char *out, size_t size)
{
    if (!out || size == 0 || text.size() >= size)
        return 0;
    for (size_t i = 0; i < text.size(); i++)
        out[i] = text[i];
    out[text.size()] = '\0';
    return 1;
}

// Operations behind both flat forms; they work on state() and may throw.
int op_enable(const char *package_id, const char *feature_id, int enabled);
int op_set_option(const char *package_id, const char *feature_id, const char *option_id, const char *value);
int op_resource_set(const char *package_id, const char *feature_id, const char *resource_id, const char *path);
int op_asset(const char *name, char *out, size_t out_size);
int op_install(const char *archive_path);
int op_commit(const char *rom_path);
int op_apply(const vmod_patch *patches, uint64_t patch_count, const char *const *hook_claims, uint64_t hook_count,
             const vmod_engine *engine, uint8_t *out32);

} // namespace VorelMod
