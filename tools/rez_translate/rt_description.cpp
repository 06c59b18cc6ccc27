// The translation description (a TOML file):
//
//   program = "standin"        # program name; absent or "" gives the interpreter-only image
//   title = "Stand-in"         # display title
//   console = 1                # console variant handed to the machine (0, 1, 2)
//   natural_pairs = false      # declare (bank, bank % 8) for every 4 KB bank
//   miss_log = "file"          # optional: "4k:BB:AAAA n" lines of a miss log become seeds
//   mod_game_id = "game-id"    # optional: the game id the mod catalog serves for this image
//   mod_target_crc32 = "..."   # optional: the CRC-32 (8 lower-case hex digits) the image must have
//                              # after its 16-byte header; the translation fails otherwise
//   [[code]]                   # a translated (4 KB bank, CPU slot) pair
//   bank = 0x7E
//   slot = 6
//   entries = [0xE016]         # optional code seeds (CPU addresses inside the slot)
//   [[table]]                  # words in ROM that hold code addresses
//   bank = 0x7E
//   slot = 6
//   address = 0xE000
//   count = 4
//   rts = false                # true: the words are target - 1 (an RTS jump table)
//   [[hook]]                   # a declared function-entry hook site
//   name = "main.frame"
//   address = 0xE10F
//   bank = 0x7E                # optional: else the translated pair that holds the address
//   length = 8                 # guarded bytes (default 8)
#include "tools/rez_translate/rt_model.h"

#include <cctype>
#include <cstdio>
#include <set>

#include "tools/rez_translate/rt_toml.h"

namespace rt {

namespace {

// Bundles the path and the error string so that each check can report "path:line: reason" and
// return false in one expression. Both members are references, so a Checker must not outlive the
// strings it was built from.
struct Checker {
    const std::string &path;
    std::string &error;
    bool fail(int line, const std::string &why)
    {
        error = path + ":" + std::to_string(line) + ": " + why;
        return false;
    }
    // Rejecting unknown keys turns a misspelt optional key into an error instead of a silently
    // used default. The first offender in t.order is the one reported.
    bool known_keys(const TomlTable &t, const std::set<std::string> &allowed, const char *where)
    {
        for (const std::string &k : t.order)
            if (!allowed.count(k))
                return fail(t.keys.at(k).line, "unknown key " + k + " in " + where);
        return true;
    }
    // Both bounds are inclusive. An absent optional key succeeds and leaves out untouched, so the
    // caller's initial value serves as the default. table_line is used for a missing required key,
    // which has no line of its own.
    bool get_int(const TomlTable &t, const char *key, int64_t lo, int64_t hi, int64_t &out, bool required,
                 int table_line)
    {
        auto it = t.keys.find(key);
        if (it == t.keys.end()) {
            if (required)
                return fail(table_line, std::string("missing key ") + key);
            return true;
        }
        const TomlValue &v = it->second;
        if (v.kind != TomlValue::INT)
            return fail(v.line, std::string(key) + " must be an integer");
        if (v.i < lo || v.i > hi) {
            char text[160];
            std::snprintf(text, sizeof text, "%s = %lld is outside %lld..%lld", key, (long long)v.i, (long long)lo,
                          (long long)hi);
            return fail(v.line, text);
        }
        out = v.i;
        return true;
    }
    // Absence is not an error here and leaves out as it was; get_bool follows the same rule.
    bool get_string(const TomlTable &t, const char *key, std::string &out)
    {
        auto it = t.keys.find(key);
        if (it == t.keys.end())
            return true;
        if (it->second.kind != TomlValue::STRING)
            return fail(it->second.line, std::string(key) + " must be a string");
        out = it->second.s;
        return true;
    }
    bool get_bool(const TomlTable &t, const char *key, bool &out)
    {
        auto it = t.keys.find(key);
        if (it == t.keys.end())
            return true;
        if (it->second.kind != TomlValue::BOOL)
            return fail(it->second.line, std::string(key) + " must be true or false");
        out = it->second.b;
        return true;
    }
};

// Slot 6 covers $E000-$EFFF, so $E016 passes: its top digit 14 masked with 7 is 6. The address
// arrives as 64 bits and unchecked, so the range test must stay: the mask alone would accept $6016
// or a value above $FFFF.
bool slot_address(Checker &c, int line, int slot, int64_t address)
{
    if (address < 0x8000 || address > 0xFFFF || ((address >> 12) & 7) != slot) {
        char text[96];
        std::snprintf(text, sizeof text, "address $%04llX is not in CPU slot %d ($%04X-$%04X)",
                      (unsigned long long)address, slot, 0x8000 + slot * 0x1000, 0x8FFF + slot * 0x1000);
        return c.fail(line, text);
    }
    return true;
}

} // namespace

// Checks what can be judged without the image and fills desc as it goes, so desc may be partly
// filled on failure. Banks are held against MAX_BANKS here, while program_decode compares them
// with the banks the image really has.
bool description_read(const std::string &path, Description &desc, std::string &error)
{
    std::string text;
    if (!file_read(path, 16u << 20, text)) {
        error = path + ": cannot read the description";
        return false;
    }
    TomlDoc doc;
    if (!toml_parse(text, path, doc, error))
        return false;
    Checker c{path, error};
    // Kept because program_decode puts it in front of its own error messages.
    desc.path = path;
    const TomlTable &root = doc.root;
    if (!c.known_keys(root,
                      {"program", "title", "console", "natural_pairs", "miss_log", "mod_game_id", "mod_target_crc32"},
                      "the description"))
        return false;
    // The description has no single-bracket tables, so the first one found ends the read.
    for (auto &t : doc.tables)
        return c.fail(t.second.line, "unknown table [" + t.first + "]");
    for (auto &a : doc.arrays)
        if (a.first != "code" && a.first != "table" && a.first != "hook")
            return c.fail(a.second.front().line, "unknown table [[" + a.first + "]]");
    // The default for an absent key. It is 64 bits wide because get_int writes that type, and is
    // narrowed below once the range 0..2 is assured.
    int64_t console = 1;
    if (!c.get_string(root, "program", desc.program) || !c.get_string(root, "title", desc.title) ||
        !c.get_int(root, "console", 0, 2, console, false, 0) ||
        !c.get_bool(root, "natural_pairs", desc.natural_pairs) || !c.get_string(root, "miss_log", desc.miss_log) ||
        !c.get_string(root, "mod_game_id", desc.mod_game_id) ||
        !c.get_string(root, "mod_target_crc32", desc.mod_target_crc32))
        return false;
    // An empty id skips the loop, so a rejected character implies that the key exists and at()
    // finds its line.
    for (char ch : desc.mod_game_id)
        if (!(std::islower((unsigned char)ch) || std::isdigit((unsigned char)ch) || ch == '-' || ch == '.' ||
              ch == '_'))
            return c.fail(root.keys.at("mod_game_id").line,
                          "mod_game_id must be lower-case letters, digits, '-', '.' and '_'");
    // Upper-case digits are refused because main compares this string with the output of "%08x" as
    // text: "1A2B3C4D" could not match an image whose CRC prints as "1a2b3c4d".
    if (!desc.mod_target_crc32.empty()) {
        bool hex = desc.mod_target_crc32.size() == 8;
        for (char ch : desc.mod_target_crc32)
            hex = hex && (std::isdigit((unsigned char)ch) || (ch >= 'a' && ch <= 'f'));
        if (!hex)
            return c.fail(root.keys.at("mod_target_crc32").line, "mod_target_crc32 must be 8 lower-case hex digits");
    }
    desc.console = (int)console;
    // The name becomes part of the output file names, hence the narrow character set. An empty
    // name passes and selects the interpreter-only image.
    for (char ch : desc.program)
        if (!(std::isalnum((unsigned char)ch) || ch == '_'))
            return c.fail(root.keys.at("program").line,
                          "program must be letters, digits and '_' (it names files and symbols)");

    // Keyed on the whole pair, so one bank may be declared in several slots, and one slot for
    // several banks, but not the same combination twice.
    std::set<std::pair<int, int>> seen;
    // The count() test comes first because operator[] would insert an empty array for a missing
    // name. The [[table]] and [[hook]] loops do the same.
    if (doc.arrays.count("code"))
        for (const TomlTable &t : doc.arrays["code"]) {
            if (!c.known_keys(t, {"bank", "slot", "entries"}, "[[code]]"))
                return false;
            int64_t bank = 0, slot = 0;
            if (!c.get_int(t, "bank", 0, MAX_BANKS - 1, bank, true, t.line) ||
                !c.get_int(t, "slot", 0, 7, slot, true, t.line))
                return false;
            if (!seen.insert({(int)bank, (int)slot}).second)
                return c.fail(t.line, "pair (bank, slot) declared twice");
            desc.pairs.push_back({(int)bank, (int)slot});
            auto it = t.keys.find("entries");
            // A pair without entries is still declared. Its code is then decoded when a table,
            // vector, miss log line or other translated code leads into it.
            if (it == t.keys.end())
                continue;
            if (it->second.kind != TomlValue::ARRAY)
                return c.fail(it->second.line, "entries must be an array of addresses");
            for (const TomlValue &e : it->second.items) {
                if (e.kind != TomlValue::INT)
                    return c.fail(e.line, "entries must be an array of addresses");
                // Has to precede the narrowing to 16 bits, which would turn 0x1E016 into a
                // plausible $E016.
                if (!slot_address(c, e.line, (int)slot, e.i))
                    return false;
                // The seed keeps the line of its own array item, so a later error points at that
                // entry rather than at the [[code]] header.
                desc.seeds.push_back({(int)bank, (int)slot, (uint16_t)e.i, e.line});
            }
        }
    if (doc.arrays.count("table"))
        for (const TomlTable &t : doc.arrays["table"]) {
            if (!c.known_keys(t, {"bank", "slot", "address", "count", "rts"}, "[[table]]"))
                return false;
            // These zeros are placeholders: the four integers are required, so a successful read
            // overwrites them. Only rts has a real default, false.
            int64_t bank = 0, slot = 0, address = 0, count = 0;
            bool rts = false;
            if (!c.get_int(t, "bank", 0, MAX_BANKS - 1, bank, true, t.line) ||
                !c.get_int(t, "slot", 0, 7, slot, true, t.line) ||
                !c.get_int(t, "address", 0x8000, 0xFFFF, address, true, t.line) ||
                !c.get_int(t, "count", 1, 2048, count, true, t.line) || !c.get_bool(t, "rts", rts))
                return false;
            if (!slot_address(c, t.keys.at("address").line, (int)slot, address))
                return false;
            // Each word takes two bytes and must lie in the table's own bank, because
            // program_decode computes offsets from that bank alone. At $EFF8 a count of 4 ends
            // exactly at $1000 and is accepted, while 5 gives $1002 and fails. The upper limit of
            // 2048 words is one full bank.
            if ((address & 0xFFF) + count * 2 > 0x1000)
                return c.fail(t.line, "table runs past the end of its 4 KB bank");
            desc.tables.push_back({(int)bank, (int)slot, (uint16_t)address, (uint32_t)count, rts, t.line});
        }
    if (doc.arrays.count("hook"))
        for (const TomlTable &t : doc.arrays["hook"]) {
            if (!c.known_keys(t, {"name", "address", "bank", "length"}, "[[hook]]"))
                return false;
            HookSite h;
            // A bank of -1 means that none was given and makes program_decode search the pairs. It
            // cannot be written in the file, since get_int accepts only values from 0 up. Whether
            // the guarded bytes stay inside the bank is checked in program_decode, too.
            int64_t address = 0, bank = -1, length = 8;
            if (!c.get_string(t, "name", h.name) || !c.get_int(t, "address", 0x8000, 0xFFFF, address, true, t.line) ||
                !c.get_int(t, "bank", 0, MAX_BANKS - 1, bank, false, t.line) ||
                !c.get_int(t, "length", 1, 255, length, false, t.line))
                return false;
            h.address = (uint16_t)address;
            h.bank = (int)bank;
            h.length = (uint32_t)length;
            h.line = t.line;
            desc.hooks.push_back(h);
        }
    // A relative miss log path is taken from the directory of the description, not from the
    // working directory: "games/a.toml" with "miss.log" gives "games/miss.log". If the description
    // path has no slash, the name stays as it is, which amounts to the same directory. Absolute
    // paths are kept.
    if (!desc.miss_log.empty() && desc.miss_log[0] != '/') {
        size_t cut = path.find_last_of('/');
        if (cut != std::string::npos)
            desc.miss_log = path.substr(0, cut + 1) + desc.miss_log;
    }
    return true;
}

} // namespace rt
