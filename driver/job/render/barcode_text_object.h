// Barcode text: the page object of text drawn in a barcode font, the image builder that has the barcode
// manager draw its symbol, and the combiner that joins pieces of one barcode on one line.
#pragma once

#include "barcode_request.h"
#include "page_objects.h"

#include <windows.h>

#include <cstdint>
#include <vector>

struct BarcodeFontEntry;
struct RecordPlace;

inline constexpr int32_t kBarcodeTextMax = 65534;

// Options of an entry; false from Known for a type outside the table.
struct BarcodeEntryOptions {
    bool known;
    int32_t composite;
    int32_t code128;
};
BarcodeEntryOptions BarcodeOptionsOf(const BarcodeFontEntry& entry);

class BarcodeImageBuilder {
public:
    explicit BarcodeImageBuilder(bool wide) : wide_(wide) {}
    void SetWide(bool wide) { wide_ = wide; }
    ~BarcodeImageBuilder();
    BarcodeImageBuilder(const BarcodeImageBuilder&) = delete;
    BarcodeImageBuilder& operator=(const BarcodeImageBuilder&) = delete;

    // Fills the request from the entry; false for an empty entry or an unknown type.
    bool BuildRequest(const JobContext* job, const BarcodeFontEntry& entry);
    // Splits and narrows the text; false when it is too long.
    bool PrepareText(const char16_t* text, int32_t count, bool inputMode, bool composite, bool code128);
    int32_t Make(JobContext* job);
    void SymbolSize(const JobContext* job, int32_t& width, int32_t& height) const;
    int32_t Draw(JobContext* job, int32_t left, int32_t top);

    const BarcodeManagerRequest& Request() const { return request_; }
    const BarcodeLinearParams& Linear() const { return linear_; }
    const BarcodeTwoDParams& TwoD() const { return twoD_; }
    const BarcodeMatrixParams& Matrix() const { return matrix_; }
    const std::vector<uint8_t>& LinearData() const { return data_; }
    const std::vector<uint8_t>& CompositeData() const { return composite_; }
    int32_t lastResult = 0;

private:
    void freeImage();
    void log(JobContext* job, int32_t success);
    bool wide_;
    BarcodeManagerRequest request_{};
    BarcodeLinearParams linear_{};
    BarcodeTwoDParams twoD_{};
    BarcodeMatrixParams matrix_{};
    std::vector<uint8_t> data_, composite_;
    BITMAPINFOHEADER info_{};
    const uint8_t* pixels_ = nullptr; // colour table and pixels inside the manager's image
    std::vector<uint8_t> block_, record_, source_;
};

class BarcodeTextObject final : public PageObject {
public:
    BarcodeTextObject(uint64_t offset, SpoolStore** store, JobContext* job, uint32_t length, uint32_t flags);
    BarcodeTextObject(const uint8_t* record, JobContext* job, uint32_t length, uint32_t flags);
    void Construct();
    int32_t Prepare() override;
    int32_t Play() override;
    void SetText(int32_t active, const int32_t b[4], uint16_t font, int32_t count, const char16_t* units);

    bool Wide() const { return wide_; }
    uint16_t fontId = 0;
    std::vector<char16_t> text;
    uint8_t glyphKind = 3;
    int32_t active = 0;
    int32_t success = 1;
    BarcodeImageBuilder builder;

private:
    bool wide_;
};

// Barcode text runs joined per font slot and line.
struct BarcodeTextRun {
    BarcodeTextObject* owner;
    uint32_t bucket;
    int32_t left, top, right, bottom;
    std::vector<char16_t> text;
    int32_t allowance;
};

class BarcodeRunCombiner {
public:
    static constexpr uint32_t kBuckets = 60;
    int32_t AddRun(uint32_t bucket, BarcodeTextObject* owner, const int32_t b[4], int32_t count,
                   const char16_t* text, int32_t allowance);
    void Combine();
    // Activates the owner of every joined run.
    void Activate();
    const std::vector<BarcodeTextRun>& Output() const { return out_; }

private:
    std::vector<BarcodeTextRun> buckets_[kBuckets];
    std::vector<BarcodeTextRun> out_;
};

// The factory's object for records 0x21 and 0x22; null for a failed allocation.
PageObject* BuildBarcodeTextObject(JobContext* job, const RecordPlace& where, uint32_t length,
                                   uint32_t flags);

// The page build's barcode steps: each barcode object met, then the joining once the page is built.
void CollectBarcodeText(PageRenderer* r, PageObject* object);
void CombineBarcodeText(PageRenderer* r);
