// Save-state image: the writer (one growing buffer, one copy per record) and the loader (checks
// everything in place on the caller's bytes, then commits).
#include "runtime/rez_state.h"

#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/cpu6502.h"
#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "core/hw_profile.h"
#include "core/rez_trace.h"
#include "diagnostics/atomic_file.h"
#include "hw/apu/hw_apu.h"
#include "hw/hw_fds.h"
#include "hw/boards/hw_mapper.h"
#include "hw/ppu/hw_ppu.h"
#include "platform/pl_digest.h"
#include "platform/pl_file.h"
#include "runtime/game_rez.h"
#include "runtime/rez_hooks.h"
#include "runtime/rez_mod_state.h"
#include "runtime/rez_ramview.h"
#include "runtime/rez_run.h"
#include "platform/pl_fail.h"

// Turns the running machine into one byte image and back again. Saving appends a header and tagged
// chunks to a growing buffer, closes with the END chunk and hands the buffer to the caller.
// Loading walks the chunks into a table of pointers into the caller's bytes, checks them against
// the running program, cartridge, region, host and mod hooks, and then overwrites the machine's
// globals. The commit copies fixed sizes without looking again, so it relies on the check having
// passed, and the image has to stay in memory until the host and mods have taken their sections.
static_assert(std::endian::native == std::endian::little,
              "state images are little-endian and records are stored as they lie in memory");

// Goes up by one per committed load, after the host and mod sections were handed over; a refused
// image leaves it unchanged.
uint32_t rez_state_load_count = 0;

namespace {

// Sizes of the raw records (the loader checks every chunk against them).
enum : uint32_t {
    CPU_BYTES = 20,
    HW_BYTES = 2072,
    TIME_BYTES = 8,
    REGN_BYTES = 8,
    ZAPP_BYTES = 24,
    CART_BYTES = 133720,
    PPU_BYTES = 4856,
    // Two bytes per pixel: 122880 / 2 gives 61440 pixels, and the line record's 1440 / 6 gives 240
    // lines, so a line is 256 pixels wide.
    PICI_BYTES = PPU_FRAME_PIXELS * 2,
    PICL_BYTES = PPU_FRAME_HEIGHT * 6,
    PICB_BYTES = PPU_FRAME_PIXELS,
    PICR_BYTES = 344,
    APU_BYTES = APU_STATE_SIZE,
    TRAC_BYTES = 12,
    CHRH_BYTES = 8,       // the CHR ROM's identity: its length (u32), then rez_chr_hash (u32)
    CART_PRG_POINTER = 0, // offsets of the two buffer pointers inside the cartridge record
    CART_CHR_POINTER = 16,
};
static_assert(sizeof(cpu_state) == CPU_BYTES, "CPU chunk");
// records_fit walks bytes 6 to 18 as flags and wants byte 19 to be zero, so a field of another
// kind placed in that range would make good images fail.
static_assert(offsetof(cpu_state, flag_c) == 6 && offsetof(cpu_state, spare) == 19,
              "the CPU record's one-bit fields run from the carry to the spare byte");
static_assert(sizeof(hw_state) == HW_BYTES, "HW chunk");
static_assert(sizeof(hw_zapper_state) == ZAPP_BYTES, "ZAPP chunk");
static_assert(sizeof(hw_cart_state) == CART_BYTES, "CART chunk");
// The saved record holds null in these two places, and commit puts the running machine's own
// pointers back after copying it.
static_assert(offsetof(hw_cart_state, prg_rom) == CART_PRG_POINTER && offsetof(hw_cart_state, chr) == CART_CHR_POINTER,
              "CART chunk pointer words");
static_assert(sizeof(ppu_state) == PPU_BYTES, "PPU chunk");
static_assert(sizeof(hw_frame_index) == PICI_BYTES && PICI_BYTES == 122880, "PICI chunk");
static_assert(sizeof(hw_frame_lines) == PICL_BYTES && PICL_BYTES == 1440, "PICL chunk");
static_assert(sizeof(hw_frame_bg) == PICB_BYTES && PICB_BYTES == 61440, "PICB chunk");
static_assert(sizeof(hw_ppu_raster_state) == PICR_BYTES, "PICR chunk");
static_assert(sizeof(apu_state) == APU_BYTES && APU_BYTES == 132, "APU chunk");
// The named fields end with the trigger at byte 21; check_zapper reads bytes 22 and 23 on their
// own and wants them zero.
static_assert(offsetof(hw_zapper_state, dot_clock) == 0 && offsetof(hw_zapper_state, light_until) == 8 &&
                  offsetof(hw_zapper_state, x) == 16 && offsetof(hw_zapper_state, y) == 18 &&
                  offsetof(hw_zapper_state, port) == 20 && offsetof(hw_zapper_state, trigger) == 21,
              "ZAPP chunk layout");

constexpr uint32_t TAG_CPU = rez_state_tag("CPU ");
constexpr uint32_t TAG_HW = rez_state_tag("HW  ");
constexpr uint32_t TAG_TIME = rez_state_tag("TIME");
constexpr uint32_t TAG_REGN = rez_state_tag("REGN");
constexpr uint32_t TAG_ZAPP = rez_state_tag("ZAPP");
constexpr uint32_t TAG_CART = rez_state_tag("CART");
constexpr uint32_t TAG_CHRR = rez_state_tag("CHRR");
constexpr uint32_t TAG_CHRH = rez_state_tag("CHRH");
constexpr uint32_t TAG_PPU = rez_state_tag("PPU ");
constexpr uint32_t TAG_PICI = rez_state_tag("PICI");
constexpr uint32_t TAG_PICL = rez_state_tag("PICL");
constexpr uint32_t TAG_PICB = rez_state_tag("PICB");
constexpr uint32_t TAG_PICR = rez_state_tag("PICR");
constexpr uint32_t TAG_APU = rez_state_tag("APU ");
constexpr uint32_t TAG_AOUT = rez_state_tag("AOUT");
constexpr uint32_t TAG_TRAC = rez_state_tag("TRAC");
constexpr uint32_t TAG_FDSM = rez_state_tag("FDSM");
constexpr uint32_t TAG_FDSH = rez_state_tag("FDSH");
constexpr uint32_t TAG_HOST = rez_state_tag("HOST");
constexpr uint32_t TAG_MOD = rez_state_tag("MOD ");
constexpr uint32_t TAG_MOUT = rez_state_tag("MOUT");
constexpr uint32_t TAG_END = rez_state_tag("END ");
// 'C' is 0x43 and sits in the lowest byte, so on a little-endian machine the four stored bytes
// read "CPU " in a hex dump.
static_assert(TAG_CPU == 0x20555043u, "tags are stored in reading order");

constexpr char MAGIC[8] = {'C', 'Y', 'C', 'S', 'T', 'A', 'T', 'E'};
// The fixed-size records add up to about 327,000 bytes, so one MiB leaves some 720,000 for the
// variable chunks before the buffer has to grow.
constexpr size_t FIRST_CAPACITY = 1u << 20;
constexpr uint64_t ZAPPER_LIGHT_AHEAD = 6820; // dots the light may stay sensed past the clock

// All members start null, which means no host section: save writes none, and check refuses an
// image that carries one.
rez_state_host s_host = {};

// The finished text goes to pl_fail as an argument of "%s", so a percent sign inside a mod id is
// never read as a format. Text beyond 159 characters is cut.
int fail_id(char *msg, size_t msg_size, const char *format, const char *id)
{
    char text[160];
    snprintf(text, sizeof(text), format, id);
    return pl_fail(msg, msg_size, "%s", text);
}

// Chunk lengths are not rounded up, so a payload can start at any address; memcpy reads it without
// needing alignment.
uint32_t read_u32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

uint16_t read_u16(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

// A program without a name gives 0, and the loader compares this value for equality like any
// other, so the writer and the loader have to share this one function.
uint32_t program_crc()
{
    const char *name = rez_native_program_name;
    if (!name || !*name)
        return 0;
    return rez_cart_crc32(0, reinterpret_cast<const uint8_t *>(name), strlen(name));
}

size_t disk_record_size()
{
    size_t size = 0;
    fds_hle_state_ptr(&size);
    return size;
}

// A disk image is loaded (never in this build: the disk system is absent).
bool disk_loaded() { return rez_fds_side_count() > 0; }

// --- Writer -----------------------------------------------------------------------------------

struct builder {
    // The builder does not free its buffer. On each failure path rez_state_save frees data itself;
    // on success the buffer goes to the caller.
    uint8_t *data = nullptr;
    size_t used = 0;
    size_t capacity = 0;
    bool failed = false;
};

// Makes room for more bytes by doubling. With 1,000,000 bytes used of 1,048,576, a request for
// 100,000 exceeds the 48,576 left and the capacity becomes 2,097,152. A failure is remembered in
// the builder, so later writes do nothing and the caller can test once at the end.
bool reserve(builder &b, size_t more)
{
    if (b.failed)
        return false;
    // Subtracting on this side cannot wrap, since used never exceeds capacity; used + more could.
    if (more <= b.capacity - b.used)
        return true;
    size_t capacity = b.capacity ? b.capacity : FIRST_CAPACITY;
    while (more > capacity - b.used) {
        // Stops before the doubling would wrap around to a small number and leave the loop with
        // too little memory.
        if (capacity > SIZE_MAX / 2) {
            b.failed = true;
            return false;
        }
        capacity *= 2;
    }
    uint8_t *grown = static_cast<uint8_t *>(realloc(b.data, capacity));
    // A failed realloc leaves the old block valid, so data keeps pointing to it and the caller can
    // still free it.
    if (!grown) {
        b.failed = true;
        return false;
    }
    b.data = grown;
    b.capacity = capacity;
    return true;
}

void put(builder &b, const void *bytes, size_t length)
{
    if (!reserve(b, length))
        return;
    // Empty pieces arrive with a null pointer (the END chunk, a missing second piece), which
    // memcpy must not be given.
    if (length)
        memcpy(b.data + b.used, bytes, length);
    b.used += length;
}

// One chunk: head, then the payload in one or two pieces (a mod chunk is id + body).
void emit(builder &b, uint32_t tag, const void *payload, uint32_t length, const void *second = nullptr,
          uint32_t second_length = 0)
{
    // The stored length covers both pieces but not the head itself; the loader's walk adds the
    // size of the head separately.
    rez_state_chunk head = {tag, length + second_length};
    // Reserving the whole chunk first means the three puts below cannot fail halfway and leave a
    // head without its payload.
    if (!reserve(b, sizeof(head) + (size_t)length + second_length))
        return;
    put(b, &head, sizeof(head));
    put(b, payload, length);
    put(b, second, second_length);
}

void emit_time(builder &b)
{
    // Built field by field from a zeroed array, so bytes 5 to 7 are zero; check_timing refuses the
    // image otherwise.
    uint8_t payload[TIME_BYTES] = {};
    memcpy(payload, &hw_extra_timing.scanlines, 2);
    memcpy(payload + 2, &hw_extra_timing.line, 2);
    payload[4] = hw_extra_timing.active;
    emit(b, TAG_TIME, payload, TIME_BYTES);
}

void emit_region(builder &b)
{
    // Bytes 2 to 7 stay zero, as check_region demands.
    uint8_t payload[REGN_BYTES] = {};
    payload[0] = hw_region_timing.pal;
    payload[1] = hw_region_timing.phase;
    emit(b, TAG_REGN, payload, REGN_BYTES);
}

// The mod sections; 0 with a message when a getter overflows or scratch memory is missing.
int emit_mods(builder &b, char *msg, size_t msg_size)
{
    int count = nes_mod_savestate_hook_count();
    if (count <= 0)
        return 1;
    // One buffer serves all hooks in turn: the id field comes first and the getter writes its body
    // right behind it, so a single copy puts both into the chunk.
    uint8_t *scratch = static_cast<uint8_t *>(malloc(REZ_STATE_MOD_MAX_BYTES + REZ_STATE_MOD_ID_BYTES));
    if (!scratch)
        return pl_fail(msg, msg_size, "out of memory");
    for (int i = 0; i < count; i++) {
        const char *id = nes_mod_savestate_hook_id_at(i);
        nes_mod_savestate_get_fn get = nes_mod_savestate_hook_get_at(i);
        // A hook without an id or a getter writes no chunk. If it has an id and a validator, the
        // loader will call that validator with null and 0.
        if (!id || !get)
            continue;
        // Clears what the previous hook's longer id, or fresh memory, left behind; the whole field
        // is stored, not just the text.
        memset(scratch, 0, REZ_STATE_MOD_ID_BYTES);
        snprintf(reinterpret_cast<char *>(scratch), REZ_STATE_MOD_ID_BYTES, "%s", id);
        int32_t written = get(scratch + REZ_STATE_MOD_ID_BYTES, REZ_STATE_MOD_MAX_BYTES);
        // The cast also catches negative results: -1 becomes 4294967295, which is above the limit.
        if ((uint32_t)written > REZ_STATE_MOD_MAX_BYTES) {
            free(scratch);
            return fail_id(msg, msg_size, "mod state '%s' does not fit; nothing saved", id);
        }
        uint32_t tag = nes_mod_savestate_hook_presentation_at(i) ? TAG_MOUT : TAG_MOD;
        // emit reports nothing here; running out of memory shows in the builder's flag, which
        // rez_state_save tests after the last chunk.
        emit(b, tag, scratch, REZ_STATE_MOD_ID_BYTES + (uint32_t)written);
    }
    free(scratch);
    return 1;
}

// --- Loader -----------------------------------------------------------------------------------

struct entry {
    // The payload points into the caller's image and is not a copy, so a row is valid only as long
    // as those bytes are.
    uint32_t tag;
    uint32_t length;
    const uint8_t *payload;
};

struct chunk_table {
    entry rows[REZ_STATE_MAX_CHUNKS];
    unsigned count = 0; // chunks before "END "
};

// Where a tag occurs twice the first chunk wins; find_mod does the opposite and takes the last.
const entry *find_first(const chunk_table &t, uint32_t tag)
{
    for (unsigned i = 0; i < t.count; i++)
        if (t.rows[i].tag == tag)
            return &t.rows[i];
    return nullptr;
}

// A missing chunk counts as a wrong length, so callers can pass the result of find_first
// unchecked.
bool has_length(const entry *e, uint32_t length) { return e && e->length == length; }

// The mod chunk of a section: the last one with the section's tag and id.
const entry *find_mod(const chunk_table &t, const char *id, int presentation)
{
    uint32_t tag = presentation ? TAG_MOUT : TAG_MOD;
    const entry *found = nullptr;
    for (unsigned i = 0; i < t.count; i++) {
        const entry &e = t.rows[i];
        // The length test comes first, so the comparison cannot read past a payload shorter than
        // the id field.
        if (e.tag == tag && e.length >= REZ_STATE_MOD_ID_BYTES &&
            strncmp(reinterpret_cast<const char *>(e.payload), id, REZ_STATE_MOD_ID_BYTES) == 0)
            found = &e;
    }
    return found;
}

// Everything the check phase decided, handed to the commit.
struct loaded {
    // Pointers into the image. After a passed check chrr is null when the cartridge has no CHR
    // RAM, and host is null when no host loader is installed; the others are set.
    const entry *cpu, *hw, *cart, *chrr, *ppu, *pici, *picl, *picb, *picr, *apu, *aout, *trac;
    const entry *host;
    // These three are values rather than pointers because older images lack their chunks; the
    // check functions then fill in defaults, and commit copies them either way.
    hw_extra_timing_state timing;
    hw_zapper_state zapper;
    hw_region_timing_state region;
    uint32_t frame;
};

// The raw records must fit the running cartridge and machine (sizes, offsets, indexes).
bool records_fit(const loaded &l, hw_cart_state *cart_scratch)
{
    // Runs the owners' validators on aligned copies of the raw records. The chunk lengths must be
    // proven before the call, because the copies use the fixed sizes.
    char detail[160];
    // The scratch record outlives this function: commit installs this same checked copy.
    memcpy(cart_scratch, l.cart->payload, CART_BYTES);
    if (!hw_cart_validate(cart_scratch, detail, sizeof(detail)))
        return false;
    // commit writes the CHR RAM bytes at the offset found in the new record, into the buffer the
    // running cartridge owns, so window and size must be the same in both.
    if (cart_scratch->chr_ram_len != hw_cart.chr_ram_len || cart_scratch->chr_ram_off != hw_cart.chr_ram_off)
        return false;
    ppu_state ppu_copy;
    memcpy(&ppu_copy, l.ppu->payload, PPU_BYTES);
    if (!ppu_state_validate(&ppu_copy, detail, sizeof(detail)))
        return false;
    hw_ppu_raster_state raster_copy;
    memcpy(&raster_copy, l.picr->payload, PICR_BYTES);
    if (!hw_ppu_raster_validate(&raster_copy, detail, sizeof(detail)))
        return false;
    apu_state apu_copy;
    memcpy(&apu_copy, l.apu->payload, APU_BYTES);
    if (!apu_state_validate(&apu_copy, detail, sizeof(detail)))
        return false;
    // The picture unit's dot counter runs with the machine clock (three dots a CPU cycle, 3.2 on
    // PAL); a counter far from it would make the native renderer catch up for ever.
    uint64_t cycles;
    memcpy(&cycles, l.hw->payload + offsetof(hw_state, cycles), sizeof cycles);
    // 1000 cycles give 3000 dots, or 3200 on PAL. The PAL division comes first and drops up to
    // four cycles, about 13 dots, which the slack absorbs. The running machine's region can be
    // used because check_region later refuses an image of the other region.
    const uint64_t dots = hw_region_timing.pal ? cycles / 5 * 16 : cycles * 3;
    // Comes to 6,809,088 dots, or 64 frames of 312 lines with 341 dots each.
    const uint64_t slack = 64ull * 312 * 341; // far more than any clock phase or frame skew
    // The limit of 2^60 cycles is tested first: up to there, three or 3.2 dots a cycle plus the
    // slack still fit in 64 bits.
    if (cycles > (1ull << 60) || ppu_copy.nat.dot_counter + slack < dots || ppu_copy.nat.dot_counter > dots + slack)
        return false;
    // One-bit fields hold 0 or 1 and the spare byte 0: a carry of 2 would set two bits in ROL.
    const uint8_t *c = l.cpu->payload;
    for (size_t i = offsetof(cpu_state, flag_c); i < offsetof(cpu_state, spare); i++)
        if (c[i] > 1)
            return false;
    if (c[offsetof(cpu_state, spare)] != 0)
        return false;
    const uint8_t *bus = l.hw->payload;
    if (bus[offsetof(hw_state, cpu_reading)] > 1 || bus[offsetof(hw_state, data_driven)] > 1 ||
        bus[offsetof(hw_state, irq_line)] > 1)
        return false;
    // A PAL machine's clock phase is checked with the region record.
    const uint8_t tick = l.hw->payload[offsetof(hw_state, tick)];
    const uint8_t align = l.hw->payload[offsetof(hw_state, align)];
    // PAL allows ticks up to 16, so that machine is passed here and held to its own limits in
    // check_region.
    return hw_region_timing.pal || (tick <= 12 && align <= 3);
}

// Version 1 images must not have the chunk and get all zeros; later versions must have it. Returns
// 1 when the timing is usable.
int check_timing(const chunk_table &t, uint32_t version, loaded &l)
{
    const entry *time = find_first(t, TAG_TIME);
    memset(&l.timing, 0, sizeof(l.timing));
    if (version == 1)
        return time == nullptr;
    if (!has_length(time, TIME_BYTES))
        return 0;
    const uint8_t *p = time->payload;
    uint16_t scanlines = read_u16(p), line = read_u16(p + 2);
    uint8_t active = p[4];
    if (scanlines > 262 || line > 262 || active > 1 || p[5] != 0 || read_u16(p + 6) != 0)
        return 0;
    // Zero extra lines is accepted on any machine; a nonzero count needs a program that supports
    // them.
    if (scanlines && !rez_extra_scanlines_supported())
        return 0;
    if ((active == 1) != (line != 0))
        return 0;
    l.timing.scanlines = scanlines;
    l.timing.line = line;
    l.timing.active = active;
    return 1;
}

// The chunk is forbidden in versions 1 and 2, required in version 3 and optional in version 4,
// where a PAL machine may or may not have a Zapper.
int check_zapper(const chunk_table &t, uint32_t version, loaded &l)
{
    const entry *zapp = find_first(t, TAG_ZAPP);
    if (version <= 2 && zapp)
        return 0;
    if (version == 3 && !zapp)
        return 0;
    if (zapp && zapp->length != ZAPP_BYTES)
        return 0;
    // Without a chunk the record becomes port 0 with both coordinates at -1, the same pair that
    // marks an off-screen aim below.
    if (!zapp) {
        memset(&l.zapper, 0, sizeof(l.zapper));
        l.zapper.x = -1;
        l.zapper.y = -1;
        return 1;
    }
    memcpy(&l.zapper, zapp->payload, ZAPP_BYTES);
    const hw_zapper_state &z = l.zapper;
    // Port 0 is refused because the writer leaves the chunk out in that case.
    if (z.port < 1 || z.port > 2 || z.trigger > 1 || read_u16(zapp->payload + 22) != 0)
        return 0;
    // Off-screen means both coordinates are -1; a mixed pair such as -1 and 100 is neither off nor
    // on and is refused.
    bool off = z.x == -1 && z.y == -1;
    bool on = z.x >= 0 && z.x <= 255 && z.y >= 0 && z.y <= 239;
    if (!off && !on)
        return 0;
    // The first comparison keeps the unsigned subtraction from wrapping when the light time has
    // passed. With the clock at 10000, light until 16820 is accepted and 16821 is refused.
    if (z.light_until > z.dot_clock && z.light_until - z.dot_clock > ZAPPER_LIGHT_AHEAD)
        return 0;
    return 1;
}

// Ties the image's version, its region record and the running machine together. It reads the hw
// and ppu payloads at fixed offsets, so it has to run after check has proven their lengths.
int check_region(const chunk_table &t, uint32_t version, loaded &l)
{
    const entry *regn = find_first(t, TAG_REGN);
    memset(&l.region, 0, sizeof(l.region));
    if (version == 4) {
        if (!has_length(regn, REGN_BYTES))
            return 0;
        const uint8_t *p = regn->payload;
        for (int i = 2; i < 8; i++)
            if (p[i])
                return 0;
        l.region.pal = p[0];
        l.region.phase = p[1];
    } else if (regn) {
        return 0;
    }
    // An image without the record counts as NTSC here, so versions 1 to 3 do not load on a PAL
    // machine.
    if (l.region.pal != hw_region_timing.pal)
        return 0;
    // PAL has a phase from 0 to 4; NTSC must have zero in both fields.
    if (l.region.pal == 1 ? l.region.phase > 4 : (l.region.pal != 0 || l.region.phase != 0))
        return 0;
    if (version == 4) {
        // A version 4 image with pal 0 would get past the comparisons above on an NTSC machine, so
        // it is refused here.
        if (l.region.pal != 1)
            return 0;
        const uint8_t tick = l.hw->payload[offsetof(hw_state, tick)];
        const uint8_t align = l.hw->payload[offsetof(hw_state, align)];
        uint16_t scanline = read_u16(l.ppu->payload + offsetof(ppu_state, scanline));
        uint16_t dot = read_u16(l.ppu->payload + offsetof(ppu_state, dot));
        // The PAL counters count from zero: 312 lines end at 311 and 341 dots at 340.
        if (tick > 16 || align > 3 || scanline > 311 || dot > 340)
            return 0;
    }
    return 1;
}

// The whole check phase; 1 when the commit may run.
int check(const uint8_t *image, size_t size, chunk_table &t, loaded &l, hw_cart_state *cart_scratch, char *msg,
          size_t msg_size)
{
    // The size test comes first, so a short image is not read; rez_state_load passes a null image
    // with size 0, which ends here too.
    if (size < REZ_STATE_HEADER_SIZE || memcmp(image, MAGIC, sizeof(MAGIC)) != 0)
        return pl_fail(msg, msg_size, "not a save state");
    rez_state_image head;
    memcpy(&head, image, sizeof(head));
    if (head.version < 1 || head.version > 4)
        return pl_fail(msg, msg_size, "save state of another version");
    if (head.prg_hash != rez_prg_hash() || head.cart_hash != rez_native_cart_hash)
        return pl_fail(msg, msg_size, "save state of another program");
    if (head.program_crc != program_crc())
        return pl_fail(msg, msg_size, "save state of another program");
    if (head.layout != rez_state_layout_signature())
        return pl_fail(msg, msg_size, "save state of another build");
    l.frame = head.frame;

    // Chunk walk.
    size_t pos = REZ_STATE_HEADER_SIZE;
    unsigned stored = 0;
    bool ended = false;
    // pos never passes size, so the subtraction cannot wrap. Fewer bytes than a chunk head end the
    // loop, and without an END chunk the image is then refused as truncated.
    while (size - pos >= sizeof(rez_state_chunk)) {
        uint32_t tag = read_u32(image + pos);
        uint32_t length = read_u32(image + pos + 4);
        // Compares with what is left after the head, so a huge length cannot overflow pos. The
        // table limit counts the END chunk as well.
        if ((uint64_t)length > size - pos - sizeof(rez_state_chunk) || stored >= REZ_STATE_MAX_CHUNKS)
            return pl_fail(msg, msg_size, "truncated save state");
        t.rows[stored++] = {tag, length, image + pos + sizeof(rez_state_chunk)};
        pos += sizeof(rez_state_chunk) + length;
        if (tag == TAG_END) {
            ended = true;
            break;
        }
    }
    if (!ended)
        return pl_fail(msg, msg_size, "truncated save state");
    if (pos != size)
        return pl_fail(msg, msg_size, "trailing bytes after the save state");
    // Leaves the END row out, so no search returns it.
    t.count = stored - 1;

    // The CHR ROM is part of the cartridge's identity: the header's PRG hash alone does not tell
    // two cartridges with the same program apart. Images written before the chunk existed have
    // none and are taken on the header's identity.
    if (const entry *chrh = find_first(t, TAG_CHRH)) {
        if (chrh->length != CHRH_BYTES)
            return pl_fail(msg, msg_size, "save state sections do not match this machine");
        uint32_t length = 0;
        const uint32_t hash = rez_chr_hash(&length);
        // A length of 0 means the running cartridge has no CHR ROM, which cannot match an image
        // that names one.
        if (length == 0 || read_u32(chrh->payload) != length || read_u32(chrh->payload + 4) != hash)
            return pl_fail(msg, msg_size, "save state of another cartridge (its CHR ROM differs)");
    }

    // Machine chunks.
    l.cpu = find_first(t, TAG_CPU);
    l.hw = find_first(t, TAG_HW);
    l.cart = find_first(t, TAG_CART);
    l.chrr = find_first(t, TAG_CHRR);
    l.ppu = find_first(t, TAG_PPU);
    l.pici = find_first(t, TAG_PICI);
    l.picl = find_first(t, TAG_PICL);
    l.picb = find_first(t, TAG_PICB);
    l.picr = find_first(t, TAG_PICR);
    l.apu = find_first(t, TAG_APU);
    l.aout = find_first(t, TAG_AOUT);
    l.trac = find_first(t, TAG_TRAC);
    // With false as its last argument apu_output_load is only asked whether it accepts the bytes;
    // commit repeats the call with true.
    bool sections = has_length(l.cpu, CPU_BYTES) && has_length(l.hw, HW_BYTES) && has_length(l.cart, CART_BYTES) &&
                    has_length(l.ppu, PPU_BYTES) && has_length(l.pici, PICI_BYTES) && has_length(l.picl, PICL_BYTES) &&
                    has_length(l.picb, PICB_BYTES) && has_length(l.apu, APU_BYTES) && has_length(l.trac, TRAC_BYTES) &&
                    has_length(l.picr, PICR_BYTES) && l.aout && apu_output_load(l.aout->payload, l.aout->length, false);
    // The CHR RAM chunk must be there in the exact size, or be absent when the cartridge has no
    // CHR RAM.
    if (sections)
        sections = hw_cart.chr_ram_len ? has_length(l.chrr, hw_cart.chr_ram_len) : l.chrr == nullptr;
    if (!sections || !records_fit(l, cart_scratch))
        return pl_fail(msg, msg_size, "save state sections do not match this machine");

    if (!check_timing(t, head.version, l))
        return pl_fail(msg, msg_size, "invalid CPU budget enhancement state");
    if (!check_zapper(t, head.version, l))
        return pl_fail(msg, msg_size, "invalid Zapper state");
    if (!check_region(t, head.version, l))
        return pl_fail(msg, msg_size, "save state has incompatible region or invalid clock phase");

    const entry *fdsm = find_first(t, TAG_FDSM);
    const entry *fdsh = find_first(t, TAG_FDSH);
    if (disk_loaded()) {
        if (!fdsm || !has_length(fdsh, (uint32_t)disk_record_size()))
            return pl_fail(msg, msg_size, "save state of another disk image or FDS options");
    } else if (fdsm || fdsh) {
        return pl_fail(msg, msg_size, "save state of a disk program");
    }

    l.host = find_first(t, TAG_HOST);
    // The final 0 asks the host to check only; rez_state_load calls again with 1 once the machine
    // is replaced. A host section must exist exactly when a host loader is installed.
    if (s_host.load) {
        if (!l.host || !s_host.load(l.host->payload, l.host->length, 0))
            return pl_fail(msg, msg_size, "save state's host section does not match this host");
    } else if (l.host) {
        return pl_fail(msg, msg_size, "save state's host section does not match this host");
    }
    uint64_t host_frame = 0;
    // The frame in the host section is compared with the header's only when the host can read one
    // from it.
    if (l.host && s_host.frame && s_host.frame(l.host->payload, l.host->length, &host_frame) && host_frame != l.frame)
        return pl_fail(msg, msg_size, "save state sections do not match this machine");

    int count = nes_mod_savestate_hook_count();
    for (int i = 0; i < count; i++) {
        nes_mod_savestate_validate_fn validate = nes_mod_savestate_hook_validate_at(i);
        const char *id = nes_mod_savestate_hook_id_at(i);
        if (!validate || !id)
            continue;
        const entry *e = find_mod(t, id, nes_mod_savestate_hook_presentation_at(i));
        // A mod without a chunk is still asked, with null and 0, so it can refuse an image that
        // knows nothing of it. Chunks of mods that are not registered are ignored.
        int ok = e ? validate(e->payload + REZ_STATE_MOD_ID_BYTES, e->length - REZ_STATE_MOD_ID_BYTES)
                   : validate(nullptr, 0);
        if (!ok)
            return fail_id(msg, msg_size, "mod state '%s' is incompatible; nothing loaded", id);
    }
    return 1;
}

// Replaces the machine with the checked image.
void commit(const loaded &l, const hw_cart_state *cart)
{
    // Nothing in here can fail or turn back. This call has to come before the clock and registers
    // are overwritten, since the catching up belongs to the old machine.
    uint64_t apu_size = 0;
    apu_state *apu_record = apu_state_ptr(&apu_size); // catches the old machine's sound unit up
    hr_clock_cut();
    // Taken before the copy so that rez_cycle_replaced can be told the old count once the new one
    // is in place.
    const uint64_t cycles_before = rez_cycle_count();

    // The interval state is not part of the image; its budget, watch pointer and last bus access
    // belong to the machine being replaced, so they are cleared.
    hw_native_interval_state &iv = hw_native_interval;
    iv.budget = 0;
    iv.count_fetches = 0;
    iv.enabled = 0;
    iv.irq_watch = nullptr;
    iv.last_addr = 0;
    iv.last_data = 0;
    iv.last_kind = 0;
    iv.last_driven = 0;

    memcpy(&cpu, l.cpu->payload, CPU_BYTES);
    memcpy(&hw, l.hw->payload, HW_BYTES);
    hw_extra_timing = l.timing;
    hw_zapper = l.zapper;
    hw_region_timing = l.region;
    rez_cycle_replaced(cycles_before);

    // Saved before the copy overwrites them: the record's own pointers are null in a written image
    // and would mean nothing in this process.
    uint8_t *prg = hw_cart.prg_rom;
    uint8_t *chr = hw_cart.chr;
    memcpy(&hw_cart, cart, CART_BYTES);
    hw_cart.prg_rom = prg;
    hw_cart.chr = chr;
    // Must follow the pointer's return, because the target is computed from hw_cart.chr.
    if (l.chrr && l.chrr->length)
        memcpy(hw_cart.chr + hw_cart.chr_ram_off, l.chrr->payload, l.chrr->length);

    memcpy(&ppu, l.ppu->payload, PPU_BYTES);
    memcpy(hw_frame_index, l.pici->payload, PICI_BYTES);
    memcpy(hw_frame_lines, l.picl->payload, PICL_BYTES);
    memcpy(hw_frame_bg, l.picb->payload, PICB_BYTES);
    memcpy(&hw_ppu_raster, l.picr->payload, PICR_BYTES);
    memcpy(apu_record, l.apu->payload, APU_BYTES);
    apu_output_load(l.aout->payload, l.aout->length, true);
    memcpy(&rez_trace_hash, l.trac->payload, 8);
    memcpy(&rez_trace_cycle, l.trac->payload + 8, 4);

    // These calls follow all the raw copies, so whatever they derive from the machine comes from
    // the new state.
    ppu_state_reloaded();
    hr_clock_resume();
    hw_cart_sound_reloaded();
    rez_ramview_revalidate();

    // Drops stop and hook marks left by the old machine, so the loaded one does not act on an
    // event it never reached.
    hw_frame_end_hit = 0;
    hw_observe_hit = 0;
    hw_frame_done = 0;
    rez_hook_passed = -1;
    rez_hook_hit = 0;
    rez_ring_frame = l.frame;
}

} // namespace

// Hashes record sizes and fixed marks into one number that save stores and check compares.
// Changing any value, or the order of the list, makes existing images fail as "another build".
uint32_t rez_state_layout_signature()
{
    const uint64_t values[12] = {
        CPU_BYTES,
        HW_BYTES,
        CART_BYTES,
        PPU_BYTES,
        APU_BYTES,
        disk_record_size(),
        sizeof(hw_frame_line),
        rez_native_ram_view_count,
        apu_output_save(nullptr, 0),
        0x505055484C450001ull,
        0x4E41544956450001ull,
        PICR_BYTES,
    };
    uint32_t h = PL_FNV1A32_BASIS;
    for (uint64_t v : values) {
        uint8_t le[8];
        // Feeds each value as eight bytes, lowest first: 20 goes in as 0x14 followed by seven
        // zeros.
        for (int i = 0; i < 8; i++)
            le[i] = (uint8_t)(v >> (8 * i));
        h = pl_fnv1a32(le, sizeof le, h);
    }
    return h;
}

int rez_state_save(uint8_t **image, size_t *size, char *msg, size_t msg_size)
{
    // The outputs are cleared before anything can fail, so after a 0 the caller sees null and 0.
    // After a 1 the caller owns the image and releases it with free.
    if (image)
        *image = nullptr;
    if (size)
        *size = 0;
    if (!image || !size)
        return pl_fail(msg, msg_size, "out of memory");

    // Both calls come before the first global is read, so whatever they settle in the machine is
    // in the image.
    hw_native_flush();
    ppu_native_observe();

    rez_state_image head;
    memcpy(head.magic, MAGIC, sizeof(MAGIC));
    // PAL takes precedence: a PAL machine with a Zapper gets the PAL version and both chunks,
    // which the loader accepts for that version alone.
    head.version = hw_region_timing.pal  ? REZ_STATE_VERSION_PAL
                   : hw_zapper.port != 0 ? REZ_STATE_VERSION_ZAPPER
                                         : REZ_STATE_VERSION_NTSC;
    head.prg_hash = rez_prg_hash();
    head.cart_hash = rez_native_cart_hash;
    head.layout = rez_state_layout_signature();
    head.program_crc = program_crc();
    head.frame = rez_ring_frame;

    builder b;
    put(b, &head, sizeof(head));
    emit(b, TAG_CPU, &cpu, CPU_BYTES);
    emit(b, TAG_HW, &hw, HW_BYTES);
    emit_time(b);
    if (hw_region_timing.pal)
        emit_region(b);
    if (hw_zapper.port != 0)
        emit(b, TAG_ZAPP, &hw_zapper, ZAPP_BYTES);

    // The cartridge record is copied so its pointers can be nulled without touching the running
    // machine; that keeps process addresses out of the image.
    hw_cart_state *cart = static_cast<hw_cart_state *>(malloc(sizeof(hw_cart_state)));
    if (!cart) {
        free(b.data);
        return pl_fail(msg, msg_size, "out of memory");
    }
    memcpy(cart, &hw_cart, sizeof(hw_cart_state));
    cart->prg_rom = nullptr;
    cart->chr = nullptr;
    emit(b, TAG_CART, cart, CART_BYTES);
    free(cart);
    uint32_t chr_rom = 0;
    const uint32_t chr_hash = rez_chr_hash(&chr_rom);
    // A cartridge without CHR ROM writes no identity chunk, since the loader would refuse one with
    // length 0.
    if (chr_rom) {
        uint8_t identity[CHRH_BYTES];
        memcpy(identity, &chr_rom, 4);
        memcpy(identity + 4, &chr_hash, 4);
        emit(b, TAG_CHRH, identity, CHRH_BYTES);
    }
    if (hw_cart.chr_ram_len)
        emit(b, TAG_CHRR, hw_cart.chr + hw_cart.chr_ram_off, hw_cart.chr_ram_len);

    emit(b, TAG_PPU, &ppu, PPU_BYTES);
    emit(b, TAG_PICI, hw_frame_index, PICI_BYTES);
    emit(b, TAG_PICL, hw_frame_lines, PICL_BYTES);
    emit(b, TAG_PICB, hw_frame_bg, PICB_BYTES);
    emit(b, TAG_PICR, &hw_ppu_raster, PICR_BYTES);
    uint64_t apu_size = 0;
    const apu_state *apu_record = apu_state_ptr(&apu_size);
    emit(b, TAG_APU, apu_record, (uint32_t)apu_size);
    // The first call, with null, returns only the size; the second fills the buffer. At least one
    // byte is requested because malloc(0) may return null, which would look like a lack of memory.
    uint32_t blob_size = apu_output_save(nullptr, 0);
    uint8_t *blob = static_cast<uint8_t *>(malloc(blob_size ? blob_size : 1));
    if (!blob) {
        free(b.data);
        return pl_fail(msg, msg_size, "out of memory");
    }
    apu_output_save(blob, blob_size);
    emit(b, TAG_AOUT, blob, blob_size);
    free(blob);

    uint8_t trace[TRAC_BYTES];
    // The hash takes eight bytes and the cycle four, together the 12 of the chunk; commit reads
    // them back at the same offsets.
    memcpy(trace, &rez_trace_hash, 8);
    memcpy(trace + 8, &rez_trace_cycle, 4);
    emit(b, TAG_TRAC, trace, TRAC_BYTES);

    if (disk_loaded()) {
        size_t media = fds_media_serialize(nullptr, 0);
        uint8_t *bytes = static_cast<uint8_t *>(malloc(media ? media : 1));
        if (!bytes) {
            free(b.data);
            return pl_fail(msg, msg_size, "out of memory");
        }
        media = fds_media_serialize(bytes, media);
        emit(b, TAG_FDSM, bytes, (uint32_t)media);
        free(bytes);
        size_t record = 0;
        const void *disk = fds_hle_state_ptr(&record);
        emit(b, TAG_FDSH, disk, (uint32_t)record);
    }

    if (s_host.save) {
        uint64_t n = s_host.save(nullptr, 0);
        // A chunk's length field has 32 bits, so a larger section could not be described.
        if (n > UINT32_MAX) {
            free(b.data);
            return pl_fail(msg, msg_size, "host section failed");
        }
        uint8_t *bytes = static_cast<uint8_t *>(malloc(n ? (size_t)n : 1));
        // The host must write as many bytes as it announced; a section that changed size between
        // the two calls fails the save.
        if (!bytes || s_host.save(bytes, n) != n) {
            free(bytes);
            free(b.data);
            return pl_fail(msg, msg_size, "host section failed");
        }
        emit(b, TAG_HOST, bytes, (uint32_t)n);
        free(bytes);
    }

    if (!emit_mods(b, msg, msg_size)) {
        free(b.data);
        return 0;
    }

    emit(b, TAG_END, nullptr, 0);
    // The single test of the builder's flag: any chunk above that found no memory ends up here.
    if (b.failed) {
        free(b.data);
        return pl_fail(msg, msg_size, "out of memory");
    }
    *image = b.data;
    *size = b.used;
    return 1;
}

int rez_state_load(const uint8_t *image, size_t size, char *msg, size_t msg_size)
{
    // The table and the cartridge record, 133720 bytes alone, are kept on the heap rather than the
    // stack. Both are freed on every way out.
    chunk_table *table = new (std::nothrow) chunk_table;
    hw_cart_state *cart = static_cast<hw_cart_state *>(malloc(sizeof(hw_cart_state)));
    if (!table || !cart) {
        delete table;
        free(cart);
        return pl_fail(msg, msg_size, "out of memory");
    }
    if (!image)
        size = 0;
    loaded l = {};
    int ok = check(image, size, *table, l, cart, msg, msg_size);
    if (ok) {
        // From here on the old machine is gone, so the result stays 1 whatever the host or a mod
        // answers.
        commit(l, cart);
        if (s_host.load && l.host)
            s_host.load(l.host->payload, l.host->length, 1);
        int count = nes_mod_savestate_hook_count();
        for (int i = 0; i < count; i++) {
            const char *id = nes_mod_savestate_hook_id_at(i);
            // A section without a setter keeps its current state; the others get their chunk, or
            // null and 0 when the image has none.
            nes_mod_savestate_set_fn set = nes_mod_savestate_hook_find_set(id);
            if (!set)
                continue;
            const entry *e = find_mod(*table, id, nes_mod_savestate_hook_presentation_at(i));
            int taken =
                e ? set(e->payload + REZ_STATE_MOD_ID_BYTES, e->length - REZ_STATE_MOD_ID_BYTES) : set(nullptr, 0);
            // Refusing is too late once the machine is replaced, so it is only logged; a mod has
            // to object in its validate hook.
            if (!taken)
                fprintf(stderr, "[rez state] mod '%s' did not take its state\n", id);
        }
        rez_state_load_count++;
    }
    delete table;
    free(cart);
    return ok;
}

int rez_state_save_file(const char *path, char *msg, size_t msg_size)
{
    uint8_t *image = nullptr;
    size_t size = 0;
    if (!rez_state_save(&image, &size, msg, msg_size))
        return 0;
    // Cleared so that an old error is not reported as the cause, then copied before free can
    // change it.
    errno = 0;
    int stored = path && vorel_atomic_file_store(path, image, size);
    const int err = errno;
    free(image);
    if (!stored) {
        // The cause when the system named one (a full disk, a read-only folder, ...).
        char text[160];
        // Without a path nothing was attempted, so no system cause is given.
        if (path && err)
            snprintf(text, sizeof text, "cannot write the save state file: %s", pl_file_error_cause(err));
        else
            snprintf(text, sizeof text, "cannot write the save state file");
        return pl_fail(msg, msg_size, "%s", text);
    }
    return 1;
}

int rez_state_load_file(const char *path, char *msg, size_t msg_size)
{
    uint8_t *bytes = nullptr;
    size_t size = 0;
    // A null path is treated like a missing file. The size limit is applied by the read itself,
    // before any of the image is looked at.
    int read = path ? pl_file_read_whole(path, 1, REZ_STATE_FILE_LIMIT, &bytes, &size) : PL_FILE_READ_NO_FILE;
    if (read == PL_FILE_READ_NO_FILE)
        return pl_fail(msg, msg_size, "no save state there");
    if (read == PL_FILE_READ_TOO_LARGE) {
        char text[120];
        // Shifting right by 20 turns the limit from bytes into MiB.
        snprintf(text, sizeof text,
                 "cannot read the save state file: it is larger than %llu MiB, more than any save state",
                 (unsigned long long)(REZ_STATE_FILE_LIMIT >> 20));
        return pl_fail(msg, msg_size, "%s", text);
    }
    if (read != PL_FILE_READ_OK) {
        // Read before free, which may overwrite it.
        const int err = errno;
        free(bytes);
        char text[160];
        snprintf(text, sizeof text, "cannot read the save state file: %s", pl_file_error_cause(err));
        return pl_fail(msg, msg_size, "%s", text);
    }
    // An empty file gets its own message here; rez_state_load would call it "not a save state".
    if (size == 0) {
        free(bytes);
        return pl_fail(msg, msg_size, "cannot read the save state file: it is empty");
    }
    int ok = rez_state_load(bytes, size, msg, msg_size);
    free(bytes);
    return ok;
}

// The table is copied, so the caller's struct may go away, but its functions must stay callable.
// Null goes back to having no host section.
void rez_state_set_host(const rez_state_host *host) { s_host = host ? *host : rez_state_host{}; }
