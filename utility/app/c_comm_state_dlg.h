// The communicating window a page shows while it talks to the printer: visible only after a delay, a
// progress bar the requester drives, closed when the requester signals that its work is done.
#pragma once

#include "host_messages.h"

#include <afxwin.h>

#include <cstdint>

class CCommStateDlg : public CDialog {
public:
    enum { IDD = 146 };
    CCommStateDlg() = default;
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    void OnOK() override { End(IDOK); }
    void OnCancel() override { End(IDCANCEL); }
    // Runs the dialog on this thread until it ends.
    int RunModalLoop();
    void SetRequest(const CommStateRequest& request);

    int32_t m_showDelay = 0;
    HANDLE* m_progressEvent = nullptr;
    HANDLE* m_doneEvent = nullptr;
    int32_t m_position = 0;
    UINT m_clipId = 0; // none: nothing gives the dialog a clip
    uint64_t m_visibleSince = 0;
    bool m_shown = false;

protected:
    DECLARE_MESSAGE_MAP()
    LRESULT OnStart(WPARAM, LPARAM);
    LRESULT OnProgress(WPARAM, LPARAM);
    void OnTimer(UINT_PTR id);
    // The close ends the dialog although its Cancel button is disabled.
    void OnClose() { End(IDCANCEL); }
    void End(int result);
    UINT_PTR m_delayTimer = 0, m_progressTimer = 0;
    bool m_ended = false;
    int m_result = -1;
};
