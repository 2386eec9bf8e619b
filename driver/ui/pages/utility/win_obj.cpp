#include "win_obj.h"

namespace WinObj {

void CWinObj::Register(IFormObj* form) {
    if (list_ && counter_ != 0)
        list_->Append(static_cast<int32_t>(counter_), form);
    ++counter_;
}

// Forms are told apart by their page number: unregistering a page removes every entry of that page.
void CWinObj::Unregister(IFormObj* form) {
    if (!list_ || !form)
        return;
    const int page = form->GetPageNumber();
    for (int i = 0; i < list_->GetCount();) {
        IFormObj* entry = list_->GetAt(i);
        if (entry && entry->GetPageNumber() == page)
            list_->RemoveAt(i);
        else
            ++i;
    }
}

IFormObj* CWinObj::FindByPageNumber(int number) {
    if (!list_)
        return nullptr;
    for (int i = 0; i < list_->GetCount(); ++i)
        if (IFormObj* form = list_->GetAt(i); form && form->GetPageNumber() == number)
            return form;
    return nullptr;
}

} // namespace WinObj
