// Fuzz entry: any bytes as a printer's status reply, through both reply readers and the status number.
#include "status_info.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PrinterStatusRecord record;
    if (CStatusInfo::ConvertStatusInfo(&record, data, static_cast<DWORD>(size))) {
        CStatusInfo::DeriveBits(record);
        (void)CStatusInfo::GetStatusNo(&record);
    }
    // Each reader on its own, also for a reply whose header names the other form.
    InitStatusRecord(record);
    CStatusInfo::ConvertBinaryStatus(&record, data, static_cast<DWORD>(size));
    InitStatusRecord(record);
    if (size >= 9)
        CStatusInfo::ConvertAsciiStatus(&record, data, static_cast<DWORD>(size));
    return 0;
}
