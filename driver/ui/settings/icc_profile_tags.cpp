// The private profile tags: big-endian numbers at fixed element offsets.
#include "icc_profile_tags.h"

#include <cctype>

namespace icctags {

namespace {

// Assembles the value byte by byte, so the element needs no alignment and the host's byte order
// does not matter: 0x01 0x02 gives 258. The caller must have checked that the bytes are there.
uint32_t be16(const uint8_t* p) {
    return uint32_t{p[0]} << 8 | p[1];
}
uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

bool sameNoCase(const uint8_t* a, size_t n, const std::string& b) {
    if (n != b.size())
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(a[i]) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

bool ReadDescription(const uint8_t* element, size_t size, std::string* text) {
    if (element == nullptr || size < 12)
        return false;
    const uint32_t n = be32(element + 8);
    // size is at least 12 here, so the subtraction cannot wrap, whereas 12 + n could overflow
    // where size_t has 32 bits.
    if (n > size - 12)
        return false;
    if (text != nullptr) {
        text->assign(reinterpret_cast<const char*>(element + 12), n);
        const size_t nul = text->find('\0');
        if (nul != std::string::npos)
            text->resize(nul);
    }
    return true;
}

bool ReadLutVersion(const uint8_t* element, size_t size, int* version) {
    if (element == nullptr || size < 10)
        return false;
    if (version != nullptr)
        *version = static_cast<int>(be16(element + 8));
    return true;
}

bool ReadDriverNames(const uint8_t* element, size_t size, const std::string& driverName, bool* match) {
    if (element == nullptr || size < 10)
        return false;
    const uint32_t count = be16(element + 8);
    bool found = false;
    size_t at = 10;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 2 > size)
            return false;
        const size_t n = be16(element + at);
        at += 2;
        // An empty name ends the list early without failing it, and a match found before it still
        // counts.
        if (n == 0)
            break;
        if (n > size - at)
            return false;
        found = found || sameNoCase(element + at, n, driverName);
        at += n;
    }
    // Written only after the whole walk: a list damaged after a matching name still returns false
    // and leaves *match untouched.
    if (match != nullptr)
        *match = found;
    return true;
}

bool ReadMediaIds(const uint8_t* element, size_t size, int32_t ids[kMediaIdCapacity], int* count) {
    if (element == nullptr || size < 10)
        return false;
    const size_t k = be16(element + 8);
    // k four-byte entries lie between the two counts and are skipped: k = 2 puts the id count at
    // 18 and the first id at 20.
    const size_t countAt = 4 * k + 10;
    if (countAt + 2 > size)
        return false;
    size_t n = be16(element + countAt);
    // Cut before the bounds check, so only the ids that are taken have to fit in the element.
    if (n > kMediaIdCapacity)
        n = kMediaIdCapacity;
    const size_t first = 4 * k + 12;
    if (n > (size - first) / 4)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (ids != nullptr)
            ids[i] = static_cast<int32_t>(be32(element + first + 4 * i));
    if (count != nullptr)
        *count = static_cast<int>(n);
    return true;
}

} // namespace icctags
