/*
 * Checks that the libraries in vkr::kLazyLibraries stay out of the process until something asks
 * for them, and what happens when they are asked for. The first test inspects the built platform
 * library with readelf; the others watch the running process through dlopen with RTLD_NOLOAD,
 * which finds a library only if it is already loaded. Cases that end the process, or need one
 * where nothing was loaded yet, run as death tests in a child.
 */
#include "base/lazy_library.h"
#include "gdi/libraries.h"
#include "icm/lcms.h"
#include "xml/libxml.h"
#include "vkr/testing/machine.h"
#include "vkr/win/modules.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The libraries readelf lists as NEEDED by the platform library.
std::set<std::string> neededBy(const std::string& path) {
    std::set<std::string> needed;
    FILE* p = popen(("readelf -d '" + path + "'").c_str(), "r");
    // A failed start gives an empty set, which the caller notices because libc.so.6 is then absent
    // from it.
    if (!p)
        return needed;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        auto open = s.find("(NEEDED)");
        // Searching from npos finds nothing, so a line without the tag leaves all three positions
        // at npos and is skipped. A line ending in "(NEEDED) Shared library: [libc.so.6]" yields
        // libc.so.6.
        auto l = s.find('[', open), r = s.find(']', l);
        if (open != std::string::npos && l != std::string::npos && r != std::string::npos)
            needed.insert(s.substr(l + 1, r - l - 1));
    }
    pclose(p);
    return needed;
}

} // namespace

TEST(LazyLibraries, PlatformLibraryDoesNotNeedThem) {
    auto needed = neededBy(VKR_PLATFORM_LIBRARY);
    // Without this check an empty listing would let every expectation below pass.
    ASSERT_TRUE(needed.count("libc.so.6")) << "readelf listed nothing for " << VKR_PLATFORM_LIBRARY;
    for (const char* soname : vkr::kLazyLibraries)
        EXPECT_FALSE(needed.count(soname)) << soname;
}

// Every table filled once, the same for threads that all ask first at the same moment, with the
// library's own functions.
TEST(LazyLibraries, FirstUseFromManyThreadsLoadsEachOnce) {
    // Must run before anything in this process has used one of the tables, since a loaded library
    // is not expected to leave again.
    for (const char* soname : vkr::kLazyLibraries)
        ASSERT_EQ(dlopen(soname, RTLD_NOW | RTLD_NOLOAD), nullptr) << soname << " loaded before first use";

    // Addresses of the tables one thread was given; equal addresses mean the threads share one
    // table.
    struct Seen {
        const void* cairo;
        const void* fontconfig;
        const void* freetype;
        const void* xml;
        const void* lcms;
    };
    constexpr int kThreads = 8;
    std::vector<Seen> seen(kThreads);
    // Holds each thread until all eight have arrived, so that their first calls overlap as closely
    // as possible.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // Each thread writes only its own element of a vector sized beforehand, so no lock is
            // needed; the joins make the results visible to the main thread.
            seen[i] = {&vkr::cairoLib(), &vkr::fontconfigLib(), &vkr::freetypeLib(), &vkr::libXml(),
                       &vkr::lcms()};
        });
    for (auto& t : threads)
        t.join();
    for (const Seen& s : seen) {
        EXPECT_EQ(s.cairo, seen[0].cairo);
        EXPECT_EQ(s.fontconfig, seen[0].fontconfig);
        EXPECT_EQ(s.freetype, seen[0].freetype);
        EXPECT_EQ(s.xml, seen[0].xml);
        EXPECT_EQ(s.lcms, seen[0].lcms);
    }

    struct Entry {
        const char* soname;
        const char* name;
        const void* bound;
    } entries[] = {
        {"libcairo.so.2", "cairo_create", reinterpret_cast<const void*>(vkr::cairoLib().cairo_create)},
        {"libfontconfig.so.1", "FcFontMatch",
         reinterpret_cast<const void*>(vkr::fontconfigLib().FcFontMatch)},
        {"libfreetype.so.6", "FT_New_Face", reinterpret_cast<const void*>(vkr::freetypeLib().FT_New_Face)},
        {"libxml2.so.2", "xmlCtxtReadMemory", reinterpret_cast<const void*>(vkr::libXml().xmlCtxtReadMemory)},
        {"libxml2.so.2", "xmlFree", reinterpret_cast<const void*>(vkr::libXml().xmlFree)},
        {"liblcms2.so.2", "cmsCreateTransform",
         reinterpret_cast<const void*>(vkr::lcms().cmsCreateTransform)},
    };
    // Compares each bound pointer with what dlsym gives for the named library, which would expose
    // a table entry filled from the wrong symbol.
    for (const Entry& e : entries) {
        // RTLD_NOLOAD still takes a reference when it finds the library, hence the dlclose at the
        // end of the loop.
        void* handle = dlopen(e.soname, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr) << e.soname << " not loaded by first use";
        EXPECT_EQ(e.bound, dlsym(handle, e.name)) << e.name;
        dlclose(handle);
    }
}

TEST(LazyLibrariesDeathTest, MissingLibraryOrSymbolEndsTheProcessSayingWhich) {
    // This style runs the test binary afresh for the child instead of continuing in a fork, which
    // matters once earlier tests have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(vkr::openLazyLibrary("libvkr-absent.so.1"),
                 "^cannot load libvkr-absent.so.1: .*libvkr-absent");
    // Here the library opens and only the symbol is absent, so the message must name both.
    EXPECT_DEATH(vkr::lazySymbol(vkr::openLazyLibrary("libc.so.6"), "libc.so.6", "vkr_absent_function"),
                 "^cannot load vkr_absent_function from libc.so.6: .*vkr_absent_function");
}

// A module that brought one of the libraries in leaves it loaded when it goes, so that the next module
// of the kind finds it as it was; in a process of its own, where nothing had loaded it before.
TEST(LazyLibrariesDeathTest, ALibraryAModuleBroughtStaysAfterTheModuleGoes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The four results are joined into the exit code and also printed, so a failure shows which
    // step went wrong. If the module does not load, the later steps are skipped and count as 0.
    EXPECT_EXIT(
        {
            vkr::testing::Machine m;
            const bool before = dlopen("liblcms2.so.2", RTLD_LAZY | RTLD_NOLOAD) != nullptr;
            HMODULE module = LoadLibraryW(u"vkrpinmod.dll");
            const bool loaded = module && GetProcAddress(module, "PinModVersion");
            const bool freed = module && FreeLibrary(module);
            const bool kept = dlopen("liblcms2.so.2", RTLD_LAZY | RTLD_NOLOAD) != nullptr;
            std::fprintf(stderr, "before %d loaded %d freed %d kept %d\n", before, loaded, freed, kept);
            std::exit(!before && loaded && freed && kept ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "before 0 loaded 1 freed 1 kept 1");
}
