// The small file and text holders the device session and the per-device flow read: a whole file held in
// memory once asked for, the same naming a record reader's output, and an owned text.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace romwriter {

class CScxRecordFile;

// The whole file, read on first use (read-only); a file that cannot be opened or read gives size 0.
class CBSFile {
public:
    explicit CBSFile(std::string path);
    virtual ~CBSFile();
    CBSFile(const CBSFile&) = delete;
    CBSFile& operator=(const CBSFile&) = delete;

    uint32_t GetSize();
    const uint8_t* GetData();
    const std::string& path() const { return path_; }

private:
    void loadLocked();

    std::string path_;
    std::vector<uint8_t> data_;
    bool loaded_ = false;
    CRITICAL_SECTION lock_;
};

// A file a record reader wrote; the record transfer finds the reader (and its record sets) through it.
class CBSTFile : public CBSFile {
public:
    CBSTFile(std::string path, CScxRecordFile* reader) : CBSFile(std::move(path)), reader_(reader) {}
    CScxRecordFile* reader() const { return reader_; }

private:
    CScxRecordFile* reader_;
};

// An owned NUL-terminated text with its length.
class CTextBuf {
public:
    CTextBuf() = default;
    CTextBuf(const CTextBuf& other) { *this = other; }
    CTextBuf& operator=(const CTextBuf& other);
    CTextBuf& operator=(const char* text);
    ~CTextBuf() { Clear(); }

    void Clear();
    const char* c_str() const { return text_ ? text_ : ""; }
    size_t length() const { return length_; }
    bool empty() const { return length_ == 0; }

private:
    char* text_ = nullptr;
    size_t length_ = 0;
};

} // namespace romwriter
