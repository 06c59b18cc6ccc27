// The per-frame application of chat effects: input modes on player 1's byte, RAM operations with
// their period, bounds and condition, slot expiry, and the reset and activation of the plugin.
#include "chat_support.h"

#include "mods/nes/mod_runtime.h"
#include "support/mods_root.h"

#include <vector>

namespace {

using chattest::ChatPort;

// Sends requests through ask(), then steps rez_chat_frame by hand and looks at the returned pad
// byte, at memory or at the slots in g_chat. An effect given a frame count takes a slot and waits
// for the next frame call, so the tests poke a starting byte, ask, run a frame and peek, in that
// order. run() uses up frames while it collects bytes, so its length decides whether an effect is
// still alive afterwards. The last test stands outside the fixture and does its own activation.
class ChatFrame : public ChatPort {
protected:
    void SetUp() override
    {
        ChatPort::SetUp();
        chat_activate();
    }
    // The bytes rez_chat_frame gives for `frames` frames of input `pad`.
    static std::vector<uint8_t> run(int frames, uint8_t pad)
    {
        std::vector<uint8_t> out;
        for (int i = 0; i < frames; i++)
            out.push_back(rez_chat_frame(pad));
        return out;
    }
};

TEST_F(ChatFrame, InputModes)
{
    struct mode_case {
        const char *request;
        uint8_t pad_in;
        uint8_t want;
    };
    // The first two rows are plain bit work: 0x01 | 0x80 = 0x81, and 0xC3 with the bits of 0x81
    // cleared is 0x42. In the invert rows 0x0A (Up and Left) becomes 0x09 (Up and Right), while
    // 0x03 stays because both swapped bits are set.
    const mode_case cases[] = {
        {"{\"cmd\":\"chat_pad\",\"buttons\":\"0x80\",\"frames\":3}", 0x01, 0x81},
        {"{\"cmd\":\"chat_pad\",\"buttons\":\"0x81\",\"mode\":\"block\",\"frames\":3}", 0xC3, 0x42},
        // Invert with Left|Right: only Left and Right swap.
        {"{\"cmd\":\"chat_pad\",\"buttons\":3,\"mode\":\"invert\",\"frames\":3}", 0x0A, 0x09},
        {"{\"cmd\":\"chat_pad\",\"buttons\":3,\"mode\":\"invert\",\"frames\":3}", 0x03, 0x03},
        // Invert with Up only: Up and Down swap, the other bits of the mask are ignored.
        {"{\"cmd\":\"chat_pad\",\"buttons\":\"0x88\",\"mode\":\"invert\",\"frames\":3}", 0x86, 0x8A},
        {"{\"cmd\":\"chat_pad\",\"buttons\":\"0xFF\",\"mode\":\"invert\",\"frames\":3}", 0x09, 0x06},
    };
    for (const mode_case &c : cases) {
        // Slot 0 in each round also shows that the round before left no active effect behind.
        ASSERT_EQ(ask(c.request), ok(0, "\"slot\":0")) << c.request;
        // Three frames are requested and four are run: got[0] and got[2] are the first and last
        // under the effect, got[3] the first without it.
        const std::vector<uint8_t> got = run(4, c.pad_in);
        EXPECT_EQ(got[0], c.want) << c.request;
        EXPECT_EQ(got[2], c.want) << c.request;
        EXPECT_EQ(got[3], c.pad_in) << c.request << ": over after its frames";
        EXPECT_EQ(g_chat.pad[0].active, 0);
    }
}

TEST_F(ChatFrame, TapPressesEightFramesAndReleasesEight)
{
    ASSERT_EQ(ask("{\"cmd\":\"chat_pad\",\"buttons\":64,\"mode\":\"tap\",\"frames\":16}"), ok(0, "\"slot\":0"));
    const std::vector<uint8_t> got = run(17, 0x00);
    // Counts 16 pressed, 15..8 released, 7..1 pressed, then nothing.
    std::vector<uint8_t> want = {0x40};
    // The bytes follow bit 3 of the remaining count: clear at 16, set from 15 to 8, clear from 7
    // to 1. So this tap opens with a single pressed frame, and 1 + 8 + 7 + 1 makes the 17 bytes.
    want.insert(want.end(), 8, 0x00);
    want.insert(want.end(), 7, 0x40);
    want.push_back(0x00);
    EXPECT_EQ(got, want);
}

TEST_F(ChatFrame, EffectsApplyInSlotOrder)
{
    ASSERT_EQ(ask("{\"cmd\":\"chat_pad\",\"buttons\":2,\"frames\":5}"), ok(0, "\"slot\":0"));
    ASSERT_EQ(ask("{\"cmd\":\"chat_pad\",\"buttons\":3,\"mode\":\"invert\",\"frames\":5}"), ok(0, "\"slot\":1"));
    // The other order would give 0x02: inverting 0x00 changes nothing, and Left is pressed after
    // it.
    EXPECT_EQ(rez_chat_frame(0x00), 0x01) << "Left pressed, then swapped to Right";
}

TEST_F(ChatFrame, RamOperations)
{
    struct ram_case {
        const char *request;
        uint8_t before;
        uint8_t after;
    };
    // Additions are held to the bounds: 95 + 10 = 105 stops at 100, 25 - 10 = 15 rises to 20, and
    // 253 + 5 stops at 255 instead of wrapping. Set keeps the low byte, so -1 is 0xFF. The "and"
    // row gives 0x0C, far below its min of 200: bounds do not touch that operation.
    const ram_case cases[] = {
        {"{\"cmd\":\"chat_ram\",\"addr\":1024,\"add\":10,\"min\":0,\"max\":100,\"frames\":1}", 95, 100},
        {"{\"cmd\":\"chat_ram\",\"addr\":1024,\"add\":-10,\"min\":20,\"frames\":1}", 25, 20},
        {"{\"cmd\":\"chat_ram\",\"addr\":1024,\"add\":5,\"frames\":1}", 253, 255},
        {"{\"cmd\":\"chat_ram\",\"addr\":1024,\"set\":-1,\"frames\":1}", 3, 0xFF},
        {"{\"cmd\":\"chat_ram\",\"addr\":\"0x0C00\",\"or\":\"0x81\",\"frames\":1}", 0x10, 0x91},
        {"{\"cmd\":\"chat_ram\",\"addr\":1024,\"and\":15,\"frames\":1,\"min\":200,\"max\":210}", 0x3C, 0x0C},
        // Cartridge RAM is writable too.
        {"{\"cmd\":\"chat_ram\",\"addr\":\"0x6010\",\"set\":77,\"frames\":1}", 0, 77},
    };
    for (const ram_case &c : cases) {
        ASSERT_TRUE(rez_mod_poke(0x400, c.before));
        ASSERT_TRUE(rez_mod_poke(0x6010, c.before));
        ASSERT_EQ(ask(c.request), ok(0, "\"slot\":0")) << c.request;
        EXPECT_EQ(rez_mod_peek(0x400), c.before) << "nothing before the frame";
        rez_chat_frame(0);
        // The $0C00 row is read back through its mirror, 0x0C00 & 0x7FF = 0x400. A row with
        // another new address needs this choice extended.
        const uint16_t address = std::string(c.request).find("6010") != std::string::npos ? 0x6010 : 0x400;
        EXPECT_EQ(rez_mod_peek(address), c.after) << c.request;
        EXPECT_EQ(g_chat.ram[0].active, 0);
    }
}

TEST_F(ChatFrame, SetWithoutFramesChangesTheByteAtOnce)
{
    ASSERT_TRUE(rez_mod_poke(0x401, 1));
    ASSERT_EQ(ask("{\"cmd\":\"chat_ram\",\"addr\":1025,\"set\":42}"), ok(0));
    EXPECT_EQ(rez_mod_peek(0x401), 42);
    // Without a frame count the change is made inside the request, so no slot may be taken.
    for (const rez_chat_ram_slot &s : g_chat.ram)
        EXPECT_EQ(s.active, 0);
    // The mirror at $0C01 is the same byte.
    ASSERT_EQ(ask("{\"cmd\":\"chat_ram\",\"addr\":\"0x0C01\",\"add\":8}"), ok(0));
    EXPECT_EQ(rez_mod_peek(0x401), 50);
}

TEST_F(ChatFrame, PeriodAppliesOnFirstThirdAndFifthFrames)
{
    ASSERT_TRUE(rez_mod_poke(0x402, 0));
    ASSERT_EQ(ask("{\"cmd\":\"chat_ram\",\"addr\":1026,\"add\":1,\"frames\":5,\"every\":2,\"label\":\"p\"}"),
              ok(0, "\"slot\":0"));
    std::vector<int> seen;
    for (int i = 0; i < 7; i++) {
        rez_chat_frame(0);
        seen.push_back(rez_mod_peek(0x402));
    }
    // The frame count covers calls, not additions: five frames at a period of 2 add on calls 1, 3
    // and 5, and calls 6 and 7 find the effect over.
    EXPECT_EQ(seen, (std::vector<int>{1, 1, 2, 2, 3, 3, 3}));
    EXPECT_EQ(g_chat.ram[0].active, 0);
}

TEST_F(ChatFrame, ConditionGatesTheEffect)
{
    ASSERT_TRUE(rez_mod_poke(0x403, 0));
    ASSERT_TRUE(rez_mod_poke(0x404, 7));
    ASSERT_EQ(ask("{\"cmd\":\"chat_ram\",\"addr\":1027,\"add\":1,\"frames\":4,\"if_addr\":1028,\"if_eq\":263}"),
              ok(0, "\"slot\":0"));
    rez_chat_frame(0);
    EXPECT_EQ(rez_mod_peek(0x403), 1) << "263 compares as 7";
    // The condition is read again on each frame, so changing this byte pauses the effect and
    // restoring it resumes it.
    ASSERT_TRUE(rez_mod_poke(0x404, 8));
    rez_chat_frame(0);
    EXPECT_EQ(rez_mod_peek(0x403), 1) << "condition false: nothing";
    ASSERT_TRUE(rez_mod_poke(0x404, 7));
    rez_chat_frame(0);
    EXPECT_EQ(rez_mod_peek(0x403), 2);
    // An unreadable condition address never applies.
    ASSERT_EQ(ask("{\"cmd\":\"chat_ram\",\"addr\":1027,\"set\":99,\"frames\":2,\"if_addr\":\"0x4018\",\"if_eq\":0}"),
              ok(0, "\"slot\":1"));
    rez_chat_frame(0);
    // Slot 0 is still alive and adds once more in this frame, taking the byte from 2 to 3, so the
    // check is for "not 99" and not for an unchanged value.
    EXPECT_NE(rez_mod_peek(0x403), 99);
}

TEST_F(ChatFrame, DisabledFeatureDropsEffectsAndKeepsTheByte)
{
    ASSERT_EQ(ask("{\"cmd\":\"chat_pad\",\"buttons\":128,\"frames\":100}"), ok(0, "\"slot\":0"));
    ASSERT_EQ(ask("{\"cmd\":\"chat_ram\",\"addr\":1024,\"set\":1,\"frames\":100}"), ok(0, "\"slot\":0"));
    ASSERT_EQ(ask("{\"cmd\":\"chat\",\"text\":\"hello\"}"), ok(0));
    chat_reset();
    EXPECT_EQ(rez_chat_enabled(), 0);
    EXPECT_EQ(g_chat.held, 0) << "reset clears the lines";
    // The pad effect had frames left; applied, it would turn 0x10 into 0x90.
    EXPECT_EQ(rez_chat_frame(0x10), 0x10);
    EXPECT_EQ(g_chat.pad[0].active, 0);
    EXPECT_EQ(g_chat.ram[0].active, 0);
}

TEST(ChatPlugin, ActivationPassDisablesUntilSelected)
{
    register_twitch_chat(); // registered before main already; a second call changes nothing
    chat_activate();
    // Without this check the 0 expected at the end could come from chat never having been on.
    ASSERT_EQ(rez_chat_enabled(), 1);
    // An empty catalog selects nothing: the pass runs the reset callbacks only.
    testmods::ModsRoot root;
    ASSERT_EQ(nes_mod_runtime_initialize_c(root.text().c_str(), "zorvan-4-usa", "2bc67aa8"), 1);
    nes_mod_runtime_activate_plugins_c();
    nes_mod_runtime_initialize_c(nullptr, "", ""); // closes the catalog again
    EXPECT_EQ(rez_chat_enabled(), 0);
}

} // namespace
