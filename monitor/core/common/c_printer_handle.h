// A printer opened for use, closed with its holder.
#pragma once

#include <windows.h>
#include <winspool.h>

class CPrinterHandle {
public:
    CPrinterHandle() = default;
    CPrinterHandle(const CPrinterHandle&) = delete;
    CPrinterHandle& operator=(const CPrinterHandle&) = delete;
    virtual ~CPrinterHandle();

    // OpenPrinterW's result; the handle goes to out and stays held by the object.
    BOOL Open(const WCHAR* printerName, HANDLE* out);
    void Close();
    HANDLE Get() const { return m_printer; }

private:
    HANDLE m_printer = nullptr;
};
