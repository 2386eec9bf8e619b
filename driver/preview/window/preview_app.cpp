/*
 * Carries a preview from library load to unload. InitInstance sets the starting state, InitPreview
 * loads the host's resource libraries and creates the frame, and StartPreview runs it modally,
 * then clears the job's pages, images and counters so that another preview can follow.
 * ExitInstance releases what remains. Rendered images pass from the render thread through an
 * exchanged list pointer, and the render lock is held while StartPreview frees them.
 */
#include "preview_app.h"

#include "render_thread.h"

#include "main_frame.h"
#include "page_line_info.h"
#include "preview_watermark_bitmap.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The framework finds the application through this object, so it must be constructed before
// InitInstance runs.
CPreviewApp theApp;

} // namespace

CPreviewApp& PreviewApp() {
    return theApp;
}

CPreviewApp::CPreviewApp() : CWinApp(u"Previewpane") {
    InitializeCriticalSection(&renderLock_);
    // Auto-reset: each signal releases one wait and is then used up.
    renderEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    document_.SetRenderLock(&renderLock_);
}

// The library is loaded and unloaded with each preview: what the application holds goes with it.
CPreviewApp::~CPreviewApp() {
    // ExitInstance leaves null here, so this deletes a picture only when that did not run.
    delete watermarkBitmap_;
    if (renderEvent_)
        CloseHandle(renderEvent_);
    DeleteCriticalSection(&renderLock_);
}

// Three bits of red, three of green and two of blue, each spread over 0 to 255. Entry 227 is
// binary 111 000 11, giving red 255, green 0 and blue 255.
PALETTEENTRY PreviewPaletteEntry(int i) {
    PALETTEENTRY e{};
    e.peRed = BYTE(((i >> 5) & 7) * 255 / 7);
    e.peGreen = BYTE(((i >> 2) & 7) * 255 / 7);
    e.peBlue = BYTE((i & 3) * 85);
    return e;
}

void CPreviewApp::createColourPalette() {
    HDC screen = ::GetDC(nullptr);
    if (!screen)
        return;
    const int bits = ::GetDeviceCaps(screen, BITSPIXEL) * ::GetDeviceCaps(screen, PLANES);
    const bool palettes = (::GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE) != 0;
    ::ReleaseDC(nullptr, screen);
    // Deeper screens leave colourPalette_ null.
    if (bits > 8)
        return;
    // LOGPALETTE already contains one entry, so 255 more make 256.
    std::vector<uint8_t> block(sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY), 0);
    auto* palette = reinterpret_cast<LOGPALETTE*>(block.data());
    palette->palVersion = 0x300;
    palette->palNumEntries = 256;
    if (palettes)
        for (int i = 0; i < 256; ++i)
            palette->palPalEntry[i] = PreviewPaletteEntry(i);
    colourPalette_ = ::CreatePalette(palette); // none when it cannot be allocated
}

BOOL CPreviewApp::InitInstance() {
    document_.Reset();
    targetCount = 1;
    zoom_ = 0;
    currentTargets = deliveredTargets = nullptr;
    firstImages = 1;
    renderThread = nullptr;
    renderedExtent = RECT{};
    displayFeedPosition = 1;
    // Manual-reset, unlike the render event: TakeDeliveredTargets can test it repeatedly without
    // clearing it.
    imagesDelivered_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    createColourPalette();
    return TRUE;
}

// The framework's resource handle is cleared before its library is freed, or later lookups would
// use an unloaded module. The handles end as null, so a repeated call does nothing.
void CPreviewApp::unloadResources() {
    if (uiResource) {
        if (AfxGetResourceHandle() == uiResource)
            AfxSetResourceHandle(nullptr);
        FreeLibrary(uiResource);
    }
    if (secondResource)
        FreeLibrary(secondResource);
    uiResource = secondResource = nullptr;
}

int CPreviewApp::ExitInstance() {
    if (imagesDelivered_) {
        CloseHandle(imagesDelivered_);
        imagesDelivered_ = nullptr;
    }
    FreeRenderTargets(currentTargets);
    // Swapping in null takes a list that was delivered but never taken over, so no pointer to it
    // remains.
    FreeRenderTargets(DeliverTargets(nullptr));
    delete pageLineInfo;
    pageLineInfo = nullptr;
    currentTargets = nullptr;
    targetCount = 0;
    delete watermarkBitmap_;
    watermarkBitmap_ = nullptr;
    if (colourPalette_) {
        ::DeleteObject(colourPalette_);
        colourPalette_ = nullptr;
    }
    unloadResources();
    return CWinApp::ExitInstance();
}

// The old picture goes even when the new record yields none; then no watermark is drawn. The
// resource libraries must be loaded before this.
BOOL CPreviewApp::LoadWatermarkBitmap(const WatermarkRecord& record) {
    delete watermarkBitmap_;
    watermarkBitmap_ = new PreviewWatermarkBitmap(&record, secondResource, uiResource);
    return watermarkBitmap_->HasPicture();
}

RECT CPreviewApp::GetCellRect(int i) {
    return document_.GetCellRect(currentPage, i);
}

HWND CPreviewApp::InitPreview(uint64_t context, const PreviewHostCallbacks* table, int32_t options,
                              const WCHAR* uiPath, const WCHAR* secondPath) {
    // A second call replaces what the first one loaded rather than leaking it.
    unloadResources();
    uiResource = LoadLibraryExW(uiPath ? uiPath : u"", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!uiResource)
        return nullptr;
    // Must come before the frame is constructed, since its resources are looked up through this
    // handle.
    AfxSetResourceHandle(uiResource);
    secondResource = LoadLibraryExW(secondPath ? secondPath : u"", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!secondResource)
        return nullptr;
    context_ = context;
    callbacks_ = table;
    options_ = options;
    auto* frame = new CMainFrame;
    // The constructor creates the window; without one, no window destruction would ever free the
    // object, so it is deleted here. The libraries stay loaded until the next InitPreview or
    // ExitInstance.
    if (!frame->m_hWnd) {
        delete frame;
        return nullptr;
    }
    frame_ = frame;
    m_pMainWnd = frame;
    return frame->m_hWnd;
}

void CPreviewApp::StartPreview() {
    CMainFrame* frame = frame_;
    if (!frame || !frame->m_hWnd)
        return;
    // Blocks until the frame ends its loop. The window may be gone by then, which is why frame_ is
    // tested again below.
    frame->RunModalLoop();
    // Forgotten as main window first: the framework would otherwise post a quit into the host's thread.
    m_pMainWnd = nullptr;
    // The frame object goes with its window.
    if (frame_ && frame_->m_hWnd)
        frame_->DestroyWindow();
    frame_ = nullptr;
    // The job's pages go with its preview; a later preview in this load starts afresh.
    document_.DeleteAll();
    // So are its rendered images: the render thread went with the frame.
    EnterCriticalSection(renderLock());
    FreeRenderTargets(currentTargets);
    currentTargets = nullptr;
    FreeRenderTargets(DeliverTargets(nullptr));
    targetCount = 0;
    LeaveCriticalSection(renderLock());
    delete pageLineInfo;
    pageLineInfo = nullptr;
    // InitInstance runs once per load, so a second preview depends on these values being put back
    // here.
    currentPage = 0;
    zoom_ = 0;
    firstImages = 1;
    displayFeedPosition = 1;
    printFeedPosition = 0;
}
