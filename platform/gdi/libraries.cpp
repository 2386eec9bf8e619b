#include "gdi/libraries.h"

namespace vkr {

VKR_LAZY_TABLE(CairoLib, cairoLib, kCairoSoname, VKR_CAIRO_FUNCTIONS)
VKR_LAZY_TABLE(FontconfigLib, fontconfigLib, kFontconfigSoname, VKR_FONTCONFIG_FUNCTIONS)
VKR_LAZY_TABLE(FreetypeLib, freetypeLib, kFreetypeSoname, VKR_FREETYPE_FUNCTIONS)

} // namespace vkr
