/*
 * Supplies the shared choice dialog with template 440 and three choices.
 */
#include "gap_adjust_choice_dialog.h"

namespace {
constexpr UtChoiceTable kGapChoice{440, 10410, {10411, 10412, 10413}, 3, 1157, 1184};
} // namespace

CGapAdjustChoiceDialog::CGapAdjustChoiceDialog() : CChoiceDialog(kGapChoice) {}
