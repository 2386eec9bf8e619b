// The page-render thread: it renders the printable area of the current page at the current zoom into
// 32-bit bitmaps through the host and tells the frame when a new image is ready.
#pragma once

#include "host_callbacks.h"

#include <windows.h>

#include <cstdint>

// The rendered image of a printable area of (0, 0, width, height) dots at `resolution` dots per inch
// and `zoom` percent: its rectangle in pixels and the factor k in ten-thousandths.
struct RenderScale {
    RECT image{};
    int32_t factor = 0;
};
RenderScale ComputeRenderScale(const RECT& printable, int32_t resolution, int32_t zoom);
// The bitmap width for an image width: even, kept to 16 bits.
int32_t RenderBitmapWidth(int32_t imageWidth);
// The bytes of a target's bitmap block: header, masks and rows in steps of 64.
uint32_t RenderBitmapBlockSize(int32_t width, int32_t height);
// A zero-filled bitmap block with its header and masks; null when it cannot be allocated.
void* AllocateRenderBitmap(int32_t width, int32_t height, uint32_t* size);

// Target lists remember their length, so that whoever frees a list frees all of it.
RenderTarget* AllocateRenderTargets(int32_t count);
int32_t RenderTargetCount(const RenderTarget* list);
void FreeRenderTargets(RenderTarget* list);

// The current page's target list, made the application's newly delivered list: one target per kind
// of object. Its printable rectangle (0, 0, width, height) and paper rectangle in dots; 1 on success.
int32_t PrepareRender(RECT* page, RECT* paper);
// One render pass for the frame (under the render lock): 1 when the host rendered and 1035 was posted.
int32_t RenderPass(HWND frame);
// The thread: sleeps on the render event, one pass per wake-up, ends on the stop flag.
UINT RenderThreadProc(LPVOID frame);
