/*
 * Deletes, renames, copies and creates names, and reads and sets their attributes, by turning
 * Windows paths into host paths and then making plain POSIX calls. Each call goes through mapName
 * first, which has already set the last error when it fails. Deletes and renames stat the entry,
 * take delete access on its inode through a ShareLock and only then touch the disk, so opens that
 * refuse FILE_SHARE_DELETE block them. A move across file systems falls back to copyContents, the
 * same routine CopyFileW uses. The ANSI variants widen the name and forward.
 */
#include "internal.h"
#include "text/codepage.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vkr;
using namespace vkr::files;

namespace {

// Lets a BOOL function set the last error and leave in one statement, since false converts to
// FALSE.
bool fail(DWORD error) {
    SetLastError(error);
    return false;
}

// Holds delete access on a file for the length of a delete or rename, so that opens without
// FILE_SHARE_DELETE keep their file, as on Windows.
bool holdForDelete(const fs::path& host, const struct stat& st, ShareLock& lock) {
    // The request itself shares everything, so it can clash only with a holder that did not share
    // delete access. A non-zero answer is the Windows error to report. The lock belongs to the
    // caller and has to outlive the unlink, rmdir or rename it guards.
    if (DWORD e = lock.acquire(st.st_dev, st.st_ino, DELETE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
        return fail(e);
    (void)host;
    return true;
}

// The target of a rename: when the case-insensitive mapping lands on the source itself, the caller
// asks for a new spelling of the same name.
fs::path renameTarget(const struct stat& sourceStat, const WCHAR* newName, const fs::path& mapped) {
    // Comparing device and inode tells whether both names mean one entry. Renaming "readme.txt" to
    // "README.TXT" may map to the existing "readme.txt"; without this step the rename would go
    // from the name to itself and the new spelling would be lost.
    struct stat st;
    if (lstat(mapped.c_str(), &st) == 0 && st.st_dev == sourceStat.st_dev && st.st_ino == sourceStat.st_ino) {
        std::u16string_view text(newName);
        size_t cut = text.find_last_of(u"\\/");
        std::u16string last(cut == std::u16string_view::npos ? text : text.substr(cut + 1));
        // Trailing dots and spaces are not part of a Windows name, so "New.txt. " becomes
        // "New.txt". If nothing is left, the mapped path is used unchanged.
        while (!last.empty() && (last.back() == u'.' || last.back() == u' '))
            last.pop_back();
        if (!last.empty())
            return mapped.parent_path() / toUtf8(last);
    }
    return mapped;
}

// Opens both ends through openFile, so the share rules of other open handles apply and the last
// error is already set when an open fails. The target is opened with no sharing, which keeps
// others out until the copy is complete.
bool copyContents(const fs::path& from, const fs::path& to, bool failIfExists) {
    auto source = openFile(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING, 0, false);
    if (!source)
        return false;
    if (source->directory)
        return fail(ERROR_ACCESS_DENIED);
    // Taken before the first read, so the access time handed to the target later is the one from
    // before this copy.
    struct stat st;
    fstat(source->fd, &st);
    DWORD attributes = attributesOf(from, st);
    // Read-only is left out of the creation attributes and stored as the last step, once the data,
    // times and mode are in place.
    auto target = openFile(
        to, GENERIC_WRITE, 0, failIfExists ? CREATE_NEW : CREATE_ALWAYS,
        attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY), false);
    if (!target)
        return false;
    char buffer[65536];
    for (;;) {
        // A read interrupted by a signal is repeated; zero bytes mean the end of the source.
        ssize_t n = read(source->fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errorFromErrno(errno, from));
        if (n == 0)
            break;
        DWORD done = 0;
        if (!target->write(buffer, static_cast<DWORD>(n), &done, nullptr)) {
            DWORD e = GetLastError();
            target->deleteOnClose = true; // a half copy is no copy
            return fail(e);
        }
    }
    // Set after the last write, because writing would move the modification time again.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(target->fd, times);
    // A copied program stays a program: Windows has no execute right to lose on the way.
    struct stat made;
    // Only the execute bits are added to the mode the target was created with. A source of 0755
    // and a target made as 0644 give 0755, while a source of 0644 skips the step.
    if ((st.st_mode & 0111) && fstat(target->fd, &made) == 0)
        fchmod(target->fd, (made.st_mode & 07777) | (st.st_mode & 0111));
    if (attributes & FILE_ATTRIBUTE_READONLY)
        storeAttributes(to, attributes);
    return true;
}

} // namespace

// Uses lstat, so a symbolic link is deleted itself and not what it points to.
BOOL DeleteFileW(LPCWSTR lpFileName) {
    fs::path host;
    if (!mapName(lpFileName, &host))
        return FALSE;
    struct stat st;
    if (lstat(host.c_str(), &st) != 0)
        return fail(errorFromErrno(errno, host));
    // The host's unlink looks at the folder's permissions and not at the file's write bits, so the
    // read-only refusal has to be made here.
    if (S_ISDIR(st.st_mode) || isReadOnly(host, st))
        return fail(ERROR_ACCESS_DENIED);
    ShareLock lock;
    if (!holdForDelete(host, st, lock))
        return FALSE;
    if (unlink(host.c_str()) != 0)
        return fail(errorFromErrno(errno, host));
    // The record is keyed by values from the stat taken earlier; after the unlink the name can no
    // longer be asked for them.
    forgetAttributeRecord(st);
    return TRUE;
}

BOOL DeleteFileA(LPCSTR lpFileName) {
    if (!lpFileName)
        return fail(ERROR_PATH_NOT_FOUND);
    return DeleteFileW(ansiToWide(lpFileName).c_str());
}

// Without the replace flag an existing target makes the move fail with ERROR_ALREADY_EXISTS.
BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
    return MoveFileExW(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

// Tries a rename first and copies only when the host reports different file systems, the caller
// allows it and the source is no folder.
BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
    fs::path from, mapped;
    if (!mapName(lpExistingFileName, &from))
        return FALSE;
    if (!lpNewFileName)
        return fail(ERROR_INVALID_PARAMETER); // deleting at the next start has no meaning here
    if (!mapName(lpNewFileName, &mapped))
        return FALSE;
    struct stat st, target;
    if (lstat(from.c_str(), &st) != 0)
        return fail(errorFromErrno(errno, from));
    fs::path to = renameTarget(st, lpNewFileName, mapped);
    // A change of spelling may find the target present as the source itself; that must not count
    // as a collision, nor be locked a second time.
    const bool sameFile =
        lstat(to.c_str(), &target) == 0 && target.st_dev == st.st_dev && target.st_ino == st.st_ino;
    ShareLock sourceLock, targetLock;
    if (!holdForDelete(from, st, sourceLock))
        return FALSE;
    // The lstat is repeated so that errno belongs to it when the else branch below reads it;
    // taking the source lock may have changed errno since the first one. ENOENT there just means
    // the target name is free.
    if (!sameFile && lstat(to.c_str(), &target) == 0) {
        if (!(dwFlags & MOVEFILE_REPLACE_EXISTING))
            return fail(ERROR_ALREADY_EXISTS);
        if (S_ISDIR(target.st_mode) || S_ISDIR(st.st_mode) || isReadOnly(to, target))
            return fail(ERROR_ACCESS_DENIED);
        if (!holdForDelete(to, target, targetLock))
            return FALSE;
    } else if (!sameFile && errno != ENOENT) {
        return fail(errorFromErrno(errno, to));
    }
    // RENAME_NOREPLACE lets the kernel refuse a target that appeared after the check above, where
    // a plain rename would silently overwrite it.
    int r = sameFile || (dwFlags & MOVEFILE_REPLACE_EXISTING)
                ? rename(from.c_str(), to.c_str())
                : renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (r == 0) {
        // The target lock is taken only for a file about to be replaced, so here it tells that the
        // old target is gone and its record can go too.
        if (targetLock.held())
            forgetAttributeRecord(target);
        return TRUE;
    }
    if (errno == EEXIST)
        return fail(ERROR_ALREADY_EXISTS);
    // The source was seen a moment ago, so ENOENT is reported against the target path.
    if (errno != EXDEV)
        return fail(errorFromErrno(errno, errno == ENOENT ? to : from));
    if (!(dwFlags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(st.st_mode))
        return fail(ERROR_NOT_SAME_DEVICE);
    // The copy opens its target with no sharing, which cannot coexist with delete access still
    // held on that file.
    sourceLock.release();
    targetLock.release();
    if (!copyContents(from, to, !(dwFlags & MOVEFILE_REPLACE_EXISTING)))
        return FALSE;
    // The source goes only after the whole copy has succeeded; if this fails, both files remain.
    if (unlink(from.c_str()) != 0)
        return fail(errorFromErrno(errno, from));
    return TRUE;
}

// Both stats follow links, so two names that reach one file are caught, such as "a.txt" and
// "A.TXT" under a case-insensitive mapping. Otherwise the copy would open its own source as the
// target.
BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
    fs::path from, to;
    if (!mapName(lpExistingFileName, &from) || !mapName(lpNewFileName, &to))
        return FALSE;
    struct stat a, b;
    if (stat(from.c_str(), &a) == 0 && stat(to.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino)
        return fail(bFailIfExists ? ERROR_FILE_EXISTS : ERROR_SHARING_VIOLATION);
    return copyContents(from, to, bFailIfExists);
}

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    fs::path host;
    if (!mapName(lpPathName, &host))
        return FALSE;
    // ENOENT from mkdir means that a parent folder is missing, hence the path error and not the
    // file error.
    if (mkdir(host.c_str(), 0777) != 0)
        return fail(errno == EEXIST   ? ERROR_ALREADY_EXISTS
                    : errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                      : errorFromErrno(errno, host));
    return TRUE;
}

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    if (!lpPathName)
        return fail(ERROR_PATH_NOT_FOUND);
    return CreateDirectoryW(ansiToWide(lpPathName).c_str(), lpSecurityAttributes);
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
    fs::path host;
    if (!mapName(lpPathName, &host))
        return FALSE;
    struct stat st;
    if (lstat(host.c_str(), &st) != 0)
        return fail(errorFromErrno(errno, host));
    // Since lstat does not follow links, a link to a folder is refused here as well.
    if (!S_ISDIR(st.st_mode))
        return fail(ERROR_DIRECTORY);
    if (attributesOf(host, st) & FILE_ATTRIBUTE_READONLY)
        return fail(ERROR_ACCESS_DENIED);
    ShareLock lock;
    if (!holdForDelete(host, st, lock))
        return FALSE;
    // POSIX lets a host report a folder with contents as either ENOTEMPTY or EEXIST, so both
    // become the same Windows error.
    if (rmdir(host.c_str()) != 0)
        return fail(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY
                                                          : errorFromErrno(errno, host));
    forgetAttributeRecord(st);
    return TRUE;
}

// Follows links, unlike the deleting calls, so the answer describes the target of a link and a
// dangling link fails.
DWORD GetFileAttributesW(LPCWSTR lpFileName) {
    fs::path host;
    bool trailing = false;
    if (!mapName(lpFileName, &host, &trailing))
        return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (stat(host.c_str(), &st) != 0) {
        SetLastError(errorFromErrno(errno, host));
        return INVALID_FILE_ATTRIBUTES;
    }
    // A trailing separator claims a folder, so "file.txt\" fails even though the file exists.
    if (trailing && !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_FILE_ATTRIBUTES;
    }
    return attributesOf(host, st);
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
    if (!lpFileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    return GetFileAttributesW(ansiToWide(lpFileName).c_str());
}

BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
    if (!lpFileName)
        return fail(ERROR_PATH_NOT_FOUND);
    return SetFileAttributesW(ansiToWide(lpFileName).c_str(), dwFileAttributes);
}

BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
    fs::path host;
    if (!mapName(lpFileName, &host))
        return FALSE;
    return storeAttributes(host, dwFileAttributes);
}

// Level and buffer are checked before the name, so a bad argument is reported even when the file
// is missing too.
BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation) {
    if (fInfoLevelId != GetFileExInfoStandard)
        return fail(ERROR_INVALID_PARAMETER);
    if (!lpFileInformation)
        return fail(ERROR_NOACCESS);
    fs::path host;
    bool trailing = false;
    if (!mapName(lpFileName, &host, &trailing))
        return FALSE;
    struct stat st;
    if (stat(host.c_str(), &st) != 0)
        return fail(errorFromErrno(errno, host));
    if (trailing && !S_ISDIR(st.st_mode))
        return fail(ERROR_INVALID_NAME); // "file" names no file
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
    data->dwFileAttributes = attributesOf(host, st);
    data->ftCreationTime = creationTimeOf(host, st);
    data->ftLastAccessTime = fileTimeFrom(st.st_atim);
    data->ftLastWriteTime = fileTimeFrom(st.st_mtim);
    // The size is split into two 32-bit halves: 5 GiB is 0x140000000, giving high 1 and low
    // 0x40000000. Folders report zero, not the host's directory size.
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    return TRUE;
}
