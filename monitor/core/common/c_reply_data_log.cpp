/*
 * Appends timestamped hex dumps of data to a log file in the common application data folder,
 * moving a file that has grown too large to a single backup. A named mutex serves as a marker
 * across processes: whoever creates it writes, and anyone who finds it gives up the record instead
 * of waiting. WriteRecord takes the marker and builds the whole line in memory, and Append then
 * writes it in one call.
 */
#include "c_reply_data_log.h"

#include "bounded_format.h"
#include "c_everyone_security.h"
#include "system_helpers.h"

#include <shlobj.h>

#include <memory>

namespace {

constexpr DWORD kLocalSystemRid = 18;
// The marker is only ever opened to learn that it exists: nobody needs to change its access list.
constexpr DWORD kMarkerAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;

struct FileCloser {
    void operator()(void* file) const { CloseHandle(file); }
};
using FileHandle = std::unique_ptr<void, FileCloser>;

} // namespace

CReplyDataLog::CReplyDataLog(const WCHAR* tag, const WCHAR* name) : m_tag(tag) {
    // If the folder cannot be found, the paths stay empty and WriteRecord does nothing. A name of
    // "abc" gives abc_WLN.log, abc_WLN.log.bak and the marker abc_WLN.
    WCHAR common[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common)))
        return;
    CRefString driver(name ? name : u"");
    CRefString file = driver + u"_WLN.log";
    CRefString path;
    path.Format(u"%s\\Orvex\\%s", common, file.GetString());
    m_logPath = path.GetString();
    m_backupPath = (path + u".bak").GetString();
    m_markerName = driver + u"_WLN";
}

CReplyDataLog::~CReplyDataLog() = default;

void CReplyDataLog::WriteRecord(const BYTE* data, int count) {
    if (m_logPath.IsEmpty() || !data || count <= 0)
        return;
    if (HANDLE busy = OpenMutexW(SYNCHRONIZE, FALSE, m_markerName)) {
        CloseHandle(busy);
        return;
    }
    // The mutex is never owned; its existence is the lock, which ends when the last handle closes.
    // Another writer may create it between the check above and this call, so the last error has to
    // be tested as well.
    HANDLE marker = CreateGuardMutex(m_markerName);
    if (!marker)
        return;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
        const size_t t = size_t(m_tag.GetLength()), c = size_t(count);
        // The 26 is 23 for the timestamp, 2 commas and 2 for the line end, less the blank that the
        // last byte lacks. A tag of 3 characters and 2 data bytes make 3 + 6 + 26 = 35.
        const size_t bytes = t + 3 * c + 26;
        auto* record = static_cast<char*>(HeapAllocZero(bytes + 1));
        SYSTEMTIME now;
        GetLocalTime(&now);
        if (record && SUCCEEDED(FormatToBufferA(record, bytes + 1, "%04d/%02d/%02d %02d:%02d:%02d.%03d,%s,",
                                                now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
                                                now.wSecond, now.wMilliseconds, m_tag.GetString()))) {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            char* out = record + lstrlenA(record);
            for (size_t i = 0; i < c; ++i) {
                if (i)
                    *out++ = ' ';
                *out++ = kDigits[data[i] >> 4];
                *out++ = kDigits[data[i] & 15];
            }
            *out++ = '\r';
            *out++ = '\n';
            // Only a line of exactly the computed length is written.
            if (size_t(out - record) == bytes)
                Append(record, DWORD(bytes));
        }
        HeapFreeBlock(record);
    }
    CloseHandle(marker);
}

void CReplyDataLog::Append(const char* record, DWORD size) {
    FileHandle file(OpenFile(m_logPath, OPEN_ALWAYS));
    if (file.get() == INVALID_HANDLE_VALUE) {
        // The invalid handle value is not null, so the holder would try to close it; release
        // prevents that.
        file.release();
        return;
    }
    DWORD length = GetFileSize(file.get(), nullptr);
    if (length == INVALID_FILE_SIZE)
        return;
    DWORD written = 0;
    if (length > kRotateAbove) {
        // The file must be closed before it can be renamed, and the old backup deleted because
        // MoveFileW does not replace an existing file. If a step fails, this record is lost. The
        // size is tested before writing, so the log can pass the limit by one record.
        file.reset();
        if (GetFileAttributesA(m_backupPath) != INVALID_FILE_ATTRIBUTES && !DeleteFileA(m_backupPath))
            return;
        CRefString from(m_logPath.GetString()), to(m_backupPath.GetString());
        if (!MoveFileW(from, to))
            return;
        file.reset(OpenFile(m_logPath, CREATE_NEW));
        if (file.get() == INVALID_HANDLE_VALUE) {
            file.release();
            return;
        }
    } else if (length > 0 && SetFilePointer(file.get(), 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER) {
        return;
    }
    WriteFile(file.get(), record, size, &written, nullptr);
}

HANDLE CReplyDataLog::OpenFile(const char* path, DWORD disposition) {
    // The security object must live until CreateFileA returns, as the attributes point into it.
    // Others may read the log while it is open, but not write to it.
    CEveryoneSecurity everyone;
    SECURITY_ATTRIBUTES* security = IsWindowsNT() ? everyone.attributes() : nullptr;
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, security, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE CReplyDataLog::CreateGuardMutex(const WCHAR* name) {
    HANDLE marker = nullptr;
    DWORD error = ERROR_SUCCESS;
    {
        CEveryoneSecurity guard(
            {{5, kLocalSystemRid, kMarkerAccess, 0}, {1, SECURITY_WORLD_RID, kMarkerAccess, 0}});
        if (!guard.attributes())
            return nullptr;
        marker = CreateMutexW(guard.attributes(), FALSE, name);
        // Saved before the scope ends, because the guard's destructor may change the last error.
        error = GetLastError();
    }
    // The caller tells a new marker from an existing one by the last error.
    SetLastError(error);
    return marker;
}
