// Public test ROMs of the sound unit, DMA and interrupt timing, run on the whole machine, and
// the AccuracyCoin figure. The ROMs are read from the shared folder and never copied.
#include <gtest/gtest.h>

#if __has_include("runtime/rez_run.h") && __has_include("core/hw_machine.h")
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/cpu6502.h"
#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "hw/hw_apu.h"
#include "runtime/rez_run.h"

namespace {

std::string rom_path(const std::string &rel) { return std::string(REZ_TESTROMS_DIR) + "/" + rel; }

bool read_file(const std::string &path, std::vector<uint8_t> *out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !out->empty();
}

// Gives an NROM or CNROM copy without PRG RAM an 8 KB PRG RAM (NES 2.0 header), so the
// $6000 result protocol can be read back.
void add_prg_ram(std::vector<uint8_t> &image) {
    if (image.size() < 16) return;
    unsigned mapper = (image[6] >> 4) | (image[7] & 0xF0);
    if ((mapper != 0 && mapper != 3) || image[8] != 0) return;
    bool chr_rom = image[5] != 0;
    image[7] = (uint8_t)((image[7] & 0xF0) | 0x08);
    image[8] = image[9] = 0;
    image[10] = 0x07;
    image[11] = chr_rom ? 0 : 0x07;
    image[12] = image[13] = image[14] = image[15] = 0;
}

struct machine_run {
    std::vector<uint8_t> image;
    std::string error;

    bool load(const std::string &rel, bool prg_ram) {
        if (!read_file(rom_path(rel), &image)) {
            error = "cannot read " + rel;
            return false;
        }
        if (prg_ram) add_prg_ram(image);
        char msg[256] = "";
        if (!rez_load_ines_msg(image.data(), image.size(), msg, sizeof msg)) {
            error = rel + ": " + msg;
            return false;
        }
        rez_power_on(0);
        rez_run_power_on();
        return true;
    }
    static uint8_t peek(uint16_t addr) {
        uint8_t v = 0;
        rez_debug_peek(addr, &v);
        return v;
    }
    static void frames(int n) {
        for (int i = 0; i < n; i++) rez_run_frame();
    }
    // The reset button: the CPU takes its reset entry at the next instruction and the sound
    // unit does what the reset line does to it.
    static void press_reset(void) {
        cpu.reset_entry = 1;
        apu_reset();
    }
};

struct protocol_result {
    int status = -1;  // -1 never started or never finished
    std::string text;
};

// Runs a test of the $6000 protocol: answers reset requests and returns the final status.
protocol_result run_protocol(int max_frames) {
    protocol_result r;
    bool started = false;
    int reset_wait = -1;
    for (int f = 0; f < max_frames; f++) {
        machine_run::frames(1);
        if (!started) {
            started = machine_run::peek(0x6001) == 0xDE && machine_run::peek(0x6002) == 0xB0 &&
                      machine_run::peek(0x6003) == 0x61;
            if (!started) continue;
        }
        uint8_t s = machine_run::peek(0x6000);
        if (s == 0x81) {
            if (reset_wait < 0) reset_wait = 8;  // at least 100 ms
            if (--reset_wait == 0) {
                machine_run::press_reset();
                reset_wait = -1;
            }
            continue;
        }
        reset_wait = -1;
        if (s < 0x80) {
            r.status = s;
            break;
        }
    }
    for (uint16_t a = 0x6004; a < 0x7000; a++) {
        uint8_t c = machine_run::peek(a);
        if (!c) break;
        r.text += (char)c;
    }
    return r;
}

void skip_without_roms(void) {
    FILE *f = std::fopen(rom_path("README.md").c_str(), "rb");
    if (!f) GTEST_SKIP() << "public test ROMs not found at " << REZ_TESTROMS_DIR;
    std::fclose(f);
}

class ProtocolRom : public ::testing::TestWithParam<const char *> {};

TEST_P(ProtocolRom, Passes) {
    skip_without_roms();
    if (IsSkipped()) return;
    machine_run m;
    if (!m.load(GetParam(), true)) GTEST_SKIP() << "machine cannot load the image: " << m.error;
    protocol_result r = run_protocol(3000);
    EXPECT_EQ(r.status, 0) << GetParam() << "\n" << r.text;
}

INSTANTIATE_TEST_SUITE_P(
    Roms, ProtocolRom,
    ::testing::Values("apu_test/rom_singles/1-len_ctr.nes", "apu_test/rom_singles/2-len_table.nes",
                      "apu_test/rom_singles/3-irq_flag.nes", "apu_test/rom_singles/4-jitter.nes",
                      "apu_test/rom_singles/5-len_timing.nes", "apu_test/rom_singles/6-irq_flag_timing.nes",
                      "apu_test/rom_singles/7-dmc_basics.nes", "apu_test/rom_singles/8-dmc_rates.nes",
                      "cpu_interrupts_v2/rom_singles/1-cli_latency.nes",
                      "cpu_interrupts_v2/rom_singles/2-nmi_and_brk.nes",
                      "cpu_interrupts_v2/rom_singles/3-nmi_and_irq.nes",
                      "cpu_interrupts_v2/rom_singles/4-irq_and_dma.nes",
                      "cpu_interrupts_v2/rom_singles/5-branch_delays_irq.nes",
                      "dmc_dma_during_read4/dma_2007_read.nes", "dmc_dma_during_read4/dma_2007_write.nes",
                      "dmc_dma_during_read4/dma_4016_read.nes", "dmc_dma_during_read4/double_2007_read.nes",
                      "dmc_dma_during_read4/read_write_2007.nes", "cpu_dummy_reads/cpu_dummy_reads.nes",
                      "cpu_reset/ram_after_reset.nes", "cpu_reset/registers.nes",
                      "apu_reset/4015_cleared.nes", "apu_reset/4017_timing.nes",
                      "apu_reset/4017_written.nes", "apu_reset/irq_flag_cleared.nes",
                      "apu_reset/len_ctrs_enabled.nes", "apu_reset/works_immediately.nes"),
    [](const ::testing::TestParamInfo<const char *> &i) {
        std::string s = i.param;
        for (char &c : s)
            if (!isalnum((unsigned char)c)) c = '_';
        return s;
    });

class ZeroPageRom : public ::testing::TestWithParam<const char *> {};

// Older tests leave 1 at $00F8 when they pass; the value settles once the test has ended.
TEST_P(ZeroPageRom, Passes) {
    skip_without_roms();
    if (IsSkipped()) return;
    machine_run m;
    if (!m.load(std::string("blargg_apu_2005.07.30/") + GetParam(), false))
        GTEST_SKIP() << "machine cannot load the image: " << m.error;
    int stable = 0;
    uint8_t last = 0xFF;
    for (int f = 0; f < 900 && stable < 60; f++) {
        machine_run::frames(1);
        uint8_t v = rez_cpu_ram()[0xF8];
        stable = (v == last && v != 0) ? stable + 1 : 0;
        last = v;
    }
    EXPECT_EQ(rez_cpu_ram()[0xF8], 1) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Roms, ZeroPageRom,
                         ::testing::Values("01.len_ctr.nes", "02.len_table.nes", "03.irq_flag.nes",
                                           "04.clock_jitter.nes", "05.len_timing_mode0.nes",
                                           "06.len_timing_mode1.nes", "07.irq_flag_timing.nes",
                                           "08.irq_timing.nes", "09.reset_timing.nes",
                                           "10.len_halt_timing.nes", "11.len_reload_timing.nes"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             std::string s = i.param;
                             for (char &c : s)
                                 if (!isalnum((unsigned char)c)) c = '_';
                             return s;
                         });

// AccuracyCoin: the page table at $8100 lists 20 pages; each page is a title and rows of
// name, result address and routine, each text ended by $FF. Rows whose result lives at $03FF
// only draw and are not counted.
struct coin_test {
    std::string name;
    uint16_t result;
};

std::vector<coin_test> coin_tests(const std::vector<uint8_t> &image) {
    std::vector<coin_test> out;
    auto rd = [&](uint32_t addr) -> uint8_t {
        size_t off = 16 + (addr - 0x8000);
        return off < image.size() ? image[off] : 0xFF;
    };
    for (int page = 0; page < 20; page++) {
        uint32_t a = rd(0x8100 + 2 * page) | rd(0x8101 + 2 * page) << 8;
        if (a < 0x8000) break;
        while (rd(a) != 0xFF && a < 0x10000) a++;
        a++;
        while (rd(a) != 0xFF && a < 0x10000) {
            std::string name;
            while (rd(a) != 0xFF && a < 0x10000) name += (char)rd(a++);
            a++;
            uint16_t result = (uint16_t)(rd(a) | rd(a + 1) << 8);
            a += 4;
            if (result != 0x03FF) out.push_back({name, result});
        }
    }
    return out;
}

TEST(AccuracyCoin, RunsAllTestsAndReportsThePassCount) {
    skip_without_roms();
    if (IsSkipped()) return;
    machine_run m;
    if (!m.load("AccuracyCoin/AccuracyCoin.nes", false))
        GTEST_SKIP() << "machine cannot load the image: " << m.error;
    std::vector<coin_test> tests = coin_tests(m.image);
    ASSERT_EQ(tests.size(), 141u);
    const uint8_t *ram = rez_cpu_ram();
    for (int f = 0; f < 600 && ram[0xEC] <= 9; f++) machine_run::frames(1);
    ASSERT_GT(ram[0xEC], 9) << "menu never came up";
    machine_run::frames(10);
    rez_set_controller(0, 0x10);  // Start on the first page: run every test
    machine_run::frames(5);
    rez_set_controller(0, 0x00);
    bool running_seen = false;
    int f = 0;
    for (; f < 40000; f++) {
        machine_run::frames(1);
        if (ram[0x35]) running_seen = true;
        if (running_seen && !ram[0x35]) break;
    }
    machine_run::frames(30);
    int passed = 0, not_run = 0;
    std::string failing;
    for (const coin_test &t : tests) {
        uint8_t v = ram[t.result];
        if ((v & 3) == 1 && v != 0xFF) {
            passed++;
        } else {
            if (v == 0) not_run++;
            char code[32];
            std::snprintf(code, sizeof code, " (%02X)", v);
            failing += "  " + t.name + code + "\n";
        }
    }
    std::printf("AccuracyCoin: %d of %zu tests pass (%d frames)\n", passed, tests.size(), f);
    if (!failing.empty()) std::printf("AccuracyCoin failing:\n%s", failing.c_str());
    RecordProperty("AccuracyCoinPassed", passed);
    EXPECT_TRUE(running_seen) << "the run-all mode never started";
    EXPECT_EQ(not_run, 0) << "tests left unrun";
}

}  // namespace
#endif
