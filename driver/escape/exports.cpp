// Escapebridge's two exports: the frame does the work, and nothing thrown leaves it.
#include "escape_entry.h"

#include <windows.h>

VKR_API int32_t DevEscapeForPicEntry(int32_t inSize, const void* in, int32_t outSize, void* out) {
    return escape::PicEntry(inSize, in, outSize, out);
}

VKR_API int32_t DevEscapeForOxdi(int32_t inSize, const void* in, int32_t outSize, void* out) {
    return escape::OxdiEntry(inSize, in, outSize, out);
}
