// The "services" gallery page of the test host: the screens' services in the real window.
// Emoji texts drawn in display form (flags from the bundled sheet), a chat field kept in
// display form by its edit callback, the cover gallery of ZOD_GALLERY_ARTWORK's "SLUS-00594"
// folder in rank order, folder links whose opener prints "[open] <url>" instead of starting
// the file manager, and a game-file request whose built-in browser state is shown as text.
// Items sit at fixed places so that scripts can click them.
#include <imgui.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/widgets/emoji_display.h"
#include "launcher/screens/library/launcher_artwork.h"
#include "launcher/screens/pickers/launcher_directory.h"
#include "launcher/screens/pickers/launcher_pick.h"
#include "launcher/shell/launcher_backend.h"
#include "launcher/shell/launcher_gl.h"
#include "launcher/shell/launcher_widgets.h"
#include "support/gallery_services.h"

namespace {

struct Cover {
  LauncherTexture texture;
  std::string name;
  int rank;
};

std::vector<Cover> s_covers;
std::string s_artwork_folder;
std::string s_link_message;
char s_chat[256];

int print_opener(const char *url) {
  printf("[open] %s\n", url);
  fflush(stdout);
  return 1;
}

void open_link(const std::string &folder) {
  std::string message;
  s_link_message = launcher_directory_open(folder.c_str(), &message) ? "opened" : message;
}

}  // namespace

void gallery_services_init(void) {
  g_launcher_url_opener = print_opener;
  const char *flags = getenv("ZOD_GALLERY_FLAGS");  // the flag sheet; default the assets' one
  if (!vorel_emoji_flags_load(flags && *flags ? flags : asset("assets/img/flags.png").c_str()))
    fprintf(stderr, "[gallery] no flag sheet\n");
  // A field holds display form from the start: Dear ImGui 1.86 keeps its text in 16-bit
  // units and would turn a raw flag pair into U+FFFD. The flag gets the first sprite code.
  emoji_display("gg \xF0\x9F\x87\xAF\xF0\x9F\x87\xB5", s_chat, sizeof s_chat);
  const char *root = getenv("ZOD_GALLERY_ARTWORK");
  if (!root || !*root) return;
  s_artwork_folder = std::string(root) + "/SLUS-00594";
  for (const auto &path : launcher_artwork::scan(root, "SLUS-00594")) {
    Cover c{launcher_texture_load(path.string().c_str()), path.filename().string(), launcher_artwork::rank(path)};
    s_covers.push_back(c);
  }
}

void gallery_services_shutdown(void) {
  // What the page ended with, for the window test.
  char restored[1024];
  emoji_restore(s_chat, restored);
  printf("[chat] %s\n[chat-shown]", restored);
  for (const char *p = s_chat; *p; p++) printf(" %02x", (unsigned)(unsigned char)*p);
  printf("\n[link] %s\n", s_link_message.c_str());
  printf("[picker] open=%d title=%s label=%s folder=%s\n", g_picker.open ? 1 : 0, g_picker.title,
         g_picker.filter_label.c_str(), g_picker.folder);
  fflush(stdout);
  for (Cover &c : s_covers) launcher_texture_free(&c.texture);
  s_covers.clear();
}

void gallery_services_draw(LauncherModel *model, const LauncherTheme *theme) {
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBackground |
                           ImGuiWindowFlags_NoSavedSettings;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("services", nullptr, flags);
  ImVec4 muted(theme->text_muted.r, theme->text_muted.g, theme->text_muted.b, 1);

  ImGui::SetCursorScreenPos(ImVec2(40, 30));
  ImGui::TextColored(muted, "EMOJI DISPLAY");
  const char *texts[] = {"Player \xF0\x9F\x87\xAF\xF0\x9F\x87\xB5 Tanaka",
                         "Lobby: \xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 vs \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA tonight",
                         "No emoji in this line", "Face \xF0\x9F\x98\x80 has no picture here"};
  for (int i = 0; i < 4; i++) {
    char shown[256];
    emoji_display(texts[i], shown, sizeof shown);
    ImGui::SetCursorScreenPos(ImVec2(40, 60 + 28.0f * i));
    ImGui::TextUnformatted(shown);
  }
  ImGui::SetCursorScreenPos(ImVec2(40, 180));
  ImGui::TextColored(muted, "Chat");
  ImGui::SetCursorScreenPos(ImVec2(100, 176));
  ImGui::SetNextItemWidth(400);
  ImGui::InputText("##chat", s_chat, sizeof s_chat, ImGuiInputTextFlags_CallbackEdit, emoji_input_callback);
  char restored[1024];
  emoji_restore(s_chat, restored);
  ImGui::SetCursorScreenPos(ImVec2(520, 180));
  ImGui::TextColored(muted, "%d bytes to send", (int)strlen(restored));

  ImGui::SetCursorScreenPos(ImVec2(40, 240));
  ImGui::TextColored(muted, "COVER GALLERY  SLUS-00594");
  for (size_t i = 0; i < s_covers.size() && i < 6; i++) {
    float x = 40 + 170.0f * (float)i;
    ImGui::SetCursorScreenPos(ImVec2(x, 270));
    if (s_covers[i].texture.texture)
      ImGui::Image((ImTextureID)(intptr_t)s_covers[i].texture.texture, ImVec2(150, 150));
    else
      ImGui::Dummy(ImVec2(150, 150));
    ImGui::SetCursorScreenPos(ImVec2(x, 426));
    ImGui::Text("%d  %s", s_covers[i].rank, s_covers[i].name.c_str());
  }

  ImGui::SetCursorScreenPos(ImVec2(40, 480));
  ImGui::TextColored(muted, "FOLDER LINKS");
  ImGui::SetCursorScreenPos(ImVec2(40, 510));
  if (compat_text_link("Open the artwork folder")) open_link(s_artwork_folder);
  ImGui::SetCursorScreenPos(ImVec2(40, 540));
  if (compat_text_link("Open a file as a folder")) open_link(s_artwork_folder + "/front.png");
  ImGui::SetCursorScreenPos(ImVec2(40, 570));
  ImGui::TextUnformatted(s_link_message.c_str());

  ImGui::SetCursorScreenPos(ImVec2(40, 630));
  ImGui::TextColored(muted, "FILE PICKER");
  ImGui::SetCursorScreenPos(ImVec2(40, 660));
  if (ImGui::Button("Browse game file", ImVec2(200, 34))) {
    const char *patterns[] = {"*.nes"};
    request_rom_picker(model, nullptr, patterns, 1, "NES ROM", false);
  }
  ImGui::SetCursorScreenPos(ImVec2(40, 710));
  if (g_picker.open) {
    ImGui::Text("Built-in browser: %s", g_picker.title);
    ImGui::SetCursorScreenPos(ImVec2(40, 736));
    ImGui::Text("Showing: %s", g_picker.filter_label.c_str());
    ImGui::SetCursorScreenPos(ImVec2(40, 762));
    ImGui::Text("Desktop dialogs: %s", launcher_native_file_picker_available() ? "offered" : "none here");
  } else {
    ImGui::TextColored(muted, "No pick open");
  }
  ImGui::End();
}
