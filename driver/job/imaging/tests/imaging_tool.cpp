/*
 * Runs whole RGB pictures through kernels that work a line at a time, and reads and writes those
 * pictures as PNG. For each source row, the denoiser and the enlarger build a window of
 * neighbouring lines with the picture's edges repeated, then hand the kernel pointers to it.
 * Output goes straight into a packed picture of three bytes a pixel. The enlarger also needs
 * multiplication tables that match its factor and level, so kernel and tables are chosen together.
 */
#include "imaging_tool.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "qc_denoise.h"
#include "qc_enlarge.h"

bool ReadPng(const std::string& path, RgbPicture* out) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return false;
    // Set after the header is read and before the size is computed, because PNG_IMAGE_SIZE depends
    // on the format.
    img.format = PNG_FORMAT_RGB;
    out->w = int(img.width), out->h = int(img.height);
    // Without a background colour libpng blends transparent pixels onto what the buffer holds, so
    // the zero fill puts them on black.
    out->rgb.assign(PNG_IMAGE_SIZE(img), 0);
    bool ok = png_image_finish_read(&img, nullptr, out->rgb.data(), 0, nullptr);
    png_image_free(&img);
    return ok;
}

bool WritePng(const std::string& path, const RgbPicture& pic) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = png_uint_32(pic.w), img.height = png_uint_32(pic.h);
    img.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&img, path.c_str(), 0, pic.rgb.data(), 0, nullptr);
}

namespace {
// Coordinates outside the picture are clamped to the nearest edge pixel, so x = -2 reads column 0.
// The picture must have at least one pixel.
const uint8_t* pixel(const RgbPicture& p, int x, int y) {
    return &p.rgb[(size_t(std::clamp(y, 0, p.h - 1)) * p.w + size_t(std::clamp(x, 0, p.w - 1))) * 3];
}

} // namespace

std::vector<int32_t> WeightTables(int k, int requestLevel) {
    static constexpr int32_t W2[4][2] = {{0, 512}, {-192, 704}, {-256, 768}, {-384, 896}};
    static constexpr int32_t W3[4][4] = {
        {0, 682, 341, 0}, {-152, 834, 417, -76}, {-228, 872, 493, -114}, {-303, 910, 569, -152}};
    static constexpr int32_t W4[4][6] = {{0, 768, 256, 0, 0, 512},
                                         {-72, 888, 232, -24, -64, 576},
                                         {-144, 912, 304, -48, -128, 640},
                                         {-216, 936, 376, -72, -192, 704}};
    int row = requestLevel < 0 ? 0 : requestLevel == 5 ? 2 : requestLevel == 10 ? 3 : 1;
    int n = k == 2 ? 2 : k == 3 ? 4 : 6;
    const int32_t* w = k == 2 ? W2[row] : k == 3 ? W3[row] : W4[row];
    std::vector<int32_t> t(size_t(n) * 256);
    // Table i holds the products of weight i with each byte value: for factor 2 at request level
    // 0, entry 256 + 100 is 100 x 704 = 70400.
    for (int i = 0; i < n; ++i)
        for (int v = 0; v < 256; ++v)
            t[size_t(i) * 256 + v] = v * w[i];
    return t;
}

RgbPicture Denoise(const RgbPicture& in, int setting, int level) {
    QCDenoisePlan plan = QCDenoise_Plan(setting, level);
    int m = plan.margin, n = in.w + 2 * m;
    RgbPicture out{in.w, in.h, std::vector<uint8_t>(in.rgb.size())};
    std::vector<std::vector<int32_t>> rows(size_t(plan.rows), std::vector<int32_t>(size_t(n) * 3));
    std::vector<const int32_t*> ptrs(size_t(plan.rows));
    std::vector<uint8_t> line(size_t(n) * 3);
    for (int y = 0; y < in.h; ++y) {
        for (int r = 0; r < plan.rows; ++r) {
            for (int x = 0; x < n; ++x)
                std::copy_n(pixel(in, x - m, y + r - plan.rows / 2), 3, &line[size_t(x) * 3]);
            QCPixel_ToLumaDiff(0, line.data(), n, rows[size_t(r)].data());
            ptrs[size_t(r)] = rows[size_t(r)].data();
        }
        QCDenoise_FilterLine(plan, ptrs.data(), in.w, &out.rgb[size_t(y) * in.w * 3]);
    }
    return out;
}

RgbPicture Enlarge(const RgbPicture& in, const std::string& name, int level) {
    int k = name == "sep2" || name == "adapt2" ? 2 : name == "sep3" || name == "adapt3" ? 3 : name == "sep4" ? 4 : 0;
    // The empty picture tells the caller that the name is unknown.
    if (!k)
        return {};
    bool adaptive = name == "adapt3" || name == "adapt2";
    QCEnlargeKernel kernel =
        adaptive ? QCEnlarge_SelectAdaptive(k, level) : QCEnlarge_SelectSeparable(k, level);
    int requestLevel = level == 3 ? 5 : level == 4 ? 10 : 0;
    auto t = WeightTables(k, !adaptive && QCEnlarge_UsesLinearTables(level) ? -1 : requestLevel);
    int before = adaptive ? 2 : 1, lines = adaptive ? 5 : 4;
    RgbPicture out{in.w * k, in.h * k, std::vector<uint8_t>(size_t(in.w) * in.h * k * k * 3)};
    std::vector<std::vector<uint8_t>> win(size_t(lines), std::vector<uint8_t>(size_t(in.w + 8) * 3));
    for (int y = 0; y < in.h; ++y) {
        const uint8_t* ptr[5] = {};
        for (int r = 0; r < lines; ++r) {
            // Slot 0 holds column -before, so the fixed offsets below reach columns -1 to 2 for a
            // separable kernel and -2 to 2 for an adaptive one.
            for (int x = -before; x < in.w + 4; ++x)
                std::copy_n(pixel(in, x, y - before + r), 3, &win[size_t(r)][size_t(x + before) * 3]);
            ptr[r] = win[size_t(r)].data();
        }
        const int32_t offsets[5] = {0, 3, 6, 9, 12};
        uint8_t* rows[4] = {};
        for (int j = 0; j < k; ++j)
            rows[j] = &out.rgb[(size_t(y) * k + j) * out.w * 3];
        kernel(in.w + 2, 0, in.w - 1, ptr, offsets, 0, in.w - 1, rows, k, 3 * k, 3, 2, 1, 0, t.data());
    }
    return out;
}
