// The render module's drawing state: one surface (the page, or the band of it that is being drawn), the
// path, the attributes and the clip stack. Shapes become cairo A8 masks; the pixels are composed by the
// GDI layer's raster-operation loops.
#pragma once

#include "immd_abi.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace immd {

struct Pt {
    double x, y;
};

// Figures in page pixels; a curve takes three points.
struct Path {
    enum Op : uint8_t { Move, Line, Curve, Close };
    std::vector<Op> ops;
    std::vector<Pt> pts;
    bool hasCurrent = false;
    Pt current{}, start{};

    void clear();
    void moveTo(Pt p);
    void lineTo(Pt p);
    void curveTo(Pt a, Pt b, Pt c);
    void close();
    void ellipse(double l, double t, double r, double b);
    void rect(double l, double t, double r, double b);
    void roundRect(double l, double t, double r, double b, double rx, double ry);
};

// Device pixels [x0, x1) x [y0, y1).
struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    int width() const { return x1 - x0; }
    Box intersect(const Box& o) const;
};

// A clip level: its box and, unless it is the whole box, one byte a pixel (non-zero inside).
struct Clip {
    Box box;
    std::vector<uint8_t> mask;
};

struct MaskCanvas;

// A picture's line of width four-byte pixels into surface pixels: dst[i] is the pixel columns[i] of
// line, its fourth byte cleared. Columns lie in 0 .. width - 1.
void PickColumns(uint32_t* dst, const uint8_t* line, uint32_t width, const int32_t* columns, int n);
// The kernels pick their vector paths by what the processor has; off, each takes its plain loop, which
// tests hold the vector paths to.
void UseFastPaths(bool on);

class RenderContext {
public:
    ~RenderContext();
    static std::unique_ptr<RenderContext> create(const RenderContextRequest& request,
                                                 const RenderSurfaceSize& size);

    uint16_t startPage(uint32_t mode);
    uint16_t endPage();
    uint16_t abortPage();
    uint16_t nextBand(uint32_t units);

    uint16_t beginPath();
    uint16_t moveTo(double x, double y);
    uint16_t lineTo(const Pt* points, uint32_t count);
    uint16_t bezierTo(const Pt* points, uint32_t count);
    uint16_t ellipse(const int32_t* values);
    uint16_t corners(const int32_t* values);
    uint16_t closeFigure();
    uint16_t rectangle(int32_t x, int32_t y, int32_t w, int32_t h);
    uint16_t roundRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t rx, int32_t ry);
    uint16_t lineRun(const Pt* points, uint32_t count, uint32_t run);
    uint16_t keepPath();

    uint16_t setLineWidth(uint32_t width);
    uint16_t setDash(const int32_t* lengths, uint32_t count);
    uint16_t setEndCap(uint32_t cap);
    uint16_t setJoin(uint32_t join);
    uint16_t setMiterLimit(uint32_t limit);
    uint16_t setColor(uint8_t r, uint8_t g, uint8_t b, uint32_t which);
    uint16_t setBrush(const ImmdBitmap* pattern, uint32_t mode);
    uint16_t setRop(uint32_t rop);
    uint16_t setTransform(const PageTransform& t);
    uint16_t moveOrigin(int32_t dx, int32_t dy);
    uint16_t setScale(float scale);

    uint16_t clipPath(uint32_t fillRule);
    uint16_t pushClip();
    uint16_t popClip();

    uint16_t strokePath();
    uint16_t fillPath(uint32_t fillRule);
    uint16_t setPixel(int32_t x, int32_t y);
    uint16_t stretchBitmap(const ImmdBitmap& bitmap, int32_t x, int32_t y, int32_t w, int32_t h);
    uint16_t bitBlock(const ImmdBitBlock& block, int32_t x, int32_t y);
    uint16_t setPalette(const uint32_t* entries, uint32_t count);

    static constexpr uint32_t kWhite = 0x00FFFFFF;
    static constexpr size_t kMaxClipDepth = 1024;

private:
    RenderContext() = default;

    // What a picture is read from: a bitmap of the caller or a bit block.
    struct Source;
    struct DevicePath {
        std::vector<Path::Op> ops;
        std::vector<Pt> pts;
    };

    Pt toDevice(Pt page) const;
    Pt toPage(double x, double y) const;
    DevicePath devicePath(double shift) const;
    // The rows and columns drawing may touch now: band, surface and current clip.
    Box drawable() const;
    // A band row to draw on, made white first if nothing has drawn on it since the band began.
    uint32_t* row(int y) {
        uint32_t* r = band_.get() + size_t(y - bandY0_) * stridePx_;
        if (!drawn_[size_t(y - bandY0_)]) {
            std::fill(r, r + stridePx_, kWhite);
            drawn_[size_t(y - bandY0_)] = 1;
        }
        return r;
    }
    // A band row whose columns x0 .. x1 - 1 the caller overwrites: only the rest is made white.
    uint32_t* rowOver(int y, int x0, int x1) {
        uint32_t* r = band_.get() + size_t(y - bandY0_) * stridePx_;
        if (!drawn_[size_t(y - bandY0_)]) {
            std::fill(r, r + x0, kWhite);
            std::fill(r + x1, r + stridePx_, kWhite);
            drawn_[size_t(y - bandY0_)] = 1;
        }
        return r;
    }
    // Takes a band of the given rows, every row white until drawn on; false without the memory.
    bool newBand(size_t rows);
    // Draws the device path into the mask (maskBits_, maskStride_ bytes a row) over box.
    void rasterize(const Box& box, const DevicePath& path, bool stroke, uint32_t fillRule);
    bool inRange(const DevicePath& path) const;
    void drawHairlines(const Box& box, const DevicePath& path);
    void consumePath();
    // Composes the covered pixels of box; fill(y, cov, coverage, P, S) marks coverage in cov (or points
    // coverage at bytes of its own, non-zero where covered), gives P and S, and answers
    // kOwnSource when it gave S (else the source is P) and kSolidPattern when P is one colour.
    enum : int { kOwnSource = 1, kSolidPattern = 2 };
    template <class Fill> void compose(const Box& box, Fill&& fill);
    void paintMask(const Box& box, bool strokeColour);
    uint16_t drawPicture(const Source& src, int32_t x, int32_t y, int32_t w, int32_t h);
    bool brushAt(double px, double py, uint32_t& out) const;
    // Hands the band's units to the callback, undrawn rows made white first.
    uint16_t deliver(uint32_t firstUnit, uint32_t units);

    // Surface.
    ImmdBandCallback callback_ = nullptr;
    void* user_ = nullptr;
    int width_ = 0, height_ = 0;
    uint32_t stridePx_ = 0;
    uint32_t units_ = 0;

    // Page and band.
    bool pageOpen_ = false;
    uint32_t mode_ = 3;
    uint32_t bandFirst_ = 0, bandUnits_ = 0;
    int bandY0_ = 0, bandY1_ = 0;
    // The band's pixels, kept from band to band and grown as bands need; a row's pixels are
    // meaningful only once drawn_ marks it, before that it is white.
    std::unique_ptr<uint32_t[]> band_;
    size_t bandCapacity_ = 0;
    bool wholePage_ = false;
    std::vector<uint8_t> drawn_;

    // Attributes.
    uint32_t colour_ = 0, background_ = kWhite;
    uint32_t lineWidth_ = 0;
    std::vector<double> dashes_;
    uint32_t cap_ = 0, join_ = 0;
    double miterLimit_ = 10;
    uint8_t rop_ = 0xF0;
    std::vector<uint32_t> palette_;
    enum class BrushKind { Solid, Hollow, Pattern } brushKind_ = BrushKind::Solid;
    bool brushOpaque_ = true; // mode 1: a one-bit pattern's clear bits take the background
    bool brushMono_ = false;
    int brushW_ = 0, brushH_ = 0;
    std::vector<uint32_t> brushPixels_; // raw colours, or 1 / 0 for a one-bit pattern

    // Geometry.
    int a_ = 1, b_ = 0, c_ = 0, d_ = 1;
    double adjX_ = 0, adjY_ = 0;
    int64_t dx_ = 0, dy_ = 0, originX_ = 0, originY_ = 0;
    double scale_ = 1;

    Path path_;
    bool keepPath_ = false;

    std::shared_ptr<const Clip> clip_; // null: the whole surface
    std::vector<std::shared_ptr<const Clip>> clipStack_;

    // Scratch, kept between calls.
    std::unique_ptr<MaskCanvas> canvas_; // one cairo A8 surface and context, grown as boxes need
    const uint8_t* maskBits_ = nullptr;
    int maskStride_ = 0;
    std::vector<uint8_t> cov_;
    std::vector<uint32_t> rowP_, rowS_;
    // The last picture's source column of each device column, and what it was computed from.
    struct ColumnMap {
        struct Key {
            int x0 = 0, x1 = 0, a = 0, b = 0;
            int64_t shift = 0;
            double scale = 0, adjust = 0;
            int32_t start = 0, extent = 0;
            uint32_t size = 0;
            bool operator==(const Key&) const = default;
        } key;
        std::vector<int32_t> columns;
        bool oneToOne = false; // column i reads source column columns[0] + i
    } colMap_;
};

// Contexts the module created and has not ended.
void* adopt(std::unique_ptr<RenderContext> context);
RenderContext* lookup(void* handle);
bool release(void* handle);

} // namespace immd
