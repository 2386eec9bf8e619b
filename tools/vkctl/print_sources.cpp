#include "print_sources.h"
#include "pdf_poppler.h"
#include "png_fast.h"
#include "vkr/log.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>
#include <png.h>

namespace fs = std::filesystem;

namespace vkr::vkctl {

namespace {

bool checkSize(long w, long h, std::string& error) {
    if (w <= 0 || h <= 0) {
        error = "picture has no pixels";
        return false;
    }
    if (w > kLargestPictureSide || h > kLargestPictureSide ||
        uint64_t(w) * uint64_t(h) > kLargestPicturePixels) {
        error = "picture of " + std::to_string(w) + " x " + std::to_string(h) +
                " pixels is too large (at most 30000 a side and 512 Mpixel)";
        return false;
    }
    return true;
}

// False when the memory is not there.
bool allocate(Picture& p, long w, long h) {
    p.width = w;
    p.height = h;
    p.stride = (size_t(w) * 3 + 3) / 4 * 4;
    try {
        p.bgr.assign(p.stride * size_t(h), 0);
    } catch (const std::bad_alloc&) {
        p.bgr.clear();
        return false;
    }
    return true;
}

long scaled(long v, long factor) {
    return (v + factor - 1) / factor;
}

bool usable(long w, long h, long factor, uint64_t pixels) {
    return uint64_t(scaled(w, factor)) * uint64_t(scaled(h, factor)) <= pixels;
}

std::string tooManyPixels(long w, long h, uint64_t pixels) {
    return "picture of " + std::to_string(w) + " x " + std::to_string(h) +
           " pixels cannot be scaled to the printer's largest page (" + std::to_string(pixels / 1000000) +
           " Mpixel)";
}

struct File {
    FILE* f = nullptr;
    ~File() {
        if (f)
            std::fclose(f);
    }
};

// libpng's complaints become the error of the file instead of lines on standard error.
void pngFail(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
// A warning of the image data (more of it than the picture, a damaged stream) is kept and refuses the
// picture; one of an ancillary chunk leaves the pixels as they are.
void pngWarn(png_structp png, png_const_charp message) {
    auto* kept = static_cast<std::string*>(png_get_error_ptr(png));
    const std::string m = message ? message : "";
    if (kept && kept->empty() &&
        (m.find("IDAT") != std::string::npos || m.find("image data") != std::string::npos ||
         m.find("compressed data") != std::string::npos))
        *kept = m;
}

bool decodePng(FILE* f, Picture& out, std::string& error, uint64_t pixels) {
    std::string warning;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &warning, pngFail, pngWarn);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "out of memory";
        return false;
    }
    // Everything that holds memory lives outside the jump: libpng's error leaves by longjmp, past any
    // destructor of a later scope.
    std::vector<png_bytep> rows;
    std::vector<uint8_t> line;
    std::vector<uint32_t> sum;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        if (error.empty())
            error = "corrupt PNG data";
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    const long w = long(png_get_image_width(png, info)), h = long(png_get_image_height(png, info));
    if (!checkSize(w, h, error))
        png_error(png, "too large");
    png_uint_32 rx = 0, ry = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &rx, &ry, &unit) && unit == PNG_RESOLUTION_METER && rx > 0 && ry > 0) {
        out.dpiX = rx * 0.0254;
        out.dpiY = ry * 0.0254;
    }
    // Everything becomes 8-bit RGB on white.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_color_16 white{0, 255, 255, 255, 255};
    png_set_background(png, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_channels(png, info) != 3 || png_get_bit_depth(png, info) != 8)
        png_error(png, "unexpected layout");
    long factor = 1;
    while (!usable(w, h, factor, pixels))
        ++factor;
    if (factor > 1 && png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
        error = tooManyPixels(w, h, pixels) + ": it is interlaced";
        png_error(png, "too large");
    }
    if (!allocate(out, scaled(w, factor), scaled(h, factor))) {
        error = "out of memory";
        png_error(png, "out of memory");
    }
    if (factor == 1) {
        rows.resize(size_t(h));
        for (long y = 0; y < h; ++y)
            rows[size_t(y)] = out.bgr.data() + size_t(y) * out.stride;
        png_read_image(png, rows.data());
    } else {
        // Each pixel kept is the mean of the factor x factor pixels it stands for, read a row at a time.
        line.resize(png_get_rowbytes(png, info));
        sum.resize(size_t(out.width) * 3);
        for (long oy = 0; oy < out.height; ++oy) {
            std::fill(sum.begin(), sum.end(), 0);
            const long rowsIn = std::min(factor, h - oy * factor);
            for (long k = 0; k < rowsIn; ++k) {
                png_read_row(png, line.data(), nullptr);
                // A column block at a time: no division for each of the picture's pixels.
                const uint8_t* in = line.data();
                uint32_t* to = sum.data();
                for (long x0 = 0; x0 < w; x0 += factor, to += 3)
                    for (const uint8_t* end = in + std::min(factor, w - x0) * 3; in < end; in += 3) {
                        to[0] += in[0];
                        to[1] += in[1];
                        to[2] += in[2];
                    }
            }
            uint8_t* o = out.bgr.data() + size_t(oy) * out.stride;
            for (long ox = 0; ox < out.width; ++ox) {
                const uint32_t n = uint32_t(rowsIn * std::min(factor, w - ox * factor));
                for (int c = 0; c < 3; ++c)
                    o[ox * 3 + c] = uint8_t((sum[size_t(ox) * 3 + size_t(c)] + n / 2) / n);
            }
        }
        out.dpiX = out.dpiX * double(out.width) / double(w);
        out.dpiY = out.dpiY * double(out.height) / double(h);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!warning.empty()) {
        error = "corrupt PNG data: " + warning;
        return false;
    }
    return true;
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    int warning = 0;
};

void jpegFail(j_common_ptr c) {
    auto* e = reinterpret_cast<JpegError*>(c->err);
    (*c->err->format_message)(c, e->message);
    std::longjmp(e->jump, 1);
}

bool decodeJpeg(FILE* f, Picture& out, std::string& error, uint64_t pixels) {
    jpeg_decompress_struct d{};
    JpegError e{};
    d.err = jpeg_std_error(&e.mgr);
    e.mgr.error_exit = jpegFail;
    // A warning is kept, not printed: libjpeg fills a cut-short or damaged picture with grey and goes on,
    // which would print a page that is not the picture.
    e.mgr.output_message = [](j_common_ptr c) {
        auto* w = reinterpret_cast<JpegError*>(c->err);
        if (!w->warning) {
            w->warning = c->err->msg_code;
            (*c->err->format_message)(c, w->message);
        }
    };
    if (setjmp(e.jump)) {
        jpeg_destroy_decompress(&d);
        if (error.empty())
            error = std::string("corrupt JPEG data: ") + e.message;
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    if (!checkSize(long(d.image_width), long(d.image_height), error)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    if (d.saw_JFIF_marker && d.X_density > 0 && d.Y_density > 0 &&
        (d.density_unit == 1 || d.density_unit == 2)) {
        double f2 = d.density_unit == 1 ? 1.0 : 2.54;
        out.dpiX = d.X_density * f2;
        out.dpiY = d.Y_density * f2;
    }
    // libjpeg writes the picture's own blue-green-red rows, several a call: the same pixels as its RGB
    // output reordered, about a third faster (the print benchmark compares the two).
    d.out_color_space = JCS_EXT_BGR;
    // libjpeg scales by a half, a quarter or an eighth as it decodes, at a fraction of the work.
    const long w = long(d.image_width), h = long(d.image_height);
    unsigned factor = 1;
    while (factor < 8 && !usable(w, h, long(factor), pixels))
        factor *= 2;
    if (!usable(w, h, long(factor), pixels)) {
        jpeg_destroy_decompress(&d);
        error = tooManyPixels(w, h, pixels);
        return false;
    }
    d.scale_num = 1;
    d.scale_denom = factor;
    jpeg_start_decompress(&d);
    if (d.output_components != 3) {
        jpeg_destroy_decompress(&d);
        error = "unsupported JPEG colour layout";
        return false;
    }
    if (!allocate(out, long(d.output_width), long(d.output_height))) {
        jpeg_destroy_decompress(&d);
        error = "out of memory";
        return false;
    }
    out.dpiX = out.dpiX * double(d.output_width) / double(w);
    out.dpiY = out.dpiY * double(d.output_height) / double(h);
    while (d.output_scanline < d.output_height) {
        JSAMPROW rows[16];
        const JDIMENSION n = std::min<JDIMENSION>(16, d.output_height - d.output_scanline);
        for (JDIMENSION i = 0; i < n; ++i)
            rows[i] = out.bgr.data() + size_t(d.output_scanline + i) * out.stride;
        if (jpeg_read_scanlines(&d, rows, n) == 0)
            break;
    }
    const bool whole = d.output_scanline == d.output_height;
    if (whole)
        jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    if (!whole || e.warning == JWRN_JPEG_EOF) {
        error = "the picture is cut short";
        return false;
    }
    if (e.warning) {
        error = std::string("corrupt JPEG data: ") + e.message;
        return false;
    }
    return true;
}

// Opens a file to read only when it is a regular one: a FIFO or device would wait for ever, and a loop
// of symbolic links is said as such, not as a missing file.
FILE* openRegular(const fs::path& path, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno == ENOENT ? "no such file" : errno == ELOOP ? "a loop of symbolic links" : "cannot read the file";
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "not a file";
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        error = "cannot read the file";
    }
    return f;
}

std::string head(const fs::path& path, size_t n, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the file";
        return {};
    }
    std::string s(n, '\0');
    in.read(s.data(), std::streamsize(n));
    s.resize(size_t(in.gcount()));
    return s;
}

// "1-3,5" as 0-based page numbers, each checked against the count.
bool pageList(const std::string& list, int count, std::vector<int>& out, std::string& error) {
    out.clear();
    if (list.empty()) {
        for (int i = 0; i < count; ++i)
            out.push_back(i);
        return true;
    }
    std::stringstream ss(list);
    std::string part;
    while (std::getline(ss, part, ',')) {
        int a = 0, b = 0;
        char dash = 0, extra = 0;
        int n = std::sscanf(part.c_str(), "%d%c%d%c", &a, &dash, &b, &extra);
        if (n == 1)
            b = a;
        else if (n != 3 || dash != '-') {
            error = "bad --pages '" + list + "' (use e.g. 1-3,5)";
            return false;
        }
        if (a < 1 || b < a || b > count) {
            error = "--pages " + part + " outside the document's " + std::to_string(count) + " pages";
            return false;
        }
        for (int i = a; i <= b; ++i)
            out.push_back(i - 1);
    }
    if (out.empty()) {
        error = "bad --pages '" + list + "'";
        return false;
    }
    return true;
}

} // namespace

bool DecodePicture(const fs::path& path, Picture& out, std::string& error, uint64_t usablePixels) {
    out = {};
    out.file = path;
    out.usablePixels = usablePixels;
    File f{openRegular(path, error)};
    if (!f.f)
        return false;
    std::string magic(8, '\0');
    magic.resize(std::fread(magic.data(), 1, magic.size(), f.f));
    std::rewind(f.f);
    if (magic.size() >= 8 && png_sig_cmp(reinterpret_cast<png_const_bytep>(magic.data()), 0, 8) == 0)
        return DecodePlainPngFile(f.f, out, usablePixels) || decodePng(f.f, out, error, usablePixels);
    if (magic.size() >= 3 && uint8_t(magic[0]) == 0xFF && uint8_t(magic[1]) == 0xD8 &&
        uint8_t(magic[2]) == 0xFF)
        return decodeJpeg(f.f, out, error, usablePixels);
    error = "not a PNG or JPEG picture";
    return false;
}

bool DecodePngByLibpng(const fs::path& path, Picture& out, std::string& error, uint64_t usablePixels) {
    out = {};
    out.file = path;
    out.usablePixels = usablePixels;
    File f{openRegular(path, error)};
    return f.f && decodePng(f.f, out, error, usablePixels);
}

const Picture* PicturePixels(const Picture& p, Picture& scratch, std::string& error) {
    if (!p.Released())
        return &p;
    if (!DecodePicture(p.file, scratch, error, p.usablePixels))
        return nullptr;
    if (scratch.width != p.width || scratch.height != p.height) {
        error = "the picture changed since it was read";
        return nullptr;
    }
    return &scratch;
}

void PictureBudget::Keep(Picture& p) {
    if (p.Bytes() <= keepBytes)
        keepBytes -= p.Bytes();
    else
        p.Release();
}

namespace {

// Poppler's own messages would be lines beside the one this command prints: they go to the log, and the
// first since the last look is kept, since a document poppler had to repair or could not draw whole
// would print something else than it is.
std::string popplerComplaint;

void popplerMessage(const char* text) {
    const std::string message = text ? text : "";
    vkr::logLine("print", "poppler: " + message);
    if (popplerComplaint.empty())
        popplerComplaint = message.empty() ? "unreadable content" : message;
}

// The complaint since the last call, cleared.
std::string takeComplaint() {
    return std::exchange(popplerComplaint, {});
}

// Poppler's functions, from the module beside the program, loaded with the first document.
const VkctlPdfFunctions* pdfFunctions(std::string& error) {
    static std::once_flag once;
    static const VkctlPdfFunctions* functions = nullptr;
    static std::string why;
    std::call_once(once, [] {
        std::error_code ec;
        const fs::path module = fs::read_symlink("/proc/self/exe", ec).parent_path() / "vkctl_pdf.so";
        void* h = ::dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!h) {
            const char* e = ::dlerror();
            why = e ? e : module.string() + " will not load";
            return;
        }
        auto get = reinterpret_cast<const VkctlPdfFunctions* (*)()>(::dlsym(h, "VkctlPdf"));
        functions = get ? get() : nullptr;
        if (!functions)
            why = module.string() + " offers no PDF functions";
    });
    if (!functions)
        error = "PDF documents cannot be read: " + why;
    return functions;
}

} // namespace

std::unique_ptr<PdfDocument> PdfDocument::Open(const fs::path& path, std::string& error) {
    const VkctlPdfFunctions* f = pdfFunctions(error);
    if (!f)
        return nullptr;
    f->setMessages(popplerMessage);
    takeComplaint();
    std::unique_ptr<PdfDocument> d(new PdfDocument);
    d->f_ = f;
    d->doc_ = f->load(path.c_str());
    std::string complaint = takeComplaint();
    if (!d->doc_ || !complaint.empty()) {
        error = "corrupt PDF document" + (complaint.empty() ? std::string() : ": " + complaint);
        return nullptr;
    }
    if (f->locked(d->doc_)) {
        error = "the PDF document is locked by a password";
        return nullptr;
    }
    if (f->pages(d->doc_) <= 0) {
        error = "the PDF document has no pages";
        return nullptr;
    }
    return d;
}

PdfDocument::~PdfDocument() {
    if (doc_)
        f_->close(doc_);
}

int PdfDocument::PageCount() const {
    return f_->pages(doc_);
}

void PdfDocument::PageSize(int page, double& width, double& height) const {
    width = height = 0;
    void* p = f_->page(doc_, page);
    if (!p)
        return;
    bool turned = false;
    f_->pageSize(p, &width, &height, &turned);
    f_->closePage(p);
    if (turned)
        std::swap(width, height);
}

namespace {

// What one page's render may take: its seconds and the memory beside its image (VKR_PRINT_PAGE_SECONDS
// and VKR_PRINT_PAGE_MB, for the tests).
constexpr int kPageRenderSeconds = 120;
constexpr int kPageRenderWorkMb = 512;

int fromEnvironment(const char* name, int fallback) {
    const char* v = std::getenv(name);
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : fallback;
}

int pageRenderSeconds() {
    return fromEnvironment("VKR_PRINT_PAGE_SECONDS", kPageRenderSeconds);
}

uint64_t pageRenderWorkBytes() {
    return uint64_t(fromEnvironment("VKR_PRINT_PAGE_MB", kPageRenderWorkMb)) << 20;
}

// The data segment's size now: the bound of the render is set above what the process already has.
uint64_t dataBytes() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmData:", 0) == 0)
            return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
    return 0;
}

// The page image's memory in large pages where the system gives them: the image is tens of megabytes,
// and each 4 KB page of it would be a fault of its own, a few microseconds each on a virtual machine.
// A whole number of large pages, which the system then places on a large page's boundary.
size_t imageMapping(size_t size) {
    constexpr size_t kLarge = 2 << 20;
    return (size + kLarge - 1) / kLarge * kLarge;
}

void* mapImage(size_t size) {
    void* at = ::mmap(nullptr, imageMapping(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
        return nullptr;
    ::madvise(at, imageMapping(size), MADV_HUGEPAGE);
    return at;
}

bool writeAll(int fd, const void* bytes, size_t size) {
    for (size_t at = 0; at < size;) {
        const ssize_t n = ::write(fd, static_cast<const char*>(bytes) + at, size - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += size_t(n);
    }
    return true;
}

// The render's answer on its pipe: whether the image is whole ('+' or '-'), the length of poppler's
// first complaint and the complaint, then the image when whole.
struct RenderAnswer {
    int fd;
    size_t size;
    bool sent = false;
};

void sendAnswer(RenderAnswer& a, const void* image) {
    const std::string said = takeComplaint();
    char head[5] = {image ? '+' : '-'};
    const uint32_t n = uint32_t(std::min<size_t>(said.size(), 4096));
    std::memcpy(head + 1, &n, sizeof n);
    a.sent = writeAll(a.fd, head, sizeof head) && writeAll(a.fd, said.data(), n) &&
             (!image || writeAll(a.fd, image, a.size));
}

} // namespace

PageImage& PageImage::operator=(PageImage&& o) noexcept {
    if (this != &o) {
        if (at_)
            ::munmap(at_, imageMapping(size_));
        at_ = std::exchange(o.at_, nullptr);
        size_ = std::exchange(o.size_, 0);
    }
    return *this;
}

PageImage::~PageImage() {
    if (at_)
        ::munmap(at_, imageMapping(size_));
}

// Poppler cannot be stopped inside a page: the page is rendered by a child process, which is ended when
// it takes longer than the bound, and whose memory is bounded. It hands the image back on a pipe, read
// into large pages here: memory shared with it would be faulted in 4 KB pages twice, once by each.
bool PdfDocument::Render(int page, double dpiX, double dpiY, long width, long top, long rows, PageImage& out,
                         size_t& stride, std::string& complaint) const {
    if (width <= 0 || rows <= 0)
        return false;
    stride = (size_t(width) * 3 + 3) / 4 * 4;
    const size_t size = stride * size_t(rows);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        complaint = "out of memory";
        return false;
    }
    // Fewer turns between the two on one core.
    ::fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
    // The heap's free top, which the render gives back before its bound is set (vkctl print keeps freed
    // blocks and grows the heap ahead), is no part of what it may have.
    const uint64_t data = dataBytes();
    const uint64_t bound = data - std::min<uint64_t>(data, mallinfo2().keepcost) + 2 * size + pageRenderWorkBytes();
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        // The render ends with the print: left running, it would hold the job's spool file (and the
        // lock that tells its writer lives) for as long as poppler takes.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(1);
        ::close(fds[0]);
        // What poppler says as it gives up for want of memory goes nowhere: the print names the bound.
        if (int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0)
            ::dup2(null, 2);
        ::malloc_trim(0);
        rlimit limit{bound, bound};
        ::setrlimit(RLIMIT_DATA, &limit);
        // Poppler's page, its scaled picture and the image's copy.
        GrowHeapInLargePages(3 * size);
        RenderAnswer answer{fds[1], size};
        bool whole = false;
        if (void* p = f_->page(doc_, page)) {
            takeComplaint();
            whole = f_->render(
                p, dpiX, dpiY, width, top, rows, stride,
                [](const void* image, void* a) { sendAnswer(*static_cast<RenderAnswer*>(a), image); }, &answer);
            f_->closePage(p);
        }
        if (!whole)
            sendAnswer(answer, nullptr);
        ::_exit(answer.sent ? 0 : 1);
    }
    ::close(fds[1]);
    if (child < 0) {
        ::close(fds[0]);
        complaint = "cannot start its render";
        return false;
    }
    PageImage image;
    image.at_ = mapImage(size);
    image.size_ = image.at_ ? size : 0;
    // The answer as it comes: its head, the complaint, then the image when it is whole.
    const int seconds = pageRenderSeconds();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char head[5];
    std::string said;
    size_t got = 0, want = sizeof head;
    bool ended = false, late = false, whole = false;
    while (!ended && got < want) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        pollfd pf{fds[0], POLLIN, 0};
        if (::poll(&pf, 1, int(std::min<long long>(left.count(), 1000))) <= 0)
            continue;
        // Where the next bytes go: the head, the complaint, or the image.
        char* to = nullptr;
        size_t room = 0;
        const size_t saidAt = sizeof head, imageAt = sizeof head + said.size();
        if (got < saidAt) {
            to = head + got;
            room = saidAt - got;
        } else if (got < imageAt) {
            to = said.data() + (got - saidAt);
            room = imageAt - got;
        } else if (image.at_) {
            to = static_cast<char*>(image.at_) + (got - imageAt);
            room = want - got;
        } else {
            break;
        }
        const ssize_t n = ::read(fds[0], to, room);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ended = true;
            continue;
        }
        got += size_t(n);
        if (got == sizeof head) {
            uint32_t length = 0;
            std::memcpy(&length, head + 1, sizeof length);
            said.resize(std::min<uint32_t>(length, 4096));
            whole = head[0] == '+';
            want = sizeof head + said.size() + (whole ? size : 0);
        }
    }
    ::close(fds[0]);
    // A child that has answered, or could not, is done; one that is late is ended.
    if (late || got < want)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (late) {
        complaint = "it takes longer than " + std::to_string(seconds) + " s to render";
        return false;
    }
    if (!image.at_) {
        complaint = "out of memory";
        return false;
    }
    if (got < want || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        complaint = "it cannot be rendered within " + std::to_string(bound >> 20) + " MB";
        return false;
    }
    complaint = said;
    if (!whole || !complaint.empty()) {
        if (complaint.empty())
            complaint = "poppler could not render it";
        return false;
    }
    out = std::move(image);
    return true;
}

void GrowHeapInLargePages(size_t bytes) {
    constexpr size_t kBlock = 16 << 20; // below the heap's mapping threshold that vkctl print sets
    constexpr uintptr_t kLarge = 2 << 20;
    std::vector<void*> blocks;
    uintptr_t lo = UINTPTR_MAX, hi = 0;
    for (size_t got = 0; got < bytes; got += kBlock) {
        void* p = std::malloc(kBlock);
        if (!p)
            break;
        blocks.push_back(p);
        lo = std::min(lo, uintptr_t(p));
        hi = std::max(hi, uintptr_t(p) + kBlock);
    }
    lo = (lo + kLarge - 1) & ~(kLarge - 1);
    hi &= ~(kLarge - 1);
    // Blocks apart from one another leave a span that holds more than the blocks: advice is all it is.
    if (lo < hi)
        ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
    for (void* p : blocks)
        std::free(p);
}

bool LoadSource(const fs::path& path, const std::string& pages, PrintSource& out, std::string& error,
                PictureBudget* budget) {
    PictureBudget unbounded{kUsablePicturePixels, UINT64_MAX};
    PictureBudget& keep = budget ? *budget : unbounded;
    out = {};
    out.path = path;
    std::string why;
    auto failed = [&](const std::string& reason) {
        error = path.string() + ": " + reason;
        return false;
    };
    std::error_code ec;
    if (File f{openRegular(path, why)}; !f.f)
        return failed(why);
    std::string magic = head(path, 16, why);
    if (!why.empty())
        return failed(why);
    if (magic.rfind(kUtf8Bom, 0) == 0)
        magic.erase(0, kUtf8Bom.size());
    if (magic.rfind("%PDF", 0) == 0) {
        out.kind = PrintSource::PdfFile;
        out.pdf = PdfDocument::Open(path, why);
        if (!out.pdf)
            return failed(why);
        if (!pageList(pages, out.pdf->PageCount(), out.pdfPages, why))
            return failed(why);
        for (int p : out.pdfPages) {
            double w = 0, h = 0;
            out.pdf->PageSize(p, w, h);
            const double wmm = w * 25.4 / 72, hmm = h * 25.4 / 72;
            if (!(wmm > 0 && hmm > 0))
                return failed("page " + std::to_string(p + 1) + " has no size");
            if (wmm > kLargestPdfPageMm || hmm > kLargestPdfPageMm)
                return failed("page " + std::to_string(p + 1) + " is larger than 5 m");
            if (p == out.pdfPages.front()) {
                out.widthTenths = std::lround(wmm * 10);
                out.heightTenths = std::lround(hmm * 10);
            }
        }
        return true;
    }
    if (!pages.empty())
        return failed("--pages applies to PDF documents only");
    if (magic.rfind("vk-label", 0) == 0) {
        out.kind = PrintSource::LabelFile;
        if (fs::file_size(path, ec) > kLabelFileLimit)
            return failed("label file larger than 1 MB");
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        if (!in && !in.eof())
            return failed("cannot read the file");
        LabelError le;
        if (!ParseLabel(s.str(), out.label, le)) {
            error = path.string() + ":" + std::to_string(le.line) + ":" + std::to_string(le.column) + ": " +
                    le.message;
            return false;
        }
        for (const LabelItem& it : out.label.items) {
            if (it.kind != LabelItem::Image || out.labelPictures.count(it.text))
                continue;
            fs::path file =
                fs::path(it.text).is_absolute() ? fs::path(it.text) : path.parent_path() / it.text;
            Picture pic;
            if (!DecodePicture(file, pic, why, keep.usablePixels)) {
                error = path.string() + ":" + std::to_string(it.line) + ": " + file.string() + ": " + why;
                return false;
            }
            keep.Keep(pic);
            out.labelPictures.emplace(it.text, std::move(pic));
        }
        // A size in printer dots becomes a paper size once the resolution is known.
        if (out.label.width.unit != Length::Dots && out.label.height.unit != Length::Dots) {
            out.widthTenths = out.label.width.dots(254);
            out.heightTenths = out.label.height.dots(254);
        }
        return true;
    }
    out.kind = PrintSource::PictureFile;
    if (!DecodePicture(path, out.picture, why, keep.usablePixels))
        return failed(why);
    keep.Keep(out.picture);
    out.widthTenths = std::lround(out.picture.width * 254.0 / out.picture.dpiX);
    out.heightTenths = std::lround(out.picture.height * 254.0 / out.picture.dpiY);
    return true;
}

} // namespace vkr::vkctl
