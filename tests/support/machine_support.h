// What every machine test needs: find a public test ROM or a project fixture, load a cartridge
// (optionally giving an NROM/CNROM image 8 KB of PRG RAM for the $6000 result protocol), power
// the machine on, run frames or instructions, and read the results the test ROMs leave.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pl_os.h"

namespace rez_test {

// Path of a file under the public test-ROM folder ("nestest/nestest.nes").
std::string testrom_path(const std::string &relative);
// Path of a fixture cartridge built by the project: REZ_FIXTURES_DIR/<name>.nes.
std::string fixture_path(const std::string &name);
// Whether a file exists and can be opened for reading.
bool file_readable(const std::string &path);

// Reads a whole file; false with a reason.
bool read_file(const std::string &path, std::vector<uint8_t> &out, std::string *error);

// Rewrites the header of an iNES image (a copy held by the caller) as NES 2.0 with 8 KB of PRG
// RAM (and 8 KB CHR-RAM when the image has no CHR ROM), so that the $6000 protocol can be read
// on NROM and CNROM boards. False with a reason when the image is too short or not iNES.
bool add_prg_ram(std::vector<uint8_t> &image, std::string *error);

struct BootOptions {
    bool prg_ram = false;  // add_prg_ram before loading
    unsigned align = 0;    // rez_power_on argument
    unsigned region = 0;   // 0 NTSC, 1 PAL
    uint32_t ram_init = 0; // rez_ram_init: 1 all $00, 2 all $FF, else the default pattern
};

// The frame runner the helpers below drive. A test program links exactly one definition of
// `runner`: support/runners/runtime_runner.cpp (the runtime's rez_run_power_on, rez_run_frame,
// rez_run_step) in every program that links the runtime, support/runners/machine_runner.cpp
// (the machine's own interpreter, no runtime) in the core and hw test programs.
struct Runner {
    void (*power_on)(); // the CPU's power-on after rez_power_on
    int (*frame)();     // one frame: 1 ended at the frame end, 0 cut at the cycle limit
    void (*step)();     // one instruction, interrupt entry or jam cycle
};
extern const Runner runner;

// Loads the image and powers the machine (and the runner) on; false with a reason.
bool boot_image(std::vector<uint8_t> image, const BootOptions &options, std::string *error);
// Reads the file, then boot_image.
bool boot_file(const std::string &path, const BootOptions &options, std::string *error);

// Runs n frames; returns how many ended at the picture unit's frame end (the others were cut
// at the runner's cycle limit).
unsigned run_frames(unsigned n);
// Runs m steps of the frame runner (instructions, interrupt entries or jam cycles), after the
// power-on sequence when it is still pending.
void run_instructions(uint64_t m);

// A side-effect-free read of a CPU address (0 where nothing readable is mapped).
uint8_t peek(uint16_t addr);

// The $6000 result protocol of the blargg-style test ROMs.
struct Result6000 {
    bool present = false; // $6001-$6003 hold DE B0 61
    uint8_t status = 0;   // $6000: $80 running, $81 reset asked, else the result (0 pass)
    std::string text;     // NUL-terminated text at $6004
    bool done() const { return present && status < 0x80; }
};
Result6000 read_6000();

// Runs frames until the $6000 protocol reports a final result or max_frames have run; returns
// the frames run.
unsigned run_until_6000_done(unsigned max_frames);

// A test name for a parameterised case from its path: every character that is not a letter or
// a digit becomes '_'.
template <typename Case>
std::string path_case_name(const ::testing::TestParamInfo<Case> &info)
{
    std::string name;
    for (const char *p = info.param.path; *p; p++)
        name += (std::isalnum((unsigned char)*p) ? *p : '_');
    return name;
}

} // namespace rez_test

namespace rez_test {
// Whether a public test ROM that is not found fails the test instead of skipping it: always,
// unless the person asked to skip the ROM tests (environment variable REZ_SKIP_TESTROMS=1), so
// that a green run means the ROM tests ran.
inline bool testroms_required(void)
{
    char value[16];
    return !(pl_os_env("REZ_SKIP_TESTROMS", value, sizeof value) && std::string(value) == "1");
}
} // namespace rez_test

// Ends the current test for a public test ROM (or the test-ROM folder) that is not found:
// a failure naming the folder, or a skip when the run asks for one (REZ_SKIP_TESTROMS=1).
// `what` is streamed.
#define REZ_TESTROM_MISSING(what)                                                                                      \
    do {                                                                                                               \
        if (rez_test::testroms_required())                                                                             \
            GTEST_FAIL() << what << ": the public test ROMs are missing from " << REZ_TESTROMS_DIR                     \
                         << " (REZ_SKIP_TESTROMS=1 skips the tests that need them)";                                   \
        GTEST_SKIP() << what << " (public test ROMs not found under " << REZ_TESTROMS_DIR << ")";                      \
    } while (0)

// Ends the current test as REZ_TESTROM_MISSING when the public test ROM at `relative` is absent.
#define REZ_REQUIRE_TESTROM(relative)                                                                                  \
    do {                                                                                                               \
        if (!rez_test::file_readable(rez_test::testrom_path(relative)))                                                \
            REZ_TESTROM_MISSING("public test ROM " << (relative) << " not found");                                     \
    } while (0)
