// The Options page (901) and its control groups: orientation and Rotate 180, copies with collate and
// reverse order, the print position adjustment, borderless printing, the manual platen vacuum, the
// favourites shared with the General page, and the pictures of orientation, copies and layout.
#pragma once

#include "c_prop_main.h"

inline constexpr int kOptionsPageTemplate = 901;

class CSettingSummary;

// Marks the current-settings window shown, shows it, refreshes it and places it beside the sheet; 0
// without its record (or without settings or resources), else 1.
int ShowCurrentSettingsWindow(PageState* state);

// The orientation radios (2502, 2503).
class COrientationCtrl final : public CPageGroup {
public:
    COrientationCtrl(HWND page, PageState* state);
    void Fill() override;
    int Command(int controlId, int code) override;
    void Disable() override;
};

// Rotate 180 (2504): unavailable for some sources and duplex, switched off in banner mode.
class CRotateCtrl final : public CPageGroup {
public:
    CRotateCtrl(HWND page, PageState* state);
    void Fill() override;
    int Command(int controlId, int code) override;
    void Disable() override;
};

// Collate (2511) or reverse order (2512), by the source's first flag word.
class CPrintOrderCtrl final : public CPageGroup {
public:
    CPrintOrderCtrl(HWND page, PageState* state, int checkId);
    void Fill() override;
    int Command(int controlId, int code) override;
    void Disable() override;

private:
    bool isOn();
    int checkId_;
};

// Copies: label 2508, edit 2509, up-down 2510; 1 to 9999.
class CCopiesCtrl final : public CPageGroup {
public:
    CCopiesCtrl(HWND page, PageState* state);
    void Fill() override;
    int Command(int controlId, int code) override;
    void Disable() override;
    // EN_KILLFOCUS and PSN_KILLACTIVE: the edit read and clamped; 1 when the page must refresh.
    int Validate();
    // An arrow of the up-down: the edit's number becomes the copies.
    void Step();

private:
    int writing_ = 0;
};

// Banner mode and save roll paper take the watermark off.
class CWatermarkRuleCtrl final : public CPageGroup {
public:
    CWatermarkRuleCtrl(HWND page, PageState* state);
    void Fill() override;
};

// The page's Show Settings button (2541), shown while the current-settings window is not.
class CLayoutShowSettingsCtrl final : public CPageGroup {
public:
    CLayoutShowSettingsCtrl(HWND page, PageState* state);
    void Fill() override;
    int Command(int controlId, int code) override;
    void Disable() override;
};

// The orientation (2501), copies (2507) and settings (2530) pictures.
class CLayoutPicturesCtrl final : public CPageGroup {
public:
    CLayoutPicturesCtrl(HWND page, PageState* state);
    ~CLayoutPicturesCtrl() override;
    void Fill() override;
    void Draw(const DRAWITEMSTRUCT* item);
    // The bitmaps of the orientation and copies pictures for the current settings.
    int OrientationBitmap();
    int CopiesBitmap();

    CSettingSummary* summary = nullptr;
};

// The manual platen vacuum: check box 2564 and the dialog button 2565.
class CPlatenVacuumCtrl final : public CPageGroup {
public:
    CPlatenVacuumCtrl(HWND page, PageState* state);
    void Fill() override;
    int Command(int controlId, int code) override;
    void Disable() override;
};

// The print position adjustment: vertical (edit 4503, up-down 4504) and horizontal (4507, 4508), shown in
// millimetres with one decimal or in inches with two, stored in 0.1 mm.
class CPrintPositionCtrl final : public CPageGroup {
public:
    enum Dimension { kVertical = 0, kHorizontal = 1 };
    CPrintPositionCtrl(HWND page, PageState* state);
    void Fill() override;
    int Command(int controlId, int code) override;
    void Disable() override;
    // EN_KILLFOCUS and PSN_KILLACTIVE: 1 when the page must refresh.
    int Validate(int dimension);
    void Step(int dimension, int position);

    // In the display unit, then in 0.1 mm: minimum, maximum.
    int shown[2] = {};
    int range[2][2] = {};
    int storedRange[2][2] = {};
    int metric = -1;

private:
    void setup();
    void ensureUnit();
    int toDisplay(int stored, bool isRange) const;
    void store(int dimension, int value);
    void write(int editId, int value);
    int readEdit(int dimension, bool* readable);
    int writing_ = 0;
};

// Borderless printing (4490), print-area flag 2.
class CBorderlessCtrl final : public CPageGroup {
public:
    CBorderlessCtrl(HWND page, PageState* state);
    void Fill() override;
    int Command(int controlId, int code) override;
    void Disable() override;
};

class CPropPageLayout final : public CComPropSheet {
public:
    ~CPropPageLayout();
    void OnInitPage(HWND window, PROPSHEETPAGEW* page) override;
    void RefreshCurrentSettings(WPARAM wp, LPARAM lp) override;
    void OnPageNotify(NMHDR* header);
    void OnCommand(int controlId, int code);
    void OnVScroll(WPARAM wp, LPARAM lp);
    void OnPaint();
    void RefreshControls();
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp);

    COrientationCtrl* orientation = nullptr;
    CRotateCtrl* rotate = nullptr;
    CPrintOrderCtrl* collate = nullptr;
    CPrintOrderCtrl* reverse = nullptr;
    CCopiesCtrl* copies = nullptr;
    CWatermarkRuleCtrl* watermark = nullptr;
    CLayoutShowSettingsCtrl* showSettings = nullptr;
    CLayoutPicturesCtrl* pictures = nullptr;
    CFavoritesCtrl* favorites = nullptr;
    CPlatenVacuumCtrl* platen = nullptr;
    CPrintPositionCtrl* position = nullptr;
    CBorderlessCtrl* borderless = nullptr;

private:
    template <class F> void eachGroup(F f);
};
