// The option page: whether the paper page may offer large-diameter roll paper through the rear feed
// slot. The choice lives in Option.ini on this computer, written the moment the box is clicked; the
// page never talks to the printer.
#pragma once

#include "c_common_form_view.h"
#include "c_form_view_ctrl.h"
#include "resource.h"
#include "view_controls.h"

#include <cstdint>

struct OptionPageText {
    LPCWSTR key;
    LPCWSTR english;
};
inline constexpr OptionPageText kOptionTexts[] = {
    {u"STR_1600_00", u"Media Source Settings Option"},
    {u"STR_1610_00", u"Enable Selection of Large Diameter Roll Media (Use the Rear Feed Slot)"},
    {u"MSG_1310_00", u"To prevent problems such as paper jams and to ensure print quality, make sure paper is fed in "
                     u"accordance with the specifications and limitations described in \"Paper Supply Device, Paper "
                     u"Take-up Device Designer's Guide\"."},
    {u"MSG_1300_00", u"Failed to update the file. \nThe information may not be reflected at the next startup. \n\n"
                     u"Check the option information file, and if the problem cannot be resolved, reinstall the "
                     u"software."},
};

// The folder of Option.ini, made with its "ORVEX" parent when missing; empty when either cannot be made.
CString EnsureOptionFolder();
// EnableLargeRollPaper in section MediaSourceSettingsOption; 0 written, -1 failed.
int32_t WriteLargeRollPaperOption(int32_t enable);
// Exactly 1 enables; a missing file, section or key disables.
int32_t ReadLargeRollPaperOption();

class COptionView : public CSingleFormView {
    DECLARE_DYNAMIC(COptionView)
public:
    static constexpr int32_t kHelpContext = 49;

    COptionView() : CSingleFormView(IDD_OPTION_FORM) {}

    void RefreshView() override;
    int32_t IsModified() override { return 0; }
    int32_t ApplySettings() override { return 1; }
    int32_t InitializeUpdatePrinter() override { return 0; }
    void OnInitialUpdate() override;
    void LoadTexts();
    void OnLargeRollPaperClick();

    CCXStatic m_group;
    CCXButton m_largeRollCheck;

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    void OnHelpClicked() { OnHelpButton(); }
};

class COptionViewCtrl : public CSingleViewCtrl {
public:
    void CreateViews() override;
};
