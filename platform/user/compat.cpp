// Older font calls over the newer ones, and activation contexts as the no-ops they are here.
#include "vkr/win/compat.h"

#include "vkr/win/error.h"
#include "vkr/win/strings.h"

#include <set>
#include <string>

namespace {

struct Families {
    FONTENUMPROCW proc;
    LPARAM param;
    std::set<std::u16string> seen;
};

int CALLBACK oncePerFamily(const LOGFONTW* lf, const TEXTMETRICW* tm, DWORD type, LPARAM p) {
    auto* f = (Families*)p;
    if (!f->seen.insert(lf->lfFaceName).second)
        return 1; // another character set of a family already given
    return f->proc(lf, tm, type, f->param);
}

// Stands for every context: there is only the one.
char gContext;

} // namespace

int EnumFontFamiliesW(HDC hdc, LPCWSTR family, FONTENUMPROCW proc, LPARAM param) {
    if (!proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    LOGFONTW lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    if (family) {
        lstrcpynW(lf.lfFaceName, family, LF_FACESIZE);
        return EnumFontFamiliesExW(hdc, &lf, proc, param, 0);
    }
    Families f{proc, param, {}};
    return EnumFontFamiliesExW(hdc, &lf, oncePerFamily, (LPARAM)&f, 0);
}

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
