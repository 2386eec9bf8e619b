/*
 * Renders the current page into 32-bit bitmaps through the host's callbacks, on a thread of its
 * own. Unless told to stop, each wake-up of RenderThreadProc runs one RenderPass. Under the render
 * lock the pass groups the page's objects by kind into a target list, hands that list to the
 * application, works out the scale, gives the targets bitmaps and asks the host to fill them.
 * Delivery comes before rendering, so the application holds the list while its bitmaps are still
 * being made. Lists carry a hidden length and must be made and freed with the functions here.
 */
#include "render_thread.h"

#include "main_frame.h"
#include "page_loader.h"
#include "preview_app.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kRenderTries = 5;
constexpr size_t kBitmapHeaderSize = 40 + 3 * 4;

// The list's length sits in front of its first record, out of the host's sight.
struct TargetBlock {
    // The array behind this is declared with one element but allocated with count of them.
    int64_t count;
    RenderTarget targets[1];
};
constexpr size_t kTargetsOffset = offsetof(TargetBlock, targets);

TargetBlock* blockOf(const RenderTarget* list) {
    // Steps back from the first record to the start of the block, which works just for pointers
    // that AllocateRenderTargets returned.
    return reinterpret_cast<TargetBlock*>(reinterpret_cast<uintptr_t>(list) - kTargetsOffset);
}

} // namespace

RenderScale ComputeRenderScale(const RECT& p, int32_t resolution, int32_t zoom) {
    RenderScale r;
    const int32_t w = p.right - p.left, h = p.bottom - p.top;
    // Bad input gives factor 0 and an empty image; AllocateRenderBitmap then refuses the zero
    // width and the host is not called.
    if (resolution <= 0 || w <= 0 || h <= 0)
        return r;
    // At 600 dots per inch and 100 percent s is 0.12, so 4800 x 6600 dots become 576 x 792 pixels,
    // and both factors are 1200 (576 x 10000 / 4800).
    const float s = 72.0f / float(resolution) * float(zoom) / 100.0f;
    const int32_t left = int32_t(float(p.left) * s), top = int32_t(float(p.top) * s);
    const int32_t right = int32_t(float(p.right) * s), bottom = int32_t(float(p.bottom) * s);
    const int64_t kx = int64_t(right - left) * 10000 / w, ky = int64_t(bottom - top) * 10000 / h;
    // Truncation can make the two axes differ slightly. The smaller factor keeps the image within
    // both, and the image size is worked out again from it so that rectangle and factor agree.
    r.factor = int32_t(std::min(kx, ky));
    r.image = RECT{left, top, left + int32_t(int64_t(w) * r.factor / 10000),
                   top + int32_t(int64_t(h) * r.factor / 10000)};
    return r;
}

int32_t RenderBitmapWidth(int32_t imageWidth) {
    // 577 becomes 578. 65535 rounds up to 65536, which the mask turns into 0, a width
    // AllocateRenderBitmap refuses.
    return ((imageWidth + 1) & ~1) & 0xFFFF;
}

uint32_t RenderBitmapBlockSize(int32_t width, int32_t height) {
    // 256 is 64 rows of four bytes per pixel. A height of 792 gives 792 / 64 + 1 = 13 steps, or
    // 832 rows; a height of 64 already takes two steps. The formula has to match the one in
    // AllocateRenderBitmap.
    return uint32_t((uint64_t(height) / 64 + 1) * uint64_t(width) * 256 + kBitmapHeaderSize);
}

void* AllocateRenderBitmap(int32_t width, int32_t height, uint32_t* size) {
    // A block beyond 32 bits cannot be described to the host.
    const uint64_t bytes = (uint64_t(height) / 64 + 1) * uint64_t(width) * 256 + kBitmapHeaderSize;
    // A negative size has already become a huge unsigned number in bytes, so the signs are tested
    // on the original values. On failure *size is left unwritten.
    if (width <= 0 || height <= 0 || bytes > UINT32_MAX)
        return nullptr;
    auto* block = static_cast<uint8_t*>(std::calloc(1, size_t(bytes)));
    if (!block)
        return nullptr;
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_BITFIELDS;
    std::memcpy(block, &header, sizeof header);
    // BI_BITFIELDS wants the masks straight after the header. Red has the lowest byte, so a pixel
    // lies in memory as red, green, blue, unused.
    const uint32_t masks[3] = {0x000000FFu, 0x0000FF00u, 0x00FF0000u};
    std::memcpy(block + 40, masks, sizeof masks);
    *size = uint32_t(bytes);
    return block;
}

RenderTarget* AllocateRenderTargets(int32_t count) {
    if (count <= 0)
        return nullptr;
    // The zero fill matters: a half-built list can go to FreeRenderTargets, because freeing a null
    // pointer does nothing.
    auto* block = static_cast<TargetBlock*>(std::calloc(1, kTargetsOffset + size_t(count) * sizeof(RenderTarget)));
    if (!block)
        return nullptr;
    block->count = count;
    return block->targets;
}

int32_t RenderTargetCount(const RenderTarget* list) {
    return list ? int32_t(blockOf(list)->count) : 0;
}

// The list owns its bitmaps and identifier arrays, which must therefore come from malloc or
// calloc.
void FreeRenderTargets(RenderTarget* list) {
    if (!list)
        return;
    for (int32_t i = 0, n = RenderTargetCount(list); i < n; ++i) {
        std::free(list[i].bitmap);
        std::free(list[i].identifiers);
    }
    std::free(blockOf(list));
}

namespace {

// PrepareRender's work; the pass keeps its own pointer to the list it renders into, as the page view
// may take the delivered list over once an earlier pass's images are delivered.
int32_t prepareRender(RECT* page, RECT* paper, RenderTarget** made) {
    CPreviewApp& app = PreviewApp();
    const int32_t n = app.currentPage;
    const int32_t m = app.document().GetObjectCount(n);
    if (m < 0)
        return 0;
    std::vector<int32_t> kinds(static_cast<size_t>(m)), identifiers(static_cast<size_t>(m));
    uint8_t data[kPageDataSize] = {};
    app.document().GetPageObjects(n, kinds.data(), identifiers.data(), nullptr);
    if (!ReadPageData(n, data))
        return 0;
    if (paper)
        *paper = RECT{0, 0, DataInt(data, 0), DataInt(data, 4)};
    if (page)
        *page = RECT{0, 0, DataInt(data, 16) - DataInt(data, 8), DataInt(data, 20) - DataInt(data, 12)};

    // Only the objects the page holds are paired: the host's count may include kinds it does not keep.
    CPage* held = app.document().FindPage(n);
    const size_t used = std::min<size_t>(size_t(m), held ? size_t(held->Objects().GetCount()) : 0);
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (size_t i = 0; i < used; ++i)
        pairs.emplace_back(uint32_t(kinds[i]), uint32_t(identifiers[i]));
    // Equal kinds must be neighbours for the grouping below, and the stable sort keeps the host's
    // order within a kind. Kinds 2, 1, 2 with identifiers 7, 8, 9 give two targets: 8 for kind 1,
    // then 7 and 9 for kind 2.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    int32_t targets = 0;
    for (size_t i = 0; i < pairs.size(); ++i)
        targets += i == 0 || pairs[i].first != pairs[i - 1].first;
    RenderTarget* list = AllocateRenderTargets(targets);
    // A page without objects has zero targets, so it also ends here and nothing is delivered.
    if (!list)
        return 0;
    for (size_t i = 0, t = 0; i < pairs.size(); ++t) {
        size_t end = i;
        while (end < pairs.size() && pairs[end].first == pairs[i].first)
            ++end;
        auto* ids = static_cast<uint32_t*>(std::calloc(end - i, sizeof(uint32_t)));
        if (!ids) {
            FreeRenderTargets(list);
            return 0;
        }
        for (size_t j = i; j < end; ++j)
            ids[j - i] = pairs[j].second;
        list[t].identifiers = ids;
        list[t].identifierCount = uint32_t(end - i);
        i = end;
    }
    // The page view may not have taken over the list before; the newer list replaces it.
    FreeRenderTargets(app.DeliverTargets(list));
    if (made)
        *made = list;
    return 1;
}

} // namespace

int32_t PrepareRender(RECT* page, RECT* paper) {
    return prepareRender(page, paper, nullptr);
}

int32_t RenderPass(HWND frame) {
    CPreviewApp& app = PreviewApp();
    const PreviewHostCallbacks* host = app.callbacks();
    int32_t rendered = 0;
    // Failures below skip the inner blocks and do not return, so each path reaches the matching
    // leave.
    EnterCriticalSection(app.renderLock());
    const int32_t r = PageResolution(1);
    RECT p{}, paper{};
    if (r > 0) {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
        RenderTarget* list = nullptr;
        if (prepareRender(&p, &paper, &list)) {
            const RenderScale scale = ComputeRenderScale(p, r, app.GetZoom());
            app.renderedExtent = scale.image;
            // The smaller count keeps the loop and the host inside this list, whatever targetCount
            // holds.
            const int32_t count = std::min(app.targetCount, RenderTargetCount(list));
            const int32_t w = RenderBitmapWidth(scale.image.right - scale.image.left);
            const int32_t h = scale.image.bottom - scale.image.top;
            for (int32_t i = 0; i < count; ++i) {
                std::free(list[i].bitmap);
                list[i].bitmap = AllocateRenderBitmap(w, h, &list[i].size);
                if (!list[i].bitmap)
                    list[i].size = 0;
            }
            if (count > 0 && list[count - 1].bitmap) {
                if (app.firstImages) {
                    uint8_t first[kPageDataSize] = {};
                    if (ReadPageData(1, first) && IsLineScaleJob(first))
                        app.displayFeedPosition = 0;
                    if (host && host->setLineScale)
                        host->setLineScale(app.context(), app.displayFeedPosition);
                }
                if (CMainFrame* f = app.frame())
                    f->SetPageLineInfo(app.currentPage, FALSE);
                const int32_t rect[4] = {p.left, p.top, p.right, p.bottom};
                // Stops at the first success. Without a host or its renderRectEx the loop does not
                // run and rendered stays 0.
                for (int attempt = 0; attempt < kRenderTries && !rendered && host && host->renderRectEx; ++attempt)
                    rendered = host->renderRectEx(app.context(), app.currentPage, count, list, rect, scale.factor, 0)
                                   ? 1
                                   : 0;
                // Signalled even when the host failed, so a waiter is not held up by a failed
                // render; the message below needs a success.
                SetEvent(app.imagesDelivered());
                // Posted and not sent, because the render lock is still held and the pass must not
                // wait for the frame's thread.
                if (rendered && frame)
                    PostMessageW(frame, WM_PREVIEW_RENDERED, 0, 0);
            }
        }
    }
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
    LeaveCriticalSection(app.renderLock());
    return rendered;
}

UINT RenderThreadProc(LPVOID frame) {
    CPreviewApp& app = PreviewApp();
    for (;;) {
        WaitForSingleObject(app.renderEvent(), INFINITE);
        // Cleared before the pass, so that the event then stands for this pass's images and not an
        // earlier one's.
        ResetEvent(app.imagesDelivered());
        // The flag is read after a wake-up, so whoever stops the thread has to set it first and
        // then signal the render event.
        if (app.stopRender)
            return 0;
        RenderPass(static_cast<HWND>(frame));
    }
}
