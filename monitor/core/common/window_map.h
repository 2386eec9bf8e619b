// The printer window map: a named shared block in which every status-monitor window registers its
// handle per printer and kind, so that each kind of window exists once per printer across processes.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct WindowMapEntry {
    WCHAR printerName[520]; // first unit 0x00FF: end marker; 0: free entry
    WORD zero;
    BYTE slots[4][8]; // window handles at 1042, 1050, 1058 and 1066, read and written with memcpy
};
#pragma pack(pop)
static_assert(sizeof(WindowMapEntry) == 1074);
static_assert(offsetof(WindowMapEntry, zero) == 1040 && offsetof(WindowMapEntry, slots) == 1042);

constexpr int kWindowMapEntries = 500;
constexpr DWORD kWindowMapBytes = kWindowMapEntries * sizeof(WindowMapEntry);
static_assert(kWindowMapBytes == 537000);
constexpr WCHAR kWindowMapEndMarker = 0x00FF;
constexpr const WCHAR* kDefaultMapFileName = u"WlnV5MapFile_InkBS_03";

// Offset of a kind's handle within an entry; -1 for a kind without slot.
int WindowMapSlotOffset(int kind);

int GetMapFileName(const WCHAR* printer, WCHAR* out);
BOOL ReadMapFileName(const WCHAR* printer, WCHAR* out);
// 0 registered (also when the map cannot be had: mapping then null), 1 a live window of this kind is
// registered (existing) or the kind has no slot, 2 failure.
int MultiExecuteCheck(const WCHAR* printer, const WCHAR* alternative, int kind, HWND window, HWND* existing,
                      HANDLE* mapping);
int CheckMapPrinter(HANDLE mapping, const WCHAR* printer, int kind, HWND window, HWND* existing);
void ClearMapPrinter(HANDLE mapping, const WCHAR* printer, const WCHAR* alternative, int kind);
// The launcher's close-all: WM_CLOSE to every window registered in the default map.
void CloseAllMapWindows();
