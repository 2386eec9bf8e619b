// The tagged extensions every page hands Halftoner: tone curve and calibration files named in the
// registry, table sets and a data file named by the page record, and adjustment values.
#pragma once

#include "band_records.h"
#include "ht_records.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace bandout {

// A whole file in a zero-filled global memory block, freed with the holder.
struct GlobalFileDeleter {
    void operator()(uint8_t* bytes) const;
};
struct FileBytes {
    std::unique_ptr<uint8_t, GlobalFileDeleter> bytes;
    uint32_t size = 0;
    explicit operator bool() const { return bytes != nullptr; }
};

// Reads a file whole (no sharing, existing file); empty when it cannot be opened, sized, allocated
// (an empty file too) or read.
FileBytes ReadWholeFile(const char* path);

class CTUNA {
public:
    // Kind 1 the tone curve ("TonFN"), kind 2 the calibration ("CalFN") under HKLM\`keyPath`, when
    // "Flag" has the kind's bit. A file the registry names but that cannot be read shows message 101
    // (tone curve) or 1 (calibration) through `showMessage`, which may be null.
    static FileBytes GetToneCurvePointer(const char* keyPath, int kind,
                                         const std::function<void(int)>& showMessage = {});
};

// What one build of a source's list reads besides the page record.
struct ExtensionInputs {
    const BandPageRecord* page = nullptr;
    const BandAdjustmentRecord* adjustment = nullptr; // null without one
    int adjustmentScale = 1024;
    bool split = false;        // item 12001 is 2 and bit 1 of item 12003 is set
    bool inkConfigOne = false; // item 11016 (the colour mode when -1) is 1
};

// The files of one page processor and the lists of its sources.
class ExtensionLists {
public:
    // Builds the list of one source; null when no extension can apply. The registry files are tried in
    // the first build only (their entries go into every later list too), the +80 file until one read
    // succeeds. `message` shows a failure text at most once per page processor.
    const halftone::HalftoneExtensionList* Build(int source, const ExtensionInputs& in,
                                                 int32_t sourceParameter,
                                                 const std::function<void(int)>& message);

    const FileBytes& ToneCurve() const { return tone_; }
    const FileBytes& Calibration() const { return calibration_; }
    const FileBytes& DataFile() const { return dataFile_; }

private:
    struct List {
        std::vector<uint8_t> storage;
        int32_t parameter = 0;
    };
    List lists_[2];
    FileBytes tone_, calibration_, dataFile_;
    bool registryTried_ = false;
    int32_t extension_ = 0, adjustmentValue_ = 0;
    int32_t record769_[5] = {};
};

} // namespace bandout
