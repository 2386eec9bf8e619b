// The driver side of single keywords: each handler reads and writes one setting and prepares what
// the keyword publishes in PrintCapabilities.
#pragma once

#include <string>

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

}  // namespace vkr::pt
