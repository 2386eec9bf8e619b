/*
 * Appends trace lines to a file chosen by program kind, if a per-user registry switch is on. Open
 * settles the switch and the path in two globals, the DebugLog methods test the switch before they
 * convert and join their texts, and writeLine adds the process and time prefix. Close writes the
 * end line and clears both globals.
 */
#include "program_log.h"

#include "bounded_format.h"

#include <shlobj.h>
#include <strsafe.h>

#include <string>

namespace {

WCHAR gFile[MAX_PATH];
BOOL gOn = FALSE;

const ProgramLogSetting* settingOf(ProgramLogKind kind) {
    for (const ProgramLogSetting& s : kProgramLogSettings)
        if (s.kind == kind)
            return &s;
    return nullptr;
}

// The folder of the file with its trailing backslash; "C:\" when the system gives none.
void takeFolder(const ProgramLogSetting& s, WCHAR* folder) {
    if (s.inTempFolder) {
        DWORD n = GetTempPathW(MAX_PATH, folder);
        // On a buffer that is too small GetTempPathW returns the size needed, so a large result is
        // a failure as much as 0 is.
        if (n == 0 || n >= MAX_PATH)
            StringCchCopyW(folder, MAX_PATH, u"C:\\");
        return;
    }
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)) ||
        FAILED(StringCchCatW(folder, MAX_PATH, u"\\Orvex\\WLN3\\"))) {
        StringCchCopyW(folder, MAX_PATH, u"C:\\");
        return;
    }
    // The vendor folder may not be there yet on a machine without the monitor installed.
    for (WCHAR* p = folder + 3; *p; ++p) {
        if (*p != u'\\')
            continue;
        *p = 0;
        // The path is cut at each backslash in turn, creating parents before children; starting at
        // index 3 skips "C:\". The trailing backslash is what gets the last folder created.
        // Failure for a folder that already exists is ignored.
        CreateDirectoryW(folder, nullptr);
        *p = u'\\';
    }
}

BOOL readSwitch(const WCHAR* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kProgramLogKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return FALSE;
    DWORD value = 0, type = 0, size = sizeof value;
    LONG read = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    // A missing value, or one of another type, counts as off.
    return read == ERROR_SUCCESS && type == REG_DWORD && value != 0;
}

// A line that cannot be written is lost; tracing never fails its caller.
void writeLine(const std::string& text) {
    if (!gOn || !gFile[0])
        return;
    char head[40];
    const DWORD tick = GetTickCount();
    // The tick count is split into minutes, seconds and milliseconds: 125250 gives 2:05.250.
    FormatToBufferA(head, sizeof head, "%04X;%5u:%02u.%03u; ", unsigned(GetCurrentProcessId()),
                    unsigned(tick / 60000), unsigned(tick / 1000 % 60), unsigned(tick % 1000));
    std::string line = head + text + "\n";
    // Append access without general write access makes every write land at the end of the file,
    // and the sharing flags let other writers have it open meanwhile.
    HANDLE file = CreateFileW(gFile, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
    CloseHandle(file);
}

} // namespace

void CProgramLog::Open(ProgramLogKind kind) {
    // Cleared first, so an unknown kind leaves tracing off with no file name.
    gFile[0] = 0;
    gOn = FALSE;
    const ProgramLogSetting* s = settingOf(kind);
    if (!s)
        return;
    gOn = readSwitch(s->switchName);
    WCHAR folder[MAX_PATH];
    // Only this branch creates folders, so a program with tracing off leaves none behind.
    if (gOn)
        takeFolder(*s, folder);
    else
        StringCchCopyW(folder, MAX_PATH, u"C:\\");
    if (FAILED(StringCchCopyW(gFile, MAX_PATH, folder)) ||
        FAILED(StringCchCatW(gFile, MAX_PATH, s->fileName)))
        gFile[0] = 0;
    DebugLogText(kLogStartLine);
}

void CProgramLog::Close() {
    // Must come before the switch is cleared, or the end line would be dropped.
    DebugLogText(kLogEndLine);
    gOn = FALSE;
    gFile[0] = 0;
}

BOOL CProgramLog::IsOn() {
    return gOn;
}

const WCHAR* CProgramLog::FileName() {
    return gFile;
}

void CProgramLog::DebugLogText(const WCHAR* text) {
    if (gOn && text)
        writeLine(AnsiText(text));
}

void CProgramLog::DebugLogText2(const WCHAR* name, const WCHAR* text) {
    if (gOn && name && text)
        writeLine(AnsiText(name) + " : " + AnsiText(text));
}

void CProgramLog::DebugLogNumber(const WCHAR* name, int number) {
    if (gOn && name)
        writeLine(AnsiText(name) + " : " + std::to_string(number));
}

void CProgramLog::DebugLogTextA(const char* text) {
    if (gOn && text)
        writeLine(text);
}

void CProgramLog::DebugLogText2A(const char* name, const char* text) {
    if (gOn && name && text)
        writeLine(std::string(name) + " : " + text);
}

std::string AnsiText(const WCHAR* text) {
    if (!text)
        return {};
    // The length of -1 makes the count include the terminator: "abc" gives 4 in a single-byte code
    // page and is trimmed to 3 below. A result of 1 is an empty text and 0 a failure; both return
    // an empty string.
    int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return {};
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(size_t(n - 1));
    return out;
}
