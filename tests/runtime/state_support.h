// Shared helpers of the save-state tests: boot a cartridge for a case, take images apart into
// chunks and put them back together, and compare whole-machine images.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/hw_machine.h"
#include "runtime/rez_mod_state.h"
#include "runtime/rez_run.h"
#include "runtime/rez_state.h"
#include "rt_image.h"
#include "support/machine_support.h"

namespace state_test {

// The cartridges the cases run on.
enum class Cart {
    ChrRom, // the demo fixture: NROM with 8 KB CHR ROM, no cartridge RAM
    ChrRam, // the runtime test image: MMC3 with 8 KB CHR RAM
};

struct MachineSetup {
    Cart cart = Cart::ChrRom;
    unsigned zapper_port = 0; // 0 none
    unsigned region = 0;      // 0 NTSC, 1 PAL
};

// Bytes of an image of the demo fixture without host or mod sections: the machine's records
// (394,788 bytes with header and end) and the 16-byte "CHRH" chunk of its CHR ROM's identity.
constexpr size_t kPlainImageBytes = 394788 + 8 + 8;

// Boots the cartridge of the setup; false with a reason.
inline bool boot(const MachineSetup &setup, std::string *error)
{
    rez_test::BootOptions options;
    options.region = setup.region;
    options.ram_init = 1;
    bool ok = setup.cart == Cart::ChrRom ? rez_test::boot_file(rez_test::fixture_path("demo"), options, error)
                                         : rez_test::boot_image(rt_cartridge(), options, error);
    if (!ok)
        return false;
    if (setup.zapper_port && !rez_zapper_attach(setup.zapper_port)) {
        *error = "zapper refused";
        return false;
    }
    return true;
}

// An image of the running machine (empty on failure, with the message in *error).
inline std::vector<uint8_t> save(std::string *error = nullptr)
{
    uint8_t *image = nullptr;
    size_t size = 0;
    char msg[256] = "";
    if (!rez_state_save(&image, &size, msg, sizeof(msg))) {
        if (error)
            *error = msg;
        return {};
    }
    std::vector<uint8_t> out(image, image + size);
    free(image);
    return out;
}

// Loads an image; returns the message ("" on success).
inline std::string load(const std::vector<uint8_t> &image)
{
    char msg[256] = "";
    int ok = rez_state_load(image.data(), image.size(), msg, sizeof(msg));
    return ok ? std::string() : std::string(msg[0] ? msg : "(refused without a message)");
}

inline uint32_t tag(const char (&text)[5]) { return rez_state_tag(text); }

// An image taken apart: the header, then the chunks up to and including "END ".
struct Parsed {
    rez_state_image head{};
    struct Chunk {
        uint32_t tag;
        std::vector<uint8_t> bytes;
    };
    std::vector<Chunk> chunks;

    static Parsed from(const std::vector<uint8_t> &image)
    {
        Parsed p;
        memcpy(&p.head, image.data(), sizeof(p.head));
        size_t pos = sizeof(p.head);
        while (pos + 8 <= image.size()) {
            uint32_t t, n;
            memcpy(&t, &image[pos], 4);
            memcpy(&n, &image[pos + 4], 4);
            p.chunks.push_back({t, std::vector<uint8_t>(image.begin() + pos + 8, image.begin() + pos + 8 + n)});
            pos += 8 + n;
        }
        return p;
    }

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> out(sizeof(head));
        memcpy(out.data(), &head, sizeof(head));
        for (const Chunk &c : chunks) {
            uint32_t n = (uint32_t)c.bytes.size();
            const uint8_t *t = reinterpret_cast<const uint8_t *>(&c.tag);
            out.insert(out.end(), t, t + 4);
            const uint8_t *l = reinterpret_cast<const uint8_t *>(&n);
            out.insert(out.end(), l, l + 4);
            out.insert(out.end(), c.bytes.begin(), c.bytes.end());
        }
        return out;
    }

    Chunk *find(uint32_t t)
    {
        for (Chunk &c : chunks)
            if (c.tag == t)
                return &c;
        return nullptr;
    }
    bool has(uint32_t t) { return find(t) != nullptr; }
    void remove(uint32_t t)
    {
        for (size_t i = 0; i < chunks.size(); i++)
            if (chunks[i].tag == t) {
                chunks.erase(chunks.begin() + (long)i);
                return;
            }
    }
    // Inserts a chunk just before "END ".
    void add(uint32_t t, std::vector<uint8_t> bytes) { chunks.insert(chunks.end() - 1, Chunk{t, std::move(bytes)}); }
};

// A mod chunk payload: the 64-byte id field, then the body.
inline std::vector<uint8_t> mod_payload(const std::string &id, const std::vector<uint8_t> &body)
{
    std::vector<uint8_t> out(REZ_STATE_MOD_ID_BYTES, 0);
    memcpy(out.data(), id.data(), id.size() < 63 ? id.size() : 63);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

} // namespace state_test
