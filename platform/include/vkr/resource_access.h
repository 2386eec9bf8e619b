// Resource access for the platform's own window and GDI layers: the raw resource behind LoadMenuW,
// LoadIconW, LoadCursorW, LoadBitmapW, LoadImageW and the dialog functions, and readers of the
// template layouts.
#pragma once
#ifndef VKR_INCLUDE_VKR_RESOURCE_ACCESS_H
#define VKR_INCLUDE_VKR_RESOURCE_ACCESS_H

#include "vkr/win/types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vkr::resources {

// The user's UI language (GetUserDefaultUILanguage), which resource lookups without a language take.
LANGID uiLanguage();

// A resource's bytes, with the language fallback of FindResourceExW (language 0: the UI language).
// False with the last error set when there is none.
bool find(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language, const uint8_t** data, DWORD* size);

struct NameOrOrdinal {
    bool present = false; // false: the field was 0x0000
    bool isOrdinal = false;
    WORD ordinal = 0;
    std::u16string text;
};

struct DialogItem {
    DWORD helpId = 0, exStyle = 0, style = 0;
    SHORT x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    NameOrOrdinal windowClass; // ordinals 0x80..0x85: Button, Edit, Static, ListBox, ScrollBar, ComboBox
    NameOrOrdinal title;
    std::vector<uint8_t> extra;
};

struct DialogTemplate {
    bool extended = false; // DLGTEMPLATEEX
    DWORD helpId = 0, exStyle = 0, style = 0;
    SHORT x = 0, y = 0, cx = 0, cy = 0;
    NameOrOrdinal menu, windowClass;
    std::u16string title;
    bool hasFont = false; // DS_SETFONT
    WORD pointSize = 0, weight = 0;
    BYTE italic = 0, charset = 0;
    std::u16string face;
    std::vector<DialogItem> items;
};

// Reads a DLGTEMPLATE or DLGTEMPLATEEX; false when the bytes end before the template does.
bool parseDialogTemplate(const void* data, size_t size, DialogTemplate& out);

struct MenuItem {
    bool popup = false;
    WORD flags = 0;  // MENU: the item's MF_ option flags (without MF_END); MENUEX: the resource flags
    DWORD type = 0;  // MENUEX: MFT_ type
    DWORD state = 0; // MENUEX: MFS_ state
    DWORD id = 0;
    DWORD helpId = 0; // MENUEX popups
    std::u16string text;
    std::vector<MenuItem> children;
};

struct MenuTemplate {
    bool extended = false; // MENUEX
    DWORD helpId = 0;
    std::vector<MenuItem> items;
};

// Reads a MENU or MENUEX template; false when it is cut short or nests too deeply.
bool parseMenuTemplate(const void* data, size_t size, MenuTemplate& out);

// The image id (RT_ICON or RT_CURSOR) of a group directory that best fits the size (0: the first
// image), or 0 when the directory is broken.
WORD bestIconImage(const void* group, size_t size, int cx, int cy);

} // namespace vkr::resources
#endif // VKR_INCLUDE_VKR_RESOURCE_ACCESS_H
