// Smaller pieces of the controller area: the "input" settings panel (multitap, multitap
// analog, virtual stylus), the card of a host-fixed controller (device choice, microphone
// boost and test), the N64 pak kind picker, the Transfer Pak cards and their panel with the
// file-chosen callbacks of the card body, and the Game Boy solar sensor panel. UI thread
// only; the draw functions run inside an ImGui frame.
#pragma once

#include <stdint.h>

struct LauncherModel;
struct LauncherTheme;
struct VorelLauncherCFixedController;

// What a fixed controller's test callback fills (zeroed whole before each call).
struct LauncherMicTestStatus {
  int32_t active;  // the microphone test runs
  float level;     // shown clamped to 0..1
  char message[512];
  char status[128];
};

// One N64 accessory pak kind: its number, label and card body (null: no card).
struct PakKind {
  int kind;
  const char *label;
  void (*body)(LauncherModel *model, const LauncherTheme *theme, int port);
};
extern const PakKind kPakKinds[3];

bool avail_input(const LauncherModel *model);
bool avail_tpak(const LauncherModel *model);
bool avail_solar(const LauncherModel *model);

void panel_input_draw(LauncherModel *model, const LauncherTheme *theme);
void draw_input_controls(LauncherModel *model, const LauncherTheme *theme);
// The fixed controller card; writes the host's choice and gain back clamped into range.
void draw_fixed_controller(const VorelLauncherCFixedController *controller, const LauncherTheme *theme, float width);
void pak_kind_picker(LauncherModel *model, int port, float width);
void draw_pak_card(LauncherModel *model, const LauncherTheme *theme, int port, float width);
void panel_tpak_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_solar_draw(LauncherModel *model, const LauncherTheme *theme);

// The Transfer Pak panel's layout for an available width, a column gap and a card count:
// columns per row and card width (both at least 1).
void tpak_layout(float available, float gap, int cards, int *columns, float *card_width);
// The ports (at most four, in port order) whose pak kind is Transfer Pak; returns the count.
int tpak_ports(const LauncherModel *model, int out[4]);

// File-chosen callbacks of the Transfer Pak body (path null: the picker was cancelled).
void tpak_cartridge_chosen(LauncherModel *model, int port, const char *path);
void tpak_save_chosen(LauncherModel *model, int port, const char *path);
void tpak_room_cartridge_chosen(LauncherModel *model, int port, const char *path);
