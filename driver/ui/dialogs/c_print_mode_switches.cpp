/*
 * Decides for two print mode switches whether the user may change them, what their default is and
 * whether they are checked. Code reads a number for the current print mode,
 * FindPrintModeSwitchRule turns it into a rule, and Refresh or ApplyDefault uses that rule.
 * ApplyDefault changes the settings but not the check box, so Refresh has to follow before the new
 * state shows.
 */
#include "dialogs/c_print_mode_switches.h"

#include "c_data.h"

namespace {

// By code 0-3: enabled, default on.
constexpr PrintModeSwitchRule kBidirectionalRules[4] = {{true, true}, {false, true}, {false, false}, {true, false}};
// Codes 2 and 3 mean the opposite of what they mean in the bidirectional table, so the two tables
// cannot be merged.
constexpr PrintModeSwitchRule kBandingRules[4] = {{true, true}, {false, true}, {true, false}, {false, false}};

struct SwitchFacts {
    const PrintModeSwitchRule* rules;
    DWORD printFlag; // in the print flags of the settings
    int changeKind;  // of CData::ChangeSetting
};

constexpr SwitchFacts facts(PrintModeSwitch which) {
    return which == PrintModeSwitch::Bidirectional ? SwitchFacts{kBidirectionalRules, 0x4, 15}
                                                   : SwitchFacts{kBandingRules, 0x2, 16};
}

} // namespace

std::optional<PrintModeSwitchRule> FindPrintModeSwitchRule(PrintModeSwitch which, int code) {
    if (code < 0 || code > 3)
        return std::nullopt;
    return facts(which).rules[code];
}

CPrintModeSwitchCtrl::CPrintModeSwitchCtrl(HWND window, PageState* state, int checkBox, PrintModeSwitch which)
    : checkBoxId(checkBox), which_(which) {
    Bind(window, state);
}

int CPrintModeSwitchCtrl::Code() {
    if (!settings)
        return 0;
    const WORD mode = settings->GetPrintModeIndex();
    int code = 0;
    bool read = false;
    if (settings->GetColorKind() == 1) {
        const WORD record = settings->GetColorPrintModeA(mode);
        read = which_ == PrintModeSwitch::Bidirectional ? settings->GetPrintModeBidirColor(record, &code)
                                                        : settings->GetPrintModeWord68(record, &code);
    } else {
        const WORD record = settings->GetColorPrintModeB(mode);
        read = which_ == PrintModeSwitch::Bidirectional ? settings->GetPrintModeBidirOther(record, &code)
                                                        : settings->GetPrintModeWord156(record, &code);
    }
    // A failed read counts as code 0, for which both tables say enabled and on, so the switch
    // stays usable.
    return read ? code : 0;
}

void CPrintModeSwitchCtrl::Refresh() {
    if (!settings)
        return;
    const std::optional<PrintModeSwitchRule> rule = FindPrintModeSwitchRule(which_, Code());
    if (!rule)
        return;
    if (HWND box = GetDlgItem(dialog, checkBoxId))
        EnableWindow(box, rule->enabled ? TRUE : FALSE);
    // The check follows the settings rather than the rule, so a switch can be disabled and still
    // be checked.
    CheckDlgButton(dialog, checkBoxId,
                   settings->TestFlags444Bits(facts(which_).printFlag) ? BST_CHECKED : BST_UNCHECKED);
}

void CPrintModeSwitchCtrl::ApplyDefault() {
    if (!settings)
        return;
    const std::optional<PrintModeSwitchRule> rule = FindPrintModeSwitchRule(which_, Code());
    if (!rule)
        return;
    settings->ChangeSetting(facts(which_).changeKind, rule->defaultOn ? 1 : 0);
    settings->MarkSettingsChanged();
}
