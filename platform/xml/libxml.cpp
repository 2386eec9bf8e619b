#include "xml/libxml.h"

namespace vkr {

VKR_LAZY_TABLE(LibXml, libXml, kLibxmlSoname, VKR_LIBXML_FUNCTIONS)

} // namespace vkr
