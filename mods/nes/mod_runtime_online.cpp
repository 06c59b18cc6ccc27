// NES mod runtime: the online mod set - its canonical text, the check and temporary adoption of
// a host's set, the end of the adoption, and the package rows of the netplay host.
#include "mods/nes/mod_runtime_internal.h"

#include <cstring>

namespace pelnor {

namespace {

// Ends in a newline like each feature line, so the texts of two empty sets compare equal byte for
// byte.
constexpr const char *k_none = "(none)\n";

// Whether the feature takes part in online play: enabled and using no local-only plugin.
bool online_enabled(Runtime &runtime, const Package &package, const Feature &feature)
{
    if (!feature_enabled(runtime, package, feature)) // fills in the selection entry first
        return false;
    // One local-only plugin is enough to keep the whole feature out of the set text and the plan
    // rows.
    for (const PluginRef &plugin : feature.plugins)
        if (local_only_plugins().count(plugin.id))
            return false;
    return true;
}

// A test of its own instead of isspace, which depends on the locale and is undefined for negative
// char values such as UTF-8 bytes.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Splits at runs of blanks.
std::vector<std::string> tokens(const std::string &text)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_blank(text[i]))
            i++;
        size_t start = i;
        while (i < text.size() && !is_blank(text[i]))
            i++;
        // Blanks at the end leave nothing between `start` and `i`; without this test they would
        // add an empty token. " hud  color=red " gives "hud" and "color=red".
        if (i > start)
            out.push_back(text.substr(start, i - start));
    }
    return out;
}

// The canonical text of parsed lines, as this peer would write them.
std::string canonical_text(const std::vector<SetLine> &lines)
{
    // Lines and options keep the order in which they were parsed. The comparison in
    // nes_mod_runtime_adopt_set_c therefore also fails when the host's order differs from the
    // local one.
    if (lines.empty())
        return k_none;
    std::string out;
    for (const SetLine &line : lines) {
        out += line.package_id + "@" + line.version + "/" + line.feature_id;
        for (const auto &[id, value] : line.options)
            out += " " + id + "=" + value;
        out += "\n";
    }
    return out;
}

// A bounded "%s" print of `text`.
void put_text(char *buffer, uint32_t size, const std::string &text)
{
    // Size 0 has to leave here, because `size - 1` would wrap around to a huge unsigned number.
    if (!buffer || size == 0)
        return;
    // One byte is kept for the terminator: with size 4, "hello" becomes "hel".
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// A row field: the text cut to the field, always terminated.
template <size_t N>
void put_field(char (&field)[N], const std::string &text)
{
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// Fills a row; false (the row untouched) for an id or version too long for its field.
bool fill_row(nes_mod_row &row, const Package &package, const std::string &features)
{
    // Id and version identify the package, so they must not be cut. The name and the feature list
    // may be shortened by put_field.
    if (package.id.size() > sizeof row.id - 1 || package.version.size() > sizeof row.version - 1)
        return false;
    // Clears the whole row first, so no old bytes remain behind the terminators.
    std::memset(&row, 0, sizeof row);
    put_field(row.id, package.id);
    put_field(row.version, package.version);
    put_field(row.name, package.name.empty() ? package.id : package.name);
    put_field(row.features, features);
    return true;
}

// The failing adoption's message from its first diagnostic: "<name> needs <detail>".
std::string diagnostic_message(Runtime &runtime, const Diagnostic &diagnostic)
{
    // The id stands in when the package cannot be found or has no name. With a named feature and a
    // code the result reads like "Pack / HUD needs code: message".
    std::string name = diagnostic.package_id;
    const Package *package = selected_package(runtime, diagnostic.package_id);
    if (package && !package->name.empty())
        name = package->name;
    if (const Feature *feature = package ? find_feature(*package, diagnostic.feature_id) : nullptr)
        name += " / " + (feature->name.empty() ? feature->id : feature->name);
    const std::string detail =
        diagnostic.code.empty() ? diagnostic.message : diagnostic.code + ": " + diagnostic.message;
    return name + " needs " + detail;
}

} // namespace

std::string effective_set_text(Runtime &runtime)
{
    std::string out;
    for (Package *package : catalog_packages(runtime)) {
        for (const Feature &feature : package->features) {
            if (!online_enabled(runtime, *package, feature))
                continue;
            out += package->id + "@" + package->version + "/" + feature.id;
            // The map sorts the options by id, so the order in which a package declares them does
            // not affect the text.
            std::map<std::string, std::string> values;
            for (const Option &option : package->options)
                if (option.feature == feature.id)
                    values.emplace(option.id, option_value(runtime, *package, feature, option));
            for (const auto &[id, value] : values)
                out += " " + id + "=" + value;
            out += "\n";
        }
    }
    return out.empty() ? k_none : out;
}

// Reads lines of the form package@version/feature followed by id=value words. Results are appended
// to `lines`, and a false return can leave the lines read before the bad one in it.
bool parse_set(const std::string &text, std::vector<SetLine> &lines)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // For a last line without a newline this lies past the end of the text, which ends the
        // loop.
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // An empty set thus gives no lines and still counts as readable.
        if (line.empty() || line == "(none)")
            continue;
        const size_t at = line.find('@');
        if (at == std::string::npos || at == 0)
            return false;
        const size_t slash = line.find('/', at + 1);
        if (slash == std::string::npos)
            return false;
        SetLine parsed;
        parsed.package_id = line.substr(0, at);
        parsed.version = line.substr(at + 1, slash - at - 1);
        std::vector<std::string> words = tokens(line.substr(slash + 1));
        if (words.empty())
            return false;
        parsed.feature_id = words[0];
        for (size_t i = 1; i < words.size(); i++) {
            const size_t equals = words[i].find('=');
            // An id is required but the value may be empty. Only the first '=' splits, so "a=b=c"
            // is option a with the value "b=c".
            if (equals == std::string::npos || equals == 0)
                return false;
            parsed.options.emplace_back(words[i].substr(0, equals), words[i].substr(equals + 1));
        }
        lines.push_back(std::move(parsed));
    }
    return true;
}

// Tests whether the installed packages can carry out the lines and changes nothing. The first
// obstacle decides: 1 for a missing package, 2 for a missing version, 3 for an unknown feature,
// option or value.
int honourable(Runtime &runtime, const std::vector<SetLine> &lines, std::string &reason)
{
    for (const SetLine &line : lines) {
        auto versions = runtime.catalog.find(line.package_id);
        if (versions == runtime.catalog.end() || versions->second.empty()) {
            reason = "missing mod: " + line.package_id;
            return 1;
        }
        auto installed = versions->second.find(line.version);
        if (installed == versions->second.end()) {
            reason = line.package_id + " needs version " + line.version;
            return 2;
        }
        const Package &package = installed->second;
        if (!find_feature(package, line.feature_id)) {
            reason = line.package_id + " has no feature " + line.feature_id;
            return 3;
        }
        for (const auto &[id, value] : line.options) {
            const Option *option = find_option(package, line.feature_id, id);
            if (!option) {
                reason = line.package_id + " has no option " + id;
                return 3;
            }
            if (!validate_option_value(*option, value, nullptr)) {
                reason = id + "=" + value + " is not available here";
                return 3;
            }
        }
    }
    return 0;
}

void end_temporary(Runtime &runtime)
{
    // File choices made during the adoption are kept by copying them into the saved selections
    // first. The [] also makes an entry for a package that had none before.
    for (const auto &[id, selection] : runtime.selections)
        runtime.saved_selections[id].resources = selection.resources;
    runtime.selections = std::move(runtime.saved_selections);
    // A moved-from map has no specified content, so it is emptied explicitly.
    runtime.saved_selections.clear();
    runtime.temporary = false;
    runtime.left_out_features.clear();
    // Comes last, so that the result describes the restored selections and not the host's.
    runtime.validation = validate(runtime);
}

} // namespace pelnor

using namespace pelnor;

// Returns the full length without the terminator, even when the buffer was too small. A caller can
// pass a null buffer to learn the length, then provide one byte more.
uint32_t nes_mod_runtime_effective_set_c(char *buf, uint32_t size)
{
    Runtime &runtime = state();
    const std::string text = runtime.initialized ? effective_set_text(runtime) : k_none;
    put_text(buf, size, text);
    return (uint32_t)text.size();
}

int nes_mod_runtime_check_set_c(const char *host_set, char *reason, uint32_t size)
{
    Runtime &runtime = state();
    std::vector<SetLine> lines;
    if (!host_set || !parse_set(host_set, lines)) {
        put_text(reason, size, "the host's mod set is not readable");
        return 3;
    }
    // An empty text and "(none)" without a newline both mean no mods, so they are brought to the
    // form that effective_set_text writes.
    const std::string host = lines.empty() ? std::string(k_none) : std::string(host_set);
    if (host == effective_set_text(runtime)) {
        put_text(reason, size, "");
        return 0;
    }
    std::string why;
    int result = honourable(runtime, lines, why);
    // The host's set could be carried out here but is not the current one, which is reported as 3
    // with its own text.
    if (result == 0) {
        result = 3;
        why = "your mod selection differs from the host's";
    }
    put_text(reason, size, why);
    return result;
}

// Applies the host's set to the live selections, then checks whether it validates, reproduces the
// host's text and leaves locked features alone. Any failure puts the old selections back and
// returns 3. Earlier refusals return before anything has changed.
int nes_mod_runtime_adopt_set_c(const char *host_set, char *reason, uint32_t size)
{
    Runtime &runtime = state();
    if (!runtime.initialized) {
        put_text(reason, size, "the mod catalog is not loaded");
        return 1;
    }
    std::vector<SetLine> lines;
    if (!host_set || !parse_set(host_set, lines)) {
        put_text(reason, size, "the host's mod set is not readable");
        return 3;
    }
    std::string why;
    if (int result = honourable(runtime, lines, why)) {
        put_text(reason, size, why);
        return result;
    }
    // Serves both to undo a failed adoption and, on the first success, as the state that
    // end_temporary restores.
    const std::map<std::string, PackageSelection> saved = runtime.selections;
    // Everything now selected is switched off first, so that features the host does not list do
    // not remain enabled.
    for (auto [package, feature] : selected_features(runtime)) {
        FeatureSelection &selection = package_selection(runtime, *package).features[feature->id];
        selection.enabled = false;
        selection.explicit_ = true;
    }
    for (const SetLine &line : lines) {
        PackageSelection &package = runtime.selections[line.package_id];
        package.version = line.version;
        FeatureSelection &feature = package.features[line.feature_id];
        feature.enabled = true;
        feature.explicit_ = true;
        // Only the listed options are overwritten. effective_set_text writes every option of a
        // feature, so one that the host left out shows up in the comparison below.
        for (const auto &[id, value] : line.options)
            feature.values[id] = value;
    }
    Validation adopted = validate(runtime);
    std::string message;
    if (adopted.ok) {
        if (canonical_text(lines) != effective_set_text(runtime))
            message = "the host's mod set could not be reproduced here";
    } else if (adopted.diagnostics.empty()) {
        message = "the host's mod set does not validate here";
    } else {
        message = diagnostic_message(runtime, adopted.diagnostics.front());
    }
    if (message.empty()) {
        // A locked feature must be as enabled after the adoption as before it. A package or
        // feature without a selection entry counts as disabled.
        for (const FeaturePair &locked : runtime.locked_features) {
            auto enabled_in = [&locked](const std::map<std::string, PackageSelection> &selections) {
                auto package = selections.find(locked.first);
                if (package == selections.end())
                    return false;
                auto feature = package->second.features.find(locked.second);
                return feature != package->second.features.end() && feature->second.enabled;
            };
            if (enabled_in(saved) != enabled_in(runtime.selections)) {
                message = "match the host's mods in the launcher, then restart the game";
                break;
            }
        }
    }
    if (!message.empty()) {
        runtime.selections = saved;
        // Validates again, so that the stored result belongs to the selections just put back.
        runtime.validation = validate(runtime);
        put_text(reason, size, message);
        return 3;
    }
    // A second adoption must not overwrite the saved state. If the user's set U is followed by
    // host sets A and then B, U stays saved; storing again would make A the set to return to.
    if (!runtime.temporary) {
        runtime.saved_selections = saved;
        runtime.temporary = true;
    }
    runtime.validation = std::move(adopted);
    put_text(reason, size, "");
    return 0;
}

void nes_mod_runtime_end_temporary_c(void)
{
    Runtime &runtime = state();
    if (runtime.temporary)
        end_temporary(runtime);
}

// Gives one row to each package with at least one online feature, its feature ids joined by
// commas. The return value is the number of rows filled, at most `max`.
int nes_mod_runtime_plan_rows_c(nes_mod_row *rows, int max)
{
    Runtime &runtime = state();
    if (!rows || max <= 0 || !runtime.initialized)
        return 0;
    int count = 0;
    for (Package *package : catalog_packages(runtime)) {
        if (count >= max)
            break;
        std::string features;
        for (const Feature &feature : package->features) {
            if (!online_enabled(runtime, *package, feature))
                continue;
            if (!features.empty())
                features += ",";
            features += feature.id;
        }
        // The count moves on only after a filled row, so a package that fill_row refuses leaves no
        // gap and its slot goes to the next one.
        if (!features.empty() && fill_row(rows[count], *package, features))
            count++;
    }
    return count;
}

// Each installed version gets its own row, whether or not it is enabled, and the feature field
// stays empty.
int nes_mod_runtime_installed_rows_c(nes_mod_row *rows, int max)
{
    Runtime &runtime = state();
    if (!rows || max <= 0 || !runtime.initialized)
        return 0;
    int count = 0;
    for (const auto &[id, versions] : runtime.catalog)
        for (const auto &[version, package] : versions) {
            if (count >= max)
                return count;
            if (fill_row(rows[count], package, ""))
                count++;
        }
    return count;
}

int nes_mod_runtime_have_package_c(const char *id, const char *version, char *name, uint32_t size)
{
    // Done before any return, so a caller's buffer holds a terminated text even when the package
    // is unknown.
    put_text(name, size, "");
    if (!id)
        return -1;
    Runtime &runtime = state();
    auto versions = runtime.catalog.find(id);
    if (versions == runtime.catalog.end() || versions->second.empty())
        return -1;
    // The name comes from the first version in the map's order, even if the caller asks about
    // another one or that one is not installed.
    const Package &lowest = versions->second.begin()->second;
    put_text(name, size, lowest.name.empty() ? lowest.id : lowest.name);
    if (!version || !*version)
        return 1;
    // Here 0 means that the package is installed but not in this version, while -1 above means
    // that it is not installed at all.
    return versions->second.count(version) ? 1 : 0;
}
