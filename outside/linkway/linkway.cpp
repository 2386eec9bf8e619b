// Linkway stand-in (Windows name "Linkway.dll"): the driver's web-link module. It answers
// "https://support.example.com/<model>/c<category>", with "?" and the additional text when one is given;
// the machine setting linkway_url_<category> replaces that address (empty: no address). Every call is
// recorded in <machine>/log/outside/Linkway.log. Built without LW_freeW as Linkway_nofree, whose
// caller frees the address itself.
#include <windows.h>

#include <vkr/machine.h>
#include <vkr/unicode.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr const char* kUnset = "\x01";

void record(const std::string& line) {
    const std::filesystem::path folder = vkr::machine::root() / "log" / "outside";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::ofstream(folder / "Linkway.log", std::ios::app) << line << '\n';
}

std::string text(const WCHAR* s) { return s ? vkr::toUtf8(std::u16string(s)) : std::string("(null)"); }

} // namespace

extern "C" {

VKR_API int LW_GetURLW(BYTE category, const WCHAR* model, const WCHAR* additional, WCHAR** out) {
    std::u16string address;
    const std::string scripted = vkr::machine::setting("linkway_url_" + std::to_string(category), kUnset);
    if (scripted != kUnset) {
        address = vkr::toUtf16(scripted);
    } else {
        address = u"https://support.example.com/" + std::u16string(model ? model : u"") + u"/c" +
                  vkr::toUtf16(std::to_string(category));
        if (additional && *additional)
            address += u"?" + std::u16string(additional);
    }
    const int length = int(address.size());
    if (out) {
        *out = nullptr;
        if (length > 0) {
            HGLOBAL block = GlobalAlloc(GMEM_FIXED, (address.size() + 1) * sizeof(WCHAR));
            if (block) {
                std::memcpy(block, address.c_str(), (address.size() + 1) * sizeof(WCHAR));
                *out = static_cast<WCHAR*>(block);
            }
        }
    }
    // The block's address lets a test see that the caller gave it back.
    char block[32] = {};
    std::snprintf(block, sizeof block, "%p", out ? static_cast<void*>(*out) : nullptr);
    record("get category=" + std::to_string(category) + " model=" + text(model) + " additional=" +
           text(additional) + " length=" + std::to_string(length) + " block=" + block);
    return length;
}

#ifndef LINKWAY_NO_FREE
VKR_API void LW_freeW(WCHAR* address) {
    record("free");
    if (address)
        GlobalFree(address);
}
#endif

} // extern "C"
