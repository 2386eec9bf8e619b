// The probe driver module: the configuration exports a queue's driver offers the spooler and GDI, and
// the graphics-module interface, each recording what it received.
#include "vkr/ddi.h"
#include "vkr/testing/probe_driver.h"
#include "vkr/unicode.h"
#include "vkr/win/ddiui.h"
#include "vkr/win/memory.h"
#include "vkr/win/user.h"

#include <cstdio>
#include <cstring>

using vkr::testing::ProbeCall;
using vkr::testing::ProbeState;

namespace {

ProbeState& state() {
    static ProbeState s;
    return s;
}

ProbeCall& record(std::string line) {
    state().calls.push_back({std::move(line), {}, 0, 0});
    return state().calls.back();
}

std::string narrow(const WCHAR* s) {
    return s ? vkr::toUtf8(vkr::view(s)) : "(null)";
}

std::string hex(unsigned long long v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llX", v);
    return b;
}

std::string rect(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

const char* set(const void* p) {
    return p ? "set" : "null";
}

// A failure the test asked for: the answer and the error, or nothing.
bool failing(const std::string& key, long long& answer) {
    auto it = state().failures.find(key);
    if (it == state().failures.end())
        return false;
    answer = it->second.answer;
    SetLastError(it->second.error);
    return true;
}
bool failing(const std::string& key) {
    long long ignored = 0;
    return failing(key, ignored);
}

constexpr WORD kExtra = 16;
constexpr size_t kDevmodeSize = sizeof(DEVMODEW) + kExtra;

void defaultDevmode(DEVMODEW* dm) {
    std::memset(dm, 0, kDevmodeSize);
    std::memcpy(dm->dmDeviceName, u"Probe", 12);
    dm->dmSpecVersion = DM_SPECVERSION;
    dm->dmDriverVersion = 1;
    dm->dmSize = sizeof(DEVMODEW);
    dm->dmDriverExtra = kExtra;
    dm->dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PRINTQUALITY;
    dm->dmOrientation = DMORIENT_PORTRAIT;
    dm->dmPaperSize = DMPAPER_A4;
    dm->dmPrintQuality = 600;
    std::memcpy(reinterpret_cast<BYTE*>(dm) + sizeof(DEVMODEW), "PROBE PRIVATE 16", kExtra);
}

std::vector<uint8_t> bytesOf(const DEVMODEW* dm) {
    if (!dm)
        return {};
    const auto* b = reinterpret_cast<const uint8_t*>(dm);
    return std::vector<uint8_t>(b, b + dm->dmSize + dm->dmDriverExtra);
}

// The DEVMODE a pre event hands back: the input (or the default) as the test wants it changed.
PDEVMODEW handBack(const DEVMODEW* in) {
    size_t inSize = in ? size_t(in->dmSize) + in->dmDriverExtra : 0;
    size_t size = std::max(kDevmodeSize, inSize);
    auto* dm = static_cast<DEVMODEW*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size));
    if (in)
        std::memcpy(dm, in, inSize);
    else
        defaultDevmode(dm);
    if (state().handYResolution) {
        dm->dmFields |= DM_YRESOLUTION;
        dm->dmYResolution = state().handYResolution;
    }
    if (state().handBadSize)
        dm->dmDriverExtra = 0xFFF0;
    return dm;
}

constexpr const char* kEventNames[] = {
    "",        "CREATEDCPRE", "CREATEDCPOST", "RESETDCPRE", "RESETDCPOST", "STARTDOC",   "STARTPAGE",
    "ENDPAGE", "ENDDOC",      "ABORTDOC",     "DELETEDC",   "ESCAPE",      "ENDDOCPOST", "STARTDOCPOST"};

} // namespace

// ---------------------------------------------------------------------------------------------------
// Configuration module.

extern "C" ProbeState* ProbeStateOf() {
    return &state();
}

extern "C" int DrvDocumentEvent(HANDLE hPrinter, HDC hdc, int iEsc, ULONG cbIn, PVOID pvIn, ULONG cbOut,
                                PVOID pvOut) {
    std::string name =
        iEsc > 0 && iEsc < int(std::size(kEventNames)) ? kEventNames[iEsc] : std::to_string(iEsc);
    std::string line = "DrvDocumentEvent " + name + " printer=" + set(hPrinter) + " hdc=" + set(hdc);
    int answer = DOCUMENTEVENT_SUCCESS;
    ProbeCall* call = nullptr;
    switch (iEsc) {
    case DOCUMENTEVENT_CREATEDCPRE: {
        auto* pre = static_cast<DOCEVENT_CREATEDCPRE*>(pvIn);
        call = &record(line + " device=" + narrow(pre->pszDevice) + " ic=" + std::to_string(pre->bIC) +
                       " pdm=" + set(pre->pdm) + " cbIn=" + std::to_string(cbIn));
        call->devmode = bytesOf(pre->pdm);
        break;
    }
    case DOCUMENTEVENT_RESETDCPRE: {
        auto* in = *static_cast<PDEVMODEW*>(pvIn);
        call = &record(line + " pdm=" + set(in));
        call->in = reinterpret_cast<uintptr_t>(in);
        call->devmode = bytesOf(in);
        break;
    }
    case DOCUMENTEVENT_CREATEDCPOST:
    case DOCUMENTEVENT_RESETDCPOST: {
        auto* handed = *static_cast<PDEVMODEW*>(pvIn);
        call = &record(line);
        call->in = reinterpret_cast<uintptr_t>(handed);
        if (handed)
            GlobalFree(handed);
        break;
    }
    case DOCUMENTEVENT_STARTDOC: {
        const DOCINFOW* di = *static_cast<const DOCINFOW* const*>(pvIn);
        call = &record(line + " doc=" + (di ? narrow(di->lpszDocName) : "(none)"));
        break;
    }
    case DOCUMENTEVENT_STARTDOCPOST:
        call = &record(line + " job=" + std::to_string(*static_cast<DWORD*>(pvIn)));
        break;
    case DOCUMENTEVENT_ESCAPE: {
        auto* esc = static_cast<DOCEVENT_ESCAPE*>(pvIn);
        call = &record(line + " escape=" + std::to_string(esc->iEscape) +
                       " cjInput=" + std::to_string(esc->cjInput));
        answer = DOCUMENTEVENT_UNSUPPORTED;
        break;
    }
    case DOCUMENTEVENT_ENDDOC:
        call = &record(line);
        break;
    default:
        call = &record(line);
        answer = DOCUMENTEVENT_UNSUPPORTED;
    }
    long long forced = 0;
    if (failing("DrvDocumentEvent:" + std::to_string(iEsc), forced))
        return int(forced);
    if ((iEsc == DOCUMENTEVENT_CREATEDCPRE || iEsc == DOCUMENTEVENT_RESETDCPRE) && pvOut &&
        cbOut >= sizeof(PDEVMODEW)) {
        const DEVMODEW* in = iEsc == DOCUMENTEVENT_CREATEDCPRE ? static_cast<DOCEVENT_CREATEDCPRE*>(pvIn)->pdm
                                                               : *static_cast<PDEVMODEW*>(pvIn);
        PDEVMODEW out = handBack(in);
        *static_cast<PDEVMODEW*>(pvOut) = out;
        call->handed = reinterpret_cast<uintptr_t>(out);
    }
    return answer;
}

extern "C" BOOL DrvPrinterEvent(LPWSTR pPrinterName, int DriverEvent, DWORD Flags, LPARAM lParam) {
    std::string line = "DrvPrinterEvent " + narrow(pPrinterName) + " event=" + std::to_string(DriverEvent) +
                       " flags=" + std::to_string(Flags);
    if (DriverEvent == PRINTER_EVENT_ATTRIBUTES_CHANGED) {
        auto* info = reinterpret_cast<PRINTER_EVENT_ATTRIBUTES_INFO*>(lParam);
        line += " old=" + hex(info->dwOldAttributes) + " new=" + hex(info->dwNewAttributes);
    } else if (lParam) {
        line += " data=set";
    }
    record(line);
    long long answer = 0;
    if (failing("DrvPrinterEvent:" + std::to_string(DriverEvent), answer))
        return BOOL(answer);
    return TRUE;
}

extern "C" BOOL DrvDriverEvent(DWORD dwDriverEvent, DWORD dwLevel, LPBYTE pDriverInfo, LPARAM lParam) {
    auto* info = reinterpret_cast<DRIVER_INFO_3W*>(pDriverInfo);
    record("DrvDriverEvent event=" + std::to_string(dwDriverEvent) + " level=" + std::to_string(dwLevel) +
           " driver=" + (info ? narrow(info->pName) : "(null)") + " lParam=" + std::to_string(lParam));
    long long answer = 0;
    if (failing("DrvDriverEvent:" + std::to_string(dwDriverEvent), answer))
        return BOOL(answer);
    return TRUE;
}

extern "C" BOOL DrvConvertDevMode(LPWSTR pPrinterName, PDEVMODEW pdmIn, PDEVMODEW pdmOut, PLONG pcbNeeded,
                                  DWORD fMode) {
    record("DrvConvertDevMode " + narrow(pPrinterName) + " mode=" + std::to_string(fMode) +
           " size=" + std::to_string(pcbNeeded ? *pcbNeeded : -1) + " in=" + set(pdmIn));
    if (fMode != CDM_DRIVER_DEFAULT || !pcbNeeded) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!pdmOut || size_t(*pcbNeeded) < kDevmodeSize) {
        *pcbNeeded = LONG(kDevmodeSize);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    defaultDevmode(pdmOut);
    *pcbNeeded = LONG(kDevmodeSize);
    return TRUE;
}

extern "C" LONG DrvDocumentProperties(HWND hWnd, HANDLE hPrinter, PWSTR pDeviceName, PDEVMODEW pdmOutput,
                                      PDEVMODEW pdmInput, DWORD fMode) {
    auto& call = record("DrvDocumentProperties device=" + narrow(pDeviceName) + " hwnd=" + set(hWnd) +
                        " printer=" + set(hPrinter) + " out=" + set(pdmOutput) + " in=" + set(pdmInput) +
                        " mode=" + std::to_string(fMode));
    call.devmode = bytesOf(pdmInput);
    long long answer = 0;
    if (failing("DrvDocumentProperties", answer))
        return LONG(answer);
    if (fMode == 0 || !pdmOutput)
        return LONG(kDevmodeSize);
    std::vector<uint8_t> dm(kDevmodeSize);
    defaultDevmode(reinterpret_cast<DEVMODEW*>(dm.data()));
    if ((fMode & DM_IN_BUFFER) && pdmInput) {
        // The caller's public settings over the defaults, within the sizes both sides have.
        size_t n = std::min<size_t>(pdmInput->dmSize, sizeof(DEVMODEW));
        auto* d = reinterpret_cast<DEVMODEW*>(dm.data());
        DWORD fields = pdmInput->dmFields;
        std::memcpy(&d->dmOrientation, &pdmInput->dmOrientation, n > offsetof(DEVMODEW, dmColor) ? 16 : 0);
        d->dmFields |= fields;
    }
    if (fMode & DM_OUT_BUFFER)
        std::memcpy(pdmOutput, dm.data(), kDevmodeSize);
    return IDOK;
}

extern "C" LONG DrvAdvancedDocumentProperties(HWND hWnd, HANDLE hPrinter, PWSTR pDeviceName,
                                              PDEVMODEW pdmOutput, PDEVMODEW pdmInput) {
    record("DrvAdvancedDocumentProperties device=" + narrow(pDeviceName) + " hwnd=" + set(hWnd) +
           " printer=" + set(hPrinter) + " out=" + set(pdmOutput) + " in=" + set(pdmInput));
    if (!pdmOutput)
        return LONG(kDevmodeSize);
    defaultDevmode(pdmOutput);
    return 1;
}

extern "C" DWORD DrvDeviceCapabilities(HANDLE hPrinter, PWSTR pDeviceName, WORD iDevCap, PVOID pvOutput,
                                       PDEVMODEW pDevMode) {
    record("DrvDeviceCapabilities device=" + narrow(pDeviceName) + " printer=" + set(hPrinter) +
           " cap=" + std::to_string(iDevCap) + " out=" + set(pvOutput) + " dm=" + set(pDevMode));
    switch (iDevCap) {
    case DC_PAPERS: {
        constexpr WORD kPapers[] = {DMPAPER_A4, DMPAPER_LETTER, DMPAPER_A5};
        if (pvOutput)
            std::memcpy(pvOutput, kPapers, sizeof kPapers);
        return DWORD(std::size(kPapers));
    }
    case DC_SIZE:
        return sizeof(DEVMODEW);
    case DC_EXTRA:
        return kExtra;
    default:
        return DWORD(-1);
    }
}

extern "C" BOOL PrinterProperties(HWND hWnd, HANDLE hPrinter) {
    record(std::string("PrinterProperties hwnd=") + set(hWnd) + " printer=" + set(hPrinter));
    long long answer = 0;
    if (failing("PrinterProperties", answer))
        return BOOL(answer);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------------
// Graphics module.

struct VkrDevice {
    HANDLE printer = nullptr;
    DWORD job = 0;
    int page = 0;
};

namespace {

void describe(const DEVMODEW* dm, VkrDeviceInfo* info) {
    LONG dpiX = 600, dpiY = 0, wmm = 2100, hmm = 2970;
    bool landscape = false;
    if (dm) {
        if ((dm->dmFields & DM_PRINTQUALITY) && dm->dmPrintQuality > 0)
            dpiX = dm->dmPrintQuality;
        if ((dm->dmFields & DM_YRESOLUTION) && dm->dmYResolution > 0)
            dpiY = dm->dmYResolution;
        if ((dm->dmFields & DM_PAPERSIZE) && dm->dmPaperSize == DMPAPER_LETTER) {
            wmm = 2159;
            hmm = 2794;
        }
        if ((dm->dmFields & DM_PAPERWIDTH) && dm->dmPaperWidth > 0)
            wmm = dm->dmPaperWidth;
        if ((dm->dmFields & DM_PAPERLENGTH) && dm->dmPaperLength > 0)
            hmm = dm->dmPaperLength;
        landscape = (dm->dmFields & DM_ORIENTATION) && dm->dmOrientation == DMORIENT_LANDSCAPE;
    }
    if (!dpiY)
        dpiY = dpiX;
    if (landscape)
        std::swap(wmm, hmm);
    *info = VkrDeviceInfo{};
    info->cbSize = sizeof *info;
    info->dpiX = dpiX;
    info->dpiY = dpiY;
    info->paperWidth = LONG((int64_t(wmm) * dpiX + 127) / 254);
    info->paperHeight = LONG((int64_t(hmm) * dpiY + 127) / 254);
    // An eighth of an inch all round cannot be printed.
    info->printable = {dpiX / 8, dpiY / 8, info->paperWidth - dpiX / 8, info->paperHeight - dpiY / 8};
    info->bitsPixel = 24;
}

BOOL write(VkrDevice* dev, const std::string& bytes) {
    DWORD written = 0;
    if (!WritePrinter(dev->printer, const_cast<char*>(bytes.data()), DWORD(bytes.size()), &written))
        return FALSE;
    if (written != bytes.size()) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return TRUE;
}

std::string bitmap(const VkrBitmap* b) {
    if (!b)
        return "none";
    return std::to_string(b->bpp) + "bpp " + std::to_string(b->width) + "x" + std::to_string(b->height) +
           (b->paletteCount ? " pal=" + std::to_string(b->paletteCount) : "");
}

std::string brush(const VkrBrush* b) {
    if (!b)
        return "none";
    std::string s = "style=" + std::to_string(b->style) + " color=" + hex(b->color);
    if (b->style == BS_HATCHED)
        s += " hatch=" + std::to_string(b->hatch);
    if (b->style == BS_PATTERN)
        s += " pattern=" + bitmap(b->pattern);
    return s;
}

BOOL enable(const DEVMODEW* devmode, HANDLE printer, LPCWSTR device, VKRDEV* out, VkrDeviceInfo* info) {
    auto& call =
        record("enable device=" + narrow(device) + " printer=" + set(printer) + " dm=" + set(devmode));
    call.devmode = bytesOf(devmode);
    if (failing("enable"))
        return FALSE;
    describe(devmode, info);
    *out = new VkrDevice;
    return TRUE;
}

BOOL reset(VKRDEV dev, const DEVMODEW* devmode, VkrDeviceInfo* info) {
    auto& call = record(std::string("reset dm=") + set(devmode));
    call.devmode = bytesOf(devmode);
    if (failing("reset"))
        return FALSE;
    (void)dev;
    describe(devmode, info);
    return TRUE;
}

BOOL disable(VKRDEV dev) {
    record("disable");
    delete dev;
    return TRUE;
}

BOOL startDoc(VKRDEV dev, HANDLE printer, DWORD job, LPCWSTR name) {
    record("startDoc job=" + std::to_string(job) + " name=" + narrow(name) + " printer=" + set(printer));
    if (failing("startDoc"))
        return FALSE;
    dev->printer = printer;
    dev->job = job;
    dev->page = 0;
    return TRUE;
}

BOOL startPage(VKRDEV dev) {
    record("startPage " + std::to_string(dev->page + 1));
    if (failing("startPage"))
        return FALSE;
    ++dev->page;
    return TRUE;
}

BOOL endPage(VKRDEV dev) {
    record("endPage " + std::to_string(dev->page));
    if (failing("endPage"))
        return FALSE;
    return write(dev, vkr::testing::probePageBytes(dev->page, state().pageBytes));
}

BOOL endDoc(VKRDEV dev) {
    record("endDoc pages=" + std::to_string(dev->page));
    if (failing("endDoc"))
        return FALSE;
    return write(dev, "END\n");
}

BOOL abortDoc(VKRDEV) {
    record("abortDoc");
    return TRUE;
}

BOOL blt(VKRDEV, const RECT* dst, const VkrBitmap* src, const RECT* srcRect, const VkrBitmap* mask,
         const POINT* maskOrigin, const VkrBrush* b, DWORD rop4) {
    std::string line = "blt dst=" + rect(*dst) + " src=" + bitmap(src);
    if (srcRect)
        line += " sr=" + rect(*srcRect);
    line += " mask=" + bitmap(mask);
    if (maskOrigin)
        line += "@" + std::to_string(maskOrigin->x) + "," + std::to_string(maskOrigin->y);
    line += " brush=" + brush(b) + " rop4=" + hex(rop4);
    record(line);
    return failing("blt") ? FALSE : TRUE;
}

BOOL path(VKRDEV, const VkrPathPoint* points, DWORD count, DWORD flags, const VkrPen* pen, const VkrBrush* b,
          int fillMode, int rop2) {
    std::string line = "path flags=" + std::to_string(flags) + " fill=" + std::to_string(fillMode) +
                       " rop2=" + std::to_string(rop2);
    if (pen) {
        line += " pen=" + hex(pen->style) + "/" + std::to_string(pen->width) + "/" + hex(pen->color);
        if (pen->dashCount) {
            line += " dash=";
            for (DWORD i = 0; i < pen->dashCount; ++i)
                line += (i ? "," : "") + std::to_string(pen->dashes[i]);
        }
    }
    if (b)
        line += " brush=" + brush(b);
    line += " :";
    for (DWORD i = 0; i < count; ++i) {
        const char* kind = (points[i].type & 0x7F) == VKR_PT_MOVE   ? " M"
                           : (points[i].type & 0x7F) == VKR_PT_LINE ? " L"
                                                                    : " B";
        line += kind + std::to_string(points[i].x) + "," + std::to_string(points[i].y);
        if (points[i].type & VKR_PT_CLOSE)
            line += " Z";
    }
    record(line);
    return failing("path") ? FALSE : TRUE;
}

BOOL text(VKRDEV, const VkrFontInfo* font, COLORREF textColor, COLORREF, int, const VkrGlyph* glyphs,
          DWORD count) {
    std::string line = "text face=" + narrow(font->face) + " h=" + std::to_string(font->height) +
                       " esc=" + std::to_string(font->escapement) + " color=" + hex(textColor) + " :";
    for (DWORD i = 0; i < count; ++i) {
        const VkrGlyph& g = glyphs[i];
        line += " ";
        line += g.code < 0x80 ? std::string(1, char(g.code)) : hex(g.code);
        line += "@" + std::to_string(g.origin.x) + "," + std::to_string(g.origin.y);
        if (g.image.width > 0)
            line += "[" + std::to_string(g.image.width) + "x" + std::to_string(g.image.height) + "]";
    }
    record(line);
    return failing("text") ? FALSE : TRUE;
}

BOOL clip(VKRDEV, const RECT* rects, DWORD count) {
    std::string line = "clip n=" + std::to_string(count);
    for (DWORD i = 0; i < count && i < 4; ++i)
        line += " " + rect(rects[i]);
    record(line);
    return failing("clip") ? FALSE : TRUE;
}

BOOL escape(VKRDEV, int code, DWORD cbIn, LPCVOID, DWORD cbOut, LPVOID, int* result) {
    record("escape code=" + std::to_string(code) + " in=" + std::to_string(cbIn) +
           " out=" + std::to_string(cbOut));
    if (failing("escape"))
        return FALSE;
    *result = 1;
    return TRUE;
}

constexpr VkrDdiInterface kInterface{sizeof(VkrDdiInterface),
                                     VKR_DDI_VERSION,
                                     enable,
                                     reset,
                                     disable,
                                     startDoc,
                                     startPage,
                                     endPage,
                                     endDoc,
                                     abortDoc,
                                     blt,
                                     path,
                                     text,
                                     clip,
                                     escape};

} // namespace

extern "C" const VkrDdiInterface* VkrDdiGetInterface(DWORD version) {
    record("VkrDdiGetInterface version=" + std::to_string(version));
    return version == VKR_DDI_VERSION ? &kInterface : nullptr;
}
