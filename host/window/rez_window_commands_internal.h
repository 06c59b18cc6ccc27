// Internal header shared by the window's control-port command files
// (rez_window_commands*.cpp): the handlers the registration table lists and the helpers they
// share. Not for use outside them.
#pragma once

#include "host/window/rez_window_commands.h"
#include "host/window/rez_window_internal.h"
#include "netplay/rez_net.h"

#include <stdint.h>

// Whether a netplay session is active (the netplay provider linked into the program answers).
inline bool window_cmd_online(void) { return nes_netplay_active() != 0; }

// "true" or "false".
inline const char *window_cmd_bool(bool value) { return value ? "true" : "false"; }

// Empties the sound bridge when it has been fed (pause, state loaded).
void window_cmd_reset_sound(void);

// rez_window_commands_query.cpp
void window_cmd_zapper(int32_t id, const char *line);
void window_cmd_state(int32_t id, const char *line);
void window_cmd_headroom(int32_t id, const char *line);
void window_cmd_audio(int32_t id, const char *line);
void window_cmd_read_ram(int32_t id, const char *line);
void window_cmd_write_ram(int32_t id, const char *line);
void window_cmd_cheat(int32_t id, const char *line);
void window_cmd_video(int32_t id, const char *line);
void window_cmd_mod_stats(int32_t id, const char *line);

// rez_window_commands_files.cpp
void window_cmd_replay_report(int32_t id, const char *line);
void window_cmd_screenshot(int32_t id, const char *line);
void window_cmd_save_state(int32_t id, const char *line);
void window_cmd_load_state(int32_t id, const char *line);
