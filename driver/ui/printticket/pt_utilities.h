// Paper sources and paper sizes of the settings as the print ticket keywords need them, in 0.1 mm.
#pragma once

#include <cstdint>

#include "vkr/win/types.h"

class CData;

namespace vkr::pt {

// The flag word of the current paper source's record; 0 when it cannot be read.
uint32_t CurrentSourceFlags(CData& s);

class COXInkUtilityBase {
public:
    explicit COXInkUtilityBase(CData* settings) : settings_(settings) {}
    virtual ~COXInkUtilityBase() = default;

protected:
    // The settings when they exist and pass their validity check, else null.
    CData* Valid() const;
    CData* settings_; // the handler's, not owned
};

class COXInkBinUtility final : public COXInkUtilityBase {
public:
    using COXInkUtilityBase::COXInkUtilityBase;
    HRESULT CurrentSourceId(int* id) const;
    // A source whose record has flag 0x400000 or 0x40000.
    bool IsSpecialSource(int sourceId) const;
    bool IsCurrentSourceSpecial() const;
};

// The paper-size list: the model's papers first, then the user papers, whose indices follow them.
// Lookups answer S_OK when found and S_FALSE when not.
class COXInkPaperSizeUtility final : public COXInkUtilityBase {
public:
    static constexpr int kCustomPaper = 256;
    struct Limits {
        int maxWidth, maxHeight, minWidth, minHeight; // of the current paper source
        int customWidth, customHeight;                // the current custom size
    };
    using COXInkUtilityBase::COXInkUtilityBase;
    HRESULT ModelCount(int* count) const;
    HRESULT PaperIdOf(int index, int* id) const;
    HRESULT IndexOf(int id, int* index) const;
    bool IsUserPaperId(int id) const;
    HRESULT Dimensions(int id, int size[2]) const;
    // Left, top, right, bottom.
    HRESULT Margins(int id, int margins[4]) const;
    HRESULT PaperLimits(Limits* out) const;
    // Selects paper `index`; a custom paper, or one whose size differs from the request by more than
    // 1, takes the request as the custom size within the current source's limits.
    HRESULT SelectPaper(int index, const int request[2]);
    bool SizeMatches(int id, const int size[2]) const;

private:
    HRESULT CustomSize(int size[2]) const;
};

} // namespace vkr::pt
