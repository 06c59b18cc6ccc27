// The panel registry (every launcher panel once: its page, size class, availability and
// draw function), its lookup by the id lists of the system profiles, the identity panel and
// the home view's layout. UI thread only; the draw functions run inside an ImGui frame.
#pragma once

#include <stdint.h>

struct LauncherModel;
struct LauncherTheme;

// One registry row; a row with a null id ends the registry.
struct LauncherPanel {
  const char *id;
  int32_t page;                                   // 0 home view, 1 settings page, 2 controller configuration page
  int32_t size;                                   // 0 main column, 1 compact, 2 full width
  bool (*available)(const LauncherModel *model);  // null: always
  void (*draw)(LauncherModel *model, const LauncherTheme *theme);
};

// Layout facts the dashboard hands to the panels it draws (set on every dashboard frame).
extern float g_game_visible_h;
extern bool g_game_fill_h;
extern bool g_save_fill_h;

// The row for id when id is in the profile's null-terminated list ids and the row is
// available for the model; otherwise null.
const LauncherPanel *find_composed(const char *const *ids, const char *id, const LauncherModel *model);
// The registry (rows up to the terminating null id).
const LauncherPanel *launcher_panels_all(void);
const LauncherPanel *launcher_panel_find(const char *id);
int launcher_panel_available(const LauncherPanel *row, const LauncherModel *model);

bool avail_identity(const LauncherModel *model);
bool avail_system(const LauncherModel *model);
bool avail_save(const LauncherModel *model);

// The home view for a window of logical width `width`.
void draw_dashboard(LauncherModel *model, const LauncherTheme *theme, float width);
void panel_identity_draw(LauncherModel *model, const LauncherTheme *theme);
