// What the preview reads of the job through the host, and the page loader that fills the page model.
// UI thread only.
#pragma once

#include "page_model.h"
#include "preview_job.h"

#include <cstdint>
#include <cstring>

// Page n's header; false when the host has none.
bool ReadPageHeader(int32_t page, PreviewPageHeader* out);
// Page n's page data (192 bytes); false when the host has none.
bool ReadPageData(int32_t page, uint8_t out[kPageDataSize]);
// Page n's resolution in dots per inch; 0 when its header cannot be read.
int32_t PageResolution(int32_t page);
inline int32_t DataInt(const uint8_t* data, size_t offset) {
    int32_t v;
    std::memcpy(&v, data + offset, sizeof v);
    return v;
}
// A job of 720 x 360 dots per inch whose page data (flag bit 1 of byte 188) asks for the line scale.
bool IsLineScaleJob(const uint8_t data[kPageDataSize]);

// Loads page `page` into the document (in place of its old copy with replace); the page's print flag,
// 0 on failure. Page data unreadable for 20 retries 100 ms apart, no objects or no object list end
// the preview with printing, as the preview is optional.
int32_t LoadPage(int32_t page, bool replace);
// Loads the page again when its header asks for it (bit 2 of the column flags): 1, else 0.
int32_t ReloadPageIfMarked(int32_t page);
