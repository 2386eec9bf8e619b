// The host functions Previewpane calls instead of touching the job: preview pages are mapped to the
// job engine's layouts (one preview handle per page header) and the calls go on to its preview entry
// points.
#pragma once

#include "jcp_function_table.h"
#include "page_layouts.h"
#include "preview_shared_memory.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct WatermarkRecord;

#pragma pack(push, 1)

// The job engine's watermark description as Previewpane's side knows it.
struct JcpWatermarkSetting {
    uint16_t index; // 0xFFFF: no watermark
    uint16_t zero2;
    uint16_t kind; // 0 user bitmap, 2 predefined bitmap file, 4 user text, 10 predefined resource
    WCHAR path[260];
    uint16_t zero526, zero528;
    uint32_t colour; // 0x00BBGGRR
    uint16_t density;
    uint16_t zero536;
    uint16_t position;
    uint16_t sizePercent;
    uint16_t left, top;
};
static_assert(sizeof(JcpWatermarkSetting) == 546);

struct PreviewPageRect {
    uint32_t one;
    int32_t rect[4];
    int32_t again[4];
};
static_assert(sizeof(PreviewPageRect) == 36);

// One bitmap to render into; the job engine reads only the bitmap and its size.
struct RenderTarget {
    void* bitmap;
    uint32_t size;
    uint32_t* identifiers;
    uint32_t identifierCount;
};
static_assert(sizeof(RenderTarget) == 24 && offsetof(RenderTarget, identifiers) == 12);

#pragma pack(pop)

// The job engine's own watermark record is the setting with two bytes more after its kind.
inline constexpr size_t kJcpWatermarkRecordSize = 548;
void WatermarkSettingToRecord(const JcpWatermarkSetting& setting, uint8_t record[kJcpWatermarkRecordSize]);
void WatermarkRecordToSetting(const uint8_t record[kJcpWatermarkRecordSize], JcpWatermarkSetting* setting);
// Previewpane's watermark position to the job engine's position code.
uint16_t WatermarkPositionCode(int32_t position);

using HostContext = uint64_t;

struct PreviewHostCallbacks {
    uint64_t lead;
    void (*setPreviewState)(HostContext, int32_t choice);
    int32_t (*getJobPaths)(HostContext, WCHAR (*paths)[260]);
    int32_t (*getJobInfo)(HostContext, void* header);
    int32_t (*getPageData)(HostContext, int32_t page, void* out);
    int32_t (*setPagePrint)(HostContext, int32_t page, int32_t flag);
    int32_t (*getObjectCount)(HostContext, int32_t page);
    int32_t (*getObjectList)(HostContext, int32_t page, uint32_t* kinds, uint32_t* identifiers);
    int32_t (*getPageRect)(HostContext, int32_t page, int32_t ignored, uint32_t object, PreviewPageRect* out);
    int32_t (*abandonPreview)(HostContext, int32_t, int32_t, int32_t, int32_t);
    int32_t (*getWatermark)(HostContext, WatermarkRecord* out);
    int32_t (*setWatermark)(HostContext, const WatermarkRecord* record);
    int32_t (*renderRect)(HostContext, int32_t page, int32_t count, const RenderTarget* targets,
                          const int32_t rect[4], int32_t zoom);
    int32_t (*createPageArray)(HostContext, void** set);
    int32_t (*destroyPageArray)(HostContext);
    void (*cancelRender)(HostContext);
    int32_t (*getRenderProgress)(HostContext, int32_t out[2]);
    int32_t (*getPageHeader)(HostContext, int32_t page, void* header);
    int32_t (*renderRectEx)(HostContext, int32_t page, int32_t count, const RenderTarget* targets,
                            const int32_t rect[4], int32_t zoom, int32_t value);
    int32_t (*setLineScale)(HostContext, int32_t value);
    int32_t (*getLineScale)(HostContext, int32_t* value);
    int32_t (*renderRectUnscaled)(HostContext, int32_t page, int32_t count, const RenderTarget* targets,
                                  const int32_t rect[4]);
    int32_t (*setPrevLineInfo)(HostContext, int32_t page, const void* info);
};
static_assert(sizeof(PreviewHostCallbacks) == 184);
static_assert(offsetof(PreviewHostCallbacks, setPreviewState) == 8 &&
              offsetof(PreviewHostCallbacks, setPrevLineInfo) == 176);

// What the host functions work on: the job's shared memory, the entry table once bound, the layout
// handles in layout order and the main loop's counters, guarded by one critical section.
class PreviewHostState {
public:
    explicit PreviewHostState(CPreviewSharedMemory& memory);
    ~PreviewHostState();
    PreviewHostState(const PreviewHostState&) = delete;
    PreviewHostState& operator=(const PreviewHostState&) = delete;

    CPreviewSharedMemory& memory;
    // The callbacks see the table only once it is complete.
    std::atomic<JcpFunctionTable*> table{nullptr};
    WCHAR paths[4][260] = {};
    // Removes the job's entry under the printer's key when the preview is abandoned (set before the UI
    // thread starts).
    std::function<void()> removeJobEntry;

    void AddLayout(JcpHandle handle);
    size_t LayoutCount();
    JcpHandle Layout(size_t index);
    void ConsumedItems(uint32_t count, bool endAnnounced);
    // The 0-based layout of a preview page, -1 when unknown.
    int32_t PageToLayout(int32_t page);
    bool ReadHeader(uint32_t n, PreviewPageHeader* out);
    uint32_t ItemsConsumed();
    bool EndAnnounced();
    // Gives the layout handles up (after an abandoned preview nothing uses or releases them again).
    std::vector<JcpHandle> TakeLayouts();
    bool Abandoned();

private:
    CRITICAL_SECTION lock_;
    PreviewLayoutMap map_;
    std::vector<JcpHandle> layouts_;
    uint32_t itemsConsumed_ = 0;
    bool endAnnounced_ = false;
    bool abandoned_ = false;
};

// The state the host functions use (null: every function answers failure) and their table.
void SetPreviewHostState(PreviewHostState* state);
const PreviewHostCallbacks& PreviewHostCallbackTable();
