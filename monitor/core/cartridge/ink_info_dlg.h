// The cartridge information dialog: for each of the four slots what the cartridge's chip says about
// itself (production date, type as the model profile knows it, origin mark, ink icon), asked slot after
// slot over a command channel. It also owns the reader of the chip reply, which the chip check uses.
#pragma once

#include "c_dialog_box.h"
#include "c_ref_string.h"

#include <windows.h>

#include <memory>

#include <atomic>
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

// A chip reply for the log: its bytes up to the first zero, "NULL" for none; never used as a format.
std::u16string CsicReplyText(const BYTE* reply, int length);

constexpr UINT kInkInfoTemplate = 106;

// The controls of one slot's row.
struct InkInfoRow {
    int date, name, type, verdict, icon;
};
inline constexpr InkInfoRow kInkInfoRows[4] = {{30615, 30616, 30618, 30619, 420},
                                               {30620, 30621, 30623, 30624, 421},
                                               {30625, 30626, 30628, 30629, 422},
                                               {30630, 30631, 30633, 30634, 423}};

// Ink code to icon; codes not listed have no icon.
struct InkIconEntry {
    uint16_t code;
    int icon;
};
inline constexpr InkIconEntry kInkIcons[] = {
    {0x0001, 779}, {0x000B, 779}, {0x1101, 779}, {0x1140, 779}, {0xB101, 779}, {0x000A, 780}, {0xA140, 780},
    {0x0003, 781}, {0x3202, 781}, {0x0004, 782}, {0x4304, 782}, {0x0006, 783}, {0x6210, 783}, {0x0007, 784},
    {0x7320, 784}, {0x0005, 785}, {0x5408, 785}, {0x0009, 786}, {0x000C, 787}, {0x000D, 788}, {0x000E, 789},
    {0x000F, 790}, {0x0010, 791}};
// 0 for no icon.
int InkIconId(uint16_t code);

class CBdCmdChnl;

class CInkInfoDlg : public CDialogBox {
public:
    CInkInfoDlg();
    ~CInkInfoDlg() override;
    CInkInfoDlg(const CInkInfoDlg&) = delete;
    CInkInfoDlg& operator=(const CInkInfoDlg&) = delete;

    using CDialogBox::DoModal;
    INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    void AttachControls(HWND window) override;
    // inkCodes: at least four 16-bit codes, or NULL. IDCANCEL when closed.
    virtual INT_PTR DoModal(const WCHAR* profilePath, const WCHAR* printerName, const uint16_t* inkCodes,
                            int32_t logoFlags);
    virtual INT_PTR DoModal(const WCHAR* profilePath, const WCHAR* printerName, const uint16_t* inkCodes);
    virtual int OnInitDialog();

    // 1 when the icons are set (now or before).
    int SetInkIcon(const uint16_t* inkCodes);
    void CheckLOGOflagErr(int mode);
    void OnBdSendRev(WPARAM channelId, LPARAM length);
    void CloseChannel();

    // 1 parsed into records[index], -1 not a chip reply or malformed.
    static int AnalyzeInfomationData(const BYTE* reply, int length, CsicInfoRecord* records, int index);
    // 1 when keyName of the profile's [CSIC] section holds a value.
    static int GetInfoFileCSICData(const WCHAR* profilePath, const WCHAR* keyName, CsicTypeEntry& out);
    // Hex pairs to characters, "@" to string 30696, at most 259 characters; odd length or a pair that is
    // no hex number gives an empty text.
    static std::u16string DecodeHexText(const WCHAR* hex);

    CRefString m_profilePath;
    CRefString m_printerName;
    std::unique_ptr<CBdCmdChnl> m_channel;
    std::atomic<int32_t> m_open{0};
    int32_t m_state = 0;
    int32_t m_index = 0;
    CsicInfoRecord m_records[4];
    int32_t m_iconsSet = 0;
    const uint16_t* m_inkCodes = nullptr;
    int32_t m_logoFlags = -1;
    HWND m_controls[4][4] = {};

private:
    void SetRowText(int slot, int column, const WCHAR* text);
    void SendRequest();
    CsicOriginTexts m_origin;
};
