// The diagnostics wrapper of the launcher's mod provider (see rez_diagnostics_provider.h).
#include "host/rez_diagnostics_provider.h"

#include <string.h>

#include "diagnostics/rez_diagnostics.h"

namespace {

// Puts logging in front of a mod provider's feature switch and commit entries. The factory at the
// end keeps the provider's pointer here and a copy of its table in s_wrapped. Both replacements
// call through the pointer, so the provider must outlive the copy's use; entries not replaced go
// straight to it.
const VorelLauncherCModProvider *s_provider;
VorelLauncherCModProvider s_wrapped;

// A fixed text field of a provider row as a terminated text.
template <size_t N>
const char *field(char (&text)[N])
{
    // Overwrites the last byte, so a full char[4] field loses its fourth character but %s stops
    // inside the array.
    text[N - 1] = 0;
    return text;
}

void log_selection()
{
    if (!rez_diagnostics_active() || !s_provider || !s_provider->feature_count || !s_provider->feature_get)
        return;
    int count = s_provider->feature_count(s_provider->user);
    for (int i = 0; i < count; i++) {
        static VorelLauncherCModFeature row; // 4 KB: kept off the stack of the commit worker
        // The static row is reused on each pass; clearing it keeps one feature's texts out of the
        // next.
        memset(&row, 0, sizeof row);
        if (!s_provider->feature_get(s_provider->user, i, &row) || !row.enabled)
            continue;
        rez_diagnostics_note("enabled mod package=%s version=%s feature=%s", field(row.package_id),
                             field(row.package_version), field(row.id));
    }
}

int enable_feature(void *user, const char *package_id, const char *feature_id, int enabled)
{
    int result = s_provider->feature_enable(user, package_id, feature_id, enabled);
    // Runs after the switch, so the sync comes once the provider has handled the change and before
    // the note.
    rez_diagnostics_sync();
    rez_diagnostics_note("launcher feature package=%s feature=%s enabled=%d result=%d", package_id ? package_id : "",
                         feature_id ? feature_id : "", enabled, result);
    return result;
}

int commit(void *user, const char *image_path)
{
    rez_diagnostics_sync();
    rez_diagnostics_note("PLAY: committing selected mods and verifying ROM");
    log_selection();
    int result = s_provider->commit(user, image_path);
    const char *error = "";
    // A zero result is the failure case; only then is the error text fetched, with null turned
    // into an empty text.
    if (!result && s_provider->error) {
        error = s_provider->error(user);
        if (!error)
            error = "";
    }
    rez_diagnostics_note("PLAY commit result=%d%s%s", result, result ? "" : " error=", result ? "" : error);
    return result;
}

} // namespace

const VorelLauncherCModProvider *rez_diagnostics_provider(const VorelLauncherCModProvider *provider)
{
    if (!provider)
        return nullptr;
    s_provider = provider;
    s_wrapped = *provider;
    log_selection();
    // A null entry stays null in the copy, so callers can still see that it is absent.
    if (provider->feature_enable)
        s_wrapped.feature_enable = enable_feature;
    if (provider->commit)
        s_wrapped.commit = commit;
    return &s_wrapped;
}
