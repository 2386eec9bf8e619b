// SETUPAPI.DLL and the configuration manager bound by name: one module and one use count for the
// process; each function is looked up in the module at every call, so nothing needs the library at load
// time, and a missing function gives the answer its callers take for "nothing there".
#pragma once

#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>

namespace vkccc {

// Holds one use of the library while it lives; a search holds one for its whole run.
class STAutoLoanUnloadSetupapiDLL {
public:
    STAutoLoanUnloadSetupapiDLL();
    virtual ~STAutoLoanUnloadSetupapiDLL();
    STAutoLoanUnloadSetupapiDLL(const STAutoLoanUnloadSetupapiDLL&) = delete;
    STAutoLoanUnloadSetupapiDLL& operator=(const STAutoLoanUnloadSetupapiDLL&) = delete;
};

namespace setupapi {

// A device list holds one use from here until DestroyDeviceInfoList.
HDEVINFO GetClassDevsA(const GUID* cls, LPCSTR enumerator, HWND parent, DWORD flags);
BOOL DestroyDeviceInfoList(HDEVINFO list);
BOOL EnumDeviceInterfaces(HDEVINFO list, PSP_DEVINFO_DATA info, const GUID* cls, DWORD index,
                          PSP_DEVICE_INTERFACE_DATA data);
BOOL EnumDeviceInfo(HDEVINFO list, DWORD index, PSP_DEVINFO_DATA info);
BOOL GetDeviceInterfaceDetailA(HDEVINFO list, PSP_DEVICE_INTERFACE_DATA data,
                               PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size, PDWORD required,
                               PSP_DEVINFO_DATA info);
HKEY OpenDeviceInterfaceRegKey(HDEVINFO list, PSP_DEVICE_INTERFACE_DATA data, DWORD reserved, REGSAM sam);
CONFIGRET GetDeviceIdA(DEVINST node, PCHAR buffer, ULONG length, ULONG flags);
CONFIGRET GetDevNodeRegistryPropertyA(DEVINST node, ULONG property, PULONG type, PVOID buffer, PULONG length,
                                      ULONG flags);
CONFIGRET GetParent(PDEVINST parent, DEVINST node, ULONG flags);
CONFIGRET LocateDevNodeA(PDEVINST node, DEVINSTID_A id, ULONG flags);

// The current use count (tests).
int UseCount();

} // namespace setupapi
} // namespace vkccc
