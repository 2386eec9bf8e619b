// The cartridge warnings: six dialogs that name the cartridges which failed the origin check, with texts,
// colours, fonts and the icon's place all taken from strings of the language module; while a job waits
// they follow the progress meter and close when it reports.
#pragma once

#include "c_dialog_box.h"
#include "c_label_font.h"
#include "c_ref_string.h"

#include <windows.h>

#include <cstdint>

class CProgressMeter;
class CPrnInkInfo;

// What sets one warning class apart from the others.
struct CsicWarningClass {
    const WCHAR* name;
    UINT templateId;
    UINT header;
    UINT texts[4];
    int textCount;
    UINT helpName;
    UINT iconPosition;
    UINT iconSize; // 0: none, the default size
    UINT background;
    // Font blocks of the header, the cartridge lines and the texts: b + 0 size, + 1 weight, + 2 face, + 3 colour.
    UINT fonts[6];
    int iconX, iconY;
    bool buyButton;
    bool systemIcon;
};

inline constexpr CsicWarningClass kCsicWarningClasses[] = {
    {u"CCsicFY06WrDlg", 132, 33000, {33002, 33003, 33004, 0}, 3, 33013, 33014, 33010, 33011,
     {33100, 33110, 33120, 33130, 33140, 0}, 10, 10, false, false},
    {u"CCsicFY06WrDlg2", 133, 33200, {33202, 33203, 33204, 0}, 3, 33212, 33213, 33210, 33211,
     {33300, 33310, 33320, 33330, 33340, 0}, 20, 10, false, false},
    {u"CCsicFY06WrDlg2J", 171, 33840, {33842, 33843, 33844, 0}, 3, 33212, 33213, 33210, 33211,
     {33860, 33870, 33880, 33890, 33900, 0}, 20, 10, false, false},
    {u"CCsicFY06WrDlg3", 134, 33400, {33402, 33403, 33404, 33405}, 4, 33412, 33413, 33410, 33411,
     {33500, 33510, 33520, 33530, 33540, 33550}, 20, 10, false, false},
    {u"CCsicFY06WrDlg4", 135, 33600, {33602, 33603, 33604, 33605}, 4, 33612, 33613, 33610, 33611,
     {33700, 33710, 33720, 33730, 33740, 33750}, 20, 10, true, false},
    {u"CCsicFY06WrDlg5", 170, 33760, {33762, 33763, 33764, 0}, 3, 33772, 33773, 0, 33771,
     {33780, 33790, 33800, 33810, 33820, 0}, 10, 10, false, true},
};

constexpr UINT kCsicWarningTitle = 32122;
constexpr UINT kCsicPurchaseAddress = 33012;
constexpr int kCsicOkButton = 32102, kCsicHelpButton = 32103, kCsicBuyButton = 32104;
constexpr int kCsicHeader = 32110, kCsicHidden = 32111, kCsicFirstLine = 32900, kCsicFirstText = 32112;
constexpr UINT kCsicResourceIcon = 32125, kCsicBitmapIcon = 32124;
// DoModal's answer when the progress meter closed the warning, or no job waits any longer.
constexpr INT_PTR kCsicClosedByMeter = 16;

struct CsicCartridgeRow {
    int slot;
    UINT nameId;
    int cartridgeNum;
};
inline constexpr CsicCartridgeRow kCsicCartridgeRows[] = {{0, 30665, 0}, {1, 30666, 2}, {2, 30667, 3}, {3, 30668, 4}};
// The slot's cartridge name, or empty without a row.
CRefString GetCartridgeTypeById(CPrnInkInfo* info, int slot);

class CCsicWarningDlg : public CDialogBox {
public:
    explicit CCsicWarningDlg(const CsicWarningClass& kind);
    ~CCsicWarningDlg() override;

    INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    void AttachControls(HWND window) override;
    BOOL OnInitDialog();
    void MakeMsgString();
    void SetControlAttributes();
    void ShowControls();
    void EndWarning(INT_PTR code);

    const CsicWarningClass& m_kind;
    HWND m_statusWindow = nullptr;
    int32_t m_dwHelpType = 0;
    int32_t m_slotFlags[4] = {};
    CProgressMeter* m_meter = nullptr;
    HWND m_savedNotify = nullptr;

    // Header, the four cartridge lines, 32111 and the texts 3 to 6.
    CColorLabel m_header, m_hidden, m_lines[4], m_texts[4];
    HWND m_ok = nullptr, m_cancel = nullptr, m_help = nullptr, m_buy = nullptr;
    CRefString m_headerText, m_names[4], m_textStrings[4], m_helpPath, m_purchaseAddress;
    int m_nameCount = 0;
    BOOL m_attributesApplied = FALSE;
    HBRUSH m_background = nullptr;
    UINT m_iconId = 0;
    HMODULE m_iconModule = nullptr;
    int m_iconX = 0, m_iconY = 0, m_iconWidth = 32, m_iconHeight = 32;

private:
    CColorLabel* LabelOf(HWND control);
    void Paint();
};

// The six classes by name, each the dialog of its row.
template <int Row> class CCsicWarningOf : public CCsicWarningDlg {
public:
    CCsicWarningOf() : CCsicWarningDlg(kCsicWarningClasses[Row]) {}
};
using CCsicFY06WrDlg = CCsicWarningOf<0>;
using CCsicFY06WrDlg2 = CCsicWarningOf<1>;
using CCsicFY06WrDlg2J = CCsicWarningOf<2>;
using CCsicFY06WrDlg3 = CCsicWarningOf<3>;
using CCsicFY06WrDlg4 = CCsicWarningOf<4>;
using CCsicFY06WrDlg5 = CCsicWarningOf<5>;

// The warning types and their classes' rows; type 6 only before printing.
struct CsicWarningType {
    int type;
    int row;
    bool beforePrintingOnly;
};
inline constexpr CsicWarningType kCsicWarningTypes[] = {{1, 1, false}, {6, 2, true}, {2, 3, false}, {3, 4, false}, {4, 5, false}};
// The type's row, -1 for none (the default warning).
int CsicWarningRow(int warningType, bool beforePrinting);

// The warning of a type (1 → 133, 2 → 134, 3 → 135, 4 → 170; before printing also 6 → 171), when its
// template is in the current resource module; the default warning (132) when none was shown or it
// answered -1. `open`, when given, is 1 while a warning is open.
INT_PTR ShowCsicWarning(int warningType, HWND statusWindow, int helpFlag, const int32_t flags[4],
                        CProgressMeter* meter = nullptr, bool beforePrinting = false, int32_t* open = nullptr);
