// The driver side of PageMediaSize and PageImageableSize.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "c_data.h"
#include "c_data_rules_util.h"
#include "printticket/pt_keyword_handlers.h"
#include "printticket/pt_tables.h"
#include "vkr/unicode.h"

namespace vkr::pt {

namespace {

constexpr int KeywordPosition(std::u16string_view name) {
    for (int i = 0; i < kKeywordCount; ++i)
        if (name == kKeywordRows[i].name)
            return i;
    return kKeywordCount;
}
constexpr int kMediaSizeAt = KeywordPosition(u"PageMediaSize");
// The offer rules hang on which keywords the walk reaches before the page size: with the input bin
// before it a paper barred for the direction in force is offered only on a special source, and with
// borderless before it never on one, so such a paper is never offered. Duplex comes after the page
// size, so its paper rule does not apply.
static_assert(KeywordPosition(u"PageInputBin") < kMediaSizeAt);
static_assert(KeywordPosition(u"PageBorderless") < kMediaSizeAt);
static_assert(KeywordPosition(u"JobDuplexAllDocumentsContiguously") > kMediaSizeAt);

constexpr std::u16string_view kUserPaperPrefix = u"OXUserDefinePaper";

} // namespace

COXInkPaperSizeUtility* COXInkPageMediaSize::PaperSizes() {
    return owner_ && owner_->EnsureUtilities() == S_OK ? owner_->PaperSizes() : nullptr;
}

bool COXInkPageMediaSize::Offered(int index) {
    CData* s = Settings();
    COXInkPaperSizeUtility* papers = PaperSizes();
    int id = 0;
    if (!s || !papers || !owner_->BinUtility() || owner_->EnsureTables() != S_OK ||
        papers->PaperIdOf(index, &id) != S_OK)
        return false;
    // The direction in force: the output paper's (kind 1) when the output is reduced to another
    // paper, else the paper's own (kind 2).
    const DriverDevMode& d = *s->GetDevMode();
    const int kind = (d.pvPaperFlags & 1) ? 1 : 2;
    WORD at = 0;
    return s->FindPaperSizeForDirection(kind, id, &at, d.pvPaperSourceIndex) ||
           s->FindUserPaperForDirection(kind, id, &at, d.pvPaperSourceIndex);
}

HRESULT COXInkPageMediaSize::Prepare() {
    CData* s = Settings();
    COXInkPaperSizeUtility* papers = PaperSizes();
    int models = 0;
    if (!s || !papers || papers->ModelCount(&models) != S_OK)
        return E_FAIL;
    displayName_ = owner_->PrintTicketString(2331);
    options_.clear();
    for (int i = 0; i < models; ++i) {
        int id = 0, size[2] = {};
        if (Offered(i) && papers->PaperIdOf(i, &id) == S_OK && papers->Dimensions(id, size) == S_OK)
            options_.push_back({id, 1, owner_->LanguageString(id), size[0], size[1]});
    }
    for (int j = 0, users = rules::userMediaCount(*s); j < users; ++j) {
        const UserMediaRecord* m = rules::userMedia(*s, j);
        int size[2] = {};
        if (m && Offered(models + j) && papers->Dimensions(m->id, size) == S_OK) {
            const auto* end = std::find(std::begin(m->name), std::end(m->name), u'\0');
            options_.push_back({m->id, 1, std::u16string(std::begin(m->name), end), size[0], size[1]});
        }
    }
    prepared_ = true;
    return S_OK;
}

HRESULT COXInkPageMediaSize::SetValue(int value, const void* extra) {
    if (!extra)
        return E_INVALIDARG;
    const int* size = static_cast<const int*>(extra);
    COXInkPaperSizeUtility* papers = PaperSizes();
    if (!papers)
        return E_FAIL;
    if (papers->SizeMatches(value, size))
        return S_OK;
    int index = 0;
    if (HRESULT hr = papers->IndexOf(value, &index); hr != S_OK)
        return hr;
    if (!Offered(index))
        return S_FALSE;
    return papers->SelectPaper(index, size);
}

HRESULT COXInkPageMediaSize::GetValue(int* value) {
    CData* s = Settings();
    if (!s || !value)
        return E_FAIL;
    *value = s->GetDevMode()->dmPublic.dmPaperSize;
    return S_OK;
}

HRESULT COXInkPageMediaSize::ValueToOption(int value, PtKeywordKey* option) {
    if (!owner_ || owner_->EnsureTables() != S_OK || !option)
        return E_FAIL;
    if (owner_->Matching()->ValueToOption(kTableMediaSize, value, option) == S_OK)
        return S_OK;
    COXInkPaperSizeUtility* papers = PaperSizes();
    if (!papers || !papers->IsUserPaperId(value))
        return E_FAIL;
    option->name = kUserPaperPrefix;
    option->name += vkr::toUtf16(std::to_string(value));
    option->ns = owner_->Keywords()->PrivateNamespace();
    return S_OK;
}

HRESULT COXInkPageMediaSize::OptionToValue(const PtKeywordKey& option, int* value) {
    if (!owner_ || owner_->EnsureTables() != S_OK || !value)
        return E_FAIL;
    if (owner_->Matching()->OptionToValue(kTableMediaSize, &option, value) == S_OK)
        return S_OK;
    // A user paper's name: the prefix's letters stripped, the rest a decimal number; the namespace is
    // not compared.
    std::u16string_view rest(option.name);
    while (!rest.empty() && kUserPaperPrefix.find(rest.front()) != std::u16string_view::npos)
        rest.remove_prefix(1);
    if (rest.empty())
        throw std::invalid_argument("a user paper option without its number");
    int id = 0;
    bool digits = false;
    size_t i = 0;
    const bool negative = rest[0] == u'-';
    for (i = negative ? 1 : 0; i < rest.size() && rest[i] >= u'0' && rest[i] <= u'9' && id < 100000000; ++i)
        id = id * 10 + (rest[i] - u'0'), digits = true;
    if (!digits)
        return E_FAIL;
    id = negative ? -id : id;
    COXInkPaperSizeUtility* papers = PaperSizes();
    if (!papers || !papers->IsUserPaperId(id))
        return E_FAIL;
    *value = id;
    return S_OK;
}

HRESULT COXInkPageImageableSize::Prepare() {
    CData* s = Settings();
    if (!s || !owner_ || owner_->EnsureUtilities() != S_OK)
        return E_FAIL;
    COXInkPaperSizeUtility* papers = owner_->PaperSizes();
    if (!owner_->BinUtility())
        return S_OK;
    const DriverDevMode& d = *s->GetDevMode();
    const int id = d.dmPublic.dmPaperSize;
    int size[2] = {}, m[4] = {};
    for (HRESULT hr : {papers->Dimensions(id, size), papers->Margins(id, m)})
        if (hr != S_OK)
            return FAILED(hr) ? hr : E_FAIL;
    // A roll printed past the paper's edges: the page grows by the printable area's extensions.
    int index = 0;
    if ((CurrentSourceFlags(*s) & 0x400000) && d.pvWord494 == 1 && papers->IndexOf(id, &index) == S_OK) {
        int area = 0;
        if (index < rules::paperCount(*s))
            area = rules::s16(rules::record(*s, 1, index), (d.pvFlags952 & 2) ? 30 : 28);
        int32_t e[4] = {};
        if (area >= 0 && s->CopyPrintableAreaRecord(static_cast<WORD>(area), e, sizeof e)) {
            size[0] += rules::toTenthMm(e[0]) + rules::toTenthMm(e[2]);
            size[1] += rules::toTenthMm(e[1]) + rules::toTenthMm(e[3]);
        }
    }
    // In 64 bits: the sizes are bounded, their sums in microns need not fit 32 bits.
    const int64_t W = size[0], H = size[1], left = m[0], top = m[1], right = m[2], bottom = m[3];
    const bool landscape = d.dmPublic.dmOrientation == 2;
    const int64_t v[6] = {landscape ? H : W,
                          landscape ? W : H,
                          landscape ? top : left,
                          landscape ? left : top,
                          landscape ? H - top - bottom : W - right - left,
                          landscape ? W - left - right : H - bottom - top};
    int* out[6] = {&area_.mediaWidth, &area_.mediaHeight, &area_.originX,
                   &area_.originY,    &area_.extentWidth, &area_.extentHeight};
    for (int i = 0; i < 6; ++i)
        *out[i] = static_cast<int>(std::clamp<int64_t>(v[i] * 100, INT32_MIN, INT32_MAX));
    prepared_ = true;
    return S_OK;
}

} // namespace vkr::pt
