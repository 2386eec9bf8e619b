// The PtrSetting route: a settings or firmware block straight to the raw port once the printer is idle.
#pragma once

#include "route_handlers.h"

namespace romwriter {

class CNDXUpdateAppCommPtrSetting : public CNDXUpdateAppComm {
public:
    CNDXUpdateAppCommPtrSetting(CNDXLocalPrinterInfo* target, const char* const* files, int32_t count,
                                int32_t flagA, int32_t flagB, int32_t flagD)
        : CNDXUpdateAppComm(target, files, count, flagA, flagB), flagD_(flagD) {}
    int32_t CheckModel(ConnectionRecord* connection, const uint8_t*, const uint8_t*, _PS_INFO* info,
                       uint32_t*) override {
        return CheckModelName(connection, info, flagD_);
    }
    // No printer traffic: the record and the content flags.
    int32_t Prepare() override;
    // Up to 80 seconds for the printer's status to say idle (4).
    int32_t WaitIdle();
    int32_t Send() { return SendRawBlock(); }
    // The send's end, and the printer's word: its close after the block, else its idle status asked
    // over SNMP (a printer that went silent after the block did not say it took it).
    int32_t Check() override;

private:
    int32_t flagD_;
};

class CNDXUpdatePtrSetting : public CNDXUpdateHandlerRoute {
public:
    CNDXUpdatePtrSetting(CNDXLocalPrinterInfo* target, CNDXUpdateAppCommPtrSetting* handler)
        : CNDXUpdateHandlerRoute(target, handler) {}
    int Prepare() override;
    int Send() override;

private:
    CNDXUpdateAppCommPtrSetting* handler() const { return static_cast<CNDXUpdateAppCommPtrSetting*>(handler_.get()); }
};

CNDXUpdateBase* MakePtrSettingRoute(CNDXWinLocalPrinterInfo* target, const char* const* files, int32_t fileCount,
                                    const UpdateSettings& settings);

} // namespace romwriter
