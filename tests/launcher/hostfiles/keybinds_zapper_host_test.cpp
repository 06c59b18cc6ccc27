// keybinds.ini is shared: the launcher's NES store writes its "zapper" section and the NES
// host reads it at start with its settings reader. Both sides must agree on every value
// the store writes.
#include <gtest/gtest.h>

#include "binds_fixture.h"
#include "host/window/rez_settings.h"
#include "launcher/binds/nes_binds.h"

using binds_test::TempDir;

namespace {

// The host's view of the file: its Zapper switches, starting from the opposite values.
void host_reads(const std::string &path, int mouse_before, int crosshair_before, int *mouse, int *crosshair) {
  RezSettings s;
  rez_settings_default(&s);
  s.zapper_mouse = mouse_before;
  s.zapper_crosshair = crosshair_before;
  s.zapper_keys = 0;  // config.ini did not set them
  ASSERT_EQ(rez_settings_zapper_from_keybinds(&s, path.c_str()), 1);
  *mouse = s.zapper_mouse;
  *crosshair = s.zapper_crosshair;
}

TEST(KeybindsZapperHost, DefaultFileReadsOnOn) {
  TempDir dir;
  std::string path = dir.file("keybinds.ini");
  vui_nes_binds_forget();
  vui_nes_binds_init(path.c_str());
  int mouse = -1, crosshair = -1;
  host_reads(path, 0, 0, &mouse, &crosshair);
  EXPECT_EQ(mouse, 1);
  EXPECT_EQ(crosshair, 1);
}

TEST(KeybindsZapperHost, WrittenSwitchesReadBackAlike) {
  const int kPairs[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  for (const auto &pair : kPairs) {
    TempDir dir;
    std::string path = dir.file("keybinds.ini");
    vui_nes_binds_forget();
    vui_nes_binds_init(path.c_str());
    vui_nes_zapper_set(path.c_str(), pair[0], pair[1]);
    int mouse = -1, crosshair = -1;
    host_reads(path, !pair[0], !pair[1], &mouse, &crosshair);
    EXPECT_EQ(mouse, pair[0]);
    EXPECT_EQ(crosshair, pair[1]);
    // The store reads its own file the same way.
    vui_nes_binds_forget();
    int m = -1, c = -1;
    vui_nes_zapper_get(path.c_str(), &m, &c);
    EXPECT_EQ(m, pair[0]);
    EXPECT_EQ(c, pair[1]);
  }
  // Without a file the writes create one the host reads.
  TempDir dir;
  std::string path = dir.file("keybinds.ini");
  vui_nes_zapper_set(path.c_str(), 0, 1);
  int mouse = -1, crosshair = -1;
  host_reads(path, 1, 0, &mouse, &crosshair);
  EXPECT_EQ(mouse, 0);
  EXPECT_EQ(crosshair, 1);
  vui_nes_binds_forget();
}

TEST(KeybindsZapperHost, HandEditedValuesBothSidesShare) {
  struct {
    const char *value;
    int on;
  } kValues[] = {{"true", 1}, {"TRUE", 1}, {"1", 1}, {"false", 0}, {"0", 0}};
  for (const auto &v : kValues) {
    TempDir dir;
    std::string path = dir.file("keybinds.ini");
    binds_test::write_text(path, std::string("[zapper]\nmouse = ") + v.value + "\ncrosshair = " + v.value + "\n");
    int mouse = -1, crosshair = -1;
    host_reads(path, !v.on, !v.on, &mouse, &crosshair);
    EXPECT_EQ(mouse, v.on) << v.value;
    NesKbState st;
    nes_kb_defaults(&st);
    std::string text = binds_test::read_text(path);
    nes_kb_load_ini(text.data(), text.size(), &st);
    EXPECT_EQ(st.zapper_mouse, v.on) << v.value;
    EXPECT_EQ(st.zapper_crosshair, v.on) << v.value;
  }
}

}  // namespace
