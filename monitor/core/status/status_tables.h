// The constant tables of the status decoding: which reply means which real status, what each real
// status shows, and the display and slot rows the status window and the messages read.
#pragma once

#include <cstdint>

namespace status_tables {

// A status code table cell that matches everything, or only a field the reply did not set.
constexpr int16_t kAny = -1;
constexpr int16_t kNone = -2;

struct StatusCodeRow {
    int16_t statusByte, errorCode, warning, item3, item6, item37;
    uint8_t inkMask; // the same byte in every lane of the ink-state bits; 0 = no ink condition
    int16_t realStatus;
};
constexpr int kStatusCodeRows = 40;
extern const StatusCodeRow kStatusCodeTable[kStatusCodeRows];

// Columns: 0 kind, 1 real status, 2 simple status, 3 notice number, 4 text id, 5 message id,
// 6 display kind, 7 ink parameter, 8 help topic, 9 zero, 10 sound id, 11 button 1, 12 button 2, 13 zero.
constexpr int kStatusInfoColumns = 14;
constexpr int kStatusInfoRows = 53;
extern const int32_t kStatusInfoTable[kStatusInfoRows][kStatusInfoColumns];

// Six values per display kind; the row with first value 0 ends the table.
constexpr int kDisplayRows = 14;
extern const int32_t kDisplayTable[kDisplayRows][6];

struct SlotNameRow {
    uint16_t inkCode;
    uint32_t nameId;
    int colourNumber;
};
extern const SlotNameRow kSlotNameTable[4];

// The reply kind of a channel: 1 binary or ASCII reply, 2 short reply, 0 none.
int ChannelKind(uint32_t channel);

} // namespace status_tables
