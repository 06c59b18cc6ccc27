// Accounts: signing in to the lobby server through its Discord sign-in, proving a saved sign-in
// with HMAC-SHA256 over a server nonce, changing the handle and signing out. The server's
// account endpoints live on the lobby's host and port (plain HTTP, as the server speaks it).
//
// One process-wide account. One worker thread runs one job at a time (sign in, restore the
// saved sign-in, change the handle, sign out); its HTTP requests block only that thread. The
// functions below are for the caller's thread (the launcher's UI loop); the starters' waits are
// bounded (2 s for a new sign-in, 4 s for a handle change).
//
// The saved account ("player_id secret") is kept in the user's secret store (platform/pl_secret);
// the account file holds only its sealed form. Where no store answers, a sign-in works for the
// running process and nothing is written.
//
// Texts returned by the accessors are copies refreshed on each call (valid until the next call
// of the same accessor on the same thread); empty when none.
#pragma once

// States of vnet_account_state.
enum vnet_account_state_code {
    VNET_ACCOUNT_SIGNED_OUT = 0,
    VNET_ACCOUNT_SIGNING_IN = 1,
    VNET_ACCOUNT_SIGNED_IN = 2,
    VNET_ACCOUNT_FAILED = 3,
};

// The account file's path (511 bytes); null or empty selects "netplay_secret" in the working
// folder. Takes effect for the next load or write.
void vnet_account_set_secret_path(const char *path);

// The per-user path of the account file: <settings folder of program>/netplay_secret
// ($XDG_CONFIG_HOME/<program>, else ~/.config/<program>). 1 with the path in out; 0 when no
// such folder is known (out emptied).
int vnet_account_user_secret_path(const char *program, char *out, unsigned long out_size);

// Takes the sign-in server (host and port, 8765 when the URL names none) from a lobby URL
// ("ws://host:port/path"); on the first call only, loads the account file.
void vnet_account_init(const char *lobby_url);

// Once per process, after loading, when a saved account is held, nothing runs and the account is
// not signed in already: state 1 and the restore job starts.
void vnet_account_pump(void);

// 1 unless the server answered that it offers no Discord sign-in.
int vnet_account_available(void);

// Starts a sign-in (cancelling a running job first, waiting up to 2 s for it). 0 started; -1
// when the last job did not finish in time or the thread could not be started (error text set).
int vnet_account_login_begin(void);

// Cancels a running sign-in (the user gave up on the browser or the server is slow): its
// requests end at once (within 50 ms), the state goes back to signed out and the error is
// emptied; nothing is saved. 0 when a sign-in was running, -1 otherwise. Caller's thread;
// does not wait for the worker (vnet_account_busy turns 0 shortly after).
int vnet_account_login_cancel(void);

// Starts the sign-out job: 0; -1 while a job runs or when the thread cannot be started.
int vnet_account_sign_out(void);

// Starts the change-handle job and waits up to 4 s for it. -1 while a job runs, for a null or
// empty handle, or when the job ended with an error; else 0 (also when it still runs).
int vnet_account_set_handle(const char *handle);

int vnet_account_state(void);
const char *vnet_account_handle(void);
const char *vnet_account_username(void);
const char *vnet_account_error(void);
// The address of the running sign-in when no browser could be opened for it (the error text
// says so and the sign-in keeps waiting for the player to open it by hand); empty otherwise.
const char *vnet_account_login_url(void);
// The session token the lobby hello carries.
const char *vnet_account_session(void);
// 1 while a job runs.
int vnet_account_busy(void);

// Cancels a running job and waits for its thread to end. The process's exit does the same.
void vnet_account_shutdown(void);
