/*
 * Waits by polling in two stages: AttachPreviewJob retries until the shared memory opens or the
 * job is gone, then Run checks the job state between 200 ms sleeps. Once that state calls for
 * closing, feeding stops for good and Run only waits for the UI thread or the frameless limit.
 */
#include "main_loop.h"

#include <winspool.h>

bool CheckJobExists(LPCWSTR printerName, DWORD jobId) {
    HANDLE printer = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(printerName), &printer, nullptr) || !printer)
        return false;
    DWORD needed = 0;
    const BOOL got = GetJobW(printer, jobId, 1, nullptr, 0, &needed);
    // The query with no buffer is meant to fail: this error shows the job was found. It is read
    // before ClosePrinter can overwrite it.
    const bool exists = !got && GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed > 0;
    ClosePrinter(printer);
    return exists;
}

std::unique_ptr<CPreviewSharedMemory> AttachPreviewJob(const std::u16string& jobName,
                                                       const std::function<bool()>& exists,
                                                       const std::function<void(DWORD)>& sleep) {
    for (;;) {
        auto memory = std::make_unique<CPreviewSharedMemory>(jobName, false);
        if (memory->IsOpen())
            return memory;
        memory.reset();
        sleep(100);
        memory = std::make_unique<CPreviewSharedMemory>(jobName, false);
        if (memory->IsOpen())
            return memory;
        memory = std::make_unique<CPreviewSharedMemory>(jobName, true);
        if (memory->IsOpen())
            return memory;
        if (!exists())
            return nullptr;
    }
}

uint32_t PreviewMainLoop::Run() {
    uint32_t passes = 0, frameless = 0;
    HWND closed = nullptr;
    for (;;) {
        ++passes;
        HWND frame = closed ? nullptr : hooks_.frame();
        if (!closing_) {
            const int32_t state = host_.memory.ReadJobState();
            if (state == 2 || state == 3) {
                closing_ = true;
                if (!frame)
                    return passes;
                hooks_.send(frame, kPreviewCloseMessage, 0, 0);
                // The closed frame is not looked up again, so later passes count as frameless.
                closed = frame;
                frame = nullptr;
            } else {
                feeder_.Pass(frame != nullptr);
            }
        }
        hooks_.sleep(200);
        // The count is never reset: frameless passes add up over the whole run, and 108000 of 200
        // ms make six hours.
        if (!frame && ++frameless >= kPassesWithoutFrame)
            return passes;
        if (hooks_.uiExitCode() != STILL_ACTIVE)
            return passes;
    }
}
