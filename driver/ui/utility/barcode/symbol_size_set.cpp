// The size setters of dialog 7700: the rows, labels and units each symbology family shows.
#include "dlg_barcode_size.h"

#include "barcode_groups.h"
#include "entry/c_ox_res.h"
#include "entry/page_state.h"
#include "settings/c_data.h"

#include <memory>

namespace barcode {

namespace {

// First control (the label) of each row; the value and the unit label follow it.
constexpr int kModule360 = 7710, kWidth360 = 7713, kHeight360 = 7716;
// Three consecutive ids make a row, so 7720 is the label, 7721 the value and 7722 the unit.
// EnableRow and the setters count on that order. The spacing between groups is uneven (7728 is
// followed by 7733), so each row's first id is written out.
constexpr int kModule180 = 7720, kWidth180 = 7723, kHeight180 = 7726;
constexpr int kModule720 = 7733, kWidth720 = 7736, kHeight720 = 7739;
// These two labels stand alone and belong to no row, so EnableRow never reaches them.
constexpr int kHorizontalLabel = 7707, kVerticalLabel = 7705;

// These are string resource ids, loaded through LoadText, not control ids.
constexpr int kWidthText = 17703, kHeightText = 17704, kModuleText = 17708, kCellSizeText = 17709;
constexpr int kMillimetreText = 17719, kInchText = 17720;

// Indices of the nine texts.
enum : int { k180Module, k180Width, k180Height, k360Module, k360Width, k360Height, k720Module, k720Width, k720Height };

// The buffer starts zeroed, so a null session, a missing language module or a failed load all give
// an empty string. Text is cut at 127 characters plus the terminator.
std::u16string LoadText(PageState* state, int id) {
    WCHAR text[128] = {};
    if (state != nullptr && state->resources != nullptr && state->resources->LanguageModule() != nullptr)
        LoadStringW(state->resources->LanguageModule(), UINT(id), text, 128);
    return std::u16string(reinterpret_cast<const char16_t*>(text));
}

// The pointer is borrowed from the string. Passing a temporary works inside a single call
// expression, because the temporary lives until that expression ends, but the result must not be
// stored.
const WCHAR* W(const std::u16string& text) { return reinterpret_cast<const WCHAR*>(text.c_str()); }

// What every family shares: the session, the rotation's direction labels and the units.
class CSizeSetBase : public CSymbolSizeSet, public CSizeSetCommon {
public:
    // The session pointer is kept, not owned, and may be null. Each use in this class tests it or
    // passes it to LoadText, which does.
    CSizeSetBase(HWND dialog, PageState* state) : CSizeSetCommon(dialog), session(state) {}

    // Quarter turns 1 and 3 swap the two texts: with rotation 1 the horizontal label reads height
    // and the vertical one width. Without a work record the rotation becomes -1, which, like any
    // other unknown value, blanks both labels.
    void SetDirectionLabels() override {
        const BarcodeWorkRecord* work = WorkRecordOf(session != nullptr ? session->settings : nullptr);
        const int rotation = work != nullptr ? work->Rotation : -1;
        const std::u16string width = LoadText(session, kWidthText), height = LoadText(session, kHeightText);
        if (rotation == 0 || rotation == 2)
            SetDirectionLabelTexts(W(width), W(height));
        else if (rotation == 1 || rotation == 3)
            SetDirectionLabelTexts(W(height), W(width));
        else
            SetDirectionLabelTexts(u"", u"");
    }
    // Inches are the fallback when there is no session or no settings.
    void SetUnitLabels() override {
        const bool metric = session != nullptr && session->settings != nullptr && session->settings->IsMetric() != 0;
        SetUnitLabelTexts(W(LoadText(session, metric ? kMillimetreText : kInchText)));
    }
    // These two do nothing by default, so a family overrides them only when it has its own module
    // wording or rows to grey.
    void SetModuleLabels() override {}
    void DisableUnusedRows() override {}

protected:
    // Module, width and height of 360x360 and 720x360.
    void SetAllShownTexts(const SizeTexts& t) {
        SetModule360x360(t.text[k360Module]);
        SetWidth360x360(t.text[k360Width]);
        SetHeight360x360(t.text[k360Height]);
        SetModule720x360(t.text[k720Module]);
        SetWidth720x360(t.text[k720Width]);
        SetHeight720x360(t.text[k720Height]);
    }
    PageState* session;
};

// Uses the inherited direction and unit labels unchanged. Its Show leaves the module labels and
// the enabled state of the rows as they are.
class C1DSymbolSizeSet final : public CSizeSetBase {
public:
    using CSizeSetBase::CSizeSetBase;
    // A null pointer skips the values but still refreshes the labels, so the labels can be redrawn
    // alone after a unit or rotation change.
    void Show(const SizeTexts* texts) override {
        if (texts != nullptr)
            SetSizeTexts(*texts);
        SetDirectionLabels();
        SetUnitLabels();
    }
    void SetSizeTexts(const SizeTexts& texts) override { SetAllShownTexts(texts); }
};

class CStack2DSymbolSizeSet final : public CSizeSetBase {
public:
    CStack2DSymbolSizeSet(HWND dialog, PageState* state, int32_t symbolType)
        : CSizeSetBase(dialog, state), type(symbolType) {}
    void Show(const SizeTexts* texts) override {
        if (texts != nullptr)
            SetSizeTexts(*texts);
        SetModuleLabels();
        SetDirectionLabels();
        SetUnitLabels();
    }
    void SetSizeTexts(const SizeTexts& texts) override { SetAllShownTexts(texts); }
    // Type 265 is the one stacked type whose module row is labelled as a cell size; 257 and 260 to
    // 262 keep the module wording.
    void SetModuleLabels() override { SetModuleLabelTexts(W(LoadText(session, type == 265 ? kCellSizeText : kModuleText))); }
    int32_t type;
};

class CMatrix2DSymbolSizeSet final : public CSizeSetBase {
public:
    CMatrix2DSymbolSizeSet(HWND dialog, PageState* state, int32_t symbolType)
        : CSizeSetBase(dialog, state), type(symbolType) {}
    void Show(const SizeTexts* texts) override {
        if (texts != nullptr)
            SetSizeTexts(*texts);
        SetModuleLabels();
        DisableUnusedRows();
        SetDirectionLabels();
        SetUnitLabels();
    }
    // The height entries of the texts are ignored. All three height fields are blanked, so no
    // value from a previously shown family stays in a greyed row.
    void SetSizeTexts(const SizeTexts& t) override {
        SetModule360x360(t.text[k360Module]);
        SetWidth360x360(t.text[k360Width]);
        SetModule720x360(t.text[k720Module]);
        SetWidth720x360(t.text[k720Width]);
        SetHeight360x180(u"");
        SetHeight360x360(u"");
        SetHeight720x360(u"");
    }
    // Type 258 keeps the module wording, while 263 and 264, the other types routed here, show the
    // cell size text.
    void SetModuleLabels() override { SetModuleLabelTexts(W(LoadText(session, type == 258 ? kModuleText : kCellSizeText))); }
    // A square symbol: both extents are its width.
    void SetDirectionLabels() override {
        const std::u16string width = LoadText(session, kWidthText);
        SetDirectionLabelTexts(W(width), W(width));
    }
    // Greys whole rows, so for 720x360 the label 7739, the value 7740 and the unit 7741 all go
    // together.
    void DisableUnusedRows() override {
        DisableHeight360x360();
        DisableHeight360x180();
        EnableHeight720x360(FALSE);
    }
    int32_t type;
};

class CMaxiCodeSizeSet final : public CSizeSetBase {
public:
    using CSizeSetBase::CSizeSetBase;
    void Show(const SizeTexts* texts) override {
        if (texts != nullptr)
            SetSizeTexts(*texts);
        DisableUnusedRows();
        SetDirectionLabels();
        SetUnitLabels();
    }
    // The reverse of the matrix case: width and height carry values, and the module fields are
    // cleared because this family offers no module size.
    void SetSizeTexts(const SizeTexts& t) override {
        SetWidth360x360(t.text[k360Width]);
        SetHeight360x360(t.text[k360Height]);
        SetWidth720x360(t.text[k720Width]);
        SetHeight720x360(t.text[k720Height]);
        SetModule360x180(u"");
        SetModule360x360(u"");
        SetModule720x360(u"");
    }
    void DisableUnusedRows() override {
        EnableModule720x360(FALSE);
        DisableModule360x360();
    }
};

} // namespace

// A null text leaves the control as it is, while an empty string clears it; the blanking calls
// depend on that difference. A control absent from the dialog is skipped.
void CSizeSetCommon::SetText(int id, const WCHAR* text) {
    if (text == nullptr)
        return;
    if (HWND control = GetDlgItem(window, id); control != nullptr)
        SetWindowTextW(control, text);
}

// Takes the label's id and covers the three ids from there: 7733 reaches 7733, 7734 and 7735.
void CSizeSetCommon::EnableRow(int first, BOOL enable) {
    for (int id = first; id < first + 3; ++id)
        if (HWND control = GetDlgItem(window, id); control != nullptr)
            EnableWindow(control, enable);
}

// Adding 1 to the row's first id gives its value field, so the width goes to 7713 + 1 = 7714.
void CSizeSetCommon::SetWidth360x360(const WCHAR* text) { SetText(kWidth360 + 1, text); }
void CSizeSetCommon::SetModule360x360(const WCHAR* text) { SetText(kModule360 + 1, text); }
void CSizeSetCommon::SetHeight360x360(const WCHAR* text) { SetText(kHeight360 + 1, text); }
void CSizeSetCommon::SetWidth360x180(const WCHAR* text) { SetText(kWidth180 + 1, text); }
void CSizeSetCommon::SetModule360x180(const WCHAR* text) { SetText(kModule180 + 1, text); }
void CSizeSetCommon::SetHeight360x180(const WCHAR* text) { SetText(kHeight180 + 1, text); }
void CSizeSetCommon::SetWidth720x360(const WCHAR* text) { SetText(kWidth720 + 1, text); }
void CSizeSetCommon::SetModule720x360(const WCHAR* text) { SetText(kModule720 + 1, text); }
void CSizeSetCommon::SetHeight720x360(const WCHAR* text) { SetText(kHeight720 + 1, text); }

// The label is the first control of the row, so no offset is added.
void CSizeSetCommon::SetModuleLabelTexts(const WCHAR* text) {
    for (int id : {kModule720, kModule360, kModule180})
        SetText(id, text);
}

void CSizeSetCommon::SetDirectionLabelTexts(const WCHAR* horizontal, const WCHAR* vertical) {
    SetText(kHorizontalLabel, horizontal);
    SetText(kVerticalLabel, vertical);
}

// Adding 2 gives the unit label, for example 7736 + 2 = 7738. Only width and height rows are
// listed; the third control of a module row is not written here.
void CSizeSetCommon::SetUnitLabelTexts(const WCHAR* text) {
    for (int id : {kWidth720 + 2, kHeight720 + 2, kWidth360 + 2, kHeight360 + 2, kWidth180 + 2, kHeight180 + 2})
        SetText(id, text);
}

void CSizeSetCommon::DisableWidth360x360() { EnableRow(kWidth360, FALSE); }
void CSizeSetCommon::DisableModule360x360() { EnableRow(kModule360, FALSE); }
void CSizeSetCommon::DisableHeight360x360() { EnableRow(kHeight360, FALSE); }
void CSizeSetCommon::DisableWidth360x180() { EnableRow(kWidth180, FALSE); }
void CSizeSetCommon::DisableModule360x180() { EnableRow(kModule180, FALSE); }
void CSizeSetCommon::DisableHeight360x180() { EnableRow(kHeight180, FALSE); }
void CSizeSetCommon::EnableWidth720x360(BOOL enable) { EnableRow(kWidth720, enable); }
void CSizeSetCommon::EnableModule720x360(BOOL enable) { EnableRow(kModule720, enable); }
void CSizeSetCommon::EnableHeight720x360(BOOL enable) { EnableRow(kHeight720, enable); }

// The setter lives only for this call, since the controls hold the result. Type 265 is grouped
// with the stacked types although it lies next to the matrix types 263 and 264, so the order of
// the numbers must not be used as a shortcut.
bool CreateSymbolSizeSet(CSymbolSizeCalc& calc, const SizeTexts& texts) {
    const int32_t type = calc.type;
    std::unique_ptr<CSymbolSizeSet> setter;
    if (type >= 0 && type <= 15)
        setter = std::make_unique<C1DSymbolSizeSet>(calc.dialog, calc.pageState);
    else if (type == 257 || (type >= 260 && type <= 262) || type == 265)
        setter = std::make_unique<CStack2DSymbolSizeSet>(calc.dialog, calc.pageState, type);
    else if (type == 258 || type == 263 || type == 264)
        setter = std::make_unique<CMatrix2DSymbolSizeSet>(calc.dialog, calc.pageState, type);
    else if (type == 259)
        setter = std::make_unique<CMaxiCodeSizeSet>(calc.dialog, calc.pageState);
    // A type outside the listed ranges, such as 16 or 256, returns false before any control is
    // touched.
    if (!setter)
        return false;
    setter->Show(&texts);
    return true;
}

// Expects the id of a value field, the middle control of a row. The type matters only for module
// fields: 7711 gives 37701 for type 264 but 37700 for type 258.
int SizeFieldHelpId(int controlId, int32_t type) {
    // The range 263 to 265 matches the types whose label setters choose the cell size text, so
    // help and label agree. A change to one needs the same change in the other.
    const bool matrix = type >= 263 && type <= 265;
    switch (controlId) {
    case 7711: return matrix ? 37701 : 37700;
    case 7714: return 37702;
    case 7717: return 37703;
    case 7721: return matrix ? 37705 : 37704;
    case 7724: return 37706;
    case 7727: return 37707;
    case 7734: return matrix ? 37709 : 37708;
    case 7737: return 37710;
    case 7740: return 37711;
    // Labels, unit texts and foreign ids have no topic; 7712, for instance, returns 0.
    default: return 0;
    }
}

} // namespace barcode
