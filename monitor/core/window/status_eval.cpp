#include "status_eval.h"

#include <algorithm>
#include <iterator>

uint32_t ConditionCode(bool notice, bool hasRecord, int jobCount) {
    uint32_t job = hasRecord ? kConditionPrinting : jobCount < 1 ? kConditionReady : kConditionWaiting;
    return job + (notice ? kConditionNotice : kConditionNoNotice);
}

int FindConditionRow(const ConditionFacts& facts) {
    uint32_t extra = (facts.autoClose ? kConditionAutoClose : 0) | (facts.sameStatus ? kConditionSameStatus : 0) |
                     (facts.helpWindow ? kConditionHelpWindow : 0);
    for (int i = 0; ConditionTable[i].currentType != 0; ++i) {
        const ConditionRow& row = ConditionTable[i];
        if (row.currentType != -1 && row.currentType != facts.currentType)
            continue;
        if ((row.condition & 0xFFFF) != facts.code)
            continue;
        uint32_t needed = row.condition & ~0xFFFFu;
        if ((needed & extra) == needed)
            return i;
    }
    return -1;
}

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
