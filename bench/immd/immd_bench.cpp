// A 4.1 x 6 inch label page at 720 dpi of 10,000 filled and stroked shapes through the render module's
// ordinals, against the same shapes drawn with cairo directly (ARGB32, no antialiasing); a photo
// stretched by 1.5 against pixman's nearest scaling.
#include "scene.h"

#include <windows.h>
#include <vkr/unicode.h>

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pixman.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kW = 2952, kH = 4320, kShapes = 10000;

struct Shape {
    int kind, x, y, w, h;
    uint8_t r, g, b;
};

std::vector<Shape> shapes() {
    std::vector<Shape> out;
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < kShapes; ++i)
        out.push_back({i % 3, int(next() % (kW - 200)), int(next() % (kH - 200)), int(next() % 180 + 10),
                       int(next() % 180 + 10), uint8_t(next()), uint8_t(next()), uint8_t(next())});
    return out;
}

const immd::Entries& entries() {
    static immd::Entries e = [] {
        immd::Entries b;
        HMODULE m = LoadLibraryW(u"Rendermodule.dll");
        if (!m || !b.bind([m](uint16_t n) {
                return reinterpret_cast<void*>(GetProcAddress(m, MAKEINTRESOURCEA(n)));
            }))
            std::abort();
        return b;
    }();
    return e;
}

template <class F> F at(uint16_t n) {
    return reinterpret_cast<F>(entries().at(n));
}

int ignore(uint16_t, uint16_t, const uint8_t*, uint32_t, void*, const ImmdBandRect*) {
    return 1;
}

void* context(int w, int h) {
    RenderContextRequest req{};
    req.callback = ignore;
    req.bytesPerPixel = 4;
    RenderSurfaceSize size{uint32_t(w), uint32_t(h), 64};
    return at<ImmdCreateContextFn>(1000)(&req, &size);
}

void ShapesThroughOrdinals(benchmark::State& state) {
    const auto list = shapes();
    void* c = context(kW, kH);
    auto page = at<ImmdValueFn>(1100);
    auto end = at<ImmdContextFn>(1101);
    auto colour = at<ImmdColorFn>(1305);
    auto rect = at<ImmdRectFn>(1211);
    auto ellipse = at<ImmdShapeFn>(1209);
    auto move = at<ImmdPointFn>(1201);
    auto lines = at<ImmdPointsFn>(1203);
    auto close = at<ImmdContextFn>(1210);
    auto keep = at<ImmdContextFn>(1218);
    auto fill = at<ImmdValueFn>(1601);
    auto width = at<ImmdValueFn>(1300);
    auto stroke = at<ImmdContextFn>(1600);
    for (auto _ : state) {
        page(3, c);
        width(3, c);
        for (const Shape& s : list) {
            if (s.kind == 0) {
                rect(s.x, s.y, s.w, s.h, c);
            } else if (s.kind == 1) {
                int32_t v[5] = {s.x, s.y, s.x + s.w, s.y + s.h, 0};
                ellipse(v, c);
            } else {
                int32_t p[4] = {s.x + s.w, s.y + s.h / 3, s.x + s.w / 2, s.y + s.h};
                move(s.x, s.y, c);
                lines(p, 2, c);
                close(c);
            }
            colour(s.r, s.g, s.b, 0, c);
            keep(c);
            fill(0, c);
            colour(0, 0, 0, 0, c);
            stroke(c);
        }
        end(c);
    }
    at<ImmdContextFn>(1001)(c);
}
BENCHMARK(ShapesThroughOrdinals)->Unit(benchmark::kMillisecond);

void ShapesWithCairo(benchmark::State& state) {
    const auto list = shapes();
    for (auto _ : state) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
        cairo_t* cr = cairo_create(surface);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_line_width(cr, 3);
        for (const Shape& s : list) {
            if (s.kind == 0) {
                cairo_rectangle(cr, s.x, s.y, s.w, s.h);
            } else if (s.kind == 1) {
                cairo_save(cr);
                cairo_translate(cr, s.x + s.w / 2.0, s.y + s.h / 2.0);
                cairo_scale(cr, s.w / 2.0, s.h / 2.0);
                cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
                cairo_restore(cr);
            } else {
                cairo_move_to(cr, s.x, s.y);
                cairo_line_to(cr, s.x + s.w, s.y + s.h / 3);
                cairo_line_to(cr, s.x + s.w / 2, s.y + s.h);
                cairo_close_path(cr);
            }
            cairo_set_source_rgb(cr, s.r / 255.0, s.g / 255.0, s.b / 255.0);
            cairo_fill_preserve(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_stroke(cr);
        }
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
}
BENCHMARK(ShapesWithCairo)->Unit(benchmark::kMillisecond);

constexpr int kPhotoW = 1600, kPhotoH = 1200;

std::vector<uint8_t> photo() {
    std::vector<uint8_t> px(size_t(kPhotoW) * kPhotoH * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = uint8_t(i * 2654435761u >> 13);
    return px;
}

void StretchThroughOrdinals(benchmark::State& state) {
    const auto px = photo();
    const int dw = kPhotoW * 3 / 2, dh = kPhotoH * 3 / 2;
    void* c = context(dw, dh);
    ImmdBitmap bm{px.data(), kPhotoW, kPhotoH, kPhotoW * 4, ImmdBitsRgb};
    at<ImmdValueFn>(1308)(0xCC, c);
    at<ImmdValueFn>(1100)(3, c);
    for (auto _ : state)
        at<ImmdStretchFn>(1700)(&bm, 0, 0, dw, dh, c);
    at<ImmdContextFn>(1102)(c);
    at<ImmdContextFn>(1001)(c);
}
BENCHMARK(StretchThroughOrdinals)->Unit(benchmark::kMillisecond);

void StretchWithPixman(benchmark::State& state) {
    auto px = photo();
    const int dw = kPhotoW * 3 / 2, dh = kPhotoH * 3 / 2;
    std::vector<uint32_t> out(size_t(dw) * dh);
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8b8g8r8, kPhotoW, kPhotoH,
                                                   reinterpret_cast<uint32_t*>(px.data()), kPhotoW * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8b8g8r8, dw, dh, out.data(), dw * 4);
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(1 / 1.5), pixman_double_to_fixed(1 / 1.5));
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, dw, dh);
        benchmark::DoNotOptimize(out.data());
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
}
BENCHMARK(StretchWithPixman)->Unit(benchmark::kMillisecond);

} // namespace
