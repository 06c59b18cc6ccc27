// The owner-only mode change of a secret file: a regular file becomes 0600; a FIFO, a link or
// a folder under the name is refused at once and left as it is.
#include "platform/pl_secret.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

std::string scratch()
{
    std::string base = ::testing::TempDir() + "pl_secret_XXXXXX";
    char *made = mkdtemp(&base[0]);
    return made ? std::string(made) : std::string();
}

mode_t mode_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

TEST(SecretFile, MakePrivateChangesRegularFilesOnlyAndNeverWaits)
{
    const std::string dir = scratch();
    ASSERT_FALSE(dir.empty());
    const std::string plain = dir + "/plain", fifo = dir + "/fifo", link = dir + "/link", folder = dir + "/folder";
    FILE *f = fopen(plain.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("secret", f);
    fclose(f);
    ASSERT_EQ(chmod(plain.c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(symlink(plain.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const struct {
        std::string path;
        int result;
        mode_t after;
    } cases[] = {
        {fifo, 0, 0644}, {link, 0, 0}, {folder, 0, 0755}, {plain, 1, 0600}, {dir + "/missing", 0, 0},
    };
    for (const auto &c : cases) {
        // In a child given 20 s: a FIFO without a writer must not hold the caller.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            _exit(pl_secret_file_make_private(c.path.c_str()) == c.result ? 0 : 1);
        int status = 0;
        bool done = false;
        for (int i = 0; i < 2000 && !done; i++) {
            done = waitpid(child, &status, WNOHANG) == child;
            if (!done)
                usleep(10000);
        }
        if (!done) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        EXPECT_TRUE(done) << c.path << ": did not come back";
        EXPECT_TRUE(done && WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.path;
        if (c.path != link) {
            EXPECT_EQ(mode_of(c.path), c.after) << c.path;
        } else {
            EXPECT_EQ(mode_of(plain), 0644u) << "a link lent its target the mode change";
        }
    }
    EXPECT_EQ(mode_of(plain), 0600u);
}
