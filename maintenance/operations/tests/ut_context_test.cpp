// The operation context: set-up on an installed printer, the run mutex across holders, nested releases,
// the title and icon table and the feature test.
#include "resource_ids.h"
#include "ut_context.h"
#include "ut_dispatch.h"

#include "carekit_loaded.h"

namespace {

// The tests share the one CUtContext that UtContext() hands out by reference, so what one call
// leaves in it is seen by the next.
class Context : public CarekitLoaded {};

TEST_F(Context, SetupFillsThePathsAndLoadsBothModules) {
    CUtContext& c = UtContext();
    // Three refusals, all answered with 6: a null module, a null printer name and an empty one.
    // The last uses operation 4, which does without the run mutex, so the mutex cannot be the
    // reason.
    EXPECT_EQ(c.Setup(nullptr, u"VK-R2200", nullptr, nullptr, nullptr, 2, nullptr, 0), 6);
    EXPECT_EQ(c.Setup(self, nullptr, nullptr, nullptr, nullptr, 2, nullptr, 0), 6);
    EXPECT_EQ(c.Setup(self, u"", nullptr, nullptr, nullptr, 4, nullptr, 0), 6);
    // A refused Setup is still followed by Release before the context is set up again;
    // Dispatcher::run keeps the same order.
    c.Release();
    ASSERT_EQ(c.Setup(self, u"VK-R2200", nullptr, nullptr, nullptr, 2, nullptr, 0), 0);
    const std::u16string folder = str(c.Path(CUtContext::kCarekitFolder));
    EXPECT_EQ(str(c.Path(CUtContext::kDriver)), u"VK-R2200");
    EXPECT_NE(c.resourceModule, nullptr);
    EXPECT_NE(c.languageModule, nullptr);
    EXPECT_EQ(c.languageFallback, 1u) << "an English user takes the second language module";
    EXPECT_EQ(c.alwaysCheckCartridges, 1u) << "string 5053";
    EXPECT_EQ(c.deviceLibraryPresent, 1u);
    // Slots 3 and 10 from the status-information module's request 3, in Carekit's folder.
    EXPECT_EQ(str(c.Path(CUtContext::kMonitorProgram)), folder + u"\\Watchlaunch.exe");
    EXPECT_EQ(str(c.Path(CUtContext::kStatusLibrary)), folder + u"\\Watchcore.dll");
    EXPECT_EQ(str(c.Path(CUtContext::kInkReplace)), folder + u"\\Inkreplace.dll");
    // This slot holds the plain value from the configuration, without a folder in front, unlike
    // the module paths above.
    EXPECT_EQ(str(c.Path(CUtContext::kRomVersion)), u"0100");
    EXPECT_EQ(c.GetTitleStringId(), 1101u);
    EXPECT_EQ(c.GetIconId(), 1002u);
    c.Release();
    EXPECT_EQ(c.resourceModule, nullptr);
    EXPECT_EQ(c.operation, 0);

    // With a Japanese user language (0x0411, primary language 0x11) the first language module is
    // taken, so the fallback flag is 0 where the English user above got 1.
    m.setSetting("langid", "0x0411");
    ASSERT_EQ(c.Setup(self, u"VK-R2200", nullptr, nullptr, nullptr, 4, nullptr, 0), 0);
    EXPECT_EQ(c.languageFallback, 0u);
}

TEST_F(Context, TheRunMutexKeepsASecondHolderOff) {
    CUtContext& c = UtContext();
    CUtResString name;
    UtRunMutexName(u"VK-R2200", name);
    EXPECT_EQ(str(name.Get()), u"Local\\Mutex_VK-R2200");
    ASSERT_EQ(c.Setup(self, u"VK-R2200", nullptr, nullptr, nullptr, 2, nullptr, 0), 0);
    // Another holder of the printer's mutex finds it taken while the operation runs...
    HANDLE other = CreateMutexW(nullptr, TRUE, name.Get());
    // CreateMutexW returns a valid handle for an existing mutex too. Only the last error tells the
    // two cases apart, so it is read before another system call can change it.
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    CloseHandle(other);
    c.Release();
    // ...and an operation is refused while another holds it; operations without the mutex are not.
    other = CreateMutexW(nullptr, TRUE, name.Get());
    // The holder is this same thread, which could wait on its own mutex without blocking. The
    // refusal therefore has to come from the mutex being there already, not from a wait that times
    // out.
    EXPECT_EQ(c.Setup(self, u"VK-R2200", nullptr, nullptr, nullptr, 2, nullptr, 0), 6);
    c.Release();
    EXPECT_EQ(c.Setup(self, u"VK-R2200", nullptr, nullptr, nullptr, 4, nullptr, 0), 0);
    c.Release();
    ReleaseMutex(other);
    CloseHandle(other);
}

// A network queue's name holds backslashes, which the kernel refuses after "Local\"; the mutex takes
// them as "/" and still keeps a second holder off.
TEST_F(Context, ANetworkQueueGetsAWorkingRunMutex) {
    const std::u16string raw = u"Local\\Mutex_\\\\srv\\q";
    EXPECT_EQ(CreateMutexW(nullptr, TRUE, raw.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    CUtResString name;
    // Only the queue name is rewritten: \\srv\q becomes //srv/q, while the backslash that ends the
    // "Local\" prefix has to stay.
    UtRunMutexName(u"\\\\srv\\q", name);
    EXPECT_EQ(str(name.Get()), u"Local\\Mutex_//srv/q");
    CUtContext& c = UtContext();
    // The mutex is taken directly, without Setup, so no printer of this name has to be installed.
    ASSERT_EQ(c.AcquireRunMutex(u"\\\\srv\\q"), 1);
    HANDLE other = CreateMutexW(nullptr, TRUE, name.Get());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(c.AcquireRunMutex(u"\\\\srv\\q"), 0);
    CloseHandle(other);
    c.Release();
}

// A null owner takes the window UtSetParentWindow stored, else the active window (none here).
TEST_F(Context, TheOwnerIsTheArgumentElseTheStoredWindow) {
    CUtContext& c = UtContext();
    const HWND stored = reinterpret_cast<HWND>(UINT_PTR(0x5150)), given = reinterpret_cast<HWND>(UINT_PTR(0x5160));
    // The cases in order: neither window given, only the stored one, and both, where the argument
    // wins.
    const struct {
        HWND stored, argument, owner;
    } cases[] = {{nullptr, nullptr, nullptr}, {stored, nullptr, stored}, {stored, given, given}};
    for (const auto& k : cases) {
        UtSetDefaultOwner(k.stored);
        ASSERT_EQ(c.Setup(self, u"VK-R2200", nullptr, nullptr, nullptr, 4, k.argument, 0), 0);
        EXPECT_EQ(c.owner, k.owner);
        c.Release();
    }
    // The stored window outlives Release, so it is cleared here to keep it out of later tests.
    UtSetDefaultOwner(nullptr);
}

TEST_F(Context, ANestedReleaseLeavesTheModulesLoaded) {
    CUtContext& c = UtContext();
    ASSERT_EQ(c.Setup(self, u"VK-R2200", nullptr, nullptr, nullptr, 3, nullptr, 0), 0);
    // The count is raised by hand to make operation 3 look as if it were running. Another Setup
    // for 3 is then refused, while operation 13 may nest over it.
    ++*UtReentryCounter(32); // operation 32 counts as 3
    EXPECT_EQ(c.Setup(self, u"VK-R2200", nullptr, nullptr, nullptr, 3, nullptr, 0), 6) << "already running";
    ASSERT_EQ(c.Setup(self, u"VK-R2200", nullptr, nullptr, nullptr, 13, nullptr, 0), 0);
    EXPECT_EQ(c.previousOperation, 3);
    c.Release();
    EXPECT_NE(c.resourceModule, nullptr);
    EXPECT_NE(c.languageModule, nullptr);
    // This lowers the same counter that was raised through 32. With the count back down, the next
    // Release is the outermost one and unloads both modules, which the nested Release had to leave
    // alone.
    --*UtReentryCounter(3);
    c.Release();
    EXPECT_EQ(c.resourceModule, nullptr);
}

TEST_F(Context, FeatureTestAndTitles) {
    CUtContext& c = UtContext();
    HMODULE r = LoadLibraryW((std::u16string(kFolder) + u"\\CareresVKR2200.dll").c_str());
    ASSERT_NE(r, nullptr);
    const struct {
        int type;
        int answer;
    } types[] = {{0, 1}, {1, 1}, {3, 1}, {4, 1}, {10, 0}, {2, 0}, {5, 0}};
    for (const auto& t : types)
        EXPECT_EQ(c.IsOperationSupported(r, t.type), t.answer) << t.type;
    EXPECT_EQ(c.featureBits, 0xFu);
    // Without a module nothing is supported, not even type 1, which the loaded module has just
    // answered with 1.
    EXPECT_EQ(c.IsOperationSupported(nullptr, 1), 0);
    FreeLibrary(r);
    // A 0 means that there is none: operation 9 has a title but no icon, and operation 25 has
    // neither.
    const struct {
        int operation;
        UINT title, icon;
    } titles[] = {{1, 1102, 1003}, {32, 1100, 1001}, {9, 1107, 0}, {29, 1110, 1004}, {28, 1122, 1015}, {25, 0, 0}};
    for (const auto& t : titles) {
        // The two lookups go by the operation field, so it is written straight into the context
        // without a Setup. It has to be put back to 0 after the loop.
        c.operation = t.operation;
        EXPECT_EQ(c.GetTitleStringId(), t.title) << t.operation;
        EXPECT_EQ(c.GetIconId(), t.icon) << t.operation;
    }
    c.operation = 0;
    EXPECT_EQ(UtTakesRunMutex(28), 1);
    EXPECT_EQ(UtTakesRunMutex(13), 0);
    // Operation 29 has a title and an icon but no counter, so a caller must test the pointer
    // before using it.
    EXPECT_EQ(UtReentryCounter(29), nullptr);
}

// --- the dispatcher over test flows ---

WORD nozzleAskingForCleaning(CUtContext& c) {
    // A flow hands over by writing the next operation's number into the context. The loop then
    // runs entry 2 in the same call.
    c.previousOperation = c.operation;
    c.operation = 2;
    c.resultWord = 0;
    return 0;
}
// Operation 0 ends the chain. The function returns 0 but leaves 42 in resultWord, so the 42 that
// run(1) answers shows that the loop takes its result from there.
WORD cleaningWithStatus(CUtContext& c) {
    c.previousOperation = c.operation;
    c.operation = 0;
    c.resultWord = 42;
    return 0;
}
WORD statusLeadingToTheInkWindow(CUtContext& c) {
    c.previousOperation = c.operation;
    c.operation = 4;
    c.resultWord = 10;
    return 10; // ends nothing: the window follows
}
class Dispatcher : public Context {
protected:
    // The flow entries are kept outside the fixture, so the test functions must be taken out again
    // or a later test would run them.
    void TearDown() override {
        for (int code : {1, 2, 3})
            UtSetFlowEntry(code, nullptr);
        Context::TearDown();
    }
    // Each code from 1 to 28 has a counter, which is why the pointer is used unchecked. Code 29
    // has none, so the range cannot simply be widened.
    static void expectCountersZero() {
        for (int code = 1; code <= 28; ++code)
            EXPECT_EQ(*UtReentryCounter(code), 0) << code;
    }
    // Sets up the context and runs the loop, as one call from outside would. A refused Setup is
    // released here and answered with 6; after a good one the loop does the release itself.
    WORD run(int code) {
        CUtContext& c = UtContext();
        if (c.Setup(self, u"VK-R2200", nullptr, nullptr, nullptr, code, nullptr, 0) != 0) {
            c.Release();
            return 6;
        }
        return RunOperationLoop();
    }
};

TEST_F(Dispatcher, FlowsHandOverInTheSameCall) {
    UtSetFlowEntry(1, &nozzleAskingForCleaning);
    UtSetFlowEntry(2, &cleaningWithStatus);
    EXPECT_EQ(run(1), 42) << "the cleaning's status";
    expectCountersZero();

    // The status check of a flow leaves 4: the ink-replacement window follows in the same call.
    UtSetFlowEntry(3, &statusLeadingToTheInkWindow);
    m.setSetting("inkreplace_answer", "0");
    EXPECT_EQ(run(3), 0);
    EXPECT_EQ(logLines("inkreplace.log"), std::vector<std::string>{"InkReplaceWindowW|VK-R2200|null|null|null|0|0x0"});
    expectCountersZero();
    EXPECT_EQ(UtContext().resourceModule, nullptr) << "released";
}

TEST_F(Dispatcher, RowsWithoutALandedFlowOrFeatureAnswerTen) {
    EXPECT_EQ(run(17), 10);
    EXPECT_EQ(run(28), 10);
    EXPECT_EQ(run(7), 10) << "no absorber in the resource module";
    EXPECT_EQ(run(12), 0) << "a row without flow ends the loop";
    expectCountersZero();
    // The row must be known to exist before the next line reads through it.
    ASSERT_NE(UtFindOperationRow(32), nullptr);
    EXPECT_TRUE(UtFindOperationRow(32)->runMutex);
    EXPECT_FALSE(UtFindOperationRow(13)->runMutex);
    EXPECT_EQ(UtFindOperationRow(30), nullptr);
}

TEST_F(Dispatcher, DataOperations) {
    UtSettingRange range{0, 0, nullptr};
    EXPECT_EQ(UtDataEntry(self, u"VK-R2200", nullptr, nullptr, nullptr, 25, 2, UINT_PTR(&range)), 0);
    EXPECT_EQ(range.count, 2);
    EXPECT_EQ(range.size, 2);
    // Request 3 fills six words, so the array needs six. The count of 2 that request 2 reported
    // does not size this buffer.
    WORD values[6] = {};
    range = {0, 0, values};
    EXPECT_EQ(UtDataEntry(self, u"VK-R2200", nullptr, nullptr, nullptr, 25, 3, UINT_PTR(&range)), 0);
    EXPECT_EQ(range.count, 6);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[5], 6);
    // The answers fall into three groups: -1 for a request number the operation does not have, -2
    // for an argument it cannot use, and -7 when the operation cannot be carried out.
    EXPECT_EQ(UtDataEntry(self, u"VK-R2200", nullptr, nullptr, nullptr, 25, 1, 0), -2) << "null record";
    EXPECT_EQ(UtDataEntry(self, u"VK-R2200", nullptr, nullptr, nullptr, 25, 4, UINT_PTR(&range)), -1);
    EXPECT_EQ(UtDataEntry(self, u"VK-R2200", nullptr, nullptr, nullptr, 27, 1, 4), -2);
    EXPECT_EQ(UtDataEntry(self, u"VK-R2200", nullptr, nullptr, nullptr, 27, 3, 2), -7) << "the sender has not landed";
    WORD value = 0;
    EXPECT_EQ(UtDataEntry(self, u"VK-R2200", nullptr, nullptr, nullptr, 26, 9, UINT_PTR(&value)), -1);
    EXPECT_EQ(UtDataEntry(nullptr, u"VK-R2200", nullptr, nullptr, nullptr, 26, 1, UINT_PTR(&value)), -7);
    expectCountersZero();

    // A resource module without string 5060 refuses every data operation.
    CUtContext& c = UtContext();
    ASSERT_EQ(c.Setup(self, u"VK-R2200", nullptr, nullptr, nullptr, 25, nullptr, 0), 0);
    // The context owns its resource module, so the old one is freed before the field is
    // overwritten. The replacement is freed by the release inside RunDataOperation, which happens
    // on a refusal too.
    FreeLibrary(c.resourceModule);
    c.resourceModule = LoadLibraryW((std::u16string(kFolder) + u"\\CaretextE.dll").c_str());
    ASSERT_NE(c.resourceModule, nullptr);
    EXPECT_EQ(RunDataOperation(2, UINT_PTR(&range)), -7);
    EXPECT_EQ(c.resourceModule, nullptr) << "released";
}

} // namespace
