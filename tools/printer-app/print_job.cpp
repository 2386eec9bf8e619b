// IPP jobs drawn on a printer DC of the queue, as `vkctl print` draws files: PDF, PNG and JPEG documents
// through its decoding and drawing, PWG and Apple raster page by page as bitmaps. The printer DC's job
// is a job of the queue's spooler, which despools it to the queue's port.
#include "app.h"

#include "print_drawing.h"
#include "print_sources.h"

#include "vkr/unicode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace vkr::printapp {

namespace {

using vkr::vkctl::Picture;
using vkr::vkctl::PrintBox;

bool Asked(pappl_job_t* job, const char* name) {
    return papplJobGetAttribute(job, name) != nullptr;
}

// The job's IPP attributes as the driver's settings; `ownWidth` x `ownLength` (0.1 mm), when given, is a
// raster's own size, its paper when the job names no medium.
JobSettings SettingsOf(pappl_job_t* job, const pappl_pr_options_t& o, const QueueCaps& caps, long ownWidth,
                       long ownLength) {
    JobSettings s;
    const bool mediaAsked = Asked(job, "media") || Asked(job, "media-col");
    if (mediaAsked || ownWidth <= 0 || ownLength <= 0) {
        for (const Paper& p : caps.papers)
            if (p.pwg == o.media.size_name || (std::abs(p.width * 10 - o.media.size_width) <= 10 &&
                                               std::abs(p.length * 10 - o.media.size_length) <= 10)) {
                s.paper = p.id;
                break;
            }
        if (!s.paper) {
            s.customWidth = std::lround(o.media.size_width / 10.0);
            s.customLength = std::lround(o.media.size_length / 10.0);
        }
    } else {
        s.customWidth = ownWidth;
        s.customLength = ownLength;
    }
    if (Asked(job, "media-col") || Asked(job, "media-type"))
        for (const Medium& m : caps.media)
            if (m.keyword == o.media.type)
                s.medium = m.id;
    for (const Bin& b : caps.bins)
        if (b.keyword == o.media.source && mediaAsked)
            s.bin = b.id;
    if (Asked(job, "printer-resolution") || Asked(job, "print-quality"))
        s.resolution = std::make_pair(long(o.printer_resolution[0]), long(o.printer_resolution[1]));
    if (o.orientation_requested == IPP_ORIENT_LANDSCAPE ||
        o.orientation_requested == IPP_ORIENT_REVERSE_LANDSCAPE)
        s.landscape = true;
    else if (o.orientation_requested == IPP_ORIENT_PORTRAIT ||
             o.orientation_requested == IPP_ORIENT_REVERSE_PORTRAIT)
        s.landscape = false;
    if (Asked(job, "print-color-mode"))
        s.colour = o.print_color_mode == PAPPL_COLOR_MODE_COLOR;
    s.copies = std::max(1, o.copies);
    return s;
}

// A page range's own settings, as the job's "overrides" give them.
struct Override {
    std::vector<std::pair<int, int>> pages;
    JobSettings settings;
    pappl_scaling_t scaling;
};

pappl_scaling_t ScalingOf(const char* keyword, pappl_scaling_t fallback) {
    static const std::pair<const char*, pappl_scaling_t> kinds[] = {{"auto", PAPPL_SCALING_AUTO},
                                                                    {"auto-fit", PAPPL_SCALING_AUTO_FIT},
                                                                    {"fill", PAPPL_SCALING_FILL},
                                                                    {"fit", PAPPL_SCALING_FIT},
                                                                    {"none", PAPPL_SCALING_NONE}};
    for (const auto& [name, value] : kinds)
        if (keyword && !std::strcmp(keyword, name))
            return value;
    return fallback;
}

// The overrides of the job's (only) document: each one's pages get the job's settings with its own
// medium, orientation and scaling.
std::vector<Override> OverridesOf(pappl_job_t* job, const JobSettings& base, pappl_scaling_t scaling,
                                  const QueueCaps& caps) {
    std::vector<Override> out;
    ipp_attribute_t* all = papplJobGetAttribute(job, "overrides");
    for (int i = 0; all && i < ippGetCount(all); ++i) {
        ipp_t* col = ippGetCollection(all, i);
        ipp_attribute_t* pages = ippFindAttribute(col, "pages", IPP_TAG_RANGE);
        ipp_attribute_t* docs = ippFindAttribute(col, "document-numbers", IPP_TAG_RANGE);
        bool first = !docs;
        for (int d = 0; docs && d < ippGetCount(docs); ++d) {
            int upper = 0;
            first = first || (ippGetRange(docs, d, &upper) <= 1 && upper >= 1);
        }
        if (!pages || !first)
            continue;
        Override o{{}, base, scaling};
        for (int r = 0; r < ippGetCount(pages); ++r) {
            int upper = 0;
            const int lower = ippGetRange(pages, r, &upper);
            o.pages.emplace_back(lower, upper);
        }
        std::string size;
        int width = 0, length = 0;
        if (ipp_attribute_t* m = ippFindAttribute(col, "media", IPP_TAG_ZERO))
            size = ippGetString(m, 0, nullptr) ? ippGetString(m, 0, nullptr) : "";
        if (ipp_attribute_t* mc = ippFindAttribute(col, "media-col", IPP_TAG_BEGIN_COLLECTION)) {
            ipp_t* media = ippGetCollection(mc, 0);
            if (ipp_attribute_t* n = ippFindAttribute(media, "media-size-name", IPP_TAG_ZERO))
                size = ippGetString(n, 0, nullptr) ? ippGetString(n, 0, nullptr) : "";
            if (ipp_attribute_t* sz = ippFindAttribute(media, "media-size", IPP_TAG_BEGIN_COLLECTION)) {
                ipp_t* dims = ippGetCollection(sz, 0);
                width = ippGetInteger(ippFindAttribute(dims, "x-dimension", IPP_TAG_INTEGER), 0);
                length = ippGetInteger(ippFindAttribute(dims, "y-dimension", IPP_TAG_INTEGER), 0);
            }
            if (ipp_attribute_t* t = ippFindAttribute(media, "media-type", IPP_TAG_ZERO))
                for (const Medium& md : caps.media)
                    if (ippGetString(t, 0, nullptr) && md.keyword == ippGetString(t, 0, nullptr))
                        o.settings.medium = md.id;
        }
        if (!size.empty() && width <= 0)
            if (pwg_media_t* pwg = pwgMediaForPWG(size.c_str())) {
                width = pwg->width;
                length = pwg->length;
            }
        if (width > 0 && length > 0) {
            o.settings.paper.reset();
            o.settings.customWidth = std::lround(width / 10.0);
            o.settings.customLength = std::lround(length / 10.0);
            for (const Paper& p : caps.papers)
                if (p.pwg == size ||
                    (std::abs(p.width * 10 - width) <= 10 && std::abs(p.length * 10 - length) <= 10)) {
                    o.settings.paper = p.id;
                    break;
                }
        }
        if (ipp_attribute_t* orient = ippFindAttribute(col, "orientation-requested", IPP_TAG_ENUM)) {
            const int v = ippGetInteger(orient, 0);
            o.settings.landscape = v == IPP_ORIENT_LANDSCAPE || v == IPP_ORIENT_REVERSE_LANDSCAPE;
        }
        if (ipp_attribute_t* sc = ippFindAttribute(col, "print-scaling", IPP_TAG_KEYWORD))
            o.scaling = ScalingOf(ippGetString(sc, 0, nullptr), scaling);
        out.push_back(std::move(o));
    }
    return out;
}

// The first override of page `page` (counted from 1), null for none.
const Override* OverrideOf(const std::vector<Override>& all, int page) {
    for (const Override& o : all)
        for (const auto& [lower, upper] : o.pages)
            if (page >= lower && page <= upper)
                return &o;
    return nullptr;
}

bool SameSheet(const JobSettings& a, const JobSettings& b) {
    return a.paper == b.paper && a.customWidth == b.customWidth && a.customLength == b.customLength &&
           a.landscape == b.landscape && a.medium == b.medium;
}

// IPP's print-scaling as vkctl print's fit modes: "auto" and "auto-fit" fit a document larger than the
// page and leave a smaller one as it is; what is not scaled is centred, as IPP places it.
struct Placement {
    PrintBox box;
    std::string fit;
};
Placement Place(pappl_scaling_t scaling, const PrintBox& page, double w, double h) {
    if (scaling & PAPPL_SCALING_FILL)
        return {page, "fill"};
    if (scaling & PAPPL_SCALING_FIT)
        return {page, "fit"};
    const bool larger = w > page.width + 0.5 || h > page.height + 0.5;
    if (!(scaling & PAPPL_SCALING_NONE) && larger)
        return {page, "fit"};
    const long dw = std::max(1L, std::lround(w)), dh = std::max(1L, std::lround(h));
    return {{page.left + (page.width - dw) / 2, page.top + (page.height - dh) / 2, dw, dh}, "actual"};
}

// A printer DC's document: aborted unless it ended.
struct Document {
    HDC dc = nullptr;
    bool started = false;
    int spoolerJob = 0;
    ~Document() {
        if (started)
            AbortDoc(dc);
        if (dc)
            DeleteDC(dc);
    }
};

bool Fail(pappl_job_t* job, const std::string& why) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
    papplJobSetMessage(job, "%s", why.c_str());
    papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, PAPPL_JREASON_NONE);
    return false;
}

// A job cancelled while it waited has lost its document, and PAPPL may start it all the same (the cancel
// came between the job's thread being made and its start): it ends cancelled, with nothing sent.
bool DocumentGone(pappl_job_t* job) {
    if (papplJobGetFilename(job))
        return false;
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Canceled before it started, nothing printed.");
    papplJobCancel(job);
    return true;
}

// Opens the queue's printer DC with the job's settings and starts its document; false with the job's
// message set.
bool StartDocument(pappl_job_t* job, QueueData& q, HANDLE printer, const JobSettings& s, Document& doc) {
    std::string why;
    const std::vector<uint8_t> dm = JobDevmode(printer, q.caps, s, why);
    if (dm.empty())
        return Fail(job, why);
    const std::u16string device = vkr::toUtf16(q.caps.queue);
    doc.dc = CreateDCW(nullptr, device.c_str(), nullptr, reinterpret_cast<const DEVMODEW*>(dm.data()));
    if (!doc.dc)
        return Fail(job, "cannot open printer '" + q.caps.queue + "': " + ErrorText(GetLastError()));
    const std::u16string name = vkr::toUtf16(papplJobGetName(job) ? papplJobGetName(job) : "IPP job");
    DOCINFOW di{};
    di.cbSize = sizeof di;
    di.lpszDocName = name.c_str();
    doc.spoolerJob = StartDocW(doc.dc, &di);
    if (doc.spoolerJob <= 0)
        return Fail(job, "cannot start the job on '" + q.caps.queue + "': " + ErrorText(GetLastError()));
    doc.started = true;
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Spooler job %d on '%s'.", doc.spoolerJob, q.caps.queue.c_str());
    return true;
}

// Ends the document; a spooler job that its port failed fails the IPP job with the port's reason.
bool EndDocument(pappl_job_t* job, HANDLE printer, Document& doc) {
    doc.started = false;
    if (EndDoc(doc.dc) <= 0)
        return Fail(job,
                    "job " + std::to_string(doc.spoolerJob) + " not finished: " + ErrorText(GetLastError()));
    DWORD needed = 0;
    BYTE probe;
    if (!GetJobW(printer, DWORD(doc.spoolerJob), 1, &probe, 1, &needed) && needed) {
        std::vector<BYTE> buf(needed);
        if (GetJobW(printer, DWORD(doc.spoolerJob), 1, buf.data(), needed, &needed)) {
            const auto* info = reinterpret_cast<const JOB_INFO_1W*>(buf.data());
            if (info->Status & JOB_STATUS_ERROR)
                return Fail(job, "job " + std::to_string(doc.spoolerJob) +
                                     " failed and stays in the queue: " +
                                     (info->pStatus ? Narrow(info->pStatus) : std::string("port error")));
        }
    }
    return true;
}

bool EndOnePage(pappl_job_t* job, Document& doc, unsigned page) {
    if (EndPage(doc.dc) <= 0)
        return Fail(job, "page " + std::to_string(page) + " not printed: " + ErrorText(GetLastError()));
    papplJobSetImpressionsCompleted(job, 1);
    return true;
}

std::string WithoutPath(const std::string& error, const char* file) {
    const std::string prefix = std::string(file ? file : "") + ": ";
    return error.rfind(prefix, 0) == 0 ? error.substr(prefix.size()) : error;
}

// A raster job's page, gathered line by line, then drawn as one bitmap.
struct RasterJob {
    OpenQueue queue;
    QueueData* data;
    Document doc;
    std::unique_lock<std::mutex> driver{DriverLock()};
    Picture page;
    cups_cspace_t space = CUPS_CSPACE_SRGB;
    unsigned bits = 24;
    RasterJob(QueueData* q) : queue(q->caps.queue), data(q) {}
};

} // namespace

bool PrintDocument(pappl_job_t* job, pappl_device_t*, void*) {
    QueueData* q = QueueOf(papplJobGetPrinter(job));
    if (!q)
        return Fail(job, "the printer has no queue");
    if (DocumentGone(job))
        return true;
    std::lock_guard<std::mutex> driver(DriverLock());
    pappl_pr_options_t* options = papplJobCreatePrintOptions(job, 0, true);
    if (!options)
        return Fail(job, "out of memory");
    std::unique_ptr<pappl_pr_options_t, void (*)(pappl_pr_options_t*)> held(options,
                                                                            papplJobDeletePrintOptions);
    const char* file = papplJobGetFilename(job);
    std::string pages;
    if (Asked(job, "page-ranges") && !std::strcmp(papplJobGetFormat(job), "application/pdf"))
        pages = std::to_string(options->first_page) + "-" + std::to_string(options->last_page);
    vkr::vkctl::PrintSource source;
    std::string why;
    if (!vkr::vkctl::LoadSource(file, pages, source, why))
        return Fail(job, "the document cannot be printed: " + WithoutPath(why, file));
    if (source.kind == vkr::vkctl::PrintSource::LabelFile)
        return Fail(job, "the document cannot be printed: label files print with vkctl print");
    OpenQueue printer(q->caps.queue);
    if (!printer.h())
        return Fail(job, "no printer '" + q->caps.queue + "' on the machine");
    // A document without a medium prints on the printer's default medium, as IPP has it.
    const JobSettings settings = SettingsOf(job, *options, q->caps, 0, 0);
    const std::vector<Override> overrides = OverridesOf(job, settings, options->print_scaling, q->caps);
    // The settings of the document's page `number` (from 1).
    auto pageSettings = [&](int number) {
        const Override* o = OverrideOf(overrides, number);
        return o ? o->settings : settings;
    };
    auto pageScaling = [&](int number) {
        const Override* o = OverrideOf(overrides, number);
        return o ? o->scaling : options->print_scaling;
    };
    const int firstPage = source.kind == vkr::vkctl::PrintSource::PictureFile || source.pdfPages.empty()
                              ? 1
                              : source.pdfPages[0] + 1;
    JobSettings sheet = pageSettings(firstPage);
    Document doc;
    if (!StartDocument(job, *q, printer.h(), sheet, doc))
        return false;
    PrintBox box{0, 0, GetDeviceCaps(doc.dc, HORZRES), GetDeviceCaps(doc.dc, VERTRES)};
    int dpiX = GetDeviceCaps(doc.dc, LOGPIXELSX), dpiY = GetDeviceCaps(doc.dc, LOGPIXELSY);
    unsigned page = 0;
    // A page whose override names another sheet is drawn on the DC reset to it, where the driver allows.
    auto sheetFor = [&](int number) {
        const JobSettings want = pageSettings(number);
        if (SameSheet(want, sheet))
            return true;
        std::string why;
        const std::vector<uint8_t> dm = JobDevmode(printer.h(), q->caps, want, why);
        if (dm.empty())
            return Fail(job, "page " + std::to_string(number) + ": " + why);
        if (!ResetDCW(doc.dc, reinterpret_cast<const DEVMODEW*>(dm.data())))
            return Fail(job, "page " + std::to_string(number) +
                                 ": the driver takes no other paper or orientation within a job (" +
                                 ErrorText(GetLastError()) + ")");
        sheet = want;
        box = {0, 0, GetDeviceCaps(doc.dc, HORZRES), GetDeviceCaps(doc.dc, VERTRES)};
        dpiX = GetDeviceCaps(doc.dc, LOGPIXELSX);
        dpiY = GetDeviceCaps(doc.dc, LOGPIXELSY);
        return true;
    };
    auto draw = [&](auto&& how) {
        if (papplJobIsCanceled(job))
            return false;
        ++page;
        if (StartPage(doc.dc) <= 0)
            return Fail(job, "page " + std::to_string(page) + " not started: " + ErrorText(GetLastError()));
        vkr::vkctl::DrawError e;
        if (!how(e))
            return Fail(job, "page " + std::to_string(page) + " not printed: " + e.what +
                                 (e.refused ? ": " + ErrorText(GetLastError()) : std::string()));
        return EndOnePage(job, doc, page);
    };
    if (source.kind == vkr::vkctl::PrintSource::PictureFile) {
        papplJobSetImpressions(job, 1);
        const Picture& p = source.picture;
        if (!draw([&](vkr::vkctl::DrawError& e) {
                const Placement at =
                    Place(pageScaling(1), box, p.width * dpiX / p.dpiX, p.height * dpiY / p.dpiY);
                const PrintBox to = vkr::vkctl::PlaceSource(at.box, p.width * dpiX / p.dpiX,
                                                            p.height * dpiY / p.dpiY, at.fit);
                return vkr::vkctl::DrawPicture(doc.dc, p, to, e);
            }))
            return false;
    } else {
        papplJobSetImpressions(job, int(source.pdfPages.size()));
        for (int p : source.pdfPages)
            if (!sheetFor(p + 1) || !draw([&](vkr::vkctl::DrawError& e) {
                    double w = 0, h = 0;
                    source.pdf->PageSize(p, w, h);
                    const Placement at = Place(pageScaling(p + 1), box, w * dpiX / 72, h * dpiY / 72);
                    return vkr::vkctl::DrawPdfPage(doc.dc, *source.pdf, p, at.box, at.fit, e);
                }))
                return false;
    }
    return EndDocument(job, printer.h(), doc);
}

bool PrintRawFile(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
    QueueData* q = QueueOf(papplJobGetPrinter(job));
    if (!q)
        return Fail(job, "the printer has no queue");
    if (DocumentGone(job))
        return true;
    std::ifstream in(papplJobGetFilename(job), std::ios::binary);
    if (!in)
        return Fail(job, "cannot read the job's file");
    OpenQueue printer(q->caps.queue);
    if (!printer.h())
        return Fail(job, "no printer '" + q->caps.queue + "' on the machine");
    std::u16string name = vkr::toUtf16(papplJobGetName(job) ? papplJobGetName(job) : "IPP job");
    DOC_INFO_1W di{name.data(), nullptr, const_cast<LPWSTR>(u"RAW")};
    const DWORD spooled = StartDocPrinterW(printer.h(), 1, reinterpret_cast<LPBYTE>(&di));
    if (!spooled)
        return Fail(job, "cannot start the job on '" + q->caps.queue + "': " + ErrorText(GetLastError()));
    std::vector<char> chunk(1 << 16);
    bool ok = StartPagePrinter(printer.h());
    while (ok && in && !papplJobIsCanceled(job)) {
        in.read(chunk.data(), std::streamsize(chunk.size()));
        DWORD n = DWORD(in.gcount()), written = 0;
        if (n && !WritePrinter(printer.h(), chunk.data(), n, &written))
            ok = false;
    }
    if (!ok || in.bad() || papplJobIsCanceled(job)) {
        const DWORD e = GetLastError();
        AbortPrinter(printer.h());
        return papplJobIsCanceled(job) ? true : Fail(job, "job not spooled: " + ErrorText(e));
    }
    if (!EndPagePrinter(printer.h()) || !EndDocPrinter(printer.h()))
        return Fail(job, "job " + std::to_string(spooled) + " not finished: " + ErrorText(GetLastError()));
    papplJobSetImpressionsCompleted(job, 1);
    return true;
}

bool RasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*) {
    QueueData* q = QueueOf(papplJobGetPrinter(job));
    if (!q)
        return Fail(job, "the printer has no queue");
    (void)options;
    auto r = std::make_unique<RasterJob>(q);
    if (!r->queue.h())
        return Fail(job, "no printer '" + q->caps.queue + "' on the machine");
    // The document starts with the first page, whose header gives the raster's own size.
    papplJobSetData(job, r.release());
    return true;
}

bool RasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned page) {
    auto* r = static_cast<RasterJob*>(papplJobGetData(job));
    if (!r)
        return false;
    const auto& h = options->header;
    r->space = h.cupsColorSpace;
    r->bits = h.cupsBitsPerPixel;
    if (h.cupsWidth == 0 || h.cupsHeight == 0 || (r->bits != 24 && r->bits != 8 && r->bits != 1))
        return Fail(job, "page " + std::to_string(page) + ": raster of " + std::to_string(r->bits) +
                             " bits a pixel is not printed");
    if (!r->doc.started) {
        // The raster's page is the paper when the job names no medium.
        const long w = std::lround(h.PageSize[0] * 254.0 / 72), l = std::lround(h.PageSize[1] * 254.0 / 72);
        if (!StartDocument(job, *r->data, r->queue.h(), SettingsOf(job, *options, r->data->caps, w, l),
                           r->doc))
            return false;
    }
    Picture& p = r->page;
    p.width = long(h.cupsWidth);
    p.height = long(h.cupsHeight);
    p.stride = (size_t(p.width) * 3 + 3) / 4 * 4;
    p.dpiX = h.HWResolution[0] ? h.HWResolution[0] : 300;
    p.dpiY = h.HWResolution[1] ? h.HWResolution[1] : 300;
    try {
        p.bgr.assign(p.stride * size_t(p.height), 0xFF);
    } catch (const std::bad_alloc&) {
        return Fail(job, "page " + std::to_string(page) + ": out of memory");
    }
    if (StartPage(r->doc.dc) <= 0)
        return Fail(job, "page " + std::to_string(page) + " not started: " + ErrorText(GetLastError()));
    return true;
}

bool RasterWriteLine(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned y,
                     const unsigned char* line) {
    auto* r = static_cast<RasterJob*>(papplJobGetData(job));
    if (!r || long(y) >= r->page.height)
        return false;
    uint8_t* out = r->page.bgr.data() + size_t(y) * r->page.stride;
    const long w = r->page.width;
    // Black spaces count ink, the others light.
    const bool ink = r->space == CUPS_CSPACE_K;
    if (r->bits == 24) {
        for (long x = 0; x < w; ++x) {
            out[3 * x] = line[3 * x + 2];
            out[3 * x + 1] = line[3 * x + 1];
            out[3 * x + 2] = line[3 * x];
        }
    } else if (r->bits == 8) {
        for (long x = 0; x < w; ++x)
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = ink ? uint8_t(255 - line[x]) : line[x];
    } else {
        for (long x = 0; x < w; ++x) {
            const bool set = (line[x / 8] >> (7 - x % 8)) & 1;
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = set == ink ? 0 : 255;
        }
    }
    return true;
}

bool RasterEndPage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned page) {
    auto* r = static_cast<RasterJob*>(papplJobGetData(job));
    if (!r)
        return false;
    // The raster covers the whole sheet; the DC's page is its printable part.
    HDC dc = r->doc.dc;
    const long offX = GetDeviceCaps(dc, PHYSICALOFFSETX), offY = GetDeviceCaps(dc, PHYSICALOFFSETY);
    long sheetW = GetDeviceCaps(dc, PHYSICALWIDTH), sheetH = GetDeviceCaps(dc, PHYSICALHEIGHT);
    if (sheetW <= 0 || sheetH <= 0) {
        sheetW = GetDeviceCaps(dc, HORZRES);
        sheetH = GetDeviceCaps(dc, VERTRES);
    }
    vkr::vkctl::DrawError e;
    const bool drawn = vkr::vkctl::DrawPicture(dc, r->page, PrintBox{-offX, -offY, sheetW, sheetH}, e);
    r->page.Release();
    if (!drawn)
        return Fail(job, "page " + std::to_string(page) + " not printed: " + e.what +
                             (e.refused ? ": " + ErrorText(GetLastError()) : std::string()));
    return EndOnePage(job, r->doc, page);
}

bool RasterEndJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
    std::unique_ptr<RasterJob> r(static_cast<RasterJob*>(papplJobGetData(job)));
    papplJobSetData(job, nullptr);
    if (!r)
        return false;
    if (papplJobIsCanceled(job) || papplJobGetState(job) == IPP_JSTATE_ABORTED || !r->doc.started)
        return true; // the document is aborted as it goes
    return EndDocument(job, r->queue.h(), r->doc);
}

} // namespace vkr::printapp
