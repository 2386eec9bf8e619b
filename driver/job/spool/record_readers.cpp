/*
 * Stores pointers in a chain of equal blocks, and measures or shifts coordinates inside raw figure
 * and image records. Bounds and offset both choose their branch through the same kind-to-shape
 * mapping, so a change to a shape's layout has to be made in both. Values are copied with memcpy
 * because a record's bytes may not be aligned. The figure functions check reads against a given
 * size, while the image rectangle readers take none and need a complete record from the caller.
 */
#include "record_readers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// A count of 0 still asks for one slot, so null means the allocation failed. The zeroed slots
// matter: a null slot 0 marks the end of a block chain.
void** NewPointerArray(uint32_t count) {
    return static_cast<void**>(std::calloc(count ? count : 1, sizeof(void*)));
}

ChainedBlockList* BlockListCreate(uint32_t blockSize) {
    // Slot 0 links to the next block, so two slots are the least that can hold an entry. A size of
    // 1 would also make the later divisions by blockSize - 1 divide by zero.
    if (blockSize < 2)
        return nullptr;
    auto* list = static_cast<ChainedBlockList*>(std::calloc(1, sizeof(ChainedBlockList)));
    if (!list)
        return nullptr;
    list->blockSize = blockSize;
    list->first = NewPointerArray(blockSize);
    if (!list->first) {
        std::free(list);
        return nullptr;
    }
    return list;
}

namespace {

// Follows the links to the block holding index. With blockSize 4 a block holds 3 entries, so index
// 7 follows 7 / 3 = 2 links and its entry sits in slot 7 % 3 + 1 = 2. With grow set, a missing
// block is added on the way.
void** blockOf(ChainedBlockList* list, uint32_t index, bool grow) {
    void** block = list->first;
    for (uint32_t b = index / (list->blockSize - 1); b > 0; --b) {
        if (!block[0]) {
            if (!grow || !(block[0] = NewPointerArray(list->blockSize)))
                return nullptr;
        }
        block = static_cast<void**>(block[0]);
    }
    return block;
}

} // namespace

bool BlockListAppend(ChainedBlockList* list, void* entry) {
    void** block = blockOf(list, list->count, true);
    if (!block)
        return false;
    block[list->count % (list->blockSize - 1) + 1] = entry;
    // The count rises only once the entry is stored, so a failed allocation leaves the visible
    // contents unchanged.
    list->count += 1;
    return true;
}

void* BlockListAt(ChainedBlockList* list, uint32_t index) {
    // The cursor takes the requested index even when it is out of range and null is returned.
    list->cursor = index;
    if (index >= list->count)
        return nullptr;
    void** block = blockOf(list, index, false);
    return block ? block[index % (list->blockSize - 1) + 1] : nullptr;
}

void BlockListDestroy(ChainedBlockList* list) {
    if (!list)
        return;
    for (void** block = list->first; block;) {
        // The link must be read before its block is freed. The entries themselves are not freed
        // and remain the caller's concern.
        void** next = static_cast<void**>(block[0]);
        std::free(block);
        block = next;
    }
    std::free(list);
}

namespace {

// Coordinates of a figure, read and written in their own width.
struct Coords {
    uint8_t* data;
    uint64_t size;
    bool wide;
    uint64_t width() const { return wide ? 4 : 2; }
    // The index counts coordinates, not bytes: 10 narrow bytes hold index 4, as 5 * 2 = 10, but
    // not index 5.
    bool has(uint64_t index) const { return (index + 1) * width() <= size; }
    int32_t get(uint64_t i) const {
        if (wide) {
            int32_t v;
            std::memcpy(&v, data + i * 4, 4);
            return v;
        }
        int16_t v;
        std::memcpy(&v, data + i * 2, 2);
        return v;
    }
    void add(uint64_t i, int32_t d) const {
        if (wide) {
            int32_t v = get(i) + d;
            std::memcpy(data + i * 4, &v, 4);
        } else {
            int16_t v = static_cast<int16_t>(get(i) + d);
            std::memcpy(data + i * 2, &v, 2);
        }
    }
};

int16_t get16(const uint8_t* p) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Sub-records of kind 5, 16-bit values even in 32-bit records: count, top, bottom, one more, x values.
template <typename Visit> bool forEachRun(uint32_t count, uint8_t* data, uint64_t size, Visit visit) {
    uint64_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 8 > size)
            return false;
        int16_t n = get16(data + at);
        if (n < 0 || at + 8 + 2 * uint64_t(n) > size)
            return false;
        // The visitor sees one run only; n = 3 gives it 8 + 6 = 14 bytes. Runs ahead of a
        // malformed one have already been visited when false is returned.
        visit(Coords{data + at, 8 + 2 * uint64_t(n), false}, n);
        at += 8 + 2 * uint64_t(n);
    }
    return true;
}

enum class Shape { Points, Box, One, Span, Runs, Parts, None };

Shape shapeOf(uint16_t kind) {
    switch (kind) {
    case 1:
    case 18:
    case 20:
    case 22:
        return Shape::Points;
    case 3:
    case 6:
    case 7:
    case 23:
    case 39:
    case 72:
        return Shape::Box;
    case 256:
        return Shape::One;
    case 4:
        return Shape::Span;
    case 5:
        return Shape::Runs;
    case 0x4014:
    case 0x4016:
        return Shape::Parts;
    default:
        return Shape::None;
    }
}

void grow(FigureRect& r, bool& any, int32_t x, int32_t y) {
    // The first point seeds the rectangle; starting from the zeros would wrongly pull the origin
    // into the bounds.
    if (!any) {
        r = {x, y, x, y};
        any = true;
        return;
    }
    r.left = std::min(r.left, x), r.right = std::max(r.right, x);
    r.top = std::min(r.top, y), r.bottom = std::max(r.bottom, y);
}

// The point list of a Parts figure: its start (in coordinates) and how many points follow.
bool partsPoints(uint32_t count, const uint8_t* data, uint64_t size, bool wide, uint64_t& start,
                 uint64_t& points) {
    if (uint64_t{count} * 4 > size)
        return false;
    points = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t c;
        std::memcpy(&c, data + 4 * uint64_t{i}, 4);
        points += c;
    }
    // Converts the bytes taken by the part counts into a coordinate index: 2 parts use 8 bytes, so
    // points start at index 4 when narrow and 2 when wide.
    start = uint64_t{count} * 4 / (wide ? 4 : 2);
    return (start + points * 2) * (wide ? 4 : 2) <= size;
}

} // namespace

bool FigureBounds(uint16_t kind, uint32_t count, const uint8_t* data, uint64_t size, bool wide,
                  FigureRect& r) {
    r = {};
    Coords c{const_cast<uint8_t*>(data), size, wide};
    bool any = false;
    switch (shapeOf(kind)) {
    case Shape::Points:
        // With count 0 the index wraps round, but nothing is read and the zero rectangle is a
        // valid result.
        if (!c.has(uint64_t{count} * 2 - 1) && count)
            return false;
        for (uint64_t i = 0; i < count; ++i)
            grow(r, any, c.get(2 * i), c.get(2 * i + 1));
        return true;
    case Shape::Box:
        if (!c.has(3))
            return false;
        r = {c.get(0), c.get(1), c.get(2), c.get(3)};
        return true;
    case Shape::One:
        if (!c.has(1))
            return false;
        r = {c.get(0), c.get(1), c.get(0) + 1, c.get(1) + 1};
        return true;
    // Coordinate 1 is the y value and those from 2 on are x values until the data ends; count is
    // not consulted, so size must end with the figure.
    case Shape::Span: {
        if (!c.has(2))
            return false;
        r.top = c.get(1);
        r.bottom = r.top + 1;
        r.left = r.right = c.get(2);
        for (uint64_t i = 2; c.has(i); ++i) {
            r.left = std::min(r.left, c.get(i));
            r.right = std::max(r.right, c.get(i));
        }
        return true;
    }
    case Shape::Runs: {
        // Starting with minimum above maximum reveals runs without x values, which leave left and
        // right at 0. The x values are taken as unsigned here, so a stored -1 counts as 65535.
        uint32_t minX = UINT32_MAX, maxX = 0;
        bool ok = forEachRun(count, const_cast<uint8_t*>(data), size, [&](Coords run, int16_t n) {
            int32_t top = run.get(1), bottom = run.get(2);
            r.top = any ? std::min(r.top, top) : top;
            r.bottom = any ? std::max(r.bottom, bottom) : bottom;
            any = true;
            for (int16_t k = 0; k < n; ++k) {
                auto x = static_cast<uint16_t>(run.get(4 + k));
                minX = std::min<uint32_t>(minX, x), maxX = std::max<uint32_t>(maxX, x);
            }
        });
        if (minX <= maxX)
            r.left = static_cast<int32_t>(minX), r.right = static_cast<int32_t>(maxX);
        return ok;
    }
    case Shape::Parts: {
        uint64_t start = 0, points = 0;
        if (!partsPoints(count, data, size, wide, start, points))
            return false;
        for (uint64_t i = 0; i < points; ++i)
            grow(r, any, c.get(start + 2 * i), c.get(start + 2 * i + 1));
        return true;
    }
    case Shape::None:
        return true;
    }
    return true;
}

bool FigureOffset(uint16_t kind, uint32_t count, uint8_t* data, uint64_t size, bool wide, int32_t dx,
                  int32_t dy) {
    Coords c{data, size, wide};
    auto move = [&](uint64_t from, uint64_t pairs) {
        // Checking the last coordinate first means the block moves whole or not at all: from 4
        // with 3 pairs needs index 9. Zero pairs skip the check, since the subtraction could wrap.
        if (pairs && !c.has(from + 2 * pairs - 1))
            return false;
        for (uint64_t i = 0; i < pairs; ++i)
            c.add(from + 2 * i, dx), c.add(from + 2 * i + 1, dy);
        return true;
    };
    switch (shapeOf(kind)) {
    case Shape::Points:
        return move(0, count);
    case Shape::Box:
        return move(0, 2);
    case Shape::One:
        return move(0, 1);
    case Shape::Span:
        if (!c.has(1))
            return false;
        c.add(1, dy);
        for (uint64_t i = 2; c.has(i); ++i)
            c.add(i, dx);
        return true;
    case Shape::Runs:
        return forEachRun(count, data, size, [&](Coords run, int16_t n) {
            run.add(1, dy), run.add(2, dy);
            for (int16_t k = 0; k < n; ++k)
                run.add(4 + k, dx);
        });
    case Shape::Parts: {
        uint64_t start = 0, points = 0;
        return partsPoints(count, data, size, wide, start, points) && move(start, points);
    }
    // An unknown kind counts as success and its data stays untouched.
    case Shape::None:
        return true;
    }
    return true;
}

namespace {

bool wideImage(const uint8_t* rec) {
    return rec[0] == 0x42;
}

void rectAt(const uint8_t* rec, uint64_t at, int64_t out[4]) {
    bool wide = wideImage(rec);
    for (int i = 0; i < 4; ++i) {
        if (wide) {
            int32_t v;
            std::memcpy(&v, rec + at + 4 * i, 4);
            out[i] = v;
        } else {
            out[i] = get16(rec + at + 2 * i);
        }
    }
}

} // namespace

SizePair ImageTargetSize(const uint8_t* rec) {
    int64_t r[4];
    rectAt(rec, 4, r);
    // Absolute differences keep the size positive when a rectangle's corners are stored in reverse
    // order.
    return {std::llabs(r[0] - r[2]), std::llabs(r[3] - r[1])};
}

SizePair ImageTargetOrigin(const uint8_t* rec) {
    int64_t r[4];
    rectAt(rec, 4, r);
    return {r[0], r[1]};
}

SizePair ImageSourceSize(const uint8_t* rec) {
    // Bit 0 of byte 1 tells whether a source rectangle is present; without it the bytes there must
    // not be read as one.
    if (!(rec[1] & 0x1))
        return {0, 0};
    int64_t r[4];
    // The source rectangle follows the target one at byte 4, which takes 16 bytes wide or 8
    // narrow, hence 20 or 12.
    rectAt(rec, wideImage(rec) ? 20 : 12, r);
    return {std::llabs(r[0] - r[2]), std::llabs(r[3] - r[1])};
}

SizePair ImageScale(const uint8_t* rec) {
    SizePair s = ImageSourceSize(rec), t = ImageTargetSize(rec);
    if (!(rec[1] & 0x1))
        return {0, 0};
    // Equal sizes give 50000. Adding half the divisor rounds to nearest: source 1 and target 3
    // give (50000 + 1) / 3 = 16667. A zero target side yields 0 instead of a division by zero.
    return {t.x ? (s.x * 50000 + t.x / 2) / t.x : 0, t.y ? (s.y * 50000 + t.y / 2) / t.y : 0};
}

uint8_t ImageRotation(const uint8_t* rec) {
    return rec[0] == 0x41 || rec[0] == 0x42 ? rec[3] : 0;
}

uint64_t BitmapDataLength(const uint8_t* p, uint64_t available) {
    if (available < 4)
        return 0;
    uint16_t shortLength;
    std::memcpy(&shortLength, p + 2, 2);
    uint64_t total;
    // A nonzero short length goes with 8 extra bytes; zero means a 32-bit length at byte 4 and 16
    // extra bytes, so those 16 must be available first.
    if (shortLength) {
        total = uint64_t{shortLength} + 8;
    } else {
        if (available < 16)
            return 0;
        uint32_t dataLength;
        std::memcpy(&dataLength, p + 4, 4);
        total = uint64_t{dataLength} + 16;
    }
    // Rounds up to a multiple of 4, so a short length of 5 gives 13 and then 16. The padding must
    // fit in the available bytes too, or the result is 0.
    total = (total + 3) / 4 * 4;
    return total <= available ? total : 0;
}
