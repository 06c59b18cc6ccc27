// Generic mod runtime: byte patches and hook claims applied to a host engine as one
// guarded transaction with rollback.
#include "mods/package/runtime_flat_internal.h"
#include "mods/package/vmod_sha256.h"

#include <cstring>
#include <set>

namespace VorelMod {

namespace {

// Applies byte patches and hook claims to a host engine so that they take effect together or are
// undone. op_apply checks and copies the whole request before it opens the engine transaction,
// then compares the current bytes, writes the replacements and claims the hooks, in that order. A
// mismatch in the comparison needs only an abandoned transaction, while a later failure goes
// through roll_back when there are patches. The activation digest extends the identity that the
// commit stored.
constexpr uint64_t k_apply_max_patches = 4096;
constexpr uint64_t k_apply_max_claims = 4096;
constexpr uint64_t k_apply_max_bytes = 268435456; // 256 MiB

// An owned copy of one patch; saved has the same length as expected and replacement, so its size
// also gives the patch extent.
struct Patch {
    std::string space;
    uint64_t address = 0;
    std::vector<uint8_t> expected, replacement, saved;
};

void identity_bytes(std::vector<uint8_t> &buffer, const uint8_t *bytes, uint64_t size)
{
    identity_text(buffer, std::string(reinterpret_cast<const char *>(bytes), (size_t)size));
}

// Puts the saved bytes of patches [0, last] back, highest first, then abandons the
// transaction. Returns 0 when every restore worked, -1 otherwise.
int roll_back(Runtime &rt, const vmod_engine &engine, std::vector<Patch> &patches, size_t last)
{
    bool all = true;
    // The patch at last is restored too, because its failed write may have changed some bytes.
    // With last = 2 the loop visits 2, 1 and 0.
    for (size_t k = last + 1; k-- > 0;) {
        Patch &p = patches[k];
        if (!engine.write(engine.user, p.space.c_str(), p.address, p.saved.data(), p.saved.size()))
            all = false;
    }
    engine.end(engine.user, 0);
    rt.last_error = all ? "Activation rolled back" : "Byte restoration failed; stop guest execution";
    return all ? 0 : -1;
}

} // namespace

// Returns 1 when everything was applied, 0 when it was refused or undone, and -1 when some saved
// bytes could not be put back.
int op_apply(const vmod_patch *patches, uint64_t patch_count, const char *const *hook_claims, uint64_t hook_count,
             const vmod_engine *engine, uint8_t *out32)
{
    Runtime &rt = state();
    auto refuse = [&](const char *message) {
        rt.last_error = message;
        return 0;
    };
    if (!rt.committed || !engine || !engine->game_id || !engine->rom_sha256 || rt.game_id != engine->game_id ||
        rt.rom_sha256 != engine->rom_sha256 || !engine->begin || !engine->read || !engine->write || !engine->end ||
        (patch_count && !patches) || (hook_count && (!hook_claims || !engine->claim_hook)) ||
        patch_count > k_apply_max_patches || hook_count > k_apply_max_claims)
        return refuse("Invalid or uncommitted activation plan");

    std::vector<uint8_t> digest_buffer(rt.identity.begin(), rt.identity.end());
    identity_text(digest_buffer, rt.game_id);
    identity_text(digest_buffer, rt.rom_sha256);

    std::vector<Patch> accepted;
    uint64_t total = 0;
    for (uint64_t i = 0; i < patch_count; i++) {
        const vmod_patch &p = patches[i];
        // Subtracting total keeps the sum from overflowing: with 268435400 bytes used, 56 remain
        // and a size of 57 is refused. The address test keeps end from wrapping.
        if (!p.space || !valid_id(p.space) || p.size == 0 || !p.expected || !p.replacement ||
            p.size > k_apply_max_bytes - total || p.address > UINT64_MAX - p.size)
            return refuse("Invalid patch extent");
        uint64_t end = p.address + p.size;
        // Ranges are half-open: after a patch of 4 bytes at 16, one at 20 in the same space is
        // accepted and one at 19 is refused.
        for (const Patch &earlier : accepted) {
            uint64_t earlier_end = earlier.address + earlier.saved.size();
            if (earlier.space == p.space && earlier.address < end && p.address < earlier_end)
                return refuse("Overlapping patch claims");
        }
        Patch copy;
        copy.space = p.space;
        copy.address = p.address;
        copy.expected.assign(p.expected, p.expected + p.size);
        copy.replacement.assign(p.replacement, p.replacement + p.size);
        copy.saved.assign((size_t)p.size, 0);
        total += p.size;
        identity_text(digest_buffer, copy.space);
        identity_text(digest_buffer, std::to_string(copy.address));
        identity_bytes(digest_buffer, copy.expected.data(), p.size);
        identity_bytes(digest_buffer, copy.replacement.data(), p.size);
        accepted.push_back(std::move(copy));
    }
    std::vector<std::string> claims;
    std::set<std::string> claimed;
    for (uint64_t i = 0; i < hook_count; i++) {
        const char *name = hook_claims[i];
        if (!name || !valid_id(name) || !claimed.insert(name).second)
            return refuse("Invalid or duplicate hook claim");
        claims.push_back(name);
        identity_text(digest_buffer, name);
    }
    uint8_t digest[32];
    vmod_sha256_compute(digest_buffer.data(), digest_buffer.size(), digest);

    if (!engine->begin(engine->user))
        return refuse("Engine transaction unavailable");
    // Every guard is read before the first write, so a mismatch leaves nothing to restore.
    for (Patch &p : accepted) {
        if (!engine->read(engine->user, p.space.c_str(), p.address, p.saved.data(), p.saved.size()) ||
            p.saved != p.expected) {
            engine->end(engine->user, 0);
            return refuse("Expected-byte guard failed");
        }
    }
    for (size_t k = 0; k < accepted.size(); k++) {
        Patch &p = accepted[k];
        if (!engine->write(engine->user, p.space.c_str(), p.address, p.replacement.data(), p.replacement.size()))
            return roll_back(rt, *engine, accepted, k);
    }
    for (const std::string &name : claims) {
        if (!engine->claim_hook(engine->user, name.c_str())) {
            // Without patches, size() - 1 would wrap around, so the transaction is abandoned here
            // directly.
            if (accepted.empty()) {
                engine->end(engine->user, 0);
                rt.last_error = "Activation rolled back";
                return 0;
            }
            return roll_back(rt, *engine, accepted, accepted.size() - 1);
        }
    }
    engine->end(engine->user, 1);
    if (out32)
        std::memcpy(out32, digest, 32);
    rt.last_error.clear();
    return 1;
}

} // namespace VorelMod
