// What the band writer tells people besides its codes: a message box when a configured tone curve or
// calibration cannot be used, and warnings in the event log when halftoning refuses a page's settings.
#pragma once

#include <cstdint>
#include <string>

namespace bandout {

// Colour, the two sources' intents (-1 without a second source), media, resolutions.
struct HalftoneSettingRecord {
    int32_t colour, intent1, intent2, media, hRes, vRes;
};

// Shows the text registered for the number under the error-code key, or nothing.
void HalftoneErrorMessage(int number);

// Writes one warning event under the source "PRINT"; false when nothing was written. `records` points
// to the job's settings and the retry's (kind 2), or is null.
bool HalftoneEventReport(int eventId, int kind, const HalftoneSettingRecord* records,
                         const std::string& dataModuleName);

} // namespace bandout
