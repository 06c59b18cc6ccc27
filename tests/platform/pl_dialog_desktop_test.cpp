// The desktop's dialogs through stand-in zenity and kdialog scripts on a test PATH: the
// argument vector each dialog gets, a choice, a cancel and a failure told apart, the bounded
// wait, the search (absolute PATH folders only, a display needed), no shell in between.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pl_dialog.h"

namespace {

// The stand-in writes each argument on a line of STANDIN_LOG and answers by STANDIN_MODE.
const char kStandin[] = "#!/bin/sh\n"
                        "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$STANDIN_LOG\"; done\n"
                        "case \"$STANDIN_MODE\" in\n"
                        "  choose) printf '%s\\n' \"$STANDIN_ANSWER\"; exit 0;;\n"
                        "  ok) exit 0;;\n"
                        "  cancel) exit 1;;\n"
                        "  fail) exit 3;;\n"
                        "  hang) exec /bin/sleep 30;;\n"
                        "esac\n"
                        "exit 4\n";

class DesktopDialog : public testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/pl-dialog-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        bin_ = dir_ + "/bin";
        mkdir(bin_.c_str(), 0700);
        log_ = dir_ + "/args";
        for (const char *v : {"PATH", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP"}) {
            const char *was = getenv(v);
            saved_.push_back({v, was ? std::string(was) : std::string("\x01")});
        }
        setenv("PATH", bin_.c_str(), 1);
        setenv("DISPLAY", ":99", 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("XDG_CURRENT_DESKTOP");
        setenv("STANDIN_LOG", log_.c_str(), 1);
    }
    void TearDown() override
    {
        pl_dialog_set_backend(nullptr);
        pl_dialog_desktop_set_timeout(0);
        for (const auto &kv : saved_) {
            if (kv.second == "\x01")
                unsetenv(kv.first);
            else
                setenv(kv.first, kv.second.c_str(), 1);
        }
        std::string rm = "rm -rf '" + dir_ + "'";
        (void)!system(rm.c_str());
    }
    void tool(const char *name)
    {
        std::string path = bin_ + "/" + name;
        std::ofstream(path) << kStandin;
        chmod(path.c_str(), 0755);
    }
    // Installs the desktop backend; 1 when a tool was found.
    int install()
    {
        pl_dialog_backend b;
        int found = pl_dialog_desktop_backend(&b);
        if (found)
            pl_dialog_set_backend(&b);
        return found;
    }
    std::vector<std::string> args()
    {
        std::ifstream in(log_);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        unlink(log_.c_str());
        return out;
    }
    std::string dir_, bin_, log_;
    std::vector<std::pair<const char *, std::string>> saved_;
};

TEST_F(DesktopDialog, ZenityAnswersChoiceCancelAndFailureApart)
{
    tool("zenity");
    ASSERT_EQ(install(), 1);
    EXPECT_STREQ(pl_dialog_desktop_name(), "zenity");
    EXPECT_EQ(pl_dialog_available(), 1);
    const char *patterns[] = {"*.nes", "*.Zip"};
    struct Case {
        const char *mode;
        const char *answer; // null: no path
        int failed;
    } cases[] = {
        {"choose", "/games/a b.nes", 0},
        {"cancel", nullptr, 0},
        {"fail", nullptr, 1},
        {"ok", nullptr, 0}, // exit 0 without a path: nothing chosen
    };
    for (const Case &c : cases) {
        setenv("STANDIN_MODE", c.mode, 1);
        setenv("STANDIN_ANSWER", "/games/a b.nes", 1);
        const char *got = pl_dialog_open_file("Select game file", "", 2, patterns, "NES ROM (.nes, .zip)", 0);
        if (c.answer)
            EXPECT_STREQ(got, c.answer) << c.mode;
        else
            EXPECT_EQ(got, nullptr) << c.mode;
        EXPECT_EQ(pl_dialog_last_failed(), c.failed) << c.mode;
        EXPECT_EQ(args(), (std::vector<std::string>{"--file-selection", "--title=Select game file",
                                                    "--file-filter=NES ROM (.nes, .zip) | *.nes *.NES *.zip *.ZIP"}))
            << c.mode;
    }
}

TEST_F(DesktopDialog, ZenitySaveFolderAndBoxArguments)
{
    tool("zenity");
    ASSERT_EQ(install(), 1);
    setenv("STANDIN_MODE", "choose", 1);
    setenv("STANDIN_ANSWER", "/cards/new.mcd", 1);
    const char *cards[] = {"*.mcd", "*"};
    EXPECT_STREQ(pl_dialog_save_file("Save Card As", "/cards/old.mcd", 2, cards, "PS1 memory cards"), "/cards/new.mcd");
    EXPECT_EQ(args(),
              (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite", "--title=Save Card As",
                                        "--filename=/cards/old.mcd", "--file-filter=PS1 memory cards | *.mcd *.MCD",
                                        "--file-filter=All files | *"}));
    setenv("STANDIN_ANSWER", "/saves", 1);
    EXPECT_STREQ(pl_dialog_select_folder("Choose folder", "/home/me"), "/saves");
    EXPECT_EQ(args(), (std::vector<std::string>{"--file-selection", "--directory", "--title=Choose folder",
                                                "--filename=/home/me/"}));
    // A box shows its text as it is (no markup); exit 0 is ok, 1 is no.
    setenv("STANDIN_MODE", "ok", 1);
    EXPECT_EQ(pl_dialog_message_box("Select file", "<b>a.rom</b> is not supported", "ok", "warning", 1), 1);
    EXPECT_EQ(args(), (std::vector<std::string>{"--warning", "--no-markup", "--title=Select file",
                                                "--text=<b>a.rom</b> is not supported"}));
    setenv("STANDIN_MODE", "cancel", 1);
    EXPECT_EQ(pl_dialog_message_box("Quit", "Leave?", "yesno", "question", 1), 0);
    EXPECT_EQ(args(), (std::vector<std::string>{"--question", "--no-markup", "--title=Quit", "--text=Leave?"}));
    // A failed question is answered "no", never a silent "yes".
    setenv("STANDIN_MODE", "fail", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(pl_dialog_message_box("Quit", "Leave?", "yesno", "question", 1), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Leave?"), std::string::npos);
}

TEST_F(DesktopDialog, TextsReachTheToolAsOneArgumentWithoutAShell)
{
    tool("zenity");
    ASSERT_EQ(install(), 1);
    setenv("STANDIN_MODE", "cancel", 1);
    std::string marker = dir_ + "/touched";
    std::string title = "x\"; touch " + marker + "; echo \"$(touch " + marker + ")`touch " + marker + "`";
    EXPECT_EQ(pl_dialog_open_file(title.c_str(), "", 0, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(args(), (std::vector<std::string>{"--file-selection", "--title=" + title}));
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    // A pattern that is not a plain "*.ext" never reaches the tool's filter; a "|" in the
    // description cannot start another field.
    const char *odd[] = {"*.nes; rm -rf /", "*.fds"};
    EXPECT_EQ(pl_dialog_open_file("T", "", 2, odd, "a | b", 0), nullptr);
    EXPECT_EQ(args(), (std::vector<std::string>{"--file-selection", "--title=T", "--file-filter=a / b | *.fds *.FDS"}));
}

TEST_F(DesktopDialog, AToolThatHangsIsKilledAfterTheBoundAndCountsAsFailed)
{
    tool("zenity");
    ASSERT_EQ(install(), 1);
    setenv("STANDIN_MODE", "hang", 1);
    pl_dialog_desktop_set_timeout(300);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pl_dialog_select_folder("Folder", ""), nullptr);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(pl_dialog_last_failed(), 1);
    EXPECT_GE(seconds, 0.25); // it was waited for
    EXPECT_LT(seconds, 20.0); // far below the stand-in's 30 s: it was killed
}

TEST_F(DesktopDialog, SearchTakesAbsoluteFoldersAndNeedsADisplay)
{
    // Nothing on PATH: no desktop dialogs.
    EXPECT_EQ(install(), 0);
    EXPECT_STREQ(pl_dialog_desktop_name(), "");
    // A relative PATH entry is never searched, even when it holds the tool.
    std::string rel = dir_ + "/rel";
    mkdir(rel.c_str(), 0700);
    std::string path = rel + "/zenity";
    std::ofstream(path) << kStandin;
    chmod(path.c_str(), 0755);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    setenv("PATH", ("rel::" + bin_).c_str(), 1);
    EXPECT_EQ(install(), 0);
    ASSERT_EQ(chdir(cwd), 0);
    // Found, but without a display there is none to show.
    tool("zenity");
    unsetenv("DISPLAY");
    EXPECT_EQ(install(), 0);
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    EXPECT_EQ(install(), 1);
}

TEST_F(DesktopDialog, KdialogWhenAloneOrInAKdeSession)
{
    tool("kdialog");
    ASSERT_EQ(install(), 1);
    EXPECT_STREQ(pl_dialog_desktop_name(), "kdialog");
    setenv("STANDIN_MODE", "choose", 1);
    setenv("STANDIN_ANSWER", "/games/b.nes", 1);
    const char *patterns[] = {"*.nes"};
    EXPECT_STREQ(pl_dialog_open_file("Select game file", "", 1, patterns, "NES ROM (.nes)", 0), "/games/b.nes");
    EXPECT_EQ(args(), (std::vector<std::string>{"--title", "Select game file", "--getopenfilename", "",
                                                "NES ROM  .nes  (*.nes *.NES)"}));
    setenv("STANDIN_MODE", "fail", 1);
    EXPECT_EQ(pl_dialog_select_folder("Folder", "/x"), nullptr);
    EXPECT_EQ(pl_dialog_last_failed(), 1);
    args();
    // Both present: zenity, except in a KDE session.
    tool("zenity");
    EXPECT_EQ(install(), 1);
    EXPECT_STREQ(pl_dialog_desktop_name(), "zenity");
    setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
    EXPECT_EQ(install(), 1);
    EXPECT_STREQ(pl_dialog_desktop_name(), "kdialog");
}

} // namespace
