// Cheats: the command grammar with its messages, conditions, holds and their limits, the
// schedule against seeking, and holds on a running machine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "runtime/rez_cheat.h"
#include "runtime/rez_mod.h"
#include "support/machine_support.h"

namespace {

// ---- the grammar ----

struct ParseCase {
    const char *text;
    bool ok;
    const char *message;        // when !ok
    rez_cheat_command expected; // when ok
};

// Leaves has_condition and the condition fields at 0, which is what same() demands of a parsed
// command without IF.
rez_cheat_command cmd(int32_t kind, uint16_t first, uint16_t last, uint8_t value)
{
    rez_cheat_command c{};
    c.kind = kind;
    c.first = first;
    c.last = last;
    c.value = value;
    return c;
}

rez_cheat_command cond(rez_cheat_command c, uint16_t address, int32_t compare, uint8_t byte)
{
    c.has_condition = 1;
    c.cond_address = address;
    c.compare = compare;
    c.cond_value = byte;
    return c;
}

// Compares fields rather than memory, as padding may differ. The condition fields count even
// without a condition, so the parser has to zero them.
bool same(const rez_cheat_command &a, const rez_cheat_command &b)
{
    return a.kind == b.kind && a.first == b.first && a.last == b.last && a.value == b.value &&
           a.has_condition == b.has_condition && a.compare == b.compare && a.cond_address == b.cond_address &&
           a.cond_value == b.cond_value;
}

// Both ends lie in RAM, but the span crosses $2000-$5FFF, so the whole range is refused.
const char *const NOT_RAM_1FF0 = "cheat: $1FF0-$6010 is not RAM ($0000-$1FFF, $6000-$DFFF)";

// Numbers are hex with or without $ or 0x, and parsing ends at a line break or #. A range takes no
// space before its dash: in "POKE 10 -20 01" the address is 10 and "-20" fails as the byte. UNHOLD
// ALL turns into REZ_CHEAT_CLEAR over $0000-$FFFF.
const ParseCase PARSE_CASES[] = {
    // Accepted forms.
    {"poke $0300 7f", true, "", cmd(REZ_CHEAT_POKE, 0x300, 0x300, 0x7F)},
    {"POKE 0x300 0x7F", true, "", cmd(REZ_CHEAT_POKE, 0x300, 0x300, 0x7F)},
    {"  Poke 0X300 $7f  ", true, "", cmd(REZ_CHEAT_POKE, 0x300, 0x300, 0x7F)},
    {"HOLD 6000-DFFF 00", true, "", cmd(REZ_CHEAT_HOLD, 0x6000, 0xDFFF, 0)},
    {"hold $0100-$010F aa", true, "", cmd(REZ_CHEAT_HOLD, 0x100, 0x10F, 0xAA)},
    {"HOLD 10-0x10 1", true, "", cmd(REZ_CHEAT_HOLD, 0x10, 0x10, 1)},
    {"HOLD_MAX 0040 05", true, "", cmd(REZ_CHEAT_HOLD_MAX, 0x40, 0x40, 5)},
    {"hold_min 40 5", true, "", cmd(REZ_CHEAT_HOLD_MIN, 0x40, 0x40, 5)},
    {"POKE 1FFF 1", true, "", cmd(REZ_CHEAT_POKE, 0x1FFF, 0x1FFF, 1)},
    {"POKE 0-1FFF 1", true, "", cmd(REZ_CHEAT_POKE, 0, 0x1FFF, 1)},
    {"UNHOLD 100-10F", true, "", cmd(REZ_CHEAT_UNHOLD, 0x100, 0x10F, 0)},
    {"unhold 7FFF", true, "", cmd(REZ_CHEAT_UNHOLD, 0x7FFF, 0x7FFF, 0)},
    {"UNHOLD ALL", true, "", cmd(REZ_CHEAT_CLEAR, 0, 0xFFFF, 0)},
    {"unhold All \t # everything", true, "", cmd(REZ_CHEAT_CLEAR, 0, 0xFFFF, 0)},
    {"POKE 10 01 IF 20 & 80", true, "", cond(cmd(REZ_CHEAT_POKE, 0x10, 0x10, 1), 0x20, REZ_CHEAT_ANY, 0x80)},
    {"poke 10 01 if $20==$80", true, "", cond(cmd(REZ_CHEAT_POKE, 0x10, 0x10, 1), 0x20, REZ_CHEAT_EQ, 0x80)},
    {"POKE 10 01 IF 20 != 3", true, "", cond(cmd(REZ_CHEAT_POKE, 0x10, 0x10, 1), 0x20, REZ_CHEAT_NE, 3)},
    {"POKE 10 01 IF 20<3", true, "", cond(cmd(REZ_CHEAT_POKE, 0x10, 0x10, 1), 0x20, REZ_CHEAT_LT, 3)},
    {"POKE 10 01 IF 20 <= 3", true, "", cond(cmd(REZ_CHEAT_POKE, 0x10, 0x10, 1), 0x20, REZ_CHEAT_LE, 3)},
    {"POKE 10 01 IF 20 > 3", true, "", cond(cmd(REZ_CHEAT_POKE, 0x10, 0x10, 1), 0x20, REZ_CHEAT_GT, 3)},
    {"POKE 10 01 IF 20 >=3", true, "", cond(cmd(REZ_CHEAT_POKE, 0x10, 0x10, 1), 0x20, REZ_CHEAT_GE, 3)},
    {"\tHOLD\t10\t01\tIF\t0x8000\t!&\t0F", true, "",
     cond(cmd(REZ_CHEAT_HOLD, 0x10, 0x10, 1), 0x8000, REZ_CHEAT_NONE, 0x0F)},
    {"POKE 10 01\nPOKE 11 02", true, "", cmd(REZ_CHEAT_POKE, 0x10, 0x10, 1)},
    {"POKE 10 01\r\n", true, "", cmd(REZ_CHEAT_POKE, 0x10, 0x10, 1)},
    {"POKE 10 01#note", true, "", cmd(REZ_CHEAT_POKE, 0x10, 0x10, 1)},
    // Refused, with their messages.
    {"", false, "unknown cheat command", {}},
    {"   ", false, "unknown cheat command", {}},
    {"# comment", false, "unknown cheat command", {}},
    {"PEEK 10 01", false, "unknown cheat command", {}},
    {"POKEX 10 01", false, "unknown cheat command", {}},
    {"HOLDMAX 10 01", false, "unknown cheat command", {}},
    {"POKE", false, "cheat: bad address", {}},
    {"POKE G 01", false, "cheat: bad address", {}},
    {"POKE 10000 01", false, "cheat: bad address", {}},
    {"POKE $ 01", false, "cheat: bad address", {}},
    {"POKE 10-5 01", false, "cheat: bad address range", {}},
    {"POKE 10-G 01", false, "cheat: bad address range", {}},
    {"POKE 10-10000 01", false, "cheat: bad address range", {}},
    {"HOLD $1FF0-$6010 00", false, NOT_RAM_1FF0, {}},
    {"POKE 2000 01", false, "cheat: $2000-$2000 is not RAM ($0000-$1FFF, $6000-$DFFF)", {}},
    {"POKE E000 01", false, "cheat: $E000-$E000 is not RAM ($0000-$1FFF, $6000-$DFFF)", {}},
    {"HOLD 6000-E000 01", false, "cheat: $6000-$E000 is not RAM ($0000-$1FFF, $6000-$DFFF)", {}},
    {"UNHOLD 5FFF", false, "cheat: $5FFF-$5FFF is not RAM ($0000-$1FFF, $6000-$DFFF)", {}},
    {"POKE 300", false, "cheat: bad byte value", {}},
    {"POKE 300 100", false, "cheat: bad byte value", {}},
    {"POKE 10 -20 01", false, "cheat: bad byte value", {}},
    {"POKE 10 01 IF", false, "cheat: bad IF address", {}},
    {"POKE 10 01 IF 10000 == 1", false, "cheat: bad IF address", {}},
    {"POKE 10 01 IF 20 =< 80", false, "cheat: IF needs == != < <= > >= & !&", {}},
    {"POKE 10 01 IF 20 80", false, "cheat: IF needs == != < <= > >= & !&", {}},
    {"POKE 10 01 IF 20 ==", false, "cheat: bad IF byte", {}},
    {"POKE 10 01 IF 20 == 100", false, "cheat: bad IF byte", {}},
    {"POKE 10 01 junk", false, "cheat: trailing text", {}},
    {"POKE 10 01 IFF 20 == 1", false, "cheat: trailing text", {}},
    {"POKE 10 01 IF 20 == 1 2", false, "cheat: trailing text", {}},
    {"UNHOLD 100 01", false, "cheat: trailing text", {}},
    {"UNHOLD ALL 5", false, "cheat: trailing text", {}},
};

TEST(CheatParse, EveryFormAndMessage)
{
    for (const ParseCase &c : PARSE_CASES) {
        rez_cheat_command out;
        // A field the parser forgets to set keeps its $A5 bytes and fails same().
        std::memset(&out, 0xA5, sizeof out);
        // A refusal that writes no message would leave this text and fail the comparison.
        char msg[128] = "stale";
        int r = rez_cheat_parse(c.text, &out, msg, sizeof msg);
        if (c.ok) {
            EXPECT_EQ(r, 1) << "\"" << c.text << "\": " << msg;
            EXPECT_TRUE(same(out, c.expected)) << "\"" << c.text << "\"";
            EXPECT_EQ(out.has_condition, c.expected.has_condition) << c.text;
        } else {
            EXPECT_EQ(r, 0) << "\"" << c.text << "\"";
            EXPECT_STREQ(msg, c.message) << "\"" << c.text << "\"";
        }
    }
}

TEST(CheatParse, NullArgumentsAndSmallBuffers)
{
    rez_cheat_command out{};
    char msg[8];
    EXPECT_EQ(rez_cheat_parse(nullptr, &out, msg, sizeof msg), 0);
    EXPECT_EQ(std::strlen(msg), 7u); // cut, terminated
    EXPECT_EQ(rez_cheat_parse("POKE 10 01", nullptr, msg, sizeof msg), 0);
    EXPECT_EQ(rez_cheat_parse("bad", &out, nullptr, 0), 0);
    EXPECT_EQ(rez_cheat_parse("POKE 10 01", &out, nullptr, 0), 1);
}

// Random lines built from the grammar's pieces: every line is either accepted with a sound
// command or refused with one of the known messages; nothing else happens.
TEST(CheatParse, RandomLinesGetACommandOrAKnownMessage)
{
    // The first five entries must stay the keywords, as the shaped lines draw from them with
    // next() % 5. Spaces are repeated to make separators likelier. The last two are bytes above
    // $7F, negative where char is signed.
    static const char *const PIECES[] = {
        "POKE",  "hold", "HOLD_MAX", "hold_min", "UNHOLD", "ALL",  "IF",   "if",   " ",    "\t",   " ",
        " ",     "$",    "0x",       "-",        "10",     "1FFF", "2000", "6000", "DFFF", "E000", "FFFF",
        "10000", "7f",   "100",      "==",       "!=",     "<",    "<=",   ">",    ">=",   "&",    "!&",
        "=<",    "#",    "\n",       "\r",       "G",      "_",    "\x80", "\xFF",
    };
    // Compared whole. The message for addresses outside RAM carries the range itself, so it is not
    // in this list and is matched by its start and middle below.
    const std::vector<std::string> messages = {
        "unknown cheat command", "cheat: bad address",    "cheat: bad address range",
        "cheat: bad byte value", "cheat: bad IF address", "cheat: IF needs == != < <= > >= & !&",
        "cheat: bad IF byte",    "cheat: trailing text",
    };
    uint32_t x = 0x2545F491;
    // Xorshift generator with a fixed seed, so a failing line comes back on the next run. The
    // state must not be 0, which the shifts would keep at 0 forever.
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    unsigned accepted = 0;
    for (int i = 0; i < 20000; i++) {
        std::string line;
        // Odd rounds build a shaped line; even rounds string together 0 to 11 random pieces, which
        // includes the empty line.
        if (i & 1) {
            // Shaped like a command: keyword, address or range, value, maybe a condition; one
            // piece in eight replaced by a random one.
            static const char *const ADDRESSES[] = {"10", "$1FFF", "0x6000", "DFFF", "E000", "10000", "G"};
            static const char *const VALUES[] = {"7f", "$00", "0xFF", "100", ""};
            static const char *const OPS[] = {"==", "!=", "<", "<=", ">", ">=", "&", "!&", "=<"};
            // n must be the table's length, which callers pass by hand: 7 addresses, 5 values, 9
            // operators.
            auto pick = [&](const char *const *table, size_t n) -> std::string {
                if (next() % 8 == 0)
                    return PIECES[next() % (sizeof PIECES / sizeof *PIECES)];
                return table[next() % n];
            };
            line = PIECES[next() % 5];
            line += " " + pick(ADDRESSES, 7);
            if (next() % 3 == 0)
                line += "-" + pick(ADDRESSES, 7);
            line += " " + pick(VALUES, 5);
            if (next() % 2)
                line += " IF " + pick(ADDRESSES, 7) + " " + pick(OPS, 9) + " " + pick(VALUES, 5);
        } else {
            for (int k = 0, n = (int)(next() % 12); k < n; k++)
                line += PIECES[next() % (sizeof PIECES / sizeof *PIECES)];
        }
        // Left uninitialised: an accepted line must fill the fields that are checked below.
        rez_cheat_command c;
        char msg[128] = "";
        if (rez_cheat_parse(line.c_str(), &c, msg, sizeof msg)) {
            accepted++;
            ASSERT_LE(c.kind, (int32_t)REZ_CHEAT_CLEAR) << line;
            ASSERT_LE(c.first, c.last) << line;
            // CLEAR spans $0000-$FFFF and is exempt. Another range that goes past $1FFF must lie
            // wholly in $6000-$DFFF, so $0010-$6000 would fail on its first address.
            if (c.kind != REZ_CHEAT_CLEAR && c.last > 0x1FFF) {
                ASSERT_TRUE(c.first >= 0x6000 && c.last <= 0xDFFF) << line;
            }
            ASSERT_LE(c.compare, (int32_t)REZ_CHEAT_NONE) << line;
        } else {
            bool known = false;
            for (const std::string &m : messages)
                known |= m == msg;
            known |= std::strncmp(msg, "cheat: $", 8) == 0 && std::strstr(msg, " is not RAM ") != nullptr;
            ASSERT_TRUE(known) << "\"" << line << "\": " << msg;
        }
    }
    // Were nearly every line refused, the checks on accepted commands would hardly run; this
    // demands more than 500 of 20000.
    EXPECT_GT(accepted, 500u);
}

// ---- applying on a machine ----

// A 32 KB NROM cartridge with 8 KB of PRG RAM whose program increments $10 forever.
std::vector<uint8_t> counter_cartridge()
{
    std::vector<uint8_t> image(16 + 0x8000, 0xEA);
    const uint8_t header[16] = {'N', 'E', 'S', 0x1A, 2, 0, 0x00, 0x00};
    std::memcpy(image.data(), header, 16);
    const uint8_t loop[] = {0xE6, 0x10, 0x4C, 0x00, 0x80}; // $8000 INC $10 / JMP $8000
    std::memcpy(image.data() + 16, loop, sizeof loop);
    const uint8_t vectors[6] = {0x00, 0x80, 0x00, 0x80, 0x00, 0x80};
    // PRG offset $7FFA is $FFFA, where the 6502 keeps its vectors; NMI, reset and IRQ all lead to
    // $8000.
    std::memcpy(image.data() + 16 + 0x7FFA, vectors, 6);
    return image;
}

// Global because the change hook is a plain function that carries no context of its own.
std::vector<std::pair<uint16_t, uint8_t>> g_changes;
void record_change(uint16_t address, uint8_t value) { g_changes.push_back({address, value}); }

class Cheat : public ::testing::Test {
protected:
    void SetUp() override
    {
        rez_test::BootOptions options;
        options.prg_ram = true;
        // RAM starts cleared; several tests expect 0 at addresses they have not written.
        options.ram_init = 1;
        std::string error;
        ASSERT_TRUE(rez_test::boot_image(counter_cartridge(), options, &error)) << error;
        // Holds and scheduled events are global state, so those of an earlier test must go before
        // this one begins.
        rez_cheat_reset();
        g_changes.clear();
        rez_cheat_change_hook = record_change;
    }
    void TearDown() override
    {
        rez_cheat_reset();
        rez_cheat_change_hook = nullptr;
    }

    // Uses EXPECT because gtest's ASSERT macros need a function returning void; a refused text
    // reports a failure and the test goes on with whatever the parser left.
    static rez_cheat_command parse(const char *text)
    {
        rez_cheat_command c{};
        char msg[128] = "";
        EXPECT_EQ(rez_cheat_parse(text, &c, msg, sizeof msg), 1) << text << ": " << msg;
        return c;
    }
    // Applies at once, outside the schedule. A HOLD given this way enters the table but writes
    // nothing until the next rez_cheat_frame.
    static void now(const char *text)
    {
        rez_cheat_command c = parse(text);
        EXPECT_EQ(rez_cheat_apply_now(&c), 1);
    }
    static void at(uint32_t frame, const char *text)
    {
        rez_cheat_command c = parse(text);
        EXPECT_EQ(rez_cheat_schedule(frame, &c), 1);
    }
    static uint8_t mem(uint16_t address)
    {
        uint8_t v = 0;
        EXPECT_TRUE(rez_mod_peek_ok(address, &v)) << address;
        return v;
    }
    // Goes through rez_mod_poke rather than a cheat, so g_changes gets no entry; the expected
    // lists count on that.
    static void set(uint16_t address, uint8_t value) { ASSERT_TRUE(rez_mod_poke(address, value)); }
    // Enough for a few holds. A full table does not fit: 256 items of 17 characters with
    // 2-character separators come to 4862, so that test brings its own buffer.
    static std::string describe()
    {
        char text[4096];
        rez_cheat_describe(text, sizeof text);
        return text;
    }
};

TEST_F(Cheat, PokeWritesRangesAndReportsOnlyChangedBytes)
{
    set(0x301, 0x7F);
    // $0301 already holds $7F, so three bytes are covered and two are reported, in address order.
    now("POKE 300-302 7F");
    EXPECT_EQ(mem(0x300), 0x7F);
    EXPECT_EQ(mem(0x301), 0x7F);
    EXPECT_EQ(mem(0x302), 0x7F);
    EXPECT_EQ(mem(0xB00), 0x7F); // RAM mirror
    std::vector<std::pair<uint16_t, uint8_t>> want = {{0x300, 0x7F}, {0x302, 0x7F}};
    EXPECT_EQ(g_changes, want);
    EXPECT_EQ(rez_cheat_hold_count(), 0);

    now("POKE 6000-6001 5A"); // cartridge RAM
    EXPECT_EQ(mem(0x6000), 0x5A);
    EXPECT_EQ(mem(0x6001), 0x5A);

    // Bytes that cannot be written or read are passed over without a report.
    g_changes.clear();
    // $7FFF is the last byte of cartridge RAM; $8000 and $8001 are ROM here, although the grammar
    // admits $6000-$DFFF. The command as a whole still returns 1.
    rez_cheat_command rom = cmd(REZ_CHEAT_POKE, 0x7FFF, 0x8001, 0x33);
    EXPECT_EQ(rez_cheat_apply_now(&rom), 1);
    EXPECT_EQ(mem(0x7FFF), 0x33);
    EXPECT_EQ(mem(0x8000), 0xE6); // ROM unchanged
    want = {{0x7FFF, 0x33}};
    EXPECT_EQ(g_changes, want);
    EXPECT_EQ(rez_cheat_apply_now(nullptr), 0);
}

TEST_F(Cheat, ConditionsCompareTheByteOnTheLeft)
{
    struct Case {
        const char *op;
        uint8_t right;
        bool writes;
    };
    // The byte at $20 is $85.
    const Case cases[] = {
        {"==", 0x85, true}, {"==", 0x84, false}, {"!=", 0x84, true}, {"!=", 0x85, false},
        {"<", 0x86, true},  {"<", 0x85, false},  {"<=", 0x85, true}, {"<=", 0x84, false},
        {">", 0x84, true},  {">", 0x85, false},  {">=", 0x85, true}, {">=", 0x86, false},
        {"&", 0x80, true},  {"&", 0x02, false},  {"!&", 0x02, true}, {"!&", 0x04, false},
    };
    // $10 goes back to 0 each round, so a write from the case before cannot pass for this one. For
    // the bit tests $85 is 1000 0101: it shares a bit with $80 and $04 but none with $02, so & $80
    // and !& $02 write.
    for (const Case &c : cases) {
        set(0x20, 0x85);
        set(0x10, 0x00);
        char text[64];
        std::snprintf(text, sizeof text, "POKE 10 01 IF 20 %s %02X", c.op, c.right);
        now(text);
        EXPECT_EQ(mem(0x10), c.writes ? 1 : 0) << text;
    }
    // An unreadable condition address, or a comparison code out of range, is false.
    set(0x10, 0);
    rez_cheat_command c = cond(cmd(REZ_CHEAT_POKE, 0x10, 0x10, 1), 0x5000, REZ_CHEAT_NE, 0);
    rez_cheat_apply_now(&c);
    EXPECT_EQ(mem(0x10), 0);
    // No operator in the grammar yields comparison code 8, so the command is built directly.
    c = cond(cmd(REZ_CHEAT_POKE, 0x10, 0x10, 1), 0x20, 8, 0);
    rez_cheat_apply_now(&c);
    EXPECT_EQ(mem(0x10), 0);
    c = cond(cmd(REZ_CHEAT_POKE, 0x10, 0x10, 1), 0x8000, REZ_CHEAT_EQ, 0xE6); // ROM is readable
    rez_cheat_apply_now(&c);
    EXPECT_EQ(mem(0x10), 1);
}

TEST_F(Cheat, HoldKindsWriteEveryFrameWithinTheirBounds)
{
    now("HOLD 0300 7F");
    now("HOLD_MAX 0040 05");
    now("HOLD_MIN 0041 05");
    EXPECT_EQ(rez_cheat_hold_count(), 3);
    EXPECT_EQ(mem(0x300), 0); // holds act at the frame call
    struct Step {
        uint8_t b40, b41; // bytes before the frame call
        uint8_t a40, a41; // after
    };
    // HOLD_MAX lowers $40 to 5 and HOLD_MIN raises $41 to 5. From 7 and 3 both write; 3 and 7 are
    // already within bounds and stay; 5 and 5 sit on the bound and need no write.
    const Step steps[] = {{7, 3, 5, 5}, {3, 7, 3, 7}, {5, 5, 5, 5}, {0xFF, 0, 5, 5}};
    uint32_t frame = 1;
    for (const Step &s : steps) {
        set(0x300, 0);
        set(0x40, s.b40);
        set(0x41, s.b41);
        g_changes.clear();
        rez_cheat_frame(frame++);
        EXPECT_EQ(mem(0x300), 0x7F);
        EXPECT_EQ(mem(0x40), s.a40) << (int)s.b40;
        EXPECT_EQ(mem(0x41), s.a41) << (int)s.b41;
        // The plain hold writes each round because $0300 was set back to 0. The first step counts
        // 1 + 1 + 1 = 3 writes, the second 1.
        size_t writes = 1 + (s.a40 != s.b40) + (s.a41 != s.b41);
        EXPECT_EQ(g_changes.size(), writes);
    }
    // A conditional hold writes only while its condition holds.
    now("HOLD 0301 11 IF 0020 & 80");
    set(0x20, 0x00);
    rez_cheat_frame(frame++);
    EXPECT_EQ(mem(0x301), 0);
    set(0x20, 0x80);
    rez_cheat_frame(frame++);
    EXPECT_EQ(mem(0x301), 0x11);
}

TEST_F(Cheat, UnholdCutsOverlappingHoldsInPlace)
{
    now("HOLD 0010 01");
    now("HOLD 0100-010F AA");
    now("HOLD 0400 02 IF 0030 >= 10");
    // $0105 lies inside $0100-$010F, so that hold splits into two pieces that keep its place ahead
    // of $0400.
    now("UNHOLD 0105");
    EXPECT_EQ(describe(), "hold 0010-0010 01, hold 0100-0104 AA, hold 0106-010F AA, hold 0400-0400 02 if 0030 >= 10");
    now("UNHOLD 0100-0104");
    EXPECT_EQ(describe(), "hold 0010-0010 01, hold 0106-010F AA, hold 0400-0400 02 if 0030 >= 10");
    // Covers $0010 whole and the first two bytes of $0106-$010F, which shrinks to start at $0108.
    now("UNHOLD 0000-0107");
    EXPECT_EQ(describe(), "hold 0108-010F AA, hold 0400-0400 02 if 0030 >= 10");
    // A new hold first replaces the holds over its range, then comes last.
    now("HOLD_MAX 010A 03");
    EXPECT_EQ(describe(),
              "hold 0108-0109 AA, hold 010B-010F AA, hold 0400-0400 02 if 0030 >= 10, hold_max 010A-010A 03");
    now("UNHOLD ALL # done");
    EXPECT_EQ(rez_cheat_hold_count(), 0);
    EXPECT_EQ(describe(), "");
}

TEST_F(Cheat, HoldTableHoldsAtMost256)
{
    char text[64];
    // Hold i covers 4i to 4i + 2 and leaves 4i + 3 free, so no two overlap and all 256 stay
    // separate; the last is $03FC-$03FE with $FF.
    for (unsigned i = 0; i < 256; i++) {
        std::snprintf(text, sizeof text, "HOLD %04X-%04X %02X", 4 * i, 4 * i + 2, i & 0xFF);
        now(text);
    }
    EXPECT_EQ(rez_cheat_hold_count(), 256);
    testing::internal::CaptureStderr();
    // $0C00 overlaps none of them, so no slot is freed. now() still expects 1: a hold dropped for
    // lack of room shows on stderr and not in the return value.
    now("HOLD 0C00 01");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cheat: more than 256 holds; $0C00 ignored\n");
    EXPECT_EQ(rez_cheat_hold_count(), 256);
    // A new hold over an existing one replaces it, so it fits.
    now("HOLD 0000-0002 77");
    EXPECT_EQ(rez_cheat_hold_count(), 256);
    // Cutting a hold in two would make 257: the upper piece is dropped, every other hold stays.
    now("UNHOLD 0005");
    // $0005 is the middle of $0004-$0006. The lower piece $0004 takes the old hold's place; $0006
    // would need one more and is lost.
    EXPECT_EQ(rez_cheat_hold_count(), 256);
    char all[16384];
    rez_cheat_describe(all, sizeof all);
    std::string d = all;
    EXPECT_EQ(d.find("hold 0004-0006"), std::string::npos);
    EXPECT_NE(d.find("hold 0004-0004 01"), std::string::npos);
    EXPECT_EQ(d.find("hold 0006-0006"), std::string::npos);
    EXPECT_NE(d.find("hold 03FC-03FE FF"), std::string::npos);
    EXPECT_NE(d.find("hold 0000-0002 77"), std::string::npos);
}

TEST_F(Cheat, DescribeLeavesOutWhatDoesNotFit)
{
    now("HOLD 0100 01 IF 0020 & 80");
    now("HOLD 0200 02");
    // The first item is 17 characters and its condition 13, 30 in all; with the separator and the
    // 17 of the second the text has 49.
    const std::string full = "hold 0100-0100 01 if 0020 & 80, hold 0200-0200 02";
    char text[128];
    // The return value is the length without the terminator. The text would fit in 50 bytes, yet
    // both items need 78 below: the room check uses a fixed 48 per item, not the item's real
    // length.
    EXPECT_EQ(rez_cheat_describe(text, sizeof text), (int)full.size());
    EXPECT_EQ(std::string(text), full);
    // 77 bytes: the first item and its condition; 47 left is under the 48 an item needs.
    EXPECT_EQ(rez_cheat_describe(text, 77), 30);
    EXPECT_EQ(std::string(text), "hold 0100-0100 01 if 0020 & 80");
    // 78 bytes: both.
    rez_cheat_describe(text, 78);
    EXPECT_EQ(std::string(text), full);
    // 48 bytes: the item; 31 left is enough for its condition; then nothing more.
    rez_cheat_describe(text, 48);
    EXPECT_EQ(std::string(text), "hold 0100-0100 01 if 0020 & 80");
    // 47 bytes: nothing.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(rez_cheat_describe(text, 47), 0);
    // The buffer was filled with x, so a 0 here shows that an empty string was written.
    EXPECT_EQ(text[0], 0);
    EXPECT_EQ(rez_cheat_describe(nullptr, 100), 0);
}

TEST_F(Cheat, ScheduleRunsInFrameOrderAndSeekWritesNothing)
{
    // Added out of frame order, so the schedule has to sort them by frame.
    at(7, "POKE 0017 07");
    at(3, "POKE 0013 03");
    at(5, "POKE 0015 05");
    at(5, "POKE 0015 06"); // same frame: after the one scheduled before it
    at(10, "HOLD 0030 99");
    // A call runs the events due up to and including its frame: 4 takes the one at 3, and 9 takes
    // 5, 5 and 7 but leaves the hold at 10.
    rez_cheat_frame(4);
    std::vector<std::pair<uint16_t, uint8_t>> want = {{0x13, 3}};
    EXPECT_EQ(g_changes, want);
    rez_cheat_frame(9);
    want = {{0x13, 3}, {0x15, 5}, {0x15, 6}, {0x17, 7}};
    EXPECT_EQ(g_changes, want);
    EXPECT_EQ(rez_cheat_hold_count(), 0);
    // An event for a frame already passed runs at the next call, never before the position.
    at(2, "POKE 0012 02");
    rez_cheat_frame(9);
    EXPECT_EQ(mem(0x12), 2);
    EXPECT_EQ(mem(0x30), 0);
    rez_cheat_frame(10); // the hold is in effect from its own frame on
    EXPECT_EQ(rez_cheat_hold_count(), 1);
    EXPECT_EQ(mem(0x30), 0x99);

    // Seeking: holds and unholds before the frame rebuild the table; pokes do nothing.
    rez_cheat_reset();
    set(0x30, 0);
    g_changes.clear();
    at(1, "POKE 0040 01");
    at(2, "HOLD 0030-0033 99");
    at(4, "UNHOLD 0031");
    at(6, "POKE 0041 01");
    at(10, "HOLD 0050 01");
    // Events before the frame count, pokes included: 1, 2, 4 and 6 make 4, and the hold at 10
    // stays ahead.
    EXPECT_EQ(rez_cheat_seek(10), 4u);
    EXPECT_EQ(describe(), "hold 0030-0030 99, hold 0032-0033 99");
    EXPECT_TRUE(g_changes.empty());
    EXPECT_EQ(mem(0x40), 0);
    EXPECT_EQ(mem(0x41), 0);
    // The hold is in the table but its byte is not written yet; that comes with the next frame
    // call.
    EXPECT_EQ(mem(0x30), 0);
    // The return value is the number of events passed so far, not those passed by this call.
    EXPECT_EQ(rez_cheat_seek(10), 4u); // nothing more before frame 10
    rez_cheat_frame(10);
    EXPECT_EQ(rez_cheat_hold_count(), 3);
    EXPECT_EQ(mem(0x30), 0x99);
    EXPECT_EQ(mem(0x31), 0);
    EXPECT_EQ(mem(0x50), 1);
    EXPECT_EQ(mem(0x40), 0); // the passed poke never runs
}

TEST_F(Cheat, ScheduleGrowsPastItsFirstSize)
{
    // Counting down adds each event with a frame lower than all those before it.
    for (int i = 199; i >= 0; i--) {
        char text[32];
        // (i & 0x7F) + 1 lies in 1 to 128 and so differs from the cleared RAM; a 0 would change
        // nothing and go unreported, and the count of 200 would fall short.
        std::snprintf(text, sizeof text, "POKE %04X %02X", 0x200 + i, (i & 0x7F) + 1);
        at((uint32_t)i, text);
    }
    rez_cheat_frame(1000);
    ASSERT_EQ(g_changes.size(), 200u);
    // Address $0200 + i was scheduled for frame i, so rising addresses prove frame order.
    for (int i = 0; i < 200; i++)
        EXPECT_EQ(g_changes[i].first, 0x200 + i);
    EXPECT_EQ(rez_cheat_schedule(0, nullptr), 0);
    rez_cheat_reset();
    EXPECT_EQ(rez_cheat_seek(1000), 0u);
}

TEST_F(Cheat, HoldKeepsAByteTheGameChangesEveryFrame)
{
    now("HOLD 0010 42");
    unsigned held = 0;
    for (uint32_t f = 1; f <= 5; f++) {
        // The byte is checked before the machine runs, since the program's INC $10 changes it
        // again during the frame.
        rez_cheat_frame(f);
        held += mem(0x10) == 0x42;
        ASSERT_EQ(rez_test::run_frames(1), 1u);
    }
    EXPECT_EQ(held, 5u);
    EXPECT_EQ(g_changes.size(), 5u); // the program had moved the byte away every frame
}

} // namespace
