// What the two halves of the user data file share (c_ucf.cpp, the file; c_ucf_lists.cpp, the lists).
#pragma once

#include "c_ucf.h"

namespace ucf {

inline constexpr int kFavoriteIdBase = 3000;
inline constexpr int kUserMediaIdBase = 3000;
inline constexpr int16_t kKindUser = 2, kKindDefault = 7, kKindFreed = 3;

// Case-insensitive for A-Z only, as the alias table compares.
inline bool sameTextAsciiNoCase(const WCHAR* a, const WCHAR* b, size_t capacity) {
    auto up = [](WCHAR c) { return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - 32) : c; };
    for (size_t i = 0; i < capacity; ++i) {
        if (up(a[i]) != up(b[i]))
            return false;
        if (a[i] == 0)
            return true;
    }
    return true;
}

inline int16_t kindOf(const FavoriteRecord& r) {
    return r.devMode.pvSettingSource;
}

} // namespace ucf
