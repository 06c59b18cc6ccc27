// Two-wire serial EEPROM line model (see hw_eeprom.h).
#include "hw/hw_eeprom.h"

namespace {

// Follows the clock and data lines edge by edge and keeps all progress in the hw_eeprom_state
// record. A rising clock samples a bit, a falling clock changes what the chip drives, and a data
// change while the clock stays high is a START or STOP. Eight received bits go through
// byte_received, which picks the state to enter after the acknowledge. Written bytes wait in a
// four-byte page buffer until a STOP schedules them and land copies them to the data.
enum : uint8_t { IDLE = 0, DEVICE = 1, WORD_ADDRESS = 2, WRITE_DATA = 3, ACK = 4, SEND = 5, MASTER_ACK = 6 };

unsigned mask_of(const hw_eeprom_state &e) { return e.eeprom_size > 128 ? 255u : 127u; }

void land(hw_eeprom_state &e)
{
    // Slots whose mask bit is clear were not written and keep their old data.
    for (unsigned i = 0; i < 4; i++)
        if (e.eeprom_page_mask & (1u << i))
            e.eeprom_data[(e.eeprom_page_base + i) & mask_of(e)] = e.eeprom_page_buf[i];
    e.eeprom_page_mask = 0;
    // Zero means that no write is pending, which reopens the bus.
    e.eeprom_commit_cycle = 0;
}

// The chip drives bit 7 - n of the current byte: it pulls the line low for a 0.
void drive_bit(hw_eeprom_state &e, unsigned n)
{
    const uint8_t byte = e.eeprom_data[e.eeprom_address & mask_of(e)];
    // For byte 0xA0, n = 0 finds a 1 and releases the line; n = 1 finds a 0 and pulls it low.
    e.eeprom_out = ((byte << n) & 0x80) ? 0 : 1;
}

void byte_received(hw_eeprom_state &e)
{
    const uint8_t b = e.eeprom_shift;
    uint8_t next = IDLE;
    switch (e.eeprom_state) {
    case DEVICE:
        // The small chip takes its word address in the first byte, with the read flag in bit 0.
        // The larger one expects 0xA0 or 0xA1 there, and a read continues from the address already
        // held.
        if (e.eeprom_size <= 128) {
            e.eeprom_address = (uint8_t)((b >> 1) & 0x7F);
            next = (b & 1) ? SEND : WRITE_DATA;
        } else if ((b >> 1) == 0x50) {
            next = (b & 1) ? SEND : WORD_ADDRESS;
        }
        break;
    case WORD_ADDRESS:
        e.eeprom_address = (uint8_t)(b & mask_of(e));
        next = WRITE_DATA;
        break;
    default: { // WRITE_DATA
        const unsigned slot = e.eeprom_address & 3;
        e.eeprom_page_buf[slot] = b;
        e.eeprom_page_mask |= (uint8_t)(1u << slot);
        e.eeprom_page_base = e.eeprom_address & 0xFC;
        // The address wraps inside its page: after 0x13 comes 0x10, so a fifth byte overwrites the
        // first.
        e.eeprom_address = (uint8_t)((e.eeprom_address & 0xFC) | ((e.eeprom_address + 1) & 3));
        next = WRITE_DATA;
        break;
    }
    }
    e.eeprom_next = next;
    e.eeprom_state = ACK;
    e.eeprom_ack_phase = 0;
    e.eeprom_bits = 0;
}

} // namespace

void eeprom_land_due(hw_eeprom_state &e, uint64_t cycle)
{
    if (e.eeprom_commit_cycle && e.eeprom_commit_cycle <= cycle)
        land(e);
}

void eeprom_step(hw_eeprom_state &e, int scl, int sda, uint64_t cycle)
{
    scl = scl ? 1 : 0;
    sda = sda ? 1 : 0;
    // Busy with a page write: the bus is ignored until it lands.
    if (e.eeprom_commit_cycle) {
        if (e.eeprom_commit_cycle <= cycle) {
            land(e);
        } else {
            // Levels are tracked even while busy, so that no false edge appears once the write has
            // landed.
            e.eeprom_last_scl = (uint8_t)scl;
            e.eeprom_last_sda = (uint8_t)sda;
            return;
        }
    }
    if (scl) {
        if (!e.eeprom_last_scl) {
            switch (e.eeprom_state) {
            case DEVICE:
            case WORD_ADDRESS:
            case WRITE_DATA:
                e.eeprom_shift = (uint8_t)(e.eeprom_shift * 2 + sda);
                if (++e.eeprom_bits >= 8)
                    byte_received(e);
                break;
            case SEND:
                if (e.eeprom_bits < 8)
                    e.eeprom_bits++;
                break;
            case MASTER_ACK:
                e.eeprom_ack_phase = 1;
                // A low data line asks for another byte; a high one ends the read.
                e.eeprom_next = sda ? IDLE : SEND;
                break;
            case ACK:
                if (e.eeprom_ack_phase == 1)
                    e.eeprom_ack_phase = 2;
                break;
            default:
                break;
            }
        } else if (sda != e.eeprom_last_sda && !e.eeprom_out) {
            if (!sda) { // START
                e.eeprom_state = DEVICE;
                // A START discards unscheduled page bytes but keeps the address, so a game can
                // write an address, restart and read from there.
                e.eeprom_page_mask = 0;
                e.eeprom_bits = 0;
                e.eeprom_shift = 0;
            } else { // STOP
                e.eeprom_state = IDLE;
                // A STOP with no data bytes received starts no write.
                if (e.eeprom_page_mask)
                    e.eeprom_commit_cycle = cycle + EEPROM_WRITE_CYCLES;
            }
        }
    } else if (e.eeprom_last_scl) {
        switch (e.eeprom_state) {
        case ACK:
            // The acknowledge spans two falling edges: the first pulls the line low unless the
            // byte was refused, the second releases it and enters the next state.
            if (e.eeprom_ack_phase == 0) {
                e.eeprom_ack_phase = 1;
                e.eeprom_out = e.eeprom_next != IDLE ? 1 : 0;
            } else if (e.eeprom_ack_phase == 2) {
                e.eeprom_out = 0;
                e.eeprom_bits = 0;
                e.eeprom_state = e.eeprom_next;
                if (e.eeprom_state == SEND)
                    drive_bit(e, 0);
            }
            break;
        case SEND:
            if (e.eeprom_bits >= 8) {
                e.eeprom_state = MASTER_ACK;
                e.eeprom_ack_phase = 0;
                // The line is released so that the master can answer, and the address moves on,
                // from 127 to 0 on the small chip.
                e.eeprom_out = 0;
                e.eeprom_address = (uint8_t)((e.eeprom_address + 1) & mask_of(e));
            } else {
                drive_bit(e, e.eeprom_bits);
            }
            break;
        case MASTER_ACK:
            if (e.eeprom_ack_phase) {
                e.eeprom_bits = 0;
                e.eeprom_state = e.eeprom_next;
                if (e.eeprom_state == SEND)
                    drive_bit(e, 0);
                else
                    e.eeprom_out = 0;
            }
            break;
        default:
            break;
        }
    }
    e.eeprom_last_scl = (uint8_t)scl;
    e.eeprom_last_sda = (uint8_t)sda;
}
