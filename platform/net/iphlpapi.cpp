#include "simnet.h"
#include "vkr/machine.h"
#include "vkr/win/error.h"
#include "vkr/win/iphlpapi.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void name(MIB_IFROW& row, const char* text) {
    for (size_t i = 0; text[i] && i + 1 < MAX_INTERFACE_NAME_LEN; ++i)
        row.wszName[i] = static_cast<WCHAR>(text[i]);
    size_t n = std::strlen(text);
    std::memcpy(row.bDescr, text, n);
    row.dwDescrLen = static_cast<DWORD>(n);
}

DWORD ethernetSpeed() {
    std::string text = vkr::machine::setting("NET_IF_SPEED", "1000000000");
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end || v > 0xFFFFFFFFull)
        return 1000000000u;
    return static_cast<DWORD>(v);
}

} // namespace

DWORD GetIfTable(PMIB_IFTABLE pIfTable, PULONG pdwSize, BOOL) {
    if (!pdwSize)
        return ERROR_INVALID_PARAMETER;
    constexpr DWORD kRows = 2;
    constexpr ULONG need = offsetof(MIB_IFTABLE, table) + kRows * sizeof(MIB_IFROW);
    if (!pIfTable || *pdwSize < need) {
        *pdwSize = need;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    std::memset(pIfTable, 0, need);
    pIfTable->dwNumEntries = kRows;
    MIB_IFROW& lo = pIfTable->table[0];
    name(lo, "Loopback Pseudo-Interface 1");
    lo.dwIndex = 1;
    lo.dwType = IF_TYPE_SOFTWARE_LOOPBACK;
    lo.dwMtu = 65536;
    lo.dwSpeed = 1073741824u;
    lo.dwAdminStatus = MIB_IF_ADMIN_STATUS_UP;
    lo.dwOperStatus = IF_OPER_STATUS_OPERATIONAL;
    MIB_IFROW& eth = *reinterpret_cast<MIB_IFROW*>(reinterpret_cast<BYTE*>(pIfTable) +
                                                  offsetof(MIB_IFTABLE, table) + sizeof(MIB_IFROW));
    name(eth, "Ethernet");
    eth.dwIndex = 2;
    eth.dwType = IF_TYPE_ETHERNET_CSMACD;
    eth.dwMtu = 1500;
    eth.dwSpeed = ethernetSpeed();
    eth.dwPhysAddrLen = 6;
    std::memcpy(eth.bPhysAddr, vkr::net::kEthernetAddress, sizeof vkr::net::kEthernetAddress);
    eth.dwAdminStatus = MIB_IF_ADMIN_STATUS_UP;
    eth.dwOperStatus = IF_OPER_STATUS_OPERATIONAL;
    return NO_ERROR;
}
