// A byte stream sent to a printer as one raw spooler job.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

class CRawPrintJob {
public:
    static constexpr size_t kBufferSize = 2048;

    CRawPrintJob() = default;
    ~CRawPrintJob();
    CRawPrintJob(const CRawPrintJob&) = delete;
    CRawPrintJob& operator=(const CRawPrintJob&) = delete;

    // Opens the printer and starts the job and its page; false when any step failed.
    bool Open(const WCHAR* printerName, const WCHAR* documentName);
    // Buffers the bytes; whole buffer-sized pieces of a large write go to the spooler directly.
    bool Write(const void* data, size_t size);
    // Flushes the rest, ends the page and the job and closes the printer; true only when every step of
    // the job succeeded.
    bool Close();

    // The whole job in one call.
    static bool Send(const WCHAR* printerName, const WCHAR* documentName, const void* data, size_t size);

private:
    bool flush();
    bool writeDirect(const uint8_t* data, size_t size);

    HANDLE printer_ = nullptr;
    bool docStarted_ = false, pageStarted_ = false, ok_ = false;
    uint8_t buffer_[kBufferSize] = {};
    size_t used_ = 0;
};
