// Profile counters and the guest context stack.
#include "core/hw_profile.h"

uint64_t hr_frames = 0;
uint64_t hr_nmi_count = 0;
uint64_t hr_irq_count = 0;
uint32_t hr_ctx = 0;
uint8_t hr_pc_active = 0;

namespace {
uint32_t s_stack[16];
uint32_t s_sp = 0;
} // namespace

void hr_start()
{
    s_sp = 0;
    hr_ctx = 0;
}

void hr_int_enter(uint16_t vector)
{
    uint32_t next = 0;
    if (vector == 0xFFFA) {
        hr_nmi_count++;
        next = 1;
    } else if (vector == 0xFFFE) {
        hr_irq_count++;
        next = 2;
    }
    if (s_sp < 16)
        s_stack[s_sp++] = hr_ctx;
    hr_ctx = next;
}

void hr_int_leave() { hr_ctx = s_sp ? s_stack[--s_sp] : 0; }

void hr_fetch_pc(uint16_t) {}
