// The user and the computer, the version of the system, its processors and screen.
#include "vkr/gdi.h"
#include "text/codepage.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/codepage.h"
#include "vkr/win/error.h"
#include "vkr/win/system.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// GetUserName: sizes count the terminator both ways.
template <class C> BOOL userNameOut(const std::basic_string<C>& name, C* buffer, LPDWORD size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD needed = static_cast<DWORD>(name.size() + 1);
    if (!buffer || *size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, name.c_str(), needed * sizeof(C));
    *size = needed;
    return TRUE;
}

// GetComputerName: a short buffer is an overflow and learns the size with the terminator; success
// reports the length without it.
template <class C> BOOL computerNameOut(const std::basic_string<C>& name, C* buffer, LPDWORD size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD needed = static_cast<DWORD>(name.size() + 1);
    if (!buffer || *size < needed) {
        *size = needed;
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    std::memcpy(buffer, name.c_str(), needed * sizeof(C));
    *size = needed - 1;
    return TRUE;
}

std::u16string computerName() {
    std::u16string name = vkr::upperCopy(vkr::toUtf16(vkr::machine::computerName()));
    if (name.size() > MAX_COMPUTERNAME_LENGTH)
        name.resize(MAX_COMPUTERNAME_LENGTH);
    return name;
}

struct Version {
    DWORD major = 10, minor = 0, build = 19045, platform = VER_PLATFORM_WIN32_NT;
};

// The machine setting "windows_version" ("major.minor.build.platform") lets a machine answer as an older
// system; anything that does not read as four numbers leaves the present answer.
Version version() {
    Version v;
    const std::string text = vkr::machine::setting("windows_version");
    unsigned long parts[4];
    const char* at = text.c_str();
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        if (!std::isdigit(static_cast<unsigned char>(*at)))
            return v;
        parts[i] = std::strtoul(at, &end, 10);
        if (*end != (i < 3 ? '.' : '\0'))
            return v;
        at = end + 1;
    }
    return {DWORD(parts[0]), DWORD(parts[1]), DWORD(parts[2]), DWORD(parts[3])};
}

template <class Info> BOOL versionOut(Info* info, size_t plainSize, size_t exSize) {
    if (!info || (info->dwOSVersionInfoSize != plainSize && info->dwOSVersionInfoSize != exSize)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    DWORD size = info->dwOSVersionInfoSize;
    std::memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0, size - sizeof(DWORD));
    const Version v = version();
    info->dwMajorVersion = v.major;
    info->dwMinorVersion = v.minor;
    info->dwBuildNumber = v.build;
    info->dwPlatformId = v.platform;
    return TRUE;
}

} // namespace

VKR_API BOOL GetUserNameW(LPWSTR buffer, LPDWORD size) {
    return userNameOut(vkr::toUtf16(vkr::machine::userName()), buffer, size);
}

VKR_API BOOL GetUserNameA(LPSTR buffer, LPDWORD size) {
    return userNameOut(vkr::wideToAnsi(vkr::toUtf16(vkr::machine::userName())), buffer, size);
}

VKR_API BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size) {
    return computerNameOut(computerName(), buffer, size);
}

VKR_API BOOL GetComputerNameA(LPSTR buffer, LPDWORD size) {
    return computerNameOut(vkr::wideToAnsi(computerName()), buffer, size);
}

VKR_API BOOL GetVersionExW(LPOSVERSIONINFOW info) {
    if (!versionOut(info, sizeof(OSVERSIONINFOW), sizeof(OSVERSIONINFOEXW)))
        return FALSE;
    if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW)) {
        auto* ex = reinterpret_cast<LPOSVERSIONINFOEXW>(info);
        ex->wSuiteMask = VER_SUITE_SINGLEUSERTS;
        ex->wProductType = VER_NT_WORKSTATION;
    }
    return TRUE;
}

VKR_API BOOL GetVersionExA(LPOSVERSIONINFOA info) {
    if (!versionOut(info, sizeof(OSVERSIONINFOA), sizeof(OSVERSIONINFOEXA)))
        return FALSE;
    if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA)) {
        auto* ex = reinterpret_cast<LPOSVERSIONINFOEXA>(info);
        ex->wSuiteMask = VER_SUITE_SINGLEUSERTS;
        ex->wProductType = VER_NT_WORKSTATION;
    }
    return TRUE;
}

VKR_API DWORD GetVersion(void) {
    // The high bit marks a system outside the NT family, whose build is not given here.
    const Version v = version();
    const DWORD low = (v.major & 0xFF) | ((v.minor & 0xFF) << 8);
    return v.platform == VER_PLATFORM_WIN32_NT ? low | ((v.build & 0x7FFF) << 16) : low | 0x80000000u;
}

VKR_API LONG RtlGetVersion(PRTL_OSVERSIONINFOW info) {
    // STATUS_INVALID_PARAMETER for a record of unknown size.
    return GetVersionExW(info) ? 0 : static_cast<LONG>(0xC000000DL);
}

VKR_API BOOL IsWow64Process(HANDLE, PBOOL wow64) {
    if (!wow64) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *wow64 = FALSE;
    return TRUE;
}

VKR_API void GetNativeSystemInfo(LPSYSTEM_INFO info) {
    if (!info)
        return;
    std::memset(info, 0, sizeof(*info));
    unsigned n = std::thread::hardware_concurrency();
    if (n == 0)
        n = 1;
    if (n > 64)
        n = 64;
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    info->dwPageSize = static_cast<DWORD>(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x10000));
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x7FFFFFFEFFFFull));
    info->dwActiveProcessorMask =
        n == 64 ? ~static_cast<DWORD_PTR>(0) : ((static_cast<DWORD_PTR>(1) << n) - 1);
    info->dwNumberOfProcessors = n;
    info->dwProcessorType = PROCESSOR_AMD_X8664;
    info->dwAllocationGranularity = 65536;
    info->wProcessorLevel = 6;
}

VKR_API void GetSystemInfo(LPSYSTEM_INFO info) {
    GetNativeSystemInfo(info);
}

namespace {

struct Metric {
    int index;
    int value;
};

// Windows 10 at 96 dots per inch on one 1920 x 1080 screen with a 40-pixel task bar at the bottom.
constexpr Metric kMetrics[] = {
    {SM_CXSCREEN, 1920},
    {SM_CYSCREEN, 1080},
    {SM_CXVSCROLL, 17},
    {SM_CYHSCROLL, 17},
    {SM_CYCAPTION, 23},
    {SM_CXBORDER, 1},
    {SM_CYBORDER, 1},
    {SM_CXDLGFRAME, 3},
    {SM_CYDLGFRAME, 3},
    {SM_CYVTHUMB, 17},
    {SM_CXHTHUMB, 17},
    {SM_CXICON, 32},
    {SM_CYICON, 32},
    {SM_CXCURSOR, 32},
    {SM_CYCURSOR, 32},
    {SM_CYMENU, 20},
    {SM_CXFULLSCREEN, 1920},
    {SM_CYFULLSCREEN, 1017},
    {SM_MOUSEPRESENT, 1},
    {SM_CYVSCROLL, 17},
    {SM_CXHSCROLL, 17},
    {SM_CXMIN, 136},
    {SM_CYMIN, 39},
    {SM_CXSIZE, 36},
    {SM_CYSIZE, 22},
    {SM_CXFRAME, 4},
    {SM_CYFRAME, 4},
    {SM_CXMINTRACK, 136},
    {SM_CYMINTRACK, 39},
    {SM_CXDOUBLECLK, 4},
    {SM_CYDOUBLECLK, 4},
    {SM_CXICONSPACING, 75},
    {SM_CYICONSPACING, 75},
    {SM_CMOUSEBUTTONS, 3},
    {SM_CXEDGE, 2},
    {SM_CYEDGE, 2},
    {SM_CXSMICON, 16},
    {SM_CYSMICON, 16},
    {SM_CYSMCAPTION, 23},
    {SM_CXSMSIZE, 22},
    {SM_CYSMSIZE, 22},
    {SM_CXMENUSIZE, 19},
    {SM_CYMENUSIZE, 19},
    {SM_CXMAXTRACK, 1940},
    {SM_CYMAXTRACK, 1100},
    {SM_CXMAXIMIZED, 1936},
    {SM_CYMAXIMIZED, 1056},
    {SM_NETWORK, 3},
    {SM_CXDRAG, 4},
    {SM_CYDRAG, 4},
    {SM_CXMENUCHECK, 13},
    {SM_CYMENUCHECK, 13},
    {SM_MOUSEWHEELPRESENT, 1},
    {SM_CXVIRTUALSCREEN, 1920},
    {SM_CYVIRTUALSCREEN, 1080},
    {SM_CMONITORS, 1},
    {SM_SAMEDISPLAYFORMAT, 1},
    {SM_CXFOCUSBORDER, 1},
    {SM_CYFOCUSBORDER, 1},
    {SM_CXPADDEDBORDER, 4},
};

} // namespace

VKR_API int GetSystemMetrics(int index) {
    if (index == SM_DBCSENABLED || index == SM_IMMENABLED) {
        // Double-byte support follows the machine's ANSI code page.
        CPINFO info{};
        return GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1 ? 1 : 0;
    }
    // The screen's own size where a display gives one; the rest of the table keeps its proportions.
    const SIZE screen = vkr::gdi::screenSize();
    switch (index) {
    case SM_CXSCREEN:
    case SM_CXFULLSCREEN:
    case SM_CXVIRTUALSCREEN:
        return screen.cx;
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN:
        return screen.cy;
    case SM_CYFULLSCREEN:
        return screen.cy - 63;
    case SM_CXMAXIMIZED:
        return screen.cx + 16;
    case SM_CYMAXIMIZED:
        return screen.cy - 24;
    case SM_CXMAXTRACK:
        return screen.cx + 20;
    case SM_CYMAXTRACK:
        return screen.cy + 20;
    default:
        break;
    }
    for (const auto& m : kMetrics)
        if (m.index == index)
            return m.value;
    return 0;
}
