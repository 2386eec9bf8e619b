// Values of the printer kept outside the DEVMODE: the serial number and BRS values, the duplex
// information word, the spooler's default DEVMODE; and the cut of a text to an ANSI byte budget.
#include "c_data.h"

#include "config/safe_string.h"

#include <winspool.h>

#include <cstring>
#include <vector>

namespace {

// Value ids handed to the registry object: GetById and SetById take them alone, while 261 and 262
// are looked up by table under the serial number.
constexpr int kSerialNoId = 159, kBrsInfoId = 259, kBrsFileNameId = 261, kBrsExtractFileNameId = 262,
              kDuplexInfoId = 265;
constexpr DWORD kView32 = 2, kValuesBothViews = 4;
// A byte count, not a character count: 260 bytes are 130 WCHARs.
constexpr DWORD kBrsNameBytes = 260;

// The printer's level-2 block, read with the two-call protocol into a zero-filled block.
std::vector<BYTE> printerInfo2(HANDLE printer) {
    // The size query has no buffer, so ERROR_INSUFFICIENT_BUFFER is the answer wanted here. A
    // success or another error gives an empty vector, which callers take as failure.
    DWORD needed = 0;
    if (printer == nullptr || GetPrinterW(printer, 2, nullptr, 0, &needed) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
        return {};
    std::vector<BYTE> block(needed, 0);
    if (!GetPrinterW(printer, 2, block.data(), needed, &needed))
        return {};
    // The structure's strings and DEVMODE lie behind it in this same heap buffer. Returning the
    // vector keeps that buffer, so the inner pointers stay valid as long as the caller holds it.
    return block;
}

// The bytes the stored DEVMODE's own sizes vouch for.
DWORD storedSize(const DEVMODEW* dm) {
    return static_cast<DWORD>(dm->dmSize) + dm->dmDriverExtra;
}

} // namespace

int CData::GetPrinterSerialNo(WCHAR* out) {
    if (out == nullptr)
        return 0;
    // The four-byte probe only asks for the length, so ERROR_MORE_DATA is as good as success here.
    DWORD probe = 0, size = sizeof probe;
    const LONG first = Reg().GetById(kSerialNoId, &probe, &size, 0);
    if ((first != ERROR_SUCCESS && first != ERROR_MORE_DATA) || size == 0)
        return 0;
    // One extra zero unit ends the text even when the value was stored without a terminator: 22
    // bytes give 12 units, the last of them untouched by the read.
    std::vector<WCHAR> text(size / sizeof(WCHAR) + 1, 0);
    DWORD bytes = size;
    if (Reg().GetById(kSerialNoId, text.data(), &bytes, 0) != ERROR_SUCCESS)
        return 0;
    SafeStrCopyW(out, 260, text.data());
    return 1;
}

// The output is cleared before the read, so it holds 0 after a failure; only the return value
// tells a stored 0 from a missing one.
int CData::GetBrsInfo(DWORD* out) {
    if (out == nullptr)
        return 0;
    *out = 0;
    DWORD value = 0, size = sizeof value;
    if (Reg().GetById(kBrsInfoId, &value, &size, 0) != ERROR_SUCCESS)
        return 0;
    *out = value;
    return 1;
}

int CData::SetBrsInfo(DWORD value) {
    return Reg().SetById(kBrsInfoId, &value, sizeof value, kValuesBothViews) == ERROR_SUCCESS ? 1 : 0;
}

namespace {
int readBrsName(CData& data, CReg& reg, int id, WCHAR* out) {
    // The serial number is the key of the table entry, so without a readable one there is no BRS
    // name.
    WCHAR serial[260] = {};
    if (out == nullptr || !data.GetPrinterSerialNo(serial))
        return 0;
    WCHAR name[kBrsNameBytes / sizeof(WCHAR) + 1] = {};
    DWORD bytes = kBrsNameBytes;
    if (reg.GetByTable(serial, nullptr, id, name, &bytes, kView32) != ERROR_SUCCESS)
        return 0;
    // The full 260 bytes are copied whatever the name's length, so the caller's buffer must hold
    // 130 WCHARs.
    std::memcpy(out, name, kBrsNameBytes);
    return 1;
}
} // namespace

int CData::GetBrsFileName(WCHAR* out) {
    return readBrsName(*this, Reg(), kBrsFileNameId, out);
}

int CData::GetBrsExtractFileName(WCHAR* out) {
    return readBrsName(*this, Reg(), kBrsExtractFileNameId, out);
}

// The text and its terminator only: a short name is never padded with what lies behind it.
int CData::SetBrsExtractFileName(const WCHAR* name) {
    WCHAR serial[260] = {};
    if (name == nullptr || !GetPrinterSerialNo(serial))
        return 0;
    WCHAR text[kBrsNameBytes / sizeof(WCHAR)] = {};
    SafeStrCopyW(text, kBrsNameBytes / sizeof(WCHAR), name);
    // The size counts the terminator: a name of 5 characters is written as (5 + 1) * 2 = 12 bytes.
    const DWORD bytes =
        static_cast<DWORD>((SafeStrLenW(text, kBrsNameBytes / sizeof(WCHAR)) + 1) * sizeof(WCHAR));
    return Reg().SetByTable(serial, nullptr, kBrsExtractFileNameId, REG_SZ, text, bytes, kValuesBothViews) ==
                   ERROR_SUCCESS
               ? 1
               : 0;
}

DWORD CData::GetDuplexInfo() {
    DWORD value = 0, size = sizeof value;
    if (Reg().GetById(kDuplexInfoId, &value, &size, 0) == ERROR_SUCCESS)
        return value;
    // With no stored value, header flag 32 decides between 1 and 0. The answer is written back so
    // that later reads find it; a failed write does not change the result.
    value = TestHeaderFlagsD(32) ? 1 : 0;
    Reg().SetById(kDuplexInfoId, &value, sizeof value, kValuesBothViews);
    return value;
}

int CData::SetDuplexInfo(DWORD value) {
    return Reg().SetById(kDuplexInfoId, &value, sizeof value, kValuesBothViews) == ERROR_SUCCESS ? 1 : 0;
}

LONG CData::GetPrinterValue(int valueId, void* data, DWORD size, int kind) {
    if (data == nullptr || kind != 2)
        return ERROR_INVALID_PARAMETER;
    DWORD bytes = size;
    const LONG err = Reg().GetById(valueId, data, &bytes, 0);
    // A shorter value than asked for is no value of this size.
    return err == ERROR_SUCCESS && bytes != size ? ERROR_INVALID_DATA : err;
}

LONG CData::SetPrinterValue(int valueId, const void* data, DWORD size, int kind) {
    if (data == nullptr || kind != 2)
        return ERROR_INVALID_PARAMETER;
    return Reg().SetById(valueId, data, size, kValuesBothViews);
}

// A byte count beyond what the stored DEVMODE holds is refused: it would read past the spooler's block.
int CData::GetPrinterDefaultDevMode(void* out, DWORD bytes) {
    if (out == nullptr)
        return 0;
    const std::vector<BYTE> block = printerInfo2(printer_);
    if (block.empty())
        return 0;
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(block.data());
    // Fewer bytes than stored are fine and copy the leading part. With dmSize 220 and
    // dmDriverExtra 1000, a request for 1220 passes and 1221 is refused.
    if (info->pDevMode == nullptr || bytes > storedSize(info->pDevMode))
        return 0;
    std::memcpy(out, info->pDevMode, bytes);
    return 1;
}

int CData::SetPrinterDefaultDevMode(const void* devMode, DWORD bytes) {
    if (devMode == nullptr)
        return 0;
    // Changing the printer needs administrative access, so a separate handle is opened for it and
    // closed on both outcomes.
    HANDLE admin = nullptr;
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(printerName_, &admin, &access))
        return 0;
    int result = 0;
    std::vector<BYTE> block = printerInfo2(admin);
    if (!block.empty()) {
        auto* info = reinterpret_cast<PRINTER_INFO_2W*>(block.data());
        if (info->pDevMode != nullptr && bytes <= storedSize(info->pDevMode)) {
            // Only the DEVMODE bytes inside the block just read are replaced, so SetPrinterW gets
            // the other level-2 settings back as they were.
            std::memcpy(info->pDevMode, devMode, bytes);
            // A null descriptor makes SetPrinterW leave the printer's security as it is.
            info->pSecurityDescriptor = nullptr;
            result = SetPrinterW(admin, 2, block.data(), 0) ? 1 : 0;
        }
    }
    ClosePrinter(admin);
    return result;
}

void CData::TruncateForAnsi(WCHAR* text, DWORD capacity, DWORD budget) {
    if (text == nullptr || capacity == 0)
        return;
    const size_t length = SafeStrLenW(text, capacity);
    const int whole =
        WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (static_cast<DWORD>(whole) + 1 <= budget)
        return;
    DWORD used = 0;
    for (size_t i = 0; i < length; ++i) {
        used += static_cast<DWORD>(WideCharToMultiByte(CP_ACP, 0, text + i, 1, nullptr, 0, nullptr, nullptr));
        // Reaching the budget already cuts, which keeps a byte for the NUL. With budget 4, five
        // one-byte characters keep three; three two-byte characters keep one, because the second
        // brings the count to 4.
        if (used >= budget) {
            text[i] = 0;
            return;
        }
    }
}
