// Operations 3 and 32, the print head gap alignment: the page walk of the resource module's tables, the
// simplified adjustment in three fixed dialogs, or the printer's automatic alignment.
#pragma once
#include "align_pattern_table.h"
#include "setting_flows.h"

class CMaintenanceWorker;

class CGapAlignFlow : public COperationFlow {
public:
    explicit CGapAlignFlow(CUtContext& c) : COperationFlow(c) {}
    virtual ~CGapAlignFlow();

    // The context's result word at the end.
    WORD Run();
    // The page walk from the first page (or the second, after the method dialog).
    WORD RunManual(bool afterMethod);
    // The simplified adjustment of text 5058: 440, 441 for choices 1 and 2, 442, completion kind 10.
    WORD RunSimplified();
    // 1 automatic, 0 manual, -1 the user ended the flow.
    int AskMethod();
    // The automatic bi-directional alignment: 307, 308 with the worker, 309 or 310; 521 hands over to
    // operation 32 (the manual walk) with result 0.
    WORD RunAutomatic();

    CGapPatternTable patterns;
    CAlignValueTable values;
    // The automatic alignment's worker, attached (and deleted) by that flow.
    CMaintenanceWorker* worker = nullptr;
    int lastPattern = 0;
};

// Puts the gap and cutter alignments into the dispatcher (operations 3, 32 and 9).
void UtInstallAlignFlows();
