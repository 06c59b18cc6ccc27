// Shared set-up of the game mods' tests: the game fixture cartridge booted with the session
// started (the game's power callback took its PRG copy), frames driven the way the host drives
// them (game buttons, pads, the frame, the frame end), the ROM file read for independent checks,
// and runs of the zv4_fixture program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/zv4_host.h"
#include "host/program_run.h"
#include "runtime/mod_function_hooks.h"
#include "runtime/rez_mod_state.h"
#include "runtime/rez_mod.h"
#include "runtime/rez_session.h"
#include "support/machine_support.h"

namespace zv4_test {

inline std::vector<uint8_t> rom_file() { return program_test::read_bytes(ZV4_ROM); }

// The PRG part of the ROM file (after the 16-byte header).
inline std::vector<uint8_t> rom_prg()
{
    std::vector<uint8_t> rom = rom_file();
    if (rom.size() < 16)
        return {};
    return std::vector<uint8_t>(rom.begin() + 16, rom.end());
}

// One frame as the host runs it: game-button words of players 1 and 2, pads, frame, frame end.
inline void frame(uint8_t pad1 = 0, uint32_t game1 = 0, uint8_t pad2 = 0, uint32_t game2 = 0)
{
    const uint32_t words[2] = {game1, game2};
    rez_session_game_input(words, 2);
    uint8_t pads[2] = {pad1, pad2};
    rez_session_input(pads);
    rez_test::run_frames(1);
    rez_session_frame_end();
}

// The fixture booted, run into its first stage and the session started.
class Zv4Booted : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        rez_test::BootOptions options;
        options.ram_init = 1;
        ASSERT_TRUE(rez_test::boot_file(ZV4_ROM, options, &error)) << error;
        // The stage entry draws two screens with the picture off (some 30 frames); then the
        // frames count up in $60.
        for (int i = 0; i < 200 && rez_mod_peek(0x60) < 3; i++)
            ASSERT_EQ(rez_test::run_frames(1), 1u);
        ASSERT_GE(rez_mod_peek(0x60), 3) << "the fixture did not enter its stage";
        ASSERT_EQ(rez_mod_peek(0x0300), 1);
        ASSERT_EQ(rez_session_start(), 1);
        ASSERT_EQ(zv4_cart_ready(), 1);
    }
    void TearDown() override
    {
        zv4_controls_set(0);
        // A test that opened a mod catalog leaves the session as the next test expects it: closed.
        rez_session_reset_for_tests();
    }
};

// Runs zv4_fixture with args in a scratch folder named after the test.
inline program_test::run_result run_fixture(const std::vector<std::string> &args, const std::string &dir)
{
    return program_test::run(ZV4_FIXTURE, args, dir);
}

// Runs python3 with a script and arguments; the exit code (0 when the script's checks held).
inline int python(const std::string &script, const std::vector<std::string> &args, const std::string &dir,
                  std::string *out)
{
    program_test::write_bytes(dir + "/check.py", std::vector<uint8_t>(script.begin(), script.end()));
    std::vector<std::string> all = {dir + "/check.py"};
    all.insert(all.end(), args.begin(), args.end());
    program_test::run_result r = program_test::run("/usr/bin/python3", all, dir);
    if (out)
        *out = r.out + r.err;
    return r.code;
}

// A save section's bytes through its registered getter (empty when it is not registered).
inline std::vector<uint8_t> section(const char *id)
{
    for (int i = 0; i < nes_mod_savestate_hook_count(); i++)
        if (std::strcmp(nes_mod_savestate_hook_id_at(i), id) == 0) {
            std::vector<uint8_t> bytes(65536);
            const int32_t n = nes_mod_savestate_hook_get_at(i)(bytes.data(), (uint32_t)bytes.size());
            bytes.resize(n < 0 ? 0 : (size_t)n);
            return bytes;
        }
    return {};
}

// One row of a save section's validator table: the byte at offset of a good image set to value,
// and whether the validator takes the result.
struct byte_case {
    const char *name;
    size_t offset;
    uint8_t value;
    int taken;
};

// A save section's registered validator, or null.
inline nes_mod_savestate_validate_fn validator(const char *id)
{
    for (int i = 0; i < nes_mod_savestate_hook_count(); i++)
        if (std::strcmp(nes_mod_savestate_hook_id_at(i), id) == 0)
            return nes_mod_savestate_hook_validate_at(i);
    return nullptr;
}

inline void write_text(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

// The RAM bytes of a --mem-out dump ("ram XXXX: .." rows of 32 bytes); -1 where none was read.
inline std::vector<int> dump_ram(const std::string &path)
{
    std::vector<int> ram(2048, -1);
    std::istringstream in(program_test::read_text(path));
    std::string line;
    while (std::getline(in, line)) {
        unsigned base = 0;
        if (std::sscanf(line.c_str(), "ram %x:", &base) != 1 || base >= 2048)
            continue;
        std::istringstream bytes(line.substr(line.find(':') + 1));
        unsigned value = 0;
        for (unsigned i = 0; i < 32 && (bytes >> std::hex >> value); i++)
            ram[base + i] = (int)value;
    }
    return ram;
}

} // namespace zv4_test

// Skips a test when the program or the fixture cartridge was not built.
#define REQUIRE_FIXTURE()                                                                                              \
    do {                                                                                                               \
        if (!program_test::exists(ZV4_FIXTURE) || !program_test::exists(ZV4_ROM))                                      \
            GTEST_SKIP() << "zv4_fixture or the fixture cartridge was not built";                                      \
    } while (0)
