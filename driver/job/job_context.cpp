/*
 * Helpers around one print job, most of them working on a JobContext and the record inside it.
 * They take margins and profile names from the driver's UI module, which is loaded for the call
 * and freed again, and hand out heap blocks that remember their own heap. Colour transforms are
 * built by resolving two profile names, opening the files and closing them again. The rest reads
 * the band mode from the registry, exchanges command and progress with the preview through shared
 * memory, and places pages on a sheet.
 */
#include "job_context.h"

#include "vkr/win/memory.h"

#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr uint16_t kUiKey = 35;

// Row 0 serves page order 0, row 1 order 1 and row 2 order 3. Under order 1, k = 0, 1, 2, 3 goes
// to slots 2, 0, 3, 1.
constexpr uint32_t kFourUpOrders[3][4] = {{0, 2, 1, 3}, {2, 0, 3, 1}, {2, 3, 0, 1}};

// Converts 1/360 inch to pixels, multiplying in 64 bits before the division so that nothing is
// lost early: 180 at 600 dpi is 180 * 600 / 360 = 300.
int32_t toPixels(int64_t v, uint32_t resolution) {
    return static_cast<int32_t>(v * resolution / 360);
}

// Refuses separators, colons and double dots, so a name joined to the colour directory can't lead
// out of it.
bool isBareFileName(std::u16string_view v) {
    return !v.empty() && v.find_first_of(u"\\/:") == std::u16string_view::npos &&
           v.find(u"..") == std::u16string_view::npos;
}

// Puts the heap handle into 8 bytes in front of the block, where JobHeapFree finds it. The
// caller's memory starts zeroed.
void* heapPrefixedAlloc(HANDLE heap, size_t size) {
    if (!heap)
        return nullptr;
    auto* p = static_cast<uint8_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, size + 8));
    if (!p)
        return nullptr;
    std::memcpy(p, &heap, sizeof heap);
    return p + 8;
}

typedef int32_t (*UiGetData2)(void* devmode, UiData2* out, LPCWSTR dataFile, LPCWSTR printer);
typedef int32_t (*UiGetData)(void* devmode, UiData2* out, LPCWSTR dataFile);
typedef int32_t (*UiGetIccName)(void* devmode, uint64_t value, LPWSTR out, uint32_t size, LPCWSTR name);

} // namespace

// Call it once per job: without a label length it takes m[3] off the sheet length each time it
// runs. If the module or its export can't be had, the job stays unchanged.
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
    // The export that also takes the printer name is preferred. Because data starts zeroed,
    // hasLabel stays 0 if the older one doesn't set it.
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
        // The length to adjust is the sheet's width in orientation 2 and its height otherwise.
        uint32_t& length = r.orientation == 2 ? r.sheetWidth : r.sheetHeight;
        if ((o & kOptionLabelLength) && r.recordFlags)
            length = static_cast<uint32_t>(m[5]);
        else
            length -= static_cast<uint32_t>(m[3]);
    }
    FreeLibrary(ui);
}

void* JobObjectAlloc(size_t size, JobContext* job) {
    if (!job)
        return nullptr;
    if (job->rendererHeap)
        HeapCompact(job->rendererHeap, 0);
    return heapPrefixedAlloc(job->objectHeap, size);
}

void* JobRendererBlockAlloc(JobContext* job, size_t size) {
    if (!job || !job->rendererHeap)
        return nullptr;
    HeapCompact(job->rendererHeap, 0);
    return heapPrefixedAlloc(job->rendererHeap, size);
}

// Accepts null or a pointer from the allocators above, and nothing else, since it reads the heap
// from the 8 bytes before it. Blocks have to be freed while their heap still exists.
void JobHeapFree(void* block) {
    if (!block)
        return;
    auto* p = static_cast<uint8_t*>(block) - 8;
    HANDLE heap;
    std::memcpy(&heap, p, sizeof heap);
    HeapFree(heap, 0, p);
}

// Gives 1 unless something switches the mode off: bit 0x4 in the first byte of PMFlag, or else
// feature bit 0x200. A PMFlag of 5 gives 0 at once, while 3 or a missing value leaves the decision
// to the feature bit. Label sheets always get 1.
int32_t ReadBandModeSetting(const JobContext* job) {
    if (!job || (job->jobFlags & kJobLabelSheet))
        return 1;
    std::u16string path = u"SOFTWARE\\Orvex\\PRINTER\\";
    path += JobFieldText(job->record.bandModeKey);
    if (path.size() >= 260)
        return 1;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD size = 0, type = 0;
        bool off = false;
        if (RegQueryValueExW(key, u"PMFlag", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 0) {
            // Rounds an odd byte count up to whole characters, so 5 bytes get 3 units and the
            // second query fits.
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
    // Zero means failure, for instance a file that doesn't exist; MAX_PATH or more means the
    // buffer was too small.
    if (!n || n >= MAX_PATH)
        return nullptr;
    // The size is in bytes and includes the terminator: 40 characters make 82.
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

// Only a name that starts with QCFN and has no dot goes through the UI module; others are opened
// as files directly. The module's answer passes the same bare-name check. The caller closes the
// returned profile.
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

// Intents 1 to 4 pick saturation, perceptual, relative and absolute colorimetric; any other value
// gives null. The profiles are closed on every path, and the caller owns the transform.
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
    // A timeout of 0 keeps the job from ever waiting for the preview; a busy mutex simply reads as
    // -1.
    DWORD w = WaitForSingleObject(info->previewMutex, 0);
    if (w == WAIT_ABANDONED && abandoned)
        *abandoned = true;
    // An abandoned mutex is owned after the wait as well, so it is read and released like a normal
    // one.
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
    // The counts go to bytes 36 and 40, right before the command that is read at 44.
    if (void* view = MapViewOfFile(info->previewMapping, FILE_MAP_WRITE, 0, 0, 60)) {
        std::memcpy(static_cast<uint8_t*>(view) + 36, &done, 4);
        std::memcpy(static_cast<uint8_t*>(view) + 40, &total, 4);
        UnmapViewOfFile(view);
    }
}

uint32_t PagesPerSheet(const JobContext* job) {
    return job->record.imposition == 3 ? 4 : 2;
}

// k must be below PagesPerSheet. Two-up swaps the pages only for order 5, where 0 goes to 1 and 1
// to 0; four-up keeps k for orders without a row.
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
