// The SNMP version 1 client on UDP port 161: the printer's device commands under the maker's command
// arc, its component table and a print server's system object identifier.
#pragma once

#include "snmp_message.h"
#include "socket_proc.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace romwriter {

// One variable binding of a reply.
struct SnmpVarBindReply {
    uint8_t oid[256];
    int32_t oidLength;
    uint8_t value[256];
    int32_t valueLength;
};
static_assert(sizeof(SnmpVarBindReply) == 520);

inline constexpr int32_t kSnmpReceiveBuffer = 260;
inline constexpr int32_t kSnmpRequestMax = 512;

// [SNMP] of Setting.ini: the community and the enterprise number of the command arcs.
struct SnmpSettings {
    std::string community;
    uint32_t enterprise;
};
SnmpSettings ReadSnmpSettings();
// The folder of the module this code is linked into, with its separator (empty when unknown).
std::string ModuleFolder();
// Where Setting.ini is read (empty: beside this module).
void SetSnmpSettingFile(const std::string& path);

// The arc's bytes (OID content) followed by `tail` sub-identifiers.
std::vector<uint8_t> SnmpEnterpriseOid(uint32_t enterprise, std::initializer_list<uint32_t> tail);
// The command OID of device command bytes: the arc, .1.2.2.44.1.1.2.1, one sub-identifier per byte.
std::vector<uint8_t> SnmpCommandOid(uint32_t enterprise, const uint8_t* command, int32_t length);

class CUPISNMP {
public:
    CUPISNMP();
    virtual ~CUPISNMP();
    CUPISNMP(const CUPISNMP&) = delete;
    CUPISNMP& operator=(const CUPISNMP&) = delete;

    int32_t Open(const ConnectionRecordHead* record, int32_t keepConnect = 0);
    // A message with one binding {OID, NULL} into `out` (at most 512 bytes); 0 or 0xFFFF.
    int32_t BuildSnmpRequest(uint8_t pduTag, uint8_t requestId, const uint8_t* oid, int32_t oidLength, uint8_t* out,
                             int32_t* length);
    // A valid reply without an SNMP error and with exactly one binding, into `reply`; with `expectedId`
    // (0-255) it must answer that request. 0 or 0xFFFF.
    int32_t ParseSnmpReply(const uint8_t* bytes, int32_t length, SnmpVarBindReply* reply, int32_t expectedId = -1);

    int32_t QueryFirmwareLoaderState(ConnectionRecord* record);
    // The version name (at least 18 bytes).
    int32_t QueryVersionInfo00(char* name, int32_t tries);
    int32_t QueryVersionInfo03(char* name, int32_t tries);
    int32_t QueryStatus();
    int32_t QueryStatus2(int32_t* status, int32_t* error);
    int32_t GetOid(const uint8_t* command, int32_t length, SnmpVarBindReply* reply, int32_t tries);
    // The serial number text (new[], the caller's), or none.
    char* GetFixedOidText();
    // The print server's type from its system object identifier (text of `size` bytes).
    int32_t GetSysObjectText(char* text, size_t size);
    int32_t WalkPrinterTable(ConnectionRecord* record, int32_t tries);

    CSocketProc* Socket() const { return socket_.get(); }
    const SnmpSettings& Settings() const { return settings_; }

private:
    // Sends the request (up to `tries` times on time-outs) and waits for the reply of the same id.
    int32_t Exchange(uint8_t pduTag, const std::vector<uint8_t>& oid, int32_t tries, std::atomic<uint32_t>& counter,
                     SnmpMessage& reply, DWORD pauseMs = 0);
    int32_t AwaitReply(uint8_t id, SnmpMessage& reply);
    // The status command's type-1 and type-2 fields (-1 when absent).
    int32_t StatusFields(std::atomic<uint32_t>& counter, int32_t* status, int32_t* error);
    // A device command's value with one leading zero byte dropped.
    int32_t Command(const uint8_t* command, int32_t length, int32_t tries, std::atomic<uint32_t>& counter,
                    SnmpVarBindReply& reply);

    std::unique_ptr<CSocketProc> socket_;
    uint8_t receive_[kSnmpReceiveBuffer] = {};
    ConnectionRecordHead record_;
    int32_t keepConnect_ = 0;
    SnmpSettings settings_;
};

} // namespace romwriter
