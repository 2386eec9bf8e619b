// SETUPAPI.DLL's device lists and the configuration manager's device tree, over the simulated bus. A list
// holds the bus as it stood when it was made; the tree calls read the bus afresh each time.
#include "devices/bus.h"
#include "devices/device_object.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/setupapi.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

using namespace vkr;
using namespace vkr::devices;

namespace {

// The members are indexes and not pointers, and they refer to the list's own copy of the bus. They
// stay valid however the simulated bus changes later.
struct DeviceList {
    Bus bus;
    std::vector<int> interfaces; // into bus.interfaces
    std::vector<int> devices;    // into bus.nodes, in the order of their first interface
};

// One mutex guards the set of live lists and, through withList, their use. As function statics,
// both it and the set are built at first use, whatever the order of static initialisation.
std::mutex& listLock() {
    static std::mutex m;
    return m;
}
std::set<DeviceList*>& lists() {
    static std::set<DeviceList*> s;
    return s;
}

// Runs f on a live list; every list call checks its handle first.
template <class F> auto withList(HDEVINFO h, F f) -> decltype(f(*static_cast<DeviceList*>(nullptr))) {
    // The lock is held while f runs, so a list can't be destroyed in the middle of a call. f must
    // not call another list function, which would lock the same mutex again.
    std::lock_guard g(listLock());
    auto* list = static_cast<DeviceList*>(h);
    // The handle is looked up by its pointer value and not dereferenced before it is found, so a
    // stale or invalid handle gives an error and an empty result.
    if (!lists().count(list)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return {};
    }
    return f(*list);
}

// DevInst comes from the instance id, so the CM_ calls can find the node on a bus loaded later.
// Reserved holds the index plus one, which keeps 0 apart from node 0: node 2 is stored as 3. The
// caller checks cbSize first.
void fillDevInfo(const DeviceList& l, int node, SP_DEVINFO_DATA* d) {
    d->ClassGuid = l.bus.nodes[node].deviceClass;
    d->DevInst = devInstOf(l.bus.nodes[node].instanceId);
    d->Reserved = static_cast<ULONG_PTR>(node) + 1;
}

std::string registryPathOf(const BusInterface& i) {
    std::string p = i.path.substr(4);
    std::replace(p.begin(), p.end(), '\\', '#');
    std::string guid = guidText(interfaceGuid(i.cls));
    return "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\" + guid + "\\##?#" + p +
           "\\#\\Device Parameters";
}

} // namespace

VKR_API HDEVINFO SetupDiGetClassDevsA(const GUID* ClassGuid, LPCSTR, HWND, DWORD Flags) {
    // A null class is accepted only with DIGCF_ALLCLASSES; the loops below rely on this when they
    // compare against *ClassGuid.
    if (!ClassGuid && !(Flags & DIGCF_ALLCLASSES)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto list = std::make_unique<DeviceList>();
    list->bus = loadBus();
    const Bus& bus = list->bus;
    auto addDevice = [&](int node) {
        // A node with two interfaces appears once among the devices, while both of its interfaces
        // are listed.
        if (std::find(list->devices.begin(), list->devices.end(), node) == list->devices.end())
            list->devices.push_back(node);
    };
    // The flag decides what ClassGuid means: an interface class here, a device setup class in the
    // other branch. That branch adds no interfaces, so SetupDiEnumDeviceInterfaces finds nothing
    // in such a list.
    if (Flags & DIGCF_DEVICEINTERFACE) {
        for (size_t k = 0; k < bus.interfaces.size(); ++k)
            if (!ClassGuid || sameGuid(interfaceGuid(bus.interfaces[k].cls), *ClassGuid)) {
                list->interfaces.push_back(static_cast<int>(k));
                addDevice(bus.interfaces[k].node);
            }
    } else {
        for (size_t n = 0; n < bus.nodes.size(); ++n)
            if ((Flags & DIGCF_ALLCLASSES) || sameGuid(bus.nodes[n].deviceClass, *ClassGuid))
                addDevice(static_cast<int>(n));
    }
    std::lock_guard g(listLock());
    // The list enters the set before the unique_ptr gives it up, so a failed insert still frees
    // it. A list without matches is a valid handle too.
    lists().insert(list.get());
    SetLastError(ERROR_SUCCESS);
    return list.release();
}

VKR_API BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    std::lock_guard g(listLock());
    auto* list = static_cast<DeviceList*>(DeviceInfoSet);
    // Erasing tells whether the handle was live. A second destroy of the same handle therefore
    // fails here and does not delete twice.
    if (!lists().erase(list))
        return fail(ERROR_INVALID_HANDLE);
    delete list;
    return TRUE;
}

VKR_API BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                                   PSP_DEVINFO_DATA DeviceInfoData) {
    return withList(DeviceInfoSet, [&](DeviceList& l) -> BOOL {
        if (!DeviceInfoData || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))
            return fail(ERROR_INVALID_USER_BUFFER);
        // Callers count MemberIndex up from 0 until this error ends the loop.
        if (MemberIndex >= l.devices.size())
            return fail(ERROR_NO_MORE_ITEMS);
        fillDevInfo(l, l.devices[MemberIndex], DeviceInfoData);
        return TRUE;
    });
}

VKR_API BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                         const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                         PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
    return withList(DeviceInfoSet, [&](DeviceList& l) -> BOOL {
        if (!InterfaceClassGuid)
            return fail(ERROR_INVALID_PARAMETER);
        if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
            return fail(ERROR_INVALID_USER_BUFFER);
        int onlyNode = -1;
        if (DeviceInfoData) {
            if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))
                return fail(ERROR_INVALID_USER_BUFFER);
            // This undoes the plus one of fillDevInfo: 3 means node 2. The index belongs to the
            // list that filled the structure.
            onlyNode = static_cast<int>(DeviceInfoData->Reserved) - 1;
        }
        DWORD seen = 0;
        for (int k : l.interfaces) {
            const BusInterface& i = l.bus.interfaces[k];
            if (!sameGuid(interfaceGuid(i.cls), *InterfaceClassGuid) || (onlyNode >= 0 && i.node != onlyNode))
                continue;
            // MemberIndex counts matching interfaces, not positions in the list. With classes hub,
            // printer, hub at 0, 1 and 2, hub number 1 is k = 2 and is stored in Reserved as 3.
            if (seen++ == MemberIndex) {
                DeviceInterfaceData->InterfaceClassGuid = *InterfaceClassGuid;
                DeviceInterfaceData->Flags = SPINT_ACTIVE;
                DeviceInterfaceData->Reserved = static_cast<ULONG_PTR>(k) + 1;
                return TRUE;
            }
        }
        return fail(ERROR_NO_MORE_ITEMS);
    });
}

VKR_API BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet,
                                              PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                              PSP_DEVICE_INTERFACE_DETAIL_DATA_A Detail, DWORD DetailSize,
                                              PDWORD RequiredSize, PSP_DEVINFO_DATA DeviceInfoData) {
    return withList(DeviceInfoSet, [&](DeviceList& l) -> BOOL {
        if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
            return fail(ERROR_INVALID_USER_BUFFER);
        size_t k = DeviceInterfaceData->Reserved;
        // Reserved comes back from the caller, so it is checked before use; 0 would mean a
        // structure that no enumeration has filled.
        if (k < 1 || k > l.bus.interfaces.size())
            return fail(ERROR_INVALID_PARAMETER);
        const BusInterface& i = l.bus.interfaces[k - 1];
        // The size runs from the start of the structure through the path and its terminating zero.
        // With DevicePath at offset 4, a path of 40 characters needs 45 bytes.
        DWORD needed =
            static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + i.path.size() + 1);
        if (RequiredSize)
            *RequiredSize = needed;
        // The usual first call passes no buffer and a size of 0, gets ERROR_INSUFFICIENT_BUFFER
        // and reads the size from *RequiredSize, which is why that is set beforehand.
        if (!Detail)
            return fail(DetailSize ? ERROR_INVALID_USER_BUFFER : ERROR_INSUFFICIENT_BUFFER);
        // cbSize is the size of the fixed structure, not of the buffer; the buffer's length comes
        // in DetailSize.
        if (Detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
            return fail(ERROR_INVALID_USER_BUFFER);
        if (DetailSize < needed)
            return fail(ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(Detail->DevicePath, i.path.c_str(), i.path.size() + 1);
        if (DeviceInfoData) {
            if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))
                return fail(ERROR_INVALID_USER_BUFFER);
            fillDevInfo(l, i.node, DeviceInfoData);
        }
        return TRUE;
    });
}

VKR_API HKEY SetupDiOpenDeviceInterfaceRegKey(HDEVINFO DeviceInfoSet,
                                              PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData, DWORD,
                                              REGSAM samDesired) {
    BusInterface i;
    bool found = withList(DeviceInfoSet, [&](DeviceList& l) -> bool {
        if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
            return fail(ERROR_INVALID_USER_BUFFER);
        size_t k = DeviceInterfaceData->Reserved;
        if (k < 1 || k > l.bus.interfaces.size())
            return fail(ERROR_INVALID_PARAMETER);
        // The interface is copied out, so the registry work below runs without the list lock and
        // does not depend on the list staying alive.
        i = l.bus.interfaces[k - 1];
        return true;
    });
    // Failure is INVALID_HANDLE_VALUE here and not a null key, so callers must compare with that.
    if (!found)
        return reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
    // The key holds what the device description says, written afresh at each open.
    std::u16string path = toUtf16(registryPathOf(i));
    HKEY key = nullptr;
    LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                             nullptr);
    if (r != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(r));
        return reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
    }
    if (i.cls == InterfaceClass::printer) {
        DWORD port = i.portNumber;
        RegSetValueExW(key, u"Port Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), sizeof port);
        if (i.hasBaseName) {
            std::u16string base = toUtf16(i.baseName);
            // REG_SZ data is counted in bytes with its terminator: a base name of two UTF-16 units
            // takes (2 + 1) * 2 = 6 bytes.
            RegSetValueExW(key, u"Base Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(base.c_str()),
                           static_cast<DWORD>((base.size() + 1) * 2));
        } else {
            // An earlier open may have written a base name that the description no longer has, so
            // it is removed.
            RegDeleteValueW(key, u"Base Name");
        }
    }
    // The key was opened with full access for writing. It is closed and opened again so that the
    // caller gets the rights asked for in samDesired.
    RegCloseKey(key);
    r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, samDesired, &key);
    if (r != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(r));
        return reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
    }
    return key;
}

VKR_API CONFIGRET CM_Locate_DevNodeA(PDEVINST pdnDevInst, DEVINSTID_A pDeviceID, ULONG ulFlags) {
    if (!pdnDevInst)
        return CR_INVALID_POINTER;
    *pdnDevInst = 0;
    // The phantom flag is accepted but changes nothing: the device must still be on the bus.
    if (ulFlags & ~CM_LOCATE_DEVNODE_PHANTOM)
        return CR_INVALID_FLAG;
    if (!pDeviceID || !*pDeviceID)
        return CR_NO_SUCH_DEVNODE;
    // The DEVINST is made from the bus's own text of the id, as in fillDevInfo, so both ways lead
    // to the same number for a device.
    Bus bus = loadBus();
    int n = bus.findInstance(pDeviceID);
    if (n < 0)
        return CR_NO_SUCH_DEVNODE;
    *pdnDevInst = devInstOf(bus.nodes[n].instanceId);
    return CR_SUCCESS;
}

namespace {
// Runs f on the node of a DEVINST as the bus stands now; CR_INVALID_DEVNODE when it left.
template <class F> CONFIGRET onNode(DEVINST d, F f) {
    // The bus is local to this call, so f must copy what it needs and keep no reference to the
    // node.
    Bus bus = loadBus();
    std::string id = instanceOfDevInst(d);
    int n = id.empty() ? -1 : bus.findInstance(id);
    if (n < 0)
        return CR_INVALID_DEVNODE;
    return f(bus, bus.nodes[n]);
}
} // namespace

VKR_API CONFIGRET CM_Get_Parent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags) {
    if (!pdnDevInst)
        return CR_INVALID_POINTER;
    *pdnDevInst = 0;
    if (ulFlags)
        return CR_INVALID_FLAG;
    return onNode(dnDevInst, [&](const Bus& bus, const BusNode& node) -> CONFIGRET {
        // A node without a parent is the top of the tree, and this result ends a caller's walk
        // upwards.
        if (node.parent < 0)
            return CR_NO_SUCH_DEVNODE;
        *pdnDevInst = devInstOf(bus.nodes[node.parent].instanceId);
        return CR_SUCCESS;
    });
}

VKR_API CONFIGRET CM_Get_Device_IDA(DEVINST dnDevInst, PCHAR Buffer, ULONG BufferLen, ULONG ulFlags) {
    if (!Buffer)
        return CR_INVALID_POINTER;
    if (ulFlags)
        return CR_INVALID_FLAG;
    return onNode(dnDevInst, [&](const Bus&, const BusNode& node) -> CONFIGRET {
        const std::string& id = node.instanceId;
        // The terminating zero needs room as well: an id of 20 characters fits from a BufferLen of
        // 21.
        if (BufferLen <= id.size())
            return CR_BUFFER_SMALL;
        std::memcpy(Buffer, id.c_str(), id.size() + 1);
        return CR_SUCCESS;
    });
}

VKR_API CONFIGRET CM_Get_DevNode_Registry_PropertyA(DEVINST dnDevInst, ULONG ulProperty,
                                                    PULONG pulRegDataType, PVOID Buffer, PULONG pulLength,
                                                    ULONG ulFlags) {
    if (!pulLength)
        return CR_INVALID_POINTER;
    if (ulFlags)
        return CR_INVALID_FLAG;
    return onNode(dnDevInst, [&](const Bus&, const BusNode& node) -> CONFIGRET {
        std::string value;
        switch (ulProperty) {
        case CM_DRP_DRIVER:
            value = driverKeyOf(node);
            break;
        case CM_DRP_SERVICE:
            value = node.service;
            break;
        case CM_DRP_CLASSGUID:
            value = guidText(node.deviceClass);
            break;
        default:
            return CR_INVALID_PROPERTY;
        }
        // A known property that is empty for this node is reported differently from a property
        // that is not supported.
        if (value.empty())
            return CR_NO_SUCH_VALUE;
        ULONG needed = static_cast<ULONG>(value.size() + 1);
        if (pulRegDataType)
            *pulRegDataType = REG_SZ;
        // pulLength carries the buffer size in and the needed size out. A service name of 8
        // characters with no buffer gives 9 and CR_BUFFER_SMALL, and the caller can then call
        // again with enough room.
        if (!Buffer || *pulLength < needed) {
            *pulLength = needed;
            return CR_BUFFER_SMALL;
        }
        std::memcpy(Buffer, value.c_str(), needed);
        *pulLength = needed;
        return CR_SUCCESS;
    });
}
