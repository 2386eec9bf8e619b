// A printer's lamp settings: the "Patlite" key below its monitoring target, and the pattern byte.
#pragma once

#include "c_ref_string.h"

#include <windows.h>

inline constexpr const WCHAR* kPatliteKeyFormat = u"%s\\Patlite";

// The pattern byte's bits: per lamp a first and a second choice, the third choice none; the sound's
// two choices, "none" none.
struct PatternBit {
    int part; // 0-2 the lamps, 3 the sound
    int choice;
    BYTE bit;
};
inline constexpr PatternBit kPatternBits[] = {
    {0, 0, 0x01}, {1, 0, 0x02}, {2, 0, 0x04}, {3, 0, 0x08},
    {3, 1, 0x10}, {0, 1, 0x20}, {1, 1, 0x40}, {2, 1, 0x80},
};

enum LampState { kLampReady = 0, kLampPrinting = 1, kLampError = 2, kLampStates = 3 };

struct LampValueNames {
    const WCHAR* enable = u"PatliteEnable";
    const WCHAR* address = u"IPAddress";
    const WCHAR* port = u"PortNumber";
    const WCHAR* patterns[kLampStates] = {u"SettingReady", u"SettingPrinting", u"SettingError"};
};
inline constexpr LampValueNames kLampValues{};

struct LampSettings {
    DWORD enable = 0;
    CRefString address = u"0.0.0.0";
    CRefString port;
    DWORD patterns[kLampStates] = {};
};

// The pattern slot of a printer state: 2 printing, 3 error, anything else ready.
LampState LampStateOf(int state);
// FALSE when the key cannot be opened; absent values keep the defaults.
BOOL ReadLampSettings(const WCHAR* targetPath, LampSettings& out);
// The six values in order: 0, or -16 at the first that fails.
int WriteLampSettings(const WCHAR* targetPath, const LampSettings& settings);

// Dotted text to four bytes, each part decimal with its low 8 bits; missing parts are 0.
void ParseLampAddress(const WCHAR* text, BYTE out[4]);
// The four bytes as an address in network byte order.
ULONG LampAddress(const BYTE bytes[4]);
// The decimal port text as 16 bits.
USHORT ParseLampPort(const WCHAR* text);
