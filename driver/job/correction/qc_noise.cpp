/*
 * Chooses a noise-reduction level from 0 to 5 out of image size, camera data and settings, and
 * blends single 8-bit samples. QCNoise_GetLevel lets a noise setting of 0 win, then asks
 * cameraLevel, which rates the ISO speed against the pixel area from QCCamera_GetPixelArea. The
 * custom scene is applied last and can override that result.
 */
#include "qc_noise.h"

#include <algorithm>

namespace {

int sizeRule(int32_t width, int32_t height, int d) {
    int32_t longer = std::max(width, height);
    return longer < 500 ? 1 : longer < 1000 ? 2 : d;
}

int cameraLevel(int32_t width, int32_t height, const QCCameraInfo* camera) {
    if (!camera || camera->present != 1)
        return sizeRule(width, height, 3);
    int u = 3;
    double area = 0;
    if (QCCamera_GetPixelArea(camera, &area)) {
        // Pixels above 30 square micrometres double the ISO limits: ISO 800 gives 3 with them and
        // 4 without.
        int k = area > 30.0 ? 2 : 1;
        int iso = camera->isoSpeed.present == 1 ? camera->isoSpeed.value : 400;
        u = iso < 400 * k ? 0 : iso < 800 * k ? 3 : iso < 1600 * k ? 4 : 5;
    }
    if (camera->gainControl.present == 1) {
        if (camera->gainControl.value == 1 && u < 3)
            return sizeRule(width, height, 3);
        if (camera->gainControl.value == 2 && u < 4)
            u = 4;
    }
    // Level 0 stands at every size; other levels drop to 1 or 2 for small images.
    return u != 0 ? sizeRule(width, height, u) : 0;
}

} // namespace

int QCNoise_GetLevel(int32_t width, int32_t height, const QCCameraInfo* camera,
                     const QCCorrSettings* settings, int32_t* level) {
    if (width <= 0 || height <= 0 || !level)
        return -1;
    if (settings && settings->noiseSetting == 0) {
        *level = 0;
        return 0;
    }
    int result = cameraLevel(width, height, camera);
    // Scene 12 forces level 4 even on small images, and only a 5 is left alone.
    if (settings && settings->customScene == 12 && result != 5)
        result = 4;
    *level = result;
    return 0;
}

int QCCamera_GetPixelArea(const QCCameraInfo* camera, double* area) {
    if (!area)
        return 0;
    *area = 0;
    if (!camera || camera->present == 0)
        return 0;
    const auto& x = camera->focalPlaneXResolution;
    const auto& y = camera->focalPlaneYResolution;
    // Each of the four numbers is checked itself: their 32-bit product can wrap to 0 or hide none.
    if (x.present == 1 && y.present == 1 && camera->focalPlaneResolutionUnit.present == 1 && x.numerator &&
        x.denominator && y.numerator && y.denominator) {
        double a = 1e8 / (double(x.numerator) / x.denominator) / (double(y.numerator) / y.denominator);
        uint16_t unit = camera->focalPlaneResolutionUnit.value;
        *area = unit == 2 ? a * 2.54 * 2.54 : unit == 3 ? a : 0.0;
        return 1;
    }
    const auto& focal = camera->focalLength;
    if (focal.present == 1 && camera->focalLength35mm.present == 1 && camera->pixelHeight > 0 &&
        camera->pixelWidth > 0 && camera->focalLength35mm.value != 0 && focal.denominator != 0) {
        // Sensor width in micrometres, scaled from 35 mm by the ratio of the focal lengths. A
        // ratio of 1 and 5000 pixels give 7 per pixel, area 49.
        double w =
            (double(focal.numerator) / focal.denominator) / camera->focalLength35mm.value * 3.5 * 10000;
        *area = (w / camera->pixelWidth) * w / camera->pixelWidth;
        return 1;
    }
    return 0;
}

void QCNoise_MixMultiplyScreen8(int a, int* sample) {
    if (!sample)
        return;
    // The rounded mean of multiply and screen, which comes close to the plain mean: 128 and 200
    // give (100 + 228 + 1) / 2 = 164.
    int b = *sample;
    *sample = (a * b / 255 - (255 - b) * (255 - a) / 255 + 256) >> 1;
}
