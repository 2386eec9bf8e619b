// The runner of the driver utility dialogs: one row a template.
#include "utility_dialogs.h"

#include "barcode/dlg_barcode_setting.h"

namespace {

struct DialogRow {
    int templateId;
    DLGPROC procedure;
};

constexpr DialogRow kDialogs[] = {
    {4700, CLogUI::DialogProc},
    {6150, CDriverInfoUI::DialogProc},
    {6230, CPrinterInfoUI::DialogProc},
    {7500, barcode::CDlgBarcodeSetting::DialogProc},
    {7800, CDlgTTFont::DialogProc},
    {7900, CExpImpUI::DialogProc},
};

} // namespace

INT_PTR UtilCommon::RunUtilityDialog(int templateId, HWND owner, IUtilRes* res, PageState* state) {
    if (res == nullptr)
        return kDialogMissing;
    for (const DialogRow& row : kDialogs)
        if (row.templateId == templateId)
            return res->RunDialog(templateId, owner, row.procedure, LPARAM(state));
    return kDialogMissing;
}
