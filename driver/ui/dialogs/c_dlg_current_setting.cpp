/*
 * Keeps a modeless summary window beside the property sheet and feeds it through a WH_GETMESSAGE
 * hook on the sheet's thread. CreateCurrentSettingsWindow builds the dialog, records it in the
 * page state, installs the hook and registers the page; after that the window works in answer to
 * messages. The hook procedure has no context argument, so it finds its page and dialog in a table
 * of slots keyed by thread id. Closing hides the window, and the object goes at WM_DESTROY.
 */
#include "dialogs/c_dlg_current_setting.h"

#include "dialogs/c_setting_summary.h"
#include "entry/c_ox_res.h"

#include "c_data.h"

#include <algorithm>

namespace {

constexpr int kSummaryFrame = 2961, kAlwaysShow = 2962, kCurrentSettingClose = 2963;
constexpr UINT kLastKeyMessage = 0x0109; // WM_UNICHAR

// Shared by all threads, but only the id is atomic: the plain fields belong to the thread whose id
// stands in the slot.
DialogHookSlot gSlots[kDialogHookSlotCount];

HINSTANCE thisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&DialogMessageHookProc), &module);
    return module;
}

} // namespace

int FindDialogHookSlot(DWORD thread) {
    for (int i = 0; i < kDialogHookSlotCount; ++i)
        if (gSlots[i].thread.load() == thread)
            return i;
    return -1;
}

int ClaimDialogHookSlot(DWORD thread) {
    if (thread == 0)
        return -1;
    // A thread that already has a slot gets it back, so a repeated claim takes no second one.
    if (const int own = FindDialogHookSlot(thread); own >= 0)
        return own;
    for (int i = 0; i < kDialogHookSlotCount; ++i) {
        DWORD free = 0;
        // Succeeds only where the id is still 0, so two threads racing for one slot cannot both
        // get it. A failed exchange overwrites free, which is why each turn starts it at 0 again.
        if (gSlots[i].thread.compare_exchange_strong(free, thread))
            return i;
    }
    return -1;
}

void ReleaseDialogHookSlot(DWORD thread) {
    const int slot = FindDialogHookSlot(thread);
    if (slot < 0)
        return;
    // The id goes last: once it is 0 another thread may claim the slot, and clearing the fields
    // after that would wipe the new owner's hook.
    gSlots[slot].hook = nullptr;
    gSlots[slot].page = nullptr;
    gSlots[slot].dialog = nullptr;
    gSlots[slot].thread.store(0);
}

int InstallDialogMessageHook(HWND page, HWND dialog) {
    const DWORD thread = GetCurrentThreadId();
    const int slot = ClaimDialogHookSlot(thread);
    if (slot < 0)
        return 0;
    DialogHookSlot& s = gSlots[slot];
    s.page = page;
    s.dialog = dialog;
    // A repeated call changes the page and dialog but keeps the hook, since a second one would run
    // the procedure twice per message. After a failed install the next call tries again.
    if (!s.hook)
        s.hook = SetWindowsHookExW(WH_GETMESSAGE, DialogMessageHookProc, thisModule(), thread);
    return s.hook ? 1 : 0;
}

void RemoveDialogMessageHook() {
    const DWORD thread = GetCurrentThreadId();
    const int slot = FindDialogHookSlot(thread);
    if (slot < 0)
        return;
    if (gSlots[slot].hook)
        UnhookWindowsHookEx(gSlots[slot].hook);
    ReleaseDialogHookSlot(thread);
}

LRESULT CALLBACK DialogMessageHookProc(int code, WPARAM wp, LPARAM lp) {
    const int slot = FindDialogHookSlot(GetCurrentThreadId());
    if (slot < 0)
        return 0;
    DialogHookSlot& s = gSlots[slot];
    if (code >= 0 && lp) {
        MSG* message = reinterpret_cast<MSG*>(lp);
        // Keys are offered to this dialog before the sheet's loop sees them. One that
        // IsDialogMessageW has handled is blanked to WM_NULL, or the loop would process the same
        // key again.
        if (message->message >= WM_KEYDOWN && message->message <= kLastKeyMessage) {
            if (s.dialog && IsDialogMessageW(s.dialog, message)) {
                message->message = WM_NULL;
                message->wParam = 0;
                message->lParam = 0;
            }
        } else if (message->message == WM_MOUSEMOVE || message->message == WM_LBUTTONUP) {
            if (s.page)
                PostMessageW(s.page, WM_USER, 1, 0);
        }
    }
    return CallNextHookEx(s.hook, code, wp, lp);
}

HWND CreateCurrentSettingsWindow(HWND page, PageState* state) {
    if (!state || !state->currentSettings || !state->resources || !state->resources->LanguageModule())
        return nullptr;
    // A popup's owner is the top-level window: the sheet, beside which the window stands.
    HWND sheet = GetAncestor(page, GA_ROOT);
    HWND window = CreateDialogParamW(state->resources->LanguageModule(), MAKEINTRESOURCEW(kCurrentSettingsTemplate),
                                     sheet ? sheet : page, CDlgCurrentSetting::DialogProc, reinterpret_cast<LPARAM>(state));
    if (!window)
        return nullptr;
    CDlgControl* record = state->currentSettings;
    record->window = window;
    CData* settings = state->settings;
    record->shown = settings && settings->TestMessageFlagsBits(kShowCurrentSettingsBit) ? 1 : 0;
    if (record->shown) {
        ShowWindow(window, SW_SHOW);
        PostMessageW(window, CurrentSettingsNotify, 0, 0);
        PostMessageW(window, CurrentSettingsNotify, 1, 0);
    } else {
        ShowWindow(window, SW_HIDE);
    }
    InstallDialogMessageHook(page, window);
    // Sent, so the page is in the list before the function returns; the two notices above are
    // posted and wait for the message loop.
    SendMessageW(window, CurrentSettingsNotify, 2, reinterpret_cast<LPARAM>(page));
    return window;
}

INT_PTR CALLBACK CDlgCurrentSetting::DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    CDlgCurrentSetting* self = DialogObjectFor<CDlgCurrentSetting>(window, message, kCurrentSettingsTemplate);
    if (!self)
        return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        self->OnInitDialog(window, reinterpret_cast<PageState*>(lp));
        return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT paint{};
        BeginPaint(window, &paint);
        self->Paint();
        EndPaint(window, &paint);
        return TRUE;
    }
    case WM_COMMAND:
        if (!self->pageState)
            return TRUE;
        if (LOWORD(wp) == kAlwaysShow)
            self->OnCheck();
        else if (LOWORD(wp) == kCurrentSettingClose)
            self->Close();
        // Reads the bit back, so the box shows what the settings hold even if the click was not
        // stored.
        self->ShowCheck();
        return TRUE;
    case WM_ACTIVATE:
        self->OnActivate(wp, lp);
        return FALSE;
    case WM_MOVING:
        // Overwrites the proposed drag rectangle with the present one, so the user cannot drag the
        // window away from the sheet.
        if (lp)
            GetWindowRect(window, reinterpret_cast<RECT*>(lp));
        return TRUE;
    case WM_WINDOWPOSCHANGED:
        // Place may move the window and so bring this message again; that ends because it moves
        // nothing once the position fits.
        self->Place();
        return FALSE;
    case CurrentSettingsNotify:
        if (wp == 0) {
            // The summary is painted with the window, into its frame.
            InvalidateRect(window, nullptr, FALSE);
            RedrawWindow(GetDlgItem(window, kSummaryFrame), nullptr, nullptr, RDW_INTERNALPAINT);
            self->ShowCheck();
        } else if (wp == 1) {
            self->Place();
        } else if (wp == 2) {
            self->RegisterPage(reinterpret_cast<HWND>(lp));
        }
        return TRUE;
    case WM_DESTROY:
        // WM_NCDESTROY still comes after this, so the pointer is cleared before the object is
        // deleted.
        SetWindowLongPtrW(window, DWLP_USER, 0);
        delete self->summary;
        delete self;
        return TRUE;
    }
    return self->HandleMessage(message, wp, lp);
}

void CDlgCurrentSetting::OnInitDialog(HWND dialog, PageState* state) {
    // No snapshot: the window has no Cancel.
    window = dialog;
    pageState = state;
    ShowCheck();
}

void CDlgCurrentSetting::OnActivate(WPARAM, LPARAM) {
    UpdateWindow(window);
}

void CDlgCurrentSetting::ShowCheck() {
    CData* settings = pageState ? pageState->settings : nullptr;
    if (settings)
        CheckDlgButton(window, kAlwaysShow,
                       settings->TestMessageFlagsBits(kShowCurrentSettingsBit) ? BST_CHECKED : BST_UNCHECKED);
}

void CDlgCurrentSetting::OnCheck() {
    CData* settings = pageState->settings;
    if (!settings)
        return;
    const bool on = IsDlgButtonChecked(window, kAlwaysShow) == BST_CHECKED;
    DWORD stored = 0;
    if (!settings->GetMessageDialogFlag(&stored))
        stored = 0;
    // Changes just bit 0x20: a stored 0x21 becomes 0x01 when the box is cleared. The same bit goes
    // into the message flags, which ShowCheck and the next window creation read.
    stored = on ? (stored | kShowCurrentSettingsBit) : (stored & ~kShowCurrentSettingsBit);
    settings->SetMessageDialogFlag(stored);
    settings->SetMessageFlagsBits(kShowCurrentSettingsBit, on ? 1 : 0);
}

void CDlgCurrentSetting::Close() {
    ShowWindow(window, SW_HIDE);
    if (pageState->currentSettings)
        pageState->currentSettings->shown = 0;
    for (HWND page : pages)
        if (IsWindowVisible(page)) {
            SendMessageW(page, WM_USER, 0, 0);
            break;
        }
}

void CDlgCurrentSetting::RegisterPage(HWND page) {
    if (page && std::find(pages.begin(), pages.end(), page) == pages.end())
        pages.push_back(page);
}

void CDlgCurrentSetting::Place() {
    HWND sheet = GetParent(window);
    if (!sheet)
        sheet = GetWindow(window, GW_OWNER);
    RECT own{}, sheetRect{}, desktop{};
    if (!sheet || !GetWindowRect(window, &own) || !GetWindowRect(sheet, &sheetRect))
        return;
    if (!GetWindowRect(GetDesktopWindow(), &desktop) || desktop.right <= desktop.left)
        desktop = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    const int width = own.right - own.left;
    const int roomLeft = sheetRect.left - desktop.left, roomRight = desktop.right - sheetRect.right;
    // The side is kept until it lacks room, so the window does not jump about as the sheet moves.
    // On a desktop 1920 wide, with a window of 600 and the sheet from 500 to 1300, the left has
    // 500 and the right 620: preferLeft drops to 0 and x is 1300. With room on neither side it
    // goes right.
    if (width > roomLeft && width > roomRight)
        preferLeft = 0;
    else if (preferLeft == 1 && width > roomLeft)
        preferLeft = 0;
    else if (preferLeft == 0 && width > roomRight)
        preferLeft = 1;
    const int x = preferLeft ? sheetRect.left - width : sheetRect.right;
    const int height = sheetRect.bottom - sheetRect.top;
    if (x != own.left || sheetRect.top != own.top || height != own.bottom - own.top)
        MoveWindow(window, x, sheetRect.top, width, height, TRUE);
}

void CDlgCurrentSetting::Paint() {
    // A failed allocation leaves summary null, and the next paint tries again.
    if (!summary && pageState)
        summary = new (std::nothrow) CSettingSummary(window, pageState);
    if (summary)
        summary->Paint(kSummaryFrame);
    if (pageState && pageState->mayChangeSettings == 0)
        for (int id : {kSummaryFrame, kAlwaysShow, kCurrentSettingClose})
            EnableWindow(GetDlgItem(window, id), FALSE);
}
