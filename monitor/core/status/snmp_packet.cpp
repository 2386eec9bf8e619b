/*
 * Builds SNMP requests whose object identifier itself carries a printer command. arc makes the
 * identifier's prefix, its callers append the command bytes, and getRequest wraps the whole in
 * nested, length-prefixed layers. The reset job command passes through BuildLocalRjCommand,
 * EscapeRjCommand and BuildNetworkRjCommand in that order, with the same table size given to the
 * first and the last. A refused packet comes back as an empty vector.
 */
#include "snmp_packet.h"

#include "driver_lookup.h"

#include <cwchar>

namespace snmp {

namespace {

// The first byte packs two numbers as 40 * 1 + 3 = 43, so these five bytes stand for 1.3.6.1.4.1.
constexpr BYTE kInternetPrivate[] = {0x2B, 0x06, 0x01, 0x04, 0x01};
constexpr BYTE kCommandPath[] = {0x01, 0x02, 0x02, 0x2C, 0x01, 0x01, 0x02, 0x01};
constexpr BYTE kResetJobPath[] = {0x01, 0x02, 0x02, 0x28, 0x01, 0x01, 0x02};

// A GetRequest with request-id 1 for one binding of the identifier `oid` to NULL. Empty when a length
// would need more than one byte or the packet more than kMaxPacket bytes.
std::vector<BYTE> getRequest(const std::string& community, const std::vector<BYTE>& oid) {
    // Lengths are worked out from the inside out, each without its own tag and length byte. An
    // identifier of 16 bytes with community "public" gives binding 20, list 22, pdu 33 and top 46,
    // a packet of 48 bytes.
    const size_t binding = 2 + oid.size() + 2;
    const size_t list = 2 + binding;
    const size_t pdu = 9 + 2 + list;
    const size_t top = 3 + 2 + community.size() + 2 + pdu;
    // From 0x80 on, a length byte would announce a longer form. With community "public" this
    // leaves room for 82 command bytes in MakeSnmpPacket.
    for (size_t length : {oid.size(), binding, list, pdu, top, community.size()})
        if (length >= 0x80)
            return {};
    if (top + 2 > kMaxPacket)
        return {};
    std::vector<BYTE> p;
    p.reserve(top + 2);
    p.insert(p.end(), {0x30, BYTE(top), 0x02, 0x01, 0x00, 0x04, BYTE(community.size())});
    p.insert(p.end(), community.begin(), community.end());
    p.insert(p.end(), {0xA0, BYTE(pdu), 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00});
    p.insert(p.end(), {0x30, BYTE(list), 0x30, BYTE(binding), 0x06, BYTE(oid.size())});
    p.insert(p.end(), oid.begin(), oid.end());
    p.insert(p.end(), {0x05, 0x00});
    return p;
}

bool arc(const Config& config, const BYTE* path, size_t pathSize, std::vector<BYTE>& oid) {
    BYTE enterprise[2];
    if (!EnterpriseBytes(config.enterprise, enterprise))
        return false;
    oid.assign(std::begin(kInternetPrivate), std::end(kInternetPrivate));
    oid.insert(oid.end(), enterprise, enterprise + 2);
    oid.insert(oid.end(), path, path + pathSize);
    return true;
}

} // namespace

Config ConfigFor(const WCHAR* driver, const WCHAR* modelId, const WCHAR* printer) {
    Config config;
    WCHAR value[64] = {};
    if (GetDriverSetupString(value, 64, u"SnmpEnterprise", driver, modelId, printer) && value[0]) {
        uint32_t number = 0;
        bool digits = true;
        for (const WCHAR* c = value; *c && digits; ++c) {
            // The bound is tested before multiplying, so number never passes 999999 and cannot
            // overflow; a seventh significant digit makes the value count as no number.
            digits = *c >= u'0' && *c <= u'9' && number < 100000;
            number = number * 10 + uint32_t(*c - u'0');
        }
        // A value that is no number is kept out of range, so that it is refused where it is used.
        config.enterprise = digits ? number : 0;
    }
    value[0] = 0;
    if (GetDriverSetupString(value, 64, u"SnmpCommunity", driver, modelId, printer) && value[0]) {
        config.community.clear();
        for (const WCHAR* c = value; *c; ++c)
            config.community.push_back(*c < 0x80 ? char(*c) : '?');
    }
    return config;
}

bool EnterpriseBytes(uint32_t enterprise, BYTE out[2]) {
    if (enterprise < 128 || enterprise > 16383)
        return false;
    // Seven bits go into each byte, the high bit marking that another follows: 7737 is 60 * 128 +
    // 57 and becomes BC 39.
    out[0] = BYTE(0x80 | (enterprise >> 7));
    out[1] = BYTE(enterprise & 0x7F);
    return true;
}

std::vector<BYTE> MakeSnmpPacket(const Config& config, const BYTE* command, size_t length) {
    std::vector<BYTE> oid;
    if (!arc(config, kCommandPath, sizeof kCommandPath, oid))
        return {};
    if (length)
        oid.insert(oid.end(), command, command + length);
    return getRequest(config.community, oid);
}

std::vector<BYTE> EscapeRjCommand(const BYTE* command, size_t length) {
    std::vector<BYTE> b;
    for (size_t i = 0; i < length; ++i) {
        // 9C is 156, or 1 * 128 + 28, and becomes 81 1C.
        if (i >= 6 && command[i] > 0x7F) {
            b.push_back(0x81);
            b.push_back(BYTE(command[i] - 0x80));
        } else {
            b.push_back(command[i]);
        }
    }
    return b;
}

std::vector<BYTE> BuildLocalRjCommand(uint32_t jobId, BYTE nameType, const BYTE* table, size_t tableSize) {
    // The third byte counts what follows the first four: a zero, the name type, four job ID bytes
    // and the table.
    std::vector<BYTE> c = {'r', 'j', BYTE(tableSize + 6), 0x00, 0x00, nameType, BYTE(jobId), BYTE(jobId >> 8),
                           BYTE(jobId >> 16), BYTE(jobId >> 24)};
    if (tableSize)
        c.insert(c.end(), table, table + tableSize);
    return c;
}

std::vector<BYTE> BuildNetworkRjCommand(const Config& config, const std::vector<BYTE>& escaped, size_t tableSize) {
    std::vector<BYTE> oid;
    if (!arc(config, kResetJobPath, sizeof kResetJobPath, oid))
        return {};
    // Both counts describe the command before escaping, so they come from tableSize and not from
    // escaped.size(): a table of 4 bytes gives 17 and 14.
    oid.insert(oid.end(), {BYTE(tableSize + 13), 0x08, 0x00, BYTE(tableSize + 10)});
    oid.insert(oid.end(), escaped.begin(), escaped.end());
    return getRequest(config.community, oid);
}

} // namespace snmp
