/*
 * Runs the modal pop-up that warns about low ink and offers to open the purchase page.
 * ExpInkOrderDoModal sets up the shared base info, the string module and the meter classes, lets
 * ReBuildOrderInfo collect the caller's strings and the driver's registry settings, then shows the
 * dialog. OnInitDialog asks the printer for live codes, levels and shut-off state, and only then
 * fills meters, message and buttons, since all of these depend on that answer. Codes, labels,
 * numbers and levels are parallel arrays of four joined by position. Remind and cancel store the
 * user's choice under HKCU and end the pop-up; the buy button leaves it open.
 */
#include "ink_order_dialog.h"

#include "base_info.h"
#include "bd_api.h"
#include "c_func_log.h"
#include "c_registry_key.h"
#include "driver_helper.h"
#include "ink_meter.h"
#include "ink_order.h"
#include "monitoring_target.h"
#include "printer_status.h"
#include "prn_ink_info.h"
#include "resource_modules.h"
#include "status_info.h"
#include "view_base.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// A null driver yields the key with nothing before " IO_URL", so callers need no test of their
// own.
CRefString ioUrlKey(const WCHAR* driver) {
    CRefString key = u"Software\\Orvex\\";
    key += driver ? driver : u"";
    key += u" IO_URL";
    return key;
}

// Turns null into the empty string, which lets the parsing loops and assignments take optional
// caller strings directly.
const WCHAR* text(const WCHAR* value) { return value ? value : u""; }

// Two characters at a time, at most four pairs, a further pair only while it starts inside the text.
template <typename Pair>
int forEachPair(const WCHAR* value, Pair pair) {
    const WCHAR* p = text(value);
    int count = 0;
    while (count < 4 && *p) {
        const WCHAR first = p[0];
        const WCHAR second = first ? p[1] : u'\0';
        pair(count, first, second);
        ++count;
        // An odd length ends with a half pair: "123" gives ('1','2') and then ('3',0). Stepping by
        // one in that case lands on the terminator instead of beyond it.
        p += second ? 2 : 1;
    }
    return count;
}

// Reads leading digits only: "12" gives 12, "5x" gives 5, and "x5" gives 0 because the first
// character decides.
int decimalPair(WCHAR first, WCHAR second) {
    if (first < u'0' || first > u'9')
        return 0;
    int value = first - u'0';
    if (second >= u'0' && second <= u'9')
        value = value * 10 + (second - u'0');
    return value;
}

// Returns -1 for a character that is not a hex digit, so callers must test the result before doing
// arithmetic with it.
int hexDigit(WCHAR c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

WCHAR upper(WCHAR c) { return c >= u'a' && c <= u'z' ? WCHAR(c - u'a' + u'A') : c; }

// Only the text is folded to upper case, so word must be given in capitals and have at least two
// characters.
bool pairIs(WCHAR first, WCHAR second, const char16_t* word) {
    return upper(first) == word[0] && upper(second) == word[1];
}

CRefString loadString(HMODULE module, UINT id) {
    CRefString value;
    if (module)
        value.LoadString(id, module);
    return value;
}

// The configured text when set, else the resource module's.
CRefString orDefault(const CRefString& configured, HMODULE module, UINT id) {
    return configured.IsEmpty() ? loadString(module, id) : configured;
}

// One row per pair of order type and shut-off state. The letters of order1 or order3 decide which
// text each %s of the template receives, so a template may hold at most as many %s as its string
// has letters, and a string may have at most four letters because GetMainMessage collects them in
// an array of four.
struct MessageRow {
    int32_t orderType;
    int32_t shutOff;
    UINT templateId;
    InkOrderText configured;
    // Arguments per argument order: B where to buy, L cartridge list, P printer, R remind me later.
    const char* order1;
    const char* order3;
};
// For example, order type 4 with shut-off disabled and argument order 1 uses "LBPR": the first %s
// of template 31601 becomes the cartridge list, then where to buy, the printer and remind me
// later.
inline constexpr MessageRow kMessageRows[] = {
    {3, kShutOffEnable, 31250, kTextMsgMenu, "BL", "BL"},   {3, kShutOffDisable, 31600, kTextMsgMenu, "BP", "B"},
    {4, kShutOffEnable, 31251, kTextMsg20, "BLR", "LBR"},   {4, kShutOffDisable, 31601, kTextMsg20, "LBPR", "LBR"},
    {5, kShutOffEnable, 31252, kTextMsg10, "BLR", "LBR"},   {5, kShutOffDisable, 31602, kTextMsg10, "LBPR", "LBR"},
    {6, kShutOffEnable, 31253, kTextMsg05, "BLR", "LBR"},   {6, kShutOffDisable, 31603, kTextMsg05, "LBPR", "LBR"},
    {7, kShutOffEnable, 31254, kTextMsg00, "BL", "LB"},     {7, kShutOffDisable, 31604, kTextMsg00, "LBP", "LB"}};

} // namespace

// The helper key is tried only when the direct key cannot be opened. A value missing from a direct
// key that did open is not looked up through the helper.
CRefString ReadInkOrderValue(const WCHAR* driver, const WCHAR* name, DWORD maxBytes) {
    const CRefString key = ioUrlKey(driver);
    CRegistryKey direct(HKEY_LOCAL_MACHINE, key, FALSE, KEY_READ);
    if (direct.IsOpen())
        return direct.QueryString(name, u"", maxBytes);
    CHelperRegistryKey helper(key, KEY_READ);
    if (!helper.IsOpen())
        return CRefString();
    return helper.QueryString(name, u"", maxBytes);
}

// Follows the same path as ReadInkOrderValue; defaultValue also comes back when neither key opens.
DWORD ReadInkOrderDword(const WCHAR* driver, const WCHAR* name, DWORD defaultValue) {
    const CRefString key = ioUrlKey(driver);
    CRegistryKey direct(HKEY_LOCAL_MACHINE, key, FALSE, KEY_READ);
    if (direct.IsOpen())
        return direct.QueryDword(name, defaultValue);
    CHelperRegistryKey helper(key, KEY_READ);
    return helper.IsOpen() ? helper.QueryDword(name, defaultValue) : defaultValue;
}

// Fills four borders from a comma-separated list. An empty or null value leaves the array as it
// was, which is how ReadBorderLine keeps its defaults. A short list repeats its last value:
// "30,15" gives 30, 15, 15, 15. An empty field counts as 0, so "20," gives 20, 0, 0, 0.
void ParseBorderLine(const WCHAR* value, int32_t borders[4]) {
    const WCHAR* p = text(value);
    if (!*p)
        return;
    int count = 0;
    while (count < 4) {
        const WCHAR* end = p;
        while (*end && *end != u',')
            ++end;
        // Each value as a decimal number: blanks and a sign before the digits, anything after ignored.
        const WCHAR* q = p;
        while (q < end && (*q == u' ' || *q == u'\t'))
            ++q;
        bool negative = false;
        if (q < end && (*q == u'-' || *q == u'+'))
            negative = *q++ == u'-';
        // The sum is 64 bits wide and the loop stops once it passes INT32_MAX, so it can reach at
        // most 21474836479 before being clamped. Longer digit strings therefore cannot overflow
        // it.
        int64_t number = 0;
        while (q < end && *q >= u'0' && *q <= u'9' && number <= INT32_MAX)
            number = number * 10 + (*q++ - u'0');
        if (number > INT32_MAX)
            number = INT32_MAX;
        borders[count++] = int32_t(negative ? -number : number);
        // The end of the text must be noticed before p moves on, or the next round would start
        // behind the terminator.
        if (!*end)
            break;
        p = end + 1;
    }
    // The loop above has run at least once, so count is 1 or more and borders[count - 1] exists.
    for (int i = count; i < 4; ++i)
        borders[i] = borders[count - 1];
}

void ReadBorderLine(const WCHAR* driver, int32_t borders[4]) {
    static constexpr int32_t kDefaults[4] = {20, 10, 5, 0};
    // The defaults must be in place before parsing, because ParseBorderLine does not touch the
    // array when the registry value is empty.
    for (int i = 0; i < 4; ++i)
        borders[i] = kDefaults[i];
    ParseBorderLine(ReadInkOrderValue(driver, u"BorderLine", 256), borders);
}

// Accepts only %s and %% and does its own substitution, since a configured text may contain any
// other sequence. "100%% at %s" with one argument "X" gives "100% at X". It fails on a lone or
// unknown % and on more %s than arguments, and then leaves out unchanged; surplus arguments are
// ignored.
BOOL FillMessageTemplate(const WCHAR* format, const WCHAR* const* arguments, int count, CRefString& out) {
    std::u16string result;
    int used = 0;
    for (const WCHAR* p = text(format); *p; ++p) {
        if (*p != u'%') {
            result += *p;
            continue;
        }
        if (p[1] == u'%') {
            result += u'%';
            ++p;
        } else if (p[1] == u's' && used < count) {
            result += text(arguments[used++]);
            ++p;
        } else {
            return FALSE;
        }
    }
    out = result.c_str();
    return TRUE;
}

// Returns FALSE without changing a member when an argument is null. The order of steps matters:
// the registry reads need m_driver, and FillLabels needs the printer, the module and the ink
// codes.
BOOL CInkOrderInfo::ReBuildOrderInfo(HMODULE resourceModule, const InkOrderExpInfo* expInfo) {
    if (!resourceModule || !expInfo)
        return FALSE;
    CFuncLog log(u"CInkOrderInfo::ReBuildOrderInfo");
    m_resourceModule = resourceModule;
    m_printer = text(expInfo->printer);
    m_driver = text(expInfo->driver);
    m_port = text(expInfo->port);
    m_modelId = text(expInfo->modelID);
    m_inkTankType = text(expInfo->inkTankType);
    m_orderUrl = text(expInfo->orderURL);
    m_notifyText = text(expInfo->notifyCode);
    m_inkRemain = text(expInfo->inkLeft);
    OrderType = expInfo->OrderType;
    log.Write(u"OderFlag = %d", OrderType);
    log.Write(u"PrinterName = %s", m_printer.GetString());
    log.Write(u"DriverName = %s", m_driver.GetString());
    log.Write(u"PortName = %s", m_port.GetString());
    log.Write(u"ModelID = %s", m_modelId.GetString());
    log.Write(u"InkTankType = %s", m_inkTankType.GetString());
    log.Write(u"OrderURL = %s", m_orderUrl.GetString());
    log.Write(u"NotifyCode = %s", m_notifyText.GetString());
    log.Write(u"InkCode = %s", text(expInfo->inkCode));
    log.Write(u"InkRemain = %s", m_inkRemain.GetString());

    ReadBorderLine(m_driver, BorderLine);
    for (int i = 0; i < kTextCount; ++i)
        m_texts[i] = ReadInkOrderValue(m_driver, kInkOrderTextNames[i]);
    // Codes come before labels because FillLabels looks up each cartridge by its code.
    SetInkCode(expInfo->inkCode);
    FillLabels();
    SetInkRemain(m_inkRemain);
    SetNotifyCode(m_notifyText);
    return TRUE;
}

// Two decimal digits per slot: "01030405" gives 1, 3, 4, 5. Slots the text does not reach are
// cleared to 0, so no earlier code survives.
void CInkOrderInfo::SetInkCode(const WCHAR* value) {
    for (uint16_t& code : inkCodes)
        code = 0;
    forEachPair(value, [&](int i, WCHAR a, WCHAR b) { inkCodes[i] = uint16_t(decimalPair(a, b)); });
}

void CInkOrderInfo::SetNotifyCode(const WCHAR* value) {
    for (int32_t& code : m_notifyCodes)
        code = 0;
    forEachPair(value, [&](int i, WCHAR a, WCHAR b) { m_notifyCodes[i] = decimalPair(a, b); });
}

// Reads two hex digits per slot, so "64" is level 100, or one of the letter codes for a state.
// m_inkCount becomes the number of pairs found, and OnBuyNowBtn uses it to tell reported slots
// from missing ones.
void CInkOrderInfo::SetInkRemain(const WCHAR* value) {
    for (int32_t& level : inkQnt)
        level = 0;
    m_inkCount = forEachPair(value, [&](int i, WCHAR a, WCHAR b) {
        // The letter codes must be tested before the hex reading, which would otherwise turn "CI"
        // into 192 and "RE" into 14. A real hex pair never matches them, as each contains a letter
        // beyond F.
        if (pairIs(a, b, u"NA"))
            inkQnt[i] = kInkNotAvailable;
        else if (pairIs(a, b, u"RE") || pairIs(a, b, u"WE"))
            inkQnt[i] = kInkRemoved;
        else if (pairIs(a, b, u"CI"))
            inkQnt[i] = kInkChecking;
        else
            inkQnt[i] = (hexDigit(a) < 0 ? 0 : hexDigit(a) * 16) + (hexDigit(b) < 0 ? 0 : hexDigit(b));
    });
    m_levelsPresent = m_inkCount > 0;
}

// Clears all four slots first and stops at the first one without a label, so the slots after a gap
// stay empty even if their codes are set.
void CInkOrderInfo::FillLabels() {
    for (int i = 0; i < 4; ++i) {
        m_labels[i].Empty();
        m_numbers[i].Empty();
    }
    for (int i = 0; i < 4; ++i)
        if (!GetCartridgeNumber(i, m_labels[i], m_numbers[i]))
            break;
}

// Gets label and number for a position from 0 to 3 from the model's ink data, then lets the
// driver's registry settings replace them. Returns FALSE, without looking at the registry, when
// the ink data has no label.
BOOL CInkOrderInfo::GetCartridgeNumber(int position, CRefString& label, CRefString& number) const {
    label.Empty();
    number.Empty();
    if (position < 0 || position > 3)
        return FALSE;
    CPrnInkInfo info(m_printer, m_resourceModule);
    GetCartridgeColorLabel(&info, short(inkCodes[position]), position, &label, &number);
    if (label.IsEmpty())
        return FALSE;
    // The value names count from 1: position 2 reads its label from "013" and its number from
    // "113".
    const WCHAR digit[2] = {WCHAR(u'1' + position), 0};
    const CRefString replacement = ReadInkOrderValue(m_driver, CRefString(u"01") + digit, 260);
    if (!replacement.IsEmpty()) {
        label = replacement;
        // Once the label is replaced the number is taken from the registry too, even if empty, so
        // a configured label is never paired with the number of the built-in cartridge.
        number = ReadInkOrderValue(m_driver, CRefString(u"11") + digit, 260);
    }
    return TRUE;
}

// Order types from kOrderBorder20 to kOrderBorder00 pick their own entry of BorderLine; any other
// type uses 100, so that every level below 100 counts as low.
int32_t CInkOrderInfo::CurrentBorder() const {
    return OrderType >= kOrderBorder20 && OrderType <= kOrderBorder00 ? BorderLine[OrderType - kOrderBorder20] : 100;
}

// Needs a known ShutOff, so it can only succeed after OnInitDialog has settled that state. TRUE is
// returned only together with a non-empty message.
BOOL CInkOrderInfo::GetMainMessage(HMODULE resourceModule, const BOOL numberFlags[4], CRefString& out) const {
    CFuncLog log(u"CInkOrderInfo::GetMainMessage");
    out.Empty();
    if (!resourceModule || ShutOff == kShutOffUnknown)
        return FALSE;
    const uint32_t border = uint32_t(CurrentBorder());
    std::u16string list = u"\r\n";
    for (int i = 0; i < 4; ++i) {
        // An empty cartridge is tested separately because with a border of 0 nothing is below it.
        // With border 20, levels 15, 20, 0 and 80 list the first and third slots; 20 itself is not
        // low.
        if (!(uint32_t(inkQnt[i]) < border || inkQnt[i] == 0))
            continue;
        list += m_labels[i].GetString();
        if (numberFlags && numberFlags[i] && !m_numbers[i].IsEmpty()) {
            list += u' ';
            list += m_numbers[i].GetString();
        }
        list += u"\r\n";
    }
    // String 31101 of the language module tells which argument order its templates use. Only 1 and
    // 3 are known, matching order1 and order3, and any other value gives no message.
    WCHAR orderText[9] = {};
    if (LoadStringW(resourceModule, 31101, orderText, 9) <= 0)
        return FALSE;
    int argumentOrder = 0;
    // The limit of 1000 ends the loop early, so a long row of digits cannot overflow the int.
    for (const WCHAR* p = orderText; *p >= u'0' && *p <= u'9' && argumentOrder < 1000; ++p)
        argumentOrder = argumentOrder * 10 + (*p - u'0');
    if (argumentOrder != 1 && argumentOrder != 3)
        return FALSE;
    const MessageRow* row = nullptr;
    for (const MessageRow& candidate : kMessageRows)
        if (candidate.orderType == OrderType && candidate.shutOff == ShutOff)
            row = &candidate;
    if (!row)
        return FALSE;
    const CRefString buy = orDefault(m_texts[kTextWhereToBuy], resourceModule, 31081);
    const CRefString remind = orDefault(m_texts[kTextRemindMeLater], resourceModule, 31082);
    // These are borrowed pointers into buy, remind, list and m_printer, so none of those may
    // change or go away before the template has been filled.
    const WCHAR* arguments[4] = {};
    int count = 0;
    for (const char* p = argumentOrder == 1 ? row->order1 : row->order3; *p; ++p)
        arguments[count++] = *p == 'B' ? buy.GetString()
                             : *p == 'L' ? list.c_str()
                             : *p == 'P' ? m_printer.GetString()
                                         : remind.GetString();
    const CRefString& configured = m_texts[row->configured];
    if (!configured.IsEmpty()) {
        // A configured text with unsuitable placeholders leaves out empty, and the module's own
        // template is tried next.
        if (FillMessageTemplate(configured, arguments, count, out))
            return !out.IsEmpty();
        log.Write(u"%s does not fit its arguments: the module's message is used",
                  kInkOrderTextNames[row->configured]);
    }
    if (!FillMessageTemplate(loadString(resourceModule, row->templateId), arguments, count, out)) {
        log.Write(u"message %d does not fit its arguments", int(row->templateId));
        out.Empty();
    }
    return !out.IsEmpty();
}

// --- the dialog -------------------------------------------------------------------------------------

namespace {

// The rows of the status code table: the default cartridge codes and, without live levels, the kinds.
inline constexpr int kStatusCodeRows[4] = {1, 3, 4, 5};

// Which buttons an order type enables: where to buy, remind me later, cancel.
struct ButtonRow {
    int32_t orderType;
    BOOL buy, remind, cancel;
};
// Remind me later is on only for types 4 to 6, the ones for which OnRemindMeLaterBtn has a next
// border to store. An order type without a row disables all three buttons.
inline constexpr ButtonRow kButtonRows[] = {
    {3, TRUE, FALSE, TRUE}, {4, TRUE, TRUE, TRUE}, {5, TRUE, TRUE, TRUE}, {6, TRUE, TRUE, TRUE}, {7, TRUE, FALSE, TRUE}};

// The static controls painted on the white stock brush.
bool isWhiteStatic(int id) {
    return id == 31000 || id == 31001 || id == 31003 || id == 31004 || id == kInkOrderShowAgain || id == 31040 ||
           id == 31041 || id == kInkOrderHeadline || (id >= 31450 && id <= 31457) || (id >= 31470 && id <= 31477);
}

// A control that the template lacks is skipped, so callers can fill optional controls without
// checking for them.
void setText(HWND dialog, int id, const WCHAR* value) {
    if (HWND control = GetDlgItem(dialog, id))
        SetWindowTextW(control, value);
}

// Puts each part on its own line: "A/B" becomes "A", a line break and "B".
std::u16string slashesAsLines(const WCHAR* value) {
    std::u16string out;
    for (const WCHAR* p = text(value); *p; ++p)
        if (*p == u'/')
            out += u"\r\n";
        else
            out += *p;
    return out;
}

// Finds the printer's monitoring key by name on each call; false means that there is no such key,
// or that it could not be opened or written.
bool writeTargetValue(const WCHAR* printer, const WCHAR* name, DWORD value) {
    WCHAR key[kTargetPathSize] = {};
    if (FindMonitoringTargetKey(printer, 0, key, kTargetPathSize) != 0)
        return false;
    CRegistryKey target(HKEY_CURRENT_USER, key, FALSE, KEY_ALL_ACCESS);
    return target.IsOpen() && target.SetDword(name, value);
}

} // namespace

CInkOrderDialog::CInkOrderDialog(HMODULE resourceModule) : CDialogBox(kInkOrderTemplate, resourceModule, nullptr) {}

CInkOrderDialog::~CInkOrderDialog() = default;

// Returns nullptr when the decoder cannot load the profile. The caller owns the object;
// ReadPrinterStatus puts it into a unique_ptr.
CPrinterStatus* CInkOrderDialog::CreateStatus(uint32_t channel, const BYTE* reply, DWORD length) {
    CStatusInfo decoder;
    if (!decoder.Initialize(BaseInfo().m_profilePath))
        return nullptr;
    return decoder.CreateStatusObject(channel, reply, length, 0, 0, 0);
}

void CInkOrderDialog::SendMeterCommand(HWND meter, int command, MeterCommandRecord& record) {
    // SendMessageW returns only after the meter has handled the command, which is why the record
    // may live on the caller's stack.
    SendMessageW(meter, WM_USER, WPARAM(command), reinterpret_cast<LPARAM>(&record));
}

// Packs its arguments into a zeroed record, so every field not set here reaches the meter as 0.
// The index counts from 1, and only 1 to 13 store a level; the single controls are addressed with
// index 0.
void CInkOrderDialog::Command(int command, HWND meter, int kind, int level, int index, int maximum, int first,
                              int second) {
    MeterCommandRecord record;
    std::memset(&record, 0, sizeof record);
    record.viewModule = m_module;
    if (command == 0 || command == 5)
        record.setModule(m_module);
    record.kind = kind;
    if (index >= 1 && index <= 13)
        record.level[index - 1] = level;
    record.meterIndex = index;
    record.heightPercent = maximum;
    record.firstWord = first;
    record.secondWord = second;
    SendMeterCommand(meter, command, record);
}

// Confirms that the device behind the printer name is the model the caller announced, ignoring
// case, before its status is used. An empty model on either side counts as a mismatch.
BOOL CInkOrderDialog::CheckModelID() {
    CFuncLog log(u"CInkOrderDialog::CheckModelID");
    if (m_info.m_modelId.IsEmpty())
        return FALSE;
    CBdApi api;
    if (!api.m_base || !api.m_base->m_enabled) {
        log.Write(u"Error : bdapi is disable");
        return FALSE;
    }
    const CRefString deviceId = api.GetDeviceID(1, m_info.m_printer);
    const CRefString model = DeviceIdModel(deviceId);
    log.Write(u"model = %s", model.GetString());
    return !model.IsEmpty() && lstrcmpiW(model, m_info.m_modelId) == 0;
}

// Returns 1 only when all four ink codes are in the status table and the record reports four inks.
// A result of 0 does not mean that nothing changed: once a record has been decoded, the ink codes,
// labels and ShutOff are already replaced.
int CInkOrderDialog::ReadPrinterStatus() {
    CFuncLog log(u"CInkOrderDialog::ReadPrinterStatus");
    if (!CheckModelID())
        return 0;
    std::unique_ptr<BYTE[]> reply;
    int32_t size = 0;
    uint32_t channelNumber = 0;
    bool opened = false;
    // Tries the status channels until one opens, and number 0 ends the list. The first channel
    // that opens is final: if its status cannot be read, the others are not tried.
    for (int i = 0; const uint32_t number = CBdApiChannel::EnumStatusChannel(i); ++i) {
        CBdApiChannel channel(1, m_info.m_printer, number, 4);
        if (!channel.m_base || !channel.m_base->m_enabled || channel.OpenChannel() <= 0)
            continue;
        opened = true;
        channelNumber = channel.m_selected ? channel.m_selectedChannel : number;
        // The first call passes no buffer and only asks for the size, so kBdNoBuffer is an
        // expected answer here. The second call fetches the data.
        const int answer = channel.BDGetStatus(channel.m_openChannel, nullptr, &size);
        if ((answer < 0 && answer != kBdNoBuffer) || size < 0) {
            channel.CloseChannel();
            return 0;
        }
        // The extra byte keeps the buffer from being empty when the size is 0, and the nothrow
        // form reports lack of memory as null, so the channel can still be closed.
        reply.reset(new (std::nothrow) BYTE[size_t(size) + 1]());
        if (!reply || channel.BDGetStatus(channel.m_openChannel, reply.get(), &size) <= 0) {
            channel.CloseChannel();
            return 0;
        }
        channel.CloseChannel();
        break;
    }
    if (!opened)
        return 0;
    std::unique_ptr<CPrinterStatus> status(CreateStatus(channelNumber, reply.get(), DWORD(size)));
    PrinterStatusRecord record{};
    if (!status || !status->CopyRecord(&record))
        return 0;
    int result = 0;
    for (int i = 0; i < 4; ++i)
        m_info.inkCodes[i] = record.inkCode[i];
    // The labels were built from the earlier codes and must be looked up again for the ones just
    // received.
    m_info.FillLabels();
    std::u16string notify;
    bool allCoded = true;
    for (int i = 0; i < 4 && allCoded; ++i) {
        const int value = LookupStatusTable(record.inkCode[i]);
        // A single code missing from the table drops the live result for all four slots, since the
        // meters would have no kind for it.
        if (value == 0) {
            allCoded = false;
            break;
        }
        WCHAR pair[2];
        // Written as two decimal digits so that SetNotifyCode can read the value back: 7 becomes
        // "07" and is parsed as 7 again.
        pair[0] = WCHAR(u'0' + value / 10 % 10);
        pair[1] = WCHAR(u'0' + value % 10);
        notify.append(pair, 2);
    }
    if (allCoded) {
        m_info.m_notifyText = notify.c_str();
        m_info.SetNotifyCode(m_info.m_notifyText);
        if (record.inkCount == 4) {
            static constexpr char16_t kHex[] = u"0123456789ABCDEF";
            std::u16string remain;
            for (int i = 0; i < 4; ++i) {
                // High digit first, as SetInkRemain expects: level 100 is 0x64, becomes "64" and
                // is read back as 6 * 16 + 4 = 100.
                remain += kHex[record.inkRemain[i] >> 4];
                remain += kHex[record.inkRemain[i] & 15];
            }
            m_info.m_inkRemain = remain.c_str();
            m_info.SetInkRemain(m_info.m_inkRemain);
            result = 1;
        }
    }
    // Any other state is stored as unknown, which makes OnInitDialog fall back to the profile's
    // default.
    m_info.ShutOff = record.shutOffState == kShutOffEnable || record.shutOffState == kShutOffDisable
                         ? record.shutOffState
                         : kShutOffUnknown;
    return result;
}

// Chooses between two layouts. With shut-off enabled and a bar control present, only the progress
// bar is prepared and the sector controls are hidden; otherwise the bar is hidden and the sector
// and single meters are set up. The numbered meters are initialised in both cases.
void CInkOrderDialog::InitInkMeters() {
    HWND dialog = m_window;
    HWND bar = GetDlgItem(dialog, 31005);
    if (m_info.ShutOff == kShutOffEnable && bar) {
        m_bar.Subclass(bar);
        m_bar.m_minimum = 0;
        m_bar.m_maximum = 100;
        m_bar.m_position = 0;
        m_bar.m_barColor = 0x00FF00;
        m_bar.m_backColor = 0xFFFFFF;
        m_bar.Draw(TRUE);
        setText(dialog, 31041, m_info.m_labels[0]);
        setText(dialog, 31000, loadString(m_module, 4200));
        for (int id : {31002, 31003, 31004})
            if (HWND control = GetDlgItem(dialog, id))
                ShowWindow(control, SW_HIDE);
    } else {
        if (bar)
            ShowWindow(bar, SW_HIDE);
        if (GetDlgItem(dialog, 31002) && m_sector.Create(dialog)) {
            for (int i = 0; i < 2; ++i) {
                m_fonts[i].m_window = GetDlgItem(dialog, 31003 + i);
                CLabelFont::Apply(&m_fonts[i]);
                setText(dialog, 31003 + i, loadString(m_module, 2600 + i));
            }
            setText(dialog, 31041, m_info.m_labels[0]);
        }
        if (HWND single = GetDlgItem(dialog, 31010)) {
            Command(0, single, 1, 0, 0, 0, 0, 0);
            setText(dialog, 31040, m_info.m_labels[0]);
        }
        if (HWND single = GetDlgItem(dialog, 31011)) {
            Command(5, single, 4, 0, 0, 0, 0, 0);
            setText(dialog, 31041, m_info.m_labels[1]);
        }
    }
    // Ends at the first missing control, so the meter ids in the template must be consecutive.
    for (int j = 0; HWND meter = GetDlgItem(dialog, kInkOrderFirstMeter + j); ++j) {
        // With live data the kind comes from the printer's notify codes, otherwise from the
        // default rows 1, 3, 4 and 5. Meters past the fourth have no slot and get -1 or 0.
        const int kind = m_live ? (j < 4 ? m_info.m_notifyCodes[j] : -1) : (j < 4 ? LookupStatusTable(kStatusCodeRows[j]) : 0);
        Command(21, meter, kind, 0, j + 1, 100, 0, -1);
        Command(22, meter, 0, 0, j + 1, 0, 0, 0);
        if (j < 4) {
            setText(dialog, kInkOrderFirstLabel + j, m_info.m_labels[j]);
            if (GetDlgItem(dialog, kInkOrderFirstNumber + j))
                setText(dialog, kInkOrderFirstNumber + j, slashesAsLines(m_info.m_numbers[j]).c_str());
        }
    }
}

// Must run after InitInkMeters, which gives each meter its kind and a level of 0. Without live
// data every meter gets command 25 instead of a level.
void CInkOrderDialog::SetInkMeterLevels() {
    for (int j = 0; HWND meter = GetDlgItem(m_window, kInkOrderFirstMeter + j); ++j) {
        if (!m_live) {
            Command(25, meter, 0, 0, j + 1, 0, 0, 0);
            continue;
        }
        const int level = j < 4 ? m_info.inkQnt[j] : 0;
        // Values in this range are states and not amounts, so they must be caught before being
        // sent as a level. Checking and the other states differ in the first word, 0 against 1.
        if (level >= kInkChecking && level <= kInkNotAvailable) {
            Command(25, meter, 0, 100, j + 1, 0, level == kInkChecking ? 0 : 1, 1);
            continue;
        }
        // Every real level is sent first; then 0 adds command 24 and 1 to 19 adds command 23.
        // Level 12 thus sends 22 and 23, and level 20 only 22. The limit of 19 is fixed and does
        // not follow BorderLine.
        Command(22, meter, 0, level, j + 1, 0, 0, 0);
        if (level == 0)
            Command(24, meter, 0, level, j + 1, 0, 0, 0);
        else if (level >= 1 && level <= 19)
            Command(23, meter, 0, level, j + 1, 0, 1, 0);
    }
}

// Settles codes, live status and shut-off state first, because the meters, the message and the
// layout are all derived from them.
int CInkOrderDialog::OnInitDialog() {
    CFuncLog log(u"CInkOrderDialog::OnInitDialog");
    HWND dialog = m_window;
    if (HWND picture = GetDlgItem(dialog, 31083)) {
        m_picture.m_module = m_bitmaps ? m_bitmaps : m_module;
        m_picture.m_width = 120;
        m_picture.m_height = 42;
        m_picture.Subclass(picture, FALSE);
        const int bitmap = 595;
        m_picture.SetFrames(1, &bitmap);
    }
    if (HWND headline = GetDlgItem(dialog, kInkOrderHeadline)) {
        m_headline.m_window = headline;
        m_headline.m_textColor = 255;
        m_headline.m_pointSize = 12;
        m_headline.m_weight = 700;
        m_headline.ApplyFont();
    }
    if (HWND buy = GetDlgItem(dialog, kInkOrderBuyButton)) {
        m_buy.Subclass(buy);
        // A COLORREF holds blue, green, red from the high byte down, so this is red 255, green
        // 204, blue 0.
        m_buy.m_background = CreateSolidBrush(0x00CCFF);
        m_buy.m_weight = 700;
        m_buy.ApplyFont();
        m_buy.m_text = loadString(m_module, 31299);
        SetWindowTextW(buy, m_buy.m_text);
    }
    // These defaults replace the codes parsed from the caller's text, and the printer's own codes
    // replace them in turn when it answers.
    for (int i = 0; i < 4; ++i)
        m_info.inkCodes[i] = uint16_t(kStatusCodeRows[i]);
    m_info.FillLabels();
    m_live = ReadPrinterStatus();
    static constexpr const WCHAR* kShutOffNames[3] = {u"DISABLE", u"ENABLE", u"UNKNOWN"};
    log.Write(u"InkOrder ShutOFF value = %s", kShutOffNames[m_info.ShutOff >= 0 && m_info.ShutOff <= 2 ? m_info.ShutOff : 2]);
    if (m_info.ShutOff == kShutOffUnknown) {
        const CBaseInfo& context = BaseInfo();
        // Only a value of 1 under the model's section means enabled; a missing entry counts as
        // disabled.
        m_info.ShutOff = GetPrivateProfileIntW(context.m_modelId, u"ShutOffDefON", 0, context.m_profilePath) == 1
                             ? kShutOffEnable
                             : kShutOffDisable;
        // Levels read from a printer with an unknown shut-off state are not shown on the meters.
        m_live = 0;
    }
    // The message names a cartridge number only where the dialog has a control for it, so the
    // flags must be set before GetMainMessage is called.
    for (int i = 0; i < 4; ++i)
        m_numberFlags[i] = GetDlgItem(dialog, kInkOrderFirstNumber + i) != nullptr;
    InitInkMeters();
    SetInkMeterLevels();
    if (m_info.OrderType >= 4 && m_info.OrderType <= 6) {
        CRefString headline = loadString(m_module, 3600);
        setText(dialog, kInkOrderHeadline, headline.IsEmpty() ? loadString(m_module, 3555) : headline);
    } else if (m_info.OrderType == kOrderBorder00) {
        CRefString headline = loadString(m_module, 3599);
        setText(dialog, kInkOrderHeadline, headline.IsEmpty() ? loadString(m_module, 3524) : headline);
    }
    if (GetDlgItem(dialog, kInkOrderMessage)) {
        CRefString message;
        if (m_info.GetMainMessage(m_module, m_numberFlags, message) && !message.IsEmpty())
            setText(dialog, kInkOrderMessage, message);
    }
    if (HWND box = GetDlgItem(dialog, kInkOrderShowAgain)) {
        BOOL on = FALSE;
        WCHAR key[kTargetPathSize] = {};
        if (FindMonitoringTargetKey(m_info.m_printer, 0, key, kTargetPathSize) == 0) {
            CRegistryKey target(HKEY_CURRENT_USER, key, FALSE, KEY_READ);
            if (target.IsOpen()) {
                const DWORD stored = target.QueryDwordOrMinusOne(u"IoEnablePopup");
                // The user's stored choice wins, and the driver's "EnablePopup" counts only when
                // nothing is stored. Without a monitoring key for the printer the box stays
                // unchecked.
                on = stored != DWORD(-1) ? stored == 1 : ReadInkOrderDword(m_info.m_driver, u"EnablePopup", 0) == 1;
            }
        }
        SendMessageW(box, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    static constexpr int kButtons[3] = {kInkOrderBuyButton, kInkOrderRemindButton, kInkOrderCancelButton};
    static constexpr InkOrderText kNames[3] = {kTextWhereToBuy, kTextRemindMeLater, kTextCancel};
    const ButtonRow* row = nullptr;
    for (const ButtonRow& candidate : kButtonRows)
        if (candidate.orderType == m_info.OrderType)
            row = &candidate;
    const BOOL enabled[3] = {row && row->buy, row && row->remind, row && row->cancel};
    for (int i = 0; i < 3; ++i) {
        HWND button = GetDlgItem(dialog, kButtons[i]);
        if (!button)
            continue;
        ShowWindow(button, SW_HIDE);
        if (!m_info.m_texts[kNames[i]].IsEmpty()) {
            SetWindowTextW(button, m_info.m_texts[kNames[i]]);
            // The buy button keeps its own copy of the caption, which has to follow the window
            // text.
            if (i == 0)
                m_buy.m_text = m_info.m_texts[kNames[i]];
        }
        ShowWindow(button, SW_SHOW);
        EnableWindow(button, enabled[i]);
    }
    if (HWND cancel = GetDlgItem(dialog, kInkOrderCancelButton))
        SetFocus(cancel);
    return 0;
}

void CInkOrderDialog::OnBuyNowBtn() {
    // Slots the printer or caller did not report stay at 252: two inks at 15 and 80 give 15, 80,
    // 252, 252.
    int levels[4] = {252, 252, 252, 252};
    for (int i = 0; i < m_info.m_inkCount && i < 4; ++i)
        levels[i] = m_info.inkQnt[i];
    const CRefString suffix = GetInkStatusURL(levels, 1);
    OpenBuyNowURL(GetDlgItem(m_window, kInkOrderBuyButton), suffix);
}

// Lowers the next reminder to the following border: with the defaults, type 4 stores 10, type 5
// stores 5 and type 6 stores 0, the same value for all four inks. Other types only save the check
// box and close.
void CInkOrderDialog::OnRemindMeLaterBtn() {
    // Read again so that a registry change made while the pop-up was open is taken into account.
    ReadBorderLine(m_info.m_driver, m_info.BorderLine);
    if (m_info.OrderType >= 4 && m_info.OrderType <= 6) {
        const DWORD next = DWORD(m_info.BorderLine[m_info.OrderType - 3]);
        WCHAR key[kTargetPathSize] = {};
        if (FindMonitoringTargetKey(m_info.m_printer, 0, key, kTargetPathSize) == 0) {
            CRegistryKey target(HKEY_CURRENT_USER, key, FALSE, KEY_ALL_ACCESS);
            if (target.IsOpen())
                for (const WCHAR* name : {u"InkOrderLevel_1", u"InkOrderLevel_2", u"InkOrderLevel_3", u"InkOrderLevel_4"})
                    target.SetDword(name, next);
        }
    }
    StoreShowAgain();
    EndPopup();
}

// Also reached through Esc and the window's close box, so each of these sets "InkOrderDisable" for
// the printer.
void CInkOrderDialog::OnCancelBtn() {
    StoreShowAgain();
    writeTargetValue(m_info.m_printer, u"InkOrderDisable", 1);
    EndPopup();
}

// Uses the key path kept in the shared base info instead of searching by printer name. Without the
// check box in the template the stored choice stays as it is.
void CInkOrderDialog::StoreShowAgain() {
    HWND box = GetDlgItem(m_window, kInkOrderShowAgain);
    if (!box || BaseInfo().m_targetKey.IsEmpty())
        return;
    CRegistryKey target(HKEY_CURRENT_USER, BaseInfo().m_targetKey, FALSE, KEY_ALL_ACCESS);
    if (target.IsOpen())
        target.SetDword(u"IoEnablePopup", SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0);
}

// Both closing buttons end with IDCANCEL, so the result does not tell them apart. The posted
// WM_QUIT also ends the next message loop of this thread, which matters to a caller that goes on
// pumping messages there.
void CInkOrderDialog::EndPopup() {
    EndDialog(m_window, IDCANCEL);
    PostQuitMessage(IDCANCEL);
}

INT_PTR CInkOrderDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        // Has to be set first, as OnInitDialog and everything it calls find their controls through
        // m_window.
        m_window = window;
        OnInitDialog();
        // FALSE keeps the focus that OnInitDialog gave to the cancel button; TRUE would let the
        // system choose the control.
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case kInkOrderBuyButton:
            OnBuyNowBtn();
            return TRUE;
        case kInkOrderRemindButton:
            OnRemindMeLaterBtn();
            return TRUE;
        case kInkOrderCancelButton:
        case IDCANCEL:
            OnCancelBtn();
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        OnCancelBtn();
        return TRUE;
    case WM_DRAWITEM:
        if (wParam == WPARAM(kInkOrderBuyButton) && m_buy.m_window) {
            m_buy.DrawItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            return TRUE;
        }
        return FALSE;
    case WM_CTLCOLORDLG:
        // For the colour messages a dialog procedure returns the brush itself. A stock brush does
        // not have to be deleted.
        return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
        const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
        if (!isWhiteStatic(id))
            return FALSE;
        if (id == kInkOrderHeadline)
            SetTextColor(reinterpret_cast<HDC>(wParam), 255);
        return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
    }
    }
    return FALSE;
}

// Returns IDCANCEL when an argument is null or the order information cannot be built, the same
// value as when the user closes the pop-up.
int ExpInkOrderDoModal(HMODULE resourceModule, const InkOrderExpInfo* expInfo) {
    CFuncLog log(u"ExpInkOrderDoModal");
    if (!resourceModule || !expInfo)
        return IDCANCEL;
    RegisterMeterClasses(resourceModule);
    CBaseInfo& context = BaseInfo();
    // Must come before the dialog, whose methods read the model id, profile path and target key
    // from this shared object.
    context.SetPrinterInformation(expInfo->printer, expInfo->driver, expInfo->port, expInfo->modelID, nullptr,
                                  nullptr, nullptr);
    HMODULE bitmaps = context.m_bmpDllPath.IsEmpty() ? nullptr : LoadLibraryW(context.m_bmpDllPath);
    // The purchase page's question and address prefix come from the pop-up's own language module.
    const HMODULE previousStrings = GetCurrentStringModule();
    SetCurrentStringModule(resourceModule);
    int result = IDCANCEL;
    {
        // The inner scope destroys the dialog before the string module is restored, the meter
        // classes are unregistered and the bitmap library it uses is freed.
        CInkOrderDialog dialog(resourceModule);
        dialog.m_bitmaps = bitmaps;
        if (dialog.m_info.ReBuildOrderInfo(resourceModule, expInfo))
            result = int(dialog.DoModal());
    }
    SetCurrentStringModule(previousStrings);
    UnregisterMeterClasses(resourceModule);
    if (bitmaps)
        FreeLibrary(bitmaps);
    log.Write(u"result = %d", result);
    return result;
}
