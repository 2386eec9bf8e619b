// A monitor window of the window map tests, in a process of its own: registers a window of a kind for
// a printer, writes "result window existing" to the file its command line names, and runs until the
// window is closed or the named event is set (at most 30 seconds). A duplicate ends at once.
#include "window_map.h"

#include <windows.h>

#include <string>
#include <thread>

namespace {

LRESULT CALLBACK clientProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcW(window, message, wParam, lParam);
}

bool report(const WCHAR* path, const std::string& line) {
    std::u16string partial = std::u16string(path) + u".part";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
    CloseHandle(file);
    return MoveFileW(partial.c_str(), path);
}

} // namespace

int main() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 5)
        return 9;
    const WCHAR* printer = argv[1];
    const int kind = _wtoi(argv[2]);
    WNDCLASSW cls{};
    cls.lpfnWndProc = clientProc;
    cls.lpszClassName = u"WatchMapClient";
    RegisterClassW(&cls);
    HWND window = CreateWindowExW(0, u"WatchMapClient", printer, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
    HWND existing = nullptr;
    HANDLE mapping = nullptr;
    int result = MultiExecuteCheck(printer, nullptr, kind, window, &existing, &mapping);
    if (!report(argv[3], std::to_string(result) + " " + std::to_string(reinterpret_cast<intptr_t>(window)) +
                             " " + std::to_string(reinterpret_cast<intptr_t>(existing)) + "\n"))
        return 8;
    if (result != 0) {
        if (mapping)
            CloseHandle(mapping);
        return result;
    }
    HANDLE stop = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, argv[4]);
    std::thread watcher([stop, window] {
        if (stop)
            WaitForSingleObject(stop, 30000);
        else
            Sleep(30000);
        PostMessageW(window, WM_CLOSE, 0, 0);
    });
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    ClearMapPrinter(mapping, printer, nullptr, kind);
    CloseHandle(mapping);
    if (stop)
        SetEvent(stop);
    watcher.join();
    return 0;
}
