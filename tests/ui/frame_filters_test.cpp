// The frame blend and the flash guard, against hand-computed values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "ui/vorel_flash_guard.h"
#include "ui/vorel_frame_blend.h"

namespace {

// Checks two filters that rewrite a 32-bit picture in place: one averages it with the picture
// before, the other holds back sudden changes in brightness. Each test creates a filter, passes it
// pictures in order and compares the return value and the pixels with worked numbers. The first
// picture a filter sees, or the first after a reset or a change of size, only gives it something
// to compare with. Since the output replaces the input, tests refill the picture with set whenever
// the next call needs fresh input. Guard words after each row reveal writes beyond the picture's
// width.
constexpr uint32_t kGuard = 0xDEADBEEFu;
constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;

// A picture whose rows carry pad guard words after them.
struct Pic {
    // pad counts pixels and not bytes; pitch() turns it into bytes, so width 5 with pad 2 gives
    // 28.
    int w, h, pad;
    std::vector<uint32_t> mem;
    // The whole buffer starts as guard words and set then covers only the visible columns, which
    // leaves the guards standing in the padding.
    Pic(int width, int height, uint32_t fill, int padding = 0)
        : w(width), h(height), pad(padding), mem((size_t)(width + padding) * height, kGuard)
    {
        set(fill);
    }
    void set(uint32_t fill)
    {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                at(x, y) = fill;
    }
    uint32_t &at(int x, int y) { return mem[(size_t)y * (w + pad) + x]; }
    int pitch() const { return (w + pad) * 4; }
    uint32_t *data() { return mem.data(); }
    bool padding_intact()
    {
        for (int y = 0; y < h; y++)
            for (int x = w; x < w + pad; x++)
                if (at(x, y) != kGuard)
                    return false;
        return true;
    }
    bool all(uint32_t v)
    {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (at(x, y) != v)
                    return false;
        return true;
    }
    // Mean of the blue byte over the whole picture.
    double mean()
    {
        // Blue alone is enough because the pictures measured this way are grey, with equal colour
        // channels.
        double sum = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                sum += at(x, y) & 0xFF;
        return sum / (w * h);
    }
};

// ---- Frame blend -----------------------------------------------------------------------------

TEST(FrameBlend, AveragesRoundingDown)
{
    // Each byte, alpha included, is averaged on its own. 0x00 and 0xFF give 127 = 0x7F; bytes of 1
    // and 0 give 0 with no half carried into the next byte; 0x01 + 0xFF = 0x100 overflows a byte,
    // yet must halve to 0x80 without touching its neighbour.
    struct Case {
        uint32_t a, b, out;
    } cases[] = {
        {kBlack, kWhite, 0xFF7F7F7Fu},
        {0x01010101u, 0x00000000u, 0x00000000u},
        {0x10203040u, 0x30405060u, 0x20304050u},
        {0xFF000001u, 0xFF0000FFu, 0xFF000080u},
    };
    for (const Case &c : cases) {
        // A new filter for each case, or the last picture of the previous case would be blended
        // into this one.
        VorelFrameBlend *b = vorel_frame_blend_create();
        Pic p(5, 3, c.a, 2);
        EXPECT_EQ(vorel_frame_blend_apply(b, p.data(), 5, 3, p.pitch()), 0) << "the first picture only stores";
        EXPECT_TRUE(p.all(c.a));
        p.set(c.b);
        EXPECT_EQ(vorel_frame_blend_apply(b, p.data(), 5, 3, p.pitch()), 1);
        EXPECT_TRUE(p.all(c.out)) << std::hex << p.at(0, 0);
        EXPECT_TRUE(p.padding_intact());
        vorel_frame_blend_destroy(b);
    }
}

TEST(FrameBlend, StoresTheUnblendedInput)
{
    VorelFrameBlend *b = vorel_frame_blend_create();
    Pic p(4, 4, 0xFF000000u);
    vorel_frame_blend_apply(b, p.data(), 4, 4, p.pitch());
    p.set(0xFF0000FEu);
    vorel_frame_blend_apply(b, p.data(), 4, 4, p.pitch()); // 0x7F, stores 0xFE
    p.set(0xFF000000u);
    vorel_frame_blend_apply(b, p.data(), 4, 4, p.pitch());
    // (0x00 + 0xFE) / 2 = 0x7F shows that the input was stored. Had the blended 0x7F been stored
    // instead, the result would be 0x3F.
    EXPECT_TRUE(p.all(0xFF00007Fu));
    // Holding blends with the stored 0 without replacing it.
    p.set(0xFF000010u);
    EXPECT_EQ(vorel_frame_blend_apply_holding(b, p.data(), 4, 4, p.pitch()), 1);
    EXPECT_TRUE(p.all(0xFF000008u));
    p.set(0xFF000020u);
    EXPECT_EQ(vorel_frame_blend_apply_holding(b, p.data(), 4, 4, p.pitch()), 1);
    // (0x20 + 0x00) / 2 = 0x10. If the first holding call had stored its 0x10, this would read
    // 0x18.
    EXPECT_TRUE(p.all(0xFF000010u));
    vorel_frame_blend_destroy(b);
}

TEST(FrameBlend, ResetAndSizeChangeOnlyStore)
{
    VorelFrameBlend *b = vorel_frame_blend_create();
    Pic p(4, 4, kWhite), q(3, 4, kWhite);
    vorel_frame_blend_apply(b, p.data(), 4, 4, p.pitch());
    vorel_frame_blend_reset(b);
    p.set(kBlack);
    // Without the reset, black would blend with the stored white and come out as 0x7F.
    EXPECT_EQ(vorel_frame_blend_apply(b, p.data(), 4, 4, p.pitch()), 0);
    EXPECT_TRUE(p.all(kBlack));
    // This call also replaces the stored 4 by 4 picture, so p counts as a new size again below.
    EXPECT_EQ(vorel_frame_blend_apply(b, q.data(), 3, 4, q.pitch()), 0) << "a new size";
    EXPECT_TRUE(q.all(kWhite));
    // apply_holding after a size change stores nothing: the next apply still only stores.
    EXPECT_EQ(vorel_frame_blend_apply_holding(b, p.data(), 4, 4, p.pitch()), 0);
    EXPECT_TRUE(p.all(kBlack));
    // A second 0 in a row proves that the holding call before it stored nothing; otherwise there
    // would be a picture to blend with.
    EXPECT_EQ(vorel_frame_blend_apply_holding(b, p.data(), 4, 4, p.pitch()), 0);
    EXPECT_EQ(vorel_frame_blend_apply(b, p.data(), 4, 4, p.pitch()), 0);
    EXPECT_TRUE(p.all(kBlack));
    p.set(kWhite);
    // The apply before this one did store black, so blending resumes here.
    EXPECT_EQ(vorel_frame_blend_apply(b, p.data(), 4, 4, p.pitch()), 1);
    vorel_frame_blend_destroy(b);
}

TEST(FrameBlend, BadArgumentsChangeNothing)
{
    VorelFrameBlend *b = vorel_frame_blend_create();
    Pic p(4, 4, kWhite);
    // Four pixels need 16 bytes a row, so a pitch of 15 is one byte short.
    EXPECT_EQ(vorel_frame_blend_apply(b, p.data(), 4, 4, 15), 0);
    EXPECT_EQ(vorel_frame_blend_apply(b, p.data(), 0, 4, 16), 0);
    EXPECT_EQ(vorel_frame_blend_apply(b, p.data(), 4, -1, 16), 0);
    EXPECT_EQ(vorel_frame_blend_apply(b, nullptr, 4, 4, 16), 0);
    EXPECT_EQ(vorel_frame_blend_apply(nullptr, p.data(), 4, 4, 16), 0);
    EXPECT_EQ(vorel_frame_blend_apply_holding(nullptr, p.data(), 4, 4, 16), 0);
    p.set(kBlack);
    // A first valid call returns 0 only if nothing is stored, so a white picture kept by a refused
    // call would show up here as 1.
    EXPECT_EQ(vorel_frame_blend_apply(b, p.data(), 4, 4, 16), 0) << "refused calls stored nothing";
    // Both reset and destroy have to accept null.
    vorel_frame_blend_reset(nullptr);
    vorel_frame_blend_destroy(b);
    vorel_frame_blend_destroy(nullptr);
}

// ---- Flash guard -----------------------------------------------------------------------------

TEST(FlashGuard, CutFromBlackToWhite)
{
    VorelFlashGuard *g = vorel_flash_guard_create();
    EXPECT_EQ(vorel_flash_guard_get_limit(g), 12);
    Pic p(16, 8, kBlack, 1);
    EXPECT_EQ(vorel_flash_guard_apply(g, p.data(), 16, 8, p.pitch()), 0);
    // f = 12 x 256 / 255 = 12: 255 x 12 >> 8 = 11; then d = 244, f = 12: 11 + 11 = 22.
    const int shown[] = {11, 22};
    for (int v : shown) {
        p.set(kWhite);
        EXPECT_EQ(vorel_flash_guard_apply(g, p.data(), 16, 8, p.pitch()), 1);
        EXPECT_TRUE(p.all(0xFF000000u | (uint32_t)v << 16 | (uint32_t)v << 8 | (uint32_t)v)) << v;
    }
    p.set(kWhite);
    // Limiting again would show 33, as d = 233 and f = 13 give 233 x 13 >> 8 = 11 more. A change
    // that holds without turning back is let through in full after two limited pictures.
    EXPECT_EQ(vorel_flash_guard_apply(g, p.data(), 16, 8, p.pitch()), 0) << "the third white passes";
    EXPECT_TRUE(p.all(kWhite));
    EXPECT_TRUE(p.padding_intact());
    VorelFlashGuardStats s;
    vorel_flash_guard_get_stats(g, &s);
    // The black picture that only primed the guard is counted too: one black and three whites.
    EXPECT_EQ(s.frames, 4u);
    EXPECT_EQ(s.limited, 2u);
    EXPECT_EQ(s.episodes, 0u);
    // This is the change the input asked for, not the 11 that was shown.
    EXPECT_EQ(s.max_change, 255u);
    EXPECT_EQ(s.active, 0u);
    vorel_flash_guard_destroy(g);
}

TEST(FlashGuard, AlternatingBlackAndWhite)
{
    VorelFlashGuard *g = vorel_flash_guard_create();
    Pic p(8, 8, kBlack);
    vorel_flash_guard_apply(g, p.data(), 8, 8, p.pitch());
    VorelFlashGuardStats s;
    // Frames 1..20: white, black, white, ... The first black is the first reversal.
    for (int i = 1; i <= 20; i++) {
        bool white = i % 2 == 1;
        p.set(white ? kWhite : kBlack);
        int limited = vorel_flash_guard_apply(g, p.data(), 8, 8, p.pitch());
        // White is limited to 11 = 0x0B. The following black is only 11 away from what was shown,
        // which is below the limit of 12, so it passes unlimited.
        EXPECT_EQ(limited, white ? 1 : 0) << i;
        EXPECT_TRUE(p.all(white ? 0xFF0B0B0Bu : kBlack)) << i << " " << std::hex << p.at(0, 0);
        vorel_flash_guard_get_stats(g, &s);
        EXPECT_EQ(s.active, i >= 2 ? 1u : 0u) << i;
    }
    // Pictures 2 to 20 each reverse the direction, but they all belong to one running episode.
    EXPECT_EQ(s.episodes, 1u);
    // The last reversal was picture 20 (black); the episode ends 44 pictures later.
    for (int i = 1; i <= 44; i++) {
        // p needs no refill: it still holds the last black, and an unchanged black picture passes
        // through as it is.
        vorel_flash_guard_apply(g, p.data(), 8, 8, p.pitch());
        vorel_flash_guard_get_stats(g, &s);
        EXPECT_EQ(s.active, i < 44 ? 1u : 0u) << i;
    }
    // A new flash after the episode counts a second one.
    p.set(kWhite);
    vorel_flash_guard_apply(g, p.data(), 8, 8, p.pitch());
    p.set(kBlack);
    vorel_flash_guard_apply(g, p.data(), 8, 8, p.pitch());
    vorel_flash_guard_get_stats(g, &s);
    // The count is read only after white and black, the same pair that opened the first episode.
    EXPECT_EQ(s.episodes, 2u);
    vorel_flash_guard_destroy(g);
}

TEST(FlashGuard, OffQuietAndNewSize)
{
    VorelFlashGuard *g = vorel_flash_guard_create();
    // A limit of 0 switches the guard off, so the full cut to white below goes through untouched.
    vorel_flash_guard_set_limit(g, 0);
    Pic p(8, 8, kBlack);
    vorel_flash_guard_apply(g, p.data(), 8, 8, p.pitch());
    p.set(kWhite);
    EXPECT_EQ(vorel_flash_guard_apply(g, p.data(), 8, 8, p.pitch()), 0);
    EXPECT_TRUE(p.all(kWhite));
    VorelFlashGuardStats s;
    vorel_flash_guard_get_stats(g, &s);
    EXPECT_EQ(s.frames, 0u) << "limit 0 counts no frame";

    vorel_flash_guard_set_limit(g, 300);
    // Limits above 255 are lowered to 255, the largest change a channel can make.
    EXPECT_EQ(vorel_flash_guard_get_limit(g), 255);
    vorel_flash_guard_set_limit(g, 12);
    // Steps of 11 per picture stay below the limit: never limited.
    for (int v = 0; v <= 11 * 20; v += 11) {
        // Multiplying by 0x010101 copies v into red, green and blue: 11 becomes 0x0B0B0B.
        p.set(0xFF000000u | (uint32_t)v * 0x010101u);
        EXPECT_EQ(vorel_flash_guard_apply(g, p.data(), 8, 8, p.pitch()), 0) << v;
    }
    // A picture of a new size is stored, not limited.
    Pic q(4, 4, kBlack);
    // The last 8 by 8 picture was grey 220, so a drop to black would have been limited had the
    // size not changed.
    EXPECT_EQ(vorel_flash_guard_apply(g, q.data(), 4, 4, q.pitch()), 0);
    EXPECT_TRUE(q.all(kBlack));
    q.set(kWhite);
    // The 4 by 4 black was stored as the new reference, so the cut to white is limited again.
    EXPECT_EQ(vorel_flash_guard_apply(g, q.data(), 4, 4, q.pitch()), 1);
    // Bad arguments.
    EXPECT_EQ(vorel_flash_guard_apply(g, q.data(), 4, 4, 15), 0);
    EXPECT_EQ(vorel_flash_guard_apply(g, q.data(), 0, 4, 16), 0);
    EXPECT_EQ(vorel_flash_guard_apply(nullptr, q.data(), 4, 4, 16), 0);
    EXPECT_EQ(vorel_flash_guard_get_limit(nullptr), 0);
    vorel_flash_guard_get_stats(nullptr, &s);
    EXPECT_EQ(s.frames, 0u);
    vorel_flash_guard_destroy(g);
}

TEST(FlashGuard, SampledMeanAndPerChannelLimit)
{
    // Only every fourth pixel of every second row counts: bright pixels elsewhere do not.
    VorelFlashGuard *g = vorel_flash_guard_create();
    Pic p(8, 4, kBlack);
    vorel_flash_guard_apply(g, p.data(), 8, 4, p.pitch());
    // Only pixels with even y and x divisible by 4 stay black, four of the 32. They are the
    // sampled ones, so the guard sees no change although 28 pixels turned white.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++)
            if (y % 2 == 1 || x % 4 != 0)
                p.at(x, y) = kWhite;
    EXPECT_EQ(vorel_flash_guard_apply(g, p.data(), 8, 4, p.pitch()), 0);
    // A red-only cut is limited on red alone; alpha comes from the input.
    vorel_flash_guard_reset(g);
    p.set(0x00000000u);
    vorel_flash_guard_apply(g, p.data(), 8, 4, p.pitch());
    p.set(0x80FF0000u);
    EXPECT_EQ(vorel_flash_guard_apply(g, p.data(), 8, 4, p.pitch()), 1);
    // Red moves by 255 x 12 >> 8 = 11 = 0x0B, green and blue stay 0, and alpha is the input's 0x80
    // rather than a scaled value.
    EXPECT_TRUE(p.all(0x800B0000u)) << std::hex << p.at(0, 0);
    // Darkening: out = 255 + floor(-255 x 12 / 256) = 243.
    vorel_flash_guard_reset(g);
    p.set(kWhite);
    vorel_flash_guard_apply(g, p.data(), 8, 4, p.pitch());
    p.set(kBlack);
    EXPECT_EQ(vorel_flash_guard_apply(g, p.data(), 8, 4, p.pitch()), 1);
    // 243 is 0xF3. Rounding down makes a darkening step 12 where the brightening step is 11.
    EXPECT_TRUE(p.all(0xFFF3F3F3u)) << std::hex << p.at(0, 0);
    vorel_flash_guard_destroy(g);
}

// Full-field black and white flicker in the manner of the WCAG 2.x general-flash rule: from
// the first reversal on, the shown picture never moves by more than the limit plus one.
TEST(FlashGuard, FlickerAtThreeAndTenHertz)
{
    for (int hz : {3, 10}) {
        // 3 Hz gives 10 pictures per half period and 10 Hz gives 3.
        int half = 60 / (2 * hz); // frames per half period at 60 pictures a second
        for (int limit : {12, 30}) {
            VorelFlashGuard *g = vorel_flash_guard_create();
            vorel_flash_guard_set_limit(g, limit);
            Pic p(32, 24, kBlack);
            double previous = 0;
            // Checking waits for the first reversal because a single cut may pass in full on its
            // third picture, which would break the bound.
            bool reversed = false;
            int last_input = -1;
            int last_direction = 0;
            for (int f = 0; f < 120; f++) {
                int input = (f / half) % 2 ? 255 : 0;
                p.set(0xFF000000u | (uint32_t)input * 0x010101u);
                vorel_flash_guard_apply(g, p.data(), 32, 24, p.pitch());
                double shown = p.mean();
                if (last_input >= 0 && input != last_input) {
                    int direction = input > last_input ? 1 : -1;
                    // The first change only sets a direction; the second one, the other way, is
                    // the reversal. That happens at frame 20 for 3 Hz and at frame 6 for 10 Hz.
                    reversed = reversed || (last_direction != 0 && direction != last_direction);
                    last_direction = direction;
                }
                if (reversed) {
                    // The extra 1 leaves room for downward rounding, which can make a darkening
                    // step slightly larger than the scaled value.
                    EXPECT_LE(std::abs(shown - previous), limit + 1) << hz << " Hz, limit " << limit << ", frame " << f;
                }
                // Kept from the shown picture and not from the input, as the bound is on what the
                // viewer sees.
                previous = shown;
                last_input = input;
            }
            VorelFlashGuardStats s;
            vorel_flash_guard_get_stats(g, &s);
            // Reversals are at most 10 pictures apart, well short of the 44 quiet ones that end an
            // episode, so a single episode runs to the end.
            EXPECT_EQ(s.episodes, 1u) << hz;
            EXPECT_EQ(s.active, 1u) << hz;
            vorel_flash_guard_destroy(g);
        }
    }
}

} // namespace
