// The optional second raster library of a job: loaded beside the raster stage, started after it with a
// data file, called at every page start, and handed to halftoning as its table-refresh callback.
#pragma once

#include "band_records.h"
#include "irac_records.h"
#include "module_binding.h"
#include "tone_curves.h"

#include "ht_records.h"

#include <cstdint>
#include <memory>

namespace bandout {

// +192 of the job record.
struct SecondRasterRecord {
    int32_t version;
    const char* fileName; // +8
    const char* dataPath; // +16
};
static_assert(sizeof(SecondRasterRecord) == 24);

// What the second library's job start receives beside its handle.
struct SecondRasterJob {
    const uint8_t* fileData = nullptr; // the data file, whole
    uint32_t fileBytes = 0;
    int32_t verticalSize = 0; // vertical ratio x the raster page's lines
    int32_t variant = 0;      // the raster stage's mode variant
    int32_t flag = 0;         // 1 when bit 2 of job flags word 1 is clear
    int32_t media = 0;        // print-mode item 10000
};

class SecondRasterModule {
public:
    // Throws TextException(kLibraryException) when it cannot be loaded, the code -103 when an entry is
    // missing.
    explicit SecondRasterModule(const SecondRasterRecord& record);
    ~SecondRasterModule();
    SecondRasterModule(const SecondRasterModule&) = delete;
    SecondRasterModule& operator=(const SecondRasterModule&) = delete;

    // After the raster job has started: 0, -100 (no data file, or started already), -102 (no primary
    // handle, work record or IRAC_GetValue), or the library's code c as -c - 5000.
    int Start(IracJob* primary, FARPROC getValue, const SecondRasterJob& values,
              const IracAllocatorTable& table);
    // At every page start: 0, -104 without a job, or its code (the job is then ended).
    int StartPage();
    // Ends the job when it runs and frees the data file.
    void End();

    halftone::HtTableRefreshCallback Refresh() const {
        return reinterpret_cast<halftone::HtTableRefreshCallback>(entries_.refresh);
    }
    void* Handle() const { return handle_; }

private:
    std::string path_;
    ModuleSet set_;
    SecondRasterEntries entries_{};
    uint8_t work_[16] = {};
    FileBytes file_;
    SecondRasterJob job_;
    IracAllocatorTable table_{};
    void* handle_ = nullptr;
};

// A second-library code as the band writer reports it.
constexpr int SecondRasterCode(int32_t code) {
    return code > 0 ? -code - 5000 : code;
}

} // namespace bandout
