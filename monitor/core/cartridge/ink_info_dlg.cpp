#include "ink_info_dlg.h"

#include "c_func_log.h"
#include "driver_lookup.h"
#include "resource_modules.h"

#include <cstring>

namespace {

constexpr BYTE kReplyHeader[9] = {'@', 'B', 'D', 'C', ' ', 'P', 'S', '\r', '\n'};
constexpr int kMaxProfileChars = 260;
constexpr size_t kMaxDecodedChars = 259;

int HexDigit(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// digits hex digits at p; false (value untouched) when any is not one, so a field is never half set.
template <class T>
bool ReadHex(const BYTE* p, int digits, T& value) {
    unsigned v = 0;
    for (int i = 0; i < digits; ++i) {
        int d = HexDigit(p[i]);
        if (d < 0)
            return false;
        v = v << 4 | unsigned(d);
    }
    value = T(v);
    return true;
}

struct ChipItem {
    const char* key;
    int digits; // 0: text up to the next ';'
};
constexpr ChipItem kChipItems[] = {{"PDY:", 2}, {"PDM:", 2}, {"IC1:", 4}, {"IC2:", 4},
                                   {"IK1:", 2}, {"IK2:", 2}, {"LOG:", 0}};

void StoreItem(CsicInfoRecord& r, int item, const BYTE* value) {
    switch (item) {
    case 0: ReadHex(value, 2, r.PDY); break;
    case 1: ReadHex(value, 2, r.PDM); break;
    case 2: ReadHex(value, 4, r.IC1); break;
    case 3: ReadHex(value, 4, r.IC2); break;
    case 4: ReadHex(value, 2, r.IK1); break;
    case 5: ReadHex(value, 2, r.IK2); break;
    default: break;
    }
}

std::string Narrow(const WCHAR* text) {
    std::string out;
    for (; *text; ++text)
        out.push_back(*text < 0x100 ? char(*text) : '?');
    return out;
}

} // namespace

CsicOriginTexts ReadCsicOriginTexts(const WCHAR* printer) {
    CsicOriginTexts texts{Narrow(kCsicOriginName), Narrow(kCsicOriginPhrase)};
    WCHAR value[64] = {};
    if (printer && GetDriverSetupString(value, 64, u"CsicOriginName", nullptr, nullptr, printer) && value[0])
        texts.name = Narrow(value);
    value[0] = 0;
    if (printer && GetDriverSetupString(value, 64, u"CsicOriginPhrase", nullptr, nullptr, printer) && value[0])
        texts.phrase = Narrow(value);
    return texts;
}

void BuildCsicRequest(int slot, BYTE out[kCsicRequestBytes]) {
    const BYTE request[kCsicRequestBytes] = {'i', 'i', 2, 0, 1, BYTE(slot)};
    std::memcpy(out, request, kCsicRequestBytes);
}

int CInkInfoDlg::AnalyzeInfomationData(const BYTE* reply, int length, CsicInfoRecord* records, int index) {
    CFuncLog log(u"CInkInfoDlg::AnalyzeInfomationData");
    if (!reply || length <= 0 || !records || index < 0)
        return -1;
    if (length < int(sizeof kReplyHeader) || std::memcmp(reply, kReplyHeader, sizeof kReplyHeader) != 0)
        return -1;
    CsicInfoRecord& r = records[index];
    r.Reset();
    if (length < 12) {
        log.Write(u"error 1");
        return -1;
    }
    if (std::memcmp(reply + 9, "II:", 3) != 0 && std::memcmp(reply + 9, "ii:", 3) != 0) {
        log.Write(u"error 6");
        return -1;
    }
    if (length < 14) {
        log.Write(u"error 2");
        return -1;
    }
    ReadHex(reply + 12, 2, r.FormatVersion);
    if (length < 15) {
        log.Write(u"error 3");
        return -1;
    }
    if (reply[14] != ';') {
        log.Write(u"error 4");
        return -1;
    }
    int pos = 14;
    for (;;) {
        int item = -1;
        for (int i = 0; i < int(std::size(kChipItems)) && item < 0; ++i)
            if (pos + 4 <= length && std::memcmp(reply + pos, kChipItems[i].key, 4) == 0)
                item = i;
        if (item < 0) {
            ++pos;
        } else {
            int value = pos + 4;
            if (kChipItems[item].digits > 0) {
                int end = value + kChipItems[item].digits; // where the ';' must stand
                if (end >= length || reply[end] != ';')
                    return -1;
                StoreItem(r, item, reply + value);
                pos = end + 1;
            } else {
                int end = value;
                while (end < length && reply[end] != ';')
                    ++end;
                if (end >= length)
                    return -1;
                r.LOG.append(reinterpret_cast<const char*>(reply + value), size_t(end - value));
                pos = end + 1;
            }
        }
        if (pos >= length)
            return -1;
        if (reply[pos] == 0x0C || reply[pos] == 0xFF)
            return 1;
    }
}

std::u16string CInkInfoDlg::DecodeHexText(const WCHAR* hex) {
    std::u16string text;
    size_t n = 0;
    while (hex[n])
        ++n;
    if (n % 2)
        return text;
    WCHAR atSign[kMaxProfileChars] = {};
    LoadStringW(GetCurrentStringModule(), kCsicAtSignText, atSign, kMaxProfileChars);
    for (size_t i = 0; i < n && text.size() < kMaxDecodedChars; i += 2) {
        int high = hex[i] < 0x80 ? HexDigit(hex[i]) : -1, low = hex[i + 1] < 0x80 ? HexDigit(hex[i + 1]) : -1;
        if (high < 0 || low < 0)
            return {};
        WCHAR c = WCHAR(high << 4 | low);
        if (c == u'@')
            text += atSign;
        else
            text.push_back(c);
    }
    if (text.size() > kMaxDecodedChars)
        text.resize(kMaxDecodedChars);
    return text;
}

int CInkInfoDlg::GetInfoFileCSICData(const WCHAR* profilePath, const WCHAR* keyName, CsicTypeEntry& out) {
    CFuncLog log(u"CInkInfoDlg::GetInfoFileCSICData");
    log.Write(u"KeyName : %s", keyName ? keyName : u"");
    out = CsicTypeEntry{};
    if (!profilePath || !keyName)
        return 0;
    WCHAR value[kMaxProfileChars + 1] = {};
    GetPrivateProfileStringW(u"CSIC", keyName, u"", value, kMaxProfileChars + 1, profilePath);
    if (!value[0])
        return 0;
    std::u16string text = DecodeHexText(value);
    std::u16string fields[3];
    size_t at = 0;
    for (int f = 0; f < 3; ++f) {
        size_t comma = f < 2 ? text.find(u',', at) : std::u16string::npos;
        if (at <= text.size())
            fields[f] = text.substr(at, comma == std::u16string::npos ? std::u16string::npos : comma - at);
        at = comma == std::u16string::npos ? text.size() + 1 : comma + 1;
    }
    auto decimal = [](const std::u16string& s) {
        int v = 0;
        for (char16_t c : s) {
            if (c < u'0' || c > u'9' || v > 100000)
                break;
            v = v * 10 + (c - u'0');
        }
        return int16_t(v);
    };
    out.IC1 = decimal(fields[0]);
    out.IC2 = decimal(fields[1]);
    out.name = fields[2];
    log.Write(u"IC1 : %s", fields[0].c_str());
    log.Write(u"IC2 : %s", fields[1].c_str());
    log.Write(u"cartridge : %s", out.name.c_str());
    return 1;
}
