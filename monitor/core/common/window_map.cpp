/*
 * Keeps a table of window handles in a named shared memory block, so that a second window of the
 * same printer and kind can find the first one, even from another process. MultiExecuteCheck
 * settles the printer and map names, creates or opens the block and lets CheckMapPrinter look up
 * or take an entry. ClearMapPrinter undoes a registration through the same mapping handle. The
 * first name unit steers each scan: a marker there ends the table, and a zero is a free entry to
 * step over.
 */
#include "window_map.h"

#include "bounded_format.h"
#include "c_ref_string.h"
#include "c_setup_script.h"
#include "driver_lookup.h"

#include <strsafe.h>

#include <cstring>

namespace {

struct SlotOfKind {
    int kind;
    int offset;
};
// Kinds 1 and 2 share a slot; every other kind has none.
constexpr SlotOfKind kSlots[] = {{0, 1050}, {1, 1042}, {2, 1042}, {3, 1058}, {5, 1066}};
// The order in which the close-all asks the windows of an entry to close.
constexpr int kCloseOrder[] = {1050, 1042, 1058, 1066};
constexpr size_t kNameChars = 519;

// A whole view of the map, released with the object.
class MapView {
public:
    explicit MapView(HANDLE mapping)
        : base_(mapping
                    ? static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kWindowMapBytes))
                    : nullptr) {}
    ~MapView() {
        if (base_)
            UnmapViewOfFile(base_);
    }
    MapView(const MapView&) = delete;
    MapView& operator=(const MapView&) = delete;
    explicit operator bool() const { return base_ != nullptr; }
    // Entries are 1074 bytes apart, so entry(2) starts at byte 2148. The index is not checked
    // here; callers keep it below kWindowMapEntries.
    BYTE* entry(int i) const { return base_ + size_t(i) * sizeof(WindowMapEntry); }

private:
    BYTE* base_;
};

WCHAR firstUnit(const BYTE* entry) {
    WCHAR c;
    std::memcpy(&c, entry, sizeof c);
    return c;
}

void setFirstUnit(BYTE* entry, WCHAR c) {
    std::memcpy(entry, &c, sizeof c);
}

// A slot offset such as 1042 is no multiple of 8, so the handle is copied bytewise instead of
// being read through an HWND pointer.
HWND readSlot(const BYTE* entry, int offset) {
    HWND window;
    std::memcpy(&window, entry + offset, sizeof window);
    return window;
}

void writeSlot(BYTE* entry, int offset, HWND window) {
    std::memcpy(entry + offset, &window, sizeof window);
}

// The entry's name compared without regard to case; a name without terminator reads as cut.
bool sameName(const BYTE* entry, const WCHAR* name) {
    WCHAR stored[kNameChars + 2] = {};
    std::memcpy(stored, entry, (kNameChars + 1) * sizeof(WCHAR));
    return lstrcmpiW(stored, name) == 0;
}

// Name, cleared handles and the caller's slot into an entry.
void claim(BYTE* entry, const WCHAR* name, size_t length, int offset, HWND window) {
    std::memset(entry, 0, sizeof(WindowMapEntry));
    // The memset has already zeroed the unit after the name, so no terminator is copied. The
    // length must not exceed kNameChars, which CheckMapPrinter tests before it calls.
    std::memcpy(entry, name, length * sizeof(WCHAR));
    if (offset >= 0)
        writeSlot(entry, offset, window);
}

// The alternative counts only when printer is null or empty. When both are, printer comes back as
// it is, so callers still test the result.
const WCHAR* chooseName(const WCHAR* printer, const WCHAR* alternative) {
    return (!printer || !*printer) && alternative && *alternative ? alternative : printer;
}

} // namespace

int WindowMapSlotOffset(int kind) {
    for (const SlotOfKind& slot : kSlots)
        if (slot.kind == kind)
            return slot.offset;
    return -1;
}

BOOL ReadMapFileName(const WCHAR* printer, WCHAR* out) {
    WCHAR driver[MAX_PATH] = {};
    if (!out || !GetPrinterDriverName(printer, driver))
        return FALSE;
    WCHAR key[MAX_PATH];
    if (FAILED(FormatToBuffer(key, MAX_PATH, u"Software\\Orvex\\WLN3\\Driver\\%s", driver)))
        return FALSE;
    CRefString name = GetPrivateRegString(printer, key, u"MapFileName");
    return !name.IsEmpty() && name.GetLength() < MAX_PATH && SUCCEEDED(StringCchCopyW(out, MAX_PATH, name));
}

int GetMapFileName(const WCHAR* printer, WCHAR* out) {
    if (!out)
        return 0;
    if (!ReadMapFileName(printer, out) && FAILED(StringCchCopyW(out, MAX_PATH, kDefaultMapFileName)))
        return 0;
    return lstrlenW(out);
}

int MultiExecuteCheck(const WCHAR* printer, const WCHAR* alternative, int kind, HWND window, HWND* existing,
                      HANDLE* mapping) {
    if (existing)
        *existing = nullptr;
    if (!mapping)
        return 2;
    *mapping = nullptr;
    const WCHAR* name = chooseName(printer, alternative);
    // A window without a printer has no entry of its own: it would take a free entry unnamed.
    if (!name || !*name)
        return 2;
    WCHAR mapName[MAX_PATH];
    if (GetMapFileName(name, mapName) == 0)
        return 2;
    HANDLE map =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kWindowMapBytes, mapName);
    if (!map)
        return 0;
    // GetLastError has to be read before another call changes it. A new block is filled with
    // zeros, which would read as 500 free entries, so a marker in entry 0 makes the table empty.
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
        MapView view(map);
        if (!view) {
            CloseHandle(map);
            return 0;
        }
        setFirstUnit(view.entry(0), kWindowMapEndMarker);
    }
    int result = CheckMapPrinter(map, name, kind, window, existing);
    // With 0 or 1 the handle passes to the caller, who must keep it open: Windows drops the block
    // once its last handle and view are gone.
    if (result == 2)
        CloseHandle(map);
    else
        *mapping = map;
    return result;
}

int CheckMapPrinter(HANDLE mapping, const WCHAR* printer, int kind, HWND window, HWND* existing) {
    if (existing)
        *existing = nullptr;
    MapView view(mapping);
    if (!view || !printer)
        return 2;
    const int offset = WindowMapSlotOffset(kind);
    for (int i = 0;; ++i) {
        if (i == kWindowMapEntries)
            return 0;
        BYTE* entry = view.entry(i);
        WCHAR first = firstUnit(entry);
        if (first == kWindowMapEndMarker)
            break;
        if (first == 0 || !sameName(entry, printer))
            continue;
        if (offset < 0)
            return 1;
        HWND registered = readSlot(entry, offset);
        // A handle left behind by a window that no longer exists fails IsWindow, and the new
        // window takes over its slot.
        if (registered && IsWindow(registered)) {
            if (existing)
                *existing = registered;
            return 1;
        }
        writeSlot(entry, offset, window);
        return 0;
    }

    const size_t length = size_t(lstrlenW(printer));
    // No entry matched, so the first free entry or the marker's own is taken. With printers in
    // entries 0 and 1 and the marker in 2, a third printer moves the marker to 3 and gets entry 2.
    // Had entry 0 been freed, it would get entry 0 and the marker would stay.
    for (int i = 0; i < kWindowMapEntries; ++i) {
        BYTE* entry = view.entry(i);
        WCHAR first = firstUnit(entry);
        if (first == 0 || first == kWindowMapEndMarker) {
            if (length > kNameChars)
                return 2;
            if (first == kWindowMapEndMarker) {
                // The last entry cannot hold the marker's successor: 499 printers at most.
                if (i + 1 == kWindowMapEntries)
                    return 2;
                setFirstUnit(view.entry(i + 1), kWindowMapEndMarker);
            }
            claim(entry, printer, length, offset, window);
            return 0;
        }
        // Another process may have added this printer since the first scan.
        if (sameName(entry, printer)) {
            if (offset >= 0)
                writeSlot(entry, offset, window);
            return 0;
        }
    }
    return 0;
}

void ClearMapPrinter(HANDLE mapping, const WCHAR* printer, const WCHAR* alternative, int kind) {
    const WCHAR* name = chooseName(printer, alternative);
    const int offset = WindowMapSlotOffset(kind);
    MapView view(mapping);
    if (!view || !name || !*name || offset < 0)
        return;
    for (int i = 0; i < kWindowMapEntries; ++i) {
        BYTE* entry = view.entry(i);
        WCHAR first = firstUnit(entry);
        if (first == kWindowMapEndMarker)
            return;
        if (first == 0 || !sameName(entry, name))
            continue;
        // The entry is given up only when the other three slots are empty. Clearing kind 0 while
        // 1042 still holds a handle empties 1050 and keeps the name.
        bool othersEmpty = true;
        for (int other : kCloseOrder)
            if (other != offset && readSlot(entry, other))
                othersEmpty = false;
        // Zeroing the first unit is enough for scans to step over the entry. The marker is not
        // moved back, since later entries may be in use.
        if (othersEmpty)
            setFirstUnit(entry, 0);
        writeSlot(entry, offset, nullptr);
        return;
    }
}

void CloseAllMapWindows() {
    HANDLE map = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, kDefaultMapFileName);
    if (!map)
        return;
    {
        MapView view(map);
        for (int i = 0; view && i < kWindowMapEntries; ++i) {
            BYTE* entry = view.entry(i);
            WCHAR first = firstUnit(entry);
            if (first == kWindowMapEndMarker)
                break;
            if (first == 0)
                continue;
            // SendMessageW returns after the window has handled WM_CLOSE. Each slot is read just
            // before its use, so one emptied in the meantime is skipped.
            for (int offset : kCloseOrder)
                if (HWND window = readSlot(entry, offset))
                    SendMessageW(window, WM_CLOSE, 0, 0);
        }
    }
    CloseHandle(map);
}
