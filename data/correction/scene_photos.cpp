#include "scene_photos.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qc_areas.h"
#include "qc_presets.h"
#include "qc_sampling.h"
#include "qc_scene.h"

namespace {

constexpr int kWidth = 96, kHeight = 72;

struct Rgb {
    double r, g, b;
};

// Hue in degrees, saturation and value 0..1.
Rgb hsv(double h, double s, double v) {
    h = std::fmod(h + 360.0, 360.0) / 60.0;
    int i = int(h);
    double f = h - i, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (i) {
    case 0:
        return {v, t, p};
    case 1:
        return {q, v, p};
    case 2:
        return {p, v, t};
    case 3:
        return {p, q, v};
    case 4:
        return {t, p, v};
    default:
        return {v, p, q};
    }
}

struct Canvas {
    std::vector<Rgb> px = std::vector<Rgb>(size_t(kWidth) * kHeight);
    Rgb& at(int x, int y) { return px[size_t(y) * kWidth + x]; }
    void rect(int x0, int y0, int x1, int y1, Rgb c) {
        for (int y = std::max(0, y0); y < std::min(kHeight, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(kWidth, x1); ++x)
                at(x, y) = c;
    }
    void disc(double cx, double cy, double r, Rgb c) {
        for (int y = std::max(0, int(cy - r)); y <= std::min(kHeight - 1, int(cy + r)); ++y)
            for (int x = std::max(0, int(cx - r)); x <= std::min(kWidth - 1, int(cx + r)); ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                    at(x, y) = c;
    }
};

void scenery(Canvas& c, SceneRandom& rnd) {
    int horizon = int(kHeight * rnd.uniform(0.3, 0.6));
    double skyHue = rnd.uniform(195, 228), skySat = rnd.uniform(0.35, 0.75), skyVal = rnd.uniform(0.75, 1.0);
    for (int y = 0; y < horizon; ++y) {
        double t = double(y) / horizon;
        for (int x = 0; x < kWidth; ++x)
            c.at(x, y) = hsv(skyHue, skySat * (1 - 0.4 * t), std::min(1.0, skyVal + 0.1 * t));
    }
    for (int k = rnd.below(4); k > 0; --k) // clouds
        c.disc(rnd.uniform(0, kWidth), rnd.uniform(0, horizon), rnd.uniform(4, 14),
               hsv(skyHue, 0.05, rnd.uniform(0.9, 1.0)));
    bool foliage = rnd.below(3) != 0;
    double hue = foliage ? rnd.uniform(80, 140) : rnd.uniform(25, 50);
    double sat = rnd.uniform(0.5, 0.9), val = rnd.uniform(0.45, 0.85);
    for (int y = horizon; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            c.at(x, y) =
                hsv(hue + rnd.uniform(-8, 8), sat, std::clamp(val + rnd.uniform(-0.12, 0.12), 0.0, 1.0));
    for (int k = rnd.below(3); k > 0; --k) // trees or rocks
        c.disc(rnd.uniform(0, kWidth), horizon + rnd.uniform(0, 20), rnd.uniform(4, 12),
               hsv(hue + rnd.uniform(-20, 20), sat, val * rnd.uniform(0.5, 0.9)));
}

void night(Canvas& c, SceneRandom& rnd) {
    double hue = rnd.below(2) ? rnd.uniform(200, 250) : rnd.uniform(20, 45);
    double sat = rnd.uniform(0.3, 0.7), top = rnd.uniform(0.0, 0.1), bottom = rnd.uniform(0.02, 0.14);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            c.at(x, y) = hsv(hue, sat, top + (bottom - top) * y / kHeight + rnd.uniform(0, 0.02));
    for (int k = 2 + rnd.below(10); k > 0; --k) {
        double x = rnd.uniform(0, kWidth), y = rnd.uniform(kHeight * 0.2, kHeight), r = rnd.uniform(1, 4);
        c.disc(x, y, r * 2, hsv(rnd.uniform(20, 60), rnd.uniform(0.4, 0.8), rnd.uniform(0.3, 0.6)));
        c.disc(x, y, r, hsv(rnd.uniform(30, 60), rnd.uniform(0, 0.4), 1.0));
    }
    c.disc(rnd.uniform(10, kWidth - 10), rnd.uniform(kHeight * 0.3, kHeight - 10), 2, {1, 1, 1});
}

void ordinary(Canvas& c, SceneRandom& rnd) {
    double wallHue = rnd.uniform(0, 360), wallSat = rnd.uniform(0.05, 0.35), wallVal = rnd.uniform(0.45, 0.8);
    int floor = int(kHeight * rnd.uniform(0.55, 0.85));
    Rgb wall = hsv(wallHue, wallSat, wallVal);
    Rgb ground = hsv(rnd.uniform(15, 45), rnd.uniform(0.1, 0.5), rnd.uniform(0.25, 0.55));
    c.rect(0, 0, kWidth, floor, wall);
    c.rect(0, floor, kWidth, kHeight, ground);
    for (int k = 3 + rnd.below(6); k > 0; --k) {
        Rgb colour = hsv(rnd.uniform(0, 360), rnd.uniform(0.1, 0.7), rnd.uniform(0.2, 0.95));
        int x = rnd.below(kWidth), y = rnd.below(kHeight), w = 8 + rnd.below(40), h = 8 + rnd.below(40);
        if (rnd.below(2))
            c.rect(x, y, x + w, y + h, colour);
        else
            c.disc(x, y, w / 2.0, colour);
    }
    if (rnd.below(2)) { // a person
        double x = rnd.uniform(30, kWidth - 30), y = rnd.uniform(25, 60);
        c.rect(int(x - 14), int(y + 10), int(x + 14), kHeight,
               hsv(rnd.uniform(0, 360), rnd.uniform(0.2, 0.7), rnd.uniform(0.2, 0.7)));
        c.disc(x, y, rnd.uniform(8, 12),
               hsv(rnd.uniform(18, 32), rnd.uniform(0.3, 0.5), rnd.uniform(0.6, 0.9)));
    }
    for (Rgb& p : c.px) {
        double n = rnd.uniform(-0.03, 0.03);
        p = {std::clamp(p.r + n, 0.0, 1.0), std::clamp(p.g + n, 0.0, 1.0), std::clamp(p.b + n, 0.0, 1.0)};
    }
}

} // namespace

ScenePhoto MakeScenePhoto(SceneKind kind, SceneRandom& rnd) {
    Canvas c;
    switch (kind) {
    case SceneKind::Scenery:
        scenery(c, rnd);
        break;
    case SceneKind::Night:
        night(c, rnd);
        break;
    case SceneKind::Ordinary:
    case SceneKind::UnderExposed:
        ordinary(c, rnd);
        break;
    }
    double scale = 255.0;
    if (kind == SceneKind::UnderExposed) {
        double top = 0;
        for (const Rgb& p : c.px)
            top = std::max({top, p.r, p.g, p.b});
        scale = rnd.uniform(60, 170) / std::max(top, 0.01);
    }
    ScenePhoto photo{kWidth, kHeight, std::vector<uint8_t>(size_t(kWidth) * kHeight * 3)};
    for (size_t i = 0; i < c.px.size(); ++i) {
        photo.rgb[3 * i] = uint8_t(std::clamp(c.px[i].r * scale + 0.5, 0.0, 255.0));
        photo.rgb[3 * i + 1] = uint8_t(std::clamp(c.px[i].g * scale + 0.5, 0.0, 255.0));
        photo.rgb[3 * i + 2] = uint8_t(std::clamp(c.px[i].b * scale + 0.5, 0.0, 255.0));
    }
    return photo;
}

bool SceneFeatures(const ScenePhoto& photo, double features[40]) {
    QCZone* zone = QCMem_CreateZone();
    if (!zone)
        return false;
    QCTreeNode* root = QCTree_CreateNode(zone, "Root");
    auto* sampling = static_cast<QCSampling*>(QCMem_Calloc(zone, sizeof(QCSampling), 0));
    bool ok = root && sampling;
    if (ok) {
        const QCParamEntry keys[] = {
            {".BasicInfo.ImageWidth", QCV_UINT_IMM, 0, {.u = uint32_t(photo.width)}},
            {".BasicInfo.ImageHeight", QCV_UINT_IMM, 0, {.u = uint32_t(photo.height)}},
            {".BasicInfo.SamplingWidth", QCV_UINT_IMM, 0, {.u = 0}},
            {".BasicInfo.SamplingHeight", QCV_UINT_IMM, 0, {.u = 0}},
            {".BasicInfo.PixelFormat", QCV_STRING, 0, {.cptr = "RGB24"}},
            {nullptr, 0, 0, {}},
        };
        QCTree_SetValues(zone, root, keys);
        QCPreset_InitTables(root);
        QCPreset_InitAreas(root);
        ok = QCSampling_Setup(root, sampling) == 0;
        for (int y = 0; ok && y < photo.height; ++y)
            QCSampling_FeedLine(sampling, photo.rgb.data() + size_t(y) * photo.width * 3, y, 0, photo.width);
        ok = ok && QCSampling_Analyze(sampling, root) == 0 && QCScene_ReadFeatures(root, features) == 0;
    }
    if (sampling) {
        QCSampling_ReleaseBuffers(sampling);
        QCMem_Free(sampling);
    }
    if (root)
        QCTree_Release(root);
    QCMem_FreeScratch(zone);
    QCMem_DestroyZone(zone);
    return ok;
}
