/*
 * Gives the printing interface a self-freeing heap block, a reader that loads a whole file into
 * such a block, a file test and a rounding scale helper. The reader reports failures by throwing
 * OXUtilException, and its data pointer is valid only while the reader object lives.
 */
#include "ox_util.h"

#include <cstdlib>
#include <limits>
#include <new>

namespace {

constexpr size_t kMaxPathChars = 260;

// Closes the file on every way out of the reader.
struct FileHandle {
    HANDLE h;
    ~FileHandle() {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

} // namespace

OXUtilStackBuffer::~OXUtilStackBuffer() {
    ::operator delete(block_);
}

void* OXUtilStackBuffer::Allocate(size_t size) {
    ::operator delete(block_);
    // Cleared before the allocation, which can throw; otherwise the destructor would free the old
    // block a second time.
    block_ = nullptr;
    block_ = ::operator new(size);
    return block_;
}

OXUtilFileBuffer::OXUtilFileBuffer(const WCHAR* path, const char** data, int* size) {
    if (!path || !data || !size)
        throw OXUtilException{kOXUtilMissing};
    *data = nullptr;
    *size = 0;
    // The name would not fit the platform's path limit: refused before anything is opened.
    size_t length = 0;
    // Counting stops at 261, so an overlong text is not walked to its end: 260 characters pass and
    // 261 are refused.
    while (path[length] && length <= kMaxPathChars)
        ++length;
    if (length > kMaxPathChars)
        throw OXUtilException{kOXUtilMissing};

    FileHandle file{CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE)
        throw OXUtilException{kOXUtilOpen};
    // A failed query and files of 2 GB or more both read as negative.
    auto bytes = static_cast<int32_t>(GetFileSize(file.h, nullptr));
    if (bytes < 0)
        throw OXUtilException{kOXUtilRead};
    void* block = Allocate(static_cast<size_t>(bytes));
    if (!block)
        throw OXUtilException{kOXUtilMissing};
    DWORD read = 0;
    if (!ReadFile(file.h, block, static_cast<DWORD>(bytes), &read, nullptr))
        throw OXUtilException{kOXUtilRead};
    *data = static_cast<const char*>(block);
    *size = static_cast<int>(read);
}

bool FileExists(const WCHAR* path) {
    WIN32_FIND_DATAW found{};
    HANDLE h = FindFirstFileW(path, &found);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    FindClose(h);
    return true;
}

int MulDivNearest(int32_t* out, int32_t a, int32_t b, int32_t c) {
    if (c == 0)
        return 3;
    // Magnitudes are taken in 64 bits because the lowest int32 has no positive int32 counterpart.
    const uint64_t ua = static_cast<uint64_t>(std::llabs(a)), ub = static_cast<uint64_t>(std::llabs(b)),
                   uc = static_cast<uint64_t>(std::llabs(c));
    // Adding half the divisor rounds to nearest: 7 x 1 / 2 is (7 + 1) / 2 = 4.
    const uint64_t magnitude = (ua * ub + uc / 2) / uc;
    const bool negative = ((a < 0) != (b < 0)) != (c < 0);
    // A negative result may reach 2^31, a positive one only 2^31 - 1.
    const uint64_t limit = negative ? uint64_t{1} << 31 : uint64_t{std::numeric_limits<int32_t>::max()};
    if (magnitude > limit)
        return 3;
    *out =
        negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
    return 0;
}
