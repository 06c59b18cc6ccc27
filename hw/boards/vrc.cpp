// Konami boards: VRC1 (75), VRC2/VRC4 in their address wirings (21, 22, 23, 25), VRC3 (73),
// VRC6 (24, 26) and VRC7 (85), with the shared prescaled IRQ counter of VRC4/6/7.
#include "hw/hw_expsound.h"
#include "hw/boards/hw_mapper_internal.h"

static bool is_vrc24(int m) { return m == 21 || m == 22 || m == 23 || m == 25; }
static bool is_vrc6(int m) { return m == 24 || m == 26; }

static bool is_vrc2(void)
{
    const int m = hw_cart.mapper;
    return m == 22 || ((m == 23 || m == 25) && hw_cart.header.submapper == 3);
}

static uint32_t bit(uint16_t addr, int n) { return (addr >> n) & 1u; }

// Register select k (0..3) of the VRC2/VRC4 wirings.
static uint32_t vrc24_select(uint16_t a)
{
    const int m = hw_cart.mapper;
    const unsigned sub = hw_cart.header.submapper;
    uint32_t w1 = 0, w2 = 0;
    switch (m) {
    case 21:
        w1 = bit(a, 1) | bit(a, 2) << 1;
        w2 = bit(a, 6) | bit(a, 7) << 1;
        break;
    case 23:
        w1 = bit(a, 0) | bit(a, 1) << 1;
        w2 = bit(a, 2) | bit(a, 3) << 1;
        break;
    case 25:
        w1 = bit(a, 1) | bit(a, 0) << 1;
        w2 = bit(a, 3) | bit(a, 2) << 1;
        break;
    default:
        return bit(a, 1) | bit(a, 0) << 1; // 22
    }
    if (sub == 1 || sub == 3)
        return w1;
    if (sub == 2)
        return w2;
    return w1 | w2;
}

static const uint8_t konami_mirroring[4] = {1, 0, 2, 3}; // vertical, horizontal, one-screen 0/1

// --- the Konami IRQ counter (VRC4, VRC6, VRC7) ---------------------------------------------------

static void konami_irq_control(uint8_t v)
{
    hw_cart_state &c = hw_cart;
    c.irq_out = 0;
    c.irq_prescaler = 341;
    c.irq_mode = v & 7;
    c.irq_enable = (v >> 1) & 1;
    if (v & 2) {
        c.irq_counter = c.irq_latch;
        c.write_cycle = cart_cycle() + 1;
    }
}

static void konami_irq_ack(void)
{
    hw_cart.irq_out = 0;
    hw_cart.irq_enable = hw_cart.irq_mode & 1;
}

static void konami_irq_clock(void)
{
    hw_cart_state &c = hw_cart;
    if (!c.irq_enable || cart_cycle() == c.write_cycle)
        return;
    if (!(c.irq_mode & 4)) {
        const int16_t p = (int16_t)(c.irq_prescaler - 3);
        if (p > 0) {
            c.irq_prescaler = p;
            return;
        }
        c.irq_prescaler = (int16_t)(c.irq_prescaler + 338);
    }
    if (c.irq_counter == 255) {
        c.irq_counter = c.irq_latch;
        c.irq_out = 1;
    } else {
        c.irq_counter++;
    }
}

// --- VRC2 / VRC4 -------------------------------------------------------------------------------

static void vrc24_apply(void)
{
    hw_cart_state &c = hw_cart;
    const bool vrc2 = is_vrc2();
    const uint32_t last = cart_last_prg8();
    if (vrc2 || !(c.ctrl & 2)) {
        cart_set_prg8(0, c.reg[0]);
        cart_set_prg8(2, last - 1);
    } else {
        cart_set_prg8(0, last - 1);
        cart_set_prg8(2, c.reg[0]);
    }
    cart_set_prg8(1, c.reg[1]);
    cart_set_prg8(3, last);
    for (int i = 0; i < 8; i++)
        cart_set_chr1(i, c.mapper == 22 ? (uint32_t)(c.vrc_chr[i] >> 1) : c.vrc_chr[i]);
    if (vrc2) {
        c.mirroring = (c.mirror_reg & 1) ? 0 : 1;
        c.wram_readable = c.wram_writable = c.has_ram;
    } else {
        c.mirroring = konami_mirroring[c.mirror_reg & 3];
        c.wram_readable = c.wram_writable = (c.has_ram && (c.ctrl & 1)) ? 1 : 0;
    }
}

static int vrc24_write(uint16_t addr, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    const bool vrc2 = is_vrc2();
    if (addr < 0x8000) {
        if (addr < 0x6000)
            return 0;
        if (vrc2) {
            if (c.has_ram)
                return 0;
            if (addr < 0x7000)
                c.latch = v & 1;
            return 1;
        }
        return (c.ram_size == 2048 && addr >= 0x7000) ? 1 : 0;
    }
    const uint32_t k = vrc24_select(addr);
    const unsigned nib = addr >> 12;
    switch (nib) {
    case 0x8:
        c.reg[0] = v & 31;
        break;
    case 0xA:
        c.reg[1] = v & 31;
        break;
    case 0x9:
        if (vrc2 || k == 0)
            c.mirror_reg = v;
        else if (k == 2)
            c.ctrl = v & 3;
        break;
    case 0xF:
        if (vrc2)
            break;
        switch (k) {
        case 0:
            c.irq_latch = (uint8_t)((c.irq_latch & 0xF0) | (v & 15));
            break;
        case 1:
            c.irq_latch = (uint8_t)((c.irq_latch & 0x0F) | ((v & 15) << 4));
            break;
        case 2:
            konami_irq_control(v);
            break;
        default:
            konami_irq_ack();
            break;
        }
        break;
    default: { // $B000-$EFFF: CHR banks
        uint16_t &r = c.vrc_chr[((nib - 0xB) * 2 + (k >> 1)) & 7];
        if (!(k & 1))
            r = (uint16_t)((r & 0x1F0) | (v & 15));
        else
            r = (uint16_t)((r & 0x00F) | ((uint16_t)(v & (vrc2 ? 15 : 31)) << 4));
        break;
    }
    }
    vrc24_apply();
    return 1;
}

static int vrc24_read(uint16_t addr, uint8_t *value, int *drove)
{
    const hw_cart_state &c = hw_cart;
    if (addr < 0x6000 || addr >= 0x8000)
        return 0;
    if (is_vrc2()) {
        if (c.has_ram)
            return 0;
        if (addr < 0x7000) {
            *value = (uint8_t)((*value & 0xFE) | (c.latch & 1));
            *drove = 1;
        } else {
            *drove = 0;
        }
        return 1;
    }
    if (c.ram_size == 2048 && addr >= 0x7000) {
        *drove = 0;
        return 1;
    }
    return 0;
}

// --- VRC1 --------------------------------------------------------------------------------------

static void vrc1_apply(void)
{
    hw_cart_state &c = hw_cart;
    cart_set_prg8(0, c.reg[0]);
    cart_set_prg8(1, c.reg[1]);
    cart_set_prg8(2, c.reg[2]);
    cart_set_prg8(3, cart_last_prg8());
    const uint32_t lo = ((c.ctrl >> 1) & 1u) << 4 | c.chr0;
    const uint32_t hi = ((c.ctrl >> 2) & 1u) << 4 | c.chr1;
    for (int i = 0; i < 4; i++) {
        cart_set_chr1(i, lo * 4 + (uint32_t)i);
        cart_set_chr1(4 + i, hi * 4 + (uint32_t)i);
    }
    c.mirroring = (c.ctrl & 1) ? 0 : 1;
}

static int vrc1_write(uint16_t addr, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    if (addr < 0x8000)
        return 0;
    switch (addr & 0xF000) {
    case 0x8000:
        c.reg[0] = v & 15;
        break;
    case 0xA000:
        c.reg[1] = v & 15;
        break;
    case 0xC000:
        c.reg[2] = v & 15;
        break;
    case 0x9000:
        c.ctrl = v;
        break;
    case 0xE000:
        c.chr0 = v & 15;
        break;
    case 0xF000:
        c.chr1 = v & 15;
        break;
    default:
        return 1;
    }
    vrc1_apply();
    return 1;
}

// --- VRC3 --------------------------------------------------------------------------------------

static int vrc3_write(uint16_t addr, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    if (addr < 0x8000)
        return 0;
    switch (addr & 0xF000) {
    case 0x8000:
    case 0x9000:
    case 0xA000:
    case 0xB000: {
        const int shift = ((addr >> 12) - 8) * 4;
        c.irq_latch16 = (uint16_t)((c.irq_latch16 & ~(0xF << shift)) | ((v & 15) << shift));
        break;
    }
    case 0xC000:
        c.irq_out = 0;
        c.irq_mode = v & 7;
        c.irq_enable = (v >> 1) & 1;
        if (v & 2) {
            c.irq_counter16 = c.irq_latch16;
            c.write_cycle = cart_cycle() + 1;
        }
        break;
    case 0xD000:
        c.irq_out = 0;
        c.irq_enable = c.irq_mode & 1;
        break;
    case 0xF000:
        c.prg = v & 7;
        cart_set_prg16(0, c.prg);
        break;
    default:
        break;
    }
    return 1;
}

static void vrc3_clock(void)
{
    hw_cart_state &c = hw_cart;
    if (!c.irq_enable || cart_cycle() == c.write_cycle)
        return;
    if (c.irq_mode & 4) {
        if ((c.irq_counter16 & 0xFF) != 0xFF) {
            c.irq_counter16++;
        } else {
            c.irq_counter16 = (uint16_t)((c.irq_counter16 & 0xFF00) | (c.irq_latch16 & 0xFF));
            c.irq_out = 1;
        }
    } else if (c.irq_counter16 != 0xFFFF) {
        c.irq_counter16++;
    } else {
        c.irq_counter16 = c.irq_latch16;
        c.irq_out = 1;
    }
}

// --- VRC6 --------------------------------------------------------------------------------------

static void vrc6_apply(void)
{
    hw_cart_state &c = hw_cart;
    cart_set_prg16(0, c.prg);
    cart_set_prg8(2, c.chr0);
    cart_set_prg8(3, cart_last_prg8());
    const uint16_t *r = c.vrc_chr;
    const bool b5 = (c.ctrl & 0x20) != 0;
    uint32_t s[8];
    if ((c.ctrl & 3) == 1) {
        for (int j = 0; j < 4; j++) {
            s[2 * j] = b5 ? (r[j] & 0xFEu) : r[j];
            s[2 * j + 1] = b5 ? (r[j] | 1u) : r[j];
        }
    } else {
        for (int j = 0; j < 4; j++)
            s[j] = r[j];
        if (c.ctrl & 2) {
            s[4] = b5 ? (r[4] & 0xFEu) : r[4];
            s[5] = b5 ? (r[4] | 1u) : r[4];
            s[6] = b5 ? (r[5] & 0xFEu) : r[5];
            s[7] = b5 ? (r[5] | 1u) : r[5];
        } else {
            for (int j = 4; j < 8; j++)
                s[j] = r[j];
        }
    }
    for (int i = 0; i < 8; i++)
        cart_set_chr1(i, s[i]);
    c.wram_readable = c.wram_writable = (c.has_ram && (c.ctrl & 0x80)) ? 1 : 0;
}

// Bank value that VRC6 puts behind a nametable address.
static uint32_t vrc6_nt_value(uint16_t addr)
{
    const hw_cart_state &c = hw_cart;
    const uint32_t q = (addr >> 10) & 3, h = (addr >> 11) & 1;
    const uint16_t *r = c.vrc_chr;
    uint32_t value;
    switch (c.ctrl & 7) {
    case 1:
    case 5:
        value = r[q + 4];
        break;
    case 2:
    case 3:
    case 4:
        value = r[(q & 1) | 6];
        break;
    default:
        value = r[h + 6];
        break;
    }
    const unsigned mode = c.ctrl & 3;
    if ((c.ctrl & 0x20) && (mode == 0 || mode == 3)) {
        const unsigned e = (unsigned)(c.ctrl >> 2) ^ (mode == 3 ? 1u : 0u);
        if (e & 1) {
            const uint32_t base = r[6 + (q & 1)] & 0xFEu;
            value = ((e & 3) == 1) ? (base | h) : (base | ((e & 3) == 3 ? 1u : 0u));
        } else {
            const uint32_t base = r[6 + h] & 0xFEu;
            value = (e & 3) ? (base | ((e & 3) == 3 ? 1u : 0u)) : (base | (q & 1));
        }
    }
    return value;
}

static void vrc6_sound_write(unsigned index, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    c.vrc6_regs[index] = v;
    if (index % 3 == 2 && !(v & 0x80)) {
        const unsigned ch = index / 3;
        if (ch < 2) {
            c.vrc6_step[ch] = 15;
        } else {
            c.vrc6_step[2] = 0;
            c.vrc6_accumulator = 0;
        }
    }
}

static int vrc6_write(uint16_t addr, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    if (addr < 0x8000)
        return 0;
    uint32_t k = addr & 3;
    if (c.mapper == 26)
        k = ((k & 1) << 1) | ((k >> 1) & 1);
    const unsigned nib = addr >> 12;
    switch (nib) {
    case 0x8:
        c.prg = v & 15;
        vrc6_apply();
        break;
    case 0xC:
        c.chr0 = v & 31;
        vrc6_apply();
        break;
    case 0x9:
    case 0xA:
    case 0xB:
        if (k < 3)
            vrc6_sound_write((nib - 9) * 3 + k, v);
        else if (nib == 0x9)
            c.vrc6_control = v & 7;
        else if (nib == 0xB) {
            c.ctrl = v;
            vrc6_apply();
        }
        break;
    case 0xD:
    case 0xE:
        c.vrc_chr[(nib - 0xD) * 4 + k] = v;
        vrc6_apply();
        break;
    default: // $F000
        if (k == 0)
            c.irq_latch = v;
        else if (k == 1)
            konami_irq_control(v);
        else if (k == 2)
            konami_irq_ack();
        break;
    }
    return 1;
}

// --- VRC7 --------------------------------------------------------------------------------------

static void vrc7_apply(void)
{
    hw_cart_state &c = hw_cart;
    for (int i = 0; i < 3; i++)
        cart_set_prg8(i, c.reg[i]);
    cart_set_prg8(3, cart_last_prg8());
    for (int i = 0; i < 8; i++)
        cart_set_chr1(i, c.vrc_chr[i]);
    c.mirroring = konami_mirroring[c.ctrl & 3];
    c.wram_readable = c.wram_writable = (c.has_ram && (c.ctrl & 0x80)) ? 1 : 0;
}

static bool vrc7_reg_accepted(uint8_t r)
{
    return r <= 0x07 || r == 0x0F || (r >= 0x10 && r <= 0x15) || (r >= 0x20 && r <= 0x25) || (r >= 0x30 && r <= 0x35);
}

static int vrc7_write(uint16_t addr, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    if (addr < 0x8000)
        return 0;
    const unsigned sub = c.header.submapper;
    uint32_t s;
    if (sub == 1)
        s = bit(addr, 3);
    else if (sub == 2)
        s = bit(addr, 4);
    else
        s = bit(addr, 3) | bit(addr, 4);
    const uint32_t a5 = bit(addr, 5);
    const unsigned nib = addr >> 12;
    if (nib == 0x9) {
        switch ((a5 << 1) | s) {
        case 0:
            c.reg[2] = v & 0x3F;
            vrc7_apply();
            break;
        case 1:
            if (!(c.ctrl & 0x40))
                c.vrc7_address = v;
            break;
        case 3:
            if (!(c.ctrl & 0x40) && vrc7_reg_accepted(c.vrc7_address))
                expsound_vrc7_write(c.vrc7_address, v);
            break;
        default:
            break;
        }
        return 1;
    }
    if (a5)
        return 1;
    switch (nib) {
    case 0x8:
        c.reg[s] = v & 0x3F;
        break;
    case 0xA:
    case 0xB:
    case 0xC:
    case 0xD:
        c.vrc_chr[((nib - 0xA) * 2 + s) & 7] = v;
        break;
    case 0xE:
        if (s) {
            c.irq_latch = v;
            return 1;
        }
        if ((v & 0x40) && !(c.ctrl & 0x40))
            vrc7_sound_reset(0); // sound reset: the FM chip clears
        c.ctrl = v;
        break;
    default: // $F000
        if (s)
            konami_irq_ack();
        else
            konami_irq_control(v);
        return 1;
    }
    vrc7_apply();
    return 1;
}

// --- family entry points -------------------------------------------------------------------------

void vrc_power_on(void)
{
    hw_cart_state &c = hw_cart;
    const int m = c.mapper;
    if (is_vrc24(m)) {
        c.reg[1] = 1;
        c.irq_prescaler = 341;
        vrc24_apply();
    } else if (m == 73) {
        cart_layout_uxrom();
    } else if (m == 75) {
        c.reg[0] = 0;
        c.reg[1] = 1;
        c.reg[2] = 2;
        vrc1_apply();
        c.mirroring = 1;
    } else if (is_vrc6(m)) {
        c.ctrl = 0x20;
        c.vrc6_step[0] = c.vrc6_step[1] = 15;
        c.irq_prescaler = 341;
        vrc6_apply();
    } else { // 85
        c.reg[1] = 1;
        c.reg[2] = 2;
        c.irq_prescaler = 341;
        vrc7_apply();
    }
}

int vrc_write(uint16_t addr, uint8_t value)
{
    const int m = hw_cart.mapper;
    if (is_vrc24(m))
        return vrc24_write(addr, value);
    if (m == 73)
        return vrc3_write(addr, value);
    if (m == 75)
        return vrc1_write(addr, value);
    if (is_vrc6(m))
        return vrc6_write(addr, value);
    return vrc7_write(addr, value);
}

int vrc_read(uint16_t addr, uint8_t *value, int *drove)
{
    if (is_vrc24(hw_cart.mapper))
        return vrc24_read(addr, value, drove);
    return 0;
}

void vrc_clock(void)
{
    const int m = hw_cart.mapper;
    if (m == 73) {
        vrc3_clock();
    } else if (m == 22 || m == 75 || is_vrc2()) {
        return;
    } else {
        konami_irq_clock();
    }
}

int vrc_nt_a10(uint16_t addr, uint32_t *page)
{
    if (!is_vrc6(hw_cart.mapper))
        return 0;
    *page = vrc6_nt_value(addr) & 1;
    return 1;
}

int vrc_nt_read(uint16_t addr, uint8_t *out)
{
    const hw_cart_state &c = hw_cart;
    if (!is_vrc6(c.mapper) || !(c.ctrl & 0x10) || !c.chr)
        return 0;
    const uint32_t value = vrc6_nt_value(addr);
    const uint32_t count = c.chr_banks1 ? c.chr_banks1 : 1;
    uint32_t index = (value % count) * 1024 + (addr & 0x3FF);
    if (c.chr_is_ram) {
        if (!c.chr_len)
            return 0;
        index %= c.chr_len;
    }
    *out = c.chr[index];
    return 1;
}

int vrc_nt_write(uint16_t addr, uint8_t value)
{
    hw_cart_state &c = hw_cart;
    if (!is_vrc6(c.mapper) || !(c.ctrl & 0x10))
        return 0;
    if (c.chr_is_ram && c.chr && c.chr_len)
        c.chr[((vrc6_nt_value(addr) << 10) | (addr & 0x3FFu)) % c.chr_len] = value;
    return 1; // on CHR-ROM the write is taken and lost
}

unsigned vrc_deadline(void)
{
    const hw_cart_state &c = hw_cart;
    if (c.mapper != 73)
        return CART_DEADLINE_GENERIC;
    if (!c.irq_enable)
        return 0xFFFF;
    if (c.irq_mode & 4)
        return (unsigned)(~c.irq_counter16 & 0xFFu);
    return (unsigned)(~c.irq_counter16 & 0xFFFFu);
}

namespace {
int vrc_nt_read_any(uint16_t addr, int, uint8_t *out) { return vrc_nt_read(addr, out); }

// VRC2 chips on the VRC4 board numbers (submapper 3) have no IRQ counter to clock.
void vrc2_4_power_on(void)
{
    if (hw_cart.header.submapper == 3)
        hw_cart.cpu_clocked = 0;
    vrc_power_on();
}

// One set of operations for the family; the records differ in the chip and the CPU-cycle clock.
constexpr hw_board_ops vrc_record(const char *chip, void (*power_on)(void), uint8_t cpu_clocked,
                                  uint8_t sound = HW_SOUND_NONE)
{
    return {
        .chip = chip,
        .power_on = power_on,
        .write = vrc_write,
        .read = vrc_read,
        .clock = vrc_clock,
        .nt_a10 = vrc_nt_a10,
        .nt_read = vrc_nt_read_any,
        .nt_write = vrc_nt_write,
        .deadline = vrc_deadline,
        .cpu_clocked = cpu_clocked,
        .sound = sound,
    };
}
} // namespace

extern const hw_board_ops vrc1_ops = vrc_record("VRC1", vrc_power_on, 0);
extern const hw_board_ops vrc2_ops = vrc_record("VRC2", vrc_power_on, 0);
extern const hw_board_ops vrc2_4_ops = vrc_record("VRC2 / VRC4", vrc2_4_power_on, 1);
extern const hw_board_ops vrc3_ops = vrc_record("VRC3", vrc_power_on, 1);
extern const hw_board_ops vrc4_ops = vrc_record("VRC4", vrc_power_on, 1);
extern const hw_board_ops vrc6_ops = vrc_record("VRC6", vrc_power_on, 1, HW_SOUND_VRC6);
extern const hw_board_ops vrc7_ops = vrc_record("VRC7", vrc_power_on, 1, HW_SOUND_VRC7);

// --- image rules: byte 8 = 0 of an old header means 8 KB; submappers up to 0, 2 or 3 ------------

extern const hw_board_image vrc_image = {.ines_ram_zero = cart_ines_ram_8k};                          // 24, 26, 73
extern const hw_board_image vrc_sub2_image = {.ines_ram_zero = cart_ines_ram_8k, .max_submapper = 2}; // 21, 85
extern const hw_board_image vrc_sub3_image = {.ines_ram_zero = cart_ines_ram_8k, .max_submapper = 3}; // 23, 25

int hw_cart_vrc7_fm_fitted(void) { return hw_cart.header.submapper != 1; }
