// The files `vkctl print` takes, decoded and checked before any job starts: PNG and JPEG pictures, PDF
// documents (pages rendered by poppler) and label files.
#pragma once

#include "label_file.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct VkctlPdfFunctions;

namespace vkr::vkctl {

inline constexpr long kLargestPictureSide = 30000;
inline constexpr uint64_t kLargestPicturePixels = 512ull << 20;
inline constexpr double kLargestPdfPageMm = 5000;
// No page of the family has more dots than 8.5 x 36 inches at 720 dpi: a picture with more pixels than
// the printer's largest page is scaled down while it is decoded, losing nothing a page could show.
inline constexpr uint64_t kUsablePicturePixels = 6120ull * 25920;

// A decoded picture: rows top-down of three bytes a pixel (blue, green, red), padded to four bytes.
struct Picture {
    long width = 0, height = 0;
    size_t stride = 0;
    double dpiX = 96, dpiY = 96; // as the file says, else the screen's (divided by the scaling)
    std::vector<uint8_t> bgr;        // empty once let go (Release): decoded again when drawn
    std::filesystem::path file;
    uint64_t usablePixels = kUsablePicturePixels;

    size_t Bytes() const { return stride * size_t(height); }
    bool Released() const { return bgr.empty() && width > 0; }
    void Release() { std::vector<uint8_t>().swap(bgr); }
};

// Each fails with a one-line reason (no file name in it). A picture of more than `usablePixels` is
// scaled down by a whole factor while decoding; one that cannot be is refused.
bool DecodePicture(const std::filesystem::path& path, Picture& out, std::string& error,
                   uint64_t usablePixels = kUsablePicturePixels);
// A PNG decoded by libpng alone, as DecodePicture decodes every PNG its quicker way does not take: for
// the tests and the benchmark, which hold the two ways to the same pixels and refusals.
bool DecodePngByLibpng(const std::filesystem::path& path, Picture& out, std::string& error,
                       uint64_t usablePixels = kUsablePicturePixels);
// The pixels of a picture, decoded again into `scratch` when they were let go; false with the reason
// when the file no longer gives the same picture.
const Picture* PicturePixels(const Picture& p, Picture& scratch, std::string& error);

// Grows the heap by about `bytes`, advised into large pages, and gives it back to the heap: the large
// blocks taken from it afterwards fault in 2 MB pages instead of 4 KB ones (a few microseconds each on
// a virtual machine). Worth it only where freed blocks are kept (vkctl print's mallopt settings).
void GrowHeapInLargePages(size_t bytes);

// A rendered page's rows, in the memory its render wrote them to.
class PageImage {
public:
    PageImage() = default;
    PageImage(const PageImage&) = delete;
    PageImage& operator=(const PageImage&) = delete;
    PageImage(PageImage&& o) noexcept { *this = std::move(o); }
    PageImage& operator=(PageImage&& o) noexcept;
    ~PageImage();
    const uint8_t* data() const { return static_cast<const uint8_t*>(at_); }
    size_t size() const { return size_; }

private:
    friend class PdfDocument;
    void* at_ = nullptr;
    size_t size_ = 0;
};

class PdfDocument {
public:
    static std::unique_ptr<PdfDocument> Open(const std::filesystem::path& path, std::string& error);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;
    int PageCount() const;
    // Page size in points (1/72 inch), as displayed (rotation applied).
    void PageSize(int page, double& width, double& height) const;
    // Renders rows [top, top + rows) of the page at the given resolution, the page at (0, 0); rows of
    // three bytes a pixel (blue, green, red) of `width` pixels, each padded to four bytes as a 24-bit
    // DIB's; false when poppler cannot, or drew it
    // with errors (the first in `complaint`).
    bool Render(int page, double dpiX, double dpiY, long width, long top, long rows, PageImage& out,
                size_t& stride, std::string& complaint) const;

private:
    PdfDocument() = default;
    const VkctlPdfFunctions* f_ = nullptr;
    void* doc_ = nullptr; // poppler's document
};

// One file of the command line and what it became.
struct PrintSource {
    enum Kind { PictureFile, PdfFile, LabelFile };
    std::filesystem::path path;
    Kind kind = PictureFile;
    Picture picture;
    std::shared_ptr<PdfDocument> pdf;
    std::vector<int> pdfPages; // 0-based, in print order
    Label label;
    std::map<std::string, Picture> labelPictures; // by the name the label gives
    // The size of the source's pages in 0.1 mm (its first page for a document).
    long widthTenths = 0, heightTenths = 0;
};

// Reads and checks a file; `pages` ("1-3,5", empty: all) selects PDF pages. The error names the file
// and, for label files, the line and column.
// Pictures are kept decoded while they fit `keepBytes` together; beyond it they are let go once checked
// and decoded again when their page is drawn.
struct PictureBudget {
    uint64_t usablePixels = kUsablePicturePixels;
    uint64_t keepBytes = 512ull << 20;
    void Keep(Picture& p);
};

bool LoadSource(const std::filesystem::path& path, const std::string& pages, PrintSource& out,
                std::string& error, PictureBudget* budget = nullptr);

} // namespace vkr::vkctl
