// lcms2 as the colour code calls it: opened on first use.
#pragma once

#include "base/lazy_library.h"

#include <lcms2.h>

namespace vkr {

// clang-format off
#define VKR_LCMS_FUNCTIONS(X)                                                                               \
    X(cmsCloseProfile) X(cmsCreateExtendedTransform) X(cmsCreateLab4Profile) X(cmsCreateTransform)          \
    X(cmsDeleteTransform) X(cmsDoTransform) X(cmsGetColorSpace) X(cmsGetDeviceClass)                        \
    X(cmsGetHeaderRenderingIntent) X(cmsGetPCS) X(cmsIsMatrixShaper) X(cmsOpenProfileFromMem) X(cmsReadTag) \
    X(cmsSetLogErrorHandler)
// clang-format on

struct Lcms {
    VKR_LCMS_FUNCTIONS(VKR_LAZY_MEMBER)
};

const Lcms& lcms();

} // namespace vkr
