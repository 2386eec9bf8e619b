// The media size reduction dialog (4800): the size of the document's media before reduction, fit to page
// or a custom scale, and the output media. Every value goes into the settings at once; Cancel puts the
// DEVMODE back as it was when the dialog opened.
#pragma once

#include "pages/c_com_dlg.h"
#include "pages/c_com_prop_sheet.h"

inline constexpr int kReductionDialogTemplate = 4800;

class CMediaNameCtrl;

// Sizes are held in display units: 0.1 mm with millimetres, 0.01 inch with inches.
class CZoomCtrl final : public CCtrlGroup {
public:
    CZoomCtrl(HWND dialog, PageState* state);
    void Refresh();
    // The radio buttons: fit to page (layout kind 2) or custom scale (8).
    void OnLayoutChoice();
    // EN_KILLFOCUS of the scale edit: 10 to 100, 0 meaning 100; the range message when out of range.
    void ValidateScale();
    // EN_KILLFOCUS of a size edit: 1 when the stored value or the edit's text must change.
    int OnSizeEditDone(int editId);
    // EN_CHANGE of a size edit: only a decimal number, with a leading minus kept.
    void CleanSizeEdit(int editId);
    // SB_THUMBPOSITION of a size up-down or the scale up-down.
    void OnSpin(int upDownId);
    // Width or length: the arrow steps the size from the value the edit shows.
    void OnSizeSpin(int upDownId);
    // Set while the group writes the scale edit itself.
    bool suppressed() const { return suppress_ != 0; }

    // Stored 0.1 mm of a display value and back.
    static int ToStored(int display, bool metric, int dimension);
    static int ToDisplay(int stored, bool metric);

private:
    bool metric();
    void InitRanges();
    void readSizes();
    void setSize(int dimension, int display);
    int editValue(int editId, bool* valid);
    void showSize(int dimension);
    void AfterOutputChange();

    int size_[2] = {};           // width, length in display units
    int minimum_[2] = {}, maximum_[2] = {};
    int paperSnapshot_ = 0;
    int suppress_ = 0;
};

class CDlgZoom final : public CComDlg {
public:
    ~CDlgZoom();
    void OnInitDialog(HWND window, PageState* state) override;
    bool Command(WPARAM wp, LPARAM lp);
    bool Message(UINT message, WPARAM wp, LPARAM lp, INT_PTR* answer);
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp);

    CZoomCtrl* zoom = nullptr;
    CMediaNameCtrl* outputMedia = nullptr;

private:
    void refresh();
};
