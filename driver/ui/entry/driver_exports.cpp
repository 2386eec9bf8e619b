// The driver interface exports that answer questions about the device and convert DEVMODEs without
// opening a window, and the non-prompting document-property exports. Each call builds its own settings
// object and releases it before it returns; no exception leaves an export.
#include "dev_mode_convert.h"
#include "device_capabilities.h"
#include "entry_support.h"
#include "printer_events.h"
#include "psui_session.h"

#include "c_data.h"
#include "config/safe_string.h"

#include <winddiui.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Runs the body and turns an exception into `failure`, which each export picks to match its own
// error value.
template <class R, class F> R driverExportsGuarded(R failure, F body) {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

CData* exportSettingsFor(HANDLE printer) {
    return CData::Create(nullptr, printer, nullptr, nullptr, 0);
}

// GET_INFO_HEADER of both sheets: no flags or icon, the title given, this module as instance.
LONG answerInfoHeader(LPARAM parameter, LPWSTR title) {
    // A null header is answered with -1; otherwise the title pointer is stored, not copied, so the
    // string has to outlive the sheet's use of it.
    auto* h = reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(parameter);
    if (!h)
        return -1;
    h->Flags = 0;
    h->pTitle = title;
    h->hIcon = nullptr;
    h->hInst = GetPrintfaceModule();
    return 1;
}

// Keeps the thread's last error across the printer's closing.
void closeKeepingError(HANDLE printer) {
    const DWORD error = GetLastError();
    ClosePrinter(printer);
    SetLastError(error);
}

} // namespace

extern "C" {

// Reason 1 is process attach. The module stored here is what answerInfoHeader later gives the
// property sheets as their instance.
VKR_API BOOL DllInitialize(HINSTANCE module, DWORD reason) {
    if (reason == 1)
        SetPrintfaceModule(module);
    return TRUE;
}

VKR_API BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    return DllInitialize(module, reason);
}

// A DEVMODE that fails validation fails the whole query, unlike in DrvQueryJobAttributes, which
// goes on with the settings as they are. Without a DEVMODE the printer's own settings answer.
VKR_API DWORD DrvDeviceCapabilities(HANDLE printer, PWSTR, WORD index, PVOID output, PDEVMODEW devMode) {
    return driverExportsGuarded<DWORD>(kCapabilityFailure, [&]() -> DWORD {
        SettingsScope settings(exportSettingsFor(printer));
        if (!settings)
            return kCapabilityFailure;
        if (devMode && !settings->ValidateDevMode(devMode, printer))
            return kCapabilityFailure;
        return AnswerCapability(*settings.get(), index, output);
    });
}

// The job and driver fields get the same values, because both are read from the one validated
// settings object.
VKR_API BOOL DrvQueryJobAttributes(HANDLE printer, PDEVMODEW devMode, DWORD level, LPBYTE record) {
    return driverExportsGuarded<BOOL>(FALSE, [&]() -> BOOL {
        if ((level != 1 && level != 2) || !devMode || !record)
            return FALSE;
        SettingsScope settings(exportSettingsFor(printer));
        if (!settings)
            return FALSE;
        settings->ValidateDevMode(devMode, printer);
        ATTRIBUTE_INFO_2 info{};
        info.dwJobNumberOfPagesPerSide = 1;
        info.dwDrvNumberOfPagesPerSide = 1;
        info.dwNupBorderFlags = 1;
        const DWORD order = settings->TestLayoutFlags(0x80) ? REVERSE_PRINT : NORMAL_PRINT;
        info.dwJobPageOrderFlags = order;
        info.dwDrvPageOrderFlags = order;
        info.dwJobNumberOfCopies = DWORD(settings->GetCopies());
        info.dwDrvNumberOfCopies = info.dwJobNumberOfCopies;
        info.dwColorOptimization = 0;
        // ATTRIBUTE_INFO_2 begins with the fields of ATTRIBUTE_INFO_1, so level 1 copies just the
        // front part and does not write past a shorter record.
        std::memcpy(record, &info, level == 1 ? sizeof(ATTRIBUTE_INFO_1) : sizeof(ATTRIBUTE_INFO_2));
        return TRUE;
    });
}

// Answers only for ICM method 2 with ICM mode 1, a printer and a size pointer. A caller that
// passes size 0 and no buffer gets 260 back with ERROR_INSUFFICIENT_BUFFER, since the size is
// judged before the query mode and the buffer.
VKR_API BOOL DrvQueryColorProfile(HANDLE printer, PDEVMODEW devMode, ULONG queryMode, VOID* buffer,
                                  ULONG* size, FLONG* flags) {
    return driverExportsGuarded<BOOL>(FALSE, [&]() -> BOOL {
        WCHAR path[260] = {};
        {
            SettingsScope settings(exportSettingsFor(printer));
            if (!settings)
                return FALSE;
            if (devMode)
                settings->ValidateDevMode(devMode, printer);
            if (settings->GetICMMethod() != 2 || settings->GetIcmMode() != 1 || !printer || !size)
                return FALSE;
            // The path is looked up only when the size can pass the check below; a smaller one is
            // refused without it.
            if (*size >= 260) {
                DWORD count = 260;
                if (settings->GetIcmProfilePath(path, &count) != 0)
                    return FALSE;
            }
        }
        // Set after the settings are released, which may touch the thread's last error.
        if (*size < 260) {
            *size = 260;
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        if (queryMode != QCP_DEVICEPROFILE || !buffer)
            return FALSE;
        SafeStrCopyW(static_cast<WCHAR*>(buffer), *size / 2, path);
        if (flags)
            *flags = QCP_PROFILEDISK;
        return TRUE;
    });
}

// Result 1 of the conversion means success. Result 2 succeeds only in the driver-default mode,
// where BuildDefaultDevMode then fills the output; in another mode it ends as FALSE.
VKR_API BOOL DrvConvertDevMode(LPWSTR printerName, PDEVMODEW input, PDEVMODEW output, PLONG size,
                               DWORD mode) {
    return driverExportsGuarded<BOOL>(FALSE, [&]() -> BOOL {
        WCHAR name[260] = {};
        SafeStrCopyW(name, 260, printerName ? printerName : u"");
        // Keeps the part before the first comma, so "Laser 1,extra" opens "Laser 1".
        for (WCHAR* p = name; *p; ++p)
            if (*p == u',') {
                *p = 0;
                break;
            }
        HANDLE printer = nullptr;
        // A printer that cannot be opened converts nothing: FALSE with the spooler's error.
        if (!OpenPrinterW(name, &printer, nullptr))
            return FALSE;
        int result = 0;
        // Tested inside the open section so that this path also reaches the close below, which
        // keeps the error set here.
        if (!size) {
            SetLastError(ERROR_INVALID_PARAMETER);
        } else {
            result = ConvertDevModeByMode(input, output, size, mode, printer);
            if (result == 2 && mode == CDM_DRIVER_DEFAULT)
                result = BuildDefaultDevMode(output, printer, name) ? 1 : 0;
        }
        closeKeepingError(printer);
        return result == 1 ? TRUE : FALSE;
    });
}

VKR_API BOOL DrvUpgradePrinter(DWORD level, LPBYTE record) {
    return driverExportsGuarded<BOOL>(FALSE, [&]() -> BOOL {
        const auto* info = reinterpret_cast<const DRIVER_UPGRADE_INFO_1*>(record);
        HANDLE printer = nullptr;
        // Full access is asked for because SetPrinterW below writes the printer's record back.
        PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
        // The tests run left to right, so the name is read only from a level 1 record that exists.
        // A failed open is reported as an invalid parameter too.
        if (level != 1 || !info || !info->pPrinterName ||
            !OpenPrinterW(info->pPrinterName, &printer, &access)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // A failure here is remembered but does not stop the DEVMODE conversion that follows.
        bool ok = InitializePrinter(printer) != 0;
        std::vector<BYTE> block = ReadPrinterInfo(printer, 2);
        auto* p2 = block.empty() ? nullptr : reinterpret_cast<PRINTER_INFO_2W*>(block.data());
        if (!p2) {
            ok = false;
        } else if (p2->pDevMode) {
            // A printer without a stored DEVMODE skips this part and returns the result of
            // InitializePrinter.
            SettingsScope settings(exportSettingsFor(printer));
            if (!settings || !settings->ValidateDevMode(p2->pDevMode, printer)) {
                ok = false;
            } else {
                // p2 is made to point into this buffer, so the buffer has to stay alive until
                // SetPrinterW returns. The other pointers of the record still point into `block`.
                std::vector<BYTE> converted(kDevModeSize);
                std::memcpy(converted.data(), settings->GetDevMode(), kDevModeSize);
                p2->pDevMode = reinterpret_cast<DEVMODEW*>(converted.data());
                // The call stands left of the && so that it runs even when `ok` is already false.
                ok = SetPrinterW(printer, 2, block.data(), 0) && ok;
            }
        }
        closeKeepingError(printer);
        return ok ? TRUE : FALSE;
    });
}

// Lets every job print; the record is not looked at.
VKR_API BOOL DevQueryPrintEx(PDEVQUERYPRINT_INFO) {
    return TRUE;
}

// Called in two ways. Without `info` it is a plain query that answers the DEVMODE size or goes to
// QueryDocumentProperties. With `info` it is the sheet's callback: INIT comes first, the later
// reasons work on the session kept in UserData, and DESTROY frees it.
VKR_API LONG DrvDocumentPropertySheets(PPROPSHEETUI_INFO info, LPARAM parameter) {
    return driverExportsGuarded<LONG>(-1, [&]() -> LONG {
        if (!info) {
            auto* header = reinterpret_cast<DOCUMENTPROPERTYHEADER*>(parameter);
            if (!header)
                return -1;
            header->cbOut = kDevModeSize;
            return header->fMode == 0 ? LONG(kDevModeSize) : QueryDocumentProperties(header);
        }
        auto* header = reinterpret_cast<DOCUMENTPROPERTYHEADER*>(info->lParamInit);
        if (!header)
            return -1;
        // Handled before the session lookup, because no session exists yet at this point.
        if (info->Reason == PROPSHEETUI_REASON_INIT)
            return InitDocumentSheet(info, header);
        auto* session = reinterpret_cast<PsuiSession*>(info->UserData);
        if (!session) {
            info->UserData = 0;
            return -1;
        }
        switch (info->Reason) {
        case PROPSHEETUI_REASON_GET_INFO_HEADER:
            return answerInfoHeader(parameter, nullptr);
        case PROPSHEETUI_REASON_DESTROY:
            FreePsuiSession(session);
            // Cleared so that a later call finds no session and returns -1 instead of using freed
            // memory.
            info->UserData = 0;
            return 1;
        case PROPSHEETUI_REASON_SET_RESULT: {
            const auto* result = reinterpret_cast<const SETRESULT_INFO*>(parameter);
            // The caller's DEVMODE is touched only after OK, and only if the mode asked for an
            // update or a copy. Cancel leaves it as it was.
            if (result && result->Result == CPSUI_OK && (header->fMode & (DM_UPDATE | DM_COPY)) &&
                header->pdmOut) {
                // cbOut is the room in the caller's buffer; the copy is also capped at
                // kDevModeSize, the size of the source.
                if (header->cbOut != 0) {
                    std::memcpy(header->pdmOut, session->working,
                                std::min<DWORD>(header->cbOut, kDevModeSize));
                } else {
                    // Without cbOut the output's own header tells its room: dmSize 220 and
                    // dmDriverExtra 100 allow at most 320 bytes. The copy overwrites both fields,
                    // so they are saved first and put back, and the header still describes the
                    // caller's buffer.
                    const WORD outSize = header->pdmOut->dmSize, outExtra = header->pdmOut->dmDriverExtra;
                    std::memcpy(header->pdmOut, session->working,
                                std::min<DWORD>(DWORD(outSize) + outExtra, kDevModeSize));
                    header->pdmOut->dmSize = outSize;
                    header->pdmOut->dmDriverExtra = outExtra;
                }
            }
            return 1;
        }
        default:
            return -1;
        }
    });
}

// Follows the callback order of the document sheet, but has no size query: a null `info` is an
// error. SET_RESULT copies no DEVMODE and passes the result code on in info->Result.
VKR_API LONG DrvDevicePropertySheets(PPROPSHEETUI_INFO info, LPARAM parameter) {
    return driverExportsGuarded<LONG>(-1, [&]() -> LONG {
        auto* header = info ? reinterpret_cast<DEVICEPROPERTYHEADER*>(info->lParamInit) : nullptr;
        if (!header)
            return -1;
        if (info->Reason == PROPSHEETUI_REASON_INIT)
            return InitDeviceSheet(info, header);
        auto* session = reinterpret_cast<PsuiSession*>(info->UserData);
        if (!session) {
            SetLastError(ERROR_INVALID_DATA);
            return -1;
        }
        switch (info->Reason) {
        case PROPSHEETUI_REASON_GET_INFO_HEADER:
            return answerInfoHeader(parameter, header->pszPrinterName);
        case PROPSHEETUI_REASON_DESTROY:
            FreePsuiSession(session);
            info->UserData = 0;
            return 1;
        case PROPSHEETUI_REASON_SET_RESULT:
            if (const auto* result = reinterpret_cast<const SETRESULT_INFO*>(parameter))
                info->Result = ULONG_PTR(result->Result);
            return 1;
        default:
            return -1;
        }
    });
}

VKR_API BOOL PrinterProperties(HWND owner, HANDLE printer) {
    return driverExportsGuarded<BOOL>(FALSE, [&]() -> BOOL {
        WCHAR name[260] = {};
        // The header and the name live on this stack and are read by the sheet callback, so they
        // have to stay valid until the property sheet call returns.
        DEVICEPROPERTYHEADER header;
        PrepareDevicePropertyHeader(printer, &header, name, 260);
        // Without the common property sheet no sheet was shown, so none ended with OK.
        HMODULE compstui = LoadLibraryW(u"compstui.dll");
        if (!compstui)
            return FALSE;
        // Starts as success, so only a result of 0 written by the call, or a negative return,
        // makes the answer FALSE.
        DWORD result = 1;
        if (CallCommonPropertySheet(owner, DrvDevicePropertySheets, reinterpret_cast<LPARAM>(&header), &result,
                                    compstui) < 0)
            return FALSE;
        return result != 0 ? TRUE : FALSE;
    });
}

// Mode 0 or a missing output asks for the buffer size. Otherwise 0 becomes IDCANCEL, a positive
// answer IDOK, and a negative one is passed through as the error.
VKR_API LONG DrvDocumentProperties(HWND owner, HANDLE printer, PWSTR deviceName, PDEVMODEW output,
                                   PDEVMODEW input, DWORD mode) {
    return driverExportsGuarded<LONG>(-1, [&]() -> LONG {
        if (mode == 0 || !output)
            return LONG(kDevModeSize);
        const LONG answer = RunDocumentProperties(owner, printer, deviceName, output, input, mode);
        if (answer == 0)
            return IDCANCEL;
        return answer < 0 ? answer : IDOK;
    });
}

// Cancel and failure both give 0 here, so a caller cannot tell them apart. Without an output
// buffer the answer is the size it needs.
VKR_API LONG DrvAdvancedDocumentProperties(HWND owner, HANDLE printer, PWSTR deviceName, PDEVMODEW output,
                                           PDEVMODEW input) {
    return driverExportsGuarded<LONG>(0, [&]() -> LONG {
        if (!output)
            return LONG(kDevModeSize);
        return RunDocumentProperties(owner, printer, deviceName, output, input,
                                     DM_ADVANCED | DM_IN_PROMPT | DM_OUT_BUFFER) > 0
                   ? 1
                   : 0;
    });
}

} // extern "C"
