#include "port_lookup.h"

#include "calibrix_app.h"
#include "host_services.h"

#include <vkr/win/winsock.h>

#include <vector>

namespace {

constexpr char16_t kTcpPortsKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports";

// A text value of at most 260 bytes; empty when it cannot be read.
CString portValue(HKEY key, LPCWSTR name) {
    WCHAR text[131] = {};
    DWORD size = 260, type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return CString();
    text[std::min<DWORD>(size / sizeof(WCHAR), 130)] = 0;
    return CString(text);
}

bool dottedIpv4(const CString& text) {
    int parts = 0, digits = 0, value = 0;
    for (int i = 0; i <= text.GetLength(); ++i) {
        const WCHAR c = i < text.GetLength() ? text[i] : u'.';
        if (c == u'.') {
            if (!digits || value > 255)
                return false;
            ++parts;
            digits = value = 0;
        } else if (c >= u'0' && c <= u'9' && digits < 3) {
            value = value * 10 + (c - u'0');
            ++digits;
        } else {
            return false;
        }
    }
    return parts == 4;
}

} // namespace

bool IsDottedText(LPCWSTR text) {
    if (!text)
        return false;
    for (; *text; ++text)
        if (!((*text >= u'0' && *text <= u'9') || *text == u'.'))
            return false;
    return true;
}

CString FirstPortOfList(LPCWSTR text) {
    if (!text)
        return CString();
    CString port(text);
    const int comma = port.Find(u',');
    if (comma < 0)
        return port;
    HostMessage(HostText(u"MSG_010_01", u"Multiple ports are specified for the printer to be set. \n"
                                        u"The settings will be applied only for the first port."),
                MB_ICONWARNING);
    return port.Left(comma);
}

CString NetworkAddressOfPort(LPCWSTR port) {
    if (!port || !*port)
        return CString();
    HKEY ports = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTcpPortsKey, 0, KEY_READ, &ports) != ERROR_SUCCESS)
        return CString();
    std::vector<CString> names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[260] = {};
        DWORD chars = 260;
        if (RegEnumKeyExW(ports, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name);
    }
    RegCloseKey(ports);
    const CString text(port);
    auto open = [](const CString& name) {
        HKEY k = nullptr;
        const CString path = CString(kTcpPortsKey) + u"\\" + name;
        return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &k) == ERROR_SUCCESS ? k : nullptr;
    };
    CString chosen;
    // The port's own subkey first: a longer port name that contains this one belongs to another printer.
    for (const CString& name : names)
        if (chosen.IsEmpty() && lstrcmpiW(name, text) == 0)
            if (HKEY k = open(name)) {
                chosen = portValue(k, u"IPAddress");
                if (chosen.IsEmpty())
                    chosen = portValue(k, u"HostName");
                RegCloseKey(k);
            }
    for (size_t i = 0; chosen.IsEmpty() && i < names.size(); ++i) {
        HKEY k = open(names[i]);
        if (!k)
            continue;
        if (names[i].Find(text) >= 0) {
            chosen = portValue(k, u"IPAddress");
            if (chosen.IsEmpty())
                chosen = portValue(k, u"HostName");
        } else {
            const CString host = portValue(k, u"HostName");
            const CString ip = portValue(k, u"IPAddress");
            if (!host.IsEmpty() && host.Find(text) >= 0)
                chosen = host;
            else if (!ip.IsEmpty() && ip.Find(text) >= 0)
                chosen = ip;
        }
        RegCloseKey(k);
    }
    return chosen.IsEmpty() ? chosen : ResolveHostName(chosen);
}

CString ResolveHostName(const CString& text) {
    if (text.IsEmpty() || dottedIpv4(text))
        return text;
    char* name = WideToAnsi(text);
    if (!name)
        return text;
    CString result = text;
    if (hostent* h = gethostbyname(name);
        h && h->h_addrtype == AF_INET && h->h_addr_list && h->h_addr_list[0]) {
        const auto* b = reinterpret_cast<const uint8_t*>(h->h_addr_list[0]);
        result.Format(u"%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    }
    delete[] name;
    return result;
}

LocalQueueList LocalQueues() {
    LocalQueueList list;
    DWORD needed = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &list.count);
    list.buffer.resize(needed);
    if (!needed ||
        !EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, list.buffer.data(), needed, &needed, &list.count))
        list.count = 0;
    return list;
}

CString PortOfQueue(const CString& queue, const CString& portText) {
    if (queue.IsEmpty())
        return portText;
    for (const PRINTER_INFO_2W& q : LocalQueues())
        if (q.pPrinterName && lstrcmpiW(q.pPrinterName, queue) == 0)
            return CString(q.pPortName);
    return portText;
}

CString ResolveTarget(const CString& queue, const CString& portText) {
    const CString port = FirstPortOfList(PortOfQueue(queue, portText));
    const CString address = NetworkAddressOfPort(port);
    return address.IsEmpty() ? port : address;
}
