/*
 * Runs the utility property pages, with one form object for each dialog window. Procedure creates
 * the form at WM_INITDIALOG, keeps it in the window's DWLP_USER slot and routes messages to it
 * until WM_DESTROY deletes it. InitPage must run before the buttons can work: it builds the
 * services from the page state, enters the form in the window list and makes a picture button for
 * each usable table entry. A press goes from the form to its button and on to the button's
 * command, and the form found under the page number is then refreshed. The folder for temporary
 * files is settled at the end of InitPage and stored on Apply.
 */
#include "form_obj.h"

#include "entry/page_state.h"
#include "pages/c_ux_theme.h"
#include "pages/drawing_helpers.h"

#include "config/safe_string.h"

#include <new>

namespace WinObj {

namespace {

constexpr COLORREF kPictureMask = RGB(0x80, 0x80, 0x00);
// Ids of the two registry values that settleTempFolder reads and StoreTempFolder writes; both must
// use the same pair.
constexpr int kUserRegFlagId = 186, kTempFilePathId = 103;

// An id of 0 stands for a control the button does not have; ids without a control in the dialog
// are skipped too.
void enableControls(HWND page, const int (&ids)[4], BOOL on) {
    for (int id : ids)
        if (id)
            if (HWND control = GetDlgItem(page, id))
                EnableWindow(control, on);
}

} // namespace

// ---- Buttons --------------------------------------------------------------------------------------------

CPictureButton::CPictureButton(HWND page, UtilCommon::IUtilComIns* services, const ButtonEntry& entry, int enabled,
                               int pageNumber, CommandFactory factory)
    : page_(page), services_(services), bitmapId_(entry.bitmapId),
      ids_{entry.buttonId, entry.labelId, entry.lineId, entry.descriptionId}, hasPicture_(entry.bitmapId != 0),
      command_(entry.commandObject), pageNumber_(pageNumber) {
    if (services_ && services_->GetTheme()) {
        UtilCommon::IUtilTheme* theme = services_->GetTheme();
        if (!theme->IsThemeActive())
            theme->EnableThemeDialogTexture(page_, 1);
        else
            theme->EnableThemeDialogTexture(page_, page_ ? 2 : 6);
        // OnDestroy undoes this subclassing through the same theme object, so it has to run before
        // the services are deleted.
        theme->SubclassButton(GetDlgItem(page_, ids_[0]));
        enableControls(page_, ids_, enabled ? TRUE : FALSE);
    }
    // A command object that comes with the table entry takes precedence over the factory. Either
    // way the button owns it and its destructor deletes it. With neither, a press only refreshes
    // the form.
    if (!command_ && services_ && factory)
        command_ = factory(page_, services_, entry.buttonId, entry.command);
}

CPictureButton::~CPictureButton() {
    delete command_;
}

int CPictureButton::OnCommand(int) {
    if (command_)
        command_->Execute();
    // The button holds no pointer to its form and looks it up by page number. The refresh comes
    // after the command, so the page can show what the command changed. The result is 1 only if a
    // form was found, whether or not a command ran.
    IWinObj* windows = services_ ? services_->GetWindowList() : nullptr;
    IFormObj* form = windows ? windows->FindByPageNumber(pageNumber_) : nullptr;
    if (!form)
        return 0;
    form->Refresh();
    return 1;
}

void CPictureButton::OnPaint() {
    // Checked at each paint, so controls that Enable has switched on are disabled again at the
    // next paint while settings may not be changed.
    if (services_ && services_->MayChangeSettings() == 0)
        enableControls(page_, ids_, FALSE);
}

void CPictureButton::OnDrawItem(const DRAWITEMSTRUCT* item) {
    // The form offers a draw request to all its buttons, and this test lets only the one with the
    // matching control id draw.
    if (!item || item->CtlType != ODT_BUTTON || int(item->CtlID) != ids_[0] || !hasPicture_ || !services_)
        return;
    UtilCommon::IUtilRes* res = services_->GetRes();
    UtilCommon::IUtilTheme* theme = services_->GetTheme();
    const bool themed = theme && theme->IsThemeActive();
    const bool pressed = (item->itemState & ODS_SELECTED) != 0;
    HBITMAP picture = res ? res->LoadBitmap(bitmapId_) : nullptr;
    BITMAP info{};
    if (picture && GetObjectW(picture, sizeof info, &info)) {
        // If the theme is inactive or its drawing fails, the classic face and frame below are
        // drawn instead.
        const bool drewTheme = themed && DrawThemedButton(item, pressed ? TRUE : FALSE);
        if (!drewTheme) {
            const COLORREF face = GetSysColor(COLOR_BTNFACE);
            HBRUSH brush = CreateSolidBrush(face);
            HPEN pen = CreatePen(PS_SOLID, 1, face);
            HGDIOBJ oldBrush = SelectObject(item->hDC, brush), oldPen = SelectObject(item->hDC, pen);
            // Rectangle leaves out its right and bottom edges, so the added 1 makes the fill
            // include the column at rcItem.right and the row at rcItem.bottom.
            Rectangle(item->hDC, item->rcItem.left, item->rcItem.top, item->rcItem.right + 1, item->rcItem.bottom + 1);
            // The old objects go back into the device context first, because GDI objects must not
            // be deleted while selected.
            SelectObject(item->hDC, oldBrush);
            SelectObject(item->hDC, oldPen);
            DeleteObject(brush);
            DeleteObject(pen);
            if (pressed)
                DrawPressedFrame(item);
            else if (item->itemState & ODS_FOCUS)
                DrawFocusedFrame(item);
            else
                DrawRaisedFrame(item);
        }
        const int height = item->rcItem.bottom - item->rcItem.top;
        const bool shifted = pressed && !drewTheme;
        // The picture is centred vertically: in a button 40 high, a picture 24 high starts 8 below
        // the top. A pressed classic button moves it one pixel right and down; a themed one does
        // not.
        DrawBitmapTransparent(item->hDC, picture, item->rcItem.left + (shifted ? 6 : 5),
                              item->rcItem.top + (height - info.bmHeight) / 2 + (shifted ? 1 : 0), kPictureMask);
    }
    // The picture is loaded anew for each draw, so it must be deleted here or each repaint would
    // leak a bitmap.
    if (picture)
        DeleteObject(picture);
    DrawItemFocusRect(item, themed ? TRUE : FALSE);
}

void CPictureButton::Enable(int on) {
    enableControls(page_, ids_, on ? TRUE : FALSE);
}

void CPictureButton::OnDestroy() {
    if (services_ && services_->GetTheme())
        services_->GetTheme()->UnsubclassButton(GetDlgItem(page_, ids_[0]));
}

// ---- The form -------------------------------------------------------------------------------------------

CFormObj::CFormObj(int dialogId, int pageNumber, CommandFactory factory)
    : adapter_(new (std::nothrow) UtilCommon::CUtilComProp(dialogId)), factory_(factory), pageNumber_(pageNumber) {}

// The order matters. The form leaves the window list first, so that no lookup finds it half
// destroyed. The buttons then give up their subclassing while services_ still exists, and only
// after that are the services, the adapter and the buttons deleted. The window list itself is not
// owned and must still exist here.
CFormObj::~CFormObj() {
    if (windows_)
        windows_->Unregister(this);
    if (buttons_)
        for (int i = 0; i < buttons_->GetCount(); ++i)
            if (IButton* b = buttons_->GetAt(i))
                b->OnDestroy();
    delete services_;
    delete adapter_;
    if (buttons_) {
        for (int i = 0; i < buttons_->GetCount(); ++i) {
            auto* entry = buttons_->EntryAt(i);
            if (entry->number != 0)
                delete entry->object;
            entry->object = nullptr;
        }
        delete buttons_;
    }
}

// On 0 the button was refused and stays with the caller. A result of 1 does not prove that it was
// stored: number 0 is not appended, and a full list drops the entry.
int CFormObj::AddElement(IButton* button, int number) {
    if (!button || !button->Accept())
        return 0;
    // Takes effect only if no list exists yet; InitPage has already created one with the page's
    // own capacity.
    CreateElementList(20);
    if (buttons_ && number != 0)
        buttons_->Append(number, button);
    return 1;
}

void CFormObj::CreateElementList(int capacity) {
    if (!buttons_)
        buttons_ = new (std::nothrow) CElement<IButton>(capacity);
}

// Buttons without a command keep their state, since the id to ask about comes from the command.
void CFormObj::EnableAll() {
    if (!buttons_)
        return;
    for (int i = 0; i < buttons_->GetCount(); ++i) {
        IButton* b = buttons_->GetAt(i);
        if (b && b->Command())
            b->Enable(IsButtonEnabled(b->Command()->GetButtonId()));
    }
}

void CFormObj::Paint() {
    if (!buttons_)
        return;
    for (int i = 0; i < buttons_->GetCount(); ++i)
        if (IButton* b = buttons_->GetAt(i))
            b->OnPaint();
}

void CFormObj::DrawItem(const DRAWITEMSTRUCT* item) {
    if (!buttons_ || !services_)
        return;
    for (int i = 0; i < buttons_->GetCount(); ++i)
        if (IButton* b = buttons_->GetAt(i))
            b->OnDrawItem(item);
}

int CFormObj::DispatchCommand(WPARAM wp) {
    if (!buttons_)
        return 0;
    const int id = LOWORD(wp);
    // A hidden button cannot be pressed, as a user could not reach it.
    HWND control = GetDlgItem(page_, id);
    if (!control || !IsWindowVisible(control))
        return 0;
    // The first button that claims the id handles the press, and later ones are not asked.
    for (int i = 0; i < buttons_->GetCount(); ++i)
        if (IButton* b = buttons_->GetAt(i); b && b->IsCommand(id))
            return b->OnCommand(id);
    return 0;
}

// Buttons and list stay allocated; the destructor frees them.
void CFormObj::DestroyAll() {
    if (!buttons_)
        return;
    for (int i = 0; i < buttons_->GetCount(); ++i)
        if (IButton* b = buttons_->GetAt(i))
            b->OnDestroy();
}

// Call this once per form: services_ and the entry in the window list are set up without releasing
// earlier ones.
void CFormObj::InitPage(HWND window, PROPSHEETPAGEW* page, const ButtonEntry* table, int count, int capacity,
                        bool (*skip)(CFormObj& form, const ButtonEntry& entry)) {
    page_ = window;
    if (adapter_)
        adapter_->OnInitPage(window, page);
    // The page state is asked for only after the adapter has been given the window and the sheet
    // page.
    PageState* state = adapter_ ? adapter_->GetPageState() : nullptr;
    services_ = new (std::nothrow) UtilCommon::CUtilComIns(state);
    windows_ = services_ ? services_->GetWindowList() : nullptr;
    if (windows_)
        windows_->Register(this);
    CreateElementList(capacity);
    int number = 1;
    for (int i = 0; i < count; ++i) {
        const ButtonEntry& entry = table[i];
        if ((skip && skip(*this, entry)) || !GetDlgItem(window, entry.buttonId)) {
            // No button will take over this entry's command object, so it is freed here. The
            // table's command objects are therefore used up by one call.
            delete entry.commandObject;
            continue;
        }
        auto* button = new (std::nothrow)
            CPictureButton(window, services_, entry, IsButtonEnabled(entry.buttonId), GetPageNumber(), factory_);
        // The count shows whether the list really took the button. With capacity 2, the third
        // button has number 3 but the count stays 2, so it is deleted. Skipped entries use up no
        // number, which keeps the numbers without gaps from 1.
        if (button && AddElement(button, number) && buttons_ && buttons_->GetCount() == number)
            ++number;
        else
            delete button;
    }
    settleTempFolder();
}

// The stored folder counts only when the user asked for it ("UserRegFlag") and it is a folder that can
// be written; otherwise the user's temporary folder is used.
void CFormObj::settleTempFolder() {
    // A folder that is already settled is kept.
    if (!services_ || services_->IsTempFolderReady())
        return;
    UtilCommon::IUtilData* data = services_->GetData();
    DWORD userFlag = 0, size = sizeof userFlag;
    if (!data || !data->GetRegistryValue(kUserRegFlagId, &userFlag, &size))
        userFlag = 0;
    services_->SetUtilityUpdateFlag(0);
    WCHAR folder[260] = {};
    size = sizeof folder;
    const bool read = data && data->GetRegistryValue(kTempFilePathId, folder, &size) && folder[0];
    // Registry strings need not end in a zero, so one is forced before the buffer is used as a
    // path.
    folder[259] = 0;
    const DWORD attributes = read ? GetFileAttributesW(folder) : INVALID_FILE_ATTRIBUTES;
    const bool usable = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                        !(attributes & FILE_ATTRIBUTE_READONLY);
    if (userFlag == 0 || !usable) {
        const DWORD n = GetTempPathW(260, folder);
        // GetTempPathW returns 0 on failure and the needed length if the buffer is too small; in
        // both cases the Windows directory takes its place.
        if (n == 0 || n >= 260)
            GetWindowsDirectoryW(folder, 260);
    }
    WCHAR longForm[260] = {};
    // Turns short 8.3 names into long ones. This also fails for a folder that does not exist, and
    // then the Windows directory is used.
    const DWORD n = GetLongPathNameW(folder, longForm, 260);
    if (n == 0 || n >= 260)
        GetWindowsDirectoryW(longForm, 260);
    services_->SetTempFolderReady(1);
    services_->SetTempFolder(longForm);
}

void CFormObj::StoreTempFolder() {
    if (!services_ || services_->IsTempFolderReady() != 1)
        return;
    UtilCommon::IUtilData* data = services_->GetData();
    if (!data)
        return;
    data->EnsurePrinterKey(4);
    WCHAR folder[260] = {};
    services_->GetTempFolder(folder, 260);
    size_t length = 0;
    // The stored size counts bytes with the closing zero: C:\Temp has 7 characters, so 7 * 2 + 2 =
    // 16. Stopping at 259 keeps it within the buffer.
    while (length < 259 && folder[length])
        ++length;
    data->SetRegistryValue(kTempFilePathId, REG_SZ, folder, DWORD(length * 2 + 2));
    // settleTempFolder clears this flag after reading the stored one, so the folder saved here
    // counts next time only if the flag was set again before Apply.
    const DWORD flag = DWORD(services_->GetUtilityUpdateFlag());
    data->SetRegistryValue(kUserRegFlagId, REG_DWORD, &flag, sizeof flag);
}

INT_PTR CFormObj::Procedure(HWND window, UINT message, WPARAM wp, LPARAM lp, CFormObj* (*make)(),
                            bool notifyCurrentSettings) {
    CFormObj* form = nullptr;
    if (message == WM_INITDIALOG) {
        form = make();
        // Stored before OnInitDialog runs, so messages sent to the window during its setup already
        // reach the form. Messages that arrive before WM_INITDIALOG find null and return FALSE.
        SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(form));
    } else {
        form = reinterpret_cast<CFormObj*>(GetWindowLongPtrW(window, DWLP_USER));
    }
    if (!form)
        return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        form->OnInitDialog(window, reinterpret_cast<PROPSHEETPAGEW*>(lp));
        return TRUE;
    case WM_DESTROY:
        // The adapter has to hear of the end first, because deleting the form deletes it as well.
        if (form->adapter_)
            form->adapter_->OnDestroyPage();
        delete form;
        // Messages that still arrive after WM_DESTROY then find no form instead of a deleted one.
        SetWindowLongPtrW(window, DWLP_USER, 0);
        return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        // BeginPaint and EndPaint are needed even though the form draws nothing into this context:
        // they validate the window, and without them WM_PAINT would keep coming.
        BeginPaint(window, &paint);
        form->Paint();
        EndPaint(window, &paint);
        return TRUE;
    }
    case WM_DRAWITEM:
        if (form->services_)
            form->DrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lp));
        return TRUE;
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lp);
        if (header && header->code == UINT(PSN_APPLY))
            form->StoreTempFolder();
        else if (header && header->code == UINT(PSN_SETACTIVE))
            form->Refresh();
        // The adapter gets each notification, including the two handled above, and after the form
        // has dealt with them.
        if (form->adapter_)
            form->adapter_->OnNotify(header);
        return TRUE;
    }
    case WM_COMMAND:
        if (form->services_) {
            form->DispatchCommand(wp);
            PageState* state = form->services_->GetPageState();
            // Sent after the dispatch, whether or not a button took the command, so a visible
            // current settings window can follow the change.
            if (notifyCurrentSettings && state && state->currentSettings && state->currentSettings->shown &&
                state->currentSettings->window)
                SendMessageW(state->currentSettings->window, WM_USER, 0, 0);
        }
        return TRUE;
    case WM_USER:
        if (form->adapter_)
            form->adapter_->OnUserMessage(wp);
        return TRUE;
    default:
        return form->adapter_ ? form->adapter_->HandleMessage(message, wp, lp) : FALSE;
    }
}

} // namespace WinObj
