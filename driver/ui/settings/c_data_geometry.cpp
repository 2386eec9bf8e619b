// Page geometry: the layout code, the paper frames in 1/360 inch and in dots, the scaling methods by
// layout code and the recalculation that every setting rule ends in.
#include "c_data.h"
#include "c_data_rules_util.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace vkr::rules;

namespace {

// Layout code bits.
constexpr int kFitToPage = 1, kOwnScale = 2, kNup = 4, kPoster = 8, kBinding = 0x10, kBooklet = 0x20,
              kLabelFit = 0x40, kBindingOption = 0x2000, kLabelFitWide = 0x4000;

// The Fit methods derive the scale from the paper, the Zoom ones also apply pvZoom, and Fill
// covers the whole output area. methodFor picks one from the layout code and ScaleForLayout
// carries it out.
enum class Method { None, Fit, Zoom, NupFit, NupZoom, PosterFit, PosterZoom, BookletFit, BookletZoom, Fill };

struct MethodRow {
    // The list ends at -1, which leaves room for seven codes in a row. Elements after the -1 are
    // zero, and 0 is itself a layout code, so a search has to stop at the marker.
    int codes[8];
    Method method;
};
// The scaling method of each layout code; unlisted codes keep the device resolution.
constexpr MethodRow kMethods[] = {
    {{0, 1, 16, 17, 0x2010, 0x2011, 0x4040, -1}, Method::Fit},
    {{2, 18, 0x2012, -1}, Method::Zoom},
    {{4, 5, 20, 21, 0x2014, 0x2015, -1}, Method::NupFit},
    {{6, 22, 0x2016, -1}, Method::NupZoom},
    {{8, 9, -1}, Method::PosterFit},
    {{10, -1}, Method::PosterZoom},
    {{32, 33, 0x2020, 0x2021, -1}, Method::BookletFit},
    {{34, 0x2022, -1}, Method::BookletZoom},
    {{0x40, 0x41, 0x48, 0x2050, -1}, Method::Fill},
};

// For example 0x2014 (N-up with binding and its option) gives NupFit, while 24 (poster with
// binding) is in no row and gives None.
Method methodFor(int code) {
    for (const MethodRow& row : kMethods)
        for (int c : row.codes) {
            if (c < 0)
                break;
            if (c == code)
                return row.method;
        }
    return Method::None;
}

bool codeIn(int code, std::initializer_list<int> codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Layout codes whose zoom comes from the geometry of the page at 100 percent.
constexpr std::initializer_list<int> kZoomFromCopy = {4,  5,  8,  9,      20,     21,     24,
                                                      25, 32, 33, 0x2014, 0x2015, 0x2020, 0x2021};

// Rounds up for a non-negative a and a positive b, so 7 / 2 gives 4. Callers must rule out b = 0
// first.
int ceilDiv(int64_t a, int64_t b) {
    return static_cast<int>((a + b - 1) / b);
}

} // namespace

// ---- Layout code ---------------------------------------------------------------------------------------

int CData::GetLayoutCode() {
    // Pure function of the current DEVMODE and the model flags, so a changed paper flag changes
    // the code at the next call. Flags 1 and 2 set with pvMultiPage 2 give 1 | 4 = 5, which is
    // NupFit. A pvMultiPage of 1 sets neither the N-up nor the poster bit.
    const DriverDevMode& d = *m_pDevMode;
    int code = 0;
    if ((d.pvPaperFlags & 1) && (d.pvPaperFlags & 2))
        code |= kFitToPage;
    if ((d.pvPaperFlags & 1) && !(d.pvPaperFlags & 2))
        code |= kOwnScale;
    if (d.pvMultiPage >= 2)
        code |= kNup;
    if (d.pvMultiPage <= 0)
        code |= kPoster;
    // Binding and booklet exclude each other, because duplex bit 1 turns the first off and the
    // second on.
    if (IsDuplexOn() && !IsDuplexBit1On()) {
        code |= kBinding;
        if (d.pvFlags964 & (4 | 32))
            code |= kBindingOption;
    }
    if (IsDuplexBit1On())
        code |= kBooklet;
    if (TestHeaderFlagsC(0x200)) {
        if ((d.pvMediaFlags & 8) && !(d.pvMediaFlags & 1) && !(d.pvMediaFlags & 128)) {
            code |= kLabelFit;
            if (d.pvWord494 == 1)
                code |= kLabelFitWide;
        }
    } else if (d.pvLayoutFlags & 4) {
        code |= kLabelFit;
    }
    return code;
}

int CData::GetBindingMargin360() {
    const DriverDevMode& d = *m_pDevMode;
    // Flag 16 marks a margin in tenths of a millimetre, otherwise it is in hundredths of an inch.
    // A stored 100 becomes 141 or 360, rounded down.
    return (d.pvFlags964 & 16) ? d.pvBindingMargin * 360 / 254 : d.pvBindingMargin * 360 / 100;
}

// ---- Recalculation -------------------------------------------------------------------------------------

void CData::SelectCutSheetMode() {
    SetCutSheetMode(1);
}

int CData::RefreshOutputExtent() {
    return 0;
}

int CData::RecalcAndRefreshExtent(int a) {
    RecalcPrintGeometry(a);
    return RefreshOutputExtent();
}

// The order matters: the resolution must be stored before ComputePageGeometry, which reads it from
// the DEVMODE, and the zoom is derived last from the resulting resolution.
int CData::RecalcPrintGeometry(int a) {
    DriverDevMode& d = *m_pDevMode;
    const uint8_t* mode = record(*this, 8, CurrentPrintModeIndex());
    int x = s16(mode, 40), y = s16(mode, 42);
    // A negative pvMultiPage (poster) halves 720 x 720 to 360 and 540 x 540 to 270; other
    // resolutions stay as the mode record gives them.
    if (d.pvMultiPage < 0) {
        if (x == 720 && y == 720)
            x = y = 360;
        else if (x == 540 && y == 540)
            x = y = 270;
    }
    d.dmPublic.dmPrintQuality = static_cast<short>(x);
    d.dmPublic.dmYResolution = static_cast<short>(y);
    d.pvResolution[0] = d.dmPublic.dmPrintQuality;
    d.pvResolution[1] = d.dmPublic.dmYResolution;
    if (a != 0)
        SelectCutSheetMode();

    // Zeroed because ComputePageGeometry can return before it has filled the extent fields.
    PageGeometry g{};
    ComputePageGeometry(&g);
    d.pvDword860 = static_cast<uint32_t>(g.printable[0]);
    d.pvDword864 = static_cast<uint32_t>(g.printable[1]);
    std::memcpy(d.pvPaperExtent, g.outSize, sizeof g.outSize);
    std::memcpy(d.pvPaperMargins, g.outMargins, sizeof g.outMargins);
    d.pvDword848 = static_cast<uint32_t>(g.extra);
    std::memcpy(d.pvRect900, g.extension, sizeof g.extension);
    std::memcpy(d.pvOutputExtent, g.extent, sizeof g.extent);
    std::memcpy(d.pvOutputMargins, g.extentMargins, sizeof g.extentMargins);
    std::memcpy(d.pvResolution2, g.resolution, sizeof g.resolution);

    ApplyMediaGeometry();
    ApplyPositionAdjustment();
    d.pvPair9816[0] = s16(mode, 44);
    d.pvPair9816[1] = s16(mode, 46);

    // With flag 8 the zoom is an input: it is limited to 10..100 and kept, not derived from the
    // geometry.
    if (d.pvPaperFlags & 8) {
        d.pvZoom = static_cast<uint16_t>(std::clamp<int>(d.pvZoom, 10, 100));
        return 1;
    }
    int zx = 0, zy = 0;
    const int code = GetLayoutCode();
    if (codeIn(code, kZoomFromCopy)) {
        // The zoom of these layouts is their scale against the same page laid out at 100 percent.
        const int e[2] = {d.pvResolution2[0], d.pvResolution2[1]};
        std::vector<uint8_t> copy(kDevModeSize);
        std::memcpy(copy.data(), m_pDevMode, kDevModeSize);
        auto* c = reinterpret_cast<DriverDevMode*>(copy.data());
        c->pvZoom = 100;
        // Clearing flag 2 while flag 1 stays turns a fitting layout into its zoom variant: code 5
        // becomes 6, so the copy is laid out by NupZoom at 100 percent.
        c->pvPaperFlags = (c->pvPaperFlags & ~(2u | 4u)) | 8u;
        PageGeometry cg{};
        // d was bound before the push and still refers to the original DEVMODE. The pop must
        // follow directly, before the copy's buffer goes away.
        if (PushDevMode(copy.data())) {
            ComputePageGeometry(&cg);
            PopDevMode(nullptr);
        } else {
            // Already inside a pushed DEVMODE: lay the copy out in place and put the fields back.
            const uint16_t zoom = d.pvZoom;
            const uint32_t flags = d.pvPaperFlags;
            // Zoom and paper flags are the two fields in which the copy differs, so exchanging
            // them gives the same layout.
            d.pvZoom = c->pvZoom;
            d.pvPaperFlags = c->pvPaperFlags;
            ComputePageGeometry(&cg);
            d.pvZoom = zoom;
            d.pvPaperFlags = flags;
        }
        // Rounded to the nearest percent: 300 against 600 gives 50. A zero reference leaves 0,
        // which the clamp below raises to 1.
        if (cg.resolution[0] != 0)
            zx = (e[0] * 100 + cg.resolution[0] / 2) / cg.resolution[0];
        if (cg.resolution[1] != 0)
            zy = (e[1] * 100 + cg.resolution[1] / 2) / cg.resolution[1];
    } else {
        // Other layouts compare with the device resolution and round down: 424 of 600 gives 70.
        if (d.pvResolution[0] != 0)
            zx = d.pvResolution2[0] * 100 / d.pvResolution[0];
        if (d.pvResolution[1] != 0)
            zy = d.pvResolution2[1] * 100 / d.pvResolution[1];
    }
    // The smaller axis wins, so the stored zoom doesn't overstate the scale in either direction.
    int zoom = std::min<int>(static_cast<int16_t>(zx), static_cast<int16_t>(zy));
    d.pvZoom = static_cast<uint16_t>(std::clamp(zoom, 1, 100));
    return 1;
}

// ---- Geometry record -----------------------------------------------------------------------------------

void CData::ComputePageGeometry(PageGeometry* g) {
    if (g == nullptr)
        return;
    const DriverDevMode& d = *m_pDevMode;
    const bool banner = (d.pvMediaFlags & 256) != 0;
    GetPaperFrameInDots(g->logSize, g->logMargins, g->extension, &g->extra, 0);
    // Banner media have no top and bottom margins; this must come before the printable height is
    // taken.
    if (banner)
        g->logMargins[1] = g->logMargins[3] = 0;
    const int32_t P[2] = {g->logSize[0] - g->logMargins[2] - g->logMargins[0],
                          g->logSize[1] - g->logMargins[3] - g->logMargins[1]};
    // This call overwrites extension and extra from the first one, so the values that remain are
    // those of the output paper.
    GetPaperFrameInDots(g->outSize, g->outMargins, g->extension, &g->extra, 1);
    if (banner)
        g->outMargins[1] = g->outMargins[3] = 0;
    const int32_t Q[2] = {g->outSize[0] - g->outMargins[2] - g->outMargins[0],
                          g->outSize[1] - g->outMargins[3] - g->outMargins[1]};
    ScaleForLayout(P, Q, g->resolution, g->printable);
    const int32_t r[2] = {d.pvResolution[0], d.pvResolution[1]};
    // A page isn't enlarged past the device resolution: if either axis exceeds it, both fall back
    // to it.
    if (g->resolution[0] > r[0] || g->resolution[1] > r[1]) {
        g->resolution[0] = r[0];
        g->resolution[1] = r[1];
    }
    // At full resolution the logical frame is taken over unchanged, which avoids rounding.
    if (g->resolution[0] == r[0] && g->resolution[1] == r[1]) {
        std::memcpy(g->extent, g->logSize, sizeof g->extent);
        std::memcpy(g->extentMargins, g->logMargins, sizeof g->extentMargins);
        return;
    }
    if (r[0] == 0 || r[1] == 0)
        return;
    // The ratio of the two resolutions is the scale: 5100 dots at 300 of 600 become 2550. Sizes
    // round down, margins to the nearest dot.
    g->extent[0] = g->logSize[0] * g->resolution[0] / r[0];
    g->extent[1] = g->logSize[1] * g->resolution[1] / r[1];
    g->extentMargins[0] = (g->logMargins[0] * g->resolution[0] + r[0] / 2) / r[0];
    g->extentMargins[1] = (g->logMargins[1] * g->resolution[1] + r[1] / 2) / r[1];
    if (codeIn(GetLayoutCode(), {6, 22, 33, 34, 0x2016, 0x2021, 0x2022})) {
        g->extentMargins[2] = g->extentMargins[3] = 0;
    } else {
        // Right and bottom margins are what the printable area and the opposite margin leave over:
        // 2550 - 2400 - 75 = 75. A negative remainder becomes 0.
        g->extentMargins[2] = std::max(0, g->extent[0] - g->printable[0] - g->extentMargins[0]);
        g->extentMargins[3] = std::max(0, g->extent[1] - g->printable[1] - g->extentMargins[1]);
    }
}

// P and Q are the logical and output printable sizes in dots. The scale is returned in e9 as an
// effective resolution, so 300 on a 600 dpi device means half size; e10 receives the printable
// size in dots. Some early returns leave both as the caller set them, so they must be initialized.
void CData::ScaleForLayout(const int32_t P[2], const int32_t Q[2], int32_t e9[2], int32_t e10[2]) {
    const DriverDevMode& d = *m_pDevMode;
    const int64_t rx = d.pvResolution[0], ry = d.pvResolution[1];
    const int64_t Z = d.pvZoom;
    // A gap of 20/360 inch in dots, 33 at 600 dpi.
    const int64_t gap = rx * 20 / 360;
    const int64_t pw = P[0], ph = P[1], qw = Q[0], qh = Q[1];
    // Gives both axes the one scale e, which keeps the proportions when rx equals ry, and rounds
    // the scaled page size to the nearest dot.
    auto fitItems = [&](int64_t e) {
        e9[0] = e9[1] = static_cast<int32_t>(e);
        e10[0] = static_cast<int32_t>((pw * e + rx / 2) / rx);
        e10[1] = static_cast<int32_t>((ph * e + ry / 2) / ry);
    };
    const int code = GetLayoutCode();
    const Method method = methodFor(code);
    if (method == Method::None) {
        e9[0] = static_cast<int32_t>(rx);
        e9[1] = static_cast<int32_t>(ry);
        e10[0] = e10[1] = 0;
        return;
    }
    // Every method divides by the resolution and the logical printable size.
    if (rx == 0 || ry == 0 || pw == 0 || ph == 0)
        return;
    switch (method) {
    case Method::Fit:
        // The tighter direction decides. At 600 dpi a 4800 x 6000 page on 2400 x 4000 gives
        // min(300, 400) = 300 and a printable size of 2400 x 3000.
        fitItems(std::min(rx * qw / pw, ry * qh / ph));
        return;
    // The output paper plays no part here: 600 dpi at 75 percent gives 450.
    case Method::Zoom:
        e9[0] = static_cast<int32_t>((rx * Z + 50) / 100);
        e9[1] = static_cast<int32_t>((ry * Z + 50) / 100);
        e10[0] = static_cast<int32_t>((e9[0] * pw + rx / 2) / rx);
        e10[1] = static_cast<int32_t>((ph * e9[1] + ry / 2) / ry);
        return;
    case Method::NupFit:
    case Method::NupZoom: {
        int64_t a = 0, b = 0;
        // a and b are the cell for one page. The value 3 halves both sides for a two by two grid;
        // other values halve the longer side, and on an upright sheet the cell's width runs along
        // the sheet's height.
        if (d.pvMultiPage == 3) {
            a = qw / 2;
            b = qh / 2;
        } else if (qw < qh) {
            a = qh / 2;
            b = qw;
        } else {
            a = qw / 2;
            b = qh;
        }
        if (method == Method::NupFit) {
            fitItems(std::min(rx * (a - gap) / pw, ry * (b - gap) / ph));
            return;
        }
        // The zoom variant divides by the output area, which the check before the switch doesn't
        // cover.
        if (qw == 0 || qh == 0)
            return;
        const int64_t e =
            std::min((rx * (a - gap) / qw * Z + 50) / 100, (ry * (b - gap) / qh * Z + 50) / 100);
        e9[0] = e9[1] = static_cast<int32_t>(e);
        e10[0] = static_cast<int32_t>(a - gap);
        e10[1] = static_cast<int32_t>(b - gap);
        return;
    }
    case Method::BookletFit:
    case Method::BookletZoom: {
        // Binding margin in dots. The booklet methods subtract it themselves, since
        // AddBindingMargin skips booklets.
        const int64_t t = GetBindingMargin360() * rx / 360;
        if (method == Method::BookletFit) {
            // On an upright sheet the page is turned, so its width must fit half the sheet height
            // less the binding. With Q 4800 x 6600, t 100, P 4800 x 6400 and 600 dpi this is
            // min(450, 400) = 400.
            const int64_t e = qw < qh ? std::min(qw * ry / ph, (qh / 2 - t) * rx / pw)
                                      : std::min((qh - t) * ry / ph, (qw / 2) * rx / pw);
            fitItems(e);
            return;
        }
        const int64_t a = qw < qh ? qh / 2 - t : qw / 2;
        const int64_t b = qw < qh ? qw : qh - t;
        const int64_t e = std::min((a * rx / pw * Z + 50) / 100, (b * ry / ph * Z + 50) / 100);
        e9[0] = e9[1] = static_cast<int32_t>(e);
        e10[0] = static_cast<int32_t>(a);
        e10[1] = static_cast<int32_t>(b);
        return;
    }
    case Method::Fill: {
        // The larger ratio, rounded up, covers the output area in both directions and lets the
        // other one run over. With 4800 x 6000 on 2400 x 4000 at 600 dpi it gives 400 and a size
        // of 3200 x 4000.
        const int64_t e = std::max(ceilDiv(ry * qh, ph), ceilDiv(rx * qw, pw));
        e9[0] = e9[1] = static_cast<int32_t>(e);
        e10[0] = static_cast<int32_t>(pw * e / rx);
        e10[1] = static_cast<int32_t>(ph * e / ry);
        return;
    }
    case Method::PosterFit:
    case Method::PosterZoom: {
        const int n = std::abs(static_cast<int>(d.pvMultiPage));
        const uint32_t o = d.pvPosterFlags;
        // The margin m needs poster flags 1 and 8 together, the mark allowances c and dd need 2
        // and 8; otherwise they are 0 and cost no space.
        const int64_t m = ((o & 1) && (o & 8)) ? rx * 20 / 360 : 0;
        const bool marks = (o & 2) && (o & 8);
        const int64_t c = marks ? rx * 142 / 360 : 0, dd = marks ? rx * 98 / 360 : 0;
        int64_t e = 0;
        // Four stands for two sheets joined so that their shorter side counts twice, unlike the
        // square grids below.
        if (n == 4) {
            const double s = 2.0 * m + 2.0 * dd;
            const double a = qw > qh ? (2 * (qh - s) - c) / pw * 360 : (2 * (qw - s) - c) / ph * 360;
            const double b = qw > qh ? (qw - s) / ph * 360 : (qh - s) / pw * 360;
            e = static_cast<int64_t>(std::min(a, b));
        } else if (n >= 1 && n <= 3) {
            // n from 1 to 3 means n + 1 sheets in each direction, and k is the total length lost
            // to margins and marks along one side. Without those flags k is 0, so n = 1 gives
            // twice the single-sheet scale.
            const int64_t k = 2 * (n * m + (n + 1) * dd) + n * c;
            e = std::min((qw * (n + 1) - k) * rx / pw, (qh * (n + 1) - k) * ry / ph);
        } else {
            return;
        }
        if (method == Method::PosterZoom)
            e = (e * Z + 50) / 100;
        e9[0] = e9[1] = static_cast<int32_t>(e);
        e10[0] = static_cast<int32_t>(e * pw / rx);
        e10[1] = static_cast<int32_t>(e * ph / ry);
        return;
    }
    case Method::None:
        return;
    }
}

// ---- Paper frames --------------------------------------------------------------------------------------

void CData::GetPaperFrameInDots(int32_t size[2], int32_t margins[4], int32_t ext[4], int32_t* extra,
                                int kind) {
    // The frame arrives in 1/360 inch and is converted in place; 3060 (8.5 inches) becomes 5100 at
    // 600 dpi. Margins run left, top, right, bottom, so even indexes use the horizontal resolution
    // and odd ones the vertical. The 64-bit factors keep the products from overflowing.
    GetPageFrame(size, margins, ext, extra, kind);
    const int64_t rx = m_pDevMode->pvResolution[0], ry = m_pDevMode->pvResolution[1];
    auto h = [rx](int32_t& v) { v = static_cast<int32_t>(v * rx / 360); };
    auto v = [ry](int32_t& w) { w = static_cast<int32_t>(w * ry / 360); };
    h(size[0]);
    v(size[1]);
    for (int32_t* r : {margins, ext}) {
        h(r[0]);
        v(r[1]);
        h(r[2]);
        v(r[3]);
    }
    *extra = static_cast<int32_t>(ry * *extra / 360);
}

void CData::GetPageFrame(int32_t size[2], int32_t margins[4], int32_t ext[4], int32_t* extra, int kind) {
    const DriverDevMode& d = *m_pDevMode;
    size[0] = size[1] = 0;
    std::fill(margins, margins + 4, 0);
    std::fill(ext, ext + 4, 0);
    *extra = 0;
    if (kind == 255)
        return;
    int paper = 0;
    if (kind != 0) {
        paper = d.pvOutputPaperSize;
        GetPaperExtentForLayout(paper, size, kind);
    } else {
        paper = d.dmPublic.dmPaperSize;
        GetPaperExtentForLayout(paper, size, 0);
        // With flag 2 or 8 set and no poster, the logical page keeps zero margins and gets no
        // binding margin.
        if ((d.pvPaperFlags & (2 | 8)) && d.pvMultiPage > 0)
            return;
    }
    *extra = ComputePaperMargins(margins, paper, kind);
    // Has to follow the paper margins, because it raises one of them to the binding width if it is
    // smaller.
    AddBindingMargin(size, margins, ext);
}

// Id 256 takes the custom size from the DEVMODE, ids from 3000 a user paper, and the rest the
// model table. An id that isn't found leaves the size at 0, yet the widening below still applies.
int CData::GetPaperExtentForLayout(int id, int32_t size[2], int kind) {
    const DriverDevMode& d = *m_pDevMode;
    size[0] = size[1] = 0;
    int areaPaper = d.pvPaperIndex; // the paper whose printable area widens the extent
    if (id == 256) {
        size[0] = to360(d.pvCustomWidth);
        size[1] = to360(d.pvCustomLength);
    } else if (id >= 3000) {
        const UserMediaRecord* m = userMedia(*this, userPosition(*this, id));
        if (m != nullptr) {
            size[0] = userTo360(*m, m->width);
            size[1] = userTo360(*m, m->length);
        }
    } else {
        WORD index = 0;
        if (FindPaperSize(0, id, &index)) {
            const uint8_t* r = record(*this, 1, index);
            size[0] = s32(r, 8);
            size[1] = s32(r, 12);
            areaPaper = index;
        }
    }
    const int code = GetLayoutCode();
    const bool wide = code == (kLabelFit | kLabelFitWide);
    const bool both = kind == 1 && codeIn(code, {0x40, 0x41, 0x48, 0x2050});
    if (wide || both) {
        int area = 0;
        GetPrintableAreaIndex(&area, static_cast<WORD>(areaPaper), 1);
        const uint8_t* a = record(*this, 2, area);
        // Adds the side margins of the printable area to the paper width. The height grows too for
        // the fill codes, and just for kind 1.
        size[0] += s32(a, 0) + s32(a, 8);
        if (both)
            size[1] += s32(a, 4) + s32(a, 12);
    }
    return 1;
}

// ---- Margins -------------------------------------------------------------------------------------------

int CData::ComputePaperMargins(int32_t margins[4], int id, int kind) {
    const DriverDevMode& d = *m_pDevMode;
    const bool kind3 = GetPaperMarginRecord(margins, id, kind) != 0;
    int result = 0;
    if ((d.pvFlags952 & 1) || (kind == 1 && IsDuplexBit1On()) || IsDuplexBit4Or32()) {
        // Taken before the sides are made equal: left 10 and right 18 return 8 and both become 18.
        result = margins[2] - margins[0];
        margins[0] = margins[2] = std::max(margins[0], margins[2]);
        if (kind3) {
            // A bottom margin of 42 or more passes its surplus to the top, so top 10 and bottom 60
            // give top 28. A smaller one takes the top's value.
            if (margins[3] >= 42)
                margins[1] += margins[3] - 42;
            else
                margins[3] = margins[1];
        } else {
            margins[1] = margins[3] = std::max(margins[1], margins[3]);
        }
    }
    // Exactly one of the two flags turns the page by 180 degrees; both together cancel out. The
    // returned difference is not affected.
    if (((d.pvLayoutFlags & 2048) != 0) != ((d.pvLayoutFlags & 256) != 0)) {
        std::swap(margins[0], margins[2]);
        std::swap(margins[1], margins[3]);
    }
    return result;
}

void CData::AddBindingMargin(const int32_t size[2], int32_t margins[4], int32_t ext[4]) {
    const DriverDevMode& d = *m_pDevMode;
    std::fill(ext, ext + 4, 0);
    if (!IsDuplexOn() || IsDuplexBit1On() || (d.pvFlags964 & 32))
        return;
    const int b = GetBindingMargin360();
    const int w = size[0] - margins[2] - margins[0];
    const int h = size[1] - margins[3] - margins[1];
    bool upright = d.dmPublic.dmOrientation == 1;
    // Two pages on an upright area are turned, so the binding edge moves to the other
    // orientation's side.
    if (d.pvMultiPage == 2 && w < h)
        upright = !upright;
    // Sides: 0 left, 1 top, 2 right, 3 bottom.
    int side = 0;
    const int edge = d.pvBindingEdge;
    if (upright)
        side = edge == 1 ? 2 : edge == 2 ? 1 : 0;
    else
        side = edge == 0 ? 1 : edge == 1 ? 3 : edge == 2 ? 2 : 0;
    // The margin is raised to the binding width, not added to it: 60 with b = 141 becomes 141 and
    // ext records 81. A margin that is already wide enough stays, with ext 0.
    if (margins[side] < b) {
        ext[side] = b - margins[side];
        margins[side] = b;
    }
}

// Returns 1 for a paper whose type field is 3, which makes ComputePaperMargins treat top and
// bottom differently. Ids that aren't found fall back on the custom paper's area.
int CData::GetPaperMarginRecord(int32_t margins[4], int id, int kind) {
    (void)kind;
    const DriverDevMode& d = *m_pDevMode;
    std::fill(margins, margins + 4, 0);
    const int custom = modelPaperIndex(*this, 256);
    auto customArea = [&](int width360) {
        if (custom < 0)
            return;
        GetPrintableAreaForMedia(record(*this, 1, custom), margins);
        const int w = width360 - margins[0] - margins[2];
        int source = -1;
        for (int i = 0, n = sourceCount(*this); i < n && source < 0; ++i)
            if (s16(record(*this, 3, i), 0) == d.dmPublic.dmDefaultSource)
                source = i;
        const int max = s32(record(*this, 3, source), 48);
        if (source >= 0 && max < w) {
            // Width beyond the source's limit is split between the sides, with an odd unit going
            // to the right: 7 becomes 3 and 4.
            const int excess = w - max;
            margins[0] += excess / 2;
            margins[2] += excess - excess / 2;
        }
    };
    if (id == 256) {
        customArea(to360(d.pvCustomWidth));
        return 0;
    }
    if (id < 3000) {
        const int index = modelPaperIndex(*this, id);
        if (index >= 0) {
            const uint8_t* r = record(*this, 1, index);
            GetPrintableAreaForMedia(r, margins);
            CenterPrintableArea(margins, s32(r, 8), u32(r, 16));
            return u16(r, 6) == 3 ? 1 : 0;
        }
        customArea(to360(d.pvCustomWidth));
        return 0;
    }
    const int position = userPosition(*this, id);
    const UserMediaRecord* m = userMedia(*this, position);
    if (m == nullptr) {
        customArea(to360(d.pvCustomWidth));
        return 0;
    }
    // A user paper takes the printable area of the model's custom paper.
    if (custom >= 0) {
        const uint8_t* r = record(*this, 1, custom);
        GetPrintableAreaForMedia(r, margins);
        CenterPrintableArea(margins, userTo360(*m, m->width), u32(r, 16));
    }
    return m->wide == 3 ? 1 : 0;
}

void CData::GetPrintableAreaForMedia(const uint8_t* paper, int32_t margins[4]) {
    const DriverDevMode& d = *m_pDevMode;
    std::fill(margins, margins + 4, 0);
    if (paper == nullptr)
        return;
    // Either flag selects the second printable-area index of the paper record, at offset 30
    // instead of 28. CenterPrintableArea makes the same choice and must stay in step.
    const bool second = (d.pvFlags952 & 2) || (d.pvMediaFlags & 128);
    const uint8_t* a = record(*this, 2, s16(paper, second ? 30 : 28));
    for (int i = 0; i < 4; ++i)
        margins[i] = s32(a, 4 * i);
    const uint32_t media = d.pvMediaFlags, layout = d.pvLayoutFlags;
    // These layouts print across the full width, so the side margins go; top and bottom can be
    // cleared only for banner media, further down.
    if ((media & 8) || (layout & 4))
        margins[0] = margins[2] = 0;
    if (!(media & 256))
        return;
    bool clear = false;
    if (!TestHeaderFlagsC(0x200)) {
        clear = (media & 1) || (layout & 4);
    } else {
        const bool sourceLacks = !TestPaperSourceAt8(static_cast<WORD>(d.pvPaperSourceIndex), 0x80000);
        clear = ((media & 8) && d.pvWord494 == 0) || ((media & 8) && (media & 128)) ||
                ((media & 1) && sourceLacks) || ((layout & 4) && d.pvWord494 == 0);
    }
    if (clear)
        margins[1] = margins[3] = 0;
}

void CData::CenterPrintableArea(int32_t margins[4], int width, uint32_t mask) {
    const DriverDevMode& d = *m_pDevMode;
    const int source = d.pvPaperSourceIndex;
    int max = s32(record(*this, 3, source), 48);
    // Full-width layouts may exceed the source's limit by the side margins of the output paper.
    if ((d.pvMediaFlags & 8) || (d.pvLayoutFlags & 4)) {
        const int index = modelPaperIndex(*this, d.pvOutputPaperSize);
        if (index >= 0) {
            const uint8_t* out = record(*this, 1, index);
            const bool second = (d.pvFlags952 & 2) || (d.pvMediaFlags & 128);
            const uint8_t* a = record(*this, 2, s16(out, second ? 30 : 28));
            max += s32(a, 0) + s32(a, 8);
        }
    }
    const int printable = width - margins[0] - margins[2];
    // The paper's mask has two bits per source, and the first one enables the trimming. A
    // printable width of 3100 against a limit of 3060 adds 20 to each side.
    if ((mask & (1u << ((2 * source) & 31))) && printable > max) {
        const int excess = printable - max;
        margins[0] += excess / 2;
        margins[2] += excess - excess / 2;
    }
}
