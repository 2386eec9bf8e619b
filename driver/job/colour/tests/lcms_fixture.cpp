/*
 * Builds LittleCMS profiles in memory from a plain matrix and exponent, plus the library's own Lab
 * and XYZ profiles. Each profile returned is the caller's to close.
 */
#include "lcms_fixture.h"

namespace qctest {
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
        // The matrix has X, Y, Z as rows, so one primary's colorant is read down a column.
        cmsCIEXYZ column = {m[0][c], m[1][c], m[2][c]};
        cmsWriteTag(p, colorants[c], &column);
        cmsWriteTag(p, curves[c], curve);
    }
    // Writing a tag stores a copy, so the curve, and the text below, can be freed while the
    // profile lives on.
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
