// Battery regions over the cartridge record and the Datach barcode stream.
#include "core/hw_battery.h"

#include "core/hw_cart.h"
#include "hw/boards/hw_mapper_internal.h"

#include <cstring>

namespace {

// One contiguous piece of a battery region.
struct segment {
    uint8_t *data;
    uint64_t len;
};

// Collects the pieces of a region in export order; returns the number of pieces (0..3).
int region_segments(unsigned region, segment out[3])
{
    hw_cart_state &c = hw_cart;
    const mapper_info &row = hw_board_now();
    int n = 0;
    // Drops empty pieces, so a region of size 0 yields no segments and the copy loops never touch
    // a null caller buffer.
    auto add = [&](uint8_t *p, uint64_t len) {
        if (len)
            out[n++] = segment{p, len};
    };
    // With two chips the order is swapped: region 0 is eeprom[1] and region 1 is eeprom[0].
    if (row.eeproms == 2) {
        if (region == 0)
            add(c.eeprom[1].eeprom_data, c.eeprom[1].eeprom_size);
        else if (region == 1)
            add(c.eeprom[0].eeprom_data, c.eeprom[0].eeprom_size);
        return n;
    }
    if (region != 0)
        return 0;
    if (row.eeproms == 1) {
        add(c.eeprom[0].eeprom_data, c.eeprom[0].eeprom_size);
        return n;
    }
    // PRG-NVRAM follows the volatile PRG-RAM inside the 128 KB cartridge RAM.
    uint64_t prg_from = c.header.prg_ram, prg_len = c.header.prg_nvram;
    // Clamping the start first keeps the subtraction below from wrapping. With prg_ram 0x1E000 and
    // prg_nvram 0x4000, only the last 0x2000 bytes of cart_ram are exposed.
    if (prg_from > sizeof(c.cart_ram))
        prg_from = sizeof(c.cart_ram);
    if (prg_len > sizeof(c.cart_ram) - prg_from)
        prg_len = sizeof(c.cart_ram) - prg_from;
    add(c.cart_ram + prg_from, prg_len);
    // CHR-NVRAM follows the volatile CHR-RAM inside the CHR buffer.
    if (c.header.chr_nvram && c.chr) {
        // Unlike PRG-NVRAM, a CHR range that does not fit is left out whole. Testing from <= end
        // first keeps end - from from wrapping.
        uint64_t from = (uint64_t)c.chr_ram_off + c.header.chr_ram;
        uint64_t len = c.header.chr_nvram;
        uint64_t end = (uint64_t)c.chr_ram_off + c.chr_ram_len;
        if (from <= end && len <= end - from)
            add(c.chr + from, len);
    }
    if (row.exram && hw_cart_exram_kept())
        add(c.exram, row.exram);
    return n;
}

// The L codes of EAN-13 (7 modules, most significant first, 1 = bar).
const uint8_t ean_l[10] = {0x0D, 0x19, 0x13, 0x3D, 0x23, 0x31, 0x2F, 0x3B, 0x37, 0x0B};
// First-digit parity patterns: bit (5 - (k - 1)) set = G code for left digit k.
const uint8_t ean_parity[10] = {0x00, 0x0B, 0x0D, 0x0E, 0x13, 0x19, 0x1C, 0x15, 0x16, 0x1A};

// For digit 0, L 0x0D (0001101) complements to 1110010 and reverses to 0100111, giving 0x27.
uint8_t code_g(uint8_t l)
{
    // bit-reversed complement of L over 7 bits
    uint8_t comp = (uint8_t)(~l & 0x7F), rev = 0;
    for (int i = 0; i < 7; i++)
        if (comp & (1u << i))
            rev |= (uint8_t)(1u << (6 - i));
    return rev;
}
uint8_t code_r(uint8_t l) { return (uint8_t)(~l & 0x7F); }

} // namespace

uint64_t rez_nvram_size(unsigned region)
{
    segment s[3];
    int n = region_segments(region, s);
    uint64_t total = 0;
    for (int i = 0; i < n; i++)
        total += s[i].len;
    return total;
}

int rez_nvram_export(unsigned region, uint8_t *dst, uint64_t size)
{
    // The exact match also guarantees that the segments gathered below add up to size, so the
    // copies stay inside the caller's buffer.
    if (size != rez_nvram_size(region))
        return 0;
    if (!dst && size)
        return 0;
    segment s[3];
    int n = region_segments(region, s);
    uint64_t at = 0;
    for (int i = 0; i < n; i++) {
        memcpy(dst + at, s[i].data, (size_t)s[i].len);
        at += s[i].len;
    }
    return 1;
}

int rez_nvram_import(unsigned region, const uint8_t *src, uint64_t size)
{
    // Import walks the same segments in the same order as export, so an exported block goes back
    // to where it came from.
    if (size != rez_nvram_size(region))
        return 0;
    if (!src && size)
        return 0;
    segment s[3];
    int n = region_segments(region, s);
    uint64_t at = 0;
    for (int i = 0; i < n; i++) {
        memcpy(s[i].data, src + at, (size_t)s[i].len);
        at += s[i].len;
    }
    return 1;
}

int rez_scan_barcode(const char *digits, unsigned module_cycles)
{
    if (!hw_board_now().barcode || module_cycles < 1 || module_cycles > 1000000 || !digits)
        return 0;
    // Capping the scan at 14 lets any longer string fail the length test without being read to its
    // end.
    size_t len = strnlen(digits, 14);
    if (len != 8 && len != 12 && len != 13)
        return 0;
    uint8_t d[13];
    for (size_t i = 0; i < len; i++) {
        if (digits[i] < '0' || digits[i] > '9')
            return 0;
        d[i] = (uint8_t)(digits[i] - '0');
    }
    unsigned sum = 0;
    for (size_t i = 0; i < len; i++) {
        // Weights run from the right, with the check digit at weight 1 and its neighbour at 3, so
        // one loop serves every length. 96385074 sums to 90 and passes.
        size_t distance = len - 1 - i;
        sum += d[i] * ((distance & 1) ? 3u : 1u);
    }
    if (sum % 10 != 0)
        return 0;
    // A 12-digit code becomes a 13-digit one with a leading 0. That digit adds nothing to the sum
    // already checked, and its parity 0x00 selects L codes for the whole left half.
    if (len == 12) {
        memmove(d + 1, d, 12);
        d[0] = 0;
        len = 13;
    }

    // The longest stream is 33 + 3 + 42 + 5 + 42 + 3 + 32 = 160 modules, and 8 digits take 132, so
    // both fit.
    uint8_t bits[192];
    unsigned n = 0;
    auto put = [&](uint8_t bar) { bits[n++] = bar ? 0 : 1; }; // stored complemented
    auto put_code = [&](uint8_t code) {
        for (int i = 6; i >= 0; i--)
            put((code >> i) & 1);
    };
    for (int i = 0; i < 33; i++)
        put(0);
    put(1);
    put(0);
    put(1);
    if (len == 13) {
        // The first digit has no modules of its own; it shows only in the L/G choice. For 1,
        // parity 0x0B (001011) gives L L G L G G.
        const uint8_t parity = ean_parity[d[0]];
        for (int k = 1; k <= 6; k++) {
            uint8_t l = ean_l[d[k]];
            put_code((parity >> (6 - k)) & 1 ? code_g(l) : l);
        }
    } else {
        for (int k = 0; k < 4; k++)
            put_code(ean_l[d[k]]);
    }
    put(0);
    put(1);
    put(0);
    put(1);
    put(0);
    if (len == 13) {
        for (int k = 7; k < 13; k++)
            put_code(code_r(ean_l[d[k]]));
    } else {
        for (int k = 4; k < 8; k++)
            put_code(code_r(ean_l[d[k]]));
    }
    put(1);
    put(0);
    put(1);
    for (int i = 0; i < 32; i++)
        put(0);

    // Every refusal has returned by now, so the previous barcode is replaced only by a complete
    // one. Clearing first leaves no old modules past n.
    memset(hw_cart.barcode_bits, 0, sizeof(hw_cart.barcode_bits));
    memcpy(hw_cart.barcode_bits, bits, n);
    hw_cart.barcode_count = n;
    hw_cart.barcode_module = module_cycles;
    hw_cart.barcode_start = cart_cycle();
    return 1;
}
