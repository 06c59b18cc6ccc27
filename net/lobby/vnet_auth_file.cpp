// The account file: its two forms (the plain line of older versions, the sealed form of the
// user's secret store), loading, saving and forgetting.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/lobby/vnet_auth_internal.h"
#include "platform/pl_file.h"
#include "platform/pl_secret.h"

namespace {

// Equal to the size of the buffer save_sealed seals into, so a sealed file it wrote stays within
// the read limit.
constexpr uint64_t k_file_limit = PL_SECRET_SEALED_MAX;
const char k_label[] = "Zorvan 4 netplay sign-in";

// Zero bytes pass, so an empty file is reported as having no blank rather than as an unknown form.
// A tab or any byte from 0x7f up fails.
int printable_or_break(const uint8_t *data, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (!((data[i] >= 0x20 && data[i] < 0x7f) || data[i] == '\r' || data[i] == '\n'))
            return 0;
    return 1;
}

// The whole file (at most k_file_limit bytes) into a fresh buffer: 1 read, 0 unusable, -1 none.
int read_file(const char *path, uint8_t **data, size_t *size)
{
    int r = pl_file_read_whole(path, 0, k_file_limit, data, size);
    if (r == PL_FILE_READ_OK)
        return 1;
    // Only a file that does not exist gives -1, and load_account looks in the working folder on
    // that value alone. Other failures give 0, so an unreadable configured file does not bring an
    // older one back.
    if (r == PL_FILE_READ_NO_FILE && errno == ENOENT)
        return -1;
    if (r == PL_FILE_READ_TOO_LARGE)
        fprintf(stderr, "vnet_account: the account file %s is too long; no saved sign-in\n", path);
    else
        fprintf(stderr, "vnet_account: cannot read the account file %s (%s); no saved sign-in\n", path,
                strerror(errno));
    return 0;
}

int save_sealed(const char *path, const char *player_id, const char *secret, int *no_store);

// The buffer can hold the plain account line, so it is wiped before it is freed. Null is accepted.
void free_wiped(uint8_t *data, size_t size)
{
    if (data) {
        auth_wipe(data, size);
        free(data);
    }
}

} // namespace

// Splits the first line at its first blank; later blanks belong to the secret. For "ab12 s3cret\n"
// line is 11 and id_len 4, which leaves 11 - 4 - 1 = 6 bytes of secret. "ab12 " still counts as
// plain with an empty secret, so callers must test secret[0].
int auth_parse_account(const uint8_t *data, size_t length, char *player_id, size_t player_id_size, char *secret,
                       size_t secret_size)
{
    auth_copy_cut(player_id, player_id_size, "", 0);
    auth_copy_cut(secret, secret_size, "", 0);
    if (!data)
        return AUTH_FILE_UNKNOWN;
    // Tested before the plain checks, so sealed data is not held to the printable rule or the
    // plain length limit.
    if (pl_secret_is_sealed(data, length))
        return AUTH_FILE_SEALED;
    if (!printable_or_break(data, length))
        return AUTH_FILE_UNKNOWN;
    if (length > VNET_AUTH_PLAIN_FILE_MAX)
        return AUTH_FILE_TOO_LONG;
    size_t line = 0;
    while (line < length && data[line] != '\r' && data[line] != '\n')
        ++line;
    const char *text = reinterpret_cast<const char *>(data);
    const void *blank = memchr(text, ' ', line);
    if (!blank)
        return AUTH_FILE_NO_BLANK;
    size_t id_len = (size_t)(static_cast<const char *>(blank) - text);
    // The caps of 64 and 96 match player_id and secret in vnet_account, whatever larger sizes the
    // caller passes.
    auth_copy_cut(player_id, player_id_size < 64 ? player_id_size : 64, text, id_len);
    auth_copy_cut(secret, secret_size < 96 ? secret_size : 96, text + id_len + 1, line - id_len - 1);
    return AUTH_FILE_PLAIN;
}

// Returns 1 with the account filled in, 0 when a file is there but gives no account, -1 when there
// is no file. With seal_plain set, a plain file is also rewritten in sealed form at the same path.
int auth_file_load(const char *path, int seal_plain, char *player_id, size_t player_id_size, char *secret,
                   size_t secret_size)
{
    auth_copy_cut(player_id, player_id_size, "", 0);
    auth_copy_cut(secret, secret_size, "", 0);
    uint8_t *data = nullptr;
    size_t size = 0;
    int got = read_file(path, &data, &size);
    if (got <= 0)
        return got;
    int form = auth_parse_account(data, size, player_id, player_id_size, secret, secret_size);
    int loaded = 0;
    switch (form) {
    case AUTH_FILE_SEALED: {
        char line[256];
        int r = pl_secret_unseal(data, size, line, sizeof line);
        if (r == PL_SECRET_OK) {
            // The unsealed text is the same "id secret" line, so the parser runs a second time;
            // any result but plain counts as not loaded.
            loaded = auth_parse_account(reinterpret_cast<const uint8_t *>(line), strlen(line), player_id,
                                        player_id_size, secret, secret_size) == AUTH_FILE_PLAIN;
            if (!loaded)
                fprintf(stderr, "vnet_account: the secret store's item for %s is not an account; no saved sign-in\n",
                        path);
        } else if (r == PL_SECRET_NOT_FOUND) {
            fprintf(stderr, "vnet_account: the secret store no longer holds the sign-in %s names; no saved sign-in\n",
                    path);
        } else if (r == PL_SECRET_NO_STORE) {
            fprintf(stderr, "vnet_account: no secret store answers; the saved sign-in in %s cannot be read now\n",
                    path);
        } else {
            fprintf(stderr, "vnet_account: the account file %s is in an unknown sealed form; no saved sign-in\n", path);
        }
        auth_wipe(line, sizeof line);
        break;
    }
    case AUTH_FILE_PLAIN: {
        // Set before sealing is tried: a store that fails must not cost the player a sign-in that
        // was read correctly.
        loaded = 1;
        if (pl_secret_file_open_to_others(path) == 1 && pl_secret_file_make_private(path))
            fprintf(stderr, "vnet_account: the account file %s was readable by others; now owner only\n", path);
        int no_store = 0;
        // load_account passes 0 for the working-folder file, because it saves the account to the
        // configured path itself and then deletes the old file.
        if (!seal_plain || save_sealed(path, player_id, secret, &no_store))
            break;
        fprintf(stderr,
                "vnet_account: warning: %s holds the sign-in unsealed; it stays as it is until a secret "
                "store answers\n",
                path);
        break;
    }
    case AUTH_FILE_NO_BLANK:
        fprintf(stderr, "vnet_account: the account file %s holds no account line; no saved sign-in\n", path);
        break;
    case AUTH_FILE_TOO_LONG:
        fprintf(stderr, "vnet_account: the account file %s is too long; no saved sign-in\n", path);
        break;
    default:
        fprintf(stderr, "vnet_account: the account file %s is in an unknown form; no saved sign-in\n", path);
        break;
    }
    if (!loaded) {
        auth_copy_cut(player_id, player_id_size, "", 0);
        auth_wipe(secret, secret_size);
    }
    free_wiped(data, size);
    return loaded;
}

namespace {

// auth_file_save without the line for a store that does not answer (*no_store set then).
int save_sealed(const char *path, const char *player_id, const char *secret, int *no_store)
{
    *no_store = 0;
    // The longest pair the parser yields needs 63 + 1 + 95 + 1 bytes plus the terminator, 161 in
    // all. A longer line is refused, since a cut secret would be useless.
    char line[200];
    int n = snprintf(line, sizeof line, "%s %s\n", player_id ? player_id : "", secret ? secret : "");
    if (n < 0 || (size_t)n >= sizeof line)
        return 0;
    char sealed[PL_SECRET_SEALED_MAX];
    size_t sealed_len = 0;
    int r = pl_secret_seal(k_label, line, sealed, sizeof sealed, &sealed_len);
    auth_wipe(line, sizeof line);
    if (r == PL_SECRET_NO_STORE) {
        *no_store = 1;
        return 0;
    }
    if (r != PL_SECRET_OK) {
        fprintf(stderr, "vnet_account: the secret store refused the sign-in; it is not saved\n");
        return 0;
    }
    // The item the old file names goes once the new file is in place.
    uint8_t *old = nullptr;
    size_t old_size = 0;
    // Read before the replacement, which overwrites the only reference to the old store item. A
    // plain or missing file names no item, so old becomes null.
    if (read_file(path, &old, &old_size) != 1 || !pl_secret_is_sealed(old, old_size)) {
        free_wiped(old, old_size);
        old = nullptr;
    }
    if (!pl_secret_make_private_folder(path) ||
        !pl_file_replace_ex(path, sealed, sealed_len, PL_FILE_REPLACE_PRIVATE)) {
        fprintf(stderr, "vnet_account: cannot write the account file %s (%s); this sign-in is not saved\n", path,
                strerror(errno));
        // No file names the new item after a failed write, so it is removed from the store here.
        // The old item stays, as the old file may still refer to it.
        pl_secret_forget(sealed, sealed_len);
        free_wiped(old, old_size);
        return 0;
    }
    if (old)
        pl_secret_forget(old, old_size);
    free_wiped(old, old_size);
    return 1;
}

} // namespace

int auth_file_save(const char *path, const char *player_id, const char *secret)
{
    int no_store = 0;
    int saved = save_sealed(path, player_id, secret, &no_store);
    if (no_store)
        fprintf(stderr, "vnet_account: no secret store answers (no session bus or keyring); this sign-in is not "
                        "saved\n");
    return saved;
}

// The store item goes first, because the file's sealed bytes are what identify it. If the file
// cannot be read or is plain, only the deletion is tried.
void auth_file_forget(const char *path)
{
    uint8_t *data = nullptr;
    size_t size = 0;
    if (pl_file_read_whole(path, 0, k_file_limit, &data, &size) == PL_FILE_READ_OK && pl_secret_is_sealed(data, size))
        pl_secret_forget(data, size);
    free_wiped(data, size);
    // A missing file is no error: signing out also comes here when nothing was ever saved.
    if (!pl_file_unlink(path) && errno != ENOENT)
        fprintf(stderr, "vnet_account: cannot delete the account file %s (%s)\n", path, strerror(errno));
}
