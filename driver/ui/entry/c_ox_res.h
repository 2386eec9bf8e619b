// The resource holder of one printer: the language-dependent UI resource module, the common UI resource
// module and the print-ticket resource module, each loaded as a data file.
#pragma once

#include "config/c_flnx.h"

class COXRes {
public:
    COXRes(const WCHAR* printerName, const WCHAR* modelName, HANDLE printer);
    virtual ~COXRes();
    COXRes(const COXRes&) = delete;
    COXRes& operator=(const COXRes&) = delete;

    // Null where a module is missing; a later module is only loaded when the earlier ones were.
    HINSTANCE LanguageModule() const { return language_; }
    HINSTANCE CommonModule() const { return common_; }
    HINSTANCE PrintTicketModule() const { return printTicket_; }
    // Kept only when all three modules exist.
    const WCHAR* PrinterName() const { return printerName_; }
    const WCHAR* ModelName() const { return modelName_; }

private:
    HINSTANCE loadAsData(const WCHAR* path);

    CFlnx flnx_;
    HINSTANCE language_ = nullptr;
    HINSTANCE common_ = nullptr;
    HINSTANCE printTicket_ = nullptr;
    WCHAR printerName_[260] = {};
    WCHAR modelName_[260] = {};
};
