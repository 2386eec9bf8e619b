// The "Watermark Settings" dialog (template 16200 of the caller's module): one watermark of an array
// chosen and edited on a picture of the page.
#pragma once

#include "watermark_help.h"
#include "watermark_record.h"

#include <vector>

namespace watermark {

// Runs the dialog over a copy of `records`; on OK with something to keep, the answer is a locked global
// block of *count records that the caller frees, with *count and *selected written. Null otherwise; the
// caller's array is never changed.
WatermarkRecord* RunWatermarkDialog(HWND owner, HINSTANCE module, const WatermarkRecord* records,
                                    int16_t* count, int16_t* selected, int maxUser, SIZE pageSize,
                                    const RECT* margins, const WCHAR* helpPath,
                                    const HelpCallbackTable* helpCallbacks);

// A font family of the dialog's font list.
struct FontFamily {
    LOGFONTW font;
    DWORD type; // RASTER_FONTTYPE, TRUETYPE_FONTTYPE, ...
};
// The screen's font families, one entry each; tests put a lister of their own in its place.
using FontFamilyLister = std::vector<FontFamily> (*)();
std::vector<FontFamily> ScreenFontFamilies();
void SetFontFamilyLister(FontFamilyLister lister);

// The open-file dialog of a bitmap watermark; `file` holds 260 units. True when a file was chosen.
bool BrowseForBitmap(HWND owner, HINSTANCE module, WCHAR* file);

} // namespace watermark
