// libFuzzer target over the replay segment's header reader: any byte string is offered as a
// segment text; a header that is read must have stopped at its BEGIN line within the text,
// with every text field terminated.
#include "runtime/rez_replay_check.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    rez_replay_header h;
    size_t body = 0;
    char msg[256];
    if (rez_replay_read_header((const char *)data, size, &h, &body, msg, sizeof msg)) {
        if (body > size || body < 6 || std::memcmp(data + body - 6, "BEGIN\n", 6) != 0)
            abort();
        if (std::memchr(data, 0, body))
            abort(); // a header holding a NUL byte is refused
        if (!std::memchr(h.program, 0, sizeof h.program) || !std::memchr(h.why, 0, sizeof h.why) ||
            !std::memchr(h.session, 0, sizeof h.session))
            abort();
    } else if (!std::memchr(msg, 0, sizeof msg) || !msg[0]) {
        abort(); // a refusal names its reason
    }
    return 0;
}
