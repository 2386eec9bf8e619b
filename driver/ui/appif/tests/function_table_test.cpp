// The instance's function tables over the installed printer, and the status link over the scripted
// status-information module and status module stand-ins.
#include "appif/c_wln_wrapper.h"
#include "appif/pic_function_table.h"
#include "appif/pic_instance.h"
#include "appif/pic_result.h"

#include "installed_printer.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The version argument carries the feature bits multiplied by 100, so 800 is 100 * 0x08. Tests
// that need more bits build the number the same way, for example 100 * (0x08 | 0x40) = 7200.
constexpr int32_t kTables = 800; // feature bit 8
constexpr const char* kStatusModule = "Wlnstatus.dll";

// The usual order in a test is: choose a module build and settings, call bind(), then fetch a slot
// with at<>() and call it. The build has to be chosen before bind(), because binding decides which
// status slots are filled. Settings that script a single answer may still change afterwards, and
// several tests do this between two calls on the same instance.
class Tables : public InstalledPrinter {
protected:
    void SetUp() override {
        // The base fixture comes first because the lines below already use its machine and driver
        // folder.
        InstalledPrinter::SetUp();
        useModule("Wlnstatus");
        // One ink per semicolon, with trailing fields optional. The tests trace these values:
        // "Cyan,11,80,1,2,3" comes back as name Cyan, value 11 and fields 80, 2, 3, 3. Yellow and
        // Black carry just a name and a value. Changing this list changes the expected numbers in
        // the ink tests.
        machine.setSetting("wlnstatus_inks", "Cyan,11,80,1,2,3,C1,25,7;Magenta,12,150,0,255,255;Yellow,13;Black,14");
        // Each pair is converted on its way out: a first number of 255 becomes -1 and the second
        // number gains one, so "255,4" is read back as -1, 5 and "3,0" as 3, 1.
        machine.setSetting("wlnstatus_pairs", "255,4;3,0");
        // The first number is reported one higher, so 6 is read back as 7. With no further numbers
        // given, the tests expect 4 inks and 2 pairs, which are the lengths of the two lists
        // above.
        machine.setSetting("wlnstatus_spec", "6");
    }
    void TearDown() override {
        // The instance is destroyed while the base fixture is still set up, since it was bound to
        // the printer and modules installed there.
        pic.reset();
        InstalledPrinter::TearDown();
    }
    // The status module the status-information module names, from one of the stand-in's builds.
    void useModule(const char* built) {
        // Each build is copied to the same file name, so the reported module name stays the same
        // whichever build is in use. Overwriting is required because SetUp() has already put the
        // default build there.
        fs::copy_file(vkr::testing::outDir() / (std::string(built) + ".so"), driverFolder() / kStatusModule,
                      fs::copy_options::overwrite_existing);
        machine.setSetting("wlx_status_library", kStatusModule);
    }
    // Replaces the instance and describes the printer again. Table pointers, slot functions and
    // records taken from the previous instance must not be used after this call.
    int32_t bind(int32_t version = kTables) {
        pic = std::make_unique<PicInstance>(version);
        // Cleared so that a table pointer left by an earlier bind() can't pass for one set by this
        // call.
        desc = {};
        return pic->DescribePrinter(&desc, printerName.c_str(), false);
    }
    // Read from the description, so it is null until a bind() with feature bit 8 has succeeded.
    // The narrow table has to come from the instance itself, because the wide DescribePrinter
    // hands out just the wide table.
    void** wide() const { return static_cast<void**>(desc.functionTable); }
    void** narrow() const { return pic->narrowFunctionTable; }
    // The slots are untyped pointers, so nothing checks that F fits the slot. The wide and narrow
    // versions of a slot can differ in their text type, as InkNameW and InkNameA do for slot 17,
    // and F must follow the table chosen.
    template <class F> F* at(void** table, size_t slot) const { return reinterpret_cast<F*>(table[slot]); }
    // Reads the whole log afresh at each call, so the result also covers calls made during
    // binding. If the module has logged nothing and no file exists, the text is empty.
    std::string log() const {
        std::ifstream in(machine.root() / "log" / "wlnstatus.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        // The search resumes one character after each hit, so overlapping matches count too: "aa"
        // occurs twice in "aaa".
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    std::unique_ptr<PicInstance> pic;
    PicPrinterSpecW desc{};
};

using SpecFn = int32_t(PicStatusSpec*, void*);
using InkNameW = int32_t(int32_t, int32_t, WCHAR*, int32_t*, void*);
using InkNameA = int32_t(int32_t, int32_t, char*, int32_t*, void*);
using StaticFn = int32_t(PicInkEntry*, void*);
using TimerFn = int32_t(int32_t*, int32_t*, void*, void*);
using InkStatusFn = int32_t(PicInkStatus*, void*);
using InkStatusExFn = int32_t(PicInkStatusEx*, void*);
using PrinterStatusFn = int32_t(HGLOBAL*, int32_t*, void*);
using SetFn = int32_t(int32_t, const void*, void*);
using GetFn = int32_t(int32_t, void*, void*);
using RangeFn = int32_t(int32_t, void*, void**, void*);
using SupportFn = int32_t(int32_t, int32_t, int32_t, void*, int32_t, int32_t*, void*);

TEST_F(Tables, TheTableNeedsFeatureBit8AndLeavesTheUnusedSlotsEmpty) {
    // 100 * 0x10 is a valid version without bit 8: the binding still succeeds, but no table is
    // published.
    ASSERT_EQ(bind(100 * 0x10), kPicSuccess);
    EXPECT_EQ(desc.functionTable, nullptr);
    ASSERT_EQ(bind(), kPicSuccess);
    ASSERT_EQ(desc.functionTable, pic->wideFunctionTable);
    for (void** table : {wide(), narrow()}) {
        // Slot 0 holds the owning instance and not a function, so it must never be fetched with
        // at<>() and called.
        EXPECT_EQ(table[0], pic.get());
        for (size_t slot : {13, 14, 15, 24, 25, 26, 27, 28})
            EXPECT_EQ(table[slot], nullptr) << slot;
        for (size_t slot = 29; slot < kPicFunctionTableSlots; ++slot)
            EXPECT_EQ(table[slot], nullptr) << slot;
        for (size_t slot = 16; slot <= 23; ++slot)
            EXPECT_NE(table[slot], nullptr) << slot;
    }
    PicPrinterSpecA descA{};
    // A second instance is used because the narrow description publishes the other table. Each
    // instance has its own pair of tables.
    PicInstance narrowOne(kTables);
    ASSERT_EQ(narrowOne.DescribePrinterA(&descA, printerName.c_str(), false), kPicSuccess);
    void* table = nullptr;
    // The table pointer is copied out of the narrow record's head at the wide record's offset,
    // which holds only while both records share their layout up to that field.
    std::memcpy(&table, descA.head + offsetof(PicPrinterSpecW, functionTable), sizeof table);
    EXPECT_EQ(table, narrowOne.narrowFunctionTable);
}

// Slots are filled one by one according to what the module offers, so a caller has to test each
// status slot for null and can't infer one from another.
TEST_F(Tables, AModuleWithThePrinterStatusAloneFillsSlot22Alone) {
    useModule("WlnstatusStatusOnly");
    ASSERT_EQ(bind(), kPicSuccess);
    for (void** table : {wide(), narrow()}) {
        for (size_t slot = 16; slot <= 21; ++slot)
            EXPECT_EQ(table[slot], nullptr) << slot;
        EXPECT_NE(table[22], nullptr);
    }
}

TEST_F(Tables, ThePrinterDescriptionIsAskedOnceAndFillsTheRecord) {
    machine.setSetting("wlnstatus_spec_short", "SHORT");
    machine.setSetting("wlnstatus_spec_long", std::string(300, 'L'));
    ASSERT_EQ(bind(), kPicSuccess);
    WCHAR shortText[260], longText[260];
    PicStatusSpec s{};
    // The caller supplies the text buffers through the record. The second call below leaves
    // longText null and still succeeds, so a text that isn't wanted may be left out.
    s.shortText = shortText;
    s.longText = longText;
    ASSERT_EQ(at<SpecFn>(wide(), 16)(&s, pic.get()), kPicSuccess);
    EXPECT_EQ(s.value, 7);
    EXPECT_EQ(s.inkCount, 4);
    EXPECT_EQ(s.secondCount, 2);
    EXPECT_EQ(s.textSize, 260);
    EXPECT_EQ(s.ten, 10);
    EXPECT_EQ(std::u16string(shortText), u"SHORT");
    EXPECT_EQ(std::u16string(longText), std::u16string(259, u'L')); // the module's field cut to 259
    char shortA[260];
    PicStatusSpec a{};
    a.shortText = shortA;
    ASSERT_EQ(at<SpecFn>(narrow(), 16)(&a, pic.get()), kPicSuccess);
    // The narrow size is twice the wide one, 520 against 260, leaving room for two bytes per
    // character.
    EXPECT_EQ(a.textSize, 520);
    EXPECT_STREQ(shortA, "SHORT");
    // The wide and narrow calls share one cached description: two successful slot calls leave a
    // single mode 1 line in the log.
    EXPECT_EQ(count(log(), "PrGetWlnSpec \"Labels\" mode 1"), 1u);
    EXPECT_EQ(at<SpecFn>(wide(), 16)(&s, nullptr), kPicBadArgument);
    EXPECT_EQ(at<SpecFn>(wide(), 16)(nullptr, pic.get()), kPicBadArgument);
}

// The ink slots depend on the printer description for their counts. The log shows how far each
// call gets: the mode 0 question is put to the module, then the absent description ends the call
// before any mode 1 request.
TEST_F(Tables, WithoutThePrinterDescriptionTheInkSlotsAnswer11AfterTheirFirstQuestion) {
    useModule("WlnstatusNoSpec");
    ASSERT_EQ(bind(), kPicSuccess);
    EXPECT_EQ(wide()[16], nullptr);
    PicInkEntry entries[4]{};
    PicInkStatus status{};
    status.entryCapacity = 4;
    status.entries = entries;
    // The initializer sets the capacity to 4, the filled count to 0 and then the entry array.
    PicInkStatusEx ex{4, 0, entries};
    EXPECT_EQ(at<InkStatusFn>(wide(), 20)(&status, pic.get()), kPicWrongHandleKind);
    EXPECT_EQ(at<InkStatusExFn>(wide(), 21)(&ex, pic.get()), kPicWrongHandleKind);
    EXPECT_EQ(at<StaticFn>(wide(), 18)(entries, pic.get()), kPicWrongHandleKind);
    const std::string calls = log();
    EXPECT_NE(calls.find("PrGetInkStatus \"Labels\" mode 0"), std::string::npos);
    EXPECT_NE(calls.find("PrGetInkStatusEx \"Labels\" mode 0"), std::string::npos);
    EXPECT_EQ(calls.find("mode 1"), std::string::npos);
}

// Status functions are asked twice, first in mode 0 and then in mode 1 for the data. The mode 0
// answer that lets the call go on is -58. A plain 0, which elsewhere would look like success, ends
// it with kPicStatusUnavailable.
TEST_F(Tables, AModeZeroAnswerOtherThanMinus58Gives13) {
    for (const char* name : {"PrGetWlnSpec", "PrGetStaticInkInfo", "PrGetInkStatus", "PrGetInkStatusEx"})
        machine.setSetting(std::string("wlnstatus_mode0_") + name, "0");
    ASSERT_EQ(bind(), kPicSuccess);
    PicStatusSpec s{};
    PicInkEntry entries[4]{};
    PicInkStatus status{};
    PicInkStatusEx ex{4, 0, entries};
    EXPECT_EQ(at<SpecFn>(wide(), 16)(&s, pic.get()), kPicStatusUnavailable);
    EXPECT_EQ(at<StaticFn>(wide(), 18)(entries, pic.get()), kPicStatusUnavailable);
    EXPECT_EQ(at<InkStatusFn>(wide(), 20)(&status, pic.get()), kPicStatusUnavailable);
    EXPECT_EQ(at<InkStatusExFn>(wide(), 21)(&ex, pic.get()), kPicStatusUnavailable);
    // Mode 0 is put back to -58 so that the availability setting alone causes the second refusal.
    machine.setSetting("wlnstatus_mode0_PrGetWlnSpec", "-58");
    machine.setSetting("wlnstatus_availability", "0");
    EXPECT_EQ(at<SpecFn>(wide(), 16)(&s, pic.get()), kPicStatusUnavailable);
}

TEST_F(Tables, InkStatusConvertsEntriesPairsAndTheArea) {
    machine.setSetting("wlnstatus_ink_head", "3");
    machine.setSetting("wlnstatus_ink_extra", "0102030405060708090A");
    ASSERT_EQ(bind(), kPicSuccess);
    WCHAR names[3][260] = {};
    PicInkEntry entries[3]{};
    // The pattern makes any write beyond the capacity visible. It also overwrites the pointers, so
    // the text pointers are set again afterwards. secondText keeps the pattern, which means this
    // slot must not write through it.
    std::memset(entries, 0x5A, sizeof entries);
    for (int i = 0; i < 3; ++i)
        entries[i].text = names[i];
    entries[2].text = nullptr;
    PicInkPair pairs[2]{};
    uint8_t area[10] = {};
    PicInkStatus status{};
    // Room for two entries although the module knows four inks: the call succeeds and fills two
    // rather than failing for lack of space.
    status.entryCapacity = 2;
    status.entries = entries;
    status.pairCapacity = 2;
    status.pairs = pairs;
    status.area = area;
    ASSERT_EQ(at<InkStatusFn>(wide(), 20)(&status, pic.get()), kPicSuccess);
    // The configured head value 3 is reported one higher.
    EXPECT_EQ(status.value, 4);
    EXPECT_EQ(std::u16string(names[0]), u"Cyan");
    EXPECT_EQ(entries[0].value, 11);
    // Cyan's 80,1,2,3 becomes 80, 2, 3, 3: the second and third numbers gain one and the fourth
    // stays. Magenta's 150,0,255,255 becomes 0, 1, -1, -1: 150 is reported as 0, and 255 turns
    // into -1 instead of being counted up. The last three fields are -2 because this slot doesn't
    // supply them.
    const int32_t cyan[7] = {80, 2, 3, 3, -2, -2, -2}, magenta[7] = {0, 1, -1, -1, -2, -2, -2};
    for (int f = 0; f < 7; ++f) {
        EXPECT_EQ(entries[0].fields[f], cyan[f]) << f;
        EXPECT_EQ(entries[1].fields[f], magenta[f]) << f;
    }
    EXPECT_EQ(entries[2].value, 0x5A5A5A5A); // beyond the capacity: untouched
    // 255 in the first number becomes -1 while other values pass unchanged. The second number
    // counts from one, so 4 becomes 5 and 0 becomes 1.
    EXPECT_EQ(pairs[0].first, -1);
    EXPECT_EQ(pairs[0].second, 5);
    EXPECT_EQ(pairs[1].first, 3);
    EXPECT_EQ(pairs[1].second, 1);
    const uint8_t expectedArea[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(std::memcmp(area, expectedArea, 10), 0);
    char nameA[260] = {};
    // Only the first entry gets a narrow buffer. The second still points at its wide array, which
    // is more than large enough for narrow text.
    entries[0].text = nameA;
    ASSERT_EQ(at<InkStatusFn>(narrow(), 20)(&status, pic.get()), kPicSuccess);
    EXPECT_STREQ(nameA, "Cyan");
}

TEST_F(Tables, ExtendedInkStatusFillsNoMoreThanTheCapacity) {
    ASSERT_EQ(bind(), kPicSuccess);
    WCHAR codes[4][260] = {}, models[4][260] = {};
    PicInkEntry entries[4]{};
    for (int i = 0; i < 4; ++i) {
        // In this slot the first text receives the ink's code and the second its name, so codes[0]
        // ends as "C1" and models[0] as "Cyan".
        entries[i].text = codes[i];
        entries[i].secondText = models[i];
    }
    entries[2].value = 77;
    // Capacity 2 for four inks. The -9 shows that the filled count is purely an output and is
    // overwritten, not added to.
    PicInkStatusEx ex{2, -9, entries};
    ASSERT_EQ(at<InkStatusExFn>(wide(), 21)(&ex, pic.get()), kPicSuccess);
    EXPECT_EQ(ex.filled, 2);
    EXPECT_EQ(std::u16string(codes[0]), u"C1");
    EXPECT_EQ(std::u16string(models[0]), u"Cyan");
    EXPECT_EQ(entries[0].value, 11);
    // Cyan's trailing "25,7" becomes 2025 and 7. Magenta has no such fields and gets -1 for both.
    // The third field is the ink's fourth number plus one, so 1 becomes 2 and 0 becomes 1. The -2
    // fields are not supplied here.
    const int32_t cyan[7] = {-2, -2, 2, -2, 2025, 7, 1}, magenta[7] = {-2, -2, 1, -2, -1, -1, 1};
    for (int f = 0; f < 7; ++f) {
        EXPECT_EQ(entries[0].fields[f], cyan[f]) << f;
        EXPECT_EQ(entries[1].fields[f], magenta[f]) << f;
    }
    EXPECT_EQ(entries[2].value, 77);
    // A module claiming more entries than the array it was given holds is read no further.
    machine.setSetting("wlnstatus_ex_count", "9");
    // The claimed 9 is cut to 4. The array's capacity and the printer description's ink count are
    // both 4 at this point, so either limit gives the same result.
    ex.capacity = 4;
    ASSERT_EQ(at<InkStatusExFn>(wide(), 21)(&ex, pic.get()), kPicSuccess);
    EXPECT_EQ(ex.filled, 4);
}

TEST_F(Tables, StaticInkInformationStopsAtThePrinterDescriptionsInkCount) {
    // The second number sets the ink count to 2 although four inks are still configured, so the
    // stop can only come from the description.
    machine.setSetting("wlnstatus_spec", "0,2,0");
    ASSERT_EQ(bind(), kPicSuccess);
    WCHAR names[2][260] = {};
    // This slot takes no capacity. The caller must provide at least as many entries as the
    // description's ink count, and the third entry is here to show that nothing is written past
    // it.
    PicInkEntry entries[3]{};
    entries[0].text = names[0];
    entries[1].text = names[1];
    entries[2].value = 99;
    ASSERT_EQ(at<StaticFn>(wide(), 18)(entries, pic.get()), kPicSuccess);
    EXPECT_EQ(std::u16string(names[1]), u"Magenta");
    EXPECT_EQ(entries[1].value, 12);
    // Static information covers texts and values; a level field that belongs to the ink status is
    // marked -2.
    EXPECT_EQ(entries[1].fields[0], -2);
    EXPECT_EQ(entries[2].value, 99);
    EXPECT_EQ(at<StaticFn>(wide(), 18)(nullptr, pic.get()), kPicBadArgument);
}

TEST_F(Tables, InkNamesAndTheirNeededLengths) {
    ASSERT_EQ(bind(), kPicSuccess);
    int32_t length = 0;
    // A null buffer asks for the length alone. The ink index counts from zero, so 1 is Magenta.
    EXPECT_EQ(at<InkNameW>(wide(), 17)(1, 1, nullptr, &length, pic.get()), kPicSuccess);
    EXPECT_EQ(length, 8); // "Magenta" and its terminator, though the module answered "too small"
    EXPECT_EQ(at<InkNameA>(narrow(), 17)(1, 1, nullptr, &length, pic.get()), kPicSuccess);
    // The narrow answer allows two bytes per character, 2 * 8 = 16. It is an upper bound: the call
    // below succeeds with 8 bytes because this name needs just one byte per character.
    EXPECT_EQ(length, 16);
    WCHAR wideName[8] = {};
    length = 8;
    EXPECT_EQ(at<InkNameW>(wide(), 17)(1, 1, wideName, &length, pic.get()), kPicSuccess);
    EXPECT_EQ(std::u16string(wideName), u"Magenta");
    char name[8] = {};
    length = 8;
    EXPECT_EQ(at<InkNameA>(narrow(), 17)(1, 1, name, &length, pic.get()), kPicSuccess);
    EXPECT_STREQ(name, "Magenta");
    // One short of "Magenta" with its terminator, so the name is refused.
    length = 7;
    EXPECT_EQ(at<InkNameA>(narrow(), 17)(1, 1, name, &length, pic.get()), kPicBufferTooSmall);
    EXPECT_EQ(at<InkNameA>(narrow(), 17)(2, 1, name, &length, pic.get()), kPicBadArgument);
    EXPECT_EQ(at<InkNameA>(narrow(), 17)(1, 1, name, nullptr, pic.get()), kPicBadArgument);
    // Index 9 lies past the four inks. The module's own -50 is translated and not passed on.
    EXPECT_EQ(at<InkNameW>(wide(), 17)(1, 9, wideName, &length, pic.get()), kPicBadArgument); // -50
}

TEST_F(Tables, TheMonitorTimerCountsItsFirstValueFromOne) {
    machine.setSetting("wlnstatus_timer_values", "4,30");
    ASSERT_EQ(bind(), kPicSuccess);
    // Both start at -1, a value the expected results never take, so a call that left them alone
    // would be noticed. In this slot the instance is the third argument, not the last.
    int32_t first = -1, second = -1;
    ASSERT_EQ(at<TimerFn>(wide(), 19)(&first, &second, pic.get(), nullptr), kPicSuccess);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(second, 30);
    machine.setSetting("wlnstatus_force_PrGetWlnMonitorTimer", "-59");
    EXPECT_EQ(at<TimerFn>(narrow(), 19)(&first, &second, pic.get(), nullptr), kPicOutOfMemory);
    // On failure the first value is 0, with neither the earlier 5 nor the added one left in it.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(at<TimerFn>(wide(), 19)(nullptr, &second, pic.get(), nullptr), kPicBadArgument);
}

TEST_F(Tables, ThePrinterStatusHandsItsReplyToTheCaller) {
    // The hex text stands for the three reply bytes "ABC".
    machine.setSetting("wlnstatus_status_bytes", "414243");
    ASSERT_EQ(bind(), kPicSuccess);
    HGLOBAL reply = nullptr;
    int32_t raw = 0;
    ASSERT_EQ(at<PrinterStatusFn>(wide(), 22)(&reply, &raw, pic.get()), kPicSuccess);
    // The second output is the module's own return value: the reply's size on success, here 3, and
    // the negative code on failure, as the loop below checks.
    EXPECT_EQ(raw, 3);
    ASSERT_NE(reply, nullptr);
    ASSERT_EQ(GlobalSize(reply), 3u);
    EXPECT_EQ(std::memcmp(GlobalLock(reply), "ABC", 3), 0);
    GlobalUnlock(reply);
    // The reply belongs to the caller, who has to unlock it and release it with GlobalFree.
    GlobalFree(reply);
    // Slot 22 translates codes by its own table. For example -56 is kPicOutOfMemory and -51
    // kPicBadArgument here, while the general numbering used by the ink slots turns both into 10.
    struct Case {
        const char* raw;
        int32_t result;
    } cases[] = {{"-56", kPicOutOfMemory}, {"-51", kPicBadArgument}, {"-2", kPicStatusModuleFailure},
                 {"-57", kPicPrinterFailure}, {"-53", kPicModuleMissing}};
    for (const Case& c : cases) {
        machine.setSetting("wlnstatus_status_result", c.raw);
        // Reset for each case so that a handle already freed in an earlier round is not freed
        // again.
        reply = nullptr;
        EXPECT_EQ(at<PrinterStatusFn>(narrow(), 22)(&reply, &raw, pic.get()), c.result) << c.raw;
        EXPECT_EQ(raw, std::atoi(c.raw));
        if (reply)
            GlobalFree(reply); // handed out whatever the outcome
    }
    EXPECT_EQ(at<PrinterStatusFn>(wide(), 22)(nullptr, &raw, pic.get()), kPicBadArgument);
}

// Several module codes share one result: -50 and -68 both give 5, and -51, -56 and the unlisted
// -99 all give 10, which serves as the fallback. The caller can't recover the module's code from
// the result.
TEST_F(Tables, ForcedAnswersAreMappedByTheGeneralNumbering) {
    ASSERT_EQ(bind(), kPicSuccess);
    struct Case {
        const char* raw;
        int32_t result;
    } cases[] = {{"-2", 21}, {"-50", 5}, {"-51", 10}, {"-56", 10}, {"-57", 7},
                 {"-59", 4}, {"-68", 5}, {"-72", 22}, {"-99", 10}};
    PicInkEntry entries[4]{};
    // An empty record is enough, because a forced answer ends the call before any entry is needed.
    PicInkStatus status{};
    for (const Case& c : cases) {
        machine.setSetting("wlnstatus_force_PrGetInkStatus", c.raw);
        EXPECT_EQ(at<InkStatusFn>(wide(), 20)(&status, pic.get()), c.result) << c.raw;
    }
    machine.setSetting("wlnstatus_force_PrGetWlnSpec", "-68");
    PicInstance other(kTables); // a fresh link: its printer description is not cached yet
    PicPrinterSpecW d{};
    // Binding succeeds even though the description call is forced to fail, so the description is
    // fetched when a slot first needs it and not during binding.
    ASSERT_EQ(other.DescribePrinter(&d, printerName.c_str(), false), kPicSuccess);
    PicStatusSpec s{};
    // The table and the instance argument must belong together, so the slot is taken from the
    // other instance's table.
    EXPECT_EQ(at<SpecFn>(other.wideFunctionTable, 16)(&s, &other), kPicBadArgument);
    (void)entries;
}

// The status module's name is taken from the reply only where it lies inside it and names no folder.
TEST_F(Tables, AReplyPointingOutsideOrIntoAnotherFolderLoadsNoModule) {
    const std::u16string info = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\Wlninfo.dll";
    int32_t flags = -1;
    {
        // The inner scope ends this first link before the names are changed. It proves that the
        // path and reply work as they stand, so that later failures come from the changed name
        // alone.
        CWlnWrapper link;
        ASSERT_EQ(link.Init(info.c_str(), u"Labels", u"VK-R2200", &flags), kPicSuccess);
        // Seven bits are set, as many as there are status slots from 16 to 22.
        EXPECT_EQ(flags, 0x7F);
    }
    // A working module is placed one folder up, so the refusals below can't be explained by a file
    // that isn't there.
    fs::copy_file(vkr::testing::outDir() / "Wlnstatus.so", driverFolder().parent_path() / "evil.dll");
    // Both separators, a drive prefix, the parent folder and an empty name are all refused: the
    // reply must hold a bare file name. The flags are reset to 0 each time and keep nothing from
    // the successful Init.
    for (const char* name : {"..\\evil.dll", "../evil.dll", "C:evil.dll", "..", ""}) {
        machine.setSetting("wlx_status_library", name);
        CWlnWrapper link;
        EXPECT_EQ(link.Init(info.c_str(), u"Labels", u"VK-R2200", &flags), kPicModuleMissing) << name;
        EXPECT_EQ(flags, 0);
    }
    // The name itself is made valid again, so the only thing wrong in the next case is where the
    // reply says it lies.
    machine.setSetting("wlx_status_library", kStatusModule);
    machine.setSetting("wlx_name_outside", "1");
    CWlnWrapper link;
    EXPECT_EQ(link.Init(info.c_str(), u"Labels", u"VK-R2200", &flags), kPicModuleMissing);
    ASSERT_EQ(bind(), kPicSuccess); // the binding succeeds without status slots
    for (size_t slot = 16; slot <= 22; ++slot)
        EXPECT_EQ(wide()[slot], nullptr) << slot;
    EXPECT_EQ(link.Init(nullptr, u"Labels", u"VK-R2200", &flags), kPicBadArgument);
}

// Without a folder in the status-information module's path the status module's is its bare name, found
// where the loader looks for bare names.
TEST_F(Tables, AnInformationModuleWithoutAFolderGivesTheBareName) {
    const fs::path system = machine.path(u"C:\\Windows\\System32");
    fs::copy_file(vkr::testing::outDir() / "Wlninfo.so", system / "Wlninfo.dll", fs::copy_options::overwrite_existing);
    // The build with only the printer status is used under a different name. The single flag
    // expected below therefore shows which file was loaded.
    fs::copy_file(vkr::testing::outDir() / "WlnstatusStatusOnly.so", system / "Bare.dll");
    machine.setSetting("wlx_status_library", "Bare.dll");
    CWlnWrapper link;
    int32_t flags = 0;
    ASSERT_EQ(link.Init(u"Wlninfo.dll", u"Labels", u"VK-R2200", &flags), kPicSuccess);
    EXPECT_EQ(flags, kPicBindPrinterStatus);
}

TEST_F(Tables, SettingSlotsRefuseUnknownIdsAndAnswerTheSupportQuery) {
    ASSERT_EQ(bind(100 * (0x08 | 0x02)), kPicSuccess);
    uint8_t record[60] = {};
    // Some of these ids, such as 50 to 52 and 70, do exist as detail items in the binding, yet
    // this slot doesn't accept them for setting.
    for (int32_t id : {50, 51, 52, 70, 71, 0, 15, 999})
        EXPECT_EQ(at<SetFn>(wide(), 10)(id, record, pic.get()), kPicBadArgument) << id;
    EXPECT_EQ(at<SetFn>(wide(), 10)(2, record, nullptr), kPicBadArgument);
    int32_t answer = 0;
    // The arguments are the kind of query, the setting id, a value that must be 0, an unused
    // pointer passed as null, the answer's size in bytes, the answer and the instance. The size
    // must be 4, that of an int32_t; 8 is refused below.
    auto support = at<SupportFn>(wide(), 23);
    EXPECT_EQ(support(1, 9, 0, nullptr, 4, &answer, pic.get()), kPicSuccess);
    EXPECT_EQ(answer, 2);
    EXPECT_EQ(support(1, 2, 0, nullptr, 4, &answer, pic.get()), kPicSuccess);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(support(1, 150, 0, nullptr, 4, &answer, pic.get()), kPicBadArgument);
    EXPECT_EQ(support(2, 2, 0, nullptr, 4, &answer, pic.get()), kPicSuccess);
    EXPECT_EQ(answer, 1);
    // An unknown kind of query gives a different error from an unknown id, which is
    // kPicBadArgument.
    EXPECT_EQ(support(3, 2, 0, nullptr, 4, &answer, pic.get()), kPicWrongHandleKind);
    EXPECT_EQ(support(1, 2, 0, nullptr, 8, &answer, pic.get()), kPicBadArgument);
    EXPECT_EQ(support(1, 2, 1, nullptr, 4, &answer, pic.get()), kPicBadArgument);
}

TEST_F(Tables, ASettingReadsBackWhatWasSetAndItsRangeIsKeptPerId) {
    ASSERT_EQ(bind(), kPicSuccess);
    PicValueEntryA value{};
    ASSERT_EQ(at<GetFn>(narrow(), 11)(7, &value, pic.get()), kPicSuccess); // media type
    PicRangeHeaderA header{};
    void* first = nullptr;
    ASSERT_EQ(at<RangeFn>(narrow(), 12)(7, &header, &first, pic.get()), kPicSuccess);
    ASSERT_GT(header.count, 0);
    const auto* entries = static_cast<const PicRangeEntryA*>(first);
    // Looks for an enabled value other than the current one, so that setting it is a real change.
    // The last match wins; if there is none the test stops rather than passing without a change.
    int32_t other = -1;
    for (int32_t k = 0; k < header.count; ++k)
        if (entries[k].value != value.value && entries[k].enabled)
            other = entries[k].value;
    ASSERT_NE(other, -1);
    // The list is reached through a pointer the slot hands out, so its contents are copied before
    // a later call for the same id can rewrite them.
    std::vector<PicRangeEntryA> before(entries, entries + header.count);
    PicValueEntryA request{};
    request.value = other;
    ASSERT_EQ(at<SetFn>(narrow(), 10)(7, &request, pic.get()), kPicSuccess);
    PicValueEntry wideValue{};
    // Filled with a pattern so that a zero in the reserved part proves that the slot cleared the
    // record. The value was set through the narrow table and is read through the wide one, so both
    // must work on the same settings.
    std::memset(&wideValue, 0x7F, sizeof wideValue);
    ASSERT_EQ(at<GetFn>(wide(), 11)(7, &wideValue, pic.get()), kPicSuccess);
    EXPECT_EQ(wideValue.value, other);
    EXPECT_EQ(wideValue.reserved[6], 0); // cleared over 60 bytes
    void* second = nullptr;
    ASSERT_EQ(at<RangeFn>(narrow(), 12)(7, &header, &second, pic.get()), kPicSuccess);
    const auto* again = static_cast<const PicRangeEntryA*>(second);
    // Bounded by both lengths, because the second call has refreshed the count and it need not
    // equal the first.
    for (int32_t k = 0; k < header.count && k < int32_t(before.size()); ++k)
        EXPECT_EQ(again[k].value, before[size_t(k)].value);
    PicRangeHeader wideHeader{};
    void* wideEntries = nullptr;
    ASSERT_EQ(at<RangeFn>(wide(), 12)(7, &wideHeader, &wideEntries, pic.get()), kPicSuccess);
    EXPECT_EQ(wideHeader.count, header.count);
    EXPECT_EQ(static_cast<const PicRangeEntry*>(wideEntries)[0].value, again[0].value);
    EXPECT_EQ(at<RangeFn>(wide(), 12)(50, &wideHeader, &wideEntries, pic.get()), kPicBadArgument);
    // A refused id also clears the pointer, so the caller isn't left with the previous id's
    // entries.
    EXPECT_EQ(wideEntries, nullptr);
    value = {};
    EXPECT_EQ(at<GetFn>(narrow(), 11)(130, &value, pic.get()), kPicSuccess);
}

} // namespace

namespace {

using TextFn = int32_t(void**, void*, int32_t, int32_t);
using AddPaperW = int32_t(void*, const WCHAR*, const int32_t*, int32_t*, int32_t);
using DeletePaper = int32_t(void*, int32_t);

TEST_F(Tables, TextsByKindComeInRecordsKeptPerGroup) {
    ASSERT_EQ(bind(100 * (0x08 | 0x40)), kPicSuccess);
    // The arguments after the instance are the kind of text and the level. Which levels are
    // accepted depends on the kind: 3 works for kind 1 below but not for 1001.
    auto text = at<TextFn>(wide(), 1);
    void* record = nullptr;
    EXPECT_EQ(text(&record, pic.get(), 1, 4), kPicBadArgument);
    EXPECT_EQ(text(&record, pic.get(), 1001, 3), kPicStatusUnavailable);
    EXPECT_EQ(text(&record, pic.get(), 2, 1), kPicBadArgument);
    EXPECT_EQ(text(&record, nullptr, 1, 1), kPicBadArgument);
    ASSERT_EQ(text(&record, pic.get(), 1, 1), kPicSuccess);
    // A record starts with a pointer to its text, and the text stays valid only as long as the
    // record does.
    const WCHAR* path = *static_cast<WCHAR* const*>(record);
    const std::u16string folder = u"C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3\\";
    EXPECT_EQ(std::u16string(path), folder + u"Zcroka.dll");
    int32_t level = 0;
    // The level follows the 8-byte pointer at offset 8 and is copied out because the record is
    // reached as untyped memory.
    std::memcpy(&level, static_cast<uint8_t*>(record) + 8, 4);
    EXPECT_EQ(level, desc.modelKind == 3 ? 3 : 1);
    void* other = nullptr;
    ASSERT_EQ(text(&other, pic.get(), 9, 2), kPicSuccess); // another group: the first record stays
    EXPECT_EQ(std::u16string(path), folder + u"Zcroka.dll");
    ASSERT_EQ(text(&other, pic.get(), 1001, 2), kPicSuccess);
    EXPECT_EQ(std::u16string(*static_cast<WCHAR* const*>(other)), folder + u"Zcrparam.dat");
    void* narrowRecord = nullptr;
    ASSERT_EQ(at<TextFn>(narrow(), 1)(&narrowRecord, pic.get(), 1, 3), kPicSuccess);
    EXPECT_STREQ(*static_cast<char* const*>(narrowRecord), "C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3\\BDAPI.DLL");

    ASSERT_EQ(bind(), kPicSuccess); // without feature bit 0x40 the level texts are refused
    // The slot is fetched again since bind() replaced the instance. The same kind 9 was accepted
    // above with level 2 and bit 0x40 set.
    EXPECT_EQ(at<TextFn>(wide(), 1)(&record, pic.get(), 9, 1), kPicBadArgument);
}

using ProfileFn = int32_t(void**, int32_t*, void*, int32_t, int32_t);

TEST_F(Tables, TheColourProfileOfTheCurrentMediaComesAsOneEntry) {
    ASSERT_EQ(bind(), kPicSuccess);
    void* entries = nullptr;
    int32_t count = -1;
    // The last argument selects the media, with -1 for the current one. Here the kind 2 is
    // refused; in the next call it is the media 999999, which doesn't exist.
    EXPECT_EQ(at<ProfileFn>(wide(), 2)(&entries, &count, pic.get(), 2, -1), kPicBadArgument);
    EXPECT_EQ(at<ProfileFn>(wide(), 2)(&entries, &count, pic.get(), 1, 999999), kPicBadArgument);
    // The count was -1 before the calls, so a refusal sets it to 0.
    EXPECT_EQ(count, 0);
    // The installed printer decides which branch applies. If the description doesn't have 1 here,
    // the slot must report kPicStatusUnavailable and there is no entry to inspect.
    if (desc.one44 != 1) {
        EXPECT_EQ(at<ProfileFn>(wide(), 2)(&entries, &count, pic.get(), 1, -1), kPicStatusUnavailable);
        return;
    }
    ASSERT_EQ(at<ProfileFn>(wide(), 2)(&entries, &count, pic.get(), 1, -1), kPicSuccess);
    ASSERT_EQ(count, 1);
    int32_t origin = -1;
    std::memcpy(&origin, static_cast<uint8_t*>(entries) + 12, 4);
    EXPECT_GE(origin, 0);
    EXPECT_LE(origin, 2);
    EXPECT_NE(*static_cast<void* const*>(entries), nullptr);
    ASSERT_EQ(at<ProfileFn>(narrow(), 2)(&entries, &count, pic.get(), 1, -1), kPicSuccess);
    EXPECT_EQ(count, 1);
}

TEST_F(Tables, UserPaperSlotsNeedFeatureBit16AndCheckNameAndId) {
    ASSERT_EQ(bind(), kPicSuccess);
    for (void** table : {wide(), narrow()}) {
        EXPECT_EQ(table[7], nullptr);
        EXPECT_EQ(table[8], nullptr);
    }
    // Slots 7 and 8 need bit 0x10 in addition to 0x08, which gives 100 * 24 = 2400.
    ASSERT_EQ(bind(100 * (0x08 | 0x10)), kPicSuccess);
    ASSERT_NE(wide()[7], nullptr);
    // User papers have ids from 768 on, so 767 is just below the range while 900 lies within it
    // but names no existing paper.
    EXPECT_EQ(at<DeletePaper>(wide(), 8)(pic.get(), 767), kPicBadArgument);
    EXPECT_EQ(at<DeletePaper>(wide(), 8)(pic.get(), 900), kPicBadArgument); // not in the list
    PicRangeHeaderA header{};
    void* entries = nullptr;
    ASSERT_EQ(at<RangeFn>(narrow(), 12)(5, &header, &entries, pic.get()), kPicSuccess);
    const auto* papers = static_cast<const PicRangeEntryA*>(entries);
    const PicRangeEntryA* custom = std::find_if(papers, papers + header.count, [](const PicRangeEntryA& e) { return e.value == 256; });
    ASSERT_NE(custom, papers + header.count);
    // The size is taken from the limits of entry 256, so it suits whatever printer is installed.
    // It is copied because the entries are fetched again later.
    const int32_t pair[2] = {custom->limits[0], custom->limits[1]};
    // One character past the longest accepted name of 64. Both this and the empty name are refused
    // without touching the id, which stays -1.
    const std::u16string tooLong(65, u'N');
    int32_t id = -1;
    EXPECT_EQ(at<AddPaperW>(wide(), 7)(pic.get(), tooLong.c_str(), pair, &id, 0), kPicBadArgument);
    EXPECT_EQ(at<AddPaperW>(wide(), 7)(pic.get(), u"", pair, &id, 0), kPicBadArgument);
    EXPECT_EQ(id, -1);
    ASSERT_EQ(at<AddPaperW>(wide(), 7)(pic.get(), std::u16string(64, u'N').c_str(), pair, &id, 0), kPicSuccess);
    EXPECT_GE(id, 768);
    // The list has to be asked for again after adding or deleting, since the entries fetched
    // earlier don't show the change.
    ASSERT_EQ(at<RangeFn>(narrow(), 12)(5, &header, &entries, pic.get()), kPicSuccess);
    papers = static_cast<const PicRangeEntryA*>(entries);
    EXPECT_NE(std::find_if(papers, papers + header.count, [&](const PicRangeEntryA& e) { return e.value == id; }),
              papers + header.count);
    EXPECT_EQ(at<DeletePaper>(wide(), 8)(pic.get(), id), kPicSuccess);
    ASSERT_EQ(at<RangeFn>(narrow(), 12)(5, &header, &entries, pic.get()), kPicSuccess);
    papers = static_cast<const PicRangeEntryA*>(entries);
    EXPECT_EQ(std::find_if(papers, papers + header.count, [&](const PicRangeEntryA& e) { return e.value == id; }),
              papers + header.count);
}

} // namespace

namespace {

using SavedListFn = int32_t(void*, void*);
using DetailsFn = int32_t(void**, int32_t*, void*, int32_t);
using ApplyFn = int32_t(void*, int32_t);

TEST_F(Tables, SavedSettingSlotsListOnlyWhatTheUserDataHolds) {
    ASSERT_EQ(bind(), kPicSuccess);
    uint8_t record[1040];
    std::memset(record, 0x7F, sizeof record);
    ASSERT_EQ(at<SavedListFn>(wide(), 4)(record, pic.get()), kPicSuccess);
    int32_t changed = 0, count = -1;
    std::memcpy(&changed, record, 4);
    std::memcpy(&count, record + 4, 4);
    // The slot remembers the last list it gave and reports whether the new one differs. That
    // memory is shared by both tables, so the narrow call right after the wide one reports 0.
    EXPECT_EQ(changed, 1); // the first list differs from none
    ASSERT_EQ(at<SavedListFn>(narrow(), 4)(record, pic.get()), kPicSuccess);
    std::memcpy(&changed, record, 4);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(at<SavedListFn>(wide(), 4)(nullptr, pic.get()), kPicBadArgument);
    // The outputs start with values that are plainly not results, to show that a refused id resets
    // both the pointer and the count.
    void* details = reinterpret_cast<void*>(1);
    int32_t detailCount = 5;
    EXPECT_EQ(at<DetailsFn>(wide(), 5)(&details, &detailCount, pic.get(), -1), kPicBadArgument);
    EXPECT_EQ(details, nullptr);
    EXPECT_EQ(detailCount, 0);
    EXPECT_EQ(at<DetailsFn>(narrow(), 5)(&details, &detailCount, pic.get(), 123456), kPicBadArgument);
    EXPECT_EQ(at<ApplyFn>(wide(), 6)(pic.get(), -1), kPicBadArgument);
    EXPECT_EQ(at<ApplyFn>(wide(), 6)(pic.get(), 123456), kPicBadArgument);
    EXPECT_EQ(at<ApplyFn>(wide(), 6)(nullptr, 1), kPicBadArgument);
    // The detail map of the binding: every channel of the table and none beside them.
    const std::map<int32_t, int32_t> expected = {{0, 1},   {1, 2},   {2, 3},   {3, 4},   {4, 5},   {5, 6},
                                                 {6, 7},   {7, 8},   {8, 9},   {9, 10},  {10, 11}, {11, 12},
                                                 {12, 13}, {13, 14}, {14, 50}, {15, 51}, {16, 52}, {17, 70},
                                                 {18, 90}, {19, 91}, {20, 92}, {58, 94}, {59, 95}, {60, 96},
                                                 {61, 61}};
    EXPECT_EQ(pic->detailItems, expected);
}

} // namespace

#include "process.h"

namespace {

// Slot 22 over the system's own status library and a printer emulator that answers status.
class StatusThroughTheEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        // These parts may be absent from a build, in which case the test is skipped and not
        // failed.
        for (const char* needed : {"printer-sim", "Watchcore.so", "vkctl"})
            if (!fs::exists(vkr::testing::outDir() / needed))
                GTEST_SKIP() << needed << " is not built: the status library or the emulator is missing";
        // The emulator below is named vk1 to match this port; with different names the printer
        // would not reach it.
        simtest::Result r = simtest::run(m, "vkctl", {"setup", "--printer", "Sim", "--port", "SIM:vk1"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Written before the emulator starts, because the file is passed to it as its state. The
        // temporary stream closes at the end of the statement, so the text is on disk by then.
        std::ofstream(m.root() / "vk1.ini") << "preset = ready\n";
        sim = std::make_unique<simtest::Emulator>(std::vector<std::string>{
            "--model", "VK-R2200", "--machine", m.root().string(), "--name", "vk1", "--out",
            (m.root() / "out-vk1").string(), "--state", (m.root() / "vk1.ini").string(), "--snmp", "0",
            "--connection", "usb"});
        // Two lines of output are awaited from the emulator before the test body goes on to query
        // it.
        ASSERT_NE(sim->line(), "");
        ASSERT_NE(sim->line(), "");
    }
    // The reply as the status library hands it out itself.
    std::vector<uint8_t> direct() {
        HMODULE core = LoadLibraryW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\Watchcore.dll");
        EXPECT_NE(core, nullptr);
        if (!core)
            return {};
        auto query = reinterpret_cast<LONG (*)(const char*, HGLOBAL*)>(GetProcAddress(core, "PrGetPrinterStatus"));
        std::vector<uint8_t> bytes;
        HGLOBAL reply = nullptr;
        const LONG size = query ? query("Sim", &reply) : -1;
        if (size > 0 && reply) {
            const auto* p = static_cast<const uint8_t*>(GlobalLock(reply));
            // The bytes are copied while the memory is locked, because the handle is released
            // before returning.
            bytes.assign(p, p + size);
            GlobalUnlock(reply);
        }
        // Released even when the size is not positive, since a handle may come with a failing
        // answer.
        if (reply)
            GlobalFree(reply);
        FreeLibrary(core);
        return bytes;
    }

    // Declared before the emulator so that it is destroyed after it: the emulator works on files
    // below this machine's root.
    vkr::testing::Machine m;
    std::unique_ptr<simtest::Emulator> sim;
};

TEST_F(StatusThroughTheEmulator, Slot22ReturnsTheEmulatorsReplyUnchanged) {
    PicInstance pic(kTables);
    PicPrinterSpecW desc{};
    ASSERT_EQ(pic.DescribePrinter(&desc, u"Sim", false), kPicSuccess);
    void** table = static_cast<void**>(desc.functionTable);
    if (!table[22])
        GTEST_SKIP() << "the installed status library offers no PrGetPrinterStatus";
    HGLOBAL reply = nullptr;
    int32_t raw = 0;
    ASSERT_EQ(reinterpret_cast<PrinterStatusFn*>(table[22])(&reply, &raw, &pic), kPicSuccess);
    ASSERT_GT(raw, 0);
    ASSERT_NE(reply, nullptr);
    const auto* p = static_cast<const uint8_t*>(GlobalLock(reply));
    // On success raw is the reply's size in bytes, so it bounds the copy, which is made before the
    // handle is freed.
    const std::vector<uint8_t> bytes(p, p + raw);
    GlobalUnlock(reply);
    GlobalFree(reply);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 7), "@BDC ST");
    // The two replies come from separate queries, so they can be compared byte for byte only while
    // the emulator's state stays as preset.
    EXPECT_EQ(bytes, direct());
}

} // namespace

namespace {

using Item12Fn = int32_t(void*, int32_t, const void*);

TEST_F(Tables, Item12IsWrittenIntoBothStores) {
    ASSERT_EQ(bind(100 * (0x08 | 0x02)), kPicSuccess);
    PicValueEntryA value{};
    ASSERT_EQ(at<GetFn>(narrow(), 11)(1, &value, pic.get()), kPicSuccess);
    // The value just read is sent back with the change request set, so the later comparison
    // expects the same value and doesn't depend on what the printer offers.
    value.changeRequest = 1;
    EXPECT_EQ(at<Item12Fn>(wide(), 9)(pic.get(), 1, &value), kPicSuccess);
    // The marker must be back at 0 once the call returns, or the instance would still count as
    // being in the middle of applying settings.
    EXPECT_EQ(pic->applyInProgress, 0);
    PicValueEntryA again{};
    ASSERT_EQ(at<GetFn>(narrow(), 11)(1, &again, pic.get()), kPicSuccess);
    EXPECT_EQ(again.value, value.value);
    // The slot takes item 1 but refuses item 2, even with a value that was accepted a moment
    // before.
    EXPECT_EQ(at<Item12Fn>(narrow(), 9)(pic.get(), 2, &value), kPicBadArgument);
    EXPECT_EQ(at<Item12Fn>(narrow(), 9)(pic.get(), 1, nullptr), kPicBadArgument);
}

} // namespace
