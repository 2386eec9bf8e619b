/*
 * Answers questions about paths and folders: temporary names, full and short forms, current
 * directory, drives, free space, the shell's special folders and its textual path helpers. Calls
 * that touch the disk translate the Windows path with machine::hostPath or mapName first, while
 * the helpers cut and join strings around rootLength and canonicalize. Special folders come from
 * one table that the three SHGet lookups share, and an item list made here is read back by
 * SHGetPathFromIDListW. Results mostly leave through copyOut or copyOutA, which answer the needed
 * size when the buffer is too small. Apart from the process's current directory, the only changing
 * state is the counter for temporary names.
 */
#include "internal.h"
#include "text/codepage.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/handle.h"
#include "vkr/win/memory.h"

#include <atomic>
#include <cstring>
#include <cerrno>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace vkr;
using namespace vkr::files;

namespace vkr::files {

// The length is measured after conversion, as one wide character can take several bytes.
// "C:\Windows" has 10 characters: a size of 10 writes nothing and answers 11, a size of 11 writes
// the text with its terminator and answers 10.
DWORD copyOutA(std::u16string_view text, CHAR* buffer, DWORD size) {
    std::string narrow = wideToAnsi(text);
    if (!buffer || size <= narrow.size())
        return static_cast<DWORD>(narrow.size() + 1);
    narrow.copy(buffer, narrow.size());
    buffer[narrow.size()] = 0;
    return static_cast<DWORD>(narrow.size());
}

} // namespace vkr::files

namespace {

bool fail(DWORD error) {
    SetLastError(error);
    return false;
}

std::u16string userProfile() {
    return u"C:\\Users\\" + toUtf16(machine::userName());
}

// Ends in a backslash because callers of GetTempPath append a file name directly.
std::u16string tempFolder() {
    return userProfile() + u"\\AppData\\Local\\Temp\\";
}

// The folders a CSIDL names on this machine.
struct SpecialFolder {
    int csidl;
    const char16_t* path; // below the profile when it starts with '~'
};
// The first entry with a matching number wins, so each number needs just one line. A '~' is
// recognised only as the first character of a path.
constexpr SpecialFolder specialFolders[] = {
    {CSIDL_DESKTOP, u"~\\Desktop"},
    {CSIDL_DESKTOPDIRECTORY, u"~\\Desktop"},
    {CSIDL_PROGRAMS, u"~\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"},
    {CSIDL_PERSONAL, u"~\\Documents"},
    {CSIDL_FONTS, u"C:\\Windows\\Fonts"},
    {CSIDL_APPDATA, u"~\\AppData\\Roaming"},
    {CSIDL_LOCAL_APPDATA, u"~\\AppData\\Local"},
    {CSIDL_INTERNET_CACHE, u"~\\AppData\\Local\\Microsoft\\Windows\\INetCache"},
    {CSIDL_COMMON_APPDATA, u"C:\\ProgramData"},
    {CSIDL_WINDOWS, u"C:\\Windows"},
    {CSIDL_SYSTEM, u"C:\\Windows\\System32"},
    {CSIDL_PROGRAM_FILES, u"C:\\Program Files"},
    {CSIDL_PROFILE, u"~"},
    {CSIDL_SYSTEMX86, u"C:\\Windows\\SysWOW64"},
    {CSIDL_PROGRAM_FILESX86, u"C:\\Program Files (x86)"},
    {CSIDL_PROGRAM_FILES_COMMON, u"C:\\Program Files\\Common Files"},
    {CSIDL_COMMON_DOCUMENTS, u"C:\\Users\\Public\\Documents"},
};

// Flag bits such as CSIDL_FLAG_CREATE are masked off before the comparison; acting on them is up
// to the caller. Existence is not checked here.
bool specialFolderPath(int csidl, std::u16string* out) {
    for (const auto& f : specialFolders) {
        if (f.csidl != (csidl & ~CSIDL_FLAG_MASK))
            continue;
        std::u16string_view p(f.path);
        *out = p[0] == u'~' ? userProfile() + std::u16string(p.substr(1)) : std::u16string(p);
        return true;
    }
    return false;
}

bool folderExists(const std::u16string& windowsPath) {
    struct stat st;
    return stat(machine::hostPath(windowsPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The error code is ignored on purpose of the final check: what counts is whether the folder is
// there afterwards, even if another process created it meanwhile.
bool makeFolders(const std::u16string& windowsPath) {
    std::error_code ec;
    fs::create_directories(machine::hostPath(windowsPath), ec);
    return folderExists(windowsPath);
}

UINT folderOut(const char16_t* path, LPWSTR buffer, UINT size) {
    return copyOut(path, buffer, size);
}

bool isPathSep(WCHAR c) {
    return c == u'\\' || c == u'/';
}

// Length of the root of a Windows path ("C:\", "\", "\\server\share\"), 0 for a relative one.
size_t rootLength(std::u16string_view p) {
    // "C:\x" gives 3 and the drive-relative "C:x" gives 2, so the root keeps its backslash only
    // where there is one.
    if (p.size() >= 2 && p[1] == u':')
        return p.size() >= 3 && isPathSep(p[2]) ? 3 : 2;
    if (p.size() >= 2 && isPathSep(p[0]) && isPathSep(p[1])) {
        // Skips two parts, server and share, each with the separator after it. For
        // "\\server\share\x" the index goes from 2 to 9 and then to 15, so the root includes the
        // backslash after the share; without that backslash it is 14.
        size_t i = 2, parts = 0;
        while (i < p.size() && parts < 2) {
            while (i < p.size() && !isPathSep(p[i]))
                ++i;
            ++parts;
            if (i < p.size())
                ++i;
        }
        return i;
    }
    return !p.empty() && isPathSep(p[0]) ? 1 : 0;
}

// Removes "." and ".." as the shell's path helpers do: textually, never above the root.
std::u16string canonicalize(std::u16string_view p) {
    // The root is copied as it stands and only the rest is split into parts, so ".." can never eat
    // into a drive or share. "C:\a\..\..\b" becomes "C:\b".
    size_t root = rootLength(p);
    std::u16string out(p.substr(0, root));
    std::vector<std::u16string> parts;
    std::u16string cur;
    bool trailing = p.size() > root && isPathSep(p.back());
    // Runs one step past the last character, so that the final part is handled even without a
    // separator behind it. Doubled separators give an empty part, which is dropped.
    for (size_t i = root; i <= p.size(); ++i) {
        if (i == p.size() || isPathSep(p[i])) {
            if (cur == u"..") {
                if (!parts.empty())
                    parts.pop_back();
            } else if (!cur.empty() && cur != u".") {
                parts.push_back(cur);
            }
            cur.clear();
        } else {
            cur += p[i];
        }
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += u'\\';
        out += parts[i];
    }
    // A trailing separator survives only behind a remaining part; after a bare root it would be
    // doubled.
    if (trailing && !parts.empty())
        out += u'\\';
    // A relative path that cancels itself out, such as "a\..", becomes a single backslash and not
    // an empty string.
    if (out.empty() && !p.empty())
        out = u"\\";
    return out;
}

// Atomic because threads may ask for temporary names at the same time; it spreads their starting
// points.
std::atomic<unsigned> tempCounter{0};

} // namespace

// Creates the folder before naming it, so a caller can put files there at once. A length of zero
// counts as no buffer, so the answer is then the size needed.
DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
    std::u16string path = tempFolder();
    makeFolders(path);
    return copyOut(path, nBufferLength ? lpBuffer : nullptr, nBufferLength);
}

DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
    std::u16string path = tempFolder();
    makeFolders(path);
    return copyOutA(path, nBufferLength ? lpBuffer : nullptr, nBufferLength);
}

// With a number given, only the name is built: no file is created and the folder is not checked.
// With zero, the first free number is found by creating an empty file, which stays behind for the
// caller.
UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName) {
    if (!lpPathName || !lpTempFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string base(lpPathName);
    if (!base.empty() && !isPathSep(base.back()))
        base += u'\\';
    std::u16string_view prefix = vkr::view(lpPrefixString);
    // At most the first three characters of the prefix are used.
    base += prefix.substr(0, 3);
    auto nameFor = [&](UINT n) {
        static const char16_t hex[] = u"0123456789ABCDEF";
        std::u16string digits;
        // Only the low 16 bits count, so 0x12345 gives "2345". Digits are put in front without
        // leading zeros, and the do loop makes sure that zero still yields one digit.
        n &= 0xFFFF;
        do {
            digits.insert(digits.begin(), hex[n & 15]);
            n >>= 4;
        } while (n);
        return base + digits + u".TMP";
    };
    if (uUnique) {
        std::u16string name = nameFor(uUnique);
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return 0;
        }
        copyOut(name, lpTempFileName, MAX_PATH);
        return uUnique;
    }
    if (!folderExists(lpPathName)) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    // 0xFFFF has the most digits a number can have here, so if that name fits, all names tried in
    // the loop fit.
    if (nameFor(0xFFFF).size() >= MAX_PATH) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return 0;
    }
    // Creating the file with CREATE_NEW is what makes the number unique, between processes too.
    unsigned start = tempCounter.fetch_add(1) + static_cast<unsigned>(getpid()) * 7919u +
                     static_cast<unsigned>(time(nullptr));
    for (unsigned i = 0; i < 0xFFFF; ++i) {
        // The remainder is 0 to 0xFFFE, so the number lies in 1 to 0xFFFF. Zero must not come up,
        // because as a return value it means failure.
        UINT n = (start + i) % 0xFFFF + 1;
        std::u16string name = nameFor(n);
        HANDLE h =
            CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            copyOut(name, lpTempFileName, MAX_PATH);
            // Moves the counter past the numbers found taken, so the next call in this process
            // need not try them again.
            tempCounter.fetch_add(i);
            SetLastError(ERROR_SUCCESS);
            return n;
        }
        // These four errors are treated as a name already in use and lead to the next number.
        // Anything else would hit the other names as well, so the loop ends and that error stays
        // set for the caller.
        DWORD e = GetLastError();
        if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS && e != ERROR_ACCESS_DENIED &&
            e != ERROR_SHARING_VIOLATION)
            return 0;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

// The file part points into the caller's buffer, so it stays null when the text did not fit or
// ends in a separator.
DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart) {
    if (lpFilePart)
        *lpFilePart = nullptr;
    if (!lpFileName || !*lpFileName) {
        SetLastError(lpFileName ? ERROR_INVALID_NAME : ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string full = machine::fullPath(lpFileName);
    DWORD r = copyOut(full, nBufferLength ? lpBuffer : nullptr, nBufferLength);
    // copyOut answers exactly the text's length only when it copied. For "C:\a\b.txt" the last
    // separator is at 4, so the file part starts at 5.
    if (r == full.size() && lpFilePart && !full.empty() && !isPathSep(full.back())) {
        size_t cut = full.find_last_of(u"\\/");
        *lpFilePart = lpBuffer + (cut == std::u16string::npos ? 0 : cut + 1);
    }
    return r;
}

// The name has to exist; when it does not, the error left by GetFileAttributesW is the one the
// caller sees.
DWORD GetLongPathNameW(LPCWSTR lpszShortPath, LPWSTR lpszLongPath, DWORD cchBuffer) {
    if (!lpszShortPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string path(lpszShortPath); // the buffers may be the same
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return 0;
    // Names here have no short forms, so the long form is the name as given.
    return copyOut(path, cchBuffer ? lpszLongPath : nullptr, cchBuffer);
}

// With no short forms, both directions are the same existence check and copy.
DWORD GetShortPathNameW(LPCWSTR lpszLongPath, LPWSTR lpszShortPath, DWORD cchBuffer) {
    return GetLongPathNameW(lpszLongPath, lpszShortPath, cchBuffer);
}

DWORD GetShortPathNameA(LPCSTR lpszLongPath, LPSTR lpszShortPath, DWORD cchBuffer) {
    if (!lpszLongPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string wide = ansiToWide(lpszLongPath);
    // First call asks for the size, which includes the terminator, and the second fills a buffer
    // of that size. Either answers 0 if the name does not exist, so a file vanishing in between is
    // noticed.
    DWORD need = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (need == 0)
        return 0;
    std::u16string out(need, u'\0');
    DWORD got = GetShortPathNameW(wide.c_str(), out.data(), need);
    if (got == 0)
        return 0;
    // Drops the place of the terminator, which would otherwise be converted as part of the text.
    out.resize(got);
    std::string narrow = wideToAnsi(out);
    // The size asked for counts the terminator, the length copied does not.
    if (!lpszShortPath || cchBuffer <= narrow.size())
        return static_cast<DWORD>(narrow.size() + 1);
    std::memcpy(lpszShortPath, narrow.c_str(), narrow.size() + 1);
    return static_cast<DWORD>(narrow.size());
}

DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
    std::error_code ec;
    std::u16string cwd = machine::windowsPath(fs::current_path(ec));
    return copyOut(cwd, nBufferLength ? lpBuffer : nullptr, nBufferLength);
}

// Changes the host process's own working directory, so it holds for all threads and for relative
// host paths too.
BOOL SetCurrentDirectoryW(LPCWSTR lpPathName) {
    fs::path host;
    if (!mapName(lpPathName, &host))
        return FALSE;
    struct stat st;
    if (stat(host.c_str(), &st) != 0)
        return fail(errorFromErrno(errno, host));
    // Checked ahead of chdir so that a plain file gives ERROR_DIRECTORY.
    if (!S_ISDIR(st.st_mode))
        return fail(ERROR_DIRECTORY);
    if (chdir(host.c_str()) != 0)
        return fail(errorFromErrno(errno, host));
    return TRUE;
}

// Without a name, the root of the current directory is taken.
UINT GetDriveTypeW(LPCWSTR lpRootPathName) {
    std::u16string root;
    if (!lpRootPathName) {
        std::error_code ec;
        root = machine::fullPath(machine::windowsPath(fs::current_path(ec)));
        root = root.substr(0, rootLength(root));
    } else {
        root = lpRootPathName;
    }
    // A leading slash is read as a host path, of which only "/" itself is a root.
    if (!root.empty() && root[0] == u'/')
        return root == u"/" ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
    size_t len = rootLength(root);
    std::u16string rest = root.substr(len);
    // The text must be a root and nothing more: "C:\" passes, "C:\Windows" leaves "Windows" over
    // and fails. A given lone backslash is refused too, while the root derived from the current
    // directory may be one.
    if (len == 0 || (!rest.empty() && rest != u"\\") || (len == 1 && lpRootPathName))
        return DRIVE_NO_ROOT_DIR;
    // A bare "C:" means the drive's current folder, so the backslash is added to test the root.
    if (!folderExists(root.size() == 2 ? root + u"\\" : root))
        return DRIVE_NO_ROOT_DIR;
    return isPathSep(root[0]) && root.size() > 1 && isPathSep(root[1]) ? DRIVE_REMOTE : DRIVE_FIXED;
}

// Each of the three outputs may be null. A null directory asks about the root of the current
// drive's mapping.
BOOL GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
    fs::path host;
    if (lpDirectoryName) {
        if (!mapName(lpDirectoryName, &host))
            return FALSE;
    } else {
        host = machine::hostPath(u"\\");
    }
    struct statvfs sv;
    if (statvfs(host.c_str(), &sv) != 0)
        return fail(errorFromErrno(errno, host));
    // f_bavail is what an ordinary user may still fill, f_bfree also counts blocks reserved for
    // root, so the first can be smaller. All counts are in units of f_frsize, not f_bsize.
    if (lpFreeBytesAvailableToCaller)
        lpFreeBytesAvailableToCaller->QuadPart = static_cast<ULONGLONG>(sv.f_bavail) * sv.f_frsize;
    if (lpTotalNumberOfBytes)
        lpTotalNumberOfBytes->QuadPart = static_cast<ULONGLONG>(sv.f_blocks) * sv.f_frsize;
    if (lpTotalNumberOfFreeBytes)
        lpTotalNumberOfFreeBytes->QuadPart = static_cast<ULONGLONG>(sv.f_bfree) * sv.f_frsize;
    return TRUE;
}

UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    return folderOut(u"C:\\Windows", lpBuffer, uSize);
}
UINT GetSystemWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    return folderOut(u"C:\\Windows", lpBuffer, uSize);
}
UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    return folderOut(u"C:\\Windows\\System32", lpBuffer, uSize);
}
// Returns the ANSI length or the size needed, by the same rule as the wide variant.
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
    return copyOutA(u"C:\\Windows\\System32", lpBuffer, uSize);
}
UINT GetSystemWow64DirectoryW(LPWSTR lpBuffer, UINT uSize) {
    return folderOut(u"C:\\Windows\\SysWOW64", lpBuffer, uSize);
}

// The call carries no buffer size; the caller must provide MAX_PATH characters, and a longer path
// is refused.
BOOL SHGetSpecialFolderPathW(HWND, LPWSTR lpszPath, int csidl, BOOL fCreate) {
    if (!lpszPath)
        return fail(ERROR_INVALID_PARAMETER);
    std::u16string path;
    if (!specialFolderPath(csidl, &path))
        return fail(ERROR_INVALID_PARAMETER);
    // Folders are made only when the path is missing and either the argument or the flag in csidl
    // asks for it.
    bool exists = folderExists(path) || ((fCreate || (csidl & CSIDL_FLAG_CREATE)) && makeFolders(path));
    if (!exists)
        return fail(ERROR_PATH_NOT_FOUND);
    if (path.size() >= MAX_PATH)
        return fail(ERROR_BUFFER_OVERFLOW);
    copyOut(path, lpszPath, MAX_PATH);
    return TRUE;
}

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD dwFlags, LPWSTR pszPath) {
    if (!pszPath)
        return E_INVALIDARG;
    // Emptied first, so a failure leaves an empty string and not old buffer contents.
    pszPath[0] = 0;
    std::u16string path;
    if (!specialFolderPath(csidl, &path) || dwFlags > SHGFP_TYPE_DEFAULT)
        return E_INVALIDARG;
    if (path.size() >= MAX_PATH)
        return HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW);
    // Only a request for the current path insists that the folder exists; for SHGFP_TYPE_DEFAULT
    // the path is answered even when it is missing.
    if (!folderExists(path) && !((csidl & CSIDL_FLAG_CREATE) && makeFolders(path)) &&
        dwFlags == SHGFP_TYPE_CURRENT)
        return E_FAIL; // the folder is known but missing
    copyOut(path, pszPath, MAX_PATH);
    return S_OK;
}

namespace {
// Written into each item made here and compared when one is read, so that lists from elsewhere are
// turned away.
constexpr char itemMagic[4] = {'V', 'K', 'R', 'P'};
} // namespace

// On success the caller owns the block and gives it back with ILFree; on failure the pointer is
// null.
HRESULT SHGetSpecialFolderLocation(HWND, int csidl, PIDLIST_ABSOLUTE* ppidl) {
    if (!ppidl)
        return E_INVALIDARG;
    *ppidl = nullptr;
    std::u16string path;
    if (!specialFolderPath(csidl, &path))
        return E_INVALIDARG;
    if (!folderExists(path) && !((csidl & CSIDL_FLAG_CREATE) && makeFolders(path)))
        return E_FAIL;
    // One item (size, magic, the path with its terminator), then the empty item that ends the list.
    const size_t pathBytes = (path.size() + 1) * sizeof(WCHAR);
    // The item size counts its own size field. For "C:\Windows" the path takes 22 bytes, the item
    // 2 + 4 + 22 = 28, and the block 30 with the closing empty item.
    const size_t itemBytes = sizeof(USHORT) + sizeof itemMagic + pathBytes;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(itemBytes + sizeof(USHORT)));
    if (!block)
        return E_OUTOFMEMORY;
    const USHORT cb = static_cast<USHORT>(itemBytes), end = 0;
    memcpy(block, &cb, sizeof cb);
    memcpy(block + sizeof cb, itemMagic, sizeof itemMagic);
    memcpy(block + sizeof cb + sizeof itemMagic, path.c_str(), pathBytes);
    memcpy(block + itemBytes, &end, sizeof end);
    *ppidl = reinterpret_cast<PIDLIST_ABSOLUTE>(block);
    return S_OK;
}

// Reads the first item only, and accepts just the layout that SHGetSpecialFolderLocation writes.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR pszPath) {
    if (!pszPath)
        return FALSE;
    pszPath[0] = 0;
    if (!pidl)
        return FALSE;
    const auto* block = reinterpret_cast<const BYTE*>(pidl);
    USHORT cb;
    memcpy(&cb, block, sizeof cb);
    const size_t head = sizeof cb + sizeof itemMagic;
    // The size must leave room for at least one character behind the head and hold whole
    // characters; checking it first also keeps cb - head from going below zero.
    if (cb < head + sizeof(WCHAR) || (cb - head) % sizeof(WCHAR) ||
        memcmp(block + sizeof cb, itemMagic, 4) != 0)
        return FALSE; // not a list this shell made
    // A size of 28 gives (28 - 6) / 2 = 11 characters including the terminator, which the resize
    // below cuts off again.
    std::u16string path((cb - head) / sizeof(WCHAR), u'\0');
    memcpy(path.data(), block + head, cb - head);
    path.resize(wideLength(path.c_str()));
    if (path.size() >= MAX_PATH)
        return FALSE;
    copyOut(path, pszPath, MAX_PATH);
    return TRUE;
}

// Pairs with the CoTaskMemAlloc in SHGetSpecialFolderLocation.
void ILFree(PIDLIST_ABSOLUTE pidl) {
    CoTaskMemFree(pidl);
}

// The shell's light-weight path helpers work on MAX_PATH buffers and never touch the disk, except
// PathFileExistsW.

BOOL PathFileExistsW(LPCWSTR pszPath) {
    if (!pszPath)
        return FALSE;
    return GetFileAttributesW(pszPath) != INVALID_FILE_ATTRIBUTES;
}

// A file with a drive or share replaces the folder altogether, one with a single leading separator
// keeps only the folder's root, and any other is appended. The inputs are copied into a string
// before the output is written, so pszDest may be the same buffer as pszDir.
LPWSTR PathCombineW(LPWSTR pszDest, LPCWSTR pszDir, LPCWSTR pszFile) {
    if (!pszDest)
        return nullptr;
    if (!pszDir && !pszFile) {
        pszDest[0] = 0;
        return nullptr;
    }
    std::u16string_view dir = vkr::view(pszDir), file = vkr::view(pszFile);
    std::u16string joined;
    if (file.empty()) {
        joined = std::u16string(dir);
    } else if (dir.empty() || (file.size() >= 2 && file[1] == u':') ||
               (file.size() >= 2 && isPathSep(file[0]) && isPathSep(file[1]))) {
        joined = std::u16string(file);
    } else if (isPathSep(file[0])) {
        size_t root = rootLength(dir);
        std::u16string head(dir.substr(0, root ? root : 0));
        // The file brings its own separator, so the root gives up its one: "C:\a" with "\b"
        // becomes "C:" + "\b".
        while (!head.empty() && isPathSep(head.back()))
            head.pop_back();
        joined = head + std::u16string(file);
    } else {
        joined = std::u16string(dir);
        // The folder cannot be empty in this branch, so back() has a character to look at.
        if (!isPathSep(joined.back()))
            joined += u'\\';
        joined += file;
    }
    std::u16string out = canonicalize(joined);
    if (out.size() >= MAX_PATH) {
        pszDest[0] = 0;
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    copyOut(out, pszDest, MAX_PATH);
    return pszDest;
}

BOOL PathAppendW(LPWSTR pszPath, LPCWSTR pszMore) {
    if (!pszPath || !pszMore)
        return FALSE;
    std::u16string_view more(pszMore);
    // A leading backslash of the addition does not make it rooted here, unlike PathCombineW.
    if (!(more.size() >= 2 && (more[1] == u':' || (isPathSep(more[0]) && isPathSep(more[1])))))
        while (!more.empty() && isPathSep(more[0]))
            more.remove_prefix(1);
    std::u16string dir(pszPath), addition(more);
    // Combined in a separate buffer, so pszPath keeps its old text if the result is too long.
    WCHAR out[MAX_PATH];
    if (!PathCombineW(out, dir.c_str(), addition.c_str()))
        return FALSE;
    copyOut(out, pszPath, MAX_PATH);
    return TRUE;
}

// Cuts in place and answers FALSE when there was nothing to remove. "C:\a\b" becomes "C:\a",
// "C:\a" becomes "C:\", and a bare name becomes empty.
BOOL PathRemoveFileSpecW(LPWSTR pszPath) {
    if (!pszPath)
        return FALSE;
    std::u16string_view p(pszPath);
    size_t root = rootLength(p);
    size_t cut = p.find_last_of(u"\\/");
    size_t keep;
    if (cut == std::u16string_view::npos || cut + 1 <= root) {
        keep = root; // only the root, or a bare name, stays
        if (p.size() >= 2 && p[1] == u':' && root == 2)
            keep = 2;
    } else {
        keep = cut;
    }
    if (keep >= p.size())
        return FALSE;
    pszPath[keep] = 0;
    return TRUE;
}

// A separator counts only when a name follows it, so "C:\a\b\" answers "b\" and not the empty end.
LPWSTR PathFindFileNameW(LPCWSTR pszPath) {
    if (!pszPath)
        return nullptr;
    const WCHAR* last = pszPath;
    for (const WCHAR* p = pszPath; *p; ++p)
        if ((isPathSep(*p) || *p == u':') && p[1] && !isPathSep(p[1]))
            last = p + 1;
    return const_cast<LPWSTR>(last);
}

// A separator or space after a dot cancels it, so "a.b\c" has no extension. The answer is then the
// terminating zero, which callers can read as an empty string or append to.
LPWSTR PathFindExtensionW(LPCWSTR pszPath) {
    if (!pszPath)
        return nullptr;
    const WCHAR* dot = nullptr;
    const WCHAR* p = pszPath;
    for (; *p; ++p) {
        if (isPathSep(*p) || *p == u' ')
            dot = nullptr;
        else if (*p == u'.')
            dot = p;
    }
    return const_cast<LPWSTR>(dot ? dot : p);
}

LPWSTR PathAddBackslashW(LPWSTR pszPath) {
    if (!pszPath)
        return nullptr;
    size_t len = wideLength(pszPath);
    if (len && !isPathSep(pszPath[len - 1])) {
        // Needs room for one more character and the terminator within MAX_PATH; a text that is too
        // long is left untouched.
        if (len + 1 >= MAX_PATH)
            return nullptr;
        pszPath[len++] = u'\\';
        pszPath[len] = 0;
    }
    return pszPath + len;
}

LPWSTR PathRemoveBackslashW(LPWSTR pszPath) {
    if (!pszPath)
        return nullptr;
    size_t len = wideLength(pszPath);
    if (!len)
        return pszPath;
    std::u16string_view p(pszPath, len);
    // The backslash of a root stays: "C:\" has root length 3, equal to its own, while "C:\a\" is
    // longer than its root and loses it.
    if (isPathSep(p.back()) && rootLength(p) < len)
        pszPath[--len] = 0;
    return pszPath + (len ? len - 1 : 0);
}

// Looks only at the start: "C:x" and "\x" count as not relative, although both still depend on a
// current drive or folder.
BOOL PathIsRelativeW(LPCWSTR pszPath) {
    if (!pszPath || !*pszPath)
        return TRUE;
    return !(isPathSep(pszPath[0]) || (pszPath[0] && pszPath[1] == u':'));
}

UINT PathGetCharTypeW(WCHAR ch) {
    if (ch == u'*' || ch == u'?')
        return GCT_WILD;
    if (ch == u'\\' || ch == u'/' || ch == u':')
        return GCT_SEPARATOR;
    if (ch < 0x20 || ch == u'"' || ch == u'<' || ch == u'>' || ch == u'|')
        return GCT_INVALID;
    if (ch >= 0x80)
        return GCT_LFNCHAR;
    // These are allowed in long names but not in 8.3 names, so they lack the short flag that the
    // remaining characters get.
    if (ch == u' ' || ch == u';' || ch == u',' || ch == u'+' || ch == u'=' || ch == u'[' || ch == u']')
        return GCT_LFNCHAR;
    return GCT_LFNCHAR | GCT_SHORTCHAR;
}
