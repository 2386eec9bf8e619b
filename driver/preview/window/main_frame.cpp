#include "main_frame.h"

#include "preview_app.h"

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
ON_MESSAGE(WM_PREVIEW_CLOSE, OnPreviewClose)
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
