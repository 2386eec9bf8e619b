// The preview application: what the frame, the views and the page-render thread share, and the two
// resource libraries the host hands over.
#pragma once

#include "host_callbacks.h"
#include "page_model.h"
#include "watermark/watermark_record.h"
#include "../../resources/preview_window.h"

#include <afxwin.h>

#include <cstdint>
#include <vector>

class CMainFrame;
class PreviewWatermarkBitmap;
class PageLineInfo;

// The preview's messages.
inline constexpr UINT WM_PREVIEW_PAGES = 1034;
inline constexpr UINT WM_PREVIEW_RENDERED = 1035;
inline constexpr UINT WM_PREVIEW_GOTO = 1036;
inline constexpr UINT WM_PREVIEW_CLOSE = 1045;
inline constexpr UINT WM_PREVIEW_REPAINT = 1046;
inline constexpr int32_t kPreviewVersion = 200;
inline constexpr size_t kPreviewPageHeaderSize = 3168;
// Start option bit 0: no watermark functions.
inline constexpr int32_t kStartNoWatermark = 1;

class CPreviewApp : public CWinApp {
public:
    CPreviewApp();
    ~CPreviewApp() override;
    BOOL InitInstance() override;
    int ExitInstance() override;

    // The exports' work; see exports.cpp.
    HWND InitPreview(uint64_t context, const PreviewHostCallbacks* table, int32_t options,
                     const WCHAR* uiResource, const WCHAR* secondResource);
    void StartPreview();

    int32_t GetZoom() const { return zoom_; }
    void SetZoom(int32_t zoom) { zoom_ = zoom; }
    POINT GetPageOrigin() const { return origin_; }
    void SetPageOrigin(POINT origin) { origin_ = origin; }
    int32_t GetPageCount() { return document_.GetPageCount(); }
    RECT GetCellRect(int i);
    // Replaces the preview's picture of the job watermark by the record's; whether it holds a picture.
    BOOL LoadWatermarkBitmap(const WatermarkRecord& record);
    PreviewWatermarkBitmap* watermarkBitmap() const { return watermarkBitmap_; }
    // The job watermark over every cell of the current page in the page view: its rectangles placed
    // (view pixels, page origin included) and the picture drawn with AND where it meets update (view
    // pixels). Nothing without a watermark.
    void DrawWatermark(HDC dc, int scrollY, int scrollX, const RECT& update);
    // The rectangles from the record's bounds alone, as after a drop.
    void PlaceWatermarkAtBounds();

    uint64_t context() const { return context_; }
    const PreviewHostCallbacks* callbacks() const { return callbacks_; }
    int32_t startOptions() const { return options_; }
    HPALETTE colourPalette() const { return colourPalette_; }
    CPageDoc& document() { return document_; }
    CRITICAL_SECTION* renderLock() { return &renderLock_; }
    CMainFrame* frame() const { return frame_; }
    void frameGone() { frame_ = nullptr; }
    HANDLE renderEvent() const { return renderEvent_; }
    HANDLE imagesDelivered() const { return imagesDelivered_; }
    // The render thread's newest target list replaces the delivered one (answered for freeing).
    RenderTarget* DeliverTargets(RenderTarget* list) {
        return static_cast<RenderTarget*>(InterlockedExchangePointer((PVOID volatile*)&deliveredTargets, list));
    }
    // The page view takes the delivered list over once its images are delivered; null before.
    RenderTarget* TakeDeliveredTargets() {
        if (WaitForSingleObject(imagesDelivered_, 0) != WAIT_OBJECT_0)
            return nullptr;
        return DeliverTargets(nullptr);
    }

    uint64_t context_ = 0;
    const PreviewHostCallbacks* callbacks_ = nullptr;
    int32_t options_ = 0;
    CWinThread* renderThread = nullptr;
    HANDLE renderEvent_ = nullptr;
    volatile LONG stopRender = 0;
    HANDLE imagesDelivered_ = nullptr;
    RenderTarget* currentTargets = nullptr;
    RenderTarget* deliveredTargets = nullptr;
    int32_t targetCount = 1;
    CRITICAL_SECTION renderLock_;
    CMainFrame* frame_ = nullptr;
    CPageDoc document_;
    int32_t zoom_ = 0;
    int32_t currentPage = 0;
    POINT origin_{};
    WatermarkRecord jobWatermark{};
    PreviewWatermarkBitmap* watermarkBitmap_ = nullptr;
    // Entry i: the watermark in cell i, view pixels.
    std::vector<RECT> watermarkRects;
    int32_t firstImages = 1;
    RECT renderedExtent{};
    HPALETTE greyPalette = nullptr;
    HPALETTE colourPalette_ = nullptr;
    WCHAR paths[4][260] = {};
    HMODULE uiResource = nullptr, secondResource = nullptr;
    int32_t displayFeedPosition = 1, printFeedPosition = 0;
    // Made by its first user, kept until the preview ends.
    PageLineInfo* pageLineInfo = nullptr;

private:
    // Places the rectangles (boundsOnly: every position as a custom one); the cells' count, false when
    // there is nothing to place.
    bool placeWatermark(bool boundsOnly, bool mirrored);
    void createColourPalette();
    void unloadResources();
};

CPreviewApp& PreviewApp();

// The colour palette's entry i on screens of 8 bits or less.
PALETTEENTRY PreviewPaletteEntry(int i);
