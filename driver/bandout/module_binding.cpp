/*
 * Loads companion libraries by name, looks up their entries by ordinal and reads resources from
 * them. A ModuleSet owns its handles, so entries bound from it and spans answered by Find must not
 * be used after the set is destroyed. The binding functions differ in how they refuse a missing
 * entry: the halftoner's throws a number, the two raster ones answer false.
 */
#include "module_binding.h"

#include "band_errors.h"

#include "vkr/win/files.h"
#include "vkr/win/resources.h"

#include <new>

namespace bandout {

namespace {

constexpr size_t kPathChars = 261;

// GetProcAddress takes an ordinal in place of a name when the pointer's upper bits are zero, so n
// must fit 16 bits.
FARPROC ordinal(HMODULE module, int n) {
    return GetProcAddress(module, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(n)));
}

} // namespace

std::string CompanionPath(const std::string& name) {
    if (name.find(':') != std::string::npos) {
        if (name.size() >= kPathChars)
            throw TextException{kLibraryException};
        return name;
    }
    char system[kPathChars] = {};
    const UINT n = GetSystemDirectoryA(system, kPathChars);
    // 0 is a failure; a result not below the buffer size is the length that would have been
    // needed.
    if (n == 0 || n >= kPathChars)
        throw TextException{kLibraryException};
    std::string path = std::string(system) + "\\" + name;
    if (path.size() > 260)
        throw TextException{kLibraryException};
    return path;
}

ModuleSet::ModuleSet(const std::vector<std::string>& names) : names_(names) {
    // Reserving up front means that push_back below cannot fail and lose the handle just loaded.
    try {
        handles_.reserve(names.size());
    } catch (const std::bad_alloc&) {
        throw TextException{kMemoryException};
    }
    for (const std::string& name : names) {
        HMODULE h = nullptr;
        // A path that does not fit is treated as a failed load, so that the earlier libraries are
        // freed below; the destructor does not run for a constructor that throws.
        try {
            h = LoadLibraryA(CompanionPath(name).c_str());
        } catch (const TextException&) {
            h = nullptr;
        }
        if (!h) {
            for (HMODULE loaded : handles_)
                FreeLibrary(loaded);
            handles_.clear();
            throw TextException{kLibraryException};
        }
        handles_.push_back(h);
    }
}

ModuleSet::~ModuleSet() {
    for (HMODULE h : handles_)
        FreeLibrary(h);
}

FARPROC ModuleSet::Bind(int n, size_t module) const {
    return module < handles_.size() ? ordinal(handles_[module], n) : nullptr;
}

HalftoneEntries BindHalftoneEntries(const ModuleSet& set) {
    HalftoneEntries e{set.Bind(1), set.Bind(2), set.Bind(3), set.Bind(4),
                      set.Bind(5), set.Bind(6), set.Bind(7)};
    for (FARPROC f : {e.init, e.end, e.halftone, e.pageEnd, e.workSize, e.colorOrder, e.colorNum})
        if (!f)
            throw -206;
    return e;
}

bool BindRasterEntries(const ModuleSet& set, RasterEntries& e) {
    // Ordinal 506 is not bound. getValue and setValue are left out of the test, so they must be
    // checked for null before a call.
    e = {set.Bind(501), set.Bind(502), set.Bind(503), set.Bind(504),
         set.Bind(505), set.Bind(507), set.Bind(508), set.Bind(509)};
    return e.startJob && e.endJob && e.startPage && e.endPage && e.drawData && e.abortJob;
}

bool BindSecondRasterEntries(const ModuleSet& set, SecondRasterEntries& e) {
    e = {set.Bind(501), set.Bind(502), set.Bind(503), set.Bind(504)};
    return e.startJob && e.endJob && e.refresh && e.startPage;
}

std::span<const uint8_t> DataModuleSet::Find(int id, int type, HMODULE* from) const {
    for (size_t i = 0; i < Count(); ++i) {
        HMODULE h = Handle(i);
        HRSRC info = FindResourceA(h, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(id)),
                                   reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(type)));
        if (!info)
            continue;
        HGLOBAL loaded = LoadResource(h, info);
        const void* bytes = loaded ? LockResource(loaded) : nullptr;
        // A module that lists the resource but cannot load it is passed over for the next one.
        if (!bytes)
            continue;
        if (from)
            *from = h;
        return {static_cast<const uint8_t*>(bytes), SizeofResource(h, info)};
    }
    return {};
}

} // namespace bandout
