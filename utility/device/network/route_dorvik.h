// The DORVIK route: a printer without print server, brought into its loader over SNMP, sent its block
// over the raw port and checked over UDP and SNMP.
#pragma once

#include "route_handlers.h"

namespace romwriter {

class CNDXUpdateAppCommDorvik : public CNDXUpdateAppComm {
public:
    CNDXUpdateAppCommDorvik(CNDXLocalPrinterInfo* target, const char* const* files, int32_t count, int32_t flagA,
                            int32_t flagB, int32_t flagC, int32_t flagD)
        : CNDXUpdateAppComm(target, files, count, flagA, flagB), flagC_(flagC), flagD_(flagD) {}
    int32_t CheckModel(ConnectionRecord* connection, const uint8_t*, const uint8_t*, _PS_INFO* info,
                       uint32_t*) override {
        return CheckModelName(connection, info, flagD_);
    }
    int32_t Prepare() override;
    // Before sending: 0, 9 (an image the printer cannot take now), 0x80000003 (already current).
    int32_t PreCheck();
    int32_t WaitLoader();
    // 0 when a block was found (its send result is stored), 0xFFFF when none.
    int32_t Send();
    int32_t Check() override;
    bool FirmwareEqual() const;
    bool InUpdateMode() const { return record_ && record_->connection.updateMode; }

private:
    int32_t WalkComponents();

    int32_t flagC_, flagD_;
};

class CNDXUpdateDorvik : public CNDXUpdateHandlerRoute {
public:
    CNDXUpdateDorvik(CNDXLocalPrinterInfo* target, CNDXUpdateAppCommDorvik* handler)
        : CNDXUpdateHandlerRoute(target, handler) {}
    int Prepare() override;
    int Send() override;

private:
    CNDXUpdateAppCommDorvik* handler() const { return static_cast<CNDXUpdateAppCommDorvik*>(handler_.get()); }
};

CNDXUpdateBase* MakeDorvikRoute(CNDXWinLocalPrinterInfo* target, const char* const* files, int32_t fileCount,
                                const UpdateSettings& settings);

} // namespace romwriter
