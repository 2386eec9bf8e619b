// The page walk that the gap and cutter alignments share.
#pragma once
#include "align_page_dialog.h"
#include "spooler_job.h"

// Which result a walk stores: 0 finished, 1 cancelled (or a page without template), 10 failed (399).
WORD UtAlignWalkResult(INT_PTR lastAnswer, int templateMissing);

// One page walk over a table: each page centred, from its template; ends on 399, a cancel, a dialog
// that did not open, or the end of the table.
template <class Page, class Table> WORD UtAlignWalk(CUtContext& c, HWND owner, Table& table, CAlignValueTable& values,
                                                  int* lastPattern) {
    table.values = &values;
    INT_PTR answer = IDOK;
    while (table.page != 0) {
        c.dialogX = -1;
        c.dialogY = -1;
        if (lastPattern && align::PatternNumber(table.pattern) != *lastPattern) {
            values.Reset();
            *lastPattern = align::PatternNumber(table.pattern);
        }
        const WORD* record = table.FindPage(table.page);
        const UINT templ = record ? record[2] : 0;
        if (!templ)
            return UtAlignWalkResult(IDCANCEL, 1);
        Page page;
        page.table = &table;
        page.values = &values;
        answer = page.DoModal(&c, owner, templ);
        if (answer == 399 || answer == IDCANCEL || answer <= 0)
            break;
    }
    // Cancelling after a value command whose closing command was held back sends the job summary.
    if (table.closingHeld) {
        table.closingHeld = 0;
        if (FindResourceW(c.resourceModule, MAKEINTRESOURCEW(align::kClosingTemplate), RT_RCDATA))
            CSpoolerJob::SendCommandTemplate(&c, align::kClosingTemplate);
    }
    return UtAlignWalkResult(answer, 0);
}

