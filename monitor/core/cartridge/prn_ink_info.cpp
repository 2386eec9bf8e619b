/*
 * Turns a printer name and a colour number into cartridge text for display. Both printer lookups
 * go through GetCardridgeType, which asks the spooler for the driver's data file and reads the
 * number list from it as an INI file. One lookup joins that list to a name from the string module,
 * the other breaks it into lines. File contents are not kept between calls; the joined text is,
 * and the object owns it until a later successful call replaces it.
 */
#include "prn_ink_info.h"

#include "c_func_log.h"
#include "resource_modules.h"
#include "system_helpers.h"

#include <winspool.h>

#include <cstring>
#include <vector>

namespace {

// The position is the colour number, so the order is fixed: 0 gives BK, 4 gives YE, 13 gives LLK.
constexpr const WCHAR* kInkInfoKeys[16] = {u"BK", u"CL", u"CY", u"MA", u"YE", u"LC", u"LM", u"DY",
                                           u"PK", u"LK", u"MK", u"RD", u"BL", u"LLK", u"CB", u"OR"};

// The printer's driver data file, from its driver information.
bool DriverDataFile(const WCHAR* printer, WCHAR* out, DWORD chars) {
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (!printer || !*printer || !OpenPrinterW(const_cast<LPWSTR>(printer), &h, &defaults))
        return false;
    DWORD needed = 0;
    // Called without a buffer only to learn the size; if needed stays 0 there is nothing to read
    // and the lookup fails.
    GetPrinterDriverW(h, nullptr, 2, nullptr, 0, &needed);
    bool ok = false;
    if (needed > 0) {
        std::vector<BYTE> buffer(needed);
        if (GetPrinterDriverW(h, nullptr, 2, buffer.data(), needed, &needed)) {
            const WCHAR* file = reinterpret_cast<DRIVER_INFO_2W*>(buffer.data())->pDataFile;
            // pDataFile points into buffer, so the path is copied out before the vector goes. A
            // path that does not fit with its terminator is refused, not cut.
            if (file && StrLen(file) < chars) {
                std::memcpy(out, file, (StrLen(file) + 1) * sizeof(WCHAR));
                ok = true;
            }
        }
    }
    ClosePrinter(h);
    return ok;
}

} // namespace

CPrnInkInfo::CPrnInkInfo(const WCHAR* printerName, HMODULE module)
    : m_module(module), m_printerName(printerName ? StrDup(printerName) : nullptr) {}

CPrnInkInfo::~CPrnInkInfo() {
    HeapFreeBlock(m_result);
    HeapFreeBlock(m_printerName);
}

const WCHAR* CPrnInkInfo::InkInfoKey(int cartridgeNum) {
    return cartridgeNum >= 0 && cartridgeNum < 16 ? kInkInfoKeys[cartridgeNum] : nullptr;
}

BOOL CPrnInkInfo::GetCardridgeTypeName(UINT cartNameId, WCHAR* out) {
    HMODULE module = m_module ? m_module : GetCurrentStringModule();
    out[0] = 0;
    return LoadStringW(module, cartNameId, out, kNameChars) > 0;
}

BOOL CPrnInkInfo::GetCardridgeType(const WCHAR* printerName, int cartridgeNum, WCHAR* out, int chars) {
    out[0] = 0;
    const WCHAR* key = InkInfoKey(cartridgeNum);
    WCHAR file[MAX_PATH + 1];
    if (!key || !DriverDataFile(printerName, file, MAX_PATH + 1))
        return FALSE;
    // A missing section or key yields the empty default, which the return value reports as FALSE.
    GetPrivateProfileStringW(u"InkInfo", key, u"", out, static_cast<DWORD>(chars), file);
    return out[0] != 0;
}

const WCHAR* CPrnInkInfo::GetCardridgeTypeNum(const WCHAR* printerName, UINT cartNameId, int cartridgeNum) {
    CFuncLog log(u"CPrnInkInfo::GetCardridgeTypeNum");
    log.Write(u"lpPrnName = %s, uiCartNameID = %#x, enCardridgeNum = %d", printerName ? printerName : u"", cartNameId,
              cartridgeNum);
    WCHAR file[MAX_PATH + 1];
    if (!DriverDataFile(printerName, file, MAX_PATH + 1))
        return nullptr;
    WCHAR name[kNameChars + 1], type[kNameChars + 1];
    if (!GetCardridgeTypeName(cartNameId, name) || !GetCardridgeType(printerName, cartridgeNum, type, kNameChars))
        return nullptr;
    size_t n1 = StrLen(name), n2 = StrLen(type);
    if (n1 + n2 + 1 > size_t(kResultChars))
        return nullptr;
    // Neither copy below brings a terminator; the zero-filled block supplies it.
    auto* joined = static_cast<WCHAR*>(HeapAllocZero(kResultChars * sizeof(WCHAR)));
    if (!joined)
        return nullptr;
    std::memcpy(joined, name, n1 * sizeof(WCHAR));
    std::memcpy(joined + n1, type, n2 * sizeof(WCHAR));
    // The old text is freed only once the new one is complete, so a failed call leaves the earlier
    // pointer valid.
    HeapFreeBlock(m_result);
    m_result = joined;
    return m_result;
}

BOOL CPrnInkInfo::GetVifInkInfoVertical(const WCHAR* printerName, int cartridgeNum, WCHAR* out) {
    CFuncLog log(u"CPrnInkInfo::GetVifInkInfoVertical");
    log.Write(u"lpPrnName = %s, enCardridgeNum = %d", printerName ? printerName : u"", cartridgeNum);
    if (!out)
        return FALSE;
    out[0] = 0;
    WCHAR value[kVerticalChars + 1];
    if (!GetCardridgeType(printerName, cartridgeNum, value, kVerticalChars + 1))
        return FALSE;
    size_t at = 0;
    for (const WCHAR* p = value; *p; ++p) {
        size_t need = *p == u'/' ? 2 : 1;
        // Staying below kVerticalChars keeps a place for the terminator, so out needs room for 128
        // characters and holds at most 127 of text. "A/B" takes four: A, CR, LF, B.
        if (at + need >= size_t(kVerticalChars)) {
            out[0] = 0;
            return FALSE;
        }
        if (*p == u'/') {
            out[at++] = u'\r';
            out[at++] = u'\n';
        } else
            out[at++] = *p;
    }
    out[at] = 0;
    log.Write(u"lpCardridgeType = %s", out);
    return TRUE;
}
