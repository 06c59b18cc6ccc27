// The host's save-state section (see host/rez_host_state.h).
#include "host/rez_host_state.h"

#include <cstring>

#include "host/rez_accessors.h"
#include "runtime/rez_run.h"

namespace {

uint32_t s_loaded_frame; // frame of the last applied section

void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}
void put64(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}
uint32_t get32(const uint8_t *p)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}
uint64_t get64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

} // namespace

uint64_t host_state_save(uint8_t *buffer, uint64_t capacity)
{
    if (!buffer || capacity < HOST_STATE_SIZE)
        return HOST_STATE_SIZE;
    rez_disk_action *action = rez_host_disk_action();
    std::memset(buffer, 0, HOST_STATE_SIZE);
    put32(buffer + 0, 1);
    put32(buffer + 4, (uint32_t)rez_host_disk_selected());
    put64(buffer + 8, (uint64_t)rez_ring_frame);
    put64(buffer + 16, (uint64_t)(int64_t)action->held_frames);
    put32(buffer + 24, (uint32_t)action->side);
    put32(buffer + 28, (uint32_t)action->target);
    buffer[32] = action->phase ? 1 : 0;
    return HOST_STATE_SIZE;
}

int host_state_load(const uint8_t *bytes, uint32_t size, int apply)
{
    if (!bytes || size != HOST_STATE_SIZE || get32(bytes) != 1 || (int64_t)get64(bytes + 8) < 0)
        return 0;
    if (!apply)
        return 1;
    rez_disk_action *action = rez_host_disk_action();
    s_loaded_frame = (uint32_t)get64(bytes + 8);
    rez_host_disk_restore((int32_t)get32(bytes + 4));
    action->held_frames = (int32_t)(int64_t)get64(bytes + 16);
    action->side = (int32_t)get32(bytes + 24);
    action->target = (int32_t)get32(bytes + 28);
    action->phase = bytes[32] ? 1 : 0;
    return 1;
}

int host_state_frame(const uint8_t *bytes, uint32_t size, uint64_t *frame)
{
    if (!bytes || size != HOST_STATE_SIZE || !frame)
        return 0;
    *frame = get64(bytes + 8);
    return 1;
}

uint32_t host_state_loaded_frame() { return s_loaded_frame; }
