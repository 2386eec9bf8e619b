/*
 * Turns page text set in a barcode font into barcode bitmaps. A record becomes a page object
 * holding text and bounds; if the job asks for combining, neighbouring runs on a line are first
 * collected per renderer and joined, and the owner of the leftmost run alone becomes active.
 * Prepare finds the font entry, converts the text and drives the builder, whose steps must run in
 * the order BuildRequest, PrepareText, Make, as each relies on what the one before left in the
 * request. Play then draws the image, and a failure recorded in Prepare becomes a page error
 * there.
 */
#include "barcode_text_object.h"

#include "bitmap_blocks.h"
#include "drawing_objects.h"
#include "job_context.h"
#include "job_log.h"
#include "job_record.h"
#include "module_keys.h"
#include "output_bridge.h"
#include "page_hooks.h"
#include "page_renderer.h"
#include "spool_store.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>

namespace {

template <typename T> T rd(const uint8_t* p, size_t at) {
    T v;
    std::memcpy(&v, p + at, sizeof v);
    return v;
}
template <typename T> T field(const BarcodeFontEntry& e, size_t at) {
    return rd<T>(e.bytes, at);
}
// Parameters are 32-bit words from byte 88, so param(e, 3) is at 100. Bytes 88 to 127 hold ten of
// them before the font id at 128. BuildRequest reads some of these words as floats or as 16-bit
// halves.
int32_t param(const BarcodeFontEntry& e, int i) {
    return field<int32_t>(e, 88 + 4 * i);
}
int16_t fontOf(const BarcodeFontEntry& e) {
    return field<int16_t>(e, 128);
}

// Which parameter carries the composite flag (-1: none) for each kind of type.
struct TypeOptions {
    int32_t first, last;
    int32_t compositeParam;
};
constexpr TypeOptions kTypeOptions[] = {
    {0, 3, 7},      {4, 8, -1},    {9, 13, 7},    {14, 15, -1},
    {257, 259, -1}, {260, 261, 1}, {262, 262, 2}, {263, 265, -1},
};

// Indexed by choice minus 1, so choice 1 is 10 and choice 24 is 144.
constexpr int32_t kDataMatrixSquare[24] = {10, 12, 14, 16, 18, 20, 22, 24, 26,  32,  36,  40,
                                           44, 48, 52, 64, 72, 80, 88, 96, 104, 120, 132, 144};
// Human-readable sizes by choice: Code 39, ITF and Codabar take the small ones.
constexpr float kHriSmall[3] = {6.175f, 4.8f, 4.04f};
constexpr float kHriNormal[3] = {9.5f, 7.0f, 6.2f};

constexpr uint16_t kManagerKey = 256, kMakerKey = 257, kKitKey = 258;

PageRenderer* currentRenderer(JobContext* job) {
    return job->currentSlot < 4 ? job->renderers[job->currentSlot] : nullptr;
}

const DEVMODEW* devmodeOf(const JobContext* job) {
    return static_cast<const DEVMODEW*>(job->devmode);
}

// Going from 360 to 720 turns 100 into 200, and MulDiv rounds. Without two positive resolutions
// the size stays as it is; a DEVMODE may hold a negative quality code in place of a resolution.
int32_t scale(int32_t v, int32_t to, int32_t from) {
    return from > 0 && to > 0 ? MulDiv(v, to, from) : v;
}

// Unloads the library at the end of its scope, after which function pointers taken from it are
// dead. A copy would free it twice.
struct Module {
    HMODULE h = nullptr;
    ~Module() {
        if (h)
            FreeLibrary(h);
    }
};

bool managerPath(const JobContext* job, WCHAR path[260]) {
    return job::GetDriverModulePath(kManagerKey, path, job->record.driverDataFile) && path[0];
}

} // namespace

BarcodeEntryOptions BarcodeOptionsOf(const BarcodeFontEntry& e) {
    int32_t type = field<int32_t>(e, 4);
    for (const auto& t : kTypeOptions)
        if (type >= t.first && type <= t.last)
            return {true, t.compositeParam >= 0 ? param(e, t.compositeParam) : 0,
                    type == 8 ? param(e, 8) : 0};
    return {false, 0, 0};
}

BarcodeImageBuilder::~BarcodeImageBuilder() {
    freeImage();
}

// The image is global memory that the manager leaves in the request and the builder owns from then
// on. pixels_ points into it and the cached blocks are made from it, so all go together; a stale
// block_ would make Draw repeat the old symbol.
void BarcodeImageBuilder::freeImage() {
    if (request_.image)
        GlobalFree(request_.image);
    request_.image = nullptr;
    pixels_ = nullptr;
    info_ = {};
    block_.clear(), record_.clear(), source_.clear();
}

// False for an entry without a kind or with a type that does not belong to its kind. Len is
// cleared here, so PrepareText must come afterwards. The request points at the builder's own
// parameter blocks and at the printer name inside the job record, so both must stay in place until
// Make is done.
bool BarcodeImageBuilder::BuildRequest(const JobContext* job, const BarcodeFontEntry& e) {
    freeImage();
    request_ = {};
    linear_ = {}, twoD_ = {}, matrix_ = {};
    uint16_t kind = field<uint16_t>(e, 0);
    if (!kind)
        return false;
    const JobRecord& jr = job->record;
    BarcodeManagerRequest& q = request_;
    q.Type = field<int32_t>(e, 4);
    q.jobWord = jr.barcodeWord;
    q.Rotate = field<uint16_t>(e, 80);
    q.PrnResH = static_cast<int32_t>(jr.barcodeResolutionX);
    q.PrnResV = static_cast<int32_t>(jr.barcodeResolutionY);
    q.BaseRes = 360, q.MinRes = 180;
    q.EncRes = q.PrnResV == 180 ? 180 : (q.PrnResV == 360 || q.PrnResV == 720) ? 360 : 0;
    q.W = 1;
    q.printer = jr.printerName;
    q.linear = &linear_, q.twoD = &twoD_, q.matrix = &matrix_;
    const bool low = q.PrnResH == 360 && q.PrnResV == 180;
    const bool upright = q.Rotate == 0 || q.Rotate == 2;
    if (kind == 1) {
        if (!((q.Type >= 0 && q.Type <= 15)))
            return false;
        linear_.HRIPos = field<uint16_t>(e, 88);
        uint16_t choice = field<uint16_t>(e, 90);
        if (choice < 3)
            linear_.HRISize = (q.Type >= 4 && q.Type <= 6 ? kHriSmall : kHriNormal)[choice];
        q.ModW = param(e, 1);
        matrix_.ElH = param(e, 2);
        matrix_.CharGap = field<float>(e, 100);
        matrix_.ElRatio = field<float>(e, 104);
        linear_.ReductBar = param(e, 5);
        q.QtZone = param(e, 6);
        if (param(e, 7))
            linear_.CmpType = 4;
        // Has to match the condition under which Prepare turned the text into escapes, because
        // this flag tells the manager that they are already there.
        linear_.Code128Conv = q.Type == 8 && param(e, 8) ? 1 : 0;
        int32_t p2 = param(e, 2);
        // 360 x 360 takes the height as it is. At 360 x 180 an upright 101 becomes 51, rounded up,
        // and a turned one stays 101; at 720 x 360 upright stays and turned doubles to 202. Other
        // resolution pairs leave H at 0.
        if (low)
            q.H = upright ? (p2 + 1) / 2 : p2;
        else if (q.PrnResH == 360 && q.PrnResV == 360)
            q.H = p2;
        else if (q.PrnResH == 720 && q.PrnResV == 360)
            q.H = upright ? p2 : 2 * p2;
        return true;
    }
    q.H = 1;
    switch (q.Type) {
    case 257:
        twoD_.PDFCol = param(e, 0), twoD_.PDFRow = param(e, 1), twoD_.PDFErrCrctLvlType = 0;
        twoD_.PDFErrCrctLvl = param(e, 2), q.ModW = param(e, 3), twoD_.PDFModH = param(e, 4);
        twoD_.PDFOpt = param(e, 5), q.QtZone = param(e, 6);
        return true;
    case 258:
        twoD_.QRErrLvl = param(e, 0), twoD_.QRModel = field<uint16_t>(e, 92), twoD_.QRInVer = param(e, 2);
        q.ModW = param(e, 3), q.QtZone = param(e, 4);
        return true;
    case 259:
        twoD_.MaxiMode = field<uint16_t>(e, 88), q.QtZone = param(e, 1);
        return true;
    case 260:
    case 261:
        q.ModW = param(e, 0), linear_.CmpType = param(e, 1) ? 4 : 0, q.QtZone = param(e, 2);
        return true;
    case 262: {
        linear_.RSSMaxW = param(e, 0), q.ModW = param(e, 1), linear_.CmpType = param(e, 2) ? 4 : 0;
        // A value of 1 or more is turned into a width: 4 with ModW 2 gives 2 * (2 * 49 + 4) = 204.
        // An odd ModW at 360 x 180 adds 1, so ModW 3 gives 307.
        if (linear_.RSSMaxW >= 1)
            linear_.RSSMaxW = q.ModW * ((linear_.RSSMaxW / 2) * 49 + 4) + ((q.ModW & 1) && low ? 1 : 0);
        q.QtZone = param(e, 3);
        return true;
    }
    case 263:
        matrix_.ATSmbType = field<uint16_t>(e, 88);
        matrix_.ATLayNum = param(e, 1) == 1 ? 0 : param(e, 2);
        matrix_.ATErrLvl = param(e, 3) == 1 ? 0 : param(e, 4);
        q.ModW = param(e, 5);
        return true;
    case 264:
    case 265: {
        // The halfword at 2 tells two parameter layouts apart. With 0 the size is a choice from
        // the table, and a choice outside 1 to 24 sends 0; otherwise the sizes themselves are
        // stored.
        if (field<uint16_t>(e, 2) == 0) {
            matrix_.DMSmbType = 0;
            int32_t i = param(e, 1);
            matrix_.DMSqSize = param(e, 0) == 1 ? 0 : (i >= 1 && i <= 24 ? kDataMatrixSquare[i - 1] : 0);
        } else {
            matrix_.DMSmbType = field<uint16_t>(e, 104);
            if (matrix_.DMSmbType == 0)
                matrix_.DMSqSize = param(e, 0) ? 0 : param(e, 1);
            else if (matrix_.DMSmbType == 1)
                matrix_.DMRecHSize = param(e, 5) ? 0 : param(e, 6), matrix_.DMRecVSize = param(e, 7);
        }
        q.ModW = param(e, 2), q.QtZone = param(e, 3);
        return true;
    }
    default:
        return false;
    }
}

// Splits off the composite part, turns both parts into bytes and sets the two lengths. Empty text
// is accepted and leaves Len at the 0 that BuildRequest set, so nothing is drawn and Play reports
// the page error.
bool BarcodeImageBuilder::PrepareText(const char16_t* text, int32_t count, bool inputMode, bool composite,
                                      bool code128) {
    data_.clear(), composite_.clear();
    if (count < 0 || count > kBarcodeTextMax)
        return false;
    if (!count || !text)
        return true;
    std::u16string s;
    // In these two modes a NUL is data, so the whole count is taken; plain text ends at its first
    // NUL.
    if (inputMode || code128)
        s.assign(text, text + count);
    else
        s.assign(text, std::find(text, text + count, u'\0'));
    size_t split = std::u16string::npos;
    // The first separator wins, in either order of its two characters: AB|\CD gives the composite
    // part AB and the main data CD. The bound i + 1 keeps the pair inside the text.
    if (composite)
        for (size_t i = 0; i + 1 < s.size() && split == std::u16string::npos; ++i)
            if ((s[i] == u'|' && s[i + 1] == u'\\') || (s[i] == u'\\' && s[i + 1] == u'|'))
                split = i;
    std::u16string cmp, lin = s;
    if (split != std::u16string::npos)
        cmp = s.substr(0, split), lin = s.substr(split + 2);
    auto narrow = [inputMode](const std::u16string& w, std::vector<uint8_t>& out) {
        // Input mode text holds one data byte per unit, so the low byte is taken and no code page
        // touches it.
        if (inputMode) {
            for (char16_t c : w)
                out.push_back(static_cast<uint8_t>(c & 0xFF));
            return true;
        }
        if (w.empty())
            return true;
        out.resize(65535);
        int n = WideCharToMultiByte(GetACP(), 0, w.data(), static_cast<int>(w.size()),
                                    reinterpret_cast<char*>(out.data()), 65535, nullptr, nullptr);
        if (n <= 0)
            return false;
        out.resize(static_cast<size_t>(n));
        return true;
    };
    if (!narrow(lin, data_) || !narrow(cmp, composite_))
        return false;
    // Escaped Code 128 text counts in UTF-16 units, other text in bytes. The two differ when the
    // code page needs two bytes for a character.
    request_.Len =
        code128 && !inputMode ? static_cast<int32_t>(lin.size()) : static_cast<int32_t>(data_.size());
    linear_.CmpLen = static_cast<int32_t>(composite_.size());
    return true;
}

// Calls the manager and keeps its image. The return value tells success; lastResult alone does
// not, as it stays 0 when a module path cannot be found.
int32_t BarcodeImageBuilder::Make(JobContext* job) {
    freeImage();
    request_.data = data_.empty() ? nullptr : data_.data();
    linear_.CmpData = composite_.empty() ? nullptr : composite_.data();
    WCHAR manager[260] = {}, kit[260] = {}, maker[260] = {};
    const LPCWSTR file = job->record.driverDataFile;
    int32_t result = 0, ok = 0;
    if (job::GetDriverModulePath(kManagerKey, manager, file) &&
        job::GetDriverModulePath(kKitKey, kit, file) && job::GetDriverModulePath(kMakerKey, maker, file)) {
        Module m{LoadLibraryW(manager)};
        auto make = m.h ? reinterpret_cast<MakeBarcodeEXFn>(GetProcAddress(m.h, "MakeBarcodeEX")) : nullptr;
        auto flip =
            m.h ? reinterpret_cast<ChangeBMPHeightFormatFn>(GetProcAddress(m.h, "ChangeBMPHeightFormat"))
                : nullptr;
        if (!make || !flip) {
            result = kBarcodeNoManager;
        } else {
            uint8_t out16[16] = {};
            BSTR text = nullptr;
            result = make(request_.Type, &request_, &request_.W, &request_.H, out16, &text, 0, kit, maker);
            // The call is made again with the sizes the first one left in W and H. There is one
            // retry, and a second kBarcodeResized counts as a failure. The first text is freed
            // before it, since the second call writes over the pointer.
            if (result == kBarcodeResized) {
                SysFreeString(text);
                text = nullptr;
                result =
                    make(request_.Type, &request_, &request_.W, &request_.H, out16, &text, 0, kit, maker);
            }
            if (result == 0 && request_.image) {
                flip(request_.image);
                SIZE_T have = GlobalSize(request_.image);
                // 14 bytes of BMP file header come before the info header. A block too small for
                // both, or a biSize that runs past its end, leaves pixels_ null, and Draw then
                // draws nothing.
                if (have >= 14 + sizeof info_) {
                    std::memcpy(&info_, request_.image + 14, sizeof info_);
                    // pixels_ is the first byte after the info header, so in a palette image it is
                    // the colour table, which Draw copies along with the pixels.
                    if (info_.biSize >= sizeof info_ && info_.biSize <= have - 14)
                        pixels_ = request_.image + 14 + info_.biSize;
                    else
                        info_ = {};
                }
            }
            SysFreeString(text);
            ok = result == 0;
        }
    }
    lastResult = result;
    log(job, ok);
    return ok;
}

void BarcodeImageBuilder::log(JobContext* job, int32_t success) {
    if (!job->record.log.logOn)
        return;
    constexpr size_t kSection = 1664;
    std::vector<WCHAR> s(4 * kSection, 0);
    WCHAR *a = s.data(), *b = a + kSection, *c = b + kSection, *d = c + kSection;
    const auto& q = request_;
    StringCchPrintfW(
        a, kSection,
        u",Result(0:OK,-4:Len,-5:Data)=%d,Type=%d,W=%d,H=%d,ModW=%d,Len=%d,PrnResH=%d,PrnResV=%d,"
        u"BaseRes=%d,MinRes=%d,EncRes=%d,QtZone=%d,Rotate=%d",
        lastResult, q.Type, q.W, q.H, q.ModW, q.Len, q.PrnResH, q.PrnResV, q.BaseRes, q.MinRes, q.EncRes,
        q.QtZone, q.Rotate);
    StringCchPrintfW(b, kSection, u",HRIPos=%d,HRISize=%.1f,ReductBar=%d,CmpType=%d,CmpLen=%d,RSSMaxW=%d",
                     linear_.HRIPos, double(linear_.HRISize), linear_.ReductBar, linear_.CmpType,
                     linear_.CmpLen, linear_.RSSMaxW);
    StringCchPrintfW(
        c, kSection,
        u",PDFCol=%d,PDFRow=%d,PDFModH=%d,PDFErrCrctLvlType=%d,PDFErrCrctLvl=%d,PDFOpt=%d,QRModel=%d,"
        u"QRInVer=%d,QRErrLvl=%d,MaxiMode=%d",
        twoD_.PDFCol, twoD_.PDFRow, twoD_.PDFModH, twoD_.PDFErrCrctLvlType, twoD_.PDFErrCrctLvl, twoD_.PDFOpt,
        twoD_.QRModel, twoD_.QRInVer, twoD_.QRErrLvl, twoD_.MaxiMode);
    StringCchPrintfW(
        d, kSection,
        u",ATSmbType=%d,ATLayNum=%d,ATErrLvl=%d,DMSmbType=%d,DMSqSize=%d,DMRecHSize=%d,DMRecVSize=%d,"
        u"ElRatio=%.1f,CharGap=%.1f,ElH=%d",
        matrix_.ATSmbType, matrix_.ATLayNum, matrix_.ATErrLvl, matrix_.DMSmbType, matrix_.DMSqSize,
        matrix_.DMRecHSize, matrix_.DMRecVSize, double(matrix_.ElRatio), double(matrix_.CharGap),
        matrix_.ElH);
    WriteLogLine(&job->record.log, u"JBC", u"BICA", u"Success=%d%s%s%s%s", success, a, b, c, d);
}

void BarcodeImageBuilder::SymbolSize(const JobContext* job, int32_t& width, int32_t& height) const {
    width = request_.W, height = request_.H;
    // Swapped before scaling, since across and down may have different resolutions: 300 by 100 at
    // Rotate 1 is 100 wide and 300 high on the page.
    if (request_.Rotate == 1 || request_.Rotate == 3)
        std::swap(width, height);
    if (const DEVMODEW* dm = devmodeOf(job)) {
        width = scale(width, dm->dmPrintQuality, request_.PrnResH);
        height = scale(height, dm->dmYResolution, request_.PrnResV);
    }
}

int32_t BarcodeImageBuilder::Draw(JobContext* job, int32_t left, int32_t top) {
    int32_t result = 0;
    if (job && request_.Len && request_.W && request_.H) {
        // The block is reused until freeImage drops it. The record is kept with it, so a later
        // call draws at the left and top of the first one.
        if (block_.empty() || record_.empty() || source_.empty()) {
            block_.clear(), record_.clear(), source_.clear();
            const BITMAPINFOHEADER& h = info_;
            const uint32_t bits = h.biBitCount;
            const int32_t kind = bits == 1    ? 0
                                 : bits == 4  ? 1
                                 : bits == 8  ? 2
                                 : bits == 16 ? 4
                                 : bits == 24 ? 5
                                 : bits == 32 ? 7
                                              : -1;
            // Bytes of the colour table at four per entry: 8 for 1 bit, 64 for 4 bits, 1024 for 8
            // bits.
            const uint32_t table = bits == 1 || bits == 4 || bits == 8 ? 4u << bits : 0;
            const uint64_t have = request_.image ? GlobalSize(request_.image) : 0;
            // Bytes of the file image up to the end of the pixels. Without pixels the value is the
            // greatest possible, so the test below fails.
            const uint64_t used =
                pixels_ ? uint64_t(pixels_ - request_.image) + table + h.biSizeImage : ~0ull;
            if (pixels_ && kind >= 0 && h.biWidth > 0 && h.biHeight > 0 && h.biSizeImage && used <= have) {
                const uint32_t stride = (h.biSizeImage / uint32_t(h.biHeight) + 3) / 4 * 4;
                BitmapBlock head{uint16_t(kind), 0,     uint32_t(h.biWidth), uint32_t(h.biHeight),
                                 stride,         table, h.biSizeImage,       1};
                if (uint64_t{stride} * uint32_t(h.biHeight) <= h.biSizeImage + 3ull * uint32_t(h.biHeight)) {
                    block_.resize(sizeof head + table + h.biSizeImage);
                    std::memcpy(block_.data(), &head, sizeof head);
                    std::memcpy(block_.data() + sizeof head, pixels_, table + h.biSizeImage);
                }
            }
            if (!block_.empty() && CheckBitmapBlock(block_.data(), block_.size())) {
                int32_t w = h.biWidth, ht = h.biHeight;
                if (const DEVMODEW* dm = devmodeOf(job))
                    w = scale(w, dm->dmPrintQuality, request_.PrnResH),
                    ht = scale(ht, dm->dmYResolution, request_.PrnResV);
                // The wide record has 32-bit coordinates in 20 bytes, the other 16-bit ones in 12.
                // The source rectangle is in image pixels and the target in device dots, so the
                // two differ when the resolutions do.
                if (wide_) {
                    record_.assign(20, 0);
                    record_[0] = 0x42, record_[1] = 1, record_[2] = 0xCC, record_[3] = 0xCC;
                    const int32_t r[4] = {left, top, left + w, top + ht},
                                  s[4] = {0, 0, h.biWidth, h.biHeight};
                    std::memcpy(record_.data() + 4, r, sizeof r);
                    source_.assign(reinterpret_cast<const uint8_t*>(s),
                                   reinterpret_cast<const uint8_t*>(s) + 16);
                } else {
                    record_.assign(12, 0);
                    record_[0] = 0x41, record_[1] = 1, record_[2] = 0xCC, record_[3] = 0xCC;
                    const int16_t r[4] = {int16_t(left), int16_t(top), int16_t(left + w), int16_t(top + ht)};
                    const int16_t s[4] = {0, 0, int16_t(h.biWidth), int16_t(h.biHeight)};
                    std::memcpy(record_.data() + 4, r, sizeof r);
                    source_.assign(reinterpret_cast<const uint8_t*>(s),
                                   reinterpret_cast<const uint8_t*>(s) + 8);
                }
                if (ToneAdjustmentOn(job))
                    AdjustBlock(reinterpret_cast<BitmapBlock*>(block_.data()), job->record.toneContrast,
                                job->record.toneBrightness);
            } else {
                block_.clear();
            }
        }
        if (!block_.empty() && !record_.empty()) {
            if (OutputOpsTable* t = OutTable(job)) {
                const auto size = static_cast<uint32_t>(block_.size());
                if (wide_ && t->slots.image)
                    result = t->slots.image(job, record_.data(), block_.data(), size,
                                            reinterpret_cast<const int32_t*>(source_.data()));
                else if (!wide_ && t->slots.image16)
                    result = t->slots.image16(job, record_.data(), block_.data(), size,
                                              reinterpret_cast<const int16_t*>(source_.data()));
            }
        }
    }
    WriteLogLine(&job->record.log, u"JBC", wide_ ? u"BI3E" : u"BI1E", u"Success=%d", result);
    return result;
}

BarcodeTextObject::BarcodeTextObject(uint64_t offset, SpoolStore** store, JobContext* job, uint32_t length,
                                     uint32_t flags)
    : PageObject(offset, store, job, length, flags), builder(false), wide_(false) {}

BarcodeTextObject::BarcodeTextObject(const uint8_t* record, JobContext* job, uint32_t length, uint32_t flags)
    : PageObject(record, job, length, flags), builder(false), wide_(false) {}

// Walks the record: a fixed head, then up to three blocks, each present when its bit in byte 1 is
// set. The text goes in with the object inactive; CollectBarcodeText or the combiner makes it
// active later.
void BarcodeTextObject::Construct() {
    const uint8_t* rec = Record();
    if (!rec)
        return;
    wide_ = rec[0] == 0x22;
    builder.SetWide(wide_);
    objectFlags |= 0x1;
    fontId = rd<uint16_t>(rec, 2);
    int32_t b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = wide_ ? rd<int32_t>(rec, 8 + 4 * i) : rd<int16_t>(rec, 8 + 2 * i);
    std::copy(b, b + 4, bounds);
    // The factory has checked the length against the record's blocks.
    size_t at = wide_ ? 32 : 20;
    if (rec[1] & 0x1)
        at += 4 + size_t(rd<int32_t>(rec, at));
    if (rec[1] & 0x2)
        at += wide_ ? 20 : 12;
    if (!(rec[1] & 0x4))
        return;
    const int32_t count = rd<int32_t>(rec, at);
    const size_t entry = wide_ ? 12 : 8;
    at += wide_ ? 12 : 8;
    if (count < 1)
        return;
    // Prepare decodes the whole text by one glyph kind, so text of mixed kinds, like text beyond
    // kBarcodeTextMax, is dropped whole and not drawn in part.
    bool same = count <= kBarcodeTextMax;
    std::vector<char16_t> units;
    uint8_t kind = rec[at + 2];
    if (same) {
        units.resize(size_t(count) + 1, 0);
        for (int32_t i = 0; i < count && same; ++i) {
            units[size_t(i)] = rd<uint16_t>(rec, at + entry * size_t(i));
            same = rec[at + entry * size_t(i) + 2] == kind;
        }
    }
    if (!same) {
        SetText(0, b, fontId, 0, nullptr);
        return;
    }
    SetText(0, b, fontId, count, units.data());
    glyphKind = kind;
    WriteLogLine(&job->record.log, u"JBC", wide_ ? u"TO3C" : u"TO1C", u"GlyphCount=%d", count);
}

// With act 0 the object stays silent, with 1 it draws. A count of 0 or null units empties the
// text. units must not point into text, which is cleared first.
void BarcodeTextObject::SetText(int32_t act, const int32_t b[4], uint16_t font, int32_t count,
                                const char16_t* units) {
    text.clear();
    active = act;
    std::copy(b, b + 4, bounds);
    fontId = font;
    if (count > 0 && units)
        text.assign(units, units + count);
}

int32_t BarcodeTextObject::Prepare() {
    LogSettings* logs = &job->record.log;
    if (!active) {
        WriteLogLine(logs, u"JBC", u"BCOM", u"Barcode Combined Erase : Left=%d/Top=%d/Right=%d/Bottom=%d",
                     bounds[0], bounds[1], bounds[2], bounds[3]);
        return 1;
    }
    bool converted = false;
    int32_t ok = 0;
    std::vector<char16_t> t = text;
    try {
        const PositionPair adjust = PositionAdjustment(job);
        // Summed in 64 bits so that a large adjustment cannot wrap. The upper left corner must lie
        // on the logical page; the full symbol is checked in Play, once its size is known.
        const int64_t x = int64_t{bounds[0]} + adjust.x, y = int64_t{bounds[1]} + adjust.y;
        const JobRecord& jr = job->record;
        const BarcodeFontEntry* entry = nullptr;
        for (uint32_t i = 0; i < std::min<uint32_t>(jr.barcodeFontCount, 60) && !entry; ++i)
            if (uint16_t(fontOf(jr.barcodeFonts[i])) == fontId)
                entry = &jr.barcodeFonts[i];
        if (x >= 0 && x <= jr.logicalWidth && y >= 0 && y <= jr.logicalHeight && entry) {
            // From kind 2 on a unit holds one or two bytes in the system code page, low byte
            // first; a zero high byte means one byte. What cannot be converted becomes a question
            // mark, so the count stays the same.
            if (glyphKind >= 2)
                for (char16_t& c : t) {
                    char bytes[2] = {char(c & 0xFF), char(c >> 8)};
                    WCHAR w[2] = {};
                    int n = MultiByteToWideChar(GetACP(), 0, bytes, bytes[1] ? 2 : 1, w, 2);
                    c = n > 0 ? w[0] : u'?';
                }
            const BarcodeEntryOptions opt = BarcodeOptionsOf(*entry);
            const int32_t mode = field<int32_t>(*entry, 84);
            ok = opt.known;
            int32_t count = static_cast<int32_t>(t.size());
            // ok is false until the manager's ordinal 6 has delivered the escapes, so a missing
            // module or a result that is too long fails the symbol instead of encoding the raw
            // text.
            if (ok && field<int32_t>(*entry, 4) == 8 && opt.code128) {
                ok = 0;
                WCHAR path[260] = {};
                Module m{managerPath(job, path) ? LoadLibraryW(path) : nullptr};
                auto f = m.h ? reinterpret_cast<ConvertCode128Fn>(GetProcAddress(m.h, MAKEINTRESOURCEA(6)))
                             : nullptr;
                char16_t* out = nullptr;
                int32_t outLength = 0;
                if (f && f(t.data(), count, &out, &outLength) == 0 && out && outLength >= 0 &&
                    outLength <= kBarcodeTextMax) {
                    t.assign(out, out + outLength);
                    count = outLength, converted = true, ok = 1;
                }
                if (out)
                    GlobalFree(out);
            }
            // Conversion in place by ordinal 4. Without a path the symbol fails; when the module
            // does not load the text stays as it is and Make reports the missing manager.
            if (ok && mode) {
                WCHAR path[260] = {};
                if (!managerPath(job, path)) {
                    ok = 0;
                } else if (Module m{LoadLibraryW(path)}; m.h) {
                    if (auto f = reinterpret_cast<ConvertInputFn>(GetProcAddress(m.h, MAKEINTRESOURCEA(4)))) {
                        t.push_back(0);
                        int n = count;
                        if (f(t.data(), mode, &n)) {
                            converted = true;
                            // Held to the old count, because the text was converted in place and
                            // cannot be longer than its buffer.
                            count = std::clamp(n, 0, count);
                        }
                        t.resize(size_t(count));
                    }
                }
            }
            ok = ok && builder.BuildRequest(job, *entry) &&
                 builder.PrepareText(t.data(), count, mode != 0, opt.composite != 0, opt.code128 != 0) &&
                 builder.Make(job);
            if (ok) {
                int32_t w = 0, h = 0;
                builder.SymbolSize(job, w, h);
                // The bounds become the area the symbol takes from the upper left corner, which
                // Play tests against the page. Without this it would test the extent of the text.
                if (w && h)
                    bounds[2] = bounds[0] + w, bounds[3] = bounds[1] + h;
            }
            text = t;
        }
    } catch (const std::bad_alloc&) {
        ok = 0;
    }
    success = ok;
    WriteLogLine(logs, u"JBC", wide_ ? u"TO3A" : u"TO1A", u"Success=%s, ConvertHex=%s, Len=%d",
                 ok ? u"TRUE" : u"FALSE", converted ? u"YES" : u"NO", builder.Request().Len);
    if (!ok && job->record.log.logOn)
        WriteLogLine(logs, u"JBC", u"BCER", u"Page=%d,Font=%d,Result=%d", int(job->pageCount), int(fontId),
                     builder.lastResult);
    if (!(job->jobFlags & kJobPageBuild))
        objectFlags |= 0x48000;
    return 1;
}

int32_t BarcodeTextObject::Play() {
    // An object whose text was joined to another's draws nothing, and that is no page error.
    if (!active)
        return 1;
    const PositionPair adjust = PositionAdjustment(job);
    const int32_t W = int32_t(job->record.logicalWidth), H = int32_t(job->record.logicalHeight);
    const int32_t area[4] = {bounds[0] + adjust.x, bounds[1] + adjust.y, bounds[2] + adjust.x,
                             bounds[3] + adjust.y};
    int32_t drawn = 0;
    if (success && area[0] >= 0 && area[1] >= 0 && area[2] <= W && area[3] <= H) {
        PageRenderer* r = currentRenderer(job);
        int32_t saved[4] = {};
        if (r) {
            std::copy(r->pageClip, r->pageClip + 4, saved);
            // The logical page as seen before the adjustment is added: with adjust.x 10 and W 1000
            // it runs from -10 to 990. The clip is widened to it for this drawing, since a
            // narrower clip of the page could cut the symbol.
            const int32_t whole[4] = {-adjust.x, -adjust.y, W - adjust.x, H - adjust.y};
            std::copy(whole, whole + 4, r->pageClip);
            uint8_t clip[20] = {0x51, 0x81, 0, 0};
            std::memcpy(clip + 4, whole, sizeof whole);
            if (PageObject* o = BuildRecordObject(job, clip, sizeof clip)) {
                o->Prepare();
                o->Play();
                DestroyPageObject(o);
            }
        }
        drawn = builder.Draw(job, bounds[0], bounds[1]);
        // Puts back the renderer's own clip for the objects that follow.
        if (r)
            std::copy(saved, saved + 4, r->pageClip);
    }
    // A label whose barcode is missing is not the label asked for: the page fails instead of printing
    // without it.
    if (!drawn)
        SetPageError(job, kPageErrorBarcode);
    WriteLogLine(
        &job->record.log, u"JBC", wide_ ? u"TO3E" : u"TO1E",
        u"Success=%d,TxtAreaL=%d,TxtAreaT=%d,TxtAreaR=%d,TxtAreaB=%d,PrnAreaL=%d,PrnAreaT=%d,PrnAreaR=%d,"
        u"PrnAreaB=%d",
        drawn, area[0], area[1], area[2], area[3], 0, 0, W, H);
    return 1;
}

// Copies the text, so the run does not depend on the owner's. On 0, for a bucket out of range or
// no memory, the run is not kept.
int32_t BarcodeRunCombiner::AddRun(uint32_t bucket, BarcodeTextObject* owner, const int32_t b[4],
                                   int32_t count, const char16_t* text, int32_t allowance) {
    if (bucket >= kBuckets)
        return 0;
    try {
        BarcodeTextRun run{owner, bucket, b[0], b[1], b[2], b[3], {}, allowance};
        if (count > 0 && text)
            run.text.assign(text, text + count);
        buckets_[bucket].push_back(std::move(run));
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// Within a bucket, runs with the same top form a line, and neighbours on it are joined from left
// to right. With an allowance of 20, runs at 0-100, 110-200 and 400-500 give two results: 110 is
// within 120, so the first grows to 200, but 400 is beyond 220 and starts its own.
void BarcodeRunCombiner::Combine() {
    for (auto& bucket : buckets_) {
        std::stable_sort(bucket.begin(), bucket.end(), [](auto& a, auto& b) { return a.top < b.top; });
        for (size_t g = 0; g < bucket.size();) {
            size_t end = g;
            while (end < bucket.size() && bucket[end].top == bucket[g].top)
                ++end;
            std::vector<BarcodeTextRun> group(std::make_move_iterator(bucket.begin() + g),
                                              std::make_move_iterator(bucket.begin() + end));
            std::stable_sort(group.begin(), group.end(), [](auto& a, auto& b) { return a.left < b.left; });
            while (!group.empty()) {
                BarcodeTextRun current = std::move(group.front());
                group.erase(group.begin());
                // Runs too far away or too long to join are kept in order and tried again with the
                // next leftmost run as the start.
                std::vector<BarcodeTextRun> rest;
                for (auto& run : group) {
                    // Joined text stays within what the builder's buffers hold.
                    if (int64_t{run.left} <= int64_t{current.right} + current.allowance &&
                        current.text.size() + run.text.size() <= size_t(kBarcodeTextMax)) {
                        current.text.insert(current.text.end(), run.text.begin(), run.text.end());
                        current.right = run.right;
                    } else {
                        rest.push_back(std::move(run));
                    }
                }
                group = std::move(rest);
                out_.push_back(std::move(current));
            }
            g = end;
        }
        bucket.clear();
    }
}

// The owner of the leftmost run gets the joined text and becomes active; the owners of the
// absorbed runs are not touched and stay inactive. All owners must still exist, as the runs hold
// plain pointers.
void BarcodeRunCombiner::Activate() {
    for (const auto& run : out_) {
        const int32_t b[4] = {run.left, run.top, run.right, run.bottom};
        run.owner->SetText(1, b, run.owner->fontId, static_cast<int32_t>(run.text.size()), run.text.data());
    }
    out_.clear();
}

namespace {

// One combiner per page build in progress; a build that starts again over the same renderer drops
// what an abandoned build left.
struct PendingRuns {
    void* list = nullptr;
    uint64_t lastOffset = 0;
    BarcodeRunCombiner combiner;
};
std::map<PageRenderer*, PendingRuns>& pending() {
    static std::map<PageRenderer*, PendingRuns> p;
    return p;
}

} // namespace

// Makes the object active at once or holds its run for CombineBarcodeText, depending on the job's
// feature bit. Other record types are passed over, and the cast relies on 0x21 and 0x22 being
// BarcodeTextObjects.
void CollectBarcodeText(PageRenderer* r, PageObject* object) {
    const uint8_t* rec = object ? object->Record() : nullptr;
    if (!rec || (rec[0] != 0x21 && rec[0] != 0x22))
        return;
    auto* o = static_cast<BarcodeTextObject*>(object);
    JobContext* job = o->job;
    if (!(job->record.featureBits & 0x4000)) {
        o->active = 1;
        return;
    }
    try {
        auto& p = pending();
        auto it = p.find(r);
        // Offsets rise within one build, so another list or an offset not above the last one means
        // the build started over. The old runs must go, since their owners may no longer exist.
        if (it != p.end() && (it->second.list != r->objectList || o->offset <= it->second.lastOffset)) {
            p.erase(it);
            it = p.end();
        }
        if (it == p.end())
            it = p.emplace(r, PendingRuns{r->objectList, 0, {}}).first;
        it->second.lastOffset = o->offset;
        // The bucket is the index of the font entry, so runs of different entries are not joined.
        // An object whose font has no entry is not collected and stays inactive.
        for (uint32_t i = 0; i < BarcodeRunCombiner::kBuckets; ++i) {
            const BarcodeFontEntry& e = job->record.barcodeFonts[i];
            if (uint16_t(fontOf(e)) == o->fontId) {
                // A gap of up to one and a quarter times the entry's value still joins; 10 gives
                // 12, as the fraction is cut off.
                auto allowance = static_cast<int32_t>(double(field<uint32_t>(e, 132)) * 1.25);
                it->second.combiner.AddRun(i, o, o->bounds, static_cast<int32_t>(o->text.size()),
                                           o->text.data(), allowance);
                break;
            }
        }
    } catch (const std::bad_alloc&) {
    }
}

// Must run after the last object is collected and before the first is prepared, because Prepare
// treats an inactive object as erased. The entry goes even when memory runs out, so a page cannot
// pass runs on to the next.
void CombineBarcodeText(PageRenderer* r) {
    auto& p = pending();
    auto it = p.find(r);
    if (it == p.end())
        return;
    try {
        it->second.combiner.Combine();
        it->second.combiner.Activate();
    } catch (const std::bad_alloc&) {
    }
    p.erase(it);
}

PageObject* BuildBarcodeTextObject(JobContext* job, const RecordPlace& w, uint32_t length, uint32_t flags) {
    void* mem = JobObjectAlloc(sizeof(BarcodeTextObject), job);
    if (!mem) {
        SetPageError(job, kPageErrorMemory);
        return nullptr;
    }
    // Placement new in memory from the job's allocator, so the object must not be given to delete.
    // The record comes from the store when there is one, else from memory.
    auto* o = w.store ? new (mem) BarcodeTextObject(w.offset, w.store, job, length, flags)
                      : new (mem) BarcodeTextObject(w.memory, job, length, flags);
    o->Construct();
    return o;
}

void PageHooks::BarcodeText(PageRenderer* r, PageObject* o) {
    CollectBarcodeText(r, o);
}

void PageHooks::CombineBarcodes(PageRenderer* r) {
    CombineBarcodeText(r);
}
