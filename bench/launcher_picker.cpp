// Per-frame cost of the built-in file browser over folders of 1,000 and 10,000 files: the
// contents drawn in one Dear ImGui frame (no window, no renderer), with the listing kept
// between frames (the browser's way) and read again every frame (a listing rebuilt per frame).
#include <imgui.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "launcher/screens/pickers/builtin_picker.h"

namespace {

std::string make_folder(const std::string &root, int files)
{
    std::string dir = root + "/f" + std::to_string(files);
    mkdir(dir.c_str(), 0755);
    for (int i = 0; i < files; i++) {
        char name[64];
        snprintf(name, sizeof name, "/game %05d%s", i, i % 3 ? ".nes" : ".txt");
        if (FILE *f = fopen((dir + name).c_str(), "wb"))
            fclose(f);
    }
    return dir;
}

double frame_ms(const std::string &folder, bool keep, int frames)
{
    builtin_picker_reset();
    g_picker.open = true;
    g_picker.patterns = {"*.nes"};
    snprintf(g_picker.folder, sizeof g_picker.folder, "%s", folder.c_str());
    double total = 0;
    for (int i = 0; i < frames + 1; i++) {
        if (!keep)
            builtin_picker_forget_listing();
        auto t0 = std::chrono::steady_clock::now();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1000, 700));
        ImGui::Begin("picker");
        draw_builtin_rom_picker_contents(nullptr, nullptr, false);
        ImGui::End();
        ImGui::Render();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (i > 0)
            total += ms; // the first frame reads the folder either way
    }
    return total / frames;
}

} // namespace

int main()
{
    char root[] = "/tmp/bench_picker_XXXXXX";
    if (!mkdtemp(root))
        return 1;
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1000, 700);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char *pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->AddFontDefault();
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    for (int files : {1000, 10000}) {
        std::string dir = make_folder(root, files);
        double kept = frame_ms(dir, true, 200);
        double uncached = frame_ms(dir, false, 20);
        printf("built-in browser, %5d files (%d listed): %.3f ms per frame with the kept listing, "
               "%.3f ms per frame reading the folder every frame\n",
               files, files - (files + 2) / 3, kept, uncached);
    }
    ImGui::DestroyContext();
    std::string cmd = std::string("rm -rf '") + root + "'";
    return system(cmd.c_str()) == 0 ? 0 : 1;
}
