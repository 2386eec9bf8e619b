#include "queue_settings.h"

#include "c_data.h"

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

std::u16string faceOf(const BarcodeFontEntry& e) {
    size_t n = 0;
    while (n < 32 && e.name[n])
        ++n;
    return std::u16string(e.name, e.name + n);
}

} // namespace

QueueSettings ReadQueueSettings(const DEVMODEW* devmode, HANDLE printer, const WCHAR* printerName) {
    QueueSettings out;
    std::vector<uint8_t> copy;
    Settings s = open(devmode, printer, printerName, copy);
    if (!s)
        return out;
    out.valid = true;
    out.preview = s->TestOptionFlagsBits(CDevMode::kOptionMarkerBit) != 0;
    BarcodeFontEntry* list = nullptr;
    if (s->EnsureLoaded() && s->GetBarcodeFontList(&list) && list) {
        for (WORD i = 0; i < s->BarcodeCount(); ++i) {
            const BarcodeFontEntry& e = list[i];
            if (e.kind == 0)
                continue;
            QueueBarcodeFont f;
            f.face = faceOf(e);
            f.id = e.id;
            f.kind = e.kind;
            f.type = int32_t(e.fontValue);
            static_assert(sizeof(BarcodeFontEntry) == kBarcodeEntryBytes);
            std::memcpy(f.entry.data(), &e, kBarcodeEntryBytes);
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

std::vector<BarcodeFace> BarcodeFacesOf(const QueueSettings& settings) {
    std::vector<BarcodeFace> faces;
    for (const auto& f : settings.barcodeFonts)
        faces.push_back({f.face, f.id});
    return faces;
}

BarcodeFontChange AddBarcodeFont(HANDLE printer, const WCHAR* printerName, const std::u16string& face,
                                 int16_t kind, int32_t type, bool replace) {
    std::vector<uint8_t> copy;
    Settings s = open(nullptr, printer, printerName, copy);
    if (!s || face.empty() || face.size() > 31 || !s->EnsureLoaded())
        return BarcodeFontChange::Failed;
    BarcodeFontEntry e{};
    std::memcpy(e.name, face.data(), face.size() * sizeof(WCHAR));
    e.kind = kind;
    e.fontValue = uint32_t(type);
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
