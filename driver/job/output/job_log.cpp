/*
 * Formats an event and appends it as one timestamped, comma-separated line to a file that several
 * processes may write. WriteLogLine takes the mutex, expands the caller's format and hands the
 * text to AppendLogLine, which checks the path, rotates if needed and writes. AppendLogLine does
 * no locking, so a direct caller must already hold the mutex. Failures are silent: the line is
 * dropped and the caller isn't told.
 */
#include "job_log.h"

#include "scoped_handle.h"

#include "vkr/everyone_descriptor.h"

#include <shlobj.h>

#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

namespace {

// Shorter than kLineChars so that a full-length message still leaves 384 characters for the time,
// log name, category and tag.
constexpr size_t kMessageChars = 1664;
constexpr size_t kLineChars = 2048;
constexpr size_t kLineBytes = 4096;
// A holder that never lets go costs lines, not printing.
constexpr DWORD kMutexWaitMs = 2000;

} // namespace

bool IsInsideOrvexData(LPCWSTR path) {
    if (!path || !path[0])
        return false;
    WCHAR common[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common)))
        return false;
    std::u16string root(common);
    // The trailing backslash keeps a sibling such as "OrvexOld" from matching.
    root += u"\\Orvex\\";
    WCHAR full[MAX_PATH] = {};
    // Resolves relative parts before comparing: with a 21-character root "C:\ProgramData\Orvex\",
    // "C:\ProgramData\Orvex\..\x.log" becomes the 20-character "C:\ProgramData\x.log" and fails
    // the length test. The root folder itself fails too.
    DWORD n = GetFullPathNameW(path, MAX_PATH, full, nullptr);
    if (!n || n >= MAX_PATH || n <= root.size())
        return false;
    std::u16string head(full, root.size());
    return lstrcmpiW(head.c_str(), root.c_str()) == 0;
}

HANDLE CreateLogMutex(LPCWSTR name) {
    // Other users' processes only wait for the mutex and release it; nobody else may change its rights.
    vkr::EveryoneDescriptor everyone(SYNCHRONIZE | MUTEX_MODIFY_STATE);
    return everyone.ok ? CreateMutexW(&everyone.attributes, FALSE, name) : nullptr;
}

void AppendLogLine(LogSettings* s, LPCWSTR category, LPCWSTR tag, LPCWSTR message) {
    if (!IsInsideOrvexData(s->logPath)) {
        // Turns logging off in the shared settings, so later WriteLogLine calls return at their
        // first test.
        s->logOn = 0;
        return;
    }
    auto line = std::make_unique<WCHAR[]>(kLineChars);
    auto ansi = std::make_unique<char[]>(kLineBytes);
    std::fill_n(line.get(), kLineChars, u'\0');
    std::fill_n(ansi.get(), kLineBytes, '\0');
    auto open = [&](DWORD disposition) {
        return CreateFileW(s->logPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    ScopedHandle file{open(OPEN_ALWAYS)};
    if (file.h == INVALID_HANDLE_VALUE)
        return;
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file.h, &size))
        return;
    // Reserves a whole line buffer, not the actual length: with a limit of 1,000,000, rotation
    // starts once the file exceeds 995,904 bytes.
    if (static_cast<uint64_t>(size.QuadPart) + kLineBytes > s->largestLogSize) {
        CloseHandle(file.h);
        // Cleared so that the early return below doesn't leave a closed handle in the holder.
        file.h = nullptr;
        WCHAR backup[MAX_PATH] = {};
        if (FAILED(StringCchPrintfW(backup, MAX_PATH, u"%s.bak", s->logPath)))
            return;
        DeleteFileW(backup);
        CopyFileW(s->logPath, backup, FALSE);
        file.h = open(CREATE_ALWAYS);
        if (file.h == INVALID_HANDLE_VALUE)
            return;
    }
    SYSTEMTIME t;
    GetLocalTime(&t);
    StringCchPrintfW(line.get(), kLineChars, u"%04d/%02d/%02d %02d:%02d:%02d.%03d,%s,%s,%s,%s", t.wYear,
                     t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, s->logName, category,
                     tag, message);
    int n = WideCharToMultiByte(CP_ACP, 0, line.get(), -1, ansi.get(), static_cast<int>(kLineBytes), nullptr,
                                nullptr);
    // n counts the terminating null, so 1 means empty text and 0 a failed conversion; n - 1 keeps
    // the null out of the file.
    if (n > 1) {
        LARGE_INTEGER zero = {};
        DWORD written = 0;
        // A newly opened handle starts at offset 0, where writing would overwrite the oldest
        // lines.
        SetFilePointerEx(file.h, zero, nullptr, FILE_END);
        WriteFile(file.h, ansi.get(), static_cast<DWORD>(n - 1), &written, nullptr);
        WriteFile(file.h, "\r\n", 2, &written, nullptr);
    }
}

void WriteLogLine(LogSettings* s, LPCWSTR category, LPCWSTR tag, LPCWSTR format, ...) {
    if (!s || !category || !tag || !format || !s->logOn)
        return;
    ScopedHandle mutex{CreateLogMutex(kLogMutexName)};
    if (!mutex.h)
        return;
    DWORD w = WaitForSingleObject(mutex.h, kMutexWaitMs);
    // An abandoned mutex still passes ownership to this thread, so logging continues after a
    // holder dies without releasing it.
    if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED)
        return;
    auto message = std::make_unique<WCHAR[]>(kMessageChars);
    std::fill_n(message.get(), kMessageChars, u'\0');
    va_list args;
    va_start(args, format);
    StringCchVPrintfW(message.get(), kMessageChars, format, args);
    va_end(args);
    message[kMessageChars - 1] = 0;
    AppendLogLine(s, category, tag, message.get());
    ReleaseMutex(mutex.h);
}
