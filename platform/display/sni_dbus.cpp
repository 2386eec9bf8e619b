// Tray icons offered to a StatusNotifierItem host on the session bus (KDE, GNOME with its AppIndicator
// extension), where the desktop has one instead of an X tray.
#include "display/dbus_session.h"
#include "display/tray_host.h"

namespace vkr::display {

bool statusNotifierHostPresent() {
    return false;
}

void statusNotifierSet(const TrayIconState&) {}

void statusNotifierDeleted(HWND, UINT) {}

} // namespace vkr::display
