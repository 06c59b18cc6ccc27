// Shared by the account client's files (jobs, HTTP exchange, account file) and by its tests and
// fuzz target. Callers use vnet_auth.h.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <atomic>

inline constexpr int VNET_AUTH_DEFAULT_PORT = 8765;
inline constexpr size_t VNET_AUTH_RESPONSE_MAX = 4095;  // bytes of a response read
inline constexpr size_t VNET_AUTH_PLAIN_FILE_MAX = 167; // bytes of a plain account file
inline constexpr int VNET_AUTH_CONNECT_TIMEOUT_MS = 5000;
inline constexpr int VNET_AUTH_IO_TIMEOUT_MS = 5000;
inline constexpr int VNET_AUTH_REQUEST_DEADLINE_MS = 15000; // one whole request, however it trickles

// Copies text[0 .. length) into out cut to capacity - 1 bytes, with a NUL (nothing for a null
// out or zero capacity).
void auth_copy_cut(char *out, size_t capacity, const char *text, size_t length);
// Overwrites n bytes with zeros in a way the compiler keeps (for secrets that leave scope).
void auth_wipe(void *p, size_t n);

// The sign-in server of a lobby URL: port 8765 and an empty host first; "ws://" or "wss://"
// dropped; the authority is the text up to the first "/" (cut to 191 bytes); when it holds a
// ":" and no "]" follows the last ":", the digits after it are the port and the text before it
// the host, otherwise the whole authority is the host. A port that is not 1..65535 keeps 8765.
void auth_parse_url(const char *url, char *host, size_t host_size, int *port);

// Reads one HTTP response (bytes as received, at most VNET_AUTH_RESPONSE_MAX): the status (the
// decimal number from byte 9), with the body (the text after the first blank line, cut to
// capacity - 1) in body; body is empty without a blank line. -4 when fewer than 12 bytes came
// or no status number is there.
int auth_parse_response(const char *response, size_t length, char *body, size_t capacity);

// What the log says of a sign-in server's answer: the text of its top-level "error" member,
// sealed for one log line and cut to 64 bytes, as error="..."; "(no error member)" when there
// is none. Nothing else of the body (session, secret, codes, names) is ever shown. Returns the
// length written (out gets a NUL).
size_t auth_log_error_member(const char *body, char *out, size_t capacity);

// Forms of an account file's bytes.
enum auth_file_form {
    AUTH_FILE_PLAIN = 1,     // the plain line: player id and secret filled
    AUTH_FILE_SEALED = 2,    // this platform's sealed form: unseal it
    AUTH_FILE_NO_BLANK = 0,  // a plain line without a blank: nothing loaded
    AUTH_FILE_UNKNOWN = -1,  // neither form
    AUTH_FILE_TOO_LONG = -2, // a plain-looking file over VNET_AUTH_PLAIN_FILE_MAX bytes
};

// Sorts the bytes of an account file (or of an unsealed secret) and, for the plain line, splits
// it: the text up to the first carriage return or line feed, split at the first blank; the
// player id cut to 63 bytes, the secret to 95. The outputs are emptied first.
int auth_parse_account(const uint8_t *data, size_t length, char *player_id, size_t player_id_size, char *secret,
                       size_t secret_size);

// Whether a response is the account service's own refusal of a saved account: a status of
// 401, 403 or 404 whose body (the whole of it, white space aside) is one well-formed JSON
// object with a top-level string member "error" of "unknown_account" or "revoked". Any other
// answer (a proxy's page, a web server without the account endpoints, a cut or malformed body)
// is no refusal: the saved account is kept. Bounded by the body's length (nesting at most 32).
int auth_account_refused(int status, const char *body);

// One blocking request to the sign-in server ("POST path" with a JSON body, "Connection:
// close"), for the worker thread. The connect is bounded by VNET_AUTH_CONNECT_TIMEOUT_MS, each
// send and receive by VNET_AUTH_IO_TIMEOUT_MS of silence, the whole request by
// VNET_AUTH_REQUEST_DEADLINE_MS (a response trickled byte by byte ends there as a short
// response); all of them end early when *cancel (may be null) becomes set. Returns the status with the body in out (cut
// to capacity - 1, empty without a blank line), or -1 the name lookup failed, -2 no address connected, -3 the send
// failed, -4 a short or no response (also after a cancel).
int auth_http_post(const char *host, int port, const char *path, const char *body, char *out, size_t capacity,
                   const std::atomic<int> *cancel);

// Tests: the whole-request deadline in ms (0 restores VNET_AUTH_REQUEST_DEADLINE_MS).
void auth_set_request_deadline_ms(int ms);

// ---- The account file (vnet_auth_file) ----
// Every call logs its outcome in one line (never the secret) and may block on the secret store.

// Loads the saved account at path into player_id and secret. A plain file is sealed in place
// when seal_plain is set and a store answers; otherwise it is left as it is, made readable by
// its owner only, with one warning. 1 loaded; 0 a file is there but holds no usable account
// (nothing is deleted); -1 no file.
int auth_file_load(const char *path, int seal_plain, char *player_id, size_t player_id_size, char *secret,
                   size_t secret_size);
// Seals the account into the store and writes its sealed form to path (folder 0700, file 0600,
// replaced atomically); the item of the file it replaces is deleted. 1 saved; 0 not saved (no
// store answers, or the store or the file refused), with one line saying so.
int auth_file_save(const char *path, const char *player_id, const char *secret);
// Deletes the file at path and the store item its sealed form names.
void auth_file_forget(const char *path);
