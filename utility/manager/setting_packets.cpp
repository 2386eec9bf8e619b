/*
 * Builds the byte packet for one setting from a constant table whose rows each tie an id, a form
 * and a range of values to a byte pattern. BuildSettingPacket takes the first row that fits all
 * three and writes the value into a copy of the pattern by the row's fill rule. Two further
 * functions give the fixed bytes that go before and after the packets. All three return the number
 * of bytes, or 0 when nothing was written, and keep no state.
 */
#include "setting_packets.h"

#include <array>
#include <cstring>

namespace calibrixmgr {
namespace {

enum class Fill : uint8_t {
    Fixed,   // the row's bytes as they stand; the range names the one value that picks them
    Byte,    // the value as the last byte
    Word,    // the value as the last two bytes, low byte first
    Adjust,  // the signed adjustment byte at offset 7 (and 16 in the doubled packet)
};

constexpr int8_t kAnyForm = -1;

// `lo` and `hi` are inclusive and are compared with the value as passed in, before sign and
// divisor apply. Only the first `length` bytes are sent out; the array is sized for the doubled
// packet.
struct PacketRow {
    uint16_t id;
    int8_t form; // kAnyForm, 0, or 1 for any non-zero form flag
    int32_t lo, hi;
    Fill fill;
    uint8_t divisor;  // Adjust: the value divided toward zero
    uint8_t signBits; // Adjust: the width the value's sign is read at
    uint8_t length;
    std::array<uint8_t, 18> bytes;
};

// The third byte equals the number of bytes after the fourth, here 5 of 9; the other row makers
// keep the same rule, so a change of length must change both. `value` matters for Fixed rows only,
// as Byte overwrites it.
constexpr PacketRow tp(uint16_t id, int8_t form, int32_t lo, int32_t hi, uint8_t param, Fill fill, uint8_t value = 0) {
    return {id, form, lo, hi, fill, 1, 32, 9, {0x74, 0x70, 0x05, 0x00, 0x00, kTpGuard[0], kTpGuard[1], param, value}};
}

constexpr PacketRow ex6(uint16_t id, int8_t form, int32_t lo, int32_t hi, uint8_t function, Fill fill, uint8_t value = 0) {
    return {id, form, lo, hi, fill, 1, 32, 10, {0x45, 0x58, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, function, value}};
}

// Byte replaces `second` alone, while Word replaces `first` and `second` together, as in the rows
// of 523.
constexpr PacketRow ex7(uint16_t id, int32_t lo, int32_t hi, uint8_t function, uint8_t first, Fill fill,
                        uint8_t second = 0) {
    return {id, kAnyForm, lo, hi, fill, 1, 32, 11,
            {0x45, 0x58, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, function, first, second}};
}

// The zero at offset 7 is the place for the adjustment; `last` follows it and stays as given.
constexpr PacketRow dd(uint16_t id, int32_t lo, int32_t hi, uint8_t code, uint8_t last, uint8_t divisor,
                       uint8_t signBits) {
    return {id, kAnyForm, lo, hi, Fill::Adjust, divisor, signBits, 9,
            {0x44, 0x44, 0x05, 0x00, 0x00, code, 0x01, 0x00, last}};
}

// The two print-position adjustments travel together, one after the other.
constexpr PacketRow ddPair(uint16_t id, int32_t lo, int32_t hi) {
    // The second half starts at offset 9, so its adjustment is at 9 + 7 = 16. With sign width 8
    // and divisor 4, the value 224 is read as -32 and sent as -8, byte 0xF8.
    return {id,   kAnyForm, lo,   hi,   Fill::Adjust, 4,    8,    18,
            {0x44, 0x44, 0x05, 0x00, 0x00, 0x32, 0x01, 0x00, 0x00, 0x44, 0x44, 0x05, 0x00, 0x00, 0x33, 0x01, 0x00, 0x00}};
}

// Every packet the builder can produce; an id's first row of its form gives its size, and an id with no
// row (524) gives none. Several rows of one id are several accepted ranges.
constexpr PacketRow kPackets[] = {
    tp(512, kAnyForm, 0, 2, 0x2E, Fill::Byte),
    tp(513, 0, 0, 3, 0x30, Fill::Byte),
    ex6(513, 1, 0, 3, 0x24, Fill::Byte),
    ex6(514, kAnyForm, 0, 2, 0x28, Fill::Byte),
    ex6(514, kAnyForm, 5, 5, 0x28, Fill::Byte),
    ex7(515, 0, 2, 0x27, 0x00, Fill::Byte),
    ex7(516, 0, 2, 0x27, 0x01, Fill::Byte),
    ex6(517, kAnyForm, 0xFFFF, 0xFFFF, 0x02, Fill::Fixed, 0x00),
    ex6(517, kAnyForm, 0, 0, 0x02, Fill::Fixed, 0x01),
    ex6(518, kAnyForm, 0, 1, 0x2A, Fill::Byte),
    ex7(519, 0, 0, 0x29, 0x00, Fill::Fixed, 0x00),
    ex7(519, 1, 1, 0x29, 0x01, Fill::Fixed, 0x01),
    ex7(520, 0, 1, 0x2C, 0x00, Fill::Byte),
    ex7(521, 0, 1, 0x2C, 0x01, Fill::Byte),
    ex7(522, 0, 2, 0x2C, 0x02, Fill::Byte),
    ex7(523, 0, 43200, 0x34, 0x00, Fill::Word),
    ex7(523, 0xFFFF, 0xFFFF, 0x34, 0x00, Fill::Word),
    ex6(525, kAnyForm, 3, 15, 0x35, Fill::Byte),
    dd(526, 0, 252, 0x60, 0x00, 2, 16),
    dd(526, 0xFF04, 0xFFFF, 0x60, 0x00, 2, 16),
    dd(527, 0, 252, 0x70, 0x00, 2, 16),
    dd(527, 0xFF04, 0xFFFF, 0x70, 0x00, 2, 16),
    ddPair(528, 0, 32),
    ddPair(528, 224, 248),
    tp(529, kAnyForm, 0, 0, 0x50, Fill::Fixed, 0x01),
    tp(529, kAnyForm, 1, 1, 0x50, Fill::Fixed, 0x03),
    tp(530, kAnyForm, 0, 0, 0x50, Fill::Fixed, 0x02),
    tp(530, kAnyForm, 1, 1, 0x50, Fill::Fixed, 0x04),
    dd(531, -2, 5, 0x20, 0x01, 1, 32),
    dd(532, -6, 6, 0x01, 0x02, 1, 32),
    dd(533, -6, 6, 0x04, 0x02, 1, 32),
};

constexpr bool formMatches(const PacketRow& row, uint8_t formFlag) {
    return row.form == kAnyForm || row.form == (formFlag != 0 ? 1 : 0);
}

constexpr uint8_t kPreamble[kRemotePreambleSize] = {
    0x00, 0x00, 0x00, 0x1B, 0x01, '@', 'O', 'J', 'L', ' ', '1', '2', '8', '4', '.', '4', 0x0A,
    '@',  'O',  'J',  'L',  ' ',  ' ', ' ', ' ', ' ', 0x0A, 0x1B, 0x40, 0x1B, 0x28, 0x52, 0x08, 0x00,
    0x00, 'R',  'E',  'M',  'O',  'T', 'E', '1'};

constexpr uint8_t kTrailer[kRemoteTrailerSize] = {
    0x53, 0x56, 0x00, 0x00, 0x1B, 0x00, 0x00, 0x00, 0x1B, 0x40, 0x1B, 0x28, 0x52, 0x08, 0x00, 0x00,
    'R',  'E',  'M',  'O',  'T',  'E',  '1',  0x4A, 0x45, 0x01, 0x00, 0x00, 0x1B, 0x00, 0x00, 0x00};

// A packet that does not fit is not written in part.
int copyOut(const uint8_t* bytes, size_t size, uint8_t* buffer, size_t capacity) {
    if (!buffer || capacity < size)
        return 0;
    std::memcpy(buffer, bytes, size);
    return static_cast<int>(size);
}

} // namespace

int BuildSettingPacket(uint8_t formFlag, uint8_t* buffer, int32_t value, size_t capacity, int index) {
    const int id = kFirstSettingId + index;
    for (const PacketRow& row : kPackets) {
        if (row.id != id || !formMatches(row, formFlag))
            continue;
        // With a null buffer the call only asks for the size, and the value is not tested: a size
        // can come back for a value that is refused later. Rows sharing id and form have equal
        // lengths, so the first one is enough.
        if (!buffer)
            return row.length;
        // A value outside this row may fit a later row of the same id: for 514, the value 5 fails
        // 0 to 2 and is taken by the next row, while 3 fits neither and ends in 0.
        if (value < row.lo || value > row.hi)
            continue;
        std::array<uint8_t, 18> packet = row.bytes;
        const size_t last = row.length - 1u;
        switch (row.fill) {
        case Fill::Fixed:
            break;
        case Fill::Byte:
            packet[last] = static_cast<uint8_t>(value);
            break;
        case Fill::Word:
            // For 523, the value 43200 is 0xA8C0 and goes out as 0xC0, 0xA8.
            packet[last - 1] = static_cast<uint8_t>(value & 0xFF);
            packet[last] = static_cast<uint8_t>((value >> 8) & 0xFF);
            break;
        case Fill::Adjust: {
            // The sign is read at the row's width because some ranges hold negative numbers in
            // unsigned form: for 526, 0xFF04 is read as -252, halved to -126 and sent as 0x82. At
            // width 32 the value keeps its own sign, so -2 for 531 goes out as 0xFE.
            const int32_t signedValue = row.signBits == 16  ? static_cast<int16_t>(value)
                                        : row.signBits == 8 ? static_cast<int8_t>(value)
                                                            : value;
            // The division drops the fraction toward zero, so -3 divided by 2 gives -1.
            const auto adjust = static_cast<uint8_t>(signedValue / row.divisor);
            packet[7] = adjust;
            // Length 18 marks the doubled packet, whose halves must carry the same adjustment.
            if (row.length == 18)
                packet[16] = adjust;
            break;
        }
        }
        return copyOut(packet.data(), row.length, buffer, capacity);
    }
    // Reached for an id without a row, a form without a row, or a value outside all ranges; the
    // buffer is then untouched.
    return 0;
}

int BuildRemotePreamble(uint8_t* buffer, size_t capacity) {
    return copyOut(kPreamble, sizeof kPreamble, buffer, capacity);
}

int BuildRemoteTrailer(uint8_t* buffer, size_t capacity) {
    return copyOut(kTrailer, sizeof kTrailer, buffer, capacity);
}

} // namespace calibrixmgr
