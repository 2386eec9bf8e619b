// The process's keyboard and pointer, shared by the input functions and the robot that plays them.
#pragma once

#include "robot.h"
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
    UINT lastPressed =
        0; // the key or button pressed last: Alt let go right after its own press is the menu key
    // The characters a display's key press makes, for TranslateMessage to post when it meets the press
    // (the scan code is the display's key code). Robot presses carry no scan code and keep the old mapping.
    struct {
        HWND hwnd = nullptr;
        WPARAM vk = 0;
        UINT scan = 0;
        std::u16string text;
        bool set = false;
    } pendingChars;
};
InputState& input();

void snapshotKeys(uint8_t out[256]);
int hitTest(HWND h, POINT screen);
// The window that input at a screen point goes to without capture, with its hit-test code; swallowed
// when a disabled window lies on the way.
HWND routeTarget(POINT screen, int* code, bool* swallowed);

} // namespace vkr::user

namespace vkr::robot {
// Input from a display, played as the robot plays its own (robot_input.cpp). A button's kind is 0 down,
// 1 up, 2 the press of a double click (a plain press where the window takes no double clicks). A key
// carries the display's key code and the characters it makes; a key without a virtual key only types
// them.
bool playButton(HWND window, POINT client, Button button, int kind);
bool playKey(HWND window, UINT vk, UINT scan, bool down, const std::u16string& text);
} // namespace vkr::robot
