// The CXMGR_ exports: the one manager object of the process and thin forwards to it. No exception
// leaves the library; one that reaches an export answers out of memory.
#include "calibrix_manager.h"

#include <new>

using calibrixmgr::CCalibrixManager;
using calibrixmgr::ICalibrixManager;

namespace {

// Null before CXMGR_Initialize and after CXMGR_Terminate. This pointer owns the object, and the
// other exports reach it through forward.
ICalibrixManager* theManager = nullptr;

// Runs the call before returning, so the lambdas below may capture their export's parameters by
// reference.
template <class Call> int32_t forward(Call call) {
    if (!theManager)
        return calibrixmgr::kMgrNoObject;
    try {
        return call(*theManager);
    } catch (...) {
        return calibrixmgr::kMgrNoMemory;
    }
}

} // namespace

extern "C" {

// A failed Bind is reported, but the object stays and the other exports work on it. A second call
// finds the object and answers kMgrOk without binding again, so a new attempt needs
// CXMGR_Terminate first.
VKR_API int32_t CXMGR_Initialize() {
    try {
        if (!theManager) {
            // Kept as the concrete type because Bind is not part of ICalibrixManager. If the
            // constructor throws, theManager stays null and a later call can try again.
            auto* created = new CCalibrixManager();
            theManager = created;
            return created->Bind();
        }
        return calibrixmgr::kMgrOk;
    } catch (...) {
        return calibrixmgr::kMgrNoMemory;
    }
}

VKR_API int32_t CXMGR_Terminate() {
    ICalibrixManager* m = theManager;
    // Cleared before the delete, so an export called while the destructor runs gets kMgrNoObject
    // instead of a half-destroyed object.
    theManager = nullptr;
    try {
        // Deleting null does nothing, so terminating without an object, or twice, also answers
        // kMgrOk. The virtual destructor makes the delete through the interface complete.
        delete m;
    } catch (...) {
    }
    return calibrixmgr::kMgrOk;
}

VKR_API int32_t CXMGR_LoadSetting() {
    return forward([](ICalibrixManager& m) { return m.LoadSetting(); });
}
VKR_API int32_t CXMGR_GetSettingValue(int32_t id, int32_t* value) {
    return forward([&](ICalibrixManager& m) { return m.GetSettingValue(id, value); });
}
VKR_API int32_t CXMGR_UpdateBackupValue(int32_t id, int32_t value) {
    return forward([&](ICalibrixManager& m) { return m.UpdateBackupValue(id, value); });
}
VKR_API int32_t CXMGR_ClearUpdateList() {
    return forward([](ICalibrixManager& m) { return m.ClearUpdateList(); });
}
VKR_API int32_t CXMGR_SetUpdateList(int32_t id, int32_t value) {
    return forward([&](ICalibrixManager& m) { return m.SetUpdateList(id, value); });
}
VKR_API int32_t CXMGR_UpdateCalibrix() {
    return forward([](ICalibrixManager& m) { return m.UpdateCalibrix(); });
}
VKR_API int32_t CXMGR_SearchPort(LPCWSTR target, LPCWSTR devicePath, int32_t kind) {
    return forward([&](ICalibrixManager& m) { return m.SearchPort(target, devicePath, kind); });
}
VKR_API int32_t CXMGR_CheckPort(int32_t kind) {
    return forward([&](ICalibrixManager& m) { return m.CheckPort(kind); });
}
VKR_API int32_t CXMGR_SetCallbackWnd(HWND window) {
    return forward([&](ICalibrixManager& m) { return m.SetCallbackWnd(window); });
}
VKR_API int32_t CXMGR_SendPrnFile(LPCWSTR path) {
    return forward([&](ICalibrixManager& m) { return m.SendPrnFile(path); });
}
VKR_API int32_t CXMGR_GetDeviceInfo(LPWSTR version, LPWSTR serial, int32_t versionChars, int32_t serialChars) {
    return forward([&](ICalibrixManager& m) { return m.GetDeviceInfo(version, serial, versionChars, serialChars); });
}
// Only the flag's low byte is passed on.
VKR_API int32_t CXMGR_Backup(LPCWSTR path, int32_t reloadFirst) {
    // The mask decides which flags count as set: 0x101 arrives as 1, but 0x100 arrives as 0.
    return forward([&](ICalibrixManager& m) { return m.Backup(path, static_cast<uint8_t>(reloadFirst & 0xFF)); });
}
VKR_API int32_t CXMGR_Restore(LPCWSTR path) {
    return forward([&](ICalibrixManager& m) { return m.Restore(path); });
}
VKR_API int32_t CXMGR_IsPrinterInitialized(uint8_t* initialized) {
    return forward([&](ICalibrixManager& m) { return m.IsPrinterInitialized(initialized); });
}

} // extern "C"
