// The start sequence, the cartridge checks and the shut-down (see host/rez_start.h).
#include "host/rez_start.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hw_battery.h"
#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "host/rez_accessors.h"
#include "host/rez_battery.h"
#include "host/rez_cmdline.h"
#include "host/rez_diagnostics.h"
#include "host/rez_headless.h"
#include "host/rez_host_state.h"
#include "host/rez_start_links.h"
#include "host/rez_window.h"
#include "hw/hw_ppu.h"
#include "platform/pl_file.h"
#include "runtime/game_rez.h"
#include "runtime/rez_run.h"

namespace {

constexpr uint32_t KB = 1024;

const char k_box_title[] = "Cannot start game";

// A start failure: the line on standard error (and the log), the box in window runs.
int start_failure(const host_run_options &o, const char *line, const char *box)
{
    rez_diagnostics_error("%s", line);
    if (box && !o.headless)
        rez_sdl_error_box(k_box_title, box);
    return 2;
}

uint32_t crc_of(const uint8_t *data, size_t size) { return rez_cart_crc32(0, data, size); }

const nes_known_dump *find_row(uint32_t crc, unsigned mapper)
{
    for (uint32_t i = 0; i < nes_known_dump_count; i++) {
        const nes_known_dump &r = nes_known_dumps[i];
        if (r.crc == crc && (r.mapper == mapper || r.header_mapper == mapper))
            return &r;
    }
    return nullptr;
}

// PRG RAM of an iNES header by board (the battery bit decides volatile or battery-backed unless
// the board says otherwise); CHR RAM by board.
void ines_ram(nes_cart_desc *d, uint8_t byte8)
{
    uint32_t ram = byte8 * 8 * KB;
    int forced_nvram = -1; // -1: by the battery bit; otherwise the battery-backed size, no volatile
    switch (d->mapper) {
    case 4: case 10: case 21: case 23: case 24: case 25: case 26: case 68: case 69: case 73:
    case 85: case 118:
        if (ram < 8 * KB)
            ram = 8 * KB;
        break;
    case 18: case 19: case 206:
        if (d->battery && ram < 8 * KB)
            ram = 8 * KB;
        break;
    case 1: case 155:
        if (byte8 == 0)
            ram = 32 * KB;
        break;
    case 5:
        if (byte8 == 0)
            ram = 64 * KB;
        break;
    case 34:
        if (byte8 == 0 && d->chr_rom_size >= 16 * KB)
            ram = 8 * KB;
        break;
    case 80: case 207: ram = 128; break;
    case 82: ram = 5120; break;
    case 16: forced_nvram = d->battery ? 256 : 0; break;
    case 153: forced_nvram = 8 * KB; break;
    case 157: forced_nvram = d->battery ? 128 : 0; break;
    case 159: forced_nvram = 128; break;
    case 210:
        if (!d->battery)
            ram = 0;
        else if (ram < 8 * KB)
            ram = 8 * KB;
        break;
    default: break;
    }
    if (forced_nvram >= 0) {
        d->prg_ram_size = 0;
        d->prg_nvram_size = (uint32_t)forced_nvram;
    } else if (d->battery) {
        d->prg_nvram_size = ram;
    } else {
        d->prg_ram_size = ram;
    }
    d->chr_ram_size = d->chr_rom_size == 0 ? 8 * KB : 0;
    switch (d->mapper) {
    case 13:
        if (d->chr_rom_size == 0)
            d->chr_ram_size = 16 * KB;
        break;
    case 96:
        if (d->chr_rom_size == 0)
            d->chr_ram_size = 32 * KB;
        break;
    case 77:
        d->chr_ram_size = 8 * KB;
        d->four_screen = 1;
        break;
    case 119: d->chr_ram_size = 8 * KB; break;
    default: break;
    }
}

// Steps shared by iNES images and the NES 2.0 boards finished like them: the known-dumps
// identity over PRG + CHR, then the corrections without a row.
void identify(nes_cart_desc *d, const uint8_t *data)
{
    const uint8_t *body = data + d->data_offset;
    const nes_known_dump *row = find_row(crc_of(body, (size_t)d->prg_rom_size + d->chr_rom_size), d->mapper);
    if (row) {
        d->mapper = row->mapper;
        d->submapper = row->submapper;
        if (row->mirroring)
            d->vertical_mirroring = row->mirroring == 2;
        d->four_screen = row->four_screen ? 1 : 0;
        if (row->ram_valid) {
            d->prg_ram_size = row->prg_ram;
            d->prg_nvram_size = row->prg_nvram;
            d->battery = row->prg_nvram != 0;
        }
        return;
    }
    bool no_ram = d->prg_ram_size == 0 && d->prg_nvram_size == 0;
    if (d->mapper == 78 && !d->nes2 && d->submapper == 0 && d->four_screen) {
        d->submapper = 3;
        d->four_screen = 0;
    }
    if ((d->mapper == 80 || d->mapper == 207) && no_ram)
        d->prg_ram_size = 128;
    if ((d->mapper == 82 || d->mapper == 552) && no_ram)
        d->prg_ram_size = 5120;
    if (d->mapper == 210 && d->submapper == 0)
        d->submapper = d->battery ? 1 : 2;
}

// NES 2.0 ROM size: exponent form for nibble $F, else (nibble << 8 | lsb) units. 0 refused.
int nes2_rom(uint8_t lsb, unsigned nibble, uint32_t unit, uint64_t *out)
{
    if (nibble == 0xF) {
        if (lsb > 107)
            return 0;
        uint64_t size = (2ull * (lsb & 3) + 1) << (lsb >> 2);
        if (size > 64ull * 1024 * 1024)
            return 0;
        *out = size;
        return 1;
    }
    *out = ((uint64_t)nibble << 8 | lsb) * unit;
    return 1;
}

uint32_t nes2_ram(unsigned nibble) { return nibble ? (64u << nibble) : 0; }

} // namespace

int nes_cart_image(const uint8_t *data, size_t size, nes_cart_desc *d)
{
    if (!data || !d || size < 16 || std::memcmp(data, "NES\x1A", 4) != 0)
        return 0;
    std::memset(d, 0, sizeof *d);
    const uint8_t b6 = data[6], b7 = data[7], b8 = data[8], b9 = data[9];
    d->nes2 = (b7 & 0x0C) == 0x08;
    d->mapper = (uint16_t)((b6 >> 4) | (b7 & 0xF0));
    d->four_screen = (b6 >> 3) & 1;
    d->trainer = (b6 >> 2) & 1;
    d->battery = (b6 >> 1) & 1;
    d->vertical_mirroring = b6 & 1;
    d->console_type = b7 & 3;
    d->data_offset = d->trainer ? 528 : 16;
    uint64_t prg = 0, chr = 0;
    if (d->nes2) {
        d->mapper |= (uint16_t)((b8 & 0x0F) << 8);
        d->submapper = b8 >> 4;
        if (!nes2_rom(data[4], b9 & 0x0F, 16 * KB, &prg) || !nes2_rom(data[5], b9 >> 4, 8 * KB, &chr))
            return 0;
        d->prg_ram_size = nes2_ram(data[10] & 0x0F);
        d->prg_nvram_size = nes2_ram(data[10] >> 4);
        d->chr_ram_size = nes2_ram(data[11] & 0x0F);
        d->chr_nvram_size = nes2_ram(data[11] >> 4);
        d->timing = data[12] & 3;
    } else {
        prg = (uint64_t)data[4] * 16 * KB;
        chr = (uint64_t)data[5] * 8 * KB;
    }
    d->prg_rom_size = (uint32_t)prg;
    d->chr_rom_size = (uint32_t)chr;
    uint32_t ines_prg_ram = 0, ines_prg_nvram = 0;
    if (!d->nes2) {
        ines_ram(d, b8);
        ines_prg_ram = d->prg_ram_size;
        ines_prg_nvram = d->prg_nvram_size;
    }
    if (prg <= 4095 || size < d->data_offset)
        return 0;
    const uint64_t rest = size - d->data_offset;

    if (d->nes2) {
        if (prg + chr > rest)
            return 0;
        bool no_ram = d->prg_ram_size == 0 && d->prg_nvram_size == 0;
        if ((d->mapper == 80 || d->mapper == 207) && no_ram) {
            d->prg_ram_size = 128;
        } else if ((d->mapper == 82 || d->mapper == 552) && no_ram) {
            d->prg_ram_size = 5120;
        } else if ((d->mapper == 185 || d->mapper == 210) && d->submapper == 0) {
            identify(d, data);
        } else if (d->mapper == 257 && prg == 128 * KB && chr == 0 && d->prg_ram_size == 0 &&
                   d->prg_nvram_size == 8 * KB && d->chr_ram_size == 32 * KB && d->chr_nvram_size == 0 &&
                   !d->vertical_mirroring && !d->trainer && !d->four_screen && d->console_type == 0 &&
                   d->timing == 0 && d->submapper == 0 &&
                   crc_of(data + d->data_offset, 128 * KB) == 0x981FCEB6u) {
            d->mapper = 1;
        }
        return 1;
    }

    if (d->trainer) {
        if (prg + chr > rest)
            return 0;
    } else if (prg + chr != rest) {
        const nes_known_dump *repair = nullptr;
        if (data[5] != 0) {
            uint32_t crc = crc_of(data + d->data_offset, (size_t)rest);
            for (uint32_t i = 0; i < nes_known_dump_count && !repair; i++) {
                const nes_known_dump &r = nes_known_dumps[i];
                if (r.crc == crc && r.prg_size == prg && r.chr_size != 0 &&
                    (r.mapper == d->mapper || r.header_mapper == d->mapper) && prg + r.chr_size == rest)
                    repair = &r;
            }
        }
        if (repair)
            d->chr_rom_size = repair->chr_size;
        else if (rest < prg + chr)
            return 0;
    }
    identify(d, data);
    if (b8 != 0 && (d->mapper == 1 || d->mapper == 2 || d->mapper == 4 || d->mapper == 155)) {
        d->prg_ram_size = ines_prg_ram;
        d->prg_nvram_size = ines_prg_nvram;
        d->battery = ines_prg_nvram != 0;
    }
    return 1;
}

uint32_t nes_cart_desc_hash(const nes_cart_desc *d, uint32_t n, uint32_t t)
{
    const uint32_t words[15] = {d->prg_rom_size, d->chr_rom_size, d->prg_ram_size, d->prg_nvram_size,
                                d->chr_ram_size, d->chr_nvram_size, d->mapper, d->submapper, n,
                                d->four_screen, d->vertical_mirroring, d->battery, d->trainer, t,
                                d->console_type};
    uint32_t h = 0x811C9DC5u;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; i++) {
            h ^= (uint8_t)(w >> (8 * i));
            h *= 0x01000193u;
        }
    }
    return h;
}

int nes_cart_desc_matches(const nes_cart_desc *d, int pal, uint32_t expected)
{
    static const uint32_t pal_pairs[3][2] = {{0, 0}, {1, 1}, {1, 2}};
    static const uint32_t ntsc_pairs[3][2] = {{0, 0}, {1, 0}, {1, 2}};
    const uint32_t(*pairs)[2] = pal ? pal_pairs : ntsc_pairs;
    if (d->nes2 && (pal ? (d->timing != 1 && d->timing != 2) : (d->timing != 0 && d->timing != 2)))
        return 0;
    int first = 0, last = 2;
    if (d->mapper == 71) {
        if (d->nes2)
            first = 1;
        else
            last = 0;
    }
    for (int i = first; i <= last; i++)
        if (nes_cart_desc_hash(d, pairs[i][0], pairs[i][1]) == expected)
            return 1;
    return 0;
}

int host_read_file(const char *path, uint8_t **data, size_t *size)
{
    return pl_file_read_whole(path, 1, ((uint64_t)1 << 31) - 1, data, size) == PL_FILE_READ_OK;
}

int host_start_and_run(host_run_options *options, const char *argv0)
{
    host_run_options &o = *options;
    if (!o.headless) {
        int16_t disk_mode = -1;
        const char *bios = nullptr;
        int result = rez_sdl_prelaunch(&o.rom_path, o.fds_bios_path, &disk_mode, &bios);
        if (result != 0)
            return result == 1 ? 0 : 2;
    }
    if (!o.rom_path) {
        host_print_usage(stderr, argv0);
        return 2;
    }

    // 1. The cartridge image.
    rez_diagnostics_note("reading selected ROM");
    uint8_t *image = nullptr;
    size_t image_size = 0;
    nes_cart_desc desc;
    char load_msg[256] = "";
    if (!host_read_file(o.rom_path, &image, &image_size) || !nes_cart_image(image, image_size, &desc) ||
        !rez_load_ines_msg(image, image_size, load_msg, sizeof load_msg)) {
        std::free(image);
        if (load_msg[0])
            rez_diagnostics_note("cartridge refused: %s", load_msg);
        return start_failure(o, "cannot load selected ROM (invalid or unsupported cartridge)\n",
                             "Cannot read the selected ROM, or its cartridge format is unsupported. "
                             "Select the original ROM again in the launcher.");
    }
    std::free(image);

    // 2. The image the translated code was made from.
    if (rez_native_program_name) {
        const uint32_t hash = rez_prg_hash();
        if (hash != rez_native_prg_hash && rez_game_image_accepted(hash)) {
            if (rez_run_native) {
                rez_run_native = 0;
                rez_diagnostics_note("image %08X accepted; not the compiled image, running the cycle interpreter",
                                     hash);
                std::fprintf(stderr,
                             "accepted image %08X is not the image this build compiled; running on the "
                             "cycle-accurate interpreter\n",
                             hash);
                char text[160];
                std::snprintf(text, sizeof text, "alternate image %08X (compiled %08X): the whole run is interpreted",
                              hash, rez_native_prg_hash);
                host_link_path_fallback(text);
            }
        } else {
            if (!nes_cart_desc_matches(&desc, o.region == 1, rez_native_cart_hash))
                return start_failure(o, "Cartridge metadata differs from the compiled program; regenerate native code\n",
                                     "The ROM cartridge metadata differs from this build. Select the matching "
                                     "original ROM in the launcher.");
            if (hash != rez_native_prg_hash) {
                char line[256];
                std::snprintf(line, sizeof line,
                              "PRG ROM does not match the ROM '%s' was recompiled from (hash %08X, expected %08X)\n",
                              rez_native_program_name, hash, rez_native_prg_hash);
                return start_failure(o, line,
                                     "The selected ROM's program data differs from this build. Select the "
                                     "matching original ROM in the launcher.");
            }
        }
    }

    // 3. The battery save path.
    char default_save[1024];
    const char *cart_save = nullptr;
    if (o.save_path || o.headless || !rez_host_saves_enabled()) {
        cart_save = o.save_path;
    } else if (rez_nvram_size(0) != 0) {
        if (!save_default_path(o.rom_path, default_save, sizeof default_save)) {
            std::fputs("cannot create cartridge save path\n", stderr);
            return 2;
        }
        cart_save = default_save;
    }
    if (o.no_save)
        cart_save = nullptr;
    const char *datach_save = o.datach_save_path;

    // 5. Netplay: this build runs offline only.
    const bool online = false;

    // 6. Save files.
    if ((cart_save && !save_paths_distinct(cart_save, o.rom_path)) ||
        (datach_save && !save_paths_distinct(datach_save, o.rom_path))) {
        std::fputs("save files must be different from the ROM image\n", stderr);
        return 2;
    }
    if (cart_save && datach_save && !save_paths_distinct(cart_save, datach_save)) {
        std::fputs("cartridge and Datach saves must use different files\n", stderr);
        return 2;
    }
    if (!save_load(cart_save, 0) || !save_load(datach_save, 1))
        return 2;

    // 7. Barcode.
    if (o.barcode_digits && (o.barcode_frame < 0 || !rez_scan_barcode(o.barcode_digits, o.barcode_module_cycles))) {
        std::fputs("barcode requires Datach, 8/12/13 digits with valid checksum, and a positive module duration\n",
                   stderr);
        return 2;
    }

    // 8. Mods.
    char msg[512] = "";
    if (!host_link_mods_start(o.rom_path, online, msg, sizeof msg)) {
        rez_diagnostics_error("%s\n", msg);
        if (!o.headless)
            rez_sdl_error_box("Mods", msg);
        return 2;
    }

    // 9. The machine.
    const int pal = o.region == 1;
    rez_set_console(o.console_given ? o.console : rez_native_console);
    if (!rez_set_region(pal ? 1 : 0)) {
        std::fputs("PAL timing is not supported for FDS\n", stderr);
        return 2;
    }
    const int align_max = pal ? 4 : 3;
    if (o.align < 0 || o.align > align_max) {
        std::fprintf(stderr, "--align: 0..%d for this region\n", align_max);
        return 2;
    }
    std::printf("ppu: implementation=%s (build-fixed)\n", rez_ppu_implementation());
    rez_power_on((unsigned)o.align);
    if (o.zapper_port >= 0)
        rez_zapper_attach((unsigned)o.zapper_port);
    rez_diagnostics_note("machine powered on mapper=%u native_prg_hash=%08X actual_prg_hash=%08X",
                         (unsigned)hw_cart.mapper, rez_native_prg_hash, rez_prg_hash());
    rez_run_power_on();
    host_link_state_set_host(host_state_save, host_state_load);
    if (o.present_width > 0 && o.present_height > 0)
        host_link_video_window_resized(o.present_width, o.present_height);

    // 10. The session.
    if (!host_link_session_start())
        return 2;
    if (o.extra_scanlines >= 0 && !rez_set_extra_scanlines((unsigned)o.extra_scanlines)) {
        std::fputs("--extra-scanlines requires an MMC1, UxROM or MMC3 cartridge\n", stderr);
        return 2;
    }

    // 12. Presentation.
    rez_diagnostics_note("initializing game presentation");
    if (o.replay_view >= 0 && (!host_replay_exact || !host_link_set_view_mode(o.replay_view))) {
        std::fputs("--replay-view: unavailable view mode\n", stderr);
        return 2;
    }
    if (o.replay_video[0] >= 0 &&
        (!host_replay_exact ||
         !host_link_video_restore(o.replay_video[0], o.replay_video[1], o.replay_video[2], o.replay_video[3]))) {
        std::fputs("--replay-video: invalid geometry\n", stderr);
        return 2;
    }
    rez_diagnostics_note("game presentation ready");
    host_link_path_report(stdout, "startup");

    // 13. The run.
    int code = 0;
    if (o.headless) {
        code = host_headless_run(options);
    } else {
        if (o.input_path) {
            if (!load_input(o.input_path))
                return 2;
            rez_host_window_script_loaded();
        }
        rez_sdl_present_out(o.present_out_path, o.present_every);
        rez_sdl_image_path(o.rom_path);
        const char *title = rez_native_display_name ? rez_native_display_name
                            : rez_native_program_name ? rez_native_program_name
                                                      : o.rom_path;
        code = rez_sdl_main(title, o.scale);
        if (code == 3)
            code = 0; // an online match ended; offline builds have no match to return to
    }

    // Shut-down: every battery save that can be written is written; any failure gives exit code 2.
    if (cart_save && !save_write(cart_save, 0))
        code = 2;
    if (datach_save && !save_write(datach_save, 1))
        code = 2;
    return code;
}
