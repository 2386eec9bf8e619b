/*
 * Fills a UiData2 with the top and bottom of the printable area of the paper chosen in a DEVMODE.
 * The exported entry turns any C++ exception into 0; the inner function opens the printer, makes a
 * CData on it and reads both values through UiDataArea. The CData is released before the printer
 * handle it was made with is closed.
 */
#include "ui_data2.h"

#include "c_data.h"
#include "record_sources.h"

#include <winspool.h>

#include <cstring>

RecordView UiDataArea(CData& s) {
    const DriverDevMode& d = *s.GetDevMode();
    int count = 0, index = -1;
    s.GetPaperSizeCount(&count);
    for (int i = 0; i < count && index < 0; ++i)
        if (ModelRecord(s, kTablePaperSize, i).s16(0) == d.pvOutputPaperSize)
            index = i;
    int area = 0;
    // A match in the model table settles the search: when it has no area index the view is empty
    // and the user media are not tried. The last argument is 1 with a model index and 0 with a
    // user medium index.
    if (index >= 0)
        return s.GetAreaIndexForMargin(&area, WORD(index), 1) ? ModelRecord(s, kTablePrintableArea, area)
                                                              : RecordView{};
    // Not a model paper: a user medium with that id.
    int users = 0;
    s.GetUserMediaCount(&users);
    for (int i = 0; i < users; ++i) {
        int id = 0;
        if (s.GetUserMediaId(WORD(i), &id) && id == d.pvOutputPaperSize)
            return s.GetAreaIndexForMargin(&area, WORD(i), 0) ? ModelRecord(s, kTablePrintableArea, area)
                                                              : RecordView{};
    }
    return RecordView{};
}

namespace {

int getUiData2(void* devMode, UiData2* out, const WCHAR* printerName) {
    if (devMode == nullptr || out == nullptr || printerName == nullptr)
        return 0;
    HANDLE printer = nullptr;
    if (!OpenPrinterW(const_cast<WCHAR*>(printerName), &printer, nullptr))
        return 0;
    CData* s = CData::Create(devMode, printer, nullptr, nullptr, 0);
    if (s == nullptr) {
        ClosePrinter(printer);
        return 0;
    }
    const DriverDevMode& d = *s->GetDevMode();
    int32_t top = 0, bottom = 0;
    const uint32_t f484 = d.pvMediaFlags;
    // Bits 0x1 and 0x8 must be set and both excluding bits clear; otherwise top and bottom stay 0
    // and the call still returns 1.
    if ((f484 & 0x1) && (f484 & 0x8) && !(f484 & 0x100) && !(d.pvFlags488 & 0x2)) {
        const RecordView v = UiDataArea(*s);
        top = v.s32(4);
        bottom = v.s32(12);
    }
    out->zero0 = 0;
    out->areaTop = top;
    out->zero8 = 0;
    out->areaBottom = bottom;
    out->zero16 = 0;
    std::memset(out->zero20, 0, sizeof out->zero20);
    out->zero40 = 0;
    CData::Release(s);
    ClosePrinter(printer);
    return 1;
}

} // namespace

int DRVUIGetUIData2(void* devMode, UiData2* out, void*, const WCHAR* printerName) {
    try {
        return getUiData2(devMode, out, printerName);
    } catch (...) {
        return 0;
    }
}
