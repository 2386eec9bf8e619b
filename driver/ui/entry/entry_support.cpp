/*
 * Gives the entry points their shared state and spooler access: the module handle, whole spooler
 * records as byte blocks, single names cut out of them, and the release of a settings object at
 * scope end. The record readers go through one two-call helper, and an empty block stands for
 * every failure.
 */
#include "entry_support.h"

#include "c_data.h"
#include "config/safe_string.h"

namespace {
// Null until SetPrintfaceModule runs at process attach.
HINSTANCE gModule = nullptr;
} // namespace

HINSTANCE GetPrintfaceModule() {
    return gModule;
}

void SetPrintfaceModule(HINSTANCE module) {
    gModule = module;
}

namespace {

// The two-call protocol: the size first, then the block.
template <class Get> std::vector<BYTE> twoCall(HANDLE printer, Get get) {
    DWORD needed = 0;
    // Success without a buffer means there is nothing to fetch.
    if (!printer || get(nullptr, 0, &needed) || needed == 0)
        return {};
    std::vector<BYTE> block(needed);
    // Fails if the record has grown since the sizing call; the caller then gets an empty block.
    if (!get(block.data(), needed, &needed))
        return {};
    return block;
}

// A text field of a spooler record, cut to `count` characters; false when the record or field is missing.
template <class Info>
bool copyField(const std::vector<BYTE>& block, LPWSTR Info::*field, WCHAR* out, DWORD count) {
    if (block.empty())
        return false;
    const WCHAR* text = reinterpret_cast<const Info*>(block.data())->*field;
    if (!text)
        return false;
    SafeStrCopyW(out, count, text);
    return true;
}

} // namespace

std::vector<BYTE> ReadPrinterInfo(HANDLE printer, DWORD level) {
    return twoCall(
        printer, [&](BYTE* b, DWORD n, DWORD* needed) { return GetPrinterW(printer, level, b, n, needed); });
}

std::vector<BYTE> ReadDriverInfo(HANDLE printer, DWORD level) {
    return twoCall(printer, [&](BYTE* b, DWORD n, DWORD* needed) {
        return GetPrinterDriverW(printer, nullptr, level, b, n, needed);
    });
}

bool ReadDriverName(HANDLE printer, WCHAR* out, DWORD count) {
    // The temporary block lives until the call ends, so the name is copied before its memory goes.
    return copyField(ReadDriverInfo(printer, 2), &DRIVER_INFO_2W::pName, out, count);
}

bool ReadPrinterName(HANDLE printer, WCHAR* out, DWORD count) {
    return copyField(ReadPrinterInfo(printer, 2), &PRINTER_INFO_2W::pPrinterName, out, count);
}

bool ReadDriverFolder(HANDLE printer, WCHAR* out, DWORD count) {
    if (!copyField(ReadDriverInfo(printer, 2), &DRIVER_INFO_2W::pDriverPath, out, count))
        return false;
    // Cuts after the last backslash: "C:\drv\a.dll" becomes "C:\drv\". Text without one stays
    // whole.
    WCHAR* slash = nullptr;
    for (WCHAR* p = out; *p; ++p)
        if (*p == u'\\')
            slash = p;
    if (slash)
        slash[1] = 0;
    return true;
}

SettingsScope::~SettingsScope() {
    if (settings_)
        CData::Release(settings_);
}
