// Stand-in for the maker's driver helper Drvaid: its registry functions do what the system registry
// functions of the same role do, on the machine's registry. Key handles are the system's own, so
// callers may use them as roots of system opens.
#include <windows.h>

extern "C" {

// Passes each registry call on, argument for argument, to the system function of the same role and
// returns its status unchanged. No state is kept between calls, so keys opened here and keys
// opened by the system can be mixed. The wide functions come first and the ANSI ones follow,
// differing only in the text type they take. DrvNotify stands apart: it touches no registry and
// reports success.
VKR_API LONG DrvRegCreateKeyEx(HKEY root, LPCWSTR path, DWORD reserved, LPWSTR className, DWORD options,
                               REGSAM access, const SECURITY_ATTRIBUTES* sa, PHKEY key, LPDWORD disposition) {
    return RegCreateKeyExW(root, path, reserved, className, options, access, sa, key, disposition);
}

// Unlike the create function, this does not make a missing key; the caller gets an error code. A
// key it opens must later be closed.
VKR_API LONG DrvRegOpenKeyEx(HKEY root, LPCWSTR path, DWORD options, REGSAM access, PHKEY key) {
    return RegOpenKeyExW(root, path, options, access, key);
}

// No view argument: the default view, as RegDeleteKeyW.
VKR_API LONG DrvRegDeleteKey(HKEY root, LPCWSTR path) {
    // The system refuses to delete a key that still has subkeys, so callers must remove the
    // children first.
    return RegDeleteKeyW(root, path);
}

// One function serves keys from both the wide and the ANSI calls, since a handle has no text type.
VKR_API LONG DrvRegCloseKey(HKEY key) {
    return RegCloseKey(key);
}

// The call overwrites nameSize with the length found, so callers must set it back to the buffer's
// size before each step. Deleting keys while counting upwards shifts the indexes and skips
// entries.
VKR_API LONG DrvRegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved,
                             LPWSTR className, LPDWORD classSize, PFILETIME lastWrite) {
    return RegEnumKeyExW(key, index, name, nameSize, reserved, className, classSize, lastWrite);
}

// The size is in bytes even for text: "YES" with its terminator takes 8. A null data pointer with
// a size asks only how much room is needed.
VKR_API LONG DrvRegQueryValueEx(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD size) {
    return RegQueryValueExW(key, name, reserved, type, data, size);
}

VKR_API LONG DrvRegDeleteValue(HKEY key, LPCWSTR name) {
    return RegDeleteValueW(key, name);
}

// For text the size should include the terminator, in bytes; it is stored as given.
VKR_API LONG DrvRegSetValueEx(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                              DWORD size) {
    return RegSetValueExW(key, name, reserved, type, data, size);
}

// Two units meet here: nameSize counts characters, while dataSize counts bytes. Both are
// overwritten, so both must be reset for each index.
VKR_API LONG DrvRegEnumValue(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved,
                             LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    return RegEnumValueW(key, index, name, nameSize, reserved, type, data, dataSize);
}

// Callers may pass null for results they do not want. The longest name is given without its
// terminator, so a buffer needs one character more.
VKR_API LONG DrvRegQueryInfoKey(HKEY key, LPWSTR className, LPDWORD classSize, LPDWORD reserved,
                                LPDWORD subkeys, LPDWORD longestSubkey, LPDWORD longestClass, LPDWORD values,
                                LPDWORD longestName, LPDWORD longestValue, LPDWORD securitySize,
                                PFILETIME lastWrite) {
    return RegQueryInfoKeyW(key, className, classSize, reserved, subkeys, longestSubkey, longestClass, values,
                            longestName, longestValue, securitySize, lastWrite);
}

// The ANSI twins of the wide functions, through the platform's narrow registry functions.
VKR_API LONG DrvRegCreateKeyExA(HKEY root, LPCSTR path, DWORD reserved, LPSTR className, DWORD options,
                                REGSAM access, const SECURITY_ATTRIBUTES* sa, PHKEY key,
                                LPDWORD disposition) {
    return RegCreateKeyExA(root, path, reserved, className, options, access, sa, key, disposition);
}

VKR_API LONG DrvRegOpenKeyExA(HKEY root, LPCSTR path, DWORD options, REGSAM access, PHKEY key) {
    return RegOpenKeyExA(root, path, options, access, key);
}

VKR_API LONG DrvRegDeleteKeyA(HKEY root, LPCSTR path) {
    return RegDeleteKeyA(root, path);
}

VKR_API LONG DrvRegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                              LPSTR className, LPDWORD classSize, PFILETIME lastWrite) {
    return RegEnumKeyExA(key, index, name, nameSize, reserved, className, classSize, lastWrite);
}

// Text values come back converted to the ANSI code page, so sizes differ from the wide call: "YES"
// with its terminator is 4 bytes here, not 8.
VKR_API LONG DrvRegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                 LPDWORD size) {
    return RegQueryValueExA(key, name, reserved, type, data, size);
}

VKR_API LONG DrvRegDeleteValueA(HKEY key, LPCSTR name) {
    return RegDeleteValueA(key, name);
}

// The size counts the narrow bytes passed in, even though the system keeps text in wide form.
VKR_API LONG DrvRegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                               DWORD size) {
    return RegSetValueExA(key, name, reserved, type, data, size);
}

VKR_API LONG DrvRegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                              LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    return RegEnumValueA(key, index, name, nameSize, reserved, type, data, dataSize);
}

VKR_API LONG DrvRegQueryInfoKeyA(HKEY key, LPSTR className, LPDWORD classSize, LPDWORD reserved,
                                 LPDWORD subkeys, LPDWORD longestSubkey, LPDWORD longestClass, LPDWORD values,
                                 LPDWORD longestName, LPDWORD longestValue, LPDWORD securitySize,
                                 PFILETIME lastWrite) {
    return RegQueryInfoKeyA(key, className, classSize, reserved, subkeys, longestSubkey, longestClass, values,
                            longestName, longestValue, securitySize, lastWrite);
}

// The driver's notifications need no answer from the stand-in.
VKR_API LONG DrvNotify(DWORD code, DWORD* out1, DWORD* out2) {
    (void)code;
    // Both results are optional. Setting them to 0 gives callers a defined value whatever the code
    // was.
    if (out1)
        *out1 = 0;
    if (out2)
        *out2 = 0;
    return ERROR_SUCCESS;
}
}
