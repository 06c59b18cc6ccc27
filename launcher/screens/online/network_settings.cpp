// The network settings file: lobby URL and the address and port a host advertises (see
// online_screens.h). Plain text, "key=value" lines; only three keys are read.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/screens/online/online_screens.h"
#include "platform/pl_file.h"
#include "platform/pl_os.h"

namespace {

// One line of the settings file applied to the model; unknown keys and empty values skipped.
void apply_setting(LauncherModel *m, char *line) {
  char *cut = strchr(line, '\n');
  if (cut) *cut = 0;
  cut = strchr(line, '\r');
  if (cut) *cut = 0;
  char *eq = strchr(line, '=');
  if (!eq) return;
  *eq = 0;
  const char *key = line, *value = eq + 1;
  if (!value[0]) return;
  LauncherOnlineState &o = m->online;
  if (strcmp(key, "lobby_url") == 0) {
    launcher_text_copy(o.server_url, sizeof o.server_url, value);
  } else if (strcmp(key, "preferred_ip") == 0) {
    launcher_text_copy(o.preferred_ip, sizeof o.preferred_ip, value);
    launcher_text_copy(o.host_ip, sizeof o.host_ip, value);
  } else if (strcmp(key, "preferred_port") == 0) {
    launcher_text_copy(o.host_port, sizeof o.host_port, value);
  }
}

// Makes the folders of a relative file path ("a/b/file": "a", then "a/b"); failures ignored.
void make_parent_folders(const char *path) {
  char folder[512];
  launcher_text_copy(folder, sizeof folder, path);
  for (char *p = folder; *p; p++) {
    if (*p != '/' || p == folder) continue;
    *p = 0;
    pl_os_mkdir(folder, nullptr);
    *p = '/';
  }
}

}  // namespace

const char *const kNpNetworkSettingsPath = "saves/netplay/network settings";
const uint64_t kNpNetworkSettingsMax = 16384;

int np_network_settings_path(const LauncherModel *m, char *out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  out[0] = 0;
  char folder[1024] = "";
  const char *user = launcher_model_user_dir(m);
  if (user && user[0]) {
    launcher_text_copy(folder, sizeof folder, user);
  } else if (pl_os_exe_folder(folder, sizeof folder - 1)) {
    size_t n = strlen(folder);
    if (n && folder[n - 1] != '/' && folder[n - 1] != '\\') launcher_text_copy(folder + n, sizeof folder - n, "/");
  } else {
    return 0;  // never the working folder
  }
  int n = snprintf(out, out_size, "%s%s", folder, kNpNetworkSettingsPath);
  if (n < 0 || (size_t)n >= out_size) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

int np_lobby_url_from_environment(void) {
  char value[512];  // the lobby client reads at most this much of it
  return pl_os_env("VNET_LOBBY_URL", value, sizeof value);
}

int np_read_network_settings(LauncherModel *m, const char *path) {
  if (!m || !path) return 0;
  // Read whole, as every store is: a regular file only (a FIFO or a device such as /dev/zero,
  // also through a link, is refused at once instead of blocking the page) and at most a few KB.
  uint8_t *data = nullptr;
  size_t size = 0;
  if (pl_file_read_whole(path, 1, kNpNetworkSettingsMax, &data, &size) != PL_FILE_READ_OK) {
    free(data);
    return 0;
  }
  // Lines of at most 319 characters: the rest of a longer line is dropped instead of being
  // taken for a line of its own (it could hide a key).
  char line[320];
  size_t len = 0;
  for (size_t i = 0; i <= size; i++) {
    int c = i < size ? data[i] : EOF;
    if (c == EOF || c == '\n') {
      line[len] = 0;
      if (len || c == '\n') apply_setting(m, line);
      if (c == EOF) break;
      len = 0;
      continue;
    }
    if (len < sizeof line - 1) line[len++] = (char)c;
  }
  free(data);
  return 1;
}

int np_write_network_settings(const LauncherModel *m, const char *path) {
  if (!m || !path) return 0;
  const LauncherOnlineState &o = m->online;
  char text[512];
  int n = snprintf(text, sizeof text, "lobby_url=%s\npreferred_ip=%s\npreferred_port=%s\n", o.server_url,
                   o.preferred_ip[0] ? o.preferred_ip : o.host_ip, o.host_port);
  if (n < 0 || (size_t)n >= sizeof text) return 0;
  make_parent_folders(path);
  return pl_file_replace(path, text, (size_t)n) ? 1 : 0;
}
