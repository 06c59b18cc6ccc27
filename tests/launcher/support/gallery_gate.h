// The "picker" and "pieces" gallery pages of the launcher test host (gallery_gate.cpp), which
// also hand the "cards" and "wizard" pages on to gallery_cards.cpp.
#pragma once

struct LauncherModel;
struct LauncherTheme;

// True when name is one of these pages (prepared for its first frame).
bool gallery_gate_prepare(const char *name, LauncherModel *model);
void gallery_gate_draw(const char *name, LauncherModel *model, const LauncherTheme *theme);
// Prints what the page ended with.
void gallery_gate_shutdown(const char *name);

// The "cards" and "wizard" pages (gallery_cards.cpp); the gate's functions hand them on. Each
// answers true when name is one of its pages.
bool gallery_cards_prepare(const char *name, LauncherModel *model);
bool gallery_cards_draw(const char *name, LauncherModel *model, const LauncherTheme *theme);
bool gallery_cards_shutdown(const char *name);
