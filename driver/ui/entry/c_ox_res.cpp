#include "c_ox_res.h"

#include "config/c_flnx.h"
#include "config/safe_string.h"

#include <winspool.h>

#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr WORD kCommonKey = 55;                   // "UIRESModuleCommon64"
constexpr WORD kPrintTicketKeys[2] = {61, 62};    // "UIRESPTModuleI64", "UIRES2PTModuleI64"
constexpr COLORREF kDefaultMaskColor = 0x808000;  // the bitmaps' transparent colour
constexpr COLORREF kTrueColorMaskColor = 0xC6C3C6;

// The bitmaps whose true-colour forms are drawn on the dialog grey rather than on the mask colour.
constexpr int kTrueColorMaskIds[] = {5297, 3100, 3101, 3106, 3111, 3116, 3150, 3151, 3156, 3161, 3166,
                                     3200, 3201, 3206, 3211, 3216, 3250, 3251, 3256, 3261, 3266, 3300,
                                     3301, 3306, 3311, 3316, 3350, 3351, 3356, 3361, 3366, 3400, 3401,
                                     3411, 4050, 4051, 4061, 4000, 2630, 2631, 2632, 2633};
static_assert(sizeof kTrueColorMaskIds / sizeof kTrueColorMaskIds[0] == 42);

struct PrintTicketString {
    int kind;
    UINT id;
};
constexpr PrintTicketString kOrientationStrings[] = {{-1, 15}, {1, 16}, {2, 17}, {3, 18}, {4, 19}};
constexpr PrintTicketString kCollateStrings[] = {{-1, 1}, {1, 2}, {0, 3}};

template <size_t N> int loadByKind(HINSTANCE module, const PrintTicketString (&table)[N], int kind, WCHAR* out) {
    if (!module || !out)
        return 0;
    for (const auto& row : table)
        if (row.kind == kind)
            return LoadStringW(module, row.id, out, 260);
    return 0;
}

} // namespace

CRes::~CRes() {
    drop();
}

void CRes::drop() {
    if (module_)
        FreeLibrary(module_);
    module_ = nullptr;
    if (path_)
        GlobalFree(path_);
    path_ = nullptr;
}

bool CRes::take(const WCHAR* path) {
    drop();
    path_ = static_cast<WCHAR*>(GlobalAlloc(GPTR, 260 * sizeof(WCHAR)));
    if (!path_)
        return false;
    SafeStrCopyW(path_, 260, path);
    module_ = LoadLibraryExW(path_, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    return module_ != nullptr;
}

void CRes::build(const WCHAR* printerName, const WCHAR* driverName, HANDLE printer, Kind kind) {
    if (!printerName || !driverName)
        return;
    std::unique_ptr<CFlnx> reader(new (std::nothrow) CFlnx);
    if (!reader)
        return;
    HANDLE opened = nullptr;
    if (!printer) {
        if (!OpenPrinterW(const_cast<WCHAR*>(printerName), &opened, nullptr))
            return;
        printer = opened;
    }
    reader->Attach(printerName, driverName, printer);
    WCHAR path[260] = {};
    auto tryKey = [&](WORD key) { return reader->GetModuleName(printer, path, 260, key) && take(path); };
    bool loaded = false;
    if (kind == Kind::Common) {
        loaded = tryKey(kCommonKey);
    } else if (kind == Kind::PrintTicket) {
        const bool match = reader->IsUiLanguageMatch(printer) != 0;
        loaded = tryKey(kPrintTicketKeys[match ? 0 : 1]) || tryKey(kPrintTicketKeys[match ? 1 : 0]);
    }
    // The language module serves the others when their key is missing or its file does not load.
    if (!loaded && reader->GetUiResourceModuleName(path, 260))
        take(path);
    if (opened)
        ClosePrinter(opened);
}

int CRes::GetBitmapColorBits(int id) const {
    if (!module_)
        return 0;
    HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(id), RT_BITMAP);
    HGLOBAL loaded = found ? LoadResource(module_, found) : nullptr;
    const auto* header = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    if (!header || SizeofResource(module_, found) < 16)
        return 0;
    WORD bits = 0;
    std::memcpy(&bits, header + 14, sizeof bits);
    return bits;
}

COXDependLangRes::COXDependLangRes(const WCHAR* printerName, const WCHAR* driverName, HANDLE printer) {
    build(printerName, driverName, printer, Kind::Language);
}

COXCommonRes::COXCommonRes(const WCHAR* printerName, const WCHAR* driverName, HANDLE printer) {
    build(printerName, driverName, printer, Kind::Common);
}

COXPrintTicketRes::COXPrintTicketRes(const WCHAR* printerName, const WCHAR* driverName, HANDLE printer) {
    build(printerName, driverName, printer, Kind::PrintTicket);
}

COXRes::COXRes(const WCHAR* printerName, const WCHAR* driverName, HANDLE printer) {
    if (!printerName || !driverName)
        return;
    language_ = new (std::nothrow) COXDependLangRes(printerName, driverName, printer);
    if (!language_)
        return;
    common_ = new (std::nothrow) COXCommonRes(printerName, driverName, printer);
    if (!common_)
        return;
    printTicket_ = new (std::nothrow) COXPrintTicketRes(printerName, driverName, printer);
    if (!printTicket_)
        return;
    printerName_ = new (std::nothrow) WCHAR[260]();
    driverName_ = new (std::nothrow) WCHAR[260]();
    if (printerName_)
        SafeStrCopyW(printerName_, 260, printerName);
    if (driverName_)
        SafeStrCopyW(driverName_, 260, driverName);
}

COXRes::~COXRes() {
    delete printTicket_;
    delete common_;
    delete language_;
    delete[] printerName_;
    delete[] driverName_;
}

HBITMAP COXRes::LoadBitmap(int id) const {
    if (!language_ || !common_ || !common_->Module())
        return nullptr;
    return ::LoadBitmapW(common_->Module(), MAKEINTRESOURCEW(id));
}

INT_PTR COXRes::DialogBoxParam(int templateId, HWND owner, DLGPROC procedure, LPARAM parameter) const {
    if (!language_ || !common_ || !language_->Module())
        return -1;
    return ::DialogBoxParamW(language_->Module(), MAKEINTRESOURCEW(templateId), owner, procedure, parameter);
}

COLORREF COXRes::GetMaskColor(int bitmapId) const {
    if (!language_ || !common_)
        return kDefaultMaskColor;
    for (int id : kTrueColorMaskIds)
        if (id == bitmapId)
            return common_->GetBitmapColorBits(bitmapId) > 8 ? kTrueColorMaskColor : kDefaultMaskColor;
    return kDefaultMaskColor;
}

int COXRes::LoadPrintTicketString(int kind, WCHAR* buffer) const {
    return printTicket_ ? loadByKind(printTicket_->Module(), kOrientationStrings, kind, buffer) : 0;
}

int COXRes::LoadPrintTicketString2(int kind, WCHAR* buffer) const {
    return printTicket_ ? loadByKind(printTicket_->Module(), kCollateStrings, kind, buffer) : 0;
}
