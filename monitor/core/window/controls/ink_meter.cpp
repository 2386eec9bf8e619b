#include "ink_meter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// What a command does and reads; the table below is indexed by the command number.
enum class Action : uint8_t {
    None,
    SetupSingle,
    Level1,
    Level1Five,
    Level1Zero,
    SetupMulti,
    CopyMulti,
    CopyMultiOrFive,
    ZeroMulti,
    SetupKind,
    LevelKind,
    LevelKindZero,
    SetupIndexed,
    LevelIndex,
    LevelIndexPercent,
    LevelIndexZero,
    HidePercent,
    LevelIndexMark,
    Level1Mark,
    MultiMark,
    LevelIndexOne,
    Background,
    BlackAsGrey
};
struct MeterCommand {
    Action action;
    bool readsRecord;
    bool clamps;
};
constexpr std::array<MeterCommand, 28> kMeterCommands{{
    {Action::SetupSingle, true, true},       // 0
    {Action::Level1, true, true},            // 1
    {Action::Level1Five, false, false},      // 2
    {Action::Level1Zero, false, false},      // 3
    {Action::None, false, false},            // 4
    {Action::SetupMulti, true, true},        // 5
    {Action::CopyMulti, true, true},         // 6
    {Action::CopyMultiOrFive, true, true},   // 7
    {Action::ZeroMulti, false, true},        // 8
    {Action::SetupKind, true, true},         // 9
    {Action::LevelKind, true, true},         // 10
    {Action::LevelKind, true, true},         // 11
    {Action::LevelKindZero, false, false},   // 12
    {Action::SetupIndexed, true, true},      // 13
    {Action::LevelIndex, true, true},        // 14
    {Action::LevelIndexPercent, true, true}, // 15
    {Action::LevelIndexZero, false, false},  // 16
    {Action::HidePercent, false, false},     // 17
    {Action::LevelIndexMark, true, true},    // 18
    {Action::Level1Mark, true, true},        // 19
    {Action::MultiMark, true, true},         // 20
    {Action::SetupIndexed, true, true},      // 21
    {Action::LevelIndex, true, true},        // 22
    {Action::LevelIndexPercent, true, true}, // 23
    {Action::LevelIndexOne, false, false},   // 24
    {Action::LevelIndexMark, true, true},    // 25
    {Action::Background, true, false},       // 26
    {Action::BlackAsGrey, false, false},     // 27
}};

struct KindColour {
    int kind;
    COLORREF colour;
};
constexpr std::array<KindColour, 13> kInkColours{{{1, 0x000000},
                                                  {2, 0xFFFF00},
                                                  {3, 0xFF00FF},
                                                  {4, 0x00FFFF},
                                                  {5, 0xFFFF80},
                                                  {6, 0xFF80FF},
                                                  {7, 0x008080},
                                                  {8, 0x808080},
                                                  {9, 0x5000FF},
                                                  {10, 0xFF0050},
                                                  {11, 0xC0C0C0},
                                                  {12, 0xC4C4C4},
                                                  {13, 0x0096FF}}};

// Multi-colour cartridges by type (2..8): segments, their width in percent and colours, index 0 first.
struct CartridgeType {
    int segments;
    int percent;
    std::array<COLORREF, 6> colours;
};
constexpr COLORREF W_ = 0xFFFFFF;
constexpr std::array<CartridgeType, 7> kCartridges{{
    {2, 50, {0xFFFF00, 0xFFFF80, W_, W_, W_, W_}},
    {2, 50, {0xFF00FF, 0xFF80FF, W_, W_, W_, W_}},
    {3, 34, {0xFFFF00, 0xFF00FF, 0x00FFFF, W_, W_, W_}},
    {4, 25, {0xFFFF00, 0x00FFFF, 0x000000, 0xFF00FF, W_, W_}},
    {5, 20, {0xFFFF00, 0xFFFF80, 0xFF00FF, 0xFF80FF, 0x00FFFF, W_}},
    {6, 17, {0x00FFFF, 0xFF00FF, 0x000000, 0x5000FF, 0xFFFF00, 0xFF0050}},
    {4, 25, {0x000000, 0xFF00FF, 0xFFFF00, 0x00FFFF}},
}};
const CartridgeType* cartridgeOf(int type) {
    return type >= 2 && type <= 8 ? &kCartridges[size_t(type - 2)] : nullptr;
}

bool in(int v, int lo, int hi) {
    return v >= lo && v <= hi;
}
bool isSingle(int s) {
    return in(s, 0, 3) || in(s, 9, 16) || s == 18 || s == 19;
}
bool isMulti(int s) {
    return in(s, 5, 8) || s == 20;
}
bool isShort(int s) {
    return in(s, 13, 16) || s == 18;
}
bool isPercentStyle(int s) {
    return s == 2 || s == 7 || s == 11 || s == 15 || s == 23;
}
bool isHatched(int s) {
    return s == 18 || s == 19 || s == 20;
}

// The range of levels the multi-colour commands copy.
int multiLast(const InkMeterData& d) {
    return d.kind == 7 ? 7 : 6;
}

void storeLevel(InkMeterData& d, int slot, int value) {
    // A slot outside 1..13 (an unset meter index, a kind beyond the table) stores nothing.
    if (in(slot, 1, 13))
        d.levels[slot] = value;
}

void runCommand(InkMeterData& d, int command, const MeterCommandRecord* r) {
    const MeterCommand c =
        in(command, 0, 27) ? kMeterCommands[size_t(command)] : MeterCommand{Action::None, false, true};
    d.style = command;
    if (c.readsRecord && !r)
        return;
    d.enabled = 1;
    switch (c.action) {
    case Action::None:
        break;
    case Action::SetupSingle:
        d.kind = r->kind, d.module = r->module(), d.levels[1] = 0;
        break;
    case Action::Level1:
        d.levels[1] = r->slot(1);
        break;
    case Action::Level1Five:
        d.levels[1] = 5;
        break;
    case Action::Level1Zero:
        d.levels[1] = 0;
        break;
    case Action::SetupMulti:
        d.kind = r->kind, d.module = r->module();
        for (int i = 2; i <= 7; ++i)
            d.levels[i] = 0;
        break;
    case Action::CopyMulti:
    case Action::MultiMark:
        for (int i = 2; i <= multiLast(d); ++i)
            d.levels[i] = r->slot(i);
        if (c.action == Action::MultiMark)
            d.markOn = r->firstWord, d.markKind = r->secondWord;
        break;
    case Action::CopyMultiOrFive:
        for (int i = 2; i <= multiLast(d); ++i)
            d.levels[i] = d.kind == 2 || d.kind == 3 ? r->slot(i) : 5;
        break;
    case Action::ZeroMulti:
        for (int i = 2; i <= multiLast(d); ++i)
            d.levels[i] = 0;
        break;
    case Action::SetupKind:
        d.kind = r->kind, d.module = r->module();
        storeLevel(d, d.kind, 0);
        break;
    case Action::LevelKind:
        if (in(d.kind, 1, 13))
            storeLevel(d, d.kind, r->slot(d.kind));
        break;
    case Action::LevelKindZero:
        storeLevel(d, d.kind, 0);
        break;
    case Action::SetupIndexed:
        d.kind = r->kind;
        storeLevel(d, r->meterIndex, 0);
        d.module = r->viewModule, d.meterIndex = r->meterIndex, d.heightPercent = r->heightPercent;
        d.bottomAligned = r->firstWord, d.clickCommand = r->secondWord;
        break;
    case Action::LevelIndex:
    case Action::LevelIndexPercent:
    case Action::LevelIndexMark:
        if (in(d.meterIndex, 1, 13))
            storeLevel(d, d.meterIndex, r->slot(d.meterIndex));
        if (c.action == Action::LevelIndexPercent)
            d.showPercentage = r->firstWord;
        if (c.action == Action::LevelIndexMark)
            d.markOn = r->firstWord, d.markKind = r->secondWord;
        break;
    case Action::Level1Mark:
        d.levels[1] = r->slot(1), d.markOn = r->firstWord, d.markKind = r->secondWord;
        break;
    case Action::LevelIndexZero:
        storeLevel(d, d.meterIndex, 0);
        break;
    case Action::HidePercent:
        d.showPercentage = 0;
        break;
    case Action::LevelIndexOne:
        storeLevel(d, d.meterIndex, 1);
        break;
    case Action::Background:
        d.background = COLORREF(r->kind), d.customBackground = 1;
        break;
    case Action::BlackAsGrey:
        d.blackAsGrey = 1;
        break;
    }
    if (c.clamps)
        for (int i = 1; i <= 13; ++i)
            d.levels[i] = std::clamp(d.levels[i], 0, 100);
}

void repaint(HWND window, const InkMeterData& d) {
    if (d.customBackground) {
        InvalidateRect(window, nullptr, TRUE);
        return;
    }
    HWND parent = GetParent(window);
    RECT r{};
    GetWindowRect(window, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    InvalidateRect(parent, &r, TRUE);
    // Children keep surfaces of their own here: the control is invalidated with its parent's area.
    InvalidateRect(window, nullptr, FALSE);
}

// --- drawing helpers -------------------------------------------------------------------------------

void fillBox(HDC dc, int x0, int y0, int x1, int y1, COLORREF colour) {
    if (x1 <= x0 || y1 <= y0)
        return;
    RECT r{x0, y0, x1, y1};
    HBRUSH b = CreateSolidBrush(colour);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

void fillBox(HDC dc, int x0, int y0, int x1, int y1, HBRUSH brush) {
    if (x1 <= x0 || y1 <= y0)
        return;
    RECT r{x0, y0, x1, y1};
    FillRect(dc, &r, brush);
}

void meterLine(HDC dc, int x0, int y0, int x1, int y1, COLORREF colour) {
    HPEN pen = CreatePen(PS_SOLID, 1, colour);
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
    SetPixel(dc, x1, y1, colour);
    SelectObject(dc, old);
    DeleteObject(pen);
}

void polygon(HDC dc, const POINT* points, int count, COLORREF fillColour, COLORREF outline) {
    HBRUSH b = CreateSolidBrush(fillColour);
    HPEN p = CreatePen(PS_SOLID, 1, outline);
    HGDIOBJ ob = SelectObject(dc, b), op = SelectObject(dc, p);
    Polygon(dc, points, count);
    SelectObject(dc, ob);
    SelectObject(dc, op);
    DeleteObject(b);
    DeleteObject(p);
}

COLORREF sys(int index) {
    return GetSysColor(index);
}

// 8 x 8 pattern brushes of the hatched styles: dots of the colour on white, denser for the dark inks.
HBRUSH hatchBrush(HDC dc, COLORREF colour, bool dark) {
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 8, 8);
    HGDIOBJ old = SelectObject(mem, bitmap);
    fillBox(mem, 0, 0, 8, 8, RGB(255, 255, 255));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if (dark ? (x + y) % 2 == 0 : (x + y) % 4 == 0 || (x + y) % 4 == 1)
                SetPixel(mem, x, y, colour);
    SelectObject(mem, old);
    HBRUSH brush = CreatePatternBrush(bitmap);
    DeleteObject(bitmap);
    DeleteDC(mem);
    return brush;
}

// The one-bit pattern above the level line of the hatched styles.
HBRUSH emptyHatchBrush() {
    static constexpr WORD rows[8] = {0xEE, 0xFF, 0xBB, 0xFF, 0xEE, 0xFF, 0xBB, 0xFF};
    HBITMAP bitmap = CreateBitmap(8, 8, 1, 1, nullptr);
    BYTE bits[16] = {};
    for (int y = 0; y < 8; ++y)
        bits[y * 2] = BYTE(rows[y]);
    SetBitmapBits(bitmap, sizeof bits, bits);
    HBRUSH brush = CreatePatternBrush(bitmap);
    DeleteObject(bitmap);
    return brush;
}

COLORREF outlineColour(const InkMeterData& d, bool whiteOutline) {
    if (!whiteOutline)
        return sys(COLOR_WINDOWTEXT);
    if (d.customBackground && (d.background == 0xFFFFFF || d.background == 0x000000))
        return 0xC0C0C0;
    return 0xFFFFFF;
}

struct TankGeometry {
    int L, T, R, B, q, bodyTop, bodyBottom, levelY;
};

TankGeometry tankGeometry(InkMeterData& d) {
    const int W = d.client.right - d.client.left, H = d.client.bottom - d.client.top;
    TankGeometry g{};
    g.L = d.client.left, g.T = d.client.top, g.R = d.client.right, g.B = d.client.bottom;
    g.q = std::min(H / 10 + 1, W / 7 + 1);
    const int q32 = 3 * g.q / 2;
    if (in(d.style, 0, 3) || d.style == 19) {
        int quarter = (g.R - g.L) / 4;
        g.L += quarter, g.R -= quarter;
    }
    const int A = g.B - q32 - g.T - 2;
    int F = A;
    if (isShort(d.style)) {
        F = A * d.heightPercent / 100;
        d.freeHeight = A - F;
        if (d.bottomAligned)
            g.T += d.freeHeight, g.B += d.freeHeight;
    }
    const int level = DisplayedLevel(d);
    g.levelY = (100 - level) * F / 100 + q32 + g.T;
    const bool minimumFill =
        in(d.style, 1, 16) && d.style != 4 && d.style != 5 && d.style != 9 && d.style != 13;
    if (minimumFill && d.enabled && (F + g.T + q32) - g.levelY < 3)
        g.levelY = F + g.T + q32 - 3;
    d.levelY = g.levelY;
    g.L += 5, g.R -= 2;
    g.bodyTop = g.T + q32;
    g.bodyBottom = isShort(d.style) ? g.bodyTop + (g.B - g.bodyTop - 2) * d.heightPercent / 100 - 1 : g.B - 3;
    return g;
}

void drawLid(HDC dc, const TankGeometry& g, COLORREF outline) {
    const int L = g.L, T = g.T, R = g.R, q = g.q;
    HBRUSH face = CreateSolidBrush(sys(COLOR_BTNFACE));
    HPEN pen = CreatePen(PS_SOLID, 1, outline);
    HGDIOBJ ob = SelectObject(dc, face), op = SelectObject(dc, pen);
    Rectangle(dc, L, T + q, R - q + 1, T + q + 6 * q / 10 + 1);
    POINT top[4] = {{L + q, T}, {R, T}, {R - q, T + q}, {L, T + q}};
    Polygon(dc, top, 4);
    SelectObject(dc, ob);
    SelectObject(dc, op);
    DeleteObject(face);
    DeleteObject(pen);
    POINT side[4] = {{R - q, T + q}, {R, T}, {R, T + q / 2}, {R - q, T + 3 * q / 2}};
    polygon(dc, side, 4, sys(COLOR_BTNSHADOW), outline);
    const COLORREF light = sys(COLOR_BTNHIGHLIGHT);
    meterLine(dc, L + 1, T + q + 1, R - q - 1, T + q + 1, light);
    meterLine(dc, L + q + 1, T + 1, R - 2, T + 1, light);
    meterLine(dc, R - q, T + q + 1, R - q, T + q + 6 * q / 10 - 1, light);
}

// The body's front and right faces with the fill, edges and shadow; fills is called for the front
// face below (true) and above (false) the level line.
template <class Fill>
void drawBody(HDC dc, const InkMeterData& d, const TankGeometry& g, COLORREF outline, Fill fills) {
    const int L = g.L, R = g.R, q = g.q, top = g.bodyTop, bottom = g.bodyBottom;
    if (bottom - top < 2)
        return;
    const int level = std::clamp(g.levelY, top, bottom);
    fills(true, L + 1, level, R - q, bottom);
    fills(false, L + 1, top + 1, R - q, level);
    // The right face: shadow below the level, face above.
    POINT below[4] = {{R - q, level}, {R, level - q}, {R, bottom - q}, {R - q, bottom}};
    polygon(dc, below, 4, sys(COLOR_BTNSHADOW), sys(COLOR_BTNSHADOW));
    if (level > top) {
        POINT above[4] = {{R - q, top}, {R, top - q}, {R, level - q}, {R - q, level}};
        polygon(dc, above, 4, sys(COLOR_BTNFACE), sys(COLOR_BTNFACE));
    }
    const COLORREF shadow = sys(COLOR_BTNSHADOW);
    meterLine(dc, L, top, L, bottom, outline);
    if (level - 1 > top + 1 && level < bottom)
        meterLine(dc, L + 1, level - 1, R - q - 1, level - 1, sys(COLOR_BTNFACE));
    meterLine(dc, L + 1, top + 1, L + 1, level - 2, shadow);
    meterLine(dc, L + 1, top + 1, R - q - 1, top + 1, shadow);
    for (int y : {top, level, bottom})
        meterLine(dc, R - q, y, R, y - q, shadow);
    if (level < bottom)
        meterLine(dc, R - q, level, R - q, bottom, sys(COLOR_BTNHIGHLIGHT));
    if (level > top)
        meterLine(dc, R - q, top, R - q, level - 1, 0xFFFFFF);
    meterLine(dc, L, top, R - q, top, outline);
    meterLine(dc, R, top - q, R, bottom - q, outline);
    meterLine(dc, L, bottom, R - q, bottom, outline);
    meterLine(dc, L + 1, bottom + 1, R - q, bottom + 1, shadow);
    // The cut corner shows the background.
    for (int i = 0; i < 3; ++i)
        meterLine(dc, L + i, bottom - (2 - i), L + i, bottom, d.background);
    meterLine(dc, L + 2, bottom + 2, R - q + 1, bottom + 2, shadow);
    meterLine(dc, R + 1, top - q + 2, R + 1, bottom - q + 2, shadow);
}

// --- marks and percentage ------------------------------------------------------------------------

int markFamily(const InkMeterData& d) {
    switch (d.style) {
    case 2:
    case 7:
    case 11:
    case 15:
    case 23:
        return 15000;
    case 3:
    case 8:
    case 12:
    case 16:
    case 24:
        return 15001;
    case 18:
    case 19:
    case 20:
    case 25:
        return d.markOn ? 15000 + (d.markKind ? 1 : 0) : 0;
    }
    return 0;
}

int bitmapSize(HMODULE module, int id) {
    HBITMAP b = static_cast<HBITMAP>(LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, 0));
    if (!b)
        return 0;
    BITMAP info{};
    GetObjectW(b, sizeof info, &info);
    DeleteObject(b);
    return info.bmWidth;
}

// The first of the four sizes that fits (largest first), else the smallest; 0 without bitmaps.
int chooseMark(const InkMeterData& d, int family, int width, int height, int* size) {
    int id = 0;
    *size = 0;
    for (int step = 0; step < 4; ++step) {
        int s = bitmapSize(d.module, family + 4 * step);
        if (!s)
            continue;
        id = family + 4 * step, *size = s;
        if (s <= width && s <= height)
            break;
    }
    return id;
}

void drawMark(HDC dc, const InkMeterData& d, int id, int y) {
    HBITMAP mark = static_cast<HBITMAP>(LoadImageW(d.module, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, 0));
    HBITMAP mask =
        static_cast<HBITMAP>(LoadImageW(d.module, MAKEINTRESOURCEW(id + 2), IMAGE_BITMAP, 0, 0, 0));
    if (mark && mask) {
        BITMAP info{};
        GetObjectW(mark, sizeof info, &info);
        HDC mem = CreateCompatibleDC(dc);
        int x = (d.client.right - d.client.left) / 2 - info.bmWidth / 2;
        HGDIOBJ old = SelectObject(mem, mask);
        BitBlt(dc, x, y, info.bmWidth, info.bmHeight, mem, 0, 0, MERGEPAINT);
        SelectObject(mem, mark);
        BitBlt(dc, x, y, info.bmWidth, info.bmHeight, mem, 0, 0, SRCAND);
        SelectObject(mem, old);
        DeleteDC(mem);
    }
    if (mark)
        DeleteObject(mark);
    if (mask)
        DeleteObject(mask);
}

void drawPercentage(HDC dc, InkMeterData& d, const TankGeometry& g) {
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", DisplayedLevel(d));
    WCHAR wide[16] = {};
    for (size_t i = 0; text[i] && i + 1 < std::size(wide); ++i)
        wide[i] = WCHAR(text[i]);
    const int W = d.client.right - d.client.left;
    RECT band = d.placementCode == 0 ? RECT{7, d.textY, 7 + (g.R - g.q - 6), d.textY + 15}
                                     : RECT{0, d.textY, W, d.textY + 15};
    std::strcpy(d.fontFace, "Arial");
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    HFONT font = nullptr;
    for (int points = 9; points >= 1; --points) {
        if (font)
            DeleteObject(font);
        font = CreateFontW(-MulDiv(points, dpi, 72), 0, 0, 0, 0, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, u"Arial");
        d.fontSize = BYTE(points);
        HGDIOBJ old = SelectObject(dc, font);
        SIZE size{};
        GetTextExtentPoint32W(dc, wide, int(std::char_traits<WCHAR>::length(wide)), &size);
        SelectObject(dc, old);
        if (size.cx <= band.right - band.left && size.cy <= 15)
            break;
    }
    fillBox(dc, band.left, band.top, band.right, band.bottom,
            d.placementCode == 0 ? 0xFFFFFF : sys(COLOR_BTNFACE));
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, d.placementCode == 0 ? 0x000000 : sys(COLOR_WINDOWTEXT));
    DrawTextW(dc, wide, -1, &band, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    SelectObject(dc, old);
    DeleteObject(font);
}

// Rules A to C for one mark size: false when the mark and band find no room.
bool placeWithText(InkMeterData& d, const TankGeometry& g, int s, int bottom) {
    const bool pct = isPercentStyle(d.style);
    const int bt = g.bodyTop, bb = g.bodyBottom;
    if (g.levelY - (bt + 2) > 14) {
        d.textY = bt + 2;
        d.markY = pct ? bt + 17 : bt + 2;
        if (d.bottomAligned)
            d.markY = bottom - s;
        if (bottom - d.markY >= s) {
            d.placementCode = 0;
            return true;
        }
    }
    if (!d.bottomAligned) {
        if (bottom - bb <= 14)
            return false;
        d.textY = bottom - 15;
        if (bottom - (bt + 2) < s + 15) {
            d.markY = bottom - s - 15;
            d.placementCode = 11;
            return d.markY >= 0 && bottom - 17 >= bb;
        }
        d.markY = bt + 2;
        const bool endsInBody = d.markY + s < bb;
        d.placementCode = endsInBody ? 13 : 12;
        d.textY = endsInBody ? bb + 3 : d.markY + s;
        if (pct && bottom - (bt + 2) - (s + 15) >= 30) {
            d.markY = bt + 17;
            const bool inBody = d.markY + s < bb;
            d.placementCode = inBody ? 15 : 14;
            d.textY = inBody ? bb + 3 : d.markY + s;
            if (d.textY + 15 > bottom)
                d.textY = bottom - 15, d.placementCode = 16;
        }
        return d.textY + 15 <= bottom + 2;
    }
    if (d.freeHeight <= 14)
        return false;
    d.markY = bottom - s;
    const int q32 = 3 * g.q / 2;
    if (d.freeHeight >= q32 + 2 + 15 + 15) {
        d.textY = q32 + 2, d.placementCode = 23;
    } else if (d.freeHeight >= q32 + 15) {
        d.textY = q32, d.placementCode = 22;
    } else if (bt - q32 - 15 >= 0) {
        d.textY = bt - q32 - 15, d.placementCode = 24;
    } else if (bottom - s - 15 >= 0) {
        d.textY = bottom - s - 15, d.placementCode = 25;
    } else {
        d.textY = 0, d.placementCode = 21;
    }
    return true;
}

// Rule D: the mark alone.
bool placeAlone(InkMeterData& d, const TankGeometry& g, int s, int bottom) {
    const int H = d.client.bottom - d.client.top;
    if (s > H)
        return false;
    const int bt = g.bodyTop;
    if (d.bottomAligned) {
        d.markY = bottom - s, d.placementCode = 31;
        return true;
    }
    if (bottom - (bt + 2) < s) {
        d.markY = std::max(0, bottom - s), d.placementCode = 31;
        return true;
    }
    d.markY = bt + 2, d.placementCode = 32;
    const bool markStyle = (in(d.style, 18, 20) || d.style == 25) && d.markOn;
    if (bottom - (bt + 17) >= s && !markStyle && d.showPercentage)
        d.markY = bt + 17, d.placementCode = 33;
    else if (isPercentStyle(d.style) && d.showPercentage && d.client.top + 3 * g.q / 2 + 15 + s <= bottom)
        d.markY = d.client.top + 3 * g.q / 2 + 15, d.placementCode = 34;
    return true;
}

void drawMarks(HDC dc, InkMeterData& d, const TankGeometry& g) {
    const int family = markFamily(d);
    const bool percent =
        isPercentStyle(d.style) && d.showPercentage && (d.style != 7 || d.kind == 2 || d.kind == 3);
    if ((!family && !percent) || !d.enabled)
        return;
    const int W = d.client.right - d.client.left, H = d.client.bottom - d.client.top;
    const int bottom = d.client.bottom - 2;
    int size = 0, id = family ? chooseMark(d, family, W, INT32_MAX, &size) : 0;
    bool placed = false, withText = false;
    if (!d.showPercentage) {
        placed = placeAlone(d, g, size, bottom);
    } else {
        placed = withText = placeWithText(d, g, size, bottom);
        if (!placed && family) {
            id = chooseMark(d, family, W, std::max(0, bottom - (g.bodyTop + 17)), &size);
            placed = withText = placeWithText(d, g, size, bottom);
        }
        if (!placed)
            placed = placeAlone(d, g, size, bottom);
    }
    if (!placed)
        return;
    d.markBitmapId = id;
    d.markSize = size;
    if (!isShort(d.style)) {
        const int q32 = 3 * g.q / 2;
        d.markY =
            q32 + 2 +
            ((d.style == 11 || (d.style == 7 && (d.kind == 2 || d.kind == 3))) && d.showPercentage ? 15 : 0);
    }
    (void)H;
    if (id)
        drawMark(dc, d, id, d.markY);
    if (withText && percent)
        drawPercentage(dc, d, g);
}

// --- the three pictures --------------------------------------------------------------------------

void fillFront(HDC dc, const InkMeterData& d, bool belowLevel, int x0, int y0, int x1, int y1, COLORREF ink) {
    if (!d.enabled) {
        fillBox(dc, x0, y0, x1, y1, sys(COLOR_BTNFACE));
        return;
    }
    if (!belowLevel) {
        if (isHatched(d.style)) {
            HBRUSH b = emptyHatchBrush();
            COLORREF oldText = SetTextColor(dc, 0x000000), oldBk = SetBkColor(dc, 0xFFFFFF);
            fillBox(dc, x0, y0, x1, y1, b);
            SetTextColor(dc, oldText);
            SetBkColor(dc, oldBk);
            DeleteObject(b);
        } else {
            fillBox(dc, x0, y0, x1, y1, 0xFFFFFF);
        }
        return;
    }
    if (d.kind == 11 && d.style != 18 && !isMulti(d.style)) {
        const int rows = y1 - y0;
        for (int row = 0; row < rows; ++row) {
            int v = 255 - MulDiv(row, 63, rows);
            meterLine(dc, x0, y1 - 1 - row, x1 - 1, y1 - 1 - row, PALETTERGB(v, v, v) & 0x00FFFFFF);
        }
        return;
    }
    if (isHatched(d.style)) {
        const bool dark = d.kind == 1 || d.kind == 7 || d.kind == 8 || d.kind == 11;
        HBRUSH b = hatchBrush(dc, ink, dark);
        fillBox(dc, x0, y0, x1, y1, b);
        DeleteObject(b);
        return;
    }
    fillBox(dc, x0, y0, x1, y1, ink);
}

void paintSingle(HDC dc, InkMeterData& d) {
    TankGeometry g = tankGeometry(d);
    const COLORREF outline = outlineColour(d, d.style == 18 || d.style == 19);
    drawLid(dc, g, outline);
    const COLORREF ink = InkColour(d);
    drawBody(dc, d, g, outline, [&](bool below, int x0, int y0, int x1, int y1) {
        fillFront(dc, d, below, x0, y0, x1, y1, ink);
    });
    drawMarks(dc, d, g);
}

void paintMulti(HDC dc, InkMeterData& d) {
    TankGeometry g = tankGeometry(d);
    const COLORREF outline = outlineColour(d, d.style == 20);
    drawLid(dc, g, outline);
    const CartridgeType* type = cartridgeOf(d.kind);
    drawBody(dc, d, g, outline, [&](bool below, int x0, int y0, int x1, int y1) {
        const int width = x1 - x0;
        const int count = type ? type->segments : 0;
        if (!count) {
            fillFront(dc, d, false, x0, y0, x1, y1, 0xFFFFFF);
            return;
        }
        for (int i = 0; i < count; ++i) {
            int s0 = x0 + width * type->percent * i / 100;
            int s1 = (i == count - 1 && (d.kind == 4 || d.kind == 7))
                         ? x1
                         : x0 + width * type->percent * (i + 1) / 100;
            fillFront(dc, d, below, s0, y0, s1, y1, type->colours[size_t(i)]);
            if (below) {
                meterLine(dc, s0, y0, s0, y1 - 1, sys(COLOR_BTNSHADOW));
                meterLine(dc, s1 - 1, y0, s1 - 1, y1 - 1, sys(COLOR_BTNHIGHLIGHT));
            }
        }
    });
    if (type && g.bodyBottom - g.bodyTop >= 2) {
        const int width = (g.R - g.q) - (g.L + 1);
        for (int i = 1; i < type->segments; ++i) {
            int x = g.L + 1 + width * type->percent * i / 100;
            SetPixel(dc, x, g.bodyBottom - 1, outline);
        }
    }
    drawMarks(dc, d, g);
}

COLORREF light(COLORREF c) {
    auto up = [](int v) { return v < 105 ? v + 150 : 255; };
    return RGB(up(GetRValue(c)), up(GetGValue(c)), up(GetBValue(c)));
}
COLORREF faded(COLORREF c) {
    auto f = [](int v) { return v * 155 / 255 + 50; };
    return RGB(f(GetRValue(c)), f(GetGValue(c)), f(GetBValue(c)));
}
COLORREF mix(COLORREF a, COLORREF b, int i, int n) {
    auto m = [&](int x, int y) { return n > 0 ? x + (y - x) * i / n : y; };
    return RGB(m(GetRValue(a), GetRValue(b)), m(GetGValue(a), GetGValue(b)), m(GetBValue(a), GetBValue(b)));
}

// A face through its polygon region: flat, or a gradient of one pen line per step across it.
void fillFace(HDC dc, const POINT* points, int count, COLORREF colour, bool gradient, bool fade,
              bool vertical) {
    HRGN region = CreatePolygonRgn(points, count, ALTERNATE);
    if (!gradient) {
        HBRUSH b = CreateSolidBrush(colour);
        FillRgn(dc, region, b);
        DeleteObject(b);
        DeleteObject(region);
        return;
    }
    RECT box{};
    GetRgnBox(region, &box);
    SelectClipRgn(dc, region);
    const COLORREF from = light(colour);
    const int n = vertical ? box.right - box.left : box.bottom - box.top;
    for (int i = 0; i <= n; ++i) {
        COLORREF c = fade && i % 2 ? 0x9B9B9B : mix(from, colour, i, n);
        if (vertical)
            meterLine(dc, box.left + i, box.top, box.left + i, box.bottom, c);
        else
            meterLine(dc, box.left, box.top + i, box.right, box.top + i, c);
    }
    SelectClipRgn(dc, nullptr);
    DeleteObject(region);
}

void paintPrism(HDC dc, InkMeterData& d, int depthBits) {
    const double W = d.client.right - d.client.left, H = d.client.bottom - d.client.top;
    const double a = M_PI / 3, b = M_PI / 8, c = 4;
    const double front = c * (W - 1) / (c * std::cos(b) + std::sin(a));
    const double depth = front / c;
    const double height = (H - 1) - std::cos(a) * depth - std::sin(b) * front;
    if (front < 2 || height < 2)
        return;
    const bool fade = d.style == 25;
    COLORREF ink = InkColour(d), white = 0xFFFFFF;
    if (fade)
        ink = faded(ink), white = 0xC8C8C8;
    const double liquid = height * DisplayedLevel(d) / 100.0;
    d.levelY = int(std::lround((H - 1) - liquid));
    auto pt = [](double x, double y) { return POINT{LONG(std::lround(x)), LONG(std::lround(y))}; };
    const double fx = front * std::cos(b), fy = -front * std::sin(b);
    const double sx = depth * std::sin(a), sy = -depth * std::cos(a);
    const double x0 = 0, y0 = H - 1;
    auto face = [&](double ax, double ay, double bx, double by, double lift0, double lift1, POINT* out) {
        out[0] = pt(ax, ay - lift0), out[1] = pt(bx, by - lift0), out[2] = pt(bx, by - lift1),
        out[3] = pt(ax, ay - lift1);
    };
    const bool gradient = depthBits > 8;
    POINT p[4];
    // Front and right faces, below and above the liquid.
    face(x0, y0, x0 + fx, y0 + fy, 0, liquid, p);
    if (liquid > 0)
        fillFace(dc, p, 4, ink, gradient, fade, true);
    face(x0, y0, x0 + fx, y0 + fy, liquid, height, p);
    fillFace(dc, p, 4, white, false, false, true);
    face(x0 + fx, y0 + fy, x0 + fx + sx, y0 + fy + sy, 0, liquid, p);
    if (liquid > 0)
        fillFace(dc, p, 4, ink, gradient, fade, false);
    face(x0 + fx, y0 + fy, x0 + fx + sx, y0 + fy + sy, liquid, height, p);
    fillFace(dc, p, 4, white, false, false, false);
    // Highlights on the front face.
    const double hx = x0 + fx * 0.15, hy = y0 + fy * 0.15;
    HRGN shine =
        CreateEllipticRgn(int(hx), int(hy - height * 0.9), int(hx + fx * 0.12 + 2), int(hy - height * 0.1));
    HBRUSH shineBrush = CreateSolidBrush(white);
    FillRgn(dc, shine, shineBrush);
    DeleteObject(shineBrush);
    DeleteObject(shine);
    HRGN glow = CreateEllipticRgn(int(hx + fx * 0.5), int(hy + fy * 0.5 - height * 0.6),
                                  int(hx + fx * 0.6 + 2), int(hy + fy * 0.5 - height * 0.2));
    HBRUSH glowBrush = CreateSolidBrush(liquid > 0 ? ink : white);
    FillRgn(dc, glow, glowBrush);
    DeleteObject(glowBrush);
    DeleteObject(glow);
    const bool blackInk = d.kind == 1 && !d.blackAsGrey;
    const COLORREF inner = blackInk && liquid > 0 ? 0xFFFFFF : 0x000000;
    HPEN arcPen = CreatePen(PS_SOLID, 1, inner);
    HGDIOBJ oldPen = SelectObject(dc, arcPen);
    Arc(dc, int(x0 + 2), int(y0 + fy - 6), int(x0 + fx - 2), int(y0 + 2), int(x0 + fx), int(y0), int(x0),
        int(y0 + fy));
    Arc(dc, int(x0 + fx + 1), int(y0 + fy + sy - 4), int(x0 + fx + sx - 1), int(y0 + fy + 2),
        int(x0 + fx + sx), int(y0 + fy + sy), int(x0 + fx), int(y0 + fy));
    SelectObject(dc, oldPen);
    DeleteObject(arcPen);
    // The liquid surface and the box outline.
    if (DisplayedLevel(d) < 100 && liquid > 0) {
        POINT s[5] = {pt(x0, y0 - liquid), pt(x0 + fx, y0 + fy - liquid),
                      pt(x0 + fx + sx, y0 + fy + sy - liquid), pt(x0 + sx, y0 + sy - liquid),
                      pt(x0, y0 - liquid)};
        HPEN surfacePen = CreatePen(PS_SOLID, 1, 0x9B9B9B);
        HGDIOBJ o = SelectObject(dc, surfacePen);
        Polyline(dc, s, 5);
        SelectObject(dc, o);
        DeleteObject(surfacePen);
    }
    POINT top[5] = {pt(x0, y0 - height), pt(x0 + fx, y0 + fy - height),
                    pt(x0 + fx + sx, y0 + fy + sy - height), pt(x0 + sx, y0 + sy - height),
                    pt(x0, y0 - height)};
    POINT box[7] = {pt(x0, y0),
                    pt(x0 + fx, y0 + fy),
                    pt(x0 + fx + sx, y0 + fy + sy),
                    pt(x0 + fx + sx, y0 + fy + sy - height),
                    top[1],
                    top[0],
                    pt(x0, y0)};
    HPEN black = CreatePen(PS_SOLID, 1, 0x000000);
    HGDIOBJ o = SelectObject(dc, black);
    Polyline(dc, top, 5);
    Polyline(dc, box, 7);
    SelectObject(dc, o);
    DeleteObject(black);
    meterLine(dc, int(x0 + fx), int(y0 + fy), int(x0 + fx), int(y0 + fy - liquid), inner);
    meterLine(dc, int(x0 + fx), int(y0 + fy - liquid), int(x0 + fx), int(y0 + fy - height), 0x000000);
    // The mark sits at the box's bottom.
    const int family = markFamily(d);
    if (family && d.enabled) {
        int size = 0;
        int id = chooseMark(d, family, int(W), INT32_MAX, &size);
        if (id) {
            d.markBitmapId = id, d.markSize = size, d.markY = int(H) - size;
            drawMark(dc, d, id, d.markY);
        }
    }
}

} // namespace

int DisplayedLevel(const InkMeterData& d) {
    const int s = d.style;
    auto at = [&](int slot) { return in(slot, 1, 13) ? d.levels[slot] : 0; };
    if (in(s, 0, 3) || s == 19)
        return d.levels[1];
    if (isMulti(s)) {
        const int t = d.kind;
        if (t == 2 || t == 3)
            return std::min(at(t), at(t + 3));
        const int last = t == 5 || t == 8 ? 5 : std::min(t, 13);
        if (last < 2)
            return 0;
        int m = d.levels[2];
        for (int i = 3; i <= last; ++i)
            m = std::min(m, d.levels[i]);
        return m;
    }
    if (in(s, 9, 12))
        return at(d.kind);
    if (in(s, 13, 16) || s == 18 || in(s, 21, 25))
        return at(d.meterIndex);
    return 0;
}

COLORREF InkColour(const InkMeterData& d) {
    if (!d.enabled)
        return GetSysColor(COLOR_BTNFACE);
    const int s = d.style;
    if (!(in(s, 9, 16) || s == 18 || in(s, 21, 25)))
        return 0x000000;
    if (d.kind == 1 && s == 18 && d.blackAsGrey)
        return 0xC0C0C0;
    for (const KindColour& k : kInkColours)
        if (k.kind == d.kind)
            return k.colour;
    return 0x000000;
}

InkMeterData* InkMeterOf(HWND window) {
    WCHAR name[32] = {};
    if (!GetClassNameW(window, name, 32) || lstrcmpiW(name, kInkMeterClass) != 0)
        return nullptr;
    return reinterpret_cast<InkMeterData*>(GetWindowLongPtrA(window, 0));
}

void PaintInkMeter(HWND window, InkMeterData& d, HDC target) {
    const int W = d.client.right - d.client.left, H = d.client.bottom - d.client.top;
    if (W <= 0 || H <= 0)
        return;
    HDC dc = CreateCompatibleDC(target);
    HBITMAP bitmap = CreateCompatibleBitmap(target, W, H);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    fillBox(dc, 0, 0, W, H, d.background);
    const int s = d.style;
    if (isMulti(s))
        paintMulti(dc, d);
    else if (in(s, 21, 25))
        paintPrism(dc, d, GetDeviceCaps(target, BITSPIXEL));
    else if (isSingle(s))
        paintSingle(dc, d);
    HPALETTE oldPalette = SelectPalette(target, d.palette, FALSE);
    RealizePalette(target);
    CopyMeterPicture(window, target, dc, W, H, d.customBackground != 0);
    if (oldPalette)
        SelectPalette(target, oldPalette, FALSE);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

LRESULT CALLBACK InkMeterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto d = reinterpret_cast<InkMeterData*>(GetWindowLongPtrA(window, 0));
    switch (message) {
    case WM_CREATE: {
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(InkMeterData));
        d = block ? static_cast<InkMeterData*>(GlobalLock(block)) : nullptr;
        if (!d)
            return -1;
        d->enabled = 1;
        GetClientRect(window, &d->client);
        d->showPercentage = 1;
        d->clickCommand = -1;
        d->background = kMeterTransparent;
        std::vector<uint8_t> log(sizeof(LOGPALETTE) + 63 * sizeof(PALETTEENTRY));
        auto palette = reinterpret_cast<LOGPALETTE*>(log.data());
        palette->palVersion = 0x300;
        palette->palNumEntries = 64;
        for (int n = 0; n < 64; ++n) {
            BYTE m = BYTE(MulDiv(n, 255, 64));
            palette->palPalEntry[n] = PALETTEENTRY{m, m, m, 0};
        }
        d->palette = CreatePalette(palette);
        SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(d));
        break;
    }
    case WM_DESTROY:
        if (d) {
            SetWindowLongPtrA(window, 0, 0);
            if (d->palette)
                DeleteObject(d->palette);
            HGLOBAL block = GlobalHandle(d);
            GlobalUnlock(block);
            GlobalFree(block);
        }
        return 0;
    case WM_ENABLE:
        if (d) {
            d->enabled = int(wParam);
            if (!wParam)
                for (int i = 1; i <= 13; ++i)
                    d->levels[i] = 0;
            repaint(window, *d);
        }
        return 0;
    case WM_PAINT:
        PaintMeterWindow(window);
        return 0;
    case WM_LBUTTONDOWN:
        if (d && d->clickCommand != -1)
            SendMessageA(GetParent(window), WM_COMMAND, WPARAM(LOWORD(d->clickCommand)),
                         reinterpret_cast<LPARAM>(window));
        return 0;
    case WM_USER:
        if (d) {
            runCommand(*d, int(wParam), reinterpret_cast<const MeterCommandRecord*>(lParam));
            repaint(window, *d);
        }
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
