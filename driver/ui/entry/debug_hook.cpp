#include "debug_hook.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::atomic<unsigned long> gCalls{0};
std::once_flag gReadOnce;
bool gBreakEnabled = false;

void readDebugSetting() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Orvex\\PRINTER", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    DWORD value = 0, size = sizeof(value), type = 0;
    if (RegQueryValueExW(key, u"OXDRV_DEBUG", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
            ERROR_SUCCESS &&
        size == sizeof(value))
        gBreakEnabled = (value & 1) != 0;
    RegCloseKey(key);
}

} // namespace

void DebugHook() {
    gCalls.fetch_add(1, std::memory_order_relaxed);
    std::call_once(gReadOnce, readDebugSetting);
    // DebugBreak traps only under a debugger: the per-user value alone never kills a process.
    if (gBreakEnabled && IsDebuggerPresent())
        DebugBreak();
}

unsigned long DebugHookCallCount() {
    return gCalls.load(std::memory_order_relaxed);
}

int IsWsdPortList(const WCHAR* ports) {
    if (!ports)
        return 0;
    std::u16string_view list(ports);
    for (size_t start = 0;;) {
        size_t end = list.find(u',', start);
        std::u16string_view entry = list.substr(start, end == std::u16string_view::npos ? end : end - start);
        if (entry.substr(0, 4) == u"WSD-")
            return 1;
        if (end == std::u16string_view::npos)
            return 0;
        start = end + 1;
    }
}

int IsWsdPortPrinter(HANDLE printer, int* isWsd) {
    if (!isWsd)
        return 0;
    *isWsd = 0;
    DWORD needed = 0;
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    if (needed == 0)
        return 0;
    std::vector<BYTE> buffer(needed);
    if (!GetPrinterW(printer, 2, buffer.data(), needed, &needed))
        return 0;
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    *isWsd = IsWsdPortList(info->pPortName);
    return (*isWsd == 1 || (info->Attributes & PRINTER_ATTRIBUTE_NETWORK) != 0) ? 1 : 0;
}
