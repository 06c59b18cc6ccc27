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

// The browser's scale: 1 from a display of 480 pixels (its smaller side) up, shrinking to half
// at 240 so that a window at one time the picture still shows whole slots and buttons.
float ui_scale()
{
    const ImVec2 d = ImGui::GetMainViewport()->Size;
    float side = d.x < d.y ? d.x : d.y;
    float k = side / 480.0f;
    return k < 0.5f ? 0.5f : k > 1.0f ? 1.0f : k;
}

float button_height(float k) { return fmaxf(36.0f * k, ImGui::GetFrameHeight()); }

// What the page keeps below its scrolling part: one row of buttons and the message line.
float bottom_height(float k)
{
    const ImGuiStyle &style = ImGui::GetStyle();
    return button_height(k) + style.ItemSpacing.y * 2 + ImGui::GetTextLineHeight();
}

// Buttons of equal width on one row, the last one "Close"; returns the index pressed or -1.
int button_row(const char *const *labels, int count, float k)
{
    const ImGuiStyle &style = ImGui::GetStyle();
    float avail = ImGui::GetContentRegionAvail().x;
    float w = (avail - style.ItemSpacing.x * (float)(count - 1)) / (float)count;
    if (w > 190.0f * k)
        w = 190.0f * k;
    int pressed = -1;
    for (int i = 0; i < count; i++) {
        if (i)
            ImGui::SameLine();
        if (ImGui::Button(labels[i], ImVec2(w, button_height(k))))
            pressed = i;
    }
    return pressed;
}

void slots_page(float k)
{
    State &s = state();
    ImGui::TextWrapped("Enter / A: load   S / X: save   Escape / B: close");
    ImGui::Separator();
    ImGui::BeginChild("slots", ImVec2(0, -bottom_height(k)));
    float avail = ImGui::GetContentRegionAvail().x;
    int columns = (int)(avail / (k < 1.0f ? 200.0f * k : 220.0f));
    rez_state_ui_set_columns(columns);
    columns = s.columns;
    const float gap = 12.0f * k;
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
    static const char *const kButtons[3] = {"Save slot", "Load slot", "Close"};
    int pressed = button_row(kButtons, 3, k);
    if (pressed == 0)
        rez_state_ui_save_selected();
    else if (pressed == 1)
        rez_state_ui_load_selected();
    else if (pressed == 2)
        rez_state_ui_close();
}

void rewind_page(float k)
{
    State &s = state();
    const ImGuiStyle &style = ImGui::GetStyle();
    ImGui::TextWrapped("Left / Right: choose a moment   Enter / A: resume   Escape / B: cancel");
    ImGui::Separator();
    if (s.history.empty()) {
        ImGui::TextWrapped("%s", s.enabled ? "Play a little longer to build rewind history."
                                           : "Rewind is disabled. Enable it in the launcher's settings.");
        static const char *const kClose[1] = {"Close"};
        if (button_row(kClose, 1, k) == 0)
            rez_state_ui_close();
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
    float small = (avail.x - 4 * style.ItemSpacing.x) / 5.0f;
    if (small > 160.0f * k)
        small = 160.0f * k;
    if (small < 1.0f)
        small = 1.0f;
    // The chosen moment takes the height the strip of five, the buttons and the message leave.
    float strip = small * 108.0f / 192.0f + style.ItemSpacing.y * 2 + ImGui::GetTextLineHeight();
    float big_h = avail.y - strip - bottom_height(k) - style.ItemSpacing.y;
    float big = big_h * 192.0f / 108.0f;
    if (big > avail.x)
        big = avail.x;
    if (big < 1.0f)
        big = 1.0f;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail.x - big) * 0.5f);
    thumb_image(chosen.thumb.get(), ImVec2(big, big * 108.0f / 192.0f));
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
        char caption[32];
        rez_state_ui_rewind_caption(caption, sizeof caption, i == s.cursor, age_seconds(e), s.interval,
                                    frame_seconds());
        ImGui::TextUnformatted(caption);
        ImGui::PopID();
        ImGui::EndGroup();
    }
    static const char *const kButtons[2] = {"Resume here", "Close"};
    int pressed = button_row(kButtons, 2, k);
    if (pressed == 0)
        rez_state_ui_commit_rewind();
    else if (pressed == 1)
        rez_state_ui_close();
}

} // namespace

void rez_state_ui_render(void)
{
    State &s = state();
    if (s.mode == REZ_STATE_UI_CLOSED || !ImGui::GetCurrentContext())
        return;
    // The browser's font (or ImGui's own) at the browser's scale, title bar included.
    float k = ui_scale();
    ImFont *font = s.font ? (ImFont *)s.font : ImGui::GetFont();
    float font_scale = font->Scale;
    font->Scale = k;
    ImGui::PushFont(font);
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
    // The pages fit the window: only the slots scroll, never the window itself.
    if (ImGui::Begin(title, &open,
                     ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                         ImGuiWindowFlags_NoScrollWithMouse)) {
        if (s.mode == REZ_STATE_UI_MODE_SLOTS)
            slots_page(k);
        else
            rewind_page(k);
        if (s.mode != REZ_STATE_UI_CLOSED)
            ImGui::TextUnformatted(s.message);
    }
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopFont();
    font->Scale = font_scale;
    if (!open)
        s.mode = REZ_STATE_UI_CLOSED;
}
