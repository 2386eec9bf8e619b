/*
 * Loads the Printface module that belongs to a printer and keeps it bound for one escape instance.
 * BindPrinter turns the name it is given into UTF-16, falls back to the default printer and runs a
 * chain in which each step needs the one before: the driver's data file, the module name listed in
 * it, the library, its exports. The results stay in handle, module, entries and tableSlots until
 * Release takes them down. version and kind are read when the instance is created, so they must be
 * set before BindPrinter.
 */
#include "pic_module_binding.h"

#include <winspool.h>

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace escape {

// Keeps the address of the binding and that of its handle equal; a member added in front of the
// handle stops the build.
static_assert(offsetof(PicModuleBinding, handle) == 0);

namespace {

constexpr DWORD kOpenTries = 3;
constexpr DWORD kOpenRetryMs = 200;
constexpr const WCHAR* kExportSection = u"ExportAPI";
constexpr const WCHAR* kModuleKey = u"PICModule64";

// Stops at limit even without a terminator, so a name is read at most that many characters deep.
size_t boundedLength(const WCHAR* text, size_t limit) {
    size_t n = 0;
    while (n < limit && text[n])
        ++n;
    return n;
}

// Copies a text into a buffer of cch characters; false (and an empty buffer) when it does not fit.
bool copyFitting(WCHAR* to, size_t cch, std::u16string_view from) {
    // The terminator needs a place too: 259 characters fit a buffer of 260, 260 do not.
    if (from.size() >= cch) {
        to[0] = 0;
        return false;
    }
    std::copy(from.begin(), from.end(), to);
    to[from.size()] = 0;
    return true;
}

// Closes the printer on every path out.
struct PrinterCloser {
    HANDLE h;
    ~PrinterCloser() {
        if (h)
            ClosePrinter(h);
    }
};

} // namespace

int32_t GetDefaultPrinterNameW(WCHAR* name) {
    DWORD cch = kPrinterNameChars - 1;
    name[0] = 0;
    if (!GetDefaultPrinterW(name, &cch) || !name[0])
        return kBindLoadFailed;
    return 0;
}

int32_t OpenPrinterWithRetryW(const WCHAR* printer, HANDLE* handle) {
    *handle = nullptr;
    for (DWORD attempt = 0; attempt < kOpenTries; ++attempt) {
        if (OpenPrinterW(const_cast<LPWSTR>(printer), handle, nullptr) && *handle)
            return 0;
        *handle = nullptr;
        Sleep(kOpenRetryMs);
    }
    return kBindStepFailed;
}

int32_t GetDriverDataFilePath(const WCHAR* printer, WCHAR* dataFile) {
    dataFile[0] = 0;
    HANDLE h = nullptr;
    if (int32_t r = OpenPrinterWithRetryW(printer, &h))
        return r;
    PrinterCloser closer{h};
    DWORD needed = 0;
    // This call is expected to fail: without a buffer it just reports in needed how many bytes
    // level 2 takes for this driver.
    GetPrinterDriverW(h, nullptr, 2, nullptr, 0, &needed);
    if (!needed)
        return kBindStepFailed;
    std::unique_ptr<BYTE[]> info(new (std::nothrow) BYTE[needed]);
    if (!info)
        return kBindOutOfMemory;
    if (!GetPrinterDriverW(h, nullptr, 2, info.get(), needed, &needed))
        return kBindStepFailed;
    const auto* d = reinterpret_cast<const DRIVER_INFO_2W*>(info.get());
    // pDataFile points into the info block, so the path has to be copied out before the block goes
    // away on return.
    if (!d->pDataFile || !copyFitting(dataFile, MAX_PATH, d->pDataFile))
        return kBindStepFailed;
    return 0;
}

int32_t PicModuleBinding::BindPrinter(const void* name, bool wide) {
    WCHAR wanted[kPrinterNameChars] = {};
    if (wide) {
        const auto* w = static_cast<const WCHAR*>(name);
        size_t n = boundedLength(w, kPrinterNameChars - 1);
        std::copy(w, w + n, wanted);
    } else {
        const auto* a = static_cast<const char*>(name);
        int n = static_cast<int>(strnlen(a, kPrinterNameChars - 1));
        // MultiByteToWideChar fails on a length of 0, so an empty name skips it and is left to the
        // default printer below.
        if (n > 0 && !MultiByteToWideChar(CP_ACP, 0, a, n, wanted, kPrinterNameChars - 1))
            return kBindLoadFailed;
    }
    if (!wanted[0] && GetDefaultPrinterNameW(wanted))
        return kBindLoadFailed;

    // The comparison uses the resolved name, so an empty request also matches when the default
    // printer is the one already bound.
    if (module && std::u16string_view(wanted) == std::u16string_view(printerName))
        return 0;
    // The old instance must be disposed of through the old module's exports, before the new
    // module's replace them in entries.
    Release();
    std::memcpy(printerName, wanted, sizeof printerName);

    if (LoadModuleForPrinter(printerName))
        return kBindLoadFailed;
    PicCreateFn create = kind == 1 ? entries.PIC_CreateInstance : entries.PICPreset_CreateInstance;
    if (!module || !create)
        return kBindNotBound;
    return create(&handle, version);
}

// Passes on the failure of the first step that fails; BindPrinter answers 11 for any of them.
int32_t PicModuleBinding::LoadModuleForPrinter(const WCHAR* name) {
    WCHAR dataFile[MAX_PATH];
    if (int32_t r = GetDriverDataFilePath(name, dataFile))
        return r;
    WCHAR path[MAX_PATH];
    if (int32_t r = GetModulePath(dataFile, path))
        return r;
    if (int32_t r = LoadModule(path))
        return r;
    if (int32_t r = BindEntryPoints()) {
        // A module that lacks a name is no Printface: it does not stay loaded.
        FreeLibrary(module);
        module = nullptr;
        ClearEntryPoints();
        return r;
    }
    return 0;
}

// The module's file name beside the data file. A path that would not fit MAX_PATH fails instead of
// being cut into the name of another file.
int32_t PicModuleBinding::GetModulePath(const WCHAR* dataFile, WCHAR* path) {
    WCHAR file[MAX_PATH] = {};
    GetPrivateProfileStringW(kExportSection, kModuleKey, u"", file, MAX_PATH, dataFile);
    if (!file[0])
        return kBindStepFailed;
    std::u16string_view data(dataFile);
    // The separator stays with the folder: a data file C:\drv\a.dat and the module name m.dll give
    // C:\drv\m.dll.
    size_t cut = data.find_last_of(u"\\/:");
    std::u16string full(cut == std::u16string_view::npos ? std::u16string_view() : data.substr(0, cut + 1));
    full += file;
    return copyFitting(path, MAX_PATH, full) ? 0 : kBindStepFailed;
}

int32_t PicModuleBinding::LoadModule(const WCHAR* path) {
    module = LoadLibraryW(path);
    if (!module)
        return GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? kBindOutOfMemory : kBindModuleMissing;
    return 0;
}

int32_t PicModuleBinding::BindEntryPoints() {
    if (!module)
        return kBindNotBound;
    // The first missing name ends the search and leaves the entries found so far in place;
    // LoadModuleForPrinter clears them.
    for (int stage = 1; stage <= 3; ++stage) {
#define VKR_PIC_BIND(name, type, entryStage)                                                                 \
    if (entryStage == stage) {                                                                               \
        entries.name = reinterpret_cast<type>(GetProcAddress(module, #name));                                \
        if (!entries.name)                                                                                   \
            return kBindStepFailed;                                                                          \
    }
        VKR_PIC_ENTRY_POINTS(VKR_PIC_BIND)
#undef VKR_PIC_BIND
    }
    return 0;
}

void PicModuleBinding::ClearEntryPoints() {
    std::memset(&entries, 0, sizeof entries);
    std::memset(tableSlots, 0, sizeof tableSlots);
}

void PicModuleBinding::Release() {
    if (!module)
        return;
    // The instance goes while its code is still loaded. After FreeLibrary the stored pointers lead
    // nowhere, hence the clearing below.
    if (entries.PIC_DisposeInstance)
        entries.PIC_DisposeInstance(&handle);
    FreeLibrary(module);
    module = nullptr;
    ClearEntryPoints();
}

void PicModuleBinding::CopyFunctionTable(const PicFunctionTable* table, bool wideForm) {
    if (!table)
        return;
    // Slot 0 is shared and goes to place 0 from either table; slot 1 goes to place 1 from the ANSI
    // table and to place 2 from the wide one. A shared place keeps the value of the table copied
    // last.
    for (size_t i = 0; i < kPicTableSlots; ++i)
        tableSlots[wideForm ? kSlotPlaces[i].wide : kSlotPlaces[i].ansi] = table->slots[i];
}

int32_t PicModuleBinding::CopyFunctionTableA(const PicFunctionTable* table) {
    CopyFunctionTable(table, false);
    return 0;
}

int32_t PicModuleBinding::CopyFunctionTableW(const PicFunctionTable* table) {
    CopyFunctionTable(table, true);
    return 0;
}

} // namespace escape
