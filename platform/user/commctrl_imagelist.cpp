// Image lists: their image size and count; the images themselves are not kept.
#include "internal.h"

#include "vkr/win/commctrl.h"

#include <algorithm>

struct _IMAGELIST {
    int cx = 0, cy = 0;
    UINT flags = 0;
    int count = 0;
    COLORREF background = CLR_NONE;
};

using namespace vkr::user;

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int, int) {
    if (cx <= 0 || cy <= 0)
        return nullptr;
    auto* l = new _IMAGELIST;
    l->cx = cx;
    l->cy = cy;
    l->flags = flags;
    return l;
}

BOOL ImageList_Destroy(HIMAGELIST l) {
    delete l;
    return l != nullptr;
}

// A strip bitmap holds as many images as its width has image widths.
int ImageList_Add(HIMAGELIST l, HBITMAP bm, HBITMAP) {
    if (!l || !bm)
        return -1;
    BITMAP info{};
    if (!GetObjectW(bm, sizeof info, &info) || info.bmWidth < l->cx)
        return -1;
    int first = l->count;
    l->count += info.bmWidth / l->cx;
    return first;
}

int ImageList_AddMasked(HIMAGELIST l, HBITMAP bm, COLORREF) {
    return ImageList_Add(l, bm, nullptr);
}

int ImageList_ReplaceIcon(HIMAGELIST l, int i, HICON icon) {
    if (!l || !icon || i >= l->count)
        return -1;
    if (i < 0)
        return l->count++;
    return i;
}

int ImageList_GetImageCount(HIMAGELIST l) {
    return l ? l->count : 0;
}

BOOL ImageList_Remove(HIMAGELIST l, int i) {
    if (!l || i >= l->count)
        return FALSE;
    l->count = i < 0 ? 0 : l->count - 1;
    return TRUE;
}

COLORREF ImageList_SetBkColor(HIMAGELIST l, COLORREF c) {
    if (!l)
        return CLR_NONE;
    std::swap(l->background, c);
    return c;
}

BOOL ImageList_GetIconSize(HIMAGELIST l, int* cx, int* cy) {
    if (!l)
        return FALSE;
    if (cx)
        *cx = l->cx;
    if (cy)
        *cy = l->cy;
    return TRUE;
}
