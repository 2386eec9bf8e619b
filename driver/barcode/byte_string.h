// OLE Automation byte strings handed to the caller.
#pragma once

#include "vkr/win/types.h"

namespace barcode {

BSTR allocByteString(const char* bytes, UINT length);
void freeByteString(BSTR s);
UINT byteStringLength(BSTR s);

} // namespace barcode
