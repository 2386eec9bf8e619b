// The preview handle: page index file, job data of the first page, per-page header settings.
#include "preview.h"

#include "page_layout.h"
#include "page_renderer.h"
#include "spool_format.h"
#include "spool_store.h"

#include <winspool.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr WCHAR kIndexSignature[] = u"OrvexPrintDriver";
// Sixteen UTF-16 characters fill the 32 bytes, so the terminator is not written and page records
// start at offset 32.
constexpr DWORD kSignatureBytes = 32;
constexpr size_t kJobDataRecordStart = 32;
// The devmode sits behind room for the largest record, so its offset does not depend on how long
// the stored record is.
constexpr size_t kJobDataDevmodeStart = kJobDataRecordStart + kJobRecordLargest;
constexpr size_t kJobDataRecordSize = 2130;

constexpr uint16_t kLayoutBlankCheck = 0x4;
constexpr uint16_t kLayoutTurn = 0x8;
constexpr uint16_t kLayoutFlipJob = 0x40;
constexpr uint16_t kLayoutBindSwap = 0x2000;
constexpr uint32_t kOptionDuplex = 0x800000;

using U16 = std::u16string;

// Keeps the trailing separator, so a file name can be appended directly; a path without a
// separator gives an empty folder.
U16 folderOf(LPCWSTR path) {
    U16 p(path);
    size_t cut = p.find_last_of(u"\\/");
    return cut == U16::npos ? U16() : p.substr(0, cut + 1);
}

U16 nameOf(LPCWSTR path) {
    U16 p(path);
    size_t cut = p.find_last_of(u"\\/");
    return cut == U16::npos ? p : p.substr(cut + 1);
}

// Folds A to Z only; other letters must match exactly. Sizes are compared first because this form
// of std::equal would read past a shorter b.
bool sameFolder(const U16& a, const U16& b) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

// A bare file name: no folder, drive or parent step, terminated within its field.
bool bareName(const WCHAR* field, size_t chars, U16* out) {
    size_t n = 0;
    while (n < chars && field[n])
        ++n;
    if (n == 0 || n == chars)
        return false;
    U16 s(field, n);
    // Callers append the name to the spool folder, and any of these would lead to a place outside
    // it.
    if (s == u"." || s == u".." || s.find_first_of(u"\\/:") != U16::npos)
        return false;
    *out = s;
    return true;
}

// Unlike bareName, this accepts a field without a terminator and then takes all of its characters.
U16 fieldString(const WCHAR* field, size_t chars) {
    size_t n = 0;
    while (n < chars && field[n])
        ++n;
    return U16(field, n);
}

// Seek and read are two steps on one file pointer, so users of the shared index handle must hold
// the analysis lock. A short read counts as failure, and offsets must stay below 2 GB because the
// seek distance is signed.
bool readAt(HANDLE f, DWORD offset, void* out, DWORD size) {
    DWORD got = 0;
    return SetFilePointer(f, static_cast<LONG>(offset), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
           ReadFile(f, out, size, &got, nullptr) && got == size;
}

bool writeAt(HANDLE f, DWORD offset, const void* in, DWORD size) {
    DWORD put = 0;
    return SetFilePointer(f, static_cast<LONG>(offset), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
           WriteFile(f, in, size, &put, nullptr) && put == size;
}

// Whole-file reads of outside files, refused when the size does not fit 32 bits.
bool readWhole(LPCWSTR path, std::vector<uint8_t>* out) {
    // Sharing write access lets the open succeed while another handle still has the file open for
    // writing.
    HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD high = 0;
    DWORD size = GetFileSize(f, &high);
    bool ok = size != INVALID_FILE_SIZE && high == 0;
    if (ok) {
        out->resize(size);
        ok = size == 0 || readAt(f, 0, out->data(), size);
    }
    CloseHandle(f);
    return ok;
}

// A spool file's header, read or changed in place; the renderer may hold the file open meanwhile.
class SpoolHeaderFile {
public:
    // Loads the header at once and closes a file too short to hold one, so ok() means that header
    // is filled. The name is joined to spoolFolder as it stands, which works because folderOf left
    // the separator there.
    SpoolHeaderFile(const JCPHandle* h, const U16& name) {
        U16 path = U16(h->spoolFolder) + name;
        file_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (file_ != INVALID_HANDLE_VALUE && !readAt(file_, 0, &header, sizeof header)) {
            CloseHandle(file_);
            file_ = INVALID_HANDLE_VALUE;
        }
    }
    ~SpoolHeaderFile() {
        if (file_ != INVALID_HANDLE_VALUE)
            CloseHandle(file_);
    }
    // A copy would close the same handle a second time.
    SpoolHeaderFile(const SpoolHeaderFile&) = delete;
    SpoolHeaderFile& operator=(const SpoolHeaderFile&) = delete;
    bool ok() const { return file_ != INVALID_HANDLE_VALUE; }
    // Rewrites only the header bytes at the start; the page data behind them stays as it is. Call
    // it only when ok() is true.
    bool save() { return writeAt(file_, 0, &header, sizeof header); }

    SpoolFileHeader header{};

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
};

// The page index; the caller holds the analysis lock. False when the file cannot be read.
bool readIndex(const JCPHandle* h, std::vector<JCPPageRecord>* out) {
    out->clear();
    HANDLE f = h->shared->indexFile;
    if (!f || f == INVALID_HANDLE_VALUE)
        return false;
    DWORD size = GetFileSize(f, nullptr);
    if (size == INVALID_FILE_SIZE || size < kSignatureBytes)
        return false;
    // Integer division drops an incomplete record at the end. A file holding just the signature
    // gives an empty list and still counts as read.
    size_t n = (size - kSignatureBytes) / sizeof(JCPPageRecord);
    out->resize(n);
    return n == 0 || readAt(f, kSignatureBytes, out->data(), static_cast<DWORD>(n * sizeof(JCPPageRecord)));
}

// Creates the index on first use, in the spool folder or, failing that, in the temporary or
// Windows folder. GetTempFileNameW with a zero number creates the empty file itself, which is why
// OPEN_EXISTING finds it. Share mode 0 keeps other opens out while the handle lives.
bool openIndex(JCPHandle* h) {
    JcpShared* s = h->shared;
    if (s->indexFile && s->indexFile != INVALID_HANDLE_VALUE)
        return true;
    WCHAR dir[260] = {};
    if (!GetTempFileNameW(h->spoolFolder, u"JCP", 0, s->indexName)) {
        DWORD n = GetTempPathW(260, dir);
        if (n == 0 || n >= 260)
            GetWindowsDirectoryW(dir, 260);
        if (!GetTempFileNameW(dir, u"JCP", 0, s->indexName))
            return false;
    }
    s->indexFile = CreateFileW(s->indexName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (s->indexFile == INVALID_HANDLE_VALUE) {
        s->indexFile = nullptr;
        return false;
    }
    if (GetFileSize(s->indexFile, nullptr) == 0 &&
        !writeAt(s->indexFile, 0, kIndexSignature, kSignatureBytes))
        return false;
    return true;
}

// Adds one record per page cell of a file. Page 5 with count 4 gives pages 5, 6, 7 and 8 under one
// name; if blank is set, all four carry 5. The records lie side by side, which JcpSheetPosition
// relies on to find a page's bit in the print mask.
bool appendRecords(JCPHandle* h, int32_t page, int32_t count, int32_t blank, const U16& name) {
    if (!openIndex(h))
        return false;
    HANDLE f = h->shared->indexFile;
    DWORD end = GetFileSize(f, nullptr);
    if (end == INVALID_FILE_SIZE)
        return false;
    for (int32_t i = 0; i < count; ++i) {
        JCPPageRecord rec{};
        rec.pageNumber = page + (blank ? 0 : i);
        rec.blank = blank;
        // At most 31 characters go into the zeroed record, which leaves a terminator in the field.
        std::copy_n(name.begin(), std::min<size_t>(name.size(), 31), rec.name);
        if (!writeAt(f, end + static_cast<DWORD>(i * sizeof rec), &rec, sizeof rec))
            return false;
    }
    return true;
}

// The result is at least 1 for any code, because 0 in filesPerSheet tells JcpAnalyzePage that the
// job data has not been taken yet.
int32_t filesPerSheetOf(uint16_t imposition) {
    switch (imposition) {
    case 0:
        return 1;
    case 1:
    case 2:
        return 2;
    case 3:
        return 4;
    default:
        return 1;
    }
}

// Code -4 gives 2, the one count for which startJob and JcpGetPageData treat orientation
// differently.
int32_t pagesPerFileOf(int16_t cellCode) {
    switch (cellCode) {
    case -1:
        return 4;
    case -2:
        return 9;
    case -3:
        return 16;
    case -4:
        return 2;
    default:
        return 1;
    }
}

// Margins from the UI module: printable offsets plus extra margins, and its page width.
void askUiMargins(JCPHandle* h) {
    JcpShared* s = h->shared;
    // The module stays loaded in the shared state, so duplicates reuse it and releaseShared
    // unloads it. When loading fails, the margins keep their earlier values.
    if (!s->uiModule)
        s->uiModule = LoadLibraryW(h->uiPath);
    if (!s->uiModule)
        return;
    using JobDataFn = int32_t (*)(void*, void*, LPCWSTR);
    // The two Ex exports are called with the same arguments and record, so the second can stand in
    // for the first.
    auto fn = reinterpret_cast<JobDataFn>(GetProcAddress(s->uiModule, "DRVUIGetJobDataEx2"));
    if (!fn)
        fn = reinterpret_cast<JobDataFn>(GetProcAddress(s->uiModule, "DRVUIGetJobDataEx"));
    if (fn) {
        std::vector<uint8_t> rec(kJobDataRecordSize, 0);
        const int32_t version = 1;
        std::memcpy(rec.data(), &version, 4);
        if (fn(h->job->devmode, rec.data(), h->job->record.printerName)) {
            int32_t a[4], b[4];
            // Four integers at byte 4 and four at 544 are added pairwise. The page width at 540
            // ends exactly where the second group starts.
            std::memcpy(a, rec.data() + 4, sizeof a);
            std::memcpy(b, rec.data() + 544, sizeof b);
            for (int i = 0; i < 4; ++i)
                h->margins[i] = a[i] + b[i];
            std::memcpy(&h->widthOverride, rec.data() + 540, 4);
        }
        // A call that reports failure ends here too; the older export serves only modules with
        // neither Ex name.
        return;
    }
    // This export writes straight into the margins and supplies no width, so widthOverride stays
    // unchanged.
    auto old = reinterpret_cast<JobDataFn>(GetProcAddress(s->uiModule, "DRVUIGetJobData"));
    if (old)
        old(h->job->devmode, h->margins, h->job->record.printerName);
}

// The job data file named by the first page: checked before anything is taken from it.
bool takeJobData(JCPHandle* h, const SpoolFileHeader& hd) {
    U16 name;
    // The devmode size must match the driver's exactly, since the block is later used as that
    // structure.
    if (!bareName(hd.jobDataFile, kSpoolNameChars, &name) || hd.devmodeSize != kJcpDriverDevmodeSize)
        return false;
    std::vector<uint8_t> data;
    U16 path = U16(h->spoolFolder) + name;
    // The file must reach to the end of the devmode, or the copy from its fixed offset would run
    // past the buffer.
    if (!readWhole(path.c_str(), &data) || data.size() < kJobDataDevmodeStart + hd.devmodeSize)
        return false;
    JobRecord rec;
    std::memcpy(&rec, data.data() + kJobDataRecordStart, sizeof rec);
    // The variable part may take only what the fixed part leaves of the largest record.
    if (rec.secondPartSize > kJobRecordLargest - kJobRecordFixedPart)
        return false;
    // Nothing in the handle has changed up to here, so a refusal leaves it as it was. The block
    // belongs to shared->privateData and is freed by releaseShared; job->devmode only points at
    // it, in duplicates as well.
    void* devmode = GlobalAlloc(GPTR, hd.devmodeSize);
    if (!devmode)
        return false;
    std::memcpy(devmode, data.data() + kJobDataDevmodeStart, hd.devmodeSize);
    h->job->record = rec;
    h->job->devmode = devmode;
    h->shared->privateData = devmode;
    return true;
}

// Runs once, right after takeJobData, and derives the handle's layout values from the record.
// Setting filesPerSheet above zero also marks the job as started. The margins must be fetched
// before the quarter turn, which reorders them.
void startJob(JCPHandle* h) {
    JobRecord& r = h->job->record;
    h->filesPerSheet = filesPerSheetOf(r.imposition);
    h->pagesPerFile = pagesPerFileOf(r.cellCode);
    askUiMargins(h);
    // Works on a copy, so the record keeps its value for the flip further down. Orientation 1 with
    // kLayoutTurn and imposition 0 becomes 2; if a file also holds two pages, it goes back to 1.
    int16_t o = r.orientation;
    auto flip = [](int16_t v) { return static_cast<int16_t>(v == 1 ? 2 : 1); };
    if ((r.layoutFlags & kLayoutTurn) && r.imposition != 3)
        o = flip(o);
    if (h->pagesPerFile == 2) {
        o = flip(o);
        // A quarter turn: the top margin becomes the left one.
        int32_t m[4] = {h->margins[1], h->margins[2], h->margins[3], h->margins[0]};
        // Margins 10, 20, 30, 40 become 20, 30, 40, 10.
        std::copy_n(m, 4, h->margins);
    }
    // Stored before the record is flipped, so h->orientation and record.orientation can differ;
    // PageRenderer_Create reads the record's value.
    h->orientation = o;
    if (r.layoutFlags & kLayoutFlipJob)
        r.orientation = flip(r.orientation);
    // A label length comes from the UI module the job's driver data file names, as when printing.
    if (((r.jobOptions & (kOptionLabelLength | kOptionLabelLength2)) || (r.featureBits & 0x1)) &&
        JcpTrustedDataFile(r))
        JobFetchUiMargins(h->job);
}

// First named record of the index, the one reads take their values from.
bool firstNamed(const std::vector<JCPPageRecord>& idx, U16* name) {
    for (const JCPPageRecord& rec : idx) {
        U16 n = fieldString(rec.name, 32);
        if (!n.empty()) {
            *name = n;
            return true;
        }
    }
    return false;
}

// A file with several pages has several records; listing it once means a header change is applied
// and saved once.
std::vector<U16> namedFiles(const std::vector<JCPPageRecord>& idx) {
    std::vector<U16> out;
    for (const JCPPageRecord& rec : idx) {
        U16 n = fieldString(rec.name, 32);
        if (!n.empty() && std::find(out.begin(), out.end(), n) == out.end())
            out.push_back(n);
    }
    return out;
}

// The named records of a page.
std::vector<size_t> pageRecords(const std::vector<JCPPageRecord>& idx, int32_t page) {
    std::vector<size_t> out;
    for (size_t i = 0; i < idx.size(); ++i)
        if (idx[i].pageNumber == page && idx[i].name[0])
            out.push_back(i);
    return out;
}

uint32_t sheetPosition(const std::vector<JCPPageRecord>& idx, size_t i) {
    return JcpSheetPosition(idx, i);
}

void releaseShared(JcpShared* s) {
    // fetch_sub returns the count before the subtraction, so 1 means the caller held the last
    // reference. Until then the modules, index, devmode and locks stay alive for the other
    // handles.
    if (s->refs.fetch_sub(1) != 1)
        return;
    if (s->uiModule)
        FreeLibrary(s->uiModule);
    if (s->renderModule)
        FreeLibrary(s->renderModule);
    if (s->indexFile && s->indexFile != INVALID_HANDLE_VALUE) {
        // The index was opened without sharing, so it must be closed before DeleteFileW can remove
        // it.
        CloseHandle(s->indexFile);
        DeleteFileW(s->indexName);
    }
    if (s->privateData)
        GlobalFree(s->privateData);
    for (CRITICAL_SECTION* cs : {s->analysisLock, s->geometryLock}) {
        if (cs) {
            DeleteCriticalSection(cs);
            GlobalFree(cs);
        }
    }
    delete s;
}

// Destroying a heap frees every block in it, so pointers into these heaps end here. The devmode is
// left alone, as it belongs to the shared state.
void freeJobContext(JobContext* job) {
    if (!job)
        return;
    for (HANDLE* heap : {&job->rendererHeap, &job->objectHeap, &job->bitmapHeap})
        if (*heap)
            HeapDestroy(*heap);
    GlobalFree(job);
}

// May fail with one heap already made; callers then clean up through freeJobContext. objectHeap
// must be cleared because a duplicate's context starts as a byte copy, and keeping the source's
// heap would destroy it twice.
bool createHeaps(JobContext* job) {
    job->rendererHeap = HeapCreate(0, 688, 0);
    job->bitmapHeap = HeapCreate(0, 4088, 0);
    job->objectHeap = nullptr;
    return job->rendererHeap && job->bitmapHeap;
}

} // namespace

// Builds an empty handle around the UI module path found in the item; the item must be readable
// for 260 characters from kJcpUiPathOffset. The job itself is read later, when JcpAnalyzePage gets
// its first page.
JCPHandle* JcpInit(const uint8_t* item) {
    if (!item)
        return nullptr;
    WCHAR path[260] = {};
    std::memcpy(path, item + kJcpUiPathOffset, sizeof path);
    size_t n = 0;
    while (n < 260 && path[n])
        ++n;
    // Reaching 260 means that no terminator was found.
    if (n > 259)
        return nullptr;
    // Zeroed memory lets JcpFree run on a half-built handle, since it skips null pointers, and
    // leaves filesPerSheet at 0.
    auto* h = static_cast<JCPHandle*>(GlobalAlloc(GPTR, sizeof(JCPHandle)));
    if (!h)
        return nullptr;
    std::copy_n(path, n, h->uiPath);
    h->shared = new (std::nothrow) JcpShared{};
    h->job = static_cast<JobContext*>(GlobalAlloc(GPTR, sizeof(JobContext)));
    bool ok = h->shared && h->job;
    if (ok) {
        h->shared->refs = 1;
        h->shared->analysisLock = static_cast<CRITICAL_SECTION*>(GlobalAlloc(GPTR, sizeof(CRITICAL_SECTION)));
        h->shared->geometryLock = static_cast<CRITICAL_SECTION*>(GlobalAlloc(GPTR, sizeof(CRITICAL_SECTION)));
        ok = h->shared->analysisLock && h->shared->geometryLock;
        if (ok) {
            InitializeCriticalSection(h->shared->analysisLock);
            InitializeCriticalSection(h->shared->geometryLock);
        }
    }
    if (ok)
        ok = createHeaps(h->job);
    if (!ok) {
        JcpFree(h);
        return nullptr;
    }
    h->job->currentOutput = -1;
    h->orientation = 1;
    return h;
}

// Frees what this handle owns and drops one reference to the shared state. The cached stores go
// before the job context, since a SpoolStore is built with a pointer to one.
void JcpFree(JCPHandle* h) {
    if (!h)
        return;
    for (SpoolStore*& s : h->cachedStores) {
        delete s;
        s = nullptr;
    }
    freeJobContext(h->job);
    if (h->shared) {
        if (h->shared->refs.load() == 0) { // a JcpInit that failed half-way
            // releaseShared frees only when it sees a count of 1, so a count still at 0 is raised
            // first.
            h->shared->refs = 1;
        }
        releaseShared(h->shared);
    }
    GlobalFree(h);
}

// Records one position of a sheet and returns the last page number once the sheet is full. A path
// adds a spool file, an empty string adds a blank position, and null adds no record but still
// takes a position of an open sheet. The result is 0 both on failure and while the sheet is
// incomplete.
int32_t JcpAnalyzePage(JCPHandle* h, LPCWSTR spoolFile) {
    JcpLocked lock(h->shared->analysisLock);
    if (h->filesPerSheet < 0) // the job was refused
        return 0;
    if (spoolFile && spoolFile[0]) {
        U16 folder = folderOf(spoolFile);
        // The index stores bare names that are later joined to spoolFolder, so later files must
        // come from the first page's folder.
        if ((h->flags & kJcpFirstTaken) && !sameFolder(folder, h->spoolFolder))
            return 0;
        std::vector<uint8_t> file;
        if (!readWhole(spoolFile, &file) || file.size() < kSpoolHeaderSize)
            return 0;
        SpoolFileHeader hd;
        std::memcpy(&hd, file.data(), sizeof hd);
        if (!(h->flags & kJcpFirstTaken)) {
            // The folder is copied without its terminator; the limit leaves at least one character
            // of the zeroed field to end it.
            if (folder.size() >= 260)
                return 0;
            std::copy(folder.begin(), folder.end(), h->spoolFolder);
            std::memcpy(h->watermark, hd.watermark, kJcpWatermarkSize);
            h->flags |= kJcpFirstTaken;
        }
        if (h->filesPerSheet == 0) {
            if (!takeJobData(h, hd)) {
                // -1 is permanent: each later call on this handle stops at the check at the top.
                h->filesPerSheet = -1;
                return 0;
            }
            startJob(h);
        }
        // A file of exactly the header size has no page content. It is marked blank only when the
        // job asks for this check, and it keeps its name in the index.
        int32_t blank = (h->job->record.layoutFlags & kLayoutBlankCheck) && file.size() == kSpoolHeaderSize;
        h->lastPage = hd.pageNumber;
        if (!appendRecords(h, hd.pageNumber, h->pagesPerFile, blank, nameOf(spoolFile)))
            return 0;
    } else if (spoolFile) {
        if (h->filesPerSheet == 0)
            return 0; // nothing to place a blank position beside yet
        if (!appendRecords(h, h->lastPage, h->pagesPerFile, 1, U16()))
            return 0;
    } else if (h->filesPerSheet == 0 || h->sheetCounter == 0) {
        return 0; // no sheet is open
    }
    // With two files per sheet, the first call raises the counter to 1 and returns 0; the second
    // reaches 2, resets it and returns the page number.
    if (++h->sheetCounter >= h->filesPerSheet) {
        h->sheetCounter = 0;
        return h->lastPage;
    }
    return 0;
}

// Makes a second handle with its own job context, heaps and caches over the same index, locks,
// modules and devmode. Counters and margins are copied and go separate ways afterwards, while
// index records added through either handle are seen by both. The result is released with JcpFree.
int32_t JcpDuplicateHandle(JCPHandle* h, JCPHandle** out) {
    if (!out)
        return 0;
    *out = nullptr;
    auto* d = static_cast<JCPHandle*>(GlobalAlloc(GPTR, sizeof(JCPHandle)));
    auto* job = static_cast<JobContext*>(GlobalAlloc(GPTR, sizeof(JobContext)));
    if (!d || !job) {
        GlobalFree(d);
        GlobalFree(job);
        return 0;
    }
    {
        // The lock keeps JcpAnalyzePage from changing the source halfway through the copy.
        JcpLocked lock(h->shared->analysisLock);
        std::memcpy(d, h, sizeof *d);
        std::memcpy(job, h->job, sizeof *job);
    }
    d->job = job;
    // The byte copy also took pointers that belong to the source. Each must be cleared, or freeing
    // both handles would delete the same stores twice.
    for (SpoolStore*& s : d->cachedStores)
        s = nullptr;
    std::memset(d->cachedNames, 0, sizeof d->cachedNames);
    std::fill(std::begin(job->outputTables), std::end(job->outputTables), nullptr);
    std::fill(std::begin(job->renderers), std::end(job->renderers), nullptr);
    std::fill(std::begin(job->spoolStores), std::end(job->spoolStores), nullptr);
    std::fill(std::begin(job->transforms), std::end(job->transforms), nullptr);
    job->bitmapTable = nullptr;
    job->helperModule = nullptr;
    job->currentOutput = -1;
    // No reference has been added yet, so the two blocks are freed directly; JcpFree would drop a
    // reference held by the source.
    if (!createHeaps(job)) {
        freeJobContext(job);
        GlobalFree(d);
        return 0;
    }
    d->flags |= kJcpDuplicate;
    h->shared->refs.fetch_add(1);
    *out = d;
    return 1;
}

// Reads the page's bit from the print mask in its file's header. If a file covers pages 5 to 8,
// page 7 is at position 2 and its flag is bit 2. On failure the caller's flag keeps its value.
int32_t JcpGetPagePrint(JCPHandle* h, int32_t page, int32_t* flag) {
    JcpLocked lock(h->shared->analysisLock);
    std::vector<JCPPageRecord> idx;
    if (!flag || !readIndex(h, &idx))
        return 0;
    std::vector<size_t> recs = pageRecords(idx, page);
    if (recs.empty())
        return 0;
    SpoolHeaderFile f(h, fieldString(idx[recs[0]].name, 32));
    if (!f.ok())
        return 0;
    *flag = (f.header.printMask >> sheetPosition(idx, recs[0])) & 1;
    return 1;
}

namespace {

// The gutter of a page after renumbering: the label gap on the binding side.
int32_t gutterFor(const JobRecord& r, int32_t page) {
    // Odd pages are fronts. With gapDirection 0 and no swap, page 3 gets labelGap and page 4 gets
    // 0; setting kLayoutBindSwap reverses that.
    bool front = (page & 1) != 0;
    bool bindFront = (r.gapDirection == 0) != ((r.layoutFlags & kLayoutBindSwap) != 0);
    return front == bindFront ? r.labelGap : 0;
}

// Shifts the page number in the header of each file from the given page on, while the index keeps
// its numbers. The caller holds the analysis lock. If a file fails, those already saved stay
// changed.
bool JcpRenumberPages(JCPHandle* h, const std::vector<JCPPageRecord>& idx, int32_t page, int32_t delta) {
    const JobRecord& r = h->job->record;
    bool keepGutter = (r.layoutFlags & kLayoutTurn) && r.imposition == 2;
    std::vector<U16> done;
    for (const JCPPageRecord& rec : idx) {
        U16 name = fieldString(rec.name, 32);
        if (rec.pageNumber < page || name.empty() || std::find(done.begin(), done.end(), name) != done.end())
            continue;
        done.push_back(name);
        SpoolHeaderFile f(h, name);
        if (!f.ok())
            return false;
        f.header.pageNumber += delta;
        // A shift by one turns odd pages into even ones, so the gutter must be worked out again
        // from the new number.
        if (!keepGutter)
            f.header.pageShift = static_cast<uint32_t>(gutterFor(r, f.header.pageNumber));
        if (!f.save())
            return false;
    }
    return true;
}

} // namespace

// Sets or clears the page's bit in every file that has a record for it. A page without named
// records changes nothing and still returns 1, whereas JcpGetPagePrint returns 0 for it.
int32_t JcpSetPagePrint(JCPHandle* h, int32_t page, int32_t flag) {
    JcpLocked lock(h->shared->analysisLock);
    std::vector<JCPPageRecord> idx;
    if (!readIndex(h, &idx))
        return 0;
    bool changed = false;
    for (size_t i : pageRecords(idx, page)) {
        SpoolHeaderFile f(h, fieldString(idx[i].name, 32));
        if (!f.ok())
            return 0;
        uint32_t bit = 1u << sheetPosition(idx, i);
        uint32_t mask = flag ? f.header.printMask | bit : f.header.printMask & ~bit;
        // Only a real change is saved and counted, so setting the same flag twice does not
        // renumber the pages twice.
        if (mask != f.header.printMask) {
            f.header.printMask = mask;
            if (!f.save())
                return 0;
            changed = true;
        }
    }
    if (changed && (h->job->record.jobOptions & kOptionDuplex))
        return JcpRenumberPages(h, idx, page, flag ? 1 : -1) ? 1 : 0;
    return 1;
}

namespace {

// Reads from the first named spool file or writes into every one.
template <typename Fn> int32_t JcpAccessSpoolHeader(JCPHandle* h, bool write, Fn fn) {
    // Held until the last file is saved, so no other header call can come between reading a header
    // and writing it back. A failure partway leaves the earlier files changed.
    JcpLocked lock(h->shared->analysisLock);
    std::vector<JCPPageRecord> idx;
    if (!readIndex(h, &idx))
        return 0;
    std::vector<U16> names;
    if (write) {
        names = namedFiles(idx);
    } else {
        U16 n;
        if (firstNamed(idx, &n))
            names.push_back(n);
    }
    if (names.empty())
        return 0;
    for (const U16& name : names) {
        SpoolHeaderFile f(h, name);
        if (!f.ok())
            return 0;
        fn(f.header);
        if (write && !f.save())
            return 0;
    }
    return 1;
}

} // namespace

int32_t JcpGetWatermark(JCPHandle* h, uint8_t* record) {
    if (!record)
        return 0;
    return JcpAccessSpoolHeader(h, false,
                                [&](SpoolFileHeader& hd) { std::memcpy(record, hd.watermark, 548); });
}

int32_t JcpSetWatermark(JCPHandle* h, const uint8_t* record) {
    if (!record)
        return 0;
    // A record that starts with -1 is stored without touching stampOn; any other value switches
    // the stamp on. Nothing here switches it off.
    int16_t first;
    std::memcpy(&first, record, 2);
    return JcpAccessSpoolHeader(h, true, [&](SpoolFileHeader& hd) {
        std::memcpy(hd.watermark, record, 548);
        if (first != -1)
            hd.stampOn = 1;
    });
}

int32_t JcpGetPageHeader(JCPHandle* h, JcpPageHeader* out) {
    if (!out)
        return 0;
    return JcpAccessSpoolHeader(h, false, [&](SpoolFileHeader& hd) {
        // JcpSetPageHeader does not write start back, so changes a caller makes to these 32 bytes
        // are dropped.
        std::memcpy(out->start, hd.previewPageHeader, 32);
        out->printMask = hd.printMask;
        std::memcpy(out->jobDataFile, hd.jobDataFile, sizeof out->jobDataFile);
        out->pageNumber = hd.pageNumber;
        out->gutterOffset = static_cast<int32_t>(hd.pageShift);
        out->lineScale = hd.cutLineSwitch;
        out->pageValue = hd.forcedStamp;
    });
}

int32_t JcpSetPageHeader(JCPHandle* h, const JcpPageHeader* in) {
    if (!in)
        return 0;
    return JcpAccessSpoolHeader(h, true, [&](SpoolFileHeader& hd) {
        hd.printMask = in->printMask;
        std::memcpy(hd.jobDataFile, in->jobDataFile, sizeof hd.jobDataFile);
        hd.pageNumber = in->pageNumber;
        hd.pageShift = static_cast<uint32_t>(in->gutterOffset);
        hd.cutLineSwitch = in->lineScale;
        hd.forcedStamp = in->pageValue;
    });
}

// The scale is kept in cutLineSwitch, the same header field that JcpGetPageHeader returns as
// lineScale.
int32_t JcpGetLineScale(JCPHandle* h, int32_t* scale) {
    if (!scale)
        return 0;
    return JcpAccessSpoolHeader(h, false, [&](SpoolFileHeader& hd) { *scale = hd.cutLineSwitch; });
}

int32_t JcpSetLineScale(JCPHandle* h, int32_t scale) {
    return JcpAccessSpoolHeader(h, true, [&](SpoolFileHeader& hd) { hd.cutLineSwitch = scale; });
}

int32_t JcpSetLineInfo(JCPHandle* h, int32_t index, const JcpLineInfo* info) {
    // A count of zero needs no positions and clears the list.
    if (!info || (info->count && !info->positions))
        return 0;
    JcpLocked lock(h->shared->analysisLock);
    std::vector<JCPPageRecord> idx;
    // The index counts records from 1, so it must lie within both the last page number and the
    // record list.
    if (index < 1 || index > h->lastPage || !readIndex(h, &idx) || static_cast<size_t>(index) > idx.size())
        return 0;
    U16 name = fieldString(idx[index - 1].name, 32);
    if (name.empty())
        return 0;
    SpoolHeaderFile f(h, name);
    if (!f.ok())
        return 0;
    // Positions beyond the maximum are dropped without an error.
    uint32_t n = std::min(info->count, kJcpMaxLinePositions);
    // Clearing the whole field first keeps positions of a longer earlier list from staying behind.
    // The count goes to byte 0, the value to 4 and the positions from 8 on, so three positions
    // fill bytes 8 to 19.
    std::memset(f.header.cutLines, 0, sizeof f.header.cutLines);
    std::memcpy(f.header.cutLines, &n, 4);
    std::memcpy(f.header.cutLines + 4, &info->value, 4);
    if (n)
        std::memcpy(f.header.cutLines + 8, info->positions, n * sizeof(int32_t));
    return f.save() ? 1 : 0;
}

// Counts the records directly before this one that carry the same name. If records 4 to 7 share a
// name, record 6 is at position 2. The result serves as the bit number in the file's print mask.
uint32_t JcpSheetPosition(const std::vector<JCPPageRecord>& idx, size_t i) {
    U16 n = fieldString(idx[i].name, 32);
    uint32_t pos = 0;
    while (i > 0 && fieldString(idx[i - 1].name, 32) == n) {
        --i;
        ++pos;
    }
    return pos;
}

// Takes the lock that readIndex expects its caller to hold.
bool JcpReadIndex(JCPHandle* h, std::vector<JCPPageRecord>* out) {
    JcpLocked lock(h->shared->analysisLock);
    return readIndex(h, out);
}

// Accepts the record's data file only when its path lies below the local printer driver folder;
// startJob calls JobFetchUiMargins only after this returns true. A failed folder query or an
// unterminated path gives false.
bool JcpTrustedDataFile(const JobRecord& r) {
    WCHAR dir[260] = {};
    DWORD need = 0;
    if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(dir), sizeof dir, &need))
        return false;
    U16 folder = fieldString(dir, 260), file = fieldString(r.driverDataFile, 260);
    if (folder.empty() || file.size() >= 260)
        return false;
    // The separator must be part of the compared prefix; without it, a folder named x64b would
    // match x64.
    if (folder.back() != u'\\')
        folder += u'\\';
    if (file.size() <= folder.size() || !sameFolder(file.substr(0, folder.size()), folder))
        return false;
    // No step out of the folder and no second separator style past its name.
    U16 rest = file.substr(folder.size());
    if (rest.find(u'/') != U16::npos)
        return false;
    // Checks each part between backslashes. Subfolders are allowed, but a doubled or trailing
    // backslash gives an empty part and is refused.
    for (size_t at = 0; at <= rest.size();) {
        size_t end = rest.find(u'\\', at);
        U16 part = rest.substr(at, end == U16::npos ? U16::npos : end - at);
        if (part.empty() || part == u"." || part == u"..")
            return false;
        if (end == U16::npos)
            break;
        at = end + 1;
    }
    return true;
}

namespace {

constexpr uint32_t kOptionMarkSheet = 0x1; // record byte 2040: mark bits and the page's own print flag
constexpr uint16_t kLayoutTurnedPage = 0x10;
constexpr uint32_t kDecorationMarks = 0x2, kDecorationCrop = 0x4;

uint16_t layoutType(const JobRecord& r) {
    // Imposition 3 takes precedence, so pageOrder 6 counts only for the other impositions.
    return r.imposition == 3 ? 2 : r.pageOrder == 6 ? 6 : 4;
}

bool JcpGetSideParity(const JobRecord& r, int32_t page) {
    return (r.jobOptions & kOptionDuplex) && (page & 1) == 0;
}

} // namespace

// Computes how one sheet would be laid out, without opening a store for its pages. It takes a copy
// of the index, derives flags, margins and size from the job record, then runs the layout once per
// file. A page number not in the index gives 0.
int32_t JcpGetPageData(JCPHandle* h, int32_t page, JcpPageData* out) {
    if (!out || h->filesPerSheet <= 0)
        return 0;
    std::vector<JCPPageRecord> idx;
    {
        JcpLocked lock(h->shared->analysisLock);
        if (!readIndex(h, &idx))
            return 0;
    }
    std::vector<size_t> sheet;
    for (size_t i = 0; i < idx.size(); ++i)
        if (idx[i].pageNumber == page)
            sheet.push_back(i);
    if (sheet.empty())
        return 0;
    // The analysis lock is released before this one is taken, and further down it is taken again
    // inside this one. Taking them in the opposite order elsewhere could deadlock.
    JcpLocked geometry(h->shared->geometryLock);
    JobContext* job = h->job;
    const JobRecord& r = job->record;
    // Filled locally and copied out at the end, so a failed call leaves the caller's structure
    // untouched.
    JcpPageData d{};

    uint32_t f = (r.layoutFlags & kLayoutTurnedPage) ? 0x2 : 0;
    const bool twoUp = h->pagesPerFile == 2;
    if (r.layoutFlags & kLayoutFlipJob) {
        f |= 0x4;
        if (h->orientation == 1 && !twoUp)
            f ^= 0x2;
        if (r.layoutFlags & kLayoutBindSwap)
            f ^= 0x2;
    }
    // The flips build on each other, so their order counts. With no layout flags, orientation 2
    // turns 0 into 0x3, and two files per sheet turn that back into 0.
    if (h->orientation == 2)
        f = (f | 0x1) ^ 0x2;
    if (h->filesPerSheet == 2)
        f ^= 0x3;
    // A back side bound on the short edge comes out of the printer upside down.
    if (JcpGetSideParity(r, page) && r.gapDirection == 1)
        f ^= 0x2;
    d.pageFlags = f;

    // The gutter is added to this copy; adding it to the handle's margins would make it grow with
    // each call.
    std::copy_n(h->margins, 4, d.margins);
    if (r.jobOptions & kOptionDuplex) {
        int32_t gutter = gutterFor(r, page);
        // The gutter goes to the top margin for gapDirection 1, otherwise to the left on odd pages
        // and to the right on even ones. gutterFor has already made it 0 for the side without a
        // gap.
        d.margins[r.gapDirection == 1 ? 1 : (page & 1) ? 0 : 2] += gutter;
    }
    // A width from the UI module replaces the whole sum, margins included; the height is always
    // computed.
    d.width = h->widthOverride ? h->widthOverride : int32_t(r.sheetWidth) + d.margins[0] + d.margins[2];
    d.height = int32_t(r.sheetHeight) + d.margins[1] + d.margins[3];
    const int64_t rx = r.resolutionX;
    // The product is formed in 64 bits and the division truncates: at 600 dpi the two sizes are
    // 236 and 163.
    if (r.decorationBits & kDecorationMarks)
        d.markSizes[0] = uint32_t(rx * 142 / 360);
    if (r.decorationBits & kDecorationCrop)
        d.markSizes[1] = uint32_t(rx * 98 / 360);

    // Each file of the sheet where the page driver would place it.
    const uint16_t T = layoutType(r);
    // k counts blank positions too, so a skipped one leaves its entry zero and the files after it
    // keep their place on the sheet.
    for (size_t k = 0; k < sheet.size() && k < size_t(h->filesPerSheet) && k < 4; ++k) {
        if (idx[sheet[k]].blank)
            continue;
        PageRenderer probe;
        // The probe only receives the layout results. It has no store slot, so it owns nothing
        // that needs releasing.
        PageRenderer_Create(&probe, job, nullptr, 0, nullptr, 0, nullptr, nullptr);
        LayoutPage(job, uint32_t(k), &probe, T);
        // Both rectangles move by the page offset plus the left and top margins: offset 50, margin
        // 100 and a frame edge at 10 give 160.
        const int32_t ox = probe.pageOffset[0] + d.margins[0], oy = probe.pageOffset[1] + d.margins[1];
        const int32_t* fr = probe.frame;
        const int32_t* cl = probe.pageClip;
        const int32_t pos[4] = {ox + fr[0], oy + fr[1], ox + fr[2], oy + fr[3]};
        const int32_t place[4] = {ox + cl[0], oy + cl[1], ox + cl[2], oy + cl[3]};
        std::copy_n(pos, 4, d.positions[k]);
        std::copy_n(place, 4, d.placements[k]);
    }

    // Pages count as printed unless the option asks for their own flag; then a position without a
    // name, or a file that cannot be read, gives 0.
    d.printFlag = 1;
    if (r.jobOptions & kOptionMarkSheet) {
        JcpLocked lock(h->shared->analysisLock);
        size_t first = sheet[0];
        U16 name = fieldString(idx[first].name, 32);
        SpoolHeaderFile file(h, name);
        d.printFlag =
            !name.empty() && file.ok() ? (file.header.printMask >> JcpSheetPosition(idx, first)) & 1 : 0;
    }
    // This is the record's orientation, after any flip made by startJob, not h->orientation.
    d.jobValues[0] = r.orientation;
    d.jobValues[1] = r.resolutionX;
    d.jobValues[2] = r.resolutionY;
    d.jobValues[3] = r.layoutFlags;
    *out = d;
    return 1;
}
