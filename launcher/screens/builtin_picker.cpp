// The built-in file browser's state and its completion.
#include "launcher/screens/builtin_picker.h"

#include <string.h>

#include <utility>

// Holds the single pick request and ends it in an order that leaves the browser closed and empty
// before the requester hears the result.
BuiltinPicker g_picker = {.open = false,
                          .in_wizard = false,
                          .focus_name = false,
                          .kind = 0,
                          .title = "Select file",
                          .folder = "",
                          .name = "",
                          .message = "",
                          .overwrite_armed = false,
                          .patterns = {},
                          .filter_label = {},
                          .callback = {}};

void builtin_picker_reset(void) {
  g_picker.open = false;
  g_picker.in_wizard = false;
  g_picker.focus_name = false;
  g_picker.kind = 0;
  memset(g_picker.title, 0, sizeof g_picker.title);
  strcpy(g_picker.title, "Select file");
  memset(g_picker.folder, 0, sizeof g_picker.folder);
  memset(g_picker.name, 0, sizeof g_picker.name);
  memset(g_picker.message, 0, sizeof g_picker.message);
  g_picker.overwrite_armed = false;
  g_picker.patterns.clear();
  g_picker.filter_label.clear();
  g_picker.callback = nullptr;
}

void builtin_picker_finish(const char *path) {
  bool chosen = path != nullptr;
  // The reset below zeroes the folder and name buffers, so the text has to be copied before it.
  std::string copy = chosen ? path : "";
  // Taken out first because the reset clears the member. A pick opened by the callback then fills
  // fresh state that nothing here wipes afterwards.
  PickCallback callback = std::move(g_picker.callback);
  builtin_picker_reset();
  if (callback) callback(chosen ? copy.c_str() : nullptr);
}
