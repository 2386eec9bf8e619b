/*
 * Lays out and runs a modal message box whose picture, check box and number of buttons depend on
 * the kind in its parameters. WM_INITDIALOG creates the object and hands it the
 * MessageDialogParams from lParam; layout then measures the text and the picture and moves the
 * controls to fit. The parameters are kept by pointer and read again when the icon is drawn or the
 * check box is clicked, so they must outlive the dialog. The first button ends it with IDOK, the
 * second with IDCANCEL.
 */
#include "c_dlg_message.h"

#include "entry/c_ox_res.h"
#include "pages/drawing_helpers.h"

#include "c_data.h"

#include <algorithm>

namespace {

struct KindLook {
    int kind;
    bool picture;    // bitmap 2362 instead of the information icon
    bool checkBox;
    UINT firstText;  // string of 6384
    UINT secondText; // string of 6385; 0: one centred button
};
constexpr KindLook kKinds[] = {
    {2, false, true, 6390, 0}, {3, false, false, 6391, 0},    {4, false, false, 6391, 6392},
    {5, true, false, 6390, 0}, {7, false, false, 6391, 6392},
};

// An unlisted kind such as 6 gives null; layout then shows one button without a label and no check
// box, and drawItem draws nothing.
const KindLook* lookOf(int kind) {
    for (const auto& k : kKinds)
        if (k.kind == kind)
            return &k;
    return nullptr;
}

// A control's rectangle in the dialog's client coordinates.
RECT childRect(HWND dialog, int id) {
    RECT r{};
    HWND control = GetDlgItem(dialog, id);
    // Both corners are mapped from screen coordinates as two points; a missing control leaves a
    // rectangle of zeros.
    if (control && GetWindowRect(control, &r))
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

int widthOf(const RECT& r) {
    return r.right - r.left;
}
int heightOf(const RECT& r) {
    return r.bottom - r.top;
}

void place(HWND dialog, int id, int x, int y, int width, int height) {
    MoveWindow(GetDlgItem(dialog, id), x, y, width, height, TRUE);
}

} // namespace

INT_PTR CALLBACK CDlgMessage::DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    CDlgMessage* self = nullptr;
    if (message == WM_INITDIALOG) {
        self = new (std::nothrow) CDlgMessage();
        if (self)
            self->dialogId = kMessageDialogTemplate;
        SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    } else {
        self = DialogObject<CDlgMessage>(window);
    }
    if (!self)
        return FALSE;
    switch (message) {
    case WM_INITDIALOG: {
        auto* p = reinterpret_cast<MessageDialogParams*>(lp);
        self->params = p;
        self->OnInitDialog(window, p ? p->pageState : nullptr);
        return TRUE;
    }
    case WM_DRAWITEM:
        self->drawItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
        return TRUE;
    case WM_COMMAND:
        // Only the two buttons close it: Esc (IDCANCEL) and every other command are ignored.
        if (!self->pageState)
            return TRUE;
        if (LOWORD(wp) == self->checkId)
            self->storeCheckBox();
        else if (LOWORD(wp) == self->firstButtonId)
            EndDialog(window, IDOK);
        else if (LOWORD(wp) == self->secondButtonId)
            EndDialog(window, IDCANCEL);
        return TRUE;
    case WM_DESTROY:
        // Cleared before the delete, as WM_NCDESTROY still follows.
        SetWindowLongPtrW(window, DWLP_USER, 0);
        delete self;
        return TRUE;
    }
    return FALSE;
}

void CDlgMessage::OnInitDialog(HWND dialog, PageState* state) {
    CComDlg::OnInitDialog(dialog, state);
    // layout follows the parameters and their page state without checks of its own, so the test
    // belongs here.
    if (!pageState || !params)
        return;
    layout(*params);
}

void CDlgMessage::layout(const MessageDialogParams& p) {
    const KindLook* look = lookOf(p.kind);
    RECT outer{};
    GetWindowRect(window, &outer);
    windowSize = {widthOf(outer), heightOf(outer)};
    textRect = childRect(window, textId);
    checkRect = childRect(window, checkId);
    firstButtonRect = childRect(window, firstButtonId);
    secondButtonRect = childRect(window, secondButtonId);
    iconRect = childRect(window, iconId);

    // The text's own size, one line per line break.
    SIZE measured{widthOf(textRect), heightOf(textRect)};
    const bool hasText = p.text && p.text[0];
    if (hasText) {
        HWND control = GetDlgItem(window, textId);
        HDC dc = GetDC(control);
        // DrawTextW measures with the font selected in the DC, so the control's own font has to go
        // in first.
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
        RECT r{0, 0, 0, 0};
        DrawTextW(dc, p.text, -1, &r, DT_CALCRECT);
        SelectObject(dc, old);
        ReleaseDC(control, dc);
        measured = {widthOf(r), heightOf(r)};
    }
    SIZE picture{GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)};
    if (look && look->picture) {
        // Stays 0 by 0 when the bitmap cannot be loaded, so the text alone then sets the height.
        picture = {0, 0};
        BITMAP info{};
        if (HBITMAP bitmap = p.pageState->resources ? p.pageState->resources->LoadBitmap(pictureId) : nullptr) {
            if (GetObjectW(bitmap, sizeof info, &info))
                picture = {info.bmWidth, info.bmHeight};
            DeleteObject(bitmap);
        }
    }
    const int textHeight = measured.cy;
    // Centres a text that is shorter than the picture, with offset and height adding up to the
    // picture's: 16 against 32 gives an offset of 8 and a height of 24.
    if (picture.cy > measured.cy) {
        const int difference = picture.cy - measured.cy;
        textOffset = difference / 2;
        measured.cy += difference - textOffset;
    }
    if (widthOf(iconRect) < picture.cx)
        extraWidth = picture.cx - widthOf(iconRect);
    // A picture taller than both its control and the text sets the row below it: with the icon at
    // 10, a picture of 64 and the check box at 50, the move is 24 and the row lands at 74, right
    // under the picture. The test takes textHeight because measured.cy may have been raised above.
    if (picture.cy > heightOf(iconRect) && picture.cy > textHeight)
        checkMove = iconRect.top + picture.cy - checkRect.top;
    // Can be negative: a text 100 wide in a control of 160 narrows the window by 60.
    if (hasText)
        growth = {measured.cx - widthOf(textRect), measured.cy - heightOf(textRect)};

    const bool checkBox = look && look->checkBox;
    // Without a check box the buttons move up into its row: tops of 60 and 80 give 20, which also
    // comes off the window's height.
    if (!checkBox)
        checkToButton = firstButtonRect.top - checkRect.top;
    const int rowsMove = checkMove ? checkMove : growth.cy;

    const int width = windowSize.cx + growth.cx + extraWidth;
    const int height = windowSize.cy + rowsMove - checkToButton;
    RECT desktop{};
    GetWindowRect(GetDesktopWindow(), &desktop);
    MoveWindow(window, desktop.left + (widthOf(desktop) - width) / 2, desktop.top + (heightOf(desktop) - height) / 2,
               width, height, TRUE);

    place(window, iconId, iconRect.left, iconRect.top, std::max<int>(widthOf(iconRect), picture.cx),
          std::max<int>(heightOf(iconRect), picture.cy));
    if (hasText)
        place(window, textId, textRect.left + extraWidth, textRect.top + textOffset, measured.cx, measured.cy);
    if (checkBox)
        place(window, checkId, checkRect.left, checkRect.top + rowsMove, widthOf(checkRect), heightOf(checkRect));
    else
        ShowWindow(GetDlgItem(window, checkId), SW_HIDE);

    RECT client{};
    GetClientRect(window, &client);
    const int clientWidth = widthOf(client);
    const int first = widthOf(firstButtonRect), second = widthOf(secondButtonRect);
    const int buttonsTop = firstButtonRect.top + rowsMove - checkToButton;
    const bool twoButtons = look && look->secondText;
    if (twoButtons) {
        // A client width of 300 and two buttons of 75 give a gap of 30 and a left edge of 60; the
        // second button starts at 165 and leaves 60 on the right too.
        const int gap = (clientWidth - first - second) / 5;
        const int left = (clientWidth - first - second - gap) / 2;
        place(window, firstButtonId, left, buttonsTop, first, heightOf(firstButtonRect));
        place(window, secondButtonId, left + first + gap, buttonsTop, second, heightOf(secondButtonRect));
    } else {
        place(window, firstButtonId, (clientWidth - first) / 2, buttonsTop, first, heightOf(firstButtonRect));
        ShowWindow(GetDlgItem(window, secondButtonId), SW_HIDE);
    }
    HINSTANCE language = p.pageState->resources ? p.pageState->resources->LanguageModule() : nullptr;
    WCHAR label[260] = {};
    if (language && look)
        LoadStringW(language, look->firstText, label, 260);
    SetDlgItemTextW(window, firstButtonId, label);
    // Emptied so that the second button does not take over the first one's label when nothing is
    // loaded.
    label[0] = 0;
    if (language && twoButtons)
        LoadStringW(language, look->secondText, label, 260);
    SetDlgItemTextW(window, secondButtonId, label);

    SetWindowTextW(window, p.caption ? p.caption : u"");
    SetDlgItemTextW(window, textId, p.text ? p.text : u"");
}

void CDlgMessage::storeCheckBox() {
    const KindLook* look = params ? lookOf(params->kind) : nullptr;
    CData* settings = pageState ? pageState->settings : nullptr;
    if (!look || !look->checkBox || !settings)
        return;
    const int checked = IsDlgButtonChecked(window, checkId) == BST_CHECKED ? 1 : 0;
    // The choice goes into the message flags and also into the stored dialog flags, where the
    // other bits are kept, or start from 0 if they cannot be read.
    settings->SetMessageFlagsBits(kSuppressNoticeBit, checked);
    DWORD stored = 0;
    if (!settings->GetMessageDialogFlags(&stored))
        stored = 0;
    stored = checked ? (stored | kSuppressNoticeBit) : (stored & ~kSuppressNoticeBit);
    settings->SetMessageDialogFlags(stored);
}

void CDlgMessage::drawItem(const DRAWITEMSTRUCT* item) {
    if (!item || !params)
        return;
    const KindLook* look = lookOf(params->kind);
    if (!look)
        return;
    if (!look->picture) {
        // The system icon is shared and must not be destroyed, unlike the bitmap below.
        DrawIcon(item->hDC, 0, 0, LoadIconW(nullptr, IDI_INFORMATION));
        return;
    }
    COXRes* resources = pageState ? pageState->resources : nullptr;
    if (!resources || item->CtlType != ODT_BUTTON || int(item->CtlID) != iconId)
        return;
    HBITMAP bitmap = resources->LoadBitmap(pictureId);
    BITMAP info{};
    if (bitmap && GetObjectW(bitmap, sizeof info, &info)) {
        const int width = item->rcItem.right - item->rcItem.left, height = item->rcItem.bottom - item->rcItem.top;
        DrawBitmapTransparent(item->hDC, bitmap, item->rcItem.left + (width - info.bmWidth) / 2,
                              item->rcItem.top + (height - info.bmHeight) / 2, 0x808000);
    }
    // Loaded anew at each draw, so it is freed here even when GetObjectW failed; otherwise
    // repaints would use up GDI handles.
    if (bitmap)
        DeleteObject(bitmap);
}
