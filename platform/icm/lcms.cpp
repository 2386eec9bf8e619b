#include "icm/lcms.h"

namespace vkr {

namespace {
// LittleCMS reports through a per-context handler; the platform keeps quiet and answers with errors.
void quietLcms(cmsContext, cmsUInt32Number, const char*) {}
} // namespace

const Lcms& lcms() {
    static const Lcms table = [] {
        Lcms lib = VKR_LAZY_LOAD(Lcms, kLcmsSoname, VKR_LCMS_FUNCTIONS);
        lib.cmsSetLogErrorHandler(quietLcms);
        return lib;
    }();
    return table;
}

} // namespace vkr
