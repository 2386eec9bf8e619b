/*
 * Binds the job engine's exports by name into a heap-allocated table, which the caller owns and
 * gives back through FreeJcpFunctionTable. A null module or an absent export is not reported as a
 * failure: the entry stays null, so callers must test it before calling.
 */
#include "jcp_function_table.h"

#include <new>

namespace {

// A name's position picks the field it fills, so this order must match JcpFunctionTable's: index
// 2, JCPAnalyzePage, lands in analyzePage. The header's assertion checks only the size; a swapped
// pair would still build and be called with the wrong signature.
constexpr const char* kJcpNames[22] = {"JCPInit",
                                       "JCPFree",
                                       "JCPAnalyzePage",
                                       "JCPGetPageData",
                                       "JCPGetObjectCount",
                                       "JCPGetObjectList",
                                       "JCPGetObject",
                                       "JCPSetObject",
                                       "JCPGetWatermark",
                                       "JCPSetWatermark",
                                       "JCPGetPagePrint",
                                       "JCPSetPagePrint",
                                       "JCPRenderRect",
                                       "JCPCancelRender",
                                       "JCPGetRenderProgress",
                                       "JCPDuplicateHandle",
                                       "JCPRenderRectEx",
                                       "JCPSetLineScale",
                                       "JCPGetLineScale",
                                       "JCPSetPrvPageHeader",
                                       "JCPGetPrvPageHeader",
                                       "JCPSetPrevLineInfo"};

} // namespace

JcpFunctionTable* BindJcpFunctionTable(HMODULE jobEngine) {
    auto* t = new (std::nothrow) JcpFunctionTable{};
    if (!t)
        return nullptr;
    // The table is the 22 entries in binding order, each one pointer wide.
    auto* slots = reinterpret_cast<FARPROC*>(t);
    for (size_t i = 0; i < 22; ++i)
        slots[i] = jobEngine ? GetProcAddress(jobEngine, kJcpNames[i]) : nullptr;
    return t;
}

// Null is accepted; the module itself stays loaded.
void FreeJcpFunctionTable(JcpFunctionTable* table) {
    delete table;
}
