// The resource holder of one printer: the language-dependent UI resource module, the common UI resource
// module and the print-ticket resource module, each loaded as a data file; and, for a property sheet, the
// compstui handle, callback and the handles of the pages it added.
#pragma once

#include <windows.h>
#include <compstui.h>

// One resource module loaded as a data file; null module and path when none was found or loaded.
class CRes {
public:
    CRes() = default;
    virtual ~CRes();
    CRes(const CRes&) = delete;
    CRes& operator=(const CRes&) = delete;

    HINSTANCE Module() const { return module_; }
    const WCHAR* Path() const { return path_; }
    // biBitCount of bitmap resource `id`, 0 when it is missing.
    int GetBitmapColorBits(int id) const;

protected:
    // The kinds differ in the module keys they try, in order; the language module is the last resort.
    enum class Kind { Language, Common, PrintTicket };
    void build(const WCHAR* printerName, const WCHAR* driverName, HANDLE printer, Kind kind);

private:
    bool take(const WCHAR* path);
    void drop();

    HINSTANCE module_ = nullptr;
    WCHAR* path_ = nullptr; // 260 characters of global memory
};

class COXDependLangRes : public CRes {
public:
    COXDependLangRes(const WCHAR* printerName, const WCHAR* driverName, HANDLE printer);
};

class COXCommonRes : public CRes {
public:
    COXCommonRes(const WCHAR* printerName, const WCHAR* driverName, HANDLE printer);
};

class COXPrintTicketRes : public CRes {
public:
    COXPrintTicketRes(const WCHAR* printerName, const WCHAR* driverName, HANDLE printer);
};

inline constexpr int kDocumentPageCount = 4;

class COXRes {
public:
    COXRes(const WCHAR* printerName, const WCHAR* driverName, HANDLE printer);
    virtual ~COXRes();
    COXRes(const COXRes&) = delete;
    COXRes& operator=(const COXRes&) = delete;

    HINSTANCE LanguageModule() const { return language_ ? language_->Module() : nullptr; }
    HINSTANCE CommonModule() const { return common_ ? common_->Module() : nullptr; }
    HINSTANCE PrintTicketModule() const { return printTicket_ ? printTicket_->Module() : nullptr; }
    const COXDependLangRes* Language() const { return language_; }
    const COXCommonRes* Common() const { return common_; }
    const COXPrintTicketRes* PrintTicket() const { return printTicket_; }
    // Kept once all three module objects exist; "" before that.
    const WCHAR* PrinterName() const { return printerName_ ? printerName_ : u""; }
    const WCHAR* DriverName() const { return driverName_ ? driverName_ : u""; }

    HBITMAP LoadBitmap(int id) const;
    INT_PTR DialogBoxParam(int templateId, HWND owner, DLGPROC procedure, LPARAM parameter) const;
    COLORREF GetMaskColor(int bitmapId) const;
    int LoadPrintTicketString(int kind, WCHAR* buffer) const;
    int LoadPrintTicketString2(int kind, WCHAR* buffer) const;

    // The sheet's compstui binding and its pages, in adding order (General, Options, Driver Utilities,
    // Printer Utilities).
    PFNCOMPROPSHEET callback = nullptr;
    HANDLE sheet = nullptr;
    LONG_PTR pages[kDocumentPageCount] = {};
    int hasHelp = 1;

private:
    COXDependLangRes* language_ = nullptr;
    COXCommonRes* common_ = nullptr;
    COXPrintTicketRes* printTicket_ = nullptr;
    WCHAR* printerName_ = nullptr;
    WCHAR* driverName_ = nullptr;
};
