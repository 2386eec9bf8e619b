/*
 * Loads SETUPAPI.DLL when the use count leaves 0 and frees it when the count is back at 0, with
 * wrappers that look their function up at each call. The calls on a device list take no use of
 * their own and rely on the one GetClassDevsA keeps until DestroyDeviceInfoList. The configuration
 * manager calls have no list and so hold a use for their own length.
 */
#include "setupapi_binding.h"

#include <mutex>

namespace vkccc {

namespace {

// The Part leaves first use unguarded; searches may run on several threads, so the count and the module
// are changed under one lock.
std::mutex lock;
HMODULE module = nullptr;
int uses = 0;

void addUse() {
    std::lock_guard g(lock);
    // A failed load counts too, so each use is still paired with one removeUse. The load is tried
    // again only once the count has been back at 0.
    if (uses++ == 0)
        module = LoadLibraryA("SETUPAPI.DLL");
}

void removeUse() {
    std::lock_guard g(lock);
    if (uses > 0 && --uses == 0 && module) {
        FreeLibrary(module);
        module = nullptr;
    }
}

// The lock is gone when the pointer is returned, so the caller must hold a use until it has
// finished calling it.
template <class F> F lookup(const char* name) {
    std::lock_guard g(lock);
    return module ? reinterpret_cast<F>(GetProcAddress(module, name)) : nullptr;
}

} // namespace

STAutoLoanUnloadSetupapiDLL::STAutoLoanUnloadSetupapiDLL() { addUse(); }
STAutoLoanUnloadSetupapiDLL::~STAutoLoanUnloadSetupapiDLL() { removeUse(); }

namespace setupapi {

HDEVINFO GetClassDevsA(const GUID* cls, LPCSTR enumerator, HWND parent, DWORD flags) {
    addUse();
    auto f = lookup<decltype(&::SetupDiGetClassDevsA)>("SetupDiGetClassDevsA");
    HDEVINFO list = f ? f(cls, enumerator, parent, flags) : nullptr;
    // A list that was not made holds no use.
    if (!list || list == INVALID_HANDLE_VALUE)
        removeUse();
    return f ? list : nullptr;
}

// The use goes only after the call, which still runs in the library. Call it once for each list
// that was made: an extra call would take away another holder's use.
BOOL DestroyDeviceInfoList(HDEVINFO list) {
    auto f = lookup<decltype(&::SetupDiDestroyDeviceInfoList)>("SetupDiDestroyDeviceInfoList");
    BOOL ok = f ? f(list) : FALSE;
    removeUse();
    return ok;
}

BOOL EnumDeviceInterfaces(HDEVINFO list, PSP_DEVINFO_DATA info, const GUID* cls, DWORD index,
                          PSP_DEVICE_INTERFACE_DATA data) {
    auto f = lookup<decltype(&::SetupDiEnumDeviceInterfaces)>("SetupDiEnumDeviceInterfaces");
    if (!f) {
        // Enumeration loops take this code as the normal end of a list.
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    return f(list, info, cls, index, data);
}

BOOL EnumDeviceInfo(HDEVINFO list, DWORD index, PSP_DEVINFO_DATA info) {
    auto f = lookup<decltype(&::SetupDiEnumDeviceInfo)>("SetupDiEnumDeviceInfo");
    if (!f) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    return f(list, index, info);
}

BOOL GetDeviceInterfaceDetailA(HDEVINFO list, PSP_DEVICE_INTERFACE_DATA data,
                               PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size, PDWORD required,
                               PSP_DEVINFO_DATA info) {
    auto f = lookup<decltype(&::SetupDiGetDeviceInterfaceDetailA)>("SetupDiGetDeviceInterfaceDetailA");
    return f ? f(list, data, detail, size, required, info) : FALSE;
}

HKEY OpenDeviceInterfaceRegKey(HDEVINFO list, PSP_DEVICE_INTERFACE_DATA data, DWORD reserved, REGSAM sam) {
    auto f = lookup<decltype(&::SetupDiOpenDeviceInterfaceRegKey)>("SetupDiOpenDeviceInterfaceRegKey");
    // This function reports failure with INVALID_HANDLE_VALUE, not null.
    return f ? f(list, data, reserved, sam) : reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
}

CONFIGRET GetDeviceIdA(DEVINST node, PCHAR buffer, ULONG length, ULONG flags) {
    // Declared before the lookup so the library stays loaded until the call is over; with no other
    // use it is loaded and freed each time.
    STAutoLoanUnloadSetupapiDLL use;
    auto f = lookup<decltype(&::CM_Get_Device_IDA)>("CM_Get_Device_IDA");
    return f ? f(node, buffer, length, flags) : CR_FAILURE;
}

CONFIGRET GetDevNodeRegistryPropertyA(DEVINST node, ULONG property, PULONG type, PVOID buffer, PULONG length,
                                      ULONG flags) {
    STAutoLoanUnloadSetupapiDLL use;
    auto f = lookup<decltype(&::CM_Get_DevNode_Registry_PropertyA)>("CM_Get_DevNode_Registry_PropertyA");
    return f ? f(node, property, type, buffer, length, flags) : CR_FAILURE;
}

CONFIGRET GetParent(PDEVINST parent, DEVINST node, ULONG flags) {
    STAutoLoanUnloadSetupapiDLL use;
    auto f = lookup<decltype(&::CM_Get_Parent)>("CM_Get_Parent");
    return f ? f(parent, node, flags) : CR_FAILURE;
}

CONFIGRET LocateDevNodeA(PDEVINST node, DEVINSTID_A id, ULONG flags) {
    STAutoLoanUnloadSetupapiDLL use;
    auto f = lookup<decltype(&::CM_Locate_DevNodeA)>("CM_Locate_DevNodeA");
    return f ? f(node, id, flags) : CR_FAILURE;
}

int UseCount() {
    std::lock_guard g(lock);
    return uses;
}

} // namespace setupapi
} // namespace vkccc
