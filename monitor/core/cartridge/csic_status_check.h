// The cartridge status checks: one error flag per slot (1 = the slot failed the origin check).
// CsicStatusCheck takes the printer's own verdict from one status reply; CsicIIStatusCheck, for printers
// whose status carries no verdict, asks each slot's chip and compares its origin text with the maker's.
// Both run as a dialog (template 107) that only receives the workers' results, or without a window with
// the workers calling back while the caller waits for them to end.
#pragma once

#include "bd_cmd_chnl.h"
#include "c_dialog_box.h"
#include "c_ref_string.h"
#include "ink_info_dlg.h"
#include "printer_status.h"
#include "stat_channel.h"
#include "status_info.h"

#include <windows.h>

#include <cstdint>
#include <memory>

constexpr UINT kCsicCheckTemplate = 107;

// Result codes of the checks.
enum CsicCheckResult : int32_t {
    kCsicOk = 0,
    kCsicNoPrinter = -51,
    kCsicNoChannelObject = -59,
    kCsicNoChannel = -61,
    kCsicUnbound = -62,
    kCsicNoStatus = -63,
    kCsicNoSlot = -64,
    kCsicCommandFailed = -65,
    kCsicNotAnalysed = -66,
    kCsicLoopFailed = -99,
};

struct CsicSlotRow {
    int32_t bit;
    int32_t slot;
    int32_t command;
};
inline constexpr CsicSlotRow kCsicSlotTable[] = {{1, 0, 0}, {2, 1, 1}, {4, 2, 2}, {8, 3, 3}, {-1, -2, 0}};

namespace CsicWrDlg {
// Flags from a logo-check value: bit i of (its two low bytes OR-ed) AND mask AND 15.
void CheckLOGOflagErr(int32_t logo, int32_t mask, int32_t flags[4]);
}

// The status channel of a check, whose worker the caller's thread can wait for.
class CsicStatChannel : public CBdStatChannel {
public:
    using CBdStatChannel::CBdStatChannel;
    void WaitWorker() {
        if (m_thread)
            WaitForSingleObject(m_thread, INFINITE);
    }
};

class CsicStatusCheck : public CDialogBox {
public:
    CsicStatusCheck();
    ~CsicStatusCheck() override;
    CsicStatusCheck(const CsicStatusCheck&) = delete;
    CsicStatusCheck& operator=(const CsicStatusCheck&) = delete;

    INT_PTR DoModal() override { return DoModalLoop(); }
    INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG*) override { return FALSE; }
    // The status worker's callback target: 1 for 1065 and 1066, else 0.
    virtual int OnThreadResult(UINT message, WPARAM wParam, LPARAM lParam);

    int32_t CheckPrnStatus(const WCHAR* printerName, int32_t mode);
    int32_t GetRCcode() const;
    int32_t GetLOGOresult() const;
    BOOL CopyStatusRecord(PrinterStatusRecord* out) const { return m_status ? m_status->CopyRecord(out) : FALSE; }
    bool WindowCreated() const { return m_windowCreated; }

    CRefString m_printerName;
    int32_t m_mode = 0;
    int32_t m_result = 0;
    int32_t m_createWindow = 1;
    int32_t m_ended = 0;
    int32_t m_replyState = 0;
    int32_t m_logoPresent = 0;
    CStatusInfo m_decoder;
    std::unique_ptr<CPrinterStatus> m_status;
    std::unique_ptr<CsicStatChannel> m_channel;
    int32_t m_rcMask = -1;
    int32_t m_slotFlags[4] = {};

private:
    int32_t Initialize();
    int OnInitDialog();
    void OnResultBDStatus(WPARAM wParam);
    void EndCheck();
    static void ThreadCallback(void* user, UINT message, WPARAM wParam, LPARAM lParam);

    bool m_windowCreated = false;
};

class CsicIIStatusCheck : public CDialogBox {
public:
    explicit CsicIIStatusCheck(const WCHAR* modelProfilePath);
    ~CsicIIStatusCheck() override;
    CsicIIStatusCheck(const CsicIIStatusCheck&) = delete;
    CsicIIStatusCheck& operator=(const CsicIIStatusCheck&) = delete;

    INT_PTR DoModal() override { return DoModalLoop(); }
    INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG*) override { return FALSE; }
    // The command worker's callback target: 1 for 1044, else 0.
    virtual int OnThreadResult(UINT message, WPARAM wParam, LPARAM lParam);

    // reserved is not read; missingRcValue 0: no cartridge flags is an error, 1: all four slots then.
    int32_t CheckComInkStatus(const WCHAR* printerName, int32_t reserved, int32_t missingRcValue);
    void CheckLOGOstringErr(const CsicInfoRecord records[4], int32_t flags[4], int32_t textChars);
    bool WindowCreated() const { return m_windowCreated; }

    CRefString m_profilePath;
    CsicStatusCheck m_first;
    int32_t m_useRc = 0;
    int32_t m_missingRcValue = 0;
    int32_t m_state = 0;
    int32_t m_result = 0;
    CRefString m_printerName;
    std::unique_ptr<CBdCmdChnl> m_channel;
    int32_t m_rcCode = -1;
    int32_t m_currentSlot = 0;
    int32_t m_pendingMask = -1;
    int32_t m_slotFlags[4] = {};
    CsicInfoRecord m_records[4];
    int32_t m_analysis[4] = {};
    int32_t m_sendCount = 0;
    int32_t m_checkedCount = 0;
    int32_t m_createWindow = 1;
    int32_t m_ended = 0;

private:
    int32_t Initialize();
    int OnInitDialog();
    void OnResultCmdSendRev(WPARAM wParam, LPARAM lParam);
    const CsicSlotRow* GetNextSlot() const;
    void Send(const CsicSlotRow& row);
    void EndCheck();
    static void ThreadCallback(void* user, UINT message, WPARAM wParam, LPARAM lParam);

    bool m_windowCreated = false;
    CsicOriginTexts m_origin;
};
