/*
 * Translates between Windows file attributes, error codes, times and names and what a Linux host
 * file can hold. Attribute bits without a host counterpart live in an extended attribute, or in a
 * small record file under the machine root when the file system has no such support. For regular
 * files the read-only bit is kept apart from these, in the write permission bits. storeAttributes
 * splits a Windows value into those two halves and attributesOf joins them again, so the two must
 * agree on which half owns which bit.
 */
#include "internal.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"

#include <atomic>
#include <cerrno>
#include <unistd.h>
#include <fcntl.h>
#include <sys/xattr.h>

namespace fs = std::filesystem;

namespace vkr::files {

namespace {
constexpr const char* attributeName = "user.vkr.attributes";
constexpr int64_t epochDifference = 116444736000000000LL; // 1601-01-01 to 1970-01-01 in 100 ns
// While this is set the extended attribute is neither read nor written, so bits stored there
// earlier stay out of sight until it is cleared.
std::atomic<bool> recordsAlways{false};

// Zeros stand for a birth time the host does not report.
struct BirthTime {
    int64_t sec = 0;
    uint32_t nsec = 0;
};

// statx can succeed without delivering a birth time, so the returned mask is checked as well as
// the result.
BirthTime birthOf(const fs::path& host) {
    BirthTime b;
    struct statx sx;
    if (statx(AT_FDCWD, host.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
        b.sec = sx.stx_btime.tv_sec;
        b.nsec = sx.stx_btime.tv_nsec;
    }
    return b;
}

// Device 2049 and inode 77 give run/attributes/2049-77. Keying by inode instead of by name lets a
// record follow a rename and serve all hard links of a file.
fs::path recordOf(const struct stat& st) {
    return machine::root() / "run" / "attributes" /
           (std::to_string(static_cast<uint64_t>(st.st_dev)) + "-" +
            std::to_string(static_cast<uint64_t>(st.st_ino)));
}

// Written to disk and read back as raw bytes, so a change to the fields or their order changes the
// meaning of existing records.
struct Record {
    uint32_t bits;
    int64_t sec;
    uint32_t nsec;
};

} // namespace

void useAttributeRecords(bool always) {
    recordsAlways.store(always);
}

// An empty result means nothing is stored, which attributesOf treats differently from a stored 0.
std::optional<uint32_t> storedAttributes(const fs::path& host, const struct stat& st) {
    uint32_t raw = 0;
    if (!recordsAlways.load()) {
        ssize_t n = getxattr(host.c_str(), attributeName, &raw, sizeof raw);
        if (n == sizeof raw)
            return raw;
        // Only ENOTSUP leads on to the record file. A file that merely lacks the attribute, or
        // holds a value of another size, counts as having nothing stored.
        if (n >= 0 || errno != ENOTSUP)
            return std::nullopt;
    }
    int fd = open(recordOf(st).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    Record r;
    bool ok = read(fd, &r, sizeof r) == sizeof r;
    close(fd);
    BirthTime b = birthOf(host);
    // A record of an inode that was removed behind our back and reused belongs to the old file.
    if (!ok || r.sec != b.sec || r.nsec != b.nsec)
        return std::nullopt;
    return r.bits;
}

// Follows the same choice of place as storedAttributes; if the two differed, written bits would
// not be found again.
bool writeStoredAttributes(const fs::path& host, const struct stat& st, uint32_t bits) {
    if (!recordsAlways.load()) {
        if (setxattr(host.c_str(), attributeName, &bits, sizeof bits, 0) == 0)
            return true;
        if (errno != ENOTSUP) {
            SetLastError(errorFromErrno(errno, host));
            return false;
        }
    }
    fs::path record = recordOf(st);
    std::error_code ec;
    // The error code is dropped because a missing folder makes the open below fail, and that
    // failure is reported.
    fs::create_directories(record.parent_path(), ec);
    BirthTime b = birthOf(host);
    Record r = {bits, b.sec, b.nsec};
    // The record is written under a temporary name and then renamed over the real one, so a reader
    // finds the old record or the new one and no half-written state. The process id keeps two
    // processes from sharing a temporary file.
    fs::path tmp = record;
    tmp += "." + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && write(fd, &r, sizeof r) == sizeof r;
    if (fd >= 0)
        close(fd);
    if (!ok || rename(tmp.c_str(), record.c_str()) != 0) {
        unlink(tmp.c_str());
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

void forgetAttributeRecord(const struct stat& st) {
    unlink(recordOf(st).c_str());
}

// Windows tells a missing file from a missing folder, while Linux reports ENOENT for both. For
// /a/b/c the answer is "path not found" if /a/b is absent or is no folder, otherwise "file not
// found".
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

// Returns false with the last error set for an empty or forbidden name. The host path's entry is
// looked up along the way only when the caller passes both entry and looked; looked then tells
// whether entry was filled.
bool mapName(const WCHAR* name, fs::path* host, bool* trailingSeparator, struct stat* entry, bool* looked) {
    if (looked)
        *looked = false;
    if (!name || !*name) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    std::u16string_view text(name);
    // Wildcards and the other characters Windows refuses in names (the "\\?\" prefix aside).
    size_t from = text.size() >= 4 && text.substr(0, 4) == u"\\\\?\\" ? 4 : 0;
    // Scanning starts behind the prefix because its own question mark would be refused otherwise.
    for (size_t i = from; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c < 0x20 || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' || c == u'|') {
            SetLastError(ERROR_INVALID_NAME);
            return false;
        }
    }
    // The name is known to be non-empty here, which back() requires.
    if (trailingSeparator)
        *trailingSeparator = text.back() == u'\\' || text.back() == u'/';
    if (entry && looked)
        *host = machine::hostPath(text, entry, looked);
    else
        *host = machine::hostPath(text);
    return true;
}

// A file counts as read-only when nobody may write it: mode 0444 does, 0464 does not.
bool isReadOnly(const fs::path&, const struct stat& st) {
    return S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

DWORD attributesOf(const fs::path& host, const struct stat& st) {
    std::optional<uint32_t> raw = storedAttributes(host, st);
    const bool present = raw.has_value();
    // The mask drops stored bits that are not settable, so a stray value cannot claim, say, to be
    // a directory.
    const DWORD stored = present ? *raw & settableAttributes & ~FILE_ATTRIBUTE_NORMAL : 0;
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
    // FILE_ATTRIBUTE_NORMAL is valid only on its own, so it stands in when no other bit is left.
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

bool storeAttributes(const fs::path& host, DWORD attributes) {
    struct stat st;
    if (stat(host.c_str(), &st) != 0) {
        SetLastError(errorFromErrno(errno, host));
        return false;
    }
    // A result of 0 is still stored: it records that the archive bit was cleared, where an absent
    // value would read back as archive.
    uint32_t raw = attributes & settableAttributes & ~FILE_ATTRIBUTE_NORMAL;
    if (S_ISREG(st.st_mode)) {
        raw &= ~FILE_ATTRIBUTE_READONLY;
        mode_t mode = st.st_mode & 07777;
        // Setting read-only turns 0644 into 0444. Clearing it turns 0444 into 0644, giving write
        // permission back to the owner alone, while 0664 is left as it is.
        mode_t wanted = (attributes & FILE_ATTRIBUTE_READONLY)   ? mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)
                        : (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) ? mode
                                                                 : mode | S_IWUSR;
        if (wanted != mode && chmod(host.c_str(), wanted) != 0) {
            SetLastError(errorFromErrno(errno, host));
            return false;
        }
    }
    if (!writeStoredAttributes(host, st, raw))
        return false;
    return true;
}

// Counts 100 ns ticks since 1601, so second 0 of 1970 becomes 116444736000000000. Smaller
// remainders are cut off, and times before 1601 become 0.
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
    // Division rounds toward zero, so times before 1970 can leave a negative remainder, which
    // timespec does not allow. One tick before 1970 gives 0 s and -100 ns, corrected to -1 s and
    // 999999900 ns.
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1000000000L;
        ts.tv_sec -= 1;
    }
    return ts;
}

// Falls back to the last write time where the host reports no birth time.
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

// Returns the length without the terminator on success, but the needed size with it when the
// buffer is missing or too small. For "abc" a size of 3 returns 4 and writes nothing; a size of 4
// returns 3.
DWORD copyOut(std::u16string_view text, WCHAR* buffer, DWORD size) {
    if (!buffer || size <= text.size())
        return static_cast<DWORD>(text.size() + 1);
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

} // namespace vkr::files
