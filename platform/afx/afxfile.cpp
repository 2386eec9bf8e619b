// Files and GDI objects of the framework.
#include "afxwin.h"

BOOL CFile::Open(LPCWSTR path, UINT flags, CFileException* error) {
    Abort();
    DWORD access = (flags & modeReadWrite) ? GENERIC_READ | GENERIC_WRITE
                   : (flags & modeWrite)   ? GENERIC_WRITE
                                           : GENERIC_READ;
    DWORD share = (flags & shareExclusive)   ? 0
                  : (flags & shareDenyWrite) ? FILE_SHARE_READ
                                             : FILE_SHARE_READ | FILE_SHARE_WRITE;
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
    if (!m_hObject || !::GetObjectW(m_hObject, sizeof b, &b))
        return CSize();
    return CSize(b.bmWidth, b.bmHeight);
}
