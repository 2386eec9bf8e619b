// The raw spooler job of the utility dialogs: open, write through a fixed buffer, close.
#include "raw_print_job.h"

#include <winspool.h>

#include <cstring>

// Sends bytes to a printer as one spooler job, collecting small writes in a fixed buffer and
// passing large ones on in whole blocks. Open must succeed before Write takes anything, and Close
// both finishes the job and releases the printer, after a failed Open too. The first failed
// spooler write clears ok_, which makes later writes fail and keeps Close from flushing.
CRawPrintJob::~CRawPrintJob() {
    Close();
}

bool CRawPrintJob::Open(const WCHAR* printerName, const WCHAR* documentName) {
    if (printer_ != nullptr || printerName == nullptr || printerName[0] == 0)
        return false;
    if (!OpenPrinterW(const_cast<WCHAR*>(printerName), &printer_, nullptr)) {
        printer_ = nullptr;
        return false;
    }
    DOC_INFO_1W doc{};
    doc.pDocName = const_cast<WCHAR*>(documentName);
    doc.pOutputFile = nullptr;
    doc.pDatatype = const_cast<WCHAR*>(u"RAW");
    // A failure from here on leaves printer_ set, so Open refuses another call until Close has
    // run; the started flags tell Close what to end.
    docStarted_ = StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&doc)) != 0;
    pageStarted_ = docStarted_ && StartPagePrinter(printer_);
    ok_ = pageStarted_;
    used_ = 0;
    return ok_;
}

bool CRawPrintJob::writeDirect(const uint8_t* data, size_t size) {
    while (size > 0) {
        DWORD written = 0;
        if (!WritePrinter(printer_, const_cast<uint8_t*>(data), DWORD(size), &written) || written == 0 ||
            written > size) {
            ok_ = false;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool CRawPrintJob::flush() {
    const size_t n = used_;
    used_ = 0;
    return n == 0 || writeDirect(buffer_, n);
}

bool CRawPrintJob::Write(const void* data, size_t size) {
    if (!ok_ || (data == nullptr && size != 0))
        return false;
    const auto* p = static_cast<const uint8_t*>(data);
    if (used_ + size > kBufferSize) {
        if (!flush())
            return false;
        // With 100 bytes buffered and 5000 arriving, the 100 go out first to keep the order, then
        // 4096 directly, and 904 stay in the buffer.
        const size_t whole = size - size % kBufferSize;
        if (whole > 0 && !writeDirect(p, whole))
            return false;
        p += whole;
        size -= whole;
    }
    std::memcpy(buffer_ + used_, p, size);
    used_ += size;
    return true;
}

bool CRawPrintJob::Close() {
    if (printer_ == nullptr)
        return false;
    bool ok = ok_ && flush();
    if (pageStarted_ && !EndPagePrinter(printer_))
        ok = false;
    if (docStarted_ && !EndDocPrinter(printer_))
        ok = false;
    if (!ClosePrinter(printer_))
        ok = false;
    printer_ = nullptr;
    docStarted_ = pageStarted_ = ok_ = false;
    used_ = 0;
    return ok;
}

bool CRawPrintJob::Send(const WCHAR* printerName, const WCHAR* documentName, const void* data, size_t size) {
    CRawPrintJob job;
    const bool opened = job.Open(printerName, documentName);
    const bool written = opened && job.Write(data, size);
    // Close comes first in the expression so that it runs even when opening or writing failed.
    return job.Close() && opened && written;
}
