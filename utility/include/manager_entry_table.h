// The settings manager's entry points as the host binds them by name: one table made by the host at
// start and handed to every view plug-in through HostSharedBlock. Plug-ins built apart read it at fixed
// positions, so its layout is pinned.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

using PFN_CXMGR_Initialize = int32_t (*)();
using PFN_CXMGR_Terminate = int32_t (*)();
using PFN_CXMGR_LoadSetting = int32_t (*)();
using PFN_CXMGR_GetSettingValue = int32_t (*)(int32_t id, int32_t* value);
using PFN_CXMGR_UpdateBackupValue = int32_t (*)(int32_t id, int32_t value);
using PFN_CXMGR_ClearUpdateList = int32_t (*)();
using PFN_CXMGR_SetUpdateList = int32_t (*)(int32_t id, int32_t value);
using PFN_CXMGR_UpdateCalibrix = int32_t (*)();
using PFN_CXMGR_SearchPort = int32_t (*)(LPCWSTR target, LPCWSTR devicePath, int32_t kind);
using PFN_CXMGR_CheckPort = int32_t (*)(int32_t kind);
using PFN_CXMGR_SetCallbackWnd = int32_t (*)(HWND window);
using PFN_CXMGR_SendPrnFile = int32_t (*)(LPCWSTR path);
using PFN_CXMGR_GetDeviceInfo = int32_t (*)(LPWSTR version, LPWSTR serial, int32_t versionChars,
                                            int32_t serialChars);
using PFN_CXMGR_Backup = int32_t (*)(LPCWSTR path, int32_t reloadFirst);
using PFN_CXMGR_Restore = int32_t (*)(LPCWSTR path);
using PFN_CXMGR_IsPrinterInitialized = int32_t (*)(uint8_t* initialized);

struct ManagerEntryTable {
    HMODULE module;
    uint8_t loaded; // 1 only when every required entry was bound
    PFN_CXMGR_Initialize Initialize;
    PFN_CXMGR_Terminate Terminate;
    PFN_CXMGR_LoadSetting LoadSetting;
    PFN_CXMGR_GetSettingValue GetSettingValue;
    PFN_CXMGR_UpdateBackupValue UpdateBackupValue;
    PFN_CXMGR_ClearUpdateList ClearUpdateList;
    PFN_CXMGR_SetUpdateList SetUpdateList;
    PFN_CXMGR_UpdateCalibrix UpdateCalibrix;
    PFN_CXMGR_SearchPort SearchPort;
    PFN_CXMGR_CheckPort CheckPort;
    PFN_CXMGR_SetCallbackWnd SetCallbackWnd;
    PFN_CXMGR_SendPrnFile SendPrnFile;
    PFN_CXMGR_GetDeviceInfo GetDeviceInfo;
    PFN_CXMGR_Backup Backup;
    PFN_CXMGR_Restore Restore;
    PFN_CXMGR_IsPrinterInitialized IsPrinterInitialized;
};

// The export names in table order; entry i is bound from kManagerEntryNames[i].
inline constexpr const char* kManagerEntryNames[16] = {
    "CXMGR_Initialize",     "CXMGR_Terminate",    "CXMGR_LoadSetting",    "CXMGR_GetSettingValue",
    "CXMGR_UpdateBackupValue", "CXMGR_ClearUpdateList", "CXMGR_SetUpdateList", "CXMGR_UpdateCalibrix",
    "CXMGR_SearchPort",     "CXMGR_CheckPort",    "CXMGR_SetCallbackWnd", "CXMGR_SendPrnFile",
    "CXMGR_GetDeviceInfo",  "CXMGR_Backup",       "CXMGR_Restore",        "CXMGR_IsPrinterInitialized",
};

// The entry points as an array in table order, for binding by index.
inline void** ManagerEntrySlots(ManagerEntryTable& table) noexcept {
    return reinterpret_cast<void**>(&table.Initialize);
}

static_assert(sizeof(void*) == 8, "the shared records are laid out for 64-bit builds");
static_assert(sizeof(ManagerEntryTable) == 144);
static_assert(offsetof(ManagerEntryTable, module) == 0);
static_assert(offsetof(ManagerEntryTable, loaded) == 8);
static_assert(offsetof(ManagerEntryTable, Initialize) == 16);
static_assert(offsetof(ManagerEntryTable, Terminate) == 24);
static_assert(offsetof(ManagerEntryTable, LoadSetting) == 32);
static_assert(offsetof(ManagerEntryTable, GetSettingValue) == 40);
static_assert(offsetof(ManagerEntryTable, UpdateBackupValue) == 48);
static_assert(offsetof(ManagerEntryTable, ClearUpdateList) == 56);
static_assert(offsetof(ManagerEntryTable, SetUpdateList) == 64);
static_assert(offsetof(ManagerEntryTable, UpdateCalibrix) == 72);
static_assert(offsetof(ManagerEntryTable, SearchPort) == 80);
static_assert(offsetof(ManagerEntryTable, CheckPort) == 88);
static_assert(offsetof(ManagerEntryTable, SetCallbackWnd) == 96);
static_assert(offsetof(ManagerEntryTable, SendPrnFile) == 104);
static_assert(offsetof(ManagerEntryTable, GetDeviceInfo) == 112);
static_assert(offsetof(ManagerEntryTable, Backup) == 120);
static_assert(offsetof(ManagerEntryTable, Restore) == 128);
static_assert(offsetof(ManagerEntryTable, IsPrinterInitialized) == 136);
