/*
 * Turns a static control into an IPv4 field by placing four edit controls in it and replacing the
 * window procedures of the control and of the edits. The windows find their objects through a
 * window property, so the objects have to stay at their address as long as the windows live. Keys
 * go to an edit first; those that leave the part call the owner's MoveTo, which shifts the focus.
 * The field's value is read and written through the two messages that CIPAddrMan::Proc answers
 * from all four edits.
 */
#include "ip_addr.h"

#include "lamp_settings.h"

#include <cstdio>

namespace {

constexpr const WCHAR* kSelf = u"OX_IPADDR";

// An empty part counts as 0, and reading stops at the first character that is no digit.
int PartNumber(HWND edit) {
    WCHAR text[8] = {};
    GetWindowTextW(edit, text, 8);
    int value = 0;
    for (const WCHAR* p = text; *p >= u'0' && *p <= u'9'; ++p)
        value = value * 10 + (*p - u'0');
    return value;
}

} // namespace

BOOL CIPAddrEdit::Create(CIPAddrMan* owner, int index, const RECT& place, HFONT font) {
    m_owner = owner;
    m_index = index;
    m_window = CreateWindowExW(0, u"EDIT", u"", WS_CHILD | WS_VISIBLE | ES_NUMBER | ES_MULTILINE | ES_CENTER,
                               place.left, place.top, place.right - place.left, place.bottom - place.top,
                               owner->m_window, reinterpret_cast<HMENU>(INT_PTR(index + 1)), nullptr, nullptr);
    if (!m_window)
        return FALSE;
    SendMessageW(m_window, EM_LIMITTEXT, 3, 0);
    if (font)
        SendMessageW(m_window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // Set before the procedure is replaced, since Proc looks its object up here and hands messages
    // without one to DefWindowProcW.
    SetPropW(m_window, kSelf, this);
    m_base = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
    return TRUE;
}

BOOL CIPAddrEdit::OnChar(WPARAM ch) {
    if (ch == u' ' || ch == u'.') {
        m_owner->MoveTo(m_index + 1, TRUE);
        return TRUE;
    }
    if (ch >= u'0' && ch <= u'9') {
        DWORD start = 0, end = 0;
        SendMessageW(m_window, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        // Typing 1921 leaves 192 here and sends the last 1 to the next part, where MoveTo has
        // selected the text so that the digit replaces it. When something is selected in this
        // part, the edit itself replaces it with the digit.
        if (GetWindowTextLengthW(m_window) >= 3 && start == end) {
            // A full part: move on with the digit, unless the part is no byte.
            if (PartNumber(m_window) > 255) {
                // The digit is dropped and the part selected, so the next digit typed starts it
                // afresh.
                SendMessageW(m_window, EM_SETSEL, 0, -1);
                return TRUE;
            }
            m_owner->MoveTo(m_index + 1, TRUE);
            if (m_index + 1 < CIPAddrMan::kParts)
                SendMessageW(m_owner->m_parts[m_index + 1].m_window, WM_CHAR, ch, 0);
            return TRUE;
        }
        return FALSE;
    }
    if (ch >= 0x20 && ch != 0x7F) {
        MessageBeep(MB_OK);
        return TRUE;
    }
    // Enter and Tab are swallowed, as a multi-line edit would insert them; other control
    // characters such as backspace go on to the edit.
    return ch == u'\r' || ch == u'\t';
}

BOOL CIPAddrEdit::OnKeyDown(WPARAM vk) {
    DWORD start = 0, end = 0;
    SendMessageW(m_window, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    // Only a caret at the very start with nothing selected crosses over; it then stands behind the
    // last digit of the part before.
    if (vk == VK_LEFT && start == 0 && end == 0 && m_index > 0) {
        m_owner->MoveTo(m_index - 1, FALSE);
        HWND previous = m_owner->m_parts[m_index - 1].m_window;
        const int length = GetWindowTextLengthW(previous);
        SendMessageW(previous, EM_SETSEL, length, length);
        return TRUE;
    }
    if (vk == VK_RIGHT && int(start) == GetWindowTextLengthW(m_window) && start == end &&
        m_index + 1 < CIPAddrMan::kParts) {
        m_owner->MoveTo(m_index + 1, FALSE);
        SendMessageW(m_owner->m_parts[m_index + 1].m_window, EM_SETSEL, 0, 0);
        return TRUE;
    }
    if (vk == VK_TAB) {
        // The search starts from the whole field, not from this part, so one Tab leaves all four
        // parts; with Shift held it goes backwards.
        HWND dialog = GetParent(m_owner->m_window);
        HWND next = GetNextDlgTabItem(dialog, m_owner->m_window, GetKeyState(VK_SHIFT) < 0);
        if (next)
            SetFocus(next);
        return TRUE;
    }
    return FALSE;
}

LRESULT CALLBACK CIPAddrEdit::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<CIPAddrEdit*>(GetPropW(window, kSelf));
    if (!self)
        return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_CHAR && self->OnChar(wParam))
        return 0;
    if (message == WM_KEYDOWN && self->OnKeyDown(wParam))
        return 0;
    // Without this claim on the arrows the dialog manager would use them to change controls, and
    // OnKeyDown would not see them.
    if (message == WM_GETDLGCODE)
        return DLGC_WANTCHARS | DLGC_WANTARROWS;
    const WNDPROC base = self->m_base;
    if (message == WM_NCDESTROY) {
        RemovePropW(window, kSelf);
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(base));
    }
    return CallWindowProcW(base, window, message, wParam, lParam);
}

BOOL CIPAddrMan::Create(HWND control) {
    if (!control)
        return FALSE;
    m_window = control;
    SetWindowLongPtrW(control, GWL_EXSTYLE,
                      GetWindowLongPtrW(control, GWL_EXSTYLE) | WS_EX_CLIENTEDGE | WS_EX_NOPARENTNOTIFY);
    RECT client{};
    GetClientRect(control, &client);
    HWND dialog = GetParent(control);
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    HDC dc = GetDC(control);
    SIZE dot{};
    GetTextExtentPoint32W(dc, u".", 1, &dot);
    ReleaseDC(control, dc);
    const int edge = GetSystemMetrics(SM_CYEDGE);
    // Four parts and three dots share the width: with 200 pixels and a dot of 4, a part is (200 -
    // 12) / 4 = 47 wide and the parts start at 0, 51, 102 and 153.
    const int width = (client.right - 3 * dot.cx) / kParts;
    for (int i = 0; i < kParts; ++i) {
        const int left = i * (width + dot.cx);
        const RECT place{left, edge, left + width, client.bottom};
        if (!m_parts[i].Create(this, i, place, font))
            return FALSE;
    }
    // Reached only when all four parts exist; if one fails, the control keeps its own procedure.
    SetPropW(control, kSelf, this);
    m_base = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
    return TRUE;
}

void CIPAddrMan::MoveTo(int index, BOOL selectAll) {
    // Ignoring an index outside the field lets OnChar pass m_index + 1 unchecked, even from the
    // last part.
    if (index < 0 || index >= kParts)
        return;
    SetFocus(m_parts[index].m_window);
    if (selectAll)
        SendMessageW(m_parts[index].m_window, EM_SETSEL, 0, -1);
}

// Only the low byte of a part is kept: 300 gives 300 - 256 = 44.
void CIPAddrMan::Get(BYTE out[4]) const {
    for (int i = 0; i < kParts; ++i)
        out[i] = BYTE(PartNumber(m_parts[i].m_window) & 0xFF);
}

void CIPAddrMan::Set(const BYTE in[4]) {
    for (int i = 0; i < kParts; ++i) {
        WCHAR text[8] = {};
        char narrow[8] = {};
        std::snprintf(narrow, sizeof narrow, "%u", unsigned(in[i]));
        for (int c = 0; narrow[c]; ++c)
            text[c] = WCHAR(narrow[c]);
        SetWindowTextW(m_parts[i].m_window, text);
    }
}

// The dots between the parts, in the text colour or grey when disabled, on the window or face colour.
void CIPAddrMan::Paint() {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(m_window, &ps);
    const BOOL on = IsWindowEnabled(m_window);
    RECT client{};
    GetClientRect(m_window, &client);
    FillRect(dc, &client, GetSysColorBrush(on ? COLOR_WINDOW : COLOR_BTNFACE));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(on ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    // Three dots for four parts. The dot is measured as in Create, in the font the DC comes with,
    // so it fills the gap left there.
    for (int i = 0; i + 1 < kParts; ++i) {
        RECT part{};
        GetWindowRect(m_parts[i].m_window, &part);
        MapWindowPoints(nullptr, m_window, reinterpret_cast<POINT*>(&part), 2);
        SIZE size{};
        GetTextExtentPoint32W(dc, u".", 1, &size);
        RECT dot{part.right, client.top, part.right + size.cx, client.bottom};
        DrawTextW(dc, u".", 1, &dot, DT_CENTER | DT_BOTTOM | DT_SINGLELINE);
    }
    EndPaint(m_window, &ps);
}

LRESULT CALLBACK CIPAddrMan::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<CIPAddrMan*>(GetPropW(window, kSelf));
    if (!self)
        return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case kIpAddrGet:
        if (lParam)
            self->Get(reinterpret_cast<BYTE*>(lParam));
        return 1;
    case kIpAddrSet: {
        BYTE bytes[4] = {};
        if (wParam)
            ParseLampAddress(reinterpret_cast<const WCHAR*>(lParam), bytes);
        else if (lParam)
            CopyMemory(bytes, reinterpret_cast<const BYTE*>(lParam), 4);
        self->Set(bytes);
        return 1;
    }
    case WM_SETFOCUS:
        self->MoveTo(0, TRUE);
        return 0;
    case WM_ENABLE:
        // The edits follow the state of the field, and the repaint is needed because Paint picks
        // its colours by that state.
        for (auto& part : self->m_parts)
            EnableWindow(part.m_window, BOOL(wParam));
        InvalidateRect(window, nullptr, TRUE);
        break;
    case WM_PAINT:
        self->Paint();
        return 0;
    case WM_NCDESTROY: {
        const WNDPROC base = self->m_base;
        RemovePropW(window, kSelf);
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(base));
        return CallWindowProcW(base, window, message, wParam, lParam);
    }
    default:
        break;
    }
    return CallWindowProcW(self->m_base, window, message, wParam, lParam);
}
