// The whole path from a spooled page to printer data: a 4 x 6 inch label (full-bleed photo, text, a
// Code 128 and a QR Code) spooled once by the graphics module through vkctl print, then per iteration
// JCStartDoc, JCSendPage and JCEndDoc of the job engine writing into memory (no spooler, no port),
// against a memcpy of the page's 24-bit pixels. The printer prints about 8.4 Mpixel/s; the counters
// give the path's rate and its ratio to the printer. Beside it each stage alone, on what spy modules
// named in the data file recorded from one whole job: the render module's playback, the band writer's
// conversion and filters, `Halftone`, the raster stage (weave, dot expansion and packing) and the
// output framing; each reports its share of the whole path's time. Before them the road from a file:
// the label as a PNG and as a PDF printed by vkctl print's own code in this process.
#include <benchmark/benchmark.h>

#include "job_record.h"
#include "band_errors.h"
#include "output_buffer.h"
#include "spy_records.h"
#include "command.h"
#include "jpeg_ways.h"
#include "libpng_ways.h"
#include "png_fast.h"
#include "png_ways.h"
#include "print_sources.h"
#include "vkctl_run.h"

#include "vkr/testing/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/modules.h"
#include "vkr/win/kernel.h"
#include "vkr/win/ddiui.h"
#include "vkr/win/spooler.h"

#include <cairo-pdf.h>
#include <png.h>
#include <cairo.h>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <type_traits>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kPrinterMpixelPerSecond = 8.4;
// The printer feeds 100 mm/s: the 6-inch label takes this long to print, whatever the resolution.
constexpr double kLabelPrintSeconds = 6 * 25.4 / 100;

using StartDocFn = void* (*)(JobRecord*, void*, PrintObject*, PrinterInfoRecord*, uint32_t);
using SendPageFn = int32_t (*)(void*, uint8_t*, int32_t, LPCWSTR, int32_t, uint32_t, PageInfoRecord*);
using EndDocFn = int32_t (*)(void*);

// The print object the engine writes through, its own fields first, then the memory it writes to.
struct Output {
    PrintObject object{};
    CRITICAL_SECTION lock;
    LogSettings log{};
    std::vector<uint8_t> bytes;
    static int32_t write(void* self, const void* data, uint32_t size, uint32_t* written) {
        auto* o = static_cast<Output*>(self);
        o->bytes.insert(o->bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        if (written)
            *written = size;
        return 1;
    }
    static int32_t bandWrite(void* self, const void* data, uint32_t size) { return write(self, data, size, nullptr); }
};

int32_t releaseHandedOver(int32_t, int32_t, void*, int32_t) {
    return 1;
}

void writeFile(const fs::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary) << data;
}

// A photo to fill the label: sky, sun, hills and a texture, as a PNG at 300 dpi.
void writePhoto(const fs::path& p) {
    const int w = 1200, h = 1800;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgb(sky, 0, 0.25, 0.45, 0.85);
    cairo_pattern_add_color_stop_rgb(sky, 1, 0.85, 0.92, 1.0);
    cairo_set_source(cr, sky);
    cairo_paint(cr);
    cairo_pattern_destroy(sky);
    cairo_set_source_rgb(cr, 1, 0.85, 0.2);
    cairo_arc(cr, 900, 300, 120, 0, 6.2832);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.2, 0.5, 0.15);
    cairo_move_to(cr, 0, 1100);
    cairo_curve_to(cr, 400, 900, 800, 1300, 1200, 1000);
    cairo_line_to(cr, 1200, 1800);
    cairo_line_to(cr, 0, 1800);
    cairo_fill(cr);
    for (int i = 0; i < 4000; ++i) {
        cairo_set_source_rgba(cr, 0.1, 0.3 + (i % 7) * 0.05, 0.1, 0.5);
        cairo_rectangle(cr, (i * 7919) % w, 1000 + (i * 104729) % 800, 3, 6);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_write_to_png(s, p.c_str());
    cairo_surface_destroy(s);
}

// The machine, its queue, the spooled label and the job engine, made once.
struct Spooled {
    vkr::testing::Machine machine;
    std::string error;
    std::string record, devmode;
    fs::path spool;
    std::u16string spoolWindows;
    std::string quality;
    long width = 0, height = 0;
    uint16_t dpiX = 0, dpiY = 0; // the spooled page's, which the printer data has
    HMODULE engine = nullptr;
    StartDocFn start = nullptr;
    SendPageFn send = nullptr;
    EndDocFn end = nullptr;

    Spooled() {
        using vkctltest::vkctl;
        auto run = [&](std::vector<std::string> args) {
            vkctltest::Result r = vkctl(machine, args);
            if (r.status != 0 && error.empty())
                error = args[0] + ": " + r.err;
            return r.status == 0;
        };
        const fs::path root = machine.root();
        if (!run({"setup", "--printer", "Bench", "--port", "FILE:" + (root / "out.prn").string()}))
            return;
        run({"barcode-font", "add", "--printer", "Bench", "--face", "Bench Code", "--type", "code128",
             "--minimize", "yes"});
        run({"barcode-font", "add", "--printer", "Bench", "--face", "Bench QR", "--type", "qr"});
        writePhoto(root / "photo.png");
        writeFile(root / "label.vkl", "vk-label 1\nsize 4in 6in\n"
                                      "image 0mm 0mm 4in 6in photo.png fit=fill\n"
                                      "text 8mm 6mm \"Orvex VK-R2200\" size=22pt bold colour=#ffffff\n"
                                      "text 8mm 18mm \"Batch 2026-12 / Line 4\" size=11pt\n"
                                      "box 6mm 96mm 90mm 44mm fill=#ffffff\n"
                                      "barcode 8mm 98mm 8mm face=\"Bench Code\" \"VK-R2200-BENCH\"\n"
                                      "barcode 62mm 98mm 8mm face=\"Bench QR\" \"VK-R2200\"\n");
        const std::u16string path = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\Jobengine.dll";
        engine = LoadLibraryW(path.c_str());
        if (!engine) {
            error = "cannot load the job engine";
            return;
        }
        start = reinterpret_cast<StartDocFn>(GetProcAddress(engine, "JCStartDoc"));
        send = reinterpret_cast<SendPageFn>(GetProcAddress(engine, "JCSendPage"));
        end = reinterpret_cast<EndDocFn>(GetProcAddress(engine, "JCEndDoc"));
        if (!start || !send || !end) {
            error = "the job engine lacks its entries";
            return;
        }
        // The finest mode whose page the job engine prints: the graphics module spools a page at a
        // resolution the data file's raster modes may not have. Plain media print at 360 x 360 whatever
        // the quality asked.
        for (const char* q : {"720x720", "720x360"}) {
            error.clear();
            if (!spoolAt(q, run))
                continue;
            Output o;
            InitializeCriticalSection(&o.lock);
            const bool prints = job(o) != 0;
            DeleteCriticalSection(&o.lock);
            if (prints) {
                quality = q;
                return;
            }
            error = std::string("the job engine does not print the page spooled at ") + q;
        }
        start = nullptr;
    }

    // Spools the label once at a quality through the job engine double, which keeps the page and the
    // records the engine is started with.
    template <class Run> bool spoolAt(const char* q, Run& run) {
        const fs::path root = machine.root();
        const fs::path drivers = machine.path(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3");
        fs::copy_file(vkr::testing::outDir() / "Jobdouble.so", drivers / "Jobdouble.so",
                      fs::copy_options::overwrite_existing);
        const std::string ini = vkctltest::slurp(drivers / "VKR2200.VIF");
        writeFile(drivers / "VKR2200.VIF",
                  std::regex_replace(ini, std::regex("\nJobConModule=[^\r\n]*"), "\nJobConModule=Jobdouble.dll"));
        const fs::path kept = root / "kept";
        std::error_code ec;
        fs::remove_all(kept, ec);
        fs::create_directories(kept);
        setenv("VKR_JOBDOUBLE_DIR", kept.c_str(), 1);
        const bool spooledOk = run({"print", (root / "label.vkl").string(), "--printer", "Bench", "--quality", q,
                                    "--media", "Glossy Label"});
        unsetenv("VKR_JOBDOUBLE_DIR");
        writeFile(drivers / "VKR2200.VIF", ini);
        if (!spooledOk)
            return false;
        record = vkctltest::slurp(kept / "record.bin");
        devmode = vkctltest::slurp(kept / "devmode.bin");
        spool = kept / "page-1-0.spl";
        spoolWindows = u"C:\\kept-page.spl";
        fs::copy_file(spool, machine.path(spoolWindows), fs::copy_options::overwrite_existing);
        if (record.size() < sizeof(JobRecord)) {
            error = "the double kept no job record";
            return false;
        }
        uint32_t w = 0, h = 0;
        std::memcpy(&w, record.data() + offsetof(JobRecord, logicalWidth), 4);
        std::memcpy(&h, record.data() + offsetof(JobRecord, logicalHeight), 4);
        std::memcpy(&dpiX, record.data() + offsetof(JobRecord, resolutionX), 2);
        std::memcpy(&dpiY, record.data() + offsetof(JobRecord, resolutionY), 2);
        width = w;
        height = h;
        return true;
    }

    // One job of the spooled page; answers the printer data's size, 0 on failure.
    size_t job(Output& o) { return run(o) ? o.bytes.size() : 0; }

    // One job of the spooled page; false when the job engine fails it.
    bool run(Output& o) {
        o.bytes.clear();
        o.object.outputFlags = 0;
        o.object.writeCallback = &Output::write;
        o.object.callbackData = &o;
        o.object.bandWrite = &Output::bandWrite;
        o.object.printerLock = &o.lock;
        o.object.log = &o.log;
        std::vector<uint8_t> rec(record.begin(), record.end()), dm(devmode.begin(), devmode.end());
        PrinterInfoRecord info{};
        info.handOverWord = 1;
        info.release = &releaseHandedOver;
        PageInfoRecord page{};
        void* ctx = start(reinterpret_cast<JobRecord*>(rec.data()), dm.empty() ? nullptr : dm.data(), &o.object,
                          &info, 0);
        if (!ctx)
            return false;
        WCHAR path[MAX_PATH] = {};
        std::memcpy(path, spoolWindows.c_str(), (spoolWindows.size() + 1) * sizeof(WCHAR));
        const bool sent = send(ctx, nullptr, 0, path, 1, 1, &page) != 0;
        const bool ended = end(ctx) != 0;
        return sent && ended;
    }
};

Spooled& spooled() {
    static Spooled s;
    return s;
}

using Clock = std::chrono::steady_clock;

// The whole path's time per job, measured by WholePath in the same run, or by a few jobs when the
// run leaves WholePath out; 0 when no job prints.
double wholeSeconds = 0;

double wholePathSeconds() {
    Spooled& s = spooled();
    if (wholeSeconds > 0 || !s.error.empty() || !s.start)
        return wholeSeconds;
    Output o;
    InitializeCriticalSection(&o.lock);
    double best = 0;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = Clock::now();
        if (!s.job(o))
            break;
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        best = best > 0 ? std::min(best, t) : t;
    }
    DeleteCriticalSection(&o.lock);
    return wholeSeconds = best;
}

// Runs `once` per iteration and answers the seconds per iteration; `once` answers false on a failure,
// which ends the run with `failure`.
template <class F> double timedLoop(benchmark::State& state, const char* failure, F&& once) {
    const auto t0 = Clock::now();
    for (auto _ : state) {
        if (!once()) {
            state.SkipWithError(failure);
            return 0;
        }
    }
    const double n = std::max<double>(1, double(state.iterations()));
    return std::chrono::duration<double>(Clock::now() - t0).count() / n;
}

// Beside every stage: its rate over the page's pixels and its share of the whole path's time.
void stageCounters(benchmark::State& state, double seconds) {
    const Spooled& s = spooled();
    state.counters["Mpixel/s"] = benchmark::Counter(double(s.width) * double(s.height) / 1e6 * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    const double whole = wholePathSeconds();
    if (seconds > 0 && whole > 0)
        state.counters["share"] = seconds / whole;
}

void WholePath(benchmark::State& state) {
    Spooled& s = spooled();
    if (!s.error.empty() || !s.start) {
        state.SkipWithError(("setting up: " + s.error).c_str());
        return;
    }
    Output o;
    InitializeCriticalSection(&o.lock);
    size_t bytes = 0;
    const double seconds = timedLoop(state, "the job engine failed the job", [&] { return (bytes = s.job(o)) != 0; });
    DeleteCriticalSection(&o.lock);
    if (seconds > 0)
        wholeSeconds = seconds;
    const double pixels = double(s.width) * double(s.height);
    state.SetLabel("asked " + s.quality + ", spooled at " + std::to_string(s.dpiX) + "x" + std::to_string(s.dpiY) +
                   ", " + std::to_string(s.width) + " x " + std::to_string(s.height) + " pixels");
    state.counters["Mpixel/s"] = benchmark::Counter(pixels / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["printer_x"] =
        benchmark::Counter(pixels / 1e6 / kPrinterMpixelPerSecond * double(state.iterations()), benchmark::Counter::kIsRate);
    // How many times faster the label is prepared than the printer prints it.
    state.counters["printer_time_x"] =
        benchmark::Counter(kLabelPrintSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["out_bytes"] = double(bytes);
}
BENCHMARK(WholePath)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The floor: the page's 24-bit pixels copied once.
void PagePixelsMemcpy(benchmark::State& state) {
    Spooled& s = spooled();
    const size_t n = size_t(std::max(1L, s.width)) * size_t(std::max(1L, s.height)) * 3;
    std::vector<uint8_t> from(n, 0x5A), to(n);
    const double seconds = timedLoop(state, "", [&] {
        std::memcpy(to.data(), from.data(), n);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        return true;
    });
    stageCounters(state, seconds);
}
BENCHMARK(PagePixelsMemcpy)->Unit(benchmark::kMillisecond);

// A 1:1 StretchDIBits (SRCCOPY) of a 24-bit picture as large as the page into a printer DC page of the
// queue: what the graphics module's page recording costs, beside the memcpy floor above. The page is
// thrown away after each picture, outside the timing.
void PrinterDcStretchOneToOne(benchmark::State& state) {
    Spooled& s = spooled();
    if (!s.error.empty()) {
        state.SkipWithError(("setting up: " + s.error).c_str());
        return;
    }
    HDC dc = CreateDCW(nullptr, u"Bench", nullptr, nullptr);
    if (!dc) {
        state.SkipWithError("no printer DC on the queue");
        return;
    }
    const long w = GetDeviceCaps(dc, HORZRES), h = GetDeviceCaps(dc, VERTRES);
    const size_t stride = (size_t(w) * 3 + 3) / 4 * 4;
    std::vector<uint8_t> bits(stride * size_t(h));
    for (size_t i = 0; i < bits.size(); ++i)
        bits[i] = uint8_t(i * 2654435761u >> 24);
    BITMAPINFO bmi{};
    bmi.bmiHeader = {sizeof(BITMAPINFOHEADER), LONG(w), -LONG(h), 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    DOCINFOW di{};
    di.cbSize = sizeof di;
    di.lpszDocName = u"stretch";
    const long strip = state.range(0) > 0 ? long(state.range(0)) : h;
    bool ok = StartDocW(dc, &di) > 0 && StartPage(dc) > 0;
    for (auto _ : state) {
        bool drawn = ok;
        for (long top = 0; drawn && top < h; top += strip) {
            const long rows = std::min(strip, h - top);
            bmi.bmiHeader.biHeight = -LONG(rows);
            drawn = StretchDIBits(dc, 0, int(top), int(w), int(rows), 0, 0, int(w), int(rows),
                                  bits.data() + size_t(top) * stride, &bmi, DIB_RGB_COLORS, SRCCOPY) != 0;
        }
        if (!drawn) {
            state.SkipWithError("the printer DC refused the picture");
            break;
        }
        state.PauseTiming();
        AbortDoc(dc);
        ok = StartDocW(dc, &di) > 0 && StartPage(dc) > 0;
        state.ResumeTiming();
    }
    AbortDoc(dc);
    DeleteDC(dc);
    state.SetLabel(std::to_string(w) + " x " + std::to_string(h) + " pixels" +
                   (strip < h ? ", " + std::to_string(strip) + "-row strips" : ""));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stride) * h);
}
// Argument 0: the picture in one call; 256: in the strips a PDF page is drawn in, which grow the page
// record by record.
BENCHMARK(PrinterDcStretchOneToOne)->Arg(0)->Arg(256)->Unit(benchmark::kMillisecond);

// The same label as a file of each kind, printed by vkctl print's own code in this process from the
// file to the printer data (decoding, the driver's settings, the printer DC, the job engine and the
// port), on a queue whose port is a file in memory where the system has one.
struct RoadFiles {
    std::string error;
    fs::path png, pdf, port;
    // A photo of the label's printed size at 720 x 360 (2880 x 2160 pixels) with the grain of a camera's,
    // which compresses far less than the drawn one: the decoders side by side on both.
    fs::path grainy;

    explicit RoadFiles(Spooled& s) {
        if (!s.error.empty()) {
            error = "setting up: " + s.error;
            return;
        }
        const fs::path root = s.machine.root();
        png = root / "photo-300dpi.png";
        grainy = root / "grainy-2880x2160.png";
        writeGrainy(grainy);
        pdf = root / "label.pdf";
        writeLabelPdf(root / "photo.png", pdf);
        if (!withResolution(root / "photo.png", png, 300)) {
            error = "cannot write the PNG label";
            return;
        }
        const fs::path shm = "/dev/shm";
        port = (fs::is_directory(shm) ? shm : root) / ("vkr-road-" + std::to_string(getpid()) + ".prn");
        vkctltest::Result r = vkctltest::vkctl(s.machine, {"add-printer", "Road", "--driver", "VK-R2200", "--port",
                                                           "FILE:" + port.string()});
        if (r.status != 0)
            error = "add-printer: " + r.err;
        // print_hashes.sh prints the same two labels with vkctl print of two builds.
        if (const char* keep = std::getenv("VKR_PRINT_BENCH_LABELS")) {
            std::error_code ec;
            fs::copy_file(png, fs::path(keep) / "label.png", fs::copy_options::overwrite_existing, ec);
            fs::copy_file(pdf, fs::path(keep) / "label.pdf", fs::copy_options::overwrite_existing, ec);
            if (ec)
                error = "cannot keep the labels in " + std::string(keep) + ": " + ec.message();
        }
    }
    ~RoadFiles() {
        std::error_code ec;
        fs::remove(port, ec);
    }

    // The label's photo again, saying its resolution, so that it is the 4 x 6 inch label it was made as.
    static bool withResolution(const fs::path& from, const fs::path& to, int dpi) {
        cairo_surface_t* image = cairo_image_surface_create_from_png(from.c_str());
        FILE* f = std::fopen(to.c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png ? png_create_info_struct(png) : nullptr;
        bool ok = f && info && cairo_surface_status(image) == CAIRO_STATUS_SUCCESS && !setjmp(png_jmpbuf(png));
        if (ok) {
            const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
            const int stride = cairo_image_surface_get_stride(image);
            const uint8_t* data = cairo_image_surface_get_data(image);
            png_init_io(png, f);
            png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            const png_uint_32 perMetre = png_uint_32(std::lround(dpi / 0.0254));
            png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
            png_write_info(png, info);
            std::vector<uint8_t> row(size_t(w) * 3);
            for (int y = 0; y < h; ++y) {
                const auto* px = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
                for (int x = 0; x < w; ++x) {
                    row[3 * size_t(x)] = uint8_t(px[x] >> 16);
                    row[3 * size_t(x) + 1] = uint8_t(px[x] >> 8);
                    row[3 * size_t(x) + 2] = uint8_t(px[x]);
                }
                png_write_row(png, row.data());
            }
            png_write_end(png, nullptr);
        }
        png_destroy_write_struct(&png, &info);
        if (f)
            std::fclose(f);
        cairo_surface_destroy(image);
        return ok;
    }

    static void writeGrainy(const fs::path& to) {
        const int w = 2880, h = 2160;
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        uint8_t* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        uint32_t seed = 12345;
        for (int y = 0; y < h; ++y) {
            auto* px = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
            for (int x = 0; x < w; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int grain = int(seed >> 28) - 8;
                auto c = [&](int v) { return uint32_t(std::clamp(v + grain, 0, 255)); };
                px[x] = c(40 + x * 180 / w) << 16 | c(90 + y * 120 / h) << 8 | c(200 - (x + y) * 150 / (w + h));
            }
        }
        cairo_surface_mark_dirty(s);
        cairo_surface_write_to_png(s, to.c_str());
        cairo_surface_destroy(s);
    }

    // The photo full-bleed on a 4 x 6 inch page with the label's two lines of text.
    static void writeLabelPdf(const fs::path& photo, const fs::path& out) {
        cairo_surface_t* page = cairo_pdf_surface_create(out.c_str(), 4 * 72, 6 * 72);
        cairo_t* cr = cairo_create(page);
        cairo_surface_t* image = cairo_image_surface_create_from_png(photo.c_str());
        const double sx = 4 * 72.0 / cairo_image_surface_get_width(image),
                     sy = 6 * 72.0 / cairo_image_surface_get_height(image);
        cairo_save(cr);
        cairo_scale(cr, sx, sy);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, 22);
        cairo_move_to(cr, 23, 40);
        cairo_show_text(cr, "Orvex VK-R2200");
        cairo_set_font_size(cr, 11);
        cairo_move_to(cr, 23, 62);
        cairo_show_text(cr, "Batch 2026-12 / Line 4");
        cairo_destroy(cr);
        cairo_surface_destroy(image);
        cairo_surface_destroy(page);
    }

    // One print of the file; false when vkctl print fails it. Its line on standard output is dropped.
    bool print(const fs::path& file) const {
        const vkr::vkctl::Args args({file.string(), "--printer", "Road", "--media", "Glossy Label", "--quality",
                                     "720x360", "--fit", "fill"},
                                    vkr::vkctl::printCommand.valueOptions, vkr::vkctl::printCommand.flags);
        std::fflush(stdout);
        const int saved = dup(1), null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        bool ok = false;
        try {
            ok = vkr::vkctl::printCommand.run(args) == 0;
        } catch (const std::exception&) {
            ok = false;
        }
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        close(null);
        return ok;
    }
};

RoadFiles& roadFiles() {
    static RoadFiles r(spooled());
    return r;
}

// The job's set-up alone, as vkctl print makes it for the label before drawing: the driver's resolutions,
// largest page, media ids and names (each list counted, then read), the queue's DEVMODE with the medium
// and quality merged by the driver, and a printer DC of it. Each of these builds the driver's settings.
bool jobSetUp() {
    const WCHAR* device = u"Road";
    auto list = [&](WORD capability, size_t unitBytes) {
        const int n = DeviceCapabilitiesW(device, nullptr, capability, nullptr, nullptr);
        if (n <= 0)
            return false;
        std::vector<uint8_t> out(size_t(n) * unitBytes);
        return DeviceCapabilitiesW(device, nullptr, capability, reinterpret_cast<LPWSTR>(out.data()), nullptr) == n;
    };
    if (!list(DC_ENUMRESOLUTIONS, 2 * sizeof(LONG)) ||
        DeviceCapabilitiesW(device, nullptr, DC_MAXEXTENT, nullptr, nullptr) <= 0 ||
        !list(DC_MEDIATYPES, sizeof(DWORD)) || !list(DC_MEDIATYPENAMES, 64 * sizeof(WCHAR)))
        return false;
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (!OpenPrinterW(const_cast<LPWSTR>(device), &printer, &defaults))
        return false;
    bool ok = false;
    const LONG size = DocumentPropertiesW(nullptr, printer, const_cast<LPWSTR>(device), nullptr, nullptr, 0);
    if (size > 0) {
        std::vector<uint8_t> dm(static_cast<size_t>(size)), merged(static_cast<size_t>(size));
        auto* d = reinterpret_cast<DEVMODEW*>(dm.data());
        if (DocumentPropertiesW(nullptr, printer, const_cast<LPWSTR>(device), d, nullptr, DM_OUT_BUFFER) == IDOK) {
            d->dmPrintQuality = 720;
            d->dmYResolution = 360;
            d->dmFields |= DM_PRINTQUALITY | DM_YRESOLUTION;
            auto* m = reinterpret_cast<DEVMODEW*>(merged.data());
            if (DocumentPropertiesW(nullptr, printer, const_cast<LPWSTR>(device), m, d,
                                    DM_IN_BUFFER | DM_OUT_BUFFER) == IDOK) {
                HDC dc = CreateDCW(nullptr, device, nullptr, m);
                ok = dc != nullptr;
                if (dc)
                    DeleteDC(dc);
            }
        }
    }
    ClosePrinter(printer);
    return ok;
}

void JobSetUp(benchmark::State& state) {
    RoadFiles& r = roadFiles();
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    const double seconds = timedLoop(state, "the job's set-up failed", jobSetUp);
    state.counters["ms"] = seconds * 1000;
    state.SetLabel("the label's settings and printer DC, before its first page");
}
BENCHMARK(JobSetUp)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// From the file to the printer data, per label: the wall time the user waits, less the program's start.
void FileToPrinterData(benchmark::State& state, bool pdf) {
    RoadFiles& r = roadFiles();
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    const fs::path& file = pdf ? r.pdf : r.png;
    const double seconds = timedLoop(state, "vkctl print failed the label", [&] { return r.print(file); });
    std::error_code ec;
    state.counters["out_bytes"] = double(fs::file_size(r.port, ec));
    if (seconds > 0)
        state.counters["printer_time_x"] = kLabelPrintSeconds / seconds;
    state.SetLabel(std::string(pdf ? "PDF" : "PNG") + " label, Glossy Label at 720x360");
}
void PngFileToPrinterData(benchmark::State& state) {
    FileToPrinterData(state, false);
}
void PdfFileToPrinterData(benchmark::State& state) {
    FileToPrinterData(state, true);
}
BENCHMARK(PngFileToPrinterData)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(PdfFileToPrinterData)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The decoding stage of the PNG road alone: the label's PNG (argument 0) or the grainy photo (1) into
// the rows the DC is given, as vkctl print decodes it (the quick way where it takes the file), and by
// libpng alone beside it, with whether the two give the same pixels.
void PngDecode(benchmark::State& state, bool libpngOnly) {
    RoadFiles& r = roadFiles();
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    const fs::path& file = state.range(0) ? r.grainy : r.png;
    vkr::vkctl::Picture p, other;
    std::string why;
    timedLoop(state, "the PNG does not decode", [&] {
        return libpngOnly ? vkr::vkctl::DecodePngByLibpng(file, p, why)
                          : vkr::vkctl::DecodePicture(file, p, why);
    });
    const bool same = libpngOnly ? vkr::vkctl::DecodePicture(file, other, why)
                                 : vkr::vkctl::DecodePngByLibpng(file, other, why);
    state.counters["same_pixels"] = same && p.width == other.width && p.height == other.height &&
                                            p.dpiX == other.dpiX && p.dpiY == other.dpiY && p.bgr == other.bgr
                                        ? 1
                                        : 0;
    std::vector<uint8_t> bytes = FileBytes(file);
    vkr::vkctl::Picture quick;
    const bool taken =
        vkr::vkctl::DecodePlainPng(bytes.data(), bytes.size(), quick, vkr::vkctl::kUsablePicturePixels);
    state.SetLabel(std::to_string(p.width) + " x " + std::to_string(p.height) + " pixels, " +
                   (libpngOnly ? "libpng alone"
                    : taken    ? "libdeflate and own unfiltering"
                               : "libpng (not a plain picture)"));
}
void PngDecodeAlone(benchmark::State& state) {
    PngDecode(state, false);
}
void PngDecodeByLibpngAlone(benchmark::State& state) {
    PngDecode(state, true);
}
BENCHMARK(PngDecodeAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PngDecodeByLibpngAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A PNG of the road (the grainy photo when `grainy`, else the label's) decoded by `decode` from the
// file's bytes read once, timed, with whether it gives vkctl print's pixels; its size in pixels.
template <class Decode>
std::string decodedBeside(benchmark::State& state, bool grainy, const char* failure, Decode&& decode) {
    RoadFiles& r = roadFiles();
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return {};
    }
    const fs::path& png = grainy ? r.grainy : r.png;
    vkr::vkctl::Picture reference;
    std::string why;
    if (!vkr::vkctl::DecodePicture(png, reference, why)) {
        state.SkipWithError(why.c_str());
        return {};
    }
    const std::vector<uint8_t> file = FileBytes(png);
    long w = 0, h = 0;
    std::vector<uint8_t> bgr;
    timedLoop(state, failure, [&] { return decode(file, w, h, bgr, why); });
    state.counters["same_pixels"] = w == reference.width && h == reference.height && bgr == reference.bgr ? 1 : 0;
    return std::to_string(w) + " x " + std::to_string(h) + " pixels";
}

// The same PNG by libspng, beside libpng above: whether its pixels are libpng's, and its time.
void PngDecodeBySpng(benchmark::State& state) {
    state.SetLabel(decodedBeside(state, state.range(0), "libspng does not decode the PNG", SpngDecode) + ", libspng");
}
BENCHMARK(PngDecodeBySpng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// libpng's options on the same PNG: whether each gives vkctl print's pixels, and its time (the first is
// vkctl print's own way, from memory).
void PngDecodeByLibpngWays(benchmark::State& state) {
    const auto way = LibpngWay(state.range(0));
    const std::string size = decodedBeside(state, state.range(1), "libpng does not decode the PNG",
                                           [&](const std::vector<uint8_t>& file, long& w, long& h,
                                               std::vector<uint8_t>& bgr, std::string& why) {
                                               return LibpngDecode(file, way, w, h, bgr, why);
                                           });
    state.SetLabel(size + (way == LibpngWay::AsPrinted      ? ", as vkctl print, from memory"
                           : way == LibpngWay::NoTransforms ? ", no transformations but the swap"
                           : way == LibpngWay::SwapAfter    ? ", rows as stored, swapped after"
                                                            : ", 64 KB inflate buffer"));
}
BENCHMARK(PngDecodeByLibpngWays)
    ->ArgsProduct({{int(LibpngWay::AsPrinted), int(LibpngWay::NoTransforms), int(LibpngWay::SwapAfter),
                    int(LibpngWay::LargeBuffer)},
                   {0, 1}})
    ->Unit(benchmark::kMillisecond);

void JpegDecode(benchmark::State& state) {
    static const JpegWays ways;
    if (!ways.error.empty()) {
        state.SkipWithError(ways.error.c_str());
        return;
    }
    const auto way = JpegWays::Way(state.range(0));
    std::vector<uint8_t> bgr;
    timedLoop(state, "the JPEG photo does not decode", [&] { return ways.decode(way, bgr); });
    state.counters["same_pixels"] = bgr == ways.reference ? 1 : 0;
    state.SetLabel(way == JpegWays::Default   ? "libjpeg default: RGB a line a call"
                   : way == JpegWays::BgrRows ? "libjpeg BGR rows, 16 lines a call"
                                              : "libjpeg fast integer DCT");
}
BENCHMARK(JpegDecode)->Arg(JpegWays::Default)->Arg(JpegWays::BgrRows)->Arg(JpegWays::FastDct)->Unit(benchmark::kMillisecond);

// The rendering stage of the PDF road alone: poppler's one render of the page at the size the label at
// 720 x 360 is drawn.
void PdfRenderAlone(benchmark::State& state) {
    RoadFiles& r = roadFiles();
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    std::string why;
    std::unique_ptr<vkr::vkctl::PdfDocument> pdf = vkr::vkctl::PdfDocument::Open(r.pdf, why);
    if (!pdf) {
        state.SkipWithError(why.c_str());
        return;
    }
    vkr::vkctl::PageImage image;
    size_t stride = 0;
    std::string complaint;
    timedLoop(state, "poppler cannot render the page",
              [&] { return pdf->Render(0, 720, 360, 2880, 0, 2160, image, stride, complaint); });
    state.SetLabel("2880 x 2160 pixels");
}
BENCHMARK(PdfRenderAlone)->Unit(benchmark::kMillisecond);

const fs::path driversFolder(Spooled& s) {
    return s.machine.path(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3");
}
constexpr const char* kDriversWindows = "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";

// Puts the built module `name` into the machine's driver folder as a library of that name; false when
// the build has none (the spies and the raster double come with the tests' and benchmarks' targets).
bool copyModule(Spooled& s, const std::string& name) {
    std::error_code ec;
    fs::copy_file(vkr::testing::outDir() / (name + ".so"), driversFolder(s) / (name + ".dll"),
                  fs::copy_options::overwrite_existing, ec);
    return !ec;
}

// Runs `f` with the data file naming other modules under the keys given, and restores it after.
template <class F> void withModules(Spooled& s, const std::vector<std::pair<std::string, std::string>>& keys, F&& f) {
    const fs::path file = driversFolder(s) / "VKR2200.VIF";
    const std::string ini = vkctltest::slurp(file);
    std::string changed = ini;
    for (const auto& [key, module] : keys)
        changed = std::regex_replace(changed, std::regex("\n" + key + "=[^\r\n]*"), "\n" + key + "=" + module);
    writeFile(file, changed);
    f();
    writeFile(file, ini);
}

void quiet(const char*, ...) {}

// A raster-stage write: what the band writer's output block takes from the raster stage.
struct RasterWrite {
    std::vector<uint8_t> bytes;
    int32_t endFlag = 0;
};
// Where the replayed raster stage writes: the printer data, and each write when `writes` is given.
struct RasterSink {
    std::vector<uint8_t> bytes;
    std::vector<RasterWrite>* writes = nullptr;
};

// The raster stage's calls of one whole job of the spooled page, recorded by the spy raster stage
// (named as the raster stage in the data file for that one job), and the real raster stage to replay
// them through.
struct RecordedRaster {
    std::string error;
    std::vector<iracspy::Job> jobs;
    HMODULE stage = nullptr;
    int32_t (*startJob)(IracJob**, const IracModeRecord*, const IracSizeRecord*, const IracOffsetRecord*,
                        int16_t*, const IracAllocatorTable*) = nullptr;
    void (*endJob)(IracJob*) = nullptr;
    int32_t (*startPage)(IracJob*, int32_t, const uint8_t*) = nullptr;
    int32_t (*endPage)(IracJob*) = nullptr;
    int32_t (*drawData)(IracJob*, const IracLineRecord*) = nullptr;

    explicit RecordedRaster(Spooled& s) {
        if (!s.error.empty() || !s.start) {
            error = "setting up: " + s.error;
            return;
        }
        if (!copyModule(s, "IracSpy")) {
            error = "the build has no spy raster stage";
            return;
        }
        const fs::path file = s.machine.root() / "raster.records";
        setenv("VKR_IRAC_SPY_RECORDS", file.c_str(), 1);
        bool printed = false;
        withModules(s, {{"MWModule", "IracSpy.dll"}}, [&] {
            Output o;
            InitializeCriticalSection(&o.lock);
            printed = s.job(o) != 0;
            DeleteCriticalSection(&o.lock);
        });
        unsetenv("VKR_IRAC_SPY_RECORDS");
        if (!printed || !iracspy::Read(file, jobs) || jobs.size() != 1 || !jobs[0].ended) {
            error = "the spy raster stage recorded no whole job";
            return;
        }
        stage = LoadLibraryW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\Iracstage.dll");
        auto bind = [&](int n) { return stage ? GetProcAddress(stage, reinterpret_cast<LPCSTR>(uintptr_t(n))) : nullptr; };
        startJob = reinterpret_cast<decltype(startJob)>(bind(501));
        endJob = reinterpret_cast<decltype(endJob)>(bind(502));
        startPage = reinterpret_cast<decltype(startPage)>(bind(503));
        endPage = reinterpret_cast<decltype(endPage)>(bind(504));
        drawData = reinterpret_cast<decltype(drawData)>(bind(505));
        if (!startJob || !endJob || !startPage || !endPage || !drawData)
            error = "cannot bind the raster stage";
    }

    // The table the band writer hands over, over the C library, the recorded blocks and an output in
    // memory.
    static IracAllocatorTable table(const iracspy::Job& job, RasterSink& out) {
        IracAllocatorTable t{};
        t.Allocate = [](size_t n) { return std::malloc(n ? n : 1); };
        t.Reallocate = [](void* b, size_t n) { return std::realloc(b, n ? n : 1); };
        t.Free = [](void* b) { std::free(b); };
        t.Copy = [](void* to, const void* from, size_t n) { std::memcpy(to, from, n); };
        t.Move = [](void* to, const void* from, size_t n) { std::memmove(to, from, n); };
        t.Fill = [](void* to, int b, size_t n) { std::memset(to, b, n); };
        t.CountLeadingZeroBytes = [](const uint8_t* line, int32_t n) {
            int32_t i = 0;
            while (i < n && !line[i])
                ++i;
            return i;
        };
        t.CountTrailingZeroBytes = [](const uint8_t* line, int32_t n) {
            int32_t i = 0;
            while (i < n && !line[n - 1 - i])
                ++i;
            return i;
        };
        t.WriteOutput = [](void* context, const uint8_t* bytes, int32_t count, int32_t endFlag) -> int32_t {
            auto* o = static_cast<RasterSink*>(context);
            if (count > 0)
                o->bytes.insert(o->bytes.end(), bytes, bytes + count);
            if (o->writes)
                o->writes->push_back({std::vector<uint8_t>(bytes, bytes + std::max(0, count)), endFlag});
            return 1; // written
        };
        t.writeContext = &out;
        t.LoadModeBlock = [](void* context, uint32_t id, uint32_t* bytes) -> const void* {
            const auto& blocks = static_cast<const iracspy::Job*>(context)->blocks;
            const auto it = blocks.find(id);
            if (it == blocks.end())
                return nullptr;
            *bytes = uint32_t(it->second.size());
            return it->second.data();
        };
        t.blockContext = const_cast<iracspy::Job*>(&job);
        t.ReleaseModeBlock = [](void*, const void*) {};
        t.Log = &quiet;
        return t;
    }

    // The recorded job once through the raster stage; the printer data's size, 0 on a refusal.
    size_t replay(RasterSink& out) const {
        const iracspy::Job& job = jobs[0];
        out.bytes.clear();
        IracAllocatorTable t = table(job, out);
        IracOffsetRecord offsets{};
        offsets.headSkew = job.headSkew;
        offsets.planeOffsets = job.planeOffsetsGiven ? job.planeOffsets : nullptr;
        offsets.options = job.options;
        int16_t pair[2] = {};
        IracJob* handle = nullptr;
        if (startJob(&handle, &job.mode, &job.size, &offsets, pair, &t) != 0)
            return 0;
        bool ok = true;
        for (const iracspy::Page& page : job.pages) {
            ok = ok && startPage(handle, page.xStart, page.codes) == 0;
            for (const iracspy::Draw& d : page.draws) {
                const uint8_t* lines[2] = {};
                for (size_t i = 0; i < d.lines.size(); ++i)
                    lines[i] = d.lines[i].empty() ? nullptr : d.lines[i].data();
                IracLineRecord r{};
                r.lines = lines;
                r.planeStride = job.size.lineBytes;
                r.count = int16_t(d.lines.size());
                r.firstLine = d.firstLine;
                ok = ok && drawData(handle, &r) == 0;
            }
            ok = ok && (!page.ended || endPage(handle) == 0);
        }
        endJob(handle);
        return ok ? out.bytes.size() : 0;
    }
};

RecordedRaster& recordedRaster() {
    static RecordedRaster r(spooled());
    return r;
}

// The spy band writer and halftoning module (bandspy.cpp, htspy.cpp), loaded into this process before
// the job engine loads them by the names the data file gives, so that what they keep stays; and the
// first page of one whole job recorded through them.
struct RecordedStages {
    std::string error;
    void (*bandConfigure)(const char*, const char*, int32_t) = nullptr;
    const char* (*bandError)() = nullptr;
    int32_t (*bandBands)() = nullptr;
    int32_t (*bandCalls)() = nullptr;
    int32_t (*bandFramed)() = nullptr;
    int32_t (*bandReplay)() = nullptr;
    void (*htConfigure)(const char*, int32_t) = nullptr;
    const char* (*htError)() = nullptr;
    int32_t (*htCalls)() = nullptr;
    int32_t (*htReplay)(int32_t) = nullptr;
    int32_t (*htMatched)() = nullptr;
    int32_t (*htNullCalls)() = nullptr;
    const std::string bandWriter = std::string(kDriversWindows) + "Bandwriter.dll";
    const std::string halftoner = std::string(kDriversWindows) + "Halftoner.dll";
    const std::string nullRaster = std::string(kDriversWindows) + "BandRasterDouble.dll";
    static constexpr int32_t kForward = 0, kSinkOrNull = 1, kRecord = 2;

    explicit RecordedStages(Spooled& s) {
        if (!s.error.empty() || !s.start) {
            error = "setting up: " + s.error;
            return;
        }
        for (const char* name : {"BandSpy", "HalftoneSpy", "BandRasterDouble"})
            if (!copyModule(s, name)) {
                error = std::string("the build has no ") + name;
                return;
            }
        HMODULE band = LoadLibraryW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\BandSpy.dll");
        HMODULE ht = LoadLibraryW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\HalftoneSpy.dll");
        if (!band || !ht) {
            error = "cannot load the spy modules";
            return;
        }
        auto bind = [](HMODULE m, const char* name, auto& f) {
            f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(GetProcAddress(m, name));
            return f != nullptr;
        };
        if (!bind(band, "BandSpyConfigure", bandConfigure) || !bind(band, "BandSpyError", bandError) ||
            !bind(band, "BandSpyBands", bandBands) || !bind(band, "BandSpyCalls", bandCalls) ||
            !bind(band, "BandSpyFramed", bandFramed) || !bind(band, "BandSpyReplay", bandReplay) ||
            !bind(ht, "HtSpyConfigure", htConfigure) || !bind(ht, "HtSpyError", htError) ||
            !bind(ht, "HtSpyCalls", htCalls) || !bind(ht, "HtSpyReplay", htReplay) ||
            !bind(ht, "HtSpyMatched", htMatched) || !bind(ht, "HtSpyNullCalls", htNullCalls)) {
            error = "cannot bind the spy modules";
            return;
        }
        Output plain, spied;
        InitializeCriticalSection(&plain.lock);
        InitializeCriticalSection(&spied.lock);
        const bool printed = s.job(plain) != 0;
        bandConfigure(bandWriter.c_str(), nullRaster.c_str(), kRecord);
        htConfigure(halftoner.c_str(), kRecord);
        bool recorded = false;
        withModules(s, {{"OutputModuleI", "BandSpy.dll"}, {"HalftoneEngineModule", "HalftoneSpy.dll"}},
                    [&] { recorded = s.job(spied) != 0; });
        DeleteCriticalSection(&plain.lock);
        DeleteCriticalSection(&spied.lock);
        // From here on the spy halftoning answers the band writer's replay without work.
        htConfigure(halftoner.c_str(), kSinkOrNull);
        if (*bandError() || *htError()) {
            error = std::string("recording: ") + bandError() + htError();
        } else if (!printed || !recorded || bandBands() <= 0 || htCalls() <= 0) {
            error = "the spies recorded no whole page";
        } else if (plain.bytes != spied.bytes) {
            error = "the job through the spies gave other printer data";
        } else if (htReplay(1) != 0 || !htMatched()) {
            error = "the replayed Halftone calls wrote other dots than the job's";
        } else if (bandReplay() != 0) {
            error = "the band writer refused the replayed page";
        }
    }
};

RecordedStages& recordedStages() {
    static RecordedStages r(spooled());
    return r;
}

// The job engine's playback of the spooled page into the band bitmaps by the render module, with the
// spy band writer answering every band at once.
void RenderPlaybackAlone(benchmark::State& state) {
    Spooled& s = spooled();
    RecordedStages& r = recordedStages();
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    r.bandConfigure(r.bandWriter.c_str(), r.nullRaster.c_str(), RecordedStages::kSinkOrNull);
    double seconds = 0;
    withModules(s, {{"OutputModuleI", "BandSpy.dll"}}, [&] {
        Output o;
        InitializeCriticalSection(&o.lock);
        seconds = timedLoop(state, "the job engine failed the job", [&] { return s.run(o); });
        DeleteCriticalSection(&o.lock);
    });
    const double bands = double(r.bandCalls()) / std::max<double>(1, double(state.iterations()));
    r.bandConfigure(r.bandWriter.c_str(), r.nullRaster.c_str(), RecordedStages::kForward);
    stageCounters(state, seconds);
    state.counters["bands"] = bands;
}
BENCHMARK(RenderPlaybackAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The band writer's conversion and filtering of the recorded page's bands (page set-up, white fill,
// widening, tone filters, plane-line clearing, page commands), with the spy halftoning and a raster
// stage that takes lines without work.
void BandConversionAlone(benchmark::State& state) {
    RecordedStages& r = recordedStages();
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    const int32_t before = r.htNullCalls();
    const double seconds =
        timedLoop(state, "the band writer refused the replayed page", [&] { return r.bandReplay() == 0; });
    stageCounters(state, seconds);
    state.counters["bands"] = double(r.bandBands());
    // Line pairs handed to halftoning per page: the job's Halftone calls when every line was converted.
    state.counters["calls"] = double(r.htNullCalls() - before) / std::max<double>(1, double(state.iterations()));
}
BENCHMARK(BandConversionAlone)->Unit(benchmark::kMillisecond);

// Halftoner's `Halftone` on the recorded page's calls, through a handle made on the page's own record.
void HalftoneAlone(benchmark::State& state) {
    RecordedStages& r = recordedStages();
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    const double seconds = timedLoop(state, "Halftone refused a replayed call", [&] { return r.htReplay(0) == 0; });
    stageCounters(state, seconds);
    state.counters["calls"] = double(r.htCalls());
}
BENCHMARK(HalftoneAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void RasterStageAlone(benchmark::State& state) {
    RecordedRaster& recorded = recordedRaster();
    if (!recorded.error.empty()) {
        state.SkipWithError(recorded.error.c_str());
        return;
    }
    RasterSink out;
    size_t bytes = 0;
    const double seconds = timedLoop(state, "the raster stage refused the recorded calls",
                                     [&] { return (bytes = recorded.replay(out)) != 0; });
    stageCounters(state, seconds);
    state.counters["out_bytes"] = double(bytes);
}
BENCHMARK(RasterStageAlone)->Unit(benchmark::kMillisecond);

int appendBytes(void* user, const void* bytes, int32_t length) {
    auto* o = static_cast<std::vector<uint8_t>*>(user);
    o->insert(o->end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
    return 1;
}

// The band writer's output block on the raster stage's writes of the recorded job (taken from one
// replay of the raster stage, whose output is the whole job's): blocks, headers when the job frames
// its data, the end-of-raster run, handed to a write into memory as the job engine's is.
void OutputFramingAlone(benchmark::State& state) {
    RecordedRaster& raster = recordedRaster();
    RecordedStages& stages = recordedStages();
    const std::string& error = !raster.error.empty() ? raster.error : stages.error;
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<RasterWrite> writes;
    RasterSink sink;
    sink.writes = &writes;
    if (!raster.replay(sink)) {
        state.SkipWithError("the raster stage refused the recorded calls");
        return;
    }
    const bool framed = stages.bandFramed() != 0;
    std::vector<uint8_t> out;
    const double seconds = timedLoop(state, "the output block refused a write", [&] {
        out.clear();
        try {
            bandout::OutputBuffer buffer(&appendBytes, &out, framed);
            for (const RasterWrite& w : writes)
                if (!buffer.RasterWrite(w.bytes.data(), int32_t(w.bytes.size()), w.endFlag))
                    return false;
            buffer.Flush();
        } catch (const bandout::TextException&) {
            return false;
        }
        return true;
    });
    stageCounters(state, seconds);
    state.counters["writes"] = double(writes.size());
    state.counters["out_bytes"] = double(out.size());
    state.SetLabel(framed ? "framed" : "unframed");
}
BENCHMARK(OutputFramingAlone)->Unit(benchmark::kMillisecond);

} // namespace
