/*
 * Holds at most one printer handle. A valid Open closes the previous one first, so a handle given
 * out earlier must not be used after the next Open or Close.
 */
#include "c_printer_handle.h"

CPrinterHandle::~CPrinterHandle() {
    Close();
}

BOOL CPrinterHandle::Open(const WCHAR* printerName, HANDLE* out) {
    if (!printerName || !*printerName || !out)
        return FALSE;
    Close();
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    BOOL opened = OpenPrinterW(const_cast<LPWSTR>(printerName), &m_printer, &defaults);
    if (!opened)
        m_printer = nullptr;
    *out = m_printer;
    return opened;
}

void CPrinterHandle::Close() {
    if (m_printer)
        ClosePrinter(m_printer);
    m_printer = nullptr;
}
