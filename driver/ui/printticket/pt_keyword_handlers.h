// The driver side of single keywords: each handler reads and writes one setting and prepares what
// the keyword publishes in PrintCapabilities.
#pragma once

#include <string>
#include <vector>

#include "printticket/pt_ink_handler.h"

namespace vkr::pt {

class IOemKeywordHandler {
public:
    virtual ~IOemKeywordHandler() = default;
    virtual HRESULT Prepare() = 0;
    virtual HRESULT SetValue(int value, const void* extra) = 0;
    virtual HRESULT GetValue(int* value) = 0;
    virtual HRESULT ValueToOption(int value, PtKeywordKey* option) = 0;
    virtual HRESULT OptionToValue(const PtKeywordKey& option, int* value) = 0;
};

class COXInkKeywordHandler : public IOemKeywordHandler {
public:
    // E_INVALIDARG without an owner.
    explicit COXInkKeywordHandler(COXInkHandler* owner) : owner_(owner) {}
    HRESULT SetValue(int, const void*) override { return S_OK; }
    HRESULT GetValue(int*) override { return S_OK; }
    HRESULT ValueToOption(int, PtKeywordKey*) override { return S_OK; }
    HRESULT OptionToValue(const PtKeywordKey&, int*) override { return S_OK; }

protected:
    // The owner's settings, built when first needed; null when they cannot be.
    CData* Settings();
    COXInkHandler* owner_;
    bool prepared_ = false;
};

class COXInkJobCopiesAllDocuments final : public COXInkKeywordHandler {
public:
    using COXInkKeywordHandler::COXInkKeywordHandler;
    static constexpr int kMaximum = 9999, kMinimum = 1, kDefault = 1;
    HRESULT Prepare() override;
    // Clamped to 1..9999.
    HRESULT SetValue(int value, const void* extra) override;
    HRESULT GetValue(int* value) override;
    const std::u16string& DisplayName() const { return displayName_; }

private:
    std::u16string displayName_;
};

struct KeywordOption {
    int value;
    int constraint;  // a value of the constraint table; 1 is "None"
    std::u16string displayName;
};

// A handler of a Feature with options: its selection type, display name and the options it offers.
class COXInkFeatureHandler : public COXInkKeywordHandler {
public:
    COXInkFeatureHandler(COXInkHandler* owner, PtTableId table) : COXInkKeywordHandler(owner), table_(table) {}
    HRESULT ValueToOption(int value, PtKeywordKey* option) override;
    HRESULT OptionToValue(const PtKeywordKey& option, int* value) override;
    int SelectionType() const { return 1; }
    const std::u16string& DisplayName() const { return displayName_; }
    const std::vector<KeywordOption>& Options() const { return options_; }

protected:
    std::u16string displayName_;
    std::vector<KeywordOption> options_;

private:
    PtTableId table_;
};

class COXInkPageOrientation final : public COXInkFeatureHandler {
public:
    explicit COXInkPageOrientation(COXInkHandler* owner) : COXInkFeatureHandler(owner, kTableOrientation) {}
    HRESULT Prepare() override;
    // 1 portrait, 2 landscape; 3 and 4 are those turned by 180 degrees where the settings allow it.
    HRESULT SetValue(int value, const void* extra) override;
    HRESULT GetValue(int* value) override;

private:
    bool RotationAllowed(CData& s);
};

class COXInkJobCollateAllDocuments final : public COXInkFeatureHandler {
public:
    explicit COXInkJobCollateAllDocuments(COXInkHandler* owner) : COXInkFeatureHandler(owner, kTableCollate) {}
    HRESULT Prepare() override;
    HRESULT SetValue(int value, const void* extra) override;
    HRESULT GetValue(int* value) override;
};

struct MediaSizeOption {
    int paperId;
    int constraint;
    std::u16string displayName;
    int width, height;  // 0.1 mm
};

// PageMediaSize: the model's papers and the user's own, offered for the current source.
class COXInkPageMediaSize final : public COXInkKeywordHandler {
public:
    explicit COXInkPageMediaSize(COXInkHandler* owner) : COXInkKeywordHandler(owner) {}
    HRESULT Prepare() override;
    // extra: the requested {width, height} in 0.1 mm; S_FALSE for a paper that is not offered.
    HRESULT SetValue(int value, const void* extra) override;
    HRESULT GetValue(int* value) override;
    // A user paper the table does not name is "OXUserDefinePaper" and its id, privately.
    HRESULT ValueToOption(int value, PtKeywordKey* option) override;
    // Throws when a name outside the table leaves no number to read.
    HRESULT OptionToValue(const PtKeywordKey& option, int* value) override;
    int SelectionType() const { return 1; }
    const std::u16string& DisplayName() const { return displayName_; }
    const std::vector<MediaSizeOption>& Options() const { return options_; }
    // The paper-size utility, made when first needed; null when it cannot be.
    COXInkPaperSizeUtility* PaperSizes();

private:
    bool Offered(int index);

    std::u16string displayName_;
    std::vector<MediaSizeOption> options_;
};

// PageImageableSize: the current paper and its printable area, in microns.
class COXInkPageImageableSize final : public COXInkKeywordHandler {
public:
    explicit COXInkPageImageableSize(COXInkHandler* owner) : COXInkKeywordHandler(owner) {}
    HRESULT Prepare() override;
    struct Area {
        int mediaWidth, mediaHeight, originX, originY, extentWidth, extentHeight;
    };
    const Area& Values() const { return area_; }

private:
    Area area_{};
};

}  // namespace vkr::pt
