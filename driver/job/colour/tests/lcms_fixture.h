// Profiles made with LittleCMS from the engine's own numbers, to judge its conversions from outside.
#pragma once

#include <initializer_list>

#include <lcms2.h>

#include "grid_fixture.h"

namespace qctest {

// A matrix-shaper RGB profile whose colorants are the matrix columns, with a pure power curve.
cmsHPROFILE MakeRgbProfile(const double matrix[3][3], double gamma);
cmsHPROFILE MakeLabProfile();
cmsHPROFILE MakeXyzProfile();

// Closes the profiles it holds.
struct Profiles {
    cmsHPROFILE srgb = MakeRgbProfile(kSrgbD50, 2.2);
    cmsHPROFILE wide22 = MakeRgbProfile(kWideD50, 2.2);
    cmsHPROFILE wide18 = MakeRgbProfile(kWideD50, 1.8);
    cmsHPROFILE lab = MakeLabProfile();
    cmsHPROFILE xyz = MakeXyzProfile();
    Profiles() = default;
    Profiles(const Profiles&) = delete;
    Profiles& operator=(const Profiles&) = delete;
    ~Profiles() {
        for (cmsHPROFILE p : {srgb, wide22, wide18, lab, xyz})
            cmsCloseProfile(p);
    }
};

} // namespace qctest
