// Reader for the TOML subset of rt_toml.h.
#include "tools/rez_translate/rt_toml.h"

#include <cctype>

namespace rt {

namespace {

// Cursor over the text, moved forward by each method as it consumes input. Methods that can go
// wrong return false through fail(), and toml_parse then copies the message out. Both strings are
// held by reference, so they must outlive the parser. Whoever steps over a newline must also raise
// line, or later messages name the wrong line.
struct Parser {
    Parser(const std::string &t, const std::string &p) : text(t), path(p) {}
    const std::string &text;
    const std::string &path;
    size_t pos = 0;
    int line = 1;
    std::string error;

    bool fail(const std::string &why)
    {
        // The first message wins, so the innermost cause survives while the callers unwind.
        if (error.empty())
            error = path + ":" + std::to_string(line) + ": " + why;
        return false;
    }
    bool at_end() const { return pos >= text.size(); }
    // The '\0' at the end lets callers compare a character without a bounds check, since none of
    // them looks for '\0'.
    char peek() const { return at_end() ? '\0' : text[pos]; }
    void skip_blanks()
    {
        // Counting '\r' as a blank lets files with CRLF line ends parse like those with LF.
        while (!at_end() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r'))
            pos++;
    }
    void skip_comment()
    {
        // Stops in front of the newline, which is left for the caller to consume and count.
        if (peek() == '#')
            while (!at_end() && text[pos] != '\n')
                pos++;
    }
    // Blanks, comments and newlines (inside arrays).
    void skip_space()
    {
        for (;;) {
            skip_blanks();
            skip_comment();
            if (peek() == '\n') {
                pos++;
                line++;
                continue;
            }
            return;
        }
    }
    // Closes a header or a key line: only blanks and a comment may follow, and the end of the text
    // serves as well as a newline.
    bool end_of_line()
    {
        skip_blanks();
        skip_comment();
        if (at_end())
            return true;
        if (peek() != '\n')
            return fail(std::string("unexpected text after the value: '") + peek() + "'");
        pos++;
        line++;
        return true;
    }
    static bool key_char(char c) { return std::isalnum((unsigned char)c) || c == '_' || c == '-'; }
    bool key(std::string &out)
    {
        size_t start = pos;
        while (!at_end() && key_char(text[pos]))
            pos++;
        if (pos == start)
            return fail("expected a key");
        out = text.substr(start, pos - start);
        return true;
    }
    bool string_value(TomlValue &v)
    {
        pos++; // opening quote
        v.kind = TomlValue::STRING;
        while (!at_end() && text[pos] != '"') {
            char c = text[pos++];
            // The newline is consumed but not counted, so the message names the line on which the
            // string began.
            if (c == '\n')
                return fail("string not closed on its line");
            if (c == '\\') {
                if (at_end())
                    break;
                char e = text[pos++];
                switch (e) {
                case 'n':
                    v.s += '\n';
                    break;
                case 't':
                    v.s += '\t';
                    break;
                case '"':
                    v.s += '"';
                    break;
                case '\\':
                    v.s += '\\';
                    break;
                default:
                    return fail(std::string("unknown escape \\") + e);
                }
                continue;
            }
            v.s += c;
        }
        // Reached without a closing quote when the text runs out, also right after a backslash.
        if (at_end())
            return fail("string not closed");
        pos++;
        return true;
    }
    // Takes an optional sign, then decimal or 0x digits with underscores skipped: 1_000 gives 1000
    // and -0x10 gives -16. It is also the last resort of value(), so text that is no value at all
    // fails here.
    bool int_value(TomlValue &v)
    {
        v.kind = TomlValue::INT;
        bool negative = false;
        if (peek() == '+' || peek() == '-') {
            negative = peek() == '-';
            pos++;
        }
        int base = 10;
        if (peek() == '0' && pos + 1 < text.size() && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
            base = 16;
            pos += 2;
        }
        uint64_t n = 0;
        int digits = 0;
        while (!at_end()) {
            char c = text[pos];
            int d;
            if (c == '_') {
                pos++;
                continue;
            }
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (base == 16 && std::isxdigit((unsigned char)c))
                d = (std::tolower((unsigned char)c) - 'a') + 10;
            else
                break;
            n = n * (uint64_t)base + (uint64_t)d;
            // Checked after each digit, so n is below 2^47 before every multiplication and neither
            // the 64-bit product nor the later negation can overflow.
            if (n > 0x7FFFFFFFFFFFull)
                return fail("integer too large");
            digits++;
            pos++;
        }
        // Underscores and the 0x prefix don't count as digits, so "_" or "0x" alone is refused.
        if (!digits)
            return fail("expected a value (string, integer, true, false or array)");
        // In 12ab the loop stops at 'a', and this test refuses the rest instead of returning 12.
        if (!at_end() && key_char(text[pos]))
            return fail("malformed integer");
        v.i = negative ? -(int64_t)n : (int64_t)n;
        return true;
    }
    // Picks the kind of value from its first characters and leaves pos just behind it. Array items
    // come back through this method, so arrays may nest and mix kinds, and each item keeps the
    // line it starts on.
    bool value(TomlValue &v)
    {
        v.line = line;
        char c = peek();
        if (c == '"')
            return string_value(v);
        if (c == '[') {
            pos++;
            v.kind = TomlValue::ARRAY;
            for (;;) {
                skip_space();
                // Tested before each item, which admits both an empty array and a trailing comma,
                // as in [1, 2,].
                if (peek() == ']') {
                    pos++;
                    return true;
                }
                TomlValue item;
                if (!value(item))
                    return false;
                v.items.push_back(item);
                skip_space();
                if (peek() == ',') {
                    pos++;
                    continue;
                }
                if (peek() == ']') {
                    pos++;
                    return true;
                }
                return fail("expected ',' or ']' in array");
            }
        }
        // The character after the word must not continue a key, so "trueish" isn't read as true
        // but falls through to int_value and fails there.
        if (text.compare(pos, 4, "true") == 0 && !key_char(pos + 4 < text.size() ? text[pos + 4] : ' ')) {
            v.kind = TomlValue::BOOL;
            v.b = true;
            pos += 4;
            return true;
        }
        if (text.compare(pos, 5, "false") == 0 && !key_char(pos + 5 < text.size() ? text[pos + 5] : ' ')) {
            v.kind = TomlValue::BOOL;
            v.b = false;
            pos += 5;
            return true;
        }
        return int_value(v);
    }
};

} // namespace

// Reads line by line and adds to doc as it goes, so after a failure doc still holds what was
// parsed before the bad line. Keys go to the table that current points at: the root until the
// first header, then the table of the latest header.
bool toml_parse(const std::string &text, const std::string &path, TomlDoc &doc, std::string &error)
{
    Parser p(text, path);
    TomlTable *current = &doc.root;
    while (!p.at_end()) {
        p.skip_blanks();
        p.skip_comment();
        if (p.at_end())
            break;
        if (p.peek() == '\n') {
            p.pos++;
            p.line++;
            continue;
        }
        if (p.peek() == '[') {
            // Tells [[name]], which appends one more table under that name, from [name], which may
            // appear only once.
            bool array = p.pos + 1 < text.size() && text[p.pos + 1] == '[';
            p.pos += array ? 2 : 1;
            p.skip_blanks();
            std::string name;
            if (!p.key(name)) {
                error = p.error;
                return false;
            }
            p.skip_blanks();
            if (p.peek() != ']' || (array && (p.pos + 1 >= text.size() || text[p.pos + 1] != ']'))) {
                p.fail(array ? "expected ']]'" : "expected ']'");
                error = p.error;
                return false;
            }
            p.pos += array ? 2 : 1;
            if (array) {
                // A name is either a plain table or an array of tables; the plain branch below
                // checks the opposite order too.
                if (doc.tables.count(name)) {
                    p.fail("[[" + name + "]] also used as a plain table");
                    error = p.error;
                    return false;
                }
                doc.arrays[name].push_back(TomlTable{});
                // Growing the vector may move its earlier elements, so current is taken afresh
                // after each push.
                current = &doc.arrays[name].back();
            } else {
                if (doc.tables.count(name) || doc.arrays.count(name)) {
                    p.fail("table [" + name + "] defined twice");
                    error = p.error;
                    return false;
                }
                current = &doc.tables[name];
            }
            current->line = p.line;
            if (!p.end_of_line()) {
                error = p.error;
                return false;
            }
            continue;
        }
        std::string k;
        int key_line = p.line;
        if (!p.key(k)) {
            error = p.error;
            return false;
        }
        p.skip_blanks();
        if (p.peek() != '=') {
            p.fail("expected '=' after key " + k);
            error = p.error;
            return false;
        }
        p.pos++;
        p.skip_blanks();
        TomlValue v;
        if (!p.value(v) || !p.end_of_line()) {
            error = p.error;
            return false;
        }
        v.line = key_line;
        if (current->keys.count(k)) {
            // end_of_line has already moved on, and an array may have spanned several lines, so
            // the line is set back to the key for the message.
            p.line = key_line;
            p.fail("key " + k + " given twice");
            error = p.error;
            return false;
        }
        current->keys[k] = v;
        // Records the keys in the order of the file, next to the lookup by name.
        current->order.push_back(k);
    }
    return true;
}

} // namespace rt
