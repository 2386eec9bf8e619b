/*
 * Carries copies, orientation and collation between print-ticket values and the driver settings,
 * and works out which options can be offered at present. The methods that touch a setting fetch
 * the settings anew through Settings(), so no handler keeps a pointer of its own. Prepare has to
 * run before display names or options are read, as it fills them from the current source and
 * duplex state. Option names are translated separately, through the owner's matching table.
 */
#include "printticket/pt_keyword_handlers.h"

#include <algorithm>

#include "c_data.h"
#include "printticket/pt_utilities.h"

namespace vkr::pt {

CData* COXInkKeywordHandler::Settings() {
    if (!owner_)
        return nullptr;
    // The result is not needed: a refused DEVMODE still leaves usable settings, and the pointer
    // and IsValid below decide.
    owner_->EnsureSettings();
    CData* s = owner_->Settings();
    return s && s->IsValid() ? s : nullptr;
}

HRESULT COXInkJobCopiesAllDocuments::Prepare() {
    if (!Settings())
        return E_FAIL;
    displayName_ = owner_->PrintTicketString(31);
    prepared_ = true;
    return S_OK;
}

HRESULT COXInkJobCopiesAllDocuments::SetValue(int value, const void*) {
    CData* s = Settings();
    if (!s)
        return E_FAIL;
    s->SetCopies(std::clamp(value, kMinimum, kMaximum));
    return S_OK;
}

HRESULT COXInkJobCopiesAllDocuments::GetValue(int* value) {
    CData* s = Settings();
    if (!s || !value)
        return E_FAIL;
    *value = s->GetCopies();
    return S_OK;
}

HRESULT COXInkFeatureHandler::ValueToOption(int value, PtKeywordKey* option) {
    // Matching() is null until the tables are built, so this check must come first.
    if (!owner_ || owner_->EnsureTables() != S_OK)
        return E_FAIL;
    return owner_->Matching()->ValueToOption(table_, value, option);
}

HRESULT COXInkFeatureHandler::OptionToValue(const PtKeywordKey& option, int* value) {
    if (!owner_ || owner_->EnsureTables() != S_OK)
        return E_FAIL;
    return owner_->Matching()->OptionToValue(table_, &option, value);
}

bool COXInkPageOrientation::RotationAllowed(CData& s) {
    return !(CurrentSourceFlags(s) & 0x800000) && !s.IsDuplexOn();
}

HRESULT COXInkPageOrientation::Prepare() {
    CData* s = Settings();
    if (!s)
        return E_FAIL;
    displayName_ = owner_->PrintTicketString(15);
    options_.clear();
    // String ids run in step with the values: 15 is the feature's name, 16 to 19 belong to values
    // 1 to 4. Without rotation the loop stops at 2.
    for (int value = 1; value <= (RotationAllowed(*s) ? 4 : 2); ++value)
        options_.push_back({value, 1, owner_->PrintTicketString(15 + value)});
    prepared_ = true;
    return S_OK;
}

HRESULT COXInkPageOrientation::SetValue(int value, const void*) {
    CData* s = Settings();
    if (!s || value < 1 || value > 4)
        return E_FAIL;
    // Value 4 becomes orientation 2 plus the rotation flag. Where rotation is not allowed the flag
    // is set to 0, so the page is plain landscape and the call still succeeds.
    s->ChangeOrientation(value > 2 ? value - 2 : value);
    if (value > 2)
        s->SetRotate180(RotationAllowed(*s) ? 1 : 0);
    return S_OK;
}

HRESULT COXInkPageOrientation::GetValue(int* value) {
    CData* s = Settings();
    if (!s || !value)
        return E_FAIL;
    // The reverse of SetValue: an orientation other than 2 counts as 1, and rotation adds 2, so
    // rotated landscape reads as 4.
    const int orientation = s->GetOrientation() == 2 ? 2 : 1;
    *value = s->IsRotate180() ? orientation + 2 : orientation;
    return S_OK;
}

HRESULT COXInkJobCollateAllDocuments::Prepare() {
    CData* s = Settings();
    if (!s)
        return E_FAIL;
    displayName_ = owner_->PrintTicketString(1);
    const KeywordOption collated{1, 1, owner_->PrintTicketString(2)}, uncollated{0, 1, owner_->PrintTicketString(3)};
    // The low four bits of the source flags can fix the choice: 3 leaves only collated, 4 only
    // uncollated. Otherwise both are offered, except that duplex drops uncollated.
    switch (CurrentSourceFlags(*s) & 15) {
    case 3: options_ = {collated}; break;
    case 4: options_ = {uncollated}; break;
    default:
        options_ = {collated};
        if (!s->IsDuplexOn())
            options_.push_back(uncollated);
    }
    prepared_ = true;
    return S_OK;
}

HRESULT COXInkJobCollateAllDocuments::SetValue(int value, const void*) {
    CData* s = Settings();
    if (!s || (value != 0 && value != 1))
        return E_FAIL;
    // With duplex on, a request for 0 is stored as 1 and still reported as success.
    s->SetCollate(s->IsDuplexOn() ? 1 : value);
    s->SetCollateBySourceKind(0);
    return S_OK;
}

HRESULT COXInkJobCollateAllDocuments::GetValue(int* value) {
    CData* s = Settings();
    if (!s || !value)
        return E_FAIL;
    *value = s->GetCollate();
    return S_OK;
}

}  // namespace vkr::pt
