/*
 * Runs the cartridge check on demand and fills the caller's result structures. Both
 * PrCheckGenuineCartridge functions go to ProcMain, which checks the arguments, sets up the
 * printer's context and modules, and runs CTavinWaitDlg. Its OnInitDialog takes the verdicts from
 * the status or, when that has none, from the chips; DispError stores them, may warn and records
 * the user's choice, and ProcMain copies all of it out after DoModal. The reminder functions keep
 * the date of the last confirmed warning in the user's registry and also serve the check before
 * printing.
 */
#include "genuine_check.h"

#include "base_info.h"
#include "bd_api.h"
#include "c_func_log.h"
#include "c_registry_key.h"
#include "csic_status_check.h"
#include "csic_warning_dlg.h"
#include "driver_helper.h"
#include "monitoring_target.h"
#include "nation_table.h"
#include "resource_modules.h"
#include "target_values.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace {

constexpr const WCHAR* kDebugKey = u"Software\\Orvex\\WLN3\\Debug";
constexpr const WCHAR* kLastCheck = u"CsicLastCheck";
constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

INT_PTR ShowNationWarning(int warningType, HWND statusWindow, int helpFlag, const int32_t flags[4]) {
    return ShowCsicWarning(warningType, statusWindow, helpFlag, flags);
}
CsicWarningFn g_warning = ShowNationWarning;

// Cartridge flags unknown, or known without any slot bit: the reminder interval decides.
bool RcUnknown(int32_t rc) {
    // 0 doesn't count as unknown: 0 and 0x12 give false, -1 and 0x10 give true. The -1 needs its
    // own test, since its low four bits are set.
    return rc == -1 || (rc != 0 && !(rc & 0xF));
}

// "year,month,day"; false unless three numbers are there.
bool ParseDate(const WCHAR* text, CheckDate& out) {
    if (!text || !*text)
        return false;
    int values[3] = {};
    int n = 0;
    const WCHAR* p = text;
    while (n < 3) {
        WCHAR* end = nullptr;
        const long v = wcstol(p, &end, 10);
        if (end == p)
            return false;
        values[n++] = int(v);
        if (*end != u',')
            break;
        p = end + 1;
    }
    // Fewer than three numbers fail, text after the third is ignored, and out is written only on
    // success. The numbers are taken as they are, which is why DayOfYear tests the month.
    if (n != 3)
        return false;
    out = CheckDate{WORD(values[0]), WORD(values[1]), WORD(values[2])};
    return true;
}

// A month outside 1 to 12 adds nothing, so the table index stays in range; 5 March is 59 + 5 = 64.
int DayOfYear(const CheckDate& d) {
    return d.day + (d.month >= 1 && d.month <= 12 ? kDaysBefore[d.month - 1] : 0);
}

// Nearer-term rules of types 1 and 4: the day of month, else the same month, else the elapsed days.
int DueAfterDays(const CheckDate& today, const CheckDate& stored, int days) {
    // Compares day numbers only, whatever the month: 17 after 10 is due with 7 days. Calendar days
    // never lie 60 apart, so for 60 days the lines below decide.
    if (int(today.day) - int(stored.day) >= days)
        return 1;
    if (today.year == stored.year && today.month == stored.month)
        return 0;
    // Each year counts 365 days: from 28 December to 4 January is 365 + 4 - 362 = 7, which is due
    // with 7 days.
    const int elapsed = (int(today.year) - int(stored.year)) * 365 + DayOfYear(today) - DayOfYear(stored);
    return elapsed >= days ? 1 : 0;
}

// One check at a time in a process: the check takes the printer context and the current modules.
std::mutex& CheckLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

// Null puts the built-in warning back, so DispError always has a function to call.
void SetCsicWarning(CsicWarningFn show) {
    g_warning = show ? show : ShowNationWarning;
}

CTavinWaitDlg::CTavinWaitDlg() : CDialogBox(kCsicCheckTemplate, nullptr, nullptr) {}

// A full date in the debug key replaces the clock, for this check and the one before printing
// alike. The clock is read in UTC, so the day changes at midnight UTC, not local time.
CheckDate CTavinWaitDlg::GetCheckDate() {
    CRegistryKey debug(HKEY_LOCAL_MACHINE, kDebugKey, FALSE, CRegistryKey::kOpenAccess);
    CheckDate date;
    if (debug.IsOpen()) {
        const CRefString text = debug.QueryString(u"DebugSysTimeStr", u"");
        if (ParseDate(text, date))
            return date;
    }
    SYSTEMTIME now{};
    GetSystemTime(&now);
    return CheckDate{now.wYear, now.wMonth, now.wDay};
}

// A stored date later than today goes through the same formulas: types 1, 2 and 4 then answer not due.
int IsCsicReminderDue(const CheckDate& today, int intervalType, int32_t rc) {
    CheckDate stored;
    // Stays false when the key won't open, the value is missing or it doesn't parse; types 1, 2
    // and 4 are then due, as on a first run.
    bool known = false;
    {
        CRegistryKey target(HKEY_CURRENT_USER, BaseInfo().m_targetKey, FALSE, CRegistryKey::kOpenAccess);
        if (target.IsOpen())
            known = ParseDate(target.QueryString(kLastCheck, u""), stored);
    }
    switch (intervalType) {
    case 1:
        return known ? DueAfterDays(today, stored, 7) : 1;
    case 2:
        // One smaller part is enough: a check stored on 31 January is due on 1 February although
        // its day number is greater.
        return known ? (stored.year < today.year || stored.month < today.month || stored.day < today.day) : 1;
    case 3:
        return 1;
    case 4:
        return known ? DueAfterDays(today, stored, 60) : 1;
    }
    // Other types go by the cartridge flags alone: -1 and 0x10 are not due, 0 and 0x01 are.
    return RcUnknown(rc) ? 0 : 1;
}

// Opens the key without creating it; if that fails the date isn't stored, and the interval goes on
// from the old one.
void SaveCsicLastCheck(const CheckDate& date) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, BaseInfo().m_targetKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    CRefString text;
    text.Format(u"%04d,%04d,%04d", int(date.year), int(date.month), int(date.day));
    // A REG_SZ size is in bytes and includes the closing null: the 14 characters written for a
    // four-digit year take (14 + 1) * 2 = 30 bytes.
    RegSetValueExW(key, kLastCheck, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.GetString()),
                   DWORD((text.GetLength() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
}

int CTavinWaitDlg::IsReminderDue(int intervalType, int32_t rc) const {
    CFuncLog log(u"CTavinWaitDlg::IsReminderDue");
    return IsCsicReminderDue(m_date, intervalType, rc);
}

void CTavinWaitDlg::SaveLastCheckDate() const {
    SaveCsicLastCheck(m_date);
}

void CTavinWaitDlg::EndWait(INT_PTR code) {
    m_ended = 1;
    if (m_window) {
        EndDialog(m_window, code);
        PostQuitMessage(int(code));
    }
}

// The return value is 0 even on failure; the outcome is in m_errorCode, m_anyLogoError,
// m_userChoice and m_entries, which are reset here before a new check.
INT_PTR CTavinWaitDlg::DoModal(const WCHAR* printerName) {
    CFuncLog log(u"CTavinWaitDlg::DoModal");
    m_errorCode = 0;
    csPrinterName = printerName ? printerName : u"";
    log.Write(u"csPrinterName = %s", csPrinterName.GetString());
    if (csPrinterName.IsEmpty()) {
        m_errorCode = -50;
        return 0;
    }
    m_anyLogoError = 0;
    m_userChoice = 1;
    for (CartridgeCheckEntry& e : m_entries)
        e = CartridgeCheckEntry{};
    m_date = GetCheckDate();
    log.Write(u"Year = %d, Month = %d, Day = %d", int(m_date.year), int(m_date.month), int(m_date.day));
    if (m_showFlag == 1) {
        m_created = false;
        DoModalLoop();
        // DialogProc sets m_created on WM_INITDIALOG, so false here means that no dialog came up.
        // The check then runs without a window, and with m_showFlag 0 DispError stores the
        // verdicts but shows no warning.
        if (!m_created) {
            log.Write(u"Failed to create dialog window");
            m_showFlag = 0;
            OnInitDialog();
        }
    } else {
        log.Write(u"Not create window");
        OnInitDialog();
    }
    m_window = nullptr;
    return 0;
}

INT_PTR CTavinWaitDlg::DialogProc(HWND window, UINT message, WPARAM, LPARAM) {
    if (message != WM_INITDIALOG)
        return 0;
    m_window = window;
    m_created = true;
    // The error paths of OnInitDialog return FALSE without ending the dialog, so it is ended here;
    // the other paths have ended it in DispError.
    if (!OnInitDialog())
        EndWait(IDOK);
    return TRUE;
}

BOOL CTavinWaitDlg::OnInitDialog() {
    CFuncLog log(u"CTavinWaitDlg::Initialize");
    m_ended = 0;
    CsicStatusCheck first;
    first.m_createWindow = m_showFlag ? 1 : 0;
    const int32_t checked = first.CheckPrnStatus(csPrinterName, 0);
    if (checked != 0) {
        log.Write(u"Error CsicStatusCheck : %d", int(checked));
        m_errorCode = -63;
        return FALSE;
    }
    PrinterStatusRecord record{};
    first.CopyStatusRecord(&record);
    for (int i = 0; i < 4; ++i) {
        m_entries[i].m1 = uint8_t(record.inkCode[i] & 0xFF);
        m_entries[i].m2 = uint8_t(record.inkColour[i] & 0xFF);
        log.Write(u"Ink field m1 = %#x, m2 = %#x", m_entries[i].m1, m_entries[i].m2);
    }
    const int32_t rc = first.GetRCcode();
    // Flags that are unknown or 0 stand for all four slots, 15. A value such as 0x10 names no slot
    // and ends with -64.
    const int32_t c = rc == -1 || rc == 0 ? 15 : rc;
    log.Write(u"RCcode = %#x", int(rc));
    if (!(c & 0xF)) {
        m_errorCode = -64;
        return FALSE;
    }
    const int32_t logo = first.GetLOGOresult();
    log.Write(u"LOGO result : %#x", int(logo));
    int32_t flags[4] = {};
    if (logo != -1) {
        CsicWrDlg::CheckLOGOflagErr(logo, 15, flags);
        DispError(flags, rc);
        return TRUE;
    }
    CsicIIStatusCheck second(BaseInfo().m_profilePath);
    second.m_createWindow = m_showFlag ? 1 : 0;
    const int32_t chips = second.CheckComInkStatus(csPrinterName, 1, 1);
    if (chips != 0) {
        log.Write(u"Error CsicIIStatusCheck : %d", int(chips));
        m_errorCode = -65;
        return FALSE;
    }
    DispError(second.m_slotFlags, rc);
    return TRUE;
}

void CTavinWaitDlg::DispError(const int32_t flags[4], int32_t rc) {
    CFuncLog log(u"CTavinWaitDlg::DispError");
    if (m_ended) {
        EndWait(IDOK);
        return;
    }
    m_anyLogoError = 0;
    // The verdicts are stored before it is decided whether to show them, so the caller gets them
    // even when no window is wanted or the reminder isn't due.
    for (int i = 0; i < 4; ++i) {
        m_entries[i].LogoError = flags[i];
        if (flags[i] == 1)
            m_anyLogoError = 1;
    }
    m_userChoice = 1;
    if (!m_anyLogoError) {
        log.Write(u"Check result : all OK");
        EndWait(IDOK);
        return;
    }
    log.Write(u"Check result : logo error occured");
    if (m_showFlag == 0) {
        EndWait(IDOK);
        return;
    }
    int warningType = -1, helpFlag = 0;
    const int byNation = GetPrivateProfileIntW(u"CSIC", u"MKIWT", 0, BaseInfo().m_profilePath);
    int nation = -1;
    // GetNation is asked only when the profile and the NT flag allow it. Without a nation type -1
    // stays, which leads to the default warning, and no interval applies.
    if (byNation == 1 && GetModelProfile().isWindowsNT && (nation = GetNation()) != -1) {
        const NationNoticeRow& row = LookupNationNotice(nation);
        warningType = row.warningType;
        helpFlag = row.helpFlag;
        // Flags of 0 or with a slot bit warn at once; the interval counts only when RcUnknown
        // holds.
        if (RcUnknown(rc) && IsReminderDue(row.intervalType, rc) != 1) {
            EndWait(IDOK);
            return;
        }
    }
    const INT_PTR answer = g_warning ? g_warning(warningType, m_window, helpFlag, flags) : -1;
    log.Write(u"Warning result : iRet = %s", answer == IDOK ? u"IDOK" : answer == IDCANCEL ? u"IDCANCEL" : u"OtherID");
    if (answer == IDCANCEL) {
        m_userChoice = 2;
        EndWait(IDCANCEL);
    } else {
        // The date moves only on IDOK. Every answer but cancel still counts as choice 1, a failed
        // dialog's -1 included.
        if (answer == IDOK)
            SaveLastCheckDate();
        m_userChoice = 1;
        EndWait(IDOK);
    }
}

int32_t CCheckGenuineCartridge::ProcMain(const WCHAR* printerName, GenuineCheckResult* result,
                                         GenuineCheckDetail* detail, DWORD* detailSize, int showFlag) {
    CFuncLog log(u"CCheckGenuineCartridge::ProcMain");
    log.Write(u"lpFriendlyName = %s", printerName ? printerName : u"");
    if (!printerName || !*printerName) {
        log.Write(u"Error lpFriendlyName");
        return -50;
    }
    if (!detailSize) {
        log.Write(u"Error lpDetailSize");
        return -51;
    }
    // Held until return: the modules, the binding and the helper set up below are undone in
    // reverse order before the lock is released.
    std::lock_guard<std::mutex> serial(CheckLock());
    if (OpenDriverHelper(1, printerName) != 1)
        return -1;
    struct HelperCloser {
        ~HelperCloser() { CloseDriverHelper(); }
    } closer;
    CTavinWaitDlg wait;
    // A buffer that is too small, or a null result or detail, gets the needed size back in
    // detailSize, so a caller can ask for the size first and call again.
    if (*detailSize < kGenuineDetailSize || !result || !detail) {
        log.Write(u"Error CSIC_ERR_BUFFSIZE");
        *detailSize = kGenuineDetailSize;
        return CSIC_ERR_BUFFSIZE;
    }
    WCHAR driver[260] = {}, port[260] = {}, model[260] = {};
    if (!GetPrinterDriverAndPort(printerName, driver, port))
        return driver[0] ? -53 : -52;
    log.Write(u"Driver = %s, Port = %s", driver, port);
    if (!GetDriverModelID(printerName, driver, model))
        return -54;
    log.Write(u"ModelID = %s", model);
    CBaseInfo& info = BaseInfo();
    info.SetPrinterInformation(printerName, driver, port, model, nullptr, nullptr, nullptr);
    info.m_driverKey = CRefString(u"software\\Orvex\\WLN3\\Driver\\") + driver;
    if (info.m_resDllPath.IsEmpty() || info.m_bmpDllPath.IsEmpty())
        return -55;
    // The model check asks the process's binding of the bidirectional library: held for the check.
    CBdApi binding;
    const int same = CheckModelID(printerName, model);
    if (same < 0)
        return same;

    // The modules in use before the check come back on every way out: a later load in this process
    // must not reach the modules the check unloads.
    struct Modules {
        HMODULE resource = GetCurrentResourceModule(), strings = GetCurrentStringModule(), bitmaps = GetBitmapModule();
        HMODULE loadedResource = nullptr, loadedBitmaps = nullptr;
        ~Modules() {
            // The saved handles go back before the libraries are freed, so the current modules
            // never point at one just unloaded.
            SetCurrentResourceModule(resource);
            SetCurrentStringModule(strings);
            SetBitmapModule(bitmaps);
            if (loadedResource)
                FreeLibrary(loadedResource);
            if (loadedBitmaps)
                FreeLibrary(loadedBitmaps);
        }
    } modules;
    modules.loadedResource = LoadLibraryW(info.m_resDllPath);
    modules.loadedBitmaps = modules.loadedResource ? LoadLibraryW(info.m_bmpDllPath) : nullptr;
    if (!modules.loadedResource || !modules.loadedBitmaps)
        return -55;
    SetCurrentResourceModule(modules.loadedResource);
    SetCurrentStringModule(modules.loadedResource);
    SetBitmapModule(modules.loadedBitmaps);

    wait.m_showFlag = showFlag;
    wait.DoModal(printerName);
    if (wait.m_errorCode != 0) {
        log.Write(u"Error TavinCSICcheck Result = %d", wait.m_errorCode);
        return wait.m_errorCode;
    }
    result->iLogoError = wait.m_anyLogoError;
    result->iUserChoice = wait.m_userChoice;
    detail->dwCount = 4;
    // pEntry points into the caller's own structure, so a plain copy of that structure still
    // refers to the entries of the first one.
    detail->pEntry = detail->entries;
    for (int i = 0; i < 4; ++i) {
        detail->entries[i] = wait.m_entries[i];
        log.Write(u"Result idx : %d, m1 = %#x, m2 = %#x, LogoError = %s", i, wait.m_entries[i].m1, wait.m_entries[i].m2,
                  wait.m_entries[i].LogoError ? u"Error" : u"Nomal");
    }
    return 0;
}

namespace watchcore {

int32_t PrCheckGenuineCartridgeW(const WCHAR* lpFriendlyName, GenuineCheckResult* lpResult,
                                 GenuineCheckDetail* lpDetail, DWORD* lpDetailSize) {
    CFuncLog log(u"PrCheckGenuineCartridgeW");
    const int32_t answer = CCheckGenuineCartridge::ProcMain(lpFriendlyName, lpResult, lpDetail, lpDetailSize, 1);
    log.Write(u"Result : %d", int(answer));
    log.Write(u"End PrCheckGenuineCartridgeW");
    return answer;
}

int32_t PrCheckGenuineCartridgeA(const char* lpFriendlyName, GenuineCheckResult* lpResult,
                                 GenuineCheckDetail* lpDetail, DWORD* lpDetailSize) {
    CFuncLog log(u"PrCheckGenuineCartridgeA");
    std::u16string wide;
    if (lpFriendlyName) {
        // The length -1 makes the count include the closing null, which the resize drops: "abc"
        // gives 4, then 3. A failed conversion leaves an empty name, which ProcMain answers with
        // -50 like a null one.
        const int chars = MultiByteToWideChar(CP_ACP, 0, lpFriendlyName, -1, nullptr, 0);
        if (chars > 0) {
            wide.assign(size_t(chars), u'\0');
            MultiByteToWideChar(CP_ACP, 0, lpFriendlyName, -1, wide.data(), chars);
            wide.resize(size_t(chars - 1));
        }
    }
    const int32_t answer =
        CCheckGenuineCartridge::ProcMain(lpFriendlyName ? wide.c_str() : nullptr, lpResult, lpDetail, lpDetailSize, 1);
    log.Write(u"Result : %d", int(answer));
    log.Write(u"End PrCheckGenuineCartridgeA");
    return answer;
}

} // namespace watchcore
