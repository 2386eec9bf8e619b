/*
 * Runs the nozzle check and the two cleanings as dialogs behind a status check and turns their
 * answers into result words: 0 done, 1 cancelled, 10 failed. The nozzle check chains two dialogs
 * and can pass control to operation 2 through handOver; the other dialog answers go through
 * finish. The cleaning value comes from the silent check instead.
 */
#include "nozzle_check_flow.h"

#include "cutter_cleaning_dialog.h"
#include "nozzle_check_print_dialog.h"
#include "nozzle_check_result_dialog.h"
#include "roller_cleaning_dialog.h"

namespace {
constexpr WORD kCheckDone = 0, kCheckCancelled = 1, kCheckFailed = 10;
constexpr int kCheckHeadCleaning = 2;
constexpr UINT kSwitchCutterCleaning = 5005;
} // namespace

WORD COperationFlow::handOver(int next, WORD result) {
    context->resultWord = result;
    // The old operation must be saved before it is overwritten. Operation 0 is not saved, so
    // previousOperation then keeps its earlier value.
    if (context->operation != 0)
        context->previousOperation = context->operation;
    context->operation = next;
    return result;
}

WORD COperationFlow::RunNozzleCheck() {
    if (WORD r = statusCheck())
        return r;
    CNozzleCheckPrintDialog print;
    const INT_PTR printed = print.DoModal(context, owner, 210);
    if (printed == 500)
        return finish(kCheckCancelled);
    // The second pattern (502) has no result dialog, so its flow ends here as done.
    if (printed == 502)
        return finish(kCheckDone);
    if (printed != 501)
        return finish(kCheckFailed);
    CNozzleCheckResultDialog result;
    const INT_PTR seen = result.DoModal(context, owner, 211);
    if (seen == IDCANCEL || seen == 500)
        return finish(kCheckCancelled);
    // 501 returns word 0 and leaves 2 in context->operation; another answer, such as 399, ends
    // with 10.
    return seen == 501 ? handOver(kCheckHeadCleaning, kCheckDone) : finish(kCheckFailed);
}

WORD COperationFlow::RunRollerCleaning() {
    if (WORD r = statusCheck())
        return r;
    CRollerCleaningDialog d;
    const INT_PTR answer = d.DoModalMessage(context, owner, 265);
    return finish(answer == IDOK ? kCheckDone : answer == IDCANCEL ? kCheckCancelled : kCheckFailed);
}

WORD COperationFlow::RunCutterCleaning() {
    // A printer without the cutter cleaning: nothing shown, the next code left as it is.
    if (!UtHasString(context->resourceModule, kSwitchCutterCleaning)) {
        context->resultWord = kCheckCancelled;
        return kCheckCancelled;
    }
    if (WORD r = statusCheck())
        return r;
    CCutterCleaningDialog d;
    const INT_PTR answer = context ? d.DoModal(context, owner, 250) : IDCANCEL;
    return finish(answer == IDOK ? kCheckDone : answer == IDCANCEL ? kCheckCancelled : kCheckFailed);
}

LONG COperationFlow::GetCleaningValue(WORD* value) {
    // The flag is the silent check's to set: a value left from an earlier read does not count.
    if (value && context)
        context->status7 = 0;
    // A nonzero answer is returned unchanged and skips the assignment below, which reduces status7
    // to 1 or 0.
    if (const LONG answer = silentCheck(value))
        return answer;
    *value = context->status7 ? 1 : 0;
    return 0;
}
