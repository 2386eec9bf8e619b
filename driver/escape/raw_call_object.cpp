#include "raw_call_object.h"

#include "escape_failure.h"
#include "payload_bytes.h"
#include "pic_module_binding.h"

#include <cstring>

namespace escape {

namespace {
constexpr int32_t kCommand = 300;
constexpr int64_t kRecordOffset = 1040; // two int64 fields and 1024 bytes that are not read
constexpr int32_t kRawBadArgument = 5;
constexpr int32_t kRawNotBound = 8;

// The records Printface reads for each extended command: a header, and for the DEVMODE commands the
// DEVMODE behind it (its dmSize and dmDriverExtra at sizeAt and sizeAt + 2).
struct ExtendedRecord {
    int64_t header;
    int64_t sizeAt; // 0: no DEVMODE follows
};
constexpr ExtendedRecord kNarrow{1040, 36}, kWide{2064, 68}, kStartPage{1032, 0};

} // namespace

bool ExtendedRecordFits(int32_t command, const uint8_t* payload, int32_t size) {
    ExtendedRecord r;
    switch (command) {
    case 0:
    case 3: r = kNarrow; break;
    case 1:
    case 4: r = kWide; break;
    case 2: r = kStartPage; break;
    default: return true; // Printface refuses other numbers before it reads the record
    }
    const int64_t record = int64_t(size) - kRecordOffset;
    if (!r.sizeAt)
        return record >= r.header;
    if (record < r.header + r.sizeAt + 4)
        return false;
    const uint8_t* devmode = payload + kRecordOffset + r.header;
    uint16_t dmSize, dmDriverExtra;
    std::memcpy(&dmSize, devmode + r.sizeAt, 2);
    std::memcpy(&dmDriverExtra, devmode + r.sizeAt + 2, 2);
    return record >= r.header + int64_t(dmSize) + dmDriverExtra;
}

// The record starts at byte 1040 of the payload, so a shorter payload carries none; the reply is
// passed on as the caller gave it.
int32_t RawCallObject::CallExtendedCommand(const CommandCall& call) {
    return AnswerOf(kPicFailures, [&] {
        if (call.command != kCommand || call.inSize <= kRecordOffset || !call.in)
            return kRawBadArgument;
        PicExtendedFn fn = binding_.entries.PIC_ExtendedCommand;
        if (!binding_.Bound() || !fn)
            return kRawNotBound;
        const int32_t command = Low32(call.in);
        if (!ExtendedRecordFits(command, call.in, call.inSize))
            return kRawBadArgument;
        return fn(&binding_.handle, command, Low32(call.in + 8), const_cast<uint8_t*>(call.in + kRecordOffset),
                  call.outSize, call.out);
    });
}

} // namespace escape
