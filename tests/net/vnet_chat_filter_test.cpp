// Chat word filter and chat report: folding (checked against Python's unicodedata), word
// boundaries, separators, repeats, switches and bounds; the report read back by Python's json.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/lobby/vnet_chat_filter.h"
#include "net/lobby/vnet_chat_report.h"

namespace {

// The tests' own list: whole-word "kot", "frog", "ass" and "kôt" folded alike; anywhere "zorp".
const char k_test_words[] = "kot\nfrog\nass\n~zorp\n\xCF\x87\xCE\xB1\xCF\x82\n";

struct FilterFixture : testing::Test {
    void SetUp() override
    {
        unsetenv("VNET_CHAT_FILTER");
        vnet_chat_filter_set_words(k_test_words);
    }
    void TearDown() override
    {
        unsetenv("VNET_CHAT_FILTER");
        vnet_chat_filter_set_words(nullptr);
    }
};

std::string filtered(const std::string &text, int *count = nullptr, size_t size = 0)
{
    std::vector<char> buf(size ? size : text.size() + 1);
    int n = vnet_chat_filter_copy(text.c_str(), buf.data(), buf.size());
    if (count)
        *count = n;
    return buf.data();
}

std::string run_python(const std::string &script, const std::string &input)
{
    char path[] = "/tmp/vnet_chat_py_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "mkstemp failed";
    if (write(fd, input.data(), input.size()) != (ssize_t)input.size())
        return "write failed";
    close(fd);
    std::string cmd = std::string(REZ_NETPEERS_PYTHON) + " -c '" + script + "' " + path;
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char line[4096];
        while (fgets(line, sizeof line, p))
            out += line;
        pclose(p);
    }
    unlink(path);
    return out;
}

} // namespace

TEST_F(FilterFixture, WordsBoundariesSeparatorsAndRepeats)
{
    struct Case {
        const char *in;
        const char *out;
        int count;
    };
    const Case cases[] = {
        {"a kot here", "a *** here", 1},
        {"KOT", "***", 1},
        {"KOTLET and kotlet", "KOTLET and kotlet", 0}, // whole-word entry inside a word
        {"kot2", "***2", 1},                           // a digit that folds to no letter is a boundary
        {"kot\xC3\xA9", "kot\xC3\xA9", 0},             // an accented letter is no boundary
        {"f.r.o.g!", "*******!", 1},                   // four letters: separators between are masked
        {"f r o g", "*******", 1},
        {"k.o.t", "k.o.t", 0},                              // three letters: no gaps allowed
        {"kooot", "*****", 1},                              // repeats swallowed
        {"asss", "****", 1},                                // a doubled letter of the entry still matches
        {"k0t", "***", 1},                                  // look-alike digit
        {"\xEF\xBC\xAB\xEF\xBC\xAF\xEF\xBC\xB4", "***", 1}, // full-width KOT
        {"k\xC3\xB4t", "***", 1},                           // a masked two-byte letter becomes one byte
        {"bigzorps", "big****s", 1},                        // anywhere entry
        {"\xCE\xA7\xCE\x91\xCE\xA3", "***", 1},             // Greek capitals fold to the small entry
        {"kot frog", "*** ****", 2},
        {"", "", 0},
    };
    for (const Case &c : cases) {
        int n = -1;
        EXPECT_EQ(filtered(c.in, &n), c.out) << c.in;
        EXPECT_EQ(n, c.count) << c.in;
    }
    EXPECT_EQ(vnet_chat_filter_word_count(), 5);
    EXPECT_EQ(vnet_chat_filter_enabled(), 1);
}

TEST_F(FilterFixture, MalformedAndLongTexts)
{
    int n = -1;
    // Malformed UTF-8 is no way around the filter: the bad bytes become U+FFFD.
    EXPECT_EQ(filtered("kot \xFF", &n, 64), "*** \xEF\xBF\xBD");
    EXPECT_EQ(n, 1);
    EXPECT_EQ(filtered("k\xC0\xAFt kot", &n, 64), "k\xEF\xBF\xBD\xEF\xBF\xBDt ***");
    EXPECT_EQ(filtered("kot \xFF", &n), "*** "); // the replacement does not fit the text's own size
    // Without a word the buffer is left as it was.
    EXPECT_EQ(filtered("fine \xFF", &n), "fine \xFF");
    EXPECT_EQ(n, 0);
    // 1,025 characters pass unchanged; 1,024 are filtered.
    std::string long_text = "kot" + std::string(1022, ' ');
    EXPECT_EQ(filtered(long_text, &n).substr(0, 3), "kot");
    EXPECT_EQ(n, 0);
    long_text.pop_back();
    EXPECT_EQ(filtered(long_text, &n).substr(0, 3), "***");
    EXPECT_EQ(n, 1);
    // A destination that cuts a two-byte character: the word is still masked and the cut
    // character, now U+FFFD, does not fit and is left out (the text stays valid UTF-8).
    EXPECT_EQ(filtered("kot \xC5\xBE", &n, 6), "*** ");
    EXPECT_EQ(n, 1);
    EXPECT_EQ(vnet_chat_filter_copy(nullptr, nullptr, 0), 0);
    char one[1] = {'x'};
    EXPECT_EQ(vnet_chat_filter_copy("kot", one, 1), 0);
    EXPECT_EQ(one[0], '\0');
}

TEST_F(FilterFixture, EnvironmentSwitch)
{
    struct Case {
        const char *value;
        int enabled;
    };
    const Case cases[] = {{"false", 0}, {"No", 0}, {"0off", 0}, {"n", 0}, {"yes", 1}, {"1", 1}, {"", 1}};
    for (const Case &c : cases) {
        setenv("VNET_CHAT_FILTER", c.value, 1);
        vnet_chat_filter_set_words(k_test_words);
        EXPECT_EQ(vnet_chat_filter_enabled(), c.enabled) << c.value;
        EXPECT_EQ(filtered("kot"), c.enabled ? "***" : "kot") << c.value;
    }
}

TEST_F(FilterFixture, BuiltInListHasTheDocumentedForm)
{
    vnet_chat_filter_set_words(nullptr);
    EXPECT_GT(vnet_chat_filter_word_count(), 40);
    EXPECT_LE(vnet_chat_filter_word_count(), 1024);
    EXPECT_EQ(filtered("what the FUCK"), "what the ****");
    EXPECT_EQ(filtered("Scunthorpe classic"), "Scunthorpe classic");
}

TEST(ChatFilterFold, LatinTableAgreesWithUnicodeData)
{
    // Python: the first code point of each character's NFKD form, lowered.
    std::string out = run_python("import unicodedata\n"
                                 "for c in range(0xC0, 0x180):\n"
                                 "    print(c, ord(unicodedata.normalize(\"NFKD\", chr(c))[0].lower()))\n",
                                 "");
    // Where the table decides otherwise on purpose (letters without a decomposition, ligatures).
    const std::vector<std::pair<unsigned, char>> exceptions = {
        {0xC6, 'a'},  {0xD0, 'd'},  {0xD8, 'o'},  {0xDE, 't'},  {0xDF, 's'},  {0xE6, 'a'},  {0xF0, 'd'},
        {0xF8, 'o'},  {0xFE, 't'},  {0x110, 'd'}, {0x111, 'd'}, {0x126, 'h'}, {0x127, 'h'}, {0x131, 'i'},
        {0x132, 'j'}, {0x133, 'j'}, {0x138, 'k'}, {0x141, 'l'}, {0x142, 'l'}, {0x149, 'n'}, {0x14A, 'n'},
        {0x14B, 'n'}, {0x152, 'o'}, {0x153, 'o'}, {0x166, 't'}, {0x167, 't'},
    };
    int checked = 0;
    size_t pos = 0;
    while (pos < out.size()) {
        unsigned cp = 0, want = 0;
        if (sscanf(out.c_str() + pos, "%u %u", &cp, &want) != 2)
            break;
        pos = out.find('\n', pos);
        pos = pos == std::string::npos ? out.size() : pos + 1;
        for (const auto &e : exceptions)
            if (e.first == cp)
                want = (unsigned char)e.second;
        EXPECT_EQ(vnet_chat_filter_fold(cp), want) << std::hex << cp;
        ++checked;
    }
    EXPECT_EQ(checked, 0x180 - 0xC0);
}

TEST(ChatReport, BuildsWhatPythonReads)
{
    std::vector<std::string> id_texts;
    std::vector<const char *> ids;
    for (int i = 0; i < 20; ++i)
        id_texts.push_back(i == 3 ? "" : "m" + std::to_string(i));
    for (const auto &s : id_texts)
        ids.push_back(s.c_str());
    ids[5] = nullptr;
    vnet_chat_report_context ctx{"Zorvan 4", "1.2", "linux", "ws://127.0.0.1:8765/", "room-1", "lobby"};
    std::string note = "said \"x\"\\\n\x01" + std::string(600, 'n');
    char out[8192];
    size_t n = vnet_chat_report_build(out, sizeof out, ids.data(), (int)ids.size(), nullptr, note.c_str(), &ctx);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(n, strlen(out));
    std::string got =
        run_python("import json,sys\n"
                   "d = json.load(open(sys.argv[1]))\n"
                   "print(list(d)[0], d[\"op\"], d[\"v\"], d[\"reason\"], d[\"scope\"], len(d[\"mids\"]), "
                   "d[\"mids\"][0], d[\"mids\"][-1], len(d[\"note\"]), repr(d[\"note\"][:12]))\n",
                   out);
    EXPECT_EQ(got, "op chat_report 1 other lobby 16 m0 m17 500 'said \"x\"\\\\\\n\\x01n'\n");
    // No id left, too small a buffer, a piece that does not fit: nothing built.
    const char *empty_ids[] = {"", nullptr};
    EXPECT_EQ(vnet_chat_report_build(out, sizeof out, empty_ids, 2, "spam", "", &ctx), 0u);
    EXPECT_EQ(vnet_chat_report_build(out, 63, ids.data(), 1, "spam", "", &ctx), 0u);
    EXPECT_EQ(vnet_chat_report_build(out, 100, ids.data(), 1, "spam", note.c_str(), &ctx), 0u);
    EXPECT_GT(vnet_chat_report_build(out, sizeof out, ids.data(), 1, "spam", "", nullptr), 0u);
}
