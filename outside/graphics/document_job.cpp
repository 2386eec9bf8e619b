#include "document_job.h"

#include "spool_format.h"
#include "vkr/log.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"

#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using StartDocFn = void* (*)(JobRecord*, void*, PrintObject*, PrinterInfoRecord*, uint32_t);
using SendPageFn = int32_t (*)(void*, uint8_t*, int32_t, LPCWSTR, int32_t, uint32_t, PageInfoRecord*);
using EndDocFn = int32_t (*)(void*);

constexpr const WCHAR* kModuleSection = u"User Mode Printer Driver Information";
constexpr const WCHAR* kEngineKey = u"JobConModule";
constexpr const char* kSpoolPrefix = "VKG";
constexpr size_t kSpoolFileBytes = 64u << 20;
constexpr short kCollateTrue = 1;
// The job data file: the job record from byte 32, the DEVMODE after the largest record.
constexpr size_t kJobDataRecordAt = 32;
constexpr size_t kDriverDevmodeBytes = 18848;

template <size_t N> void copyText(WCHAR (&out)[N], std::u16string_view text) {
    size_t n = std::min(text.size(), N - 1);
    std::memcpy(out, text.data(), n * sizeof(WCHAR));
    out[n] = 0;
}

int32_t releaseHandedOver(int32_t, int32_t, void*, int32_t) {
    return 1;
}

std::string hex(uint64_t v, int digits) {
    char b[24];
    std::snprintf(b, sizeof b, "%0*llX", digits, static_cast<unsigned long long>(v));
    return b;
}

} // namespace

struct DocumentJob::Engine {
    HMODULE module = nullptr;
    StartDocFn start = nullptr;
    SendPageFn send = nullptr;
    EndDocFn end = nullptr, abort = nullptr;
    ~Engine() {
        if (module)
            FreeLibrary(module);
    }
};

// The print object the engine writes through; its own fields come first so that the band writer's
// callback, handed the object, finds the rest.
struct DocumentJob::Output {
    PrintObject object{};
    CRITICAL_SECTION lock;
    LogSettings log{};
    HANDLE printer = nullptr;
    bool discard = false;
    DWORD error = 0;
    uint64_t written = 0;

    Output() { InitializeCriticalSection(&lock); }
    ~Output() { DeleteCriticalSection(&lock); }

    static int32_t bandWrite(void* object, const void* data, uint32_t size) {
        auto* o = static_cast<Output*>(object);
        if (!o || (size && !data))
            return 0;
        DWORD done = o->discard ? size : 0;
        EnterCriticalSection(&o->lock);
        BOOL ok = size == 0 || o->discard || WritePrinter(o->printer, const_cast<void*>(data), size, &done);
        DWORD e = ok ? 0 : GetLastError();
        LeaveCriticalSection(&o->lock);
        if (!ok || done != size) {
            o->error = e ? e : DWORD(ERROR_WRITE_FAULT);
            return 0;
        }
        o->written += size;
        return 1;
    }
};

size_t DocumentJob::SpoolFileLimit() {
    if (const char* v = std::getenv("VKR_GRAPHICS_SPOOL_FILE_BYTES")) {
        char* end = nullptr;
        unsigned long long n = std::strtoull(v, &end, 10);
        if (end != v && n >= 64)
            return size_t(n);
    }
    return kSpoolFileBytes;
}

void FillJobRecord(const DocumentSettings& s, JobRecord& r) {
    std::memset(&r, 0, sizeof r);
    const DeviceGeometry& g = s.geometry;
    const LONG w = g.printable.right - g.printable.left, h = g.printable.bottom - g.printable.top;
    r.recordFlags = 0x4000; // printed through the render module
    // The page is the printable area as drawn; label mode places it at the sheet's origin.
    r.logicalWidth = r.sheetWidth = uint32_t(w);
    r.logicalHeight = r.sheetHeight = uint32_t(h);
    r.bitmapTableCapacity = kGlyphCacheIds + 1;
    r.orientation = g.orientation == DMORIENT_LANDSCAPE ? 2 : 1;
    copyText(r.driverDataFile, s.dataFile);
    copyText(r.printerName, s.printerName);
    r.secondPartSize = uint16_t(kJobRecordLargest - kJobRecordFixedPart);
    r.paperMode = 3;
    r.resolutionX = uint16_t(g.dpiX);
    r.resolutionY = uint16_t(g.dpiY);
    copyText(r.bandModeKey, s.driverName);
    r.labelWidth360 = uint32_t(int64_t(w) * 360 / g.dpiX);
    r.labelHeight360 = uint32_t(int64_t(h) * 360 / g.dpiY);
    size_t fonts = std::min<size_t>(s.settings.barcodeFonts.size(), std::size(r.barcodeFonts));
    for (size_t i = 0; i < fonts; ++i)
        std::memcpy(r.barcodeFonts[i].bytes, s.settings.barcodeFonts[i].entry.data(), kBarcodeEntryBytes);
    r.barcodeFontCount = uint32_t(fonts);
    r.barcodeResolutionX = uint32_t(g.dpiX);
    r.barcodeResolutionY = uint32_t(g.dpiY);
    // No job asks for a tone adjustment of its colours and images, so the engine leaves them as drawn.
    r.toneOn = 0;
    r.toneContrast = 0;
    r.toneBrightness = 0;
    // Half a turn is the render module's, as the engine turns pages for the turned output flag.
    if (s.settings.rotate180)
        r.layoutFlags |= kLayoutTurned;
    if (s.settings.stamp.on)
        r.layoutFlags |= kLayoutStamp;
    FillLogSettings(s, r.log);
}

namespace {

#pragma pack(push, 1)
// The page's watermark record as the job engine stamps it.
struct PageWatermarkRecord {
    int16_t number;
    int16_t skip; // anything but 0 draws nothing
    uint16_t flags;
    uint8_t reserved6[2];
    WCHAR path[MAX_PATH]; // the bitmap file, or in its first unit the module's resource number
    uint8_t reserved528[4];
    uint32_t colour;
    uint16_t density;
    uint8_t reserved538[2];
    uint16_t position;
    int16_t size;
    int16_t offsetX, offsetY; // 1/10000 of the page in label mode
};
#pragma pack(pop)
static_assert(sizeof(PageWatermarkRecord) == sizeof(SpoolFileHeader::watermark));
static_assert(offsetof(PageWatermarkRecord, path) == 8 && offsetof(PageWatermarkRecord, colour) == 532);
static_assert(offsetof(PageWatermarkRecord, position) == 540 &&
              offsetof(PageWatermarkRecord, offsetY) == 546);

constexpr uint16_t kStampColourise = 0x2, kStampFromModule = 0x8;

// The engine's place codes for the watermark list's positions: centre, top left, top, top right,
// left, right, bottom left, bottom, bottom right; the user's own placement is offset from the top left.
constexpr uint16_t kStampPlaces[10] = {0, 1, 5, 2, 6, 7, 3, 8, 4, 1};
constexpr int16_t kUserPlaced = 9;

} // namespace

void FillPageStamp(const QueueStamp& stamp, SpoolFileHeader& header) {
    PageWatermarkRecord w{};
    header.stampOn = stamp.on ? 1 : 0;
    if (stamp.on) {
        w.number = stamp.number;
        // Black takes the watermark's colour; the stamps of the module are black on white.
        w.flags = kStampColourise;
        if (stamp.fromModule) {
            w.flags |= kStampFromModule;
            w.path[0] = stamp.resourceId;
        } else {
            const size_t n = std::min<size_t>(stamp.path.size(), MAX_PATH - 1);
            std::copy_n(stamp.path.data(), n, w.path);
        }
        w.colour = stamp.colour;
        w.density = uint16_t(stamp.density);
        const int16_t p = stamp.position >= 0 && stamp.position <= kUserPlaced ? stamp.position : 0;
        w.position = kStampPlaces[p];
        w.size = stamp.size;
        if (p == kUserPlaced) {
            w.offsetX = int16_t(std::clamp(stamp.placement[0], -10000, 10000));
            w.offsetY = int16_t(std::clamp(stamp.placement[1], -10000, 10000));
        }
    } else {
        w.number = -1;
    }
    std::memcpy(header.watermark, &w, sizeof w);
}

void FillLogSettings(const DocumentSettings& s, LogSettings& log) {
    std::memset(&log, 0, sizeof log);
    const QueueLog& q = s.settings.log;
    if (q.folder.empty())
        return;
    // The log name heads every line and every dump file's name; the driver's name, kept to the letters a
    // file name takes as they are.
    std::u16string name = s.driverName.empty() ? u"Vkrgraph" : s.driverName;
    for (char16_t& c : name)
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-'))
            c = u'_';
    if (name.size() > 200)
        name.resize(200);
    const std::u16string folder =
        q.folder.back() == u'\\' ? q.folder.substr(0, q.folder.size() - 1) : q.folder;
    const std::u16string logPath = folder + u"\\" + name + u".log";
    if (logPath.size() >= std::size(log.logPath))
        return; // a log that cannot be named is no log
    log.logOn = q.on ? 1 : 0;
    log.largestLogSize = q.largestBytes;
    copyText(log.logPath, logPath);
    copyText(log.logName, name);
    if (!q.dumpOn || !q.dumpFiles || !q.dumpMegabytes)
        return;
    SYSTEMTIME t{};
    GetLocalTime(&t);
    // Eighteen characters between the log name and ".prn": the engine's pruning knows the job's dumps by
    // them.
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "_%04u%02u%02u%02u%02u%02u%03u", t.wYear % 10000u, t.wMonth % 100u,
                  t.wDay % 100u, t.wHour % 100u, t.wMinute % 100u, t.wSecond % 100u, t.wMilliseconds % 1000u);
    log.dumpOn = 1;
    log.largestDumpFiles = q.dumpFiles;
    log.largestDumpMegabytes = q.dumpMegabytes;
    copyText(log.dumpFolder, folder);
    copyText(log.dumpFileName, name + vkr::toUtf16(stamp) + u".prn");
}

std::unique_ptr<PreviewBlock> PreviewBlock::Create(DWORD jobId) {
    std::unique_ptr<PreviewBlock> b(new PreviewBlock);
    b->name_ = std::u16string(kPreviewGlobalPrefix) + kPreviewJobBase + vkr::toUtf16(std::to_string(jobId));
    const std::u16string& name = b->name_;
    auto taken = [&](HANDLE h, const char* what) {
        if (!h || GetLastError() == ERROR_ALREADY_EXISTS) {
            vkr::logLine("graphics", std::string("no preview for job ") + std::to_string(jobId) + ": the " +
                                         what + " name is taken");
            return true;
        }
        return false;
    };
    b->mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 60, name.c_str());
    if (taken(b->mapping_, "control block"))
        return nullptr;
    b->control_ = CreateMutexW(nullptr, FALSE, (name + kControlMutexSuffix).c_str());
    if (taken(b->control_, "control mutex"))
        return nullptr;
    b->command_ = CreateMutexW(nullptr, FALSE, (name + kCommandMutexSuffix).c_str());
    if (taken(b->command_, "command mutex"))
        return nullptr;
    return b;
}

PreviewBlock::~PreviewBlock() {
    for (HANDLE h : items_)
        CloseHandle(h);
    for (HANDLE h : {mapping_, control_, command_})
        if (h)
            CloseHandle(h);
}

uint32_t PreviewBlock::word(size_t offset) const {
    uint32_t v = 0;
    if (auto* p = static_cast<const uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 60))) {
        std::memcpy(&v, p + offset, 4);
        UnmapViewOfFile(p);
    }
    return v;
}

void PreviewBlock::setWord(size_t offset, uint32_t value) {
    if (auto* p = static_cast<uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, 60))) {
        std::memcpy(p + offset, &value, 4);
        UnmapViewOfFile(p);
    }
}

void PreviewBlock::setCommand(int32_t command) {
    DWORD w = WaitForSingleObject(command_, 5000);
    if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED)
        return;
    setWord(offsetof(PreviewJobControl, command), uint32_t(command));
    ReleaseMutex(command_);
}

bool PreviewBlock::publish(const std::u16string& name, const void* bytes, size_t size, size_t countOffset) {
    HANDLE item =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, DWORD(size), name.c_str());
    if (!item)
        return false;
    void* v = MapViewOfFile(item, FILE_MAP_WRITE, 0, 0, size);
    if (!v) {
        CloseHandle(item);
        return false;
    }
    std::memcpy(v, bytes, size);
    UnmapViewOfFile(v);
    items_.push_back(item);
    // The reader opens only what the count covers: the count rises once the item is whole.
    setWord(countOffset, word(countOffset) + 1);
    return true;
}

bool PreviewBlock::AddHeader(const PreviewPageHeader& header) {
    const uint32_t n = word(offsetof(PreviewJobControl, headerCount)) + 1;
    return publish(name_ + kHeaderFormat + vkr::toUtf16(std::to_string(n)), &header, sizeof header,
                   offsetof(PreviewJobControl, headerCount));
}

bool PreviewBlock::AddPage(const std::u16string& spoolPath, bool newHeader) {
    PreviewPageItem item{};
    item.size = sizeof item;
    item.newHeader = newHeader ? 1 : 0;
    copyText(item.spoolPath, spoolPath);
    const uint32_t n = word(offsetof(PreviewJobControl, itemCount)) + 1;
    return publish(name_ + kItemFormat + vkr::toUtf16(std::to_string(n)), &item, sizeof item,
                   offsetof(PreviewJobControl, itemCount));
}

void PreviewBlock::SpoolDone() {
    setWord(offsetof(PreviewJobControl, spoolDone), 1);
}

namespace {

// Whether the spooler still holds the job and nobody has cancelled it.
bool jobAlive(HANDLE printer, DWORD jobId) {
    DWORD needed = 0;
    GetJobW(printer, jobId, 1, nullptr, 0, &needed);
    if (!needed)
        return false;
    std::vector<BYTE> buf(needed);
    if (!GetJobW(printer, jobId, 1, buf.data(), needed, &needed))
        return false;
    return !(reinterpret_cast<const JOB_INFO_1W*>(buf.data())->Status & JOB_STATUS_DELETING);
}

} // namespace

PreviewBlock::Decision PreviewBlock::Wait(HANDLE printer, DWORD jobId, uint32_t startMs, uint32_t answerMs) {
    setCommand(1); // held until the person decides
    const std::u16string running = name_ + kRunningSuffix;
    HANDLE marker = nullptr;
    const uint64_t begin = GetTickCount64();
    auto decided = [&]() -> std::optional<Decision> {
        DWORD w = WaitForSingleObject(control_, 1000);
        if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED)
            return std::nullopt;
        const uint32_t state = word(offsetof(PreviewJobControl, previewState));
        ReleaseMutex(control_);
        if (state == 1)
            return Decision::Print;
        if (state == 2)
            return Decision::Cancel;
        return std::nullopt;
    };
    std::optional<Decision> d;
    for (;;) {
        if ((d = decided()))
            break;
        const uint64_t elapsed = GetTickCount64() - begin;
        if (!marker) {
            marker = OpenMutexW(SYNCHRONIZE, FALSE, running.c_str());
            if (!marker && elapsed >= startMs) {
                d = Decision::NoPreview;
                break;
            }
        } else if (DWORD w = WaitForSingleObject(marker, 0); w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) {
            // The preview ended: what it said, or nothing (it failed), which prints as without preview.
            ReleaseMutex(marker);
            d = decided();
            if (!d)
                d = Decision::NoPreview;
            break;
        }
        if (!jobAlive(printer, jobId)) {
            d = Decision::JobGone;
            break;
        }
        if (elapsed >= answerMs) {
            d = Decision::NoAnswer;
            break;
        }
        Sleep(100);
    }
    if (marker)
        CloseHandle(marker);
    setCommand(*d == Decision::Print || *d == Decision::NoPreview ? 0 : 3);
    return *d;
}

void PreviewBlock::Finish(int32_t state) {
    DWORD w = WaitForSingleObject(control_, 5000);
    if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED)
        return;
    if (auto* p = static_cast<uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, 60))) {
        const uint32_t done = 1;
        std::memcpy(p + 16, &state, 4);
        std::memcpy(p + 24, &done, 4);
        UnmapViewOfFile(p);
    }
    ReleaseMutex(control_);
}

void RemoveDeadSpoolFiles(const fs::path& folder) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(kSpoolPrefix, 0) != 0 || name.size() < 12 ||
            (e.path().extension() != ".spl" && e.path().extension() != ".dat"))
            continue;
        char* end = nullptr;
        unsigned long pid = std::strtoul(name.substr(3, 8).c_str(), &end, 16);
        if (!end || *end || pid == 0)
            continue;
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            fs::remove(e.path(), ignored);
        }
    }
}

std::unique_ptr<DocumentJob> DocumentJob::Start(DocumentSettings settings) {
    std::unique_ptr<DocumentJob> job(new DocumentJob);
    job->settings_ = std::move(settings);
    DocumentSettings& s = job->settings_;

    WCHAR system[MAX_PATH] = {};
    if (!GetSystemDirectoryW(system, MAX_PATH))
        return nullptr;
    job->spoolFolder_ = std::u16string(system) + u"\\spool\\PRINTERS";
    std::error_code ec;
    const fs::path host = vkr::machine::hostPath(job->spoolFolder_);
    fs::create_directories(host, ec);
    RemoveDeadSpoolFiles(host);

    // The engine named by the data file, in the data file's folder.
    WCHAR value[MAX_PATH] = {};
    GetPrivateProfileStringW(kModuleSection, kEngineKey, u"", value, MAX_PATH, s.dataFile.c_str());
    const size_t slash = s.dataFile.find_last_of(u'\\');
    if (!value[0] || slash == std::u16string::npos) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    const std::u16string enginePath = s.dataFile.substr(0, slash + 1) + value;
    job->engine_ = std::make_unique<Engine>();
    Engine& e = *job->engine_;
    e.module = LoadLibraryW(enginePath.c_str());
    if (!e.module) {
        vkr::logLine("graphics", "cannot load the job engine " + vkr::toUtf8(enginePath));
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    e.start = reinterpret_cast<StartDocFn>(GetProcAddress(e.module, "JCStartDoc"));
    e.send = reinterpret_cast<SendPageFn>(GetProcAddress(e.module, "JCSendPage"));
    e.end = reinterpret_cast<EndDocFn>(GetProcAddress(e.module, "JCEndDoc"));
    e.abort = reinterpret_cast<EndDocFn>(GetProcAddress(e.module, "JCAbortDoc"));
    if (!e.start || !e.send || !e.end || !e.abort) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }

    // Copies are made here, so the engine's DEVMODE asks for one; the printer never repeats a page.
    DEVMODEW* dm = s.devmode.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(s.devmode.data());
    if (dm) {
        if ((dm->dmFields & DM_COPIES) && dm->dmCopies > 1)
            job->copies_ = dm->dmCopies;
        job->collate_ = (dm->dmFields & DM_COLLATE) && dm->dmCollate == kCollateTrue && job->copies_ > 1;
        dm->dmCopies = 1;
        dm->dmCollate = 0;
    }

    job->record_ = std::make_unique<JobRecord>();
    FillJobRecord(s, *job->record_);

    job->output_ = std::make_unique<Output>();
    Output& o = *job->output_;
    o.printer = s.printer;
    o.discard = s.discardOutput;
    o.object.printer = s.printer;
    o.object.outputFlags = kOutPrinter;
    o.object.bandWrite = &Output::bandWrite;
    o.object.printerLock = &o.lock;
    // The engine's output writer keeps its dump counts in the object's copy while the job runs.
    o.log = job->record_->log;
    o.object.log = &o.log;

    job->info_.handOverWord = 1;
    job->info_.release = &releaseHandedOver;
    if (s.settings.preview) {
        job->preview_ = PreviewBlock::Create(s.jobId);
        if (job->preview_ && !job->writeJobData()) {
            vkr::logLine("graphics", "no preview for job " + std::to_string(s.jobId) +
                                         ": its job data file cannot be written");
            job->preview_.reset();
        }
        if (job->preview_) {
            job->info_.previewMapping = job->preview_->Mapping();
            job->info_.previewMutex = job->preview_->CommandMutex();
        }
    }
    WCHAR printerName[260] = {};
    copyText(printerName, s.printerName);
    std::memcpy(job->pageInfo_.reserved0, printerName, sizeof printerName);
    copyText(job->pageInfo_.string1048, s.documentName);
    copyText(job->pageInfo_.string1568, s.userName);

    SetLastError(ERROR_SUCCESS);
    job->context_ = e.start(job->record_.get(), dm, &o.object, &job->info_, 0);
    if (!job->context_) {
        if (job->preview_)
            job->preview_->Finish(3);
        vkr::logLine("graphics", "the job engine refused the job");
        SetLastError(ERROR_GEN_FAILURE);
        return nullptr;
    }
    if (job->preview_ && !job->publishJob())
        vkr::logLine("graphics", "job " + std::to_string(s.jobId) + " has no page header in its preview");
    return job;
}

DocumentJob::~DocumentJob() {
    if (context_)
        Abort();
    for (Chain& c : kept_)
        removeChain(c);
    if (!jobData_.empty()) {
        std::error_code ignored;
        fs::remove(vkr::machine::hostPath(spoolFolder_ + u"\\" + jobData_), ignored);
    }
}

// What the preview's job engine reads before the first page: the job record as the engine got it and
// the job's DEVMODE at the driver's size, beside the spool files.
bool DocumentJob::writeJobData() {
    char name[32];
    static std::atomic<uint32_t> jobs{0};
    std::snprintf(name, sizeof name, "%s%08X-J%06X.dat", kSpoolPrefix, unsigned(::getpid()),
                  unsigned((jobs.fetch_add(1) + 1) & 0xFFFFFF));
    std::vector<uint8_t> bytes(kJobDataRecordAt + kJobRecordLargest + kDriverDevmodeBytes, 0);
    const std::vector<uint8_t>& dm = settings_.devmode;
    JobRecord shown = *record_;
    // The preview draws in colour unless the job is printed in black.
    if (!shown.outputSelector) {
        const auto* d =
            dm.size() >= sizeof(DEVMODEW) ? reinterpret_cast<const DEVMODEW*>(dm.data()) : nullptr;
        shown.outputSelector = d && (d->dmFields & DM_COLOR) && d->dmColor == DMCOLOR_MONOCHROME ? 1 : 2;
    }
    std::memcpy(bytes.data() + kJobDataRecordAt, &shown, sizeof shown);
    std::memcpy(bytes.data() + kJobDataRecordAt + kJobRecordLargest, dm.data(),
                std::min(dm.size(), kDriverDevmodeBytes));
    const fs::path path = vkr::machine::hostPath(spoolFolder_) / name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    jobData_ = vkr::toUtf16(name);
    const bool written = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    ::close(fd);
    return written;
}

// The job as the preview names it: the first page header, published once the engine has the job.
bool DocumentJob::publishJob() {
    PreviewPageHeader h{};
    h.size = sizeof h;
    h.copies = copies_;
    h.resolution = int32_t(settings_.geometry.dpiX);
    h.pagesPerSheet = 1;
    copyText(h.documentName, settings_.documentName);
    copyText(h.printerName, settings_.printerName);
    return preview_->AddHeader(h);
}

void DocumentJob::removeChain(Chain& chain) {
    for (const auto& f : chain.files) {
        std::error_code ignored;
        fs::remove(f, ignored);
    }
    chain.files.clear();
}

bool DocumentJob::writeChain(PageRecorder& page, Chain& out) {
    SpoolPageWriter& w = page.Finish();
    SpoolFileHeader& h = w.Header();
    h.pageNumber = int32_t(pages_);
    h.printMask = 1;
    FillPageStamp(settings_.settings.stamp, h);
    if (preview_) {
        copyText(h.jobDataFile, jobData_);
        h.devmodeSize = kDriverDevmodeBytes;
    }
    const size_t limit = SpoolFileLimit(), size = w.Payload().size();
    if (inMemory(size)) {
        out.block = w.MemoryPage();
        out.blockSize = int32_t(w.MemorySize());
        return true;
    }
    // Files end between records, so that no record spans two files.
    std::vector<size_t> splits;
    size_t fileStart = 0, previous = 0;
    std::vector<size_t> starts = page.RecordStarts();
    starts.push_back(size);
    for (size_t start : starts) {
        if (start - fileStart > limit && previous > fileStart) {
            splits.push_back(previous);
            fileStart = previous;
        }
        previous = start;
    }
    const fs::path folder = vkr::machine::hostPath(spoolFolder_);
    // Named by the process and a count of its own, so that two jobs of one process never meet.
    static std::atomic<uint32_t> chains{0};
    const std::string base = kSpoolPrefix + hex(uint64_t(::getpid()), 8) + "-" +
                             hex((chains.fetch_add(1) + 1) & 0xFFFFFF, 6) + "-";
    // Made here first, readable by this user only; the writer fills them.
    for (size_t i = 0; i <= splits.size(); ++i) {
        fs::path p = folder / (base + std::to_string(i) + ".spl");
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            removeChain(out);
            SetLastError(errno == ENOSPC ? ERROR_DISK_FULL : ERROR_CANNOT_MAKE);
            return false;
        }
        ::close(fd);
        out.files.push_back(p);
    }
    w.WriteChain(folder, base, splits);
    std::vector<size_t> ends = splits;
    ends.push_back(size);
    size_t from = 0;
    for (size_t i = 0; i < out.files.size(); ++i) {
        std::error_code ec;
        if (fs::file_size(out.files[i], ec) != kSpoolHeaderSize + (ends[i] - from) || ec) {
            removeChain(out);
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        from = ends[i];
    }
    out.first = vkr::machine::windowsPath(out.files[0]);
    return true;
}

// The page goes over in memory where nothing reads its files: the preview reads them, collated copies
// keep every page of the document until the end (in files, not in memory), and a page too large for one
// file or for the block's size goes in files.
bool DocumentJob::inMemory(size_t payload) const {
    return !settings_.settings.preview && !collate_ && payload <= SpoolFileLimit() &&
           payload <= size_t(INT32_MAX) - kSpoolHeaderSize;
}

bool DocumentJob::send(const Chain& chain, int32_t lastCopy) {
    WCHAR path[MAX_PATH] = {};
    if (!chain.block)
        copyText(path, chain.first);
    output_->error = 0;
    SetLastError(0);
    // The engine plays copies of a memory page from the same bytes, as it does a page's files: what it
    // changes in place while it plays stays for the next copy either way.
    int32_t ok = chain.block
                     ? engine_->send(context_, chain.block, chain.blockSize, nullptr, lastCopy, 1, &pageInfo_)
                     : engine_->send(context_, nullptr, 0, path, lastCopy, 1, &pageInfo_);
    const DWORD refusal = GetLastError();
    if (ok)
        return true;
    // A page that the engine turns down without a failed write is its refusal, not a write fault; a
    // barcode it could not draw (ERROR_INVALID_DATA) keeps its own number.
    fail(output_->error                   ? output_->error
         : refusal == ERROR_INVALID_DATA ? refusal
                                          : DWORD(ERROR_GEN_FAILURE));
    return false;
}

void DocumentJob::fail(DWORD error) {
    Abort();
    SetLastError(error);
}

bool DocumentJob::SendPage(PageRecorder& page) {
    if (!context_) {
        SetLastError(ERROR_CANCELLED);
        return false;
    }
    ++pages_;
    Chain chain;
    if (!writeChain(page, chain)) {
        DWORD e = GetLastError();
        fail(e);
        return false;
    }
    bool ok = true;
    if (preview_) {
        // Held until the person prints: the preview reads the files meanwhile.
        if (!preview_->AddPage(chain.first, pages_ == 1))
            vkr::logLine("graphics", "page " + std::to_string(pages_) + " of job " +
                                         std::to_string(settings_.jobId) + " is not in its preview");
        kept_.push_back(std::move(chain));
        return true;
    }
    if (collate_) {
        ok = send(chain, 0);
        kept_.push_back(std::move(chain));
        return ok;
    }
    for (int c = 1; ok && c <= copies_; ++c)
        ok = send(chain, c == copies_ ? 1 : 0);
    removeChain(chain);
    return ok;
}

// A page the person left out in the preview has its sheet position cleared in its first file's header.
bool DocumentJob::printedInPreview(const Chain& chain) const {
    SpoolFileHeader h{};
    int fd = chain.files.empty() ? -1 : ::open(chain.files[0].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    const bool read = ::pread(fd, &h, sizeof h, 0) == ssize_t(sizeof h);
    ::close(fd);
    return !read || (h.printMask & 1);
}

// The previewed job's pages go once the person says print, with their copies as without preview; a
// cancel, no answer in time or the job cancelled in the queue abandon it with nothing sent.
bool DocumentJob::sendHeld() {
    preview_->SpoolDone();
    const std::string job = "job " + std::to_string(settings_.jobId);
    const PreviewBlock::Decision d = preview_->Wait(settings_.printer, settings_.jobId,
                                                    PreviewStartMilliseconds(), PreviewAnswerMilliseconds());
    DWORD refusal = 0;
    switch (d) {
    case PreviewBlock::Decision::Print:
        vkr::logLine("graphics", job + ": printed from its preview");
        break;
    case PreviewBlock::Decision::NoPreview:
        vkr::logLine("graphics", job + ": no preview ran, printed without one");
        break;
    case PreviewBlock::Decision::Cancel:
        vkr::logLine("graphics", job + ": cancelled in its preview");
        refusal = ERROR_CANCELLED;
        break;
    case PreviewBlock::Decision::NoAnswer:
        vkr::logLine("graphics", job + ": no answer from its preview in time, cancelled");
        refusal = ERROR_TIMEOUT;
        break;
    case PreviewBlock::Decision::JobGone:
        vkr::logLine("graphics", job + ": cancelled in the queue while its preview waited");
        refusal = ERROR_PRINT_CANCELLED;
        break;
    }
    if (refusal) {
        fail(refusal);
        return false;
    }
    std::vector<const Chain*> pages;
    for (const Chain& chain : kept_)
        if (printedInPreview(chain))
            pages.push_back(&chain);
    const int passes = collate_ ? copies_ : 1, each = collate_ ? 1 : copies_;
    for (int pass = 1; pass <= passes; ++pass)
        for (const Chain* chain : pages)
            for (int c = 1; c <= each; ++c)
                if (!send(*chain, pass == passes && c == each ? 1 : 0))
                    return false;
    return true;
}

bool DocumentJob::End() {
    if (!context_) {
        SetLastError(ERROR_CANCELLED);
        return false;
    }
    if (preview_) {
        if (!sendHeld())
            return false;
    } else {
        for (int c = 2; c <= copies_ && collate_; ++c)
            for (const Chain& chain : kept_)
                if (!send(chain, c == copies_ ? 1 : 0))
                    return false;
    }
    output_->error = 0;
    int32_t ok = engine_->end(context_);
    context_ = nullptr;
    for (Chain& c : kept_)
        removeChain(c);
    if (preview_)
        preview_->Finish(2);
    if (!ok) {
        SetLastError(output_->error ? output_->error : DWORD(ERROR_GEN_FAILURE));
        return false;
    }
    return true;
}

void DocumentJob::Abort() {
    if (context_) {
        engine_->abort(context_);
        context_ = nullptr;
        if (preview_)
            preview_->Finish(3);
    }
    for (Chain& c : kept_)
        removeChain(c);
}
