/*
 * Copies the caller's versioned records into local ones, reading no more bytes than the stated
 * version holds and leaving newer fields zero or at a substitute. Version 0 or a null pointer
 * gives -1 and leaves the output untouched. Apart from the adjustment record, the result is
 * stamped with a fixed version, so later code need not ask which one the caller used.
 */
#include "band_records.h"

#include <cstring>

namespace bandout {

namespace {

uint16_t versionOf(const void* record) {
    uint16_t v;
    std::memcpy(&v, record, 2);
    return v;
}

} // namespace

int ConvertJobRecord(const void* caller, BandJobRecord& out) {
    if (!caller || versionOf(caller) == 0)
        return -1;
    const uint16_t version = versionOf(caller);
    auto* dst = reinterpret_cast<uint8_t*>(&out);
    auto* src = static_cast<const uint8_t*>(caller);
    std::memset(dst, 0, sizeof out);
    std::memcpy(dst, src, 96);
    // Only the fields the caller's version has are read: an older record is shorter.
    for (const SinceVersion& f : kJobRecordFields)
        if (version >= f.version)
            std::memcpy(dst + f.offset, src + f.offset, f.width);
    // Before version 3 the colour mode served as this key: a version 2 record with colourMode 1
    // gets modeKey11 = 1.
    if (version < 3)
        out.modeKey11 = out.colourMode;
    if (!(out.flags3 & 0x80000000u))
        std::memset(out.extra208, 0, sizeof out.extra208);
    out.version = 11;
    return 0;
}

int ConvertAdjustmentRecord(const void* caller, BandAdjustmentRecord& out) {
    if (!caller || versionOf(caller) == 0)
        return -1;
    const uint16_t version = versionOf(caller);
    std::memset(&out, 0, sizeof out);
    std::memcpy(&out, caller, 36);
    if (version < 2) {
        // Keeps flag bits 0 to 6 and 11. w34 lies inside the 36 bytes just copied, so it has to be
        // cleared explicitly.
        out.flags &= 0x87F;
        out.w34 = out.w36 = out.w38 = 0;
    } else {
        std::memcpy(&out.w36, static_cast<const uint8_t*>(caller) + 36, 4);
    }
    if (version < 3)
        out.flags &= 0xBFF;
    else
        std::memcpy(&out.w40, static_cast<const uint8_t*>(caller) + 40, 2);
    // The caller's version is kept, since the command writer and compare() still test it.
    out.version = version;
    return 0;
}

int ConvertOptionRecord(const void* caller, BandOptionRecord& out) {
    if (!caller || versionOf(caller) == 0)
        return -1;
    std::memcpy(&out, caller, sizeof out);
    out.version = 1;
    return 0;
}

int ConvertPageRecord(const void* caller, BandPageRecord& out) {
    if (!caller || versionOf(caller) == 0)
        return -1;
    const uint16_t version = versionOf(caller);
    auto* src = static_cast<const uint8_t*>(caller);
    std::memset(&out, 0, sizeof out);
    std::memcpy(&out, src, 64);
    if (version >= 2)
        std::memcpy(&out.tableSet64, src + 64, 8);
    if (version >= 3)
        std::memcpy(&out.tableSet72, src + 72, 24);
    if (version >= 4)
        std::memcpy(&out.pageFlag, src + 96, 4);
    out.version = 4;
    return 0;
}

} // namespace bandout
