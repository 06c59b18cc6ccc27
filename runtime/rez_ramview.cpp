// RAM code views and the code-write watch. The capture of RAM code is in rez_ramview_capture.cpp.
#include "runtime/rez_ramview.h"

#include <cstring>
#include <vector>

#include "core/cpu6502.h"
#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "core/hw_prg_guard.h"
#include "hw/boards/hw_mapper.h"
#include "runtime/game_rez.h"
#include "runtime/rez_hooks.h"
#include "runtime/rez_ramview_internal.h"

// Matches translated functions to the code bytes now in RAM and runs them in place of
// interpretation. Power-on builds two indexes over one address space: which views can be entered
// at an address, and which views depend on the byte there. Lookup takes a PC through the first
// index and compares bytes only for views in the unknown state, remembering the outcome. Stores go
// through the second index and put affected views back to unknown, so the next lookup compares
// again. Everything but the table override rests on power-on having run, since it fixes the
// address coverage and sizes the state table.
uint64_t rez_ramview_stats[7] = {};
uint8_t rez_ram_code_dirty = 0;
uint8_t hw_code_cart_watch = 0;

namespace {

// One record per byte that a view depends on, so a view with a 20-byte run contributes 20 of them.
struct watcher {
    uint32_t view;    // view index
    uint8_t expected; // the byte the view expects here
};

// Held apart from the active table below: an override changes nothing until the next power-on
// picks it up.
const rez_native_ram_view *s_table_override = nullptr;
uint32_t s_table_override_count = 0;
bool s_table_overridden = false;

const rez_native_ram_view *s_views = nullptr;
uint32_t s_view_count = 0;
std::vector<uint8_t> s_state;      // per view
// Both indexes are flat lists with offsets: the items for index i are s_cand[s_cand_off[i]] up to,
// but not including, s_cand[s_cand_off[i + 1]]. Equal neighbouring offsets mean that nothing is
// listed for i.
std::vector<uint32_t> s_cand_off;  // REZ_RAMVIEW_INDEX_SIZE + 1 offsets into s_cand
std::vector<uint32_t> s_cand;      // views with an entry at an index
std::vector<uint32_t> s_watch_off; // REZ_RAMVIEW_INDEX_SIZE + 1 offsets into s_watch
std::vector<watcher> s_watch;      // views whose runs cover an index
bool s_code_ram = false;           // code-capable cartridge RAM
bool s_disk = false;               // disk system
uint64_t s_frame_entries = 0;
uint64_t s_frame_validated = 0;

// Static coverage decided at power-on: CPU RAM, plus the cartridge range the board offers.
int64_t static_index(uint32_t address)
{
    if (address <= 0x7FF)
        return address;
    // Moves $6000 to $800, directly after the 2 KB of CPU RAM; the last disk address $DFFF becomes
    // $87FF, the last slot of the index space.
    if (s_disk && address >= 0x6000 && address <= 0xDFFF)
        return address - 0x5800;
    if (s_code_ram && address >= 0x6000 && address <= 0x7FFF)
        return address - 0x5800;
    return -1;
}

bool in_cart_ram(uint16_t pc)
{
    return (s_disk && pc >= 0x6000 && pc <= 0xDFFF) || (s_code_ram && pc >= 0x6000 && pc <= 0x7FFF);
}

// Whether every byte of a view's runs holds what the view expects.
bool view_matches(const rez_native_ram_view &view)
{
    // k runs on across the runs, because expected holds the bytes of all runs back to back. With
    // runs of 3 and 5 bytes, the second run starts at expected[3]. An address that cannot be
    // peeked counts as a mismatch, and a view without runs matches at once.
    uint32_t k = 0;
    for (uint32_t r = 0; r < view.run_count; r++) {
        const uint16_t address = view.runs[r * 2];
        const uint16_t length = view.runs[r * 2 + 1];
        for (uint32_t i = 0; i < length; i++, k++) {
            uint8_t byte = 0;
            if (!rez_debug_peek((uint16_t)(address + i), &byte) || byte != view.expected[k])
                return false;
        }
    }
    return true;
}

// Decides whether a view may enter the indexes. Each entry and each run byte must have a static
// index, which lets power-on use the results as array subscripts without testing for -1 again.
bool view_usable(const rez_native_ram_view &view)
{
    if (!view.run || !view.entry_count || !view.entries || (view.run_count && !view.runs) ||
        (view.run_count && !view.expected))
        return false;
    for (uint32_t e = 0; e < view.entry_count; e++)
        if (static_index(view.entries[e]) < 0)
            return false;
    for (uint32_t r = 0; r < view.run_count; r++) {
        const uint32_t address = view.runs[r * 2];
        const uint32_t length = view.runs[r * 2 + 1];
        for (uint32_t i = 0; i < length; i++) {
            // Added in 32 bits so that a run reaching past $FFFF is rejected instead of wrapping
            // round to CPU RAM.
            const uint32_t a = address + i;
            // A single run byte in the stack page rules out the whole view; entries are not
            // subject to this test.
            if (a >= 0x100 && a <= 0x1FF)
                return false;
            if (static_index(a) < 0)
                return false;
        }
    }
    return true;
}

// The store handler installed as hw_code_write.
void code_store(uint32_t index, uint8_t value, void *)
{
    if (index >= REZ_RAMVIEW_INDEX_SIZE || s_watch_off.empty())
        return;
    bool expected = false;
    uint32_t first_image = 0;
    bool any = false;
    for (uint32_t i = s_watch_off[index]; i < s_watch_off[index + 1]; i++) {
        const watcher &w = s_watch[i];
        if (!any) {
            first_image = s_views[w.view].image_hash;
            any = true;
        }
        if (w.expected == value)
            expected = true;
        // The state drops to unknown even when the stored value is the expected one; the next
        // lookup settles it by comparing. Only a valid view that loses its state counts as an
        // invalidation and sets the dirty flag.
        uint8_t &state = s_state[w.view];
        if (state == REZ_RAMVIEW_VALID) {
            state = REZ_RAMVIEW_UNKNOWN;
            rez_ramview_stats[4]++;
            // An invalid view gets another chance, since this store may have supplied the byte
            // that was wrong.
            rez_ram_code_dirty = 1;
        } else if (state == REZ_RAMVIEW_INVALID) {
            state = REZ_RAMVIEW_UNKNOWN;
        }
    }
    // Reached only when some view watches this byte and none of them expects the new value. The
    // value is then recorded under the image hash of the first watcher.
    if (any && !expected)
        rez_ramview_capture_volatile(first_image, rez_ramview_index_address(index), value);
}

} // namespace

// Inverse of the index mapping: $7FF stays $07FF, $800 becomes $6000.
uint16_t rez_ramview_index_address(uint32_t index) { return (uint16_t)(index < 0x800 ? index : index + 0x5800); }

// Index for looking up views. CPU RAM mirrors fold together, so $0810 gives $010. While
// hw_prg_modified is set, CPU RAM and disk addresses give -1, which keeps lookup from finding a
// view there.
int64_t rez_ramview_index_of(uint16_t pc)
{
    if (pc <= 0x1FFF)
        return hw_prg_modified ? -1 : (int64_t)(pc & 0x7FF);
    if (pc < 0x6000)
        return -1;
    if (s_disk && pc <= 0xDFFF)
        return hw_prg_modified ? -1 : (int64_t)(pc - 0x5800);
    if (s_code_ram && pc <= 0x7FFF && hw_cart_code_ram_ready())
        return pc - 0x5800;
    return -1;
}

// Index for capture. Unlike the lookup index it refuses the RAM mirrors and does not depend on
// hw_prg_modified.
int64_t rez_ramview_capture_index(uint16_t pc)
{
    if (pc <= 0x7FF)
        return pc;
    if (pc < 0x6000)
        return -1;
    if (s_disk && pc <= 0xDFFF)
        return pc - 0x5800;
    if (s_code_ram && pc <= 0x7FFF && hw_cart_code_ram_ready())
        return pc - 0x5800;
    return -1;
}

// Keeps the pointer without copying, so the table must outlive its use as the active one. A
// non-null table with count 0 is a real override that leaves no views.
void rez_ramview_set_table(const rez_native_ram_view *views, uint32_t count)
{
    s_table_overridden = views != nullptr;
    s_table_override = views;
    s_table_override_count = views ? count : 0;
}

void rez_ramview_power_on()
{
    for (uint64_t &counter : rez_ramview_stats)
        counter = 0;
    s_frame_entries = 0;
    s_frame_validated = 0;
    rez_ram_code_dirty = 0;
    // Both flags must be set before any view is checked, because static_index depends on them.
    s_code_ram = hw_cart_code_ram_supported() != 0;
    s_disk = hw_cart_disk_system();
    std::memset(hw_code_watch, 0, sizeof hw_code_watch);
    hw_code_cart_watch = 0;
    hw_code_write = code_store;

    s_views = s_table_overridden ? s_table_override : rez_native_ram_views;
    s_view_count = s_table_overridden ? s_table_override_count : rez_native_ram_view_count;
    s_state.assign(s_view_count, REZ_RAMVIEW_UNKNOWN);
    // First pass: count the items per index, so that each list can be allocated once at its exact
    // size.
    std::vector<uint32_t> cand_count(REZ_RAMVIEW_INDEX_SIZE + 1, 0);
    std::vector<uint32_t> watch_count(REZ_RAMVIEW_INDEX_SIZE + 1, 0);
    for (uint32_t v = 0; v < s_view_count; v++) {
        const rez_native_ram_view &view = s_views[v];
        if (!view_usable(view)) {
            s_state[v] = REZ_RAMVIEW_UNUSABLE;
            continue;
        }
        for (uint32_t e = 0; e < view.entry_count; e++)
            cand_count[static_index(view.entries[e])]++;
        for (uint32_t r = 0; r < view.run_count; r++)
            for (uint32_t i = 0; i < view.runs[r * 2 + 1]; i++)
                watch_count[static_index(view.runs[r * 2] + i)]++;
        if (in_cart_ram(view.entries[0]))
            hw_code_cart_watch = 1;
    }
    s_cand_off.assign(REZ_RAMVIEW_INDEX_SIZE + 1, 0);
    s_watch_off.assign(REZ_RAMVIEW_INDEX_SIZE + 1, 0);
    for (uint32_t i = 0; i < REZ_RAMVIEW_INDEX_SIZE; i++) {
        // Running sums turn counts into offsets: counts 2, 0, 3 give offsets 0, 2, 2, 5.
        s_cand_off[i + 1] = s_cand_off[i] + cand_count[i];
        s_watch_off[i + 1] = s_watch_off[i] + watch_count[i];
    }
    s_cand.assign(s_cand_off[REZ_RAMVIEW_INDEX_SIZE], 0);
    s_watch.assign(s_watch_off[REZ_RAMVIEW_INDEX_SIZE], watcher{0, 0});
    // Write cursors for the second pass, copied so that the offsets stay intact. Views are visited
    // in ascending order, so each list keeps table order and lookup prefers the lower view number.
    std::vector<uint32_t> cand_fill(s_cand_off.begin(), s_cand_off.end() - 1);
    std::vector<uint32_t> watch_fill(s_watch_off.begin(), s_watch_off.end() - 1);
    for (uint32_t v = 0; v < s_view_count; v++) {
        if (s_state[v] == REZ_RAMVIEW_UNUSABLE)
            continue;
        const rez_native_ram_view &view = s_views[v];
        for (uint32_t e = 0; e < view.entry_count; e++) {
            const uint32_t index = (uint32_t)static_index(view.entries[e]);
            s_cand[cand_fill[index]++] = v;
        }
        uint32_t k = 0;
        for (uint32_t r = 0; r < view.run_count; r++) {
            for (uint32_t i = 0; i < view.runs[r * 2 + 1]; i++, k++) {
                const uint32_t index = (uint32_t)static_index(view.runs[r * 2] + i);
                s_watch[watch_fill[index]++] = watcher{v, view.expected[k]};
                hw_code_watch[index] = 1;
            }
        }
    }
}

uint32_t rez_ramview_count()
{
    uint32_t usable = 0;
    for (uint8_t state : s_state)
        if (state != REZ_RAMVIEW_UNUSABLE)
            usable++;
    return usable;
}

int rez_ramview_find(uint16_t pc)
{
    if (s_cand_off.empty())
        return -1;
    const int64_t index = rez_ramview_index_of(pc);
    if (index < 0)
        return -1;
    const uint32_t begin = s_cand_off[index], end = s_cand_off[index + 1];
    // Two passes, so that an already valid view wins before any bytes are compared, even if an
    // unknown one stands earlier in the list.
    for (uint32_t i = begin; i < end; i++)
        if (s_state[s_cand[i]] == REZ_RAMVIEW_VALID)
            return (int)s_cand[i];
    for (uint32_t i = begin; i < end; i++) {
        const uint32_t v = s_cand[i];
        if (s_state[v] != REZ_RAMVIEW_UNKNOWN)
            continue;
        if (view_matches(s_views[v])) {
            s_state[v] = REZ_RAMVIEW_VALID;
            rez_ramview_stats[2]++;
            s_frame_validated++;
            return (int)v;
        }
        // Remembered so that later lookups skip the comparison until a watched store or a
        // revalidation resets the state.
        s_state[v] = REZ_RAMVIEW_INVALID;
        rez_ramview_stats[3]++;
    }
    return -1;
}

void rez_ramview_run(int index)
{
    while (index >= 0 && (uint32_t)index < s_view_count) {
        rez_ramview_stats[1]++;
        s_frame_entries++;
        // Cleared before the view runs, so that the test afterwards sees only stores made during
        // this run.
        rez_ram_code_dirty = 0;
        const uint16_t pc = cpu.pc;
        const uint64_t start = rez_cycle_count();
        // Decided from the PC at entry, as the view may leave cpu.pc elsewhere by the time it
        // returns.
        if (in_cart_ram(pc)) {
            hw_native_begin();
            s_views[index].run();
            hw_native_end();
        } else {
            s_views[index].run();
        }
        if (rez_ram_code_dirty)
            rez_ramview_stats[5]++;
        if (hw_frame_done || rez_hook_hit || cpu.jammed)
            return;
        // Both must be unchanged: a loop that returns to its own start has used cycles and may go
        // round again, while a view that did nothing would be found and run forever.
        if (cpu.pc == pc && rez_cycle_count() == start)
            return; // the view made no progress: leave the PC to the interpreter
        index = rez_ramview_find(cpu.pc);
    }
}

void rez_ramview_frame_end()
{
    s_frame_entries = 0;
    s_frame_validated = 0;
}

uint64_t rez_ramview_frame_entries() { return s_frame_entries; }
uint64_t rez_ramview_frame_validated() { return s_frame_validated; }

size_t rez_ramview_validity_size() { return s_state.size(); }

// The buffer must hold rez_ramview_validity_size() bytes, one per view, unusable views included.
void rez_ramview_validity_get(uint8_t *buffer)
{
    if (buffer && !s_state.empty())
        std::memcpy(buffer, s_state.data(), s_state.size());
}

// Takes the states without comparing any bytes, and lookup returns a valid view unchecked, so the
// buffer must belong to the RAM contents in place and to the same view table.
void rez_ramview_validity_set(const uint8_t *buffer)
{
    if (!buffer)
        return;
    for (size_t i = 0; i < s_state.size(); i++) {
        if (s_state[i] == REZ_RAMVIEW_UNUSABLE)
            continue;
        const uint8_t state = buffer[i];
        // Values above 2 become unknown, so a stored 3 cannot turn a usable view unusable.
        s_state[i] = state <= REZ_RAMVIEW_INVALID ? state : (uint8_t)REZ_RAMVIEW_UNKNOWN;
    }
}

// Needed when RAM was replaced without passing through the store handler, as the remembered states
// would then describe the old bytes.
void rez_ramview_revalidate()
{
    for (uint8_t &state : s_state)
        if (state != REZ_RAMVIEW_UNUSABLE)
            state = REZ_RAMVIEW_UNKNOWN;
    rez_ram_code_dirty = 0;
}

uint8_t rez_ramview_state(uint32_t index)
{
    return index < s_state.size() ? s_state[index] : (uint8_t)REZ_RAMVIEW_UNUSABLE;
}

void rez_ramview_list(FILE *file)
{
    if (!file)
        return;
    static const char *const names[] = {"unknown", "valid", "invalid", "unusable"};
    std::fprintf(file, "# RAM views: index hash first-last entries folded-bytes runs state\n");
    for (uint32_t v = 0; v < s_view_count; v++) {
        const rez_native_ram_view &view = s_views[v];
        uint32_t folded = 0;
        // Unusable views are listed too and may lack runs or entries, hence the null tests here
        // and below.
        for (uint32_t r = 0; r < view.run_count && view.runs; r++)
            folded += view.runs[r * 2 + 1];
        // First and last in table order, which need not be the lowest and highest address.
        const uint16_t first = view.entry_count && view.entries ? view.entries[0] : 0;
        const uint16_t last = view.entry_count && view.entries ? view.entries[view.entry_count - 1] : 0;
        const char *state = v < s_state.size() ? names[s_state[v] & 3] : "-";
        std::fprintf(file, "view %u %08X %04X-%04X %u %u %u %s\n", v, view.hash, first, last,
                     (unsigned)view.entry_count, folded, (unsigned)view.run_count, state);
    }
}
