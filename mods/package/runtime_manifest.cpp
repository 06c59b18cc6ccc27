// Generic mod runtime: manifest.toml reader (a strict TOML subset) and its whole-file checks.
#include "mods/package/runtime.h"
#include "mods/package/runtime_fs.h"

#include <set>
#include <utility>

namespace VorelMod {

namespace {

// Reads a manifest line by line into a Package and accepts it only if the finished whole passes
// its checks. A line splitter strips comments, joins lines across chunks and hands section headers
// and key/value pairs to a handler. The handler opens a record for a section, then finds each key
// in a table that names the value's form and the function storing it. Records are filled in place,
// so the stores for repeated sections act on the latest one. Plugins are held back and attached
// when their section ends; checks across records and defaults follow the last line.
enum class Table { package, target, feature, option, choice, plugin, resource };
enum class Form { string, integer, boolean, any };

// parse_value fills just the member that belongs to the row's form, so a store function must read
// the member matching its row.
struct Value {
    std::string text; // string form, or the decimal/boolean text for `any`
    int64_t number = 0;
    bool flag = false;
};

struct Reader {
    explicit Reader(Package &p) : package(p) {}
    Package &package;
    // Keys before the first section header belong to the package; no header leads back to this
    // table, so they must come first.
    Table table = Table::package;
    // Feature and id of the open plugin section, kept until settle_plugin can attach the pair,
    // since the two keys may come in either order.
    std::string pending_feature, pending_plugin;
};

// One key of one table: stores the parsed value; false when the row's rule is broken.
struct KeyRow {
    Table table;
    const char *key;
    Form form;
    bool (*store)(Reader &r, const Value &v);
};

// back() needs a non-empty list. open_section appends a record before it selects that record's
// table, and a row is used only while its table is selected, so one is present.
Feature &last_feature(Reader &r) { return r.package.features.back(); }
Option &last_option(Reader &r) { return r.package.options.back(); }
Resource &last_resource(Reader &r) { return r.package.resources.back(); }

// Splits a comma list of two-part names: "a/b, c/d" gives a/b and c/d. An empty list, an empty
// piece or a trailing comma fails, and out is replaced only when every piece is valid.
bool split_requires(const std::string &text, std::vector<std::string> &out)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t first = piece.find_first_not_of(" \t");
        size_t last = piece.find_last_not_of(" \t");
        piece = first == std::string::npos ? std::string() : piece.substr(first, last - first + 1);
        size_t slash = piece.find('/');
        // Exactly one slash is allowed, with text on both sides: a, /a, a/ and a/b/c are refused.
        if (piece.empty() || slash == std::string::npos || slash == 0 || slash == piece.size() - 1 ||
            piece.find('/', slash + 1) != std::string::npos)
            return false;
        pieces.push_back(piece);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    out = std::move(pieces);
    return true;
}

// Rows are matched by table and key, so the same key can be stored differently in different
// sections. A key that occurs twice in a section overwrites the earlier value. Of the rows that
// store nothing, resolver admits only "declarative", while save_compatibility takes any string
// that parses.
const KeyRow k_keys[] = {
    {Table::package, "format_version", Form::integer,
     [](Reader &r, const Value &v) {
         if (v.number != 1)
             return false;
         r.package.format_version = 1;
         return true;
     }},
    {Table::package, "id", Form::string,
     [](Reader &r, const Value &v) {
         r.package.id = v.text;
         return true;
     }},
    {Table::package, "version", Form::string,
     [](Reader &r, const Value &v) {
         r.package.version = v.text;
         return true;
     }},
    {Table::package, "name", Form::string,
     [](Reader &r, const Value &v) {
         r.package.name = v.text;
         return true;
     }},
    {Table::package, "author", Form::string,
     [](Reader &r, const Value &v) {
         r.package.author = v.text;
         return true;
     }},
    {Table::package, "description", Form::string,
     [](Reader &r, const Value &v) {
         r.package.description = v.text;
         return true;
     }},
    {Table::package, "license", Form::string,
     [](Reader &r, const Value &v) {
         r.package.license = v.text;
         return true;
     }},
    {Table::package, "resolver", Form::string, [](Reader &, const Value &v) { return v.text == "declarative"; }},
    {Table::package, "save_compatibility", Form::string, [](Reader &, const Value &) { return true; }},
    {Table::target, "game_id", Form::string,
     [](Reader &r, const Value &v) {
         r.package.targets.back().game_id = v.text;
         return true;
     }},
    {Table::target, "rom_sha256", Form::string,
     [](Reader &r, const Value &v) {
         r.package.targets.back().rom_sha256 = v.text;
         return true;
     }},
    {Table::feature, "id", Form::string,
     [](Reader &r, const Value &v) {
         last_feature(r).id = v.text;
         return true;
     }},
    {Table::feature, "name", Form::string,
     [](Reader &r, const Value &v) {
         last_feature(r).name = v.text;
         return true;
     }},
    {Table::feature, "description", Form::string,
     [](Reader &r, const Value &v) {
         last_feature(r).description = v.text;
         return true;
     }},
    {Table::feature, "group", Form::string,
     [](Reader &r, const Value &v) {
         last_feature(r).group = v.text;
         return true;
     }},
    {Table::feature, "requires", Form::string,
     [](Reader &r, const Value &v) { return split_requires(v.text, last_feature(r).requires_); }},
    {Table::feature, "channel", Form::string,
     [](Reader &r, const Value &v) {
         if (v.text != "stable" && v.text != "experimental" && v.text != "developer")
             return false;
         last_feature(r).channel = v.text;
         return true;
     }},
    {Table::feature, "default_enabled", Form::boolean,
     [](Reader &r, const Value &v) {
         last_feature(r).default_enabled = v.flag;
         return true;
     }},
    {Table::option, "feature", Form::string,
     [](Reader &r, const Value &v) {
         last_option(r).feature = v.text;
         return true;
     }},
    {Table::option, "id", Form::string,
     [](Reader &r, const Value &v) {
         last_option(r).id = v.text;
         return true;
     }},
    {Table::option, "label", Form::string,
     [](Reader &r, const Value &v) {
         last_option(r).label = v.text;
         return true;
     }},
    {Table::option, "description", Form::string,
     [](Reader &r, const Value &v) {
         last_option(r).description = v.text;
         return true;
     }},
    {Table::option, "group", Form::string,
     [](Reader &r, const Value &v) {
         last_option(r).group = v.text;
         return true;
     }},
    {Table::option, "type", Form::string,
     [](Reader &r, const Value &v) {
         if (v.text == "boolean")
             last_option(r).type = OptionType::boolean;
         else if (v.text == "choice")
             last_option(r).type = OptionType::choice;
         else if (v.text == "integer")
             last_option(r).type = OptionType::integer;
         else
             return false;
         return true;
     }},
    {Table::option, "default", Form::any,
     [](Reader &r, const Value &v) {
         // Kept as text because the option's type may follow on a later line; check_manifest tests
         // it against the finished option.
         last_option(r).default_value = v.text;
         return true;
     }},
    {Table::option, "min", Form::integer,
     [](Reader &r, const Value &v) {
         last_option(r).min = v.number;
         return true;
     }},
    {Table::option, "max", Form::integer,
     [](Reader &r, const Value &v) {
         last_option(r).max = v.number;
         return true;
     }},
    {Table::option, "step", Form::integer,
     [](Reader &r, const Value &v) {
         last_option(r).step = v.number;
         return true;
     }},
    {Table::choice, "value", Form::string,
     [](Reader &r, const Value &v) {
         last_option(r).choices.back().value = v.text;
         return true;
     }},
    {Table::choice, "label", Form::string,
     [](Reader &r, const Value &v) {
         last_option(r).choices.back().label = v.text;
         return true;
     }},
    {Table::plugin, "feature", Form::string,
     [](Reader &r, const Value &v) {
         r.pending_feature = v.text;
         return true;
     }},
    {Table::plugin, "id", Form::string,
     [](Reader &r, const Value &v) {
         r.pending_plugin = v.text;
         return true;
     }},
    {Table::resource, "feature", Form::string,
     [](Reader &r, const Value &v) {
         last_resource(r).feature = v.text;
         return true;
     }},
    {Table::resource, "id", Form::string,
     [](Reader &r, const Value &v) {
         last_resource(r).id = v.text;
         return true;
     }},
    {Table::resource, "label", Form::string,
     [](Reader &r, const Value &v) {
         last_resource(r).label = v.text;
         return true;
     }},
    {Table::resource, "description", Form::string,
     [](Reader &r, const Value &v) {
         last_resource(r).description = v.text;
         return true;
     }},
    {Table::resource, "format", Form::string,
     [](Reader &r, const Value &v) {
         last_resource(r).format = v.text;
         return true;
     }},
    {Table::resource, "sha256", Form::string,
     [](Reader &r, const Value &v) {
         last_resource(r).sha256 = v.text;
         return true;
     }},
    {Table::resource, "file_patterns", Form::string,
     [](Reader &r, const Value &v) {
         last_resource(r).file_patterns = v.text;
         return true;
     }},
    {Table::resource, "file_description", Form::string,
     [](Reader &r, const Value &v) {
         last_resource(r).file_description = v.text;
         return true;
     }},
    {Table::resource, "size", Form::integer,
     [](Reader &r, const Value &v) {
         if (v.number <= 0)
             return false;
         last_resource(r).size = v.number;
         return true;
     }},
    {Table::resource, "required", Form::boolean,
     [](Reader &r, const Value &v) {
         last_resource(r).required = v.flag;
         return true;
     }},
};

bool parse_value(Form form, const std::string &text, Value &v)
{
    switch (form) {
    case Form::string:
        return parse_string(text, v.text);
    case Form::integer:
        return parse_int(text, v.number);
    case Form::boolean:
        return parse_bool(text, v.flag);
    case Form::any:
        return parse_default_text(text, v.text);
    }
    return false;
}

// Returns false so that callers can report and leave in one statement; a null error_out drops the
// message.
bool fail(std::string *error_out, const std::string &message)
{
    if (error_out)
        *error_out = message;
    return false;
}

// Attaches the pending plugin to the feature it names. Only features read so far are searched, so
// a plugin placed before its feature fails. Both fields are cleared on success, so a second call
// finds nothing to attach and succeeds.
bool settle_plugin(Reader &r)
{
    if (r.pending_feature.empty() && r.pending_plugin.empty())
        return true;
    for (Feature &feature : r.package.features) {
        if (feature.id == r.pending_feature) {
            if (!valid_id(r.pending_plugin))
                return false;
            feature.plugins.push_back(r.pending_plugin);
            r.pending_feature.clear();
            r.pending_plugin.clear();
            return true;
        }
    }
    return false;
}

bool open_section(Reader &r, const std::string &name, std::string *error_out)
{
    if (name == "target") {
        r.package.targets.emplace_back();
        r.table = Table::target;
    } else if (name == "feature") {
        r.package.features.emplace_back();
        r.table = Table::feature;
    } else if (name == "option") {
        r.package.options.emplace_back();
        r.table = Table::option;
    } else if (name == "option.choice") {
        // A choice attaches to the last option read, even when other sections stand between them;
        // without an option there is nothing to extend.
        if (r.package.options.empty())
            return fail(error_out, "option.choice appears before option");
        r.package.options.back().choices.emplace_back();
        r.table = Table::choice;
    } else if (name == "plugin") {
        r.pending_feature.clear();
        r.pending_plugin.clear();
        r.table = Table::plugin;
    } else if (name == "resource" || name == "external_rom") {
        // Both section names fill the same list and use the same keys; which one was written is
        // not recorded.
        r.package.resources.emplace_back();
        r.table = Table::resource;
    } else {
        return fail(error_out, "unsupported manifest section [[" + name + "]]");
    }
    return true;
}

// Checks what single lines cannot show: required fields, uniqueness and references between
// records. It must run after the last line, because options and resources may stand before the
// feature they name. The first broken rule ends the check and supplies the message.
bool check_manifest(const Package &p, std::string *error_out)
{
    // The version obeys the same rule as the id; install_archive uses both as folder names.
    if (p.format_version != 1 || !valid_id(p.id) || !valid_id(p.version) || p.name.empty() || p.targets.empty() ||
        p.features.empty())
        return fail(error_out, "manifest is missing required package fields");
    for (const RomTarget &t : p.targets)
        if (t.game_id.empty() || !valid_sha256_text(t.rom_sha256))
            return fail(error_out, "manifest has an invalid target");
    std::set<std::string> feature_ids;
    for (const Feature &f : p.features)
        if (!valid_id(f.id) || !feature_ids.insert(f.id).second || f.name.empty())
            return fail(error_out, "manifest has an invalid or duplicate feature");
    // Option ids need to be unique only within a feature: (a, speed) and (b, speed) can coexist, a
    // second (a, speed) cannot.
    std::set<std::pair<std::string, std::string>> option_keys;
    for (const Option &o : p.options) {
        if (!feature_ids.count(o.feature) || !valid_id(o.id) || o.label.empty() ||
            !option_keys.insert({o.feature, o.id}).second)
            return fail(error_out, "manifest has an invalid option");
        std::string message;
        // The option is complete at this point, so its default can be tested whatever the order of
        // its lines.
        if (!validate_option_value(o, o.default_value, &message))
            return fail(error_out, message);
        if (o.type == OptionType::choice) {
            bool ok = !o.choices.empty();
            for (const OptionChoice &c : o.choices)
                if (c.value.empty() || c.label.empty())
                    ok = false;
            if (!ok)
                return fail(error_out, "choice option has no valid choices");
        }
    }
    std::set<std::pair<std::string, std::string>> resource_keys;
    for (const Resource &res : p.resources) {
        if (!feature_ids.count(res.feature) || !valid_id(res.id) || res.label.empty() ||
            !resource_keys.insert({res.feature, res.id}).second)
            return fail(error_out, "manifest has an invalid resource");
        if (!res.sha256.empty() && !valid_sha256_text(res.sha256))
            return fail(error_out, "manifest has an invalid resource sha256");
        // No format means a file. This branch has nothing more to check; it keeps files from
        // reaching the error in the last one.
        if (res.format.empty() || res.format == "file") {
        } else if (resource_is_directory(res)) {
            if (!res.sha256.empty())
                return fail(error_out, "directory resources cannot declare a file hash");
        } else {
            return fail(error_out, "resource format must be file or directory");
        }
    }
    return true;
}

// Directory resources are left as they are. check_manifest has run before this and limited the
// format to file, directory or none; an omitted format stays empty.
void fill_resource_defaults(Package &p)
{
    for (Resource &res : p.resources) {
        if (res.format.empty() || res.format == "file") {
            if (res.file_patterns.empty())
                res.file_patterns.assign(1, '*'); // (not a literal: GCC 12 warns wrongly of overlap there)
            if (res.file_description.empty())
                res.file_description = "Owner resource";
        }
    }
}

} // namespace

// Cuts a comment and trims the rest: name = "a#b" # note becomes name = "a#b", because a # between
// double quotes is text. After an unclosed quote nothing counts as a comment.
std::string strip_toml_line(const std::string &line)
{
    bool in_string = false;
    size_t cut = line.size();
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        if (in_string) {
            // Skips the escaped character, so that \" does not close the string. A backslash at
            // the end of the line just ends the loop.
            if (c == '\\')
                i++;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '#') {
            cut = i;
            break;
        }
    }
    return trim(line.substr(0, cut));
}

// Handles one complete line. Blank and comment lines are counted too, which keeps the number in
// error messages in step with the file.
bool ManifestLines::line(const std::string &raw, Handler &handler)
{
    line_number++;
    const std::string text = strip_toml_line(raw);
    if (text.empty())
        return true;
    // [[target]] has 10 characters, so 6 are taken from position 2. A refusal here leaves error
    // unset, because the handler keeps the reason. A single-bracket [target] is no section; it has
    // no = and is refused below.
    if (text.size() > 3 && text.compare(0, 2, "[[") == 0 && text.compare(text.size() - 2, 2, "]]") == 0)
        return handler.section(trim(text.substr(2, text.size() - 4)));
    // Splitting at the first = leaves any later one in the value.
    const size_t eq = text.find('=');
    if (eq == std::string::npos) {
        error = "invalid manifest line " + std::to_string(line_number);
        return false;
    }
    const std::string key = trim(text.substr(0, eq));
    if (handler.field(key, trim(text.substr(eq + 1))))
        return true;
    error = "invalid or unsupported manifest field '" + key + "' on line " + std::to_string(line_number);
    return false;
}

// Input may arrive in pieces of any size: partial carries an unfinished line to the next call, so
// "na" followed by "me = 1" and a newline is one line. Once a line is refused, stopped makes later
// calls consume nothing.
bool ManifestLines::feed(const char *data, size_t size, Handler &handler)
{
    for (size_t i = 0; i < size && !stopped; i++) {
        if (data[i] != '\n') {
            partial.push_back(data[i]);
            continue;
        }
        stopped = !line(partial, handler);
        partial.clear();
    }
    return !stopped;
}

bool ManifestLines::finish(Handler &handler)
{
    // A last line without a newline is still waiting in partial.
    if (!stopped && !partial.empty())
        stopped = !line(partial, handler);
    partial.clear();
    return !stopped;
}

namespace {

// The package runtime's side of the lines: its sections and key table.
struct PackageLines final : ManifestLines::Handler {
    explicit PackageLines(Reader &r) : r(r) {}
    bool section(const std::string &name) override
    {
        // The plugin's two keys are complete only when its section ends. This has to come before
        // open_section, which clears them when another plugin follows.
        if (r.table == Table::plugin && !settle_plugin(r)) {
            message = "plugin has an invalid feature or id";
            return false;
        }
        return open_section(r, name, &message);
    }
    bool field(const std::string &key, const std::string &value) override
    {
        for (const KeyRow &row : k_keys) {
            if (row.table != r.table || key != row.key)
                continue;
            Value v;
            return parse_value(row.form, value, v) && row.store(r, v);
        }
        // An unknown key, or one from another section, is refused; ManifestLines::line turns this
        // into a message with the key and line number.
        return false;
    }
    Reader &r;
    std::string message; // the section's refusal
};

} // namespace

// Adds to the package it is given and does not undo that on failure, so a caller needs to pass an
// empty one and use it only after true.
bool read_manifest(const std::filesystem::path &path, Package &package, std::string *error_out)
{
    std::vector<uint8_t> bytes;
    if (vorel::mods::fs_read_file(path, UINT64_C(64) << 20, bytes) != 1) {
        auto u8 = path.u8string();
        return fail(error_out, "cannot open manifest: " + std::string(u8.begin(), u8.end()));
    }
    Reader r(package);
    PackageLines handler(r);
    ManifestLines lines;
    // finish runs only if feed accepted its lines. An empty lines.error means a section was
    // refused, and then the handler has the message.
    if (!lines.feed(reinterpret_cast<const char *>(bytes.data()), bytes.size(), handler) || !lines.finish(handler))
        return fail(error_out, lines.error.empty() ? handler.message : lines.error);
    // No header follows the last section, so a plugin there is settled here.
    if (r.table == Table::plugin && !settle_plugin(r))
        return fail(error_out, "plugin has an invalid feature or id");
    if (!check_manifest(package, error_out))
        return false;
    fill_resource_defaults(package);
    return true;
}

} // namespace VorelMod
