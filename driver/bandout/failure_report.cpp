#include "failure_report.h"

#include "vkr/win/eventlog.h"
#include "vkr/win/registry.h"
#include "vkr/win/system.h"
#include "vkr/win/user.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace bandout {

namespace {

constexpr DWORD kHalftoneEvent = 0xC000003A;
constexpr const char* kErrorCodeKey = "SoftWare\\ORVEX\\Printer\\CCM\\ErrorCode";
// Where the retries that succeeded are remembered, so that settings which always need the same retry
// add their warning to the log once, not on every print: a list of the last few, newest first.
constexpr const char* kLastRetryKey = "SoftWare\\ORVEX\\Printer\\CCM";
constexpr const char* kLastRetryValue = "LastRetryWarning";
constexpr char kRetrySeparator = '\x1f';
constexpr size_t kRetriesKept = 32;

std::vector<std::string> rememberedRetries() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kLastRetryKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    std::vector<char> text(kRetriesKept * 1100 + 1, 0);
    DWORD size = DWORD(text.size() - 1), type = 0;
    const LSTATUS rc =
        RegQueryValueExA(key, kLastRetryValue, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size);
    RegCloseKey(key);
    std::vector<std::string> out;
    if (rc != ERROR_SUCCESS || type != REG_SZ)
        return out;
    const std::string all(text.data());
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find(kRetrySeparator, at);
        if (end == std::string::npos)
            end = all.size();
        out.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

bool sameAsLastRetry(const std::string& text) {
    const std::vector<std::string> known = rememberedRetries();
    return std::find(known.begin(), known.end(), text) != known.end();
}

void rememberRetry(const std::string& text) {
    std::vector<std::string> known = rememberedRetries();
    known.insert(known.begin(), text);
    if (known.size() > kRetriesKept)
        known.resize(kRetriesKept);
    std::string all;
    for (const std::string& k : known)
        all += (all.empty() ? "" : std::string(1, kRetrySeparator)) + k;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kLastRetryKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, kLastRetryValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(all.c_str()),
                   static_cast<DWORD>(all.size() + 1));
    RegCloseKey(key);
}

// The security identifier of the user the thread runs as; empty when it cannot be found.
std::vector<uint8_t> currentUserSid() {
    char user[257] = {};
    DWORD userSize = sizeof user;
    if (!GetUserNameA(user, &userSize))
        return {};
    DWORD sidSize = 0, domainSize = 0;
    SID_NAME_USE use;
    LookupAccountNameA(nullptr, user, nullptr, &sidSize, nullptr, &domainSize, &use);
    if (sidSize == 0 || domainSize == 0)
        return {};
    std::vector<uint8_t> sid(sidSize);
    std::vector<char> domain(domainSize);
    if (!LookupAccountNameA(nullptr, user, sid.data(), &sidSize, domain.data(), &domainSize, &use))
        return {};
    return sid;
}

} // namespace

void HalftoneErrorMessage(int number) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kErrorCodeKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    char name[6];
    std::snprintf(name, sizeof name, "E%04d", number);
    char text[256] = {};
    DWORD size = 255, type = 0;
    const LSTATUS rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) ||
        !std::memchr(text, 0, sizeof text))
        return;
    MessageBoxA(nullptr, text, nullptr, MB_SETFOREGROUND | MB_OK);
}

bool HalftoneEventReport(int eventId, int kind, const HalftoneSettingRecord* r,
                         const std::string& dataModuleName) {
    HANDLE source = RegisterEventSourceA(nullptr, "PRINT");
    if (!source)
        return false;
    char text[1025] = {};
    int n = 0;
    if (eventId > 12) {
        n = std::snprintf(text, sizeof text, "\nID:%d\nHalftone Initialization Failure", eventId);
    } else if (kind == 2 && r) {
        n = std::snprintf(
            text, sizeof text,
            "\nID:%d\n[Driver Setting] Color:%d, Intent1:%d, Intent2:%d, Media:%d, Resolution:%d,%d"
            "\n[Retry Setting] Color:%d, Intent1:%d, Intent2:%d, Media:%d, Resolution:%d,%d",
            eventId, r[0].colour, r[0].intent1, r[0].intent2, r[0].media, r[0].hRes, r[0].vRes, r[1].colour,
            r[1].intent1, r[1].intent2, r[1].media, r[1].hRes, r[1].vRes);
    }
    bool written = false;
    // A retry that succeeded is the normal road of such settings: told once for them, not on every print.
    const bool retried = eventId == 11 && n > 0 && n <= 1024;
    if (retried && sameAsLastRetry(std::string(text, size_t(n)) + '\n' + dataModuleName)) {
        DeregisterEventSource(source);
        return false;
    }
    if (n >= 0 && n <= 1024) {
        std::vector<uint8_t> sid = currentUserSid();
        LPCSTR strings[3] = {"Halftone", dataModuleName.c_str(), text};
        written = ReportEventA(source, EVENTLOG_WARNING_TYPE, 0, kHalftoneEvent,
                               sid.empty() ? nullptr : sid.data(), 3, 0, strings, nullptr) != FALSE;
        if (written && retried)
            rememberRetry(std::string(text, size_t(n)) + '\n' + dataModuleName);
    }
    DeregisterEventSource(source);
    return written;
}

} // namespace bandout
