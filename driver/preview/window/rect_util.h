// Small rectangle helpers of the preview's views.
#pragma once

#include <windows.h>

#include <utility>

// Left not right of right, top not below bottom.
inline RECT NormalisedRect(RECT r) {
    if (r.left > r.right)
        std::swap(r.left, r.right);
    if (r.top > r.bottom)
        std::swap(r.top, r.bottom);
    return r;
}
