/*
 * Sends commands over an open channel and collects the replies, either as raw bytes or, on the
 * network channel, wrapped in SNMP requests. CommonBDSend is the common path: it tells the Sending
 * hook, sends, and then calls the virtual GetPrinterReply. CBdApiEx2 overrides both, noting in
 * Sending the identifier a request asks for and taking in GetPrinterReply only the response that
 * names it. A channel must have been selected and opened before a command is sent, and
 * CheckPrintServer must have found type 1 before GetCsicReplacementReset wraps its command.
 */
#include "bd_api_ex.h"

#include "base_info.h"
#include "ber_reader.h"
#include "c_func_log.h"

#include <chrono>
#include <cstring>
#include <new>
#include <string>

namespace {

void dump(CFuncLog& log, const BYTE* data, size_t count, const WCHAR* caption) {
    if (IsFuncLogOn() && data && count)
        log.WriteHexDump(data, int(count), caption);
}

// The identifier of the single binding of a request we built.
std::vector<BYTE> requestOid(const std::vector<BYTE>& packet) {
    // A request and a response share the same layout, so the response parser reads our own packet
    // too. An unreadable packet or a count of bindings other than 1 gives an empty identifier,
    // which GetPrinterReply treats as no filter.
    ber::Response request;
    if (!ber::ParseResponse(packet.data(), packet.size(), request) || request.bindings.size() != 1)
        return {};
    return request.bindings[0].oid;
}

} // namespace

CBdApiEx::CBdApiEx(int kind, const WCHAR* name, uint32_t channel, uint32_t mode)
    : CBdApiChannel(kind, name, channel, mode) {}

CBdApiEx::~CBdApiEx() {
    // Closing has to happen here, since the base destructors may unload the library that holds the
    // close call.
    CloseChannel();
}

int CBdApiEx::CommonBDSend(const BYTE* bytes, int length, BYTE** reply) {
    CFuncLog log(u"CBdApiEx::CommonBDSend");
    if (reply)
        *reply = nullptr;
    if (m_openChannel < 0)
        return kBdNotOpen;
    Sending(bytes, length);
    log.Write(u"BDSend : before\n");
    const int result = BDSend(m_openChannel, bytes, length);
    log.Write(u"BDSend : after\n");
    log.Write(u"Result : %d\n", result);
    if (result < 0)
        return result;
    return GetPrinterReply(reply);
}

int CBdApiEx::ReceiveTwice(BYTE** reply, uint32_t timeout, const WCHAR* first, const WCHAR* second) {
    CFuncLog log(u"CBdApiEx::GetPrinterReply");
    *reply = nullptr;
    int32_t size = 0;
    // The first call only asks for the size, and kBdNoBuffer is its expected answer. The time-out
    // applies to both calls, so the wait can reach twice its value: 10 seconds for the 5000 ms of
    // CBdApiEx::GetPrinterReply.
    int result = BDReceive(m_openChannel, nullptr, &size, timeout);
    if (first)
        log.Write(u"%s : iResult = %d, iSize = %d\n", first, result, size);
    if (result == kBdNothing)
        return 0;
    if (result < 0 && result != kBdNoBuffer)
        return result;
    if (size < 0)
        return kBdFailed;
    BYTE* buffer = new (std::nothrow) BYTE[size_t(size) + 1]();
    if (!buffer)
        return kBdNoBuffer;
    result = BDReceive(m_openChannel, buffer, &size, timeout);
    if (second)
        log.Write(u"%s : iResult = %d, iSize = %d\n", second, result, size);
    else
        log.Write(u"iResult = %d, iSize = %d\n", result, size);
    if (result < 0 || size <= 0) {
        delete[] buffer;
        return result == kBdNothing || result >= 0 ? 0 : result;
    }
    *reply = buffer;
    return size;
}

int CBdApiEx::GetPrinterReply(BYTE** reply) {
    if (!reply)
        return kBdFailed;
    return ReceiveTwice(reply, 5000, nullptr, nullptr);
}

int CBdApiEx::GetCsicReplacementReset(BYTE** reply) {
    return CommonBDSend(bdcmd::kEx, int(sizeof bdcmd::kEx), reply);
}

CBdApiEx2::CBdApiEx2(int kind, const WCHAR* name, uint32_t channel, uint32_t mode)
    : CBdApiEx(kind, name, channel, mode) {}

snmp::Config CBdApiEx2::Config() const {
    const CBaseInfo& info = BaseInfo();
    // The context's printer name comes first; this channel's own name stands in only for kind 1,
    // since for kind 0 it is a port name.
    const WCHAR* printer = !info.m_printerName.IsEmpty() ? info.m_printerName.GetString()
                           : m_nameKind == 1                ? m_name
                                                            : nullptr;
    return snmp::ConfigFor(info.m_driverName.IsEmpty() ? nullptr : info.m_driverName.GetString(),
                           info.m_modelId.IsEmpty() ? nullptr : info.m_modelId.GetString(), printer);
}

std::vector<BYTE> CBdApiEx2::MakeSnmpPacket(const BYTE* command, int length) const {
    CFuncLog log(u"CBdApiEx2::MakeSnmpPacket");
    const snmp::Config config = Config();
    BYTE enterprise[2];
    if (!snmp::EnterpriseBytes(config.enterprise, enterprise)) {
        log.Write(u"enterprise number %u out of range\n", config.enterprise);
        return {};
    }
    std::vector<BYTE> packet = length > 0 ? snmp::MakeSnmpPacket(config, command, size_t(length)) : std::vector<BYTE>();
    if (packet.empty()) {
        log.Write(u"command of %d bytes refused: the packet would not fit\n", length);
        return {};
    }
    log.Write(u"packet length = %d\n", int(packet.size()));
    dump(log, packet.data(), packet.size(), u"packet : ");
    return packet;
}

std::vector<BYTE> CBdApiEx2::BuildLocalRJcommand(uint32_t jobId, BYTE nameType, const BYTE* table,
                                                 int tableSize) const {
    return snmp::BuildLocalRjCommand(jobId, nameType, table, tableSize > 0 ? size_t(tableSize) : 0);
}

std::vector<BYTE> CBdApiEx2::BuildNetWkRJcommand(const std::vector<BYTE>& escaped, int tableSize) const {
    CFuncLog log(u"CBdApiEx2::BuildNetWkRJcommand");
    std::vector<BYTE> packet = snmp::BuildNetworkRjCommand(Config(), escaped, tableSize > 0 ? size_t(tableSize) : 0);
    if (packet.empty())
        log.Write(u"rj command refused: enterprise number out of range or the packet would not fit\n");
    return packet;
}

int CBdApiEx2::SendPacket(const std::vector<BYTE>& packet, BYTE** reply) {
    if (reply)
        *reply = nullptr;
    if (m_openChannel < 0)
        return kBdNotOpen;
    if (packet.empty())
        return kBdFailed;
    return CommonBDSend(packet.data(), int(packet.size()), reply);
}

void CBdApiEx2::Sending(const BYTE* bytes, int length) {
    // Cleared first, so a raw command does not leave the filter of an earlier request behind. 0x30
    // is the BER sequence tag that opens an SNMP message; a command such as kSt begins with 0x73
    // and sets no identifier.
    m_askedOid.clear();
    if (OnNetworkChannel() && bytes && length > 0 && bytes[0] == 0x30)
        m_askedOid = requestOid(std::vector<BYTE>(bytes, bytes + length));
}

int CBdApiEx2::GetPrinterReply(BYTE** reply) {
    if (!reply)
        return kBdFailed;
    if (!OnNetworkChannel())
        return CBdApiEx::GetPrinterReply(reply);
    CFuncLog log(u"CBdApiEx2::GetPrinterReply");
    *reply = nullptr;
    // Datagrams that answer something else (a late answer to an earlier request) are dropped; the
    // receive goes on until its time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
    for (;;) {
        // Each pass starts with only what is left of the 2000 ms; rounding up turns a remainder of
        // 0.4 ms into 1 instead of ending the wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return 0;
        BYTE* packet = nullptr;
        const int size = ReceiveTwice(&packet, uint32_t(left), u"BDReceive(1st)", u"BDReceive(2nd)");
        if (size <= 0)
            return size;
        dump(log, packet, size_t(size), u"received : ");
        ber::Response response;
        const bool parsed = ber::ParseResponse(packet, size_t(size), response);
        delete[] packet;
        if (!parsed) {
            log.Write(u"Packet result error\n");
            return 0;
        }
        // 0xA2 is the SNMP GetResponse tag. With an empty m_askedOid the identifier is not
        // compared.
        if (response.pduTag != 0xA2 || response.bindings.size() != 1 ||
            (!m_askedOid.empty() && response.bindings[0].oid != m_askedOid)) {
            log.Write(u"a response to another request is dropped\n");
            continue;
        }
        if (response.errorStatus != 0 || response.errorIndex != 0) {
            m_lastErrorStatus = response.errorStatus;
            log.Write(u"Packet error : error status = %d, error index = %d\n", response.errorStatus,
                      response.errorIndex);
            return 0;
        }
        const std::vector<BYTE>& value = response.bindings[0].value;
        if (value.size() < 2)
            return 0;
        BYTE* out = new (std::nothrow) BYTE[value.size()]();
        if (!out)
            return kBdNoBuffer;
        // The first byte of the value is dropped. A value of 6 bytes gives a reply of 5, and the
        // sixth byte of the zeroed buffer stays 0 behind it.
        std::memcpy(out, value.data() + 1, value.size() - 1);
        *reply = out;
        return int(value.size() - 1);
    }
}

int CBdApiEx2::GetCsicReplacementReset(BYTE** reply) {
    if (reply)
        *reply = nullptr;
    if (m_openChannel < 0)
        return kBdNotOpen;
    // Raw sending is open to the local command channel only; a network channel whose print server
    // type is not 1 gets -1.
    if (WrapsCommands())
        return GetCsicReplacementResetNetWork(reply);
    if (m_selected && m_selectedChannel == kChannelLocalCommand)
        return CommonBDSend(bdcmd::kEx, int(sizeof bdcmd::kEx), reply);
    return kBdFailed;
}

int CBdApiEx2::GetCsicReplacementResetNetWork(BYTE** reply) {
    return SendPacket(MakeSnmpPacket(bdcmd::kEx, int(sizeof bdcmd::kEx)), reply);
}

int CBdApiEx2::GetPrinterStatus(BYTE** reply) {
    // Does not ask WrapsCommands, because CheckPrintServer uses this request to find out the type
    // that WrapsCommands depends on.
    return SendPacket(MakeSnmpPacket(bdcmd::kSt, int(sizeof bdcmd::kSt)), reply);
}

int CBdApiEx2::CheckPrintServer() {
    CFuncLog log(u"CBdApiEx2::CheckPrintServer");
    if (!OnNetworkChannel())
        return -1;
    const CRefString id = GetDeviceID(m_nameKind, m_name);
    std::u16string text(id.GetString(), size_t(id.GetLength()));
    std::u16string commands;
    const size_t cmd = text.find(u"CMD:");
    if (cmd != std::u16string::npos) {
        // For "CMD:A,D4;" the search is limited to "A,D4", so a D4 elsewhere in the ID does not
        // count. A list without a closing ';' runs to the end of the text.
        const size_t end = text.find(u';', cmd + 4);
        commands = text.substr(cmd + 4, end == std::u16string::npos ? std::u16string::npos : end - cmd - 4);
    }
    if (commands.find(u"D4") == std::u16string::npos)
        return -1;
    BYTE* reply = nullptr;
    const int answer = GetPrinterStatus(&reply);
    FreeReply(reply);
    // No reply and an error both give 0; only the early returns of -1 leave m_printServerType as
    // it was.
    const int type = answer > 0 ? 1 : 0;
    m_printServerType = type;
    log.Write(u"result : Print Server Type = %d\n", type);
    return type;
}
