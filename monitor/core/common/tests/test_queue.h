// One printer queue of the VK-R2200 driver on the test machine, printing to FILE:; the driver's data file
// is named as given (a file of the driver folder).
#pragma once

#include <winspool.h>

inline HANDLE AddTestQueue(const char16_t* name, const char16_t* dataFile = u"VKR22.DAT") {
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = const_cast<LPWSTR>(u"VK-R2200");
    d.pEnvironment = const_cast<LPWSTR>(u"Windows x64");
    d.pDriverPath = const_cast<LPWSTR>(u"UNIDRV.DLL");
    d.pDataFile = const_cast<LPWSTR>(dataFile);
    d.pConfigFile = const_cast<LPWSTR>(u"");
    AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d));
    PRINTER_INFO_2W p{};
    p.pPrinterName = const_cast<LPWSTR>(name);
    p.pPortName = const_cast<LPWSTR>(u"FILE:");
    p.pDriverName = const_cast<LPWSTR>(u"VK-R2200");
    p.pPrintProcessor = const_cast<LPWSTR>(u"winprint");
    p.pDatatype = const_cast<LPWSTR>(u"RAW");
    return AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
}
