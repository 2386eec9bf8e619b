/*
 * Keeps a lamp's settings in the current user's registry, under a key path formatted from the
 * target path, and turns address and port texts into numbers. Reading and writing share the path
 * format and the value names, so what one stores the other finds. Address and port are stored as
 * text; the parsers convert them, cut the numbers to size and report no error.
 */
#include "lamp_settings.h"

#include "bounded_format.h"
#include "c_registry_key.h"

#include <iterator>

namespace {

// Leading blanks, a sign and decimal digits, wrapping as the numbers are only ever cut to 8 or 16 bits.
unsigned DecimalPrefix(const WCHAR*& p, const WCHAR* end) {
    while (p < end && (*p == u' ' || *p == u'\t'))
        ++p;
    bool negative = false;
    if (p < end && (*p == u'-' || *p == u'+'))
        negative = *p++ == u'-';
    unsigned value = 0;
    for (; p < end && *p >= u'0' && *p <= u'9'; ++p)
        value = value * 10u + unsigned(*p - u'0');
    // Without digits the result is 0. A negative number wraps: -1 becomes 0xFFFFFFFF, whose low
    // byte is 255.
    return negative ? 0u - value : value;
}

size_t Length(const WCHAR* text) {
    size_t n = 0;
    while (text && text[n])
        ++n;
    return n;
}

BOOL PatliteKeyPath(const WCHAR* targetPath, WCHAR* out, size_t size) {
    return SUCCEEDED(FormatToBuffer(out, size, kPatliteKeyFormat, targetPath));
}

} // namespace

LampState LampStateOf(int state) {
    return state == 2 ? kLampPrinting : state == 3 ? kLampError : kLampReady;
}

BOOL ReadLampSettings(const WCHAR* targetPath, LampSettings& out) {
    WCHAR path[MAX_PATH + 40] = {};
    if (!PatliteKeyPath(targetPath, path, std::size(path)))
        return FALSE;
    CRegistryKey key(HKEY_CURRENT_USER, path, FALSE, KEY_READ);
    if (!key.IsOpen())
        return FALSE;
    // From here on a default stands in for an absent value; the FALSE returns above leave out
    // untouched.
    out.enable = key.QueryDword(kLampValues.enable, 0);
    out.address = key.QueryString(kLampValues.address, u"0.0.0.0");
    out.port = key.QueryString(kLampValues.port, u"");
    for (int i = 0; i < kLampStates; ++i)
        out.patterns[i] = key.QueryDword(kLampValues.patterns[i], 0);
    return TRUE;
}

int WriteLampSettings(const WCHAR* targetPath, const LampSettings& settings) {
    constexpr int kWriteFailed = -16;
    WCHAR path[MAX_PATH + 40] = {};
    if (!PatliteKeyPath(targetPath, path, std::size(path)))
        return kWriteFailed;
    CRegistryKey key;
    key.Create(HKEY_CURRENT_USER, path, KEY_ALL_ACCESS);
    // The values are written one by one: the first failure ends the write, and those already
    // stored stay.
    if (!key.IsOpen() || !key.SetDword(kLampValues.enable, settings.enable) ||
        !key.SetString(kLampValues.address, settings.address) || !key.SetString(kLampValues.port, settings.port))
        return kWriteFailed;
    for (int i = 0; i < kLampStates; ++i)
        if (!key.SetDword(kLampValues.patterns[i], settings.patterns[i]))
            return kWriteFailed;
    return 0;
}

void ParseLampAddress(const WCHAR* text, BYTE out[4]) {
    const WCHAR* p = text ? text : u"";
    const WCHAR* end = p + Length(p);
    for (int i = 0; i < 4; ++i) {
        const WCHAR* dot = p;
        while (dot < end && *dot != u'.')
            ++dot;
        const WCHAR* digits = p;
        // The text 192.168.1 gives 192, 168, 1 and 0, because the parts after its end are empty. A
        // part of 300 is cut to 44.
        out[i] = BYTE(DecimalPrefix(digits, dot) & 0xFF);
        p = dot < end ? dot + 1 : end;
    }
}

ULONG LampAddress(const BYTE bytes[4]) {
    ULONG address = 0;
    BYTE* at = reinterpret_cast<BYTE*>(&address);
    for (int i = 0; i < 4; ++i)
        at[i] = bytes[i];
    return address;
}

USHORT ParseLampPort(const WCHAR* text) {
    const WCHAR* p = text ? text : u"";
    // The port stays in host order. 70000 is cut to 70000 - 65536 = 4464, and a null text gives 0.
    return USHORT(DecimalPrefix(p, p + Length(p)) & 0xFFFF);
}
