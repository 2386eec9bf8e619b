// NetBIOS as the machine's one adapter answers it: lana 0, whose address is the Ethernet interface's
// or the machine setting netbios_adapter.
#include "simnet.h"
#include "vkr/machine.h"
#include "vkr/win/nb30.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

// The scripted address: six hexadecimal bytes separated by ":" or "-"; false for "none" and for text
// that is not such an address (which then falls back to the interface's).
bool scriptedAddress(const std::string& text, UCHAR out[6]) {
    if (text.size() != 17)
        return false;
    for (int i = 0; i < 6; ++i) {
        const char hi = text[size_t(i) * 3], lo = text[size_t(i) * 3 + 1];
        if (!std::isxdigit(static_cast<unsigned char>(hi)) || !std::isxdigit(static_cast<unsigned char>(lo)) ||
            (i < 5 && text[size_t(i) * 3 + 2] != ':' && text[size_t(i) * 3 + 2] != '-'))
            return false;
        out[i] = UCHAR(std::stoi(text.substr(size_t(i) * 3, 2), nullptr, 16));
    }
    return true;
}

UCHAR answer(PNCB ncb, UCHAR code) {
    ncb->ncb_retcode = code;
    ncb->ncb_cmd_cplt = code;
    return code;
}

} // namespace

UCHAR Netbios(PNCB ncb) {
    if (!ncb)
        return NRC_ILLCMD;
    const std::string setting = vkr::machine::setting("netbios_adapter");
    const bool adapter = setting != "none";
    switch (ncb->ncb_command) {
    case NCBENUM: {
        if (!ncb->ncb_buffer || ncb->ncb_length < 2)
            return answer(ncb, NRC_BUFLEN);
        std::memset(ncb->ncb_buffer, 0, ncb->ncb_length);
        ncb->ncb_buffer[0] = adapter ? 1 : 0;
        return answer(ncb, NRC_GOODRET);
    }
    case NCBRESET:
        return answer(ncb, adapter && ncb->ncb_lana_num == 0 ? NRC_GOODRET : NRC_BRIDGE);
    case NCBASTAT: {
        if (!adapter || ncb->ncb_lana_num != 0)
            return answer(ncb, NRC_BRIDGE);
        if (!ncb->ncb_buffer || ncb->ncb_length < sizeof(ADAPTER_STATUS))
            return answer(ncb, NRC_BUFLEN);
        ADAPTER_STATUS status{};
        if (!scriptedAddress(setting, status.adapter_address))
            std::memcpy(status.adapter_address, vkr::net::kEthernetAddress, 6);
        status.adapter_type = 0xFE; // Ethernet
        std::memset(ncb->ncb_buffer, 0, ncb->ncb_length);
        std::memcpy(ncb->ncb_buffer, &status, sizeof status);
        ncb->ncb_length = sizeof status;
        return answer(ncb, NRC_GOODRET);
    }
    default:
        return answer(ncb, NRC_ILLCMD);
    }
}
