// The user's secret store on Linux and other Unix systems: the freedesktop Secret Service
// through libsecret (built in where the platform library is configured with PL_SECRET_LIBSECRET,
// otherwise no store answers), and the private folders and files around the sealed form.
#ifndef _WIN32
#include "platform/pl_secret.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/pl_os.h"

#ifdef PL_SECRET_LIBSECRET
#include <libsecret/secret.h>
#endif

namespace {

// The sealed form: this line, then the item id as 32 lower-case hexadecimal digits and a
// line feed.
const char k_magic[] = "rez-sealed-secret 1 secret-service\n";
constexpr size_t k_magic_len = sizeof k_magic - 1;
constexpr size_t k_id_len = 32;

void clear(char *out, size_t out_size)
{
    if (out && out_size > 0)
        out[0] = 0;
}

// The item id of a sealed form into id (k_id_len + 1 bytes); 0 when the bytes are not one.
int parse_sealed(const void *sealed, size_t len, char *id)
{
    const char *p = static_cast<const char *>(sealed);
    if (!p || len != k_magic_len + k_id_len + 1 || memcmp(p, k_magic, k_magic_len) != 0 || p[len - 1] != '\n')
        return 0;
    for (size_t i = 0; i < k_id_len; ++i) {
        char c = p[k_magic_len + i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return 0;
        id[i] = c;
    }
    id[k_id_len] = 0;
    return 1;
}

#ifdef PL_SECRET_LIBSECRET

const SecretSchema *schema(void)
{
    static const SecretSchema s = {
        "org.rez.SealedSecret",
        SECRET_SCHEMA_NONE,
        {
            {"item", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

// Whether a session bus can be reached at all. Without one libsecret would try to start a bus
// by itself (autolaunch), which a bare SSH login must not do.
int session_bus_present(void)
{
    char value[1024];
    if (pl_os_env("DBUS_SESSION_BUS_ADDRESS", value, sizeof value))
        return 1;
    char runtime[900];
    if (!pl_os_env("XDG_RUNTIME_DIR", runtime, sizeof runtime))
        return 0;
    snprintf(value, sizeof value, "%s/bus", runtime);
    struct stat st;
    return stat(value, &st) == 0 && S_ISSOCK(st.st_mode);
}

// The result a failed call maps to: no store when the service or the bus is not there.
int error_result(GError *error)
{
    int r = PL_SECRET_FAILED;
    if (error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR))
        r = PL_SECRET_NO_STORE;
    if (error)
        g_error_free(error);
    return r;
}

#endif

} // namespace

int pl_secret_is_sealed(const void *data, size_t len)
{
    return data && len >= k_magic_len && memcmp(data, k_magic, k_magic_len) == 0;
}

int pl_secret_seal(const char *label, const char *text, char *sealed, size_t sealed_size, size_t *sealed_len)
{
    if (sealed_len)
        *sealed_len = 0;
    if (!text || !sealed || sealed_size < k_magic_len + k_id_len + 1 || strlen(text) > 1024)
        return PL_SECRET_FAILED;
#ifdef PL_SECRET_LIBSECRET
    if (!session_bus_present())
        return PL_SECRET_NO_STORE;
    unsigned char raw[k_id_len / 2];
    if (!pl_os_random_bytes(raw, sizeof raw))
        return PL_SECRET_FAILED;
    char id[k_id_len + 1];
    for (size_t i = 0; i < sizeof raw; ++i)
        snprintf(id + 2 * i, 3, "%02x", raw[i]);
    GError *error = nullptr;
    gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label ? label : "secret", text,
                                                 nullptr, &error, "item", id, nullptr);
    if (!stored)
        return error_result(error);
    memcpy(sealed, k_magic, k_magic_len);
    memcpy(sealed + k_magic_len, id, k_id_len);
    sealed[k_magic_len + k_id_len] = '\n';
    if (sealed_len)
        *sealed_len = k_magic_len + k_id_len + 1;
    return PL_SECRET_OK;
#else
    (void)label;
    return PL_SECRET_NO_STORE;
#endif
}

int pl_secret_unseal(const void *sealed, size_t sealed_len, char *out, size_t out_size)
{
    clear(out, out_size);
    char id[k_id_len + 1];
    if (!parse_sealed(sealed, sealed_len, id))
        return PL_SECRET_BAD_FORM;
    if (!out || out_size == 0)
        return PL_SECRET_FAILED;
#ifdef PL_SECRET_LIBSECRET
    if (!session_bus_present())
        return PL_SECRET_NO_STORE;
    GError *error = nullptr;
    gchar *found = secret_password_lookup_sync(schema(), nullptr, &error, "item", id, nullptr);
    if (!found)
        return error ? error_result(error) : PL_SECRET_NOT_FOUND;
    size_t n = strlen(found);
    int r = PL_SECRET_FAILED;
    if (n < out_size) {
        memcpy(out, found, n + 1);
        r = PL_SECRET_OK;
    }
    secret_password_free(found); // wipes the text before freeing it
    return r;
#else
    return PL_SECRET_NO_STORE;
#endif
}

int pl_secret_forget(const void *sealed, size_t sealed_len)
{
    char id[k_id_len + 1];
    if (!parse_sealed(sealed, sealed_len, id))
        return PL_SECRET_BAD_FORM;
#ifdef PL_SECRET_LIBSECRET
    if (!session_bus_present())
        return PL_SECRET_NO_STORE;
    GError *error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "item", id, nullptr);
    // FALSE without an error: nothing matched, the item was already gone.
    return error ? error_result(error) : PL_SECRET_OK;
#else
    return PL_SECRET_NO_STORE;
#endif
}

int pl_secret_user_folder(const char *program, char *out, size_t out_size)
{
    clear(out, out_size);
    if (!program || !program[0] || !out)
        return 0;
    char base[1024];
    int n = -1;
    if (pl_os_env("XDG_CONFIG_HOME", base, sizeof base) && base[0] == '/')
        n = snprintf(out, out_size, "%s/%s", base, program);
    else if (pl_os_env("HOME", base, sizeof base))
        n = snprintf(out, out_size, "%s/.config/%s", base, program);
    if (n < 0 || (size_t)n >= out_size) {
        clear(out, out_size);
        return 0;
    }
    return 1;
}

int pl_secret_make_private_folder(const char *path)
{
    if (!path || !path[0])
        return 0;
    char folder[4096];
    size_t n = strlen(path);
    if (n >= sizeof folder)
        return 0;
    memcpy(folder, path, n + 1);
    char *slash = strrchr(folder, '/');
    if (!slash)
        return 1; // the working folder
    if (slash == folder)
        return 1;
    *slash = 0;
    // Each missing level from the top down, owner only.
    for (char *p = folder + 1;; ++p) {
        if (*p == '/' || *p == 0) {
            char keep = *p;
            *p = 0;
            if (mkdir(folder, 0700) != 0 && errno != EEXIST)
                return 0;
            *p = keep;
            if (!keep)
                break;
        }
    }
    struct stat st;
    return stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
}

int pl_secret_file_open_to_others(const char *path)
{
    struct stat st;
    if (!path || lstat(path, &st) != 0)
        return -1;
    return (st.st_mode & 077) != 0;
}

int pl_secret_file_make_private(const char *path)
{
    // Opened without following a link, so that a link never lends its target our mode change,
    // and without waiting, so that a FIFO under the name cannot block the caller.
    int fd = path ? open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK) : -1;
    if (fd < 0)
        return 0;
    struct stat st;
    int ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fchmod(fd, 0600) == 0;
    close(fd);
    return ok;
}

#endif // !_WIN32
