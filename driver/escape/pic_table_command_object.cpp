#include "pic_table_command_object.h"

#include "escape_failure.h"

namespace escape {

namespace {
constexpr int32_t kFirst = 200, kLast = 245;
constexpr int32_t kNoOperation = 204; // answers success and does nothing
constexpr int32_t kBadArgument = 5;
constexpr int32_t kNotBound = 8;
} // namespace

// No table can be copied before a printer is bound, so every slot that a command would call is empty.
int32_t PicTableCommandObject::Dispatch(const CommandCall& call) {
    return AnswerOf(kPicFailures, [&] {
        if (call.command < kFirst || call.command > kLast)
            return kBadArgument;
        return call.command == kNoOperation ? 0 : kNotBound;
    });
}

} // namespace escape
