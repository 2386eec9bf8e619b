/*
 * Ties the page object's life to its dialog: WM_INITDIALOG creates it, keeps it in DWLP_USER and
 * lets it fill the controls, and WM_DESTROY deletes it and clears the slot.
 */
#include "c_prop_version.h"

#include "c_prop_main.h"

namespace {

constexpr int kVersionPageId = 31108;
constexpr int kPropVersionVersionText = 31105;
constexpr int kDocumentDefaultsHint = 31101;

} // namespace

INT_PTR CALLBACK CPropVersion::DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    (void)wp;
    if (message == WM_INITDIALOG) {
        auto* self = new (std::nothrow) CPropVersion();
        SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
        // When the allocation fails, the slot holds null and the dialog still opens, just not
        // filled in.
        if (self)
            self->OnInitPage(window, reinterpret_cast<PROPSHEETPAGEW*>(lp));
        return TRUE;
    }
    if (message == WM_DESTROY) {
        delete DialogObject<CPropVersion>(window);
        SetWindowLongPtrW(window, DWLP_USER, 0);
    }
    return FALSE;
}

void CPropVersion::OnInitPage(HWND page, PROPSHEETPAGEW* sheetPage) {
    window = page;
    pageState = sheetPage ? reinterpret_cast<PageState*>(sheetPage->lParam) : nullptr;
    // Without a page state there is no version text to show, so the controls stay as created.
    if (!pageState)
        return;
    dialogId = kVersionPageId;
    ShowDriverVersion();
    ShowWindow(GetDlgItem(window, kDocumentDefaultsHint), SW_HIDE);
}

void CPropVersion::ShowDriverVersion() {
    VersionLabel(window, kPropVersionVersionText, pageState);
}
