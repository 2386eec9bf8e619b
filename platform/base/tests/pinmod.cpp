// A module that links one of the libraries the platform opens on first use, as the driver's modules do.
#include "vkr/win/modules.h"

#include <lcms2.h>

extern "C" VKR_API int PinModVersion() {
    return cmsGetEncodedCMMversion();
}
