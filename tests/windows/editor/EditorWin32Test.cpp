// The built DLL's editor under Wine: opened by a host into its own window, clicked through the
// system's input queue, closed, and outliving its parent window.
#include "editor/EditorHostCases.h"

#include <windows.h>

namespace
{

using namespace qv::host;

class EditorWin32 : public EditorHostCases
{
protected:
    void Click(EditorWindow& window, int x, int y) override
    {
        int ox = 0, oy = 0;
        ASSERT_TRUE(window.origin(ox, oy));
        ASSERT_TRUE(SetCursorPos(ox + x, oy + y));
        INPUT input[2] {};
        input[0].type = INPUT_MOUSE;
        input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
        input[1].type = INPUT_MOUSE;
        input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
        ASSERT_EQ(SendInput(2, input, sizeof(INPUT)), 2u);
    }
};

TEST_F(EditorWin32, ATabClickThroughTheInputQueueSwitchesThePage)
{
    TabClickSwitchesThePage();
}

TEST_F(EditorWin32, TheEditorOutlivesAParentWindowDestroyedBeforeClose)
{
    EditorOutlivesAParentWindowDestroyedBeforeClose();
}

} // namespace
