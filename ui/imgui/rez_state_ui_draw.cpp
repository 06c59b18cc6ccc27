// The save-state browser drawn with Dear ImGui: the slots page, the rewind page, thumbnails as
// SDL textures made on first display, and the browser's font (see rez_state_ui.h).
#include "launcher/imgui_compat.h"
#include "platform/pl_file.h"
#include "platform/pl_os.h"
#include "ui/rez_state_ui_internal.h"

#include <SDL.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace rez_state_ui_detail {

void *load_font(void)
{
    if (!ImGui::GetCurrentContext())
        return nullptr;
    char *base = SDL_GetBasePath();
    if (!base)
        return nullptr;
    char path[1200];
    snprintf(path, sizeof path, "%sassets/fonts/LatoLatin-Regular.ttf", base);
    SDL_free(base);
    // Handed to the font loader only as a regular file: a FIFO or a device under the font's
    // name would block it or feed it without end.
    int fd = pl_file_open_read(path, 1);
    if (fd < 0)
        return nullptr;
    pl_file_close(fd);
    return ImGui::GetIO().Fonts->AddFontFromFileTTF(path, 20.0f);
}

} // namespace rez_state_ui_detail

using namespace rez_state_ui_detail;

namespace {

// Draws a thumbnail at size; the empty picture when it holds none or has no texture.
void thumb_image(Thumb *thumb, ImVec2 size)
{
    State &s = state();
    if (thumb->valid && !thumb->texture && s.renderer) {
        thumb->texture = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC,
                                           REZ_STATE_UI_THUMB_W, REZ_STATE_UI_THUMB_H);
        if (thumb->texture)
            SDL_UpdateTexture(thumb->texture, nullptr, thumb->pixels, REZ_STATE_UI_THUMB_W * 4);
    }
    if (thumb->valid && thumb->texture) {
        ImGui::Image((ImTextureID)thumb->texture, size);
        return;
    }
    ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddRectFilled(p, ImVec2(p.x + size.x, p.y + size.y), IM_COL32(25, 32, 45, 255), 4.0f);
    ImGui::Dummy(size);
}

double frame_seconds()
{
    const State &s = state();
    return s.host.frame_seconds > 0 ? s.host.frame_seconds : 1.0 / 60.0;
}

double age_seconds(const RewindEntry &e)
{
    const State &s = state();
    long now = s.host.frames_done ? (long)s.host.frames_done() : e.frame;
    return (double)(now - e.frame) * frame_seconds();
}

void slots_page()
{
    State &s = state();
    ImGui::TextUnformatted("Enter / A: load   S / X: save   Escape / B: close");
    ImGui::Separator();
    ImGui::BeginChild("slots", ImVec2(0, -100.0f));
    float avail = ImGui::GetContentRegionAvail().x;
    int columns = (int)(avail / 220.0f);
    rez_state_ui_set_columns(columns);
    columns = s.columns;
    const float gap = 12.0f;
    float cell = (avail - gap * (float)(columns - 1)) / (float)columns;
    if (cell < 1.0f)
        cell = 1.0f;
    for (int i = 0; i < REZ_STATE_UI_SLOTS; i++) {
        if (i % columns != 0)
            ImGui::SameLine(0.0f, gap);
        ImGui::BeginGroup();
        ImGui::PushID(i);
        char label[32];
        snprintf(label, sizeof label, "Slot %02d%s", i + 1, i == s.selected ? "  selected" : "");
        if (ImGui::Selectable(label, i == s.selected, 0, ImVec2(cell, 0)))
            s.selected = i;
        ImVec2 size(cell, cell * 108.0f / 192.0f);
        thumb_image(&s.slots[i].thumb, size);
        if (ImGui::IsItemClicked())
            s.selected = i;
        if (i == s.selected) {
            ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
            ImGui::GetWindowDrawList()->AddRect(a, b, IM_COL32(100, 178, 255, 255), 3.0f, 0, 2.0f);
            if (s.scroll_selection)
                ImGui::SetScrollHereY(0.5f);
        }
        ImGui::TextUnformatted(s.slots[i].exists ? s.slots[i].time_text : "Empty");
        ImGui::PopID();
        ImGui::EndGroup();
    }
    s.scroll_selection = false;
    ImGui::EndChild();
    float w = ImGui::GetContentRegionAvail().x / 3.0f - 16.0f;
    if (w > 190.0f)
        w = 190.0f;
    if (ImGui::Button("Save slot", ImVec2(w, 36)))
        rez_state_ui_save_selected();
    ImGui::SameLine();
    if (ImGui::Button("Load slot", ImVec2(w, 36)))
        rez_state_ui_load_selected();
}

void rewind_page()
{
    State &s = state();
    ImGui::TextUnformatted("Left / Right: choose a moment   Enter / A: resume   Escape / B: cancel");
    ImGui::Separator();
    if (s.history.empty()) {
        ImGui::TextUnformatted(s.enabled ? "Play a little longer to build rewind history."
                                         : "Rewind is disabled. Enable it in the launcher's settings.");
        return;
    }
    int last = (int)s.history.size() - 1;
    if (s.cursor > last)
        s.cursor = last;
    if (s.cursor < 0)
        s.cursor = 0;
    RewindEntry &chosen = s.history[(size_t)s.cursor];
    ImGui::Text("%.1f seconds ago", age_seconds(chosen));
    ImGui::SliderInt("History", &s.cursor, 0, last, "");
    ImVec2 avail = ImGui::GetContentRegionAvail();
    float big = (avail.y - 200.0f) * 192.0f / 108.0f;
    if (big < 100.0f)
        big = 100.0f;
    if (big > avail.x)
        big = avail.x;
    thumb_image(chosen.thumb.get(), ImVec2(big, big * 108.0f / 192.0f));
    float small = (avail.x - 40.0f) / 5.0f;
    if (small > 160.0f)
        small = 160.0f;
    if (small < 1.0f)
        small = 1.0f;
    int first = s.cursor - 2 < 0 ? 0 : s.cursor - 2;
    int end = s.cursor + 2 > last ? last : s.cursor + 2;
    for (int i = first; i <= end; i++) {
        if (i != first)
            ImGui::SameLine();
        ImGui::BeginGroup();
        ImGui::PushID(i);
        RewindEntry &e = s.history[(size_t)i];
        thumb_image(e.thumb.get(), ImVec2(small, small * 108.0f / 192.0f));
        if (ImGui::IsItemClicked())
            s.cursor = i;
        ImGui::Text("%s%.1fs", i == s.cursor ? "> " : "", age_seconds(e));
        ImGui::PopID();
        ImGui::EndGroup();
    }
    if (ImGui::Button("Resume here", ImVec2(190, 36)))
        rez_state_ui_commit_rewind();
}

} // namespace

void rez_state_ui_render(void)
{
    State &s = state();
    if (s.mode == REZ_STATE_UI_CLOSED || !ImGui::GetCurrentContext())
        return;
    if (s.font)
        ImGui::PushFont((ImFont *)s.font);
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    float w = vp->Size.x * 0.96f;
    if (w > 1200.0f)
        w = 1200.0f;
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(w, vp->Size.y * 0.94f), ImGuiCond_Always);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.055f, 0.07f, 0.10f, 1.0f));
    bool open = true;
    const char *title = s.mode == REZ_STATE_UI_MODE_SLOTS ? "Save states###rez_states" : "Rewind###rez_states";
    if (ImGui::Begin(title, &open,
                     ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                         ImGuiWindowFlags_NoSavedSettings)) {
        if (s.mode == REZ_STATE_UI_MODE_SLOTS)
            slots_page();
        else
            rewind_page();
        if (s.mode != REZ_STATE_UI_CLOSED) {
            if (ImGui::Button("Close", ImVec2(110, 36)))
                rez_state_ui_close();
            ImGui::TextUnformatted(s.message);
        }
    }
    ImGui::End();
    ImGui::PopStyleColor();
    if (s.font)
        ImGui::PopFont();
    if (!open)
        s.mode = REZ_STATE_UI_CLOSED;
}
