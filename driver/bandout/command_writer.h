// The printer's job and page commands and the remote-mode settings around the raster data.
#pragma once

#include "band_records.h"
#include "output_buffer.h"
#include "print_mode.h"

#include <cstdint>
#include <vector>

namespace bandout {

// What `EndPage` hands over before the page end is written.
struct PageValues {
    bool abandoned = false;
    int pageCount = 0;
    int linesDrawn = 0;
    bool fill = false;
};

class CommandWriter {
public:
    // Refuses (TextException kParameterException) resolutions below 1 and a negative raw remote
    // block length, before anything divides by them. `names` and `adjustment` may be null.
    CommandWriter(const PrintModeSettings& mode, const BandOptionRecord& option, const BandNameRecord* names,
                  const BandAdjustmentRecord* adjustment, OutputBuffer& out);

    // Each returns 0, or -15 when a write was refused; nothing is written after a refusal.
    int WriteJobStart(bool restart);
    int WritePageStart(bool pageFlag, int trimmedLines);
    int WritePageEnd(bool pageFlag);
    int WriteJobEnd();

    void SetPageValues(const PageValues& values) { page_ = values; }

private:
    using Bytes = std::vector<uint8_t>;
    template <typename F> int guarded(F&& body);
    void jobStart(bool restart);
    void remoteSettings();
    void colourCommands();
    void pageStart(bool pageFlag, int trimmed);
    void pageEnd(bool pageFlag);
    void jobEnd();
    void lineFeedRun();
    void remoteEntry();
    void remote(const char name[3], const Bytes& params);
    void put(const Bytes& b) { out_.Append(b.data(), b.size()); }
    void zeros(size_t n) { put(Bytes(n, 0)); }

    bool a(int n) const { return (A_ >> n) & 1u; }
    bool b(int n) const { return (B_ >> n) & 1u; }
    bool c(int n) const { return (C_ >> n) & 1u; }
    bool f1(int n) const { return (job_.flags1 >> n) & 1u; }
    bool f2(int n) const { return (job_.flags2 >> n) & 1u; }
    int item(int id) const { return mode_.Item(id); }
    int unitResolution() const { return job_.printYRes == 540 ? 5760 : job_.printYRes; }
    int64_t vScale() const { return 10LL * job_.printYRes / job_.imageYRes; }
    int64_t hScale() const { return 10LL * job_.printYRes / job_.imageXRes; }

    const PrintModeSettings& mode_;
    BandJobRecord job_;
    BandOptionRecord option_;
    const BandNameRecord* names_;
    const BandAdjustmentRecord* adjustment_;
    OutputBuffer& out_;
    uint32_t A_, B_, C_;
    PageValues page_;
};

} // namespace bandout
