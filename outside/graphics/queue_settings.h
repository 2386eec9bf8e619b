// What the graphics module and the machine tool take from the driver's own settings code for a queue:
// the preview switch of a DEVMODE and the barcode fonts of the queue's user data file. The driver's
// settings object is used as it is (linked, not rewritten); this is the only place that includes it.
#pragma once

#include "page_recorder.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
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

// The driver's log settings and the image-log switches of its log environment file.
struct QueueLog {
    bool on = false;
    uint32_t largestBytes = 0;
    std::u16string folder; // where the log and the output dumps go
    bool dumpOn = false;
    uint32_t dumpFiles = 0, dumpMegabytes = 0;
};

// The watermark the DEVMODE switches on, as the job engine stamps it on every page.
struct QueueStamp {
    bool on = false;
    bool fromModule = false;   // a bitmap of the stamp resource module, else the bitmap file at path
    uint16_t resourceId = 0;   // the watermark's create-info number, which names its bitmap there
    std::u16string path;       // the watermark's bitmap file (a user's picture or a rendered text)
    int16_t number = 0;        // its place in the watermark file
    int16_t position = 0;      // the watermark list's position, 0 centre to 9 placed by the user
    int32_t placement[4] = {}; // the user's placement, 1/10000 of the page
    int16_t size = 0;          // percent of the size that fits the page
    int16_t density = 100;     // percent of full strength
    uint32_t colour = 0;       // 0x00BBGGRR
};

struct QueueSettings {
    bool valid = false; // the driver's settings could be read for this queue and DEVMODE
    bool preview = false;
    bool rotate180 = false; // the page is printed turned by half a turn
    QueueStamp stamp;
    QueueLog log;
    std::vector<QueueBarcodeFont> barcodeFonts;
};

// The settings of a job's DEVMODE (null: the queue's defaults) on an open printer.
QueueSettings ReadQueueSettings(const DEVMODEW* devmode, HANDLE printer, const WCHAR* printerName);

// Sets or clears the preview switch in the private part of a DEVMODE of this driver (at least as
// large as the driver's own); false when the block is too small to be one.
bool SetPreviewFlag(std::vector<uint8_t>& devmode, bool on);

// How long a job with preview waits for the person's print or cancel, and for the preview program to
// appear; the machine settings "preview_wait_ms" and "preview_start_ms" may shorten them (tests do).
uint32_t PreviewAnswerMilliseconds();
uint32_t PreviewStartMilliseconds();

// Chooses the print quality whose mode prints at x by y dots per inch for the media of a DEVMODE (its
// dmMediaType when its fields name it) of this driver (at least as large as the driver's own), through the
// driver's own quality selection: the driver takes its resolution from the chosen mode, never from the public
// resolution fields. False, the block unchanged, when that media has no such mode.
bool SelectResolution(std::vector<uint8_t>& devmode, HANDLE printer, const WCHAR* printerName, long x,
                      long y);

// What a barcode font asks of its symbol beyond the model's defaults; unset fields keep them.
struct BarcodeSymbolOptions {
    std::optional<int32_t> module;    // dots a module (bar or cell)
    std::optional<int32_t> barHeight; // dots, linear symbols
    std::optional<int16_t> hri;       // human-readable text: 0 none, 1 above, 2 below, 3 both
    std::optional<int16_t> rotation;  // quarter turns, 0-3
    std::optional<bool> quietZone;
    std::optional<bool> minimizeWidth; // Code 128: plain text, set by set in the fewest symbol characters
    std::optional<int32_t> eccLevel;   // QR Code error correction 0-3 (L, M, Q, H)
};

// The model's defaults of the barcode settings: the defaults record and the flagged entry of each list.
struct BarcodeModelDefaults {
    uint32_t flags = 0x10; // 0x1 composite, 0x2 minimize width, 0x10 quiet zone, 0x100 hexadecimal input
    uint16_t values[24] = {3, 120, 0, 10, 25, 4, 0, 3, 6, 0, 4, 0, 0, 0, 23, 4, 1, 0, 4, 4, 3, 0, 0, 0};
    int16_t rotation = 0, hriPosition = 2, hriFont = 0;
    int32_t pdfEccLevel = 2, qrEccLevel = 1, qrModel = 2, maxiCodeMode = 4, aztecType = 0, dmCells = 10,
            dmRectRows = 8;
};

// The 136-byte entry the barcode settings dialog stores for a type with these settings, in the layout
// the job engine's barcode objects read; false for a type that is no symbology.
bool BuildBarcodeEntry(const BarcodeModelDefaults& model, int32_t type, const BarcodeSymbolOptions& options,
                       std::array<uint8_t, kBarcodeEntryBytes>& entry);

// The barcode font list of a queue's user data file; false with a reason when it cannot be changed.
enum class BarcodeFontChange { Added, Replaced, Removed, NameExists, NoRoom, NotFound, Failed };
BarcodeFontChange AddBarcodeFont(HANDLE printer, const WCHAR* printerName, const std::u16string& face,
                                 int32_t type, const BarcodeSymbolOptions& options, bool replace);
BarcodeFontChange RemoveBarcodeFont(HANDLE printer, const WCHAR* printerName, const std::u16string& face);

// The faces that text is matched against.
std::vector<BarcodeFace> BarcodeFacesOf(const QueueSettings& settings);
