#include "route_handlers.h"

#include "port9100.h"
#include "route_base.h"
#include "upi_onpc.h"
#include "upi_snmp.h"

#include "vkr/clock.h"
#include "vkr/machine.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

namespace romwriter {

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

int64_t NowSeconds() {
    return vkr::clock::wallMs() / 1000;
}

CNDXUpdateAppComm::CNDXUpdateAppComm(CNDXLocalPrinterInfo* target, const char* const* files, int32_t count,
                                     int32_t flagA, int32_t flagB)
    : target_(target), flagA_(flagA), flagB_(flagB) {
    for (int32_t i = 0; files && i < count; ++i)
        if (files[i])
            names_.emplace_back(files[i]);
}

int32_t CNDXUpdateAppComm::LoadFiles() {
    return update_.LoadPackage(names_);
}

int32_t CNDXUpdateAppComm::FindBlock(std::initializer_list<const char*> kinds) const {
    const CNewRcxFile* p = Package();
    for (int32_t i = 0; p && i < p->GetBlockCount(); ++i)
        for (const char* k : kinds)
            if (EqualNoCase(p->GetBlockEntry(i)->kind, k))
                return i;
    return -1;
}

uint32_t CNDXUpdateAppComm::ContentFlags() const {
    return (FindBlock({"Firmware"}) >= 0 ? 1u : 0u) | (FindBlock({"Web"}) >= 0 ? 2u : 0u);
}

void CNDXUpdateAppComm::NewRecord() {
    FreeRouteRecord();
    record_ = new RouteRecord;
    ConnectionRecordHead& head = record_->connection.head;
    head.kind = 1;
    const char* address = target_ && target_->GetAddress() ? target_->GetAddress() : "";
    std::snprintf(head.address, sizeof head.address, "%s", address);
    std::snprintf(head.rawAddress, sizeof head.rawAddress, "%s", address);
    record_->contentFlags = static_cast<int32_t>(ContentFlags());
}

bool CNDXUpdateAppComm::DeviceHasVersion(const std::string& version, size_t skip) const {
    const DeviceComponent* c = record_ ? record_->connection.components : nullptr;
    for (; c && c->name[0]; ++c) {
        const size_t n = std::strlen(c->version);
        if (EqualNoCase(version, n < skip ? std::string() : std::string(c->version + skip)))
            return true;
    }
    return false;
}

int32_t CNDXUpdateAppComm::CommonPrepare() {
    constexpr int32_t kError = 0xFFFF;
    if (!record_ || !Package())
        return kError;
    RouteRecord& r = *record_;
    ConnectionRecord& c = r.connection;
    c.updateMode = 0;
    r.passwordFlag = 0;
    r.seriesValue = r.secondValue = r.webLevel = 0;
    r.fourthValue = 0;
    if (!c.head.address[0])
        return kError;
    const CNewRcxFile& p = *Package();
    if (p.targetKind == 1 && RunHttpStatusCheck(&r) != 0)
        return 16;

    CUPIONPC udp;
    uint8_t block[kStatusBlockSize] = {};
    int32_t got = udp.Open(&c.head);
    if (got == 0)
        got = udp.QueryCommand00(block, 1);
    if (got != 0 && !c.updateMode)
        return 17;
    delete[] r.statusBlock;
    r.statusBlock = nullptr;
    delete[] c.components;
    c.components = new DeviceComponent[2]();
    if (got == 0) {
        r.statusBlock = new uint8_t[kStatusBlockSize];
        std::memcpy(r.statusBlock, block, kStatusBlockSize);
        std::snprintf(c.head.macText, sizeof c.head.macText, "%02x%02x%02x%02x%02x%02x", block[54], block[55],
                      block[56], block[57], block[58], block[59]);
        std::snprintf(macKey_, sizeof macKey_, "%.12s", c.head.macText);
        firmwareVersion_ = udpGet16(block + 52);
        std::snprintf(c.components[0].name, sizeof c.components[0].name, "Firmware");
        std::snprintf(c.components[0].version, sizeof c.components[0].version, "%02X%02X", block[52], block[53]);
        std::snprintf(c.components[0].text, sizeof c.components[0].text, "%X.%02X", block[52], block[53]);
        const uint16_t classWord = udpGet16(block + 10);
        if (classWord >= 0xE000 && classWord <= 0xEFFF && (classWord & 0xF0FF) == 0xE000) {
            level_ = static_cast<char>(block[68]);
            capabilities_ = udpGet32(block + 72);
            scramble_ = block[70];
        } else {
            level_ = 'D'; // request 5 is not asked
            capabilities_ = 3;
            scramble_ = 0;
        }
    }
    uint8_t reply[kStatusBlockSize] = {};
    if (!c.updateMode && udp.QueryCommand10(reply, scramble_) != 0)
        return 19;
    if (p.targetKind == 1) {
        a6_ = p.series;
        a7_ = p.firmwareValue;
    }
    a8_ = p.webLevel;
    if (!c.updateMode) {
        std::memset(reply, 0, sizeof reply);
        uint32_t code = capabilities_ & 2 ? 0x2000000u : capabilities_ & 8 ? 0x4000000u : 0;
        int32_t e = code == 0x2000000u ? udp.QueryCommand2000000(reply, scramble_, 1)
                    : code ? udp.QueryCommand4000000(reply, scramble_) : kError;
        if (e != 0 || ExtractModelName(reply, sizeof reply, code, c.modelName, sizeof c.modelName) != 0)
            return 21;
    }
    uint8_t reply5[kStatusBlockSize] = {};
    const bool have5 = level_ > '0' && level_ <= '9';
    if (have5) {
        if (udp.QueryCommand05(reply5, scramble_) != 0)
            return 18;
        r.seriesValue = udpGet32(reply5 + 14);
        r.secondValue = udpGet32(reply5 + 18);
        r.webLevel = udpGet32(reply5 + 22);
        r.fourthValue = udpGet16(reply5 + 26);
    }
    _PS_INFO info{};
    uint32_t webLevel = r.webLevel;
    if (CheckModel(&c, r.statusBlock, have5 ? reply5 : nullptr, &info, &webLevel) != 0)
        return 4;
    r.printServerKind = info.kind;
    if (r.printServerKind == 255) {
        CUPISNMP snmp;
        if (snmp.Open(&c.head) != 0 || snmp.WalkPrinterTable(&c, 6) != 0)
            return 40;
        for (const DeviceComponent* d = c.components; d && d->name[0]; ++d)
            if (std::strcmp(d->version, "00000000") == 0)
                c.updateMode = 1;
    }
    // The package reader takes target kinds 1, 3 and 7 only, so kind 2 never reaches this test.
    if (p.targetKind == 2) {
        char prefix[260] = {};
        p.GetA4Text(prefix, sizeof prefix);
        bool found = false;
        for (const DeviceComponent* d = c.components; d && d->name[0] && !found; ++d)
            found = std::strncmp(d->version, prefix, std::strlen(prefix)) == 0;
        if (!found)
            return 4;
    }
    if (r.printServerKind == 255)
        r.passwordFlag = 0;
    else if (c.updateMode)
        r.passwordFlag = 1;
    else if (udp.SendSetRequest(nullptr, &r.passwordFlag, 0) != 0)
        return 24;
    // Web content goes only through a print server's web side; a printer without one cannot take a
    // package of web content alone (the PrintServer route sends it as its web-only mode).
    if ((r.contentFlags & 3) == 2 && r.printServerKind == 255)
        return 4;
    return 0;
}

int32_t CNDXUpdateAppComm::CheckModelName(const ConnectionRecord* connection, _PS_INFO* info,
                                          int32_t flagD) const {
    const CNewRcxFile* p = Package();
    if (!p || !connection)
        return 0xFFFF;
    // Kind 2 is kept as the check was made, although the package reader refuses it.
    if (p->targetKind != 2 && p->targetKind != 3)
        return 0;
    const std::string model = connection->modelName;
    if (!flagD) {
        bool found = p->deviceType == 111 && model.rfind("VK-R2150", 0) == 0;
        const std::string list = p->GetModelNameString();
        for (size_t at = 0; !found && at <= list.size();) {
            size_t comma = list.find(',', at);
            if (comma == std::string::npos)
                comma = list.size();
            found = list.compare(at, comma - at, model) == 0 && !model.empty();
            at = comma + 1;
        }
        if (!found)
            return 4;
    }
    if (info) {
        *info = _PS_INFO{};
        std::snprintf(info->typeName, sizeof info->typeName, "%s", model.c_str());
        info->kind = 255;
    }
    return 0;
}

int32_t CNDXUpdateAppComm::SendRawBlock() {
    const int32_t index = FindBlock({"Firmware", "Image"});
    if (index < 0 || !record_)
        return 3;
    uint32_t offset = 0, size = 0;
    CNewRcxFile reader(Package()->path());
    if (reader.IsRcxFile() != 0 || reader.Parse() != 0 || reader.GetBlockOffset(index, &offset, &size) != 0) {
        sendResult_ = 3;
        return 0;
    }
    TargetProgress progress(target_);
    CPORT9100 port(&progress);
    sendResult_ = static_cast<uint16_t>(
        port.SendPackageBlock(record_->connection.head.rawAddress, Package()->path().c_str(), offset, size));
    sendAcknowledged_ = sendResult_ == 0 && port.Acknowledged();
    return 0;
}

int32_t CNDXUpdateAppComm::VerifyPackageCommands() {
    const CNewRcxFile* p = Package();
    if (!p || !record_)
        return 0xFFFF;
    for (int32_t i = 0; i < p->GetE5CommandCount(); ++i) {
        const CRcxE5Command* line = p->GetE5Command(i);
        if (!line)
            return 8;
        if (line->kind == 0) {
            CUPISNMP snmp;
            SnmpVarBindReply reply{};
            if (int32_t r = snmp.Open(&record_->connection.head); r != 0)
                return r;
            if (int32_t r = snmp.GetOid(line->command.data(), static_cast<int32_t>(line->command.size()), &reply, 6);
                r != 0)
                return r;
            if (reply.valueLength != static_cast<int32_t>(line->reply.size()) + 1 || reply.value[0] != 0 ||
                std::memcmp(reply.value + 1, line->reply.data(), line->reply.size()) != 0)
                return 8;
        } else if (line->kind == 1) {
            CPORT9100 port;
            std::vector<uint8_t> reply(4096);
            int32_t length = static_cast<int32_t>(reply.size());
            if (int32_t r = port.SendCommand(record_->connection.head.rawAddress, line->command.data(),
                                             static_cast<int32_t>(line->command.size()), reply.data(), &length, 20000);
                r != 0)
                return r;
            if (length != static_cast<int32_t>(line->reply.size()) ||
                std::memcmp(reply.data(), line->reply.data(), line->reply.size()) != 0)
                return 8;
        } else {
            return 8;
        }
    }
    return 0;
}

void CNDXUpdateAppComm::WaitAfterSend() {
    const CNewRcxFile* p = Package();
    if (p && p->b1 != 0 && target_) {
        // The package's seconds, each shortened by the machine's "romwriter_restart_second_ms" for tests
        // that drive the programs, as the local update's restart wait is.
        const int64_t total = static_cast<int64_t>(p->b3) *
                              vkr::machine::millisecondsSetting("romwriter_restart_second_ms", 1000);
        target_->ReportProgress(kPhaseWaitBegin, 0, 0);
        const uint64_t start = vkr::clock::nowMs();
        for (uint64_t elapsed = 0; static_cast<int64_t>(elapsed) < total; elapsed = vkr::clock::nowMs() - start) {
            target_->ReportProgress(kPhaseWaiting, static_cast<int32_t>(elapsed * 1000 / static_cast<uint64_t>(total)),
                                    total);
            Sleep(500);
        }
        target_->ReportProgress(kPhaseWaiting, 1000, total);
    }
    checkDeadline_ = 0;
}

bool CNDXUpdateAppComm::BeforeDeadline() {
    if (checkDeadline_ == 0) {
        checkTimeout_ = Package() ? Package()->b4 : 150;
        checkDeadline_ = NowSeconds() + checkTimeout_;
    }
    return NowSeconds() < checkDeadline_;
}

void CNDXUpdateAppComm::ReportCheckProgress() {
    if (!target_)
        return;
    const int64_t t = checkTimeout_;
    int64_t perMille = 0;
    if (t >= 1) {
        int64_t elapsed = NowSeconds() - (checkDeadline_ - t);
        perMille = std::min(std::max<int64_t>(elapsed, 0), t) * 1000 / t;
    }
    target_->ReportProgress(kPhaseChecking, static_cast<int32_t>(perMille), t * 1000);
}

} // namespace romwriter

namespace romwriter {

bool CNDXUpdateHandlerRoute::Load(int32_t before, int32_t after) {
    ReportStep(kStateLoading);
    Progress(kPhasePrepare, 0);
    if (!handler_) {
        ReportFailure(kNoHandler);
        return false;
    }
    Progress(kPhasePrepare, before);
    if (int32_t e = handler_->LoadFiles(); e != 0) {
        ReportFailure(e);
        return false;
    }
    Progress(kPhasePrepare, after);
    return true;
}

bool CNDXUpdateHandlerRoute::LoadAndPrepare() {
    if (!Load(100, 200))
        return false;
    ReportStep(kStatePreparing);
    if (int32_t e = handler_->Prepare(); e != 0) {
        ReportFailure(e);
        return false;
    }
    ReportStep(kStatePrepared);
    Progress(kPhasePrepare, 300);
    return true;
}

int CNDXUpdateHandlerRoute::Check() {
    ReportStep(kStateChecking);
    if (!handler_) {
        ReportFailure(kNoHandler);
        return 1;
    }
    const int32_t r = handler_->Check();
    const bool before = handler_->BeforeDeadline();
    handler_->ReportCheckProgress();
    if ((r == kNotYet || r == kNotYetEither) && before) {
        ReportStep(kStateChecked);
        return 2;
    }
    if (r == 0) {
        ReportStep(kStateChecked);
        ReportState(0);
        return 0;
    }
    ReportFailure(NotYetError(r));
    return 1;
}

} // namespace romwriter
