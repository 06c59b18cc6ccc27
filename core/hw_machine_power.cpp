// Machine power-on and the flat control interface: memory views, identification, region and
// extra scanlines, controllers and the Zapper, frame outputs and the sound-output forwards.
#include "core/hw_machine.h"
#include "core/hw_machine_internal.h"

#include <cstring>

#include "core/hw_cart.h"
#include "core/hw_prg_guard.h"
#include "core/rez_trace.h"
#include "hw/apu/hw_apu.h"
#include "hw/hw_fds.h"
#include "hw/boards/hw_mapper.h"
#include "hw/hw_palette.h"
#include "hw/ppu/hw_ppu.h"
#include "platform/pl_digest.h"

uint32_t rez_ram_init = 0;
uint32_t rez_ring_frame = 0;
hw_zapper_state hw_zapper;

namespace {

uint32_t s_region_request = 0; // region for the next power-on: 0 NTSC, 1 PAL
bool s_palette_built = false;
uint32_t s_frame_argb[256 * 240];
uint32_t s_prg_hash_cached = 0;
uint8_t s_prg_hash_valid = 0;
const uint8_t *s_prg_hash_of = nullptr; // the PRG buffer the cached hash belongs to
uint32_t s_prg_hash_len = 0;
uint32_t s_chr_hash_cached = 0;
uint8_t s_chr_hash_valid = 0;

void zapper_reset(uint8_t port)
{
    hw_zapper.dot_clock = 0;
    hw_zapper.light_until = 0;
    hw_zapper.x = -1;
    hw_zapper.y = -1;
    hw_zapper.port = port;
    hw_zapper.trigger = 0;
}

} // namespace

void rez_power_on(unsigned align)
{
    if (!s_palette_built) {
        hw_palette_init();
        s_palette_built = true;
    }
    const uint64_t cycles_before = rez_cycle_count();
    hw_native_reset();
    std::memset(&hw_region_timing, 0, sizeof hw_region_timing);
    std::memset(&hw, 0, sizeof hw);
    rez_cycle_replaced(cycles_before);
    std::memset(&hw_extra_timing, 0, sizeof hw_extra_timing);
    zapper_reset(0);
    rez_trace_hash = 0;
    rez_trace_cycle = 0;
    rez_ring_frame = 0;

    hw_region_timing.pal = (uint8_t)s_region_request;
    hw_region_timing.phase = s_region_request ? (uint8_t)((align & 0xFF) % 5) : 0;
    hw.align = (uint8_t)(align & 3);

    if (rez_ram_init == 1) {
        std::memset(hw.ram, 0x00, sizeof hw.ram);
    } else if (rez_ram_init == 2) {
        std::memset(hw.ram, 0xFF, sizeof hw.ram);
    } else {
        for (unsigned i = 0; i < sizeof hw.ram; i++)
            hw.ram[i] = ((i & 2) == 0) != ((i & 16) != 0) ? 0xF0 : 0x0F;
    }

    hw_cart_power_on();
    ppu_power_on();
    apu_power_on();
    hw_frame_done = 0;
    hw_dma_stalls = 0;
    hw_clock_power_on_tick0();
}

// --- memory views ---------------------------------------------------------------------------

uint8_t *rez_cpu_ram() { return hw.ram; }

uint8_t *rez_cart_ram(uint32_t *size)
{
    if (!hw_cart.has_ram || hw_cart.ram_size == 0) {
        if (size)
            *size = 0;
        return nullptr;
    }
    if (size)
        *size = hw_cart.ram_size;
    return hw_cart.cart_ram;
}

uint8_t *rez_chr_ram(uint32_t *size)
{
    uint32_t n = hw_cart.chr ? hw_cart.chr_ram_len : 0;
    if (size)
        *size = n;
    return n ? hw_cart.chr + hw_cart.chr_ram_off : nullptr;
}

uint8_t *rez_ppu_ciram(uint32_t *size)
{
    if (size)
        *size = hw_cart.header.four_screen ? 4096 : 2048;
    return ppu.nametable;
}

uint8_t *rez_ppu_palette() { return ppu.palette; }

uint8_t *rez_ppu_oam() { return ppu.oam; }

bool rez_debug_peek(uint16_t addr, uint8_t *out)
{
    if (addr < 0x2000) {
        *out = hw.ram[addr & 0x7FF];
        return true;
    }
    if (addr < 0x6000)
        return false;
    if (addr < 0x8000) {
        if (!hw_cart.has_ram || hw_cart.ram_size == 0)
            return false;
        if (hw_cart_disk_system())
            *out = hw_cart.cart_ram[addr - 0x6000];
        else
            *out = hw_cart.cart_ram[((addr & 0x1FFFu) + hw_cart.ram_bank_off) % hw_cart.ram_size];
        return true;
    }
    uint32_t entry = hw_cart.prg_off[(addr >> 12) & 7];
    if (entry & 0x40000000u)
        return false;
    if (entry & 0x80000000u) {
        *out = hw_cart.cart_ram[(entry | (addr & 0xFFFu)) & 0x1FFFFu];
        return true;
    }
    if (!hw_cart.prg_rom)
        return false;
    *out = hw_cart.prg_rom[entry | (addr & 0xFFFu)];
    return true;
}

// --- identification -----------------------------------------------------------------------

const char *rez_hw_name() { return "pelnor"; }

uint32_t rez_prg_hash()
{
    bool modified = hw_prg_modified || hw_prg_data_modified;
    if (!modified && s_prg_hash_valid && s_prg_hash_of == hw_cart.prg_rom && s_prg_hash_len == hw_cart.prg_len)
        return s_prg_hash_cached;
    uint32_t h = hw_cart.prg_rom ? pl_fnv1a32(hw_cart.prg_rom, hw_cart.prg_len) : PL_FNV1A32_BASIS;
    if (!modified) {
        s_prg_hash_cached = h;
        s_prg_hash_valid = 1;
        s_prg_hash_of = hw_cart.prg_rom;
        s_prg_hash_len = hw_cart.prg_len;
    }
    return h;
}

uint32_t rez_chr_hash(uint32_t *length)
{
    const bool rom = hw_cart.chr && !hw_cart.chr_is_ram;
    if (length)
        *length = rom ? hw_cart.chr_len : 0;
    if (!s_chr_hash_valid) {
        s_chr_hash_cached = rom ? pl_fnv1a32(hw_cart.chr, hw_cart.chr_len) : PL_FNV1A32_BASIS;
        s_chr_hash_valid = 1;
    }
    return s_chr_hash_cached;
}

void rez_chr_hash_changed() { s_chr_hash_valid = 0; }

bool rez_cart_region() { return hw_cart.header.nes2 && hw_cart.header.timing == 1; }

// --- region and timing ------------------------------------------------------------------

bool rez_set_region(unsigned region)
{
    if (region > 1)
        return false;
    if (region == 1 && rez_is_fds())
        return false;
    s_region_request = region;
    return true;
}

uint8_t rez_region() { return hw_region_timing.pal; }

double rez_cpu_hz() { return hw_region_timing.pal ? 1662607.03125 : 1789772.6666666667; }

double rez_frame_seconds() { return hw_region_timing.pal ? 0.019997208826311463 : 0.016639267339780495; }

bool rez_extra_scanlines_supported() { return hw_board_now().extra_scanlines != 0; }

bool rez_set_extra_scanlines(unsigned n)
{
    if (n > 262)
        return false;
    if (n && !rez_extra_scanlines_supported())
        return false;
    hw_extra_timing.scanlines = (uint16_t)n;
    ppu_native_deadline = 0;
    return true;
}

uint16_t rez_extra_scanlines() { return hw_extra_timing.scanlines; }

// --- input --------------------------------------------------------------------------------

void rez_set_controller(unsigned port, unsigned buttons) { hw_set_controller(port, (uint8_t)(buttons & 0xFF)); }

bool rez_zapper_attach(unsigned port)
{
    if (port > 2)
        return false;
    zapper_reset((uint8_t)port);
    return true;
}

void rez_set_zapper(int x, int y, int trigger)
{
    if ((unsigned)x > 255 || (unsigned)y > 239) {
        hw_zapper.x = -1;
        hw_zapper.y = -1;
    } else {
        hw_zapper.x = (int16_t)x;
        hw_zapper.y = (int16_t)y;
    }
    hw_zapper.trigger = trigger ? 1 : 0;
}

uint64_t rez_zapper_state(zapper_status *status)
{
    if (status) {
        status->port = hw_zapper.port;
        status->x = hw_zapper.x;
        status->y = hw_zapper.y;
        status->trigger = hw_zapper.trigger;
        status->light = hw_zapper.dot_clock < hw_zapper.light_until;
    }
    return hw_zapper.light_until;
}

void hw_zapper_pixel(int x, int y, unsigned colour)
{
    if (!hw_zapper.port || hw_zapper.x < 0 || hw_zapper.y < 0)
        return;
    int dx = x - hw_zapper.x, dy = y - hw_zapper.y;
    if (dx < -4 || dx > 4 || dy < -4 || dy > 4)
        return;
    uint32_t argb = hw_palette_argb[colour & 0x1FF];
    uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    if (77 * r + 150 * g + 29 * b > 21759)
        hw_zapper.light_until = hw_zapper.dot_clock + 6820;
}

// --- frame outputs ------------------------------------------------------------------------

const uint16_t *rez_frame_index() { return hw_frame_index; }

const uint32_t *rez_frame_argb()
{
    if (!s_palette_built) {
        hw_palette_init();
        s_palette_built = true;
    }
    for (unsigned i = 0; i < 256 * 240; i++)
        s_frame_argb[i] = hw_palette_argb[hw_frame_index[i] & 0x1FF];
    return s_frame_argb;
}

// --- sound output forwards ----------------------------------------------------------------

bool rez_audio_enable(int rate)
{
    apu_audio_enable(rate > 0, rate);
    return audio.enabled != 0;
}

unsigned rez_audio_read(int16_t *buffer, unsigned count) { return apu_audio_read(buffer, count); }

void rez_set_audio_synthesis(int mode) { apu_set_audio_synthesis(mode); }

int rez_audio_synthesis() { return apu_audio_synthesis(); }

void rez_set_console(int variant) { apu_set_console(variant); }

int rez_console() { return apu_console(); }

const char *rez_console_name(int variant) { return variant == 1 ? "nes" : variant == 2 ? "famicom" : "default"; }
