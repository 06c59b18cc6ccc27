// Translated against interpreted: the same cartridge, the same scripted input, once with the
// translated image running and once fully interpreted; every frame must end in the same machine.
// Compiled once per translated image (one image per test program):
//   REZ_IMAGE_NAME        the image's name
//   REZ_IMAGE_ROM         the cartridge it was translated from
//   REZ_IMAGE_PRG_RAM     1: the cartridge is run with 8 KB of PRG RAM (test ROM result protocol)
//   REZ_IMAGE_MIN_NATIVE  least share of CPU cycles (per mille) that must run translated
//   REZ_IMAGE_FRAMES      frames per run (checkpoints at a quarter, half and all of them); the
//                         traced and the untraced record runs always run FULL_FRAMES
// The played-path check runs as the program plays, with nothing read between frames but what
// its outputs read (sound, pictures, a state image at the end), so native intervals span frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "core/hw_prg_guard.h"
#include "core/hw_profile.h"
#include "core/rez_trace.h"
#include "runtime/game_rez.h"
#include "runtime/mod_function_hooks.h"
#include "runtime/rez_hooks.h"
#include "runtime/rez_mod.h"
#include "runtime/rez_state.h"
#include "support/machine_support.h"
#include "translator/translated_run.h"

namespace {

using rez_translated::Counters;
using rez_translated::Observation;

const unsigned FRAMES = REZ_IMAGE_FRAMES;
const unsigned FULL_FRAMES = 1200; // checkpoints at 300, 600 and 1,200

unsigned checkpoint(unsigned frames, int i) { return i == 0 ? frames / 4 : i == 1 ? frames / 2 : frames; }

// The profile variants need the PC histogram, which the machine allocates at its first power-on
// when HR_PCHIST names an output; the runs below switch it on and off with hr_pc_active.
const bool g_pc_histogram = [] {
    setenv("HR_PCHIST", REZ_BINARY_DIR "/test_scratch/pc_histogram_" REZ_IMAGE_NAME ".txt", 1);
    return true;
}();

enum class Patch { NONE, DATA, CODE };

struct Options {
    bool hooks = false; // entry plugins on every declared site
    bool trace = false;
    bool profile = false;
    Patch patch = Patch::NONE;
    bool policy = false;
    unsigned frames = FRAMES; // frames per run
};

struct Result {
    std::vector<Observation> frames;
    std::vector<std::vector<uint8_t>> records; // at the checkpoints
    Counters counters;
    bool guard = false;      // the PRG guard was available (512 KB images on boards 0, 1, 4, 66)
    bool code_patch = false; // PRG code was modified before the run
    uint64_t plugin_calls = 0;
    rez_test::Result6000 result;
    std::string error;
};

std::vector<uint8_t> load_rom()
{
    std::vector<uint8_t> image;
    std::string error;
    if (!rez_test::read_file(REZ_IMAGE_ROM, image, &error))
        return {};
#if REZ_IMAGE_PRG_RAM
    if (!rez_test::add_prg_ram(image, &error))
        return {};
#endif
    return image;
}

bool code_byte(uint32_t offset) { return (PRG_CODE_BYTES[offset >> 3] >> (offset & 7)) & 1; }

// A PRG byte that is not translated code but shares a 1 KB window with code (so the window's
// guard and the checked variants are exercised), or one that is code; -1 when none exists.
long pick_patch_offset(bool want_code)
{
    uint32_t size = hw_cart.header.prg_size;
    for (uint32_t w = 0; w * 1024 < size && w < REZ_NATIVE_WINDOWS; w++) {
        bool has_code = false;
        for (uint32_t i = w * 1024; i < (w + 1) * 1024 && i < size; i++)
            has_code |= code_byte(i);
        if (!has_code)
            continue;
        for (uint32_t i = w * 1024; i < (w + 1) * 1024 && i < size; i++)
            if (code_byte(i) == want_code) {
                // A code patch takes an operand byte of an immediate load, harmless to the flow.
                if (want_code && !(i > 0 && hw_cart.prg_rom[i - 1] == 0xA9 && code_byte(i - 1)))
                    continue;
                return i;
            }
    }
    return -1;
}

// The PRG patch a mod would make, applied straight to the cartridge.
void apply_patch(Patch patch)
{
    if (patch == Patch::NONE)
        return;
    long offset = pick_patch_offset(patch == Patch::CODE);
    if (offset < 0)
        return;
    hw_cart.prg_rom[offset] ^= 0x01;
    if (patch == Patch::CODE)
        hw_prg_modified = 1;
    else
        hw_prg_data_modified = 1;
    hw_rom_reads_refresh();
    hw_prg_guard_write(0);
}

// A RAM view: stores to $0405-$0407 are taken (RAM keeps its value), and reads of $07FF see $5A.
uint8_t policy_read(uint16_t, uint16_t offset, uint8_t value) { return offset == 0x7FF ? 0x5A : value; }
int policy_write(uint16_t, uint16_t offset, uint8_t) { return offset >= 0x405 && offset <= 0x407; }

// Entry plugins for the hook test: every call is counted; every third call at a site skips its
// routine (returns from it in zero time).
uint64_t g_plugin_calls = 0;
int plugin(uint16_t address)
{
    g_plugin_calls++;
    return (g_plugin_calls + address) % 3 == 0;
}

void set_plugins(bool on)
{
    // The registry keeps the name pointers it is given, so the strings must never move: a deque
    // keeps its elements in place as it grows (a vector would move short strings' characters).
    static std::deque<std::string> names;
    if (names.empty())
        for (uint32_t i = 0; i < rez_native_hook_site_count; i++) {
            const rez_native_hook_site &site = rez_native_hook_sites[i];
            names.push_back(site.name ? site.name : "");
            nes_mod_register_function_entry_plugin(names.back().c_str(), site.address, plugin);
        }
    for (const std::string &name : names)
        nes_mod_set_function_hook_enabled(name.c_str(), on ? 1 : 0);
    // Every registration still points at its own name's characters.
    for (unsigned i = 0; i < nes_mod_function_hook_count(); i++) {
        const char *kept = nullptr;
        nes_mod_function_hook_at(i, &kept, nullptr, nullptr, nullptr);
        bool ours = false;
        for (const std::string &name : names)
            ours |= kept == name.c_str();
        ASSERT_TRUE(ours) << "registration " << i << " lost its name";
    }
    ASSERT_TRUE(rez_hooks_validate());
}

Result run(bool native, const Options &options)
{
    Result r;
    std::vector<uint8_t> image = load_rom();
    if (image.empty()) {
        r.error = "cannot read " REZ_IMAGE_ROM;
        return r;
    }
    rez_trace_enabled = options.trace ? 1 : 0;
    rez_trace_file = nullptr;
    if (!rez_translated::boot(image, &r.error))
        return r;
    hr_pc_active = options.profile ? 1 : 0;
    apply_patch(options.patch);
    r.guard = rez_native_prg_guard_available();
    r.code_patch = hw_prg_modified != 0;
    if (options.policy)
        rez_mod_set_ram_view(policy_read, policy_write);
    g_plugin_calls = 0;
    if (options.hooks)
        set_plugins(true);
    unsigned next_checkpoint = 0;
    for (unsigned f = 1; f <= options.frames; f++) {
        rez_set_controller(0, rez_translated::scripted_pad(f));
        rez_translated::run_frame(native, r.counters);
        r.frames.push_back(rez_translated::observe());
        if (next_checkpoint < 3 && f == checkpoint(options.frames, next_checkpoint)) {
            r.records.push_back(rez_translated::machine_records());
            next_checkpoint++;
        }
    }
    r.result = rez_test::read_6000();
    r.plugin_calls = g_plugin_calls;
    if (options.hooks)
        set_plugins(false);
    if (options.policy)
        rez_mod_set_ram_view(nullptr, nullptr);
    rez_trace_enabled = 0;
    hr_pc_active = 0;
    return r;
}

void expect_same(const Result &interp, const Result &native)
{
    ASSERT_TRUE(interp.error.empty()) << interp.error;
    ASSERT_TRUE(native.error.empty()) << native.error;
    ASSERT_EQ(interp.frames.size(), native.frames.size());
    for (size_t f = 0; f < interp.frames.size(); f++) {
        const Observation &a = interp.frames[f], &b = native.frames[f];
        ASSERT_TRUE(a == b) << "frame " << f + 1 << ": trace " << std::hex << a.trace_hash << "/" << b.trace_hash
                            << " mem " << a.mem_hash << "/" << b.mem_hash << " hw " << a.hw_hash << "/" << b.hw_hash
                            << " pc " << a.regs.pc << "/" << b.regs.pc << std::dec << " cycles " << a.cycles << "/"
                            << b.cycles;
    }
    ASSERT_EQ(interp.records.size(), 3u);
    ASSERT_EQ(native.records.size(), 3u);
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(interp.records[i] == native.records[i]) << "records differ at checkpoint " << i + 1 << " of 3";
    EXPECT_EQ(interp.result.present, native.result.present);
    EXPECT_EQ(interp.result.status, native.result.status);
    EXPECT_EQ(interp.result.text, native.result.text);
    EXPECT_EQ(interp.plugin_calls, native.plugin_calls);
    // Translated code ran at all (the check would be empty otherwise), except over modified PRG
    // code without a guard, where the whole run must be interpreted.
    if (native.code_patch && !native.guard)
        EXPECT_EQ(native.counters.native_cycles, 0u);
    else
        EXPECT_GT(native.counters.native_cycles, 0u);
    EXPECT_EQ(interp.counters.native_cycles, 0u);
}

// The played path: no per-frame hashes, only what the program's outputs read: the sound of every
// frame, the picture every SHOT_EVERY frames and the state image after the last frame.
const unsigned SHOT_EVERY = 200;

struct Played {
    std::vector<int16_t> sound;
    std::vector<std::vector<uint32_t>> pictures;
    std::vector<uint8_t> state;
    uint64_t interval_cycles = 0; // cycles counted in native intervals during the run
    Counters counters;
    std::string error;
};

Played play(bool native, unsigned frames)
{
    Played p;
    std::vector<uint8_t> image = load_rom();
    if (image.empty()) {
        p.error = "cannot read " REZ_IMAGE_ROM;
        return p;
    }
    rez_trace_enabled = 0;
    rez_trace_file = nullptr;
    if (!rez_translated::boot(image, &p.error))
        return p;
    if (!rez_audio_enable(48000)) {
        p.error = "no sound output";
        return p;
    }
    const uint64_t intervals = hw_native_interval_cycles;
    int16_t block[4096];
    for (unsigned f = 1; f <= frames; f++) {
        rez_set_controller(0, rez_translated::scripted_pad(f));
        rez_translated::run_frame(native, p.counters);
        unsigned n;
        while ((n = rez_audio_read(block, 4096)) > 0)
            p.sound.insert(p.sound.end(), block, block + n);
        if (f % SHOT_EVERY == 0 || f == frames) {
            const uint32_t *argb = rez_frame_argb();
            p.pictures.emplace_back(argb, argb + 256 * 240);
        }
    }
    p.interval_cycles = hw_native_interval_cycles - intervals;
    uint8_t *state = nullptr;
    size_t size = 0;
    char msg[256] = "";
    if (!rez_state_save(&state, &size, msg, sizeof msg)) {
        p.error = std::string("state save: ") + msg;
        return p;
    }
    p.state.assign(state, state + size);
    std::free(state);
    return p;
}

class Translated : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rez_test::file_readable(REZ_IMAGE_ROM))
            GTEST_SKIP() << REZ_IMAGE_ROM << " not found";
        ASSERT_NE(rez_native_program_name, nullptr) << "the test program carries no translated image";
    }
};

TEST_F(Translated, TracedRunsAgreeEveryFrame)
{
    Options o;
    o.trace = true;
    o.frames = FULL_FRAMES;
    expect_same(run(false, o), run(true, o));
}

TEST_F(Translated, UntracedRunsAgreeAndMostCyclesRunTranslated)
{
    Options o;
    o.frames = FULL_FRAMES;
    Result interp = run(false, o), native = run(true, o);
    expect_same(interp, native);
    uint64_t total = native.counters.native_cycles + native.counters.interp_cycles;
    ASSERT_GT(total, 0u);
    uint64_t permille = native.counters.native_cycles * 1000 / total;
    std::printf("[ translated ] %s: %llu of %llu CPU cycles translated (%llu.%llu%%)\n", REZ_IMAGE_NAME,
                (unsigned long long)native.counters.native_cycles, (unsigned long long)total,
                (unsigned long long)(permille / 10), (unsigned long long)(permille % 10));
    EXPECT_GE(permille, (uint64_t)REZ_IMAGE_MIN_NATIVE);
}

TEST_F(Translated, ProfileVariantsAgree)
{
    Options o;
    o.profile = true;
    expect_same(run(false, o), run(true, o));
}

TEST_F(Translated, DataPatchRunsCheckedVariants)
{
    Options o;
    o.patch = Patch::DATA;
    expect_same(run(false, o), run(true, o));
}

TEST_F(Translated, CodePatchFallsBackThroughTheGuard)
{
    Options o;
    o.patch = Patch::CODE;
    o.profile = true;
    expect_same(run(false, o), run(true, o));
}

TEST_F(Translated, HookSitesFireAndSkipTheSameWay)
{
    if (rez_native_hook_site_count == 0)
        GTEST_SKIP() << "the image declares no hook sites";
    Options o;
    o.hooks = true;
    Result interp = run(false, o), native = run(true, o);
    expect_same(interp, native);
    EXPECT_GT(native.plugin_calls, 0u);
}

TEST_F(Translated, RamWritePolicyAgrees)
{
    Options o;
    o.policy = true;
    expect_same(run(false, o), run(true, o));
}

TEST_F(Translated, PlayedPathGivesTheSameSoundPicturesAndState)
{
    Played interp = play(false, FRAMES), native = play(true, FRAMES);
    ASSERT_TRUE(interp.error.empty()) << interp.error;
    ASSERT_TRUE(native.error.empty()) << native.error;
    EXPECT_GT(native.counters.native_cycles, 0u);
    EXPECT_EQ(interp.counters.native_cycles, 0u);
    EXPECT_GT(native.interval_cycles, 0u) << "no native interval ran: the played path was not taken";
    EXPECT_GT(interp.sound.size(), 48000u * FRAMES / 61);
    EXPECT_EQ(interp.sound.size(), native.sound.size());
    EXPECT_TRUE(interp.sound == native.sound) << "the sound differs";
    ASSERT_EQ(interp.pictures.size(), native.pictures.size());
    for (size_t i = 0; i < interp.pictures.size(); i++)
        EXPECT_TRUE(interp.pictures[i] == native.pictures[i]) << "picture " << i + 1 << " differs";
    ASSERT_FALSE(interp.state.empty());
    EXPECT_EQ(interp.state.size(), native.state.size());
    EXPECT_TRUE(interp.state == native.state) << "the final state image differs";
}

} // namespace
