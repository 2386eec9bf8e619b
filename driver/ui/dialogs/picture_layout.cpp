// The media layout picture: the layout pass that fills a PictureLayout from the settings and the model
// data, and the drawing pass that renders it.
#include "dialogs/c_setting_summary.h"

#include "pages/drawing_helpers.h"

#include "c_data.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kLayoutFirstUserMediaId = 3000;
constexpr COLORREF kGreyFrame = 0xA0A0A0, kPrintableDots = 0x505050;

int32_t layoutS32(const BYTE* p, int at) {
    int32_t v = 0;
    std::memcpy(&v, p + at, 4);
    return v;
}

int16_t layoutS16(const BYTE* p, int at) {
    int16_t v = 0;
    std::memcpy(&v, p + at, 2);
    return v;
}

// a x b / c in integer thousandths; a zero divisor counts as 0.
int ratio(long long a, long long b, long long c) {
    if (c == 0)
        return 0;
    return int(a * b * 1000 / c / 1000);
}

void turn(PaperPair* pair, RECT* m) {
    std::swap(pair->width, pair->height);
    *m = RECT{m->top, m->right, m->bottom, m->left};
}

RECT shrink(const RECT& r, int by) {
    return RECT{r.left + by, r.top + by, r.right - by, r.bottom - by};
}

// The largest rectangle of aspect w : h centred in `in`.
RECT fitCentred(const RECT& in, long long w, long long h) {
    const int iw = in.right - in.left, ih = in.bottom - in.top;
    if (w <= 0 || h <= 0 || iw <= 0 || ih <= 0)
        return in;
    int fw = iw, fh = ratio(iw, h, w);
    if (fh > ih) {
        fh = ih;
        fw = ratio(ih, w, h);
    }
    const int x = in.left + (iw - fw) / 2, y = in.top + (ih - fh) / 2;
    return RECT{x, y, x + fw, y + fh};
}

} // namespace

int CSettingSummary::pairOf(int code, PaperPair* pair, RECT* margins, int which) {
    CData* settings = binding.settings;
    BYTE record[284] = {};
    bool found = false, user = false;
    int count = 0;
    settings->GetPaperSizeCount(&count);
    for (int i = 0; i < count && !found; ++i) {
        int id = 0;
        if (settings->GetPaperSizeId(WORD(i), &id) && id == code)
            found = settings->GetPaperSizeRecord(WORD(i), record, 68);
    }
    int users = 0;
    if (!found && code >= kLayoutFirstUserMediaId && settings->GetUserMediaCount(&users))
        for (int i = 0; i < users && !found; ++i) {
            int id = 0;
            if (settings->GetUserMediaId(WORD(i), &id) && id == code)
                found = user = settings->GetUserMediaRecord(WORD(i), record, sizeof record);
        }
    if (!found)
        return 0;
    PaperPair size{layoutS32(record, 8), layoutS32(record, 12)};
    if (user) {
        // 0.1 mm with bit 0x1 of the definition's unit word, else hundredths of an inch.
        const bool tenthMm = (layoutS16(record, 4) & 0x1) != 0;
        auto to360 = [tenthMm](LONG v) { return tenthMm ? (v * 360 + 127) / 254 : (v * 360 + 50) / 100; };
        size = PaperPair{to360(size.width), to360(size.height)};
    }
    const DWORD areaFlags = DWORD(settings->GetFlags952());
    BYTE area[16] = {};
    settings->GetPrintableArea(WORD(layoutS16(record, (areaFlags & 0x2) ? 30 : 28)), area, sizeof area);
    RECT m{layoutS32(area, 0), layoutS32(area, 4), layoutS32(area, 8), layoutS32(area, 12)};
    const int feedKind = layoutS16(record, 6);
    if (areaFlags & 0x1) {
        m.left = m.right = std::max(m.left, m.right);
        if (feedKind != 3) {
            m.top = m.bottom = std::max(m.top, m.bottom);
        } else if (m.bottom >= 42) {
            m.top += m.bottom - 42;
        } else {
            m.bottom = m.top;
        }
    }
    if (settings->TestLayoutFlags2048Xor256()) {
        std::swap(m.left, m.right);
        std::swap(m.top, m.bottom);
    }
    const bool extension = settings->TestMediaFlagsBits(0x8) || settings->TestLayoutFlags(0x4);
    if (extension) {
        int at = 32;
        const int choice = int(settings->GetWord492());
        bool use = true;
        if (settings->TestModelFlags(0x8000)) {
            use = choice >= 0 && choice <= 4;
            at = 32 + 2 * choice;
        }
        BYTE ext[16] = {};
        if (use && settings->GetPrintableArea(WORD(layoutS16(record, at)), ext, sizeof ext)) {
            size.width += (LONG(layoutS32(ext, 0) + layoutS32(ext, 8)) * 360 + 127) / 254;
            if (settings->TestLayoutFlags(0x4))
                size.height += (LONG(layoutS32(ext, 4) + layoutS32(ext, 12)) * 360 + 127) / 254;
        }
    }
    if (which == 1) {
        if (extension)
            m.left = m.right = 0;
        int source = 0;
        if (settings->FindPaperSourceIndex(&source, int(settings->GetDefaultSource())) && source >= 0 &&
            source < 16 && (DWORD(layoutS32(record, 16)) & (1u << (2 * source)))) {
            int printWidth = 0;
            settings->GetPaperSourcePrintWidth(WORD(source), &printWidth);
            const LONG own = size.width - m.left - m.right;
            if (printWidth > 0 && printWidth < own) {
                const LONG grow = (own - printWidth) / 2;
                m.left += grow;
                m.right += own - printWidth - grow;
            }
        }
    }
    const int layout = int(settings->GetLayout());
    const bool portrait = settings->GetOrientation() == 1;
    bool turned = !portrait;
    if (layout == 2) {
        if (which == 0)
            turned = !((portrait && size.height < size.width) || (!portrait && size.height >= size.width));
        else if (which == 1)
            turned = portrait;
    } else if (layout == -4) {
        const bool across = settings->IsOutputPaperAcross() != 0;
        turned = which == 0 ? !(portrait && across) : ((portrait && !across) || (!portrait && across));
    }
    if (turned)
        turn(&size, &m);
    *pair = size;
    *margins = m;
    return 1;
}

int CSettingSummary::LayoutOutputPaper(int code, PictureLayout* layout) {
    return bound() && layout ? pairOf(code, &layout->output, &layout->outputMargins, 0) : 0;
}

int CSettingSummary::LayoutSourcePaper(int code, PictureLayout* layout) {
    return bound() && layout ? pairOf(code, &layout->source, &layout->sourceMargins, 1) : 0;
}

int CSettingSummary::LayoutDocumentPaper(int code, PictureLayout* layout) {
    return bound() && layout ? pairOf(code, &layout->document, &layout->documentMargins, 2) : 0;
}

int CSettingSummary::LayoutPicture(PictureLayout* L, int boxMode, int* pictureRow) {
    if (!bound() || !L)
        return 0;
    CData* settings = binding.settings;
    const int output = int(settings->GetOutputPaperSize());
    LayoutOutputPaper(output, L);
    LayoutSourcePaper(output, L);
    LayoutDocumentPaper(int(settings->GetPaperSize()), L);
    if (boxMode == 2) {
        const int w = L->target.right - L->target.left, h = L->target.bottom - L->target.top;
        const int side = 8 * w / 10, left = L->target.left + 2 * w / 10 - 8, top = L->target.top + h / 10;
        L->box = RECT{left, top, left + side, top + side};
    }
    if (pictureRow)
        ++*pictureRow;

    const int layout = int(settings->GetLayout());
    const bool poster = layout < 0;
    const int n = layout == -4 ? 2 : poster ? -layout + 1 : 1;
    const bool across = settings->IsOutputPaperAcross() != 0;
    const bool booklet = settings->IsDuplexOn() && settings->IsDuplexBit1On();
    const bool bindTop = settings->IsDuplexOn() && settings->IsDuplexBindTop();
    L->booklet = booklet ? 1 : 0;
    L->pageCount = layout == 2 ? 2 : layout == 3 ? 4 : 1;
    const LONG W = L->source.width, H = L->source.height;

    // The whole sheet, fitted into the box.
    long long aw = W, ah = H;
    if (booklet)
        (bindTop ? ah : aw) *= 2;
    else if (layout == -4)
        (across ? aw : ah) *= 2;
    const RECT sheet = fitCentred(L->box, aw, ah);
    L->sheets[0] = sheet;
    L->sheet = sheet;

    // Tiles: the sheet cut with 2-pixel gaps. The step leaves the gaps out of the sheet's width, so the
    // last column and row reach up to 2(n - 1) pixels past the sheet's edge, as the picture always drew.
    const int columns = layout == -4 ? (across ? 2 : 1) : n, rows = layout == -4 ? (across ? 1 : 2) : n;
    L->tileCount = poster ? columns * rows : 1;
    if (poster) {
        const long long sw = sheet.right - sheet.left, sh = sheet.bottom - sheet.top;
        const long long tx = sw * 100 / columns - 2 * (columns - 1), ty = sh * 100 / rows - 2 * (rows - 1);
        auto from = [](LONG origin, int k, long long t) { return LONG(origin + 2 * k + t * k / 100); };
        auto to = [](LONG origin, int k, long long t) { return LONG(origin + 2 * k + t * (k + 1) / 100); };
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columns; ++j)
                L->sheets[i * columns + j] = RECT{from(sheet.left, j, tx), from(sheet.top, i, ty),
                                                  to(sheet.left, j, tx), to(sheet.top, i, ty)};
    }

    // Outlines with the folded corner.
    const bool portrait = settings->GetOrientation() == 1,
               rotated = settings->TestLayoutFlags2048Xor256() != 0;
    bool right = false, bottom = false;
    if (layout == 2 || layout == -4) {
        right = rotated;
        bottom = portrait != rotated;
    } else {
        right = rotated;
        bottom = portrait == rotated;
    }
    for (int t = 0; t < L->tileCount; ++t) {
        const RECT& r = L->sheets[t];
        const LONG c = std::max((r.right - r.left) / 10, (r.bottom - r.top) / 10);
        // The outline runs on the tile's outermost pixels.
        const LONG w = r.right - r.left - 1, h = r.bottom - r.top - 1;
        const POINT local[6] = {{0, c}, {0, h}, {w, h}, {w, 0}, {c, 0}, {c, c}};
        for (int p = 0; p < 6; ++p)
            L->outlines[t][p] = POINT{right ? r.right - 1 - local[p].x : r.left + local[p].x,
                                      bottom ? r.bottom - 1 - local[p].y : r.top + local[p].y};
    }

    // Printable rectangles: the source margins scaled to the tile, the binding margin on its side.
    RECT m = L->sourceMargins;
    if (settings->TestLayoutFlags(0x4)) {
        m = RECT{0, 0, 0, 0};
    } else if (settings->IsDuplexOn()) {
        const int v = int(settings->GetBindingMargin());
        const int tenthMm = settings->IsMarginUnitMm() ? v : (v * 254 + 50) / 100;
        const LONG binding360 = (tenthMm * 360 + 127) / 254;
        const bool equal = (settings->GetFlags952() & 0x1) != 0;
        if (settings->IsDuplexBindLeft()) {
            m.left = binding360;
            if (equal)
                m.right = binding360;
        } else if (settings->IsDuplexBindRight()) {
            m.right = binding360;
            if (equal)
                m.left = binding360;
        } else if (settings->IsDuplexBindTop()) {
            m.top = binding360;
            if (equal)
                m.bottom = binding360;
        }
    }
    const int areas = booklet ? 1 : L->tileCount;
    for (int t = 0; t < areas; ++t) {
        const RECT& r = booklet ? sheet : L->sheets[t];
        const long long pw = booklet && !bindTop ? 2LL * W : W, ph = booklet && bindTop ? 2LL * H : H;
        const int tw = r.right - r.left, th = r.bottom - r.top;
        L->printable[t] = RECT{r.left + ratio(m.left, tw, pw) + 1, r.top + ratio(m.top, th, ph) + 1,
                               r.right - ratio(m.right, tw, pw) - 1, r.bottom - ratio(m.bottom, th, ph) - 1};
    }

    // Page cells.
    const RECT& p = L->printable[0];
    const bool reduced = (settings->GetPaperFlags() & 0x0A) != 0;
    const long long docW = L->document.width - L->documentMargins.left - L->documentMargins.right;
    const long long docH = L->document.height - L->documentMargins.top - L->documentMargins.bottom;
    if (poster) {
        RECT all = L->printable[0];
        for (int t = 1; t < L->tileCount; ++t) {
            all.right = std::max(all.right, L->printable[t].right);
            all.bottom = std::max(all.bottom, L->printable[t].bottom);
        }
        L->cells[0] = all;
    } else if (booklet) {
        const LONG midX = (p.left + p.right) / 2, midY = (p.top + p.bottom) / 2;
        L->cells[0] = bindTop ? RECT{p.left, p.top, p.right, midY} : RECT{p.left, p.top, midX, p.bottom};
        L->cells[1] = bindTop ? RECT{p.left, midY, p.right, p.bottom} : RECT{midX, p.top, p.right, p.bottom};
        L->pageCount = 2;
    } else if (layout == 2) {
        const LONG midX = (p.left + p.right) / 2, midY = (p.top + p.bottom) / 2;
        const bool stacked = W - L->sourceMargins.left - L->sourceMargins.right <
                             H - L->sourceMargins.top - L->sourceMargins.bottom;
        L->cells[0] = stacked ? RECT{p.left, p.top, p.right, midY} : RECT{p.left, p.top, midX, p.bottom};
        L->cells[1] = stacked ? RECT{p.left, midY, p.right, p.bottom} : RECT{midX, p.top, p.right, p.bottom};
    } else if (layout == 3) {
        const LONG midX = (p.left + p.right) / 2, midY = (p.top + p.bottom) / 2;
        L->cells[0] = RECT{p.left, p.top, midX, midY};
        L->cells[1] = RECT{midX, p.top, p.right, midY};
        L->cells[2] = RECT{p.left, midY, midX, p.bottom};
        L->cells[3] = RECT{midX, midY, p.right, p.bottom};
    } else {
        L->cells[0] = p;
    }
    const int cells = poster ? 1 : L->pageCount;
    for (int c = 0; c < cells; ++c) {
        L->cells[c] = shrink(L->cells[c], 1);
        if (!poster && (reduced || layout >= 2 || booklet))
            L->cells[c] = fitCentred(L->cells[c], docW, docH);
    }

    // Image rectangles.
    const DWORD kind = DWORD(settings->GetPaperFlags());
    const bool samePaper = output == int(settings->GetPaperSize());
    const bool reducedOther = ((kind & 0x8) && layout > 1) || ((kind & 0x0A) && !samePaper);
    // The scale against the printable areas in dots, in per cent; a ratio below 1 counts as 1.
    int fit = 100;
    if (!samePaper) {
        const long long outW = settings->GetOutputExtentX(), outH = settings->GetOutputExtentY();
        const long long inW = settings->GetPaperExtentX(), inH = settings->GetPaperExtentY();
        const long long rw = inW > 0 ? outW * 100 / inW : 0, rh = inH > 0 ? outH * 100 / inH : 0;
        fit = int(settings->GetZoom()) * 100 / int(std::max<long long>(1, std::min(rw, rh)));
    }
    for (int c = 0; c < cells; ++c) {
        const RECT& cell = L->cells[c];
        RECT image = cell;
        if (poster) {
            image = fitCentred(cell, docW, docH);
            if (kind & 0x8)
                image = RECT{cell.left, cell.top, cell.left + (image.right - image.left),
                             cell.top + (image.bottom - image.top)};
            L->images[c] = image;
            continue;
        }
        if (reducedOther)
            image = fitCentred(cell, docW, docH);
        if ((kind & (0x2 | 0x8)) || layout >= 2) {
            LONG w = image.right - image.left, h = image.bottom - image.top;
            if (samePaper) {
                w = ratio(w, settings->GetZoom(), 100);
                h = ratio(h, settings->GetZoom(), 100);
            }
            w = ratio(w, fit, 100);
            h = ratio(h, fit, 100);
            const bool centred = samePaper || settings->IsScalingFlagSet(0x4);
            const LONG x = centred ? cell.left + ((cell.right - cell.left) - w) / 2 : cell.left;
            const LONG y = centred ? cell.top + ((cell.bottom - cell.top) - h) / 2 : cell.top;
            image = RECT{x, y, x + w, y + h};
        }
        L->images[c] = image;
    }
    return 1;
}

int CSettingSummary::SampleBitmap(int page) {
    CData* settings = binding.settings;
    const bool colour = settings->GetColor() == 2, portrait = settings->GetOrientation() == 1;
    const int layout = int(settings->GetLayout()), order = int(settings->GetNupMode());
    int k = page;
    if (layout == 2 && order == 1)
        k = page == 0 ? 1 : page == 1 ? 0 : page;
    else if (layout == 3 && order == 1)
        k = page ^ 1;
    else if (layout == 3 && order == 2)
        k = page == 1 ? 2 : page == 2 ? 1 : page;
    else if (layout == 3 && order == 3) {
        static constexpr int kPlaced[4] = {2, 0, 3, 1};
        k = kPlaced[page & 3];
    }
    static constexpr int kFirst[2][2] = {{2660, 2655}, {2659, 2654}}; // [colour][portrait]
    return k == 0 ? kFirst[colour ? 1 : 0][portrait ? 1 : 0] : (portrait ? 2655 : 2660) + k;
}

int CSettingSummary::DrawLayoutPicture(HDC dc, PictureLayout* L) {
    if (!bound() || !L || !dc)
        return 0;
    CData* settings = binding.settings;
    const int layout = int(settings->GetLayout());
    const bool poster = layout < 0;
    const int tiles = std::clamp(L->tileCount, 1, 16);
    auto outlineRegion = [&](int t, int dx) {
        POINT shape[5];
        for (int i = 0; i < 5; ++i)
            shape[i] = POINT{L->outlines[t][i].x + dx, L->outlines[t][i].y + dx};
        return CreatePolygonRgn(shape, 5, ALTERNATE);
    };
    auto fill = [&](int t, int dx, int stockBrush) {
        HRGN region = outlineRegion(t, dx);
        FillRgn(dc, region, static_cast<HBRUSH>(GetStockObject(stockBrush)));
        DeleteObject(region);
    };
    // Clips to the sheet outline (the whole picture for a booklet) and a rectangle.
    auto clipTo = [&](int t, const RECT* also) {
        HRGN region = outlineRegion(t, 0);
        SelectClipRgn(dc, region);
        DeleteObject(region);
        if (also)
            IntersectClipRect(dc, also->left, also->top, also->right, also->bottom);
    };
    auto frame = [&](const RECT& r, HPEN pen) {
        HGDIOBJ oldPen = SelectObject(dc, pen), oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
        Rectangle(dc, r.left, r.top, r.right, r.bottom);
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
    };

    for (int t = 0; t < tiles; ++t)
        fill(t, 4, GRAY_BRUSH);
    const DWORD mask = DWORD(settings->GetDword944());
    for (int t = 0; t < tiles; ++t)
        fill(t, 0, poster && (mask & (1u << t)) ? LTGRAY_BRUSH : WHITE_BRUSH);

    // Binding marks of double-sided printing.
    if (settings->IsDuplexOn()) {
        const RECT& s = L->sheets[0];
        HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
        HGDIOBJ old = SelectObject(dc, pen);
        if (settings->IsDuplexBindTop()) {
            const POINT triangle[3] = {{s.left, s.top}, {s.left + 7, s.top - 5}, {s.left, s.top - 5}};
            HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
            Polygon(dc, triangle, 3);
            SelectObject(dc, oldBrush);
        } else {
            const bool left = settings->IsDuplexBindLeft() != 0;
            const LONG x = left ? s.left - 3 : s.right + 3, corner = left ? s.left : s.right;
            MoveToEx(dc, corner, s.top, nullptr);
            LineTo(dc, x, s.top - 4);
            LineTo(dc, x, s.bottom - 4);
        }
        SelectObject(dc, old);
        DeleteObject(pen);
    }

    // Sample images.
    SetStretchBltMode(dc, COLORONCOLOR);
    const int pages = poster ? 1 : std::clamp(L->pageCount, 1, 4);
    for (int k = 0; k < pages; ++k) {
        HBITMAP sample = LoadPicture(SampleBitmap(k));
        BITMAP info{};
        if (!sample || !GetObjectW(sample, sizeof info, &info)) {
            if (sample)
                DeleteObject(sample);
            continue;
        }
        HDC source = CreateCompatibleDC(dc);
        HGDIOBJ previous = SelectObject(source, sample);
        const RECT& image = L->images[k];
        if (poster) {
            for (int t = 0; t < tiles; ++t) {
                clipTo(t, &L->printable[t]);
                StretchBlt(dc, image.left, image.top, image.right - image.left, image.bottom - image.top,
                           source, 0, 0, info.bmWidth, info.bmHeight, SRCAND);
            }
        } else {
            clipTo(0, &L->cells[k]);
            StretchBlt(dc, image.left, image.top, image.right - image.left, image.bottom - image.top, source,
                       0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
        }
        SelectClipRgn(dc, nullptr);
        SelectObject(source, previous);
        DeleteDC(source);
        DeleteObject(sample);
    }

    // The watermark, in each page's image at its place.
    HGLOBAL picture = binding.pageState->watermarkPicture;
    if (settings->IsWatermarkOn() && picture) {
        const auto* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(picture));
        if (header && header->biSize == sizeof(BITMAPINFOHEADER)) {
            int32_t place[4] = {};
            settings->GetWatermarkRect(place);
            HPALETTE dibPalette = nullptr, oldPalette = nullptr;
            if (GetDeviceCaps(dc, BITSPIXEL) <= 8 && (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE)) {
                dibPalette = CreateDibPalette(header);
                if (dibPalette) {
                    oldPalette = SelectPalette(dc, dibPalette, FALSE);
                    RealizePalette(dc);
                }
            }
            for (int k = 0; k < pages; ++k) {
                const RECT& image = L->images[k];
                const int iw = image.right - image.left, ih = image.bottom - image.top;
                const int x = image.left + (place[0] * iw + 5000) / 10000,
                          y = image.top + (place[1] * ih + 5000) / 10000;
                const int w = ((place[2] - place[0]) * iw + 5000) / 10000,
                          h = ((place[3] - place[1]) * ih + 5000) / 10000;
                clipTo(0, &L->cells[k]);
                IntersectClipRect(dc, image.left, image.top, image.right, image.bottom);
                StretchDIBits(dc, x, y, w, h, 0, 0, header->biWidth, std::abs(header->biHeight),
                              GetDibBits(header), reinterpret_cast<const BITMAPINFO*>(header), DIB_RGB_COLORS,
                              SRCAND);
                SelectClipRgn(dc, nullptr);
            }
            if (oldPalette)
                SelectPalette(dc, oldPalette, FALSE);
            if (dibPalette)
                DeleteObject(dibPalette);
        }
        if (header)
            GlobalUnlock(picture);
    }

    // Page frames.
    {
        HPEN grey = CreatePen(PS_SOLID, 1, kGreyFrame);
        HPEN pageFrame = settings->TestLayoutFlags(0x40) ? CreatePen(PS_SOLID, 1, RGB(0, 0, 0))
                                                         : CreatePen(PS_SOLID, 1, kGreyFrame);
        clipTo(0, nullptr);
        if (L->booklet)
            frame(L->cells[0], grey);
        else if (layout > 1)
            for (int k = 0; k < pages; ++k)
                frame(L->cells[k], pageFrame);
        SelectClipRgn(dc, nullptr);
        DeleteObject(grey);
        DeleteObject(pageFrame);
    }

    // Printable areas, dotted.
    {
        HPEN dots = CreatePen(PS_DOT, 1, kPrintableDots);
        const int areas = L->booklet ? 1 : tiles;
        for (int t = 0; t < areas; ++t) {
            clipTo(t, nullptr);
            frame(L->printable[t], dots);
        }
        SelectClipRgn(dc, nullptr);
        DeleteObject(dots);
    }

    // Sheet outlines with their fold.
    {
        HPEN black = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
        HGDIOBJ old = SelectObject(dc, black);
        for (int t = 0; t < tiles; ++t) {
            const POINT* o = L->outlines[t];
            const POINT path[8] = {o[0], o[1], o[2], o[3], o[4], o[0], o[5], o[4]};
            Polyline(dc, path, 8);
        }
        if (L->booklet) {
            const RECT& s = L->sheets[0];
            if (settings->IsDuplexBindTop()) {
                MoveToEx(dc, s.left, (s.top + s.bottom) / 2, nullptr);
                LineTo(dc, s.right, (s.top + s.bottom) / 2);
            } else {
                MoveToEx(dc, (s.left + s.right) / 2, s.top, nullptr);
                LineTo(dc, (s.left + s.right) / 2, s.bottom);
            }
        }
        SelectObject(dc, old);
        DeleteObject(black);
    }
    return 1;
}
