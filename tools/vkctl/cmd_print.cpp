#include "command.h"
#include "print_drawing.h"
#include "printer_handle.h"
#include "graph_device.h"
#include "queue_settings.h"

#include "vkr/machine.h"
#include "vkr/win/ddiui.h"
#include "vkr/win/gdi.h"
#include "vkr/win/strings.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <map>
#include <optional>
#include <sys/resource.h>
#include <tuple>
#include <vector>

namespace vkr::vkctl {

namespace {

namespace fs = std::filesystem;

constexpr short kCollateTrue = 1;
constexpr short kPaperUser = 256;

// ---- the raw path: bytes as they are ----

void reportJob(HANDLE printer, DWORD job, const std::string& printerName) {
    // The job leaves the queue once its port took it; what stays is held or failed.
    DWORD needed = 0;
    BYTE probe;
    if (!GetJobW(printer, job, 1, &probe, 1, &needed) && needed) {
        std::vector<BYTE> buf(needed);
        if (GetJobW(printer, job, 1, buf.data(), needed, &needed)) {
            auto* info = reinterpret_cast<JOB_INFO_1W*>(buf.data());
            if (info->Status & JOB_STATUS_ERROR)
                throw Failure("job " + std::to_string(job) + " failed and stays in the queue: " +
                              (info->pStatus ? narrow(info->pStatus) : std::string("port error")));
            if (!(info->Status & JOB_STATUS_PRINTED)) {
                std::printf("job %u queued on %s\n", job, printerName.c_str());
                return;
            }
        }
    }
    std::printf("job %u printed on %s\n", job, printerName.c_str());
}

int printRaw(const Args& args) {
    args.expect(1, 1);
    const std::string file = args.positional()[0];
    const std::string printerName = args.required("printer");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw Failure("cannot read " + file);
    Printer printer(printerName, PRINTER_ACCESS_USE);
    std::u16string document = wide(fs::path(file).filename().string());
    DOC_INFO_1W doc{document.data(), nullptr, const_cast<LPWSTR>(u"RAW")};
    DWORD job = StartDocPrinterW(printer.handle(), 1, reinterpret_cast<LPBYTE>(&doc));
    if (!job)
        failLast("printer '" + printerName + "'");
    std::vector<char> chunk(1 << 16);
    bool ok = StartPagePrinter(printer.handle());
    while (ok && in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        DWORD n = static_cast<DWORD>(in.gcount()), written = 0;
        if (n && !WritePrinter(printer.handle(), chunk.data(), n, &written))
            ok = false;
    }
    if (!ok || in.bad()) {
        DWORD error = GetLastError();
        AbortPrinter(printer.handle());
        throw Failure("job " + std::to_string(job) +
                      " not spooled: " + (in.bad() ? "cannot read " + file : errorText(error)));
    }
    if (!EndPagePrinter(printer.handle()) || !EndDocPrinter(printer.handle()))
        failLast("job " + std::to_string(job));
    reportJob(printer.handle(), job, printerName);
    return 0;
}

// ---- the names the driver offers ----

// The driver's answer to a capability: its count and, when the filled call agreed with it, the entries.
struct Answer {
    int count = 0;
    bool filled = false;
    std::vector<BYTE> entries;
};

// The answers of the command being run; each command starts without any (the print benchmark runs many
// in one process, each of which must ask as a print does).
std::map<std::tuple<std::u16string, WORD, size_t>, Answer> answers;

// Each capability is asked of the driver once a command (each call loads its configuration module and
// builds its settings), however often the options, checks and messages read it; counts of none or above
// `most` are not filled in.
const Answer& asked(const std::u16string& device, WORD capability, size_t entryBytes, int most) {
    auto [it, added] = answers.try_emplace({device, capability, entryBytes});
    Answer& a = it->second;
    if (!added)
        return a;
    a.count = DeviceCapabilitiesW(device.c_str(), nullptr, capability, nullptr, nullptr);
    if (a.count <= 0 || a.count > most)
        return a;
    // A trailing zero character behind the last of the names.
    a.entries.assign(size_t(a.count) * entryBytes + sizeof(WCHAR), 0);
    a.filled = DeviceCapabilitiesW(device.c_str(), nullptr, capability, reinterpret_cast<LPWSTR>(a.entries.data()),
                                   nullptr) == a.count;
    return a;
}

std::vector<std::string> names(const std::u16string& device, WORD capability, size_t width) {
    const Answer& a = asked(device, capability, width * sizeof(WCHAR), 4096);
    if (!a.filled)
        return {};
    std::vector<std::string> out;
    for (int i = 0; i < a.count; ++i) {
        const WCHAR* s = reinterpret_cast<const WCHAR*>(a.entries.data()) + size_t(i) * width;
        size_t len = 0;
        while (len < width && s[len])
            ++len;
        out.push_back(narrow(std::u16string(s, len)));
    }
    return out;
}

template <typename T> std::vector<T> values(const std::u16string& device, WORD capability) {
    const Answer& a = asked(device, capability, sizeof(T), 4096);
    if (!a.filled)
        return {};
    std::vector<T> out(static_cast<size_t>(a.count));
    std::memcpy(out.data(), a.entries.data(), out.size() * sizeof(T));
    return out;
}

std::string joined(const std::vector<std::string>& list) {
    std::string s;
    for (const auto& n : list)
        s += (s.empty() ? "" : ", ") + n;
    return s.empty() ? "(none)" : s;
}

std::vector<std::string> resolutionNames(const std::u16string& device) {
    // Each entry is a pair: the count the driver answers is of pairs.
    const Answer& a = asked(device, DC_ENUMRESOLUTIONS, 2 * sizeof(LONG), INT_MAX / int(2 * sizeof(LONG)));
    std::vector<std::string> out;
    if (!a.filled)
        return out;
    const auto* pairs = reinterpret_cast<const LONG*>(a.entries.data());
    for (int i = 0; i < a.count; ++i)
        out.push_back(std::to_string(pairs[size_t(2 * i)]) + "x" + std::to_string(pairs[size_t(2 * i + 1)]));
    return out;
}

// Index of a name in the driver's list (without regard to case); fails with the valid names.
size_t lookup(const std::vector<std::string>& list, const std::string& wanted, const char* what) {
    for (size_t i = 0; i < list.size(); ++i)
        if (lstrcmpiW(wide(list[i]).c_str(), wide(wanted).c_str()) == 0)
            return i;
    throw Failure(std::string("unknown ") + what + " '" + wanted + "'; valid: " + joined(list), 2);
}

// The driver's id of a named paper or media: the name's place in one list gives the id in the other.
template <typename T>
T idOf(const std::u16string& device, WORD nameList, WORD idList, const std::string& wanted,
       const char* what) {
    std::vector<T> ids = values<T>(device, idList);
    size_t i = lookup(names(device, nameList, 64), wanted, what);
    if (i >= ids.size())
        throw Failure(std::string("the printer's driver gives no id for ") + what + " '" + wanted + "'");
    return ids[i];
}

// The driver's configuration module, held while a command works: every call that reaches the driver
// (capabilities, document properties, the document's events) loads it and, unheld, unloads it again
// and loads it afresh the next time.
class HeldConfigModule {
public:
    explicit HeldConfigModule(HANDLE printer) {
        DWORD needed = 0;
        GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
        std::vector<BYTE> buf(needed);
        if (needed && GetPrinterDriverW(printer, nullptr, 2, buf.data(), needed, &needed)) {
            const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(buf.data());
            if (info->pConfigFile && *info->pConfigFile)
                module_ = LoadLibraryW(info->pConfigFile);
        }
    }
    ~HeldConfigModule() {
        if (module_)
            FreeLibrary(module_);
    }
    HeldConfigModule(const HeldConfigModule&) = delete;
    HeldConfigModule& operator=(const HeldConfigModule&) = delete;

private:
    HMODULE module_ = nullptr;
};

// ---- the job's DEVMODE ----

struct JobOptions {
    std::optional<std::string> paper, media, quality, orientation;
    int copies = 1;
    bool collate = false, preview = false;
};

// The queue's DEVMODE; `driverSize`, when given, gets the size of the driver's DEVMODE as it answers it
// (0 or less when it does not), which every merge of the job asks for too.
std::vector<uint8_t> queueDevmode(HANDLE printer, const std::u16string& device, LONG* driverSize = nullptr) {
    std::vector<uint8_t> dm;
    LONG n = DocumentPropertiesW(nullptr, printer, const_cast<LPWSTR>(device.c_str()), nullptr, nullptr, 0);
    if (driverSize)
        *driverSize = n;
    if (n > 0) {
        dm.assign(size_t(n), 0);
        if (DocumentPropertiesW(nullptr, printer, const_cast<LPWSTR>(device.c_str()),
                                reinterpret_cast<PDEVMODEW>(dm.data()), nullptr, DM_OUT_BUFFER) == IDOK)
            return dm;
    }
    DWORD needed = 0;
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> buf(needed);
    if (needed && GetPrinterW(printer, 2, buf.data(), needed, &needed)) {
        const DEVMODEW* q = reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->pDevMode;
        if (q) {
            const auto* b = reinterpret_cast<const uint8_t*>(q);
            return std::vector<uint8_t>(b, b + q->dmSize + q->dmDriverExtra);
        }
    }
    return {};
}

// The driver's name of a medium id.
std::string mediumName(const std::u16string& device, DWORD id) {
    const std::vector<DWORD> ids = values<DWORD>(device, DC_MEDIATYPES);
    const std::vector<std::string> list = names(device, DC_MEDIATYPENAMES, 64);
    const size_t i = size_t(std::find(ids.begin(), ids.end(), id) - ids.begin());
    return i < list.size() ? list[i] : "medium " + std::to_string(id);
}

// The driver's rules may give the job another medium or resolution than asked for (a paper brings its own
// medium with it); the job is refused then, before it starts, rather than printed otherwise.
void refuseWhatTheDriverChanged(const std::u16string& device, const JobOptions& o, const DEVMODEW& asked,
                                const DEVMODEW& got) {
    const std::string paper = o.paper ? " with paper '" + *o.paper + "'" : "";
    const std::string where = " on printer '" + narrow(device) + "'";
    if (o.media && got.dmMediaType != asked.dmMediaType)
        throw Failure("media '" + *o.media + "' is not kept" + paper + where + ": the driver chooses '" +
                          mediumName(device, got.dmMediaType) + "'",
                      2);
    if (o.quality && (got.dmPrintQuality != asked.dmPrintQuality || got.dmYResolution != asked.dmYResolution))
        throw Failure("quality '" + *o.quality + "' is not kept" + paper +
                          (o.media ? " and media '" + *o.media + "'" : "") + where + ": the driver chooses " +
                          std::to_string(got.dmPrintQuality) + "x" + std::to_string(got.dmYResolution),
                      2);
}

// The driver holds a custom size to the largest paper it takes; a page cut to it would be refused by
// the printer or lose its end, so the file is refused before the job starts.
void refuseCutPaper(const std::string& file, const std::string& printerName, const JobOptions& o, long w,
                    long h, const std::vector<uint8_t>& dm) {
    if (o.paper || w <= 0 || h <= 0 || dm.size() < sizeof(DEVMODEW))
        return;
    const auto* d = reinterpret_cast<const DEVMODEW*>(dm.data());
    if (d->dmPaperSize != kPaperUser || !(d->dmFields & DM_PAPERLENGTH) || !(d->dmFields & DM_PAPERWIDTH))
        return;
    if (d->dmPaperLength >= h && d->dmPaperWidth >= w)
        return;
    auto inches = [](long tenths) {
        char b[32];
        std::snprintf(b, sizeof b, "%.2f", tenths / 254.0);
        return std::string(b);
    };
    throw Failure(file + ": a page of " + inches(w) + " x " + inches(h) + " inches is larger than printer '" +
                  printerName + "' takes (at most " + inches(d->dmPaperWidth) + " x " + inches(d->dmPaperLength) +
                  " inches here)");
}

// The queue's DEVMODE with the options set, merged by the driver; `resolutions` are the driver's
// (resolutionNames), read once by the caller.
std::vector<uint8_t> jobDevmode(HANDLE printer, const std::u16string& device, const JobOptions& o,
                                long paperWidthTenths, long paperLengthTenths,
                                const std::vector<std::string>& resolutions) {
    LONG need = 0;
    std::vector<uint8_t> dm = queueDevmode(printer, device, &need);
    // A shorter public part than this program knows grows to it, the driver's private part behind it.
    const DEVMODEW* q = dm.size() >= offsetof(DEVMODEW, dmFields) + sizeof(DWORD)
                            ? reinterpret_cast<const DEVMODEW*>(dm.data())
                            : nullptr;
    if (!q || q->dmSize < sizeof(DEVMODEW) || size_t(q->dmSize) + q->dmDriverExtra > dm.size()) {
        const size_t pub = q ? std::min<size_t>(q->dmSize, dm.size()) : 0;
        const size_t extra = q && pub + q->dmDriverExtra <= dm.size() ? q->dmDriverExtra : 0;
        std::vector<uint8_t> grown(sizeof(DEVMODEW) + extra, 0);
        std::memcpy(grown.data(), dm.data(), std::min(pub, sizeof(DEVMODEW)));
        if (extra)
            std::memcpy(grown.data() + sizeof(DEVMODEW), dm.data() + pub, extra);
        auto* g = reinterpret_cast<DEVMODEW*>(grown.data());
        g->dmSize = sizeof(DEVMODEW);
        g->dmDriverExtra = WORD(extra);
        if (!q)
            g->dmSpecVersion = DM_SPECVERSION;
        dm = std::move(grown);
    }
    auto* d = reinterpret_cast<DEVMODEW*>(dm.data());
    if (o.paper) {
        d->dmPaperSize = short(idOf<WORD>(device, DC_PAPERNAMES, DC_PAPERS, *o.paper, "paper"));
        d->dmFields = (d->dmFields | DM_PAPERSIZE) & ~DWORD(DM_PAPERWIDTH | DM_PAPERLENGTH);
        d->dmPaperWidth = d->dmPaperLength = 0;
    } else if (paperWidthTenths > 0 && paperLengthTenths > 0) {
        // The paper of the first source, as the driver's custom size.
        d->dmPaperSize = kPaperUser;
        d->dmPaperWidth = short(std::min<long>(paperWidthTenths, 32767));
        d->dmPaperLength = short(std::min<long>(paperLengthTenths, 32767));
        d->dmFields |= DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH;
    }
    if (o.media) {
        d->dmMediaType = idOf<DWORD>(device, DC_MEDIATYPENAMES, DC_MEDIATYPES, *o.media, "media");
        d->dmFields |= DM_MEDIATYPE;
    }
    if (o.quality) {
        const std::vector<std::string>& list = resolutions;
        size_t i = lookup(list, *o.quality, "quality");
        long x = 0, y = 0;
        std::sscanf(list[i].c_str(), "%ldx%ld", &x, &y);
        d->dmPrintQuality = short(x);
        d->dmYResolution = short(y);
        d->dmFields |= DM_PRINTQUALITY | DM_YRESOLUTION;
        // The driver prints at its chosen mode's resolution, so the quality is chosen as its own.
        if (!SelectResolution(dm, printer, device.c_str(), x, y))
            throw Failure("quality '" + list[i] + "' is not offered for media '" +
                              (o.media ? *o.media : mediumName(device, d->dmMediaType)) + "' on printer '" +
                              narrow(device) + "'",
                          2);
        d = reinterpret_cast<DEVMODEW*>(dm.data());
    }
    if (o.orientation) {
        size_t i = lookup({"portrait", "landscape"}, *o.orientation, "orientation");
        d->dmOrientation = short(i == 0 ? DMORIENT_PORTRAIT : DMORIENT_LANDSCAPE);
        d->dmFields |= DM_ORIENTATION;
    }
    d->dmCopies = short(o.copies);
    d->dmCollate = o.collate ? kCollateTrue : 0;
    d->dmFields |= DM_COPIES | DM_COLLATE;
    SetPreviewFlag(dm, o.preview);
    std::vector<uint8_t> merged(dm.size() + 4096, 0);
    if (need > 0 && size_t(need) > merged.size())
        merged.resize(size_t(need));
    if (need > 0 &&
        DocumentPropertiesW(nullptr, printer, const_cast<LPWSTR>(device.c_str()),
                            reinterpret_cast<PDEVMODEW>(merged.data()),
                            reinterpret_cast<PDEVMODEW>(dm.data()), DM_IN_BUFFER | DM_OUT_BUFFER) == IDOK) {
        auto* m = reinterpret_cast<DEVMODEW*>(merged.data());
        merged.resize(size_t(m->dmSize) + m->dmDriverExtra);
        refuseWhatTheDriverChanged(device, o, *reinterpret_cast<const DEVMODEW*>(dm.data()), *m);
        return merged;
    }
    return dm;
}

// The dots of the printer's largest page at its finest resolution: no picture drawn on a page of it can
// show more pixels.
uint64_t usablePixels(const std::u16string& device, const std::vector<std::string>& resolutions) {
    const LONG extent = DeviceCapabilitiesW(device.c_str(), nullptr, DC_MAXEXTENT, nullptr, nullptr);
    uint64_t finest = 0;
    for (const std::string& r : resolutions) {
        long x = 0, y = 0;
        if (std::sscanf(r.c_str(), "%ldx%ld", &x, &y) == 2 && x > 0 && y > 0)
            finest = std::max<uint64_t>(finest, uint64_t(x) * uint64_t(y));
    }
    const uint64_t w = uint64_t(LOWORD(DWORD(extent))), l = uint64_t(HIWORD(DWORD(extent)));
    if (extent <= 0 || !w || !l || !finest)
        return kUsablePicturePixels;
    return std::max<uint64_t>(1, w * l * finest / (254 * 254));
}

// ---- what the queue prints ----

// A small page of the driver's custom size, as a file's own size is given: a named paper would bring
// its own medium and quality and undo the ones tried.
constexpr long kTrialPageTenths = 254;

// The settings the driver keeps and whose blank page its job road prints; the reason otherwise.
bool prints(HANDLE printer, const std::u16string& device, const JobOptions& o, long w, long h,
            const std::vector<std::string>& resolutions, std::vector<uint8_t>* got = nullptr) {
    std::vector<uint8_t> dm;
    try {
        dm = jobDevmode(printer, device, o, w, h, resolutions);
    } catch (const Failure&) {
        return false;
    }
    if (got)
        *got = dm;
    return TrialPrint(printer, device, dm.empty() ? nullptr : reinterpret_cast<const DEVMODEW*>(dm.data()));
}

std::string qualityOf(const std::vector<uint8_t>& dm) {
    const auto* d = reinterpret_cast<const DEVMODEW*>(dm.data());
    return std::to_string(d->dmPrintQuality) + "x" + std::to_string(d->dmYResolution);
}

// The driver refused a page: when a blank page of the job's settings is refused too and one of the
// queue's own settings prints, those settings are the reason (the driver keeps a quality that its job
// road has no mode for), and the words name them; empty otherwise. Tried only once a page failed, as
// each trial costs a job's set-up.
std::string refusedSettings(HANDLE printer, const std::u16string& device, const JobOptions& o,
                            const std::vector<uint8_t>& dm, const std::vector<std::string>& resolutions) {
    if (dm.size() < sizeof(DEVMODEW) ||
        prints(printer, device, o, kTrialPageTenths, kTrialPageTenths, resolutions) ||
        !prints(printer, device, JobOptions{}, kTrialPageTenths, kTrialPageTenths, resolutions))
        return {};
    const auto* d = reinterpret_cast<const DEVMODEW*>(dm.data());
    return "quality " + qualityOf(dm) + " does not print on media '" + mediumName(device, d->dmMediaType) +
           "' on printer '" + narrow(device) + "'";
}

// Offers only what prints: each medium with the qualities the driver keeps for it and its job road
// prints (a trial page each, its data dropped), and the papers with the medium and quality they bring.
int listOptions(const Args& args) {
    args.expect(0, 0);
    const std::string printerName = args.required("printer");
    answers.clear();
    Printer printer(printerName, PRINTER_ACCESS_USE);
    const HeldConfigModule held(printer.handle());
    const std::u16string device = wide(printerName);
    const std::vector<std::string> media = names(device, DC_MEDIATYPENAMES, 64);
    const std::vector<std::string> qualities = resolutionNames(device);
    std::vector<std::string> printable, all;
    std::vector<std::pair<std::string, std::vector<std::string>>> byMedium;
    for (const std::string& m : media) {
        std::vector<std::string> q;
        for (const std::string& r : qualities) {
            JobOptions o;
            o.media = m;
            o.quality = r;
            if (prints(printer.handle(), device, o, kTrialPageTenths, kTrialPageTenths, qualities))
                q.push_back(r);
        }
        if (q.empty())
            continue;
        printable.push_back(m);
        for (const std::string& r : q)
            if (std::find(all.begin(), all.end(), r) == all.end())
                all.push_back(r);
        byMedium.emplace_back(m, std::move(q));
    }
    // A named paper prints on the medium and at the quality its rule chooses.
    std::vector<std::string> papers;
    std::vector<std::pair<std::string, std::vector<std::string>>> brought;
    for (const std::string& p : names(device, DC_PAPERNAMES, 64)) {
        JobOptions o;
        o.paper = p;
        std::vector<uint8_t> dm;
        if (!prints(printer.handle(), device, o, 0, 0, qualities, &dm) || dm.size() < sizeof(DEVMODEW))
            continue;
        papers.push_back(p);
        const std::string what =
            mediumName(device, reinterpret_cast<const DEVMODEW*>(dm.data())->dmMediaType) + " at " + qualityOf(dm);
        auto same = std::find_if(brought.begin(), brought.end(), [&](const auto& b) { return b.first == what; });
        if (same == brought.end())
            brought.emplace_back(what, std::vector<std::string>{p});
        else
            same->second.push_back(p);
    }
    std::printf("paper: %s\n", joined(papers).c_str());
    for (const auto& [what, list] : brought)
        std::printf("  %s: on %s, whatever --media and --quality say\n",
                    list.size() == papers.size() ? "every named paper" : joined(list).c_str(), what.c_str());
    std::printf("media: %s\n", joined(printable).c_str());
    std::printf("quality: %s\n", joined(all).c_str());
    // Media whose qualities differ from the whole list, grouped by their list.
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> groups;
    for (const auto& [m, q] : byMedium) {
        if (q == all)
            continue;
        auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& x) { return x.first == q; });
        if (g == groups.end())
            groups.emplace_back(q, std::vector<std::string>{m});
        else
            g->second.push_back(m);
    }
    for (const auto& [q, list] : groups)
        std::printf("  quality on %s: %s\n", joined(list).c_str(), joined(q).c_str());
    std::printf("orientation: portrait, landscape\nfit: fit, fill, actual\n");
    return 0;
}

// ---- drawing ----

using Box = PrintBox;

Box place(const Box& box, double w, double h, const std::string& fit) {
    return PlaceSource(box, w, h, fit);
}

void fail(const std::string& what) {
    throw Failure(what + ": " + errorText(GetLastError()));
}

// A drawing's failure: the platform's reason after it where the DC refused.
void drawn(bool ok, const DrawError& e) {
    if (ok)
        return;
    if (e.refused)
        fail(e.what);
    throw Failure(e.what);
}

// A picture let go after its check is decoded again for its page, and let go after it.
void drawPicture(HDC dc, const Picture& p, const Box& to) {
    Picture scratch;
    std::string why;
    const Picture* pixels = PicturePixels(p, scratch, why);
    if (!pixels)
        throw Failure(p.file.string() + ": " + why);
    DrawError e;
    drawn(DrawPicture(dc, *pixels, to, e), e);
}

void drawPdfPage(HDC dc, const PdfDocument& pdf, int page, const Box& box, const std::string& fit) {
    DrawError e;
    drawn(DrawPdfPage(dc, pdf, page, box, fit, e), e);
}

COLORREF colourOf(uint32_t rgb) {
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

struct GdiObject {
    HGDIOBJ h;
    ~GdiObject() {
        if (h)
            DeleteObject(h);
    }
};

// The driver failed the label's page for a barcode it could not draw; which one it does not say, so a
// page of one barcode names it and a page of several names them all.
std::string barcodeRefusal(const PrintSource& s) {
    std::vector<std::string> named;
    for (const LabelItem& it : s.label.items) {
        if (it.kind != LabelItem::Barcode)
            continue;
        const bool digits = !it.text.empty() && std::all_of(it.text.begin(), it.text.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
        const auto characters = std::count_if(it.text.begin(), it.text.end(),
                                              [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
        named.push_back("'" + it.face + "' of " + std::to_string(characters) +
                        (digits ? " digits" : " characters") + " (line " + std::to_string(it.line) + ")");
    }
    if (named.size() == 1)
        return "barcode " + named[0] + " does not fit the label";
    std::string all;
    for (const std::string& n : named)
        all += (all.empty() ? "" : ", ") + n;
    return "a barcode does not fit the label: one of " + all;
}

void drawLabel(HDC dc, const PrintSource& s) {
    const int dpiX = GetDeviceCaps(dc, LOGPIXELSX), dpiY = GetDeviceCaps(dc, LOGPIXELSY);
    // A picture drawn smaller than it is goes out at the size it is drawn, once for each size: the page
    // keeps every image's pixels until it is printed.
    std::map<std::tuple<std::string, long, long>, Picture> shrunk;
    SetBkMode(dc, TRANSPARENT);
    for (const LabelItem& it : s.label.items) {
        const long x = it.x.dots(dpiX), y = it.y.dots(dpiY);
        const std::string where = s.path.string() + ":" + std::to_string(it.line);
        switch (it.kind) {
        case LabelItem::Text:
        case LabelItem::Barcode: {
            LOGFONTW lf{};
            const bool barcode = it.kind == LabelItem::Barcode;
            lf.lfHeight = -LONG(barcode ? it.h.dots(dpiY) : it.size.dots(dpiY));
            lf.lfWeight = it.bold ? FW_BOLD : FW_NORMAL;
            lf.lfItalic = it.italic ? 1 : 0;
            lf.lfEscapement = lf.lfOrientation = LONG(std::lround(it.angle * 10));
            std::u16string face = wide(barcode ? it.face : it.font);
            std::memcpy(lf.lfFaceName, face.c_str(), (face.size() + 1) * sizeof(WCHAR));
            GdiObject font{CreateFontIndirectW(&lf)};
            if (!font.h)
                fail(where + ": cannot make the font");
            HGDIOBJ old = SelectObject(dc, font.h);
            SetTextColor(dc, barcode ? RGB(0, 0, 0) : colourOf(it.colour));
            UINT align = TA_TOP | (it.align == LabelItem::Centre  ? TA_CENTER
                                   : it.align == LabelItem::Right ? TA_RIGHT
                                                                  : TA_LEFT);
            SetTextAlign(dc, align);
            std::u16string text = wide(it.text);
            BOOL ok = TextOutW(dc, int(x), int(y), text.c_str(), int(text.size()));
            SelectObject(dc, old);
            if (!ok)
                fail(where + ": cannot draw the text");
            break;
        }
        case LabelItem::Image: {
            const Picture& p = s.labelPictures.at(it.text);
            Box box{x, y, std::max(1L, it.w.dots(dpiX)), std::max(1L, it.h.dots(dpiY))};
            Box to = place(box, p.width * dpiX / p.dpiX, p.height * dpiY / p.dpiY, it.fit);
            const Picture* pixels = &p;
            if (to.width < p.width && to.height < p.height) {
                auto key = std::make_tuple(it.text, to.width, to.height);
                auto small = shrunk.find(key);
                if (small == shrunk.end()) {
                    Picture scratch;
                    std::string why;
                    const Picture* whole = PicturePixels(p, scratch, why);
                    if (!whole)
                        throw Failure(p.file.string() + ": " + why);
                    small = shrunk.emplace(key, ShrinkPicture(*whole, to.width, to.height)).first;
                }
                pixels = &small->second;
            }
            int saved = SaveDC(dc);
            IntersectClipRect(dc, int(box.left), int(box.top), int(box.left + box.width),
                              int(box.top + box.height));
            drawPicture(dc, *pixels, to);
            RestoreDC(dc, saved);
            break;
        }
        case LabelItem::Line:
        case LabelItem::Box: {
            GdiObject pen{CreatePen(PS_SOLID, int(std::max(1L, it.width.dots(dpiX))), colourOf(it.colour))};
            GdiObject brush{it.fill ? CreateSolidBrush(colourOf(*it.fill)) : nullptr};
            HGDIOBJ oldPen = SelectObject(dc, pen.h);
            HGDIOBJ oldBrush = SelectObject(dc, brush.h ? brush.h : GetStockObject(NULL_BRUSH));
            BOOL ok = TRUE;
            if (it.kind == LabelItem::Line) {
                ok = MoveToEx(dc, int(x), int(y), nullptr) &&
                     LineTo(dc, int(it.w.dots(dpiX)), int(it.h.dots(dpiY)));
            } else {
                ok = Rectangle(dc, int(x), int(y), int(x + it.w.dots(dpiX)), int(y + it.h.dots(dpiY)));
            }
            SelectObject(dc, oldPen);
            SelectObject(dc, oldBrush);
            if (!ok)
                fail(where + ": cannot draw");
            break;
        }
        }
    }
}

struct Dc {
    HDC h = nullptr;
    bool inDoc = false;
    ~Dc() {
        if (inDoc)
            AbortDoc(h);
        if (h)
            DeleteDC(h);
    }
};

// A print allocates and frees the same large blocks again and again (each settings object's lists, a
// page's bands): kept in the heap when freed rather than mapped afresh, their pages are not faulted in
// and cleared once more each time. Blocks above 32 MB, a large picture's, still go back when freed.
void keepFreedBlocks() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // Where the page's bands, pictures and spooled copies are taken from; not under a bound of the
    // process's memory, which the part left unused would count against (a picture above 32 MB is mapped
    // on its own beside it).
    rlimit as{}, data{};
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur == RLIM_INFINITY && getrlimit(RLIMIT_DATA, &data) == 0 &&
        data.rlim_cur == RLIM_INFINITY)
        GrowHeapInLargePages(128 << 20);
}

int run(const Args& args) {
    keepFreedBlocks();
    if (args.flag("raw"))
        return printRaw(args);
    if (args.flag("list-options"))
        return listOptions(args);
    args.expect(1, 1000);
    const std::string printerName = args.required("printer");
    JobOptions o;
    o.paper = args.option("paper");
    o.media = args.option("media");
    o.quality = args.option("quality");
    o.orientation = args.option("orientation");
    o.copies = int(args.number("copies", 1, 999).value_or(1));
    o.collate = args.flag("collate");
    o.preview = args.flag("preview");
    const std::string fit = args.option("fit").value_or("fit");
    if (fit != "fit" && fit != "fill" && fit != "actual")
        throw Failure("unknown fit '" + fit + "'; valid: fit, fill, actual", 2);
    const std::string pages = args.option("pages").value_or("");

    answers.clear();
    Printer printer(printerName, PRINTER_ACCESS_USE);
    const HeldConfigModule held(printer.handle());
    const std::u16string device = wide(printerName);
    // Everything is read and checked before the job starts; pictures beyond the budget are decoded
    // again when drawn.
    PictureBudget budget;
    // The machine's setting "vkctl_picture_keep_bytes" makes the budget smaller, never larger, so that a
    // test shows its effect with small pictures.
    budget.keepBytes = vkr::machine::bytesSetting("vkctl_picture_keep_bytes", budget.keepBytes);
    // The driver's resolutions, read once for the pictures' bound and the quality asked.
    const std::vector<std::string> resolutions = resolutionNames(device);
    budget.usablePixels = usablePixels(device, resolutions);
    std::vector<PrintSource> sources(args.positional().size());
    for (size_t i = 0; i < sources.size(); ++i) {
        std::string error;
        bool loaded = false;
        try {
            loaded = LoadSource(args.positional()[i], pages, sources[i], error, &budget);
        } catch (const std::bad_alloc&) {
            error = args.positional()[i] + ": out of memory";
        }
        if (!loaded)
            throw Failure(error);
    }
    bool labels = std::any_of(sources.begin(), sources.end(),
                              [](const PrintSource& s) { return s.kind == PrintSource::LabelFile; });
    if (labels) {
        QueueSettings queue = ReadQueueSettings(nullptr, printer.handle(), device.c_str());
        for (const PrintSource& s : sources)
            for (const LabelItem& it : s.label.items)
                if (it.kind == LabelItem::Barcode &&
                    std::none_of(queue.barcodeFonts.begin(), queue.barcodeFonts.end(),
                                 [&](const QueueBarcodeFont& f) {
                                     return lstrcmpiW(f.face.c_str(), wide(it.face).c_str()) == 0;
                                 }))
                    throw Failure(s.path.string() + ":" + std::to_string(it.line) + ": '" + it.face +
                                  "' is not a barcode font of printer '" + printerName + "'");
    }
    long paperW = sources[0].widthTenths, paperH = sources[0].heightTenths;
    if (sources[0].kind == PrintSource::LabelFile && (!paperW || !paperH)) {
        // A label measured in printer dots: at the queue's resolution.
        std::vector<uint8_t> q = queueDevmode(printer.handle(), device);
        int dpi = 360;
        if (q.size() >= offsetof(DEVMODEW, dmYResolution)) {
            auto* d = reinterpret_cast<DEVMODEW*>(q.data());
            if ((d->dmFields & DM_PRINTQUALITY) && d->dmPrintQuality > 0)
                dpi = d->dmPrintQuality;
        }
        paperW = std::lround(sources[0].label.width.dots(dpi) * 254.0 / dpi);
        paperH = std::lround(sources[0].label.height.dots(dpi) * 254.0 / dpi);
    }
    std::vector<uint8_t> dm = jobDevmode(printer.handle(), device, o, paperW, paperH, resolutions);
    refuseCutPaper(sources[0].path.string(), printerName, o, paperW, paperH, dm);
    if (o.preview && !ReadQueueSettings(dm.empty() ? nullptr : reinterpret_cast<const DEVMODEW*>(dm.data()),
                                        printer.handle(), device.c_str())
                          .preview)
        throw Failure("printer '" + printerName +
                      "' takes no --preview: its driver's settings have no preview switch");

    Dc dc;
    dc.h = CreateDCW(nullptr, device.c_str(), nullptr,
                     dm.empty() ? nullptr : reinterpret_cast<const DEVMODEW*>(dm.data()));
    if (!dc.h)
        fail("cannot open printer '" + printerName + "'");
    std::u16string docName = wide(sources.size() == 1 ? sources[0].path.filename().string()
                                                      : std::to_string(sources.size()) + " files");
    DOCINFOW di{};
    di.cbSize = sizeof di;
    di.lpszDocName = docName.c_str();
    int job = StartDocW(dc.h, &di);
    if (job <= 0) {
        // The graphics module answers these when the job engine the data file names cannot take the job.
        const DWORD e = GetLastError();
        if (e == ERROR_MOD_NOT_FOUND || e == ERROR_PROC_NOT_FOUND)
            throw Failure("cannot start the job on '" + printerName + "': the job engine cannot be loaded");
        if (e == ERROR_GEN_FAILURE)
            throw Failure("cannot start the job on '" + printerName + "': the job engine refused the job");
        fail("cannot start the job on '" + printerName + "'");
    }
    dc.inDoc = true;
    const Box page{0, 0, GetDeviceCaps(dc.h, HORZRES), GetDeviceCaps(dc.h, VERTRES)};
    const int dpiX = GetDeviceCaps(dc.h, LOGPIXELSX), dpiY = GetDeviceCaps(dc.h, LOGPIXELSY);
    int pageNumber = 0;
    auto onePage = [&](const PrintSource& s, const std::string& what, auto&& draw) {
        ++pageNumber;
        const std::string head = "page " + std::to_string(pageNumber) + " (" + what + ") not printed";
        if (StartPage(dc.h) <= 0)
            fail("page " + std::to_string(pageNumber) + " (" + what + ") not started");
        // What the drawing says is said of its page and file.
        try {
            draw();
        } catch (const std::bad_alloc&) {
            throw Failure(head + ": out of memory");
        } catch (const Failure& f) {
            throw Failure(head + ": " + f.what(), f.status());
        }
        if (EndPage(dc.h) <= 0) {
            const DWORD e = GetLastError();
            if (e == ERROR_INVALID_DATA && s.kind == PrintSource::LabelFile)
                throw Failure(head + ": " + barcodeRefusal(s));
            if (e == ERROR_GEN_FAILURE && pageNumber == 1) {
                AbortDoc(dc.h);
                dc.inDoc = false;
                const std::string why = refusedSettings(printer.handle(), device, o, dm, resolutions);
                if (!why.empty())
                    throw Failure(head + ": " + why + ": " + errorText(e), 2);
            }
            SetLastError(e);
            fail(head);
        }
    };
    for (PrintSource& s : sources) {
        const std::string name = s.path.string();
        switch (s.kind) {
        case PrintSource::PictureFile:
            onePage(s, name, [&] {
                drawPicture(dc.h, s.picture,
                            place(page, s.picture.width * dpiX / s.picture.dpiX,
                                  s.picture.height * dpiY / s.picture.dpiY, fit));
                // The page holds its own copy of the pixels now: let go before the page is printed, the
                // job engine's bands take the same memory instead of fresh pages.
                s.picture.Release();
            });
            break;
        case PrintSource::PdfFile:
            for (int p : s.pdfPages)
                onePage(s, name + " page " + std::to_string(p + 1),
                        [&] { drawPdfPage(dc.h, *s.pdf, p, page, fit); });
            break;
        case PrintSource::LabelFile:
            onePage(s, name, [&] { drawLabel(dc.h, s); });
            break;
        }
    }
    if (EndDoc(dc.h) <= 0) {
        dc.inDoc = false;
        fail("job " + std::to_string(job) + " not finished");
    }
    dc.inDoc = false;
    reportJob(printer.handle(), DWORD(job), printerName);
    return 0;
}

} // namespace

const Command printCommand{
    "print",
    "print FILE... --printer NAME [--paper P] [--media M] [--quality XxY] [--copies N] [--collate]\n"
    "            [--orientation portrait|landscape] [--preview] [--fit fit|fill|actual] [--pages 1-3,5]\n"
    "       print --list-options --printer NAME\n"
    "       print --raw FILE --printer NAME",
    "print PNG and JPEG pictures, PDF documents and label files as one job (--raw: send a file's bytes)",
    {"printer", "paper", "media", "quality", "copies", "orientation", "fit", "pages"},
    {"raw", "collate", "preview", "list-options"},
    run};

} // namespace vkr::vkctl
