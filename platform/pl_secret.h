// The user's secret store: keeps a short secret text where only the same user, on the same
// machine, can read it back, and hands the caller a sealed form to keep in its own file.
//
// Linux: the freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret. The secret
// becomes one item of the user's default collection, found again by a random item id; the
// sealed form is a magic line and that id, never the secret. The store is encrypted at rest
// and unlocked by the user's login; the program holds no key of its own.
// Windows: the user-scope data protection of the system; the sealed form is its blob.
//
// Every call blocks on the store (a D-Bus round trip on Linux); call them off the UI thread
// where that matters. Any thread; nothing here prints or logs, and no secret is ever written
// anywhere but into the store.
#pragma once

#include <stddef.h>

enum pl_secret_result {
    PL_SECRET_OK = 1,
    PL_SECRET_NO_STORE = 0,   // no store answers (no session bus, no Secret Service running)
    PL_SECRET_NOT_FOUND = -1, // the sealed form names an item that is gone
    PL_SECRET_BAD_FORM = -2,  // the bytes are not a sealed form of this platform
    PL_SECRET_FAILED = -3,    // the store answered with an error, or the output does not fit
};

// The largest sealed form any platform writes.
inline constexpr size_t PL_SECRET_SEALED_MAX = 2048;

// Stores text (NUL-terminated, at most 1 KiB) under the label shown in the user's keyring
// manager, and writes its sealed form into sealed (sealed_size bytes; *sealed_len gets its
// length, no NUL). PL_SECRET_OK, PL_SECRET_NO_STORE or PL_SECRET_FAILED.
int pl_secret_seal(const char *label, const char *text, char *sealed, size_t sealed_size, size_t *sealed_len);

// Reads the secret a sealed form names into out (NUL-terminated; out_size includes the NUL).
// PL_SECRET_OK; PL_SECRET_BAD_FORM; PL_SECRET_NOT_FOUND (the item is gone); PL_SECRET_NO_STORE;
// PL_SECRET_FAILED (also a secret longer than out_size - 1). out is emptied on every failure.
int pl_secret_unseal(const void *sealed, size_t sealed_len, char *out, size_t out_size);

// Deletes the item a sealed form names. PL_SECRET_OK (also when it was already gone where the
// platform can tell), PL_SECRET_BAD_FORM, PL_SECRET_NO_STORE or PL_SECRET_FAILED. Windows keeps
// nothing outside the sealed form: OK.
int pl_secret_forget(const void *sealed, size_t sealed_len);

// 1 when the bytes begin as this platform's sealed form (whether or not the item exists).
int pl_secret_is_sealed(const void *data, size_t len);

// The per-user settings folder of a program: $XDG_CONFIG_HOME/<program>, else
// $HOME/.config/<program> (Windows: %APPDATA%\<program>). 1 with the path in out; 0 when no
// base folder is known or it does not fit (out emptied). Creates nothing.
int pl_secret_user_folder(const char *program, char *out, size_t out_size);

// Creates the folder that holds path (and missing folders above it) readable by its owner only
// (0700); an existing folder is left as it is. 1, or 0 when it cannot be made.
int pl_secret_make_private_folder(const char *path);

// Whether others than the owner may read or write the file at path: 1 they may, 0 they may
// not, -1 when it cannot be told (missing file). Windows: 0.
int pl_secret_file_open_to_others(const char *path);

// Makes the file at path readable and writable by its owner only (0600). 1, or 0 on failure
// (also for anything but a regular file, which is left alone without waiting on it).
int pl_secret_file_make_private(const char *path);
