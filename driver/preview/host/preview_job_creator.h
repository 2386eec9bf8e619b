// The job side of a previewed job's shared memory: the control block and its two mutexes, the page
// headers and page items published one by one (each made before its count rises), the job state and the
// end of spooling. The graphics module creates these while the job spools; tests play its part here.
#pragma once

#include "preview_job.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

class PreviewJobCreator {
public:
    explicit PreviewJobCreator(const std::u16string& fullName);
    ~PreviewJobCreator();
    PreviewJobCreator(const PreviewJobCreator&) = delete;
    PreviewJobCreator& operator=(const PreviewJobCreator&) = delete;

    bool ok() const { return mapping_ && control_ && command_; }
    // Publishes the next page header or page item as these bytes stand (their first word is the reader's
    // size); false when the item could not be made.
    bool AddHeader(const void* bytes, size_t size);
    bool AddItem(const void* bytes, size_t size);
    bool AddHeader(const PreviewPageHeader& header) { return AddHeader(&header, sizeof header); }
    bool AddPage(const std::u16string& spoolPath, bool newHeader);
    void SetJobState(int32_t state);
    void SetSpoolDone();
    // The block as it stands now.
    PreviewJobControl Read() const;
    HANDLE ControlMutex() const { return control_; }

private:
    bool publish(const std::u16string& name, const void* bytes, size_t size, size_t countOffset);
    void writeWord(size_t offset, const void* value);

    std::u16string name_;
    HANDLE mapping_ = nullptr;
    HANDLE control_ = nullptr;
    HANDLE command_ = nullptr;
    std::vector<HANDLE> items_;
    PreviewUserSecurity security_;
};
