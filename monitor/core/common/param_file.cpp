/*
 * Writes a prepared buffer to a new temporary file, reads a whole file back as one text, and forms
 * and takes apart the command lines that name such files. WriteNew and Read both begin with Reset,
 * so an object holds at most one name, handle and content, and a text given out by Read ends with
 * the next such call or with the object. Reset frees memory and closes the handle but leaves the
 * file on disk. DeleteAutostartParamFile undoes what a FormatParamCommandLine entry points to, and
 * only once IsParameterFilePath accepts the path.
 */
#include "param_file.h"

#include "bounded_format.h"

#include <shlobj.h>
#include <strsafe.h>

BOOL CParamFile::CloseFile() {
    if (m_file) {
        CloseHandle(m_file);
        m_file = nullptr;
    }
    return TRUE;
}

BOOL CParamFile::DeleteFile() {
    // An absent file counts as deleted, so 0 means that DeleteFileW itself failed.
    if (!m_name || GetFileAttributesW(m_name) == INVALID_FILE_ATTRIBUTES)
        return TRUE;
    return DeleteFileW(m_name);
}

void CParamFile::FreeNames() {
    // The name comes from the process heap and the content from GlobalAlloc, so each goes back to
    // its own allocator.
    if (m_name)
        HeapFree(GetProcessHeap(), 0, m_name);
    if (m_content)
        GlobalFree(m_content);
    m_name = nullptr;
    m_content = nullptr;
    m_nameLength = 0;
    m_size = 0;
}

void CParamFile::Reset() {
    CloseFile();
    FreeNames();
}

// Overwrites m_name without freeing it, so the caller must have run Reset or FreeNames before.
BOOL CParamFile::MakeTempName() {
    DWORD length = GetTempPathW(0, nullptr);
    if (length == 0)
        return FALSE;
    WCHAR* folder = static_cast<WCHAR*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (length + 1) * sizeof(WCHAR)));
    if (!folder)
        return FALSE;
    BOOL made = FALSE;
    DWORD got = GetTempPathW(length + 1, folder);
    // On success the count excludes the terminator. A larger value means that the path grew
    // between the two calls and the buffer was not filled.
    if (got != 0 && got <= length) {
        m_nameLength = length + MAX_PATH;
        m_name = static_cast<WCHAR*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, m_nameLength * sizeof(WCHAR)));
        // With 0 as the number, GetTempFileNameW picks a free name and creates the empty file.
        // WriteNew therefore opens it with CREATE_ALWAYS and deletes it when the open fails.
        made = m_name && GetTempFileNameW(folder, u"O_S", 0, m_name) && m_name[0];
    }
    HeapFree(GetProcessHeap(), 0, folder);
    return made;
}

BOOL CParamFile::WriteNew(const void* data, DWORD bytes, DWORD* written) {
    Reset();
    if (bytes == 0 || !written || !MakeTempName())
        return FALSE;
    m_file = CreateFileW(m_name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY,
                         nullptr);
    if (m_file == INVALID_HANDLE_VALUE) {
        // CloseFile tests for null only and would pass INVALID_HANDLE_VALUE on to CloseHandle.
        m_file = nullptr;
        DeleteFile();
        return FALSE;
    }
    BOOL ok = WriteFile(m_file, data, bytes, written, nullptr);
    // Closed before the deletion: the handle does not share delete access, so DeleteFileW would
    // fail while it is open.
    CloseFile();
    if (!ok)
        DeleteFile();
    return ok;
}

BOOL CParamFile::Read(const WCHAR* path, const WCHAR** content) {
    // This frees the old name, so path must not be this object's own GetName() text.
    Reset();
    *content = nullptr;
    size_t length = wcslen(path);
    m_name = static_cast<WCHAR*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (length + 1) * sizeof(WCHAR)));
    if (!m_name)
        return FALSE;
    StringCchCopyW(m_name, length + 1, path);
    m_nameLength = DWORD(length);
    m_file = CreateFileW(m_name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY,
                         nullptr);
    if (m_file == INVALID_HANDLE_VALUE) {
        m_file = nullptr;
        Reset();
        return FALSE;
    }
    DWORD high = 0;
    m_size = GetFileSize(m_file, &high);
    DWORD read = 0;
    // An odd size still ends in a whole U+0000: the block is rounded up to whole units first.
    if (m_size != INVALID_FILE_SIZE && high == 0 && m_size < 0x7FFFFFF0u)
        m_content = GlobalAlloc(GPTR, (m_size | 1) + 3);
    // An empty file succeeds with an empty text. Five bytes get a block of (5 | 1) + 3 = 8, whose
    // last unit stays zero.
    if (!m_content || !ReadFile(m_file, m_content, m_size, &read, nullptr) || read != m_size) {
        Reset();
        return FALSE;
    }
    *content = static_cast<const WCHAR*>(m_content);
    // The handle stays open after success, so the file cannot be deleted or opened for writing
    // until CloseFile, Reset or the destructor runs.
    return TRUE;
}

namespace {

bool hasFolder(const WCHAR* path, size_t folderLength, const WCHAR* folder) {
    size_t n = wcslen(folder);
    // GetTempPathW ends its path in a backslash and SHGetFolderPathW normally does not; both are
    // compared without it.
    while (n && folder[n - 1] == u'\\')
        --n;
    return n && n == folderLength && CompareStringOrdinal(path, int(n), folder, int(n), TRUE) == CSTR_EQUAL;
}

bool isHex(WCHAR c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

} // namespace

BOOL IsParameterFilePath(const WCHAR* path) {
    if (!path)
        return FALSE;
    const WCHAR* slash = wcsrchr(path, u'\\');
    if (!slash)
        return FALSE;
    const WCHAR* file = slash + 1;
    size_t length = wcslen(file);
    // Three characters of prefix, one to four digits and four of extension make 8 to 11.
    if (length < 8 || length > 11)
        return FALSE;
    if (CompareStringOrdinal(file, 3, u"O_S", 3, TRUE) != CSTR_EQUAL &&
        CompareStringOrdinal(file, 3, u"oxi", 3, TRUE) != CSTR_EQUAL &&
        CompareStringOrdinal(file, 3, u"O_H", 3, TRUE) != CSTR_EQUAL)
        return FALSE;
    // For "oxiFFFF.tmp" this is 11 - 7 = 4 digits, starting at index 3.
    size_t digits = length - 7;
    for (size_t i = 0; i < digits; ++i)
        if (!isHex(file[3 + i]))
            return FALSE;
    if (CompareStringOrdinal(file + 3 + digits, 4, u".tmp", 4, TRUE) != CSTR_EQUAL)
        return FALSE;
    size_t folderLength = size_t(slash - path);
    WCHAR folder[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n && n <= MAX_PATH && hasFolder(path, folderLength, folder))
        return TRUE;
    return SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)) &&
           hasFolder(path, folderLength, folder);
}

BOOL FormatParamCommandLine(WCHAR* out, size_t size, const WCHAR* program, const WCHAR* file, const WCHAR* root) {
    // The program quoted: a path with a blank would otherwise start whatever its first word names.
    HRESULT formed = root && root[0]
                         ? FormatToBuffer(out, size, u"\"%s\" /FU \"%s\" /EF \"%s\"", program, file, root)
                         : FormatToBuffer(out, size, u"\"%s\" /FU \"%s\"", program, file);
    return SUCCEEDED(formed);
}

BOOL FormatSwitchCommandLine(WCHAR* out, size_t size, const WCHAR* program, const WCHAR* printer,
                             const WCHAR* port, const WCHAR* model, BOOL r) {
    return SUCCEEDED(FormatToBuffer(out, size, u"\"%s\" /P%d \"%s\" /O%d \"%s\" /M \"%s\" %s", program,
                                    int(wcslen(printer)), printer, int(wcslen(port)), port, model,
                                    r ? u" /R" : u""));
}

BOOL DeleteAutostartParamFile(const WCHAR* entry) {
    if (!entry)
        return FALSE;
    const WCHAR* fu = wcsstr(entry, u"/F");
    if (!fu)
        return FALSE;
    // The quoted text after the switch, not the entry's first quotes, which now hold the program.
    const WCHAR* open = wcschr(fu, u'"');
    const WCHAR* close = open ? wcschr(open + 1, u'"') : nullptr;
    // At most 259 characters, which leaves room for the terminator in path.
    if (!close || close - open - 1 >= MAX_PATH)
        return FALSE;
    WCHAR path[MAX_PATH];
    StringCchCopyNW(path, MAX_PATH, open + 1, size_t(close - open - 1));
    // A file that is already gone gives 0 here, unlike CParamFile::DeleteFile, which answers 1.
    if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES || !IsParameterFilePath(path))
        return FALSE;
    return DeleteFileW(path);
}
