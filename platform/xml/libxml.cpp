#include "xml/libxml.h"

namespace vkr {

VKR_LAZY_TABLE(LibXml, libXml, "libxml2.so.2", VKR_LIBXML_FUNCTIONS)

} // namespace vkr
