// Libraries that only some processes need (drawing, fonts, XML, colour profiles) are opened on first use
// rather than linked: every process of ours would otherwise pay for loading them, and the dozens of
// libraries they pull in, at start.
#pragma once

// A table of a library's functions, each typed from the library's own header:
//   #define VKR_FOO_FUNCTIONS(X) X(foo_open) X(foo_close)
//   struct FooLib { VKR_FOO_FUNCTIONS(VKR_LAZY_MEMBER) };
// and its accessor, which opens the library and fills the table the first time any thread calls it:
//   VKR_LAZY_TABLE(FooLib, fooLib, "libfoo.so.1", VKR_FOO_FUNCTIONS)
#define VKR_LAZY_MEMBER(name) decltype(&::name) name = nullptr;
#define VKR_LAZY_BIND(name)                                                                                  \
    lib.name = reinterpret_cast<decltype(&::name)>(::vkr::lazySymbol(handle, soname, #name));
// The filled table, for an accessor that does more on first use than fill it.
#define VKR_LAZY_LOAD(Type, libname, FUNCTIONS)                                                              \
    [] {                                                                                                     \
        const char* soname = libname;                                                                        \
        void* handle = ::vkr::openLazyLibrary(soname);                                                       \
        Type lib;                                                                                            \
        FUNCTIONS(VKR_LAZY_BIND)                                                                             \
        return lib;                                                                                          \
    }()
#define VKR_LAZY_TABLE(Type, accessor, libname, FUNCTIONS)                                                   \
    const Type& accessor() {                                                                                 \
        static const Type table = VKR_LAZY_LOAD(Type, libname, FUNCTIONS);                                   \
        return table;                                                                                        \
    }

namespace vkr {

// The libraries opened so, by soname.
inline constexpr const char kCairoSoname[] = "libcairo.so.2";
inline constexpr const char kFontconfigSoname[] = "libfontconfig.so.1";
inline constexpr const char kFreetypeSoname[] = "libfreetype.so.6";
inline constexpr const char kLibxmlSoname[] = "libxml2.so.2";
inline constexpr const char kLcmsSoname[] = "liblcms2.so.2";
inline constexpr const char* kLazyLibraries[] = {kCairoSoname, kFontconfigSoname, kFreetypeSoname,
                                                 kLibxmlSoname, kLcmsSoname};

// Opens the library by its soname; a library that cannot be opened ends the process with one line on
// stderr naming it and why (it is an installed dependency: nothing can go on without it).
void* openLazyLibrary(const char* soname);

// The symbol's address; a missing one ends the process the same way.
void* lazySymbol(void* handle, const char* soname, const char* name);

// Keeps those of the libraries above that a module just loaded has brought in loaded for the rest of the
// process, as they were while the platform linked them: unloaded with the module and loaded again with
// the next one, they would lose their caches and start again for each job.
void keepLazyLibrariesLoaded();

} // namespace vkr
