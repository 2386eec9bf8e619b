/*
 * Closes running monitor windows by sending them WM_CLOSE, either for one printer or port or for
 * all of them. For a named one, the background monitor's handle comes from a small shared mapping
 * and the other windows from the printer's window map. Without a name, background monitors are
 * searched by window class until none is left or one will not go, and then the windows of all maps
 * are closed. Handles are copied out of shared memory before use, and missing mappings are passed
 * over quietly.
 */
#include "launcher.h"

#include "bounded_format.h"
#include "program_log.h"
#include "window_map.h"

#include <cstring>

namespace {

constexpr const WCHAR* kBackgroundMonitorClass = u"WLN3V4SBackMon01WClass";
// Preferences, status window, tray, fatal-error settings.
constexpr int kCloseKinds[] = {0, 1, 3, 5};
// A window that keeps answering the class search is given up after this many 500 ms waits.
constexpr int kExitStmsPasses = 10;

void closeWindow(HWND window, const WCHAR* what) {
    if (!window)
        return;
    CProgramLog::DebugLogText2(u"WM_CLOSE", what);
    // SendMessageW returns after the window has handled the message, so the next slot is read with
    // the effects of this close already in place.
    SendMessageW(window, WM_CLOSE, 0, 0);
}

HWND slotWindow(const BYTE* entry, int kind) {
    HWND window = nullptr;
    std::memcpy(&window, entry + WindowMapSlotOffset(kind), sizeof window);
    return window;
}

// Every entry up to the end marker that names the printer.
void closeMapWindows(const WCHAR* mapName, const WCHAR* printer) {
    HANDLE map = OpenFileMappingW(FILE_MAP_READ, FALSE, mapName);
    if (!map)
        return;
    const BYTE* view = static_cast<const BYTE*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, kWindowMapBytes));
    for (int i = 0; view && i < kWindowMapEntries; ++i) {
        const BYTE* entry = view + size_t(i) * sizeof(WindowMapEntry);
        WCHAR name[520];
        std::memcpy(name, entry, sizeof name);
        // The text comes from shared memory and may lack an end; without this the comparison could
        // run past the array.
        name[519] = 0;
        if (name[0] == kWindowMapEndMarker)
            break;
        // An empty name is a free entry in the middle, not the end, so the search goes on.
        if (name[0] == 0 || _wcsicmp(name, printer) != 0)
            continue;
        // A window closing may rewrite its slot: each handle is read again just before its close.
        for (int kind : kCloseKinds)
            closeWindow(slotWindow(entry, kind), name);
    }
    if (view)
        UnmapViewOfFile(view);
    CloseHandle(map);
}

void exitPrinterMonitors(const CCommandParam& param) {
    const CRefString& who = param.m_printer.IsEmpty() ? param.m_port : param.m_printer;
    WCHAR name[520];
    if (SUCCEEDED(FormatToBuffer(name, 520, u"O_WLNS_%s", who.GetString()))) {
        // A backslash in a mapping name separates the namespace and is not allowed elsewhere, so
        // \\server\queue is looked up as O_WLNS_//server/queue.
        for (WCHAR* p = name; *p; ++p)
            if (*p == u'\\')
                *p = u'/';
        if (HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name)) {
            // The monitor keeps its full 64-bit handle there.
            if (const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(UINT64))) {
                UINT64 handle = 0;
                std::memcpy(&handle, view, sizeof handle);
                UnmapViewOfFile(view);
                if (handle)
                    closeWindow(reinterpret_cast<HWND>(UINT_PTR(handle)), name);
            }
            CloseHandle(mapping);
        }
    }
    WCHAR mapName[MAX_PATH] = {};
    if (GetMapFileName(who, mapName) > 0)
        closeMapWindows(mapName, who);
}

void exitAllMonitors() {
    HWND last = nullptr;
    int passes = 0;
    while (HWND window = FindWindowW(kBackgroundMonitorClass, nullptr)) {
        // Finding the same window again means that it has not closed yet. It gets ten waits of 500
        // ms, about five seconds, with WM_CLOSE sent again after each. A different window resets
        // the count.
        if (window == last) {
            if (++passes > kExitStmsPasses) {
                CProgramLog::DebugLogText(u"ExitStms: a background monitor does not close, given up");
                break;
            }
            Sleep(500);
        } else {
            passes = 0;
        }
        closeWindow(window, kBackgroundMonitorClass);
        last = window;
    }
    // This runs after giving up as well, so one stuck background monitor does not keep the mapped
    // windows open.
    CloseAllMapWindows();
}

} // namespace

void CloseMonitorPrograms(const CCommandParam& param) {
    if (!param.m_printer.IsEmpty() || !param.m_port.IsEmpty())
        exitPrinterMonitors(param);
    else
        exitAllMonitors();
}
