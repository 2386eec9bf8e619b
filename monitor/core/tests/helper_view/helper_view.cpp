// A driver helper that keeps its own view of the registry: keys are opened in the 32-bit view, where a
// 32-bit installer writes them, so that a key only the helper can open shows which route a reader took.
// Every other function is the stand-in's own.
#define DrvRegOpenKeyEx DrvRegOpenKeyExSystem
#include "drvaid.cpp"
#undef DrvRegOpenKeyEx

extern "C" VKR_API LONG DrvRegOpenKeyEx(HKEY root, LPCWSTR path, DWORD options, REGSAM access, PHKEY key) {
    return RegOpenKeyExW(root, path, options, access | KEY_WOW64_32KEY, key);
}
