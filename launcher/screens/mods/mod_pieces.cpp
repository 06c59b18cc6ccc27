// The mods screen's pieces: option editors, search, order, author links and completions.
#include "launcher/screens/mods/mod_pieces.h"

#include <SDL.h>
#include <errno.h>
#include <imgui.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <unordered_map>

#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_rom.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/library/launch_gate.h"
#include "launcher/screens/mods/mod_commit_job.h"
#include "launcher/screens/mods/mod_options.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/screens/settings/settings_rows.h"
#include "launcher/shell/launcher_background.h"
#include "launcher/shell/screen_basics.h"

// Draws the mods screen's integer and key-binding editors and finishes what a file pick started:
// an install, a resource path or a text option's path. Both editors work from the provider's
// current option text and return true with new text in `out` on a commit, leaving the storing to
// their caller. What must outlast a frame sits outside the calls: integer edits in a map by ImGui
// id, and this one capture record, which a slot click arms and a later draw reads once a token has
// arrived.
ModBindingCapture s_mod_binding_capture = {};

void mod_binding_capture_reset(void) { memset(&s_mod_binding_capture, 0, sizeof s_mod_binding_capture); }

// The guarded form (a throwing error slot counts as an empty text) lives with the options.
void mod_note_error(LauncherModel *model) { mod_fail(model); }

namespace {

const LauncherTheme *theme_or_null() { return g_th; }

void muted_text(const char *text, bool wrap) {
  const LauncherTheme *t = theme_or_null();
  if (t) ImGui::PushStyleColor(ImGuiCol_Text, screen_color(t->text_muted));
  if (wrap)
    ImGui::TextWrapped("%s", text);
  else
    ImGui::TextUnformatted(text);
  if (t) ImGui::PopStyleColor();
}

}  // namespace

// Each of the layouts ends with SetNextItemWidth, so the control must be the next item drawn. With
// 490 or more available and a label of at most 240, the label stands left and the control starts
// at x + 260; otherwise the control goes below the text.
void mod_option_control(const char *label) {
  const char *text = launcher_i18n_text(label ? label : "");
  if (g_psx_compact_settings) {
    float w = settings_fit_w(text, theme_or_null(), 0, false);
    row_label_right(text, theme_or_null(), w);
    ImGui::SetNextItemWidth(w);
    return;
  }
  float x = ImGui::GetCursorPosX();
  float avail = ImGui::GetContentRegionAvail().x;
  float label_w = ImGui::CalcTextSize(text).x;
  if (avail >= 490 && label_w <= 240) {
    ImGui::AlignTextToFramePadding();
    ImGui::PushTextWrapPos(x + 250);
    muted_text(text, true);
    ImGui::PopTextWrapPos();
    ImGui::SameLine();
    ImGui::SetCursorPosX(x + 260);
  } else {
    muted_text(text, true);
  }
  // The control is at most 230 wide. The floor of 1 keeps ImGui from reading zero or a negative
  // width as default or right-aligned sizing.
  float w = std::min(ImGui::GetContentRegionAvail().x, 230.0f);
  ImGui::SetNextItemWidth(std::max(w, 1.0f));
}

// ---- Integer options ----

namespace {

// The number being dragged or typed, and the option text it was loaded from or last committed as.
// Comparing that text with the provider's tells whether the number is still current.
struct IntegerEdit {
  int64_t edited;
  std::string text;
};
std::unordered_map<ImGuiID, IntegerEdit> s_integer_edits;

constexpr int64_t kTwo62 = (int64_t)1 << 62;
// A double holds whole numbers up to 2^53 exactly, so bounds within this limit enter the scaled
// slider's division without rounding.
constexpr int64_t kDoubleExact = ((int64_t)1 << 53) - 1;

bool within(int64_t v, int64_t limit) { return v >= -limit && v <= limit; }

}  // namespace

bool draw_mod_integer_option(const VorelLauncherCModOption &option, char out[128], bool low_latency_audio) {
  mod_option_control(option.label);
  int64_t min = option.min, max = option.max < option.min ? option.min : option.max;
  int64_t value = mod_integer_parse(option.value, min, max);
  // This route keeps no edit record: the slider's milliseconds go straight to `out`, without the
  // snap below. The cast to int is fine because value is already clamped to 20..180.
  if (low_latency_audio && min == 20 && max == 180 && option.step == 5) {
    int ms = (int)value;
    if (!draw_audio_buffer_slider("##audio_buffer", &ms)) return false;
    snprintf(out, 128, "%d", ms);
    return true;
  }
  ImGuiID id = ImGui::GetID("##integer");
  IntegerEdit &edit = s_integer_edits[id];
  // An unchanged option text keeps an edit in progress alive across frames. Once the provider
  // shows another text, from a change elsewhere or a refused commit, the number is loaded anew.
  if (edit.text != option.value) {
    edit.edited = value;
    edit.text = option.value;
  }
  int64_t step = std::max<int64_t>(option.step, 1);
  bool changed = false;
  if (option.slider && option.scale >= 2 && within(min, kDoubleExact) && within(max, kDoubleExact)) {
    double scale = (double)option.scale;
    double lo = (double)min / scale, hi = (double)max / scale;
    double shown = (double)edit.edited / scale;
    char format[16];
    snprintf(format, sizeof format, "%%.%df", mod_slider_decimals(option.scale));
    if (ImGui::SliderScalar("##integer", ImGuiDataType_Double, &shown, &lo, &hi, format,
                            ImGuiSliderFlags_AlwaysClamp)) {
      // Back from the shown value to the stored integer. With scale 100, 0.29 * 100 is just below
      // 29 in a double, so rounding stores 29 where a plain cast would give 28.
      edit.edited = std::clamp((int64_t)llround(shown * scale), min, max);
      changed = true;
    }
  } else if (option.slider && option.scale < 2 && within(min, kTwo62) && within(max, kTwo62)) {
    changed = ImGui::SliderScalar("##integer", ImGuiDataType_S64, &edit.edited, &min, &max, "%lld");
  } else {
    // Also takes options whose bounds exceed the slider limits. A scaled option that lands here is
    // edited as its raw integer, not as the divided value.
    changed = ImGui::InputScalar("##integer", ImGuiDataType_S64, &edit.edited, &step, &step, "%lld");
  }
  // Dragging or typing commits when the item is let go, which spares the provider a store per
  // frame; a change made while the item is not active commits at once.
  bool commit = ImGui::IsItemDeactivatedAfterEdit() || (changed && !ImGui::IsItemActive());
  if (!commit) return false;
  // A typed number can lie outside the bounds or off the step grid, so it is clamped and snapped
  // before it becomes text: from min 0 with step 5, 37 becomes 35.
  edit.edited = mod_integer_snap(edit.edited, min, max, step);
  snprintf(out, 128, "%lld", (long long)edit.edited);
  edit.text = out;
  return true;
}

// ---- Binding options ----

namespace {

bool launcher_has_keyboard_focus() {
  // Without a window (tests, headless frames) there is nothing to lose focus.
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return true;
  return SDL_GetKeyboardFocus() != nullptr;
}

}  // namespace

// Shows one comma-separated value as three slot buttons. The click and the captured token fall
// into different draws: the first arms the shared record with this editor's id, the later one
// writes the token into the slot and returns the joined value.
bool draw_mod_binding_option(const VorelLauncherCModOption &option, char out[128]) {
  ImGui::PushID(option.key);
  ImGuiID id = ImGui::GetID("##binding");
  int frame = ImGui::GetFrameCount();
  ModBindingCapture &cap = s_mod_binding_capture;
  // A capture survives only while its editor is drawn in consecutive frames and the launcher has
  // the keyboard: last drawn at frame 100, it continues at 101 and is dropped at 102.
  if (cap.id == id && (frame - cap.frame > 1 || !launcher_has_keyboard_focus())) mod_binding_capture_reset();
  std::string slots[3];
  mod_binding_split(option.value, slots);
  bool changed = false;
  if (cap.id == id) {
    cap.frame = frame;
    if (cap.token[0]) {
      slots[std::clamp(cap.slot, 0, 2)] = cap.token;
      mod_binding_capture_reset();
      changed = true;
    }
  }
  float x = ImGui::GetCursorPosX();
  ImGui::AlignTextToFramePadding();
  muted_text(launcher_i18n_text(option.label), false);
  ImGui::SameLine();
  ImGui::SetCursorPosX(x + 260);
  for (int i = 0; i < 3; i++) {
    ImGui::PushID(i);
    bool capturing = cap.id == id && cap.slot == i;
    std::string text = capturing ? "Press..." : mod_binding_label(slots[i]);
    if (i > 0) ImGui::SameLine();
    if (ImGui::Button((text + "##slot").c_str(), ImVec2(120, 0))) {
      // Clearing first drops the slot and token of another editor, since the whole screen shares
      // one record.
      mod_binding_capture_reset();
      cap.id = id;
      cap.slot = i;
      cap.frame = frame;
      cap.allow_wheel = option.allow_wheel != 0;
    }
    screen_probe("binding %s %d", option.key, i);
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip("%s\nClick to rebind; right-click to clear. Escape cancels.%s", text.c_str(),
                        option.allow_wheel ? " Wheel input is allowed." : "");
      if (!capturing && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        slots[i] = "none";
        changed = true;
      }
    }
    ImGui::PopID();
  }
  ImGui::SameLine();
  if (ImGui::SmallButton("Reset")) {
    // The default replaces the whole value, including a slot changed in this same draw. A capture
    // left armed here would later write its token over that default.
    if (cap.id == id) mod_binding_capture_reset();
    launcher_text_copy(out, 128, option.default_value);
    ImGui::PopID();
    return true;
  }
  ImGui::PopID();
  if (!changed) return false;
  launcher_text_copy(out, 128, mod_binding_join(slots).c_str());
  return true;
}

// ---- Lists ----

void draw_linkified_mod_author(const char *author, const VorelLauncherCModAuthorLink *links, int count,
                               const LauncherTheme *theme) {
  if (!author || !*author) return;
  // muted_text reads the global theme, so the caller's theme is swapped in for this line and put
  // back at the end. An early return added in between would leave it swapped.
  const LauncherTheme *saved = g_th;
  if (theme) g_th = theme;
  muted_text("by: ", false);
  for (const ModAuthorPiece &piece : mod_author_pieces(author, links, count)) {
    ImGui::SameLine(0, 0);
    if (piece.link < 0) {
      muted_text(piece.text.c_str(), false);
    } else {
      std::string url(links[piece.link].url, strnlen(links[piece.link].url, sizeof links[piece.link].url));
      ImGui::PushID(piece.link);
      compat_text_link(piece.text.c_str(), url.c_str());
      ImGui::PopID();
    }
  }
  g_th = saved;
}

// The first match in index order wins. Rows that cannot be read are passed over, and `out` stays
// untouched when nothing matches.
bool diagnostic_sibling(const VorelLauncherCModProvider *provider, const VorelLauncherCModFeature &feature,
                        const char *sibling_id, VorelLauncherCModFeature *out) {
  if (!provider || !provider->feature_count || !provider->feature_get || !sibling_id) return false;
  int n = launcher_mod_feature_count(provider);
  for (int i = 0; i < n; i++) {
    VorelLauncherCModFeature row;
    if (!launcher_mod_feature_read(provider, i, &row)) continue;
    if (strcmp(row.package_id, feature.package_id) != 0 || strcmp(row.id, sibling_id) != 0) continue;
    if (out) *out = row;
    return true;
  }
  return false;
}

// ---- Completions ----

void mod_install_picked(LauncherModel *model, const char *path, bool translated) {
  if (!model || !path) return;
  const VorelLauncherCModProvider *p = model->mod_provider;
  const char *done = "Package installed. Changes apply when you press PLAY.";
  // While the main loop runs, the unpacking is a job of its worker (a large package would hold
  // the window still); the loop's completion shows the outcome.
  if (LauncherModPreparation *job = s_launch_commit) {
    if (job->busy) {
      launcher_text_copy(model->mod_status, sizeof model->mod_status, "Wait until the running mod job has finished.");
      return;
    }
    // If the job does not take the package, control falls through to the direct install below,
    // which holds this thread until the provider returns.
    if (p && p->install && job->queue_install(p, path, translated ? launcher_i18n_text(done) : done)) {
      model->mod_status[0] = 0;
      return;
    }
  }
  bool installed = false;
  try {
    installed = p && p->install && p->install(p->user, path);
  } catch (...) {
    installed = false;  // a throwing provider refused
  }
  if (installed) {
    launcher_text_copy(model->mod_status, sizeof model->mod_status, translated ? launcher_i18n_text(done) : done);
    return;
  }
  mod_note_error(model);
}

// `done`, when set, is called once on each way out. An import reports false even though the path
// was handed on, because its result is not read here; true comes solely from a path the provider
// stored.
void mod_resource_picked(LauncherModel *model, const char *package_id, const char *feature_id, const char *resource_id,
                         const char *label, bool import, const ModResourceDone &done, const char *path) {
  auto report = [&](const char *p, bool ok) {
    if (done) done(p, ok);
  };
  if (!path || !model) {
    report(nullptr, false);
    return;
  }
  if (import) {
    launcher_model_import_mod_resource(model, package_id, feature_id, resource_id, path);
    report(path, false);
    return;
  }
  const VorelLauncherCModProvider *p = model->mod_provider;
  bool stored = false;
  try {
    stored = p && p->feature_resource_set_path &&
             p->feature_resource_set_path(p->user, package_id ? package_id : "", feature_id ? feature_id : "",
                                          resource_id ? resource_id : "", path);
  } catch (...) {
    stored = false;  // a throwing provider refused
  }
  if (stored) {
    std::string verified = std::string(label ? label : "") + " verified. Changes apply on PLAY.";
    launcher_text_copy(model->mod_status, sizeof model->mod_status, verified.c_str());
    report(path, true);
    return;
  }
  mod_note_error(model);
  report(path, false);
}

void mod_text_browse_picked(LauncherModel *model, const char *package_id, const char *feature_id,
                            const char *option_key, const char *path) {
  if (!model || !path || !*path) return;
  if (!launcher_mod_text_path_set(model->mod_provider, package_id, feature_id, option_key, path)) {
    mod_note_error(model);
    return;
  }
  if (model->bios_required && (model->bios_verify_fn || model->bios_check_fn))
    launcher_model_refresh_bios_status(model);
}
