/*
 * Answers questions about the paper source and paper size held in the settings, and writes a
 * chosen paper back. The utility methods first take the settings from Valid() and give up when it
 * answers null. Papers are addressed by id or by list index; PaperIdOf and IndexOf translate
 * between the two, and Dimensions and Margins build on IndexOf. SelectPaper compares the listed
 * size with the request, turns to the custom size where they differ, and then sets the index.
 */
#include "printticket/pt_utilities.h"

#include <algorithm>
#include <cstdlib>

#include "c_data.h"
#include "c_data_rules_util.h"

namespace vkr::pt {

namespace {

// Model sizes are in 1/360 inch; a user paper is in 0.1 mm with unit flag 0x1, else in 0.01 inch.
// Sizes of user files and DEVMODEs are held within the settings' size limit, so that microns fit 32 bits.
int bounded(int v) {
    return static_cast<int>(std::clamp<int64_t>(v, -rules::kSizeLimit, rules::kSizeLimit));
}
// A hundredth of an inch is 2.54 tenths of a millimetre, so 850 becomes 2159. A value already in
// 0.1 mm needs just the bound.
int userTenthMm(const UserMediaRecord& m, int v) {
    return (m.unit & 1) ? bounded(v) : rules::scaled(v, 254, 50, 100);
}

// Unit conversions can leave sizes a rounding step apart, so each side may be off by 1: 2100
// matches 2101 but not 2102.
bool within1(const int a[2], const int b[2]) {
    return std::abs(a[0] - b[0]) <= 1 && std::abs(a[1] - b[1]) <= 1;
}

} // namespace

uint32_t CurrentSourceFlags(CData& s) {
    int v = 0;
    return s.GetPaperSourceAt8(static_cast<WORD>(s.GetDevMode()->pvPaperSourceIndex), &v) ? uint32_t(v) : 0u;
}

CData* COXInkUtilityBase::Valid() const {
    return settings_ && settings_->IsValid() ? settings_ : nullptr;
}

HRESULT COXInkBinUtility::CurrentSourceId(int* id) const {
    CData* s = Valid();
    if (!s || !id)
        return E_FAIL;
    *id = s->GetDevMode()->dmPublic.dmDefaultSource;
    return S_OK;
}

bool COXInkBinUtility::IsSpecialSource(int sourceId) const {
    CData* s = Valid();
    if (!s)
        return false;
    // The first record with this id decides; later ones with the same id are not looked at, and an
    // unknown id counts as not special.
    for (int i = 0, n = rules::sourceCount(*s); i < n; ++i)
        if (const uint8_t* r = rules::record(*s, 3, i); r && rules::s16(r, 0) == sourceId)
            return (rules::u32(r, 8) & (0x400000 | 0x40000)) != 0;
    return false;
}

bool COXInkBinUtility::IsCurrentSourceSpecial() const {
    CData* s = Valid();
    return s && (CurrentSourceFlags(*s) & (0x400000 | 0x40000)) != 0;
}

HRESULT COXInkPaperSizeUtility::ModelCount(int* count) const {
    CData* s = Valid();
    if (!s || !count)
        return E_FAIL;
    *count = rules::paperCount(*s);
    return S_OK;
}

HRESULT COXInkPaperSizeUtility::PaperIdOf(int index, int* id) const {
    CData* s = Valid();
    if (!s || !id)
        return E_FAIL;
    *id = 0;
    // Indices from n on belong to the user papers: with 40 model papers, index 42 is user paper 2,
    // counted from 0. A negative index fits neither range, and the id stays 0.
    const int n = rules::paperCount(*s);
    if (index >= 0 && index < n) {
        *id = rules::s16(rules::record(*s, 1, index), 0);
        return S_OK;
    }
    if (const UserMediaRecord* m = index >= n ? rules::userMedia(*s, index - n) : nullptr) {
        *id = m->id;
        return S_OK;
    }
    return S_FALSE;
}

HRESULT COXInkPaperSizeUtility::IndexOf(int id, int* index) const {
    CData* s = Valid();
    if (!s || !index)
        return E_FAIL;
    const int n = rules::paperCount(*s);
    // The model list is searched first, so an id present in both lists gives the model's index.
    // When neither has it, *index is left as it was.
    if (const int i = rules::modelPaperIndex(*s, id); i >= 0) {
        *index = i;
        return S_OK;
    }
    for (int j = 0, u = rules::userMediaCount(*s); j < u; ++j)
        if (const UserMediaRecord* m = rules::userMedia(*s, j); m && m->id == id) {
            *index = n + j;
            return S_OK;
        }
    return S_FALSE;
}

bool COXInkPaperSizeUtility::IsUserPaperId(int id) const {
    CData* s = Valid();
    if (!s)
        return false;
    for (int j = 0, u = rules::userMediaCount(*s); j < u; ++j)
        if (const UserMediaRecord* m = rules::userMedia(*s, j); m && m->id == id)
            return true;
    return false;
}

HRESULT COXInkPaperSizeUtility::CustomSize(int size[2]) const {
    CData* s = Valid();
    if (!s)
        return E_FAIL;
    const DriverDevMode& d = *s->GetDevMode();
    const bool inch = d.pvCustomUnit == 2;
    size[0] = inch ? rules::scaled(d.pvCustomWidth, 254, 50, 100) : bounded(d.pvCustomWidth);
    size[1] = inch ? rules::scaled(d.pvCustomLength, 254, 50, 100) : bounded(d.pvCustomLength);
    return S_OK;
}

HRESULT COXInkPaperSizeUtility::Dimensions(int id, int size[2]) const {
    CData* s = Valid();
    if (!s || !size)
        return E_FAIL;
    if (id == kCustomPaper)
        return CustomSize(size);
    int index = 0;
    if (HRESULT hr = IndexOf(id, &index); hr != S_OK)
        return hr;
    const int n = rules::paperCount(*s);
    if (index < n) {
        const uint8_t* r = rules::record(*s, 1, index);
        // 3060 by 3960 units of 1/360 inch are 8.5 by 11 inches, which is 2159 by 2794 here.
        size[0] = rules::toTenthMm(rules::s32(r, 8));
        size[1] = rules::toTenthMm(rules::s32(r, 12));
        return S_OK;
    }
    const UserMediaRecord* m = rules::userMedia(*s, index - n);
    if (!m)
        return S_FALSE;
    size[0] = userTenthMm(*m, m->width);
    size[1] = userTenthMm(*m, m->length);
    return S_OK;
}

HRESULT COXInkPaperSizeUtility::Margins(int id, int margins[4]) const {
    CData* s = Valid();
    if (!s || !margins)
        return E_FAIL;
    int index = 0;
    if (HRESULT hr = IndexOf(id, &index); hr != S_OK)
        return hr;
    const DriverDevMode& d = *s->GetDevMode();
    const bool second = (d.pvFlags952 & 2) != 0;
    const int n = rules::paperCount(*s);
    // The paper holds no margins itself, just the numbers of two printable-area records; flag 0x2
    // of pvFlags952 picks one. A negative number, or a record that cannot be copied, ends in
    // S_FALSE.
    int area = 0;
    if (index < n) {
        area = rules::s16(rules::record(*s, 1, index), second ? 30 : 28);
    } else if (const UserMediaRecord* m = rules::userMedia(*s, index - n)) {
        area = second ? m->value30 : m->value28;
    } else {
        return S_FALSE;
    }
    int32_t m[4] = {};
    if (area < 0 || !s->CopyPrintableAreaRecord(static_cast<WORD>(area), m, sizeof m))
        return S_FALSE;
    if ((d.pvMediaFlags & 0x8) || (d.pvLayoutFlags & 0x4))
        m[0] = m[2] = 0;
    if ((d.pvMediaFlags & 0x1) || (d.pvLayoutFlags & 0x4))
        m[1] = m[3] = 0;
    if (d.pvFlags952 & 1) {
        // Both sides of a pair take the larger margin, which centres the printable area: top 120
        // and bottom 200 become 200 and 200.
        m[0] = m[2] = std::max(m[0], m[2]);
        m[1] = m[3] = std::max(m[1], m[3]);
    }
    // Turned by 180 degrees, or mirrored, but not both: the opposite sides trade places.
    if (((d.pvLayoutFlags & 0x100) != 0) != ((d.pvLayoutFlags & 0x800) != 0)) {
        std::swap(m[0], m[2]);
        std::swap(m[1], m[3]);
    }
    // Output reduced to another paper: the page has no margins of its own.
    if (d.pvPaperFlags & (0x2 | 0x8))
        std::fill(m, m + 4, 0);
    for (int i = 0; i < 4; ++i)
        margins[i] = rules::toTenthMm(m[i]);
    return S_OK;
}

HRESULT COXInkPaperSizeUtility::PaperLimits(Limits* out) const {
    CData* s = Valid();
    if (!s || !out)
        return E_FAIL;
    // The source limits in 0.1 mm, whatever unit the settings display.
    const DWORD units = s->GetMetricUnits();
    if (units == 0)
        s->SetMetricUnits(1);
    SourceSize limits{};
    const int found = s->GetSourceSizeLimits(&limits);
    // The unit is put back before the result is looked at, so a failed query leaves the setting as
    // it was found.
    if (units == 0)
        s->SetMetricUnits(0);
    int custom[2] = {};
    if (!found || CustomSize(custom) != S_OK)
        return E_FAIL;
    *out = {bounded(limits.maxWidth),
            bounded(limits.maxLength),
            bounded(limits.minWidth),
            bounded(limits.minLength),
            custom[0],
            custom[1]};
    return S_OK;
}

HRESULT COXInkPaperSizeUtility::SelectPaper(int index, const int request[2]) {
    CData* s = Valid();
    if (!s || !request)
        return E_FAIL;
    int id = 0;
    bool custom = PaperIdOf(index, &id) != S_OK || id == kCustomPaper;
    if (!custom) {
        int size[2] = {};
        custom = Dimensions(id, size) != S_OK || !within1(size, request);
    }
    if (custom) {
        int size[2] = {};
        // With a negative side the request is not used; the current custom size is kept and
        // written back in 0.1 mm.
        if (request[0] < 0 || request[1] < 0) {
            if (HRESULT hr = CustomSize(size); hr != S_OK)
                return hr;
        } else {
            Limits l{};
            if (HRESULT hr = PaperLimits(&l); hr != S_OK)
                return hr;
            // A request of 3500 against a maximum of 3294 gives 3294. The lower limit is applied
            // last and wins if the two ever cross.
            size[0] = std::max(l.minWidth, std::min(request[0], l.maxWidth));
            size[1] = std::max(l.minHeight, std::min(request[1], l.maxHeight));
        }
        // The pair is in 0.1 mm, and CustomSize would convert it again if unit 2 were still set.
        // Failures above return before these setters, so paper and custom size are then unchanged.
        s->SetCustomSizeUnit(1);
        const LONG pair[2] = {size[0], size[1]};
        s->SetCustomSize(pair);
    }
    s->ChangePaperIndex(index);
    return S_OK;
}

bool COXInkPaperSizeUtility::SizeMatches(int id, const int size[2]) const {
    CData* s = Valid();
    int own[2] = {};
    if (!s || !size || s->GetDevMode()->dmPublic.dmPaperSize != id || Dimensions(id, own) != S_OK)
        return false;
    // The id is known to be the selected paper by now. Custom and user papers are also compared by
    // size, while a model paper is accepted by its id alone.
    if (id == kCustomPaper || IsUserPaperId(id))
        return within1(own, size);
    return rules::modelPaperIndex(*s, id) >= 0;
}

} // namespace vkr::pt
