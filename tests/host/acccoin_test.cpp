// AccuracyCoin driver: the menu-table walk and report over a synthetic PRG, the start-all driver
// and the spam driver over scripted RAM, and the bounded walk over a PRG without terminators.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/hw_machine.h"
#include "host/rez_acccoin.h"
#include "hw/ppu/hw_ppu.h"
#include "runtime/game_rez.h"
#include "runtime/rez_run.h"
#include "support/machine_support.h"

namespace {

// A 32 KB PRG with the cartridge's menu layout, built from pages of (name, result address).
struct Entry {
    std::string name;
    uint16_t result;
};
struct Page {
    std::string title;
    std::vector<Entry> entries;
};

std::vector<uint8_t> build_prg(const std::vector<Page> &pages)
{
    std::vector<uint8_t> prg(0x8000, 0xEA);
    uint32_t at = 0x100 + 2 * (uint32_t)pages.size(); // the first page follows the table
    for (size_t p = 0; p < pages.size(); p++) {
        uint16_t address = (uint16_t)(0x8000 + at);
        prg[0x100 + 2 * p] = (uint8_t)address;
        prg[0x101 + 2 * p] = (uint8_t)(address >> 8);
        auto text = [&](const std::string &s) {
            for (char c : s)
                prg[at++] = (uint8_t)c;
            prg[at++] = 0xFF;
        };
        text(pages[p].title);
        for (const Entry &e : pages[p].entries) {
            text(e.name);
            prg[at++] = (uint8_t)e.result;
            prg[at++] = (uint8_t)(e.result >> 8);
            prg[at++] = 0x34; // the routine's address
            prg[at++] = 0x92;
        }
        prg[at++] = 0xFF;
    }
    return prg;
}

const std::string LONG_NAME = std::string(100, 'L') + "\x01tail";

std::vector<Page> menu()
{
    return {
        {"CPU Behavior", {{"Passes", 0x400}, {"Header", 0x3FF}, {"Passes with code", 0x401}, {"Fails", 0x402}}},
        {"Page two", {{"Skipped", 0x403}, {"Not run", 0x404}, {LONG_NAME, 0x405}, {"Name\twith tab", 0x406}}},
    };
}

// The output written to a temporary stream.
struct Capture {
    FILE *file = std::tmpfile();
    ~Capture()
    {
        if (file)
            std::fclose(file);
    }
    std::string text()
    {
        std::fflush(file);
        std::rewind(file);
        std::string out;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            out.append(buffer, n);
        return out;
    }
};

TEST(AccCoinReport, CountsEveryTestAndPrintsFailuresAndUnrun)
{
    std::vector<uint8_t> prg = build_prg(menu());
    std::vector<uint8_t> ram(0x800, 0);
    ram[0x400] = 0x01;           // passed
    ram[0x3FF] = 0x02;           // not a test: never counted
    ram[0x401] = 0x01 | 11 << 2; // passed with code B
    ram[0x402] = 0x02 | 3 << 2;  // failed, error 3
    ram[0x403] = 0xFF;           // skipped
    ram[0x404] = 0x00;           // not run
    ram[0x405] = 0x02;           // failed, error 0
    ram[0x406] = 0x03;           // still running: bit 0 counts it as passed
    Capture c;
    ASSERT_NE(c.file, nullptr);
    acccoin_result stored{};
    acccoin_result r = acccoin_report(&stored, prg.data(), (uint32_t)prg.size(), ram.data(), c.file, 0);
    EXPECT_EQ(r.tests, 7);
    EXPECT_EQ(r.passed, 3);
    EXPECT_EQ(r.failed, 2);
    EXPECT_EQ(r.skipped, 1);
    EXPECT_EQ(r.not_run, 1);
    EXPECT_EQ(std::memcmp(&stored, &r, sizeof r), 0);
    const std::string cut = std::string(95, 'L');
    char line[256];
    std::snprintf(line, sizeof line, "  [FAIL] %-28s $405=02 (error 0)\n", cut.c_str());
    EXPECT_EQ(c.text(), "  [FAIL] Fails                        $402=0E (error 3)\n"
                        "  [----] Not run                      $404=00\n" +
                            std::string(line) + "AccuracyCoin: 3/7 passed, 2 failed, 1 skipped, 1 not run\n");
}

TEST(AccCoinReport, VerbosePrintsPagesAndEveryTest)
{
    std::vector<uint8_t> prg = build_prg(menu());
    std::vector<uint8_t> ram(0x800, 0);
    ram[0x400] = 0x01;
    ram[0x401] = 0x01 | 11 << 2;
    ram[0x402] = 0x02 | 12 << 2;
    ram[0x403] = 0xFF;
    ram[0x406] = 0x01;
    Capture c;
    acccoin_report(nullptr, prg.data(), (uint32_t)prg.size(), ram.data(), c.file, 1);
    std::string text = c.text();
    EXPECT_EQ(text.find("Page 1: CPU Behavior\n"), 0u) << text;
    EXPECT_NE(text.find("  [PASS] Passes                       $400=01\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  [PASS] Passes with code             $401=2D (code B)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  [FAIL] Fails                        $402=32 (error C)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Page 2: Page two\n  [SKIP] Skipped                      $403=FF\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("  [PASS] Name?with tab                $406=01\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Header"), std::string::npos);
}

TEST(AccCoinReport, EmptyOrBrokenTablesEndTheWalk)
{
    std::vector<uint8_t> ram(0x800, 0);
    // A first pointer below $8102: no pages.
    std::vector<uint8_t> prg(0x8000, 0xEA);
    prg[0x100] = 0x01;
    prg[0x101] = 0x81;
    Capture c;
    acccoin_result r = acccoin_report(nullptr, prg.data(), (uint32_t)prg.size(), ram.data(), c.file, 0);
    EXPECT_EQ(r.tests, 0);
    EXPECT_EQ(c.text(), "AccuracyCoin: 0/0 passed, 0 failed, 0 skipped, 0 not run\n");
    // A page whose texts never end: the walk stops after one pass over the PRG.
    std::vector<uint8_t> endless(0x4000, 'A');
    endless[0x100] = 0x04;
    endless[0x101] = 0x81; // one page, at $8104 (the 16 KB PRG is mirrored)
    r = acccoin_report(nullptr, endless.data(), (uint32_t)endless.size(), ram.data(), nullptr, 1);
    EXPECT_EQ(r.tests, 0);
    EXPECT_EQ(entry_result(endless.data(), (uint32_t)endless.size(), 0, 0), 0);
    // Titles end but entries never do: every walk stays bounded.
    std::vector<uint8_t> no_end(0x4000, 0x10);
    no_end[0x100] = 0x04;
    no_end[0x101] = 0x81;
    no_end[0x104] = 0xFF; // empty title
    for (uint32_t i = 0x105; i + 1 < 0x4000; i += 6)
        no_end[i + 1] = 0xFF; // one-character names with result $1010, and no end marker
    r = acccoin_report(nullptr, no_end.data(), (uint32_t)no_end.size(), ram.data(), nullptr, 0);
    EXPECT_GT(r.tests, 0);
    EXPECT_LT(r.tests, 0x4000);
    // Null PRG or RAM.
    r = acccoin_report(nullptr, nullptr, 0, ram.data(), nullptr, 0);
    EXPECT_EQ(r.tests, 0);
    r = acccoin_report(nullptr, prg.data(), (uint32_t)prg.size(), nullptr, nullptr, 0);
    EXPECT_EQ(r.tests, 0);
}

TEST(AccCoinReport, EntryResultCountsEveryEntryOfThePage)
{
    std::vector<uint8_t> prg = build_prg(menu());
    const uint32_t size = (uint32_t)prg.size();
    struct Case {
        uint32_t page, index;
        uint16_t result;
    } cases[] = {{0, 0, 0x400}, {0, 1, 0x3FF}, {0, 2, 0x401}, {0, 3, 0x402}, {0, 4, 0},
                 {1, 0, 0x403}, {1, 2, 0x405}, {1, 3, 0x406}, {2, 0, 0},     {99, 0, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(entry_result(prg.data(), size, c.page, c.index), c.result) << c.page << "/" << c.index;
}

// ---- the start-all driver ----

TEST(AccCoinDriver, StartsEveryTestAndWaitsForTheEnd)
{
    acccoin_driver d;
    std::memset(&d, 0x5A, sizeof d);
    acccoin_driver_init(&d);
    EXPECT_EQ(d.state, 0u);
    std::vector<uint8_t> ram(0x800, 0);
    std::vector<uint8_t> buttons;
    auto tick = [&] { buttons.push_back(acccoin_driver_tick(&d, ram.data())); };
    ram[0xEC] = 0x20; // menu up from the start
    for (int i = 0; i < 31; i++)
        tick();
    EXPECT_EQ(d.state, 1u); // after more than 30 frames
    for (int i = 0; i < 4; i++)
        tick();
    EXPECT_EQ(d.state, 2u);
    EXPECT_EQ(std::vector<uint8_t>(buttons.end() - 4, buttons.end()), std::vector<uint8_t>(4, 0x10));
    // No run seen within 120 frames: Start again.
    for (int i = 0; i < 121; i++)
        tick();
    EXPECT_EQ(d.state, 1u);
    for (int i = 0; i < 4; i++)
        tick();
    ram[0x35] = 1; // tests run
    tick();
    EXPECT_EQ(d.state, 3u);
    for (int i = 0; i < 500; i++)
        tick();
    EXPECT_EQ(d.state, 3u);
    // Finished for 59 frames, then a frame that looks running again: the count starts over.
    ram[0x35] = 0;
    for (int i = 0; i < 59; i++)
        tick();
    ram[0x35] = 1;
    tick();
    ram[0x35] = 0;
    for (int i = 0; i < 59; i++)
        tick();
    EXPECT_EQ(d.state, 3u);
    tick();
    EXPECT_EQ(d.state, 4u);
    for (int i = 0; i < 120; i++)
        tick();
    EXPECT_EQ(d.done, 0);
    tick();
    EXPECT_EQ(d.done, 1);
    EXPECT_EQ(d.timed_out, 0);
    EXPECT_EQ(d.state, 5u);
    tick();
    size_t starts = 0;
    for (uint8_t b : buttons)
        starts += b == 0x10;
    EXPECT_EQ(starts, 8u); // Start held 4 frames, twice; nothing else pressed
    for (uint8_t b : buttons)
        EXPECT_TRUE(b == 0 || b == 0x10);
}

TEST(AccCoinDriver, GivesUpWhenTheMenuNeverComesUp)
{
    acccoin_driver d;
    acccoin_driver_init(&d);
    std::vector<uint8_t> ram(0x800, 0);
    ram[0xEC] = 9;
    for (int i = 0; i < 3600; i++)
        EXPECT_EQ(acccoin_driver_tick(&d, ram.data()), 0);
    EXPECT_EQ(d.done, 0);
    acccoin_driver_tick(&d, ram.data());
    EXPECT_EQ(d.done, 1);
    EXPECT_EQ(d.timed_out, 1);
    EXPECT_EQ(d.state, 5u);
}

TEST(AccCoinDriver, TestsThatNeverFinishTimeOut)
{
    acccoin_driver d;
    acccoin_driver_init(&d);
    d.state = 3;
    std::vector<uint8_t> ram(0x800, 0);
    ram[0xEC] = 0x20;
    ram[0x35] = 1;
    for (int i = 0; i < 72000; i++)
        acccoin_driver_tick(&d, ram.data());
    EXPECT_EQ(d.state, 3u);
    acccoin_driver_tick(&d, ram.data());
    EXPECT_EQ(d.state, 4u);
    EXPECT_EQ(d.timed_out, 1);
    EXPECT_EQ(d.done, 0);
}

// ---- the spam driver ----

TEST(AccCoinSpam, WalksToTheRowAndCountsResults)
{
    std::vector<uint8_t> prg = build_prg(menu());
    acccoin_spam s;
    acccoin_spam_init(&s, prg.data(), (uint32_t)prg.size(), 1, 2, 0, 1);
    EXPECT_EQ(s.xorshift, 1u); // seed 0 is seed 1
    EXPECT_EQ(s.result_row, 0x405);
    EXPECT_EQ(s.result_next, 0x406);
    std::vector<uint8_t> ram(0x800, 0);
    Capture c;
    auto tick = [&] { return acccoin_spam_tick(&s, ram.data(), c.file); };
    ram[0xEC] = 0x20;
    ram[0x14] = 0;
    for (int i = 0; i < 31; i++)
        EXPECT_EQ(tick(), 0);
    EXPECT_EQ(s.state, 1u);
    // Wrong page: Right on coin flips only.
    unsigned rights = 0;
    for (int i = 0; i < 64; i++) {
        uint8_t b = tick();
        EXPECT_TRUE(b == 0 || b == 0x01);
        rights += b == 0x01;
    }
    EXPECT_GT(rights, 10u);
    EXPECT_LT(rights, 54u);
    ram[0x14] = 1;
    EXPECT_EQ(tick(), 0);
    EXPECT_EQ(s.state, 2u);
    ram[0x16] = 0xFF; // on the header: Down on coin flips
    for (int i = 0; i < 8; i++) {
        uint8_t b = tick();
        EXPECT_TRUE(b == 0 || b == 0x04);
    }
    ram[0x16] = 0;
    EXPECT_EQ(tick(), 0);
    EXPECT_EQ(s.state, 3u);
    ram[0x16] = 1;
    uint8_t b = tick();
    EXPECT_TRUE(b == 0 || b == 0x04);
    ram[0x16] = 2;
    EXPECT_EQ(tick(), 0);
    EXPECT_EQ(s.state, 4u);
    // Hammering: A on coin flips, the cursor moved between the two rows.
    const uint32_t frames_before = s.frames;
    ram[0x405] = 3; // running
    tick();
    ram[0x405] = 0x05; // passed
    tick();
    ram[0x405] = 3;
    ram[0x406] = 3;
    tick();
    ram[0x405] = 0x0A; // failed, error 2
    tick();
    for (int i = 0; i < 20; i++) {
        b = tick(); // the next row stays at 3: never counted
        EXPECT_EQ(b & ~(0x80 | 0x08 | 0x04), 0);
    }
    EXPECT_EQ(s.results, 2u);
    EXPECT_EQ(s.passes, 1u);
    char fail[128];
    std::snprintf(fail, sizeof fail, "frame %u: row 2 FAIL error 2 ($405=0A) after 2 results\n", frames_before + 4);
    EXPECT_EQ(c.text(), "spam: page 2 row 2, results $405 and $406\n" + std::string(fail));
}

TEST(AccCoinSpam, SeedsGiveTheirOwnSequences)
{
    std::vector<uint8_t> prg = build_prg(menu());
    std::vector<uint8_t> ram(0x800, 0);
    auto run = [&](uint32_t seed, int dpad) {
        acccoin_spam s;
        acccoin_spam_init(&s, prg.data(), (uint32_t)prg.size(), 0, 0, seed, dpad);
        s.state = 4;
        std::string buttons;
        for (int i = 0; i < 64; i++)
            buttons += (char)acccoin_spam_tick(&s, ram.data(), nullptr);
        return buttons;
    };
    EXPECT_EQ(run(0, 0), run(1, 0));
    EXPECT_NE(run(1, 0), run(2, 0));
    std::string no_dpad = run(7, 0), dpad = run(7, 1);
    for (char c : no_dpad)
        EXPECT_TRUE(c == 0 || (uint8_t)c == 0x80);
    bool moved = false;
    for (char c : dpad)
        moved |= ((uint8_t)c & 0x0C) != 0;
    EXPECT_TRUE(moved);
    // Past the page's entries the watched addresses are 0 and nothing is counted.
    acccoin_spam s;
    acccoin_spam_init(&s, prg.data(), (uint32_t)prg.size(), 0, 3, 5, 0);
    EXPECT_EQ(s.result_row, 0x402);
    EXPECT_EQ(s.result_next, 0);
}

// ---- the real cartridge on the interpreter-only program ----

// The span renderer's approximation and hand-over counters at one moment.
struct Approx {
    uint64_t pipe = 0, oam = 0, handovers = 0;
};

Approx approx_now() { return Approx{pn_hr_pipe_approx, pn_hr_oam_read_approx, pn_hr_handovers}; }

// One test of the menu as the verbose report lists it.
struct CartTest {
    std::string name;
    uint16_t address = 0;
    uint8_t result = 0;
    Approx counted; // approximations counted between the previous result written and this one
};

// One start-all run of the cartridge on the chosen picture unit.
struct CartridgeRun {
    bool loaded = false;
    acccoin_driver driver{};
    acccoin_result result{};
    unsigned frames = 0;
    std::string report; // failed tests and the total line
    std::vector<CartTest> tests;
};

// Boots the cartridge on the reference (native 0) or the span renderer (native 1) and plays it
// with the start-all driver. The tests run one after the other and each writes its result byte
// when it ends, so the counters that moved between two result writes belong to the later test.
CartridgeRun run_cartridge(int native)
{
    CartridgeRun run;
    const std::string rel = "AccuracyCoin/AccuracyCoin.nes";
    std::vector<uint8_t> image;
    std::string error;
    if (!rez_test::read_file(rez_test::testrom_path(rel), image, &error)) {
        ADD_FAILURE() << error;
        return run;
    }
    if (image.size() < 16u || image.size() < 16u + (size_t)image[4] * 16384) {
        ADD_FAILURE() << "short image: " << image.size() << " bytes";
        return run;
    }
    const uint8_t saved = ppu_native_enabled;
    ppu_native_enabled = native ? 1 : 0;
    const bool booted = rez_test::boot_image(image, rez_test::BootOptions{}, &error);
    ppu_native_enabled = saved;
    if (!booted) {
        ADD_FAILURE() << error;
        return run;
    }
    run.loaded = true;
    acccoin_driver_init(&run.driver);
    const uint8_t *ram = rez_cpu_ram();
    std::vector<uint8_t> last(ram + 0x400, ram + 0x500);
    std::vector<Approx> counted(0x100);
    Approx mark = approx_now();
    while (!run.driver.done && run.frames < 80000) {
        rez_set_controller(0, acccoin_driver_tick(&run.driver, ram));
        rez_run_frame();
        run.frames++;
        for (unsigned a = 0; a < 0x100; a++) {
            if (ram[0x400 + a] == last[a])
                continue;
            last[a] = ram[0x400 + a];
            const Approx now = approx_now();
            counted[a] = Approx{now.pipe - mark.pipe, now.oam - mark.oam, now.handovers - mark.handovers};
            mark = now;
        }
    }
    const uint32_t prg_size = (uint32_t)image[4] * 16384;
    Capture c, v;
    run.result = acccoin_report(nullptr, image.data() + 16, prg_size, ram, c.file, 0);
    acccoin_report(nullptr, image.data() + 16, prg_size, ram, v.file, 1);
    run.report = c.text();
    // "  [PASS] <name padded to 28> $ADR=VV..." per test.
    const std::string verbose = v.text();
    size_t at = 0;
    while (at < verbose.size()) {
        size_t eol = verbose.find('\n', at);
        if (eol == std::string::npos)
            eol = verbose.size();
        const std::string line = verbose.substr(at, eol - at);
        at = eol + 1;
        unsigned address = 0, value = 0;
        if (line.size() < 9 + 28 + 8 || line.compare(0, 3, "  [") != 0 ||
            std::sscanf(line.c_str() + 9 + 28, " $%3x=%2x", &address, &value) != 2 || address < 0x400 ||
            address > 0x4FF)
            continue;
        CartTest t;
        t.name = line.substr(9, 28);
        t.name.erase(t.name.find_last_not_of(' ') + 1);
        t.address = (uint16_t)address;
        t.result = (uint8_t)value;
        t.counted = counted[address - 0x400];
        run.tests.push_back(t);
    }
    return run;
}

TEST(AccCoinCartridge, StartAllDriverPlaysEveryTestToItsEnd)
{
    REZ_REQUIRE_TESTROM("AccuracyCoin/AccuracyCoin.nes");
    ASSERT_EQ(rez_native_program_name, nullptr) << "this program carries no translated image";
    // The pass count is the reference picture unit's (the span renderer's: see the test below).
    const CartridgeRun run = run_cartridge(0);
    ASSERT_TRUE(run.loaded);
    const acccoin_result &r = run.result;
    std::printf("%s(%u frames)\n", run.report.c_str(), run.frames);
    EXPECT_TRUE(run.driver.done);
    EXPECT_FALSE(run.driver.timed_out);
    EXPECT_EQ(r.tests, 141);
    EXPECT_EQ(r.not_run, 0);
    EXPECT_EQ(r.passed + r.failed + r.skipped, 141);
    EXPECT_EQ(run.tests.size(), 141u);
    EXPECT_EQ(r.passed, 141) << run.report;
    char total[96];
    std::snprintf(total, sizeof total, "AccuracyCoin: %d/141 passed, %d failed, 0 skipped, 0 not run\n", r.passed,
                  r.failed);
    EXPECT_NE(run.report.find(total), std::string::npos) << run.report;
}

// The tests where the span renderer would have to approximate the picture unit (it used to pass
// them only on the reference unit): rendering switched off and on inside lines, the data port
// and OAM read while rendering. From the dot where it would approximate, it hands the rest of
// that frame to the reference unit, whose internal state it rebuilds exactly, so these pass too.
struct HandedOver {
    const char *name;
    const char *why;
    // Approximations still counted: rendering switched on inside a frame after it was off since
    // an earlier one (the shift registers' leftovers of that frame are kept by neither unit;
    // BG Serial In does so while it prepares, before what it tests).
    uint64_t left = 0;
};
const HandedOver handed_over[] = {
    // The background and sprite shift registers keep stale data while rendering is off.
    {"Stale BG Shift Registers", "stale background and sprite shifters"},
    {"Stale Sprite Shift Regs", "sprite shifters frozen while rendering is off"},
    {"BG Serial In", "ones shifted into the background register", 1},
    {"OAM Corruption", "OAM row copy after rendering switched off"},
    // $2007 reads during rendering take the byte of the fetch on their dot.
    {"$2007 Stress Test", "$2007 reads during rendering"},
    // A $2007 read strobe on a fetch's address-latch dot leaves the read byte in the latch.
    {"ALE + Read", "$2007 read meeting a fetch's address latch"},
};

// The same start-all run on the span renderer: every test passes, and the tests above ran with
// the hand-over to the reference unit and without a counted approximation.
TEST(AccCoinCartridge, SpanRendererPassesEveryTestByHandingOverWhereItWouldApproximate)
{
    REZ_REQUIRE_TESTROM("AccuracyCoin/AccuracyCoin.nes");
    ASSERT_EQ(rez_native_program_name, nullptr) << "this program carries no translated image";
    const uint64_t handovers0 = pn_hr_handovers;
    const CartridgeRun run = run_cartridge(1);
    ASSERT_TRUE(run.loaded);
    std::printf("span renderer:\n%s(%u frames, %llu frames handed over)\n", run.report.c_str(), run.frames,
                (unsigned long long)(pn_hr_handovers - handovers0));
    EXPECT_TRUE(run.driver.done);
    EXPECT_FALSE(run.driver.timed_out);
    EXPECT_EQ(run.result.tests, 141);
    EXPECT_EQ(run.result.not_run, 0);
    ASSERT_EQ(run.tests.size(), 141u);
    EXPECT_EQ(run.result.passed, 141) << run.report;
    for (const CartTest &t : run.tests)
        EXPECT_EQ(t.result & 3, 1) << t.name << " fails on the span renderer: $" << std::hex << t.address << "="
                                   << (unsigned)t.result;
    for (const HandedOver &h : handed_over) {
        const CartTest *test = nullptr;
        for (const CartTest &t : run.tests)
            if (t.name == h.name)
                test = &t;
        ASSERT_NE(test, nullptr) << h.name << " is not on the cartridge's menu";
        EXPECT_EQ(test->result, 0x01) << h.name;
        EXPECT_GT(test->counted.handovers, 0u) << h.name << " (" << h.why << ") ran without a hand-over";
        EXPECT_LE(test->counted.pipe + test->counted.oam, h.left) << h.name << " (" << h.why << ") was approximated";
    }
    // A test that ends the same on both units without a hand-over, for contrast: the counters
    // moved only in the tests that switch rendering inside lines or use the ports while rendering.
    for (const CartTest &t : run.tests) {
        if (t.name == "Sprite 0 Hit behavior") {
            EXPECT_EQ(t.result, 0x01);
            EXPECT_EQ(t.counted.pipe + t.counted.oam + t.counted.handovers, 0u) << t.name;
        }
    }
}

} // namespace
