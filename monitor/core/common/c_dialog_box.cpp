/*
 * Runs a dialog template and hands its messages to the object behind it, through the system's
 * modal call or a message loop run here. The object's address travels as the creation parameter to
 * WM_INITDIALOG, where Route stores it in the window's DWLP_USER slot and finds it again for later
 * messages. The object must therefore outlive its window. A replacement font belongs to the object
 * and is deleted once, at WM_DESTROY or else in the destructor.
 */
#include "c_dialog_box.h"

#include "resource_modules.h"

#include <string_view>

namespace {

// The match is exact and case-sensitive, so a dialog using "MS Shell Dlg" keeps its font.
bool isReplacedFace(const WCHAR* face) {
    std::u16string_view name(face);
    return name == u"MS Sans Serif" || name == u"Helv";
}

} // namespace

CDialogBox::CDialogBox(UINT templateId, HMODULE module, HWND owner)
    : m_module(module), m_owner(owner), m_template(templateId) {}

CDialogBox::~CDialogBox() {
    if (m_guiFont)
        DeleteObject(m_guiFont);
}

void CDialogBox::AttachControls(HWND) {}

BOOL CDialogBox::PreTranslateMessage(MSG*) {
    return FALSE;
}

bool CDialogBox::TakeModule() {
    if (m_template == 0)
        return false;
    if (!m_module)
        m_module = GetCurrentResourceModule();
    return m_module != nullptr;
}

INT_PTR CDialogBox::DoModal() {
    if (!TakeModule())
        return -1;
    return DialogBoxParamW(m_module, MAKEINTRESOURCEW(LOWORD(m_template)), m_owner, StaticDialogProc,
                           reinterpret_cast<LPARAM>(this));
}

INT_PTR CDialogBox::DoModalLoop() {
    if (!TakeModule())
        return -1;
    // An owner that was already disabled stays so afterwards: only what is disabled here gets
    // enabled again.
    const bool disabledOwner = m_owner && IsWindowEnabled(m_owner);
    if (disabledOwner)
        EnableWindow(m_owner, FALSE);
    HWND dialog = CreateDialogParamW(m_module, MAKEINTRESOURCEW(LOWORD(m_template)), m_owner,
                                     StaticDialogProc2, reinterpret_cast<LPARAM>(this));
    if (!dialog) {
        if (disabledOwner)
            EnableWindow(m_owner, TRUE);
        return -1;
    }
    MSG message{};
    BOOL got;
    // Only WM_QUIT (0) or an error (-1) ends the loop, so closing the dialog must lead to
    // PostQuitMessage, whose exit code becomes the result. PreTranslateMessage comes first so that
    // an override sees Tab, Enter and Esc before IsDialogMessageW takes them.
    while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0 && got != -1) {
        if (PreTranslateMessage(&message) || IsDialogMessageW(dialog, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    DestroyWindow(dialog);
    if (disabledOwner)
        EnableWindow(m_owner, TRUE);
    return got == 0 ? INT_PTR(message.wParam) : -1;
}

HFONT CDialogBox::ApplyGuiFont(HWND dialog) {
    if (!GetSystemMetrics(SM_DBCSENABLED))
        return nullptr;
    auto current = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    LOGFONTW own{};
    if (!current || !GetObjectW(current, sizeof own, &own) || !isReplacedFace(own.lfFaceName))
        return nullptr;

    int dpi = 1;
    if (HDC dc = GetDC(dialog)) {
        dpi = GetDeviceCaps(dc, LOGPIXELSY);
        ReleaseDC(dialog, dc);
    }
    // A negative lfHeight is a character height in pixels: at 96 dpi, -13 becomes 10 points, which
    // the conversion below turns back into -13, while -11 becomes 8 points.
    int points = own.lfHeight;
    if (own.lfHeight < 0)
        points = -MulDiv(own.lfHeight, 72, dpi);
    else
        dpi = 1;

    HGDIOBJ base = GetStockObject(DEFAULT_GUI_FONT);
    if (!base)
        base = GetStockObject(SYSTEM_FONT);
    LOGFONTW replacement{};
    if (!base || !GetObjectW(base, sizeof replacement, &replacement))
        return nullptr;
    // 8 points is the GUI font's own size: its height stays.
    if (points != 8)
        replacement.lfHeight = points > 0 ? -MulDiv(points, dpi, 72) : points;
    HFONT font = CreateFontIndirectW(&replacement);
    if (font)
        SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    return font;
}

INT_PTR CDialogBox::Route(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT placement) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CDialogBox*>(lParam);
        if (!self)
            return -1;
        self->m_window = window;
        self->AttachControls(window);
        SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
        self->m_guiFont = self->ApplyGuiFont(window);
        if (self->m_guiFont)
            EnumChildWindows(window, SetFontEnumProc, reinterpret_cast<LPARAM>(self->m_guiFont));
        RECT rect{};
        GetWindowRect(window, &rect);
        // Half the space left beside the window: with left 100, right 500 and a 1920 pixel screen,
        // x is (100 + 1920 - 500) / 2 = 760.
        int x = (rect.left + GetSystemMetrics(SM_CXSCREEN) - rect.right) / 2;
        int y = (rect.top + GetSystemMetrics(SM_CYSCREEN) - rect.bottom) / 2;
        SetWindowPos(window, nullptr, x, y, 0, 0, placement);
        // Called last, so the derived class finds its font and position already set.
        return self->DialogProc(window, message, wParam, lParam);
    }
    auto* self = reinterpret_cast<CDialogBox*>(GetWindowLongPtrW(window, DWLP_USER));
    if (message == WM_DESTROY) {
        if (!self)
            return 0;
        if (self->m_guiFont)
            DeleteObject(self->m_guiFont);
        // Cleared so that the destructor does not delete the same font again.
        self->m_guiFont = nullptr;
        return self->DialogProc(window, message, wParam, lParam);
    }
    // Some messages, WM_SETFONT among them, arrive before WM_INITDIALOG, when no object is stored
    // yet.
    if (!self)
        return -1;
    return self->DialogProc(window, message, wParam, lParam);
}

INT_PTR CALLBACK CDialogBox::StaticDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Route(window, message, wParam, lParam, SWP_NOSIZE | SWP_NOZORDER);
}

INT_PTR CALLBACK CDialogBox::StaticDialogProc2(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Route(window, message, wParam, lParam, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CALLBACK SetFontEnumProc(HWND child, LPARAM font) {
    SendMessageW(child, WM_SETFONT, WPARAM(font), TRUE);
    return TRUE;
}
