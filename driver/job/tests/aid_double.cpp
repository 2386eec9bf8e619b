// Driver helper double without its close entry (ordinal 7).
#include <windows.h>

extern "C" {

VKR_API LONG AidOpen(HKEY root, LPCWSTR path, DWORD options, REGSAM access, PHKEY key) {
    return RegOpenKeyExW(root, path, options, access, key);
}

VKR_API LONG AidQuery(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
    return RegQueryValueExW(key, name, reserved, type, data, size);
}

} // extern "C"
