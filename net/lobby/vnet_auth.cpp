// Accounts: the process-wide account record, the starters on the caller's thread and the jobs
// of the worker thread (sign in, restore, change handle, sign out).
#include "net/lobby/vnet_auth.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "net/lobby/vnet_auth_internal.h"
#include "net/lobby/vnet_lobby_client.h"
#include "net/lobby/vnet_open_url.h"
#include "net/lobby/vnet_sha256.h"
#include "platform/pl_secret.h"

namespace {

constexpr int kSessionBackoffMs[2] = {250, 750};
constexpr int kLoginPolls = 150;
constexpr size_t kBodyCapacity = VNET_AUTH_RESPONSE_MAX + 1;

enum job_kind { JOB_NONE = 0, JOB_SIGN_IN = 1, JOB_RESTORE = 2, JOB_SET_HANDLE = 3, JOB_SIGN_OUT = 4 };

const char k_err_not_offered[] = "This lobby server does not offer Discord sign-in.";
const char k_err_start[] = "Could not reach the lobby server to start the sign-in.";
const char k_err_browser[] = "Could not launch a browser. Check your default browser setup, then press Retry.";
const char k_err_expired[] = "That sign-in expired before it finished. Press Retry to start a new one.";
const char k_err_lost[] = "Lost contact with the lobby server during sign-in. Press Retry.";
const char k_err_incomplete[] = "Discord sign-in did not complete. Press Retry.";
const char k_err_slow[] = "Discord did not answer in time. Press Retry.";
const char k_err_saved[] = "Could not reach the sign-in server. Your sign-in is saved; this will retry next time.";
const char k_err_busy[] = "Still finishing the last sign-in attempt. Try again in a moment.";
const char k_err_sign_in_first[] = "Sign in before changing your name.";
const char k_err_no_server[] = "Could not reach the lobby server.";
const char k_err_bad_name[] = "That name can't be used. Please pick another one.";
const char k_err_no_thread[] = "Could not start the sign-in. Press Retry.";
const char k_err_forgotten[] = "The server no longer knows this account; sign in again.";

// The one account record. The state and the texts are written and read under `lock`; busy and
// cancel are atomic words (the worker clears busy last, with release order).
struct vnet_account {
    char host[192] = "";               // sign-in server host, from the lobby URL
    int port = VNET_AUTH_DEFAULT_PORT; // 8765 until a URL gives one
    int state = 0;                     // vnet_account_state_code
    int not_offered = 0;               // the server offers no Discord sign-in
    std::atomic<int> cancel{0};        // asks the running job to stop
    std::atomic<int> busy{0};          // a job runs
    char secret[96] = "";              // the account secret (at most 95 bytes)
    char session[1024] = "";           // session token; empty when none
    char player_id[64] = "";
    char handle[64] = "";
    char username[64] = "";
    char error[192] = "";           // last error for display; empty when none
    char device_code[128] = "";     // code of the running sign-in
    char login_url[1024] = "";      // its address, kept while no browser could be opened for it
    char requested_handle[64] = ""; // parameter of the change-handle job
    int job_kind = 0;               // job_kind
    int worker_started = 0;
    std::thread worker;    // the last worker thread
    int loaded = 0;        // the account file was read (once per process)
    int restore_tried = 0; // the restore job was started (once per process)

    char secret_path[512] = ""; // empty: "netplay_secret" in the working folder
    std::mutex lock;

    ~vnet_account() { stop(); }
    void stop()
    {
        cancel.store(1, std::memory_order_release);
        if (worker.joinable())
            worker.join();
    }
};

vnet_account &acct()
{
    static vnet_account a;
    return a;
}

// Copies text into out, cut to size - 1 bytes and terminated.
void set_text(char *out, size_t size, const char *text)
{
    if (size == 0)
        return;
    size_t n = text ? strnlen(text, size - 1) : 0;
    if (n)
        memcpy(out, text, n);
    out[n] = 0;
}

// What a job works with: copied under the lock when it starts.
struct job_context {
    char host[192];
    int port;
    char path[512];
};

job_context context_of(vnet_account &a)
{
    std::lock_guard<std::mutex> hold(a.lock);
    job_context c;
    set_text(c.host, sizeof c.host, a.host);
    c.port = a.port;
    set_text(c.path, sizeof c.path, a.secret_path[0] ? a.secret_path : "netplay_secret");
    return c;
}

int cancelled(void) { return acct().cancel.load(std::memory_order_acquire) != 0; }

// Sleeps ms in 10 ms steps; 0 when the cancel flag cut it short.
int wait_ms(int ms)
{
    for (int waited = 0; waited < ms; waited += 10) {
        if (cancelled())
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !cancelled();
}

void fail(const char *error, int state)
{
    vnet_account &a = acct();
    std::lock_guard<std::mutex> hold(a.lock);
    set_text(a.error, sizeof a.error, error);
    if (state >= 0)
        a.state = state;
}

// A flat JSON object of (name, value, bound of the escaped value) members.
struct member {
    const char *name;
    const char *value;
    size_t bound;
};

std::string json_body(std::initializer_list<member> members)
{
    std::string out = "{";
    for (const member &m : members) {
        char escaped[512];
        size_t bound = m.bound < sizeof escaped - 1 ? m.bound : sizeof escaped - 1;
        size_t n = vnet_lobby_json_escape(m.value ? m.value : "", escaped, bound + 1);
        if (out.size() > 1)
            out += ",";
        out += "\"";
        out += m.name;
        out += "\":\"";
        out.append(escaped, n);
        out += "\"";
        auth_wipe(escaped, sizeof escaped);
    }
    out += "}";
    return out;
}

int post(const job_context &c, const char *path, const std::string &body, char *out)
{
    return auth_http_post(c.host, c.port, path, body.c_str(), out, kBodyCapacity, &acct().cancel);
}

int get_str(const char *json, const char *name, char *out, size_t capacity)
{
    return vnet_lobby_json_get_str(json, name, out, capacity) != nullptr;
}

// 1 when the answer is the account service's refusal; a refusal-like status without its words
// is logged (its status and error member only) and counts as not reached.
int refused(const char *path, int status, const char *body)
{
    if (auth_account_refused(status, body))
        return 1;
    if (status == 401 || status == 403 || status == 404) {
        char shown[96];
        auth_log_error_member(body, shown, sizeof shown);
        fprintf(stderr,
                "vnet_account: %s answered HTTP %d without the account service's refusal; the saved sign-in "
                "is kept: %s\n",
                path, status, shown);
    }
    return 0;
}

// Challenge and proof: 0 with nonce (128 bytes) and proof (65 bytes) filled; 1 the account
// service refused the account in its own words (unknown or revoked, auth_account_refused); 2 any
// other failure, a bare 401, 403 or 404 from whatever answers at the address included.
int challenge(const job_context &c, const char *player_id, const char *secret, char *nonce, char *proof)
{
    char *body = new char[kBodyCapacity];
    int status = post(c, "/auth/challenge", json_body({{"player_id", player_id, 126}}), body);
    int r = 2;
    if (refused("/auth/challenge", status, body)) {
        r = 1;
    } else if (status == 200 && get_str(body, "nonce", nonce, 128)) {
        uint8_t digest[32];
        char key[65];
        vnet_sha256_compute(secret, strlen(secret), digest);
        pl_hex_lower(digest, sizeof digest, key);
        hmac_sha256_hex(key, nonce, proof);
        auth_wipe(key, sizeof key);
        auth_wipe(digest, sizeof digest);
        r = 0;
    }
    auth_wipe(body, kBodyCapacity);
    delete[] body;
    return r;
}

// The held player id and secret, copied under the lock.
void held_account(char *player_id, char *secret)
{
    vnet_account &a = acct();
    std::lock_guard<std::mutex> hold(a.lock);
    memcpy(player_id, a.player_id, sizeof a.player_id);
    memcpy(secret, a.secret, sizeof a.secret);
}

// Takes session token, handle and user name from a response (each emptied first).
void take_session(const char *body)
{
    vnet_account &a = acct();
    std::lock_guard<std::mutex> hold(a.lock);
    a.session[0] = a.handle[0] = a.username[0] = 0;
    get_str(body, "session", a.session, sizeof a.session);
    get_str(body, "handle", a.handle, sizeof a.handle);
    get_str(body, "discord_username", a.username, sizeof a.username);
}

// Proof of the saved secret: 0 signed in, 1 the account service refused the account (or none is
// held), 2 not reached, no session given, or an answer that is not the service's own refusal.
int prove_and_get_session(const job_context &c)
{
    char player_id[64], secret[96], nonce[128], proof[65];
    held_account(player_id, secret);
    if (!secret[0] || !player_id[0])
        return 1;
    int r = challenge(c, player_id, secret, nonce, proof);
    auth_wipe(secret, sizeof secret);
    if (r != 0)
        return r;
    char *body = new char[kBodyCapacity];
    int status = post(c, "/auth/session",
                      json_body({{"player_id", player_id, 126}, {"nonce", nonce, 127}, {"proof", proof, 64}}), body);
    auth_wipe(nonce, sizeof nonce);
    auth_wipe(proof, sizeof proof);
    if (refused("/auth/session", status, body)) {
        r = 1;
    } else if (status != 200) {
        r = 2;
    } else {
        take_session(body);
        vnet_account &a = acct();
        std::lock_guard<std::mutex> hold(a.lock);
        r = a.session[0] ? 0 : 2;
    }
    auth_wipe(body, kBodyCapacity);
    delete[] body;
    return r;
}

void forget_account(const job_context &c)
{
    auth_file_forget(c.path);
    vnet_account &a = acct();
    std::lock_guard<std::mutex> hold(a.lock);
    auth_wipe(a.secret, sizeof a.secret);
    a.player_id[0] = 0;
}

void login_succeeded(const job_context &c, const char *body)
{
    take_session(body);
    char player_id[64], secret[256];
    if (get_str(body, "netplay_secret", secret, sizeof secret) &&
        get_str(body, "player_id", player_id, sizeof player_id)) {
        if (strlen(secret) > 95 || !secret[0] || !player_id[0]) {
            fprintf(stderr, "vnet_account: the server's account secret does not fit; this sign-in is not saved\n");
        } else {
            auth_file_save(c.path, player_id, secret);
            vnet_account &a = acct();
            std::lock_guard<std::mutex> hold(a.lock);
            set_text(a.secret, sizeof a.secret, secret);
            set_text(a.player_id, sizeof a.player_id, player_id);
        }
    }
    auth_wipe(secret, sizeof secret);
    vnet_account &a = acct();
    std::lock_guard<std::mutex> hold(a.lock);
    a.state = VNET_ACCOUNT_SIGNED_IN;
    a.error[0] = 0;
    a.login_url[0] = 0;
}

void job_login(const job_context &c, char *body)
{
    int status = post(c, "/auth/discord/start", "{}", body);
    if (cancelled())
        return;
    vnet_account &a = acct();
    if (status == 503) {
        {
            std::lock_guard<std::mutex> hold(a.lock);
            a.not_offered = 1;
        }
        fail(k_err_not_offered, VNET_ACCOUNT_FAILED);
        return;
    }
    char url[1024], code[128];
    if (status != 200 || !get_str(body, "url", url, sizeof url) || !get_str(body, "code", code, sizeof code)) {
        fail(k_err_start, VNET_ACCOUNT_FAILED);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(a.lock);
        set_text(a.device_code, sizeof a.device_code, code);
        a.not_offered = 0;
    }
    if (!vnet_open_url(url)) {
        // The sign-in goes on: the player can open its address by hand (the launcher shows it)
        // or press Retry once the browser is set up.
        std::lock_guard<std::mutex> hold(a.lock);
        set_text(a.error, sizeof a.error, k_err_browser);
        set_text(a.login_url, sizeof a.login_url, url);
    }
    const std::string poll_body = json_body({{"code", code, 158}});
    for (int poll = 0; poll < kLoginPolls; ++poll) {
        status = post(c, "/auth/discord/poll", poll_body, body);
        if (cancelled())
            return;
        if (status == 200) {
            login_succeeded(c, body);
            return;
        }
        if (status == 202) {
            for (int w = 0; w < 8; ++w)
                if (!wait_ms(250))
                    return;
            continue;
        }
        char shown[96];
        auth_log_error_member(body, shown, sizeof shown);
        fprintf(stderr, "vnet_account: poll ended with HTTP %d %s\n", status, shown);
        if (status == 403 && strstr(body, "expired"))
            fail(k_err_expired, VNET_ACCOUNT_FAILED);
        else if (status < 0)
            fail(k_err_lost, VNET_ACCOUNT_FAILED);
        else
            fail(k_err_incomplete, VNET_ACCOUNT_FAILED);
        return;
    }
    fail(k_err_slow, VNET_ACCOUNT_FAILED);
}

void job_restore(const job_context &c)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (cancelled())
            return;
        int r = prove_and_get_session(c);
        if (cancelled())
            return;
        vnet_account &a = acct();
        if (r == 0) {
            std::lock_guard<std::mutex> hold(a.lock);
            a.state = VNET_ACCOUNT_SIGNED_IN;
            return;
        }
        if (r == 1) {
            // Only the account service's own refusal gets here: the saved account is of no use
            // any more. The player is told (state failed, so the sign-in pages show the words).
            forget_account(c);
            {
                std::lock_guard<std::mutex> hold(a.lock);
                a.session[0] = 0;
            }
            fprintf(stderr, "vnet_account: the server refused the saved sign-in (unknown or revoked); it is deleted\n");
            fail(k_err_forgotten, VNET_ACCOUNT_FAILED);
            return;
        }
        if (attempt < 2 && !wait_ms(kSessionBackoffMs[attempt]))
            return;
    }
    {
        vnet_account &a = acct();
        std::lock_guard<std::mutex> hold(a.lock);
        a.session[0] = 0;
    }
    fail(k_err_saved, VNET_ACCOUNT_FAILED);
}

void job_set_handle(const job_context &c, char *body)
{
    char player_id[64], secret[96], nonce[128], proof[65], requested[64];
    held_account(player_id, secret);
    {
        vnet_account &a = acct();
        std::lock_guard<std::mutex> hold(a.lock);
        memcpy(requested, a.requested_handle, sizeof requested);
    }
    if (!secret[0] || !player_id[0]) {
        fail(k_err_sign_in_first, -1);
        return;
    }
    int r = challenge(c, player_id, secret, nonce, proof);
    auth_wipe(secret, sizeof secret);
    if (r != 0) {
        fail(k_err_no_server, -1);
        return;
    }
    int status = post(
        c, "/auth/handle",
        json_body(
            {{"player_id", player_id, 126}, {"nonce", nonce, 127}, {"proof", proof, 64}, {"handle", requested, 158}}),
        body);
    auth_wipe(nonce, sizeof nonce);
    auth_wipe(proof, sizeof proof);
    if (status != 200) {
        fail(k_err_bad_name, -1);
        return;
    }
    vnet_account &a = acct();
    std::lock_guard<std::mutex> hold(a.lock);
    a.handle[0] = 0;
    get_str(body, "handle", a.handle, sizeof a.handle);
}

void job_sign_out(const job_context &c, char *body)
{
    char player_id[64], secret[96], nonce[128], proof[65];
    held_account(player_id, secret);
    if (secret[0] && player_id[0] && challenge(c, player_id, secret, nonce, proof) == 0)
        post(c, "/auth/secret/revoke",
             json_body({{"player_id", player_id, 126}, {"nonce", nonce, 127}, {"proof", proof, 64}}), body);
    auth_wipe(secret, sizeof secret);
    auth_wipe(nonce, sizeof nonce);
    auth_wipe(proof, sizeof proof);
    forget_account(c);
    vnet_account &a = acct();
    std::lock_guard<std::mutex> hold(a.lock);
    a.session[0] = a.handle[0] = a.username[0] = 0;
    a.state = VNET_ACCOUNT_SIGNED_OUT;
}

void auth_worker(int kind)
{
    vnet_account &a = acct();
    job_context c = context_of(a);
    char *body = new char[kBodyCapacity];
    body[0] = 0;
    switch (kind) {
    case JOB_SIGN_IN:
        job_login(c, body);
        break;
    case JOB_RESTORE:
        job_restore(c);
        break;
    case JOB_SET_HANDLE:
        job_set_handle(c, body);
        break;
    case JOB_SIGN_OUT:
        job_sign_out(c, body);
        break;
    default:
        break;
    }
    auth_wipe(body, kBodyCapacity);
    delete[] body;
    {
        std::lock_guard<std::mutex> hold(a.lock);
        a.device_code[0] = 0;
    }
    a.busy.store(0, std::memory_order_release);
}

// Starts a job while none runs; -1 when the thread cannot be created.
int start_job(int kind)
{
    vnet_account &a = acct();
    if (a.busy.load(std::memory_order_acquire))
        return -1;
    if (a.worker.joinable())
        a.worker.join(); // it has cleared busy: only its return is left
    a.busy.store(1, std::memory_order_release);
    {
        std::lock_guard<std::mutex> hold(a.lock);
        a.job_kind = kind;
    }
    try {
        a.worker = std::thread(auth_worker, kind);
    } catch (...) {
        a.busy.store(0, std::memory_order_release);
        return -1;
    }
    a.worker_started = 1;
    return 0;
}

void load_account(void)
{
    vnet_account &a = acct();
    char configured[512];
    {
        std::lock_guard<std::mutex> hold(a.lock);
        a.state = VNET_ACCOUNT_SIGNED_OUT;
        auth_wipe(a.secret, sizeof a.secret);
        a.player_id[0] = 0;
        set_text(configured, sizeof configured, a.secret_path);
    }
    char player_id[64], secret[96];
    int r = auth_file_load(configured[0] ? configured : "netplay_secret", 1, player_id, sizeof player_id, secret,
                           sizeof secret);
    if (r == -1 && configured[0]) {
        // An account file of older versions in the working folder moves to the configured path.
        r = auth_file_load("netplay_secret", 0, player_id, sizeof player_id, secret, sizeof secret);
        if (r == 1 && secret[0] && auth_file_save(configured, player_id, secret))
            auth_file_forget("netplay_secret");
    }
    if (r == 1) {
        std::lock_guard<std::mutex> hold(a.lock);
        set_text(a.player_id, sizeof a.player_id, player_id);
        set_text(a.secret, sizeof a.secret, secret);
    }
    auth_wipe(secret, sizeof secret);
}

// The starters' wait for the running job: until busy clears or limit_ms passed on the clock,
// looking every step_ms.
void wait_idle_ms(int limit_ms, int step_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (acct().busy.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
}

// An accessor's copy of one text, refreshed under the lock.
template <size_t N>
const char *copy_out(char (&copy)[N], const char *field)
{
    vnet_account &a = acct();
    std::lock_guard<std::mutex> hold(a.lock);
    set_text(copy, N, field);
    return copy;
}

} // namespace

void vnet_account_set_secret_path(const char *path)
{
    vnet_account &a = acct();
    std::lock_guard<std::mutex> hold(a.lock);
    set_text(a.secret_path, sizeof a.secret_path, path);
}

int vnet_account_user_secret_path(const char *program, char *out, unsigned long out_size)
{
    char folder[512];
    if (!out || out_size == 0)
        return 0;
    out[0] = 0;
    if (!pl_secret_user_folder(program, folder, sizeof folder))
        return 0;
    int n = snprintf(out, out_size, "%s/netplay_secret", folder);
    if (n < 0 || (unsigned long)n >= out_size) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

void vnet_account_init(const char *lobby_url)
{
    vnet_account &a = acct();
    char host[192];
    int port = VNET_AUTH_DEFAULT_PORT;
    auth_parse_url(lobby_url, host, sizeof host, &port);
    int first;
    {
        std::lock_guard<std::mutex> hold(a.lock);
        set_text(a.host, sizeof a.host, host);
        a.port = port;
        first = !a.loaded;
        a.loaded = 1;
    }
    if (first)
        load_account();
}

void vnet_account_pump(void)
{
    vnet_account &a = acct();
    if (a.busy.load(std::memory_order_acquire))
        return;
    {
        std::lock_guard<std::mutex> hold(a.lock);
        if (!a.loaded || a.restore_tried || !a.secret[0] || !a.player_id[0] || a.state == VNET_ACCOUNT_SIGNED_IN)
            return;
        a.state = VNET_ACCOUNT_SIGNING_IN;
        a.restore_tried = 1;
    }
    a.cancel.store(0, std::memory_order_release);
    if (start_job(JOB_RESTORE) != 0)
        fail(k_err_no_thread, VNET_ACCOUNT_FAILED);
}

int vnet_account_available(void)
{
    vnet_account &a = acct();
    std::lock_guard<std::mutex> hold(a.lock);
    return !a.not_offered;
}

int vnet_account_login_begin(void)
{
    vnet_account &a = acct();
    if (a.busy.load(std::memory_order_acquire)) {
        a.cancel.store(1, std::memory_order_release);
        wait_idle_ms(2000, 50);
        if (a.busy.load(std::memory_order_acquire)) {
            fail(k_err_busy, -1);
            return -1;
        }
    }
    a.cancel.store(0, std::memory_order_release);
    {
        std::lock_guard<std::mutex> hold(a.lock);
        a.state = VNET_ACCOUNT_SIGNING_IN;
        a.error[0] = 0;
        a.login_url[0] = 0;
    }
    if (start_job(JOB_SIGN_IN) != 0) {
        fail(k_err_no_thread, VNET_ACCOUNT_FAILED);
        return -1;
    }
    return 0;
}

int vnet_account_login_cancel(void)
{
    vnet_account &a = acct();
    if (!a.busy.load(std::memory_order_acquire))
        return -1;
    {
        std::lock_guard<std::mutex> hold(a.lock);
        if (a.job_kind != JOB_SIGN_IN)
            return -1;
    }
    a.cancel.store(1, std::memory_order_release);
    std::lock_guard<std::mutex> hold(a.lock);
    if (a.state == VNET_ACCOUNT_SIGNING_IN)
        a.state = VNET_ACCOUNT_SIGNED_OUT;
    a.error[0] = 0;
    a.login_url[0] = 0;
    return 0;
}

int vnet_account_sign_out(void)
{
    vnet_account &a = acct();
    if (a.busy.load(std::memory_order_acquire))
        return -1;
    a.cancel.store(0, std::memory_order_release);
    return start_job(JOB_SIGN_OUT);
}

int vnet_account_set_handle(const char *handle)
{
    vnet_account &a = acct();
    if (!handle || !handle[0] || a.busy.load(std::memory_order_acquire))
        return -1;
    {
        std::lock_guard<std::mutex> hold(a.lock);
        set_text(a.requested_handle, sizeof a.requested_handle, handle);
        a.error[0] = 0;
    }
    a.cancel.store(0, std::memory_order_release);
    if (start_job(JOB_SET_HANDLE) != 0)
        return -1;
    wait_idle_ms(4000, 10);
    std::lock_guard<std::mutex> hold(a.lock);
    return a.error[0] ? -1 : 0;
}

int vnet_account_state(void)
{
    vnet_account &a = acct();
    std::lock_guard<std::mutex> hold(a.lock);
    return a.state;
}

const char *vnet_account_handle(void)
{
    thread_local char copy[64];
    return copy_out(copy, acct().handle);
}

const char *vnet_account_username(void)
{
    thread_local char copy[64];
    return copy_out(copy, acct().username);
}

const char *vnet_account_error(void)
{
    thread_local char copy[192];
    return copy_out(copy, acct().error);
}

const char *vnet_account_login_url(void)
{
    thread_local char copy[1024];
    vnet_account &a = acct();
    std::lock_guard<std::mutex> hold(a.lock);
    set_text(copy, sizeof copy, a.state == VNET_ACCOUNT_SIGNING_IN ? a.login_url : "");
    return copy;
}

const char *vnet_account_session(void)
{
    thread_local char copy[1024];
    return copy_out(copy, acct().session);
}

int vnet_account_busy(void) { return acct().busy.load(std::memory_order_acquire); }

void vnet_account_shutdown(void) { acct().stop(); }
