/*
 * Turns the cartridge check for a waiting job into one answer: go on, cancel or nothing to do.
 * DoModal keeps the printer, the meter and today's date, then the dialog does all its work in
 * OnInitDialog, while WM_INITDIALOG is still being handled. The status check runs there first, the
 * nation's rule picks the warning, and the chips are asked when the status has no verdict.
 * DispErrorAndSendEXCmd then warns and maps the reply. Each way out of OnInitDialog passes through
 * EndWait.
 */
#include "csic_wait_dialog.h"

#include "base_info.h"
#include "c_func_log.h"
#include "csic_status_check.h"
#include "csic_warning_dlg.h"
#include "nation_table.h"
#include "progress_meter.h"
#include "target_values.h"

namespace {

// The log names of the warning types.
struct DispTypeName {
    int type;
    const WCHAR* name;
};
constexpr DispTypeName kDispTypeNames[] = {{1, u"CSICDISPTYPE_2"}, {6, u"CSICDISPTYPE_2J"}, {2, u"CSICDISPTYPE_3"},
                                           {3, u"CSICDISPTYPE_4"}, {4, u"CSICDISPTYPE_5"}};

} // namespace

CCsicWaitDialog::CCsicWaitDialog(HWND statusWindow)
    : CDialogBox(kCsicCheckTemplate, nullptr, nullptr), m_statusWindow(statusWindow) {}

// A null meter, an empty printer name and a loop result of -1 all become 16, so the caller needs
// no separate error case.
INT_PTR CCsicWaitDialog::DoModal(const WCHAR* printerName, const WCHAR* modelProfilePath, CProgressMeter* meter) {
    CFuncLog log(u"CCsicWaitDialog::DoModal");
    if (!meter)
        return kCsicWaitNothing;
    m_meter = meter;
    csPrinterName = printerName ? printerName : u"";
    csInfoFileName = modelProfilePath ? modelProfilePath : u"";
    log.Write(u"csPrinterName = %s, csInfoFileName = %s", csPrinterName.GetString(), csInfoFileName.GetString());
    if (!Initialize())
        return kCsicWaitNothing;
    const INT_PTR result = DoModalLoop();
    // EndWait tests m_window, so a later call must not find the handle of a dialog that is gone.
    m_window = nullptr;
    return result == -1 ? kCsicWaitNothing : result;
}

BOOL CCsicWaitDialog::Initialize() {
    CFuncLog log(u"CCsicWaitDialog::Initialize");
    if (csPrinterName.IsEmpty())
        return FALSE;
    // Taken once, so the due test and the saved date agree even if midnight passes while the
    // warning is open.
    m_date = CTavinWaitDlg::GetCheckDate();
    log.Write(u"Year = %d, Month = %d, Day = %d", int(m_date.year), int(m_date.month), int(m_date.day));
    return TRUE;
}

INT_PTR CCsicWaitDialog::DialogProc(HWND window, UINT message, WPARAM, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        m_window = window;
        OnInitDialog();
        return TRUE;
    case WM_CLOSE:
        EndWait(kCsicWaitNothing);
        return TRUE;
    }
    return 0;
}

void CCsicWaitDialog::EndWait(INT_PTR code) {
    m_ended = 1;
    if (m_window) {
        EndDialog(m_window, code);
        PostQuitMessage(int(code));
    }
}

int CCsicWaitDialog::IsReminderDue(int intervalType, int32_t rc) const {
    CFuncLog log(u"CCsicWaitDialog::IsReminderDue");
    return IsCsicReminderDue(m_date, intervalType, rc);
}

void CCsicWaitDialog::SaveLastCheckDate() const {
    SaveCsicLastCheck(m_date);
}

BOOL CCsicWaitDialog::OnInitDialog() {
    CFuncLog log(u"CCsicWaitDialog::OnInitDialog()");
    m_ended = 0;
    m_warningOpen = 0;
    DWORD reason = 0;
    if (!m_meter->GetWaitReason(&reason)) {
        EndWait(kCsicWaitNothing);
        return TRUE;
    }
    m_nationChoice = GetPrivateProfileIntW(u"CSIC", u"MKIWT", 0, csInfoFileName) == 1 ? 1 : 0;
    log.Write(m_nationChoice ? u"MKIWT On" : u"MKIWT Off");
    CsicStatusCheck first;
    const int32_t checked = first.CheckPrnStatus(csPrinterName, 0);
    if (checked != 0) {
        log.Write(u"Error CsicStatusCheck : %d", int(checked));
        EndWait(kCsicWaitNothing);
        return TRUE;
    }
    const int32_t rc = first.GetRCcode();
    const int32_t logo = first.GetLOGOresult();
    log.Write(u"RCcode : %#x", int(rc));
    log.Write(u"LOGO result : %#x", int(logo));

    int32_t flags[4] = {};
    const bool windowsNT = GetModelProfile().isWindowsNT != 0;
    const int nation = m_nationChoice && windowsNT ? GetNation() : -1;
    // Exactly one path holds: N with the choice on, the NT flag set and a nation known; D with the
    // choice off, or with the NT flag but no nation; P with the choice on and no NT flag.
    const bool pathN = m_nationChoice && windowsNT && nation != -1;
    const bool pathD = !pathN && (!m_nationChoice || windowsNT);
    if (pathN) {
        // Path N: the nation's row; due at once when the flags are known and a cartridge was replaced or
        // a slot bit is set, else by the reminder interval.
        log.Write(u"GeoID = %#x", nation);
        const NationNoticeRow& row = LookupNationNotice(nation);
        m_dwDispType = row.warningType;
        m_intervalType = row.intervalType;
        m_dwHelpType = row.helpFlag;
        // -1 has its low bits set, so it must be ruled out before the mask: 0 and 0x05 are due at
        // once, 0x10 and -1 go to the interval.
        const bool dueAtOnce = rc != -1 && ((rc & 0xF) != 0 || rc == 0);
        if (!dueAtOnce && IsReminderDue(m_intervalType, rc) != 1) {
            EndWait(kCsicWaitNothing);
            return TRUE;
        }
    } else if (pathD) {
        // Path D: the default choice, no interval.
        m_dwDispType = -1, m_intervalType = -1, m_dwHelpType = 0;
        if (rc == -1) {
            EndWait(kCsicWaitNothing);
            return TRUE;
        }
        // The status already holds a verdict, so the chips are not asked: logo 0x0104 gives 0x01
        // OR 0x04 = 5 and flags {1, 0, 1, 0}.
        if (logo != -1) {
            CsicWrDlg::CheckLOGOflagErr(logo, 15, flags);
            m_dwDispType = 3;
            m_dwHelpType = 1;
            DispErrorAndSendEXCmd(flags);
            return TRUE;
        }
    }
    // Path P (the nation choice without the NT flag) keeps the initial values and needs no interval.
    if (logo != -1) {
        for (int i = 0; i < 4; ++i)
            flags[i] = first.m_slotFlags[i];
    } else {
        // Without a verdict in the status the chips are asked. The last argument 0 makes missing
        // cartridge flags an error, which ends the wait with nothing to do.
        CsicIIStatusCheck second(csInfoFileName);
        const int32_t chips = second.CheckComInkStatus(csPrinterName, 1, 0);
        if (chips != 0) {
            log.Write(u"Error CsicIIStatusCheck : %d", int(chips));
            EndWait(kCsicWaitNothing);
            return TRUE;
        }
        for (int i = 0; i < 4; ++i)
            flags[i] = second.m_slotFlags[i];
    }
    DispErrorAndSendEXCmd(flags);
    if (pathD && logo == -1)
        log.Write(u"Exit CCsicWaitDialog::OnResultBDStatus");
    return TRUE;
}

// Without a 1 among the flags the job goes on and no warning appears. Otherwise the warning's
// answer is mapped: IDCANCEL is 2, the same number as cancel, 16 passes through, and anything else
// but IDOK, such as -1 from a failed dialog, becomes 16.
void CCsicWaitDialog::DispErrorAndSendEXCmd(const int32_t flags[4]) {
    CFuncLog log(u"CCsicWaitDialog::DispErrorAndSendEXCmd");
    if (m_ended) {
        EndWait(kCsicWaitNothing);
        return;
    }
    bool failed = false;
    for (int i = 0; i < 4; ++i)
        failed = failed || flags[i] == 1;
    if (!failed) {
        log.Write(u"Check result : all OK");
        EndWait(kCsicWaitGoOn);
        return;
    }
    for (const DispTypeName& t : kDispTypeNames)
        if (t.type == m_dwDispType) {
            log.Write(u"%s == m_dwDispType", t.name);
            if (t.type == 3 || t.type == 4)
                log.Write(u"m_dwHelpType = %d", int(m_dwHelpType));
        }
    const INT_PTR answer = ShowCsicWarning(m_dwDispType, m_statusWindow, m_dwHelpType, flags, m_meter, true, &m_warningOpen);
    log.Write(u"Warning result : iRet = %s", answer == IDOK ? u"IDOK" : answer == IDCANCEL ? u"IDCANCEL" : u"OtherID");
    if (answer == kCsicWaitNothing || answer == IDCANCEL) {
        EndWait(answer);
    } else if (answer == IDOK) {
        // Only a confirmed warning moves the stored date; after a cancel or a close by the meter
        // the interval still counts from the old one.
        SaveLastCheckDate();
        EndWait(kCsicWaitGoOn);
    } else {
        EndWait(kCsicWaitNothing);
    }
}
