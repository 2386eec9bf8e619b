// The barcode and symbol settings dialog (7500).
#pragma once

#include "barcode_font_list_ctrl.h"
#include "barcode_groups.h"

#include "pages/c_com_dlg.h"

#include <memory>

namespace barcode {

// The slots of the groups the frame routes to, in the order UpdateAll runs them.
enum GroupSlot : uint8_t { kLinear, kQrCode, kPdf417, kDataBar, kMaxiCode, kAztec, kDataMatrix, kFontList, kSlots };

// Makes the group of a slot for the dialog; a slot without a maker stays empty and is skipped.
using GroupMaker = CBarcodeGroup* (*)(HWND dialog, PageState* state, BarcodeSelection* selection);

// The three questions and messages of the Add/Save and Delete flows.
enum class AskKind { Overwrite = 0, Maximum = 1, Delete = 2 };

class CDlgBarcodeSetting final : public CComDlg, public FontListHost {
public:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp);

    ~CDlgBarcodeSetting();
    void OnInitDialog(HWND dialog, PageState* state) override;
    void OnOK() override;
    void OnCancel() override;
    void OnCommand(WPARAM wp, LPARAM lp);
    void OnNotify(NMHDR* header, int reserved) override;
    void UpdateAll();
    void CommitAll();
    int OnAdd();
    int OnDelete();
    // The work record loaded from the entry named by the selection; 0 when no entry has that name.
    int LoadBarcodeFontEntry() override;
    void ShowRecommendedText(int controlId) override;
    // The checks and steps behind Add/Save and Delete; true lets the flow go on.
    bool CheckAdd();
    bool StoreEntry();
    bool CheckDelete();
    int AskUser(UINT buttons, AskKind kind);
    CBarcodeFontListCtrl* FontList() const;

    std::unique_ptr<CCommonSettingsCtrl> common;
    std::unique_ptr<CTestPrintCtrl> testPrint;
    std::unique_ptr<CBarcodeGroup> groups[kSlots];
    std::unique_ptr<CPointSizeCtrl> pointSize;
    std::unique_ptr<BarcodeSelection> selection;
    UserDataSnapshot userData;

private:
    BarcodeWorkRecord* Work() const;
    void ResetWorkRecord();
    void UpdateButtons();
};

} // namespace barcode
