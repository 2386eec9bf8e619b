// The cartridge check before printing: while a job waits for it, the printer's cartridges are checked,
// the user is warned when the nation's reminder rule or a replaced cartridge asks for it, and the status
// window learns whether the job goes on, is cancelled, or needs nothing.
#pragma once

#include "c_dialog_box.h"
#include "c_ref_string.h"
#include "genuine_check.h"

#include <windows.h>

#include <cstdint>

class CProgressMeter;

// DoModal's answers.
constexpr INT_PTR kCsicWaitGoOn = 1, kCsicWaitCancel = 2, kCsicWaitNothing = 16;

class CCsicWaitDialog : public CDialogBox {
public:
    explicit CCsicWaitDialog(HWND statusWindow);

    // 1 the job goes on, 2 it is cancelled, 16 nothing to do.
    INT_PTR DoModal(const WCHAR* printerName, const WCHAR* modelProfilePath, CProgressMeter* meter);
    INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG*) override { return FALSE; }
    BOOL Initialize();
    BOOL OnInitDialog();
    void DispErrorAndSendEXCmd(const int32_t flags[4]);
    void EndWait(INT_PTR code);
    int IsReminderDue(int intervalType, int32_t rc) const;
    void SaveLastCheckDate() const;

    HWND m_statusWindow = nullptr;
    CProgressMeter* m_meter = nullptr;
    int32_t m_ended = 0;
    int32_t m_warningOpen = 0;
    CRefString csPrinterName;
    CRefString csInfoFileName;
    int32_t m_nationChoice = 0;
    CheckDate m_date;
    int32_t m_dwDispType = -1;
    int32_t m_intervalType = -1;
    int32_t m_dwHelpType = 0;
};
