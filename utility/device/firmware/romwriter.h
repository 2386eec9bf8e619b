// The firmware writer's public interface: the records that cross its exports, the progress callback
// and the exports themselves. The settings manager and the maintenance library include this header.
#pragma once

#include "discovery.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace romwriter {

using vkccc::DeviceRecord;
class CRomwriter;

static_assert(sizeof(DeviceRecord) == 876);
static_assert(offsetof(DeviceRecord, password) == 264);
static_assert(offsetof(DeviceRecord, displayName) == 328);
static_assert(offsetof(DeviceRecord, firmwareIdPart) == 456); // the firmware version
static_assert(offsetof(DeviceRecord, rawFirmwareVersion) == 520);
static_assert(offsetof(DeviceRecord, modelName) == 584);
static_assert(offsetof(DeviceRecord, serverValue) == 712);
static_assert(offsetof(DeviceRecord, revision) == 716);
static_assert(offsetof(DeviceRecord, boardId) == 718);
static_assert(offsetof(DeviceRecord, firmwareId) == 782);
static_assert(offsetof(DeviceRecord, reserved846) == 846);
static_assert(offsetof(DeviceRecord, session) == 848);
static_assert(offsetof(DeviceRecord, openCount) == 856);
static_assert(offsetof(DeviceRecord, result) == 860);
static_assert(offsetof(DeviceRecord, reserved864) == 864);

#pragma pack(push, 1)
struct PackageInfoRecord {
    char version[64];
    char model[128];
    char familyCode[4];
    int32_t contentKind;
    int32_t deviceType;
    int32_t secondDeviceValue;
    int32_t targetKind;
    int32_t series;
    uint8_t recordCode;
    uint8_t interfaceMask;
    uint8_t reserved218[2];
};

// Posted with the start message of a drive switch; the receiving window frees it with free().
struct PowerUpNoticeBlock {
    char modelName[64];
    int32_t* status;
};
#pragma pack(pop)
static_assert(sizeof(PackageInfoRecord) == 220);
static_assert(offsetof(PackageInfoRecord, model) == 64);
static_assert(offsetof(PackageInfoRecord, familyCode) == 192);
static_assert(offsetof(PackageInfoRecord, contentKind) == 196);
static_assert(offsetof(PackageInfoRecord, deviceType) == 200);
static_assert(offsetof(PackageInfoRecord, secondDeviceValue) == 204);
static_assert(offsetof(PackageInfoRecord, targetKind) == 208);
static_assert(offsetof(PackageInfoRecord, series) == 212);
static_assert(offsetof(PackageInfoRecord, recordCode) == 216);
static_assert(offsetof(PackageInfoRecord, interfaceMask) == 217);
static_assert(sizeof(PowerUpNoticeBlock) == 72);

// (entry index, stage, progress, extra); the result is not looked at.
using RomwriterProgressCallback = int64_t (*)(int64_t index, int64_t stage, int64_t progress, int64_t extra);

// The stages a caller sees.
enum RomwriterStage : int32_t {
    kStagePreparation = 0,
    kStageTransferBegins = 1,
    kStageTransfer = 2,
    kStageTransferEnded = 3,
    kStageRestart = 4,
    kStageRestartWait = 5,
    kStageVerifyWait = 6,
    kStageListEnded = 9,
    // Inside the session only: the list-wide and the printer's own half of the preparation.
    kStagePrepareList = 10,
    kStagePreparePrinter = 11
};

// The maker's USB vendor id and the two product ids of its devices.
inline constexpr int32_t kMakerVendorId = 0xFFFF;
inline constexpr int32_t kProductHid = 0x0311;
inline constexpr int32_t kProductPrinter = 0x0E10;

} // namespace romwriter

extern "C" {
using romwriter::DeviceRecord;
using romwriter::PackageInfoRecord;
using romwriter::RomwriterProgressCallback;
using RomwriterSession = romwriter::CRomwriter;

void RCCVKCCCAPIAttach(void);
int RCCVKCCCAPIDetach(void);
int RCCGetProgramVersion(int* version);
void RCCSetCOMLPTBaseValue(int base);
void RCCSetEtherTimeOutValue(int seconds);
void RCCRegisterPWRInitializingMessage(HWND window, UINT start, UINT end);
void RCCEmergencyQuit(void);
int RCCInitialize(const char* packageFile, RomwriterSession** session);
int RCCTerminate(RomwriterSession* session);
int RCCSetProgressCallback(RomwriterSession* session, RomwriterProgressCallback callback);
int RCCGetFileInfo(RomwriterSession* session, PackageInfoRecord* info);
const char* RCCGetFilePath(RomwriterSession* session);
void RCCQueryDevice(int kind, int max, DeviceRecord* records, int* found, const int* productIds,
                    const int* vendorIds, const char* locationFilter);
int RCCPrinterNameToCommFile(const char* printerName, PortDescriptor* out);
int RCCLocationID2Symbolic(const char* locationId, char* devicePath, int* portIndex);
int RCCSymbolic2LocationID(const char* devicePath, int portIndex, char* locationId);
int RCCDeviceOpen(RomwriterSession* session, DeviceRecord* list, int count);
int RCCDeviceClose(RomwriterSession* session, DeviceRecord* list, int count);
int RCCGetDeviceFirmwareVersion(RomwriterSession* session, DeviceRecord* list, int count);
int RCCGetDeviceName(RomwriterSession* session, DeviceRecord* list, int count);
int RCCGetDeviceFirmwareVersionAndName(RomwriterSession* session, DeviceRecord* list, int count);
int RCCGetSIDMPrinterRevision(RomwriterSession* session, DeviceRecord* list, int count);
int RCCGetPrinterBordID(RomwriterSession* session, DeviceRecord* list, int count);
// The text belongs to the session: it stays valid until RCCTerminate frees it; callers do not free it.
char* RCCGetSerialNumber(RomwriterSession* session, DeviceRecord* entry);
int RCCFirmwareUpdate(RomwriterSession* session, DeviceRecord* list, int count, int flags);
int RCCFirmwareUpdateCancel(RomwriterSession* session);
int RCCSendFileDirect(const char* file, DeviceRecord* list, int count, RomwriterProgressCallback callback);
int RCCSetPrintSpoolerService(int stop);
int RCCSetBRLControlService(int stop);
int RCCSetRestoreAppUtil(int stop, int* state);
int RCCSetFilterDriver(int on);
}
