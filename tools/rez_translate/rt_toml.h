// The TOML subset that translation descriptions use: comments, bare keys, strings, integers
// (decimal or 0x hex, "_" separators), booleans, arrays of those (may span lines), [tables] and
// [[arrays of tables]]. Every value remembers its line so errors can point at it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace rt {

struct TomlValue {
    enum Kind { INT, STRING, BOOL, ARRAY } kind = INT;
    int64_t i = 0;
    std::string s;
    bool b = false;
    std::vector<TomlValue> items;
    int line = 0;
};

// One table: its keys in file order and the line of its header (0 for the root).
struct TomlTable {
    std::map<std::string, TomlValue> keys;
    std::vector<std::string> order;
    int line = 0;
};

struct TomlDoc {
    TomlTable root;
    std::map<std::string, TomlTable> tables;              // [name]
    std::map<std::string, std::vector<TomlTable>> arrays; // [[name]]
};

// Parses text; false with "path:line: reason" in error.
bool toml_parse(const std::string &text, const std::string &path, TomlDoc &doc, std::string &error);

} // namespace rt
