// Shared pieces of the file area: error mapping, stored attributes, times and the disk-file object.
#pragma once

#include "share.h"
#include "files/io.h"
#include "vkr/win/files.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace vkr::files {

// Windows error number of a failed host call on path.
DWORD errorFromErrno(int error, const std::filesystem::path& path);
// 2 when the folder of path exists, else 3.
DWORD missingError(const std::filesystem::path& path);

bool hasWildcards(std::u16string_view name);
// Host path of a Windows name, with the checks every name-taking call makes; on failure sets the last
// error and answers false.
// With entry and looked, as machine::hostPath passes on the status of the answer's entry it just saw.
bool mapName(const WCHAR* name, std::filesystem::path* host, bool* trailingSeparator = nullptr,
             struct stat* entry = nullptr, bool* looked = nullptr);

// Attributes: read-only lives in the host's write-permission bits (so host tools see it too); hidden,
// system, archive, temporary and the rest in an extended attribute of the file.
DWORD attributesOf(const std::filesystem::path& host, const struct stat& st);
bool isReadOnly(const std::filesystem::path& host, const struct stat& st);
// Stores the settable attributes; false with the last error on failure.
bool storeAttributes(const std::filesystem::path& host, DWORD attributes);
// The stored bits themselves: in the extended attribute, or where the file system has none, in a
// small record per file below <root>/run/attributes (keyed by device, inode and birth time).
std::optional<uint32_t> storedAttributes(const std::filesystem::path& host, const struct stat& st);
bool writeStoredAttributes(const std::filesystem::path& host, const struct stat& st, uint32_t bits);
// A removed file's record (its extended attribute goes with it).
void forgetAttributeRecord(const struct stat& st);
// For tests: behave as on a file system without user attributes.
void useAttributeRecords(bool always);
constexpr DWORD settableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL |
                                     FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

FILETIME fileTimeFrom(const struct timespec& ts);
struct timespec timespecFrom(const FILETIME& ft);
// Creation time where the file system keeps one, else the last change of the file's data.
FILETIME creationTimeOf(const std::filesystem::path& host, const struct stat& st);

class FileObject : public IoObject {
public:
    ~FileObject() override;
    const char* kindName() const override { return "file"; }
    bool read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override;
    bool write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override;
    bool flush() override;
    DWORD fileType() const override;
    bool stream(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped, bool writing);

    int fd = -1;
    DWORD access = 0;
    bool directory = false;
    bool seekable = true; // false for terminals, pipes and sockets, which move bytes without offsets
    bool deleteOnClose = false;
    std::filesystem::path host;
    ShareLock share;
    std::mutex positionLock; // ReadFile/WriteFile at an OVERLAPPED offset move the pointer as well
};

// CreateFileW below the name mapping; the last error is set either way. `known`: the status of the
// entry as mapping the name just saw it (a link is still followed).
std::shared_ptr<FileObject> openFile(const std::filesystem::path& host, DWORD access, DWORD share,
                                     DWORD disposition, DWORD flagsAndAttributes, bool trailingSeparator,
                                     const struct stat* known = nullptr);

// Copies a host string into a caller's buffer by the usual two-call rule: the length without the
// terminator when it fits, else the size needed with it.
DWORD copyOut(std::u16string_view text, WCHAR* buffer, DWORD size);
DWORD copyOutA(std::u16string_view text, CHAR* buffer, DWORD size);

} // namespace vkr::files
