// Drawing the decoded sources on a printer DC, shared by `vkctl print` and the print benchmark.
#include "print_drawing.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vkr::vkctl {

namespace {

// Rows drawn by one StretchDIBits call: a picture or a rendered PDF page goes out in strips this high.
constexpr long kStripRows = 256;

// Strips of rows, each stretched onto its part of the target.
bool drawRows(HDC dc, const PrintBox& to, long width, long height, int bpp, const uint8_t* bits, size_t stride,
              DrawError& error) {
    if (long(stride) != (width * bpp / 8 + 3) / 4 * 4) {
        error = {"unexpected row layout", false};
        return false;
    }
    for (long top = 0; top < height; top += kStripRows) {
        long rows = std::min(kStripRows, height - top);
        long y0 = to.top + long(int64_t(top) * to.height / height);
        long y1 = to.top + long(int64_t(top + rows) * to.height / height);
        if (y1 <= y0)
            continue;
        BITMAPINFO bmi{};
        bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bmi.bmiHeader.biWidth = width;
        bmi.bmiHeader.biHeight = -rows;
        bmi.bmiHeader.biPlanes = 1;
        bmi.bmiHeader.biBitCount = WORD(bpp);
        bmi.bmiHeader.biCompression = BI_RGB;
        if (StretchDIBits(dc, int(to.left), int(y0), int(to.width), int(y1 - y0), 0, 0, int(width), int(rows),
                          bits + size_t(top) * stride, &bmi, DIB_RGB_COLORS, SRCCOPY) == 0) {
            error = {"cannot draw", true};
            return false;
        }
    }
    return true;
}

} // namespace

PrintBox PlaceSource(const PrintBox& box, double w, double h, const std::string& fit) {
    double s = 1;
    if (fit == "fit")
        s = std::min(box.width / w, box.height / h);
    else if (fit == "fill")
        s = std::max(box.width / w, box.height / h);
    long dw = std::max(1L, std::lround(w * s)), dh = std::max(1L, std::lround(h * s));
    if (fit == "actual")
        return {box.left, box.top, dw, dh};
    return {box.left + (box.width - dw) / 2, box.top + (box.height - dh) / 2, dw, dh};
}

bool FitOntoMedium(double width, double length, double mediumWidth, double mediumLength,
                   const std::string& fit, bool mayTurn, FittedPaper& out) {
    out = {};
    if ((fit != "fit" && fit != "fill") || width <= 0 || length <= 0 || mediumWidth <= 0 || mediumLength <= 0)
        return false;
    // The scale at which the whole document shows on the medium, as it lies and turned.
    const double plain = std::min(mediumWidth / width, mediumLength / length);
    const double turned = std::min(mediumWidth / length, mediumLength / width);
    out.turned = mayTurn && turned > plain * (1 + 1e-9);
    if (fit == "fill") {
        out.width = mediumWidth;
        out.length = mediumLength;
        return true;
    }
    const double s = out.turned ? turned : plain;
    out.width = (out.turned ? length : width) * s;
    out.length = (out.turned ? width : length) * s;
    return true;
}

Picture ShrinkPicture(const Picture& p, long width, long height) {
    Picture out;
    out.width = width;
    out.height = height;
    out.stride = (size_t(width) * 3 + 3) / 4 * 4;
    out.dpiX = p.dpiX * double(width) / double(p.width);
    out.dpiY = p.dpiY * double(height) / double(p.height);
    out.file = p.file;
    out.bgr.assign(out.stride * size_t(height), 0);
    // Each kept column's source columns [x0, x1), worked out once instead of for each source row.
    std::vector<long> x0(static_cast<size_t>(width)), x1(static_cast<size_t>(width));
    for (long ox = 0; ox < width; ++ox) {
        x0[size_t(ox)] = ox * p.width / width;
        x1[size_t(ox)] = std::max(x0[size_t(ox)] + 1, (ox + 1) * p.width / width);
    }
    std::vector<uint32_t> sum(size_t(width) * 3);
    for (long oy = 0; oy < height; ++oy) {
        const long y0 = oy * p.height / height, y1 = std::max(y0 + 1, (oy + 1) * p.height / height);
        std::fill(sum.begin(), sum.end(), 0);
        for (long y = y0; y < y1; ++y) {
            const uint8_t* row = p.bgr.data() + size_t(y) * p.stride;
            for (long ox = 0; ox < width; ++ox) {
                uint32_t* to = sum.data() + size_t(ox) * 3;
                for (const uint8_t *in = row + size_t(x0[size_t(ox)]) * 3, *end = row + size_t(x1[size_t(ox)]) * 3;
                     in < end; in += 3) {
                    to[0] += in[0];
                    to[1] += in[1];
                    to[2] += in[2];
                }
            }
        }
        uint8_t* o = out.bgr.data() + size_t(oy) * out.stride;
        for (long ox = 0; ox < width; ++ox) {
            const uint32_t n = uint32_t((y1 - y0) * (x1[size_t(ox)] - x0[size_t(ox)]));
            for (int c = 0; c < 3; ++c)
                o[ox * 3 + c] = uint8_t((sum[size_t(ox) * 3 + size_t(c)] + n / 2) / n);
        }
    }
    return out;
}

bool DrawPicture(HDC dc, const Picture& p, const PrintBox& to, DrawError& error) {
    return drawRows(dc, to, p.width, p.height, 24, p.bgr.data(), p.stride, error);
}

bool DrawPdfPage(HDC dc, const PdfDocument& pdf, int page, const PrintBox& box, const std::string& fit,
                 DrawError& error) {
    double w = 0, h = 0;
    pdf.PageSize(page, w, h);
    const int dpiX = GetDeviceCaps(dc, LOGPIXELSX), dpiY = GetDeviceCaps(dc, LOGPIXELSY);
    const PrintBox to = PlaceSource(box, w * dpiX / 72, h * dpiY / 72, fit);
    // Rendered once, at the size it is drawn, so every strip goes out one to one; poppler lays out and
    // rasterises the whole page for any part of it, so strips rendered apart would cost a page each.
    // Its 24-bit rows are a picture's: a quarter fewer bytes to spool and play than 32-bit ones.
    const double rx = 72.0 * to.width / w, ry = 72.0 * to.height / h;
    PageImage image;
    size_t stride = 0;
    std::string complaint;
    if (!pdf.Render(page, rx, ry, to.width, 0, to.height, image, stride, complaint)) {
        error = {"cannot render page " + std::to_string(page + 1) + (complaint.empty() ? "" : ": " + complaint),
                 false};
        return false;
    }
    return drawRows(dc, to, to.width, to.height, 24, image.data(), stride, error);
}

} // namespace vkr::vkctl
