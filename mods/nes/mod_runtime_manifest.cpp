// NES mod runtime: the manifest.toml reader (a line-based TOML subset) and its value forms.
#include "mods/nes/mod_runtime_internal.h"
#include "mods/package/runtime_fs.h"

#include <set>

namespace pelnor {

namespace {

// Selects which rows of k_keys a key line may match, so "id" can mean a different field in each
// section. open_section moves the reader's current section at each [[header]], and NesLines::field
// then looks the key up under it. Nothing here moves back to package_s, so package keys have to
// come before the first [[header]]. plugin_s also marks a section whose fields are still held in
// pending and must be closed by finish_plugin.
enum Section { package_s, target_s, feature_s, option_s, choice_s, plugin_s, external_rom_s, hd_pack_s };

// Tells parse_value which syntax a key accepts and so which member of Value the row's store
// function may read.
enum class Form { string, integer, boolean, string_array, string_or_array, text_bool_int };

// Scratch result for one key line. Only the member that belongs to the row's Form is meaningful;
// store functions may move from it because NesLines::field builds a fresh one for each match.
struct Value {
    std::string text;
    int64_t number = 0;
    bool flag = false;
    std::vector<std::string> list;
};

using Store = bool (*)(ManifestReader &r, Value &v);

// Ties one key in one section to its syntax and its destination. Adding a plain key takes one row
// here; rules that need other keys or sections belong in the checks run by ManifestReader::finish.
struct KeyRow {
    Section section;
    const char *key;
    Form form;
    Store store; // false: the value breaks the key's parse-time rule
};

Package &pkg(ManifestReader &r) { return r.package; }
// These accessors return the newest record of their kind. back() on an empty vector is undefined,
// so they rely on open_section appending the record before it switches r.section to the section
// whose rows use them.
Target &target(ManifestReader &r) { return r.package.targets.back(); }
Feature &feature(ManifestReader &r) { return r.package.features.back(); }
Option &option(ManifestReader &r) { return r.package.options.back(); }
// Resolves through the newest option. A following [[option]] starts with no choices, but it also
// changes the section, so choice rows cannot run again until [[option.choice]] appends one.
OptionChoice &choice(ManifestReader &r) { return r.package.options.back().choices.back(); }
ExternalRom &rom(ManifestReader &r) { return r.package.external_roms.back(); }
HdPack &hd(ManifestReader &r) { return r.package.hd_packs.back(); }

// Builds a row that moves a parsed string into a field. record is the name of an accessor above,
// called when the row's store runs, so the same row serves every repeated section. The lambda
// captures nothing, which is what lets it convert to the plain Store pointer.
#define TEXT(section, key, record, field)                                                                              \
    {                                                                                                                  \
        section, key, Form::string, [](ManifestReader &r, Value &v) {                                                  \
            record(r).field = std::move(v.text);                                                                       \
            return true;                                                                                               \
        }                                                                                                              \
    }
#define FLAG(section, key, record, field)                                                                              \
    {                                                                                                                  \
        section, key, Form::boolean, [](ManifestReader &r, Value &v) {                                                 \
            record(r).field = v.flag;                                                                                  \
            return true;                                                                                               \
        }                                                                                                              \
    }
#define NUMBER(section, key, record, field)                                                                            \
    {                                                                                                                  \
        section, key, Form::integer, [](ManifestReader &r, Value &v) {                                                 \
            record(r).field = v.number;                                                                                \
            return true;                                                                                               \
        }                                                                                                              \
    }
// Parks a plugin string in a numbered slot instead of a record, since its owner is known only once
// the whole section has been read. The slot numbers must match finish_plugin: 0 feature, 1 id, 2
// when_option, 3 when_value.
#define PENDING(key, slot)                                                                                             \
    {                                                                                                                  \
        plugin_s, key, Form::string, [](ManifestReader &r, Value &v) {                                                 \
            r.pending[slot] = std::move(v.text);                                                                       \
            return true;                                                                                               \
        }                                                                                                              \
    }

// Searched from the top by section and key together, so row order does not matter while each pair
// is unique. Some rows only test a value and store nothing: "resolver" must be "declarative", and
// "save_compatibility" accepts any string and drops it.
const KeyRow k_keys[] = {
    {package_s, "format_version", Form::integer,
     [](ManifestReader &r, Value &v) {
         // Rejects another version at the line itself; finish tests the field again, which also
         // catches a manifest that never gives the key.
         if (v.number != 1)
             return false;
         r.package.format_version = 1;
         return true;
     }},
    TEXT(package_s, "id", pkg, id),
    TEXT(package_s, "version", pkg, version),
    TEXT(package_s, "name", pkg, name),
    TEXT(package_s, "author", pkg, author),
    TEXT(package_s, "description", pkg, description),
    TEXT(package_s, "license", pkg, license),
    {package_s, "resolver", Form::string, [](ManifestReader &, Value &v) { return v.text == "declarative"; }},
    {package_s, "save_compatibility", Form::string, [](ManifestReader &, Value &) { return true; }},
    TEXT(target_s, "game_id", target, game_id),
    TEXT(target_s, "rom_crc32", target, rom_crc32),
    TEXT(feature_s, "id", feature, id),
    TEXT(feature_s, "name", feature, name),
    TEXT(feature_s, "description", feature, description),
    TEXT(feature_s, "group", feature, group),
    TEXT(feature_s, "exclusive_group", feature, exclusive_group),
    {feature_s, "exclusive_groups", Form::string_array,
     [](ManifestReader &r, Value &v) {
         feature(r).exclusive_groups = std::move(v.list);
         return true;
     }},
    {feature_s, "requires", Form::string_array,
     [](ManifestReader &r, Value &v) {
         feature(r).requires_ = std::move(v.list);
         return true;
     }},
    TEXT(feature_s, "migrate_from_option", feature, migrate_from_option),
    FLAG(feature_s, "default_enabled", feature, default_enabled),
    FLAG(feature_s, "experimental", feature, experimental),
    FLAG(feature_s, "camera_controls", feature, camera_controls),
    TEXT(option_s, "feature", option, feature),
    TEXT(option_s, "id", option, id),
    TEXT(option_s, "label", option, label),
    TEXT(option_s, "description", option, description),
    TEXT(option_s, "group", option, group),
    {option_s, "type", Form::string,
     [](ManifestReader &r, Value &v) {
         // The index found here is cast straight to OptionType, so this order must match the order
         // of that enum's values.
         static const char *const names[] = {"boolean", "choice", "integer"};
         for (int i = 0; i < 3; i++) {
             if (v.text == names[i]) {
                 option(r).type = (OptionType)i;
                 return true;
             }
         }
         return false;
     }},
    {option_s, "default", Form::text_bool_int,
     [](ManifestReader &r, Value &v) {
         // Kept as text and not checked yet, because type, min, max and the choices may all come
         // on later lines. check_options validates it once the file has ended.
         option(r).default_value = std::move(v.text);
         return true;
     }},
    NUMBER(option_s, "min", option, min),
    NUMBER(option_s, "max", option, max),
    NUMBER(option_s, "step", option, step),
    TEXT(choice_s, "value", choice, value),
    TEXT(choice_s, "label", choice, label),
    PENDING("feature", 0),
    PENDING("id", 1),
    PENDING("when_option", 2),
    PENDING("when_value", 3),
    TEXT(external_rom_s, "feature", rom, feature),
    TEXT(external_rom_s, "id", rom, id),
    TEXT(external_rom_s, "label", rom, label),
    TEXT(external_rom_s, "description", rom, description),
    TEXT(external_rom_s, "format", rom, format),
    TEXT(external_rom_s, "identity", rom, identity),
    {external_rom_s, "normalized_sha1", Form::string_or_array,
     [](ManifestReader &r, Value &v) {
         // parse_value fills list for both accepted forms, so a single digest and an array of
         // digests look alike here.
         rom(r).normalized_sha1 = std::move(v.list);
         return true;
     }},
    {external_rom_s, "size", Form::integer,
     [](ManifestReader &r, Value &v) {
         rom(r).size = v.number;
         // Zero and negative sizes stop the parse here. An omitted key never reaches this row,
         // which is why check_external_roms tests for a size of zero again.
         return v.number > 0;
     }},
    FLAG(external_rom_s, "required", rom, required),
    FLAG(external_rom_s, "shared", rom, shared),
    TEXT(hd_pack_s, "feature", hd, feature),
    TEXT(hd_pack_s, "directory", hd, directory),
    TEXT(hd_pack_s, "patch", hd, patch),
    TEXT(hd_pack_s, "patched_rom_crc32", hd, patched_rom_crc32),
    TEXT(hd_pack_s, "source", hd, source),
    TEXT(hd_pack_s, "resource_id", hd, resource_id),
    TEXT(hd_pack_s, "label", hd, label),
    TEXT(hd_pack_s, "description", hd, description),
    TEXT(hd_pack_s, "artwork_provider", hd, artwork_provider),
    FLAG(hd_pack_s, "require_patch", hd, require_patch),
};

#undef TEXT
#undef FLAG
#undef NUMBER
#undef PENDING

// Converts the raw text to the member of v chosen by form. A false result means the text does not
// fit the syntax, and NesLines::field then skips the store, so the package is left unchanged by
// that line.
bool parse_value(Form form, const std::string &text, Value &v)
{
    switch (form) {
    case Form::string:
        return parse_string(text, v.text);
    case Form::integer:
        return parse_int(text, v.number);
    case Form::boolean:
        return parse_bool(text, v.flag);
    case Form::string_array:
        return parse_string_array(text, v.list);
    case Form::string_or_array:
        // The string form is tried first and wrapped as a one-element list; anything parse_string
        // refuses gets a second try as an array.
        if (parse_string(text, v.text)) {
            v.list.assign(1, v.text);
            return true;
        }
        return parse_string_array(text, v.list);
    case Form::text_bool_int:
        return VorelMod::parse_default_text(text, v.text);
    }
    return false;
}

// Latches the reader into failure and returns false so that callers can write return fail(...).
// Once failed is set, feed and finish return at once, which keeps this message from being replaced
// by later input.
bool fail(ManifestReader &r, const std::string &message)
{
    r.failed = true;
    r.error = message;
    return false;
}

// Ends an open [[plugin]] section: appends its entry to the feature it names.
bool finish_plugin(ManifestReader &r)
{
    std::string *p = r.pending;
    // A [[plugin]] header with no values adds nothing and is accepted. Only text is tested, so a
    // key set to an empty string counts the same as a missing one.
    if (p[0].empty() && p[1].empty() && p[2].empty() && p[3].empty())
        return true;
    // The lookup sees only features read so far, so the [[feature]] must appear earlier in the
    // file than the plugin that names it. The pointer is used at once and not kept, since a later
    // [[feature]] may reallocate the vector.
    Feature *owner = find_feature(r.package, p[0]);
    if (!owner || !valid_id(p[1]))
        return fail(r, "plugin has an invalid feature or id");
    // The two condition keys go together: both empty means unconditional, and one without the
    // other is refused. Whether the option exists is left to check_plugin_conditions, so it may be
    // declared after the plugin.
    if (p[2].empty() != p[3].empty())
        return fail(r, "plugin condition requires both when_option and when_value");
    owner->plugins.push_back(PluginRef{std::move(p[1]), std::move(p[2]), std::move(p[3])});
    // Three slots were moved from and slot 0 still holds the feature name. Clearing all four keeps
    // the next [[plugin]] from inheriting values, and keeps the emptiness test above meaningful.
    for (int i = 0; i < 4; i++)
        p[i].clear();
    return true;
}

// Appends an empty record for the new section and makes it current, in that order of need: the
// accessors use back() as soon as a key arrives. Plugins get no record here, because their fields
// wait in pending. An unknown name fails the whole manifest instead of being skipped.
bool open_section(ManifestReader &r, const std::string &name)
{
    Package &p = r.package;
    if (name == "target") {
        p.targets.emplace_back();
        r.section = target_s;
    } else if (name == "feature") {
        p.features.emplace_back();
        r.section = feature_s;
    } else if (name == "option") {
        p.options.emplace_back();
        r.section = option_s;
    } else if (name == "option.choice") {
        // Choices attach to the latest option even when other sections stand between them, so at
        // least one option must exist already.
        if (p.options.empty())
            return fail(r, "option.choice appears before option");
        p.options.back().choices.emplace_back();
        r.section = choice_s;
    } else if (name == "plugin") {
        r.section = plugin_s;
    } else if (name == "external_rom") {
        p.external_roms.emplace_back();
        r.section = external_rom_s;
    } else if (name == "hd_pack") {
        p.hd_packs.emplace_back();
        r.section = hd_pack_s;
    } else {
        return fail(r, "unsupported manifest section [[" + name + "]]");
    }
    return true;
}

// The NES runtime's side of the manifest's lines: its sections and key table.
struct NesLines final : VorelMod::ManifestLines::Handler {
    explicit NesLines(ManifestReader &r) : r(r) {}
    bool section(const std::string &name) override
    {
        // A plugin has no end marker, so the next header closes it. This must run before
        // open_section overwrites r.section, or the pending entry would be lost or mixed into a
        // later one.
        if (r.section == plugin_s && !finish_plugin(r))
            return false;
        return open_section(r, name);
    }
    bool field(const std::string &key, const std::string &value) override
    {
        // A key that exists only under another section falls through to false just like an unknown
        // one, so misspelled or misplaced keys are errors.
        for (const KeyRow &row : k_keys) {
            if (row.section != r.section || key != row.key)
                continue;
            Value v;
            // The order matters: store runs only after the text parsed, so it never sees a
            // half-filled Value.
            return parse_value(row.form, value, v) && row.store(r, v);
        }
        return false;
    }
    ManifestReader &r;
};

// After the lines stopped: their own message, else the one the handler left.
bool lines_stopped(ManifestReader &r)
{
    if (!r.lines.error.empty())
        return fail(r, r.lines.error);
    r.failed = true;
    return false;
}

// ---- End-of-file checks ------------------------------------------------------------------------

bool all_valid_ids(const std::vector<std::string> &ids)
{
    for (const std::string &id : ids)
        if (!valid_id(id))
            return false;
    return true;
}

// Checks each feature on its own plus the uniqueness of ids across the package. The later checks
// look features up by id, so they depend on this having passed.
bool check_features(const Package &p)
{
    std::set<std::string> seen;
    for (const Feature &f : p.features) {
        if (!valid_id(f.id) || f.name.empty() || (!f.exclusive_group.empty() && !valid_id(f.exclusive_group)) ||
            !all_valid_ids(f.exclusive_groups))
            return false;
        // Each entry must have exactly two parts, as in "a/b". Only the shape is checked; the
        // feature it refers to is not looked up here.
        for (const std::string &reference : f.requires_)
            if (reference_parts(reference, 2).empty())
                return false;
        // Optional, but when given it needs three parts, as in "a/b/c".
        if (!f.migrate_from_option.empty() && reference_parts(f.migrate_from_option, 3).empty())
            return false;
        if (!seen.insert(f.id).second)
            return false;
    }
    return true;
}

// Decides whether two entries with one id describe the same resource. Both must be marked shared
// and agree on everything except the feature that asks for them. The digest lists are compared in
// order, so the same digests listed differently do not match.
bool same_rom_resource(const ExternalRom &a, const ExternalRom &b)
{
    return a.shared && b.shared && a.label == b.label && a.description == b.description && a.format == b.format &&
           a.identity == b.identity && a.size == b.size && a.required == b.required &&
           a.normalized_sha1 == b.normalized_sha1;
}

bool check_external_roms(const Package &p)
{
    // Maps each id to its first entry, against which later ones are compared. The pointers stay
    // valid because the vector does not change during the loop.
    std::map<std::string, const ExternalRom *> first;
    for (const ExternalRom &rom : p.external_roms) {
        if (rom.normalized_sha1.empty())
            return false;
        std::set<std::string> digests;
        // A digest must be 40 lowercase hex digits, the length of a SHA-1, and may not be repeated
        // within one entry.
        for (const std::string &sha1 : rom.normalized_sha1)
            if (!lower_hex(sha1, 40) || !digests.insert(sha1).second)
                return false;
        if (!find_feature(p, rom.feature) || !valid_id(rom.id) || rom.label.empty() || rom.identity.empty() ||
            rom.size == 0 || (rom.format != "raw" && rom.format != "nes" && rom.format != "n64"))
            return false;
        // emplace leaves an existing entry alone and reports added as false. Two features can
        // therefore name one ROM id, provided same_rom_resource holds for both entries.
        auto [earlier, added] = first.emplace(rom.id, &rom);
        if (!added && !same_rom_resource(*earlier->second, rom))
            return false;
    }
    return true;
}

bool optional_crc(const std::string &text) { return text.empty() || lower_hex(text, 8); }

// Accepts two exclusive shapes. With source "mesen" the pack is named by resource_id and label and
// may have no directory or patch; with an empty source it lives in a package directory. Any other
// source fails at the second group of tests, which demands an empty one.
bool check_hd_pack(const Package &p, const HdPack &pack, const std::set<std::string> &mesen_ids)
{
    if (pack.source == "mesen") {
        if (!pack.directory.empty() || !pack.patch.empty() || !valid_id(pack.resource_id) ||
            mesen_ids.count(pack.resource_id) || pack.label.empty() || !optional_crc(pack.patched_rom_crc32))
            return false;
        // Resource ids and external ROM ids share one namespace, so a pack may not reuse the id of
        // any ROM in the manifest.
        for (const ExternalRom &rom : p.external_roms)
            if (rom.id == pack.resource_id)
                return false;
        // A pack with an artwork_provider cannot also ask for a patch or name a patched ROM
        // checksum.
        if (!pack.artwork_provider.empty() &&
            (!valid_id(pack.artwork_provider) || pack.require_patch || !pack.patched_rom_crc32.empty()))
            return false;
        return true;
    }
    if (!pack.source.empty() || !pack.resource_id.empty() || !pack.artwork_provider.empty() || pack.require_patch ||
        !package_relative_path(pack.directory))
        return false;
    // Patch and checksum come as a pair: without a patch the checksum must be empty, and with one
    // it must be eight hex digits.
    if (pack.patch.empty())
        return pack.patched_rom_crc32.empty();
    return package_relative_path(pack.patch) && lower_hex(pack.patched_rom_crc32, 8);
}

// Validates the packs and also changes the package, giving each owning feature a plugin entry.
// Running it twice on one package would add that entry twice.
bool check_hd_packs(Package &p)
{
    std::set<std::string> mesen_ids, features;
    for (const HdPack &pack : p.hd_packs) {
        Feature *owner = find_feature(p, pack.feature);
        // The insert comes last and enforces one HD pack per feature.
        if (!owner || !check_hd_pack(p, pack, mesen_ids) || !features.insert(pack.feature).second)
            return false;
        if (pack.source == "mesen")
            mesen_ids.insert(pack.resource_id);
        // The empty condition makes the entry unconditional, so check_plugin_conditions passes
        // over it.
        owner->plugins.push_back(PluginRef{"pelnor.hd-pack", "", ""});
    }
    return true;
}

bool check_options(ManifestReader &r)
{
    const Package &p = r.package;
    std::set<std::pair<std::string, std::string>> seen;
    for (const Option &o : p.options) {
        // Ids are unique per feature, not per package: the pairs ("a", "x") and ("b", "x") can
        // coexist, while a second ("a", "x") fails.
        if (!find_feature(p, o.feature) || !valid_id(o.id) || o.label.empty() || !seen.emplace(o.feature, o.id).second)
            return fail(r, "manifest has an invalid option");
        std::string message;
        // The default is tested before the choice list, so a message from validate_option_value
        // takes precedence over the choice errors below. An empty message falls back to the
        // general one.
        if (!validate_option_value(o, o.default_value, &message))
            return fail(r, message.empty() ? "manifest has an invalid option" : message);
        if (o.type != OptionType::choice)
            continue;
        if (o.choices.empty())
            return fail(r, "choice option has no valid choices");
        for (const OptionChoice &c : o.choices)
            if (c.value.empty() || c.label.empty())
                return fail(r, "choice option has no valid choices");
    }
    return true;
}

bool check_plugin_conditions(ManifestReader &r)
{
    const Package &p = r.package;
    for (const Feature &f : p.features) {
        for (const PluginRef &plugin : f.plugins) {
            if (plugin.when_option.empty())
                continue;
            // The option is looked up under the plugin's own feature, so a condition cannot refer
            // to an option of another feature.
            const Option *o = find_option(p, f.id, plugin.when_option);
            if (!o)
                return fail(r, "plugin condition references unknown option '" + plugin.when_option + "'");
            std::string message;
            if (!validate_option_value(*o, plugin.when_value, &message))
                return fail(r, message.empty() ? "plugin condition has an invalid option value" : message);
        }
    }
    return true;
}

} // namespace

// Takes the next piece of the file. The handler can be rebuilt on each call because it holds only
// a reference; section, pending values and errors live in the reader and carry over between
// pieces.
bool ManifestReader::feed(const char *data, size_t size)
{
    if (failed)
        return false;
    NesLines handler(*this);
    if (!lines.feed(data, size, handler))
        return lines_stopped(*this);
    return true;
}

// Must follow the last feed. It flushes the line reader, closes an open plugin and then checks
// rules that need the whole package. Call it once, since check_hd_packs adds plugin entries.
bool ManifestReader::finish()
{
    if (failed)
        return false;
    NesLines handler(*this);
    if (!lines.finish(handler))
        return lines_stopped(*this);
    // No further header will come to close a plugin that is the last section, so it is closed
    // here, after lines.finish has delivered any remaining line.
    if (section == plugin_s && !finish_plugin(*this))
        return false;
    Package &p = package;
    if (p.format_version != 1 || !valid_id(p.id) || p.version.empty() || p.name.empty() || p.targets.empty() ||
        p.features.empty())
        return fail(*this, "manifest is missing required package fields");
    for (const Target &t : p.targets)
        if (t.game_id.empty() || !lower_hex(t.rom_crc32, 8))
            return fail(*this, "manifest has an invalid target");
    // Features go first because the ROM, HD pack and option checks all resolve feature ids through
    // find_feature.
    if (!check_features(p))
        return fail(*this, "manifest has an invalid or duplicate feature");
    if (!check_external_roms(p))
        return fail(*this, "manifest has an invalid external ROM resource");
    if (!check_hd_packs(p))
        return fail(*this, "manifest has an invalid HD pack descriptor");
    return check_options(*this) && check_plugin_conditions(*this);
}

bool read_manifest(const std::filesystem::path &path, Package &package, std::string *error)
{
    ManifestReader reader(package);
    // A read error ends the text as the end of the file would; the end checks then decide.
    int rc = vorel::mods::fs_read_chunks(path, 65536, [&reader](const uint8_t *data, size_t size) {
        // The result is ignored because failure is latched: later chunks do nothing, and finish
        // then returns false with the first message still in place.
        reader.feed(reinterpret_cast<const char *>(data), size);
    });
    // Zero chunks' worth of success means the file could not be opened, so finish is skipped and
    // would not replace this message. Otherwise an empty file still reaches finish and fails for
    // its missing package fields.
    if (rc == 0)
        reader.error = "cannot open manifest: " + vorel::mods::fs_path_text(path);
    else if (reader.finish())
        return true;
    if (error)
        *error = reader.error;
    return false;
}

// Splits a one-line array at commas outside quotes and lets parse_string judge each piece. For
// ["a,b", "c"] the comma inside the quotes is passed over and the next one splits, giving "a,b"
// and "c" with its leading blank. On failure list may hold the elements read so far, so use it
// only when the result is true.
bool parse_string_array(const std::string &text, std::vector<std::string> &list)
{
    const std::string v = trim(text);
    if (v.size() < 2 || v.front() != '[' || v.back() != ']')
        return false;
    list.clear();
    const std::string inner = v.substr(1, v.size() - 2);
    bool in_string = false;
    size_t start = 0;
    for (size_t i = 0;;) {
        const bool end = i >= inner.size();
        if (!end) {
            const char c = inner[i];
            if (in_string && c == '\\') {
                // Skips the escaped character too, so \" does not end the string. This can step
                // past the end of inner, which is why the end test uses >= and the last piece is
                // cut at inner.size().
                i += 2;
                continue;
            }
            if (c == '"')
                in_string = !in_string;
            if (in_string || c != ',') {
                i++;
                continue;
            }
        }
        std::string element;
        if (!parse_string(inner.substr(start, (end ? inner.size() : i) - start), element))
            return false;
        list.push_back(std::move(element));
        if (end)
            return true;
        start = ++i;
    }
}

// Splits text at slashes and returns the parts only if each is a valid id and there are exactly
// count of them; an empty vector means failure. With count 2, "a/b" gives {"a", "b"}, while "a"
// and "a/b/c" both give nothing.
std::vector<std::string> reference_parts(const std::string &text, size_t count)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t slash = text.find('/', start);
        parts.push_back(text.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (!valid_id(parts.back()))
            return {};
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    if (parts.size() != count)
        return {};
    return parts;
}

} // namespace pelnor
