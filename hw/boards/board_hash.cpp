// Board state hash and "cart." text dump.
#include "hw/boards/hw_mapper.h"

#include "core/hw_cart.h"
#include "core/rez_trace.h"
#include "hw/hw_expsound.h"
#include "hw/hw_fds.h"

#include <cinttypes>

namespace {

// Condenses the global cartridge state into one 64-bit number and can also print much of that
// state as labelled text. The hash starts from zero, takes in the slot offsets and shared
// registers, then at most one block chosen by board number, and meets the caller's seed only in
// the final mix. Each step is h * 131 + x, so the order and number of values matter as much as the
// values. The dump tests board numbers independently instead, so one board can print several
// sections before the shared registers.
struct hasher {
    uint64_t h = 0;
    // Unsigned arithmetic wraps modulo 2^64, so long inputs are well defined. From h = 0, adding 1
    // then 2 gives 133, while 2 then 1 gives 263.
    void add(uint64_t x) { h = h * 131 + x; }
    // The cast sign-extends, so -1 becomes 2^64 - 1 and the step works out as h * 131 - 1.
    void add_signed(int64_t x) { h = h * 131 + (uint64_t)x; }
    // Takes one multiply step per byte, so a run of zeros still changes h: two zero bytes multiply
    // it by 17161.
    void bytes(const uint8_t *p, size_t n)
    {
        for (size_t i = 0; i < n; i++)
            add(p[i]);
    }
    // Splits by shifts, low byte first, so the result does not depend on the host's byte order.
    // 0x1234 feeds 0x34 then 0x12, which is two steps and not the same as add(0x1234).
    void le16(uint16_t v)
    {
        add(v & 0xFF);
        add(v >> 8);
    }
    void le32(uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            add((v >> (8 * i)) & 0xFF);
    }
    void le64(uint64_t v)
    {
        for (int i = 0; i < 8; i++)
            add((v >> (8 * i)) & 0xFF);
    }
};

// Fields are fed one by one rather than as struct memory, which keeps padding bytes out of the
// hash. Reordering the lines changes the result even though the state is the same.
void hash_mmc5(hasher &k, const hw_cart_state &c)
{
    k.add(c.mmc5_prg_ram_bank);
    k.bytes(c.mmc5_prg_bank, 4);
    // Adding 0 still multiplies h by 131, so this constant is part of the sequence, as are the
    // trailing zeros in the arrays below.
    k.add(0);
    for (uint16_t v : c.mmc5_chr)
        k.le16(v);
    // Brace initialisation does not allow narrowing, so widening one of these fields beyond a byte
    // draws a diagnostic here instead of silently losing its upper bits.
    const uint8_t mid[] = {c.mmc5_prg_mode,   c.mmc5_chr_mode,     c.mmc5_ram_protect[0], c.mmc5_ram_protect[1],
                           c.mmc5_exram_mode, c.mmc5_nt_map,       c.mmc5_fill_tile,      c.mmc5_fill_attr,
                           c.mmc5_chr_upper,  c.mmc5_bg_set_last,  c.mmc5_ppu_ctrl,       c.mmc5_ppu_mask,
                           c.mmc5_split_ctrl, c.mmc5_split_scroll, c.mmc5_split_bank,     c.mmc5_split_y,
                           c.mmc5_split_tile, c.mmc5_in_split,     c.mmc5_mul_a,          c.mmc5_mul_b,
                           c.mmc5_irq_line,   c.mmc5_irq_enable,   c.mmc5_irq_pending,    c.mmc5_in_frame,
                           c.mmc5_line,       c.mmc5_read_seen,    c.mmc5_idle_cycles,    c.mmc5_repeats,
                           c.mmc5_fetch,      c.mmc5_ext_attr,     c.mmc5_ext_active,     0};
    k.bytes(mid, sizeof(mid));
    k.le16(c.mmc5_last_nt_addr);
    k.le16(c.mmc5_split_nt);
    const uint8_t tail[] = {c.mmc5_cl3_dir, c.mmc5_cl3_out, c.mmc5_timer_active, c.mmc5_timer_irq};
    k.bytes(tail, sizeof(tail));
    k.le16(c.mmc5_timer);
    // The stored cycle goes in as it stands, not relative to the current cycle, so states that
    // differ only in this number are told apart.
    k.le64(c.mmc5_timer_cycle);
    for (const hw_mmc5_pulse &p : c.mmc5_pulse) {
        k.bytes(p.regs, 4);
        const uint8_t f[] = {p.length, p.step, p.decay, p.divider, p.start, 0};
        k.bytes(f, sizeof(f));
        k.le16(p.timer);
    }
    k.le16(c.mmc5_frame_div);
    const uint8_t s[] = {c.mmc5_sound_enable, c.mmc5_pcm_ctrl, c.mmc5_pcm_irq, c.mmc5_pcm_value, 0, 0};
    k.bytes(s, sizeof(s));
}

// Walks the whole eeprom array without asking how many chips the board has, so the boards that
// share this block feed the same number of values.
void hash_eeproms(hasher &k, const hw_cart_state &c)
{
    for (const hw_eeprom_state &e : c.eeprom) {
        k.bytes(e.eeprom_data, 256);
        k.le16(e.eeprom_size);
        const uint8_t f[] = {e.eeprom_last_scl, e.eeprom_last_sda, e.eeprom_out,   e.eeprom_state,
                             e.eeprom_next,     e.eeprom_bits,     e.eeprom_shift, e.eeprom_address};
        k.bytes(f, sizeof(f));
        k.bytes(e.eeprom_page_buf, 4);
        const uint8_t g[] = {e.eeprom_page_mask, e.eeprom_page_base, e.eeprom_ack_phase, 0, 0, 0, 0, 0, 0, 0};
        k.bytes(g, sizeof(g));
        k.le64(e.eeprom_commit_cycle);
    }
}

} // namespace

// Neither the board number nor the contents of cart_ram are fed here. A board without a branch
// below is described by the slot offsets and shared registers alone.
uint64_t hw_cart_state_hash(uint64_t seed)
{
    const hw_cart_state &c = hw_cart;
    hasher k;
    for (uint32_t v : c.prg_off)
        k.add(v);
    for (uint32_t v : c.chr_off)
        k.add(v);
    const uint8_t common[] = {c.mirroring, c.wram_readable, c.wram_writable, c.shift, c.shift_count,
                              c.ctrl,      c.chr0,          c.chr1,          c.prg,   c.bank_select};
    for (uint8_t v : common)
        k.add(v);
    for (uint8_t v : c.reg)
        k.add(v);
    const uint8_t rest[] = {c.mirror_reg, c.ram_protect, c.irq_latch, c.irq_counter, c.irq_reload,
                            c.irq_enable, c.irq_out,     c.a12,       c.latch};
    for (uint8_t v : rest)
        k.add(v);

    const int m = c.mapper;
    if (m == 9 || m == 10 || m == 96) {
        k.add(c.pattern_pending);
        k.add(c.pattern_addr);
    } else if (m == 5) {
        hash_mmc5(k, c);
    } else if (m == 20) {
        // The running value goes in and the returned one replaces it, so the disk system's state
        // is chained after the shared fields.
        k.h = fds_state_hash(k.h);
    } else if (m == 19 || m == 210) {
        k.bytes(c.n163_reg, 16);
        const uint8_t f[] = {c.n175_ram_enable, c.n163_addr, c.n163_autoinc, c.n163_divider, c.n163_channel, 0};
        k.bytes(f, sizeof(f));
        k.le16(c.n163_irq_counter);
        // The cast turns a negative output into its two's complement, so -1 feeds 0xFF twice.
        k.le16((uint16_t)c.n163_output);
        k.add(c.chr_nt_bits);
    } else if (m == 16 || (m >= 21 && m <= 26) || m == 40 || m == 65 || m == 67 || m == 73 || m == 80 || m == 82 ||
               m == 85 || m == 153 || m == 157 || m == 159 || m == 207 || m == 552) {
        for (uint16_t v : c.vrc_chr)
            k.add(v);
        k.add(c.irq_latch16);
        k.add(c.irq_counter16);
        // The prescaler is signed and can drop to zero or below, hence the signed variant.
        k.add_signed(c.irq_prescaler);
        k.add(c.irq_mode);
        k.add(c.write_cycle);
        if (m == 24 || m == 26) {
            for (int ch = 0; ch < 3; ch++) {
                // Three registers per channel lie side by side: channel 2 uses entries 6, 7 and 8.
                k.add(c.vrc6_regs[ch * 3]);
                k.add(c.vrc6_regs[ch * 3 + 1]);
                k.add(c.vrc6_regs[ch * 3 + 2]);
                k.add(c.vrc6_timer[ch]);
                k.add(c.vrc6_step[ch]);
            }
            k.add(c.vrc6_control);
            k.add(c.vrc6_accumulator);
        } else if (m == 85) {
            k.add(c.vrc7_address);
            k.add(c.vrc7_phase);
            k.add((uint16_t)c.vrc7_output);
            for (uint8_t v : c.vrc7_reg)
                k.add(v);
            // Continues the chain through the FM core, whose state is held outside hw_cart.
            k.h = expsound_vrc7_hash(k.h);
        } else if (m == 16 || m == 153 || m == 157 || m == 159) {
            hash_eeproms(k, c);
            if (m == 157) {
                k.bytes(c.barcode_bits, sizeof(c.barcode_bits));
                k.le32(c.barcode_count);
                k.le32(c.barcode_module);
                k.le64(c.barcode_start);
            }
        }
    } else if (m == 18) {
        k.bytes(c.ss88_prg, 3);
        k.bytes(c.ss88_chr, 8);
        k.add(c.ss88_ram_ctrl);
        k.bytes(c.ss88_latch, 4);
        k.add(c.ss88_irq_ctrl);
        k.add(c.ss88_mirror);
        k.le16(c.ss88_counter);
    } else if (m == 64 || m == 158) {
        k.bytes(c.rambo_reg, 16);
        k.add(c.rambo_cpu_mode);
        k.add(c.rambo_prescaler);
        k.add(c.rambo_irq_delay);
        k.bytes(c.rambo_nt_page, 8);
    } else if (m == 69) {
        k.add(c.fme7_command);
        k.bytes(c.fme7_chr, 8);
        k.add(c.fme7_ram_bank);
        k.bytes(c.fme7_prg, 3);
        const uint8_t f[] = {c.fme7_mirror, c.fme7_irq_ctrl, 0};
        k.bytes(f, sizeof(f));
        k.le16(c.fme7_counter);
        k.bytes(c.s5b_reg, 16);
        const uint8_t g[] = {c.s5b_address,  c.s5b_prescale, c.s5b_half,   c.s5b_noise_count,
                             c.s5b_tone_out, c.s5b_env,      c.s5b_env_up, c.s5b_env_hold};
        k.bytes(g, sizeof(g));
        for (uint16_t v : c.s5b_tone_count)
            k.le16(v);
        k.le16(c.s5b_env_count);
        k.le32(c.s5b_lfsr);
    }
    return rez_trace_mix(seed, k.h);
}

void hw_cart_state_dump(FILE *stream)
{
    if (!stream)
        return;
    const hw_cart_state &c = hw_cart;
    const int m = c.mapper;
    if (m == 20) {
        // This call is not given the stream, so the caller's choice of output reaches only the
        // audio dump after it.
        fds_state_dump();
        fds_audio_state_dump(stream);
    }
    if (m == 69) {
        // The first of the four prg values is the RAM bank; the ROM slots follow it.
        fprintf(stream,
                "cart.fme7.command %X\ncart.fme7.prg %02X %02X %02X %02X\ncart.fme7.mirror %u\n"
                "cart.fme7.irq_ctrl %02X\ncart.fme7.counter %04X\n",
                c.fme7_command, c.fme7_ram_bank, c.fme7_prg[0], c.fme7_prg[1], c.fme7_prg[2], c.fme7_mirror,
                c.fme7_irq_ctrl, c.fme7_counter);
        for (unsigned i = 0; i < 8; i++)
            fprintf(stream, "cart.fme7.chr[%u] %02X\n", i, c.fme7_chr[i]);
        fprintf(stream, "cart.5b.address %02X\ncart.5b.env %u up=%u hold=%u count=%u\ncart.5b.lfsr %05X\n",
                c.s5b_address, c.s5b_env, c.s5b_env_up, c.s5b_env_hold, c.s5b_env_count, c.s5b_lfsr);
        for (unsigned i = 0; i < 16; i++)
            fprintf(stream, "cart.5b.reg%X %02X\n", i, c.s5b_reg[i]);
    }
    if (m == 85) {
        fprintf(stream, "cart.vrc7.address %02X\ncart.vrc7.phase %llu\ncart.vrc7.output %d\n", c.vrc7_address,
                (unsigned long long)c.vrc7_phase, c.vrc7_output);
        for (unsigned i = 0; i < 64; i++)
            fprintf(stream, "cart.vrc7.reg%02X %02X\n", i, c.vrc7_reg[i]);
    }
    if (m == 24 || m == 26) {
        fprintf(stream, "cart.vrc6.control %u\ncart.vrc6.accumulator %u\n", c.vrc6_control, c.vrc6_accumulator);
        for (unsigned ch = 0; ch < 3; ch++)
            fprintf(stream, "cart.vrc6.ch%u %02X %02X %02X timer=%u step=%u\n", ch, c.vrc6_regs[ch * 3],
                    c.vrc6_regs[ch * 3 + 1], c.vrc6_regs[ch * 3 + 2], c.vrc6_timer[ch], c.vrc6_step[ch]);
    }
    // A separate test, not an else, so boards 24, 26 and 85 print these lines after their own
    // sections.
    if (m == 16 || (m >= 21 && m <= 26) || m == 40 || m == 65 || m == 67 || m == 73 || m == 85 || m == 153 ||
        m == 157 || m == 159) {
        for (unsigned i = 0; i < 8; i++)
            fprintf(stream, "cart.vrc_chr[%u] %03X\n", i, c.vrc_chr[i]);
        fprintf(stream, "cart.irq_latch16 %04X\ncart.irq_counter16 %04X\ncart.irq_prescaler %d\ncart.irq_mode %u\n",
                c.irq_latch16, c.irq_counter16, c.irq_prescaler, c.irq_mode);
    }
    if (m == 9 || m == 10)
        fprintf(stream, "cart.pattern_pending %u\ncart.pattern_addr %04X\n", c.pattern_pending, c.pattern_addr);
    // The width in %06X is a minimum, so an offset above 0xFFFFFF prints in full with more digits.
    for (int i = 0; i < 8; i++)
        fprintf(stream, "cart.prg_off[%d] %06X\n", i, c.prg_off[i]);
    for (int i = 0; i < 8; i++)
        fprintf(stream, "cart.chr_off[%d] %06X\n", i, c.chr_off[i]);
    fprintf(stream, "cart.mirroring %02X\ncart.wram_readable %02X\ncart.wram_writable %02X\n", c.mirroring,
            c.wram_readable, c.wram_writable);
    fprintf(stream,
            "cart.shift %02X\ncart.shift_count %02X\ncart.ctrl %02X\ncart.chr0 %02X\ncart.chr1 %02X\ncart.prg %02X\n",
            c.shift, c.shift_count, c.ctrl, c.chr0, c.chr1, c.prg);
    fprintf(stream, "cart.bank_select %02X\n", c.bank_select);
    for (int i = 0; i < 8; i++)
        fprintf(stream, "cart.reg[%d] %02X\n", i, c.reg[i]);
    fprintf(stream,
            "cart.mirror_reg %02X\ncart.ram_protect %02X\ncart.irq_latch %02X\ncart.irq_counter %02X\n"
            "cart.irq_reload %02X\ncart.irq_enable %02X\ncart.irq_out %02X\ncart.a12 %02X\ncart.latch %02X\n",
            c.mirror_reg, c.ram_protect, c.irq_latch, c.irq_counter, c.irq_reload, c.irq_enable, c.irq_out, c.a12,
            c.latch);
}
