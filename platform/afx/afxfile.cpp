// Files and GDI objects of the framework.
#include "afxwin.h"

#include <algorithm>
#include <cstring>

// Wraps Win32 file handles, an in-memory file and GDI object creation in the framework's classes.
// Open stores a handle in m_hFile, and the other CFile calls work on it until Close or Abort puts
// back INVALID_HANDLE_VALUE, the mark of a closed file. Open reports failure by its return value,
// while reading, writing, seeking and closing throw CFileException with the Win32 error. CMemFile
// keeps its bytes in m_buffer, with m_size as the written length and m_position as the next byte
// to use.
BOOL CFile::Open(LPCWSTR path, UINT flags, CFileException* error) {
    // Reopening closes the earlier handle, which would otherwise leak when m_hFile is overwritten.
    Abort();
    DWORD access = (flags & modeReadWrite) ? GENERIC_READ | GENERIC_WRITE
                   : (flags & modeWrite)   ? GENERIC_WRITE
                                           : GENERIC_READ;
    DWORD share = (flags & shareExclusive)   ? 0
                  : (flags & shareDenyWrite) ? FILE_SHARE_READ
                                             : FILE_SHARE_READ | FILE_SHARE_WRITE;
    // modeNoTruncate counts only together with modeCreate: it keeps an existing file's content,
    // where CREATE_ALWAYS would empty it.
    DWORD disposition =
        (flags & modeCreate) ? ((flags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS) : OPEN_EXISTING;
    m_hFile = CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE) {
        if (error)
            error->m_lOsError = GetLastError();
        return FALSE;
    }
    m_path = path;
    return TRUE;
}

// Getting fewer bytes than count is no error; at the end of the file the result is 0.
UINT CFile::Read(void* buffer, UINT count) {
    DWORD got = 0;
    if (!ReadFile(m_hFile, buffer, count, &got, nullptr))
        throw CFileException{GetLastError()};
    return got;
}

void CFile::Write(const void* buffer, UINT count) {
    DWORD put = 0;
    // A short write is a failure: nothing half-written passes as done.
    if (!WriteFile(m_hFile, buffer, count, &put, nullptr) || put != count)
        throw CFileException{GetLastError()};
}

ULONGLONG CFile::Seek(LONGLONG offset, UINT from) {
    LARGE_INTEGER d, now;
    d.QuadPart = offset;
    if (!SetFilePointerEx(m_hFile, d, &now, from))
        throw CFileException{GetLastError()};
    return (ULONGLONG)now.QuadPart;
}

ULONGLONG CFile::GetLength() const {
    LARGE_INTEGER n;
    if (!GetFileSizeEx(m_hFile, &n))
        throw CFileException{GetLastError()};
    return (ULONGLONG)n.QuadPart;
}

ULONGLONG CFile::GetPosition() const {
    LARGE_INTEGER zero, now;
    zero.QuadPart = 0;
    // A move of zero from the current place reports the position without changing it.
    if (!SetFilePointerEx(m_hFile, zero, &now, FILE_CURRENT))
        throw CFileException{GetLastError()};
    return (ULONGLONG)now.QuadPart;
}

void CFile::Flush() {
    if (m_hFile != INVALID_HANDLE_VALUE && !FlushFileBuffers(m_hFile))
        throw CFileException{GetLastError()};
}

void CFile::Close() {
    if (m_hFile == INVALID_HANDLE_VALUE)
        return;
    HANDLE h = m_hFile;
    // Cleared before CloseHandle, so a throw still leaves the object closed and no later call
    // closes the same handle again.
    m_hFile = INVALID_HANDLE_VALUE;
    m_path.Empty();
    if (!CloseHandle(h))
        throw CFileException{GetLastError()};
}

void CFile::Abort() {
    if (m_hFile != INVALID_HANDLE_VALUE)
        CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
}

UINT CMemFile::Read(void* buffer, UINT count) {
    // Testing the position first keeps the unsigned subtraction from wrapping after a seek past
    // the end; such a read returns 0.
    size_t n = m_position < m_size ? std::min<size_t>(count, m_size - m_position) : 0;
    if (n)
        memcpy(buffer, m_buffer.data() + m_position, n);
    m_position += n;
    return (UINT)n;
}

void CMemFile::Write(const void* buffer, UINT count) {
    if (!count)
        return;
    size_t end = m_position + count;
    if (end > m_buffer.size()) {
        // Rounds up to whole blocks: with m_growBytes at 1024, an end of 1500 gives 2 steps, so
        // 2048 bytes.
        size_t steps = (end + m_growBytes - 1) / m_growBytes;
        m_buffer.resize(steps * m_growBytes);
    }
    // A seek past the end leaves a gap of zeros.
    if (m_position > m_size)
        std::fill(m_buffer.begin() + (ptrdiff_t)m_size, m_buffer.begin() + (ptrdiff_t)m_position, BYTE(0));
    memcpy(m_buffer.data() + m_position, buffer, count);
    m_position = end;
    m_size = std::max(m_size, end);
}

ULONGLONG CMemFile::Seek(LONGLONG offset, UINT from) {
    // Any origin other than begin or current counts from m_size.
    LONGLONG base = from == begin ? 0 : from == current ? (LONGLONG)m_position : (LONGLONG)m_size;
    if (base + offset < 0)
        throw CFileException{ERROR_NEGATIVE_SEEK};
    m_position = (size_t)(base + offset);
    return m_position;
}

void CMemFile::Close() {
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_size = m_position = 0;
}

// The size is in tenths of a point: 120 gives 120 * 96 / 720 = 16, negated because a negative
// lfHeight asks for character height rather than cell height. The device context is not used.
BOOL CFont::CreatePointFont(int tenths, LPCWSTR face, CDC*) {
    LOGFONTW lf{};
    // Points at 96 pixels an inch.
    lf.lfHeight = -MulDiv(tenths, 96, 720);
    lf.lfWeight = FW_NORMAL;
    if (face)
        lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
    return CreateFontIndirect(&lf);
}

BOOL CBitmap::LoadBitmap(UINT id) {
    return Attach(::LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(id)));
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int w, int h) {
    return Attach(::CreateCompatibleBitmap(dc ? dc->m_hDC : nullptr, w, h));
}

CSize CBitmap::GetBitmapDimension() const {
    BITMAP b{};
    // GetObjectW returns 0 on failure, which gives the same default size as having no bitmap.
    if (!m_hObject || !::GetObjectW(m_hObject, sizeof b, &b))
        return CSize();
    return CSize(b.bmWidth, b.bmHeight);
}
