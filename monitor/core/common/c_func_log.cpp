/*
 * Traces function calls to a shared text file while a registry switch is on. A CFuncLog object
 * lives as long as the call it traces: its constructor writes the name and deepens the
 * indentation, and its destructor takes that back. ReadFuncLogSwitch must run first, since the
 * switch starts as off.
 */
#include "c_func_log.h"

#include "c_registry_key.h"

#include <shlobj.h>

#include <atomic>

namespace {

std::atomic<int> logSwitch{0};
// Shared by every thread: interleaved threads mix their indentation, but the counter itself is exact.
std::atomic<int> depth{0};

CRefString logPath() {
    WCHAR common[MAX_PATH] = {};
    CRefString path;
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common))) {
        path = common;
        path += u"\\Orvex\\WLN3\\WLN3_V5_BS.LOG";
    } else {
        path = u"C:\\WLN3_V5_BS.LOG";
    }
    return path;
}

} // namespace

void ReadFuncLogSwitch() {
    CRegistryKey key(HKEY_CURRENT_USER, u"Software\\Orvex\\WLN3", FALSE);
    // A missing key or value counts as off.
    logSwitch.store(key.IsOpen() && key.QueryDword(u"log", 0) != 0 ? 1 : 0, std::memory_order_relaxed);
}

BOOL IsFuncLogOn() {
    return logSwitch.load(std::memory_order_relaxed) != 0;
}

CFuncLog::CFuncLog(const WCHAR* name) {
    // An empty m_path marks this object as silent for its whole life. The switch is not asked
    // again, so changing it midway cannot unbalance depth.
    if (!IsFuncLogOn())
        return;
    m_path = logPath();
    m_processId = GetCurrentProcessId();
    m_threadId = GetCurrentThreadId();
    Write(u"\n");
    Write(u"---\n");
    Write(u"%s\n", name ? name : u"");
    // Raised after the name is written, so the name stands at the caller's level and later lines
    // one step deeper.
    depth.fetch_add(1, std::memory_order_relaxed);
}

CFuncLog::~CFuncLog() {
    if (m_path.IsEmpty())
        return;
    depth.fetch_sub(1, std::memory_order_relaxed);
    m_path.Release();
}

void CFuncLog::Write(const WCHAR* format, ...) {
    if (m_path.IsEmpty() || !format)
        return;
    CRefString text;
    va_list arguments;
    va_start(arguments, format);
    text.FormatV(format, arguments);
    va_end(arguments);
    WriteLine(text);
}

void CFuncLog::WriteHexDump(const BYTE* data, int count, const WCHAR* caption) {
    if (m_path.IsEmpty() || !data || count <= 0 || !caption || !*caption)
        return;
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    CRefString text(caption);
    int64_t start = text.GetLength();
    // Three characters per byte, two digits and a separator, the last being the newline: 01 AB FF
    // takes 9. The caption runs straight into the first digit unless it ends in a space.
    WCHAR* buffer = text.GetBuffer(start + 3 * int64_t(count));
    if (!buffer)
        return;
    for (int i = 0; i < count; ++i) {
        WCHAR* pair = buffer + start + 3 * i;
        pair[0] = kDigits[data[i] >> 4];
        pair[1] = kDigits[data[i] & 15];
        pair[2] = i + 1 < count ? u' ' : u'\n';
    }
    buffer[start + 3 * int64_t(count)] = 0;
    text.ReleaseBuffer();
    WriteLine(text);
}

// Adds no newline, so the text must bring its own. The stamp is time since system start: 3725042
// ms prints as 62:05.042, the minutes padded to five places.
void CFuncLog::WriteLine(const CRefString& text) {
    DWORD ms = GetTickCount();
    CRefString line;
    line.Format(u"%04X;%04X;%5u:%02u.%03u; ", m_processId, m_threadId, ms / 60000, ms / 1000 % 60, ms % 1000);
    for (int level = depth.load(std::memory_order_relaxed); level > 0; --level)
        line += u"  ";
    line += text;

    // Share read only: a writer that meets another at the same moment loses its line.
    HANDLE file = CreateFileW(m_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    // An empty file first gets the UTF-16 little-endian byte order mark.
    if (GetFileSize(file, nullptr) == 0) {
        static constexpr BYTE kByteOrderMark[2] = {0xFF, 0xFE};
        WriteFile(file, kByteOrderMark, 2, &written, nullptr);
    }
    // An opened file starts at offset 0, so without this move the line would overwrite older ones.
    if (SetFilePointer(file, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER)
        WriteFile(file, line.GetString(), DWORD(line.GetLength() * sizeof(WCHAR)), &written, nullptr);
    CloseHandle(file);
}

// This and the two functions below ignore their arguments and write nothing, whatever the switch
// says.
int DebugLogText(const WCHAR*) {
    return 0;
}

int DebugLogText2(const WCHAR*, const WCHAR*) {
    return 0;
}

int DebugLogBidVersion(int) {
    return 0;
}
