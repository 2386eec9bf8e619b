// The flows of the operations that change a setting the printer stores: the status check (which reads
// the current values), a choice dialog, the range check, the value dialog that sends, the completion.
#pragma once
#include "ut_context.h"

#include <windows.h>

class COperationFlow {
public:
    explicit COperationFlow(CUtContext& c) : context(&c), owner(c.owner) {}

    // 0 sent and confirmed, 1 cancelled (or handed over), 10 failed; also the context's result word.
    WORD RunPrintStartPosition();
    WORD RunPaperFeedOperation();
    WORD RunNotification();
    WORD RunPaperDetectionMode();
    WORD RunAutoCutterPosition();
    WORD RunPanelSwitch();
    WORD RunOperatingTime();
    // The paper detection mode as the dialog's selection: 0 with the value, -2 for no pointer, -7
    // without a context, the silent check's -10 or -11, -9 with the raw mode when it is unknown.
    LONG GetPaperDetectionValue(WORD* value);

    // Operation 1: the pattern printed, then the user's look at it (0 with next code 2 for a cleaning).
    WORD RunNozzleCheck();
    // Operations 15 and 10: 0 when the cleaning was sent, 1 cancelled, 10 failed.
    WORD RunRollerCleaning();
    WORD RunCutterCleaning();
    // Data operation 26, type 2: 1 while the printer reports a head cleaning (status 7), else 0;
    // -2 for no pointer, -7 without a context, the silent check's negative answer.
    LONG GetCleaningValue(WORD* value);

    CUtContext* context;
    HWND owner;

protected:
    // 0 to go on, else the flow's result (already finished).
    WORD statusCheck();
    // The value-check message with the offending value: true when the flow goes on.
    bool valueCheck(int offending);
    // An out-of-range value is replaced and the message shown (unless quiet): false when the user stopped.
    bool inRange(int& value, bool valid, int replacement, bool quiet = false);
    // A value dialog's end as the flow counts it: 0 to go on, else the flow's result.
    WORD valueResult(INT_PTR code);
    WORD complete(int kind, bool closeIsCancel);
    WORD finish(WORD result, bool keepInkHandOver = false);
    // The result stored with the operation that follows (previous := current).
    WORD handOver(int next, WORD result);
    // Before a data value: -2 without the out pointer, -7 without a context, else the silent check's
    // answer (0 when the values were read).
    LONG silentCheck(const WORD* value);
};

// Puts the setting flows into the dispatcher and the paper detection getter into the data loop.
void UtInstallSettingFlows();
