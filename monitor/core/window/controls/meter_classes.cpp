// Registration of the two classes and what their painting shares.
#include "ink_meter.h"

extern "C" int RegisterMeterClasses(HINSTANCE module) {
    // Registered wide: the commands carry numbers only and the percentage is ASCII digits.
    for (auto [name, procedure] :
         {std::pair{kInkMeterClass, &InkMeterProc}, std::pair{kTrackBarClass, &TrackBarProc}}) {
        WNDCLASSW wc{};
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = procedure;
        wc.cbWndExtra = 40;
        wc.hInstance = module;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = name;
        RegisterClassW(&wc);
    }
    return 1;
}

extern "C" void UnregisterMeterClasses(HINSTANCE module) {
    UnregisterClassW(kInkMeterClass, module);
    UnregisterClassW(kTrackBarClass, module);
}

void PaintMeterWindow(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    WCHAR name[32] = {};
    GetClassNameW(window, name, 32);
    if (lstrcmpiW(name, kTrackBarClass) == 0) {
        PaintTrackBar(window, dc);
    } else if (auto d = reinterpret_cast<InkMeterData*>(GetWindowLongPtrW(window, 0))) {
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
