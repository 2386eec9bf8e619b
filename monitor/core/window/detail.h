// The status window: one dialog per printer that follows the printer's status and jobs through its own
// threads (status thread, two command channels, lamp worker, meter, watchdog), all of which only post to
// the window, so that every decision is taken on the window's thread.
#pragma once

#include "bd_cmd_chnl.h"
#include "c_dialog_box.h"
#include "c_ref_string.h"
#include "dialog_view.h"
#include "notice_sound.h"
#include "patlite.h"
#include "progress_meter.h"
#include "stat_channel.h"
#include "status_eval.h"
#include "status_info.h"
#include "watchdog.h"

#include <windows.h>

#include <cstdint>

constexpr UINT WM_USERADDJOB = WM_USER + 5;
constexpr UINT WM_USERDETAIL = WM_USER + 6;
constexpr UINT WM_RESUMEMONITOR = WM_USER + 7;

constexpr UINT kDetailTemplate = 102;
constexpr UINT kProgressTimer = 9;
constexpr UINT kWaitTimer = 10;
constexpr UINT kGraceTimer = 11;
constexpr UINT kVersionMenuItem = 912;
constexpr COLORREF kMessageBrushColour = 0x00CCFF;

// What a second start's parameter block asks of a running window: 1 nothing, 2 the details, 3 a job.
struct CopyDataRequest {
    int request = 2;
    DWORD jobId = 0;
    DWORD option = 0;
};
// block/size as WM_COPYDATA carries them; FALSE for a block that is ignored.
BOOL ParseCopyDataRequest(const void* block, size_t size, CopyDataRequest& out);

class CDetail : public CDialogBox {
public:
    CDetail();
    CDetail(const CDetail&) = delete;
    CDetail& operator=(const CDetail&) = delete;
    ~CDetail() override;

    INT_PTR DoModal() override { return DoModalLoop(); }
    INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    void AttachControls(HWND) override {}
    BOOL PreTranslateMessage(MSG*) override { return FALSE; }
    virtual INT_PTR DoModal(const WCHAR* printer, const WCHAR* port, const WCHAR* modelId, const WCHAR* profilePath,
                            int reserved, int viewType, const void* paramBlock, DWORD blockSize,
                            HMODULE resourceModule);
    // The main button.
    virtual void OnOK();
    virtual BOOL OnInitDialog();

    // The status thread and the two command channels; FALSE when one could not be made.
    BOOL InitBdapiObject();
    void EndProc();
    // EndProc, EndDialog(IDCANCEL), PostQuitMessage(2).
    void End();
    void OnUserDetail();
    void OnCopyData(const COPYDATASTRUCT* data);
    void InitDialogPosition();

    // The status evaluation.
    void OnResultBDDeviceID(int result) { OnChannelFailure(2, result); }
    void OnResultBDStChannel(int result) { OnChannelFailure(3, result); }
    void OnResultBDStatus(int result);
    void UpdateStatus(int callReason, int result);
    void StatusProc(int callReason, int result);
    int GetStatus(int result);
    BOOL CheckSelItem(CPrinterStatus* status, int* sound, int* soundClass);
    int CheckDialogCondition(CPrinterStatus* status, CProgressInfo* progressInfo);
    void OnProgressIFStatus(WPARAM source, LPARAM lParam);
    void ProgressTimer();
    BOOL SetSoundStatus(CPrinterStatus* status);
    void OnPatlite(int lampState, int result);
    // The bidirectional library's three warnings, at most once per window.
    void ShowBdWarnings();

    // The commands.
    virtual void OnCommand(WPARAM wParam, LPARAM lParam);
    virtual void OnBdSendRev(WPARAM channel, LPARAM result);
    virtual void OnProgressIFWait(WPARAM wParam, LPARAM jobId);
    void OnSubButton();
    void OnSubButton2();
    void OnJobButton(int id);
    void DeleteCurrentSpoolJob();
    void DeleteAllSpoolJob();
    BOOL SendResetCommand();
    void OnTroubleShoot();
    void OnTipBtn();
    void OnInkTankViewCtrlBtn();
    void OnTipHelp();
    void OnBuyInk();
    // The buy-ink link texts and whether a purchase address exists, set while the window opens.
    void SetBuyInkLinks();
    void OnQueueWindow();
    void OnCsicInfo();
    void OnServiceCallError();
    void OnVersionDialog();

    CPatlite m_patlite;
    HWND m_helpWindow = nullptr;
    BOOL m_ending = FALSE;
    CStatusInfo m_statusInfo;
    CPrinterStatus* m_status = nullptr;
    CDialogView m_view;
    CDetailBdStatus* m_statusThread = nullptr;
    CBdCmdChnl* m_commandChannel = nullptr;
    CBdCmdChnl* m_resetChannel = nullptr;
    BOOL m_savePosition = FALSE;
    BOOL m_autoClose = FALSE;
    BOOL m_moving = FALSE;
    UINT_PTR m_waitTimer = 0;
    DWORD m_pendingWaitJob = 0;
    CProgressMeter m_meter;
    ProgressState m_progress; // the progress info with job finished, job followed and last job id
    CWatchDog m_watchDog;
    HMODULE m_resourceModule = nullptr;
    int m_requestedType = WLN_DLGTYPE_DETAIL;
    const void* m_paramBlock = nullptr;
    DWORD m_blockSize = 0;
    BOOL m_progressTimerOn = FALSE;
    UINT_PTR m_progressTimer = 0;
    BOOL m_progressTimerBusy = FALSE;
    CRefString m_targetKey;
    BOOL m_byPort = FALSE;
    CRefString m_printerName, m_modelId, m_portName, m_profilePath;
    CNoticeSound* m_sound = nullptr;
    int m_lastSoundClass = -1;
    int m_statusErrorSwitch = -1;
    BOOL m_warningShown = FALSE;
    UINT_PTR m_graceTimer = 0;
    BOOL m_errorsShown = FALSE;
    BOOL m_waitHandling = FALSE;
    BOOL m_troubleshooting = FALSE;
    int m_resetRetries = 0;
    HBRUSH m_messageBrush = nullptr;
    BOOL m_fatalOnly = FALSE;
    BOOL m_otherWindow = FALSE;
    HANDLE m_windowMap = nullptr;

private:
    void QueuePanelCommand(const struct PanelCommand& command);
    void CancelTheJob();
    void OnChannelFailure(int callReason, int result);
    void OnTimer(UINT_PTR id);
    void ApplyProgressEffects(int effects);
    void SetInkTankViewFromProfile();
    void ReplaceStatus(CPrinterStatus* status);
    void SetSearching();
    void SelectedChannel(uint32_t* channel, int* networkFlag) const;
    void ShowViews();
    LRESULT OnSize(WPARAM wParam);
    INT_PTR OnCtlColorStatic(HWND control);
};

// The running window, for the watchdog's procedure; set by the window exports around DoModal.
void SetCurrentDetail(CDetail* detail);
CDetail* GetCurrentDetail();
// The previous real status number the condition walk compares with; one for the process.
int& PreviousRealStatus();
