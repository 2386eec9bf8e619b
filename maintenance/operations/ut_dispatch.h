// The operation dispatcher: runs the context's current operation and whatever operation its flow
// hands over to, under one set-up; and the data loop of the three setting exports.
#pragma once

#include "ut_context.h"

#include <windows.h>

// A flow's run: its answer (1, 7 and 10 end the operation); the flow sets the context's result word.
using UtFlowEntry = WORD (*)(CUtContext&);

struct UtOperationRow {
    int code;
    bool runMutex;
    UtFlowEntry flow; // null: the row ends the loop
};

// The flow entry of an operation code, which the flows' own code installs; null restores the entry that
// answers 10. Rows without a flow (6, 8, 12, 14, 25-27, 29) keep none.
void UtSetFlowEntry(int code, UtFlowEntry flow);
const UtOperationRow* UtFindOperationRow(int code);

// Operation 28: the status check (2 cancel, 1 go on), the method dialog (IDOK, IDCANCEL) and the
// alignment with the chosen method (1 done, 2 cancelled).
struct UtSensorEntries {
    int (*statusCheck)(CUtContext&);
    int (*method)(CUtContext&, int* chosen);
    int (*align)(CUtContext&, int method);
};
void UtSetSensorEntries(const UtSensorEntries* entries);

// Runs the loop and releases the context: 0 for result words 0 and 1, else the result word.
WORD RunOperationLoop();

struct UtSettingRange {
    WORD count;
    WORD size;
    WORD* values;
};

// The data getters and the senders, installed by the flows that own them; a getter answers -7 until then.
// The paper detection and head cleaning senders are the templates'; null restores them.
struct UtDataEntries {
    LONG (*getPaperDetection)(CUtContext&, WORD* value);
    LONG (*getCleaning)(CUtContext&, WORD* value);
    LONG (*getAid)(CUtContext&, WORD* value);
    LONG (*sendPaperDetection)(CUtContext&, SHORT value);
    LONG (*sendCleaning)(CUtContext&);
    LONG (*setAid)(CUtContext&, SHORT value);
};
void UtSetDataEntries(const UtDataEntries* entries);
void UtGetDataEntries(UtDataEntries* entries);

LONG UtDataEntry(HMODULE module, const WCHAR* printer, const WCHAR* driver, const WCHAR* third,
                 const WCHAR* fourth, int code, int type, UINT_PTR argument);
LONG RunDataOperation(int type, UINT_PTR argument);
LONG GetSettingRange(int type, UtSettingRange* range);
LONG SetSettingValue(int type, SHORT value);
