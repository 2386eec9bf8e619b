// The barcode and symbol size dialog (7700): the measurement of the edited symbol through the barcode
// manager at the three print resolutions, and the size setters that show it per symbology family.
#pragma once

#include "barcode_records.h"

#include "pages/c_com_dlg.h"
#include "pages/c_com_prop_sheet.h"

#include <cstdint>
#include <memory>
#include <string>

struct BarcodeManagerRequest;
struct BarcodeLinearParams;
struct BarcodeTwoDParams;
struct BarcodeMatrixParams;

namespace barcode {

inline constexpr int kSizeDialog = 7700;

// The manager's result when its module, its entry or a module path is missing.
inline constexpr int32_t kSizeNoManager = -3;

// Print resolutions of the three passes (horizontal, vertical dpi): 1 360x180, 2 360x360, 3 720x360.
struct PassResolution {
    int32_t horizontal, vertical;
};
inline constexpr PassResolution kPassResolutions[3] = {{360, 180}, {360, 360}, {720, 360}};

// The request of one pass and the records it points to.
struct SizeRequest {
    SizeRequest();
    ~SizeRequest();
    SizeRequest(const SizeRequest&) = delete;
    SizeRequest& operator=(const SizeRequest&) = delete;
    BarcodeManagerRequest* request;
    BarcodeLinearParams* text;
    BarcodeTwoDParams* twoD;
    BarcodeMatrixParams* params;
    int32_t initialHeight = 1;
};

// Fills the request of pass 1-3 from the entry; false when the entry is not the size entry (id 1024) or
// has no kind.
bool FillSizeRequest(const BarcodeFontEntry& entry, int pass, SizeRequest& out);
// The six sizes (width and height of 360x180, 360x360, 720x360) in 1/360 inch from what the manager
// reported for a pass in the request's dots.
void StorePassSize(int pass, int rotation, int32_t width, int32_t height, int32_t sizes[6]);
// A size in 1/360 inch as shown: 0.1 mm or 0.01 inch, rounded.
int32_t DisplayedSize(int32_t size, bool metric);
// The shown text: one decimal in millimetres, two in inches, with the user's decimal separator.
std::u16string FormatSize(int32_t size, bool metric);
// The module at 360x180: rounded up to an even number of dots.
inline int32_t EvenModule(int32_t module) { return module + (module & 1); }

// The nine texts of the size fields: module, width and height for 360x180, for 360x360, for 720x360; a
// null text is one that is missing.
struct SizeTexts {
    const WCHAR* text[9] = {};
};

// Size calculator, bound to the result label 7729.
class CSymbolSizeCalc : public CCtrlGroup {
public:
    CSymbolSizeCalc(HWND dialog, PageState* state, int32_t type);
    ~CSymbolSizeCalc();
    CSymbolSizeCalc(const CSymbolSizeCalc&) = delete;
    CSymbolSizeCalc& operator=(const CSymbolSizeCalc&) = delete;

    // Measures the entry at the three resolutions and shows the results.
    void Compute(const BarcodeFontEntry& entry);

    WCHAR managerPath[260] = {};
    WCHAR makerPath[260] = {};
    WCHAR kitPath[260] = {};
    uint8_t* mainData = nullptr;
    uint8_t* compositeData = nullptr;
    int32_t mainBytes = 0, compositeBytes = 0;
    int32_t mainLength = 0, compositeLength = 0;
    int32_t type = 0;
    int32_t result = 0;
    int32_t sizes[6] = {};
    int32_t module = 0;

private:
    bool Measure(const BarcodeFontEntry& entry, int pass);
    bool PrepareData(SizeRequest& r, bool hexadecimal, bool minimizeWidth, bool composite);
    bool Generate(SizeRequest& r, int32_t* width, int32_t* height);
    void ShowResults();
    void FreeData();
};

// Size setters: the rows of dialog 7700 for a symbology family. Slots of the abstract setter.
class CSymbolSizeSet {
public:
    virtual ~CSymbolSizeSet() = default;
    virtual void Show(const SizeTexts* texts) = 0;
    virtual void SetSizeTexts(const SizeTexts& texts) = 0;
    virtual void SetModuleLabels() = 0;
    virtual void SetDirectionLabels() = 0;
    virtual void SetUnitLabels() = 0;
    virtual void DisableUnusedRows() = 0;
};

// The controls of the three row sets (360x180 has none in dialog 7700, so its operations find nothing).
class CSizeSetCommon {
public:
    explicit CSizeSetCommon(HWND dialog) : window(dialog) {}
    virtual ~CSizeSetCommon() = default;
    virtual void SetWidth360x360(const WCHAR* text);
    virtual void SetModule360x360(const WCHAR* text);
    virtual void SetHeight360x360(const WCHAR* text);
    virtual void SetWidth360x180(const WCHAR* text);
    virtual void SetModule360x180(const WCHAR* text);
    virtual void SetHeight360x180(const WCHAR* text);
    virtual void SetWidth720x360(const WCHAR* text);
    virtual void SetModule720x360(const WCHAR* text);
    virtual void SetHeight720x360(const WCHAR* text);
    virtual void SetModuleLabelTexts(const WCHAR* text);
    virtual void SetDirectionLabelTexts(const WCHAR* horizontal, const WCHAR* vertical);
    virtual void SetUnitLabelTexts(const WCHAR* text);
    virtual void DisableWidth360x360();
    virtual void DisableModule360x360();
    virtual void DisableHeight360x360();
    virtual void DisableWidth360x180();
    virtual void DisableModule360x180();
    virtual void DisableHeight360x180();
    virtual void EnableWidth720x360(BOOL enable);
    virtual void EnableModule720x360(BOOL enable);
    virtual void EnableHeight720x360(BOOL enable);

    HWND window = nullptr;

protected:
    void SetText(int id, const WCHAR* text);
    void EnableRow(int first, BOOL enable);
};

// Makes the size setter for the calculator's type, runs Show with the nine texts and destroys it; an
// unknown type makes none. Answers whether a setter ran.
bool CreateSymbolSizeSet(CSymbolSizeCalc& calc, const SizeTexts& texts);

// The context help id of a value field of dialog 7700 for a type; 0 for other controls.
int SizeFieldHelpId(int controlId, int32_t type);

class CDlgBarcodeSize final : public CComDlg {
public:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp);

    ~CDlgBarcodeSize();
    void OnInitDialog(HWND dialog, PageState* state) override;

    CData* settingsObject = nullptr;
    int32_t type = 0;
    std::unique_ptr<BarcodeSelection> selection;
    std::unique_ptr<CCtrlGroup> pictures;
    std::unique_ptr<CSymbolSizeCalc> calc;

private:
    void DrawItem(const DRAWITEMSTRUCT* item);
    void Measure();
    void ShowFieldHelp(UINT message, WPARAM wp, LPARAM lp);
};

} // namespace barcode
