/*
 * Sets up the two utility pages: each passes its dialog template, page number and command factory
 * to CFormObj, then its button table to InitPage when the dialog is initialised. The last number
 * in a table row is the command that the button stands for. The Printer Utilities page hides its
 * settings group when no such utility is found. The Driver Utilities page decides between the
 * status monitor groups and the fatal-error group, and refreshes a notice that depends on the page
 * state.
 */
#include "utility_tabs.h"

#include "utility_commands.h"

#include "entry/monitor_launch.h"
#include "entry/page_state.h"
#include "pages/c_prop_main.h"
#include "pages/drawing_helpers.h"

#include <new>

namespace {

using WinObj::ButtonEntry;

constexpr ButtonEntry kPrinterUtilityButtons[] = {
    {24200, 4200, 4201, 4202, 4203, 2, nullptr},
    {24201, 4204, 4205, 4206, 4207, 1, nullptr},
    {24212, 4255, 4256, 4257, 4258, 37, nullptr},
};
constexpr int kSettingsUtilityButton = 4255;
// The settings button's own four controls, 4255 to 4258, and control 4240, which is in no button
// row and so has to be hidden by name.
constexpr int kSettingsUtilityControls[] = {4240, 4255, 4256, 4257, 4258};

constexpr ButtonEntry kDriverUtilityButtons[] = {
    {24100, 4100, 4101, 4102, 4103, 21, nullptr}, {24101, 4104, 4105, 4106, 4107, 22, nullptr},
    {24103, 4112, 4113, 4114, 4115, 51, nullptr}, {24102, 4116, 4117, 4118, 4119, 31, nullptr},
    {24104, 4120, 4121, 4122, 4123, 34, nullptr}, {24105, 4124, 4125, 4126, 4127, 33, nullptr},
    {24106, 4132, 4133, 4134, 4135, 35, nullptr}, {24108, 4128, 4129, 4130, 4131, 36, nullptr},
    {24101, 4144, 4145, 4146, 4147, 24, nullptr},
};
constexpr int kMonitorButton = 4100, kPreferencesButton = 4104, kFatalErrorsButton = 4144, kNotice = 4136;
constexpr int kPrinterUtilitiesVersion = 4237, kDriverUtilitiesVersion = 4137;

void setVersion(WinObj::CFormObj& form, HWND window, int controlId) {
    VersionLabel(window, controlId, form.PageAdapter() ? form.PageAdapter()->GetPageState() : nullptr);
}

// The Printer Preferences group shows only with a settings utility that exists.
bool skipMissingSettingsUtility(WinObj::CFormObj& form, const ButtonEntry& entry) {
    // Other buttons pass untouched. For the settings button, missing services, an unanswered path
    // and a path that does not exist all count as a missing utility: the five controls are hidden
    // and the answer is true.
    if (entry.buttonId != kSettingsUtilityButton)
        return false;
    WCHAR path[260] = {};
    UtilCommon::IUtilData* data = form.Services() ? form.Services()->GetData() : nullptr;
    if (data && data->GetSettingsUtilityPath(path, 260) && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES)
        return false;
    for (int id : kSettingsUtilityControls)
        if (HWND control = GetDlgItem(form.PageWindow(), id))
            ShowWindow(control, SW_HIDE);
    return true;
}

// A button's controls have four consecutive ids, so its first id is enough: 4100 covers 4100 to
// 4103. New rows in the tables must keep this numbering for groups that are switched here.
void showGroup(HWND page, int first, bool show) {
    for (int id = first; id < first + 4; ++id)
        ShowDlgItem(page, id, show ? TRUE : FALSE);
}

} // namespace

namespace UtilityTab {

CPropUtilityTab::CPropUtilityTab()
    : CFormObj(kPrinterUtilitiesTemplate, kPrinterUtilitiesPage, UtilImp::MakeUtilityCommand) {}

void CPropUtilityTab::OnInitDialog(HWND window, PROPSHEETPAGEW* page) {
    InitPage(window, page, kPrinterUtilityButtons, int(std::size(kPrinterUtilityButtons)), 4,
             skipMissingSettingsUtility);
    setVersion(*this, window, kPrinterUtilitiesVersion);
}

INT_PTR CALLBACK CPropUtilityTab::DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    return Procedure(
        window, message, wp, lp, []() -> WinObj::CFormObj* { return new (std::nothrow) CPropUtilityTab(); }, false);
}

} // namespace UtilityTab

namespace DrvUtilityTab {

CPropDrvUtilityTab::CPropDrvUtilityTab()
    : CFormObj(kDriverUtilitiesTemplate, kDriverUtilitiesPage, UtilImp::MakeDriverUtilityCommand) {}

void CPropDrvUtilityTab::OnInitDialog(HWND window, PROPSHEETPAGEW* page) {
    InitPage(window, page, kDriverUtilityButtons, int(std::size(kDriverUtilityButtons)), 11, nullptr);
    setVersion(*this, window, kDriverUtilitiesVersion);
    showNotice();
}

void CPropDrvUtilityTab::Refresh() {
    EnableAll();
    showNotice();
}

// The status monitor's buttons and the fatal-error button share one place: one set shows at a time.
int CPropDrvUtilityTab::IsButtonEnabled(int controlId) {
    // Without services the monitor counts as unusable, so the fatal-error group is the one shown.
    // The answer also has a side effect: it shows or hides the group of the control asked about.
    const bool usable = services_ && services_->IsStatusMonitorUsable();
    switch (controlId) {
    case kMonitorButton:
    case kPreferencesButton:
        showGroup(page_, controlId, usable);
        return usable ? 1 : 0;
    case kFatalErrorsButton:
        showGroup(page_, controlId, !usable);
        return usable ? 0 : 1;
    default:
        return 1;
    }
}

void CPropDrvUtilityTab::showNotice() {
    // A missing page state counts as not forced, so the notice stays visible and enabled unless
    // the settings say otherwise.
    PageState* state = services_ ? services_->GetPageState() : nullptr;
    const bool forced = state && IsUtilityForced(state->settings);
    ShowDlgItem(page_, kNotice, forced ? FALSE : TRUE);
    if (HWND notice = GetDlgItem(page_, kNotice))
        EnableWindow(notice, forced ? FALSE : TRUE);
}

INT_PTR CALLBACK CPropDrvUtilityTab::DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    return Procedure(
        window, message, wp, lp, []() -> WinObj::CFormObj* { return new (std::nothrow) CPropDrvUtilityTab(); },
        true);
}

} // namespace DrvUtilityTab
