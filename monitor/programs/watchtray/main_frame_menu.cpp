// The driver's extra entries of the tray menu: built from the setup script's "Menu" key, drawn by the
// tray, and carried out when chosen.
#include "main_frame.h"

#include "bounded_format.h"
#include "c_setup_script.h"
#include "driver_helper.h"
#include "driver_lookup.h"
#include "param_file.h"
#include "program_log.h"
#include "program_params.h"

#include <shellapi.h>
#include <strsafe.h>

#include <cwchar>
#include <string>

namespace {

// One number for each possible entry, 920 to 998, the same count as kExtraItems.
constexpr int kSeparatorNumbers = 79;
constexpr int kShieldStockIcon = 77;
constexpr UINT kShieldFlags = 0x101; // SHGSI_ICON | SHGSI_SMALLICON

// The stock icon record Shell32 fills: size, icon, index, identifier, path.
struct StockIconInfo {
    // Has to be filled in before the call, which uses it to recognise the layout.
    DWORD cbSize;
    HICON hIcon;
    int iSysImageIndex;
    int iIcon;
    WCHAR szPath[MAX_PATH];
};
using StockIconFn = HRESULT(WINAPI*)(int, UINT, StockIconInfo*);

// Changes only a to z and leaves accented letters as they are. Names compared by the menu code
// pass through it on both sides, which makes the search ignore case for plain letters. Null gives
// an empty text.
std::u16string upper(const WCHAR* text) {
    std::u16string out(text ? text : u"");
    for (auto& c : out)
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - u'a' + u'A');
    return out;
}

// For a text of blanks only, the first loop empties it and the result is empty.
std::u16string trimmed(std::u16string text) {
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    size_t start = 0;
    while (start < text.size() && blank(text[start]))
        ++start;
    return text.substr(start);
}

// Unlike CreateProcessW in StartExe, ShellExecuteW can bring up the elevation prompt for a program
// that requires it. The result is not looked at, so a failed start passes without a message here.
void openProgram(const std::u16string& program, const std::u16string& parameters) {
    const std::u16string file = trimmed(program), args = trimmed(parameters);
    ShellExecuteW(nullptr, u"open", file.c_str(), args.empty() ? nullptr : args.c_str(), nullptr,
                  SW_SHOWNORMAL);
}

} // namespace

// A tray known only by its port passes null instead of an empty printer name.
CRefString CMainFrame::MenuValue(const WCHAR* name) const {
    CRefString key(u"Software\\Orvex\\WLN3\\Driver\\");
    key += m_driver;
    key += u"\\Menu";
    return GetPrivateRegString(m_printer[0] ? m_printer : nullptr, key, name);
}

// The value's name is the command number in decimal, so command 920 reads the value "920".
CRefString CMainFrame::MenuValue(UINT command) const {
    WCHAR name[16];
    FormatToBuffer(name, std::size(name), u"%u", command);
    return MenuValue(name);
}

// The out buffer needs MAX_PATH characters and receives the upper-case file name alone. A path
// without a backslash leaves it empty although the result is TRUE, so AddExMenu goes by the text
// and not by the result.
BOOL CMainFrame::GetDepExeName(WCHAR* out) {
    out[0] = 0;
    WCHAR path[MAX_PATH] = {};
    if (!GetDriverSetupString(path, MAX_PATH, u"DepExe", m_driver, m_model, m_printer) || !path[0])
        return FALSE;
    if (const WCHAR* slash = wcsrchr(path, u'\\'))
        StringCchCopyW(out, MAX_PATH, upper(slash + 1).c_str());
    return TRUE;
}

// Only the existence of the key counts, not its contents. The driver helper is tried when the
// direct opening fails and the helper is open.
BOOL CMainFrame::IsEnableInkOrder() {
    WCHAR path[MAX_PATH];
    if (FAILED(FormatToBuffer(path, MAX_PATH, u"Software\\Orvex\\%s IO_URL", m_driver)))
        return FALSE;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) == ERROR_SUCCESS ||
        (IsDriverHelperOpen() &&
         HelperRegOpenKey(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) == ERROR_SUCCESS)) {
        RegCloseKey(key);
        return TRUE;
    }
    return FALSE;
}

// The depName must already be in upper case, as GetDepExeName delivers it. The entry matches when
// its value contains both that name and MENU: with TOOL.EXE, the value "tool.exe /menu" matches
// and "tool.exe" alone does not.
BOOL CMainFrame::IsInkOrderMenu(UINT command, const WCHAR* depName) {
    if (!depName || !depName[0])
        return FALSE;
    WCHAR name[16];
    FormatToBuffer(name, std::size(name), u"%u", command);
    CRefString value;
    WCHAR path[MAX_PATH];
    HKEY key = nullptr;
    if (SUCCEEDED(FormatToBuffer(path, MAX_PATH, u"Software\\Orvex\\WLN3\\Driver\\%s\\Menu", m_driver)) &&
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        BYTE data[MAX_PATH + sizeof(WCHAR)] = {};
        DWORD type = 0, size = MAX_PATH;
        if (RegQueryValueExW(key, name, nullptr, &type, data, &size) == ERROR_SUCCESS && type == REG_SZ)
            value = reinterpret_cast<const WCHAR*>(data);
        RegCloseKey(key);
    } else {
        // Used only when the machine-wide key cannot be opened. If it opens but lacks the value,
        // the text stays empty and the entry does not match.
        value = MenuValue(command);
    }
    const std::u16string text = upper(value);
    return text.find(depName) != std::u16string::npos && text.find(u"MENU") != std::u16string::npos;
}

BOOL CMainFrame::GetDriverUpdateExeName(WCHAR* outName, WCHAR* outFolder, size_t size) {
    WCHAR path[MAX_PATH] = {};
    if (!GetDriverSetupString(path, MAX_PATH, u"DriverUpdateName", m_driver, m_model, m_printer) || !path[0])
        return FALSE;
    const WCHAR* slash = wcsrchr(path, u'\\');
    const WCHAR* file = slash ? slash + 1 : path;
    if (FAILED(StringCchCopyW(outName, MAX_PATH, upper(file).c_str())))
        return FALSE;
    if (outFolder) {
        const size_t length = size_t(file - path);
        // An equal length is refused too, because the terminator needs one more place.
        if (length >= size)
            return FALSE;
        StringCchCopyNW(outFolder, size, path, length);
    }
    return TRUE;
}

// The exeName must come in upper case, as GetDriverUpdateExeName returns it.
BOOL CMainFrame::IsDriverUpdateMenu(UINT command, const WCHAR* exeName) {
    if (!exeName || !exeName[0])
        return FALSE;
    return upper(MenuValue(command)).find(exeName) != std::u16string::npos;
}

BOOL CMainFrame::IsDriverUpdateItem(UINT command) {
    WCHAR name[MAX_PATH] = {};
    return GetDriverUpdateExeName(name, nullptr, 0) && IsDriverUpdateMenu(command, name);
}

// Has to run while m_resources and m_pictures are loaded, as the texts and pictures come from them
// under the command number. A FALSE return leaves the entries added so far in the menu.
BOOL CMainFrame::AddExMenu(HMENU menu) {
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    WCHAR depName[MAX_PATH] = {};
    GetDepExeName(depName);
    const BOOL inkOrder = IsEnableInkOrder();
    UINT inkEntry = 0;
    // Stops at the first matching number; 0 means there is no such entry, or that no program name
    // was found to look for.
    for (UINT n = kFirstExtraCommand; depName[0] && n <= kLastExtraCommand && !inkEntry; ++n)
        if (IsInkOrderMenu(n, depName))
            inkEntry = n;
    const CRefString separators = MenuValue(u"Separators");
    if (separators.GetLength() >= MAX_PATH)
        return FALSE;
    int numbers[kSeparatorNumbers] = {};
    int count = 0;
    // Reads a comma-separated list such as "3,6"; the loop ends at the last number or when the
    // array is full.
    for (const WCHAR* p = separators; *p && count < kSeparatorNumbers;) {
        numbers[count++] = int(wcstol(p, nullptr, 10));
        const WCHAR* comma = wcschr(p, u',');
        if (!comma)
            break;
        p = comma + 1;
    }
    int used = 0, appended = 0;
    for (UINT n = kFirstExtraCommand; n <= kLastExtraCommand; ++n) {
        const CRefString value = MenuValue(n);
        if (value.IsEmpty())
            continue;
        if (value.GetLength() >= MAX_PATH)
            return FALSE;
        WCHAR text[MAX_PATH + 1] = {};
        // One character more than an entry may have: a text of 260 characters arrives whole and is
        // refused below, where a smaller buffer would have cut it to 259 unnoticed.
        LoadStringW(m_resources, n, text, MAX_PATH + 1);
        // An emptied text makes the entry drop out just below, so the ink order entry is shown
        // only when its registry key exists.
        if (n == inkEntry && !inkOrder)
            text[0] = 0;
        if (!text[0])
            continue;
        if (wcslen(text) >= MAX_PATH)
            return FALSE;
        // The numbers count shown entries from 1. With "3,6", two entries are in the menu when the
        // third is due, 2 + 1 equals 3, and the line goes before it. Only the next unused number
        // is compared, so the list has to be ascending; a number already passed holds back the
        // ones after it.
        if (used < count && numbers[used] == appended + 1) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            ++used;
        }
        // Indexed by distance from the first command, so command 950 uses element 30, and entries
        // left out keep command 0.
        ExtraItem& item = m_extra[n - kFirstExtraCommand];
        item.command = int(n);
        item.bitmap = LoadBitmapW(m_pictures, MAKEINTRESOURCEW(n));
        StringCchCopyW(item.text, MAX_PATH, text);
        // The menu stores the pointer, not the text, so the element must stay in place as long as
        // the menu; being part of the window object, it does. MF_OWNERDRAW is what brings the
        // measure and draw messages.
        AppendMenuW(menu, MF_OWNERDRAW, n, reinterpret_cast<LPCWSTR>(&item));
        ++appended;
    }
    return TRUE;
}

void CMainFrame::OnMeasureItem(MEASUREITEMSTRUCT* item) {
    if (!item || item->itemID < kFirstExtraCommand || item->itemID > kLastExtraCommand)
        return;
    const ExtraItem& entry = m_extra[item->itemID - kFirstExtraCommand];
    if (!entry.command)
        return;
    // An information context is enough for measuring and draws nothing. If it cannot be made, the
    // text width counts as 0.
    HDC dc = CreateICW(u"DISPLAY", nullptr, nullptr, nullptr);
    SIZE extent{};
    if (dc) {
        GetTextExtentPoint32W(dc, entry.text, int(wcslen(entry.text)), &extent);
        DeleteDC(dc);
    }
    item->itemWidth = UINT(extent.cx + GetSystemMetrics(SM_CXMENUCHECK));
    item->itemHeight = UINT(GetSystemMetrics(SM_CYMENU));
}

// Paints the whole entry on each call: background, picture, shield and text, with the colours
// following the selection.
void CMainFrame::OnDrawItem(const DRAWITEMSTRUCT* item) {
    if (!item || item->itemID < kFirstExtraCommand || item->itemID > kLastExtraCommand)
        return;
    const ExtraItem& entry = m_extra[item->itemID - kFirstExtraCommand];
    const bool selected = (item->itemState & ODS_SELECTED) != 0;
    const RECT& r = item->rcItem;
    FillRect(item->hDC, &r, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_MENU));
    int offset = 20;
    BITMAP bitmap{};
    if (entry.bitmap && GetObjectW(entry.bitmap, sizeof bitmap, &bitmap)) {
        // Centres the picture vertically: 16 pixels in a row 20 high start 2 below its top.
        const int x = r.left + 4, y = r.top + (r.bottom - r.top - bitmap.bmHeight) / 2;
        HDC memory = CreateCompatibleDC(item->hDC);
        HGDIOBJ old = SelectObject(memory, entry.bitmap);
        BitBlt(item->hDC, x, y, bitmap.bmWidth, bitmap.bmHeight, memory, 0, 0, SRCCOPY);
        // The bitmap must be out of the memory context before that is deleted, so that it can be
        // selected again at the next drawing.
        SelectObject(memory, old);
        DeleteDC(memory);
        // A picture 16 wide gives 20, and the text starts 10 further on, 30 from the left edge; an
        // entry without a picture keeps the preset 20 and so lines up with it.
        offset = bitmap.bmWidth + 4;
        // The driver update asks for elevation: the shield over its picture, where Shell32 has one.
        HMODULE shell = LoadLibraryW(u"shell32.dll");
        auto stock =
            shell ? reinterpret_cast<StockIconFn>(GetProcAddress(shell, "SHGetStockIconInfo")) : nullptr;
        // The registry look-up behind this is made only when the function was found. Without it
        // the entry is drawn with no shield.
        if (stock && IsDriverUpdateItem(item->itemID)) {
            StockIconInfo info{};
            info.cbSize = sizeof info;
            if (SUCCEEDED(stock(kShieldStockIcon, kShieldFlags, &info)) && info.hIcon) {
                DrawIconEx(item->hDC, x + 5, y + 5, info.hIcon, bitmap.bmWidth - 4, bitmap.bmHeight - 4, 0,
                           nullptr, DI_NORMAL);
                // The icon returned by the shell belongs to the caller and would otherwise leak at
                // each drawing.
                DestroyIcon(info.hIcon);
            }
        }
        if (shell)
            FreeLibrary(shell);
    }
    const COLORREF text =
        SetTextColor(item->hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
    const COLORREF back = SetBkColor(item->hDC, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_MENU));
    RECT textRect = r;
    textRect.left = r.left + offset + 10;
    DrawTextW(item->hDC, entry.text, -1, &textRect, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    // The device context belongs to the menu, so the old colours are put back for whatever is
    // drawn next.
    SetTextColor(item->hDC, text);
    SetBkColor(item->hDC, back);
}

// Carries out an entry by its stored value. Numbers from 950 on are started directly; those below
// are tried as a maintenance call, then as the driver update, and finally as a program that gets
// the tray's names in a parameter file.
void CMainFrame::OnUniAux(UINT command) {
    const CRefString stored = MenuValue(command);
    if (stored.IsEmpty() || stored.GetLength() >= MAX_PATH)
        return;
    const std::u16string value(stored.GetString(), size_t(stored.GetLength()));
    if (command >= kFirstPlainProgramCommand) {
        // A bar has precedence and is dropped; a slash stays with the parameters. So "a.exe|b /c"
        // runs a.exe with "b /c", and "a.exe /c" runs it with "/c"; openProgram trims the blank
        // left before the slash.
        const size_t bar = value.find(u'|');
        const size_t slash = value.find(u'/');
        if (bar != std::u16string::npos)
            openProgram(value.substr(0, bar), value.substr(bar + 1));
        else if (slash != std::u16string::npos)
            openProgram(value.substr(0, slash), value.substr(slash));
        else
            openProgram(value, u"");
        return;
    }
    const BOOL maintenance = CUtyCall::IsUtyCallMenu(m_driver, m_printer, m_model, stored);
    WCHAR updateName[MAX_PATH] = {}, updateFolder[MAX_PATH] = {};
    // Both buffers stay empty when the driver names no update program, and the test of updateName
    // below then skips that branch.
    GetDriverUpdateExeName(updateName, updateFolder, MAX_PATH);
    if (maintenance) {
        m_utyCall.StartUtyCall(m_printer, stored);
        return;
    }
    if (updateName[0] && upper(stored).find(updateName) != std::u16string::npos) {
        // The value's one "%s" takes the folder; the value is never used as a format itself.
        std::u16string line = value;
        if (const size_t at = line.find(u"%s"); at != std::u16string::npos)
            line.replace(at, 2, updateFolder);
        const size_t slash = line.find(u'/');
        // With no slash found, substr up to npos takes the whole line as the program.
        openProgram(line.substr(0, slash), slash == std::u16string::npos ? u"" : line.substr(slash));
        return;
    }
    CCommandParam param;
    param.m_printer = m_printer;
    if (m_printer[0] && FillDriverPort(param) && FAILED(StringCchCopyW(m_port, MAX_PATH, param.m_port)))
        return;
    const size_t blank = value.find(u' ');
    // A value without switches is started as it stands, without a parameter file. The copy gives
    // StartExe the writable buffer it needs.
    if (blank == std::u16string::npos) {
        std::u16string line = value;
        StartExe(line.data());
        return;
    }
    // Split at the first blank, so the program part cannot contain one. The switches become the
    // first line of the file, followed by printer, model, driver and port.
    const std::u16string program = value.substr(0, blank), switches = value.substr(blank + 1);
    // The switches and four names of at most 259 characters each, with 24 characters around them
    // and the terminator, come to 1320 at most, within the 1364 here.
    WCHAR text[5 * MAX_PATH + 64];
    if (FAILED(FormatToBuffer(text, std::size(text), u"%s\n/P \"%s\"\n/M \"%s\"\n/D \"%s\"\n/O \"%s\"",
                              switches.c_str(), m_printer, m_model, m_driver, m_port)))
        return;
    CParamFile file;
    DWORD written = 0;
    if (!file.WriteNew(text, DWORD((wcslen(text) + 1) * sizeof(WCHAR)), &written))
        return;
    std::u16string line = program + u" /FU \"" + file.GetName() + u"\"";
    StartExe(line.data());
}
