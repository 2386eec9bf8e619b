#include "lcms_fixture.h"

namespace qctest {

const double kSrgbD50[3][3] = {
    {0.43607, 0.38515, 0.14307}, {0.22249, 0.71687, 0.06061}, {0.01392, 0.09708, 0.71410}};
const double kWideD50[3][3] = {
    {0.60974, 0.20528, 0.14919}, {0.31111, 0.62567, 0.06322}, {0.01947, 0.06087, 0.74457}};

cmsHPROFILE MakeRgbProfile(const double m[3][3], double gamma) {
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 4.3);
    cmsSetDeviceClass(p, cmsSigDisplayClass);
    cmsSetColorSpace(p, cmsSigRgbData);
    cmsSetPCS(p, cmsSigXYZData);
    const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                          cmsSigBlueColorantTag};
    const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    for (int c = 0; c < 3; ++c) {
        cmsCIEXYZ column = {m[0][c], m[1][c], m[2][c]};
        cmsWriteTag(p, colorants[c], &column);
        cmsWriteTag(p, curves[c], curve);
    }
    cmsFreeToneCurve(curve);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", "test matrix-shaper");
    cmsWriteTag(p, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    return p;
}

cmsHPROFILE MakeLabProfile() {
    return cmsCreateLab4Profile(cmsD50_xyY());
}

cmsHPROFILE MakeXyzProfile() {
    return cmsCreateXYZProfile();
}

} // namespace qctest
