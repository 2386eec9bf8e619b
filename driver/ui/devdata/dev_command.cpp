#include "devdata/dev_command.h"

#include "config/safe_string.h"
#include "devdata/oxdd_commands.h"
#include "settings/c_data.h"

#include <winspool.h>

#include <cstring>
#include <new>

namespace {

constexpr WORD kUtilityModuleKey = 33;
constexpr DWORD kPathChars = 260, kArgumentChars = 32;

template <class T> T readAt(const uint8_t* record, size_t offset) {
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

const char* terminatedField(const uint8_t* record, size_t offset, size_t bytes) {
    const char* field = reinterpret_cast<const char*>(record + offset);
    return std::memchr(field, 0, bytes) ? field : nullptr;
}

// Both names of a record as wide texts for the settings object and the spooler; empty when either
// field holds no terminator.
struct RecordNames {
    explicit RecordNames(const uint8_t* record) {
        const char* printer = OxddPrinterName(record);
        const char* device = OxddDeviceName(record);
        if (printer && device) {
            printerName = AnsiToWideAlloc(printer);
            deviceName = AnsiToWideAlloc(device);
        }
    }
    ~RecordNames() {
        if (printerName)
            GlobalFree(printerName);
        if (deviceName)
            GlobalFree(deviceName);
    }
    RecordNames(const RecordNames&) = delete;
    RecordNames& operator=(const RecordNames&) = delete;
    bool complete() const { return printerName && deviceName; }

    WCHAR* printerName = nullptr;
    WCHAR* deviceName = nullptr;
};

HANDLE openPrinter(WCHAR* name) {
    HANDLE printer = nullptr;
    return OpenPrinterW(name, &printer, nullptr) ? printer : nullptr;
}

// A moveable block of `chars` wide characters filled by `fill`, or null.
template <class Fill> HGLOBAL fetchText(DWORD chars, Fill fill) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, chars * sizeof(WCHAR));
    if (!block)
        return nullptr;
    auto* text = static_cast<WCHAR*>(GlobalLock(block));
    const bool filled = text && fill(text, chars) && text[0] != 0;
    if (text)
        GlobalUnlock(block);
    if (!filled) {
        GlobalFree(block);
        return nullptr;
    }
    return block;
}

} // namespace

uint16_t OxddHeaderSize(const uint8_t* record) {
    return readAt<uint16_t>(record, oxdd_record::kHeaderSize);
}
HGLOBAL OxddSessionHandle(const uint8_t* record) {
    return readAt<HGLOBAL>(record, oxdd_record::kSessionHandle);
}
void OxddSetSessionHandle(uint8_t* record, HGLOBAL handle) {
    std::memcpy(record + oxdd_record::kSessionHandle, &handle, sizeof handle);
}
const char* OxddDeviceName(const uint8_t* record) {
    return terminatedField(record, oxdd_record::kDeviceName, oxdd_record::kDeviceNameBytes);
}
const char* OxddPrinterName(const uint8_t* record) {
    return terminatedField(record, oxdd_record::kPrinterName, oxdd_record::kPrinterNameBytes);
}
bool OxddHasSession(const uint8_t* record) {
    return OxddHeaderSize(record) >= oxdd_record::kSessionHeader;
}

namespace oxdd_settings {
const WCHAR* GetDeviceName(CData& settings) {
    return settings.GetDevMode()->pvModelName;
}
int GetUtilityModulePath(CData& settings, WCHAR* out, DWORD size) {
    return settings.GetModuleMapPath(kUtilityModuleKey, out, size);
}
int GetUtilityTextArgument(CData& settings, WCHAR* out, DWORD size) {
    return settings.GetModelName(out, size);
}
int GetSavedSettingState(CData& settings) {
    return settings.GetSettingSource();
}
int RestoreDefaultDevMode(CData& settings, const WCHAR* deviceName) {
    const int result = settings.ResetDevModeToDefaults(GetDeviceName(settings), 0);
    // 31 characters and the terminator.
    SafeStrNCopyW(settings.GetDevMode()->dmPublic.dmDeviceName, CCHDEVICENAME, deviceName ? deviceName : u"",
                  CCHDEVICENAME - 1);
    return result;
}
int GetMediaAvailabilityIndex(CData& settings) {
    int index = -1;
    settings.FindPaperSourceIndex(&index, settings.GetDevMode()->dmPublic.dmDefaultSource);
    return index;
}
bool GetMediaTypeAvailability(CData& settings, WORD index, uint32_t out[8]) {
    std::memset(out, 0, 8 * sizeof(uint32_t));
    int sources = 0;
    if (!settings.GetMediaTypeAt4(index, &sources))
        return false;
    out[0] = static_cast<uint32_t>(sources);
    return true;
}
} // namespace oxdd_settings

// ---- CDevCommand ----

CDevCommand::CDevCommand(uint8_t* record) {
    if (!record)
        return;
    record_ = record;
    const uint16_t header = OxddHeaderSize(record);
    if (header >= oxdd_record::kSessionHeader) {
        if (HGLOBAL handle = OxddSessionHandle(record))
            session_ = static_cast<OxddSession*>(GlobalLock(handle));
    }
    devMode_ = record + header;
}

CDevCommand::~CDevCommand() {
    if (session_) {
        GlobalUnlock(OxddSessionHandle(record_));
    } else {
        if (resources_)
            FreeLibrary(resources_);
        if (printer_)
            ClosePrinter(printer_);
        if (settings_)
            CData::Release(settings_);
        if (alignedBytes_)
            std::memcpy(devMode_, alignedDevMode_.data(), alignedBytes_);
    }
    if (utilityPath_)
        GlobalFree(utilityPath_);
    if (utilityArgument_)
        GlobalFree(utilityArgument_);
    if (utilityModule_)
        FreeLibrary(utilityModule_);
}

#define VKR_OXDD_PUBLIC_OPERATION(Name)                                                                      \
    int32_t CDevCommand::Name(void* data) {                                                                  \
        return EnsureSettings() ? Do##Name(data) : kOxddUnavailable;                                         \
    }                                                                                                        \
    int32_t CDevCommand::Do##Name(void*) {                                                                   \
        return NotSupported();                                                                               \
    }
VKR_OXDD_PUBLIC_OPERATION(SetData)
VKR_OXDD_PUBLIC_OPERATION(GetData)
VKR_OXDD_PUBLIC_OPERATION(GetRange)
VKR_OXDD_PUBLIC_OPERATION(AddData)
VKR_OXDD_PUBLIC_OPERATION(DeleteData)
VKR_OXDD_PUBLIC_OPERATION(ImportData)
VKR_OXDD_PUBLIC_OPERATION(ExportData)
#undef VKR_OXDD_PUBLIC_OPERATION

int CDevCommand::EnsureSettings() {
    if (!record_ || OxddHeaderSize(record_) > oxdd_record::kLargestHeader)
        return 0;
    CData* settings = nullptr;
    if (!session_) {
        settings = settings_ ? settings_ : CreateSettings();
    } else if (session_->settings) {
        settings = session_->settings;
    } else {
        settings = CreateSettings();
        session_->settings = settings;
    }
    settings_ = data_ = settings;
    return settings ? 1 : 0;
}

CData* CDevCommand::CreateSettings() {
    RecordNames names(record_);
    if (!names.complete())
        return nullptr;
    HANDLE printer = nullptr;
    if (session_) {
        if (!session_->printer)
            session_->printer = openPrinter(names.printerName);
        printer = session_->printer;
    } else {
        if (!printer_)
            printer_ = openPrinter(names.printerName);
        printer = printer_;
    }
    // The settings object reads and writes the driver's whole DEVMODE record in place, as 32-bit
    // fields. A header size that is no multiple of 4 puts the caller's DEVMODE off their alignment: a
    // command of its own works on an aligned copy of the record, given back when it ends; a session,
    // whose settings outlive the command, gets none.
    if (reinterpret_cast<uintptr_t>(devMode_) % alignof(uint32_t) != 0) {
        if (session_)
            return nullptr;
        alignedBytes_ = kDevModeSize;
        alignedDevMode_.assign(kDevModeSize / sizeof(uint32_t), 0);
        std::memcpy(alignedDevMode_.data(), devMode_, alignedBytes_);
        return CData::Create(alignedDevMode_.data(), printer, names.printerName, names.deviceName, 0);
    }
    return CData::Create(devMode_, printer, names.printerName, names.deviceName, 0);
}

HMODULE CDevCommand::EnsureResourceModule() {
    if (session_ && session_->resources)
        return resources_ = session_->resources;
    if (resources_)
        return resources_;
    if (!data_)
        return nullptr;
    WCHAR path[kPathChars] = {};
    if (data_->GetResourceModulePath(path, kPathChars))
        resources_ = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_WITH_ALTERED_SEARCH_PATH);
    if (session_)
        session_->resources = resources_;
    return resources_;
}

int32_t CDevCommand::LoadTextW(UINT id, WCHAR* out, int chars) {
    HMODULE module = EnsureResourceModule();
    if (!module)
        return kOxddUnavailable;
    if (chars > 0) {
        out[0] = 0;
        if (LoadStringW(module, id, out, chars) <= 0)
            out[0] = 0;
    }
    return kOxddOk;
}

int32_t CDevCommand::LoadText(UINT id, char* out, int bytes, int chars) {
    WCHAR* wide = new (std::nothrow) WCHAR[static_cast<size_t>(chars) + 1]();
    if (!wide)
        return kOxddNoMemory;
    int32_t result = LoadTextW(id, wide, chars + 1);
    if (result == kOxddOk && bytes > 0) {
        char* narrow = WideToAnsiAlloc(wide);
        if (narrow) {
            SafeStrCopyA(out, static_cast<size_t>(bytes), narrow);
            GlobalFree(narrow);
        } else {
            result = kOxddNoMemory;
        }
    }
    delete[] wide;
    return result;
}

int32_t CDevCommand::CallUtilityEntry(int operation, int settingType, intptr_t value) {
    if (!data_)
        return kOxddUnavailable;
    if (!utilityPath_) {
        utilityPath_ = fetchText(kPathChars, [this](WCHAR* out, DWORD chars) {
            return oxdd_settings::GetUtilityModulePath(*data_, out, chars) != 0;
        });
        if (!utilityPath_)
            return kOxddUnavailable;
    }
    if (!utilityArgument_) {
        utilityArgument_ = fetchText(kArgumentChars, [this](WCHAR* out, DWORD chars) {
            return oxdd_settings::GetUtilityTextArgument(*data_, out, chars) != 0;
        });
        if (!utilityArgument_)
            return kOxddUnavailable;
    }
    const char* entry = operation == kUtilityGet     ? "UtGetDataW"
                        : operation == kUtilitySet   ? "UtSetDataW"
                        : operation == kUtilityRange ? "UtGetRangW"
                                                     : nullptr;
    if (!entry)
        return kOxddUnavailable;
    if (!utilityModule_) {
        const auto* path = static_cast<const WCHAR*>(GlobalLock(utilityPath_));
        utilityModule_ = path ? LoadLibraryW(path) : nullptr;
        GlobalUnlock(utilityPath_);
        if (!utilityModule_)
            return kOxddUnavailable;
    }
    using UtilityEntry = int32_t (*)(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*, int32_t, intptr_t);
    auto call = reinterpret_cast<UtilityEntry>(GetProcAddress(utilityModule_, entry));
    if (!call)
        return kOxddUnavailable;
    const auto* argument = static_cast<const WCHAR*>(GlobalLock(utilityArgument_));
    WCHAR device[33] = {};
    SafeStrNCopyW(device, 33, oxdd_settings::GetDeviceName(*data_), 32);
    // A value travels as the 16-bit number itself.
    const intptr_t passed = operation == kUtilitySet ? static_cast<int16_t>(value) : value;
    const int32_t result = call(data_->GetPrinterName(), device, nullptr, argument, settingType, passed);
    GlobalUnlock(utilityArgument_);
    return result;
}

// ---- COXDI ----

COXDI::~COXDI() {
    delete command_;
}

void COXDI::CreateCommand(uint8_t* record, int32_t id) {
    delete command_;
    command_ = CreateOxddCommand(record, id);
}

#define VKR_OXDI_OPERATION(Name)                                                                             \
    int32_t COXDI::Name(void* data) {                                                                        \
        return command_ ? command_->Name(data) : kOxddNotSupported;                                          \
    }
VKR_OXDI_OPERATION(SetData)
VKR_OXDI_OPERATION(GetData)
VKR_OXDI_OPERATION(GetRange)
VKR_OXDI_OPERATION(AddData)
VKR_OXDI_OPERATION(DeleteData)
VKR_OXDI_OPERATION(ImportData)
VKR_OXDI_OPERATION(ExportData)
#undef VKR_OXDI_OPERATION
