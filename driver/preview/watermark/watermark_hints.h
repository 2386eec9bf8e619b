// Hints of the watermark dialogs' controls: the string table and the standard tooltips, one slot of a
// process-wide table per thread.
#pragma once

#include <windows.h>

namespace watermark {

inline constexpr int kSettingsDialog = 16200;
inline constexpr int kUserDialog = 16360;
inline constexpr int kTooltipSlots = 16;

// String number of a control's hint, 0 for none. `textChecked`: control 16362 of the user dialog.
UINT HintStringId(int dialogTemplate, int controlId, bool textChecked);
// The same for a control of a running dialog.
UINT HintStringOf(HWND dialog, int dialogTemplate, HWND control);

// Labels ("Static") never get hints.
bool IsStaticControl(HWND window);

// kind 0: the settings dialog, 1: the user dialog.
int InstallDialogTooltips(HWND dialog, HINSTANCE module, int kind);
void TooltipText(HWND dialog, NMHDR* header, HINSTANCE module, int kind);
void RemoveDialogTooltips(int kind);
// The tooltip control of the calling thread's slot (null without one).
HWND DialogTooltip(int kind);

} // namespace watermark
