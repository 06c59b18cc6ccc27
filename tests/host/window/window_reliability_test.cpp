// The window program under a careless user: a run of a battery cartridge told to stop by a
// closed terminal, Ctrl+C or a kill writes its battery save like a closed window; a --config
// naming a file that holds no settings is never written over. The built programs under the
// virtual X server with SDL's dummy audio driver; without a display these tests skip.
#include "host/program_signal_run.h"
#include "diagnostics/json_command.h"
#include "tests/diagnostics/test_json_command_python.h"
#include "tests/diagnostics/test_line_server_client.h"
#include "tests/host/window/control_port_reply.h"
#include "tests/host/window_support.h"
#include "tests/support/small_tmpfs.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdlib.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

TEST(WindowSignals, HangupInterruptAndTerminateSaveTheBattery)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    if (!program_test::exists(program_test::program_path("rez_interp")) ||
        !program_test::exists(program_test::standin_path()))
        GTEST_SKIP() << "rez_interp or the stand-in cartridge was not built";
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const std::vector<uint8_t> image = program_test::battery_standin();
    const struct {
        int sig;
        const char *name;
    } cases[] = {{SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}};
    for (const auto &c : cases) {
        const std::string dir = program_test::scratch_dir(std::string("window_signals_") + c.name);
        program_test::write_bytes(dir + "/battery.nes", image);
        const uint16_t port = window_test::free_port();
        ASSERT_NE(port, 0);
        program_test::background b =
            program_test::start(program_test::program_path("rez_interp"),
                                {"battery.nes", "--hidden", "--exit-after", "100000000", "--config",
                                 dir + "/config.ini", "--tcp", std::to_string(port), "--save-file", "save.sav"},
                                dir);
        ASSERT_GT(b.pid, 0);
        // The control port opens after the window's start-up: every handler is in place.
        bool running = program_test::wait_until(b, 60, [&] { return program_test::port_answers(port); });
        EXPECT_TRUE(running) << c.name;
        ::kill(b.pid, c.sig);
        program_test::run_result r = program_test::finish(b, 60);
        EXPECT_EQ(r.code, 0) << c.name << ": " << r.err;
        EXPECT_EQ(program_test::file_size(dir + "/save.sav"), 8192) << c.name << ": " << r.err;
    }
    unsetenv("SDL_AUDIODRIVER");
}

TEST(WindowConfig, AFileWithoutSettingsIsLeftUntouched)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    if (!program_test::exists(program_test::program_path("zorvan4")) ||
        !program_test::exists(program_test::standin_path()))
        GTEST_SKIP() << "zorvan4 or the stand-in cartridge was not built";
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const std::string dir = program_test::scratch_dir("window_config_foreign");
    // Valid settings, padded with comment lines to 5 MB: more than any settings file holds.
    std::string huge = "[Display]\nWindowScale = 2\n";
    while (huge.size() < 5u * 1000 * 1000)
        huge += "# " + std::string(70, 'x') + "\n";
    const struct {
        const char *name;
        std::string text;
        bool kept;
        const char *why; // the reason named when kept
    } cases[] = {
        {"notes.txt", "shopping list\nmilk = 2\n[groceries]\nbread\n", true, " holds no settings"},
        {"binary.bin", std::string("NES\x1a\x02\x01\0\0garbage\xff\xfe", 17), true, " holds no settings"},
        {"huge.ini", huge, true, " is too large for a settings file (more than 4 MiB)"},
        {"known.ini", "# mine\n[Display]\nWindowScale = 2\n", false, ""}, // a settings file: rewritten whole
        {"empty.ini", "", false, ""},
    };
    for (const auto &c : cases) {
        const std::string path = dir + "/" + c.name;
        std::ofstream(path, std::ios::binary) << c.text;
        program_test::run_result r = program_test::run(
            program_test::program_path("zorvan4"),
            {program_test::standin_path(), "--hidden", "--uncapped", "--exit-after", "30", "--config", path}, dir);
        EXPECT_EQ(r.code, 0) << c.name << ": " << r.err;
        const std::string after = program_test::read_text(path);
        if (c.kept) {
            EXPECT_TRUE(after == c.text) << c.name;
            EXPECT_NE(r.err.find(path + c.why + "; it is left untouched"), std::string::npos)
                << c.name << ": " << r.err;
        } else {
            EXPECT_NE(after.find("WindowScale = "), std::string::npos) << c.name << ": " << after;
            EXPECT_EQ(r.err.find("it is left untouched"), std::string::npos) << r.err;
        }
    }
    unsetenv("SDL_AUDIODRIVER");
}

std::string first_file_ending(const std::string &folder, const std::string &suffix)
{
    std::string found;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (found.empty() && name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                found = folder + "/" + name;
        }
        closedir(d);
    }
    return found;
}

// The control port of a running program: a client that connects and never speaks keeps neither
// a second client nor "quit" waiting; save states and screenshots never replace the run's own
// files; texts are read as JSON writes them, and every reply is UTF-8 a strict reader takes.
TEST(WindowControlPort, ASilentClientOwnFilesAndOddPaths)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    const std::string program = program_test::program_path("rez_interp");
    if (!program_test::exists(program) || !program_test::exists(program_test::standin_path()))
        GTEST_SKIP() << "rez_interp or the stand-in cartridge was not built";
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const std::string dir = program_test::scratch_dir("window_port_own_files");
    program_test::write_bytes(dir + "/battery.nes", program_test::battery_standin());
    const std::string replays = dir + "/replays";
    const std::string diagnostics = dir + "/.diagnostics"; // where the spawned program logs
    setenv("PELNOR_REPLAY_RECORD", "1", 1);
    setenv("PELNOR_REPLAY_DIR", replays.c_str(), 1);
    struct stat program_before {};
    ASSERT_EQ(stat(program.c_str(), &program_before), 0);
    const uint16_t port = window_test::free_port();
    ASSERT_NE(port, 0);
    program_test::background b =
        program_test::start(program,
                            {"battery.nes", "--hidden", "--exit-after", "100000000", "--config", dir + "/config.ini",
                             "--tcp", std::to_string(port), "--save-file", "save.sav"},
                            dir);
    unsetenv("PELNOR_REPLAY_RECORD");
    unsetenv("PELNOR_REPLAY_DIR");
    ASSERT_GT(b.pid, 0);
    ASSERT_TRUE(program_test::wait_until(b, 60, [&] { return program_test::port_answers(port); }));
    linetest::Client silent, talker;
    ASSERT_TRUE(silent.connect(port));
    program_test::sleep_ms(200); // the silent client has its slot first
    ASSERT_TRUE(talker.connect(port));
    int id = 1;
    std::vector<std::string> replies;
    auto call = [&](const std::string &body) {
        const int n = id++;
        EXPECT_TRUE(talker.send("{\"cmd\":" + body + ",\"id\":" + std::to_string(n) + "}\n"));
        std::string r = reply_of(talker, n);
        replies.push_back(r);
        return r;
    };
    auto quoted = [](const std::string &path) {
        char q[2200];
        vorel_json_quote(path.c_str(), q, sizeof q);
        return std::string(q);
    };
    const std::string ping = call("\"ping\"");
    if (ping.find("\"ok\":true") == std::string::npos) {
        ::kill(b.pid, SIGKILL);
        program_test::finish(b, 10);
        FAIL() << "a silent client kept the second waiting: " << ping;
    }
    // The replay recording has begun: its open segment is a file of this run.
    std::string segment;
    for (int i = 0; i < 500 && segment.empty(); i++) {
        segment = first_file_ending(replays, ".cycreplay");
        if (segment.empty())
            program_test::sleep_ms(20);
    }
    EXPECT_FALSE(segment.empty()) << "no replay segment in " << replays;
    const std::string log = first_file_ending(diagnostics, ".log");
    EXPECT_FALSE(log.empty()) << "no diagnostics log in " << diagnostics;
    // The launcher's key bindings sit beside the program's default settings file.
    const std::string bindings = program.substr(0, program.rfind('/') + 1) + "keybinds.ini";
    const struct {
        std::string path;
        const char *is;
    } own[] = {
        {dir + "/save.sav", "is the battery save"},
        {"save.sav", "is the battery save"},
        {dir + "/CONFIG.INI", "is the settings file"},
        {dir + "/config.ini", "is the settings file"},
        {program, "is the program file"},
        {segment, "is a replay file of this run"},
        {segment.substr(0, segment.rfind('-') + 1) + "999999.cycreplay.state", "is a replay file of this run"},
        {log, "is a diagnostics file of this run"},
        {bindings, "is the key bindings file"},
    };
    for (const auto &o : own) {
        if (o.path.empty())
            continue;
        for (const char *command :
             {"\"save_state\",\"path\":", "\"screenshot\",\"path\":", "\"screenshot\",\"layer\":\"ui\",\"path\":"}) {
            const std::string r = call(command + quoted(o.path));
            EXPECT_NE(r.find("\"ok\":false"), std::string::npos) << command << o.path << ": " << r;
            EXPECT_NE(r.find(o.is), std::string::npos) << command << o.path << ": " << r;
        }
    }
    // "café.state" as python's json.dumps sends it; a surrogate pair for U+1F600.
    std::string r = call("\"save_state\",\"path\":\"caf\\u00e9\\ud83d\\ude00.state\"");
    EXPECT_NE(r.find("\"ok\":true"), std::string::npos) << r;
    EXPECT_GT(program_test::file_size(dir + "/caf\xc3\xa9\xf0\x9f\x98\x80.state"), 0) << r;
    EXPECT_EQ(program_test::file_size(dir + "/cafu00e9ud83dude00.state"), -1);
    // Escapes JSON does not have, and \u0000, refuse the request before it runs.
    r = call("\"save_state\",\"path\":\"bad\\q.state\"");
    EXPECT_NE(r.find("a string holds an escape JSON does not have"), std::string::npos) << r;
    r = call("\"save_state\",\"path\":\"nul\\u0000.state\"");
    EXPECT_NE(r.find("\\\\u0000"), std::string::npos) << r;
    EXPECT_EQ(program_test::file_size(dir + "/badq.state"), -1);
    EXPECT_EQ(program_test::file_size(dir + "/nul"), -1);
    // A path of bytes that are not UTF-8: the reply that names it is UTF-8 all the same.
    r = call("\"load_state\",\"path\":\"" + std::string(dir) + "/\xff\xfe\xc3.state\"");
    EXPECT_NE(r.find("\"ok\":false"), std::string::npos) << r;
    r = call("\"screenshot\",\"path\":\"" + std::string(dir) + "/\xff\x80/shot.png\"");
    EXPECT_NE(r.find("\"ok\":false"), std::string::npos) << r;
    if (jsontest::python_available()) {
        std::vector<std::string> strict;
        ASSERT_TRUE(jsontest::python_strict_objects(replies, &strict));
        for (size_t i = 0; i < replies.size(); i++)
            EXPECT_EQ(strict[i], "1") << "not strict UTF-8 JSON: " << replies[i];
    }
    const std::string bye = call("\"quit\"");
    EXPECT_NE(bye.find("\"ok\":true"), std::string::npos) << bye;
    program_test::run_result end = program_test::finish(b, 60);
    EXPECT_EQ(end.code, 0) << end.err;
    EXPECT_EQ(program_test::file_size(dir + "/save.sav"), 8192) << end.err;
    EXPECT_NE(program_test::read_text(dir + "/config.ini").find("[Display]"), std::string::npos);
    struct stat program_after {};
    ASSERT_EQ(stat(program.c_str(), &program_after), 0);
    EXPECT_EQ(program_after.st_size, program_before.st_size);
    EXPECT_EQ(program_after.st_mtime, program_before.st_mtime);
    unsetenv("SDL_AUDIODRIVER");
}

// The control port's writers and the files the program manages: a run from a program folder of
// its own (the program linked into it) refuses to write a save state, a screenshot or a bug
// report over anything under mods/, a replay segment of any run or its sidecars, a slot
// thumbnail, rom.cfg, launcher-window.ini and the other settings files, and leaves each as it
// was; a save slot takes a save state and nothing else.
TEST(WindowControlPort, WritersRefuseTheProgramsManagedFiles)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    const std::string built = program_test::program_path("rez_interp");
    if (!program_test::exists(built) || !program_test::exists(program_test::standin_path()))
        GTEST_SKIP() << "rez_interp or the stand-in cartridge was not built";
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const std::string dir = program_test::scratch_dir("window_port_managed_files");
    const std::string prog = dir + "/prog", replays = dir + "/replays";
    for (const std::string &d : {prog, prog + "/saves", prog + "/mods", replays})
        ::mkdir(d.c_str(), 0777);
    // Another name of the mods folder: a link to it.
    ASSERT_EQ(::symlink((prog + "/mods").c_str(), (dir + "/mods-link").c_str()), 0) << strerror(errno);
    const std::string program = prog + "/rez_interp";
    ASSERT_EQ(::link(built.c_str(), program.c_str()), 0) << strerror(errno);
    const std::string assets = built.substr(0, built.rfind('/') + 1) + "assets";
    ASSERT_EQ(::symlink(assets.c_str(), (prog + "/assets").c_str()), 0) << strerror(errno);
    program_test::write_bytes(dir + "/battery.nes", program_test::battery_standin());
    // Files of the program and of an earlier recording, each with bytes of its own.
    const std::vector<std::string> kept = {
        prog + "/rom.cfg",
        prog + "/launcher-window.ini",
        prog + "/disc.cfg",
        prog + "/bios.cfg",
        prog + "/input.ini",
        prog + "/saves/battery.slot01.cycstate.thumb",
        prog + "/saves/battery.cycstate.thumb",
        replays + "/earlier-000001.cycreplay",
        replays + "/earlier-000001.cycreplay.state",
        replays + "/earlier-000001.cycreplay.config.ini",
        replays + "/earlier-000001.cycreplay.mods.toml",
    };
    for (const std::string &k : kept)
        std::ofstream(k, std::ios::binary) << "bytes of " << k << "\n";
    setenv("PELNOR_REPLAY_RECORD", "1", 1);
    setenv("PELNOR_REPLAY_DIR", replays.c_str(), 1);
    const uint16_t port = window_test::free_port();
    ASSERT_NE(port, 0);
    program_test::background b = program_test::start(
        program, {dir + "/battery.nes", "--hidden", "--exit-after", "100000000", "--tcp", std::to_string(port)}, dir);
    unsetenv("PELNOR_REPLAY_RECORD");
    unsetenv("PELNOR_REPLAY_DIR");
    ASSERT_GT(b.pid, 0);
    ASSERT_TRUE(program_test::wait_until(b, 60, [&] { return program_test::port_answers(port); }));
    linetest::Client client;
    ASSERT_TRUE(client.connect(port));
    int id = 1;
    auto call = [&](const std::string &body) {
        const int n = id++;
        EXPECT_TRUE(client.send("{\"cmd\":" + body + ",\"id\":" + std::to_string(n) + "}\n"));
        return reply_of(client, n);
    };
    auto quoted = [](const std::string &path) {
        char q[2200];
        vorel_json_quote(path.c_str(), q, sizeof q);
        return std::string(q);
    };
    // The run's own recording has begun (a segment beside the earlier one).
    auto own_segment = [&] {
        bool found = false;
        if (DIR *d = opendir(replays.c_str())) {
            while (dirent *e = readdir(d)) {
                const std::string name = e->d_name;
                found = found || (name.rfind("earlier-", 0) != 0 && name.size() > 10 &&
                                  name.compare(name.size() - 10, 10, ".cycreplay") == 0);
            }
            closedir(d);
        }
        return found;
    };
    EXPECT_TRUE(program_test::wait_until(b, 20, own_segment)) << "no replay segment in " << replays;
    // The files the program wrote itself by now: its settings and its mod state.
    std::vector<std::string> paths = kept;
    for (const std::string &own :
         {prog + "/config.ini", prog + "/keybinds.ini", prog + "/mods/state.toml", prog + "/mods/.lock",
          prog + "/mods/packages/demo.pack/1.0/manifest.toml", prog + "/mods/new.png", dir + "/mods-link/new.png"})
        paths.push_back(own);
    std::vector<std::vector<uint8_t>> before;
    std::vector<bool> existed;
    for (const std::string &p : paths) {
        existed.push_back(program_test::exists(p));
        before.push_back(program_test::read_bytes(p));
    }
    const char *const writers[] = {
        "\"save_state\",\"path\":",
        "\"screenshot\",\"path\":",
        "\"screenshot\",\"layer\":\"ui\",\"path\":",
        "\"replay_report\",\"text\":\"a note\",\"path\":",
    };
    for (size_t i = 0; i < paths.size(); i++) {
        for (const char *command : writers) {
            const std::string r = call(command + quoted(paths[i]));
            EXPECT_NE(r.find("\"ok\":false"), std::string::npos) << command << paths[i] << ": " << r;
            EXPECT_NE(r.find("left untouched"), std::string::npos) << command << paths[i] << ": " << r;
            EXPECT_EQ(program_test::exists(paths[i]), existed[i]) << command << paths[i];
            EXPECT_TRUE(program_test::read_bytes(paths[i]) == before[i]) << command << paths[i] << " was changed";
        }
    }
    // A save slot takes a save state, never a picture or an archive.
    for (const std::string &slot : {prog + "/saves/battery.cycstate", prog + "/saves/battery.slot01.cycstate"}) {
        for (size_t w = 1; w < std::size(writers); w++) {
            const std::string r = call(writers[w] + quoted(slot));
            EXPECT_NE(r.find("\"ok\":false"), std::string::npos) << writers[w] << slot << ": " << r;
            EXPECT_NE(r.find("left untouched"), std::string::npos) << writers[w] << slot << ": " << r;
            EXPECT_FALSE(program_test::exists(slot)) << writers[w] << slot;
        }
        const std::string r = call(writers[0] + quoted(slot));
        EXPECT_NE(r.find("\"ok\":true"), std::string::npos) << slot << ": " << r;
        EXPECT_EQ(program_test::read_text(slot).substr(0, 8), "CYCSTATE") << slot;
    }
    // Files that are none of the program's take every writer.
    for (size_t w = 0; w < std::size(writers); w++) {
        const std::string out = dir + "/out" + std::to_string(w) + (w == 0 ? ".state" : w == 3 ? ".zip" : ".png");
        const std::string r = call(writers[w] + quoted(out));
        EXPECT_NE(r.find("\"ok\":true"), std::string::npos) << writers[w] << out << ": " << r;
    }
    const std::string bye = call("\"quit\"");
    EXPECT_NE(bye.find("\"ok\":true"), std::string::npos) << bye;
    program_test::run_result end = program_test::finish(b, 60);
    EXPECT_EQ(end.code, 0) << end.err;
    for (size_t i = 0; i < kept.size(); i++)
        EXPECT_TRUE(program_test::read_bytes(kept[i]) == before[i]) << kept[i] << " was changed";
    unsetenv("SDL_AUDIODRIVER");
}

// The control port's save_state onto a full disk: the folder is a small tmpfs only the run
// sees (a mount namespace made for it). The old state file stays whole, no temporary is left,
// no new file appears and the reply is a failure; once there is room again the state saves.
TEST(WindowControlPort, AFullDiskKeepsTheOldStateFileWholeAndSaysSo)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    const std::string program = program_test::program_path("rez_interp");
    if (!program_test::exists(program) || !program_test::exists(program_test::standin_path()))
        GTEST_SKIP() << "rez_interp or the stand-in cartridge was not built";
    const std::string dir = program_test::scratch_dir("window_port_full_disk");
    program_test::write_bytes(dir + "/battery.nes", program_test::battery_standin());
    const std::string saves = dir + "/small";
    ::mkdir(saves.c_str(), 0777);
    const std::string report = dir + "/report.txt";
    const uint16_t port = window_test::free_port();
    ASSERT_NE(port, 0);
    fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        program_test::background b;
        auto quit = [&](int code, const std::string &text) { program_test::child_quit(b, report, code, text); };
        if (!small_fs::mount_tmpfs(saves, 8 << 20))
            quit(77, std::string("no tmpfs could be mounted (") + strerror(errno) + ")");
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // The replay recording writes to the small disk too, a segment every second.
        setenv("PELNOR_REPLAY_DIR", (saves + "/replays").c_str(), 1);
        setenv("PELNOR_REPLAY_SEGMENT_FRAMES", "60", 1);
        setenv("PELNOR_REPLAY_HISTORY_MIB", "2", 1);
        b = program_test::start(program,
                                {"battery.nes", "--hidden", "--exit-after", "100000000", "--config",
                                 dir + "/config.ini", "--tcp", std::to_string(port), "--save-file", "save.sav"},
                                dir);
        if (b.pid <= 0 || !program_test::wait_until(b, 60, [&] { return program_test::port_answers(port); }))
            quit(1, "the program did not start");
        linetest::Client client;
        if (!client.connect(port))
            quit(1, "no connection to the control port");
        int id = 1;
        auto call = [&](const std::string &body) {
            const int n = id++;
            client.send("{\"cmd\":" + body + ",\"id\":" + std::to_string(n) + "}\n");
            return reply_of(client, n);
        };
        const std::string port_file = saves + "/port.state";
        auto leftovers = [&] {
            std::string left;
            if (DIR *d = opendir(saves.c_str())) {
                while (dirent *e = readdir(d)) {
                    const std::string name = e->d_name;
                    if (name != "." && name != ".." && name != "filler" && name != "port.state" && name != "replays")
                        left += name + " ";
                }
                closedir(d);
            }
            return left;
        };
        auto save_by_port = [&] { return call("\"save_state\",\"path\":\"" + port_file + "\""); };
        std::string r = save_by_port();
        if (r.find("\"ok\":true") == std::string::npos)
            quit(2, "first save_state: " + r);
        const std::vector<uint8_t> old_port = program_test::read_bytes(port_file);
        if (old_port.empty())
            quit(3, "the first save wrote nothing");
        small_fs::fill(saves + "/filler");
        // The replay recording stops and names the cause; the segment it could not finish is
        // removed, and the room that leaves is filled too.
        const std::string stopped = "[replay] recording stopped: replay file write failed: no space left on the disk";
        if (!program_test::wait_until(
                b, 30, [&] { return program_test::read_text(b.dir + "/.stderr").find(stopped) != std::string::npos; }))
            quit(13, "no stop of the replay recording named its cause");
        small_fs::fill(saves + "/filler");
        r = save_by_port();
        if (r.find("\"ok\":false") == std::string::npos ||
            r.find("cannot write the save state file: no space left on the disk") == std::string::npos)
            quit(4, "save_state on a full disk: " + r);
        r = call("\"screenshot\",\"path\":\"" + saves + "/shot.png\"");
        if (r.find("\"ok\":false") == std::string::npos ||
            r.find("cannot write the file: no space left on the disk") == std::string::npos ||
            program_test::file_size(saves + "/shot.png") != -1)
            quit(12, "screenshot on a full disk: " + r);
        r = call("\"save_state\",\"path\":\"" + saves + "/new.state\"");
        if (r.find("\"ok\":false") == std::string::npos || program_test::file_size(saves + "/new.state") != -1)
            quit(5, "a new state file on a full disk: " + r);
        if (program_test::read_bytes(port_file) != old_port)
            quit(7, "a save on a full disk changed the old state file");
        if (!leftovers().empty())
            quit(8, "left on a full disk: " + leftovers());
        ::unlink((saves + "/filler").c_str());
        r = save_by_port();
        if (r.find("\"ok\":true") == std::string::npos || program_test::file_size(port_file) <= 0)
            quit(9, "save_state once there was room: " + r);
        // Recording resumes by itself with a new segment, and a bug report can be asked for.
        const std::string resumed = "[replay] recording resumed with a new segment: ";
        if (!program_test::wait_until(
                b, 30, [&] { return program_test::read_text(b.dir + "/.stderr").find(resumed) != std::string::npos; }))
            quit(14, "the replay recording did not resume once there was room");
        const std::string err = program_test::read_text(b.dir + "/.stderr");
        if (err.find(stopped) != err.rfind(stopped))
            quit(15, "the stop was said more than once");
        const size_t at = err.find(resumed) + resumed.size();
        const std::string segment = err.substr(at, err.find('\n', at) - at);
        if (program_test::read_text(segment).find("\nWHY recording resumed\n") == std::string::npos)
            quit(16, "the resumed segment " + segment + " does not say why it began");
        r = call("\"replay_report\"");
        if (r.find("\"ok\":true") == std::string::npos)
            quit(17, "replay_report after the resume: " + r);
        r = call("\"quit\"");
        program_test::run_result end = program_test::finish(b, 60);
        b.pid = -1;
        if (end.code != 0)
            quit(11, "the run ended with " + std::to_string(end.code) + ": " + end.err);
        quit(0, "ok");
    }
    int status = 0;
    // The child's steps are bounded (replies in 20 s, the run's start and end in 60 s each).
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const std::string said = program_test::read_text(report);
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << said;
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
}

} // namespace

namespace {

// Milliseconds on the monotonic clock.
long long now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

} // namespace

// The control port's slots against connections that never speak: eight of them (one sending
// half a line) hold every slot, yet a ninth client is answered within seconds, because a
// connection with no complete line a few seconds after connecting is closed; a client that has
// spoken keeps its slot through a longer silence.
TEST(WindowControlPort, ConnectionsThatNeverSpeakGiveTheirSlotsBack)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    const std::string program = program_test::program_path("rez_interp");
    if (!program_test::exists(program) || !program_test::exists(program_test::standin_path()))
        GTEST_SKIP() << "rez_interp or the stand-in cartridge was not built";
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const std::string dir = program_test::scratch_dir("window_port_silent_slots");
    const uint16_t port = window_test::free_port();
    ASSERT_NE(port, 0);
    program_test::background b =
        program_test::start(program,
                            {program_test::standin_path(), "--hidden", "--exit-after", "100000000", "--config",
                             dir + "/config.ini", "--tcp", std::to_string(port)},
                            dir);
    unsetenv("SDL_AUDIODRIVER");
    ASSERT_GT(b.pid, 0);
    ASSERT_TRUE(program_test::wait_until(b, 60, [&] { return program_test::port_answers(port); }));
    // A client that speaks first, then stays silent past the first-line time.
    linetest::Client early;
    ASSERT_TRUE(early.connect(port));
    ASSERT_TRUE(early.send("{\"cmd\":\"ping\",\"id\":1}\n"));
    EXPECT_NE(reply_of(early, 1).find("\"ok\":true"), std::string::npos);
    linetest::Client silent[7];
    for (linetest::Client &c : silent)
        ASSERT_TRUE(c.connect(port));
    ASSERT_TRUE(silent[0].send("{\"cmd\":\"ping\"")); // half a line: not yet a request
    program_test::sleep_ms(300);                      // the silent ones have their slots before the newcomer
    linetest::Client newcomer;
    ASSERT_TRUE(newcomer.connect(port));
    const long long asked = now_ms();
    ASSERT_TRUE(newcomer.send("{\"cmd\":\"ping\",\"id\":2}\n"));
    const std::string answer = reply_of(newcomer, 2, 20000);
    const long long waited = now_ms() - asked;
    EXPECT_NE(answer.find("\"ok\":true"), std::string::npos) << "no answer within 20 s";
    EXPECT_LT(waited, 12000) << "the newcomer waited for the silent connections' idle time";
    // The silent connections were closed by the program.
    for (linetest::Client &c : silent) {
        for (int i = 0; i < 500 && !c.closed(); i++) {
            c.drain();
            pl_socket_wait(c.socket(), 1, 0, 20);
        }
        EXPECT_TRUE(c.closed());
        EXPECT_EQ(c.received(), "");
    }
    // The client that spoke is still served after more than the first-line time of silence.
    early.drain();
    EXPECT_FALSE(early.closed());
    ASSERT_TRUE(early.send("{\"cmd\":\"ping\",\"id\":3}\n"));
    EXPECT_NE(reply_of(early, 3).find("\"ok\":true"), std::string::npos);
    // "help" describes the rule.
    ASSERT_TRUE(newcomer.send("{\"cmd\":\"help\",\"id\":4}\n"));
    EXPECT_NE(reply_of(newcomer, 4).find("a connection that sends no complete line within 5 s of connecting is closed"),
              std::string::npos);
    ::kill(b.pid, SIGTERM);
    program_test::run_result r = program_test::finish(b, 60);
    EXPECT_EQ(r.code, 0) << r.err;
}

// A mods folder whose state.toml is a FIFO: the window program starts with the default
// selection, says once that it will not be saved, plays its frames and leaves the FIFO alone
// (it never opens it, so nothing waits on it).
TEST(WindowMods, AStateFileThatIsAFifoStillPlays)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    const std::string program = program_test::program_path("zorvan4");
    if (!program_test::exists(program) || !program_test::exists(program_test::standin_path()))
        GTEST_SKIP() << "zorvan4 or the stand-in cartridge was not built";
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const std::string dir = program_test::scratch_dir("window_mods_fifo");
    ::mkdir((dir + "/mods").c_str(), 0777);
    const std::string fifo = dir + "/mods/state.toml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    program_test::run_result r =
        program_test::run_bounded(program,
                                  {program_test::standin_path(), "--hidden", "--uncapped", "--exit-after", "30",
                                   "--config", dir + "/config.ini", "--mods-root", dir + "/mods"},
                                  dir, 120);
    unsetenv("SDL_AUDIODRIVER");
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string said = "[Mods] " + fifo +
                             " is a FIFO, not a regular file: starting with the default mod selection, which will not "
                             "be saved (the file is left as it is)\n";
    const size_t at = r.err.find(said);
    EXPECT_NE(at, std::string::npos) << r.err;
    if (at != std::string::npos) {
        EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << "said twice: " << r.err;
        EXPECT_EQ(r.err.find("will not be saved", at + said.size()), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.err.find("cannot publish mod state"), std::string::npos) << r.err;
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
