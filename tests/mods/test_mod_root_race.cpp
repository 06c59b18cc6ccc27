// NES mod runtime with real processes on one mods root: two copies committing state.toml while a
// third reads it, a start-up clean-up while another copy installs, and a removal killed part-way
// followed by a restart.
#include "mod_runtime_fixture.h"
#include "platform/pl_file.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using namespace pelnor;

namespace {

// Uses the steady clock, so a change of the system time cannot shorten or stretch a timeout.
long long now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs body in a child process; its result (0..255) is the exit status. The child leaves at
// once (no test teardown, no destructors of the parent's records).
pid_t in_child(const std::function<int()> &body)
{
    // Empties the stdio buffers before the process is copied; otherwise the child would hold the
    // parent's pending output too and could write it a second time.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Stays 255 if body throws, so an exception reaches the parent as a failure.
        int r = 255;
        try {
            r = body();
        } catch (...) {
        }
        // Only the low 8 bits of an exit status reach the parent, where 256 would look like 0 and
        // pass as success. Results outside the range are therefore clamped to 255.
        _exit(r < 0 ? 255 : r > 255 ? 255 : r);
    }
    return pid;
}

// Waits for a child up to timeout_ms (then kills it): its exit status, or -1.
int reap(pid_t pid, int timeout_ms)
{
    const long long end = now_ms() + timeout_ms;
    int status = 0;
    while (now_ms() < end) {
        // Polls every 5 ms without blocking, so the time limit can be kept. A child ended by a
        // signal has no exit status and gives -1.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(5000);
    }
    kill(pid, SIGKILL);
    // Waits once more after the kill, so that no zombie process is left.
    waitpid(pid, &status, 0);
    return -1;
}

bool start(const fs::path &root) { return mod_runtime_initialize(root, "zorvan-4-usa", "2bc67aa8", nullptr); }

// A package archive of `files` small files beside its manifest (Python's zipfile writes it).
void make_archive(const fs::path &work, const fs::path &out, const std::string &version, int files)
{
    // Writes the manifest to a file first, and the script reads it from there, which avoids
    // quoting TOML inside Python source. The many small files are there to give installs and
    // removals a duration in which another process can step in.
    const std::string manifest = modtest::manifest_text("", "demo.pack", version);
    modtest::write_file(work / "manifest.in", manifest);
    ASSERT_TRUE(modtest::run_python(work, "import zipfile\n"
                                          "with zipfile.ZipFile('" +
                                              out.string() +
                                              "', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                              "    z.writestr('manifest.toml', open('" +
                                              (work / "manifest.in").string() +
                                              "', 'rb').read())\n"
                                              "    for i in range(" +
                                              std::to_string(files) +
                                              "):\n"
                                              "        z.writestr('data/f%05d.bin' % i, b'x' * 64)\n"));
}

// Lists what an interrupted install, removal, replacement or file write leaves at the top of the
// root. rfind(prefix, 0) == 0 is a starts-with test. A root that cannot be opened gives an empty
// list, because the error goes to ec.
std::vector<std::string> leftovers(const fs::path &root)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(root, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(".staging-", 0) == 0 || name.rfind(".removing-", 0) == 0 || name.rfind(".replaced-", 0) == 0 ||
            name.find(".tmp") != std::string::npos)
            out.push_back(name);
    }
    return out;
}

// Puts the mods root in a subfolder, so archives, marker files and reports of the tests lie beside
// it and are not scanned as part of it.
class ModRootRace : public modtest::ModRuntimeTest {
protected:
    fs::path root;
    void SetUp() override
    {
        ModRuntimeTest::SetUp();
        root = dir.path / "mods";
        fs::create_directories(root);
    }
};

} // namespace

TEST_F(ModRootRace, TwoCopiesCommittingWhileAThirdReadsSeeOnlyWholeFiles)
{
    const int commits = 400;
    // Each writer is a process with its own copy of state(), so the two share nothing but the
    // files under root. Exit code 250 means the start failed; it cannot be confused with a count
    // of failed commits, which stops at 200.
    auto writer = [&](const char *version) {
        return in_child([&, version] {
            if (!start(root))
                return 250;
            state().selections["demo.pack"].version = version;
            int failed = 0;
            for (int i = 0; i < commits; i++)
                failed += nes_mod_runtime_commit_c("") == 1 ? 0 : 1;
            return failed > 200 ? 200 : failed;
        });
    };
    // Works out beforehand the two texts the writers may produce. Any other content the reader
    // sees is a torn or mixed file.
    std::map<std::string, PackageSelection> one, two;
    one["demo.pack"].version = "1.0";
    two["demo.pack"].version = "2.0";
    const std::string text_one = state_text(one), text_two = state_text(two);
    const fs::path done = dir.path / "writers-done";
    pid_t reader = in_child([&] {
        int bad = 0, reads = 0;
        // Reads until the parent creates the marker, with an upper bound in case it never appears.
        // A read that fails, for instance before the first commit, is not counted.
        for (int i = 0; i < 200000 && !fs::exists(done); i++) {
            uint8_t *data = nullptr;
            size_t size = 0;
            int r = pl_file_read_whole((root / "state.toml").c_str(), 0, 1 << 20, &data, &size);
            if (r == PL_FILE_READ_OK) {
                const std::string text((const char *)data, size);
                reads++;
                bad += text != text_one && text != text_two;
            }
            std::free(data);
        }
        // Packs the outcome into one exit code: 0 is good, 99 means nothing was ever read, and 101
        // to 200 is 100 plus the number of bad reads. Three bad reads give 103.
        return bad > 0 ? 100 + (bad > 100 ? 100 : bad) : reads > 0 ? 0 : 99;
    });
    pid_t a = writer("1.0"), b = writer("2.0");
    EXPECT_EQ(reap(a, 120000), 0) << "commits of the first copy failed";
    EXPECT_EQ(reap(b, 120000), 0) << "commits of the second copy failed";
    // Written only after both writers have ended, so the reader covers the whole time of their
    // commits.
    modtest::write_file(done, "");
    EXPECT_EQ(reap(reader, 60000), 0) << "the reader saw a state.toml that was neither copy's whole text";
    // Either writer may have been last, so both texts are right.
    const std::string last = modtest::read_file(root / "state.toml");
    EXPECT_TRUE(last == text_one || last == text_two) << last;
    EXPECT_EQ(leftovers(root), std::vector<std::string>{});
}

TEST_F(ModRootRace, AStartUpCleanUpLeavesAnotherCopysInstallAlone)
{
    const fs::path archive = dir.path / "demo.nesmod";
    make_archive(dir.path, archive, "1.0", 600);
    ASSERT_TRUE(start(root)) << rt.last_error;
    const fs::path done = dir.path / "installer-done";
    pid_t installer = in_child([&] {
        int failed = 0;
        if (!start(root))
            return 250;
        // Each round removes what it installed, so the next install starts without the version.
        // Calling the functions directly spares the child a provider table.
        for (int i = 0; i < 25; i++) {
            if (provider_install(nullptr, archive.c_str()) != 1) {
                fprintf(stderr, "install %d: %s\n", i, state().last_error.c_str());
                failed++;
            } else if (provider_remove(nullptr, "demo.pack", "1.0") != 1) {
                fprintf(stderr, "removal %d: %s\n", i, state().last_error.c_str());
                failed++;
            }
        }
        // Tells the starter to stop, also when some rounds have failed.
        modtest::write_file(done, "");
        return failed;
    });
    pid_t starter = in_child([&] {
        int starts = 0;
        // Each start runs the clean-up again while the other process may be in the middle of an
        // install, whose working folder must not be taken for an abandoned one.
        for (int i = 0; i < 100000 && !fs::exists(done); i++)
            starts += start(root) ? 1 : 0;
        // At least one start has to succeed, or the test would have proved nothing.
        return starts > 0 ? 0 : 1;
    });
    EXPECT_EQ(reap(installer, 120000), 0) << "the other copy's start-up took an install or a removal away";
    EXPECT_EQ(reap(starter, 30000), 0);
    ASSERT_TRUE(start(root)) << rt.last_error;
    EXPECT_EQ(leftovers(root), std::vector<std::string>{});
}

TEST_F(ModRootRace, AKilledRemovalLeavesTheVersionWholeOrGoneAndARestartFinishesIt)
{
    // Enough files that the removal is still busy when the kill arrives after its first deletion.
    const int files = 3000;
    const fs::path archive = dir.path / "demo.nesmod";
    make_archive(dir.path, archive, "1.0", files);
    ASSERT_TRUE(start(root)) << rt.last_error;
    ASSERT_EQ(provider_install(nullptr, archive.c_str()), 1) << rt.last_error;
    const fs::path version = root / "packages" / "demo.pack" / "1.0";
    // The first file deleted under the version's data folder (wherever that folder is by then)
    // ends the removing process at once.
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    // The watch has to exist before the remover is started, or the first deletions would be
    // missed. It is tied to the directory itself and not to its path, so it keeps working when the
    // folder is renamed.
    ASSERT_GE(inotify_add_watch(watch, (version / "data").c_str(), IN_DELETE), 0);
    pid_t remover = in_child([&] {
        if (!start(root))
            return 250;
        return provider_remove(nullptr, "demo.pack", "1.0") == 1 ? 0 : 1;
    });
    bool killed = false;
    // Waits in steps of 50 ms for up to 30 seconds. Any event means that a file is gone, and
    // SIGKILL gives the remover no chance to tidy up.
    for (long long end = now_ms() + 30000; !killed && now_ms() < end;) {
        pollfd p{watch, POLLIN, 0};
        if (poll(&p, 1, 50) == 1) {
            kill(remover, SIGKILL);
            killed = true;
        }
    }
    close(watch);
    // Collects the killed child. Its result is ignored, since -1 is what a killed process gives.
    reap(remover, 30000);
    ASSERT_TRUE(killed) << "the removal deleted nothing";

    // The version is whole or gone; a restart finishes the removal and the version installs again.
    if (fs::exists(version)) {
        // If the folder still has its old name, then no file may be missing from it: the manifest
        // and all 3000 data files have to be there.
        EXPECT_TRUE(fs::exists(version / "manifest.toml"));
        size_t left = 0;
        for (const auto &e : fs::directory_iterator(version / "data"))
            left += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(left, (size_t)files) << "a killed removal left a version with some of its files";
    }
    // The child changed only its own memory and the disk, so the parent has to scan again to learn
    // what is left.
    ASSERT_TRUE(start(root)) << rt.last_error;
    EXPECT_EQ(leftovers(root), std::vector<std::string>{});
    // The kill may fall on either side, so both outcomes are allowed. A version that is gone must
    // also be missing from the catalog and has to install again, after which both paths meet in
    // the same final checks.
    if (!fs::exists(version)) {
        EXPECT_TRUE(rt.catalog["demo.pack"].empty());
        ASSERT_EQ(provider_install(nullptr, archive.c_str()), 1) << rt.last_error;
    }
    EXPECT_EQ(rt.catalog["demo.pack"].size(), 1u);
    size_t now_there = 0;
    for (const auto &e : fs::directory_iterator(version / "data"))
        now_there += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(now_there, (size_t)files);
}

namespace {

// Sends the text in one write, because the kernel takes an id map only as a single write. A short
// write counts as failure.
bool write_proc(const char *path, const std::string &text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    return ok;
}

// In a child: a mount namespace of its own (inside a user namespace when that is needed) with a
// tmpfs of `bytes` at `at`. False when the system allows neither.
bool small_tmpfs(const fs::path &at, size_t bytes)
{
    // The ids are read before unshare(), since in a new user namespace without a map the process
    // no longer sees its own.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWNS) != 0) {
        // Without the privilege for a mount namespace, a user namespace is created along with it,
        // which grants that privilege inside.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        // An unprivileged process may write gid_map only after setgroups has been denied. The maps
        // then make the caller root inside: "0 1000 1" maps id 0 within to id 1000 outside, for
        // one id.
        write_proc("/proc/self/setgroups", "deny");
        if (!write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    // Makes all mounts private first, so the tmpfs does not spread to the parent's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    return mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + std::to_string(bytes)).c_str()) == 0;
}

// Fills the file system of `file` up.
void fill(const fs::path &file)
{
    int fd = pl_file_open_write(file.c_str(), PL_FILE_NEW);
    std::vector<char> block(4096, 'f');
    while (fd >= 0 && pl_file_write_all(fd, block.data(), block.size()))
        ;
    // The 4096-byte blocks stop when one no longer fits. Halving the size from 512 down to 1 then
    // uses up the remainder, so not even a small file finds room.
    for (size_t n = 512; fd >= 0 && n > 0; n /= 2)
        while (pl_file_write_all(fd, block.data(), n))
            ;
    pl_file_close(fd);
}

} // namespace

TEST_F(ModRootRace, AFullDiskKeepsTheOldStateFileAndTheSelectionInMemoryAndNamesTheReasonOfAFailedInstall)
{
    const fs::path archive = dir.path / "demo.nesmod";
    make_archive(dir.path, archive, "1.0", 40);
    // The report lies outside the small file system and can still be written when that is full. It
    // carries the reason that the exit code alone cannot.
    const fs::path small = dir.path / "small", report = dir.path / "report.txt";
    fs::create_directories(small);
    // Runs in a child because the namespaces belong to the process, and the mount disappears with
    // it. The returns use the comma operator to write the reason and then give a code. The stream
    // is closed when the lambda ends, before _exit(), which would not flush it.
    pid_t child = in_child([&]() -> int {
        std::ofstream out(report);
        if (!small_tmpfs(small, 256 << 10)) {
            out << "no tmpfs could be mounted (" << strerror(errno) << ")";
            return 77;
        }
        const fs::path mods = small / "mods";
        if (!start(mods))
            return out << "start: " << state().last_error, 1;
        state().selections["demo.pack"].version = "1.0";
        if (nes_mod_runtime_commit_c("") != 1)
            return out << "first commit: " << state().last_error, 2;
        const std::string old = modtest::read_file(mods / "state.toml");
        fill(small / "filler");
        // 300 entries with 60-character versions make at least 18000 bytes of state text, far more
        // than the filled disk can take.
        for (int i = 0; i < 300; i++)
            state().selections["pack" + std::to_string(i) + ".long.name"].version = std::string(60, 'v');
        // A full disk keeps the selection in memory for the run: the commit goes on.
        if (nes_mod_runtime_commit_c("") != 1)
            return out << "a commit on a full disk failed: " << state().last_error, 3;
        if (!state().has_commit || !state().last_error.empty())
            return out << "commit on a full disk: " << state().last_error, 4;
        // The failed write must not have touched the existing file, so the next start would still
        // read a complete, older selection.
        if (modtest::read_file(mods / "state.toml") != old)
            return out << "the old state.toml changed", 5;
        if (!leftovers(mods).empty())
            return out << "left: " << leftovers(mods)[0], 6;
        if (provider_install(nullptr, archive.c_str()) != 0)
            return out << "an install on a full disk succeeded", 7;
        const std::string install_error = state().last_error;
        if (install_error.find("the disk is full") == std::string::npos)
            return out << "install on a full disk: " << install_error, 8;
        if (!leftovers(mods).empty() || fs::exists(mods / "packages" / "demo.pack" / "1.0"))
            return out << "a failed install left something", 9;
        // With space again, the commit has to change the file. That also shows that the selection
        // made while the disk was full was kept in memory.
        fs::remove(small / "filler");
        if (nes_mod_runtime_commit_c("") != 1 || modtest::read_file(mods / "state.toml") == old)
            return out << "commit after space came back: " << state().last_error, 10;
        out << "ok: " << install_error;
        return 0;
    });
    const int r = reap(child, 60000);
    const std::string said = modtest::read_file(report);
    // 77 means that the system allows no such mount, which says nothing about the runtime, so the
    // test is skipped and not failed.
    if (r == 77)
        GTEST_SKIP() << said;
    EXPECT_EQ(r, 0) << said;
    std::printf("%s\n", said.c_str());
}
