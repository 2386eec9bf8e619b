// Dialog boxes from templates, the dialog manager's keyboard and item functions, and message boxes.
#include "internal.h"
#include "display/presenter.h"

#include <atomic>

#include "text/codepage.h"
#include "vkr/gdi.h"
#include "vkr/log.h"
#include "vkr/resource_access.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/gdi.h"
#include "vkr/win/resources.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace vkr::user {

// Message box answers given ahead by the robot, and whether boxes wait for the robot instead.
// Never destroyed, as the window state (window.cpp).
std::mutex& gBoxLock = *new std::mutex;
// Used first in, first out: MessageBoxExW takes one answer from the front for each box it is asked
// to show, and a queued answer wins over gHoldBoxes.
std::deque<int>& gQueuedAnswers = *new std::deque<int>;
// Matters only while the queue is empty; a box is then shown even where a default answer would
// otherwise have been given.
bool gHoldBoxes = false;
// A box is recorded after its answer is known, so one still open is not in the list, and a box
// raised from within another comes before the outer one.
std::vector<BoxRecord>& gBoxes = *new std::vector<BoxRecord>;

namespace {

// What the dialog manager keeps for each dialog window, reached through controlState<DialogState>.
// createDialog fills in the font, the units and the first default button; dialogProc keeps the
// rest up to date.
struct DialogState : ControlState {
    ~DialogState() override {
        if (font)
            DeleteObject(font);
    }
    // The control Enter presses when the focus is not on a push button. It starts as IDOK, is
    // replaced by the template's first BS_DEFPUSHBUTTON, and later changes through DM_SETDEFID.
    int defId = IDOK;
    HFONT font = nullptr;     // the template's font, the dialog manager's own
    SIZE units{6, 13};        // the font's base units: four horizontal and eight vertical dialog units
    HWND lastFocus = nullptr; // the control that had the focus when the dialog was last deactivated
};

// The font a DS_SETFONT template names, at the screen's resolution.
HFONT templateFont(const resources::DialogTemplate& t) {
    display::start(); // the display's resolution is known before the font is made at it
    if (!t.hasFont)
        return nullptr;
    HDC screen = GetDC(nullptr);
    int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen)
        ReleaseDC(nullptr, screen);
    // A negative height asks for the character height without internal leading, which is what a
    // point size means. With 8 points at 96 dpi, MulDiv(8, 96, 72) is 11, so the height passed is
    // -11. The caller owns the font.
    return CreateFontW(-MulDiv(t.pointSize, dpi, 72), 0, 0, 0, t.weight, t.italic, FALSE, FALSE, t.charset,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                       t.face.c_str());
}

// A dialog's base units come from its font as the dialog manager measures it: the mean width of the
// letters, rounded, and the character height. Without a font, the system font's of this layer.
SIZE baseUnits(HFONT font) {
    SIZE units{6, 13};
    // Without a font the fixed 6 by 13 is scaled to the screen, so at 192 dpi the units are 12 by
    // 26.
    if (!font)
        return SIZE{MulDiv(units.cx, gdi::screenDpi(), 96), MulDiv(units.cy, gdi::screenDpi(), 96)};
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE letters{};
    TEXTMETRICW tm{};
    // The 52 letters are halved with rounding: a total width of 338 gives 338 / 26 = 13, then (13
    // + 1) / 2 = 7, the rounded form of the mean 6.5. If a measurement fails or comes out as zero,
    // the units stay 6 by 13, so no dialog collapses to nothing.
    if (GetTextExtentPoint32W(dc, u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", 52, &letters) &&
        GetTextMetricsW(dc, &tm) && letters.cx > 0 && tm.tmHeight > 0)
        units = SIZE{(letters.cx / 26 + 1) / 2, tm.tmHeight};
    // The old font goes back in first: a font still selected into a device context cannot be
    // deleted, and this one is deleted later by its owner.
    SelectObject(dc, old);
    DeleteDC(dc);
    return units;
}

// A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of the base
// height, rounded to the nearest pixel. With base units 6 by 13, a button of 50 by 14 units
// becomes 75 by 23 pixels (22.75 rounded up).
int toPixelsX(int units, SIZE base = SIZE{6, 13}) {
    return MulDiv(units, base.cx, 4);
}
int toPixelsY(int units, SIZE base = SIZE{6, 13}) {
    return MulDiv(units, base.cy, 8);
}

// A template names a control's class either by text or by one of the predefined ordinals 0x80 to
// 0x85. An ordinal outside that range gives a Static, so the item still gets a window.
std::u16string itemClass(const resources::NameOrOrdinal& c) {
    if (!c.isOrdinal)
        return c.text;
    switch (c.ordinal) {
    case 0x80:
        return u"Button";
    case 0x81:
        return u"Edit";
    case 0x82:
        return u"Static";
    case 0x83:
        return u"ListBox";
    case 0x84:
        return u"ScrollBar";
    case 0x85:
        return u"ComboBox";
    }
    return u"Static";
}

// For these messages the dialog procedure's return value is itself the answer, zero included. For
// the others it only says whether the message was handled, and the answer is read from
// DWLP_MSGRESULT.
bool returnsDirectly(UINT msg) {
    switch (msg) {
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_INITDIALOG:
    case WM_QUERYDRAGICON:
        return true;
    }
    return false;
}

// Returns a copy taken under the lock, so callers can send messages to the children, which may
// create or destroy windows, without holding the lock or walking a list that changes. An unknown
// handle gives an empty list.
std::vector<HWND> childrenOf(HWND h) {
    std::lock_guard g(lock());
    auto w = findLocked(h);
    return w ? w->children : std::vector<HWND>{};
}

DWORD styleOf(HWND h) {
    return (DWORD)GetWindowLongPtrW(h, GWL_STYLE);
}

} // namespace

// The window procedure behind a dialog. The application's DLGPROC sees each message first; what it
// leaves unhandled gets the dialog manager's own behaviour below, and the remainder goes to
// DefWindowProcW.
LRESULT CALLBACK dialogProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto proc = (DLGPROC)GetWindowLongPtrW(h, DWLP_DLGPROC);
    if (proc) {
        INT_PTR r = proc(h, msg, wp, lp);
        if (returnsDirectly(msg))
            return r;
        // The procedure may have destroyed the dialog while handling the message, and then there
        // is no DWLP_MSGRESULT left to read.
        if (r)
            return IsWindow(h) ? GetWindowLongPtrW(h, DWLP_MSGRESULT) : 0;
    }
    // An unhandled message can also come back with the window gone; the cases below need its state
    // and children.
    if (!IsWindow(h))
        return 0;
    switch (msg) {
    case WM_CLOSE: {
        HWND cancel = GetDlgItem(h, IDCANCEL);
        // A disabled Cancel button also blocks the close box. Without any Cancel button the
        // command is still posted, with a null control handle, so the dialog procedure can decide.
        if (cancel && !IsWindowEnabled(cancel))
            return 0;
        PostMessageW(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)cancel);
        return 0;
    }
    case DM_GETDEFID: {
        auto w = find(h);
        auto* s = controlState<DialogState>(h);
        (void)w;
        // The high word tells the asker that the low word holds an id; IsDialogMessageW takes just
        // the low word.
        return s ? MAKELRESULT(s->defId, DC_HASDEFID) : 0;
    }
    case DM_SETDEFID: {
        auto* s = controlState<DialogState>(h);
        // Only plain and default push buttons change their look; a check box or owner-drawn button
        // named here becomes the default without losing its type. The new button's style is read
        // after the old one was reset, so naming the present default again leaves it drawn as the
        // default.
        HWND old = GetDlgItem(h, s->defId), now = GetDlgItem(h, (int)wp);
        if (old && (styleOf(old) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            SendMessageW(old, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        if (now && (styleOf(now) & BS_TYPEMASK) == BS_PUSHBUTTON)
            SendMessageW(now, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        s->defId = (int)wp;
        return TRUE;
    }
    case WM_NEXTDLGCTL: {
        // A dialog moves its focus this way, often posted from WM_INITDIALOG to pass over the first tab
        // stop: the control named, or the next (wParam 0) or previous tab stop from the focus.
        HWND to = LOWORD(lp) ? (HWND)wp : GetNextDlgTabItem(h, GetFocus(), wp != 0);
        // A handle that is neither the dialog nor something inside it is ignored, so the message
        // cannot take the focus out of the dialog.
        if (to && (to == h || IsChild(h, to))) {
            SetFocus(to);
            // Controls that report a text selection, such as edit fields, get all their text
            // selected, so that typing replaces it.
            if (SendMessageW(to, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
                SendMessageW(to, EM_SETSEL, 0, -1);
        }
        return 0;
    }
    case WM_SETFOCUS: {
        // The dialog itself takes no keys: the focus goes on to the control that last had it, or to its
        // first tab stop, as when a view's form is given the focus on entering it.
        auto* s = controlState<DialogState>(h);
        HWND to = s->lastFocus;
        // The remembered control may have been destroyed, moved elsewhere, hidden or disabled
        // since, so it is checked again before use.
        if (!to || !IsChild(h, to) || !IsWindowVisible(to) || !IsWindowEnabled(to))
            to = GetNextDlgTabItem(h, nullptr, FALSE);
        // With no tab stop at all the focus stays on the dialog itself.
        if (to && to != h)
            SetFocus(to);
        return 0;
    }
    case WM_ACTIVATE: {
        // Deactivated, it keeps where its focus was; active again, the focus goes back there.
        auto* s = controlState<DialogState>(h);
        HWND focus = GetFocus();
        const bool inside = focus && (focus == h || IsChild(h, focus));
        if (LOWORD(wp) == WA_INACTIVE) {
            // When the dialog itself has the focus there is no control to remember, and the
            // earlier one is kept.
            if (inside && focus != h)
                s->lastFocus = focus;
        } else if (!inside && s->lastFocus && IsChild(h, s->lastFocus) && IsWindowVisible(s->lastFocus) &&
                   IsWindowEnabled(s->lastFocus))
            SetFocus(s->lastFocus);
        break;
    }
    // Reached only when there is no dialog procedure, since its answer to this message is returned
    // directly above. Zero tells createDialog to leave the focus alone.
    case WM_INITDIALOG:
        return 0;
    case WM_ERASEBKGND: {
        // The dialog's brush (its procedure's answer to WM_CTLCOLORDLG), else the face colour, as the
        // dialog looks before it was ever painted.
        auto brush = (HBRUSH)SendMessageW(h, WM_CTLCOLORDLG, wp, (LPARAM)h);
        RECT c{};
        GetClientRect(h, &c);
        FillRect((HDC)wp, &c, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
        return TRUE;
    }
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// Builds a dialog and its controls from a parsed template, for the modal and modeless entry points
// alike. The order is window, dialog procedure, font, controls, WM_INITDIALOG, focus, and only
// then showing. It returns null if the window or a required control cannot be made, or if the
// dialog is destroyed during WM_INITDIALOG.
HWND createDialog(HINSTANCE inst, const resources::DialogTemplate& t, std::u16string templateName,
                  HWND parent, DLGPROC proc, LPARAM param) {
    registerSystemClasses();
    std::u16string cls = t.windowClass.present && !t.windowClass.isOrdinal ? t.windowClass.text : u"#32770";
    // Kept hidden until the end, so the controls are created and WM_INITDIALOG can rearrange them
    // without the user watching; t.style still says whether to show it.
    DWORD style = t.style & ~WS_VISIBLE;
    HFONT font = templateFont(t);
    const SIZE base = baseUnits(font);
    // A dialog made to sit inside another (a form, a page) lends its controls to the outer tab order.
    const DWORD exStyle = t.exStyle | ((t.style & DS_CONTROL) ? WS_EX_CONTROLPARENT : 0);
    HWND h = CreateWindowExW(exStyle, cls.c_str(), t.title.c_str(), style, toPixelsX(t.x, base),
                             toPixelsY(t.y, base), toPixelsX(t.cx, base), toPixelsY(t.cy, base), parent,
                             nullptr, inst, nullptr);
    if (!h) {
        // No window state has taken the font over yet, so it has to be deleted here.
        if (font)
            DeleteObject(font);
        return nullptr;
    }
    if (auto w = find(h)) {
        std::lock_guard g(lock());
        // MapDialogRect looks for this mark before it uses the dialog's own base units.
        w->dialog = true;
        w->templateName = std::move(templateName);
        // A class named by the template may reserve less window memory than a dialog needs, so
        // there must be room before DWLP_DLGPROC is stored just below.
        if (w->extra.size() < DLGWINDOWEXTRA)
            w->extra.resize(DLGWINDOWEXTRA + 2);
    }
    // Set only once the window exists, so the dialog procedure sees none of the messages sent
    // during creation.
    SetWindowLongPtrW(h, DWLP_DLGPROC, (LONG_PTR)proc);
    auto* state = controlState<DialogState>(h);
    // As the dialog manager does: the dialog and each control are told the template's font before
    // WM_INITDIALOG.
    state->font = font;
    // The state now owns the font and deletes it in its destructor, which is why the failure path
    // further down destroys just the window.
    state->units = base;
    if (state->font) {
        // The dialog manager keeps the font whatever the dialog procedure answers to its notice.
        if (auto w = find(h)) {
            std::lock_guard g(lock());
            w->font = state->font;
        }
        SendMessageW(h, WM_SETFONT, (WPARAM)state->font, FALSE);
    }
    bool haveDefault = false;
    for (const auto& item : t.items) {
        std::u16string ic = itemClass(item.windowClass);
        // A title given as an ordinal is a resource number rather than text; it is left empty here
        // and used for the picture below.
        std::u16string title = item.title.present && !item.title.isOrdinal ? item.title.text : u"";
        DWORD is = item.style | WS_CHILD;
        HWND c = CreateWindowExW(item.exStyle, ic.c_str(), title.c_str(), is, toPixelsX(item.x, base),
                                 toPixelsY(item.y, base), toPixelsX(item.cx, base), toPixelsY(item.cy, base),
                                 h, (HMENU)(uintptr_t)(WORD)item.id, inst,
                                 item.extra.empty() ? nullptr : (LPVOID)item.extra.data());
        if (!c) {
            // With DS_NOFAILCREATE a control that cannot be created, for example because its class
            // is not registered, is left out and the rest of the dialog goes on. Without it one
            // such control makes the whole dialog fail.
            if (t.style & DS_NOFAILCREATE)
                continue;
            DestroyWindow(h);
            return nullptr;
        }
        if (state->font)
            SendMessageW(c, WM_SETFONT, (WPARAM)state->font, FALSE);
        // A picture static names its bitmap or icon in its title, by number or by name.
        const UINT kind = item.style & SS_TYPEMASK;
        // The type bits mean something different in each class, so the class is checked along with
        // them: the same low bits in a button's style would name a kind of button.
        if (equalsNoCase(ic, u"Static") && (kind == SS_BITMAP || kind == SS_ICON) && item.title.present &&
            (item.title.isOrdinal || !item.title.text.empty())) {
            LPCWSTR name =
                item.title.isOrdinal ? MAKEINTRESOURCEW(item.title.ordinal) : item.title.text.c_str();
            if (kind == SS_BITMAP) {
                if (HANDLE picture = LoadImageW(inst, name, IMAGE_BITMAP, 0, 0, 0)) {
                    SendMessageW(c, STM_SETIMAGE, IMAGE_BITMAP, (LPARAM)picture);
                    SetPropW(c, kTemplateImageProp, picture);
                }
            } else if (HICON icon = LoadIconW(inst, name)) {
                SendMessageW(c, STM_SETICON, (WPARAM)icon, 0);
            }
        }
        // Only the first default push button counts; later ones keep their look but do not replace
        // the id.
        if (!haveDefault && equalsNoCase(ic, u"Button") && (item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            state->defId = (int)(WORD)item.id;
            haveDefault = true;
        }
    }
    // This works while the dialog is still hidden, because the tab order looks at each control's
    // own WS_VISIBLE style and not at whether it can be seen on the screen.
    HWND first = GetNextDlgTabItem(h, nullptr, FALSE);
    LRESULT focus = SendMessageW(h, WM_INITDIALOG, (WPARAM)first, param);
    // The dialog procedure may destroy the dialog during WM_INITDIALOG, and callers must not be
    // given a dead handle.
    if (!IsWindow(h))
        return nullptr;
    // A nonzero answer asks for the focus to go to the first tab stop; zero means the procedure
    // placed the focus itself, or wants it left alone. The procedure may also have destroyed that
    // control.
    if (focus && first && IsWindow(first))
        SetFocus(first);
    if (t.style & WS_VISIBLE)
        ShowWindow(h, SW_SHOWNORMAL);
    return h;
}

// Finds and parses a dialog resource. The id becomes the dialog's templateName: the name itself,
// or "#" and the number for an integer resource, so MAKEINTRESOURCE(101) gives "#101".
bool loadTemplate(HINSTANCE inst, LPCWSTR name, resources::DialogTemplate& t, std::u16string& id) {
    const uint8_t* data = nullptr;
    DWORD size = 0;
    if (!resources::find(inst, RT_DIALOG, name, 0, &data, &size))
        return false;
    if (!resources::parseDialogTemplate(data, size, t)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return false;
    }
    id = IS_INTRESOURCE(name) ? u"#" + toUtf16(std::to_string((ULONG_PTR)name)) : std::u16string(name);
    return true;
}

namespace {
// Counts every modal loop ever started, message boxes included, and is not lowered when a loop
// ends. A caller can compare two readings to learn whether one was entered in between.
std::atomic<unsigned> g_modalLoops{0};
} // namespace

unsigned modalLoopsEntered() {
    return g_modalLoops.load();
}

// Runs the message loop of a dialog that already exists until EndDialog marks it, its window
// disappears or the thread is told to quit, then destroys the window. The result is the one given
// to EndDialog, or -1 if the window was gone before it could be read.
INT_PTR runModal(HWND h, HWND owner) {
    ++g_modalLoops;
    bool disabled = false;
    // The owner is disabled only if it was enabled, and only then enabled again at the end. A
    // dialog opened over an owner that another modal dialog has already disabled thus leaves it
    // disabled for that outer dialog.
    if (owner && IsWindowEnabled(owner)) {
        EnableWindow(owner, FALSE);
        disabled = true;
    }
    if (IsWindow(h))
        ShowWindow(h, SW_SHOWNORMAL);
    for (;;) {
        // The window is looked up anew each time round, since any dispatched message may have
        // destroyed it. The test comes before the wait, so a dialog ended during WM_INITDIALOG
        // does not sit waiting for input.
        auto w = find(h);
        if (!w)
            break;
        {
            // Held only for the test: GetMessageW below can block for as long as the user takes,
            // and dispatched messages need the lock themselves.
            std::lock_guard g(lock());
            if (w->ended)
                break;
        }
        MSG m;
        if (!GetMessageW(&m, nullptr, 0, 0)) {
            // WM_QUIT ends this loop but is meant for the thread's outermost one, so it is posted
            // again for the loop outside to find.
            PostQuitMessage((int)m.wParam);
            break;
        }
        // Message filter hooks see the message before the dialog's keyboard handling, and a
        // message they take goes no further.
        if (callMessageFilter(&m, MSGF_DIALOGBOX))
            continue;
        if (!IsDialogMessageW(h, &m)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    INT_PTR result = -1;
    // Read before DestroyWindow, as the result is stored with the window.
    if (auto w = find(h)) {
        std::lock_guard g(lock());
        result = w->endResult;
    }
    // The owner has to be enabled before the dialog is destroyed; a disabled window cannot be
    // activated, and the activation would pass to some other window.
    if (disabled)
        EnableWindow(owner, TRUE);
    if (IsWindow(h))
        DestroyWindow(h);
    return result;
}

} // namespace vkr::user

using namespace vkr;
using namespace vkr::user;

INT_PTR DialogBoxParamW(HINSTANCE inst, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    resources::DialogTemplate t;
    std::u16string id;
    if (!loadTemplate(inst, name, t, id))
        return -1;
    // A modal dialog must be a top-level window. As a child it would have a parent but no owner,
    // and runModal would have nothing to disable.
    t.style &= ~WS_CHILD;
    HWND h = createDialog(inst, t, id, parent, proc, param);
    if (!h)
        return -1;
    return runModal(h, GetAncestor(h, GA_ROOTOWNER) == h ? GetWindow(h, GW_OWNER) : GetWindow(h, GW_OWNER));
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE inst, LPCDLGTEMPLATEW tmpl, HWND parent, DLGPROC proc,
                                LPARAM param) {
    resources::DialogTemplate t;
    // A null or unreadable template gives -1 with ERROR_INVALID_PARAMETER, whereas the modeless
    // form below returns a null handle.
    if (!tmpl || !resources::parseDialogTemplate(tmpl, 0x10000, t)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    HWND h = createDialog(inst, t, u"", parent, proc, param);
    return h ? runModal(h, GetWindow(h, GW_OWNER)) : -1;
}

HWND CreateDialogParamW(HINSTANCE inst, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    resources::DialogTemplate t;
    std::u16string id;
    if (!loadTemplate(inst, name, t, id))
        return nullptr;
    // No loop is run here: the caller owns the dialog, pumps its messages, usually through
    // IsDialogMessageW, and destroys it.
    return createDialog(inst, t, id, parent, proc, param);
}

// The template's size is not known; the reader stops where the template's own counts say it ends.
HWND CreateDialogIndirectParamW(HINSTANCE inst, LPCDLGTEMPLATEW tmpl, HWND parent, DLGPROC proc,
                                LPARAM param) {
    resources::DialogTemplate t;
    if (!tmpl || !resources::parseDialogTemplate(tmpl, 0x10000, t)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return createDialog(inst, t, u"", parent, proc, param);
}

// Destroys nothing itself: it stores the result, marks the dialog as ended and hides it. runModal
// notices the mark, returns the result and destroys the window, so the dialog procedure can go on
// using the handle after this call. A modeless dialog is merely hidden.
BOOL EndDialog(HWND h, INT_PTR result) {
    auto w = find(h);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard g(lock());
        w->ended = true;
        w->endResult = result;
    }
    ShowWindow(h, SW_HIDE);
    // Wakes the modal loop when the end came from a send served inside its wait.
    PostMessageW(h, WM_NULL, 0, 0);
    notifyChanged();
    return TRUE;
}

LRESULT DefDlgProcW(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return dialogProc(h, msg, wp, lp);
}

namespace {

// Folds only the letters A to Z; other characters, accented letters included, must match exactly.
bool lowerEqual(char16_t a, char16_t b) {
    auto low = [](char16_t c) { return c >= u'A' && c <= u'Z' ? (char16_t)(c + 32) : c; };
    return low(a) == low(b);
}

// The first control of the dialog (in tab order, pages' controls included) whose text marks ch with "&".
HWND mnemonicControl(HWND parent, char16_t ch) {
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        // A hidden or disabled control is passed over together with everything inside it.
        if (!IsWindowVisible(c) || !IsWindowEnabled(c))
            continue;
        WCHAR text[256] = {};
        GetWindowTextW(c, text, 256);
        for (int i = 0; text[i] && text[i + 1]; ++i) {
            if (text[i] != u'&')
                continue;
            // A doubled "&" is a literal ampersand and marks nothing. In "Save && &Quit" the pair
            // is skipped and the mark found is Q.
            if (text[i + 1] == u'&') {
                ++i;
                continue;
            }
            if (lowerEqual(text[i + 1], ch))
                return c;
            // Only the first real mark in a text counts.
            break;
        }
        if (HWND inner = GetWindow(c, GW_CHILD) ? mnemonicControl(c, ch) : nullptr)
            return inner;
    }
    return nullptr;
}

// Alt and a marked letter: a button is pressed (a check box or radio button chosen), a label gives the
// focus to the control after it.
bool playMnemonic(HWND dlg, char16_t ch) {
    HWND c = mnemonicControl(dlg, ch);
    if (!c)
        return false;
    WCHAR cls[32] = {};
    GetClassNameW(c, cls, 32);
    const DWORD style = styleOf(c);
    // A group box has the Button class but cannot be pressed, so it is treated as a label and
    // hands the focus on.
    if (equalsNoCase(cls, u"Button") && (style & BS_TYPEMASK) != BS_GROUPBOX) {
        SetFocus(c);
        SendMessageW(c, BM_CLICK, 0, 0);
    } else if (HWND next = GetNextDlgTabItem(dlg, c, FALSE))
        SetFocus(next);
    // The key counts as used even if no focus moved, so the caller does not dispatch it as well.
    return true;
}

} // namespace

// Gives a dialog its keyboard behaviour, and dispatches whatever else belongs to the dialog or its
// controls. TRUE means the message has been dealt with completely, so the caller must not
// translate or dispatch it again; FALSE leaves a message for some other window to the caller.
BOOL IsDialogMessageW(HWND dlg, LPMSG m) {
    if (!m || !dlg || (m->hwnd != dlg && !IsChild(dlg, m->hwnd)))
        return FALSE;
    if (m->message == WM_SYSCHAR && playMnemonic(dlg, (char16_t)m->wParam))
        return TRUE;
    HWND focus = GetFocus();
    // The focused control is asked which keys it wants for itself; its answer decides below
    // whether Tab and Enter are the dialog's or its own.
    LRESULT code = focus ? SendMessageW(focus, WM_GETDLGCODE, m->wParam, (LPARAM)m) : 0;
    if (m->message == WM_KEYDOWN) {
        switch (m->wParam) {
        case VK_TAB:
            if (!(code & (DLGC_WANTTAB | DLGC_WANTALLKEYS))) {
                if (HWND next = GetNextDlgTabItem(dlg, focus, (GetKeyState(VK_SHIFT) & 0x8000) != 0))
                    SetFocus(next);
                return TRUE;
            }
            break;
        case VK_RETURN:
            // A control keeps Enter only if it wants all keys and also has ES_WANTRETURN. A
            // multiline edit field without that style therefore still lets Enter press the default
            // button.
            if (!(code & DLGC_WANTALLKEYS) || !(styleOf(focus) & ES_WANTRETURN)) {
                int id;
                // A focused push button takes Enter itself, whichever button is the default.
                if (code & DLGC_DEFPUSHBUTTON || code & DLGC_UNDEFPUSHBUTTON)
                    id = GetDlgCtrlID(focus);
                else
                    id = LOWORD(SendMessageW(dlg, DM_GETDEFID, 0, 0));
                HWND b = GetDlgItem(dlg, id);
                // A disabled button is not pressed, but the key is still used up. If no control
                // has the id the command is sent all the same, with a null handle, so a dialog
                // without an OK button can still react to IDOK.
                if (!b || IsWindowEnabled(b))
                    SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)b);
                return TRUE;
            }
            break;
        case VK_ESCAPE: {
            // Escape does not depend on the focused control's answer: it is sent as IDCANCEL even
            // when that control wants all keys.
            HWND b = GetDlgItem(dlg, IDCANCEL);
            if (!b || IsWindowEnabled(b))
                SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)b);
            return TRUE;
        }
        }
    }
    // As characters, Tab and Escape reach only a control that wants all keys, so they do not end
    // up as text in others.
    if (m->message == WM_CHAR && (m->wParam == VK_TAB || m->wParam == VK_ESCAPE) &&
        !(code & DLGC_WANTALLKEYS))
        return TRUE;
    TranslateMessage(m);
    DispatchMessageW(m);
    return TRUE;
}

// Looks only at direct children, and the first one with the id wins if several share it. Ids are
// compared by their low 16 bits, so asking for -1 finds a control created with 0xFFFF.
HWND GetDlgItem(HWND dlg, int id) {
    std::lock_guard g(lock());
    auto w = findLocked(dlg);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    for (HWND c : w->children)
        if (auto cw = findLocked(c); cw && (int)(WORD)cw->id == (int)(WORD)id)
            return c;
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

int GetDlgCtrlID(HWND h) {
    auto w = find(h);
    // For a window that is not a child the same field does not hold a control id, so the answer is
    // 0.
    return w && (w->style & WS_CHILD) ? (int)w->id : 0;
}

UINT GetDlgItemTextW(HWND dlg, int id, LPWSTR out, int max) {
    // Emptied first, so the caller reads an empty string and not old contents when the control
    // does not exist.
    if (out && max > 0)
        out[0] = 0;
    HWND c = GetDlgItem(dlg, id);
    return c ? (UINT)GetWindowTextW(c, out, max) : 0;
}

BOOL SetDlgItemTextW(HWND dlg, int id, LPCWSTR text) {
    HWND c = GetDlgItem(dlg, id);
    return c ? SetWindowTextW(c, text) : FALSE;
}

// Reads a decimal number with optional spaces around it and, if signed, a leading minus. Other
// text, no digits or a number out of range gives 0 with *ok FALSE, so only ok tells such a failure
// from a real 0: "12 " gives 12, "12a" fails.
UINT GetDlgItemInt(HWND dlg, int id, BOOL* ok, BOOL isSigned) {
    if (ok)
        *ok = FALSE;
    HWND c = GetDlgItem(dlg, id);
    if (!c)
        return 0;
    WCHAR buf[64];
    GetWindowTextW(c, buf, 64);
    const WCHAR* p = buf;
    while (*p == u' ')
        ++p;
    bool neg = false;
    if (isSigned && *p == u'-') {
        neg = true;
        ++p;
    }
    if (*p < u'0' || *p > u'9')
        return 0;
    uint64_t v = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
        v = v * 10 + (*p - u'0');
        // The limit is checked after every digit, so v cannot overflow however long the text is.
        // For signed numbers the negative limit is one higher: "-2147483648" passes and
        // "2147483648" fails.
        if (v > (isSigned ? (neg ? 0x80000000ull : 0x7FFFFFFFull) : 0xFFFFFFFFull))
            return 0;
    }
    while (*p == u' ')
        ++p;
    if (*p)
        return 0;
    if (ok)
        *ok = TRUE;
    // A negative value is returned as its 32-bit pattern, so "-5" gives 0xFFFFFFFB and the caller
    // casts it back to int.
    return neg ? (UINT)(-(int64_t)v) : (UINT)v;
}

BOOL SetDlgItemInt(HWND dlg, int id, UINT value, BOOL isSigned) {
    // The same bits read differently: 0xFFFFFFFF is written as "-1" when signed and as
    // "4294967295" when not.
    std::string s = isSigned ? std::to_string((int)value) : std::to_string(value);
    return SetDlgItemTextW(dlg, id, toUtf16(s).c_str());
}

BOOL CheckDlgButton(HWND dlg, int id, UINT check) {
    HWND c = GetDlgItem(dlg, id);
    if (!c)
        return FALSE;
    SendMessageW(c, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dlg, int id) {
    HWND c = GetDlgItem(dlg, id);
    return c ? (UINT)SendMessageW(c, BM_GETCHECK, 0, 0) : 0;
}

// Goes by control id and not by WS_GROUP: each direct child from first to last is unchecked except
// the one named. If that id is not among them all end up unchecked and the result is FALSE.
BOOL CheckRadioButton(HWND dlg, int first, int last, int check) {
    bool found = false;
    for (HWND c : childrenOf(dlg)) {
        int id = GetDlgCtrlID(c);
        if (id >= first && id <= last) {
            SendMessageW(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
            found |= id == check;
        }
    }
    return found;
}

LRESULT SendDlgItemMessageW(HWND dlg, int id, UINT msg, WPARAM wp, LPARAM lp) {
    HWND c = GetDlgItem(dlg, id);
    return c ? SendMessageW(c, msg, wp, lp) : 0;
}

namespace {

// The dialog's windows in tab order, with whether each is a tab stop. A child that is a control parent
// (a page or form inside the dialog) is not a stop itself: its own controls follow it in the order, as
// long as it is shown and enabled.
void tabOrder(HWND parent, std::vector<std::pair<HWND, bool>>& order) {
    for (HWND c : childrenOf(parent)) {
        const DWORD s = styleOf(c);
        const bool usable = (s & WS_VISIBLE) && !(s & WS_DISABLED);
        if (GetWindowLongPtrW(c, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) {
            order.emplace_back(c, false);
            if (usable)
                tabOrder(c, order);
        } else
            order.emplace_back(c, usable && (s & WS_TABSTOP));
    }
}

} // namespace

// Finds the tab stop after or before a control, going round at the ends. Without a control, or
// with one that is not in the order, it starts from the first stop, or from the last when going
// backwards. Null means the dialog has no usable tab stop.
HWND GetNextDlgTabItem(HWND dlg, HWND ctl, BOOL previous) {
    std::vector<std::pair<HWND, bool>> order;
    tabOrder(dlg, order);
    const auto stop = [](const std::pair<HWND, bool>& e) { return e.second; };
    if (std::none_of(order.begin(), order.end(), stop))
        return nullptr;
    auto at = std::find_if(order.begin(), order.end(), [&](const auto& e) { return e.first == ctl; });
    if (!ctl || at == order.end())
        return previous ? std::find_if(order.rbegin(), order.rend(), stop)->first
                        : std::find_if(order.begin(), order.end(), stop)->first;
    // The next stop after the control in the order, round the end.
    const size_t pos = at - order.begin(), n = order.size();
    // Windows that are not stops keep their place in the order, which is how a label leads to the
    // field after it. Adding n before subtracting keeps the unsigned index from going below zero:
    // from position 0 of 3 backwards, (0 + 3 - 1) % 3 = 2. At k = n the search is back at the
    // control itself, so a lone stop returns itself.
    for (size_t k = 1; k <= n; ++k) {
        const size_t i = previous ? (pos + n - k) % n : (pos + k) % n;
        if (order[i].second)
            return order[i].first;
    }
    return ctl;
}

// A group runs from the nearest WS_GROUP control at or before the given one up to just before the
// next WS_GROUP. The search goes round within it and skips hidden or disabled controls. A control
// that is not a direct child of the dialog gives the first child.
HWND GetNextDlgGroupItem(HWND dlg, HWND ctl, BOOL previous) {
    auto kids = childrenOf(dlg);
    auto at = std::find(kids.begin(), kids.end(), ctl);
    if (at == kids.end())
        return kids.empty() ? nullptr : kids.front();
    size_t pos = at - kids.begin(), start = pos, end = pos + 1;
    while (start > 0 && !(styleOf(kids[start]) & WS_GROUP))
        --start;
    while (end < kids.size() && !(styleOf(kids[end]) & WS_GROUP))
        ++end;
    size_t n = end - start;
    // Example: with WS_GROUP on children 1 and 4 and the control at 3, start is 1, end is 4 and n
    // is 3. Going forward, (3 - 1 + 1) % 3 = 0 leads round to child 1; going back from 1, (0 + 3 -
    // 1) % 3 = 2 leads to child 3.
    for (size_t k = 1; k <= n; ++k) {
        size_t i = start + (previous ? (pos - start + n - k) % n : (pos - start + k) % n);
        DWORD s = styleOf(kids[i]);
        if ((s & WS_VISIBLE) && !(s & WS_DISABLED))
            return kids[i];
    }
    return ctl;
}

BOOL MapDialogRect(HWND dlg, LPRECT r) {
    if (!r)
        return FALSE;
    SIZE base{6, 13};
    // Only a window marked as a dialog has base units of its own; others are measured with the
    // fixed 6 by 13.
    if (auto w = find(dlg); w && w->dialog)
        if (auto* state = controlState<DialogState>(dlg))
            base = state->units;
    r->left = toPixelsX(r->left, base);
    r->right = toPixelsX(r->right, base);
    r->top = toPixelsY(r->top, base);
    r->bottom = toPixelsY(r->bottom, base);
    return TRUE;
}

LONG GetDialogBaseUnits(void) {
    return MAKELONG(6, 13);
}

// Message boxes.

namespace {

struct BoxButton {
    int id;
    const char16_t* label;
};

// The order here is the order on the screen and also what the MB_DEFBUTTON flags count through. A
// type not listed gets OK alone.
std::vector<BoxButton> boxButtons(UINT type) {
    std::vector<BoxButton> b;
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        b = {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}};
        break;
    case MB_ABORTRETRYIGNORE:
        b = {{IDABORT, u"&Abort"}, {IDRETRY, u"&Retry"}, {IDIGNORE, u"&Ignore"}};
        break;
    case MB_YESNOCANCEL:
        b = {{IDYES, u"&Yes"}, {IDNO, u"&No"}, {IDCANCEL, u"Cancel"}};
        break;
    case MB_YESNO:
        b = {{IDYES, u"&Yes"}, {IDNO, u"&No"}};
        break;
    case MB_RETRYCANCEL:
        b = {{IDRETRY, u"&Retry"}, {IDCANCEL, u"Cancel"}};
        break;
    case MB_CANCELTRYCONTINUE:
        b = {{IDCANCEL, u"Cancel"}, {IDTRYAGAIN, u"&Try Again"}, {IDCONTINUE, u"&Continue"}};
        break;
    default:
        b = {{IDOK, u"OK"}};
        break;
    }
    // Help goes last, so it does not shift the positions of the other buttons.
    if (type & MB_HELP)
        b.push_back({IDHELP, u"Help"});
    return b;
}

// The table is indexed by the id itself, IDOK being 1 and IDCONTINUE 11, so its order must follow
// the values of those constants.
const char* answerName(int id) {
    static const char* const names[] = {"",      "IDOK", "IDCANCEL", "IDABORT", "IDRETRY",    "IDIGNORE",
                                        "IDYES", "IDNO", "IDCLOSE",  "IDHELP",  "IDTRYAGAIN", "IDCONTINUE"};
    return id >= 0 && id <= 11 ? names[id] : "?";
}

INT_PTR CALLBACK boxProc(HWND h, UINT msg, WPARAM wp, LPARAM) {
    if (msg == WM_INITDIALOG)
        return TRUE;
    if (msg == WM_COMMAND && HIWORD(wp) == BN_CLICKED) {
        int id = LOWORD(wp);
        // The list is rebuilt from the type that showBox stored in DWLP_USER, so the box needs no
        // other state.
        auto buttons = boxButtons((UINT)GetWindowLongPtrW(h, DWLP_USER));
        for (auto& b : buttons)
            if (b.id == id && id != IDHELP) {
                EndDialog(h, id);
                return TRUE;
            }
        // Escape and the close box answer Cancel where there is one, OK in a box with OK alone.
        if (id == IDCANCEL) {
            // Where there is neither a Cancel button nor a lone OK, as with Yes and No, Escape and
            // the close box do nothing and the user has to choose.
            if (buttons.size() == 1 && buttons[0].id == IDOK)
                EndDialog(h, IDOK);
        }
        return TRUE;
    }
    return FALSE;
}

// Lays out and runs a visible message box, returning the id of the button chosen, or 0 if the
// window cannot be made. defIndex must be a valid position in the button list for the type;
// MessageBoxExW sees to that.
int showBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type, int defIndex) {
    registerSystemClasses();
    auto buttons = boxButtons(type);
    // Sized to its text, wrapped at a width that keeps it readable, and to its row of buttons; placed in
    // the middle of its owner (of the screen without one) and kept on the screen.
    const int dpi = gdi::screenDpi();
    auto px = [&](int at96) { return MulDiv(at96, dpi, 96); };
    const int margin = px(10), gap = px(6), buttonW = px(75), buttonH = px(23);
    // At 96 dpi two buttons need 2 * 75 + 6 = 156 pixels.
    const int rowW = (int)buttons.size() * buttonW + ((int)buttons.size() - 1) * gap;
    RECT need{0, 0, std::max(px(480), rowW), 0};
    HDC screen = GetDC(nullptr);
    HGDIOBJ oldFont = SelectObject(screen, GetStockObject(DEFAULT_GUI_FONT));
    // With DT_CALCRECT nothing is drawn: the rectangle goes in with the widest line allowed and
    // comes out with the size the text needs. DT_NOPREFIX matches the SS_NOPREFIX of the Static
    // below, so ampersands are measured as they are shown.
    DrawTextW(screen, text.c_str(), (int)text.size(), &need, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(screen, oldFont);
    ReleaseDC(nullptr, screen);
    const int textW = std::max<int>(need.right - need.left, 1),
              textH = std::max<int>(need.bottom - need.top, px(13));
    const int width = std::max({textW, rowW, px(160)}) + 2 * margin;
    // From the top: margin, text, a gap, the buttons, margin. One line of 13 pixels at 96 dpi
    // gives 10 + 13 + 18 + 23 + 10 = 74.
    const int height = margin + textH + px(18) + buttonH + margin;
    RECT around{0, 0, gdi::screenSize().cx, gdi::screenSize().cy};
    if (HWND top = owner ? GetAncestor(owner, GA_ROOT) : nullptr; top && IsWindowVisible(top))
        GetWindowRect(top, &around);
    // The upper bound is kept at 0 or more because std::clamp requires it not to be below the
    // lower one; a box wider than the screen then starts at its left edge.
    const int x = std::clamp<int>((around.left + around.right - width) / 2, 0,
                                  std::max<int>(0, gdi::screenSize().cx - width));
    const int y = std::clamp<int>((around.top + around.bottom - height) / 2, 0,
                                  std::max<int>(0, gdi::screenSize().cy - height));
    HWND h =
        CreateWindowExW(WS_EX_DLGMODALFRAME, u"#32770", caption.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU,
                        x, y, width, height, owner, nullptr, nullptr, nullptr);
    if (!h)
        return 0;
    if (auto w = find(h)) {
        std::lock_guard g(lock());
        w->dialog = true;
        w->messageBox = true;
        w->messageBoxType = type;
    }
    SetWindowLongPtrW(h, DWLP_DLGPROC, (LONG_PTR)boxProc);
    // boxProc reads this to know which buttons the box has, so it must be set before any command
    // can arrive.
    SetWindowLongPtrW(h, DWLP_USER, (LONG_PTR)type);
    CreateWindowExW(0, u"Static", text.c_str(), WS_CHILD | WS_VISIBLE | SS_NOPREFIX, margin, margin,
                    width - 2 * margin, textH, h, (HMENU)(uintptr_t)0xFFFF, nullptr, nullptr);
    // The buttons in a row in the middle, under the text.
    int bx = (width - rowW) / 2;
    const int by = height - margin - buttonH;
    for (size_t i = 0; i < buttons.size(); ++i, bx += buttonW + gap)
        CreateWindowExW(0, u"Button", buttons[i].label,
                        WS_CHILD | WS_VISIBLE | WS_TABSTOP |
                            ((int)i == defIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
                        bx, by, buttonW, buttonH, h, (HMENU)(uintptr_t)buttons[i].id, nullptr, nullptr);
    // The dialog's default id starts as IDOK, which a Yes and No box does not have; this makes
    // Enter go to the button drawn as the default.
    SendMessageW(h, DM_SETDEFID, buttons[defIndex].id, 0);
    SetFocus(GetDlgItem(h, buttons[defIndex].id));
    // The owner given may be a control inside a window, so its top-level window is the one
    // disabled while the box is open.
    return (int)runModal(h, owner ? GetAncestor(owner, GA_ROOT) : nullptr);
}

} // namespace

// The other message box functions end here. The answer comes from the robot's queue if it has one,
// else from a box on the screen when boxes are held or a display is available, else from the
// default button. However it was found, it is logged and recorded in gBoxes.
int MessageBoxExW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, WORD) {
    std::u16string t = text ? text : u"", c = caption ? caption : u"Error";
    auto buttons = boxButtons(type);
    // The default button is in bits 8 to 11 of the type: MB_DEFBUTTON2 is 0x100 and gives position
    // 1. A position beyond the last button falls back to the first.
    int defIndex = (int)((type & MB_DEFMASK) >> 8);
    if (defIndex >= (int)buttons.size())
        defIndex = 0;
    int answer = buttons[defIndex].id;
    const char* how = "default";
    bool hold;
    {
        // Released before the box is shown: its message loop can raise another box on this same
        // thread, which would block forever on a std::mutex still held.
        std::lock_guard g(gBoxLock);
        hold = gHoldBoxes;
        if (!gQueuedAnswers.empty()) {
            answer = gQueuedAnswers.front();
            gQueuedAnswers.pop_front();
            how = "robot";
            // An answer given ahead is used at once, without showing the box, even while boxes are
            // held.
            hold = false;
        }
    }
    // With a display and no answer chosen ahead the box waits for the person; without one, a box nobody
    // sees still says what it said at the terminal before it takes its default.
    const bool person = !hold && std::strcmp(how, "default") == 0 && display::start();
    if (hold || person) {
        answer = showBox(owner, t, c, type, defIndex);
        how = person ? "user" : "robot";
    } else if (std::strcmp(how, "default") == 0) {
        std::u16string label;
        for (char16_t ch : std::u16string_view(buttons[defIndex].label))
            if (ch != u'&')
                label += ch;
        std::u16string line = c + u": " + t + u" [" + label + u"]";
        // Line breaks become single spaces, so each box takes one line at the terminal; a CR LF
        // pair is replaced as one.
        for (size_t i = 0; (i = line.find_first_of(u"\r\n", i)) != std::u16string::npos; ++i)
            line.replace(i, line.compare(i, 2, u"\r\n") == 0 ? 2 : 1, u" ");
        std::fprintf(stderr, "%s\n", toUtf8(line).c_str());
    }
    std::string line =
        "MessageBox \"" + toUtf8(c) + "\": " + toUtf8(t) + " -> " + answerName(answer) + " (" + how + ")";
    vkr::logLine("user", line);
    // With VKR_MSGBOX set to "print" the logged line, answer included, also goes to stderr,
    // whoever gave the answer.
    if (const char* p = std::getenv("VKR_MSGBOX"); p && std::strcmp(p, "print") == 0)
        std::fprintf(stderr, "%s\n", line.c_str());
    {
        std::lock_guard g(gBoxLock);
        gBoxes.push_back(BoxRecord{c, t, type, answer});
    }
    return answer;
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    return MessageBoxExW(owner, text, caption, type, 0);
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    auto t = ansiToWide(text ? text : ""), c = ansiToWide(caption ? caption : "");
    // A null caption is passed on as null and not as an empty string, so that MessageBoxExW still
    // puts its own default caption in.
    return MessageBoxExW(owner, t.c_str(), caption ? c.c_str() : nullptr, type, 0);
}

// Makes no sound: the request is only written to the log, and the call reports success.
BOOL MessageBeep(UINT type) {
    vkr::logLine("user", "beep " + std::to_string(type));
    return TRUE;
}
