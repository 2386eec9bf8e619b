// Finding printers before they are opened: serial and parallel ports by their DOS names, USB printing
// and HID devices through the device tree with their vendor and product ids, and the location id of a
// USB device (the chain of hub ports from its root hub, two base-36 characters per step). Also the
// conversions between location ids, interface paths and instance ids, the printing interface behind a
// spooler port such as USB001, and the fields of IEEE 1284 device ids.
#pragma once

#include "vkccc.h"

#include <cstddef>
#include <cstdint>

namespace vkccc {

// The firmware update interface's device record: a port descriptor and what a search found.
#pragma pack(push, 1)
struct DeviceRecord {
    PortDescriptor port;
    char password[64];
    char displayName[128];
    char firmwareIdPart[64]; // the firmware version text; a HID search puts the firmware id's third field here
    char rawFirmwareVersion[64];
    char modelName[128];
    uint32_t serverValue;
    int16_t revision;
    char boardId[64];
    char firmwareId[64];
    uint8_t reserved846[2];
    void* session;
    int32_t openCount;
    int32_t result;
    uint8_t reserved864[12];
};
#pragma pack(pop)
static_assert(sizeof(DeviceRecord) == 876);
static_assert(offsetof(DeviceRecord, displayName) == 328);
static_assert(offsetof(DeviceRecord, firmwareIdPart) == 456);
static_assert(offsetof(DeviceRecord, modelName) == 584);
static_assert(offsetof(DeviceRecord, firmwareId) == 782);
static_assert(offsetof(DeviceRecord, session) == 848);
static_assert(offsetof(DeviceRecord, result) == 860);

inline constexpr int32_t kRecordUsbPrint = 4;
inline constexpr int32_t kRecordHid = 5;
inline constexpr size_t kLocationIdSize = 64;
inline constexpr size_t kDevicePathSize = 1024;

inline constexpr GUID kUsbPrintInterface = {
    0x28D78FAD, 0x5A12, 0x11D1, {0xAE, 0x5B, 0x00, 0x00, 0xF8, 0x03, 0xA8, 0xC2}};
inline constexpr GUID kUsbHubInterface = {
    0xF18A0E88, 0xC30C, 0x11D0, {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};
// The maker's USB driver.
inline constexpr GUID kVkUsbInterface = {
    0x5DD901C0, 0xBCF4, 0x11D1, {0x97, 0x38, 0x00, 0x80, 0x29, 0xE6, 0xA5, 0xB3}};

// Driver service names of hubs, compared as case-insensitive prefixes of a node's service.
inline constexpr const char* kHubServices[] = {"usbhub",    "usbhub3",  "nusb3hub", "rusb3hub", "flxhcih",
                                               "tihub3",    "etronhub3", "viahub3", "asmthub3", "iusb3hub"};
inline constexpr int kRootHubCapacity = 16;

// Asks a HID device for its IEEE 1284 id text through a device session on the record; 1 when it answered.
// Filled by the firmware update interface; empty, HID devices list without model and firmware id.
using HidDeviceIdHook = int32_t (*)(DeviceRecord* record, char* buffer, int32_t size);
void SetHidDeviceIdHook(HidDeviceIdHook hook);

int32_t QueryComLptDevices(int32_t capacity, DeviceRecord* records, int32_t* count, int32_t kind);
int32_t EnumerateUsbDevices(int32_t capacity, DeviceRecord* records, int32_t* count, const GUID* cls,
                            int32_t recordKind, const int32_t* products, const int32_t* vendors,
                            const char* locationFilter);
// out holds kLocationIdSize characters; empty when none could be computed.
void GetUsbLocationId(const char* instanceId, char* out);
int32_t LocationIdToSymbolicLink(const char* locationId, char* path, int32_t* port);
int32_t SymbolicLinkToLocationId(const char* hubPath, int32_t port, char* out, int32_t size);
// Paths are written into kDevicePathSize bytes; empty when none.
void FindDevicePathByLocationId(const GUID* cls, const char* locationId, char* path, size_t size = kDevicePathSize);
int32_t FindUsbPrintPortPath(const char* portName, char* path);
void FindDevicePathByIndex(const GUID* cls, int32_t index, char* path);
void FindDevicePathByInstanceId(const GUID* cls, const char* instanceId, char* path);
int32_t DevicePathToInstanceId(const char* path, char* out, size_t size);
void GetUsbPrintDeviceID(const char* instanceId, int32_t size, char* buffer);
int32_t ReadUsbPrint1284Id(HANDLE device, int32_t size, char* buffer);
void GetDeviceIdField(const char* key, const char* deviceId, int32_t size, char* buffer);
const GUID* GetHidInterfaceGuid();
char LocationIdDigit(int32_t value);
// A transport's location id into the caller's buffer (at most size bytes with its end): 0, or -1 for
// no buffer.
int32_t CopyLocationId(const char* id, char* buffer, int32_t size, int32_t* length);
// The search's location filter: two characters longer, equal at every full pair's first character.
bool LocationIdMatchesFilter(const char* locationId, const char* filter);

namespace testing {
// The root hub table is built once per process; a test that changes the bus between cases forgets it.
void ForgetRootHubTable();
int32_t RootHubCount();
// Where Setting.ini is looked for instead of beside the module (empty: beside the module again).
void SetSettingsFolder(const char* folder);
} // namespace testing

} // namespace vkccc
