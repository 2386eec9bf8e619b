/*
 * Carries out what the user asks of the status window, with OnCommand turning control ids into
 * handler calls. Main and sub buttons act on the button id that m_view holds at the time of the
 * press. Printer commands go out through m_commandChannel and m_resetChannel, mostly after the
 * buttons are turned off, and OnBdSendRev turns them on again when a known reply arrives. Job
 * commands take the job id from m_progress, then act on m_meter, the spooler or both. The
 * remaining handlers open help, troubleshooting, ink and queue windows, and m_helpWindow and
 * m_autoClose decide with the meter whether closing ends the window or just hides it.
 */
#include "detail_commands.h"

#include "base_info.h"
#include "bounded_format.h"
#include "c_func_log.h"
#include "c_registry_key.h"
#include "csic_wait_dialog.h"
#include "detail.h"
#include "driver_helper.h"
#include "driver_lookup.h"
#include "driver_settings_dll.h"
#include "ink_order.h"
#include "param_file.h"
#include "system_helpers.h"
#include "trouble_guide_dlg.h"
#include "version_dlg.h"

#include <htmlhelp.h>
#include <winspool.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr DWORD kPrinterRead = 0x20008; // PRINTER_READ
constexpr DWORD kCancelReason = 0x10000;
constexpr DWORD kPausedBit = 0x10;

using UtilityFn = WORD (*)(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*);
using WindowFn = WORD (*)(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*, WORD);

// One row ties a trouble type to an export. withValue picks the function type used for the call,
// so it must match the export's real parameter list: true passes a fifth WORD argument.
struct TroubleAction {
    int type;
    const char* exportName;
    bool withValue;
};
// Types 3 to 6 call the maintenance library's window exports by name; type 2 is the guide dialog.
enum TroubleshootType {
    TROUBLESHOOT_TYPE_UTILITY = 3,
    TROUBLESHOOT_TYPE_WINDOW = 4,
    TROUBLESHOOT_TYPE_SETUP = 5,
    TROUBLESHOOT_TYPE_PAPERJAM = 6,
};
// OnTroubleShoot searches this table by type, and a type with no row here calls nothing.
constexpr TroubleAction kTroubleActions[] = {
    {TROUBLESHOOT_TYPE_UTILITY, "UtInkReplacementW", false},
    {TROUBLESHOOT_TYPE_WINDOW, "WndInkReplacementW", true},
    {TROUBLESHOOT_TYPE_SETUP, "UtSetupfromWlnW", false},
    {TROUBLESHOOT_TYPE_PAPERJAM, "WndMethodPaperJamW", false},
};

bool isHexDigit(WCHAR c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Valid only for characters that passed isHexDigit. Setting bit 0x20 folds upper case to lower, so
// 'B' (0x42) becomes 'b' (0x62) and gives 1 + 10 = 11.
int hexValue(WCHAR c) {
    return c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10;
}

} // namespace

// Caps the length byte of the host info at the room the table has: 5 stays 5, 200 becomes
// kHostInfoDataBytes, and 0 stays 0, which makes SendResetCommand refuse.
int ResetTableSize(BYTE length) {
    return length < kHostInfoDataBytes ? length : kHostInfoDataBytes;
}

// Compares without regard to ASCII case. The length is checked first, so the reply needs no
// terminating null, and one shorter than the prefix never matches.
bool ReplyBeginsWith(const BYTE* reply, int length, const char* prefix) {
    const int n = int(std::strlen(prefix));
    if (!reply || length < n)
        return false;
    for (int i = 0; i < n; ++i) {
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c | 0x20 : c; };
        if (lower(reply[i]) != lower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// Reads a help topic number in hex with a 0x prefix, otherwise in decimal. "0x1F" gives 1 << 4 |
// 15 = 31. A null text or a bad hex digit gives 0, while decimal reading stops at the first other
// character, so "12ab" gives 12.
long ParseTipTopic(const WCHAR* text) {
    if (!text)
        return 0;
    if (text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        unsigned long value = 0;
        for (const WCHAR* p = text + 2; *p; ++p) {
            if (!isHexDigit(*p))
                return 0;
            // The mask keeps the last eight hex digits whatever the width of unsigned long:
            // "0x123456789" ends as 0x23456789.
            value = (value << 4 | unsigned(hexValue(*p))) & 0xFFFFFFFFu;
        }
        // Going through int32_t keeps the sign of a 32-bit value: "0xFFFFFFFF" becomes -1, which
        // OnTipHelp turns away as negative.
        return long(int32_t(uint32_t(value)));
    }
    return long(int32_t(wcstol(text, nullptr, 10)));
}

// Builds the switch text that OnQueueWindow writes to the parameter file. Each name is preceded by
// its length in characters, so a printer called "AB" gives /P2 "AB" and a null name gives /P0 "".
// On failure the buffer holds an empty string, provided it has room for one character.
BOOL FormatQueueParamText(WCHAR* out, size_t size, const WCHAR* printer, const WCHAR* driver,
                          const WCHAR* modelId, uint64_t window) {
    if (!out || size == 0)
        return FALSE;
    out[0] = 0;
    printer = printer ? printer : u"";
    driver = driver ? driver : u"";
    modelId = modelId ? modelId : u"";
    // The values are put between quotes below, so each must pass this check before anything is
    // formatted.
    if (!IsSafeSwitchValue(printer) || !IsSafeSwitchValue(driver) || !IsSafeSwitchValue(modelId))
        return FALSE;
    // The window handle travels as decimal text, for example 0x1A2 as "418". Digits are plain
    // ASCII, so widening them one by one is enough.
    const std::string digits = std::to_string(window);
    const std::u16string number(digits.begin(), digits.end());
    if (FAILED(FormatToBuffer(out, size, u"/P%d \"%s\"\n/D%d \"%s\"\n/M%d \"%s\"\n/HWND \"%s\"\n/SPL",
                              int(wcslen(printer)), printer, int(wcslen(driver)), driver,
                              int(wcslen(modelId)), modelId, number.c_str()))) {
        // Clears whatever a failed format may have left, so that a caller can't pick up half a
        // parameter text.
        out[0] = 0;
        return FALSE;
    }
    return TRUE;
}

// --- the buttons -----------------------------------------------------------------------------------

void CDetail::QueuePanelCommand(const PanelCommand& command) {
    // The buttons go off before the command is queued, so a second press can't queue it twice.
    // OnBdSendRev turns them on when the reply starts with one of kEnablingCommandReplies.
    m_view.EnableButtons(FALSE);
    if (m_commandChannel)
        m_commandChannel->QueueCommand(command.bytes, int(sizeof command.bytes));
}

// Stops following the job and cancels it in the meter, but leaves the spooler alone: its callers
// run DeleteCurrentSpoolJob afterwards for that.
void CDetail::CancelTheJob() {
    m_progress.jobFollowed = FALSE;
    JobProgressRecord record{};
    m_progress.info.GetProgressData(&record, FALSE);
    m_meter.CancelJob(record.windowsJobId, kCancelReason);
}

// The case labels are the button's current meanings, and each of them returns with the window
// still open. Only the default case, a plain close, can end the dialog.
void CDetail::OnOK() {
    CFuncLog log(u"CDetail::OnOK");
    const bool popUp = m_view.m_dialogType == WLN_DLGTYPE_POPUP;
    switch (m_view.m_mainButtonId) {
    case IDS_STOP:
        m_view.EnableButtons(FALSE);
        if (popUp)
            CancelTheJob();
        DeleteCurrentSpoolJob();
        return;
    case IDS_DISCHARGE_PAPER:
        QueuePanelCommand(kDischargePaper);
        return;
    case IDS_INK_CANCEL:
    case IDS_INK_STOPRESET:
        m_view.EnableButtons(FALSE);
        // A pop-up whose status has m_jobReset set cancels by resetting the printer, and all other
        // cases send the panel's cancel command. Either way the spool job is deleted below.
        if (popUp && m_status && m_status->m_jobReset)
            SendResetCommand();
        else
            QueuePanelCommand(kInkCancel);
        if (popUp)
            CancelTheJob();
        DeleteCurrentSpoolJob();
        return;
    case IDS_PPACK_RETURN:
        QueuePanelCommand(kPaperPackReturn);
        return;
    // Restart and reprint go through the reset channel, so the buttons come back only with a
    // positive result and a reply that starts with one of kTpReplies.
    case IDS_RESTART:
        m_view.EnableButtons(FALSE);
        if (m_resetChannel)
            m_resetChannel->SendTpOn();
        return;
    default:
        // While the meter still has jobs or the help window is open, closing just hides the window
        // and sets m_autoClose. IsWindow is needed because m_helpWindow keeps its old value after
        // the user closes the help.
        if (m_meter.GetJobCount() > 0 || (m_helpWindow && IsWindow(m_helpWindow))) {
            m_autoClose = TRUE;
            m_view.ChangeDialogType(WLN_DLGTYPE_HIDEPROGRESS);
            return;
        }
        // EndProc comes before the dialog is ended. Quit code 1 marks a close by the button,
        // whereas End posts 2.
        EndProc();
        EndDialog(m_window, IDOK);
        PostQuitMessage(1);
    }
}

void CDetail::OnSubButton() {
    switch (m_view.m_subButtonId) {
    case IDS_INK_RETURN:
        QueuePanelCommand(kInkReturn);
        break;
    case IDS_DELETE_JOBS:
        // The deletion finishes before the call returns and no printer reply follows it, so the
        // buttons are turned on right here.
        m_view.EnableButtons(FALSE);
        DeleteAllSpoolJob();
        m_view.EnableButtons(TRUE);
        break;
    case IDS_PPACK_RETURN:
        QueuePanelCommand(kPaperPackReturn);
        break;
    case IDS_REPRINT:
        m_view.EnableButtons(FALSE);
        if (m_resetChannel)
            m_resetChannel->SendTpOff();
        break;
    default:
        break;
    }
}

void CDetail::OnSubButton2() {
    if (m_view.m_subButton2Id != IDS_REPRINT)
        return;
    m_view.EnableButtons(FALSE);
    if (m_resetChannel)
        m_resetChannel->SendTpOff();
}

// Stop resets the printer and cancels the job in the meter without touching the spooler. Cancel
// removes the job from meter and spooler without a reset. Pause toggles.
void CDetail::OnJobButton(int id) {
    JobProgressRecord record{};
    switch (id) {
    case IDC_PRNSTOP_BTN:
        m_view.DisableStopButton();
        m_view.DisablePauseButton();
        m_progress.jobFollowed = FALSE;
        // The reset goes first because it needs the job's host info, which it may have to fetch
        // from the meter, and the job is cancelled there just below.
        SendResetCommand();
        m_progress.info.GetProgressData(&record, FALSE);
        m_meter.CancelJob(record.windowsJobId, kCancelReason);
        break;
    case IDC_PRNCANCEL_BTN:
        m_view.DisableStopButton();
        m_view.DisablePauseButton();
        CancelTheJob();
        DeleteCurrentSpoolJob();
        break;
    case IDC_PRNPAUSE_BTN:
        m_view.DisablePauseButton();
        m_progress.info.GetProgressData(&record, FALSE);
        // The status read at this press decides the direction: 0x12 has the bit 0x10 set, so the
        // job is resumed, while 0x02 lacks it, so the job is paused.
        if (record.jobStatus & kPausedBit)
            m_meter.ResumeJob(record.windowsJobId);
        else
            m_meter.PauseJob(record.windowsJobId);
        break;
    default:
        break;
    }
}

// --- the spooler -----------------------------------------------------------------------------------

void CDetail::DeleteCurrentSpoolJob() {
    // Deletes the job named by the current progress record. Failures are logged and not returned,
    // so callers can't tell whether the job is gone.
    CFuncLog log(u"CDetail::DeleteCurrentSpoolJob");
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW access{nullptr, nullptr, kPrinterRead};
    if (!OpenPrinterW(const_cast<LPWSTR>(m_printerName.GetString()), &printer, &access)) {
        log.Write(u"OpenPrinter error %d\n", int(GetLastError()));
        return;
    }
    JobProgressRecord record{};
    m_progress.info.GetProgressData(&record, FALSE);
    if (!SetJobW(printer, record.windowsJobId, 0, nullptr, JOB_CONTROL_DELETE))
        log.Write(u"SetJob error %d\n", int(GetLastError()));
    ClosePrinter(printer);
}

// Walks the queue one job at a time, asking for the size first and then for the job. index counts
// the entries to step over: those already being deleted and those the spooler refuses to delete.
void CDetail::DeleteAllSpoolJob() {
    CFuncLog log(u"CDetail::DeleteAllSpoolJob");
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW access{nullptr, nullptr, kPrinterRead};
    if (!OpenPrinterW(const_cast<LPWSTR>(m_printerName.GetString()), &printer, &access))
        return;
    DWORD index = 0, needed = 0, returned = 0;
    BYTE probe[1];
    // One byte is too small for any job record, so the call fails and leaves the required size in
    // needed. With no job at this index needed stays 0, which ends the loop.
    EnumJobsW(printer, index, 1, 1, probe, 1, &needed, &returned);
    while (needed != 0) {
        std::vector<BYTE> buffer(needed, 0);
        // The queue can change between the two calls. If the job is gone or no longer fits the
        // buffer, the walk stops.
        if (!EnumJobsW(printer, index, 1, 1, buffer.data(), needed, &needed, &returned) || returned == 0)
            break;
        const auto* job = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
        if (job->Status & (JOB_STATUS_DELETED | JOB_STATUS_DELETING)) {
            ++index;
        } else if (SetJobW(printer, job->JobId, 0, nullptr, JOB_CONTROL_DELETE)) {
            // The meter forgets the job only once the spooler has accepted the deletion. Positions
            // may have shifted by then, so the search starts again at 0.
            m_meter.RemoveJob(job->JobId);
            index = 0;
        } else {
            log.Write(u"Can't delete because of access rights\n");
            ++index;
        }
        // Cleared so that a call which fails without setting it ends the loop instead of reusing
        // the old size.
        needed = 0;
        EnumJobsW(printer, index, 1, 1, probe, 1, &needed, &returned);
    }
    ClosePrinter(printer);
}

// Sends a reset for the current job and returns FALSE when the channel isn't open or the host info
// is unusable. Besides the buttons, OnBdSendRev calls it to repeat a reset.
BOOL CDetail::SendResetCommand() {
    CFuncLog log(u"CDetail::SendResetCommand");
    if (!m_resetChannel || m_resetChannel->m_openChannel < 0)
        return FALSE;
    JobProgressRecord record{};
    // Without progress data, the job id and host info come from the meter. Its 40-byte block
    // starts with the host info and holds the result in the four bytes at offset 36.
    if (!m_progress.info.GetProgressData(&record, TRUE)) {
        record.windowsJobId = m_meter.GetCurrentJobId();
        BYTE host[40] = {};
        m_meter.GetJobHostInfo(host);
        std::memcpy(record.hostInfo, host, sizeof record.hostInfo);
        std::memcpy(&record.hostInfoResult, host + 36, 4);
    }
    // The length byte is the printer's word: the table never reaches past the 32 bytes that follow.
    const int tableSize = ResetTableSize(record.hostInfo[0]);
    if (record.hostInfoResult == 0 || tableSize == 0) {
        log.Write(u"HostInfo is invalid\n");
        return FALSE;
    }
    // Byte 0 of the host info is the table length, byte 1 is passed on by itself, and the table
    // starts at byte 2.
    m_resetChannel->ResetPrinterRJ(record.windowsJobId, record.hostInfo[1], record.hostInfo + 2, tableSize);
    // Counts the first send as well as the repeats, so from 0 a reset is sent at most
    // kMaxResetRetries times in a row by way of the replies.
    ++m_resetRetries;
    return TRUE;
}

// --- the replies -----------------------------------------------------------------------------------

void CDetail::OnBdSendRev(WPARAM channel, LPARAM lParam) {
    // Handles a reply from either channel, told apart by the open channel number, with a closed
    // channel counting as 0. Once m_ending is set, replies are ignored and the channels left
    // alone. Every reply that matches a channel ends in DropReply, whether or not its text was
    // recognised.
    if (m_ending)
        return;
    const int result = int(intptr_t(lParam));
    auto handleOf = [](const CBdCmdChnl* c) { return WPARAM(c->m_openChannel < 0 ? 0 : c->m_openChannel); };
    CBdCommand reply;
    if (m_commandChannel && handleOf(m_commandChannel) == channel) {
        if (m_commandChannel->PopReply(reply) && reply.m_reply && reply.m_replyLength > 0) {
            for (const char* prefix : kEnablingCommandReplies)
                if (ReplyBeginsWith(reply.m_reply, reply.m_replyLength, prefix)) {
                    m_view.EnableButtons(TRUE);
                    break;
                }
        }
        m_commandChannel->DropReply();
        return;
    }
    if (!m_resetChannel || handleOf(m_resetChannel) != channel)
        return;
    if (m_resetChannel->PopReply(reply) && reply.m_reply && reply.m_replyLength > 0) {
        const BYTE* data = reply.m_reply;
        const int n = reply.m_replyLength;
        // The retry counter starts afresh when the print server type isn't 1, the result isn't
        // positive or the printer reports the reset done. Otherwise a repeat reply sends the reset
        // again after a delay, up to the limit.
        if (m_resetChannel->m_printServerType != 1 || result <= 0 ||
            ReplyBeginsWith(data, n, kResetDoneReply)) {
            m_resetRetries = 0;
        } else if ((ReplyBeginsWith(data, n, kResetRepeatReplies[0]) ||
                    ReplyBeginsWith(data, n, kResetRepeatReplies[1])) &&
                   m_resetRetries < kMaxResetRetries) {
            Sleep(kResetRepeatDelayMs);
            SendResetCommand();
        }
        if (result > 0)
            for (const char* prefix : kTpReplies)
                if (ReplyBeginsWith(data, n, prefix)) {
                    m_view.EnableButtons(TRUE);
                    break;
                }
    }
    m_resetChannel->DropReply();
}

// --- a waiting job ---------------------------------------------------------------------------------

void CDetail::OnProgressIFWait(WPARAM, LPARAM lParam) {
    // Deals with a job that waits for the user. While the window is being moved, the job id is
    // only stored and a 100 ms timer started. A second request in that time replaces the id and
    // keeps the same timer.
    CFuncLog log(u"CDetail::OnProgressIFWait");
    const DWORD jobId = DWORD(lParam);
    if (jobId == 0)
        return;
    if (m_moving) {
        m_pendingWaitJob = jobId;
        if (!m_waitTimer)
            m_waitTimer = SetTimer(m_window, kWaitTimer, 100, nullptr);
        return;
    }
    m_waitHandling = TRUE;
    if (IsIconic(m_window))
        ShowWindow(m_window, SW_RESTORE);
    DWORD reason = 0;
    const CBaseInfo& context = BaseInfo();
    // Several reasons can be pending, so each is cleared after handling and the next one fetched.
    // Reason 1 asks the user, and others are just cleared.
    while (m_meter.GetWaitReason(&reason)) {
        if (reason == 1) {
            m_pendingWaitJob = 0;
            CCsicWaitDialog check(m_window);
            const INT_PTR answer = check.DoModal(context.m_printerName, context.m_profilePath, &m_meter);
            if (answer == kCsicWaitCancel) {
                log.Write(u"*** Cancel job ***\n");
                // Takes the same path as a press of the stop button. Being sent and not posted, it
                // is finished before the loop is left.
                SendMessageW(m_window, WM_COMMAND, IDC_PRNSTOP_BTN, 0);
                break;
            }
            if (answer == kCsicWaitGoOn && m_resetChannel)
                m_resetChannel->SendExCommand();
        }
        m_meter.ClearWaitReason(reason);
    }
    m_waitHandling = FALSE;
    // Sent after m_waitHandling is cleared, so the handler finds the wait already over.
    SendMessageW(m_window, WM_PROGRESSIF_STATUS, 2, 0);
}

// --- troubleshooting, tips, ink and the other commands ----------------------------------------------

void CDetail::OnTroubleShoot() {
    // Opens the guide dialog or calls a maintenance export, depending on the type in the current
    // status. m_autoClose is off for that time and put back afterwards, and m_troubleshooting
    // marks the period.
    CFuncLog log(u"CDetail::OnTroubleShoot");
    CTroubleDialogInfo info;
    if (!m_status || !m_status->GetTroubleDialogInfo(&info) || info.type == 0)
        return;
    m_troubleshooting = TRUE;
    const BOOL autoClose = m_autoClose;
    m_autoClose = FALSE;
    const CBaseInfo& context = BaseInfo();
    if (info.type == 2) {
        CTroubleGuideDlg guide;
        guide.DoModal(static_cast<HRSRC>(info.resource));
    } else {
        for (const TroubleAction& action : kTroubleActions) {
            if (action.type != info.type)
                continue;
            HMODULE utility = context.m_utilityPath.IsEmpty() ? nullptr : LoadLibraryW(context.m_utilityPath);
            if (!utility) {
                log.Write(u"utility module not loaded\n");
                break;
            }
            FARPROC entry = GetProcAddress(utility, action.exportName);
            if (entry && action.withValue)
                reinterpret_cast<WindowFn>(entry)(context.m_printerName, context.m_driverName,
                                                  context.m_portName, context.m_modelId,
                                                  WORD(info.parameter));
            else if (entry)
                reinterpret_cast<UtilityFn>(entry)(context.m_printerName, context.m_driverName,
                                                   context.m_portName, context.m_modelId);
            // The library is loaded for this one call and released once the export has returned.
            FreeLibrary(utility);
            break;
        }
    }
    m_autoClose = autoClose;
    m_troubleshooting = FALSE;
    // Posted, so the status is looked at again after this handler has returned.
    PostMessageW(m_window, WM_RESULT_BDSTATUS, 1, 0);
}

void CDetail::OnTipBtn() {
    CTipView& tips = m_view.m_tipView;
    tips.SetDisplayTips(!tips.m_displayTips);
    m_view.ChangeDialogType();
    CRegistryKey target(HKEY_CURRENT_USER, m_targetKey, TRUE, KEY_ALL_ACCESS);
    if (target.IsOpen())
        target.SetDword(u"DisplayTips", tips.m_displayTips ? 1 : 0);
    // Keep the window on the screen now that its height changed.
    const int area = GetSystemMetrics(SM_CYFULLSCREEN) + GetSystemMetrics(SM_CYCAPTION);
    RECT r{};
    GetWindowRect(m_window, &r);
    const int height = r.bottom - r.top;
    // With an area of 1040, a window 600 high at top 500 would end at 1100, so it moves up to 440.
    // One higher than the area goes to top 0.
    if (area - height < 0 || r.top + height > area)
        SetWindowPos(m_window, nullptr, r.left, area - height < 0 ? 0 : area - height, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CDetail::OnInkTankViewCtrlBtn() {
    m_view.ToggleInkTankViewState();
}

// Opens the help topic of the tip now shown; the tip's second value is the resource id of the
// topic text. An index outside the list or a negative topic opens nothing.
void CDetail::OnTipHelp() {
    CFuncLog log(u"CDetail::OnTipHelp");
    const CTipView& tips = m_view.m_tipView;
    if (tips.m_iNowIndex < 0 || tips.m_iNowIndex >= int(tips.m_tips.size()))
        return;
    CRefString text;
    text.LoadString(tips.m_tips[size_t(tips.m_iNowIndex)].second, m_resourceModule);
    const long topic = ParseTipTopic(text);
    if (topic < 0)
        return;
    const CBaseInfo& context = BaseInfo();
    CDriverSettingsDll settings(context.m_driverName, context.m_modelId, context.m_printerName,
                                context.m_portName);
    const CRefString file = settings.GetHelpFilePath(m_profilePath);
    log.Write(u"help file %s topic %d\n", file.GetString(), int(topic));
    // HtmlHelp returns a window, which OnOK checks before it closes. WinHelp returns none, so
    // m_helpWindow stays as it was.
    if (IsChmFile(file))
        m_helpWindow = HtmlHelpW(GetDesktopWindow(), file, HH_HELP_CONTEXT, DWORD_PTR(topic));
    else
        WinHelpW(GetDesktopWindow(), file, HELP_CONTEXT, ULONG_PTR(topic));
}

void CDetail::OnBuyInk() {
    CInkOrder order;
    if (!order.m_inkOrder)
        return;
    CRefString address;
    // The address is taken from the status record only while that is valid; otherwise it is passed
    // on empty.
    if (m_status && m_status->m_valid)
        address = GetInkStatusURL(m_status->m_record, 1);
    OpenBuyNowURL(nullptr, address);
}

// Gives the message view and the progress view the same link text and availability. An empty
// button text leaves the existing texts alone.
void CDetail::SetBuyInkLinks() {
    const CBaseInfo& context = BaseInfo();
    const CRefString text = CInkOrder::GetWhereToBuyButtonText(context.m_driverName);
    if (!text.IsEmpty()) {
        m_view.m_messageView.m_link.m_text = text;
        m_view.m_progressView.m_link.m_text = text;
        for (int id : {IDC_BUY_INK_MESSAGE, IDC_BUY_INK_PROGRESS})
            if (HWND link = GetDlgItem(m_window, id))
                SetWindowTextW(link, text);
    }
    const CRefString key = CRefString(u"Software\\Orvex\\") + context.m_driverName + u" IO_URL";
    BOOL available = FALSE;
    {
        // Only the existence of the key counts, not its contents. The helper is tried when the
        // direct open fails.
        CRegistryKey direct(HKEY_LOCAL_MACHINE, key, FALSE, KEY_READ);
        available = direct.IsOpen();
    }
    if (!available) {
        CHelperRegistryKey helper(key, KEY_READ);
        available = helper.IsOpen();
    }
    m_view.m_messageView.m_linkAvailable = available;
    m_view.m_progressView.m_linkAvailable = available;
}

// Starts the queue program with its parameters in a file, so the command line carries just the
// program and the file name. The window's handle goes along in the text.
void CDetail::OnQueueWindow() {
    CFuncLog log(u"CDetail::OnQueueWindow");
    const CBaseInfo& context = BaseInfo();
    WCHAR program[MAX_PATH + 1] = {};
    if (!GetDriverExePath(program, MAX_PATH, u"O_SRUN", u"Watchlaunch.EXE", context.m_driverName,
                          context.m_modelId, context.m_printerName) ||
        !program[0]) {
        log.Write(u"no launcher\n");
        return;
    }
    WCHAR text[kQueueParamChars] = {};
    if (!FormatQueueParamText(text, kQueueParamChars, context.m_printerName, context.m_driverName,
                              context.m_modelId, uint64_t(uintptr_t(m_window)))) {
        log.Write(u"parameters refused or too long\n");
        return;
    }
    CParamFile file;
    DWORD written = 0;
    // The terminating null is written too: 100 characters make 101 * 2 = 202 bytes.
    if (!file.WriteNew(text, DWORD((wcslen(text) + 1) * sizeof(WCHAR)), &written))
        return;
    WCHAR commandLine[2 * MAX_PATH + 16] = {};
    if (!FormatParamCommandLine(commandLine, sizeof commandLine / sizeof commandLine[0], program,
                                file.GetName(), nullptr) ||
        !RunProgram(commandLine)) {
        log.Write(u"launcher not started\n");
        // If the start failed, no program will read the file, so it is removed here.
        file.DeleteFile();
    }
}

void CDetail::OnCsicInfo() {
    // Lets one ink info dialog exist at a time: a press while it is open does nothing.
    if (m_view.m_inkInfoDlg.m_open.load())
        return;
    m_view.m_inkInfoDlg.DoModal(m_profilePath, m_printerName, nullptr);
}

// Shows the text stored under the port name or the printer name, as m_byPort says. With no stored
// text, no box appears.
void CDetail::OnServiceCallError() {
    CRegistryKey data(HKEY_CURRENT_USER, u"Software\\Orvex\\WLN3\\WLNData", FALSE, KEY_READ);
    const CRefString text =
        data.QueryString(m_byPort ? m_portName : m_printerName, u"", MAX_PATH * sizeof(WCHAR));
    if (!text.IsEmpty())
        MessageBoxW(m_window, text, u"Service Call Error!", MB_ICONINFORMATION);
}

void CDetail::OnVersionDialog() {
    CVersionInfoDlg dialog(m_window, m_resourceModule);
    dialog.DoModal();
}

void CDetail::OnCommand(WPARAM wParam, LPARAM) {
    // The low word is the control id. The notification code in the high word is not looked at, so
    // any notification from a listed control runs its handler.
    const int id = LOWORD(wParam);
    switch (id) {
    case IDOK:
        OnOK();
        break;
    case IDC_SERVICE_CALL:
        OnServiceCallError();
        break;
    case IDC_TROUBLE_SHOOT_BTN:
        OnTroubleShoot();
        break;
    case IDC_PRNSTOP_BTN:
    case IDC_PRNPAUSE_BTN:
    case IDC_PRNCANCEL_BTN:
        OnJobButton(id);
        break;
    case IDC_TIP_BTN:
        OnTipBtn();
        break;
    case IDC_TIP_HELP_BTN:
        OnTipHelp();
        break;
    case IDC_SUB_BTN:
        OnSubButton();
        break;
    case IDC_SUB_BTN2:
        OnSubButton2();
        break;
    case IDC_INKTANK_VIEW_BTN:
        OnInkTankViewCtrlBtn();
        break;
    case IDC_BUY_INK_MESSAGE:
    case IDC_BUY_INK_PROGRESS:
        OnBuyInk();
        break;
    case IDC_QUEUE_MESSAGE:
    case IDC_QUEUE_PROGRESS:
        OnQueueWindow();
        break;
    case IDC_CSICINFO_BTN:
        OnCsicInfo();
        break;
    default:
        break;
    }
}
