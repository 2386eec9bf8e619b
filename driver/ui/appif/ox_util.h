// The small utility family under the application printing interface: its exception, a scoped heap block
// for temporary records, whole-file reading for the profile parser and the rounding scale helper.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// Codes of the family: 1 out of memory, 2 missing text or buffer, 3 malformed profile line, 5 file not
// opened, 6 file size or read failed, 7 unknown or misplaced name, 12 anything else. The interface maps
// them onto its own results.
struct OXUtilException {
    int32_t code;
};

inline constexpr int32_t kOXUtilOutOfMemory = 1, kOXUtilMissing = 2, kOXUtilSyntax = 3, kOXUtilOpen = 5,
                         kOXUtilRead = 6, kOXUtilName = 7, kOXUtilOther = 12;

// A heap block that the code declares as a local and that frees itself.
class OXUtilStackBuffer {
public:
    OXUtilStackBuffer() = default;
    virtual ~OXUtilStackBuffer();
    OXUtilStackBuffer(const OXUtilStackBuffer&) = delete;
    OXUtilStackBuffer& operator=(const OXUtilStackBuffer&) = delete;

    // Frees the current block first, so a failed allocation never leaves the old one behind.
    void* Allocate(size_t size);
    void* Data() const { return block_; }

protected:
    void* block_ = nullptr;
};

// Reads a whole file into the inherited block; throws OXUtilException 2, 5 or 6.
class OXUtilFileBuffer : public OXUtilStackBuffer {
public:
    OXUtilFileBuffer(const WCHAR* path, const char** data, int* size);
};

bool FileExists(const WCHAR* path);

// a x b / c to the nearest integer, halves away from zero: 0 and the result in out, or 3 (out untouched)
// when the result does not fit in int32 or c is 0.
int MulDivNearest(int32_t* out, int32_t a, int32_t b, int32_t c);
