#include "printticket/pt_keyword_handlers.h"

#include <algorithm>

#include "c_data.h"

namespace vkr::pt {

CData* COXInkKeywordHandler::Settings() {
    if (!owner_)
        return nullptr;
    owner_->EnsureSettings();
    CData* s = owner_->Settings();
    return s && s->IsValid() ? s : nullptr;
}

HRESULT COXInkJobCopiesAllDocuments::Prepare() {
    if (!Settings())
        return E_FAIL;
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

}  // namespace vkr::pt
