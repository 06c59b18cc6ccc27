// Generic mod runtime: identifiers, value forms, option values and selection lookups.
#include "mods/package/runtime.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace VorelMod;

namespace {

// An id has 1 to 96 characters, and a dot may not stand at either end. Reserved Windows device
// names are refused by the part before the first dot, so con.txt fails while console and nul-x
// pass. The numbered names run from 1 to 9, which leaves com0 and com10 valid.
TEST(VorelRecords, ValidIdTable)
{
    const struct {
        std::string id;
        bool valid;
    } cases[] = {
        {"a", true},       {std::string(96, 'a'), true},
        {"", false},       {std::string(97, 'a'), false},
        {"Abc", false},    {"a/b", false},
        {"a b", false},    {"caf\xC3\xA9", false},
        {".a", false},     {"a.", false},
        {"a.b", true},     {"a-b_c.9", true},
        {"con", false},    {"con.txt", false},
        {"prn", false},    {"aux.x", false},
        {"nul", false},    {"com1", false},
        {"com9", false},   {"lpt1", false},
        {"lpt9.a", false}, {"console", true},
        {"com10", true},   {"com0", true},
        {"lptx", true},    {"nul-x", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(valid_id(c.id), c.valid) << "'" << c.id << "'";
}

// Outer blanks are trimmed and one pair of quotes is removed before escapes are read. A bare quote
// inside is kept, but "ab\" fails, because its backslash has nothing left to escape. A single
// quote character cannot both open and close the string.
TEST(VorelRecords, ParseStringTable)
{
    const struct {
        std::string value;
        bool ok;
        std::string out;
    } cases[] = {
        {R"("a\"b")", true, "a\"b"}, {R"("a\qb")", false, ""}, {R"("ab\")", false, ""},
        {R"("a"b")", true, "a\"b"},  {"  \"x\"  ", true, "x"}, {"x", false, ""},
        {"\"", false, ""},           {"\"\"", true, ""},       {R"("\\\n\r\t")", true, "\\\n\r\t"},
    };
    for (const auto &c : cases) {
        // The preset text shows that a failed parse leaves the caller's string alone.
        std::string out = "unchanged";
        EXPECT_EQ(parse_string(c.value, out), c.ok) << c.value;
        EXPECT_EQ(out, c.ok ? c.out : "unchanged") << c.value;
    }
}

// Blanks around the number and a leading plus are accepted; digit separators, hex and fractions
// are not. The whole int64_t range parses, and one step beyond either end fails instead of
// wrapping.
TEST(VorelRecords, ParseIntAndBoolTables)
{
    const struct {
        std::string value;
        bool ok;
        int64_t out;
    } ints[] = {
        {"+5", true, 5},
        {"-0", true, 0},
        {"42", true, 42},
        {"1_000", false, 0},
        {"0x10", false, 0},
        {"1.5", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"9223372036854775808", false, 0},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"-9223372036854775809", false, 0},
        {" 7 ", true, 7},
    };
    for (const auto &c : ints) {
        // No row expects -99, so finding it afterwards proves that the failed parse wrote nothing.
        int64_t out = -99;
        EXPECT_EQ(parse_int(c.value, out), c.ok) << c.value;
        EXPECT_EQ(out, c.ok ? c.out : -99) << c.value;
    }
    bool b = false;
    EXPECT_TRUE(parse_bool(" true ", b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(parse_bool("false", b));
    EXPECT_FALSE(b);
    EXPECT_FALSE(parse_bool("True", b));
    EXPECT_FALSE(parse_bool("1", b));
}

TEST(VorelRecords, QuoteTomlRoundTrip)
{
    std::string text = "\t\"\\";
    // Tab, quote and backslash each become two characters, and the enclosing quotes add two more:
    // 3 x 2 + 2 = 8.
    std::string quoted = quote_toml(text);
    EXPECT_EQ(quoted, "\"\\t\\\"\\\\\"");
    EXPECT_EQ(quoted.size(), 8u);
    std::string back;
    ASSERT_TRUE(parse_string(quoted, back));
    EXPECT_EQ(back, text);
    // Line breaks are escaped as well, so a quoted value stays on one line.
    EXPECT_EQ(quote_toml("a\nb\r"), "\"a\\nb\\r\"");
    EXPECT_EQ(trim(" \t\r\n\v\fx y\r\n"), "x y");
}

// Values are checked as text against the option's type. An integer must lie between min and max
// and be a whole number of steps above min: with 0, 10 and 5, the value 3 fails though it is in
// range. Off-step, out-of-range and unparsable integers share one message.
TEST(VorelRecords, OptionValueTable)
{
    Option integer;
    integer.label = "Speed";
    integer.type = OptionType::integer;
    integer.min = 0, integer.max = 10, integer.step = 5;
    // The type is left unset here, since a default Option is a boolean.
    Option boolean;
    boolean.label = "Flag";
    Option choice;
    choice.label = "Mode";
    choice.type = OptionType::choice;
    // Each pair is the stored value and then its label. Only the value is accepted, so "fast"
    // passes and "Fast" does not.
    choice.choices = {{"fast", "Fast"}, {"slow", "Slow"}};
    const struct {
        const Option *option;
        std::string value;
        std::string message; // empty: accepted
    } cases[] = {
        {&integer, "0", ""},
        {&integer, "5", ""},
        {&integer, "10", ""},
        {&integer, "3", "Speed is outside its allowed range"},
        {&integer, "11", "Speed is outside its allowed range"},
        {&integer, "-5", "Speed is outside its allowed range"},
        {&integer, "x", "Speed is outside its allowed range"},
        {&boolean, "true", ""},
        {&boolean, "false", ""},
        {&boolean, " true", "Flag must be true or false"},
        {&boolean, "True", "Flag must be true or false"},
        {&choice, "fast", ""},
        {&choice, "Fast", "Mode has an unknown choice"},
    };
    // Booleans are stricter here than in parse_bool: " true" is refused, as no trimming takes
    // place. The preset "none" shows that message is written only on rejection.
    for (const auto &c : cases) {
        std::string message = "none";
        bool ok = validate_option_value(*c.option, c.value, &message);
        EXPECT_EQ(ok, c.message.empty()) << c.value;
        EXPECT_EQ(message, c.message.empty() ? "none" : c.message) << c.value;
    }
    // With a step of 0 even the minimum is rejected. Passing nullptr for the message is allowed.
    Option zero_step = integer;
    zero_step.step = 0;
    for (const char *v : {"0", "5", "10"})
        EXPECT_FALSE(validate_option_value(zero_step, v, nullptr)) << v;
    // Extreme bounds do not overflow.
    Option wide = integer;
    // The distance from min to max is 2^64 - 1, which does not fit in int64_t. It is odd, so with
    // a step of 2 the maximum is off the grid, while the minimum has distance 0 and passes.
    wide.min = INT64_MIN, wide.max = INT64_MAX, wide.step = 2;
    EXPECT_TRUE(validate_option_value(wide, "-9223372036854775808", nullptr));
    EXPECT_FALSE(validate_option_value(wide, "9223372036854775807", nullptr));
}

// The version given here should equal the catalog key it is stored under, because the tests read
// it back to see which entry was picked.
Package make_package(const std::string &id, const std::string &version)
{
    Package p;
    p.id = id;
    p.version = version;
    Feature f;
    f.id = "main";
    p.features.push_back(f);
    return p;
}

TEST(VorelRecords, SelectedPackageByTextOrder)
{
    Runtime rt;
    EXPECT_EQ(selected_package(rt, "pkg"), nullptr);
    rt.catalog["pkg"]["1.10.0"] = make_package("pkg", "1.10.0");
    rt.catalog["pkg"]["1.9.0"] = make_package("pkg", "1.9.0");
    ASSERT_NE(selected_package(rt, "pkg"), nullptr);
    // Versions compare as text, not as numbers: "1.9.0" beats "1.10.0" because '9' sorts after
    // '1'.
    EXPECT_EQ(selected_package(rt, "pkg")->version, "1.9.0");
    rt.selections["pkg"].version = "1.10.0";
    EXPECT_EQ(selected_package(rt, "pkg")->version, "1.10.0");
    // A selected version that is not in the catalog falls back to the last one in text order
    // instead of giving null.
    rt.selections["pkg"].version = "2.0";
    EXPECT_EQ(selected_package(rt, "pkg")->version, "1.9.0");
    // The single entry is the one this test made by indexing; the lookups add none.
    EXPECT_EQ(rt.selections.size(), 1u);
    // Indexing creates a package id with no versions, which is looked up like an unknown one.
    rt.catalog["empty"];
    EXPECT_EQ(selected_package(rt, "empty"), nullptr);
}

TEST(VorelRecords, ResourcePathCreatesSelection)
{
    Runtime rt;
    Package p = make_package("pkg", "1.0");
    Resource r;
    r.feature = "main";
    r.id = "rom";
    // Asking for a path has a side effect: it creates the package and feature selection entries
    // and fills in the version. It does not mark the feature as chosen and stores no empty path
    // for the resource.
    EXPECT_EQ(resource_path(rt, p, p.features[0], r), "");
    ASSERT_EQ(rt.selections.count("pkg"), 1u);
    EXPECT_EQ(rt.selections["pkg"].version, "1.0");
    ASSERT_EQ(rt.selections["pkg"].features.count("main"), 1u);
    EXPECT_FALSE(rt.selections["pkg"].features["main"].enabled_set);
    EXPECT_TRUE(rt.selections["pkg"].features["main"].resources.empty());
    rt.selections["pkg"].features["main"].resources["rom"] = "/x/y.nes";
    EXPECT_EQ(resource_path(rt, p, p.features[0], r), "/x/y.nes");
    const std::pair<const char *, bool> formats[] = {
        {"folder", true}, {"directory", true}, {"Directory", false}, {"file", false}, {"", false}};
    for (const auto &[format, folder] : formats) {
        r.format = format;
        EXPECT_EQ(resource_is_directory(r), folder) << format;
    }
    // The result points into the package's own vector, so it is valid only while that vector is
    // neither changed nor destroyed.
    EXPECT_EQ(find_feature(p, "main"), &p.features[0]);
    EXPECT_EQ(find_feature(p, "other"), nullptr);
}

// state() returns the runtime of the innermost live ActiveScope and throws when there is none.
// Scopes nest, and each one puts back the previous runtime when it ends.
TEST(VorelRecords, ActiveRuntimeIsPerScope)
{
    EXPECT_THROW(state(), std::logic_error);
    try {
        state();
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "no active mod context");
    }
    Runtime a, b;
    {
        ActiveScope outer(&a);
        EXPECT_EQ(&state(), &a);
        try {
            ActiveScope inner(&b);
            EXPECT_EQ(&state(), &b);
            // Leaving by exception destroys inner before the handler runs, so the outer runtime
            // must be active again afterwards.
            throw std::runtime_error("escape");
        } catch (const std::runtime_error &) {
        }
        EXPECT_EQ(&state(), &a);
    }
    EXPECT_EQ(active_runtime, nullptr);
    // A new runtime starts as the records describe.
    EXPECT_TRUE(a.validation.ok);
    EXPECT_TRUE(a.committed_validation.ok);
    EXPECT_FALSE(a.initialized);
    EXPECT_FALSE(a.committed);
    EXPECT_EQ(a.identity, (std::array<uint8_t, 32>{}));
    EXPECT_EQ(a.current_plugin, nullptr);
}

} // namespace
