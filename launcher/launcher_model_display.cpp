// Display, sound and rewind settings operations of the launcher model, their
// normalisations at init, the start-from list accessors and the cycle-label walker.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_text.h"
#include "mods/nes/mod_launcher_provider.h"

namespace {

const char *const kAspectLabels[3] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
const char *const kFullscreenLabels[3] = {"Off", "Borderless", "Exclusive"};
const char *const kBuiltinScreenKinds[4] = {"Raw", "CRT", "Composite", "Trinitron"};
// Row 0 is the rate that launcher_model_interp_fps_label shows as "Display refresh". A model
// offers only the first interp_rate_rows rows, so the order here decides which rates a shorter
// list keeps as well as the cycling order.
const int kInterpRates[7] = {0, 90, 120, 144, 165, 240, 360};
const int kRewindIntervals[6] = {1, 4, 8, 12, 15, 30};
const int kRewindDepths[4] = {50, 100, 150, 200};
// Cycling follows table order, not numeric order: 48000 is followed by 32040, and 32040 wraps to
// 32000.
const int kAudioRates[4] = {32000, 44100, 48000, 32040};
const int kWindowWidths[4] = {960, 1280, 1600, 1920};

const int kAspect169 = 0x2;  // aspect_mask bit 1
const int kAspect219 = 0x4;  // aspect_mask bit 2

template <size_t N>
int index_of(const int (&table)[N], int value) {
  // N is deduced from the array argument, so a table can grow without touching this loop. The
  // result is a position, and -1 marks a value that is not listed.
  for (size_t i = 0; i < N; i++)
    if (table[i] == value) return (int)i;
  return -1;
}

// The next value of a cycle table; a value not in the table gives `other`.
template <size_t N>
int next_in(const int (&table)[N], int value, int other) {
  int i = index_of(table, value);
  // The modulo wraps the last entry to the first: with kRewindDepths, 200 is at index 3, (3 + 1) %
  // 4 is 0, and the result is 50.
  return i < 0 ? other : table[(i + 1) % N];
}

// Any nonzero input counts as on, so a stored 7 becomes 0 and the result is strictly 0 or 1.
int toggled(int v) { return v ? 0 : 1; }

const char *text_or_empty(const char *t) { return t ? t : ""; }

// A stored adaptive flag counts only while the host offers the adaptive view, so a leftover
// setting has no effect on cycling or labels.
int adaptive_on(const LauncherModel *m) { return m->adaptive_view_offered && m->settings.adaptive_view; }

// Aspect 0 (4:3) has no bit and gives 0. Callers therefore treat native as the fallback rather
// than testing the mask for it.
int mask_bit_for(int aspect) { return aspect == 1 ? kAspect169 : (aspect == 2 ? kAspect219 : 0); }

// Looks at the pointer alone, so it also holds for an id list with a count of zero. Callers check
// renderer_count themselves before they index. Without ids, the renderer comes from a label list
// or from a built-in pair.
int has_renderer_ids(const LauncherModel *m) { return m->renderer_ids != nullptr; }

// The renderer id at index i, "" for a null entry.
const char *renderer_id_at(const LauncherModel *m, int i) { return text_or_empty(m->renderer_ids[i]); }

void set_renderer_id_text(LauncherModel *m, const char *id) {
  launcher_text_copy(m->settings.renderer_id, sizeof m->settings.renderer_id, id);
}

// Searches only the rows on offer. With interp_rate_rows at 3, a saved 144 gives -1 although the
// full table holds it. The clamp to 7 keeps the loop inside kInterpRates whatever count the host
// gives.
int interp_row_of(const LauncherModel *m, int rate) {
  int rows = lm_clamp(m->interp_rate_rows, 0, 7);
  for (int i = 0; i < rows; i++)
    if (kInterpRates[i] == rate) return i;
  return -1;
}

// Maps a stored filter value to its position in the host's list. The setting holds the value
// itself, so each use has to go through this lookup, and -1 means the host no longer lists it.
int texture_filter_index(const LauncherModel *m, int value) {
  for (int i = 0; i < m->texture_filter_count; i++)
    if (m->texture_filter_values[i] == value) return i;
  return -1;
}

// Labels and values are parallel lists, so both must be present before either is indexed. The
// public internal-resolution accessors rely on this check and do no pointer tests of their own.
int internal_resolution_offered(const LauncherModel *m) {
  return m->supersampling_offered && m->internal_resolution_labels && m->internal_resolution_values &&
         m->internal_resolution_count > 0;
}

const char *profile_renderer_label(const LauncherModel *m, int index) {
  const char *const *labels = m->system_profile ? m->system_profile->renderer_labels : nullptr;
  // The profile's names are used only if its first label is set. Index 0 takes that one and any
  // other index takes the second. If the second is null, the lookup falls through to "OpenGL".
  if (labels && labels[0]) {
    if (index == 0) return labels[0];
    if (labels[1]) return labels[1];
  }
  return index == 0 ? "Software" : "OpenGL";
}

// A sensitivity that is not a positive finite number counts as unset.
int positive_finite(float v) { return isfinite(v) && v > 0.0f; }

}  // namespace

// ---- Window, fullscreen, filters ----

void launcher_model_cycle_scale(LauncherModel *model) {
  // The scale can be changed only in windowed mode; in either fullscreen mode the call leaves it
  // alone.
  if (!model || model->settings.fullscreen != 0) return;
  int v = model->settings.window_scale;
  // Steps through 1 to 6. A 3 becomes 4, while 6 and anything out of range, such as an unset 0,
  // restart at 1.
  model->settings.window_scale = (v < 1 || v > 5) ? 1 : v + 1;
}

void launcher_model_set_scale(LauncherModel *model, int scale) {
  if (!model || model->settings.fullscreen != 0) return;
  model->settings.window_scale = lm_clamp(scale, 1, 6);
}

int launcher_model_cycle_fullscreen(LauncherModel *model) {
  if (!model) return 0;
  int v = model->settings.fullscreen;
  // A negative mode is treated as Off, so its next step is Borderless (1). Exclusive (2) and
  // anything above wrap to Off.
  model->settings.fullscreen = v < 0 ? 1 : (v >= 2 ? 0 : v + 1);
  return model->settings.fullscreen;
}

void launcher_model_set_fullscreen(LauncherModel *model, int mode) {
  if (model) model->settings.fullscreen = lm_clamp(mode, 0, 2);
}

int launcher_model_toggle_fullscreen(LauncherModel *model) {
  if (!model) return 0;
  // Leaving fullscreen does not remember the mode: from Exclusive this goes to Off, and the next
  // toggle gives Borderless.
  model->settings.fullscreen = model->settings.fullscreen == 0 ? 1 : 0;
  return model->settings.fullscreen;
}

const char *launcher_model_fullscreen_label(const LauncherModel *model) {
  if (!model) return "";
  return kFullscreenLabels[lm_clamp(model->settings.fullscreen, 0, 2)];
}

void launcher_model_toggle_filter(LauncherModel *model) {
  if (!model) return;
  model->settings.linear_filter = toggled(model->settings.linear_filter);
  // Linear and sharp exclude each other, so turning linear on drops sharp. Turning linear off does
  // not bring sharp back, which leaves Nearest.
  if (model->settings.linear_filter && model->sharp_filter_offered) model->settings.sharp_filter = 0;
}

void launcher_model_cycle_scaling_filter(LauncherModel *model) {
  if (!model || !model->sharp_filter_offered) return;
  LauncherHostSettings &s = model->settings;
  // Sharp is tested first, as in launcher_model_scaling_filter_label, so if both flags are set the
  // step starts from the label the user sees.
  if (s.sharp_filter) {  // Sharp fractional -> Nearest
    s.sharp_filter = 0;
    s.linear_filter = 0;
  } else if (s.linear_filter) {  // Linear -> Sharp fractional
    s.linear_filter = 0;
    s.sharp_filter = 1;
  } else {  // Nearest -> Linear
    s.linear_filter = 1;
  }
}

const char *launcher_model_scaling_filter_label(const LauncherModel *model) {
  if (!model) return "";
  if (model->settings.sharp_filter) return "Sharp fractional";
  return model->settings.linear_filter ? "Linear" : "Nearest";
}

void launcher_model_toggle_affine_filter(LauncherModel *model) {
  if (model && model->affine_filter_offered) model->settings.affine_filter = toggled(model->settings.affine_filter);
}

void launcher_model_toggle_frame_blend(LauncherModel *model) {
  if (model && model->frame_blend_offered) model->settings.frame_blend = toggled(model->settings.frame_blend);
}

void launcher_model_set_run_ahead(LauncherModel *model, int frames) {
  // The 0 to 4 range matches the clamp in lm_normalize_display_at_init; change both together.
  if (model && model->run_ahead_offered) model->settings.run_ahead = lm_clamp(frames, 0, 4);
}

void launcher_model_toggle_widescreen(LauncherModel *model) {
  if (model && model->widescreen_offered) model->settings.widescreen = toggled(model->settings.widescreen);
}

void launcher_model_toggle_adaptive_view(LauncherModel *model) {
  if (model && model->adaptive_view_offered) model->settings.adaptive_view = toggled(model->settings.adaptive_view);
}

// ---- View mode and aspect ----

void launcher_model_cycle_view_mode(LauncherModel *model) {
  if (!model) return;
  LauncherHostSettings &s = model->settings;
  // Three schemes share this cycle. A host list of view modes comes first, then the plain
  // widescreen switch when aspect_mask is 0, then the aspects allowed by the mask. In each,
  // adaptive is the last stop before returning to native or the first mode.
  if (model->view_mode_count > 0) {
    // Adaptive has to be tested before the aspect, because entering it leaves s.aspect at the last
    // fixed mode. Without this check the cycle would carry on from that hidden value.
    if (adaptive_on(model)) {
      s.adaptive_view = 0;
      s.aspect = 0;
      return;
    }
    // With three modes and aspect 2, next is 3, which is past the end. The cycle then enters
    // adaptive if it is offered and otherwise goes back to mode 0.
    int next = lm_clamp(s.aspect, 0, model->view_mode_count - 1) + 1;
    if (next < model->view_mode_count) {
      s.aspect = next;
    } else if (model->adaptive_view_offered) {
      s.adaptive_view = 1;
    } else {
      s.aspect = 0;
    }
    return;
  }
  // With an empty mask the fixed modes are held in s.widescreen, and s.aspect plays no part.
  if (model->aspect_mask == 0) {
    if (adaptive_on(model)) {  // adaptive -> Native
      s.adaptive_view = 0;
      // Widescreen is cleared too, since it may still be set underneath adaptive and would make
      // the next label "16:9 fixed" instead of "Native".
      s.widescreen = 0;
    } else if (s.widescreen) {  // 16:9 fixed -> adaptive, else Native
      s.widescreen = 0;
      if (model->adaptive_view_offered) s.adaptive_view = 1;
    } else if (model->widescreen_offered) {  // Native -> 16:9 fixed
      s.widescreen = 1;
    } else if (model->adaptive_view_offered) {
      s.adaptive_view = 1;
    }
    return;
  }
  if (adaptive_on(model)) {
    s.adaptive_view = 0;
    s.aspect = 0;
    return;
  }
  // Searches upwards for the next offered aspect, skipping those whose bit is missing. With a mask
  // of 0x4 and aspect 0, kind 1 fails and kind 2 is taken. From aspect 2 the loop does not run,
  // and the code below picks adaptive or 4:3.
  for (int kind = lm_clamp(s.aspect, 0, 2) + 1; kind <= 2; kind++) {
    if (model->aspect_mask & (uint32_t)mask_bit_for(kind)) {
      s.aspect = kind;
      return;
    }
  }
  if (model->adaptive_view_offered)
    s.adaptive_view = 1;
  else
    s.aspect = 0;
}

const char *launcher_model_view_mode_label(const LauncherModel *model) {
  if (!model) return "Native";
  // The checks run in the same order as in launcher_model_cycle_view_mode, so the label names the
  // mode that the cycle will step from.
  if (adaptive_on(model)) return "Adaptive";
  if (model->view_mode_count > 0)
    return text_or_empty(model->view_modes[lm_clamp(model->settings.aspect, 0, model->view_mode_count - 1)]);
  if (model->aspect_mask == 0) return model->settings.widescreen ? "16:9 fixed" : "Native";
  return kAspectLabels[lm_clamp(model->settings.aspect, 0, 2)];
}

int launcher_model_aspect_offered(const LauncherModel *model, int kind) {
  if (!model) return 0;
  // 4:3 needs no mask bit and is on offer for any model.
  if (kind == 0) return 1;
  if (kind == 1 || kind == 2) return (model->aspect_mask & (uint32_t)mask_bit_for(kind)) ? 1 : 0;
  return 0;
}

void launcher_model_cycle_aspect(LauncherModel *model) {
  if (!model) return;
  LauncherHostSettings &s = model->settings;
  // While the adaptive view is active in fullscreen the fixed aspect stays as it is. In a window
  // it can still be changed.
  if (model->adaptive_view_offered && s.adaptive_view && s.fullscreen != 0) return;
  if (model->view_mode_count > 0) {
    // A negative aspect counts as mode 0, so the next one is 1. The modulo brings that back to 0
    // when the list has a single entry.
    s.aspect = s.aspect < 0 ? 1 % model->view_mode_count : (s.aspect + 1) % model->view_mode_count;
    return;
  }
  if (model->aspect_mask == 0) return;
  // Out-of-range values are pulled into 0 to 2 first, so the steps below need to handle only three
  // cases. Aspects without a mask bit are skipped, and 21:9 returns to 4:3. Unlike the view-mode
  // cycle, this leaves adaptive_view unchanged.
  int cur = lm_clamp(s.aspect, 0, 2);
  int has169 = (model->aspect_mask & kAspect169) != 0;
  int has219 = (model->aspect_mask & kAspect219) != 0;
  if (cur == 0)
    s.aspect = has169 ? 1 : (has219 ? 2 : 0);
  else if (cur == 1)
    s.aspect = has219 ? 2 : 0;
  else
    s.aspect = 0;
}

const char *launcher_model_aspect_label(const LauncherModel *model) {
  if (!model) return "";
  if (model->view_mode_count > 0)
    return text_or_empty(model->view_modes[lm_clamp(model->settings.aspect, 0, model->view_mode_count - 1)]);
  return kAspectLabels[lm_clamp(model->settings.aspect, 0, 2)];
}

void launcher_model_cycle_display_layout(LauncherModel *model) {
  if (!model || model->display_layout_count <= 0) return;
  int v = model->settings.display_layout;
  // A negative index counts as layout 0. The count was checked above, so the modulo does not
  // divide by zero.
  model->settings.display_layout = v < 0 ? 1 % model->display_layout_count : (v + 1) % model->display_layout_count;
}

const char *launcher_model_display_layout_label(const LauncherModel *model) {
  if (!model) return "";
  if (model->display_layout_count <= 0) return "Default";
  return text_or_empty(
      model->display_layouts[lm_clamp(model->settings.display_layout, 0, model->display_layout_count - 1)]);
}

int launcher_model_ws_cells_delta(LauncherModel *model, int delta) {
  if (!model || !model->system_profile || !model->system_profile->ws_cells_offered) return 0;
  // Zero means unset and stands for 8 cells, so a delta of -1 on a fresh setting gives 7. The
  // label and the init step use the same default.
  int v = model->settings.ws_cells == 0 ? 8 : model->settings.ws_cells;
  // The sum is formed in 64 bits so that a large delta cannot overflow before the result is
  // limited to 1 to 16.
  long long next = (long long)v + delta;
  model->settings.ws_cells = next < 1 ? 1 : (next > 16 ? 16 : (int)next);
  return model->settings.ws_cells;
}

const char *launcher_model_ws_cells_label(const LauncherModel *model) {
  // The returned text lives in one static buffer that the next call overwrites. Callers that need
  // to keep it must copy it. The other formatted labels here work the same way.
  static char buf[16];
  if (!model) return "";
  int v = model->settings.ws_cells == 0 ? 8 : lm_clamp(model->settings.ws_cells, 1, 16);
  snprintf(buf, sizeof buf, "%d cells", v);
  return buf;
}

// ---- Sound ----

int launcher_model_cycle_freq(LauncherModel *model) {
  if (!model) return 0;
  // A rate that is not in the table restarts the cycle at 32000.
  model->settings.audio_rate = next_in(kAudioRates, model->settings.audio_rate, 32000);
  return model->settings.audio_rate;
}

void launcher_model_volume_delta(LauncherModel *model, int delta) {
  if (!model) return;
  // Added in 64 bits so that an extreme delta ends at 0 or 100 instead of overflowing.
  long long v = (long long)model->settings.volume + delta;
  model->settings.volume = v < 0 ? 0 : (v > 100 ? 100 : (int)v);
}

// ---- Window size ----

int launcher_model_cycle_window_size(LauncherModel *model) {
  if (!model) return 0;
  // An unknown width moves to 1280 because an unset one is displayed as 960, which makes 1280 the
  // next size the user expects.
  model->settings.window_width = next_in(kWindowWidths, model->settings.window_width, 1280);
  return model->settings.window_width;
}

const char *launcher_model_window_size_label(const LauncherModel *model) {
  static char buf[32];
  if (!model) return "";
  int w = model->settings.window_width > 0 ? model->settings.window_width : 960;
  int a = model->settings.aspect;
  // The height is derived from the aspect in whole pixels, rounded down: 960 at 4:3 gives 720,
  // 1280 at 16:9 gives 720, and 1920 at 21:9 gives 822. The product is taken in 64 bits so that an
  // odd saved width cannot overflow it.
  long long h = a <= 0 ? (long long)w * 3 / 4 : (a == 1 ? (long long)w * 9 / 16 : (long long)w * 9 / 21);
  snprintf(buf, sizeof buf, "%d \xC3\x97 %lld", w, h);
  return buf;
}

// ---- Renderers ----

int launcher_model_renderer_count(const LauncherModel *model) {
  if (!model) return 0;
  // An id list is authoritative even when it is empty, so the count can be 0 here. Only a model
  // without ids falls back to labels or to the two built-in renderers.
  if (has_renderer_ids(model)) return model->renderer_count;
  if (model->renderer_labels && model->renderer_count > 0) return model->renderer_count;
  return 2;
}

int launcher_model_renderer_offered(const LauncherModel *model) {
  if (!model || !model->renderer_offered) return 0;
  // An empty id list leaves nothing to choose, so the setting is not offered. Without ids there
  // are at least the two built-in choices.
  return has_renderer_ids(model) ? model->renderer_count > 0 : 1;
}

const char *launcher_model_renderer_id(const LauncherModel *model) { return model ? model->settings.renderer_id : ""; }

void launcher_model_set_renderer_id(LauncherModel *model, const char *id) {
  if (!model || !model->renderer_offered || !has_renderer_ids(model) || !id || !id[0]) return;
  // The first entry with a matching id wins, and index and id are updated together. An unknown id
  // leaves the current choice as it was.
  for (int i = 0; i < model->renderer_count; i++) {
    if (strcmp(renderer_id_at(model, i), id) == 0) {
      model->settings.renderer_index = i;
      set_renderer_id_text(model, renderer_id_at(model, i));
      return;
    }
  }
}

void launcher_model_set_renderer(LauncherModel *model, int index) {
  if (!model || !model->renderer_offered) return;
  LauncherHostSettings &s = model->settings;
  if (has_renderer_ids(model) && model->renderer_count > 0) {
    s.renderer_index = index < 0 ? 0 : (index > model->renderer_count - 1 ? model->renderer_count - 1 : index);
    // The id is rewritten from the clamped index, since launcher_model_apply_renderer_settings
    // later trusts the id over the index.
    set_renderer_id_text(model, renderer_id_at(model, s.renderer_index));
    return;
  }
  if (has_renderer_ids(model)) return;  // ids given but none listed: nothing to choose
  if (model->renderer_labels && model->renderer_count > 0)
    s.renderer_index = index <= 0 ? 0 : lm_clamp(index, 0, model->renderer_count - 1);
  else
    s.renderer_index = index <= 0 ? 0 : 1;
  // Without an id list an old id would refer to nothing, so it is cleared and the index alone
  // carries the choice.
  s.renderer_id[0] = '\0';
}

void launcher_model_toggle_renderer(LauncherModel *model) {
  if (!model) return;
  LauncherHostSettings &s = model->settings;
  if (has_renderer_ids(model)) {
    int n = model->renderer_count;
    if (n <= 0) return;
    // Clamping before the step keeps a stale index usable: with three renderers, a saved 9 counts
    // as 2 and wraps to 0.
    s.renderer_index = (lm_clamp(s.renderer_index, 0, n - 1) + 1) % n;
    set_renderer_id_text(model, renderer_id_at(model, s.renderer_index));
  } else if (model->renderer_labels && model->renderer_count > 0) {
    int n = model->renderer_count;
    s.renderer_index = (lm_clamp(s.renderer_index, 0, n - 1) + 1) % n;
  } else {
    s.renderer_index = s.renderer_index ? 0 : 1;
  }
}

// Brings the saved renderer in line with what the host lists now. With ids, the id decides and the
// index is recomputed, so a reordered list still finds the same renderer. With labels only, the
// index decides. With neither, the index is reduced to 0 or 1.
void launcher_model_apply_renderer_settings(LauncherModel *model) {
  if (!model || !model->renderer_offered) return;
  LauncherHostSettings &s = model->settings;
  if (has_renderer_ids(model)) {
    if (model->renderer_count <= 0) {
      s.renderer_index = 0;
      s.renderer_id[0] = '\0';
      return;
    }
    for (int i = 0; i < model->renderer_count; i++) {
      if (strcmp(renderer_id_at(model, i), s.renderer_id) == 0) {
        s.renderer_index = i;
        set_renderer_id_text(model, renderer_id_at(model, i));
        return;
      }
    }
    // The saved id is no longer listed, so the first renderer is chosen and its id is stored in
    // place of the old one.
    s.renderer_index = 0;
    set_renderer_id_text(model, renderer_id_at(model, 0));
    return;
  }
  if (model->renderer_labels && model->renderer_count > 0) {
    // An index within the list is kept. Otherwise the first label containing "OpenGL" is
    // preferred, and entry 0 is used when there is none. Null labels are skipped because strstr
    // cannot take them.
    if (s.renderer_index < 0 || s.renderer_index >= model->renderer_count) {
      s.renderer_index = 0;
      for (int i = 0; i < model->renderer_count; i++) {
        if (model->renderer_labels[i] && strstr(model->renderer_labels[i], "OpenGL")) {
          s.renderer_index = i;
          break;
        }
      }
    }
    return;
  }
  s.renderer_index = s.renderer_index ? 1 : 0;
}

const char *launcher_model_renderer_label_at(const LauncherModel *model, int index) {
  if (!model) return "";
  if (has_renderer_ids(model)) {
    if (index < 0 || index >= model->renderer_count) return "";
    // A missing or empty label falls back to the id, so an entry is still named when the host
    // supplies ids alone.
    if (model->renderer_labels && model->renderer_labels[index] && model->renderer_labels[index][0])
      return model->renderer_labels[index];
    return renderer_id_at(model, index);
  }
  if (model->renderer_labels && model->renderer_count > 0) {
    if (index < 0 || index >= model->renderer_count) return "";
    return text_or_empty(model->renderer_labels[index]);
  }
  return profile_renderer_label(model, index);
}

const char *launcher_model_renderer_label(const LauncherModel *model) {
  if (!model) return "";
  int index = model->settings.renderer_index;
  // Only label lists have their index clamped here. With ids, an index outside the list yields an
  // empty label from launcher_model_renderer_label_at.
  if (!has_renderer_ids(model) && model->renderer_labels && model->renderer_count > 0)
    index = lm_clamp(index, 0, model->renderer_count - 1);
  return launcher_model_renderer_label_at(model, index);
}

const char *launcher_model_renderer_note(const LauncherModel *model) {
  return model ? text_or_empty(model->renderer_note) : "";
}

// ---- Vsync ----

void launcher_model_set_vsync(LauncherModel *model, int mode) {
  if (!model || !model->vsync_offered) return;
  // The modes are 1 On, 2 Off, 3 Adaptive and 4 VRR. A mode that is not available is ignored
  // rather than clamped, so asking for VRR where it is not offered does not select Adaptive
  // instead.
  if ((mode >= 1 && mode <= 3) || (mode == 4 && model->vsync_vrr_offered)) model->settings.vsync = mode;
}

void launcher_model_cycle_vsync(LauncherModel *model) {
  if (!model || !model->vsync_offered) return;
  int v = model->settings.vsync;
  int top = model->vsync_vrr_offered ? 4 : 3;
  // A value outside the offered range is displayed as a mode but cannot be stepped from, so it is
  // treated like On and goes to Off (2). Without VRR the top is 3, and Adaptive wraps to On.
  model->settings.vsync = (v < 1 || v > top) ? 2 : (v == top ? 1 : v + 1);
}

void launcher_model_toggle_vsync(LauncherModel *model) {
  if (!model || !model->vsync_offered) return;
  // Any mode other than Off turns off. Toggling back gives plain On, so a previous Adaptive or VRR
  // choice is not restored.
  model->settings.vsync = model->settings.vsync == 2 ? 1 : 2;
}

const char *launcher_model_vsync_label(const LauncherModel *model) {
  if (!model) return "On";
  switch (model->settings.vsync) {
    case 3:
      return "Adaptive";
    case 4:
      return "VRR";
    case 2:
      return "Off";
    default:
      return "On";
  }
}

// Returns the name of the first enabled mod feature that forces vsync off, or null if there is
// none. The text is in a static buffer, so it lasts until the next call that finds one.
const char *launcher_model_vsync_forced_off_by(const LauncherModel *model) {
  static char buf[128];
  if (!model || !model->mod_provider) return nullptr;
  const VorelLauncherCModProvider *p = model->mod_provider;
  if (!p->feature_count || !p->feature_get) return nullptr;
  int count = launcher_mod_feature_count(p);
  for (int i = 0; i < count; i++) {
    VorelLauncherCModFeature row;
    // A row that cannot be read is skipped, and the search goes on with the rest.
    if (!launcher_mod_feature_read(p, i, &row)) continue;
    if (row.enabled && row.forces_vsync_off) {
      launcher_text_copy(buf, sizeof buf, row.name[0] ? row.name : row.id);
      return buf;
    }
  }
  return nullptr;
}

// ---- Quality ----

void launcher_model_cycle_supersampling(LauncherModel *model) {
  if (!model) return;
  int v = model->settings.supersampling;
  // Zero or less already reads as 1x, so its next step is 2x. From 4x the cycle returns to 1x.
  model->settings.supersampling = v <= 0 ? 2 : (v >= 4 ? 1 : v + 1);
}

const char *launcher_model_supersampling_label(const LauncherModel *model) {
  static char buf[16];
  if (!model) return "";
  int v = model->settings.supersampling;
  if (v <= 1) return "1x";
  snprintf(buf, sizeof buf, "%dx", v > 4 ? 4 : v);
  return buf;
}

void launcher_model_toggle_automatic_quality(LauncherModel *model) {
  if (model && model->automatic_quality_offered)
    model->settings.automatic_quality = toggled(model->settings.automatic_quality);
}

int launcher_model_render_pipeline_offered(const LauncherModel *model) {
  // The pipeline setting applies only to the renderer at index 1, so changing the renderer can
  // hide it while its stored value stays.
  return model && model->render_pipeline_offered && model->settings.renderer_index == 1;
}

int launcher_model_render_pipeline_children_enabled(const LauncherModel *model) {
  return launcher_model_render_pipeline_offered(model) && model->settings.render_pipeline != 0;
}

int launcher_model_internal_resolution_offered(const LauncherModel *model) {
  return model && internal_resolution_offered(model);
}

int launcher_model_internal_resolution_count(const LauncherModel *model) {
  // Reports 0 for a null model or when the setting is not offered. The functions below use this
  // count as their only guard, so it must keep covering both cases.
  return launcher_model_internal_resolution_offered(model) ? model->internal_resolution_count : 0;
}

const char *launcher_model_internal_resolution_label_at(const LauncherModel *model, int index) {
  if (index < 0 || index >= launcher_model_internal_resolution_count(model)) return "";
  return text_or_empty(model->internal_resolution_labels[index]);
}

int launcher_model_internal_resolution_index(const LauncherModel *model) {
  int n = launcher_model_internal_resolution_count(model);
  for (int i = 0; i < n; i++)
    if (model->internal_resolution_values[i] == model->settings.internal_resolution) return i;
  // The stored value is not in the list, so there is no row to highlight and the label comes out
  // empty. launcher_model_apply_internal_resolution_settings repairs this by taking the first
  // value.
  return -1;
}

const char *launcher_model_internal_resolution_label(const LauncherModel *model) {
  int i = launcher_model_internal_resolution_index(model);
  return i < 0 ? "" : launcher_model_internal_resolution_label_at(model, i);
}

void launcher_model_set_internal_resolution(LauncherModel *model, int index) {
  // An index in range proves that the model and its value list exist, because the count is 0
  // otherwise. The setting stores the value at that index, not the index.
  if (index < 0 || index >= launcher_model_internal_resolution_count(model)) return;
  model->settings.internal_resolution = model->internal_resolution_values[index];
}

const char *launcher_model_internal_resolution_note(const LauncherModel *model) {
  if (launcher_model_internal_resolution_count(model) <= 0) return "";
  return text_or_empty(model->internal_resolution_note);
}

void launcher_model_apply_internal_resolution_settings(LauncherModel *model) {
  if (!launcher_model_internal_resolution_offered(model)) return;
  if (launcher_model_internal_resolution_index(model) < 0)
    model->settings.internal_resolution = model->internal_resolution_values[0];
}

void launcher_model_cycle_aa(LauncherModel *model) {
  if (!model) return;
  int v = model->settings.anti_aliasing;
  // The cycle is 0, 2, 4, 8 and back to 0. Any other value, which the label shows as "On", also
  // goes to 0.
  model->settings.anti_aliasing = v == 0 ? 2 : (v == 2 ? 4 : (v == 4 ? 8 : 0));
}

const char *launcher_model_aa_label(const LauncherModel *model) {
  if (!model) return "";
  switch (model->settings.anti_aliasing) {
    case 0:
      return "Off";
    case 2:
      return "2x";
    case 4:
      return "4x";
    case 8:
      return "8x";
    default:
      return "On";
  }
}

// Returns the value to use without storing it; the caller assigns the result. A listed value
// passes through, and an unlisted one becomes the host's first. Without a list, the value is
// reduced to 0 or 1.
int launcher_model_normalize_texture_filter(const LauncherModel *model, int value) {
  if (!model) return 0;
  if (model->texture_filter_count > 0)
    return texture_filter_index(model, value) >= 0 ? value : model->texture_filter_values[0];
  return value ? 1 : 0;
}

int launcher_model_toggle_texture_filter(LauncherModel *model) {
  if (!model) return 0;
  LauncherHostSettings &s = model->settings;
  if (model->texture_filter_count > 0) {
    int i = texture_filter_index(model, s.texture_filter);
    // An unlisted value starts at the first entry instead of stepping past it. A listed one moves
    // on and wraps at the end.
    s.texture_filter = model->texture_filter_values[i < 0 ? 0 : (i + 1) % model->texture_filter_count];
  } else {
    s.texture_filter = s.texture_filter ? 0 : 1;
  }
  return s.texture_filter;
}

const char *launcher_model_texture_filter_label(const LauncherModel *model) {
  if (!model) return "";
  if (model->texture_filter_count > 0 && model->texture_filter_labels) {
    int i = texture_filter_index(model, model->settings.texture_filter);
    // An unlisted value is labelled as the first entry, the same choice that
    // launcher_model_normalize_texture_filter makes.
    return text_or_empty(model->texture_filter_labels[i < 0 ? 0 : i]);
  }
  return model->settings.texture_filter ? "Bilinear" : "Nearest";
}

void launcher_model_cycle_fmv_filter(LauncherModel *model) {
  if (!model || !model->fmv_filter_offered) return;
  int v = model->settings.fmv_filter;
  // Values outside 1 to 4 are labelled "Bicubic" like 4, so they take the same next step, to
  // Nearest (1).
  model->settings.fmv_filter = (v < 1 || v >= 4) ? 1 : v + 1;
}

const char *launcher_model_fmv_filter_label(const LauncherModel *model) {
  if (!model) return "";
  switch (model->settings.fmv_filter) {
    case 1:
      return "Nearest";
    case 2:
      return "Bilinear";
    case 3:
      return "Sharp";
    default:
      return "Bicubic";
  }
}

void launcher_model_set_shader_path(LauncherModel *model, const char *path) {
  if (!model || !model->shader_offered) return;
  LauncherHostSettings &s = model->settings;
  launcher_text_copy(s.shader_path, sizeof s.shader_path, path);
  // An empty path only clears the shader. The output method and renderer are changed below only
  // when there is a shader to run.
  if (!s.shader_path[0]) return;
  s.output_method = 2;
  s.renderer_index = 1;
  // The id must follow the forced index 1, or launcher_model_apply_renderer_settings would go back
  // to the renderer named by the old id. When the list has no second entry, the id is cleared.
  if (has_renderer_ids(model) && model->renderer_count >= 2)
    set_renderer_id_text(model, renderer_id_at(model, 1));
  else
    s.renderer_id[0] = '\0';
}

void launcher_model_clear_shader_path(LauncherModel *model) {
  // Only the path is cleared. The output method and renderer that setting a shader selected stay
  // in place.
  if (model && model->shader_offered) model->settings.shader_path[0] = '\0';
}

// ---- Screen kinds, scanlines, interpolation ----

int launcher_model_screen_kind_count(const LauncherModel *model) {
  const LauncherSystemProfile *p = model ? model->system_profile : nullptr;
  // The result is at least 1 in both cases, so callers can use it as a modulus and subtract 1 for
  // the last index.
  return (p && p->screen_kinds && p->screen_kind_count > 0) ? p->screen_kind_count : 4;
}

const char *launcher_model_screen_kind_name(const LauncherModel *model, int index) {
  const LauncherSystemProfile *p = model ? model->system_profile : nullptr;
  if (p && p->screen_kinds && p->screen_kind_count > 0)
    return text_or_empty(p->screen_kinds[lm_clamp(index, 0, p->screen_kind_count - 1)]);
  return kBuiltinScreenKinds[lm_clamp(index, 0, 3)];
}

// The return value tells the caller whether the cycle wrapped: 1 when it comes back to kind 0,
// otherwise 0. With four kinds, 3 goes to 0 and returns 1, while 1 goes to 2 and returns 0.
int launcher_model_cycle_screen_kind(LauncherModel *model) {
  if (!model) return 0;
  int n = launcher_model_screen_kind_count(model);
  int v = model->settings.screen_kind;
  if (v < 0) {
    model->settings.screen_kind = 1 % n;
    return 0;
  }
  // The addition is done in 64 bits so that a saved value at the top of the int range cannot
  // overflow.
  model->settings.screen_kind = (int)(((long long)v + 1) % n);
  return model->settings.screen_kind == 0 ? 1 : 0;
}

void launcher_model_set_screen_kind(LauncherModel *model, int kind) {
  if (!model || !model->screen_kind_offered) return;
  model->settings.screen_kind = lm_clamp(kind, 0, launcher_model_screen_kind_count(model) - 1);
}

const char *launcher_model_screen_kind_label(const LauncherModel *model) {
  if (!model) return "";
  return launcher_model_screen_kind_name(model, model->settings.screen_kind);
}

void launcher_model_toggle_scanlines(LauncherModel *model) {
  if (!model || !model->scanlines_offered) return;
  LauncherHostSettings &s = model->settings;
  s.scanlines = toggled(s.scanlines);
  // A strength of 0 means it was not set yet, so switching scanlines on gives it 50. Any other
  // stored strength is kept across toggles.
  if (s.scanlines && s.scanline_strength == 0) s.scanline_strength = 50;
}

void launcher_model_set_scanline_strength_pct(LauncherModel *model, int percent) {
  if (model && model->scanlines_offered) model->settings.scanline_strength = lm_clamp(percent, 1, 100);
}

int launcher_model_scanline_strength_pct(const LauncherModel *model) {
  if (!model) return 50;
  int v = model->settings.scanline_strength;
  // A stored value outside 1 to 100 reads as 50, the same default that the toggle fills in.
  return (v >= 1 && v <= 100) ? v : 50;
}

void launcher_model_toggle_frame_interp(LauncherModel *model) {
  if (model) model->settings.frame_interp = toggled(model->settings.frame_interp);
}

void launcher_model_cycle_interp_fps(LauncherModel *model) {
  if (!model) return;
  int rows = lm_clamp(model->interp_rate_rows, 0, 7);
  // With fewer than two rows there is nothing to step to, and the modulo below would fail on zero.
  if (rows < 2) return;
  int row = interp_row_of(model, model->settings.interp_fps);
  // A rate that is not offered is treated like row 0, so the next is 90. With four rows, 144 is
  // row 3 and wraps to 0, the display refresh.
  model->settings.interp_fps = row < 0 ? kInterpRates[1] : kInterpRates[(row + 1) % rows];
}

const char *launcher_model_interp_fps_label(const LauncherModel *model) {
  static char buf[16];
  if (!model) return "";
  if (model->settings.interp_fps == 0) return "Display refresh";
  snprintf(buf, sizeof buf, "%d fps", model->settings.interp_fps);
  return buf;
}

void launcher_model_toggle_spu_hq(LauncherModel *model) {
  if (model) model->settings.spu_hq = toggled(model->settings.spu_hq);
}

// ---- Rewind ----

void launcher_model_toggle_rewind_enabled(LauncherModel *model) {
  if (model && model->rewind_offered) model->settings.rewind_enabled = toggled(model->settings.rewind_enabled);
}

void launcher_model_cycle_rewind_depth(LauncherModel *model) {
  // An unlisted depth goes to 100 because its label reads 50, so the step continues from what is
  // shown.
  if (model && model->rewind_offered)
    model->settings.rewind_depth = next_in(kRewindDepths, model->settings.rewind_depth, 100);
}

const char *launcher_model_rewind_depth_label(const LauncherModel *model) {
  static char buf[16];
  if (!model) return "";
  int v = model->settings.rewind_depth;
  snprintf(buf, sizeof buf, "%d", index_of(kRewindDepths, v) >= 0 ? v : 50);
  return buf;
}

void launcher_model_cycle_rewind_interval(LauncherModel *model) {
  // An unlisted interval is displayed as 15, hence the step to 30, the entry after it.
  if (model && model->rewind_offered)
    model->settings.rewind_interval = next_in(kRewindIntervals, model->settings.rewind_interval, 30);
}

const char *launcher_model_rewind_interval_label(const LauncherModel *model) {
  static char buf[16];
  if (!model) return "";
  int v = model->settings.rewind_interval;
  snprintf(buf, sizeof buf, "%d", index_of(kRewindIntervals, v) >= 0 ? v : 15);
  return buf;
}

// ---- Other switches ----

void launcher_model_toggle_skip_fmv(LauncherModel *model) {
  if (model) model->settings.skip_fmv = toggled(model->settings.skip_fmv);
}

int launcher_model_toggle_turbo_loads(LauncherModel *model) {
  if (!model) return 0;
  model->settings.turbo_loads = toggled(model->settings.turbo_loads);
  return model->settings.turbo_loads;
}

void launcher_model_cycle_language(LauncherModel *model) {
  if (!model || model->language_count <= 0) return;
  int n = model->language_count;
  // Clamped before stepping, so a saved index beyond a shortened list counts as the last language
  // and wraps to the first.
  model->settings.language = (lm_clamp(model->settings.language, 0, n - 1) + 1) % n;
}

const char *launcher_model_language_label(const LauncherModel *model) {
  if (!model || model->language_count <= 0) return "";
  return text_or_empty(model->languages[lm_clamp(model->settings.language, 0, model->language_count - 1)]);
}

int launcher_model_cycle_deadzone_pct(LauncherModel *model) {
  if (!model) return 0;
  int v = lm_clamp(model->settings.deadzone[0], 0, 50);
  // Moves to the next multiple of 5: 12 / 5 is 2, so 12 becomes 15, and 10 also becomes 15. At 50
  // the cycle restarts at 0.
  int next = v >= 50 ? 0 : (v / 5 + 1) * 5;
  model->settings.deadzone[0] = next;
  // Both entries get the same value. The label and the next step read only entry 0, so they must
  // stay equal.
  model->settings.deadzone[1] = next;
  return next;
}

const char *launcher_model_deadzone_pct_label(const LauncherModel *model) {
  static char buf[16];
  if (!model) return "";
  snprintf(buf, sizeof buf, "%d%%", lm_clamp(model->settings.deadzone[0], 0, 50));
  return buf;
}

// ---- Zapper and replay ----

namespace {

void store_zapper(LauncherModel *model) {
  // When the host owns the bindings, the switches are kept in the settings for it. Otherwise they
  // go straight to the launcher's own store.
  if (!model->host_owns_bindings) {
    lm_store_set_zapper(model->zapper_mouse, model->zapper_crosshair);
    return;
  }
  // Off is written as -1 and not 0, because lm_normalize_display_at_init reads 0 as on. Writing 0
  // would turn the switch back on at the next start.
  model->settings.zapper_mouse_setting = model->zapper_mouse ? 1 : -1;
  model->settings.zapper_crosshair_setting = model->zapper_crosshair ? 1 : -1;
}

}  // namespace

void launcher_model_toggle_zapper_mouse(LauncherModel *model) {
  if (!model || !model->zapper_offered) return;
  model->zapper_mouse = model->zapper_mouse ? 0 : 1;
  // Must come after the flip, since store_zapper saves whatever the model holds at that moment.
  store_zapper(model);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel *model) {
  if (!model || !model->zapper_offered) return;
  model->zapper_crosshair = model->zapper_crosshair ? 0 : 1;
  store_zapper(model);
}

int launcher_model_record_replay_available(const LauncherModel *model) {
  return model && model->replay_recording_offered && !model->in_game;
}

const char *launcher_model_record_replay_tooltip(const LauncherModel *model) {
  // Returns null for an empty text as well, so callers need a single test to know there is no
  // tooltip.
  if (!model || !model->replay_recording_tooltip || !model->replay_recording_tooltip[0]) return nullptr;
  return model->replay_recording_tooltip;
}

void launcher_model_toggle_record_replay(LauncherModel *model) {
  if (launcher_model_record_replay_available(model))
    model->settings.record_replay = toggled(model->settings.record_replay);
}

// ---- Start-from list ----

int launcher_model_start_from_available(const LauncherModel *model) { return model ? model->start_from_offered : 0; }

void launcher_model_set_start_entries(LauncherModel *model, const LauncherStartEntry *entries, int count,
                                      const void *context16) {
  if (!model) return;
  // A null list or negative count becomes an empty list, and a longer one is cut at
  // LAUNCHER_START_MAX so the copy fits the array.
  int n = (!entries || count < 0) ? 0 : (count > LAUNCHER_START_MAX ? LAUNCHER_START_MAX : count);
  // The whole array is cleared before the copy, so nothing from a longer previous list remains.
  // The entries passed in must therefore not point into the model's own array.
  memset(model->start_entries, 0, sizeof model->start_entries);
  if (n > 0) memcpy(model->start_entries, entries, (size_t)n * sizeof *entries);
  for (int i = 0; i < n; i++) {
    // The memcpy takes the caller's bytes as they are, so each text field is sealed to its own
    // size before other code reads it as a string.
    launcher_text_seal(model->start_entries[i].label, sizeof model->start_entries[i].label);
    launcher_text_seal(model->start_entries[i].path, sizeof model->start_entries[i].path);
    launcher_text_seal(model->start_entries[i].thumbnail_path, sizeof model->start_entries[i].thumbnail_path);
  }
  model->start_count = n;
  // The old selection was an index into the previous list and could now point at a different
  // entry, so it is dropped.
  model->start_selected = -1;
  // When given, the context must hold at least as many bytes as start_context. Null stores zeros
  // instead of leaving the previous context in place.
  if (context16)
    memcpy(model->start_context, context16, sizeof model->start_context);
  else
    memset(model->start_context, 0, sizeof model->start_context);
}

int launcher_model_start_count(const LauncherModel *model) {
  return (model && model->start_from_offered) ? model->start_count : 0;
}

const LauncherStartEntry *launcher_model_start_entry(const LauncherModel *model, int index) {
  // The count is 0 for a null model or when the list is not offered, so this one range check
  // covers those cases too.
  if (index < 0 || index >= launcher_model_start_count(model)) return nullptr;
  return &model->start_entries[index];
}

int launcher_model_start_selected(const LauncherModel *model) {
  if (!model || !model->start_from_offered) return -1;
  int s = model->start_selected;
  // A selection outside the current list reads as -1, and the stored value is not changed.
  return (s >= 0 && s < model->start_count) ? s : -1;
}

void launcher_model_start_sync(LauncherModel *model) {
  // Recording a replay and starting from a saved entry exclude each other, so an active recording
  // drops the selection.
  if (model && model->settings.record_replay) model->start_selected = -1;
}

int launcher_model_start_handover(const LauncherModel *model, int *out_slot, const char **out_path) {
  // Both outputs are reset first, so they are defined on every return path and only the one that
  // matches the result is filled. Either pointer may be null.
  if (out_slot) *out_slot = -1;
  if (out_path) *out_path = nullptr;
  // With no selection the index is -1, which launcher_model_start_entry turns into null, so the
  // call returns 0.
  const LauncherStartEntry *e = launcher_model_start_entry(model, launcher_model_start_selected(model));
  if (!e) return 0;
  if (e->kind == 1 && e->slot >= 0) {
    if (out_slot) *out_slot = e->slot;
    return 1;
  }
  if (e->kind == 2 && e->path[0]) {
    // The path points into the model's entry and is not a copy. It changes when
    // launcher_model_set_start_entries replaces the list.
    if (out_path) *out_path = e->path;
    return 2;
  }
  // An entry of another kind, or one lacking a valid slot or path, hands over nothing even though
  // it is selected.
  return 0;
}

// ---- Cycle-label walker ----

int launcher_model_each_cycle_label(const LauncherModel *model, LauncherModelCycleFn cycle, LauncherModelLabelFn label,
                                    void (*visit)(const char *label, void *user), void *user) {
  static LauncherModel scratch;
  static char seen[64][64];
  if (!model || !cycle || !label || !visit) return 0;
  // Cycling runs on a copy, so the caller's settings stay untouched. Pointers in the copy still
  // refer to the caller's lists. As the scratch model and the label table are static, visit must
  // not call this walker again.
  scratch = *model;
  const char *text = label(&scratch);
  int count = 0;
  while (count < 64) {
    // The label is copied before the next call because many label functions return a static buffer
    // that they overwrite.
    launcher_text_copy(seen[count], sizeof seen[count], text);
    visit(seen[count], user);
    count++;
    cycle(&scratch);
    text = text_or_empty(label(&scratch));
    int repeated = 0;
    // Compares 63 characters, the most a row holds beside its terminator, so a cut label still
    // matches its full text. The walk ends at any label seen before, not only the first: Nearest,
    // Linear, Sharp fractional, then Nearest again gives 3. A cycle that changes nothing gives 1.
    for (int i = 0; i < count && !repeated; i++) repeated = strncmp(seen[i], text, 63) == 0;
    if (repeated) break;
  }
  return count;
}

// ---- Normalisations at init ----

void lm_normalize_display_at_init(LauncherModel *model) {
  // The model is used without a null check, so the caller must pass a valid one. Most settings are
  // corrected only when their feature is offered, which leaves saved values of absent features as
  // they were.
  LauncherHostSettings &s = model->settings;
  s.linear_filter = s.linear_filter ? 1 : 0;
  // If both filters were saved as on, linear wins and sharp is cleared, which restores the rule
  // that at most one is set.
  if (model->sharp_filter_offered) s.sharp_filter = (s.sharp_filter && !s.linear_filter) ? 1 : 0;
  s.frame_blend = s.frame_blend ? 1 : 0;
  s.run_ahead = lm_clamp(s.run_ahead, 0, 4);
  if (model->view_mode_count > 0) {
    s.aspect = lm_clamp(s.aspect, 0, model->view_mode_count - 1);
  } else if (model->aspect_mask != 0) {
    int v = s.aspect;
    // Values above 2 count as 21:9. If its bit is missing, 16:9 is tried next and then 4:3: a
    // saved 2 with only the 16:9 bit becomes 1. A saved 1 with only the 21:9 bit becomes 0, since
    // the fallback does not go to a wider aspect.
    int capped = v > 2 ? 2 : v;
    if (v < 1)
      s.aspect = 0;
    else if (model->aspect_mask & (uint32_t)mask_bit_for(capped))
      s.aspect = capped;
    else if ((model->aspect_mask & kAspect169) && v > 1)
      s.aspect = 1;
    else
      s.aspect = 0;
  }
  s.display_layout =
      model->display_layout_count > 0 ? lm_clamp(s.display_layout, 0, model->display_layout_count - 1) : 0;
  if (model->window_size_offered && index_of(kWindowWidths, s.window_width) < 0) s.window_width = 960;
  if (model->supersampling_offered) s.supersampling = lm_clamp(s.supersampling, 1, 4);
  launcher_model_apply_internal_resolution_settings(model);
  if (model->screen_kind_offered)
    s.screen_kind = lm_clamp(s.screen_kind, 0, launcher_model_screen_kind_count(model) - 1);
  if (model->texture_filter_offered)
    s.texture_filter = launcher_model_normalize_texture_filter(model, s.texture_filter);
  if (model->fmv_filter_offered && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
  launcher_model_apply_renderer_settings(model);
  // A rate beyond the offered rows falls back to 0, the display refresh.
  if (model->interp_offered && interp_row_of(model, s.interp_fps) < 0) s.interp_fps = 0;
  if (model->vsync_offered) {
    // A saved VRR mode (4) is out of range when VRR is not offered and returns to On.
    int top = model->vsync_vrr_offered ? 4 : 3;
    if (s.vsync < 1 || s.vsync > top) s.vsync = 1;
  }
  if (model->language_count > 0) s.language = lm_clamp(s.language, 0, model->language_count - 1);
  if (model->deadzone_offered) {
    int v = s.deadzone[0];
    // Rounded down to a multiple of 5 so it sits on the steps of the cycle: 13 becomes 10, and 57
    // becomes 55 before the clamp makes it 50.
    v = v < 0 ? 0 : v - v % 5;
    v = lm_clamp(v, 0, 50);
    s.deadzone[0] = v;
    s.deadzone[1] = v;
  }
  if (model->mouse_options_offered) {
    // The sensitivity doubles as the marker for the whole mouse group. If it is unset, zero,
    // negative or not finite, all the mouse fields below receive their defaults together. A usable
    // value leaves the other fields alone and is only limited to 0.01 to 0.5.
    if (!positive_finite(s.mouse_sensitivity)) {
      s.source_kind[0] = LAUNCHER_SRC_KEYBOARD;
      s.pointer_source = 1;
      s.mouse_sensitivity = 0.06f;
      s.mouse_invert_x = 0;
      s.mouse_invert_y = 1;
      s.mouse_binds[0] = 0;
      s.mouse_binds[1] = 2;
      s.mouse_binds[2] = -1;
    } else {
      s.mouse_sensitivity = fminf(fmaxf(s.mouse_sensitivity, 0.01f), 0.5f);
    }
  }
  if (model->gyro_offered) {
    // An unset or unusable value becomes 1.0 and others are limited to 0.25 to 4. The check comes
    // first because fmaxf ignores a NaN and would return 0.25 instead of the default.
    s.gyro_sensitivity = positive_finite(s.gyro_sensitivity) ? fminf(fmaxf(s.gyro_sensitivity, 0.25f), 4.0f) : 1.0f;
  }
  if (model->system_profile && model->system_profile->ws_cells_offered)
    s.ws_cells = s.ws_cells == 0 ? 8 : lm_clamp(s.ws_cells, 1, 16);
  // The live Zapper switches follow the settings while the host keeps them (0 reads as on).
  if (model->zapper_offered && model->host_owns_bindings) {
    // Only a negative setting reads as off, which matches the -1 that store_zapper writes.
    model->zapper_mouse = s.zapper_mouse_setting >= 0 ? 1 : 0;
    model->zapper_crosshair = s.zapper_crosshair_setting >= 0 ? 1 : 0;
  }
}
