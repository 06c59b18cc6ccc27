// The game's own picture as the program presents it: zv4_fixture runs with the compositor's
// options and writes its presented picture (--present-out); the picture is read back and compared
// with its reviewed golden in tests/game/golden. A failing compare writes the picture beside its
// golden ("<name>.actual.png") for a look; REZ_REMAKE_GAME_GOLDENS=1 replaces the goldens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/stb_png_read.h"
#include "zv4_support.h"

namespace {

struct golden_case {
    const char *name;
    std::vector<std::string> options;
    const char *input; // input script
    const char *frames;
    int width;
};

// Pokes place objects once the stage has begun (its entry clears slots 9-23): slot 10 a row of
// twelve sprites (type 9) at X 40, line 100; slot 11 a behind-background pair (type 10) at X 150,
// line 60; slot 12 a still object (type 33) far right.
const golden_case k_cases[] = {
    {"noflicker_256",
     {"--no-flicker", "on"},
     "60 POKE 030A 09\n60 POKE 033A 28\n60 POKE 0352 00\n60 POKE 0382 64\n"
     "60 POKE 030B 0A\n60 POKE 033B 96\n60 POKE 0353 00\n60 POKE 0383 3C\n",
     "90",
     256},
    {"wide_16_9",
     {"--wide", "on", "--aspect", "16-9"},
     "10 RIGHT\n60 POKE 2D 0F\n60 POKE 030C 21\n60 POKE 033C 08\n60 POKE 0354 02\n60 POKE 0384 50\n"
     "60 POKE 030A 09\n60 POKE 033A 28\n60 POKE 0352 01\n60 POKE 0382 64\n",
     "300",
     426},
    // The wide stage (a 16-screen room with a stage object table) entered directly: entry 0 is
    // created in the right margin, entry 3 (a row of twelve) by the game on its screen. The
    // window's screenshot of the same start must show the same picture.
    {"wide_stage6_16_9", {"--wide", "on", "--aspect", "16-9", "--zv4-qa-entry", "6,0,0,0,0,0"}, "", "120", 426},
    {"rain_21_9", {"--wide", "on", "--aspect", "21-9"}, "60 POKE 2D 0F\n60 POKE 013B 08\n60 POKE 0145 00\n", "90", 560},
    // Co-op in the split view: the game shows its meters ($0130); seat 0 (the anchor) has 12
    // health and weapon 1 with 13 units, seat 1 keeps full health and no weapon and walks
    // right: each pane its own meters and the partner drawn from the partner picture.
    {"coop_split_meters",
     {"--coop", "on", "--coop-view", "split"},
     "30 POKE 0130 80\n30 POKE B0 0C\n30 POKE A0 01\n30 POKE B1 8D\n30 POKE 0131 81\n"
     "40 2: RIGHT\n90 2: -\n",
     "120",
     512},
    // The same with the pause menu open (seat 0's Start) and seat 1's cursor moved down twice:
    // each pane shows its own seat's menu.
    {"coop_split_menu",
     {"--coop", "on", "--coop-view", "split"},
     "30 POKE 0130 80\n30 POKE B0 0C\n30 POKE A0 01\n30 POKE B1 8D\n30 POKE 0131 81\n"
     "40 2: RIGHT\n90 2: -\n100 1: START\n102 1: -\n110 2: DOWN\n112 2: -\n116 2: DOWN\n118 2: -\n",
     "140",
     512},
    // Co-op in the shared view: seat 1 (brakka by the default roster) walks right; its figure is
    // drawn from the partner picture where seat 1 stands, beside seat 0's own sprite.
    {"coop_shared", {"--coop", "on"}, "40 2: RIGHT\n90 2: -\n", "120", 256},
    // The rival character alone: the figure replaces the player's sprite where the player stands.
    {"brakka_256", {"--brakka", "on"}, "40 RIGHT\n70 -\n", "120", 256},
};

bool same_picture(const std::string &a, const std::string &b, int *width, std::string *why)
{
    int w = 0, h = 0, gw = 0, gh = 0, comp = 0;
    unsigned char *got = stbi_load(a.c_str(), &w, &h, &comp, 3);
    unsigned char *want = stbi_load(b.c_str(), &gw, &gh, &comp, 3);
    bool same = false;
    if (!got)
        *why = "cannot read " + a;
    else if (!want)
        *why = "cannot read the golden " + b;
    else if (w != gw || h != gh)
        *why = "size " + std::to_string(w) + "x" + std::to_string(h) + " against " + std::to_string(gw) + "x" +
               std::to_string(gh);
    else {
        size_t differ = 0;
        for (size_t i = 0; i < (size_t)w * (size_t)h * 3; i++)
            differ += got[i] != want[i];
        same = differ == 0;
        if (!same)
            *why = std::to_string(differ) + " channel values differ";
    }
    if (got)
        *width = w;
    stbi_image_free(got);
    stbi_image_free(want);
    return same;
}

TEST(Zv4Golden, PresentedPicturesMatchTheirGoldens)
{
    REQUIRE_FIXTURE();
    const std::string goldens = std::string(REZ_SOURCE_DIR) + "/tests/game/golden";
    const char *remake = std::getenv("REZ_REMAKE_GAME_GOLDENS");
    for (const golden_case &c : k_cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = program_test::scratch_dir(std::string("zv4_golden_") + c.name);
        zv4_test::write_text(dir + "/in.txt", c.input);
        std::vector<std::string> args = {ZV4_ROM,  "--frames",  c.frames,        "--input",
                                         "in.txt", "--no-save", "--present-out", "shown.png"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const program_test::run_result r = zv4_test::run_fixture(args, dir);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string shown = dir + "/shown.png", golden = goldens + "/" + c.name + ".png";
        if (remake && *remake == '1') {
            program_test::write_bytes(golden, program_test::read_bytes(shown));
            continue;
        }
        int width = 0;
        std::string why;
        const bool same = same_picture(shown, golden, &width, &why);
        EXPECT_EQ(width, c.width);
        EXPECT_TRUE(same) << why << "; the picture is at " << goldens << "/" << c.name << ".actual.png";
        if (!same)
            program_test::write_bytes(goldens + "/" + c.name + ".actual.png", program_test::read_bytes(shown));
    }
}

} // namespace
