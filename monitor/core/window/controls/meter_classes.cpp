// Registration of the two classes and what their painting shares.
#include "ink_meter.h"

namespace {
// The single-byte names of the two classes, which are registered with the ANSI interface.
constexpr char kInkMeterClassA[] = "OXInkMeterLIB";
constexpr char kTrackBarClassA[] = "OXTrackBarLIB";
} // namespace

extern "C" int RegisterMeterClasses(HINSTANCE module) {
    for (auto [name, procedure] :
         {std::pair{kInkMeterClassA, &InkMeterProc}, std::pair{kTrackBarClassA, &TrackBarProc}}) {
        WNDCLASSA wc{};
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = procedure;
        wc.cbWndExtra = 40;
        wc.hInstance = module;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = name;
        // A second registration of the same class fails and leaves the first in place.
        RegisterClassA(&wc);
    }
    return 1;
}

extern "C" void UnregisterMeterClasses(HINSTANCE module) {
    UnregisterClassA(kInkMeterClassA, module);
    UnregisterClassA(kTrackBarClassA, module);
}

void PaintMeterWindow(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    char name[32] = {};
    GetClassNameA(window, name, 32);
    if (lstrcmpiA(name, kTrackBarClassA) == 0) {
        PaintTrackBar(window, dc);
    } else if (auto d = reinterpret_cast<InkMeterData*>(GetWindowLongPtrA(window, 0))) {
        PaintInkMeter(window, *d, dc);
    }
    EndPaint(window, &ps);
}

void CopyMeterPicture(HWND window, HDC target, HDC picture, int width, int height, bool opaque) {
    if (opaque) {
        BitBlt(target, 0, 0, width, height, picture, 0, 0, SRCCOPY);
        return;
    }
    // The parent paints its background under the control first: the control's surface is its own, so
    // what shows through the transparent colour has to be put there.
    HWND parent = GetParent(window);
    POINT origin{0, 0};
    MapWindowPoints(window, parent, &origin, 1);
    POINT previous{};
    SetViewportOrgEx(target, -origin.x, -origin.y, &previous);
    SendMessageW(parent, WM_ERASEBKGND, reinterpret_cast<WPARAM>(target), 0);
    SetViewportOrgEx(target, previous.x, previous.y, nullptr);
    TransparentBlt(target, 0, 0, width, height, picture, 0, 0, width, height, kMeterTransparent);
}
