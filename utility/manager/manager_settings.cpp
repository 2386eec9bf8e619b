/*
 * Fills a settings structure from an INI file, starting from built-in defaults and replacing a
 * field only when the text read for it passes that field's test. One reader fetches each value as
 * ANSI text, and numbers are parsed from that text, so a missing file or key looks the same as an
 * empty value. When the caller names no folder, the file is looked for beside the module holding
 * this code.
 */
#include "manager_settings.h"

#include <windows.h>

#include <cstdlib>

namespace calibrixmgr {
namespace {

// `chars` is the longest value wanted, without its zero; longer text is cut there, not refused.
std::string readText(const std::u16string& file, const char16_t* section, const char16_t* key, DWORD chars) {
    WCHAR buf[128] = {};
    const DWORD n = GetPrivateProfileStringW(section, key, u"", buf, chars + 1 < 128 ? chars + 1 : 128, file.c_str());
    // Held as the ANSI text the package file and Romwriter take.
    char ansi[256] = {};
    const int a = n ? WideCharToMultiByte(CP_ACP, 0, buf, static_cast<int>(n), ansi, sizeof ansi - 1, nullptr, nullptr) : 0;
    return std::string(ansi, a > 0 ? static_cast<size_t>(a) : 0);
}

// Hexadecimal digits with an optional 0x; false for anything else, so a typo keeps the default.
bool parseHex(const std::string& text, uint32_t& out) {
    // The prefix is skipped only when a digit can follow: "0x0E10" gives 3600, while "0x" alone
    // fails on its 'x'.
    size_t at = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
    if (at == text.size())
        return false;
    uint64_t v = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            return false;
        v = v * 16 + static_cast<uint64_t>(d);
        // Testing after each digit keeps `v` within 32 bits before the next multiplication, so the
        // 64-bit sum cannot wrap.
        if (v > 0xFFFFFFFFu)
            return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

} // namespace

std::u16string ManagerModuleFolder() {
    HMODULE self = nullptr;
    // An address inside this code picks its own module, which in a DLL differs from the program's.
    // The reference count is unchanged, so nothing has to be freed.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ManagerModuleFolder), &self))
        return {};
    WCHAR path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
    // A length of MAX_PATH means the path was cut.
    if (n == 0 || n >= MAX_PATH)
        return {};
    std::u16string folder(path, n);
    const size_t cut = folder.find_last_of(u"\\/");
    return cut == std::u16string::npos ? std::u16string() : folder.substr(0, cut + 1);
}

ManagerSettings ManagerSettings::Read(const std::u16string& folder) {
    ManagerSettings s;
    std::u16string file = folder.empty() ? ManagerModuleFolder() : folder;
    if (!file.empty() && file.back() != u'\\' && file.back() != u'/')
        file += u'\\';
    file += kSettingFileName;

    if (std::string model = readText(file, u"Common", u"ApplicationModel", 127); !model.empty())
        s.applicationModel = model;
    if (std::string driver = readText(file, u"Search", u"DriverName", 127); !driver.empty())
        s.driverName = driver;
    uint32_t v = 0;
    if (parseHex(readText(file, u"Search", u"PID", 15), v) && v != 0)
        s.productId = v;
    if (parseHex(readText(file, u"Communicate", u"PC1", 15), v))
        s.pc1 = static_cast<uint8_t>(v);
    if (parseHex(readText(file, u"Communicate", u"PC2", 15), v))
        s.pc2 = static_cast<uint8_t>(v);
    if (std::string community = readText(file, u"SNMP", u"Community", 127); !community.empty())
        s.community = community;
    const std::string enterprise = readText(file, u"SNMP", u"Enterprise", 15);
    char* end = nullptr;
    const unsigned long e = std::strtoul(enterprise.c_str(), &end, 10);
    // The whole text must be a number, so "7737x" keeps the default.
    if (!enterprise.empty() && end && *end == 0 && e >= 128 && e <= 16383)
        s.enterprise = static_cast<uint32_t>(e);
    return s;
}

} // namespace calibrixmgr
