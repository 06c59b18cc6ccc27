// The "cards" and "wizard" gallery pages of the launcher test host.
//
// "cards": the Memory Card Manager over the in-memory card service of the screen tests: two
// cards (the second read-only), a save selected in card 1, a copied save that leaves card 2's
// draft unsaved, and a status line. "wizard": the first-run setup wizard of a PlayStation
// description with a bundled BIOS, a track image chosen and a prepare step;
// ZOD_GALLERY_WIZARD_PAGE=toolchain shows its toolchain page with an update offered instead.
// Both print their probes like the other pages; at the end each prints one line of state:
// "[cards] open=%d dirty=%d,%d notice=%s" or "[wizard] open=%d step=%d".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/launcher_model.h"
#include "launcher/screens/cards/card_manager.h"
#include "launcher/screens/library/library_screens.h"
#include "launcher/screens/cards/cards_screens.h"
#include "screens/card_fake.h"
#include "support/gallery_gate.h"

namespace {

card_fake::Service s_service;
VorelCardApi s_api;
LauncherSystemProfile s_profile;
bool s_cards = false, s_wizard = false;
LauncherModel *s_model = nullptr;

}  // namespace

bool gallery_cards_prepare(const char *name, LauncherModel *model) {
  s_model = model;
  if (strcmp(name, "cards") == 0) {
    s_cards = true;
    card_fake::Service::cur() = &s_service;
    card_fake::two_cards(s_service);
    s_service.backup[0] = "/mnt/backup-a/cards";
    s_api = s_service.table();
    model->card_api = &s_api;
    snprintf(model->settings.memcard_path[0], 512, "/cards/one.mcd");
    snprintf(model->settings.memcard_path[1], 512, "/cards/two.mcd");
    card_manager_ui::open_manager(model);
    card_manager_ui::cards[0].selected = 0;
    card_manager_ui::copy_selected(model, 0);
    card_manager_ui::cards[0].selected = 1;
    return true;
  }
  if (strcmp(name, "wizard") == 0) {
    s_wizard = true;
    s_profile = *model->system_profile;
    s_profile.disc_based = 0;
    model->system_profile = &s_profile;
    model->system_name = "Sony PlayStation";
    model->title = "Quest of the Seven Stars";
    model->media_word = "Disc";
    model->setup_offered = 1;
    model->setup_open = 1;
    model->bios_required = 1;
    model->builtin_bios_ok = 1;
    model->bios_ok = 1;
    model->generate_project = 1;
    model->rom_loaded = 1;
    snprintf(model->rom_path, sizeof model->rom_path, "/games/Quest of the Seven Stars (Track 1).bin");
    snprintf(model->rom_size_text, sizeof model->rom_size_text, "612.40 MB");
    const char *page = getenv("ZOD_GALLERY_WIZARD_PAGE");
    if (page && strcmp(page, "toolchain") == 0) {
      model->toolchain_offered = 1;
      model->setup_step = 0;
      model->toolchain_ready = 1;
      model->toolchain_update_available = 1;
      snprintf(model->toolchain_installed_version, 64, "v1.3.0");
      snprintf(model->toolchain_latest_version, 64, "v1.4.2");
    } else {
      model->setup_step = 1;
    }
    return true;
  }
  return false;
}

bool gallery_cards_draw(const char *name, LauncherModel *model, const LauncherTheme *theme) {
  if (strcmp(name, "cards") == 0) {
    card_manager_ui::draw(model);
    return true;
  }
  if (strcmp(name, "wizard") == 0) {
    draw_setup_wizard_modal(model, theme);
    return true;
  }
  return false;
}

bool gallery_cards_shutdown(const char *name) {
  LauncherModel *model = s_model;
  if (s_cards && strcmp(name, "cards") == 0) {
    printf("[cards] open=%d dirty=%d,%d notice=%s\n", card_manager_ui::open ? 1 : 0,
           card_manager_ui::cards[0].dirty ? 1 : 0, card_manager_ui::cards[1].dirty ? 1 : 0,
           card_manager_ui::notice.c_str());
    card_manager_ui::shutdown();
    card_fake::Service::cur() = nullptr;
    fflush(stdout);
    return true;
  }
  if (s_wizard && model && strcmp(name, "wizard") == 0) {
    printf("[wizard] open=%d step=%d\n", model->setup_open, model->setup_step);
    fflush(stdout);
    return true;
  }
  return false;
}
