/*
 * Reads a whole file into memory under a lock when its size or bytes are first asked for, and
 * keeps owned copies of text.
 */
#include "data_file.h"

#include <cstring>

namespace romwriter {

CBSFile::CBSFile(std::string path) : path_(std::move(path)) {
    InitializeCriticalSection(&lock_);
}

CBSFile::~CBSFile() {
    DeleteCriticalSection(&lock_);
}

// Needs lock_ held. The bytes reach data_ only after a complete read, so an error leaves nothing
// half loaded and the next call tries again.
void CBSFile::loadLocked() {
    if (loaded_)
        return;
    HANDLE in = CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return; // asked again next time: the file may yet appear
    std::vector<uint8_t> all;
    uint8_t buf[65536];
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in, buf, sizeof buf, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        all.insert(all.end(), buf, buf + got);
    }
    CloseHandle(in);
    if (!ok)
        return;
    data_ = std::move(all);
    loaded_ = true;
}

uint32_t CBSFile::GetSize() {
    EnterCriticalSection(&lock_);
    loadLocked();
    auto n = static_cast<uint32_t>(data_.size());
    LeaveCriticalSection(&lock_);
    return n;
}

// The pointer may be used after the lock is released: once loaded_ is set, data_ no longer changes
// until the object is destroyed. An empty file gives null.
const uint8_t* CBSFile::GetData() {
    EnterCriticalSection(&lock_);
    loadLocked();
    const uint8_t* p = loaded_ && !data_.empty() ? data_.data() : nullptr;
    LeaveCriticalSection(&lock_);
    return p;
}

void CTextBuf::Clear() {
    delete[] text_;
    text_ = nullptr;
    length_ = 0;
}

CTextBuf& CTextBuf::operator=(const char* text) {
    if (text == text_)
        return *this;
    char* copy = nullptr;
    size_t n = 0;
    if (text) {
        n = std::strlen(text);
        // Copied before Clear, so text may point into the old buffer, and a failed allocation
        // leaves the old text in place.
        copy = new char[n + 1];
        std::memcpy(copy, text, n + 1);
    }
    Clear();
    text_ = copy;
    length_ = n;
    return *this;
}

CTextBuf& CTextBuf::operator=(const CTextBuf& other) {
    if (this != &other)
        *this = other.text_;
    return *this;
}

} // namespace romwriter
