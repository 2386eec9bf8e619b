// The manager's hold on Romwriter: the library and the seven exports it calls, and the settings
// package's delivery through one Romwriter session.
#pragma once

#include "romwriter.h"
#include "settings_package.h"

#include <windows.h>

#include <string>
#include <vector>

namespace calibrixmgr {

// The records crossing Romwriter's exports, at the offsets the manager reads and writes.
static_assert(sizeof(PortDescriptor) == 264);
static_assert(offsetof(PortDescriptor, kind) == 0);
static_assert(offsetof(PortDescriptor, syncMode) == 4);
static_assert(offsetof(PortDescriptor, readTotalMultiplier) == 52);
static_assert(offsetof(PortDescriptor, readTotalConstant) == 56);
static_assert(offsetof(PortDescriptor, writeTotalMultiplier) == 60);
static_assert(offsetof(PortDescriptor, writeTotalConstant) == 64);
static_assert(offsetof(PortDescriptor, addressKind) == 68);
static_assert(offsetof(PortDescriptor, name) == 72);
static_assert(offsetof(PortDescriptor, locationId) == 200);
static_assert(sizeof(DeviceRecord) == 876);
static_assert(offsetof(DeviceRecord, displayName) == 328);
static_assert(offsetof(DeviceRecord, modelName) == 584);
static_assert(offsetof(DeviceRecord, firmwareId) == 782);
static_assert(offsetof(DeviceRecord, result) == 860);

inline constexpr char16_t kRomwriterModule[] = u"Romwriter.dll";

struct RomwriterBinding {
    HMODULE module = nullptr;
    decltype(&::RCCInitialize) initialize = nullptr;
    decltype(&::RCCTerminate) terminate = nullptr;
    decltype(&::RCCSetProgressCallback) setProgressCallback = nullptr;
    decltype(&::RCCFirmwareUpdate) firmwareUpdate = nullptr;
    decltype(&::RCCQueryDevice) queryDevice = nullptr;
    decltype(&::RCCVKCCCAPIAttach) attach = nullptr;
    decltype(&::RCCVKCCCAPIDetach) detach = nullptr;
};

// Loads Romwriter by `module` (the plain name through the platform's search order, the caller's folder
// first) and looks up its exports: kMgrOk after one attach, kMgrNoRomwriter when it does not load,
// kMgrRomwriterIncomplete when an export is missing (the library then stays loaded).
int BindRomwriter(RomwriterBinding& binding, const char16_t* module = kRomwriterModule);

// Detaches when attached and frees the library; the binding is empty afterwards.
void ReleaseRomwriter(RomwriterBinding& binding);

// Writes the settings package of `list` and hands it to Romwriter for `selected`. Entries whose value no
// packet carries are left out and added to `refused`; when no entry is left nothing is written or
// sent and the result is kMgrBadValue. Otherwise kMgrOk, kMgrNoDevice, kMgrRomwriterIncomplete,
// kMgrNoPath, kMgrCannotCreate, kMgrRomwriterInit or kMgrUpdateFailed.
int SendSettingsPackage(const RomwriterBinding& binding, uint8_t formFlag, DeviceRecord* selected,
                        const std::string& model, const std::vector<PackageEntry>& list,
                        std::vector<PackageEntry>* refused = nullptr);

} // namespace calibrixmgr
