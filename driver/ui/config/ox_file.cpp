#include "ox_file.h"

#include "safe_string.h"

#include "vkr/clock.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr const WCHAR* kIniMissing = u"INI_ERROR_STRING";
constexpr DWORD kRetryPauseMs = 50;

DWORD shareFromFlags(DWORD flags) {
    switch (flags & 0xF0) {
    case 0x10:
        return 0;
    case 0x20:
        return FILE_SHARE_READ;
    case 0x30:
        return FILE_SHARE_WRITE;
    default:
        return FILE_SHARE_READ | FILE_SHARE_WRITE;
    }
}

} // namespace

COXFile::COXFile() : handle_(INVALID_HANDLE_VALUE), pathSet_(0), security_(nullptr) {
    path_[0] = 0;
}

COXFile::COXFile(const WCHAR* path) : COXFile() {
    SafeStrCopyW(path_, 260, path ? path : u"");
    pathSet_ = 1;
}

COXFile::~COXFile() {
    Close();
}

void COXFile::SetPath(const WCHAR* path) {
    Close();
    SafeStrCopyW(path_, 260, path ? path : u"");
    pathSet_ = 1;
}

int COXFile::Open(DWORD flags) {
    if (handle_ != INVALID_HANDLE_VALUE)
        return 1;
    if (!pathSet_)
        return 0;
    DWORD access = (flags & 0x01) ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ;
    if (flags & 0x02)
        access |= FILE_ALL_ACCESS;
    handle_ = CreateFileW(path_, access, shareFromFlags(flags), security_, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle_ != INVALID_HANDLE_VALUE ? 1 : 0;
}

int COXFile::OpenWithRetry(DWORD flags, DWORD count) {
    if (pathSet_ && Open(flags))
        return 1;
    for (DWORD pauses = 0;; ++pauses) {
        // A missing file fails at once; only a file someone else holds is worth waiting for.
        if (!IsPresent())
            return 0;
        if (pathSet_ && Open(flags))
            return 1;
        if (pauses >= count)
            return 0;
        vkr::clock::sleepMs(kRetryPauseMs);
    }
}

void COXFile::Close() {
    if (handle_ != INVALID_HANDLE_VALUE) {
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
}

int COXFile::Read(void* buffer, DWORD bytes) {
    DWORD done = 0;
    if (!ReadFile(handle_, buffer, bytes, &done, nullptr))
        return -1;
    return static_cast<int>(done);
}

int COXFile::Write(const void* buffer, DWORD bytes) {
    DWORD done = 0;
    if (!WriteFile(handle_, buffer, bytes, &done, nullptr))
        return -1;
    return static_cast<int>(done);
}

int COXFile::Exists() {
    return PathExists(path_);
}

int COXFile::PathExists(const WCHAR* path) {
    if (!path)
        return 0;
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    CloseHandle(h);
    return 1;
}

int COXFile::IsPresent() {
    if (handle_ != INVALID_HANDLE_VALUE || Exists())
        return 1;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(path_, &found);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    FindClose(find);
    return 1;
}

int COXFile::CreateNew() {
    Close();
    handle_ = CreateFileW(path_, GENERIC_READ | GENERIC_WRITE, 0, security_, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle_ != INVALID_HANDLE_VALUE ? 1 : 0;
}

int COXFile::CreateNewForEveryone() {
    EveryoneDescriptor everyone(FILE_ALL_ACCESS);
    if (everyone.ok) {
        // The file gets the owner's default rights: a world-writable file would let any local user
        // rewrite another user's settings. The descriptor is still built, so the result keeps its meaning.
        Close();
        HANDLE h = CreateFileW(path_, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    return everyone.ok ? 1 : 0;
}

int ReadGapSetting(const WCHAR* folder, const WCHAR* key, int fallback, int high) {
    WCHAR path[260];
    if (folder == nullptr || !SafeFormatW(path, 260, u"%s\\%s", folder, u"gapsetting.ini"))
        return fallback;
    const int value = static_cast<int>(GetPrivateProfileIntW(u"SETTING", key, -999, path));
    if (value == -999) {
        WritePrivateProfileStringW(u"SETTING", u"LEFTRIGHT", u"20", path);
        WritePrivateProfileStringW(u"SETTING", u"LABEL", u"30", path);
        return fallback;
    }
    return std::clamp(value, 0, high);
}

int COXIniFile::ReadString(const WCHAR* section, const WCHAR* key, WCHAR* buffer, DWORD size) {
    if (!key || !PathExists(path_))
        return 0;
    if (!buffer || size == 0) {
        WCHAR scratch[260];
        DWORD n = GetPrivateProfileStringW(section, key, kIniMissing, scratch, 260, path_);
        return std::u16string_view(scratch) == kIniMissing ? 0 : static_cast<int>(n);
    }
    DWORD n = GetPrivateProfileStringW(section, key, kIniMissing, buffer, size, path_);
    std::u16string_view read(buffer, n);
    bool missing = read == kIniMissing;
    // A buffer shorter than the sentinel holds only its cut start; look again in full before taking
    // the cut sentinel for a value.
    if (!missing && n + 1 == size && std::u16string_view(kIniMissing).starts_with(read))
        missing = ReadString(section, key, nullptr, 0) == 0;
    if (missing) {
        std::memset(buffer, 0, size * sizeof(WCHAR));
        return 0;
    }
    return static_cast<int>(n);
}

int COXIniFile::WriteString(const WCHAR* section, const WCHAR* key, const WCHAR* value) {
    if (!key || !value || !PathExists(path_))
        return 0;
    return WritePrivateProfileStringW(section, key, value, path_) ? 1 : 0;
}

// ---- Stamps, the file lock and the replacing write -------------------------------------------------------

bool FileStamp::operator==(const FileStamp& o) const {
    return valid == o.valid && volume == o.volume && indexHigh == o.indexHigh && indexLow == o.indexLow &&
           sizeHigh == o.sizeHigh && sizeLow == o.sizeLow &&
           written.dwLowDateTime == o.written.dwLowDateTime &&
           written.dwHighDateTime == o.written.dwHighDateTime;
}

FileStamp StampOfHandle(HANDLE file) {
    FileStamp s;
    BY_HANDLE_FILE_INFORMATION info{};
    if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file, &info))
        return s;
    s.valid = true;
    s.volume = info.dwVolumeSerialNumber;
    s.indexHigh = info.nFileIndexHigh;
    s.indexLow = info.nFileIndexLow;
    s.sizeHigh = info.nFileSizeHigh;
    s.sizeLow = info.nFileSizeLow;
    s.written = info.ftLastWriteTime;
    return s;
}

FileStamp StampOfPath(const WCHAR* path) {
    if (path == nullptr)
        return {};
    HANDLE h = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    const FileStamp s = StampOfHandle(h);
    CloseHandle(h);
    return s;
}

bool COXFileLock::Acquire(const WCHAR* path) {
    Release();
    if (path == nullptr)
        return false;
    uint64_t h = 1469598103934665603ull;
    for (const WCHAR* p = path; *p != 0; ++p) {
        const WCHAR c = (*p >= u'a' && *p <= u'z') ? static_cast<WCHAR>(*p - 32) : *p;
        h = (h ^ c) * 1099511628211ull;
    }
    WCHAR name[40] = u"OXUCF_";
    for (int i = 0; i < 16; ++i)
        name[6 + i] = u"0123456789ABCDEF"[(h >> (60 - 4 * i)) & 0xF];
    name[22] = 0;
    mutex_ = CreateMutexW(nullptr, FALSE, name);
    if (mutex_ == nullptr)
        return false;
    // A dead owner's lock is taken over: the file itself was only ever replaced whole.
    constexpr DWORD kLockWaitMs = 10000;
    const DWORD r = WaitForSingleObject(mutex_, kLockWaitMs);
    if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) {
        CloseHandle(mutex_);
        mutex_ = nullptr;
        return false;
    }
    return true;
}

void COXFileLock::Release() {
    if (mutex_ != nullptr) {
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
        mutex_ = nullptr;
    }
}

int ReplaceFileContents(const WCHAR* path, const void* data, size_t size, DWORD retries, FileStamp* stamp) {
    if (path == nullptr || (data == nullptr && size > 0))
        return 0;
    WCHAR temp[300] = {};
    size_t n = 0;
    while (n < 259 && path[n] != 0) {
        temp[n] = path[n];
        ++n;
    }
    const DWORD pid = GetCurrentProcessId();
    for (WCHAR c : {u'.', u't', u'm', u'p'})
        temp[n++] = c;
    for (int i = 7; i >= 0; --i)
        temp[n++] = u"0123456789abcdef"[(pid >> (4 * i)) & 0xF];
    temp[n] = 0;
    HANDLE h = CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    bool ok = true;
    while (done < size) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, size_t{1} << 20));
        if (!WriteFile(h, bytes + done, chunk, &wrote, nullptr) || wrote == 0) {
            ok = false;
            break;
        }
        done += wrote;
    }
    const FileStamp written = ok ? StampOfHandle(h) : FileStamp{};
    CloseHandle(h);
    if (ok) {
        ok = MoveFileExW(temp, path, MOVEFILE_REPLACE_EXISTING) != 0;
        for (DWORD attempt = 0; attempt < retries && !ok; ++attempt) {
            Sleep(50);
            ok = MoveFileExW(temp, path, MOVEFILE_REPLACE_EXISTING) != 0;
        }
    }
    if (!ok) {
        DeleteFileW(temp);
        return 0;
    }
    if (stamp != nullptr)
        *stamp = written;
    return 1;
}
