#include "job_context.h"

#include "bitmap_holders.h"
#include "job_log.h"
#include "page_renderer.h"
#include "sheet_driver.h"
#include "vkr/win/memory.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr uint16_t kHelperKey = 112;
constexpr uint16_t kUiKey = 35;
constexpr size_t kRendererHeapStart = 688;
constexpr size_t kBitmapHeapStart = 4088;
constexpr size_t kObjectHeapStart = 1 << 20;
constexpr uint16_t kLargestSecondPart = kJobRecordLargest - kJobRecordFixedPart;

constexpr uint32_t kFourUpOrders[3][4] = {{0, 2, 1, 3}, {2, 0, 3, 1}, {2, 3, 0, 1}};

// Flags that follow one bit of the record, the caller or the printer record.
enum class BitSource { Caller, JobOptions, Decoration, OutputBits, PrinterInfo };
struct BitRule {
    BitSource source;
    uint32_t mask;
    uint32_t jobFlag;
    uint32_t optionFlag;
};
constexpr BitRule kBitRules[] = {
    {BitSource::Caller, 0x1, 0, kOptCaller1},
    {BitSource::Caller, 0x2, 0, kOptCaller2},
    {BitSource::Caller, 0x4, 0, kOptCaller4},
    {BitSource::Caller, 0x8, 0, kOptCaller8},
    {BitSource::Caller, 0x10, 0, kOptCaller10},
    {BitSource::Caller, 0x20, 0, kOptCaller20},
    {BitSource::Caller, 0x40, 0, kOptCaller40},
    {BitSource::JobOptions, kOptionLabelSheet, kJobLabelSheet, 0},
    {BitSource::JobOptions, kOptionJobFlag800000, kJobOption8, 0},
    {BitSource::JobOptions, kOptionCorrection, kJobCorrection, kOptCorrection | kOptPerImageCorrection},
    {BitSource::JobOptions, kOptionOptionFlag2000, 0, kOptRecord200000},
    {BitSource::Decoration, 0x1, kJobDecoration0, 0},
    {BitSource::Decoration, 0x4, 0, kOptCropMarks},
    {BitSource::OutputBits, 0x8, kJobBlackOnly, 0},
    {BitSource::PrinterInfo, 0x1, 0, kOptPrinterInfo},
};

uint32_t sourceWord(const JobContext* job, BitSource s, uint32_t caller) {
    switch (s) {
    case BitSource::Caller:
        return caller;
    case BitSource::JobOptions:
        return job->record.jobOptions;
    case BitSource::Decoration:
        return job->record.decorationBits;
    case BitSource::OutputBits:
        return job->record.outputBits;
    case BitSource::PrinterInfo:
        return job->printerInfo->flags;
    }
    return 0;
}

int16_t swapOrientation(int16_t o) {
    return o == 1 ? 2 : 1;
}

int32_t toPixels(int64_t v, uint32_t resolution) {
    return static_cast<int32_t>(v * resolution / 360);
}

// A string field of fixed width, terminated for use.
template <size_t N> std::u16string fieldText(const WCHAR (&field)[N]) {
    size_t n = 0;
    while (n < N && field[n])
        ++n;
    return std::u16string(field, n);
}

bool isBareFileName(std::u16string_view v) {
    return !v.empty() && v.find_first_of(u"\\/:") == std::u16string_view::npos &&
           v.find(u"..") == std::u16string_view::npos;
}

void* heapPrefixedAlloc(HANDLE heap, size_t size) {
    if (!heap)
        return nullptr;
    auto* p = static_cast<uint8_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, size + 8));
    if (!p)
        return nullptr;
    std::memcpy(p, &heap, sizeof heap);
    return p + 8;
}

bool recordUsable(const JobRecord* r, const PrinterInfoRecord* info) {
    if (!info || r->secondPartSize > kLargestSecondPart)
        return false;
    // Sizes and resolutions become divisors later on.
    return r->sheetWidth && r->sheetHeight && r->logicalWidth && r->logicalHeight && r->resolutionX &&
           r->resolutionY;
}

void destroyHeaps(JobContext* job) {
    for (HANDLE* h : {&job->rendererHeap, &job->objectHeap, &job->bitmapHeap}) {
        if (*h)
            HeapDestroy(*h);
        *h = nullptr;
    }
}

bool loadHelper(JobContext* job) {
    WCHAR path[260] = {};
    if (!job::GetDriverModulePath(kHelperKey, path, job->record.driverDataFile) || !path[0])
        return false;
    job->helperModule = LoadLibraryW(path);
    if (!job->helperModule)
        return false;
    job->helper.open =
        reinterpret_cast<job::HelperRegOpen>(GetProcAddress(job->helperModule, MAKEINTRESOURCEA(4)));
    job->helper.query =
        reinterpret_cast<job::HelperRegQuery>(GetProcAddress(job->helperModule, MAKEINTRESOURCEA(11)));
    job->helper.close =
        reinterpret_cast<job::HelperRegClose>(GetProcAddress(job->helperModule, MAKEINTRESOURCEA(7)));
    return job->helper.open && job->helper.query && job->helper.close;
}

void placeAtStart(JobContext* job) {
    JobRecord& r = job->record;
    if (r.layoutFlags & kLayoutImposition) {
        if (r.layoutFlags & kLayoutFrame)
            job->jobFlags |= kJobFrame;
        if (r.imposition != 3) {
            r.orientation = swapOrientation(r.orientation);
            std::swap(r.sheetWidth, r.sheetHeight);
            if (r.pageOrderMode == 2)
                r.pageOrder = 4;
        } else if (r.pageOrderMode == 2) {
            r.pageOrder = 0;
        }
    }
    if (r.cellCode == -4) {
        r.orientation = swapOrientation(r.orientation);
        std::swap(r.sheetWidth, r.sheetHeight);
    }
    if (r.layoutFlags & kLayoutSwapOrientation)
        r.orientation = swapOrientation(r.orientation);
}

void setFlags(JobContext* job, uint32_t caller) {
    JobRecord& r = job->record;
    for (const BitRule& rule : kBitRules) {
        if (sourceWord(job, rule.source, caller) & rule.mask) {
            job->jobFlags |= rule.jobFlag;
            job->optionFlags |= rule.optionFlag;
        }
    }
    bool labelMode = r.paperMode == 3;
    if (labelMode && (r.layoutFlags & kLayoutLabelGap) && (job->optionFlags & kOptCaller1)) {
        bool wanted = r.imposition == 2 ? r.twoUpSplit == 3 : r.gapDirection == 1;
        if (wanted != (r.orientation == 2))
            r.layoutFlags ^= kLayoutTurned;
    }
    switch (r.cellCode) {
    case -1:
        job->cellCount = 4;
        break;
    case -2:
        job->cellCount = 9;
        break;
    case -3:
        job->cellCount = 16;
        break;
    case -4:
        job->cellCount = 2;
        break;
    default:
        job->cellCount = 1;
        break;
    }
    if (r.pageOrderMode == 1)
        job->jobFlags |= kJobPageCalls;
    if (r.layoutFlags & kLayoutStamp) {
        job->jobFlags |= kJobStamp;
        if (r.jobFlagBits1388 & 0x1)
            job->jobFlags |= kJobStampBehind;
    }
    if (labelMode)
        job->jobFlags |= kJobLabelMode;
    if (r.correctionOn == 2) {
        job->jobFlags |= kJobCorrection;
        job->optionFlags |= kOptCorrection;
    }
}

typedef int32_t (*UiGetData2)(void* devmode, UiData2* out, LPCWSTR dataFile, LPCWSTR printer);
typedef int32_t (*UiGetData)(void* devmode, UiData2* out, LPCWSTR dataFile);
typedef int32_t (*UiGetIccName)(void* devmode, uint64_t value, LPWSTR out, uint32_t size, LPCWSTR name);

void fetchUiMargins(JobContext* job) {
    JobRecord& r = job->record;
    uint32_t o = r.jobOptions;
    bool wanted = ((o & kOptionMarginsB) && (r.layoutFlags & kLayoutUiMargins) && !(o & kOptionMarginsA)) ||
                  (o & kOptionLabelLength) || (r.featureBits & 0x1) || (o & kOptionLabelLength2);
    if (wanted)
        JobFetchUiMargins(job);
}

} // namespace

void JobFetchUiMargins(JobContext* job) {
    JobRecord& r = job->record;
    uint32_t o = r.jobOptions;
    WCHAR path[260] = {};
    if (!job::GetDriverModulePath(kUiKey, path, r.driverDataFile) || !path[0])
        return;
    HMODULE ui = LoadLibraryW(path);
    if (!ui)
        return;
    UiData2 data = {};
    int32_t ok = 0;
    WCHAR dataFile[261] = {}, printer[261] = {};
    std::memcpy(dataFile, r.driverDataFile, sizeof r.driverDataFile);
    std::memcpy(printer, r.printerName, sizeof r.printerName);
    if (auto get2 = reinterpret_cast<UiGetData2>(GetProcAddress(ui, "DRVUIGetUIData2")))
        ok = get2(job->devmode, &data, dataFile, printer);
    else if (auto get = reinterpret_cast<UiGetData>(GetProcAddress(ui, "DRVUIGetUIData")))
        ok = get(job->devmode, &data, dataFile);
    if (ok) {
        int32_t* m = job->uiMargins;
        m[0] = toPixels(data.m0, r.resolutionX);
        m[1] = toPixels(data.m1, r.resolutionX);
        m[2] = toPixels(data.m2, r.resolutionX);
        m[3] = toPixels(data.m3, r.resolutionX);
        if (data.hasLabel) {
            m[4] = toPixels(data.m4, r.resolutionX);
            m[5] = toPixels(data.m5, r.resolutionY);
        }
        uint32_t& length = r.orientation == 2 ? r.sheetWidth : r.sheetHeight;
        if ((o & kOptionLabelLength) && r.recordFlags)
            length = static_cast<uint32_t>(m[5]);
        else
            length -= static_cast<uint32_t>(m[3]);
    }
    FreeLibrary(ui);
}

namespace {

void buildTransforms(JobContext* job) {
    const JobRecord& r = job->record;
    // Record order is transforms 1, 3, 2; the context keeps 1, 2, 3.
    constexpr struct {
        uint8_t bit;
        int recordIndex;
        int contextIndex;
    } kTransforms[] = {{0x08, 0, 0}, {0x10, 1, 2}, {0x20, 2, 1}};
    for (const auto& t : kTransforms) {
        if (!(r.transformBits & t.bit))
            continue;
        std::u16string src = fieldText(r.sourceProfile[t.recordIndex]);
        std::u16string dst = fieldText(r.destinationProfile[t.recordIndex]);
        job->transforms[t.contextIndex] =
            CreateJobTransform(job, src.c_str(), dst.c_str(), r.intentCode[t.recordIndex]);
    }
}

PageRenderer* buildRenderer(JobContext* job, uint32_t slot, uint8_t* block, int32_t size, LPCWSTR path,
                            int32_t lastCopy) {
    auto* r = static_cast<PageRenderer*>(JobRendererAlloc(job));
    if (r)
        PageRenderer_Create(r, job, block, size, path, lastCopy, &job->spoolStores[slot], nullptr);
    job->renderers[slot] = r;
    return r;
}

void dropRenderer(JobContext* job, uint32_t slot) {
    if (PageRenderer* r = job->renderers[slot]) {
        PageRenderer_Release(r);
        JobHeapFree(r);
        job->renderers[slot] = nullptr;
    }
}

void finishJob(JobContext* job) {
    for (uint32_t i = 0; i < 4; ++i)
        dropRenderer(job, i);
    // Holders live in the bitmap heap, so the table goes before the heaps.
    FreeBitmapTable(job->bitmapTable);
    job->bitmapTable = nullptr;
    destroyHeaps(job);
    for (HTRANSFORM& t : job->transforms) {
        if (t)
            DeleteColorTransform(t);
        t = nullptr;
    }
    if (job->helperModule)
        FreeLibrary(job->helperModule);
    GlobalFree(job);
}

} // namespace

void* JobObjectAlloc(size_t size, JobContext* job) {
    if (!job)
        return nullptr;
    if (job->rendererHeap)
        HeapCompact(job->rendererHeap, 0);
    return heapPrefixedAlloc(job->objectHeap, size);
}

void* JobRendererAlloc(JobContext* job) {
    if (!job || !job->rendererHeap)
        return nullptr;
    HeapCompact(job->rendererHeap, 0);
    return heapPrefixedAlloc(job->rendererHeap, sizeof(PageRenderer));
}

void JobHeapFree(void* block) {
    if (!block)
        return;
    auto* p = static_cast<uint8_t*>(block) - 8;
    HANDLE heap;
    std::memcpy(&heap, p, sizeof heap);
    HeapFree(heap, 0, p);
}

int32_t ReadBandModeSetting(const JobContext* job) {
    if (!job || (job->jobFlags & kJobLabelSheet))
        return 1;
    std::u16string path = u"SOFTWARE\\Orvex\\PRINTER\\";
    path += fieldText(job->record.bandModeKey);
    if (path.size() >= 260)
        return 1;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD size = 0, type = 0;
        bool off = false;
        if (RegQueryValueExW(key, u"PMFlag", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 0) {
            std::u16string buffer((size + 1) / 2, u'\0');
            auto* bytes = reinterpret_cast<BYTE*>(buffer.data());
            if (RegQueryValueExW(key, u"PMFlag", nullptr, &type, bytes, &size) == ERROR_SUCCESS && size > 0)
                off = (bytes[0] & 0x4) != 0;
        }
        RegCloseKey(key);
        if (off)
            return 0;
    }
    return (job->record.featureBits & 0x200) ? 0 : 1;
}

HPROFILE OpenProfileInColorDirectory(LPCWSTR fileName) {
    if (!fileName || !isBareFileName(fileName))
        return nullptr;
    WCHAR dir[MAX_PATH] = {};
    DWORD size = sizeof dir;
    if (!GetColorDirectoryW(nullptr, dir, &size))
        return nullptr;
    WCHAR joined[MAX_PATH] = {};
    if (FAILED(StringCchPrintfW(joined, MAX_PATH, u"%s\\%s", dir, fileName)))
        return nullptr;
    WCHAR longPath[MAX_PATH] = {};
    DWORD n = GetLongPathNameW(joined, longPath, MAX_PATH);
    if (!n || n >= MAX_PATH)
        return nullptr;
    PROFILE p = {PROFILE_FILENAME, longPath, static_cast<DWORD>((n + 1) * sizeof(WCHAR))};
    HPROFILE h = OpenColorProfileW(&p, PROFILE_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (!h)
        return nullptr;
    BOOL valid = FALSE;
    if (!IsColorProfileValid(h, &valid) || !valid) {
        CloseColorProfile(h);
        return nullptr;
    }
    return h;
}

HPROFILE ResolveJobProfile(const JobContext* job, LPCWSTR name) {
    if (!job || !name)
        return nullptr;
    std::u16string_view n(name);
    if (!n.starts_with(u"QCFN") || n.find(u'.') != std::u16string_view::npos)
        return OpenProfileInColorDirectory(name);
    WCHAR path[260] = {};
    if (!job::GetDriverModulePath(kUiKey, path, job->record.driverDataFile) || !path[0])
        return nullptr;
    HMODULE ui = LoadLibraryW(path);
    if (!ui)
        return nullptr;
    HPROFILE h = nullptr;
    if (auto get = reinterpret_cast<UiGetIccName>(GetProcAddress(ui, "DRVUIGetICCName"))) {
        WCHAR file[260] = {};
        int32_t ok = get(job->devmode, job->record.iccNameValue, file, 260, name);
        FreeLibrary(ui);
        file[259] = 0;
        if (ok)
            h = OpenProfileInColorDirectory(file);
    } else {
        FreeLibrary(ui);
    }
    return h;
}

HTRANSFORM CreateJobTransform(const JobContext* job, LPCWSTR source, LPCWSTR destination, uint32_t intent) {
    HPROFILE profiles[2] = {ResolveJobProfile(job, source), ResolveJobProfile(job, destination)};
    constexpr DWORD kIntents[] = {INTENT_SATURATION, INTENT_PERCEPTUAL, INTENT_RELATIVE_COLORIMETRIC,
                                  INTENT_ABSOLUTE_COLORIMETRIC};
    HTRANSFORM t = nullptr;
    if (profiles[0] && profiles[1] && intent >= 1 && intent <= 4) {
        DWORD intents[2] = {kIntents[intent - 1], kIntents[intent - 1]};
        t = CreateMultiProfileTransform(profiles, 2, intents, 2, BEST_MODE | ENABLE_GAMUT_CHECKING,
                                        INDEX_DONT_CARE);
    }
    for (HPROFILE p : profiles) {
        if (p)
            CloseColorProfile(p);
    }
    return t;
}

int32_t ReadPreviewCommand(const PrinterInfoRecord* info) {
    return ReadPreviewCommandState(info, nullptr);
}

int32_t ReadPreviewCommandState(const PrinterInfoRecord* info, bool* abandoned) {
    if (abandoned)
        *abandoned = false;
    if (!info || !info->previewMapping || !info->previewMutex)
        return -1;
    DWORD w = WaitForSingleObject(info->previewMutex, 0);
    if (w == WAIT_ABANDONED && abandoned)
        *abandoned = true;
    if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED)
        return -1;
    int32_t command = -1;
    if (void* view = MapViewOfFile(info->previewMapping, FILE_MAP_READ, 0, 0, 60)) {
        std::memcpy(&command, static_cast<uint8_t*>(view) + 44, 4);
        UnmapViewOfFile(view);
    }
    ReleaseMutex(info->previewMutex);
    return command;
}

void WritePreviewProgress(const PrinterInfoRecord* info, int32_t done, int32_t total) {
    if (!info || !info->previewMapping)
        return;
    if (void* view = MapViewOfFile(info->previewMapping, FILE_MAP_WRITE, 0, 0, 60)) {
        std::memcpy(static_cast<uint8_t*>(view) + 36, &done, 4);
        std::memcpy(static_cast<uint8_t*>(view) + 40, &total, 4);
        UnmapViewOfFile(view);
    }
}

uint32_t PagesPerSheet(const JobContext* job) {
    return job->record.imposition == 3 ? 4 : 2;
}

uint32_t ImpositionSlot(const JobContext* job, uint32_t k) {
    int16_t order = job->record.pageOrder;
    if (PagesPerSheet(job) == 4) {
        if (order == 0 || order == 1)
            return kFourUpOrders[order][k];
        if (order == 3)
            return kFourUpOrders[2][k];
        return k;
    }
    return order == 5 ? 1 - k : k;
}

JobContext* JobStart(const JobRecord* record, void* devmode, PrintObject* out, PrinterInfoRecord* info,
                     uint32_t flags) {
    if (!record || !recordUsable(record, info))
        return nullptr;
    auto* job = static_cast<JobContext*>(GlobalAlloc(GPTR, sizeof(JobContext)));
    if (!job)
        return nullptr;
    job->printerInfo = info;
    job->noHandOver = info->handOverWord == 0 ? 1 : 0;
    std::memcpy(&job->record, record, kJobRecordFixedPart + record->secondPartSize);
    auto fail = [job] {
        destroyHeaps(job);
        if (job->helperModule)
            FreeLibrary(job->helperModule);
        GlobalFree(job);
        return nullptr;
    };
    job->rendererHeap = HeapCreate(0, kRendererHeapStart, 0);
    job->bitmapHeap = HeapCreate(0, kBitmapHeapStart, 0);
    if (!job->rendererHeap || !job->bitmapHeap)
        return fail();
    job->devmode = devmode;
    if (!loadHelper(job))
        return fail();
    job->printObject = out;
    placeAtStart(job);
    setFlags(job, flags);
    if (devmode && ReadBandModeSetting(job))
        job->jobFlags |= kJobBandMode;
    if (!(job->jobFlags & kJobBandMode)) {
        job->objectHeap = HeapCreate(0, kObjectHeapStart, 0);
        if (!job->objectHeap)
            return fail();
    }
    job->currentOutput = -1;
    fetchUiMargins(job);
    buildTransforms(job);
    return job;
}

int32_t JobSendPage(JobContext* job, uint8_t* block, int32_t size, LPCWSTR path, int32_t lastCopy,
                    uint32_t mask, PageInfoRecord* info) {
    job->pageCount += 1;
    job->pageInfo = info;
    job->currentSlot = 0;
    SheetDriver& driver = CurrentSheetDriver();
    const JobRecord& rec = job->record;
    int32_t r = 1;
    if (rec.layoutFlags & kLayoutImposition) {
        uint32_t p = PagesPerSheet(job);
        uint32_t k = (job->pageCount - 1) % p;
        uint32_t slot = ImpositionSlot(job, k);
        dropRenderer(job, slot);
        buildRenderer(job, slot, block, size, path, lastCopy);
        job->currentSlot = slot;
        r = k == p - 1 ? driver.RenderSheet(job, p, 0, -1) : 1;
    } else if (job->jobFlags & kJobLabelSheet) {
        uint32_t n = job->cellCount;
        bool down = rec.layoutFlags & kLayoutDescending;
        // The renderer serves every cell, so its last-copy flag follows the cell being played: only the
        // last set cell of the run may let it delete the page's temporary image files.
        int32_t lastSet = -1;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t cell = down ? n - 1 - i : i;
            if (mask & (1u << cell))
                lastSet = static_cast<int32_t>(cell);
        }
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t cell = down ? n - 1 - i : i;
            if (!(mask & (1u << cell)))
                continue;
            if (!job->renderers[0])
                buildRenderer(job, 0, block, size, path, lastCopy);
            if (lastCopy == 1 && job->renderers[0])
                PageRenderer_SetLastCopy(job->renderers[0], static_cast<int32_t>(cell) == lastSet);
            r = driver.RenderSheet(job, 1, cell, -1);
            if (!r)
                break;
        }
        dropRenderer(job, 0);
    } else {
        dropRenderer(job, 0);
        buildRenderer(job, 0, block, size, path, lastCopy);
        if (rec.twoPassBits & ((1u << 5) | (1u << 10))) {
            r = driver.RenderSheet(job, 1, 0, 0);
            if (r)
                r = driver.RenderSheet(job, 1, 0, 1);
            dropRenderer(job, 0);
        } else {
            r = driver.RenderSheet(job, 1, 0, -1);
        }
    }
    WriteLogLine(&job->record.log, u"JBC", u"JCSP", u"Success=%d,Page=%d", r,
                 static_cast<int>(job->pageCount));
    return r;
}

int32_t FlushPartialSheet(JobContext* job) {
    if (!(job->record.layoutFlags & kLayoutImposition))
        return 1;
    uint32_t p = PagesPerSheet(job);
    uint32_t k = (job->pageCount - 1) % p;
    job->currentSlot = ImpositionSlot(job, k);
    return k != p - 1 ? CurrentSheetDriver().RenderSheet(job, p, 0, -1) : 1;
}

int32_t JobAbort(JobContext* job) {
    int32_t r = FlushPartialSheet(job);
    CurrentSheetDriver().ResetOutputTables(job, 2);
    finishJob(job);
    return r;
}

int32_t JobEnd(JobContext* job) {
    if (job->pageError & kPageErrorSheet)
        return JobAbort(job);
    int32_t r = FlushPartialSheet(job);
    CurrentSheetDriver().ResetOutputTables(job, 1);
    finishJob(job);
    return r;
}
