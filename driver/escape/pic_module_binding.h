// The binding of one escape instance to a printer's Printface module: the module, its 32 exports, the
// Printface instance and the copy of the printer description's function table.
#pragma once

#include "pic_interface.h"

#include <array>
#include <cstdint>

namespace escape {

// Places of the table copy: one for a slot that both forms share, an ANSI and a wide one for the rest.
struct SlotPlaces {
    uint8_t ansi, wide;
};
inline constexpr std::array<SlotPlaces, kPicTableSlots> kSlotPlaces = [] {
    std::array<SlotPlaces, kPicTableSlots> places{};
    uint8_t next = 0;
    for (size_t i = 0; i < kPicTableSlots; ++i) {
        places[i].ansi = next++;
        places[i].wide = kSlotHasTwoForms[i] ? next++ : places[i].ansi;
    }
    return places;
}();
inline constexpr size_t kSlotPlaceCount = kSlotPlaces.back().wide + 1;
static_assert(kSlotPlaceCount == 47);

inline constexpr size_t kPrinterNameChars = 513; // 512 and the terminator

// Failures of the binding's steps.
inline constexpr int32_t kBindOutOfMemory = 4;
inline constexpr int32_t kBindNotBound = 8;
inline constexpr int32_t kBindModuleMissing = 9;
inline constexpr int32_t kBindStepFailed = 10;
inline constexpr int32_t kBindLoadFailed = 11;

class PicModuleBinding {
public:
    PicModuleBinding() = default;
    ~PicModuleBinding() { Release(); }
    PicModuleBinding(const PicModuleBinding&) = delete;
    PicModuleBinding& operator=(const PicModuleBinding&) = delete;

    // Binds the printer (ANSI in the system code page, or UTF-16; empty: the default printer) and creates
    // the Printface instance for it; 0, or the failure.
    int32_t BindPrinter(const void* name, bool wide);
    // Disposes of the Printface instance and unloads the module; the name, version and kind stay.
    void Release();
    int32_t CopyFunctionTableA(const PicFunctionTable* table);
    int32_t CopyFunctionTableW(const PicFunctionTable* table);

    bool Bound() const { return module != nullptr; }
    // A table slot in the form asked for (a shared slot answers both).
    void* Slot(size_t index, bool wideForm) const {
        return tableSlots[wideForm ? kSlotPlaces[index].wide : kSlotPlaces[index].ansi];
    }

    // The handle comes first: Printface receives its address and nothing else of the binding.
    PicHandle handle{};
    WCHAR printerName[kPrinterNameChars]{};
    HMODULE module = nullptr;
    int32_t version = 0;
    int32_t kind = 0; // 1 plain interface (command 100), 2 preset interface (command 120)
    PicEntryPoints entries{};
    void* tableSlots[kSlotPlaceCount]{};

private:
    int32_t LoadModuleForPrinter(const WCHAR* name);
    int32_t GetModulePath(const WCHAR* dataFile, WCHAR* path);
    int32_t LoadModule(const WCHAR* path);
    int32_t BindEntryPoints();
    void ClearEntryPoints();
    void CopyFunctionTable(const PicFunctionTable* table, bool wideForm);
};

// The driver data file of a printer: the printer opened (three tries, 200 ms after each failure), its
// driver information read and the file's path copied into 260 characters; 0, or 10 (4 without memory).
int32_t GetDriverDataFilePath(const WCHAR* printer, WCHAR* dataFile);
// OpenPrinterW without defaults, tried three times with 200 ms after each failure; 0 or 10.
int32_t OpenPrinterWithRetryW(const WCHAR* printer, HANDLE* handle);
// The default printer's name into 512 characters; 0 or 11.
int32_t GetDefaultPrinterNameW(WCHAR* name);

} // namespace escape
