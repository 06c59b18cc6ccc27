// The saves panel's pieces that other screens draw: the game password and battery-save row
// (the game panel draws it), and the file-name cut of that row. panel_save_draw is in
// cards_screens.h, and so is draw_rom_patch. UI thread only, inside an ImGui
// frame. Layout probe names: "save.<button>" / "save.off.<button>", "save.file",
// "save.patch_path", "save.host_box<i>".
#pragma once

#include <string>

struct LauncherModel;
struct LauncherTheme;

void draw_save_row(LauncherModel *model, const LauncherTheme *theme);
// The save file's name as the row shows it in room pixels: whole, or cut at its end at a
// character boundary followed by "…" (measure null: Dear ImGui's current font).
std::string save_row_file_text(const char *file_name, float room, float (*measure)(const char *text) = nullptr);
