// The status library's own module: kept at process attach for the lookups that must reach the
// library itself rather than a language module.
#pragma once

#include <windows.h>

HINSTANCE GetLibraryInstance();
void SetLibraryInstance(HINSTANCE module);
