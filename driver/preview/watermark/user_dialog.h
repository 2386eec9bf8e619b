// The "User Defined Watermarks" dialog (template 16360 of the caller's module).
#pragma once

#include "watermark_help.h"
#include "watermark_record.h"

namespace watermark {

// Runs the dialog over a copy of `records`; on OK with records left, the answer is a locked global
// block of *count records that the caller frees, with *count and *selected written. Null otherwise.
WatermarkRecord* RunWatermarkAddDeleteDialog(HWND owner, HINSTANCE module, const WatermarkRecord* records,
                                             int16_t* count, int16_t* selected, int maxUser, SIZE pageSize,
                                             const RECT* margins, const WCHAR* helpPath,
                                             const HelpCallbackTable* helpCallbacks);

} // namespace watermark
