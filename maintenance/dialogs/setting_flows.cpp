#include "setting_flows.h"

#include "send_settings_dialog.h"
#include "setting_dialogs.h"
#include "status_check_dialog.h"
#include "ut_dispatch.h"

namespace {

constexpr WORD kDone = 0, kCancelled = 1, kFailed = 10;

constexpr UtChoiceTable kPrintStartChoice{400, 10200, {10201, 10202, 10203, 10204, 10205}, 5, 10245, 10244};
constexpr UtChoiceTable kPaperFeedChoice{404, 10220, {10221, 10222}, 2, 10224, 10223};
constexpr UtChoiceTable kNotificationChoice{407, 10240, {10241, 10242, 10243}, 3, 10245, 10244};
constexpr UtChoiceTable kCutterChoice{415, 10280, {10281, 10282}, 2, 1157, 10283};
constexpr UtChoiceTable kPanelChoice{424, 10350, {10351, 10352, 10364}, 3, 1157, 10353};
constexpr UtChoiceTable kOperatingChoice{450, 10430, {10431, 10432}, 2, 1157, 1151};

// The choice dialog's answer: IDOK with *k, or the flow goes no further.
bool choose(COperationFlow& f, const UtChoiceTable& table, int* k) {
    CChoiceDialog d(table);
    if (d.Show(f.context, f.owner) != IDOK)
        return false;
    *k = d.choice;
    return true;
}

template <class Dialog> INT_PTR showValue(COperationFlow& f, Dialog& d, UINT templateId, int k, int current) {
    d.choice = k;
    d.current = current;
    return d.DoModal(f.context, f.owner, templateId);
}

} // namespace

WORD COperationFlow::finish(WORD result, bool keepInkHandOver) {
    context->resultWord = result;
    const bool keep = keepInkHandOver && (context->operation == 4 || context->operation == 5);
    if (!keep && context->operation != 0) {
        context->previousOperation = context->operation;
        context->operation = 0;
    }
    return result;
}

WORD COperationFlow::statusCheck() {
    CStatusCheckDialog check;
    check.context = context;
    const int answer = check.Run(owner);
    if (answer == 1)
        return 0;
    return answer == 2 ? finish(kCancelled, true) : finish(kFailed);
}

bool COperationFlow::inRange(int& value, bool valid, int replacement, bool quiet) {
    if (valid)
        return true;
    const int offending = value;
    value = replacement;
    return quiet || valueCheck(offending);
}

bool COperationFlow::valueCheck(int offending) {
    CUtMessageDialog message;
    UtMessageDescriptor d;
    d.templateId = 297, d.messageId = 10445;
    if (!message.SetupWithNumber(d, offending))
        return true;
    return message.DoModalDescriptor(context, owner) == IDOK;
}

WORD COperationFlow::valueResult(INT_PTR code) {
    if (code == IDOK)
        return 0;
    // 399 is a dialog that failed or a command that was not sent: the value dialog already told the
    // user (message 1022), the setting did not change, and the run ends as a cancel would.
    return finish(kCancelled);
}

WORD COperationFlow::complete(int kind, bool closeIsCancel) {
    CSendSettingsDialog d;
    d.context = context;
    if (!d.SetKind(kind))
        return finish(kFailed);
    const INT_PTR answer = d.Run(context, owner);
    return finish(answer == 1 ? kDone : answer == IDCANCEL && closeIsCancel ? kCancelled : kFailed);
}

WORD COperationFlow::RunPrintStartPosition() {
    if (WORD r = statusCheck())
        return r;
    int k = 0;
    if (!choose(*this, kPrintStartChoice, &k))
        return finish(kCancelled);
    CPrintStartPatternDialog pattern;
    if (WORD r = valueResult(showValue(*this, pattern, 401, k, 0)))
        return r;
    CPrintStartValueDialog value;
    if (WORD r = valueResult(showValue(*this, value, 402, k, 0)))
        return r;
    return complete(0, false);
}

WORD COperationFlow::RunPaperFeedOperation() {
    if (WORD r = statusCheck())
        return r;
    int k = 0;
    if (!choose(*this, kPaperFeedChoice, &k))
        return finish(kCancelled);
    int& value = k == 0 ? context->settings.item34 : context->settings.item35;
    const bool valid = k == 0 ? value >= 0 && value <= 2 : value >= 1 && value <= 2;
    if (!inRange(value, valid, k == 0 ? 0 : 1))
        return finish(kCancelled);
    CPaperFeedDialog d;
    if (WORD r = valueResult(showValue(*this, d, 405, k, value)))
        return r;
    return complete(1, true);
}

WORD COperationFlow::RunNotification() {
    if (WORD r = statusCheck())
        return r;
    int k = 0;
    if (!choose(*this, kNotificationChoice, &k))
        return finish(kCancelled);
    UtDeviceValues& v = context->settings;
    int offending = 0;
    bool out = false;
    if (k == 0 && v.item32 != 0 && v.item32 != -1)
        offending = v.item32, v.item32 = -1, out = true;
    else if (k == 1 && v.item39 != 0 && v.item39 != 1)
        offending = v.item39, v.item39 = 1, out = true;
    else if (k == 2 && (v.item37 < 0 || v.item37 > 1) && (v.item38 < 0 || v.item38 > 1))
        offending = v.item37, v.item37 = v.item38 = 1, out = true;
    if (out && !valueCheck(offending))
        return finish(kCancelled);
    const int shown = k == 0 ? (v.item32 == -1 ? 1 : v.item32) : k == 1 ? v.item39 : v.item37 == 1 && v.item38 == 1;
    CNotificationDialog d;
    if (WORD r = valueResult(showValue(*this, d, 408, k, shown)))
        return r;
    return complete(2, true);
}

WORD COperationFlow::RunPaperDetectionMode() {
    if (WORD r = statusCheck())
        return r;
    int& mode = context->settings.item33;
    if (!inRange(mode, mode >= 0 && mode <= 3, 2))
        return finish(kCancelled);
    CPaperDetectionDialog d;
    d.restricted = context->settings.item46;
    const INT_PTR answer = showValue(*this, d, 414, 0, mode);
    if (answer == IDOK)
        return complete(7, true);
    return finish(answer == IDCANCEL ? kCancelled : kFailed);
}

WORD COperationFlow::RunAutoCutterPosition() {
    if (WORD r = statusCheck())
        return r;
    int k = 0;
    if (!choose(*this, kCutterChoice, &k))
        return finish(kCancelled);
    int& position = k == 0 ? context->settings.item0 : context->settings.item1;
    if (!inRange(position, position >= -56 && position <= 56, 0))
        return finish(kCancelled);
    CCutterPositionDialog d;
    if (WORD r = valueResult(showValue(*this, d, 416, k, position)))
        return r;
    return complete(8, true);
}

WORD COperationFlow::RunPanelSwitch() {
    if (WORD r = statusCheck())
        return r;
    int chosen = 0;
    if (!choose(*this, kPanelChoice, &chosen))
        return finish(kCancelled);
    const int k = chosen == 0 ? 0 : 1;
    int& value = k == 0 ? context->settings.item40 : context->settings.item41;
    if (!inRange(value, value == 0 || value == 1, 1))
        return finish(kCancelled);
    CPanelSwitchDialog d;
    if (WORD r = valueResult(showValue(*this, d, 425, k, value)))
        return r;
    return complete(9, false);
}

WORD COperationFlow::RunOperatingTime() {
    if (WORD r = statusCheck())
        return r;
    int k = 0;
    if (!choose(*this, kOperatingChoice, &k))
        return finish(kCancelled);
    INT_PTR answer = 0;
    if (k == 0) {
        int& t = context->settings.item42;
        if (!inRange(t, t >= -1 && t <= 43200, 0))
            return finish(kCancelled);
        COperatingTimeDialog d;
        answer = showValue(*this, d, 451, k, t);
    } else {
        int& v = context->settings.item43;
        // A printer that never had the value answers 0: replaced without a word.
        if (!inRange(v, v >= 3 && v <= 15, 3, v == 0))
            return finish(kCancelled);
        COperatingListDialog d;
        answer = showValue(*this, d, 452, k, v);
    }
    if (WORD r = valueResult(answer))
        return r;
    return complete(11, true);
}

LONG COperationFlow::silentCheck(const WORD* value) {
    if (!value)
        return -2;
    if (!context)
        return -7;
    CStatusCheckDialog check;
    check.context = context;
    return check.CheckSilently();
}

LONG COperationFlow::GetPaperDetectionValue(WORD* value) {
    if (const LONG answer = silentCheck(value))
        return answer;
    const int mode = context->settings.item33;
    constexpr WORD kSelectionOfMode[4] = {0, 2, 3, 1};
    if (mode < 0 || mode > 3) {
        *value = WORD(mode);
        return -9;
    }
    *value = kSelectionOfMode[mode];
    return 0;
}

namespace {

template <WORD (COperationFlow::*Run)()> WORD entry(CUtContext& c) {
    COperationFlow flow(c);
    return (flow.*Run)();
}

LONG getPaperDetection(CUtContext& c, WORD* value) {
    COperationFlow flow(c);
    return flow.GetPaperDetectionValue(value);
}

} // namespace

void UtInstallSettingFlows() {
    static const bool installed = [] {
        UtSetFlowEntry(17, &entry<&COperationFlow::RunPrintStartPosition>);
        UtSetFlowEntry(18, &entry<&COperationFlow::RunPaperFeedOperation>);
        UtSetFlowEntry(19, &entry<&COperationFlow::RunNotification>);
        UtSetFlowEntry(21, &entry<&COperationFlow::RunPaperDetectionMode>);
        UtSetFlowEntry(22, &entry<&COperationFlow::RunAutoCutterPosition>);
        UtSetFlowEntry(23, &entry<&COperationFlow::RunPanelSwitch>);
        UtSetFlowEntry(24, &entry<&COperationFlow::RunOperatingTime>);
        UtDataEntries data{};
        UtGetDataEntries(&data);
        data.getPaperDetection = &getPaperDetection;
        UtSetDataEntries(&data);
        return true;
    }();
    (void)installed;
}
