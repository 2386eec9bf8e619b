#include "raw_call_object.h"

#include "escape_failure.h"

namespace escape {

namespace {
constexpr int32_t kCommand = 300;
constexpr int32_t kRecordOffset = 1040; // two int64 fields and 1024 bytes that are not read
constexpr int32_t kBadArgument = 5;
constexpr int32_t kNotBound = 8;
} // namespace

// The record starts at byte 1040 of the payload, so a shorter payload carries none. No command binds a
// printer yet, so the extended command is never there to call.
int32_t RawCallObject::CallExtendedCommand(const CommandCall& call) {
    return AnswerOf(kPicFailures, [&] {
        if (call.command != kCommand || call.inSize <= kRecordOffset || !call.in)
            return kBadArgument;
        return kNotBound;
    });
}

} // namespace escape
