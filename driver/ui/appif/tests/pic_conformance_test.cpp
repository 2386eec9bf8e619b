// The application printing interface as an application meets it: Printface (and Printface32) found
// through the driver data file of an installed printer, loaded with LoadLibraryW, every export bound
// by name and called only through the pointers it gave.
#include "appif/pic_exports.h"
#include "appif/pic_instance.h"
#include "installed_printer.h"
#include "sheet_wait.h"
#include "vkr/robot.h"

#include <winspool.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Exports whose name in the module differs from the function behind it: the type of each is the function's.
using PIC_PrinterSpecifies_t = decltype(&::PIC_DescribePrinter);
using PIC_PrinterSpecifiesW_t = decltype(&::PIC_DescribePrinterW);
using PICPreset_PrinterSpecifies_t = decltype(&::PICPreset_DescribePrinter);
using PICPreset_PrinterSpecifiesW_t = decltype(&::PICPreset_DescribePrinterW);

namespace {

// One list feeds two expansions, the members of Api and the lookups in bind, so the two cannot
// drift apart. X takes names that are also declared functions, whose type comes from the
// declaration. XN takes names that exist only in the module's export table, whose type comes from
// the matching _t alias above. An export added here also needs an entry in calls(), or the count
// of 32 checked below fails.
#define VKR_PIC_EXPORTS(X, XN)                                                                               \
    X(PIC_CreateInstance)                                                                                    \
    X(PICPreset_CreateInstance)                                                                              \
    X(PIC_DisposeInstance)                                                                                   \
    XN(PIC_PrinterSpecifies)                                                                                \
    XN(PIC_PrinterSpecifiesW)                                                                               \
    XN(PICPreset_PrinterSpecifies)                                                                          \
    XN(PICPreset_PrinterSpecifiesW)                                                                         \
    X(PIC_GetData)                                                                                           \
    X(PIC_GetDataW)                                                                                          \
    X(PIC_SetData)                                                                                           \
    X(PIC_SetDataW)                                                                                          \
    X(PIC_GetRange)                                                                                          \
    X(PIC_GetRangeW)                                                                                         \
    X(PIC_GetString)                                                                                         \
    X(PIC_GetStringW)                                                                                        \
    X(PIC_GetDevMode)                                                                                        \
    X(PIC_GetDevModeW)                                                                                       \
    X(PIC_SetDevMode)                                                                                        \
    X(PIC_SetDevModeW)                                                                                       \
    X(PIC_SetToDriver)                                                                                       \
    X(PIC_PrintDialog)                                                                                       \
    X(PIC_GetPrintingInfo)                                                                                   \
    X(PIC_GetPrintingInfoW)                                                                                  \
    X(PIC_ExtendedCommand)                                                                                   \
    X(PICPreset_SelectPreset)                                                                                \
    X(PICPreset_SelectPresetW)                                                                               \
    X(PICPreset_GetPresetOfIndex)                                                                            \
    X(PICPreset_GetPresetOfIndexW)                                                                           \
    X(PICPreset_SetPresetOfIndex)                                                                            \
    X(PICPreset_GetPresetOfPresetID)                                                                         \
    X(PICPreset_GetPresetOfPresetIDW)                                                                        \
    X(PICPreset_SetPresetOfPresetID)

// The function pointers taken from one loaded module. Each starts null and stays null if bind does
// not find the name. The types are built with decltype, which does not evaluate its operand, so
// naming the functions here creates no reference that would have to be linked.
struct Api {
#define VKR_MEMBER(n) decltype(&::n) n = nullptr;
#define VKR_NAMED_MEMBER(n) n##_t n = nullptr;
    VKR_PIC_EXPORTS(VKR_MEMBER, VKR_NAMED_MEMBER)
#undef VKR_NAMED_MEMBER
#undef VKR_MEMBER
};

// Room for the largest record any export takes, so a call never writes outside what it was given.
struct Buffers {
    // The block is reused from call to call without being cleared, so a call may find what the one
    // before it left. The 8-byte alignment suits records that hold pointers. The wide range record
    // takes 18000 bytes and the wide DEVMODE 18848, so both fit.
    alignas(8) uint8_t record[20000] = {};
    char message[1024] = {};
    WCHAR messageW[1024] = {};
    int32_t value = 0;
};

// One export with ready-made arguments, so a test can send a whole group of exports through the
// same handle and compare result codes. The name is more than a label for messages: tests search
// it for "PrinterSpecifies", "Select" and "Index" to choose the expected code, so it has to be the
// export's exact name.
struct Call {
    const char* name;
    // True for the PICPreset_ exports, which answer 11 on a plain handle whatever its version.
    // Tests of plain handles skip them by this flag.
    bool preset;
    // The handle is passed as a pointer and may be null, because the same entries are also run
    // without a handle and with an empty one.
    std::function<int32_t(const Api&, PicHandle*, Buffers&)> run;
};

// Views the shared block as the record type a call expects. Nothing checks the size, so T has to
// fit in the 20000 bytes, and nothing clears the block first.
template <class T> T* as(Buffers& b) {
    return reinterpret_cast<T*>(b.record);
}

// Every export but create and dispose, with arguments an application might pass.
const std::vector<Call>& calls() {
    // Built once on the first call and then shared by reference. The order of the entries matters:
    // tests run them in sequence on one handle, and a description that succeeds binds that handle
    // for the entries after it.
    static const std::vector<Call> all = {
        {"PIC_PrinterSpecifies", false,
         [](const Api& a, PicHandle* h, Buffers& b) {
             return a.PIC_PrinterSpecifies(h, as<PicPrinterSpecA>(b), "Labels");
         }},
        {"PIC_PrinterSpecifiesW", false,
         [](const Api& a, PicHandle* h, Buffers& b) {
             return a.PIC_PrinterSpecifiesW(h, as<PicPrinterSpecW>(b), u"Labels");
         }},
        {"PICPreset_PrinterSpecifies", true,
         [](const Api& a, PicHandle* h, Buffers& b) {
             // This is the first preset entry, and with version 100 it binds the handle to the
             // default printer. The preset entries further down are then expected to answer as on
             // a bound handle, so moving this one behind them would change their codes from 5 and
             // 12 to 8.
             return a.PICPreset_PrinterSpecifies(h, as<PicPrinterSpecA>(b), "");
         }},
        {"PICPreset_PrinterSpecifiesW", true,
         [](const Api& a, PicHandle* h, Buffers& b) {
             return a.PICPreset_PrinterSpecifiesW(h, as<PicPrinterSpecW>(b), u"");
         }},
        {"PIC_GetData", false,
         [](const Api& a, PicHandle* h, Buffers& b) { return a.PIC_GetData(h, b.message, as<PicDataA>(b)); }},
        {"PIC_GetDataW", false,
         [](const Api& a, PicHandle* h, Buffers& b) {
             return a.PIC_GetDataW(h, b.messageW, as<PicDataW>(b));
         }},
        {"PIC_SetData", false,
         [](const Api& a, PicHandle* h, Buffers& b) { return a.PIC_SetData(h, b.message, as<PicDataA>(b)); }},
        {"PIC_SetDataW", false,
         [](const Api& a, PicHandle* h, Buffers& b) {
             return a.PIC_SetDataW(h, b.messageW, as<PicDataW>(b));
         }},
        {"PIC_GetRange", false,
         [](const Api& a, PicHandle* h, Buffers& b) { return a.PIC_GetRange(h, as<PicRangeA>(b)); }},
        {"PIC_GetRangeW", false,
         [](const Api& a, PicHandle* h, Buffers& b) { return a.PIC_GetRangeW(h, as<PicRangeW>(b)); }},
        {"PIC_GetString", false,
         [](const Api& a, PicHandle* h, Buffers& b) { return a.PIC_GetString(h, b.message, 1, -1); }},
        {"PIC_GetStringW", false,
         [](const Api& a, PicHandle* h, Buffers& b) { return a.PIC_GetStringW(h, b.messageW, 1, -1); }},
        {"PIC_GetDevMode", false,
         [](const Api& a, PicHandle* h, Buffers& b) { return a.PIC_GetDevMode(h, nullptr, &b.value); }},
        {"PIC_GetDevModeW", false,
         [](const Api& a, PicHandle* h, Buffers& b) { return a.PIC_GetDevModeW(h, nullptr, &b.value); }},
        {"PIC_SetDevMode", false,
         [](const Api& a, PicHandle* h, Buffers& b) { return a.PIC_SetDevMode(h, as<DEVMODEA>(b)); }},
        {"PIC_SetDevModeW", false,
         [](const Api& a, PicHandle* h, Buffers& b) { return a.PIC_SetDevModeW(h, as<DEVMODEW>(b)); }},
        {"PIC_SetToDriver", false, [](const Api& a, PicHandle* h, Buffers&) { return a.PIC_SetToDriver(h); }},
        {"PIC_PrintDialog", false,
         [](const Api& a, PicHandle* h, Buffers& b) { return a.PIC_PrintDialog(h, &b.value); }},
        {"PIC_GetPrintingInfo", false,
         [](const Api& a, PicHandle* h, Buffers& b) {
             return a.PIC_GetPrintingInfo(h, as<PicPrintingInfoA>(b));
         }},
        {"PIC_GetPrintingInfoW", false,
         [](const Api& a, PicHandle* h, Buffers& b) {
             return a.PIC_GetPrintingInfoW(h, as<PicPrintingInfoW>(b));
         }},
        {"PIC_ExtendedCommand", false,
         [](const Api& a, PicHandle* h, Buffers& b) {
             // Command 0 lies inside the accepted range 0 to 4, so the version and the binding
             // decide the answer. With a command such as 5 or -1 the result would be 5 before
             // either was looked at.
             return a.PIC_ExtendedCommand(h, 0, 0, b.record, 0, nullptr);
         }},
        {"PICPreset_SelectPreset", true,
         [](const Api& a, PicHandle* h, Buffers& b) {
             return a.PICPreset_SelectPreset(h, &b.value, "C:\\presets.txt", as<PicPresetSelect>(b));
         }},
        {"PICPreset_SelectPresetW", true,
         [](const Api& a, PicHandle* h, Buffers& b) {
             return a.PICPreset_SelectPresetW(h, &b.value, u"C:\\presets.txt", as<PicPresetSelect>(b));
         }},
        {"PICPreset_GetPresetOfIndex", true,
         [](const Api& a, PicHandle* h, Buffers& b) {
             return a.PICPreset_GetPresetOfIndex(h, as<PicPresetA>(b), 0);
         }},
        {"PICPreset_GetPresetOfIndexW", true,
         [](const Api& a, PicHandle* h, Buffers& b) {
             return a.PICPreset_GetPresetOfIndexW(h, as<PicPresetW>(b), 0);
         }},
        {"PICPreset_SetPresetOfIndex", true,
         [](const Api& a, PicHandle* h, Buffers&) { return a.PICPreset_SetPresetOfIndex(h, 0, 1); }},
        {"PICPreset_GetPresetOfPresetID", true,
         [](const Api& a, PicHandle* h, Buffers& b) {
             return a.PICPreset_GetPresetOfPresetID(h, as<PicPresetA>(b), 1);
         }},
        {"PICPreset_GetPresetOfPresetIDW", true,
         [](const Api& a, PicHandle* h, Buffers& b) {
             return a.PICPreset_GetPresetOfPresetIDW(h, as<PicPresetW>(b), 1);
         }},
        {"PICPreset_SetPresetOfPresetID", true,
         [](const Api& a, PicHandle* h, Buffers&) { return a.PICPreset_SetPresetOfPresetID(h, 1, 1); }},
    };
    return all;
}

// Matches the narrow, wide, plain and preset forms by the part of the name they share. These calls
// create a binding instead of needing one, so they are the exceptions when an unbound handle is
// tested.
bool isPrinterDescription(const Call& c) {
    return std::strstr(c.name, "PrinterSpecifies") != nullptr;
}

// Loads both builds of the interface for an installed printer and binds the first into api. The
// order is fixed: the base fixture supplies the printer handle, the driver's data file names the
// modules, and only then can pointers be fetched. Most tests go through api, while those that
// compare the builds walk modules and bind an Api of their own.
class PicConformance : public InstalledPrinter {
protected:
    void SetUp() override {
        InstalledPrinter::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, not from this one.
        // Without this check the lines below would go on with a printer that was never opened.
        ASSERT_FALSE(HasFatalFailure());
        // The order decides what the rest relies on: modules[0] is the module named by PICModule64
        // and feeds api, and modules[1] is the one named by PICModule. Tests use the index to
        // label them Printface and Printface32.
        for (const char16_t* key : {u"PICModule64", u"PICModule"}) {
            HMODULE module = LoadLibraryW(modulePath(key).c_str());
            ASSERT_NE(module, nullptr) << vkr::toUtf8(modulePath(key));
            // Stored as soon as it is loaded, so that if the second module fails to load,
            // TearDown, which GoogleTest runs even after a failed SetUp, still frees the first.
            modules.push_back(module);
        }
        // The number of missing names is dropped here. The test of the 32 names binds both modules
        // again and checks that count.
        bind(modules[0], api);
    }
    void TearDown() override {
        // From here on the pointers in api lead into an unloaded module. A derived fixture that
        // holds a handle therefore has to dispose of it before calling this TearDown, as
        // PicPresets does.
        for (HMODULE m : modules)
            FreeLibrary(m);
        InstalledPrinter::TearDown();
    }

    // The module the driver data file names, in the data file's folder.
    std::u16string modulePath(const char16_t* key) {
        DWORD needed = 0;
        // The first call passes no buffer and only learns the size; the second fills a block of
        // that size. pDataFile points into the block, so the path is copied into a string of its
        // own.
        GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
        std::vector<BYTE> block(needed);
        EXPECT_TRUE(GetPrinterDriverW(printer, nullptr, 2, block.data(), needed, &needed));
        std::u16string dataFile = reinterpret_cast<const DRIVER_INFO_2W*>(block.data())->pDataFile;
        WCHAR name[MAX_PATH] = {};
        // The default is an empty string, so a key absent from the data file leaves name empty and
        // the next check reports which key it was.
        GetPrivateProfileStringW(u"ExportAPI", key, u"", name, MAX_PATH, dataFile.c_str());
        EXPECT_NE(name[0], 0) << vkr::toUtf8(key);
        // Adding 1 keeps the backslash, so "C:\drv\a.dat" gives "C:\drv\" plus the module name. If
        // the path had no backslash, npos + 1 wraps to 0 and the name is returned without a
        // folder.
        return dataFile.substr(0, dataFile.rfind(u'\\') + 1) + name;
    }

    // Looks up each listed name and returns how many were not found, so 0 means complete. Members
    // that were not found become null, and a caller that goes on after a nonzero result must not
    // call through them.
    static int bind(HMODULE module, Api& to) {
        int missing = 0;
#define VKR_BIND(n)                                                                                          \
    to.n = reinterpret_cast<decltype(to.n)>(GetProcAddress(module, #n));                                     \
    missing += to.n == nullptr;
        // One macro serves both groups, because at this point only the name in the module matters;
        // the pointer type is read from the member itself.
        VKR_PIC_EXPORTS(VKR_BIND, VKR_BIND)
#undef VKR_BIND
        return missing;
    }

    // Makes an instance and returns the handle by value. Copies of a handle share the one
    // instance, so just one of them may be disposed. Creation accepts versions such as 0 or 150 as
    // well; it is the later calls that refuse them, which is why this helper can expect 0 for
    // whatever version a test passes.
    PicHandle create(int32_t version, bool preset = false) {
        PicHandle h{};
        EXPECT_EQ(preset ? api.PICPreset_CreateInstance(&h, version) : api.PIC_CreateInstance(&h, version),
                  0);
        EXPECT_EQ(h.kind, preset ? 2 : 1);
        EXPECT_NE(h.instance, nullptr);
        return h;
    }

    std::vector<HMODULE> modules;
    Api api;
    Buffers buffers;
};

// Checks that both modules export the full set of names and that each can create, use and dispose
// of an instance without the other.
TEST_F(PicConformance, All32NamesResolveFromPrintfaceAndPrintface32) {
    for (HMODULE module : modules) {
        // A fresh Api for each module keeps a pointer found in the first from hiding a name
        // missing from the second.
        Api bound;
        EXPECT_EQ(bind(module, bound), 0);
        // Each build answers on its own.
        PicHandle h{};
        // The count above is only an EXPECT, so the test would carry on after a missing name. This
        // stops it before a null pointer is called.
        ASSERT_NE(bound.PIC_CreateInstance, nullptr);
        EXPECT_EQ(bound.PIC_CreateInstance(&h, 100), 0);
        EXPECT_EQ(bound.PIC_GetData(&h, buffers.message, as<PicDataA>(buffers)), 8);
        bound.PIC_DisposeInstance(&h);
        EXPECT_EQ(h.instance, nullptr);
    }
    // Two modules that are really separate have different addresses for the same export. If both
    // keys led to one loaded module, the tests that loop over the modules would exercise the same
    // code twice and prove nothing about the second build.
    EXPECT_NE(reinterpret_cast<void*>(api.PIC_GetData),
              reinterpret_cast<void*>(GetProcAddress(modules[1], "PIC_GetData")));
    // The list holds 29 calls; the two create functions and dispose are the other three. The sum
    // ties calls() to the export list, so an export added to only one of them is noticed.
    EXPECT_EQ(calls().size() + 3, 32u);
}

// A version has to be a positive multiple of 100 once the ignored high bits are removed. So -100
// is refused although it divides evenly, and 0x02000000 is refused because nothing but 0 remains
// of it. Creating the instance still succeeds; the 14 comes from the calls made on it.
TEST_F(PicConformance, VersionsThatAreNoNonZeroMultipleOf100AnswerEveryCallWith14) {
    // The ignored bits are left out before the check.
    for (int32_t version : {0, 99, 150, -100, 0x02000000, 0x10000000 | 0x20000000, 101}) {
        SCOPED_TRACE(version);
        PicHandle h = create(version);
        for (const Call& c : calls()) {
            // Preset calls would answer 11 on this plain handle, since the handle's kind is looked
            // at before its version. They have a test of their own.
            if (!c.preset) {
                EXPECT_EQ(c.run(api, &h, buffers), 14) << c.name;
            }
        }
        // An extended command out of range is refused before the version is looked at.
        EXPECT_EQ(api.PIC_ExtendedCommand(&h, 5, 0, nullptr, 0, nullptr), 5);
        EXPECT_EQ(api.PIC_ExtendedCommand(&h, -1, 0, nullptr, 0, nullptr), 5);
        api.PIC_DisposeInstance(&h);
    }
}

// With an accepted version but no printer described yet, the calls answer 8. The last version
// carries the ignored high bits on top of 100 and has to behave like 100 itself.
TEST_F(PicConformance, AnUnboundInstanceIsNotReady) {
    for (int32_t version : {100, 300, 2400, 100 | 0x02000000 | 0x10000000 | 0x20000000}) {
        SCOPED_TRACE(version);
        PicHandle h = create(version);
        for (const Call& c : calls()) {
            // A description would succeed here and bind the handle, and the entries after it would
            // no longer see an unbound instance.
            if (!c.preset && !isPrinterDescription(c)) {
                EXPECT_EQ(c.run(api, &h, buffers), 8) << c.name;
            }
        }
        // Command 4 is the last one in range and so gets as far as the missing binding. Command 5
        // is out of range and gives 5 even though the instance is unbound as well.
        EXPECT_EQ(api.PIC_ExtendedCommand(&h, 4, 0, nullptr, 0, nullptr), 8);
        EXPECT_EQ(api.PIC_ExtendedCommand(&h, 5, 0, nullptr, 0, nullptr), 5);
        api.PIC_DisposeInstance(&h);
    }
}

TEST_F(PicConformance, AHandleWithoutInstanceOrWithoutHandleGives5) {
    PicHandle empty{};
    for (PicHandle* h : {&empty, static_cast<PicHandle*>(nullptr)})
        for (const Call& c : calls())
            EXPECT_EQ(c.run(api, h, buffers), 5) << c.name << (h ? " empty" : " null");
    // The kind says preset but there is no instance behind it. The instance is checked first, so
    // the answer is 5 and neither the 11 for a wrong kind nor the 8 for a missing binding.
    PicHandle kindWithoutInstance{2, {}, nullptr};
    for (const Call& c : calls())
        EXPECT_EQ(c.run(api, &kindWithoutInstance, buffers), 5) << c.name;
    EXPECT_EQ(api.PIC_CreateInstance(nullptr, 100), 5);
    EXPECT_EQ(api.PICPreset_CreateInstance(nullptr, 100), 5);
    // Dispose returns nothing to compare; coming back from the call with a null handle is the
    // check.
    api.PIC_DisposeInstance(nullptr);
}

// Follows the preset exports through their checks in order: the handle's kind, then the preset
// state that a description leaves behind, then the arguments and the selection. The three versions
// are one that is accepted, zero, and one that is no multiple of 100.
TEST_F(PicConformance, PresetCallsRefuseAPlainHandleAndWaitForAPresetList) {
    for (int32_t version : {100, 0, 150}) {
        SCOPED_TRACE(version);
        PicHandle plain = create(version);
        PicHandle preset = create(version, true);
        for (const Call& c : calls()) {
            if (!c.preset)
                continue;
            // The expected code does not depend on the version, which shows that the kind is
            // examined before it.
            EXPECT_EQ(c.run(api, &plain, buffers), 11) << c.name;
            // Without a preset state (no printer bound yet) the version is not looked at; an empty name
            // binds the default printer. Bound, a zeroed select record is refused, the index waits for a
            // selection and an id is looked for in the built-in list, which this driver folder lacks.
            const std::string name = c.name;
            // With version 100 the description returns 0 and binds, so selecting gives 5, the
            // index calls 8 and the id calls 12. With 0 or 150 the description itself gives 14 and
            // leaves no preset state, so the remaining calls stop at 8. The last branch, 12, is
            // reached by the names that contain PresetID.
            const int32_t expected = isPrinterDescription(c) ? (version != 100 ? 14 : 0)
                                     : version != 100                         ? 8
                                     : name.find("Select") != std::string::npos ? 5
                                     : name.find("Index") != std::string::npos  ? 8
                                                                                : 12;
            EXPECT_EQ(c.run(api, &preset, buffers), expected) << c.name;
        }
        // Arguments are not looked at before the kind.
        EXPECT_EQ(api.PICPreset_SelectPreset(&plain, nullptr, nullptr, nullptr), 11);
        EXPECT_EQ(api.PICPreset_GetPresetOfIndexW(&plain, nullptr, -1), 11);
        // A preset handle is a PIC handle too, bound by its preset description.
        EXPECT_EQ(api.PIC_GetDataW(&preset, buffers.messageW, as<PicDataW>(buffers)),
                  version == 100 ? 0 : 14);
        api.PIC_DisposeInstance(&plain);
        api.PIC_DisposeInstance(&preset);
    }
}

TEST_F(PicConformance, CreateAndDisposeKeepTheHandleClearOrWhole) {
    PicHandle h;
    // Filling the handle with 0xAB shows that create does not depend on a cleared handle: it sets
    // kind and instance itself and leaves the padding bytes as they were.
    std::memset(&h, 0xAB, sizeof h);
    ASSERT_EQ(api.PIC_CreateInstance(&h, 100), 0);
    EXPECT_EQ(h.kind, 1);
    EXPECT_NE(h.instance, nullptr);
    EXPECT_EQ(h.padding[0], 0xAB); // the padding is the caller's
    EXPECT_EQ(api.PIC_GetData(&h, buffers.message, as<PicDataA>(buffers)), 8);
    api.PIC_DisposeInstance(&h);
    EXPECT_EQ(h.kind, 0);
    EXPECT_EQ(h.instance, nullptr);
    api.PIC_DisposeInstance(&h); // finds nothing and only clears
    EXPECT_EQ(h.kind, 0);
    EXPECT_EQ(h.instance, nullptr);
    EXPECT_EQ(api.PIC_GetData(&h, buffers.message, as<PicDataA>(buffers)), 5);

    // Create clears what the handle held before; the old instance stays the caller's to dispose.
    PicHandle first = create(100, true), second = first;
    // second begins as a copy of first, so both refer to the same instance. Creating into second
    // must replace only what the handle holds. Had it also disposed of the old instance, the
    // disposal of first below would act on one that is already gone.
    ASSERT_EQ(api.PIC_CreateInstance(&second, 200), 0);
    EXPECT_EQ(second.kind, 1);
    EXPECT_NE(second.instance, first.instance);
    api.PIC_DisposeInstance(&first);
    api.PIC_DisposeInstance(&second);
}

// Two queues, the second the default one of the user profile.
class PicBinding : public PicConformance {
protected:
    // Adds the queue "Second" through the command-line tool and makes it the profile's default.
    // With "Labels" beside it, a test can tell a binding by name from a binding through the
    // default.
    void SetUp() override {
        PicConformance::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        std::string cmd = (vkr::testing::outDir() / "vkctl").string() + " setup --printer Second --port FILE:" +
                          (machine.root() / "second.prn").string() + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        // The profile value has the form name, driver, port. The name in front of the first comma
        // is the default printer, which is why the text ",winspool,FILE:" used below stands for no
        // printer at all.
        ASSERT_TRUE(WriteProfileStringW(u"windows", u"device", u"Second,winspool,FILE:"));
    }
    // Overwrites wide on each call, so a test that looks at the record has to do so before it
    // describes again.
    int32_t describe(PicHandle& h, const char16_t* name) { return api.PIC_PrinterSpecifiesW(&h, &wide, name); }
    // Reaches into the instance's own data image instead of going through the set call. The offset
    // is the entry's position times the wide entry size, 5 * 60 = 300, and has to change if either
    // of them does.
    PicValueEntry& orientation(PicHandle& h) {
        return *reinterpret_cast<PicValueEntry*>(h.instance->dataImage + 300);
    }
    PicPrinterSpecW wide{};
    PicPrinterSpecA narrow{};
};

TEST_F(PicBinding, AnEmptyNameBindsTheProfilesDefaultPrinter) {
    PicHandle h = create(2400);
    ASSERT_EQ(describe(h, u""), 0);
    EXPECT_EQ(h.instance->boundPrinterName, u"Second");
    // The name asked for and the name bound are kept apart. The request stays empty although it
    // was resolved to "Second".
    EXPECT_EQ(h.instance->requestedPrinterName, u"");
    EXPECT_EQ(api.PIC_PrinterSpecifies(&h, &narrow, ""), 0);
    EXPECT_EQ(h.instance->boundPrinterName, u"Second");
    // A null value deletes the key from the profile, and the other text leaves nothing in front of
    // the comma. Either way there is no default printer to bind.
    for (const char16_t* device : {static_cast<const char16_t*>(nullptr), u",winspool,FILE:"}) {
        SCOPED_TRACE(device ? "leading comma" : "missing");
        ASSERT_TRUE(WriteProfileStringW(u"windows", u"device", device));
        EXPECT_EQ(describe(h, u""), 10);
        // A failed description does not fall back to the binding that was there before. The handle
        // was bound to "Second" and now answers 8, as if it had never been described.
        EXPECT_EQ(api.PIC_GetDataW(&h, buffers.messageW, as<PicDataW>(buffers)), 8) << "left unbound";
    }
    api.PIC_DisposeInstance(&h);
}

// Uses a planted value to tell a kept binding from a rebuilt one: 77 survives a repeated "Labels",
// but is replaced when the name changes or is empty.
TEST_F(PicBinding, TheSameNameKeepsTheBindingAndAnEmptyNameRenewsIt) {
    PicHandle h = create(2400);
    ASSERT_EQ(describe(h, u"Labels"), 0);
    orientation(h).value = 77; // an application's change since
    ASSERT_EQ(describe(h, u"Labels"), 0);
    EXPECT_EQ(orientation(h).value, 77);
    ASSERT_EQ(describe(h, u"Second"), 0);
    EXPECT_NE(orientation(h).value, 77);
    EXPECT_EQ(h.instance->boundPrinterName, u"Second");
    // The first round goes from "Second" to the empty name, which is a change of request in any
    // case. The second repeats the empty name, so only the rule that an empty name renews the
    // binding can replace the planted 77.
    for (int round = 0; round < 2; ++round) {
        orientation(h).value = 77;
        ASSERT_EQ(describe(h, u""), 0);
        EXPECT_NE(orientation(h).value, 77) << "an empty name always rebinds";
    }
    api.PIC_DisposeInstance(&h);

    // With the reset bit every description rebinds, even under the basic bit, which still reports no feature.
    for (int32_t version : {3200, 3300}) {
        SCOPED_TRACE(version);
        PicHandle r = create(version);
        ASSERT_EQ(describe(r, u"Labels"), 0);
        EXPECT_EQ(r.instance->defaultsInUse, 1);
        // The version divided by 100 gives the feature bits: 3200 is 0x20, the reset bit alone,
        // and 3300 is 0x21, the same with the basic bit. The basic bit makes the reported features
        // 0, yet the rebinding below happens for both.
        EXPECT_EQ(wide.effectiveFeatures, version == 3200 ? 0x20u : 0u);
        orientation(r).value = 77;
        ASSERT_EQ(describe(r, u"Labels"), 0);
        EXPECT_NE(orientation(r).value, 77);
        api.PIC_DisposeInstance(&r);
    }
}

// An instance holds a wide and a narrow function table, and each form of the description hands out
// its own. The rest of this test compares the two records byte by byte around that pointer.
TEST_F(PicBinding, EachRecordNamesItsOwnFunctionTable) {
    PicHandle h = create(800);
    ASSERT_EQ(describe(h, u"Labels"), 0);
    EXPECT_EQ(wide.functionTable, static_cast<void*>(h.instance->wideFunctionTable));
    // The pattern makes untouched bytes visible, so the zero checks below show that the call wrote
    // those zeros itself.
    std::memset(&narrow, 0xAB, sizeof narrow);
    ASSERT_EQ(api.PIC_PrinterSpecifies(&h, &narrow, "Labels"), 0);
    void* table = nullptr;
    std::memcpy(&table, narrow.head + 32, sizeof table);
    EXPECT_EQ(table, static_cast<void*>(h.instance->narrowFunctionTable));
    // The pointer fills bytes 32 to 39 and differs between the forms, so it is left out: the 32
    // bytes before it and the 16 after it, up to byte 56, must be equal.
    EXPECT_EQ(std::memcmp(narrow.head, &wide, 32), 0);
    EXPECT_EQ(std::memcmp(narrow.head + 40, reinterpret_cast<const uint8_t*>(&wide) + 40, 16), 0);
    EXPECT_EQ(narrow.effectiveFeatures, 0x08u);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&narrow);
    EXPECT_TRUE(std::all_of(bytes + 56, bytes + 120, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(bytes + 124, bytes + 144, [](uint8_t b) { return b == 0; }));
    api.PIC_DisposeInstance(&h);

    // A preset description gives the handle its preset state.
    PicHandle p = create(800, true);
    ASSERT_EQ(api.PICPreset_PrinterSpecifiesW(&p, &wide, u"Labels"), 0);
    EXPECT_NE(p.instance->presetState, nullptr);
    api.PIC_DisposeInstance(&p);
}

// The record exports in one of their forms, from one of the two modules.
struct RecordForm {
    // Held by reference, so the Api has to outlive the form. The test declares both in the same
    // scope, the Api first.
    const Api& api;
    bool narrow;

    // A narrow entry takes 40 bytes and a wide one 60. The selector sits right behind 19 entries:
    // 19 * 40 = 760 and 19 * 60 = 1140. The other offsets depend on the form in the same way, so a
    // new one needs a value for each.
    size_t entrySize() const { return narrow ? 40 : 60; }
    size_t dataSize() const { return narrow ? 2036 : 3368; }
    size_t selectorAt() const { return narrow ? 760 : 1140; }
    size_t item10HeaderAt() const { return narrow ? 8484 : 14544; }
    // Reserved entries 1000 to 1023.
    size_t reservedAt(int k) const {
        // Gives the byte offset of reserved entry 1000 + k. In the narrow form the two ranges
        // join, since 764 + 40 * 9 = 1124. In the wide form 1144 + 60 * 9 = 1684, while entry 9 is
        // read at 1744.
        if (narrow)
            return k < 9 ? 764 + 40 * k : 1124 + 40 * (k - 9);
        return k < 9 ? 1144 + 60 * k : 1744 + 60 * (k - 9);
    }
    // Returns a reference into the record, so it serves for reading and for writing. The offset is
    // in bytes and is not checked, and the reference is lost once the vector is resized.
    static int32_t& word(std::vector<uint8_t>& r, size_t at) { return *reinterpret_cast<int32_t*>(r.data() + at); }
    // Field f (0 value, 1 change request, 2 hold, 4 state) of the entry at position k of the record.
    int32_t& field(std::vector<uint8_t>& r, int k, int f) const { return word(r, entrySize() * k + 4 * f); }

    // The record is input as well as output. A vector that already has the right size keeps its
    // bytes through the resize, which is how a selector set by the caller reaches the export; an
    // empty vector arrives zeroed.
    int32_t get(PicHandle& h, std::vector<uint8_t>& r) const {
        r.resize(dataSize());
        if (narrow) {
            char message[1024];
            return api.PIC_GetData(&h, message, reinterpret_cast<PicDataA*>(r.data()));
        }
        WCHAR message[1024];
        return api.PIC_GetDataW(&h, message, reinterpret_cast<PicDataW*>(r.data()));
    }
    // Passes the record as const and returns only the result code. What was really taken has to be
    // read back with get.
    int32_t set(PicHandle& h, std::vector<uint8_t>& r) const {
        if (narrow) {
            char message[1024];
            return api.PIC_SetData(&h, message, reinterpret_cast<const PicDataA*>(r.data()));
        }
        WCHAR message[1024];
        return api.PIC_SetDataW(&h, message, reinterpret_cast<const PicDataW*>(r.data()));
    }
    // Copying the ranges has an effect: it clears their change marks, so two copies in a row may
    // differ. A comparison of ranges is only meaningful after the same sequence of reads.
    std::vector<uint8_t> range(PicHandle& h) const {
        std::vector<uint8_t> r(narrow ? 10336 : 18000);
        const int32_t code = narrow ? api.PIC_GetRange(&h, reinterpret_cast<PicRangeA*>(r.data()))
                                    : api.PIC_GetRangeW(&h, reinterpret_cast<PicRangeW*>(r.data()));
        EXPECT_EQ(code, 0);
        return r;
    }
    // Returns the text of a value as UTF-16 for both forms, so that callers compare one type.
    // Narrow text is widened char by char without a code page. The result code goes out through
    // the pointer because the text takes the return value.
    std::u16string text(PicHandle& h, int32_t kind, int32_t value, int32_t* code) const {
        if (narrow) {
            char t[256] = {};
            *code = api.PIC_GetString(&h, t, kind, value);
            return std::u16string(t, t + std::strlen(t));
        }
        WCHAR t[256] = {};
        *code = api.PIC_GetStringW(&h, t, kind, value);
        return std::u16string(t);
    }
};

// Positions of items in the data record's fixed entries.
constexpr int kCopiesAt = 4, kOrientationAt = 5, kMediaAt = 7, kQualityAt = 8;

// Runs one sequence of steps through the four combinations of module and record form. Later steps
// build on the state left by earlier ones, for the marks in the ranges as well as for the
// settings, so steps cannot be reordered freely within a round.
TEST_F(PicConformance, SettingsRecordsThroughEveryFormAndModule) {
    for (size_t m = 0; m < modules.size(); ++m) {
        Api bound;
        ASSERT_EQ(bind(modules[m], bound), 0);
        for (bool narrow : {false, true}) {
            SCOPED_TRACE(std::string(m ? "Printface32" : "Printface") + (narrow ? " narrow" : " wide"));
            const RecordForm form{bound, narrow};
            PicHandle h{};
            ASSERT_EQ(bound.PIC_CreateInstance(&h, 800), 0);
            PicPrinterSpecW desc{};
            // The handle is bound through the wide description even when the records are narrow:
            // the form of the description does not tie the handle to that form.
            ASSERT_EQ(bound.PIC_PrinterSpecifiesW(&h, &desc, u"Labels"), 0);

            // The binding built every range: the first copy shows them changed, the next one not.
            std::vector<uint8_t> first = form.range(h), second = form.range(h);
            EXPECT_EQ(RecordForm::word(first, 0), 1);
            EXPECT_EQ(RecordForm::word(second, 0), 0);

            // A record handed back without change request changes nothing.
            std::vector<uint8_t> before, after;
            ASSERT_EQ(form.get(h, before), 0);
            // A record without any change request is answered with 5, so this code also means that
            // there was nothing to do.
            EXPECT_EQ(form.set(h, before), 5);
            ASSERT_EQ(form.get(h, after), 0);
            EXPECT_TRUE(before == after);

            // A read rebuilds the ranges as the binding did: the next copy is the binding's first one,
            // every group changed again, and the one after it the settled second.
            EXPECT_TRUE(form.range(h) == first);
            EXPECT_TRUE(form.range(h) == second);

            // The selector's low 16 bits come back; the reserved entries are unavailable.
            RecordForm::word(after, form.selectorAt()) = 0x12345;
            // after still has its full size from the read above, so the selector written into it
            // reaches the export. Of 0x12345 the low 16 bits are 0x2345.
            ASSERT_EQ(form.get(h, after), 0);
            EXPECT_EQ(RecordForm::word(after, form.selectorAt()), 0x2345);
            for (int k = 0; k < 24; ++k) {
                EXPECT_EQ(RecordForm::word(after, form.reservedAt(k)), -1) << 1000 + k;
                // Byte 16 of an entry is field 4, the state, since 4 * 4 = 16.
                EXPECT_EQ(RecordForm::word(after, form.reservedAt(k) + 16), 2) << 1000 + k;
            }

            // Item 10 goes by position.
            const int32_t qualities = RecordForm::word(second, form.item10HeaderAt() + 4);
            ASSERT_GT(qualities, 0);
            for (int32_t p : {0, qualities + 1}) {
                // Reads a fresh record each time, so the quality is the only entry that carries a
                // change request.
                ASSERT_EQ(form.get(h, after), 0);
                form.field(after, kQualityAt, 0) = p;
                form.field(after, kQualityAt, 1) = 1;
                EXPECT_EQ(form.set(h, after), 5) << p;
            }
            ASSERT_EQ(form.get(h, after), 0);
            form.field(after, kQualityAt, 0) = qualities;
            form.field(after, kQualityAt, 1) = 1;
            EXPECT_EQ(form.set(h, after), 0);
            ASSERT_EQ(form.get(h, after), 0);
            EXPECT_EQ(form.field(after, kQualityAt, 0), qualities);

            // A refused second value puts the first back; held values are kept.
            ASSERT_EQ(form.get(h, before), 0);
            // Taken straight after a data read, and compared below straight after another one. A
            // data read rebuilds the ranges and their marks, so the two copies match only because
            // both follow the same order.
            const std::vector<uint8_t> rangeBefore = form.range(h);
            after = before;
            const int32_t orientation = form.field(before, kOrientationAt, 0);
            // Orientation is 1 or 2, so 3 minus the value gives the other one. It is a valid
            // change, paired with 10000 copies, which is refused; the whole record must then leave
            // no trace.
            form.field(after, kOrientationAt, 0) = 3 - orientation;
            form.field(after, kOrientationAt, 1) = 1;
            form.field(after, kCopiesAt, 0) = 10000;
            form.field(after, kCopiesAt, 1) = 1;
            EXPECT_EQ(form.set(h, after), 5);
            std::vector<uint8_t> now;
            ASSERT_EQ(form.get(h, now), 0);
            EXPECT_TRUE(now == before);
            EXPECT_TRUE(form.range(h) == rangeBefore);
            // Only the change request is withdrawn. The 10000 stays in the record and is ignored,
            // because a value without a request is not looked at. The orientation is now taken,
            // together with its hold mark.
            form.field(after, kCopiesAt, 1) = 0;
            form.field(after, kOrientationAt, 2) = 1;
            EXPECT_EQ(form.set(h, after), 0);
            ASSERT_EQ(form.get(h, now), 0);
            EXPECT_EQ(form.field(now, kOrientationAt, 0), 3 - orientation);
            EXPECT_EQ(form.field(now, kOrientationAt, 2), 1);

            // Value texts.
            int32_t code = -1;
            const std::u16string current = form.text(h, 3, -1, &code);
            EXPECT_EQ(code, 0);
            // A value of -1 asks for the text of the current setting, so asking again with the
            // current media value spelled out has to give the same text.
            EXPECT_EQ(form.text(h, 3, form.field(now, kMediaAt, 0), &code), current);
            EXPECT_FALSE(current.empty());
            for (int32_t kind : {5, 6, 0, 8}) {
                form.text(h, kind, -1, &code);
                EXPECT_EQ(code, 5) << kind;
            }
            bound.PIC_DisposeInstance(&h);
        }
    }
}

// vkctl pic over the installed queue: what it prints and how it ends.
struct PicRun {
    std::string out;
    // The exit code of the tool, or -1 if it could not be started or did not end by exiting.
    int status;
};
// Runs the tool in a process of its own, so its instance shares nothing with the test's. Error
// output is merged into the result, and the pipe is read to its end before pclose, so the child
// cannot get stuck on a full pipe.
PicRun vkctlPic(const std::string& args) {
    const std::string cmd = (vkr::testing::outDir() / "vkctl").string() + " pic " + args + " 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    PicRun r{{}, -1};
    if (!pipe)
        return r;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        r.out.append(chunk, n);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST_F(PicConformance, VkctlPicShowsAndWritesTheSettings) {
    for (const char* form : {"", " --narrow"}) {
        SCOPED_TRACE(form);
        PicRun data = vkctlPic(std::string("Labels data") + form);
        EXPECT_EQ(data.status, 0) << data.out;
        EXPECT_NE(data.out.find("item 7: value "), std::string::npos) << data.out;
        PicRun set = vkctlPic(std::string("Labels set 7=2") + form);
        EXPECT_EQ(set.status, 0) << set.out;
        // rfind with position 0 can only match at the very start, so this asks whether the output
        // begins with the result line.
        EXPECT_EQ(set.out.rfind("result 0\n", 0), 0u) << set.out;
        EXPECT_NE(set.out.find("item 7: value 2 "), std::string::npos) << set.out;
        PicRun bad = vkctlPic(std::string("Labels set 99=1") + form);
        EXPECT_NE(bad.status, 0);
        EXPECT_EQ(bad.out.rfind("result 5\n", 0), 0u) << bad.out;

        PicRun info = vkctlPic(std::string("Labels info") + form);
        EXPECT_EQ(info.status, 0) << info.out;
        EXPECT_NE(info.out.find("model id 0x"), std::string::npos) << info.out;
        const std::string path = (machine.root() / "devmode.bin").string();
        PicRun devmode = vkctlPic(std::string("Labels devmode --out ") + path + form);
        EXPECT_EQ(devmode.status, 0) << devmode.out;
        // The narrow DEVMODE is 64 bytes shorter than the wide one. Its device name and its form
        // name have 32 characters each, and each character takes one byte instead of two.
        const std::string size = *form ? "18784" : "18848";
        EXPECT_EQ(devmode.out, size + " bytes\n");
        EXPECT_EQ(std::filesystem::file_size(path), std::stoul(size));
        EXPECT_NE(vkctlPic(std::string("Labels devmode") + form).status, 0) << "no file named";
    }
    // The write reaches the user's default DEVMODE in the spooler.
    PicRun driver = vkctlPic("Labels set 7=2 --to-driver");
    EXPECT_EQ(driver.status, 0) << driver.out;
    EXPECT_NE(driver.out.find("driver result 0\n"), std::string::npos) << driver.out;
    DWORD needed = 0;
    // Level 9 is the DEVMODE kept for the current user. It is read straight from the spooler, so
    // the check does not depend on the interface under test.
    GetPrinterW(printer, 9, nullptr, 0, &needed);
    std::vector<BYTE> nine(needed);
    // needed is tested first, so a size query that reported nothing ends the test before an empty
    // block is used.
    ASSERT_TRUE(needed && GetPrinterW(printer, 9, nine.data(), needed, &needed));
    ASSERT_NE(reinterpret_cast<PRINTER_INFO_9W*>(nine.data())->pDevMode, nullptr);
    EXPECT_EQ(reinterpret_cast<PRINTER_INFO_9W*>(nine.data())->pDevMode->dmOrientation, 2);
    // ... and another process binding the queue afterwards starts from it.
    EXPECT_EQ(vkctlPic("Labels set 7=1 --to-driver").status, 0);
    // The value is written as 1 and read, then written as 2 and read, each time by a new process.
    // A process that ignored the stored default could not match both.
    PicRun later = vkctlPic("Labels data");
    EXPECT_NE(later.out.find("item 7: value 1 "), std::string::npos) << later.out;
    EXPECT_EQ(vkctlPic("Labels set 7=2 --to-driver").status, 0);
    later = vkctlPic("Labels data");
    EXPECT_NE(later.out.find("item 7: value 2 "), std::string::npos) << later.out;
}

} // namespace

namespace {

// A bound instance on the installed queue and its settings as a whole DEVMODE.
class PicDevMode : public PicConformance {
protected:
    // Creates and describes in one step for tests that need a bound handle. The description record
    // is dropped, so a test that needs the function table has to describe again. The caller
    // disposes of the handle.
    PicHandle bound(int32_t version = 800, const char16_t* name = u"Labels") {
        PicHandle h = create(version);
        PicPrinterSpecW desc{};
        EXPECT_EQ(api.PIC_PrinterSpecifiesW(&h, &desc, name), 0);
        return h;
    }
    std::vector<uint8_t> wideDevMode(PicHandle& h) {
        int32_t size = 0;
        EXPECT_EQ(api.PIC_GetDevModeW(&h, nullptr, &size), 0);
        // The first call only reports the size. A negative size from a failed call is turned into
        // 0, since converting it to size_t would ask for an enormous block.
        std::vector<uint8_t> dm(size_t(size > 0 ? size : 0));
        EXPECT_EQ(api.PIC_GetDevModeW(&h, reinterpret_cast<DEVMODEW*>(dm.data()), &size), 0);
        return dm;
    }
    // Inside this class and those derived from it, this hides the as<T> template of the enclosing
    // namespace. Tests here that need another record type cast or allocate it themselves.
    static DEVMODEW& as(std::vector<uint8_t>& dm) { return *reinterpret_cast<DEVMODEW*>(dm.data()); }
    int32_t orientation(PicHandle& h) {
        auto data = std::make_unique<PicDataW>();
        WCHAR message[1024];
        EXPECT_EQ(api.PIC_GetDataW(&h, message, data.get()), 0);
        return data->entries[kOrientationAt].value;
    }
};

TEST_F(PicDevMode, SizesAreReportedAndACapacityTooSmallCopiesNothing) {
    PicHandle h = bound();
    int32_t narrow = 0, wide = 0;
    EXPECT_EQ(api.PIC_GetDevMode(&h, nullptr, &narrow), 0);
    EXPECT_EQ(api.PIC_GetDevModeW(&h, nullptr, &wide), 0);
    EXPECT_EQ(narrow, 18784);
    EXPECT_EQ(wide, 18848);
    // The size is required even when a buffer is given; without it the call has no capacity to
    // check against.
    EXPECT_EQ(api.PIC_GetDevModeW(&h, reinterpret_cast<DEVMODEW*>(buffers.record), nullptr), 5);
    for (bool isWide : {false, true}) {
        SCOPED_TRACE(isWide ? "wide" : "narrow");
        const int32_t needed = isWide ? wide : narrow;
        // The 16 extra bytes lie beyond the capacity passed to the call and must keep their 0xCD,
        // which would reveal a write past the end.
        std::vector<uint8_t> buffer(size_t(needed) + 16, 0xCD);
        int32_t size = needed - 1;
        EXPECT_EQ(isWide ? api.PIC_GetDevModeW(&h, reinterpret_cast<DEVMODEW*>(buffer.data()), &size)
                         : api.PIC_GetDevMode(&h, reinterpret_cast<DEVMODEA*>(buffer.data()), &size),
                  7);
        // The refused call still replaces the capacity, here needed - 1, with the size required.
        // That is why the second call can pass the same variable and succeed.
        EXPECT_EQ(size, needed);
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xCD; }));
        EXPECT_EQ(isWide ? api.PIC_GetDevModeW(&h, reinterpret_cast<DEVMODEW*>(buffer.data()), &size)
                         : api.PIC_GetDevMode(&h, reinterpret_cast<DEVMODEA*>(buffer.data()), &size),
                  0);
        uint16_t dmSize, extra;
        // dmSize follows the device name and two 16-bit version fields: 64 + 4 = 68 in the wide
        // form and 32 + 4 = 36 in the narrow one. The size of the driver's own data comes directly
        // after it.
        std::memcpy(&dmSize, buffer.data() + (isWide ? 68 : 36), 2);
        std::memcpy(&extra, buffer.data() + (isWide ? 70 : 38), 2);
        EXPECT_EQ(dmSize + extra, needed);
        EXPECT_EQ(buffer[size_t(needed)], 0xCD) << "nothing past the DEVMODE";
    }
    api.PIC_DisposeInstance(&h);
}

TEST_F(PicDevMode, AChangedDevModeIsTakenAndAForeignOneChangesNothing) {
    PicHandle h = bound();
    std::vector<uint8_t> dm = wideDevMode(h);
    const int32_t was = orientation(h);
    ASSERT_TRUE(was == 1 || was == 2) << was;
    as(dm).dmOrientation = short(3 - was);
    // The bit in dmFields declares that dmOrientation holds a value. Without it the field may be
    // disregarded.
    as(dm).dmFields |= DM_ORIENTATION;
    const int32_t code = api.PIC_SetDevModeW(&h, &as(dm));
    EXPECT_TRUE(code == 0 || code == 15) << code;
    EXPECT_EQ(orientation(h), 3 - was);

    // Both copies are taken after the change, and each is then made foreign in one respect only,
    // the driver version or the device name. Their orientation is set to the old value, so a
    // DEVMODE taken by mistake would show in the settings.
    std::vector<uint8_t> version = wideDevMode(h), name = version;
    as(version).dmOrientation = short(was);
    as(version).dmDriverVersion ^= 1;
    as(name).dmOrientation = short(was);
    // "Another" has 7 characters, so with its terminator it takes 8 * 2 = 16 bytes.
    std::memcpy(as(name).dmDeviceName, u"Another", 16);
    for (std::vector<uint8_t>* foreign : {&version, &name}) {
        EXPECT_EQ(api.PIC_SetDevModeW(&h, &as(*foreign)), 10);
        EXPECT_EQ(orientation(h), 3 - was);
    }
    EXPECT_EQ(api.PIC_SetDevModeW(&h, nullptr), 5);
    api.PIC_DisposeInstance(&h);
}

TEST_F(PicDevMode, TheWriteToTheDriverIsTheUsersDefaultInTheSpooler) {
    PicHandle h = bound();
    const int32_t was = orientation(h);
    std::vector<uint8_t> dm = wideDevMode(h);
    as(dm).dmOrientation = short(3 - was);
    as(dm).dmFields |= DM_ORIENTATION;
    ASSERT_LE(api.PIC_SetDevModeW(&h, &as(dm)), 15);
    ASSERT_EQ(orientation(h), 3 - was);
    // Only this call carries the settings out of the instance. The instance's own values have to
    // stay as they are, which the next two checks confirm through the data record and through the
    // DEVMODE.
    ASSERT_EQ(api.PIC_SetToDriver(&h), 0);
    EXPECT_EQ(orientation(h), 3 - was);
    EXPECT_EQ(as(dm = wideDevMode(h)).dmOrientation, 3 - was);

    DWORD needed = 0;
    GetPrinterW(printer, 9, nullptr, 0, &needed);
    std::vector<BYTE> nine(needed);
    ASSERT_TRUE(needed && GetPrinterW(printer, 9, nine.data(), needed, &needed));
    const DEVMODEW* stored = reinterpret_cast<PRINTER_INFO_9W*>(nine.data())->pDevMode;
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->dmOrientation, 3 - was);
    api.PIC_DisposeInstance(&h);
}

TEST_F(PicDevMode, PrintingInformationInBothForms) {
    // Feature 0x04 without the extended items has no item 50: its code.
    PicHandle without50 = bound(1200);
    auto info = std::make_unique<PicPrintingInfoA>();
    EXPECT_EQ(api.PIC_GetPrintingInfo(&without50, info.get()), 5);
    api.PIC_DisposeInstance(&without50);
    // 800 is feature 0x08 and 1000 is 0x08 with 0x02. Neither contains 0x04, so item 50 has to
    // read 0 in both rounds.
    for (int32_t version : {800, 1000}) {
        SCOPED_TRACE(version);
        PicHandle h = bound(version);
        auto narrow = std::make_unique<PicPrintingInfoA>();
        auto wide = std::make_unique<PicPrintingInfoW>();
        ASSERT_EQ(api.PIC_GetPrintingInfo(&h, narrow.get()), 0);
        ASSERT_EQ(api.PIC_GetPrintingInfoW(&h, wide.get()), 0);
        EXPECT_EQ(narrow->item50, 0) << "no feature 0x04";
        EXPECT_GT(narrow->paperSize[0], 0);
        // The forms differ only where they hold text. The first 60 bytes are the same in both, and
        // so are the last 24, which begin at byte 828 of the narrow record.
        EXPECT_EQ(std::memcmp(wide->head, narrow.get(), 60), 0);
        EXPECT_EQ(std::memcmp(wide->tail, reinterpret_cast<const uint8_t*>(narrow.get()) + 828, 24), 0);
        char expected[16];
        std::snprintf(expected, sizeof expected, "0x%08x", h.instance->modelId);
        EXPECT_STREQ(narrow->modelId, expected);
        // "0x" and eight digits make ten characters, which is the length converted here.
        EXPECT_EQ(std::u16string(wide->modelId), std::u16string(expected, expected + 10));
        EXPECT_STRNE(narrow->deviceName, "");
        const std::string name = narrow->deviceName;
        EXPECT_EQ(std::u16string(wide->deviceName), std::u16string(name.begin(), name.end()));
        EXPECT_TRUE(narrow->sourceStatus == -1 || narrow->sourceStatus == 1 || narrow->sourceStatus == 2);
        EXPECT_EQ(api.PIC_GetPrintingInfo(&h, nullptr), 5);
        api.PIC_DisposeInstance(&h);
    }
}

// The extended commands' records: the head, 1024 (wide 2048) bytes unread, then the DEVMODE.
std::vector<uint8_t> devModeRecord(const std::vector<uint8_t>& dm, bool wide, int64_t refresh, int64_t lengthDelta = 0) {
    // The head holds two 64-bit numbers, 16 bytes, and is followed by the part that is not read:
    // 16 + 1024 = 1040 in the narrow form and 16 + 2048 = 2064 in the wide one. The DEVMODE starts
    // right behind.
    const size_t head = wide ? 2064 : 1040;
    std::vector<uint8_t> r(head + dm.size(), 0);
    uint16_t dmSize, extra;
    std::memcpy(&dmSize, dm.data() + (wide ? 68 : 36), 2);
    std::memcpy(&extra, dm.data() + (wide ? 70 : 38), 2);
    // The length is worked out from the DEVMODE's own size fields, as a caller would do. A delta
    // other than 0 makes the record contradict the DEVMODE it carries.
    const int64_t length = int64_t(dmSize) + extra + lengthDelta;
    std::memcpy(r.data(), &refresh, 8);
    std::memcpy(r.data() + 8, &length, 8);
    std::memcpy(r.data() + head, dm.data(), dm.size());
    return r;
}

TEST_F(PicDevMode, ExtendedCommandsCheckTheirRecordsFirst) {
    PicHandle h = bound();
    int32_t size = 0;
    ASSERT_EQ(api.PIC_GetDevMode(&h, nullptr, &size), 0);
    std::vector<uint8_t> narrow(static_cast<size_t>(size));
    ASSERT_EQ(api.PIC_GetDevMode(&h, reinterpret_cast<DEVMODEA*>(narrow.data()), &size), 0);
    const std::vector<uint8_t> wide = wideDevMode(h);
    // Commands 0 and 3 take a narrow DEVMODE, 1 and 4 a wide one. Command 2 is left out because
    // its record has a different layout, with a test of its own.
    for (int32_t command : {0, 1, 3, 4}) {
        SCOPED_TRACE(command);
        const bool isWide = command == 1 || command == 4;
        const int32_t head = isWide ? 2064 : 1040;
        const std::vector<uint8_t>& dm = isWide ? wide : narrow;
        std::vector<uint8_t> good = devModeRecord(dm, isWide, 0), longer = devModeRecord(dm, isWide, 0, 1);
        // The size argument counts the head alone, 1040 or 2064, although the DEVMODE follows in
        // the same block. Passing the length of the whole record is refused.
        EXPECT_EQ(api.PIC_ExtendedCommand(&h, command, head + int32_t(dm.size()), good.data(), 0, nullptr), 5);
        EXPECT_EQ(api.PIC_ExtendedCommand(&h, command, head, nullptr, 0, nullptr), 5);
        EXPECT_EQ(api.PIC_ExtendedCommand(&h, command, head, longer.data(), 0, nullptr), 5);
        EXPECT_EQ(api.PIC_ExtendedCommand(&h, command, head, good.data(), 0, nullptr), 0);
        std::vector<uint8_t> refreshed = devModeRecord(dm, isWide, 1);
        EXPECT_EQ(api.PIC_ExtendedCommand(&h, command, head, refreshed.data(), 0, nullptr), 0);
    }
    // A DEVMODE of another driver version is the adapter's refusal.
    std::vector<uint8_t> other = wide;
    as(other).dmDriverVersion ^= 1;
    std::vector<uint8_t> record = devModeRecord(other, true, 0);
    // The record passes its own checks, since its length agrees with the DEVMODE. The 10 therefore
    // comes from the DEVMODE being foreign, while a badly formed record would have given 5.
    EXPECT_EQ(api.PIC_ExtendedCommand(&h, 1, 2064, record.data(), 0, nullptr), 10);
    api.PIC_DisposeInstance(&h);

    PicHandle v150 = create(150);
    std::vector<uint8_t> good = devModeRecord(narrow, false, 0);
    // The same narrow record is passed to the five commands, though it suits only some of them.
    // They answer 14 regardless, so the version is checked before the record.
    for (int32_t command = 0; command <= 4; ++command)
        EXPECT_EQ(api.PIC_ExtendedCommand(&v150, command, 1040, good.data(), 0, nullptr), 14) << command;
    api.PIC_DisposeInstance(&v150);
}

TEST_F(PicDevMode, TheStartPageFollowsItsKindAndItem8) {
    PicHandle h = bound();
    // Sends command 2 with a record of 1032 bytes whose first 8 hold the page kind. The size can
    // be given separately, so that a wrong size is tried with an otherwise valid kind.
    auto page = [&](int64_t kind, int32_t size = 1032) {
        std::vector<uint8_t> r(1032, 0);
        std::memcpy(r.data(), &kind, 8);
        return api.PIC_ExtendedCommand(&h, 2, size, r.data(), 0, nullptr);
    };
    EXPECT_EQ(page(3, 1040), 5);
    EXPECT_EQ(api.PIC_ExtendedCommand(&h, 2, 1032, nullptr, 0, nullptr), 5);
    // The last kind has 1 in its low 32 bits and a further bit above them. It must be refused, so
    // the number has to be compared in its full 64 bits and not cut down to kind 1.
    for (int64_t kind : {int64_t{0}, int64_t{-1}, int64_t{5}, int64_t{1} << 32 | 1})
        EXPECT_EQ(page(kind), 5) << kind;
    // Byte 360 is 6 * 60, the value of the entry at position 6, which belongs to item 8. Kind 4 is
    // only accepted while that value is 4, so the expectation follows the printer's current
    // setting.
    const bool item8Is4 = *reinterpret_cast<const int32_t*>(h.instance->dataImage + 360) == 4;
    EXPECT_EQ(page(4), item8Is4 ? 0 : 5);
    for (int64_t kind : {1, 2, 3})
        EXPECT_EQ(page(kind), 0) << kind;
    // Command 3 loads and clears the marker command 2 left.
    int32_t size = 0;
    ASSERT_EQ(api.PIC_GetDevMode(&h, nullptr, &size), 0);
    std::vector<uint8_t> narrow(static_cast<size_t>(size));
    ASSERT_EQ(api.PIC_GetDevMode(&h, reinterpret_cast<DEVMODEA*>(narrow.data()), &size), 0);
    std::vector<uint8_t> record = devModeRecord(narrow, false, 0);
    EXPECT_EQ(api.PIC_ExtendedCommand(&h, 3, 1040, record.data(), 0, nullptr), 0);
    api.PIC_DisposeInstance(&h);
}

} // namespace

namespace {

// Adds the dialog to the bound instances of PicDevMode. The export does not return until the sheet
// is closed, so the user's part runs on a second thread.
class PicDialog : public PicDevMode {
protected:
    // PIC_PrintDialog while the robot plays the user on the sheet: the export's result.
    int32_t dialog(PicHandle& h, int32_t* outcome, const std::function<void(HWND sheet)>& user) {
        // Started before the call, because after it this thread is busy in the dialog. The robot
        // waits for the sheet to appear and then acts on it.
        std::thread robot([&] {
            HWND sheet = waitForSheet();
            ASSERT_NE(sheet, nullptr);
            user(sheet);
        });
        const int32_t result = api.PIC_PrintDialog(&h, outcome);
        // The robot works with references to this function's arguments and to variables of the
        // test. Joining before the return keeps them alive long enough and lets the test read what
        // the robot stored.
        robot.join();
        return result;
    }
    // Asks the sheet for the window of the page now shown; the text of that window is the page
    // title.
    static std::u16string currentPage(HWND sheet) {
        return vkr::robot::text(reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)));
    }
};

TEST_F(PicDialog, CancelKeepsTheSettingsAndOkTakesThem) {
    PicHandle h = bound();
    const int32_t was = orientation(h);
    int32_t outcome = 0;
    const int32_t cancelled = dialog(h, &outcome, [](HWND sheet) { vkr::robot::click(vkr::robot::control(sheet, IDCANCEL)); });
    EXPECT_TRUE(cancelled == 0 || cancelled == 15) << cancelled;
    // The outcome uses the usual button numbers, 2 for Cancel and 1 for OK. It is separate from
    // the result code, which may be 0 or 15 whichever button was pressed.
    EXPECT_EQ(outcome, 2);
    EXPECT_EQ(orientation(h), was);
    const int32_t confirmed = dialog(h, &outcome, [](HWND sheet) { vkr::robot::click(vkr::robot::control(sheet, IDOK)); });
    EXPECT_TRUE(confirmed == 0 || confirmed == 15) << confirmed;
    EXPECT_EQ(outcome, 1);
    // OK was pressed without touching a control, so confirming has to leave the orientation as it
    // was.
    EXPECT_EQ(orientation(h), was);
    // No robot is running here. The missing outcome pointer has to be refused before a sheet
    // opens, as nobody would close it.
    EXPECT_EQ(api.PIC_PrintDialog(&h, nullptr), 5);
    api.PIC_DisposeInstance(&h);
}

TEST_F(PicDialog, TheStartPageChosenByCommandTwoOpensTheDialog) {
    PicHandle h = bound();
    std::vector<uint8_t> record(1032, 0);
    const int64_t kind = 3;
    std::memcpy(record.data(), &kind, 8);
    ASSERT_EQ(api.PIC_ExtendedCommand(&h, 2, 1032, record.data(), 0, nullptr), 0);
    int32_t outcome = 0;
    std::u16string page;
    dialog(h, &outcome, [&](HWND sheet) {
        page = currentPage(sheet);
        vkr::robot::click(vkr::robot::control(sheet, IDCANCEL));
    });
    EXPECT_EQ(page, u"Printer Utilities");
    api.PIC_DisposeInstance(&h);
}

TEST_F(PicDialog, AQueueGoneSinceTheBindingGives10) {
    PicHandle h = bound();
    const int32_t was = orientation(h);
    HANDLE admin = nullptr;
    // Deleting a queue needs full access, so a second handle is opened for it with these rights.
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(printerName.data(), &admin, &all));
    ASSERT_TRUE(DeletePrinter(admin));
    ClosePrinter(admin);
    int32_t outcome = 0;
    EXPECT_EQ(api.PIC_PrintDialog(&h, &outcome), 10);
    // outcome began as 0 and now says cancelled. It is written even when the dialog could not be
    // shown, so a caller that looks only at the outcome sees that nothing was confirmed.
    EXPECT_EQ(outcome, 2);
    // The settings live in the instance, so they can still be read after the queue is gone.
    EXPECT_EQ(orientation(h), was);
    api.PIC_DisposeInstance(&h);
}

// A preset handle on "Labels" (VK-R2200: fixed-length sources only, items 5 and 13 without values) with
// a built-in preset list written by the test.
class PicPresets : public PicConformance {
protected:
    void SetUp() override {
        PicConformance::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // The handle is bound here, before a test writes its preset list. The list file is read
        // when presets are selected, which lets a test replace it between two selections.
        h = create(800, true);
        ASSERT_EQ(api.PICPreset_PrinterSpecifiesW(&h, &desc, u"Labels"), 0);
    }
    void TearDown() override {
        // Goes first because the dispose function lies in a module that the base TearDown unloads.
        api.PIC_DisposeInstance(&h);
        PicConformance::TearDown();
    }
    // One preset section, valid on the model unless a key is given otherwise ("" leaves the key out).
    static std::string preset(const std::string& section, int32_t id, std::map<std::string, std::string> keys = {}) {
        // Defaults that pass the checks on this model, with the section name doubling as the
        // preset name. Entries in keys replace them or add to them, so a test names only what it
        // wants to differ.
        std::map<std::string, std::string> all = {{"PresetID", std::to_string(id)}, {"PresetName", section},
                                                  {"PresetType", "1"},           {"ColorSetting", "2"},
                                                  {"PaperID", "1001"},           {"RollPaperHeight", "0"},
                                                  {"ColorManagementMode", "1"}, {"Source", "1"},
                                                  {"MediaID", "2000"},           {"SourceOption", "1"},
                                                  {"AutoCutMode", "0"},          {"Priority", "30"}};
        for (const auto& [k, v] : keys)
            all[k] = v;
        std::string text = "[" + section + "]\r\n";
        // A value of "-" leaves the key out, while an empty value is still written as "key=". The
        // map is sorted, so keys appear in alphabetical order in the section.
        for (const auto& [k, v] : all)
            if (v != "-")
                text += k + "=" + v + "\r\n";
        return text;
    }
    void builtIn(const std::string& body) {
        // Opening the stream truncates the file, so each call replaces the whole list and does not
        // add to it.
        std::ofstream(driverFolder() / "VKR2200P.TXT", std::ios::binary) << "[Header]\r\nLocation=2\r\n" << body;
    }
    static PicPresetSelect any() {
        // In the five filters -1 stands for no restriction. The remaining fields have to be zero,
        // since a nonzero reserved byte is refused.
        PicPresetSelect s{};
        s.source = s.sourceOption = s.paperId = s.presetType = s.colorSetting = -1;
        return s;
    }
    int32_t select(const PicPresetSelect& s, const char16_t* path = u"") {
        // Set to -1 beforehand, so that a 0 afterwards shows that the call wrote it, which the
        // tests expect on failure too.
        count = -1;
        return api.PICPreset_SelectPresetW(&h, &count, path, &s);
    }
    std::vector<int32_t> idsByIndex() {
        std::vector<int32_t> ids;
        auto p = std::make_unique<PicPresetW>();
        // Runs over the count of the latest select call. A lookup that fails adds -100 instead of
        // being skipped, so it spoils the comparison at its own position. With a count of 0 the
        // result is empty.
        for (int32_t i = 0; i < count; ++i)
            ids.push_back(api.PICPreset_GetPresetOfIndexW(&h, p.get(), i) == 0 ? p->presetId : -100);
        return ids;
    }
    // The argument is a position in the record and not an item number: position 5 holds item 7,
    // for example. The whole entry is returned, though the callers look at its value.
    PicValueEntry item(int32_t at) {
        auto data = std::make_unique<PicDataW>();
        WCHAR message[1024];
        EXPECT_EQ(api.PIC_GetDataW(&h, message, data.get()), 0);
        return data->entries[at];
    }
    std::vector<uint8_t> settingsBytes() {
        // Joins data, ranges and DEVMODE into one block, so a single comparison covers the whole
        // of the settings. The data is read first because that rebuilds the ranges, which puts
        // them in the same state for each snapshot.
        std::vector<uint8_t> bytes(sizeof(PicDataW) + sizeof(PicRangeW));
        WCHAR message[1024];
        EXPECT_EQ(api.PIC_GetDataW(&h, message, reinterpret_cast<PicDataW*>(bytes.data())), 0);
        EXPECT_EQ(api.PIC_GetRangeW(&h, reinterpret_cast<PicRangeW*>(bytes.data() + sizeof(PicDataW))), 0);
        int32_t size = 0;
        EXPECT_EQ(api.PIC_GetDevModeW(&h, nullptr, &size), 0);
        const size_t at = bytes.size();
        // Growing the vector may move it, so the pointer for the DEVMODE is worked out after the
        // resize from the offset kept in at.
        bytes.resize(at + size_t(size));
        EXPECT_EQ(api.PIC_GetDevModeW(&h, reinterpret_cast<DEVMODEW*>(bytes.data() + at), &size), 0);
        return bytes;
    }
    static constexpr int kItem8At = 6, kItem10At = 8, kItem15At = 13;
    PicHandle h{};
    PicPrinterSpecW desc{};
    int32_t count = -1;
};

TEST_F(PicPresets, TheSelectRecordIsCheckedFirst) {
    builtIn("[PicPresetList]\r\n1=A\r\n" + preset("A", 1));
    const std::u16string mine = u"C:\\mine.txt";
    std::ofstream(machine.path(mine)) << "[Other]\r\nKey=1\r\n";
    ASSERT_TRUE(std::filesystem::exists(machine.path(mine)));
    struct Case {
        const char* what;
        std::function<void(PicPresetSelect&)> change;
        const char16_t* path;
        int32_t code;
    } cases[] = {
        {"any", [](PicPresetSelect&) {}, u"", 0},
        {"source 3", [](PicPresetSelect& s) { s.source = 3; }, u"", 5},
        {"source option 0", [](PicPresetSelect& s) { s.sourceOption = 0; }, u"", 5},
        {"colour 4", [](PicPresetSelect& s) { s.colorSetting = 4; }, u"", 5},
        {"a reserved byte", [](PicPresetSelect& s) { s.reserved[127] = 1; }, u"", 5},
        {"user only without a path", [](PicPresetSelect& s) { s.userOnly = 1; }, u"", 5},
        {"a path naming no file", [](PicPresetSelect&) {}, u"C:\\none.txt", 5},
        {"user only with a file", [](PicPresetSelect& s) { s.userOnly = 1; }, mine.c_str(), 0},
        {"any preset type", [](PicPresetSelect& s) { s.presetType = 12345; }, u"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a record that is accepted and changes one thing, so the code can
        // be traced to that change.
        PicPresetSelect s = any();
        c.change(s);
        EXPECT_EQ(select(s, c.path), c.code);
        // Only the plain case finds the one preset. The caller's file holds no preset list and
        // type 12345 matches nothing, so those succeed with 0, and the refused cases also set the
        // count to 0.
        EXPECT_EQ(count, c.code == 0 && std::string(c.what) == "any" ? 1 : 0);
    }
    EXPECT_EQ(api.PICPreset_SelectPresetW(&h, nullptr, u"", nullptr), 5);
}

TEST_F(PicPresets, SelectableIdsAreNumberedInOrderAndTheSettingsStayAsTheyWere) {
    builtIn("[PicPresetList]\r\n30=C\r\n10=A\r\n20=B\r\n15=Bad\r\n" + preset("C", 30) + preset("A", 10) +
            preset("B", 20) + preset("Bad", 15, {{"Source", "2"}}));
    settingsBytes(); // the first reading clears the range's change marks
    const std::vector<uint8_t> before = settingsBytes();
    ASSERT_EQ(select(any()), 0);
    EXPECT_EQ(count, 3);
    // The list names the presets as 30, 10, 20 and 15, but the indexes follow the ids upwards. The
    // preset with id 15 asks for source 2, which this printer does not offer, so it gets no index.
    EXPECT_EQ(idsByIndex(), (std::vector<int32_t>{10, 20, 30}));
    EXPECT_EQ(settingsBytes(), before);
    auto p = std::make_unique<PicPresetA>();
    EXPECT_EQ(api.PICPreset_GetPresetOfIndex(&h, p.get(), 3), 12);
    EXPECT_EQ(api.PICPreset_GetPresetOfPresetID(&h, p.get(), 15), 12); // not valid
    ASSERT_EQ(api.PICPreset_GetPresetOfPresetID(&h, p.get(), 20), 0);
    EXPECT_STREQ(p->name, "B");

    // Filters: the source, and the type that keeps the best one (none here leaves media 1).
    PicPresetSelect bySource = any();
    bySource.source = 2;
    ASSERT_EQ(select(bySource), 0);
    EXPECT_EQ(count, 0);
    PicPresetSelect best = any();
    best.presetType = 10000;
    ASSERT_EQ(select(best), 0);
    EXPECT_EQ(count, 0);
    // A selection that found nothing is still a selection: the index is out of range and gives 12,
    // while 8 would mean that nothing was selected yet.
    EXPECT_EQ(api.PICPreset_GetPresetOfIndex(&h, p.get(), 0), 12);

    // A list without presets keeps the last entries; a malformed list fails and leaves the settings too.
    ASSERT_EQ(select(any()), 0);
    builtIn("[Other]\r\nKey=1\r\n");
    EXPECT_EQ(select(any()), 0);
    EXPECT_EQ(count, 0);
    // The count is 0 for the list without presets, yet id 30 is still found, because the entries
    // of the earlier selection were kept. An id lookup can therefore succeed where the indexes
    // offer nothing.
    EXPECT_EQ(api.PICPreset_GetPresetOfPresetID(&h, p.get(), 30), 0);
    EXPECT_EQ(idsByIndex(), std::vector<int32_t>{});
    // The list calls the preset 7 while its section says 8. The two numbers have to agree, or the
    // whole selection fails with 90.
    builtIn("[PicPresetList]\r\n7=A\r\n" + preset("A", 8));
    EXPECT_EQ(select(any()), 90);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(settingsBytes(), before);
}

TEST_F(PicPresets, ACallersListAddsPresetsButRedefinesNone) {
    builtIn("[PicPresetList]\r\n1=A\r\n" + preset("A", 1));
    std::ofstream(machine.path(u"C:\\add.txt"), std::ios::binary)
        << "[Header]\r\nLocation=9\r\n[PicPresetList]\r\n10001=Mine\r\n" + preset("Mine", 10001);
    std::ofstream(machine.path(u"C:\\again.txt"), std::ios::binary)
        << "[PicPresetList]\r\n1=Other\r\n" + preset("Other", 1);
    ASSERT_EQ(select(any(), u"C:\\add.txt"), 0);
    EXPECT_EQ(idsByIndex(), (std::vector<int32_t>{1, 10001}));
    PicPresetSelect user = any();
    user.userOnly = 1;
    // With userOnly set, the built-in preset 1 drops out and only the caller's 10001 remains.
    // Without it both lists are joined, as above.
    ASSERT_EQ(select(user, u"C:\\add.txt"), 0);
    EXPECT_EQ(idsByIndex(), (std::vector<int32_t>{10001}));
    // The caller's file defines id 1, which the built-in list already has. That fails the
    // selection; neither definition wins over the other.
    EXPECT_EQ(select(any(), u"C:\\again.txt"), 90);
}

TEST_F(PicPresets, AnIdLookupSelectsByItselfAndTheIndexWaitsForACallersSelection) {
    const std::string name = "Caf\xE9";
    builtIn("[PicPresetList]\r\n1=A\r\n2=Captured\r\n" + preset("A", 1, {{"PresetName", name}}) +
            preset("Captured", 2, {{"ColorSetting", "3"}}));
    auto w = std::make_unique<PicPresetW>();
    // No selection came before this call, so the lookup reads the built-in list itself. The index
    // call below still answers 8, because only a selection made by the caller numbers the presets.
    ASSERT_EQ(api.PICPreset_GetPresetOfPresetIDW(&h, w.get(), 1), 0);
    WCHAR expected[256] = {};
    // The expected name is converted with the same active code page that the name is read in, so
    // the check does not assume a particular one for the byte 0xE9.
    ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, expected, 256), 0);
    EXPECT_EQ(std::u16string(w->name), std::u16string(expected));
    EXPECT_EQ(api.PICPreset_GetPresetOfIndexW(&h, w.get(), 0), 8);
    // Nothing was captured by an automatic selection: colour setting 3 does not apply.
    EXPECT_EQ(api.PICPreset_GetPresetOfPresetIDW(&h, w.get(), 2), 12);
    EXPECT_EQ(api.PICPreset_SetPresetOfPresetID(&h, 1, 1), 0);
}

TEST_F(PicPresets, ApplyingWritesTheItemsOfThePreset) {
    // Item 10 offers two positions: 40 takes the last, 42 (the third from the top) none, and 32 falls to
    // the next value.
    builtIn("[PicPresetList]\r\n1=Keep\r\n2=One\r\n3=Two\r\n4=Last\r\n5=Captured\r\n6=Third\r\n"
            "7=NoThird\r\n8=NoThirdFromTop\r\n9=Rear\r\n10=RearFirst\r\n" +
            preset("Keep", 1, {{"Priority", "30"}}) + preset("One", 2, {{"Bidirectional", "1"}}) +
            preset("Two", 3, {{"Bidirectional", "2"}}) + preset("Last", 4, {{"Priority", "40"}}) +
            preset("Captured", 5, {{"ColorSetting", "3"}}) + preset("Third", 6, {{"Priority", "32,31"}}) +
            preset("NoThird", 7, {{"Priority", "32"}}) + preset("NoThirdFromTop", 8, {{"Priority", "42,10000"}}) +
            // Item 4 offers only 1: option 3 is skipped.
            preset("Rear", 9, {{"SourceOption", "3"}}) + preset("RearFirst", 10, {{"SourceOption", "3,1"}}));
    const int32_t captured = item(kItem8At).value;
    // The presets here write 2 into item 8 unless told otherwise. The starting value has to
    // differ, or restoring it could not be told from leaving the 2 in place.
    ASSERT_NE(captured, 2);
    ASSERT_EQ(select(any()), 0);
    // Ten presets are listed and three drop out: 7 and 8 have no usable priority, and 9 has no
    // usable source option. Indexes 0 to 6 thus stand for the ids 1, 2, 3, 4, 5, 6 and 10.
    EXPECT_EQ(count, 7);
    EXPECT_EQ(api.PICPreset_SetPresetOfPresetID(&h, 9, 1), 12);
    EXPECT_EQ(api.PICPreset_SetPresetOfPresetID(&h, 10, 1), 0);
    // Read just before a preset without a Bidirectional key is applied, to show that an absent key
    // leaves item 15 alone.
    const int32_t bidirectional = item(kItem15At).value;
    ASSERT_EQ(api.PICPreset_SetPresetOfPresetID(&h, 1, 2), 0);
    EXPECT_EQ(item(kItem15At).value, bidirectional);
    EXPECT_EQ(item(5).value, 2); // the orientation
    EXPECT_EQ(item(kItem10At).value, 1);
    ASSERT_EQ(api.PICPreset_SetPresetOfPresetID(&h, 2, 1), 0);
    // The file and the item number this setting the opposite way round: Bidirectional=1 becomes
    // item value 2, and Bidirectional=2 becomes 1.
    EXPECT_EQ(item(kItem15At).value, 2);
    ASSERT_EQ(api.PICPreset_SetPresetOfPresetID(&h, 3, 1), 0);
    EXPECT_EQ(item(kItem15At).value, 1);
    EXPECT_EQ(api.PICPreset_SetPresetOfPresetID(&h, 4, 1), 0);
    // Index 5 is id 6, whose priority is "32,31". The first value is not available on a printer
    // with two positions, so the second one is used.
    EXPECT_EQ(api.PICPreset_SetPresetOfIndex(&h, 5, 1), 0);
    EXPECT_EQ(api.PICPreset_SetPresetOfPresetID(&h, 7, 1), 12);
    EXPECT_EQ(api.PICPreset_SetPresetOfPresetID(&h, 8, 1), 12);
    // Colour setting 3 writes the colour item 8 had at the selection.
    EXPECT_EQ(item(kItem8At).value, 2);
    ASSERT_EQ(api.PICPreset_SetPresetOfPresetID(&h, 5, 1), 0);
    // The value goes back to the one read before the selection, although the presets applied since
    // then had set the item to 2.
    EXPECT_EQ(item(kItem8At).value, captured);
    EXPECT_EQ(api.PICPreset_SetPresetOfIndex(&h, 7, 1), 12);
}

// The shipped preset lists, installed beside each model's driver data file: the presets meant to apply
// do on every model, the continuous-media one (no source of variable length offered here) and the
// colour-managed one (mode 2 offered by none) do not.
TEST_F(PicConformance, TheShippedPresetListsSelectTheirPresetsOnEveryModel) {
    const std::vector<int32_t> valid = {100, 110, 120, 130, 140, 160};
    for (const char* model : {"VK-R2200", "VK-R2210", "VK-R2220"}) {
        SCOPED_TRACE(model);
        // Skipping the five characters "VK-R2" leaves "200", "210" or "220", so each model gets a
        // queue name of its own, such as Q200.
        const std::string queue = std::string("Q") + (model + 5);
        const std::string cmd = (vkr::testing::outDir() / "vkctl").string() + " setup --printer " + queue +
                                " --driver " + model + " --port FILE:" + (machine.root() / "q.prn").string() +
                                " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        PicHandle h = create(800, true);
        PicPrinterSpecW desc{};
        ASSERT_EQ(api.PICPreset_PrinterSpecifiesW(&h, &desc, vkr::toUtf16(queue).c_str()), 0);
        PicPresetSelect s{};
        s.source = s.sourceOption = s.paperId = s.presetType = s.colorSetting = -1;
        int32_t count = 0;
        ASSERT_EQ(api.PICPreset_SelectPresetW(&h, &count, u"", &s), 0);
        std::vector<int32_t> ids;
        auto p = std::make_unique<PicPresetW>();
        // Failed lookups are skipped here, so one of them would leave the list of ids too short
        // and the comparison below would fail.
        for (int32_t i = 0; i < count; ++i)
            if (api.PICPreset_GetPresetOfIndexW(&h, p.get(), i) == 0)
                ids.push_back(p->presetId);
        EXPECT_EQ(ids, valid);
        for (int32_t id : valid)
            EXPECT_EQ(api.PICPreset_SetPresetOfPresetID(&h, id, 2), 0) << id;
        api.PIC_DisposeInstance(&h);
    }
    PicRun listed = vkctlPic("Labels presets");
    EXPECT_EQ(listed.status, 0) << listed.out;
    EXPECT_NE(listed.out.find("count 6\n0: id 100 name Labels, colour message"), std::string::npos) << listed.out;
    PicRun applied = vkctlPic("Labels apply-preset 110 --orientation 2");
    EXPECT_EQ(applied.status, 0) << applied.out;
    EXPECT_NE(applied.out.find("item 7: value 2 "), std::string::npos) << applied.out;
    // Preset 150 is not among the six that apply, so the tool must end with an error.
    EXPECT_NE(vkctlPic("Labels apply-preset 150").status, 0);
    EXPECT_NE(vkctlPic("Labels presets --filter colour=1").status, 0) << "no such filter";
}

} // namespace

namespace {

// The function tables as an application reaches them: through the table pointer of the printer
// description, in both forms and from both modules, with the status stand-ins in place.
class PicTables : public PicConformance {
protected:
    // The status settings have to be in place before a test calls through the tables, because
    // several slots answer from them. The four digits given as status bytes make two bytes, the
    // length that slot 22 is expected to report.
    void SetUp() override {
        PicConformance::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // The 32-bit build names the 32-bit status-information module; the stand-in serves both.
        std::filesystem::copy_file(vkr::testing::outDir() / "Wlninfo.so", driverFolder() / "Wlninfo32.dll",
                                   std::filesystem::copy_options::overwrite_existing);
        machine.setSetting("wlx_status_library", "Wlnstatus.dll");
        machine.setSetting("wlnstatus_inks", "Cyan,1,50;Magenta,2,60");
        machine.setSetting("wlnstatus_status_bytes", "4142");
    }
    // Describes the printer and returns the table that the record points to. Describing also binds
    // the handle, so no other call is needed first. The table belongs to the instance and must not
    // be used after the handle is disposed.
    static void** table(const Api& a, PicHandle& h, bool narrow) {
        if (narrow) {
            PicPrinterSpecA d{};
            EXPECT_EQ(a.PIC_PrinterSpecifies(&h, &d, "Labels"), 0);
            void* t = nullptr;
            std::memcpy(&t, d.head + 32, sizeof t);
            return static_cast<void**>(t);
        }
        PicPrinterSpecW d{};
        EXPECT_EQ(a.PIC_PrinterSpecifiesW(&h, &d, u"Labels"), 0);
        return static_cast<void**>(d.functionTable);
    }
};

// The table holds untyped pointers, so the caller states the signature. Nothing verifies it, and
// an empty slot gives a null pointer that must not be called.
template <class F> F* slotOf(void** t, size_t n) {
    return reinterpret_cast<F*>(t[n]);
}

TEST_F(PicTables, EverySlotAnswersThroughBothFormsOfBothModules) {
    for (size_t m = 0; m < modules.size(); ++m) {
        Api a;
        ASSERT_EQ(bind(modules[m], a), 0);
        for (bool narrow : {false, true}) {
            SCOPED_TRACE(std::string(m ? "Printface32" : "Printface") + (narrow ? " narrow" : " wide"));
            PicHandle h{};
            // The feature bits 0x08, 0x10 and 0x40 add up to 0x58, which is 88, so the version
            // passed is 8800.
            ASSERT_EQ(a.PIC_CreateInstance(&h, 100 * (0x08 | 0x10 | 0x40)), 0);
            void** t = table(a, h, narrow);
            ASSERT_NE(t, nullptr);
            // Slot 0 holds no function but the context, which is the instance itself. The
            // functions in the other slots need it as an argument, and its place in the argument
            // list differs from slot to slot.
            void* c = t[0];
            EXPECT_EQ(c, h.instance);
            // Slots 13 to 15 are empty in the middle of the table, and from 24 on nothing is
            // filled. The expression compares two truth values, so a slot that is wrongly filled
            // and one that is wrongly empty both fail.
            for (size_t slot = 1; slot <= 23; ++slot)
                EXPECT_EQ(t[slot] == nullptr, slot >= 13 && slot <= 15) << slot;
            for (size_t slot = 24; slot < 130; ++slot)
                EXPECT_EQ(t[slot], nullptr) << slot;

            void* record = nullptr;
            EXPECT_EQ(slotOf<int32_t(void**, void*, int32_t, int32_t)>(t, 1)(&record, c, 9, 3), 0);
            int32_t count = 0;
            const int32_t profile = slotOf<int32_t(void**, int32_t*, void*, int32_t, int32_t)>(t, 2)(&record, &count, c, 1, -1);
            EXPECT_TRUE(profile == 0 || profile == 13) << profile;
            EXPECT_EQ(slotOf<int32_t(void*, void*)>(t, 3)(nullptr, c), 5);
            std::vector<uint8_t> buffer(1072 * 64, 0);
            // A zeroed record for each call: no text pointer of one call is left for the next.
            auto big = [&] {
                std::fill(buffer.begin(), buffer.end(), 0);
                return buffer.data();
            };
            EXPECT_EQ(slotOf<int32_t(void*, void*)>(t, 4)(big(), c), 0);
            EXPECT_EQ(slotOf<int32_t(void**, int32_t*, void*, int32_t)>(t, 5)(&record, &count, c, -1), 5);
            EXPECT_EQ(slotOf<int32_t(void*, int32_t)>(t, 6)(c, -1), 5);
            const int32_t pair[2] = {0, 0};
            EXPECT_EQ(slotOf<int32_t(void*, const void*, const int32_t*, int32_t*, int32_t)>(t, 7)(c, nullptr, pair, &count, 0), 5);
            EXPECT_EQ(slotOf<int32_t(void*, int32_t)>(t, 8)(c, 767), 5);
            EXPECT_EQ(slotOf<int32_t(void*, int32_t, const void*)>(t, 9)(c, 2, big()), 5);
            EXPECT_EQ(slotOf<int32_t(int32_t, const void*, void*)>(t, 10)(50, big(), c), 5);
            EXPECT_EQ(slotOf<int32_t(int32_t, void*, void*)>(t, 11)(7, big(), c), 0);
            void* entries = nullptr;
            EXPECT_EQ(slotOf<int32_t(int32_t, void*, void**, void*)>(t, 12)(7, big(), &entries, c), 0);
            EXPECT_NE(entries, nullptr);
            EXPECT_EQ(slotOf<int32_t(void*, void*)>(t, 16)(big(), c), 0);
            int32_t length = 0;
            // With no buffer the call only reports the length needed, which comes out as 10 in the
            // narrow form and 5 in the wide one.
            EXPECT_EQ(slotOf<int32_t(int32_t, int32_t, void*, int32_t*, void*)>(t, 17)(1, 0, nullptr, &length, c), 0);
            EXPECT_EQ(length, narrow ? 10 : 5);
            EXPECT_EQ(slotOf<int32_t(void*, void*)>(t, 18)(big(), c), 0);
            int32_t first = 0, second = 0;
            EXPECT_EQ(slotOf<int32_t(int32_t*, int32_t*, void*, void*)>(t, 19)(&first, &second, c, nullptr), 0);
            EXPECT_EQ(first, 1);
            EXPECT_EQ(slotOf<int32_t(void*, void*)>(t, 20)(big(), c), 0);
            EXPECT_EQ(slotOf<int32_t(void*, void*)>(t, 21)(big(), c), 0);
            HGLOBAL reply = nullptr;
            int32_t raw = 0;
            EXPECT_EQ(slotOf<int32_t(HGLOBAL*, int32_t*, void*)>(t, 22)(&reply, &raw, c), 0);
            EXPECT_EQ(raw, 2);
            // The reply is a global memory block handed over to the caller, who has to free it.
            if (reply)
                GlobalFree(reply);
            int32_t answer = 0;
            EXPECT_EQ(slotOf<int32_t(int32_t, int32_t, int32_t, void*, int32_t, int32_t*, void*)>(t, 23)(2, 1, 0, nullptr, 4, &answer, c), 0);
            EXPECT_EQ(answer, 1);
            // The context replaces the handle in these calls, so a missing one is refused with 5,
            // just as a missing handle is by the exports.
            for (size_t slot : {3, 4, 16, 18, 20, 21}) // the slots of a record and the context
                EXPECT_EQ(slotOf<int32_t(void*, void*)>(t, slot)(big(), nullptr), 5) << slot;
            a.PIC_DisposeInstance(&h);
        }
    }
}

TEST_F(PicTables, ThePropertiesSlotOpensTheSheetAtTheRequestedPage) {
    PicHandle h = create(800);
    void** t = table(api, h, false);
    ASSERT_NE(t, nullptr);
    HWND owner = CreateWindowExW(0, u"STATIC", u"Owner", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    PicPropertiesRequest request{owner, 3, 0};
    std::u16string page;
    // The slot blocks until the sheet closes, as PIC_PrintDialog does, so the robot again works
    // from another thread. The captured page may be read once the thread has been joined.
    std::thread robot([&] {
        HWND sheet = waitForSheet();
        ASSERT_NE(sheet, nullptr);
        page = vkr::robot::text(reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)));
        vkr::robot::click(vkr::robot::control(sheet, IDOK));
    });
    const int32_t result = slotOf<int32_t(PicPropertiesRequest*, void*)>(t, 3)(&request, t[0]);
    robot.join();
    EXPECT_TRUE(result == 0 || result == 15) << result;
    EXPECT_EQ(request.outcome, 1);
    EXPECT_EQ(page, u"Printer Utilities");
    // Kind 5 is out of range. No robot is waiting this time, so the slot has to refuse it without
    // opening a sheet.
    request.startPageKind = 5;
    EXPECT_EQ(slotOf<int32_t(PicPropertiesRequest*, void*)>(t, 3)(&request, t[0]), 5);
    DestroyWindow(owner);
    api.PIC_DisposeInstance(&h);
}

} // namespace
