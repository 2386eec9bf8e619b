// The standard controls: button, edit, static, list box, combo box and scroll bar. Each keeps its state
// beside its window and tells its parent what the user did through WM_COMMAND, as the originals do.
#include "internal.h"
#include "display/presenter.h"

#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/files.h"
#include "vkr/win/memory.h"
#include "vkr/win/system.h"

#include <algorithm>
#include <cstring>

namespace vkr::user {
namespace {

// Implements the standard window classes that registerControlClasses sets up at the end. A message
// reaches the class's procedure, which takes its typed state from controlState, changes it, calls
// notifyChanged where the picture is affected and tells the parent through notifyParent. The text
// itself lives in the window, read by textOf and written by storeText under the shared lock. List
// boxes and combo boxes share ListState and listMessage, with combo codes translated by
// comboToList. The kRobot messages carry out a whole user action at once, while comboDropDown runs
// a message loop of its own for as long as its list is open.
DWORD styleOf(HWND h) {
    return (DWORD)GetWindowLongPtrW(h, GWL_STYLE);
}

// Returns a copy made under the lock, so the caller can go on working with it after the lock is
// released. An unknown window gives an empty string.
std::u16string textOf(HWND h) {
    auto w = find(h);
    if (!w)
        return {};
    std::lock_guard g(lock());
    return w->text;
}

// Writes the window's text directly instead of sending WM_SETTEXT, so an edit's selection, undo
// text and modified flag are left for the caller to keep in order. The inner block releases the
// lock before notifyChanged, so nothing that call sets off starts with the lock held by this
// function.
void storeText(HWND h, std::u16string text) {
    if (auto w = find(h)) {
        {
            std::lock_guard g(lock());
            w->text = std::move(text);
        }
        notifyChanged();
    }
}

// Buttons.

struct ButtonState : ControlState {
    // Holds 0 (unchecked), 1 (checked) or 2 (indeterminate); the arithmetic in clickButton relies
    // on these values.
    UINT check = BST_UNCHECKED;
    bool pushed = false;
    HANDLE image = nullptr;
};

// Read from the style each time rather than kept in the state, because BM_SETSTYLE can turn one
// kind of button into another.
UINT buttonKind(HWND h) {
    return styleOf(h) & BS_TYPEMASK;
}

// The class name has to be tested as well: a dialog group can hold controls of other classes,
// where the same low style bits mean something else.
bool isAutoRadio(HWND h) {
    auto w = find(h);
    return w && equalsNoCase(w->cls->name, u"Button") && (w->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON;
}

// The common path of a mouse release, the space key, BM_CLICK and the robot's click. The check
// changes before BN_CLICKED goes out, so a parent that asks for BM_GETCHECK in its handler gets
// the new value. A disabled button does nothing, even for BM_CLICK.
void clickButton(HWND h) {
    if (!IsWindowEnabled(h))
        return;
    auto* s = controlState<ButtonState>(h);
    UINT kind = buttonKind(h);
    if (kind != BS_GROUPBOX)
        SetFocus(h);
    // Only the auto kinds change their own check; for the plain ones the parent does it on
    // BN_CLICKED. An auto check box goes 0, 1, 0, and an auto three-state one 0, 1, 2, 0.
    if (kind == BS_AUTOCHECKBOX)
        s->check = s->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    else if (kind == BS_AUTO3STATE)
        s->check = (s->check + 1) % 3;
    else if (kind == BS_AUTORADIOBUTTON) {
        // GetNextDlgGroupItem goes round the group in a circle, so coming back to this button ends
        // the walk. The others are cleared with BM_SETCHECK, which sends no BN_CLICKED, so the
        // parent hears of one click only.
        HWND parent = GetParent(h);
        // The other auto radio buttons of the group lose their check.
        for (HWND o = GetNextDlgGroupItem(parent, h, FALSE); o && o != h;
             o = GetNextDlgGroupItem(parent, o, FALSE))
            if (isAutoRadio(o))
                SendMessageW(o, BM_SETCHECK, BST_UNCHECKED, 0);
        s->check = BST_CHECKED;
    }
    notifyChanged();
    notifyParent(h, BN_CLICKED);
}

LRESULT CALLBACK buttonProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case BM_GETCHECK:
        return controlState<ButtonState>(h)->check;
    case BM_SETCHECK: {
        UINT kind = buttonKind(h);
        // These kinds have no check mark, so the request is ignored.
        if (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON || kind == BS_GROUPBOX || kind == BS_OWNERDRAW)
            return 0;
        UINT v = (UINT)wp;
        // Only the three-state kinds can show the third state; on any other kind a value of 2 is
        // stored as 1.
        if (v == BST_INDETERMINATE && kind != BS_3STATE && kind != BS_AUTO3STATE)
            v = BST_CHECKED;
        controlState<ButtonState>(h)->check = v & 3;
        notifyChanged();
        return 0;
    }
    // Puts the check value and the state bits into one number: a checked button that is held down
    // and has the focus answers 1 + 4 + 8 = 13.
    case BM_GETSTATE: {
        auto* s = controlState<ButtonState>(h);
        return s->check | (s->pushed ? BST_PUSHED : 0) | (GetFocus() == h ? BST_FOCUS : 0);
    }
    case BM_SETSTATE:
        controlState<ButtonState>(h)->pushed = wp != 0;
        return 0;
    case BM_SETSTYLE: {
        DWORD st = styleOf(h);
        // Only the low 16 bits, where the button styles lie, are replaced. The high half holds the
        // general window styles such as WS_VISIBLE and WS_CHILD and must survive.
        SetWindowLongPtrW(h, GWL_STYLE, (st & ~0xFFFF) | (DWORD)(wp & 0xFFFF));
        return 0;
    }
    case BM_CLICK:
    case kRobotClick:
        clickButton(h);
        return 0;
    case BM_GETIMAGE:
        return (LRESULT)controlState<ButtonState>(h)->image;
    // Hands the previous image back to the caller. The button frees neither the old handle nor the
    // new one.
    case BM_SETIMAGE: {
        auto* s = controlState<ButtonState>(h);
        HANDLE old = s->image;
        s->image = (HANDLE)lp;
        return (LRESULT)old;
    }
    case WM_LBUTTONUP:
        clickButton(h);
        return 0;
    case WM_KEYUP:
        if (wp == VK_SPACE)
            clickButton(h);
        return 0;
    // Dialog code uses these answers to tell the default push button from the others and to
    // recognise radio buttons. A group box reports itself as static, as it takes no input.
    case WM_GETDLGCODE: {
        UINT kind = buttonKind(h);
        if (kind == BS_DEFPUSHBUTTON)
            return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        if (kind == BS_PUSHBUTTON)
            return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        if (kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON)
            return DLGC_BUTTON | DLGC_RADIOBUTTON;
        if (kind == BS_GROUPBOX)
            return DLGC_STATIC;
        return DLGC_BUTTON;
    }
    case WM_SETFOCUS:
        if (styleOf(h) & BS_NOTIFY)
            notifyParent(h, BN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        if (styleOf(h) & BS_NOTIFY)
            notifyParent(h, BN_KILLFOCUS);
        return 0;
    case WM_PAINT:
        // Other kinds leave the switch here and are left to DefWindowProcW.
        if (buttonKind(h) == BS_OWNERDRAW) {
            // The owner draws the button, into the button's own surface.
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            DRAWITEMSTRUCT d{};
            d.CtlType = ODT_BUTTON;
            d.CtlID = (UINT)GetDlgCtrlID(h);
            d.itemAction = ODA_DRAWENTIRE;
            d.hwndItem = h;
            d.hDC = dc;
            GetClientRect(h, &d.rcItem);
            if (controlState<ButtonState>(h)->pushed)
                d.itemState |= ODS_SELECTED;
            if (GetFocus() == h)
                d.itemState |= ODS_FOCUS;
            if (!IsWindowEnabled(h))
                d.itemState |= ODS_DISABLED;
            // Sent, not posted, because the structure and the DC are valid only until EndPaint
            // below.
            if (HWND parent = GetParent(h))
                SendMessageW(parent, WM_DRAWITEM, d.CtlID, (LPARAM)&d);
            EndPaint(h, &ps);
            return 0;
        }
        break;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// Edits.

struct EditState : ControlState {
    // Offsets in UTF-16 units. The two may stand in either order and may lie beyond the end after
    // the text has been replaced by a shorter one, so code that cuts the text sorts and clamps
    // them first.
    DWORD selStart = 0, selEnd = 0;
    // The most characters that typing and pasting may reach; EM_LIMITTEXT with 0 returns to this
    // value.
    size_t limit = 0x7FFFFFFE;
    bool modified = false;
    bool canUndo = false;
    // The whole text as it was before the last undoable change, so there is a single level of
    // undo. It counts only while canUndo is set.
    std::u16string undo;
    // Any nonzero character blocks copying and cutting, just as ES_PASSWORD does.
    WCHAR password = 0;
};

// EN_UPDATE goes before EN_CHANGE, the order in which Windows programs expect the two.
void editChanged(HWND h) {
    notifyChanged();
    notifyParent(h, EN_UPDATE);
    notifyParent(h, EN_CHANGE);
}

// Replaces the selection as typing or EM_REPLACESEL does; false when the limit cut the insertion.
bool editReplace(HWND h, std::u16string insert, bool undoable) {
    // Typing, pasting, cutting, clearing and the robot all come through here, so case conversion,
    // the limit, undo and the notifications are handled in one place. An empty insertion deletes
    // the selection.
    auto* s = controlState<EditState>(h);
    std::u16string text = textOf(h);
    DWORD style = styleOf(h);
    if (style & ES_UPPERCASE)
        for (auto& c : insert)
            c = upperChar(c);
    if (style & ES_LOWERCASE)
        for (auto& c : insert)
            c = lowerChar(c);
    // Sorted and clamped to the present text, since the stored selection guarantees neither.
    size_t a = std::min<size_t>(std::min(s->selStart, s->selEnd), text.size());
    size_t b = std::min<size_t>(std::max(s->selStart, s->selEnd), text.size());
    // The selected characters are about to go, so they do not count against the limit. With limit
    // 10, a text of 8 and 3 selected, 5 characters stay and 5 more fit; an insertion of 7 is cut
    // to 5. If the remaining text already reaches the limit, the room is 0 rather than a
    // wrapped-round huge number.
    size_t room = s->limit > text.size() - (b - a) ? s->limit - (text.size() - (b - a)) : 0;
    bool cut = insert.size() > room;
    if (cut)
        insert.resize(room);
    // Must be taken before the replacement. A change that is not undoable leaves the earlier undo
    // text in place.
    if (undoable) {
        s->undo = text;
        s->canUndo = true;
    }
    text.replace(a, b - a, insert);
    // The caret ends up behind the inserted text with nothing selected.
    s->selStart = s->selEnd = (DWORD)(a + insert.size());
    s->modified = true;
    storeText(h, std::move(text));
    editChanged(h);
    // Sent after the shortened text is stored, so the parent sees what actually went in.
    if (cut)
        notifyParent(h, EN_MAXTEXT);
    return !cut;
}

// Splits at CR LF and at a lone LF; a CR without LF stays in its line. The result has at least one
// entry, so an empty text counts as one line, and "a\r\nb\n" gives "a", "b" and an empty third
// line.
std::vector<std::u16string> lines(const std::u16string& text) {
    std::vector<std::u16string> out(1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            out.emplace_back();
            ++i;
        } else if (text[i] == u'\n')
            out.emplace_back();
        else
            out.back() += text[i];
    }
    return out;
}

LRESULT CALLBACK editProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_SETTEXT: {
        // DefWindowProcW stores the text first; the old selection, modified flag and undo state
        // belong to the former text and are reset after it.
        DefWindowProcW(h, msg, wp, lp);
        auto* s = controlState<EditState>(h);
        s->selStart = s->selEnd = 0;
        s->modified = false;
        s->canUndo = false;
        // A single-line edit reports text set by the program; a multi-line one does not.
        if (!(styleOf(h) & ES_MULTILINE))
            editChanged(h);
        return TRUE;
    }
    case WM_CHAR: {
        DWORD style = styleOf(h);
        if (style & ES_READONLY)
            return 0;
        WCHAR c = (WCHAR)wp;
        auto* s = controlState<EditState>(h);
        // Handled before the filter for control characters below, which would drop it. Without a
        // selection the start moves back by one, so the character before the caret becomes the
        // selection: in "abc" with the caret at 3, the range 2 to 3 is removed.
        if (c == VK_BACK) {
            if (s->selStart == s->selEnd && s->selStart > 0)
                s->selStart--;
            editReplace(h, u"", true);
            return 0;
        }
        // A single-line edit has no use for Return and drops it.
        if (c == VK_RETURN && !(style & ES_MULTILINE))
            return 0;
        if (c == 0x16 || c == 0x03 || c == 0x18) { // Ctrl+V, Ctrl+C, Ctrl+X
            SendMessageW(h, c == 0x16 ? WM_PASTE : c == 0x03 ? WM_COPY : WM_CUT, 0, 0);
            return 0;
        }
        // Return and Tab are the only control characters that may enter the text.
        if (c < 0x20 && c != VK_RETURN && c != VK_TAB)
            return 0;
        // Stands after Backspace and the clipboard keys, so that those still work in a number
        // field.
        if ((style & ES_NUMBER) && (c < u'0' || c > u'9'))
            return 0;
        // Return goes in as CR LF, two characters, both of which count against the limit.
        editReplace(h, c == VK_RETURN ? u"\r\n" : std::u16string(1, c), true);
        return 0;
    }
    case WM_COPY:
    case WM_CUT: {
        // The selection to the clipboard; a password is never given away.
        auto* s = controlState<EditState>(h);
        const DWORD style = styleOf(h);
        const std::u16string text = textOf(h);
        const size_t a = std::min<size_t>(std::min(s->selStart, s->selEnd), text.size());
        const size_t b = std::min<size_t>(std::max(s->selStart, s->selEnd), text.size());
        // Leaves before the clipboard is opened, so an empty selection or a password field does
        // not wipe out what is already there. WM_CUT deletes nothing in that case either.
        if (a == b || (style & ES_PASSWORD) || s->password)
            return 0;
        if (!OpenClipboard(h))
            return 0;
        EmptyClipboard();
        const std::u16string part = text.substr(a, b - a);
        // The extra unit is for the terminating zero that CF_UNICODETEXT needs, and clipboard
        // memory has to be movable. Once SetClipboardData accepts the block it belongs to the
        // system, so it is not freed here.
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (part.size() + 1) * sizeof(char16_t));
        if (auto* p = block ? (char16_t*)GlobalLock(block) : nullptr) {
            std::memcpy(p, part.c_str(), (part.size() + 1) * sizeof(char16_t));
            GlobalUnlock(block);
            SetClipboardData(CF_UNICODETEXT, block);
        }
        CloseClipboard();
        // Cutting from a read-only edit works as a copy.
        if (msg == WM_CUT && !(style & ES_READONLY))
            editReplace(h, u"", true);
        return 0;
    }
    case WM_PASTE: {
        DWORD style = styleOf(h);
        if ((style & ES_READONLY) || !OpenClipboard(h))
            return 0;
        std::u16string text;
        if (HANDLE data = GetClipboardData(CF_UNICODETEXT))
            if (auto* p = (const char16_t*)GlobalLock(data)) {
                text = p;
                GlobalUnlock(data);
            }
        // The text has been copied out, so the clipboard is closed before editReplace notifies the
        // parent; a handler there can then open it itself.
        CloseClipboard();
        // A single-line field takes the first line.
        if (!(style & ES_MULTILINE))
            text = text.substr(0, text.find_first_of(u"\r\n"));
        // One character that is not a digit refuses the whole paste: "12a" inserts nothing instead
        // of 12.
        if ((style & ES_NUMBER) && text.find_first_not_of(u"0123456789") != std::u16string::npos)
            return 0;
        if (!text.empty())
            editReplace(h, text, true);
        return 0;
    }
    case kRobotType: {
        // The user selects everything and types the new text.
        if (!IsWindowEnabled(h))
            return FALSE;
        SetFocus(h);
        auto* s = controlState<EditState>(h);
        if (styleOf(h) & ES_READONLY)
            return FALSE;
        // Here lParam points to the sender's std::u16string, not to a zero-terminated string, so
        // it must stay alive until the message returns.
        const auto& text = *(const std::u16string*)lp;
        if (styleOf(h) & ES_NUMBER)
            for (char16_t c : text)
                if (c < u'0' || c > u'9')
                    return FALSE;
        // With everything selected, editReplace swaps the whole text while still applying case,
        // limit and undo. TRUE comes back even if the limit shortened the text.
        s->selStart = 0;
        s->selEnd = (DWORD)textOf(h).size();
        editReplace(h, text, true);
        return TRUE;
    }
    case EM_GETSEL: {
        auto* s = controlState<EditState>(h);
        if (wp)
            *(DWORD*)wp = s->selStart;
        if (lp)
            *(DWORD*)lp = s->selEnd;
        // The return value has only 16 bits for each end, so larger offsets are capped at 0xFFFF;
        // callers with long texts need the two pointers.
        return MAKELRESULT(std::min<DWORD>(s->selStart, 0xFFFF), std::min<DWORD>(s->selEnd, 0xFFFF));
    }
    case EM_SETSEL: {
        auto* s = controlState<EditState>(h);
        DWORD n = (DWORD)textOf(h).size();
        LONG a = (LONG)wp, b = (LONG)lp;
        // A start of -1 drops the selection and leaves the caret at its end.
        if (a == -1) {
            s->selStart = s->selEnd;
            return 0;
        }
        // A negative end stands for the end of the text, and larger values are cut to it. In a
        // text of 5 characters, 0 and -1 select 0 to 5, while 3 and 99 select 3 to 5.
        s->selStart = a < 0 ? n : std::min<DWORD>(a, n);
        s->selEnd = b < 0 ? n : std::min<DWORD>(b, n);
        return 0;
    }
    // Works on a read-only edit too, since that style holds back the user and not the program. A
    // null string counts as empty and deletes the selection; wParam says whether the change can be
    // undone.
    case EM_REPLACESEL:
        editReplace(h, lp ? std::u16string((LPCWSTR)lp) : std::u16string(), wp != 0);
        return 0;
    case EM_LIMITTEXT:
        controlState<EditState>(h)->limit = wp ? wp : 0x7FFFFFFE;
        return 0;
    case EM_GETLIMITTEXT:
        return (LRESULT)controlState<EditState>(h)->limit;
    case EM_GETMODIFY:
        return controlState<EditState>(h)->modified;
    case EM_SETMODIFY:
        controlState<EditState>(h)->modified = wp != 0;
        return 0;
    case EM_SETREADONLY: {
        DWORD st = styleOf(h);
        SetWindowLongPtrW(h, GWL_STYLE, wp ? (st | ES_READONLY) : (st & ~ES_READONLY));
        return TRUE;
    }
    case EM_SETPASSWORDCHAR:
        controlState<EditState>(h)->password = (WCHAR)wp;
        return 0;
    case EM_CANUNDO:
        return controlState<EditState>(h)->canUndo;
    case EM_EMPTYUNDOBUFFER:
        // Clearing the flag is enough, because the stored text is not used without it.
        controlState<EditState>(h)->canUndo = false;
        return 0;
    case EM_UNDO:
    case WM_UNDO: {
        auto* s = controlState<EditState>(h);
        if (!s->canUndo)
            return FALSE;
        // The present and the stored text change places and canUndo stays set, so a second undo
        // brings back what the first one took away.
        std::u16string now = textOf(h);
        storeText(h, s->undo);
        s->undo = now;
        editChanged(h);
        return TRUE;
    }
    case WM_CLEAR: {
        auto* s = controlState<EditState>(h);
        if (s->selStart != s->selEnd && !(styleOf(h) & ES_READONLY))
            editReplace(h, u"", true);
        return 0;
    }
    case EM_GETLINECOUNT:
        return (LRESULT)lines(textOf(h)).size();
    case EM_LINEINDEX: {
        auto text = textOf(h);
        auto ls = lines(text);
        size_t line = (LONG)wp == -1 ? 0 : wp;
        if (line >= ls.size())
            return -1;
        size_t pos = 0;
        for (size_t i = 0; i < line; ++i)
            pos = text.find(u'\n', pos) + 1;
        return (LRESULT)pos;
    }
    // The parameter is a character position, not a line number. The line's start is found by
    // looking back from the character before it for a line feed, its end by looking forward for CR
    // or LF. In "ab\r\ncd" position 5 finds the feed at 3, so the line runs from 4 to 6 and has
    // length 2.
    case EM_LINELENGTH: {
        auto text = textOf(h);
        size_t pos = std::min<size_t>(wp, text.size());
        size_t start = text.rfind(u'\n', pos ? pos - 1 : 0);
        start = (start == std::u16string::npos || start >= pos) ? 0 : start + 1;
        if (!pos)
            start = 0;
        size_t end = text.find_first_of(u"\r\n", start);
        return (LRESULT)((end == std::u16string::npos ? text.size() : end) - start);
    }
    case EM_GETLINE: {
        auto ls = lines(textOf(h));
        if (wp >= ls.size() || !lp)
            return 0;
        // On entry the first word of the buffer holds its capacity in characters, so it has to be
        // read before the copy overwrites it. No terminating zero is added; the caller goes by the
        // returned count.
        WORD max = *(WORD*)lp;
        size_t n = std::min<size_t>(ls[wp].size(), max);
        std::memcpy((void*)lp, ls[wp].data(), n * sizeof(WCHAR));
        return (LRESULT)n;
    }
    case EM_LINEFROMCHAR: {
        auto text = textOf(h);
        size_t pos = (LONG)wp < 0 ? controlState<EditState>(h)->selStart : std::min<size_t>(wp, text.size());
        return (LRESULT)std::count(text.begin(), text.begin() + pos, u'\n');
    }
    case EM_SCROLLCARET:
        return TRUE;
    case WM_SETFOCUS:
        // Edits report focus changes without any notify style, unlike buttons, which need
        // BS_NOTIFY.
        notifyParent(h, EN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        notifyParent(h, EN_KILLFOCUS);
        return 0;
    case WM_GETDLGCODE:
        // A multi-line edit claims all keys so that a dialog lets Return and Tab through to it.
        return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS |
               ((styleOf(h) & ES_MULTILINE) ? DLGC_WANTALLKEYS : 0);
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// Statics.

struct StaticState : ControlState {
    // Two separate slots: what STM_SETIMAGE stores is not what STM_GETICON answers, and the other
    // way round.
    HANDLE icon = nullptr, image = nullptr;
};

LRESULT CALLBACK staticProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case STM_SETICON: {
        auto* s = controlState<StaticState>(h);
        HANDLE old = s->icon;
        s->icon = (HANDLE)wp;
        return (LRESULT)old;
    }
    case STM_GETICON:
        return (LRESULT)controlState<StaticState>(h)->icon;
    case STM_SETIMAGE: {
        auto* s = controlState<StaticState>(h);
        HANDLE old = s->image;
        s->image = (HANDLE)lp;
        return (LRESULT)old;
    }
    case STM_GETIMAGE:
        return (LRESULT)controlState<StaticState>(h)->image;
    case WM_PAINT:
        // An owner-drawn static is painted by its parent, as on Windows.
        if ((styleOf(h) & SS_TYPEMASK) == SS_OWNERDRAW) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            DRAWITEMSTRUCT d{};
            d.CtlType = ODT_STATIC;
            d.CtlID = (UINT)GetDlgCtrlID(h);
            d.itemAction = ODA_DRAWENTIRE;
            d.itemState = IsWindowEnabled(h) ? 0 : ODS_DISABLED;
            d.hwndItem = h;
            d.hDC = dc;
            GetClientRect(h, &d.rcItem);
            if (HWND parent = GetParent(h))
                SendMessageW(parent, WM_DRAWITEM, d.CtlID, (LPARAM)&d);
            EndPaint(h, &ps);
            return 0;
        }
        break;
    case WM_NCDESTROY:
        // The picture the dialog manager loaded from the template goes with the control.
        if (HANDLE owned = GetPropW(h, kTemplateImageProp)) {
            // Only the picture filed under this property is owned by the control. Handles set with
            // STM_SETICON or STM_SETIMAGE are not freed here on their own account.
            RemovePropW(h, kTemplateImageProp);
            DeleteObject((HGDIOBJ)owned);
        }
        break;
    case WM_LBUTTONUP:
    case kRobotClick:
        if (styleOf(h) & SS_NOTIFY)
            notifyParent(h, STN_CLICKED);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// List boxes and the list of combo boxes.

struct Item {
    std::u16string text;
    // The program's own value for the item. In an owner-drawn list without strings it is the
    // item's whole content, and text stays empty.
    LPARAM data = 0;
    // Used only by lists with multiple selection; the others go by ListState::current.
    bool selected = false;
};

struct ListState : ControlState {
    std::vector<Item> items;
    int current = -1; // the selection (single) or the caret (multiple)
    int top = 0;
    int extent = 0;
    // One height serves all items. The field height belongs to the closed part of a combo box,
    // which adds 4 pixels for its frame.
    int itemHeight = 16, fieldHeight = 18;
    // Only a lower bound: a list is at least as wide as its combo box, so 0 means the same width.
    int droppedWidth = 0;
    // Also set while no list window exists, by the robot's choice and by CB_SHOWDROPDOWN, so that
    // programs asking for the state get a consistent answer.
    bool dropped = false;
    size_t limit = 0x7FFFFFFE;
    // Start in the low word and end in the high word, kept just as CB_SETEDITSEL passed them.
    DWORD editSel = 0;
};

// Asks the parent for the height of an owner-drawn list's items (WM_MEASUREITEM).
void measure(HWND h, UINT type, UINT item, ULONG_PTR data, ListState& s) {
    // The present height is offered as the default, so a parent that does not answer leaves it
    // unchanged.
    MEASUREITEMSTRUCT m{type, (UINT)GetDlgCtrlID(h), item, 0, (UINT)s.itemHeight, data};
    if (HWND parent = GetParent(h))
        SendMessageW(parent, WM_MEASUREITEM, m.CtlID, (LPARAM)&m);
    // Zero and anything from 0x8000 up are ignored. As there is one height per list, the latest
    // accepted answer applies to all items.
    if (m.itemHeight > 0 && m.itemHeight < 0x8000)
        s.itemHeight = (int)m.itemHeight;
}

// Starts behind the given index, wraps round and tries that index last: among 3 items, a search
// after 1 looks at 2, 0, 1. An index of -1 or out of range starts at the top. Case is ignored, and
// without exact it is enough that the item begins with the text.
int findItem(const ListState& s, int after, const std::u16string& text, bool exact) {
    int n = (int)s.items.size();
    if (!n)
        return -1;
    int start = after < 0 || after >= n ? 0 : after + 1;
    for (int k = 0; k < n; ++k) {
        int i = (start + k) % n;
        const auto& t = s.items[i].text;
        if (exact ? equalsNoCase(t, text)
                  : (t.size() >= text.size() &&
                     equalsNoCase(std::u16string_view(t).substr(0, text.size()), text)))
            return i;
    }
    return -1;
}

// Returns the new item's index, or -1 for a position beyond the end. A sorted insertion ignores
// the index; it goes behind the items that compare equal, so duplicates stay in the order they
// were added. Unsorted, a negative index appends.
int insertItem(ListState& s, int index, std::u16string text, bool sorted) {
    if (sorted) {
        index = 0;
        while (index < (int)s.items.size() && compareNoCase(s.items[index].text, text) <= 0)
            ++index;
    } else if (index < 0 || index > (int)s.items.size()) {
        if (index >= 0)
            return -1;
        index = (int)s.items.size();
    }
    s.items.insert(s.items.begin() + index, Item{std::move(text)});
    // Keeps the same item current when the new one lands at or before it: with current 2, an
    // insertion at 1 makes it 3. With no selection, -1 is below any index and stays.
    if (s.current >= index)
        s.current++;
    return index;
}

// Adds the files of a pattern as LB_DIR does: directories as "[name]", drives as "[-c-]".
int addDirectory(ListState& s, UINT attrs, LPCWSTR pattern, bool sorted) {
    int last = -1;
    if (pattern) {
        WIN32_FIND_DATAW fd;
        HANDLE f = FindFirstFileW(pattern, &fd);
        if (f != INVALID_HANDLE_VALUE) {
            do {
                std::u16string name(fd.cFileName);
                bool dir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                // Each skip below jumps to the loop's condition, which fetches the next entry, so
                // a skipped file is not met again.
                if (dir && !(attrs & DDL_DIRECTORY))
                    continue;
                // DDL_EXCLUSIVE leaves out ordinary files and lists only the kinds asked for by
                // the other flags.
                if (!dir && (attrs & DDL_EXCLUSIVE))
                    continue;
                if (name == u".")
                    continue;
                if ((fd.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) && !(attrs & DDL_HIDDEN))
                    continue;
                last = insertItem(s, -1, dir ? u"[" + name + u"]" : name, sorted);
            } while (FindNextFileW(f, &fd));
            FindClose(f);
        }
    }
    if (attrs & DDL_DRIVES)
        last = insertItem(s, -1, u"[-c-]", sorted);
    // The index of the item added last, or -1 if there was none. In a sorted list this is where
    // that item was placed, not necessarily the end.
    return last;
}

// Messages common to list boxes and combo boxes; combo messages are mapped onto the list ones.
// Owner-drawn lists without strings keep the caller's value as item data where others take text.
// Whether a list message only reads the list. A read changes no picture: the pictures themselves read
// the lists, and a read that counted as a change would have the display compose them again and again.
bool listRead(UINT msg) {
    // A message not named here counts as a change, so a new reading message has to be added to
    // this list.
    switch (msg) {
    case LB_GETCOUNT:
    case LB_GETTEXT:
    case LB_GETTEXTLEN:
    case LB_GETITEMDATA:
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
    case LB_GETCURSEL:
    case LB_GETSEL:
    case LB_GETSELCOUNT:
    case LB_GETSELITEMS:
    case LB_GETTOPINDEX:
    case LB_GETCARETINDEX:
    case LB_GETITEMHEIGHT:
    case LB_GETITEMRECT:
    case LB_GETHORIZONTALEXTENT:
        return true;
    }
    return false;
}

// Returns true when it handled the message, with the answer in *r; false leaves *r alone and the
// caller carries on. It works on the state only: telling the display or the parent is left to
// listBoxProc and comboBoxProc. Of the style it looks only at LBS_SORT, and for a list without
// strings even that is off, as there is no text to compare.
bool listMessage(ListState& s, DWORD style, bool multi, UINT msg, WPARAM wp, LPARAM lp, LRESULT* r,
                 bool dataOnly = false) {
    int n = (int)s.items.size();
    bool sorted = (style & LBS_SORT) != 0 && !dataOnly;
    // Has to come before the switch: lParam is the program's own value here, and the ordinary
    // cases would read it as a pointer to text.
    if (dataOnly && (msg == LB_ADDSTRING || msg == LB_INSERTSTRING)) {
        *r = insertItem(s, msg == LB_ADDSTRING ? -1 : (int)(LONG)wp, u"", false);
        if (*r >= 0)
            s.items[*r].data = lp;
        return true;
    }
    // Without strings the search compares item data with lParam. It starts behind wParam and ends
    // at the last item, without wrapping round as findItem does.
    if (dataOnly && (msg == LB_FINDSTRING || msg == LB_FINDSTRINGEXACT || msg == LB_SELECTSTRING)) {
        *r = -1;
        for (int i = (int)(LONG)wp + 1; i < n && *r < 0; ++i)
            if (s.items[i].data == lp)
                *r = i;
        if (*r >= 0 && msg == LB_SELECTSTRING)
            s.current = (int)*r;
        return true;
    }
    switch (msg) {
    case LB_ADDSTRING:
        *r = insertItem(s, -1, lp ? (LPCWSTR)lp : u"", sorted);
        return true;
    case LB_INSERTSTRING:
        *r = insertItem(s, (int)(LONG)wp, lp ? (LPCWSTR)lp : u"", false);
        return true;
    case LB_DELETESTRING:
        // The cast to int makes an index of -1 negative, so it is refused instead of passing as a
        // huge unsigned number.
        if ((int)wp < 0 || (int)wp >= n) {
            *r = LB_ERR;
            return true;
        }
        s.items.erase(s.items.begin() + wp);
        // Deleting the current item clears the selection, and deleting one before it moves the
        // index along: current 4 becomes 3 when item 2 goes.
        if (s.current == (int)wp)
            s.current = -1;
        else if (s.current > (int)wp)
            s.current--;
        *r = n - 1;
        return true;
    case LB_RESETCONTENT:
        s.items.clear();
        s.current = -1;
        s.top = 0;
        *r = 0;
        return true;
    case LB_GETCOUNT:
        *r = n;
        return true;
    case LB_GETTEXT:
        if ((int)wp < 0 || (int)wp >= n || !lp) {
            *r = LB_ERR;
            return true;
        }
        // Copies the terminating zero as well, so the caller's buffer needs one character more
        // than LB_GETTEXTLEN reports.
        std::memcpy((void*)lp, s.items[wp].text.c_str(), (s.items[wp].text.size() + 1) * sizeof(WCHAR));
        *r = (LRESULT)s.items[wp].text.size();
        return true;
    case LB_GETTEXTLEN:
        *r = (int)wp < 0 || (int)wp >= n ? LB_ERR : (LRESULT)s.items[wp].text.size();
        return true;
    case LB_SETCURSEL:
        if (multi) {
            *r = LB_ERR;
            return true;
        }
        // Passing -1 is the way to clear the selection; it answers LB_ERR although the clearing
        // took place.
        if ((int)wp < 0 || (int)wp >= n) {
            s.current = -1;
            *r = LB_ERR;
            return true;
        }
        s.current = (int)wp;
        *r = (LRESULT)wp;
        return true;
    case LB_GETCURSEL:
        *r = s.current;
        return true;
    case LB_SETSEL:
        if (!multi) {
            *r = LB_ERR;
            return true;
        }
        // An index of -1 marks or clears all items and leaves the caret alone; a single item takes
        // the caret with it.
        if ((int)(LONG)lp == -1) {
            for (auto& i : s.items)
                i.selected = wp != 0;
        } else if ((int)lp >= 0 && (int)lp < n) {
            s.items[lp].selected = wp != 0;
            s.current = (int)lp;
        } else {
            *r = LB_ERR;
            return true;
        }
        *r = 0;
        return true;
    case LB_GETSEL:
        if ((int)wp < 0 || (int)wp >= n) {
            *r = LB_ERR;
            return true;
        }
        *r = multi ? s.items[wp].selected : s.current == (int)wp;
        return true;
    case LB_GETSELCOUNT:
        *r = multi ? std::count_if(s.items.begin(), s.items.end(), [](const Item& i) { return i.selected; })
                   : LB_ERR;
        return true;
    case LB_GETSELITEMS: {
        if (!multi) {
            *r = LB_ERR;
            return true;
        }
        int k = 0;
        // wParam is the capacity of the caller's array, so the loop stops there even if more items
        // are selected.
        for (int i = 0; i < n && k < (int)wp; ++i)
            if (s.items[i].selected)
                ((int*)lp)[k++] = i;
        *r = k;
        return true;
    }
    case LB_SELITEMRANGE:
        if (!multi) {
            *r = LB_ERR;
            return true;
        }
        // Both ends are included, and an end beyond the last item is cut off. From 1 to 3 in a
        // list of 3 touches items 1 and 2.
        for (int i = LOWORD(lp); i <= HIWORD(lp) && i < n; ++i)
            s.items[i].selected = wp != 0;
        *r = 0;
        return true;
    case LB_SETITEMDATA:
        if ((int)wp < 0 || (int)wp >= n) {
            *r = LB_ERR;
            return true;
        }
        s.items[wp].data = lp;
        *r = 0;
        return true;
    case LB_GETITEMDATA:
        *r = (int)wp < 0 || (int)wp >= n ? LB_ERR : s.items[wp].data;
        return true;
    case LB_FINDSTRING:
        *r = findItem(s, (int)(LONG)wp, lp ? (LPCWSTR)lp : u"", false);
        return true;
    case LB_FINDSTRINGEXACT:
        *r = findItem(s, (int)(LONG)wp, lp ? (LPCWSTR)lp : u"", true);
        return true;
    case LB_SELECTSTRING: {
        int i = findItem(s, (int)(LONG)wp, lp ? (LPCWSTR)lp : u"", false);
        if (i >= 0)
            s.current = i;
        *r = i;
        return true;
    }
    case LB_SETHORIZONTALEXTENT:
        s.extent = (int)wp;
        *r = 0;
        return true;
    case LB_GETHORIZONTALEXTENT:
        *r = s.extent;
        return true;
    case LB_SETTOPINDEX:
        // The max lets index 0 pass in an empty list, where n is 0.
        if ((int)wp < 0 || (int)wp >= std::max(n, 1)) {
            *r = LB_ERR;
            return true;
        }
        s.top = (int)wp;
        *r = 0;
        return true;
    case LB_GETTOPINDEX:
        *r = s.top;
        return true;
    case LB_SETCARETINDEX:
        s.current = (int)wp < n ? (int)wp : s.current;
        *r = 0;
        return true;
    case LB_GETCARETINDEX:
        *r = s.current;
        return true;
    case LB_SETITEMHEIGHT:
        s.itemHeight = LOWORD(lp);
        *r = 0;
        return true;
    case LB_GETITEMHEIGHT:
        *r = s.itemHeight;
        return true;
    case LB_DIR:
        *r = addDirectory(s, (UINT)wp, (LPCWSTR)lp, sorted);
        return true;
    }
    return false;
}

// One item drawn by the owner (WM_DRAWITEM) into rect.
void ownerDrawItem(HWND h, UINT type, const ListState& s, int i, HDC dc, RECT rect, UINT state) {
    DRAWITEMSTRUCT d{};
    d.CtlType = type;
    d.CtlID = (UINT)GetDlgCtrlID(h);
    d.itemID = (UINT)i;
    d.itemAction = ODA_DRAWENTIRE;
    d.itemState = state | (IsWindowEnabled(h) ? 0 : ODS_DISABLED);
    d.hwndItem = h;
    d.hDC = dc;
    d.rcItem = rect;
    // The selected index of a list may be -1; the owner then gets 0 as data instead of a read
    // outside the items.
    d.itemData = i >= 0 && i < (int)s.items.size() ? (ULONG_PTR)s.items[i].data : 0;
    if (HWND parent = GetParent(h))
        SendMessageW(parent, WM_DRAWITEM, d.CtlID, (LPARAM)&d);
}

// An owner-drawn list box at the DC's origin (WM_PRINTCLIENT): its frame, and each item it shows as the
// owner draws it.
void paintOwnerList(HWND h, const ListState& s, bool multi, HDC dc) {
    RECT c{};
    GetClientRect(h, &c);
    FillRect(dc, &c, GetSysColorBrush(COLOR_WINDOW));
    const bool focused = GetFocus() == h;
    int y = 2;
    // Starts below the 2-pixel frame and goes on while a row's top is above the lower frame, so
    // the last row may be cut by the clip.
    for (int i = std::max(0, s.top); i < (int)s.items.size() && y < c.bottom - 2; ++i, y += s.itemHeight) {
        bool chosen = multi ? s.items[i].selected : s.current == i;
        // The focus mark follows the caret, which in a multiple-selection list can rest on an item
        // that is not selected.
        UINT state = (chosen ? ODS_SELECTED : 0) | (focused && s.current == i ? ODS_FOCUS : 0);
        HRGN clip = CreateRectRgn(0, 0, 0, 0);
        // The clip is saved and put back around each item, so an owner that changes it cannot
        // affect the next item or the frame. If the DC had none, selecting null removes the one
        // set here.
        bool hadClip = GetClipRgn(dc, clip) == 1;
        IntersectClipRect(dc, 2, 2, c.right - 2, c.bottom - 2);
        ownerDrawItem(h, ODT_LISTBOX, s, i, dc, RECT{2, y, c.right - 2, y + s.itemHeight}, state);
        SelectClipRgn(dc, hadClip ? clip : nullptr);
        DeleteObject(clip);
    }
    DrawEdge(dc, &c, EDGE_SUNKEN, BF_RECT);
}

LRESULT CALLBACK listBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = controlState<ListState>(h);
    DWORD style = styleOf(h);
    bool multi = (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0;
    LRESULT r = 0;
    // The robot's choice acts like a user's: it takes the focus and tells the parent, which
    // LB_SETCURSEL does not. An index of -1 clears a single selection.
    if (msg == kRobotSelect) {
        int i = (int)(LONG)wp;
        if (i < -1 || i >= (int)s->items.size() || !IsWindowEnabled(h))
            return FALSE;
        SetFocus(h);
        if (multi) {
            if (i >= 0) {
                // A nonzero lParam selects the item; zero toggles it as a click would.
                s->items[i].selected = lp ? true : !s->items[i].selected;
                s->current = i;
            }
        } else
            s->current = i;
        notifyChanged();
        if (style & LBS_NOTIFY)
            notifyParent(h, LBN_SELCHANGE);
        return TRUE;
    }
    bool ownerDraw = (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0;
    // Measured once before there are any items. listMessage does not know WM_CREATE, so it still
    // goes on to DefWindowProcW.
    if (msg == WM_CREATE && ownerDraw)
        measure(h, ODT_LISTBOX, 0, 0, *s);
    if (listMessage(*s, style, multi, msg, wp, lp, &r, ownerDraw && !(style & LBS_HASSTRINGS))) {
        // In a list of variable height the owner is asked about each new item, with the data it
        // was stored with. A failed insertion has no item to ask about.
        if ((style & LBS_OWNERDRAWVARIABLE) && (msg == LB_ADDSTRING || msg == LB_INSERTSTRING) && r >= 0)
            measure(h, ODT_LISTBOX, (UINT)r, s->items[r].data, *s);
        if (!listRead(msg))
            notifyChanged();
        return r;
    }
    switch (msg) {
    case WM_PRINTCLIENT:
        if (!ownerDraw)
            break;
        paintOwnerList(h, *s, multi, (HDC)wp);
        return 0;
    case WM_SETFOCUS:
        if (style & LBS_NOTIFY)
            notifyParent(h, LBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        if (style & LBS_NOTIFY)
            notifyParent(h, LBN_KILLFOCUS);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

void comboShowSelection(HWND h, ListState& s);

// The open list of a drop-down combo box on a display: a pop-up window of its own under the field, with
// the pointer and keys its own until an item is chosen or the list is closed without one. Without a
// display the list never opens: the robot chooses through the control.
constexpr char16_t kDropClass[] = u"ComboLBox";
// The arrow width is also the strip at the right of the field where a click opens a drop-down;
// WM_PRINTCLIENT below draws the arrow 18 pixels wide to match.
constexpr int kDropMostRows = 30, kArrowWidth = 18;

// The state of one opening of the list. It lives on the stack of comboDropDown, and the pop-up
// window keeps only a pointer to it, so the window must be gone before that function returns.
// Setting done ends the loop, and chosen tells whether hot is then the user's choice.
struct DropRun {
    HWND combo = nullptr;
    // A copy made at opening, so the rows keep their text even if the program changes the items
    // meanwhile.
    std::vector<std::u16string> texts;
    int hot = -1, top = 0, rows = 1, rowHeight = 16, count = 0;
    bool done = false, chosen = false;
};

void dropSetHot(HWND w, DropRun& run, int hot) {
    if (run.count == 0)
        return;
    // Callers may step past either end; the clamp turns that into the first or last item.
    hot = std::clamp(hot, 0, run.count - 1);
    // Scrolls no further than needed to show the hot item: with 5 rows and top 0, item 7 moves top
    // to 3, so that rows 3 to 7 show.
    if (hot < run.top)
        run.top = hot;
    if (hot >= run.top + run.rows)
        run.top = hot - run.rows + 1;
    run.hot = hot;
    InvalidateRect(w, nullptr, FALSE);
}

void paintDrop(HWND w, DropRun& run) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    RECT all{};
    GetClientRect(w, &all);
    FillRect(dc, &all, GetSysColorBrush(COLOR_WINDOW));
    FrameRect(dc, &all, GetSysColorBrush(COLOR_WINDOWFRAME));
    HFONT font = (HFONT)SendMessageW(run.combo, WM_GETFONT, 0, 0);
    HGDIOBJ oldFont = SelectObject(dc, font ? (HGDIOBJ)font : GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    const bool ownerDraw = (styleOf(run.combo) & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) != 0;
    auto* s = controlState<ListState>(run.combo);
    for (int i = run.top; i < std::min(run.count, run.top + run.rows); ++i) {
        // The 1 leaves room for the frame: with rows 16 high, the third visible one spans 33 to
        // 49.
        RECT r{1, 1 + (i - run.top) * run.rowHeight, all.right - 1, 1 + (i - run.top + 1) * run.rowHeight};
        if (ownerDraw && s) {
            ownerDrawItem(run.combo, ODT_COMBOBOX, *s, i, dc, r, i == run.hot ? ODS_SELECTED | ODS_FOCUS : 0);
            continue;
        }
        if (i == run.hot)
            FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(i == run.hot ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        RECT text{r.left + 3, r.top, r.right - 2, r.bottom};
        DrawTextW(dc, run.texts[(size_t)i].c_str(), -1, &text,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    // The font belongs to the combo box or the system, so it must be out of the DC before painting
    // ends.
    SelectObject(dc, oldFont);
    EndPaint(w, &ps);
}

LRESULT CALLBACK dropProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    // The DropRun arrives as the creation parameter and is filed before anything else needs it.
    // Messages that come earlier find no pointer and take the default path below.
    if (msg == WM_NCCREATE)
        SetWindowLongPtrW(w, GWLP_USERDATA, (LONG_PTR)((CREATESTRUCTW*)lp)->lpCreateParams);
    auto* run = (DropRun*)GetWindowLongPtrW(w, GWLP_USERDATA);
    if (!run)
        return DefWindowProcW(w, msg, wp, lp);
    const POINT at{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
    RECT client{};
    GetClientRect(w, &client);
    // The window holds the capture, so it also gets positions outside itself, negative ones
    // included.
    const bool inside = at.x >= 0 && at.y >= 0 && at.x < client.right && at.y < client.bottom;
    const int row = inside && at.y >= 1 ? run->top + (at.y - 1) / run->rowHeight : -1;
    switch (msg) {
    case WM_PAINT:
        paintDrop(w, *run);
        return 0;
    case WM_MOUSEMOVE:
        if (row >= 0 && row < run->count && row != run->hot)
            dropSetHot(w, *run, row);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        // A press beside the list (the field's arrow too) closes it without a choice.
        if (!inside)
            run->done = true;
        return 0;
    case WM_LBUTTONUP:
        // A release away from the items does nothing, so letting go of the press that opened the
        // list from the field leaves it open.
        if (row >= 0 && row < run->count) {
            run->hot = row;
            run->chosen = run->done = true;
        }
        return 0;
    case WM_MOUSEWHEEL: {
        const int most = std::max(0, run->count - run->rows);
        // One notch of the wheel moves three rows, and the clamp keeps the last page filled. The
        // hot item does not change, so it may scroll out of sight.
        run->top = std::clamp(run->top - (short)HIWORD(wp) / WHEEL_DELTA * 3, 0, most);
        InvalidateRect(w, nullptr, FALSE);
        return 0;
    }
    case WM_CAPTURECHANGED:
        // Without the capture, presses elsewhere would no longer arrive to close the list, so
        // losing it to another window closes the list at once.
        if ((HWND)lp != w)
            run->done = true;
        return 0;
    default:
        return DefWindowProcW(w, msg, wp, lp);
    }
}

// The keys of the list's loop: the arrows and pages move the hot item, Return (and F4 or Alt+Up, which
// close it as they opened it) chooses it, Escape and Tab close without a choice, a letter goes to the
// next item it begins.
bool dropKey(HWND w, DropRun& run, const MSG& m) {
    // Returning true means the message is used up. Key messages are held back here even when they
    // do nothing, since the combo box still has the focus and would act on them too.
    switch (m.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        switch (m.wParam) {
        case VK_DOWN:
        case VK_UP:
            if (m.message == WM_SYSKEYDOWN) {
                // Without a hot item there is nothing to choose, and the list closes as if
                // cancelled.
                run.chosen = run.hot >= 0;
                run.done = true;
            } else
                dropSetHot(w, run, run.hot < 0 ? 0 : run.hot + (m.wParam == VK_DOWN ? 1 : -1));
            break;
        case VK_NEXT:
        case VK_PRIOR:
            // A page is one row less than what shows, so one row stays visible as a reference:
            // with 10 rows, Page Down from 0 goes to 9.
            dropSetHot(w, run, run.hot + (m.wParam == VK_NEXT ? run.rows - 1 : 1 - run.rows));
            break;
        case VK_HOME:
        case VK_END:
            dropSetHot(w, run, m.wParam == VK_HOME ? 0 : run.count - 1);
            break;
        case VK_RETURN:
        case VK_F4:
            run.chosen = run.hot >= 0;
            run.done = true;
            break;
        case VK_ESCAPE:
        case VK_TAB:
            run.done = true;
            break;
        default:
            // Turns other keys into WM_CHAR, which comes back through the same loop to the letter
            // search below.
            TranslateMessage(&m);
            break;
        }
        return true;
    case WM_CHAR:
        // The search starts behind the hot item and reaches that item last, so repeating a letter
        // steps through its matches. In an empty list the loop does not run, which also avoids a
        // division by zero.
        if (m.wParam > u' ')
            for (int k = 1; k <= run.count; ++k) {
                const int i = (std::max(run.hot, 0) + k) % run.count;
                if (!run.texts[(size_t)i].empty() &&
                    equalsNoCase(run.texts[(size_t)i].substr(0, 1), std::u16string(1, (char16_t)m.wParam))) {
                    dropSetHot(w, run, i);
                    break;
                }
            }
        return true;
    case WM_SYSCHAR:
    case WM_KEYUP:
    case WM_SYSKEYUP:
        return true;
    default:
        return false;
    }
}

void comboDropDown(HWND h) {
    // The class is registered once, on the first opening. If that fails the atom is 0 and the test
    // below keeps the list closed.
    static const ATOM registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = dropProc;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kDropClass;
        return RegisterClassExW(&wc);
    }();
    auto* s = controlState<ListState>(h);
    // An open list is not opened again, which also covers messages that reach this point from
    // inside the loop below.
    if (!s || s->dropped || !registered || !IsWindowEnabled(h) || !display::running())
        return;
    if (GetFocus() != h)
        SetFocus(h);
    DropRun run;
    run.combo = h;
    for (const Item& it : s->items)
        run.texts.push_back(it.text);
    run.count = (int)run.texts.size();
    // At least 8 pixels, which also keeps the divisions by the row height away from zero.
    run.rowHeight = std::max(s->itemHeight, 8);
    run.rows = std::clamp(run.count, 1, kDropMostRows);
    const int field = s->fieldHeight + 4;
    notifyParent(h, CBN_DROPDOWN);
    s->dropped = true;
    notifyChanged();
    // Under the field, as wide as the control or as asked; above it where the screen ends first.
    RECT r{};
    GetWindowRect(h, &r);
    const int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
    const int width = std::max<int>(s->droppedWidth, r.right - r.left);
    // Cut to the rows that fit on the screen between the two frame lines, but at least one.
    run.rows = std::min(run.rows, std::max(1, (screenH - 2) / run.rowHeight));
    const int height = run.rows * run.rowHeight + 2;
    // On a screen 600 high with the box at 560, a field of 22 and a list of 100, the list would
    // end at 682, so it goes above and starts at 460.
    int top = r.top + field;
    if (top + height > screenH && r.top - height >= 0)
        top = r.top - height;
    // Pushed left as far as needed to fit; a list wider than the screen starts at 0.
    const int left = std::clamp<int>(r.left, 0, std::max(0, screenW - width));
    top = std::clamp(top, 0, std::max(0, screenH - height));
    // Owned by the combo's top-level window, so it stays in front of it. The address of run
    // reaches dropProc through the creation parameter.
    HWND w = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kDropClass, u"", WS_POPUP, left, top, width,
                             height, GetAncestor(h, GA_ROOT), nullptr, nullptr, &run);
    if (w) {
        if (s->current >= 0)
            dropSetHot(w, run, s->current);
        // Shown without activation so that the focus, and with it the key messages, stays with the
        // combo box for dropKey to pick up; the capture brings the pointer to the list.
        ShowWindow(w, SW_SHOWNOACTIVATE);
        SetCapture(w);
        MSG m;
        // The combo box can be destroyed by a message dispatched here, so it is checked on each
        // round.
        while (!run.done && IsWindow(h)) {
            if (GetMessageW(&m, nullptr, 0, 0) <= 0) {
                PostQuitMessage((int)m.wParam); // the loop it ended is the program's
                break;
            }
            // Keys are taken first, then mouse messages for other windows are dropped; the rest,
            // such as painting and timers, is dispatched so the program stays alive.
            if (dropKey(w, run, m))
                continue;
            // The pointer belongs to the list while it is open.
            if (m.hwnd != w && m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST)
                continue;
            DispatchMessageW(&m);
        }
        run.done = true;
        if (GetCapture() == w)
            ReleaseCapture();
        // Must happen before this function returns, because the window still points at run.
        DestroyWindow(w);
    }
    // The combo box may have gone with a message the loop passed on.
    if (!IsWindow(h) || !(s = controlState<ListState>(h)))
        return;
    s->dropped = false;
    // The program may have removed items while the list was open, so the choice is checked against
    // the present count.
    const bool chosen = run.chosen && run.hot >= 0 && run.hot < (int)s->items.size();
    // Compared before current is overwritten just below.
    const bool changed = chosen && run.hot != s->current;
    if (chosen) {
        s->current = run.hot;
        comboShowSelection(h, *s);
    }
    notifyChanged();
    // The parent first learns whether a choice was made, then that the list closed, and last that
    // the selection changed. Choosing the item that was already current sends no CBN_SELCHANGE.
    notifyParent(h, chosen ? CBN_SELENDOK : CBN_SELENDCANCEL);
    notifyParent(h, CBN_CLOSEUP);
    if (changed)
        notifyParent(h, CBN_SELCHANGE);
}

// Translates the messages that mean the same for both kinds of list; 0 stands for not shared.
// Those that must also update the field's text, such as CB_SETCURSEL and CB_SELECTSTRING, are
// missing on purpose and handled in comboBoxProc.
UINT comboToList(UINT msg) {
    switch (msg) {
    case CB_ADDSTRING:
        return LB_ADDSTRING;
    case CB_INSERTSTRING:
        return LB_INSERTSTRING;
    case CB_DELETESTRING:
        return LB_DELETESTRING;
    case CB_RESETCONTENT:
        return LB_RESETCONTENT;
    case CB_GETCOUNT:
        return LB_GETCOUNT;
    case CB_GETLBTEXT:
        return LB_GETTEXT;
    case CB_GETLBTEXTLEN:
        return LB_GETTEXTLEN;
    case CB_GETITEMDATA:
        return LB_GETITEMDATA;
    case CB_SETITEMDATA:
        return LB_SETITEMDATA;
    case CB_FINDSTRING:
        return LB_FINDSTRING;
    case CB_FINDSTRINGEXACT:
        return LB_FINDSTRINGEXACT;
    case CB_DIR:
        return LB_DIR;
    case CB_GETCURSEL:
        return LB_GETCURSEL;
    }
    return 0;
}

void comboShowSelection(HWND h, ListState& s) {
    // Without strings the items have no text to show; the owner draws the field from the item
    // data.
    if ((GetWindowLongPtrW(h, GWL_STYLE) & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) &&
        !(GetWindowLongPtrW(h, GWL_STYLE) & CBS_HASSTRINGS))
        return;
    // No valid selection empties the field.
    storeText(h, s.current >= 0 && s.current < (int)s.items.size() ? s.items[s.current].text : u"");
}

// A selection the keys moved to: shown, and told to the parent when it changed.
void comboStepTo(HWND h, ListState& s, int to) {
    // A failed search gives -1 and ends here, as does a step that stays on the same item, so the
    // parent hears only of real changes.
    if (to < 0 || to >= (int)s.items.size() || to == s.current)
        return;
    s.current = to;
    comboShowSelection(h, s);
    notifyChanged();
    notifyParent(h, CBN_SELCHANGE);
}

LRESULT CALLBACK comboBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = controlState<ListState>(h);
    DWORD style = styleOf(h);
    // The low two bits hold the kind: simple 1, drop-down 2, drop-down list 3.
    UINT kind = style & 3;
    // The list opens from the field of a drop-down list or the arrow of a drop-down, from F4 and from
    // Alt+Down or Alt+Up.
    if (kind != CBS_SIMPLE && msg == WM_LBUTTONDOWN) {
        RECT c{};
        GetClientRect(h, &c);
        // Presses below the field do not open the list. A drop-down with an edit part opens only
        // from its arrow, a drop-down list from anywhere in the field.
        if (GET_Y_LPARAM(lp) < s->fieldHeight + 4 &&
            (kind == CBS_DROPDOWNLIST || GET_X_LPARAM(lp) >= c.right - kArrowWidth))
            comboDropDown(h);
        return 0;
    }
    if (kind != CBS_SIMPLE &&
        ((msg == WM_KEYDOWN && wp == VK_F4) || (msg == WM_SYSKEYDOWN && (wp == VK_DOWN || wp == VK_UP)))) {
        comboDropDown(h);
        return 0;
    }
    switch (msg) {
    case kRobotSelect: {
        int i = (int)(LONG)wp;
        if (i < -1 || i >= (int)s->items.size() || !IsWindowEnabled(h))
            return FALSE;
        SetFocus(h);
        if (kind != CBS_SIMPLE) {
            // The parent gets the opening and closing notifications a person would cause, with the
            // state matching each of them, though no list window is made.
            s->dropped = true;
            notifyParent(h, CBN_DROPDOWN);
        }
        s->current = i;
        comboShowSelection(h, *s);
        if (kind != CBS_SIMPLE) {
            notifyParent(h, CBN_SELENDOK);
            s->dropped = false;
            notifyParent(h, CBN_CLOSEUP);
        }
        notifyParent(h, CBN_SELCHANGE);
        return TRUE;
    }
    case kRobotType: {
        // A drop-down list has no edit part to type into.
        if (kind == CBS_DROPDOWNLIST || !IsWindowEnabled(h))
            return FALSE;
        SetFocus(h);
        auto text = *(const std::u16string*)lp;
        if (text.size() > s->limit)
            text.resize(s->limit);
        storeText(h, text);
        // The selection follows the typed text: the item that equals it, ignoring case, or none.
        s->current = findItem(*s, -1, text, true);
        notifyParent(h, CBN_EDITUPDATE);
        notifyParent(h, CBN_EDITCHANGE);
        return TRUE;
    }
    // A selection set by the program updates the field but is not reported to the parent, unlike
    // one made by keys, pointer or robot. An index outside the list clears the selection and
    // answers CB_ERR.
    case CB_SETCURSEL: {
        int i = (int)(LONG)wp;
        if (i < 0 || i >= (int)s->items.size()) {
            s->current = -1;
            comboShowSelection(h, *s);
            return CB_ERR;
        }
        s->current = i;
        comboShowSelection(h, *s);
        return i;
    }
    case CB_SELECTSTRING: {
        int i = findItem(*s, (int)(LONG)wp, lp ? (LPCWSTR)lp : u"", false);
        if (i >= 0) {
            s->current = i;
            comboShowSelection(h, *s);
        }
        return i;
    }
    case CB_SETITEMHEIGHT:
        // Index -1 addresses the field; any other index sets the one height shared by the items.
        if ((int)(LONG)wp == -1)
            s->fieldHeight = (int)lp;
        else
            s->itemHeight = (int)lp;
        return 0;
    case CB_GETITEMHEIGHT:
        return (int)(LONG)wp == -1 ? s->fieldHeight : s->itemHeight;
    case CB_SETDROPPEDWIDTH:
        s->droppedWidth = (int)wp;
        return s->droppedWidth;
    case CB_GETDROPPEDWIDTH: {
        RECT r{};
        GetWindowRect(h, &r);
        return std::max<LRESULT>(s->droppedWidth, r.right - r.left);
    }
    case CB_SHOWDROPDOWN:
        // Changes the state and notifies the parent, but opens no window. A request for the state
        // it already has sends nothing.
        if (kind != CBS_SIMPLE && s->dropped != (wp != 0)) {
            s->dropped = wp != 0;
            notifyParent(h, wp ? CBN_DROPDOWN : CBN_CLOSEUP);
        }
        return TRUE;
    case CB_GETDROPPEDSTATE:
        return s->dropped;
    case CB_GETDROPPEDCONTROLRECT:
        if (lp)
            GetWindowRect(h, (LPRECT)lp);
        return TRUE;
    case CB_LIMITTEXT:
        s->limit = wp ? wp : 0x7FFFFFFE;
        return TRUE;
    case CB_GETEDITSEL:
        if (wp)
            *(DWORD*)wp = LOWORD(s->editSel);
        if (lp)
            *(DWORD*)lp = HIWORD(s->editSel);
        return s->editSel;
    case CB_SETEDITSEL:
        s->editSel = (DWORD)lp;
        return kind == CBS_DROPDOWNLIST ? CB_ERR : TRUE;
    case WM_SETTEXT:
        if (kind == CBS_DROPDOWNLIST) {
            // A drop-down list can show only its own items, so other text is refused. A match
            // becomes the selection, and DefWindowProcW then stores the text.
            int i = findItem(*s, -1, lp ? (LPCWSTR)lp : u"", true);
            if (i < 0)
                return CB_ERR;
            s->current = i;
        }
        break;
    case WM_PRINTCLIENT: {
        // An owner-drawn combo box: its field shows the selected item as the owner draws it.
        if (!(style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)))
            break;
        HDC dc = (HDC)wp;
        RECT c{};
        GetClientRect(h, &c);
        // The control's window may be taller than its field, so only the field's height is
        // painted, cut to the window where that is lower.
        RECT field{0, 0, c.right, std::min<LONG>(c.bottom, s->fieldHeight + 4)};
        FillRect(dc, &field, GetSysColorBrush(IsWindowEnabled(h) ? COLOR_WINDOW : COLOR_BTNFACE));
        DrawEdge(dc, &field, EDGE_SUNKEN, BF_RECT);
        RECT arrow{field.right - 18, field.top + 2, field.right - 2, field.bottom - 2};
        FillRect(dc, &arrow, GetSysColorBrush(COLOR_BTNFACE));
        DrawEdge(dc, &arrow, EDGE_RAISED, BF_RECT);
        if (s->current >= 0) {
            UINT state = ODS_COMBOBOXEDIT | (GetFocus() == h ? ODS_SELECTED | ODS_FOCUS : 0);
            ownerDrawItem(h, ODT_COMBOBOX, *s, s->current, dc, RECT{3, 3, arrow.left - 1, field.bottom - 3},
                          state);
        }
        return 0;
    }
    case WM_KEYDOWN:
        // A closed list takes the arrows, Home and End: its selection steps through the items.
        if (!s->dropped && IsWindowEnabled(h)) {
            // With nothing selected at is -1, so Down goes to item 0. In an empty list Down and
            // End give -1, which comboStepTo ignores. Left, Right, Home and End step only in a
            // drop-down list; in the other kinds they are left to the text.
            const int n = (int)s->items.size(), at = s->current;
            const bool list = kind == CBS_DROPDOWNLIST;
            int to;
            if (wp == VK_DOWN || (wp == VK_RIGHT && list))
                to = std::min(at + 1, n - 1);
            else if (wp == VK_UP || (wp == VK_LEFT && list))
                to = at < 0 ? 0 : std::max(at - 1, 0);
            else if (wp == VK_HOME && list)
                to = 0;
            else if (wp == VK_END && list)
                to = n - 1;
            else
                break;
            comboStepTo(h, *s, to);
            return 0;
        }
        break;
    case WM_CHAR:
        // A letter chooses the next item that begins with it.
        if (kind == CBS_DROPDOWNLIST && !s->dropped && IsWindowEnabled(h) && wp >= 0x20) {
            // The search begins behind the current item and wraps round, so repeating a letter
            // goes through its matches. If the current item is the only match, nothing is
            // reported.
            comboStepTo(h, *s, findItem(*s, s->current, std::u16string(1, (char16_t)wp), false));
            return 0;
        }
        break;
    case WM_SETFOCUS:
        notifyParent(h, CBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        notifyParent(h, CBN_KILLFOCUS);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    }
    // Asks the owner for the item height at creation; the message then goes on to DefWindowProcW.
    if (msg == WM_CREATE && (style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)))
        measure(h, ODT_COMBOBOX, 0, 0, *s);
    if (UINT lm = comboToList(msg)) {
        LRESULT r = 0;
        bool dataOnly = (style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) && !(style & CBS_HASSTRINGS);
        // listMessage looks for LBS_SORT, which is not the same bit as CBS_SORT, so the style is
        // translated. A combo box has no multiple selection.
        listMessage(*s, (style & CBS_SORT) ? LBS_SORT : 0, false, lm, wp, lp, &r, dataOnly);
        // Either message can clear the selection, and a drop-down list shows only what is
        // selected, so its field is refreshed. A combo box with an edit part keeps its text.
        if (lm == LB_DELETESTRING || lm == LB_RESETCONTENT)
            if (kind == CBS_DROPDOWNLIST)
                comboShowSelection(h, *s);
        if (!listRead(lm))
            notifyChanged();
        return r;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

struct ScrollState : ControlState {
    int pos = 0, lo = 0, hi = 100;
};

LRESULT CALLBACK scrollBarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = controlState<ScrollState>(h);
    switch (msg) {
    case SBM_SETPOS: {
        int old = s->pos;
        // std::clamp needs an upper bound that is not below the lower one. With a range of 10 to 5
        // the max makes both 10, and the position becomes 10.
        s->pos = std::clamp((int)wp, s->lo, std::max(s->lo, s->hi));
        return old;
    }
    case SBM_GETPOS:
        return s->pos;
    case SBM_SETRANGE:
        s->lo = (int)wp;
        s->hi = (int)lp;
        // A new range pulls the position inside at once.
        s->pos = std::clamp(s->pos, s->lo, std::max(s->lo, s->hi));
        return s->pos;
    case SBM_GETRANGE:
        if (wp)
            *(int*)wp = s->lo;
        if (lp)
            *(int*)lp = s->hi;
        return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

void addSystemClass(LPCWSTR name, WNDPROC proc, int extra = 0) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = extra;
    wc.lpszClassName = name;
    // Makes the class available to every module of the process, whatever instance a program passes
    // when it creates the window.
    wc.style = CS_GLOBALCLASS;
    registerClass(&wc, true);
}

} // namespace

// Has to run before the first window of these classes is created. The last name is the one Windows
// uses for dialogs; that class alone asks for extra window bytes here.
void registerControlClasses() {
    addSystemClass(u"Button", buttonProc);
    addSystemClass(u"Edit", editProc);
    addSystemClass(u"Static", staticProc);
    addSystemClass(u"ListBox", listBoxProc);
    addSystemClass(u"ComboBox", comboBoxProc);
    addSystemClass(u"ScrollBar", scrollBarProc);
    addSystemClass(u"#32770", dialogProc, DLGWINDOWEXTRA + 2);
}

} // namespace vkr::user
