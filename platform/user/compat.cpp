// An older font call over its newer form, and activation contexts as the no-ops they are here.
#include "vkr/win/compat.h"

#include "vkr/win/error.h"
#include "vkr/win/strings.h"

#include <string>

namespace {

// Stands for every context: there is only the one.
char gContext;

} // namespace

BOOL GetCharWidthW(HDC hdc, UINT first, UINT last, LPINT widths) {
    return GetCharWidth32W(hdc, first, last, widths);
}

HANDLE CreateActCtxW(PCACTCTXW ctx) {
    if (!ctx || ctx->cbSize < sizeof(ULONG) + sizeof(DWORD)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return &gContext;
}

void ReleaseActCtx(HANDLE) {}

BOOL ActivateActCtx(HANDLE, ULONG_PTR* cookie) {
    if (cookie)
        *cookie = 1;
    return TRUE;
}

BOOL DeactivateActCtx(DWORD, ULONG_PTR) {
    return TRUE;
}

BOOL GetCurrentActCtx(HANDLE* ctx) {
    if (!ctx) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *ctx = nullptr; // the process default
    return TRUE;
}
