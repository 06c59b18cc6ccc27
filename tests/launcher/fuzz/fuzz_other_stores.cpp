// libFuzzer target over the other consoles' binding readers and writers and the start-from
// list's parsers. The first byte chooses: 0 input.ini (PlayStation spec) read, healed and
// written, then read again; 1 the PlayStation keys reader and the fresh and profile texts;
// 2 N64 input.cfg read, written and read back equal; 3 the Genesis sections read and one
// player rewritten into the same text; 4 runtime_prefs.ini read, resolved and rewritten;
// 5 the keyboard-profile reader; 6 the replay header and chunk walker; 7 the state and replay
// names and the codegen token. Each result is checked for what the reader promises.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "launcher/binds/gb_binds.h"
#include "launcher/binds/genesis_binds.h"
#include "launcher/binds/kb_profiles.h"
#include "launcher/binds/n64_binds.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/binds/psx_binds.h"
#include "launcher/psx_start_from.h"

namespace {

const char *const kNames[4] = {"up", "fire", "jump", "duck"};
// These three stand in for a console's binding store. The reads give 0, the applies are dropped,
// and a default is 4 + player + key in the first slot (player 1, key 2 gives 7) and 0 in the
// second, so the results depend only on the input text.
int get(const VuiKbpAdapter *, const char *, int, int, int) { return 0; }
int def(const VuiKbpAdapter *, int p, int k, int s) { return s ? 0 : 4 + p + k; }
void apply(const VuiKbpAdapter *, const char *, int, const int *) {}

// The search stops at the field's size, so a missing terminator aborts here instead of being read
// past, as strlen would do.
void terminated(const char *s, size_t size) {
  if (!memchr(s, '\0', size)) abort();
}

}  // namespace

// With a one-byte input n is 0 and text points just past the data, so a case that looks at text[0]
// must test n first.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const char *text = reinterpret_cast<const char *>(data + 1);
  size_t n = size - 1;
  switch (data[0] % 8) {
    case 0: {
      static VuiPadBindsData a, b;
      vui_pad_binds_parse(&kPsxPadSpec, text, n, &a);
      // Healing comes before the write, and the copy read back is not healed: the written text
      // itself must hold the healed base mapping.
      vui_pad_binds_heal(&kPsxPadSpec, a.base);
      for (VuiPadKnown &k : a.known) {
        terminated(k.guid, sizeof k.guid);
        terminated(k.name, sizeof k.name);
        if (k.deadzone < 0 || k.deadzone > 100) abort();
        if (k.in_use) vui_pad_binds_heal(&kPsxPadSpec, k.mapping);
      }
      std::string out = vui_pad_binds_text(&kPsxPadSpec, &a, text, n);
      if (out.empty() || out.back() != '\n') abort();
      vui_pad_binds_parse(&kPsxPadSpec, out.data(), out.size(), &b);
      for (int i = 0; i < 24; ++i)
        if (strcmp(a.base[i], b.base[i]) != 0) abort();  // the base mapping survives a write
      break;
    }
    case 1: {
      int32_t p[PSX_KB_PLAYERS][PSX_KB_INPUTS] = {}, alt[PSX_KB_PLAYERS][PSX_KB_INPUTS] = {};
      uint32_t seen = 0;
      psx_kb_parse_text(text, n, p, alt, &seen);
      // The mask has one bit per player, so a bit at or above PSX_KB_PLAYERS would name a player
      // that has no row in the tables.
      if (seen >> PSX_KB_PLAYERS) abort();
      for (int i = 0; i < PSX_KB_PLAYERS; ++i)
        for (int k = 0; k < PSX_KB_INPUTS; ++k)
          if (p[i][k] < 0 || p[i][k] > 517 || alt[i][k] < 0 || alt[i][k] > 517) abort();
      std::string fresh = psx_kb_fresh_text(p, alt);
      int32_t p2[PSX_KB_PLAYERS][PSX_KB_INPUTS] = {}, alt2[PSX_KB_PLAYERS][PSX_KB_INPUTS] = {};
      uint32_t seen2 = 0;
      psx_kb_parse_text(fresh.data(), fresh.size(), p2, alt2, &seen2);
      // 0x1f is bits 0 to 4: the fresh text must name all five players, whatever the input named.
      if (seen2 != 0x1f) abort();
      psx_kb_profile_text(p[0], alt[0]);
      break;
    }
    case 2: {
      N64BindTable t, back;
      n64_binds_defaults(t);
      n64_binds_parse(text, n, t);
      std::string out = n64_binds_text(t);
      // Starting from the defaults and not from zeros lets a binding that the writer dropped show
      // up as a default in the comparison.
      n64_binds_defaults(back);
      n64_binds_parse(out.data(), out.size(), back);
      for (int d = 0; d < N64_DEVICES; ++d)
        for (int i = 0; i < N64_INPUTS; ++i)
          for (int s = 0; s < N64_SLOTS; ++s) {
            const N64Binding &x = t[d][i][s], &y = back[d][i][s];
            // Kinds 1 to 7 are bound and must return with the same kind and value. Any other kind,
            // say 9, must return as kind 0, and its value is not compared.
            bool unbound = x.kind < 1 || x.kind > 7;
            if (unbound ? y.kind != 0 : (x.kind != y.kind || x.value != y.value)) abort();
          }
      break;
    }
    case 3: {
      GenBindState s;
      gen_binds_defaults(&s);
      gen_binds_parse(text, n, &s);
      // The cast keeps the index from going negative: where char is signed, byte 0xFF would be -1.
      // The byte also stays part of the text.
      int player = n ? static_cast<unsigned char>(text[0]) % GEN_PLAYERS : 0;
      std::string out = gen_binds_player_text(text, n, &s, player);
      if (!out.empty() && out.back() != '\n') abort();
      GenBindState again;
      gen_binds_defaults(&again);
      gen_binds_parse(out.data(), out.size(), &again);
      if (memcmp(again.key[player], s.key[player], sizeof s.key[player]) != 0) abort();
      break;
    }
    case 4: {
      GbBindTable t;
      memset(t, 0, sizeof t);
      gb_binds_parse(text, n, t);
      gb_binds_resolve(t);
      // Both loops walk the table as a flat list with two slots per action, so index 5 is action
      // 2, slot 1. Zero means unbound and may repeat.
      for (int a = 0; a < GB_ACTIONS * GB_SLOTS; ++a)
        for (int b = a + 1; b < GB_ACTIONS * GB_SLOTS; ++b)
          if (t[a / 2][a % 2] && t[a / 2][a % 2] == t[b / 2][b % 2]) abort();  // one place each
      std::string out = gb_binds_text(text, n, t);
      GbBindTable back;
      // The fill is not zero, so that an unbound entry the parser fails to set differs from the
      // table instead of matching by luck.
      memset(back, 0x55, sizeof back);
      gb_binds_parse(out.data(), out.size(), back);
      if (memcmp(back, t, sizeof t) != 0) abort();
      break;
    }
    case 5: {
      VuiKbpAdapter a;
      a.system_key = (n && text[0] & 1) ? "snes" : "fuzz";
      a.players = 2;
      a.keys = 4;
      a.slots = (n && text[0] & 2) ? 2 : 1;
      a.key_names = kNames;
      a.get = get;
      a.def = def;
      a.apply = apply;
      // Room for the largest adapter above, 4 keys in 2 slots; more keys or slots need a larger
      // array.
      int values[8];
      // Player 2 is one past the adapter's two players, so the reader also meets an index out of
      // range.
      for (int player = 0; player < 3; ++player)
        if (vui_kbp_read_text(&a, text, n, player, values)) {
          for (int i = 0; i < a.keys * a.slots; ++i)
            if (values[i] < 0 || values[i] > 517) abort();
          vui_kbp_profile_text(&a, values);
        }
      vui_kbp_check_name(std::string(text, strnlen(text, n)).c_str());
      break;
    }
    case 6: {
      PsxReplayInfo info;
      uint64_t file_size = n;
      if (n >= 28) {
        // Little-endian, with 1 added to skip the selector byte. The top byte is widened before
        // its shift, since 0x80 or more would reach the sign bit of an int.
        uint64_t area =
            data[1 + 24] | data[1 + 25] << 8 | data[1 + 26] << 16 | static_cast<uint64_t>(data[1 + 27]) << 24;
        uint64_t frames =
            data[1 + 16] | data[1 + 17] << 8 | data[1 + 18] << 16 | static_cast<uint64_t>(data[1 + 19]) << 24;
        // Random bytes would rarely agree with a real length, so the size is computed from the
        // header: area 16 and 2 frames give 28 + 16 + 24 = 68. The length of the data itself is
        // still passed as n.
        if (area <= n - 28) file_size = 28 + area + frames * 12;  // let the size rule pass
      }
      if (psx_start_read_replay(data + 1, n, file_size, &info)) {
        terminated(info.title, sizeof info.title);
        if (info.frames < 1 || info.frames > 1000000) abort();
        if (info.thumb_offset &&
            static_cast<uint64_t>(info.thumb_offset) + info.thumb_width * info.thumb_height * 4 > n + 1)
          abort();
      }
      break;
    }
    default: {
      // The input has no terminator, so strnlen bounds the name and cuts it at the first zero
      // byte; the codegen reader below gets the whole text with its length.
      std::string s(text, strnlen(text, n));
      uint32_t h = 0;
      int disc = 0, slot = 0;
      if (psx_start_state_name(s.c_str(), &h, &disc, &slot) && (slot < 0 || slot > 99 || disc < 0)) abort();
      psx_start_replay_name(s.c_str());
      psx_start_codegen_in_text(text, n, &h);
      break;
    }
  }
  return 0;
}
