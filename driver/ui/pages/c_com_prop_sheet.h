// The base of the document property pages, the control-group base through which pages and dialogs run
// sub-dialogs, notices and owner-drawn bitmaps, the decimal edit helpers and a growable integer array.
#pragma once

#include "c_com_dlg.h"

#include <prsht.h>

#include <string>

class COXComboBox;

class CComPropSheet : public CComDlg {
public:
    virtual void OnInitPage(HWND window, PROPSHEETPAGEW* page);
    void OnNotify(NMHDR* header, int reserved) override;
    virtual void OnDestroyPage();
    virtual void RefreshCurrentSettings(WPARAM wp, LPARAM lp);
    // PSN_APPLY: the settings go back into the session and compstui learns the page's result.
    void Apply();

    // The procedure of a page that has no class of its own yet: the page's id is its template's.
    static INT_PTR CALLBACK PageProc(HWND window, UINT message, WPARAM wp, LPARAM lp);

    int ownsCurrentSettings = 0;
    LONG_PTR pageHandle = 0;

protected:
    ~CComPropSheet() = default;
};

class CCtrlGroup {
public:
    CCtrlGroup* Bind(HWND dialog, PageState* state);

    INT_PTR RunSubDialog(int templateId, HWND parent, DLGPROC procedure, LPARAM parameter);
    int MessageBox(const WCHAR* text, const WCHAR* caption, UINT flags);
    INT_PTR ShowNotice(const WCHAR* text, size_t textCapacity, const WCHAR* caption, size_t captionCapacity,
                       int kind);
    void DrawCenteredBitmap(const DRAWITEMSTRUCT* item, int controlId, int bitmapId);
    void DrawCenteredBitmapRotated(const DRAWITEMSTRUCT* item, int controlId, int bitmapId, int rotation);
    void CheckIcmProfile();
    // Whether a colour profile that favourite uses is missing (1: the error box was shown).
    int CheckIcmProfileForFavorite(int favorite);
    // The first source of the same kind as `source` that is not a borderless one; `source` when none is.
    int FindAllowedPaperSource(int source);
    // Rebuilds the watermark picture of the page state from the current settings; 1 when done.
    int UpdateWatermarkPicture();
    // The thumbnail of watermark `index` from its bitmap file, the common module or the cache: 0 loaded,
    // 1 file above 15 MB, 2 no memory, 3 file missing or too short, 4 not a bitmap the loader accepts,
    // 5 no resource picture, 6 a read failed. Any failure leaves no working picture.
    int LoadWatermarkPicture(const WCHAR* path, size_t capacity, int index);
    // The working picture: a copy of the thumbnail in the watermark's colour and density.
    void ColourWatermarkPicture();
    HFONT CreateDialogFont(HDC dc);
    void SetComboItemHeight(int comboId);
    void FitComboDropWidth(COXComboBox* combo);
    BOOL CleanDecimalEdit(int editId);

    HWND dialog = nullptr;
    PageState* pageState = nullptr;
    CData* settings = nullptr;
    COXRes* resources = nullptr;
    CUxTheme* theme = nullptr;

private:
    void refreshShownCurrentSettings();
    void showIcmProfileMissing();
    void drawCentered(const DRAWITEMSTRUCT* item, int controlId, int bitmapId, bool rotate, int rotation);
};

// value stands for value x 10^exponent; the output holds 260 characters.
void FormatScaledNumber(int32_t value, WCHAR* out, int exponent);
void ParseScaledNumber(const WCHAR* text, int32_t* out, int exponent);
BOOL IsValidDecimalText(const WCHAR* text);
BOOL CleanDecimalText(WCHAR* text, size_t capacity);
// Media sizes between 0.1 mm and 0.01 inch, rounded as the size edits show and read them.
int TenthMmToHundredthInch(int tenthMm);
int HundredthInchToTenthMm(int hundredthInch);
// The range label of a size edit: "mm (" or "inch (", both limits with their decimals, each padded with
// leading blanks to 5 characters, joined by " - ", then ")".
std::u16string SizeRangeLabel(int minimum, int maximum, bool metric);

class CIntArray {
public:
    CIntArray() = default;
    ~CIntArray() { delete[] items; }
    CIntArray(const CIntArray&) = delete;
    CIntArray& operator=(const CIntArray&) = delete;
    int Add(int32_t value);
    int InsertAt(int32_t value, int index);

    int32_t count = 0;
    int32_t* items = nullptr;
};
