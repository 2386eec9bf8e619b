#include "net_state.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

bool toNumber(const std::string& s, long long lo, long long hi, long long& out) {
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    bool hex = s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0;
    long long v = std::strtoll(s.c_str(), &end, hex ? 16 : 10);
    if (errno || *end || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

template <class T> bool numberInto(const std::string& v, long long lo, long long hi, T& out) {
    long long n;
    if (!toNumber(v, lo, hi, n))
        return false;
    out = static_cast<T>(n);
    return true;
}

bool hexBytes(const std::string& s, std::vector<uint8_t>& out) {
    out.clear();
    std::string digits;
    for (char c : s)
        if (c != ' ' && c != ':')
            digits += c;
    if (digits.empty() || digits.size() % 2 || digits.size() > 1024)
        return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        char* end = nullptr;
        std::string pair = digits.substr(i, 2);
        long v = std::strtol(pair.c_str(), &end, 16);
        if (*end || !std::isxdigit(static_cast<unsigned char>(pair[0])))
            return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

} // namespace

bool isNetSection(const std::string& section) {
    return section == "net" || section == "snmp-commands" || section == "net-commands" || section == "components";
}

bool parseMac(const std::string& text, uint8_t out[6]) {
    if (text.size() != 17)
        return false;
    for (int i = 0; i < 6; ++i) {
        if (i && text[i * 3 - 1] != ':')
            return false;
        std::string pair = text.substr(i * 3, 2);
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1])))
            return false;
        out[i] = static_cast<uint8_t>(std::strtol(pair.c_str(), nullptr, 16));
    }
    return true;
}

bool setNetStateKey(NetState& n, const std::string& section, const std::string& key, const std::string& v,
                    std::string& error) {
    auto bad = [&] {
        error = "bad " + key;
        return false;
    };
    if (section == "snmp-commands" || section == "net-commands") {
        std::vector<uint8_t> command, reply;
        if (!hexBytes(key, command) || !hexBytes(v, reply)) {
            error = "a " + section + " line is COMMAND-HEX = REPLY-HEX";
            return false;
        }
        (section == "snmp-commands" ? n.snmpCommands : n.netCommands).emplace_back(command, reply);
        return true;
    }
    if (section == "components") {
        if (key.empty() || key.size() > 64 || v.empty() || v.size() > 64)
            return bad();
        n.components.emplace_back(key, v);
        return true;
    }
    if (key == "class-word")
        return numberInto(v, 0, 0xFFFF, n.classWord) || bad();
    if (key == "level") {
        if (v.size() != 1)
            return bad();
        n.level = v[0];
        return true;
    }
    if (key == "scramble") {
        if (v != "yes" && v != "no")
            return bad();
        n.scramble = v == "yes";
        return true;
    }
    if (key == "capabilities")
        return numberInto(v, 0, 0xFFFFFFFFLL, n.capabilities) || bad();
    if (key == "model-name") {
        if (v.empty() || v.size() > 32)
            return bad();
        n.modelName = v;
        return true;
    }
    if (key == "series")
        return numberInto(v, 0, 0xFFFFFFFFLL, n.series) || bad();
    if (key == "second-value")
        return numberInto(v, 0, 0xFFFFFFFFLL, n.secondValue) || bad();
    if (key == "web-level")
        return numberInto(v, 0, 0xFFFFFFFFLL, n.webLevel) || bad();
    if (key == "fourth-value")
        return numberInto(v, 0, 0xFFFF, n.fourthValue) || bad();
    if (key == "firmware-version")
        return numberInto(v, 0, 0xFFFF, n.firmwareVersion) || bad();
    if (key == "mac") {
        uint8_t m[6];
        if (!parseMac(v, m))
            return bad();
        n.mac = v;
        return true;
    }
    if (key == "print-server-type") {
        if (v.empty() || v.size() > 16)
            return bad();
        for (char c : v)
            if (c < 0x21 || c > 0x7E)
                return bad();
        n.printServerType = v;
        return true;
    }
    if (key == "print-server-kind")
        return numberInto(v, 0, 255, n.printServerKind) || bad();
    if (key == "update-page") {
        if (v == "normal")
            n.updatePage = UpdatePage::Normal;
        else if (v == "version-check")
            n.updatePage = UpdatePage::VersionCheck;
        else if (v == "not-found")
            n.updatePage = UpdatePage::NotFound;
        else if (v == "refresh")
            n.updatePage = UpdatePage::Refresh;
        else
            return bad();
        return true;
    }
    if (key == "community") {
        if (v.empty() || v.size() > 64)
            return bad();
        n.community = v;
        return true;
    }
    if (key == "admin-password-file") {
        n.adminPasswordFile = v;
        return true;
    }
    error = "unknown key " + key + " in [" + section + "]";
    return false;
}

bool isNetFlagFault(const std::string& name) {
    static const char* flags[] = {
        "udp-silent",     "udp-other-mac",    "udp-reply-alt-port", "udp-two-replies", "udp-split",
        "udp-long-reply", "http-refresh",     "http-401",           "http-error-page", "http-404-start",
        "refuse-9100",    "never-close-9100", "reset-9100"};
    for (const char* f : flags)
        if (name == f)
            return true;
    return false;
}

bool isNetNumberFault(const std::string& name) {
    return name == "snmp-busy";
}

std::optional<std::string> adminPassword(const NetState& n, std::string& error) {
    if (n.adminPasswordFile.empty())
        return std::nullopt;
    std::ifstream in(n.adminPasswordFile, std::ios::binary);
    std::string line;
    if (!in.is_open()) {
        error = "cannot read the administrator password file";
        return std::string(1, '\0'); // no typed password holds a NUL
    }
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace sim
