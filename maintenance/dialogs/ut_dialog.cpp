/*
 * Runs modal dialogs whose C++ object is handed to the window at creation and then receives its
 * messages through virtual handlers. One static procedure finds the object again from a pointer
 * stored in the window, so setup has to store that pointer before later messages can reach the
 * object. Placement, title, icon and texts come from a shared context, with texts optionally
 * replaced by a region table in the resource module. The worker variant adds a second thread that
 * reports by a sent message, then waits on an event for the dialog's answer. A lock guards that
 * answer, and closing the dialog turns it into a stop request unless an answer is still waiting to
 * be collected.
 */
#include "ut_dialog.h"

#include "ut_config.h"

#include <atomic>
#include <cstring>
#include <string_view>

#ifndef WM_QUERYUISTATE
#define WM_QUERYUISTATE 0x0129
#endif

#ifndef WM_NEXTDLGCTL
#define WM_NEXTDLGCTL 0x0028
#endif
#ifndef ICON_BIG
#define ICON_BIG 1
#endif
#ifndef MB_RTLREADING
#define MB_RTLREADING 0x00100000L
#endif

namespace {

// Both lists are hidden and disabled by HideOptionalControls, and a dialog brings back what it
// needs through ShowControl. 1 and 2 are IDOK and IDCANCEL, so even those buttons are gone until
// they are asked for.
constexpr int kOptionalControls[] = {516, 525, 526, 527, 528, 529, 535, 536, 1,   2,   506, 507, 503, 504,
                                     505, 509, 508, 510, 520, 518, 519, 517, 502, 501, 500, 530, 531, 540,
                                     541, 542, 800, 801, 802, 803, 804, 810, 812, 813, 814, 815, 818};
constexpr int kOptionalControls2[] = {600, 601, 602, 603, 604, 605, 606, 607, 608, 609, 610, 611, 612, 613,
                                      614, 620, 621, 622, 623, 624, 625, 626, 627, 628, 629, 630, 631, 632,
                                      633, 634, 640, 641, 642, 643, 644, 645, 646, 647, 648, 649, 650, 651,
                                      652, 653, 654, 513, 514, 515, 670, 671};

constexpr UINT kBigIcon = 1006;
constexpr UINT kRegionTable = 8152;
// Key colour for PaintBitmap: the area around a picture is filled with it, and the mask is built
// by comparing each pixel with it.
constexpr COLORREF kTransparent = RGB(255, 0, 0);

// Counts "%s" only, so "%s of %s" gives 2 and a "%d" is passed over. A null text gives 0.
int countFormats(const WCHAR* text) {
    int n = 0;
    for (const WCHAR* p = text; p && p[0] && p[1]; ++p)
        if (p[0] == u'%' && p[1] == u's')
            ++n, ++p;
    return n;
}

} // namespace

namespace {
// The pointer is borrowed: nothing here deletes the channel. OnSessionEnding calls through it, so
// it has to be set back to null before the channel is destroyed.
std::atomic<CUtDeviceChannel*> gChannel{nullptr};
}
void UtSetDialogChannel(CUtDeviceChannel* channel) { gChannel = channel; }
CUtDeviceChannel* UtDialogChannel() { return gChannel; }

// A string counts as present only when loading reports more than 0, and a null module has none.
bool UtHasString(HMODULE module, UINT id) {
    CUtResString s;
    return module && s.LoadString(module, id) > 0;
}

bool UtHasBitmap(HMODULE module, UINT id) {
    return module && FindResourceW(module, MAKEINTRESOURCEW(id), RT_BITMAP);
}

// On NT with a major version above 4 the name gets the "Local\" prefix, which keeps the event
// inside the user's session: "Done" becomes "Local\Done". On version 4, or when the version cannot
// be read, the name stays bare.
void UtEventName(const WCHAR* name, CUtResString& out) {
    OSVERSIONINFOW v = {};
    v.dwOSVersionInfoSize = sizeof v;
    const bool sessions = GetVersionExW(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_NT && v.dwMajorVersion > 4;
    out.Assign(sessions ? u"Local\\" : name);
    if (sessions)
        out.Append(name);
}

INT_PTR CALLBACK CUtDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!window)
        return 0;
    if (message == WM_INITDIALOG) {
        // At creation lParam is the `this` that runModal passed in. It arrives only with this
        // message, so OnInitDialog has to keep it in DWLP_USER for the ones that follow.
        auto* self = reinterpret_cast<CUtDialog*>(lParam);
        if (!self)
            EndDialog(window, IDCANCEL);
        else if (!self->OnInitDialog(window, wParam, lParam))
            self->EndDialogHidden(window, IDCANCEL);
        return 1;
    }
    auto* self = reinterpret_cast<CUtDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    switch (message) {
    // For the WM_CTLCOLOR messages the returned value is itself the brush, so the default result
    // is handed back directly. This sits before the test for the object and so also serves
    // messages that come before WM_INITDIALOG.
    case WM_NOTIFYFORMAT:
    case WM_QUERYUISTATE:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
        return DefWindowProcW(window, message, wParam, lParam);
    default:
        break;
    }
    // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when no object has been stored yet.
    if (!self)
        return 0;
    switch (message) {
    case WM_DESTROY: self->OnDestroy(window, wParam, lParam); break;
    case WM_MOVE: self->OnMove(window, wParam, lParam); break;
    case WM_PAINT: self->OnPaint(window, wParam, lParam); break;
    case WM_CLOSE: self->OnClose(window, wParam, lParam); break;
    case WM_DRAWITEM: self->OnDrawItem(window, wParam, lParam); break;
    case WM_WINDOWPOSCHANGING: self->OnWindowPosChanging(window, wParam, lParam); break;
    // Only the control or command id is passed on. The notification code in the high word is
    // dropped, so a handler cannot tell a click from another notification of the same control.
    case WM_COMMAND: self->OnCommand(window, LOWORD(wParam), lParam); break;
    case WM_TIMER: self->OnTimer(window, wParam, lParam); break;
    // A normal shutdown sends both messages, so these two handlers run twice and have to bear it.
    case WM_QUERYENDSESSION:
    case WM_ENDSESSION:
        self->OnSessionEnding(window, wParam, lParam);
        self->OnEndSession(window, wParam, lParam);
        break;
    case WM_POWERBROADCAST:
        // A suspend closes the device channel just as the end of a session does. The 4 is
        // PBT_APMSUSPEND's own value.
        if (wParam == PBT_APMSUSPEND) {
            self->OnSessionEnding(window, wParam, lParam);
            self->OnPowerSuspend(window, 4, lParam);
        }
        break;
    case kUtMsgProgressStart: self->OnUser20(window, wParam, lParam); break;
    case kUtMsgProgressEnd: self->OnUser21(window, wParam, lParam); break;
    case kUtMsgProgressPause: self->OnUser22(window, wParam, lParam); break;
    case kUtMsgProgressResume: self->OnUser23(window, wParam, lParam); break;
    case kUtMsgDone: self->OnUser24(window, wParam, lParam); break;
    case kUtMsgNotify: self->OnUser25(window, wParam, lParam); break;
    case kUtMsgEnableOk: self->OnUser26(window, wParam, lParam); break;
    case WM_USER + 27: self->OnUser27(window, wParam, lParam); break;
    case WM_USER + 28: self->OnUser28(window, wParam, lParam); break;
    default: break;
    }
    // The handlers' results are not passed on. 0 tells the dialog manager to carry on with its
    // default processing, which for WM_QUERYENDSESSION means agreeing to the shutdown.
    return 0;
}

// Blocks until EndDialog and returns its code, or -1 when the dialog cannot be created. The
// context must be set, because the template comes from its language module.
INT_PTR CUtDialog::runModal(UINT templateId) {
    // An object reused for another loop shows again.
    ended = 0;
    // Cleared before and after the loop, so that the handle StandardSetup registers does not
    // outlive its window.
    UtSetTavinWindow(nullptr);
    const INT_PTR code = DialogBoxParamW(context->languageModule, MAKEINTRESOURCEW(templateId), ownerWindow,
                                         DialogProc, LPARAM(this));
    UtSetTavinWindow(nullptr);
    return code;
}

// A null context gives 399 without showing anything, and the object's own context is then null
// too.
INT_PTR CUtDialog::DoModal(CUtContext* c, HWND owner, UINT templateId) {
    context = c;
    if (!c)
        return 399;
    ownerWindow = owner;
    return runModal(templateId);
}

// Same as DoModal, except that a null context is answered with 2 instead of 399.
INT_PTR CUtDialog::DoModalMessage(CUtContext* c, HWND owner, UINT templateId) {
    return c ? DoModal(c, owner, templateId) : 2;
}

// An override that does not call this has to store `this` in DWLP_USER itself, as StandardSetup
// does, or DialogProc drops the later messages. Returning FALSE makes DialogProc end the dialog
// with IDCANCEL.
BOOL CUtDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    window = w;
    if (!w)
        return FALSE;
    SetWindowLongPtrW(w, DWLP_USER, LONG_PTR(this));
    // Both style helpers work on the `window` member, so it has to be set first. WS_EX_APPWINDOW
    // gives the dialog a taskbar button, which WS_EX_TOOLWINDOW would suppress.
    ModifyStyleEx(WS_EX_LAYERED | WS_EX_TOOLWINDOW, WS_EX_APPWINDOW);
    SetBigIcon(w);
    SetForegroundWindow(w);
    return TRUE;
}

// The place is kept in the context, so the next dialog that uses StandardSetup opens where the
// user left this one.
void CUtDialog::OnMove(HWND w, WPARAM, LPARAM) {
    RECT r;
    if (context && GetWindowRect(w, &r))
        context->dialogX = r.left, context->dialogY = r.top;
}

void CUtDialog::OnPaint(HWND w, WPARAM, LPARAM) {
    PAINTSTRUCT ps;
    BeginPaint(w, &ps);
    EndPaint(w, &ps);
}

void CUtDialog::OnDrawItem(HWND, WPARAM wParam, LPARAM lParam) {
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    if (wParam != 516 || !item || !context || !context->resourceModule)
        return;
    // LoadIconW returns a shared icon, which must not be destroyed. With a width and height of 0,
    // DI_DEFAULTSIZE draws it at the system's icon size.
    if (HICON icon = LoadIconW(context->resourceModule, MAKEINTRESOURCEW(context->GetIconId())))
        DrawIconEx(item->hDC, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE);
}

void CUtDialog::OnClose(HWND w, WPARAM wParam, LPARAM lParam) {
    UtSetTavinWindow(nullptr);
    // OnDestroy runs here and again when EndDialog leads to WM_DESTROY, so an override must stand
    // being called twice.
    OnDestroy(w, wParam, lParam);
    EndDialogHidden(w, IDCANCEL);
}

void CUtDialog::OnSessionEnding(HWND, WPARAM, LPARAM) {
    sessionEnding = 1;
    if (CUtDeviceChannel* channel = UtDialogChannel())
        channel->CloseChannel();
}

// Rewrites each position change before it takes effect: shown while the dialog is live, hidden
// once `ended` is set. A plain hide request on a live dialog is therefore turned back into a show.
void CUtDialog::OnWindowPosChanging(HWND, WPARAM, LPARAM lParam) {
    auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
    if (!pos)
        return;
    if (ended)
        pos->flags = (pos->flags & ~SWP_SHOWWINDOW) | SWP_HIDEWINDOW;
    else
        pos->flags = (pos->flags & ~SWP_HIDEWINDOW) | SWP_SHOWWINDOW;
}

void CUtDialog::SetDefaultButton(HWND button) {
    if (!button)
        return;
    SetWindowLongPtrW(button, GWL_STYLE, GetWindowLongPtrW(button, GWL_STYLE) | BS_DEFPUSHBUTTON);
    // With TRUE as the last argument the first one is a window handle, not a direction. The
    // message is posted, so the focus moves after the current message has been handled.
    PostMessageW(window, WM_NEXTDLGCTL, WPARAM(button), TRUE);
}

void CUtDialog::EndDialogHidden(HWND w, INT_PTR code) {
    // Has to come before SetWindowPos: that call sends WM_WINDOWPOSCHANGING, and
    // OnWindowPosChanging would otherwise turn the hide into a show.
    ended = 1;
    if (!w)
        return;
    SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    Sleep(50);
    EndDialog(w, code);
}

// Without a context or a title id no box appears and the answer is IDOK, so a caller asking a
// yes/no question has to allow for that value. Right-to-left text in either string switches the
// layout of the whole box.
int CUtDialog::ShowMessageBox(UINT textId, UINT type) {
    const UINT titleId = context ? context->GetTitleStringId() : 0;
    if (!titleId)
        return IDOK;
    CUtResString title, text;
    title.LoadString(context->languageModule, titleId);
    text.LoadString(context->languageModule, textId);
    if (UtHasRightToLeftText(title.Get()) || UtHasRightToLeftText(text.Get()))
        type |= MB_RTLREADING | MB_RIGHT;
    return MessageBoxW(window, text.Get() ? text.Get() : u"", title.Get() ? title.Get() : u"", type);
}

// Returns the id of the replacement string with its text in `out`, or `id` itself when the normal
// text applies. An entry is eight WORDs: the id to replace, the replacement's id, the id of the
// region's name, and five ids of texts to insert or append.
UINT CUtDialog::RegionOverride(UINT id, CUtResString& out) {
    if (!context || !context->resourceModule)
        return id;
    HMODULE res = context->resourceModule;
    if (!regionRead_) {
        // Set before the lookup, so a module without the table is searched only once.
        regionRead_ = true;
        HRSRC found = FindResourceW(res, MAKEINTRESOURCEW(kRegionTable), RT_RCDATA);
        const DWORD size = found ? SizeofResource(res, found) : 0;
        const auto* words = found ? static_cast<const WORD*>(LockResource(LoadResource(res, found))) : nullptr;
        if (words && size >= 4) {
            const SHORT count = SHORT(words[0]);
            // Only the entries the resource really holds.
            const SHORT fits = SHORT((size - 4) / 16);
            // The table starts with two 16-bit values, the entry count and the default region's
            // name id, followed by entries of 16 bytes. A resource of 36 bytes holds (36 - 4) / 16
            // = 2 entries, so a stated count of 5 is cut to 2.
            regionCount = count > fits ? fits : count;
            defaultRegionText = SHORT(words[1]);
            regionEntries = words + 2;
        }
    }
    if (regionCount <= 0 || !regionEntries)
        return id;
    // The region the driver's configuration file names.
    WCHAR region[33] = {};
    CUtPrinterConfig config;
    config.SetPrinterName(context->Path(CUtContext::kPrinter));
    if (const WCHAR* ini = config.ResolveIniPath(context->Path(CUtContext::kPrinter))) {
        CUtResString full, section, key;
        // GetPrivateProfileStringW looks for a name without a path in the Windows directory, so a
        // bare name is given the Carekit folder when that is known.
        const bool bare = std::u16string_view(ini).find(u'\\') == std::u16string_view::npos;
        if (bare && context->Path(CUtContext::kCarekitFolder)) {
            full.Assign(context->Path(CUtContext::kCarekitFolder));
            full.Append(u"\\");
            full.Append(ini);
        } else {
            full.Assign(ini);
        }
        section.LoadString(res, 8250);
        key.LoadString(res, 8251);
        GetPrivateProfileStringW(section.Get() ? section.Get() : u"Region Setting", key.Get() ? key.Get() : u"Region",
                                 u"", region, 33, full.Get());
    }
    if (!region[0])
        return id;
    // The first pass wants an entry for this id whose region name equals the configured one
    // exactly, case included. Only if there is none does the second pass take the id's entry for
    // the default region.
    const WORD* winner = nullptr;
    for (int i = 0; i < regionCount && !winner; ++i) {
        const WORD* e = regionEntries + i * 8;
        CUtResString name;
        if (e[0] == id && name.LoadString(res, e[2]) && std::u16string_view(name.Get()) == region)
            winner = e;
    }
    for (int i = 0; i < regionCount && !winner; ++i) {
        const WORD* e = regionEntries + i * 8;
        CUtResString name;
        if (e[0] == id && e[2] == WORD(defaultRegionText) && name.LoadString(res, e[2]))
            winner = e;
    }
    if (!winner)
        return id;
    CUtResString replacement, yes;
    if (!replacement.LoadString(context->languageModule, winner[1]))
        return id;
    // A companion string 50 above the replacement's id says whether the text is a format: for
    // replacement 720 it is string 770. It comes from the resource module, while the texts
    // themselves come from the language module.
    yes.LoadString(res, winner[1] + 50u);
    CUtResString parts[5];
    for (int i = 0; i < 5; ++i)
        parts[i].LoadString(context->languageModule, winner[3 + i]);
    const int formats = countFormats(replacement.Get());
    if (yes.Get() && lstrcmpiW(yes.Get(), u"YES") == 0 && formats > 0) {
        // A part that did not load becomes an empty string, so a placeholder is not given a null
        // pointer. With two "%s" only parts 0 and 1 are used.
        auto p = [&](int i) { return parts[i].Get() ? parts[i].Get() : u""; };
        switch (formats) {
        case 1: out.Format(replacement.Get(), p(0)); break;
        case 2: out.Format(replacement.Get(), p(0), p(1)); break;
        case 3: out.Format(replacement.Get(), p(0), p(1), p(2)); break;
        case 4: out.Format(replacement.Get(), p(0), p(1), p(2), p(3)); break;
        default: out.Format(replacement.Get(), p(0), p(1), p(2), p(3), p(4)); break;
        }
    } else {
        out.Assign(replacement.Get());
        // Parts are appended up to the first one missing: with parts 0 and 2 present and 1 absent,
        // only part 0 is added.
        for (auto& part : parts) {
            if (!part.Get())
                break;
            out.Append(part.Get());
        }
    }
    // An empty result counts as no override, so LoadText falls back to the original string.
    return out.GetLength() > 0 ? winner[1] : id;
}

// Tries the region table first and the language module second. Returns 1 only when some text was
// found; the old content is dropped in either case.
int CUtDialog::LoadText(UINT id, CUtResString& text) {
    text.Assign(nullptr);
    if (RegionOverride(id, text) == id) {
        if (!context)
            return 0;
        text.LoadString(context->languageModule, id);
    }
    return text.GetLength() > 0;
}

// The bits in `clear` go first and those in `set` are added after, so a bit named in both ends up
// set.
int CUtDialog::ModifyStyle(DWORD clear, DWORD set) {
    SetWindowLongPtrW(window, GWL_STYLE, LONG_PTR(set | (DWORD(GetWindowLongPtrW(window, GWL_STYLE)) & ~clear)));
    return 1;
}

int CUtDialog::ModifyStyleEx(DWORD clear, DWORD set) {
    SetWindowLongPtrW(window, GWL_EXSTYLE, LONG_PTR(set | (DWORD(GetWindowLongPtrW(window, GWL_EXSTYLE)) & ~clear)));
    return 1;
}

void CUtDialog::SetBigIcon(HWND w) {
    if (context && context->resourceModule)
        SendMessageW(w, WM_SETICON, ICON_BIG, LPARAM(LoadIconW(context->resourceModule, MAKEINTRESOURCEW(kBigIcon))));
}

void CUtDialog::RemoveSystemMenuItems() {
    HMENU menu = GetSystemMenu(window, FALSE);
    if (!menu)
        return;
    bool any = false;
    // The |= keeps the loop going after the first success, so all four commands are removed. Move
    // and Close stay in the menu.
    for (UINT command : {SC_RESTORE, SC_SIZE, SC_MAXIMIZE, SC_MINIMIZE})
        any |= DeleteMenu(menu, command, MF_BYCOMMAND) != FALSE;
    if (any)
        DrawMenuBar(window);
}

// Disabled as well as hidden, so that the keyboard cannot reach them either. Ids the template
// lacks are passed over.
void CUtDialog::HideOptionalControls(HWND w) {
    auto hide = [w](int id) {
        if (HWND control = GetDlgItem(w, id)) {
            EnableWindow(control, FALSE);
            ShowWindow(control, SW_HIDE);
        }
    };
    for (int id : kOptionalControls)
        hide(id);
    for (int id : kOptionalControls2)
        hide(id);
}

void CUtDialog::CenterOnScreen(HWND w) {
    const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
    RECT r;
    if (cx <= 0 || cy <= 0 || !GetWindowRect(w, &r))
        return;
    int x = (cx - (r.right - r.left)) / 2, y = (cy - (r.bottom - r.top)) / 2;
    x = x > 0 ? x : 0;
    y = y > 0 ? y : 0;
    // A 400x300 dialog on a 1920x1080 screen goes to 760, 390. One that fills the screen in either
    // direction is not moved at all.
    if (x > 0 && y > 0)
        SetWindowPos(w, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

// Meant for the start of a dialog. `window` has to be set before the helpers below, which work on
// it, and controls may be shown only afterwards because this hides the optional ones.
BOOL CUtDialog::StandardSetup(HWND w) {
    if (!context)
        return FALSE;
    window = w;
    if (!w)
        return FALSE;
    UtSetTavinWindow(w);
    SetWindowLongPtrW(w, DWLP_USER, LONG_PTR(this));
    ApplyDialogStyles();
    // A remembered place counts only when both coordinates are above 0. A dialog last seen at the
    // screen's left or top edge, or at negative coordinates on another monitor, is centred again.
    PlaceWindow(context->dialogX > 0 && context->dialogY > 0);
    HideOptionalControls(w);
    SetOperationTitle();
    return TRUE;
}

void CUtDialog::ApplyDialogStyles() {
    // The system menu has to be switched on before its entries are taken out.
    ModifyStyle(0, WS_SYSMENU);
    RemoveSystemMenuItems();
    ModifyStyleEx(WS_EX_TOOLWINDOW, WS_EX_APPWINDOW);
    SetBigIcon(window);
}

void CUtDialog::PlaceWindow(bool atRemembered) {
    if (atRemembered) {
        SetWindowPos(window, nullptr, context->dialogX, context->dialogY, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
        return;
    }
    CenterOnScreen(window);
    RECT r;
    // The centred place is remembered too, so the dialogs that follow open at the same spot.
    if (GetWindowRect(window, &r))
        context->dialogX = r.left, context->dialogY = r.top;
}

void CUtDialog::SetOperationTitle() {
    if (const UINT title = context->GetTitleStringId()) {
        CUtResString text;
        if (text.LoadString(context->languageModule, title))
            SetWindowTextW(window, text.Get());
    }
}

// The owner goes first and the dialog last, which leaves the dialog on top with its owner close
// behind.
void CUtDialog::BringForward() {
    if (ownerWindow)
        SetForegroundWindow(ownerWindow);
    SetForegroundWindow(window);
}

// Undoes HideOptionalControls for one control. A text id of 0 keeps the template's text, while an
// id whose text cannot be loaded empties it.
void CUtDialog::ShowControl(int id, UINT textId) {
    HWND control = GetDlgItem(window, id);
    if (!control)
        return;
    EnableWindow(control, TRUE);
    ShowWindow(control, SW_SHOW);
    if (textId) {
        CUtResString text;
        LoadText(textId, text);
        SetWindowTextW(control, text.Get() ? text.Get() : u"");
    }
}

// Draws a bitmap resource centred in the item, shrunk to fit but not enlarged. The item is first
// filled with the button face colour, and that is all that shows when the bitmap is missing or
// unusable.
void CUtDialog::PaintBitmap(HWND w, const DRAWITEMSTRUCT* item, UINT bitmapId) {
    if (!item)
        return;
    HWND control = item->hwndItem;
    HDC dc = item->hDC ? item->hDC : GetDC(control);
    // Only a DC fetched here is released; one that came with the item belongs to the sender of the
    // message.
    const bool own = !item->hDC;
    RECT target = item->rcItem;
    HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
    FillRect(dc, &target, face);
    HMODULE res = context ? context->resourceModule : nullptr;
    HRSRC found = res ? FindResourceW(res, MAKEINTRESOURCEW(bitmapId), RT_BITMAP) : nullptr;
    const DWORD size = found ? SizeofResource(res, found) : 0;
    const BYTE* bits = found ? static_cast<const BYTE*>(LockResource(LoadResource(res, found))) : nullptr;
    int sw = 0, sh = 0;
    DWORD header = 0;
    int colours = 0, colourBytes = 4;
    if (bits && size >= 12) {
        std::memcpy(&header, bits, 4);
        // A header of 12 bytes is a BITMAPCOREHEADER, whose colour table has 3 bytes per entry
        // instead of 4.
        if (header == 12) {
            const auto* core = reinterpret_cast<const BITMAPCOREHEADER*>(bits);
            sw = core->bcWidth, sh = core->bcHeight;
            colourBytes = 3;
            colours = core->bcBitCount == 24 ? 0 : 1 << core->bcBitCount;
        } else if (size >= sizeof(BITMAPINFOHEADER)) {
            BITMAPINFOHEADER info;
            std::memcpy(&info, bits, sizeof info);
            sw = info.biWidth, sh = info.biHeight < 0 ? -info.biHeight : info.biHeight;
            // A biClrUsed of 0 means the full table for the depth. At 8 bits that is 256 entries
            // or 1024 bytes, so with a 40-byte header the pixels begin at byte 1064. At 24 bits
            // and above there is no table.
            colours = info.biClrUsed ? int(info.biClrUsed) : (info.biBitCount >= 24 ? 0 : 1 << info.biBitCount);
        }
    }
    // Clearing the lowest bit rounds the size down to even: 101 becomes 100, and a size of 1
    // becomes 0 and is rejected below.
    sw &= ~1;
    sh &= ~1;
    const int tw = target.right - target.left, th = target.bottom - target.top;
    if (sw <= 0 || sh <= 0 || tw <= 0 || th <= 0 || header + DWORD(colours * colourBytes) > size) {
        if (own)
            ReleaseDC(control, dc);
        return;
    }
    double scale = 1;
    // The smaller ratio wins, so both sides fit. A 200x100 picture in a 100x80 area has ratios 0.5
    // and 0.8, so it is drawn at 100x50, 15 pixels from the top.
    if (sw > tw || sh > th)
        scale = double(tw) / sw < double(th) / sh ? double(tw) / sw : double(th) / sh;
    const int dw = int(sw * scale), dh = int(sh * scale);
    const int ox = (tw - dw) / 2 > 0 ? (tw - dw) / 2 : 0, oy = (th - dh) / 2 > 0 ? (th - dh) / 2 : 0;
    const BYTE* pixels = bits + header + colours * colourBytes;

    HDC mem = CreateCompatibleDC(dc);
    HBITMAP picture = CreateCompatibleBitmap(dc, tw, th);
    HGDIOBJ old = SelectObject(mem, picture);
    HBRUSH red = CreateSolidBrush(kTransparent);
    RECT all = {0, 0, tw, th};
    FillRect(mem, &all, red);
    DeleteObject(red);
    SetStretchBltMode(mem, HALFTONE);
    StretchDIBits(mem, ox, oy, dw, dh, 0, 0, sw, sh, pixels, reinterpret_cast<const BITMAPINFO*>(bits), DIB_RGB_COLORS,
                  SRCCOPY);
    // The mask: red is the background (1), everything else the picture (0).
    HDC maskDc = CreateCompatibleDC(dc);
    HBITMAP mask = CreateBitmap(tw, th, 1, 1, nullptr);
    HGDIOBJ oldMask = SelectObject(maskDc, mask);
    // Copying from colour to monochrome sets a pixel to 1 where it equals the source DC's
    // background colour, so this call decides what the mask marks.
    SetBkColor(mem, kTransparent);
    BitBlt(maskDc, 0, 0, tw, th, mem, 0, 0, SRCCOPY);
    if (!MaskBlt(dc, target.left, target.top, tw, th, mem, 0, 0, mask, 0, 0, MAKEROP4(SRCCOPY, 0x00AA0029))) {
        // destination AND mask, picture AND NOT mask, OR both.
        HDC back = CreateCompatibleDC(dc);
        HBITMAP backBits = CreateCompatibleBitmap(dc, tw, th);
        HGDIOBJ oldBack = SelectObject(back, backBits);
        BitBlt(back, 0, 0, tw, th, dc, target.left, target.top, SRCCOPY);
        BitBlt(back, 0, 0, tw, th, maskDc, 0, 0, SRCAND);
        // The destination needs the mask as built and the picture needs it inverted, so the
        // inversion has to stand between the two ANDs.
        BitBlt(maskDc, 0, 0, tw, th, nullptr, 0, 0, DSTINVERT);
        BitBlt(mem, 0, 0, tw, th, maskDc, 0, 0, SRCAND);
        BitBlt(back, 0, 0, tw, th, mem, 0, 0, SRCPAINT);
        BitBlt(dc, target.left, target.top, tw, th, back, 0, 0, SRCCOPY);
        SelectObject(back, oldBack);
        DeleteObject(backBits);
        DeleteDC(back);
    }
    // A bitmap cannot be deleted while it is selected into a DC, so the old objects go back first.
    SelectObject(maskDc, oldMask);
    DeleteObject(mask);
    DeleteDC(maskDc);
    SelectObject(mem, old);
    DeleteObject(picture);
    DeleteDC(mem);
    (void)w;
    if (own)
        ReleaseDC(control, dc);
}

// Progress is an estimate from elapsed time: it stays at 0 until both times are known, and reaches
// 100 only when `finished` is set.
void CUtDialog::PaintProgressBar(HWND w, HWND bar) {
    if (!bar)
        bar = GetDlgItem(w, 520);
    if (finished) {
        percent = 100;
    } else if (expectedMs < 0 || startTick < 0) {
        percent = 0, elapsedMs = 0;
    } else if (elapsedMs < expectedMs) {
        elapsedMs = int(DWORD(GetTickCount() - DWORD(startTick)));
        double now = double(elapsedMs) / expectedMs * 100;
        // The estimate stops at 97 until the work is really done. With 60 seconds expected, 15
        // seconds give 25 percent, and 59 seconds would give 98.3 but show 97.
        if (now > 97)
            now = 97;
        // The value only moves up here, so a longer expected time set midway does not make the bar
        // run backwards.
        if (now > percent)
            percent = now;
    } else {
        percent = 97;
    }
    if (!bar)
        return;
    // The control is measured once and the result reused. A bar 250 pixels wide gives 2.5 pixels
    // per percent, so 40 percent fills 100 pixels.
    if (!barReady) {
        GetClientRect(bar, &barRect);
        pixelsPerPercent = (barRect.right - barRect.left) / 100.0;
        if (pixelsPerPercent == 0)
            pixelsPerPercent = 1;
        barReady = 1;
    }
    HDC dc = GetDC(bar);
    HBRUSH caption = GetSysColorBrush(COLOR_ACTIVECAPTION);
    if (finished) {
        FillRect(dc, &barRect, caption);
    } else if (percent > 0) {
        RECT done = barRect, rest = barRect;
        done.right = barRect.left + int(percent * pixelsPerPercent);
        rest.left = done.right;
        FillRect(dc, &done, caption);
        FillRect(dc, &rest, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    ReleaseDC(bar, dc);
}

// Frames are bitmaps numbered without a gap from 6510, and the first missing id ends the search.
// With none found all three fields stay 0, which makes StepFrame do nothing.
void CUtDialog::FindFrames() {
    firstFrame = lastFrame = currentFrame = 0;
    HMODULE res = context ? context->resourceModule : nullptr;
    for (UINT id = 6510; res && FindResourceW(res, MAKEINTRESOURCEW(id), RT_BITMAP); ++id)
        lastFrame = id;
    if (lastFrame)
        firstFrame = currentFrame = 6510;
}

void CUtDialog::StepFrame() {
    if (!firstFrame)
        return;
    // After the last frame the first follows again. Nothing is drawn here: the picture control is
    // only marked for repainting.
    currentFrame = currentFrame >= lastFrame ? firstFrame : currentFrame + 1;
    if (HWND picture = GetDlgItem(window, 517))
        InvalidateRect(picture, nullptr, TRUE);
}

// The worker dialog.

DWORD WINAPI CUtWorkerDialog::threadBody(LPVOID self) {
    static_cast<CUtWorkerDialog*>(self)->WorkerMain();
    return 0;
}

// Starts the worker, runs the dialog and returns only when both have ended. 2 means no context,
// device library or event; 399 means the thread could not be started.
INT_PTR CUtWorkerDialog::DoModal(CUtContext* c, HWND owner, UINT templateId) {
    context = c;
    if (!c || !c->deviceLibraryPresent)
        return 2;
    CUtResString name;
    UtEventName(eventName_, name);
    // Auto-reset and initially unset: each signal lets one wait in Notify through and is then used
    // up.
    workerEvent = CreateEventW(nullptr, FALSE, FALSE, name.Get());
    if (!workerEvent)
        return 2;
    // The lock and the flags below have to be ready before the thread starts, because the worker
    // may use them at once. If the thread cannot be created the lock stays, and the next call
    // reuses it.
    if (!lockReady_) {
        InitializeCriticalSection(&lock_);
        lockReady_ = true;
    }
    gone_ = answered_ = false;
    dialogClosed = 0;
    // The worker runs before the dialog's window exists. As long as `window` is not a live window,
    // Notify answers with the stop request.
    workerThread = CreateThread(nullptr, 0, threadBody, this, 0, nullptr);
    if (!workerThread) {
        CloseHandle(workerEvent);
        workerEvent = nullptr;
        context = nullptr;
        return 399;
    }
    ownerWindow = owner;
    const INT_PTR code = runModal(templateId);
    dialogClosed = 1;
    // From now on a notification finds no dialog: the worker gets the stop request without waiting.
    // An answer given before the dialog ended (the notification that ended it) stays the worker's.
    EnterCriticalSection(&lock_);
    gone_ = true;
    if (!answered_)
        request_ = kUtStopRequest;
    LeaveCriticalSection(&lock_);
    // Wakes a worker already waiting in Notify. If none is waiting the event stays set and the
    // next wait passes at once.
    SetEvent(workerEvent);
    // A notification the worker sent before it saw the dialog gone waits for this thread: messages are
    // taken while the worker ends.
    while (MsgWaitForMultipleObjects(1, &workerThread, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }
    CloseHandle(workerThread);
    CloseHandle(workerEvent);
    workerThread = workerEvent = nullptr;
    DeleteCriticalSection(&lock_);
    lockReady_ = false;
    return code;
}

// Called on the worker's thread: hands `code` to the dialog and blocks until it is answered. Once
// the dialog has gone it returns the stop request at once, which tells the worker to finish.
int CUtWorkerDialog::Notify(int code) {
    EnterCriticalSection(&lock_);
    const bool gone = gone_;
    LeaveCriticalSection(&lock_);
    if (gone || !IsWindow(window))
        return kUtStopRequest;
    SendMessageW(window, kUtMsgNotify, WPARAM(code), 0);
    // DoModal signals this event too when the dialog closes, so the wait ends even if the window
    // vanished before the message reached it.
    WaitForSingleObject(workerEvent, INFINITE);
    EnterCriticalSection(&lock_);
    const int answer = request_;
    // The answer is now collected. If the dialog went meanwhile, the stored request becomes the
    // stop request, so an earlier answer is not handed out again.
    answered_ = false;
    if (gone_)
        request_ = kUtStopRequest;
    LeaveCriticalSection(&lock_);
    return answer;
}

// Releases the worker waiting in Notify, so each notification needs one call. After the dialog has
// gone the request is left alone, which keeps the stop request in place, but the event is still
// signalled.
void CUtWorkerDialog::Answer(int request) {
    EnterCriticalSection(&lock_);
    if (!gone_) {
        request_ = request;
        answered_ = true;
    }
    LeaveCriticalSection(&lock_);
    SetEvent(workerEvent);
}

// 200 ends the dialog with IDOK and 201 with IDCANCEL; other codes leave it open. The worker is
// answered 0 in each case.
int CUtWorkerDialog::AnswerFor(HWND w, int code) {
    if (code == 200 || code == 201)
        EndDialogHidden(w, code == 200 ? IDOK : IDCANCEL);
    return 0;
}

LRESULT CUtWorkerDialog::OnUser25(HWND w, WPARAM wParam, LPARAM) {
    // The answer is stored even when AnswerFor has just ended the dialog: the modal loop returns
    // only after this handler, so `gone_` is still false. DoModal then sees `answered_` and leaves
    // the 0 for the worker.
    Answer(AnswerFor(w, int(wParam)));
    return 0;
}
