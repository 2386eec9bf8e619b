// The media definition dialog (4300): the user-defined media by name with New, Edit, Delete, Import and
// Export. Every change of the list is saved by the settings object at once, so Close has nothing to save.
#pragma once

#include "pages/c_com_dlg.h"
#include "pages/c_com_prop_sheet.h"

#include "dev_mode_record.h"

#include <string>

inline constexpr int kMediaDefinitionTemplate = 4300;
inline constexpr int kMediaEditTemplate = 4507;

// The list box of the user media and the enable state of the buttons that depend on it.
class CUserMediaListCtrl final : public CCtrlGroup {
public:
    CUserMediaListCtrl(HWND dialog, PageState* state);
    void Refresh();
    void OnSelectionChange();
    void Draw(const DRAWITEMSTRUCT* item);

    int selectedLine = -1;
    int selectedId = -1;
    int refill = 1;

private:
    void fill();
};

class CDlgUser final : public CComDlg {
public:
    ~CDlgUser();
    void OnInitDialog(HWND window, PageState* state) override;
    bool Command(WPARAM wp, LPARAM lp);
    bool Message(UINT message, WPARAM wp, LPARAM lp, INT_PTR* answer);
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp);

    // Whether the medium is the one the settings print on: the output paper for a reduced document.
    static bool UsesMedium(const DriverDevMode& devMode, int mediaId);

    CUserMediaListCtrl* list = nullptr;

private:
    void onNew();
    void onEdit();
    void onDelete();
    void onImport();
    void onExport();
    int message(int textId, int captionId, UINT buttons);
    CData* settings();
};
