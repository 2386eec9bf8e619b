#include "graph_device.h"

#include "document_job.h"
#include "vkr/log.h"
#include "vkr/unicode.h"
#include "vkr/win/ddiui.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace {

// Printer resolution when neither the DEVMODE nor the queue's driver names one.
constexpr LONG kFallbackDpi = 360;
// Paper sizes (0.1 mm) the module knows without asking the queue.
struct KnownPaper {
    short id;
    LONG width, length;
};
constexpr KnownPaper kKnownPapers[] = {
    {DMPAPER_LETTER, 2159, 2794},
    {DMPAPER_A4, 2100, 2970},
    {DMPAPER_A5, 1480, 2100},
};
// The driver's own DEVMODE size, which its configuration module takes for granted.
constexpr size_t kDriverDevmodeBytes = 18848;
// A label of 100 x 150 mm when neither the DEVMODE nor the queue says more.
constexpr POINT kFallbackPaper{1000, 1500};

LONG toPixels(LONG tenthsMm, LONG dpi) {
    return LONG((int64_t(tenthsMm) * dpi + 127) / 254);
}

// What the queue's driver says: its paper list and the configuration module's printable area.
class QueueLookup final : public PaperLookup {
public:
    QueueLookup(HANDLE printer, std::u16string device) : printer_(printer), device_(std::move(device)) {}
    bool PaperSize(short id, POINT& size) override {
        int n = DeviceCapabilitiesW(device_.c_str(), nullptr, DC_PAPERS, nullptr, nullptr);
        if (n <= 0 || n > 4096)
            return false;
        std::vector<WORD> ids(static_cast<size_t>(n));
        std::vector<POINT> sizes(static_cast<size_t>(n));
        if (DeviceCapabilitiesW(device_.c_str(), nullptr, DC_PAPERS, reinterpret_cast<LPWSTR>(ids.data()),
                                nullptr) != n ||
            DeviceCapabilitiesW(device_.c_str(), nullptr, DC_PAPERSIZE,
                                reinterpret_cast<LPWSTR>(sizes.data()), nullptr) != n)
            return false;
        for (int i = 0; i < n; ++i)
            if (ids[size_t(i)] == WORD(id) && sizes[size_t(i)].x > 0 && sizes[size_t(i)].y > 0) {
                size = sizes[size_t(i)];
                return true;
            }
        return false;
    }
    bool Margins(const DEVMODEW* devmode, LONG& top, LONG& bottom) override {
        if (!devmode)
            return false;
        DWORD needed = 0;
        GetPrinterDriverW(printer_, nullptr, 2, nullptr, 0, &needed);
        std::vector<BYTE> buf(needed);
        if (!needed || !GetPrinterDriverW(printer_, nullptr, 2, buf.data(), needed, &needed))
            return false;
        auto* info = reinterpret_cast<DRIVER_INFO_2W*>(buf.data());
        if (!info->pConfigFile || !*info->pConfigFile)
            return false;
        HMODULE ui = LoadLibraryW(info->pConfigFile);
        if (!ui)
            return false;
        using Fn = int (*)(void*, void*, void*, const WCHAR*);
        auto get = reinterpret_cast<Fn>(GetProcAddress(ui, "DRVUIGetUIData2"));
        UiData2 data{};
        // The configuration module works on a DEVMODE of its own full size.
        const size_t n = size_t(devmode->dmSize) + devmode->dmDriverExtra;
        std::vector<uint8_t> dm(std::max<size_t>(n, kDriverDevmodeBytes), 0);
        std::memcpy(dm.data(), devmode, n);
        bool ok = get && get(dm.data(), &data, nullptr, device_.c_str()) != 0;
        FreeLibrary(ui);
        if (!ok)
            return false;
        top = data.m1;
        bottom = data.m3;
        return true;
    }

    bool DefaultResolution(LONG& x, LONG& y) override {
        // The driver's own default DEVMODE, made from the model's data.
        auto* name = const_cast<LPWSTR>(device_.c_str());
        LONG n = DocumentPropertiesW(nullptr, printer_, name, nullptr, nullptr, 0);
        if (n < LONG(offsetof(DEVMODEW, dmYResolution) + sizeof(short)) || n > (1 << 20))
            return false;
        std::vector<uint8_t> dm(size_t(n) + kDriverDevmodeBytes, 0);
        if (DocumentPropertiesW(nullptr, printer_, name, reinterpret_cast<DEVMODEW*>(dm.data()), nullptr,
                                DM_OUT_BUFFER) != IDOK)
            return false;
        const auto* d = reinterpret_cast<const DEVMODEW*>(dm.data());
        if (!(d->dmFields & DM_PRINTQUALITY) || d->dmPrintQuality <= 0)
            return false;
        x = d->dmPrintQuality;
        y = (d->dmFields & DM_YRESOLUTION) && d->dmYResolution > 0 ? d->dmYResolution : x;
        return true;
    }

private:
    HANDLE printer_;
    std::u16string device_;
};

} // namespace

bool DescribeDevice(const DEVMODEW* dm, PaperLookup& lookup, DeviceGeometry& out) {
    out = {};
    if (dm && (dm->dmFields & DM_PRINTQUALITY) && dm->dmPrintQuality > 0) {
        out.dpiX = dm->dmPrintQuality;
        out.dpiY = (dm->dmFields & DM_YRESOLUTION) && dm->dmYResolution > 0 ? dm->dmYResolution : out.dpiX;
    } else if (!lookup.DefaultResolution(out.dpiX, out.dpiY) || out.dpiX <= 0 || out.dpiY <= 0) {
        out.dpiX = out.dpiY = kFallbackDpi;
    }
    POINT paper{0, 0};
    if (dm && (dm->dmFields & DM_PAPERWIDTH) && (dm->dmFields & DM_PAPERLENGTH) && dm->dmPaperWidth > 0 &&
        dm->dmPaperLength > 0) {
        paper = {dm->dmPaperWidth, dm->dmPaperLength};
    } else if (dm && (dm->dmFields & DM_PAPERSIZE) && dm->dmPaperSize > 0) {
        if (!lookup.PaperSize(dm->dmPaperSize, paper)) {
            for (const KnownPaper& k : kKnownPapers)
                if (k.id == dm->dmPaperSize)
                    paper = {k.width, k.length};
        }
    }
    if (paper.x <= 0 || paper.y <= 0)
        paper = kFallbackPaper;
    LONG top = 0, bottom = 0;
    if (!lookup.Margins(dm, top, bottom) || top < 0 || bottom < 0)
        top = bottom = 0;
    const bool landscape = dm && (dm->dmFields & DM_ORIENTATION) && dm->dmOrientation == DMORIENT_LANDSCAPE;
    out.orientation = landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
    // The sheet as fed; the margins lie across the feed direction.
    LONG w = toPixels(paper.x, out.dpiX), h = toPixels(paper.y, out.dpiY);
    LONG mTop = LONG(int64_t(top) * out.dpiY / 360), mBottom = LONG(int64_t(bottom) * out.dpiY / 360);
    if (mTop + mBottom >= h)
        mTop = mBottom = 0;
    if (landscape) {
        std::swap(out.dpiX, out.dpiY);
        out.paperWidth = h;
        out.paperHeight = w;
        out.printable = {mTop, 0, h - mBottom, w};
    } else {
        out.paperWidth = w;
        out.paperHeight = h;
        out.printable = {0, mTop, w, h - mBottom};
    }
    return w > 0 && h > 0;
}

GraphDevice::GraphDevice(HANDLE printer, std::u16string device)
    : printer_(printer), device_(std::move(device)) {}

GraphDevice::~GraphDevice() = default;

bool GraphDevice::Configure(const DEVMODEW* devmode, VkrDeviceInfo* info) {
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (job_) {
        SetLastError(ERROR_BUSY);
        return false;
    }
    std::vector<uint8_t> dm;
    if (devmode) {
        size_t n = size_t(devmode->dmSize) + devmode->dmDriverExtra;
        if (devmode->dmSize < offsetof(DEVMODEW, dmFormName)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        dm.assign(reinterpret_cast<const uint8_t*>(devmode), reinterpret_cast<const uint8_t*>(devmode) + n);
    }
    QueueLookup lookup(printer_, device_);
    DeviceGeometry g;
    if (!DescribeDevice(dm.empty() ? nullptr : reinterpret_cast<const DEVMODEW*>(dm.data()), lookup, g)) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    devmode_ = std::move(dm);
    geometry_ = g;
    *info = {};
    info->cbSize = sizeof *info;
    info->dpiX = g.dpiX;
    info->dpiY = g.dpiY;
    info->paperWidth = g.paperWidth;
    info->paperHeight = g.paperHeight;
    info->printable = g.printable;
    info->bitsPixel = 24;
    return true;
}

bool ReadPrinterDriver(HANDLE printer, std::u16string& driverName, std::u16string& dataFile) {
    DWORD needed = 0;
    GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
    std::vector<BYTE> buf(needed);
    if (!needed || !GetPrinterDriverW(printer, nullptr, 2, buf.data(), needed, &needed))
        return false;
    auto* d = reinterpret_cast<DRIVER_INFO_2W*>(buf.data());
    driverName = vkr::view(d->pName);
    dataFile = vkr::view(d->pDataFile);
    return true;
}

bool GraphDevice::StartDoc(HANDLE printer, DWORD jobId, LPCWSTR docName, bool trial) {
    if (job_) {
        SetLastError(ERROR_BUSY);
        return false;
    }
    DocumentSettings s;
    s.printer = printer ? printer : printer_;
    s.jobId = jobId;
    s.printerName = device_;
    s.documentName = vkr::view(docName);
    WCHAR user[256] = {};
    DWORD n = 256;
    if (GetUserNameW(user, &n))
        s.userName = user;
    if (!ReadPrinterDriver(s.printer, s.driverName, s.dataFile))
        return false;
    s.devmode = devmode_;
    s.geometry = geometry_;
    s.settings =
        ReadQueueSettings(devmode_.empty() ? nullptr : reinterpret_cast<const DEVMODEW*>(devmode_.data()),
                          s.printer, device_.c_str());
    s.discardOutput = trial;
    // A trial shows no preview: no window may wait on it.
    if (trial)
        s.settings.preview = false;
    faces_ = BarcodeFacesOf(s.settings);
    job_ = DocumentJob::Start(std::move(s));
    return job_ != nullptr;
}

bool GraphDevice::StartPage() {
    if (!job_) {
        SetLastError(ERROR_SPL_NO_STARTDOC);
        return false;
    }
    const RECT& p = geometry_.printable;
    page_ = std::make_unique<PageRecorder>(p.right - p.left, p.bottom - p.top, faces_);
    return true;
}

PageRecorder* GraphDevice::Page() {
    if (!page_)
        SetLastError(ERROR_SPL_NO_STARTDOC);
    return page_.get();
}

bool GraphDevice::EndPage() {
    if (!job_ || !page_) {
        SetLastError(ERROR_SPL_NO_STARTDOC);
        return false;
    }
    std::unique_ptr<PageRecorder> page = std::move(page_);
    return job_->SendPage(*page);
}

bool GraphDevice::EndDoc() {
    if (!job_) {
        SetLastError(ERROR_SPL_NO_STARTDOC);
        return false;
    }
    page_.reset();
    std::unique_ptr<DocumentJob> job = std::move(job_);
    return job->End();
}

bool GraphDevice::AbortDoc() {
    page_.reset();
    if (job_) {
        job_->Abort();
        job_.reset();
    }
    return true;
}

bool TrialPrint(HANDLE printer, const std::u16string& device, const DEVMODEW* devmode) {
    GraphDevice d(printer, device);
    VkrDeviceInfo info{};
    if (!d.Configure(devmode, &info) || !d.StartDoc(printer, 0, u"trial", true))
        return false;
    if (!d.StartPage() || !d.EndPage()) {
        const DWORD e = GetLastError();
        d.AbortDoc();
        SetLastError(e);
        return false;
    }
    return d.EndDoc();
}
