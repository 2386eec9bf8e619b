#include "ink_order_dialog.h"

#include "base_info.h"
#include "c_func_log.h"
#include "c_registry_key.h"
#include "driver_helper.h"
#include "prn_ink_info.h"
#include "view_base.h"

#include <string>

namespace {

CRefString ioUrlKey(const WCHAR* driver) {
    CRefString key = u"Software\\Orvex\\";
    key += driver ? driver : u"";
    key += u" IO_URL";
    return key;
}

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
        p += second ? 2 : 1;
    }
    return count;
}

int decimalPair(WCHAR first, WCHAR second) {
    if (first < u'0' || first > u'9')
        return 0;
    int value = first - u'0';
    if (second >= u'0' && second <= u'9')
        value = value * 10 + (second - u'0');
    return value;
}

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

struct MessageRow {
    int32_t orderType;
    int32_t shutOff;
    UINT templateId;
    InkOrderText configured;
    // Arguments per argument order: B where to buy, L cartridge list, P printer, R remind me later.
    const char* order1;
    const char* order3;
};
inline constexpr MessageRow kMessageRows[] = {
    {3, kShutOffEnable, 31250, kTextMsgMenu, "BL", "BL"},   {3, kShutOffDisable, 31600, kTextMsgMenu, "BP", "B"},
    {4, kShutOffEnable, 31251, kTextMsg20, "BLR", "LBR"},   {4, kShutOffDisable, 31601, kTextMsg20, "LBPR", "LBR"},
    {5, kShutOffEnable, 31252, kTextMsg10, "BLR", "LBR"},   {5, kShutOffDisable, 31602, kTextMsg10, "LBPR", "LBR"},
    {6, kShutOffEnable, 31253, kTextMsg05, "BLR", "LBR"},   {6, kShutOffDisable, 31603, kTextMsg05, "LBPR", "LBR"},
    {7, kShutOffEnable, 31254, kTextMsg00, "BL", "LB"},     {7, kShutOffDisable, 31604, kTextMsg00, "LBP", "LB"}};

} // namespace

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

DWORD ReadInkOrderDword(const WCHAR* driver, const WCHAR* name, DWORD defaultValue) {
    const CRefString key = ioUrlKey(driver);
    CRegistryKey direct(HKEY_LOCAL_MACHINE, key, FALSE, KEY_READ);
    if (direct.IsOpen())
        return direct.QueryDword(name, defaultValue);
    CHelperRegistryKey helper(key, KEY_READ);
    return helper.IsOpen() ? helper.QueryDword(name, defaultValue) : defaultValue;
}

void ParseBorderLine(const WCHAR* value, int32_t borders[4]) {
    const WCHAR* p = text(value);
    if (!*p)
        return;
    int count = 0;
    while (count < 4) {
        const WCHAR* end = p;
        while (*end && *end != u',')
            ++end;
        // Each piece as a decimal number: blanks and a sign before the digits, anything after ignored.
        const WCHAR* q = p;
        while (q < end && (*q == u' ' || *q == u'\t'))
            ++q;
        bool negative = false;
        if (q < end && (*q == u'-' || *q == u'+'))
            negative = *q++ == u'-';
        int64_t number = 0;
        while (q < end && *q >= u'0' && *q <= u'9' && number <= INT32_MAX)
            number = number * 10 + (*q++ - u'0');
        if (number > INT32_MAX)
            number = INT32_MAX;
        borders[count++] = int32_t(negative ? -number : number);
        if (!*end)
            break;
        p = end + 1;
    }
    for (int i = count; i < 4; ++i)
        borders[i] = borders[count - 1];
}

void ReadBorderLine(const WCHAR* driver, int32_t borders[4]) {
    static constexpr int32_t kDefaults[4] = {20, 10, 5, 0};
    for (int i = 0; i < 4; ++i)
        borders[i] = kDefaults[i];
    ParseBorderLine(ReadInkOrderValue(driver, u"BorderLine", 256), borders);
}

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
    SetInkCode(expInfo->inkCode);
    FillLabels();
    SetInkRemain(m_inkRemain);
    SetNotifyCode(m_notifyText);
    return TRUE;
}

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

void CInkOrderInfo::SetInkRemain(const WCHAR* value) {
    for (int32_t& level : inkQnt)
        level = 0;
    m_inkCount = forEachPair(value, [&](int i, WCHAR a, WCHAR b) {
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

void CInkOrderInfo::FillLabels() {
    for (int i = 0; i < 4; ++i) {
        m_labels[i].Empty();
        m_numbers[i].Empty();
    }
    for (int i = 0; i < 4; ++i)
        if (!GetCartridgeNumber(i, m_labels[i], m_numbers[i]))
            break;
}

BOOL CInkOrderInfo::GetCartridgeNumber(int position, CRefString& label, CRefString& number) const {
    label.Empty();
    number.Empty();
    if (position < 0 || position > 3)
        return FALSE;
    CPrnInkInfo info(m_printer, m_resourceModule);
    GetCartridgeColorLabel(&info, short(inkCodes[position]), position, &label, &number);
    if (label.IsEmpty())
        return FALSE;
    const WCHAR digit[2] = {WCHAR(u'1' + position), 0};
    const CRefString replacement = ReadInkOrderValue(m_driver, CRefString(u"01") + digit, 260);
    if (!replacement.IsEmpty()) {
        label = replacement;
        number = ReadInkOrderValue(m_driver, CRefString(u"11") + digit, 260);
    }
    return TRUE;
}

int32_t CInkOrderInfo::CurrentBorder() const {
    return OrderType >= kOrderBorder20 && OrderType <= kOrderBorder00 ? BorderLine[OrderType - kOrderBorder20] : 100;
}

BOOL CInkOrderInfo::GetMainMessage(HMODULE resourceModule, const BOOL numberFlags[4], CRefString& out) const {
    CFuncLog log(u"CInkOrderInfo::GetMainMessage");
    out.Empty();
    if (!resourceModule || ShutOff == kShutOffUnknown)
        return FALSE;
    const uint32_t border = uint32_t(CurrentBorder());
    std::u16string list = u"\r\n";
    for (int i = 0; i < 4; ++i) {
        if (!(uint32_t(inkQnt[i]) < border || inkQnt[i] == 0))
            continue;
        list += m_labels[i].GetString();
        if (numberFlags && numberFlags[i] && !m_numbers[i].IsEmpty()) {
            list += u' ';
            list += m_numbers[i].GetString();
        }
        list += u"\r\n";
    }
    WCHAR orderText[9] = {};
    if (LoadStringW(resourceModule, 31101, orderText, 9) <= 0)
        return FALSE;
    int argumentOrder = 0;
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
    const WCHAR* arguments[4] = {};
    int count = 0;
    for (const char* p = argumentOrder == 1 ? row->order1 : row->order3; *p; ++p)
        arguments[count++] = *p == 'B' ? buy.GetString()
                             : *p == 'L' ? list.c_str()
                             : *p == 'P' ? m_printer.GetString()
                                         : remind.GetString();
    const CRefString& configured = m_texts[row->configured];
    if (!configured.IsEmpty()) {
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
