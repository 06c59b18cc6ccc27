// UTF-8 reading and repairing against Python's decoder with errors="replace" (one U+FFFD per
// maximal ill-formed subpart), over hand-picked edge cases and random byte strings.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "platform/pl_os.h"
#include "platform/pl_utf8.h"

// Every case travels to Python and back as one line of hex, so no byte of a case can upset the
// line-based exchange, and results are matched to cases by their index alone.
TEST(PlUtf8, RepairAgreesWithPython)
{
    std::vector<std::string> cases = {
        "",
        "plain",
        "\xC3\xA9",
        "\xE2\x82\xAC",
        "\xF0\x9F\x98\x80",
        "\xC0\xAF",
        "\xE0\x80\xAF",
        "\xED\xA0\x80",
        "\xF4\x90\x80\x80",
        "\xF5\x80",
        "\xE2\x82",
        "\xF0\x9F\x98",
        "\x80\x80x",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): split so that the escape ends before "b"
        "a\xFF"
        "b",
        "\xC3",
        "\xEF\xBF\xBD",
        "\xE0\xA0\x80",
        "\xF0\x90\x80\x80",
        "\xF4\x8F\xBF\xBF",
        "\xC2\x80",
        "\xDF\xBF",
        "\xE1\x80\xE2\x82\xAC",
    };
    // The fixed seed gives the same 3000 strings on every run, so the index in a failure message
    // leads back to the same input.
    std::mt19937 rng(7);
    // The pool favours lead bytes, continuation bytes and bytes at the edges of the legal ranges,
    // because evenly random bytes would rarely form sequences that are almost valid.
    const uint8_t pool[] = {0x41, 0x80, 0xBF, 0xC2, 0xC3, 0xDF, 0xE0, 0xE2,
                            0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xA0, 0x90};
    for (int i = 0; i < 3000; ++i) {
        std::string s;
        // Lengths run from 0 to 8. At worst each byte turns into a three-byte U+FFFD, so a
        // repaired case has at most 24 bytes, or 48 hex digits, which fits both line and out
        // below.
        size_t n = rng() % 9;
        for (size_t k = 0; k < n; ++k)
            s += (char)pool[rng() % sizeof pool];
        cases.push_back(s);
    }
    // Python writes the repaired form of every case as hex, one per line.
    char path[] = "/tmp/pl_utf8_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string hex_lines;
    for (const std::string &s : cases) {
        for (unsigned char ch : s) {
            char h[3];
            snprintf(h, sizeof h, "%02x", ch);
            hex_lines += h;
        }
        hex_lines += "\n";
    }
    ASSERT_EQ(write(fd, hex_lines.data(), hex_lines.size()), (ssize_t)hex_lines.size());
    close(fd);
    std::string cmd =
        std::string("/usr/bin/python3 -c 'import sys\nfor line in open(sys.argv[1]):\n"
                    "    print(bytes.fromhex(line.strip()).decode(\"utf-8\", \"replace\").encode().hex())' ") +
        path;
    std::vector<std::string> want;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char line[256];
        while (fgets(line, sizeof line, p)) {
            std::string l = line;
            // An empty case comes back as a bare newline. It must still add an empty entry, or all
            // later results would shift by one.
            while (!l.empty() && (l.back() == '\n'))
                l.pop_back();
            want.push_back(l);
        }
        pclose(p);
    }
    unlink(path);
    // If Python could not be run, want is empty and the test stops here, before want is indexed.
    ASSERT_EQ(want.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        char out[64];
        size_t n = pl_utf8_sanitize(cases[i].data(), cases[i].size(), out, sizeof out);
        std::string got;
        for (size_t k = 0; k < n; ++k) {
            char h[3];
            snprintf(h, sizeof h, "%02x", (unsigned char)out[k]);
            got += h;
        }
        ASSERT_EQ(got, want[i]) << "case " << i;
        std::string input_hex;
        for (unsigned char ch : cases[i]) {
            char h[3];
            snprintf(h, sizeof h, "%02x", ch);
            input_hex += h;
        }
        // Well-formed exactly when the repair changed nothing.
        EXPECT_EQ(pl_os_utf8_valid(cases[i].data(), cases[i].size()), got == input_hex ? 1 : 0) << "case " << i;
    }
    // A cut never splits a character.
    char small[4];
    // The whole text would need four bytes and a terminator, one more than the buffer holds, so
    // the euro sign is dropped whole and only "a" remains.
    EXPECT_EQ(pl_utf8_sanitize("a\xE2\x82\xAC", 4, small, sizeof small), 1u);
    EXPECT_STREQ(small, "a");
    // A surrogate and a value above 0x10FFFF have no UTF-8 form, so nothing is encoded.
    EXPECT_EQ(pl_utf8_encode(0xD800, small, sizeof small), 0u);
    EXPECT_EQ(pl_utf8_encode(0x110000, small, sizeof small), 0u);
}
