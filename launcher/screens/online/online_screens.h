// The online entry screens: the mode choice and the sign-in page (views 8 and 9), the
// "Player Name" dialog, the lobby browser (view 3) with its network settings file, the chat
// panels with the player menu, the report dialog and the block list upkeep, the lobby error
// messages and the start and launch of a match. Every call into the netplay callback table
// checks the model's lobby_available flag, the table and the slot; a missing slot hides or
// skips what needs it. UI thread only; the draw functions run inside an ImGui frame.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "netplay/netplay_launcher_types.h"

struct LauncherModel;
struct LauncherTheme;

// The table when netplay is on for this model (lobby_available and a table), else null.
const VorelLauncherCNetplayCallbacks *np_table(const LauncherModel *model);

// ---- Lobby error messages ----

// Turns the table's pending error code into the player's message (status line, player
// dialog or host dialog) and consumes it with clear_last_error. Without last_error nothing
// happens; without clear_last_error the same message is written again next frame.
void np_ingest_last_error(LauncherModel *model, const VorelLauncherCNetplayCallbacks *callbacks);

// ---- Match start and launch ----

// The worst known round trip to the other members in ms (0 when none is known).
int np_lobby_max_peer_rtt_ms(LauncherModel *model, const VorelLauncherCNetplayCallbacks *callbacks);
// The host's start: settles rollback, the automatic input delay and prediction, marks the
// host ready and asks to start. 1 requested (or launched at once), 0 refused.
int np_lobby_start(LauncherModel *model, const VorelLauncherCNetplayCallbacks *callbacks);
// The automatic input delay for a worst round trip (frames).
int np_auto_input_delay(int rtt_ms, int rollback);
// The automatic rollback prediction for an input delay (frames).
int np_auto_prediction(int input_delay);
// Launches a pending match on this machine: the record copied into the settings and the
// play action set, or the refusal in the status line (see the Part's outcomes).
void np_try_launch(LauncherModel *model);

// ---- Chat and moderation ----

// The functions a chat panel reads and sends through.
struct ChatPanelIo {
  void *user;
  int (*send)(void *user, const char *text);  // 0 on success
  int (*count)(void *user);
  int (*get)(void *user, int index, VorelLauncherCNetplayChat *row);  // nonzero when filled
};
void draw_chat_panel(LauncherModel *model, const LauncherTheme *theme, const ChatPanelIo &io, const char *id,
                     const char *title, const char *empty_note, const char *input_hint, const char *unavailable_text,
                     char *input, size_t input_size, int32_t *seen, uint8_t *refocus);
// Sends a chat panel's input: leading and trailing spaces dropped, nothing sent when empty;
// a failed send puts unavailable_text into the status line and keeps the input, a
// successful one clears it. Returns 1 sent, 0 nothing sent, -1 refused.
int np_chat_submit(LauncherModel *model, const ChatPanelIo &io, char *input, size_t input_size,
                   const char *unavailable_text);
// The lobby room's chat (compact leaves out the title).
void draw_lobby_chat(LauncherModel *model, const LauncherTheme *theme, const VorelLauncherCNetplayCallbacks *callbacks,
                     bool compact);
// The right-click menu of a player name (attached to the previous item); line_id null where
// there is no chat line.
void np_player_menu(LauncherModel *model, const LauncherTheme *theme, const char *account_id, const char *name,
                    const char *line_id);
// Opens the report dialog for a chat line (what "Report Message..." does).
void np_open_report(LauncherModel *model, const char *line_id, const char *name);
// "Send Report": 1 sent (dialog closed), 0 refused (error line set), -1 not possible.
int np_send_report(LauncherModel *model);
void draw_netplay_report_modal(LauncherModel *model, const LauncherTheme *theme);
// The report reasons: code sent and label shown, index 0..6.
const char *np_report_reason_code(int index);
const char *np_report_reason_label(int index);
// Sends the block list once per lobby connection and again whenever it changes.
void np_push_blocks(LauncherModel *model);
// Forgets what np_push_blocks sent (tests).
void np_push_blocks_reset(void);
// A flag for a two-letter country code (nothing for other codes), staying on the line.
void np_draw_country_flag(const LauncherTheme *theme, const char *code);
// The flag's two upper-case letters for a code; false when no flag is drawn for it.
bool np_country_letters(const char *code, char *a, char *b);

// ---- Mode choice, sign-in and the player dialog ----

// The UI clock of the sign-in timers in seconds (default ImGui's time); tests set their own.
extern double (*g_np_ui_clock)(void);
void draw_netplay_mode_page(LauncherModel *model, const LauncherTheme *theme);
void draw_netplay_signin_page(LauncherModel *model, const LauncherTheme *theme);
void draw_netplay_player_modal(LauncherModel *model, const LauncherTheme *theme);
// The online card's state: its description and whether it may be clicked (reads the
// table and the UI clock; keeps the saved-sign-in timer).
const char *np_online_card(LauncherModel *model, bool *enabled);
// The player dialog's Save: 1 saved (dialog closed), 0 refused (error line set).
int np_player_save(LauncherModel *model);
// The player dialog's Cancel.
void np_player_cancel(LauncherModel *model);
// Forgets the sign-in timers (tests).
void np_signin_reset(void);

// ---- Lobby browser and network settings ----

// The network settings file, below the folder of the host's settings file (the model's
// user_dir), or of the program when the model has none; never the working folder.
extern const char *const kNpNetworkSettingsPath;
// The full path of the network settings file for the model; 0 (out empty) when no folder is
// known or the path does not fit.
int np_network_settings_path(const LauncherModel *model, char *out, size_t out_size);
// Whether the run's environment names the lobby server (VNET_LOBBY_URL, not empty): it then
// wins over the URL saved in the network settings file for this run.
int np_lobby_url_from_environment(void);
// The largest network settings file read (bytes; the writer stores a few hundred).
extern const uint64_t kNpNetworkSettingsMax;
void draw_netplay(LauncherModel *model, const LauncherTheme *theme);
// The "Your display" combo of the online pages over the model's netplay_view, drawn only
// when the model offers more than one size; true when it was drawn. An index outside the
// list shows an empty choice and marks no entry.
bool np_view_combo(LauncherModel *model);
void np_connect_and_list(LauncherModel *model);
// Joins the selected row (looked up again by its remembered id).
void np_join_selected(LauncherModel *model);
// Selects a lobby row: remembers its index and id and clears the status line.
void np_select_lobby(LauncherModel *model, int index);
// Finds the selected lobby in the current list by its remembered id: its index with row
// filled, or -1 ("Selected lobby is no longer available.").
int np_find_selected_lobby(LauncherModel *model, VorelLauncherCNetplayRoom *row);
void np_refresh_host_ip(LauncherModel *model);
void np_save_network_settings(LauncherModel *model);
// Reader and writer of a network settings file at path (the browser uses
// kNpNetworkSettingsPath). The reader applies the keys found (no callbacks); returns 1 when
// the file was read, 0 when it is missing, not a regular file (a FIFO, a device, a folder; a
// link is followed) or larger than kNpNetworkSettingsMax bytes (nothing applied). The writer replaces the file
// atomically; 1 written, 0 failed (the old file kept).
int np_read_network_settings(LauncherModel *model, const char *path);
int np_write_network_settings(const LauncherModel *model, const char *path);
// Reads the network settings file once per process and hands the URL and relay choices to
// the table (the browser's first frame).
void np_load_network_settings_once(LauncherModel *model);
// Forgets that the file was read (tests).
void np_network_settings_reset(void);
// A read-only field whose text can be selected and copied.
void np_copyable_readonly_input(const char *label, char *buffer, size_t size, const LauncherTheme *theme);
// One frame of the browser's upkeep without drawing (steps 4 to 8: the settings file, the
// player dialog prompt, the first connection, pump, errors, launch and the status line).
void np_browser_upkeep(LauncherModel *model);

// ---- The lobby room, hosting, automatch and the footers (rules: lobby_room.h, online_host.h) ----

// The lobby room (view 7).
void draw_lobby(LauncherModel *model, const LauncherTheme *theme);
// The lobby browser's and the lobby room's footers.
void draw_lobby_footer(LauncherModel *model, const LauncherTheme *theme);
void draw_netplay_host_modal(LauncherModel *model, const LauncherTheme *theme);
void draw_netplay_automatch_modal(LauncherModel *model, const LauncherTheme *theme);
// The "netplay:" command of the UI script: 1 done, 0 again next step, -1 refused.
int np_debug_lan_command(LauncherModel *model, const char *argument);
