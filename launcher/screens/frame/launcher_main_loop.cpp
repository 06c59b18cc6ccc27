// The launcher's main loop (see launcher_main_loop.h and launcher/shell/launcher_backend.h).
#include "launcher/screens/frame/launcher_main_loop.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <float.h>
#include <imgui.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <exception>
#include <string>

#include "launcher/binds/launcher_binds.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_text.h"
#include "platform/pl_digest.h"
#include "platform/pl_file.h"
#include "platform/pl_env.h"
#include "launcher/launcher_theme.h"
#include "launcher/vorel_moderation.h"
#include "launcher/screens/controllers/binding_capture.h"
#include "launcher/screens/controllers/controller_config.h"
#include "launcher/screens/frame/footer.h"
#include "launcher/screens/library/game_panel.h"
#include "launcher/screens/library/game_pieces.h"
#include "launcher/screens/library/launch_gate.h"
#include "launcher/screens/mods/mod_commit_job.h"
#include "launcher/screens/mods/mod_pieces.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/screens/controllers/controllers_screens.h"
#include "launcher/screens/library/library_screens.h"
#include "launcher/screens/cards/cards_screens.h"
#include "launcher/screens/online/online_screens.h"
#include "launcher/screens/settings/settings_rows.h"
#include "launcher/screens/frame/view_dispatcher.h"
#include "launcher/shell/launcher_background.h"
#include "launcher/shell/launcher_backend.h"
#include "launcher/shell/launcher_debug.h"
#include "launcher/shell/launcher_input.h"
#include "launcher/shell/launcher_platform.h"
#include "launcher/shell/vorel_emoji.h"

LauncherTexture g_brand, g_wordmark, g_cart[5], g_memcard;
const char *const kCartFiles[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                                   "cart_green.tga"};
const int kExpect[4] = {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_BUTTON_DPAD_LEFT,
                        SDL_CONTROLLER_BUTTON_DPAD_RIGHT};
bool s_pad_nav_armed = false;

std::vector<LauncherPicture> launcher_pictures(const LauncherModel *m) {
  std::vector<LauncherPicture> out;
  if (!m) return out;
  const LauncherSystemProfile *prof = m->system_profile;
  const std::string img = "assets/img/";
  out.push_back({&g_boxart, m->boxart_path && m->boxart_path[0] ? m->boxart_path : img + "boxart.tga", "", false});
  out.push_back(
      {&g_pad, img + (prof && prof->pad_picture && prof->pad_picture[0] ? prof->pad_picture : "pad.tga"), "", true});
  if (prof && prof->pad_picture_analog && prof->pad_picture_analog[0])
    out.push_back({&g_pad_analog, img + prof->pad_picture_analog, "", false});
  if (prof && prof->pad_picture_digital && prof->pad_picture_digital[0])
    out.push_back({&g_pad_digital, img + prof->pad_picture_digital, "", false});
  // The game's own brand mark, else the console's (or the generic one without a profile
  // entry; an empty entry means none).
  const char *brand = prof ? prof->brand_picture : nullptr;
  out.push_back({&g_brand, img + "brand_game.tga",
                 !brand     ? img + "brand_mark.tga"
                 : brand[0] ? img + brand
                            : "",
                 false});
  if (prof && prof->wordmark_picture && prof->wordmark_picture[0])
    out.push_back({&g_wordmark, img + prof->wordmark_picture, "", false});
  if (launcher_model_pak_ports(m) > 0)
    for (int i = 0; i < 5; i++) out.push_back({&g_cart[i], img + kCartFiles[i], "", false});
  out.push_back({&g_verdict_ok, img + "verdict_ok.tga", "", false});
  out.push_back({&g_verdict_warn, img + "verdict_warn.tga", "", false});
  out.push_back({&g_verdict_bad, img + "verdict_bad.tga", "", false});
  out.push_back({&g_verdict_none, img + "verdict_none.tga", "", false});
  out.push_back({&g_memcard, img + "memcard.tga", "", false});
  return out;
}

namespace {

LauncherHostFrameHook s_host_frame = nullptr;
void *s_host_frame_context = nullptr;
bool s_focus_pending = false;  // Backspace, a right face button or Start went down this frame
bool s_enter_pending = false;  // Return or keypad Enter went down this frame

// Key events held back for a later frame (launcher_key_latch_hold).
struct KeyLatch {
  bool changed[512];    // ImGui was handed a change of the key in the current batch of events
  bool down[512];       // the key's state as ImGui was last handed it
  bool pressed;         // ImGui was handed a key's press (not a modifier's) or a click in the batch
  bool typed;           // ImGui was handed typed text in the batch
  SDL_Event held[512];  // events for later batches, in arrival order
  int held_count;
};
KeyLatch s_key_latch;

// Mouse buttons pressed in this batch of events: the frame sees them down even when they were
// released again before it started (the pointer's place is the platform's, as for every frame).
bool s_mouse_pressed[3];  // ImGui's order: left, right, middle

void mouse_latch_note(const SDL_Event *e) {
  if (e->type != SDL_MOUSEBUTTONDOWN) return;
  int b = e->button.button;
  int index = b == SDL_BUTTON_LEFT ? 0 : b == SDL_BUTTON_RIGHT ? 1 : b == SDL_BUTTON_MIDDLE ? 2 : -1;
  if (index >= 0) s_mouse_pressed[index] = true;
}

// After the platform's new frame: the presses of the batch are down.
void mouse_latch_apply(ImGuiIO &io) {
  for (int b = 0; b < 3; b++) {
    if (s_mouse_pressed[b]) io.MouseDown[b] = true;
    s_mouse_pressed[b] = false;
  }
}

// ImGui takes an event when the latch hands it over (at once, or in a later batch); the footers
// read Backspace and Return in the frame that ImGui reads them in, after the text typed before.
void process_for_imgui(SDL_Event *e, void *) {
  mouse_latch_note(e);
  if (e->type == SDL_KEYDOWN && !e->key.repeat) {
    SDL_Scancode sc = e->key.keysym.scancode;
    if (sc == SDL_SCANCODE_BACKSPACE) s_focus_pending = true;
    if (sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER) s_enter_pending = true;
  }
  ImGui_ImplSDL2_ProcessEvent(e);
}

// ImGui takes the event, unless it is held back for a later frame.
void to_imgui(SDL_Event *e) {
  if (!launcher_key_latch_hold(e)) process_for_imgui(e, nullptr);
}

bool profile_is(const LauncherModel *m, const char *key) {
  return m->system_profile && m->system_profile->key && strcasecmp(m->system_profile->key, key) == 0;
}

void show_failure(LauncherModel *m, LauncherModPreparation *prep) {
  launcher_mod_error_words(prep->failure_text(), m->mod_status, sizeof m->mod_status);
  launcher_model_set_view(m, LAUNCHER_VIEW_MODS);
}

// ---- Pictures ----

LauncherTexture load_picture(const std::string &name) { return launcher_texture_load(asset(name.c_str()).c_str()); }

// A pad picture keeps its own transparency when it is a PNG or a 32-bit TGA; other files
// are read with the colour key.
LauncherTexture load_pad_picture(const std::string &name) {
  std::string path = asset(name.c_str());
  unsigned char head[18] = {};
  bool keep = false;
  int fd = pl_file_open_read(path.c_str(), 1);  // a regular file only: never blocks
  if (fd >= 0) {
    size_t n = 0;
    while (n < sizeof head) {
      long long got = pl_file_read(fd, head + n, sizeof head - n);
      if (got <= 0) break;
      n += (size_t)got;
    }
    pl_file_close(fd);
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    keep = (n >= 8 && memcmp(head, kPng, 8) == 0) || (n == 18 && head[16] == 32);
  }
  return keep ? launcher_texture_load(path.c_str()) : launcher_texture_load_colorkey(path.c_str(), 24);
}

void load_pictures(LauncherModel *m) {
  for (const LauncherPicture &p : launcher_pictures(m)) {
    if (!p.texture) continue;
    *p.texture = p.pad ? load_pad_picture(p.name) : load_picture(p.name);
    if (!p.texture->texture && !p.fallback.empty()) *p.texture = load_picture(p.fallback);
  }
  if (profile_is(m, "psx")) cover_show(m);
}

void free_pictures() {
  LauncherTexture *all[] = {&g_boxart,       &g_fixed_controller, &g_pad,        &g_pad_analog,   &g_pad_digital,
                            &g_brand,        &g_wordmark,         &g_verdict_ok, &g_verdict_warn, &g_verdict_bad,
                            &g_verdict_none, &g_memcard};
  for (LauncherTexture *t : all) launcher_texture_free(t);
  for (LauncherTexture &t : g_cart) launcher_texture_free(&t);
}

// ---- Per-frame input steps ----

void saturn_pads(LauncherModel *m) {
  if (!profile_is(m, "saturn") && !profile_is(m, "sega saturn")) return;
  for (int p = 0; p < m->players && p < LAUNCHER_MAX_PLAYERS; p++) {
    if (m->settings.source_kind[p] != LAUNCHER_SRC_GAMEPAD) continue;
    int found = -1;
    for (int i = 0; i < g_pad_count; i++)
      if ((int)g_pads[i].instance_id + 1 == m->settings.source_pad_slot[p]) found = i;
    if (found >= 0) {
      m->source_pad_instance[p] = (int32_t)g_pads[found].instance_id;
      launcher_text_copy(m->source_pad_name[p], sizeof m->source_pad_name[p], g_pads[found].name);
    } else {
      m->source_pad_instance[p] = 0;
      launcher_text_copy(m->source_pad_name[p], sizeof m->source_pad_name[p], "Gamepad disconnected");
    }
  }
}

void capture_step(LauncherModel *m) {
  if (!m->capture_active || !m->capture_pad) return;
  if (m->capture_wait_release) {
    capture_release_wait_tick(m);
    return;
  }
  int target = m->capture_slot;
  if (!profile_is(m, "psx") || target < 0 || target > 3) return;
  int player = m->config_player;
  if (player < 0 || player >= LAUNCHER_MAX_PLAYERS || m->source_pad_instance[player] == 0) return;
  int instance = selected_capture_pad_instance(m);
  if (instance <= 0) return;
  if (!(launcher_input_gamepad_button_mask((uint32_t)(instance - 1)) & (1u << kExpect[target]))) return;
  launcher_binds_set_pad_button(m, player + 1, target, 1, kExpect[target], 0);
  if (m->capture_map_all)
    launcher_model_map_all_advance(m);
  else
    launcher_model_cancel_capture(m);
}

void fixed_controller_step(LauncherModel *m) {
  const VorelLauncherCFixedController *fc = m->fixed_controller_info;
  if (!fc || !fc->test) return;
  if (m->view == LAUNCHER_VIEW_DASHBOARD && launcher_model_controller_port(m, launcher_model_player_tab(m)) == fc->port)
    return;
  int input = 0;
  fc->test(fc->test_user, 2, fc->choice ? *fc->choice : 0, &input);
}

// A dropped battery save on the lobby room goes to the room's cartridge service.
bool lobby_save_drop(LauncherModel *m, const char *path) {
  LauncherRoomCartridges *rc = m->room_cartridges;
  if (m->view != LAUNCHER_VIEW_LOBBY || !rc || rc->import_game_and_save || !rc->import_save) return false;
  const VorelLauncherCNetplayCallbacks *cb = m->lobby_available ? m->netplay_callbacks : nullptr;
  if (!cb || !cb->in_lobby || !cb->in_lobby(cb->user)) return false;
  if (rc->busy && rc->busy(rc->user) != 0) return false;
  size_t n = strlen(path);
  if (n <= 3 || (strcasecmp(path + n - 4, ".sav") != 0 && strcasecmp(path + n - 4, ".srm") != 0)) return false;
  rc->import_save(rc->user, path);
  return true;
}

void handle_event(SDL_Event *e, LauncherModel *m, LauncherPlatform *p, LauncherModPreparation *prep) {
  launcher_scale_mouse_event(e, p->window_to_logical);
  static char dropped[4096];
  bool drop = e->type == SDL_DROPFILE;
  if (drop) {
    snprintf(dropped, sizeof dropped, "%s", e->drop.file ? e->drop.file : "");
    SDL_free(e->drop.file);
    e->drop.file = dropped;
  }
  if (launcher_event_closes(e)) {
    if (prep->busy)
      prep->close_after = true;
    else
      p->quit_requested = true;
  }
  if (prep->busy) {
    to_imgui(e);
    return;
  }
  if (s_mod_binding_capture.id != 0 && mod_binding_capture_event(e)) return;
  if (drop && dropped[0] && lobby_save_drop(m, dropped)) return;
  if (try_capture(m, e)) return;
  if (e->type == SDL_JOYBUTTONDOWN || e->type == SDL_CONTROLLERBUTTONDOWN) s_pad_nav_armed = true;
  if (e->type == SDL_CONTROLLERBUTTONDOWN &&
      (e->cbutton.button == SDL_CONTROLLER_BUTTON_B || e->cbutton.button == SDL_CONTROLLER_BUTTON_START))
    s_focus_pending = true;
  to_imgui(e);
}

// Something on the screen changes without an event: the loop keeps drawing every frame.
bool screen_moving(const LauncherModel *m, const LauncherModPreparation &prep, const LauncherTheme *theme, int smoke) {
  if (prep.busy || prep.start_pending || m->job_running || m->action != 0 || smoke > 0 || launcher_debug_active())
    return true;
  int v = m->view;
  if (v == LAUNCHER_VIEW_NETPLAY || v == LAUNCHER_VIEW_LOBBY || v == LAUNCHER_VIEW_NETPLAY_MODE ||
      v == LAUNCHER_VIEW_SIGN_IN)
    return true;  // the lobby's answers arrive through the netplay callbacks, not as events
  if (theme->background_style != 0) return true;  // the animated backgrounds
  if (m->capture_active || m->hk_capture_active || m->camera_capture_active || s_automap_i >= 0) return true;
  if (ImGui::IsAnyItemActive() || launcher_key_latch_pending()) return true;
  for (int i = 0; i < g_pad_count; i++)
    if (!launcher_input_gamepad_at_rest(g_pads[i].instance_id)) return true;
  return false;
}

// ---- The preparation modal ----

void draw_preparation_modal(LauncherModPreparation *prep, const LauncherTheme *th) {
  ImGuiViewport *vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(420, 0), ImVec2(420, FLT_MAX));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, screen_color(th->background));
  const bool install = prep->install_job;
  ImGui::Begin(install ? "Installing package###launch_commit" : "Preparing game###launch_commit", nullptr,
               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
  ImGui::TextUnformatted(launcher_i18n_text(install ? "Installing the mod package..." : "Preparing your game..."));
  float fraction = -1.0f;
  char status[1024];
  prep->copy_progress(&fraction, status, sizeof status);
  compat_progress_bar(fraction >= 0.0f ? fraction : -(float)ImGui::GetTime(), ImVec2(-1, 12), "");
  if (status[0]) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(status);
    ImGui::PopTextWrapPos();
  }
  screen_text(th->text,
              prep->close_after ? "Closing when preparation finishes."
              : install         ? "Unpacking and checking the package. Please wait."
                                : "Checking and preparing your selected content. Please wait.",
              true);
  if (prep->cancellable() && !prep->cancel_requested) {
    if (ImGui::Button(launcher_i18n_text("Cancel"))) prep->cancel_requested = true;
  }
  if (prep->cancel_requested) ImGui::TextUnformatted(launcher_i18n_text("Canceling preparation..."));
  ImGui::End();
  ImGui::PopStyleColor();
}

}  // namespace

// ---- Steps (launcher_main_loop.h) ----

void vorel_launcher_set_host_frame_hook(LauncherHostFrameHook hook, void *context) {
  s_host_frame = hook;
  s_host_frame_context = context;
}

void launcher_host_frame_hook_run(LauncherModel *model, LauncherPlatform *platform, int phase) {
  if (s_host_frame) s_host_frame(s_host_frame_context, model, platform, phase);
}

bool launcher_main_loop_commit_busy(void) { return s_launch_commit && s_launch_commit->busy; }

bool launcher_event_closes(const SDL_Event *e) {
  if (!e) return false;
  return e->type == SDL_QUIT || e->type == LAUNCHER_CLOSE_EVENT ||
         (e->type == SDL_WINDOWEVENT && e->window.event == SDL_WINDOWEVENT_CLOSE);
}

void launcher_scale_mouse_event(SDL_Event *e, float ratio) {
  if (!e || !(ratio > 0.0f) || !isfinite(ratio) || ratio == 1.0f) return;
  if (e->type == SDL_MOUSEMOTION) {
    e->motion.x = (Sint32)(e->motion.x / ratio);
    e->motion.y = (Sint32)(e->motion.y / ratio);
    e->motion.xrel = (Sint32)(e->motion.xrel / ratio);
    e->motion.yrel = (Sint32)(e->motion.yrel / ratio);
  } else if (e->type == SDL_MOUSEBUTTONDOWN || e->type == SDL_MOUSEBUTTONUP) {
    e->button.x = (Sint32)(e->button.x / ratio);
    e->button.y = (Sint32)(e->button.y / ratio);
  }
}

bool mod_binding_capture_event(const SDL_Event *e) {
  ModBindingCapture &c = s_mod_binding_capture;
  if (!e || c.id == 0) return false;
  switch (e->type) {
    case SDL_KEYDOWN:
      if (e->key.repeat) return false;
      if (e->key.keysym.sym == SDLK_ESCAPE) {
        c.id = 0;
        c.token[0] = 0;
      } else if (e->key.keysym.scancode >= 1 && e->key.keysym.scancode <= 511) {
        snprintf(c.token, sizeof c.token, "key:%d", (int)e->key.keysym.scancode);
      }
      return true;
    case SDL_MOUSEBUTTONDOWN:
      if (e->button.button >= 1 && e->button.button <= 5)
        snprintf(c.token, sizeof c.token, "mouse:%d", e->button.button);
      return true;
    case SDL_MOUSEWHEEL: {
      int amount = e->wheel.y;
      if (c.allow_wheel && amount != 0) {
        if (e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED) amount = -amount;
        snprintf(c.token, sizeof c.token, "%s", amount > 0 ? "wheel:up" : "wheel:down");
      }
      return true;
    }
    case SDL_KEYUP:
    case SDL_MOUSEBUTTONUP:
      return true;
    default:
      return false;
  }
}

bool launcher_loop_finish_job(LauncherModel *m, bool *quit, LauncherModPreparation *prep, bool closing) {
  if (!prep || !prep->busy || !prep->join_if_finished()) return false;
  const bool install = prep->install_job;
  prep->install_job = false;
  if (closing) {
    *quit = true;
    return true;
  }
  if (install) {  // an install tells its outcome on the mods view, and launches nothing
    if (prep->succeeded)
      launcher_text_copy(m->mod_status, sizeof m->mod_status, prep->install_done);
    else
      launcher_mod_error_words(prep->failure_text(), m->mod_status, sizeof m->mod_status);
    return *quit || m->action != 0;
  }
  bool failed = !prep->succeeded;
  if (prep->cancel_requested) {
    launcher_text_copy(prep->message, sizeof prep->message, kModPreparationCanceled);
    failed = true;
  }
  if (failed) {
    launcher_text_copy(m->mod_status, sizeof m->mod_status, prep->failure_text());
    launcher_model_launch_finish(m, 0);
    launcher_model_set_view(m, LAUNCHER_VIEW_MODS);
  } else {
    m->mod_status[0] = 0;
    if (prep->launch_after) {
      prep->launch_after = false;
      m->action = 1;
      return true;
    }
  }
  return *quit || m->action != 0;
}

void launcher_loop_background_prepare(LauncherModel *m, LauncherModPreparation *prep) {
  if (!m || !prep || prep->busy || m->action != 0 || !m->rom_loaded || m->job_running || m->in_game) return;
  int v = m->view;
  if (v == LAUNCHER_VIEW_NETPLAY || v == LAUNCHER_VIEW_LOBBY || v == LAUNCHER_VIEW_NETPLAY_MODE ||
      v == LAUNCHER_VIEW_SIGN_IN)
    return;
  const VorelLauncherCModProvider *p = m->mod_provider;
  if (!p || !p->prepared_commit || !p->commit || !p->prepare || !p->revision) return;
  const char *path = launcher_model_effective_rom_path(m);
  if (!path || !path[0]) return;
  if (prep->callback_failed && prep->observed && prep->provider == p && prep->observed_path == path) return;
  uint64_t revision = 0;
  if (!prep->read_revision(p, &revision)) {
    std::string reason = prep->message;
    prep->observe(p, path, 0);
    launcher_text_copy(prep->message, sizeof prep->message, reason.c_str());
    prep->callback_failed = true;
    show_failure(m, prep);
    return;
  }
  if (!prep->observation_differs(p, path, revision)) return;
  if (!prep->observe(p, path, revision)) {
    show_failure(m, prep);
    return;
  }
  int answer = prep->request(p, path, false);
  if (answer == 1)
    m->mod_status[0] = 0;
  else if (answer == 3)
    show_failure(m, prep);
}

int launcher_loop_wait_ms(bool moving, uint64_t ms_since_event, int frames_since_event) {
  bool settling =
      ms_since_event < (uint64_t)LAUNCHER_LOOP_SETTLE_MS || frames_since_event < LAUNCHER_LOOP_SETTLE_FRAMES;
  return moving || settling ? LAUNCHER_LOOP_FRAME_MS : LAUNCHER_LOOP_REST_MS;
}

uint64_t launcher_draw_data_digest(const ImDrawData *data, int drawable_width, int drawable_height) {
  int size[2] = {drawable_width, drawable_height};
  uint64_t h = pl_fnv1a64(size, sizeof size);
  if (!data || !data->Valid) return h;
  h = pl_fnv1a64(&data->CmdListsCount, sizeof data->CmdListsCount, h);
  for (int i = 0; i < data->CmdListsCount; i++) {
    const ImDrawList *list = data->CmdLists[i];
    h = pl_fnv1a64(list->VtxBuffer.Data, (size_t)list->VtxBuffer.Size * sizeof(ImDrawVert), h);
    h = pl_fnv1a64(list->IdxBuffer.Data, (size_t)list->IdxBuffer.Size * sizeof(ImDrawIdx), h);
    for (const ImDrawCmd &cmd : list->CmdBuffer) {
      h = pl_fnv1a64(&cmd.ClipRect, sizeof cmd.ClipRect, h);
      h = pl_fnv1a64(&cmd.TextureId, sizeof cmd.TextureId, h);
      unsigned counts[3] = {cmd.VtxOffset, cmd.IdxOffset, cmd.ElemCount};
      h = pl_fnv1a64(counts, sizeof counts, h);
      bool callback = cmd.UserCallback != nullptr;
      h = pl_fnv1a64(&callback, sizeof callback, h);
    }
  }
  return h;
}

namespace {

int latch_scancode(const SDL_Event *e) {
  if (!e || (e->type != SDL_KEYDOWN && e->type != SDL_KEYUP)) return -1;
  int sc = (int)e->key.keysym.scancode;
  return sc > 0 && sc < (int)(sizeof s_key_latch.down / sizeof s_key_latch.down[0]) ? sc : -1;
}

// Events whose order a text field or a button depends on: keys, typed text, mouse buttons.
bool latch_ordered(const SDL_Event *e) {
  if (!e) return false;
  if (latch_scancode(e) >= 0) return true;
  return e->type == SDL_TEXTINPUT || e->type == SDL_TEXTEDITING || e->type == SDL_MOUSEBUTTONDOWN ||
         e->type == SDL_MOUSEBUTTONUP;
}

// Shift, Control, Alt and the system keys only qualify other keys: they act on nothing alone.
bool latch_modifier(int sc) { return sc >= SDL_SCANCODE_LCTRL && sc <= SDL_SCANCODE_RGUI; }

// Whether ImGui may take the event in this batch without reading it out of order, and takes it
// when it may. A frame reads each key as the state its events left, the typed text before the
// keys and one edit key of a text field, and a click as the batch's press: so a key changes at
// most once a batch, and after a key's press or a click nothing typed and no other press or
// click goes into the same batch (typed text before a press is read before it, as it came).
bool latch_takes(KeyLatch &k, const SDL_Event *e) {
  int sc = latch_scancode(e);
  if (sc >= 0) {
    bool want_down = e->type == SDL_KEYDOWN;
    if (want_down == k.down[sc]) return true;  // no change (a repeat, a release it never saw pressed)
    bool press = want_down && !latch_modifier(sc);
    if (k.changed[sc] || (press && k.pressed)) return false;
    k.changed[sc] = true;
    k.down[sc] = want_down;
    k.pressed = k.pressed || press;
    return true;
  }
  if (e->type == SDL_MOUSEBUTTONUP) return true;  // the press it ends was handed over before it
  if (k.pressed) return false;
  if (e->type == SDL_MOUSEBUTTONDOWN) {
    if (k.typed) return false;  // the text goes to the field before the click can move the focus
    k.pressed = true;
  } else {
    k.typed = true;
  }
  return true;
}

}  // namespace

bool launcher_key_latch_hold(const SDL_Event *e) {
  KeyLatch &k = s_key_latch;
  if (!latch_ordered(e)) return false;
  // Behind a held event every ordered event waits: nothing overtakes what came before it.
  if (k.held_count == 0 && latch_takes(k, e)) return false;
  if (k.held_count == (int)(sizeof k.held / sizeof k.held[0])) return false;  // full: late, not lost
  k.held[k.held_count++] = *e;
  return true;
}

int launcher_key_latch_release(void (*process)(SDL_Event *event, void *context), void *context) {
  KeyLatch &k = s_key_latch;
  int n = k.held_count;
  if (!process) {
    memset(&k, 0, sizeof k);
    return n;
  }
  memset(k.changed, 0, sizeof k.changed);
  k.pressed = k.typed = false;
  int handed = 0;
  while (handed < n && latch_takes(k, &k.held[handed])) {
    SDL_Event e = k.held[handed++];
    process(&e, context);
  }
  memmove(k.held, k.held + handed, (size_t)(n - handed) * sizeof k.held[0]);
  k.held_count = n - handed;
  return handed;
}

bool launcher_key_latch_pending(void) { return s_key_latch.held_count > 0; }

int launcher_smoke_frames(void) {
  char text[64];
  if (pl_env_lookup("ZOD_SMOKE_FRAMES", text, sizeof text) <= 0) return 0;
  char *end = nullptr;
  long value = strtol(text, &end, 10);
  if (end == text || value <= 0) return 0;
  return value > 1000000000L ? 1000000000 : (int)value;
}

// ---- The loop ----

namespace {

// What the launcher's loop keeps from frame to frame.
struct BackendLoop {
  BackendLoop(LauncherPlatform *platform, LauncherModel *model, const LauncherTheme *look)
      : p(platform), m(model), theme(look) {}
  LauncherPlatform *p;
  LauncherModel *m;
  const LauncherTheme *theme;
  LauncherModPreparation prep;
  bool nav_always = false;  // ZOD_NAV_ALWAYS=1: the navigation cursor always shows
  std::string fonts[4];
  int smoke = 0;             // frames of a smoke run, 0 for none
  float font_scale = -1.0f;  // the scale the fonts were built for, -1 before the first build
  bool first_swap = true;
  int frames = 0;
  uint64_t last_event = 0;  // SDL ticks of the last event
  int frames_since_event = 0;
  uint64_t presented_digest = 0;
  bool presented_once = false;
};

// One frame's findings handed from step to step.
struct BackendFrame {
  bool woken = false;   // an event arrived
  bool moving = false;  // something on screen changes by itself
  int win_w = 0, win_h = 0;
  bool ui_idle = false;  // no item active, no popup open
  bool draw = false;     // the frame differs from the one presented
  uint64_t digest = 0;
};

// Set-up: the Dear ImGui context and its back-ends, pictures, emoji, fonts, debug hooks.
void backend_open(BackendLoop &l) {
  s_launch_commit = &l.prep;
  launcher_boot_timing_mark("vui:backend_run:begin");
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  mod_binding_capture_reset();
  ImGuiIO &io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.IniFilename = nullptr;
  s_pad_nav_armed = false;
  s_focus_pending = s_enter_pending = false;
  char nav_env[2];
  l.nav_always = pl_env_lookup("ZOD_NAV_ALWAYS", nav_env, sizeof nav_env) > 0 && nav_env[0] == '1';
  g_th = l.theme;
  ImGui_ImplSDL2_InitForOpenGL(l.p->window, l.p->gl_context);
  ImGui_ImplOpenGL3_Init("#version 330");
  launcher_boot_timing_mark("vui:imgui_gl_ready");
  load_pictures(l.m);
  vorel_emoji_set_font(asset("assets/fonts/NotoColorEmoji.ttf").c_str());
  if (!vorel_emoji_flags_load(asset("assets/img/flags.png").c_str()))
    fprintf(stderr, "[vui] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
  launcher_boot_timing_mark("vui:textures_loaded");
  l.fonts[0] = asset("assets/fonts/LatoLatin-Regular.ttf");
  l.fonts[1] = asset("assets/fonts/NotoSansJP-Subset.ttf");
  l.fonts[2] = asset("assets/fonts/NotoSansSymbols2-Regular.ttf");
  l.fonts[3] = asset("assets/fonts/OpenMoji-black-glyf.ttf");
  launcher_debug_init();
  launcher_debug_set_netplay_handler(np_debug_lan_command);
  vorel_moderation_load(launcher_backend_assets_directory());
  l.smoke = launcher_smoke_frames();
  l.last_event = SDL_GetTicks64();
  launcher_key_latch_release(nullptr, nullptr);
  memset(s_mouse_pressed, 0, sizeof s_mouse_pressed);
}

// Steps 1-2: leaving, the commit job's completion, the end of a smoke run. True ends the loop.
bool backend_leaving(BackendLoop &l) {
  LauncherModel *m = l.m;
  LauncherModPreparation &prep = l.prep;
  bool &quit = l.p->quit_requested;
  // 1. Leaving, and the commit job's completion.
  if (m->action != 0 || quit) {
    if (prep.busy) {
      if (launcher_loop_finish_job(m, &quit, &prep, prep.close_after || quit)) return true;
    } else if (!m->job_running) {
      return true;
    }
  } else if (prep.busy) {
    if (launcher_loop_finish_job(m, &quit, &prep, prep.close_after)) return true;
  }
  // 2. Smoke runs close by themselves.
  if (l.smoke > 0 && ++l.frames > l.smoke) {
    if (prep.busy) {
      prep.close_after = true;
    } else {
      quit = true;
      if (!m->job_running) return true;
    }
  }
  return false;
}

// Steps 3-8: events, the close held back by unsaved cards, metrics and fonts, controllers and
// the host hook, controller navigation, a requested launch.
void backend_input(BackendLoop &l, BackendFrame &f) {
  LauncherPlatform *p = l.p;
  LauncherModel *m = l.m;
  LauncherModPreparation &prep = l.prep;
  bool &quit = p->quit_requested;
  // 3. Events: the releases held back by the last frame first, then a wait of one frame, or
  // of the resting time when nothing changes by itself.
  launcher_key_latch_release(process_for_imgui, nullptr);
  f.moving = screen_moving(m, prep, l.theme, l.smoke);
  SDL_Event e;
  f.woken =
      SDL_WaitEventTimeout(&e, launcher_loop_wait_ms(f.moving, SDL_GetTicks64() - l.last_event, l.frames_since_event));
  if (f.woken) {
    handle_event(&e, m, p, &prep);
    while (SDL_PollEvent(&e)) handle_event(&e, m, p, &prep);
    l.last_event = SDL_GetTicks64();
    l.frames_since_event = 0;
  } else if (l.frames_since_event < LAUNCHER_LOOP_SETTLE_FRAMES) {
    l.frames_since_event++;
  }
  // 4. Unsaved memory cards hold the close back.
  if (quit && !prep.busy && card_manager_ui::unsaved()) {
    quit = false;
    card_manager_ui::hold_quit(m);
  }
  // 5. Metrics and fonts.
  launcher_platform_refresh_metrics(p);
  if (p->ui_scale != l.font_scale || g_emoji_atlas_dirty) {
    apply_scale(l.theme, p->ui_scale, l.fonts[0].c_str(), l.fonts[1].c_str(), l.fonts[2].c_str(), l.fonts[3].c_str());
    if (l.font_scale < 0.0f) launcher_boot_timing_mark("vui:fonts_built");
    l.font_scale = p->ui_scale;
  }
  // 6. Controllers, captures and the host hook (not while the commit job runs).
  if (!prep.busy) {
    g_pad_count = launcher_input_poll(g_pads, LAUNCHER_PAD_SLOTS, m->gyro_offered);
    launcher_binds_sync_psx_pad_sources(m, g_pads, g_pad_count);
    launcher_binds_hydrate_snes_pad_names(m, g_pads, g_pad_count);
    saturn_pads(m);
    capture_step(m);
    if (!m->job_running) launcher_host_frame_hook_run(m, p, 0);
  }
  if (m->job_running) launcher_model_poll_prepare_disc(m);
  // 7. Controller navigation only while nothing captures input.
  ImGui_ImplOpenGL3_NewFrame();
  // An auto-map pass counts as capturing between its steps too: the button that was just
  // bound is still held, and navigation would press the focused item with it.
  ImGuiIO &io = ImGui::GetIO();
  bool capturing = m->capture_active || m->hk_capture_active || m->camera_capture_active || s_automap_i >= 0;
  if (!prep.busy && !capturing && s_pad_nav_armed)
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
  else
    io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
  // 8. The one place where a requested launch is carried out.
  if (launcher_model_launch_due(m) == 1) launcher_model_launch_finish(m, launch_play_now(m) ? 1 : 0);
}

// Steps 9-12: the frame in logical units, a fixed controller's state, drawing, rendering.
void backend_build(BackendLoop &l, BackendFrame &f) {
  LauncherPlatform *p = l.p;
  LauncherModel *m = l.m;
  LauncherModPreparation &prep = l.prep;
  ImGuiIO &io = ImGui::GetIO();
  // 9. The frame, in logical units.
  ImGui_ImplSDL2_NewFrame();
  float ratio = p->window_to_logical;
  SDL_GetWindowSize(p->window, &f.win_w, &f.win_h);
  if (ratio > 0.0f && isfinite(ratio) && ratio != 1.0f && f.win_w > 0 && f.win_h > 0) {
    if (io.MousePos.x > -FLT_MAX) io.MousePos = ImVec2(io.MousePos.x / ratio, io.MousePos.y / ratio);
    apply_logical_display(p);
  }
  mouse_latch_apply(io);
  ImGui::NewFrame();
  if (l.nav_always) compat_nav_cursor_always_visible();
  g_footer_focus_press = s_focus_pending;
  g_footer_enter_press = s_enter_pending;
  s_focus_pending = s_enter_pending = false;
  // 10. A fixed controller's state.
  fixed_controller_step(m);
  // 11. Drawing.
  if (prep.busy) {
    if ((prep.close_after || p->quit_requested) && prep.cancellable()) prep.cancel_requested = true;
    ImGuiViewport *vp = ImGui::GetMainViewport();
    draw_crt_background(vp->Pos, vp->Size);
    draw_preparation_modal(&prep, l.theme);
  } else {
    if (m->job_running)
      draw_setup_wizard_modal(m, l.theme);
    else
      draw_ui(m, l.theme, (float)f.win_w);
    card_manager_ui::draw(m);
  }
  f.ui_idle =
      !ImGui::IsAnyItemActive() && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  // 12. Rendering into draw lists.
  ImGui::Render();
}

// Steps 13-20: work that starts after the frame, drawing and presenting when the picture
// changed, the host hook's second call, the UI script, pending imports and dialogs.
void backend_present(BackendLoop &l, BackendFrame &f) {
  LauncherPlatform *p = l.p;
  LauncherModel *m = l.m;
  LauncherModPreparation &prep = l.prep;
  bool &quit = p->quit_requested;
  // 13. Work that starts after the frame.
  if (!prep.busy && m->action == 0 && !quit && f.ui_idle) launcher_loop_background_prepare(m, &prep);
  if (prep.start_pending) {
    if (quit) prep.close_after = true;
    prep.start_worker();
  }
  // 14. A frame that a wait without events built while nothing moves is drawn only when it
  // differs from the last one presented.
  f.digest = launcher_draw_data_digest(ImGui::GetDrawData(), p->drawable_width, p->drawable_height);
  f.draw = f.woken || f.moving || !l.presented_once || f.digest != l.presented_digest;
  if (f.draw) {
    glViewport(0, 0, p->drawable_width, p->drawable_height);
    glClearColor(l.theme->background.r, l.theme->background.g, l.theme->background.b, l.theme->background.a);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  }
  // 15. The host hook after drawing.
  launcher_host_frame_hook_run(m, p, 1);
  // 16. The UI script.
  if (prep.busy) {
    if (launcher_debug_step_pending(p)) prep.close_after = true;
  } else if (m->job_running) {
    if (launcher_debug_step_pending(p)) quit = true;
  } else {
    launcher_debug_step(p, m);
  }
  // 17. A mod import asked for this frame starts.
  launcher_model_start_pending_mod_import(m);
  // 18. Presentation.
  if (f.draw) {
    launcher_platform_present(p);
    l.presented_digest = f.digest;
    l.presented_once = true;
  }
  // 19. The memory cards' pending dialog, and their close.
  if (!prep.busy) card_manager_ui::run_pending_dialog();
  if (card_manager_ui::exit_ready) quit = true;
  // 20. The first presented frame is timed.
  if (l.first_swap) {
    launcher_boot_timing_mark("vui:first_swap");
    l.first_swap = false;
  }
}

// Teardown, once after the loop: what backend_open made, in reverse.
void backend_close() {
  launcher_boot_timing_mark("vui:action_requested");
  card_manager_ui::shutdown();
  launcher_input_shutdown();
  launcher_boot_timing_mark("vui:input_closed");
  game_panel_release_gallery();
  free_pictures();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  launcher_boot_timing_mark("vui:backend_closed");
}

// The loop's answer: a close asked in game commits the launch; the commit job stopped and
// joined.
int backend_result(BackendLoop &l) {
  LauncherModel *m = l.m;
  if (l.p->quit_requested && m->action == 0) {
    if (m->in_game) {
      mod_commit_launch(m);
      m->action = 1;
    } else if (!m->job_running) {
      m->action = 2;
    }
  }
  int result;
  if (m->job_running) {
    m->action = 0;
    result = 0;
  } else {
    if (m->action == 1 || m->action == 3) launcher_binds_prepare_psx_launch(m, g_pads, g_pad_count);
    result = m->action;
  }
  s_launch_commit = nullptr;
  if (l.prep.cancellable()) l.prep.cancel_requested = true;
  if (l.prep.thread.joinable()) l.prep.thread.join();
  g_th = nullptr;
  return result;
}

}  // namespace

int launcher_backend_run(LauncherPlatform *p, LauncherModel *m, const LauncherTheme *theme) {
  if (!p || !p->window || !m || !theme) return 0;
  BackendLoop l(p, m, theme);
  backend_open(l);
  while (!backend_leaving(l)) {
    BackendFrame f;
    backend_input(l, f);
    backend_build(l, f);
    backend_present(l, f);
  }
  backend_close();
  return backend_result(l);
}
