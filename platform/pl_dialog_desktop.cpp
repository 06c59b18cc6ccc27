// The desktop's dialogs on Linux and other POSIX desktops: zenity or kdialog, looked for at
// run time in the absolute folders of PATH and started through pl_process (absolute path,
// argument vector, no shell), their answer read from their standard output. Windows:
// pl_dialog_desktop_win.cpp.
#ifndef _WIN32
#include "platform/pl_dialog.h"
#include "platform/pl_env.h"
#include "platform/pl_file.h"
#include "platform/pl_process.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

enum Tool { kNone = 0, kZenity = 1, kKdialog = 2 };

struct Desktop {
    Tool tool = kNone;
    std::string program; // absolute path of the tool
    std::string answer;  // the last chosen path
    int failed = 0;      // the last dialog could not be shown
};

Desktop g_desktop;
int g_timeout_ms = 15 * 60 * 1000;

// The whole value of the environment variable name; false (out empty) when it is not set.
bool env_text(const char *name, std::string &out)
{
    out.clear();
    long length = pl_env_lookup(name, nullptr, 0);
    if (length < 0)
        return false;
    std::vector<char> value((size_t)length + 1);
    pl_env_lookup(name, value.data(), value.size());
    out.assign(value.data());
    return true;
}

// The first executable file called name in the absolute folders of PATH (relative and empty
// entries are skipped: they would make the answer depend on the working folder).
std::string find_on_path(const char *name)
{
    std::string all;
    if (!env_text("PATH", all))
        return std::string();
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos)
            end = all.size();
        std::string folder = all.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder[0] != '/')
            continue;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        std::string candidate = folder + "/" + name;
        if (pl_process_executable(candidate.c_str()))
            return candidate;
    }
    return std::string();
}

bool kde_session()
{
    std::string desktop;
    return env_text("XDG_CURRENT_DESKTOP", desktop) && desktop.find("KDE") != std::string::npos;
}

bool have_display()
{
    return pl_env_lookup("DISPLAY", nullptr, 0) > 0 || pl_env_lookup("WAYLAND_DISPLAY", nullptr, 0) > 0;
}

enum RunResult { kChosen = 1, kCancelled = 0, kFailed = -1 };

// Runs the tool with args (after the program) and waits for it at most g_timeout_ms; the
// answer is its standard output without the one line end the tool adds. Exit status 0 is an
// answer (a message box's is empty), 1 a cancel (both tools), anything else, a signal, a time-out or a failed start a
// failure. zenity also exits with 1 when it cannot open the display, so without a display
// nothing is started and the dialog counts as failed.
RunResult run_tool(const std::vector<std::string> &args, std::string &answer)
{
    answer.clear();
    if (g_desktop.tool == kNone || !have_display())
        return kFailed;
    std::string tmp;
    std::string base = (env_text("TMPDIR", tmp) && tmp[0] == '/') ? tmp : "/tmp";
    std::string folder = base + "/pl-dialog-XXXXXX";
    std::vector<char> name(folder.begin(), folder.end());
    name.push_back(0);
    if (!mkdtemp(name.data()))
        return kFailed;
    folder = name.data();
    std::string out = folder + "/answer";
    std::vector<const char *> argv;
    argv.push_back(g_desktop.program.c_str());
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    int code = -1;
    int r = pl_process_run(g_desktop.program.c_str(), argv.data(), out.c_str(), g_timeout_ms, &code);
    RunResult result = kFailed;
    if (r == PL_PROCESS_EXITED && code == 0) {
        uint8_t *data = nullptr;
        size_t size = 0;
        if (pl_file_read_whole(out.c_str(), 0, 1 << 20, &data, &size) == PL_FILE_READ_OK) {
            answer.assign((const char *)data, size);
            if (!answer.empty() && answer.back() == '\n')
                answer.pop_back();
            result = kChosen;
        }
        free(data);
    } else if (r == PL_PROCESS_EXITED && code == 1) {
        result = kCancelled;
    }
    pl_file_unlink(out.c_str());
    rmdir(folder.c_str());
    return result;
}

// A pattern the tools get as it is: "*.ext" made of letters, digits and "._-+" after "*.".
bool plain_pattern(const char *p)
{
    if (!p || p[0] != '*' || p[1] != '.' || !p[2])
        return false;
    for (const char *c = p + 2; *c; c++) {
        bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '.' ||
                  *c == '_' || *c == '-' || *c == '+';
        if (!ok)
            return false;
    }
    return true;
}

bool any_pattern(const char *p) { return p && (strcmp(p, "*") == 0 || strcmp(p, "*.*") == 0); }

// The patterns as one space-separated list, each also in capitals (the tools match case), and
// whether any file is accepted.
std::string pattern_list(int count, const char *const *patterns, bool *any)
{
    std::string list;
    *any = false;
    for (int i = 0; patterns && i < count; i++) {
        const char *p = patterns[i];
        if (any_pattern(p))
            *any = true;
        if (!plain_pattern(p))
            continue;
        std::string lower = p, upper = p;
        for (char &c : lower)
            c = (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
        for (char &c : upper)
            c = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
        for (const std::string &one : {lower, upper}) {
            if ((" " + list + " ").find(" " + one + " ") != std::string::npos)
                continue;
            if (!list.empty())
                list += " ";
            list += one;
        }
    }
    return list;
}

// A filter's name without the characters the tools read as separators.
std::string filter_name(const char *description, const char *fallback)
{
    std::string name = (description && *description) ? description : fallback;
    for (char &c : name) {
        if (c == '|' || c == '\n' || c == '\r')
            c = '/';
    }
    return name;
}

std::string text(const char *t) { return t ? t : ""; }

void add_zenity_filters(std::vector<std::string> &args, int count, const char *const *patterns, const char *description)
{
    bool any = false;
    std::string list = pattern_list(count, patterns, &any);
    if (list.empty())
        return;
    args.push_back("--file-filter=" + filter_name(description, "Files") + " | " + list);
    if (any)
        args.push_back("--file-filter=All files | *");
}

std::string kdialog_filter(int count, const char *const *patterns, const char *description)
{
    bool any = false;
    std::string list = pattern_list(count, patterns, &any);
    if (list.empty())
        return std::string();
    std::string name = filter_name(description, "Files");
    for (char &c : name) {
        if (c == '(' || c == ')')
            c = ' ';
    }
    std::string filter = name + " (" + list + ")";
    if (any)
        filter += "\nAll files (*)";
    return filter;
}

const char *finish(RunResult r, const std::string &answer)
{
    g_desktop.failed = r == kFailed;
    if (r != kChosen || answer.empty())
        return nullptr;
    g_desktop.answer = answer;
    return g_desktop.answer.c_str();
}

const char *desktop_open(void *, const char *title, const char *default_path, int pattern_count,
                         const char *const *patterns, const char *filter_description, int)
{
    std::vector<std::string> args;
    if (g_desktop.tool == kZenity) {
        args = {"--file-selection", "--title=" + text(title)};
        if (default_path && *default_path)
            args.push_back("--filename=" + text(default_path));
        add_zenity_filters(args, pattern_count, patterns, filter_description);
    } else {
        args = {"--title", text(title), "--getopenfilename", text(default_path)};
        std::string filter = kdialog_filter(pattern_count, patterns, filter_description);
        if (!filter.empty())
            args.push_back(filter);
    }
    std::string answer;
    RunResult r = run_tool(args, answer);
    return finish(r, answer);
}

const char *desktop_save(void *, const char *title, const char *default_path, int pattern_count,
                         const char *const *patterns, const char *filter_description)
{
    std::vector<std::string> args;
    if (g_desktop.tool == kZenity) {
        args = {"--file-selection", "--save", "--confirm-overwrite", "--title=" + text(title)};
        if (default_path && *default_path)
            args.push_back("--filename=" + text(default_path));
        add_zenity_filters(args, pattern_count, patterns, filter_description);
    } else {
        args = {"--title", text(title), "--getsavefilename", text(default_path)};
        std::string filter = kdialog_filter(pattern_count, patterns, filter_description);
        if (!filter.empty())
            args.push_back(filter);
    }
    std::string answer;
    RunResult r = run_tool(args, answer);
    return finish(r, answer);
}

const char *desktop_folder(void *, const char *title, const char *default_path)
{
    std::vector<std::string> args;
    if (g_desktop.tool == kZenity) {
        args = {"--file-selection", "--directory", "--title=" + text(title)};
        // A trailing "/" opens the folder itself rather than its parent with it selected.
        if (default_path && *default_path) {
            std::string start = default_path;
            if (start.back() != '/')
                start += "/";
            args.push_back("--filename=" + start);
        }
    } else {
        args = {"--title", text(title), "--getexistingdirectory", text(default_path)};
    }
    std::string answer;
    RunResult r = run_tool(args, answer);
    return finish(r, answer);
}

int stderr_box(const char *title, const char *message, const char *icon)
{
    fprintf(stderr, "[%s] %s: %s\n", icon ? icon : "info", title ? title : "", message ? message : "");
    fflush(stderr);
    return 1;
}

int desktop_box(void *, const char *title, const char *message, const char *buttons, const char *icon, int)
{
    std::string kind = text(buttons), look = text(icon);
    bool question = kind == "yesno" || kind == "okcancel" || kind == "yesnocancel";
    std::vector<std::string> args;
    if (g_desktop.tool == kZenity) {
        const char *mode = question            ? "--question"
                           : look == "error"   ? "--error"
                           : look == "warning" ? "--warning"
                                               : "--info";
        // The text is shown as it is: file names must not be read as markup.
        args = {mode, "--no-markup", "--title=" + text(title), "--text=" + text(message)};
        if (kind == "okcancel") {
            args.push_back("--ok-label=OK");
            args.push_back("--cancel-label=Cancel");
        }
    } else {
        const char *mode = question            ? "--yesno"
                           : look == "error"   ? "--error"
                           : look == "warning" ? "--sorry"
                                               : "--msgbox";
        args = {"--title", text(title), mode, text(message)};
        if (kind == "okcancel") {
            args.push_back("--yes-label");
            args.push_back("OK");
            args.push_back("--no-label");
            args.push_back("Cancel");
        }
    }
    std::string answer;
    RunResult r = run_tool(args, answer);
    if (r == kFailed) {
        // Said on standard error instead; a question nobody saw is answered "no".
        stderr_box(title, message, icon);
        return question ? 0 : 1;
    }
    // Exit status 0 is ok or yes.
    return r == kChosen ? 1 : 0;
}

int desktop_failed(void *) { return g_desktop.failed; }

} // namespace

int pl_dialog_desktop_backend(pl_dialog_backend *out)
{
    if (!out)
        return 0;
    *out = pl_dialog_backend{};
    g_desktop = Desktop{};
    if (!have_display())
        return 0;
    std::string zenity = find_on_path("zenity");
    std::string kdialog = find_on_path("kdialog");
    Desktop found;
    if (!kdialog.empty() && (zenity.empty() || kde_session())) {
        found.tool = kKdialog;
        found.program = kdialog;
    } else if (!zenity.empty()) {
        found.tool = kZenity;
        found.program = zenity;
    }
    g_desktop = found;
    if (found.tool == kNone)
        return 0;
    out->available = 1;
    out->open_file = desktop_open;
    out->save_file = desktop_save;
    out->select_folder = desktop_folder;
    out->message_box = desktop_box;
    out->last_failed = desktop_failed;
    return 1;
}

const char *pl_dialog_desktop_name(void)
{
    return g_desktop.tool == kZenity ? "zenity" : g_desktop.tool == kKdialog ? "kdialog" : "";
}

void pl_dialog_desktop_set_timeout(int timeout_ms) { g_timeout_ms = timeout_ms > 0 ? timeout_ms : 15 * 60 * 1000; }
#endif // !_WIN32
