// libFuzzer target over the save-state browser's slot files, which come from outside: the
// input is split into a state file and a thumbnail file, checked directly and also written
// into a slot folder that the browser scans and loads from (through a host that refuses
// every state, as a damaged file would be). Nothing may crash, leak or read out of bounds;
// a thumbnail is accepted only when it is exactly 82,964 bytes and carries the state's SHA-1.
#include "ui/rez_state_ui.h"
#include "ui/rez_ui_host.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int refuse_restore(const uint8_t *, size_t, char *msg, size_t size)
{
    snprintf(msg, size, "%s", "damaged");
    return 0;
}

int never_save(uint8_t **, size_t *, char *msg, size_t size)
{
    snprintf(msg, size, "%s", "no machine");
    return 0;
}

std::string s_folder;

// The slot folder goes when the fuzzer ends.
void remove_folder()
{
    std::string base = s_folder + "/game.slot01.cycstate";
    remove((base + ".thumb").c_str());
    remove(base.c_str());
    rmdir(s_folder.c_str());
}

std::string folder()
{
    if (s_folder.empty()) {
        char pattern[] = "/tmp/fuzz_state_slots_XXXXXX";
        const char *made = mkdtemp(pattern);
        if (!made)
            abort();
        s_folder = made;
        atexit(remove_folder);
    }
    return s_folder;
}

void write(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return;
    if (size)
        fwrite(data, 1, size, f);
    fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // First two bytes: where the state ends; a thumbnail-sized tail is made likely by repeating
    // the rest when asked (bit 15).
    if (size < 2)
        return 0;
    size_t split = ((size_t)data[0] << 8 | data[1]) & 0x7FFF;
    bool stretch = data[0] & 0x80;
    data += 2;
    size -= 2;
    if (split > size)
        split = size;
    std::vector<uint8_t> state(data, data + split);
    std::vector<uint8_t> thumb(data + split, data + size);
    if (stretch && !thumb.empty()) {
        while (thumb.size() < (size_t)REZ_STATE_UI_THUMB_FILE)
            thumb.push_back(thumb[thumb.size() % (size - split)]);
        thumb.resize(REZ_STATE_UI_THUMB_FILE);
    }
    std::vector<uint32_t> pixels(REZ_STATE_UI_THUMB_PIXELS);
    int ok = rez_state_ui_thumb_parse(state.data(), state.size(), thumb.data(), thumb.size(), pixels.data());
    if (ok && (thumb.size() != (size_t)REZ_STATE_UI_THUMB_FILE || state.empty()))
        abort();
    if (ok) {
        std::vector<uint8_t> again(REZ_STATE_UI_THUMB_FILE);
        rez_state_ui_thumb_build(state.data(), state.size(), pixels.data(), again.data());
        if (again != thumb)
            abort();
    }
    // The same bytes as slot files, scanned and loaded by the browser.
    std::string base = folder() + "/game.cycstate";
    char path[512];
    if (!rez_state_ui_slot_path(base.c_str(), 0, path, sizeof path))
        abort();
    write(path, state.data(), state.size());
    write(std::string(path) + ".thumb", thumb.data(), thumb.size());
    rez_ui_host host{};
    host.quick_slot_path = base.c_str();
    host.save_state = never_save;
    host.restore_state = refuse_restore;
    rez_state_ui_init(nullptr, &host);
    if (rez_state_ui_open(REZ_STATE_UI_PAGE_SLOTS)) {
        const uint32_t *shown = nullptr;
        rez_state_ui_slot(0, nullptr, &shown);
        if ((shown != nullptr) != (ok != 0))
            abort();
        if (rez_state_ui_load_selected())
            abort();
    }
    rez_state_ui_shutdown();
    return 0;
}
