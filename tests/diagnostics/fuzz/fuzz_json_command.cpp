// libFuzzer target over the control port's request reader: random bytes taken as one request
// line. The string reader and the request check must agree, every text read must stay
// terminated inside its buffer, and every quoted reply must be well-formed UTF-8 that ends in
// a quote inside its buffer.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "diagnostics/json_command.h"
#include "platform/pl_os.h"

namespace {

void check_quoted(const char *text, size_t size)
{
    char buffer[600];
    if (size > sizeof buffer)
        size = sizeof buffer;
    memset(buffer, 'Z', sizeof buffer);
    vorel_json_quote(text, buffer, size);
    const char *end = static_cast<const char *>(memchr(buffer, 0, size));
    if (!end)
        abort();
    size_t length = static_cast<size_t>(end - buffer);
    if (size >= 3 && (length < 2 || buffer[0] != '"' || buffer[length - 1] != '"'))
        abort();
    if (!pl_os_utf8_valid(buffer, length))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string line(reinterpret_cast<const char *>(data), size);
    line = line.c_str(); // a request line holds no NUL byte
    const int readable = vorel_json_strings_check(line.c_str(), nullptr, 0);
    static const char *const kKeys[] = {"cmd", "path", "s", "id", ""};
    static const size_t kSizes[] = {1, 2, 5, 64, 1024};
    for (const char *key : kKeys) {
        for (size_t buffer_size : kSizes) {
            char buffer[1024];
            memset(buffer, 'Z', sizeof buffer);
            int ok = vorel_json_str(line.c_str(), key, buffer, buffer_size);
            if (ok && !memchr(buffer, 0, buffer_size))
                abort();
            // A string the whole-line check accepts is always readable.
            if (readable && vorel_json_value(line.c_str(), key) && *vorel_json_value(line.c_str(), key) == '"' && !ok)
                abort();
            if (ok)
                check_quoted(buffer, 64 + buffer_size % 500);
        }
    }
    char command[64] = "";
    int32_t id = 0;
    vorel_json_request(&line[0], command, sizeof command, &id);
    if (!memchr(command, 0, sizeof command))
        abort();
    check_quoted(line.c_str(), 3 + size % 590);
    char *reply = vorel_json_err(id, line.c_str());
    if (reply && !pl_os_utf8_valid(reply, strlen(reply)))
        abort();
    free(reply);
    return 0;
}
