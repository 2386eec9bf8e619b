#include "main_frame.h"

#include "preview_app.h"
#include "small_dialogs.h"

#include <vector>

#ifndef WMSZ_LEFT
#define WMSZ_LEFT 1
#define WMSZ_RIGHT 2
#define WMSZ_TOP 3
#define WMSZ_TOPLEFT 4
#define WMSZ_TOPRIGHT 5
#define WMSZ_BOTTOM 6
#define WMSZ_BOTTOMLEFT 7
#define WMSZ_BOTTOMRIGHT 8
#endif

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
ON_MESSAGE(WM_PREVIEW_CLOSE, OnPreviewClose)
ON_WM_CLOSE()
ON_MESSAGE(WM_SIZING, OnSizing)
ON_MESSAGE(WM_ENDSESSION, OnEndSession)
ON_COMMAND(ID_PREVIEW_PRINT, OnPrintDocument)
ON_COMMAND(ID_PREVIEW_CANCEL, OnCancelJob)
END_MESSAGE_MAP()

UINT CMainFrame::ResourceId(int32_t options) {
    return (options & kStartNoWatermark) ? IDR_PREVIEW_NO_WATERMARK : IDR_PREVIEW_STANDARD;
}

CMainFrame::CMainFrame() {
    CString name;
    name.LoadString(IDS_PREVIEW_TITLE);
    CString title;
    title.Format(u"%s -", (LPCWSTR)name);
    // Hidden at the default frame position; the first pages show it.
    LPCWSTR cls = AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursorW(nullptr, IDC_ARROW));
    if (!CreateEx(0, cls, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                  CW_USEDEFAULT, nullptr, nullptr, nullptr))
        return;
    if (menu_.LoadMenu(ResourceId(PreviewApp().startOptions())))
        ::SetMenu(m_hWnd, menu_.m_hMenu);
    accelerators_ = ::LoadAcceleratorsW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_PREVIEW_STANDARD));
}

BOOL CMainFrame::PreTranslateMessage(MSG* msg) {
    if (accelerators_ && ::TranslateAcceleratorW(m_hWnd, accelerators_, msg))
        return TRUE;
    return FALSE;
}

CMainFrame::~CMainFrame() {
    if (m_hWnd)
        ::SetMenu(m_hWnd, nullptr);
    menu_.DestroyMenu();
    if (accelerators_)
        ::DestroyAcceleratorTable(accelerators_);
}

void CMainFrame::PostNcDestroy() {
    if (PreviewApp().frame() == this)
        PreviewApp().frameGone();
    CFrameWnd::PostNcDestroy();
}

void CMainFrame::EndPreview(int32_t print) {
    CPreviewApp& app = PreviewApp();
    InterlockedExchange(&app.stopRender, 1);
    SetEvent(app.renderEvent());
    const PreviewHostCallbacks* host = app.callbacks();
    if (host && host->cancelRender)
        host->cancelRender(app.context());
    if (app.renderThread) {
        WaitForSingleObject(app.renderThread->m_hThread, INFINITE);
        delete app.renderThread;
        app.renderThread = nullptr;
    }
    if (host && host->setPreviewState)
        host->setPreviewState(app.context(), print);
    EndModalLoop(print);
}

LRESULT CMainFrame::OnPreviewClose(WPARAM, LPARAM) {
    EndPreview(0);
    return 0;
}

void CMainFrame::OnClose() {
    CCloseDialog question;
    if (question.DoModal() == IDOK)
        OnPrintDocument();
    else
        EndPreview(0);
}

LRESULT CMainFrame::OnSizing(WPARAM edge, LPARAM lp) {
    auto* r = reinterpret_cast<RECT*>(lp);
    constexpr LONG kMinimum = 100;
    if (r && r->right - r->left < kMinimum) {
        if (edge == WMSZ_RIGHT || edge == WMSZ_TOPRIGHT || edge == WMSZ_BOTTOMRIGHT)
            r->right = r->left + kMinimum;
        else
            r->left = r->right - kMinimum;
    }
    if (r && r->bottom - r->top < kMinimum) {
        if (edge == WMSZ_BOTTOM || edge == WMSZ_BOTTOMLEFT || edge == WMSZ_BOTTOMRIGHT)
            r->bottom = r->top + kMinimum;
        else
            r->top = r->bottom - kMinimum;
    }
    return TRUE;
}

LRESULT CMainFrame::OnEndSession(WPARAM, LPARAM) {
    const LRESULT result = Default();
    CPreviewApp& app = PreviewApp();
    if (app.callbacks() && app.callbacks()->abandonPreview)
        app.callbacks()->abandonPreview(app.context(), 0, 0, 0, 0);
    return result;
}

void CMainFrame::OnPrintDocument() {
    CPreviewApp& app = PreviewApp();
    const PreviewHostCallbacks* host = app.callbacks();
    std::vector<uint8_t> header(kPreviewPageHeaderSize);
    if (host && host->getPageHeader)
        host->getPageHeader(app.context(), 1, header.data());
    if (host && app.GetPageCount() > 0 && host->setLineScale) {
        // The job engine may be busy with a render; a few short waits let it finish.
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (host->setLineScale(app.context(), app.printFeedPosition) == 1)
                break;
            Sleep(50);
        }
    }
    EndPreview(1);
}
