// Desktop dialogs: the built-in backend (no dialog service) and a replaced backend.
#include <gtest/gtest.h>

#include <string>

#include "platform/pl_dialog.h"

namespace {

std::string g_seen;

TEST(PlDialog, BuiltinBackendShowsNothing)
{
    pl_dialog_set_backend(nullptr);
    EXPECT_EQ(pl_dialog_available(), 0);
    const char *const patterns[] = {"*.nes"};
    EXPECT_EQ(pl_dialog_open_file("Open", "", 1, patterns, ".nes", 0), nullptr);
    EXPECT_EQ(pl_dialog_save_file("Save", "", 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(pl_dialog_select_folder("Folder", ""), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(pl_dialog_message_box("Select file", "Not supported.", "ok", "warning", 1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[warning] Select file: Not supported.\n");
}

TEST(PlDialog, ReplacedBackendAndDefaults)
{
    pl_dialog_backend backend{};
    backend.available = 1;
    backend.select_folder = [](void *, const char *title, const char *start) -> const char * {
        g_seen = std::string(title) + "|" + start;
        return "/chosen";
    };
    pl_dialog_set_backend(&backend);
    EXPECT_EQ(pl_dialog_available(), 1);
    EXPECT_STREQ(pl_dialog_select_folder("Pick", "/start"), "/chosen");
    EXPECT_EQ(g_seen, "Pick|/start");
    // Entries the backend leaves empty answer as the built-in backend does.
    EXPECT_EQ(pl_dialog_open_file("Open", "", 0, nullptr, nullptr, 0), nullptr);
    pl_dialog_set_backend(nullptr);
    EXPECT_EQ(pl_dialog_available(), 0);
}

} // namespace
