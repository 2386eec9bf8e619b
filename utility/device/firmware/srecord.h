// Motorola S-record bodies of a record file: classified by their address size, converted from text to
// binary records, re-split into records of 250 data bytes, and indexed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace romwriter {

// Address classes: S1 data with one S9, S2 with one S8, S3 with one S7.
enum SRecordClass : int32_t { kClassNone = 0, kClass16 = 19, kClass24 = 28, kClass32 = 37 };

// One binary record inside a buffer: 'S', type character, count byte, address, data, checksum.
struct IndexedRecord {
    size_t start = 0, length = 0; // length = count + 3
};

// The records of one body on their way to items or to the part 2 file.
struct RecordWork {
    int32_t addressClass = kClassNone;
    std::vector<uint8_t> binary;   // converted records
    std::vector<uint8_t> resplit;  // re-split records (classes 28 and 37)
    int32_t binaryCount = 0;
    std::vector<IndexedRecord> index;
    // The records the index points into.
    const std::vector<uint8_t>& records() const { return addressClass == kClass16 ? binary : resplit; }
    std::vector<uint8_t>& records() { return addressClass == kClass16 ? binary : resplit; }
};

// The data and terminator type digits of a class, and the address bytes of a type digit.
char DataType(int32_t addressClass);
char TerminatorType(int32_t addressClass);
int32_t AddressBytes(char type);

// The class of a body, kClassNone when it has none (or ends with a data record).
int32_t ClassifySRecords(const uint8_t* body, size_t length);
// Text records of the class's data and terminator types to binary ones, checksums checked.
bool ConvertSRecordText(const uint8_t* body, size_t length, RecordWork& work);
// Runs by address continuity written again as records of at most 250 data bytes.
bool ResplitSRecords(RecordWork& work);
// Every record of the class checked and indexed; a lower-case 's' becomes 'S'.
bool IndexRecords(RecordWork& work);
// All four steps for one body: 0 or 520.
int32_t PrepareBody(const uint8_t* body, size_t length, RecordWork& work);

// Reading an indexed record: its address, its data and the data length.
uint32_t RecordAddress(const uint8_t* record);
const uint8_t* RecordData(const uint8_t* record);
size_t RecordDataLength(const uint8_t* record);

// The count and the count bytes of a text record whose count digits start at `at`: false when the count
// is not a positive hex number or its digits reach `length`. `bytes` gets the bytes without the count.
bool DecodeSRecord(const uint8_t* p, size_t length, size_t at, std::vector<uint8_t>& bytes);

// The value of a hex digit, -1 for any other character.
int HexValue(uint8_t c);

} // namespace romwriter
