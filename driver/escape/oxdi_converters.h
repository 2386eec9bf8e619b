// The device-data commands' record table, as data: which bank entry a command id takes, the sizes a
// field type counts on the wire, and the declared and native sizes of the versioned records.
#pragma once

#include <array>
#include <cstdint>

namespace escape {

// The command ids in bank-entry order; any other id has no entry.
inline constexpr std::array<int32_t, 40> kOxdiCommandSlots = {
    10,  20,  30,  40,  50,  60,  70,  201, 203, 212, 213, 218, 230, 236, 1024, 223, 80,  204, 200, 205,
    217, 222, 219, 214, 500, 501, 502, 503, 504, 505, 506, 507, 508, 509, 600,  601, 602, 603, 351, 61};

// The bank entry of a command id, or -1.
constexpr int32_t SlotOfCommand(int32_t id) {
    for (size_t i = 0; i < kOxdiCommandSlots.size(); ++i)
        if (kOxdiCommandSlots[i] == id)
            return int32_t(i);
    return -1;
}

// Bytes a field of a type code counts in a declared size: references (7, 8) at 4, a SYSTEMTIME (9) at 16.
constexpr int32_t OxddWireFieldSize(int32_t code) {
    constexpr int32_t sizes[] = {1, 2, 4, 4, 8, 4, 8, 4, 4, 16};
    return code >= 0 && code < 10 ? sizes[code] : 0;
}

// A versioned record: the size its version declares and the size of the module's record, references
// at 8 bytes.
struct OxddWireKind {
    int32_t kind, version, declared, native;
};
inline constexpr OxddWireKind kOxddWireKinds[] = {
    {0, 1, 24, 28},     {2, 1, 552, 552},   {2, 3, 542, 544},   {3, 1, 552, 552},   {3, 3, 542, 544},
    {4, 1, 24, 28},     {5, 1, 780, 780},   {6, 1, 1036, 1036}, {7, 1, 32, 32},     {7, 2, 32, 32},
    {7, 3, 48, 48},     {8, 1, 52, 52},     {8, 2, 44, 44},     {9, 1, 24, 32},     {9, 2, 24, 32},
    {9, 3, 20, 24},     {10, 1, 300, 300},  {10, 2, 300, 300},  {10, 3, 316, 316},  {11, 1, 556, 556},
    {11, 2, 556, 556},  {11, 3, 572, 572},  {12, 1, 272, 272},  {13, 1, 532, 532},  {14, 2, 12, 12},
    {15, 2, 288, 288},  {16, 2, 548, 548},
};

// The native size of a record whose version declares its size rightly, else -2.
constexpr int32_t CheckOxddWireSize(int32_t kind, int32_t version, int64_t declared) {
    for (const OxddWireKind& k : kOxddWireKinds)
        if (k.kind == kind && k.version == version)
            return k.declared == declared ? k.native : -2;
    return -2;
}

} // namespace escape
