// libFuzzer target: the printer's replies the manager reads, as a setting reply for each slot's code
// and as a binary status reply.
#include "calibrix_manager.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int n = static_cast<int>(size > 4096 ? 4096 : size);
    for (const calibrixmgr::SlotInfo& s : calibrixmgr::kSlotTable) {
        int32_t value = 0;
        calibrixmgr::ParseSettingReply(data, n, s.readCode, &value);
    }
    calibrixmgr::PrinterState state;
    calibrixmgr::ParseStatusItems(data, n, state);
    calibrixmgr::PrinterErrorToResult(state.error);
    return 0;
}
