// The device-data commands' converter table: for each command id and operation the functions between
// its escape payload (every field widened to an 8-byte slot) and the module's native record, with the
// sizes a field type counts on the wire and the declared and native sizes of the versioned records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace escape {

// The command ids in bank-entry order; any other id has no entry.
inline constexpr std::array<int32_t, 40> kOxdiCommandSlots = {
    10,  20,  30,  40,  50,  60,  70,  201, 203, 212, 213, 218, 230, 236, 1024, 223, 80,  204, 200, 205,
    217, 222, 219, 214, 500, 501, 502, 503, 504, 505, 506, 507, 508, 509, 600,  601, 602, 603, 351, 61};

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

// The seven data operations, in the order of the converter banks.
enum class OxdiOp : uint8_t { SetData, GetData, GetRange, AddData, DeleteData, ImportData, ExportData };
inline constexpr size_t kOxdiOps = 7;

// A payload after its command id, or a native record with its size.
struct OxdiWire {
    const uint8_t* data;
    int32_t size;
};

// The three kinds of entry; each answers 0 or an OxddResult (-2 for a missing argument or a bad payload).
// The size argument: with no record (or payload) yet, the size needed comes out; with one, it goes in
// as that buffer's size.
class OxdiConverters;
// Request payload into the native record. A value passed itself is stored in place of the record pointer.
using OxdiRequestConverter = int32_t (*)(const OxdiConverters& table, OxdiWire request, int32_t* size,
                                         void** record);
// Native record into the reply payload; a value passed itself comes in place of the record pointer.
using OxdiReplyConverter = int32_t (*)(const OxdiConverters& table, OxdiWire record, int32_t* size,
                                       uint8_t* payload);
// Points the record's list or text reference at the storage behind its fixed part.
using OxdiRecordPreparer = int32_t (*)(const OxdiConverters& table, int32_t size, void* record);
// An entry holds the function of its bank's kind; an empty entry is null.
using OxdiTableEntry = void (*)();

// Per operation a reply bank and a request bank, then unused entries, then per operation a preparer
// bank; each bank has one entry per command id of kOxdiCommandSlots.
class OxdiConverters {
public:
    static constexpr size_t kBank = kOxdiCommandSlots.size(), kUnused = 14;
    static constexpr size_t kFirstPreparer = 2 * kOxdiOps * kBank + kUnused;
    static constexpr size_t kEntryCount = kFirstPreparer + kOxdiOps * kBank;

    static constexpr size_t ReplyEntry(OxdiOp op, size_t slot) { return size_t(op) * 2 * kBank + slot; }
    static constexpr size_t RequestEntry(OxdiOp op, size_t slot) { return ReplyEntry(op, slot) + kBank; }
    static constexpr size_t PreparerEntry(OxdiOp op, size_t slot) {
        return kFirstPreparer + size_t(op) * kBank + slot;
    }

    // The bank entry of a command id, or -1.
    static constexpr int32_t SlotOfCommand(int32_t id) {
        for (size_t i = 0; i < kOxdiCommandSlots.size(); ++i)
            if (kOxdiCommandSlots[i] == id)
                return int32_t(i);
        return -1;
    }

    OxdiConverters();

    // An unknown id or an empty converter answers -1; an empty preparer does nothing and answers 0.
    int32_t ConvertRequest(OxdiOp op, int32_t id, OxdiWire request, int32_t* size,
                           void** record) const noexcept;
    int32_t ConvertReply(OxdiOp op, int32_t id, OxdiWire record, int32_t* size,
                         uint8_t* payload) const noexcept;
    int32_t PrepareRecord(OxdiOp op, int32_t id, int32_t size, void* record) const noexcept;

    // The function of an entry as its bank's kind.
    template <typename Function> Function At(size_t entry) const {
        return reinterpret_cast<Function>(entries[entry]);
    }

    std::array<OxdiTableEntry, kEntryCount> entries{};
};
static_assert(OxdiConverters::kEntryCount == 854);

} // namespace escape
