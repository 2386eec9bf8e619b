// Previewhost's command line: "ORVEXPPEXESMNAME<job id>,<driver data file>,<printer>,<flags>,<options>".
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

struct PreviewCommandLine {
    std::u16string jobName;
    uint32_t jobId = 0;
    std::u16string dataFile;
    std::u16string printer;
    uint32_t flags = 0;   // bit 1: run the preview window
    uint32_t options = 0; // handed to the preview window unchanged
};

inline constexpr uint32_t kPreviewRunWindow = 0x2;

// Splits the text after the program name at ",", tab and line feed (a run of them is one cut); a
// missing token leaves its field empty or 0.
PreviewCommandLine ParsePreviewCommandLine(std::u16string_view text);
