// The bidirectional printing and banding reduction check boxes of the colour settings dialog: whether the
// user may change a switch and its default come from a code of the current print mode in the model data,
// the check state from the print flags of the settings.
#pragma once

#include "pages/c_com_prop_sheet.h"

#include <optional>

enum class PrintModeSwitch { Bidirectional, BandingReduction };

// What a print-mode code makes of a switch: its check box usable, and its default on. Codes 0-3 only.
struct PrintModeSwitchRule {
    bool enabled;
    bool defaultOn;
};
std::optional<PrintModeSwitchRule> FindPrintModeSwitchRule(PrintModeSwitch which, int code);

class CPrintModeSwitchCtrl : public CCtrlGroup {
public:
    CPrintModeSwitchCtrl(HWND dialog, PageState* state, int checkBoxId, PrintModeSwitch which);
    // The check box's enable and check state; a code without a rule leaves both as they are.
    void Refresh();
    // The print mode's default into the settings; a code without a rule changes nothing.
    void ApplyDefault();
    // The print mode's code of the switch in the block of the colour kind; 0 when the record cannot be read.
    int Code();

    int checkBoxId;

private:
    PrintModeSwitch which_;
};

class CBidirectionalCtrl final : public CPrintModeSwitchCtrl {
public:
    CBidirectionalCtrl(HWND dialog, PageState* state, int checkBoxId)
        : CPrintModeSwitchCtrl(dialog, state, checkBoxId, PrintModeSwitch::Bidirectional) {}
};

class CBandingReductionCtrl final : public CPrintModeSwitchCtrl {
public:
    CBandingReductionCtrl(HWND dialog, PageState* state, int checkBoxId)
        : CPrintModeSwitchCtrl(dialog, state, checkBoxId, PrintModeSwitch::BandingReduction) {}
};
