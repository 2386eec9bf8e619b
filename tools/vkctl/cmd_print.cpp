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
#include <fcntl.h>
#include <malloc.h>
#include <map>
#include <mutex>
#include <optional>
#include <signal.h>
#include <sys/resource.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace vkr::vkctl {

namespace {

namespace fs = std::filesystem;

constexpr short kCollateTrue = 1;
constexpr short kPaperUser = 256;

// The printer named, else the user's default printer.
std::string printerOf(const Args& args) {
    if (auto named = args.option("printer"))
        return *named;
    WCHAR name[256];
    DWORD cch = 256;
    if (GetDefaultPrinterW(name, &cch))
        return narrow(name);
    throw Failure("no --printer given and no default printer (vkctl default NAME sets one)", 2);
}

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
    const std::string printerName = printerOf(args);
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

// What the command's printer offers of a kind ("paper", "media", "quality"): the names that print, as
// `--list-options` shows them; empty where no command set it, and the driver's whole list is said then.
std::vector<std::string> offeredNames(const std::string& what);

// Index of a name in the driver's list (without regard to case); fails with the valid names.
size_t lookup(const std::vector<std::string>& list, const std::string& wanted, const char* what) {
    for (size_t i = 0; i < list.size(); ++i)
        if (lstrcmpiW(wide(list[i]).c_str(), wide(wanted).c_str()) == 0)
            return i;
    const std::vector<std::string> valid = offeredNames(what);
    throw Failure(std::string("unknown ") + what + " '" + wanted +
                      "'; valid: " + joined(valid.empty() ? list : valid),
                  2);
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

std::string inches(long tenths, const char* format = "%.2f") {
    char b[32];
    std::snprintf(b, sizeof b, format, tenths / 254.0);
    return b;
}

// The driver holds a custom size to the largest paper it takes: true when it cut the job's paper of
// w x h, with what it took instead.
bool cutByDriver(const JobOptions& o, long w, long h, const std::vector<uint8_t>& dm, long& mostW,
                 long& mostL) {
    if (o.paper || w <= 0 || h <= 0 || dm.size() < sizeof(DEVMODEW))
        return false;
    const auto* d = reinterpret_cast<const DEVMODEW*>(dm.data());
    if (d->dmPaperSize != kPaperUser || !(d->dmFields & DM_PAPERLENGTH) || !(d->dmFields & DM_PAPERWIDTH))
        return false;
    mostW = d->dmPaperWidth;
    mostL = d->dmPaperLength;
    return mostL < h || mostW < w;
}

// A page cut to what the driver takes would be refused by the printer or lose its end, so the file is
// refused before the job starts.
[[noreturn]] void refuseCutPaper(const std::string& file, const std::string& printerName, long w, long h,
                                 long mostW, long mostL, const std::string& hint) {
    throw Failure(file + ": a page of " + inches(w) + " x " + inches(h) + " inches is larger than printer '" +
                  printerName + "' takes (at most " + inches(mostW) + " x " + inches(mostL) +
                  " inches here)" + hint);
}

// The most the driver takes across (or along) the feed: what it cut a paper to, else its largest paper.
long mostAcross(const std::u16string& device, long asked, long took, bool along) {
    if (took < asked)
        return took;
    const LONG extent = DeviceCapabilitiesW(device.c_str(), nullptr, DC_MAXEXTENT, nullptr, nullptr);
    const long most = extent > 0 ? long(along ? HIWORD(DWORD(extent)) : LOWORD(DWORD(extent))) : 0;
    return most > 0 ? most : took;
}

bool landscape(const JobOptions& o) {
    return o.orientation && lstrcmpiW(wide(*o.orientation).c_str(), u"landscape") == 0;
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
    // The driver merges the DEVMODE as its pages do; a named paper brings its own medium and quality.
    auto merge = [&](const std::vector<uint8_t>& in) {
        std::vector<uint8_t> out(in.size() + 4096, 0);
        if (need > 0 && size_t(need) > out.size())
            out.resize(size_t(need));
        if (need <= 0 || DocumentPropertiesW(nullptr, printer, const_cast<LPWSTR>(device.c_str()),
                                             reinterpret_cast<PDEVMODEW>(out.data()),
                                             reinterpret_cast<PDEVMODEW>(const_cast<uint8_t*>(in.data())),
                                             DM_IN_BUFFER | DM_OUT_BUFFER) != IDOK)
            return std::vector<uint8_t>{};
        auto* m = reinterpret_cast<DEVMODEW*>(out.data());
        out.resize(size_t(m->dmSize) + m->dmDriverExtra);
        return out;
    };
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
    std::vector<uint8_t> merged = merge(dm);
    if (merged.size() < sizeof(DEVMODEW))
        return dm;
    refuseWhatTheDriverChanged(device, o, *reinterpret_cast<const DEVMODEW*>(dm.data()),
                               *reinterpret_cast<const DEVMODEW*>(merged.data()));
    return merged;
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

// The queue's default medium, as its settings name it, in 0.1 mm across and along the feed.
bool defaultMedium(HANDLE printer, const std::u16string& device, long& width, long& length) {
    const std::vector<uint8_t> q = queueDevmode(printer, device);
    if (q.size() < offsetof(DEVMODEW, dmScale))
        return false;
    const auto* d = reinterpret_cast<const DEVMODEW*>(q.data());
    if (d->dmPaperSize == kPaperUser || !(d->dmFields & DM_PAPERSIZE)) {
        width = d->dmPaperWidth;
        length = d->dmPaperLength;
        return (d->dmFields & DM_PAPERWIDTH) && (d->dmFields & DM_PAPERLENGTH) && width > 0 && length > 0;
    }
    const std::vector<WORD> ids = values<WORD>(device, DC_PAPERS);
    const std::vector<POINT> sizes = values<POINT>(device, DC_PAPERSIZE);
    for (size_t i = 0; i < ids.size() && i < sizes.size(); ++i)
        if (short(ids[i]) == d->dmPaperSize) {
            width = sizes[i].x;
            length = sizes[i].y;
            return width > 0 && length > 0;
        }
    return false;
}

// ---- the options a user keeps for a printer ----

// The user's own default settings of the printer, kept by the spooler for the user as the driver's
// DEVMODE, and the printer's own; empty when there are none.
std::vector<uint8_t> printerDevmode(HANDLE printer, DWORD level) {
    DWORD needed = 0;
    GetPrinterW(printer, level, nullptr, 0, &needed);
    std::vector<BYTE> buf(needed);
    if (!needed || !GetPrinterW(printer, level, buf.data(), needed, &needed))
        return {};
    const DEVMODEW* d = level == 9 ? reinterpret_cast<PRINTER_INFO_9W*>(buf.data())->pDevMode
                                   : reinterpret_cast<PRINTER_INFO_8W*>(buf.data())->pDevMode;
    if (!d || d->dmSize < offsetof(DEVMODEW, dmCollate) + sizeof(short))
        return {};
    const auto* b = reinterpret_cast<const uint8_t*>(d);
    return std::vector<uint8_t>(b, b + d->dmSize + d->dmDriverExtra);
}

// The options the user saved: what the user's settings change of the printer's own.
JobOptions savedOptions(HANDLE printer, const std::u16string& device) {
    JobOptions o;
    const std::vector<uint8_t> mine = printerDevmode(printer, 9), its = printerDevmode(printer, 8);
    if (mine.empty() || its.empty())
        return o;
    const auto* u = reinterpret_cast<const DEVMODEW*>(mine.data());
    const auto* p = reinterpret_cast<const DEVMODEW*>(its.data());
    if (u->dmPaperSize != p->dmPaperSize && u->dmPaperSize != kPaperUser) {
        const std::vector<WORD> ids = values<WORD>(device, DC_PAPERS);
        const std::vector<std::string> list = names(device, DC_PAPERNAMES, 64);
        for (size_t i = 0; i < ids.size() && i < list.size(); ++i)
            if (short(ids[i]) == u->dmPaperSize)
                o.paper = list[i];
    }
    if (u->dmMediaType != p->dmMediaType)
        o.media = mediumName(device, u->dmMediaType);
    if (u->dmPrintQuality != p->dmPrintQuality || u->dmYResolution != p->dmYResolution)
        o.quality = std::to_string(u->dmPrintQuality) + "x" + std::to_string(u->dmYResolution);
    if (u->dmOrientation != p->dmOrientation)
        o.orientation = u->dmOrientation == DMORIENT_LANDSCAPE ? "landscape" : "portrait";
    if (u->dmCopies > 1)
        o.copies = u->dmCopies;
    o.collate = u->dmCollate == kCollateTrue;
    return o;
}

std::string optionsText(const JobOptions& o) {
    std::string s;
    auto add = [&](const char* key, const std::string& value) {
        s += (s.empty() ? "" : ", ") + (key + ("=" + value));
    };
    if (o.paper)
        add("paper", *o.paper);
    if (o.media)
        add("media", *o.media);
    if (o.quality)
        add("quality", *o.quality);
    if (o.orientation)
        add("orientation", *o.orientation);
    if (o.copies > 1)
        add("copies", std::to_string(o.copies));
    if (o.collate)
        add("collate", "yes");
    return s.empty() ? "(none)" : s;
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
    const std::string medium = mediumName(device, d->dmMediaType);
    std::vector<std::string> valid;
    for (const std::string& q : resolutions) {
        JobOptions t;
        t.media = medium;
        t.quality = q;
        if (prints(printer, device, t, kTrialPageTenths, kTrialPageTenths, resolutions))
            valid.push_back(q);
    }
    if (valid.empty())
        return "media '" + medium + "' does not print on printer '" + narrow(device) +
               "' (valid: " + joined(offeredNames("media")) + ")";
    return "quality " + qualityOf(dm) + " does not print on media '" + medium + "' on printer '" +
           narrow(device) + "' (valid: " + joined(valid) + ")";
}

// What prints on a printer: each medium with the qualities the driver keeps for it and its job road
// prints (a trial page each, its data dropped), and the papers, each with the medium and quality it
// starts on. `--list-options`, the valid names of a refusal and the options offered come from it.
struct Offer {
    std::vector<std::string> papers, media, qualities;
    std::vector<std::pair<std::string, std::vector<std::string>>> byMedium;
    std::vector<std::pair<std::string, std::vector<std::string>>> paperStarts; // "medium at quality": papers
};

Offer offerOf(HANDLE printer, const std::u16string& device) {
    Offer out;
    const std::vector<std::string> qualities = resolutionNames(device);
    for (const std::string& m : names(device, DC_MEDIATYPENAMES, 64)) {
        std::vector<std::string> q;
        for (const std::string& r : qualities) {
            JobOptions o;
            o.media = m;
            o.quality = r;
            if (prints(printer, device, o, kTrialPageTenths, kTrialPageTenths, qualities))
                q.push_back(r);
        }
        if (q.empty())
            continue;
        out.media.push_back(m);
        for (const std::string& r : q)
            if (std::find(out.qualities.begin(), out.qualities.end(), r) == out.qualities.end())
                out.qualities.push_back(r);
        out.byMedium.emplace_back(m, std::move(q));
    }
    for (const std::string& p : names(device, DC_PAPERNAMES, 64)) {
        JobOptions o;
        o.paper = p;
        std::vector<uint8_t> dm;
        if (!prints(printer, device, o, 0, 0, qualities, &dm) || dm.size() < sizeof(DEVMODEW))
            continue;
        out.papers.push_back(p);
        const std::string what =
            mediumName(device, reinterpret_cast<const DEVMODEW*>(dm.data())->dmMediaType) + " at " + qualityOf(dm);
        auto same = std::find_if(out.paperStarts.begin(), out.paperStarts.end(),
                                 [&](const auto& b) { return b.first == what; });
        if (same == out.paperStarts.end())
            out.paperStarts.emplace_back(what, std::vector<std::string>{p});
        else
            same->second.push_back(p);
    }
    return out;
}

// The printer whose offer a refusal of an unknown name lists, and that offer once it was worked out:
// only once a name is refused, as its trials cost a job's set-up each.
struct OfferedIn {
    HANDLE printer = nullptr;
    std::u16string device;
    std::optional<Offer> offer;
    bool working = false;
} offeredIn;

void offerInRefusals(HANDLE printer, const std::u16string& device) {
    offeredIn = {printer, device, std::nullopt, false};
}

std::vector<std::string> offeredNames(const std::string& what) {
    if (!offeredIn.printer || offeredIn.working || (what != "paper" && what != "media" && what != "quality"))
        return {};
    if (!offeredIn.offer) {
        offeredIn.working = true;
        offeredIn.offer = offerOf(offeredIn.printer, offeredIn.device);
        offeredIn.working = false;
    }
    const Offer& o = *offeredIn.offer;
    return what == "paper" ? o.papers : what == "media" ? o.media : o.qualities;
}

int listOptions(const Args& args) {
    args.expect(0, 0);
    const std::string printerName = printerOf(args);
    answers.clear();
    Printer printer(printerName, PRINTER_ACCESS_USE);
    const HeldConfigModule held(printer.handle());
    const std::u16string device = wide(printerName);
    offerInRefusals(nullptr, {});
    const Offer offer = offerOf(printer.handle(), device);
    std::printf("paper: %s\n", joined(offer.papers).c_str());
    for (const auto& [what, list] : offer.paperStarts)
        std::printf("  %s: on %s, whatever --media and --quality say\n",
                    list.size() == offer.papers.size() ? "every named paper" : joined(list).c_str(),
                    what.c_str());
    std::printf("media: %s\n", joined(offer.media).c_str());
    std::printf("quality: %s\n", joined(offer.qualities).c_str());
    // Media whose qualities differ from the whole list, grouped by their list.
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> groups;
    for (const auto& [m, q] : offer.byMedium) {
        if (q == offer.qualities)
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
    std::printf("saved: %s\n", optionsText(savedOptions(printer.handle(), device)).c_str());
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

// Ctrl-C, a hang-up or a kill ends a print as the spooler's cancel does. Before the job starts nothing
// is left to undo and the process ends at once; once it has started, the job is cancelled in the queue
// (a job being spooled stops taking data, so the driver aborts it) and the print ends with "cancelled".
// The handler only writes the signal to a pipe: a thread of its own does the work.
class CancelOnSignal {
public:
    explicit CancelOnSignal(std::string printer) : printer_(std::move(printer)) {
        if (pipe2(pipe_, O_CLOEXEC) != 0)
            return;
        watcher_ = std::thread([this] { watch(); });
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        for (size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], &sa, &old_[i]);
    }
    ~CancelOnSignal() {
        if (!watcher_.joinable())
            return;
        for (size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], &old_[i], nullptr);
        const char quit = 0;
        (void)!write(pipe_[1], &quit, 1);
        watcher_.join();
        close(pipe_[0]);
        close(pipe_[1]);
        pipe_[0] = pipe_[1] = -1;
    }
    CancelOnSignal(const CancelOnSignal&) = delete;
    CancelOnSignal& operator=(const CancelOnSignal&) = delete;

    // From here on a signal cancels the job instead of ending the process.
    void jobStarting() {
        std::lock_guard lock(m_);
        starting_ = true;
    }
    void jobStarted(DWORD job) {
        std::lock_guard lock(m_);
        job_ = job;
        if (signal_)
            cancelJob();
    }
    // The signal that came, or 0.
    int signalled() {
        std::lock_guard lock(m_);
        return signal_;
    }
    // Fails with "cancelled" when a signal came.
    void check() {
        if (const int sig = signalled())
            throw Failure("cancelled", 128 + sig);
    }

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    static void onSignal(int sig) {
        const char c = char(sig);
        (void)!write(pipe_[1], &c, 1);
    }
    void watch() {
        for (;;) {
            char c = 0;
            const ssize_t n = read(pipe_[0], &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || c == 0)
                return;
            std::lock_guard lock(m_);
            if (signal_)
                continue;
            signal_ = c;
            if (!starting_) {
                static const char said[] = "vkctl print: cancelled\n";
                (void)!write(2, said, sizeof said - 1);
                _exit(128 + c);
            }
            if (job_)
                cancelJob();
        }
    }
    void cancelJob() {
        HANDLE h = nullptr;
        std::u16string name = wide(printer_);
        if (OpenPrinterW(name.data(), &h, nullptr)) {
            SetJobW(h, job_, 0, nullptr, JOB_CONTROL_CANCEL);
            ClosePrinter(h);
        }
    }

    static inline int pipe_[2] = {-1, -1};
    std::string printer_;
    std::thread watcher_;
    struct sigaction old_[3]{};
    std::mutex m_;
    bool starting_ = false;
    DWORD job_ = 0;
    int signal_ = 0;
};

int printDocuments(const Args& args, CancelOnSignal& cancel, const std::string& printerName);

// How long the driver holds a previewed job for an answer, as a person reads it.
std::string previewWait() {
    const uint32_t ms = PreviewAnswerMilliseconds();
    if (ms >= 60000 && ms % 60000 == 0)
        return std::to_string(ms / 60000) + " min";
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

// The driver holds the job until the person prints or cancels in the preview window; without a display
// the window is there all the same, and vkctl window drives it (with one too).
void sayPreviewWait(int job, const std::u16string& docName) {
    const char* display = std::getenv("DISPLAY");
    const std::string j = std::to_string(job), title = "ORVEX Print Preview - " + narrow(docName);
    if (display && *display)
        std::printf(
            "job %s waits for its preview on the display (up to %s): print or cancel it there, or drive "
            "its window with vkctl window:\n",
            j.c_str(), previewWait().c_str());
    else
        std::printf("job %s waits for its preview (up to %s); without a display, drive its window with vkctl "
                    "window:\n",
                    j.c_str(), previewWait().c_str());
    std::printf(
        "  vkctl window list                           shows the preview \"%s\" and its handle, WINDOW\n"
        "  vkctl window png WINDOW FILE                a picture of its pages\n"
        "  vkctl window close WINDOW                   asks whether to print, then\n"
        "  vkctl window click --dialog 32025 --id 1    prints the job (--id 2 cancels it)\n",
        title.c_str());
    std::fflush(stdout);
}

int run(const Args& args) {
    keepFreedBlocks();
    if (args.flag("raw"))
        return printRaw(args);
    if (args.flag("list-options"))
        return listOptions(args);
    args.expect(1, 1000);
    const std::string printerName = printerOf(args);
    CancelOnSignal cancel(printerName);
    try {
        return printDocuments(args, cancel, printerName);
    } catch (const Failure&) {
        // What failed after a signal failed because the job was cancelled.
        cancel.check();
        throw;
    }
}

int printDocuments(const Args& args, CancelOnSignal& cancel, const std::string& printerName) {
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
    offerInRefusals(printer.handle(), device);
    // What the command line leaves out, the user's saved options say.
    {
        const JobOptions saved = savedOptions(printer.handle(), device);
        for (auto [mine, kept] : {std::pair{&o.paper, &saved.paper},
                                  {&o.media, &saved.media},
                                  {&o.quality, &saved.quality},
                                  {&o.orientation, &saved.orientation}})
            if (!*mine)
                *mine = *kept;
        if (!args.option("copies"))
            o.copies = saved.copies;
        o.collate = o.collate || saved.collate;
    }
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
    // A picture smaller than a tenth of a millimetre still has a paper of its own: without one the
    // queue's named paper would bring its medium and undo the one asked for.
    if (sources[0].kind != PrintSource::LabelFile) {
        paperW = std::max(1L, paperW);
        paperH = std::max(1L, paperH);
    }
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
    // A landscape page lies across the paper: the paper's width is the page's height.
    const long ownW = paperW, ownH = paperH;
    if (landscape(o))
        std::swap(paperW, paperH);
    std::vector<uint8_t> dm = jobDevmode(printer.handle(), device, o, paperW, paperH, resolutions);
    std::string fitted;
    if (long mostW = 0, mostL = 0; cutByDriver(o, paperW, paperH, dm, mostW, mostL)) {
        // Larger than the roll takes: onto the queue's default medium, as a print dialog does; a label
        // is drawn in its own measures and is not scaled.
        const bool label = sources[0].kind == PrintSource::LabelFile;
        long mediumW = 0, mediumL = 0;
        FittedPaper f;
        if (label || !defaultMedium(printer.handle(), device, mediumW, mediumL) ||
            !FitOntoMedium(double(paperW), double(paperH),
                           double(std::min(mediumW, mostAcross(device, paperW, mostW, false))),
                           double(std::min(mediumL, mostAcross(device, paperH, mostL, true))), fit,
                           !o.orientation, f))
            refuseCutPaper(sources[0].path.string(), printerName, paperW, paperH, mostW, mostL,
                           label ? "" : "; use --paper or --fit");
        if (f.turned)
            o.orientation = "landscape";
        const long fitW = std::max(1L, std::lround(f.width)), fitL = std::max(1L, std::lround(f.length));
        dm = jobDevmode(printer.handle(), device, o, fitW, fitL, resolutions);
        if (long w = 0, l = 0; cutByDriver(o, fitW, fitL, dm, w, l))
            refuseCutPaper(sources[0].path.string(), printerName, paperW, paperH, mostW, mostL, "");
        fitted = sources[0].path.string() + ": " + inches(ownW) + " x " + inches(ownH) + " in" +
                 (f.turned ? " turned and" : "") + (fit == "fill" ? " filled to " : " fitted to ") +
                 inches(fitW, "%.1f") + " x " + inches(fitL, "%.1f") + " in";
    }
    if (o.preview && !ReadQueueSettings(dm.empty() ? nullptr : reinterpret_cast<const DEVMODEW*>(dm.data()),
                                        printer.handle(), device.c_str())
                          .preview)
        throw Failure("printer '" + printerName +
                      "' takes no --preview: its driver's settings have no preview switch");

    if (!fitted.empty())
        std::printf("%s\n", fitted.c_str());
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
    cancel.jobStarting();
    int job = StartDocW(dc.h, &di);
    if (job > 0)
        cancel.jobStarted(DWORD(job));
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
        cancel.check();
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
    // A job cancelled while its last page was drawn ends as the driver ends an aborted one.
    cancel.check();
    const std::string waited = o.preview ? previewWait() : "";
    if (o.preview)
        sayPreviewWait(job, docName);
    if (EndDoc(dc.h) <= 0) {
        dc.inDoc = false;
        const DWORD e = GetLastError();
        cancel.check();
        if (o.preview && e == ERROR_CANCELLED)
            throw Failure("job " + std::to_string(job) + " cancelled in its preview; nothing printed");
        if (o.preview && e == ERROR_TIMEOUT)
            throw Failure("job " + std::to_string(job) + " cancelled: no answer from its preview within " +
                          waited + "; nothing printed");
        SetLastError(e);
        fail("job " + std::to_string(job) + " not finished");
    }
    dc.inDoc = false;
    cancel.check();
    reportJob(printer.handle(), DWORD(job), printerName);
    return 0;
}

} // namespace

// vkctl options PRINTER [KEY=VALUE...] [--reset]: the user's saved options of a printer, kept as the
// user's own default settings of the printer, so that every program that prints there starts from them.
int SavedOptionsCommand(const Args& args) {
    args.expect(1, 100);
    const std::string printerName = args.positional()[0];
    answers.clear();
    Printer printer(printerName, PRINTER_ACCESS_USE);
    const HeldConfigModule held(printer.handle());
    const std::u16string device = wide(printerName);
    offerInRefusals(printer.handle(), device);
    if (args.flag("reset")) {
        PRINTER_INFO_9W none{nullptr};
        if (!SetPrinterW(printer.handle(), 9, reinterpret_cast<LPBYTE>(&none), 0))
            failLast("cannot clear the saved options of '" + printerName + "'");
        std::printf("saved options of %s: (none)\n", printerName.c_str());
        return 0;
    }
    JobOptions o = savedOptions(printer.handle(), device);
    if (args.positional().size() > 1) {
        for (size_t i = 1; i < args.positional().size(); ++i) {
            const std::string& word = args.positional()[i];
            const size_t eq = word.find('=');
            const std::string key = word.substr(0, eq),
                              value = eq == std::string::npos ? "" : word.substr(eq + 1);
            if (eq == std::string::npos || value.empty())
                throw Failure("'" + word + "' is not KEY=VALUE", 2);
            if (key == "paper")
                o.paper = value;
            else if (key == "media")
                o.media = value;
            else if (key == "quality")
                o.quality = value;
            else if (key == "orientation")
                o.orientation = value;
            else if (key == "copies") {
                char* end = nullptr;
                const long n = std::strtol(value.c_str(), &end, 10);
                if (*end || n < 1 || n > 999)
                    throw Failure("copies must be a number from 1 to 999, not '" + value + "'", 2);
                o.copies = int(n);
            } else if (key == "collate") {
                if (value != "yes" && value != "no")
                    throw Failure("collate is yes or no, not '" + value + "'", 2);
                o.collate = value == "yes";
            } else
                throw Failure("unknown option '" + key +
                                  "'; valid: paper, media, quality, orientation, copies, collate",
                              2);
        }
        // Checked as a print checks them, the driver merging them into the user's settings.
        // Without a paper named, the default medium's size as the driver's custom size, as a print of a
        // file's own size is: the named paper would bring its own medium and quality.
        long width = 0, length = 0;
        if (o.paper || !defaultMedium(printer.handle(), device, width, length))
            width = length = 0;
        std::vector<uint8_t> dm =
            jobDevmode(printer.handle(), device, o, width, length, resolutionNames(device));
        if (dm.size() < sizeof(DEVMODEW))
            throw Failure("the driver of '" + printerName + "' gives no settings to keep");
        PRINTER_INFO_9W mine{reinterpret_cast<DEVMODEW*>(dm.data())};
        if (!SetPrinterW(printer.handle(), 9, reinterpret_cast<LPBYTE>(&mine), 0))
            failLast("cannot save the options of '" + printerName + "'");
        o = savedOptions(printer.handle(), device);
    }
    std::printf("saved options of %s: %s\n", printerName.c_str(), optionsText(o).c_str());
    return 0;
}

const Command printCommand{
    "print",
    "print FILE... [--printer NAME] [--paper P] [--media M] [--quality XxY] [--copies N] [--collate]\n"
    "            [--orientation portrait|landscape] [--preview] [--fit fit|fill|actual] [--pages 1-3,5]\n"
    "       print --list-options [--printer NAME]\n"
    "       print --raw FILE [--printer NAME]",
    "print PNG and JPEG pictures, PDF documents and label files as one job (--raw: send a file's bytes) on "
    "the\n"
    "printer named or the default one, with the options saved for it (vkctl options); a picture or page "
    "wider\n"
    "than the roll is fitted onto the queue's default medium, turned when that shows it larger",
    {"printer", "paper", "media", "quality", "copies", "orientation", "fit", "pages"},
    {"raw", "collate", "preview", "list-options"},
    run};

} // namespace vkr::vkctl
