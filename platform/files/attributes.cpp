#include "internal.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/xattr.h>

namespace fs = std::filesystem;

namespace vkr::files {

namespace {
constexpr const char* attributeName = "user.vkr.attributes";
constexpr int64_t epochDifference = 116444736000000000LL; // 1601-01-01 to 1970-01-01 in 100 ns
} // namespace

DWORD missingError(const fs::path& path) {
    struct stat st;
    fs::path parent = path.parent_path();
    if (parent.empty() || (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        return ERROR_FILE_NOT_FOUND;
    return ERROR_PATH_NOT_FOUND;
}

DWORD errorFromErrno(int error, const fs::path& path) {
    switch (error) {
    case ENOENT:
        return missingError(path);
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ELOOP:
        return ERROR_CANT_RESOLVE_FILENAME;
    default:
        return ERROR_GEN_FAILURE;
    }
}

bool hasWildcards(std::u16string_view name) {
    return name.find_first_of(u"*?") != std::u16string_view::npos;
}

bool mapName(const WCHAR* name, fs::path* host, bool* trailingSeparator) {
    if (!name || !*name) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    std::u16string_view text(name);
    // Wildcards and the other characters Windows refuses in names (the "\\?\" prefix aside).
    size_t from = text.size() >= 4 && text.substr(0, 4) == u"\\\\?\\" ? 4 : 0;
    for (size_t i = from; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c < 0x20 || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' || c == u'|') {
            SetLastError(ERROR_INVALID_NAME);
            return false;
        }
    }
    if (trailingSeparator)
        *trailingSeparator = text.back() == u'\\' || text.back() == u'/';
    *host = machine::hostPath(text);
    return true;
}

bool isReadOnly(const fs::path&, const struct stat& st) {
    return S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

DWORD attributesOf(const fs::path& host, const struct stat& st) {
    DWORD stored = 0;
    uint32_t raw = 0;
    bool present = getxattr(host.c_str(), attributeName, &raw, sizeof raw) == sizeof raw;
    if (present)
        stored = raw & settableAttributes & ~FILE_ATTRIBUTE_NORMAL;
    DWORD a = 0;
    if (S_ISDIR(st.st_mode)) {
        a = FILE_ATTRIBUTE_DIRECTORY | (stored & ~FILE_ATTRIBUTE_ARCHIVE);
    } else {
        a = present ? stored & ~FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_ARCHIVE; // new files carry archive
        if (isReadOnly(host, st))
            a |= FILE_ATTRIBUTE_READONLY;
        if (!S_ISREG(st.st_mode))
            a |= S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? FILE_ATTRIBUTE_DEVICE : 0;
    }
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

bool storeAttributes(const fs::path& host, DWORD attributes) {
    struct stat st;
    if (stat(host.c_str(), &st) != 0) {
        SetLastError(errorFromErrno(errno, host));
        return false;
    }
    uint32_t raw = attributes & settableAttributes & ~FILE_ATTRIBUTE_NORMAL;
    if (S_ISREG(st.st_mode)) {
        raw &= ~FILE_ATTRIBUTE_READONLY;
        mode_t mode = st.st_mode & 07777;
        mode_t wanted = (attributes & FILE_ATTRIBUTE_READONLY)   ? mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)
                        : (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) ? mode
                                                                 : mode | S_IWUSR;
        if (wanted != mode && chmod(host.c_str(), wanted) != 0) {
            SetLastError(errorFromErrno(errno, host));
            return false;
        }
    }
    // A file system without user attributes keeps read-only (above) but not the other bits.
    if (setxattr(host.c_str(), attributeName, &raw, sizeof raw, 0) != 0 && errno != ENOTSUP) {
        SetLastError(errorFromErrno(errno, host));
        return false;
    }
    return true;
}

FILETIME fileTimeFrom(const struct timespec& ts) {
    int64_t v = static_cast<int64_t>(ts.tv_sec) * 10000000LL + ts.tv_nsec / 100 + epochDifference;
    if (v < 0)
        v = 0;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(v);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(v) >> 32);
    return ft;
}

struct timespec timespecFrom(const FILETIME& ft) {
    int64_t v = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) -
                epochDifference;
    struct timespec ts;
    ts.tv_sec = v / 10000000LL;
    ts.tv_nsec = (v % 10000000LL) * 100;
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1000000000L;
        ts.tv_sec -= 1;
    }
    return ts;
}

FILETIME creationTimeOf(const fs::path& host, const struct stat& st) {
    struct statx sx;
    if (statx(AT_FDCWD, host.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
        struct timespec ts;
        ts.tv_sec = sx.stx_btime.tv_sec;
        ts.tv_nsec = sx.stx_btime.tv_nsec;
        return fileTimeFrom(ts);
    }
    return fileTimeFrom(st.st_mtim);
}

DWORD copyOut(std::u16string_view text, WCHAR* buffer, DWORD size) {
    if (!buffer || size <= text.size())
        return static_cast<DWORD>(text.size() + 1);
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

} // namespace vkr::files
