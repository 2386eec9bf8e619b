/*
 * Wraps Windows calls on processes, printer drivers, printer data and text so that callers get a
 * plain value instead of an error code. The functions keep no state between calls. Blocks from
 * HeapAllocZero and StrDup belong to the caller, who gives them back through HeapFreeBlock.
 */
#include "system_helpers.h"

#include <strsafe.h>
#include <winspool.h>

#include <string>

BOOL IsWindowsNT() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    return GetVersionExW(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

int RunProgram(const WCHAR* commandLine) {
    if (!commandLine || !*commandLine)
        return 0;
    // CreateProcessW may write into its command line, so it gets a private, writable copy.
    std::u16string line(commandLine);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return 0;
    // Closing the handles does not end the program; it runs on and is not waited for.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 1;
}

std::vector<BYTE> InstalledDrivers(DWORD& count) {
    count = 0;
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    if (!EnumPrinterDriversW(nullptr, nullptr, 2, buffer.data(), DWORD(buffer.size()), &needed, &count)) {
        count = 0;
        // Only a buffer that was too small is worth a second try, with the size the spooler asked
        // for.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
            return {};
        buffer.resize(needed);
        if (!EnumPrinterDriversW(nullptr, nullptr, 2, buffer.data(), needed, &needed, &count)) {
            count = 0;
            return {};
        }
    }
    if (count == 0)
        return {};
    // The records hold pointers to texts inside this same buffer. Moving the vector keeps them
    // valid, but a copy's records still point into the vector it was copied from.
    return buffer;
}

BOOL IsChmFile(const WCHAR* path) {
    if (!path || !*path)
        return FALSE;
    const WCHAR* dot = wcsrchr(path, u'.');
    return dot && _wcsnicmp(dot, u".chm", 4) == 0;
}

BOOL IsSafeSwitchValue(const WCHAR* value) {
    for (const WCHAR* p = value; p && *p; ++p)
        if (*p == u'"' || *p == u'\r' || *p == u'\n')
            return FALSE;
    return TRUE;
}

int CompareAnsiNoCaseN(const char* a, const char* b, int count) {
    auto widen = [](const char* text) {
        std::u16string wide;
        int n = MultiByteToWideChar(CP_ACP, 0, text ? text : "", -1, nullptr, 0);
        if (n > 0) {
            wide.resize(size_t(n));
            MultiByteToWideChar(CP_ACP, 0, text ? text : "", -1, wide.data(), n);
            // The count from MultiByteToWideChar includes the terminator, which must not become
            // part of the string.
            wide.pop_back();
        }
        return wide;
    };
    std::u16string wa = widen(a), wb = widen(b);
    // The count applies to UTF-16 units after the conversion, not to bytes: a double-byte
    // character that becomes one unit counts once.
    return count > 0 ? _wcsnicmp(wa.c_str(), wb.c_str(), size_t(count)) : 0;
}

int IsMonitorDisabled(const WCHAR* printerName) {
    if (!printerName || !*printerName)
        return 0;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    HANDLE printer = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(printerName), &printer, &defaults))
        return 1;
    DWORD type = 0, value = 0, needed = 0;
    DWORD status = GetPrinterDataW(printer, const_cast<LPWSTR>(u"WLNSetting"), &type,
                                   reinterpret_cast<LPBYTE>(&value), sizeof value, &needed);
    ClosePrinter(printer);
    // A missing value makes the query fail, which counts as not disabled.
    return status == ERROR_SUCCESS && value == 1 ? 1 : 0;
}

int WideToAnsi(char* out, const WCHAR* text, int outSize) {
    if (!out || outSize <= 0)
        return 0;
    int written = WideCharToMultiByte(CP_ACP, 0, text ? text : u"", -1, out, outSize, nullptr, nullptr);
    // A text that did not fit is not left half-written.
    out[written > 0 ? written - 1 : 0] = 0;
    return written > 0 ? written : 0;
}

void* HeapAllocZero(size_t bytes) {
    return bytes ? HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes) : nullptr;
}

void HeapFreeBlock(void* block) {
    if (block)
        HeapFree(GetProcessHeap(), 0, block);
}

size_t StrLen(const WCHAR* text) {
    size_t length = 0;
    if (!text || FAILED(StringCchLengthW(text, STRSAFE_MAX_CCH, &length)))
        return 0;
    return length;
}

WCHAR* StrDup(const WCHAR* text) {
    size_t length = StrLen(text);
    if (length == 0)
        return nullptr;
    // Only length characters are copied below; the zero fill supplies the terminator.
    auto* copy = static_cast<WCHAR*>(HeapAllocZero((length + 1) * sizeof(WCHAR)));
    if (copy)
        std::char_traits<char16_t>::copy(copy, text, length);
    return copy;
}
