#include "route_dorvik.h"

#include "upi_onpc.h"
#include "upi_snmp.h"

#include "vkr/clock.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace romwriter {

int32_t CNDXUpdateAppCommDorvik::Prepare() {
    NewRecord();
    if (!Package()) {
        FreeRouteRecord();
        return 3;
    }
    if (int32_t e = CommonPrepare(); e != 0) {
        FreeRouteRecord();
        return e;
    }
    return 0;
}

bool CNDXUpdateAppCommDorvik::FirmwareEqual() const {
    const DeviceComponent* device = record_ ? record_->connection.components : nullptr;
    const size_t skip = Package() ? Package()->family.size() : 0;
    for (auto& file : const_cast<CUpiUpdateFile&>(update_).files().entries()) {
        if (file.state != 3)
            continue;
        for (const PackageComponent& z : file.components) {
            if (z.kind.empty())
                break;
            for (const DeviceComponent* d = device; d && d->name[0]; ++d) {
                if (!EqualNoCase(z.kind, d->name))
                    continue;
                const char* version = d->version;
                if (file.port.targetKind == 3)
                    version = std::strlen(version) < skip ? "" : version + skip;
                return EqualNoCase(z.version, version);
            }
        }
    }
    return false;
}

int32_t CNDXUpdateAppCommDorvik::PreCheck() {
    const CNewRcxFile* p = Package();
    if (!record_ || !p)
        return 0xFFFF;
    const bool image = IsImagePackage();
    if (image) {
        if (InUpdateMode())
            return 9;
        if (p->deviceType == 110)
            for (const DeviceComponent* d = record_->connection.components; d && d->name[0]; ++d) {
                const size_t n = std::strlen(d->version), skip = p->family.size();
                if (n <= skip || std::atoi(d->version + skip) < 7606)
                    return 9;
            }
    }
    if (!flagA_ && !flagB_ && !image && FirmwareEqual())
        return kAlreadyCurrent;
    return 0;
}

int32_t CNDXUpdateAppCommDorvik::WaitLoader() {
    if (!record_)
        return 0xFFFF;
    if (flagC_) {
        record_->connection.updateMode = 1;
        return 0;
    }
    CUPISNMP snmp;
    if (int32_t r = snmp.Open(&record_->connection.head); r != 0)
        return r;
    const uint64_t deadline = vkr::clock::deadlineAfter(80000);
    for (;;) {
        if (int32_t r = snmp.QueryFirmwareLoaderState(&record_->connection); r != 0)
            return r;
        if (record_->connection.updateMode)
            return 0;
        if (vkr::clock::nowMs() >= deadline)
            return 16;
        if (int32_t r = snmp.QueryStatus(); r != 0)
            return r;
        Sleep(500);
    }
}

int32_t CNDXUpdateAppCommDorvik::Send() {
    if (FindBlock({"Firmware", "Image"}) < 0 || !record_)
        return 0xFFFF;
    if ((record_->contentFlags & 3) == 2)
        sendResult_ = 0xFFFF;
    else if (Package()->targetKind != 3)
        sendResult_ = 3;
    else
        return SendRawBlock();
    return 0;
}

int32_t CNDXUpdateAppCommDorvik::WalkComponents() {
    record_->connection.updateMode = 0;
    CUPISNMP snmp;
    int32_t r = snmp.Open(&record_->connection.head);
    if (r == 0)
        r = snmp.WalkPrinterTable(&record_->connection, 6);
    if (r != 0)
        return r;
    for (const DeviceComponent* d = record_->connection.components; d && d->name[0]; ++d)
        if (std::strcmp(d->version, "00000000") == 0)
            record_->connection.updateMode = 1;
    return 0;
}

int32_t CNDXUpdateAppCommDorvik::Check() {
    if (!record_ || !Package())
        return 0xFFFF;
    if (sendResult_ != 0)
        return 39;
    if (flagC_ && flagB_)
        return 0;
    BeforeDeadline();
    {
        CUPIONPC udp;
        char version[16] = {};
        if (udp.Open(&record_->connection.head) != 0 || udp.PingVersion(version, 0) != 0)
            return kNotYet;
    }
    if (int32_t r = WalkComponents(); r != 0)
        return r == kSocketTimeoutCode ? kNotYet : 7;
    if (InUpdateMode())
        return 7;
    if (update_.files().Count() <= 0 || flagB_)
        return 0;
    const CNewRcxFile* p = Package();
    if (IsImagePackage()) {
        char name[260] = {};
        CUPISNMP snmp;
        int32_t r = snmp.Open(&record_->connection.head);
        if (r == 0)
            r = p->deviceType == 110   ? snmp.QueryVersionInfo00(name, 6)
                : p->deviceType == 111 ? snmp.QueryVersionInfo03(name, 6)
                                       : 7;
        if (r != 0)
            return r;
        bool found = false;
        for (auto& file : update_.files().entries())
            if (file.state == 3 && file.port.targetKind != 1)
                for (const PackageComponent& z : file.components)
                    found = found || (EqualNoCase(z.kind, "Image") && z.version == name);
        if (!found)
            return 8;
    } else if (!FirmwareEqual()) {
        return 8;
    }
    return VerifyPackageCommands();
}

int CNDXUpdateDorvik::Prepare() {
    if (!LoadAndPrepare())
        return 0;
    const int32_t pre = handler()->PreCheck();
    if (pre == kAlreadyCurrent) {
        ReportState(0);
        return 0;
    }
    Progress(kPhasePrepare, 400);
    if (pre != 0) {
        ReportFailure(pre);
        return 0;
    }
    Progress(kPhasePrepare, 600);
    if (handler()->InUpdateMode())
        return 1;
    Progress(kPhasePrepare, 800);
    if (int32_t e = handler()->WaitLoader(); e != 0) {
        ReportFailure(e);
        return 0;
    }
    Progress(kPhasePrepare, 1000);
    return 1;
}

int CNDXUpdateDorvik::Send() {
    if (!handler_) {
        ReportState(static_cast<uint32_t>(kStateRawFirmware) << 16 | kNoHandler);
        return 0;
    }
    const bool image = handler()->IsImagePackage();
    const uint16_t sending = image ? kStateRawImage : kStateRawFirmware;
    if (!handler()->Package() || handler()->Package()->targetKind != 3) {
        ReportState(static_cast<uint32_t>(sending) << 16 | 3);
        return 0;
    }
    ReportStep(sending);
    if (int32_t e = handler()->Send(); e != 0) {
        ReportFailure(e);
        return 0;
    }
    ReportStep(image ? kStateRawImageSent : kStateRawFirmwareSent);
    return 1;
}

CNDXUpdateBase* MakeDorvikRoute(CNDXWinLocalPrinterInfo* target, const char* const* files, int32_t fileCount,
                                const UpdateSettings& s) {
    return new CNDXUpdateDorvik(target, new CNDXUpdateAppCommDorvik(target, files, fileCount, s.routeFlagA,
                                                                    s.routeFlagB, s.routeFlagC, s.routeFlagD));
}

} // namespace romwriter
