// The runtime UI menu drawn with Dear ImGui (see runtime_ui_imgui.h).
#include "ui/imgui/runtime_ui_imgui.h"

#include "launcher/imgui_compat.h"
#include "launcher/launcher_theme.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace {

// Draws the runtime menu from its state each frame: a settings window with sections, a page of
// rows and a footer, plus a toast. vorel_runtime_ui_imgui_layout turns the display size into
// scales and one or two panes, and metrics applies the scale to the theme for the draw helpers.
// Selection, page, edited text and status live in VorelRuntimeUi, which the helpers change
// directly or through its functions; ImGui's storage keeps the last row and page, to tell when to
// scroll. The footer is measured before the content, since the panes get the height it leaves.
struct Metrics {
    float spacing, row_pad, window_pad, frame_rounding, window_rounding, row_height;
};

float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// Hover selects only when the pointer moved this frame, so a resting pointer does not take the
// selection back from keyboard or gamepad navigation.
bool pointer_moved()
{
    const ImVec2 &d = ImGui::GetIO().MouseDelta;
    return d.x != 0.0f || d.y != 0.0f;
}

ImVec4 col(const ZodColor &c, float alpha_scale = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha_scale); }

Metrics metrics(const LauncherTheme &t, float scale)
{
    // Filled by position, so these values must keep the order of the fields in Metrics.
    return {t.spacing[1] * scale,     t.spacing[2] * scale,      t.spacing[3] * scale,
            t.frame_rounding * scale, t.window_rounding * scale, t.row_height * scale};
}

// The remembered scrolling values of one menu, in the current window's state storage.
ImGuiID key_of(const VorelRuntimeUi *ui, int which)
{
    // The pointer keeps the values of two menus apart, and which picks the value: 0 for the row, 1
    // for the page. GetID also hashes the current window's ID stack, so a key must be made inside
    // the window that stores it.
    char id[48];
    snprintf(id, sizeof id, "vorel_runtime_ui_%p_%d", (const void *)ui, which);
    return ImGui::GetID(id);
}

// An identifier of the page on view: section index and folder path.
int page_id(const VorelRuntimeUi *ui)
{
    // An FNV-1a style hash: the section is mixed into the start value, then each byte of the path
    // is xored in before the multiplication. Two pages could share a number; that costs a missed
    // scroll at worst, as it serves only to notice a change.
    uint32_t h = 2166136261u ^ (uint32_t)ui->section;
    for (const char *p = ui->folder; *p; p++)
        h = (h ^ (uint8_t)*p) * 16777619u;
    // Flips the top bit while in_page is set, so going from the section list to the same section's
    // page counts as a change.
    return (int)(h ^ (ui->in_page ? 0x80000000u : 0u));
}

// Scrolls the last item into view when the selection or the page changed.
void reveal_changed_row(bool changed)
{
    // The caller must have just submitted the row: the rectangle read below is that of ImGui's
    // last item.
    if (!changed)
        return;
    ImGuiWindow *w = ImGui::GetCurrentWindow();
    float top = ImGui::GetItemRectMin().y, bottom = ImGui::GetItemRectMax().y;
    // With a view from 100 to 400, a row from 390 to 430 is scrolled to the bottom edge, one from
    // 80 to 120 to the top edge, and a row wholly inside moves nothing.
    float view_top = w->InnerRect.Min.y + ImGui::GetStyle().WindowPadding.y;
    float view_bottom = w->InnerRect.Max.y - ImGui::GetStyle().WindowPadding.y;
    if (top < view_top)
        ImGui::SetScrollHereY(0.0f);
    else if (bottom > view_bottom)
        ImGui::SetScrollHereY(1.0f);
}

// Writes the text for a row's right end. The kinds are tested in turn and each branch returns, so
// what reaches the last line is a plain integer.
void value_text(const VorelRuntimeUi *ui, const VorelRuntimeUiItem *item, char *out, size_t size)
{
    if (item->kind == VOREL_RUNTIME_UI_ACTION) {
        if (!vorel_runtime_ui_action_text(ui, item, out, size))
            snprintf(out, size, "OPEN");
        return;
    }
    if (item->kind == VOREL_RUNTIME_UI_TEXT) {
        char text[VOREL_RUNTIME_UI_TEXT_SIZE];
        vorel_runtime_ui_current_text(ui, item, text, sizeof text);
        // The precision is what out can hold besides its terminator; a size of 0 gives 0 instead
        // of wrapping round.
        snprintf(out, size, "%.*s", (int)(size ? size - 1 : 0), text[0] ? text : "(not set)");
        return;
    }
    int value = 0;
    if (!vorel_runtime_ui_current_value(ui, item, &value)) {
        snprintf(out, size, "Unavailable");
        return;
    }
    if (item->kind == VOREL_RUNTIME_UI_TOGGLE) {
        snprintf(out, size, "%s", value ? "On" : "Off");
        return;
    }
    if (item->kind == VOREL_RUNTIME_UI_CHOICE && item->choices && item->choice_count) {
        int64_t index = -1;
        // With choice_values the position of the first match picks the label: values 10, 20, 40
        // and a current 40 give index 2. Without them the value counts from min, so min 1 and
        // value 3 give index 2 as well.
        if (item->choice_values) {
            for (uint64_t i = 0; i < item->choice_count; i++)
                if (item->choice_values[i] == value) {
                    index = (int64_t)i;
                    break;
                }
        } else {
            index = (int64_t)value - item->min;
        }
        // An index of -1 (no match), one past the end and a null label all show as "Unavailable".
        const char *label = index >= 0 && (uint64_t)index < item->choice_count ? item->choices[index] : nullptr;
        snprintf(out, size, "%s", label ? label : "Unavailable");
        return;
    }
    if (item->kind == VOREL_RUNTIME_UI_CHOICE) {
        snprintf(out, size, "Unavailable");
        return;
    }
    // This one setting is held in hundredths: 150 shows as 1.50x.
    if (item->key && strcmp(item->key, "input.gyro_sensitivity") == 0) {
        snprintf(out, size, "%.2fx", value / 100.0);
        return;
    }
    snprintf(out, size, "%d", value);
}

// enter_on_click is set when the list has the window to itself: a click opens the section and
// hovering only moves the highlight. Beside an open page, a click and a hover both switch the page
// at once.
void draw_sections(VorelRuntimeUi *ui, const LauncherTheme &, const Metrics &m, bool enter_on_click)
{
    // Rows of row_height, lower (down to a frame's height) when the list would not fit its pane.
    float row_h = m.row_height;
    if (ui->section_count > 0) {
        float n = (float)ui->section_count;
        // n rows have n - 1 gaps. Six sections in 200 pixels with gaps of 8 leave 160, or 26.67
        // each, cut to 26. If that is less than a frame's height, the frame's height wins and the
        // pane scrolls.
        float fit = (ImGui::GetContentRegionAvail().y - (n - 1.0f) * ImGui::GetStyle().ItemSpacing.y) / n;
        row_h = fmaxf(fminf(row_h, floorf(fit)), ImGui::GetFrameHeight());
    }
    for (uint64_t i = 0; i < ui->section_count; i++) {
        ImGui::PushID((int)i);
        bool selected = i == ui->section;
        bool clicked = ImGui::Selectable(ui->sections[i], selected, 0, ImVec2(0, row_h));
        bool hovered = ImGui::IsItemHovered();
        if (enter_on_click) {
            if (clicked)
                vorel_runtime_ui_enter_section(ui, i);
            else if (hovered && !selected && pointer_moved())
                ui->section = i;
        } else if ((clicked || (hovered && pointer_moved())) && !selected) {
            // Passing over a section must not move the focus from one pane to the other, so
            // in_page is put back as it was before the call.
            uint32_t in_page = ui->in_page;
            vorel_runtime_ui_enter_section(ui, i);
            ui->in_page = in_page;
        }
        ImGui::PopID();
    }
}

// Returns false when drawing stopped (a folder was entered).
bool draw_items(VorelRuntimeUi *ui, const LauncherTheme &t, const Metrics &m, bool touch, float scale, bool changed)
{
    // The count holds for the folder on view now, which is why entering another one ends the loop.
    uint64_t count = vorel_runtime_ui_page_entry_count(ui);
    const ImGuiStyle &style = ImGui::GetStyle();
    for (uint64_t i = 0; i < count; i++) {
        char name[VOREL_RUNTIME_UI_FOLDER_SIZE];
        // A null item means the entry is a folder, with its text in name.
        const VorelRuntimeUiItem *item = vorel_runtime_ui_page_entry(ui, i, name, sizeof name);
        ImGui::PushID((int)i);
        // No row is highlighted while the focus is on the sections, even when the page is visible
        // beside them.
        bool selected = ui->in_page && ui->row == i;
        if (!item) {
            char label[VOREL_RUNTIME_UI_FOLDER_SIZE + 8];
            snprintf(label, sizeof label, "%s  >", name);
            bool clicked = ImGui::Selectable(label, selected, 0, ImVec2(0, m.row_height));
            if (selected)
                reveal_changed_row(changed);
            if (clicked) {
                ui->row = i;
                ui->in_page = 1;
                if (vorel_runtime_ui_enter_folder(ui, i)) {
                    // The ID pushed for this row is popped before the early return, or the pane's
                    // ID stack would stay one too deep. The new folder's rows appear in the next
                    // frame.
                    ImGui::PopID();
                    return false;
                }
            } else if (ImGui::IsItemHovered() && pointer_moved()) {
                ui->row = i;
                ui->in_page = 1;
            }
            ImGui::PopID();
            continue;
        }
        bool enabled = vorel_runtime_ui_item_enabled(ui, item) != 0;
        // Any kind not named here is handled as an integer, as at the end of value_text.
        bool is_int = item->kind != VOREL_RUNTIME_UI_TOGGLE && item->kind != VOREL_RUNTIME_UI_CHOICE &&
                      item->kind != VOREL_RUNTIME_UI_ACTION && item->kind != VOREL_RUNTIME_UI_TEXT;
        float width = ImGui::GetContentRegionAvail().x;
        float wrap = width - 2 * m.row_pad;
        bool has_help = item->help && item->help[0];
        float line = ImGui::GetTextLineHeight();
        // The wrap width stays at 1 or more, because ImGui takes 0 or less as no wrapping at all.
        float help_h = has_help ? ImGui::CalcTextSize(item->help, nullptr, false, wrap > 1 ? wrap : 1).y : 0.0f;
        // The row's basic height already has room for one line of help; further lines add to it.
        // With a row of 44, a spacing of 8, lines of 18 and help of two lines (36), the height is
        // 44 + 8 + 18 = 70.
        float height = m.row_height + (has_help ? m.spacing + (help_h > line ? help_h - line : 0.0f) : 0.0f);
        ImVec2 origin = ImGui::GetCursorScreenPos();
        if (!enabled)
            ImGui::BeginDisabled();
        // The whole row is one selectable. Overlap is allowed so that the buttons and the text
        // field laid on top of it still get their clicks.
        bool clicked = ImGui::Selectable("##row", selected, ImGuiSelectableFlags_AllowItemOverlap, ImVec2(0, height));
        bool hovered = ImGui::IsItemHovered();
        // Kept because the buttons and the field move ImGui's cursor; the end of the loop returns
        // to it.
        ImVec2 after = ImGui::GetCursorScreenPos();
        if (selected)
            reveal_changed_row(changed);
        if (enabled && clicked) {
            // The adjust call is given no item, so row and in_page must point at this one first. A
            // click on an integer row only selects it; its value changes through the buttons.
            ui->row = i;
            ui->in_page = 1;
            if (!is_int)
                vorel_runtime_ui_adjust_current(ui, 1, 1, 0);
        } else if (enabled && hovered && pointer_moved()) {
            ui->row = i;
            ui->in_page = 1;
        }
        ImDrawList *dl = ImGui::GetWindowDrawList();
        ImVec4 label_col = enabled ? col(t.text) : col(t.text_muted, 0.65f);
        // Label, value and help go straight to the draw list. They are not ImGui items, so they
        // take no clicks and do not move the layout.
        dl->AddText(ImVec2(origin.x + m.row_pad, origin.y + m.spacing), ImGui::GetColorU32(label_col),
                    item->label ? item->label : "");
        // Right end: "-" / "+" for integers, the value text left of them.
        float right = origin.x + width - m.row_pad;
        float button_w = touch ? fmaxf(76.0f, 0.9f * m.row_height) : 38.0f * scale;
        float button_gap = touch ? 12.0f : 6.0f * scale;
        float button_h = touch ? fmaxf(0.72f * m.row_height, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
        if (is_int && enabled) {
            float y = origin.y + (m.row_height - button_h) * 0.5f;
            ImGui::SetCursorScreenPos(ImVec2(right - 2 * button_w - button_gap, y));
            if (ImGui::Button("-", ImVec2(button_w, button_h))) {
                ui->row = i;
                ui->in_page = 1;
                vorel_runtime_ui_adjust_current(ui, -1, 1, 0);
            }
            ImGui::SameLine(0, button_gap);
            if (ImGui::Button("+", ImVec2(button_w, button_h))) {
                ui->row = i;
                ui->in_page = 1;
                vorel_runtime_ui_adjust_current(ui, 1, 1, 0);
            }
            // The value then ends left of the buttons: at scale 1 without touch they take 2 * 38 +
            // 6 = 82 pixels, plus row_pad. A disabled integer has no buttons, and its value keeps
            // the right edge.
            right -= 2 * button_w + button_gap + m.row_pad;
        }
        // The selection is part of the test so that one row at most shows the field: ui->text is a
        // single buffer shared by all text items.
        bool editing = ui->text_active && selected && enabled && item->kind == VOREL_RUNTIME_UI_TEXT;
        if (editing) {
            float field_w = touch ? clampf(0.42f * width, 240, 520) : 200.0f * scale;
            ImGui::SetCursorScreenPos(
                ImVec2(right - field_w, origin.y + (m.row_height - ImGui::GetFrameHeight()) * 0.5f));
            ImGui::SetNextItemWidth(field_w);
            // Gives the field the focus without a click, but only while nothing is active, so that
            // it does not restart an edit under way or take a button's press.
            if (!ImGui::IsAnyItemActive())
                ImGui::SetKeyboardFocusHere();
            bool enter = ImGui::InputText("##edit", ui->text, sizeof ui->text,
                                          ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
            ui->text[sizeof ui->text - 1] = 0;
            // Enter is tested first because it deactivates the field too. Leaving the field in
            // another way ends the edit without a commit.
            if (enter) {
                vorel_runtime_ui_commit_text(ui, item, ui->text);
                ui->text_active = 0;
            } else if (ImGui::IsItemDeactivated()) {
                ui->text_active = 0;
            }
        } else {
            char value[VOREL_RUNTIME_UI_ROW_TEXT_SIZE];
            value_text(ui, item, value, sizeof value);
            ImVec2 size = ImGui::CalcTextSize(value);
            ImVec4 vc = selected && enabled ? col(t.accent2) : col(t.text_muted);
            dl->AddText(ImVec2(right - size.x, origin.y + (m.row_height - size.y) * 0.5f), ImGui::GetColorU32(vc),
                        value);
        }
        // The help starts half a spacing under the label and wraps at the width it was measured
        // with; the two must agree or the text would outgrow the row. A null font with size 0
        // means the current font.
        if (has_help)
            dl->AddText(nullptr, 0.0f, ImVec2(origin.x + m.row_pad, origin.y + m.spacing + line + m.spacing * 0.5f),
                        ImGui::GetColorU32(col(t.text_muted)), item->help, nullptr, wrap > 1 ? wrap : 1);
        if (!enabled)
            ImGui::EndDisabled();
        // Without this the next row would start after the buttons or the field and not below this
        // row.
        ImGui::SetCursorScreenPos(after);
        ImGui::Dummy(ImVec2(0, 0));
        (void)style;
        ImGui::PopID();
    }
    return true;
}

void draw_toast(VorelRuntimeUi *ui, const LauncherTheme &t, const Metrics &m)
{
    if (!vorel_runtime_ui_toast_visible(ui))
        return;
    const ImGuiIO &io = ImGui::GetIO();
    // The pivot of 0.5 across and 0 down centres the toast at the top, whatever width its text
    // gives it.
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, m.window_pad), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, col(t.panel, 0.92f * ui->opacity));
    ImGui::PushStyleColor(ImGuiCol_Border, col(t.accent2, 0.85f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, m.window_rounding);
    // With no inputs, focus or navigation the toast cannot take a click or the keyboard from the
    // windows under it.
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                             ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;
    char id[64];
    snprintf(id, sizeof id, "##vorel_toast_%p", (void *)ui);
    if (ImGui::Begin(id, nullptr, flags)) {
        bool title = ui->toast_title[0] != 0, body = ui->toast_body[0] != 0;
        if (title)
            ImGui::TextColored(col(t.accent2), "%s", ui->toast_title);
        if (title && body)
            ImGui::Separator();
        if (body) {
            ImGui::PushStyleColor(ImGuiCol_Text, col(t.text));
            ImGui::TextUnformatted(ui->toast_body);
            ImGui::PopStyleColor();
        }
    }
    ImGui::End();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
}

// Counts status_time down in sixtieths of a second at any frame rate. draw_footer is the only
// caller, so the time stands still while the menu is closed.
void count_status(VorelRuntimeUi *ui)
{
    if (!ui->status_time)
        return;
    float d = 60.0f * ImGui::GetIO().DeltaTime;
    // Written this way round so that a NaN returns as well as a zero or negative time.
    if (!(d > 0.0f))
        return;
    float total = d + ui->status_carry;
    if (total >= (float)ui->status_time) {
        ui->status_time = 0;
        ui->status_carry = 0.0f;
        return;
    }
    // Only whole units come off and the rest is carried. At 144 frames a second each frame adds
    // 0.417: two frames just carry, the third reaches 1.25, takes off 1 and carries 0.25. Without
    // the carry such a status would never run out.
    uint32_t whole = (uint32_t)total;
    ui->status_time -= whole;
    ui->status_carry = total - (float)whole;
}

// A bordered pane, padded by twice the spacing across and the spacing down (the window's own
// padding is larger).
void begin_pane(const char *id, ImVec2 size)
{
    const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(spacing.x * 2.0f, spacing.y));
    ImGui::BeginChild(id, size, true);
    // BeginChild has taken the padding by now, so the style goes back at once and does not reach
    // windows opened inside. The caller ends the pane with EndChild.
    ImGui::PopStyleVar();
}

// The part of text that fits in width, ending in "..." when cut (whole UTF-8 characters).
void elided(const char *text, float width, char *out, size_t size)
{
    snprintf(out, size, "%s", text);
    if (ImGui::CalcTextSize(out).x <= width)
        return;
    size_t n = strlen(out);
    while (n > 0) {
        // Steps back over UTF-8 continuation bytes (10xxxxxx) to the start of a character. In
        // "Café", five bytes long, n goes from 5 over 4 to 3, so both bytes of the last letter go
        // and "Caf" stays.
        do
            n--;
        while (n > 0 && ((unsigned char)out[n] & 0xC0) == 0x80);
        char cut[256];
        snprintf(cut, sizeof cut, "%.*s...", (int)n, out);
        // At n = 0 the dots are taken even if they are too wide, so a narrow space still shows
        // that something was cut.
        if (ImGui::CalcTextSize(cut).x <= width || n == 0) {
            snprintf(out, size, "%s", cut);
            return;
        }
    }
}

// The title in accent2 and, right-aligned on the same line, the subtitle; a title that would
// run into the subtitle is cut short.
void draw_header(const char *title, const char *subtitle, const LauncherTheme &t, const Metrics &m)
{
    float avail = ImGui::GetContentRegionAvail().x;
    bool has_sub = subtitle && subtitle[0];
    float sub_w = has_sub ? ImGui::CalcTextSize(subtitle).x : 0.0f;
    // With 400 pixels, a subtitle of 120 and a spacing of 8 the title gets 272.
    float room = has_sub ? avail - sub_w - m.spacing : avail;
    char shown[256];
    elided(title, room > 1 ? room : 1, shown, sizeof shown);
    ImGui::TextColored(col(t.accent2), "%s", shown);
    if (has_sub) {
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - sub_w);
        ImGui::TextDisabled("%s", subtitle);
    }
}

// The footer's hint as phrases that wrap only between them, the status line and the Resume
// button, measured before the content is laid out.
struct Footer {
    // The limit is in bytes: a longer hint is cut when the phrase is written.
    char phrases[3][96];
    int phrase_count;
    float text_w;       // width left of the Resume button
    int lines;          // lines the phrases take
    bool status_inline; // the status line follows the last phrase
    float resume_w, resume_h;
    float height; // hint, status and button
};

// Breaks the phrases into lines by the same widths and gaps as draw_footer. The two must change
// together, or the height kept free would not match what is drawn.
Footer footer_layout(const VorelRuntimeUi *ui, bool touch, const Metrics &m)
{
    Footer f{};
    if (touch) {
        snprintf(f.phrases[0], sizeof f.phrases[0], "Tap a section or setting");
        f.phrase_count = 1;
    } else {
        snprintf(f.phrases[0], sizeof f.phrases[0], "%s  Select",
                 ui->desc.accept_hint ? ui->desc.accept_hint : "Select");
        snprintf(f.phrases[1], sizeof f.phrases[1], "%s  Back", ui->desc.back_hint ? ui->desc.back_hint : "Back");
        snprintf(f.phrases[2], sizeof f.phrases[2], "D-pad / Arrows  Navigate");
        f.phrase_count = 3;
    }
    float avail = ImGui::GetContentRegionAvail().x;
    // The button is as wide as its label and padding but takes at most 40 percent of the line.
    // Touch asks for 320 pixels or more under the same limit: with 700 available it gets 280.
    f.resume_w = fminf(ImGui::CalcTextSize("Resume").x + 2 * m.window_pad, 0.4f * avail);
    f.resume_h = ImGui::GetFrameHeight();
    if (touch) {
        f.resume_w = fminf(fmaxf(f.resume_w, 320.0f), 0.4f * avail);
        f.resume_h = fmaxf(0.82f * m.row_height, ImGui::GetFrameHeight());
    }
    f.text_w = avail - f.resume_w - m.spacing;
    if (f.text_w < 1)
        f.text_w = 1;
    float x = 0, gap = 2 * m.spacing;
    f.lines = 1;
    for (int i = 0; i < f.phrase_count; i++) {
        float w = ImGui::CalcTextSize(f.phrases[i]).x;
        // With 400 pixels and gaps of 16, phrases of 120, 100 and 200 give x = 120, then 236; the
        // third would reach 452, so it starts line two with x = 200. A status of 150 then ends at
        // 366 and stays on that line.
        if (i > 0 && x + gap + w > f.text_w) {
            f.lines++;
            x = w;
        } else {
            x += (i > 0 ? gap : 0.0f) + w;
        }
    }
    // The status line follows the last phrase when it fits there, else it takes a line of its own.
    f.status_inline = ui->status_time && x + gap + ImGui::CalcTextSize(ui->status).x <= f.text_w;
    float line = ImGui::GetTextLineHeight(), step = ImGui::GetTextLineHeightWithSpacing();
    // The first line counts its bare height, each further one a height with spacing: two lines of
    // phrases and a separate status line, at 18 and 26 pixels, make 18 + 26 + 26 = 70.
    float text_h = line + (f.lines - 1) * step + (ui->status_time && !f.status_inline ? step : 0.0f);
    f.height = fmaxf(text_h, f.resume_h);
    return f;
}

void draw_footer(VorelRuntimeUi *ui, const LauncherTheme &t, const Footer &f, const Metrics &m)
{
    float gap = 2 * m.spacing;
    float start = ImGui::GetCursorPosX();
    // Grouped so that the button after it lines up with the top of the whole text and not with its
    // last line.
    ImGui::BeginGroup();
    float x = 0;
    for (int i = 0; i < f.phrase_count; i++) {
        float w = ImGui::CalcTextSize(f.phrases[i]).x;
        if (i > 0 && x + gap + w <= f.text_w) {
            ImGui::SameLine(0, gap);
            x += gap + w;
        } else {
            x = w;
        }
        ImGui::TextDisabled("%s", f.phrases[i]);
    }
    if (ui->status_time) {
        if (f.status_inline)
            ImGui::SameLine(0, gap);
        // Wraps the status at the width left of the button, so a long one does not run under it.
        ImGui::PushTextWrapPos(start + f.text_w);
        ImGui::TextColored(col(t.accent2), "%s", ui->status);
        ImGui::PopTextWrapPos();
        count_status(ui);
    }
    ImGui::EndGroup();
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - f.resume_w);
    if (ImGui::Button("Resume", ImVec2(f.resume_w, f.resume_h)))
        vorel_runtime_ui_close(ui);
}

} // namespace

// Works from its arguments and the theme alone, with no ImGui call of its own. A null out returns
// 0; a width or height that is not above 0, NaN included, returns 0 with out zeroed.
int vorel_runtime_ui_imgui_layout(uint32_t layout_flags, float width, float height, float global_font_scale,
                                  VorelRuntimeUiImguiLayout *out)
{
    if (!out)
        return 0;
    *out = VorelRuntimeUiImguiLayout{};
    if (!(width > 0.0f) || !(height > 0.0f))
        return 0;
    float s = width < height ? width : height;
    LauncherTheme theme{};
    launcher_theme_for_game(&theme, nullptr);
    // A global font scale below 1 counts as 1.
    float fs = global_font_scale < 1.0f ? 1.0f : global_font_scale;
    if (layout_flags & VOREL_RUNTIME_UI_TOUCH_LAYOUT) {
        // Touch sizes follow the smaller side within limits: at 1200 pixels a row is 102 high, and
        // with a theme row of 40 the scale is 2.55. At 1000 the 85 computed is raised to 92.
        float row = clampf(0.085f * s, 92.0f, 124.0f);
        out->scale = theme.row_height > 0 ? row / theme.row_height : 1.0f;
        float margin = fmaxf(0.025f * s, 20.0f);
        out->window_w = width - 2 * margin;
        out->window_h = height - 2 * margin;
        out->two_panes = out->window_w >= 900.0f;
        out->section_w = clampf(0.2f * out->window_w, 280.0f, 520.0f);
        float text_h = clampf(0.036f * s, 34.0f, 48.0f);
        // Text is sized apart from the rows: a side of 1200 gives 43.2 pixels, which over a theme
        // font of 18 is a scale of 2.4.
        out->font_scale = clampf(text_h / (theme.font_size > 0 ? theme.font_size : 18.0f), 1.0f, 4.0f);
        return 1;
    }
    // From 720 pixels up the metrics grow with the display (to three times); a display smaller
    // than 480 (a window at one or two times the picture) shrinks them, down to half at 240, so
    // the whole menu still fits the picture.
    float g = s < 480.0f ? clampf(s / 480.0f, 0.5f, 1.0f) : clampf(s / 720.0f, 1.0f, 3.0f);
    // A side of 240 gives 0.5, 480 to 720 gives 1, 1080 gives 1.5, and 2160 or more gives 3.
    out->scale = g;
    // Below 480 the margin round the window halves too: a 256x240 picture keeps 6 pixels of
    // game on each side and room for a disk program's six sections.
    float margin = (s < 480.0f ? 24.0f : 48.0f) * g;
    // At 1920x1080 g is 1.5 and the margin 72, so the window is 1170 by 1008: the width meets its
    // limit, the height does not. 1170 is above 960, so there are two panes; a 256x240 picture
    // gives 244, below 320, and so one.
    out->window_w = fminf(width - margin, 780.0f * g);
    out->window_h = fminf(height - margin, 680.0f * g);
    out->two_panes = out->window_w >= 640.0f * g;
    out->section_w = 190.0f * g;
    // ImGui multiplies the window's font scale by the global one, so dividing here keeps the text
    // at g: 1.5 over a global 1.5 sets 1.
    out->font_scale = g / fs;
    return 1;
}

void vorel_runtime_ui_render_imgui(VorelRuntimeUi *ui)
{
    if (!ui || !ImGui::GetCurrentContext())
        return;
    const ImGuiIO &io = ImGui::GetIO();
    if (!(io.DisplaySize.x > 0.0f) || !(io.DisplaySize.y > 0.0f))
        return;
    LauncherTheme theme{};
    launcher_theme_for_game(&theme, ui->desc.system);
    bool touch = (ui->desc.layout_flags & VOREL_RUNTIME_UI_TOUCH_LAYOUT) != 0;
    VorelRuntimeUiImguiLayout lay;
    vorel_runtime_ui_imgui_layout(ui->desc.layout_flags, io.DisplaySize.x, io.DisplaySize.y, io.FontGlobalScale, &lay);
    Metrics m = metrics(theme, lay.scale);
    // A closed menu can still have a toast to show, and frames are also drawn for other windows,
    // so this is a normal path.
    if (!vorel_runtime_ui_is_open(ui)) {
        draw_toast(ui, theme, m);
        return;
    }
    // 1. Backdrop behind all windows.
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), io.DisplaySize,
                                                  IM_COL32(0, 0, 0, (int)lroundf(255.0f * clampf(ui->dim, 0, 1))));
    // 2. The settings window.
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(lay.window_w, lay.window_h), ImGuiCond_Always);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, col(theme.background, 0.98f * ui->opacity));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, col(theme.panel, 0.96f * ui->opacity));
    ImGui::PushStyleColor(ImGuiCol_Border, col(theme.border));
    ImGui::PushStyleColor(ImGuiCol_Text, col(theme.text));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, col(theme.text_muted));
    ImGui::PushStyleColor(ImGuiCol_Header, col(theme.control_hovered));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, col(theme.panel_hovered));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, col(theme.accent_dim));
    ImGui::PushStyleColor(ImGuiCol_Button, col(theme.control));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(theme.control_hovered));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(theme.accent_dim));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, m.window_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, m.frame_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, m.frame_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(m.window_pad, m.window_pad));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(m.spacing, m.spacing));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                             ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    // The menu's selection is ui->row; ImGui's navigation would keep a second one beside it, so it
    // is let in only while a text is edited.
    if (!ui->text_active)
        flags |= ImGuiWindowFlags_NoNav;
    char id[64];
    snprintf(id, sizeof id, "##vorel_runtime_ui_%p", (void *)ui);
    if (ImGui::Begin(id, nullptr, flags)) {
        // Comes before any text is measured: the header, the footer and the row heights all depend
        // on the font size in force.
        ImGui::SetWindowFontScale(lay.font_scale);
        ImGuiStorage *store = ImGui::GetStateStorage();
        ImGuiID row_key = key_of(ui, 0), page_key = key_of(ui, 1);
        int row_now = ui->in_page ? (int)ui->row : -1, page_now = page_id(ui);
        // Compares with what the last frame stored. The default of -2 matches neither a row nor
        // the -1 of the section list, so the first frame counts as a change and brings the
        // selected row into view.
        bool changed = store->GetInt(row_key, -2) != row_now || store->GetInt(page_key, 0) != page_now;
        // 3. Header.
        const char *title = ui->desc.title && ui->desc.title[0] ? ui->desc.title : "Settings";
        draw_header(title, ui->desc.subtitle, theme, m);
        ImGui::Separator();
        // 4. Content above the footer, which takes only the height it draws.
        Footer footer = footer_layout(ui, touch, m);
        // Adds to the footer one pixel for the separator and the spacing on both sides of it. With
        // 560 pixels left, a footer of 40 and a spacing of 8, the content gets 560 - 57 = 503.
        float footer_h = footer.height + 2.0f * ImGui::GetStyle().ItemSpacing.y + 1.0f;
        float content_h = ImGui::GetContentRegionAvail().y - footer_h;
        if (content_h < m.row_height)
            content_h = m.row_height;
        char page_title[VOREL_RUNTIME_UI_FOLDER_SIZE + 64];
        if (lay.two_panes) {
            begin_pane("sections", ImVec2(lay.section_w, content_h));
            draw_sections(ui, theme, m, false);
            ImGui::EndChild();
            ImGui::SameLine();
            begin_pane("page", ImVec2(0, content_h));
            // The sections stay visible in the other pane, so this button is needed only inside a
            // folder.
            if (ui->folder_depth > 0 && ImGui::SmallButton("< Back"))
                vorel_runtime_ui_leave_folder(ui);
            vorel_runtime_ui_page_title(ui, page_title, sizeof page_title);
            ImGui::TextColored(col(theme.accent2), "%s", page_title);
            ImGui::Separator();
            draw_items(ui, theme, m, touch, lay.scale, changed);
            ImGui::EndChild();
        } else {
            begin_pane("page", ImVec2(0, content_h));
            if (ui->in_page) {
                if (ImGui::SmallButton("< Back")) {
                    // One step at a time: out of the folder if there is one, and only then back to
                    // the section list.
                    if (!vorel_runtime_ui_leave_folder(ui))
                        vorel_runtime_ui_leave_section(ui);
                }
                vorel_runtime_ui_page_title(ui, page_title, sizeof page_title);
                ImGui::TextColored(col(theme.accent2), "%s", page_title);
                ImGui::Separator();
                draw_items(ui, theme, m, touch, lay.scale, changed);
            } else {
                draw_sections(ui, theme, m, true);
            }
            ImGui::EndChild();
        }
        // Read again after drawing, so a row chosen by the pointer in this frame is already stored
        // and does not scroll the page in the next. Changes made between frames, such as those
        // from the keyboard, still do.
        store->SetInt(row_key, ui->in_page ? (int)ui->row : -1);
        store->SetInt(page_key, page_id(ui));
        // 5. Footer.
        ImGui::Separator();
        draw_footer(ui, theme, footer, m);
    }
    ImGui::End();
    // The counts match the five variables and eleven colours pushed before Begin. Like End, the
    // pops run whether or not Begin returned true, and a push added above needs its count raised
    // here.
    ImGui::PopStyleVar(5);
    ImGui::PopStyleColor(11);
    // 6. The toast.
    draw_toast(ui, theme, m);
}
