// libFuzzer target: one input served as every resource of a data module, through the mode table, screen,
// screen information, parameter block and ink table readers and the set-ups that use what they read.
#include <cstdint>
#include <cstring>

#include "color_table.h"
#include "grid_build.h"
#include "ht_resource.h"
#include "ht_screen.h"
#include "ink_config.h"
#include "ink_tables.h"
#include "mode_table.h"

using namespace halftone;

namespace {

const uint8_t* g_data = nullptr;
size_t g_size = 0;

bool findAny(HMODULE, int, const uint8_t** data, size_t* size, void** token) {
    *data = g_data;
    *size = g_size;
    *token = nullptr;
    // Succeeds for an empty input too, so a size of zero reaches the readers.
    return true;
}
void releaseNone(void*) {}
const HtResourceAccess kAccess = {findAny, releaseNone};

ModeKey keyFor(int docType, int inkConfig) {
    HalftoneSourceDesc s{};
    s.media = 46;
    s.docType = docType;
    HalftoneOutputDesc o{};
    o.method = 3;
    o.inkConfig = inkConfig;
    o.hRes = 720;
    o.vRes = 360;
    o.outBits = 2;
    return HtModeKeyFrom(s, o);
}

void colourTable(HtPool* pool, HtResContext* ctx, int docType, int inkConfig) {
    HalftoneSourceDesc s{};
    s.docType = docType;
    s.saturation = 20;
    HalftoneOutputDesc out{};
    out.inkConfig = inkConfig;
    int32_t code = 0;
    SourceAdjust* a = HtSourceAdjustCreate(pool, &s, &out, 0, &code);
    if (!a)
        return;
    ColorTable* t = HtColorTableLoad(a, 11, inkConfig, pool, ctx, &code);
    if (!t || t->kind != 3)
        return;
    // Either call stops the set-up with a nonzero result, and the scaling runs only once the
    // controls have returned 0.
    if (HtColorControlsApply(*t, *a, pool) || HtGridScale(*t, 512))
        return;
    PlaneList planes;
    HtPlaneListFor(inkConfig, 0, false, planes);
    GridTable grid{};
    HtGrid_Build(grid, t, planes, pool);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_data = data;
    g_size = size;
    HtSetResourceAccess(&kAccess);
    // A failed allocation in these direct parses is swallowed and the run goes on; another
    // exception type would escape and end the fuzzer.
    try {
        ModeRow row{};
        for (int docType : {0, 2, 4})
            HtTableParse(ByteView(data, size), keyFor(docType, 1), row);
        HtTableParse(ByteView(data, size), keyFor(0, 0), row);
    } catch (const std::bad_alloc&) {
    }
    int32_t code = 0;
    HtPool* pool = HtPoolCreate(&code);
    // The handle only has to be non-null, since findAny ignores its module argument.
    HtResContext* ctx = pool ? HtResOpen(pool, reinterpret_cast<HMODULE>(1), &code) : nullptr;
    if (ctx) {
        for (int planes : {1, 4, 10})
            if (ScreenSet* set = HtScreen_LoadSet(714, planes, pool, ctx, &code))
                if (HtScreen_LoadOffsets(*set, 695, planes, ctx) == 0)
                    HtScreen_Prepare(*set);
        colourTable(pool, ctx, 0, 1);
        colourTable(pool, ctx, 2, 1);
        colourTable(pool, ctx, 0, 0);
        PlaneList cmyk;
        HtPlaneListFor(1, 0, false, cmyk);
        // A tone-curve set is passed only when its size field fits the bytes read, as the band writer does.
        uint32_t field = 0;
        // memcpy is used because the input has no promised alignment. Inputs under four bytes pass
        // a null tone curve.
        if (size >= 4)
            std::memcpy(&field, data, 4);
        const InkExtras extras{nullptr, size >= 4 && field <= size ? data : nullptr, nullptr};
        for (int bits : {1, 2})
            for (int inkId : {-1, 5})
                if (InkTableSet* inks =
                        HtInkTablesLoad(pool, ctx, 211, inkId, "1", "size17", extras, cmyk, bits, 1, &code))
                    HtLevels_Build(inks, bits, pool, &code);
        HtResClose(ctx);
    }
    if (pool)
        HtPoolDestroy(pool);
    HtSetResourceAccess(nullptr);
    return 0;
}
