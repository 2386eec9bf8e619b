// Plays the status monitor program that the settings import starts to create a missing monitoring key:
// reads the printer from its "/FU" parameter file ("/P "name""), creates the printer's key under the
// local target list (Name, tray values and the Notify and FtErrNtfy values, all 0), opens one top-level
// window and ends when the window is closed, or after 60 s. Its pid, command line and every WM_CLOSE go
// to <machine>/log/fakes/monitor.log.
#include <windows.h>
#include <vkr/machine.h>
#include <vkr/unicode.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Stands in for a monitor program: main logs its start, turns a "/FU" parameter file into a
// registry key, then pumps messages for one window until it is destroyed. The key is written and
// the parameter file deleted before the window is created, so once the window exists that work is
// over. main creates the log folder before the first note, because opening a stream does not
// create directories.
const std::filesystem::path kLogFolder = vkr::machine::root() / "log" / "fakes";

void note(const std::string& line) {
    // The stream is a temporary, so each line is flushed and closed at once; append mode keeps the
    // lines of earlier runs.
    std::ofstream(kLogFolder / "monitor.log", std::ios::app) << line << '\n';
}

// Returns an empty name when the file cannot be opened or holds no complete /P "..." pair. At most
// 4096 bytes, read as UTF-16, are searched.
std::u16string printerOf(const std::string& parameterFile) {
    HANDLE file = CreateFileW(vkr::toUtf16(parameterFile).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::u16string text(2048, u'\0');
    DWORD done = 0;
    ReadFile(file, text.data(), DWORD(text.size() * sizeof(char16_t)), &done, nullptr);
    CloseHandle(file);
    text.resize(done / sizeof(char16_t));
    const size_t open = text.find(u"/P \"");
    if (open == std::u16string::npos)
        return {};
    const size_t close = text.find(u'"', open + 4);
    // The marker is four characters long: for /P "Abc" at 0 the closing quote is at 7, so three
    // characters are taken from 4.
    return close == std::u16string::npos ? std::u16string() : text.substr(open + 4, close - open - 4);
}

void setDword(HKEY key, const WCHAR* name, DWORD value) {
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

void createTarget(const std::u16string& printer) {
    const std::u16string list = u"Software\\Orvex\\WLN3\\WLNData\\OXLTarget";
    // Takes the first free number from 0 to 99, padded to 16 digits: 7 gives P0000000000000007.
    // With all hundred taken, nothing is written.
    for (int k = 0; k < 100; ++k) {
        const std::string number = std::to_string(k);
        const std::u16string name =
            list + u"\\P" + std::u16string(16 - number.size(), u'0') + vkr::toUtf16(number);
        HKEY key = nullptr;
        DWORD disposition = 0;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition) != ERROR_SUCCESS)
            return;
        // An existing key belongs to another target and is left untouched.
        if (disposition != REG_CREATED_NEW_KEY) {
            RegCloseKey(key);
            continue;
        }
        RegSetValueExW(key, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(printer.c_str()),
                       DWORD((printer.size() + 1) * sizeof(char16_t)));
        setDword(key, u"TrayIconEnable", 0);
        setDword(key, u"TrayIconSelected", 0);
        static const struct {
            const WCHAR* subkey;
            const WCHAR* values[4];
        } kValues[] = {{u"Notify", {u"009", u"011", u"012", u"501"}},
                       {u"FtErrNtfy", {u"701", u"702", u"704"}}};
        for (const auto& group : kValues) {
            HKEY child = nullptr;
            RegCreateKeyExW(key, group.subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr);
            // FtErrNtfy names three values, so its fourth array entry is null and is skipped.
            for (const WCHAR* value : group.values)
                if (value != nullptr)
                    setDword(child, value, 0);
            RegCloseKey(child);
        }
        RegCloseKey(key);
        return;
    }
}

// Closing and the timer both end in DestroyWindow, whose WM_DESTROY posts the quit message that
// stops main's loop. Only WM_CLOSE is logged, so the log tells a requested close from a timeout.
LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    case WM_CLOSE:
        note("WM_CLOSE");
        DestroyWindow(window);
        return 0;
    case WM_TIMER:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wp, lp);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::filesystem::create_directories(kLogFolder);
    note("pid " + std::to_string(GetCurrentProcessId()));
    note(vkr::toUtf8(GetCommandLineW()));
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "/FU") {
            createTarget(printerOf(argv[i + 1]));
            DeleteFileW(vkr::toUtf16(argv[i + 1]).c_str());
        }
    WNDCLASSW cls{};
    cls.lpfnWndProc = windowProc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = u"VkrMonitorFake";
    RegisterClassW(&cls);
    HWND window = CreateWindowExW(0, cls.lpszClassName, u"Monitor", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                  nullptr, nullptr, cls.hInstance, nullptr);
    if (window == nullptr)
        return 2;
    // Without a callback the timer arrives as WM_TIMER in windowProc.
    SetTimer(window, 1, 60000, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
