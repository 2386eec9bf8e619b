// The launcher tests' other processes.
//   monitors RECORD READY PRINTER...  for each printer a background monitor window (its handle in the
//       printer's "O_WLNS_" mapping) and a window of each kind 0, 1, 3 and 5 in the window map; every
//       WM_CLOSE is appended to RECORD as "printer what"; READY is written once all are registered; ends
//       when all windows are gone (at most 30 s). A printer written "!NAME" gets a monitor window that
//       records its WM_CLOSE as "NAME ignored" and stays.
//   anything else: appends its program file and command line to <machine>/log/started.log and ends
//       (installed as the tray program and as programs that must not start).
#include "window_map.h"

#include <windows.h>

#include <vkr/machine.h>
#include <vkr/unicode.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

std::u16string gRecord;
int gLive = 0;

void append(const std::u16string& path, const std::string& line) {
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
    CloseHandle(file);
}

LRESULT CALLBACK stubbornProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        WCHAR title[300] = {};
        GetWindowTextW(window, title, 300);
        append(gRecord, vkr::toUtf8(title) + " ignored\n");
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        WCHAR title[300] = {};
        GetWindowTextW(window, title, 300);
        append(gRecord, vkr::toUtf8(title) + "\n");
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY && --gLive == 0)
        PostQuitMessage(0);
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND makeWindow(const WCHAR* cls, const std::u16string& title) {
    HWND window =
        CreateWindowExW(0, cls, title.c_str(), WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    if (window)
        ++gLive;
    return window;
}

int monitors(int argc, LPWSTR* argv) {
    gRecord = argv[2];
    const WCHAR* classes[] = {u"WLN3V4SBackMon01WClass", u"LaunchFixtureWindow"};
    for (const WCHAR* name : classes) {
        WNDCLASSW cls{};
        cls.lpfnWndProc = windowProc;
        cls.lpszClassName = name;
        RegisterClassW(&cls);
    }

    std::vector<HANDLE> keep;
    for (int i = 4; i < argc; ++i) {
        const bool keeps = argv[i][0] == u'!';
        const std::u16string printer = keeps ? argv[i] + 1 : argv[i];
        HWND monitor = makeWindow(classes[0], printer + u" monitor");
        if (keeps)
            SetWindowLongPtrW(monitor, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(stubbornProc));
        std::u16string mappingName = u"O_WLNS_" + printer;
        for (auto& c : mappingName)
            if (c == u'\\')
                c = u'/';
        HANDLE mapping =
            CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, mappingName.c_str());
        if (!mapping)
            return 7;
        keep.push_back(mapping);
        if (void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 8)) {
            const UINT64 handle = UINT64(reinterpret_cast<UINT_PTR>(monitor));
            std::memcpy(view, &handle, sizeof handle);
            UnmapViewOfFile(view);
        }
        for (int kind : {0, 1, 3, 5}) {
            HWND window = makeWindow(classes[1], printer + u" kind " + vkr::toUtf16(std::to_string(kind)));
            HWND existing = nullptr;
            HANDLE map = nullptr;
            if (MultiExecuteCheck(printer.c_str(), nullptr, kind, window, &existing, &map) != 0)
                return 8;
            if (map)
                keep.push_back(map);
        }
    }
    append(argv[3], "ready\n");
    SetTimer(nullptr, 0, 30000, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER && message.hwnd == nullptr)
            break;
        DispatchMessageW(&message);
    }
    for (HANDLE h : keep)
        CloseHandle(h);
    return 0;
}

} // namespace

int main() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv && argc >= 5 && std::u16string(argv[1]) == u"monitors")
        return monitors(argc, argv);
    WCHAR self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::ofstream log(vkr::machine::root() / "log" / "started.log", std::ios::app | std::ios::binary);
    log << vkr::toUtf8(self) << " | " << vkr::toUtf8(GetCommandLineW()) << "\n";
    return 0;
}
