// The rules of the orientation and the multi-page kind, and the placement of the watermark on the page.
#include "c_data.h"
#include "c_data_rules_util.h"

#include "config/ox_file.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace vkr::rules;

namespace {

// Each axis of the watermark rectangle runs from 0 to 10000 whatever the paper size, so a
// watermark size of 50 becomes 5000, half the axis.
constexpr int kPage = 10000;

// The watermark rectangle of positions 1..8 from its size: where its left and top go, by column and row
// (0 start, 1 centre, 2 end of the page).
struct Placement {
    int column, row;
};
// Positions run row by row and skip the centre: 4 is the left end of the middle row and 5 its
// right end.
constexpr Placement kPlacements[9] = {
    {1, 1}, // any other position: centred
    {0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2},
};

// A value of a DEVMODE's arithmetic held to 32 bits: the values come from callers' DEVMODEs.
template <class T> int saturated(T v) {
    // The comparison is made in the wide type, before narrowing, so T must be wider than int.
    return v > T(INT32_MAX) ? INT32_MAX : v < T(INT32_MIN) ? INT32_MIN : int(v);
}

// An extent of 4000 starts at 0, 3000 or 6000. One larger than the page gets a negative start:
// 12000 centred begins at -1000.
int startOf(int where, int extent) {
    const int64_t free = int64_t(kPage) - extent;
    return where == 0 ? 0 : saturated(where == 1 ? free / 2 : free);
}

} // namespace

// The page is upright when its printable shape and the orientation agree (a square page is upright
// in portrait).
int CData::IsPageUpright() {
    const DriverDevMode& d = *m_pDevMode;
    // Margins 0 and 2 come off the width, 1 and 3 off the height. A printable 2000 by 2800 is
    // upright for orientation 1 and not for 2.
    const int w = d.pvPaperExtent[0] - d.pvPaperMargins[0] - d.pvPaperMargins[2];
    const int h = d.pvPaperExtent[1] - d.pvPaperMargins[1] - d.pvPaperMargins[3];
    const int o = d.dmPublic.dmOrientation;
    return (w < h && o == 1) || (h < w && o == 2) || (w == h && o == 1) ? 1 : 0;
}

void CData::OnOrientationChanged() {
    DriverDevMode& d = *m_pDevMode;
    // The bit is already on here; enabling it again reruns that step for the new orientation.
    if (IsDuplexBit1On())
        EnableDuplexBit1();
    if (TestWatermarkFlag1())
        LayoutWatermark();
    // The low four bits hold the mode. With multi-page kind 2, mode 2 belongs to a page that is
    // not upright; an upright page only gives up mode 2, so a mode 1 or 3 stays.
    const int k = d.pvNupMode & 15;
    if (IsPageUpright()) {
        if (k == 2 && d.pvMultiPage == 2)
            d.pvNupMode = 0;
    } else if (k != 2 && d.pvMultiPage == 2) {
        d.pvNupMode = 2;
    }
}

// Expects pvMultiPage to hold the new kind already; old is the one before it. Kinds other than -4
// to -1 and 1 to 3 change nothing.
void CData::OnMultiPageChanged(int old) {
    DriverDevMode& d = *m_pDevMode;
    const int m = d.pvMultiPage;
    if (m >= -4 && m <= -1) {
        d.pvDword944 = 0;
        d.pvLayoutFlags &= ~64u;
        if (IsDuplexOn())
            ChangeDuplex(1);
        RecalcPrintGeometry(0);
        RefreshOutputExtent();
    } else if (m == 1) {
        d.pvLayoutFlags &= ~64u;
        // Mode 2 was tied to kind 2, so it must not outlive it.
        if (old == 2 && (d.pvNupMode & 15) == 2)
            d.pvNupMode = 0;
        d.pvPosterFlags = 0;
        d.pvDword944 = 0;
        CheckMultiPageAllowed();
        RecalcPrintGeometry(0);
        RefreshOutputExtent();
    } else if (m == 2 || m == 3) {
        ApplyNupOrderForOrientation(old);
    }
}

void CData::ApplyNupOrderForOrientation(int old) {
    DriverDevMode& d = *m_pDevMode;
    const int k = d.pvNupMode & 15;
    if (d.pvMultiPage == 2) {
        // An upright page keeps mode 1, turns 3 into 1 and any other mode, 2 included, into 0.
        if (!IsPageUpright())
            d.pvNupMode = 2;
        else
            d.pvNupMode = (k == 1 || k == 3) ? 1 : 0;
    } else if (old == 2 && k == 2) {
        d.pvNupMode = 0;
    }
    RecalcPrintGeometry(0);
    if (IsDuplexBit1On())
        DisableDuplexBit1();
    CheckMultiPageAllowed();
}

// Forces kind 1 when the paper source or either paper forbids multi-page printing. The fields are
// written directly, so no change rule runs from here.
void CData::CheckMultiPageAllowed() {
    DriverDevMode& d = *m_pDevMode;
    const WORD source = static_cast<WORD>(d.pvPaperSourceIndex);
    if (TestPaperSourceAt8(source, 0x10000))
        SetWatermarkState(0);
    const int c = GetCurrentPaperSizeKind(), o = GetOutputPaperSizeKind();
    bool forbidden = TestPaperSourceAt8(source, 0x1000);
    // Either answer lifts the ban of the source, but not the one from paper kinds 2 and 3 below.
    if (TestCurrentSourceOptionFlags() == 1 || TestCurrentSourceFlags() == 1)
        forbidden = false;
    if (forbidden || c == 2 || c == 3 || o == 2 || o == 3) {
        d.pvLayoutFlags &= ~64u;
        d.pvMultiPage = 1;
        d.pvPosterFlags = 0;
    }
    if (TestPaperSourceAt8(source, 0x2000))
        d.pvPaperFlags &= ~1u;
}

// Moves the binding to an edge that suits the page: edge 2 goes left on an upright page, edges 0
// and 1 go to the top on any other. Returns 1 only when it moved.
int CData::ApplyOrientationBinding() {
    if (!IsDuplexBit1On())
        return 0;
    const int edge = m_pDevMode->pvBindingEdge;
    if (IsPageUpright()) {
        if (edge != 2)
            return 0;
        BindLeft();
    } else {
        if (edge != 0 && edge != 1)
            return 0;
        BindTop();
    }
    // Read after the edge has changed, so the margin restarts at the first value of the new edge's
    // range.
    int16_t range[2] = {};
    GetBindingMarginRange(range);
    ChangeBindingMargin(range[0]);
    return 1;
}

// ---- Watermark -----------------------------------------------------------------------------------------

void CData::LayoutWatermark() {
    const DriverDevMode& d = *m_pDevMode;
    const int x = d.pvOutputExtent[0], y = d.pvOutputExtent[1];
    if (x <= 0 || y <= 0)
        return;
    const int* m = d.pvOutputMargins;
    // In landscape the two axes change places, each taking its own pair of margins along.
    const bool landscape = d.dmPublic.dmOrientation == 2;
    const int w = saturated(landscape ? int64_t(y) - m[3] - m[1] : int64_t(x) - m[2] - m[0]);
    const int h = saturated(landscape ? int64_t(x) - m[2] - m[0] : int64_t(y) - m[3] - m[1]);
    // Remembered because measuring can switch the watermark off. If it was off from the start, the
    // layout still goes on.
    const bool on = TestWatermarkFlag1() != 0;
    MeasureWatermarkBitmap();
    if (on && !TestWatermarkFlag1())
        return; // the bitmap was unusable
    // Read after the measuring, which stores a new aspect.
    const int a = d.pvWatermarkAspect, s = d.pvWatermarkSize;
    // A page without printable room or a bitmap without an aspect leaves the rectangle as it is.
    if (w <= 0 || h <= 0 || a == 0)
        return;
    // Wide enough for the products of any merged DEVMODE's values; the sizes then held to 32 bits.
    using Wide = __int128;
    Wide W = 0, H = 0;
    // A bitmap narrower than the page is limited by its height. With a page of 2000 by 3000,
    // aspect 50 and size 50, H is 5000 and W is 50 * 7500 / 100 = 3750.
    if (a < static_cast<int16_t>(Wide(w) * 100 / h)) {
        H = Wide(s) * 100;
        W = a * (H * h / w) / 100;
    } else {
        // Otherwise the width limits it: on the same page aspect 200 gives W 5000 and H 3333 * 100
        // / 200 = 1666.
        W = Wide(s) * 100;
        H = W * w / h * 100 / a;
    }
    PlaceWatermarkRect(saturated(W), saturated(H));
}

void CData::PlaceWatermarkRect(int W, int H) {
    int32_t* r = m_pDevMode->pvWatermarkRect;
    const int position = m_pDevMode->pvWatermarkPosition;
    if (position == 9) {
        // Position 9 resizes around the present centre: 1000 to 5000 with W 2000 becomes 2000 to
        // 4000. Left and top must be set first, as they need the old right and bottom.
        r[0] = saturated(r[0] + ((int64_t(r[2]) - r[0]) / 2 - W / 2));
        r[1] = saturated(r[1] + ((int64_t(r[3]) - r[1]) / 2 - H / 2));
        r[2] = saturated(int64_t(r[0]) + W);
        r[3] = saturated(int64_t(r[1]) + H);
        return;
    }
    const Placement& p = kPlacements[position >= 1 && position <= 8 ? position : 0];
    r[0] = startOf(p.column, W);
    r[1] = startOf(p.row, H);
    // A centred end mirrors its start, so both margins match: W 3333 starts at 3333 and ends at
    // 6667.
    r[2] = p.column == 2 ? kPage : p.column == 1 ? saturated(int64_t(kPage) - r[0]) : W;
    r[3] = p.row == 2 ? kPage : p.row == 1 ? saturated(int64_t(kPage) - r[1]) : H;
}

int CData::MeasureWatermarkBitmap() {
    DriverDevMode& d = *m_pDevMode;
    const WORD index = static_cast<WORD>(d.pvWatermarkIndex);
    int kind = -1;
    // An index without a kind leaves the watermark state and the old aspect alone, unlike an
    // unusable bitmap.
    if (!GetWatermarkKind(index, &kind))
        return 0;
    // The 14-byte file header of a BMP and the 40-byte info header after it.
    uint8_t header[54] = {};
    bool read = false;
    if (kind != 2) {
        WCHAR path[260] = {};
        if (GetWatermarkBitmapPath(index, path, 260)) {
            COXFile file(path);
            read = file.Open(0) && file.Read(header, 14) == 14 && file.Read(header + 14, 40) == 40;
        }
    } else {
        WCHAR module[260] = {};
        HMODULE ui = nullptr;
        if (GetUiResourceModuleName(module, 260))
            ui = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (ui != nullptr) {
            // Index 0 is resource 16001. The resource must hold a whole BMP file, since its file
            // header is checked below.
            HRSRC found = FindResourceW(ui, MAKEINTRESOURCEW(16001 + index), MAKEINTRESOURCEW(16000));
            HGLOBAL loaded = found != nullptr ? LoadResource(ui, found) : nullptr;
            const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
            if (bytes != nullptr && SizeofResource(ui, found) >= 54) {
                // Copied out before FreeLibrary, which ends the life of the resource bytes.
                std::memcpy(header, bytes, 54);
                read = true;
            }
            FreeLibrary(ui);
        }
    }
    if (!read || header[0] != 'B' || header[1] != 'M') {
        SetWatermarkState(0);
        return 0;
    }
    const uint8_t* info = header + 14;
    int width = 0, height = 0;
    // Size 12 marks the old core header, whose width and height are 16-bit.
    if (u32(info, 0) == 12) {
        width = s16(info, 4);
        height = s16(info, 6);
    } else {
        width = s32(info, 4);
        height = s32(info, 8);
    }
    // A bitmap without width or height is as unusable as a missing one.
    if (width == 0 || height == 0) {
        SetWatermarkState(0);
        return 0;
    }
    // Height is negative in a top-down bitmap, so its magnitude counts: 640 by 480 gives 133.
    d.pvWatermarkAspect = static_cast<int16_t>(static_cast<int64_t>(width) * 100 / std::llabs(height));
    return 1;
}

// ---- Poster --------------------------------------------------------------------------------------------

int CData::GetPosterSizeCode() {
    return m_pDevMode->pvMultiPage >= 0 ? -3 : ClassifyPosterPaper();
}

int CData::ClassifyPosterPaper() {
    const int64_t l = to360(m_pDevMode->dmPublic.dmPaperLength), w = to360(m_pDevMode->dmPublic.dmPaperWidth);
    const int64_t M = INT_MAX;
    // Both sides must keep within the limit. The limits rise from a quarter to a half of INT_MAX,
    // and the first one met decides the code.
    auto within = [&](int64_t limit) { return l <= limit && w <= limit; };
    if (within(M / 4))
        return -3;
    if (within(M / 3))
        return -2;
    if (within(M / 2))
        return -1;
    return 1;
}
