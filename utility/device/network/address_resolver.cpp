#include "address_resolver.h"

#include <cstring>
#include <windows.h>
#include <winsock2.h>

namespace romwriter {

namespace {

// A string value (REG_SZ) of a key of HKEY_LOCAL_MACHINE; false when the key or value is missing.
bool stringValue(const std::string& key, const char* name, std::string& out) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    char buf[1024] = {};
    DWORD type = 0, size = sizeof buf - 1;
    bool ok = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS && type == REG_SZ;
    RegCloseKey(k);
    if (ok)
        out.assign(buf, strnlen(buf, size));
    return ok;
}

} // namespace

bool IsDottedIPv4(const std::string& t) {
    if (t.empty())
        return false;
    int groups = 0, value = 0, digits = 0;
    for (size_t i = 0; i <= t.size(); ++i) {
        if (i == t.size() || t[i] == '.') {
            if (digits == 0)
                return false;
            ++groups;
            value = digits = 0;
            continue;
        }
        if (t[i] < '0' || t[i] > '9')
            return false;
        value = value * 10 + (t[i] - '0');
        ++digits;
        if (value > 255)
            return false;
    }
    return groups == 4;
}

bool GetPrinterPortName(std::string& text) {
    std::string port;
    if (!stringValue("SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + text, "Port", port))
        return false;
    text = port;
    return true;
}

bool GetTcpIpPortAddress(std::string& text) {
    std::string key = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\" + text, host;
    if (stringValue(key, "HostName", host) && host.size() > 1) {
        if (host == "255.255.255.255" || IsDottedIPv4(host)) {
            text = host;
            return true;
        }
        hostent* h = gethostbyname(host.c_str());
        if (!h || !h->h_addr_list || !h->h_addr_list[0])
            return false;
        in_addr a;
        std::memcpy(&a, h->h_addr_list[0], sizeof a);
        text = inet_ntoa(a);
        return true;
    }
    std::string address;
    if (!stringValue(key, "IPAddress", address))
        return false;
    text = address;
    return true;
}

int CNDXWinIPAddressResolver::Resolve(int kind, const std::string& text) {
    std::string t = text;
    if (kind < 0 || kind > 2)
        return 0;
    if (kind == 0 && !GetPrinterPortName(t))
        return 0;
    if (kind <= 1 && !GetTcpIpPortAddress(t))
        return 0;
    if (t != "255.255.255.255" && !IsDottedIPv4(t))
        return 0;
    address_ = t;
    return 1;
}

} // namespace romwriter
