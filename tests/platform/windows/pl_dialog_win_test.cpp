// The desktop dialogs of the Windows build: the common item dialog's backend is always there
// (nothing is shown here: a dialog under Wine would wait for a person).
#include <gtest/gtest.h>

#include "platform/pl_dialog.h"

namespace {

TEST(PlDialogWindows, TheCommonItemDialogBackendIsOffered)
{
    pl_dialog_backend backend;
    ASSERT_EQ(pl_dialog_desktop_backend(&backend), 1);
    EXPECT_EQ(backend.available, 1);
    EXPECT_NE(backend.open_file, nullptr);
    EXPECT_NE(backend.save_file, nullptr);
    EXPECT_NE(backend.select_folder, nullptr);
    EXPECT_NE(backend.message_box, nullptr);
    ASSERT_NE(backend.last_failed, nullptr);
    EXPECT_EQ(backend.last_failed(backend.user), 0); // nothing failed yet
    EXPECT_STREQ(pl_dialog_desktop_name(), "windows");
    EXPECT_EQ(pl_dialog_desktop_backend(nullptr), 0);
}

} // namespace
