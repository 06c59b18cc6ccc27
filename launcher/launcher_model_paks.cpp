// N64 accessory paks: the pak choice per port, the Transfer Pak files and their checks.
#include "launcher/launcher_model.h"

#include <string.h>

#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_text.h"
#include "platform/pl_file.h"

namespace {

const char kCannotUse[] = "This file cannot be used here.";

// When set, this table decides each port's kind and the saved `tpak_state` is not consulted; when
// null, the settings decide.
int32_t *g_pak_table = nullptr;  // the host's per-port kinds; outlives the launcher runs
// Matters only while a host table is set: 0 then means no pak ports at all.
int g_pak_options = 1;

int port_limit(const LauncherModel *m) { return launcher_model_pak_ports(m); }

// The null test comes first because the port limit reads the model. The public per-port calls go
// through here before they index the table or the per-port arrays.
bool valid_port(const LauncherModel *m, int port) { return m && port >= 0 && port < port_limit(m); }

// Does no range check, so callers pass a port already below the port limit. Without a host table
// the state has three meanings: positive is on, negative is off, and zero follows the cartridge
// path. State 0 with an empty path gives false, and storing a path turns it true.
bool has_tpak(const LauncherModel *m, int port) {
  if (g_pak_table) return g_pak_table[port] == 1;
  int32_t state = m->settings.tpak_state[port];
  return state > 0 || (state == 0 && m->settings.tpak_rom_path[port][0]);
}

// Keeps the result of opening the files, so that `launcher_model_tpak_blocking_port` can answer
// without touching the disk. An empty path stores 0.
void store_readability(LauncherModel *m, int port) {
  m->tpak_rom_readable[port] = (uint8_t)launcher_model_tpak_file_readable(m->settings.tpak_rom_path[port]);
  m->tpak_save_readable[port] = (uint8_t)launcher_model_tpak_file_readable(m->settings.tpak_save_path[port]);
}

// Rebuilds what is known about the port from the stored paths. The old result is wiped first, so a
// removed cartridge or a failed inspection leaves no stale verdict behind. Inspection depends only
// on the host callback and a cartridge path, while the readable flags also need `tpak_offered`.
void check_port(LauncherModel *m, int port) {
  memset(&m->tpak_info[port], 0, sizeof m->tpak_info[port]);
  m->tpak_info_valid[port] = 0;
  if (m->tpak_offered) store_readability(m, port);
  const char *cart = m->settings.tpak_rom_path[port];
  if (m->tpak_inspect_fn && cart[0]) {
    LauncherTpakInfo info;
    memset(&info, 0, sizeof info);
    const char *save = m->settings.tpak_save_path[port];
    if (m->tpak_inspect_fn(cart, save[0] ? save : nullptr, &info)) {
      launcher_text_seal(info.message, sizeof info.message);
      m->tpak_info[port] = info;
      m->tpak_info_valid[port] = 1;
    }
  }
}

// 1 when the host refuses the cartridge (or the save with it); the reason goes to the port.
bool refused(LauncherModel *m, int port, const char *cart, const char *save) {
  // Cleared before any check, so the reason for an earlier refusal does not outlast a file that is
  // accepted.
  m->tpak_message[port][0] = '\0';
  if (!m->tpak_inspect_fn || !cart || !cart[0]) return false;
  LauncherTpakInfo info;
  memset(&info, 0, sizeof info);
  // A callback that returns 0 gives no verdict, and that counts as not refused.
  if (!m->tpak_inspect_fn(cart, (save && save[0]) ? save : nullptr, &info)) return false;
  launcher_text_seal(info.message, sizeof info.message);
  // A refused save counts only when a save was passed in. When just a cartridge is being chosen,
  // `save` is null and `save_refused` is ignored.
  bool no = info.cart_refused || (save && save[0] && info.save_refused);
  if (no)
    launcher_text_copy(m->tpak_message[port], sizeof m->tpak_message[port],
                       info.message[0] ? info.message : kCannotUse);
  return no;
}

// Stores a path only when it fits whole: a cut path names another file.
bool store_path(char *field, size_t size, const char *path) {
  // Null is stored as an empty path. The terminator needs room too: a field of 8 bytes takes 7
  // characters, and a path of 8 is turned down with the field left as it was.
  if (!path) path = "";
  size_t n = strlen(path);
  if (n >= size) return false;
  memcpy(field, path, n + 1);
  return true;
}

}  // namespace

// Keeps the pointer and not a copy, so the table must stay alive while it is set, and a pak choice
// writes straight into it. Passing null returns control to the settings and ignores `options`.
int vorel_launcher_set_n64_pak_options(int options, int32_t *table) {
  g_pak_table = table;
  g_pak_options = table ? options : 1;
  return 1;
}

int launcher_model_n64_pak_options(void) { return g_pak_options; }

int launcher_model_pak_ports(const LauncherModel *m) {
  if (!m) return 0;
  int v = launcher_model_visible_player_count(m);
  bool n64 = m->system_profile && m->system_profile->tpak_ports;
  // Here the pak port count is a real limit: with 3 visible players and 1 pak port the result is
  // 1.
  if (!n64) return lm_clamp(v < m->pak_port_count ? v : m->pak_port_count, 0, 4);
  if (g_pak_table) return g_pak_options == 0 ? 0 : lm_clamp(v, 0, 4);
  // On this path the pak port count only switches the feature on or off: a count of 1 with 4
  // visible players still gives 4 ports.
  return m->pak_port_count <= 0 ? 0 : lm_clamp(v, 0, 4);
}

int launcher_model_n64_pak_kind(const LauncherModel *m, int port) {
  if (!valid_port(m, port)) return 0;
  if (g_pak_table) return g_pak_table[port];
  return has_tpak(m, port) ? 1 : 0;
}

// Choosing the kind already in effect returns early, so nothing is written and no file is opened
// again.
void launcher_model_set_n64_pak_kind(LauncherModel *m, int port, int kind) {
  if (!valid_port(m, port)) return;
  bool now_tpak = false;
  if (g_pak_table) {
    if (g_pak_table[port] == kind) return;
    g_pak_table[port] = kind;
    now_tpak = kind == 1;
  } else {
    int32_t &state = m->settings.tpak_state[port];
    if (state > 0) {
      if (kind == 1) return;
      state = kind == 0 ? -1 : 1;
    } else if (state < 0) {
      if (kind == 0) return;
      state = 1;
    } else {
      // State 0 follows the cartridge path, and choosing what it already yields keeps it at 0.
      // With a cartridge set, kind 1 changes nothing while kind 0 stores -1, which keeps the pak
      // off although the path remains.
      int current = m->settings.tpak_rom_path[port][0] ? 1 : 0;
      if (kind == current) return;
      state = kind == 0 ? -1 : 1;
    }
    now_tpak = kind == 1;
  }
  // The files may have changed while the port held another pak, so the flags are read again. The
  // host's inspection is not repeated here.
  if (now_tpak && m->tpak_offered) store_readability(m, port);
}

int launcher_model_tpak_enabled(const LauncherModel *m, int port) { return launcher_model_n64_pak_kind(m, port) == 1; }

void launcher_model_toggle_tpak(LauncherModel *m, int port) {
  if (!valid_port(m, port)) return;
  m->settings.tpak_state[port] = launcher_model_tpak_enabled(m, port) ? -1 : 1;
}

// Every check runs before the first write to the settings, so a path that is too long or refused
// leaves the previous cartridge and save in place.
void launcher_model_set_tpak_rom(LauncherModel *m, int port, const char *path) {
  if (!valid_port(m, port)) return;
  if (!path) path = "";
  if (strlen(path) >= sizeof m->settings.tpak_rom_path[port]) {  // a cut path names another file
    launcher_text_copy(m->tpak_message[port], sizeof m->tpak_message[port], kCannotUse);
    return;
  }
  // The new cartridge is judged without the stored save, which may belong to the old one.
  if (path[0] && refused(m, port, path, nullptr)) return;
  char *cart = m->settings.tpak_rom_path[port];
  // Must run before the new path is stored, because it compares against the old one. Replacing one
  // cartridge with another drops the save; setting the first cartridge, or the same one again,
  // keeps it.
  if (m->tpak_offered && cart[0] && strcmp(cart, path) != 0) m->settings.tpak_save_path[port][0] = '\0';
  store_path(cart, sizeof m->settings.tpak_rom_path[port], path);
  // Choosing a cartridge also turns the saved state on, even after an explicit off. An empty path
  // leaves the state alone.
  if (path[0]) m->settings.tpak_state[port] = 1;
  check_port(m, port);
}

void launcher_model_set_tpak_save(LauncherModel *m, int port, const char *path) {
  if (!valid_port(m, port)) return;
  // Removing the save needs no approval from the host.
  if (!path || !path[0]) {
    m->tpak_message[port][0] = '\0';
    m->settings.tpak_save_path[port][0] = '\0';
  } else {
    if (strlen(path) >= sizeof m->settings.tpak_save_path[port]) {
      launcher_text_copy(m->tpak_message[port], sizeof m->tpak_message[port], kCannotUse);
      return;
    }
    // The save is judged together with the stored cartridge. With no cartridge set there is
    // nothing to inspect, so the save is accepted here.
    if (refused(m, port, m->settings.tpak_rom_path[port], path)) return;
    store_path(m->settings.tpak_save_path[port], sizeof m->settings.tpak_save_path[port], path);
  }
  check_port(m, port);
}

void launcher_model_clear_tpak(LauncherModel *m, int port) {
  if (!valid_port(m, port)) return;
  m->tpak_message[port][0] = '\0';
  m->settings.tpak_rom_path[port][0] = '\0';
  m->settings.tpak_save_path[port][0] = '\0';
  // Zero and an empty path together mean off, and a cartridge path stored later turns the port on
  // again. The check that follows then resets the port's cached verdict.
  m->settings.tpak_state[port] = 0;
  check_port(m, port);
}

int launcher_model_tpak_file_readable(const char *path) {
  if (!path || !path[0]) return 0;
  int fd = pl_file_open_read(path, 1);
  if (fd < 0) return 0;
  uint8_t byte;
  // Opening is not enough: one byte must really arrive, so an empty file counts as unreadable.
  long long n = pl_file_read(fd, &byte, 1);
  pl_file_close(fd);
  return n == 1;
}

// Renews only the readable flags, for ports that hold a Transfer Pak; the host's verdicts stay as
// they were. Does nothing during a game.
void launcher_model_refresh_tpak_files(LauncherModel *m) {
  if (!m || !m->tpak_offered || m->in_game) return;
  int ports = port_limit(m);
  for (int port = 0; port < ports; port++)
    if (has_tpak(m, port)) store_readability(m, port);
}

// Gives the lowest port whose files stand in the way, or -1 when none does. It relies on the
// cached flags and verdicts, so a file changed on disk is noticed only after a refresh or a new
// check.
int launcher_model_tpak_blocking_port(const LauncherModel *m) {
  if (!m || !m->tpak_offered || m->in_game) return -1;
  int ports = port_limit(m);
  for (int port = 0; port < ports; port++) {
    if (!has_tpak(m, port)) continue;
    // With `room_cartridges` set, a port without a cartridge path of its own does not block.
    if (m->room_cartridges && !m->settings.tpak_rom_path[port][0]) continue;
    // Both files are required: an empty save path has flag 0 and blocks just like a missing
    // cartridge.
    if (!m->tpak_rom_readable[port] || !m->tpak_save_readable[port]) return port;
    if (m->tpak_info_valid[port] && (m->tpak_info[port].cart_refused || m->tpak_info[port].save_refused)) return port;
  }
  return -1;
}

// Inspects every pak port's files (init).
void lm_inspect_paks_at_init(LauncherModel *m) {
  // The stored paths must already be in the model, since each check reads them from the settings.
  int ports = port_limit(m);
  for (int port = 0; port < ports; port++) check_port(m, port);
}
