/*
 * Fills a dialog of four rows, one per cartridge slot, from chip replies fetched over a command
 * channel. DoModal stores the inputs, OnInitDialog opens the channel and SendRequest asks for slot
 * m_index. Each WM_BDSENDREV then reaches OnBdSendRev, which parses the reply into m_records, has
 * CheckLOGOflagErr show the row and asks for the next slot. m_state is 0 when idle, 1 while a
 * reply is awaited and 2 once one with data is taken or the slots are done; a reply counts only in
 * state 1.
 */
#include "ink_info_dlg.h"

#include "bd_cmd_chnl.h"
#include "c_func_log.h"
#include "driver_lookup.h"
#include "monitoring_target.h"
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
        // Each digit moves the earlier ones up by four bits: "1A" gives 1, then 16 + 10 = 26.
        v = v << 4 | unsigned(d);
    }
    value = T(v);
    return true;
}

struct ChipItem {
    const char* key;
    int digits; // 0: text up to the next ';'
};
// Every key is four characters long, the length AnalyzeInfomationData compares. The position in
// this table is the item number StoreItem switches on, so the two must change together.
constexpr ChipItem kChipItems[] = {{"PDY:", 2}, {"PDM:", 2}, {"IC1:", 4}, {"IC2:", 4},
                                   {"IK1:", 2}, {"IK2:", 2}, {"LOG:", 0}};

// A value with a character that is no hex digit leaves its field at the unknown mark set by Reset,
// and the rest of the reply is still parsed. LOG does not come through here: the caller appends it
// itself.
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

// One byte per character, so the result can be compared directly with the chip's raw LOG bytes; a
// character above 0xFF becomes '?'.
std::string Narrow(const WCHAR* text) {
    std::string out;
    for (; *text; ++text)
        out.push_back(*text < 0x100 ? char(*text) : '?');
    return out;
}

} // namespace

// Starts from the built-in defaults and replaces each text on its own, so a setup that holds just
// one of the two values keeps the default for the other. Without a printer or driver name both
// defaults stand.
CsicOriginTexts ReadCsicOriginTexts(const WCHAR* printer) {
    CsicOriginTexts texts{Narrow(kCsicOriginName), Narrow(kCsicOriginPhrase)};
    WCHAR driver[kMaxProfileChars] = {}, model[kMaxProfileChars] = {};
    if (!printer || !*printer || !GetPrinterDriverName(printer, driver) || !driver[0])
        return texts;
    // A driver without its own model ID is its model.
    if (!GetDriverModelID(printer, driver, model) || !model[0])
        std::memcpy(model, driver, sizeof driver);
    const struct {
        const char16_t* name;
        std::string* text;
    } values[] = {{u"CsicOriginName", &texts.name}, {u"CsicOriginPhrase", &texts.phrase}};
    for (const auto& v : values) {
        WCHAR value[64] = {};
        if (GetDriverSetupString(value, 64, v.name, driver, model, printer) && value[0])
            *v.text = Narrow(value);
    }
    return texts;
}

std::u16string CsicReplyText(const BYTE* reply, int length) {
    std::u16string text;
    for (int i = 0; reply && i < length && reply[i]; ++i)
        text.push_back(char16_t(reply[i]));
    return text.empty() ? u"NULL" : text;
}

int InkIconId(uint16_t code) {
    for (const InkIconEntry& e : kInkIcons)
        if (e.code == code)
            return e.icon;
    return 0;
}

// Walks the reply by byte offset. After the nine header bytes come "ii:" at 9, two version digits
// at 12 and a ';' at 14. With "PDY:17;" next, the key is found at 15, its value starts at 19, the
// ';' must stand at 21 and the walk goes on at 22. A failure after the reset can leave the record
// partly filled, so callers must go by the result.
int CInkInfoDlg::AnalyzeInfomationData(const BYTE* reply, int length, CsicInfoRecord* records, int index) {
    CFuncLog log(u"CInkInfoDlg::AnalyzeInfomationData");
    if (!reply || length <= 0 || !records || index < 0)
        return -1;
    if (length < int(sizeof kReplyHeader) || std::memcmp(reply, kReplyHeader, sizeof kReplyHeader) != 0)
        return -1;
    CsicInfoRecord& r = records[index];
    // Cleared before the remaining checks, so that a rejected reply does not leave the values of
    // an earlier one behind.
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
    // The walk starts on the ';' itself, which matches no key and is stepped over like any other
    // unknown byte.
    int pos = 14;
    for (;;) {
        int item = -1;
        // The length test comes before the compare, so a key cut off by the end of the reply is
        // never read past it.
        for (int i = 0; i < int(std::size(kChipItems)) && item < 0; ++i)
            if (pos + 4 <= length && std::memcmp(reply + pos, kChipItems[i].key, 4) == 0)
                item = i;
        if (item < 0) {
            ++pos;
        } else {
            int value = pos + 4;
            if (kChipItems[item].digits > 0) {
                int end = value + kChipItems[item].digits; // where the ';' must stand
                // A fixed-width value must be closed by ';' exactly after its digits, inside the
                // reply. This also guarantees that StoreItem reads only received bytes.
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
                // Appended, not assigned: a second LOG item in the same reply extends the text of
                // the first.
                r.LOG.append(reinterpret_cast<const char*>(reply + value), size_t(end - value));
                pos = end + 1;
            }
        }
        // Only a form feed or 0xFF ends a reply properly. Running out of bytes first means it was
        // cut short, and it is rejected even if all items were read.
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
    // Two digits make one character, so "4142" gives "AB". The length is tested before each pair,
    // but one '@' may add a whole string, which is why the text is cut again after the loop.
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

// The value is hex text that decodes to "IC1,IC2,name". A missing key returns 0, which ends the
// caller's numbered search; a value that cannot be decoded still returns 1, with zero codes and an
// empty name.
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
        // Only the first two commas separate, so the name may contain commas of its own. When a
        // comma is missing, the position moves beyond the end and the remaining fields stay empty;
        // the test below keeps substr from throwing.
        size_t comma = f < 2 ? text.find(u',', at) : std::u16string::npos;
        if (at <= text.size())
            fields[f] = text.substr(at, comma == std::u16string::npos ? std::u16string::npos : comma - at);
        at = comma == std::u16string::npos ? text.size() + 1 : comma + 1;
    }
    // Reads leading digits and stops once the number passes 100000, so the int cannot overflow.
    // Codes above 32767 wrap to negative here, 40000 to -25536, and come back as 40000 when
    // CheckLOGOflagErr casts to uint16_t.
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

// ---- the dialog ----

namespace {

enum Column { kDate, kName, kType, kVerdict };

// An identifier without a string gives an empty text, which the rows then show as the missing
// text.
std::u16string LoadText(UINT id) {
    WCHAR text[kMaxProfileChars] = {};
    LoadStringW(GetCurrentStringModule(), id, text, kMaxProfileChars);
    return text;
}

// The chip's bytes shown as they are, one character each.
std::u16string Widen(const std::string& bytes) {
    std::u16string text;
    for (unsigned char c : bytes)
        text.push_back(char16_t(c));
    return text;
}

} // namespace

CInkInfoDlg::CInkInfoDlg() : CDialogBox(kInkInfoTemplate, nullptr, nullptr) {}

// Defined here because the header only declares CBdCmdChnl, and the unique_ptr needs the full type
// to delete it.
CInkInfoDlg::~CInkInfoDlg() { CloseChannel(); }

INT_PTR CInkInfoDlg::DoModal(const WCHAR* profilePath, const WCHAR* printerName, const uint16_t* inkCodes) {
    m_profilePath = profilePath ? profilePath : u"";
    m_printerName = printerName ? printerName : u"";
    m_channel.reset();
    m_state = 0;
    m_index = 0;
    m_iconsSet = 0;
    // Only the pointer is kept, so the caller's array must live until the icons have been set in
    // OnInitDialog.
    m_inkCodes = inkCodes;
    for (CsicInfoRecord& r : m_records)
        r.Reset();
    m_origin = ReadCsicOriginTexts(m_printerName.GetString());
    m_open = 1;
    const INT_PTR result = CDialogBox::DoModal();
    m_open = 0;
    return result;
}

// The flags stay in the object: a later call of the overload without them uses the same ones. At
// the initial -1 the verdict comes from the chip's origin text instead.
INT_PTR CInkInfoDlg::DoModal(const WCHAR* profilePath, const WCHAR* printerName, const uint16_t* inkCodes,
                             int32_t logoFlags) {
    m_logoFlags = logoFlags;
    return DoModal(profilePath, printerName, inkCodes);
}

void CInkInfoDlg::AttachControls(HWND window) {
    for (int slot = 0; slot < 4; ++slot) {
        const InkInfoRow& row = kInkInfoRows[slot];
        const int ids[4] = {row.date, row.name, row.type, row.verdict};
        for (int c = 0; c < 4; ++c)
            m_controls[slot][c] = GetDlgItem(window, ids[c]);
    }
}

INT_PTR CInkInfoDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        m_window = window;
        OnInitDialog();
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) != IDCANCEL)
            return 0;
        [[fallthrough]];
    case WM_CLOSE:
        // The channel's thread was given this window, so it is ended while the window still
        // exists.
        CloseChannel();
        EndDialog(window, IDCANCEL);
        return TRUE;
    case WM_BDSENDREV:
        OnBdSendRev(wParam, lParam);
        return TRUE;
    default:
        return 0;
    }
}

void CInkInfoDlg::SetRowText(int slot, int column, const WCHAR* text) {
    if (HWND control = m_controls[slot][column])
        SetWindowTextW(control, text);
}

// Needs a channel: OnInitDialog calls this only after a successful start, and OnBdSendRev returns
// early without one.
void CInkInfoDlg::SendRequest() {
    m_channel->SendTableCommand(m_index);
    m_state = 1;
}

// Returns 1 when the first request is out, 0 when no channel could be started. The local channel
// is tried only if the printer is not on the network channel, not after a network channel failed
// to open.
int CInkInfoDlg::OnInitDialog() {
    CFuncLog log(u"CInkInfoDlg::OnInitDialog");
    for (auto& row : m_controls)
        for (HWND control : row)
            if (control) {
                SetWindowTextW(control, u"");
                ShowWindow(control, SW_SHOW);
            }
    ShowWindow(m_window, SW_SHOWNORMAL);
    SetInkIcon(m_inkCodes);
    m_channel.reset(new (std::nothrow) CBdCmdChnl(1, m_printerName.GetString(), kChannelNetwork));
    bool started = false;
    if (m_channel && m_channel->m_base && m_channel->m_base->m_enabled) {
        if (m_channel->OnNetworkChannel()) {
            log.Write(u"Net Ok : 1");
            const int opened = m_channel->OpenChannel();
            if (opened > 0 && m_channel->CheckPrintServer() == 1)
                started = true;
            else
                log.Write(u"Error : Channel Open : iRet=%d", opened);
        } else if (m_channel->SelectChannel(kChannelLocalCommand, 3) == 1) {
            log.Write(u"Local Ok : 1");
            if (m_channel->OpenChannel() > 0) {
                log.Write(u"Local Ok : 2");
                started = true;
            }
        }
        started = started && m_channel->StartBlockingThread(m_window, nullptr, nullptr) == 1;
    }
    if (started) {
        SendRequest();
        return 1;
    }
    // Nothing will answer, so all four rows get the missing text at once.
    CheckLOGOflagErr(-1);
    return 0;
}

void CInkInfoDlg::OnBdSendRev(WPARAM channelId, LPARAM length) {
    CFuncLog log(u"CInkInfoDlg::OnBdSendRev");
    if (!m_channel)
        return;
    // Before a channel number is known, m_openChannel is negative and messages are matched against
    // 0.
    const int id = m_channel->m_openChannel < 0 ? 0 : m_channel->m_openChannel;
    if (channelId != WPARAM(id))
        return;
    if (m_index > 3) {
        m_state = 2;
        return;
    }
    // Drops a message that no request is waiting for, so it cannot be taken for the current slot's
    // answer.
    if (m_state != 1)
        return;
    CBdCommand reply;
    m_channel->PopReply(reply);
    m_channel->DropReply();
    log.Write(u"CSIC reply : %s", CsicReplyText(reply.m_reply, reply.m_replyLength).c_str());
    log.Write(u"CSIC reply length : %d", int(length));
    // The bytes read are those the channel kept, whatever length the message names.
    if (intptr_t(length) <= 0 || reply.m_replyLength <= 0) {
        CheckLOGOflagErr(0);
    } else {
        // Must be set before CheckLOGOflagErr(1), which shows nothing in any other state.
        m_state = 2;
        const int result = AnalyzeInfomationData(reply.m_reply, reply.m_replyLength, m_records, m_index);
        log.Write(u"Analyze CSIC reply result : %d", result);
        CheckLOGOflagErr(result <= 0 ? 0 : 1);
    }
    // Advanced only after the row is shown, since CheckLOGOflagErr takes the slot from m_index. A
    // failed slot does not stop the others; after slot 3 no further request goes out.
    if (++m_index > 3) {
        m_state = 2;
        return;
    }
    SendRequest();
}

// Mode -1 writes the missing text to all rows, 0 to the current row, and 1 shows the record parsed
// for the current slot.
void CInkInfoDlg::CheckLOGOflagErr(int mode) {
    const std::u16string missing = LoadText(kCsicMissingText);
    if (mode == -1 || mode == 0) {
        for (int slot = 0; slot < 4; ++slot)
            if (mode == -1 || slot == m_index)
                for (int c = 0; c < 4; ++c)
                    SetRowText(slot, c, missing.c_str());
        return;
    }
    if (mode != 1 || m_state != 2 || m_index < 0 || m_index > 3)
        return;
    const int slot = m_index;
    const CsicInfoRecord& r = m_records[slot];
    std::u16string texts[4];
    // Type: the first profile entry of each list whose codes match; a colour match replaces a black one.
    const struct {
        const char16_t* key;
        UINT base;
    } lists[] = {{u"BLACK", kCsicBlackTypeBase}, {u"COLOR", kCsicColorTypeBase}};
    for (const auto& list : lists) {
        // Keys run BLACK00, BLACK01 and so on, and the first absent number ends the list, so
        // entries after a gap are not found. The number also picks the type text: COLOR03 gives
        // string 30800 + 3 = 30803.
        for (int n = 0; n < 100; ++n) {
            CRefString k;
            k.Format(u"%s%02d", list.key, n);
            CsicTypeEntry entry;
            if (!GetInfoFileCSICData(m_profilePath.GetString(), k.GetString(), entry))
                break;
            if (uint16_t(entry.IC1) == r.IC1 && uint16_t(entry.IC2) == r.IC2) {
                texts[kName] = entry.name;
                texts[kType] = LoadText(list.base + UINT(n));
                break;
            }
        }
    }
    // 0xFF means the chip sent no year. Otherwise the last two digits are shown: hex 17 is 23, and
    // hex 7B, which is 123, also gives 23.
    if (r.PDY != 0xFF) {
        CRefString date;
        date.Format(kCsicDateFormat, int(r.PDY % 100), int(r.PDM % 100));
        texts[kDate] = date.GetString();
    }
    if (m_logoFlags == -1) {
        texts[kVerdict] = m_origin.Matches(r.LOG) ? LoadText(kCsicGenuineText) : Widen(r.LOG);
    } else {
        // The two low bytes are merged and one bit is kept per slot: 0x0201 gives 1 | 2 = 3, so
        // slots 0 and 1 show the error text and slots 2 and 3 the genuine one.
        const int32_t flags = ((m_logoFlags & 0xFF) | ((m_logoFlags >> 8) & 0xFF)) & 15;
        texts[kVerdict] = LoadText(flags & (1 << slot) ? kCsicLogoErrorText : kCsicGenuineText);
    }
    for (int c = 0; c < 4; ++c)
        SetRowText(slot, c, texts[c].empty() ? missing.c_str() : texts[c].c_str());
}

int CInkInfoDlg::SetInkIcon(const uint16_t* inkCodes) {
    CFuncLog log(u"CInkInfoDlg::SetInkIcon");
    if (m_iconsSet)
        return 1;
    // m_iconsSet stays 0 without codes, so a later call that has them can still set the icons.
    if (!inkCodes) {
        m_iconsSet = 0;
        return 0;
    }
    HMODULE module = GetBitmapModule() ? GetBitmapModule() : GetCurrentResourceModule();
    if (!module) {
        m_iconsSet = 1;
        return 0;
    }
    for (int slot = 0; slot < 4; ++slot) {
        const int id = InkIconId(inkCodes[slot]);
        // LoadIconW returns a shared icon, so nothing here has to destroy it. A code without an
        // icon leaves its control as it is.
        HICON icon = id ? LoadIconW(module, MAKEINTRESOURCEW(id)) : nullptr;
        HWND control = m_window ? GetDlgItem(m_window, kInkInfoRows[slot].icon) : nullptr;
        if (icon && control)
            PostMessageW(control, STM_SETICON, WPARAM(icon), 0);
    }
    m_iconsSet = 1;
    return 1;
}

// Can be called repeatedly: the dialog's closing and the destructor both do. The thread is ended
// first, then the channel closed, then the object deleted, so the thread never works on a deleted
// channel.
void CInkInfoDlg::CloseChannel() {
    if (m_channel) {
        m_channel->EndBlockingThread(1);
        if (m_channel->m_openChannel >= 0)
            m_channel->CloseChannel();
        m_channel.reset();
    }
    m_state = 0;
}
