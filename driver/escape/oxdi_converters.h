// The device-data commands' record table, as data: which bank entry a command id takes, the sizes a
// field type counts on the wire, and the declared and native sizes of the versioned records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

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

// ---- The forms of the data commands' payloads ----

// The seven data operations, in the order of the converter banks.
enum class OxdiOp : uint8_t { SetData, GetData, GetRange, AddData, DeleteData, ImportData, ExportData };
inline constexpr size_t kOxdiOps = 7;

// A record field and how it travels: one 8-byte slot widened from its width and sign, or a raw area of
// arg bytes at the next 8-byte place. Version is the record's u32 version; Declared the u32 size field
// whose declared value is checked for kind arg against the version before it and replaced by the native
// size; Fixed a u32 size field the bridge writes as arg whatever the slot holds; Constant a 16-bit field
// the bridge writes as arg whose reply slot is arg2.
// Bit and Bits share a u32 flag word: bit arg alone from a slot's low bit, or the bits from arg on.
// VersionIs is an embedded record's version, which must be arg; Skip a slot that is neither read nor written.
enum class FieldType : uint8_t { S8, U8, S16, U16, S32, U32, Raw, Version, VersionIs, Declared, Fixed, Constant, Bit, Bits, Skip };
struct OxdiField {
    uint16_t at;
    FieldType type;
    uint16_t arg = 0, arg2 = 0;
};

// The list of a record with a list: its count field, the reference to it, where its flag slot stands
// among the payload's slots and its element.
struct OxdiList {
    uint16_t countAt;
    bool count32;
    uint16_t refAt;
    uint16_t flagSlot;
    std::span<const OxdiField> element;
    uint16_t elementSize;
    bool anyFlag;        // any non-zero flag asks for room, not exactly 1
    bool alwaysRoom;     // the record has room for count elements whatever the flag
    bool single = false; // no count field: one element, a fixed text
};

enum class OxdiShape : uint8_t { ByValue, Fields, TypedList, Text };

struct OxdiLayout {
    int32_t version; // -1: any
    uint16_t recordSize;
    std::span<const OxdiField> fields;
    const OxdiList* list = nullptr;
    const OxdiList* list2 = nullptr; // stored behind the first
};

struct OxdiForm {
    const char* name;
    OxdiShape shape;
    std::span<const OxdiLayout> layouts; // Fields: by the version in slot 0 when more than one
    bool wideText = false;               // Text
};

struct OxdiConverterEntry {
    OxdiOp op;
    int32_t id;
    const OxdiForm* form;
};
// Every (operation, id) pair that has converters; any other pair answers -1.
extern const std::span<const OxdiConverterEntry> kOxdiEntries;
const OxdiForm* FindOxdiForm(OxdiOp op, int32_t id);

// One (operation, id)'s conversions; results 0 or an OxddResult (-2 for a bad payload).
struct OxdiWire {
    const uint8_t* data;
    int32_t size;
};
// The native record's size for the request (0 for a value passed as the data argument).
int32_t OxdiRecordSize(const OxdiForm& f, OxdiWire request, int32_t* size);
// Points the record's list or text reference at the storage behind its fixed part.
int32_t OxdiPrepareRecord(const OxdiForm& f, uint8_t* record, int32_t size);
// Fills the record from the request; a value form gives its value instead.
int32_t OxdiFillRecord(const OxdiForm& f, OxdiWire request, uint8_t* record, int32_t size, int64_t* value);
// The payload size the record gives.
int32_t OxdiReplySize(const OxdiForm& f, const uint8_t* record, int32_t size, int32_t* payload);
// The reply: no more elements or text than the record has room for and the reply's room allows; the
// count slot keeps what the module wrote.
int32_t OxdiWriteReply(const OxdiForm& f, const uint8_t* record, int32_t size, int64_t value, uint8_t* out,
                       int32_t room);

} // namespace escape
