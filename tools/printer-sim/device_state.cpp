/*
 * Turns text settings, each a section, a key and a value, into typed fields of a DeviceModel or a
 * DeviceState, and sorts fault names by whether they belong to the flag list or the number list.
 * Both setters pick the section first, then the key, and pass the value through the small parsers
 * at the top. A field is written only after its value has passed, so a refused value leaves the
 * old one in place and returns false with a message in `error`. No state is kept between calls:
 * keys may come in any order, and a repeated key replaces the earlier value.
 */
#include "device_state.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace sim {

namespace {

// Accepts a whole decimal number, or hexadecimal after a leading 0x or 0X, within lo to hi
// inclusive. `out` is left alone on failure.
bool toNumber(const std::string& s, long long lo, long long hi, long long& out) {
    if (s.empty())
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    // The base is chosen here instead of by strtoll's base 0, which would read a leading zero as
    // octal: "010" is 10, "0x10" is 16.
    long long v = std::strtoll(s.c_str(), &end, s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0 ? 16 : 10);
    // `*end` refuses trailing characters, such as "12ms", and also a bare "0x", where parsing
    // stops at the x.
    if (errno || *end || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

bool toYes(const std::string& s, bool& out) {
    if (s != "yes" && s != "no")
        return false;
    out = s == "yes";
    return true;
}

// An empty string passes, so callers that need text test for that themselves. Bytes above 0x7E are
// refused whether char is signed or not: as negative values they fall below 0x20.
bool printable(const std::string& s, size_t max) {
    if (s.size() > max)
        return false;
    for (char c : s)
        if (c < 0x20 || c > 0x7E || c == ';')
            return false;
    return true;
}

// The cast is unchecked, so lo and hi must fit T; they are the only guard against a cut-off value.
template <class T> bool numberInto(const std::string& v, long long lo, long long hi, T& out) {
    long long n;
    if (!toNumber(v, lo, hi, n))
        return false;
    out = static_cast<T>(n);
    return true;
}

} // namespace

bool setDeviceModelKey(DeviceModel& m, const std::string& section, const std::string& key,
                       const std::string& v, std::string& error) {
    // Returns false so that it can end an `||` chain: the message is set only when the check
    // before it failed.
    auto bad = [&] {
        error = "bad " + key;
        return false;
    };
    if (section == "usb") {
        if (key == "vendor-id")
            return numberInto(v, 0, 0xFFFF, m.vendorId) || bad();
        if (key == "product-printer")
            return numberInto(v, 0, 0xFFFF, m.productPrinter) || bad();
        if (key == "product-hid")
            return numberInto(v, 0, 0xFFFF, m.productHid) || bad();
        if (key == "product-drive")
            return numberInto(v, 0, 0xFFFF, m.productDrive) || bad();
        if (key == "bcd-device")
            return numberInto(v, 0, 0xFFFF, m.bcdDevice) || bad();
        if (key == "serial") {
            // Digits and capital letters only, 1 to 32 of them; lower case is refused.
            if (v.empty() || v.size() > 32 || v.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ") !=
                                                    std::string::npos)
                return bad();
            m.serial = v;
            return true;
        }
        if (key.rfind("string", 0) == 0) {
            long long n;
            // The number follows the six letters of "string" and counts from 1. A bare "string"
            // leaves an empty suffix, which toNumber refuses.
            if (!toNumber(key.substr(6), 1, 16, n) || !printable(v, 126))
                return bad();
            // Grows but never shrinks, so the strings may come in any order. "string5" on an empty
            // list makes five entries, fills index 4 and leaves the first four at their default.
            if (m.strings.size() < static_cast<size_t>(n))
                m.strings.resize(static_cast<size_t>(n));
            m.strings[static_cast<size_t>(n - 1)] = v;
            return true;
        }
        if (key == "report-command")
            return numberInto(v, 8, 4096, m.hidCommandLength) || bad();
        if (key == "report-data")
            return numberInto(v, 8, 4096, m.hidDataLength) || bad();
        if (key == "report-status")
            return numberInto(v, 8, 4096, m.hidStatusLength) || bad();
        if (key == "d4-packet-size")
            return numberInto(v, 16, 0xFFFF, m.d4PacketSize) || bad();
    } else if (section == "firmware") {
        if (key == "device-type")
            return numberInto(v, 0, 9999, m.deviceType) || bad();
        if (key == "settings-type")
            return numberInto(v, 0, 9999, m.settingsType) || bad();
        if (key == "family") {
            if (v.size() != 3 || !printable(v, 3))
                return bad();
            m.family = v;
            return true;
        }
        // The assignment sits last in the && chain, so it runs only once the checks pass; the
        // comma makes its result true.
        if (key == "version")
            return (!v.empty() && printable(v, 17) && (m.version = v, true)) || bad();
        if (key == "file")
            return (!v.empty() && printable(v, 64) && v.find(',') == std::string::npos && (m.fileName = v, true)) ||
                   bad();
        if (key == "selector")
            return numberInto(v, 0, 3, m.selector) || bad();
        if (key == "rcc-level") {
            if (v != "0" && v != "1" && v != "4")
                return bad();
            m.rccLevel = v[0] - '0';
            return true;
        }
        if (key == "memory-kb")
            return numberInto(v, 1, 32, m.memoryKb) || bad();
        if (key == "board-id")
            return (!v.empty() && printable(v, 32) && (m.boardId = v, true)) || bad();
        if (key == "key") {
            if (v == "none") {
                m.key.reset();
                return true;
            }
            // Parsed into a local first, so a refused value keeps the earlier key. Exactly five
            // digits are needed: "00042" gives 42, while "42" and "70000" are refused.
            uint16_t k;
            if (v.size() != 5 || v.find_first_not_of("0123456789") != std::string::npos || !numberInto(v, 0, 65535, k))
                return bad();
            m.key = k;
            return true;
        }
        if (key == "firmware-id") {
            // "none" clears the field and has to be tested first, since the length check below
            // takes exactly eight characters.
            if (v == "none")
                return m.firmwareId.clear(), true;
            return (v.size() == 8 && printable(v, 8) && (m.firmwareId = v, true)) || bad();
        }
        if (key == "serial-number")
            return (v.size() == 10 && printable(v, 10) && (m.serialNumber = v, true)) || bad();
        if (key == "serial-settings")
            return (v.size() == 4 && printable(v, 4) && (m.serialSettings = v, true)) || bad();
        if (key == "line-settings")
            return (v.size() == 4 && printable(v, 4) && (m.lineSettings = v, true)) || bad();
        if (key == "version-address")
            return numberInto(v, 0, 0xFFFFFFFFLL, m.versionAddress) || bad();
        if (key == "version-length")
            return numberInto(v, 0, 0xFFFFFFFFLL, m.versionLength) || bad();
        if (key == "flash-base")
            return numberInto(v, 0, 0xFFFFFFFFLL, m.flashBase) || bad();
        if (key == "flash-size")
            return numberInto(v, 0, 0xFFFFFFFFLL, m.flashSize) || bad();
        if (key == "board-id-address")
            return numberInto(v, 0, 0xFFFFFFFFLL, m.boardIdAddress) || bad();
        if (key == "board-id-length")
            return numberInto(v, 0, 64, m.boardIdLength) || bad();
    }
    // Reached for an unknown section as well as an unknown key, including "serial", which only
    // setDeviceStateKey handles.
    error = "unknown key " + key;
    return false;
}

// A section added to either setter belongs in this list too.
bool isDeviceSection(const std::string& s) {
    return s == "usb" || s == "firmware" || s == "serial";
}

bool setDeviceStateKey(DeviceState& d, const std::string& section, const std::string& key, const std::string& v,
                       std::string& error) {
    // The reason is joined to the key, giving messages such as "ready takes yes or no".
    auto bad = [&](const char* why) {
        error = key + " " + why;
        return false;
    };
    if (section == "usb") {
        if (key == "packet-mode")
            return toYes(v, d.packetMode) || bad("takes yes or no");
        if (key == "ready")
            return toYes(v, d.ready) || bad("takes yes or no");
        if (key == "identity") {
            if (v != "printer" && v != "drive")
                return bad("is printer or drive");
            d.identity = v == "printer" ? Identity::Printer : Identity::Drive;
            return true;
        }
        if (key == "filter") {
            if (v != "on" && v != "off" && v != "unsupported")
                return bad("is on, off or unsupported");
            d.filter = v == "on" ? Filter::On : v == "off" ? Filter::Off : Filter::Unsupported;
            return true;
        }
        if (key == "switch-ms")
            return numberInto(v, 0, 60000, d.switchMs) || bad("is 0 to 60000");
    } else if (section == "firmware") {
        if (key == "mode") {
            if (v != "0" && v != "1" && v != "2")
                return bad("is 0, 1 or 2");
            // The check above leaves a single digit, so subtracting '0' gives its value.
            d.modeDigit = v[0] - '0';
            return true;
        }
        if (key == "version")
            return (!v.empty() && printable(v, 17) && (d.version = v, true)) || bad("is 1 to 17 characters");
        if (key == "takes-firmware")
            return toYes(v, d.takesFirmware) || bad("takes yes or no");
        if (key == "loader-prepare-ms")
            return numberInto(v, 0, 600000, d.loaderPrepareMs) || bad("is 0 to 600000");
        if (key == "restart-ms")
            return numberInto(v, 0, 600000, d.restartMs) || bad("is 0 to 600000");
        if (key == "busy-for")
            return numberInto(v, 0, 600000, d.busyForMs) || bad("is 0 to 600000 (ms)");
        if (key == "busy-status") {
            if (v != "3" && v != "7")
                return bad("is 3 or 7");
            d.busyStatus = v[0] - '0';
            return true;
        }
        if (key == "loader-status")
            return numberInto(v, 0, 255, d.loaderStatus) || bad("is 0 to 255");
        if (key == "keep-flash")
            return toYes(v, d.keepFlash) || bad("takes yes or no");
        if (key == "vi-reply") {
            // Hexadecimal bytes, blanks between them allowed.
            std::string digits;
            // Blanks go before pairing, so they need not fall between bytes: "4 1" and "41" both
            // give 0x41. Other white space stays and is refused as a non-digit.
            for (char c : v)
                if (c != ' ')
                    digits += c;
            std::vector<uint8_t> bytes;
            // `i + 1` stops the loop before a lone last digit; the parity test after it refuses
            // that value. "1B 40" gives two bytes, "1B4" is refused.
            for (size_t i = 0; i + 1 < digits.size(); i += 2) {
                // isxdigit is undefined for negative values, hence the casts. Without this test
                // strtoul would quietly read "4G" as 4.
                if (!std::isxdigit(static_cast<unsigned char>(digits[i])) ||
                    !std::isxdigit(static_cast<unsigned char>(digits[i + 1])))
                    return bad("is hexadecimal bytes");
                bytes.push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
            }
            if (digits.size() % 2 || bytes.empty() || bytes.size() > 255)
                return bad("is 1 to 255 hexadecimal bytes");
            d.viReply = bytes;
            return true;
        }
        if (key == "na-end") {
            if (v != "ff" && v != "0c")
                return bad("is ff or 0c");
            d.naEnd = v == "ff" ? 0xFF : 0x0C;
            return true;
        }
    } else if (section == "serial") {
        if (key == "xon-noise")
            return toYes(v, d.xonNoise) || bad("takes yes or no");
    }
    error = "unknown key " + key;
    return false;
}

// Names must match exactly. No name is in both this list and the one in isDeviceNumberFault.
bool isDeviceFlagFault(const std::string& n) {
    static const char* names[] = {"d4-bad-reply",   "d4-short-reply", "rcc-silent",       "vr-missing-once",
                                  "vr-missing",     "status-lead-2",  "test-line-ng",     "hid-status-stuck",
                                  "hid-reply-long", "switch-refuse",  "switch-silent",    "flash-fail",
                                  "rcc-busy"};
    for (const char* k : names)
        if (n == k)
            return true;
    return false;
}

bool isDeviceNumberFault(const std::string& n) {
    return n == "d4-zero-credit" || n == "d4-grant" || n == "size" || n == "usbprn-stall" || n == "unplug-after" ||
           n == "power-cut-after";
}

} // namespace sim
