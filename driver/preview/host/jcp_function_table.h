// The job engine's 22 preview entry points as Previewhost binds them by name.
#pragma once

#include <windows.h>

#include <cstdint>

using JcpHandle = void*;

struct JcpFunctionTable {
    JcpHandle (*init)(const void* record);
    void (*free)(JcpHandle);
    int32_t (*analyzePage)(JcpHandle, LPCWSTR spoolFile);
    int32_t (*getPageData)(JcpHandle, int32_t page, void* out);
    int32_t (*getObjectCount)(JcpHandle, int32_t page);
    int32_t (*getObjectList)(JcpHandle, int32_t page, uint32_t* identifiers);
    int32_t (*getObject)(JcpHandle, int32_t page);
    int32_t (*setObject)(JcpHandle, int32_t page);
    int32_t (*getWatermark)(JcpHandle, void* record);
    int32_t (*setWatermark)(JcpHandle, const void* record);
    int32_t (*getPagePrint)(JcpHandle, int32_t page, int32_t* flag);
    int32_t (*setPagePrint)(JcpHandle, int32_t page, int32_t flag);
    int32_t (*renderRect)(JcpHandle, int32_t page, const void* targets, int32_t count, const int32_t* rect,
                          float zoom);
    void (*cancelRender)(JcpHandle);
    int32_t (*getRenderProgress)(JcpHandle, int32_t out[2]);
    int32_t (*duplicateHandle)(JcpHandle, JcpHandle* out);
    int32_t (*renderRectEx)(JcpHandle, int32_t page, const void* targets, int32_t count, const int32_t* rect,
                            float zoom, int32_t value);
    int32_t (*setLineScale)(JcpHandle, int32_t value);
    int32_t (*getLineScale)(JcpHandle, int32_t* value);
    int32_t (*setPrvPageHeader)(JcpHandle, const void* header);
    int32_t (*getPrvPageHeader)(JcpHandle, void* header);
    int32_t (*setPrevLineInfo)(JcpHandle, int32_t page, const void* info);
};
static_assert(sizeof(JcpFunctionTable) == 22 * sizeof(void*));

// A zero-filled table bound by name from the module; a missing export leaves its entry null. Null only
// when the table cannot be allocated.
JcpFunctionTable* BindJcpFunctionTable(HMODULE jobEngine);
void FreeJcpFunctionTable(JcpFunctionTable* table);
