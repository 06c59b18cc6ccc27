// The lobby room's members: the per-frame snapshot of seats and spectators, one table row per
// seat with drag-and-drop moves, swap requests and kicks (see lobby_room.h).
#include <imgui.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_rom.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/widgets/emoji_display.h"
#include "launcher/screens/online/lobby_room.h"
#include "launcher/screens/online/online_screens.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"

namespace {

// Shared by centre_line, the table rows and the drop area, so the text offsets, the handle height
// and the kick square's padding all follow from this one value.
constexpr float kRowHeight = 42.0f;
constexpr int kMaxMemberRows = 256;  // member counts beyond this are a broken answer

// Runs on a row straight from the member callback, before it is copied into the snapshot, so the
// strings drawn later have already been sealed. A text field newly used by the lobby needs its own
// line here.
void seal_member(VorelLauncherCNetplayMember &r) {
  launcher_text_seal(r.member_name, sizeof r.member_name);
  launcher_text_seal(r.account, sizeof r.account);
  launcher_text_seal(r.country, sizeof r.country);
  launcher_text_seal(r.missing_file_keys, sizeof r.missing_file_keys);
}

// Appends "separator + text" to a fixed buffer; the buffer keeps what fits.
void append_entry(char *buffer, size_t size, const std::string &text) {
  // The joined text is built in a separate string because the buffer is both the source and the
  // destination. With "Ann" in the buffer and "Bob" as text the result is "Ann, Bob"; an empty
  // buffer gets no leading separator.
  std::string all = buffer;
  if (!all.empty()) all += ", ";
  all += text;
  launcher_text_copy(buffer, size, all.c_str());
}

// A missing profile or a profile without a key counts as not being this system, so callers need no
// null checks of their own.
bool psx_profile(const LauncherModel *m) {
  return m->system_profile && m->system_profile->key && strcmp(m->system_profile->key, "psx") == 0;
}

// An absent optional callback reads as "no". Callers must have checked cb first, since they read
// fn out of it.
bool slot_call(int (*fn)(void *), const VorelLauncherCNetplayCallbacks *cb) { return fn && fn(cb->user) != 0; }

// Moves a centred text down inside the 42-pixel row.
void centre_line(float line_height) {
  // With a line height of 20 the cursor moves down (42 - 20) / 2 = 11 pixels. Text taller than the
  // row gives a negative pad and stays where it is.
  float pad = (kRowHeight - line_height) * 0.5f;
  if (pad > 0) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pad);
}

// The attribute lets the compiler check the arguments against literal formats. A format passed
// through tr() has to keep the same conversions in the same order in each translation.
void set_status(LauncherModel *m, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void set_status(LauncherModel *m, const char *fmt, ...) {
  // Formatting goes to a local buffer first, so an argument may point into the current status
  // text. The size matches the status field, and longer messages are cut to fit.
  char text[sizeof m->online.status];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  launcher_text_copy(m->online.status, sizeof m->online.status, text);
}

const char *shown_name(const VorelLauncherCNetplayMember &r) { return r.member_name[0] ? r.member_name : "Player"; }

}  // namespace

// Value sent along with the local player's card offer, judged from the first card slot: 0 when
// that slot is disabled or its card was read and found unusable. An enabled slot with no path, or
// one not read yet, counts as 1.
int lobby_p2_card_value(const LauncherModel *m) {
  if (!m || !m->settings.memcard_enabled[0]) return 0;
  if (!m->settings.memcard_path[0][0] || !m->memcard_read[0]) return 1;
  return m->memcard_usable[0] ? 1 : 0;
}

// The view only points into the snapshot, so the snapshot must outlive it. Seats start at slot 0,
// which makes the row index and the slot number equal here.
LobbySeatView lobby_seat_view(const LobbySnapshot &s) {
  return LobbySeatView{s.seats, s.seat_occupied, s.seat_count, 0, false, "P"};
}

// Spectators share one slot numbering with the seats but start at first_spectator_slot. If that is
// 8, row 1 of this table is slot 9.
LobbySeatView lobby_spectator_view(const LobbySnapshot &s) {
  return LobbySeatView{s.spectators, s.spectator_occupied, s.spectator_limit, s.first_spectator_slot, true, "S"};
}

// Rebuilds the snapshot from zero on each call, so nothing from the previous frame survives. A
// null model leaves it all zero; a null cb still yields a seat count, but no members.
void np_lobby_snapshot(LauncherModel *m, const VorelLauncherCNetplayCallbacks *cb, LobbySnapshot *s) {
  if (!s) return;
  memset(s, 0, sizeof *s);
  if (!m) return;
  s->is_host = cb && slot_call(cb->is_host, cb);
  // Seats.
  int seats = 0;
  int reported = cb && cb->max_slots ? cb->max_slots(cb->user) : 0;
  // A reported count above 1 is also stored in the model, where it serves as the fallback when a
  // later call reports nothing useful. The model keeps the full number while the snapshot stops at
  // 8, the bound the seat writes below rely on.
  if (reported > 1) {
    m->online.room_max_players = reported;
    seats = reported > 8 ? 8 : reported;
  } else {
    int v = m->online.room_max_players;
    if (v <= 0) v = launcher_model_netplay_room_max_players(m, m->online.lan_room);
    // The fallback is kept between 2 and 8: a value of 1 gives 2 seats and 12 gives 8.
    seats = v <= 1 ? 2 : v > 8 ? 8 : v;
  }
  s->seat_count = seats;
  // Spectators.
  if (cb && slot_call(cb->lobby_allow_spectators, cb)) {
    int limit = cb->lobby_max_spectators ? cb->lobby_max_spectators(cb->user) : 0;
    s->spectator_limit = limit < 0 ? 0 : limit > 4 ? 4 : limit;
    s->first_spectator_slot = cb->spectator_slot ? cb->spectator_slot(cb->user, 0) : 0;
    // Slot 0 is a player seat, so a first spectator slot of 0 or less cannot be used and the
    // spectator table is dropped altogether.
    if (s->first_spectator_slot <= 0) s->spectator_limit = 0;
  }
  // Members.
  int count = cb && cb->member_count ? cb->member_count(cb->user) : 0;
  if (count > kMaxMemberRows) count = kMaxMemberRows;
  for (int i = 0; cb && cb->member_get && i < count; i++) {
    VorelLauncherCNetplayMember row;
    // The row is cleared so that fields the callback leaves untouched read as zero instead of as
    // the previous member's data.
    memset(&row, 0, sizeof row);
    if (!cb->member_get(cb->user, i, &row)) continue;
    seal_member(row);
    // A row without a name is an open seat. It is still stored, but it is not marked as occupied.
    bool named = row.member_name[0] != 0;
    bool placed = false;
    if (row.spectator) {
      // The subtraction is done in 64 bits so that an extreme slot number cannot overflow before
      // the range check.
      long long index = (long long)row.slot - s->first_spectator_slot;
      if (index >= 0 && index < s->spectator_limit) {
        s->spectators[index] = row;
        s->spectator_occupied[index] = named;
        placed = true;
      }
    } else if (row.slot >= 0 && row.slot < 8) {
      // The write is bounded by the fixed 8 seats, not by seat_count. In a 4-seat room a member at
      // slot 5 is stored but not placed, and the loops over seat_count never reach it. If two rows
      // name the same slot, the later one wins.
      s->seats[row.slot] = row;
      s->seat_occupied[row.slot] = named;
      placed = row.slot < s->seat_count;
    }
    if (placed && named && row.is_local) s->local_in_room = true;
  }
  // Only seated players are counted here; spectators never hold up the start. The host counts as
  // seated but is skipped for both waiting lists.
  for (int i = 0; i < s->seat_count; i++) {
    if (!s->seat_occupied[i]) continue;
    s->players_seated++;
    const VorelLauncherCNetplayMember &r = s->seats[i];
    if (r.is_host) continue;
    // The local player is left out because their own missing files are gathered separately below.
    // Missing mods take precedence, so such a member is not listed for files.
    if (r.readiness_known && !r.is_local && r.missing_mods == 0 && r.missing_files > 0) {
      s->files_waiting_count++;
      std::string entry = std::string(r.member_name) + " (" + lobby_files_labels(m, r.missing_file_keys) + ")";
      append_entry(s->files_waiting_text, sizeof s->files_waiting_text, entry);
    }
    // The two lists can overlap: a remote member who is not ready, has all mods and lacks 2 files
    // appears in both.
    if (!r.ready || (r.readiness_known && r.missing_mods > 0)) {
      s->waiting_count++;
      append_entry(s->waiting_names, sizeof s->waiting_names, r.member_name);
    }
  }
  std::vector<LobbyMissingFile> files = lobby_local_missing_files(m, cb);
  s->local_missing_count = (int32_t)files.size();
  for (const LobbyMissingFile &f : files)
    append_entry(s->local_missing_labels, sizeof s->local_missing_labels, f.resource.label);
  s->cannot_launch = !launcher_model_can_launch(m);
  // Linked consoles are considered only from 4 seats up. Kind 1 settles it; with another kind, or
  // no way to ask, the answer is whether the room offers the choice.
  if (cb && s->seat_count > 3) {
    if (cb->lobby_kind_get && cb->lobby_kind_get(cb->user) == 1)
      s->linked_consoles = true;
    else
      s->linked_consoles = slot_call(cb->lobby_kind_offered, cb);
  }
}

// Turns a drop into one request to the room. Returns 1 when a callback was asked, even if it
// refused and a status text was set, and 0 when nothing was sent. The snapshot is not changed
// here; the next one shows the outcome.
int lobby_seat_drop(LauncherModel *m, const VorelLauncherCNetplayCallbacks *cb, const LobbySeatView &target, int ti,
                    const LobbySeatView *views, int view_count, bool host, const void *payload, int payload_size) {
  if (!m || !cb || !payload || payload_size != (int)sizeof(int32_t)) return 0;
  if (ti < 0 || ti >= target.count) return 0;
  int32_t from = 0;
  // Copied out byte by byte because the payload pointer carries no alignment promise.
  memcpy(&from, payload, sizeof from);
  long long t = (long long)target.first_slot + ti;
  if (from == t) return 0;
  const LobbySeatView *sv = nullptr;
  int si = -1;
  // The payload holds just a slot number, so the source row is looked up in the current views.
  // With first slots 0 and 8, slot 9 misses a 4-seat table (index 9) and is found in the spectator
  // table at index 1.
  for (int v = 0; views && v < view_count && !sv; v++) {
    long long index = (long long)from - views[v].first_slot;
    if (index >= 0 && index < views[v].count) {
      sv = &views[v];
      si = (int)index;
    }
  }
  // Ends the drop when the slot is in no table or its member has left during the drag.
  if (!sv || !sv->occupied[si]) return 0;
  const VorelLauncherCNetplayMember &src = sv->rows[si];
  const VorelLauncherCNetplayMember &dst = target.rows[ti];
  bool dst_taken = target.occupied[ti] != 0;
  int to = (int)t;
  // Direct move through the host's callback, without asking the member being moved. It is called
  // only after move_member has been checked.
  auto move = [&]() {
    if (cb->move_member(cb->user, from, to) != 0)
      set_status(m, tr("Could not move %s to %s%d."), shown_name(src), target.prefix, ti + 1);
    return 1;
  };
  const char *no_spectating_host = "This room cannot run the match with the host in the spectator table.";
  bool may_spectate = slot_call(cb->host_may_spectate, cb);
  if (!src.is_local) {
    // Another member's row: only the host can have dragged it.
    if (!host || !cb->move_member) return 0;
    return move();
  }
  // The host crossing the spectator table uses the direct move when the room permits a watching
  // host. Otherwise entering that table is refused, while leaving it for a seat continues to the
  // ordinary paths below.
  if (host && (sv->spectator_table || target.spectator_table)) {
    if (may_spectate && cb->move_member) return move();
    if (target.spectator_table) {
      set_status(m, "%s", tr(no_spectating_host));
      return 0;
    }
  } else if (!host && sv->spectator_table && dst_taken && dst.is_host && !target.spectator_table) {
    // A guest spectator dropped on the host's seat would swap the host into the spectator table,
    // so the same permission applies here.
    if (!may_spectate) {
      set_status(m, "%s", tr(no_spectating_host));
      return 0;
    }
  }
  // One's own move onto a taken seat becomes a request to its occupant. This also holds for a host
  // changing between player seats.
  if (dst_taken) {
    if (!cb->seat_swap_request) {
      set_status(m, tr("%s%d is taken."), target.prefix, ti + 1);
      return 0;
    }
    if (cb->seat_swap_request(cb->user, to) != 0) set_status(m, tr("Could not ask %s to swap seats."), shown_name(dst));
    return 1;
  }
  // The target is free. A missing callback and a refusal show the same message, but only the
  // refusal returns 1, because only then was the room asked.
  if (!cb->seat_move_self || cb->seat_move_self(cb->user, to) != 0) {
    set_status(m, tr("Could not move to %s%d (seat refused by the host)."), target.prefix, ti + 1);
    return cb->seat_move_self ? 1 : 0;
  }
  return 1;
}

namespace {

// The second player's memory-card button of the PlayStation profile.
void draw_p2_card(LauncherModel *m, const LauncherTheme *th, const VorelLauncherCNetplayCallbacks *cb,
                  const VorelLauncherCNetplayMember &r, bool host) {
  // Without the permission callback guest cards count as allowed. The caller must have checked
  // p2_card_set, which is called below without a test.
  bool allowed = !cb->guest_cards_allowed || cb->guest_cards_allowed(cb->user) != 0;
  bool on = allowed && r.card_capable && r.has_card && r.card_offered;
  bool mine = r.is_local != 0;
  // The owner can switch their card on or off whenever they have one. The host can act on another
  // player's card only to lift a general ban or to turn off a card already offered; it cannot
  // offer one on the player's behalf.
  bool clickable = (mine && r.card_capable && r.has_card) ||
                   (host && !mine && (!allowed || (r.card_capable && r.has_card && r.card_offered)));
  ImGui::SameLine();
  ImGui::PushStyleColor(ImGuiCol_Button, screen_color(on ? th->good : th->control));
  if (!clickable) ImGui::BeginDisabled();
  bool clicked = ImGui::Button("##p2card", ImVec2(26, 18));
  if (!clickable) ImGui::EndDisabled();
  ImGui::PopStyleColor();
  if (clicked) {
    if (mine) {
      // The two sides flip different things: the owner flips their own offer, while the host flips
      // the permission for guest cards.
      cb->p2_card_set(cb->user, lobby_p2_card_value(m), r.card_offered ? 0 : 1);
    } else if (cb->guest_cards_set) {
      cb->guest_cards_set(cb->user, on ? 0 : 1);
    }
  }
  // The disabled flag matters because the tooltip explains why the button cannot be clicked. The
  // test refers to the last item, so no other item may come between the button and this line.
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  char tip[400];
  const char *name = shown_name(r);
  if (on) {
    snprintf(tip, sizeof tip,
             tr("P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 for everyone this "
                "match. The host's slot-2 card is not used.%s"),
             name, clickable ? tr("\nClick to turn it off.") : "");
  } else if (allowed && r.card_capable) {
    if (r.has_card && mine)
      snprintf(tip, sizeof tip, "%s",
               tr("Bring your memory card: your slot-1 card becomes slot 2 for\neveryone this match (needed for "
                  "games like Yu-Gi-Oh! where each\nplayer duels from their own card). Click to turn it on."));
    else if (r.has_card)
      snprintf(tip, sizeof tip, tr("%s has a memory card but has not offered it. Only %s can turn\nthat on."), name,
               name);
    else if (mine)
      snprintf(tip, sizeof tip, "%s",
               tr("No memory card enabled in your slot 1. Enable one on the\ndashboard to bring it to the match."));
    else
      snprintf(tip, sizeof tip, tr("%s has no slot-1 memory card to bring."), name);
  } else if (r.card_capable) {
    snprintf(tip, sizeof tip,
             tr("Guest memory cards are turned off by the host \xe2\x80\x94 the match uses the\nhost's slot choices "
                "only.%s"),
             host ? tr("\nClick to allow P2's card.") : "");
  } else {
    snprintf(tip, sizeof tip, tr("%s's launcher cannot bring a memory card (older build)."), name);
  }
  ImGui::SetTooltip("%s", tip);
}

// The kick glyph, a boot, inside the 34-pixel square at a.
void draw_boot(ImVec2 a, ImU32 col) {
  ImDrawList *dl = ImGui::GetWindowDrawList();
  float cx = a.x + 17, cy = a.y + 17;
  dl->AddRectFilled(ImVec2(cx - 7, cy - 10), ImVec2(cx + 1, cy + 4), col, 1.5f);  // shaft
  dl->AddRectFilled(ImVec2(cx - 7, cy + 1), ImVec2(cx + 9, cy + 8), col, 3.0f);   // foot
  dl->AddLine(ImVec2(cx - 8, cy + 10), ImVec2(cx + 10, cy + 10), col, 2.0f);      // sole
}

void draw_handle(const LauncherTheme *th, bool draggable) {
  // Reads the rectangle of the last item, so it must follow the handle's button. The three lines
  // lie at -5, 0 and +5 pixels from the centre.
  ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImU32 col = ImGui::GetColorU32(screen_color(draggable ? th->text_muted : th->border));
  float cx = (a.x + b.x) * 0.5f, cy = (a.y + b.y) * 0.5f;
  ImDrawList *dl = ImGui::GetWindowDrawList();
  for (int i = -1; i <= 1; i++) dl->AddLine(ImVec2(cx - 7, cy + i * 5.0f), ImVec2(cx + 7, cy + i * 5.0f), col, 2.0f);
}

}  // namespace

// Draws one row into a table the caller has already begun with at least six columns. The views
// must hold all tables that can be a drag source, or a drop from the one left out is ignored.
void draw_lobby_seat_row(LauncherModel *m, const LauncherTheme *th, const VorelLauncherCNetplayCallbacks *cb,
                         const LobbySeatView &view, int index, const LobbySeatView *views, int view_count, bool host,
                         float line_height) {
  if (!m || !th || !cb || index < 0 || index >= view.count) return;
  const VorelLauncherCNetplayMember &r = view.rows[index];
  bool occupied = view.occupied[index] != 0;
  int slot = view.first_slot + index;
  ImGui::TableNextRow(0, kRowHeight);
  // Slot numbers differ between the seat and spectator tables, so they keep the repeated "##" ids
  // of the rows apart.
  ImGui::PushID(slot);
  ImGui::TableSetColumnIndex(0);
  // The whole row takes drops.
  ImVec2 start = ImGui::GetCursorPos();
  // Drawn first and with overlap allowed, so the handle, card and kick buttons placed over it
  // still get the mouse. The drop target below attaches to this item and must follow it directly.
  ImGui::Selectable("##drop", false, ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                    ImVec2(0, kRowHeight));
  if (ImGui::BeginDragDropTarget()) {
    if (const ImGuiPayload *p = ImGui::AcceptDragDropPayload(LOBBY_MEMBER_PAYLOAD))
      lobby_seat_drop(m, cb, view, index, views, view_count, host, p->Data, p->DataSize);
    ImGui::EndDragDropTarget();
  }
  // Goes back to the row's start, so the cells are drawn over the drop area instead of beneath it.
  ImGui::SetCursorPos(start);
  // Drag handle.
  bool mine = r.is_local != 0;
  // One's own row can be dragged if any of the three ways to move exists; lobby_seat_drop picks
  // the one that fits the target.
  bool own_move = mine && ((host && cb->move_member) || cb->seat_move_self || cb->seat_swap_request);
  bool draggable = occupied && (own_move || (host && cb->move_member));
  ImGui::InvisibleButton("##move", ImVec2(28, kRowHeight));
  screen_probe("lobby_move_%s%d", view.prefix, index + 1);
  draw_handle(th, draggable);
  if (draggable) {
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (ImGui::BeginDragDropSource()) {
      // An int32_t, because lobby_seat_drop rejects a payload of any other size. ImGui keeps its
      // own copy, so a local variable is enough.
      int32_t payload = slot;
      ImGui::SetDragDropPayload(LOBBY_MEMBER_PAYLOAD, &payload, sizeof payload);
      ImGui::Text("%s%d", view.prefix, index + 1);
      ImGui::SameLine();
      ImGui::TextUnformatted(r.member_name);
      ImGui::SameLine();
      screen_text(th->good, tr(r.is_host ? "Host" : view.spectator_table ? "Watching" : "Connected"));
      ImGui::EndDragDropSource();
    }
  }
  // Slot.
  ImGui::TableSetColumnIndex(1);
  centre_line(line_height);
  ImGui::Text("%s%d", view.prefix, index + 1);
  // Player.
  ImGui::TableSetColumnIndex(2);
  centre_line(line_height);
  if (occupied) {
    np_draw_country_flag(th, r.country);
    char shown[160];
    emoji_display(r.member_name, shown, sizeof shown);
    ImGui::TextUnformatted(shown);
    screen_probe("lobby_name_%s%d", view.prefix, index + 1);
    if (!mine) np_player_menu(m, th, r.account, r.member_name, nullptr);
    // Slot 1 is the second player's seat, as seats count from 0.
    if (!view.spectator_table && slot == 1 && psx_profile(m) && cb->p2_card_set) draw_p2_card(m, th, cb, r, host);
  } else {
    screen_text(th->text_muted, tr(view.spectator_table ? "Open seat" : "Open slot"));
  }
  // Status.
  ImGui::TableSetColumnIndex(3);
  centre_line(line_height);
  if (!occupied) {
    screen_text(th->text_muted, tr("Waiting"));
  } else {
    // The first match wins: being host hides any readiness, spectators are not judged on it, and
    // mods come before files. A member marked ready who still lacks files therefore shows "Needs
    // files".
    const char *text;
    const ZodColor *col;
    if (r.is_host)
      text = "Host", col = &th->good;
    else if (view.spectator_table)
      text = "Watching", col = &th->text_muted;
    else if (r.readiness_known && r.missing_mods > 0)
      text = "Needs mods", col = &th->warn;
    else if (r.readiness_known && r.missing_files > 0)
      text = "Needs files", col = &th->warn;
    else if (r.ready)
      text = "Connected", col = &th->good;
    else
      text = "Not ready", col = &th->warn;
    screen_text(*col, tr(text));
    screen_probe("lobby_status_%s%d", view.prefix, index + 1);
    if (ImGui::IsItemHovered()) {
      bool seat = !r.is_host && !view.spectator_table;
      bool lacks = r.readiness_known && (r.missing_mods > 0 || r.missing_files > 0);
      // The tooltip follows the readiness fields rather than the label. A seat lacking mods
      // matches neither this nor the file case and gets the BIOS line, if its BIOS is known.
      if (seat && !r.ready && (!r.readiness_known || !lacks)) {
        ImGui::SetTooltip("%s", tr("Has not selected their copy of the game yet."));
      } else if (seat && r.readiness_known && r.missing_mods <= 0 && r.missing_files > 0) {
        ImGui::SetTooltip(tr("Has to select: %s"), lobby_files_labels(m, r.missing_file_keys).c_str());
      } else if (view.spectator_table) {
        ImGui::SetTooltip("%s", tr("Runs the match in sync. Its controllers do not reach the game."));
      } else if (r.bios_known) {
        ImGui::SetTooltip(tr("BIOS: %s%s"), r.uses_openbios ? "OpenBIOS" : "SCPH-1001",
                          r.has_scph_dump ? "" : tr(" (no SCPH dump)"));
      }
    }
  }
  // Latency.
  ImGui::TableSetColumnIndex(4);
  centre_line(line_height);
  // A negative latency means no value to show, while 0 is printed as "0 ms". One's own row always
  // shows the dash.
  if (!occupied || mine || r.latency_ms < 0)
    screen_text(th->text_muted, "\xe2\x80\x94");
  else
    ImGui::Text("%d ms", r.latency_ms);
  // Kick.
  ImGui::TableSetColumnIndex(5);
  float pad = (kRowHeight - 34) * 0.5f;
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pad);
  // The host's row is never kickable: the member the room names as host, and, on the host's
  // machine, its own row (whatever the member list says of it).
  const bool host_row = occupied && (r.is_host || (host && mine));
  if (occupied && host && !host_row && cb->kick) {
    bool kick = ImGui::Button("##kick", ImVec2(34, 34));
    screen_probe("lobby_kick_%s%d", view.prefix, index + 1);
    draw_boot(ImGui::GetItemRectMin(), ImGui::GetColorU32(screen_color(th->text)));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Kick player"));
    // Passes the slot, not the row index, so that spectators are addressed correctly too.
    if (kick) cb->kick(cb->user, slot);
  } else {
    // The position is read before Dummy, which moves the cursor on. The placeholder has the
    // button's size, keeping rows aligned and giving the tooltip something to hover.
    ImVec2 a = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(34, 34));
    ImGui::GetWindowDrawList()->AddRect(a, ImVec2(a.x + 34, a.y + 34), ImGui::GetColorU32(screen_color(th->border)),
                                        4.0f);
    ImVec4 dim = screen_color(th->text_muted);
    dim.w *= 0.4f;
    draw_boot(a, ImGui::GetColorU32(dim));
    if (ImGui::IsItemHovered()) {
      // Checked in order of precedence: a guest always reads that only the host can kick, even on
      // an open seat. "Kick unavailable" remains for an occupied row when the room has no kick
      // callback.
      const char *why = !host                  ? "Only the host can kick"
                        : host_row             ? "Cannot kick the host"
                        : occupied             ? "Kick unavailable"
                        : view.spectator_table ? "Open seat"
                                               : "Open slot";
      ImGui::SetTooltip("%s", tr(why));
    }
  }
  ImGui::PopID();
}
