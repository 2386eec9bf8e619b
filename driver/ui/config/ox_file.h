// Whole-file access for the driver interface's own files, with an open that waits out another process
// holding the file, and INI access that tells a missing key by a sentinel default.
#pragma once

#include <windows.h>

#include "vkr/everyone_descriptor.h"

#include <vector>

using vkr::EveryoneDescriptor;

class COXFile {
public:
    COXFile();
    explicit COXFile(const WCHAR* path);
    virtual ~COXFile();
    COXFile(const COXFile&) = delete;
    COXFile& operator=(const COXFile&) = delete;

    void SetPath(const WCHAR* path);
    int Open(DWORD flags);
    int OpenWithRetry(DWORD flags, DWORD count);
    void Close();
    int Read(void* buffer, DWORD bytes);
    int Write(const void* buffer, DWORD bytes);
    int Exists();
    int IsPresent();
    static int PathExists(const WCHAR* path);
    int CreateNew();
    int CreateNewForEveryone();

    HANDLE Handle() const { return handle_; }
    const WCHAR* Path() const { return path_; }

protected:
    WCHAR path_[260];
    HANDLE handle_;
    DWORD pathSet_;
    LPSECURITY_ATTRIBUTES security_;
};

class COXIniFile : public COXFile {
public:
    using COXFile::COXFile;

    int ReadString(const WCHAR* section, const WCHAR* key, WCHAR* buffer, DWORD size);
    int WriteString(const WCHAR* section, const WCHAR* key, const WCHAR* value);
};

// What a file is as the file system shows it: a replacing write makes a new file (another index), any
// other write changes its size or time. Telling "changed since I read it" needs no look at the contents.
struct FileStamp {
    bool valid = false;
    DWORD volume = 0, indexHigh = 0, indexLow = 0, sizeHigh = 0, sizeLow = 0;
    FILETIME written{};
    bool operator==(const FileStamp& o) const;
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};
FileStamp StampOfHandle(HANDLE file);
// An invalid stamp when the file is missing or cannot be opened at all.
FileStamp StampOfPath(const WCHAR* path);

// The inter-process lock of one of the driver interface's own files, a named mutex derived from the
// path (without regard to case). The owning thread may take it again.
class COXFileLock {
public:
    COXFileLock() = default;
    ~COXFileLock() { Release(); }
    COXFileLock(const COXFileLock&) = delete;
    COXFileLock& operator=(const COXFileLock&) = delete;
    bool Acquire(const WCHAR* path);
    void Release();

private:
    HANDLE mutex_ = nullptr;
};

// A key of the gap settings file (gapsetting.ini) in the given folder, clamped to [0, high]. A missing key
// repairs the file by writing both defaults and gives the fallback.
int ReadGapSetting(const WCHAR* folder, const WCHAR* key, int fallback, int high);

// The one way the driver interface rewrites its own files: the bytes go to a temporary file beside the
// target, which then replaces it; the replacement is retried in 50 ms steps while another process holds
// the target, `retries` times. A failed write leaves the previous file as it was. The stamp of the new
// file is handed back on success.
int ReplaceFileContents(const WCHAR* path, const void* data, size_t size, DWORD retries, FileStamp* stamp);
