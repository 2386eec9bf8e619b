// The driver's own message box (template 6380): an icon or picture, the text, for one kind a check box
// that suppresses the notice from then on, and one or two buttons; it sizes itself to its text and only
// its buttons close it.
#pragma once

#include "pages/c_com_dlg.h"

inline constexpr int kMessageDialogTemplate = 6380;
inline constexpr DWORD kSuppressNoticeBit = 0x400;

// What ShowNotice hands the dialog; it lives on the caller's stack while the dialog runs.
struct MessageDialogParams {
    PageState* pageState;
    HWND owner;
    WCHAR* text;
    WCHAR* caption;
    size_t textCapacity;
    size_t captionCapacity;
    int kind; // 2, 3, 4, 5 or 7
};

class CDlgMessage final : public CComDlg {
public:
    void OnInitDialog(HWND window, PageState* state) override;
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp);

    MessageDialogParams* params = nullptr;
    int textId = 6382, checkId = 6383, firstButtonId = 6384, secondButtonId = 6385;
    SIZE windowSize{};
    RECT textRect{}, checkRect{}, firstButtonRect{}, secondButtonRect{};
    SIZE growth{};
    int checkToButton = 0;
    int textOffset = 0;
    int iconId = 6381, pictureId = 2362;
    RECT iconRect{};
    int extraWidth = 0;
    int checkMove = 0;

private:
    void layout(const MessageDialogParams& p);
    void storeCheckBox();
    void drawItem(const DRAWITEMSTRUCT* item);
};
