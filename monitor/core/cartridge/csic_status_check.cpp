/*
 * Checks the four ink slots of a printer in two stages and leaves a verdict per slot in
 * m_slotFlags, 1 for an error; the returned code only tells how the run went. CsicStatusCheck
 * decodes one printer status and judges its logo bits. CsicIIStatusCheck runs that check first,
 * uses its slot code to choose the slots to ask, sends one command at a time and compares the
 * texts in the replies with the origin texts. Both run under RunCheck, as a dialog or without a
 * window, take results through DialogProc or ThreadCallback, and finish in EndCheck.
 */
#include "csic_status_check.h"

#include "c_func_log.h"
#include "channel_pause.h"

#include <cstring>
#include <string>

namespace {

constexpr DWORD kFirstRequestDelay = 800;
constexpr DWORD kRetryDelay = 1500;
// Counts the sends for one slot, the first included, so a reply that cannot be analysed leads to
// at most two more tries.
constexpr int kMaxSends = 3;
constexpr uint32_t kChannelAttributeBit = 0x8000;

void LogSlotVerdicts(CFuncLog& log, const int32_t flags[4]) {
    for (int i = 0; i < 4; ++i)
        log.Write(u"*** Bit %d   ink : %s", i, flags[i] ? u"Error ***" : u"Ok    ***");
}

// Runs a check's dialog, or, when no window can or may be made, its start directly and then waits
// for the worker (C1 steps 3 and 4). start: the check's OnInitDialog; wait: the wait for its worker.
template <class Check, class Start, class Wait>
void RunCheck(Check& check, const WCHAR* failedText, Start start, Wait wait) {
    CFuncLog log(u"CsicCheck::Run");
    if (check.m_createWindow == 1) {
        const INT_PTR loop = check.DoModal();
        // 1 and 2 are IDOK and IDCANCEL: the dialog ran to its end. Any other value is a failed
        // loop if a window had existed, and otherwise leads to the run without a window.
        if (loop == 1 || loop == 2)
            return;
        if (check.WindowCreated()) {
            check.m_result = kCsicLoopFailed;
            return;
        }
        log.Write(u"%s", failedText);
        check.m_createWindow = 0;
    }
    log.Write(u"Not create window");
    // A start that does not answer 1 has set m_result itself, and there is nothing to wait for.
    // Otherwise this thread blocks until the worker ends, while the callback carries the check on.
    if (start() == 1) {
        log.Write(u"Before WaitObject");
        wait();
        log.Write(u"After WaitObject");
    }
}

} // namespace

void CsicWrDlg::CheckLOGOflagErr(int32_t logo, int32_t mask, int32_t flags[4]) {
    CFuncLog log(u"CsicWrDlg::CheckLOGOflagErr");
    // The low byte and the one above it each hold a bit per slot, and a bit in either counts. With
    // logo 0x0201 and mask 15 the result is 3, so slots 0 and 1 are errors; with mask 2 only slot
    // 1 is.
    const int32_t c = mask & 15 & (logo | (logo >> 8));
    log.Write(u"Logo check Result & RC flag = %#x", c);
    for (int i = 0; i < 4; ++i)
        flags[i] = (c >> i) & 1;
    LogSlotVerdicts(log, flags);
}

// ---- CsicStatusCheck ----

CsicStatusCheck::CsicStatusCheck() : CDialogBox(kCsicCheckTemplate, nullptr, nullptr) {}

CsicStatusCheck::~CsicStatusCheck() {
    // The worker is ended before its channel is closed; a negative m_openChannel means that none
    // is open.
    if (m_channel) {
        m_channel->EndStatusThread(1);
        if (m_channel->m_openChannel >= 0)
            m_channel->CloseChannel();
    }
}

// -1 stands for no status at all as well as for a status without the value. The decoded status is
// kept after the check, because CsicIIStatusCheck asks for this code later.
int32_t CsicStatusCheck::GetRCcode() const { return m_status ? m_status->m_record.cartridgeFlags : -1; }
int32_t CsicStatusCheck::GetLOGOresult() const { return m_status ? m_status->m_record.logoCheck : -1; }

int32_t CsicStatusCheck::CheckPrnStatus(const WCHAR* printerName, int32_t mode) {
    CFuncLog log(u"CsicStatusCheck::CheckPrnStatus");
    log.Write(u"PrinterName = %s", printerName ? printerName : u"");
    m_result = kCsicOk;
    m_printerName = printerName ? printerName : u"";
    m_mode = mode;
    if ((m_result = Initialize()) != kCsicOk)
        return m_result;
    RunCheck(*this, u"Faild to create window", [this] { return OnInitDialog(); },
             [this] { m_channel->WaitWorker(); });
    return m_result;
}

int32_t CsicStatusCheck::Initialize() {
    CFuncLog log(u"CsicStatusCheck::Initialize");
    if (m_printerName.IsEmpty())
        return kCsicNoPrinter;
    m_channel.reset(new (std::nothrow) CsicStatChannel(1, m_printerName.GetString()));
    if (!m_channel)
        return kCsicNoChannelObject;
    if (!m_channel->m_base || !m_channel->m_base->m_enabled)
        return kCsicUnbound;
    return kCsicOk;
}

int CsicStatusCheck::OnInitDialog() {
    // Cleared before the worker starts, since its first result may come at once. The answer 1
    // means that a worker is running; 0 means that m_result holds the reason.
    m_ended = 0;
    if (m_channel->OpenStatusChannel() <= 0) {
        m_result = kCsicNoChannel;
        return 0;
    }
    if (!m_channel->StartStatusThread(m_window, &ThreadCallback, this)) {
        m_result = kCsicNoStatus;
        return 0;
    }
    return 1;
}

void CsicStatusCheck::ThreadCallback(void* user, UINT message, WPARAM wParam, LPARAM lParam) {
    static_cast<CsicStatusCheck*>(user)->OnThreadResult(message, wParam, lParam);
}

int CsicStatusCheck::OnThreadResult(UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_RESULT_BDSTCHANNEL) {
        m_result = kCsicNoChannel;
        EndCheck();
        return 1;
    }
    if (message == WM_RESULT_BDSTATUS) {
        OnResultBDStatus(wParam);
        return 1;
    }
    return 0;
}

INT_PTR CsicStatusCheck::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        m_window = window;
        m_windowCreated = true;
        if (!OnInitDialog())
            EndCheck();
        return TRUE;
    case WM_BDSENDREV:
        return TRUE;
    case WM_RESULT_BDSTCHANNEL:
    case WM_RESULT_BDSTATUS:
        OnThreadResult(message, wParam, lParam);
        return TRUE;
    default:
        return 0;
    }
}

void CsicStatusCheck::OnResultBDStatus(WPARAM wParam) {
    CFuncLog log(u"Enter CsicStatusCheck::OnResultBDStatus");
    if (m_ended) {
        EndCheck();
        return;
    }
    if (m_replyState != 0)
        return;
    auto fail = [this] {
        m_result = kCsicNoStatus;
        EndCheck();
    };
    if (intptr_t(wParam) <= 0)
        return fail();
    const BYTE* reply = m_channel->Reply();
    const int32_t length = m_channel->ReplySize();
    if (!reply || length <= 10)
        return fail();
    // Set before decoding, so that a further result is ignored whether or not this reply can be
    // decoded.
    m_replyState = 2;
    const uint32_t channel = m_channel->m_selected ? m_channel->m_selectedChannel : 0;
    m_status.reset(m_decoder.CreateStatusObject(channel, reply, DWORD(length), 0,
                                                int(m_channel->m_selectedMode & kChannelAttributeBit), 0));
    if (!m_status)
        return fail();
    PrinterStatusRecord record{};
    // The masks and m_slotFlags have exactly four slots, so a printer with another ink count is
    // refused.
    if (!m_status->CopyRecord(&record) || record.inkCount != 4)
        return fail();
    const int32_t logo = GetLOGOresult();
    // Without logo data the check ends as kCsicOk with m_logoPresent and the slot flags untouched,
    // so kCsicOk alone does not mean that the slots were judged.
    if (logo == -1) {
        m_result = kCsicOk;
        EndCheck();
        return;
    }
    m_logoPresent = 1;
    if (m_mode == 1) {
        const int32_t rc = GetRCcode();
        if (rc != -1) {
            // The code names the slots to judge, and 0 means all four: 5 gives slots 0 and 2, 0
            // gives 15. A code with higher bits only, such as 16, gives mask 0 and no errors.
            m_rcMask = (rc ? rc : 15) & 15;
            CsicWrDlg::CheckLOGOflagErr(logo, m_rcMask, m_slotFlags);
        }
    } else {
        CsicWrDlg::CheckLOGOflagErr(logo, 15, m_slotFlags);
    }
    EndCheck();
    log.Write(u"Exit CsicWrDlg::OnResultBDStatus");
}

void CsicStatusCheck::EndCheck() {
    // Set first, so that a result still on its way finds the check over. With a window, IDOK is
    // one of the values RunCheck takes as a normal end; without one, the end of the worker
    // releases the waiting RunCheck.
    m_ended = 1;
    if (m_channel)
        m_channel->EndStatusThread(m_window ? 1 : 0);
    if (m_window) {
        EndDialog(m_window, IDOK);
        PostQuitMessage(1);
    }
}

// ---- CsicIIStatusCheck ----

CsicIIStatusCheck::CsicIIStatusCheck(const WCHAR* modelProfilePath)
    : CDialogBox(kCsicCheckTemplate, nullptr, nullptr), m_profilePath(modelProfilePath ? modelProfilePath : u"") {}

CsicIIStatusCheck::~CsicIIStatusCheck() {
    if (m_channel) {
        m_channel->EndBlockingThread(1);
        if (m_channel->m_openChannel >= 0)
            m_channel->CloseChannel();
    }
}

int32_t CsicIIStatusCheck::CheckComInkStatus(const WCHAR* printerName, int32_t, int32_t missingRcValue) {
    CFuncLog log(u"CsicIIStatusCheck::CheckComInkStatus");
    log.Write(u"PrinterName = %s", printerName ? printerName : u"");
    m_result = kCsicOk;
    m_printerName = printerName ? printerName : u"";
    m_useRc = 1;
    m_missingRcValue = missingRcValue;
    m_checkedCount = 0;
    if (m_createWindow == 0)
        m_first.m_createWindow = 0;
    // Has to come before the rest, because OnInitDialog takes the slot code from m_first; a
    // failure is returned unchanged and no command channel is made.
    if ((m_result = m_first.CheckPrnStatus(printerName, 1)) != kCsicOk)
        return m_result;
    if ((m_result = Initialize()) != kCsicOk)
        return m_result;
    // Read before the run, because the comparison at its end may already happen in the worker's
    // callback.
    m_origin = ReadCsicOriginTexts(m_printerName.GetString());
    RunCheck(*this, u"Failed to create window", [this] { return OnInitDialog(); }, [this] {
        if (m_channel->m_thread)
            WaitForSingleObject(m_channel->m_thread, INFINITE);
    });
    return m_result;
}

int32_t CsicIIStatusCheck::Initialize() {
    CFuncLog log(u"CsicIIStatusCheck::Initialize");
    if (m_printerName.IsEmpty())
        return kCsicNoPrinter;
    m_channel.reset(new (std::nothrow) CBdCmdChnl(1, m_printerName.GetString(), kChannelNetwork));
    if (!m_channel)
        return kCsicNoChannelObject;
    if (!m_channel->m_base || !m_channel->m_base->m_enabled)
        return kCsicUnbound;
    if (m_channel->m_selected)
        return kCsicOk;
    // A bitwise test, as the local command channel's number is built: it refuses only numbers that
    // share no bit with it.
    if (m_channel->SelectChannel(kChannelLocalCommand, 3) != 1 || !(m_channel->m_selectedChannel & kChannelLocalCommand) ||
        (m_channel->m_selectedMode & kChannelAttributeBit))
        return kCsicNoChannel;
    return kCsicOk;
}

const CsicSlotRow* CsicIIStatusCheck::GetNextSlot() const {
    for (const CsicSlotRow& row : kCsicSlotTable) {
        // The end mark must be tested before the mask: -1 has all bits set and would match any
        // pending slot. Table order, not slot number, decides which slot is next.
        if (row.bit == -1)
            return nullptr;
        if (m_pendingMask & row.bit)
            return &row;
    }
    return nullptr;
}

void CsicIIStatusCheck::Send(const CsicSlotRow& row) {
    // Stored before the command goes out, since OnResultCmdSendRev takes the slot of the reply
    // from here.
    m_currentSlot = row.slot;
    m_channel->SendTableCommand(row.command);
    ++m_sendCount;
}

int CsicIIStatusCheck::OnInitDialog() {
    m_ended = 0;
    if (m_channel->OpenChannel() <= 0) {
        m_result = kCsicNoChannel;
        return 0;
    }
    if (m_channel->OnNetworkChannel() && m_channel->CheckPrintServer() != 1) {
        m_result = kCsicNoChannel;
        return 0;
    }
    std::memset(m_slotFlags, 0, sizeof m_slotFlags);
    // 0 marks a slot that was not asked; CheckLOGOstringErr passes over values of 0 or less.
    std::memset(m_analysis, 0, sizeof m_analysis);
    for (CsicInfoRecord& r : m_records)
        r.Reset();
    if (!m_channel->StartBlockingThread(m_window, &ThreadCallback, this)) {
        m_result = kCsicCommandFailed;
        return 0;
    }
    Sleep(ChannelPauseMs(kFirstRequestDelay));
    if (m_useRc == 1) {
        m_rcCode = m_first.GetRCcode();
        if (m_rcCode == -1) {
            // The status gave no code. With m_missingRcValue 0 the check gives up; otherwise the
            // code counts as 0, which asks all four slots. The worker already runs here, so
            // EndCheck is called before 0 is returned.
            if (m_missingRcValue == 0) {
                m_result = kCsicNoSlot;
                EndCheck();
                return 0;
            }
            m_rcCode = 0;
        }
        m_pendingMask = m_rcCode ? m_rcCode : 15;
    } else {
        m_rcCode = 0;
        m_pendingMask = 15;
    }
    const CsicSlotRow* row = GetNextSlot();
    if (!row) {
        m_result = kCsicNoSlot;
        EndCheck();
        return 0;
    }
    // State first: the worker may answer before Send returns.
    m_state = 1;
    Send(*row);
    return 1;
}

void CsicIIStatusCheck::ThreadCallback(void* user, UINT message, WPARAM wParam, LPARAM lParam) {
    static_cast<CsicIIStatusCheck*>(user)->OnThreadResult(message, wParam, lParam);
}

int CsicIIStatusCheck::OnThreadResult(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_BDSENDREV)
        return 0;
    OnResultCmdSendRev(wParam, lParam);
    return 1;
}

INT_PTR CsicIIStatusCheck::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        m_window = window;
        m_windowCreated = true;
        if (!OnInitDialog())
            EndCheck();
        return TRUE;
    case WM_RESULT_BDSTATUS:
        return TRUE;
    case WM_BDSENDREV:
        OnResultCmdSendRev(wParam, lParam);
        return TRUE;
    case WM_RESULT_BDSTCHANNEL:
        m_result = kCsicNoChannel;
        EndCheck();
        return TRUE;
    default:
        return 0;
    }
}

void CsicIIStatusCheck::OnResultCmdSendRev(WPARAM wParam, LPARAM lParam) {
    CFuncLog log(u"Enter CsicIIStatusCheck::OnResultCmdSendRev");
    if (m_ended) {
        EndCheck();
        return;
    }
    // wParam names the channel that answered, and results of another channel are dropped. No open
    // channel compares as 0.
    const int handle = m_channel->m_openChannel < 0 ? 0 : m_channel->m_openChannel;
    if (wParam != WPARAM(handle))
        return;
    if (intptr_t(lParam) <= 0) {
        log.Write(u"BDAPI function call error. return value = %d", int(lParam));
        m_result = kCsicCommandFailed;
        EndCheck();
        return;
    }
    if (m_state != 1) {
        log.Write(u"Exit CsicIIStatusCheck::OnResultCmdSendRev");
        return;
    }
    CBdCommand reply;
    m_channel->PopReply(reply);
    log.Write(u"CSIC reply : %s", CsicReplyText(reply.m_reply, reply.m_replyLength).c_str());
    log.Write(u"CSIC reply length : %d", reply.m_replyLength);
    const int slot = m_currentSlot;
    m_analysis[slot] = CInkInfoDlg::AnalyzeInfomationData(reply.m_reply, reply.m_replyLength, m_records, slot);
    m_channel->DropReply();
    // Only on a print server of type 1 is a reply with analysis -1 asked for again. Elsewhere the
    // -1 stays in m_analysis, the slot counts as answered and its flag stays 0.
    if (m_channel->m_printServerType == 1 && m_analysis[slot] == -1) {
        if (m_sendCount >= kMaxSends) {
            m_result = kCsicNotAnalysed;
            EndCheck();
            return;
        }
        Sleep(kRetryDelay);
        // The slot's bit is still pending, so this finds the same row again.
        const CsicSlotRow* row = GetNextSlot();
        if (!row) {
            m_result = kCsicNoSlot;
            EndCheck();
            return;
        }
        Send(*row);
        return;
    }
    m_sendCount = 0;
    // From a mask of 5, slot 0 leaves 4 and slot 2 is asked next. This needs each table bit to
    // equal 1 shifted left by its slot; otherwise the slot would stay pending and be asked again
    // without end.
    m_pendingMask &= ~(1 << slot);
    const CsicSlotRow* row = m_pendingMask ? GetNextSlot() : nullptr;
    if (row) {
        Send(*row);
        return;
    }
    m_state = 2;
    CheckLOGOstringErr(m_records, m_slotFlags, 16);
    EndCheck();
}

void CsicIIStatusCheck::CheckLOGOstringErr(const CsicInfoRecord records[4], int32_t flags[4], int32_t) {
    CFuncLog log(u"CsicIIStatusCheck::CheckLOGOstringErr");
    std::memset(flags, 0, 4 * sizeof(int32_t));
    const int32_t m = m_rcCode ? m_rcCode : 15;
    for (int i = 0; i < 4; ++i) {
        if (m_analysis[i] <= 0)
            continue;
        if (m & (1 << i)) {
            ++m_checkedCount;
            log.Write(u"%d, Format version = %d", i, int(records[i].FormatVersion));
            // A record with format version 0 is counted as checked, but its text is not compared
            // and its flag stays 0. For other versions a text that the origin texts do not match
            // gives 1.
            if (records[i].FormatVersion != 0)
                flags[i] = m_origin.Matches(records[i].LOG) ? 0 : 1;
        }
        log.Write(u"*** Bit %d   ink : %s", i, flags[i] ? u"Error ***" : u"Ok    ***");
    }
}

void CsicIIStatusCheck::EndCheck() {
    m_ended = 1;
    if (m_channel)
        m_channel->EndBlockingThread(m_window ? 1 : 0);
    if (m_window) {
        EndDialog(m_window, IDOK);
        PostQuitMessage(1);
    }
}
