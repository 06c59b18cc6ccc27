// AccuracyCoin test driver: plays the AccuracyCoin test cartridge unattended. The driver
// presses the buttons that start every test and waits until they have finished; the spam driver
// walks the menu to one test and hammers it with pseudo-random input while watching its result
// and the next row's; the report reads the cartridge's menu tables from its PRG ROM, looks every
// test's result byte up in CPU RAM and prints failed and not-run tests and a total line.
//
// Button bytes are in the controller's shift order, first bit read in bit 7: A 0x80, B 0x40,
// Select 0x20, Start 0x10, Up 0x08, Down 0x04, Left 0x02, Right 0x01. The caller feeds each
// tick's byte to controller port 0 before the frame runs. ram is the 2 KiB CPU RAM (indexed by
// address & $7FF); prg is the cartridge's PRG ROM. Plain functions over the records; no state
// of their own.
#pragma once

#include <cstdint>
#include <cstdio>

// --acccoin: start every test, wait until they are done.
struct acccoin_driver {
    uint32_t state;           // 0 boot, 1 start all, 2 await, 3 running, 4 settle, 5 finished
    uint32_t frames_in_state; // reset at every state change
    uint32_t finished_frames; // frames in a row the finished condition has held (state 3)
    uint8_t done;             // the run is over (state 5)
    uint8_t timed_out;        // the menu never came up, or the tests never finished
};

// --spam PAGE ROW: walk to one test and hammer it with random input.
struct acccoin_spam {
    uint32_t state;           // 0 boot, 1 page, 2 leave the header, 3 row, 4 hammer
    uint32_t frames_in_state; // reset at every state change
    uint32_t page;            // 0-based
    uint32_t row;             // 0-based
    uint32_t xorshift;        // xorshift32 state, never 0
    uint16_t result_row;      // result address of the row's entry (0: none)
    uint16_t result_next;     // result address of the next row's entry (0: none)
    uint8_t last_row;         // last seen result byte of each
    uint8_t last_next;
    uint32_t results; // results seen (a byte that left the running value 3)
    uint32_t passes;  // of which passed
    uint32_t frames;  // frames since start
    uint8_t dpad;     // the cursor may move between the two rows
};

// Counts of acccoin_report.
struct acccoin_result {
    int32_t passed;
    int32_t failed;
    int32_t skipped;
    int32_t not_run;
    int32_t tests;
};

// Zeroes the record.
void acccoin_driver_init(acccoin_driver *d);
// One frame of the driver: returns the buttons to hold during the coming frame. done (and
// timed_out) report the outcome; after done the buttons stay 0.
uint8_t acccoin_driver_tick(acccoin_driver *d, const uint8_t *ram);

// Zeroes the record, keeps page, row, seed (0 is taken as 1) and the d-pad flag, and looks up the
// result addresses of entries row and row + 1 of the page.
void acccoin_spam_init(acccoin_spam *s, const uint8_t *prg, uint32_t prg_size, uint32_t page, uint32_t row,
                       uint32_t seed, int dpad);
// One frame of the spam driver; progress and failures are printed to file when it is not null.
uint8_t acccoin_spam_tick(acccoin_spam *s, const uint8_t *ram, FILE *file);

// The result address of the index-th entry (0-based, entries that are not tests counted too) of
// a page (0-based); 0 when there is none.
uint16_t entry_result(const uint8_t *prg, uint32_t prg_size, uint32_t page, uint32_t index);

// Walks the menu tables and counts every test's result; prints a line per failed and not-run
// test (every test and the page titles too when verbose) and the total line
// "AccuracyCoin: P/T passed, F failed, S skipped, N not run" to file when it is not null. The
// record is also stored in *out when out is not null.
acccoin_result acccoin_report(acccoin_result *out, const uint8_t *prg, uint32_t prg_size, const uint8_t *ram,
                              FILE *file, int verbose);
