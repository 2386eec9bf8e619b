// LittleCMS opening profile files and reading their headers, kept apart from the platform's headers.
#include <lcms2.h>

#include <string>
#include <vector>

int lcmsReadHeaders(const std::vector<std::string>& paths) {
    int valid = 0;
    for (const std::string& path : paths) {
        cmsHPROFILE h = cmsOpenProfileFromFile(path.c_str(), "r");
        if (h == nullptr)
            continue;
        valid += cmsGetDeviceClass(h) != 0 && cmsGetEncodedICCversion(h) != 0 ? 1 : 0;
        cmsCloseProfile(h);
    }
    return valid;
}
