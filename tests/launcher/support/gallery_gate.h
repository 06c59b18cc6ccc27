// The "picker" and "pieces" gallery pages of the launcher test host (gallery_gate.cpp).
#pragma once

struct LauncherModel;
struct LauncherTheme;

// True when name is one of these pages (prepared for its first frame).
bool gallery_gate_prepare(const char *name, LauncherModel *model);
void gallery_gate_draw(const char *name, LauncherModel *model, const LauncherTheme *theme);
// Prints what the page ended with.
void gallery_gate_shutdown(const char *name);
