/*
 * Builds and runs one warning dialog whose look comes from a row of the class table and from
 * strings in the current resource module. ShowCsicWarning picks the row and opens the dialog;
 * OnInitDialog then hooks the progress meter, collects names and texts, and lets ShowControls
 * apply colours and fonts and fill the controls. The brushes and label colours set there are what
 * DialogProc later hands back in the colour messages. All closing goes through EndWarning, because
 * the meter's old notify window has to be given back.
 */
#include "csic_warning_dlg.h"

#include "base_info.h"
#include "c_func_log.h"
#include "driver_lookup.h"
#include "prn_ink_info.h"
#include "progress_meter.h"
#include "resource_modules.h"

#include <htmlhelp.h>
#include <shellapi.h>

#include <cwchar>

namespace {

constexpr UINT kHelpForceFile = 0x0009; // HELP_FORCEFILE

CRefString loadWarningText(UINT id) {
    CRefString text;
    if (id)
        text.LoadString(id, GetCurrentResourceModule());
    return text;
}

// A hexadecimal attribute; false when the string is missing or empty.
bool HexAttribute(UINT id, unsigned long& out) {
    const CRefString text = loadWarningText(id);
    if (text.IsEmpty())
        return false;
    // out changes only when a string is there, so the default a caller has put in survives a
    // missing one.
    out = wcstoul(text, nullptr, 16);
    return true;
}

bool DecimalAttribute(UINT id, int& out) {
    const CRefString text = loadWarningText(id);
    if (text.IsEmpty())
        return false;
    out = int(wcstol(text, nullptr, 10));
    return true;
}

bool EndsWithChm(const CRefString& path) {
    const int64_t n = path.GetLength();
    return n >= 4 && lstrcmpiW(path.GetString() + n - 4, u".chm") == 0;
}

} // namespace

// The table maps the slots to cartridge numbers 0, 2, 3 and 4, so a slot can't be passed on as the
// number. An unknown slot, a null info or a null name gives an empty string.
CRefString GetCartridgeTypeById(CPrnInkInfo* info, int slot) {
    for (const CsicCartridgeRow& row : kCsicCartridgeRows)
        if (row.slot == slot && info) {
            const WCHAR* name = info->GetCardridgeTypeNum(BaseInfo().m_printerName, row.nameId, row.cartridgeNum);
            return CRefString(name ? name : u"");
        }
    return CRefString();
}

// m_kind is a reference, so the row has to outlive the dialog; the rows of kCsicWarningClasses do.
CCsicWarningDlg::CCsicWarningDlg(const CsicWarningClass& kind)
    : CDialogBox(kind.templateId, nullptr, nullptr), m_kind(kind) {}

CCsicWarningDlg::~CCsicWarningDlg() {
    if (m_background)
        DeleteObject(m_background);
}

// m_buy stays null without a buy button, which ShowControls tests; texts from textCount on get no
// handle here, and LabelOf skips labels without one.
void CCsicWarningDlg::AttachControls(HWND window) {
    m_ok = GetDlgItem(window, kCsicOkButton);
    m_cancel = GetDlgItem(window, IDCANCEL);
    m_help = GetDlgItem(window, kCsicHelpButton);
    m_buy = m_kind.buyButton ? GetDlgItem(window, kCsicBuyButton) : nullptr;
    m_header.m_window = GetDlgItem(window, kCsicHeader);
    m_hidden.m_window = GetDlgItem(window, kCsicHidden);
    for (int i = 0; i < 4; ++i)
        m_lines[i].m_window = GetDlgItem(window, kCsicFirstLine + i);
    for (int i = 0; i < m_kind.textCount; ++i)
        m_texts[i].m_window = GetDlgItem(window, kCsicFirstText + i);
}

// Names are packed to the front without gaps: flags {0, 1, 0, 1} put slot 1's name in m_names[0]
// and slot 3's in m_names[1]. A slot whose name is empty takes no line, so m_nameCount can be
// smaller than the number of failed slots.
void CCsicWarningDlg::MakeMsgString() {
    CPrnInkInfo info(BaseInfo().m_printerName, GetCurrentResourceModule());
    m_nameCount = 0;
    for (int slot = 0; slot < 4; ++slot) {
        if (m_slotFlags[slot] != 1)
            continue;
        const CRefString name = GetCartridgeTypeById(&info, slot);
        if (!name.IsEmpty())
            m_names[m_nameCount++] = name;
    }
    m_headerText = loadWarningText(m_kind.header);
    for (int i = 0; i < m_kind.textCount; ++i)
        m_textStrings[i] = loadWarningText(m_kind.texts[i]);
}

// Place and size each pack two numbers into one hexadecimal value, the first in the high word:
// "00300020" as a size is 48 wide and 32 high. The row's own place and the 32 by 32 size stay when
// the string is missing.
void CCsicWarningDlg::SetControlAttributes() {
    CFuncLog log((CRefString(m_kind.name) + u"::SetControlAttributes()").GetString());
    unsigned long value = 0;
    m_iconX = m_kind.iconX, m_iconY = m_kind.iconY;
    if (HexAttribute(m_kind.iconPosition, value))
        m_iconX = int(value >> 16), m_iconY = int(value & 0xFFFF);
    m_iconWidth = m_iconHeight = 32;
    if (m_kind.iconSize && HexAttribute(m_kind.iconSize, value))
        m_iconWidth = int(value >> 16), m_iconHeight = int(value & 0xFFFF);
    HMODULE resource = GetCurrentResourceModule();
    // Icons are searched by their group resource, through which LoadImageW later finds the id.
    // Without icon 32125 in the resource module, 32124 is taken from the bitmap module, or from
    // the resource module when no bitmap module is set.
    if (resource && FindResourceW(resource, MAKEINTRESOURCEW(kCsicResourceIcon), RT_GROUP_ICON)) {
        m_iconId = kCsicResourceIcon, m_iconModule = resource;
    } else {
        m_iconId = kCsicBitmapIcon, m_iconModule = GetBitmapModule() ? GetBitmapModule() : resource;
    }
    CColorLabel* labels[] = {&m_header, &m_hidden, &m_lines[0], &m_lines[1], &m_lines[2], &m_lines[3],
                             &m_texts[0], &m_texts[1], &m_texts[2], &m_texts[3]};
    if (HexAttribute(m_kind.background, value)) {
        // A COLORREF holds blue, green and red from the high byte down, so "C0FFFF" is blue C0,
        // green FF and red FF, a pale yellow.
        const COLORREF colour = COLORREF(value & 0xFFFFFF);
        if (m_background)
            DeleteObject(m_background);
        m_background = CreateSolidBrush(colour);
        for (CColorLabel* label : labels)
            label->SetBackColor(GetRValue(colour), GetGValue(colour), GetBValue(colour));
    }
    auto font = [](CColorLabel& label, UINT block) {
        unsigned long colour = 0;
        if (HexAttribute(block + 3, colour))
            label.m_textColor = COLORREF(colour & 0xFFFFFF);
        DecimalAttribute(block + 0, label.m_pointSize);
        const CRefString face = loadWarningText(block + 2);
        if (!face.IsEmpty())
            label.m_faceName = face;
        DecimalAttribute(block + 1, label.m_weight);
        label.ApplyFont();
    };
    font(m_header, m_kind.fonts[0]);
    for (CColorLabel& line : m_lines) {
        // The four lines share one font block; taking over the first line's colour keeps them
        // alike when the block has no colour string.
        line.m_textColor = m_lines[0].m_textColor;
        font(line, m_kind.fonts[1]);
    }
    for (int i = 0; i < m_kind.textCount; ++i)
        font(m_texts[i], m_kind.fonts[2 + i]);
}

void CCsicWarningDlg::ShowControls() {
    // From here on WM_CTLCOLORDLG answers with the class's own brush, if there is one, instead of
    // the system colour.
    m_attributesApplied = TRUE;
    SetControlAttributes();
    ShowWindow(m_cancel, SW_SHOW);
    ShowWindow(m_ok, SW_SHOW);
    // This focus lasts because OnInitDialog returns FALSE; with TRUE the dialog manager would set
    // the focus itself.
    SetFocus(m_ok);
    ShowWindow(m_help, SW_HIDE);
    if (!m_helpPath.IsEmpty() && FileExists(m_helpPath))
        ShowWindow(m_help, SW_SHOW);
    if (m_buy)
        ShowWindow(m_buy, m_purchaseAddress.IsEmpty() ? SW_HIDE : SW_SHOW);
    SetWindowTextW(m_header.m_window, m_headerText);
    ShowWindow(m_header.m_window, SW_SHOW);
    ShowWindow(m_hidden.m_window, SW_HIDE);
    for (int i = 0; i < 4; ++i) {
        SetWindowTextW(m_lines[i].m_window, i < m_nameCount ? m_names[i].GetString() : u"");
        ShowWindow(m_lines[i].m_window, SW_SHOW);
    }
    for (int i = 0; i < m_kind.textCount; ++i) {
        SetWindowTextW(m_texts[i].m_window, m_textStrings[i]);
        ShowWindow(m_texts[i].m_window, SW_SHOW);
    }
}

BOOL CCsicWarningDlg::OnInitDialog() {
    CFuncLog log((CRefString(m_kind.name) + u"::OnInitDialog").GetString());
    if (m_meter) {
        // The meter reports to this window while the warning is open. The old window is saved
        // before the switch because EndWarning puts it back on every way out, even the early one
        // just below.
        m_meter->GetNotifyWindow(&m_savedNotify);
        m_meter->SetNotifyTarget(1, reinterpret_cast<uintptr_t>(m_window));
        DWORD reason = 0;
        if (!m_meter->GetWaitReason(&reason) || reason == 0) {
            EndWarning(kCsicClosedByMeter);
            return FALSE;
        }
    }
    SetWindowTextW(m_window, loadWarningText(kCsicWarningTitle));
    MakeMsgString();
    m_helpPath = u"";
    if (m_dwHelpType == 1) {
        const CBaseInfo& info = BaseInfo();
        WCHAR section[260] = {}, name[261] = {};
        int size = int(sizeof section);
        if (GetLanguageSection(section, &size, info.m_profilePath) > 0)
            GetPrivateProfileStringW(section, u"CSICHelpFile", u"", name, 260, info.m_profilePath);
        // The profile's file name for the language wins over the string of the class. The install
        // folder goes in front with a backslash; an empty folder leaves the bare file name.
        CRefString file = name[0] ? CRefString(name) : loadWarningText(m_kind.helpName);
        if (!file.IsEmpty()) {
            WCHAR folder[260] = {};
            GetDriverSetupString(folder, 260, u"InstallPath", info.m_driverName, info.m_modelId, info.m_printerName);
            m_helpPath = folder;
            if (folder[0])
                m_helpPath += u"\\";
            m_helpPath += file;
        }
    }
    log.Write(u"HelpFileName = %s", m_helpPath.GetString());
    if (m_kind.buyButton) {
        m_purchaseAddress = loadWarningText(kCsicPurchaseAddress);
        log.Write(u"URL = %s", m_purchaseAddress.GetString());
    }
    ShowControls();
    if (!SetForegroundWindow(m_window)) {
        constexpr UINT kKeep = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW;
        // When the system refuses the foreground, going topmost and straight back lifts the window
        // above the others without activating it or keeping it on top.
        SetWindowPos(m_window, HWND_TOPMOST, 0, 0, 0, 0, kKeep);
        SetWindowPos(m_window, HWND_NOTOPMOST, 0, 0, 0, 0, kKeep);
    }
    return FALSE;
}

void CCsicWarningDlg::EndWarning(INT_PTR code) {
    if (m_meter)
        m_meter->SetNotifyTarget(1, reinterpret_cast<uintptr_t>(m_savedNotify));
    EndDialog(m_window, code);
}

CColorLabel* CCsicWarningDlg::LabelOf(HWND control) {
    for (CColorLabel* label : {&m_header, &m_hidden, &m_lines[0], &m_lines[1], &m_lines[2], &m_lines[3], &m_texts[0],
                               &m_texts[1], &m_texts[2], &m_texts[3]})
        if (label->m_window && label->m_window == control)
            return label;
    return nullptr;
}

void CCsicWarningDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_window, &ps);
    if (m_kind.systemIcon) {
        if (HICON icon = LoadIconW(nullptr, IDI_INFORMATION))
            DrawIcon(dc, m_iconX, m_iconY, icon);
    } else if (m_iconId) {
        // LoadImageW without LR_SHARED makes an icon that must be destroyed after drawing; the
        // system icon above is shared and must not be.
        auto icon = static_cast<HICON>(
            LoadImageW(m_iconModule, MAKEINTRESOURCEW(m_iconId), IMAGE_ICON, m_iconWidth, m_iconHeight, LR_DEFAULTCOLOR));
        if (icon) {
            DrawIconEx(dc, m_iconX, m_iconY, icon, m_iconWidth, m_iconHeight, 0, nullptr, DI_NORMAL);
            DestroyIcon(icon);
        }
    }
    EndPaint(m_window, &ps);
}

INT_PTR CCsicWarningDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        m_window = window;
        return OnInitDialog();
    case WM_PAINT:
        Paint();
        return TRUE;
    case WM_CLOSE:
        EndWarning(IDCANCEL);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case kCsicOkButton:
            EndWarning(IDOK);
            return TRUE;
        case IDCANCEL:
            EndWarning(IDCANCEL);
            return TRUE;
        case kCsicHelpButton:
            if (EndsWithChm(m_helpPath))
                HtmlHelpW(GetDesktopWindow(), m_helpPath, HH_DISPLAY_TOPIC, 0);
            else
                WinHelpW(GetDesktopWindow(), m_helpPath, kHelpForceFile, 0);
            return TRUE;
        case kCsicBuyButton:
            if (m_kind.buyButton) {
                CFuncLog(u"CCsicFY06WrDlg4::OnHowToBuyBtn");
                ShellExecuteW(nullptr, u"open", m_purchaseAddress, nullptr, nullptr, SW_SHOWNORMAL);
                return TRUE;
            }
            return 0;
        }
        return 0;
    // For the colour messages the return value is itself the brush, not a yes or no; 0 leaves the
    // colouring to the system.
    case WM_CTLCOLORDLG:
        if (reinterpret_cast<HWND>(lParam) == window)
            return reinterpret_cast<INT_PTR>(m_attributesApplied && m_background ? m_background
                                                                                 : GetSysColorBrush(COLOR_BTNFACE));
        return 0;
    case WM_CTLCOLORSTATIC:
        if (CColorLabel* label = LabelOf(reinterpret_cast<HWND>(lParam))) {
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, label->m_textColor);
            SetBkColor(dc, label->m_backColor);
            return reinterpret_cast<INT_PTR>(label->m_backBrush ? label->m_backBrush : GetSysColorBrush(COLOR_BTNFACE));
        }
        return 0;
    case WM_PROGRESSIF_STATUS:
        CFuncLog((CRefString(m_kind.name) + u"::OnProgressIFStatus").GetString());
        EndWarning(kCsicClosedByMeter);
        return TRUE;
    // The meter told this window instead of the status window, so the message is passed on before
    // the warning closes; the status message above closes it without passing anything on.
    case WM_PROGRESSIF_WAIT:
        CFuncLog((CRefString(m_kind.name) + u"::OnProgressIFWait").GetString());
        PostMessageW(m_statusWindow, WM_PROGRESSIF_WAIT, wParam, lParam);
        EndWarning(kCsicClosedByMeter);
        return TRUE;
    }
    return 0;
}

// Type 6 gives row 2 before printing and -1 otherwise; a type without an entry, such as -1, gives
// -1 as well.
int CsicWarningRow(int warningType, bool beforePrinting) {
    for (const CsicWarningType& t : kCsicWarningTypes)
        if (t.type == warningType && (beforePrinting || !t.beforePrintingOnly))
            return t.row;
    return -1;
}

INT_PTR ShowCsicWarning(int warningType, HWND statusWindow, int helpFlag, const int32_t flags[4],
                        CProgressMeter* meter, bool beforePrinting, int32_t* open) {
    auto show = [&](int row) {
        CCsicWarningDlg dialog(kCsicWarningClasses[row]);
        dialog.m_statusWindow = statusWindow;
        dialog.m_dwHelpType = helpFlag;
        dialog.m_meter = meter;
        for (int i = 0; i < 4; ++i)
            dialog.m_slotFlags[i] = flags[i];
        if (open)
            *open = 1;
        const INT_PTR answer = dialog.DoModal();
        if (open)
            *open = 0;
        return answer;
    };
    const int row = CsicWarningRow(warningType, beforePrinting);
    HMODULE resource = GetCurrentResourceModule();
    INT_PTR answer = -1;
    // The resource module may lack the template of a class, so it is looked up first. Row 0 is the
    // fallback for an unknown type, a missing template or an answer of -1, and its own answer is
    // returned as it is, -1 included.
    if (row >= 0 && resource &&
        FindResourceW(resource, MAKEINTRESOURCEW(kCsicWarningClasses[row].templateId), RT_DIALOG))
        answer = show(row);
    if (answer == -1)
        answer = show(0);
    return answer;
}
