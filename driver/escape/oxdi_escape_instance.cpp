#include "oxdi_escape_instance.h"

#include "escape_failure.h"

namespace escape {

namespace {
constexpr int32_t kNoPrinter = -7;
} // namespace

// No command of the device-data interface is served yet: open fails like every other, so no session
// is left behind.
int32_t OxdiEscapeInstance::Dispatch(int64_t, const CommandCall&) {
    return AnswerOf(kOxdiFailures, [] { return kNoPrinter; });
}

} // namespace escape
