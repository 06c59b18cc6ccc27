// Chat effects: the state, the mod-runtime plugin, the nine control-port commands and the
// per-frame application of input and RAM effects.
#include "host/window/rez_chat_internal.h"

#include "diagnostics/json_command.h"
#include "host/window/rez_tcp.h"
#include "runtime/rez_isolated.h"
#include "runtime/rez_mod.h"
#include "runtime/rez_session_mods.h"
#include "netplay/rez_net.h"

#include <SDL.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Shows chat lines, a banner and a poll over the game, and lets chat alter the pad byte and RAM
// for a number of frames. Control-port commands check their JSON line and store the result in this
// one state, and rez_chat_frame later spends the stored pad and RAM effects, one step per frame.
// The mod runtime switches the feature on through chat_activate and off through chat_reset, which
// also drops what is shown or running. Game effects are refused during online play, and those
// still running are cleared by the next frame.
rez_chat_state g_chat;

namespace {

constexpr const char *kNeedsFeature = "Enable Twitch chat and effects in Mods first";
constexpr const char *kOnline = "chat game effects are unavailable during online play";
constexpr const char *kChatUsage = "chat: user, text, color (RRGGBB), ms";
constexpr const char *kBannerUsage = "chat_banner: text, color (RRGGBB), ms";
constexpr const char *kPadUsage =
    "chat_pad: buttons (A = 0x80 ... Right = 0x01), mode press|tap|block|invert, frames, label";
constexpr const char *kPadBusy = "chat_pad: every input effect slot is busy";
constexpr const char *kRamUsage =
    "chat_ram: addr (RAM), set|add|or|and, min, max, frames, every, if_addr + if_eq, label";
constexpr const char *kRamBusy = "chat_ram: every RAM effect slot is busy";
constexpr const char *kCallUsage = "chat_call: addr, a, x, y";
constexpr const char *kCallNoReturn = "chat_call: the routine did not return";
constexpr const char *kCallDevice = "chat_call: the routine stored to a device register; nothing was kept";

constexpr uint32_t kDefaultLineColor = 0x9FA8FF;
constexpr uint32_t kDefaultBannerColor = 0xFFD25A;

// Test clock in milliseconds; while null, chat_now reads SDL's tick counter.
uint32_t (*s_clock)(void) = nullptr;

const rez_chat_panel kDefaultPanel = {
    .show = 1, .right = 0, .top = 0, .lines = 8, .ms = 20000, .scale = 0, .offset = 3};

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Copies text into a field of `size` characters (NUL included), every byte outside 32..126
// replaced by '?'.
void put_text(char *field, size_t size, const char *text)
{
    // The bound i + 1 < size keeps one place for the NUL, so a size of 4 stores at most three
    // characters. A null text gives an empty field.
    size_t i = 0;
    for (; text && text[i] && i + 1 < size; i++) {
        const unsigned char c = (unsigned char)text[i];
        field[i] = (c >= 32 && c <= 126) ? (char)c : '?';
    }
    field[i] = '\0';
}

// Reads a text member cut to `size` - 1 characters and cleaned; 0 when absent or not a text.
int read_text(const char *line, const char *key, char *field, size_t size)
{
    char raw[512];
    if (size > sizeof raw)
        size = sizeof raw;
    // On failure the field is left as it was, so callers fill it beforehand or write their own
    // default afterwards.
    if (!vorel_json_str(line, key, raw, size))
        return 0;
    put_text(field, size, raw);
    return 1;
}

// A colour member: hexadecimal digits with or without a leading '#', at most FFFFFF; anything
// else (absent, empty, a non-hexadecimal digit, too large) gives the default.
uint32_t read_color(const char *line, uint32_t fallback)
{
    char text[64];
    if (!vorel_json_str(line, "color", text, sizeof text))
        return fallback;
    const char *p = text[0] == '#' ? text + 1 : text;
    if (!*p)
        return fallback;
    uint32_t value = 0;
    for (; *p; p++) {
        int digit;
        if (*p >= '0' && *p <= '9')
            digit = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            digit = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F')
            digit = *p - 'A' + 10;
        else
            return fallback;
        // The limit is tested after each digit, so value is at most 0xFFFFFF before the
        // multiplication and cannot overflow 32 bits. Short forms are not expanded: "FFF" gives
        // 0x000FFF.
        value = value * 16 + (uint32_t)digit;
        if (value > 0xFFFFFF)
            return fallback;
    }
    return value;
}

// Returns the fallback when the member is not read, which relies on vorel_json_long leaving v
// unchanged in that case.
int32_t read_number(const char *line, const char *key, int32_t fallback)
{
    int32_t v = fallback;
    vorel_json_long(line, key, &v);
    return v;
}

// Sends the error reply itself, so a handler just returns on false. Handlers that also need
// offline() join the two with ||, and the short circuit keeps a command to one reply.
bool needs_feature(int32_t id)
{
    if (g_chat.enabled)
        return true;
    rez_tcp_err(id, kNeedsFeature);
    return false;
}

bool offline(int32_t id)
{
    if (!nes_netplay_active())
        return true;
    rez_tcp_err(id, kOnline);
    return false;
}

void clear_effects()
{
    memset(g_chat.pad, 0, sizeof g_chat.pad);
    memset(g_chat.ram, 0, sizeof g_chat.ram);
}

// Empties the line ring, banner and poll but leaves the panel settings alone. The winner must be
// set to -1 after the memset, because 0 would name the first option.
void clear_shown()
{
    memset(g_chat.lines, 0, sizeof g_chat.lines);
    g_chat.next = 0;
    g_chat.held = 0;
    memset(&g_chat.banner, 0, sizeof g_chat.banner);
    memset(&g_chat.poll, 0, sizeof g_chat.poll);
    g_chat.poll.winner = -1;
}

// The slot for a labelled effect: an active slot with the same non-empty label, else the first
// inactive one; -1 when every slot is busy.
template <typename Slot>
int choose_slot(const Slot *slots, int count, const char *label)
{
    // Reusing a label replaces the running effect instead of stacking a second one. An empty label
    // matches nothing, so unlabelled effects each take a free slot.
    if (label[0]) {
        for (int i = 0; i < count; i++)
            if (slots[i].active && strcmp(slots[i].label, label) == 0)
                return i;
    }
    for (int i = 0; i < count; i++)
        if (!slots[i].active)
            return i;
    return -1;
}

// Applies one effect to RAM once; cmd_ram uses it for immediate effects and rez_chat_frame for
// timed ones. The condition is tested anew on each application, so a timed effect can pause and
// resume while its frames run down.
void apply_ram(const rez_chat_ram_slot &e)
{
    if (e.if_address >= 0) {
        uint8_t cond = 0;
        // An address that cannot be peeked counts as a failed condition, and the effect does
        // nothing this time.
        if (!rez_mod_peek_ok((uint16_t)e.if_address, &cond) || cond != (uint8_t)(e.if_value & 0xFF))
            return;
    }
    const int32_t byte = rez_mod_peek(e.address);
    int32_t out = byte;
    switch (e.op) {
    case CHAT_RAM_SET:
        out = e.value;
        break;
    case CHAT_RAM_ADD:
        // Only add uses min and max: a byte of 250 plus 10 with a max of 255 stores 255 rather
        // than wrapping to 4.
        out = clamp(byte + e.value, e.min, e.max);
        break;
    case CHAT_RAM_OR:
        out = byte | e.value;
        break;
    default:
        out = byte & e.value;
        break;
    }
    // Negative values wrap to a byte here, so set with -1 stores 0xFF, and and with -2 clears the
    // lowest bit.
    rez_mod_poke(e.address, (uint8_t)(out & 0xFF));
}

// Exchanges two buttons: with a 0x02 and b 0x01, a pad of 0x01 becomes 0x02. Both held or both
// released stay as they are, and other bits are kept.
uint8_t swap_bits(uint8_t pad, uint8_t a, uint8_t b)
{
    const bool has_a = (pad & a) != 0, has_b = (pad & b) != 0;
    pad = (uint8_t)(pad & ~(a | b));
    if (has_a)
        pad |= b;
    if (has_b)
        pad |= a;
    return pad;
}

// --- Commands -------------------------------------------------------------------------------

void cmd_chat(int32_t id, const char *line)
{
    if (!needs_feature(id))
        return;
    rez_chat_line entry{};
    if (!read_text(line, "text", entry.text, sizeof entry.text)) {
        rez_tcp_err(id, kChatUsage);
        return;
    }
    read_text(line, "user", entry.user, sizeof entry.user);
    entry.color = read_color(line, kDefaultLineColor);
    // Without ms the line lasts as long as the panel setting at this moment; changing the panel
    // later does not alter lines already stored.
    entry.duration = (uint32_t)clamp(read_number(line, "ms", (int32_t)g_chat.panel.ms), 500, 600000);
    entry.start = chat_now();
    g_chat.lines[g_chat.next] = entry;
    // The lines form a ring: next is the slot to write, and once the ring is full it holds the
    // oldest line, which the next message overwrites.
    g_chat.next = (g_chat.next + 1) % REZ_CHAT_LINES;
    if (g_chat.held < REZ_CHAT_LINES)
        g_chat.held++;
    rez_tcp_ok(id, nullptr);
}

void cmd_banner(int32_t id, const char *line)
{
    if (!needs_feature(id))
        return;
    rez_chat_banner b{};
    if (!read_text(line, "text", b.text, sizeof b.text)) {
        rez_tcp_err(id, kBannerUsage);
        return;
    }
    b.color = read_color(line, kDefaultBannerColor);
    b.duration = (uint32_t)clamp(read_number(line, "ms", 3000), 500, 60000);
    b.start = chat_now();
    g_chat.banner = b;
    rez_tcp_ok(id, nullptr);
}

void cmd_poll(int32_t id, const char *line)
{
    if (!needs_feature(id))
        return;
    // The old poll is dropped before anything is parsed, so a command with missing or empty
    // options closes the poll and still replies ok.
    memset(&g_chat.poll, 0, sizeof g_chat.poll);
    g_chat.poll.winner = -1;
    char options[128] = "";
    if (!vorel_json_str(line, "options", options, sizeof options) || !options[0]) {
        rez_tcp_ok(id, nullptr);
        return;
    }
    rez_chat_poll p{};
    // Options: split at '|', at most five.
    const char *start = options;
    // The text "a|b|c" gives three options and "a||b" gives three with an empty middle one. Pieces
    // past the limit are ignored.
    while (p.count < REZ_CHAT_POLL_OPTIONS) {
        const char *bar = strchr(start, '|');
        const size_t length = bar ? (size_t)(bar - start) : strlen(start);
        // As large as the options buffer, so the longest possible piece fits with its NUL.
        char one[128];
        memcpy(one, start, length);
        one[length] = '\0';
        put_text(p.options[p.count], sizeof p.options[0], one);
        p.count++;
        if (!bar)
            break;
        start = bar + 1;
    }
    // Votes: numbers separated by '|', the i-th for the i-th option; missing ones are 0.
    char votes[48] = "";
    if (vorel_json_str(line, "votes", votes, sizeof votes)) {
        const char *v = votes;
        // An empty piece counts as 0, because strtol finds no digits at the bar: "1||2" gives 1,
        // 0, 2. Extra votes beyond the option count are ignored.
        for (int i = 0; i < p.count && v; i++) {
            const long n = strtol(v, nullptr, 10);
            p.votes[i] = (uint32_t)(n < 0 ? 0 : (n > 99999 ? 99999 : n));
            v = strchr(v, '|');
            if (v)
                v++;
        }
    } else {
        // Votes may also arrive as a bare number rather than a text; it then counts for the first
        // option.
        int32_t single = 0;
        if (vorel_json_long(line, "votes", &single))
            p.votes[0] = (uint32_t)clamp(single, 0, 99999);
    }
    if (!read_text(line, "title", p.title, sizeof p.title))
        put_text(p.title, sizeof p.title, "VOTE");
    p.duration = (uint32_t)clamp(read_number(line, "ms", 10000), 500, 600000);
    const int32_t winner = read_number(line, "winner", -1);
    // The winner is an index from 0; with three options, 3 or more is treated as no winner instead
    // of an error.
    p.winner = (winner >= 0 && winner < p.count) ? winner : -1;
    p.y = clamp(read_number(line, "y", 20), 0, 90);
    unsigned char countdown = 1;
    vorel_json_bool(line, "countdown", &countdown);
    p.countdown = countdown;
    p.start = chat_now();
    // The poll is built in a local and copied whole, so the shared state gets it with its start
    // time and limits already set.
    g_chat.poll = p;
    rez_tcp_ok(id, nullptr);
}

void cmd_pad(int32_t id, const char *line)
{
    if (!needs_feature(id) || !offline(id))
        return;
    char mode_text[32] = "press";
    vorel_json_str(line, "mode", mode_text, sizeof mode_text);
    // The index in this table is stored as the slot's mode and switched on in rez_chat_frame, so
    // its order has to match the CHAT_PAD_ values.
    static const char *const kModes[] = {"press", "tap", "block", "invert"};
    int mode = -1;
    for (int i = 0; i < 4; i++)
        if (strcmp(mode_text, kModes[i]) == 0)
            mode = i;
    int32_t buttons = 0;
    const bool have_buttons = vorel_json_long(line, "buttons", &buttons) != 0;
    const int32_t frames = read_number(line, "frames", 60);
    // Frames must be positive here, which makes the later unsigned cast keep its value; a pad
    // effect has no immediate form as a RAM effect has.
    if (mode < 0 || !have_buttons || buttons < 1 || buttons > 255 || frames <= 0) {
        rez_tcp_err(id, kPadUsage);
        return;
    }
    char label[40] = "";
    read_text(line, "label", label, sizeof label);
    const int slot = choose_slot(g_chat.pad, REZ_CHAT_PAD_SLOTS, label);
    if (slot < 0) {
        rez_tcp_err(id, kPadBusy);
        return;
    }
    rez_chat_pad_slot &s = g_chat.pad[slot];
    // Clearing the slot first means that a reused label starts over with the new mode, buttons and
    // frame count.
    s = rez_chat_pad_slot{};
    s.active = 1;
    s.mode = (uint8_t)mode;
    s.buttons = (uint8_t)buttons;
    s.frames = (uint32_t)frames > REZ_CHAT_MAX_FRAMES ? REZ_CHAT_MAX_FRAMES : (uint32_t)frames;
    memcpy(s.label, label, sizeof s.label);
    char fields[32];
    snprintf(fields, sizeof fields, "\"slot\":%d", slot);
    rez_tcp_ok(id, fields);
}

void cmd_ram(int32_t id, const char *line)
{
    if (!needs_feature(id) || !offline(id))
        return;
    static const char *const kOps[] = {"set", "add", "or", "and"};
    int op = -1;
    int32_t value = 0;
    // The search stops at the first operation present, so a line with both set and add is taken as
    // set. The index found is stored as the op that apply_ram switches on.
    for (int i = 0; i < 4 && op < 0; i++)
        if (vorel_json_long(line, kOps[i], &value))
            op = i;
    int32_t address = -1;
    const bool have_address = vorel_json_long(line, "addr", &address) != 0;
    const int32_t min = read_number(line, "min", 0);
    const int32_t max = read_number(line, "max", 255);
    const int32_t frames = read_number(line, "frames", 0);
    const int32_t every = read_number(line, "every", 1);
    int32_t if_address = -1, if_value = 0;
    const bool have_if = vorel_json_long(line, "if_addr", &if_address) != 0;
    const bool have_eq = vorel_json_long(line, "if_eq", &if_value) != 0;
    // Ranges are tested on the 32-bit values before any cast; otherwise an address of 0x10000
    // would become 0 and pass.
    bool ok = op >= 0 && have_address && address >= 0 && address <= 0xFFFF && value >= -255 && value <= 255 &&
              min <= max && max <= 255 && min >= 0 && frames >= 0 && every > 0;
    // A condition needs both members: if_addr without if_eq is an error, while if_eq alone is
    // ignored because if_address stays -1.
    if (ok && have_if)
        ok = if_address >= 0 && if_address <= 0xFFFF && have_eq;
    // Accepts the address only if the mod runtime can peek it, which apply_ram relies on when it
    // reads the byte without a check.
    if (ok)
        ok = rez_mod_peek_ok((uint16_t)address, nullptr) != 0;
    if (!ok) {
        rez_tcp_err(id, kRamUsage);
        return;
    }
    rez_chat_ram_slot e{};
    e.active = 1;
    e.address = (uint16_t)address;
    e.op = (uint8_t)op;
    e.value = value;
    e.min = min;
    e.max = max;
    e.period = (uint32_t)every;
    e.if_address = have_if ? if_address : -1;
    e.if_value = if_value;
    read_text(line, "label", e.label, sizeof e.label);
    // Zero frames means once and now: the effect is applied before the reply and takes no slot, so
    // it works even with the slots full.
    if (frames == 0) {
        apply_ram(e);
        rez_tcp_ok(id, nullptr);
        return;
    }
    const int slot = choose_slot(g_chat.ram, REZ_CHAT_RAM_SLOTS, e.label);
    if (slot < 0) {
        rez_tcp_err(id, kRamBusy);
        return;
    }
    // Longer requests are cut to the maximum rather than refused. The first application comes with
    // the next rez_chat_frame, not here.
    e.frames = (uint32_t)frames > REZ_CHAT_MAX_FRAMES ? REZ_CHAT_MAX_FRAMES : (uint32_t)frames;
    g_chat.ram[slot] = e;
    char fields[32];
    snprintf(fields, sizeof fields, "\"slot\":%d", slot);
    rez_tcp_ok(id, fields);
}

void cmd_call(int32_t id, const char *line)
{
    if (!needs_feature(id) || !offline(id))
        return;
    int32_t address = -1;
    if (!vorel_json_long(line, "addr", &address) || address < 0 || address > 0xFFFF) {
        rez_tcp_err(id, kCallUsage);
        return;
    }
    rez_mod_cpu_regs regs{};
    // Starts from the registers the mod runtime reports, then replaces a, x and y; those left out
    // of the command become 0, not their current values.
    rez_mod_regs(&regs);
    regs.a = (uint8_t)(read_number(line, "a", 0) & 0xFF);
    regs.x = (uint8_t)(read_number(line, "x", 0) & 0xFF);
    regs.y = (uint8_t)(read_number(line, "y", 0) & 0xFF);
    // The commit call gives just success or failure, so the counters are compared around it to
    // tell the two failures apart.
    rez_mod_call_stats before{};
    rez_mod_stats(&before);
    if (rez_mod_call_commit((uint16_t)address, &regs)) {
        rez_tcp_ok(id, nullptr);
        return;
    }
    rez_mod_call_stats after{};
    rez_mod_stats(&after);
    // A call that returned but stored to a device register is not committed either.
    const bool returned = after.calls > before.calls && after.failed == before.failed;
    rez_tcp_err(id, returned ? kCallDevice : kCallNoReturn);
}

// Works while the feature is off. Members left out keep their setting, and the reply lists the
// resulting values, so a command without members reads the panel.
void cmd_config(int32_t id, const char *line)
{
    rez_chat_panel &p = g_chat.panel;
    unsigned char show = 0;
    if (vorel_json_bool(line, "show", &show))
        p.show = show;
    char text[64];
    // Anything other than "right" selects the left side, and likewise anything other than "top"
    // selects the bottom.
    if (vorel_json_str(line, "side", text, sizeof text))
        p.right = strcmp(text, "right") == 0;
    if (vorel_json_str(line, "valign", text, sizeof text))
        p.top = strcmp(text, "top") == 0;
    int32_t v = 0;
    if (vorel_json_long(line, "lines", &v))
        p.lines = clamp(v, 1, 16);
    if (vorel_json_long(line, "ms", &v))
        p.ms = (uint32_t)clamp(v, 500, 600000);
    if (vorel_json_long(line, "scale", &v))
        p.scale = clamp(v, 0, 8);
    if (vorel_json_long(line, "offset", &v))
        p.offset = clamp(v, 0, 80);
    char fields[256];
    snprintf(fields, sizeof fields,
             "\"show\":%s,\"side\":\"%s\",\"valign\":\"%s\",\"offset\":%d,\"lines\":%d,\"ms\":%u,\"scale\":%d",
             p.show ? "true" : "false", p.right ? "right" : "left", p.top ? "top" : "bottom", (int)p.offset,
             (int)p.lines, (unsigned)p.ms, (int)p.scale);
    rez_tcp_ok(id, fields);
}

// Needs neither the feature nor offline play, so effects can be dropped in any state. The panel
// settings and the enabled flag stay.
void cmd_clear(int32_t id, const char *)
{
    clear_shown();
    clear_effects();
    rez_tcp_ok(id, nullptr);
}

void cmd_state(int32_t id, const char *)
{
    const uint32_t now = chat_now();
    int messages = 0;
    for (int i = 0; i < g_chat.held; i++) {
        // Walks back from the newest line. Adding REZ_CHAT_LINES keeps the index from going
        // negative: with next at 0, the newest line is in the last slot.
        const rez_chat_line &l = g_chat.lines[(g_chat.next - 1 - i + REZ_CHAT_LINES) % REZ_CHAT_LINES];
        // Expired lines stay in the ring until overwritten, so held alone would count too many.
        if (chat_running(l.start, l.duration, now))
            messages++;
    }
    int pads = 0, rams = 0;
    for (const rez_chat_pad_slot &s : g_chat.pad)
        pads += s.active ? 1 : 0;
    for (const rez_chat_ram_slot &s : g_chat.ram)
        rams += s.active ? 1 : 0;
    const bool banner = chat_running(g_chat.banner.start, g_chat.banner.duration, now);
    char fields[256];
    snprintf(fields, sizeof fields,
             "\"enabled\":%s,\"messages\":%d,\"banner\":%s,\"pad_effects\":%d,\"ram_effects\":%d,\"show\":%s",
             g_chat.enabled ? "true" : "false", messages, banner ? "true" : "false", pads, rams,
             g_chat.panel.show ? "true" : "false");
    rez_tcp_ok(id, fields);
}

struct chat_command {
    const char *name;
    const char *summary;
    vorel_json_handler handler;
};

// One row per command; rez_chat_register_tcp registers the whole table, so a new command needs its
// handler and a row here.
const chat_command kCommands[] = {
    {"chat", "a chat line over the game: user, text, color (RRGGBB), ms", cmd_chat},
    {"chat_banner", "a big line across the picture: text, color, ms", cmd_banner},
    {"chat_poll", "a poll over the game: title, options a|b|c, votes 1|0|2, ms, countdown, winner, y (%)", cmd_poll},
    {"chat_pad", "player 1 input effect: buttons, mode press|tap|block|invert, frames, label", cmd_pad},
    {"chat_ram", "RAM effect: addr, set|add|or|and, min, max, frames, every, if_addr, if_eq, label", cmd_ram},
    {"chat_call", "run a routine of the program now and keep its RAM effects: addr, a, x, y", cmd_call},
    {"chat_config", "the chat panel: show, side left|right, valign top|bottom, offset (% of height), lines, ms, scale",
     cmd_config},
    {"chat_clear", "drop chat lines, the banner and every chat effect", cmd_clear},
    {"chat_state", "chat lines up, banner, active effects", cmd_state},
};

// Registers the plugin before main.
struct chat_registration {
    // Objects in one source file are initialised in order, so g_chat and kDefaultPanel, defined
    // above, are ready when this runs.
    chat_registration() { register_twitch_chat(); }
} s_registration;

} // namespace

uint32_t chat_now(void) { return s_clock ? s_clock() : (uint32_t)SDL_GetTicks(); }

// Can be called again without effect, so the callbacks are registered once even if other code
// calls it besides the static object.
void register_twitch_chat()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    // The panel gets its defaults here because chat_reset does not touch it; settings made by
    // chat_config therefore survive a mod reset.
    g_chat.panel = kDefaultPanel;
    g_chat.poll.winner = -1;
    const int reset_ok = nes_mod_register_reset_callback(chat_reset);
    const int plugin_ok = nes_mod_register_activation_plugin("pelnor.twitch-chat", chat_activate);
    if (!reset_ok || !plugin_ok)
        fprintf(stderr, "[Mods] Failed to register the Twitch chat plugin\n");
}

void chat_activate() { g_chat.enabled = 1; }

// Turns the feature off until chat_activate runs again, and drops messages and effects so that
// none carry over to the next activation.
void chat_reset()
{
    g_chat.enabled = 0;
    clear_shown();
    clear_effects();
}

int rez_chat_enabled() { return g_chat.enabled; }

void rez_chat_register_tcp()
{
    for (const chat_command &c : kCommands)
        rez_tcp_register(c.name, c.summary, c.handler);
}

// Called with the frame's pad byte, returns it with the effects applied. RAM effects run first,
// then pad slots in index order, each on the result of the one before: a block in a later slot
// removes a press from an earlier one.
uint8_t rez_chat_frame(uint8_t pad)
{
    if (!g_chat.enabled || nes_netplay_active()) {
        // Effects are dropped, not paused, so nothing resumes when online play ends. Chat lines,
        // banner and poll are kept.
        clear_effects();
        return pad;
    }
    for (rez_chat_ram_slot &e : g_chat.ram) {
        if (!e.active)
            continue;
        // The counter starts at 0, so the first frame applies the effect: a period of 3 over 7
        // frames applies it on frames 0, 3 and 6.
        const uint32_t old = e.counter++;
        if (old % e.period == 0)
            apply_ram(e);
        // The old count is compared, so an effect stored with 1 frame runs once and its slot is
        // freed in the same pass.
        if (e.frames-- <= 1)
            e = rez_chat_ram_slot{};
    }
    for (rez_chat_pad_slot &s : g_chat.pad) {
        if (!s.active)
            continue;
        switch (s.mode) {
        case CHAT_PAD_PRESS:
            pad |= s.buttons;
            break;
        case CHAT_PAD_TAP:
            // Bit 3 of the remaining frames switches the buttons in runs of eight. From 60 they
            // are up for 60 to 56, down for 55 to 48, up for 47 to 40, and down for the last
            // seven.
            if (!(s.frames & 8))
                pad |= s.buttons;
            break;
        case CHAT_PAD_BLOCK:
            pad = (uint8_t)(pad & ~s.buttons);
            break;
        default:
            // Naming either button of a pair swaps the whole pair, so a mask of 0x01 and one of
            // 0x03 act alike. Buttons outside the two pairs are ignored.
            if (s.buttons & 0x03)
                pad = swap_bits(pad, 0x02, 0x01);
            if (s.buttons & 0x0C)
                pad = swap_bits(pad, 0x08, 0x04);
            break;
        }
        if (s.frames-- <= 1)
            s = rez_chat_pad_slot{};
    }
    return pad;
}

// Passing null returns to SDL's clock.
void rez_chat_set_clock_for_tests(uint32_t (*now_ms)(void)) { s_clock = now_ms; }

// Also restores the panel, which chat_reset keeps, so one test's settings do not reach the next.
// The test clock stays set.
void rez_chat_reset_for_tests()
{
    chat_reset();
    g_chat.panel = kDefaultPanel;
}
