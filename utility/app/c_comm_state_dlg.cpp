/*
 * Drives a progress window by two timers and two events owned by the requester. SetRequest() has
 * to come before the start message, which arms both timers with the stored delay. The delay timer
 * fires once to centre and show the window, while the progress timer polls the events. The done
 * event leads through a posted close to End(), which sets the flag that RunModalLoop() waits for.
 */
#include "c_comm_state_dlg.h"

#include "host_messages.h"
#include "resource.h"

#include <afxcmn.h>

namespace {
constexpr UINT_PTR kDelayTimer = 1, kProgressTimer = 10;
}

BEGIN_MESSAGE_MAP(CCommStateDlg, CDialog)
ON_MESSAGE(UWM_COMM_DIALOG_START, OnStart)
ON_MESSAGE(UWM_COMM_DIALOG_PROGRESS, OnProgress)
ON_WM_TIMER()
ON_WM_CLOSE()
END_MESSAGE_MAP()

BOOL CCommStateDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    ::SendDlgItemMessageW(m_hWnd, IDC_COMM_PROGRESS, PBM_SETRANGE32, 0, 100);
    ::SendDlgItemMessageW(m_hWnd, IDC_COMM_PROGRESS, PBM_SETPOS, 0, 0);
    return TRUE;
}

// Only pointers to the event handles are kept, and they are read again at each progress tick, so
// the requester's handle variables must outlive the dialog's run.
void CCommStateDlg::SetRequest(const CommStateRequest& request) {
    m_doneEvent = request.doneEvent;
    m_progressEvent = request.progressEvent;
    m_showDelay = request.showDelayMs;
}

LRESULT CCommStateDlg::OnStart(WPARAM, LPARAM) {
    m_delayTimer = SetTimer(kDelayTimer, (UINT)std::max(m_showDelay, 0));
    m_progressTimer = SetTimer(kProgressTimer, 500);
    return 0;
}

LRESULT CCommStateDlg::OnProgress(WPARAM wParam, LPARAM) {
    const int32_t position = (int32_t)wParam;
    // Progress never runs backwards: after 40, a 30 is refused with -1, while another 40 is
    // accepted. The bar itself is moved later, by the progress timer.
    if (position < m_position)
        return -1;
    m_position = position;
    return 0;
}

void CCommStateDlg::OnTimer(UINT_PTR id) {
    if (id == kDelayTimer) {
        // Windows timers repeat, so this one is killed at its first tick to show the window just
        // once.
        KillTimer(kDelayTimer);
        m_delayTimer = 0;
        HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
        CRect mine, around;
        GetWindowRect(&mine);
        if (owner)
            ::GetWindowRect(owner, &around);
        else
            around = CRect(0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
        // Centres on the owner, or on the screen without one: an owner at left 100 and 800 wide
        // puts a dialog 300 wide at 100 + 250 = 350.
        SetWindowPos(nullptr, around.left + (around.Width() - mine.Width()) / 2,
                     around.top + (around.Height() - mine.Height()) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        ShowWindow(SW_SHOW);
        m_visibleSince = GetTickCount64();
        m_shown = true;
        CAnimateCtrl clip;
        clip.m_hWnd = ::GetDlgItem(m_hWnd, IDC_COMM_ANIMATE);
        if (clip.m_hWnd) {
            clip.Close();
            if (m_clipId && clip.Open(m_clipId))
                clip.Play(0, (UINT)-1, (UINT)-1);
        }
        // The CWnd destructor destroys a window it still holds, so the handle is taken back to
        // keep the control alive.
        clip.m_hWnd = nullptr;
    } else if (id == kProgressTimer) {
        HANDLE events[2] = {m_progressEvent ? *m_progressEvent : nullptr,
                            m_doneEvent ? *m_doneEvent : nullptr};
        // With both events signalled the lower index wins: the bar is updated and its event reset
        // first, and the done event is seen at a later tick.
        const DWORD r = WaitForMultipleObjects(2, events, FALSE, 1);
        if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) {
            ::SendDlgItemMessageW(m_hWnd, IDC_COMM_PROGRESS, PBM_SETPOS, (WPARAM)m_position, 0);
            if (events[0])
                ResetEvent(events[0]);
        } else if (r == WAIT_OBJECT_0 + 1) {
            // Once seen, the window stays about a second so that it does not only flash.
            if (m_shown && GetTickCount64() - m_visibleSince <= 1000)
                Sleep(1000);
            PostMessage(WM_CLOSE);
        }
    }
    Default();
}

BOOL CCommStateDlg::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE))
        return TRUE;
    return FALSE;
}

// Only hides the window; its owner still has to destroy it. The empty message posted at the end
// wakes GetMessageW, so that the loop looks at m_ended at once.
void CCommStateDlg::End(int result) {
    m_ended = true;
    m_result = result;
    if (m_delayTimer)
        KillTimer(kDelayTimer);
    if (m_progressTimer)
        KillTimer(kProgressTimer);
    m_delayTimer = m_progressTimer = 0;
    ShowWindow(SW_HIDE);
    ::PostMessageW(m_hWnd, WM_NULL, 0, 0);
}

int CCommStateDlg::RunModalLoop() {
    // The handle is copied so that the loop can still test it once the window is destroyed. In
    // that case, without End(), the result stays -1.
    HWND h = m_hWnd;
    while (!m_ended && ::IsWindow(h)) {
        MSG m;
        if (!::GetMessageW(&m, nullptr, 0, 0)) {
            // This loop has swallowed WM_QUIT, so it is posted again for the loop outside to end
            // as well.
            PostQuitMessage((int)m.wParam);
            break;
        }
        if (m.hwnd == h || ::IsChild(h, m.hwnd)) {
            if (PreTranslateMessage(&m) || ::IsDialogMessageW(h, &m))
                continue;
        }
        ::TranslateMessage(&m);
        ::DispatchMessageW(&m);
    }
    return m_result;
}
