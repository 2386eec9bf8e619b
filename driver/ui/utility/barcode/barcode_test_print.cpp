// The test text and the test print of the barcode dialog.
#include "barcode_groups.h"

#include "barcode_model.h"
#include "dlg_barcode_size.h"
#include "entry/c_ox_res.h"
#include "entry/page_state.h"
#include "settings/c_data.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace barcode {

namespace {

constexpr int kTestPrintText = 7513;
constexpr int kTestPrintButton = 7514;
constexpr int kSizeDisplay = 7640;
constexpr int kTestEntryName = 17698;
constexpr int kTestDocumentName = 17699;
constexpr int kTextCapacity = 512;

std::u16string BarcodeTestPrintLoadText(PageState* state, int id) {
    if (id == 0 || state == nullptr || state->resources == nullptr)
        return {};
    HINSTANCE language = state->resources->LanguageModule();
    WCHAR text[512] = {};
    if (language == nullptr || LoadStringW(language, UINT(id), text, 512) <= 0)
        return {};
    return std::u16string(reinterpret_cast<const char16_t*>(text));
}

// Keeps the first user data entry and the DEVMODE count while the test entry stands in the list.
class TestEntryScope {
public:
    TestEntryScope(CData& settings, const BarcodeFontEntry& test) : settings_(settings) {
        settings_.GetBarcodeFontTotal(&count_);
        settings_.GetBarcodeFontList(&list_);
        if (list_ == nullptr)
            return;
        kept_ = list_[0];
        if (count_ == 0 || kept_.id == 0)
            SetBarcodeFontCount(settings_, count_ + 1);
        list_[0] = test;
        SetBarcodeFontList(settings_, list_, Capacity());
    }
    ~TestEntryScope() {
        if (list_ == nullptr)
            return;
        list_[0] = kept_;
        SetBarcodeFontList(settings_, list_, Capacity());
        SetBarcodeFontCount(settings_, count_);
    }
    bool Ready() const { return list_ != nullptr; }
    TestEntryScope(const TestEntryScope&) = delete;
    TestEntryScope& operator=(const TestEntryScope&) = delete;

private:
    int Capacity() {
        int capacity = 0;
        settings_.GetBarcodeFontMax(&capacity);
        return std::min<int>(capacity, int(kTableRecordCount));
    }
    CData& settings_;
    BarcodeFontEntry* list_ = nullptr;
    BarcodeFontEntry kept_{};
    int count_ = 0;
};

} // namespace

void SetBarcodeFontCount(CData& settings, int count) {
    if (DriverDevMode* devMode = settings.GetDevMode(); devMode != nullptr)
        devMode->pvDword1112 = uint32_t(count);
}

void SetBarcodeFontList(CData& settings, const BarcodeFontEntry* entries, int count) {
    DriverDevMode* devMode = settings.GetDevMode();
    if (devMode == nullptr || entries == nullptr)
        return;
    const int n = std::clamp(count, 0, int(kTableRecordCount));
    std::memcpy(devMode->pvTableA, entries, size_t(n) * kTableRecordSize);
}

CTestPrintCtrl::CTestPrintCtrl(HWND dialog, PageState* state) {
    Bind(dialog, state);
    const LRESULT limit = SendDlgItemMessageW(dialog, kTestPrintText, EM_GETLIMITTEXT, 0, 0);
    capacity_ = size_t(limit > 0 && limit < kTextCapacity ? limit : kTextCapacity) + 1;
    WCHAR text[kTextCapacity + 1] = {};
    GetDlgItemTextW(dialog, kTestPrintText, text, int(capacity_));
    text_ = reinterpret_cast<const char16_t*>(text);
    if (state != nullptr)
        ComposeSampleText();
}

void CTestPrintCtrl::Update() {
    for (int id : {kTestPrintText, kTestPrintButton})
        if (HWND control = GetDlgItem(dialog, id); control != nullptr)
            ShowWindow(control, SW_SHOW);
    if (HWND edit = GetDlgItem(dialog, kTestPrintText); edit != nullptr)
        EnableWindow(edit, TRUE);
    if (HWND print = GetDlgItem(dialog, kTestPrintButton); print != nullptr)
        EnableWindow(print, text_.empty() ? FALSE : TRUE);
}

int CTestPrintCtrl::OnCommand(int controlId, int code) {
    if (controlId != kTestPrintText || code != EN_CHANGE || ownChange_)
        return 0;
    WCHAR text[kTextCapacity + 1] = {};
    GetDlgItemTextW(dialog, kTestPrintText, text, int(capacity_));
    text_ = reinterpret_cast<const char16_t*>(text);
    return 0;
}

void CTestPrintCtrl::ComposeSampleText() {
    BarcodeWorkRecord* work = WorkRecordOf(settings);
    if (work == nullptr)
        return;
    const int qrName = ModelListNameIndexOfValue(*settings, ModelList::QrModel, work->QrModel);
    const int maxiName = ModelListNameIndexOfValue(*settings, ModelList::MaxiCodeMode, work->MaxiCodeMode);
    const SampleTextIds ids = SampleTextStringIds(*work, qrName, maxiName);
    text_ =
        BarcodeTestPrintLoadText(pageState, ids.composite) + BarcodeTestPrintLoadText(pageState, ids.main);
    if (text_.size() + 1 > capacity_)
        text_.resize(capacity_ - 1);
    ownChange_ = true;
    SetDlgItemTextW(dialog, kTestPrintText, reinterpret_cast<const WCHAR*>(text_.c_str()));
    ownChange_ = false;
}

void CTestPrintCtrl::Print() {
    BarcodeWorkRecord* work = WorkRecordOf(settings);
    if (work == nullptr)
        return;
    BarcodeFontEntry test{};
    if (!BuildBarcodeFontEntry(*work, ModelSymbolHeights(*settings), &test, work->SymbolType))
        return;
    test.id = kTestEntryId;
    const std::u16string name = BarcodeTestPrintLoadText(pageState, kTestEntryName).substr(0, 31);
    std::memcpy(test.name, name.c_str(), name.size() * sizeof(WCHAR));
    // The symbology's device-font record realises the font: without one there is nothing to print with.
    int deviceFont = 0;
    if (!settings->FindCodeListValue(WORD(work->SymbolType), &deviceFont))
        return;
    TestEntryScope scope(*settings, test);
    if (!scope.Ready() || text_.empty())
        return;
    HDC dc = CreateDCW(u"WINSPOOL", settings->GetPrinterName(), nullptr,
                       reinterpret_cast<const DEVMODEW*>(settings->GetDevMode()));
    if (dc == nullptr)
        return;
    LOGFONTW font{};
    font.lfHeight = LONG(test.value132);
    const int scaling = int(settings->GetScale());
    if (scaling > 0)
        font.lfHeight = MulDiv(font.lfHeight, scaling, 100);
    font.lfWidth = 97;
    font.lfOutPrecision = OUT_DEFAULT_PRECIS;
    font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    font.lfQuality = DEFAULT_QUALITY;
    std::memcpy(font.lfFaceName, test.name, sizeof test.name);
    HFONT created = CreateFontIndirectW(&font);
    HGDIOBJ previous = created != nullptr ? SelectObject(dc, created) : nullptr;
    const std::u16string documentName = BarcodeTestPrintLoadText(pageState, kTestDocumentName);
    DOCINFOW document{};
    document.cbSize = sizeof document;
    document.lpszDocName = reinterpret_cast<const WCHAR*>(documentName.c_str());
    if (created != nullptr && StartDocW(dc, &document) > 0) {
        if (StartPage(dc) > 0) {
            TextOutW(dc, 0, 0, reinterpret_cast<const WCHAR*>(text_.c_str()), int(text_.size()));
            if (EndPage(dc) > 0)
                EndDoc(dc);
            else
                AbortDoc(dc);
        } else {
            AbortDoc(dc);
        }
    }
    if (previous != nullptr)
        SelectObject(dc, previous);
    if (created != nullptr)
        DeleteObject(created);
    DeleteDC(dc);
}

void CTestPrintCtrl::ShowSizeDialog() {
    BarcodeWorkRecord* work = WorkRecordOf(settings);
    if (work == nullptr)
        return;
    // The size dialog reads the test text from the work record only while it is open.
    std::vector<WCHAR> copy;
    work->SampleTextLength = uint32_t(capacity_);
    if (capacity_ >= 2) {
        copy.assign(capacity_, 0);
        std::memcpy(copy.data(), text_.c_str(), std::min(text_.size(), capacity_ - 1) * sizeof(WCHAR));
        work->SampleText = copy.data();
    }
    RunSubDialog(kSizeDialog, dialog, CDlgBarcodeSize::DialogProc, reinterpret_cast<LPARAM>(pageState));
    work->SampleText = nullptr;
    work->SampleTextLength = 0;
}

} // namespace barcode
