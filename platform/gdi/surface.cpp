// Pixel surfaces and regions.
#include "gdi_internal.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

namespace vkr::gdi {

namespace {
// Stores pixels at depths from 1 to 32 bits, converts them to and from colours, and does the set
// arithmetic of regions. A raw pixel value is a palette index up to 8 bits per pixel and packed
// channels above that; fromColor and toColor translate, while get, set and the row functions move
// raw values without checking bounds. A region is a list of bands from top to bottom, each with
// spans from left to right, and all edges are half-open. The functions that build regions merge
// what touches, and lookup, box and comparison depend on that order and form.
uint32_t pack(uint8_t v, uint32_t mask) {
    // An absent channel adds no bits. A zero mask would also give a shift of 32, which is
    // undefined.
    if (mask == 0)
        return 0;
    // Position and size of the channel come from the mask, whose bits must be contiguous: 0x07E0
    // gives shift 5 and width 6.
    int shift = std::countr_zero(mask), width = std::popcount(mask);
    // A narrow channel keeps the top bits of v: 255 in 6 bits becomes 63, which lands as 0x07E0.
    uint32_t x = width >= 8 ? (uint32_t(v) << (width - 8)) : (uint32_t(v) >> (8 - width));
    return (x << shift) & mask;
}
uint8_t unpack(uint32_t raw, uint32_t mask) {
    // With a width of 0 the loop below would never end.
    if (mask == 0)
        return 0;
    int shift = std::countr_zero(mask), width = std::popcount(mask);
    uint32_t v = (raw & mask) >> shift;
    if (width >= 8)
        return uint8_t(v >> (width - 8));
    // The bits are repeated until there are at least 8, then cut to 8, so that full intensity
    // stays full: 31 in 5 bits becomes 1023 in 10 bits and then 255, where a plain shift would
    // stop at 248.
    uint32_t out = 0;
    int have = 0;
    while (have < 8) {
        out = (out << width) | v;
        have += width;
    }
    return uint8_t(out >> (have - 8));
}
} // namespace

// A refused size returns before any field changes, so the surface keeps its former pixels. On
// success the pixels start at zero; palette and masks are left as they are.
bool Surface::allocate(int w, int h, int depth, bool topDownRows) {
    if (w <= 0 || h <= 0)
        return false;
    uint64_t st = strideFor(w, depth);
    // The product is formed in 64 bits before it is compared with the limit.
    if (st * uint64_t(h) > bmp::maxImageBytes)
        return false;
    width = w;
    height = h;
    bpp = depth;
    stride = uint32_t(st);
    topDown = topDownRows;
    storage.assign(size_t(st) * h, 0);
    // bits points into storage, so resizing storage elsewhere would leave it dangling.
    bits = storage.data();
    return true;
}

void Surface::effectiveMasks(uint32_t& r, uint32_t& g, uint32_t& b) const {
    // One mask that is set makes all three count; a channel whose mask is then zero reads as 0 and
    // is dropped on writing. With no masks, 16 bits means 5-5-5 and other depths 8-8-8.
    if (rMask | gMask | bMask) {
        r = rMask;
        g = gMask;
        b = bMask;
    } else if (bpp == 16) {
        r = 0x7C00;
        g = 0x03E0;
        b = 0x001F;
    } else {
        r = 0xFF0000;
        g = 0xFF00;
        b = 0xFF;
    }
}

uint32_t Surface::get(int x, int y) const {
    const uint8_t* r = row(y);
    switch (bpp) {
    case 1:
        // The leftmost pixel is the highest bit: x = 2 is shifted down by 5.
        return (r[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        // Even pixels sit in the high half of the byte.
        return (x & 1) ? (r[x >> 1] & 0x0F) : (r[x >> 1] >> 4);
    case 8:
        return r[x];
    case 16:
        return uint32_t(r[2 * x]) | (uint32_t(r[2 * x + 1]) << 8);
    case 24:
        return uint32_t(r[3 * x]) | (uint32_t(r[3 * x + 1]) << 8) | (uint32_t(r[3 * x + 2]) << 16);
    default: {
        uint32_t v;
        // memcpy is used because a row is a plain byte pointer, with no promise of type or
        // alignment.
        std::memcpy(&v, r + 4 * x, 4);
        return v;
    }
    }
}

// Counterpart of get. Bits of v beyond the depth are dropped, and at 1 and 4 bits the other pixels
// in the byte are kept.
void Surface::set(int x, int y, uint32_t v) {
    uint8_t* r = row(y);
    switch (bpp) {
    case 1: {
        uint8_t bit = uint8_t(0x80 >> (x & 7));
        r[x >> 3] = (v & 1) ? uint8_t(r[x >> 3] | bit) : uint8_t(r[x >> 3] & ~bit);
        break;
    }
    case 4:
        r[x >> 1] = (x & 1) ? uint8_t((r[x >> 1] & 0xF0) | (v & 0x0F))
                            : uint8_t((r[x >> 1] & 0x0F) | ((v & 0x0F) << 4));
        break;
    case 8:
        r[x] = uint8_t(v);
        break;
    case 16:
        r[2 * x] = uint8_t(v);
        r[2 * x + 1] = uint8_t(v >> 8);
        break;
    case 24:
        r[3 * x] = uint8_t(v);
        r[3 * x + 1] = uint8_t(v >> 8);
        r[3 * x + 2] = uint8_t(v >> 16);
        break;
    default:
        std::memcpy(r + 4 * x, &v, 4);
    }
}

// Whole rows move with the format's switch outside the pixel loop: these carry every blit and DIB
// transfer, where a call per pixel was most of the time.
void Surface::readRow(int y, int x, int n, uint32_t* out) const {
    // The run from x to x + n must lie inside the row, and out needs room for n values. n may be 0
    // but not negative, as the copy for 32 bits would take it for a huge size.
    const uint8_t* r = row(y);
    switch (bpp) {
    case 1:
        for (int i = 0; i < n; ++i) {
            const int p = x + i;
            out[i] = (r[p >> 3] >> (7 - (p & 7))) & 1;
        }
        break;
    case 4:
        for (int i = 0; i < n; ++i) {
            const int p = x + i;
            out[i] = (p & 1) ? (r[p >> 1] & 0x0F) : (r[p >> 1] >> 4);
        }
        break;
    case 8:
        for (int i = 0; i < n; ++i)
            out[i] = r[x + i];
        break;
    case 16:
        for (int i = 0; i < n; ++i) {
            const uint8_t* q = r + 2 * size_t(x + i);
            out[i] = uint32_t(q[0]) | (uint32_t(q[1]) << 8);
        }
        break;
    case 24:
        for (int i = 0; i < n; ++i) {
            const uint8_t* q = r + 3 * size_t(x + i);
            out[i] = uint32_t(q[0]) | (uint32_t(q[1]) << 8) | (uint32_t(q[2]) << 16);
        }
        break;
    default:
        std::memcpy(out, r + 4 * size_t(x), 4 * size_t(n));
    }
}

// Writes n raw values with the layout set uses; the pixels on either side of the run keep their
// values.
void Surface::writeRow(int y, int x, int n, const uint32_t* in) {
    uint8_t* r = row(y);
    switch (bpp) {
    case 1:
        for (int i = 0; i < n; ++i) {
            const int p = x + i;
            const uint8_t bit = uint8_t(0x80 >> (p & 7));
            r[p >> 3] = (in[i] & 1) ? uint8_t(r[p >> 3] | bit) : uint8_t(r[p >> 3] & ~bit);
        }
        break;
    case 4: {
        int i = 0;
        // An odd start shares its byte with the pixel to its left. For x = 3 and n = 4, in[0]
        // fills the low half of byte 1, in[1] and in[2] fill byte 2, and in[3] takes the high half
        // of byte 3.
        if (n > 0 && (x & 1)) { // a leading low nibble
            r[x >> 1] = uint8_t((r[x >> 1] & 0xF0) | (in[0] & 0x0F));
            i = 1;
        }
        // x + i is even here, so a pair covers a whole byte and nothing has to be read back.
        for (; i + 1 < n; i += 2)
            r[(x + i) >> 1] = uint8_t(((in[i] & 0x0F) << 4) | (in[i + 1] & 0x0F));
        if (i < n) { // a trailing high nibble
            const int p = x + i;
            r[p >> 1] = uint8_t((r[p >> 1] & 0x0F) | ((in[i] & 0x0F) << 4));
        }
        break;
    }
    case 8:
        for (int i = 0; i < n; ++i)
            r[x + i] = uint8_t(in[i]);
        break;
    case 16:
        for (int i = 0; i < n; ++i) {
            uint8_t* q = r + 2 * size_t(x + i);
            q[0] = uint8_t(in[i]);
            q[1] = uint8_t(in[i] >> 8);
        }
        break;
    case 24:
        for (int i = 0; i < n; ++i) {
            uint8_t* q = r + 3 * size_t(x + i);
            q[0] = uint8_t(in[i]);
            q[1] = uint8_t(in[i] >> 8);
            q[2] = uint8_t(in[i] >> 16);
        }
        break;
    default:
        std::memcpy(r + 4 * size_t(x), in, 4 * size_t(n));
    }
}

uint32_t Surface::fromColor(COLORREF c) const {
    uint8_t r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    if (bpp <= 8) {
        uint32_t best = 0;
        int64_t bestD = INT64_MAX;
        // The search stops at what the depth can index, even if the palette is longer. An empty
        // palette yields index 0.
        size_t n = std::min<size_t>(palette.size(), size_t(1) << bpp);
        for (size_t i = 0; i < n; ++i) {
            // Palette entries hold red in bits 16 to 23, the reverse of a COLORREF.
            int dr = int((palette[i] >> 16) & 0xFF) - r, dg = int((palette[i] >> 8) & 0xFF) - g,
                db = int(palette[i] & 0xFF) - b;
            int64_t d = int64_t(dr) * dr + int64_t(dg) * dg + int64_t(db) * db;
            // The strict comparison gives ties to the lowest index, so duplicate palette colours
            // resolve to the first.
            if (d < bestD) {
                bestD = d;
                best = uint32_t(i);
                if (d == 0)
                    break;
            }
        }
        return best;
    }
    if (bpp == 24 || (bpp == 32 && !(rMask | gMask | bMask)))
        return uint32_t(b) | (uint32_t(g) << 8) | (uint32_t(r) << 16);
    uint32_t rm, gm, bm;
    effectiveMasks(rm, gm, bm);
    return pack(r, rm) | pack(g, gm) | pack(b, bm);
}

COLORREF Surface::toColor(uint32_t raw) const {
    if (bpp <= 8) {
        // An index past the end of the palette reads as entry value 0 instead of out of range.
        uint32_t v = raw < palette.size() ? palette[raw] : 0;
        return colorOf(v);
    }
    // The top byte of a 32-bit pixel is no part of the colour and is cut off.
    if (bpp == 24 || (bpp == 32 && !(rMask | gMask | bMask)))
        return colorOf(raw & 0xFFFFFF);
    uint32_t rm, gm, bm;
    effectiveMasks(rm, gm, bm);
    return RGB(unpack(raw, rm), unpack(raw, gm), unpack(raw, bm));
}

// ---------------------------------------------------------------------------------------------------
// Regions.

Region Region::rect(int l, int t, int r, int b) {
    Region g;
    // Edges may come in either order: 5 to 2 becomes 2 to 5. If either extent is zero the region
    // has no bands.
    if (l > r)
        std::swap(l, r);
    if (t > b)
        std::swap(t, b);
    if (l < r && t < b)
        g.bands.push_back({t, b, {{l, r}}});
    return g;
}

// rows[i] holds the spans of the pixel row top + i, in any order and overlapping if need be.
Region Region::fromRows(int top, const std::vector<std::vector<std::pair<int, int>>>& rows) {
    Region g;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Normalise: sort and merge.
        std::vector<std::pair<int, int>> s = rows[i];
        std::sort(s.begin(), s.end());
        std::vector<std::pair<int, int>> m;
        for (auto& p : s) {
            if (p.first >= p.second)
                continue;
            // Touching spans join as well: 1-3 and 3-5 give 1-5. The max is for a nested span: 2-4
            // after 1-9 must not shorten it.
            if (!m.empty() && p.first <= m.back().second)
                m.back().second = std::max(m.back().second, p.second);
            else
                m.push_back(p);
        }
        int y = top + int(i);
        if (m.empty())
            continue;
        // Equal neighbouring rows grow one band. A blank row in between leaves a gap, so bottom no
        // longer equals y and a new band starts.
        if (!g.bands.empty() && g.bands.back().bottom == y && g.bands.back().spans == m)
            g.bands.back().bottom = y + 1;
        else
            g.bands.push_back({y, y + 1, std::move(m)});
    }
    return g;
}

namespace {
const std::vector<std::pair<int, int>> kNoSpans;

std::vector<std::pair<int, int>> combineSpans(const std::vector<std::pair<int, int>>& a,
                                              const std::vector<std::pair<int, int>>& b, int mode) {
    // Between two neighbouring edges, membership in a and b cannot change, so testing the left
    // edge settles the piece. For 0-10 minus 4-6 the edges 0, 4, 6, 10 give in, out, in, hence 0-4
    // and 6-10.
    std::vector<int> xs;
    for (auto& p : a) {
        xs.push_back(p.first);
        xs.push_back(p.second);
    }
    for (auto& p : b) {
        xs.push_back(p.first);
        xs.push_back(p.second);
    }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::vector<std::pair<int, int>> out;
    size_t ia = 0, ib = 0;
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
        int x0 = xs[i], x1 = xs[i + 1];
        // The edges ascend, so ia and ib only move forward; this needs both inputs sorted and free
        // of overlap.
        while (ia < a.size() && a[ia].second <= x0)
            ++ia;
        while (ib < b.size() && b[ib].second <= x0)
            ++ib;
        bool inA = ia < a.size() && a[ia].first <= x0;
        bool inB = ib < b.size() && b[ib].first <= x0;
        bool in = false;
        switch (mode) {
        case RGN_AND:
            in = inA && inB;
            break;
        case RGN_OR:
            in = inA || inB;
            break;
        case RGN_XOR:
            in = inA != inB;
            break;
        case RGN_DIFF:
            in = inA && !inB;
            break;
        default:
            in = inA;
        }
        if (!in)
            continue;
        // Joins a piece to the one it touches, so the union of 0-4 and 4-8 is 0-8.
        if (!out.empty() && out.back().second == x0)
            out.back().second = x1;
        else
            out.push_back({x0, x1});
    }
    return out;
}
} // namespace

Region Region::combine(const Region& a, const Region& b, int mode) {
    if (mode == RGN_COPY)
        return a;
    // The same sweep as in combineSpans, applied to rows: between two neighbouring band edges both
    // regions keep the same spans, so one lookup at y0 serves the whole strip.
    std::vector<int> ys;
    for (auto& band : a.bands) {
        ys.push_back(band.top);
        ys.push_back(band.bottom);
    }
    for (auto& band : b.bands) {
        ys.push_back(band.top);
        ys.push_back(band.bottom);
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    Region g;
    for (size_t i = 0; i + 1 < ys.size(); ++i) {
        int y0 = ys[i], y1 = ys[i + 1];
        const auto* sa = a.spansAt(y0);
        const auto* sb = b.spansAt(y0);
        auto spans = combineSpans(sa ? *sa : kNoSpans, sb ? *sb : kNoSpans, mode);
        // Strips without spans are never stored; box relies on this when it takes the first and
        // last span.
        if (spans.empty())
            continue;
        if (!g.bands.empty() && g.bands.back().bottom == y0 && g.bands.back().spans == spans)
            g.bands.back().bottom = y1;
        else
            g.bands.push_back({y0, y1, std::move(spans)});
    }
    return g;
}

// The result points into this region and is valid only as long as its bands are not changed; null
// means the row is empty.
const std::vector<std::pair<int, int>>* Region::spansAt(int y) const {
    // Finds the first band that ends below y. With bands 0-3 and 5-8, y = 3 finds the second,
    // whose top of 5 shows that y falls in the gap.
    auto it =
        std::upper_bound(bands.begin(), bands.end(), y, [](int v, const Band& b) { return v < b.bottom; });
    if (it == bands.end() || it->top > y)
        return nullptr;
    return &it->spans;
}

bool Region::contains(int x, int y) const {
    const auto* s = spansAt(y);
    if (!s)
        return false;
    for (auto& p : *s)
        if (x >= p.first && x < p.second)
            return true;
    return false;
}

RECT Region::box() const {
    if (bands.empty())
        return {0, 0, 0, 0};
    // Top and bottom come from the outer bands, but left and right can come from any band.
    RECT r{INT_MAX, bands.front().top, INT_MIN, bands.back().bottom};
    for (auto& b : bands) {
        r.left = std::min(r.left, b.spans.front().first);
        r.right = std::max(r.right, b.spans.back().second);
    }
    return r;
}

int Region::complexity() const {
    if (bands.empty())
        return NULLREGION;
    if (bands.size() == 1 && bands[0].spans.size() == 1)
        return SIMPLEREGION;
    return COMPLEXREGION;
}

// All edges shift alike, so the order and the merged form are kept.
void Region::offset(int dx, int dy) {
    for (auto& b : bands) {
        b.top += dy;
        b.bottom += dy;
        for (auto& s : b.spans) {
            s.first += dx;
            s.second += dx;
        }
    }
}

std::vector<RECT> Region::rects() const {
    std::vector<RECT> out;
    for (auto& b : bands)
        for (auto& s : b.spans)
            out.push_back({s.first, b.top, s.second, b.bottom});
    return out;
}

// Comparing the lists is enough because merging gives equal areas the same bands.
bool Region::operator==(const Region& o) const {
    if (bands.size() != o.bands.size())
        return false;
    for (size_t i = 0; i < bands.size(); ++i)
        if (bands[i].top != o.bands[i].top || bands[i].bottom != o.bands[i].bottom ||
            bands[i].spans != o.bands[i].spans)
            return false;
    return true;
}

} // namespace vkr::gdi
