/*
 * Reads the watermark records out of the driver's data file and writes a changed list back without
 * altering the old file in place. Reading and writing share one header check, which refuses counts
 * the file is too short for. Writing holds a named mutex from before that check until after the
 * rename, so code taking the same mutex cannot come in between. It builds a second file beside the
 * first and renames it over the old one.
 */
#include "watermark_file.h"

#include <cstring>

namespace {

// Copied bytewise because the header's counts lie at offsets 6, 10 and 14, which are not multiples
// of four.
uint32_t u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// ReadFile also succeeds when the file ends early, so a short count has to be treated as a failure
// here.
bool readAll(HANDLE f, void* out, DWORD size) {
    DWORD got = 0;
    return ReadFile(f, out, size, &got, nullptr) && got == size;
}

// The lock the driver's own code holds while it replaces one of its files: a named mutex after the
// path, without regard to case.
class FileLock {
public:
    explicit FileLock(const WCHAR* path) {
        uint64_t h = 1469598103934665603ull;
        for (const WCHAR* p = path; *p != 0; ++p) {
            // Folding a to z makes C:\Data and c:\data hash alike and so share one mutex.
            const WCHAR c = (*p >= u'a' && *p <= u'z') ? WCHAR(*p - 32) : *p;
            h = (h ^ c) * 1099511628211ull;
        }
        WCHAR name[40] = u"OXUCF_";
        // Sixteen hex digits, highest four bits first, fill places 6 to 21; the terminator goes to
        // 22.
        for (int i = 0; i < 16; ++i)
            name[6 + i] = u"0123456789ABCDEF"[(h >> (60 - 4 * i)) & 0xF];
        name[22] = 0;
        mutex_ = CreateMutexW(nullptr, FALSE, name);
        if (mutex_) {
            // An abandoned mutex is owned just like a signalled one and must be released too.
            // After ten seconds without it, held_ stays false and the writer gives up.
            const DWORD r = WaitForSingleObject(mutex_, 10000);
            held_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
        }
    }
    ~FileLock() {
        if (held_)
            ReleaseMutex(mutex_);
        if (mutex_)
            CloseHandle(mutex_);
    }
    bool held() const { return held_; }

private:
    HANDLE mutex_ = nullptr;
    bool held_ = false;
};

// The header and the record count it gives, when the file holds that many records.
bool readHeader(HANDLE f, uint8_t header[kWatermarkFileHeader], uint32_t* count) {
    DWORD high = 0;
    const DWORD low = GetFileSize(f, &high);
    if (low == INVALID_FILE_SIZE || high != 0 || !readAll(f, header, kWatermarkFileHeader))
        return false;
    // Added in 64 bits: 0xFFFFFFFF and 1 would come to 0 in 32 bits and pass the limit.
    const uint64_t n = uint64_t(u32(header + 6)) + u32(header + 10);
    if (n > kMaxWatermarkRecords || kWatermarkFileHeader + n * sizeof(WatermarkRecord) > low)
        return false;
    *count = uint32_t(n);
    return true;
}

} // namespace

bool ReadWatermarkFile(const WCHAR* path, std::vector<WatermarkRecord>& list, int32_t* maxUser) {
    list.clear();
    if (!path || !path[0])
        return false;
    HANDLE f = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    uint8_t header[kWatermarkFileHeader];
    uint32_t count = 0;
    bool ok = readHeader(f, header, &count);
    if (ok) {
        list.assign(count, WatermarkRecord{});
        ok = count == 0 || readAll(f, list.data(), DWORD(count * sizeof(WatermarkRecord)));
        if (ok && maxUser)
            *maxUser = int32_t(u32(header + 14));
    }
    CloseHandle(f);
    if (!ok)
        list.clear();
    return ok;
}

bool WriteWatermarkFile(const WCHAR* path, const std::vector<WatermarkRecord>& list) {
    if (!path || !path[0])
        return false;
    FileLock lock(path);
    if (!lock.held())
        return false;
    HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    uint8_t header[kWatermarkFileHeader];
    uint32_t count = 0;
    const bool same = readHeader(f, header, &count) && count == list.size();
    // Closed before the rename, which could not replace the file while this handle, opened without
    // delete sharing, still existed.
    CloseHandle(f);
    if (!same)
        return false;
    // The new file beside the old one, then put in its place.
    std::u16string temp(path);
    temp += u".new";
    HANDLE out = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return false;
    DWORD wrote = 0;
    const DWORD bytes = DWORD(list.size() * sizeof(WatermarkRecord));
    bool ok = WriteFile(out, header, kWatermarkFileHeader, &wrote, nullptr) && wrote == kWatermarkFileHeader;
    ok = ok && (bytes == 0 || (WriteFile(out, list.data(), bytes, &wrote, nullptr) && wrote == bytes));
    // Flushed even after a failed write, but ok keeps the earlier failure.
    ok = FlushFileBuffers(out) && ok;
    CloseHandle(out);
    ok = ok && MoveFileExW(temp.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok)
        DeleteFileW(temp.c_str());
    return ok;
}
