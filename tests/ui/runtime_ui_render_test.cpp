// The runtime UI's software renderer and pointer input: whole pictures against checked-in PNG
// goldens, the scale rule, the status count-down, the font's fallbacks, guard words around the
// buffer, and pointer presses and releases.
//
// Regenerate the goldens (then look at each one enlarged before committing):
//   REZ_UPDATE_GOLDENS=1 build/tests/test_ui --gtest_filter='RuntimeUiGolden.*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "diagnostics/png_file.h"
#include "launcher/launcher_theme.h"
#include "runtime_ui_host.h"
#include "support/stb_png_read.h"
#include "ui/vorel_runtime_settings.h"
#include "ui/vorel_runtime_ui.h"

namespace {

using Strings = std::vector<std::string>;

// Its top byte is 0xDE, while the renderer's pixels are expected to be opaque (0xFF), so an opaque
// pixel written out of place can't pass for a guard word.
constexpr uint32_t kGuard = 0xDEADBEEFu;

// A picture with guard rows above and below and guard words in each row's padding.
struct Picture {
    int w, h, pad; // pad: guard pixels after each row
    // Holds h + 2 rows of w + pad words. Row 0 and row h + 1 are guards across their full width;
    // the rows between carry the picture followed by pad guard words.
    std::vector<uint32_t> mem;

    // The buffer starts out as guard words and the picture area is then painted over, so whatever
    // the loops don't reach stays a guard. A 256 x 224 picture with padding 3 takes 259 x 226 =
    // 58,534 words. The default fill is opaque because expect_golden also checks the pixels the
    // menu leaves alone.
    Picture(int width, int height, int padding = 0, uint32_t fill = 0xFF203040u)
        : w(width), h(height), pad(padding), mem((size_t)(width + padding) * (height + 2), kGuard)
    {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                at(x, y) = fill;
    }
    // Counted in bytes and including the padding: 37 pixels with padding 3 give 160.
    int pitch() const { return (w + pad) * 4; }
    // Skips the upper guard row, so the renderer's pixel (0, 0) is the same word as at(0, 0).
    uint32_t *pixels() { return mem.data() + (w + pad); }
    // The + 1 steps over the upper guard row. The index isn't checked, so x and y have to lie
    // inside the picture.
    uint32_t &at(int x, int y) { return mem[(size_t)(y + 1) * (w + pad) + x]; }
    // Turns each index back into a row and a column and compares the words outside the picture.
    // For a 1 x 1 picture with padding 3 that is 11 of 12 words; index 4 alone is picture.
    bool guards_intact() const
    {
        size_t stride = (size_t)w + pad;
        for (size_t i = 0; i < mem.size(); i++) {
            size_t row = i / stride, col = i % stride;
            bool inside = row >= 1 && row <= (size_t)h && col < (size_t)w;
            if (!inside && mem[i] != kGuard)
                return false;
        }
        return true;
    }
    // Copies the picture row by row without its guards, so two pictures compare equal by their
    // pixels alone.
    std::vector<uint32_t> packed()
    {
        std::vector<uint32_t> out;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                out.push_back(at(x, y));
        return out;
    }
    void render(VorelRuntimeUi *ui) { vorel_runtime_ui_render_argb8888(ui, pixels(), w, h, pitch()); }
};

// Cuts the fraction off instead of rounding, so 0.5 becomes 127. The tests compare the result with
// rendered pixels for exact equality, so this has to give the same bytes as the renderer.
uint32_t theme_rgb(float r, float g, float b)
{
    auto ch = [](float v) { return (uint32_t)(v * 255.0f); };
    return 0xFF000000u | ch(r) << 16 | ch(g) << 8 | ch(b);
}

// Looks the colour up in the launcher's theme instead of fixing a number here, so the outline
// checks follow a change of theme.
uint32_t accent2()
{
    LauncherTheme t = {};
    launcher_theme_for_game(&t, "nes");
    return theme_rgb(t.accent2.r, t.accent2.g, t.accent2.b);
}

// Writes a golden as an RGB PNG compressed with zlib (the program's own writer stores its
// data uncompressed, which would make the checked-in pictures ten times larger).
bool write_golden(const char *path, const std::vector<uint32_t> &argb, int w, int h)
{
    // One filter byte and 3 x w colour bytes per row: 224 x 769 = 172,256 bytes at 256 x 224.
    std::vector<uint8_t> raw;
    for (int y = 0; y < h; y++) {
        raw.push_back(0); // filter: none
        for (int x = 0; x < w; x++) {
            // Alpha is dropped here, which is why expect_golden checks it before it writes or
            // compares anything.
            uint32_t px = argb[(size_t)y * w + x];
            raw.insert(raw.end(), {(uint8_t)(px >> 16), (uint8_t)(px >> 8), (uint8_t)px});
        }
    }
    // compressBound gives the worst-case size for the buffer. compress2 then replaces packed_size
    // with the real length, and that length, not the vector's size, goes into the IDAT chunk.
    uLongf packed_size = compressBound(raw.size());
    std::vector<uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), raw.size(), 9) != Z_OK)
        return false;
    // Width and height are big-endian as PNG requires, then come bit depth 8, colour type 2 (RGB),
    // and zeros for the compression, filter and interlace methods.
    uint8_t ihdr[13] = {(uint8_t)(w >> 24),
                        (uint8_t)(w >> 16),
                        (uint8_t)(w >> 8),
                        (uint8_t)w,
                        (uint8_t)(h >> 24),
                        (uint8_t)(h >> 16),
                        (uint8_t)(h >> 8),
                        (uint8_t)h,
                        8,
                        2,
                        0,
                        0,
                        0};
    // Opened after the compression has succeeded, because "wb" empties an existing golden at once.
    FILE *f = fopen(path, "wb");
    if (!f)
        return false;
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The && chain stops at the first write that fails; png_write_chunk reports success as 0.
    bool ok = fwrite(signature, 1, 8, f) == 8 && png_write_chunk(f, "IHDR", ihdr, 13) == 0 &&
              png_write_chunk(f, "IDAT", packed.data(), (uint32_t)packed_size) == 0 &&
              png_write_chunk(f, "IEND", nullptr, 0) == 0;
    // fclose comes first in the expression so that the file is closed even when ok is false. Its
    // own result counts too, as buffered bytes may reach the disk only then.
    return fclose(f) == 0 && ok;
}

// In update mode the golden is written first and then read back and compared like any other, so a
// picture that was written badly still fails. The ASSERT macros need a void function, and they end
// this helper, not the test that called it.
void expect_golden(Picture &p, const char *name)
{
    std::string path = std::string(REZ_SOURCE_DIR) + "/tests/ui/golden/" + name;
    std::vector<uint32_t> got = p.packed();
    for (uint32_t px : got)
        ASSERT_EQ(px >> 24, 0xFFu) << "every pixel written is opaque";
    const char *update = getenv("REZ_UPDATE_GOLDENS");
    // Only the exact value "1" rewrites files; a variable that is empty or "0" leaves the goldens
    // alone.
    if (update && strcmp(update, "1") == 0) {
        ASSERT_TRUE(write_golden(path.c_str(), got, p.w, p.h)) << path;
    }
    int w = 0, h = 0, channels = 0;
    // The 3 asks for three channels whatever the file stores, which the 3 * i indexing below
    // relies on.
    unsigned char *rgb = stbi_load(path.c_str(), &w, &h, &channels, 3);
    ASSERT_NE(rgb, nullptr) << "missing golden " << path;
    // Fatal, because the loop below runs over the rendered picture's pixel count and a smaller
    // golden would be read past its end.
    ASSERT_EQ(w, p.w);
    ASSERT_EQ(h, p.h);
    size_t differ = 0;
    for (size_t i = 0; i < got.size(); i++) {
        uint32_t want = 0xFF000000u | rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2];
        // Counts the differences, so a changed picture gives one failure with a total instead of a
        // message for each pixel.
        differ += want != got[i];
    }
    stbi_image_free(rgb);
    EXPECT_EQ(differ, 0u) << "pixels differ from " << path;
}

// The game's menu: the standard items it asks for plus two of its own in a folder.
struct GameMenu {
    // The destructor's body runs before the members go, so the menu is destroyed while host and
    // extra still exist.
    TestHost host;
    // A member and not a local of the constructor, so the array passed as game_items lives as long
    // as the menu.
    std::vector<VorelRuntimeUiItem> extra;
    VorelRuntimeUi *ui = nullptr;

    explicit GameMenu(uint32_t layout_flags = 0, const char *title = "Zorvan 4", const char *subtitle = "NES")
    {
        // The part after the slash is the folder: the three items appear on the page "Advanced",
        // which is entered from a row of the section "Display".
        extra = {test_item("zv4.sprites", "Display/Advanced"),
                 test_item("zv4.lag", "Display/Advanced", VOREL_RUNTIME_UI_INT, 0, 8),
                 test_item("zv4.name", "Display/Advanced", VOREL_RUNTIME_UI_TEXT)};
        extra[0].label = "Sprite limit off";
        extra[0].help = "Show every sprite on a line.";
        extra[1].label = "Input lag frames";
        extra[2].label = "Player name";
        VorelRuntimeUiStandardDesc d = {};
        // No items of its own go into the base description; the game's items travel in game_items
        // and the standard ones are chosen by flags.
        d.base = host.desc(nullptr, 0);
        d.base.title = title;
        d.base.subtitle = subtitle;
        d.base.layout_flags = layout_flags;
        d.flags = 0x1c13 | (1u << 18);
        d.game_items = extra.data();
        d.game_item_count = extra.size();
        ui = vorel_runtime_ui_create_standard(&d);
        // The pointer tests depend on these starting values: integer_scale at 1 shows a toggle as
        // 0, window_scale at 3 can go up and back down, and zv4.lag stands at its maximum of 8, so
        // "+" has nowhere to go.
        host.values = {{"display.fullscreen", 0},
                       {"display.window_scale", 3},
                       {"graphics.integer_scale", 1},
                       {"audio.enabled", 1},
                       {"audio.volume", 80},
                       {"zv4.sprites", 0},
                       {"zv4.lag", 8}};
        host.texts = {{"zv4.name", "Zed"}};
    }
    ~GameMenu() { vorel_runtime_ui_destroy(ui); }
};

TEST(RuntimeUiGolden, SectionList)
{
    GameMenu m;
    vorel_runtime_ui_open(m.ui);
    // One Down is sent before rendering, so the golden shows a moved selection and not just the
    // menu as it opens.
    vorel_runtime_ui_handle_input(m.ui, VOREL_RUNTIME_UI_INPUT_DOWN, 1, 0);
    Picture p(256, 224);
    p.render(m.ui);
    expect_golden(p, "section_list_256x224.png");
}

TEST(RuntimeUiGolden, FolderPageWithStatus)
{
    GameMenu m;
    vorel_runtime_ui_open_section(m.ui, "Display");
    // Row 2 of "Display" is the "Advanced" folder. The check is fatal because without it the
    // golden would be compared with the wrong page.
    ASSERT_EQ(vorel_runtime_ui_enter_folder(m.ui, 2), 1);
    vorel_runtime_ui_handle_input(m.ui, VOREL_RUNTIME_UI_INPUT_DOWN, 1, 0);
    vorel_runtime_ui_set_status(m.ui, "Saved to slot 3");
    // At 448 pixels high the scale is 2, but the width is still 256, so this golden covers a large
    // scale in a narrow panel of 256 - 24 = 232 pixels.
    Picture p(256, 448);
    p.render(m.ui);
    expect_golden(p, "folder_page_256x448.png");
}

TEST(RuntimeUiGolden, TouchLayout)
{
    GameMenu m(VOREL_RUNTIME_UI_TOUCH_LAYOUT);
    vorel_runtime_ui_open_section(m.ui, "Display");
    // The same size that the TouchBoxesAndButtons test taps on, so this golden shows the boxes and
    // buttons behind its coordinates.
    Picture p(512, 448);
    p.render(m.ui);
    expect_golden(p, "touch_page_512x448.png");
}

TEST(RuntimeUiGolden, GrownHeader)
{
    // Both texts are long for a panel that is 256 - 12 = 244 pixels wide at scale 1.
    GameMenu m(0, "Zorvan 4 Settings and Options", "FAMICOM DISK SYSTEM");
    vorel_runtime_ui_open_section(m.ui, "System");
    Picture p(256, 224);
    p.render(m.ui);
    expect_golden(p, "grown_header_256x224.png");
}

TEST(RuntimeUiGolden, ClosedMenuToast)
{
    GameMenu m;
    // The menu is never opened: a toast is drawn without it. The empty title takes no line, the
    // blank line in the middle counts as one and the newline at the end adds none, which makes
    // three.
    vorel_runtime_ui_set_toast(m.ui, "", "A\n\nB\n");
    Picture p(256, 224);
    p.render(m.ui);
    expect_golden(p, "toast_256x224.png");
    // Three lines: the box is 9 x 3 + 6 = 33 pixels high from y 4; below it the picture is as it was.
    uint32_t a2 = accent2();
    EXPECT_EQ(p.at(128, 4), a2);
    EXPECT_EQ(p.at(128, 36), a2);
    EXPECT_EQ(p.at(128, 37), 0xFF203040u);
}

TEST(RuntimeUiRender, ScaleFollowsHeight)
{
    // 447 is the last height with scale 1 and 448 = 2 x 224 the first with scale 2, so the cases
    // sit on both sides of the step.
    uint32_t a2 = accent2();
    struct Case {
        int h, k;
    } cases[] = {{224, 1}, {447, 1}, {448, 2}};
    for (const Case &c : cases) {
        GameMenu m;
        vorel_runtime_ui_open(m.ui);
        Picture p(256, c.h);
        p.render(m.ui);
        // The panel keeps 6 x k pixels free on either side and is at most 244 x k wide. At k = 1
        // both limits give 244; at k = 2 the picture's width decides, with 232 against 488.
        int pw = 256 - 12 * c.k < 244 * c.k ? 256 - 12 * c.k : 244 * c.k;
        int px = (256 - pw) / 2, top = 6 * c.k, bottom = c.h - 6 * c.k - 1;
        // The panel's outline is k thick in accent2.
        EXPECT_EQ(p.at(px, top), a2) << c.h;
        // This point and the next fix the thickness. At k = 2 the corner is (12, 12): (13, 13)
        // still belongs to the outline and (14, 14) no longer does.
        EXPECT_EQ(p.at(px + c.k - 1, top + c.k - 1), a2) << c.h;
        EXPECT_NE(p.at(px + c.k, top + c.k), a2) << c.h;
        EXPECT_EQ(p.at(px + pw - 1, bottom), a2) << c.h;
        EXPECT_NE(p.at(px - 1, top), a2) << c.h;
    }
}

TEST(RuntimeUiRender, StatusLastsOneEightyRenders)
{
    GameMenu m;
    vorel_runtime_ui_open(m.ui);
    // The reference picture without a status line, compared with the renders during and after the
    // count-down.
    Picture plain(256, 224);
    plain.render(m.ui);
    vorel_runtime_ui_set_status(m.ui, "Hello");
    Picture p(256, 224);
    // The count-down goes by renders, not by a clock: 180 less 179 leaves 1.
    for (int i = 0; i < 179; i++)
        p.render(m.ui);
    EXPECT_EQ(m.ui->status_time, 1u);
    // A fresh picture, because p has been drawn over many times and could still hold pixels of
    // earlier renders.
    Picture last(256, 224);
    last.render(m.ui);
    EXPECT_EQ(m.ui->status_time, 0u);
    EXPECT_NE(last.packed(), plain.packed()) << "the 180th render still shows it";
    Picture after(256, 224);
    after.render(m.ui);
    EXPECT_EQ(after.packed(), plain.packed());
}

// Renders a closed menu's toast of one body line.
std::vector<uint32_t> toast_picture(const char *text)
{
    // Each call builds its own menu, so nothing carries over and two results differ only through
    // their text.
    GameMenu m;
    vorel_runtime_ui_set_toast(m.ui, "", text);
    Picture p(256, 224);
    p.render(m.ui);
    return p.packed();
}

TEST(RuntimeUiRender, FontFallbacks)
{
    // Small letters are drawn with the shapes of the capitals.
    EXPECT_EQ(toast_picture("menu ok"), toast_picture("MENU OK"));
    // "@" has no shape of its own and is drawn as "?".
    EXPECT_EQ(toast_picture("a@b"), toast_picture("A?B"));
    // The literal is split because a hex escape takes as many hex digits as follow: joined up, the
    // B would become part of \xA9.
    EXPECT_EQ(toast_picture("A\xC3\xA9"
                            "B"),
              toast_picture("AB"))
        << "UTF-8 draws nothing and takes no space";
    EXPECT_NE(toast_picture("A-B"), toast_picture("A?B"));
    // Characters with a shape of their own, shown by their differing from the "?" that stands in
    // for unknown ones.
    for (const char *own : {"!", "#", "%", "'", "(", ")", "+", ",", "-", ".", "/", ":", "<", "=", ">", "[", "]", "_"})
        EXPECT_NE(toast_picture(own), toast_picture("?")) << own;
    for (const char *none : {"\"", "$", "&", "*", ";", "@", "\\", "^", "~", "{"})
        EXPECT_EQ(toast_picture(none), toast_picture("?")) << none;
}

TEST(RuntimeUiRender, ToastLines)
{
    // A title and more than eight lines: eight are drawn, the box is 9 x 8 + 6 high.
    GameMenu m;
    // The title and ten body lines make eleven, three more than are drawn.
    vorel_runtime_ui_set_toast(m.ui, "T", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10");
    Picture p(256, 224);
    p.render(m.ui);
    uint32_t a2 = accent2();
    // 9 x 8 + 6 = 78 rows from y 4 end at row 81, so row 82 must still have the fill colour.
    EXPECT_EQ(p.at(128, 4 + 78 - 1), a2);
    EXPECT_EQ(p.at(128, 4 + 78), 0xFF203040u);
}

TEST(RuntimeUiRender, GuardWordsStayUntouched)
{
    // Texts far wider than the pictures, so that drawing has to be cut off at the edges.
    std::string title(80, 'T'), subtitle(80, 'S');
    GameMenu m(VOREL_RUNTIME_UI_TOUCH_LAYOUT, title.c_str(), subtitle.c_str());
    vorel_runtime_ui_open_section(m.ui, "Display");
    vorel_runtime_ui_set_status(m.ui, std::string(47, 'W').c_str());
    vorel_runtime_ui_set_toast(m.ui, std::string(95, 'X').c_str(), "1\n2\n3\n4\n5\n6\n7\n8\n9");
    // Awkward shapes on purpose. By the width rule in ScaleFollowsHeight a picture 1 pixel wide
    // would get a panel of 1 - 12 = -11 pixels, 13 x 900 joins a large height to hardly any width,
    // and 700 x 230 is wider than the panel's limit.
    const int sizes[][2] = {{256, 224}, {37, 50}, {1, 1}, {700, 230}, {13, 900}};
    for (auto &s : sizes) {
        // With padding, a pixel written past the right edge hits a guard; without it, the pixel
        // would land unnoticed at the start of the next row.
        Picture p(s[0], s[1], 3);
        p.render(m.ui);
        EXPECT_TRUE(p.guards_intact()) << s[0] << "x" << s[1];
    }
}

TEST(RuntimeUiRender, BadArgumentsDrawNothing)
{
    GameMenu m;
    vorel_runtime_ui_open(m.ui);
    Picture p(64, 64);
    std::vector<uint32_t> before = p.packed();
    // One byte less than the 256 that 64 pixels need. The menu is open during these calls, so an
    // accepted one would leave something visible.
    vorel_runtime_ui_render_argb8888(m.ui, p.pixels(), 64, 64, 4 * 64 - 1);
    vorel_runtime_ui_render_argb8888(m.ui, p.pixels(), 0, 64, 4 * 64);
    vorel_runtime_ui_render_argb8888(m.ui, p.pixels(), 64, 0, 4 * 64);
    vorel_runtime_ui_render_argb8888(m.ui, p.pixels(), -1, 64, 4 * 64);
    vorel_runtime_ui_render_argb8888(m.ui, nullptr, 64, 64, 4 * 64);
    EXPECT_EQ(p.packed(), before);
    EXPECT_TRUE(p.guards_intact());
    // From here the arguments are valid, so it is the closed menu that keeps the picture
    // unchanged.
    vorel_runtime_ui_close(m.ui);
    p.render(m.ui);
    EXPECT_EQ(p.packed(), before) << "a closed menu without a toast draws nothing";
}

// ---- Pointer ------------------------------------------------------------------------------

// Section-list rows at 256 x 224 (k = 1): bands start at 35 + 15 i.
constexpr int kRowY[2] = {42, 57};

TEST(RuntimeUiPointer, PressAndReleaseOnDifferentRowsDoNothing)
{
    GameMenu m;
    vorel_runtime_ui_open(m.ui);
    // The last argument is 1 for a press, 0 for a release and -1 for a cancel. An open menu
    // answers 1 even when nothing comes of the event, while the closed one at the end of this test
    // answers 0.
    EXPECT_EQ(vorel_runtime_ui_handle_pointer(m.ui, 256, 224, 100, kRowY[0], 1), 1);
    EXPECT_EQ(vorel_runtime_ui_handle_pointer(m.ui, 256, 224, 100, kRowY[1], 0), 1);
    EXPECT_EQ(m.ui->in_page, 0u);
    EXPECT_EQ(m.ui->pointer_armed, 0u);
    // A second press before the release is ignored: the release on the first row acts.
    vorel_runtime_ui_handle_pointer(m.ui, 256, 224, 100, kRowY[0], 1);
    // The first press stays the pending one, so this release on the second row doesn't match it.
    vorel_runtime_ui_handle_pointer(m.ui, 256, 224, 100, kRowY[1], 1);
    vorel_runtime_ui_handle_pointer(m.ui, 256, 224, 100, kRowY[1], 0);
    EXPECT_EQ(m.ui->in_page, 0u);
    // The same two presses, but now the release is on the row of the first, and section 0 opens.
    vorel_runtime_ui_handle_pointer(m.ui, 256, 224, 100, kRowY[0], 1);
    vorel_runtime_ui_handle_pointer(m.ui, 256, 224, 100, kRowY[1], 1);
    vorel_runtime_ui_handle_pointer(m.ui, 256, 224, 100, kRowY[0], 0);
    EXPECT_EQ(m.ui->in_page, 1u);
    EXPECT_EQ(m.ui->section, 0u);
    // Cancel, a navigation action, and a bad size all drop a pending press.
    vorel_runtime_ui_handle_pointer(m.ui, 256, 224, 100, kRowY[1], 1);
    // The release after the cancel finds no pending press. Had it acted, row would have moved to
    // 1.
    vorel_runtime_ui_handle_pointer(m.ui, 256, 224, 100, kRowY[1], -1);
    vorel_runtime_ui_handle_pointer(m.ui, 256, 224, 100, kRowY[1], 0);
    EXPECT_EQ(m.ui->row, 0u);
    vorel_runtime_ui_handle_pointer(m.ui, 256, 224, 100, kRowY[1], 1);
    vorel_runtime_ui_handle_input(m.ui, VOREL_RUNTIME_UI_INPUT_LEFT, 0, 0);
    vorel_runtime_ui_handle_pointer(m.ui, 256, 224, 100, kRowY[1], 0);
    EXPECT_EQ(m.ui->row, 0u);
    // A row on a page: a toggle flips on release; outside the panel nothing.
    vorel_runtime_ui_open_section(m.ui, "Graphics");
    vorel_runtime_ui_handle_pointer(m.ui, 256, 224, 100, kRowY[0], 1);
    vorel_runtime_ui_handle_pointer(m.ui, 256, 224, 100, kRowY[0], 0);
    // It started at 1, so 0 shows exactly one flip for the press and release together.
    EXPECT_EQ(m.host.values["graphics.integer_scale"], 0);
    // The panel starts at x 6 at this size, so x 2 is left of it and the press arms nothing.
    vorel_runtime_ui_handle_pointer(m.ui, 256, 224, 2, kRowY[0], 1);
    EXPECT_EQ(m.ui->pointer_armed, 0u);
    vorel_runtime_ui_close(m.ui);
    EXPECT_EQ(vorel_runtime_ui_handle_pointer(m.ui, 256, 224, 100, kRowY[0], 1), 0);
}

// Touch layout at 512 x 448 (k = 2): panel x 12..499, R = 484, rows from 70 every 52 pixels;
// the "+" box at x 440..483, boxes 74..117 high on row 0; buttons at y 374..417, x 28, 144,
// 260, 376, 108 wide.
TEST(RuntimeUiPointer, TouchBoxesAndButtons)
{
    GameMenu m(VOREL_RUNTIME_UI_TOUCH_LAYOUT);
    vorel_runtime_ui_open_section(m.ui, "Display");
    m.host.log.clear();
    // Press and release at the same point, which is what makes a row, box or button act.
    auto tap = [&](int x, int y) {
        vorel_runtime_ui_handle_pointer(m.ui, 512, 448, x, y, 1);
        vorel_runtime_ui_handle_pointer(m.ui, 512, 448, x, y, 0);
    };
    // Row 1 (window scale, value "3"): "-" box at 420 - 4 - ... see the layout: the value
    // text "3" is 12 wide, so it starts at 440 - 8 - 12 = 420 and the "-" box spans 368..411.
    tap(460, 74 + 52 + 10);
    // y 74 + 52 + 10 = 136 lies in row 1's boxes, 126 to 169, and x 460 lies in the "+" box.
    EXPECT_EQ(m.host.values["display.window_scale"], 4);
    EXPECT_EQ(m.ui->row, 1u);
    tap(390, 74 + 52 + 10);
    EXPECT_EQ(m.host.values["display.window_scale"], 3);
    // Folder row 2 enters the folder; "+" on an integer at its maximum changes nothing.
    tap(100, 70 + 2 * 52 + 10);
    // y 184 is within row 2, which runs from 174 to 225. Fatal because the next taps are aimed at
    // the folder's own rows.
    ASSERT_STREQ(m.ui->folder, "Advanced");
    // Status and log are cleared by hand so that the checks below see just what the next tap does.
    m.ui->status_time = 0;
    m.host.log.clear();
    tap(460, 74 + 52 + 10); // zv4.lag at 8 of 0..8
    EXPECT_EQ(m.host.values["zv4.lag"], 8);
    EXPECT_TRUE(m.host.log.empty());
    EXPECT_EQ(m.ui->status_time, 0u) << "no status at the maximum";
    // Back leaves the folder; Down moves; Close closes exactly once.
    tap(28 + 50, 390);
    EXPECT_STREQ(m.ui->folder, "");
    // Leaving a folder puts the selection back on the row it was entered from.
    EXPECT_EQ(m.ui->row, 2u);
    tap(260 + 50, 390);
    EXPECT_EQ(m.ui->row, 0u) << "Down wraps from the last row";
    // Status, pending confirmation and text entry are set up together, so that one tap on Close
    // has to clear the lot.
    vorel_runtime_ui_set_status(m.ui, "x");
    vorel_runtime_ui_confirm(m.ui, &m.ui->desc.items[0], "Again");
    m.ui->text_active = 1;
    int before = m.host.visibility_calls;
    tap(376 + 50, 390);
    EXPECT_FALSE(vorel_runtime_ui_is_open(m.ui));
    // Press and release are two events, and the host must still hear of the closing just once.
    EXPECT_EQ(m.host.visibility_calls, before + 1);
    EXPECT_EQ(m.host.log.back(), "visible 0");
    EXPECT_EQ(m.ui->text_active, 0u);
    EXPECT_EQ(m.ui->pending_confirm, nullptr);
    EXPECT_EQ(m.ui->status_time, 0u) << "the confirmation's status goes with it";
}

TEST(RuntimeUiPointer, SkipDisabledRowsAreNoTarget)
{
    TestHost host;
    VorelRuntimeUiItem items[] = {test_item("off", "S"), test_item("on", "S")};
    VorelRuntimeUiDesc d = host.desc(items, 2);
    d.nav_flags = VOREL_RUNTIME_UI_SKIP_DISABLED;
    VorelRuntimeUi *ui = vorel_runtime_ui_create(&d);
    // Set before the section opens, because opening already passes over the disabled row and
    // selects row 1.
    host.disabled = {{"off", 1}};
    host.values = {{"off", 0}, {"on", 0}};
    vorel_runtime_ui_open_section(ui, "S");
    EXPECT_EQ(ui->row, 1u);
    vorel_runtime_ui_handle_pointer(ui, 256, 224, 100, kRowY[0], 1);
    // The press isn't armed at all, so the release that follows has nothing to act on and neither
    // the row nor the value changes.
    EXPECT_EQ(ui->pointer_armed, 0u);
    vorel_runtime_ui_handle_pointer(ui, 256, 224, 100, kRowY[0], 0);
    EXPECT_EQ(ui->row, 1u);
    EXPECT_EQ(host.values["off"], 0);
    vorel_runtime_ui_destroy(ui);
}

} // namespace
