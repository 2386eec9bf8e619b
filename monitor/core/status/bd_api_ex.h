// Commands and replies on one channel of the bidirectional library: locally as they are, and over the
// network channel inside SNMP v1 requests to the printer's print server.
#pragma once

#include "bd_api.h"
#include "snmp_packet.h"

#include <atomic>
#include <vector>

// Reply buffers are allocated with new[] and belong to the caller (FreeReply).
class CBdApiEx : public CBdApiChannel {
public:
    CBdApiEx(int kind, const WCHAR* name, uint32_t channel, uint32_t mode);
    // Closes the channel when it is open.
    ~CBdApiEx() override;

    // The reply length, 0 for no reply, or a negative code (-16 without an open channel).
    int CommonBDSend(const BYTE* bytes, int length, BYTE** reply);
    virtual int GetPrinterReply(BYTE** reply);
    virtual int GetCsicReplacementReset(BYTE** reply);
    static void FreeReply(BYTE* reply) { delete[] reply; }

protected:
    // Told of every command just before it is sent.
    virtual void Sending(const BYTE* bytes, int length) {
        (void)bytes;
        (void)length;
    }
    // The two receive calls (size, then the bytes), each waiting at most timeout ms.
    int ReceiveTwice(BYTE** reply, uint32_t timeout, const WCHAR* first, const WCHAR* second);
};

class CBdApiEx2 : public CBdApiEx {
public:
    CBdApiEx2(int kind, const WCHAR* name, uint32_t channel, uint32_t mode);

    int GetPrinterReply(BYTE** reply) override;
    int GetCsicReplacementReset(BYTE** reply) override;
    int GetCsicReplacementResetNetWork(BYTE** reply);
    // Always wrapped: the "st" request.
    int GetPrinterStatus(BYTE** reply);
    // 1 a D4 print server that answers, 0 one that does not, -1 no D4 (the type unchanged).
    int CheckPrintServer();

    bool OnNetworkChannel() const { return m_selected && m_selectedChannel == kChannelNetwork; }
    // Whether the commands that may be wrapped go inside SNMP requests.
    bool WrapsCommands() const { return OnNetworkChannel() && m_printServerType == 1; }
    snmp::Config Config() const;

    std::vector<BYTE> BuildLocalRJcommand(uint32_t jobId, BYTE nameType, const BYTE* table, int tableSize) const;
    std::vector<BYTE> BuildNetWkRJcommand(const std::vector<BYTE>& escaped, int tableSize) const;
    // Empty when refused; the refusal is logged.
    std::vector<BYTE> MakeSnmpPacket(const BYTE* command, int length) const;

    std::atomic<int> m_printServerType{-1}; // written by the worker, read by the owner when it queues
    BYTE m_lastErrorStatus = 0;

protected:
    void Sending(const BYTE* bytes, int length) override;

private:
    // The identifier the last wrapped request asked for: only the response naming it is taken.
    std::vector<BYTE> m_askedOid;
    int SendPacket(const std::vector<BYTE>& packet, BYTE** reply);
};

// The command bytes of the table of commands.
namespace bdcmd {
inline constexpr BYTE kEx[] = {0x65, 0x78, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x19, 0x00};
inline constexpr BYTE kSt[] = {0x73, 0x74, 0x01, 0x00, 0x01};
inline constexpr BYTE kTpOn[] = {0x74, 0x70, 0x05, 0x00, 0x00, 0x27, 0x03, 0x07, 0x01};
inline constexpr BYTE kTpOff[] = {0x74, 0x70, 0x05, 0x00, 0x00, 0x27, 0x03, 0x07, 0x00};
} // namespace bdcmd
