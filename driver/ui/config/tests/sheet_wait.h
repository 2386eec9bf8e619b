// Waiting for a property sheet that a driver call opened, for the tests that play its user.
#pragma once

#include "vkr/robot.h"

#include <windows.h>

#include <prsht.h>

// The property sheet a test opened, once it shows its first page. The first dialog found may be the
// current-settings window beside it, which the sheet owns.
inline HWND waitForSheet() {
    vkr::robot::Query q;
    q.className = u"#32770";
    q.title = u"";
    for (int i = 0; i < 200; ++i) {
        HWND found = vkr::robot::waitFor(q, 10000);
        for (HWND sheet : {found, found ? GetWindow(found, GW_OWNER) : nullptr})
            if (sheet && SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0))
                return sheet;
        Sleep(10);
    }
    return nullptr;
}
