// Shared machine-test helpers.
#include "support/machine_support.h"

#include <cstdio>

#include "core/cpu6502.h"
#include "core/hw_cart.h"
#include "core/hw_machine.h"

namespace rez_test {

// Takes a cartridge from a file to a running machine and reads back its results. boot_file passes
// the bytes to boot_image, which must succeed before frames or steps are run; a failed stage stops
// the chain and leaves its reason in *error. The machine and its runner are global, so a new boot
// takes the place of the previous one.
std::string testrom_path(const std::string &relative) { return std::string(REZ_TESTROMS_DIR) + "/" + relative; }

std::string fixture_path(const std::string &name) { return std::string(REZ_FIXTURES_DIR) + "/" + name + ".nes"; }

bool file_readable(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

bool read_file(const std::string &path, std::vector<uint8_t> &out, std::string *error)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = "cannot open " + path;
        return false;
    }
    // Cleared only after the open succeeds: a failed open leaves out untouched, while a failed
    // read leaves partial data.
    out.clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    // fread returns 0 at both end and error, so the stream is asked before it is closed.
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok)
        *error = "cannot read " + path;
    return ok;
}

bool add_prg_ram(std::vector<uint8_t> &image, std::string *error)
{
    if (image.size() < 16 || image[0] != 'N' || image[1] != 'E' || image[2] != 'S' || image[3] != 0x1A) {
        *error = "not an iNES image";
        return false;
    }
    // Keeps the mapper's upper nibble and sets the NES 2.0 mark: 0x41 becomes 0x48.
    image[7] = (uint8_t)((image[7] & 0xF0) | 0x08);
    image[8] = 0;
    image[9] = 0;
    // The size is a shift count: 64 << 7 = 8192 bytes.
    image[10] = 0x07;
    image[11] = image[5] == 0 ? 0x07 : 0x00;
    for (unsigned i = 12; i < 16; i++)
        image[i] = 0;
    return true;
}

bool boot_image(std::vector<uint8_t> image, const BootOptions &options, std::string *error)
{
    if (options.prg_ram && !add_prg_ram(image, error))
        return false;
    char msg[256] = "";
    if (!rez_load_ines_msg(image.data(), image.size(), msg, sizeof msg)) {
        *error = std::string("cartridge refused: ") + msg;
        return false;
    }
    if (!rez_set_region(options.region)) {
        *error = "region refused";
        return false;
    }
    rez_ram_init = options.ram_init;
    rez_power_on(options.align);
    runner.power_on();
    return true;
}

bool boot_file(const std::string &path, const BootOptions &options, std::string *error)
{
    std::vector<uint8_t> image;
    if (!read_file(path, image, error))
        return false;
    return boot_image(std::move(image), options, error);
}

unsigned run_frames(unsigned n)
{
    unsigned ended = 0;
    for (unsigned i = 0; i < n; i++)
        ended += runner.frame() ? 1 : 0;
    return ended;
}

void run_instructions(uint64_t m)
{
    // Done first so that the power-on sequence does not use up one of the m steps.
    if (cpu.power_on_pending)
        cpu_power_on_sequence();
    for (uint64_t i = 0; i < m; i++)
        runner.step();
}

uint8_t peek(uint16_t addr)
{
    uint8_t v = 0;
    return rez_debug_peek(addr, &v) ? v : 0;
}

Result6000 read_6000()
{
    Result6000 r;
    r.present = peek(0x6001) == 0xDE && peek(0x6002) == 0xB0 && peek(0x6003) == 0x61;
    r.status = peek(0x6000);
    // Without a NUL the text stops at 0x7000, after 4092 characters.
    for (uint16_t a = 0x6004; a < 0x7000; a++) {
        uint8_t c = peek(a);
        if (!c)
            break;
        r.text.push_back((char)c);
    }
    return r;
}

// A result of max_frames can mean a finish on the last frame or a timeout, so read_6000 must tell
// them apart. Status $81 does not count as done.
unsigned run_until_6000_done(unsigned max_frames)
{
    unsigned frames = 0;
    while (frames < max_frames) {
        runner.frame();
        frames++;
        if (read_6000().done())
            break;
    }
    return frames;
}

} // namespace rez_test
