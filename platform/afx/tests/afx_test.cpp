// The framework driven as a user would: a sample application with a frame, menu and accelerators, a
// pane with a rectangle tracker and a modal dialog with data exchange, on its own thread; strings,
// collections, threads and two modules with their own application objects.
#include "afxtest.h"

#include <afxcmn.h>
#include <afxext.h>
#include <afxmt.h>
#include <afxtempl.h>
#include <afxwin.h>

#include "vkr/robot.h"
#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// GoogleTest calls SetUp before the first test and TearDown after the last, so one machine serves
// the whole run and state left on it by one test is still there for the next.
class MachineForTheRun : public ::testing::Environment {
public:
    void SetUp() override { machine = std::make_unique<vkr::testing::Machine>(); }
    void TearDown() override { machine.reset(); }
    std::unique_ptr<vkr::testing::Machine> machine;
};
// Registered during static initialisation, before main can run the tests. GoogleTest takes
// ownership of the environment and deletes it, so the plain new needs no matching delete here.
// theApp is constructed in the same phase, before SetUp has made the machine.
const auto* const gMachineForTheRun = ::testing::AddGlobalTestEnvironment(new MachineForTheRun);

// ---- The sample application ----

std::atomic<int> gPrinted{0}, gPaused{0}, gThrown{0};
// Written by the tests and read on the application's thread by OnUpdatePause. A change shows on
// the tool button after the next idle pass.
std::atomic<bool> gPauseAllowed{true};
// The counters behind Running::sync: gSyncs counts handled sync messages, gIdles counts finished
// idle updates, and gIdlesAtSync is the value of gIdles when the last sync message was handled.
std::atomic<int> gSyncs{0}, gIdles{0}, gIdlesAtSync{0};
std::atomic<bool> gInModal{false}; // the dialog's own loop has no idle pass of the application

// Filled by CMainFrame::OnSettings on the application's thread. The fields are not atomic, so a
// test may read them only after it has seen gDialogDone become true.
struct DialogOutcome {
    INT_PTR code = 0;
    CString name;
    int copies = 0, draft = 0, quality = -1, paper = -1;
};
DialogOutcome gOutcome;
// Has to be cleared before the command that opens the dialog is posted; otherwise dialogDone would
// accept the result of the previous dialog.
std::atomic<bool> gDialogDone{false};

// The member values are what the controls show at the start, and OK writes the controls back into
// them. The object holds one dialog's data, so a new object starts again from these defaults.
class CSettingsDlg : public CDialog {
public:
    CSettingsDlg() : CDialog(IDD_SETTINGS) {}
    CString m_name = u"Label 1";
    // m_quality and m_paper are zero-based positions: 2 is the third radio button of the group
    // that starts at IDC_LOW, which is IDC_HIGH, and 1 is the second string of the paper box.
    int m_copies = 3, m_draft = 1, m_quality = 2, m_paper = 1;
    CComboBox m_paperBox;

protected:
    // Runs in both directions: with m_bSaveAndValidate false it fills the controls from the
    // members, with true it reads them back. The same list of calls serves both, so their order
    // has to suit both.
    void DoDataExchange(CDataExchange* dx) override {
        // Comes first because the lines below use m_paperBox, which has no window until this call
        // attaches it.
        DDX_Control(dx, IDC_PAPER, m_paperBox);
        // The strings go in on a loading pass and only into an empty box, so loading again does
        // not double them. They must be there before DDX_CBIndex, which selects by position and
        // would find nothing to select in an empty box.
        if (!dx->m_bSaveAndValidate && m_paperBox.GetCount() == 0) {
            m_paperBox.AddString(u"Roll");
            m_paperBox.AddString(u"Fanfold");
            m_paperBox.AddString(u"Sheet");
        }
        DDX_Text(dx, IDC_NAME, m_name);
        DDX_Text(dx, IDC_COPIES, m_copies);
        // Checks the value DDX_Text has just stored, so it must directly follow that call. For an
        // entry of 0 the member already holds 0 when the check refuses it, and the dialog stays
        // open.
        DDV_MinMaxInt(dx, m_copies, 1, 999);
        DDX_Check(dx, IDC_DRAFT, m_draft);
        DDX_Radio(dx, IDC_LOW, m_quality);
        DDX_CBIndex(dx, IDC_PAPER, m_paper);
    }
};

// Watches and limits a drag: CRectTracker calls AdjustRect with the rectangle it is about to show,
// and whatever is written back there becomes the tracked rectangle.
class CTestTracker : public CRectTracker {
public:
    CRect m_bounds{0, 0, 200, 150};
    // Sticky flags: once a key has been seen down during a drag the flag stays set, because
    // AdjustRect only ORs into it.
    bool m_sawShift = false, m_sawControl = false;
    void AdjustRect(int, LPRECT r) override {
        // The high bit of GetKeyState tells whether the key is down; the low bit is the toggle
        // state and must be masked out.
        m_sawShift |= (GetKeyState(VK_SHIFT) & 0x8000) != 0;
        m_sawControl |= (GetKeyState(VK_CONTROL) & 0x8000) != 0;
        // The rectangle stays inside the bounds, keeping its size.
        CRect& c = *(CRect*)r;
        if (c.left < m_bounds.left)
            c.OffsetRect(m_bounds.left - c.left, 0);
        // Shifts instead of clipping. For example, (50,30,90,60) dragged by (340,360) arrives as
        // (390,390,430,420). The right edge is 230 past 200 and the bottom 270 past 150, so the
        // result is (160,120,200,150), still 40 by 30.
        if (c.right > m_bounds.right)
            c.OffsetRect(m_bounds.right - c.right, 0);
        if (c.top < m_bounds.top)
            c.OffsetRect(0, m_bounds.top - c.top);
        if (c.bottom > m_bounds.bottom)
            c.OffsetRect(0, m_bounds.bottom - c.bottom);
    }
};

// The main frame's active view. It sees commands before the frame and the application do, and it
// hosts the tracker whose drag runs inside its button handler.
class CPane : public CWnd {
public:
    CTestTracker m_tracker;
    // Tells the test thread how the last drag ended: -1 while none has finished, 1 when Track
    // reported a change, 0 when it did not.
    std::atomic<int> m_trackResult{-1};
    // The window OnSteal hands the capture to. The test sets it before sending WM_USER + 1.
    std::atomic<HWND> m_thief{nullptr};

protected:
    // Track runs a message loop of its own until the button is released or the capture is lost, so
    // this handler stays on the stack for the whole drag. The -1 marks the drag as running.
    void OnLButtonDown(UINT, CPoint p) {
        m_trackResult = -1;
        m_trackResult = m_tracker.Track(this, p) ? 1 : 0;
    }
    // The tracker is asked first. Returning TRUE keeps the base class from replacing the cursor
    // the tracker has just set.
    BOOL OnSetCursor(CWnd* wnd, UINT hit, UINT msg) {
        if (m_tracker.SetCursor(this, hit))
            return TRUE;
        return CWnd::OnSetCursor(wnd, hit, msg);
    }
    void OnPrintNow() { ++gPrinted; }
    // SetCapture works for windows of the calling thread, so the test cannot take the capture away
    // itself; it sends this message to have the pane's thread do it in the middle of the drag.
    LRESULT OnSteal(WPARAM, LPARAM) {
        ::SetCapture(m_thief);
        return 0;
    }
    // Counts before it throws, so the test can tell that the handler was reached even though it
    // never returns normally.
    void OnThrow() {
        ++gThrown;
        throw std::runtime_error("handler failed");
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CPane, CWnd)
ON_WM_LBUTTONDOWN()
ON_WM_SETCURSOR()
ON_COMMAND(ID_PRINT_NOW, OnPrintNow)
ON_COMMAND(ID_APP_ABOUT, OnThrow)
ON_MESSAGE(WM_USER + 1, OnSteal)
END_MESSAGE_MAP()

std::atomic<int> gDocCommands{0}, gDraws{0};

// Created by the document template through its runtime class, which is why it needs
// DECLARE_DYNCREATE. No other class here handles ID_DOC_COMMAND, so a rise in gDocCommands proves
// that the command reached the document.
class CTestDoc : public CDocument {
    DECLARE_DYNCREATE(CTestDoc)
protected:
    void OnDocCommand() { ++gDocCommands; }
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CTestDoc, CDocument)
BEGIN_MESSAGE_MAP(CTestDoc, CDocument)
ON_COMMAND(ID_DOC_COMMAND, OnDocCommand)
END_MESSAGE_MAP()

class CTestScrollView : public CScrollView {
    DECLARE_DYNCREATE(CTestScrollView)
public:
    // Draws in page coordinates and leaves the scroll offset to the base class. The white page
    // goes first and the green square on top, so the square's lower edge at 50 shows how far the
    // view has scrolled.
    void OnDraw(CDC* dc) override {
        ++gDraws;
        dc->FillSolidRect(CRect(0, 0, 1000, 2000), RGB(255, 255, 255));
        dc->FillSolidRect(CRect(0, 0, 50, 50), RGB(0, 128, 0));
    }
    // The sizes are set before the base class's initial update, so the page extent is known by
    // then. No page or line step is given, so the defaults apply: a tenth of the page, and a tenth
    // of that.
    void OnInitialUpdate() override {
        SetScrollSizes(MM_TEXT, CSize(1000, 2000));
        CScrollView::OnInitialUpdate();
    }
};
IMPLEMENT_DYNCREATE(CTestScrollView, CScrollView)

class CSplitFrame : public CFrameWnd {
public:
    CSplitterWnd m_split;
    // Called while the frame is being created. The splitter must exist before its panes, and both
    // panes before one can be made active; FALSE makes the creation of the frame fail.
    BOOL OnCreateClient(LPCREATESTRUCTW, void* context) override {
        auto* ctx = (CCreateContext*)context;
        if (!m_split.CreateStatic(this, 1, 2) ||
            !m_split.CreateView(0, 0, RUNTIME_CLASS(CListView), CSize(120, 0), ctx) ||
            !m_split.CreateView(0, 1, RUNTIME_CLASS(CTestScrollView), CSize(0, 0), ctx))
            return FALSE;
        // Makes the scroll view the frame's active view, so commands sent to the frame go to it
        // first.
        SetActiveView(m_split.GetPane(0, 1));
        return TRUE;
    }
};

// The pane and the bars are members, so their objects live exactly as long as the frame, which is
// made with new and deletes itself when its window is destroyed.
class CMainFrame : public CFrameWnd {
public:
    CPane m_pane;
    CToolBar m_toolBar;
    CStatusBar m_status;

protected:
    // The base class goes first; the children need the frame's window as their parent. Returning
    // -1 abandons the creation, and LoadFrame in InitInstance then reports failure.
    int OnCreate(LPCREATESTRUCTW cs) {
        if (CFrameWnd::OnCreate(cs) == -1)
            return -1;
        // The 10 by 10 rectangle is a placeholder. The id AFX_IDW_PANE_FIRST marks the window that
        // RecalcLayout, further down, stretches over the area the bars leave free.
        m_pane.CreateEx(0, nullptr, u"Pane", WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), this,
                        AFX_IDW_PANE_FIRST);
        // A button's id is the command it sends and also the id its update handler is looked up
        // by. The counts passed below, 3 and 2, have to match the two arrays.
        static const UINT buttons[] = {ID_PRINT_NOW, ID_SEPARATOR, ID_PAUSE};
        // The separator makes pane 0 the message pane, which shows the idle text. Pane 1 gets its
        // text from the update handler for ID_INDICATOR_PAGE.
        static const UINT indicators[] = {ID_SEPARATOR, ID_INDICATOR_PAGE};
        if (!m_toolBar.Create(this) || !m_toolBar.SetButtons(buttons, 3) || !m_status.Create(this) ||
            !m_status.SetIndicators(indicators, 2))
            return -1;
        // Without an active view Ctrl+P would not find its handler, since ID_PRINT_NOW is mapped
        // in CPane and not in the frame or the application.
        SetActiveView(&m_pane);
        RecalcLayout();
        return 0;
    }
    // DoModal does not return until the dialog is closed, and its own loop dispatches messages
    // meanwhile, so OnSync can still run while this handler is waiting.
    void OnSettings() {
        CSettingsDlg dlg;
        gInModal = true;
        gOutcome.code = dlg.DoModal();
        gInModal = false;
        gOutcome.name = dlg.m_name;
        gOutcome.copies = dlg.m_copies;
        gOutcome.draft = dlg.m_draft;
        gOutcome.quality = dlg.m_quality;
        gOutcome.paper = dlg.m_paper;
        // Set last on purpose: the atomic store publishes the plain fields written above to the
        // test thread.
        gDialogDone = true;
    }
    LRESULT OnSync(WPARAM, LPARAM) {
        // The snapshot comes before the increment: once sync sees gSyncs change, it can rely on
        // gIdlesAtSync belonging to its own message.
        gIdlesAtSync = gIdles.load();
        ++gSyncs;
        return 0;
    }
    // The update runs before the count, so when a test sees gIdles rise, the frame's update work
    // of that pass has been done.
    LRESULT OnIdleCount(WPARAM, LPARAM) {
        OnIdleUpdateCmdUI();
        ++gIdles;
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
ON_WM_CREATE()
ON_COMMAND(ID_FILE_OPEN, OnSettings)
ON_MESSAGE(WM_APP + 9, OnSync)
ON_MESSAGE(WM_IDLEUPDATECMDUI, OnIdleCount)
END_MESSAGE_MAP()

class CSampleApp : public CWinApp {
public:
    CSampleApp() : CWinApp(u"Sample") {}
    std::atomic<HWND> m_frame{nullptr};
    // Runs at the start of each Running, always on the same global theApp. Nothing posted to the
    // frame is handled until this returns and the message loop starts.
    BOOL InitInstance() override {
        auto* frame = new CMainFrame;
        if (!frame->LoadFrame(IDR_MAINFRAME))
            return FALSE;
        // Ties the life of the application to this window: when it is destroyed the message loop
        // ends and Start returns.
        m_pMainWnd = frame;
        frame->MoveWindow(50, 50, 400, 300);
        frame->ShowWindow(SW_SHOW);
        // The signal the constructor of Running waits for. It is stored after the frame is
        // complete and shown, so a test never gets a half-built window.
        m_frame = frame->m_hWnd;
        AddDocTemplate(new CSingleDocTemplate(IDR_DOC, RUNTIME_CLASS(CTestDoc), RUNTIME_CLASS(CFrameWnd),
                                              RUNTIME_CLASS(CTestScrollView)));
        return TRUE;
    }

protected:
    void OnPause() { ++gPaused; }
    // Asked for the menu item, the tool button and the F5 accelerator alike. While it refuses,
    // OnPause is not reached by any of the three.
    void OnUpdatePause(CCmdUI* ui) { ui->Enable(gPauseAllowed); }
    // The pane's text comes from here on each update, and the pane has to be enabled for its text
    // to show.
    void OnUpdatePage(CCmdUI* ui) {
        ui->Enable(TRUE);
        ui->SetText(u"Page 3");
    }
    void OnNewDocument() { OnFileNew(); }
    void OnSplit() {
        auto* f = new CSplitFrame;
        // The context stays empty, so both panes are created without a document. It is used only
        // while LoadFrame creates the frame, so a local is enough.
        CCreateContext ctx;
        if (!f->LoadFrame(IDR_DOC, WS_OVERLAPPEDWINDOW, nullptr, &ctx))
            return;
        f->SetWindowText(u"Split");
        // With no document to pass, this still shows the frame and sends the initial update to the
        // panes, which is where CTestScrollView sets its scroll sizes.
        f->InitialUpdateFrame(nullptr, TRUE);
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CSampleApp, CWinApp)
ON_COMMAND(ID_PAUSE, OnPause)
ON_UPDATE_COMMAND_UI(ID_PAUSE, OnUpdatePause)
ON_UPDATE_COMMAND_UI(ID_INDICATOR_PAGE, OnUpdatePage)
ON_COMMAND(ID_FILE_NEW, OnNewDocument)
ON_COMMAND(ID_SPLIT, OnSplit)
END_MESSAGE_MAP()

CSampleApp theApp;

// Runs the application on a thread of its own, as the program's main thread would.
struct Running {
    std::thread thread;
    // -100 means that Start has not returned yet.
    std::atomic<int> exitCode{-100};
    Running() {
        // Started in the body because thread is declared before exitCode: in an initialiser the
        // new thread could write exitCode before it was initialised. The lambda keeps this, so the
        // object must stay where it is.
        thread = std::thread([this] { exitCode = theApp.Start(nullptr, nullptr, SW_SHOW); });
        // Gives up after some five seconds without reporting it, so a test has to check the frame
        // itself.
        for (int i = 0; i < 5000 && !theApp.m_frame; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Running() {
        // A test may already have closed the frame, and then there is nothing left to post to.
        if (IsWindow(theApp.m_frame))
            PostMessageW(theApp.m_frame, WM_CLOSE, 0, 0);
        thread.join();
        // Cleared for the next Running, whose constructor would otherwise take the old handle for
        // its own frame and return at once.
        theApp.m_frame = nullptr;
    }
    HWND frame() const { return theApp.m_frame; }
    // Lets the application handle what was posted to it before, and have its idle pass after that.
    void sync() const {
        // Read before the message is posted; read afterwards, the count might already include this
        // very message and the wait would run to its limit.
        int n = gSyncs;
        PostMessageW(frame(), WM_APP + 9, 0, 0);
        for (int i = 0; i < 5000 && gSyncs == n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Waits for an idle pass counted after the sync message: if gIdles was 7 then, it waits
        // for 8. While a dialog is open this wait is skipped, as no such pass would come.
        for (int i = 0; i < 5000 && !gInModal && gIdles <= gIdlesAtSync; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A sent message is answered only when the application's thread next looks for messages,
        // so whatever handler was still finishing has returned by then.
        SendMessageW(frame(), WM_NULL, 0, 0);
    }
};

TEST(Framework, CommandRoutingAcceleratorsAndUpdates) {
    Running app;
    ASSERT_TRUE(IsWindow(app.frame()));
    EXPECT_EQ(vkr::robot::text(app.frame()), u"Label Preview");
    // The counters are global and shared by the tests, so each test that compares them sets them
    // to zero first.
    gPrinted = gPaused = 0;
    // Ctrl+P goes through the frame's accelerators to the pane (the active view) before the frame.
    ASSERT_TRUE(vkr::robot::key(app.frame(), 'P', vkr::robot::kControl));
    app.sync();
    EXPECT_EQ(gPrinted, 1);
    // F5 reaches the application's handler; its update handler can refuse it.
    gPauseAllowed = true;
    vkr::robot::key(app.frame(), VK_F5);
    app.sync();
    EXPECT_EQ(gPaused, 1);
    EXPECT_TRUE(vkr::robot::chooseMenu(app.frame(), ID_PAUSE));
    app.sync();
    EXPECT_EQ(gPaused, 2);
    // From here on the update handler refuses ID_PAUSE, so the F5 below must leave the count at 2.
    gPauseAllowed = false;
    vkr::robot::key(app.frame(), VK_F5);
    app.sync();
    EXPECT_EQ(gPaused, 2);
    EXPECT_FALSE(vkr::robot::chooseMenu(app.frame(), ID_PAUSE)); // grayed by the update
    EXPECT_TRUE(vkr::robot::chooseMenu(app.frame(), ID_PRINT_NOW));
    app.sync();
    EXPECT_EQ(gPrinted, 2);
    gPauseAllowed = true;
    // A handler's exception is logged by the pump; the application goes on.
    PostMessageW(app.frame(), WM_COMMAND, ID_APP_ABOUT, 0);
    app.sync();
    EXPECT_EQ(gThrown, 1);
    vkr::robot::key(app.frame(), 'P', vkr::robot::kControl);
    app.sync();
    EXPECT_EQ(gPrinted, 3);
}

// The robot's click on a tool button: the button must be enabled.
bool clickToolButton(HWND bar, UINT id) {
    return SendMessageW(bar, 0x03F2, id, 0) != 0;
}

TEST(Framework, ToolBarStatusBarAndLayout) {
    Running app;
    HWND bar = GetDlgItem(app.frame(), AFX_IDW_TOOLBAR), status = GetDlgItem(app.frame(), AFX_IDW_STATUS_BAR);
    HWND pane = GetDlgItem(app.frame(), AFX_IDW_PANE_FIRST);
    ASSERT_TRUE(bar && status && pane) << vkr::robot::dump(app.frame());
    // The bars take the edges; the pane the rest.
    RECT fc, br, sr, pr;
    GetClientRect(app.frame(), &fc);
    GetWindowRect(bar, &br);
    GetWindowRect(status, &sr);
    GetWindowRect(pane, &pr);
    // Turns screen coordinates into the frame's client coordinates. A RECT counts as two points,
    // hence the 2.
    MapWindowPoints(nullptr, app.frame(), (LPPOINT)&br, 2);
    MapWindowPoints(nullptr, app.frame(), (LPPOINT)&sr, 2);
    MapWindowPoints(nullptr, app.frame(), (LPPOINT)&pr, 2);
    EXPECT_EQ(br.top, 0);
    EXPECT_EQ(pr.top, br.bottom);
    EXPECT_EQ(pr.bottom, sr.top);
    EXPECT_EQ(sr.bottom, fc.bottom);
    EXPECT_EQ(sr.bottom - sr.top, 20);

    gPaused = gPrinted = 0;
    gPauseAllowed = false;
    // Changing the flag does nothing to the button by itself. The sync lets an idle pass ask
    // OnUpdatePause, and that is what disables it.
    app.sync();
    EXPECT_EQ(SendMessageW(bar, TB_ISBUTTONENABLED, ID_PAUSE, 0), 0);
    EXPECT_FALSE(clickToolButton(bar, ID_PAUSE)); // the disabled button refuses the click
    app.sync();
    EXPECT_EQ(gPaused, 0);
    gPauseAllowed = true;
    app.sync();
    app.sync();
    EXPECT_EQ(SendMessageW(bar, TB_ISBUTTONENABLED, ID_PAUSE, 0), 1);
    EXPECT_TRUE(clickToolButton(bar, ID_PAUSE));
    EXPECT_TRUE(clickToolButton(bar, ID_PRINT_NOW));
    app.sync();
    EXPECT_EQ(gPaused, 1);
    EXPECT_EQ(gPrinted, 1);

    // The status panes: the idle message, and the text the update gives.
    WCHAR text[64] = {};
    SendMessageW(status, SB_GETTEXTW, 0, (LPARAM)text);
    EXPECT_EQ(std::u16string(text), u"Ready");
    SendMessageW(status, SB_GETTEXTW, 1, (LPARAM)text);
    EXPECT_EQ(std::u16string(text), u"Page 3");
}

TEST(Framework, DocumentTemplateWithAScrollView) {
    Running app;
    gDocCommands = 0;
    PostMessageW(app.frame(), WM_COMMAND, ID_FILE_NEW, 0);
    HWND docFrame = vkr::robot::waitForTitle(u"Document");
    ASSERT_NE(docFrame, nullptr);
    HWND view = GetDlgItem(docFrame, AFX_IDW_PANE_FIRST);
    ASSERT_NE(view, nullptr);
    RECT fc, vc;
    GetClientRect(docFrame, &fc);
    GetClientRect(view, &vc);
    EXPECT_EQ(vc.right, fc.right);
    EXPECT_EQ(vc.bottom, fc.bottom);
    // Commands route through the active view to its document.
    PostMessageW(docFrame, WM_COMMAND, ID_DOC_COMMAND, 0);
    // The sync message goes to the main frame, but both frames belong to one thread and share its
    // queue, so the command posted to docFrame earlier is handled first.
    app.sync();
    EXPECT_EQ(gDocCommands, 1);

    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(view, SB_VERT, &si));
    // The range is inclusive: 2000 rows run from 0 to 1999. With a page of vc.bottom the last
    // position is 1999 - vc.bottom + 1, the 2000 - vc.bottom expected after SB_BOTTOM.
    EXPECT_EQ(si.nMax, 1999);
    EXPECT_EQ(si.nPage, (UINT)vc.bottom);
    EXPECT_EQ(si.nPos, 0);
    // Finds the object the application itself created for this window. The cast holds because the
    // template names CTestScrollView as its view class.
    auto* v = (CTestScrollView*)CWnd::FromHandlePermanent(view);
    ASSERT_NE(v, nullptr);
    // What the view shows, drawn at its scroll position.
    auto shown = vkr::robot::surface(view);
    EXPECT_EQ(shown.at(10, 45), 0x008000u);
    EXPECT_EQ(shown.at(10, 55), 0xFFFFFFu);
    SendMessageW(view, WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(v->GetScrollPosition().y, 20); // a tenth of a tenth
    shown = vkr::robot::surface(view);
    // Scrolled by 20, the square's lower edge moves from 50 to 30, so row 25 is green and row 35
    // white.
    EXPECT_EQ(shown.at(10, 25), 0x008000u);
    EXPECT_EQ(shown.at(10, 35), 0xFFFFFFu);
    SendMessageW(view, WM_VSCROLL, SB_PAGEDOWN, 0);
    // A page is a tenth of 2000, so 20 + 200 = 220.
    EXPECT_EQ(v->GetScrollPosition().y, 220);
    SendMessageW(view, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
    // One notch of the wheel away from the user scrolls up three lines of 20: 220 - 60 = 160.
    EXPECT_EQ(v->GetScrollPosition().y, 160);
    SendMessageW(view, WM_VSCROLL, SB_BOTTOM, 0);
    EXPECT_EQ(v->GetScrollPosition().y, 2000 - vc.bottom);
    EXPECT_EQ(GetScrollPos(view, SB_VERT), 2000 - vc.bottom);
    // A position far beyond the end is cut back to the page width less the view width, or to 0
    // when the view is wider than the page.
    SendMessageW(view, WM_HSCROLL, MAKEWPARAM(SB_THUMBTRACK, 5000), 0);
    EXPECT_EQ(v->GetScrollPosition().x, std::max(0, 1000 - (int)vc.right));
    SendMessageW(view, WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(v->GetScrollPosition().y, 0);
    PostMessageW(docFrame, WM_CLOSE, 0, 0);
    app.sync();
    EXPECT_FALSE(IsWindow(docFrame));
}

TEST(Framework, StaticSplitterWithAListAndAScrollView) {
    Running app;
    PostMessageW(app.frame(), WM_COMMAND, ID_SPLIT, 0);
    HWND frame = vkr::robot::waitForTitle(u"Split");
    ASSERT_NE(frame, nullptr);
    HWND split = GetDlgItem(frame, AFX_IDW_PANE_FIRST);
    ASSERT_NE(split, nullptr);
    // Pane ids count up from AFX_IDW_PANE_FIRST along the row, so column 1 has the next id.
    HWND list = GetDlgItem(split, AFX_IDW_PANE_FIRST), view = GetDlgItem(split, AFX_IDW_PANE_FIRST + 1);
    ASSERT_TRUE(list && view);
    EXPECT_EQ(vkr::robot::className(list), u"SysListView32");
    auto paneRect = [&](HWND h) {
        RECT r;
        GetWindowRect(h, &r);
        MapWindowPoints(nullptr, split, (LPPOINT)&r, 2);
        return r;
    };
    RECT sc, lr = paneRect(list), vr = paneRect(view);
    GetClientRect(split, &sc);
    EXPECT_EQ(lr.right - lr.left, 120);
    // The list ends at 120 and the bar takes the next 6 pixels. The drag below starts at x = 122,
    // which lies on the bar.
    EXPECT_EQ(vr.left, 126);
    EXPECT_EQ(vr.right, sc.right);
    EXPECT_EQ(vr.bottom, sc.bottom);
    // Dragging the bar moves the edge between the panes.
    ASSERT_TRUE(vkr::robot::drag(split, POINT{122, 40}, POINT{152, 40}, 3));
    app.sync();
    lr = paneRect(list);
    vr = paneRect(view);
    // The pointer moves from 122 to 152, so the edge moves by 30: the list becomes 150 wide and
    // the view starts at 150 + 6 = 156.
    EXPECT_EQ(lr.right - lr.left, 150);
    EXPECT_EQ(vr.left, 156);
    EXPECT_EQ(vr.right, sc.right);

    auto* lv = (CListView*)CWnd::FromHandlePermanent(list);
    ASSERT_NE(lv, nullptr);
    CListCtrl& items = lv->GetListCtrl();
    items.InsertColumn(0, u"Job", LVCFMT_LEFT, 100);
    items.InsertItem(0, u"first");
    items.InsertItem(1, u"second");
    items.SetItemData(1, 77);
    // Rows start below the header, so one row height and 3 pixels further down is inside the
    // second row, item 1.
    vkr::robot::click(list, POINT{10, VKR_LV_HEADER_HEIGHT + VKR_LV_ROW_HEIGHT + 3});
    app.sync();
    EXPECT_EQ(items.GetNextItem(-1, LVNI_SELECTED), 1);
    EXPECT_EQ(items.GetItemData(1), 77u);
    EXPECT_EQ(items.GetItemText(1, 0), u"second");
    EXPECT_EQ(items.HitTest(CPoint(10, VKR_LV_HEADER_HEIGHT + 2)), 0);

    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(view, SB_VERT, &si));
    // The sizes come from OnInitialUpdate, so this also shows that the initial update reached a
    // pane that has no document.
    EXPECT_EQ(si.nMax, 1999);
    PostMessageW(frame, WM_CLOSE, 0, 0);
    app.sync();
    EXPECT_FALSE(IsWindow(frame));
}

TEST(Framework, ApplicationEndsWithItsMainWindow) {
    auto app = std::make_unique<Running>();
    HWND frame = app->frame();
    ASSERT_TRUE(vkr::robot::close(frame));
    // After the join exitCode is final, since the joined thread is the one that writes it.
    app->thread.join();
    // ~Running joins unconditionally, and joining a thread that was already joined throws. An
    // empty thread gives the destructor something to join.
    app->thread = std::thread([] {});
    EXPECT_EQ(app->exitCode, 0);
    EXPECT_FALSE(IsWindow(frame));
}

// DoModal has returned and the outcome is in.
bool dialogDone() {
    for (int i = 0; i < 5000 && !gDialogDone; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return gDialogDone;
}

TEST(Framework, ModalDialogExchangesDataBothWays) {
    Running app;
    // OK with changed values.
    gDialogDone = false;
    PostMessageW(app.frame(), WM_COMMAND, ID_FILE_OPEN, 0);
    HWND dlg = vkr::robot::waitForDialog(IDD_SETTINGS);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(vkr::robot::text(vkr::robot::item(dlg, IDC_NAME)), u"Label 1");
    EXPECT_EQ(vkr::robot::text(vkr::robot::item(dlg, IDC_COPIES)), u"3");
    EXPECT_EQ(vkr::robot::checkState(vkr::robot::item(dlg, IDC_DRAFT)), (UINT)BST_CHECKED);
    EXPECT_EQ(vkr::robot::checkState(vkr::robot::item(dlg, IDC_HIGH)), (UINT)BST_CHECKED);
    EXPECT_EQ(vkr::robot::checkState(vkr::robot::item(dlg, IDC_LOW)), (UINT)BST_UNCHECKED);
    EXPECT_EQ(vkr::robot::selection(vkr::robot::item(dlg, IDC_PAPER)), 1);
    vkr::robot::type(vkr::robot::item(dlg, IDC_NAME), u"Shipping");
    vkr::robot::type(vkr::robot::item(dlg, IDC_COPIES), u"12");
    vkr::robot::click(vkr::robot::item(dlg, IDC_DRAFT));
    vkr::robot::click(vkr::robot::item(dlg, IDC_LOW));
    vkr::robot::select(vkr::robot::item(dlg, IDC_PAPER), 2);
    // A count out of range keeps the dialog open with a message.
    vkr::robot::clearMessageBoxes();
    vkr::robot::type(vkr::robot::item(dlg, IDC_COPIES), u"0");
    vkr::robot::click(vkr::robot::item(dlg, IDOK));
    // Works although the dialog is open: its loop dispatches the sync message to the main frame,
    // and gInModal spares the wait for an idle pass.
    app.sync();
    EXPECT_FALSE(gDialogDone);
    // Exactly one message: 0 is below the minimum of 1, and the exchange stops at that check.
    ASSERT_EQ(vkr::robot::messageBoxes().size(), 1u);
    vkr::robot::type(vkr::robot::item(dlg, IDC_COPIES), u"12");
    vkr::robot::click(vkr::robot::item(dlg, IDOK));
    ASSERT_TRUE(vkr::robot::waitGone(dlg));
    // The dialog's window is gone before DoModal has returned and OnSettings has copied the
    // values, so waitGone alone would be too early for reading gOutcome.
    ASSERT_TRUE(dialogDone());
    EXPECT_EQ(gOutcome.code, IDOK);
    EXPECT_EQ(gOutcome.name, u"Shipping");
    EXPECT_EQ(gOutcome.copies, 12);
    EXPECT_EQ(gOutcome.draft, 0);
    EXPECT_EQ(gOutcome.quality, 0);
    EXPECT_EQ(gOutcome.paper, 2);

    // Cancel keeps the values the dialog started with.
    gDialogDone = false;
    PostMessageW(app.frame(), WM_COMMAND, ID_FILE_OPEN, 0);
    dlg = vkr::robot::waitForDialog(IDD_SETTINGS);
    ASSERT_NE(dlg, nullptr);
    vkr::robot::type(vkr::robot::item(dlg, IDC_NAME), u"Discarded");
    vkr::robot::click(vkr::robot::item(dlg, IDCANCEL));
    ASSERT_TRUE(vkr::robot::waitGone(dlg));
    ASSERT_TRUE(dialogDone());
    EXPECT_EQ(gOutcome.code, IDCANCEL);
    // Cancel makes no exchange, so the typed text never reaches m_name. OnSettings made a new
    // dialog object, which is why this is the default and not the earlier "Shipping".
    EXPECT_EQ(gOutcome.name, u"Label 1");
}

TEST(Framework, TrackerFollowsTheDragWithinItsBounds) {
    Running app;
    HWND pane = GetDlgItem(app.frame(), AFX_IDW_PANE_FIRST);
    auto* p = (CPane*)CWnd::FromHandlePermanent(pane);
    ASSERT_NE(p, nullptr);
    p->m_tracker.m_rect = CRect(20, 20, 60, 50);
    p->m_tracker.m_nStyle = CRectTracker::solidLine | CRectTracker::resizeInside;
    // The cursor over the middle is the four-way arrow.
    vkr::robot::moveTo(pane, POINT{40, 35});
    app.sync();
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_SIZEALL));

    ASSERT_TRUE(vkr::robot::drag(pane, POINT{40, 35}, POINT{70, 45}, 3, vkr::robot::Button::Left,
                                 vkr::robot::kShift | vkr::robot::kControl));
    app.sync();
    EXPECT_EQ(p->m_trackResult, 1);
    // The pointer moved by (30,10), so (20,20,60,50) becomes (50,30,90,60). That is inside the
    // bounds, so AdjustRect leaves it as it is.
    EXPECT_EQ(p->m_tracker.m_rect, CRect(50, 30, 90, 60));
    EXPECT_TRUE(p->m_tracker.m_sawShift);
    EXPECT_TRUE(p->m_tracker.m_sawControl);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(vkr::robot::pointer().capture, nullptr);

    // Past the bounds the rectangle stops at their edge.
    vkr::robot::drag(pane, POINT{60, 40}, POINT{400, 400}, 2);
    app.sync();
    EXPECT_EQ(p->m_tracker.m_rect, CRect(160, 120, 200, 150));

    // A capture taken away mid-drag ends the drag unchanged.
    p->m_thief = app.frame();
    vkr::robot::press(pane, POINT{180, 135});
    vkr::robot::moveTo(pane, POINT{150, 130});
    // Sent, not posted, so the pane has given the capture away before the next pointer move is
    // made.
    SendMessageW(pane, WM_USER + 1, 0, 0);
    vkr::robot::moveTo(pane, POINT{140, 120});
    vkr::robot::release(pane, POINT{140, 120});
    app.sync();
    EXPECT_EQ(p->m_trackResult, 0);
    // The move to (150,130) had already dragged the rectangle by (-30,-5); losing the capture has
    // to discard that.
    EXPECT_EQ(p->m_tracker.m_rect, CRect(160, 120, 200, 150));
    PostMessageW(app.frame(), WM_USER + 2, 0, 0);
    app.sync();
}

TEST(Framework, ModalLoopEndsWhenItsWindowGoes) {
    std::atomic<int> result{-100};
    std::atomic<HWND> h{nullptr};
    std::thread t([&] {
        auto* f = new CFrameWnd;
        f->Create(nullptr, u"Modal frame");
        // Published once the window exists, as the other thread needs a handle to post to. A
        // WM_CLOSE posted before RunModalLoop starts waits in this thread's queue.
        h = f->m_hWnd;
        result = f->RunModalLoop(); // the frame deletes itself with its window
    });
    while (!h)
        std::this_thread::yield();
    PostMessageW(h, WM_CLOSE, 0, 0);
    t.join();
    // Nothing here calls EndModalLoop with a result, so the loop ends with -1. The initial -100
    // would mean that it had never returned.
    EXPECT_EQ(result, -1);
}

TEST(Framework, TwoModulesKeepTheirOwnState) {
    HMODULE m = LoadLibraryW(u"vkrafxmodule.dll");
    ASSERT_NE(m, nullptr);
    auto name = (LPCWSTR(*)())GetProcAddress(m, "ModuleAppName");
    auto greeting = (LPCWSTR(*)())GetProcAddress(m, "ModuleGreeting");
    auto resources = (HINSTANCE(*)())GetProcAddress(m, "ModuleResourceHandle");
    ASSERT_TRUE(name && greeting && resources);
    EXPECT_EQ(std::u16string(name()), u"Module application");
    // theApp is known as this module's application from its construction on; it does not have to
    // be running.
    EXPECT_EQ(std::u16string(AfxGetApp()->m_pszAppName), u"Sample");
    EXPECT_EQ(resources(), m);
    EXPECT_NE(AfxGetResourceHandle(), m);
    EXPECT_EQ(std::u16string(greeting()), u"Hello from the module");
    CString mine;
    ASSERT_TRUE(mine.LoadString(IDS_GREETING));
    EXPECT_EQ(mine, u"Hello from the test program");
    // Switching this module's resources leaves the other's alone.
    HINSTANCE before = AfxGetResourceHandle();
    AfxSetResourceHandle(m);
    mine.LoadString(IDS_GREETING);
    EXPECT_EQ(mine, u"Hello from the module");
    // Put back before FreeLibrary, because later resource lookups in this module would otherwise
    // go to an unloaded library.
    AfxSetResourceHandle(before);
    EXPECT_EQ(resources(), m);
    FreeLibrary(m);
}

// ---- Strings, collections, threads ----

TEST(Framework, StringFormattingAndEditing) {
    struct Case {
        CString got;
        const char16_t* want;
    };
    auto fmt = [](LPCWSTR f, auto... a) {
        CString s;
        s.Format(f, a...);
        return s;
    };
    CString t = u"  Label  ";
    CString r = u"a-b-c";
    // Replacement goes on behind the inserted text. If it searched the new text again, putting
    // "--" for "-" would never end.
    r.Replace(u"-", u"--");
    CString r2 = u"aaa";
    r2.Replace(u"a", u"aa");
    CString tl = u"xxhixx";
    // Some rows test edges: 1.005 is held as a double slightly below that value, so two decimals
    // give 1.00. Mid with start -2 begins at 0, a start past the end gives an empty string, and
    // Left(40) stops at the length.
    const Case cases[] = {
        {fmt(u"%s|%S|%hs", u"wide", "narrow", "half"), u"wide|narrow|half"},
        {fmt(u"[%5d][%-5d][%05d]", 42, 42, 42), u"[   42][42   ][00042]"},
        {fmt(u"[%8s][%-8s]", u"ab", u"ab"), u"[      ab][ab      ]"},
        {fmt(u"%x %X %u %c", 255, 255, 7u, u'Z'), u"ff FF 7 Z"},
        {fmt(u"%.2f %I64d", 1.005, 1234567890123LL), u"1.00 1234567890123"},
        {CString(u"Printer").Mid(3), u"nter"},
        {CString(u"Printer").Mid(3, 2), u"nt"},
        {CString(u"Printer").Mid(10, 2), u""},
        {CString(u"Printer").Mid(-2, 3), u"Pri"},
        {CString(u"Printer").Left(40), u"Printer"},
        {CString(u"Printer").Right(3), u"ter"},
        {t.Trim(), u"Label"},
        {tl.Trim(u'x'), u"hi"},
        {r, u"a--b--c"},
        {r2, u"aaaaaa"},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.got.str(), std::u16string(c.want));
    // Counting from 0, the second VK begins at 9 and the last hyphen is at 11. Searching from 1
    // therefore skips the first match, and a start of 100 is past the end and finds nothing.
    CString s = u"VK-R2200 VK-R2210";
    EXPECT_EQ(s.Find(u"VK"), 0);
    EXPECT_EQ(s.Find(u"VK", 1), 9);
    EXPECT_EQ(s.Find(u'2'), 4);
    EXPECT_EQ(s.Find(u"none"), -1);
    EXPECT_EQ(s.Find(u'V', 100), -1);
    EXPECT_EQ(s.ReverseFind(u'-'), 11);
    CString a;
    a.Format(u"%n", nullptr);
    EXPECT_TRUE(a.IsEmpty()); // refused, not half-written
    // Tokenize keeps its place in pos between the calls. The empty piece between the two commas is
    // skipped, so an empty result means the end, and pos is then -1.
    int pos = 0;
    CString list = u"a,,b,c";
    EXPECT_EQ(list.Tokenize(u",", pos), u"a");
    EXPECT_EQ(list.Tokenize(u",", pos), u"b");
    EXPECT_EQ(list.Tokenize(u",", pos), u"c");
    EXPECT_TRUE(list.Tokenize(u",", pos).IsEmpty());
    EXPECT_EQ(pos, -1);
}

TEST(Framework, FilesWriteReadAndFail) {
    CString path = u"C:\\afx-file-test.bin";
    {
        CFile f;
        ASSERT_TRUE(f.Open(path, CFile::modeCreate | CFile::modeWrite));
        f.Write("label data", 10);
        EXPECT_EQ(f.GetLength(), 10u);
        f.Close();
    }
    CFile f;
    ASSERT_TRUE(f.Open(path, CFile::modeRead));
    char buf[16] = {};
    f.Seek(6, CFile::begin);
    // Ten bytes were written and reading starts at 6, so four are left, though sixteen were asked
    // for. The zeroed buffer ends the string.
    EXPECT_EQ(f.Read(buf, sizeof buf), 4u);
    EXPECT_EQ(std::string(buf), "data");
    EXPECT_EQ(f.GetPosition(), 10u);
    f.Close();
    CFile missing;
    CFileException e;
    // With an exception object passed in, a failed Open returns FALSE and leaves the system's
    // error code in it.
    EXPECT_FALSE(missing.Open(u"C:\\no\\such.bin", CFile::modeRead, &e));
    EXPECT_NE(e.m_lOsError, 0u);
    DeleteFileW(path);
}

TEST(Framework, MemoryFileGrowsInStepsAndSeeks) {
    CMemFile f(4096);
    EXPECT_EQ(f.GetLength(), 0u);
    f.Write("label", 5);
    EXPECT_EQ(f.Capacity(), 4096u);
    f.Seek(4094, CFile::begin);
    f.Write("abcd", 4); // crosses the first step: one more step, the gap zero-filled
    EXPECT_EQ(f.GetLength(), 4098u);
    EXPECT_EQ(f.Capacity(), 8192u);
    // Byte 100 lies in the gap between the 5 bytes written first and position 4094.
    EXPECT_EQ(f.Data()[100], 0);
    char buf[8] = {};
    f.SeekToBegin();
    EXPECT_EQ(f.Read(buf, 5), 5u);
    EXPECT_EQ(std::string(buf), "label");
    // Two before the end is 4098 - 2 = 4096. "abcd" was written at 4094, so "c" and "d" are at
    // 4096 and 4097.
    f.Seek(-2, CFile::end);
    EXPECT_EQ(f.Read(buf, sizeof buf), 2u); // only what is there
    EXPECT_EQ(std::string(buf, 2), "cd");
    EXPECT_EQ(f.Read(buf, sizeof buf), 0u);
    EXPECT_THROW(f.Seek(-1, CFile::begin), CFileException);
    f.SeekToBegin();
    f.Write("LA", 2); // overwriting inside keeps the length
    EXPECT_EQ(f.GetLength(), 4098u);
}

namespace {

// A label that answers its own colour request.
class ColourLabel : public CStatic {
public:
    // Returns a brush the label owns. It is created on the first request and kept, since the
    // handle is still used for painting after the return. The transparent mode keeps the text from
    // painting its own background over it.
    HBRUSH OnCtlColor(CDC* dc, UINT kind) {
        lastKind = kind;
        if (!brush.m_hObject)
            brush.CreateSolidBrush(RGB(0x30, 0x30, 0x30));
        dc->SetBkMode(TRANSPARENT);
        return brush;
    }
    CBrush brush;
    // 99 is none of the CTLCOLOR_ values, so it shows that no request has arrived yet.
    UINT lastKind = 99;

protected:
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(ColourLabel, CStatic)
ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

class LabelForm : public CFormView {
public:
    // The form deletes itself, so the test learns of it through this flag, which must outlive the
    // form.
    explicit LabelForm(bool* gone) : CFormView(IDD_FORM), gone_(gone) {}
    ~LabelForm() override { *gone_ = true; }
    void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, IDC_LABEL, label); }
    ColourLabel label;

private:
    bool* gone_;
};

} // namespace

TEST(Framework, FormViewFromATemplateWithAReflectedColourRequest) {
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, AfxRegisterWndClass(0), u"Form host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 500,
                                300, nullptr, nullptr));
    bool gone = false;
    // Made with new because a view deletes itself when its window is destroyed; on the stack it
    // would be destroyed twice.
    auto* form = new LabelForm(&gone);
    ASSERT_TRUE(form->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(10, 20, 410, 220), &parent, 7));
    EXPECT_EQ(::GetParent(form->m_hWnd), parent.m_hWnd);
    EXPECT_EQ(::GetDlgCtrlID(form->m_hWnd), 7);
    EXPECT_EQ(form->GetStyle() & (WS_CHILD | DS_SETFONT | DS_CONTROL), WS_CHILD | DS_SETFONT | DS_CONTROL);
    EXPECT_TRUE(form->IsWindowVisible());
    CRect r;
    form->GetWindowRect(&r);
    parent.ScreenToClient(&r);
    EXPECT_EQ(r, CRect(10, 20, 410, 220));
    form->OnInitialUpdate(); // binds the label
    HWND label = ::GetDlgItem(form->m_hWnd, IDC_LABEL);
    EXPECT_EQ(CWnd::FromHandlePermanent(label), &form->label);
    HDC dc = ::CreateCompatibleDC(nullptr);
    // The request goes to the label's parent, which reflects it to the label. That works only now
    // that the exchange has bound the label object to its window.
    HBRUSH answered = vkr::robot::controlColor(label, dc);
    EXPECT_EQ(answered, (HBRUSH)form->label.brush);
    EXPECT_NE(answered, nullptr);
    EXPECT_EQ(form->label.lastKind, (UINT)CTLCOLOR_STATIC);
    // The check box is not bound: its request gets the dialog's default answer.
    EXPECT_NE(vkr::robot::controlColor(::GetDlgItem(form->m_hWnd, IDC_OPTION), dc), (HBRUSH)form->label.brush);
    EXPECT_EQ(form->label.lastKind, (UINT)CTLCOLOR_STATIC);
    ::DeleteDC(dc);
    // The label's answer shows in the picture, behind its text.
    CRect lr;
    ::GetWindowRect(label, &lr);
    form->ScreenToClient(&lr);
    // The pixel is close to the label's top right corner, to miss the text and meet the background
    // brush of 0x30 in each channel.
    EXPECT_EQ(vkr::robot::picture(form->m_hWnd).at(lr.right - 2, lr.top + 1), 0x303030u);

    CBitmapButton pictureButton;
    EXPECT_FALSE(pictureButton.LoadBitmaps(9999));
    EXPECT_EQ(pictureButton.m_bitmap.m_hObject, nullptr);

    // Deletes the form and the label inside it, so form must not be used after this line.
    form->DestroyWindow();
    EXPECT_TRUE(gone); // the view goes with its window
    parent.DestroyWindow();
}

TEST(Framework, ApplicationNameCanBeSet) {
    CWinApp* app = AfxGetApp();
    ASSERT_NE(app, nullptr);
    // A copy of the text, not the pointer, because SetAppName may replace the storage that
    // m_pszAppName points to.
    const CString before = app->m_pszAppName;
    app->SetAppName(u"Renamed");
    EXPECT_EQ(CString(app->m_pszAppName), CString(u"Renamed"));
    // theApp is shared by the tests, and another one expects its name to be "Sample".
    app->SetAppName(before);
}

TEST(Framework, Collections) {
    CArray<int, int> arr;
    arr.Add(1);
    arr.Add(3);
    arr.InsertAt(1, 2);
    // The array held 1, 2, 3. Setting index 5 grows it to six elements, with 3 and 4 filled with
    // zero.
    arr.SetAtGrow(5, 6);
    EXPECT_EQ(arr.GetSize(), 6);
    EXPECT_EQ(arr[1], 2);
    EXPECT_EQ(arr.GetAt(4), 0);
    EXPECT_EQ(arr.GetAt(99), 0); // outside: refused, not read
    arr.RemoveAt(0, 2);
    EXPECT_EQ(arr[0], 3);

    CTypedPtrList<CPtrList, int*> ptrs;
    int x = 1, y = 2, z = 3;
    ptrs.AddTail(&x);
    POSITION py = ptrs.AddTail(&y);
    ptrs.AddHead(&z);
    // The position from AddTail stays valid when other elements are added, so this removes y and
    // leaves z and x, that is 3 and 1.
    ptrs.RemoveAt(py);
    std::vector<int> seen;
    for (POSITION p = ptrs.GetHeadPosition(); p;)
        seen.push_back(*ptrs.GetNext(p));
    EXPECT_EQ(seen, (std::vector<int>{3, 1}));

    CMap<CString, const CString&, int, int> map;
    map[u"b"] = 2;
    map.SetAt(u"a", 1);
    int v = 0;
    EXPECT_TRUE(map.Lookup(u"a", v));
    EXPECT_EQ(v, 1);
    EXPECT_FALSE(map.Lookup(u"c", v));
    int sum = 0;
    // The order of a hash map is not defined, so the test adds the values up. GetNextAssoc sets p
    // to null after the last pair.
    for (POSITION p = map.GetStartPosition(); p;) {
        CString k;
        int val = 0;
        map.GetNextAssoc(p, k, val);
        sum += val;
    }
    EXPECT_EQ(sum, 3);
    CStringArray names;
    names.Add(u"one");
    EXPECT_EQ(names[0], u"one");
}

std::atomic<int> gThreadsGone{0};

class CCountedThread : public CWinThread {
public:
    ~CCountedThread() override { ++gThreadsGone; }
    // FALSE ends the thread without a message loop. The object then deletes itself, and its
    // destructor does the counting.
    BOOL InitInstance() override { return FALSE; }
};

UINT worker(LPVOID p) {
    static_cast<CEvent*>(p)->SetEvent();
    return 7;
}

TEST(Framework, WorkerThreadsSignalAndDeleteThemselves) {
    CEvent done(FALSE, TRUE);
    // Created suspended so that m_bAutoDelete can be cleared before the thread runs. Otherwise it
    // could end and delete its object before the handle is used below.
    CWinThread* t = AfxBeginThread(worker, &done, 0, 0, CREATE_SUSPENDED);
    ASSERT_NE(t, nullptr);
    t->m_bAutoDelete = FALSE;
    t->ResumeThread();
    CSingleLock lock(&done);
    EXPECT_TRUE(lock.Lock(5000));
    // The event is set before worker returns, so the exit code is not final until the thread
    // itself has ended.
    WaitForSingleObject(t->m_hThread, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(t->m_hThread, &code);
    EXPECT_EQ(code, 7u);
    delete t;

    auto* counted = new CCountedThread;
    ASSERT_TRUE(counted->CreateThread(CREATE_SUSPENDED));
    HANDLE h;
    // The object closes its own handle when it deletes itself, so waiting for the end needs a
    // separate one.
    DuplicateHandle(GetCurrentProcess(), counted->m_hThread, GetCurrentProcess(), &h, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    counted->ResumeThread();
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    // The object is deleted on its own thread before that thread ends, so the count is settled
    // once the wait is over.
    EXPECT_EQ(gThreadsGone, 1);

    CCriticalSection cs;
    CMutex mutex;
    {
        CSingleLock a(&cs, TRUE), b(&mutex, TRUE);
        EXPECT_TRUE(a.IsLocked());
        EXPECT_TRUE(b.IsLocked());
    }
    EXPECT_TRUE(mutex.Lock(0));
    mutex.Unlock();
}

TEST(Framework, CommonControlWrappers) {
    CFrameWnd* f = new CFrameWnd;
    ASSERT_TRUE(f->Create(nullptr, u"Controls"));
    CTreeCtrl tree;
    ASSERT_TRUE(tree.CreateEx(0, WC_TREEVIEWW, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 100, 100), f, 10));
    HTREEITEM root = tree.InsertItem(u"Printers");
    HTREEITEM child = tree.InsertItem(u"VK-R2200", root);
    tree.SetItemData(child, 42);
    EXPECT_EQ(tree.GetCount(), 2u);
    EXPECT_EQ(tree.GetItemData(child), 42u);
    EXPECT_TRUE(tree.SelectItem(child));
    EXPECT_EQ(tree.GetSelectedItem(), child);
    CToolTipCtrl tips;
    ASSERT_TRUE(tips.Create(f));
    EXPECT_TRUE(tips.AddTool(&tree, u"The printers"));
    EXPECT_EQ(tips.GetToolCount(), 1);
    CImageList images;
    ASSERT_TRUE(images.Create(16, 16, ILC_COLOR32, 2, 2));
    CBitmap strip;
    ASSERT_TRUE(strip.CreateBitmap(32, 16, 1, 32, nullptr));
    // A strip 32 wide holds two images of 16. Add returns the index of the first, 0, and the count
    // becomes 2. The cast picks the overload that takes a mask bitmap.
    EXPECT_EQ(images.Add(&strip, (CBitmap*)nullptr), 0);
    EXPECT_EQ(images.GetImageCount(), 2);
    EXPECT_EQ(strip.GetBitmapDimension(), CSize(32, 16));
    tips.DestroyWindow();
    tree.DestroyWindow();
    f->DestroyWindow(); // deletes the frame
}

TEST(Framework, RuntimeClasses) {
    CFrameWnd* f = static_cast<CFrameWnd*>(RUNTIME_CLASS(CFrameWnd)->CreateObject());
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->IsKindOf(RUNTIME_CLASS(CWnd)));
    EXPECT_TRUE(f->IsKindOf(RUNTIME_CLASS(CCmdTarget)));
    EXPECT_FALSE(f->IsKindOf(RUNTIME_CLASS(CDialog)));
    // Deleted by hand because no window was ever created, and a frame deletes itself only when its
    // window goes.
    delete f;
}

} // namespace
