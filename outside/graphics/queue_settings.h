// What the graphics module and the machine tool take from the driver's own settings code for a queue:
// the preview switch of a DEVMODE and the barcode fonts of the queue's user data file. The driver's
// settings object is used as it is (linked, not rewritten); this is the only place that includes it.
#pragma once

#include "page_recorder.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr size_t kBarcodeEntryBytes = 136;

struct QueueBarcodeFont {
    std::u16string face;
    int16_t id = 0;
    int16_t kind = 0;                                // 1 linear symbol, 2 two-dimensional symbol
    int32_t type = 0;                                // symbology
    std::array<uint8_t, kBarcodeEntryBytes> entry{}; // as the user data file holds it
};

struct QueueSettings {
    bool valid = false; // the driver's settings could be read for this queue and DEVMODE
    bool preview = false;
    std::vector<QueueBarcodeFont> barcodeFonts;
};

// The settings of a job's DEVMODE (null: the queue's defaults) on an open printer.
QueueSettings ReadQueueSettings(const DEVMODEW* devmode, HANDLE printer, const WCHAR* printerName);

// Sets or clears the preview switch in the private part of a DEVMODE of this driver (at least as
// large as the driver's own); false when the block is too small to be one.
bool SetPreviewFlag(std::vector<uint8_t>& devmode, bool on);

// The barcode font list of a queue's user data file; false with a reason when it cannot be changed.
enum class BarcodeFontChange { Added, Replaced, Removed, NameExists, NoRoom, NotFound, Failed };
BarcodeFontChange AddBarcodeFont(HANDLE printer, const WCHAR* printerName, const std::u16string& face,
                                 int16_t kind, int32_t type, bool replace);
BarcodeFontChange RemoveBarcodeFont(HANDLE printer, const WCHAR* printerName, const std::u16string& face);

// The faces that text is matched against.
std::vector<BarcodeFace> BarcodeFacesOf(const QueueSettings& settings);
