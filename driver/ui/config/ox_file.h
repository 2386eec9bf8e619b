// Whole-file access for the driver interface's own files, with an open that waits out another process
// holding the file, and INI access that tells a missing key by a sentinel default.
#pragma once

#include <windows.h>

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
