// The console profile table and the row chooser.
#include "launcher/launcher_profiles.h"

#include "launcher/launcher_api.h"

namespace {

// Button rows are built once from their label lists (ids in table order).
template <size_t N>
struct ButtonTable {
  // Each row's id equals its index here, so rows[id] finds a button directly. The rows keep the
  // label pointers, which refer to string literals and stay valid for the whole run.
  LauncherProfileButton rows[N];
  // Taking the list by reference to an array keeps its length in the type, so N is deduced and a
  // list of another length cannot be passed. The rows are value-initialised first because every
  // element must have a value during constant evaluation.
  constexpr explicit ButtonTable(const char *const (&labels)[N]) : rows{} {
    // For example, entry 4 of kNesLabels becomes {"A", 4}. The id comes from the position alone,
    // so moving a label gives it another id.
    for (size_t i = 0; i < N; i++) rows[i] = LauncherProfileButton{labels[i], (int64_t)i};
  }
};

// Ids run from Up 0 to Select 7. Adding a label at the end keeps the existing ids; inserting one
// earlier shifts every id after it, and anything that stores or lists ids must follow.
constexpr const char *kNesLabels[] = {"Up", "Down", "Left", "Right", "A", "B", "Start", "Select"};
// The same texts and ids as the NES list, kept as a separate array so that either can change
// alone. The Game Boy and Game Boy Color rows both use this one.
constexpr const char *kGbLabels[] = {"Up", "Down", "Left", "Right", "A", "B", "Start", "Select"};
// L and R take ids 6 and 7, which moves Start to 8 and Select to 9, while Start is 6 in the Game
// Boy list. An id therefore has a meaning only together with its console's table.
constexpr const char *kGbaLabels[] = {"Up", "Down", "Left", "Right", "A", "B", "L", "R", "Start", "Select"};
// Directions and the four face buttons fill ids 0 to 7, the range that kSnesButtonOrder names; L,
// R, Start and Select follow as 8 to 11.
constexpr const char *kSnesLabels[] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};
// Start stands at id 7, before X, Y, Z and Mode, so the first 8 entries are the buttons of a
// three-button pad and all 12 those of a six-button pad. kGenesisPadModes carries the same 8 and
// 12, so the order of this list matters to it.
constexpr const char *kGenesisLabels[] = {"Up", "Down", "Left", "Right", "A", "B", "C", "Start", "X", "Y", "Z", "Mode"};
// Unlike the other lists this one does not start with directions: A, B, Z and Start are 0 to 3 and
// the D-Pad is 4 to 7. kN64ButtonOrder refers to those eight ids. The C buttons are 10 to 13 and
// the stick directions 14 to 17.
constexpr const char *kN64Labels[] = {
    "A", "B",    "Z",      "Start",  "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right", "L",
    "R", "C-Up", "C-Down", "C-Left", "C-Right",  "Stick Up",   "Stick Down", "Stick Left",  "Stick Right"};
// Holds 24 entries, the number repeated in kPsxPadModes; a label added here needs that number
// looked at too. The PlayStation 2 row uses this list as well, so an edit reaches both consoles.
constexpr const char *kPsxLabels[] = {"Up",         "Down",         "Left",         "Right",        "Triangle",
                                      "Circle",     "Cross",        "Square",       "L1",           "L2",
                                      "R1",         "R2",           "L3",           "R3",           "Start",
                                      "Select",     "L-Stick Up",   "L-Stick Down", "L-Stick Left", "L-Stick Right",
                                      "R-Stick Up", "R-Stick Down", "R-Stick Left", "R-Stick Right"};
// The directions go round clockwise, so Right is id 1 and Left is id 3, where most lists here have
// Down at 1 and Right at 3. Code that assumes one direction order for all consoles would mix them
// up.
constexpr const char *kPspLabels[] = {"Up",    "Right",  "Down", "Left", "Triangle", "Circle",
                                      "Cross", "Square", "L",    "R",    "Start",    "Select"};
// The face buttons run Cross 4, Circle 5, Square 6, Triangle 7, whereas kPsxLabels has Triangle 4,
// Circle 5, Cross 6, Square 7. Ids cannot be carried over between the two PlayStation tables.
constexpr const char *kVitaLabels[] = {"Up",
                                       "Down",
                                       "Left",
                                       "Right",
                                       "Cross",
                                       "Circle",
                                       "Square",
                                       "Triangle",
                                       "L",
                                       "R",
                                       "Start",
                                       "Select",
                                       "Left stick up",
                                       "Left stick down",
                                       "Left stick left",
                                       "Left stick right",
                                       "Right stick up",
                                       "Right stick down",
                                       "Right stick left",
                                       "Right stick right"};
// Start comes directly after the directions as id 4, so A is 5 here and not 4. The shoulder
// buttons close the list as 11 and 12.
constexpr const char *kSaturnLabels[] = {"Up", "Down", "Left", "Right", "Start", "A", "B",
                                         "C",  "X",    "Y",    "Z",     "L",     "R"};
// "Start / Pause" is one button with one id, 6. The list serves both names that lead to the smsgg
// row, Master System and Game Gear.
constexpr const char *kSmsggLabels[] = {"Up", "Down", "Left", "Right", "Button 1", "Button 2", "Start / Pause"};
constexpr const char *k3doLabels[] = {"Up", "Down", "Left", "Right", "A", "B", "C", "L", "R", "Play / Pause", "Stop"};
// The directions start with Left: Left 0, Up 1, Right 2, Down 3. This is a third direction order
// besides the usual one and that of kPspLabels.
constexpr const char *kCdiLabels[] = {"Left", "Up", "Right", "Down", "Button 1", "Button 2"};
// The two direction pads are eight separate buttons: the left pad has ids 0 to 3 and the right pad
// 4 to 7, each in the order up, down, left, right. A and B follow only at 8 and 9.
constexpr const char *kVbLabels[] = {"Left Up",    "Left Down",  "Left Left",   "Left Right", "Right Up",
                                     "Right Down", "Right Left", "Right Right", "A",          "B",
                                     "L",          "R",          "Start",       "Select"};
// Analogue inputs are listed like buttons: the triggers are ids 8 and 9 and the four stick
// directions 11 to 14, with Start between them at 10. The disc row and the BIOS row share this
// list.
constexpr const char *kDreamcastLabels[] = {"Up",    "Down",     "Left",       "Right",      "A",
                                            "B",     "X",        "Y",          "L Trigger",  "R Trigger",
                                            "Start", "Stick Up", "Stick Down", "Stick Left", "Stick Right"};
// Start and Select are 8 and 9 here and L and R are 10 and 11, the reverse of kNdsLabels, where L
// and R come first. The Circle Pad directions take the last four ids, 12 to 15.
constexpr const char *k3dsLabels[] = {"Up",
                                      "Down",
                                      "Left",
                                      "Right",
                                      "A",
                                      "B",
                                      "X",
                                      "Y",
                                      "Start",
                                      "Select",
                                      "L",
                                      "R",
                                      "Circle Pad Up",
                                      "Circle Pad Down",
                                      "Circle Pad Left",
                                      "Circle Pad Right"};
// Has the same labels in the same order as kSnesLabels, so the ids agree, but it is an array of
// its own and an edit to one does not reach the other.
constexpr const char *kNdsLabels[] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};

// The template argument is deduced from the label array, so a longer list gives a larger table
// without a count to update. Being constexpr at namespace scope, these tables are filled at
// compile time and live for the whole run, which the profile rows need because they keep plain
// pointers to the rows.
constexpr ButtonTable kNesButtons(kNesLabels);
constexpr ButtonTable kGbButtons(kGbLabels);
constexpr ButtonTable kGbaButtons(kGbaLabels);
constexpr ButtonTable kSnesButtons(kSnesLabels);
constexpr ButtonTable kGenesisButtons(kGenesisLabels);
constexpr ButtonTable kN64Buttons(kN64Labels);
constexpr ButtonTable kPsxButtons(kPsxLabels);
constexpr ButtonTable kPspButtons(kPspLabels);
constexpr ButtonTable kVitaButtons(kVitaLabels);
constexpr ButtonTable kSaturnButtons(kSaturnLabels);
constexpr ButtonTable kSmsggButtons(kSmsggLabels);
constexpr ButtonTable k3doButtons(k3doLabels);
constexpr ButtonTable kCdiButtons(kCdiLabels);
constexpr ButtonTable kVbButtons(kVbLabels);
constexpr ButtonTable kDreamcastButtons(kDreamcastLabels);
constexpr ButtonTable k3dsButtons(k3dsLabels);
constexpr ButtonTable kNdsButtons(kNdsLabels);

// Reads the length from the argument's type alone. Each profile row takes button_count from here
// with the same table it takes .buttons from; naming two different tables in one row would compile
// and give a wrong count.
template <size_t N>
constexpr int32_t count_of(const ButtonTable<N> &) {
  return (int32_t)N;
}

// The last numbers match positions in kGenesisLabels: the first 8 entries end with Start, and 12
// is the whole list. The row passes the length of this array as pad_mode_count, so another mode
// needs only another entry.
const LauncherPadModeInfo kGenesisPadModes[] = {{0, "3-Button", 8}, {1, "6-Button", 12}};
// The single entry has the number 1, not 0, so an entry's index in this array is not its mode
// number. The 24 equals the length of kPsxLabels.
const LauncherPadModeInfo kPsxPadModes[] = {{1, "Auto", 24}};

// The values are button ids and the index is the position: position 0 holds id 4, "D-Pad Up", and
// position 4 holds id 0, "A". This puts the D-Pad ahead of A, B, Z and Start, although the label
// table has them the other way round.
const int32_t kN64ButtonOrder[8] = {4, 5, 6, 7, 0, 1, 2, 3};
// Here position and id agree, from Up at 0 to Y at 7, because kSnesLabels already starts with
// these eight in this order. Reordering that list without this one would make the positions name
// other buttons.
const int32_t kSnesButtonOrder[8] = {0, 1, 2, 3, 4, 5, 6, 7};

// Panel lists (null-terminated).
const char *const kDashGameController[] = {"game", "controller", nullptr};
// The rows with this list are the two Dreamcast rows and the PlayStation row, the ones whose
// card_kind is 2 or 3. Rows with card_kind 1 have no "save" panel.
const char *const kDashGameControllerSave[] = {"game", "controller", "save", nullptr};
// Only the Nintendo DS row uses this list.
const char *const kDashGameControllerIdentity[] = {"game", "controller", "identity", nullptr};
// Only the Nintendo 64 row uses this list, and it is also the only one with a nonzero tpak_ports.
// The two belong together when either is changed.
const char *const kDashGameControllerTpak[] = {"game", "controller", "tpak", nullptr};
const char *const kSetVideoAudio[] = {"video", "audio", nullptr};
const char *const kSetVideoAudioSystem[] = {"video", "audio", "system", nullptr};
// Lists with "hotkeys" go with a nonzero hotkey_mask: the 3DO, Virtual Boy, Game Boy Advance,
// PlayStation and Super Nintendo rows have both, and the other rows have neither. Keep that
// pairing when giving a row another list.
const char *const kSetVideoAudioSystemHotkeys[] = {"video", "audio", "system", "hotkeys", nullptr};
const char *const kSetVideoAudioHotkeys[] = {"video", "audio", "hotkeys", nullptr};
const char *const kSetVideoAudioInput[] = {"video", "audio", "input", nullptr};
const char *const kSetVideoAudioSystemInput[] = {"video", "audio", "system", "input", nullptr};
// The only list with "solar"; the Game Boy Advance row alone uses it.
const char *const kSetGba[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
// Has no "video" entry and starts with "system". The PSP row is its only user.
const char *const kSetSystemAudio[] = {"system", "audio", nullptr};
// Places "input" before "system", while kSetVideoAudioSystemInput has them the other way round, so
// the two cannot be swapped for each other without changing the order as well as adding or losing
// "hotkeys".
const char *const kSetPsx[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
// Every row points to this one list, so an entry added here appears for all consoles; a panel for
// one console needs a list of its own.
const char *const kControllerPanels[] = {"controller_config", nullptr};

// No null ends this list, so a reader must use screen_kind_count, here 7. Indices run from "DMG" 0
// to "Super Game Boy (No Border)" 6. Both Game Boy rows share it.
const char *const kGbScreenKinds[] = {"DMG",
                                      "Game Boy Pocket",
                                      "Game Boy Light",
                                      "Black & White",
                                      "Amber (Phosphor)",
                                      "Super Game Boy",
                                      "Super Game Boy (No Border)"};
// Five entries, "Raw" 0 to "Classic" 4, again without a null. An index into this list means
// something else in kGbScreenKinds, so a stored choice belongs to one console's list.
const char *const kGbaScreenKinds[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};

// Ended by a null and passed without a count, unlike the screen kinds above. Only the NES row sets
// renderer_labels; elsewhere the field is null, so a reader must test the pointer before walking
// the list.
const char *const kNesRenderers[] = {"Accelerated", "Software", nullptr};

// The pattern lists have no closing null and travel with a count. Their entries have the "*.ext"
// form that launcher_picker_extension_ok compares, without regard to case, so a single lower-case
// spelling is enough.
const char *const kPatSaturn[] = {"*.cue"};
const char *const kPatSmsgg[] = {"*.sms", "*.gg"};
const char *const kPat3do[] = {"*.chd"};
// "*.bin" is in several of these lists, among them Virtual Boy, Genesis and PlayStation. The
// extension therefore tells whether a file is acceptable for a known console, not which console it
// belongs to.
const char *const kPatCdi[] = {"*.cue", "*.bin"};
const char *const kPatVb[] = {"*.vb", "*.vboy", "*.bin"};
const char *const kPatDcBios[] = {"*.bin"};
// "*.chd" is also in the 3DO and PlayStation lists, so it is no more specific to a console than
// "*.bin".
const char *const kPatDc[] = {"*.gdi", "*.chd", "*.cdi"};
const char *const kPat3ds[] = {"*.3ds", "*.cci"};
const char *const kPatNds[] = {"*.nds", "*.srl"};
// Shared by the Game Boy and Game Boy Color rows: each accepts the other's extension, and a change
// here affects both.
const char *const kPatGb[] = {"*.gb", "*.gbc", "*.sgb"};
const char *const kPatGenesis[] = {"*.bin", "*.md", "*.gen", "*.smd"};
const char *const kPatNes[] = {"*.nes"};
const char *const kPatN64[] = {"*.z64", "*.n64", "*.v64"};
const char *const kPatGba[] = {"*.gba", "*.agb", "*.bin"};
const char *const kPatVita[] = {"*.vpk", "*.zip", "*.rar", "*.pup"};
const char *const kPatPsp[] = {"*.iso", "*.prx"};
// The PlayStation 2 row points to this list too, so adding or removing an extension changes what
// both consoles accept.
const char *const kPatPsx[] = {"*.cue", "*.bin", "*.car", "*.sbi", "*.chd"};
const char *const kPatSnes[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};

// Works on true arrays only; given a pointer it would divide the pointer's size by the element's
// and quietly yield a wrong count. It also counts a closing null, giving 3 for the two labels of
// kNesRenderers, so it is used here only on lists without one.
#define LP_COUNT(a) ((int32_t)(sizeof(a) / sizeof((a)[0])))

}  // namespace

// Rows in table order. Fields not named are zero or null.
const LauncherSystemProfile kSystemProfileSaturn = {.key = "saturn",
                                                    .display_name = "SEGA SATURN",
                                                    .family_key = "saturn",
                                                    .media_word = "Disc",
                                                    .buttons = kSaturnButtons.rows,
                                                    .button_count = count_of(kSaturnButtons),
                                                    .pad_picture = "pad_saturn.jpg",
                                                    .player_limit = 2,
                                                    .card_kind = 0,
                                                    .card_slots = 0,
                                                    .switches = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},
                                                    .disc_based = 1,
                                                    .verdict_by_serial = 1,
                                                    .dashboard_panels = kDashGameController,
                                                    .settings_panels = kSetVideoAudioSystem,
                                                    .controller_panels = kControllerPanels,
                                                    .rom_patterns = kPatSaturn,
                                                    .rom_pattern_count = LP_COUNT(kPatSaturn),
                                                    .rom_file_label = "Sega Saturn disc image (.cue)",
                                                    .audio_switch = 1,
                                                    .brand_picture = ""};

// Both "MASTER SYSTEM" and "GAME GEAR" lead here, so a Game Gear game also gets the display name
// "MASTER SYSTEM". The file label names no extension, so launcher_picker_filter_text would turn it
// and these patterns into "Master System / Game Gear ROM (.sms, .gg)". Designated initialisers
// must follow the order in which the struct declares its fields, so a new one has to go in at its
// own place.
const LauncherSystemProfile kSystemProfile_smsgg = {.key = "smsgg",
                                                    .display_name = "MASTER SYSTEM",
                                                    .family_key = nullptr,
                                                    .media_word = "ROM",
                                                    .buttons = kSmsggButtons.rows,
                                                    .button_count = count_of(kSmsggButtons),
                                                    .pad_picture = "",
                                                    .player_limit = 1,
                                                    .binding_slots = 1,
                                                    .map_all_order_offered = 1,
                                                    .card_kind = 0,
                                                    .card_slots = 0,
                                                    .switches = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                                    .dashboard_panels = kDashGameController,
                                                    .settings_panels = kSetVideoAudio,
                                                    .controller_panels = kControllerPanels,
                                                    .rom_patterns = kPatSmsgg,
                                                    .rom_pattern_count = LP_COUNT(kPatSmsgg),
                                                    .rom_file_label = "Master System / Game Gear ROM",
                                                    .audio_switch = 1,
                                                    .brand_picture = ""};

// The media word is display text and does not imply the disc_based flag: this row says "Disc" and
// leaves disc_based at zero. Code that needs to know about disc handling must read the flag.
// binding_slots and map_all_order_offered are left at zero as well, unlike in the other two rows
// that also have a pad of only one player and no pad picture near it, smsgg and CD-i.
const LauncherSystemProfile kSystemProfile3do = {.key = "3do",
                                                 .display_name = "3DO",
                                                 .family_key = nullptr,
                                                 .media_word = "Disc",
                                                 .buttons = k3doButtons.rows,
                                                 .button_count = count_of(k3doButtons),
                                                 .pad_picture = "",
                                                 .player_limit = 1,
                                                 .card_kind = 1,
                                                 .card_slots = 1,
                                                 .switches = {1, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0},
                                                 .hotkey_mask = 0x1e7,
                                                 .dashboard_panels = kDashGameController,
                                                 .settings_panels = kSetVideoAudioSystemHotkeys,
                                                 .controller_panels = kControllerPanels,
                                                 .rom_patterns = kPat3do,
                                                 .rom_pattern_count = LP_COUNT(kPat3do),
                                                 .rom_file_label = "3DO disc image (.chd)",
                                                 .audio_switch = 1,
                                                 .brand_picture = ""};

// "PHILIPS CD-I" is the only name that leads here. The row sets both disc_based and
// verdict_by_serial; the two are independent, as the Dreamcast and PlayStation rows set only the
// first. The file label already names ".cue" and ".bin", so the picker's filter text would show it
// without repeating the list.
const LauncherSystemProfile kSystemProfileCdi = {.key = "cdi",
                                                 .display_name = "PHILIPS CD-I",
                                                 .family_key = "cdi",
                                                 .media_word = "Disc",
                                                 .buttons = kCdiButtons.rows,
                                                 .button_count = count_of(kCdiButtons),
                                                 .pad_picture = "",
                                                 .player_limit = 1,
                                                 .binding_slots = 1,
                                                 .map_all_order_offered = 1,
                                                 .card_kind = 0,
                                                 .card_slots = 0,
                                                 .switches = {1, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0},
                                                 .disc_based = 1,
                                                 .verdict_by_serial = 1,
                                                 .dashboard_panels = kDashGameController,
                                                 .settings_panels = kSetVideoAudioSystem,
                                                 .controller_panels = kControllerPanels,
                                                 .rom_patterns = kPatCdi,
                                                 .rom_pattern_count = LP_COUNT(kPatCdi),
                                                 .rom_file_label = "CD-i disc (.cue .bin)",
                                                 .audio_switch = 1,
                                                 .brand_picture = ""};

// Has both a pad picture and a brand picture, where several neighbours give an empty string. In
// its file label ".vb" is still found as a word of its own beside ".vboy", because a space follows
// it, so names_every_extension accepts the label for all three patterns.
const LauncherSystemProfile kSystemProfile_vb = {.key = "vb",
                                                 .display_name = "VIRTUAL BOY",
                                                 .family_key = "vb",
                                                 .media_word = "ROM",
                                                 .buttons = kVbButtons.rows,
                                                 .button_count = count_of(kVbButtons),
                                                 .pad_picture = "pad_vb.tga",
                                                 .player_limit = 4,
                                                 .binding_slots = 1,
                                                 .map_all_order_offered = 1,
                                                 .card_kind = 1,
                                                 .card_slots = 1,
                                                 .switches = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                                 .hotkey_mask = 0x7ff,
                                                 .dashboard_panels = kDashGameController,
                                                 .settings_panels = kSetVideoAudioHotkeys,
                                                 .controller_panels = kControllerPanels,
                                                 .rom_patterns = kPatVb,
                                                 .rom_pattern_count = LP_COUNT(kPatVb),
                                                 .rom_file_label = "Virtual Boy ROM (.vb .vboy .bin)",
                                                 .audio_switch = 1,
                                                 .brand_picture = "brand_vb.tga"};

// Shares the family key, button table, player limit and card values with the disc row below. It
// differs in key, display name, media word, patterns and file label, has no "system" settings
// panel, leaves disc_based at zero, and has 0 where the disc row has 1 at index 14 of switches. A
// change meant for the console as a whole has to be made in both rows.
const LauncherSystemProfile kSystemProfileDreamcastBios = {.key = "dreamcast-bios",
                                                           .display_name = "DREAMCAST BIOS",
                                                           .family_key = "dreamcast",
                                                           .media_word = "BIOS",
                                                           .buttons = kDreamcastButtons.rows,
                                                           .button_count = count_of(kDreamcastButtons),
                                                           .pad_picture = nullptr,
                                                           .player_limit = 4,
                                                           .card_kind = 3,
                                                           .card_slots = 1,
                                                           .switches = {1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
                                                           .dashboard_panels = kDashGameControllerSave,
                                                           .settings_panels = kSetVideoAudioInput,
                                                           .controller_panels = kControllerPanels,
                                                           .rom_patterns = kPatDcBios,
                                                           .rom_pattern_count = LP_COUNT(kPatDcBios),
                                                           .rom_file_label = "Dreamcast BIOS (.bin)",
                                                           .audio_switch = 1,
                                                           .brand_picture = ""};

// pad_picture is null here and in the BIOS row, while rows such as 3DO or PSP give an empty
// string. Code that asks whether a picture exists has to handle both forms. disc_based is set
// without verdict_by_serial, in contrast to the Saturn and CD-i rows.
const LauncherSystemProfile kSystemProfileDreamcast = {.key = "dreamcast",
                                                       .display_name = "SEGA DREAMCAST",
                                                       .family_key = "dreamcast",
                                                       .media_word = "Disc",
                                                       .buttons = kDreamcastButtons.rows,
                                                       .button_count = count_of(kDreamcastButtons),
                                                       .pad_picture = nullptr,
                                                       .player_limit = 4,
                                                       .card_kind = 3,
                                                       .card_slots = 1,
                                                       .switches = {1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1},
                                                       .disc_based = 1,
                                                       .dashboard_panels = kDashGameControllerSave,
                                                       .settings_panels = kSetVideoAudioSystemInput,
                                                       .controller_panels = kControllerPanels,
                                                       .rom_patterns = kPatDc,
                                                       .rom_pattern_count = LP_COUNT(kPatDc),
                                                       .rom_file_label = "Dreamcast disc (.gdi, .chd, .cdi)",
                                                       .audio_switch = 1,
                                                       .brand_picture = ""};

// family_key is null, so code that compares family keys must allow for it;
// launcher_text_equal_nocase does, answering 0 for a null. The button table has 16 entries, with
// the Circle Pad directions counted as buttons.
const LauncherSystemProfile kSystemProfile3ds = {.key = "3ds",
                                                 .display_name = "NINTENDO 3DS",
                                                 .family_key = nullptr,
                                                 .media_word = "Cartridge",
                                                 .buttons = k3dsButtons.rows,
                                                 .button_count = count_of(k3dsButtons),
                                                 .pad_picture = "",
                                                 .player_limit = 1,
                                                 .card_kind = 0,
                                                 .card_slots = 0,
                                                 .switches = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                                 .dashboard_panels = kDashGameController,
                                                 .settings_panels = kSetVideoAudio,
                                                 .controller_panels = kControllerPanels,
                                                 .rom_patterns = kPat3ds,
                                                 .rom_pattern_count = LP_COUNT(kPat3ds),
                                                 .rom_file_label = "Nintendo 3DS cartridge (.3ds .cci)",
                                                 .audio_switch = 1,
                                                 .brand_picture = ""};

// The only row with the "identity" dashboard panel. Although its button ids agree with those of
// the Super Nintendo, it sets no button_order, so that pointer stays null and a reader needs
// another order, such as the table's own.
const LauncherSystemProfile kSystemProfileNds = {.key = "nds",
                                                 .display_name = "NINTENDO DS",
                                                 .family_key = "nds",
                                                 .media_word = "ROM",
                                                 .buttons = kNdsButtons.rows,
                                                 .button_count = count_of(kNdsButtons),
                                                 .pad_picture = "pad_nds.tga",
                                                 .player_limit = 1,
                                                 .card_kind = 0,
                                                 .card_slots = 0,
                                                 .switches = {1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0},
                                                 .dashboard_panels = kDashGameControllerIdentity,
                                                 .settings_panels = kSetVideoAudioInput,
                                                 .controller_panels = kControllerPanels,
                                                 .rom_patterns = kPatNds,
                                                 .rom_pattern_count = LP_COUNT(kPatNds),
                                                 .rom_file_label = "Nintendo DS ROM (.nds .srl)",
                                                 .audio_switch = 1,
                                                 .brand_picture = "brand_nds.tga"};

// Apart from the key, names, pictures and file label this row has the same values as the Game Boy
// row below, including the shared button, screen-kind and pattern arrays. Edits to those arrays
// reach both rows; edits to a number or to switches must be made twice to keep them alike.
const LauncherSystemProfile kSystemProfileGbc = {.key = "gbc",
                                                 .display_name = "GAME BOY COLOR",
                                                 .family_key = "gbc",
                                                 .media_word = "ROM",
                                                 .buttons = kGbButtons.rows,
                                                 .button_count = count_of(kGbButtons),
                                                 .pad_picture = "pad_gbc.tga",
                                                 .player_limit = 1,
                                                 .binding_slots = 2,
                                                 .card_kind = 1,
                                                 .card_slots = 1,
                                                 .switches = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},
                                                 .dashboard_panels = kDashGameController,
                                                 .settings_panels = kSetVideoAudioSystem,
                                                 .controller_panels = kControllerPanels,
                                                 .screen_kinds = kGbScreenKinds,
                                                 .screen_kind_count = LP_COUNT(kGbScreenKinds),
                                                 .rom_patterns = kPatGb,
                                                 .rom_pattern_count = LP_COUNT(kPatGb),
                                                 .rom_file_label = "Game Boy Color ROM (.gbc/.gb)",
                                                 .audio_switch = 0,
                                                 .brand_picture = "brand_gbc.tga"};

// Chosen only by the full name "GAME BOY". "GAME BOY COLOR" and "GAME BOY ADVANCE" do not end up
// here, because the chooser compares whole names and not beginnings.
const LauncherSystemProfile kSystemProfileGb = {.key = "gb",
                                                .display_name = "GAME BOY",
                                                .family_key = "gb",
                                                .media_word = "ROM",
                                                .buttons = kGbButtons.rows,
                                                .button_count = count_of(kGbButtons),
                                                .pad_picture = "pad_gb.tga",
                                                .player_limit = 1,
                                                .binding_slots = 2,
                                                .card_kind = 1,
                                                .card_slots = 1,
                                                .switches = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},
                                                .dashboard_panels = kDashGameController,
                                                .settings_panels = kSetVideoAudioSystem,
                                                .controller_panels = kControllerPanels,
                                                .screen_kinds = kGbScreenKinds,
                                                .screen_kind_count = LP_COUNT(kGbScreenKinds),
                                                .rom_patterns = kPatGb,
                                                .rom_pattern_count = LP_COUNT(kPatGb),
                                                .rom_file_label = "Game Boy ROM (.gb/.gbc)",
                                                .audio_switch = 0,
                                                .brand_picture = "brand_gb.tga"};

// Three names lead here: "SEGA GENESIS", "GENESIS" and "SEGA 32X", so a 32X game has this row's
// buttons, patterns and labels. It is the only row with ws_cells_offered set, and one of two with
// pad modes; pad_mode_count comes out as 2 from the array.
const LauncherSystemProfile kSystemProfileGenesis = {.key = "genesis",
                                                     .display_name = "SEGA GENESIS",
                                                     .family_key = "genesis",
                                                     .media_word = "ROM",
                                                     .buttons = kGenesisButtons.rows,
                                                     .button_count = count_of(kGenesisButtons),
                                                     .pad_picture = "pad_genesis.tga",
                                                     .player_limit = 6,
                                                     .switch_a = 1,
                                                     .binding_slots = 1,
                                                     .pad_modes = kGenesisPadModes,
                                                     .pad_mode_count = LP_COUNT(kGenesisPadModes),
                                                     .map_all_order_offered = 1,
                                                     .card_kind = 1,
                                                     .card_slots = 1,
                                                     .switches = {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                                     .ws_cells_offered = 1,
                                                     .dashboard_panels = kDashGameController,
                                                     .settings_panels = kSetVideoAudio,
                                                     .controller_panels = kControllerPanels,
                                                     .rom_patterns = kPatGenesis,
                                                     .rom_pattern_count = LP_COUNT(kPatGenesis),
                                                     .rom_file_label = "Sega Genesis ROM (.bin/.md/.gen/.smd)",
                                                     .audio_switch = 0,
                                                     .brand_picture = "brand_genesis.tga"};

// Spells out many zero and null fields that other rows leave out. The effect is the same as
// omitting them, so a field missing elsewhere has the value shown here only where this row gives
// zero or null. The names "NINTENDO", "FAMICOM" and "FAMICOM DISK SYSTEM" lead here besides the
// full name.
const LauncherSystemProfile kSystemProfileNes = {.key = "nes",
                                                 .display_name = "NINTENDO ENTERTAINMENT SYSTEM",
                                                 .family_key = "nes",
                                                 .media_word = "ROM",
                                                 .buttons = kNesButtons.rows,
                                                 .button_count = count_of(kNesButtons),
                                                 .pad_picture = "pad_nes.tga",
                                                 .pad_picture_analog = nullptr,
                                                 .pad_picture_digital = nullptr,
                                                 .player_limit = 4,
                                                 .switch_a = 0,
                                                 .binding_slots = 0,
                                                 .switch_b = 0,
                                                 .pad_modes = nullptr,
                                                 .pad_mode_count = 0,
                                                 .map_all_order_offered = 0,
                                                 .button_order = nullptr,
                                                 .button_order_counts = {0, 0},
                                                 .tpak_ports = 0,
                                                 .dashboard_tabbed = 0,
                                                 .card_kind = 1,
                                                 .card_slots = 1,
                                                 .card_blocks_hook = nullptr,
                                                 .switches = {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                                 .ws_cells_offered = 0,
                                                 .disc_based = 0,
                                                 .disc_verifier = nullptr,
                                                 .verdict_by_serial = 0,
                                                 .hotkey_mask = 0,
                                                 .dashboard_panels = kDashGameController,
                                                 .settings_panels = kSetVideoAudioSystem,
                                                 .controller_panels = kControllerPanels,
                                                 .screen_kinds = nullptr,
                                                 .screen_kind_count = 0,
                                                 .rom_patterns = kPatNes,
                                                 .rom_pattern_count = LP_COUNT(kPatNes),
                                                 .rom_file_label = "NES ROM (.nes)",
                                                 .renderer_labels = kNesRenderers,
                                                 .audio_switch = 1,
                                                 .brand_picture = "brand_nes.tga",
                                                 .wordmark_picture = nullptr};

// One of two rows with a button_order, the other being Super Nintendo; its eight ids cover only
// part of the 18 buttons, so the order is no replacement for the button table. This is also the
// only row with a wordmark picture, and its brand picture is an empty string, so code that shows a
// heading image has to look at both fields.
const LauncherSystemProfile kSystemProfileN64 = {.key = "n64",
                                                 .display_name = "NINTENDO 64",
                                                 .family_key = "n64",
                                                 .media_word = "ROM",
                                                 .buttons = kN64Buttons.rows,
                                                 .button_count = count_of(kN64Buttons),
                                                 .pad_picture = "pad_n64.tga",
                                                 .player_limit = 4,
                                                 .binding_slots = 1,
                                                 .map_all_order_offered = 1,
                                                 .button_order = kN64ButtonOrder,
                                                 .button_order_counts = {3, 6},
                                                 .tpak_ports = 1,
                                                 .card_kind = 1,
                                                 .card_slots = 1,
                                                 .switches = {0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0},
                                                 .dashboard_panels = kDashGameControllerTpak,
                                                 .settings_panels = kSetVideoAudio,
                                                 .controller_panels = kControllerPanels,
                                                 .rom_patterns = kPatN64,
                                                 .rom_pattern_count = LP_COUNT(kPatN64),
                                                 .rom_file_label = "N64 ROM (.z64 .n64 .v64)",
                                                 .audio_switch = 0,
                                                 .brand_picture = "",
                                                 .wordmark_picture = "wordmark_n64.tga"};

// Its screen kinds and settings panels are its own and not those of the other Game Boy rows, and
// it has one binding slot where they have two. The nonzero hotkey_mask goes with the "hotkeys"
// entry in kSetGba.
const LauncherSystemProfile kSystemProfileGba = {.key = "gba",
                                                 .display_name = "GAME BOY ADVANCE",
                                                 .family_key = "gba",
                                                 .media_word = "ROM",
                                                 .buttons = kGbaButtons.rows,
                                                 .button_count = count_of(kGbaButtons),
                                                 .pad_picture = "pad_gba.tga",
                                                 .player_limit = 1,
                                                 .binding_slots = 1,
                                                 .map_all_order_offered = 1,
                                                 .card_kind = 1,
                                                 .card_slots = 1,
                                                 .switches = {1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0},
                                                 .hotkey_mask = 0x3f5,
                                                 .dashboard_panels = kDashGameController,
                                                 .settings_panels = kSetGba,
                                                 .controller_panels = kControllerPanels,
                                                 .screen_kinds = kGbaScreenKinds,
                                                 .screen_kind_count = LP_COUNT(kGbaScreenKinds),
                                                 .rom_patterns = kPatGba,
                                                 .rom_pattern_count = LP_COUNT(kPatGba),
                                                 .rom_file_label = "Game Boy Advance ROM (.gba)",
                                                 .audio_switch = 0,
                                                 .brand_picture = ""};

// disc_based is set although the media word is "Backup", the reverse of the 3DO row, which again
// shows that the word and the flag are independent. The key "psvita" is not a name the chooser
// knows; the row is found by "PLAYSTATION VITA" only.
const LauncherSystemProfile kSystemProfileVita = {
    .key = "psvita",
    .display_name = "PLAYSTATION VITA",
    .family_key = nullptr,
    .media_word = "Backup",
    .buttons = kVitaButtons.rows,
    .button_count = count_of(kVitaButtons),
    .pad_picture = "pad_vita.tga",
    .player_limit = 1,
    .binding_slots = 1,
    .card_kind = 0,
    .card_slots = 0,
    .switches = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
    .disc_based = 1,
    .verdict_by_serial = 1,
    .dashboard_panels = kDashGameController,
    .settings_panels = kSetVideoAudio,
    .controller_panels = kControllerPanels,
    .rom_patterns = kPatVita,
    .rom_pattern_count = LP_COUNT(kPatVita),
    .rom_file_label = "Vita original backup or firmware (.vpk .zip .rar .pup)",
    .audio_switch = 1,
    .brand_picture = ""};

// All entries of switches are 0, and the settings list has no "video" panel. The file label
// contains "ISO" but no ".iso", so names_every_extension answers no and the filter text would
// become "PSP ISO / VSH module (.iso, .prx)".
const LauncherSystemProfile kSystemProfilePsp = {.key = "psp",
                                                 .display_name = "PSP",
                                                 .family_key = "psp",
                                                 .media_word = "Game / VSH",
                                                 .buttons = kPspButtons.rows,
                                                 .button_count = count_of(kPspButtons),
                                                 .pad_picture = "",
                                                 .player_limit = 1,
                                                 .card_kind = 0,
                                                 .card_slots = 0,
                                                 .switches = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                                 .disc_based = 1,
                                                 .verdict_by_serial = 1,
                                                 .dashboard_panels = kDashGameController,
                                                 .settings_panels = kSetSystemAudio,
                                                 .controller_panels = kControllerPanels,
                                                 .rom_patterns = kPatPsp,
                                                 .rom_pattern_count = LP_COUNT(kPatPsp),
                                                 .rom_file_label = "PSP ISO / VSH module",
                                                 .audio_switch = 1,
                                                 .brand_picture = ""};

// Borrows the PlayStation button table and pattern list, but has its own family key and pad
// picture, one binding slot instead of two, and no card slots. Its pad_modes pointer is null with
// a count of zero, so the 24-button mode of the PlayStation row does not apply here.
const LauncherSystemProfile kSystemProfilePs2 = {.key = "ps2",
                                                 .display_name = "PLAYSTATION 2",
                                                 .family_key = "ps2",
                                                 .media_word = "Disc",
                                                 .buttons = kPsxButtons.rows,
                                                 .button_count = count_of(kPsxButtons),
                                                 .pad_picture = "pad_ps2.png",
                                                 .player_limit = 2,
                                                 .switch_a = 1,
                                                 .binding_slots = 1,
                                                 .card_kind = 0,
                                                 .card_slots = 0,
                                                 .switches = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
                                                 .dashboard_panels = kDashGameController,
                                                 .settings_panels = kSetVideoAudio,
                                                 .controller_panels = kControllerPanels,
                                                 .rom_patterns = kPatPsx,
                                                 .rom_pattern_count = LP_COUNT(kPatPsx),
                                                 .rom_file_label = "PlayStation 2 disc (.iso/.bin)",
                                                 .audio_switch = 1,
                                                 .brand_picture = ""};

// Besides the name "PLAYSTATION", this row is the chooser's answer for an unknown system that
// offers certain features, so its values must suit such games as well. It is the only row with two
// card slots, with a tabbed dashboard and with separate analog and digital pad pictures.
// pad_mode_count is 1, from the single "Auto" entry.
const LauncherSystemProfile kSystemProfilePsx = {.key = "psx",
                                                 .display_name = "PLAYSTATION",
                                                 .family_key = "psx",
                                                 .media_word = "Disc",
                                                 .buttons = kPsxButtons.rows,
                                                 .button_count = count_of(kPsxButtons),
                                                 .pad_picture = "pad.tga",
                                                 .pad_picture_analog = "pad_analog.tga",
                                                 .pad_picture_digital = "pad_digital.tga",
                                                 .player_limit = 8,
                                                 .switch_a = 1,
                                                 .binding_slots = 2,
                                                 .pad_modes = kPsxPadModes,
                                                 .pad_mode_count = LP_COUNT(kPsxPadModes),
                                                 .dashboard_tabbed = 1,
                                                 .card_kind = 2,
                                                 .card_slots = 2,
                                                 .switches = {0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 1, 1, 1, 1},
                                                 .disc_based = 1,
                                                 .hotkey_mask = 0xec391,
                                                 .dashboard_panels = kDashGameControllerSave,
                                                 .settings_panels = kSetPsx,
                                                 .controller_panels = kControllerPanels,
                                                 .rom_patterns = kPatPsx,
                                                 .rom_pattern_count = LP_COUNT(kPatPsx),
                                                 .rom_file_label = "PlayStation disc / SBI (.cue/.bin/.car/.sbi/.chd)",
                                                 .audio_switch = 1,
                                                 .brand_picture = "brand_psx.tga"};

// The chooser's last resort: it is returned for a null game and for an unknown system without
// special features. Changes here therefore reach games that are not Super Nintendo games.
// family_key is null, so a caller cannot rely on a family key being present even for this default.
// It uses the same pad picture file as the PlayStation row.
const LauncherSystemProfile kSystemProfileSnes = {.key = "snes",
                                                  .display_name = "SUPER NINTENDO",
                                                  .family_key = nullptr,
                                                  .media_word = "ROM",
                                                  .buttons = kSnesButtons.rows,
                                                  .button_count = count_of(kSnesButtons),
                                                  .pad_picture = "pad.tga",
                                                  .player_limit = 8,
                                                  .binding_slots = 1,
                                                  .map_all_order_offered = 1,
                                                  .button_order = kSnesButtonOrder,
                                                  .button_order_counts = {3, 4},
                                                  .card_kind = 1,
                                                  .card_slots = 1,
                                                  .switches = {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                                  .hotkey_mask = 0xc7ff,
                                                  .dashboard_panels = kDashGameController,
                                                  .settings_panels = kSetVideoAudioHotkeys,
                                                  .controller_panels = kControllerPanels,
                                                  .rom_patterns = kPatSnes,
                                                  .rom_pattern_count = LP_COUNT(kPatSnes),
                                                  .rom_file_label = "SNES ROM (.sfc .smc .fig .swc)",
                                                  .audio_switch = 0,
                                                  .brand_picture = ""};

// Holds the addresses of the rows in the order they are defined above, so a row found here and one
// returned by launcher_profile_choose can be compared by pointer. With more entries than
// LAUNCHER_PROFILE_COUNT the array would not compile; with fewer, the remaining elements would be
// null without any error, so a row added or removed needs the constant changed too.
const LauncherSystemProfile *const kSystemProfiles[LAUNCHER_PROFILE_COUNT] = {
    &kSystemProfileSaturn, &kSystemProfile_smsgg,        &kSystemProfile3do,       &kSystemProfileCdi,
    &kSystemProfile_vb,    &kSystemProfileDreamcastBios, &kSystemProfileDreamcast, &kSystemProfile3ds,
    &kSystemProfileNds,    &kSystemProfileGbc,           &kSystemProfileGb,        &kSystemProfileGenesis,
    &kSystemProfileNes,    &kSystemProfileN64,           &kSystemProfileGba,       &kSystemProfileVita,
    &kSystemProfilePsp,    &kSystemProfilePs2,           &kSystemProfilePsx,       &kSystemProfileSnes};

// Two null texts do not count as equal; the answer is 0 as soon as either is null. Case is folded
// for A to Z only and without regard to the locale, so other bytes, such as those of accented
// letters in UTF-8, must match exactly.
int launcher_text_equal_nocase(const char *a, const char *b) {
  if (!a || !b) return 0;
  for (;; a++, b++) {
    unsigned char ca = (unsigned char)*a, cb = (unsigned char)*b;
    // For example 'S' (83) becomes 83 - 65 + 97 = 115, which is 's'. Digits, spaces and hyphens
    // pass unchanged, so "CD-I" and "CDI" stay different.
    if (ca >= 'A' && ca <= 'Z') ca = (unsigned char)(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = (unsigned char)(cb - 'A' + 'a');
    // Also ends the loop when one text is shorter: "PSP" against "PSP2" compares 0 with '2' and
    // differs, so neither pointer runs past its terminator.
    if (ca != cb) return 0;
    // Both bytes are equal at this point, so one zero means both texts ended together.
    if (ca == 0) return 1;
  }
}

namespace {

// The chooser's names, compared in this order; the first match wins.
struct ProfileName {
  // Must be the complete system name; the comparison ignores case but accepts neither beginnings
  // nor extra spaces.
  const char *name;
  // Several names may share a row, which is how aliases such as "GAME GEAR" work without a row of
  // their own.
  const LauncherSystemProfile *row;
};
// Because whole names are compared, "PLAYSTATION" cannot catch "PLAYSTATION 2", and the order
// would matter only if a name were listed twice. Row keys are not looked up: "nes" or "gba"
// matches nothing here, while "psp" matches because it equals a listed name apart from case. A new
// profile row is not found by name until it has an entry in this table.
const ProfileName kProfileNames[] = {
    {"saturn", &kSystemProfileSaturn},
    {"sega saturn", &kSystemProfileSaturn},
    {"PHILIPS CD-I", &kSystemProfileCdi},
    {"PLAYSTATION VITA", &kSystemProfileVita},
    {"PSP", &kSystemProfilePsp},
    {"PLAYSTATION 2", &kSystemProfilePs2},
    {"DREAMCAST BIOS", &kSystemProfileDreamcastBios},
    {"PLAYSTATION", &kSystemProfilePsx},
    {"SUPER NINTENDO", &kSystemProfileSnes},
    {"NINTENDO 64", &kSystemProfileN64},
    {"SEGA GENESIS", &kSystemProfileGenesis},
    {"GENESIS", &kSystemProfileGenesis},
    {"SEGA 32X", &kSystemProfileGenesis},
    {"GAME BOY ADVANCE", &kSystemProfileGba},
    {"NINTENDO ENTERTAINMENT SYSTEM", &kSystemProfileNes},
    {"NINTENDO", &kSystemProfileNes},
    {"FAMICOM", &kSystemProfileNes},
    {"FAMICOM DISK SYSTEM", &kSystemProfileNes},
    {"GAME BOY COLOR", &kSystemProfileGbc},
    {"GAME BOY", &kSystemProfileGb},
    {"NINTENDO DS", &kSystemProfileNds},
    {"NINTENDO 3DS", &kSystemProfile3ds},
    {"3DO", &kSystemProfile3do},
    {"MASTER SYSTEM", &kSystemProfile_smsgg},
    {"GAME GEAR", &kSystemProfile_smsgg},
    {"SEGA DREAMCAST", &kSystemProfileDreamcast},
    {"VIRTUAL BOY", &kSystemProfile_vb},
};

}  // namespace

// The name is tried first, then the features the game offers, then the default, so the result is
// never null and callers can use it directly. The returned row is one of the constants above and
// must not be freed.
const LauncherSystemProfile *launcher_profile_choose(const LauncherGameInfo *game) {
  if (!game) return &kSystemProfileSnes;
  // A null name skips the search; an empty one runs through it and matches nothing, since no entry
  // is empty. Both go on to the feature test.
  if (game->system_name) {
    for (const ProfileName &n : kProfileNames)
      if (launcher_text_equal_nocase(game->system_name, n.name)) return n.row;
  }
  // Reached only when the name decided nothing: a game named "SUPER NINTENDO" with bios_needed set
  // still gets the Super Nintendo row. One nonzero field is enough, so an unknown system that only
  // offers a renderer choice gets the PlayStation row.
  if (game->pad_modes_offered || game->window_size_offered || game->renderer_offered || game->bios_needed ||
      game->supersampling_offered)
    return &kSystemProfilePsx;
  return &kSystemProfileSnes;
}
