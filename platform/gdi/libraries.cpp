#include "gdi/libraries.h"

namespace vkr {

VKR_LAZY_TABLE(CairoLib, cairoLib, "libcairo.so.2", VKR_CAIRO_FUNCTIONS)
VKR_LAZY_TABLE(FontconfigLib, fontconfigLib, "libfontconfig.so.1", VKR_FONTCONFIG_FUNCTIONS)
VKR_LAZY_TABLE(FreetypeLib, freetypeLib, "libfreetype.so.6", VKR_FREETYPE_FUNCTIONS)

} // namespace vkr
