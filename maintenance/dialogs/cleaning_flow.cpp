/*
 * Runs the cleaning operations as chains of dialogs: status check, question, the cleaning itself
 * and its result, whose button may lead on to another operation. Run and RunExtended are the two
 * forms of the head cleaning, and RunAutomatic lets the maintenance worker drive the printer. Each
 * returns a result word, and the context carries the next operation. The head cleaning forms share
 * a global count that decides when a cleaning is strong. UtInstallCleaningFlows enters the
 * functions that build a flow object for each call.
 */
#include "cleaning_flow.h"

#include "aid_auto_check_dialog.h"
#include "auto_nozzle_check_dialog.h"
#include "cleaning_confirm_dialog.h"
#include "cleaning_dialog.h"
#include "cleaning_result_dialog.h"
#include "remote_command.h"
#include "resource_ids.h"
#include "spooler_job.h"
#include "status_check_dialog.h"
#include "ut_dispatch.h"

#include <vkr/machine.h>

#include <cstring>
#include <iterator>
#include <new>

namespace {

constexpr WORD kCleaningDone = 0, kCleaningCancelled = 1, kCleaningNoContext = 7, kCleaningFailed = 10;
constexpr int kCleaningNozzleCheck = 1, kCleaningHeadCleaning = 2, kCleaningAutomatic = 11;
constexpr int kMaintenanceCleaning = 2;
constexpr int kStrongAfter = 3;
constexpr UINT kSwitchNotWatched = 5051, kCartridgeCodes = 5012, kSwitchAutomaticCleaning = 5025;
constexpr UINT kAutoConfirmTemplate = 302, kAutoRunTemplate = 303;

// True from a count of 3 on. Run raises the count halfway through, so the answer can differ before
// and after its question.
bool strongCleaning() { return g_utCleaningCount >= kStrongAfter; }

// The cartridge codes whose origin the cleaning's status check asks after, once per process.
void loadCartridgeCodes(HMODULE resources) {
    if (g_utCartridgeCodesLoaded)
        return;
    const std::vector<BYTE> codes = UtReadByteList(resources, kCartridgeCodes);
    std::memset(g_utCartridgeCodes, 0, sizeof g_utCartridgeCodes);
    // Copies at most one byte less than the array holds, so the last byte stays zero; a longer
    // list is cut off.
    const size_t n = codes.size() < sizeof g_utCartridgeCodes - 1 ? codes.size() : sizeof g_utCartridgeCodes - 1;
    std::memcpy(g_utCartridgeCodes, codes.data(), n);
    // An empty list leaves the flag false, so the next call reads the resource again.
    g_utCartridgeCodesLoaded = n > 0;
}

} // namespace

// A missing module or string gives 0. The comparison ignores case, so "yes" counts as well.
int CCleaningFlow::UseExtendedDialogs() const {
    CUtResString s;
    return context && context->resourceModule && s.LoadString(context->resourceModule, carekit::kSwitchExtendedCleaning) &&
                   lstrcmpiW(s.Get(), u"YES") == 0
               ? 1
               : 0;
}

WORD CCleaningFlow::Run() {
    if (!context)
        return kCleaningNoContext;
    // Has to come before statusCheck, which uses these codes.
    loadCartridgeCodes(context->resourceModule);
    if (WORD r = statusCheck())
        return r;
    const bool channelOpen = context->deviceLibraryPresent && context->lastDeviceRead;
    CCleaningConfirmDialog confirm;
    confirm.strong = strongCleaning(); // before this cleaning counts
    confirm.channelOpen = channelOpen;
    const INT_PTR confirmed = confirm.DoModal(context, owner, channelOpen ? 220 : 226);
    if (confirmed == IDCANCEL)
        return finish(kCleaningCancelled);
    // Anything that is neither confirmed nor cancelled counts as failed, such as 399 after a
    // command that could not be sent.
    if (confirmed != 1)
        return finish(kCleaningFailed);
    // From here on the count includes this cleaning. With 2 before, the question was asked in its
    // normal form, and the count of 3 now makes strongCleaning() true.
    ++g_utCleaningCount;
    // The mere presence of this string turns the watching off, whatever its text, and the result
    // is then shown as not watched.
    if (UtHasString(context->resourceModule, kSwitchNotWatched)) {
        monitoringFailed = 1;
    } else if (channelOpen) {
        CCleaningDialog watch;
        watch.pollMs = watchPollMs;
        watch.DoModal(context, owner, 223);
        if (watch.EndedByItself()) {
            // A worker that ended by itself confirms the cleaning only with endCode 0; any other
            // end selects the result dialog for an unwatched cleaning.
            if (watch.jobNotSeen || watch.closedSeen || watch.endCode != 0)
                monitoringFailed = 1;
        } else if (strongCleaning()) {
            // A strong cleaning is a second cleaning right after the first; whether it went out does
            // not change what follows.
            CSpoolerJob::SendMaintenanceCommand(context, kMaintenanceCleaning);
        }
    } else if (strongCleaning()) {
        CSpoolerJob::SendMaintenanceCommand(context, kMaintenanceCleaning);
    }
    CCleaningResultDialog result;
    result.channelOpen = channelOpen;
    result.monitoringFailed = monitoringFailed != 0;
    // Template 224 needs both an open channel and a watch without failure. The result dialog picks
    // its text from the same two values, so the two choices have to stay in step.
    const INT_PTR next = result.DoModal(context, owner, channelOpen && !monitoringFailed ? 224 : 227);
    return next == 503 ? handOver(kCleaningNozzleCheck, kCleaningDone) : finish(kCleaningCancelled);
}

// Defined here because the header only declares CMaintenanceWorker, and delete needs the complete
// type. Since the flow deletes whatever the pointer holds, the worker has to come from new.
CCleaningFlow::~CCleaningFlow() { delete worker; }

WORD CCleaningFlow::RunAutomatic() {
    if (!context)
        return kCleaningNoContext;
    CUtResString allowed;
    // The automatic cleaning has to be allowed expressly: no module, no string or any text but
    // "YES" ends the flow as cancelled.
    if (!context->resourceModule || allowed.LoadString(context->resourceModule, kSwitchAutomaticCleaning) <= 0 ||
        lstrcmpiW(allowed.Get(), u"YES") != 0)
        return finish(kCleaningCancelled);
    if (!worker)
        worker = new (std::nothrow) CMaintenanceWorker;
    // A failed allocation passes 10 to finish, while the caller gets 7 as for a missing context.
    if (!worker) {
        finish(kCleaningFailed);
        return kCleaningNoContext;
    }
    CStatusCheckDialog check;
    check.context = context;
    const int answer = check.Run(owner);
    if (answer == 2)
        return finish(kCleaningCancelled, true);
    // Returns without finish, so that operation 4 or 5 stays in the context as the next one; the
    // cancellation is noted only in resultWord.
    if (answer == 399 && (context->operation == 4 || context->operation == 5)) {
        context->resultWord = kCleaningCancelled;
        return kCleaningDone;
    }
    if (answer != 1)
        return finish(kCleaningFailed);
    CCleaningConfirmDialog confirm;
    confirm.form = CCleaningConfirmDialog::kConfirmOnly;
    const INT_PTR confirmed = confirm.DoModal(context, owner, kAutoConfirmTemplate);
    if (confirmed != 1)
        return finish(confirmed == IDCANCEL ? kCleaningCancelled : kCleaningFailed);
    CAutoNozzleCheckDialog run;
    run.worker = worker;
    // The value 2 is both DoModal's refusal and IDCANCEL, so a cancelled dialog also has its
    // request word replaced by kStop.
    const INT_PTR ran = run.DoModal(context, owner, kAutoRunTemplate);
    // A dialog that did not run (no loop, no device, no thread) counts as stopped.
    if (ran == -1 || ran == 2 || ran == 399)
        worker->SetRequest(CMaintenanceWorker::kStop);
    struct Row {
        int result;
        UINT templateId;
        CCleaningResultDialog::TextPair pairs[3];
    };
    // Each row ties a result to a template and to pairs of text and control, with {0, 0} for an
    // unused pair. Result 10 offers button 503, which leads to the nozzle check, and 11 offers
    // 504, which leads to the head cleaning.
    static constexpr Row kRows[] = {
        {0, 304, {{1413, 525}, {1155, IDOK}, {0, 0}}},    {10, 305, {{1414, 525}, {1167, 503}, {1157, IDCANCEL}}},
        {11, 306, {{1415, 525}, {1166, 504}, {1157, IDCANCEL}}}, {2, 304, {{1416, 525}, {1155, IDOK}, {0, 0}}},
        {6, 304, {{1416, 525}, {1155, IDOK}, {0, 0}}},    {-1, 304, {{1417, 525}, {1155, IDOK}, {0, 0}}},
    };
    const int result = worker->GetRequest();
    // The last row is the default for results without a row of their own, such as the 5 of a
    // device that could not be opened.
    const Row* row = &kRows[std::size(kRows) - 1];
    for (const Row& r : kRows)
        if (r.result == result) {
            row = &r;
            break;
        }
    CCleaningResultDialog shown;
    shown.form = CCleaningResultDialog::kTable;
    shown.worker = worker;
    for (int i = 0; i < 3; ++i)
        shown.pairs[i] = row->pairs[i];
    const INT_PTR next = shown.DoModal(context, owner, row->templateId);
    if (next == 503)
        return handOver(kCleaningNozzleCheck, kCleaningDone);
    if (next == 504)
        return handOver(kCleaningHeadCleaning, kCleaningDone);
    return finish(kCleaningCancelled);
}

// Writes the context directly and names the head cleaning as the previous operation, because
// RunExtended hands over to the automatic cleaning's code at its start.
WORD CCleaningFlow::endExtended(int next, WORD result) {
    context->resultWord = result;
    context->previousOperation = kCleaningHeadCleaning;
    context->operation = next;
    return result;
}

WORD CCleaningFlow::RunExtended() {
    if (!context)
        return kCleaningNoContext;
    // The automatic cleaning's title and icon while the extended form runs.
    handOver(kCleaningAutomatic, context->resultWord);
    CStatusCheckDialog check;
    check.context = context;
    const int answer = check.Run(owner);
    if (answer == 2) {
        context->resultWord = kCleaningCancelled;
        // Operation 4 or 5 in the context has to survive the cancellation; endExtended would
        // replace it with 0.
        if (context->operation == 4 || context->operation == 5)
            return kCleaningCancelled;
        return endExtended(0, kCleaningCancelled);
    }
    if (answer != 1)
        return endExtended(0, kCleaningFailed);
    CCleaningConfirmDialog confirm;
    confirm.form = CCleaningConfirmDialog::kExtended;
    const INT_PTR confirmed = confirm.DoModal(context, owner, 410);
    if (confirmed != 1)
        return endExtended(0, confirmed == IDCANCEL ? kCleaningCancelled : kCleaningFailed);
    // Counts towards the strong cleaning of the short form too, although this form has no strong
    // text of its own.
    ++g_utCleaningCount;
    // The printer checks its nozzles after the cleaning; how that ended does not change what follows.
    CAidAutoCheckDialog wait;
    wait.pollMs = watchPollMs;
    wait.DoModal(context, owner, 411);
    CCleaningResultDialog result;
    result.form = CCleaningResultDialog::kExtended;
    return result.DoModal(context, owner, 412) == 503 ? endExtended(kCleaningNozzleCheck, kCleaningDone)
                                                      : endExtended(0, kCleaningCancelled);
}

namespace {

WORD runNozzleCheck(CUtContext& c) { return COperationFlow(c).RunNozzleCheck(); }
// The watch's two seconds between status reads; the machine's setting "carekit_watch_poll_ms"
// (1 to 2000) shortens them where a test drives the flow through the exports.
DWORD watchPollOfMachine() {
    return vkr::machine::millisecondsSetting("carekit_watch_poll_ms", CCleaningFlow::kWatchPollMs);
}

WORD RunHeadCleaningState(CUtContext& c) {
    CCleaningFlow flow(c);
    flow.watchPollMs = watchPollOfMachine();
    // The form is chosen anew on each run, from the string in the printer's module.
    return flow.UseExtendedDialogs() ? flow.RunExtended() : flow.Run();
}
WORD runCutterCleaning(CUtContext& c) { return COperationFlow(c).RunCutterCleaning(); }
WORD runRollerCleaning(CUtContext& c) { return COperationFlow(c).RunRollerCleaning(); }
WORD runAutomaticCleaning(CUtContext& c) {
    CCleaningFlow flow(c);
    return flow.RunAutomatic();
}
LONG getCleaning(CUtContext& c, WORD* value) { return COperationFlow(c).GetCleaningValue(value); }

} // namespace

void UtInstallCleaningFlows() {
    // The static's initializer runs once, so further calls change nothing.
    static const bool installed = [] {
        UtSetFlowEntry(1, &runNozzleCheck);
        UtSetFlowEntry(2, &RunHeadCleaningState);
        UtSetFlowEntry(11, &runAutomaticCleaning);
        UtSetFlowEntry(10, &runCutterCleaning);
        UtSetFlowEntry(15, &runRollerCleaning);
        UtDataEntries data{};
        // The present entries are fetched first and only getCleaning is replaced, so the others go
        // back as they were.
        UtGetDataEntries(&data);
        data.getCleaning = &getCleaning;
        UtSetDataEntries(&data);
        return true;
    }();
    (void)installed;
}
