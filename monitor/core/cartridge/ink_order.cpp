/*
 * Reads a driver's ink-order settings from the registry and opens the purchase page in the
 * browser. readIoUrl serves the addresses, the button text and the border levels, all values of
 * one key per driver. The constructor takes driver and printer from BaseInfo and sets m_borderLine
 * and m_inkOrder, which InitOrderLevels and SetDisableState later use to write the user's values
 * for a monitoring target. OpenBuyNowURL stands apart from the class: it asks the user, builds the
 * address and checks it before the shell gets it.
 */
#include "ink_order.h"

#include "base_info.h"
#include "c_func_log.h"
#include "c_registry_key.h"
#include "c_setup_script.h"
#include "driver_helper.h"

#include <shellapi.h>
#include <winspool.h>

#include <string>

namespace {

constexpr DWORD kValueBytes = 260;

// The driver name is part of the key name, not a subkey: driver "X200" gives "software\Orvex\X200
// IO_URL".
CRefString orderUrlKey(const WCHAR* driver) {
    CRefString key = u"software\\Orvex\\";
    key += driver ? driver : u"";
    key += u" IO_URL";
    return key;
}

// An absent value and an empty one both give FALSE, and out is empty after every failure, so
// callers may use it without testing the result.
BOOL readIoUrl(const WCHAR* valueName, const WCHAR* driver, CRefString& out) {
    CFuncLog log(u"GetNewInkOrderURL");
    log.Write(u"PARAM_TYPE_DRIVERNAME");
    out.Empty();
    const CRefString key = orderUrlKey(driver);
    if (key.GetLength() > MAX_PATH)
        return FALSE;
    CRegistryKey direct(HKEY_LOCAL_MACHINE, key, FALSE, KEY_READ);
    if (direct.IsOpen()) {
        out = direct.QueryString(valueName, u"", kValueBytes);
    } else {
        // The helper is used only when the key cannot be opened directly. A key that opens but
        // lacks the value is not tried again this way.
        CHelperRegistryKey helper(key, KEY_READ);
        if (!helper.IsOpen()) {
            log.Write(u"error : %d", int(GetLastError()));
            log.Write(u"can't open resigtry. (%s)", key.GetString());
            return FALSE;
        }
        out = helper.QueryString(valueName, u"", kValueBytes);
    }
    if (out.IsEmpty()) {
        log.Write(u"error : %d", int(GetLastError()));
        log.Write(u"can't query value resigtry. (%s)", valueName);
        return FALSE;
    }
    return TRUE;
}

// Only an address for a browser goes to the shell: a value from the registry must not start a program.
bool isWebAddress(const CRefString& address) {
    const std::u16string text(address.GetString(), size_t(address.GetLength()));
    auto startsWith = [&](std::u16string_view prefix) {
        if (text.size() < prefix.size())
            return false;
        for (size_t i = 0; i < prefix.size(); ++i) {
            // Only the address is folded to lower case, so the prefixes passed in must already be
            // lower case.
            WCHAR c = text[i];
            if (c >= u'A' && c <= u'Z')
                c = WCHAR(c - u'A' + u'a');
            if (c != prefix[i])
                return false;
        }
        return true;
    };
    return text.size() > 8 && (startsWith(u"http://") || startsWith(u"https://"));
}

} // namespace

BOOL GetNewInkOrderURL(const WCHAR* valueName, const WCHAR* driver, int, CRefString& out) {
    return readIoUrl(valueName, driver, out);
}

BOOL GetSmrtQuillaIntroURL(const WCHAR*, const WCHAR* driver, int, CRefString& out) {
    return readIoUrl(u"INK_IntroURL", driver, out);
}

// The first parameter is ignored; the value read is always "InkTankType". The driver name comes
// from the print queue, because the registry path is built from the driver and not from the
// printer.
BOOL GetInkTankType(const WCHAR*, const WCHAR* printer, int type, CRefString& out) {
    CFuncLog log(u"GetInkTankType");
    log.Write(u"psRegKey = %#x, lpTarget = %#x, dwType = %d", 0, 0, type);
    out.Empty();
    HANDLE handle = nullptr;
    if (!printer || !OpenPrinterW(const_cast<WCHAR*>(printer), &handle, nullptr))
        return FALSE;
    DWORD needed = 0;
    // This call only asks for the size. If it stays 0, the second call is skipped and the empty
    // driver name ends in FALSE.
    GetPrinterW(handle, 2, nullptr, 0, &needed);
    std::string block(needed, '\0');
    CRefString driver;
    if (needed && GetPrinterW(handle, 2, reinterpret_cast<LPBYTE>(block.data()), needed, &needed)) {
        auto info = reinterpret_cast<const PRINTER_INFO_2W*>(block.data());
        if (info->pDriverName && lstrlenW(info->pDriverName) <= MAX_PATH)
            driver = info->pDriverName;
    }
    // Closed before the name is tested, so both ways out release the handle.
    ClosePrinter(handle);
    if (driver.IsEmpty())
        return FALSE;
    CRefString key = u"Software\\Orvex\\WLN3\\Driver\\";
    key += driver;
    log.Write(u"szOrderReg = %s", key.GetString());
    key += u"\\InkOrder";
    out = GetPrivateRegString(printer, key, u"InkTankType");
    if (out.IsEmpty()) {
        log.Write(u"error : %d", int(GetLastError()));
        log.Write(u"can't query value resigtry. (%s)", u"InkTankType");
        return FALSE;
    }
    log.Write(u"Exit GetInkTankType sInkTankType = %s", out.GetString());
    return TRUE;
}

CInkOrder::CInkOrder() {
    const CBaseInfo& context = BaseInfo();
    CRefString line;
    if (readIoUrl(u"BorderLine", context.m_driverName, line)) {
        // Decimal numbers separated by commas; the last one given fills the rest.
        int count = 0;
        const WCHAR* p = line.GetString();
        // "30,20" gives 30, 20, 20, 20. Reading stops at the first part without digits, so
        // "30,,10" gives four times 30.
        while (*p && count < 4) {
            int value = 0;
            bool digits = false;
            while (*p == u' ')
                ++p;
            // The limit stops the number at six digits, well before an int could overflow.
            while (*p >= u'0' && *p <= u'9' && value < 100000) {
                value = value * 10 + (*p++ - u'0');
                digits = true;
            }
            if (!digits)
                break;
            m_borderLine[count++] = value;
            while (*p == u' ')
                ++p;
            if (*p != u',')
                break;
            ++p;
        }
        // Without a single number nothing is filled, and m_borderLine keeps the values it had.
        for (int i = count; count > 0 && i < 4; ++i)
            m_borderLine[i] = m_borderLine[count - 1];
    }
    CRefString type;
    // Only the presence of a tank type counts here; its text is not kept.
    m_inkOrder =
        !context.m_printerName.IsEmpty() && GetInkTankType(u"InkTankType", context.m_printerName, 1, type);
}

BOOL CInkOrder::InitOrderLevels(const WCHAR* targetKeyPath) {
    CRegistryKey key(HKEY_CURRENT_USER, targetKeyPath, FALSE, KEY_ALL_ACCESS);
    if (!key.IsOpen())
        return FALSE;
    for (int n = 1; n <= 4; ++n) {
        const std::u16string name = u"InkOrderLevel_" + std::u16string(1, WCHAR(u'0' + n));
        // Asks only whether the value exists. A level already stored is kept, and a missing one
        // gets the first border value, whichever of the four it is.
        if (RegQueryValueExW(key.key(), name.c_str(), nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            key.SetDword(name.c_str(), DWORD(m_borderLine[0]));
    }
    return TRUE;
}

// Writes 0 to "InkOrderDisable", and only for a printer that has a tank type.
void CInkOrder::SetDisableState(const WCHAR* targetKeyPath) {
    if (!m_inkOrder)
        return;
    CFuncLog log(u"CInkOrder::SetDisableState");
    log.Write(u"dwValue : %d", 0);
    CRegistryKey key(HKEY_CURRENT_USER, targetKeyPath, TRUE, KEY_ALL_ACCESS);
    key.SetDword(u"InkOrderDisable", 0);
}

CRefString CInkOrder::GetWhereToBuyButtonText(const WCHAR* driver) {
    CRefString text;
    readIoUrl(u"Custom_BtnWhereToBuy", driver, text);
    return text;
}

void OpenBuyNowURL(HWND owner, const WCHAR* suffix) {
    CFuncLog log(u"OpenBuyNowURL");
    const CBaseInfo& context = BaseInfo();
    CRefString address;
    GetNewInkOrderURL(u"INK_OrderURL", context.m_driverName, 2, address);
    CRefString text, caption;
    text.LoadString(31080);
    if (!caption.LoadString(31090))
        caption = u"Online Ink Purchase Utility";
    bool ask = true;
    // Without a profile the question is always asked. With one, a missing entry counts as 1, and
    // any other number skips the question.
    if (!context.m_profilePath.IsEmpty())
        ask = GetPrivateProfileIntW(context.m_modelId, u"BuyInkMsgDlg", 1, context.m_profilePath) == 1;
    if (ask) {
        const int answer = MessageBoxW(nullptr, text, caption, MB_OKCANCEL | MB_ICONINFORMATION);
        if (owner)
            UpdateWindow(owner);
        if (answer != IDOK)
            return;
    }
    // Without a purchase address there is no page to open.
    if (address.IsEmpty()) {
        log.Write(u"no purchase address");
        return;
    }
    CRefString url;
    url.LoadString(31085);
    url += address;
    if (suffix && *suffix)
        url += suffix;
    log.Write(u"open url = %s", url.GetString());
    // The test runs on the joined text, since string 31085 stands in front of the address and so
    // decides how the result begins.
    if (!isWebAddress(url)) {
        log.Write(u"not a web address: nothing opened");
        return;
    }
    ShellExecuteW(nullptr, u"open", url, nullptr, nullptr, SW_SHOWNORMAL);
}
