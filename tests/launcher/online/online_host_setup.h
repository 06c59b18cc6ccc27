// What the online window test and its launcher test host share: the netplay host's
// configuration for this game with its files in one folder, and the sign-in's "browser",
// which accepts only the test lobby server's own pages on 127.0.0.1.
#pragma once

#include <stdio.h>
#include <string.h>

#include <string>

#include "net/lobby/vnet_open_url.h"
#include "netplay/vorel_netplay_host.h"

namespace online_setup {

inline std::string &folder() {
  static std::string dir;
  return dir;
}

inline int32_t resolve_into_folder(void *, const char *name, char *out, size_t size) {
  snprintf(out, size, "%s/%s", folder().c_str(), name);
  return 1;
}

// Starts the netplay host with its files in dir and the sign-in's pages going to browser,
// and points it at the test lobby server on 127.0.0.1:port; rom_sha256 (64 hex digits, or null)
// is the game image's fingerprint the lobby hears; mods (or null) the mod operations. The
// table, or null.
inline const VorelLauncherCNetplayCallbacks *start_host(const std::string &dir, int port,
                                                        int (*browser)(const char *url, void *context),
                                                        const char *rom_sha256 = nullptr,
                                                        const vorel_netplay_mod_ops *mods = nullptr) {
  folder() = dir;
  vorel_netplay_host_config c{};
  c.game_name = "Zorvan 4";
  c.game_version = "1.2.0";
  c.platform_key = "nes";
  c.env_prefix = "NES_NET_";
  c.max_players = 2;
  c.seats_are_slots = 1;
  c.resolve_path = resolve_into_folder;
  c.rom_sha256 = rom_sha256;
  c.mods = mods;
  if (vorel_netplay_host_init(&c) != 0) return nullptr;
  vnet_open_url_set_hook(browser, nullptr);
  const VorelLauncherCNetplayCallbacks *cb = vorel_netplay_host_callbacks();
  std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/lobby";
  cb->set_url(cb->user, url.c_str());
  return cb;
}

// The path of a page of the test server on 127.0.0.1:port ("/auth/consent?code=..."), or ""
// for any other address.
inline std::string server_page(const char *url, int port) {
  std::string prefix = "http://127.0.0.1:" + std::to_string(port) + "/";
  if (!url || strncmp(url, prefix.c_str(), prefix.size()) != 0) return "";
  return url + prefix.size() - 1;
}

}  // namespace online_setup
