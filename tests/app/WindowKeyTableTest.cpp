// The window's key messages as the session's keyboard reader sees them:
// the process key table follows each message's key state, the window is the
// foreground window from a key or the focus on, and losing the focus
// releases every key.
#include <gtest/gtest.h>

#include "app/SceneInput.h"
#include "engine/window/WindowMessages.h"
#include "input/ProcessKeyTable.h"
#include "platform/system/SystemMetrics.h"

namespace {

engine2d::WindowMessage KeyMessage(uint32_t message, std::initializer_list<int> down)
{
    engine2d::WindowMessage m;
    m.message = message;
    for (int key : down)
        m.keys.down[key] = true;
    return m;
}

TEST(WindowKeyTable, KeyMessagesAndFocusDriveTheProcessKeyTable)
{
    namespace wm = engine2d::wm;
    namespace vk = engine2d::vk;
    ProcessKeyTable& table = ProcessKeyTable::GetInstance();
    InstallWindowKeyTable(true);
    // Left Shift and A down together: each message carries the whole table.
    engine2d::CallWindowHook(KeyMessage(wm::kKeyDown, {vk::kLShift, vk::kShift}));
    engine2d::CallWindowHook(KeyMessage(wm::kKeyDown, {vk::kLShift, vk::kShift, 'A'}));
    EXPECT_TRUE(table.IsVirtualKeyDown('A'));
    EXPECT_TRUE(table.IsVirtualKeyDown(vk::kLShift));
    EXPECT_FALSE(table.IsVirtualKeyDown(vk::kRShift));
    engine2d::CallWindowHook(KeyMessage(wm::kKeyUp, {vk::kLShift, vk::kShift}));
    EXPECT_FALSE(table.IsVirtualKeyDown('A'));
    EXPECT_TRUE(table.IsVirtualKeyDown(vk::kLShift));
    // A key released while another window has the focus never arrives.
    engine2d::CallWindowHook(KeyMessage(wm::kKillFocus, {}));
    EXPECT_FALSE(table.IsVirtualKeyDown(vk::kLShift));
    EXPECT_FALSE(table.IsAppFocused());
    // Taken out, the table hears nothing more.
    InstallWindowKeyTable(false);
    engine2d::CallWindowHook(KeyMessage(wm::kKeyDown, {'B'}));
    EXPECT_FALSE(table.IsVirtualKeyDown('B'));
}

}  // namespace
