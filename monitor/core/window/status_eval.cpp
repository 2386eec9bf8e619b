/*
 * Turns the results of status reads and the meter's job record into what the status window shows.
 * Free functions take the decisions from plain values; the CDetail methods fetch those values,
 * apply the outcome and own the status object on show. A channel result goes through StatusProc or
 * GetStatus into m_status, while a progress notice goes through StepProgress into m_progress. Both
 * paths then ask CheckDialogCondition for the dialog type, which has to run after the new state is
 * stored, and a 0 from it can end the window.
 */
#include "status_eval.h"

#include <algorithm>
#include <iterator>

// A record outranks the job count, so jobCount matters only without one. With a notice, no record
// and no jobs the sum is 0x100 + 2 = 258, a code the table lists.
uint32_t ConditionCode(bool notice, bool hasRecord, int jobCount) {
    uint32_t job = hasRecord ? kConditionPrinting : jobCount < 1 ? kConditionReady : kConditionWaiting;
    return job + (notice ? kConditionNotice : kConditionNoNotice);
}

// Table order decides: a row with extra conditions has to stand before the plain row of the same
// code, or it would not be reached. Type 2 with code 1025 and autoClose stops at row 0 and gives
// type 4; without autoClose it runs on to row 12 and gives type 2.
int FindConditionRow(const ConditionFacts& facts) {
    uint32_t extra = (facts.autoClose ? kConditionAutoClose : 0) | (facts.sameStatus ? kConditionSameStatus : 0) |
                     (facts.helpWindow ? kConditionHelpWindow : 0);
    for (int i = 0; ConditionTable[i].currentType != 0; ++i) {
        const DialogConditionRow& row = ConditionTable[i];
        if (row.currentType != -1 && row.currentType != facts.currentType)
            continue;
        if ((row.condition & 0xFFFF) != facts.code)
            continue;
        uint32_t needed = row.condition & ~0xFFFFu;
        // A row asks for a subset: facts it does not mention do not rule it out. Code 257 with
        // autoClose alone misses row 6, which also wants the help window, and fits row 7, whose 0
        // closes the window.
        if ((needed & extra) == needed)
            return i;
    }
    return -1;
}

// The order of the tests is the priority: 72 gives 3 before the record is looked at, and the
// record can give 2 or 1 before the table of error statuses is searched. A zeroed record matches
// none of the record tests.
int LampForStatus(int realStatus, int simpleStatus, const PrinterStatusRecord& record) {
    if (realStatus == 72)
        return 3;
    BYTE status = record.statusByte;
    if (simpleStatus == 999 || record.errorCode == 1 || status == 1 || status == 2 || status == 3)
        return 2;
    if (simpleStatus == 1 || status == 4 || status == 7 || status == 10)
        return 1;
    if (std::find(std::begin(kErrorLampStatuses), std::end(kErrorLampStatuses), realStatus) !=
        std::end(kErrorLampStatuses))
        return 3;
    return kLampNone;
}

// Results -2, -3 and -4 are final and skip the offline test. For the rest offline beats the
// switch, and a switch still at -1, not yet read from the profile, counts as off.
int SyntheticStatus(int result, bool offline, int statusErrorSwitch) {
    switch (result) {
    case -2: return kStatusOtherModel;
    case -3: return kStatusCommErrorShown;
    case -4: return kStatusOffline;
    default:
        if (offline)
            return kStatusOffline;
        return statusErrorSwitch > 0 ? kStatusCommErrorShown : kStatusCommError;
    }
}

namespace {

void markFinished(ProgressState& state) {
    if (!state.info.m_valid)
        return;
    state.jobFinished = TRUE;
    JobProgressRecord& r = state.info.m_record;
    r.progress[0] = 100;
    r.progress[1] = 100;
    r.auxiliaryValid = 1;
    r.auxiliaryValue = 0;
}

} // namespace

// Shows the end of a job for one step before another job replaces it. With job 7 on show and 8
// from the meter, this step marks 7 finished and returns 1 + 2; the next one copies 8 and returns
// 4 + 2, without a second clear because lastJobId is already 8.
int StepProgress(ProgressState& state, const JobProgressRecord* meterRecord) {
    JobProgressRecord shown{};
    DWORD previousId = state.info.GetProgressData(&shown, FALSE) ? shown.windowsJobId : 0;
    int effects = 0;
    if (meterRecord && meterRecord->option != 0) {
        DWORD newId = meterRecord->windowsJobId;
        if (state.info.m_valid && !state.jobFinished && state.jobFollowed && newId != previousId) {
            // The job on show ended while the next one started: show the end first, take the next later.
            markFinished(state);
            state.lastJobId = newId;
            return kProgressClearInkOrder | kProgressInkTankView;
        }
        state.info.SetProgressData(*meterRecord);
        state.jobFinished = FALSE;
        if (newId != previousId) {
            state.jobFollowed = TRUE;
            effects |= kProgressEnableButtons | kProgressInkTankView;
        }
        if (state.lastJobId != 0 && state.lastJobId != newId)
            effects |= kProgressClearInkOrder;
        state.lastJobId = newId;
        return effects;
    }
    // Without a record the first step finishes the job on show and the second empties the copy.
    // lastJobId survives both, so a later job with another id still asks for the ink order to be
    // cleared.
    if (!state.info.m_valid || state.jobFinished || !state.jobFollowed) {
        state.info.m_valid = FALSE;
        state.jobFinished = FALSE;
        state.info.m_record = JobProgressRecord{};
        state.jobFollowed = TRUE;
    } else {
        markFinished(state);
    }
    return effects;
}

// ---- The status window's evaluation: every method runs on the window's thread. ----

#include "base_info.h"
#include "c_func_log.h"
#include "c_registry_key.h"
#include "detail.h"
#include "driver_helper.h"
#include "ink_order.h"
#include "target_values.h"

#include <mmsystem.h>

int& PreviousRealStatus() {
    static int previous = 0;
    return previous;
}

void CDetail::ReplaceStatus(CPrinterStatus* status) {
    // A status that could not be made leaves the one on show.
    if (!status)
        return;
    // The window owns m_status, so a pointer taken from it before this call is dead afterwards.
    // Passing m_status itself would store a deleted object.
    delete m_status;
    m_status = status;
}

void CDetail::SetSearching() {
    ReplaceStatus(m_statusInfo.CreateStatusObject(0, nullptr, 0, kStatusSearching, 0, 0));
}

// The network flag is the 0x8000 bit itself, so it is 0x8000 or 0, not 1, and a selected channel
// of 0 forces it to 0.
void CDetail::SelectedChannel(uint32_t* channel, int* networkFlag) const {
    if (m_statusThread && m_statusThread->m_selected) {
        *channel = m_statusThread->m_selectedChannel;
        *networkFlag = *channel ? int(m_statusThread->m_selectedMode & 0x8000) : 0;
    } else {
        *channel = CBdApiChannel::EnumStatusChannel(0);
        *networkFlag = 0;
    }
}

void CDetail::ShowBdWarnings() {
    if (m_warningShown)
        return;
    // Set before the boxes open: MessageBoxW pumps messages, and one of them could lead back here.
    // It also means that a key that fails to open is not tried again.
    m_warningShown = TRUE;
    CHelperRegistryKey key(u"Software\\Orvex\\WLN3\\WLNCommon", KEY_READ);
    if (!key.IsOpen())
        return;
    static constexpr struct {
        const WCHAR* value;
        UINT text;
    } kWarnings[] = {{u"RST_FREPLACE", 1233}, {u"ERR_BDAPIINUSE", 1234}, {u"ERR_OTHERS", 1235}};
    CRefString caption;
    caption.LoadString(1100, m_resourceModule);
    for (const auto& w : kWarnings) {
        if (key.QueryDword(w.value, 0) != 1)
            continue;
        CRefString text;
        text.LoadString(w.text, m_resourceModule);
        MessageBoxW(m_window, text, caption, MB_OK);
    }
}

void CDetail::OnChannelFailure(int callReason, int result) {
    if (m_ending) {
        CFuncLog(u"CDetail::OnResultBD").Write(u"process thread end:return 0");
        return;
    }
    if (result == -1)
        ShowBdWarnings();
    UpdateStatus(callReason, result);
}

void CDetail::OnResultBDStatus(int result) {
    if (m_ending || m_troubleshooting)
        return;
    UpdateStatus(4, result);
}

void CDetail::ShowViews() {
    m_view.SetViewStatus(m_status, &m_progress.info);
}

// CheckDialogCondition needs the status StatusProc has just stored. Its 0 ends the window except
// for call reason 1, where the views are left as they are.
void CDetail::UpdateStatus(int callReason, int result) {
    StatusProc(callReason, result);
    if (CheckDialogCondition(m_status, &m_progress.info)) {
        ShowViews();
        SetSoundStatus(m_status);
    } else if (callReason != 1) {
        End();
    }
}

void CDetail::StatusProc(int callReason, int result) {
    if (callReason == 1) {
        HANDLE monitor = nullptr;
        if (m_statusThread && !m_statusThread->m_mapName.IsEmpty())
            monitor = OpenFileMappingW(FILE_MAP_READ, FALSE, m_statusThread->m_mapName);
        if (monitor) {
            CloseHandle(monitor);
            result = m_statusThread->ReadComStatus();
        }
        if (!monitor || result == 0) {
            SetSearching();
            return;
        }
        if (result == -1)
            ShowBdWarnings();
    } else if (callReason == 4) {
        GetStatus(result);
        return;
    }
    int number = SyntheticStatus(result, CStatusInfo::CheckPrinterOffline(m_printerName), m_statusErrorSwitch);
    // Until m_errorsShown is set a plain communication error appears as searching; offline,
    // another model and number 22 are shown at once.
    if (number == kStatusCommError && !m_errorsShown) {
        SetSearching();
        return;
    }
    uint32_t channel = 0;
    int network = 0;
    SelectedChannel(&channel, &network);
    ReplaceStatus(m_statusInfo.CreateStatusObject(channel, nullptr, 0, number, network, 0));
}

int CDetail::GetStatus(int result) {
    int error = result;
    BYTE* reply = nullptr;
    DWORD size = 0, channel = 0;
    if (result == 1) {
        // Result 1 says a reply should be in the registry; it stays an error unless both a size
        // and the data are found.
        error = -1;
        CRegistryKey target(HKEY_CURRENT_USER, m_targetKey, FALSE, KEY_READ);
        if (target.IsOpen() && (size = target.QueryStatusSize()) != 0 && (reply = target.QueryStatusData())) {
            channel = target.QueryDword(u"Channel", 0);
            error = 0;
        }
        if (channel == 0 && m_statusThread && m_statusThread->m_selected)
            channel = m_statusThread->m_selectedChannel;
    }
    m_watchDog.IncrementCounter();
    if (reply) {
        // -1 means not read yet. The profile is asked at the first reply, and until then the tests
        // for > 0 take the switch as off.
        if (m_statusErrorSwitch == -1)
            m_statusErrorSwitch = int(GetPrivateProfileIntW(m_modelId, u"EnableGetStatusErr", 0, m_profilePath));
        int jobReset = m_resetChannel && m_resetChannel->m_selected &&
                               m_resetChannel->m_selectedChannel == kChannelNetwork &&
                               m_resetChannel->m_printServerType.load() == 1
                           ? 1
                           : 0;
        uint32_t ignored = 0;
        int network = 0;
        SelectedChannel(&ignored, &network);
        CPrinterStatus* status = m_statusInfo.CreateStatusObject(channel, reply, size, 0, network, jobReset);
        if (!status)
            status = m_statusInfo.CreateStatusObject(0, nullptr, 0, 0, 0, 0);
        free(reply);
        ReplaceStatus(status);
        PrinterStatusRecord record{};
        if (m_status && m_status->m_valid)
            m_status->CopyRecord(&record);
        int lamp = m_status ? LampForStatus(m_status->RealStatus(), m_status->SimpleStatus(), record) : kLampNone;
        if (lamp != kLampNone)
            m_patlite.PostRequest(BYTE(lamp));
        if (!m_errorsShown) {
            KillTimer(m_window, kGraceTimer);
            m_errorsShown = TRUE;
        }
        if (m_view.m_inkInfoDlg.m_open && m_status) {
            int real = m_status->RealStatus();
            bool none = real == 16 || real == 21 || real == 22 || !m_status->m_valid;
            m_view.m_inkInfoDlg.SetInkIcon(none ? nullptr : record.inkCode);
        }
        return 1;
    }
    // Results 0 and -2 keep the status on show; a missing reply arrives here as -1 and goes on.
    if (error == 0 || error == -2)
        return error;
    int number;
    if (CStatusInfo::CheckPrinterOffline(m_printerName))
        number = kStatusOffline;
    else if (m_statusErrorSwitch > 0)
        number = kStatusCommErrorShown;
    else if (!m_errorsShown) {
        SetSearching();
        return error;
    } else
        number = kStatusCommError;
    uint32_t selected = m_statusThread && m_statusThread->m_selected ? m_statusThread->m_selectedChannel : 0;
    ReplaceStatus(m_statusInfo.CreateStatusObject(selected, nullptr, 0, number, 0, 0));
    return error;
}

BOOL CDetail::CheckSelItem(CPrinterStatus* status, int* sound, int* soundClass) {
    if (!status)
        return FALSE;
    // While the status on show is fatal the notice settings are bypassed: no sound, but a notice.
    // The first call that finds it no longer fatal ends this mode.
    if (m_fatalOnly) {
        if (m_status && IsFatalError(m_status->RealStatus())) {
            if (sound)
                *sound = 0;
            if (soundClass)
                *soundClass = status->SimpleStatus();
            return TRUE;
        }
        m_fatalOnly = FALSE;
    }
    int playSound = 0, popup = 0;
    CheckNotifySettings(m_printerName, m_portName, status->NoticeNumber(), &playSound, &popup);
    if (sound)
        *sound = playSound;
    if (soundClass)
        *soundClass = status->SimpleStatus();
    return popup ? TRUE : FALSE;
}

int CDetail::CheckDialogCondition(CPrinterStatus* status, CProgressInfo* progressInfo) {
    CFuncLog log(u"CDetail::CheckDialogCondition");
    BOOL notice = CheckSelItem(status, nullptr, nullptr);
    log.Write(notice ? u"Status is error" : u"Status is normal");
    JobProgressRecord record{};
    bool printing = progressInfo && progressInfo->GetProgressData(&record, FALSE) && record.windowsJobId != 0;
    int real = status ? status->RealStatus() : 0;
    // The comparison with PreviousRealStatus must come before the assignment below. On type 4 with
    // code 1026 an unchanged status keeps type 4, a changed one gives type 1.
    ConditionFacts facts{m_view.m_dialogType, ConditionCode(notice, printing, printing ? 0 : m_meter.GetJobCount()),
                         m_autoClose != FALSE, real == PreviousRealStatus(),
                         m_helpWindow && IsWindow(m_helpWindow)};
    int row = FindConditionRow(facts);
    int result = row < 0 ? m_view.m_dialogType : ConditionTable[row].resultType;
    if (row >= 0)
        log.Write(u"ConditionTable[%d][1] : 0x%08x", row, ConditionTable[row].condition);
    PreviousRealStatus() = real;
    if (result == 0) {
        CInkOrder().SetDisableState(m_targetKey);
        return 0;
    }
    if (result != m_view.m_dialogType) {
        m_view.ChangeDialogType(result);
        if (result != WLN_DLGTYPE_DETAIL) {
            KillTimer(m_window, kGraceTimer);
            m_errorsShown = TRUE;
        }
    }
    return m_view.m_dialogType;
}

void CDetail::SetInkTankViewFromProfile() {
    int control = GetModelProfile().inkTankViewCtrl;
    m_view.m_supportView.m_inkTankButtonAllowed = control;
    m_view.m_supportView.m_bInkTankViewState = !control;
}

void CDetail::ApplyProgressEffects(int effects) {
    if (effects & kProgressClearInkOrder)
        CInkOrder().SetDisableState(m_targetKey);
    if (effects & kProgressEnableButtons)
        m_view.EnableButtons(TRUE);
    if (effects & kProgressInkTankView)
        SetInkTankViewFromProfile();
}

void CDetail::ProgressTimer() {
    JobProgressRecord record{};
    BOOL have = m_meter.GetJobStatus(&record);
    ApplyProgressEffects(StepProgress(m_progress, have ? &record : nullptr));
}

void CDetail::OnProgressIFStatus(WPARAM source, LPARAM lParam) {
    CFuncLog log(u"CDetail::OnProgressIFStatus");
    log.Write(u"source = %d, lParam = %d", int(source), int(lParam));
    // This window's meter only: another meter of the process stopping says nothing about this one.
    if (m_meter.StopRequested() || m_ending || m_waitHandling || m_progressTimerOn)
        return;
    ProgressTimer();
    if (!CheckDialogCondition(m_status, &m_progress.info)) {
        End();
        return;
    }
    ShowViews();
    // The timer keeps the finished job on show: while m_progressTimerOn is set, further progress
    // notices are dropped at the top.
    if (m_progress.jobFinished) {
        m_progressTimer = SetTimer(m_window, kProgressTimer, 1000, nullptr);
        m_progressTimerOn = TRUE;
    }
}

BOOL CDetail::SetSoundStatus(CPrinterStatus* status) {
    if (!m_statusThread || !m_statusThread->m_printing.load() || !m_sound) {
        // Forgetting the class lets the first status of the next print sound even if it equals the
        // last one.
        m_lastSoundClass = -1;
        return FALSE;
    }
    int sound = 0, soundClass = 0;
    CheckSelItem(status, &sound, &soundClass);
    if (soundClass == m_lastSoundClass)
        return FALSE;
    BOOL started = FALSE;
    // With a null status CheckSelItem leaves sound at 0, so status is not dereferenced here.
    if (sound) {
        CFuncLog(u"CDetail::SetSoundStatus").Write(u"PlaySound : No.%d", soundClass);
        if (m_sound->m_usable) {
            started = PlaySoundW(MAKEINTRESOURCEW(status->SoundId()), m_sound->m_module,
                                 SND_RESOURCE | SND_NOWAIT | SND_NODEFAULT | SND_ASYNC);
            m_sound->m_playing = started;
        }
    }
    m_lastSoundClass = soundClass;
    return started;
}

void CDetail::OnPatlite(int lampState, int result) {
    CFuncLog(u"CDetail::OnPatlite").Write(u"Status = %d, Result = %d", lampState & 0xFF, result);
    PatliteRequest taken;
    m_patlite.TakeResult(taken);
}
