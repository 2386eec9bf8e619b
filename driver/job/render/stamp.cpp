// The stamp of a page: its bitmap from the stamp resource module or from a file, tinted, scaled to the
// page and drawn with source AND destination so that its white leaves the page as it is.
#include "bitmap_blocks.h"
#include "job_context.h"
#include "module_keys.h"
#include "page_decorations.h"
#include "page_renderer.h"
#include "page_objects.h"
#include "spool_store.h"

#include "vkr/bmp.h"

#include <winspool.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

namespace {

constexpr uint16_t kStampModuleKey = 85;
constexpr uint16_t kStampResourceType = 16000;
// Bytes 0 to 3 are the record's head, 4 to 19 the target rectangle, 20 to 35 the source rectangle
// and 36 to 39 the size of the BitmapBlock that starts at byte 40.
constexpr size_t kImageRecord = 40;

// The watermark record's fields, read from fixed byte offsets. With flag 0x8, path[0] is a
// resource number instead of text; flags 0x6 ask for colouring; size is a percentage, and dx and
// dy shift the placed stamp.
struct WatermarkFields {
    uint16_t skip;
    uint16_t flags;
    WCHAR path[260];
    uint32_t colour;
    uint16_t density;
    uint16_t position;
    int16_t size;
    int16_t dx, dy;
};

template <typename T> T rd(const uint8_t* p, size_t at) {
    // Copied by memcpy because the address need not be aligned for T.
    T v;
    std::memcpy(&v, p + at, sizeof v);
    return v;
}

WatermarkFields fieldsOf(const uint8_t* w) {
    WatermarkFields f{};
    f.skip = rd<uint16_t>(w, 2);
    f.flags = rd<uint16_t>(w, 4);
    std::memcpy(f.path, w + 8, sizeof f.path);
    // The copy can fill all 260 characters, so the last one is made the terminator.
    f.path[259] = 0;
    f.colour = rd<uint32_t>(w, 532);
    f.density = rd<uint16_t>(w, 536);
    f.position = rd<uint16_t>(w, 540);
    f.size = rd<int16_t>(w, 542);
    f.dx = rd<int16_t>(w, 544);
    f.dy = rd<int16_t>(w, 546);
    return f;
}

uint16_t kindOf(uint16_t bpp) {
    switch (bpp) {
    case 1:
        return 0;
    case 4:
        return 1;
    case 8:
        return 2;
    case 16:
        return 4;
    case 24:
        return 5;
    case 32:
        return 7;
    default:
        // Marks a depth the stamp does not draw; BuildStampBlock refuses it.
        return 0xFFFF;
    }
}

// The stamp module's path: beside the job's driver data file, or in the driver folder of the page's
// printer when that printer opens; then its language folder's copy when there is one.
bool stampModulePath(JobContext* job, WCHAR path[260]) {
    if (!job::GetDriverModulePath(kStampModuleKey, path, job->record.driverDataFile) || !path[0])
        return false;
    // The path is usable from here on, so a missing printer or driver only skips the refinements
    // and still answers true.
    if (!job->pageInfo)
        return true;
    WCHAR printer[260];
    std::memcpy(printer, reinterpret_cast<const uint8_t*>(job->pageInfo) + 8, sizeof printer);
    printer[259] = 0;
    HANDLE h = nullptr;
    if (!printer[0] || !OpenPrinterW(printer, &h, nullptr) || !h)
        return true;
    DWORD needed = 0;
    GetPrinterDriverW(h, nullptr, 2, nullptr, 0, &needed);
    // The call above only asks for the size. pDataFile points into this buffer, which therefore
    // has to live until the path is built.
    std::vector<BYTE> info(needed ? needed : 1);
    if (needed && GetPrinterDriverW(h, nullptr, 2, info.data(), needed, &needed)) {
        LPCWSTR dataFile = reinterpret_cast<DRIVER_INFO_2W*>(info.data())->pDataFile;
        // A separate buffer, so that a failed lookup leaves the first path as it was.
        WCHAR there[260] = {};
        if (dataFile && job::GetDriverModulePath(kStampModuleKey, there, dataFile) && there[0])
            std::memcpy(path, there, sizeof there);
    }
    job::FindLanguageModule(path, &job->helper, h); // closes the printer
    return true;
}

// Owns whatever the stamp is read from. bytes points into the mapped view or the loaded resource
// and is valid only as long as this object. The destructor releases what was opened, so the
// loaders can return at any point.
struct Source {
    HMODULE module = nullptr;
    HANDLE file = INVALID_HANDLE_VALUE, mapping = nullptr;
    const void* view = nullptr;
    std::span<const uint8_t> bytes;
    ~Source() {
        if (view)
            UnmapViewOfFile(view);
        if (mapping)
            CloseHandle(mapping);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        if (module)
            FreeLibrary(module);
    }
};

// Unlike fromFile, this sets no page error when it fails; DrawStamp answers 0 in both cases.
bool fromModule(JobContext* job, uint16_t id, Source& s) {
    WCHAR path[260] = {};
    if (!stampModulePath(job, path))
        return false;
    // Loaded as data only, so no code of the module runs.
    s.module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!s.module)
        return false;
    HRSRC res = FindResourceW(s.module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(kStampResourceType));
    if (!res)
        return false;
    const DWORD size = SizeofResource(s.module, res);
    HGLOBAL g = LoadResource(s.module, res);
    const void* p = g ? LockResource(g) : nullptr;
    if (!p || !size)
        return false;
    s.bytes = {static_cast<const uint8_t*>(p), size};
    return true;
}

bool fromFile(JobContext* job, const WCHAR* path, Source& s) {
    // Read only and shared for reading: the file is the user's and is never written.
    s.file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    LARGE_INTEGER size{};
    if (s.file == INVALID_HANDLE_VALUE || !GetFileSizeEx(s.file, &size) || size.QuadPart < 0 ||
        uint64_t(size.QuadPart) >= (uint64_t{1} << 32)) {
        SetPageError(job, kPageErrorBadRecord);
        return false;
    }
    // An empty file is no bitmap (and cannot be mapped).
    if (size.QuadPart == 0) {
        SetPageError(job, kPageErrorBadRecord);
        return false;
    }
    // The zero sizes here and in MapViewOfFile take in the whole file.
    s.mapping = CreateFileMappingW(s.file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    s.view = s.mapping ? MapViewOfFile(s.mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (!s.view) {
        SetPageError(job, kPageErrorMemory);
        return false;
    }
    s.bytes = {static_cast<const uint8_t*>(s.view), size_t(size.QuadPart)};
    return true;
}

// Colourised black pixels of a 24-bit stamp take the stamp colour before the tint (the block tint
// colours only the entries of a table).
void colourBlackPixels(BitmapBlock* b, uint32_t colour) {
    auto* px = reinterpret_cast<uint8_t*>(b) + sizeof(BitmapBlock) + b->tableBytes;
    for (uint32_t y = 0; y < b->height; ++y) {
        uint8_t* row = px + uint64_t{y} * b->rowBytes;
        for (uint32_t x = 0; x < b->width; ++x) {
            uint8_t* p = row + 3 * x;
            // Only pure black is replaced. The pixel bytes lie blue, green, red, while colour has
            // red in its low byte: 0x0000FF is written as 0, 0, 255.
            if (!p[0] && !p[1] && !p[2])
                p[0] = uint8_t(colour >> 16), p[1] = uint8_t(colour >> 8), p[2] = uint8_t(colour);
        }
    }
}

// Tints, sizes and places the stamp, then plays it with band mode and colour matching off.
void drawBlock(JobContext* job, const WatermarkFields& f, StampBlock& block) {
    auto* bm = reinterpret_cast<BitmapBlock*>(block.data() + kImageRecord);
    const bool colourise = f.flags & 0x6;
    if (colourise && bm->kind == 5)
        colourBlackPixels(bm, f.colour);
    // Kinds 0 to 2 have a colour table and kind 5 is 24-bit; 16-bit and 32-bit stamps are drawn
    // without a tint.
    if (bm->kind <= 2 || bm->kind == 5)
        LightenBlock(bm, f.density, f.colour, colourise);
    StampPlace p;
    if (!PlaceStamp(job->record.logicalWidth, job->record.logicalHeight, bm->width, bm->height, f.position,
                    f.size, f.dx, f.dy, job->record.paperMode == 3, p))
        return;
    // The place is worked out in 64 bits, and its edges are cut to what the record's 32-bit target
    // rectangle can hold.
    const int32_t dst[4] = {int32_t(std::clamp<int64_t>(p.x, INT32_MIN, INT32_MAX)),
                            int32_t(std::clamp<int64_t>(p.y, INT32_MIN, INT32_MAX)),
                            int32_t(std::clamp<int64_t>(p.x + p.w, INT32_MIN, INT32_MAX)),
                            int32_t(std::clamp<int64_t>(p.y + p.h, INT32_MIN, INT32_MAX))};
    std::memcpy(block.data() + 4, dst, sizeof dst);
    PageObject* o = BuildRecordObject(job, block.data(), block.size());
    if (!o) {
        SetPageError(job, kPageErrorMemory);
        return;
    }
    o->Prepare();
    o->colourMatch = 0;
    // Only the band bit is saved and put back with or, so a job outside band mode stays outside it
    // and other flags changed during Play survive.
    const uint32_t band = job->jobFlags & kJobBandMode;
    job->jobFlags &= ~uint32_t{kJobBandMode};
    o->Play();
    job->jobFlags |= band;
    DestroyPageObject(o);
}

} // namespace

bool PlaceStamp(uint32_t W, uint32_t H, uint32_t bw, uint32_t bh, uint16_t position, int16_t sizePercent,
                int16_t dx, int16_t dy, bool labelMode, StampPlace& out) {
    // Also keeps zero out of the divisions below.
    if (sizePercent <= 0 || !bw || !bh)
        return false;
    // f is the fitting percentage times sizePercent, hence the division by 10000. For a 500 x 500
    // bitmap on a 4000 x 6000 page at 50 percent, min(800, 1200) * 50 = 40000 gives 2000 x 2000,
    // and position 0 puts it at 1000, 2000. Taking the smaller ratio keeps the proportions and
    // lets 100 percent still fit the page.
    const uint64_t f = std::min(uint64_t{W} * 100 / bw, uint64_t{H} * 100 / bh) * uint64_t(sizePercent);
    const int64_t w = int64_t(bw * f / 10000), h = int64_t(bh * f / 10000);
    const int64_t sw = W, sh = H;
    int64_t x = 0, y = 0;
    switch (position) {
    case 0:
        x = (sw - w) / 2, y = (sh - h) / 2;
        break;
    case 2:
        x = sw - w;
        break;
    case 3:
        y = sh - h;
        break;
    case 4:
        x = sw - w, y = sh - h;
        break;
    case 5:
        x = (sw - w) / 2;
        break;
    case 6:
        y = (sh - h) / 2;
        break;
    case 7:
        x = sw - w, y = (sh - h) / 2;
        break;
    case 8:
        x = (sw - w) / 2, y = sh - h;
        break;
    default:
        break; // 1 and unknown codes: top left
    }
    // dx and dy are percent of the page, or hundredths of a percent in label mode: on a width of
    // 4000 a dx of 5 moves the stamp by 200, in label mode by 2. Nothing is clipped, so a shifted
    // stamp can reach past the page.
    const int64_t unit = labelMode ? 10000 : 100;
    x += sw * dx / unit;
    y += sh * dy / unit;
    out = {x, y, w, h};
    return true;
}

namespace {
StampBlockAllocator g_allocator = nullptr;
} // namespace

// Null goes back to GlobalAlloc. A replacement must return global memory handles, because release
// frees them with GlobalFree.
void SetStampBlockAllocator(StampBlockAllocator allocator) {
    g_allocator = allocator;
}

// Drops any earlier block first. After a failure the object is empty again, which DrawStamp relies
// on when it tests data().
bool StampBlock::allocate(size_t bytes) {
    release();
    // Zeroed memory matters because BuildStampBlock does not write the target rectangle; drawBlock
    // fills it later.
    const UINT flags = GMEM_MOVEABLE | GMEM_ZEROINIT;
    handle_ = g_allocator ? g_allocator(flags, bytes) : GlobalAlloc(flags, bytes);
    data_ = handle_ ? static_cast<uint8_t*>(GlobalLock(handle_)) : nullptr;
    if (!data_) {
        release();
        return false;
    }
    size_ = bytes;
    return true;
}

void StampBlock::release() {
    if (handle_) {
        if (data_)
            GlobalUnlock(handle_);
        GlobalFree(handle_);
    }
    // Cleared so that a second release does nothing.
    handle_ = nullptr;
    data_ = nullptr;
    size_ = 0;
}

// Turns a bitmap file into one drawable record: the 40-byte image record, a BitmapBlock, the
// colour table or masks, then the pixels. Everything is copied, so the file's bytes may go once
// this returns. A refused file leaves out untouched.
StampBlockResult BuildStampBlock(const uint8_t* file, uint64_t size, StampBlock& out) {
    // The platform reader checks every size and offset against the data and expands run-length codes
    // within its bounds; what it refuses, the stamp refuses.
    vkr::bmp::Image img;
    try {
        if (!file || !vkr::bmp::read(std::span<const uint8_t>(file, size_t(size)), img))
            return StampBlockResult::Refused;
    } catch (const std::bad_alloc&) {
        return StampBlockResult::NoMemory;
    }
    const uint16_t kind = kindOf(img.bpp);
    if (kind == 0xFFFF || img.width <= 0 || img.height <= 0)
        return StampBlockResult::Refused;
    // With masks, a 16-bit or 32-bit image carries three 4-byte values, 12 bytes, where others
    // have a colour table. A 256-colour image has 1024 bytes there and a 24-bit one has none.
    const bool bitFields = (img.bpp == 16 || img.bpp == 32) && (img.redMask || img.greenMask || img.blueMask);
    const uint32_t tableBytes = img.bpp <= 8 ? uint32_t(img.palette.size() * 4) : bitFields ? 12 : 0;
    const uint32_t rowBytes = img.stride();
    const uint64_t pixelBytes = uint64_t{rowBytes} * uint32_t(img.height);
    // Every row must be present, as the loop at the end copies rowBytes for each of them.
    if (img.bits.size() < pixelBytes || pixelBytes > UINT32_MAX - 1024)
        return StampBlockResult::Refused;
    if (!out.allocate(size_t(kImageRecord + sizeof(BitmapBlock) + tableBytes + pixelBytes)))
        return StampBlockResult::NoMemory;
    uint8_t* rec = out.data();
    rec[0] = 0x42, rec[1] = 0x01, rec[2] = 0x88, rec[3] = 0x88;
    const int32_t src[4] = {0, 0, img.width, img.height};
    std::memcpy(rec + 20, src, sizeof src);
    // Counts from the BitmapBlock on, without the 40 bytes before it.
    const uint32_t blockSize = uint32_t(sizeof(BitmapBlock) + tableBytes + pixelBytes);
    std::memcpy(rec + 36, &blockSize, 4);
    BitmapBlock head{kind,
                     uint16_t(bitFields ? 3 : 0),
                     uint32_t(img.width),
                     uint32_t(img.height),
                     rowBytes,
                     tableBytes,
                     uint32_t(pixelBytes),
                     0};
    std::memcpy(rec + kImageRecord, &head, sizeof head);
    uint8_t* table = rec + kImageRecord + sizeof head;
    if (img.bpp <= 8) {
        for (size_t i = 0; i < img.palette.size(); ++i)
            std::memcpy(table + 4 * i, &img.palette[i], 4);
    } else if (bitFields) {
        const uint32_t masks[3] = {img.redMask, img.greenMask, img.blueMask};
        std::memcpy(table, masks, sizeof masks);
    }
    uint8_t* px = table + tableBytes;
    for (int32_t y = 0; y < img.height; ++y)
        std::memcpy(px + uint64_t(y) * rowBytes, img.row(y), rowBytes);
    return StampBlockResult::Built;
}

// Answers 0 when the store, its header or the stamp's source cannot be read or the bitmap is
// refused. Otherwise it answers 1, also when nothing was drawn: a failure inside drawBlock shows
// only in the page error.
int32_t DrawStamp(PageRenderer* r) {
    JobContext* job = r->job;
    if (!PageRenderer_OpenStore(r))
        return 0;
    SpoolFileHeader* head = (*r->storeSlot)->GetFirstHeader();
    if (!head)
        return 0;
    const WatermarkFields f = fieldsOf(head->watermark);
    // Returns before the last step, so kJobStamp stays as it is. A nonzero skip draws nothing
    // either, but does reach that step.
    if (f.size == 0)
        return 1;
    if (f.skip == 0) {
        StampBlock block;
        {
            // Scoped so that the file or module is closed before drawing; the block holds its own
            // copy.
            Source s;
            const bool loaded =
                (f.flags & 0x8) ? fromModule(job, uint16_t(f.path[0]), s) : fromFile(job, f.path, s);
            if (!loaded)
                return 0;
            switch (BuildStampBlock(s.bytes.data(), s.bytes.size(), block)) {
            case StampBlockResult::Built:
                break;
            case StampBlockResult::Refused:
                SetPageError(job, kPageErrorBadRecord);
                return 0;
            case StampBlockResult::NoMemory:
                // Nothing is drawn, and the page goes on as after a stamp.
                SetPageError(job, kPageErrorMemory);
                break;
            }
        }
        if (block.data())
            drawBlock(job, f, block);
    }
    // Reached only after a stamp that was drawn, skipped or short of memory; the failures above
    // return earlier and leave the flag set.
    if (job->record.layoutFlags & 0x200)
        job->jobFlags &= ~uint32_t{kJobStamp};
    return 1;
}
