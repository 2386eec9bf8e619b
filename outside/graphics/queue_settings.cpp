#include "queue_settings.h"

#include "c_data.h"
#include "vkr/machine.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

struct SettingsRelease {
    void operator()(CData* s) const { CData::Release(s); }
};
using Settings = std::unique_ptr<CData, SettingsRelease>;

// The settings object over a private copy of the DEVMODE, as large as the driver's own, so that a
// short or foreign block is never read past its end.
Settings open(const DEVMODEW* devmode, HANDLE printer, const WCHAR* printerName, std::vector<uint8_t>& copy) {
    if (!printer)
        return nullptr;
    // Without a DEVMODE an empty one stands in: the user data file does not depend on it.
    copy.assign(kDevModeSize, 0);
    if (devmode) {
        size_t n = size_t(devmode->dmSize) + devmode->dmDriverExtra;
        std::memcpy(copy.data(), devmode, std::min<size_t>(n, copy.size()));
    }
    return Settings(CData::Create(copy.data(), printer, printerName, nullptr, 0));
}

template <size_t N> std::u16string faceOf(const WCHAR (&text)[N]) {
    size_t n = 0;
    while (n < N && text[n])
        ++n;
    return std::u16string(text, text + n);
}

using Entry = std::array<uint8_t, kBarcodeEntryBytes>;

void put16(Entry& e, size_t at, int32_t v) {
    e[at] = uint8_t(v);
    e[at + 1] = uint8_t(v >> 8);
}
void put32(Entry& e, size_t at, int64_t v) {
    for (int i = 0; i < 4; ++i)
        e[at + size_t(i)] = uint8_t(v >> (8 * i));
}
void putFloat(Entry& e, size_t at, float f) {
    uint32_t u = 0;
    std::memcpy(&u, &f, 4);
    put32(e, at, u);
}

// The value of a model list's flagged entry (value +0, flags +4, bit 0 the default); false when none is.
bool listDefault(CCfgDat& cfg, int table, int32_t& out) {
    for (WORD i = 0; i < 1024; ++i) {
        size_t n = 0;
        const uint8_t* r = cfg.RecordBytes(table, i, &n);
        if (!r || n < 6)
            return false;
        if (r[4] & 1) {
            out = int16_t(r[0] | r[1] << 8);
            return true;
        }
    }
    return false;
}

BarcodeModelDefaults modelDefaults(CCfgDat& cfg) {
    BarcodeModelDefaults d;
    size_t n = 0;
    if (const uint8_t* r = cfg.RecordBytes(27, 0, &n); r && n >= 4 + sizeof d.values) {
        d.flags = uint32_t(r[0] | r[1] << 8 | r[2] << 16) | uint32_t(r[3]) << 24;
        for (size_t i = 0; i < std::size(d.values); ++i)
            d.values[i] = uint16_t(r[4 + 2 * i] | r[5 + 2 * i] << 8);
    }
    int32_t v = 0;
    struct List {
        int table;
        int32_t* into;
    };
    int32_t rotation = d.rotation, hriPosition = d.hriPosition, hriFont = d.hriFont;
    for (const List& l :
         {List{18, &rotation}, List{19, &hriPosition}, List{20, &hriFont}, List{21, &d.pdfEccLevel},
          List{22, &d.qrModel}, List{23, &d.qrEccLevel}, List{24, &d.maxiCodeMode}, List{25, &d.aztecType},
          List{26, &d.dmCells}, List{30, &d.dmRectRows}})
        if (listDefault(cfg, l.table, v))
            *l.into = v;
    d.rotation = int16_t(rotation);
    d.hriPosition = int16_t(hriPosition);
    d.hriFont = int16_t(hriFont);
    return d;
}

// Dots the human-readable text adds to a linear symbol's bars (the dialog's symbol height rule).
int32_t hriDots(int32_t type, int32_t module, int32_t position, int32_t font) {
    if (position == 0)
        return 0;
    const int32_t m = module;
    if (type == 2)
        return ((95 * m + 4275 * m / 296 + 3040 * m / 296) * 15) / 373;
    if (type == 3)
        return ((67 * m + 2 * (1541 * m / 221)) * 15) / 267;
    const float small[3] = {6.175f, 4.8f, 4.04f}, normal[3] = {9.5f, 7.0f, 6.2f};
    const float c = font >= 0 && font < 3 ? (type >= 4 && type <= 6 ? small : normal)[font] : 0.0f;
    int32_t f = int32_t(c * 360.0f / 72.0f);
    if (f % 2)
        --f;
    const int32_t h = int32_t(float(f) * 1.25f);
    return position == 3 ? 2 * h : position == 1 || position == 2 ? h : -1;
}

// The selected watermark when it is on and its bitmap is known: predefined watermarks have their bitmap in
// the stamp resource module under their create-info number; the others (number 1 or 0) a file of their own.
void readStamp(CData& s, const DriverDevMode& d, QueueStamp& out) {
    if (!(d.pvWatermarkFlags & 0x1) || d.pvWatermarkSize <= 0 || d.pvWatermarkIndex < 0)
        return;
    const WORD index = WORD(d.pvWatermarkIndex);
    int id = 0;
    WCHAR path[MAX_PATH] = {};
    if (s.CWat::GetWatermarkCreateInfoId(index, &id) && id > 1 && id <= 0xFFFF) {
        out.fromModule = true;
        out.resourceId = uint16_t(id);
    } else if (s.CWat::GetWatermarkBitmapPath(index, path, MAX_PATH) && path[0]) {
        out.path = faceOf(path);
    } else {
        return; // nothing to draw it from
    }
    out.on = true;
    out.number = d.pvWatermarkIndex;
    out.position = d.pvWatermarkPosition;
    std::memcpy(out.placement, d.pvWatermarkRect, sizeof out.placement);
    out.size = d.pvWatermarkSize;
    // The watermark file's densities; any other reads as full strength.
    constexpr int16_t kDensities[] = {5, 10, 20, 30, 50, 100};
    out.density =
        std::find(std::begin(kDensities), std::end(kDensities), d.pvWatermark1002) != std::end(kDensities)
            ? d.pvWatermark1002
            : 100;
    const uint8_t* bgr = d.pvWatermark996;
    out.colour = uint32_t(bgr[2]) | uint32_t(bgr[1]) << 8 | uint32_t(bgr[0]) << 16;
}

} // namespace

bool BuildBarcodeEntry(const BarcodeModelDefaults& d, int32_t type, const BarcodeSymbolOptions& o, Entry& e) {
    const bool linear = type >= 0 && type <= 15;
    if (!linear && !(type >= 257 && type <= 265))
        return false;
    e.fill(0);
    auto value = [&](int i) { return int32_t(d.values[i]); };
    const bool quiet = o.quietZone.value_or((d.flags & 0x10) != 0);
    put16(e, 0, linear ? 1 : 2);
    put16(e, 2, 1); // written by the settings of this version
    put32(e, 4, type);
    put16(e, 80, o.rotation.value_or(d.rotation));
    put32(e, 84, 0); // data as it is typed, not hexadecimal
    if (linear) {
        int32_t hri = o.hri.value_or(d.hriPosition);
        // EAN-13 and EAN-8 print their text below the bars or not at all; Code39, ITF and Codabar never on
        // both sides.
        if (((type == 2 || type == 3) && (hri == 1 || hri == 3)) || (type >= 4 && type <= 6 && hri == 3))
            hri = 2;
        const int32_t module = o.module.value_or(value(0)), bars = o.barHeight.value_or(value(1));
        put16(e, 88, hri);
        put16(e, 90, d.hriFont);
        put32(e, 92, module);
        put32(e, 96, bars);
        putFloat(e, 100, float(value(3)) / 10);
        putFloat(e, 104, float(value(4)) / 10);
        put32(e, 108, value(2));
        put32(e, 112,
              (type == 2 || type == 3) && hri            ? 1
              : type == 15 || (type >= 10 && type <= 13) ? 0
                                                         : quiet);
        put32(e, 116, 0); // no composite component
        put32(e, 120, type == 8 && o.minimizeWidth.value_or((d.flags & 0x2) != 0) ? 1 : 0);
        const int32_t text = hriDots(type, module, hri, d.hriFont);
        put32(e, 132, text < 0 ? 0 : bars + text);
        return true;
    }
    const int32_t module = o.module.value_or(0);
    switch (type) {
    case 257: // PDF417
        put32(e, 88, value(5));
        put32(e, 92, value(6));
        put32(e, 96, d.pdfEccLevel);
        put32(e, 100, module ? module : value(7));
        put32(e, 104, value(8));
        put32(e, 108, (d.flags & 0x1000) ? 1 : 0);
        put32(e, 112, quiet);
        break;
    case 258: // QR Code
        put32(e, 88, o.eccLevel.value_or(d.qrEccLevel));
        put16(e, 92, d.qrModel);
        put32(e, 96, value(9));
        put32(e, 100, module ? module : value(10));
        put32(e, 104, quiet);
        break;
    case 259: // MaxiCode
        put16(e, 88, d.maxiCodeMode);
        put32(e, 92, quiet);
        break;
    case 260:
    case 261:
        put32(e, 88, module ? module : value(20));
        break;
    case 262:
        put32(e, 88, value(19));
        put32(e, 92, module ? module : value(20));
        break;
    case 263: // Aztec
        put16(e, 88, d.aztecType);
        put32(e, 92, value(11) == 0 ? 1 : 0);
        put32(e, 96, value(12));
        put32(e, 100, value(13) == 0 ? 1 : 0);
        put32(e, 104, value(14));
        put32(e, 108, module ? module : value(15));
        break;
    default: // DataMatrix, square or rectangular; sizes follow the data
        // Entries of this version give the shape at 104 and a square's size as its cell count, which the
        // job engine takes as it stands.
        put16(e, 104, type == 265 ? 1 : 0);
        put32(e, 96, module ? module : value(18));
        put32(e, 100, quiet);
        if (type == 265) {
            put32(e, 108, 1); // columns as the data needs them
            put32(e, 116, d.dmRectRows);
        } else {
            put32(e, 88, 1);
            put32(e, 92, d.dmCells);
        }
        break;
    }
    return true;
}

QueueSettings ReadQueueSettings(const DEVMODEW* devmode, HANDLE printer, const WCHAR* printerName) {
    QueueSettings out;
    std::vector<uint8_t> copy;
    Settings s = open(devmode, printer, printerName, copy);
    if (!s)
        return out;
    out.valid = true;
    out.preview = s->TestOptionFlagsBits(CDevMode::kOptionMarkerBit) != 0;
    out.rotate180 = s->IsRotate180() != 0;
    readStamp(*s, *reinterpret_cast<const DriverDevMode*>(copy.data()), out.stamp);
    CData::LogSettingsRecord log{};
    if (s->GetLogSettings(&log)) {
        out.log.on = log.enable != 0;
        out.log.largestBytes = log.maxFileSize > 0 ? uint32_t(log.maxFileSize) : 0;
        out.log.folder = faceOf(log.folder);
    }
    // The image-log switches: the log environment file the settings name, when it is there.
    if (const WCHAR* ini = s->GetPath18284(); ini && ini[0]) {
        constexpr const WCHAR* kSection = u"IMAGE_LOG_INFO";
        out.log.dumpOn = GetPrivateProfileIntW(kSection, u"ENABLE", 0, ini) == 1;
        out.log.dumpFiles = GetPrivateProfileIntW(kSection, u"MAX_FILE_COUNT", 0, ini);
        out.log.dumpMegabytes = GetPrivateProfileIntW(kSection, u"MAX_FILE_SUM_MB", 0, ini);
    }
    BarcodeFontEntry* list = nullptr;
    if (s->EnsureLoaded() && s->GetBarcodeFontList(&list) && list) {
        for (WORD i = 0; i < s->BarcodeCount(); ++i) {
            const BarcodeFontEntry& e = list[i];
            if (e.kind == 0)
                continue;
            QueueBarcodeFont f;
            f.face = faceOf(e.name);
            f.id = e.id;
            f.kind = e.kind;
            f.type = int32_t(e.fontValue);
            static_assert(sizeof(BarcodeFontEntry) == kBarcodeEntryBytes);
            std::memcpy(f.entry.data(), &e, kBarcodeEntryBytes);
            out.barcodeFonts.push_back(std::move(f));
        }
    }
    // The driver's copy in the document's DEVMODE: an entry the user data does not name (the barcode
    // dialog's test entry) stands in for the user data entry of its id, as the driver put it there.
    if (devmode != nullptr) {
        const auto& d = *reinterpret_cast<const DriverDevMode*>(copy.data());
        const uint32_t count = std::min<uint32_t>(d.pvDword1112, kTableRecordCount);
        for (uint32_t i = 0; i < count; ++i) {
            BarcodeFontEntry e;
            std::memcpy(&e, d.pvTableA[i], sizeof e);
            const std::u16string face = faceOf(e.name);
            if (e.kind == 0 || face.empty() ||
                std::any_of(out.barcodeFonts.begin(), out.barcodeFonts.end(),
                            [&](const QueueBarcodeFont& f) { return lstrcmpiW(f.face.c_str(), face.c_str()) == 0; }))
                continue;
            QueueBarcodeFont f;
            f.face = face;
            f.id = e.id;
            f.kind = e.kind;
            f.type = int32_t(e.fontValue);
            std::memcpy(f.entry.data(), &e, kBarcodeEntryBytes);
            auto same = std::find_if(out.barcodeFonts.begin(), out.barcodeFonts.end(),
                                     [&](const QueueBarcodeFont& g) { return g.id == f.id; });
            if (same != out.barcodeFonts.end())
                *same = std::move(f);
            else
                out.barcodeFonts.push_back(std::move(f));
        }
    }
    return out;
}

bool SetPreviewFlag(std::vector<uint8_t>& devmode, bool on) {
    if (devmode.size() < kDevModeSize)
        return false;
    auto* dm = reinterpret_cast<DEVMODEW*>(devmode.data());
    if (size_t(dm->dmSize) + dm->dmDriverExtra < kDevModeSize)
        return false;
    CDevMode(devmode.data()).SetOptionFlagsBits(CDevMode::kOptionMarkerBit, on ? 1 : 0);
    return true;
}

bool SelectResolution(std::vector<uint8_t>& devmode, HANDLE printer, const WCHAR* printerName, long x,
                      long y) {
    if (devmode.size() < kDevModeSize)
        return false;
    const auto* dm = reinterpret_cast<const DEVMODEW*>(devmode.data());
    if (size_t(dm->dmSize) + dm->dmDriverExtra < kDevModeSize)
        return false;
    std::vector<uint8_t> copy;
    Settings s = open(dm, printer, printerName, copy);
    if (!s || !s->EnsureLoaded())
        return false;
    // The quality values of the modes at that resolution, for colour (+116) and black (+204); the
    // driver's own selection picks among them by the media and colour kind of the settings.
    std::vector<int> values;
    for (WORD i = 0; i < 4096; ++i) {
        size_t n = 0;
        const uint8_t* r = s->RecordBytes(8, i, &n);
        if (!r || n < 206)
            break;
        auto u16 = [r](size_t at) { return int(r[at] | r[at + 1] << 8); };
        if (u16(40) == x && u16(42) == y)
            for (size_t at : {size_t(116), size_t(204)})
                if (std::find(values.begin(), values.end(), u16(at)) == values.end())
                    values.push_back(u16(at));
    }
    // Each trial starts from the bytes as loaded. Where loading left them as they were given, the
    // settings above are what a trial would open, and the first trial is made on them instead.
    const std::vector<uint8_t> base = copy;
    const bool asGiven = std::memcmp(copy.data(), dm, kDevModeSize) == 0;
    for (int v : values) {
        std::vector<uint8_t> trial;
        Settings t;
        if (asGiven && s) {
            trial = std::move(copy); // keeps the buffer the settings write into
            t = std::move(s);
        } else {
            t = open(reinterpret_cast<const DEVMODEW*>(base.data()), printer, printerName, trial);
            if (!t || !t->EnsureLoaded())
                continue;
        }
        // The quality is one of the media the block asks for.
        if ((dm->dmFields & DM_MEDIATYPE) && t->GetMediaTypeId() != int(dm->dmMediaType))
            t->SetMediaAndResolve(int(dm->dmMediaType), -1);
        if (!t->SetQualityByValue(v, 0))
            continue;
        const auto* got = reinterpret_cast<const DEVMODEW*>(trial.data());
        if (got->dmPrintQuality == x && got->dmYResolution == y) {
            t.reset();
            std::memcpy(devmode.data(), trial.data(), kDevModeSize);
            return true;
        }
    }
    return false;
}

std::vector<BarcodeFace> BarcodeFacesOf(const QueueSettings& settings) {
    std::vector<BarcodeFace> faces;
    for (const auto& f : settings.barcodeFonts)
        faces.push_back({f.face, f.id});
    return faces;
}

BarcodeFontChange AddBarcodeFont(HANDLE printer, const WCHAR* printerName, const std::u16string& face,
                                 int32_t type, const BarcodeSymbolOptions& options, bool replace) {
    std::vector<uint8_t> copy;
    Settings s = open(nullptr, printer, printerName, copy);
    if (!s || face.empty() || face.size() > 31 || !s->EnsureLoaded())
        return BarcodeFontChange::Failed;
    Entry bytes{};
    if (!BuildBarcodeEntry(modelDefaults(*s), type, options, bytes))
        return BarcodeFontChange::Failed;
    BarcodeFontEntry e{};
    static_assert(sizeof e == kBarcodeEntryBytes);
    std::memcpy(&e, bytes.data(), sizeof e);
    std::memcpy(e.name, face.data(), face.size() * sizeof(WCHAR));
    const bool existed = s->FindBarcodeFontByName(e.name, nullptr) != 0;
    switch (s->AddBarcodeFont(&e, replace ? CUcf::kFlagReplace : 0)) {
    case CUcf::kAddStored:
        return existed ? BarcodeFontChange::Replaced : BarcodeFontChange::Added;
    case CUcf::kAddNameExists:
        return BarcodeFontChange::NameExists;
    case CUcf::kAddNoRoom:
        return BarcodeFontChange::NoRoom;
    default:
        return BarcodeFontChange::Failed;
    }
}

BarcodeFontChange RemoveBarcodeFont(HANDLE printer, const WCHAR* printerName, const std::u16string& face) {
    std::vector<uint8_t> copy;
    Settings s = open(nullptr, printer, printerName, copy);
    if (!s || face.empty() || face.size() > 31 || !s->EnsureLoaded())
        return BarcodeFontChange::Failed;
    WCHAR name[32] = {};
    std::memcpy(name, face.data(), face.size() * sizeof(WCHAR));
    WORD position = 0;
    if (!s->FindBarcodeFontByName(name, &position))
        return BarcodeFontChange::NotFound;
    BarcodeFontEntry entry{};
    if (!s->GetBarcodeFontAt(position, &entry))
        return BarcodeFontChange::Failed;
    return s->DeleteBarcodeFontById(entry.id) ? BarcodeFontChange::Removed : BarcodeFontChange::Failed;
}

uint32_t PreviewAnswerMilliseconds() {
    return vkr::machine::millisecondsSetting("preview_wait_ms", 10 * 60 * 1000);
}

uint32_t PreviewStartMilliseconds() {
    return vkr::machine::millisecondsSetting("preview_start_ms", 10 * 1000);
}
