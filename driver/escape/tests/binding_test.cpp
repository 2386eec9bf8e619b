// The binding of an instance to a queue's Printface, tried against the stand-in module on a test
// machine: its log shows every load, create and dispose.
#include "fake_queues.h"
#include "pic_module_binding.h"
#include "vkr/clock.h"
#include "vkr/testing/machine.h"

#include <gtest/gtest.h>
#include <winspool.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

using escape::PicModuleBinding;

using escapetest::addDriver;
using escapetest::addQueue;
using escapetest::Calls;
using escapetest::dataFileNaming;

class Binding : public escapetest::FakeQueues {
protected:
    // The base sets up the queues first. Version and kind must be in place before a bind, which
    // reads them to create the instance: the version is the 100 in the logged create.
    void SetUp() override {
        FakeQueues::SetUp();
        binding.version = 100;
        binding.kind = 1;
    }

    int32_t bind(const char16_t* name) { return binding.BindPrinter(name, true); }

    PicModuleBinding binding;
};

// A create needs the loaded module and a dispose must come before the unload, so the order within
// each pair matters.
const Calls kLoadAndCreate = {"attach", "PIC_CreateInstance 100"};
const Calls kDisposeAndUnload = {"PIC_DisposeInstance", "detach"};

// The left list is taken by value, so a chained sum grows a copy and the constants stay as they
// are.
Calls operator+(Calls a, const Calls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Binding, SameNameTwiceLoadsAndCreatesOnce) {
    EXPECT_EQ(bind(u"Fake A"), 0);
    EXPECT_EQ(bind(u"Fake A"), 0);
    EXPECT_EQ(calls(), kLoadAndCreate);
    EXPECT_TRUE(binding.Bound());
    EXPECT_EQ(binding.handle.state, 1);
    EXPECT_NE(binding.handle.instance, nullptr);
    EXPECT_NE(binding.entries.PIC_ExtendedCommand, nullptr);
    EXPECT_NE(binding.entries.PICPreset_GetPresetOfPresetIDW, nullptr);
}

// The resolved name is stored in place of the empty one, so naming "Fake A" outright afterwards
// counts as the same name and loads nothing.
TEST_F(Binding, EmptyNameBindsTheDefaultQueue) {
    EXPECT_EQ(binding.BindPrinter("", false), 0);
    EXPECT_EQ(std::u16string(binding.printerName), u"Fake A");
    EXPECT_EQ(binding.BindPrinter("Fake A", false), 0);
    EXPECT_EQ(calls(), kLoadAndCreate);
}

// Names are compared exactly: "fake a" opens the same queue but is a different name, so the old
// instance and module go before the new ones come.
TEST_F(Binding, AnotherCaseOrAnotherQueueReleasesBeforeBindingAgain) {
    ASSERT_EQ(bind(u"Fake A"), 0);
    EXPECT_EQ(bind(u"fake a"), 0);
    EXPECT_EQ(calls(), kLoadAndCreate + kDisposeAndUnload + kLoadAndCreate);
    EXPECT_EQ(bind(u"Fake B"), 0);
    EXPECT_EQ(calls(), kDisposeAndUnload + kLoadAndCreate);
    EXPECT_EQ(std::u16string(binding.printerName), u"Fake B");
}

TEST_F(Binding, ReleaseUnloadsAndKeepsNameVersionAndKind) {
    ASSERT_EQ(bind(u"Fake A"), 0);
    // Drains the bind's entries so the next comparison sees only what Release did.
    calls();
    binding.Release();
    EXPECT_EQ(calls(), kDisposeAndUnload);
    EXPECT_FALSE(binding.Bound());
    EXPECT_EQ(binding.entries.PIC_CreateInstance, nullptr);
    EXPECT_EQ(std::u16string(binding.printerName), u"Fake A");
    EXPECT_EQ(binding.version, 100);
    EXPECT_EQ(binding.kind, 1);
    binding.Release();
    EXPECT_TRUE(calls().empty()) << "nothing to release twice";
    // The kept name alone does not count as bound; after a release the same name loads and creates
    // again.
    EXPECT_EQ(bind(u"Fake A"), 0);
    EXPECT_EQ(calls(), kLoadAndCreate);
}

// Kind 2 picks the preset export for the create and leaves state 2, where the plain kind leaves 1.
TEST_F(Binding, PresetKindCreatesThroughThePresetExport) {
    binding.kind = 2;
    binding.version = 300;
    EXPECT_EQ(bind(u"Fake A"), 0);
    EXPECT_EQ(calls(), (Calls{"attach", "PICPreset_CreateInstance 300"}));
    EXPECT_EQ(binding.handle.state, 2);
}

// The first queue's module is loaded and dropped again without a create; for the second nothing is
// loaded at all. Both answer 11.
TEST_F(Binding, ModulesThatCannotServeAreNotBound) {
    EXPECT_EQ(bind(u"No Extended"), 11);
    EXPECT_FALSE(binding.Bound());
    EXPECT_EQ(binding.entries.PIC_CreateInstance, nullptr) << "no name of a refused module is kept";
    EXPECT_EQ(calls(), (Calls{"attach", "detach"}));
    EXPECT_EQ(bind(u"No Key"), 11);
    EXPECT_FALSE(binding.Bound());
    EXPECT_TRUE(calls().empty());
}

// Bound() tells that a module is held, not that an instance exists: here it is true while
// handle.instance is null. The scripted 4 is still set at the second bind, so its 0 comes from the
// name matching.
TEST_F(Binding, FailedCreateKeepsTheModuleForTheSameName) {
    machine.setSetting("escfake.PIC_CreateInstance", "4");
    EXPECT_EQ(bind(u"Fake A"), 4);
    EXPECT_TRUE(binding.Bound());
    EXPECT_EQ(binding.handle.instance, nullptr);
    EXPECT_EQ(bind(u"Fake A"), 0);
    EXPECT_EQ(calls(), kLoadAndCreate) << "the second bind neither loads nor creates";
}

// A queue that does not open is tried three times, with a wait on the machine's clock after each try.
TEST_F(Binding, QueueThatCannotBeOpenedIsTriedThreeTimes) {
    // The waits run on the virtual clock, so bind blocks until someone advances it; that is why it
    // runs on its own thread while this one moves the time.
    vkr::clock::setVirtual(true);
    const uint64_t start = vkr::clock::nowMs();
    std::atomic<bool> done{false};
    std::atomic<uint64_t> finished{0};
    int32_t answer = -1;
    std::thread binder([&] {
        answer = bind(u"Nobody");
        finished = vkr::clock::nowMs();
        done = true;
    });
    // Each round adds 50 virtual ms and yields 1 real ms to the binder; 2000 rounds give it 100
    // seconds of virtual time.
    for (int i = 0; i < 2000 && !done; ++i) {
        vkr::clock::advance(50);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // answer is a plain int written by the binder, so it is read only after the join.
    binder.join();
    vkr::clock::setVirtual(false);
    EXPECT_EQ(answer, 11);
    // A lower bound only, since the clock moves in steps of 50 and may run on before the binder
    // reads it.
    EXPECT_GE(finished - start, 600u);
    EXPECT_FALSE(binding.Bound());
    EXPECT_TRUE(calls().empty());
}

// A folder of exactly that many characters, ending in a backslash.
std::u16string folderOf(size_t length) {
    // Starts with 3 characters and adds up to 60 letters and a backslash per round. For 200 the
    // sizes run 3, 64, 125, 186, then 13 letters and a backslash make 200.
    std::u16string folder = u"C:\\";
    while (folder.size() < length)
        folder += std::u16string(std::min<size_t>(60, length - folder.size() - 1), u'd') + u"\\";
    return folder;
}

// The module's path (data-file folder and module name) must fit MAX_PATH, or nothing is loaded; the same
// module in a shorter folder binds.
TEST_F(Binding, ModulePathLongerThanMaxPathFails) {
    const std::string module = "EscFakePicLongName.dll"; // 22 characters
    // 250 + 22 is 272, over MAX_PATH's 260; 200 + 22 is 222 and fits.
    const struct {
        size_t folder;
        const char16_t* queue;
        int32_t answer;
    } cases[] = {{250, u"Long", 11}, {200, u"Short", 0}};
    for (const auto& c : cases) {
        const std::u16string folder = folderOf(c.folder);
        ASSERT_EQ(folder.size(), c.folder);
        const std::u16string dataFile = folder + u"L.INI";
        fs::create_directories(machine.path(folder));
        std::ofstream(machine.path(dataFile), std::ios::binary) << dataFileNaming(module);
        // The module is copied into the long folder too, so a missing file is not what makes that
        // case fail.
        fs::copy_file(vkr::testing::outDir() / "EscFakePic.so",
                      machine.path(folder) / "EscFakePicLongName.so");
        const std::u16string driver = std::u16string(u"Esc ") + c.queue;
        addDriver(driver.c_str(), dataFile.c_str());
        addQueue(c.queue, driver.c_str());
        EXPECT_EQ(bind(c.queue), c.answer) << c.folder;
        EXPECT_EQ(binding.Bound(), c.answer == 0);
        EXPECT_EQ(calls().empty(), c.answer != 0);
    }
}

TEST(BindingTables, BothFormsOfTwoFormSlotsAndOneOfTheShared) {
    PicModuleBinding b;
    escape::PicFunctionTable ansi{}, wide{};
    for (size_t i = 0; i < escape::kPicTableSlots; ++i) {
        // Marker addresses that are compared and never called; the 0x1000 or 0x2000 tells which
        // table a slot came from.
        ansi.slots[i] = reinterpret_cast<void*>(0x1000 + i);
        wide.slots[i] = reinterpret_cast<void*>(0x2000 + i);
    }
    EXPECT_EQ(b.CopyFunctionTableA(nullptr), 0);
    EXPECT_EQ(b.CopyFunctionTableW(nullptr), 0);
    for (size_t i = 0; i < escape::kPicTableSlots; ++i)
        EXPECT_EQ(b.Slot(i, false), nullptr);
    EXPECT_EQ(b.CopyFunctionTableA(&ansi), 0);
    EXPECT_EQ(b.CopyFunctionTableW(&wide), 0);
    EXPECT_EQ(b.Slot(5, false), ansi.slots[5]);
    EXPECT_EQ(b.Slot(5, true), wide.slots[5]);
    // Slot 3 has a single form, so both questions get the wide table's pointer, 0x2003.
    EXPECT_EQ(b.Slot(3, false), wide.slots[3]);
    EXPECT_EQ(b.Slot(3, true), wide.slots[3]);
    size_t twoForms = 0;
    for (size_t i = 0; i < escape::kPicTableSlots; ++i)
        twoForms += b.Slot(i, false) != b.Slot(i, true);
    EXPECT_EQ(twoForms, 18u);
    EXPECT_EQ(b.CopyFunctionTableA(nullptr), 0);
    EXPECT_EQ(b.Slot(5, false), ansi.slots[5]) << "a null table copies nothing";
}

} // namespace
