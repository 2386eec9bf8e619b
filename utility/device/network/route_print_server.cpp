#include "route_print_server.h"

#include "upi_onpc.h"
#include "upi_snmp.h"

#include <cctype>
#include <cstring>

namespace romwriter {

int32_t CNDXUpdateAppCommPrintServer::Prepare() {
    NewRecord();
    if (!Package()) {
        FreeRouteRecord();
        return 3;
    }
    record_->printServerKind = 0;
    if (int32_t e = CommonPrepare(); e != 0) {
        FreeRouteRecord();
        return e;
    }
    if (!flagA_ && !flagB_)
        for (auto& file : update_.files().entries())
            if (file.state == 3 && file.port.targetKind == 1)
                for (const PackageComponent& z : file.components)
                    if (EqualNoCase(z.kind, "Firmware") && DeviceHasVersion(z.version, 0))
                        return kAlreadyCurrent;
    return 0;
}

bool CNDXUpdateAppCommPrintServer::CurrentFamily(const uint8_t* statusBlock) const {
    return statusBlock && udpGet16(statusBlock + 10) == 0xE000 && level_ >= '1';
}

int32_t CNDXUpdateAppCommPrintServer::SeriesCheck(const uint8_t* statusBlock, const uint8_t* reply5) {
    uint32_t series = 0, web = 0;
    if (CurrentFamily(statusBlock) && reply5 && udpGet32(reply5 + 14) && udpGet32(reply5 + 18)) {
        series = udpGet32(reply5 + 14);
        web = udpGet32(reply5 + 22);
    } else {
        const PrintServerCompatRow* row = nullptr;
        for (const auto& r : PrintServerCompatTable)
            if (r.kind == record_->printServerKind && r.lowestVersion <= firmwareVersion_) {
                row = &r;
                break;
            }
        if (!row)
            return 4;
        series = row->series;
        web = row->webLevel;
    }
    if (static_cast<uint32_t>(a6_) != series)
        return 4;
    record_->webLevel = web;
    return 0;
}

int32_t CNDXUpdateAppCommPrintServer::WebCheck(const uint8_t* statusBlock, const uint8_t* reply5) const {
    if (CurrentFamily(statusBlock))
        return reply5 && static_cast<uint32_t>(a8_) == udpGet32(reply5 + 22) ? 0 : 4;
    if (a8_ == 9)
        return 4;
    for (const auto& r : PrintServerCompatTable)
        if (r.kind == record_->printServerKind && r.webLevel == static_cast<uint32_t>(a8_))
            return 0;
    return 4;
}

int32_t CNDXUpdateAppCommPrintServer::IdentifyPrintServer(ConnectionRecord* connection, const uint8_t* statusBlock,
                                                          const uint8_t* reply5, _PS_INFO* info, uint32_t*) {
    if (!connection || !info || !record_ || !Package())
        return 0xFFFF;
    *info = _PS_INFO{};
    if (connection->updateMode) {
        if (reply5 && static_cast<uint32_t>(a6_) != udpGet32(reply5 + 14))
            return 4;
        return 0;
    }
    char text[260] = {};
    CUPISNMP snmp;
    if (snmp.Open(&connection->head) != 0 || snmp.GetSysObjectText(text, sizeof text) != 0)
        return 4;
    CPSInfo list;
    _PS_INFO entry{};
    bool found = false;
    for (int32_t more = 1; more > 0 && !found;) {
        more = list.GetNext(&entry);
        found = more >= 0 && entry.typeName[0] && std::strstr(text, entry.typeName);
    }
    if (found) {
        *info = entry;
    } else {
        std::snprintf(info->typeName, sizeof info->typeName, "%s", text);
        info->kind = 7;
    }
    if (Package()->targetKind != 1)
        return 4;
    // The kind decides the table rows of both checks.
    record_->printServerKind = info->kind;
    if (record_->contentFlags & 1)
        return SeriesCheck(statusBlock, reply5);
    return WebCheck(statusBlock, reply5);
}

int32_t CNDXUpdateAppCommPrintServer::ChooseSendMode() const {
    if (!Package() || Package()->targetKind != 1 || !record_)
        return 0;
    const int32_t content = record_->contentFlags & 3;
    if (content == 1)
        return 3;
    if (content == 2)
        return 4;
    if (content != 3)
        return 0;
    if (record_->printServerKind >= 0 && record_->printServerKind <= 3 && !InUpdateMode())
        return 0;
    if (static_cast<uint32_t>(a8_) != record_->webLevel || InUpdateMode() || record_->secondValue == 0xFFFFFFFFu)
        return 1;
    return 2;
}

int32_t CNDXUpdateAppCommPrintServer::SendPassword() {
    if (!record_)
        return 0xFFFF;
    if (!record_->passwordFlag || InUpdateMode())
        return 0;
    CUPIONPC udp;
    if (int32_t r = udp.Open(&record_->connection.head); r != 0)
        return r;
    int32_t flag = 0;
    return udp.SendSetRequest(target_ ? target_->GetPassword() : nullptr, &flag, 1);
}

int32_t CNDXUpdateAppCommPrintServer::AskPasswordFlag() {
    return RunUdpSetRequest(record_, 0);
}

int32_t CNDXUpdateAppCommPrintServer::OpenHttp() {
    http_ = std::make_unique<CUPIHTTP>(&progress_, 1);
    if (int32_t r = http_->Open(&record_->connection.head, record_->connection.updateMode); r != 0)
        return r;
    if (record_->passwordFlag && target_)
        http_->SetPassword(target_->GetPassword());
    return 0;
}

int32_t CNDXUpdateAppCommPrintServer::PrepareHttp() {
    if (int32_t r = OpenHttp(); r != 0)
        return r;
    return http_->GetPage(1);
}

int32_t CNDXUpdateAppCommPrintServer::BlockPlace(const char* kind, uint32_t& offset, uint32_t& size) const {
    const int32_t index = FindBlock({kind});
    if (index < 0)
        return 3;
    CNewRcxFile reader(Package()->path());
    if (reader.IsRcxFile() != 0 || reader.Parse() != 0 || reader.GetBlockOffset(index, &offset, &size) != 0)
        return 3;
    return 0;
}

int32_t CNDXUpdateAppCommPrintServer::UploadFirmware() {
    if (!record_ || !Package())
        return 0xFFFF;
    uint32_t offset = 0, size = 0;
    if (BlockPlace("Firmware", offset, size) != 0 || Package()->targetKind != 1)
        return 3;
    if (record_->printServerKind >= 0 && record_->printServerKind <= 3 && !InUpdateMode())
        return 4;
    if (int32_t r = PrepareHttp(); r != 0)
        return r;
    Sleep(5000);
    const char* path = Package()->path().c_str();
    // A print server may close its side after any reply, so each request has a connection of its own;
    // the last one stays open for its reply.
    if (int32_t r = OpenHttp(); r != 0)
        return r;
    if (int32_t r = http_->PostFirmware(path, 0, offset, size); r != 0)
        return r;
    if (int32_t r = http_->ReadUploadReply(); r != 0)
        return r;
    if (int32_t r = OpenHttp(); r != 0)
        return r;
    if (int32_t r = http_->PostFirmware(path, 1, offset, size); r != 0)
        return r;
    replyRead_ = false;
    record_->contentFlags &= ~1;
    return 0;
}

int32_t CNDXUpdateAppCommPrintServer::UploadWeb() {
    if (!record_ || !Package())
        return 0xFFFF;
    uint32_t offset = 0, size = 0;
    if (BlockPlace("Web", offset, size) != 0)
        return 3;
    CUPIHTTP client(&progress_, 1);
    if (int32_t r = client.Open(&record_->connection.head, record_->connection.updateMode); r != 0)
        return r;
    if (record_->passwordFlag && target_)
        client.SetPassword(target_->GetPassword());
    if (int32_t r = client.PostWebContent(Package()->path().c_str(), offset, size); r != 0)
        return r;
    record_->contentFlags &= ~2;
    return 0;
}

int32_t CNDXUpdateAppCommPrintServer::ReadUploadReply() {
    int32_t r = http_ ? http_->ReadUploadReply() : 0xFFFF;
    if (r == kSocketTimeoutCode || r == 35)
        r = 0;
    http_.reset();
    replyRead_ = true;
    uploadError_ = r;
    return r;
}

int32_t CNDXUpdateAppCommPrintServer::ReadStartPage() {
    return RunHttpStatusCheck(record_) == 0 ? 0 : 16;
}

int32_t CNDXUpdateAppCommPrintServer::Check() {
    if (!record_)
        return 0xFFFF;
    if (uploadError_ != 0)
        return uploadError_;
    BeforeDeadline();
    char version[16] = {};
    {
        CUPIONPC udp;
        if (udp.Open(&record_->connection.head) != 0 || udp.PingVersion(version, 0) != 0)
            return kNotYet;
    }
    if (!flagB_) {
        bool found = false;
        for (auto& file : update_.files().entries())
            for (const PackageComponent& z : file.components)
                found = found || (EqualNoCase(z.kind, "Firmware") && z.version == version);
        if (!found)
            return 8;
    }
    if (RunHttpStatusCheck(record_) != 0)
        return kNotYet;
    if (InUpdateMode())
        return 8;
    return VerifyPackageCommands();
}

bool CNDXUpdatePrintServer::Password() {
    ReportStep(kStatePassword);
    if (handler()->SendPassword() != 0) {
        ReportFailure(6);
        return false;
    }
    ReportStep(kStatePasswordAccepted);
    return true;
}

int CNDXUpdatePrintServer::Prepare() {
    if (!Load(200, 500))
        return 0;
    ReportStep(kStatePreparing);
    const int32_t e = handler()->Prepare();
    if (e == kAlreadyCurrent) {
        ReportStep(kStatePrepared);
        ReportState(0);
        return 0;
    }
    if (e != 0) {
        ReportFailure(e);
        return 0;
    }
    ReportStep(kStatePrepared);
    Progress(kPhasePrepare, 700);
    if (!Password())
        return 0;
    Progress(kPhasePrepare, 1000);
    return 1;
}

bool CNDXUpdatePrintServer::FirmwareUpload() {
    ReportStep(kStateHttpFirmware);
    if (int32_t e = handler()->UploadFirmware(); e != 0) {
        ReportFailure(e);
        return false;
    }
    return true;
}

bool CNDXUpdatePrintServer::WebOnly() {
    ReportStep(kStateWeb);
    if (int32_t e = handler()->UploadWeb(); e != 0) {
        ReportFailure(e);
        return false;
    }
    ReportStep(kStateWebSent);
    ReportState(0);
    return true;
}

int CNDXUpdatePrintServer::Send() {
    if (!handler_) {
        ReportState(static_cast<uint32_t>(kStateWeb) << 16 | kNoHandler);
        return 0;
    }
    switch (handler()->ChooseSendMode()) {
    case 2:
        ReportStep(kStateWeb);
        if (int32_t e = handler()->UploadWeb(); e != 0) {
            ReportFailure(e);
            return 0;
        }
        ReportStep(kStateWebSent);
        [[fallthrough]];
    case 3:
        return FirmwareUpload() ? 1 : 0;
    case 4:
        WebOnly();
        return 0;
    case 1: {
        if (!FirmwareUpload())
            return 0;
        if (int32_t e = handler()->ReadUploadReply(); e != 0) {
            ReportFailure(e);
            return 0;
        }
        ReportStep(kStateHttpFirmwareSent);
        AfterSend();
        ReportStep(kStateChecking);
        int32_t check = handler()->Check();
        while (check == kNotYet && handler()->BeforeDeadline()) {
            ReportStep(kStateChecked);
            Pause();
            ReportStep(kStateChecking);
            check = handler()->Check();
        }
        if (check != 0) {
            ReportFailure(NotYetError(check));
            return 0;
        }
        ReportStep(kStateChecked);
        if (int32_t e = handler()->ReadStartPage(); e != 0) {
            ReportFailure(e);
            return 0;
        }
        if (handler()->InUpdateMode()) {
            ReportFailure(43);
            return 0;
        }
        if (handler()->AskPasswordFlag() != 0) {
            ReportFailure(24);
            return 0;
        }
        if (!Password())
            return 0;
        WebOnly();
        return 0;
    }
    default:
        ReportState(static_cast<uint32_t>(kStateWeb) << 16 | kNoHandler);
        return 0;
    }
}

void CNDXUpdatePrintServer::AfterSend() {
    if (!handler_)
        return;
    if (!handler()->ReplyRead()) {
        if (handler()->ReadUploadReply() != 0)
            return;
        ReportStep(kStateHttpFirmwareSent);
    }
    Sleep(4000);
    handler_->WaitAfterSend();
}

CNDXUpdateBase* MakePrintServerRoute(CNDXWinLocalPrinterInfo* target, const char* const* files, int32_t fileCount,
                                     const UpdateSettings& s) {
    return new CNDXUpdatePrintServer(
        target, new CNDXUpdateAppCommPrintServer(target, files, fileCount, s.routeFlagA, s.routeFlagB));
}

} // namespace romwriter
