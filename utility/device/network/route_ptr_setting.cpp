#include "route_ptr_setting.h"

#include "upi_snmp.h"

#include "vkr/clock.h"

namespace romwriter {

int32_t CNDXUpdateAppCommPtrSetting::Prepare() {
    NewRecord();
    if (!Package()) {
        FreeRouteRecord();
        return 3;
    }
    return 0;
}

int32_t CNDXUpdateAppCommPtrSetting::WaitIdle() {
    if (!record_)
        return 0xFFFF;
    CUPISNMP snmp;
    if (int32_t r = snmp.Open(&record_->connection.head); r != 0)
        return r;
    const uint64_t deadline = vkr::clock::deadlineAfter(80000);
    while (vkr::clock::nowMs() < deadline) {
        int32_t status = -1, error = -1;
        if (int32_t r = snmp.QueryStatus2(&status, &error); r != 0)
            return r;
        if (status == 4)
            return 0;
        if (status != 3 && status != 7)
            return 44;
        Sleep(500);
    }
    return 44;
}

int32_t CNDXUpdateAppCommPtrSetting::Check() {
    if (sendResult_ != 0)
        return 39;
    if (sendAcknowledged_)
        return 0;
    if (!record_)
        return 0xFFFF;
    CUPISNMP snmp;
    if (int32_t r = snmp.Open(&record_->connection.head); r != 0)
        return r;
    int32_t status = -1, error = -1;
    if (int32_t r = snmp.QueryStatus2(&status, &error); r != 0)
        return r == kSocketTimeoutCode ? kNotYet : r;
    return 0;
}

int CNDXUpdatePtrSetting::Prepare() {
    if (!LoadAndPrepare())
        return 0;
    if (int32_t e = handler()->WaitIdle(); e != 0) {
        ReportFailure(e);
        return 0;
    }
    for (int32_t p : {400, 600, 800, 1000})
        Progress(kPhasePrepare, p);
    return 1;
}

int CNDXUpdatePtrSetting::Send() {
    if (!handler_) {
        ReportState(static_cast<uint32_t>(kStateRawFirmware) << 16 | kNoHandler);
        return 0;
    }
    ReportStep(kStateRawFirmware);
    if (int32_t e = handler()->Send(); e != 0) {
        ReportFailure(e);
        return 0;
    }
    ReportStep(kStateRawFirmwareSent);
    return 1;
}

CNDXUpdateBase* MakePtrSettingRoute(CNDXWinLocalPrinterInfo* target, const char* const* files, int32_t fileCount,
                                    const UpdateSettings& s) {
    return new CNDXUpdatePtrSetting(
        target, new CNDXUpdateAppCommPtrSetting(target, files, fileCount, s.routeFlagA, s.routeFlagB, s.routeFlagD));
}

} // namespace romwriter
