// libFuzzer target over the network settings reader: random bytes written to a file in a
// folder of the fuzzer's own and read into a model. Every field the reader fills must stay
// terminated inside its buffer; the writer then stores the result and the reader reads the
// same values back.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/screens/online/online_screens.h"

namespace {

std::string folder() {
  static std::string dir;
  if (dir.empty()) {
    char templ[] = "/tmp/fuzz_netset_XXXXXX";
    const char *made = mkdtemp(templ);
    if (!made) abort();
    dir = made;
  }
  return dir;
}

void check_terminated(const char *field, size_t size) {
  if (memchr(field, 0, size) == nullptr) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string path = folder() + "/settings";
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  auto model = std::make_unique<LauncherModel>();
  memset(model.get(), 0x5a, sizeof *model);
  LauncherOnlineState &o = model->online;
  o.server_url[0] = o.preferred_ip[0] = o.host_ip[0] = o.host_port[0] = 0;
  if (np_read_network_settings(model.get(), path.c_str()) != 1) abort();
  check_terminated(o.server_url, sizeof o.server_url);
  check_terminated(o.preferred_ip, sizeof o.preferred_ip);
  check_terminated(o.host_ip, sizeof o.host_ip);
  check_terminated(o.host_port, sizeof o.host_port);
  if (strcmp(o.preferred_ip, o.host_ip) != 0) abort();
  // Values without line ends, "=" or NULs come back as they were stored.
  if (!strpbrk(o.server_url, "\r") && !strpbrk(o.host_ip, "\r") && !strpbrk(o.host_port, "\r") &&
      np_write_network_settings(model.get(), path.c_str()) == 1) {
    auto again = std::make_unique<LauncherModel>();
    memset(again.get(), 0, sizeof *again);
    np_read_network_settings(again.get(), path.c_str());
    if (strcmp(again->online.server_url, o.server_url) != 0 || strcmp(again->online.host_ip, o.host_ip) != 0 ||
        strcmp(again->online.host_port, o.host_port) != 0)
      abort();
  }
  return 0;
}
