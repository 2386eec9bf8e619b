// The barcode and symbol size dialog (7700): the sample picture with its rulers, the measurement once
// the dialog shows, OK and Help, and the context help of the value fields by symbology.
#include "dlg_barcode_size.h"

#include "barcode_groups.h"
#include "barcode_model.h"
#include "entry/c_ox_res.h"
#include "entry/page_state.h"
#include "pages/c_context_help.h"
#include "settings/c_data.h"

#include <vector>

namespace barcode {

namespace {

constexpr int kSample = 7703, kVerticalRuler = 7704, kHorizontalRuler = 7706;
constexpr int kHorizontalRulerBitmap = 27700, kVerticalRulerBitmap = 27701;
constexpr int kOk = 7730, kHelp = 7731;
// Posted by OnInitDialog to its own window and handled in DialogProc, so Measure runs from the
// message queue after WM_INITDIALOG has returned.
constexpr UINT kMeasure = WM_USER + 1;

} // namespace

CDlgBarcodeSize::~CDlgBarcodeSize() = default;

// Without settings it stops early: pictures and calc stay null, and DrawItem and Measure then do
// nothing. The order matters, since type is read from the work record of settingsObject and then
// handed to the CSymbolSizeCalc. With no work record, type is -1.
void CDlgBarcodeSize::OnInitDialog(HWND dialog, PageState* state) {
    CComDlg::OnInitDialog(dialog, state);
    if (state == nullptr || state->settings == nullptr)
        return;
    settingsObject = state->settings;
    const BarcodeWorkRecord* work = WorkRecordOf(settingsObject);
    type = work != nullptr ? work->SymbolType : -1;
    selection = std::make_unique<BarcodeSelection>();
    selection->Bind(dialog, state);
    pictures = std::make_unique<CCtrlGroup>();
    pictures->Bind(dialog, state);
    calc = std::make_unique<CSymbolSizeCalc>(dialog, state, type);
    // The pictures need the groups made here: drawn again now that they exist.
    for (int id : {kSample, kVerticalRuler, kHorizontalRuler})
        InvalidateRect(GetDlgItem(dialog, id), nullptr, TRUE);
    // Measured once the dialog is shown: the manager may take its time.
    PostMessageW(dialog, kMeasure, 0, 0);
}

// Turns the work record and the model's symbol heights into a font entry for type and passes it to
// calc. If the entry can't be built, nothing is computed.
void CDlgBarcodeSize::Measure() {
    const BarcodeWorkRecord* work = WorkRecordOf(settingsObject);
    if (work == nullptr || calc == nullptr)
        return;
    BarcodeFontEntry entry{};
    if (!BuildBarcodeFontEntry(*work, ModelSymbolHeights(*settingsObject), &entry, type))
        return;
    const BarcodeFontEntry copy = entry;
    calc->Compute(copy);
}

void CDlgBarcodeSize::DrawItem(const DRAWITEMSTRUCT* item) {
    // Only a full redraw or a change of selection paints; an item whose sole action is ODA_FOCUS
    // is skipped.
    if (pictures == nullptr || pictures->resources == nullptr || item == nullptr || item->CtlType != ODT_BUTTON ||
        (item->itemAction & (ODA_DRAWENTIRE | ODA_SELECT)) == 0)
        return;
    if (item->CtlID == UINT(kSample)) {
        const SymbologyRow* row = FindSymbology(type);
        const BarcodeWorkRecord* work = WorkRecordOf(settingsObject);
        // A type without a symbology row leaves the sample undrawn, while a missing work record
        // only means rotation 0.
        if (row != nullptr)
            pictures->DrawCenteredBitmapRotated(item, kSample, row->sampleBitmap, work != nullptr ? work->Rotation : 0);
    } else if (item->CtlID == UINT(kVerticalRuler)) {
        pictures->DrawCenteredBitmap(item, kVerticalRuler, kVerticalRulerBitmap);
    } else if (item->CtlID == UINT(kHorizontalRuler)) {
        pictures->DrawCenteredBitmap(item, kHorizontalRuler, kHorizontalRulerBitmap);
    }
}

// The value fields' help ids depend on the symbology; the other controls keep the dialog's table.
void CDlgBarcodeSize::ShowFieldHelp(UINT message, WPARAM wp, LPARAM lp) {
    CContextHelp* help = pageState != nullptr ? pageState->help : nullptr;
    if (help == nullptr || !help->Enabled())
        return;
    // The nine value fields go in first with ids chosen by type, then the dialog's own pairs. The
    // copy loop stops at the pair whose control is 0 without taking it, so the closing {0, 0} has
    // to be added by hand.
    std::vector<HelpPair> table;
    for (int id : {7711, 7714, 7717, 7721, 7724, 7727, 7734, 7737, 7740})
        table.push_back({id, SizeFieldHelpId(id, type)});
    for (const HelpPair* p = CContextHelp::DialogHelpTable(dialogId); p != nullptr && p->control != 0; ++p)
        table.push_back(*p);
    table.push_back({0, 0});
    // The control comes from a different place in each message: the HELPINFO behind lp for
    // WM_HELP, the window handle in wp for WM_CONTEXTMENU.
    if (message == WM_HELP && lp != 0)
        help->ShowContextHelp(nullptr, static_cast<HWND>(reinterpret_cast<HELPINFO*>(lp)->hItemHandle),
                              help->HelpFile(), HELP_WM_HELP, table.data());
    else if (message == WM_CONTEXTMENU)
        help->ShowContextHelp(nullptr, reinterpret_cast<HWND>(wp), help->HelpFile(), HELP_CONTEXTMENU, table.data());
}

INT_PTR CALLBACK CDlgBarcodeSize::DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    auto* self = DialogObjectFor<CDlgBarcodeSize>(window, message, kSizeDialog);
    if (self == nullptr)
        return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        self->OnInitDialog(window, reinterpret_cast<PageState*>(lp));
        // TRUE lets the dialog manager set the default keyboard focus.
        return TRUE;
    case WM_DESTROY:
        // The window's pointer is cleared before the object is deleted, because messages such as
        // WM_NCDESTROY still arrive afterwards and must not find a freed object there. Nothing may
        // use self after the delete.
        SetWindowLongPtrW(window, DWLP_USER, 0);
        delete self;
        return TRUE;
    case WM_DRAWITEM:
        if (wp != WPARAM(-1))
            self->DrawItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        // Esc and the close box also arrive as IDCANCEL, so they take this path too.
        case IDCANCEL: self->OnCancel(); break;
        case kOk: self->OnOK(); break;
        case kHelp: self->OnHelp(0); break;
        }
        return TRUE;
    case kMeasure:
        self->Measure();
        return TRUE;
    case WM_HELP:
    case WM_CONTEXTMENU:
        self->ShowFieldHelp(message, wp, lp);
        return TRUE;
    }
    return self->HandleMessage(message, wp, lp);
}

} // namespace barcode
