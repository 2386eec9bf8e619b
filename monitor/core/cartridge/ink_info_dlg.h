// The cartridge information dialog: for each of the four slots what the cartridge's chip says about
// itself (production date, type as the model profile knows it, origin mark, ink icon), asked slot after
// slot over a command channel. It also owns the reader of the chip reply, which the chip check uses.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// One chip reply; every field unknown (all bits set, text empty) until the reply carries it.
struct CsicInfoRecord {
    uint8_t FormatVersion = 0xFF;
    int16_t reserved1 = -1;
    uint8_t PDY = 0xFF;
    uint8_t PDM = 0xFF;
    uint16_t IC1 = 0xFFFF;
    uint16_t IC2 = 0xFFFF;
    uint8_t IK1 = 0xFF;
    uint8_t IK2 = 0xFF;
    uint8_t reserved2[2] = {0xFF, 0xFF};
    std::string LOG; // the cartridge's origin text, bytes as the chip sent them

    void Reset() { *this = CsicInfoRecord{}; }
};

// One [CSIC] entry of the model profile after decoding: "IC1,IC2,name".
struct CsicTypeEntry {
    int16_t IC1 = 0;
    int16_t IC2 = 0;
    std::u16string name;
};

// String resources of the dialog.
constexpr UINT kCsicMissingText = 30690;
constexpr UINT kCsicDateFormat = 30691;
constexpr UINT kCsicGenuineText = 30692;
constexpr UINT kCsicLogoErrorText = 30694;
constexpr UINT kCsicAtSignText = 30696;
constexpr UINT kCsicBlackTypeBase = 30780;
constexpr UINT kCsicColorTypeBase = 30800;

// The maker's two origin texts a genuine chip carries, as whole strings: the setup values
// "CsicOriginName" and "CsicOriginPhrase" of the printer's driver, with these defaults.
constexpr const char16_t* kCsicOriginName = u"Orvex";
constexpr const char16_t* kCsicOriginPhrase = u"Orvex True";
struct CsicOriginTexts {
    std::string name;
    std::string phrase;
    bool Matches(const std::string& log) const { return log == name || log == phrase; }
};
CsicOriginTexts ReadCsicOriginTexts(const WCHAR* printer);

// The chip request for slot 1-4: "ii", length 2 (little-endian), 0x01, slot.
constexpr int kCsicRequestBytes = 6;
void BuildCsicRequest(int slot, BYTE out[kCsicRequestBytes]);

class CInkInfoDlg {
public:
    // 1 parsed into records[index], -1 not a chip reply or malformed.
    static int AnalyzeInfomationData(const BYTE* reply, int length, CsicInfoRecord* records, int index);
    // 1 when keyName of the profile's [CSIC] section holds a value.
    static int GetInfoFileCSICData(const WCHAR* profilePath, const WCHAR* keyName, CsicTypeEntry& out);
    // Hex pairs to characters, "@" to string 30696, at most 259 characters; odd length or a pair that is
    // no hex number gives an empty text.
    static std::u16string DecodeHexText(const WCHAR* hex);
};
