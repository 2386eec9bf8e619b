// Rectangle helpers and MulDiv.
#include "vkr/win/gdi.h"

#include <algorithm>
#include <cstdint>

// Loaders and helpers that belong to other areas on Windows are weak here so that theirs win.
#define WEAK extern "C" __attribute__((weak, visibility("default")))

WEAK BOOL SetRect(LPRECT r, int l, int t, int rr, int b) {
    if (!r)
        return FALSE;
    *r = {l, t, rr, b};
    return TRUE;
}
WEAK BOOL SetRectEmpty(LPRECT r) {
    if (!r)
        return FALSE;
    *r = {0, 0, 0, 0};
    return TRUE;
}
WEAK BOOL CopyRect(LPRECT d, const RECT* s) {
    if (!d || !s)
        return FALSE;
    *d = *s;
    return TRUE;
}
// Negative amounts shrink, and nothing stops the edges from crossing: {0, 0, 10, 10} with dx -6
// ends with left 6 and right 4, which IsRectEmpty reports as empty.
WEAK BOOL InflateRect(LPRECT r, int dx, int dy) {
    if (!r)
        return FALSE;
    r->left -= dx;
    r->right += dx;
    r->top -= dy;
    r->bottom += dy;
    return TRUE;
}
WEAK BOOL OffsetRect(LPRECT r, int dx, int dy) {
    if (!r)
        return FALSE;
    r->left += dx;
    r->right += dx;
    r->top += dy;
    r->bottom += dy;
    return TRUE;
}
WEAK BOOL IsRectEmpty(const RECT* r) {
    return !r || r->right <= r->left || r->bottom <= r->top;
}
WEAK BOOL PtInRect(const RECT* r, POINT p) {
    return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
WEAK BOOL IntersectRect(LPRECT d, const RECT* a, const RECT* b) {
    if (!d || !a || !b)
        return FALSE;
    // Built in a local first, so d may be the same rectangle as a or b. Rectangles that only touch
    // share no pixel and count as not meeting.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    if (r.left >= r.right || r.top >= r.bottom) {
        *d = {0, 0, 0, 0};
        return FALSE;
    }
    *d = r;
    return TRUE;
}
WEAK BOOL UnionRect(LPRECT d, const RECT* a, const RECT* b) {
    if (!d || !a || !b)
        return FALSE;
    // An empty rectangle must not stretch the union: {0, 0, 0, 0} with {5, 5, 9, 9} gives {5, 5,
    // 9, 9}, not {0, 0, 9, 9}.
    bool ea = IsRectEmpty(a), eb = IsRectEmpty(b);
    if (ea && eb) {
        *d = {0, 0, 0, 0};
        return FALSE;
    }
    if (ea) {
        *d = *b;
        return TRUE;
    }
    if (eb) {
        *d = *a;
        return TRUE;
    }
    *d = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
          std::max(a->bottom, b->bottom)};
    return TRUE;
}
WEAK BOOL EqualRect(const RECT* a, const RECT* b) {
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}
WEAK int MulDiv(int n, int num, int den) {
    if (den == 0)
        return -1;
    // The product of two ints fits in 64 bits. The division works on magnitudes and the sign is
    // put back last: 7 * 1 / 2 gives (7 + 1) / 2 = 4, and -7 gives -4.
    int64_t v = int64_t(n) * num;
    bool neg = (v < 0) != (den < 0);
    uint64_t av = uint64_t(v < 0 ? -v : v), ad = uint64_t(den < 0 ? -int64_t(den) : den);
    uint64_t q = (av + ad / 2) / ad; // halves round away from zero
    // An overflowing quotient and a zero divisor share -1 with real results of -1, so a caller
    // cannot tell them apart.
    if (q > uint64_t(INT32_MAX) + (neg ? 1 : 0))
        return -1;
    return neg ? -int(int64_t(q)) : int(q);
}
