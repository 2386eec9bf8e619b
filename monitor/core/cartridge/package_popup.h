// The ink-package pop-up: one low or empty cartridge, the picture of the package to buy for it, a print
// button, a tick box against seeing it again and, in the second version, the shop page.
#pragma once

#include "c_dialog_box.h"
#include "c_func_log.h"
#include "c_ref_string.h"

#include <windows.h>

#include <string>

enum : int {
    kPackagePrint = 31141,
    kPackageClose = 31142,
    kPackagePicture = 31143,
    kPackageNoMore = 31144,
    kPackageShop = 31145,
};
enum : UINT {
    kPackageDialog1 = 120,
    kPackageConfirm = 121,
    kPackageDialog2 = 129,
    kPackageTitle = 31131,
    kPackagePrintText = 31132,
    kPackageCloseText = 31133,
    kPackageNoMoreText = 31134,
    kPackageShopText = 31138,
    kPackageShopAddress = 31139,
    kPackageInkTable = 31190,
};

// The colour table: FALSE for an unknown abbreviation, which takes 31200 and index 0.
BOOL LookUpPackageColour(const WCHAR* colour, WORD* bitmapId, int* inkIndex);

struct PackageInkRow {
    WORD wInkNo, wBmpId, wStrId;
};
// The first row of the ink table (words up to its 0xFFFF end) for the index, else the table's first row;
// -1 for a table without rows, else the number of the row taken. found tells which case it was.
int SelectPackageInkRow(const WORD* table, size_t words, int inkIndex, PackageInkRow* out, BOOL* found);

// The pop-up's single-instance name: the printer with every '\' as '/', then the ink number.
std::u16string PackagePopUpMutexName(const WCHAR* printer, const WCHAR* inkNumber);
// "Low", "Low2" or "End" for the ink status in version 1 or 2.
const WCHAR* PackageLevelWord(const WCHAR* inkStatus, int version);
// The shop address: each "%s" of the format takes the next value, percent-encoded (unreserved characters
// kept); FALSE when the result is not an http or https address.
BOOL FillShopAddress(const WCHAR* format, const WCHAR* modelId, const WCHAR* cartridge, const WCHAR* siteNo,
                     CRefString& out);

class CMainFrameBase : public CDialogBox {
public:
    CMainFrameBase(UINT templateId, HMODULE module);
    ~CMainFrameBase() override;

    INT_PTR DoModal() override { return DoModalLoop(); }
    INT_PTR DialogProc(HWND, UINT, WPARAM, LPARAM) override { return TRUE; }
    void AttachControls(HWND) override {}
    BOOL PreTranslateMessage(MSG*) override { return 0; }
    virtual BOOL OnInitDialog() { return TRUE; }
    virtual void OnPaint() {}
    virtual void OnOK();
    virtual void OnCancel();
    virtual void OnDrawItem(const DRAWITEMSTRUCT* item);

    void OnPrintImageType1_2();

    CRefString m_printerName, m_driverName, m_portName, m_inkNumber, m_levelWord, m_modelId, m_siteNo,
        m_shopFormat, m_cartridgeText;
    WORD m_bitmapId = 0;
    int m_offsetX = 0, m_offsetY = 0;
    // The printer's monitoring-target key (HKEY_CURRENT_USER).
    CRefString m_targetKey;

protected:
    CRefString PopupInkKey() const;
    // The common part of both versions' OnInitDialog: the texts, the print button's state; FALSE when a
    // text is missing.
    BOOL SetTexts(BOOL shop);
    // Buttons off and on around printing.
    void EnableButtons(BOOL enable, BOOL shop);
    // The print command of both versions: the confirmation, then the picture on the printer.
    void Print(const WCHAR* logName, BOOL shop);
    INT_PTR Dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam, BOOL shop);
    // Shows the window once the picture is known and the texts are set, else ends it at once.
    BOOL ShowOrEnd(BOOL selected, BOOL shop);
    void AttachButtons(HWND window, BOOL shop);
    // The PopupInk key's "Color" through the colour table; FALSE without the key.
    BOOL ReadColour(CFuncLog& log, WORD* bitmapId, int* inkIndex) const;

    struct Buttons {
        HWND print, close, noMore, shop;
    } m_buttons{};
};

class CMainFrame : public CMainFrameBase {
public:
    explicit CMainFrame(HMODULE module) : CMainFrameBase(kPackageDialog1, module) {}
    INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    void AttachControls(HWND window) override;
    BOOL OnInitDialog() override;
    void OnOK() override { CMainFrameBase::OnOK(); }
    void OnCancel() override { CMainFrameBase::OnCancel(); }
    BOOL SelectInkInfo();
};

class CMainFrame2 : public CMainFrameBase {
public:
    explicit CMainFrame2(HMODULE module) : CMainFrameBase(kPackageDialog2, module) {}
    INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    void AttachControls(HWND window) override;
    BOOL OnInitDialog() override;
    void OnOK() override { CMainFrameBase::OnOK(); }
    void OnCancel() override { CMainFrameBase::OnCancel(); }
    BOOL SelectInkInfo();
    void OnOpenUrl();
};

// Shows the pop-up for the cartridge, or nothing; 0 in every case.
int CallPackagePopUp(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId,
                     const WCHAR* inkNumber, const WCHAR* inkStatus);
