#include "escape_route.h"

#include "escape_api.h"
#include "graph_device.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

constexpr const WCHAR* kModuleSection = u"User Mode Printer Driver Information";
constexpr const WCHAR* kBridgeKey = u"DevEscapeForPicEntryModule";

// The bridge's modules by path. They stay loaded until the process ends: an instance outlives the DC
// that made it, and several DCs may serve one instance.
HMODULE bridgeModule(const std::u16string& path) {
    static std::mutex* lock = new std::mutex;
    static auto* loaded = new std::map<std::u16string, HMODULE>;
    std::lock_guard g(*lock);
    auto it = loaded->find(path);
    if (it != loaded->end())
        return it->second;
    HMODULE m = LoadLibraryW(path.c_str());
    if (m)
        loaded->emplace(path, m);
    return m;
}

// The export that serves a code, or null when the data file names no bridge or it cannot be had. The
// key is taken as a bare file name beside the data file; a value with a folder in it names none.
escape::DevEscapeFn bridgeExport(HANDLE printer, int code) {
    std::u16string driver, dataFile;
    if (!ReadPrinterDriver(printer, driver, dataFile))
        return nullptr;
    WCHAR name[MAX_PATH] = {};
    GetPrivateProfileStringW(kModuleSection, kBridgeKey, u"", name, MAX_PATH, dataFile.c_str());
    const std::u16string_view bare(name);
    const size_t slash = dataFile.find_last_of(u"\\/");
    if (bare.empty() || bare.find_first_of(u"\\/:") != std::u16string_view::npos ||
        slash == std::u16string::npos)
        return nullptr;
    HMODULE m = bridgeModule(dataFile.substr(0, slash + 1) + std::u16string(bare));
    if (!m)
        return nullptr;
    const char* exportName = code == VKR_ESCAPE_PIC_ENTRY ? escape::kPicEntryExport : escape::kOxdiExport;
    return reinterpret_cast<escape::DevEscapeFn>(GetProcAddress(m, exportName));
}

} // namespace

bool RouteEscape(HANDLE printer, int code, DWORD cbIn, LPCVOID in, DWORD cbOut, LPVOID out, int* result) {
    *result = 0;
    if (code == QUERYESCSUPPORT) {
        int32_t asked = 0;
        if (cbIn < sizeof asked || !in)
            return true;
        std::memcpy(&asked, in, sizeof asked);
        if (asked == QUERYESCSUPPORT)
            *result = 1;
        else if (asked == VKR_ESCAPE_PIC_ENTRY || asked == VKR_ESCAPE_OXDI)
            *result = bridgeExport(printer, asked) ? 1 : 0;
        return true;
    }
    if (code != VKR_ESCAPE_PIC_ENTRY && code != VKR_ESCAPE_OXDI)
        return false;
    escape::DevEscapeFn fn = bridgeExport(printer, code);
    if (!fn)
        return false;
    *result = fn(static_cast<int32_t>(cbIn), in, static_cast<int32_t>(cbOut), out);
    return true;
}
