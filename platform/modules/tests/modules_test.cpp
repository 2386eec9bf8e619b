/*
 * Exercises the module loader through its public calls: loading, binding by name and ordinal,
 * search order, data-file loads, address lookups and the system modules. Each test first creates a
 * Machine, whose folders stand for the Windows paths, and most then work with one built module,
 * vkrtestmod.so, either where it was built or copied under another name. The module leaves the
 * environment variable VKR_TESTMOD_RAN behind when its code runs, which lets a test tell loading
 * from merely reading. Environment variables and the DLL directory belong to the whole process, so
 * tests clear what they depend on.
 */
#include "vkr/machine.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/modules.h"
#include "vkr/win/system.h"
#include "../system_modules.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using vkr::testing::Machine;

namespace {

using IntFn = int (*)();
using BinFn = int (*)(int, int);

const fs::path kModule = vkr::testing::outDir() / "vkrtestmod.so";

// Puts the built module where a test wants it, under any name or extension, and returns the host
// path. Missing folders are created, and an existing file is overwritten instead of raising an
// error.
fs::path copyModule(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    fs::copy_file(kModule, folder / name, fs::copy_options::overwrite_existing);
    return folder / name;
}

// The returned length excludes the terminator, so it is used to build the string; a failed call
// returns 0 and gives an empty string.
std::u16string fileName(HMODULE h) {
    WCHAR buf[MAX_PATH];
    DWORD n = GetModuleFileNameW(h, buf, MAX_PATH);
    return std::u16string(buf, n);
}

} // namespace

TEST(Modules, BindsExportsByNameAndOrdinal) {
    Machine m;
    // The test program's folder holds the built module as vkrtestmod.so.
    HMODULE h = LoadLibraryW(u"vkrtestmod.dll");
    ASSERT_NE(h, nullptr) << GetLastError();
    auto add = reinterpret_cast<BinFn>(GetProcAddress(h, "ModAdd"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 3), 5);
    // MAKEINTRESOURCEA puts the number itself into the pointer, so there is no text behind it.
    // Ordinal 1 and the name ModAdd must give the very same address.
    EXPECT_EQ(reinterpret_cast<BinFn>(GetProcAddress(h, MAKEINTRESOURCEA(1))), add);
    auto mul = reinterpret_cast<BinFn>(GetProcAddress(h, MAKEINTRESOURCEA(2)));
    ASSERT_NE(mul, nullptr);
    EXPECT_EQ(mul(4, 5), 20);
    auto hidden = reinterpret_cast<IntFn>(GetProcAddress(h, MAKEINTRESOURCEA(7)));
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden(), 77);
    auto unnumbered = reinterpret_cast<IntFn>(GetProcAddress(h, "ModNoOrdinal"));
    ASSERT_NE(unnumbered, nullptr);
    EXPECT_EQ(unnumbered(), 5);

    // Failures are reported with the reason and not with the name, because two of these names are
    // ordinals in pointer form and printing them as text would read an invalid address.
    struct Missing {
        LPCSTR name;
        const char* why;
    } missing[] = {
        {"ModHidden", "an ordinal-only export has no name"},
        {"ModHiddenImpl", "the internal symbol is not an export name"},
        {"ModInternal", "not in the export file"},
        {"NoSuchEntry", "no such name"},
        {MAKEINTRESOURCEA(99), "no such ordinal"},
        {MAKEINTRESOURCEA(0), "ordinal 0"},
    };
    for (const auto& c : missing) {
        // Reset for each row, so an error left by the previous lookup cannot pass for this one.
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(h, c.name), nullptr) << c.why;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << c.why;
    }

    // One module, one handle, counted references; DllMain ran once.
    HMODULE again = LoadLibraryW(u"VKRTESTMOD");
    // The third reference, after h and again. The releases below take the count from 3 to 2 to 1,
    // where ModAdd must still resolve, and then to 0, which unloads the module and makes the
    // handle invalid.
    HMODULE narrow = LoadLibraryA("vkrtestmod.dll");
    EXPECT_EQ(narrow, h);
    EXPECT_TRUE(FreeLibrary(narrow));
    EXPECT_EQ(again, h);
    EXPECT_EQ(GetModuleHandleW(u"vkrtestmod.dll"), h);
    EXPECT_EQ(reinterpret_cast<IntFn>(GetProcAddress(h, "ModAttachCount"))(), 1);
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_NE(GetProcAddress(h, "ModAdd"), nullptr);
    EXPECT_TRUE(FreeLibrary(h));
    EXPECT_EQ(GetModuleHandleW(u"vkrtestmod.dll"), nullptr);
    EXPECT_EQ(GetProcAddress(h, "ModAdd"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FreeLibrary(h));
}

TEST(Modules, FollowsTheSearchOrder) {
    Machine m;
    copyModule(m.path(u"C:\\Windows\\System32"), "SysOnly.so");
    copyModule(m.root() / "extra-a", "PathOnly.so");
    copyModule(m.root() / "extra-b", "Second.so");
    copyModule(m.path(u"C:\\Program Files\\Orvex"), "Named.dll");
    copyModule(m.path(u"C:\\DllDir"), "FromDllDir.so");
    // A colon-separated list of host folders. PathOnly is in the first and Second in the second,
    // so the cases below show that the search goes past the first entry.
    setenv("VKR_MODULE_PATH",
           ((m.root() / "extra-a").string() + ":" + (m.root() / "extra-b").string()).c_str(), 1);
    ASSERT_TRUE(SetDllDirectoryW(u"C:\\DllDir"));

    // The requests vary in case and extension, while the reported file keeps the spelling on disk:
    // "sysonly" gives SysOnly.so. Modules found through VKR_MODULE_PATH are reported with their
    // host path.
    struct Case {
        std::u16string request;
        std::u16string reportedFile; // what GetModuleFileNameW gives
    } cases[] = {
        {u"SysOnly.dll", u"C:\\Windows\\System32\\SysOnly.so"},
        {u"sysonly", u"C:\\Windows\\System32\\SysOnly.so"},
        {u"PathOnly.dll", vkr::toUtf16((m.root() / "extra-a/PathOnly.so").string())},
        {u"Second.dll", vkr::toUtf16((m.root() / "extra-b/Second.so").string())},
        {u"c:\\program files\\orvex\\NAMED.DLL", u"C:\\Program Files\\Orvex\\Named.dll"},
        {u"FromDllDir.dll", u"C:\\DllDir\\FromDllDir.so"},
    };
    for (const auto& c : cases) {
        HMODULE h = LoadLibraryW(c.request.c_str());
        ASSERT_NE(h, nullptr) << vkr::toUtf8(c.request);
        EXPECT_EQ(fileName(h), c.reportedFile) << vkr::toUtf8(c.request);
        EXPECT_NE(GetProcAddress(h, "ModAdd"), nullptr);
        // Released within the loop so that the requests repeated after the search settings are
        // cleared cannot be answered by a module that is still loaded.
        EXPECT_TRUE(FreeLibrary(h));
    }

    // A request with a folder is looked for in that folder alone. PathOnly and SysOnly both exist,
    // but not where these requests point, and the search does not fall back to the other places.
    struct Missing {
        std::u16string request;
    } missing[] = {
        {u"NoSuchModule.dll"}, {u"C:\\Windows\\System32\\PathOnly.dll"}, {u"C:\\Nowhere\\SysOnly.dll"}};
    for (const auto& c : missing) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(c.request.c_str()), nullptr) << vkr::toUtf8(c.request);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    }

    // A file that is not a module is found but cannot be loaded.
    std::ofstream(m.path(u"C:\\Windows\\System32") / "Broken.dll") << "not a module";
    EXPECT_EQ(LoadLibraryW(u"Broken.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));

    // Null drops the extra folder. With both settings gone, two names that loaded above must now
    // fail, which shows that those settings were what found them.
    SetDllDirectoryW(nullptr);
    unsetenv("VKR_MODULE_PATH");
    EXPECT_EQ(LoadLibraryW(u"FromDllDir.dll"), nullptr);
    EXPECT_EQ(LoadLibraryW(u"PathOnly.dll"), nullptr);
}

TEST(Modules, DataFileLoadRunsNoCode) {
    Machine m;
    fs::path copy = copyModule(m.path(u"C:\\Data"), "Copy.dll");
    // Cleared first, as an earlier test may have loaded the module as an image and left the
    // variable set.
    unsetenv("VKR_TESTMOD_RAN");
    HMODULE h = LoadLibraryExW(u"C:\\Data\\Copy.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(h, nullptr) << GetLastError();
    EXPECT_EQ(std::getenv("VKR_TESTMOD_RAN"), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h) & 3, 1u); // data-file handles are marked, as on Windows
    EXPECT_EQ(GetProcAddress(h, "ModAdd"), nullptr);
    EXPECT_EQ(GetModuleHandleW(u"Copy.dll"), nullptr); // data files are not loaded modules
    EXPECT_EQ(fileName(h), u"C:\\Data\\Copy.dll");
    HMODULE resource = LoadLibraryExW(u"C:\\Data\\Copy.dll", nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(resource, nullptr);
    EXPECT_NE(resource, h);
    EXPECT_TRUE(FreeLibrary(resource));
    EXPECT_TRUE(FreeLibrary(h));
    EXPECT_EQ(std::getenv("VKR_TESTMOD_RAN"), nullptr);

    // Now as an image: its code runs, and a later data-file request shares the image.
    HMODULE image = LoadLibraryW(u"C:\\Data\\Copy.dll");
    ASSERT_NE(image, nullptr);
    EXPECT_NE(std::getenv("VKR_TESTMOD_RAN"), nullptr);
    // The shared image gains a second reference, which is why it is released twice below.
    EXPECT_EQ(LoadLibraryExW(u"C:\\Data\\Copy.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE), image);
    EXPECT_TRUE(FreeLibrary(image));
    EXPECT_TRUE(FreeLibrary(image));

    // Cut and damaged module files are refused, never read past their end.
    std::string bytes;
    {
        std::ifstream in(kModule, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The largest fixed cut is 1000 bytes, so the file must be longer for every cut to remove
    // something.
    ASSERT_GT(bytes.size(), 1000u);
    // The unnamed stream is destroyed at the end of its statement, so the content is flushed and
    // the file closed before the load reads it.
    auto tryLoad = [&](const std::string& content) {
        std::ofstream(m.path(u"C:\\Data") / "Damaged.dll", std::ios::binary | std::ios::trunc) << content;
        HMODULE d = LoadLibraryExW(u"C:\\Data\\Damaged.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (d)
            FreeLibrary(d);
        return d != nullptr;
    };
    // A 64-bit ELF header is 64 bytes long: 63 stops one byte short of it, 64 leaves the header
    // with nothing behind it, and the last cut drops a single byte from the end.
    for (size_t cut :
         {size_t(0), size_t(4), size_t(63), size_t(64), size_t(1000), bytes.size() / 2, bytes.size() - 1})
        EXPECT_FALSE(tryLoad(bytes.substr(0, cut))) << cut;
    // The offsets are the section table fields of a 64-bit ELF header: 0x28 is the table's
    // position, 0x3A the size of an entry, 0x3C the number of entries and 0x3E the index of the
    // section holding the names. Each value points outside the file or contradicts the format.
    struct Damage {
        size_t offset; // in the ELF header
        size_t width;
        uint64_t value;
    } damages[] = {
        {0x28, 8, ~0ull}, {0x28, 8, bytes.size() - 8}, {0x3A, 2, 1}, {0x3C, 2, 0xFFFF}, {0x3E, 2, 0xFFFE}};
    for (const auto& d : damages) {
        std::string damaged = bytes;
        // Writes the value lowest byte first, as a little-endian ELF file stores it: 0xFFFE at
        // 0x3E becomes FE, then FF.
        for (size_t k = 0; k < d.width; ++k)
            damaged[d.offset + k] = static_cast<char>((d.value >> (8 * k)) & 0xFF);
        EXPECT_FALSE(tryLoad(damaged)) << d.offset;
    }

    // A file that is not a module cannot be read as one either.
    std::ofstream(m.path(u"C:\\Data") / "Text.dll") << "plain text, long enough to look like a header at all";
    EXPECT_EQ(LoadLibraryExW(u"C:\\Data\\Text.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
}

// A data file loaded again is served from what the process kept of it only while the file is unchanged:
// one cut short since is refused, and whole again it loads.
TEST(Modules, ADataFileChangedSinceItWasKeptIsReadAgain) {
    Machine m;
    copyModule(m.path(u"C:\\Data"), "Kept.dll");
    // Still for longer than a change may hide in one tick of the clock: what it gives is kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // The handle is released before returning, so no open reference is left to answer the next
    // call.
    auto loads = [] {
        HMODULE h = LoadLibraryExW(u"C:\\Data\\Kept.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (h)
            FreeLibrary(h);
        return h != nullptr;
    };
    ASSERT_TRUE(loads());
    ASSERT_TRUE(loads());
    std::string bytes;
    {
        std::ifstream in(kModule, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::ofstream(m.path(u"C:\\Data") / "Kept.dll", std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
    EXPECT_FALSE(loads());
    std::ofstream(m.path(u"C:\\Data") / "Kept.dll", std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_TRUE(loads());
}

TEST(Modules, ProgramAndAddressLookups) {
    Machine m;
    HMODULE program = GetModuleHandleW(nullptr);
    ASSERT_NE(program, nullptr);
    std::u16string path = fileName(program);
    EXPECT_NE(path.find(u"platform_modules_tests"), std::u16string::npos);
    EXPECT_EQ(GetModuleHandleW(u"platform_modules_tests.exe"), program);

    HMODULE h = LoadLibraryW(u"vkrtestmod.dll");
    ASSERT_NE(h, nullptr);
    HMODULE byAddress = nullptr;
    auto add = GetProcAddress(h, "ModAdd");
    // With the from-address flag the name parameter carries an address inside the module. The
    // unchanged-refcount flag adds no reference, so the single FreeLibrary below is enough.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                       GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(add), &byAddress));
    EXPECT_EQ(byAddress, h);
    EXPECT_TRUE(FreeLibrary(h));

    // Truncation keeps the terminator and reports the short buffer.
    WCHAR small[5];
    // Five characters hold four of the path and the terminator, and a truncated call returns the
    // buffer size, 5, instead of the length copied.
    EXPECT_EQ(GetModuleFileNameW(program, small, 5), 5u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::u16string(small), path.substr(0, 4));
    // A handle that belongs to no module gives length 0.
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(0x7770000), small, 5), 0u);
}

TEST(Modules, SystemModulesAreThePlatformsOwn) {
    Machine m;
    // A planted copy of a system module, where the search order would find it first.
    copyModule(m.path(u"C:\\Windows\\System32"), "shlwapi.dll");
    unsetenv("VKR_TESTMOD_RAN");

    size_t count = 0;
    const vkr::modules::SystemModule* modules = vkr::modules::systemModules(count);
    ASSERT_EQ(count, 23u);
    for (size_t i = 0; i < count; ++i) {
        const auto& sm = modules[i];
        std::u16string stem = vkr::toUtf16(sm.stem), ext = vkr::toUtf16(sm.extension);
        HMODULE h = LoadLibraryW((stem + ext).c_str());
        ASSERT_NE(h, nullptr) << sm.stem;
        // Other spellings of the same module: upper case, a trailing dot for no extension, and
        // full paths in either case. All must return the first handle, even for shlwapi, where a
        // file really exists at that path.
        for (const std::u16string& form :
             {vkr::upperCopy(stem), stem + u".", u"C:\\Windows\\System32\\" + stem + ext,
              u"c:\\windows\\system32\\" + vkr::upperCopy(stem + ext)}) {
            EXPECT_EQ(LoadLibraryW(form.c_str()), h) << vkr::toUtf8(form);
            EXPECT_EQ(GetModuleHandleW(form.c_str()), h) << vkr::toUtf8(form);
        }
        EXPECT_EQ(fileName(h), u"C:\\Windows\\System32\\" + stem + ext);
        for (size_t k = 0; k < sm.count; ++k) {
            EXPECT_NE(GetProcAddress(h, sm.functions[k].name), nullptr)
                << sm.stem << " " << sm.functions[k].name;
            // An ordinal of 0 means the row is bound by name only, so there is nothing to compare.
            if (sm.functions[k].ordinal) {
                EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCEA(sm.functions[k].ordinal)),
                          GetProcAddress(h, sm.functions[k].name));
            }
        }
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(h, "NoSuchFunction"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
        EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCEA(999)), nullptr);
        EXPECT_TRUE(FreeLibrary(h));
        EXPECT_EQ(GetModuleHandleW(stem.c_str()), h) << "system modules stay loaded";
    }
    EXPECT_EQ(std::getenv("VKR_TESTMOD_RAN"), nullptr) << "the planted shlwapi.dll ran";
    // ModAdd is exported by the planted copy, so finding it would mean the file was loaded in
    // place of the platform's module.
    EXPECT_EQ(GetProcAddress(LoadLibraryW(u"shlwapi.dll"), "ModAdd"), nullptr);

    // The bindings callers make by name and ordinal.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(u"kernel32"), "IsWow64Process")),
              reinterpret_cast<void*>(&IsWow64Process));
    EXPECT_NE(GetProcAddress(LoadLibraryW(u"hhctrl.ocx"), MAKEINTRESOURCEA(15)), nullptr);
    EXPECT_NE(GetProcAddress(LoadLibraryW(u"UxTheme.dll"), "IsThemeActive"), nullptr);
    EXPECT_NE(GetProcAddress(LoadLibraryW(u"wtsapi32"), "WTSQueryUserToken"), nullptr);
    EXPECT_NE(GetProcAddress(GetModuleHandleW(u"kernel32"), "WTSGetActiveConsoleSessionId"), nullptr);
    EXPECT_NE(GetProcAddress(LoadLibraryW(u"WINSPOOL.DRV"), "OpenPrinterW"), nullptr);
    // A name that merely starts like a system module is an ordinary module.
    EXPECT_EQ(LoadLibraryW(u"kernel32x.dll"), nullptr);
    // The stem matches, but ".drv" is not user32's extension, so this is an ordinary name with no
    // file behind it.
    EXPECT_EQ(LoadLibraryW(u"user32.drv"), nullptr);
}
