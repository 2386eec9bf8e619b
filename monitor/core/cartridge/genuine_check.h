// The genuine-cartridge check: the printer's logo verdict per slot, a nation's warning at most as often
// as its reminder interval allows, and the records the maintenance library reads back.
#pragma once

#include "c_dialog_box.h"
#include "c_ref_string.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

#pragma pack(push, 4)
struct GenuineCheckResult {
    int32_t iLogoError;
    int32_t iUserChoice;
};
struct CartridgeCheckEntry {
    uint8_t m1;
    uint8_t m2;
    uint8_t padding[2];
    int32_t LogoError;
};
struct GenuineCheckDetail {
    uint32_t dwCount;
    CartridgeCheckEntry* pEntry;
    CartridgeCheckEntry entries[4];
};
#pragma pack(pop)
static_assert(sizeof(GenuineCheckResult) == 8);
static_assert(sizeof(CartridgeCheckEntry) == 8 && offsetof(CartridgeCheckEntry, LogoError) == 4);
static_assert(sizeof(GenuineCheckDetail) == 44 && offsetof(GenuineCheckDetail, pEntry) == 4 &&
              offsetof(GenuineCheckDetail, entries) == 12);

constexpr int32_t CSIC_ERR_BUFFSIZE = -62;
constexpr uint32_t kGenuineDetailSize = sizeof(GenuineCheckDetail);

struct CheckDate {
    WORD year = 0, month = 0, day = 0;
};

// The reminder rule of both cartridge checks: 1 due, 0 not, by the interval type (1 to 4, other) and the
// cartridge flags; the stored date is "CsicLastCheck" of the printer's monitoring target.
int IsCsicReminderDue(const CheckDate& today, int intervalType, int32_t rc);
// "CsicLastCheck" = date, when the monitoring-target key exists.
void SaveCsicLastCheck(const CheckDate& date);

class CTavinWaitDlg : public CDialogBox {
public:
    CTavinWaitDlg();
    INT_PTR DoModal(const WCHAR* printerName);
    INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG*) override { return FALSE; }
    BOOL OnInitDialog();
    void DispError(const int32_t flags[4], int32_t rc);
    void EndWait(INT_PTR code);
    // "DebugSysTimeStr" of HKLM "Software\Orvex\WLN3\Debug" when set, else today (UTC).
    static CheckDate GetCheckDate();
    // 1 due, 0 not; the stored date is "CsicLastCheck" of the printer's monitoring target.
    int IsReminderDue(int intervalType, int32_t rc) const;
    void SaveLastCheckDate() const;

    CRefString csPrinterName;
    int m_showFlag = 1;
    int m_errorCode = 0;
    int32_t m_anyLogoError = 0;
    int32_t m_userChoice = 1;
    CartridgeCheckEntry m_entries[4] = {};
    CheckDate m_date;
    int m_ended = 0;
    bool m_created = false;
};

// Shows the nation's warning (type 1 to 4, else the default); -1 when none could be shown. The cartridge
// warnings by default; null puts them back.
using CsicWarningFn = INT_PTR (*)(int warningType, HWND statusWindow, int helpFlag, const int32_t flags[4]);
void SetCsicWarning(CsicWarningFn show);

class CCheckGenuineCartridge {
public:
    static int32_t ProcMain(const WCHAR* printerName, GenuineCheckResult* result, GenuineCheckDetail* detail,
                            DWORD* detailSize, int showFlag);
};

namespace watchcore {

int32_t PrCheckGenuineCartridgeW(const WCHAR* lpFriendlyName, GenuineCheckResult* lpResult,
                                 GenuineCheckDetail* lpDetail, DWORD* lpDetailSize);
int32_t PrCheckGenuineCartridgeA(const char* lpFriendlyName, GenuineCheckResult* lpResult,
                                 GenuineCheckDetail* lpDetail, DWORD* lpDetailSize);

} // namespace watchcore
