// Previewhost's side of a previewed job's shared memory: the control block, its two mutexes, the page
// headers and page items the job publishes, and the running marker the preview holds.
#pragma once

#include "preview_job.h"

#include <windows.h>

#include <cstdint>
#include <string>

class CPreviewSharedMemory {
public:
    // Opens the job's objects under its full name (the global namespace unless plain); the control
    // block is only opened, never created.
    CPreviewSharedMemory(const std::u16string& jobName, bool plain);
    ~CPreviewSharedMemory();
    CPreviewSharedMemory(const CPreviewSharedMemory&) = delete;
    CPreviewSharedMemory& operator=(const CPreviewSharedMemory&) = delete;

    bool IsOpen() const { return mapping_ != nullptr; }
    const std::u16string& Name() const { return name_; }
    // Writes the preview's decision (and -1 as the job state) under the control mutex; the old decision,
    // 0 when the block is not open.
    uint32_t SetPreviewState(uint32_t state);
    // The job state when the control mutex is free now; 0 otherwise.
    int32_t ReadJobState();
    uint32_t GetPageItemCount();
    uint32_t IsSpoolComplete();
    // Item n (from 1) whole into buffer: false for an unpublished index, an item that cannot be opened,
    // one whose first word does not cover its fixed part or lies past its view, and one larger than
    // size, whose size is then reported in size.
    bool ReadDataItem(uint32_t n, void* buffer, uint32_t* size);
    bool ReadPageItem(uint32_t n, void* buffer, uint32_t* size);
    bool MarkRunning();
    void ReleaseRunning();
    void Close();

private:
    uint32_t controlWord(size_t offset);
    bool readItem(bool page, uint32_t n, void* buffer, uint32_t* size);

    CRITICAL_SECTION lock_;
    std::u16string name_;
    HANDLE mapping_ = nullptr;
    uint8_t* control_ = nullptr;
    HANDLE controlMutex_ = nullptr;
    HANDLE commandMutex_ = nullptr;
    HANDLE running_ = nullptr;
    PreviewUserSecurity security_;
};
