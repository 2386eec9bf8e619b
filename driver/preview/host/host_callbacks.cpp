/*
 * Answers the preview window's requests for page data, rendering, watermarks, print flags and
 * progress through a table of plain functions. They find the job through one process-wide state
 * pointer, which SetPreviewHostState must set before pages can be looked up. A page number is
 * mapped to a layout index and then to a handle, either the host's own or a duplicate in a page
 * set whose address travels as the HostContext; the request then goes to the job's function table.
 * The layout list, page map and counters share one lock, and abandoning the preview empties the
 * list and makes later page lookups fail.
 */
#include "host_callbacks.h"

#include "watermark/watermark_record.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

// ---- the state ----

namespace {

// Holds the critical section for its scope, so early returns release it too. Copying is barred
// because a second destructor would leave the section twice.
class Guard {
public:
    explicit Guard(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
    ~Guard() { LeaveCriticalSection(cs_); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    CRITICAL_SECTION* cs_;
};

} // namespace

PreviewHostState::PreviewHostState(CPreviewSharedMemory& m) : memory(m), map_(m) {
    InitializeCriticalSection(&lock_);
}

// No thread may still use the state when its lock is deleted, so the global pointer has to be
// cleared and users finished first. Handles still in the list are not freed here.
PreviewHostState::~PreviewHostState() {
    DeleteCriticalSection(&lock_);
}

void PreviewHostState::AddLayout(JcpHandle handle) {
    Guard g(&lock_);
    layouts_.push_back(handle);
}

size_t PreviewHostState::LayoutCount() {
    Guard g(&lock_);
    return layouts_.size();
}

// Count and index are read under separate locks, so the list can be emptied between LayoutCount
// and this call; an index past the end then gives null, which callers must check.
JcpHandle PreviewHostState::Layout(size_t index) {
    Guard g(&lock_);
    return index < layouts_.size() ? layouts_[index] : nullptr;
}

// The two values belong together: once the end is announced, HostGetPageData takes the page whose
// number equals the count as the last one.
void PreviewHostState::ConsumedItems(uint32_t count, bool endAnnounced) {
    Guard g(&lock_);
    itemsConsumed_ = count;
    endAnnounced_ = endAnnounced;
}

uint32_t PreviewHostState::ItemsConsumed() {
    Guard g(&lock_);
    return itemsConsumed_;
}

bool PreviewHostState::EndAnnounced() {
    Guard g(&lock_);
    return endAnnounced_;
}

// Pages count from 1 and layouts from 0; callers treat a negative answer as a page without a
// layout.
int32_t PreviewHostState::PageToLayout(int32_t page) {
    Guard g(&lock_);
    return map_.PageToLayout(page);
}

bool PreviewHostState::ReadHeader(uint32_t n, PreviewPageHeader* out) {
    Guard g(&lock_);
    return map_.ReadHeader(n, out);
}

// Flag and list change under one lock, so nobody can find the list emptied with the flag still
// clear. The caller now owns the handles and must free them; a repeated call does not return them
// again.
std::vector<JcpHandle> PreviewHostState::TakeLayouts() {
    Guard g(&lock_);
    abandoned_ = true;
    return std::exchange(layouts_, {});
}

bool PreviewHostState::Abandoned() {
    Guard g(&lock_);
    return abandoned_;
}

// ---- watermark conversions ----

void WatermarkSettingToRecord(const JcpWatermarkSetting& s, uint8_t record[kJcpWatermarkRecordSize]) {
    // The first 6 bytes keep their place and the rest moves up by 2: setting byte 6 lands at
    // record byte 8. Bytes 6 and 7 stay zero from the memset.
    const auto* b = reinterpret_cast<const uint8_t*>(&s);
    std::memset(record, 0, kJcpWatermarkRecordSize);
    std::memcpy(record, b, 6);
    std::memcpy(record + 8, b + 6, sizeof s - 6);
}

// The inverse of WatermarkSettingToRecord: record bytes 6 and 7 are skipped, so whatever they hold
// is lost.
void WatermarkRecordToSetting(const uint8_t record[kJcpWatermarkRecordSize], JcpWatermarkSetting* s) {
    auto* b = reinterpret_cast<uint8_t*>(s);
    std::memcpy(b, record, 6);
    std::memcpy(b + 6, record + 8, sizeof *s - 6);
}

// Each position from 0 to 9 has its own code, for example 3 gives 2 and 8 gives 4. A position
// outside that range gets the code of position 1.
uint16_t WatermarkPositionCode(int32_t position) {
    static constexpr uint16_t kCodes[10] = {0, 1, 5, 2, 6, 7, 3, 8, 4, 9};
    return position >= 0 && position < 10 ? kCodes[position] : 1;
}

// ---- the host functions ----

namespace {

// Not owned. The atomic covers the exchange of the pointer, not the life of the object, which must
// outlast the calls that loaded it.
std::atomic<PreviewHostState*> g_state{nullptr};

// Duplicated handles owned by the set, in the host's layout order, so a layout index is valid for
// both lists.
struct PageSet {
    std::vector<JcpHandle> handles;
};

PreviewHostState* state() {
    return g_state.load();
}

JcpFunctionTable* table() {
    PreviewHostState* s = state();
    return s ? s->table.load() : nullptr;
}

void ReleasePageSet(PageSet* set) {
    if (!set)
        return;
    // The duplicates go back through the table's own free, so a set should be released while the
    // state and its table are still in place.
    if (JcpFunctionTable* t = table(); t && t->free)
        for (JcpHandle h : set->handles)
            t->free(h);
    delete set;
}

// Duplicates every host handle past the set's length, in order.
bool RefreshPageSet(PageSet* set) {
    JcpFunctionTable* t = table();
    if (!t || !t->duplicateHandle)
        return false;
    PreviewHostState* s = state();
    // Starts at the set's length: a set of 2 against 5 host layouts duplicates indexes 2, 3 and 4.
    // After a failure the handles already added stay, and the next call continues behind them.
    for (size_t i = set->handles.size(); i < s->LayoutCount(); ++i) {
        JcpHandle d = nullptr;
        if (!t->duplicateHandle(s->Layout(i), &d) || !d)
            return false;
        set->handles.push_back(d);
    }
    return true;
}

// The handle of a page's layout: from the set when one is given, else the host's own.
JcpHandle pageHandle(int32_t page, HostContext context) {
    PreviewHostState* s = state();
    if (!s || !table() || s->Abandoned())
        return nullptr;
    int32_t layout = s->PageToLayout(page);
    if (layout < 0)
        return nullptr;
    // A context of 0 means no set. A given set is first brought up to date, because layouts may
    // have been added since it was made. The handle stays owned by the set or the host, so callers
    // must not free it.
    if (auto* set = reinterpret_cast<PageSet*>(context)) {
        if (!RefreshPageSet(set) || size_t(layout) >= set->handles.size())
            return nullptr;
        return set->handles[size_t(layout)];
    }
    return s->Layout(size_t(layout));
}

bool readHeaderRule(uint32_t n, void* out) {
    PreviewHostState* s = state();
    auto* h = static_cast<PreviewPageHeader*>(out);
    return s && s->ReadHeader(n, h);
}

void HostSetPreviewState(HostContext, int32_t choice) {
    // Choice 1 is stored as 1 and choice 0 as 2, the value HostAbandonPreview also stores; other
    // choices change nothing.
    if (PreviewHostState* s = state(); s && (choice == 0 || choice == 1))
        s->memory.SetPreviewState(choice == 1 ? 1 : 2);
}

int32_t HostGetJobPaths(HostContext, WCHAR (*paths)[260]) {
    PreviewHostState* s = state();
    if (!s || !paths)
        return 0;
    for (int i = 0; i < 4; ++i) {
        const WCHAR* from = s->paths[i];
        size_t n = 0;
        // Stops at 259 characters to leave room for the terminator in the 260-character buffer, so
        // a longer path is cut.
        while (n < 259 && from[n])
            ++n;
        std::copy_n(from, n, paths[i]);
        paths[i][n] = 0;
    }
    return 1;
}

int32_t HostGetJobInfo(HostContext, void* header) {
    return header && readHeaderRule(1, header) ? 1 : 0;
}

int32_t HostGetPageHeader(HostContext, int32_t page, void* header) {
    PreviewHostState* s = state();
    if (!header || !s || !table())
        return 0;
    PreviewPageHeader first;
    if (!s->ReadHeader(1, &first))
        return 0;
    uint32_t n;
    // With this value two pages share a header whatever the map says: pages 1 and 2 read header 1,
    // pages 3 and 4 header 2. Otherwise the header number is the layout index plus 1.
    if (first.pagesPerSheet == -2) {
        n = uint32_t(std::max(page + 1, 0) / 2);
    } else {
        int32_t layout = s->PageToLayout(page);
        if (layout < 0)
            return 0;
        n = uint32_t(layout) + 1;
    }
    return readHeaderRule(n, header) ? 1 : 0;
}

// Whether the gaps of an orientation code lie at the left and right of the page.
bool gapsAcross(uint32_t code) {
    return code == 1 || code == 3 || code == 4 || code == 6;
}

int32_t HostGetPageData(HostContext context, int32_t page, void* out) {
    if (!out)
        return 0;
    JcpHandle h = pageHandle(page, context);
    JcpFunctionTable* t = table();
    if (!h || !t->getPageData)
        return 0;
    int32_t d[48] = {};
    if (!t->getPageData(h, page, d))
        return 0;
    PreviewPageHeader first;
    PreviewHostState* s = state();
    if (s->ReadHeader(1, &first) && (first.mediaFlags & 1)) {
        // Continuous media: the gaps between pages are not part of the page.
        const bool across = gapsAcross(uint32_t(d[43]));
        // Entries 0 and 1 are the page size, 2 and 3 the leading margins, 4 and 5 the trailing
        // ones; the even entries run across, the odd ones down.
        const int size = across ? 0 : 1, lead = across ? 2 : 3, trail = across ? 4 : 5;
        // Until the end is announced more pages may follow, so the newest page counts as a middle
        // one.
        const bool last = s->EndAnnounced() && uint32_t(page) == s->ItemsConsumed();
        auto drop = [&](int margin) {
            d[size] -= d[margin];
            d[margin] = 0;
        };
        // The first page keeps its leading gap and the last its trailing gap; a page between loses
        // both. A width of 1000 with margins 40 and 50 shrinks to 910.
        if (page == 1) {
            drop(trail);
        } else if (last) {
            drop(lead);
        } else {
            drop(lead);
            drop(trail);
        }
    }
    // Turns the trailing margins into right and bottom edges: width 1000 with margin 50 gives 950.
    // This must follow the drops above, which still need entries 4 and 5 as margins.
    d[4] = d[0] - d[4];
    d[5] = d[1] - d[5];
    std::memcpy(out, d, sizeof d);
    return 1;
}

int32_t HostSetPagePrint(HostContext, int32_t page, int32_t flag) {
    // Passing 0 instead of the caller's context sets the flag on the host's own layout, not on a
    // duplicate in a page set.
    JcpHandle h = pageHandle(page, 0);
    return h && table()->setPagePrint && table()->setPagePrint(h, page, flag) ? 1 : 0;
}

int32_t HostGetObjectCount(HostContext, int32_t page) {
    JcpHandle h = pageHandle(page, 0);
    return h && table()->getObjectCount ? table()->getObjectCount(h, page) : 0;
}

int32_t HostGetObjectList(HostContext, int32_t page, uint32_t* kinds, uint32_t* identifiers) {
    JcpHandle h = pageHandle(page, 0);
    if (!h || !table()->getObjectList || !table()->getObjectList(h, page, identifiers))
        return 0;
    if (kinds)
        kinds[0] = 0;
    return 1;
}

int32_t HostGetPageRect(HostContext, int32_t page, int32_t, uint32_t, PreviewPageRect* out) {
    JcpHandle h = pageHandle(page, 0);
    int32_t d[48] = {};
    if (!out || !h || !table()->getPageData || !table()->getPageData(h, page, d))
        return 0;
    // Left, top, right and bottom, with the edges computed as in HostGetPageData, but the gaps of
    // continuous media are kept.
    const int32_t r[4] = {d[2], d[3], d[0] - d[4], d[1] - d[5]};
    out->one = 1;
    std::copy_n(r, 4, out->rect);
    std::copy_n(r, 4, out->again);
    return 1;
}

int32_t HostAbandonPreview(HostContext, int32_t a, int32_t b, int32_t c, int32_t d) {
    PreviewHostState* s = state();
    if (a || b || c || d || !s)
        return 0;
    s->memory.SetPreviewState(2);
    if (s->removeJobEntry)
        s->removeJobEntry();
    JcpFunctionTable* t = table();
    // The layouts leave the state before the first one is freed, so a new page lookup cannot
    // return a freed handle. A repeated call finds none of them and frees nothing twice.
    for (JcpHandle h : s->TakeLayouts())
        if (t && t->free)
            t->free(h);
    return 1;
}

// The watermark data file: an 18-byte header counting its 1496-byte records at bytes 6 and 10.
bool readWatermarkRecord(const WCHAR* path, uint32_t index, WatermarkRecord* out) {
    HANDLE f = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    bool ok = false;
    uint8_t head[18];
    DWORD got = 0, high = 0;
    const DWORD size = GetFileSize(f, &high);
    // The high part must be 0, so files of 4 GB and more are refused. Reading the whole header
    // also ensures that the size less the header cannot go below zero.
    if (size != INVALID_FILE_SIZE && high == 0 && ReadFile(f, head, sizeof head, &got, nullptr) &&
        got == sizeof head) {
        uint32_t a, b;
        std::memcpy(&a, head + 6, 4);
        std::memcpy(&b, head + 10, 4);
        // Added in 64 bits, so two large counts cannot wrap round to a small sum and pass the
        // check.
        const uint64_t count = uint64_t{a} + b;
        // A count the file cannot hold is not believed.
        if (count * sizeof(WatermarkRecord) <= size - sizeof head && index < count) {
            // Index 2 lies at 18 + 2 * 1496 = 3010.
            const LONG at = LONG(sizeof head + uint64_t{index} * sizeof(WatermarkRecord));
            // Read into a local first, so a short read leaves the caller's record untouched.
            WatermarkRecord r;
            ok = SetFilePointer(f, at, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
                 ReadFile(f, &r, sizeof r, &got, nullptr) && got == sizeof r;
            if (ok)
                *out = r;
        }
    }
    CloseHandle(f);
    return ok;
}

int32_t HostGetWatermark(HostContext, WatermarkRecord* out) {
    JcpHandle h = out ? pageHandle(1, 0) : nullptr;
    if (!h || !table()->getWatermark)
        return 0;
    uint8_t record[kJcpWatermarkRecordSize] = {};
    if (!table()->getWatermark(h, record))
        return 0;
    JcpWatermarkSetting s;
    WatermarkRecordToSetting(record, &s);
    // The setting holds an index, and the full record comes from the file named by the first job
    // path. When there is no index, no path or no readable record, out keeps what the caller put
    // there and the answer is still 1.
    if (s.index != 0xFFFF && s.path[0])
        readWatermarkRecord(state()->paths[0], s.index, out);
    return 1;
}

int32_t HostSetWatermark(HostContext, const WatermarkRecord* w) {
    PreviewHostState* st = state();
    JcpFunctionTable* t = table();
    if (!w || !st || !t || st->Abandoned())
        return 0;
    JcpWatermarkSetting s{};
    // Index -1 travels as 0xFFFF with the other fields zero; HostGetWatermark looks up no record
    // for it.
    if (w->index == -1) {
        s.index = 0xFFFF;
    } else {
        s.index = uint16_t(w->index);
        // A resource of kind 2 becomes 10 and another resource 2; without a resource, kind 0
        // becomes 4 and the others 0.
        if (w->resourceId && w->kind == 2)
            s.kind = 10;
        else if (w->resourceId)
            s.kind = 2;
        else
            s.kind = w->kind == 0 ? 4 : 0;
        // For kind 10 the path field carries the 32-bit resource id in its first four bytes
        // instead of text. Otherwise at most 259 characters are copied, and the zeroed setting
        // supplies the terminator.
        if (s.kind == 10) {
            const uint32_t id = uint32_t(w->resourceId);
            std::memcpy(s.path, &id, 4);
        } else {
            size_t n = 0;
            while (n < 259 && w->bitmapPath[n])
                ++n;
            std::copy_n(w->bitmapPath, n, s.path);
        }
        // The first component goes highest: 0x12, 0x34, 0x56 become 0x123456.
        s.colour = uint32_t(w->color[0]) << 16 | uint32_t(w->color[1]) << 8 | w->color[2];
        s.density = uint16_t(w->density);
        s.sizePercent = uint16_t(w->sizePercent);
        s.left = uint16_t(w->bounds[0]);
        s.top = uint16_t(w->bounds[1]);
        s.position = WatermarkPositionCode(w->position);
    }
    uint8_t record[kJcpWatermarkRecordSize];
    WatermarkSettingToRecord(s, record);
    // One record goes to each layout listed now. The single results are not collected, so 1 means
    // the record was handed out, not that each layout took it.
    for (size_t i = 0; i < st->LayoutCount(); ++i)
        if (JcpHandle h = st->Layout(i); h && t->setWatermark)
            t->setWatermark(h, record);
    return 1;
}

int32_t HostRenderRect(HostContext, int32_t page, int32_t count, const RenderTarget* targets,
                       const int32_t rect[4], int32_t zoom) {
    // Draws through the host's own layout. The zoom counts ten-thousandths, so 5000 is passed on
    // as 0.5.
    JcpHandle h = pageHandle(page, 0);
    return h && table()->renderRect &&
                   table()->renderRect(h, page, targets, count, rect, float(zoom) / 10000.0f)
               ? 1
               : 0;
}

int32_t HostRenderRectEx(HostContext context, int32_t page, int32_t count, const RenderTarget* targets,
                         const int32_t rect[4], int32_t zoom, int32_t value) {
    JcpHandle h = pageHandle(page, context);
    return h && table()->renderRectEx &&
                   table()->renderRectEx(h, page, targets, count, rect, float(zoom) / 10000.0f, value)
               ? 1
               : 0;
}

int32_t HostCreatePageArray(HostContext, void** out) {
    if (!out)
        return 0;
    *out = nullptr;
    if (!state() || !table())
        return 0;
    auto* set = new (std::nothrow) PageSet;
    if (!set)
        return 0;
    // A failure part way leaves some duplicates in the set, so they are released with it, and the
    // caller keeps the null stored above.
    if (!RefreshPageSet(set)) {
        ReleasePageSet(set);
        return 0;
    }
    *out = set;
    return 1;
}

int32_t HostDestroyPageArray(HostContext context) {
    ReleasePageSet(reinterpret_cast<PageSet*>(context));
    return 1;
}

// Each layout that holds a spooled page, once, in page order.
template <typename Fn> void eachLayout(Fn fn) {
    PreviewHostState* s = state();
    if (!s || !table())
        return;
    const uint32_t items = s->memory.GetPageItemCount();
    int32_t previous = -1;
    for (uint32_t page = 1; page <= items; ++page) {
        int32_t layout = s->PageToLayout(int32_t(page));
        // The first page without a layout ends the walk; later pages are not tried.
        if (layout < 0)
            return;
        // Comparing with the previous layout is enough because pages of one layout follow each
        // other: layouts 0, 0, 1, 1 call fn for 0 and 1. A true answer from fn stops the walk.
        if (layout == previous)
            continue;
        previous = layout;
        if (fn(size_t(layout)))
            return;
    }
}

void HostCancelRender(HostContext context) {
    JcpFunctionTable* t = table();
    if (!t || !t->cancelRender || state()->Abandoned())
        return;
    auto* set = reinterpret_cast<PageSet*>(context);
    eachLayout([&](size_t layout) {
        // With a set, its duplicates are cancelled and the host's handles left alone. The set is
        // not refreshed here, so layouts it has not duplicated yet are skipped.
        if (set) {
            if (layout < set->handles.size())
                t->cancelRender(set->handles[layout]);
        } else if (JcpHandle h = state()->Layout(layout)) {
            t->cancelRender(h);
        }
        return false;
    });
}

int32_t HostGetRenderProgress(HostContext, int32_t out[2]) {
    JcpFunctionTable* t = table();
    if (!out || !t || !t->getRenderProgress || state()->Abandoned())
        return 0;
    bool busy = false;
    eachLayout([&](size_t layout) {
        JcpHandle h = state()->Layout(layout);
        // A layout is busy while its two numbers differ. The walk stops there, leaving that
        // layout's numbers in out; if none is busy, out holds what the last query wrote.
        busy = h && t->getRenderProgress(h, out) && out[1] != out[0];
        return busy;
    });
    return busy ? 1 : 0;
}

// The first layout that holds a page of the job.
JcpHandle firstLayout() {
    PreviewHostState* s = state();
    if (!s || !table() || s->Abandoned())
        return nullptr;
    const uint32_t items = s->memory.GetPageItemCount();
    for (uint32_t page = 1; page <= items; ++page) {
        int32_t layout = s->PageToLayout(int32_t(page));
        if (layout < 0)
            return nullptr;
        // The map can name a layout whose handle is not in the list; such a page is passed over
        // and the next one tried.
        if (size_t(layout) < s->LayoutCount())
            return s->Layout(size_t(layout));
    }
    return nullptr;
}

int32_t HostSetLineScale(HostContext, int32_t value) {
    JcpHandle h = firstLayout();
    return h && table()->setLineScale ? table()->setLineScale(h, value) : 0;
}

int32_t HostGetLineScale(HostContext, int32_t* value) {
    JcpHandle h = firstLayout();
    return h && table()->getLineScale ? table()->getLineScale(h, value) : 0;
}

int32_t HostSetPrevLineInfo(HostContext, int32_t page, const void* info) {
    JcpHandle h = firstLayout();
    return h && table()->setPrevLineInfo ? table()->setPrevLineInfo(h, page, info) : 0;
}

int32_t HostRenderRectUnscaled(HostContext context, int32_t page, int32_t count, const RenderTarget* targets,
                               const int32_t rect[4]) {
    JcpFunctionTable* t = table();
    if (!t || page < count || !targets || !targets[0].bitmap || !rect || rect[0] >= rect[2] ||
        rect[1] >= rect[3])
        return 0;
    JcpHandle h = pageHandle(page, context);
    int32_t scale = 0;
    // The scale is read before it is set to 0, as it must be put back afterwards. Both calls act
    // on the first layout, whichever layout holds the page.
    if (!h || !t->renderRect || !HostGetLineScale(context, &scale) || !HostSetLineScale(context, 0))
        return 0;
    bool ok = false;
    // Tries up to five times and stops at the first success; the scale is restored below even when
    // all attempts fail.
    for (int i = 0; i < 5 && !ok; ++i)
        ok = t->renderRect(h, page, targets, count, rect, 1.0f) != 0;
    HostSetLineScale(context, scale);
    return ok ? 1 : 0;
}

// Entries are matched to the fields by position. HostGetObjectCount and HostSetLineScale have the
// same signature, so swapping them would still compile.
const PreviewHostCallbacks kCallbacks = {0,
                                         HostSetPreviewState,
                                         HostGetJobPaths,
                                         HostGetJobInfo,
                                         HostGetPageData,
                                         HostSetPagePrint,
                                         HostGetObjectCount,
                                         HostGetObjectList,
                                         HostGetPageRect,
                                         HostAbandonPreview,
                                         HostGetWatermark,
                                         HostSetWatermark,
                                         HostRenderRect,
                                         HostCreatePageArray,
                                         HostDestroyPageArray,
                                         HostCancelRender,
                                         HostGetRenderProgress,
                                         HostGetPageHeader,
                                         HostRenderRectEx,
                                         HostSetLineScale,
                                         HostGetLineScale,
                                         HostRenderRectUnscaled,
                                         HostSetPrevLineInfo};

} // namespace

// Takes no ownership. Passing null makes later page lookups fail, but does not wait for calls that
// already loaded the old pointer.
void SetPreviewHostState(PreviewHostState* s) {
    g_state.store(s);
}

const PreviewHostCallbacks& PreviewHostCallbackTable() {
    return kCallbacks;
}
