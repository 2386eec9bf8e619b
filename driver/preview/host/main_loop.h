// Previewhost's start and main loop without its window parts: attaching to the job's shared memory while
// the spooler still holds the job, and the 200 ms passes that feed page items, close the frame when the
// job ends, and give up after six hours without a frame.
#pragma once

#include "page_feeder.h"
#include "preview_shared_memory.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Whether the spooler still knows the job: the printer opens and GetJobW level 1 asks for a buffer.
bool CheckJobExists(LPCWSTR printerName, DWORD jobId);

// The job's shared memory once it is there: the global name, again after 100 ms, then the plain name,
// as long as exists() says the job is still spooled; null when it is gone.
std::unique_ptr<CPreviewSharedMemory> AttachPreviewJob(const std::u16string& jobName,
                                                       const std::function<bool()>& exists,
                                                       const std::function<void(DWORD)>& sleep);

inline constexpr UINT kPreviewPagesMessage = 1034;
inline constexpr UINT kPreviewCloseMessage = 1045;
inline constexpr uint32_t kPassesWithoutFrame = 108000;

class PreviewMainLoop {
public:
    struct Hooks {
        std::function<HWND()> frame;                          // the preview frame, null while unknown
        std::function<void(HWND, UINT, WPARAM, LPARAM)> send; // a message to the frame
        std::function<void(DWORD)> sleep;
        std::function<DWORD()> uiExitCode; // STILL_ACTIVE while the UI thread runs
    };
    PreviewMainLoop(PreviewHostState& host, PreviewPageFeeder& feeder, Hooks hooks)
        : host_(host), feeder_(feeder), hooks_(std::move(hooks)) {}
    // Passes until the UI thread ends, the job has ended without a frame to close, or six hours went by
    // without a frame; answers the passes made.
    uint32_t Run();
    bool Closing() const { return closing_; }

private:
    PreviewHostState& host_;
    PreviewPageFeeder& feeder_;
    Hooks hooks_;
    bool closing_ = false;
};
