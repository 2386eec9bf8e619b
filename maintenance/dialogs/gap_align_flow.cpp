/*
 * Takes the gap alignment along one of three routes: the automatic run, the page walk or the
 * simplified dialogs. Run settles the route from the operation number, the resource module and the
 * device library, and asks the user only when the automatic route is open. The result is read back
 * from the context, not from the route's return value. The automatic route can hand over to
 * operation 32, which enters through the same Run and is always manual.
 */
#include "gap_align_flow.h"

#include "align_walk.h"
#include "auto_bid_align.h"
#include "cutter_align_flow.h"
#include "gap_adjust_choice_dialog.h"
#include "gap_adjust_pattern_dialog.h"
#include "gap_adjust_value_dialog.h"
#include "spooler_job.h"
#include "ut_dispatch.h"

#include <new>

using namespace align;

namespace {

constexpr WORD kGapDone = 0, kGapCancelled = 1, kGapFailed = 10;
constexpr UINT kGapMethodTemplate = 300, kConfirmTemplate = 307, kRunTemplate = 308;

WORD runGap(CUtContext& c) {
    CGapAlignFlow flow(c);
    return flow.Run();
}
WORD RunCutterAlignState(CUtContext& c) {
    CCutterAlignFlow flow(c);
    return flow.Run();
}

} // namespace

// A missing template wins over the answer and counts as cancelled. Of the answers, 399 is a
// failure, IDCANCEL and anything from 0 down a cancel, and the rest are done.
WORD UtAlignWalkResult(INT_PTR answer, int templateMissing) {
    if (templateMissing)
        return kGapCancelled;
    if (answer == 399)
        return kGapFailed;
    if (answer == IDCANCEL || answer <= 0)
        return kGapCancelled;
    return kGapDone;
}

CGapAlignFlow::~CGapAlignFlow() { delete worker; }

WORD CGapAlignFlow::Run() {
    owner = context->owner;
    bool manual = !AllowsAutomatic(context->resourceModule);
    if (context->operation == 32) {
        // Changed before the status check, so that the steps after it see operation 3;
        // previousOperation keeps the 32.
        context->previousOperation = 32;
        context->operation = 3;
        manual = true;
    }
    if (WORD r = statusCheck())
        return r;
    if (!patterns.Load(context))
        return finish(kGapFailed);
    values.Reset();
    lastPattern = 0;
    if (!context->deviceLibraryPresent)
        manual = true;
    if (manual) {
        RunManual(false);
    } else {
        const int method = AskMethod();
        if (method < 0)
            finish(kGapCancelled);
        else if (method == 1)
            RunAutomatic();
        else
            RunManual(true);
    }
    return context->resultWord;
}

int CGapAlignFlow::AskMethod() {
    // Repeats the tests that Run makes, so a direct call also gets manual when the automatic route
    // is closed.
    if (!AllowsAutomatic(context->resourceModule) || !context->deviceLibraryPresent)
        return 0;
    CAlignMethodDialog d;
    return d.DoModal(context, owner, kGapMethodTemplate) == IDOK ? d.automatic : -1;
}

WORD CGapAlignFlow::RunAutomatic() {
    CAutoAlignConfirmDialog confirm;
    const INT_PTR confirmed = confirm.DoModal(context, owner, kConfirmTemplate);
    if (confirmed != IDOK)
        return finish(confirmed == IDCANCEL ? kGapCancelled : kGapFailed);
    if (!worker)
        worker = new (std::nothrow) CMaintenanceWorker;
    if (!worker)
        return finish(kGapCancelled);
    // A worker dialog that cannot start leaves "stopped", not a result of an earlier run.
    worker->SetRequest(CMaintenanceWorker::kDeclined);
    CAutoBidAlignDialog run;
    run.worker = worker;
    run.DoModal(context, owner, kRunTemplate);
    // The request word, set to declined above, doubles as the result of the run.
    const int result = worker->GetRequest();
    CAutoAlignResultDialog shown;
    shown.worker = worker;
    shown.offersManual = result == kGapFailed;
    shown.messageText = result == kGapDone ? 1424 : result == kGapFailed ? 1425 : 1426;
    const INT_PTR answer = shown.DoModalMessage(context, owner, shown.offersManual ? 310 : 309);
    // Deleted only now, because the result dialog holds the worker too; the null keeps the
    // destructor from deleting it again.
    delete worker;
    worker = nullptr;
    return answer == 521 ? handOver(32, kGapDone) : finish(kGapCancelled);
}

WORD CGapAlignFlow::RunManual(bool afterMethod) {
    patterns.ResetPages();
    if (afterMethod)
        patterns.NextPage(0);
    values.Reset();
    patterns.values = &values;
    lastPattern = PatternNumber(patterns.pattern);
    ItemIndexCounter() = -1;
    if (SimplifiedGapAdjust(context->resourceModule))
        return RunSimplified();
    const WORD result = UtAlignWalk<CAlignPageDialog>(*context, owner, patterns, values, &lastPattern);
    ItemIndexCounter() = -1;
    return finish(result);
}

WORD CGapAlignFlow::RunSimplified() {
    CGapAdjustChoiceDialog choose;
    // A nonzero word ends the chain; 0 goes on to the next dialog.
    if (WORD r = valueResult(choose.Show(context, owner)))
        return r;
    // Choice 0 skips the pattern and goes straight to the value.
    if (choose.choice == 1 || choose.choice == 2) {
        CGapAdjustPatternDialog pattern;
        pattern.choice = choose.choice;
        if (WORD r = valueResult(pattern.DoModal(context, owner, 441)))
            return r;
    }
    CGapAdjustValueDialog value;
    value.choice = choose.choice;
    if (WORD r = valueResult(value.DoModal(context, owner, 442)))
        return r;
    return complete(10, false);
}

void UtInstallAlignFlows() {
    // The initialiser of a local static runs once, so further calls do not register the entries
    // again.
    static const bool installed = [] {
        UtSetFlowEntry(3, &runGap);
        UtSetFlowEntry(32, &runGap);
        UtSetFlowEntry(9, &RunCutterAlignState);
        return true;
    }();
    (void)installed;
}
