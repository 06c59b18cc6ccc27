// Session glue and the diagnostics log: the mod-start note (also with mods off) and the frame
// heartbeat, seen in the log file of a child process.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/rez_diagnostics.h"
#include "runtime/rez_run.h"
#include "runtime/rez_session.h"

namespace {

std::string read_log(const std::string &dir)
{
    std::string text;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return text;
    while (struct dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        // The length test comes first because size() - 4 would wrap for names such as "." and
        // "..", and compare would then throw.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".log") != 0)
            continue;
        if (FILE *f = std::fopen((dir + "/" + name).c_str(), "rb")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
                text.append(buffer, n);
            std::fclose(f);
        }
    }
    closedir(d);
    return text;
}

TEST(SessionLog, ModStartNoteAndFrameHeartbeat)
{
    std::string pattern = std::string(REZ_BINARY_DIR) + "/tmp-session-log-XXXXXX";
    // mkdtemp writes the real name over the X's, so it needs a writable, terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(mkdtemp(buffer.data()), nullptr);
    const std::string dir = buffer.data();

    // Output still buffered would otherwise be copied by fork and could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child does the logging, so the environment variable and the diagnostics state stay out
    // of the test process. It must not return into the test runner, so it leaves through _exit,
    // with ok turned into its status.
    if (pid == 0) {
        setenv("PELNOR_DIAGNOSTICS_DIR", dir.c_str(), 1);
        rez_diagnostics_startup();
        char msg[128] = "";
        int ok = rez_session_mods_init(nullptr, msg, sizeof msg);          // mods stay off
        ok = ok && rez_session_mods_start("game.nes", 0, msg, sizeof msg); // still notes
        // The heartbeat line is expected to carry this number, as "frame=1 ".
        rez_ring_frame = 1;
        rez_session_frame_end();
        rez_diagnostics_exit(0);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string log = read_log(dir);
    EXPECT_NE(log.find("[diagnostics] starting selected mod plugins\n"), std::string::npos) << log;
    EXPECT_NE(log.find("heartbeat frame=1 "), std::string::npos) << log;
    // Mods stay off, so the note about a ready catalog must be absent even though the start note
    // is written.
    EXPECT_EQ(log.find("mod catalog ready"), std::string::npos) << log;
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

} // namespace
