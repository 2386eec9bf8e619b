// OxhtInit's worker and the ink-set query: mode row, plane list, source tables, engine.
#include <cstring>
#include <new>

#include "ht_band.h"
#include "ht_engine.h"
#include "ht_resource.h"

namespace halftone {

const void* HtExtensionFind(const HalftoneExtensionList* list, int32_t tag) {
    if (!list)
        return nullptr;
    for (int32_t i = 0; i < list->count; ++i)
        if (list->entries[i].tag == tag)
            return list->entries[i].value;
    return nullptr;
}

SourceAdjust* HtSourceSetup(HtPool* pool, HtResContext* context, const ModeRow& row,
                            const HalftoneSourceDesc* source, const HalftoneOutputDesc* output,
                            int32_t extraPlane, const PlaneList& planes, int32_t* code) {
    SourceAdjust* a = HtSourceAdjustCreate(pool, source, output, extraPlane, code);
    if (!a)
        return nullptr;
    ColorTable* t = HtColorTableLoad(a, row.cmmId, output->inkConfig, pool, context, code);
    if (!t)
        return nullptr;
    if (t->kind == 3) {
        if ((*code = HtColorControlsApply(*t, *a, pool)) || (*code = HtGridScale(*t, a->inkScale)))
            return nullptr;
        t->inkScale = a->inkScale;
        t->extraPlane = extraPlane;
    } else if (t->kind == 4) {
        t->inkScale = a->inkScale;
        t->extraPlane = extraPlane;
    } else {
        *code = HT_BAD_PARAM_BLOCK;
        return nullptr;
    }
    InkExtras extras{a->calibrationValues, a->toneCurveSet, a->planeLimitList};
    a->inkTables = HtInkTablesLoad(pool, context, row.smbId, row.inkId, row.inkSetText, row.microText, extras,
                                   planes, output->outBits, output->inkConfig, code);
    if (!a->inkTables)
        return nullptr;
    if (row.smbId2 != -1) {
        a->inkTables2 = HtInkTablesLoad(pool, context, row.smbId2, row.inkId, row.inkSetText, row.microText,
                                        extras, planes, output->outBits, output->inkConfig, code);
        if (!a->inkTables2)
            return nullptr;
    }
    *code = HT_OK;
    return a;
}

HtEngine** HtBuildEngine(const HalftoneInitRecord& record, const ModeRow& row, const PlaneList& planes,
                         HtPool* pool, HtResContext* context, int32_t* code) {
    SourceAdjust* primary = HtSourceSetup(pool, context, row, record.primary, record.output,
                                          record.primaryExtraPlane, planes, code);
    if (!primary)
        return nullptr;
    if (!primary->colorTable) {
        *code = HT_MISSING;
        return nullptr;
    }
    // The secondary source's tables are built and checked; the separation uses the primary's.
    SourceAdjust* secondary = nullptr;
    if (record.variant == 1) {
        secondary = HtSourceSetup(pool, context, row, record.secondary, record.output,
                                  record.secondaryExtraPlane, planes, code);
        if (!secondary)
            return nullptr;
        if (!secondary->colorTable) {
            *code = HT_MISSING;
            return nullptr;
        }
    }
    HtEngine* engine = HtEngineCreate(pool, context, row, *record.output, primary->colorTable,
                                      primary->inkTables, primary->inkTables2, record.tableRefreshCallback,
                                      record.tableRefreshContext, record.primaryExtraPlane, planes, code);
    if (!engine)
        return nullptr;
    engine->colorTable = primary->colorTable;
    engine->colorTable2 = secondary ? secondary->colorTable : nullptr;
    engine->inkTables = primary->inkTables;
    engine->inkTables2 = primary->inkTables2 ? primary->inkTables2 : primary->inkTables;
    engine->planes = planes;
    engine->row = row;
    HtPoolFree(pool, primary);
    HtPoolFree(pool, secondary);
    auto** cell = HtPoolNew<HtEngine*>(pool, code);
    if (!cell)
        return nullptr;
    *cell = engine;
    return cell;
}

namespace {

// The set-up of a job in its fresh pool; on any failure the caller destroys the pool.
int32_t HtInitializeIn(HtPool* pool, const HalftoneInitRecord& record, HalftoneHandle*& out) {
    int32_t code = HT_OK;
    auto* handle = HtPoolNew<HalftoneHandle>(pool, &code);
    if (!handle)
        return code;
    handle->pool = pool;
    HtResContext* context = HtResOpen(pool, record.dataModule, &code);
    if (!context)
        return code;
    ModeKey key = HtModeKeyFrom(*record.primary, *record.output);
    ModeRow* row = HtTableSelectMode(pool, context, key, &code);
    if (!row)
        return code;
    PlaneList planes;
    if (!HtPlaneListFor(record.output->inkConfig, HtInkSetNumber(*row), false, planes))
        return HT_BAD_RECORD;
    if (record.primary->docType == 7) {
        handle->state = 1;
        return HT_BAD_RECORD;
    }
    handle->engineCell = HtBuildEngine(record, *row, planes, pool, context, &code);
    if (!handle->engineCell)
        return code;
    if ((code = HtResClose(context)))
        return code;
    out = handle;
    return HT_OK;
}

} // namespace

int32_t HtInitialize(HalftoneHandle** handleOut, int32_t version, const HalftoneInitRecord* record) {
    if (!handleOut)
        return HT_NO_HANDLE_PLACE;
    if (!record)
        return HT_BAD_RECORD;
    if (version != kInterfaceVersion)
        return HT_BAD_VERSION;
    if (!record->primary || !record->output || (record->variant != 0 && record->variant != 1))
        return HT_BAD_RECORD;
    if (record->variant == 1 &&
        (!record->secondary || record->secondary->docType != record->primary->docType))
        return HT_BAD_RECORD;

    *handleOut = nullptr;
    int32_t code = HT_OK;
    HtPool* pool = HtPoolCreate(&code);
    if (!pool)
        return code;
    HalftoneHandle* handle = nullptr;
    try {
        code = HtInitializeIn(pool, *record, handle);
    } catch (const std::bad_alloc&) {
        code = HT_ALLOC_FAILED;
    } catch (...) {
        code = HT_MISSING;
    }
    // Everything of the job lives in the pool, so one destroy undoes a failed set-up, a thrown one too.
    if (code) {
        HtPoolDestroy(pool);
        return code;
    }
    *handleOut = handle;
    return HT_OK;
}

int32_t HtQueryInkSet(const HalftoneSourceDesc* primary, const HalftoneOutputDesc* output, HMODULE module) {
    if (!primary || !output)
        return 0;
    int32_t code = HT_OK;
    HtPool* pool = HtPoolCreate(&code);
    if (!pool)
        return 0;
    int32_t inkSet = 0;
    try {
        if (HtResContext* context = HtResOpen(pool, module, &code)) {
            if (ModeRow* row = HtTableSelectMode(pool, context, HtModeKeyFrom(*primary, *output), &code))
                inkSet = HtInkSetNumber(*row);
            HtResClose(context);
        }
    } catch (...) {
        inkSet = 0; // any failure of the query answers 0
    }
    HtPoolDestroy(pool);
    return inkSet;
}

int32_t HtHalftoneBand(HalftoneHandle* handle, const uint8_t* const* sourceLines, uint8_t* const* outputLines,
                       uint64_t outputStride, int32_t firstPixel, int32_t pixelCount, int32_t xPosition,
                       int32_t lineCount, int32_t lineNumber) {
    if (!handle || handle->state != 0 || !handle->engineCell || !*handle->engineCell)
        return HT_BAD_HANDLE;
    if (!sourceLines || !outputLines)
        return HT_BAD_BAND_ARGS;
    HtEngine* e = *handle->engineCell;
    if (!e->band || !e->band->words || !e->band->detail || !e->separation || !e->screening ||
        int64_t(pixelCount) + xPosition > int64_t(e->maxPixels))
        return HT_MISSING;
    // The separated band holds the blocks up to the page width; a run reaching past it is refused.
    // The lead lies inside the first output byte: the edge mending keeps only that byte's leading dots.
    const int32_t leadLimit = e->screening->outBits == 1 ? 8 : 4;
    if (firstPixel < 0 || firstPixel >= leadLimit || pixelCount < 0 ||
        (int64_t(firstPixel) + pixelCount + 3) / 2 > e->band->stride)
        return HT_BAD_BAND_ARGS;
    if (int32_t rc = HtSeparateBand(*e, sourceLines, pixelCount, firstPixel, lineCount))
        return rc;
    return HtScreenBand(*e, outputLines, outputStride, firstPixel, pixelCount, xPosition, lineCount,
                        lineNumber);
}

} // namespace halftone
