/*
 * Finds COM, LPT and USB devices and names each USB device by a location id, a string of digit
 * pairs that tells its place in the hub tree. findHubPort climbs from a device to the nearest hub
 * and finds the port by driver key; locationIdOf repeats this up to a root hub, whose pair comes
 * from a table built on first use. Lookups by location go the other way by working out the id of
 * each candidate. The root table, the user hub name and the HID GUID are shared, each under its
 * own lock.
 */
#include "discovery.h"
#include "hid_binding.h"
#include "setupapi_binding.h"
#include "upi_snmp.h"

#include <winioctl.h>
#include <usbioctl.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

namespace vkccc {

namespace {

std::atomic<HidDeviceIdHook> hidIdHook{nullptr};

// ---- small helpers ----

void copyText(char* out, size_t size, const std::string& s) {
    // Text that does not fit is cut to size - 1 characters, and the result is terminated in either
    // case.
    if (!out || size == 0)
        return;
    size_t n = s.size() < size - 1 ? s.size() : size - 1;
    std::memcpy(out, s.data(), n);
    out[n] = 0;
}

bool startsNoCase(const char* text, const char* prefix) {
    size_t n = std::strlen(prefix);
    // An empty prefix matches nothing; without the length test it would match every text.
    return n > 0 && strncasecmp(text, prefix, n) == 0;
}

HANDLE openForWrite(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// A device list of the present interfaces of a class; destroyed with its use when the holder goes.
class DeviceList {
public:
    // The class pointer is kept for interfaceAt, so the GUID must outlive the list.
    explicit DeviceList(const GUID* cls)
        : cls_(cls), list_(setupapi::GetClassDevsA(cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {}
    ~DeviceList() {
        if (ok())
            setupapi::DestroyDeviceInfoList(list_);
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
    bool ok() const { return list_ && list_ != INVALID_HANDLE_VALUE; }
    HDEVINFO get() const { return list_; }
    // False marks the end of the list as well as a list that could not be opened, so the loops
    // over it need no separate test.
    bool interfaceAt(DWORD index, SP_DEVICE_INTERFACE_DATA& data) const {
        data = {};
        data.cbSize = sizeof data;
        return ok() && setupapi::EnumDeviceInterfaces(list_, nullptr, cls_, index, &data);
    }
    // The interface's path: the size first, then the data into a zeroed block whose size field is 8.
    std::string pathOf(SP_DEVICE_INTERFACE_DATA& data, SP_DEVINFO_DATA* info = nullptr) const {
        DWORD required = 0;
        setupapi::GetDeviceInterfaceDetailA(list_, &data, nullptr, 0, &required, nullptr);
        // The lower bound makes sure the block holds the whole fixed structure before it is
        // written through the cast; the upper one keeps a bad size from causing a huge allocation.
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) || required > 64 * 1024)
            return {};
        std::vector<char> block(required, 0);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(block.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (info) {
            *info = {};
            info->cbSize = sizeof *info;
        }
        if (!setupapi::GetDeviceInterfaceDetailA(list_, &data, detail, required, nullptr, info))
            return {};
        // The scan for the terminator is bounded by the bytes that follow the path's offset in the
        // block.
        return std::string(detail->DevicePath, strnlen(detail->DevicePath, required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath)));
    }

private:
    const GUID* cls_;
    HDEVINFO list_;
};

std::string pathAtIndex(const GUID* cls, int32_t index) {
    // Declared before the list and so destroyed after it, because the list's destructor still
    // calls into setupapi.
    STAutoLoanUnloadSetupapiDLL use;
    DeviceList list(cls);
    SP_DEVICE_INTERFACE_DATA data;
    if (index < 0 || !list.interfaceAt(static_cast<DWORD>(index), data))
        return {};
    return list.pathOf(data);
}

std::string instanceOfPath(const std::string& path) {
    char id[kDevicePathSize];
    return DevicePathToInstanceId(path.c_str(), id, sizeof id) ? std::string(id) : std::string();
}

// Interface indexes 0-127; stops at the first index without a path.
std::string pathOfInstance(const GUID* cls, const std::string& instance) {
    STAutoLoanUnloadSetupapiDLL use;
    DeviceList list(cls);
    for (DWORD i = 0; i < 128; ++i) {
        SP_DEVICE_INTERFACE_DATA data;
        if (!list.interfaceAt(i, data))
            break;
        std::string path = list.pathOf(data);
        if (path.empty())
            break;
        // The comparison is exact, and DevicePathToInstanceId gives capitals, so the instance
        // looked for must be in capitals too.
        if (instanceOfPath(path) == instance)
            return path;
    }
    return {};
}

bool nodeProperty(DEVINST node, ULONG property, std::string& out) {
    char buffer[512] = {};
    // The last byte is held back and stays zero, so the text is terminated. A value that needs
    // more than 511 bytes makes the call fail.
    ULONG length = sizeof buffer - 1;
    ULONG type = 0;
    if (setupapi::GetDevNodeRegistryPropertyA(node, property, &type, buffer, &length, 0) != CR_SUCCESS)
        return false;
    out = std::string(buffer, strnlen(buffer, sizeof buffer));
    return true;
}

// ---- the user hub driver name, beside this module ----

std::mutex hubNameLock;
char userHubName[64];
// Guarded by hubNameLock like the name above. Empty means that the module's own folder is used.
std::string settingsFolder;

// Reads the ini file on each call, so a changed name applies at once. The folder is put straight
// before the file name and must therefore end in a separator. The returned string is a copy made
// while the lock is still held.
std::string readUserHubName() {
    std::string folder;
    {
        std::lock_guard g(hubNameLock);
        folder = settingsFolder;
    }
    if (folder.empty())
        folder = romwriter::ModuleFolder();
    std::lock_guard g(hubNameLock);
    userHubName[0] = 0;
    if (!folder.empty())
        GetPrivateProfileStringA("Search", "UserUSBHubName", "", userHubName, sizeof userHubName,
                                 (folder + "Setting.ini").c_str());
    return userHubName;
}

// Names are compared by prefix, so an entry such as usbhub would also accept USBHUB3.
bool isHubService(const char* service) {
    for (const char* s : kHubServices)
        if (startsNoCase(service, s))
            return true;
    std::string user = readUserHubName();
    return !user.empty() && startsNoCase(service, user.c_str());
}

// ---- the hub above a device ----

struct HubPort {
    std::string hubInstance;
    // Counted from 1, as the USB hub driver numbers its ports.
    int32_t port = 0;
    int32_t ports = 0;
};

// Returns -1 when the hub does not answer, which makes the port loop in findHubPort run no times
// at all.
int32_t hubPortCount(HANDLE hub) {
    uint8_t buffer[80] = {};
    DWORD returned = 0;
    if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_INFORMATION, buffer, sizeof buffer, buffer, sizeof buffer,
                         &returned, nullptr))
        return -1;
    return reinterpret_cast<USB_NODE_INFORMATION*>(buffer)->u.HubInformation.HubDescriptor.bNumberOfPorts;
}

std::string wideToAnsi(const WCHAR* wide, size_t chars) {
    std::string s;
    if (chars == 0)
        return s;
    // Leaves four bytes for each wide character plus a terminator, so that multibyte code pages
    // fit.
    std::vector<char> out(chars * 4 + 1, 0);
    int n = WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(chars), out.data(),
                                static_cast<int>(out.size() - 1), nullptr, nullptr);
    if (n > 0)
        s.assign(out.data(), static_cast<size_t>(n));
    // The driver's lengths can include the terminator; it is removed so that the string compares
    // equal to plain text.
    while (!s.empty() && s.back() == 0)
        s.pop_back();
    return s;
}

// Asks twice: a 12-byte probe yields the full length at offset 4, then a record of that length
// yields the name from offset 8. A port without an answer gives an empty string. If 28 bytes come
// back, the name has (28 - 8) / 2 = 10 wide characters, terminator included.
std::string portDriverKey(HANDLE hub, int32_t port) {
    uint8_t probe[12] = {};
    ULONG index = static_cast<ULONG>(port);
    std::memcpy(probe, &index, 4);
    DWORD returned = 0;
    if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, probe, sizeof probe, probe,
                         sizeof probe, &returned, nullptr))
        return {};
    ULONG actual = 0;
    std::memcpy(&actual, probe + 4, 4);
    if (actual < 12 || actual > 64 * 1024)
        return {};
    std::vector<uint8_t> record(actual, 0);
    // The record is a new buffer, so the port index has to be put in again.
    std::memcpy(record.data(), &index, 4);
    if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, record.data(), actual, record.data(),
                         actual, &returned, nullptr) ||
        returned < 8)
        return {};
    std::vector<WCHAR> name((returned - 8) / 2);
    std::memcpy(name.data(), record.data() + 8, name.size() * 2);
    return wideToAnsi(name.data(), name.size());
}

// Climbs until a parent's service is a hub, keeping in below the driver key of the last node
// beneath it. The hub knows only what is plugged directly into it: for one function of a composite
// device, the key of the composite parent is compared. False also means that no hub lies above,
// which locationIdOf takes as having reached the root. out changes only on success.
bool findHubPort(const std::string& instance, HubPort& out) {
    STAutoLoanUnloadSetupapiDLL use;
    DEVINST node = 0;
    if (setupapi::LocateDevNodeA(&node, const_cast<char*>(instance.c_str()), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS)
        return false;
    std::string below;
    if (!nodeProperty(node, CM_DRP_DRIVER, below))
        return false;
    DEVINST parent = 0;
    for (;;) {
        if (setupapi::GetParent(&parent, node, 0) != CR_SUCCESS)
            return false;
        std::string service;
        if (!nodeProperty(parent, CM_DRP_SERVICE, service))
            return false;
        if (isHubService(service.c_str()))
            break;
        // The parent is not a hub, so its key replaces the child's before the next step up.
        if (!nodeProperty(parent, CM_DRP_DRIVER, below))
            return false;
        node = parent;
    }
    char id[512] = {};
    if (setupapi::GetDeviceIdA(parent, id, sizeof id, 0) != CR_SUCCESS)
        return false;
    std::string path = pathOfInstance(&kUsbHubInterface, id);
    if (path.empty())
        return false;
    HANDLE hub = openForWrite(path);
    if (hub == INVALID_HANDLE_VALUE)
        return false;
    int32_t ports = hubPortCount(hub);
    bool found = false;
    for (int32_t p = 1; p <= ports && !found; ++p) {
        if (strcasecmp(portDriverKey(hub, p).c_str(), below.c_str()) == 0) {
            out = {id, p, ports};
            found = true;
        }
    }
    CloseHandle(hub);
    return found;
}

// ---- the root hub table ----

std::mutex rootLock;
char rootHubs[kRootHubCapacity][256];
// -1 means not built yet; 0 means built with no hub found and does not cause another build.
int32_t rootHubCount = -1;

// Both passes of buildRootHubTable can meet the same hub, so paths are compared without regard to
// case before one is added. Hubs beyond the capacity are dropped.
void addRootHub(const std::string& path) {
    if (path.empty() || rootHubCount >= kRootHubCapacity)
        return;
    for (int32_t i = 0; i < rootHubCount; ++i)
        if (strcasecmp(rootHubs[i], path.c_str()) == 0)
            return;
    copyText(rootHubs[rootHubCount++], sizeof rootHubs[0], path);
}

// Works in two steps like portDriverKey, but this record has no port index: the length stands at
// offset 0 and the name begins at offset 4.
std::string rootHubName(HANDLE hcd) {
    uint8_t probe[8] = {};
    DWORD returned = 0;
    if (!DeviceIoControl(hcd, IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, probe, sizeof probe, &returned, nullptr))
        return {};
    ULONG actual = 0;
    std::memcpy(&actual, probe, 4);
    if (actual < 6 || actual > 64 * 1024)
        return {};
    std::vector<uint8_t> record(actual, 0);
    if (!DeviceIoControl(hcd, IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, record.data(), actual, &returned, nullptr) ||
        returned < 4)
        return {};
    std::vector<WCHAR> name((returned - 4) / 2);
    std::memcpy(name.data(), record.data() + 4, name.size() * 2);
    return wideToAnsi(name.data(), name.size());
}

// Under rootLock.
void buildRootHubTable() {
    // Must come before the first addRootHub, which uses the count as the index of the next row.
    rootHubCount = 0;
    for (int n = 0; n < 16; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "\\\\.\\HCD%d", n);
        HANDLE hcd = openForWrite(name);
        // Controller numbers may have gaps, so a missing one does not end the loop.
        if (hcd == INVALID_HANDLE_VALUE)
            continue;
        std::string hub = rootHubName(hcd);
        CloseHandle(hcd);
        if (!hub.empty())
            addRootHub("\\\\?\\" + hub);
    }
    // The second pass goes through all present hub interfaces and adds those with no hub above
    // them, which covers roots that the controller names did not yield.
    STAutoLoanUnloadSetupapiDLL use;
    DeviceList list(&kUsbHubInterface);
    for (DWORD i = 0;; ++i) {
        SP_DEVICE_INTERFACE_DATA data;
        if (!list.interfaceAt(i, data))
            break;
        std::string instance = instanceOfPath(list.pathOf(data));
        HubPort above;
        if (instance.empty() || findHubPort(instance, above))
            continue;
        addRootHub(pathOfInstance(&kUsbHubInterface, instance));
    }
}

// The pair of the root hub (its 1-based place and the table's size), or 00.
std::string rootPair(const std::string& instance) {
    // The path is looked up before the lock is taken, so that rootLock covers just the table scan.
    std::string path = pathOfInstance(&kUsbHubInterface, instance);
    std::lock_guard g(rootLock);
    if (!path.empty())
        for (int32_t i = 0; i < rootHubCount; ++i)
            if (strcasecmp(rootHubs[i], path.c_str()) == 0)
                return {LocationIdDigit(i + 1), LocationIdDigit(rootHubCount)};
    return "00";
}

// Puts each pair of port and port count in front while climbing. A device on port 3 of a 4-port
// hub, itself on port 2 of a 6-port root hub that is first of two, gives 34, then 2634, then
// 122634. A device for which no hub is found gives 00.
std::string locationIdOf(const std::string& instanceId) {
    {
        std::lock_guard g(rootLock);
        // rootLock is not recursive, so nothing that buildRootHubTable calls may come back to
        // locationIdOf or rootPair.
        if (rootHubCount == -1)
            buildRootHubTable();
    }
    std::string id;
    std::string current = instanceId;
    // The bound ends the climb if the hub chain never reaches a root; the id is then empty.
    for (int depth = 0; depth < 32; ++depth) {
        HubPort hp;
        if (!findHubPort(current, hp))
            return rootPair(current) + id;
        id = std::string{LocationIdDigit(hp.port), LocationIdDigit(hp.ports)} + id;
        current = hp.hubInstance;
    }
    return {};
}

// A location id must leave room in its 64-character buffers.
std::string fitted(const std::string& id) { return id.size() < kLocationIdSize ? id : std::string(); }

// Reverses LocationIdDigit: c gives 12. Other characters, including the dash and capitals, give
// -1.
int32_t decodeDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    return -1;
}

// A null list accepts every id. A list ends at its first 0, so one that holds only the 0 accepts
// none.
bool acceptsId(const int32_t* list, uint16_t id) {
    if (!list)
        return true;
    for (const int32_t* p = list; *p != 0; ++p)
        if (*p == id)
            return true;
    return false;
}

// GetDeviceIdField leaves the buffer alone when the key is missing or the value does not fit, so
// the zeroed buffer makes both cases an empty string.
std::string fieldOf(const char* key, const char* deviceId, size_t size) {
    char buffer[256] = {};
    GetDeviceIdField(key, deviceId, static_cast<int32_t>(size < sizeof buffer ? size : sizeof buffer), buffer);
    return buffer;
}

void takeIdFields(DeviceRecord& r, const char* deviceId) {
    copyText(r.modelName, sizeof r.modelName, fieldOf("MDL:", deviceId, 128));
    copyText(r.firmwareId, sizeof r.firmwareId, fieldOf("BSFU:", deviceId, 64));
}

// The first interface of the class (indexes 0-127) whose device has exactly that location id.
std::string pathAtLocation(const GUID* cls, const std::string& location) {
    STAutoLoanUnloadSetupapiDLL use;
    DeviceList list(cls);
    for (DWORD i = 0; i < 128; ++i) {
        SP_DEVICE_INTERFACE_DATA data;
        if (!list.interfaceAt(i, data))
            break;
        std::string p = list.pathOf(data);
        std::string instance = instanceOfPath(p);
        if (p.empty() || instance.empty())
            break;
        // Each candidate costs a full climb through the hub tree, so this search is slow on
        // machines with many devices.
        if (locationIdOf(instance) == location)
            return p;
    }
    return {};
}

std::mutex guidLock;
// All zero means not fetched yet; see GetHidInterfaceGuid.
GUID hidGuid{};

} // namespace

void SetHidDeviceIdHook(HidDeviceIdHook hook) { hidIdHook = hook; }

// One character for each value keeps an id at two characters per level: 7 gives 7 and 12 gives c.
// Values outside 0 to 35 share the dash and cannot be turned back.
char LocationIdDigit(int32_t value) {
    if (value >= 0 && value <= 9)
        return static_cast<char>('0' + value);
    if (value >= 10 && value <= 35)
        return static_cast<char>('a' + value - 10);
    return '-';
}

// Cuts the id to the buffer and still answers 0: with size 5, 122634 becomes 1226 and length is 4.
// id must not be null.
int32_t CopyLocationId(const char* id, char* buffer, int32_t size, int32_t* length) {
    if (!buffer || size <= 0)
        return -1;
    size_t n = strnlen(id, kLocationIdSize - 1);
    if (n >= static_cast<size_t>(size))
        n = static_cast<size_t>(size) - 1;
    std::memcpy(buffer, id, n);
    buffer[n] = 0;
    if (length)
        *length = static_cast<int32_t>(n);
    return 0;
}

// Accepts devices exactly one level below the filter. Only every second character, the port digit
// or the root's place, is compared, so differing port counts do not matter: filter 1226 accepts
// 122634 and also 132834. A null filter accepts everything.
bool LocationIdMatchesFilter(const char* locationId, const char* filter) {
    if (!filter)
        return true;
    if (!locationId)
        return false;
    size_t n = std::strlen(filter);
    if (std::strlen(locationId) != n + 2)
        return false;
    for (size_t i = 0; i + 1 < n; i += 2)
        if (locationId[i] != filter[i])
            return false;
    return true;
}

int32_t QueryComLptDevices(int32_t capacity, DeviceRecord* records, int32_t* count, int32_t kind) {
    if (count)
        *count = 0;
    if (!records || !count || (kind != 0 && kind != 1))
        return 0;
    std::vector<char> names(102400, 0);
    DWORD n = QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()));
    // Zero also comes back when the names do not fit the buffer; no device is reported then.
    if (n == 0)
        return 0;
    const char* prefix = kind == 0 ? "COM" : "LPT";
    // The names lie one after another, each with its terminator, and an empty name ends the list.
    for (size_t at = 0; at < n && names[at] && *count < capacity;) {
        const char* name = names.data() + at;
        size_t length = strnlen(name, n - at);
        // Four characters exactly, so COM3 is taken but COM10 is not.
        if (length == 4 && std::strncmp(name, prefix, 3) == 0 && name[3] >= '0' && name[3] <= '9') {
            DeviceRecord& r = records[*count];
            r.port.kind = kind;
            int32_t digit = name[3] - '0';
            (kind == 0 ? r.port.comIndex : r.port.lptIndex) = digit;
            std::snprintf(r.displayName, sizeof r.displayName, "%s%d", prefix, digit);
            ++*count;
        }
        at += length + 1;
    }
    return *count;
}

// Checks each present device of the class in turn: hub port, product and vendor, location, then
// room in records. A device that fails a step is skipped without ending the search. Only some
// fields of a record are written, so the caller prepares the rest.
int32_t EnumerateUsbDevices(int32_t capacity, DeviceRecord* records, int32_t* count, const GUID* cls,
                            int32_t recordKind, const int32_t* products, const int32_t* vendors,
                            const char* locationFilter) {
    if (count)
        *count = 0;
    if (!records || !count || !cls)
        return 0;
    STAutoLoanUnloadSetupapiDLL use;
    DeviceList list(cls);
    if (!list.ok())
        return 0;
    DWORD devices = 0;
    for (SP_DEVINFO_DATA info{sizeof(SP_DEVINFO_DATA), {}, 0, 0}; setupapi::EnumDeviceInfo(list.get(), devices, &info);)
        ++devices;
    for (DWORD index = 0; index < devices; ++index) {
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        if (!setupapi::EnumDeviceInfo(list.get(), index, &info))
            continue;
        char instance[512] = {};
        if (setupapi::GetDeviceIdA(info.DevInst, instance, sizeof instance, 0) != CR_SUCCESS)
            continue;
        HubPort hp;
        if (!findHubPort(instance, hp))
            continue;
        std::string hubPath = pathOfInstance(&kUsbHubInterface, hp.hubInstance);
        if (hubPath.empty())
            continue;
        HANDLE hub = openForWrite(hubPath);
        if (hub == INVALID_HANDLE_VALUE)
            continue;
        int32_t ports = hubPortCount(hub);
        uint8_t connection[36] = {};
        ULONG port = static_cast<ULONG>(hp.port);
        std::memcpy(connection, &port, 4);
        DWORD returned = 0;
        // The hub is opened anew, so its port count is compared with the one findHubPort saw; a
        // difference means that the port number may no longer apply.
        bool ok = ports >= 1 && hp.port <= ports && hp.ports == ports &&
                  DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, connection, sizeof connection,
                                  connection, sizeof connection, &returned, nullptr);
        CloseHandle(hub);
        if (!ok)
            continue;
        auto* c = reinterpret_cast<USB_NODE_CONNECTION_INFORMATION*>(connection);
        // The two lists are tested separately, not as pairs: any listed product goes with any
        // listed vendor.
        if (!acceptsId(products, c->DeviceDescriptor.idProduct) || !acceptsId(vendors, c->DeviceDescriptor.idVendor))
            continue;
        std::string location = fitted(locationIdOf(instance));
        if (location.empty() || !LocationIdMatchesFilter(location.c_str(), locationFilter))
            continue;
        // The count stays at the capacity; further matches are neither stored nor reported.
        if (*count >= capacity)
            continue;
        DeviceRecord& r = records[*count];
        r.port.kind = recordKind;
        // This is the index in the setupapi list, not the place in records, so skipped devices
        // leave gaps in the numbers.
        r.port.deviceNumber = static_cast<int32_t>(index);
        copyText(r.port.locationId, sizeof r.port.locationId, location);
        copyText(r.displayName, sizeof r.displayName, location);
        if (recordKind == kRecordUsbPrint) {
            char id[512] = {};
            GetUsbPrintDeviceID(instance, sizeof id, id);
            if (id[0])
                takeIdFields(r, id);
        } else if (recordKind == kRecordHid) {
            char id[1024] = {};
            HidDeviceIdHook hook = hidIdHook;
            // The size passed is one short, so the zeroed last byte ends the text. An answer other
            // than 1 leaves the three fields below empty.
            bool answered = hook && hook(&r, id, sizeof id - 1) == 1;
            std::memset(r.modelName, 0, sizeof r.modelName);
            std::memset(r.firmwareIdPart, 0, sizeof r.firmwareIdPart);
            std::memset(r.firmwareId, 0, sizeof r.firmwareId);
            if (answered) {
                takeIdFields(r, id);
                // The firmware id's third field, fields parted by "," or ";".
                std::string f = r.firmwareId, part;
                // With the firmware id AB,12,XY,9 the counter is 2 while XY is read, and the next
                // comma ends the loop. Fewer than three fields give an empty part.
                int field = 0;
                for (char ch : f) {
                    if (ch == ',' || ch == ';') {
                        if (++field > 2)
                            break;
                        continue;
                    }
                    if (field == 2)
                        part += ch;
                }
                copyText(r.firmwareIdPart, sizeof r.firmwareIdPart, part);
            }
        }
        ++*count;
    }
    return *count;
}

// out must have room for kLocationIdSize characters. An id too long for that gives an empty string
// instead of a cut one, which would name another place.
void GetUsbLocationId(const char* instanceId, char* out) {
    if (!out)
        return;
    out[0] = 0;
    if (!instanceId)
        return;
    copyText(out, kLocationIdSize, fitted(locationIdOf(instanceId)));
}

// Splits off the last pair and looks for the hub that has the rest as its id: 122634 gives the hub
// 1226 and port 3. The port count 4 is not compared. path must hold 260 characters.
int32_t LocationIdToSymbolicLink(const char* locationId, char* path, int32_t* port) {
    if (path)
        path[0] = 0;
    if (!locationId || !path)
        return 0;
    size_t n = std::strlen(locationId);
    // Two characters are just a root hub's pair and name no port.
    if (n < 3)
        return 0;
    std::string hub = pathAtLocation(&kUsbHubInterface, std::string(locationId, n - 2));
    if (hub.empty())
        return 0;
    copyText(path, 260, hub);
    if (port)
        *port = decodeDigit(locationId[n - 2]);
    return 1;
}

// The reverse of LocationIdToSymbolicLink: the hub's own id plus a pair for the port. If the hub
// cannot be opened or gives no port count, the pair is left out and the answer is still 1.
int32_t SymbolicLinkToLocationId(const char* hubPath, int32_t port, char* out, int32_t size) {
    if (!out || size <= 0)
        return 0;
    std::memset(out, 0, static_cast<size_t>(size));
    if (!hubPath)
        return 0;
    std::string id = locationIdOf(instanceOfPath(hubPath));
    if (id.empty())
        return 0;
    HANDLE hub = openForWrite(hubPath);
    if (hub != INVALID_HANDLE_VALUE) {
        int32_t ports = hubPortCount(hub);
        CloseHandle(hub);
        if (ports >= 0)
            id += std::string{LocationIdDigit(port), LocationIdDigit(ports)};
    }
    // An id that does not fit is refused, and out stays zeroed.
    if (id.size() >= static_cast<size_t>(size))
        return 0;
    copyText(out, static_cast<size_t>(size), id);
    return 1;
}

void FindDevicePathByLocationId(const GUID* cls, const char* locationId, char* path, size_t size) {
    if (!path || size == 0)
        return;
    path[0] = 0;
    if (!cls || !locationId)
        return;
    copyText(path, size, pathAtLocation(cls, locationId));
}

// Finds the interface whose registry values, base name and port number, make up the port name.
// path must hold kDevicePathSize characters and is empty when nothing matches.
int32_t FindUsbPrintPortPath(const char* portName, char* path) {
    if (!portName || !path)
        return 0;
    path[0] = 0;
    STAutoLoanUnloadSetupapiDLL use;
    DeviceList list(&kUsbPrintInterface);
    if (!list.ok())
        return 0;
    for (DWORD i = 0;; ++i) {
        SP_DEVICE_INTERFACE_DATA data;
        if (!list.interfaceAt(i, data))
            return 0;
        HKEY key = setupapi::OpenDeviceInterfaceRegKey(list.get(), &data, 0, KEY_READ);
        // Both values are tested, since this open call reports failure with INVALID_HANDLE_VALUE
        // and not with null.
        if (key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE) || !key)
            continue;
        DWORD number = 0, size = sizeof number, type = 0;
        // A port counts only with a DWORD number other than 0. A name without digits reads as 0
        // below and so can never match.
        bool numbered = RegQueryValueExA(key, "Port Number", nullptr, &type, reinterpret_cast<BYTE*>(&number),
                                         &size) == ERROR_SUCCESS &&
                        type == REG_DWORD && number != 0;
        char base[256] = {};
        // size was overwritten by the first query and must be set again; one byte stays free for
        // the terminator.
        size = sizeof base - 1;
        if (numbered && RegQueryValueExA(key, "Base Name", nullptr, nullptr, reinterpret_cast<BYTE*>(base), &size) !=
                            ERROR_SUCCESS)
            std::strcpy(base, "USB");
        RegCloseKey(key);
        if (!numbered || !startsNoCase(portName, base))
            continue;
        // Every leading character that occurs in the base name goes before the number is read.
        const char* rest = portName;
        while (*rest && std::strchr(base, *rest))
            ++rest;
        // USB001 with base USB leaves 001, which equals port number 1. Base 10 is given because
        // with automatic detection a leading zero would mean octal, and 010 would read as 8.
        if (std::strtoul(rest, nullptr, 10) != number)
            continue;
        std::string p = list.pathOf(data);
        if (p.empty())
            return 0;
        copyText(path, kDevicePathSize, p);
        return 1;
    }
}

// path must hold kDevicePathSize characters. A null class, a negative index or one past the end
// gives an empty string.
void FindDevicePathByIndex(const GUID* cls, int32_t index, char* path) {
    if (!path)
        return;
    copyText(path, kDevicePathSize, cls ? pathAtIndex(cls, index) : std::string());
}

void FindDevicePathByInstanceId(const GUID* cls, const char* instanceId, char* path) {
    if (!path)
        return;
    copyText(path, kDevicePathSize, cls && instanceId ? pathOfInstance(cls, instanceId) : std::string());
}

int32_t DevicePathToInstanceId(const char* path, char* out, size_t size) {
    if (!path || !out || size == 0 || std::strncmp(path, "\\\\?\\", 4) != 0)
        return 0;
    std::string id;
    const char* p = path + 4;
    for (int part = 0; part < 3; ++part) {
        const char* end = std::strchr(p, '#');
        if (!end)
            return 0;
        if (part)
            id += '\\';
        id.append(p, end);
        p = end + 1;
    }
    for (char& c : id)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (id.size() >= size)
        return 0;
    copyText(out, size, id);
    return 1;
}

// Does not terminate the text; the caller keeps a byte for that, as GetUsbPrintDeviceID does.
int32_t ReadUsbPrint1284Id(HANDLE device, int32_t size, char* buffer) {
    if (!buffer || size <= 0 || device == INVALID_HANDLE_VALUE)
        return 0;
    DWORD returned = 0;
    return DeviceIoControl(device, IOCTL_USBPRINT_GET_1284_ID, nullptr, 0, buffer, static_cast<DWORD>(size),
                           &returned, nullptr)
               ? 1
               : 0;
}

// Leaves the buffer untouched when the device is not found or cannot be opened, so callers clear
// it first.
void GetUsbPrintDeviceID(const char* instanceId, int32_t size, char* buffer) {
    if (!instanceId || !buffer || size <= 0)
        return;
    std::string path = pathOfInstance(&kUsbPrintInterface, instanceId);
    if (path.empty())
        return;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    // One byte stays for the terminator the reader relies on.
    ReadUsbPrint1284Id(h, size - 1, buffer);
    buffer[size - 1] = 0;
    CloseHandle(h);
}

// Copies the text between the first occurrence of key and the next semicolon, or up to the end:
// MDL: in MFG:X;MDL:P1; gives P1. A missing key or a value that does not fit with its terminator
// leaves the buffer as it was, so it is never cut.
void GetDeviceIdField(const char* key, const char* deviceId, int32_t size, char* buffer) {
    if (!key || !deviceId || !buffer || size <= 0)
        return;
    const char* at = std::strstr(deviceId, key);
    if (!at)
        return;
    at += std::strlen(key);
    const char* end = std::strchr(at, ';');
    size_t n = end ? static_cast<size_t>(end - at) : std::strlen(at);
    if (n >= static_cast<size_t>(size))
        return;
    std::memcpy(buffer, at, n);
    buffer[n] = 0;
}

const GUID* GetHidInterfaceGuid() {
    std::lock_guard g(guidLock);
    static const GUID zero{};
    // Fetched once under the lock. If the GUID is still zero afterwards, the next call tries
    // again. The returned pointer stays valid because it refers to a static object.
    if (std::memcmp(&hidGuid, &zero, sizeof zero) == 0) {
        CTvkAldHidIF hid;
        hid.BindFunctions();
        hid.HidD_GetHidGuid(&hidGuid);
    }
    return &hidGuid;
}

namespace testing {
void ForgetRootHubTable() {
    std::lock_guard g(rootLock);
    // The next location id rebuilds the table, which otherwise keeps the hubs found first.
    rootHubCount = -1;
}
void SetSettingsFolder(const char* folder) {
    std::lock_guard g(hubNameLock);
    settingsFolder = folder ? folder : "";
    // readUserHubName appends the file name directly, so a missing separator is added. An empty
    // folder stays empty and selects the module's folder again.
    if (!settingsFolder.empty() && settingsFolder.back() != '\\' && settingsFolder.back() != '/')
        settingsFolder += '\\';
}
int32_t RootHubCount() {
    std::lock_guard g(rootLock);
    return rootHubCount;
}
} // namespace testing

} // namespace vkccc
