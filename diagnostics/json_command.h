// JSON line-command helpers: read values from a one-line request, build one-line replies,
// and keep a table of named commands.
//
// A request is one line holding one flat JSON object, for example
//   {"cmd":"peek","id":7,"addr":"0x300"}
// and a reply is one line holding one flat JSON object:
//   {"id":7,"ok":true,"value":12}      {"id":7,"ok":false,"err":"no such address"}
// There is no parser: a value is found by searching the line for its quoted key followed by
// a colon, so the first occurrence anywhere in the line wins, nested objects included. Texts
// are UTF-8 (see vorel_json_str and vorel_json_quote). Built replies are new heap texts that the
// caller frees with free(); builders return null only when memory runs out. Nothing here
// prints or keeps state; a table belongs to its owner's thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Command handler: the request id and the whole request line.
typedef void (*vorel_json_handler)(int32_t id, const char *line);

// One row of a command table. The table keeps the pointers it is given: name and summary
// must outlive it.
struct vorel_json_command {
    const char *name;
    const char *summary; // "" when none was given
    vorel_json_handler handler;
};

// A command table over storage the owner supplies (the host's holds 128 rows).
struct vorel_json_table {
    vorel_json_command *rows;
    int32_t count;    // rows in use
    int32_t capacity; // rows available
};

// The first character of key's value in line, or null (null line or key, key absent).
const char *vorel_json_value(const char *line, const char *key);
// Copies the string value of key into buffer, unescaped as JSON does: \" \\ \/ \b \f \n \r \t
// and \uXXXX (a surrogate pair gives one character) become their characters, written as
// UTF-8. The value ends at the first unescaped quote or the end of the line; a backslash at the
// very end of the line is kept. Cut silently at size - 1 bytes, never inside a character;
// always terminated. 1 on success; 0 when the key is absent, its value is not a string, it
// holds an escape JSON does not have, \u0000 or a lone surrogate (the buffer is then emptied),
// buffer is null or size is 0.
int vorel_json_str(const char *line, const char *key, char *buffer, size_t size);
// Checks every backslash escape of line as vorel_json_str reads them: 1 when each one is an
// escape JSON has (and no \u0000 or lone surrogate); 0 with the reason in msg (may be null)
// otherwise. Any string value of a line that passes reads with vorel_json_str. A server calls it once per request
// before any handler, so that a request whose texts cannot be read is refused as a whole. A null line gives 1.
int vorel_json_strings_check(const char *line, char *msg, size_t msg_size);
// Reads key's value as a signed 32-bit number: a bare or quoted number, decimal, "0x" hex or
// leading-0 octal, optional sign; values beyond the 32-bit range saturate. 1 and *out set;
// 0 (out untouched) when the key is absent, out is null or no digits follow.
int vorel_json_long(const char *line, const char *key, int32_t *out);
// Reads key's value as a boolean: true for a value beginning with "true" or '1', false for
// "false" or '0'. 1 and *out (0/1) set; 0 (out untouched) otherwise.
int vorel_json_bool(const char *line, const char *key, unsigned char *out);
// Writes text (null counts as "") as a quoted JSON string into buffer: '"' and '\' escaped
// with a backslash, newline as \n, other bytes 1..31 as \u00XX, well-formed UTF-8 characters
// as they are and every malformed UTF-8 sequence as \ufffd, so the result is always UTF-8.
// Characters that do not fit are dropped; the result is always a complete JSON string
// (sizes 1 and 2 give ""). Nothing happens for a null buffer or size 0.
void vorel_json_quote(const char *text, char *buffer, size_t size);
// Prepares a request line in place: trailing spaces and carriage returns are removed; the
// command is the string value of "cmd", or, when there is none, the whole trimmed line (so a
// bare word such as help is a command too), cut to command_size; *id is set to the "id"
// value (quoted or bare), 0 when it has none or it holds no digits. command may be null with
// size 0, id may be null. 1 for a usable request; 0 for a null line or one that is blank.
int vorel_json_request(char *line, char *command, size_t command_size, int32_t *id);
// {"id":<id>,"ok":true[,<extra>]}. extra (may be null or "") is one or more complete JSON
// members, inserted as given.
char *vorel_json_ok(int32_t id, const char *extra);
// {"id":<id>,"ok":false,"err":<quoted message>}; the quoted message is cut to 511 bytes.
char *vorel_json_err(int32_t id, const char *message);
// Appends a row (summary null counts as ""). 0 for a null table, name or handler, a table
// without rows, a negative count or a full table (unchanged). Duplicates are not checked:
// lookups find the earlier row.
int vorel_json_register(vorel_json_table *table, const char *name, const char *summary, vorel_json_handler handler);
// The first row named exactly name, or null.
const vorel_json_command *vorel_json_find(const vorel_json_table *table, const char *name);
// The members of a help reply, for vorel_json_ok:
//   "commands":[{"name":"<name>","summary":<quoted summary>},...]
// rows in registration order; each summary quoted as vorel_json_quote does into 512 bytes.
char *vorel_json_help_fields(const vorel_json_table *table);
