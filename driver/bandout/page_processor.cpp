/*
 * Takes a page's bands through filtering, halftoning and output. Start settles the page's choices,
 * opens the halftoner and allocates the line buffers, and must succeed before Band. Band clips and
 * shifts its rectangle, lets whiteLines handle the gap above it and sends lines in pairs: prepare
 * readies a slot, halftoneSlots halftones the slots into the geometry's work buffer, and emit
 * measures or draws the result. currentLine_ is the next page line to produce and does not move
 * back, so bands must come from top to bottom. FinishLines handles the white below the last band.
 */
#include "page_processor.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace bandout {

namespace {

constexpr bool bit(uint32_t word, int n) {
    return (word >> n) & 1u;
}

// The halftoner's entries are stored as FARPROC and cast to these types at the call, so the
// compiler cannot notice an argument list that differs from the module's.
typedef int32_t (*OxhtEndFn)(halftone::HalftoneHandle*);
typedef int32_t (*HalftoneFn)(halftone::HalftoneHandle*, const uint8_t* const*, uint8_t* const*, uint64_t,
                              int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
typedef int32_t (*HalftonePageEndFn)(halftone::HalftoneHandle*);
typedef int64_t (*ColorOrderFn)(uint8_t*, int32_t, int32_t, const halftone::HalftoneInitRecord*);

// initHalftone tries these in order and keeps the first one accepted.
constexpr int32_t kRetryIntents[] = {5, 0, 6, 2, 12, 4};

int32_t halftoneIntent(int kind) {
    return kind == 2 || kind == 4 || kind == 5 || kind == 6 || kind == 7 || kind == 9 || kind == 12 ? kind
                                                                                                    : 0;
}

// 0 marks a format this stage does not take. Start refuses it, which also keeps fillWhite's table
// index within 0 to 7.
int bytesPerPixel(int format) {
    switch (format) {
    case 0:
        return 1;
    case 1:
    case 2:
        return 3;
    case 3:
    case 4:
    case 7:
        return 4;
    default:
        return 0;
    }
}

} // namespace

// Zero and negative codes pass through, so it can be applied to a success as well. Positive codes
// become negative like the stage's own errors, and one outside the three listed gives -3004.
int HalftoneCode(int32_t code) {
    if (code <= 0)
        return code;
    return code == 256 ? -3001 : code == 512 ? -3002 : code == 768 ? -3003 : -3004;
}

EdgeValues ComputeEdgeValues(const BandJobRecord& job, const PrintModeSettings& mode, const LineGeometry& g) {
    EdgeValues e;
    auto item = [&](int id) { return mode.Item(id) == -1 ? 0 : mode.Item(id); };
    const int left = item(12006), top = item(12004), right = item(12007), bottom = item(12005);
    const bool b10 = bit(job.flags2, 10), b16 = bit(job.flags2, 16);
    if ((left == 0 && top == 0 && right == 0 && bottom == 0) || (!b10 && !b16))
        return e;
    // Half the difference between printable and paper width goes to each side: 3060 and 3000 give
    // h = 30, so a left item of 10 is scaled as 40.
    const int h = (job.printableWidthAlt - job.paperWidth) / 2;
    e.left = static_cast<int32_t>(g.Scale(left + h));
    e.right = static_cast<int32_t>(g.Scale(right + h));
    // The mask stays 3 when only left and right are filled in and becomes 15 once top and bottom
    // are too.
    e.mask = 3;
    if (b16) {
        const int r = job.imageYRes;
        // For the resolutions listed m is r * 7 / 60, as in 360 * 7 / 60 = 42; any other
        // resolution adds nothing.
        const int m = r == 120 ? 14 : r == 180 ? 21 : r == 360 ? 42 : r == 720 ? 84 : r == 1440 ? 168 : 0;
        const int b = job.paper ? -job.paper->values[3] - job.paperLength
                                : job.printableLengthAlt - job.paperLength - m;
        e.top = (top + m) * g.verticalRatio;
        e.bottom = (b + bottom) * g.verticalRatio;
        e.mask = 15;
    }
    return e;
}

PageSources ChoosePageSources(const BandJobRecord& job, const PrintModeSettings& mode, int pageKind) {
    PageSources s;
    const int i12003 = mode.Item(12003);
    // -1 has every bit set, so an absent item must be ruled out before bit 1 is tested.
    const bool b12003 = i12003 != -1 && (i12003 & 2);
    s.split = mode.Item(12001) == 2 && b12003;
    const bool both = bit(job.flags1, 4) && b12003;
    const int splitKind = both ? (bit(job.flags1, 5) ? 1 : bit(job.flags1, 6) ? 2 : 0) : 0;
    const int32_t plain = both ? 0 : 1;
    // Kinds 10 and 11 always use two sources. Another kind gets a second one only with the split
    // and splitKind 1: item 12001 = 2, bit 1 of item 12003 and bits 4 and 5 of flags1 give kind 5
    // two sources of intent 5 with parameters 0 and 1.
    if (pageKind == 10 || pageKind == 11) {
        s.count = 2;
        s.intent[0] = pageKind == 10 ? 0 : 5;
        s.intent[1] = 2;
        if (!s.split) {
            s.parameter[0] = s.parameter[1] = -1;
        } else if (splitKind == 1) {
            s.parameter[0] = 0;
            s.parameter[1] = 1;
        } else {
            s.parameter[0] = s.parameter[1] = plain;
        }
    } else if (s.split && splitKind == 1) {
        s.count = 2;
        s.intent[0] = s.intent[1] = halftoneIntent(pageKind);
        s.parameter[0] = 0;
        s.parameter[1] = 1;
    } else {
        s.count = 1;
        s.intent[0] = halftoneIntent(pageKind);
        s.parameter[0] = plain;
    }
    return s;
}

// The setup's job, mode and geometry pointers are dereferenced here, so they must be set before
// construction.
PageProcessor::PageProcessor(const PageSetup& setup, const BandPageRecord& page)
    : setup_(setup), page_(page), job_(*setup.job), mode_(*setup.mode), g_(*setup.geometry) {}

PageProcessor::~PageProcessor() {
    // initHalftone clears the handle after each failed attempt, so end is called only for a handle
    // that was opened.
    if (handle_ && setup_.halftone)
        reinterpret_cast<OxhtEndFn>(setup_.halftone->end)(handle_);
}

// The order matters: initHalftone describes its output with colourCode_, and allocate sizes the
// buffers with pixelBytes_. When allocate fails, the opened halftoner is left to the destructor.
int PageProcessor::Start() {
    pixelBytes_ = bytesPerPixel(job_.pixelFormat);
    if (!pixelBytes_)
        return -204;
    const PrintModeSettings& m = mode_;
    colourCode_ = job_.colourMode == 0 ? 0 : m.Item(12000);
    twoImages_ = page_.twoImages != 0;
    filter_ = ChooseLineFilter(job_, colourCode_, g_.widthStep);
    // Channels-first pixels that the filter keeps, one a column (a pixel pair a block, nothing read past
    // the run), can be halftoned in the caller's band without a copy.
    inPlace_ = (job_.pixelFormat == 4 || job_.pixelFormat == 7) && filter_.Keeps() && !bit(job_.flags2, 18) &&
               g_.ratioCode == 0;
    // fill_ decides whether white lines are halftoned or just passed over. It comes from flags1
    // bits 4 and 6 without bit 5 together with bit 1 of item 12003, or else from entry 9 of the
    // fill record unless flags1 bit 9 is set.
    const int i12003 = m.Item(12003);
    if (bit(job_.flags1, 4) && bit(job_.flags1, 6) && !bit(job_.flags1, 5) && i12003 != -1 && (i12003 & 2))
        fill_ = true;
    else
        fill_ = page_.fillRecord && page_.fillRecord[9] != 0 && !bit(job_.flags1, 9);

    const auto size = PageSizePair(job_);
    pageWidth_ = size.first;
    pageSourceLines_ = size.second;
    rasterLines_ = g_.verticalRatio * size.second;
    startOffset_ = job_.paper ? job_.paper->values[5] : 0; // +24
    currentLine_ = 0;
    edges_ = ComputeEdgeValues(job_, m, g_);

    if (int r = initHalftone())
        return r;
    return allocate();
}

// init_ points at sources_ and output_, and a source may point at fillValues_. They are members
// rather than locals because ColourOrder hands init_ to the module again later.
int PageProcessor::initHalftone() {
    const PrintModeSettings& m = mode_;
    auto orZero = [&](int id) { return m.Item(id) == -1 ? 0 : m.Item(id); };
    sources_in_ = ChoosePageSources(job_, m, page_.pageKind);
    halftone::HalftoneSourceDesc& s = sources_[0];
    s.brightness = page_.source[0];
    s.contrast = page_.source[1];
    s.saturation = page_.source[2];
    for (int i = 0; i < 3; ++i)
        s.channelOffset[i] = page_.source[3 + i];
    s.subType = orZero(11014);
    s.media = m.Item(10000);
    s.colorMode = page_.value44;
    if (page_.fillRecord && page_.fillRecord[0] > 0) {
        std::memcpy(fillValues_, page_.fillRecord + 1, sizeof fillValues_);
        s.unread72 = fillValues_;
    }
    // Copied once the shared fields are set; after this the two sources can differ only in intent
    // and extensions.
    sources_[1] = s;
    halftone::HalftoneOutputDesc& o = output_;
    o.method = page_.outValue12;
    o.unread4 = orZero(11030);
    o.separationKind = colourCode_;
    o.inkConfig = m.Item(11016) == -1 ? job_.colourMode : m.Item(11016);
    o.hRes = job_.printXRes;
    o.vRes = job_.printYRes;
    o.outBits = m.Item(11015) == -1 ? job_.bitsPerDot : m.Item(11015);
    o.columnPattern = g_.ratioCode;
    o.lineMode = 0;
    // Rounded up to a multiple of 8: a width of 2881 becomes 2888.
    o.maxPixels = (g_.printWidth + 7) / 8 * 8;

    ExtensionInputs in;
    in.page = &page_;
    in.adjustment = setup_.adjustment;
    in.adjustmentScale = m.AdjustmentScale();
    in.split = sources_in_.split;
    in.inkConfigOne = o.inkConfig == 1;
    // The message of an unreadable tone file is shown at most once a page.
    auto message = [this](int n) {
        if (!messageShown_ && setup_.message) {
            messageShown_ = true;
            setup_.message(n);
        }
    };
    const int count = sources_in_.count;
    for (int i = 0; i < count; ++i) {
        sources_[i].docType = sources_in_.intent[i];
        sources_[i].extensions = lists_.Build(i, in, sources_in_.parameter[i], message);
    }

    init_.variant = count == 2 ? 1 : 0;
    init_.primary = &sources_[0];
    init_.primaryExtraPlane = sources_in_.parameter[0];
    init_.secondary = count == 2 ? &sources_[1] : nullptr;
    init_.secondaryExtraPlane = count == 2 ? sources_in_.parameter[1] : 0;
    init_.output = &output_;
    init_.tableRefreshCallback = setup_.refresh;
    init_.tableRefreshContext = setup_.refreshContext;
    init_.dataModule = setup_.dataModule;

    OxhtInitFn init = setup_.init ? setup_.init : reinterpret_cast<OxhtInitFn>(setup_.halftone->init);
    int32_t r = init(&handle_, 2, &init_);
    if (r == 0)
        return 0;
    handle_ = nullptr;
    // Noted before the retries overwrite docType, since each retry's report pairs the settings
    // asked for with those tried.
    const HalftoneSettingRecord asked{
        output_.separationKind, sources_in_.intent[0], count == 2 ? sources_in_.intent[1] : -1,
        sources_[0].media,      output_.hRes,          output_.vRes};
    // A retry gives both sources one intent, so a refused request for 0 and 2 is tried as 5 and 5,
    // then 0 and 0, and so on. With two sources, a pair equal to the request is skipped; a single
    // source may have its own intent tried again. When all are refused, the last attempt's code is
    // answered.
    for (int32_t intent : kRetryIntents) {
        if (count == 2 && sources_in_.intent[0] == intent && sources_in_.intent[1] == intent)
            continue;
        sources_[0].docType = sources_[1].docType = intent;
        const HalftoneSettingRecord records[2] = {
            asked, {asked.colour, intent, count == 2 ? intent : -1, asked.media, asked.hRes, asked.vRes}};
        r = init(&handle_, 2, &init_);
        if (r == 0) {
            HalftoneEventReport(11, 2, records, setup_.dataModuleName);
            return 0;
        }
        handle_ = nullptr;
        HalftoneEventReport(12, 2, records, setup_.dataModuleName);
    }
    HalftoneEventReport(13, 2, nullptr, setup_.dataModuleName);
    return HalftoneCode(r);
}

int PageProcessor::allocate() {
    const bool widening = bit(job_.flags2, 18);
    // prepare can widen only for these codes, so any other is refused before the page begins
    // instead of at its first line.
    if (widening && colourCode_ != 1 && colourCode_ != 2 && colourCode_ != 3 && colourCode_ != 4 &&
        colourCode_ != 7)
        return -204;
    // A run rounded up to the width step can end step - 1 pixels past sourceWidth, and widening
    // writes four more bytes behind it; the extra pixel and the pad leave room for both.
    const size_t w = static_cast<size_t>(g_.sourceWidth) + 1;
    const size_t pad = static_cast<size_t>(g_.widthStep) * 4;
    try {
        for (int i = 0; i < 2; ++i) {
            work_[i].assign(w * pixelBytes_ + pad, 0);
            second_[i].assign(w + pad, 0);
            input_[i].assign(w * 4 + pad, 0);
        }
    } catch (const std::bad_alloc&) {
        return -205;
    }
    return 0;
}

int PageProcessor::ColourOrder(uint8_t codes[16]) const {
    const int64_t planes = reinterpret_cast<ColorOrderFn>(setup_.halftone->colorOrder)(codes, 16, 2, &init_);
    // Only the low 32 bits are compared, so -1 is recognised whatever the upper half holds.
    if (static_cast<int32_t>(planes) == -1)
        return -3005;
    return static_cast<int>(planes);
}

void PageProcessor::fillWhite(uint8_t* line, uint8_t* second, int from, int pixels) const {
    // Indexed by pixel format, with empty rows for 5 and 6 so that 7 keeps its place. The spare
    // byte of white is 0: first in format 3, last in 4 and 7.
    static constexpr uint8_t kWhite[8][4] = {
        {255}, {255, 255, 255},   {255, 255, 255}, {0, 255, 255, 255}, {255, 255, 255, 0}, {},
        {},    {255, 255, 255, 0}};
    if (pixels <= 0)
        return;
    const uint8_t* white = kWhite[job_.pixelFormat];
    uint8_t* p = line + static_cast<size_t>(from) * pixelBytes_;
    // Fixed-size copies: a copy of pixelBytes_ bytes would be a library call per pixel.
    if (pixelBytes_ == 4) {
        for (int i = 0; i < pixels; ++i)
            std::memcpy(p + 4 * static_cast<size_t>(i), white, 4);
    } else if (pixelBytes_ == 3) {
        for (int i = 0; i < pixels; ++i)
            std::memcpy(p + 3 * static_cast<size_t>(i), white, 3);
    } else {
        std::memset(p, white[0], static_cast<size_t>(pixels));
    }
    std::memset(second + from, 0, pixels);
}

// Widens the columns outwards to whole steps: 5 to 14 at step 4 becomes left 4 and width 12,
// ending at 16.
PageProcessor::Run PageProcessor::runOf(int left, int right) const {
    const int step = g_.widthStep;
    Run r;
    r.left = left / step * step;
    r.width = (right - r.left + step - 1) / step * step;
    r.scaledLeft = static_cast<int>(g_.Scale(r.left));
    r.scaledWidth = static_cast<int>(g_.Scale(r.width, true));
    return r;
}

// Leaves the slot's pixels in ready_[slot] and its second line, or null, in readySecond_[slot].
// work_ and second_ are indexed by page column, input_ from the start of the run, and page column
// x lies at x + ox in the caller's line. A null caller line makes the whole run white.
int PageProcessor::prepare(int slot, const uint8_t* caller, const uint8_t* callerSecond, int x0, int x1,
                           int ox, const Run& run, bool inPlace) {
    const int bpp = pixelBytes_;
    uint8_t* line = work_[slot].data();
    uint8_t* second = second_[slot].data();
    // White around the caller's columns; the columns themselves are copied over.
    const int runEnd = run.left + run.width;
    const bool copied = caller && x1 > x0;
    // With columns 5 to 14 in a run of 4 to 16, columns 4, 14 and 15 become white and 5 to 13 are
    // copied. Without caller columns a and b both equal runEnd, so the first fill covers the run
    // and the second does nothing.
    const int a = copied ? std::clamp(x0, run.left, runEnd) : runEnd;
    const int b = copied ? std::clamp(x1, a, runEnd) : runEnd;
    fillWhite(line, second, run.left, a - run.left);
    fillWhite(line, second, b, runEnd - b);
    if (inPlace && copied && a == run.left && b == runEnd) {
        // The whole run from the caller's band, halftoned where it was drawn; these formats have no
        // second line for halftoning.
        ready_[slot] = caller + static_cast<size_t>(run.left + ox) * bpp;
        readySecond_[slot] = nullptr;
        return 0;
    }
    if (copied) {
        std::memcpy(line + static_cast<size_t>(x0) * bpp, caller + static_cast<size_t>(x0 + ox) * bpp,
                    static_cast<size_t>(x1 - x0) * bpp);
        if (callerSecond)
            std::memcpy(second + x0, callerSecond + x0 + ox, x1 - x0);
        else
            std::memset(second + a, 0, b - a);
    }
    uint8_t* region = line + static_cast<size_t>(run.left) * bpp;
    uint8_t* secondRegion = second + run.left;
    const int n = run.width;
    const int format = job_.pixelFormat;
    if (format == 3) {
        // Spare byte first: the channels move to bytes 0 to 2, as halftoning reads them.
        for (int i = 0; i < n; ++i) {
            uint8_t* p = region + 4 * i;
            const uint8_t s = p[0];
            p[0] = p[1];
            p[1] = p[2];
            p[2] = p[3];
            p[3] = s;
        }
    }
    uint8_t* input = input_[slot].data();
    // Only the three-byte formats hand over a second line; four-byte pixels carry the spare value
    // themselves.
    readySecond_[slot] = (format == 1 || format == 2) && callerSecond ? secondRegion : nullptr;

    if (filter_.Grey()) {
        // n is a multiple of the step, so the filter writes a whole step of padding behind the
        // packed bytes; work_ has the room.
        filter_.Apply(region, n, secondRegion);
        if (!bit(job_.flags2, 18)) {
            if (job_.colourMode != 0) {
                // Colour halftoning reads four bytes a pixel, also of a line the filter made grey.
                for (int i = 0; i < n; ++i) {
                    uint8_t* q = input + 4 * i;
                    q[0] = q[1] = q[2] = region[i];
                    q[3] = 255;
                }
                ready_[slot] = input;
                return 0;
            }
            ready_[slot] = region;
            return 0;
        }
    } else if (bit(job_.flags2, 18)) {
        // Widening reads one byte a pixel whatever the filter left.
    } else {
        // Colour pixels reach halftoning as four bytes with the channels first.
        if (format == 4 || format == 7 || format == 3) {
            filter_.Apply(region, n, nullptr);
            ready_[slot] = region;
            return 0;
        }
        if (format == 0 && job_.colourMode == 0) {
            ready_[slot] = region;
            return 0;
        }
        for (int i = 0; i < n; ++i) {
            uint8_t* q = input + 4 * i;
            if (format == 0) {
                q[0] = q[1] = q[2] = region[i];
            } else {
                std::memcpy(q, region + 3 * i, 3);
            }
            q[3] = 255;
        }
        // Called directly rather than through Apply, because the pixels in input now have four
        // bytes whatever the source format had. Lines of format 0 come through unchanged, as d is
        // 0 and each byte equals the mean.
        ToneFilter(input, n, 4, filter_.toneKind);
        ready_[slot] = input;
        return 0;
    }

    // Widening of grey lines by the colour code.
    const bool spare = colourCode_ == 3 || colourCode_ == 7;
    // The second line holds spare bytes either because filter kind 3 has just written them or
    // because the caller gave one.
    const bool hasSecond = filter_.kind == 3 || callerSecond;
    uint8_t tail[4];
    // Picks the one pixel written behind the run, which a halftoning module may read: white
    // channels for codes 1, 2, 3 and 7, zeros for code 4. allocate has already refused the codes
    // that would reach the default.
    switch (colourCode_) {
    case 1:
    case 2:
        std::memcpy(tail, "\xFF\xFF\xFF\xFF", 4);
        break;
    case 3:
    case 7:
        std::memcpy(tail, "\xFF\xFF\xFF\x00", 4);
        break;
    case 4:
        std::memset(tail, 0, 4);
        break;
    default:
        return -202;
    }
    for (int i = 0; i < n; ++i) {
        uint8_t* q = input + 4 * i;
        q[0] = q[1] = q[2] = region[i];
        q[3] = spare ? (hasSecond ? secondRegion[i] : 0) : colourCode_ == 4 ? 0 : 255;
    }
    std::memcpy(input + 4 * n, tail, 4);
    ready_[slot] = input;
    return 0;
}

// The work buffer holds two lines for each plane, so line j of plane p starts at (2 * p + j) *
// lineBytes.
int PageProcessor::emit(int count, int printLine) {
    const int lineBytes = g_.lineBytes;
    const uint8_t* base = g_.work.data();
    const uint8_t* lines[2] = {base, base + lineBytes};
    PagePosition* pos = setup_.position;
    // A measuring pass notes the first and last print line with a non-zero byte in any plane and
    // draws nothing.
    if (pos && pos->measuring) {
        for (int j = 0; j < count; ++j) {
            bool ink = false;
            for (int p = 0; p < g_.planes && !ink; ++p) {
                const uint8_t* l = base + (2 * static_cast<size_t>(p) + j) * lineBytes;
                ink = std::any_of(l, l + lineBytes, [](uint8_t b) { return b != 0; });
            }
            if (ink) {
                if (pos->measuredFirst < 0)
                    pos->measuredFirst = printLine + j;
                pos->measuredLast = printLine + j;
            }
        }
        return 0;
    }
    const int first = pos && pos->printFirst >= 0 ? pos->printFirst : 0;
    const int last = pos && pos->printLast >= 0 ? pos->printLast : INT_MAX;
    bool in[2] = {};
    for (int j = 0; j < count; ++j) {
        const int n = printLine + j;
        in[j] = n >= first && n <= last && n - first < rasterLines_;
    }
    const int32_t stride = job_.colourMode == 0 ? 0 : 2 * lineBytes;
    if (count == 2 && in[0] && in[1])
        return setup_.draw(setup_.drawContext, lines, stride, 2, printLine - first);
    // At an edge of the window one line of the pair may lie outside, so each line is drawn by
    // itself.
    for (int j = 0; j < count; ++j)
        if (in[j])
            if (int r = setup_.draw(setup_.drawContext, &lines[j], stride, 1, printLine + j - first))
                return r;
    return 0;
}

// Slot 1 must hold the page line after slot 0, since the print lines are counted up from pageLine.
int PageProcessor::halftoneSlots(int slots, int pageLine, const Run& run) {
    const int ratio = std::max(1, g_.verticalRatio);
    const int total = slots * ratio;
    const int bits = g_.bitsPerDot;
    const int lineBytes = g_.lineBytes;
    // A run can start inside a byte: at 2 bits a dot, scaledLeft 10 is dot 2 of byte 2, and with
    // scaledWidth 12 the run ends before byte 6.
    const int firstByte = run.scaledLeft * bits / 8;
    const int dot = run.scaledLeft * bits % 8 / bits;
    const int endByte = std::min(lineBytes, firstByte + (dot * bits + run.scaledWidth * bits + 7) / 8);
    uint8_t* base = g_.work.data();
    uint8_t* out[4] = {base + firstByte, base + lineBytes + firstByte, base + firstByte,
                       base + lineBytes + firstByte};
    const uint64_t stride = job_.colourMode == 0 ? 0 : 2 * static_cast<uint64_t>(lineBytes);
    auto halftone = reinterpret_cast<HalftoneFn>(setup_.halftone->halftone);
    for (int k = 0; k < total; k += 2) {
        const int count = std::min(2, total - k);
        const int a = k / ratio, b = (k + 1) / ratio;
        const int printLine = (pageLine + startOffset_ + a) * ratio + k % ratio;
        const uint8_t* src[4] = {ready_[a], count == 2 ? ready_[b] : nullptr, readySecond_[a],
                                 count == 2 ? readySecond_[b] : nullptr};
        // Halftoning writes only its run: the rest of every plane line is cleared, so that no dot of a
        // wider band before stays behind.
        for (int p = 0; p < g_.planes; ++p)
            for (int j = 0; j < 2; ++j) {
                uint8_t* l = base + (2 * static_cast<size_t>(p) + j) * lineBytes;
                // The byte of the first dot is cleared as well, since its leading dots may lie
                // left of the run.
                std::memset(l, 0, std::min(lineBytes, firstByte + 1));
                std::memset(l + endByte, 0, lineBytes - endByte);
            }
        const int32_t r =
            halftone(handle_, src, out, stride, dot, run.scaledWidth, run.scaledLeft, count, printLine, 0, 0);
        if (r != 0)
            return HalftoneCode(r);
        if (int e = emit(count, printLine))
            return e;
    }
    return 0;
}

// A count of 0 or less is no work, so callers can pass a plain difference without testing it.
int PageProcessor::whiteLines(int count) {
    if (count <= 0)
        return 0;
    if (!fill_) {
        currentLine_ += count;
        return 0;
    }
    const Run run = runOf(0, g_.sourceWidth);
    for (int i = 0; i < count;) {
        const int n = std::min(2, count - i);
        for (int s = 0; s < n; ++s)
            if (int r = prepare(s, nullptr, nullptr, 0, 0, 0, run))
                return r;
        if (int r = halftoneSlots(n, currentLine_, run))
            return r;
        currentLine_ += n;
        i += n;
    }
    return 0;
}

int PageProcessor::Band(const BandRect& band, const BandImage* image, const BandImage* second,
                        const BandRect& imageRect, int32_t consumed) {
    if (!image || !image->first)
        return -203;
    const int w = imageRect.right - imageRect.left, h = imageRect.bottom - imageRect.top;
    const int v = consumed;
    if (imageRect.top - v > pageSourceLines_)
        return -203;
    const int format = job_.pixelFormat;
    // Three-byte pixels have no spare byte, so two sources then need the second image.
    const bool needsSecond = sources_in_.count == 2 && (format == 1 || format == 2);
    if (needsSecond && (!second || !second->first))
        return -203;
    const BandImage* secondImage = (format == 1 || format == 2) && second && second->first ? second : nullptr;
    bandSeen_ = true;

    // Mirroring works in the caller's band.
    if (bit(job_.flags2, 7) && w > 0 && h > 0) {
        const int bpp = pixelBytes_;
        // A single image is mirrored by columns, whole pixels at a time. With twoImages_ the rows
        // change places instead, and the second image moves w bytes a row, one a pixel. The
        // caller's pixels stay changed after the call.
        if (!twoImages_) {
            for (int y = 0; y < h; ++y) {
                uint8_t* l = image->first + static_cast<ptrdiff_t>(y) * image->stride;
                for (int a = 0, b = w - 1; a < b; ++a, --b)
                    std::swap_ranges(l + a * bpp, l + (a + 1) * bpp, l + b * bpp);
            }
        } else {
            for (const BandImage* img : {image, secondImage}) {
                if (!img)
                    continue;
                const int bytes = img == image ? w * bpp : w;
                for (int a = 0, b = h - 1; a < b; ++a, --b)
                    std::swap_ranges(img->first + static_cast<ptrdiff_t>(a) * img->stride,
                                     img->first + static_cast<ptrdiff_t>(a) * img->stride + bytes,
                                     img->first + static_cast<ptrdiff_t>(b) * img->stride);
            }
        }
    }

    int left = fill_ ? 0 : band.left, right = fill_ ? w : band.right;
    int top = fill_ ? 0 : band.top, bottom = fill_ ? h : band.bottom;
    int ox = 0, base = imageRect.top;
    if (!twoImages_) {
        // Leaves out v columns at each side and moves the band up by v lines. With w = 1000 and v
        // = 20, a band of 0 to 1000 becomes page columns 0 to 960, read from caller columns 20 to
        // 980.
        if (v > 0) {
            left = left < v ? 0 : left - v;
            right = right >= w ? w - 2 * v : right - v;
            ox = v;
            base = imageRect.top - v;
        }
        right = std::min(right, pageWidth_);
    } else if (pageWidth_ < imageRect.bottom) {
        top = std::max(top, imageRect.bottom - pageWidth_ - imageRect.top);
    }
    // Never past the caller's image, nor past the halftoning width.
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min({right, w - ox, g_.sourceWidth});
    bottom = std::min(bottom, h);

    // White down to the band's top, but not past the page end. A band that overlaps an earlier one
    // gives a negative count, which does nothing.
    if (int r = whiteLines(std::min(base + top, pageSourceLines_) - currentLine_))
        return r;
    if (right <= left || bottom <= top) {
        // Nothing is halftoned, but the band's lines count as done; max keeps the counter from
        // moving back.
        currentLine_ = std::max(currentLine_, std::min(base + bottom, pageSourceLines_));
        return 0;
    }
    const Run run = runOf(left, right);
    const bool reverse = bit(job_.flags2, 8);
    int pending = 0, pendingLine = 0;
    for (int k = 0; k < bottom - top; ++k) {
        // Reversal changes which image row is read, not the page order: of rows 0 to 9, row 9
        // feeds the first page line, so currentLine_ still rises.
        const int y = reverse ? bottom - 1 - k : top + k;
        const int page = base + top + k;
        // Skips lines that earlier bands have covered and those outside the page. The lines that
        // remain are consecutive, which the pairing below relies on.
        if (page < currentLine_ || page < 0 || page >= pageSourceLines_)
            continue;
        const uint8_t* line = image->first + static_cast<ptrdiff_t>(y) * image->stride;
        const uint8_t* line2 =
            secondImage ? secondImage->first + static_cast<ptrdiff_t>(y) * secondImage->stride : nullptr;
        if (pending == 0)
            pendingLine = page;
        // In place only where a pixel or a row follows the run in the caller's band, as a halftoning
        // module may read one pixel past it.
        const bool inPlace =
            inPlace_ && ((image->stride > 0 && y + 1 < h) || run.left + run.width + ox < w);
        if (int r = prepare(pending, line, line2, left, right, ox, run, inPlace))
            return r;
        if (++pending == 2) {
            if (int r = halftoneSlots(2, pendingLine, run))
                return r;
            pending = 0;
        }
        currentLine_ = page + 1;
    }
    // An odd last line goes out alone instead of waiting for the next band, because ready_ may
    // point into this caller's memory.
    if (pending)
        if (int r = halftoneSlots(1, pendingLine, run))
            return r;
    return 0;
}

int PageProcessor::FinishLines(bool abandoned) {
    // The white below the last band needs a filled page that was not abandoned, and either a band
    // seen or flags2 bit 9. flags2 bit 0 without bit 11 suppresses it.
    if (fill_ && !abandoned && (bandSeen_ || bit(job_.flags2, 9)) &&
        !(bit(job_.flags2, 0) && !bit(job_.flags2, 11)))
        return whiteLines(pageSourceLines_ - currentLine_);
    return 0;
}

int PageProcessor::HalftonePageEnd() {
    // Without an opened halftoner there is no handle to pass on, so the page end answers -201.
    if (!handle_)
        return -201;
    return HalftoneCode(reinterpret_cast<HalftonePageEndFn>(setup_.halftone->pageEnd)(handle_));
}

} // namespace bandout
