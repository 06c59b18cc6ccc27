// Validation of a cartridge record before it replaces the live one (save states, snapshots).
#include "core/hw_cart.h"
#include "platform/pl_fail.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Checks a candidate cartridge record against the live hw_cart and refuses it at the first
// mismatch or out-of-range value, with the reason in msg. hw_cart_validate first requires the
// fields that identify the cartridge, the header included, to equal the live ones. The later
// checks rely on that and take their buffer sizes from the live record. Values that may differ,
// such as slot offsets and chip counters, are held to a range instead. Neither record is modified,
// so after a refusal the running cartridge is as it was.
bool is_flag(uint8_t v) { return v <= 1; }

// Field by field: the record's padding bytes are no part of the header.
static_assert(sizeof(hw_cart_header) == 48, "a field added to hw_cart_header is compared in same_header too");
bool same_header(const hw_cart_header &a, const hw_cart_header &b)
{
    return a.prg_size == b.prg_size && a.chr_size == b.chr_size && a.prg_ram == b.prg_ram &&
           a.prg_nvram == b.prg_nvram && a.chr_ram == b.chr_ram && a.chr_nvram == b.chr_nvram && a.mapper == b.mapper &&
           a.submapper == b.submapper && a.nes2 == b.nes2 && a.four_screen == b.four_screen &&
           a.vertical == b.vertical && a.battery == b.battery && a.trainer == b.trainer && a.timing == b.timing &&
           a.console_type == b.console_type && a.data_offset == b.data_offset;
}

} // namespace

int hw_cart_validate(const hw_cart_state *cand, char *msg, size_t msg_size)
{
    if (msg && msg_size)
        msg[0] = 0;
    if (!cand)
        return pl_fail(msg, msg_size, "no cartridge record");
    const hw_cart_state &live = hw_cart;
    const hw_cart_state &c = *cand;
    // The checks below measure against the live cartridge, so without one there is nothing to
    // compare with.
    if (!live.prg_rom)
        return pl_fail(msg, msg_size, "no cartridge is loaded");

    // The cartridge itself: board, header, sizes and buffer layout must be the live ones.
    if (c.mapper != live.mapper)
        return pl_fail(msg, msg_size, "cartridge record is for mapper %u, not %u", c.mapper, live.mapper);
    if (!same_header(c.header, live.header))
        return pl_fail(msg, msg_size, "cartridge record header differs from the loaded cartridge");
    // Equality here is what lets the slot checks use live's lengths as bounds for the candidate's
    // offsets.
    if (c.prg_len != live.prg_len || c.prg_banks4 != live.prg_banks4 || c.chr_len != live.chr_len ||
        c.chr_banks1 != live.chr_banks1 || c.chr_is_ram != live.chr_is_ram || c.chr_ram_off != live.chr_ram_off ||
        c.chr_ram_len != live.chr_ram_len || c.ram_size != live.ram_size || c.vertical != live.vertical)
        return pl_fail(msg, msg_size, "cartridge record sizes differ from the loaded cartridge");
    if (c.ppu_watch != live.ppu_watch || c.cpu_clocked != live.cpu_clocked || c.late_clock != live.late_clock)
        return pl_fail(msg, msg_size, "cartridge record board flags differ from the loaded cartridge");

    // Slot maps inside their buffers.
    const uint64_t prg_buf = (uint64_t)live.prg_banks4 * 4096;
    for (int i = 0; i < 8; i++) {
        const uint32_t v = c.prg_off[i];
        // The top two bits select the target: 00 is PRG ROM, 10 cartridge RAM and 01 open bus,
        // which passes with no offset check. 11 contradicts itself.
        const uint32_t kind = v & 0xC0000000u;
        if (kind == 0xC0000000u)
            return pl_fail(msg, msg_size, "PRG slot %d has both RAM and open-bus bits", i);
        if (kind == 0x80000000u) {
            if ((v & 0x3FFFFFFFu) >= sizeof(live.cart_ram))
                return pl_fail(msg, msg_size, "PRG slot %d outside cartridge RAM", i);
        } else if (kind == 0) {
            // A ROM slot must start on a 4 KB boundary and fit whole: in a 128 KB buffer the last
            // valid offset is $1F000. The bound is the rounded buffer, not prg_len, so slots in
            // the zero padding pass.
            if ((v & 0xFFF) != 0 || (uint64_t)v + 4096 > prg_buf)
                return pl_fail(msg, msg_size, "PRG slot %d outside PRG ROM", i);
        }
    }
    // chr_banks1 covers CHR-RAM when that is the main memory, but not RAM appended after ROM, so
    // chr_ram_len is added only in the second case.
    const uint64_t chr_buf = (uint64_t)live.chr_banks1 * 1024 + (live.chr_is_ram ? 0 : live.chr_ram_len);
    for (int i = 0; i < 8; i++) {
        const uint32_t v = c.chr_off[i];
        if (!is_flag(c.chr_writable[i]))
            return pl_fail(msg, msg_size, "CHR slot %d writable flag out of range", i);
        // Bit i set means slot i shows nametable RAM, 4096 bytes long, so the last valid offset is
        // 3072.
        if (c.chr_nt_bits & (1u << i)) {
            if ((uint64_t)v + 1024 > 4096)
                return pl_fail(msg, msg_size, "CHR slot %d outside nametable RAM", i);
            // The offset is not into the CHR buffer, so the two checks below do not apply.
            continue;
        }
        // Widened to 64 bits because v is unrestricted here: $FFFFFFFF + 1024 would wrap to a
        // small number in 32 bits and pass.
        if ((uint64_t)v + 1024 > chr_buf)
            return pl_fail(msg, msg_size, "CHR slot %d outside the CHR buffer", i);
        // On a CHR ROM cartridge a writable slot must start in the appended RAM. With chr_ram_off
        // at 32768, a writable slot at 31744 is refused, since writes would change the ROM.
        if (c.chr_writable[i] && !live.chr_is_ram && (live.chr_ram_len == 0 || v < live.chr_ram_off))
            return pl_fail(msg, msg_size, "CHR slot %d writable over CHR ROM", i);
    }
    if (c.mirroring > 3)
        return pl_fail(msg, msg_size, "mirroring %u out of range", c.mirroring);
    if (c.ram_bank_off >= sizeof(live.cart_ram))
        return pl_fail(msg, msg_size, "cartridge RAM bank outside cartridge RAM");
    if (!is_flag(c.has_ram) || !is_flag(c.wram_readable) || !is_flag(c.wram_writable))
        return pl_fail(msg, msg_size, "cartridge RAM flags out of range");
    // ram_size was matched to the live one above, so this refuses a record that turns on RAM the
    // cartridge does not have.
    if (c.has_ram && c.ram_size == 0)
        return pl_fail(msg, msg_size, "cartridge RAM enabled without RAM");

    // Serial EEPROMs and the barcode stream.
    for (int i = 0; i < 2; i++) {
        const hw_eeprom_state &e = c.eeprom[i];
        // The size belongs to the cartridge, not to the changing state, so it must be equal rather
        // than merely in range.
        if (e.eeprom_size != live.eeprom[i].eeprom_size)
            return pl_fail(msg, msg_size, "EEPROM %d size differs", i);
        if (e.eeprom_state > 6 || e.eeprom_next > 6 || e.eeprom_bits > 8 || e.eeprom_ack_phase > 2 ||
            !is_flag(e.eeprom_last_scl) || !is_flag(e.eeprom_last_sda) || !is_flag(e.eeprom_out) ||
            e.eeprom_page_mask > 15)
            return pl_fail(msg, msg_size, "EEPROM %d state out of range", i);
    }
    // A count rather than an index, so a completely full array is allowed.
    if (c.barcode_count > sizeof(c.barcode_bits))
        return pl_fail(msg, msg_size, "barcode length out of range");
    // The module length is checked only when there are bits to play; with a count of 0 it may hold
    // anything.
    if (c.barcode_count && (c.barcode_module == 0 || c.barcode_module > 1000000))
        return pl_fail(msg, msg_size, "barcode module length out of range");

    // Register fields used as indexes or bounded counters.
    if (c.shift_count > 4)
        return pl_fail(msg, msg_size, "MMC1 shift count out of range");
    if (c.rambo_prescaler > 3 || c.rambo_irq_delay > 2 || !is_flag(c.rambo_cpu_mode))
        return pl_fail(msg, msg_size, "RAMBO-1 counter state out of range");
    for (int i = 0; i < 8; i++)
        if (!is_flag(c.rambo_nt_page[i]))
            return pl_fail(msg, msg_size, "RAMBO-1 nametable page out of range");
    // Most of these are two-bit settings, hence 3. mmc5_split_y stops at 239, the last visible
    // line, and mmc5_split_nt must stay inside exram.
    if (c.mmc5_prg_mode > 3 || c.mmc5_chr_mode > 3 || c.mmc5_exram_mode > 3 || c.mmc5_fill_attr > 3 ||
        c.mmc5_chr_upper > 3 || c.mmc5_ram_protect[0] > 3 || c.mmc5_ram_protect[1] > 3 || c.mmc5_split_y > 239 ||
        c.mmc5_idle_cycles > 3 || c.mmc5_split_nt >= sizeof(c.exram))
        return pl_fail(msg, msg_size, "MMC5 state out of range");
    // A pulse sequence has eight steps and a decay level four bits.
    for (const hw_mmc5_pulse &p : c.mmc5_pulse)
        if (p.step > 7 || p.decay > 15)
            return pl_fail(msg, msg_size, "MMC5 pulse state out of range");
    // The chip has 128 bytes of internal RAM and eight channels, and its divider runs from 0 to
    // 14, one channel update per 15 CPU cycles.
    if (c.n163_addr > 127 || c.n163_channel > 7 || c.n163_divider > 14)
        return pl_fail(msg, msg_size, "Namco 163 state out of range");
    if (c.s5b_prescale > 15 || c.s5b_env > 31)
        return pl_fail(msg, msg_size, "Sunsoft 5B state out of range");
    // msg is still the empty string set at the start, so callers can tell success by either.
    return 1;
}
