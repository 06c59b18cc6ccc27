// libFuzzer target over the window's text inputs: the first byte chooses the reader, the rest
// is its input. Settings files go through the real file reader (a scratch file per process)
// and are saved back over themselves (what they held beyond the record kept),
// shader presets through the preset parser, and binding texts through the key and
// controller parsers, whose accepted codes must read back the same from their written form.
#include "host/window/rez_input.h"
#include "host/window/rez_settings.h"
#include "host/window/rez_shader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

static void check(bool ok)
{
    if (!ok)
        abort();
}

static void fuzz_settings(const uint8_t *data, size_t size)
{
    static std::string path = "/tmp/rez-fuzz-settings-" + std::to_string(getpid()) + ".ini";
    static bool cleanup = (atexit([] { remove(path.c_str()); }), true);
    (void)cleanup;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return;
    fwrite(data, 1, size, f);
    fclose(f);
    RezSettings s;
    rez_settings_default(&s);
    check(rez_settings_load(&s, path.c_str(), nullptr, nullptr) == 1);
    check(s.window_scale >= 1 && s.window_scale <= 8);
    check(s.volume >= 0 && s.volume <= 100);
    check(s.rewind_depth >= 4 && s.rewind_depth <= 240);
    check(strlen(s.shader) < sizeof s.shader && strlen(s.player_name) < sizeof s.player_name);
    for (int p = 0; p < 2; p++)
        check(s.bindings.source[p] >= 0 && s.bindings.source[p] <= 2);
    // Saving over the file keeps what it held beyond the record, and reads back as a save into
    // an empty place does: no line of the old file can win over a fresh value.
    static std::string fresh = path + ".fresh";
    remove(fresh.c_str());
    if (!rez_settings_save(&s, path.c_str(), nullptr) || !rez_settings_save(&s, fresh.c_str(), nullptr))
        return;
    RezSettings merged, plain;
    rez_settings_default(&merged);
    rez_settings_default(&plain);
    check(rez_settings_load(&merged, path.c_str(), nullptr, nullptr) == 1);
    check(rez_settings_load(&plain, fresh.c_str(), nullptr, nullptr) == 1);
    remove(fresh.c_str());
    check(memcmp(&merged, &plain, sizeof merged) == 0);
}

static void fuzz_binding(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    int32_t key = -9, pad = -9;
    if (rez_key_parse(text.c_str(), &key))
        check(key >= 0 && key <= 511);
    else
        check(key == -9);
    if (rez_pad_parse(text.c_str(), &pad)) {
        char written[256];
        rez_pad_text(pad, written, sizeof written);
        int32_t again = -1;
        check(rez_pad_parse(written, &again) == 1 && again == pad);
    } else {
        check(pad == -9);
    }
    rez_binding b = {key > 0 ? key : 0, pad > 0 ? pad : 0};
    char hint[64];
    rez_binding_hint(&b, hint, sizeof hint);
    check(strlen(hint) < sizeof hint);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    switch (data[0] % 3) {
    case 0:
        fuzz_settings(data + 1, size - 1);
        break;
    case 1: {
        rez_shader_preset p;
        char msg[128];
        if (rez_shader_parse_preset((const char *)data + 1, size - 1, &p, msg, sizeof msg))
            check(p.shader0[0] != 0 && strlen(p.shader0) < sizeof p.shader0);
        break;
    }
    default:
        fuzz_binding(data + 1, size - 1);
        break;
    }
    return 0;
}
