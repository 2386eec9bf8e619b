// One device-data session of DevEscapeForOxdi: the session record it hands to the OXDD_ exports, the
// module that serves them and its 13 entry points.
#pragma once

#include "command_object.h"
#include "oxdd_record.h"
#include "oxdi_converters.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>

namespace escape {

// The OXDD_ exports, in the order they are bound.
struct OxddEntryPoints {
    int32_t (*OXDD_Open)(void* record);
    int32_t (*OXDD_Close)(void* record);
    int32_t (*OXDD_GetOrgDevMode)(void* record, void* devmode);
    int32_t (*OXDD_GetDrivInfo)(void* record, void* info);
    int32_t (*OXDD_GetCmdLevel)(void* record, int32_t id);
    int32_t (*OXDD_GetData)(void* record, int32_t id, void* data);
    int32_t (*OXDD_SetData)(void* record, int32_t id, void* data);
    int32_t (*OXDD_GetRange)(void* record, int32_t id, void* data);
    int32_t (*OXDD_UpdateDevMode)(void* record, void* devmode);
    int32_t (*OXDD_AddData)(void* record, int32_t id, void* data);
    int32_t (*OXDD_DeleteData)(void* record, int32_t id, void* data);
    int32_t (*OXDD_ImportData)(void* record, int32_t id, void* data);
    int32_t (*OXDD_ExportData)(void* record, int32_t id, void* data);
};

class OxdiEscapeInstance {
public:
    // Commands 400 to 413; -7 outside them.
    int32_t Dispatch(int64_t command, const CommandCall& call);
    // The session record goes before the instance, whatever the last command answered.
    void FreeRecord() { record_.reset(); }

private:
    using Handler = int32_t (OxdiEscapeInstance::*)(const CommandCall&);
    static const std::array<Handler, 14> kCommands;

    int32_t OnOpen(const CommandCall& call);
    int32_t OnClose(const CommandCall& call);
    int32_t OnGetDrivInfo(const CommandCall& call);
    int32_t OnGetCmdLevel(const CommandCall& call);
    int32_t OnDataCommand(const CommandCall& call);
    // 405 to 412 but 408: one data operation each, told apart by the command number.
    int32_t OnGetRange(const CommandCall& call) { return OnDataCommand(call); }
    int32_t OnGetData(const CommandCall& call) { return OnDataCommand(call); }
    int32_t OnSetData(const CommandCall& call) { return OnDataCommand(call); }
    int32_t OnAddData(const CommandCall& call) { return OnDataCommand(call); }
    int32_t OnDeleteData(const CommandCall& call) { return OnDataCommand(call); }
    int32_t OnImportData(const CommandCall& call) { return OnDataCommand(call); }
    int32_t OnExportData(const CommandCall& call) { return OnDataCommand(call); }
    int32_t OnGetDevMode(const CommandCall& call);
    int32_t OnUpdateDevMode(const CommandCall& call);

    int32_t BuildRecord(int32_t source, const char16_t* name, const char16_t* second, const uint8_t* devmode,
                        uint16_t n);
    bool OpenPrinter(OxddRecordHeader& h);
    bool FindModuleName(OxddRecordHeader& h, const uint8_t* privatePart, uint16_t extra);
    bool LoadModule(OxddRecordHeader& h);
    bool BindEntryPoints(HMODULE module);
    void ReleaseModule();
    // The driver information's version word, or 0 when the module answers none.
    int32_t DriverInfo(uint8_t (&info)[34]);

    OxddRecordHeader& header() { return *reinterpret_cast<OxddRecordHeader*>(record_.get()); }

    OxdiConverters converters_;
    std::unique_ptr<uint8_t[]> record_;
    OxddEntryPoints entries_{};
    HMODULE module_ = nullptr;
};

} // namespace escape
