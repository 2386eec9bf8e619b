#include "psui_session.h"

#include "dev_mode_convert.h"
#include "entry_support.h"

#include "c_data.h"
#include "config/safe_string.h"

#include <cstring>
#include <new>

extern "C" LONG DrvDocumentPropertySheets(PPROPSHEETUI_INFO info, LPARAM parameter);

namespace {

constexpr const WCHAR* kMakeNewQueue = u"MakeNewQueue";
constexpr const WCHAR* kBsfCopy = u"BSF_COPY";

} // namespace

CCustomInstReg* CCustomInstReg::Open(const WCHAR* driverName) {
    WCHAR path[260] = {};
    SafeStrCopyW(path, 260, u"SOFTWARE\\Orvex\\");
    if (SafeStrCatW(path, 260, driverName ? driverName : u"") < 0 || SafeStrCatW(path, 260, u" BSF") < 0)
        return nullptr;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, &key) !=
        ERROR_SUCCESS)
        return nullptr;
    auto* reg = new (std::nothrow) CCustomInstReg(key);
    if (!reg)
        RegCloseKey(key);
    return reg;
}

CCustomInstReg::~CCustomInstReg() {
    Close();
}

void CCustomInstReg::Close() {
    if (key_)
        RegCloseKey(key_);
    key_ = nullptr;
}

void ApplyNewQueueSettingsFile(CData* settings) {
    if (!settings)
        return;
    WCHAR driver[32] = {};
    if (!ReadDriverName(settings->GetPrinterHandle(), driver, 32))
        SafeStrCopyW(driver, 32, settings->GetDevMode()->pvModelName);
    CCustomInstReg* reg = CCustomInstReg::Open(driver);
    if (!reg)
        return;
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegQueryValueExW(reg->Key(), kMakeNewQueue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || value != 1) {
        delete reg;
        return;
    }
    WCHAR path[131] = {};
    size = 260;
    // Only a path that was read and is not empty is imported.
    if (RegQueryValueExW(reg->Key(), kBsfCopy, nullptr, &type, reinterpret_cast<BYTE*>(path), &size) ==
            ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && path[0] != 0) {
        if (settings->ImportSettingsFileForNewQueue(path) == 0)
            RegDeleteValueW(reg->Key(), kBsfCopy);
    }
    RegDeleteValueW(reg->Key(), kMakeNewQueue);
    delete reg;
}

PsuiSession* CreatePsuiSession(HANDLE printer, const DEVMODEW* input, int kind) {
    HANDLE heap = HeapCreate(HEAP_NO_SERIALIZE, 8192, 0);
    if (!heap)
        return nullptr;
    auto* session = static_cast<PsuiSession*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(PsuiSession)));
    if (!session) {
        HeapDestroy(heap);
        return nullptr;
    }
    session->heap = heap;
    session->printer = printer;
    WCHAR driver[32] = {};
    if (!ReadDriverName(printer, driver, 32)) {
        FreePsuiSession(session);
        return nullptr;
    }
    SettingsScope settings(CData::Create(nullptr, printer, nullptr, nullptr, 0));
    if (!settings) {
        FreePsuiSession(session);
        return nullptr;
    }
    ApplyNewQueueSettingsFile(settings.get());
    std::memcpy(session->working, settings->GetDevMode(), kDevModeSize);

    DWORD type = 0, needed = 0;
    BYTE property[kPrinterPropertyBytes] = {};
    bool accepted = false;
    if (GetPrinterDataW(printer, const_cast<LPWSTR>(u"OXProperty"), &type, property, sizeof property,
                        &needed) == ERROR_SUCCESS ||
        needed > 0) {
        if (needed > sizeof property) {
            auto* block = static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, needed));
            if (block && GetPrinterDataW(printer, const_cast<LPWSTR>(u"OXProperty"), &type, block, needed,
                                         &needed) == ERROR_SUCCESS)
                std::memcpy(property, block, sizeof property);
            if (block)
                HeapFree(heap, 0, block);
        }
        WORD version = 0;
        std::memcpy(&version, property, sizeof version);
        accepted = type == REG_BINARY && needed >= sizeof version && version == kCurrentDriverVersion;
    }
    if (accepted) {
        std::memcpy(session->printerProperty, property, sizeof property);
    } else {
        const WORD version = kCurrentDriverVersion;
        const int32_t sources = settings->GetPaperSourceIds(nullptr);
        std::memcpy(session->printerProperty, &version, sizeof version);
        std::memcpy(session->printerProperty + 4, &sources, sizeof sources);
    }
    if (kind == kSessionDocument && input) {
        settings->ValidateDevMode(input, printer);
        std::memcpy(session->working, settings->GetDevMode(), kDevModeSize);
    }
    return session;
}

void FreePsuiSession(PsuiSession* session) {
    if (!session)
        return;
    // The page state of an open sheet belongs to the sheet's pages, which free it at their DESTROY.
    HeapDestroy(session->heap);
}

LONG QueryDocumentProperties(DOCUMENTPROPERTYHEADER* header) {
    if (!header->pdmOut)
        return LONG(header->cbOut);
    PsuiSession* session = CreatePsuiSession(header->hPrinter, header->pdmIn, kSessionDocument);
    if (!session)
        return -1;
    if (header->fMode & (DM_UPDATE | DM_COPY))
        CopyDevModeToCaller(reinterpret_cast<const DEVMODEW*>(session->working), header->pdmIn,
                            header->pdmOut, header->cbOut);
    FreePsuiSession(session);
    return 1;
}

LONG CallCommonPropertySheet(HWND owner, PFNPROPSHEETUI sheet, LPARAM parameter, DWORD* result,
                             HMODULE compstui) {
    using Common = LONG (*)(HWND, PFNPROPSHEETUI, LPARAM, LPDWORD);
    auto common = reinterpret_cast<Common>(GetProcAddress(compstui, "CommonPropertySheetUIW"));
    const LONG answer = common ? common(owner, sheet, parameter, result) : -1;
    FreeLibrary(compstui);
    return answer;
}

LONG RunDocumentProperties(HWND owner, HANDLE printer, WCHAR* deviceName, DEVMODEW* output, DEVMODEW* input,
                           DWORD mode) {
    DOCUMENTPROPERTYHEADER header{};
    header.cbSize = sizeof header;
    header.hPrinter = printer;
    header.pszPrinterName = deviceName;
    header.pdmIn = input;
    header.pdmOut = output;
    header.fMode = mode;
    if (mode & DM_PROMPT) {
        HMODULE compstui = LoadLibraryW(u"compstui.dll");
        if (!compstui)
            return LONG(mode);
        DWORD result = CPSUI_CANCEL;
        CallCommonPropertySheet(owner, DrvDocumentPropertySheets, reinterpret_cast<LPARAM>(&header), &result,
                                compstui);
        return LONG(result);
    }
    header.cbOut = kDevModeSize;
    if (mode == 0)
        return LONG(kDevModeSize);
    return QueryDocumentProperties(&header);
}
