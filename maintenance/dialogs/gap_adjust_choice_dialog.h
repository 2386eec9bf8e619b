// The gap adjustment's first dialog: which adjustment to make (choice 0, 1 or 2).
#pragma once
#include "setting_dialogs.h"

class CGapAdjustChoiceDialog : public CChoiceDialog {
public:
    CGapAdjustChoiceDialog();
};
