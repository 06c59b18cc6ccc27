// The window's control-port commands driven by a scripted client over 127.0.0.1: a real SDL
// window under the virtual X server, SDL's dummy audio driver and the stand-in cartridge. The
// client runs on its own thread with bounded waits; the window runs on the test's thread.
// Without a display these tests skip.
#include "host/window/rez_window.h"
#include "host/window/rez_window_commands.h"
#include "host/window/rez_window_internal.h"

#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "core/rez_state_hash.h"
#include "diagnostics/json_command.h"
#include "host/window/rez_tcp.h"
#include "runtime/rez_cheat.h"
#include "netplay/rez_net.h"
#include "runtime/rez_run.h"
#include "runtime/rez_state.h"
#include "tests/diagnostics/test_line_server_client.h"
#include "tests/host/window_support.h"
#include "tests/support/mods_root.h"
#include "platform/pl_digest.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include "tests/support/small_tmpfs.h"
#include "tests/support/special_files.h"
#include "tests/support/stb_png_read.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdlib.h>
#include <string>
#include <thread>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using window_test::boot;
using window_test::free_port;
using window_test::standin_path;

// --- Commands only this test registers; they run on the window's thread like every handler. ---

void t_hash(int32_t id, const char *)
{
    // The hashes go out as 16-digit hex strings, because many JSON readers cannot hold a 64-bit
    // number exactly. The frame is part of the reply too, so two replies match only when memory,
    // hardware and frame counter all agree.
    char fields[160];
    snprintf(fields, sizeof fields, "\"mem\":\"%016llx\",\"hw\":\"%016llx\",\"frame\":%u",
             (unsigned long long)rez_mem_state_hash(), (unsigned long long)rez_hw_state_hash(),
             (unsigned)rez_ring_frame);
    rez_tcp_ok(id, fields);
}

// The holds the key, pad and action commands set: kind key|pad|action|shortcut|game, index.
void t_hold(int32_t id, const char *line)
{
    // An unknown kind or an index outside its table leaves value at -1, which no test expects from
    // a real hold. A missing index reads as 0.
    char kind[16] = "";
    int32_t index = 0;
    vorel_json_str(line, "kind", kind, sizeof kind);
    vorel_json_long(line, "index", &index);
    int32_t value = -1;
    const rez_window_holds &h = g_win.holds;
    if (!strcmp(kind, "key") && index >= 0 && index < REZ_WINDOW_KEYS)
        value = h.keys[index];
    else if (!strcmp(kind, "pad") && index >= 0 && index < REZ_WINDOW_PAD_BUTTONS)
        value = h.pad_buttons[index];
    else if (!strcmp(kind, "action") && index >= 0 && index < REZ_WINDOW_ACTION_HOLDS)
        value = h.actions[index];
    else if (!strcmp(kind, "shortcut") && index >= 0 && index < REZ_SHORTCUTS)
        value = h.shortcuts[index];
    else if (!strcmp(kind, "game") && index >= 0 && index < REZ_WINDOW_GAME_HOLDS)
        value = h.game[index];
    char fields[96];
    // "down" is what SDL reports for the virtual controller's button, while "value" is the
    // window's own countdown. The two can differ for a pass, until SDL has taken the new state in.
    // It is -1 for other kinds or without a virtual controller.
    int vpad = -1;
    if (!strcmp(kind, "pad") && g_win.vpad_joy && index >= 0 && index < REZ_WINDOW_PAD_BUTTONS)
        vpad = SDL_JoystickGetButton(g_win.vpad_joy, index);
    snprintf(fields, sizeof fields, "\"value\":%d,\"down\":%d", (int)value, vpad);
    rez_tcp_ok(id, fields);
}

void t_zapper(int32_t id, const char *line)
{
    // A request without "port" passes 0, the value TearDown also uses to put things back.
    int32_t port = 0;
    vorel_json_long(line, "port", &port);
    rez_zapper_attach((unsigned)port);
    rez_tcp_ok(id, nullptr);
}

// The in-game menus' quick-save services through the UI host table.
void t_slot(int32_t id, const char *line)
{
    char what[16] = "";
    vorel_json_str(line, "do", what, sizeof what);
    const rez_ui_host &h = g_win.ui_host;
    // -1 means that the service was not called, either because "do" was unknown or because the
    // host table has no such function. That keeps it apart from the 0 a failed save or load
    // returns.
    int result = -1;
    if (!strcmp(what, "save") && h.save_quick_slot)
        result = h.save_quick_slot();
    else if (!strcmp(what, "load") && h.load_quick_slot)
        result = h.load_quick_slot();
    // The quoted path may fill 2500 bytes; fields adds 100 for the names and the two numbers
    // around it.
    char quoted[2500];
    vorel_json_quote(h.quick_slot_path ? h.quick_slot_path : "(null)", quoted, sizeof quoted);
    char fields[2600];
    snprintf(fields, sizeof fields, "\"result\":%d,\"path\":%s,\"frame\":%ld", result, quoted, (long)g_win.frames_done);
    rez_tcp_ok(id, fields);
}

// Counts the key-press events pushed for F2 (an event watch sees every pushed event).
int s_f2_presses;
// SDL ignores the return value of an event watch, so this observes events without filtering any.
// Releases and other keys are not counted.
int count_f2(void *, SDL_Event *e)
{
    if (e->type == SDL_KEYDOWN && e->key.keysym.scancode == SDL_SCANCODE_F2)
        s_f2_presses++;
    return 1;
}

// Switching on clears the count before the watch is added. Switching off removes the watch but
// keeps the count, so the reply to that second request carries the total for the whole span.
void t_watch(int32_t id, const char *line)
{
    unsigned char on = 0;
    vorel_json_bool(line, "on", &on);
    if (on) {
        s_f2_presses = 0;
        SDL_AddEventWatch(count_f2, nullptr);
    } else {
        SDL_DelEventWatch(count_f2, nullptr);
    }
    char fields[32];
    snprintf(fields, sizeof fields, "\"presses\":%d", s_f2_presses);
    rez_tcp_ok(id, fields);
}

void register_test_commands()
{
    // The command registry outlives a single test, while SetUp calls this for each one. The flag
    // keeps the names from being registered a second time.
    static bool done = false;
    if (done)
        return;
    done = true;
    rez_tcp_register("t_hash", "test: machine hashes", t_hash);
    rez_tcp_register("t_hold", "test: a hold", t_hold);
    rez_tcp_register("t_zapper", "test: attach a Zapper", t_zapper);
    rez_tcp_register("t_slot", "test: quick-save slot", t_slot);
    rez_tcp_register("t_watch", "test: count F2 presses", t_watch);
}

// --- The scripted client -----------------------------------------------------------------------

struct Script {
    linetest::Client client;
    // Counts up for the life of the connection, so no two requests share an id and a reply can be
    // matched however late it comes.
    int32_t next_id = 100;
    size_t consumed = 0; // lines already taken

    bool connect(uint16_t port)
    {
        // The client thread starts before rez_sdl_main runs, so the first attempts can come before
        // the port is open. A refused attempt is normal here and is simply repeated.
        for (int i = 0; i < 300; i++) { // about 15 s
            if (client.connect(port))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Waits (bounded) for the reply carrying id; "" when none came.
    std::string wait_reply(int32_t id, int limit_ms = 10000)
    {
        // The comma ends the number: the prefix for id 100 is {"id":100, and does not match a
        // reply to id 1000.
        std::string prefix = "{\"id\":" + std::to_string(id) + ",";
        // Each pass counts as 5 ms however long it took, so the default limit allows 2001 passes.
        // Lines already received are searched again every time and are not removed, which lets a
        // test wait for replies in an order other than the one they came in.
        for (int waited = 0; waited <= limit_ms; waited += 5) {
            client.drain();
            for (const std::string &l : client.lines())
                if (l.rfind(prefix, 0) == 0)
                    return l;
            // Tested after the search, so a reply that arrived just before the window closed the
            // connection, as with "quit", is still returned.
            if (client.closed())
                return "";
            pl_socket_wait(client.socket(), 1, 0, 5);
        }
        return "";
    }

    // Sends several requests in one write (they are then served in the same pass); returns
    // their ids.
    std::vector<int32_t> send_all(const std::vector<std::string> &bodies)
    {
        std::string bytes;
        std::vector<int32_t> ids;
        for (const std::string &b : bodies) {
            int32_t id = next_id++;
            ids.push_back(id);
            // The body "step","frames":1 becomes {"cmd":"step","frames":1,"id":100} and a newline.
            // Because the body is pasted in as it stands, a test can also send malformed JSON.
            bytes += "{\"cmd\":" + b + ",\"id\":" + std::to_string(id) + "}\n";
        }
        client.send(bytes);
        return ids;
    }

    // body: "\"name\",\"field\":value,..." (the command name quoted, then fields).
    std::string call(const std::string &body)
    {
        int32_t id = send_all({body})[0];
        return wait_reply(id);
    }
};

// Returns the error text of a refused request. A success or an empty reply comes back in brackets
// with the whole reply inside, so a comparison with an expected message fails and shows what
// really arrived.
std::string err_of(const std::string &reply)
{
    char text[1024] = "";
    if (reply.find("\"ok\":false") == std::string::npos || !vorel_json_str(reply.c_str(), "err", text, sizeof text))
        return "(not an error: " + reply + ")";
    return text;
}

// An empty reply, meaning a timeout or a closed connection, counts as not ok.
bool is_ok(const std::string &reply) { return reply.find("\"ok\":true") != std::string::npos; }

// -99999 stands for a missing field or one that is not a number. It is far from any frame, count
// or hold value the tests compare with.
long num(const std::string &reply, const char *key)
{
    int32_t v = -99999;
    vorel_json_long(reply.c_str(), key, &v);
    return v;
}

// The buffer has to take the largest reply field, the 8192 hex digits of a 4096-byte read_ram.
// Being static it is shared between calls, so only one thread may use this at a time; here that is
// the client thread. The caller gets its own copy.
std::string str(const std::string &reply, const char *key)
{
    static char text[16384];
    text[0] = 0;
    if (!vorel_json_str(reply.c_str(), key, text, sizeof text))
        return "(absent)";
    return text;
}

// Turns a path into a quoted JSON string, with the quotes included, ready to be appended after
// "path":.
std::string jq(const std::string &path)
{
    char q[2200];
    vorel_json_quote(path.c_str(), q, sizeof q);
    return q;
}

// Decodes a PNG; returns false when it cannot be read.
bool png_size(const std::string &path, int *w, int *h)
{
    // Asking for 4 channels makes stb decode the whole picture, so a truncated or damaged file
    // fails here even when its header is sound. The pixels are dropped; only the size is kept.
    int n = 0;
    unsigned char *rgba = stbi_load(path.c_str(), w, h, &n, 4);
    if (!rgba)
        return false;
    stbi_image_free(rgba);
    return true;
}

// Owns a fresh folder for the life of the object and deletes it with everything inside. The
// process id separates test processes and the random number separates folders within one.
struct TempDir {
    fs::path path;
    TempDir()
    {
        path = fs::temp_directory_path() / ("rez_wcmd_" + std::to_string(getpid()) + "_" + std::to_string(rand()));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string file(const char *name) const { return (path / name).string(); }
};

// Runs the window on this thread while script(client) runs on another; the client's last act
// is "quit" (or, when it could not talk to the window, an SDL quit event).
struct WindowPort : ::testing::Test {
    TempDir dir;
    std::string skip_reason;
    uint16_t port = 0;

    // The order matters: old options are cleared, the cartridge is booted and the environment is
    // set before rez_sdl_prelaunch takes the options. The window itself opens later, in run(), so
    // a test can still change the environment or the image path before that.
    void SetUp() override
    {
        rez_sdl_reset_options();
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no display";
        std::string why;
        if (!boot(standin_path(), &why))
            GTEST_SKIP() << "stand-in cartridge unavailable: " << why;
        // The dummy driver gives the window an audio device without sound hardware, which the
        // audio report in LightGunAndReports depends on.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // Replay recording stays off unless a test asks for it (into its own folder).
        setenv("PELNOR_REPLAY_RECORD", "0", 1);
        register_test_commands();
        port = free_port();
        ASSERT_NE(port, 0);
        std::string config = dir.file("config.ini");
        static std::string tcp;
        tcp = std::to_string(port);
        rez_sdl_option("--hidden", "");
        rez_sdl_option("--exit-after", "36000"); // a bound in case the client gives up
        rez_sdl_option("--config", config.c_str());
        rez_sdl_option("--tcp", tcp.c_str());
        rez_sdl_image_path("/roms/standin.nes");
        // A result of 0 means that the launch should go on to the window.
        const char *rom = nullptr;
        ASSERT_EQ(rez_sdl_prelaunch(&rom, nullptr, nullptr, nullptr), 0);
    }
    // Options, Zapper, cheats and environment belong to the process and not to the fixture, so
    // whatever one test changed would otherwise leak into the next.
    void TearDown() override
    {
        rez_sdl_reset_options();
        rez_zapper_attach(0);
        rez_cheat_reset();
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("PELNOR_REPLAY_RECORD");
        unsetenv("PELNOR_REPLAY_DIR");
    }

    // expected: what rez_sdl_main returns (3 when the window loop ends while online).
    void run(const std::function<void(Script &)> &script, int32_t expected = 0)
    {
        uint16_t p = port;
        // rez_sdl_main occupies this thread until the window ends, so the script needs another. An
        // ASSERT that fails inside the script returns only from the script's own function; "quit"
        // is still sent afterwards, so a failed test does not leave the window running.
        std::thread client([&, p] {
            Script s;
            bool connected = s.connect(p);
            EXPECT_TRUE(connected) << "the control port did not accept a connection";
            if (connected) {
                script(s);
                std::string bye = s.call("\"quit\"");
                EXPECT_TRUE(is_ok(bye)) << bye;
                // Any answer means that the request reached the window. An empty one falls through
                // to the SDL quit event below, which ends the loop without the port.
                if (!bye.empty())
                    return;
            }
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        });
        // The join comes after the window loop has ended and before run() returns, so the locals
        // of the test that the script holds by reference stay alive for as long as the client uses
        // them.
        int32_t result = rez_sdl_main("standin", 1);
        client.join();
        EXPECT_EQ(result, expected);
    }
};

TEST_F(WindowPort, HelpListsTheTwentySixCommandsInOrder)
{
    run([](Script &s) {
        std::string reply = s.call("\"help\"");
        ASSERT_TRUE(is_ok(reply)) << reply;
        const char *const *names = rez_window_command_names();
        // The search starts at "ping" because other commands may be listed ahead of the window's
        // own. From there on each name must begin exactly where the previous item ended, so a
        // missing, extra or swapped command fails at its place.
        size_t at = reply.find("{\"name\":\"ping\"");
        ASSERT_NE(at, std::string::npos) << reply;
        for (int i = 0; i < REZ_WINDOW_COMMAND_COUNT; i++) {
            std::string item = std::string("{\"name\":\"") + names[i] + "\"";
            size_t found = reply.find(item, at);
            EXPECT_EQ(found, at) << names[i] << " is not next in " << reply;
            at = reply.find('}', found) + 2; // past "},"
        }
        EXPECT_NE(reply.find("\"summary\":\"liveness; the frame counter\""), std::string::npos);
    });
}

TEST_F(WindowPort, EveryRefusalHasItsMessage)
{
    char cheat_msg[96] = "";
    rez_cheat_command ignored{};
    // Asks the cheat parser itself for its wording. The port must then pass on the same text, and
    // the test does not have to repeat the parser's message.
    ASSERT_EQ(rez_cheat_parse("BOGUS 12", &ignored, cheat_msg, sizeof cheat_msg), 0);
    // The parent folder does not exist, so opening the file fails with "No such file or
    // directory", which the reply must include.
    std::string no_dir = dir.file("missing/sub/x.png");
    std::string no_state_dir = dir.file("missing/sub/x.cycstate");
    const std::string expected_cheat = cheat_msg;
    run([&](Script &s) {
        // Each body breaks one rule. For read_ram, address 65535 with length 2 would run one byte
        // past the 64 KiB space, 4097 is one over the limit, and the cut-off or mistyped numbers
        // must be refused rather than read as 0. For write_ram, 8192 is the first address past
        // $1FFF and 256 the first value too large for a byte.
        const struct {
            std::string body, err;
        } cases[] = {
            {"\"step\",\"frames\":1", "step: pause first; frames1..100000; one request at a time"},
            {"\"zapper\",\"x\":10", "no Zapper attached"},
            {"\"key\",\"name\":\"NoSuchKey\"",
             "key: name must be an SDL key name (\"D\", \"Return\", \"Escape\", \"F1\")"},
            {"\"key\"", "key: name must be an SDL key name (\"D\", \"Return\", \"Escape\", \"F1\")"},
            {"\"key\",\"name\":\"none\"", "key: name must be an SDL key name (\"D\", \"Return\", \"Escape\", \"F1\")"},
            {"\"pad\"", "pad: buttons is SDL controller button names joined by + (\"leftshoulder\", \"a+start\")"},
            {"\"pad\",\"buttons\":\"leftx+\"", "pad: unknown button names"},
            {"\"pad\",\"buttons\":\"bogus\"", "pad: unknown button names"},
            {"\"action\"", "action: name"},
            {"\"action\",\"name\":\"a\",\"player\":3",
             "action: a shortcut, NES button (a ... right), or game button (l, r)"},
            {"\"action\",\"name\":\"jump\"", "action: a shortcut, NES button (a ... right), or game button (l, r)"},
            {"\"disk\",\"do\":\"eject\"", "disk: not a disk program"},
            {"\"menu\",\"nav\":\"sideways\"", "menu: nav is toggle, back, up, down, left, right or accept"},
            {"\"hle\",\"axis\":\"fast-load\",\"value\":\"on\"", "hle: unknown axis"},
            {"\"hle\",\"axis\":\"fast-load\"", "hle: axis (auto-swap, fast-load, ...) and value (on, off, default)"},
            {"\"hle\"", "hle: axis (auto-swap, fast-load, ...) and value (on, off, default)"},
            {"\"screenshot\"", "screenshot: path"},
            {"\"screenshot\",\"layer\":\"both\",\"path\":\"x.png\"",
             "screenshot: layer is picture (the game alone) or ui (what the window presents)"},
            {"\"screenshot\",\"path\":" + jq(no_dir), "cannot write the file: No such file or directory"},
            {"\"read_ram\",\"addr\":65535,\"len\":2", "read_ram: addr, len (<= 4096)"},
            {"\"read_ram\",\"len\":0", "read_ram: addr, len (<= 4096)"},
            {"\"read_ram\",\"len\":4097", "read_ram: addr, len (<= 4096)"},
            {"\"read_ram\",\"addr\":-1", "read_ram: addr, len (<= 4096)"},
            {"\"read_ram\",\"addr\":\"abc\"", "read_ram: addr, len (<= 4096)"},
            {"\"read_ram\",\"addr\":", "read_ram: addr, len (<= 4096)"},
            {"\"read_ram\",\"addr\":\"12", "read_ram: addr, len (<= 4096)"},
            {"\"read_ram\",\"addr\":16,\"len\":\"2x\"", "read_ram: addr, len (<= 4096)"},
            {"\"read_ram\",\"addr\":1e3", "read_ram: addr, len (<= 4096)"},
            {"\"write_ram\",\"addr\":8192,\"val\":1", "write_ram: addr ($0000-$1FFF, $6000-$DFFF), val 0..255"},
            {"\"write_ram\",\"addr\":\"0xE000\",\"val\":1", "write_ram: addr ($0000-$1FFF, $6000-$DFFF), val 0..255"},
            {"\"write_ram\",\"addr\":768,\"val\":256", "write_ram: addr ($0000-$1FFF, $6000-$DFFF), val 0..255"},
            {"\"write_ram\"", "write_ram: addr ($0000-$1FFF, $6000-$DFFF), val 0..255"},
            {"\"cheat\",\"text\":\"BOGUS 12\"", expected_cheat},
            {"\"save_state\"", "save_state: path"},
            {"\"save_state\",\"path\":" + jq(no_state_dir),
             "cannot write the save state file: No such file or directory"},
            {"\"load_state\"", "load_state: path"},
            {"\"video\",\"mode\":\"wide\"", "video: mode is stock, 16:9, 21:9, 32:9 or fit"},
            {"\"window_size\",\"w\":10,\"h\":10", "window_size: w, h"},
            {"\"window_size\",\"w\":640", "window_size: w, h"},
            {"\"window_size\",\"w\":8193,\"h\":600", "window_size: w, h"},
            {"\"window_size\",\"w\":640,\"h\":59", "window_size: w, h"},
            {"\"mod_feature\",\"package\":\"p\",\"feature\":\"f\",\"enabled\":true",
             "mod_feature: this program has no mod catalog"},
            {"\"replay_report\"", "replay_report: replay recording is not running"},
            {"\"no_such_command\"", "unknown command (try help)"},
        };
        for (const auto &c : cases)
            EXPECT_EQ(err_of(s.call(c.body)), c.err) << c.body;

        // Stepping: bounds, one request at a time, and a pending step cancelled by resume.
        ASSERT_TRUE(is_ok(s.call("\"pause\"")));
        // 0 and 100001 lie just outside the range 1..100000 on either side. The window is paused
        // by now, so the bounds are the reason for the refusal.
        EXPECT_EQ(err_of(s.call("\"step\",\"frames\":0")), "step: pause first; frames1..100000; one request at a time");
        EXPECT_EQ(err_of(s.call("\"step\",\"frames\":100001")),
                  "step: pause first; frames1..100000; one request at a time");
        // Sent in one write so that the first step is still pending when the others are served.
        // The second is refused because one is waiting, and "resume" cancels the first, whose
        // reply comes only then. Sent separately, the outcome would depend on how far the stepping
        // had got.
        std::vector<int32_t> ids = s.send_all({"\"step\",\"frames\":100000", "\"step\",\"frames\":1", "\"resume\""});
        EXPECT_EQ(err_of(s.wait_reply(ids[1])), "step: pause first; frames1..100000; one request at a time");
        EXPECT_EQ(err_of(s.wait_reply(ids[0])), "step cancelled by runtime control");
        std::string resumed = s.wait_reply(ids[2]);
        EXPECT_TRUE(is_ok(resumed)) << resumed;
        EXPECT_EQ(str(resumed, "paused"), "(absent)"); // a bare boolean, not a string
        EXPECT_NE(resumed.find("\"paused\":false"), std::string::npos) << resumed;
    });
}

// The commands that write files never replace what is not a regular file, nor the cartridge.
TEST_F(WindowPort, FileCommandsLeaveSpecialFilesAndTheRomAlone)
{
    const std::string rom = dir.file("game.nes");
    std::ofstream(rom, std::ios::binary) << "NES\x1a cartridge bytes";
    const std::string victim = dir.file("victim.txt");
    std::ofstream(victim) << "keep";
    fs::create_directories(dir.path / "sub");
    // A hard link shares the cartridge's file under another name, so comparing paths cannot find
    // it; the window has to compare the files themselves.
    ASSERT_EQ(::link(rom.c_str(), dir.file("hard.nes").c_str()), 0);
    rez_sdl_image_path(rom.c_str());
    // The kinds this system cannot create are named in the output and passed over in the loop
    // below, so the others are still tested.
    std::vector<special::kind> kinds = special::all_kinds();
    std::vector<special::made> made(kinds.size());
    for (size_t i = 0; i < kinds.size(); i++) {
        special::make(kinds[i], dir.file(special::kind_name(kinds[i])), victim, &made[i]);
        if (!made[i].skip.empty())
            printf("[ skipped ] %s: %s\n", special::kind_name(kinds[i]), made[i].skip.c_str());
    }
    const char *commands[] = {
        "\"screenshot\",\"path\":", "\"screenshot\",\"layer\":\"ui\",\"path\":", "\"save_state\",\"path\":"};
    run([&](Script &s) {
        for (const char *command : commands) {
            for (size_t i = 0; i < kinds.size(); i++) {
                if (!made[i].skip.empty())
                    continue;
                const std::string target = dir.file(special::kind_name(kinds[i]));
                std::string reply = s.call(std::string(command) + jq(target));
                // The refusal must name the path, and the check that follows makes sure the entry
                // is still of its own kind and was not replaced by a regular file.
                EXPECT_NE(err_of(reply).find(target), std::string::npos) << command << " " << reply;
                EXPECT_EQ(special::what_is(target), special::expected(kinds[i])) << command;
            }
            // Four ways to name the cartridge: its own path, a detour through sub/.., another
            // letter case, and the hard link. Each must be refused for all three commands, even
            // where the file system itself would treat GAME.NES as a separate file.
            for (const std::string &alias : std::vector<std::string>{rom, dir.file("sub/../game.nes"),
                                                                     dir.file("GAME.NES"), dir.file("hard.nes")}) {
                std::string reply = s.call(std::string(command) + jq(alias));
                EXPECT_NE(err_of(reply).find("names the ROM image"), std::string::npos) << command << " " << reply;
            }
        }
    });
    // Read once the window has ended, so late writes would show as well. Victim must still read
    // "keep", which shows that nothing was written through the special files made with it.
    std::ifstream in(rom, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "NES\x1a cartridge bytes");
    std::ifstream kept(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
}

TEST_F(WindowPort, PauseStepAndMemory)
{
    run([&](Script &s) {
        std::string ping = s.call("\"ping\"");
        ASSERT_TRUE(is_ok(ping)) << ping;
        std::string paused = s.call("\"pause\"");
        ASSERT_NE(paused.find("\"paused\":true"), std::string::npos) << paused;
        long frame = num(paused, "frame");
        std::string h1 = s.call("\"t_hash\"");
        EXPECT_EQ(num(s.call("\"ping\""), "frame"), frame);
        // Replies start with {"id":N, and N differs for each request. Comparing from the first
        // comma on leaves the id out and keeps the hashes and the frame.
        EXPECT_EQ(s.call("\"t_hash\"").substr(h1.find(',')), h1.substr(h1.find(','))) << "frames ran while paused";

        // The reply to "step" comes once the frames have run, so its frame number can be checked
        // exactly and no waiting loop is needed.
        std::string stepped = s.call("\"step\",\"frames\":3");
        EXPECT_EQ(num(stepped, "frame"), frame + 3) << stepped;
        EXPECT_NE(stepped.find("\"paused\":true"), std::string::npos) << stepped;

        // Memory: the last address reads, a poke into RAM and cartridge RAM reads back.
        std::string last = s.call("\"read_ram\",\"addr\":65535,\"len\":1");
        EXPECT_EQ(str(last, "hex").size(), 2u) << last;
        // 768 is $0300 and 90 is $5A. The read starts one byte earlier, at $02FF, and takes three
        // bytes, so the poked one is hex digits 2 and 3; its neighbours are not compared.
        std::string poke = s.call("\"write_ram\",\"addr\":768,\"val\":90");
        EXPECT_TRUE(is_ok(poke)) << poke;
        EXPECT_EQ(num(poke, "holds"), 0);
        EXPECT_EQ(str(s.call("\"read_ram\",\"addr\":\"0x2FF\",\"len\":3"), "hex").substr(2, 2), "5A");
        // 66 at $6000 reads back as 42 in hex. The read uses the decimal form, 24576, and leaves
        // out "len", which then means one byte.
        EXPECT_TRUE(is_ok(s.call("\"write_ram\",\"addr\":\"0x6000\",\"val\":66")));
        EXPECT_EQ(str(s.call("\"read_ram\",\"addr\":24576"), "hex"), "42");
        std::string big = s.call("\"read_ram\",\"addr\":0,\"len\":4096");
        EXPECT_EQ(str(big, "hex").size(), 8192u);

        // Cheats: a hold is listed, a bare request lists it, UNHOLD ALL clears it.
        std::string held = s.call("\"cheat\",\"text\":\"HOLD 0301 7F\"");
        EXPECT_EQ(num(held, "holds"), 1) << held;
        EXPECT_NE(str(held, "active").find("0301"), std::string::npos) << held;
        // Without "text" the command changes nothing and reports the holds in force.
        EXPECT_EQ(num(s.call("\"cheat\""), "holds"), 1);
        EXPECT_EQ(num(s.call("\"cheat\",\"text\":\"UNHOLD ALL\""), "holds"), 0);
    });
}

TEST_F(WindowPort, CheatHoldsAreReappliedEveryFrame)
{
    run([&](Script &s) {
        ASSERT_TRUE(is_ok(s.call("\"pause\"")));
        // Past the cartridge's start-up, which clears RAM.
        ASSERT_TRUE(is_ok(s.call("\"step\",\"frames\":10")));
        // A hold is written from the next frame on, not at once.
        ASSERT_EQ(num(s.call("\"cheat\",\"text\":\"HOLD 07F0 7F\""), "holds"), 1);
        // A one-time poke over the held byte lasts only until the next frame starts.
        ASSERT_TRUE(is_ok(s.call("\"write_ram\",\"addr\":2032,\"val\":16")));
        // 2032 is $07F0, the held address, and 16 is $10. While paused no frame starts, so the
        // poke is still visible; after one step the hold has written $7F over it.
        EXPECT_EQ(str(s.call("\"read_ram\",\"addr\":2032"), "hex"), "10");
        ASSERT_TRUE(is_ok(s.call("\"step\",\"frames\":1")));
        EXPECT_EQ(str(s.call("\"read_ram\",\"addr\":2032"), "hex"), "7F");
        // Released: the byte keeps what was poked last.
        ASSERT_EQ(num(s.call("\"cheat\",\"text\":\"UNHOLD ALL\""), "holds"), 0);
        // The same poke as before, now without a hold. It survives the frame, which shows that the
        // earlier $7F came from the hold and not from the cartridge writing that address.
        ASSERT_TRUE(is_ok(s.call("\"write_ram\",\"addr\":2032,\"val\":16")));
        ASSERT_TRUE(is_ok(s.call("\"step\",\"frames\":1")));
        EXPECT_EQ(str(s.call("\"read_ram\",\"addr\":2032"), "hex"), "10");
    });
}

TEST_F(WindowPort, OnlinePlayRefusesRuntimeControls)
{
    // Set before the window starts, so the session counts as online from its first pass. That is
    // also why run() expects 3 here and not 0.
    nes_netplay_set_active_for_tests(1);
    run(
        [&](Script &s) {
            EXPECT_EQ(err_of(s.call("\"pause\"")), "pause/step controls require offline play");
            EXPECT_EQ(err_of(s.call("\"step\",\"frames\":1")), "pause/step controls require offline play");
            EXPECT_EQ(err_of(s.call("\"mod_feature\",\"package\":\"p\",\"feature\":\"f\",\"enabled\":true")),
                      "Mods cannot be changed during online play");
            EXPECT_TRUE(is_ok(s.call("\"ping\"")));
        },
        3);
    // The flag belongs to the process; left on, it would make the tests after this one online too.
    nes_netplay_set_active_for_tests(0);
}

// The stand-in program with its mod catalog: mod_feature switches the engine's widescreen on
// through the provider, commits and re-applies, so the next picture is wider.
TEST(WindowProgramMods, ModFeatureSwitchesWidescreenOn)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    const std::string program = std::string(REZ_BINARY_DIR) + "/host/programs/zorvan4";
    if (access(program.c_str(), X_OK) != 0 || access(standin_path().c_str(), R_OK) != 0)
        GTEST_SKIP() << "zorvan4 or the stand-in cartridge was not built";
    TempDir dir;
    testmods::ModsRoot root;
    const std::vector<uint8_t> rom = [] {
        std::ifstream in(standin_path(), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    ASSERT_GT(rom.size(), 16u);
    // The checksum leaves out the 16-byte header at the front of the image, and the assertion
    // above makes sure there is something behind it. The manifest carries it as eight hex digits
    // so that the mod applies to this cartridge.
    char crc[16];
    snprintf(crc, sizeof crc, "%08x", pl_crc32(rom.data() + 16, rom.size() - 16));
    std::string manifest = testmods::widescreen_manifest("zorvan-4-usa", crc);
    // 22 is the length of "default_enabled = true". The feature starts switched off, so the wider
    // picture later can come only from the mod_feature request.
    manifest.replace(manifest.find("default_enabled = true"), 22, "default_enabled = false");
    root.install("pelnor.widescreen", "1.0", manifest);
    const uint16_t port = free_port();
    ASSERT_NE(port, 0);
    // Built before the fork, so the child has nothing left to prepare but its environment before
    // it turns into the program.
    const std::string tcp = std::to_string(port), config = dir.file("config.ini"), mods = root.text();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("PELNOR_REPLAY_RECORD", "0", 1);
        execl(program.c_str(), program.c_str(), standin_path().c_str(), "--hidden", "--exit-after", "3600", "--config",
              config.c_str(), "--mods-root", mods.c_str(), "--tcp", tcp.c_str(), (char *)nullptr);
        // Reached only when execl failed. _exit ends the child without running destructors or test
        // code, which would otherwise delete the parent's folders and report results twice.
        _exit(127);
    }
    std::vector<std::string> replies;
    {
        Script s;
        const bool connected = s.connect(port);
        EXPECT_TRUE(connected) << "the control port did not accept a connection";
        if (connected) {
            // Keeps each reply as well as returning it, so that all of them can be checked as JSON
            // at the end.
            auto ask = [&](const std::string &body) {
                replies.push_back(s.call(body));
                return replies.back();
            };
            EXPECT_NE(ask("\"screenshot\",\"path\":" + jq(dir.file("before.png"))).find("\"size\":[256,240]"),
                      std::string::npos)
                << replies.back();
            const std::string missing = "mod_feature: package, feature, enabled (true|false)";
            EXPECT_EQ(err_of(ask("\"mod_feature\",\"package\":\"pelnor.widescreen\"")), missing);
            EXPECT_EQ(err_of(ask("\"mod_feature\",\"package\":\"pelnor.widescreen\",\"feature\":\"widescreen\","
                                 "\"enabled\":\"yes\"")),
                      missing);
            EXPECT_EQ(err_of(ask("\"mod_feature\",\"package\":\"pelnor.widescreen\",\"feature\":\"nothing\","
                                 "\"enabled\":true")),
                      "The mod package pelnor.widescreen has no feature \"nothing\".");
            EXPECT_TRUE(is_ok(ask("\"mod_feature\",\"package\":\"pelnor.widescreen\",\"feature\":\"widescreen\","
                                  "\"enabled\":true")))
                << replies.back();
            std::string after;
            // The request can be answered before a picture of the new width exists, so screenshots
            // are repeated until one is 560 wide, with 100 tries 20 ms apart.
            for (int i = 0; i < 100 && after.find("\"size\":[560,240]") == std::string::npos; i++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                after = ask("\"screenshot\",\"path\":" + jq(dir.file("after.png")));
            }
            EXPECT_NE(after.find("\"size\":[560,240]"), std::string::npos) << after;
            int w = 0, h = 0;
            ASSERT_TRUE(png_size(dir.file("after.png"), &w, &h));
            EXPECT_EQ(w, 560);
            EXPECT_TRUE(is_ok(ask("\"quit\"")));
        }
    }
    int status = 0;
    // waitpid returns 0 while the child runs, so this waits about 10 s. If the child was collected
    // here, the second call below finds no such child and returns -1, not 0; only a child still
    // running gets killed.
    for (int i = 0; i < 500 && waitpid(child, &status, WNOHANG) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL); // our own child, stuck: end it
        waitpid(child, &status, 0);
        ADD_FAILURE() << "the program did not end after quit";
    }
    EXPECT_NE(testmods::read_state(root), "") << "the commit saved the selection";
    // Every reply is one JSON object (checked by Python's json).
    std::ofstream(dir.file("replies.txt")) << [&] {
        std::string all;
        for (const std::string &r : replies)
            all += r + "\n";
        return all;
    }();
    // json.loads raises an exception on a malformed line, which makes python3 exit with a nonzero
    // code and fails the check. Blank lines are passed over.
    const std::string check =
        "python3 -c \"import json,sys; [json.loads(l) for l in open(sys.argv[1]) if l.strip()]\" '" +
        dir.file("replies.txt") + "'";
    EXPECT_EQ(system(check.c_str()), 0);
}

TEST_F(WindowPort, HoldsAreClampedAndPressed)
{
    run([&](Script &s) {
        ASSERT_TRUE(is_ok(s.call("\"pause\"")));
        // Requests sent in one write are served in one pass, before the holds count down.
        int a_key = SDL_SCANCODE_A;
        // The second request reads the hold the first one set. A request for 0 frames is raised to
        // 1, since a hold of 0 would press nothing; below, 99999 is cut to REZ_WINDOW_HOLD_MAX and
        // a missing "frames" gives REZ_WINDOW_HOLD_DEFAULT.
        std::vector<int32_t> ids = s.send_all(
            {"\"key\",\"name\":\"A\",\"frames\":0", "\"t_hold\",\"kind\":\"key\",\"index\":" + std::to_string(a_key)});
        EXPECT_TRUE(is_ok(s.wait_reply(ids[0])));
        EXPECT_EQ(num(s.wait_reply(ids[1]), "value"), 1);
        ids = s.send_all({"\"key\",\"name\":\"F1\",\"frames\":99999",
                          "\"t_hold\",\"kind\":\"key\",\"index\":" + std::to_string((int)SDL_SCANCODE_F1)});
        EXPECT_TRUE(is_ok(s.wait_reply(ids[0])));
        EXPECT_EQ(num(s.wait_reply(ids[1]), "value"), REZ_WINDOW_HOLD_MAX);
        ids = s.send_all({"\"key\",\"name\":\"Return\"",
                          "\"t_hold\",\"kind\":\"key\",\"index\":" + std::to_string((int)SDL_SCANCODE_RETURN)});
        EXPECT_EQ(num(s.wait_reply(ids[1]), "value"), REZ_WINDOW_HOLD_DEFAULT);

        // A key already held only has its hold extended: one press event, not two.
        ASSERT_TRUE(is_ok(s.call("\"t_watch\",\"on\":true")));
        // Long enough that the key is still held when the second request comes. The hold then
        // becomes 900, neither added to 600 nor kept at it, and the watch must have seen one
        // press.
        ASSERT_TRUE(is_ok(s.call("\"key\",\"name\":\"F2\",\"frames\":600")));
        ids = s.send_all({"\"key\",\"name\":\"F2\",\"frames\":900",
                          "\"t_hold\",\"kind\":\"key\",\"index\":" + std::to_string((int)SDL_SCANCODE_F2)});
        EXPECT_TRUE(is_ok(s.wait_reply(ids[0])));
        EXPECT_EQ(num(s.wait_reply(ids[1]), "value"), 900);
        EXPECT_EQ(num(s.call("\"t_watch\",\"on\":false"), "presses"), 1);

        // Indexes run through player 1 and then player 2. With 8 NES buttons each, player 2's
        // "start" is 8 + 3 = 11 and "right" is 8 + 7 = 15; with two game buttons each, player 2's
        // "r" is 2 + 1 = 3. A shortcut belongs to no player, so player 9 is accepted, and -4
        // frames is raised to 1.
        const struct {
            std::string request, kind;
            int index, value;
        } actions[] = {
            {"\"action\",\"name\":\"a\",\"frames\":0", "action", 0, 1},
            {"\"action\",\"name\":\"right\",\"player\":2,\"frames\":40000", "action", 15, REZ_WINDOW_HOLD_MAX},
            {"\"action\",\"name\":\"start\",\"player\":2", "action", 11, REZ_WINDOW_HOLD_DEFAULT},
            {"\"action\",\"name\":\"r\",\"player\":2,\"frames\":7", "game", 3, 7},
            {"\"action\",\"name\":\"screenshot\",\"player\":9,\"frames\":-4", "shortcut", REZ_SHORTCUT_SCREENSHOT, 1},
        };
        for (const auto &a : actions) {
            ids =
                s.send_all({a.request, "\"t_hold\",\"kind\":\"" + a.kind + "\",\"index\":" + std::to_string(a.index)});
            EXPECT_TRUE(is_ok(s.wait_reply(ids[0]))) << a.request;
            EXPECT_EQ(num(s.wait_reply(ids[1]), "value"), a.value) << a.request;
        }

        // The virtual controller holds A and Start: 3 frames by default; the buttons are down
        // once SDL has taken the controller's state in (the next pass).
        ids = s.send_all({"\"pad\",\"buttons\":\"a+start\"", "\"t_hold\",\"kind\":\"pad\",\"index\":0",
                          "\"t_hold\",\"kind\":\"pad\",\"index\":6", "\"t_hold\",\"kind\":\"pad\",\"index\":1"});
        std::string pad = s.wait_reply(ids[0]);
        ASSERT_TRUE(is_ok(pad)) << pad;
        // SDL numbers controller buttons A 0, B 1 and Start 6. B was not asked for, so its hold of
        // 0 shows that the other buttons stay alone.
        EXPECT_EQ(num(s.wait_reply(ids[1]), "value"), 3);
        EXPECT_EQ(num(s.wait_reply(ids[2]), "value"), 3);
        EXPECT_EQ(num(s.wait_reply(ids[3]), "value"), 0);
        // The three queries below are separate calls and so are served in later passes. The
        // default of 3 frames could run out in between; 60 leaves room.
        ASSERT_TRUE(is_ok(s.call("\"pad\",\"buttons\":\"a+start\",\"frames\":60")));
        std::string a = s.call("\"t_hold\",\"kind\":\"pad\",\"index\":0");
        std::string start = s.call("\"t_hold\",\"kind\":\"pad\",\"index\":6");
        std::string b = s.call("\"t_hold\",\"kind\":\"pad\",\"index\":1");
        EXPECT_EQ(num(a, "down"), 1) << a;
        EXPECT_EQ(num(start, "down"), 1) << start;
        EXPECT_EQ(num(b, "down"), 0) << b;
        // The holds run out while paused passes go on; then the buttons are released.
        std::string released;
        // Polls for at least 4 s at most. The machine stays paused, so this also shows that holds
        // count down with the window's passes and not with emulated frames.
        for (int i = 0; i < 400; i++) {
            released = s.call("\"t_hold\",\"kind\":\"pad\",\"index\":0");
            if (num(released, "down") == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(num(released, "value"), 0);
        EXPECT_EQ(num(released, "down"), 0);
        std::string st = s.call("\"state\"");
        EXPECT_NE(st.find("\"pads\":[{\"guid\":"), std::string::npos) << st;
    });
}

TEST_F(WindowPort, LightGunAndReports)
{
    run([&](Script &s) {
        // Before this the "zapper" command is refused with "no Zapper attached", so the gun has to
        // be plugged in first.
        ASSERT_TRUE(is_ok(s.call("\"t_zapper\",\"port\":2")));
        std::string aim = s.call("\"zapper\",\"x\":100,\"y\":50,\"trigger\":true");
        ASSERT_TRUE(is_ok(aim)) << aim;
        EXPECT_NE(aim.find("\"port\":2,\"aim\":[100,50],\"trigger\":true"), std::string::npos) << aim;
        EXPECT_NE(aim.find("\"mouse\":false"), std::string::npos) << aim;
        EXPECT_NE(aim.find("\"picture_width\":256,\"native_origin\":0"), std::string::npos) << aim;
        // Aiming through the port took the gun away from the mouse, as "mouse":false above shows.
        // This hands it back.
        std::string back = s.call("\"zapper\",\"mouse\":true");
        EXPECT_NE(back.find("\"mouse\":true"), std::string::npos) << back;

        std::string st = s.call("\"state\"");
        ASSERT_TRUE(is_ok(st)) << st;
        // Fragments are looked for one by one, so the order of the members does not matter except
        // inside a fragment that spans several. Where a value varies from run to run, the fragment
        // stops before it.
        for (const char *member :
             {"\"menu_open\":false", "\"fds\":false", "\"side\":-1", "\"sides\":0", "\"picture\":[256,240]",
              "\"dev_ui\":false", "\"vorel_ui\":true", "\"toast\":{\"visible\":false,\"title\":\"\",\"body\":\"\"}",
              "\"audio_synthesis\":\"", "\"interpreted_other_cycles\":", "\"pads\":[",
              "],\"state_panel\":\"closed\",\"state_slot\":1,\"rewind_count\":", "\"rewind_enabled\":true",
              // The bindings: player 1 on the keyboard with the default keys.
              "\"bindings\":[{\"player\":1,\"source\":1,\"device\":\"\",\"buttons\":{\"a\":{\"key\":\"Z\",",
              "{\"player\":2,\"source\":2,"})
            EXPECT_NE(st.find(member), std::string::npos) << member << " in " << st;

        // The runtime menu through the port: open, navigate, close.
        std::string opened = s.call("\"menu\",\"open\":true");
        EXPECT_NE(opened.find("\"open\":true"), std::string::npos) << opened;
        EXPECT_NE(s.call("\"state\"").find("\"menu_open\":true"), std::string::npos);
        // The menu is already open, so "open":true changes nothing and the navigation is still
        // carried out. Below, closing it when it is already closed is also answered as a success.
        EXPECT_NE(s.call("\"menu\",\"open\":true,\"nav\":\"down\"").find("\"open\":true"), std::string::npos);
        std::string closed = s.call("\"menu\",\"nav\":\"toggle\"");
        EXPECT_NE(closed.find("\"open\":false"), std::string::npos) << closed;
        EXPECT_NE(s.call("\"menu\",\"open\":false").find("\"open\":false"), std::string::npos);

        std::string room = s.call("\"headroom\"");
        ASSERT_TRUE(is_ok(room)) << room;
        EXPECT_GT(str(room, "report").size(), 10u) << room;

        std::string audio = s.call("\"audio\"");
        ASSERT_TRUE(is_ok(audio)) << audio;
        EXPECT_NE(audio.find("\"device\":true,\"rate\":48000"), std::string::npos) << audio;
        EXPECT_NE(audio.find("\"correction\":"), std::string::npos) << audio;

        std::string stats = s.call("\"mod_stats\"");
        ASSERT_TRUE(is_ok(stats)) << stats;
        for (const char *member : {"\"hook_sites\":", "\"armed\":", "\"fired\":", "\"call_failures\":", "\"native\":"})
            EXPECT_NE(stats.find(member), std::string::npos) << member;

        // The mode may be written as 16X9; the reply gives the usual spelling, 16:9. Without
        // "mode" the command only reports the current one.
        std::string wide = s.call("\"video\",\"mode\":\"16X9\"");
        EXPECT_NE(wide.find("\"mode\":\"16:9\""), std::string::npos) << wide;
        std::string stock = s.call("\"video\",\"mode\":\"stock\"");
        EXPECT_NE(stock.find("\"mode\":\"stock\""), std::string::npos) << stock;
        std::string asked = s.call("\"video\"");
        EXPECT_NE(asked.find("\"mode\":\"stock\""), std::string::npos) << asked;
        EXPECT_TRUE(is_ok(s.call("\"window_size\",\"w\":640,\"h\":480")));
    });
}

TEST_F(WindowPort, ScreenshotsDecode)
{
    std::string picture = dir.file("picture.png"), ui1 = dir.file("ui1.png"), ui2 = dir.file("ui2.png");
    run([&](Script &s) {
        // Without "layer" the game picture alone is taken, at the machine's 256x240 whatever the
        // window's size.
        std::string shot = s.call("\"screenshot\",\"path\":" + jq(picture));
        ASSERT_TRUE(is_ok(shot)) << shot;
        int w = 0, h = 0;
        ASSERT_TRUE(png_size(picture, &w, &h));
        EXPECT_EQ(w, 256);
        EXPECT_EQ(h, 240);
        EXPECT_NE(shot.find("\"size\":[256,240]"), std::string::npos) << shot;

        // Two whole-window requests before a composition: the second replaces the first.
        std::vector<int32_t> ids = s.send_all({"\"screenshot\",\"layer\":\"ui\",\"path\":" + jq(ui1),
                                               "\"screenshot\",\"layer\":\"ui\",\"path\":" + jq(ui2)});
        // The window's size is not fixed here, so the decoded file is compared with the size the
        // reply states.
        std::string second = s.wait_reply(ids[1]);
        ASSERT_TRUE(is_ok(second)) << second;
        ASSERT_TRUE(png_size(ui2, &w, &h));
        EXPECT_NE(second.find("\"size\":[" + std::to_string(w) + "," + std::to_string(h) + "]"), std::string::npos)
            << second;
        EXPECT_TRUE(is_ok(s.call("\"ping\"")));
        // The replaced request gets no reply at all. The ping before it has made a full round
        // trip, so a late answer would already be there, and a wait of 50 ms is enough.
        EXPECT_EQ(s.wait_reply(ids[0], 50), "");
        EXPECT_FALSE(fs::exists(ui1));
    });
}

TEST_F(WindowPort, SaveAndLoadStates)
{
    std::string good = dir.file("good.cycstate");
    // Corrupt files and what the loader says of each (asked before the window runs).
    struct Bad {
        std::string path, message;
    };
    std::vector<Bad> bad;
    {
        char msg[256] = "";
        // Saved straight from the booted machine, before the window exists. The damaged variants
        // below are made from this valid image, so each differs from a good file in one way.
        ASSERT_EQ(rez_state_save_file(good.c_str(), msg, sizeof msg), 1) << msg;
        std::ifstream f(good, std::ios::binary);
        std::vector<char> image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        auto write = [&](const char *name, const std::vector<char> &bytes) {
            std::string p = dir.file(name);
            std::ofstream(p, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
            return p;
        };
        std::vector<char> magic = image, prg = image, cut(image.begin(), image.begin() + image.size() / 2),
                          chunk = image;
        magic[0] ^= 0x20;
        prg[12] ^= 0x01;
        for (int i = 36; i < 40; i++)
            chunk[i] = (char)0xFF; // the first chunk's length runs past the end
        std::vector<std::string> paths = {dir.file("absent.cycstate"),    write("empty.cycstate", {}),
                                          write("magic.cycstate", magic), write("prg.cycstate", prg),
                                          write("cut.cycstate", cut),     write("chunk.cycstate", chunk)};
        for (const std::string &p : paths) {
            char why[256] = "";
            // The loader is called directly to learn its message for each file. The port must
            // later answer with the same text, so wording changes in the loader do not break this
            // test.
            ASSERT_EQ(rez_state_load_file(p.c_str(), why, sizeof why), 0) << p;
            bad.push_back({p, why});
        }
    }
    run([&](Script &s) {
        std::string paused = s.call("\"pause\"");
        ASSERT_TRUE(is_ok(paused)) << paused;
        // Moves the machine on from the moment the files were made. A damaged file that was loaded
        // in part would then change the hashes, which it might not do if the machine were still in
        // that same state.
        ASSERT_TRUE(is_ok(s.call("\"step\",\"frames\":2")));
        std::string before = s.call("\"t_hash\"");
        long frame = num(s.call("\"ping\""), "frame");
        for (const Bad &b : bad) {
            EXPECT_EQ(err_of(s.call("\"load_state\",\"path\":" + jq(b.path))), b.message) << b.path;
            EXPECT_EQ(s.call("\"t_hash\"").substr(before.find(',')), before.substr(before.find(',')))
                << "the machine changed after " << b.path;
            EXPECT_EQ(num(s.call("\"ping\""), "frame"), frame);
        }

        // A state saved now, five frames later loaded back: the machine and the frame return.
        std::string saved_path = dir.file("now.cycstate");
        std::string saved = s.call("\"save_state\",\"path\":" + jq(saved_path));
        ASSERT_TRUE(is_ok(saved)) << saved;
        EXPECT_EQ(num(saved, "frame"), frame);
        EXPECT_EQ(num(s.call("\"step\",\"frames\":5"), "frame"), frame + 5);
        // The reply includes the frame, so it has to differ after five frames. That gives the
        // equality after loading its meaning.
        EXPECT_NE(s.call("\"t_hash\"").substr(before.find(',')), before.substr(before.find(',')));
        std::string loaded = s.call("\"load_state\",\"path\":" + jq(saved_path));
        ASSERT_TRUE(is_ok(loaded)) << loaded;
        EXPECT_EQ(num(loaded, "frame"), frame);
        EXPECT_EQ(num(s.call("\"ping\""), "frame"), frame);
        EXPECT_EQ(s.call("\"t_hash\"").substr(before.find(',')), before.substr(before.find(',')));
    });
}

TEST_F(WindowPort, QuickSaveSlotFollowsItsRule)
{
    // SDL returns the program's folder with a separator at the end, so "saves/" can follow
    // directly, and the string has to be given back with SDL_free. The file takes its name from
    // the image path set in SetUp: standin.nes gives standin.cycstate.
    char *base = SDL_GetBasePath();
    ASSERT_NE(base, nullptr);
    std::string expected = std::string(base) + "saves/standin.cycstate";
    SDL_free(base);
    // A slot left by an earlier run would make the check that the file exists pass without a save.
    fs::remove(expected);
    run([&](Script &s) {
        ASSERT_TRUE(is_ok(s.call("\"pause\"")));
        std::string saved = s.call("\"t_slot\",\"do\":\"save\"");
        EXPECT_EQ(str(saved, "path"), expected);
        EXPECT_EQ(num(saved, "result"), 1) << saved;
        EXPECT_TRUE(fs::exists(expected));
        std::string st = s.call("\"state\"");
        EXPECT_NE(st.find("\"toast\":{\"visible\":true,\"title\":\"STATE SAVED\",\"body\":\"\"}"), std::string::npos)
            << st;
        std::string before = s.call("\"t_hash\"");
        long frame = num(saved, "frame");
        EXPECT_EQ(num(s.call("\"step\",\"frames\":4"), "frame"), frame + 4);
        std::string loaded = s.call("\"t_slot\",\"do\":\"load\"");
        EXPECT_EQ(num(loaded, "result"), 1) << loaded;
        EXPECT_EQ(num(loaded, "frame"), frame);
        // The hash reply carries the frame too, so the match covers memory, hardware and the frame
        // counter after the load.
        EXPECT_EQ(s.call("\"t_hash\"").substr(before.find(',')), before.substr(before.find(',')));
        st = s.call("\"state\"");
        EXPECT_NE(st.find("\"title\":\"STATE LOADED\""), std::string::npos) << st;

        // A slot that cannot be read: the reader's message as the note, nothing changes.
        fs::remove(expected);
        std::string missing = s.call("\"t_slot\",\"do\":\"load\"");
        EXPECT_EQ(num(missing, "result"), 0) << missing;
        st = s.call("\"state\"");
        EXPECT_NE(st.find("\"title\":\"STATE NOT LOADED\",\"body\":\"no save state there\""), std::string::npos) << st;
        EXPECT_EQ(s.call("\"t_hash\"").substr(before.find(',')), before.substr(before.find(',')));
    });
    // The slot lies beside the test program and not in the test's own folder, so TempDir does not
    // clear it away.
    fs::remove(expected);
}

// The quick-save slot on a full disk: in a child with a mount namespace of its own the saves
// folder is a 1 MiB tmpfs. A save with no room keeps the old slot whole, leaves no temporary
// and says so in the note; with room again the slot is written.
TEST_F(WindowPort, QuickSaveSlotOnAFullDiskKeepsTheOldSlot)
{
    char *base = SDL_GetBasePath();
    ASSERT_NE(base, nullptr);
    const std::string saves = std::string(base) + "saves", slot = saves + "/standin.cycstate";
    SDL_free(base);
    fs::create_directories(saves);
    // Output still in the stdio buffers would be copied by the fork and could be printed twice.
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // Mounted before run() starts the window and its client thread. Exit code 77 tells the
        // parent that the mount was not possible, which becomes a skip and not a failure.
        if (!small_fs::mount_tmpfs(saves, 1 << 20))
            _exit(77);
        run([&](Script &s) {
            ASSERT_TRUE(is_ok(s.call("\"pause\"")));
            std::string saved = s.call("\"t_slot\",\"do\":\"save\"");
            ASSERT_EQ(num(saved, "result"), 1) << saved;
            std::ifstream in(slot, std::ios::binary);
            const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ASSERT_FALSE(old.empty());
            // Takes up the room that is left, and the three frames after it give the machine a new
            // state. A failed save that still touched the slot would therefore show as changed
            // bytes.
            small_fs::fill(saves + "/filler");
            ASSERT_TRUE(is_ok(s.call("\"step\",\"frames\":3")));
            std::string full = s.call("\"t_slot\",\"do\":\"save\"");
            EXPECT_EQ(num(full, "result"), 0) << full;
            std::string st = s.call("\"state\"");
            EXPECT_NE(st.find("\"title\":\"STATE NOT SAVED\",\"body\":\"cannot write the save state file: no space "
                              "left on the disk\""),
                      std::string::npos)
                << st;
            std::ifstream again(slot, std::ios::binary);
            EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), old);
            // Only the slot and the filler may be there; a temporary from the failed save would
            // appear as a third entry.
            for (const auto &e : fs::directory_iterator(saves))
                EXPECT_TRUE(e.path() == slot || e.path().filename() == "filler") << e.path() << " was left";
            fs::remove(saves + "/filler");
            std::string roomy = s.call("\"t_slot\",\"do\":\"save\"");
            EXPECT_EQ(num(roomy, "result"), 1) << roomy;
            st = s.call("\"state\"");
            EXPECT_NE(st.find("\"title\":\"STATE SAVED\""), std::string::npos) << st;
        });
        // Failures recorded in the child do not reach the parent's test result, so they are passed
        // on in the exit code. _exit also skips the fixture's destructor, which would delete the
        // folder the parent still owns.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    pid_t done = 0;
    // 6000 waits of 20 ms make the 120 s. waitpid gives 0 while the child runs and its process id
    // once it has ended, which stops the loop.
    for (int i = 0; i < 120 * 50 && done == 0; i++) {
        done = waitpid(child, &status, WNOHANG);
        if (done == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child did not end in 120 s";
    }
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mount namespace with a tmpfs could be made";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's failures above";
}

// Replay recording into the test's own folder: replay_report answers an archive path that
// unzip accepts, and writes the archive at the "path" given.
TEST_F(WindowPort, ReplayReportMakesAnArchive)
{
    if (system("command -v unzip > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "unzip is needed (scripts/setup)";
    std::string replays = dir.file("replays");
    const std::string own = dir.file("my-report.zip");
    // SetUp switched recording off. Setting both variables here works because the window has not
    // started yet, and TearDown removes them again.
    setenv("PELNOR_REPLAY_RECORD", "1", 1);
    setenv("PELNOR_REPLAY_DIR", replays.c_str(), 1);
    std::string archive;
    run([&](Script &s) {
        // Let a few frames be recorded first.
        std::string ping;
        // Waits until ten frames have run, trying for at least 5 s, so that the report has
        // something recorded to pack.
        for (int i = 0; i < 500; i++) {
            ping = s.call("\"ping\"");
            if (num(ping, "frame") >= 10)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GE(num(ping, "frame"), 10) << ping;
        // The text contains escaped quotes, so this also covers a report whose text needs
        // unescaping. The archive's name is the window's choice, and the reply is the only way to
        // learn it.
        std::string report = s.call("\"replay_report\",\"text\":\"window \\\"test\\\" report\"");
        ASSERT_TRUE(is_ok(report)) << report;
        archive = str(report, "path");
        // A path of the caller's is where the archive goes; a folder there is refused.
        std::string mine = s.call("\"replay_report\",\"text\":\"mine\",\"path\":\"" + own + "\"");
        ASSERT_TRUE(is_ok(mine)) << mine;
        EXPECT_EQ(str(mine, "path"), own);
        // The replay folder exists, so it cannot become the archive file. The message must begin
        // with the command's name.
        std::string folder = s.call("\"replay_report\",\"path\":\"" + replays + "\"");
        EXPECT_FALSE(is_ok(folder)) << folder;
        EXPECT_EQ(err_of(folder).rfind("replay_report", 0), 0u) << folder;
    });
    ASSERT_FALSE(archive.empty());
    for (const std::string &zip : {archive, own}) {
        // Written by the session's writer: it appears whole (a ".partial" name is renamed).
        for (int i = 0; i < 500 && !fs::exists(zip); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(zip)) << zip;
        // unzip -t reads each member and checks its checksum, so an archive that is cut short
        // fails even though the file exists.
        std::string command = "unzip -t '" + zip + "' > /dev/null 2>&1";
        EXPECT_EQ(system(command.c_str()), 0) << zip;
    }
    // The shell returns grep's status: 0 when report.txt has a line that is exactly "mine", the
    // text sent with that request. The first report's text would not match.
    EXPECT_EQ(system(("unzip -p '" + own + "' report.txt | grep -qx mine").c_str()), 0);
    EXPECT_FALSE(fs::exists(own + ".partial"));
}

} // namespace
