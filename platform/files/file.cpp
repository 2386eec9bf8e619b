/*
 * Implements the Windows calls that open, read, write, position and describe files on top of Linux
 * descriptors. CreateFileW maps the name to a host path, openFile checks the request against what
 * exists there and builds a FileObject, and the handle table keeps that object for the later
 * calls. Reads, writes and seeks on seekable files share the descriptor's own position, which
 * positionLock guards. Failures are reported through the last error, and some successes set it
 * too. The end of the code converts between FILETIME and packed DOS dates.
 */
#include "internal.h"
#include "text/codepage.h"
#include "files/filehandle.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vkr::files {

namespace {

// Null until setDeviceOpener is called; CreateFileW then handles a device name like any other file
// name.
std::atomic<DeviceOpener> deviceOpener{nullptr};

// Accepts both slash directions and needs at least one character after the four-character prefix.
// A path such as \\?\C:\x matches as well, which is why the opener can decline a name through its
// handled flag.
bool isDeviceName(std::u16string_view name) {
    return name.size() > 4 && (name[0] == u'\\' || name[0] == u'/') &&
           (name[1] == u'\\' || name[1] == u'/') && (name[2] == u'.' || name[2] == u'?') &&
           (name[3] == u'\\' || name[3] == u'/');
}

bool canRead(DWORD access) {
    return wantsRead(access);
}
bool canWrite(DWORD access) {
    return wantsWrite(access);
}

// Returns false so that a failing call can set the error and leave in one statement; the BOOL
// functions pass it on as FALSE.
bool fail(DWORD error) {
    SetLastError(error);
    return false;
}

std::shared_ptr<FileObject> failOpen(DWORD error) {
    SetLastError(error);
    return nullptr;
}

// Windows adds the archive bit to what the creator asks for.
void applyCreationAttributes(const fs::path& host, DWORD flagsAndAttributes, bool keepOld) {
    DWORD wanted =
        (flagsAndAttributes & settableAttributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_ARCHIVE;
    // A new file that asks for nothing beyond the archive bit needs no stored value, because
    // attributesOf reports archive when none exists. A replaced file takes the other path, since
    // bits stored for its old contents have to be overwritten.
    if (!keepOld && wanted == FILE_ATTRIBUTE_ARCHIVE) {
        struct stat st;
        if (stat(host.c_str(), &st) == 0)
            forgetAttributeRecord(st); // the default of a new file
        return;
    }
    // The result is ignored: the file is already open, and the open succeeds even if its
    // attributes could not be kept.
    storeAttributes(host, wanted);
}

} // namespace
} // namespace vkr::files

// The default for objects without control codes of their own: every code is refused and zero bytes
// are reported.
bool vkr::IoObject::deviceControl(DWORD, const void*, DWORD, void*, DWORD, DWORD* returned, OVERLAPPED*) {
    if (returned)
        *returned = 0;
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
}

namespace vkr::files {

void setDeviceOpener(DeviceOpener opener) {
    deviceOpener.store(opener);
}

namespace {
// Answers -1 for folders and for handles that are no FileObject. The descriptor still belongs to
// the FileObject, so it is usable only as long as something keeps that object alive.
int descriptorOf(HANDLE handle) {
    auto file = handles::get<FileObject>(handle);
    return file && !file->directory ? file->fd : -1;
}
// File mappings reach the descriptor behind a CreateFileW handle through this source.
const bool descriptorSourceInstalled = (setDescriptorSource(descriptorOf), true);
} // namespace

// Runs when the last reference goes, which may be later than the closing of the handle if a call
// on another thread still holds the object. Removal comes before close because the open descriptor
// pins the inode: its number cannot pass to a new file before the attribute record is gone.
FileObject::~FileObject() {
    if (deleteOnClose && fd >= 0) {
        // Only the file this open holds goes: the name may have been replaced meanwhile.
        struct stat mine, named;
        if (fstat(fd, &mine) == 0 && lstat(host.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
            mine.st_ino == named.st_ino) {
            // The record is dropped only after a successful removal. A folder that still has
            // entries makes rmdir fail and keeps both its name and its record.
            if (directory ? rmdir(host.c_str()) == 0 : unlink(host.c_str()) == 0)
                forgetAttributeRecord(mine);
        }
    }
    if (fd >= 0)
        close(fd);
}

DWORD FileObject::fileType() const {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return FILE_TYPE_UNKNOWN;
    // Terminals and other character devices count as character files, pipes and sockets as pipes,
    // and the rest, folders included, as disk files.
    if (S_ISCHR(st.st_mode))
        return FILE_TYPE_CHAR;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        return FILE_TYPE_PIPE;
    return FILE_TYPE_DISK;
}

bool FileObject::read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) {
    if (directory || !canRead(access))
        return fail(ERROR_ACCESS_DENIED);
    // Pipes and terminals have no position, so pread would fail on them.
    if (!seekable)
        return stream(buffer, size, done, overlapped, false);
    // Finding the position, transferring and storing the new position are separate steps; without
    // the lock two threads could read the same bytes or lose an advance.
    std::lock_guard guard(positionLock);
    // The two halves of the offset form one 64-bit number: OffsetHigh 1 with Offset 0 means byte
    // 4294967296. Without an OVERLAPPED the read starts at the descriptor's current position.
    off_t at =
        overlapped
            ? static_cast<off_t>((static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset)
            : lseek(fd, 0, SEEK_CUR);
    DWORD total = 0;
    char* out = static_cast<char*>(buffer);
    // pread may return less than was asked, so the loop goes on until the buffer is full or the
    // file ends.
    while (total < size) {
        ssize_t n = pread(fd, out + total, size - total, at + total);
        if (n < 0 && errno == EINTR)
            continue;
        // Bytes already read are reported in done, but the file position stays where it was
        // because the lseek below is not reached.
        if (n < 0) {
            if (done)
                *done = total;
            return fail(errorFromErrno(errno, host));
        }
        if (n == 0)
            break;
        total += static_cast<DWORD>(n);
    }
    // pread does not move the position, so it is set by hand. This also happens for a read at an
    // explicit offset, after which a plain read carries on from there.
    lseek(fd, at + total, SEEK_SET);
    if (done)
        *done = total;
    if (overlapped) {
        overlapped->Internal = 0;
        overlapped->InternalHigh = total;
        if (total == 0 && size > 0)
            return fail(ERROR_HANDLE_EOF); // an offset read past the end reports it, a plain one does not
    }
    return true;
}

bool FileObject::write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) {
    if (directory || !canWrite(access))
        return fail(ERROR_ACCESS_DENIED);
    if (!seekable)
        return stream(const_cast<void*>(buffer), size, done, overlapped, true);
    std::lock_guard guard(positionLock);
    // Write access that includes none of these rights permits appending only, so a write without
    // an OVERLAPPED goes to the end of the file whatever the current position is.
    const bool append = !(access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA));
    off_t at;
    if (overlapped && overlapped->Offset == 0xFFFFFFFF && overlapped->OffsetHigh == 0xFFFFFFFF)
        at = lseek(fd, 0, SEEK_END); // the documented "write at the end" offset
    else if (overlapped)
        at = static_cast<off_t>((static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset);
    else
        at = append ? lseek(fd, 0, SEEK_END) : lseek(fd, 0, SEEK_CUR);
    DWORD total = 0;
    const char* in = static_cast<const char*>(buffer);
    while (total < size) {
        ssize_t n = pwrite(fd, in + total, size - total, at + total);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 is treated as a full disk; retrying it could loop forever without
        // progress.
        if (n <= 0) {
            if (done)
                *done = total;
            return fail(n < 0 ? errorFromErrno(errno, host) : ERROR_DISK_FULL);
        }
        total += static_cast<DWORD>(n);
    }
    // As in read, the position ends up behind the last byte transferred, also after a write at an
    // explicit offset.
    lseek(fd, at + total, SEEK_SET);
    if (done)
        *done = total;
    if (overlapped) {
        overlapped->Internal = 0;
        overlapped->InternalHigh = total;
    }
    return true;
}

// Ignores any offset in the OVERLAPPED and takes no positionLock, so a read that waits for input
// does not hold up a write on another thread. A read at end of input succeeds with a count of 0.
bool FileObject::stream(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped, bool writing) {
    // One transfer, as a synchronous ReadFile on a pipe or terminal answers what is there.
    ssize_t n;
    do
        n = writing ? ::write(fd, buffer, size) : ::read(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    // EPIPE means the reading end is gone, which has its own Windows error and is therefore
    // handled before the general table.
    if (n < 0)
        return fail(errno == EPIPE ? ERROR_BROKEN_PIPE : errorFromErrno(errno, host));
    if (done)
        *done = static_cast<DWORD>(n);
    if (overlapped) {
        overlapped->Internal = 0;
        overlapped->InternalHigh = static_cast<ULONG_PTR>(n);
    }
    return true;
}

bool FileObject::flush() {
    if (!canWrite(access))
        return fail(ERROR_ACCESS_DENIED);
    // fsync answers EINVAL for descriptors that cannot be synchronized, such as pipes, and EROFS
    // for some on read-only file systems. Neither leaves data to save, so both count as success.
    if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        return fail(errorFromErrno(errno, host));
    return true;
}

// Works in a fixed order: check the arguments, compare the disposition with what exists, open,
// claim the share mode, and only then change contents or attributes. A refused request therefore
// leaves an existing file as it was. On failure it returns null with the last error set; known may
// hold an earlier lookup of the same path, which saves a stat.
std::shared_ptr<FileObject> openFile(const fs::path& host, DWORD access, DWORD share, DWORD disposition,
                                     DWORD flags, bool trailingSeparator, const struct stat* known) {
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
        (share & ~DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}))
        return failOpen(ERROR_INVALID_PARAMETER);
    // The right is added before the checks below, so that deleting on close obeys the read-only
    // test and the share modes of other opens.
    if (flags & FILE_FLAG_DELETE_ON_CLOSE)
        access |= DELETE;
    // Spelled out into single rights because the object and the handle keep this value and later
    // code tests for the individual bits.
    if (access & GENERIC_ALL)
        access |= GENERIC_READ | GENERIC_WRITE | DELETE;
    if (disposition == TRUNCATE_EXISTING && !canWrite(access))
        return failOpen(ERROR_INVALID_PARAMETER);

    struct stat st;
    // An entry that is itself a symbolic link says nothing about its target, so it is ignored and
    // stat follows the link.
    const bool seen = known && !S_ISLNK(known->st_mode);
    if (seen)
        st = *known;
    bool exists = seen || stat(host.c_str(), &st) == 0;
    // errno is meaningful here because exists can be false only after stat has run and failed.
    // ENOENT is no error yet, as the disposition may ask for a new file.
    if (!exists && errno != ENOENT)
        return failOpen(errorFromErrno(errno, host));
    if (exists && S_ISDIR(st.st_mode)) {
        // Folders open only with backup semantics; write access then serves their times and attributes.
        if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || disposition == CREATE_ALWAYS ||
            disposition == TRUNCATE_EXISTING)
            return failOpen(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
        if (disposition == CREATE_NEW)
            return failOpen(ERROR_FILE_EXISTS);
    } else if (trailingSeparator) {
        // A name ending in a separator can only mean a folder. With "a.txt\" an existing file
        // gives an invalid name, and a missing one gives a missing path.
        return failOpen(exists ? ERROR_INVALID_NAME : ERROR_PATH_NOT_FOUND);
    }
    if (exists && disposition == CREATE_NEW)
        return failOpen(ERROR_FILE_EXISTS);
    if (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING))
        return failOpen(missingError(host));
    if (exists && !S_ISDIR(st.st_mode)) {
        const bool replaces = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
        // Checked by hand because the host would not refuse all of these: deleting depends on the
        // folder's permissions, and a privileged user may write to a 0444 file.
        if (isReadOnly(host, st) && (canWrite(access) || wantsDelete(access) || replaces))
            return failOpen(ERROR_ACCESS_DENIED);
        if (disposition == CREATE_ALWAYS) {
            // Replacing a hidden or system file asks for the same attributes, as on Windows.
            DWORD old = attributesOf(host, st);
            // A hidden file opened with just the archive flag is refused; one opened with hidden
            // and system passes, since extra flags do no harm.
            DWORD guarded = old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
            if ((flags & guarded) != guarded)
                return failOpen(ERROR_ACCESS_DENIED);
        }
    }

    auto file = std::make_shared<FileObject>();
    file->host = host;
    file->access = access;
    file->directory = exists && S_ISDIR(st.st_mode);
    // Linux does not open folders for writing, so they get a read-only descriptor whatever was
    // asked. Replacing or truncating needs a writable descriptor for ftruncate even if the caller
    // asked only to read; read and write still check the granted access, so this does not widen
    // the caller's rights.
    int mode = file->directory ? O_RDONLY | O_DIRECTORY
               : canWrite(access) || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING
                   ? (canRead(access) ? O_RDWR : O_WRONLY)
                   : O_RDONLY;
    // O_CLOEXEC keeps the descriptor out of executed programs, and O_NOCTTY keeps an opened
    // terminal from becoming the controlling one.
    int oflags = mode | O_CLOEXEC | O_NOCTTY;
    bool created = false;
    if (!exists) {
        // With O_EXCL a successful open proves that this call made the file. The cleanup and the
        // truncation below rely on that.
        oflags |= O_CREAT | O_EXCL;
        created = true;
    }
    // Mode 0444 affects later opens only; the descriptor from the creating open stays writable, so
    // the creator can still fill a read-only file. The process umask may remove further bits.
    mode_t perms = (flags & FILE_ATTRIBUTE_READONLY) && created ? 0444 : 0666;
    int fd;
    do
        fd = open(host.c_str(), oflags, perms);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EEXIST && disposition != CREATE_NEW) {
        // Someone made it in between: open what is there now.
        created = false;
        oflags &= ~(O_CREAT | O_EXCL);
        fd = open(host.c_str(), oflags);
    }
    // O_PATH gives a descriptor that can identify and stat the file but cannot transfer data. That
    // suffices here because the access asks for neither reading nor writing.
    if (fd < 0 && errno == EACCES && mode == O_RDONLY && !canRead(access))
        fd = open(host.c_str(), O_PATH | O_CLOEXEC); // attributes-only opens need no read permission
    if (fd < 0)
        return failOpen(errorFromErrno(errno, host));
    file->fd = fd;
    // The earlier lookup may be out of date, so the opened descriptor decides which device and
    // inode the share claim is made for. From here on a failing return closes the descriptor
    // through the FileObject destructor.
    if (fstat(fd, &st) != 0)
        return failOpen(errorFromErrno(errno, host));
    file->seekable = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || S_ISDIR(st.st_mode);
    // Claimed before truncation, so an open that conflicts with another one cannot wipe its data.
    // A file created a moment ago is removed again.
    if (DWORD e = file->share.acquire(st.st_dev, st.st_ino, access, share)) {
        if (created)
            unlink(host.c_str());
        return failOpen(e);
    }
    if (S_ISREG(st.st_mode)) {
        // Truncated here instead of with O_TRUNC, which would empty the file before the share
        // check had its say.
        if (!created && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) &&
            ftruncate(fd, 0) != 0)
            return failOpen(errorFromErrno(errno, host));
        if (created || disposition == CREATE_ALWAYS)
            applyCreationAttributes(host, flags, !created);
    }
    // Set last on purpose: had it been set earlier, a failed open would delete the file when the
    // object is destroyed.
    file->deleteOnClose = flags & FILE_FLAG_DELETE_ON_CLOSE;
    // Callers learn from this whether CREATE_ALWAYS or OPEN_ALWAYS met an existing file, so a
    // success sets the last error as well.
    SetLastError(!created && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return file;
}

} // namespace vkr::files

using namespace vkr;
using namespace vkr::files;

namespace {

// Sets the error itself, so callers can simply return on null.
std::shared_ptr<FileObject> diskFile(HANDLE h) {
    auto file = handles::get<FileObject>(h);
    if (!file)
        SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

// Works out the absolute target before moving, so a refused seek leaves the position alone. In a
// file of 100 bytes, -30 from the end gives 70, while -130 gives -30 and fails. A target beyond
// the end is accepted and does not change the file's size.
bool seek(FileObject& file, int64_t distance, DWORD method, int64_t* result) {
    int whence = method == FILE_BEGIN     ? SEEK_SET
                 : method == FILE_CURRENT ? SEEK_CUR
                 : method == FILE_END     ? SEEK_END
                                          : -1;
    if (whence < 0)
        return fail(ERROR_INVALID_PARAMETER);
    std::lock_guard guard(file.positionLock);
    off_t from = 0;
    if (whence == SEEK_CUR)
        from = lseek(file.fd, 0, SEEK_CUR);
    else if (whence == SEEK_END) {
        struct stat st;
        if (fstat(file.fd, &st) != 0)
            return fail(ERROR_INVALID_HANDLE);
        from = st.st_size;
    }
    int64_t target = static_cast<int64_t>(from) + distance;
    if (target < 0)
        return fail(ERROR_NEGATIVE_SEEK);
    if (lseek(file.fd, static_cast<off_t>(target), SEEK_SET) < 0)
        return fail(ERROR_INVALID_PARAMETER);
    *result = target;
    return true;
}

} // namespace

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurity, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE) {
    if (lpFileName && isDeviceName(lpFileName)) {
        // The opener has the first say on device names. If it leaves handled false, its return
        // value is ignored and the name is opened as a file.
        if (DeviceOpener opener = deviceOpener.load()) {
            bool handled = false;
            HANDLE h = opener(std::u16string_view(lpFileName), dwDesiredAccess, dwShareMode,
                              dwCreationDisposition, dwFlagsAndAttributes, &handled);
            if (handled)
                return h;
        }
    }
    fs::path host;
    bool trailing = false, looked = false;
    struct stat entry {};
    if (!mapName(lpFileName, &host, &trailing, &entry, &looked))
        return INVALID_HANDLE_VALUE;
    auto file = openFile(host, dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes,
                         trailing, looked ? &entry : nullptr);
    if (!file)
        return INVALID_HANDLE_VALUE;
    // Saved across the insert so that ERROR_ALREADY_EXISTS from openFile still reaches the caller.
    DWORD error = GetLastError();
    // The handle gets the access from the object and not the requested one, because openFile may
    // have added rights.
    HANDLE h = handles::insert(file, lpSecurity && lpSecurity->bInheritHandle ? 0x1 : 0, file->access);
    SetLastError(error);
    return h;
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurity, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile) {
    // Rejected before the conversion, with the same error mapName gives for a null name.
    if (!lpFileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string name = ansiToWide(lpFileName);
    return CreateFileW(name.c_str(), dwDesiredAccess, dwShareMode, lpSecurity, dwCreationDisposition,
                       dwFlagsAndAttributes, hTemplateFile);
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
    // Cleared first so that a failure on the way does not leave an old count behind.
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = 0;
    // Looked up as IoObject, so any object with a read method serves this call, not just disk
    // files.
    auto object = handles::get<IoObject>(hFile);
    if (!object)
        return fail(ERROR_INVALID_HANDLE);
    if (!lpBuffer && nNumberOfBytesToRead)
        return fail(ERROR_NOACCESS);
    return object->read(lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = 0;
    auto object = handles::get<IoObject>(hFile);
    if (!object)
        return fail(ERROR_INVALID_HANDLE);
    // A null buffer is accepted for a size of 0, where there is nothing to fetch from it.
    if (!lpBuffer && nNumberOfBytesToWrite)
        return fail(ERROR_NOACCESS);
    return object->write(lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped);
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
    auto file = diskFile(hFile);
    if (!file)
        return INVALID_SET_FILE_POINTER;
    // With a high half the two parts form one signed 64-bit distance: high -1 and low -16 make
    // -16. The low part passes through uint32_t because its sign would otherwise overwrite the
    // high half. Without a high half the low part is signed on its own, so -16 alone means the
    // same.
    int64_t distance = lpDistanceToMoveHigh
                           ? static_cast<int64_t>(
                                 (static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                 static_cast<uint32_t>(lDistanceToMove))
                           : static_cast<int64_t>(lDistanceToMove);
    int64_t result = 0;
    if (!seek(*file, distance, dwMoveMethod, &result))
        return INVALID_SET_FILE_POINTER;
    if (lpDistanceToMoveHigh)
        *lpDistanceToMoveHigh = static_cast<LONG>(result >> 32);
    SetLastError(ERROR_SUCCESS); // callers tell a position of 0xFFFFFFFF from a failure by this
    return static_cast<DWORD>(result);
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) {
    auto file = diskFile(hFile);
    if (!file)
        return FALSE;
    int64_t result = 0;
    // The return value alone tells success here, so the last error needs no reset as in
    // SetFilePointer.
    if (!seek(*file, liDistanceToMove.QuadPart, dwMoveMethod, &result))
        return FALSE;
    if (lpNewFilePointer)
        lpNewFilePointer->QuadPart = result;
    return TRUE;
}

BOOL SetEndOfFile(HANDLE hFile) {
    auto file = diskFile(hFile);
    if (!file)
        return FALSE;
    if (file->directory || !wantsWrite(file->access))
        return fail(ERROR_ACCESS_DENIED);
    // Holds the position still between asking for it and cutting there. If it lies beyond the end,
    // ftruncate extends the file with zero bytes.
    std::lock_guard guard(file->positionLock);
    if (ftruncate(file->fd, lseek(file->fd, 0, SEEK_CUR)) != 0)
        return fail(errorFromErrno(errno, file->host));
    return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    auto file = diskFile(hFile);
    struct stat st;
    if (!file || fstat(file->fd, &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    // A folder reports 0 in place of the host's own figure for its directory data.
    uint64_t size = file->directory ? 0 : static_cast<uint64_t>(st.st_size);
    if (lpFileSizeHigh)
        *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
    // A size whose low half is 0xFFFFFFFF equals INVALID_FILE_SIZE, and only the last error tells
    // them apart. A file of 4294967301 bytes returns 5 with a high half of 1.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    auto file = diskFile(hFile);
    if (!file)
        return FALSE;
    if (!lpFileSize)
        return fail(ERROR_NOACCESS);
    struct stat st;
    if (fstat(file->fd, &st) != 0)
        return fail(ERROR_INVALID_HANDLE);
    lpFileSize->QuadPart = file->directory ? 0 : st.st_size;
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
    auto object = handles::get<IoObject>(hFile);
    if (!object)
        return fail(ERROR_INVALID_HANDLE);
    return object->flush();
}

DWORD GetFileType(HANDLE hFile) {
    auto object = handles::get<IoObject>(hFile);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FILE_TYPE_UNKNOWN;
    }
    // FILE_TYPE_UNKNOWN can be an answer as well as a failure, so the last error is cleared before
    // the object is asked.
    SetLastError(ERROR_SUCCESS);
    return object->fileType();
}

BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation) {
    auto file = diskFile(hFile);
    if (!file)
        return FALSE;
    if (!lpFileInformation)
        return fail(ERROR_NOACCESS);
    struct stat st;
    if (fstat(file->fd, &st) != 0)
        return fail(ERROR_INVALID_HANDLE);
    BY_HANDLE_FILE_INFORMATION& info = *lpFileInformation;
    info = {};
    info.dwFileAttributes = file->directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    info.ftCreationTime = fileTimeFrom(st.st_mtim);
    info.ftLastAccessTime = fileTimeFrom(st.st_atim);
    info.ftLastWriteTime = fileTimeFrom(st.st_mtim);
    info.dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
    const uint64_t size = file->directory ? 0 : static_cast<uint64_t>(st.st_size);
    info.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    info.nFileSizeLow = static_cast<DWORD>(size);
    info.nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
    // The volume number and this index together let callers see whether two handles refer to the
    // same file, so hard links to one inode report the same pair.
    const uint64_t inode = static_cast<uint64_t>(st.st_ino);
    info.nFileIndexHigh = static_cast<DWORD>(inode >> 32);
    info.nFileIndexLow = static_cast<DWORD>(inode);
    return TRUE;
}

BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                 LPFILETIME lpLastWriteTime) {
    auto file = diskFile(hFile);
    if (!file)
        return FALSE;
    struct stat st;
    if (fstat(file->fd, &st) != 0)
        return fail(ERROR_INVALID_HANDLE);
    if (lpCreationTime) {
        struct statx sx;
        // AT_EMPTY_PATH makes statx describe the open descriptor and not a name, so the answer
        // holds even after a rename.
        if (statx(file->fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
            struct timespec ts;
            ts.tv_sec = sx.stx_btime.tv_sec;
            ts.tv_nsec = sx.stx_btime.tv_nsec;
            *lpCreationTime = fileTimeFrom(ts);
        } else {
            *lpCreationTime = fileTimeFrom(st.st_mtim);
        }
    }
    if (lpLastAccessTime)
        *lpLastAccessTime = fileTimeFrom(st.st_atim);
    if (lpLastWriteTime)
        *lpLastWriteTime = fileTimeFrom(st.st_mtim);
    return TRUE;
}

BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime) {
    (void)lpCreationTime; // host file systems keep the birth time to themselves
    auto file = diskFile(hFile);
    if (!file)
        return FALSE;
    // The right to write attributes is enough; a handle opened just for data writing through
    // FILE_WRITE_DATA is refused.
    if (!(file->access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_ATTRIBUTES)))
        return fail(ERROR_ACCESS_DENIED);
    struct timespec times[2];
    // UTIME_OMIT tells futimens to leave a time unchanged, so each slot stays untouched unless a
    // usable value replaces it.
    times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
    times[0].tv_sec = times[1].tv_sec = 0;
    // A zero time, like a missing one, leaves the time alone.
    auto set = [](const FILETIME* ft, struct timespec* ts) {
        if (ft && (ft->dwLowDateTime || ft->dwHighDateTime))
            *ts = timespecFrom(*ft);
    };
    set(lpLastAccessTime, &times[0]);
    set(lpLastWriteTime, &times[1]);
    if (futimens(file->fd, times) != 0)
        return fail(errorFromErrno(errno, file->host));
    return TRUE;
}

namespace {

// Counts days from 1970-01-01 by starting the year in March, which puts the leap day last, and by
// working in 400-year eras of 146097 days. For 1980-01-01 the year becomes 1979, era 4, year of
// era 379, day of year 306 and day of era 138732; 584388 + 138732 - 719468 gives 3652.
int64_t daysFromCivil(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil. Day 3652 becomes 723120, which is era 4 and day of era 138732;
// that yields year of era 379 and day of year 306, then March-based month 10, which is January.
// January and February belong to the next calendar year, so 1979 becomes 1980.
void civilFromDays(int64_t z, int* y, unsigned* m, unsigned* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int>(yoe + era * 400) + (*m <= 2);
}

} // namespace

BOOL FileTimeToDosDateTime(const FILETIME* lpFileTime, LPWORD lpFatDate, LPWORD lpFatTime) {
    if (!lpFileTime || !lpFatDate || !lpFatTime)
        return fail(ERROR_INVALID_PARAMETER);
    uint64_t v = (static_cast<uint64_t>(lpFileTime->dwHighDateTime) << 32) | lpFileTime->dwLowDateTime;
    int64_t seconds = static_cast<int64_t>(v / 10000000ULL) - 11644473600LL;
    // Rounds down for times before 1970, where plain division would round toward zero. Second -1
    // must be day -1 with 86399 seconds, not day 0 with a negative time.
    int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    int64_t secs = seconds - days * 86400;
    int y;
    unsigned m, d;
    civilFromDays(days, &y, &m, &d);
    // The year field has seven bits counted from 1980, hence the limit of 2107. Seconds are stored
    // halved, so odd ones are lost: 2000-05-17 13:45:31 packs to date 10417 and time 28079, which
    // reads back as 13:45:30. No time zone is applied.
    if (y < 1980 || y > 2107)
        return fail(ERROR_INVALID_PARAMETER);
    *lpFatDate = static_cast<WORD>(((y - 1980) << 9) | (m << 5) | d);
    *lpFatTime = static_cast<WORD>(((secs / 3600) << 11) | (((secs / 60) % 60) << 5) | ((secs % 60) / 2));
    return TRUE;
}

BOOL DosDateTimeToFileTime(WORD wFatDate, WORD wFatTime, LPFILETIME lpFileTime) {
    if (!lpFileTime)
        return fail(ERROR_INVALID_PARAMETER);
    int y = 1980 + (wFatDate >> 9);
    unsigned m = (wFatDate >> 5) & 15, d = wFatDate & 31;
    unsigned hh = wFatTime >> 11, mm = (wFatTime >> 5) & 63, ss = (wFatTime & 31) * 2;
    static constexpr unsigned monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The fields can hold values that are no date, such as month 0 or 15 or a seconds field of 30,
    // which would mean 60. The month is tested first because it indexes monthDays; that table
    // allows 29 days in February, so other years need the extra leap test.
    if (m < 1 || m > 12 || d < 1 || d > monthDays[m - 1] || (m == 2 && d == 29 && !leap) || hh > 23 ||
        mm > 59 || ss > 59)
        return fail(ERROR_INVALID_PARAMETER);
    // The earliest accepted date, 1980-01-01, gives 315532800 seconds, or 119600064000000000 ticks
    // since 1601, so the value is positive before it becomes unsigned.
    int64_t seconds = daysFromCivil(y, m, d) * 86400 + hh * 3600 + mm * 60 + ss;
    uint64_t v = static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL;
    lpFileTime->dwLowDateTime = static_cast<DWORD>(v);
    lpFileTime->dwHighDateTime = static_cast<DWORD>(v >> 32);
    return TRUE;
}
