/*
 * Translates the data commands' payloads, made of 8-byte slots and raw areas, to and from packed
 * records. Constant tables describe the records, and one generic walk follows them for sizing,
 * filling and replying. The constructor copies the functions named by kPairs into the converter
 * table, where the three public methods look them up by operation and id. Requests and replies go
 * in two passes: a call with a null target yields the size, a second call with memory writes it.
 * Record memory has to start out zeroed, because flag bits are ORed in and a reference left unset
 * must read as absent.
 */
#include "oxdi_converters.h"

#include "escape_failure.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <span>

namespace escape {

namespace {

constexpr int32_t kOxdiConvUnsupported = -1, kOxdiConvBadArgument = -2;

// ---- the forms of the data commands' payloads ----

// A record field and how it travels: one 8-byte slot widened from its width and sign, or a raw area of
// arg bytes at the next 8-byte place. Version is the record's u32 version; Declared the u32 size field
// whose declared value is checked for kind arg against the version before it and replaced by the native
// size; Fixed a u32 size field the bridge writes as arg whatever the slot holds; Constant a 16-bit field
// the bridge writes as arg whose reply slot is arg2.
// Bit and Bits share a u32 flag word: bit arg alone from a slot's low bit, or the bits from arg on.
// VersionIs is an embedded record's version, which must be arg; Skip a slot that is neither read nor written.
enum class FieldType : uint8_t {
    S8,
    U8,
    S16,
    U16,
    S32,
    U32,
    Raw,
    Version,
    VersionIs,
    Declared,
    Fixed,
    Constant,
    Bit,
    Bits,
    Skip
};
// at is the place in the record. The place in the payload follows from the field's position in its
// list, so reordering a list changes the payload while moving at changes the record.
struct OxdiField {
    uint16_t at;
    FieldType type;
    uint16_t arg = 0, arg2 = 0;
};

// The list of a record with a list: its count field, the reference to it, where its flag slot stands
// among the payload's slots and its element.
struct OxdiList {
    // A record offset. requestRooms finds the matching payload slot through fieldSlot, so a list
    // with a count needs a field of the layout at this same offset.
    uint16_t countAt;
    bool count32;
    uint16_t refAt;
    // Counted in slots, with earlier flags included and raw areas left out. In k500RangeF four
    // fields fill slots 0 to 3, the flag is slot 4 at byte 32, and the field at 20 follows at byte
    // 40.
    uint16_t flagSlot;
    std::span<const OxdiField> element;
    // The stride in the record. The payload has its own, from elementPayload: an entry of 61 takes
    // 28 bytes here and 7 slots, 56 bytes, there.
    uint16_t elementSize;
    bool anyFlag;        // any non-zero flag asks for room, not exactly 1
    bool alwaysRoom;     // the record has room for count elements whatever the flag
    bool single = false; // no count field: one element, a fixed text
};

enum class OxdiShape : uint8_t { ByValue, Fields, TypedList, Text };

struct OxdiLayout {
    // With -1 the first slot is an ordinary field and takes no part in choosing the layout.
    int32_t version; // -1: any
    // The fixed part alone; list elements are stored directly behind it.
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

// A text or list larger than any request can carry is refused before it is allocated.
constexpr int64_t kMaxRoom = 1 << 24;

using F = FieldType;
constexpr OxdiField S16(uint16_t at) { return {at, F::S16}; }
constexpr OxdiField U16(uint16_t at) { return {at, F::U16}; }
constexpr OxdiField S32(uint16_t at) { return {at, F::S32}; }
constexpr OxdiField U32(uint16_t at) { return {at, F::U32}; }
constexpr OxdiField Raw(uint16_t at, uint16_t bytes) { return {at, F::Raw, bytes}; }
constexpr OxdiField Version(uint16_t at = 0) { return {at, F::Version}; }
// Offset 4 suits records that begin with version and size; a record nested in another passes its
// own offset, as 602's does with 280.
constexpr OxdiField Declared(uint16_t kind, uint16_t at = 4) { return {at, F::Declared, kind}; }
constexpr OxdiField Fixed(uint16_t size, uint16_t at = 4) { return {at, F::Fixed, size}; }

// ---- the forms, as the payload tables give them ----

constexpr OxdiField kOne16[] = {S16(0)};
constexpr OxdiField kOne32[] = {U32(0)};
constexpr OxdiLayout kValue16L[] = {{-1, 2, kOne16}};
constexpr OxdiLayout kValue32L[] = {{-1, 4, kOne32}};
constexpr OxdiForm kByValue{"value", OxdiShape::ByValue, {}};
constexpr OxdiForm kValue16{"16-bit value", OxdiShape::Fields, kValue16L};
constexpr OxdiForm kValue32{"32-bit value", OxdiShape::Fields, kValue32L};
constexpr OxdiForm kTypedList{"typed list", OxdiShape::TypedList, {}};

constexpr OxdiField k30SetF[] = {S16(0), S16(2), U16(4), U16(6)};
constexpr OxdiField k30GetF[] = {S16(0), S16(2), S16(4), S16(6), S16(8), S16(10), U16(12), U16(14)};
constexpr OxdiField k70F[] = {S16(0), S16(2), S16(4), S16(6)};
constexpr OxdiField k200F[] = {S16(0), S16(2), S16(4)};
// Set and get use records of different length, 20 and 36 bytes, so the two operations have
// separate forms.
constexpr OxdiField k203SetF[] = {Version(), Fixed(20), S32(8), S32(12), U32(16)};
constexpr OxdiField k203GetF[] = {Version(), Fixed(36), S32(8), S32(12), S32(16), S32(20), S32(24), S32(28), U32(32)};
// Three slots share the word at 8: slots holding 1, 0 and 3 give 1 | 0 << 1 | 3 << 2 = 13, and the
// reply takes 13 apart into the same three values.
constexpr OxdiField k204F[] = {Version(), Fixed(12), {8, F::Bit, 0}, {8, F::Bit, 1}, {8, F::Bits, 2}};
constexpr OxdiField k205F[] = {Version(),       Fixed(12),       {8, F::Bit, 0}, {8, F::Bit, 1}, {8, F::Bit, 2},
                               {8, F::Bit, 3},  {8, F::Bit, 4},  {8, F::Bit, 5}, {8, F::Bit, 6}, {8, F::Bits, 7}};
constexpr OxdiField k214F[] = {Version(), Fixed(20), U32(8), U32(12), U32(16)};
// Byte 18 is not carried.
constexpr OxdiField k219F[] = {Version(),     Fixed(20),     {8, F::S8},    {9, F::S8},    {10, F::U8},
                               {11, F::U8},   {12, F::U8},   {13, F::U8},   {14, F::U8},   {15, F::U8},
                               {16, F::U8},   {17, F::U8},   {19, F::U8}};
constexpr OxdiField k219RangeF[] = {Version(), Fixed(12), U32(8)};
constexpr OxdiField k223F[] = {Version(), Fixed(24), U32(8), U32(12), U32(16), U32(20)};
constexpr OxdiField k230F[] = {Version(), Fixed(48), S32(8),  S32(12), S32(16), S32(20),
                               S32(24),   S32(28),   S32(32), S32(36), U32(40), U32(44)};
constexpr OxdiLayout k30SetL[] = {{-1, 8, k30SetF}}, k30GetL[] = {{-1, 16, k30GetF}}, k70L[] = {{-1, 8, k70F}},
                     k200L[] = {{-1, 6, k200F}}, k203SetL[] = {{-1, 20, k203SetF}}, k203GetL[] = {{-1, 36, k203GetF}},
                     k204L[] = {{-1, 12, k204F}}, k205L[] = {{-1, 12, k205F}}, k214L[] = {{-1, 20, k214F}},
                     k219L[] = {{-1, 20, k219F}}, k219RangeL[] = {{-1, 12, k219RangeF}}, k223L[] = {{-1, 24, k223F}},
                     k230L[] = {{-1, 48, k230F}};
constexpr OxdiForm k30Set{"30 set", OxdiShape::Fields, k30SetL}, k30Get{"30 get", OxdiShape::Fields, k30GetL},
    k70{"70", OxdiShape::Fields, k70L}, k200{"200", OxdiShape::Fields, k200L},
    k203Set{"203 set", OxdiShape::Fields, k203SetL}, k203Get{"203 get", OxdiShape::Fields, k203GetL},
    k204{"204 flags", OxdiShape::Fields, k204L}, k205{"205 flags", OxdiShape::Fields, k205L},
    k214{"214", OxdiShape::Fields, k214L}, k219{"219", OxdiShape::Fields, k219L},
    k219Range{"219 range", OxdiShape::Fields, k219RangeL}, k223{"223", OxdiShape::Fields, k223L},
    k230{"230", OxdiShape::Fields, k230L};

// Records with a list of u16 elements, and 61's entries.
constexpr OxdiField kU16Element[] = {U16(0)};
constexpr OxdiField k30RangeF[] = {S16(0), S16(2), S16(4), S16(6), S16(8)};
// The reference stands at 10, straight after the 16-bit count at 8, and is therefore unaligned.
// Access to it has to stay with read and write, which copy bytes.
constexpr OxdiList k30RangeList{8, false, 10, 5, kU16Element, 2, false, false};
// The record gets 2 at offset 2 and the reply slot says 1, the same pairing of 2 with 1 that
// widthOfCode has for typed lists. What the request's slot holds is ignored, but the slot must be
// there.
constexpr OxdiField k200RangeF[] = {S16(0), {2, F::Constant, 2, 1}, S16(4), S16(6)};
constexpr OxdiList k200RangeList{0, false, 8, 4, kU16Element, 2, false, false};
constexpr OxdiField k203RangeF[] = {Version(), Fixed(40), S32(8), S32(12), S32(16), S32(20), U32(24)};
constexpr OxdiList k203RangeList{24, true, 32, 7, kU16Element, 2, false, false};
constexpr OxdiField k214RangeF[] = {Version(), Fixed(32), U32(8), U32(12), U32(16), {20, F::Constant, 2, 1}};
constexpr OxdiList k214RangeList{16, true, 24, 6, kU16Element, 2, false, false};
constexpr OxdiField k500RangeF[] = {Version(), Declared(4), S16(8), U16(10), S16(20), S16(22), S16(24), U16(26)};
constexpr OxdiList k500RangeList{8, false, 12, 4, kU16Element, 2, true, false};
constexpr OxdiField k61Entry[] = {U32(0), Fixed(28), S32(8), S32(12), S32(16), S32(20), S32(24)};
constexpr OxdiField k61RangeF[] = {S16(0), S16(2)};
// Room is made for the counted entries even with a zero flag, so that a module can fill them; the
// flag then decides just whether entries are copied from the request. A count of 3 gives 16 + 3 *
// 28 = 100 bytes.
constexpr OxdiList k61RangeList{0, false, 8, 2, k61Entry, 28, true, true};
constexpr OxdiLayout k30RangeL[] = {{-1, 18, k30RangeF, &k30RangeList}},
                     k200RangeL[] = {{-1, 16, k200RangeF, &k200RangeList}},
                     k203RangeL[] = {{-1, 40, k203RangeF, &k203RangeList}},
                     k214RangeL[] = {{-1, 32, k214RangeF, &k214RangeList}},
                     k500RangeL[] = {{1, 28, k500RangeF, &k500RangeList}},
                     k61RangeL[] = {{-1, 16, k61RangeF, &k61RangeList}};
constexpr OxdiForm k30Range{"30 range", OxdiShape::Fields, k30RangeL},
    k200Range{"200 range", OxdiShape::Fields, k200RangeL}, k203Range{"203 range", OxdiShape::Fields, k203RangeL},
    k214Range{"214 range", OxdiShape::Fields, k214RangeL}, k500Range{"saved-setting ids", OxdiShape::Fields, k500RangeL},
    k61Range{"media forms", OxdiShape::Fields, k61RangeL};

// 217: ten values around a reference to a 32-byte text.
constexpr OxdiField k217Text[] = {Raw(0, 32)};
constexpr OxdiField k217F[] = {U32(0), U32(4), U32(8), U32(12), U32(16), U32(32), U32(36), U32(40), U32(44), U32(48)};
// Five fields fill slots 0 to 4, the flag is slot 5 at byte 40, and the other five fields end at
// byte 88, where the text begins. With the text the payload is 88 + 32 = 120 bytes and the record
// 56 + 32 = 88.
constexpr OxdiList k217List{0, false, 24, 5, k217Text, 32, false, false, true};
constexpr OxdiLayout k217L[] = {{-1, 56, k217F, &k217List}};
constexpr OxdiForm k217{"217 text", OxdiShape::Fields, k217L};

// Media layouts (502 ANSI, 503 wide): the layout values of three versions, alone (502 GetData) or
// embedded in a layout to add behind its name, and 502's lists of layout ids and layouts.
template <size_t N, size_t M>
constexpr std::array<OxdiField, N + M> cat(const std::array<OxdiField, N>& a, const std::array<OxdiField, M>& b) {
    std::array<OxdiField, N + M> out{};
    for (size_t i = 0; i < N; ++i)
        out[i] = a[i];
    for (size_t i = 0; i < M; ++i)
        out[N + i] = b[i];
    return out;
}
// Moves record offsets only; payload places need no change, as place() derives them from the order
// in the joined list.
template <size_t N> constexpr std::array<OxdiField, N> shifted(const std::array<OxdiField, N>& a, uint16_t by) {
    std::array<OxdiField, N> out = a;
    for (OxdiField& f : out)
        f.at = uint16_t(f.at + by);
    return out;
}
// n 16-bit values from `at` on, signed where the mask's bit is set.
template <size_t N> constexpr std::array<OxdiField, N> values16(uint16_t at, uint32_t signedMask) {
    // Value i sits at at + 2 * i and takes bit i of the mask: 0x18 makes the fourth and fifth
    // values signed.
    std::array<OxdiField, N> out{};
    for (size_t i = 0; i < N; ++i)
        out[i] = {uint16_t(at + 2 * i), (signedMask >> i) & 1 ? F::S16 : F::U16};
    return out;
}
constexpr std::array<OxdiField, 2> kLayoutHead = {Version(), Declared(7)};
// The mask 0x3FF makes the first ten of the twelve values signed and leaves the last two unsigned.
constexpr auto kLayout1 = cat(kLayoutHead, values16<12>(8, 0x3FF));
// The same twelve places as version 1, but with 0x7F just the first seven are signed. The sign
// matters in replies, where it decides how a value is widened.
constexpr auto kLayout2 = cat(kLayoutHead, values16<12>(8, 0x7F));
// u, u, u, s, s, u, s, u, u, u, u, u, u, s, s, s, u, u, u, u
constexpr auto kLayout3 = cat(kLayoutHead, values16<20>(8, 0x18 | 0x40 | 0xE000));
// The sizes follow from the values: 8 + 2 * 12 = 32 for versions 1 and 2, 8 + 2 * 20 = 48 for
// version 3.
constexpr OxdiLayout kLayoutL[] = {{1, 32, kLayout1}, {2, 32, kLayout2}, {3, 48, kLayout3}};
constexpr OxdiForm kLayout{"media layout", OxdiShape::Fields, kLayoutL};

// The embedded layout's version must be the outer one's.
template <uint16_t Version, size_t N> constexpr std::array<OxdiField, N> embedded(std::array<OxdiField, N> a) {
    // Relies on element 0 being the version, as kLayoutHead has it. The offset is 0 here, so this
    // has to run before shifted moves the layout into place.
    a[0] = {0, F::VersionIs, Version};
    return a;
}
// The head is 268 bytes long, which is where the embedded layout starts: 268 + 32 = 300 and 268 +
// 48 = 316 are the record sizes below. The wide head, with its 512-byte area, ends at 524.
constexpr std::array<OxdiField, 4> kAddHeadA = {Version(), Declared(10), Raw(8, 256), U32(264)};
constexpr std::array<OxdiField, 4> kAddHeadW = {Version(), Declared(11), Raw(8, 512), U32(520)};
constexpr auto kAddLayoutA1 = cat(kAddHeadA, shifted(embedded<1>(kLayout1), 268));
constexpr auto kAddLayoutA2 = cat(kAddHeadA, shifted(embedded<2>(kLayout2), 268));
constexpr auto kAddLayoutA3 = cat(kAddHeadA, shifted(embedded<3>(kLayout3), 268));
constexpr auto kAddLayoutW1 = cat(kAddHeadW, shifted(embedded<1>(kLayout1), 524));
constexpr auto kAddLayoutW2 = cat(kAddHeadW, shifted(embedded<2>(kLayout2), 524));
constexpr auto kAddLayoutW3 = cat(kAddHeadW, shifted(embedded<3>(kLayout3), 524));
constexpr OxdiLayout kAddLayoutAL[] = {{1, 300, kAddLayoutA1}, {2, 300, kAddLayoutA2}, {3, 316, kAddLayoutA3}};
constexpr OxdiLayout kAddLayoutWL[] = {{1, 556, kAddLayoutW1}, {2, 556, kAddLayoutW2}, {3, 572, kAddLayoutW3}};
constexpr OxdiForm kAddLayoutA{"media layout to add", OxdiShape::Fields, kAddLayoutAL},
    kAddLayoutW{"media layout to add, wide", OxdiShape::Fields, kAddLayoutWL};

// 502's lists: ids at 32 and layouts behind them (versions 1 and 2), or the ids alone (version 3).
constexpr auto kEntry1 = cat(std::array<OxdiField, 2>{U32(0), Fixed(52)}, values16<22>(8, 0xFFFFF));
// Eighteen values from 8 on give the 44 bytes, the first 14 of them signed. kEntry1 has 22 values,
// 20 of them signed, and 52 bytes.
constexpr auto kEntry2 = cat(std::array<OxdiField, 2>{U32(0), Fixed(44)}, values16<18>(8, 0x3FFF));
// The counts at 8 and 10 are slots 2 and 3, the two flags slots 4 and 5, and the fields at 28 and
// 30 slots 6 and 7, so the elements start at byte 64. The references fill 12 to 27 of the record.
constexpr OxdiField kLayoutIdsF[] = {Version(), Declared(9), S16(8), S16(10), S16(28), S16(30)};
constexpr OxdiList kLayoutIds{8, false, 12, 4, kU16Element, 2, true, false};
constexpr OxdiList kLayoutEntries1{10, false, 20, 5, kEntry1, 52, true, false};
constexpr OxdiList kLayoutEntries2{10, false, 20, 5, kEntry2, 44, true, false};
// The skipped slot stands where versions 1 and 2 have their second count. It keeps the flag in
// slot 4 for all three versions; without it the flag and the two fields behind it would be read 8
// bytes too early.
constexpr OxdiField kLayoutIds3F[] = {Version(), Declared(9), U32(8), {0, F::Skip}, S16(20), S16(22)};
constexpr OxdiList kLayoutIds3{8, true, 12, 4, kU16Element, 2, false, false};
constexpr OxdiLayout kLayoutRangeL[] = {{1, 32, kLayoutIdsF, &kLayoutIds, &kLayoutEntries1},
                                        {2, 32, kLayoutIdsF, &kLayoutIds, &kLayoutEntries2},
                                        {3, 24, kLayoutIds3F, &kLayoutIds3}};
constexpr OxdiForm kLayoutRange{"media layout ids and layouts", OxdiShape::Fields, kLayoutRangeL};

// Texts of 213 (ANSI) and 1024 (UTF-16).
constexpr OxdiForm kTextA{"text", OxdiShape::Text, {}, false}, kTextW{"wide text", OxdiShape::Text, {}, true};

// Saved settings: the current one (versions 1 and 3) and one to add.
constexpr OxdiField kFavouriteV1F[] = {Version(), {4, F::Declared, 0}, Raw(8, 512), Raw(520, 16), U32(536),
                                       U16(540), U16(542), S16(544), S16(546), S16(548), U16(550)};
// The last field ends at 542, while the layouts below give the record 544 bytes; the two bytes
// between are not carried.
constexpr OxdiField kFavouriteV3F[] = {Version(), {4, F::Declared, 0}, Raw(8, 512), Raw(520, 16), U32(536),
                                       U16(540)};
// Sets the kind in a shared field list, so that the ANSI and wide forms differ in that alone. Kind
// 0 in the lists above is a placeholder; textHead uses 0 for text records, so the lists must pass
// through here first.
template <uint16_t Kind, size_t N> constexpr std::array<OxdiField, N> withKind(const OxdiField (&f)[N]) {
    std::array<OxdiField, N> out{};
    for (size_t i = 0; i < N; ++i) {
        out[i] = f[i];
        if (out[i].type == F::Declared)
            out[i].arg = Kind;
    }
    return out;
}
constexpr auto kFavouriteAV1 = withKind<2>(kFavouriteV1F);
constexpr auto kFavouriteAV3 = withKind<2>(kFavouriteV3F);
constexpr auto kFavouriteWV1 = withKind<3>(kFavouriteV1F);
constexpr auto kFavouriteWV3 = withKind<3>(kFavouriteV3F);
constexpr OxdiLayout kFavouriteAL[] = {{1, 552, kFavouriteAV1}, {3, 544, kFavouriteAV3}};
constexpr OxdiLayout kFavouriteWL[] = {{1, 552, kFavouriteWV1}, {3, 544, kFavouriteWV3}};
constexpr OxdiField kAddFavouriteAF[] = {Version(), Declared(5), Raw(8, 256), U32(264), Raw(268, 512)};
constexpr OxdiField kAddFavouriteWF[] = {Version(), Declared(6), Raw(8, 512), U32(520), Raw(524, 512)};
constexpr OxdiLayout kAddFavouriteAL[] = {{1, 780, kAddFavouriteAF}}, kAddFavouriteWL[] = {{1, 1036, kAddFavouriteWF}};
constexpr OxdiForm kFavouriteA{"saved setting", OxdiShape::Fields, kFavouriteAL},
    kFavouriteW{"saved setting, wide", OxdiShape::Fields, kFavouriteWL},
    kAddFavouriteA{"saved setting to add", OxdiShape::Fields, kAddFavouriteAL},
    kAddFavouriteW{"saved setting to add, wide", OxdiShape::Fields, kAddFavouriteWL};

// Settings files: the path alone, or an export record (602 and 603 with their value pair).
constexpr OxdiField kPathAF[] = {Raw(0, 260)}, kPathWF[] = {Raw(0, 520)};
constexpr OxdiLayout kPathAL[] = {{-1, 260, kPathAF}}, kPathWL[] = {{-1, 520, kPathWF}};
// The 260-byte path fills payload bytes 16 to 275, which is no slot boundary, so the value behind
// it goes to the next one, 280.
constexpr OxdiField kExport600F[] = {Version(), Declared(12), Raw(8, 260), U32(268)};
constexpr OxdiField kExport601F[] = {Version(), Declared(13), Raw(8, 520), U32(528)};
// A second version and size stand inside this record at 276 and 280. Reading the inner version
// replaces the remembered outer one, so kind 14 is checked against the inner version; the order of
// these fields has to stay.
constexpr OxdiField kExport602F[] = {Version(), Declared(15), Raw(8, 260), U32(268), U32(272),
                                     Version(276), Declared(14, 280), S16(284), S16(286)};
constexpr OxdiField kExport603F[] = {Version(), Declared(16), Raw(8, 520), U32(528), U32(532),
                                     Version(536), Declared(14, 540), S16(544), S16(546)};
constexpr OxdiLayout kExport600L[] = {{1, 272, kExport600F}}, kExport601L[] = {{1, 532, kExport601F}},
                     kExport602L[] = {{2, 288, kExport602F}}, kExport603L[] = {{2, 548, kExport603F}};
constexpr OxdiForm kPathA{"settings file", OxdiShape::Fields, kPathAL},
    kPathW{"settings file, wide", OxdiShape::Fields, kPathWL},
    kExport600{"settings export", OxdiShape::Fields, kExport600L},
    kExport601{"settings export, wide", OxdiShape::Fields, kExport601L},
    kExport602{"printer settings export", OxdiShape::Fields, kExport602L},
    kExport603{"printer settings export, wide", OxdiShape::Fields, kExport603L};

// ---- the table's entries: each form's converters over the generic walk below ----

int32_t requestFor(const OxdiForm& f, OxdiWire request, int32_t* size, void** record);
int32_t replyFor(const OxdiForm& f, OxdiWire record, int32_t* size, uint8_t* payload);
int32_t prepareFor(const OxdiForm& f, int32_t size, void* record);
// Records with a list or a text have their references pointed; the others need no preparer.
constexpr bool hasPreparer(const OxdiForm& f) {
    // Looking at the first layout is enough, since the layouts of one form here either all have a
    // list or all have none.
    return f.shape == OxdiShape::TypedList || f.shape == OxdiShape::Text ||
           (f.shape == OxdiShape::Fields && f.layouts[0].list);
}

struct Converters {
    OxdiReplyConverter reply;
    OxdiRequestConverter request;
    OxdiRecordPreparer preparer;
};
// The form is a template argument, not a captured value, because a lambda without captures is what
// converts to the plain function pointers the table stores.
template <const OxdiForm& F>
constexpr Converters kOf = {
    [](const OxdiConverters&, OxdiWire record, int32_t* size, uint8_t* payload) {
        return replyFor(F, record, size, payload);
    },
    [](const OxdiConverters&, OxdiWire request, int32_t* size, void** record) {
        return requestFor(F, request, size, record);
    },
    hasPreparer(F) ? OxdiRecordPreparer([](const OxdiConverters&, int32_t size, void* record) {
        return prepareFor(F, size, record);
    })
                   : nullptr,
};

struct Pair {
    OxdiOp op;
    int32_t id;
    const Converters* converters;
};
// Every (operation, id) pair that has converters; the entries of any other pair stay empty.
using O = OxdiOp;
// clang-format off
constexpr Pair kPairs[] = {
    // Set by value.
    {O::SetData, 10, &kOf<kByValue>}, {O::SetData, 20, &kOf<kByValue>}, {O::SetData, 40, &kOf<kByValue>},
    {O::SetData, 60, &kOf<kByValue>}, {O::SetData, 80, &kOf<kByValue>}, {O::SetData, 201, &kOf<kByValue>},
    {O::SetData, 212, &kOf<kByValue>}, {O::SetData, 218, &kOf<kByValue>}, {O::SetData, 222, &kOf<kByValue>},
    {O::SetData, 351, &kOf<kByValue>}, {O::SetData, 500, &kOf<kByValue>}, {O::SetData, 502, &kOf<kByValue>},
    {O::SetData, 504, &kOf<kByValue>}, {O::SetData, 505, &kOf<kByValue>}, {O::SetData, 506, &kOf<kByValue>},
    {O::SetData, 507, &kOf<kByValue>}, {O::SetData, 508, &kOf<kByValue>}, {O::SetData, 509, &kOf<kByValue>},
    {O::DeleteData, 500, &kOf<kByValue>}, {O::DeleteData, 502, &kOf<kByValue>},
    // 16- and 32-bit values.
    {O::GetData, 10, &kOf<kValue16>}, {O::GetData, 20, &kOf<kValue16>}, {O::GetData, 40, &kOf<kValue16>},
    {O::GetData, 50, &kOf<kValue16>}, {O::GetData, 60, &kOf<kValue16>}, {O::GetData, 80, &kOf<kValue16>},
    {O::GetData, 201, &kOf<kValue16>}, {O::GetData, 212, &kOf<kValue16>}, {O::GetData, 218, &kOf<kValue16>},
    {O::GetData, 222, &kOf<kValue16>}, {O::GetData, 351, &kOf<kValue16>}, {O::GetData, 504, &kOf<kValue16>},
    {O::GetData, 505, &kOf<kValue16>}, {O::GetData, 506, &kOf<kValue16>}, {O::GetData, 507, &kOf<kValue16>},
    {O::GetData, 508, &kOf<kValue16>}, {O::GetData, 509, &kOf<kValue16>},
    {O::GetRange, 10, &kOf<kValue16>}, {O::GetRange, 50, &kOf<kValue16>}, {O::GetRange, 70, &kOf<kValue16>},
    {O::GetRange, 80, &kOf<kValue16>}, {O::GetRange, 212, &kOf<kValue16>}, {O::GetRange, 218, &kOf<kValue16>},
    {O::GetRange, 506, &kOf<kValue16>},
    {O::GetData, 236, &kOf<kValue32>},
    // Typed lists.
    {O::GetRange, 40, &kOf<kTypedList>}, {O::GetRange, 60, &kOf<kTypedList>},
    {O::GetRange, 201, &kOf<kTypedList>},
    {O::GetRange, 222, &kOf<kTypedList>}, {O::GetRange, 236, &kOf<kTypedList>},
    {O::GetRange, 504, &kOf<kTypedList>},
    {O::GetRange, 505, &kOf<kTypedList>}, {O::GetRange, 507, &kOf<kTypedList>},
    {O::GetRange, 508, &kOf<kTypedList>},
    {O::GetRange, 509, &kOf<kTypedList>},
    // Fixed records.
    {O::SetData, 30, &kOf<k30Set>}, {O::GetData, 30, &kOf<k30Get>}, {O::SetData, 70, &kOf<k70>},
    {O::GetData, 70, &kOf<k70>},
    {O::SetData, 200, &kOf<k200>}, {O::GetData, 200, &kOf<k200>}, {O::SetData, 203, &kOf<k203Set>},
    {O::GetData, 203, &kOf<k203Get>},
    {O::SetData, 204, &kOf<k204>}, {O::GetData, 204, &kOf<k204>}, {O::GetRange, 204, &kOf<k204>},
    {O::SetData, 205, &kOf<k205>}, {O::GetData, 205, &kOf<k205>}, {O::GetRange, 205, &kOf<k205>},
    {O::SetData, 214, &kOf<k214>}, {O::GetData, 214, &kOf<k214>}, {O::SetData, 219, &kOf<k219>},
    {O::GetData, 219, &kOf<k219>},
    {O::GetRange, 219, &kOf<k219Range>}, {O::GetData, 223, &kOf<k223>}, {O::GetData, 230, &kOf<k230>},
    // Records with a list.
    {O::GetRange, 30, &kOf<k30Range>}, {O::GetRange, 200, &kOf<k200Range>},
    {O::GetRange, 203, &kOf<k203Range>},
    {O::GetRange, 214, &kOf<k214Range>}, {O::GetRange, 500, &kOf<k500Range>},
    {O::GetRange, 61, &kOf<k61Range>},
    // Texts.
    {O::GetData, 213, &kOf<kTextA>}, {O::GetData, 1024, &kOf<kTextW>}, {O::GetData, 217, &kOf<k217>},
    // Saved settings.
    {O::GetData, 500, &kOf<kFavouriteA>}, {O::GetData, 501, &kOf<kFavouriteW>},
    {O::AddData, 500, &kOf<kAddFavouriteA>}, {O::AddData, 501, &kOf<kAddFavouriteW>},
    // Media layouts.
    {O::GetData, 502, &kOf<kLayout>}, {O::AddData, 502, &kOf<kAddLayoutA>},
    {O::AddData, 503, &kOf<kAddLayoutW>},
    {O::GetRange, 502, &kOf<kLayoutRange>},
    // Settings files.
    {O::ImportData, 600, &kOf<kPathA>}, {O::ImportData, 601, &kOf<kPathW>},
    {O::ImportData, 602, &kOf<kPathA>},
    {O::ImportData, 603, &kOf<kPathW>}, {O::ExportData, 600, &kOf<kExport600>},
    {O::ExportData, 601, &kOf<kExport601>},
    {O::ExportData, 602, &kOf<kExport602>}, {O::ExportData, 603, &kOf<kExport603>},
};
// clang-format on

constexpr bool pairsAreSound() {
    for (size_t i = 0; i < std::size(kPairs); ++i) {
        if (OxdiConverters::SlotOfCommand(kPairs[i].id) < 0)
            return false;
        // A repeated pair would make the constructor overwrite the earlier entry without notice,
        // so it is refused while compiling.
        for (size_t j = 0; j < i; ++j)
            if (kPairs[j].op == kPairs[i].op && kPairs[j].id == kPairs[i].id)
                return false;
    }
    return true;
}
static_assert(pairsAreSound(), "each pair once, each id with a bank entry");

// ---- the generic walk ----

struct Reader {
    OxdiWire w;
    // The sum is formed in 64 bits, and a negative offset is refused. That lets callers pass the
    // -1 of an unplaced flag or of a field that was not found and get a plain false.
    bool has(int64_t at, int64_t n) const { return w.data && at >= 0 && n >= 0 && at + n <= w.size; }
    bool slot(int64_t at, int64_t* v) const {
        if (!has(at, 8))
            return false;
        std::memcpy(v, w.data + at, 8);
        return true;
    }
};

// Copies bytes because fields need not be aligned: references stand at 10, 12 and 20 in some of
// the records.
template <typename T> T read(const uint8_t* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
template <typename T> void write(uint8_t* at, T v) {
    std::memcpy(at, &v, sizeof v);
}
void putSlot(uint8_t* out, int64_t at, uint64_t v) {
    std::memcpy(out + at, &v, 8);
}

constexpr int64_t align8(int64_t at) {
    // Rounds up to a multiple of 8: 276 + 7 = 283, and clearing the low three bits gives 280,
    // while 280 stays 280.
    return (at + 7) & ~int64_t(7);
}

// Payload offsets of a layout: each field's, each list flag's, and where the elements start. Slots stand
// on 8-byte places, raw areas where the payload has got to.
struct Placement {
    // Room for 32 fields; the longest list here, a version 3 layout to add, has 4 + 22 = 26.
    // place() stops at the limit, so a longer list would need a larger array.
    std::array<int64_t, 32> field{};
    // -1 means not placed yet, which also keeps place() from setting a flag twice.
    std::array<int64_t, 2> flag{-1, -1};
    int64_t end = 0;
};

std::array<const OxdiList*, 2> listsOf(const OxdiLayout& l) {
    return {l.list, l.list2};
}

// Walks the field list once and slips the flags in where their slot numbers come up. For 502's
// version 1 list the fields go to 0, 8, 16 and 24, the flags to 32 and 40, the last two fields to
// 48 and 56, and end becomes 64. Both directions use this result, so requests and replies agree on
// the places.
Placement place(const OxdiLayout& l) {
    Placement p;
    const auto lists = listsOf(l);
    int64_t at = 0, slots = 0;
    auto flags = [&] {
        for (size_t k = 0; k < 2; ++k)
            if (lists[k] && p.flag[k] < 0 && slots == lists[k]->flagSlot) {
                p.flag[k] = align8(at);
                at = p.flag[k] + 8;
                ++slots;
            }
    };
    for (size_t i = 0; i < l.fields.size() && i < p.field.size(); ++i) {
        // One call places two neighbouring flags in list order; the second call would catch the
        // first list's flag standing right behind the second's.
        flags();
        flags();
        if (l.fields[i].type == F::Raw) {
            // Raw areas are neither aligned nor counted as slots, so they do not shift a flagSlot
            // that comes after them.
            p.field[i] = at;
            at += l.fields[i].arg;
        } else {
            p.field[i] = align8(at);
            at = p.field[i] + 8;
            ++slots;
        }
    }
    // A flag may come after the last field: for 30's range the five fields end at 40, the flag
    // takes slot 5 there, and end is 48.
    flags();
    flags();
    // Elements begin on a slot boundary, but a record without a list ends at its last byte: a
    // 260-byte path needs 260 payload bytes, not 264.
    p.end = l.list ? align8(at) : at;
    return p;
}

const OxdiLayout* layoutFor(const OxdiForm& f, int64_t version) {
    // A lone layout matches unconditionally just when its version is -1. One with a real version,
    // such as saved-setting ids with version 1, still has to be matched below.
    if (f.layouts.size() == 1 && f.layouts[0].version < 0)
        return &f.layouts[0];
    for (const OxdiLayout& l : f.layouts)
        if (l.version == int32_t(version))
            return &l;
    return nullptr;
}
// The layout of a request (its version in slot 0) or of a record (its version at 0).
const OxdiLayout* requestLayout(const OxdiForm& f, Reader r) {
    int64_t version = 0;
    // The version slot is read only where it decides something, so a one-value form does not
    // mistake its value for a version.
    if (!(f.layouts.size() == 1 && f.layouts[0].version < 0) && !r.slot(0, &version))
        return nullptr;
    return layoutFor(f, version);
}
const OxdiLayout* recordLayout(const OxdiForm& f, const uint8_t* record, int32_t size) {
    if (f.layouts.size() == 1 && f.layouts[0].version < 0)
        return &f.layouts[0];
    // The size is checked first because the version is the record's first four bytes. Null means
    // no layout, which the callers answer with a bad argument.
    return size >= 4 ? layoutFor(f, read<uint32_t>(record)) : nullptr;
}

int64_t listCount(const OxdiList& list, const uint8_t* record) {
    if (list.single)
        return 1;
    // The 16-bit count is read as signed, so 0xFFFF is -1 and becomes 0 below; a 32-bit count is
    // unsigned and can reach 4294967295.
    const int64_t n = list.count32 ? int64_t(read<uint32_t>(record + list.countAt))
                                   : int64_t(read<int16_t>(record + list.countAt));
    return std::max<int64_t>(n, 0);
}
// Finds the payload place of the field at a given record offset; the first match wins. Raw areas
// are passed over because they hold no slot.
int64_t fieldSlot(const OxdiLayout& l, const Placement& p, uint16_t recordAt) {
    for (size_t i = 0; i < l.fields.size(); ++i)
        if (l.fields[i].at == recordAt && l.fields[i].type != F::Raw)
            return p.field[i];
    return -1;
}

// The payload bytes of one element: a slot per field, raw areas as they are.
int64_t elementPayload(const OxdiList& list) {
    // 502's version 1 entry has 24 fields and takes 192 bytes, 217's text is one raw area of 32.
    int64_t n = 0;
    for (const OxdiField& f : list.element)
        n += f.type == F::Raw ? f.arg : 8;
    return n;
}

// The room a request asks for in list k: its count when its flag asks (61: always), else none.
struct Room {
    // count is how many elements get memory, copy whether the request brings their contents. They
    // differ for 61 with a zero flag: memory is set aside but there is nothing to read.
    std::array<int64_t, 2> count{};
    std::array<bool, 2> copy{};
};
int32_t requestRooms(const OxdiLayout& l, Reader r, Room* room) {
    const Placement p = place(l);
    const auto lists = listsOf(l);
    for (size_t k = 0; k < 2; ++k) {
        const OxdiList* list = lists[k];
        if (!list)
            continue;
        // The 1 stands for a list without a count field, whose count slot is not looked up.
        int64_t count = 1, flag = 0;
        if ((!list->single && !r.slot(fieldSlot(l, p, list->countAt), &count)) || !r.slot(p.flag[k], &flag))
            return kOxdiConvBadArgument;
        const bool asks = list->anyFlag ? flag != 0 : flag == 1;
        // Cut to the width of the record's field first, so that the check sees the number the
        // record will hold: 65535 in a 16-bit count becomes -1 and is refused, not taken as 65535
        // elements.
        if (!list->single)
            count = list->count32 ? int64_t(uint32_t(count)) : int64_t(int16_t(count));
        // Applies even when the flag asks for nothing. The limit also keeps the record size within
        // int32_t: the lists with 32-bit counts have 2-byte elements, at most 33554432 bytes, and
        // the others cannot count past 32767.
        if (count < 0 || count > kMaxRoom)
            return kOxdiConvBadArgument;
        room->count[k] = asks || list->alwaysRoom ? count : 0;
        room->copy[k] = asks && room->count[k] > 0;
    }
    return 0;
}

// Where list k's elements lie in the record, as its reference says (the bridge set it), and how many fit.
bool storageOf(const OxdiLayout& l, size_t k, const uint8_t* record, int32_t size, int64_t* at, int64_t* room) {
    const auto lists = listsOf(l);
    // The record has been through the module by the time of a reply, so the reference is compared
    // with the record's bounds before it is turned into an offset. One that points into the fixed
    // part or past the end yields false.
    const uintptr_t ref = read<uint64_t>(record + lists[k]->refAt);
    const uintptr_t base = reinterpret_cast<uintptr_t>(record);
    if (!ref || ref < base + l.recordSize || ref > base + uintptr_t(size))
        return false;
    *at = int64_t(ref - base);
    int64_t end = size;
    const size_t other = 1 - k;
    // The elements of one list stop where the other begins. With three ids at 32 and the layouts
    // at 38 the ids have room for (38 - 32) / 2 = 3; without this the layouts' bytes would count
    // as further ids.
    if (lists[other]) {
        const uintptr_t next = read<uint64_t>(record + lists[other]->refAt);
        if (next > ref && next <= base + uintptr_t(size))
            end = int64_t(next - base);
    }
    *room = (end - *at) / lists[k]->elementSize;
    return true;
}

// Signed fields are sign-extended and the others zero-extended: the bytes FF FF give -1 as S16 and
// 65535 as U16.
uint64_t widen(const OxdiField& f, const uint8_t* base) {
    const uint8_t* at = base + f.at;
    switch (f.type) {
    case F::S8: return uint64_t(int64_t(read<int8_t>(at)));
    case F::U8: return read<uint8_t>(at);
    case F::S16: return uint64_t(int64_t(read<int16_t>(at)));
    case F::U16: return read<uint16_t>(at);
    case F::S32: return uint64_t(int64_t(read<int32_t>(at)));
    case F::Constant: return f.arg2;
    case F::Bit: return (read<uint32_t>(at) >> f.arg) & 1u;
    case F::Bits: return read<uint32_t>(at) >> f.arg;
    // Takes in U32 as well as the version and size fields, so a reply reports the version and size
    // the record holds now, not the constants of the form.
    default: return read<uint32_t>(at);
    }
}

// One field from its slot into the record; a declared size is checked against the version before it.
int32_t narrow(const OxdiField& f, int64_t v, uint8_t* base, int64_t* version) {
    // Values are cut to the field's width without a range check: 70000 in a 16-bit field is stored
    // as 4464.
    uint8_t* at = base + f.at;
    switch (f.type) {
    case F::S8:
    case F::U8: write<uint8_t>(at, uint8_t(v)); break;
    case F::S16:
    case F::U16: write<uint16_t>(at, uint16_t(v)); break;
    case F::VersionIs:
        if (uint32_t(v) != f.arg)
            return kOxdiConvBadArgument;
        // An accepted embedded version is stored and remembered like an outer one, and the
        // declared size right behind it is checked against it.
        [[fallthrough]];
    case F::Version:
        *version = int64_t(uint32_t(v));
        write<uint32_t>(at, uint32_t(v));
        break;
    case F::Declared: {
        // The slot carries the size as the application declared it; the answer is the native size
        // that goes into the record, or a negative number when the declared one does not fit kind
        // and version.
        const int32_t native = CheckOxddWireSize(f.arg, int32_t(*version), v);
        if (native < 0)
            return kOxdiConvBadArgument;
        write<uint32_t>(at, uint32_t(native));
        break;
    }
    case F::Fixed: write<uint32_t>(at, f.arg); break;
    case F::Constant: write<uint16_t>(at, f.arg); break;
    // Several fields build up one word, so the old bits are kept. The word must be zero before the
    // first of them, or stale bits would survive.
    case F::Bit: write<uint32_t>(at, read<uint32_t>(at) | (uint32_t(v & 1) << f.arg)); break;
    case F::Bits: write<uint32_t>(at, read<uint32_t>(at) | (uint32_t(v) << f.arg)); break;
    case F::Skip: break;
    default: write<uint32_t>(at, uint32_t(v)); break;
    }
    return 0;
}

// The fields of an element (or of a record) from the payload at `at` on; false when it runs out.
bool readElement(std::span<const OxdiField> fields, Reader r, int64_t& at, uint8_t* base) {
    for (const OxdiField& x : fields) {
        if (x.type == F::Raw) {
            if (!r.has(at, x.arg))
                return false;
            std::memcpy(base + x.at, r.w.data + at, x.arg);
            at += x.arg;
            continue;
        }
        // The version is not kept and narrow's answer is not looked at, which holds as long as
        // elements have no Declared or VersionIs field; none of the element lists here has one.
        int64_t v = 0, ignored = 0;
        if (!r.slot(at, &v))
            return false;
        narrow(x, v, base, &ignored);
        at += 8;
    }
    return true;
}
// Checks no bounds itself: the caller works out beforehand how many elements fit the payload. at
// is moved on, so that the next element follows directly.
void writeElement(std::span<const OxdiField> fields, const uint8_t* base, uint8_t* out, int64_t& at) {
    for (const OxdiField& x : fields) {
        if (x.type == F::Raw) {
            std::memcpy(out + at, base + x.at, x.arg);
            at += x.arg;
        } else {
            putSlot(out, at, widen(x, base));
            at += 8;
        }
    }
}

// ---- records of fields (and up to two lists) ----

int32_t fieldsRecordSize(const OxdiForm& f, Reader r, int32_t* size) {
    const OxdiLayout* l = requestLayout(f, r);
    if (!l)
        return kOxdiConvBadArgument;
    // Stays all zero for a layout without lists, and the loop below then adds nothing to the fixed
    // size.
    Room room;
    if (l->list)
        if (int32_t e = requestRooms(*l, r, &room))
            return e;
    // For 502's version 1 with three ids and two layouts this comes to 32 + 3 * 2 + 2 * 52 = 142
    // bytes.
    int64_t n = l->recordSize;
    const auto lists = listsOf(*l);
    for (size_t k = 0; k < 2; ++k)
        if (lists[k])
            n += room.count[k] * lists[k]->elementSize;
    *size = int32_t(n);
    return 0;
}

// The lists' references are set here, where their rooms are known: the first list behind the fixed
// part, the second behind the first.
int32_t fieldsFill(const OxdiForm& f, Reader r, uint8_t* record, int32_t size) {
    const OxdiLayout* l = requestLayout(f, r);
    // The layout is chosen anew from the request, so the memory is checked against its fixed size
    // before a field is written.
    if (!l || size < l->recordSize)
        return kOxdiConvBadArgument;
    const Placement p = place(*l);
    // Lives across the loop because a declared size needs the version from an earlier field.
    int64_t version = 0;
    for (size_t i = 0; i < l->fields.size(); ++i) {
        const OxdiField& x = l->fields[i];
        if (x.type == F::Raw) {
            if (!r.has(p.field[i], x.arg))
                return kOxdiConvBadArgument;
            std::memcpy(record + x.at, r.w.data + p.field[i], x.arg);
            continue;
        }
        int64_t v = 0;
        // A skipped slot may hold anything and is not read; narrow then leaves the record alone.
        // Each of the other slots has to be present.
        if (x.type != F::Skip && !r.slot(p.field[i], &v))
            return kOxdiConvBadArgument;
        if (int32_t e = narrow(x, v, record, &version))
            return e;
    }
    if (!l->list)
        return 0;
    // Worked out from the same request as in the sizing pass, so both passes arrive at the same
    // counts.
    Room room;
    if (int32_t e = requestRooms(*l, r, &room))
        return e;
    const auto lists = listsOf(*l);
    // storage moves through the record and at through the payload. In the 142-byte example ids go
    // from payload 64 to record 32, then layouts from payload 88 to record 38 and, 192 payload
    // bytes later, to 90.
    int64_t storage = l->recordSize, at = p.end;
    for (size_t k = 0; k < 2; ++k) {
        if (!lists[k])
            continue;
        // Limits the count to what the given memory holds. When nothing fits or nothing was asked
        // for, the reference is not written and stays as it was.
        const int64_t n = std::min<int64_t>(room.count[k], (size - storage) / lists[k]->elementSize);
        if (n > 0)
            write<uint64_t>(record + lists[k]->refAt, reinterpret_cast<uintptr_t>(record + storage));
        // Without copy the elements keep the contents the memory came with, and at does not move,
        // since the payload has no elements for this list.
        for (int64_t e = 0; room.copy[k] && e < n; ++e)
            if (!readElement(lists[k]->element, r, at, record + storage + e * lists[k]->elementSize))
                return kOxdiConvBadArgument;
        storage += n * lists[k]->elementSize;
    }
    return 0;
}

int32_t fieldsReplySize(const OxdiForm& f, const uint8_t* record, int32_t size, int32_t* payload) {
    const OxdiLayout* l = recordLayout(f, record, size);
    // Comes before the references are read, as they lie inside the fixed part.
    if (!l || size < l->recordSize)
        return kOxdiConvBadArgument;
    int64_t p = place(*l).end;
    // Counts by the record's own count, not by the elements stored, so the application learns how
    // many there are. Three entries of 61 give 24 + 3 * 56 = 192 bytes; a null reference adds
    // nothing.
    for (const OxdiList* list : listsOf(*l))
        if (list && read<uint64_t>(record + list->refAt))
            p += elementPayload(*list) * listCount(*list, record);
    // Summed in 64 bits because a 32-bit count times 8 can pass INT32_MAX; such a record is
    // refused instead of reporting a wrapped size.
    if (p > INT32_MAX)
        return kOxdiConvBadArgument;
    *payload = int32_t(p);
    return 0;
}

int32_t fieldsReply(const OxdiForm& f, const uint8_t* record, int32_t size, uint8_t* out, int32_t room) {
    const OxdiLayout* l = recordLayout(f, record, size);
    if (!l || size < l->recordSize)
        return kOxdiConvBadArgument;
    const Placement p = place(*l);
    // The fixed part has to fit in full, whereas elements that do not fit are left out further
    // down.
    if (room < p.end)
        return kOxdiConvBadArgument;
    for (size_t i = 0; i < l->fields.size(); ++i) {
        const OxdiField& x = l->fields[i];
        if (x.type == F::Raw)
            std::memcpy(out + p.field[i], record + x.at, x.arg);
        else if (x.type != F::Skip)
            putSlot(out, p.field[i], widen(x, record));
    }
    const auto lists = listsOf(*l);
    int64_t at = p.end;
    for (size_t k = 0; k < 2; ++k) {
        if (!lists[k])
            continue;
        int64_t storage = 0, fits = 0;
        const bool present = read<uint64_t>(record + lists[k]->refAt) != 0;
        // The flag is written for an absent list too, so the application can tell no list from an
        // empty one.
        putSlot(out, p.flag[k], present ? 1 : 0);
        if (!present)
            continue;
        // Elements the module counted beyond the room are not there; the next list starts behind its count.
        const int64_t count = listCount(*lists[k], record), stride = elementPayload(*lists[k]);
        if (storageOf(*l, k, record, size, &storage, &fits)) {
            const int64_t n = std::min<int64_t>({count, fits, std::max<int64_t>(room - at, 0) / stride});
            // A cursor of its own, because at must move past the full count even when fewer
            // elements are written; that matches the places fieldsReplySize counted on.
            int64_t w = at;
            for (int64_t e = 0; e < n; ++e)
                writeElement(lists[k]->element, record + storage + e * lists[k]->elementSize, out, w);
        }
        at += count * stride;
    }
    return 0;
}

// ---- typed lists: s16 count, s16 element width, the reference at 8, elements from 16 ----

constexpr int32_t kListFixed = 16;
// The payload names a width by code: 1 is two bytes, 2 is four, and anything else is one.
// typedReply maps back, with 3 for the single byte.
int64_t widthOfCode(int64_t code) {
    return code == 1 ? 2 : code == 2 ? 4 : 1;
}

int32_t typedRoom(Reader r, int64_t* count, int64_t* width, bool* room) {
    int64_t c = 0, code = 0, flag = 0;
    // The head is three slots, 24 bytes, and the flag slot is required even when it is 0. Unlike
    // requestRooms, a negative count is no error here: it is stored as it is and merely gets no
    // room.
    if (!r.slot(0, &c) || !r.slot(8, &code) || !r.slot(16, &flag))
        return kOxdiConvBadArgument;
    *count = int16_t(c);
    *width = widthOfCode(code);
    *room = flag == 1 && *count > 0;
    return 0;
}

// Writes the head and the elements but not the reference at 8; that is prepareFor's part, and
// without it the reply would report the list as absent.
int32_t typedFill(Reader r, uint8_t* record, int32_t size) {
    int64_t count = 0, width = 0;
    bool room = false;
    if (int32_t e = typedRoom(r, &count, &width, &room))
        return e;
    write<int16_t>(record, int16_t(count));
    // The record holds the width in bytes, not the payload's code.
    write<int16_t>(record + 2, int16_t(width));
    // Three elements of code 1 make a record of 16 + 3 * 2 = 22 bytes and come from payload bytes
    // 24, 32 and 40. The memory's size caps the number once more.
    const int64_t n = room ? std::min<int64_t>(count, (size - kListFixed) / width) : 0;
    for (int64_t i = 0; i < n; ++i) {
        int64_t v = 0;
        if (!r.slot(24 + 8 * i, &v))
            return kOxdiConvBadArgument;
        // Takes the slot's low bytes, which come first in memory on little-endian Windows.
        std::memcpy(record + kListFixed + i * width, &v, size_t(width));
    }
    return 0;
}

int32_t typedReply(const uint8_t* record, int32_t size, uint8_t* out, int32_t room) {
    const int64_t count = read<int16_t>(record), width = read<int16_t>(record + 2);
    // Tested for null and nothing more: the elements are read from byte 16 wherever the reference
    // points.
    const bool present = read<uint64_t>(record + 8) != 0;
    if (room < 24)
        return kOxdiConvBadArgument;
    putSlot(out, 0, uint64_t(count));
    putSlot(out, 8, width == 2 ? 1 : width == 4 ? 2 : 3);
    putSlot(out, 16, present ? 1 : 0);
    // A width other than 2 or 4 is treated as 1, which also keeps a zero width out of the division
    // below.
    const int64_t w = width == 2 || width == 4 ? width : 1;
    // Bounded by the count, by the bytes in the record and by the payload's room. A negative count
    // becomes 0, although slot 0 still reports it unchanged.
    const int64_t n = present ? std::min<int64_t>({std::max<int64_t>(count, 0), (size - kListFixed) / w, (room - 24) / 8}) : 0;
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t* at = record + kListFixed + i * w;
        // Two- and four-byte elements are zero-extended, single bytes sign-extended: 0xFF becomes
        // -1, 0xFFFF becomes 65535.
        const uint64_t v = w == 2 ? read<uint16_t>(at) : w == 4 ? read<uint32_t>(at) : uint64_t(int64_t(int8_t(*at)));
        putSlot(out, 24 + 8 * i, v);
    }
    return 0;
}

// ---- texts: version, size, text size in bytes, kind, value, the reference at 20; the text from 28 ----

constexpr int32_t kTextFixed = 28, kTextAt = 48;

int32_t textHead(Reader r, int64_t* bytes, bool* room) {
    int64_t version = 0, declared = 0, size = 0, flag = 0;
    // The flag at 40 is the last slot of the head, so once it has been read the slots before it
    // are known to be present.
    if (!r.slot(0, &version) || !r.slot(8, &declared) || !r.slot(16, &size) || !r.slot(40, &flag))
        return kOxdiConvBadArgument;
    if (CheckOxddWireSize(0, int32_t(version), declared) < 0)
        return kOxdiConvBadArgument;
    *bytes = int64_t(uint32_t(size));
    if (*bytes > kMaxRoom)
        return kOxdiConvBadArgument;
    *room = flag == 1;
    return 0;
}

// Turns five slots into five 32-bit fields with the text copied to 28. The reference at 20 is left
// to prepareFor.
int32_t textFill(Reader r, uint8_t* record, int32_t size) {
    int64_t bytes = 0;
    bool room = false;
    if (int32_t e = textHead(r, &bytes, &room))
        return e;
    int64_t v[5] = {};
    // The answers can be ignored, because textHead has already read the slot at 40 behind these
    // five.
    for (int i = 0; i < 5; ++i)
        r.slot(8 * i, &v[i]);
    write<uint32_t>(record, uint32_t(v[0]));
    // The native size replaces the declared one that textHead checked.
    write<uint32_t>(record + 4, uint32_t(kTextFixed));
    write<uint32_t>(record + 8, uint32_t(v[2]));
    write<uint32_t>(record + 12, uint32_t(v[3]));
    write<uint32_t>(record + 16, uint32_t(v[4]));
    if (room) {
        // Both ends are checked: a 10-byte text needs 58 payload bytes and a record of 38.
        if (!r.has(kTextAt, bytes) || size < kTextFixed + bytes)
            return kOxdiConvBadArgument;
        std::memcpy(record + kTextFixed, r.w.data + kTextAt, size_t(bytes));
    }
    return 0;
}

int32_t textReply(const uint8_t* record, int32_t size, uint8_t* out, int32_t room) {
    if (room < kTextAt)
        return kOxdiConvBadArgument;
    for (int i = 0; i < 5; ++i)
        putSlot(out, 8 * i, read<uint32_t>(record + 4 * i));
    const bool present = read<uint64_t>(record + 20) != 0;
    putSlot(out, 40, present ? 1 : 0);
    if (present) {
        // The size at 8 may have been changed by the module, so the copy is held to the bytes
        // behind the head and to the payload's room. Slot 2 still carries the full size.
        const int64_t n = std::min<int64_t>({int64_t(read<uint32_t>(record + 8)), int64_t(size - kTextFixed),
                                             int64_t(room - kTextAt)});
        std::memcpy(out + kTextAt, record + kTextFixed, size_t(std::max<int64_t>(n, 0)));
    }
    return 0;
}

int32_t recordSize(const OxdiForm& f, Reader r, int32_t* size) {
    switch (f.shape) {
    case OxdiShape::ByValue:
        // requestFor answers by-value forms itself, so they have no record to size; one that got
        // here would be reported as unsupported.
        break;
    case OxdiShape::Fields: return fieldsRecordSize(f, r, size);
    case OxdiShape::TypedList: {
        int64_t count = 0, width = 0;
        bool room = false;
        if (int32_t e = typedRoom(r, &count, &width, &room))
            return e;
        *size = int32_t(kListFixed + (room ? count * width : 0));
        return 0;
    }
    case OxdiShape::Text: {
        int64_t bytes = 0;
        bool room = false;
        if (int32_t e = textHead(r, &bytes, &room))
            return e;
        *size = int32_t(kTextFixed + (room ? bytes : 0));
        return 0;
    }
    }
    return kOxdiConvUnsupported;
}

// Points the reference at the place directly behind the fixed part. It needs no request, just the
// size from the sizing pass, and leaves the other fields alone.
int32_t prepareFor(const OxdiForm& f, int32_t size, void* to) {
    if (!to)
        return kOxdiConvBadArgument;
    auto* record = static_cast<uint8_t*>(to);
    auto point = [&](int32_t fixed, uint16_t refAt) {
        // A size equal to the fixed part means that no elements were asked for, and the reference
        // stays as it was.
        if (size > fixed)
            write<uint64_t>(record + refAt, reinterpret_cast<uintptr_t>(record + fixed));
    };
    if (f.shape == OxdiShape::TypedList) {
        point(kListFixed, 8);
        return 0;
    }
    if (f.shape == OxdiShape::Text) {
        point(kTextFixed, 20);
        return 0;
    }
    // The version is not known here, so the size is held against the smallest layout: for 502's
    // range that is 24, from version 3.
    uint16_t fixed = UINT16_MAX;
    for (const OxdiLayout& l : f.layouts)
        fixed = std::min(fixed, l.recordSize);
    if (size < fixed)
        return kOxdiConvBadArgument;
    // Where a version chooses the lists, or a second list follows the first, the references are set
    // with the rooms when the record is filled.
    if (f.layouts.size() == 1 && !f.layouts[0].list2)
        point(fixed, f.layouts[0].list->refAt);
    return 0;
}

int32_t fillRecord(const OxdiForm& f, Reader r, uint8_t* record, int32_t size) {
    switch (f.shape) {
    case OxdiShape::Fields: return fieldsFill(f, r, record, size);
    // The size is checked here, so typedFill and textFill can write their fixed parts without
    // asking again.
    case OxdiShape::TypedList: return size < kListFixed ? kOxdiConvBadArgument : typedFill(r, record, size);
    case OxdiShape::Text: return size < kTextFixed ? kOxdiConvBadArgument : textFill(r, record, size);
    default: return kOxdiConvUnsupported;
    }
}

int32_t replySize(const OxdiForm& f, const uint8_t* record, int32_t size, int32_t* payload) {
    // Comes before the null check because for these forms the record pointer is the value itself,
    // and 0 is a valid one.
    if (f.shape == OxdiShape::ByValue) {
        *payload = 8;
        return 0;
    }
    if (!record)
        return kOxdiConvBadArgument;
    int64_t p = 0;
    switch (f.shape) {
    case OxdiShape::Fields: return fieldsReplySize(f, record, size, payload);
    case OxdiShape::TypedList:
        if (size < kListFixed)
            return kOxdiConvBadArgument;
        // An absent or negative list leaves the 24-byte head; three elements make 48 bytes
        // whatever their width in the record.
        p = 24 + (read<uint64_t>(record + 8) ? 8 * std::max<int64_t>(read<int16_t>(record), 0) : 0);
        break;
    case OxdiShape::Text:
        if (size < kTextFixed)
            return kOxdiConvBadArgument;
        p = kTextAt + (read<uint64_t>(record + 20) ? int64_t(read<uint32_t>(record + 8)) : 0);
        break;
    default: return kOxdiConvUnsupported;
    }
    // Matters for texts, whose size is an unsigned 32-bit number. A typed list ends at 24 + 8 *
    // 32767 = 262160 bytes.
    if (p > INT32_MAX)
        return kOxdiConvBadArgument;
    *payload = int32_t(p);
    return 0;
}

int32_t writeReply(const OxdiForm& f, const uint8_t* record, int32_t size, uint8_t* out, int32_t room) {
    if (f.shape == OxdiShape::ByValue) {
        if (room < 8)
            return kOxdiConvBadArgument;
        // The pointer's own number is sent and is not followed.
        putSlot(out, 0, uint64_t(reinterpret_cast<uintptr_t>(record)));
        return 0;
    }
    if (!record)
        return kOxdiConvBadArgument;
    switch (f.shape) {
    case OxdiShape::Fields: return fieldsReply(f, record, size, out, room);
    case OxdiShape::TypedList:
        return size < kListFixed ? kOxdiConvBadArgument : typedReply(record, size, out, room);
    case OxdiShape::Text:
        return size < kTextFixed ? kOxdiConvBadArgument : textReply(record, size, out, room);
    default: return kOxdiConvUnsupported;
    }
}

int32_t requestFor(const OxdiForm& f, OxdiWire request, int32_t* size, void** record) {
    const Reader r{request};
    if (!size || !record || !request.data)
        return kOxdiConvBadArgument;
    if (f.shape == OxdiShape::ByValue) {
        // A by-value request has one pass: the slot's number is returned in the record pointer
        // with size 0, and whatever the pointer held on entry is ignored.
        int64_t v = 0;
        *size = 0;
        if (!r.slot(0, &v))
            return kOxdiConvBadArgument;
        *record = reinterpret_cast<void*>(static_cast<intptr_t>(v));
        return 0;
    }
    // The record pointer chooses the pass. When null, size receives the bytes to allocate;
    // otherwise size has to state how large that memory is.
    return *record ? fillRecord(f, r, static_cast<uint8_t*>(*record), *size) : recordSize(f, r, size);
}

int32_t replyFor(const OxdiForm& f, OxdiWire record, int32_t* size, uint8_t* payload) {
    if (!size)
        return kOxdiConvBadArgument;
    // With a payload, size is its room and is left unchanged; with null it receives the bytes
    // needed. Writing into less room than that cuts lists and texts, but the fixed part has to
    // fit.
    return payload ? writeReply(f, record.data, record.size, payload, *size)
                   : replySize(f, record.data, record.size, size);
}

} // namespace

OxdiConverters::OxdiConverters() {
    for (const Pair& p : kPairs) {
        const size_t slot = size_t(SlotOfCommand(p.id));
        // The three kinds of function are stored under one pointer type, so an entry must be read
        // back with the type it was stored as; the separate index functions keep them apart. A
        // form without a preparer stores null.
        entries[ReplyEntry(p.op, slot)] = reinterpret_cast<OxdiTableEntry>(p.converters->reply);
        entries[RequestEntry(p.op, slot)] = reinterpret_cast<OxdiTableEntry>(p.converters->request);
        entries[PreparerEntry(p.op, slot)] = reinterpret_cast<OxdiTableEntry>(p.converters->preparer);
    }
}

namespace {
// The bank entry of an id for an operation, or -1.
int32_t slotOf(OxdiOp op, int32_t id) {
    // The operation is tested before it goes into an index. The cast to size_t makes a negative
    // one large, so it is refused as well.
    return size_t(op) < kOxdiOps ? OxdiConverters::SlotOfCommand(id) : -1;
}
} // namespace

int32_t OxdiConverters::ConvertRequest(OxdiOp op, int32_t id, OxdiWire request, int32_t* size,
                                       void** record) const noexcept {
    const int32_t slot = slotOf(op, id);
    const auto c = slot < 0 ? nullptr : At<OxdiRequestConverter>(RequestEntry(op, size_t(slot)));
    // AnswerOf turns a thrown failure into a result code, which this method needs because it is
    // noexcept. An empty entry answers unsupported without a call.
    return c ? AnswerOf(kOxdiFailures, [&] { return c(*this, request, size, record); })
             : kOxdiConvUnsupported;
}

int32_t OxdiConverters::ConvertReply(OxdiOp op, int32_t id, OxdiWire record, int32_t* size,
                                     uint8_t* payload) const noexcept {
    const int32_t slot = slotOf(op, id);
    const auto c = slot < 0 ? nullptr : At<OxdiReplyConverter>(ReplyEntry(op, size_t(slot)));
    return c ? AnswerOf(kOxdiFailures, [&] { return c(*this, record, size, payload); })
             : kOxdiConvUnsupported;
}

int32_t OxdiConverters::PrepareRecord(OxdiOp op, int32_t id, int32_t size, void* record) const noexcept {
    const int32_t slot = slotOf(op, id);
    if (slot < 0)
        return kOxdiConvUnsupported;
    const auto c = At<OxdiRecordPreparer>(PreparerEntry(op, size_t(slot)));
    // An empty entry is no failure here, unlike in the two methods above: a plain 16-bit value has
    // no reference to point, so callers can run this step for every command that has a slot.
    return c ? AnswerOf(kOxdiFailures, [&] { return c(*this, size, record); }) : 0;
}

} // namespace escape
