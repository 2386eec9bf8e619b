// The printing information of the adapter: paper, printable area, resolutions, the printable origin
// and the cut offsets, in device and output units.
#include "c_data_wrapper_for_pic.h"

#include "ox_util.h"
#include "pic_item_rules.h"
#include "pic_result.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// Collects what a caller needs to place output on the sheet. GetPrintingInfo reads extents and
// resolutions from the settings' DEVMODE, works out the origin from margins or, for sheet feeds,
// through feedOrigin, and may replace device values with those of an information context before it
// scales the optional area and the cut offsets. That order matters, as the later steps use the
// device resolution then in place. Result pairs hold the vertical value first. Helpers raise
// PicAdapterError, which the guard in GetPrintingInfo turns into the returned code.
constexpr uint32_t kFeedFlags = 0x400000 | 0x40000; // sheet feeds that carry their own origin

// Layout codes whose horizontal margins reduce the cut extent; the second set only on models whose
// header flags 28 have 512.
constexpr int kHorizontalMarginCodes[] = {0x40,  0x41,  0x48,  0x280, 0x380, 0x381, 0x680,
                                          0x780, 0x781, 0xA80, 0xB80, 0xB81, 0x4040};
// These add to the list above under header bit 512 and do not replace it.
constexpr int kHorizontalMarginCodes512[] = {0x1280, 0x1380, 0x1381, 0x4380, 0x4780, 0x4B80, 0x5380};
// Layout codes whose vertical margins reduce it, and those that do so only under header bit 512.
constexpr int kVerticalMarginCodes[] = {0x40, 0x41, 0x48, 0x380, 0x381, 0x780, 0x781, 0x4040};
constexpr int kVerticalMarginCodes512[] = {0xB80, 0xB81, 0x1380, 0x1381};
// Without header bit 512 these codes cut 142/360 inch further in.
constexpr int kFixedCutInCodes[] = {0xB80, 0x4B80};
// For these codes the cut offset stays 0 and only its companion, the remaining extent, is set.
constexpr int kExtentOnlyCodes[] = {0x480, 0x580, 0x680, 0x780};
constexpr int32_t kFixedCutIn360 = 142;

template <size_t N> bool among(const int (&codes)[N], int code) {
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

// Turns the code of a nested adapter call back into an exception, so the outer guard returns that
// same code.
void check(int32_t code) {
    if (code != kPicSuccess)
        throw PicAdapterError{code};
}

int32_t mulDiv(int32_t v, int32_t b, int32_t c) {
    int32_t out = 0;
    if (MulDivNearest(&out, v, b, c) != 0)
        throw PicAdapterError{kPicProfileSyntax};
    return out;
}

// 1/360 inch to output units, rounded to the nearest.
int32_t to(int32_t v360, int32_t resolution) {
    // Adding 180, half of the divisor, rounds: 1/360 inch at 600 per inch gives (600 + 180) / 360
    // = 2. The product is taken in 64 bits so that large sizes do not overflow.
    return static_cast<int32_t>((static_cast<int64_t>(v360) * resolution + 180) / 360);
}

struct Margins {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The margin record that a paper names for a count column (-1: the paper's own margin index).
Margins paperMargins(CData& s, int paperIndex, int column) {
    // Two steps: the paper and column name a margin record, then that record is copied out as
    // left, top, right, bottom.
    int area = 0;
    if (!s.GetModelPrintableAreaIndex(column, static_cast<WORD>(paperIndex), &area))
        throw PicAdapterError{kPicPrinterFailure};
    int32_t m[4] = {};
    if (!s.CopyPrintableAreaRecord(static_cast<WORD>(area), m, sizeof m))
        throw PicAdapterError{kPicPrinterFailure};
    return {m[0], m[1], m[2], m[3]};
}

// The output paper (private word 846) as a model paper, a user paper or the user-defined size: its
// model-table index for the margins and its width and length in 1/360 inch.
struct OutputPaper {
    // Good for margins only. For a user paper it points to the record of the user-defined size,
    // whose width and length are not the paper's.
    int index;
    int32_t width, length;
};

int modelPaperIndex(CData& s, int32_t id) {
    PicModel model(s);
    const int papers = model.PaperCount();
    for (int i = 0; i < papers; ++i)
        if (model.Paper(i).id == id)
            return i;
    return -1;
}

OutputPaper outputPaper(CData& s) {
    const int32_t id = static_cast<int16_t>(s.GetOutputPaperSize());
    // 0.1 mm to 1/360 inch, with 127 as half of 254 for rounding: 2100 gives (756000 + 127) / 254
    // = 2976.
    auto userDefined = [&](int index) {
        return OutputPaper{index, static_cast<int32_t>((int64_t{s.GetCustomWidth()} * 360 + 127) / 254),
                           static_cast<int32_t>((int64_t{s.GetCustomLength()} * 360 + 127) / 254)};
    };
    const int custom = modelPaperIndex(s, 256);
    // 256 skips the model lookup even when the table has such an entry, because its size comes
    // from the custom pair.
    if (id != 256) {
        if (const int i = modelPaperIndex(s, id); i >= 0) {
            const PicPaperRecord p = PicModel(s).Paper(i);
            return {i, p.width, p.length};
        }
        int users = 0;
        s.GetUserMediaCount(&users);
        for (int j = 0; j < users; ++j) {
            const UserMediaRecord* u = s.UserMediaAt(static_cast<WORD>(j));
            if (!u || u->id != id)
                continue;
            // User papers keep their margins with the record of the user-defined size.
            const bool mm = (u->unit & 0x1) != 0;
            auto in360 = [mm](int32_t v) {
                return static_cast<int32_t>(mm ? (int64_t{v} * 360 + 127) / 254 : (int64_t{v} * 360 + 50) / 100);
            };
            return {custom >= 0 ? custom : 0, in360(u->width), in360(u->length)};
        }
    }
    // An id found neither among the model papers nor among the user papers also ends here and is
    // treated as the user-defined size.
    if (custom >= 0)
        return userDefined(custom);
    return userDefined(PicModel(s).PaperCount() - 1); // the last model paper, as the user-defined size
}

// The printable origin {x, y} in output units of a source that feeds sheets.
void feedOrigin(CData& s, const PicSourceRecord& source, bool portrait, int32_t g[2]) {
    const DriverDevMode& d = *s.GetDevMode();
    const int32_t rx = d.pvResolution[0], ry = d.pvResolution[1];
    const int32_t dw = d.pvOutputExtent[0], dh = d.pvOutputExtent[1];
    const OutputPaper paper = outputPaper(s);
    int column = 0;
    // The margin column follows the private word only when both the source and the model header
    // ask for it; otherwise it is column 0.
    if ((source.flags & 0x400000) && s.TestHeaderFlagsA(0x8000))
        column = d.pvWord492;
    const Margins m = paperMargins(s, paper.index, column);
    const bool extended = (source.flags & 0x40000) && (d.pvMediaFlags & 256);
    // In the extended case the vertical margins are left out, so the paper length alone is centred
    // below and no top margin is added to it, unless the swapped flag puts the left margin there.
    const int32_t vertical = extended ? paper.length : m.top + m.bottom + paper.length;
    const int32_t w = to(paper.width, rx), h = to(paper.length, ry), left = to(m.left, rx), right = to(m.right, rx);
    int32_t top = to(m.top, ry);
    const bool swapped = extended && (d.pvFlags488 & 2);
    if (swapped)
        top = left;
    // Centres paper plus margins in the output extent. With extent 3200, width 3000, left 60 and
    // right 40, b is (3200 - 3100) / 2 = 50, and the left margin added below puts the paper at
    // 110.
    int32_t b = (dw - to(m.left + m.right + paper.width, rx)) / 2;
    int32_t c = (dh - to(vertical, ry)) / 2;
    if (!extended || swapped)
        c += top;
    if (portrait) {
        b += left;
    } else {
        // Landscape starts from the opposite margin and then exchanges the axes, so from here on b
        // is the vertical distance and c the horizontal one.
        b += right;
        std::swap(b, c);
    }
    // Measures from the opposite edges: the 110 of the example becomes 3200 - 110 - 3000 = 90. In
    // landscape the extents are exchanged to match the swapped b and c.
    if (d.pvLayoutFlags & 256) {
        if (portrait) {
            c = dh - c - h;
            b = dw - b - w;
        } else {
            c = dw - c - w;
            b = dh - b - h;
        }
    }
    // The origin is seen from the printable area, so a paper edge lying 110 inside the extent is
    // reported as -110.
    g[0] = -b;
    g[1] = -c;
}

// The physical size scaled as the source mode prints it over several sheets.
void scaleByFiveStep(int16_t word, int32_t size[2]) {
    int32_t factor = 0;
    switch (word) {
    case -1:
        factor = 2;
        break;
    case -2:
        factor = 3;
        break;
    case -3:
        factor = 4;
        break;
    case -4: {
        // Both edges are kept before the loop, which overwrites size while it still needs the old
        // values.
        const int32_t longer = std::max(size[0], size[1]), shorter = std::min(size[0], size[1]);
        if (longer == 0 || shorter == 0)
            throw PicAdapterError{kPicProfileSyntax};
        // Tests whether the edge ratio is below the square root of 2 and takes the larger of the
        // two factors. 2970 x 2100 just misses it and grows by 2970/2100 to 4200 x 2970; 3960 x
        // 3060 passes and grows by 6120/3960 to 6120 x 4729.
        const bool wide = int64_t{longer} * longer < int64_t{2} * shorter * shorter;
        for (int i = 0; i < 2; ++i)
            size[i] = wide ? mulDiv(size[i], 2 * shorter, longer) : mulDiv(size[i], longer, shorter);
        return;
    }
    default:
        return;
    }
    for (int i = 0; i < 2; ++i)
        size[i] = mulDiv(size[i], factor, 1);
}

// The cut offset and its companion of cut values 3 and 5, in device units.
void cutOffsets(CData& s, const CDataWrapperForPic::PrintingInfo& info, int32_t out[2]) {
    const DriverDevMode& d = *s.GetDevMode();
    const int32_t rx = d.pvResolution[0], ry = d.pvResolution[1];
    const bool header512 = s.TestHeaderFlagsC(512);
    const int code = s.GetLayoutCode();
    const OutputPaper paper = outputPaper(s);
    Margins m;
    if (code == 0x4040 && !header512) {
        int32_t area[4] = {};
        if (!s.GetPaperSizeArea(static_cast<WORD>(paper.index), area))
            throw PicAdapterError{kPicPrinterFailure};
        m = {area[0], area[1], area[2], area[3]};
    } else {
        // Unlike feedOrigin, the column is taken unconditionally. The cast keeps the sign, so -1
        // selects the paper's own margin index.
        m = paperMargins(s, paper.index, static_cast<int16_t>(d.pvWord492));
    }
    int32_t o[2] = {0, 0};
    if (among(kHorizontalMarginCodes, code) || (header512 && among(kHorizontalMarginCodes512, code)))
        o[0] = to(m.left + m.right, rx);
    if (among(kVerticalMarginCodes, code))
        o[1] = to(m.top + m.bottom, ry);
    // Must follow the general list: 0x4040 is in it, and under header bit 512 its vertical
    // reduction is taken back here.
    if (header512) {
        if (code == 0x4040)
            o[1] = 0;
        else if (among(kVerticalMarginCodes512, code))
            o[1] = to(m.top + m.bottom, ry);
    } else if (among(kFixedCutInCodes, code)) {
        // Being subtracted below, the negative value lengthens the extent: at 720 per inch by 284.
        o[1] = -to(kFixedCutIn360, ry);
    }
    // Only one axis counts; the option flag chooses which extent and which reduction go together.
    const int32_t e = (d.pvOptionFlags & 512) ? d.pvPaperExtent[0] - o[0] : d.pvPaperExtent[1] - o[1];
    out[0] = out[1] = 0;
    if (among(kExtentOnlyCodes, code)) {
        out[1] = e;
    } else if (code == 0xA80) {
        out[0] = to(m.left, rx);
        out[1] = e - out[0];
    } else if (code == 0xB80) {
        // When the extent came from the second axis, adding o[1] undoes its subtraction, so only
        // the bottom margin is taken off.
        out[0] = to(m.top, rx);
        out[1] = e + o[1] - to(m.bottom, rx);
    }
    for (int i = 0; i < 2; ++i) {
        const int64_t output = info.outputResolution[i];
        // Output units to device units, rounded: 1440 at 720 per inch becomes 1200 at 600. A zero
        // offset skips the division, so a zero output resolution matters only for a non-zero
        // offset.
        if (out[i] != 0) {
            if (output == 0)
                throw PicAdapterError{kPicProfileSyntax};
            out[i] = static_cast<int32_t>((out[i] * int64_t{info.deviceResolution[i]} + output / 2) / output);
        }
    }
}

} // namespace

int32_t CDataWrapperForPic::GetPrintingInfo(PrintingInfo* info) {
    // Cleared before the guard, so the caller sees zeros after any failure; the values gathered in
    // r are copied out only at the end.
    if (info)
        *info = {};
    return picAdapterGuard([&]() -> int32_t {
        if (!Bound())
            throw PicAdapterError{kPicNotReady};
        CData& s = Settings();
        if (!info)
            throw PicAdapterError{kPicBadArgument};
        const DriverDevMode& d = *s.GetDevMode();
        int32_t partner = 0;
        uint32_t feed = 0;
        check(GetPaperSourceFlags(s.GetDefaultSource(), &partner, &feed));
        const bool portrait = d.dmPublic.dmOrientation == 1;
        // Puts the vertical value first. An extent of {5100, 6600} becomes {6600, 5100} in
        // portrait and stays {5100, 6600} in landscape.
        auto pair = [portrait](int32_t out[2], int32_t first, int32_t second) {
            out[0] = portrait ? second : first;
            out[1] = portrait ? first : second;
        };
        PrintingInfo r{};
        pair(r.paperSize, d.pvOutputExtent[0], d.pvOutputExtent[1]);
        pair(r.printableSize, static_cast<int32_t>(d.pvDword860), static_cast<int32_t>(d.pvDword864));
        pair(r.deviceResolution, d.pvResolution2[0], d.pvResolution2[1]);
        pair(r.outputResolution, d.pvResolution[0], d.pvResolution[1]);
        const bool sourceMode = s.IsSourceModeActive() != 0;
        // Without an output resolution, the origin and physicalSize stay zero, and
        // GetClampedPaperSize falls back on paperSize.
        if (r.outputResolution[1] != 0) {
            const PicSourceRecord source = picrules::CurrentSource(s);
            int32_t g[2] = {};
            if (!(source.flags & kFeedFlags)) {
                const int32_t* m = d.pvOutputMargins;
                g[0] = portrait ? m[0] : m[1];
                g[1] = portrait ? m[1] : m[2];
            } else {
                feedOrigin(s, source, portrait, g);
            }
            if (feed & (0x4 | 0x8)) {
                r.printableOrigin[0] = g[1];
                r.printableOrigin[1] = g[0];
                int32_t size[2] = {}, unit = 0;
                uint32_t flags = 0;
                // The unit is a count per inch, so size * resolution / unit gives dots: 3960 in
                // 1/360 inch at 720 per inch is 7920.
                check(GetPaperSizeInUnit(-1, size, &unit, &flags));
                for (int i = 0; i < 2; ++i)
                    r.physicalSize[i] = mulDiv(size[i], r.outputResolution[i], unit);
                // GetPaperSizeInUnit knows nothing of the orientation, so the upright size is
                // turned here.
                if (!portrait)
                    std::swap(r.physicalSize[0], r.physicalSize[1]);
                if (sourceMode)
                    scaleByFiveStep(d.pvMultiPage, r.physicalSize);
            } else {
                for (int i = 0; i < 2; ++i)
                    r.printableOrigin[i] = mulDiv(g[i], r.outputResolution[i], r.deviceResolution[i]);
                std::copy(std::begin(r.paperSize), std::end(r.paperSize), r.physicalSize);
            }
        }
        if (sourceMode) {
            // The device itself tells what the source mode prints on.
            if (HDC ic = CreateICW(d.pvModelName, s.GetPrinterName(), nullptr, &d.dmPublic)) {
                // These replace the DEVMODE's values after the origin was computed, so the origin
                // keeps the former resolution while the optional area and the cut offsets use this
                // one.
                r.paperSize[0] = GetDeviceCaps(ic, PHYSICALHEIGHT);
                r.paperSize[1] = GetDeviceCaps(ic, PHYSICALWIDTH);
                r.printableSize[0] = GetDeviceCaps(ic, VERTRES);
                r.printableSize[1] = GetDeviceCaps(ic, HORZRES);
                r.deviceResolution[0] = GetDeviceCaps(ic, LOGPIXELSY);
                r.deviceResolution[1] = GetDeviceCaps(ic, LOGPIXELSX);
                DeleteDC(ic);
            } else {
                // -1 marks the three pairs as unknown when no information context can be created;
                // that alone does not fail the call.
                for (int32_t* p : {r.paperSize, r.printableSize, r.deviceResolution})
                    p[0] = p[1] = -1;
            }
        }
        if (feed & 0x400) {
            uint32_t paperFlags = 0, mediaFlags = 0;
            check(GetPaperSizeFlags(s.GetPaperSize(), &paperFlags));
            check(GetMediaFlags(static_cast<int32_t>(s.GetMediaType()), &mediaFlags));
            // Both the paper and the media must carry the flag; otherwise optionalArea stays zero.
            if ((paperFlags & 0x100) && (mediaFlags & 0x100)) {
                size_t size = 0;
                const uint8_t* rec =
                    s.RecordBytes(cdata::kPaperSources, static_cast<WORD>(s.GetPaperSourceIndex()), &size);
                // The second value read starts at byte 92 and takes 4 bytes, hence at least 96.
                if (!rec || size < 96)
                    throw PicAdapterError{kPicPrinterFailure};
                const int32_t area[2] = {cdata::s32(rec, 92), cdata::s32(rec, 88)};
                for (int i = 0; i < 2; ++i)
                    r.optionalArea[i] = mulDiv(area[i], r.deviceResolution[i], 360);
                if (!portrait)
                    std::swap(r.optionalArea[0], r.optionalArea[1]);
            }
        }
        int32_t cut = 0, aux = 0;
        const int32_t code = GetItemValue(13, &cut, &aux, -1, 0, 0);
        // kPicWrongHandleKind is tolerated and leaves the cut offsets at zero; any other failure
        // ends the call.
        if (code != kPicSuccess && code != kPicWrongHandleKind)
            throw PicAdapterError{code};
        if (code == kPicSuccess && (cut == 3 || cut == 5))
            cutOffsets(s, r, r.cutOffset);
        *info = r;
        return kPicSuccess;
    });
}
