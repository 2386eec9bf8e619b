#include "write_log.h"

#include "vkr/machine.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace vkccc {

CWriteLog& CWriteLog::GetLog() {
    static CWriteLog log;
    return log;
}

bool CWriteLog::Ready(TString& path) {
    // The switch is read for each entry, so that turning it on needs no restart.
    std::string on = vkr::machine::setting("ROMWRITER_LOG");
    if (on != "yes" && on != "YES" && on != "Yes")
        return false;
    std::vector<char> dir(261);
    DWORD n = GetTempPathA(static_cast<DWORD>(dir.size()), dir.data());
    if (n >= dir.size()) {
        dir.resize(n + 1);
        n = GetTempPathA(static_cast<DWORD>(dir.size()), dir.data());
    }
    if (n == 0 || n >= dir.size())
        return false;
    path.Assign(dir.data());
    if (path.GetAt(path.GetLength() - 1) != '\\')
        path.Append("\\");
    path.Append("@NDXBTLib.log");
    return true;
}

TString CWriteLog::Path() {
    TString path;
    return Ready(path) ? path : TString();
}

void CWriteLog::Append(const TString& path, const char* text, size_t length) {
    std::lock_guard guard(appendLock_);
    HANDLE f = CreateFileA(path.GetBuffer(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return;
    DWORD done = 0;
    WriteFile(f, text, static_cast<DWORD>(length), &done, nullptr);
    CloseHandle(f);
}

void CWriteLog::Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VPrintf(format, args);
    va_end(args);
}

void CWriteLog::VPrintf(const char* format, va_list args) {
    TString path;
    if (!format || !Ready(path))
        return;
    TString entry;
    entry.Format("%08ld: ", static_cast<long>(GetTickCount()));
    TString text;
    text.FormatV(format, args);
    entry.Append(text);
    Append(path, entry.GetBuffer(), static_cast<size_t>(entry.GetLength()));
}

void CWriteLog::WriteText(const char* text, bool withPrefix) {
    TString path;
    if (!text || !Ready(path))
        return;
    TString entry;
    if (withPrefix)
        entry.Format("%08ld: ", static_cast<long>(GetTickCount()));
    entry.Append(text);
    Append(path, entry.GetBuffer(), static_cast<size_t>(entry.GetLength()));
}

void CWriteLog::DumpHex(const void* bytes, int32_t length) {
    TString path;
    if (!bytes || length <= 0 || !Ready(path))
        return;
    const auto* p = static_cast<const uint8_t*>(bytes);
    TString out;
    out.Append("Addr     : 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F : 0123456789ABCDEF\n");
    out.Append("---------+-------------------------------------------------+-----------------\n");
    char cell[16];
    for (int32_t row = 0; row < length; row += 16) {
        std::snprintf(cell, sizeof cell, "%08X : ", static_cast<unsigned>(row));
        out.Append(cell);
        for (int32_t i = 0; i < 16; ++i) {
            if (row + i < length) {
                std::snprintf(cell, sizeof cell, "%02X ", p[row + i]);
                out.Append(cell);
            } else {
                out.Append("   ");
            }
        }
        out.Append(": ");
        for (int32_t i = 0; i < 16 && row + i < length; ++i) {
            uint8_t c = p[row + i];
            cell[0] = (c >= 32 && c <= 126) ? static_cast<char>(c) : '.';
            cell[1] = 0;
            out.Append(cell);
        }
        out.Append("\n");
    }
    out.Append("\n");
    Append(path, out.GetBuffer(), static_cast<size_t>(out.GetLength()));
}

void CWriteLog::WriteSeparator() {
    WriteText("/////////////////////////////////////////////////////////////////////////////\n", false);
}

void CWriteLog::PrintfWithSeparator(const char* format, ...) {
    TString path;
    if (!format || !Ready(path))
        return;
    TString text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    Printf("%s", text.GetBuffer());
    WriteSeparator();
}

} // namespace vkccc
