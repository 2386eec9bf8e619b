#include "queue_caps.h"

#include "queue_settings.h"

#include "vkr/unicode.h"
#include "vkr/win/ddiui.h"

#include <cups/cups.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vkr::printapp {

namespace {

constexpr short kPaperUser = 256;

std::u16string Wide(const std::string& s) {
    return vkr::toUtf16(s);
}

struct Capability {
    int count = 0;
    std::vector<BYTE> entries;
};

// A capability's entries of `entryBytes` each; none when the driver answers none or its two calls
// disagree.
Capability Ask(const std::u16string& device, WORD capability, size_t entryBytes) {
    Capability c;
    const int n = DeviceCapabilitiesW(device.c_str(), nullptr, capability, nullptr, nullptr);
    if (n <= 0 || n > 4096)
        return c;
    c.entries.assign(size_t(n) * entryBytes + sizeof(WCHAR), 0);
    if (DeviceCapabilitiesW(device.c_str(), nullptr, capability, reinterpret_cast<LPWSTR>(c.entries.data()),
                            nullptr) == n)
        c.count = n;
    return c;
}

std::vector<std::string> Names(const std::u16string& device, WORD capability, size_t width) {
    const Capability c = Ask(device, capability, width * sizeof(WCHAR));
    std::vector<std::string> out;
    for (int i = 0; i < c.count; ++i) {
        const WCHAR* s = reinterpret_cast<const WCHAR*>(c.entries.data()) + size_t(i) * width;
        size_t len = 0;
        while (len < width && s[len])
            ++len;
        out.push_back(vkr::toUtf8(std::u16string(s, len)));
    }
    return out;
}

template <typename T> std::vector<T> Values(const std::u16string& device, WORD capability) {
    const Capability c = Ask(device, capability, sizeof(T));
    std::vector<T> out(size_t(c.count));
    if (c.count)
        std::memcpy(out.data(), c.entries.data(), out.size() * sizeof(T));
    return out;
}

// A keyword of a name: lower case, words joined by hyphens.
std::string Keyword(const std::string& name) {
    std::string k;
    for (unsigned char c : name) {
        if (std::isalnum(c))
            k += char(std::tolower(c));
        else if (!k.empty() && k.back() != '-')
            k += '-';
    }
    while (!k.empty() && k.back() == '-')
        k.pop_back();
    return k.empty() ? "unnamed" : k;
}

std::string Millimetres(long tenths) {
    char b[32];
    if (tenths % 10)
        std::snprintf(b, sizeof b, "%ld.%ld", tenths / 10, tenths % 10);
    else
        std::snprintf(b, sizeof b, "%ld", tenths / 10);
    return b;
}

std::string SizeName(const std::string& prefix, long width, long length) {
    return prefix + "_" + Millimetres(width) + "x" + Millimetres(length) + "mm";
}

// The PWG keyword of a paper: the standard size of its dimensions, else a name of its own.
std::string PwgName(const std::string& name, long width, long length) {
    if (const pwg_media_t* pwg = pwgMediaForSize(int(width * 10), int(length * 10));
        pwg && pwg->pwg && std::strncmp(pwg->pwg, "custom_", 7) != 0 &&
        std::abs(pwg->width - width * 10) <= 50 && std::abs(pwg->length - length * 10) <= 50)
        return pwg->pwg;
    // Sizes of whole hundredths of an inch are named in inches, as PWG names them; others in millimetres.
    auto hundredths = [](long tenthsMm) {
        const double h = tenthsMm * 100 / 254.0;
        return std::abs(h - std::lround(h)) < 0.02 ? std::lround(h) : -1L;
    };
    const long wi = hundredths(width), li = hundredths(length);
    if (wi > 0 && li > 0) {
        auto inches = [](long h) {
            char b[32];
            if (h % 100 == 0)
                std::snprintf(b, sizeof b, "%ld", h / 100);
            else if (h % 10 == 0)
                std::snprintf(b, sizeof b, "%ld.%ld", h / 100, (h % 100) / 10);
            else
                std::snprintf(b, sizeof b, "%ld.%02ld", h / 100, h % 100);
            return std::string(b);
        };
        return "oe_" + Keyword(name) + "_" + inches(wi) + "x" + inches(li) + "in";
    }
    return SizeName("om_" + Keyword(name), width, length);
}

// The keyword of a source: rolls and the manual feed as IPP names them, others by their place.
std::string SourceKeyword(const std::string& name, size_t index) {
    const std::string k = Keyword(name);
    const bool roll = k.find("roll") != std::string::npos;
    if (k.find("manual") != std::string::npos)
        return "manual";
    if (k == "auto" || k.find("automatic") != std::string::npos)
        return "auto";
    if (roll)
        return index == 0 ? "main-roll" : "roll-" + std::to_string(index + 1);
    return index == 0 ? "main" : "tray-" + std::to_string(index + 1);
}

std::vector<uint8_t> QueueDevmode(HANDLE printer, const std::u16string& device) {
    const LONG n =
        DocumentPropertiesW(nullptr, printer, const_cast<LPWSTR>(device.c_str()), nullptr, nullptr, 0);
    if (n < LONG(sizeof(DEVMODEW)))
        return {};
    std::vector<uint8_t> dm(size_t(n), 0);
    if (DocumentPropertiesW(nullptr, printer, const_cast<LPWSTR>(device.c_str()),
                            reinterpret_cast<PDEVMODEW>(dm.data()), nullptr, DM_OUT_BUFFER) != IDOK)
        return {};
    return dm;
}

std::string Inches(long tenths) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", tenths / 254.0);
    return b;
}

} // namespace

std::string Narrow(const WCHAR* s) {
    return s ? vkr::toUtf8(std::u16string(s)) : std::string();
}

std::string ErrorText(DWORD error) {
    static const struct {
        DWORD code;
        const char* text;
    } table[] = {
        {ERROR_FILE_NOT_FOUND, "not found"},
        {ERROR_ACCESS_DENIED, "access denied"},
        {ERROR_INVALID_HANDLE, "invalid handle"},
        {ERROR_NOT_ENOUGH_MEMORY, "out of memory"},
        {ERROR_INVALID_PARAMETER, "invalid parameter"},
        {ERROR_INVALID_DATA, "the driver refused the data"},
        {ERROR_GEN_FAILURE, "the driver refused the page"},
        {ERROR_MOD_NOT_FOUND, "a module cannot be loaded"},
        {ERROR_PROC_NOT_FOUND, "a module lacks a function"},
        {ERROR_CANCELLED, "cancelled"},
        {ERROR_INVALID_PRINTER_NAME, "no such printer"},
    };
    for (const auto& e : table)
        if (e.code == error)
            return e.text;
    return "error " + std::to_string(error);
}

bool ReadQueueCaps(const std::string& queue, QueueCaps& out, std::string& error) {
    out = {};
    out.queue = queue;
    const std::u16string device = Wide(queue);
    OpenQueue q(device);
    if (!q.h()) {
        error = "no printer '" + queue + "' on the machine";
        return false;
    }
    DWORD needed = 0;
    GetPrinterW(q.h(), 2, nullptr, 0, &needed);
    std::vector<BYTE> info(needed ? needed : 1);
    if (needed && GetPrinterW(q.h(), 2, info.data(), needed, &needed))
        out.driver = Narrow(reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pDriverName);

    const std::vector<WORD> paperIds = Values<WORD>(device, DC_PAPERS);
    const std::vector<std::string> paperNames = Names(device, DC_PAPERNAMES, 64);
    const std::vector<POINT> sizes = Values<POINT>(device, DC_PAPERSIZE);
    for (size_t i = 0; i < paperIds.size() && i < paperNames.size() && i < sizes.size(); ++i) {
        // The custom size is offered as the roll's range, not as a paper.
        if (sizes[i].x <= 0 || sizes[i].y <= 0 || paperIds[i] == WORD(kPaperUser))
            continue;
        Paper p{paperIds[i], paperNames[i], sizes[i].x, sizes[i].y,
                PwgName(paperNames[i], sizes[i].x, sizes[i].y)};
        // Two papers of one size are one IPP size: the first keeps it.
        if (std::none_of(out.papers.begin(), out.papers.end(),
                         [&](const Paper& o) { return o.pwg == p.pwg; }))
            out.papers.push_back(std::move(p));
    }
    if (out.papers.empty()) {
        error = "the driver of '" + queue + "' offers no paper";
        return false;
    }
    const std::vector<DWORD> mediumIds = Values<DWORD>(device, DC_MEDIATYPES);
    const std::vector<std::string> mediumNames = Names(device, DC_MEDIATYPENAMES, 64);
    for (size_t i = 0; i < mediumIds.size() && i < mediumNames.size(); ++i)
        out.media.push_back({mediumIds[i], mediumNames[i], Keyword(mediumNames[i])});
    const std::vector<WORD> binIds = Values<WORD>(device, DC_BINS);
    const std::vector<std::string> binNames = Names(device, DC_BINNAMES, 24);
    for (size_t i = 0; i < binIds.size() && i < binNames.size(); ++i)
        out.bins.push_back({binIds[i], binNames[i], SourceKeyword(binNames[i], i)});
    // The count is of pairs, each two LONGs: asked again with room for them.
    const int pairs = DeviceCapabilitiesW(device.c_str(), nullptr, DC_ENUMRESOLUTIONS, nullptr, nullptr);
    if (pairs > 0 && pairs < 256) {
        std::vector<LONG> all(size_t(pairs) * 2 + 1, 0);
        if (DeviceCapabilitiesW(device.c_str(), nullptr, DC_ENUMRESOLUTIONS,
                                reinterpret_cast<LPWSTR>(all.data()), nullptr) == pairs)
            for (int i = 0; i < pairs; ++i)
                if (all[size_t(2 * i)] > 0 && all[size_t(2 * i + 1)] > 0) {
                    std::pair<long, long> r{all[size_t(2 * i)], all[size_t(2 * i + 1)]};
                    if (std::find(out.resolutions.begin(), out.resolutions.end(), r) == out.resolutions.end())
                        out.resolutions.push_back(r);
                }
    }
    std::sort(out.resolutions.begin(), out.resolutions.end(),
              [](const auto& a, const auto& b) { return a.first * a.second < b.first * b.second; });
    if (out.resolutions.empty()) {
        error = "the driver of '" + queue + "' offers no resolution";
        return false;
    }
    const LONG minExtent = DeviceCapabilitiesW(device.c_str(), nullptr, DC_MINEXTENT, nullptr, nullptr);
    const LONG maxExtent = DeviceCapabilitiesW(device.c_str(), nullptr, DC_MAXEXTENT, nullptr, nullptr);
    if (minExtent > 0 && maxExtent > 0) {
        out.minWidth = LOWORD(DWORD(minExtent));
        out.minLength = HIWORD(DWORD(minExtent));
        out.maxWidth = LOWORD(DWORD(maxExtent));
        out.maxLength = HIWORD(DWORD(maxExtent));
    }
    out.colour = DeviceCapabilitiesW(device.c_str(), nullptr, DC_COLORDEVICE, nullptr, nullptr) == 1;
    out.maxCopies = std::max(1, DeviceCapabilitiesW(device.c_str(), nullptr, DC_COPIES, nullptr, nullptr));

    const std::vector<uint8_t> dm = QueueDevmode(q.h(), device);
    if (!dm.empty()) {
        const auto* d = reinterpret_cast<const DEVMODEW*>(dm.data());
        out.defaultPaper = d->dmPaperSize;
        if (d->dmPaperSize == kPaperUser && (d->dmFields & DM_PAPERWIDTH) && (d->dmFields & DM_PAPERLENGTH)) {
            out.defaultWidth = d->dmPaperWidth;
            out.defaultLength = d->dmPaperLength;
        }
        out.defaultMedium = d->dmMediaType;
        out.defaultX = d->dmPrintQuality;
        out.defaultY = d->dmYResolution;
    }
    // The printable area's offsets, as the driver lays the queue's default page out.
    if (HDC ic = CreateICW(nullptr, device.c_str(), nullptr,
                           dm.empty() ? nullptr : reinterpret_cast<const DEVMODEW*>(dm.data()))) {
        const int dpiX = GetDeviceCaps(ic, LOGPIXELSX), dpiY = GetDeviceCaps(ic, LOGPIXELSY);
        const int offX = GetDeviceCaps(ic, PHYSICALOFFSETX), offY = GetDeviceCaps(ic, PHYSICALOFFSETY);
        if (dpiX > 0 && dpiY > 0) {
            out.marginLeftRight = int(int64_t(offX) * 2540 / dpiX);
            out.marginTopBottom = int(int64_t(offY) * 2540 / dpiY);
        }
        DeleteDC(ic);
    }
    return true;
}

std::vector<uint8_t> JobDevmode(HANDLE printer, const QueueCaps& caps, const JobSettings& s,
                                std::string& error) {
    const std::u16string device = Wide(caps.queue);
    std::vector<uint8_t> dm = QueueDevmode(printer, device);
    if (dm.empty()) {
        error = "the driver of '" + caps.queue + "' gives no settings";
        return {};
    }
    auto* d = reinterpret_cast<DEVMODEW*>(dm.data());
    if (s.paper) {
        d->dmPaperSize = short(*s.paper);
        d->dmFields = (d->dmFields | DM_PAPERSIZE) & ~DWORD(DM_PAPERWIDTH | DM_PAPERLENGTH);
        d->dmPaperWidth = d->dmPaperLength = 0;
    } else if (s.customWidth > 0 && s.customLength > 0) {
        d->dmPaperSize = kPaperUser;
        d->dmPaperWidth = short(std::min<long>(s.customWidth, 32767));
        d->dmPaperLength = short(std::min<long>(s.customLength, 32767));
        d->dmFields |= DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH;
    }
    if (s.medium) {
        d->dmMediaType = *s.medium;
        d->dmFields |= DM_MEDIATYPE;
    }
    if (s.bin) {
        d->dmDefaultSource = short(*s.bin);
        d->dmFields |= DM_DEFAULTSOURCE;
    }
    if (s.landscape) {
        d->dmOrientation = short(*s.landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT);
        d->dmFields |= DM_ORIENTATION;
    }
    if (s.colour && caps.colour) {
        d->dmColor = short(*s.colour ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME);
        d->dmFields |= DM_COLOR;
    }
    d->dmCopies = short(std::clamp(s.copies, 1, caps.maxCopies));
    d->dmFields |= DM_COPIES;
    // The driver prints at its chosen mode's resolution: the quality is chosen as its own. A medium
    // without a mode at the asked resolution keeps the driver's choice for that medium.
    if (s.resolution) {
        d->dmPrintQuality = short(s.resolution->first);
        d->dmYResolution = short(s.resolution->second);
        d->dmFields |= DM_PRINTQUALITY | DM_YRESOLUTION;
        std::vector<uint8_t> chosen = dm;
        if (SelectResolution(chosen, printer, device.c_str(), s.resolution->first, s.resolution->second))
            dm = std::move(chosen);
        d = reinterpret_cast<DEVMODEW*>(dm.data());
    }
    std::vector<uint8_t> merged(dm.size() + 4096, 0);
    if (DocumentPropertiesW(nullptr, printer, const_cast<LPWSTR>(device.c_str()),
                            reinterpret_cast<PDEVMODEW>(merged.data()),
                            reinterpret_cast<PDEVMODEW>(dm.data()), DM_IN_BUFFER | DM_OUT_BUFFER) != IDOK) {
        error = "the driver of '" + caps.queue + "' refused the job's settings";
        return {};
    }
    auto* m = reinterpret_cast<DEVMODEW*>(merged.data());
    merged.resize(size_t(m->dmSize) + m->dmDriverExtra);
    // Nobody sits at a preview window for a job from the network: a queue saved with preview on would
    // hold every such job until the preview's wait ran out.
    SetPreviewFlag(merged, false);
    m = reinterpret_cast<DEVMODEW*>(merged.data());
    // The driver holds a custom size to the largest paper it takes: a page cut to it is refused.
    if (!s.paper && s.customWidth > 0 && s.customLength > 0 && m->dmPaperSize == kPaperUser &&
        (m->dmPaperWidth < s.customWidth || m->dmPaperLength < s.customLength)) {
        error = "a page of " + Inches(s.customWidth) + " x " + Inches(s.customLength) +
                " inches is larger than printer '" + caps.queue + "' takes (at most " +
                Inches(m->dmPaperWidth) + " x " + Inches(m->dmPaperLength) + " inches here)";
        return {};
    }
    return merged;
}

} // namespace vkr::printapp
