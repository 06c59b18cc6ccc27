// Generic mod runtime: active runtime, identifiers, value forms and selection lookups.
#include "mods/package/runtime.h"

#include <limits>
#include <stdexcept>

namespace VorelMod {

// Starts as null on each thread, so a runtime made active on one thread is not seen by another.
// constinit makes the compiler reject an initialiser that would have to run at thread start.
thread_local constinit Runtime *active_runtime = nullptr;

// Throws instead of returning null, so callers can bind the reference without a test. A caller
// that must not throw needs an active runtime first, or has to catch std::logic_error.
Runtime &state()
{
    if (!active_runtime)
        throw std::logic_error("no active mod context");
    return *active_runtime;
}

// Accepts 1 to 96 characters from lower-case ASCII letters, digits, "-", "." and "_", with no
// point at either end.
bool valid_id(const std::string &text)
{
    if (text.empty() || text.size() > 96)
        return false;
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok)
            return false;
    }
    if (text.front() == '.' || text.back() == '.')
        return false;
    // Windows takes a device name with an extension for the device itself, so the part before the
    // first point decides: "con.pack" is refused, "console" passes. Upper case was refused above,
    // so no lowering is needed.
    std::string stem = text.substr(0, text.find('.'));
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul")
        return false;
    // "com1" and "lpt9.x" are refused; "com0" and "com10" pass.
    if (stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) && stem[3] >= '1' &&
        stem[3] <= '9')
        return false;
    return true;
}

// Upper-case digits are refused because validate compares hashes as plain text, where a second
// spelling of the same hash would not match.
bool valid_sha256_text(const std::string &text)
{
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::string trim(const std::string &text)
{
    static const char blanks[] = " \t\n\v\f\r";
    size_t first = text.find_first_not_of(blanks);
    // Blank or empty text has no first character to keep, and npos must not reach the length sum
    // below. For "  a b " first is 2 and last is 4, giving the three characters "a b".
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Writes out after the whole text has been decoded, so a refused value leaves it unchanged;
// parse_default_text can then try the other forms.
bool parse_string(const std::string &value, std::string &out)
{
    std::string v = trim(value);
    // The size test keeps a lone quote from serving as both the opening and the closing one.
    if (v.size() < 2 || v.front() != '"' || v.back() != '"')
        return false;
    std::string result;
    size_t end = v.size() - 1;
    for (size_t i = 1; i < end; i++) {
        char c = v[i];
        if (c != '\\') {
            result.push_back(c);
            continue;
        }
        // A backslash right before the last quote escapes that quote, which leaves the string
        // unclosed.
        if (i + 1 >= end)
            return false;
        char e = v[++i];
        switch (e) {
        case '"':
            result.push_back('"');
            break;
        case '\\':
            result.push_back('\\');
            break;
        case 'n':
            result.push_back('\n');
            break;
        case 'r':
            result.push_back('\r');
            break;
        case 't':
            result.push_back('\t');
            break;
        default:
            return false;
        }
    }
    out = std::move(result);
    return true;
}

bool parse_bool(const std::string &value, bool &out)
{
    std::string v = trim(value);
    if (v == "true") {
        out = true;
        return true;
    }
    if (v == "false") {
        out = false;
        return true;
    }
    return false;
}

// Takes an optional sign and decimal digits with blanks around them. A sign alone, another
// character or a value beyond 64 bits gives false with out unchanged.
bool parse_int(const std::string &value, int64_t &out)
{
    std::string v = trim(value);
    size_t i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) {
        negative = v[i] == '-';
        i++;
    }
    if (i >= v.size())
        return false;
    // Accumulate as a negative number so INT64_MIN fits.
    int64_t acc = 0;
    const int64_t lowest = std::numeric_limits<int64_t>::min();
    for (; i < v.size(); i++) {
        char c = v[i];
        if (c < '0' || c > '9')
            return false;
        int d = c - '0';
        // Division truncates towards zero, so this refuses exactly the digits that would pass the
        // lowest value. With acc at -922337203685477580, d = 8 still fits and yields INT64_MIN,
        // while d = 9 makes the bound -922337203685477579 and is refused.
        if (acc < (lowest + d) / 10)
            return false;
        acc = acc * 10 - d;
    }
    if (!negative) {
        // INT64_MIN has no positive counterpart, so negating it would overflow.
        if (acc == lowest)
            return false;
        acc = -acc;
    }
    out = acc;
    return true;
}

// Turns a quoted string, boolean or integer into the plain text form used for option values.
// Integers are rewritten in canonical form: "+007" becomes "7".
bool parse_default_text(const std::string &value, std::string &out)
{
    if (parse_string(value, out))
        return true;
    bool flag = false;
    if (parse_bool(value, flag)) {
        out = flag ? "true" : "false";
        return true;
    }
    int64_t number = 0;
    if (parse_int(value, number)) {
        out = std::to_string(number);
        return true;
    }
    return false;
}

// Escapes the same five characters that parse_string decodes, so its result reads back as the
// original text. Change both together.
std::string quote_toml(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out.push_back(c);
            break;
        }
    }
    out.push_back('"');
    return out;
}

// Tests the plain text form, not a quoted one. message_out may be null and is written on refusal
// alone.
bool validate_option_value(const Option &option, const std::string &value, std::string *message_out)
{
    const char *reason = nullptr;
    switch (option.type) {
    case OptionType::boolean:
        if (value != "true" && value != "false")
            reason = " must be true or false";
        break;
    case OptionType::choice: {
        bool found = false;
        for (const OptionChoice &choice : option.choices)
            if (choice.value == value)
                found = true;
        if (!found)
            reason = " has an unknown choice";
        break;
    }
    case OptionType::integer: {
        int64_t v = 0;
        // A step of zero or less fails here, before it could reach the modulo below. With min -5,
        // max 5 and step 3 the allowed values are -5, -2, 1 and 4.
        bool ok = parse_int(value, v) && option.step > 0 && v >= option.min && v <= option.max;
        // (v - min) fits in unsigned 64 bits because min <= v.
        if (ok && ((uint64_t)v - (uint64_t)option.min) % (uint64_t)option.step != 0)
            ok = false;
        if (!ok)
            reason = " is outside its allowed range";
        break;
    }
    default:
        reason = " is outside its allowed range";
        break;
    }
    if (!reason)
        return true;
    if (message_out)
        *message_out = option.label + reason;
    return false;
}

const Feature *find_feature(const Package &package, const std::string &id)
{
    for (const Feature &feature : package.features)
        if (feature.id == id)
            return &feature;
    return nullptr;
}

// The result points into runtime.catalog and is good while that entry stays there. Looking up an
// id that has no selection does not create one.
const Package *selected_package(const Runtime &runtime, const std::string &id)
{
    auto entry = runtime.catalog.find(id);
    if (entry == runtime.catalog.end() || entry->second.empty())
        return nullptr;
    auto chosen = runtime.selections.find(id);
    if (chosen != runtime.selections.end() && !chosen->second.version.empty()) {
        auto version = entry->second.find(chosen->second.version);
        if (version != entry->second.end())
            return &version->second;
    }
    // Reached when no version is chosen or the chosen one is not in the catalog; the last key in
    // the version map's order then wins.
    return &entry->second.rbegin()->second;
}

bool resource_is_directory(const Resource &resource)
{
    return resource.format == "directory" || resource.format == "folder";
}

std::string resource_path(Runtime &runtime, const Package &package, const Feature &feature, const Resource &resource)
{
    // Indexing creates missing selections, so this lookup changes the runtime. Recording the
    // version also pins selected_package to it for as long as the catalog holds it.
    PackageSelection &selection = runtime.selections[package.id];
    if (selection.version.empty())
        selection.version = package.version;
    FeatureSelection &chosen = selection.features[feature.id];
    auto path = chosen.resources.find(resource.id);
    return path == chosen.resources.end() ? std::string() : path->second;
}

} // namespace VorelMod
