// The game's registrations on the game fixture: every entry plugin with its name and address,
// attached to the fixture's declared sites one for one; the activation plugins; the save
// sections with their exact sizes; and a save state taken with every feature on, read back chunk
// by chunk, carrying the sections' bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "game/zv4_brak.h"
#include "game/zv4_coop.h"
#include "game/zv4_wide.h"
#include "mods/nes/mod_runtime_internal.h"
#include "runtime/game_rez.h"
#include "runtime/rez_state.h"
#include "zv4_coop_support.h"

namespace {

// The sections' sizes with every feature on.
const std::map<std::string, uint32_t> k_sections = {
    {"zv4.controls", 32},    {"zv4.brak", 112},     {"zv4.view", 12608},      {"zv4.wide", 211992}, {"zv4.coop", 47656},
    {"zv4.coop-target", 32}, {"zv4.coop-warp", 24}, {"zv4.coop-effects", 12}, {"zv4.menu", 38758},  {"zv4.hud", 4536},
};

TEST(Zv4Census, EveryEntryPluginIsAttachedToADeclaredSite)
{
    std::set<std::pair<std::string, uint16_t>> plugins, sites;
    for (unsigned i = 0; i < nes_mod_function_hook_count(); i++) {
        const char *name = nullptr;
        uint16_t address = 0;
        ASSERT_EQ(nes_mod_function_hook_at(i, &name, &address, nullptr, nullptr), 1);
        if (name && std::strncmp(name, "zv4.", 4) == 0) {
            EXPECT_TRUE(plugins.insert({name, address}).second) << name << " registered twice";
        }
    }
    for (uint32_t i = 0; i < rez_native_hook_site_count; i++)
        sites.insert({rez_native_hook_sites[i].name, rez_native_hook_sites[i].address});
    EXPECT_EQ(plugins.size(), 47u);
    EXPECT_EQ(sites.size(), 47u);
    EXPECT_EQ(plugins, sites);
    // The last two the game's registrations needed.
    EXPECT_EQ(plugins.count({"zv4.menu.flush", 0xC330}), 1u);
    EXPECT_EQ(plugins.count({"zv4.hud.native", 0xDF00}), 1u);
}

// The rival character registers its six combat plugins and its "zv4.brak" section before the
// compositor registers its meters, hooks and sections; the save-state image carries the
// sections in that order.
TEST(Zv4Census, TheRivalsRegistrationsComeBeforeTheCompositors)
{
    std::vector<std::string> plugins, sections;
    for (unsigned i = 0; i < nes_mod_function_hook_count(); i++) {
        const char *name = nullptr;
        ASSERT_EQ(nes_mod_function_hook_at(i, &name, nullptr, nullptr, nullptr), 1);
        if (name && std::strncmp(name, "zv4.", 4) == 0)
            plugins.push_back(name);
    }
    for (int i = 0; i < nes_mod_savestate_hook_count(); i++)
        if (std::strncmp(nes_mod_savestate_hook_id_at(i), "zv4.", 4) == 0)
            sections.push_back(nes_mod_savestate_hook_id_at(i));
    ASSERT_GE(plugins.size(), 10u);
    const std::vector<std::string> first = {
        "zv4.brak.shot",           "zv4.brak.muzzle", "zv4.brak.damage", "zv4.brak.shield", "zv4.brak.skip-reflected",
        "zv4.brak.reflected-hits", "zv4.hud.native",  "zv4.view.begin",  "zv4.view.part",   "zv4.view.dma"};
    EXPECT_EQ(std::vector<std::string>(plugins.begin(), plugins.begin() + 10), first);
    ASSERT_GE(sections.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(sections.begin(), sections.begin() + 3),
              (std::vector<std::string>{"zv4.brak", "zv4.hud", "zv4.view"}));
}

TEST(Zv4Census, FiveActivationPlugins)
{
    std::set<std::string> ids;
    for (const auto &row : pelnor::registered_plugins())
        if (row.first.rfind("zorvan-4-usa.", 0) == 0)
            ids.insert(row.first);
    EXPECT_EQ(ids, (std::set<std::string>{"zorvan-4-usa.brakka", "zorvan-4-usa.coop", "zorvan-4-usa.noflicker",
                                          "zorvan-4-usa.slowdown", "zorvan-4-usa.weapons"}));
}

class Zv4CensusState : public zv4_test::Zv4CoopBooted {
protected:
    void TearDown() override
    {
        zv4_brak_set(0, 1, 1);
        zv4_wide_set(0, nullptr);
        zv4_no_flicker_set(0);
        Zv4CoopBooted::TearDown();
    }
};

TEST_F(Zv4CensusState, ASaveStateWithEveryFeatureOnCarriesEverySection)
{
    zv4_controls_set(1);
    ASSERT_TRUE(zv4_brak_set(1, 1, 1));
    zv4_wide_set(1, "16-9");
    zv4_no_flicker_set(1);
    ASSERT_NO_FATAL_FAILURE(start());
    zv4_coop_view_set(1);
    for (int i = 0; i < 3; i++)
        zv4_test::frame();
    std::map<std::string, uint32_t> registered;
    for (int i = 0; i < nes_mod_savestate_hook_count(); i++) {
        const std::string id = nes_mod_savestate_hook_id_at(i);
        if (id.rfind("zv4.", 0) == 0) {
            std::vector<uint8_t> buffer(NES_MOD_SAVESTATE_MAX_BYTES);
            const int32_t n = nes_mod_savestate_hook_get_at(i)(buffer.data(), (uint32_t)buffer.size());
            registered[id] = n < 0 ? 0u : (uint32_t)n;
        }
    }
    EXPECT_EQ(registered, k_sections);
    uint8_t *image = nullptr;
    size_t size = 0;
    char msg[256] = "";
    ASSERT_EQ(rez_state_save(&image, &size, msg, sizeof msg), 1) << msg;
    // The chunks after the 32-byte header: tag, length, payload; "MOD " payloads begin with the id.
    std::map<std::string, uint32_t> carried;
    uint64_t data = 0;
    for (size_t at = REZ_STATE_HEADER_SIZE; at + 8 <= size;) {
        rez_state_chunk head;
        std::memcpy(&head, image + at, sizeof head);
        ASSERT_LE(at + 8 + head.length, size);
        if (head.tag == rez_state_tag("END "))
            break;
        if (head.tag == rez_state_tag("MOD ")) {
            ASSERT_GE(head.length, (uint32_t)REZ_STATE_MOD_ID_BYTES);
            const std::string id(reinterpret_cast<const char *>(image + at + 8),
                                 strnlen(reinterpret_cast<const char *>(image + at + 8), REZ_STATE_MOD_ID_BYTES));
            if (id.rfind("zv4.", 0) == 0) {
                carried[id] = head.length - REZ_STATE_MOD_ID_BYTES;
                data += head.length - REZ_STATE_MOD_ID_BYTES;
            }
        }
        at += 8 + head.length;
    }
    EXPECT_EQ(carried, k_sections);
    EXPECT_EQ(data, 315762u) << "section data besides the ids";
    // The state loads back whole.
    ASSERT_EQ(rez_state_load(image, size, msg, sizeof msg), 1) << msg;
    {
        // A state stored by a build that registered the compositor before the rival character
        // carries "zv4.hud" and "zv4.view" ahead of "zv4.brak": the sections are found by their
        // ids, so it loads the same.
        std::vector<uint8_t> older;
        std::vector<uint8_t> brak;
        older.insert(older.end(), image, image + REZ_STATE_HEADER_SIZE);
        for (size_t at = REZ_STATE_HEADER_SIZE; at + 8 <= size;) {
            rez_state_chunk head;
            std::memcpy(&head, image + at, sizeof head);
            const uint8_t *chunk = image + at;
            const size_t bytes = 8 + head.length;
            const bool is_mod = head.tag == rez_state_tag("MOD ");
            const char *id = reinterpret_cast<const char *>(chunk + 8);
            if (is_mod && std::strcmp(id, "zv4.brak") == 0)
                brak.assign(chunk, chunk + bytes);
            else
                older.insert(older.end(), chunk, chunk + bytes);
            if (is_mod && std::strcmp(id, "zv4.view") == 0)
                older.insert(older.end(), brak.begin(), brak.end());
            at += bytes;
            if (head.tag == rez_state_tag("END "))
                break;
        }
        ASSERT_EQ(older.size(), size);
        ASSERT_NE(std::memcmp(older.data(), image, size), 0) << "the chunks were reordered";
        const std::vector<uint8_t> brak_before = zv4_test::section("zv4.brak"),
                                   view_before = zv4_test::section("zv4.view");
        ASSERT_EQ(rez_state_load(older.data(), older.size(), msg, sizeof msg), 1) << msg;
        EXPECT_EQ(zv4_test::section("zv4.brak"), brak_before);
        EXPECT_EQ(zv4_test::section("zv4.view"), view_before);
    }
    // A game section the validators refuse stops the whole load before anything changes: a bad
    // magic, a byte out of range, a wrong length (the chunk's length cut by one byte is a
    // malformed image for the loader and is refused as well).
    const std::vector<uint8_t> ram_before = [] {
        std::vector<uint8_t> ram(2048);
        for (uint16_t a = 0; a < 2048; a++)
            ram[a] = rez_mod_peek(a);
        return ram;
    }();
    const std::vector<uint8_t> menu_before = zv4_test::section("zv4.menu"), hud_before = zv4_test::section("zv4.hud");
    auto chunk_of = [&](const char *id) -> size_t {
        for (size_t at = REZ_STATE_HEADER_SIZE; at + 8 <= size;) {
            rez_state_chunk head;
            std::memcpy(&head, image + at, sizeof head);
            if (head.tag == rez_state_tag("MOD ") &&
                std::strcmp(reinterpret_cast<const char *>(image + at + 8), id) == 0)
                return at;
            at += 8 + head.length;
        }
        return 0;
    };
    const struct {
        const char *name;
        const char *id;
        size_t offset; // within the section's bytes
        uint8_t value;
    } bad[] = {
        {"menu magic", "zv4.menu", 0, 'X'},
        {"menu cursor 16", "zv4.menu", 1030 + 1, 16},
        {"hud image value 8", "zv4.hud", 8, 8},
        {"coop picture count 316", "zv4.coop", offsetof(zv4_coop_state, picture_build) + 2, 60},
    };
    for (const auto &c : bad) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> copy(image, image + size);
        const size_t at = chunk_of(c.id);
        ASSERT_NE(at, 0u);
        copy[at + 8 + REZ_STATE_MOD_ID_BYTES + c.offset] = c.value;
        if (std::strcmp(c.id, "zv4.coop") == 0)
            copy[at + 8 + REZ_STATE_MOD_ID_BYTES + c.offset + 1] = 1;
        rez_mod_poke(0x0500, (uint8_t)(ram_before[0x0500] ^ 0x55)); // a change a load would undo
        msg[0] = 0;
        EXPECT_EQ(rez_state_load(copy.data(), copy.size(), msg, sizeof msg), 0);
        EXPECT_NE(msg[0], 0) << "a message says why";
        EXPECT_EQ(rez_mod_peek(0x0500), (uint8_t)(ram_before[0x0500] ^ 0x55)) << "the machine is unchanged";
        EXPECT_EQ(zv4_test::section("zv4.menu"), menu_before);
        EXPECT_EQ(zv4_test::section("zv4.hud"), hud_before);
        rez_mod_poke(0x0500, ram_before[0x0500]);
    }
    std::free(image);
}

} // namespace
