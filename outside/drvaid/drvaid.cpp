// Stand-in for the maker's driver helper Drvaid: its registry functions do what the system registry
// functions of the same role do, on the machine's registry. Key handles are the system's own, so
// callers may use them as roots of system opens.
#include <windows.h>

extern "C" {

VKR_API LONG DrvRegCreateKeyEx(HKEY root, LPCWSTR path, DWORD reserved, LPWSTR className, DWORD options,
                               REGSAM access, const SECURITY_ATTRIBUTES* sa, PHKEY key, LPDWORD disposition) {
    return RegCreateKeyExW(root, path, reserved, className, options, access, sa, key, disposition);
}

VKR_API LONG DrvRegOpenKeyEx(HKEY root, LPCWSTR path, DWORD options, REGSAM access, PHKEY key) {
    return RegOpenKeyExW(root, path, options, access, key);
}

// No view argument: the default view, as RegDeleteKeyW.
VKR_API LONG DrvRegDeleteKey(HKEY root, LPCWSTR path) {
    return RegDeleteKeyW(root, path);
}

VKR_API LONG DrvRegCloseKey(HKEY key) {
    return RegCloseKey(key);
}

VKR_API LONG DrvRegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved,
                             LPWSTR className, LPDWORD classSize, PFILETIME lastWrite) {
    return RegEnumKeyExW(key, index, name, nameSize, reserved, className, classSize, lastWrite);
}

VKR_API LONG DrvRegQueryValueEx(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD size) {
    return RegQueryValueExW(key, name, reserved, type, data, size);
}

VKR_API LONG DrvRegDeleteValue(HKEY key, LPCWSTR name) {
    return RegDeleteValueW(key, name);
}

VKR_API LONG DrvRegSetValueEx(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                              DWORD size) {
    return RegSetValueExW(key, name, reserved, type, data, size);
}

VKR_API LONG DrvRegEnumValue(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved,
                             LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    return RegEnumValueW(key, index, name, nameSize, reserved, type, data, dataSize);
}

VKR_API LONG DrvRegQueryInfoKey(HKEY key, LPWSTR className, LPDWORD classSize, LPDWORD reserved,
                                LPDWORD subkeys, LPDWORD longestSubkey, LPDWORD longestClass, LPDWORD values,
                                LPDWORD longestName, LPDWORD longestValue, LPDWORD securitySize,
                                PFILETIME lastWrite) {
    return RegQueryInfoKeyW(key, className, classSize, reserved, subkeys, longestSubkey, longestClass, values,
                            longestName, longestValue, securitySize, lastWrite);
}

// The driver's notifications need no answer from the stand-in.
VKR_API LONG DrvNotify(DWORD code, DWORD* out1, DWORD* out2) {
    (void)code;
    if (out1)
        *out1 = 0;
    if (out2)
        *out2 = 0;
    return ERROR_SUCCESS;
}
}
