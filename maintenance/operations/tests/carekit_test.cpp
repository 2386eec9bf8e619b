// Carekit as its callers meet it: loaded by "UtilModuleI" of the printer's data file, every export bound
// by name, the fixed answers, the feature and data exports, the ink-replacement windows of the driver's
// module, and vkctl maintenance as a second process on the same printer.
#include "ink_replace_module.h"
#include "ut_context.h"

#include "installed_printer.h"

#include "vkr/robot.h"

#include <thread>

namespace {

using Operation = WORD (*)(LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR);
using OperationA = WORD (*)(LPCSTR, LPCSTR, LPCSTR, LPCSTR);
using OperationOwner = WORD (*)(LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, HWND);
using FlagWindow = WORD (*)(LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, WORD);
using Data = LONG (*)(LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LONG, UINT_PTR);
using Support = WORD (*)(LPCWSTR, LPCWSTR, LONG);
using SupportA = WORD (*)(LPCSTR, LPCSTR, LONG);
using Fixed = WORD (*)(LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LONG, LONG, LONG);
using Parent = LONG (*)(HWND);

// The block UtGetRangW fills, passed to it as an integer. With values null the call still succeeds
// and gives count and size, so a caller can ask for the count first.
struct Range {
    WORD count, size;
    WORD* values;
};

class Carekit : public InstalledPrinter {
protected:
    // Takes the module's name from the printer's data file instead of assuming it, so a wrong
    // entry fails here and not in a later test.
    void SetUp() override {
        InstalledPrinter::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // As the driver's utility page finds it.
        WCHAR name[MAX_PATH] = {};
        GetPrivateProfileStringW(u"User Mode Printer Driver Information", u"UtilModuleI", u"", name, MAX_PATH,
                                 dataFile().c_str());
        ASSERT_EQ(std::u16string(name), u"Carekit.dll");
        module = LoadLibraryW((std::u16string(kFolder) + u"\\" + name).c_str());
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override {
        if (module) {
            // The parent window is kept inside the module from one call to the next. It is cleared
            // before the module is let go, so that a test's made-up handle does not stay behind.
            bind<Parent>("UtSetParentWindow")(nullptr);
            FreeLibrary(module);
        }
    }
    // A missing export is recorded as a failure, but null is still returned. The cast is
    // unchecked: Proc must match the export's real parameters.
    template <class Proc> Proc bind(const char* name) {
        auto p = reinterpret_cast<Proc>(GetProcAddress(module, name));
        EXPECT_NE(p, nullptr) << name;
        return p;
    }
    void setInkReplace(const char16_t* value) {
        ASSERT_TRUE(WritePrivateProfileStringW(u"Utility", u"INKREPLACE", value, dataFile().c_str()));
    }
    HMODULE module = nullptr;
};

TEST_F(Carekit, EveryExportBindsByName) {
    std::ifstream def(CAREKIT_EXPORTS_DEF);
    ASSERT_TRUE(def);
    int names = 0;
    for (std::string line; std::getline(def, line);) {
        // Cuts the comment, then what follows the name: "Name=Body @5" leaves "Name". An indented
        // line would become empty and be skipped, which the fixed count of names below would show.
        line = line.substr(0, line.find(';'));
        line = line.substr(0, line.find_first_of(" \t="));
        if (line.empty() || line == "EXPORTS")
            continue;
        EXPECT_NE(GetProcAddress(module, line.c_str()), nullptr) << line;
        ++names;
    }
    // Guards the loop itself: a definition file read wrongly or cut short would otherwise pass
    // with fewer names. An export added or removed changes this number.
    EXPECT_EQ(names, 92);
    EXPECT_EQ(GetProcAddress(module, "UtAnswerNotSupported"), nullptr) << "a body, not a name";
}

TEST_F(Carekit, FixedAnswersAndRefusals) {
    // The fixed answers read no argument: garbage pointers do no harm.
    auto setup = bind<Fixed>("UtSetupW");
    // Address 8 is not readable, so an export that looked at one of these strings would crash
    // instead of answering.
    const auto junk = reinterpret_cast<LPCWSTR>(UINT_PTR(8));
    EXPECT_EQ(setup(junk, junk, junk, junk, -1, -1, -1), 10);
    EXPECT_EQ(bind<Fixed>("WndCopeWithPaperRemain")(junk, junk, junk, junk, 0, 0, 0), 10);
    EXPECT_EQ(bind<Fixed>("UtSetupfromWlnW")(junk, junk, junk, junk, 0, 0, 0), 10);
    EXPECT_EQ(bind<Data>("UtGetData2W")(junk, junk, junk, junk, 1, 8), 0);
    EXPECT_EQ(bind<Data>("UtSetData2W")(junk, junk, junk, junk, 1, 8), 0);
    // No printer: refused before anything is shown.
    EXPECT_EQ(bind<OperationA>("UtCleanHead")(nullptr, nullptr, nullptr, nullptr), 6);
    // The narrow export turns its strings into wide ones first, so an empty printer name meets the
    // same refusal as a null one.
    EXPECT_EQ(bind<OperationA>("UtCleanHead")("", nullptr, nullptr, nullptr), 6) << "empty converts to null";
    // Null third and fourth strings are accepted; the model has no cutter alignment (no string 5004), so
    // it ends at once as cancelled (answered 0), before any status check could fail on the file port, as
    // the automatic head cleaning does without string 5025.
    EXPECT_EQ(bind<Operation>("UtAlignCutterW")(u"VK-R2200", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(bind<OperationA>("UtAlignCutter")("VK-R2200", "VK-R2200", nullptr, nullptr), 0);
    // Compared with each other and not with a number: the form that takes an owner window must
    // answer like the one without.
    EXPECT_EQ(bind<OperationOwner>("UtAutoCleanHead2W")(u"VK-R2200", nullptr, nullptr, nullptr, nullptr),
              bind<Operation>("UtAutoCleanHeadW")(u"VK-R2200", nullptr, nullptr, nullptr));
    EXPECT_EQ(bind<Operation>("UtAlignSensorW")(u"No such printer", nullptr, nullptr, nullptr), 6);
    EXPECT_EQ(bind<HWND (*)()>("UtGetTavinWindow")(), nullptr);
    EXPECT_EQ(bind<Fixed>("UtGetBRSResponseW")(u"VK-R2200", nullptr, nullptr, nullptr, 0, 0, 0), 1);
}

TEST_F(Carekit, FeatureAndDataExports) {
    auto supports = bind<Support>("UtIsSupportTypeW");
    // An empty, a null and an unknown printer name all get "not supported" and no error of their
    // own.
    EXPECT_EQ(supports(u"", nullptr, 1), 0);
    EXPECT_EQ(supports(nullptr, nullptr, 1), 0);
    EXPECT_EQ(supports(u"No such printer", nullptr, 1), 0);
    const struct {
        LONG type;
        WORD answer;
    } types[] = {{1, 1}, {0, 1}, {3, 1}, {4, 1}, {10, 0}, {2, 0}};
    for (const auto& t : types)
        EXPECT_EQ(supports(u"VK-R2200", nullptr, t.type), t.answer) << t.type;
    EXPECT_EQ(bind<SupportA>("UtIsSupportType")("VK-R2200", nullptr, 1), 1);

    Range range{0, 0, nullptr};
    EXPECT_EQ(bind<Data>("UtGetRangW")(u"VK-R2200", nullptr, nullptr, nullptr, 2, UINT_PTR(&range)), 0);
    EXPECT_EQ(range.count, 2);
    EXPECT_EQ(range.size, 2);
    // Two different refusals: setting item 1 answers -2, getting item 9 answers -1.
    EXPECT_EQ(bind<Data>("UtSetDataW")(u"VK-R2200", nullptr, nullptr, nullptr, 1, 4), -2);
    WORD value = 0;
    EXPECT_EQ(bind<Data>("UtGetDataW")(u"VK-R2200", nullptr, nullptr, nullptr, 9, UINT_PTR(&value)), -1);
}

TEST_F(Carekit, InkReplacementWindowsThroughTheDriversModule) {
    // Sets what the ink-replacement module's windows answer, so no dialog waits for a person. The
    // exports must hand that number back unchanged, as the 7 further down shows.
    m.setSetting("inkreplace_answer", "0");
    auto window = bind<FlagWindow>("WndInkReplacementW");
    // Not a real window: the handle is just passed along and compared in the log.
    const HWND parent = reinterpret_cast<HWND>(UINT_PTR(0x4242));
    // Called before a parent is set, so its log line ends in 0x0 while the later ones end in
    // 0x4242.
    EXPECT_EQ(window(u"VK-R2200", nullptr, nullptr, nullptr, 3), 0);
    bind<Parent>("UtSetParentWindow")(parent);
    // The strings x, y and z must not reach the module; its log line shows null for them.
    EXPECT_EQ(bind<Operation>("UtInkReplacementW")(u"VK-R2200", u"x", u"y", u"z"), 0);
    EXPECT_EQ(bind<Operation>("WndMaintenanceTankReplacementW")(u"VK-R2200", nullptr, nullptr, nullptr), 0);
    m.setSetting("inkreplace_answer", "7");
    EXPECT_EQ(bind<OperationA>("WndMethodPaperJam")("VK-R2200", nullptr, nullptr, nullptr), 7)
        << "the window's answer passes unchanged";
    // No absorber in this model: 10 without the module being asked.
    EXPECT_EQ(bind<Operation>("UtAbsInkRepW")(u"VK-R2200", nullptr, nullptr, nullptr), 10);
    // Only the flag window gets the flag; the parent is UtSetParentWindow's, the other strings never pass.
    EXPECT_EQ(logLines("inkreplace.log"),
              (std::vector<std::string>{"InkReplaceWindowW|VK-R2200|null|null|null|3|0x0",
                                        "InkReplacementUtilityW|VK-R2200|null|null|null|-|0x4242",
                                        "MaintenaneTankWindowW|VK-R2200|null|null|null|-|0x4242",
                                        "MethodPaperJamWindowW|VK-R2200|null|null|null|-|0x4242"}));

    // A module with only SetParentWindow opens, but the window call does nothing: -1000.
    m.setSetting("inkreplace_exports", "SetParentWindow");
    // -1000 in an unsigned 16-bit answer is 65536 - 1000 = 64536, or 0xFC18. A module that cannot
    // be used at all gives 10 instead.
    EXPECT_EQ(window(u"VK-R2200", nullptr, nullptr, nullptr, 3), 0xFC18);
    m.setSetting("inkreplace_exports", "none");
    EXPECT_EQ(window(u"VK-R2200", nullptr, nullptr, nullptr, 3), 10);
    // Brings the exports back, so that the two refusals after it come from the INKREPLACE entry
    // alone: first empty, then naming a file that is not there.
    m.setSetting("inkreplace_exports", "");
    setInkReplace(u"");
    EXPECT_EQ(window(u"VK-R2200", nullptr, nullptr, nullptr, 3), 10);
    setInkReplace(u"Missing.dll");
    EXPECT_EQ(window(u"VK-R2200", nullptr, nullptr, nullptr, 3), 10);
    // Still the four lines from before: none of the failing calls reached a window.
    EXPECT_EQ(logLines("inkreplace.log").size(), 4u);
}

// The library object itself: why an open failed, and what a call answers when nothing was called.
TEST_F(Carekit, InkReplaceModuleStatus) {
    const std::u16string path = std::u16string(kFolder) + u"\\Inkreplace.dll";
    // -100 stands for a path that is empty or leads to no file, -101 for a module without the
    // wanted exports. The fourth row opens with SetParentWindow alone, yet its window calls do
    // nothing. In the last row the module is good but the printer name is empty, so the open fails
    // and the status stays -1000.
    const struct {
        const char* exports;
        const char16_t* path;
        const char16_t* printer;
        int open;
        SHORT status;
    } cases[] = {
        {"", u"", u"VK-R2200", 0, -100},
        {"", u"C:\\nowhere\\Inkreplace.dll", u"VK-R2200", 0, -100},
        {"none", path.c_str(), u"VK-R2200", 0, -101},
        {"SetParentWindow", path.c_str(), u"VK-R2200", 1, -1000},
        {"", path.c_str(), u"", 0, -1000},
    };
    for (const auto& k : cases) {
        m.setSetting("inkreplace_exports", k.exports);
        // A new object for each row, so the status read after Open is not left from the row
        // before. Both window calls must repeat it.
        CInkReplaceModule module;
        EXPECT_EQ(module.Open(k.path, k.printer, nullptr, nullptr, nullptr), k.open) << k.exports;
        EXPECT_EQ(module.InkReplaceWindow(1), k.status) << k.exports;
        EXPECT_EQ(module.MethodPaperJamWindow(), k.status) << k.exports;
    }
    EXPECT_TRUE(logLines("inkreplace.log").empty());
}

// --- vkctl maintenance, a second process of the machine ---

TEST_F(Carekit, VkctlShowsTheDriversWindowAndPrintsItsStatus) {
    // The window answers 0 for OK and 1 for Cancel; the operation reports both as 0 (done or cancelled).
    for (int button : {IDOK, IDCANCEL}) {
        std::string out;
        int exit = -1;
        // vkctl does not return until its dialog is closed, so it runs on a second thread while
        // this one presses the button.
        std::thread run([&] { exit = vkctl("maintenance VK-R2200 ink-window --flag 3 --parent active", &out); });
        HWND dialog = vkr::robot::waitForTitle(u"InkReplaceWindowW", 20000);
        // An expectation and not an assertion: returning here would destroy a thread that has not
        // been joined, which ends the whole test program.
        EXPECT_NE(dialog, nullptr);
        if (dialog) {
            EXPECT_EQ(vkr::robot::text(vkr::robot::item(dialog, 101)), u"VK-R2200");
            EXPECT_EQ(vkr::robot::text(vkr::robot::item(dialog, 102)), u"3");
            vkr::robot::click(vkr::robot::item(dialog, button));
        }
        // The thread writes exit and out, so they are read only after the join.
        run.join();
        EXPECT_EQ(exit, 0);
        EXPECT_EQ(out, "status 0 (0x0000)\n");
    }
    const std::vector<std::string> lines = logLines("inkreplace.log");
    ASSERT_EQ(lines.size(), 2u);
    // Compares the start of the line alone, because the parent's handle differs from run to run.
    // The next check takes the last field and asks that it is not zero.
    EXPECT_EQ(lines[0].rfind("InkReplaceWindowW|VK-R2200|null|null|null|3|0x", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].substr(lines[0].rfind('|')), "|0x0") << "the active window of vkctl is the parent";

    m.setSetting("inkreplace_exports", "SetParentWindow");
    std::string out;
    EXPECT_EQ(vkctl("maintenance VK-R2200 ink-window", &out), 0);
    EXPECT_EQ(out, "status 64536 (0xFC18)\n");
}

TEST_F(Carekit, VkctlDataCallsAndUsage) {
    // The exit code is 0 in all these rows, even where the status is 10 or the result negative: it
    // tells that the call was made, and the printed text tells what was answered. A plain number
    // such as 7 is accepted as an operation too.
    const struct {
        const char* args;
        const char* out;
    } calls[] = {
        {"range 1", "result 0\ncount 4 size 2\nvalues 0 1 2 3\n"},
        {"range 3", "result 0\ncount 6 size 2\nvalues 1 2 3 4 5 6\n"},
        {"set 1 4", "result -2\n"},
        {"get 9", "result -1\n"},
        {"supports 1", "supported 1\n"},
        {"supports 10", "supported 0\n"},
        {"absorber", "status 10 (0x000A)\n"},
        {"7", "status 10 (0x000A)\n"},
        {"cutter-align", "status 0 (0x0000)\n"}, // no string 5004: cancelled before any status check
    };
    for (const auto& call : calls) {
        std::string out;
        EXPECT_EQ(vkctl(std::string("maintenance VK-R2200 ") + call.args, &out), 0) << call.args;
        EXPECT_EQ(out, call.out) << call.args;
    }
    EXPECT_TRUE(logLines("inkreplace.log").empty()) << "an unsupported window never loads the module";
    // Exit code 2 is for a command line that names no valid call: an unknown word or number, no
    // operation, a value left out, or an unknown parent.
    for (const char* usage : {"maintenance VK-R2200 polish", "maintenance VK-R2200 6", "maintenance VK-R2200",
                              "maintenance VK-R2200 set 1", "maintenance VK-R2200 clean --parent other"})
        EXPECT_EQ(vkctl(usage), 2) << usage;
    // Comes last because it spoils the data file for the calls after it. The module named there
    // cannot be loaded, which is exit code 3.
    ASSERT_TRUE(WritePrivateProfileStringW(u"User Mode Printer Driver Information", u"UtilModuleI", u"Gone.dll",
                                           dataFile().c_str()));
    EXPECT_EQ(vkctl("maintenance VK-R2200 clean"), 3);
}

// The run mutex keeps a second process off the printer; the windows take none.
TEST_F(Carekit, ASecondProcessIsRefusedWhileTheRunMutexIsHeld) {
    m.setSetting("inkreplace_answer", "0");
    std::string out;
    // The idle run comes first, to show that the 6 further down is due to the mutex and not to the
    // set-up.
    EXPECT_EQ(vkctl("maintenance VK-R2200 auto-clean", &out), 0);
    EXPECT_EQ(out, "status 0 (0x0000)\n") << "idle: the set-up succeeds (the model has no automatic cleaning)";
    // TRUE makes this thread the owner at once. The name ends in the printer's name, so the mutex
    // stands for this printer.
    HANDLE held = CreateMutexW(nullptr, TRUE, u"Local\\Mutex_VK-R2200");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(vkctl("maintenance VK-R2200 clean", &out), 0);
    EXPECT_EQ(out, "status 6 (0x0006)\n");
    // The window operation goes through while the mutex is still held.
    EXPECT_EQ(vkctl("maintenance VK-R2200 ink-utility", &out), 0);
    EXPECT_EQ(out, "status 0 (0x0000)\n");
    // A mutex must be released by the thread that owns it, here the one that created it, before
    // its handle is closed.
    ReleaseMutex(held);
    CloseHandle(held);
}

} // namespace
