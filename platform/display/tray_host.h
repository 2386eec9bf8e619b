// The notification area on the user's desktop: each icon of Shell_NotifyIconW also in the desktop's tray
// (the XEmbed system tray of the X display, or a StatusNotifierItem host on the session bus), and its
// balloon notices as the desktop's notifications. Without a desktop these do nothing.
#pragma once

#include "vkr/win/types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vkr::display {

struct TrayIconState {
    HWND window = nullptr;
    UINT id = 0;
    UINT callbackMessage = 0;
    UINT version = 0;
    HICON icon = nullptr;
    std::u16string tip;
    bool hidden = false;
};

struct TrayNotice {
    HWND window = nullptr;
    UINT id = 0;
    UINT callbackMessage = 0;
    UINT version = 0;
    std::u16string title, text; // an empty text takes the icon's notice away
    DWORD infoFlags = 0;
};

// The icon's square picture for a tray (at most 256 pixels a side) and what identifies it; its side, or 0
// with no pixels when there is no icon to show.
int trayIconPixels(HICON icon, std::string& identity, std::vector<uint32_t>& pixels);

// After the machine's notification area took the change.
void trayIconSet(const TrayIconState& icon);
void trayIconDeleted(HWND window, UINT id);
void trayNoticeShown(const TrayNotice& notice);

// Whether a StatusNotifierItem host shows this session's icons; the X tray then stays out.
bool statusNotifierHostPresent();
void statusNotifierSet(const TrayIconState& icon);
void statusNotifierDeleted(HWND window, UINT id);

} // namespace vkr::display

namespace vkr::user {

constexpr unsigned kTrayHeldControl = 1, kTrayHeldShift = 2, kTrayHeldSpace = 4;

// A mouse event of the desktop's tray at screen point (x, y), sent to the icon's owner as the callback
// message the shell sends, in the form of the icon's version (NIN_SELECT and WM_CONTEXTMENU reach only
// version 4 icons), with the keys held (kTrayHeld...) as the owner's GetKeyState sees them.
void postTrayEvent(HWND window, UINT id, UINT event, int x, int y, unsigned held = 0);

} // namespace vkr::user
