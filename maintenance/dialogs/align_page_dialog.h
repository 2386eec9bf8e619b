// The pages of the gap and cutter alignment walks, shown from the page table, and the dialog that asks
// for the automatic or the manual gap alignment.
#pragma once
#include "align_pattern_table.h"
#include "ut_dialog.h"

struct UtSelectionList;

class CAlignPageDialog : public CUtDialog {
public:
    // The print page's radio choices of table 8153.
    struct RadioGroup {
        UINT tableId = align::kRadios;
        int count = 0;
        const WORD* records = nullptr;
        int chosen = -1;
        HWND window = nullptr;
        CUtContext* context = nullptr;
    };

    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnDrawItem(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnClose(HWND w, WPARAM wParam, LPARAM lParam) override;

    virtual int FillMediaList() { return 1; }
    virtual int FillValueList() { return 1; }
    virtual int GetMediaValue(BYTE*, UINT*) { return 0; }

    CAlignPatternTable* table = nullptr;
    CAlignValueTable* values = nullptr;
    int32_t cutterExtras = 0;
    RadioGroup radio;

    // The first choice box, label and check box of a pattern with n boxes (625/605/645 for 6 to 10).
    static int BoxOffset(int n) { return n >= 6 && n <= 10 ? 5 : 0; }
    // The check boxes as the spooler's selection list: an item without control id counts as selected.
    static void ToSelectionList(const CAlignValueTable& v, UtSelectionList& out);

private:
    int pageNumber(UINT textId, bool valuePage);
    void setPageText(int control, UINT textId, bool plain, bool valuePage);
    void fillChoiceBoxes(bool valuePage);
    void fillRadios(bool printPage);
    void enableSendButton();
    bool print();
    bool sendValues(int action);
    void fail(HWND w);
    WORD pictures_[3] = {};
};

class CCutterAlignPageDialog : public CAlignPageDialog {
public:
    CCutterAlignPageDialog() { cutterExtras = 1; }
    int FillMediaList() override;
    int FillValueList() override;
    int GetMediaValue(BYTE* value, UINT* rawResource) override;
};

class CAlignMethodDialog : public CUtDialog {
public:
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM wParam, LPARAM lParam) override;
    // 1 automatic, 0 manual.
    int automatic = 1;
};
