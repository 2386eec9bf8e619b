// Operation 20: the AID setting of the printer, the void image registration and the command that
// starts the printer's automatic nozzle check; and the AID value of the data operations.
#pragma once
#include "registered_image.h"
#include "setting_dialogs.h"
#include "setting_flows.h"

#include <memory>

class CAidFlow : public COperationFlow {
public:
    using COperationFlow::COperationFlow;
    WORD RunAidOperation();
    // The data value (1 to 6) of the printer's AID value: 0, -2, -7, the silent check's -10 or -11,
    // -9 with 0 for a value the table does not know.
    LONG GetAidValue(WORD* value);
    // Sends the data value: 0, -2 outside 1 to 6, -7 (no context, no status monitor for 3 and 5, not sent).
    LONG SetAidValue(SHORT value);
    // The completion dialog's result (1 when confirmed); 2 without an image or when dialog 419 was not
    // confirmed, another answer of 419 as it came.
    INT_PTR RegisterVoidImage();

private:
    std::unique_ptr<CRegisteredImage> image_;
};

// 1 unless the status monitor is switched off for the printer (printer data "WLNSetting" = 1); 0 for
// no name or a printer that cannot be opened.
int IsStatusMonitorEnabled(const WCHAR* printer);

// The AID setting dialog (418): the printer value in `current`, the code sent in `selection`.
class CAidSettingDialog : public CSettingDialog {
public:
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;

private:
    bool monitor_ = true;
};

// The automatic check command (420).
class CAidCheckCommandDialog : public CSettingDialog {
public:
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;
};

// Puts the flow into the dispatcher and the AID value into the data loop.
void UtInstallAidFlow();
