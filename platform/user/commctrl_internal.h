// What the common controls share: notifications to the parent, text in and out, and each class's window
// procedure for the registration.
#pragma once

#include "vkr/win/commctrl.h"
#include "vkr/win/types.h"
#include "vkr/win/user.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vkr::user::commctrl {

inline DWORD styleOf(HWND h) {
    return (DWORD)GetWindowLongPtrW(h, GWL_STYLE);
}

// Sets a field and answers its previous value, as the Set messages do.
template <class T> inline LRESULT replace(T& field, T value) {
    T old = field;
    field = value;
    return (LRESULT)old;
}

inline LRESULT sendNotify(HWND control, UINT code, NMHDR* hdr) {
    hdr->hwndFrom = control;
    hdr->idFrom = (UINT_PTR)GetDlgCtrlID(control);
    hdr->code = code;
    HWND parent = GetParent(control);
    return parent ? SendMessageW(parent, WM_NOTIFY, hdr->idFrom, (LPARAM)hdr) : 0;
}

inline void copyOut(const std::u16string& s, LPWSTR out, int max) {
    if (!out || max <= 0)
        return;
    size_t n = std::min<size_t>(s.size(), (size_t)max - 1);
    std::memcpy(out, s.data(), n * sizeof(WCHAR));
    out[n] = 0;
}

inline std::u16string textIn(LPCWSTR s) {
    return s && s != LPSTR_TEXTCALLBACKW ? std::u16string(s) : std::u16string();
}

LRESULT CALLBACK upDownProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK trackProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK progressProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK listViewProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK treeProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK tabProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK toolbarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK statusProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK tipProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK ipProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK animateProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);

} // namespace vkr::user::commctrl
