// The process's keyboard and pointer, shared by the input functions and the robot that plays them.
#pragma once

#include "vkr/win/types.h"
#include "vkr/win/user.h"

#include <mutex>
#include <string>
#include <vector>

namespace vkr::user {

struct HelpCall {
    std::u16string file;
    UINT command = 0;
    ULONG_PTR data = 0;
};

struct InputState {
    std::mutex lock; // taken after the window lock, never before it
    POINT cursor{};
    uint8_t keys[256] = {}; // 0x80 down, 1 toggled
    HWND capture = nullptr;
    HWND leaveTrack = nullptr; // TrackMouseEvent(TME_LEAVE)
    HWND under = nullptr;      // the window the pointer was last over
    HCURSOR cursorShape = nullptr;
    std::vector<HelpCall> helpCalls;
    int beeps = 0;
};
InputState& input();

void snapshotKeys(uint8_t out[256]);
int hitTest(HWND h, POINT screen);
// The window that input at a screen point goes to without capture, with its hit-test code; swallowed
// when a disabled window lies on the way.
HWND routeTarget(POINT screen, int* code, bool* swallowed);

} // namespace vkr::user
