// The desktop's dialogs on Windows: the common item dialog (IFileOpenDialog, IFileSaveDialog,
// a folder picker) and MessageBoxW. POSIX systems: pl_dialog_desktop.cpp.
#ifdef _WIN32
#include "platform/pl_dialog.h"
#include "platform/pl_win.h"

#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>
#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

namespace {

// Keeps the chosen path alive after show returns, because the dialogs hand out a pointer into this
// string. The next successful choice overwrites it, so a caller that needs the path for longer has
// to copy it.
std::string g_answer;
HRESULT g_last = S_OK; // the last dialog's failure, S_OK after a choice or a cancel

// Null and empty text both give an empty string, so callers test empty() to tell whether there is
// a title, name or start path to set.
std::wstring wide(const char *utf8)
{
    std::wstring out;
    if (utf8 && *utf8)
        pl_win_wide(utf8, out);
    return out;
}

bool any_pattern(const char *p) { return p && (strcmp(p, "*") == 0 || strcmp(p, "*.*") == 0); }

// COM for this thread once; a thread already in another apartment keeps it.
bool com_ready()
{
    static int state = 0; // 0 not tried, 1 ready, -1 failed
    if (state == 0) {
        HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        // RPC_E_CHANGED_MODE means COM already runs on this thread under another threading model,
        // which counts as ready here. The outcome is kept in state, so a failure is not tried
        // again.
        state = (SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE) ? 1 : -1;
    }
    return state == 1;
}

// The folder of a start path: the path itself when it is a folder, else its parent; the file
// name part when it is not a folder.
void split_start(const std::wstring &start, std::wstring &folder, std::wstring &name)
{
    folder.clear();
    name.clear();
    if (start.empty())
        return;
    DWORD attributes = GetFileAttributesW(start.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        folder = start;
        return;
    }
    size_t slash = start.find_last_of(L"\\/");
    // A bare file name leaves folder empty, so set_start leaves the choice of folder to the
    // dialog.
    if (slash == std::wstring::npos) {
        name = start;
        return;
    }
    folder = start.substr(0, slash);
    name = start.substr(slash + 1);
}

void set_start(IFileDialog *dialog, const char *default_path)
{
    std::wstring folder, name;
    split_start(wide(default_path), folder, name);
    if (!folder.empty()) {
        IShellItem *item = nullptr;
        // A folder the shell cannot resolve is not an error: the dialog still opens, in its own
        // starting folder, and g_last is left alone.
        if (SUCCEEDED(SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_PPV_ARGS(&item)))) {
            dialog->SetFolder(item);
            item->Release();
        }
    }
    if (!name.empty())
        dialog->SetFileName(name.c_str());
}

// Shows dialog (already made) with its options, title, filters and start; answers the chosen
// path or null (g_last tells a failure from a cancel).
const char *show(IFileDialog *dialog, FILEOPENDIALOGOPTIONS extra, const char *title, const char *default_path,
                 int count, const char *const *patterns, const char *description)
{
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // The new flags are added to the dialog's existing ones, so its defaults survive.
    // FOS_FORCEFILESYSTEM limits the choice to items with a file system path, which the
    // SIGDN_FILESYSPATH request below depends on, and FOS_NOCHANGEDIR keeps browsing from moving
    // the process's working directory.
    dialog->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR | extra);
    std::wstring shown_title = wide(title);
    if (!shown_title.empty())
        dialog->SetTitle(shown_title.c_str());
    std::wstring list, name = wide(description);
    bool any = false;
    // Joins the patterns into one filter and sets the match-everything ones aside: "*.png",
    // "*.jpg", "*" gives the list "*.png;*.jpg" with any true, which then becomes two filter rows.
    // Null patterns skip the loop, as the folder picker needs.
    for (int i = 0; patterns && i < count; i++) {
        if (!patterns[i] || !*patterns[i])
            continue;
        if (any_pattern(patterns[i])) {
            any = true;
            continue;
        }
        if (!list.empty())
            list += L";";
        list += wide(patterns[i]);
    }
    // The specs hold bare pointers into name and list, so neither string may change or go away
    // before SetFileTypes has run.
    std::vector<COMDLG_FILTERSPEC> specs;
    if (!list.empty())
        specs.push_back({name.empty() ? list.c_str() : name.c_str(), list.c_str()});
    // When the caller passes match-everything patterns alone, list is empty, no row is made and
    // the dialog stays unfiltered.
    if (!list.empty() && any)
        specs.push_back({L"All files", L"*.*"});
    if (!specs.empty()) {
        dialog->SetFileTypes((UINT)specs.size(), specs.data());
        // File type indexes count from 1, so this preselects the caller's own filter and not "All
        // files".
        dialog->SetFileTypeIndex(1);
    }
    set_start(dialog, default_path);
    HRESULT hr = dialog->Show(GetActiveWindow());
    // A cancel arrives as a failing HRESULT, so it has to be tested before FAILED; otherwise
    // win_failed would report a user's cancel as an error.
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
        g_last = S_OK;
        return nullptr;
    }
    if (FAILED(hr)) {
        g_last = hr;
        return nullptr;
    }
    IShellItem *item = nullptr;
    hr = dialog->GetResult(&item);
    if (FAILED(hr)) {
        g_last = hr;
        return nullptr;
    }
    PWSTR path = nullptr;
    hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
    item->Release();
    if (FAILED(hr) || !path) {
        // A success code with a null path is turned into E_FAIL, so that win_failed does not
        // mistake it for a cancel.
        g_last = FAILED(hr) ? hr : E_FAIL;
        return nullptr;
    }
    std::string utf8;
    int ok = pl_win_utf8(path, wcslen(path), utf8);
    // GetDisplayName allocated the path, so it is freed here, before the conversion result is
    // checked, to cover both outcomes.
    CoTaskMemFree(path);
    if (!ok) {
        g_last = E_FAIL;
        return nullptr;
    }
    g_last = S_OK;
    g_answer = utf8;
    return g_answer.c_str();
}

// Dialog is a template parameter so that IID_PPV_ARGS requests the matching interface; both kinds
// derive from IFileDialog, so show can drive either. The result points into g_answer and not into
// the dialog, so it outlives the Release.
template <typename Dialog>
const char *run(REFCLSID kind, FILEOPENDIALOGOPTIONS extra, const char *title, const char *default_path, int count,
                const char *const *patterns, const char *description)
{
    if (!com_ready()) {
        g_last = E_FAIL;
        return nullptr;
    }
    Dialog *dialog = nullptr;
    HRESULT hr = CoCreateInstance(kind, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog));
    if (FAILED(hr) || !dialog) {
        g_last = FAILED(hr) ? hr : E_FAIL;
        return nullptr;
    }
    const char *chosen = show(dialog, extra, title, default_path, count, patterns, description);
    dialog->Release();
    return chosen;
}

const char *win_open(void *, const char *title, const char *default_path, int count, const char *const *patterns,
                     const char *description, int)
{
    return run<IFileOpenDialog>(CLSID_FileOpenDialog, FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST, title, default_path, count,
                                patterns, description);
}

const char *win_save(void *, const char *title, const char *default_path, int count, const char *const *patterns,
                     const char *description)
{
    // The overwrite question is asked inside the dialog, so a returned path may name an existing
    // file that the user has agreed to replace.
    return run<IFileSaveDialog>(CLSID_FileSaveDialog, FOS_OVERWRITEPROMPT | FOS_PATHMUSTEXIST, title, default_path,
                                count, patterns, description);
}

const char *win_folder(void *, const char *title, const char *default_path)
{
    return run<IFileOpenDialog>(CLSID_FileOpenDialog, FOS_PICKFOLDERS | FOS_PATHMUSTEXIST, title, default_path, 0,
                                nullptr, nullptr);
}

// Returns 1 for OK or Yes and 0 for everything else, including a MessageBoxW that fails. Unknown
// button and icon words fall back to a plain OK box and the information icon. g_last is not
// touched, so win_failed still speaks of the last file or folder dialog.
int win_box(void *, const char *title, const char *message, const char *buttons, const char *icon, int default_button)
{
    std::string kind = buttons ? buttons : "ok", look = icon ? icon : "info";
    UINT type = kind == "yesno" ? MB_YESNO : kind == "okcancel" ? MB_OKCANCEL : MB_OK;
    type |= look == "error"      ? MB_ICONERROR
            : look == "warning"  ? MB_ICONWARNING
            : look == "question" ? MB_ICONQUESTION
                                 : MB_ICONINFORMATION;
    // With default_button 0 the second button, No or Cancel, has the focus, so pressing Enter
    // answers 0.
    if (kind != "ok" && !default_button)
        type |= MB_DEFBUTTON2;
    std::wstring t = wide(title), m = wide(message);
    int answer = MessageBoxW(GetActiveWindow(), m.c_str(), t.c_str(), type | MB_SETFOREGROUND);
    return (answer == IDOK || answer == IDYES) ? 1 : 0;
}

int win_failed(void *) { return FAILED(g_last) ? 1 : 0; }

bool g_found = false;

} // namespace

int pl_dialog_desktop_backend(pl_dialog_backend *out)
{
    if (!out)
        return 0;
    *out = pl_dialog_backend{};
    out->available = 1;
    out->open_file = win_open;
    out->save_file = win_save;
    out->select_folder = win_folder;
    out->message_box = win_box;
    out->last_failed = win_failed;
    g_found = true;
    return 1;
}

const char *pl_dialog_desktop_name(void) { return g_found ? "windows" : ""; }

void pl_dialog_desktop_set_timeout(int) {}
#endif // _WIN32
