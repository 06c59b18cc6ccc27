// AccuracyCoin test driver.
#include "host/rez_acccoin.h"

#include <cstring>

namespace {

// The low bits name the buttons this code presses. They are held as bytes, so two can be joined
// with | into one tick's result.
enum : uint8_t { BTN_A = 0x80, BTN_START = 0x10, BTN_UP = 0x08, BTN_DOWN = 0x04, BTN_RIGHT = 0x01 };
// CPU RAM bytes polled on every tick. The code goes on from the boot state only once the byte at
// 0xEC is above 9, and it takes 0xFF at 0x16 to mean that no row is selected yet.
enum : uint16_t { RAM_MENU = 0xEC, RAM_RUNNING = 0x35, RAM_PAGE = 0x14, RAM_ROW = 0x16 };
enum : uint16_t { PAGE_TABLE = 0x8100 };
enum : unsigned { TEXT_MAX = 95 };

// Masking folds any 16-bit address into the 2 KiB array, as the console mirrors its RAM: $0812
// reads index $012.
uint8_t ram_at(const uint8_t *ram, uint16_t address) { return ram[address & 0x7FF]; }

// Reads the menu tables. Every walk is bounded by the PRG size, so a cartridge without the
// expected terminators cannot make it run forever (addresses wrap within the PRG).
struct menu_reader {
    const uint8_t *prg;
    uint32_t size;

    // Maps a CPU address to a PRG offset and wraps it: with a 16 KiB PRG, $C010 becomes 0x4010 %
    // 0x4000 = 0x10. size must not be 0; callers make sure by checking pages() first.
    uint8_t at(uint32_t address) const { return prg[(address - 0x8000u) % size]; }
    uint16_t word(uint32_t address) const { return (uint16_t)(at(address) | at(address + 1) << 8); }

    // The table of page addresses has no count. Its first entry points just behind the table, so
    // the distance gives the size: a first entry of $8128 means 0x28 / 2 = 20 pages.
    unsigned pages() const
    {
        if (!prg || size == 0)
            return 0;
        uint16_t first = word(PAGE_TABLE);
        if (first < PAGE_TABLE + 2)
            return 0;
        return (first - PAGE_TABLE) / 2u;
    }
    uint32_t page_start(unsigned page) const { return word(PAGE_TABLE + 2 * page); }

    // Reads a text ending with 0xFF at *address into text (at most 95 characters kept, others
    // '?'), moves *address past the 0xFF. False when no 0xFF came within one pass over the PRG.
    bool text(uint32_t *address, char *out) const
    {
        unsigned kept = 0;
        for (uint32_t n = 0; n < size; n++) {
            uint8_t b = at(*address + n);
            if (b == 0xFF) {
                *address += n + 1;
                if (out)
                    out[kept] = 0;
                return true;
            }
            // Bytes beyond the limit are still consumed, so *address ends up right for long texts
            // too. out needs room for 96 characters with the closing zero.
            if (out && kept < TEXT_MAX)
                out[kept++] = (b >= 32 && b <= 126) ? (char)b : '?';
        }
        if (out)
            out[kept] = 0;
        return false;
    }
};

// Calls visit(index, name, result address) for every entry of a page; stops when visit returns
// false, at the page's end marker, or when the walk would leave one pass over the PRG.
template <typename Visit>
void walk_page(const menu_reader &m, unsigned page, char *title, Visit visit)
{
    uint32_t address = m.page_start(page);
    const uint32_t start = address;
    if (!m.text(&address, title))
        return;
    char name[TEXT_MAX + 1];
    for (uint32_t index = 0;; index++) {
        // Each text is limited to one pass by itself; this check limits the sum of them, so the
        // loop ends even when no end marker exists.
        if (address - start >= m.size)
            return;
        // An 0xFF where a name would begin is the end marker, so it has to be tested before text()
        // would take it for an empty name.
        if (m.at(address) == 0xFF)
            return;
        if (!m.text(&address, name))
            return;
        uint16_t result = m.word(address);
        address += 4; // result address and two further bytes
        if (!visit(index, name, result))
            return;
    }
}

// Three shift-and-xor steps, for example state 1 becomes 0x42021. A state of 0 would stay 0
// forever, which is why acccoin_spam_init replaces a zero seed.
uint32_t xorshift(uint32_t *state)
{
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return x;
}
bool coin(acccoin_spam *s) { return xorshift(&s->xorshift) & 1; }

// One character per code: 7 gives '7', 12 gives 'C'.
char code_char(unsigned v) { return v <= 9 ? (char)('0' + v) : (char)('A' + (v - 10)); }

} // namespace

void acccoin_driver_init(acccoin_driver *d)
{
    if (d)
        std::memset(d, 0, sizeof *d);
}

// The frame counter goes up before the switch, so the first tick in a new state sees 1. A null
// argument returns 0 without counting the frame.
uint8_t acccoin_driver_tick(acccoin_driver *d, const uint8_t *ram)
{
    if (!d || !ram)
        return 0;
    d->frames_in_state++;
    // State changes go through here so that both counters restart; state 3 relies on
    // finished_frames being 0 when it is entered.
    auto go = [d](uint32_t state) {
        d->state = state;
        d->frames_in_state = 0;
        d->finished_frames = 0;
    };
    const uint8_t menu = ram_at(ram, RAM_MENU);
    switch (d->state) {
    case 0:
        if (menu > 9 && d->frames_in_state > 30) {
            // The 3600 ticks are about a minute at 60 frames per second. This timeout skips the
            // settle state, as no test has been started.
            go(1);
        } else if (menu <= 9 && d->frames_in_state > 3600) {
            d->done = 1;
            d->timed_out = 1;
            go(5);
        }
        return 0;
    case 1:
        // Start is returned on four ticks, the one that changes the state included.
        if (d->frames_in_state > 3)
            go(2);
        return BTN_START;
    case 2:
        // If the running byte does not become 1 within 120 ticks, the press is repeated from state
        // 1.
        if (ram_at(ram, RAM_RUNNING) == 1)
            go(3);
        else if (d->frames_in_state > 120)
            go(1);
        return 0;
    case 3:
        // Both conditions must hold for 60 ticks in a row; a single tick that breaks them starts
        // the count again, so a short gap between tests does not end the run.
        if (ram_at(ram, RAM_RUNNING) == 0 && menu > 9) {
            if (++d->finished_frames >= 60) {
                go(4);
                return 0;
            }
        } else {
            d->finished_frames = 0;
        }
        // 72000 ticks are 20 minutes at 60 frames per second. The run still passes through the
        // settle state, with timed_out left set.
        if (d->frames_in_state > 72000) {
            d->timed_out = 1;
            go(4);
        }
        return 0;
    case 4:
        if (d->frames_in_state > 120) {
            d->done = 1;
            go(5);
        }
        return 0;
    default:
        return 0;
    }
}

uint16_t entry_result(const uint8_t *prg, uint32_t prg_size, uint32_t page, uint32_t index)
{
    menu_reader m{prg, prg_size};
    if (page >= m.pages())
        return 0;
    uint16_t found = 0;
    // The visitor returns false at the wanted index to end the walk. An index past the last entry
    // never matches, which leaves found at 0.
    walk_page(m, page, nullptr, [&](uint32_t i, const char *, uint16_t result) {
        if (i != index)
            return true;
        found = result;
        return false;
    });
    return found;
}

void acccoin_spam_init(acccoin_spam *s, const uint8_t *prg, uint32_t prg_size, uint32_t page, uint32_t row,
                       uint32_t seed, int dpad)
{
    if (!s)
        return;
    std::memset(s, 0, sizeof *s);
    s->page = page;
    s->row = row;
    s->xorshift = seed ? seed : 1;
    s->dpad = dpad ? 1 : 0;
    // Looked up once here, so the tick function needs no PRG. For the last row of a page the
    // second lookup gives 0, and the tick then ignores it.
    s->result_row = entry_result(prg, prg_size, page, row);
    s->result_next = entry_result(prg, prg_size, page, row + 1);
}

uint8_t acccoin_spam_tick(acccoin_spam *s, const uint8_t *ram, FILE *file)
{
    if (!s || !ram)
        return 0;
    s->frames_in_state++;
    s->frames++;
    auto go = [s](uint32_t state) {
        s->state = state;
        s->frames_in_state = 0;
    };
    switch (s->state) {
    case 0:
        if (ram_at(ram, RAM_MENU) > 9 && s->frames_in_state > 30)
            go(1);
        return 0;
    case 1:
        if (ram_at(ram, RAM_PAGE) == s->page) {
            go(2);
            return 0;
        }
        // The coin presses the button on about half of the ticks instead of holding it down.
        return coin(s) ? BTN_RIGHT : 0;
    case 2:
        if (ram_at(ram, RAM_ROW) == 0xFF)
            return coin(s) ? BTN_DOWN : 0;
        go(3);
        return 0;
    case 3:
        // For row 0 this is false at once and no further press is made.
        if (ram_at(ram, RAM_ROW) < s->row)
            return coin(s) ? BTN_DOWN : 0;
        go(4);
        if (file)
            std::fprintf(file, "spam: page %d row %d, results $%03X and $%03X\n", (int)s->page + 1, (int)s->row,
                         s->result_row, s->result_next);
        return 0;
    default: {
        // Pairs each result address with its last seen byte. last points into the record, so the
        // value survives until the next tick.
        struct watched {
            uint16_t address;
            uint8_t *last;
            uint32_t row;
        } rows[2] = {{s->result_row, &s->last_row, s->row}, {s->result_next, &s->last_next, s->row + 1}};
        for (const watched &w : rows) {
            if (w.address == 0)
                continue;
            uint8_t b = ram_at(ram, w.address);
            // Counts a result once, on the tick where the byte goes from 3 to another nonzero
            // value: 3 to 0x01 is a pass, 3 to 0x0A a failure with error 0x0A >> 2 = 2. Results
            // already present at the start do not count, because last begins at 0.
            if (*w.last == 3 && b != 0 && b != 3) {
                s->results++;
                if (b & 1)
                    s->passes++;
                else if (file)
                    std::fprintf(file, "frame %ld: row %d FAIL error %u ($%03X=%02X) after %d results\n",
                                 (long)s->frames, (int)w.row, (unsigned)(b >> 2), w.address, b, (int)s->results);
            }
            *w.last = b;
        }
        uint8_t buttons = coin(s) ? BTN_A : 0;
        // Down from the chosen row and Up from elsewhere keeps the cursor moving between the two
        // rows. Without dpad no second coin is drawn, so the same seed yields another button
        // sequence.
        if (s->dpad && coin(s))
            buttons |= ram_at(ram, RAM_ROW) == s->row ? BTN_DOWN : BTN_UP;
        return buttons;
    }
    }
}

acccoin_result acccoin_report(acccoin_result *out, const uint8_t *prg, uint32_t prg_size, const uint8_t *ram,
                              FILE *file, int verbose)
{
    acccoin_result r{};
    menu_reader m{prg, prg_size};
    // Without RAM no page is visited, and the report is just the total line with zeros.
    const unsigned pages = ram ? m.pages() : 0;
    char title[TEXT_MAX + 1];
    for (unsigned p = 0; p < pages; p++) {
        if (verbose && file) {
            // Reads the title through its own address, so that it is printed before the lines of
            // its entries.
            uint32_t address = m.page_start(p);
            m.text(&address, title);
            std::fprintf(file, "Page %d: %s\n", (int)p + 1, title);
        }
        walk_page(m, p, nullptr, [&](uint32_t, const char *name, uint16_t address) {
            // Entries with a result address in $0300-$03FF are left out before tests is raised, so
            // the four outcome counts add up to tests.
            if ((address >> 8) == 0x03)
                return true; // not a test
            r.tests++;
            const uint8_t b = ram_at(ram, address);
            const char *status;
            char suffix[16] = "";
            bool shown = verbose != 0;
            // Must come before the bit tests: 0xFF has bit 0 set and would otherwise count as
            // passed.
            if (b == 0xFF) {
                r.skipped++;
                status = "SKIP";
            } else if (b & 1) {
                r.passed++;
                status = "PASS";
                // A pass may carry a code in the upper six bits: 0x09 prints "(code 2)", while
                // 0x01 prints none.
                if (b >> 2)
                    std::snprintf(suffix, sizeof suffix, " (code %c)", code_char(b >> 2));
            } else if (b & 2) {
                // Bit 1 without bit 0 is a failure; 0x2A gives 0x2A >> 2 = 10 and prints "(error
                // A)".
                r.failed++;
                status = "FAIL";
                std::snprintf(suffix, sizeof suffix, " (error %c)", code_char(b >> 2));
                shown = true;
            } else {
                r.not_run++;
                status = "----";
                shown = true;
            }
            if (shown && file)
                std::fprintf(file, "  [%s] %-28s $%03X=%02X%s\n", status, name, address, b, suffix);
            return true;
        });
    }
    if (file)
        std::fprintf(file, "AccuracyCoin: %d/%d passed, %d failed, %d skipped, %d not run\n", r.passed, r.tests,
                     r.failed, r.skipped, r.not_run);
    if (out)
        *out = r;
    return r;
}
