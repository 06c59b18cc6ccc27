// The chat commands in a running window program: a scripted client on 127.0.0.1 drives all nine
// commands with their success and error replies while the frame loop runs under the virtual X
// server, the RAM effect reaches the machine, and the banner shows in the presented pictures.
// Without a display these tests skip.
#include "host/window/rez_chat.h"
#include "host/window/rez_window.h"

#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "diagnostics/test_line_server_client.h"
#include "runtime/rez_run.h"
#include "tests/host/window_support.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include "tests/support/stb_png_read.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdlib.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// On failure why receives the reason, which the test prints when it skips.
bool boot_standin(std::string *why) { return window_test::boot(window_test::standin_path(), why); }

using window_test::free_port;

// The request carries no newline, as run_client adds it. The reply is compared in full, so field
// order and spacing count.
struct exchange {
    std::string request, reply; // reply: the whole expected reply line
};

// Whether a PNG holds a pixel of exactly this colour.
bool png_has_colour(const std::string &path, uint32_t rgb)
{
    // The final 3 makes the loader deliver three bytes a pixel whatever the file holds, and the i
    // * 3 indexing relies on it. n only receives the file's own channel count.
    int w = 0, h = 0, n = 0;
    unsigned char *p = stbi_load(path.c_str(), &w, &h, &n, 3);
    if (!p)
        return false;
    // Red is the high byte: 0x12FE34 matches the bytes 0x12, 0xFE, 0x34. The search stops at the
    // first match.
    bool found = false;
    for (int i = 0; i < w * h && !found; i++)
        found = ((uint32_t)p[i * 3] << 16 | (uint32_t)p[i * 3 + 1] << 8 | p[i * 3 + 2]) == rgb;
    stbi_image_free(p);
    return found;
}

// Whether a presented picture in the folder shows the colour (a picture still being written
// does not load and counts as not showing it).
bool folder_shows_colour(const fs::path &dir, uint32_t rgb)
{
    // With an error code, a folder that cannot be opened gives an empty walk instead of an
    // exception, which would end the process if it escaped the client thread.
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec))
        if (entry.path().extension() == ".png" && png_has_colour(entry.path().string(), rgb))
            return true;
    return false;
}

// The client side: connects (bounded retries), sends each request and records each reply line;
// with banner_dir, waits (bounded at 120 s) until a presented picture there shows the banner's
// colour; then asks the window to quit.
void run_client(uint16_t port, const std::vector<exchange> *script, std::vector<std::string> *replies, bool *connected,
                const fs::path *banner_dir)
{
    linetest::Client client;
    // The thread starts before rez_sdl_main opens the port, so early attempts are expected to
    // fail. The pauses add up to about 10 seconds.
    for (int i = 0; i < 200 && !*connected; i++) {
        *connected = client.connect(port);
        if (!*connected)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (*connected) {
        for (const exchange &e : *script) {
            // lines() keeps growing, so the count before sending is the index at which this
            // request's reply will appear. This holds as long as each request gets exactly one
            // line.
            const size_t before = client.lines().size();
            if (!client.send(e.request + "\n"))
                break;
            // Waits up to 10 ms a turn, about 5 seconds in all, and stops as soon as a new line is
            // there.
            for (int i = 0; i < 500 && client.lines().size() <= before; i++) {
                pl_socket_wait(client.socket(), 1, 0, 10);
                client.drain();
            }
            const auto lines = client.lines();
            // The placeholder keeps replies[i] paired with script[i] when an answer is late. A
            // failed send ends the loop instead, and the test then sees too few replies.
            replies->push_back(lines.size() > before ? lines[before] : "(no reply)");
        }
        for (int i = 0; banner_dir && i < 2400 && !folder_shows_colour(*banner_dir, 0x12FE34); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Pushed even when connecting or sending failed, since the test's thread sits inside
    // rez_sdl_main until the loop ends. SDL allows events to be pushed from another thread.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
}

// Runs the window program twice with the same port and options, once with chat disabled and once
// enabled. The program holds this thread while the client works on a second one, and results are
// read only after the join.
TEST(ChatWindow, ScriptedClientDrivesTheChatCommands)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    std::string why;
    if (!boot_standin(&why))
        GTEST_SKIP() << "stand-in cartridge unavailable: " << why;
    const uint16_t port = free_port();
    ASSERT_NE(port, 0);
    // The process id keeps test processes running side by side out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("rez_chat_window_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string config = (dir / "config.ini").string();
    const std::string shots = (dir / "shot.png").string();
    // The text is copied because setenv may invalidate the pointer from getenv. After that
    // old_audio only tells whether the variable was set at all.
    const char *old_audio = getenv("SDL_AUDIODRIVER");
    const std::string saved_audio = old_audio ? old_audio : "";
    // SDL's dummy driver lets the program run without a sound device.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    rez_sdl_reset_options();
    rez_sdl_option("--hidden", "");
    rez_sdl_option("--exit-after", "1800"); // a bound: the client ends the run long before
    rez_sdl_option("--config", config.c_str());
    // Held in a named string, like config and shots, so the pointer passed on stays valid through
    // both runs.
    const std::string port_text = std::to_string(port);
    rez_sdl_option("--tcp", port_text.c_str());
    const char *rom = nullptr;
    ASSERT_EQ(rez_sdl_prelaunch(&rom, nullptr, nullptr, nullptr), 0);
    rez_sdl_present_out(shots.c_str(), 10);
    // Starts with chat disabled, which the refusal in the first run depends on.
    chat_reset();

    const std::string needs = "Enable Twitch chat and effects in Mods first";
    const std::vector<exchange> before_enable = {
        {"{\"cmd\":\"chat\",\"id\":1,\"text\":\"hi\"}", "{\"id\":1,\"ok\":false,\"err\":\"" + needs + "\"}"},
    };
    // Order matters: the closing chat_state counts what the earlier requests left behind. One
    // message remains because id 3 has no text, one pad effect because the mode of id 8 is
    // refused, and one RAM effect because id 9 lasts 5000 frames, while id 10 gives no duration
    // and gets no slot and id 11 names an address outside RAM. Id 10 must also come before id 12,
    // which calls the address it wrote. Id 14 asks for 99 lines and is answered with 16.
    const std::vector<exchange> script = {
        {"{\"cmd\":\"chat_state\",\"id\":1}",
         "{\"id\":1,\"ok\":true,\"enabled\":true,\"messages\":0,\"banner\":false,\"pad_effects\":0,\"ram_effects\":0,"
         "\"show\":true}"},
        {"{\"cmd\":\"chat\",\"id\":2,\"user\":\"viewer\",\"text\":\"hello \xC3\xA9\",\"color\":\"#00FF00\"}",
         "{\"id\":2,\"ok\":true}"},
        {"{\"cmd\":\"chat\",\"id\":3,\"user\":\"viewer\"}",
         "{\"id\":3,\"ok\":false,\"err\":\"chat: user, text, color (RRGGBB), ms\"}"},
        {"{\"cmd\":\"chat_banner\",\"id\":4,\"text\":\"HI\",\"color\":\"12FE34\",\"ms\":60000}",
         "{\"id\":4,\"ok\":true}"},
        {"{\"cmd\":\"chat_banner\",\"id\":5}",
         "{\"id\":5,\"ok\":false,\"err\":\"chat_banner: text, color (RRGGBB), ms\"}"},
        {"{\"cmd\":\"chat_poll\",\"id\":6,\"options\":\"a|b\",\"votes\":\"1|2\"}", "{\"id\":6,\"ok\":true}"},
        {"{\"cmd\":\"chat_pad\",\"id\":7,\"buttons\":8,\"mode\":\"tap\",\"frames\":99999,\"label\":\"up\"}",
         "{\"id\":7,\"ok\":true,\"slot\":0}"},
        {"{\"cmd\":\"chat_pad\",\"id\":8,\"buttons\":8,\"mode\":\"hold\"}",
         "{\"id\":8,\"ok\":false,\"err\":\"chat_pad: buttons (A = 0x80 ... Right = 0x01), mode press|tap|block|invert, "
         "frames, label\"}"},
        {"{\"cmd\":\"chat_ram\",\"id\":9,\"addr\":\"0x07F0\",\"set\":\"0xA5\",\"frames\":5000,\"label\":\"mark\"}",
         "{\"id\":9,\"ok\":true,\"slot\":0}"},
        {"{\"cmd\":\"chat_ram\",\"id\":10,\"addr\":\"0x07F1\",\"set\":\"0x60\"}", "{\"id\":10,\"ok\":true}"},
        {"{\"cmd\":\"chat_ram\",\"id\":11,\"addr\":\"0x2002\",\"set\":1}",
         "{\"id\":11,\"ok\":false,\"err\":\"chat_ram: addr (RAM), set|add|or|and, min, max, frames, every, if_addr + "
         "if_eq, label\"}"},
        {"{\"cmd\":\"chat_call\",\"id\":12,\"addr\":\"0x07F1\",\"a\":1}", "{\"id\":12,\"ok\":true}"},
        {"{\"cmd\":\"chat_call\",\"id\":13}", "{\"id\":13,\"ok\":false,\"err\":\"chat_call: addr, a, x, y\"}"},
        {"{\"cmd\":\"chat_config\",\"id\":14,\"lines\":99}",
         "{\"id\":14,\"ok\":true,\"show\":true,\"side\":\"left\",\"valign\":\"bottom\",\"offset\":3,\"lines\":16,"
         "\"ms\":20000,\"scale\":0}"},
        {"{\"cmd\":\"chat_state\",\"id\":15}",
         "{\"id\":15,\"ok\":true,\"enabled\":true,\"messages\":1,\"banner\":true,\"pad_effects\":1,\"ram_effects\":1,"
         "\"show\":true}"},
    };
    const std::vector<exchange> *plan = &script;
    // The client thread fills these through pointers without a lock, so they must outlive it and
    // may be read only after the join.
    std::vector<std::string> replies;
    bool connected = false;
    // The first run proves the gate; the second has the feature enabled.
    {
        std::vector<std::string> gate_replies;
        bool gate_connected = false;
        std::thread client(run_client, port, &before_enable, &gate_replies, &gate_connected, nullptr);
        // Keeps the program's own output out of the test log. Only one capture can be active, so
        // it is closed before the second run starts another.
        testing::internal::CaptureStdout();
        const int32_t result = rez_sdl_main("chat", 1);
        testing::internal::GetCapturedStdout();
        // Joined ahead of the assertions, because leaving the scope with a thread still joinable
        // would terminate the process.
        client.join();
        ASSERT_EQ(result, 0);
        ASSERT_TRUE(gate_connected);
        ASSERT_EQ(gate_replies.size(), 1u);
        EXPECT_EQ(gate_replies[0], before_enable[0].reply);
    }
    // Prelaunch is repeated for the second run, and chat is enabled between it and the main call.
    ASSERT_EQ(rez_sdl_prelaunch(&rom, nullptr, nullptr, nullptr), 0);
    chat_activate();
    std::thread client(run_client, port, plan, &replies, &connected, &dir);
    testing::internal::CaptureStdout();
    const int32_t result = rez_sdl_main("chat", 1);
    testing::internal::GetCapturedStdout();
    client.join();
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(connected) << "the window did not open the control port on " << port;
    // Has to stop the test on a mismatch, since the loop below indexes both lists by the same i.
    ASSERT_EQ(replies.size(), script.size());
    for (size_t i = 0; i < script.size(); i++)
        EXPECT_EQ(replies[i], script[i].reply) << script[i].request;
    // Address 0x07F0 was set to 0xA5 by id 9, and the machine's memory is still readable after the
    // program's main returns.
    EXPECT_EQ(hw.ram[0x7F0], 0xA5) << "the RAM effect ran frame after frame";

    // The banner's colour shows in the presented pictures taken while it ran.
    int with_banner = 0, pictures = 0;
    // Pictures are counted separately so that a failure shows whether none were written or none
    // held the banner's colour.
    for (const auto &entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".png")
            continue;
        pictures++;
        with_banner += png_has_colour(entry.path().string(), 0x12FE34) ? 1 : 0;
    }
    EXPECT_GT(pictures, 0);
    EXPECT_GT(with_banner, 0);

    // Chat state, picture output, options and the audio variable belong to the whole process, so
    // they are put back for later tests in it.
    chat_reset();
    rez_sdl_present_out(nullptr, 0);
    rez_sdl_reset_options();
    // A variable that was unset is removed again, not left as an empty string.
    if (old_audio)
        setenv("SDL_AUDIODRIVER", saved_audio.c_str(), 1);
    else
        unsetenv("SDL_AUDIODRIVER");
    fs::remove_all(dir);
}

} // namespace
