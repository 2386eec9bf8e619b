/*
 * Runs seven stacked views as one window whose type decides which are shown and enabled and how
 * they are laid out. Initialize prepares the views; ChangeDialogType(int) then applies a row of
 * the type table, restacks the visible views, fits the window's height to them and shows or hides
 * it through ShowByType. SetViewStatus hands printer and job data to the views and keeps the
 * caption or buttons in step. The button ids and the current type are shared state: a status
 * updates the ids, and a type change applies them again.
 */
#include "dialog_view.h"

#include "base_info.h"
#include "c_func_log.h"
#include "c_registry_key.h"
#include "ink_meter.h"
#include "library.h"
#include "resource_modules.h"

namespace {

constexpr int kCloseId = 1600;

struct TypeRow {
    // status, progress, support, ink tank, maintenance tank, message, tip: shown and enabled.
    BOOL shown[7], enabled[7];
    // statusLayout goes to the status view, stateLayout to the support, ink tank and message
    // views.
    int statusLayout, stateLayout;
};
// Ink tank shown in type 3 follows the support view's state: marked -1.
constexpr int kFollowState = -1;
// Rows are popup, detail, progress and hidden progress, as ChangeDialogType(int) picks them;
// columns follow the order of m_pViewPartsList, so the two must change together. The last row
// enables nothing, and ShowByType hides the whole window for it.
constexpr TypeRow kTypeRows[4] = {
    {{1, 0, 1, 1, 1, 1, 0}, {1, 0, 1, 1, 1, 1, 0}, 1, 1},
    {{1, 0, 1, 1, 1, 1, 0}, {1, 0, 1, 1, 1, 1, 0}, 2, 2},
    {{0, 1, 1, kFollowState, 1, 0, 1}, {0, 1, 1, 1, 1, 0, 1}, 1, 3},
    {{0, 1, 1, 1, 1, 0, 1}, {0, 0, 0, 0, 0, 0, 0}, 1, 4},
};

} // namespace

// The list order is both the stacking order from top to bottom and the column order of kTypeRows.
// It differs from the order in which the members are declared.
CDialogView::CDialogView()
    : m_pViewPartsList{&m_statusView,          &m_progressView, &m_supportView, &m_inkTankView,
                       &m_maintenanceTankView, &m_messageView,  &m_tipView} {
    // Registered once for each of the two meter views, ink tank and maintenance tank, because
    // CMeterViewBase::Destroy unregisters once per view.
    RegisterMeterClasses(GetCurrentResourceModule());
    RegisterMeterClasses(GetCurrentResourceModule());
}

// The views end with their members, in reverse order; the window calls their Destroy before it ends.
CDialogView::~CDialogView() = default;

BOOL CDialogView::Initialize(HWND window, void* viewData, const ViewTexts* texts) {
    m_window = window;
    m_viewData = viewData;
    // The first view that fails ends the set-up: later views stay uninitialized and the fields
    // below keep their defaults.
    for (CViewBase* view : m_pViewPartsList)
        if (!view->Initialize(window, viewData, texts))
            return FALSE;
    m_tipView.m_neighbour = &m_progressView;
    CRegistryKey target(HKEY_CURRENT_USER, BaseInfo().m_targetKey, TRUE);
    // Tips are on by default, both when the value is missing and when the key does not open.
    m_tipView.SetDisplayTips(target.IsOpen() ? target.QueryDword(u"DisplayTips", 1) != 0 : TRUE);
    RECT r{};
    GetWindowRect(window, &r);
    m_dialogWidth = r.right - r.left;
    m_dialogHeight = DialogFrame() + CaptionHeight();
    m_mainButtonId = kCloseId;
    m_subButtonId = m_subButton2Id = 0;
    return TRUE;
}

void CDialogView::SetSystemMenu(BOOL close, BOOL minimize) {
    HMENU menu = GetSystemMenu(m_window, FALSE);
    if (!menu)
        return;
    EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | (close ? MF_ENABLED : MF_GRAYED));
    EnableMenuItem(menu, SC_MINIMIZE, MF_BYCOMMAND | (minimize ? MF_ENABLED : MF_GRAYED));
}

// The views get the data first, whatever the type. After that a minimized progress window gets a
// new caption, and a popup or detail window gets its buttons checked.
int CDialogView::SetViewStatus(CPrinterStatus* status, CProgressInfo* progressInfo) {
    for (CViewBase* view : m_pViewPartsList)
        view->SetViewStatus(status, progressInfo);
    JobProgressRecord job{};
    if (m_dialogType == WLN_DLGTYPE_PROGRESS && m_window && IsIconic(m_window)) {
        if (progressInfo && progressInfo->GetProgressData(&job, FALSE)) {
            CRefString caption;
            // 30 of 120 gives "(25%) " before the usual caption. Widening to 64 bits before the
            // multiplication keeps large counts from overflowing, and a total of 0 leaves the
            // percentage out.
            if (job.progress[1] != 0)
                caption.Format(u"(%d%%) ", int(uint64_t(job.progress[0]) * 100 / job.progress[1]));
            caption += GetCaption();
            SetWindowTextW(m_window, caption);
        }
    } else if ((m_dialogType == WLN_DLGTYPE_POPUP || m_dialogType == WLN_DLGTYPE_DETAIL) && status) {
        int main = status->m_statusRow[kColButton1];
        const int sub = status->m_statusRow[kColButton2], sub2 = status->m_statusRow[13];
        // The detail type offers close in place of these ids. The swap comes before the comparison
        // below, so that a repeated status does not look like a change.
        if (m_dialogType == WLN_DLGTYPE_DETAIL &&
            (main == 1601 || main == 1612 || (main == 1606 && status->m_jobReset)))
            main = kCloseId;
        if (main != m_mainButtonId || sub != m_subButtonId || sub2 != m_subButton2Id) {
            CFuncLog(u"CDialogView::SetViewStatus").Write(u"Button Condition Change");
            m_messageView.SetButtons(main, sub, sub2);
            m_mainButtonId = main, m_subButtonId = sub, m_subButton2Id = sub2;
            if (HMENU menu = GetSystemMenu(m_window, FALSE))
                EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | (main == kCloseId ? MF_ENABLED : MF_GRAYED));
        }
    }
    return 1;
}

// Returns the type that was in force before the call. An unchanged type is skipped only while the
// ink tank's visibility agrees with the support view's state; ToggleInkTankViewState relies on
// that to get past this test.
int CDialogView::ChangeDialogType(int type) {
    const int previous = m_dialogType;
    if (type == m_dialogType && m_inkTankView.IsWindowVisible() == m_supportView.m_bInkTankViewState)
        return m_dialogType;
    CFuncLog log(u"CDialogView::ChangeDialogType");
    // Stored before GetCaption is called, because the caption depends on m_dialogType.
    m_dialogType = type;
    if (m_window)
        SetWindowTextW(m_window, GetCaption());
    const int row = type == WLN_DLGTYPE_POPUP ? 0 : type == WLN_DLGTYPE_PROGRESS ? 2 : type == WLN_DLGTYPE_HIDEPROGRESS ? 3 : 1;
    const TypeRow& t = kTypeRows[row];
    m_statusView.SetLayoutType(t.statusLayout);
    // Layouts are set before the views are shown or enabled, since the ink tank view picks its
    // frame and caption controls by m_layoutType.
    for (CViewBase* view : {static_cast<CViewBase*>(&m_supportView), static_cast<CViewBase*>(&m_inkTankView),
                            static_cast<CViewBase*>(&m_messageView)})
        view->m_layoutType = t.stateLayout;
    if (row == 2)
        m_inkTankView.m_layoutType = 1;
    // Showing has to come before enabling: CInkTankView::ShowWindow sets m_statusValid, which its
    // EnableWindow then reads.
    for (int i = 0; i < kViewCount; ++i) {
        const BOOL shown = t.shown[i] == kFollowState ? m_supportView.m_bInkTankViewState : t.shown[i];
        m_pViewPartsList[i]->ShowWindow(shown);
        m_pViewPartsList[i]->EnableWindow(t.enabled[i]);
    }
    if (row <= 1) {
        int main = m_mainButtonId;
        if (row == 1 && main == 1601)
            m_mainButtonId = main = kCloseId;
        m_messageView.SetButtons(main, m_subButtonId, m_subButton2Id);
        SetSystemMenu(main == kCloseId, FALSE);
    } else {
        SetSystemMenu(FALSE, TRUE);
    }
    if (m_window) {
        LONG_PTR style = GetWindowLongPtrW(m_window, GWL_STYLE);
        style = row <= 1 ? (style & ~LONG_PTR(WS_MINIMIZEBOX)) : (style | WS_MINIMIZEBOX);
        SetWindowLongPtrW(m_window, GWL_STYLE, style);
        // Restored before the layout step, which takes the window's width from GetWindowRect; a
        // minimized window would report the size of its icon form.
        if (IsIconic(m_window))
            ::ShowWindow(m_window, SW_RESTORE);
    }
    // The ink information dialog stays open in the detail row alone. The close is posted, so it is
    // handled after this change has run.
    if (row != 1 && m_inkInfoDlg.m_open && m_inkInfoDlg.window())
        PostMessageW(m_inkInfoDlg.window(), WM_CLOSE, 0, 0);
    // Stacks and sizes first, so the window comes up at its final height.
    ChangeDialogType();
    ShowByType(type);
    if (row != 2)
        m_messageView.SetFocus();
    log.Write(u"Dialog type : %s", DialogTypeName(type));
    return previous;
}

// Places the visible views one below the other; hidden ones take no space. With a frame of 8, a
// caption of 22 and views 60 and 100 high, they go to y 30 and 90, and the window becomes 198
// high. The width is kept.
void CDialogView::ChangeDialogType() {
    const int x = DialogFrame();
    int y = DialogFrame() + CaptionHeight();
    for (CViewBase* view : m_pViewPartsList) {
        if (!view->IsWindowVisible())
            continue;
        view->SetViewPos(x, y);
        int width = 0, height = 0;
        view->GetViewSize(&width, &height);
        y += height;
    }
    if (!m_window)
        return;
    RECT r{};
    GetWindowRect(m_window, &r);
    m_dialogWidth = r.right - r.left;
    m_dialogHeight = y + DialogFrame();
    SetWindowPos(m_window, nullptr, 0, 0, m_dialogWidth, m_dialogHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(m_window, nullptr, TRUE);
}

// Does nothing until m_ready is set and a window exists. Type 0 stands for the current type.
BOOL CDialogView::ShowByType(int type) {
    if (!m_ready || !m_window)
        return FALSE;
    if (type == 0)
        type = m_dialogType;
    constexpr UINT kKeep = SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE;
    if (type == WLN_DLGTYPE_PROGRESS) {
        ::ShowWindow(m_window, SW_SHOWNOACTIVATE);
        // Going topmost and straight back raises the window above the others without activating it
        // or leaving it pinned there.
        SetWindowPos(m_window, HWND_TOPMOST, 0, 0, 0, 0, kKeep | SWP_SHOWWINDOW);
        SetWindowPos(m_window, HWND_NOTOPMOST, 0, 0, 0, 0, kKeep | SWP_SHOWWINDOW);
    } else if (type == WLN_DLGTYPE_HIDEPROGRESS) {
        ::ShowWindow(m_window, SW_HIDE);
    } else {
        SetWindowPos(m_window, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
        SetForegroundWindow(m_window);
    }
    return TRUE;
}

// The progress type gives "printer - port", or the port alone when the printer has no name. The
// other types give the loaded title followed by the printer name, with the port as the fallback.
CRefString CDialogView::GetCaption() const {
    const CBaseInfo& info = BaseInfo();
    if (m_dialogType == WLN_DLGTYPE_PROGRESS) {
        CRefString caption = info.m_printerName;
        if (!caption.IsEmpty())
            caption += u" - ";
        caption += info.m_portName;
        return caption;
    }
    CRefString title;
    title.LoadString(1100, static_cast<HMODULE>(m_viewData));
    return title + u" : " + (info.m_printerName.IsEmpty() ? info.m_portName : info.m_printerName);
}

// In a control state bit 1 stands for enabled and bit 2 for visible, so disabling a state of 3
// leaves 2. Control 325 is rebuilt from its visible bit; 327 and IDOK keep their other bits too.
void CDialogView::EnableButtons(BOOL enable) {
    const int visible = m_messageView.GetControlState(325) & 2;
    m_messageView.SetControlState(325, visible | (enable ? 1 : 0));
    for (int id : {327, int(IDOK)}) {
        const int state = m_messageView.GetControlState(id);
        m_messageView.SetControlState(id, enable ? (state | 1) : (state & ~1));
    }
}

// State 2 keeps a visible button on show but disabled; a missing or hidden one gets 0.
void CDialogView::DisableStopButton() {
    HWND button = GetDlgItem(m_window, 308);
    m_progressView.SetControlState(308, button && IsWindowVisible(button) ? 2 : 0);
}

void CDialogView::DisablePauseButton() {
    HWND button = GetDlgItem(m_window, 309);
    m_progressView.SetControlState(309, button && IsWindowVisible(button) ? 2 : 0);
}

// The state has to flip first: the difference from the ink tank's visibility is what makes the
// same type apply again.
void CDialogView::ToggleInkTankViewState() {
    m_supportView.ToggleInkTankViewState();
    ChangeDialogType(m_dialogType);
}
