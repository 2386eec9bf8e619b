/*
 * Builds and frees the state behind the driver's property sheets and answers document property
 * requests. CreatePsuiSession makes a private heap with a session that holds the printer handle,
 * the working DEVMODE and the printer property block; InitPageState then adds the settings,
 * resources and help that the pages share. The pages go to compstui with the PageState as their
 * parameter. Once session->pageState is set, the session owns that state and FreePsuiSession
 * releases both. RunDocumentProperties shows the sheet through compstui when a prompt is asked
 * for, and otherwise uses a short-lived session just to produce the DEVMODE.
 */
#include "psui_session.h"

#include "c_ox_res.h"
#include "dev_mode_convert.h"
#include "entry_support.h"
#include "monitor_launch.h"
#include "page_state.h"
#include "pages/c_com_prop_sheet.h"
#include "pages/c_context_help.h"
#include "pages/c_prop_layout.h"
#include "pages/c_prop_main.h"
#include "pages/c_prop_version.h"
#include "pages/c_ux_theme.h"
#include "pages/utility/utility_tabs.h"
#include "pages/utility/win_obj.h"

#include "c_data.h"
#include "config/safe_string.h"

#include <prsht.h>

#include <cstring>
#include <new>

extern "C" LONG DrvDocumentPropertySheets(PPROPSHEETUI_INFO info, LPARAM parameter);

namespace {

constexpr const WCHAR* kMakeNewQueue = u"MakeNewQueue";
constexpr const WCHAR* kBsfCopy = u"BSF_COPY";
constexpr UINT kHelpMenuText = 14996;
constexpr DWORD kDefaultMessageFlags = 0x20;
constexpr int kPsuiSessionUserDefinedPaper = 256;
constexpr DWORD kScalingFlag40 = 0x40, kScalingFlagsCleared = 0x4F;

// The position in the table is also the index into resources->pages. InitDocumentSheet counts on
// index 3 being the Printer Utilities page, so a change of order must be made there too.
struct DocumentPage {
    int templateId;
    int iconId;
    DLGPROC procedure;
};
// In adding order: General, Options, Driver Utilities, Printer Utilities.
constexpr DocumentPage kDocumentPages[kDocumentPageCount] = {
    {900, 920, CPropMain::DialogProc},
    {901, 921, CPropPageLayout::DialogProc},
    {903, 923, DrvUtilityTab::CPropDrvUtilityTab::DialogProc},
    {902, 922, UtilityTab::CPropUtilityTab::DialogProc}};
constexpr int kVersionPage = 31108;

// Creates one page and hands it to compstui; compstui's answer, 0 when it refused the page.
LONG_PTR addPage(COXRes* resources, HANDLE sheet, PFNCOMPROPSHEET callback, PageState* state, int templateId,
                 int iconId, DLGPROC procedure, DWORD flags) {
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof page;
    page.dwFlags = flags;
    page.hInstance = resources->LanguageModule();
    page.pszTemplate = MAKEINTRESOURCEW(templateId);
    page.pszIcon = iconId ? MAKEINTRESOURCEW(iconId) : nullptr;
    page.pfnDlgProc = procedure;
    // Each dialog procedure finds the shared page state through this parameter, so the state must
    // outlive the sheet.
    page.lParam = reinterpret_cast<LPARAM>(state);
    HPROPSHEETPAGE handle = CreatePropertySheetPageW(&page);
    if (!handle)
        return 0;
    const LONG_PTR answer = callback(sheet, CPSFUNC_ADD_HPROPSHEETPAGE, reinterpret_cast<LPARAM>(handle), 0);
    // An accepted page belongs to compstui from then on. A refused one is still owned here and
    // must be destroyed, or its handle would leak.
    if (answer == 0)
        DestroyPropertySheetPage(handle);
    return answer;
}

} // namespace

// Opens HKLM\SOFTWARE\Orvex\<driver name> BSF and never creates it. Null means that the path was
// too long, the key is missing, the caller lacks write rights or memory ran out. Otherwise the
// caller must delete the object, which closes the key.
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
    // Clearing the handle allows Close to be called directly and then again by the destructor
    // without closing the key twice.
    key_ = nullptr;
}

// Called for every new session, but acts only while MakeNewQueue is the DWORD 1 that the
// initialize event writes. The mark is removed at the end whether or not a file was imported, so
// the import is tried once per new queue.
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
    // 260 bytes are 130 characters, while the buffer holds 131 zeroed ones. Registry text need not
    // be terminated, and the extra character guarantees an end.
    size = 260;
    // Only a path that was read and is not empty is imported.
    if (RegQueryValueExW(reg->Key(), kBsfCopy, nullptr, &type, reinterpret_cast<BYTE*>(path), &size) ==
            ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && path[0] != 0) {
        // 0 is taken as success. After any other answer the path stays in the registry, although
        // the mark below is removed all the same.
        if (settings->ImportSettingsFileForNewQueue(path) == 0)
            RegDeleteValueW(reg->Key(), kBsfCopy);
    }
    RegDeleteValueW(reg->Key(), kMakeNewQueue);
    delete reg;
}

// The session lives inside the heap it owns, so after its allocation every failure goes through
// FreePsuiSession. `input` matters only for kSessionDocument. The heap is created without
// serialization, so two threads must not use it at the same time.
PsuiSession* CreatePsuiSession(HANDLE printer, const DEVMODEW* input, int kind) {
    HANDLE heap = HeapCreate(HEAP_NO_SERIALIZE, 8192, 0);
    if (!heap)
        return nullptr;
    // The zeroed memory leaves pageState null, which lets FreePsuiSession work on a session that
    // is only partly built.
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
    // Comes before the copy below, so that imported settings are already part of the working
    // DEVMODE.
    ApplyNewQueueSettingsFile(settings.get());
    std::memcpy(session->working, settings->GetDevMode(), kDevModeSize);

    DWORD type = 0, needed = 0;
    BYTE property[kPrinterPropertyBytes] = {};
    bool accepted = false;
    // A stored value larger than the buffer makes the call fail but still reports its size in
    // `needed`, so that case must enter the block too.
    if (GetPrinterDataW(printer, const_cast<LPWSTR>(u"OXProperty"), &type, property, sizeof property,
                        &needed) == ERROR_SUCCESS ||
        needed > 0) {
        // The value is read again in full length, and only as many leading bytes as the property
        // block holds are kept.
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
        // The first two bytes are the version. Data of another type, shorter than two bytes or
        // from another driver version is not used.
        accepted = type == REG_BINARY && needed >= sizeof version && version == kCurrentDriverVersion;
    }
    if (accepted) {
        std::memcpy(session->printerProperty, property, sizeof property);
    } else {
        // Starts a fresh block: the version at offset 0 and the paper source ids at offset 4. The
        // rest is still zero from the session's allocation.
        const WORD version = kCurrentDriverVersion;
        const int32_t sources = settings->GetPaperSourceIds(nullptr);
        std::memcpy(session->printerProperty, &version, sizeof version);
        std::memcpy(session->printerProperty + 4, &sources, sizeof sources);
    }
    // The printer's defaults copied above are replaced by the caller's DEVMODE after validation. A
    // device sheet, or a document request without input, keeps the defaults.
    if (kind == kSessionDocument && input) {
        settings->ValidateDevMode(input, printer);
        std::memcpy(session->working, settings->GetDevMode(), kDevModeSize);
    }
    return session;
}

void FreePsuiSession(PsuiSession* session) {
    if (!session)
        return;
    // The page state goes first, because its settings object was created from session->working
    // inside this heap. HeapDestroy also frees the session itself, so the pointer is dead
    // afterwards.
    if (session->pageState)
        FreePageState(session->pageState);
    session->pageState = nullptr;
    HeapDestroy(session->heap);
}

// Until the three objects are stored in `state`, a failure releases them here and returns 0. After
// that FreePageState is responsible for them.
int InitPageState(PageState* state, int mayChangeSettings) {
    if (!state || !state->session)
        return 0;
    PsuiSession* session = state->session;
    CData* settings = CData::Create(session->working, session->printer, nullptr, nullptr, 0);
    if (!settings)
        return 0;
    auto* resources = new (std::nothrow)
        COXRes(settings->GetPrinterName(), settings->GetDevMode()->pvModelName, session->printer);
    if (!resources) {
        CData::Release(settings);
        return 0;
    }
    WCHAR helpFile[260] = {};
    const bool hasHelpFile = settings->GetHelpFileName(helpFile, 260) != 0;
    auto* help = new (std::nothrow) CContextHelp(hasHelpFile ? helpFile : nullptr);
    if (!help) {
        delete resources;
        CData::Release(settings);
        return 0;
    }
    if (HINSTANCE language = resources->LanguageModule()) {
        WCHAR text[260] = {};
        LoadStringW(language, kHelpMenuText, text, 260);
        help->SetMenuText(text);
    }
    state->settings = settings;
    state->resources = resources;
    state->help = help;

    settings->SetCallerKind(CData::kCallerPropertySheet);
    DWORD messageFlags = 0;
    // When no flags are stored, the default is written back, so that the stored setting and the
    // DEVMODE field set below agree.
    if (!settings->GetMessageDialogFlags(&messageFlags)) {
        messageFlags = kDefaultMessageFlags;
        settings->SetMessageDialogFlags(messageFlags);
    }
    settings->GetDevMode()->pvMessageFlags = messageFlags;

    state->pageWindows = new (std::nothrow) WinObj::CWinObj();
    if (settings->GetPaperSize() == kPsuiSessionUserDefinedPaper)
        settings->MatchUserDefinedPaperSize();

    state->mayChangeSettings = mayChangeSettings;
    state->theme = new (std::nothrow) CUxTheme(nullptr);

    DWORD monitorFlags = 0, wlnSetting = 0;
    GetStatusMonitorSettings(session->printer, settings, &monitorFlags, &wlnSetting);
    WCHAR commandLine[260] = {};
    // With a wlnSetting of 1 the monitor is not even queried and counts as not usable. Otherwise
    // only the answers 3 and 4 make it usable; the command line is not needed here.
    const int monitor = wlnSetting == 1 ? 0
                                         : LaunchMonitorProgram(commandLine, 260, session->printer, kMonitorQuery,
                                                                nullptr, settings);
    state->statusMonitorUsable = monitor == 3 || monitor == 4 ? 1 : 0;

    // 0x4F is 0x40 together with the low four bits, so a set 0x40 flag causes all five to be
    // cleared.
    if (settings->IsScalingFlagSet(kScalingFlag40))
        settings->SetScalingFlag(kScalingFlagsCleared, 0);

    settings->LoadLogSettings();
    settings->LoadPrinterUtilityButtonEnable();
    settings->LoadRearFanTypeEnable();
    settings->LoadBarcodeFontSelections();

    // The request is moved from the DEVMODE into the state and cleared at the source, so it counts
    // for this sheet only and is not passed on with the DEVMODE.
    state->startPageRequest = settings->GetDevMode()->pvStartPage;
    settings->GetDevMode()->pvStartPage = 0;
    state->selectedUserMedia = -1;
    return 1;
}

// Also copes with a state that InitPageState did not finish, since deleting a null pointer does
// nothing. It does not touch the session, which must still exist at this point.
void FreePageState(PageState* state) {
    if (!state)
        return;
    // With sharedResources set, the theme, help and resources are left alone; the settings and
    // everything below are released in either case.
    if (!state->sharedResources) {
        delete state->theme;
        delete state->help;
        delete state->resources;
    }
    if (state->settings)
        CData::Release(state->settings);
    delete state->currentSettings;
    for (HGLOBAL block : {state->watermarkPicture, state->watermarkThumbnail})
        if (block) {
            GlobalUnlock(block);
            GlobalFree(block);
        }
    delete state->pageWindows;
    delete state;
}

int AddDocumentPages(COXRes* resources, HANDLE sheet, PFNCOMPROPSHEET callback, PageState* state, int hasHelp) {
    if (!resources || !sheet || !callback || !resources->LanguageModule())
        return 0;
    resources->callback = callback;
    resources->sheet = sheet;
    resources->hasHelp = hasHelp;
    const DWORD flags = PSP_USEICONID | (hasHelp ? PSP_HASHELP : 0);
    for (int i = 0; i < kDocumentPageCount; ++i) {
        const LONG_PTR answer = addPage(resources, sheet, callback, state, kDocumentPages[i].templateId,
                                        kDocumentPages[i].iconId, kDocumentPages[i].procedure, flags);
        // The first refused page ends the loop with 0. Pages accepted before it are not taken back
        // here; they already belong to compstui.
        if (answer == 0)
            return 0;
        resources->pages[i] = answer;
    }
    return 1;
}

int AddDevicePage(COXRes* resources, HANDLE sheet, PFNCOMPROPSHEET callback, PageState* state) {
    if (!resources || !sheet || !callback || !resources->LanguageModule())
        return 0;
    resources->callback = callback;
    resources->sheet = sheet;
    return addPage(resources, sheet, callback, state, kVersionPage, 0, CPropVersion::DialogProc, 0) != 0 ? 1 : 0;
}

// Before UserData holds the session, a failure frees it here and leaves UserData at 0. Later
// failures also answer -1 but free nothing, as the sheet's DESTROY handler does that.
LONG InitDocumentSheet(PROPSHEETUI_INFO* info, DOCUMENTPROPERTYHEADER* header) {
    PsuiSession* session = CreatePsuiSession(header->hPrinter, header->pdmIn, kSessionDocument);
    if (!session) {
        info->UserData = 0;
        return -1;
    }
    auto* state = new (std::nothrow) PageState{};
    if (!state) {
        FreePsuiSession(session);
        info->UserData = 0;
        return -1;
    }
    session->printer = header->hPrinter;
    state->session = session;
    // DM_NOPERMISSION in the request makes the pages unable to change settings.
    const int ready = InitPageState(state, (header->fMode & DM_NOPERMISSION) ? 0 : 1);
    // From here the sheet's DESTROY frees whatever was built.
    session->pageState = state;
    info->UserData = reinterpret_cast<ULONG_PTR>(session);
    if (!ready)
        return -1;
    const int hasHelp = state->help && state->help->Enabled() ? 1 : 0;
    if (!AddDocumentPages(state->resources, info->hComPropSheet, info->pfnComPropSheet, state, hasHelp))
        return -1;
    if (state->startPageRequest == kStartPageUtilities) {
        state->startPageRequest = 0;
        COXRes* resources = state->resources;
        if (resources->callback && resources->sheet && resources->pages[3])
            resources->callback(resources->sheet, CPSFUNC_SET_HSTARTPAGE, resources->pages[3], 0);
    }
    return 1;
}

// Unlike InitDocumentSheet, this stores the session in UserData only on success and frees it
// itself on every failure, so a failed sheet leaves nothing for DESTROY to release.
LONG InitDeviceSheet(PROPSHEETUI_INFO* info, DEVICEPROPERTYHEADER* header) {
    PsuiSession* session = CreatePsuiSession(header->hPrinter, nullptr, kSessionDeviceSheet);
    if (!session) {
        SetLastError(ERROR_INVALID_DATA);
        return -1;
    }
    auto* state = new (std::nothrow) PageState{};
    if (!state) {
        FreePsuiSession(session);
        return -1;
    }
    state->session = session;
    session->pageState = state;
    if (InitPageState(state, 0) && state->resources &&
        AddDevicePage(state->resources, info->hComPropSheet, info->pfnComPropSheet, state)) {
        info->Result = 0;
        info->UserData = reinterpret_cast<ULONG_PTR>(session);
        return 1;
    }
    FreePsuiSession(session);
    return -1;
}

// `name` is only pointed to by the header, so the buffer must live as long as the header is used.
// Without a buffer or a readable name the header's name stays null.
void PrepareDevicePropertyHeader(HANDLE printer, DEVICEPROPERTYHEADER* header, WCHAR* name, DWORD count) {
    *header = DEVICEPROPERTYHEADER{};
    header->cbSize = sizeof(DEVICEPROPERTYHEADER);
    header->hPrinter = printer;
    if (name && count && ReadPrinterName(printer, name, count))
        header->pszPrinterName = name;
    // Whether the user may change the printer is found by trying: a value is written, and a failed
    // write sets DPS_NOPERMISSION.
    DWORD probe = 1;
    if (SetPrinterDataW(printer, const_cast<LPWSTR>(u"OXPermission"), REG_DWORD, reinterpret_cast<BYTE*>(&probe),
                        sizeof probe) != ERROR_SUCCESS)
        header->Flags |= DPS_NOPERMISSION;
}

// Without an output buffer the answer is the size in cbOut, which the caller must have set. With
// one, the input is validated through a session, and the result is copied only when DM_UPDATE or
// DM_COPY is asked for.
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
    // The library is released here, not by the caller, whose handle must not be used after this
    // call.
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
        // Preset so that a sheet which never opens, or sets no result, reads as cancelled.
        DWORD result = CPSUI_CANCEL;
        CallCommonPropertySheet(owner, DrvDocumentPropertySheets, reinterpret_cast<LPARAM>(&header), &result,
                                compstui);
        return LONG(result);
    }
    header.cbOut = kDevModeSize;
    // Mode 0 is the Windows way of asking how large the DEVMODE buffer must be, so no session is
    // needed.
    if (mode == 0)
        return LONG(kDevModeSize);
    return QueryDocumentProperties(&header);
}
