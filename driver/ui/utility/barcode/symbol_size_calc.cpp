// The size calculator of dialog 7700: the symbol request per pass, the data the manager splits and
// converts, the generation through the manager and the conversion of what it reports.
#include "dlg_barcode_size.h"

#include "barcode_groups.h"
#include "entry/c_ox_res.h"
#include "entry/page_state.h"
#include "job/render/barcode_request.h"
#include "settings/c_data.h"

#include "config/safe_string.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace barcode {

namespace {

// Finds out how large the edited symbol prints by having the barcode manager library generate it
// at three resolutions. Compute fetches the library paths and runs Measure for passes 1 to 3; each
// pass fills a request, prepares the data bytes, generates the symbol and stores its size in 1/360
// inch. The first failing pass ends the run. The member result carries the outcome between the
// steps, with 0 for success, and decides whether ShowResults hands numbers or empty texts to the
// size setter. Prepared bytes stay in members so that later passes can reuse them.
constexpr int kResultLabel = 7729;
constexpr int kResultText = 17721, kSettingError = 17722;
constexpr int kInvalidInput = -4, kNoMemory = -2, kConversionFailed = -5;
constexpr WORD kManagerKey = 256, kMakerKey = 257, kKitKey = 258;

// Copies the bytes instead of casting the pointer, which avoids alignment and aliasing trouble.
// The type must be trivially copyable, and the caller must pick the one that fits the entry's
// symbology.
template <class T> T ParamsOf(const BarcodeFontEntry& entry) {
    T p;
    std::memcpy(&p, entry.params, sizeof p);
    return p;
}

bool TurnedQuarter(int rotation) { return rotation == 1 || rotation == 3; }

// The linear bar height in the dots of a pass: 360x180 halves the bars of an upright symbol, 720x360
// doubles those of a turned one.
int32_t BarHeightForPass(int32_t height, int pass, int rotation) {
    // Rounds the half up, so 25 dots become 13 and a height of 1 does not vanish.
    if (pass == 1 && !TurnedQuarter(rotation))
        return height / 2 + (height & 1);
    // The bars of a turned symbol run along the 720 dpi axis, so 50 dots become 100 to keep their
    // printed length.
    if (pass == 3 && TurnedQuarter(rotation))
        return height * 2;
    return height;
}

float HriPointSize(int32_t type, int hriFont) {
    constexpr float kNarrow[3] = {6.175f, 4.8f, 4.04f}, kOther[3] = {9.5f, 7.0f, 6.2f};
    if (hriFont < 0 || hriFont > 2)
        return 0;
    // Types 4 to 6 use the smaller set: font 1 gives 4.8 there and 7.0 for other types.
    return type >= 4 && type <= 6 ? kNarrow[hriFont] : kOther[hriFont];
}

// The manager loaded for one call sequence and freed after it.
class Manager {
public:
    // An empty path is not handed to LoadLibraryW; the object then tests false and Entry gives
    // null.
    explicit Manager(const WCHAR* path) : module_(path[0] ? LoadLibraryW(path) : nullptr) {}
    ~Manager() {
        if (module_)
            FreeLibrary(module_);
    }
    // A copy would free the same module a second time.
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;
    explicit operator bool() const { return module_ != nullptr; }
    // Looks the function up by ordinal. The cast is unchecked, so F must match the real signature,
    // and the pointer is valid only as long as this object keeps the module loaded.
    template <class F> F Entry(int ordinal) const {
        return module_ ? reinterpret_cast<F>(GetProcAddress(module_, MAKEINTRESOURCEA(ordinal))) : nullptr;
    }

private:
    HMODULE module_;
};

// Whether the entry's text carries a composite component, by family.
bool CompositeOf(const BarcodeFontEntry& entry, int32_t type) {
    // The type is tested before the parameters are read, because it decides which record the raw
    // bytes hold.
    if ((type >= 0 && type <= 3) || (type >= 9 && type <= 13))
        return ParamsOf<LinearParams>(entry).composite != 0;
    if (type == 260 || type == 261)
        return ParamsOf<DataBarStackedParams>(entry).composite != 0;
    if (type == 262)
        return ParamsOf<DataBarExpandedParams>(entry).composite != 0;
    return false;
}

// ANSI bytes of `count` characters (-1: up to the NUL, which is not kept).
std::vector<uint8_t> AnsiBytes(const WCHAR* text, int count) {
    std::vector<uint8_t> out;
    const UINT page = GetACP();
    // The first call just asks for the byte count, which can exceed the number of characters in a
    // multi-byte code page.
    const int n = WideCharToMultiByte(page, 0, text, count, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return out;
    out.resize(size_t(n));
    WideCharToMultiByte(page, 0, text, count, reinterpret_cast<char*>(out.data()), n, nullptr, nullptr);
    // With a count of -1 the converter includes the terminator in its output, so it is removed
    // here.
    if (count < 0 && !out.empty())
        out.pop_back();
    return out;
}

// Gives null both for empty input and for a failed allocation; PrepareData tells them apart by
// looking at the vector. The caller owns the array and releases it with delete[].
uint8_t* CopyBytes(const std::vector<uint8_t>& bytes) {
    if (bytes.empty())
        return nullptr;
    auto* out = new (std::nothrow) uint8_t[bytes.size()];
    if (out)
        std::memcpy(out, bytes.data(), bytes.size());
    return out;
}

} // namespace

// The request merely points to the three parameter records. This object owns all four, so the
// pointers hold for its lifetime.
SizeRequest::SizeRequest()
    : request(new BarcodeManagerRequest{}), text(new BarcodeLinearParams{}), twoD(new BarcodeTwoDParams{}),
      params(new BarcodeMatrixParams{}) {
    request->linear = text;
    request->twoD = twoD;
    request->matrix = params;
}

SizeRequest::~SizeRequest() {
    delete request;
    delete text;
    delete twoD;
    delete params;
}

// Expects a freshly constructed request: only the fields of the entry's own family are written,
// and the rest keep their initial values.
bool FillSizeRequest(const BarcodeFontEntry& entry, int pass, SizeRequest& out) {
    if (entry.id != kTestEntryId || entry.kind == 0 || pass < 1 || pass > 3)
        return false;
    const PassResolution resolution = kPassResolutions[pass - 1];
    const auto type = int32_t(entry.fontValue);
    const int rotation = int(entry.value80);
    BarcodeManagerRequest& q = *out.request;
    q.Rotate = rotation;
    q.PrnResH = resolution.horizontal;
    q.PrnResV = resolution.vertical;
    q.BaseRes = 360;
    q.MinRes = 180;
    // The symbol's own resolution follows the coarser axis, as the job engine sets it; at 360x180 a
    // resolution of 360 is one the maker refuses.
    q.EncRes = resolution.vertical == 180 ? 180 : 360;
    q.jobWord = 0;
    out.initialHeight = 1;
    if (IsLinearType(type)) {
        const auto p = ParamsOf<LinearParams>(entry);
        out.text->HRIPos = p.hriPosition;
        out.text->HRISize = HriPointSize(type, p.hriFont);
        q.ModW = p.module;
        // The height scaled for the pass is the start value for generation, while ElH below gets
        // the unscaled one.
        out.initialHeight = BarHeightForPass(p.barHeight, pass, rotation);
        out.params->ElH = p.barHeight;
        out.params->CharGap = p.characterSpacing;
        out.params->ElRatio = p.elementRatio;
        out.text->ReductBar = p.adjustBarWidth;
        out.text->CmpType = p.composite != 0 ? 4 : 0;
        // Measure reads this flag back to decide whether the data needs the Code 128 conversion.
        out.text->Code128Conv = type == 8 && p.minimizeWidth != 0 ? 1 : 0;
        q.QtZone = p.quietZone;
        return true;
    }
    switch (type) {
    case 257: {
        const auto p = ParamsOf<Pdf417Params>(entry);
        out.twoD->PDFCol = p.columns;
        out.twoD->PDFRow = p.rows;
        out.twoD->PDFModH = p.moduleHeight;
        out.twoD->PDFErrCrctLvl = p.eccLevel;
        out.twoD->PDFOpt = p.truncated;
        q.ModW = p.moduleWidth;
        q.QtZone = p.quietZone;
        return true;
    }
    case 258: {
        const auto p = ParamsOf<QrParams>(entry);
        out.twoD->QRErrLvl = p.eccLevel;
        out.twoD->QRModel = p.model;
        out.twoD->QRInVer = p.version;
        q.ModW = p.module;
        q.QtZone = p.quietZone;
        return true;
    }
    case 259: {
        // No module width is stored for this type, so ModW keeps its initial value.
        const auto p = ParamsOf<MaxiCodeParams>(entry);
        out.twoD->MaxiMode = p.mode;
        q.QtZone = p.quietZone;
        return true;
    }
    case 260:
    case 261: {
        const auto p = ParamsOf<DataBarStackedParams>(entry);
        q.ModW = p.module;
        out.text->CmpType = p.composite != 0 ? 4 : 0;
        q.QtZone = p.quietZone;
        return true;
    }
    case 262: {
        const auto p = ParamsOf<DataBarExpandedParams>(entry);
        q.ModW = p.module;
        out.text->CmpType = p.composite != 0 ? 4 : 0;
        // The segment count is halved with the remainder dropped, so 4 and 5 give the same limit.
        // With module 3 that is 3 * (2 * 49 + 4) = 306, plus 1 at 180 dpi vertical because the
        // module is odd. Without segments no limit is entered.
        if (p.segments > 0)
            out.text->RSSMaxW = p.module * ((p.segments / 2) * 49 + 4) +
                                ((p.module & 1) != 0 && resolution.vertical == 180 ? 1 : 0);
        q.QtZone = p.quietZone;
        return true;
    }
    case 263: {
        const auto p = ParamsOf<AztecParams>(entry);
        out.params->ATSmbType = p.symbolType;
        // The two flags win over the stored numbers, which are then sent as 0.
        out.params->ATLayNum = p.minimizeLayers == 1 ? 0 : p.layers;
        out.params->ATErrLvl = p.eccDefault == 1 ? 0 : p.eccPercent;
        q.ModW = p.cellSize;
        return true;
    }
    case 264:
    case 265: {
        const auto p = ParamsOf<DataMatrixParams>(entry);
        q.ModW = p.cellSize;
        q.QtZone = p.quietZone;
        // The meaning of cells depends on mark: with 0 it is a position in the size list, so 3
        // stands for 14 cells; otherwise it is the cell count itself.
        if (entry.mark == 0) {
            out.params->DMSmbType = 0;
            out.params->DMSqSize = p.minimize == 1 ? 0 : DataMatrixCellsFromIndex(p.cells);
        } else if (p.shape == 0) {
            out.params->DMSmbType = 0;
            out.params->DMSqSize = p.minimize != 0 ? 0 : p.cells;
        } else {
            out.params->DMSmbType = p.shape;
            out.params->DMRecHSize = p.minimizeHorizontal != 0 ? 0 : p.horizontalCells;
            out.params->DMRecVSize = p.verticalCells;
        }
        return true;
    }
    default:
        return false;
    }
}

// Rotation 1 or 3 lays the reported width along the vertical axis, so the correction moves to the
// other value. In pass 1 a width of 50 is stored as 50 when upright and as 100 when turned; in
// pass 3 an upright 101 becomes 50, as the odd dot is dropped.
void StorePassSize(int pass, int rotation, int32_t width, int32_t height, int32_t sizes[6]) {
    const bool turned = TurnedQuarter(rotation);
    switch (pass) {
    case 1: // 180 dpi rows: the vertical extent counts double
        sizes[0] = turned ? width * 2 : width;
        sizes[1] = turned ? height : height * 2;
        break;
    case 2:
        sizes[2] = width;
        sizes[3] = height;
        break;
    case 3: // 720 dpi columns: the horizontal extent counts half
        sizes[4] = turned ? width : width / 2;
        sizes[5] = turned ? height / 2 : height;
        break;
    }
}

int32_t DisplayedSize(int32_t size, bool metric) {
    // The product is formed in 64 bits so that large sizes do not overflow, and 180 rounds to
    // nearest. A size of 45 gives 32 (3.2 mm) or 13 (0.13 inch).
    return int32_t((int64_t(size) * (metric ? 254 : 100) + 180) / 360);
}

std::u16string FormatSize(int32_t size, bool metric) {
    WCHAR text[260] = {};
    FormatScaledNumber(DisplayedSize(size, metric), text, metric ? -1 : -2);
    return std::u16string(reinterpret_cast<const char16_t*>(text));
}

CSymbolSizeCalc::CSymbolSizeCalc(HWND dialog, PageState* state, int32_t symbolType) : type(symbolType) {
    Bind(dialog, state);
}

CSymbolSizeCalc::~CSymbolSizeCalc() {
    FreeData();
}

// Resets pointers and byte counts together, so it can be called repeatedly, and a null mainData
// tells PrepareData that nothing is prepared.
void CSymbolSizeCalc::FreeData() {
    delete[] mainData;
    delete[] compositeData;
    mainData = compositeData = nullptr;
    mainBytes = compositeBytes = 0;
}

void CSymbolSizeCalc::Compute(const BarcodeFontEntry& given) {
    result = 0;
    std::fill(std::begin(sizes), std::end(sizes), 0);
    // A missing path is no measurement: shown as a failure, not as a symbol of size 0.
    const bool paths = settings != nullptr && settings->GetModulePath(kManagerKey, managerPath, 260) &&
                       settings->GetModulePath(kMakerKey, makerPath, 260) &&
                       settings->GetModulePath(kKitKey, kitPath, 260);
    if (paths) {
        BarcodeFontEntry entry = given;
        // FillSizeRequest accepts no other id, so the copy is given the expected one and the
        // caller's entry stays unchanged.
        entry.id = kTestEntryId;
        for (int pass = 1; pass <= 3; ++pass)
            if (!Measure(entry, pass))
                break;
    } else {
        result = kSizeNoManager;
    }
    // Also runs after a failure, so that the setter receives empty texts instead of numbers from
    // an earlier run.
    ShowResults();
    WCHAR text[512] = {};
    if (resources != nullptr && resources->LanguageModule() != nullptr)
        LoadStringW(resources->LanguageModule(), UINT(result == 0 ? kResultText : kSettingError), text, 512);
    SetDlgItemTextW(dialog, kResultLabel, text);
}

// Carries out one pass. Compute calls it after reading the paths through settings, which is
// therefore not null here.
bool CSymbolSizeCalc::Measure(const BarcodeFontEntry& given, int pass) {
    const BarcodeFontEntry entry = given; // each pass from a fresh copy
    SizeRequest r;
    if (!FillSizeRequest(entry, pass, r))
        return false;
    r.request->printer = settings->GetPrinterName();
    // The module does not depend on the pass, so overwriting it in each one leaves the same value
    // for ShowResults.
    module = r.request->ModW;
    const bool hexadecimal = entry.value84 != 0;
    const bool minimize = r.text->Code128Conv != 0;
    if (!PrepareData(r, hexadecimal, minimize, CompositeOf(entry, type)))
        return false;
    // Both are passed by pointer to the generator, going in as start values and coming out as the
    // measured size. The height starts with the bar height for linear types and with 1 for others.
    int32_t width = 1, height = r.initialHeight;
    if (!Generate(r, &width, &height))
        return false;
    // Generate also returns true when the maker reported an error, so the code it left has to be
    // tested separately.
    if (result != 0)
        return false;
    StorePassSize(pass, int(entry.value80), width, height, sizes);
    return true;
}

// Turns the sample text into main and composite bytes and attaches them to the request. On failure
// it sets result and returns false. Text goes through an optional check or conversion, then
// through the manager's split, then into bytes.
bool CSymbolSizeCalc::PrepareData(SizeRequest& r, bool hexadecimal, bool minimizeWidth, bool composite) {
    // Lends the member buffers to the request without copying; they remain the calculator's to
    // free. The composite fields are filled just when there are composite bytes.
    auto handOver = [&] {
        r.request->data = mainData;
        r.request->Len = mainBytes;
        if (compositeBytes > 0) {
            r.text->CmpData = compositeData;
            r.text->CmpLen = compositeBytes;
        }
    };
    // The bytes do not depend on the resolution, so later passes reuse them. Data with minimised
    // width is converted anew each time.
    if (mainData != nullptr && !minimizeWidth) {
        handOver();
        return true;
    }
    FreeData();
    const BarcodeWorkRecord* work = WorkRecordOf(settings);
    const size_t capacity = work != nullptr ? work->SampleTextLength : 0;
    // Zero-filled with room to spare, so the text ends in a NUL even when it fills the record's
    // length. A length of 10 gives 11 places and at most 9 copied characters; without a record the
    // text is empty.
    std::vector<WCHAR> text(std::max<size_t>(capacity, 1) + 1, 0);
    for (size_t i = 0; work != nullptr && work->SampleText != nullptr && i + 1 < capacity && work->SampleText[i]; ++i)
        text[i] = work->SampleText[i];
    Manager manager(managerPath);
    auto split = manager.Entry<SplitCompositeFn>(5);
    if (!manager || split == nullptr) {
        result = kSizeNoManager;
        return false;
    }
    int count = 0;
    if (hexadecimal) {
        auto check = manager.Entry<ConvertInputFn>(4);
        if (check == nullptr) {
            result = kSizeNoManager;
            return false;
        }
        while (text[size_t(count)] != 0)
            ++count;
        // The count is passed by pointer, and whatever it holds after this call is what the split
        // receives.
        if (check(text.data(), 1, &count) == 0) {
            result = kInvalidInput;
            return false;
        }
    }
    int converted = 0;
    if (minimizeWidth) {
        auto convert = manager.Entry<ConvertCode128Fn>(6);
        int length = 0;
        while (text[size_t(length)] != 0)
            ++length;
        if (convert == nullptr || length == 0) {
            result = kInvalidInput;
            return false;
        }
        char16_t* out = nullptr;
        // This function reports success with 0, unlike the check above and the split below, where
        // 0 means failure. Its output is global memory that must be released on each way out, the
        // failing ones included.
        if (convert(text.data(), length, &out, &converted) != 0) {
            if (out != nullptr)
                GlobalFree(out);
            result = kConversionFailed;
            return false;
        }
        // The converted text may be longer than the test text: the buffers grow to hold it.
        try {
            // One place more than the converted length keeps a terminator: with 11 places and 20
            // converted characters the buffer becomes 21. The old text is wiped, as the result
            // replaces it.
            text.assign(std::max<size_t>(text.size(), size_t(std::max(converted, 0)) + 1), 0);
        } catch (const std::bad_alloc&) {
            GlobalFree(out);
            result = kNoMemory;
            return false;
        }
        if (out != nullptr && converted > 0)
            std::memcpy(text.data(), out, size_t(converted) * sizeof(WCHAR));
        if (out != nullptr)
            GlobalFree(out);
    }
    // Both outputs are as large as the whole text, since one part may take up nearly all of it.
    std::vector<WCHAR> compositeOut(text.size(), 0), mainOut(text.size(), 0);
    int mainCount = 0, compositeCount = 0;
    if (split(text.data(), compositeOut.data(), mainOut.data(), hexadecimal ? count : 0, &mainCount,
              &compositeCount, hexadecimal ? 1 : 0, composite ? 1 : 0, minimizeWidth ? 1 : 0,
              minimizeWidth ? converted : 0) == 0) {
        result = kInvalidInput;
        return false;
    }
    // Keeps the reported counts inside the buffers, because the loops below index by them.
    mainCount = std::clamp(mainCount, 0, int(mainOut.size()) - 1);
    compositeCount = std::clamp(compositeCount, 0, int(compositeOut.size()) - 1);
    mainLength = mainCount;
    compositeLength = compositeCount;
    std::vector<uint8_t> mainBytesOut, compositeBytesOut;
    if (hexadecimal) {
        // Each character stands for one byte here. Taking its low 8 bits avoids the code page,
        // which could alter values above 127.
        for (int i = 0; i < mainCount; ++i)
            mainBytesOut.push_back(uint8_t(mainOut[size_t(i)] & 0xFF));
        for (int i = 0; i < compositeCount; ++i)
            compositeBytesOut.push_back(uint8_t(compositeOut[size_t(i)] & 0xFF));
    } else {
        // Minimised text is converted by its count, so a NUL inside it would not cut it short;
        // other text ends at its terminator.
        mainBytesOut = AnsiBytes(mainOut.data(), minimizeWidth ? mainCount : -1);
        compositeBytesOut = AnsiBytes(compositeOut.data(), -1);
    }
    // An empty main part is an error, while an empty composite part is allowed.
    if (mainBytesOut.empty()) {
        result = kInvalidInput;
        return false;
    }
    mainData = CopyBytes(mainBytesOut);
    compositeData = CopyBytes(compositeBytesOut);
    // A null composite copy is a failure only if there were bytes to copy. FreeData then drops
    // whichever copy did succeed.
    if (mainData == nullptr || (!compositeBytesOut.empty() && compositeData == nullptr)) {
        FreeData();
        result = kNoMemory;
        return false;
    }
    // The counts must be set before handOver, which reads them to fill the request.
    mainBytes = int32_t(mainBytesOut.size());
    compositeBytes = int32_t(compositeBytesOut.size());
    handOver();
    return true;
}

// Returns false only when the manager or its entry is missing; the maker's own verdict is left in
// result.
bool CSymbolSizeCalc::Generate(SizeRequest& r, int32_t* width, int32_t* height) {
    Manager manager(managerPath);
    auto make = manager.Entry<MakeBarcodeEXFn>(1);
    if (make == nullptr) {
        result = kSizeNoManager;
        return false;
    }
    int32_t out = 0;
    char16_t* image = nullptr;
    result = make(type, r.request, width, height, &out, &image, 0, kitPath, makerPath);
    // The call is repeated once with the width and height as the first call left them. The first
    // image is released beforehand, because the second call writes to the same pointer.
    if (result == kBarcodeResized) {
        SysFreeString(image);
        image = nullptr;
        result = make(type, r.request, width, height, &out, &image, 0, kitPath, makerPath);
    }
    // SysFreeString accepts null, so no test is needed when no image was made.
    SysFreeString(image);
    // The request's image is global memory and has a separate release; nothing else here frees it,
    // not even the SizeRequest destructor.
    if (r.request->image != nullptr) {
        GlobalFree(r.request->image);
        r.request->image = nullptr;
    }
    return true;
}

void CSymbolSizeCalc::ShowResults() {
    // Stay empty unless result is 0, which blanks the nine fields after a failure.
    std::u16string texts[9];
    if (result == 0) {
        const bool metric = settings != nullptr && settings->IsMetric() != 0;
        WCHAR number[32] = {};
        // A module of 5 dots is shown as 6 for 360x180 and as 5 for the other two resolutions.
        SafeFormatW(number, 32, u"%d", EvenModule(module));
        texts[0] = reinterpret_cast<const char16_t*>(number);
        SafeFormatW(number, 32, u"%d", module);
        texts[3] = texts[6] = reinterpret_cast<const char16_t*>(number);
        for (int i = 0; i < 3; ++i) {
            // Text groups of three meet size pairs: for i = 1, texts 4 and 5 take sizes 2 and 3,
            // the width and height at 360x360.
            texts[i * 3 + 1] = FormatSize(sizes[i * 2], metric);
            texts[i * 3 + 2] = FormatSize(sizes[i * 2 + 1], metric);
        }
    }
    SizeTexts shown;
    // These pointers borrow from the strings above, which must outlive the call below. The setter
    // is made, run and destroyed within that call, so nothing refers to them afterwards.
    for (int i = 0; i < 9; ++i)
        shown.text[i] = reinterpret_cast<const WCHAR*>(texts[i].c_str());
    CreateSymbolSizeSet(*this, shown);
}

} // namespace barcode
