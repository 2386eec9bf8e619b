/*
 * Works out and draws two bands along opposite edges of the paper, A left or above and B right or
 * below, with a text and dimension lines in them. DrawEdgeLabels gathers the page's facts into an
 * EdgeCase, and EdgeLabelTexts and EdgeLabelBands turn them into wording and rectangles without
 * touching the DC. The order in DrawEdgeLabels matters: the font must be selected before the texts
 * are measured, and the bands widened from that measure before texts and lines are placed in them.
 */
#include "edge_labels.h"

#include "page_loader.h"
#include "preview_app.h"

#include <algorithm>
#include <vector>

namespace {

// View pixels left free between the paper and a band.
constexpr int kGap = 2;

std::u16string loadText(UINT id) {
    WCHAR text[129] = {};
    ::LoadStringW(AfxGetResourceHandle(), id, text, 129);
    return text;
}

// These codes put the bands left and right of the paper; the others put them above and below.
bool verticalCode(int32_t code) {
    return code == 1 || code == 3 || code == 4 || code == 6;
}

SIZE extentOf(HDC dc, const std::u16string& text, bool vertical) {
    SIZE s{};
    if (!text.empty())
        ::GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &s);
    // GDI measures the text as if it ran horizontally, whatever the font's escapement. For upright
    // text cx therefore becomes the thickness and cy the length.
    if (vertical)
        std::swap(s.cx, s.cy);
    return s;
}

void line(HDC dc, int x1, int y1, int x2, int y2) {
    ::MoveToEx(dc, x1, y1, nullptr);
    ::LineTo(dc, x2, y2);
}

// The marks and dimension line of one band. Along is the band's length direction; the paper side is
// where the band faces the paper, outward the sign away from it.
void bandLines(HDC dc, const RECT& band, bool vertical, int paperSide, int outward, bool widened, int markLength,
               int gap) {
    if (vertical) {
        const int middle = (band.left + band.right) / 2;
        // In a widened band the text needs the whole length, so there is no room for a dimension
        // line and only short marks at the ends of the band are drawn.
        if (widened) {
            line(dc, paperSide, band.top, paperSide + outward * markLength, band.top);
            // The bottom and right of a RECT lie just outside it, hence the - 1 here and below.
            line(dc, paperSide, band.bottom - 1, paperSide + outward * markLength, band.bottom - 1);
            return;
        }
        line(dc, middle, band.top, paperSide, band.top);
        line(dc, middle, band.bottom - 1, paperSide, band.bottom - 1);
        const int centre = (band.top + band.bottom) / 2;
        // The line runs from both ends towards the text and leaves `gap` free in the middle. With
        // a band from 100 to 300 and a gap of 60 the pieces are 100 to 170 and 299 to 230.
        line(dc, middle, band.top, middle, centre - gap / 2);
        line(dc, middle, band.bottom - 1, middle, centre + gap / 2);
        return;
    }
    const int middle = (band.top + band.bottom) / 2;
    if (widened) {
        line(dc, band.left, paperSide, band.left, paperSide + outward * markLength);
        line(dc, band.right - 1, paperSide, band.right - 1, paperSide + outward * markLength);
        return;
    }
    line(dc, band.left, middle, band.left, paperSide);
    line(dc, band.right - 1, middle, band.right - 1, paperSide);
    const int centre = (band.left + band.right) / 2;
    line(dc, band.left, middle, centre - gap / 2, middle);
    line(dc, band.right - 1, middle, centre + gap / 2, middle);
}

void drawText(HDC dc, const RECT& band, const std::u16string& text, SIZE extent, bool vertical) {
    if (text.empty())
        return;
    int x, y;
    if (vertical) {
        // Runs upwards from the lower part of the band.
        x = band.left + (band.right - band.left - extent.cx) / 2;
        // Text turned by 90 degrees starts at its lower end, so half its length is added to the
        // centre. In a band from 100 to 300 a text 60 long starts at 230 and ends at 170, just in
        // the gap of the line.
        y = band.top + (band.bottom - band.top + extent.cy) / 2;
    } else {
        x = band.left + (band.right - band.left - extent.cx) / 2;
        y = band.top + (band.bottom - band.top - extent.cy) / 2;
    }
    ::ExtTextOutW(dc, x, y, ETO_CLIPPED, &band, text.c_str(), UINT(text.size()), nullptr);
}

} // namespace

// For paper whose left edge is at 100, band A spans 70 to 98: 28 thick with 2 free.
EdgeBands EdgeLabelBands(const RECT& p, int32_t code) {
    const int t = kEdgeBandThickness + kGap;
    EdgeBands bands;
    bands.vertical = verticalCode(code);
    if (bands.vertical) {
        bands.a = RECT{p.left - t, p.top, p.left - kGap, p.bottom};
        bands.b = RECT{p.right + kGap, p.top, p.right + t, p.bottom};
    } else {
        bands.a = RECT{p.left, p.top - t, p.right, p.top - kGap};
        bands.b = RECT{p.left, p.bottom + kGap, p.right, p.bottom + t};
    }
    return bands;
}

// Settles the texts for an unturned page first and exchanges them last, so the flap and
// continuation rules need not know the placement code.
EdgeTexts EdgeLabelTexts(const EdgeCase& c, const EdgeWords& words) {
    EdgeTexts t{words.top, words.bottom, false};
    std::u16string continued = words.continued;
    // Clearing `continued` too means that on continuous media the flap text is wiped from the end
    // where another page follows and stays only on the outermost page.
    if (c.flap) {
        t.a.clear();
        continued.clear();
        t.b = words.flap;
    }
    // On page 1 of 3 B reads "continued" and A keeps the top text; on page 2 both read it; on page
    // 3 only A does. Reverse order exchanges the ends. A single page keeps both texts.
    if (c.continuous && c.pages > 1) {
        const bool first = c.page == 1, last = c.page == c.pages;
        if (!first && !last) {
            t.a = continued;
            t.b = continued;
        } else if (first) {
            (c.reverse ? t.a : t.b) = continued;
        } else {
            (c.reverse ? t.b : t.a) = continued;
        }
    }
    const int32_t d = c.code < 0 || c.code > 7 ? 0 : c.code;
    // Codes 2 and 6 always exchange the texts and 0 and 4 never do; for 1, 7, 3 and 5 it depends
    // on mirroring. DrawEdgeLabels also uses the flag to find the flap's band.
    t.swapped = d == 2 || d == 6 || ((d == 1 || d == 7) && c.mirrored) || ((d == 3 || d == 5) && !c.mirrored);
    if (t.swapped)
        std::swap(t.a, t.b);
    return t;
}

bool WidenEdgeBands(EdgeBands& bands, int longest) {
    const int length = bands.vertical ? bands.a.bottom - bands.a.top : bands.a.right - bands.a.left;
    if (longest <= length)
        return false;
    // An odd excess puts the extra pixel at the far end: 101 needed on a length of 50 adds 25
    // before and 26 after.
    const int excess = longest - length, before = excess / 2, after = excess - before;
    for (RECT* r : {&bands.a, &bands.b}) {
        if (bands.vertical) {
            r->top -= before;
            r->bottom += after;
        } else {
            r->left -= before;
            r->right += after;
        }
    }
    return true;
}

// Sets only the character set and face and leaves the other members to the caller.
void FindLabelFont(LOGFONTW* font) {
    HDC screen = ::GetDC(nullptr);
    TEXTMETRICW tm{};
    ::GetTextMetricsW(screen, &tm);
    struct Families {
        BYTE charset;
        std::vector<LOGFONTW> outline;
    } found{tm.tmCharSet, {}};
    LOGFONTW any{};
    // DEFAULT_CHARSET with an empty face name lists the families of all character sets, so the
    // wanted set is picked out afterwards.
    any.lfCharSet = DEFAULT_CHARSET;
    ::EnumFontFamiliesExW(
        screen, &any,
        [](const LOGFONTW* lf, const TEXTMETRICW*, DWORD type, LPARAM lp) -> int {
            if (!(type & RASTER_FONTTYPE))
                reinterpret_cast<Families*>(lp)->outline.push_back(*lf);
            return 1;
        },
        LPARAM(&found), 0);
    ::ReleaseDC(nullptr, screen);
    font->lfCharSet = found.charset;
    // Without a match the name stays empty and GDI chooses a face by the character set.
    font->lfFaceName[0] = 0;
    for (const LOGFONTW& lf : found.outline)
        if (lf.lfCharSet == found.charset) {
            std::copy_n(lf.lfFaceName, 31, font->lfFaceName);
            font->lfFaceName[31] = 0;
            break;
        }
}

// Draws nothing when the page's data cannot be read. The flap and order flags come from the page
// shown, media kind and mirroring from the first page's header.
void DrawEdgeLabels(HDC dc, const PreviewPageHeader& first, const RECT& paper, int32_t page) {
    CPreviewApp& app = PreviewApp();
    uint8_t data[kPageDataSize] = {};
    PreviewPageHeader current{};
    if (!ReadPageData(page, data))
        return;
    ReadPageHeader(page, &current);
    EdgeCase c;
    c.code = DataInt(data, 172);
    if (c.code < 0 || c.code > 7)
        c.code = 0;
    c.flap = (current.orderFlags & 4) != 0;
    c.reverse = (current.orderFlags & 1) != 0;
    // Only bit 0 of the media flags says continuous media.
    c.continuous = (first.mediaFlags & 1) != 0;
    c.mirrored = first.mirror != 0;
    c.page = page;
    c.pages = app.GetPageCount();
    const EdgeWords words{loadText(IDS_PREVIEW_EDGE_TOP), loadText(IDS_PREVIEW_EDGE_BOTTOM),
                          loadText(IDS_PREVIEW_EDGE_CONTINUED), loadText(IDS_PREVIEW_EDGE_FLAP)};
    const EdgeTexts texts = EdgeLabelTexts(c, words);
    EdgeBands bands = EdgeLabelBands(paper, c.code);

    LOGFONTW lf{};
    FindLabelFont(&lf);
    lf.lfHeight = kEdgeBandThickness / 2;
    // In tenths of a degree: 900 makes the text run upwards.
    lf.lfEscapement = lf.lfOrientation = bands.vertical ? 900 : 0;
    lf.lfWeight = FW_BOLD;
    HFONT font = ::CreateFontIndirectW(&lf);
    // The old objects and modes are kept because the new font and pen must be out of the DC before
    // they are deleted.
    HGDIOBJ oldFont = ::SelectObject(dc, font);
    const COLORREF oldColour = ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
    const int oldMode = ::SetBkMode(dc, TRANSPARENT);
    HPEN pen = ::CreatePen(PS_SOLID, 1, ::GetSysColor(COLOR_WINDOWTEXT));
    HGDIOBJ oldPen = ::SelectObject(dc, pen);

    const SIZE ea = extentOf(dc, texts.a, bands.vertical), eb = extentOf(dc, texts.b, bands.vertical);
    // The text with more characters decides; on a tie it is B's.
    const SIZE s1 = texts.a.size() > texts.b.size() ? ea : eb;
    // The length along the paper edge (the extents of vertical texts are exchanged).
    const int longest = int(bands.vertical ? s1.cy : s1.cx);
    const bool widened = WidenEdgeBands(bands, longest);
    drawText(dc, bands.a, texts.a, ea, bands.vertical);
    drawText(dc, bands.b, texts.b, eb, bands.vertical);
    const int t = kEdgeBandThickness;
    // With a flap, only the band holding the flap text gets lines: B, or A when exchanged. Widened
    // bands both get their marks regardless.
    const bool linesA = !c.flap || texts.swapped, linesB = !c.flap || !texts.swapped;
    const int gap = longest;
    if (bands.vertical) {
        if (widened || linesA)
            bandLines(dc, bands.a, true, bands.a.right, -1, widened, t / 3, gap);
        if (widened || linesB)
            bandLines(dc, bands.b, true, bands.b.left, 1, widened, t / 4, gap);
    } else {
        if (widened || linesA)
            bandLines(dc, bands.a, false, bands.a.bottom, -1, widened, t / 4, gap);
        if (widened || linesB)
            bandLines(dc, bands.b, false, bands.b.top, 1, widened, t / 3, gap);
    }

    ::SelectObject(dc, oldPen);
    ::SelectObject(dc, oldFont);
    ::SetBkMode(dc, oldMode);
    ::SetTextColor(dc, oldColour);
    ::DeleteObject(font);
    ::DeleteObject(pen);
}
