/*
 * Keeps and paints an ink bar: a box drawn in depth, filled up to a level, with an optional mark
 * picture over it. InkBarInit prepares the record, InkBarRunCommand stores each command as the
 * state and updates the levels, and InkBarPaint draws what the record says. Painting computes the
 * layout, draws the box and then the mark into an off-screen picture, and DrawMaskedBlt copies
 * that without its background. The mark's place is pure calculation, trying one rule after another
 * until one fits. Painting also writes the level line and the mark's placement back into the
 * record.
 */
#include "ink_bar.h"

#include "pages/drawing_helpers.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr COLORREF kKindColors[] = {
    RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 255, 255),   RGB(255, 0, 255), RGB(255, 255, 0),
    RGB(128, 255, 255), RGB(255, 128, 255), RGB(128, 128, 0),   RGB(128, 128, 128), RGB(255, 0, 80),
    RGB(80, 0, 255),    RGB(192, 192, 192), RGB(196, 196, 196), RGB(255, 150, 0)};
// drawBox paints this kind as a ramp of greys while unmarked and uses its table colour only for
// the checker of the marked state.
constexpr int kGreyRampKind = 11;
constexpr int kPaletteEntries = 64;

void clampLevels(InkBarRecord* r) {
    for (int32_t& level : r->levels)
        level = std::clamp(level, 0, 100);
}

// Slots count from 1, so slot 3 is levels[2] of the record. The answer is null for a slot out of
// range, which callers must test.
int32_t* levelOf(InkBarRecord* r, int slot) {
    return slot >= 1 && slot <= kInkLevelCount ? &r->levels[slot - 1] : nullptr;
}

void setLevel(InkBarRecord* r, const InkBarParams* p) {
    // The parameter array is indexed by the slot itself, because its entry 0 carries the kind in a
    // configure command: slot 3 reads levels[3] there and writes levels[2] here. Without
    // parameters the level becomes 0.
    if (int32_t* level = levelOf(r, r->slot))
        *level = p && r->slot >= 1 && r->slot < 64 ? p->levels[r->slot] : 0;
}

bool drawsBar(int state) {
    return (state >= kInkBarConfigure && state <= kInkBarEmpty) || state == kInkBarMarked;
}

// ---- Mark placement ---------------------------------------------------------------------------------

struct Placing {
    const InkMarkInput& in;
    InkMarkPlacement out{};
};

// The picture of the first size whose width fits Q's right edge, and with `height`, whose height
// also fits under the glass; false when none does.
bool chooseSize(Placing& p, bool height) {
    // The order of the sizes decides, not the best fit: with box.right 38 and widths 48, 32 and 16
    // the second is taken.
    for (int i = 0; i < kInkMarkSizes; ++i) {
        const InkMarkSize& s = p.in.sizes[i];
        if (s.width <= 0 || s.width > p.in.box.right)
            continue;
        if (height && s.height > p.in.client.bottom - p.in.box.top - 17)
            continue;
        p.out.pictureIndex = i;
        p.out.size = height ? s.height : s.width;
        return true;
    }
    return false;
}

bool place(Placing& p, int placement, int markTop, int captionTop) {
    p.out.placement = placement;
    p.out.markTop = markTop;
    p.out.captionTop = captionTop;
    return true;
}

bool sidePlacement(Placing& p) {
    const RECT& q = p.in.box;
    const RECT& c = p.in.client;
    // e is where a mark placed at a + 2 ends, f where one placed 15 rows lower ends.
    const int s = p.out.size, a = q.top, e = a + s + 2, f = e + 15;
    if (c.bottom - q.bottom < 15)
        return false;
    p.out.captionTop = c.bottom - 15;
    // Too few rows for the mark at the top and the caption under it, so the mark sits directly
    // above the caption at the bottom. That is accepted only if the box ends at least two rows
    // above the caption.
    if (c.bottom - a - 2 < s + 15) {
        if (c.bottom - c.top - 15 < s)
            return false;
        place(p, 11, c.bottom - s - 15, p.out.captionTop);
        return c.bottom - 17 >= q.bottom;
    }
    const bool roomBelow = c.bottom >= e + 30 && p.in.state == kInkBarLow;
    if (q.bottom < e)
        return roomBelow ? place(p, 14, a + 17, f) : place(p, 12, a + 2, e);
    // The caption goes below whichever ends lower, box or mark. With a 0, s 16 and box bottom 40,
    // e is 18 and f 33: a low state with room gives mark 17 and caption 43, other states mark 2
    // and caption 43.
    if (roomBelow)
        return q.bottom + 3 < f ? place(p, 16, a + 17, f) : place(p, 15, a + 17, q.bottom + 3);
    return place(p, 13, a + 2, q.bottom + 3);
}

bool glassPlacement(Placing& p) {
    int g = p.in.box.top + 2;
    if (p.in.levelLine - g > 14) {
        p.out.captionTop = g;
        if (p.in.state == kInkBarLow)
            g = p.in.box.top + 17;
        if (p.in.client.bottom - g >= p.out.size)
            return place(p, 0, g, p.out.captionTop);
    }
    return sidePlacement(p);
}

bool cornerPlacement(Placing& p) {
    const RECT& q = p.in.box;
    const RECT& c = p.in.client;
    const int s = p.out.size;
    if (s <= 0 || c.bottom - c.top < s)
        return false;
    // A fallback at row 0 that the later place calls override. With 58 client rows, box top 0 and
    // size 32, 56 rows pass the first test and 41 the second, so the result is 33; size 44 stops
    // at 32.
    place(p, 31, 0, p.out.captionTop);
    if (c.bottom - (q.top + 2) >= s) {
        place(p, 32, q.top + 2, p.out.captionTop);
        if (c.bottom - c.top - (q.top + 2) - 15 >= s) {
            const bool plain = p.in.captionFlag == 0 || (p.in.state == kInkBarMarked && p.in.markOn == 1);
            place(p, 33, plain ? q.top + 2 : q.top + 17, p.out.captionTop);
        }
    } else if (s < c.bottom - p.in.depth - 15) {
        place(p, 34, c.top + 3 * p.in.depth / 2 + 15, p.out.captionTop);
    }
    return true;
}

// ---- Painting ---------------------------------------------------------------------------------------

// An 8 x 8 checker of the colour and `other`, alternate pixels from the top-left one.
HBRUSH checkerBrush(HDC dc, COLORREF colour, COLORREF other) {
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 8, 8);
    HDC memory = CreateCompatibleDC(dc);
    if (!bitmap || !memory) {
        if (bitmap)
            DeleteObject(bitmap);
        if (memory)
            DeleteDC(memory);
        return CreateSolidBrush(colour);
    }
    HGDIOBJ old = SelectObject(memory, bitmap);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            SetPixel(memory, x, y, (x + y) % 2 == 0 ? colour : other);
    SelectObject(memory, old);
    DeleteDC(memory);
    HBRUSH brush = CreatePatternBrush(bitmap);
    DeleteObject(bitmap);
    return brush;
}

void fill(HDC dc, const RECT& r, HBRUSH brush) {
    if (r.right > r.left && r.bottom > r.top)
        FillRect(dc, &r, brush);
}

void fillSolid(HDC dc, const RECT& r, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    fill(dc, r, brush);
    DeleteObject(brush);
}

void line(HDC dc, int x0, int y0, int x1, int y1) {
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
}

void drawBox(HDC dc, const InkBarRecord& r, const InkBarLayout& l) {
    const bool marked = r.state == kInkBarMarked;
    const int b = l.depth;
    const RECT& q = l.box;
    const RECT front{q.left, l.frontTop, q.right - b, l.frontBottom};
    const COLORREF colour = InkBarColor(r.kind);

    // Lid and side: a parallelogram of depth b over the front face, the side face behind its right edge.
    HPEN edge = CreatePen(PS_SOLID, 1, marked ? RGB(255, 255, 255) : GetSysColor(COLOR_WINDOWTEXT));
    HGDIOBJ oldPen = SelectObject(dc, edge);
    HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    HBRUSH shadow = CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW));
    HGDIOBJ oldBrush = SelectObject(dc, face);
    const POINT lid[4] = {{front.left, front.top}, {front.left + b, q.top}, {q.right, q.top}, {front.right, front.top}};
    Polygon(dc, lid, 4);
    SelectObject(dc, shadow);
    // front.top lies l.lid below q.top, so raising the far bottom corner by the same amount keeps
    // the side a parallelogram.
    const POINT side[4] = {{front.right, front.top}, {q.right, q.top}, {q.right, front.bottom - l.lid},
                           {front.right, front.bottom}};
    Polygon(dc, side, 4);
    SelectObject(dc, oldBrush);
    DeleteObject(face);
    DeleteObject(shadow);

    // std::clamp must not get a lower bound above its upper one, which this test ensures.
    if (front.bottom - front.top >= 2) {
        const int levelY = std::clamp(l.levelLine, front.top + 1, front.bottom);
        const RECT below{front.left + 1, levelY, front.right, front.bottom};
        const RECT above{front.left + 1, front.top + 1, front.right, levelY};
        if (marked) {
            // Kind 1 is black, so a checker with black would be a plain fill; these kinds are
            // mixed with white instead.
            const bool withWhite = r.kind == 1 || r.kind == 7 || r.kind == 8 || r.kind == kGreyRampKind;
            HBRUSH ink = checkerBrush(dc, colour, withWhite ? RGB(255, 255, 255) : RGB(0, 0, 0));
            fill(dc, below, ink);
            DeleteObject(ink);
            HBRUSH empty = checkerBrush(dc, RGB(0, 0, 0), RGB(255, 255, 255));
            fill(dc, above, empty);
            DeleteObject(empty);
        } else {
            if (r.kind == kGreyRampKind) {
                const int n = std::max(1, static_cast<int>(below.bottom - below.top));
                for (int k = 0; k < below.bottom - below.top; ++k) {
                    // White at the bottom and darker upward: with 63 rows, k 62 gives 255 - 62 =
                    // 193.
                    const int grey = 255 - MulDiv(k, 63, n);
                    const RECT row{below.left, below.bottom - 1 - k, below.right, below.bottom - k};
                    fillSolid(dc, row, PALETTERGB(grey, grey, grey));
                }
            } else {
                fillSolid(dc, below, colour);
            }
            fillSolid(dc, above, RGB(255, 255, 255));
        }
        if (levelY > front.top + 1 && levelY < front.bottom) {
            HPEN levelPen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNFACE));
            SelectObject(dc, levelPen);
            line(dc, front.left + 1, levelY, front.right, levelY);
            SelectObject(dc, edge);
            DeleteObject(levelPen);
        }
    }
    // The box edges: the front face framed, its outer edges lit and shaded.
    line(dc, front.left, front.top, front.left, front.bottom);
    line(dc, front.left, front.bottom, front.right, front.bottom);
    line(dc, front.right, front.bottom, front.right, front.top);
    line(dc, front.right, front.bottom, q.right, front.bottom - l.lid);
    HPEN light = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
    SelectObject(dc, light);
    line(dc, front.left + b, q.top, q.right, q.top);
    SelectObject(dc, oldPen);
    DeleteObject(light);
    DeleteObject(edge);
}

void drawMark(HDC dc, InkBarRecord& r, const InkBarLayout& l) {
    const bool shows = r.state == kInkBarLow || r.state == kInkBarEmpty || (r.state == kInkBarMarked && r.markOn == 1);
    if (!shows || !r.instance)
        return;
    const int base = r.state == kInkBarLow       ? kInkMarkLow
                     : r.state == kInkBarEmpty   ? kInkMarkEmpty
                     : r.markKind == 0           ? kInkMarkLow
                                                 : kInkMarkEmpty;
    InkMarkInput in{};
    in.box = l.box;
    in.client = r.client;
    in.client.bottom -= 2;
    in.depth = l.depth;
    in.levelLine = l.levelLine;
    in.state = r.state;
    in.captionFlag = r.captionFlag;
    in.markOn = r.markOn;
    // Loaded only to be measured. A picture that cannot be loaded keeps width 0, which chooseSize
    // passes over.
    for (int i = 0; i < kInkMarkSizes; ++i) {
        HBITMAP picture = LoadBitmapW(r.instance, MAKEINTRESOURCEW(base + kInkMarkSizeStep * i));
        BITMAP info{};
        if (picture && GetObjectW(picture, sizeof info, &info))
            in.sizes[i] = {info.bmWidth, info.bmHeight};
        if (picture)
            DeleteObject(picture);
    }
    const InkMarkPlacement p = PlaceInkMark(in);
    r.placement = p.placement;
    r.captionTop = p.captionTop;
    r.markTop = p.markTop;
    if (!p.drawn)
        return;
    r.markId = base + kInkMarkSizeStep * p.pictureIndex;
    r.markSize = p.size;
    HBITMAP picture = LoadBitmapW(r.instance, MAKEINTRESOURCEW(r.markId));
    HBITMAP mask = LoadBitmapW(r.instance, MAKEINTRESOURCEW(r.markId + kInkMarkMaskOffset));
    HDC memory = CreateCompatibleDC(dc);
    if (picture && mask && memory) {
        const InkMarkSize& s = in.sizes[p.pictureIndex];
        const int x = (r.client.right - r.client.left - p.size) / 2;
        HGDIOBJ old = SelectObject(memory, mask);
        // MERGEPAINT turns the target white where the mask is black and leaves it where the mask
        // is white; the AND then puts the picture on the white part. Elsewhere the picture has to
        // be white to leave the bar unchanged.
        BitBlt(dc, x, p.markTop, s.width, s.height, memory, 0, 0, MERGEPAINT);
        SelectObject(memory, picture);
        BitBlt(dc, x, p.markTop, s.width, s.height, memory, 0, 0, SRCAND);
        SelectObject(memory, old);
    }
    if (memory)
        DeleteDC(memory);
    if (picture)
        DeleteObject(picture);
    if (mask)
        DeleteObject(mask);
}

} // namespace

COLORREF InkBarColor(int kind) {
    return kind >= 0 && kind < static_cast<int>(std::size(kKindColors)) ? kKindColors[kind] : RGB(0, 0, 0);
}

// Clears the palette handle, so it must run before InkBarCreatePalette. Without a control the
// client stays empty, and InkBarPaint draws nothing until it is given one.
void InkBarInit(HWND control, InkBarRecord* record) {
    if (!record)
        return;
    std::memset(record, 0, 256);
    record->state = 0;
    record->captionFlag = 1;
    record->style = -1;
    record->markFlag = 0;
    record->markKind = 0;
    record->markOn = 0;
    record->palette = nullptr;
    record->background = kInkBarBackground;
    record->client = RECT{};
    if (control)
        GetClientRect(control, &record->client);
}

HPALETTE InkBarCreatePalette(InkBarRecord* record) {
    std::vector<BYTE> block(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * kPaletteEntries);
    auto* palette = reinterpret_cast<LOGPALETTE*>(block.data());
    palette->palVersion = 0x300;
    palette->palNumEntries = kPaletteEntries;
    for (int k = 0; k < kPaletteEntries; ++k) {
        // MulDiv rounds, so entry 32 turns 127.5 into 128; the last entry, 63, gives 251 and not
        // 255.
        const BYTE grey = static_cast<BYTE>(MulDiv(k, 255, kPaletteEntries));
        palette->palPalEntry[k] = PALETTEENTRY{grey, grey, grey, 0};
    }
    HPALETTE made = CreatePalette(palette);
    if (record)
        record->palette = made;
    return made;
}

void InkBarRunCommand(InkBarRecord* record, int command, const InkBarParams* params) {
    if (!record)
        return;
    // Set before the parameters are checked, so a configure command without them still changes the
    // state. An unknown command is stored too, and drawsBar then keeps the box from being drawn.
    record->state = command;
    switch (command) {
    case kInkBarConfigure:
        if (!params)
            return;
        record->kind = params->levels[0];
        record->instance = params->instance;
        record->slot = params->slot;
        record->maximum = params->maximum;
        record->markFlag = params->mark;
        record->style = params->style;
        // Only the newly chosen slot is emptied; the other levels are kept, limited to 0 to 100.
        if (int32_t* level = levelOf(record, record->slot))
            *level = 0;
        clampLevels(record);
        break;
    case kInkBarLevels:
        setLevel(record, params);
        clampLevels(record);
        break;
    case kInkBarLow:
        setLevel(record, params);
        // The meaning of mark and style depends on the command: here mark is the caption flag,
        // under configure it is markFlag, and under kInkBarMarked the two become markOn and
        // markKind.
        if (params)
            record->captionFlag = params->mark;
        clampLevels(record);
        break;
    case kInkBarEmpty:
        if (int32_t* level = levelOf(record, record->slot))
            *level = 0;
        break;
    case kInkBarMarked:
        setLevel(record, params);
        if (params) {
            record->markOn = params->mark;
            record->markKind = params->style;
        }
        clampLevels(record);
        break;
    default:
        break;
    }
}

// Percentages are multiplied before the division to keep whole rows. A client of 40 x 100 with
// maximum 100 and level 50 gives depth min(11, 6) = 6, lid 9, extent 89, a front from 9 to 97 and
// the level line at 44 + 9 = 53.
InkBarLayout ComputeInkBarLayout(const RECT& client, int maximum, int level, int state) {
    InkBarLayout l{};
    const int w = client.right - client.left, h = client.bottom - client.top;
    l.depth = std::min(h / 10 + 1, w / 7 + 1);
    l.lid = 3 * l.depth / 2;
    l.usable = h - l.lid - 2;
    l.extent = l.usable * maximum / 100;
    l.frontTop = client.top + l.lid;
    l.frontBottom = client.top + (h - 2) * maximum / 100 - 1;
    l.levelLine = (100 - level) * l.extent / 100 + client.top + l.lid;
    if (state >= kInkBarLevels && state <= kInkBarEmpty)
        l.levelLine = std::min(l.levelLine, l.frontBottom - 3);
    l.box = RECT{client.left + 5, client.top, client.right - 2, l.frontBottom};
    return l;
}

InkMarkPlacement PlaceInkMark(const InkMarkInput& input) {
    Placing p{input};
    // Each try starts from a clear placement.
    auto attempt = [&p](bool heightRule, bool (*placement)(Placing&)) {
        p.out = {};
        p.out.drawn = chooseSize(p, heightRule) && placement(p);
        return p.out.drawn;
    };
    // A bar without its caption strip tries the corner first.
    if (!input.captionFlag && attempt(false, cornerPlacement))
        return p.out;
    // An attempt tries one size only. If its placement fails, the next rule chooses again, first
    // by width and then by height as well.
    if (attempt(false, glassPlacement) || attempt(true, glassPlacement) || attempt(false, cornerPlacement))
        return p.out;
    return InkMarkPlacement{};
}

void InkBarPaint(HWND control, HDC dc, InkBarRecord* record) {
    if (!record || !dc)
        return;
    if (control)
        GetClientRect(control, &record->client);
    const int w = record->client.right - record->client.left, h = record->client.bottom - record->client.top;
    if (w <= 0 || h <= 0)
        return;
    HDC memory = CreateCompatibleDC(dc);
    HBITMAP picture = memory ? CreateCompatibleBitmap(dc, w, h) : nullptr;
    if (!memory || !picture) {
        if (memory)
            DeleteDC(memory);
        return;
    }
    HGDIOBJ oldBitmap = SelectObject(memory, picture);
    // The picture starts at 0,0 whatever the client's origin is; the final blit adds that origin
    // back.
    const RECT all{0, 0, w, h};
    fillSolid(memory, all, kInkBarBackground);
    if (drawsBar(record->state)) {
        const int32_t* level = levelOf(record, record->slot);
        const InkBarLayout l = ComputeInkBarLayout(all, record->maximum, level ? *level : 0, record->state);
        record->levelLine = l.levelLine;
        drawBox(memory, *record, l);
        drawMark(memory, *record, l);
    }
    HPALETTE oldPalette = nullptr;
    if (record->palette) {
        // Selected and realized before the blit, so that the copy is matched to these colours.
        oldPalette = SelectPalette(dc, record->palette, FALSE);
        RealizePalette(dc);
    }
    // Pixels still in the background colour are left out, so the window shows through around the
    // box; anything drawn in that same colour would vanish as well.
    DrawMaskedBlt(dc, record->client.left, record->client.top, memory, w, h, kInkBarBackground);
    if (oldPalette)
        SelectPalette(dc, oldPalette, FALSE);
    SelectObject(memory, oldBitmap);
    DeleteObject(picture);
    DeleteDC(memory);
}
