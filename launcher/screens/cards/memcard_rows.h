// Memory-card slot rows of the saves panel: the host-managed row (the host keeps the card
// files and offers a card table, LauncherHostCardService) and the launcher-managed row (the
// card files live in the settings record), with the Browse/New buttons and the 15-block
// usage strip they share. UI thread only, inside an ImGui frame. Layout probe names:
// "memcard.<label>" / "memcard.off.<label>" for buttons, "memcard.name<slot>",
// "memcard.strip" (the strip's whole area) and "memcard.box<i>".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

struct LauncherModel;
struct LauncherTheme;

// One entry of the host card table's descriptor array (LauncherHostCardService::card_descriptors).
struct LauncherHostCardDescriptor {
  const char *label;            // the card's name; null: "Card N"
  const char *empty_text;       // shown without a file; null: "No card"
  const char *const *patterns;  // dialog patterns; null entries are skipped
  int32_t pattern_count;        // negative reads as none
  const char *filter_label;     // may be null
};

void draw_host_card_slot(LauncherModel *model, const LauncherTheme *theme, int slot);
void draw_memcard_slot(LauncherModel *model, const LauncherTheme *theme, int slot);
// The "Browse" and "New" buttons of a launcher-managed card, each width by 32 pixels.
void memcard_browse_new(LauncherModel *model, const LauncherTheme *theme, int slot, float width);
// The 15-block strip at the cursor; bits above 14 of mask are ignored.
void memcard_block_strip(const LauncherTheme *theme, uint16_t mask);

// Used blocks among bits 0..14.
int memcard_used_count(uint16_t mask);
// The shown name of a card path: its last component (after "/" or "\"), "Memory Card N" when
// that is empty, cut to at most 39 bytes at a character boundary.
std::string memcard_display_name(const char *path, int slot);
// The strip's box side for an available width: (width - 56) / 15, at most 18, at least 1.
float memcard_box_side(float available_width);
