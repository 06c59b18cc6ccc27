// Memory-card files kept by the launcher, host-managed cards, and the blank card image.
#include "launcher/launcher_model.h"

#include <string.h>

#include <vector>

#include "launcher/launcher_files.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_text.h"
#include "platform/pl_file.h"
#include "platform/pl_os.h"

namespace {

// Keeps the state of two memory-card slots in the launcher model, along one of two routes picked
// by the profile's card kind. For file cards, a path is stored and the card reader fills the
// slot's block mask and flags. For host cards, the host service must accept a path before it is
// stored, and the slot's status is then inspected again. The path setters start on the file route
// and hand over to launcher_model_select_card_path when the kind is host. A blank card image is
// also built here, for new file cards.
bool kind_is(const LauncherModel *m, int kind) { return m->system_profile && m->system_profile->card_kind == kind; }

bool service_usable(const LauncherModel *m) {
  const LauncherHostCardService *svc = m->host_card_service;
  return kind_is(m, LAUNCHER_CARD_HOST) && svc && svc->card_descriptors && svc->set_path;
}

// A count other than 1 or 2 is treated as no slots at all, so a service reporting 3 gets 0 and
// every path selection is refused.
int service_count(const LauncherModel *m) {
  if (!service_usable(m)) return 0;
  int n = m->host_card_service->card_count;
  return (n == 1 || n == 2) ? n : 0;
}

// Strictly below 512 leaves room for the terminator that the memcpy calls copy along with the
// path.
bool fits(const char *path) { return strlen(path) < 512; }

// Steps 2 to 4 of setting a card file (kind 2).
void store_and_read(LauncherModel *m, int slot, const char *path) {
  memcpy(m->settings.memcard_path[slot], path, strlen(path) + 1);
  // Cleared before any early return, so an empty path, a missing reader or a failed read leaves no
  // flags from the previous card.
  m->memcard_fresh[slot] = m->memcard_read[slot] = m->memcard_usable[slot] = 0;
  if (!m->card_reader_fn || !path[0]) return;
  LauncherMemcardInfo info;
  memset(&info, 0, sizeof info);
  if (!m->card_reader_fn(path, &info)) return;
  uint16_t mask = 0;
  // Bit n stands for block n: blocks 0 and 3 in use give 0x0009.
  for (int n = 0; n < 15; n++)
    if (info.block_used[n]) mask |= (uint16_t)(1u << n);
  m->memcard_used_mask[slot] = mask;
  m->memcard_read[slot] = 1;
  // Separate from the read flag: a card can be read and still be judged unusable.
  m->memcard_usable[slot] = info.verdict ? 1 : 0;
}

void inspect_slot(LauncherModel *m, int slot) {
  const LauncherHostCardService *svc = m->host_card_service;
  memset(&m->host_card_status[slot], 0, sizeof m->host_card_status[slot]);
  m->host_card_status_valid[slot] = 0;
  if (!svc || !svc->inspect || slot >= svc->card_count || !m->settings.memcard_path[slot][0]) return;
  LauncherHostCardStatus st;
  memset(&st, 0, sizeof st);
  // Zero means success here. The result goes into a local first, so a failed inspection leaves the
  // slot zeroed and invalid.
  if (svc->inspect(svc->user, slot, m->settings.memcard_path[slot], &st) != 0) return;
  st.ok = st.ok ? 1 : 0;
  // The total is fixed first because the used count is clamped against it: 20 used of 15 becomes
  // 15, and a total of -1 gives 0 of 0.
  if (st.total_blocks < 0) st.total_blocks = 0;
  if (st.total_blocks == 0 || st.used_blocks < 0)
    st.used_blocks = 0;
  else if (st.used_blocks > st.total_blocks)
    st.used_blocks = st.total_blocks;
  launcher_text_seal(st.message, sizeof st.message);
  m->host_card_status[slot] = st;
  m->host_card_status_valid[slot] = 1;
}

void card_message(LauncherModel *m, int slot, const char *text) {
  launcher_text_copy(m->card_message[slot], sizeof m->card_message[slot], text);
}

}  // namespace

int launcher_model_memcard_slot_count(const LauncherModel *m, int count) {
  // The limit can only lower the count; a limit of zero or less means no limit.
  return (m && m->card_slot_limit > 0 && count > m->card_slot_limit) ? m->card_slot_limit : count;
}

void launcher_model_toggle_memcard(LauncherModel *m, int slot) {
  if (!m || slot < 0 || slot > 1) return;
  m->settings.memcard_enabled[slot] = m->settings.memcard_enabled[slot] == 0 ? 1 : 0;
}

void launcher_model_set_memcard_path(LauncherModel *m, int slot, const char *path) {
  if (!m) return;
  if (kind_is(m, LAUNCHER_CARD_HOST)) {
    launcher_model_select_card_path(m, slot, path, 0);
    return;
  }
  if (slot < 0 || slot > 1) return;
  if (!path) path = "";
  if (!fits(path)) return;
  store_and_read(m, slot, path);
}

void launcher_model_new_memcard(LauncherModel *m, int slot, const char *path) {
  if (!m) return;
  if (kind_is(m, LAUNCHER_CARD_HOST)) {
    launcher_model_select_card_path(m, slot, path, 1);
    return;
  }
  if (slot < 0 || slot > 1 || !path || !path[0] || !fits(path)) return;
  if (vorelui_memcard_format_file(path) != 0) return;
  store_and_read(m, slot, path);
  // Must follow store_and_read, which clears this flag.
  m->memcard_fresh[slot] = 1;
}

// Answers from the best source first: a successful read, then a freshly formatted card, which is
// empty. With a reader installed, an unread card reports 0; the profile hook and the fixed masks
// apply only without one.
uint16_t launcher_model_memcard_blocks_used(const LauncherModel *m, int slot) {
  if (!m || slot < 0 || slot > 1) return 0;
  if (m->memcard_read[slot]) return m->memcard_used_mask[slot];
  if (m->memcard_fresh[slot]) return 0;
  if (m->card_reader_fn) return 0;
  if (m->system_profile && m->system_profile->card_blocks_hook) {
    uint16_t mask = 0;
    if (m->system_profile->card_blocks_hook(m, slot, &mask)) return m->memcard_used_mask[slot];
  }
  return slot == 0 ? 0x25 : 0x09;
}

// Returns 0 on success and -1 on failure. The image is 1024 frames of 128 bytes, built in memory
// before the file is created.
int vorelui_memcard_format_file(const char *path) {
  if (!path || !path[0]) return -1;
  std::vector<uint8_t> img(131072, 0);
  auto frame = [&](int n) { return img.data() + 128 * n; };
  auto seal = [&](int n) {
    uint8_t x = 0;
    // Byte 127 is the XOR of the 127 bytes before it; for frame 0 that is 0x4D ^ 0x43 = 0x0E. Seal
    // a frame only after its other bytes are set.
    for (int i = 0; i < 127; i++) x ^= frame(n)[i];
    frame(n)[127] = x;
  };
  frame(0)[0] = 'M';
  frame(0)[1] = 'C';
  seal(0);
  for (int n = 1; n <= 15; n++) {
    frame(n)[0] = 0xA0;
    frame(n)[8] = frame(n)[9] = 0xFF;
    seal(n);
  }
  for (int n = 16; n <= 35; n++) {
    memset(frame(n), 0xFF, 4);
    frame(n)[8] = frame(n)[9] = 0xFF;
    seal(n);
  }
  // Copies frame 0 with its checksum, so it has to come after seal(0).
  memcpy(frame(63), frame(0), 128);
  // 0x2000 is 64 frames, so the fill starts right after frame 63 and leaves the frames above
  // intact.
  memset(img.data() + 0x2000, 0xFF, img.size() - 0x2000);
  int err = 0;
  // Creation is exclusive, so an existing file makes this fail instead of being overwritten.
  int fd = pl_os_create_exclusive(path, &err);
  if (fd < 0) return -1;
  bool ok = pl_file_write_all(fd, img.data(), img.size()) && pl_file_sync(fd);
  // Close comes first in the expression so that the descriptor is closed even when the write or
  // sync failed.
  ok = pl_file_close(fd) && ok;
  if (!ok) {
    pl_file_unlink(path);  // the file is ours: a partial card never stays behind
    return -1;
  }
  return 0;
}

int launcher_model_host_card_slot_count(const LauncherModel *m) { return m ? service_count(m) : 0; }

int launcher_model_host_card_has_switch(const LauncherModel *m) {
  return (m && service_count(m) > 0 && m->host_card_service->switchable) ? 1 : 0;
}

// Without a switch, a valid slot always counts as enabled, whatever the setting holds.
int launcher_model_host_card_enabled(const LauncherModel *m, int slot) {
  if (!m || slot < 0 || slot > 1) return 0;
  if (launcher_model_host_card_has_switch(m)) return m->settings.host_card_enabled[slot] > 0 ? 1 : 0;
  return 1;
}

void launcher_model_toggle_host_card(LauncherModel *m, int slot) {
  if (!m || !launcher_model_host_card_has_switch(m) || slot < 0 || slot >= service_count(m) || m->in_game) return;
  // Off is stored as -1: init turns every value that is not negative into "on".
  int32_t &v = m->settings.host_card_enabled[slot];
  // Both 0 and -1 turn to 1, and 1 turns to -1.
  v = v <= 0 ? 1 : -1;
}

// Returns 1 only once the host has accepted the path; each refusal after the slot check leaves a
// message and the stored path unchanged.
int launcher_model_select_card_path(LauncherModel *m, int slot, const char *path, int create) {
  if (!m || slot < 0 || slot > 1) return 0;
  m->card_message[slot][0] = '\0';
  if (slot >= service_count(m)) {
    card_message(m, slot, "Host memory-card paths are unavailable.");
    return 0;
  }
  if (m->in_game) {
    card_message(m, slot, "Close the game before changing memory cards.");
    return 0;
  }
  if (!path) path = "";
  if (!fits(path)) {
    card_message(m, slot, "The memory-card path is too long.");
    return 0;
  }
  const LauncherHostCardService *svc = m->host_card_service;
  int refused;
  if (create) {
    if (!svc->create || !path[0]) {
      card_message(m, slot, "Creating memory cards is unavailable.");
      return 0;
    }
    refused = svc->create(svc->user, slot, path, m->card_message[slot], sizeof m->card_message[slot]);
    launcher_text_seal(m->card_message[slot], sizeof m->card_message[slot]);
    // The new card is selected only if its creation was accepted; both calls return nonzero to
    // refuse.
    if (!refused) {
      refused = svc->set_path(svc->user, slot, path, m->card_message[slot], sizeof m->card_message[slot]);
      launcher_text_seal(m->card_message[slot], sizeof m->card_message[slot]);
    }
  } else {
    refused = svc->set_path(svc->user, slot, path, m->card_message[slot], sizeof m->card_message[slot]);
    launcher_text_seal(m->card_message[slot], sizeof m->card_message[slot]);
  }
  if (refused) {
    // The host's own reason wins; this text is used only if it gave none.
    if (!m->card_message[slot][0]) card_message(m, slot, "The host rejected this memory card.");
    return 0;
  }
  memcpy(m->settings.memcard_path[slot], path, strlen(path) + 1);
  // Drops any text the host wrote while accepting, so a message remains only after a refusal.
  m->card_message[slot][0] = '\0';
  inspect_slot(m, slot);
  return 1;
}

void launcher_model_refresh_host_cards(LauncherModel *m) {
  // During a game the last known statuses stay as they are.
  if (!m || m->in_game) return;
  for (int slot = 0; slot < 2; slot++) {
    memset(&m->host_card_status[slot], 0, sizeof m->host_card_status[slot]);
    m->host_card_status_valid[slot] = 0;
  }
  if (!m->host_card_service) return;
  for (int slot = 0; slot < 2; slot++) inspect_slot(m, slot);
}

// Init step 15: read both card files (kind 2) and inspect both host cards (kind 3).
void lm_load_cards_at_init(LauncherModel *m) {
  if (kind_is(m, LAUNCHER_CARD_FILES)) {
    for (int slot = 0; slot < 2; slot++) {
      char path[512];
      // Copied out first because store_and_read writes the path back into the same settings
      // buffer, and memcpy must not overlap.
      launcher_text_copy(path, sizeof path, m->settings.memcard_path[slot]);
      store_and_read(m, slot, path);
    }
  }
  lm_inspect_host_cards(m);
}

void lm_inspect_host_cards(LauncherModel *m) {
  if (!m || !m->host_card_service) return;
  for (int slot = 0; slot < 2; slot++) inspect_slot(m, slot);
}
