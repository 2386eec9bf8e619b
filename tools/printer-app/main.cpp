// vkr-printer-app: every queue of the machine VKR_MACHINE names as an IPP Everywhere printer, over
// PAPPL's main loop and its sub-commands (server, add, delete, devices, drivers, jobs, submit, status,
// shutdown). The printers listen on loopback only; DNS-SD is off unless `-o dnssd=on` asks for it.
#include "app.h"

#include "vkr/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/ddiui.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

namespace vkr::printapp {

namespace {

namespace fs = std::filesystem;

constexpr int kDefaultPort = 8632;

std::mutex queuesLock;
std::map<std::string, std::unique_ptr<QueueData>> queues;

struct DriverEntry {
    std::string name, description, deviceId;
};
std::vector<DriverEntry> driverEntries;
std::vector<pappl_pr_driver_t> drivers;

std::string DriverName(const std::string& model) {
    std::string k;
    for (unsigned char c : model)
        k += std::isalnum(c) ? char(std::tolower(c)) : '-';
    return k;
}

template <class Call> std::vector<BYTE> Enumerated(DWORD& returned, Call call) {
    std::vector<BYTE> buf;
    DWORD needed = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        returned = 0;
        if (call(buf.empty() ? nullptr : buf.data(), DWORD(buf.size()), &needed, &returned))
            return buf;
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            break;
        buf.assign(needed, 0);
    }
    returned = 0;
    return {};
}

struct QueueEntry {
    std::string name, driver;
};

std::vector<QueueEntry> MachineQueues() {
    DWORD n = 0;
    std::vector<BYTE> buf = Enumerated(n, [](BYTE* b, DWORD size, DWORD* needed, DWORD* returned) {
        return EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, b, size, needed, returned);
    });
    std::vector<QueueEntry> out;
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
    for (DWORD i = 0; i < n; ++i)
        out.push_back({Narrow(info[i].pPrinterName), Narrow(info[i].pDriverName)});
    return out;
}

// One PAPPL driver per model the machine has a driver of.
void ReadDrivers() {
    DWORD n = 0;
    std::vector<BYTE> buf = Enumerated(n, [](BYTE* b, DWORD size, DWORD* needed, DWORD* returned) {
        return EnumPrinterDriversW(nullptr, nullptr, 2, b, size, needed, returned);
    });
    const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(buf.data());
    for (DWORD i = 0; i < n; ++i) {
        const std::string model = Narrow(info[i].pName);
        if (model.empty() || std::any_of(driverEntries.begin(), driverEntries.end(),
                                         [&](const DriverEntry& d) { return d.description == model; }))
            continue;
        driverEntries.push_back({DriverName(model), model, "MFG:VK;MDL:" + model + ";CMD:VKR;"});
    }
    drivers.clear();
    for (const DriverEntry& d : driverEntries)
        drivers.push_back({d.name.c_str(), d.description.c_str(), d.deviceId.c_str(), nullptr});
}

const char* AutoAdd(const char*, const char*, const char* deviceId, void*) {
    for (const DriverEntry& d : driverEntries)
        if (deviceId && std::strstr(deviceId, ("MDL:" + d.description + ";").c_str()))
            return d.name.c_str();
    return driverEntries.empty() ? nullptr : driverEntries.front().name.c_str();
}

// How old a status may be when a client asks; the machine's setting "printer_app_status_ms" makes it
// shorter, so that a test sees a change at once.
std::chrono::milliseconds StatusMaxAge() {
    static const std::chrono::milliseconds age = [] {
        const std::string v = vkr::machine::setting("printer_app_status_ms");
        char* end = nullptr;
        const long ms = v.empty() ? -1 : std::strtol(v.c_str(), &end, 10);
        return ms >= 0 && ms < kStatusMaxAge.count() * 1000 && end && !*end
                   ? std::chrono::milliseconds(ms)
                   : std::chrono::milliseconds(kStatusMaxAge);
    }();
    return age;
}

bool StatusCallback(pappl_printer_t* printer) {
    if (QueueData* q = QueueOf(printer))
        q->status->Apply(printer, StatusMaxAge());
    return true;
}

// The printer has nothing to show: identifying it is logged.
void Identify(pappl_printer_t* printer, pappl_identify_actions_t, const char* message) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify-Printer: %s", message ? message : "");
}

bool DriverCallback(pappl_system_t* system, const char* driverName, const char* uri, const char*,
                    pappl_pr_driver_data_t* data, ipp_t** attrs, void*) {
    const std::string queue = QueueOfUri(uri);
    std::string why;
    QueueData* q = queue.empty() ? nullptr : Queue(queue, why);
    if (!q) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Printer of driver '%s' at '%s' not added: %s", driverName,
                 uri ? uri : "", queue.empty() ? "the address names no queue (vkr://QUEUE)" : why.c_str());
        return false;
    }
    FillDriverData(*q, data);
    // What IPP Everywhere asks for beyond what PAPPL says: the driver does its own colour (the intent is
    // always "auto"), one-sided sheets, no preferred-attributes answer; overrides of page ranges are
    // the documents' own (print_job.cpp).
    *attrs = ippNew();
    ippAddBoolean(*attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
    static const char* const overrides[] = {"document-number", "pages"};
    ippAddStrings(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "overrides-supported", 2, nullptr, overrides);
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr, "auto");
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported", nullptr,
                 "auto");
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back", nullptr,
                 "normal");
    return true;
}

// The printers stand for the machine's queues and are made afresh at each start: nothing to save.
bool SaveNothing(pappl_system_t*, void*) {
    return true;
}

// Printers whose settings changed (web pages, Set-Printer-Attributes); their default medium is written
// back to the queue from the timer, outside the locks PAPPL holds while it tells of the change.
std::mutex changedLock;
std::vector<pappl_printer_t*> changed;

void Changed(pappl_system_t*, pappl_printer_t* printer, pappl_job_t*, pappl_event_t event, void*) {
    if (!printer || !(event & PAPPL_EVENT_PRINTER_CONFIG_CHANGED))
        return;
    std::lock_guard<std::mutex> l(changedLock);
    if (std::find(changed.begin(), changed.end(), printer) == changed.end())
        changed.push_back(printer);
}

// The driver's resolution PAPPL takes for a print quality (the resolutions are coarsest first).
size_t ResolutionOfQuality(ipp_quality_t quality, size_t count) {
    return quality == IPP_QUALITY_DRAFT ? 0 : quality == IPP_QUALITY_HIGH ? count - 1 : count / 2;
}

// The print quality whose resolution the queue's is; normal for one that is none of them.
ipp_quality_t QualityOfResolution(const QueueCaps& c) {
    for (ipp_quality_t q : {IPP_QUALITY_NORMAL, IPP_QUALITY_DRAFT, IPP_QUALITY_HIGH})
        if (c.resolutions[ResolutionOfQuality(q, c.resolutions.size())] ==
            std::make_pair(c.defaultX, c.defaultY))
            return q;
    return IPP_QUALITY_NORMAL;
}

// The printer's default medium and resolution (or print quality) as the user's own defaults of the
// queue, which every print of the machine starts from, when they differ from what the queue has.
void WriteBackDefaults(pappl_printer_t* printer) {
    QueueData* q = QueueOf(printer);
    pappl_pr_driver_data_t d;
    if (!q || !papplPrinterGetDriverData(printer, &d))
        return;
    const pappl_media_col_t& m = d.media_default;
    JobSettings s;
    for (const Paper& p : q->caps.papers)
        if (p.pwg == m.size_name)
            s.paper = p.id;
    if (!s.paper) {
        s.customWidth = std::lround(m.size_width / 10.0);
        s.customLength = std::lround(m.size_length / 10.0);
    }
    for (const Medium& t : q->caps.media)
        if (t.keyword == m.type)
            s.medium = t.id;
    const bool samePaper =
        s.paper ? *s.paper == WORD(q->caps.defaultPaper)
                : s.customWidth == q->caps.defaultWidth && s.customLength == q->caps.defaultLength;
    // A quality chosen picks its resolution; else the resolution chosen is the queue's.
    if (d.quality_default != q->quality)
        s.resolution =
            q->caps.resolutions[ResolutionOfQuality(d.quality_default, q->caps.resolutions.size())];
    else if (d.x_default != q->x || d.y_default != q->y)
        s.resolution = std::make_pair(long(d.x_default), long(d.y_default));
    if (samePaper && (!s.medium || *s.medium == q->caps.defaultMedium) && !s.resolution)
        return;
    std::lock_guard<std::mutex> driver(DriverLock());
    std::u16string name = vkr::toUtf16(q->caps.queue);
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (!OpenPrinterW(name.data(), &h, &access))
        return;
    std::string why;
    std::vector<uint8_t> dm = JobDevmode(h, q->caps, s, why);
    PRINTER_INFO_9W info{reinterpret_cast<DEVMODEW*>(dm.data())};
    if (dm.empty() || !SetPrinterW(h, 9, reinterpret_cast<LPBYTE>(&info), 0)) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "The printer's defaults are not the queue's: %s",
                        dm.empty() ? why.c_str() : ErrorText(GetLastError()).c_str());
    } else {
        const auto* merged = reinterpret_cast<const DEVMODEW*>(dm.data());
        q->caps.defaultPaper = merged->dmPaperSize;
        q->caps.defaultWidth = s.paper ? 0 : merged->dmPaperWidth;
        q->caps.defaultLength = s.paper ? 0 : merged->dmPaperLength;
        q->caps.defaultMedium = merged->dmMediaType;
        q->caps.defaultX = merged->dmPrintQuality;
        q->caps.defaultY = merged->dmYResolution;
        q->quality = d.quality_default;
        q->x = d.x_default;
        q->y = d.y_default;
        // The resolution offered follows a quality chosen (a change PAPPL tells of, with nothing to do).
        if (s.resolution && (q->x != q->caps.defaultX || q->y != q->caps.defaultY))
            for (int i = 0; i < d.num_resolution; ++i)
                if (d.x_resolution[i] == q->caps.defaultX && d.y_resolution[i] == q->caps.defaultY) {
                    q->x = d.x_default = d.x_resolution[i];
                    q->y = d.y_default = d.y_resolution[i];
                    papplPrinterSetDriverDefaults(printer, &d, 0, nullptr);
                }
        papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO,
                        "Default medium '%s' at %ldx%ld dpi is the queue's own now.", m.size_name,
                        q->caps.defaultX, q->caps.defaultY);
    }
    ClosePrinter(h);
}

// PAPPL's own timer, in its main loop (so it never outlives the system): changed defaults go to the
// queue, and while a printer prints its status is read at the status monitor's pace (PAPPL asks only
// when idle).
bool EveryFewSeconds(pappl_system_t* system, void*) {
    std::vector<pappl_printer_t*> now;
    {
        std::lock_guard<std::mutex> l(changedLock);
        now.swap(changed);
    }
    for (pappl_printer_t* printer : now)
        WriteBackDefaults(printer);
    papplSystemIteratePrinters(
        system,
        [](pappl_printer_t* printer, void*) {
            if (papplPrinterGetNumberOfActiveJobs(printer) > 0)
                if (QueueData* q = QueueOf(printer))
                    q->status->Apply(printer, kStatusPollPeriod - std::chrono::seconds(1));
        },
        nullptr);
    return true;
}

const char* Option(int n, cups_option_t* options, const char* name, const char* fallback) {
    const char* v = cupsGetOption(name, n, options);
    return v && *v ? v : fallback;
}

pappl_system_t* MakeSystem(int numOptions, cups_option_t* options, void*) {
    const fs::path machine = vkr::machine::root();
    std::error_code ec;
    fs::create_directories(machine / "log", ec);
    const std::string port = Option(numOptions, options, "server-port", std::to_string(kDefaultPort).c_str());
    const std::string spool =
        Option(numOptions, options, "spool-directory", (machine / "run" / "printer-app-spool").c_str());
    fs::create_directories(spool, ec);
    const std::string log =
        Option(numOptions, options, "log-file", (machine / "log" / "vkr-printer-app.log").c_str());
    const std::string level = Option(numOptions, options, "log-level", "info");
    const pappl_loglevel_t logLevel = level == "debug"   ? PAPPL_LOGLEVEL_DEBUG
                                      : level == "warn"  ? PAPPL_LOGLEVEL_WARN
                                      : level == "error" ? PAPPL_LOGLEVEL_ERROR
                                                         : PAPPL_LOGLEVEL_INFO;
    const bool dnssd = std::strcmp(Option(numOptions, options, "dnssd", "off"), "on") == 0;
    char* end = nullptr;
    const long portNumber = std::strtol(port.c_str(), &end, 10);
    if (*end || portNumber <= 0 || portNumber > 65535) {
        std::fprintf(stderr, "vkr-printer-app: bad server-port '%s'\n", port.c_str());
        return nullptr;
    }
    pappl_system_t* system = papplSystemCreate(
        pappl_soptions_t(PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_NO_TLS),
        "VK-R Printer Application", int(portNumber), "_print,_universal", spool.c_str(), log.c_str(),
        logLevel, nullptr, false);
    if (!system)
        return nullptr;
    papplSystemSetHostName(system, "localhost");
    // Every page of the web interface ends with it (PAPPL does not check for none).
    papplSystemSetFooterHTML(system, "VK-R printer application");
    if (!papplSystemAddListeners(system, "localhost")) {
        std::fprintf(stderr, "vkr-printer-app: cannot listen on localhost:%ld\n", portNumber);
        papplSystemDelete(system);
        return nullptr;
    }
    papplSystemSetSaveCallback(system, SaveNothing, nullptr);
    papplSystemSetPrinterDrivers(system, int(drivers.size()), drivers.data(), AutoAdd, nullptr,
                                 DriverCallback, nullptr);
    for (const char* type : {"application/pdf", "image/png", "image/jpeg"})
        papplSystemAddMIMEFilter(system, type, kRawFormat, PrintDocument, nullptr);
    if (!dnssd)
        papplSystemSetDNSSDName(system, nullptr);
    int made = 0;
    for (const QueueEntry& e : MachineQueues()) {
        const auto d = std::find_if(driverEntries.begin(), driverEntries.end(),
                                    [&](const DriverEntry& x) { return x.description == e.driver; });
        if (d == driverEntries.end()) {
            papplLog(system, PAPPL_LOGLEVEL_WARN, "Queue '%s' has no driver of the family ('%s').",
                     e.name.c_str(), e.driver.c_str());
            continue;
        }
        pappl_printer_t* printer = papplPrinterCreate(system, 0, e.name.c_str(), d->name.c_str(),
                                                      d->deviceId.c_str(), UriOfQueue(e.name).c_str());
        if (!printer) {
            std::fprintf(stderr, "vkr-printer-app: queue '%s' is not offered (see %s)\n", e.name.c_str(),
                         log.c_str());
            continue;
        }
        if (!dnssd)
            papplPrinterSetDNSSDName(printer, nullptr);
        // The web pages show the supplies from the start, before any client asked for the attributes.
        if (QueueData* q = QueueOf(printer))
            q->status->Apply(printer, StatusMaxAge());
        ++made;
    }
    std::fprintf(stderr, "vkr-printer-app: %d queue%s of %s at ipp://localhost:%ld/ipp/print/NAME\n", made,
                 made == 1 ? "" : "s", machine.c_str(), portNumber);
    papplSystemSetEventCallback(system, Changed, nullptr);
    papplSystemAddTimerCallback(system, 0, int(kStatusPollPeriod.count()), EveryFewSeconds, nullptr);
    return system;
}

void Usage(void*) {
    std::printf("Usage: vkr-printer-app SUB-COMMAND [OPTIONS] [FILES]\n"
                "Offers each queue of the machine VKR_MACHINE as an IPP Everywhere printer on localhost.\n"
                "  server -o server-port=PORT [-o log-file=FILE] [-o log-level=LEVEL] [-o dnssd=on]\n"
                "  add, delete, devices, drivers, jobs, submit, status, shutdown: PAPPL's sub-commands\n");
}

} // namespace

std::mutex& DriverLock() {
    static std::mutex m;
    return m;
}

QueueData* Queue(const std::string& name, std::string& error) {
    std::lock_guard<std::mutex> l(queuesLock);
    auto it = queues.find(name);
    if (it != queues.end())
        return it->second.get();
    auto q = std::make_unique<QueueData>();
    {
        std::lock_guard<std::mutex> driver(DriverLock());
        if (!ReadQueueCaps(name, q->caps, error))
            return nullptr;
    }
    q->status = std::make_unique<QueueStatus>(name);
    return queues.emplace(name, std::move(q)).first->second.get();
}

QueueData* QueueOf(pappl_printer_t* printer) {
    pappl_pr_driver_data_t data;
    if (!printer || !papplPrinterGetDriverData(printer, &data))
        return nullptr;
    return static_cast<QueueData*>(data.extension);
}

std::string QueueOfUri(const char* uri) {
    char scheme[32], user[256], host[256], resource[1024];
    int port = 0;
    if (!uri ||
        httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, user, sizeof user, host, sizeof host,
                        &port, resource, sizeof resource) < HTTP_URI_STATUS_OK ||
        std::strcmp(scheme, "vkr") != 0)
        return {};
    return host;
}

std::string UriOfQueue(const std::string& queue) {
    char uri[1024];
    httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof uri, "vkr", nullptr, queue.c_str(), 0, "/");
    return uri;
}

void FillDriverData(QueueData& q, pappl_pr_driver_data_t* d) {
    const QueueCaps& c = q.caps;
    auto keep = [&](std::string s) {
        q.strings.push_back(std::move(s));
        return q.strings.back().c_str();
    };
    d->extension = &q;
    d->identify_cb = Identify;
    d->printfile_cb = PrintRawFile;
    d->rstartjob_cb = RasterStartJob;
    d->rstartpage_cb = RasterStartPage;
    d->rwriteline_cb = RasterWriteLine;
    d->rendpage_cb = RasterEndPage;
    d->rendjob_cb = RasterEndJob;
    d->status_cb = StatusCallback;
    d->testpage_cb = PrintTestPage;
    d->format = kRawFormat;
    std::snprintf(d->make_and_model, sizeof d->make_and_model, "%s", c.driver.c_str());
    const std::u16string device = vkr::toUtf16(c.queue);
    d->ppm = std::max(1, DeviceCapabilitiesW(device.c_str(), nullptr, DC_PRINTRATEPPM, nullptr, nullptr));
    d->ppm_color = c.colour ? d->ppm : 0;
    d->kind = PAPPL_KIND_LABEL;
    d->has_supplies = true;
    d->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    d->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    d->orient_default = IPP_ORIENT_PORTRAIT;
    d->color_supported = c.colour
                             ? PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_COLOR | PAPPL_COLOR_MODE_MONOCHROME
                             : PAPPL_COLOR_MODE_MONOCHROME;
    d->color_default = c.colour ? PAPPL_COLOR_MODE_COLOR : PAPPL_COLOR_MODE_MONOCHROME;
    d->content_default = PAPPL_CONTENT_AUTO;
    q.quality = QualityOfResolution(c);
    d->quality_default = q.quality;
    d->scaling_default = PAPPL_SCALING_AUTO;
    d->raster_types = PAPPL_PWG_RASTER_TYPE_BLACK_1 | PAPPL_PWG_RASTER_TYPE_SGRAY_8 |
                      (c.colour ? PAPPL_PWG_RASTER_TYPE_SRGB_8 : 0);
    d->duplex = PAPPL_DUPLEX_NONE;
    d->sides_supported = PAPPL_SIDES_ONE_SIDED;
    d->sides_default = PAPPL_SIDES_ONE_SIDED;
    d->num_resolution = 0;
    // PAPPL takes the first, middle and last for draft, normal and high quality.
    for (const auto& [x, y] : c.resolutions) {
        if (d->num_resolution == PAPPL_MAX_RESOLUTION)
            break;
        d->x_resolution[d->num_resolution] = int(x);
        d->y_resolution[d->num_resolution] = int(y);
        ++d->num_resolution;
    }
    d->x_default = d->x_resolution[0];
    d->y_default = d->y_resolution[0];
    for (int i = 0; i < d->num_resolution; ++i)
        if (d->x_resolution[i] == c.defaultX && d->y_resolution[i] == c.defaultY) {
            d->x_default = int(c.defaultX);
            d->y_default = int(c.defaultY);
        }
    q.x = d->x_default;
    q.y = d->y_default;
    d->borderless = c.marginLeftRight == 0 && c.marginTopBottom == 0;
    d->left_right = c.marginLeftRight;
    d->bottom_top = c.marginTopBottom;
    d->num_media = 0;
    for (const Paper& p : c.papers)
        if (d->num_media < PAPPL_MAX_MEDIA - 2)
            d->media[d->num_media++] = keep(p.pwg);
    auto mm = [](long tenths) {
        char b[32];
        std::snprintf(b, sizeof b, tenths % 10 ? "%.1f" : "%.0f", tenths / 10.0);
        return std::string(b);
    };
    if (c.maxWidth > 0 && c.maxLength > 0) {
        d->media[d->num_media++] = keep("roll_max_" + mm(c.maxWidth) + "x" + mm(c.maxLength) + "mm");
        d->media[d->num_media++] =
            keep("roll_min_" + mm(std::max(1L, c.minWidth)) + "x" + mm(std::max(1L, c.minLength)) + "mm");
    }
    d->num_source = 0;
    for (const Bin& b : c.bins)
        if (d->num_source < PAPPL_MAX_SOURCE)
            d->source[d->num_source++] = keep(b.keyword);
    d->num_type = 0;
    for (const Medium& m : c.media)
        if (d->num_type < PAPPL_MAX_TYPE)
            d->type[d->num_type++] = keep(m.keyword);

    // The queue's own paper and medium are the defaults.
    const Paper* paper = nullptr;
    for (const Paper& p : c.papers)
        if (p.id == WORD(c.defaultPaper) || (c.defaultWidth && std::abs(p.width - c.defaultWidth) <= 1 &&
                                             std::abs(p.length - c.defaultLength) <= 1)) {
            paper = &p;
            break;
        }
    pappl_media_col_t& m = d->media_default;
    m = {};
    if (!paper && c.defaultWidth > 0 && c.defaultLength > 0) {
        // A roll's size of its own, as a custom size chosen before left it.
        m.size_width = int(c.defaultWidth * 10);
        m.size_length = int(c.defaultLength * 10);
        pwgFormatSizeName(m.size_name, sizeof m.size_name, "custom", "default", m.size_width, m.size_length,
                          nullptr);
    } else {
        paper = paper ? paper : &c.papers.front();
        std::snprintf(m.size_name, sizeof m.size_name, "%s", paper->pwg.c_str());
        m.size_width = int(paper->width * 10);
        m.size_length = int(paper->length * 10);
    }
    m.left_margin = m.right_margin = c.marginLeftRight;
    m.top_margin = m.bottom_margin = c.marginTopBottom;
    if (d->num_source)
        std::snprintf(m.source, sizeof m.source, "%s", d->source[0]);
    for (const Medium& t : c.media)
        if (t.id == c.defaultMedium)
            std::snprintf(m.type, sizeof m.type, "%s", t.keyword.c_str());
    if (!m.type[0] && d->num_type)
        std::snprintf(m.type, sizeof m.type, "%s", d->type[0]);
    for (int i = 0; i < d->num_source; ++i) {
        d->media_ready[i] = m;
        std::snprintf(d->media_ready[i].source, sizeof d->media_ready[i].source, "%s", d->source[i]);
    }
}

} // namespace vkr::printapp

int main(int argc, char** argv) {
    using namespace vkr::printapp;
    AddDeviceScheme();
    ReadDrivers();
    if (drivers.empty() && argc > 1 && std::strcmp(argv[1], "server") == 0) {
        std::fprintf(stderr,
                     "vkr-printer-app: the machine %s has no printer driver (run vkctl setup first)\n",
                     vkr::machine::root().c_str());
        return 1;
    }
    return papplMainloop(argc, argv, "1.0", nullptr, int(drivers.size()), drivers.data(), AutoAdd,
                         DriverCallback, nullptr, nullptr, MakeSystem, Usage, nullptr);
}
