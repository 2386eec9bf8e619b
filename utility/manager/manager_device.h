// The manager's printer: the search that selects it (a local port or a network address), the device
// channel and the one-command exchange over the control channel or inside SNMP requests, the version
// and serial number readers, and print files sent as raw spooler jobs.
#pragma once

#include "manager_settings.h"
#include "romwriter_binding.h"
#include "vkccc.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace calibrixmgr {


inline constexpr int kSearchLocal = 1;
inline constexpr int kSearchNetwork = 2;

// Time-outs the local search writes into the selected record.
inline constexpr uint32_t kSelectedWriteTimeoutMs = 2000;

#pragma pack(push, 1)
// The network printer's address as the SNMP client is given it.
struct SnmpTargetRecord {
    int32_t kind;
    char16_t address[520];
    char16_t address2[520];
};
#pragma pack(pop)
static_assert(sizeof(SnmpTargetRecord) == 2084);
static_assert(offsetof(SnmpTargetRecord, address) == 4);
static_assert(offsetof(SnmpTargetRecord, address2) == 1044);

struct SearchState {
    int32_t kind = 0; // 0 none, kSearchLocal, kSearchNetwork
    uint8_t searching = 0, found = 0, otherModel = 0;
};

// The network search object: it opens nothing and finds nothing; only its lifetime is the manager's.
class CSearchUIB {};

// The version text of a "vi" 01 00 00 reply: kMgrOk, kMgrBadValue for a reply of another form,
// kMgrBufferSmall when the text does not fit `chars` (with its zero) or the reply ends too early; in the
// last case the text is stored all the same.
int ReadVersionReply(const uint8_t* reply, int length, char16_t* text, int chars);
// The serial number of a status reply's item 31: kMgrOk, kMgrBadValue for 10 bytes or less,
// kMgrBufferSmall when its data do not stay below `chars`, kMgrNoItem without the item.
int ReadSerialReply(const uint8_t* reply, int length, char16_t* text, int chars);

// The standard TCP/IP port's printer address: a subkey named as the port first, then the first whose
// name or host name contains it; host names looked up. Empty when none.
std::string ResolvePortAddress(const std::u16string& port);

class ManagerDevice {
public:
    // `romwriter` lends the device query; the settings give the product id, driver name and SNMP values.
    ManagerDevice(const RomwriterBinding* romwriter, ManagerSettings settings);
    ~ManagerDevice();
    ManagerDevice(const ManagerDevice&) = delete;
    ManagerDevice& operator=(const ManagerDevice&) = delete;

    int SearchPort(const char16_t* target, const char16_t* devicePath, int kind);
    int CheckPort(int kind);
    int GetDeviceInfo(char16_t* versionText, char16_t* serialText, int versionChars, int serialChars);
    int SendPrnFile(const char16_t* path);

    // The first two steps of the manager's end: the search object and the open transport go.
    void DropSearchAndTransport();
    // Deletes the BDAPI lock when this device created it; later calls do nothing.
    void DeleteBdapiLock();

    int OpenDeviceChannel();
    void CloseDeviceChannel();
    // One command and its reply; `replyLength` holds the capacity and receives the length.
    int Exchange(const uint8_t* command, int length, uint8_t* reply, int* replyLength);
    int SendCommandOverSnmp(const uint8_t* command, int length, uint8_t* reply, int* replyLength);

    const DeviceRecord* selected() const { return selected_.get(); }
    const SnmpTargetRecord* snmpTarget() const { return snmpTarget_.get(); }
    TVKCCC* transport() const { return transport_.get(); }
    SearchState searchState();
    ManagerSettings& settings() { return settings_; }

private:
    int SearchPrinterPorts(const char16_t* target, const char16_t* devicePath);
    int SearchNetworkPrinter(const char16_t* address);
    void SetSearching(bool on);
    // The exchange with the channel opened before and closed after.
    int OneExchange(const uint8_t* command, int length, uint8_t* reply, int* replyLength);

    const RomwriterBinding* romwriter_;
    ManagerSettings settings_;
    std::unique_ptr<DeviceRecord> selected_;
    std::unique_ptr<TVKCCC> transport_;
    std::unique_ptr<SnmpTargetRecord> snmpTarget_;
    std::unique_ptr<CSearchUIB> searchObject_;
    CRITICAL_SECTION lock_;
    SearchState state_;
    bool ownsBdapiLock_ = false;
};

} // namespace calibrixmgr
