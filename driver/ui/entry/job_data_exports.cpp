/*
 * Answers single questions about a driver DEVMODE. The job-data and ink-set exports open the
 * printer by name, build a settings object over the DEVMODE and release both on return; the
 * pre-print export works on the caller's own printer handle. Job data version 1 is computed from
 * the model tables in 1/360 inch and written in dots, while version 2 loads names from the
 * language module. In DRVUIExFunc1, function 3 hands out a context that function 5 reads and
 * function 4 must free. Exceptions end at the exports and become a fixed answer.
 */
#include "job_data_exports.h"

#include "c_ox_res.h"
#include "job_data_ex2.h"
#include "job_parameter_record.h"
#include "pre_print_status.h"
#include "record_sources.h"
#include "ui_data2.h"

#include "c_data.h"
#include "config/safe_string.h"

#include <winspool.h>

#include <algorithm>
#include <memory>
#include <new>

namespace {

// A string id is the base plus the name index of the model table: media name index 5 loads string
// 1105.
constexpr int kJobDataExportsSourceNameBase = 1530, kJobDataExportsMediaNameBase = 1100;
// Paper ids below this value serve directly as string ids in fillNames; from it on they are looked
// up among the user papers.
constexpr int kJobDataExportsFirstUserPaper = 3000;
constexpr size_t kInkSetSize = 64;

// Keeps C++ exceptions from crossing the extern "C" boundary; the caller gets `failure` instead.
template <class R, class F> R guarded(R failure, F body) {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

// The driver reads 18848 bytes of a DEVMODE; a block whose header announces another size is not one.
bool isDriverDevMode(const void* devMode) {
    // Only the public header is read here, so the sizes are checked before the private part is
    // touched. Both conditions must hold: the exact public size, and a total equal to
    // kDevModeSize.
    const auto* p = static_cast<const DEVMODEW*>(devMode);
    return p != nullptr && p->dmSize == sizeof(DEVMODEW) &&
           sizeof(DEVMODEW) + p->dmDriverExtra == kDevModeSize;
}

// Owns the printer handle and the settings object. The settings go first because they were created
// with that handle. Code that wants to keep both sets the members to null, as function 3 of exFunc
// does.
struct OpenedSettings {
    HANDLE printer = nullptr;
    CData* settings = nullptr;
    ~OpenedSettings() {
        if (settings)
            CData::Release(settings);
        if (printer)
            ClosePrinter(printer);
    }
    // Opens the printer by name and builds the settings object over the caller's DEVMODE.
    bool open(void* devMode, const WCHAR* printerName) {
        // When the settings cannot be created after the printer was opened, the handle stays in
        // the member and the destructor closes it.
        if (!isDriverDevMode(devMode) || printerName == nullptr ||
            !OpenPrinterW(const_cast<WCHAR*>(printerName), &printer, nullptr))
            return false;
        settings = CData::Create(devMode, printer, nullptr, nullptr, 0);
        return settings != nullptr;
    }
};

// value x resolution / 360, truncating, held to 32 bits.
int32_t dots(int64_t value, int32_t resolution) {
    // The product is 64-bit and the division cuts toward zero: 42 at 600 dpi gives 70, and -7
    // gives -11 rather than -12.
    return Wrap32(value * resolution / 360);
}

// The members are 64-bit so that sums of 32-bit table values cannot overflow.
struct Area {
    int64_t left = 0, top = 0, right = 0, bottom = 0;
};

// An index without a record gives an empty view whose reads are 0, hence four zero margins.
Area areaAt(CData& s, int index) {
    const RecordView v = ModelRecord(s, kTablePrintableArea, index);
    return {v.s32(0), v.s32(4), v.s32(8), v.s32(12)};
}

// The first record whose leading word equals the id wins. The -1 for no match may be passed on to
// ModelRecord, which turns it into an empty view.
int jobDataExportsModelPaperIndex(CData& s, int id) {
    int count = 0;
    s.GetPaperSizeCount(&count);
    for (int i = 0; i < count; ++i)
        if (ModelRecord(s, kTablePaperSize, i).s16(0) == id)
            return i;
    return -1;
}

// Unlike a model paper, a user paper is found by asking the settings for each id in turn; the
// index, not the id, is what the other GetUserMedia calls take.
int userPaperIndex(CData& s, int id) {
    int count = 0;
    s.GetUserMediaCount(&count);
    for (int i = 0; i < count; ++i) {
        int uid = 0;
        if (s.GetUserMediaId(WORD(i), &uid) && uid == id)
            return i;
    }
    return -1;
}

bool userPaperRange(CData& s, int id) {
    int count = 0;
    s.GetUserMediaCount(&count);
    // The upper bound is included: with two user papers the ids 3000 to 3002 pass. This is a range
    // test alone, so an id that passes may still have no entry in userPaperIndex.
    return id >= kJobDataExportsFirstUserPaper && id <= kJobDataExportsFirstUserPaper + count;
}

// A user paper's width in 1/360 inch by its unit (millimetre tenths or hundredths of an inch).
int64_t userWidth360(CData& s, int index) {
    int32_t size[2] = {};
    s.GetUserMediaSize(WORD(index), size, sizeof size);
    int unit = 0;
    s.GetUserMediaUnit(WORD(index), &unit);
    // An odd unit means tenths of a millimetre, 254 to the inch: 2100 gives 2976. Otherwise the
    // size is in hundredths of an inch: 850 gives 3060.
    return (unit & 1) ? int64_t(size[0]) * 360 / 254 : int64_t(size[0]) * 360 / 100;
}

// The two printable-area records of the job's paper and what the margin rules need of it.
struct JobPaper {
    // The areas named by the paper's words at 28 and 30, or by the matching user paper values.
    // margins() picks the second when pvFlags952 has bit 0x2.
    Area first, second;
    int64_t width = 0;
    uint32_t flags = 0;
    // The value 3 selects a separate top and bottom rule in margins().
    int feed = 0;
};

// Tries the model papers first, then the user papers. Id 256 skips both searches and lands in the
// last branch, as does an id that neither list knows.
JobPaper jobPaper(CData& s, const DriverDevMode& d) {
    JobPaper p;
    const int id = (d.pvPaperFlags & 0x1) ? d.pvOutputPaperSize : d.dmPublic.dmPaperSize;
    const int model = id == 256 ? -1 : jobDataExportsModelPaperIndex(s, id);
    const int user = model < 0 && id != 256 ? userPaperIndex(s, id) : -1;
    if (model >= 0) {
        const RecordView r = ModelRecord(s, kTablePaperSize, model);
        p.first = areaAt(s, r.s16(28));
        p.second = areaAt(s, r.s16(30));
        p.width = r.s32(8);
        p.flags = uint32_t(r.s32(16));
        p.feed = r.s16(6);
    } else if (user >= 0) {
        int a = 0, b = 0;
        s.GetUserMediaValue28(WORD(user), &a);
        s.GetUserMediaValue30(WORD(user), &b);
        p.first = areaAt(s, a);
        p.second = areaAt(s, b);
        p.width = userWidth360(s, user);
        int mask = 0;
        s.GetUserMediaSourceMask(WORD(user), &mask);
        p.flags = uint32_t(mask);
        int wide = 0;
        s.GetUserMediaWide(WORD(user), &wide);
        p.feed = wide;
    } else {
        // The custom paper borrows areas, flags and feed from the model's record 256, but its
        // width comes from the DEVMODE in tenths of a millimetre.
        const RecordView r = ModelRecord(s, kTablePaperSize, jobDataExportsModelPaperIndex(s, 256));
        p.first = areaAt(s, r.s16(28));
        p.second = areaAt(s, r.s16(30));
        p.width = int64_t(d.pvCustomWidth) * 360 / 254;
        p.flags = uint32_t(r.s32(16));
        p.feed = r.s16(6);
    }
    return p;
}

uint32_t sourceBit(int index) {
    // Each source owns every second bit of the paper's mask: source 3 tests bit 6, 0x40. The
    // remainder keeps the shift below 32, so source 16 shares bit 0 with source 0.
    return 1u << ((2 * unsigned(index)) % 32);
}

// Fills one version 1 record. fill() must run first, since it sets the resolution, the sizes and
// the current source that the other methods read. The record and the settings belong to the
// caller.
class JobDataV1 {
public:
    JobDataV1(CData& s, uint8_t* record) : s_(s), d_(*s.GetDevMode()), out_(record) {}
    bool fill();

private:
    bool landscape() const { return d_.dmPublic.dmOrientation == DMORIENT_LANDSCAPE; }
    bool duplex() const { return d_.dmPublic.dmDuplex == 2 || d_.dmPublic.dmDuplex == 3; }
    void margins(int64_t m[4]);
    bool paperFits(const Area& ui);
    void extensions(const Area& ui, const int32_t m[4]);
    void sourceExtensions(const int32_t m[4]);
    // Offsets 540 to 556: the extent along the feed, then the extensions.
    void writeExtent(const int64_t e[5]) {
        jobdata::put(out_, jobdata::kExtent, Wrap32(e[0]));
        for (size_t i = 0; i < 4; ++i)
            jobdata::put(out_, jobdata::kExtensions + 4 * i, Wrap32(e[1 + i]));
    }

    CData& s_;
    DriverDevMode& d_;
    uint8_t* out_;
    int32_t xr_ = 0, yr_ = 0;
    int64_t w_ = 0, h_ = 0, ex_ = 0, ey_ = 0; // 1/360 inch
    RecordView current_;                      // the current paper source
};

// Returns left, top, right and bottom in 1/360 inch, as the job sees them. The steps build on each
// other: clear the borderless edges, centre on the source, even out opposite sides, choose the
// record, then turn and mirror.
void JobDataV1::margins(int64_t m[4]) {
    const uint32_t f484 = d_.pvMediaFlags, f472 = d_.pvLayoutFlags, f952 = d_.pvFlags952;
    JobPaper p = jobPaper(s_, d_);
    // This may be -1; the source record is then empty, and the centring step below tests for it.
    const int sourceIndex = s_.sourceIndexOrNone(d_.dmPublic.dmDefaultSource);
    const RecordView source = ModelRecord(s_, kTablePaperSource, sourceIndex);
    const RecordView uiArea = UiDataArea(s_);
    int64_t widest = source.s32(48);
    if (f484 & 0x8)
        widest += int64_t(uiArea.s32(0)) + uiArea.s32(8);
    Area* both[2] = {&p.first, &p.second};
    for (Area* a : both) {
        if (((f484 & 0x1) && (f484 & 0x100)) || (f472 & 0x4))
            a->top = a->bottom = 0;
        if ((f484 & 0x8) || (f472 & 0x4))
            a->left = a->right = 0;
        if (sourceIndex >= 0 && (p.flags & sourceBit(sourceIndex))) {
            // The space left over on the widest source is shared by both sides, the right one
            // taking the odd unit: 5 left over adds 2 and 3. A paper wider than the source keeps
            // its margins.
            const int64_t x = p.width - a->left - a->right - widest;
            if (x > 0)
                a->left += x / 2, a->right += x - x / 2;
        }
    }
    // Done after centring and before evening out, so both entries start that step with the second
    // record's values.
    if (source.has(8, 0x80000))
        p.first = p.second;
    if ((f952 & 0x1) || (duplex() && (d_.pvFlags964 & 0x1))) {
        for (int i = 0; i < 2; ++i) {
            Area& a = *both[i];
            // The larger margin goes to both sides, so the printed area keeps its place when the
            // sheet is turned over.
            a.left = a.right = std::max(a.left, a.right);
            if (i == 0 && (f952 & 0x2))
                continue;
            if (p.feed == 3) {
                if (a.bottom < 42)
                    a.bottom = 42;
                else
                    a.top += a.bottom - 42;
            } else {
                a.top = a.bottom = std::max(a.top, a.bottom);
            }
        }
    }
    const Area& a = (f952 & 0x2) ? p.second : p.first;
    m[0] = a.left, m[1] = a.top, m[2] = a.right, m[3] = a.bottom;
    const bool turnRule = d_.pvMultiPage == 2 || (d_.pvFlags964 & 0x1);
    // Landscape and the turn rule cancel each other; with just one of them the margins move round
    // by one place: 10, 20, 30, 40 become 20, 30, 40, 10.
    if (landscape() ? !turnRule : turnRule) {
        const int64_t left = m[0];
        m[0] = m[1], m[1] = m[2], m[2] = m[3], m[3] = left;
    }
    // Exactly one of the two flags means a half turn, which exchanges opposite sides. With both
    // set the turns cancel.
    if (((f472 & 0x800) != 0) != ((f472 & 0x100) != 0))
        std::swap(m[0], m[2]), std::swap(m[1], m[3]);
    // Mirroring exchanges the sides after the turns. Together with a half turn only top and bottom
    // end up exchanged.
    if (d_.pvFlags444 & 0x8)
        std::swap(m[0], m[2]);
}

// Custom and user papers fit only when a listed paper of the source is as wide, within 42/360 inch.
bool JobDataV1::paperFits(const Area& ui) {
    const int paperSize = d_.dmPublic.dmPaperSize;
    const bool user = userPaperRange(s_, paperSize);
    // A listed paper needs no comparison and always fits.
    if (paperSize != 256 && !user)
        return true;
    int64_t width = 0;
    if (paperSize == 256 && (d_.pvPaperFlags & 0x1) && d_.pvOutputPaperSize == paperSize) {
        const RecordView first = ModelRecord(s_, kTablePaperSize, 0);
        const Area a = areaAt(s_, first.s16((d_.pvFlags952 & 0x2) ? 30 : 28));
        // A custom output paper has its width rebuilt from the printable width plus the side
        // margins of the first listed paper, taken from the same area choice as in margins().
        width = w_ + a.left + a.right;
    } else if (paperSize == 256) {
        width = int64_t(d_.pvCustomWidth) * 360 / 254;
    } else {
        const int index = userPaperIndex(s_, paperSize);
        width = index >= 0 ? userWidth360(s_, index) : 0;
    }
    if (d_.pvMediaFlags & 0x8)
        width += ui.left + ui.right;
    const uint32_t bit = sourceBit(d_.pvPaperSourceIndex);
    int count = 0;
    s_.GetPaperSizeCount(&count);
    for (int i = 0; i < count; ++i) {
        const RecordView p = ModelRecord(s_, kTablePaperSize, i);
        // With zero sides in the interface area, a job 3010 wide fits a listed 2976, as 34 is
        // within 42, while 3020 is 44 away and does not.
        if (p.s16(0) != 256 && (uint32_t(p.s32(16)) & bit) &&
            std::llabs(int64_t(p.s32(8)) + ui.left + ui.right - width) <= 42)
            return true;
    }
    return false;
}

// Collects the extent and the left, top, right and bottom extensions, then writes all five
// together. A job that matches none of the branches gets five zeros.
void JobDataV1::extensions(const Area& ui, const int32_t m[4]) {
    using namespace jobdata;
    const uint32_t f484 = d_.pvMediaFlags, f472 = d_.pvLayoutFlags;
    int64_t e[5] = {}; // 540, 544, 548, 552, 556
    if ((f484 & 0x8) || (f472 & 0x4)) {
        const bool fits = paperFits(ui);
        const bool ownTopBottom = (f472 & 0x4) || !(f484 & 0x100);
        // The sum is halved before conversion and both divisions truncate: sides of 10 and 11 at
        // 600 dpi give -10 and then -16 dots.
        const int64_t sideHalf = dots(-((ui.left + ui.right) / 2), xr_);
        // The value for one side when no listed paper matches: 42/360 inch, 70 dots at 600 dpi. It
        // is positive, while a fitting paper gets the negative half.
        const int64_t widened = 42 * int64_t(xr_) / 360;
        const int64_t shared = (d_.pvFlags488 & 0x2) ? dots(-ui.left, yr_) : 0;
        // In landscape the paper's sides are the job's top and bottom, so the two pairs of
        // extensions change places and the extent follows the height.
        if (landscape()) {
            e[0] = int64_t(m[1]) + dots(h_, yr_) + m[3];
            if (!((f484 & 0x1) && (f484 & 0x100)))
                e[0] -= int64_t(xr_) * (ui.bottom + ui.top) / 360;
            e[1] = ownTopBottom ? -int64_t(dots(ui.top, yr_)) : shared;
            e[3] = ownTopBottom ? -int64_t(dots(ui.bottom, yr_)) : shared;
            e[2] = fits ? sideHalf : widened;
            e[4] = sideHalf;
        } else {
            e[0] = int64_t(m[0]) + dots(w_, xr_) + m[2];
            e[0] -= int64_t(xr_) * (ui.left + ui.right) / 360;
            e[1] = sideHalf;
            e[3] = fits ? sideHalf : widened;
            e[2] = ownTopBottom ? -int64_t(dots(ui.top, yr_)) : shared;
            e[4] = ownTopBottom ? -int64_t(dots(ui.bottom, yr_)) : shared;
        }
    } else if (f484 & 0x1) {
        // Without either paper flag the whole paper extent counts; with one of them the extent is
        // rebuilt from the margins and the printable size.
        if (!(d_.pvPaperFlags & (0x2 | 0x8)))
            e[0] = landscape() ? dots(ey_, yr_) : dots(ex_, xr_);
        else
            e[0] = landscape() ? int64_t(m[1]) + dots(h_, yr_) + m[3] : int64_t(m[0]) + dots(w_, xr_) + m[2];
    } else if (current_.has(8, 0x80000)) {
        sourceExtensions(m);
        // sourceExtensions has already written the five values; going on would overwrite them with
        // zeros.
        return;
    }
    writeExtent(e);
}

// A source that feeds across: one side takes the difference between the source's width and the job's.
// Every value is in dots: the width with the resolution of the axis it is set against, the job's size
// from the margins already in dots and the page size in 1/360 inch.
void JobDataV1::sourceExtensions(const int32_t m[4]) {
    using namespace jobdata;
    const int64_t width = current_.s32(48);
    int64_t sx = 0, sy = 0;
    if (d_.pvPaperFlags & (0x2 | 0x8)) {
        // Margins and page size are added in dots, each converted on its own, so the sum can
        // differ by a dot from converting the total.
        sx = int64_t(m[0]) + m[2] + dots(w_, xr_);
        sy = int64_t(m[1]) + m[3] + dots(h_, yr_);
    } else {
        sx = dots(ex_, xr_);
        sy = dots(ey_, yr_);
    }
    const bool turned = ((d_.pvLayoutFlags & 0x800) != 0) != ((d_.pvLayoutFlags & 0x100) != 0);
    const bool swapSides = (d_.pvFlags444 & 0x8) != 0;
    int64_t e[5] = {};
    // This option sets the source's width against the job's height, hence the vertical resolution:
    // a width of 3060 at 600 dpi is 5100 dots, and a job height of 4960 leaves 140 for one side.
    if (d_.pvOptionFlags & 0x200) {
        const int64_t mw = dots(width, yr_);
        if (landscape()) {
            e[0] = mw;
            e[turned ? 3 : 1] = mw - sy;
            if (swapSides)
                std::swap(e[1], e[3]);
        } else {
            e[0] = sx;
            e[turned ? 4 : 2] = mw - sy;
        }
    } else {
        const int64_t mw = dots(width, xr_);
        if (landscape()) {
            e[0] = sy;
            e[turned ? 4 : 2] = mw - sx;
            if (swapSides)
                std::swap(e[2], e[4]);
        } else {
            e[0] = mw;
            e[turned ? 1 : 3] = mw - sx;
        }
    }
    writeExtent(e);
}

// The order matters: the sizes and the current source come first, then the margins, whose dot
// values extensions() adds up. On false nothing has been written to the record.
bool JobDataV1::fill() {
    using namespace jobdata;
    xr_ = d_.pvResolution[0];
    yr_ = d_.pvResolution[1];
    // Every size below is divided by the resolution.
    if (xr_ <= 0 || yr_ <= 0)
        return false;
    const int32_t* e = d_.pvPaperExtent;
    const int32_t* a = d_.pvPaperMargins;
    const int32_t* b = d_.pvRect900;
    // The printable width is the paper extent less its margins, widened by pvRect900, and goes
    // from dots to 1/360 inch: 4960 - 100 - 100 = 4760 dots at 600 dpi gives 2856.
    w_ = (int64_t(b[2]) + b[0] + e[0] - a[0] - a[2]) * 360 / xr_;
    h_ = (int64_t(b[3]) + b[1] + e[1] - a[1] - a[3]) * 360 / yr_;
    ex_ = int64_t(e[0]) * 360 / xr_;
    ey_ = int64_t(e[1]) * 360 / yr_;
    current_ = ModelRecord(s_, kTablePaperSource, d_.pvPaperSourceIndex);
    const RecordView uiRecord = UiDataArea(s_);
    const Area ui{uiRecord.s32(0), uiRecord.s32(4), uiRecord.s32(8), uiRecord.s32(12)};

    int64_t m[4] = {};
    margins(m);
    const int32_t inDots[4] = {dots(m[0], xr_), dots(m[1], yr_), dots(m[2], xr_), dots(m[3], yr_)};
    for (int i = 0; i < 4; ++i)
        put(out_, kMargins + 4 * i, inDots[i]);
    extensions(ui, inDots);

    const uint32_t f484 = d_.pvMediaFlags;
    // Media flag 0x1 gives 2, or 3 together with 0x100. The source flag below forces bit 0x2, so 0
    // becomes 2 and 3 stays 3.
    int32_t layout = (f484 & 0x1) ? ((f484 & 0x100) ? 3 : 2) : 0;
    if (current_.has(8, 0x80000))
        layout |= 0x2;
    put(out_, kLayoutBits, layout);
    const bool wide = (s_.HeaderDword(20) & 0x80) || (f484 & (0x8 | 0x20 | 0x100)) ||
                      (d_.pvLayoutFlags & 0x4) || current_.has(8, 0x10000) ||
                      ((s_.HeaderDword(32) & (0x4 | 0x8)) && duplex() && s_.GetDuplexKind() == 3);
    put(out_, kWide, wide ? 1 : 0);
    put(out_, kPaperId, d_.pvOutputPaperSize);
    return true;
}

// A string of the language module into a 260-character field; a missing one leaves the field.
void loadName(HINSTANCE module, int id, uint8_t* field) {
    WCHAR text[jobdata::kNameChars] = {};
    // A loaded string replaces the whole field, zeros after the text included, so nothing of a
    // longer earlier name remains. Text beyond 259 characters is cut by LoadStringW.
    if (module != nullptr && id >= 0 && LoadStringW(module, UINT(id), text, int(jobdata::kNameChars)) > 0)
        std::memcpy(field, text, sizeof text);
}

// Each name is looked up on its own, so one that cannot be found leaves its field as the caller
// set it and does not stop the others.
void fillNames(CData& s, uint8_t* record) {
    using namespace jobdata;
    const DriverDevMode& d = *s.GetDevMode();
    // The language module is obtained from this object, which therefore lives until the last
    // string is loaded.
    std::unique_ptr<COXRes> res(new (std::nothrow)
                                    COXRes(s.GetPrinterName(), d.pvModelName, s.GetPrinterHandle()));
    if (!res)
        return;
    HINSTANCE module = res->LanguageModule();
    int nameId = 0;
    if (s.GetPaperSourceNameOffset(WORD(d.pvPaperSourceIndex), &nameId))
        loadName(module, kJobDataExportsSourceNameBase + nameId, record + kSourceName);
    int mediaCount = 0;
    s.GetMediaTypeCount(&mediaCount);
    for (int i = 0; i < mediaCount; ++i)
        if (ModelRecord(s, kTableMediaType, i).s32(0) == d.pvMediaTypeId) {
            int media = 0;
            if (s.GetMediaTypeNameIndex(WORD(i), &media))
                loadName(module, kJobDataExportsMediaNameBase + media, record + kMediaName);
            break;
        }
    const int paper = d.pvOutputPaperSize;
    if (paper < kJobDataExportsFirstUserPaper) {
        loadName(module, paper, record + kPaperName);
        return;
    }
    const int user = userPaperIndex(s, paper);
    WCHAR name[65] = {};
    if (user >= 0 && s.GetUserMediaName(WORD(user), name, 65) && name[0] != 0) {
        // The copy brings no terminator, so the field is cleared first; a name of at most 65
        // characters leaves zeros behind it.
        std::memset(record + kPaperName, 0, kNameChars * 2);
        std::memcpy(record + kPaperName, name, SafeStrLenW(name, 65) * sizeof(WCHAR));
    }
}

// Answers 1 on every path, so a caller can tell a refusal only by a record that was left
// unchanged.
int32_t getJobData(void* devMode, void* record, const WCHAR* printerName) {
    if (record == nullptr)
        return 1;
    auto* r = static_cast<uint8_t*>(record);
    const int32_t version = jobdata::get(r, jobdata::kVersion);
    if (version != 1 && version != 2)
        return 1;
    OpenedSettings o;
    if (!o.open(devMode, printerName))
        return 1;
    if (version == 1) {
        JobDataV1(*o.settings, r).fill();
    } else {
        fillNames(*o.settings, r);
    }
    return 1;
}

// ---- DRVUIExFunc1 ----

struct CompareField {
    size_t at;
    int width;
};
// Each offset stands for four compared bytes. Offsets left out, 0 and 4 among them, have no
// influence on the result.
constexpr size_t kRecordFields[] = {8,  20, 24, 28, 32, 36, 40, 44,  48,  52,
                                    56, 60, 64, 72, 76, 84, 88, 104, 120, 160};
constexpr CompareField kBlock1Fields[] = {{2, 2}, {4, 4}, {8, 4}};
constexpr CompareField kBlock2Fields[] = {{4, 4},  {8, 4},  {12, 4}, {16, 4}, {28, 4}, {20, 2}, {22, 2},
                                          {24, 2}, {26, 2}, {32, 2}, {34, 2}, {36, 2}, {38, 2}};

bool fieldsEqual(const void* a, const void* b, const CompareField* fields, size_t n) {
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    for (size_t i = 0; i < n; ++i)
        if (std::memcmp(x + fields[i].at, y + fields[i].at, size_t(fields[i].width)) != 0)
            return false;
    return true;
}

template <class Block, size_t N>
bool blocksEqual(const Block* a, const Block* b, const CompareField (&fields)[N]) {
    // Two absent blocks are equal, and one absent block makes the records differ.
    if (a == nullptr || b == nullptr)
        return a == b;
    return fieldsEqual(a, b, fields, N);
}

bool bytesEqual(const char* a, uint32_t na, const char* b, uint32_t nb, uint32_t limit) {
    // Different counts settle the matter before any byte is read, and two zero counts are equal
    // even with null pointers.
    if (na != nb)
        return false;
    if (na == 0)
        return true;
    // A count past the buffer compares what the buffer holds: the record's own blocks are this big.
    const uint32_t n = std::min(na, limit);
    return a != nullptr && b != nullptr && std::memcmp(a, b, n) == 0;
}

bool block3Equal(const JobRecordBlock3* a, const JobRecordBlock3* b) {
    if (a == nullptr || b == nullptr)
        return a == b;
    // The limits equal the sizes BuildJobParameterRecord allocates for the three buffers, so the
    // comparison stays inside them whatever the counts say. The version is left out.
    return bytesEqual(a->inkCodes, a->inkCodeCount, b->inkCodes, b->inkCodeCount, 260) &&
           bytesEqual(a->jobText1, a->jobText1Length, b->jobText1, b->jobText1Length, 520) &&
           bytesEqual(a->jobText2, a->jobText2Length, b->jobText2, b->jobText2Length, 520);
}

// Dispatches by function number. What `argument` and `result` point to changes with the number, so
// each case casts them for itself. A non-zero flag or an unknown function answers 0, which is
// distinct from kExFuncFailed.
int32_t exFunc(int32_t function, int32_t flag, void* argument, void** result) {
    if (flag != 0)
        return 0;
    switch (function) {
    case 1:
        if (argument == nullptr)
            return kExFuncFailed;
        FreeJobParameterRecord(static_cast<JobParameterRecord*>(argument));
        return 1;
    case 2: {
        auto* pair = static_cast<JobParameterRecord* const*>(argument);
        if (pair == nullptr || pair[0] == nullptr || pair[1] == nullptr)
            return kExFuncFailed;
        return JobRecordsEqual(*pair[0], *pair[1]) ? kExFuncEqual : kExFuncDifferent;
    }
    case 3: {
        // The argument is a pair: the DEVMODE and the printer name.
        auto* pair = static_cast<void* const*>(argument);
        if (pair == nullptr || result == nullptr)
            return kExFuncFailed;
        OpenedSettings o;
        if (!o.open(pair[0], static_cast<const WCHAR*>(pair[1])))
            return kExFuncFailed;
        auto* context = new (std::nothrow) ExFuncContext{o.settings, o.printer};
        if (context == nullptr)
            return kExFuncFailed;
        // The context owns both handles now; without these resets the destructor of `o` would
        // release them while the caller still holds the context.
        o.settings = nullptr;
        o.printer = nullptr;
        *result = context;
        return 1;
    }
    case 4: {
        auto* context = static_cast<ExFuncContext*>(argument);
        if (context == nullptr)
            return kExFuncFailed;
        if (context->settings)
            CData::Release(context->settings);
        if (context->printer)
            ClosePrinter(context->printer);
        delete context;
        return 1;
    }
    case 5: {
        auto* context = static_cast<ExFuncContext*>(argument);
        // Here `result` is no place for a pointer but the address of the caller's name buffer.
        auto* out = reinterpret_cast<ExFuncNameBuffer*>(result);
        if (context == nullptr || context->settings == nullptr || out == nullptr || out->buffer == nullptr ||
            out->capacity <= 0)
            return kExFuncFailed;
        CData& s = *context->settings;
        const DriverDevMode& d = *s.GetDevMode();
        std::unique_ptr<COXRes> res(new (std::nothrow)
                                        COXRes(s.GetPrinterName(), d.pvModelName, context->printer));
        if (!res)
            return kExFuncFailed;
        int mediaCount = 0, media = -1;
        s.GetMediaTypeCount(&mediaCount);
        for (int i = 0; i < mediaCount && media < 0; ++i)
            if (ModelRecord(s, kTableMediaType, i).s32(0) == d.pvMediaTypeId)
                s.GetMediaTypeNameIndex(WORD(i), &media);
        // An unknown media type or a missing module leaves an empty string, and the function still
        // answers 1.
        out->buffer[0] = 0;
        if (media >= 0 && res->LanguageModule() != nullptr)
            LoadStringW(res->LanguageModule(), UINT(kJobDataExportsMediaNameBase + media), out->buffer,
                        out->capacity);
        return 1;
    }
    default:
        return 0;
    }
}

} // namespace

// Compares the listed fields of the fixed part first and the optional blocks after that, stopping
// at the first difference.
bool JobRecordsEqual(const JobParameterRecord& a, const JobParameterRecord& b) {
    const auto* x = reinterpret_cast<const uint8_t*>(&a);
    const auto* y = reinterpret_cast<const uint8_t*>(&b);
    for (size_t at : kRecordFields)
        if (std::memcmp(x + at, y + at, 4) != 0)
            return false;
    // Block 4 is never compared: any record that has one differs, even from itself.
    return blocksEqual(static_cast<const uint8_t*>(a.block1), static_cast<const uint8_t*>(b.block1),
                       kBlock1Fields) &&
           blocksEqual(a.block2, b.block2, kBlock2Fields) && block3Equal(a.block3, b.block3) &&
           a.block4 == nullptr && b.block4 == nullptr && a.zero176 == b.zero176;
}

extern "C" {

int32_t DRVUIGetJobDataEx2(void* devMode, void* record, const WCHAR* printerName) {
    return guarded<int32_t>(1, [&] { return getJobData(devMode, record, printerName); });
}

// Clears 64 bytes once the printer and the DEVMODE have been accepted; otherwise `out` is left as
// it was. The answer is 1 either way.
int32_t DRVUIGetInkSet(void* devMode, void* out, const WCHAR* printerName) {
    return guarded<int32_t>(1, [&] {
        OpenedSettings o;
        if (out != nullptr && o.open(devMode, printerName))
            std::memset(out, 0, kInkSetSize);
        return 1;
    });
}

// The two status calls leave their result in pvFlags480, so that field is saved before, read after
// and put back. An answer of 0 can mean a refused argument as well as no flags. The printer handle
// remains the caller's.
int32_t DRVUIGetPrePrintStatus(void* devMode, HANDLE printer) {
    return guarded<int32_t>(0, [&]() -> int32_t {
        if (!isDriverDevMode(devMode) || printer == nullptr)
            return 0;
        CData* s = CData::Create(devMode, printer, nullptr, nullptr, 0);
        if (s == nullptr)
            return 0;
        DriverDevMode& d = *s->GetDevMode();
        const uint32_t kept = d.pvFlags480;
        RefreshPrinterStatusValues(printer, *s);
        ComputePrePrintFlags(printer, *s);
        const uint32_t answer = d.pvFlags480;
        // This must precede the release, since the reference was obtained from the settings
        // object.
        d.pvFlags480 = kept;
        CData::Release(s);
        return int32_t(answer);
    });
}

int32_t DRVUIExFunc1(int32_t function, int32_t flag, void* argument, void** result) {
    return guarded<int32_t>(kExFuncFailed, [&] { return exFunc(function, flag, argument, result); });
}
}
