// The thirteen device-data exports over the caller's record: sessions, fixed answers and the numbered
// commands.
#include "config/safe_string.h"
#include "devdata/dev_command.h"
#include "settings/c_data.h"
#include "settings/dev_mode_record.h"

#include <winspool.h>

#include <cstring>

// State passes between calls in the caller's record: opening stores the handle of a global memory
// block there, and closing releases what that block holds and then the block. The data exports go
// through one helper that checks the header, creates the command for the id and calls one COXDI
// method on it. The DEVMODE and driver-name exports bypass the commands and work from the names in
// the record. Importing settings joins both paths: the command runs first, then the resulting
// DEVMODE is stored with the printer.
#define VKR_OXDD_EXPORT VKR_API

namespace {

bool headerTooLarge(const uint8_t* record) {
    return OxddHeaderSize(record) > oxdd_record::kLargestHeader;
}

using Operation = int32_t (COXDI::*)(void*);

// The operation is a pointer to a COXDI member, so the data exports share this check and setup. A
// null record skips the header check and still reaches CreateCommand.
int32_t runCommand(void* record, int32_t id, void* data, Operation operation) {
    auto* bytes = static_cast<uint8_t*>(record);
    if (bytes && headerTooLarge(bytes))
        return kOxddBadArgument;
    // The holder lives for this call alone, so its destructor has run by the time the caller sees
    // the result.
    COXDI holder;
    holder.CreateCommand(bytes, id);
    return (holder.*operation)(data);
}

} // namespace

VKR_OXDD_EXPORT int32_t OXDD_Open(void* record) {
    auto* bytes = static_cast<uint8_t*>(record);
    if (!bytes || headerTooLarge(bytes))
        return kOxddBadArgument;
    // A record without room for a session is still a success; nothing is allocated for it.
    if (!OxddHasSession(bytes))
        return kOxddOk;
    // Zeroed memory lets closing tell the members that were never filled in from those it must
    // release.
    HGLOBAL session = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kOxddSessionBlockSize);
    OxddSetSessionHandle(bytes, session);
    return session ? kOxddOk : kOxddNoMemory;
}

// Returns 1 when the block was freed and 0 otherwise, unlike opening, which returns kOxdd status
// codes.
VKR_OXDD_EXPORT int32_t OXDD_Close(void* record) {
    auto* bytes = static_cast<uint8_t*>(record);
    if (!bytes || !OxddHasSession(bytes) || headerTooLarge(bytes))
        return 0;
    HGLOBAL handle = OxddSessionHandle(bytes);
    if (!handle)
        return 0;
    // The block is movable, so its members can be reached only while it is locked. They are
    // released before the block that holds their handles is freed.
    if (auto* session = static_cast<OxddSession*>(GlobalLock(handle))) {
        if (session->printer)
            ClosePrinter(session->printer);
        if (session->resources)
            FreeLibrary(session->resources);
        if (session->settings)
            CData::Release(session->settings);
        GlobalUnlock(handle);
    }
    // The handle goes with its block: a second close finds nothing and later commands run alone.
    OxddSetSessionHandle(bytes, nullptr);
    // GlobalFree returns null on success, hence the inverted test.
    return GlobalFree(handle) == nullptr ? 1 : 0;
}

VKR_OXDD_EXPORT int32_t OXDD_UpdateDevMode(void* record, DEVMODEW* devMode) {
    auto* bytes = static_cast<uint8_t*>(record);
    if (!bytes || !devMode)
        return 0;
    const char* name = OxddPrinterName(bytes);
    if (!name)
        return 0;
    char printerName[oxdd_record::kPrinterNameBytes];
    SafeStrCopyA(printerName, sizeof printerName, name);
    HANDLE printer = nullptr;
    if (!OpenPrinterA(printerName, &printer, nullptr))
        return 0;
    // Level 9 sets the per-user default DEVMODE, leaving the printer's global defaults alone.
    PRINTER_INFO_9W info{devMode};
    const BOOL result = SetPrinterW(printer, 9, reinterpret_cast<LPBYTE>(&info), 0);
    ClosePrinter(printer);
    return result;
}

VKR_OXDD_EXPORT int32_t OXDD_GetOrgDevMode(void* record, DEVMODEW* devMode) {
    auto* bytes = static_cast<uint8_t*>(record);
    if (!bytes || !devMode)
        return 0;
    const char* printer = OxddPrinterName(bytes);
    const char* device = OxddDeviceName(bytes);
    if (!printer || !device)
        return 0;
    WCHAR* printerName = AnsiToWideAlloc(printer);
    WCHAR* deviceName = AnsiToWideAlloc(device);
    int32_t result = 0;
    HANDLE handle = nullptr;
    // The handle is opened only once both names are converted, and each resource is released on
    // its own condition, so a failure at any step still reaches the cleanup below.
    if (printerName && deviceName && OpenPrinterW(printerName, &handle, nullptr)) {
        if (CData* settings = CData::Create(devMode, handle, printerName, deviceName, 0)) {
            result = oxdd_settings::RestoreDefaultDevMode(*settings, printerName);
            CData::Release(settings);
        }
        ClosePrinter(handle);
    }
    if (printerName)
        GlobalFree(printerName);
    if (deviceName)
        GlobalFree(deviceName);
    return result;
}

// A null info asks for the size of the structure and is answered even without a record.
VKR_OXDD_EXPORT int32_t OXDD_GetDrivInfo(void* record, OxddDriverInfo* info) {
    if (!info)
        return static_cast<int32_t>(sizeof(OxddDriverInfo));
    if (!record)
        return 0;
    const char* device = OxddDeviceName(static_cast<const uint8_t*>(record));
    // A name that fills the whole field is refused, because the terminating zero left by the
    // memset must still fit.
    if (!device || std::strlen(device) >= sizeof info->deviceName)
        return 0;
    std::memset(info->deviceName, 0, sizeof info->deviceName);
    std::memcpy(info->deviceName, device, std::strlen(device));
    info->version = 48;
    return static_cast<int32_t>(sizeof(OxddDriverInfo));
}

VKR_OXDD_EXPORT int32_t OXDD_GetCmdLevel(void*, int32_t id) {
    return OxddCommandLevel(id);
}

#define VKR_OXDD_DATA_EXPORT(Name)                                                                           \
    VKR_OXDD_EXPORT int32_t OXDD_##Name(void* record, int32_t id, void* data) {                              \
        return runCommand(record, id, data, &COXDI::Name);                                                   \
    }
VKR_OXDD_DATA_EXPORT(SetData)
VKR_OXDD_DATA_EXPORT(GetData)
VKR_OXDD_DATA_EXPORT(GetRange)
VKR_OXDD_DATA_EXPORT(AddData)
VKR_OXDD_DATA_EXPORT(DeleteData)
VKR_OXDD_DATA_EXPORT(ExportData)
#undef VKR_OXDD_DATA_EXPORT

VKR_OXDD_EXPORT int32_t OXDD_ImportData(void* record, int32_t id, void* data) {
    // The command ends first: it gives back a DEVMODE it worked on as a copy.
    const int32_t result = runCommand(record, id, data, &COXDI::ImportData);
    // Only a successful import through 600 or 601 goes on to the printer; 602 and 603 end here
    // with their own result.
    if (result != kOxddOk || (id != 600 && id != 601))
        return result;
    // The imported settings become the user's own for the printer.
    auto* bytes = static_cast<uint8_t*>(record);
    // The DEVMODE starts directly after the record's header, at the offset the header size gives.
    auto* devMode = reinterpret_cast<DEVMODEW*>(bytes + OxddHeaderSize(bytes));
    return OXDD_UpdateDevMode(record, devMode) ? kOxddOk : kOxddUnavailable;
}
