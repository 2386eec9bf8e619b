#include "c_prop_version.h"

#include "entry/c_ox_res.h"

#include "c_data.h"
#include "config/safe_string.h"

namespace {

constexpr int kVersionPageId = 31108;
constexpr int kVersionText = 31105;
constexpr int kDocumentDefaultsHint = 31101;
constexpr UINT kVersionWord = 14999;

} // namespace

INT_PTR CALLBACK CPropVersion::DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    (void)wp;
    if (message == WM_INITDIALOG) {
        auto* self = new (std::nothrow) CPropVersion();
        SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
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
    if (!pageState)
        return;
    dialogId = kVersionPageId;
    ShowDriverVersion();
    ShowWindow(GetDlgItem(window, kDocumentDefaultsHint), SW_HIDE);
}

void CPropVersion::ShowDriverVersion() {
    WCHAR dataFile[260] = {}, text[260] = {}, version[128] = {};
    if (pageState->settings)
        pageState->settings->GetDriverDataFilePath(dataFile, 260);
    if (HINSTANCE language = pageState->resources ? pageState->resources->LanguageModule() : nullptr)
        LoadStringW(language, kVersionWord, text, 260);
    GetPrivateProfileStringW(u"VersionInformation", u"DriverVersion", u"5.00", version, 128, dataFile);
    if (SafeStrCatW(text, 260, u" ") >= 0)
        SafeStrCatW(text, 260, version);
    SetDlgItemTextW(window, kVersionText, text);
}
