// Previewhost as the driver starts it: a process on a driver data file that names Drvaid, a Previewpane
// double recording the host's messages and a job engine double answering analyses from a script.
#include "preview_host_app.h"
#include "preview_job_creator.h"
#include "program_run.h"

#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Starts Previewhost as a process of its own, usually on a job published by PreviewJobCreator, and
// judges it by its exit code, the state left in the control block and the lines the doubles write
// to a log. The doubles take their orders from environment variables, which the child inherits, so
// these are set before the start, as are the pages; the job state may still change while the
// program runs. One test resolves companion paths inside the test process, and the last runs the
// real preview window in place of the recording one.
constexpr char16_t kProgramDriverFolder[] = u"C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3\\";
constexpr char16_t kProgramDataFile[] = u"C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3\\model.vif";
// The fixture's creator holds this job from construction on; tests that publish their own jobs add
// 1, 2 or 3 to it so that the names do not meet.
constexpr uint32_t kJobId = 12;

using Lines = std::vector<std::string>;

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        dir = machine.path(kProgramDriverFolder);
        std::filesystem::create_directories(dir);
        std::filesystem::create_directories(machine.path(u"C:\\spool"));
        // The data file names these as .dll and the copies end in .so: pane.dll is found as
        // pane.so. umr.dll and ui.dll get no file, since they are only expected as paths in the
        // init record.
        for (auto [from, to] : {std::pair{"Drvaid.so", "drvaid.so"},
                                {"PreviewpaneDouble.so", "pane.so"},
                                {"JcpDouble.so", "jcp.so"},
                                {"UitextE.so", "uitexte.so"},
                                {"UitextJ.so", "uitextj.so"}})
            std::filesystem::copy_file(vkr::testing::outDir() / from, dir / to);
        dataFile("OXAUDF0164=drvaid.dll\r\nPreviewUII=pane.dll\r\nPrePrnJobConI=jcp.dll\r\n"
                 "UIRESModuleI64=uitexte.dll\r\nUIRES2ModuleI64=uitextj.dll\r\nPrePrnUMRI=umr.dll\r\n"
                 "UIModuleI64=ui.dll\r\n");
        log = machine.root() / "preview.log";
        setenv("VKR_PREVIEW_LOG", log.c_str(), 1);
        // Variables outlive a test in the same process, so what an earlier one set is cleared
        // before it can steer this run.
        unsetenv("VKR_PANE_AT_END");
        unsetenv("VKR_PANE_NO_FRAME");
        unsetenv("VKR_JCP_SCRIPT");
    }
    // finish resets pi, so there is something to do here only when a test did not get that far; a
    // child still running is then stopped before its handles are closed.
    void TearDown() override {
        if (pi.hProcess) {
            if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0)
                TerminateProcess(pi.hProcess, 1);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
    }
    // Replaces the whole file, so a test that calls it again also drops the keys written by SetUp.
    void dataFile(const std::string& keys) {
        std::ofstream(dir / "model.vif") << "[VersionInformation]\r\nDriverName=VK-R2200\r\n"
                                         << "[User Mode Printer Driver Information]\r\n"
                                         << keys;
    }
    void start(uint32_t flags, const char* program = "Previewhost",
               const std::u16string& job = PreviewJobName(kJobId)) {
        ASSERT_TRUE(StartPreviewhost(
            program,
            job + u"," + kProgramDataFile + u",Labels," + vkr::toUtf16(std::to_string(flags)) + u",1", &pi));
    }
    DWORD finish() { return FinishPreviewhost(&pi); }
    // A whole run of the program with the window flag; its exit code.
    DWORD run(const char* program, const std::u16string& job) {
        start(2, program, job);
        return finish();
    }
    Lines lines(const std::string& prefix = "") const { return LogLines(log, prefix); }
    // The log is the sign of how far the child has come, so it is read again every 10 ms, at most
    // 3000 times or about 30 seconds.
    void waitFor(const std::string& prefix) const {
        for (int i = 0; i < 3000 && lines(prefix).empty(); ++i)
            Sleep(10);
        ASSERT_FALSE(lines(prefix).empty()) << prefix;
    }
    // One character is made from n, so page numbers go from 0 to 9: 3 gives C:\spool\3.spl. The
    // file is written to the machine's disk, while the returned path is the Windows one that goes
    // into the page item.
    std::u16string page(int n) {
        std::u16string path = u"C:\\spool\\" + std::u16string(1, char16_t(u'0' + n)) + u".spl";
        std::ofstream(machine.path(path)) << "page";
        return path;
    }
    void layout(int32_t perSheet) {
        alignas(8) PreviewPageHeader h{};
        h.size = sizeof h;
        h.pagesPerSheet = perSheet;
        ASSERT_TRUE(creator.AddHeader(h));
    }

    vkr::testing::Machine machine;
    std::filesystem::path dir, log;
    PROCESS_INFORMATION pi{};
    PreviewJobCreator creator{PreviewFullName(PreviewJobName(kJobId), false)};
};

TEST_F(Program, WithoutTheWindowFlagItAttachesAndEnds) {
    ASSERT_TRUE(creator.ok());
    start(0);
    EXPECT_EQ(0u, finish());
    EXPECT_TRUE(lines().empty()); // neither Previewpane nor the job engine loaded
    // The running marker went with the program.
    HANDLE marker = OpenMutexW(SYNCHRONIZE, FALSE,
                               (PreviewFullName(PreviewJobName(kJobId), false) + kRunningSuffix).c_str());
    EXPECT_EQ(nullptr, marker);
    if (marker)
        CloseHandle(marker);
}

// Uses no fixture, because that would create the shared memory of this very job. With the window
// flag set and neither the job nor further companions in place, the program still has to end by
// itself with 0.
TEST(ProgramWithoutJob, EndsWhenTheSpoolerNoLongerKnowsTheJob) {
    vkr::testing::Machine machine;
    auto dir = machine.path(kProgramDriverFolder);
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(vkr::testing::outDir() / "Drvaid.so", dir / "drvaid.so");
    std::ofstream(dir / "model.vif") << "[User Mode Printer Driver Information]\r\nOXAUDF0164=drvaid.dll\r\n";
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(StartPreviewhost("Previewhost",
                                 PreviewJobName(kJobId) + u"," + kProgramDataFile + u",Gone,2,1", &pi));
    EXPECT_EQ(0u, FinishPreviewhost(&pi));
}

TEST_F(Program, FeedsTheFrameAsSheetsCompleteAndAnnouncesTheEnd) {
    struct Case {
        const char* name;
        std::vector<int32_t> perSheet; // one page header each
        std::vector<bool> newLayout;   // one page item each
        // One character per analysis call: 1 says that the call completed a sheet, 0 that the
        // sheet is still filling.
        const char* script;            // the analyses' answers, in call order
        Lines pages, analyses;
    };
    // At 2-up the answers 010101 complete sheets on pages 2 and 4 and on the closing call with
    // null, which flushes the lone fifth page, giving counts 1, 2 and 3. At -4 a completed page
    // counts as four, so two items lead to 4 and then 8. In the last row the new layout arrives
    // while page 1 waits, so layout 1 is flushed with null before 2.spl goes to layout 2. The pair
    // -1 -1 closes each list.
    const Case cases[] = {
        {"2-up, 5 pages",
         {2},
         {true, false, false, false, false},
         "010101",
         {"pages 1 0", "pages 2 0", "pages 3 0", "pages -1 -1"},
         {"analyze 1 C:\\spool\\1.spl", "analyze 1 C:\\spool\\2.spl", "analyze 1 C:\\spool\\3.spl",
          "analyze 1 C:\\spool\\4.spl", "analyze 1 C:\\spool\\5.spl", "analyze 1 null"}},
        {"one page over four sheets",
         {-4},
         {true, false},
         "11",
         {"pages 1 0", "pages 2 0", "pages 3 0", "pages 4 0", "pages 5 0", "pages 6 0", "pages 7 0",
          "pages 8 0", "pages -1 -1"},
         {"analyze 1 C:\\spool\\1.spl", "analyze 1 C:\\spool\\2.spl"}},
        {"a new layout with a page pending",
         {2, 1},
         {true, true},
         "011",
         {"pages 1 0", "pages 2 0", "pages -1 -1"},
         {"analyze 1 C:\\spool\\1.spl", "analyze 1 null", "analyze 2 C:\\spool\\2.spl"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(log);
        PreviewJobCreator job(PreviewFullName(PreviewJobName(kJobId + 1), false));
        for (int32_t v : c.perSheet) {
            alignas(8) PreviewPageHeader h{};
            h.size = sizeof h;
            h.pagesPerSheet = v;
            ASSERT_TRUE(job.AddHeader(h));
        }
        for (size_t i = 0; i < c.newLayout.size(); ++i)
            ASSERT_TRUE(job.AddPage(page(int(i) + 1), c.newLayout[i]));
        job.SetSpoolDone();
        setenv("VKR_JCP_SCRIPT", c.script, 1);
        // Has the double close the frame by itself, as no job state is written here that would end
        // the run.
        setenv("VKR_PANE_AT_END", "close", 1);
        EXPECT_EQ(0u, run("Previewhost", PreviewJobName(kJobId + 1)));
        EXPECT_EQ(c.pages, lines("pages"));
        EXPECT_EQ(c.analyses, lines("analyze"));
        // Every layout's handle is released at the end, the init record carrying the module paths.
        EXPECT_EQ(lines("init").size(), lines("free").size());
        // Equal counts would hold for an empty log as well, and the comparison below needs a first
        // line.
        ASSERT_FALSE(lines("init").empty());
        EXPECT_EQ("init 1 " + vkr::toUtf8(std::u16string(kProgramDriverFolder)) + "umr.dll " +
                      vkr::toUtf8(std::u16string(kProgramDriverFolder)) + "ui.dll",
                  lines("init")[0]);
    }
}

TEST_F(Program, TheJobsEndClosesTheFrameOnce) {
    layout(1);
    ASSERT_TRUE(creator.AddPage(page(1), true));
    setenv("VKR_JCP_SCRIPT", "1", 1);
    start(2);
    // The page must be announced before the job state changes, or the frame might close first and
    // leave no pages line to compare.
    waitFor("pages 1 0");
    creator.SetJobState(3);
    EXPECT_EQ(0u, finish());
    EXPECT_EQ(Lines{"close"}, lines("close"));
    // The spool was not marked done, so no -1 -1 line may follow.
    EXPECT_EQ(Lines{"pages 1 0"}, lines("pages"));
}

// Without the job engine the frame runs but never hears of a page; the job's end still closes it.
TEST_F(Program, WithoutTheJobEngineNoPageIsAnnounced) {
    dataFile("OXAUDF0164=drvaid.dll\r\nPreviewUII=pane.dll\r\nUIRESModuleI64=uitexte.dll\r\n");
    layout(1);
    ASSERT_TRUE(creator.AddPage(page(1), true));
    creator.SetSpoolDone();
    start(2);
    // There will be no pages line to wait for, so the start of the pane marks that the program is
    // up.
    waitFor("start");
    creator.SetJobState(2);
    EXPECT_EQ(0u, finish());
    EXPECT_EQ(Lines{"close"}, lines("close"));
    EXPECT_TRUE(lines("pages").empty());
    EXPECT_TRUE(lines("init").empty());
}

TEST_F(Program, PrintCancelAndAbandonReachTheJob) {
    const HKEY root = HKEY_LOCAL_MACHINE;
    const std::u16string key = u"SOFTWARE\\ORVEX\\PRINTER\\Labels";
    struct Case {
        const char* mode;
        uint8_t decision; // byte 12
        bool entryRemoved;
    };
    // Cancel and abandon leave the same 2 in the control block; what sets them apart is the job's
    // value under the printer's registry key, which abandon removes.
    for (const Case& c : {Case{"print", 1, false}, Case{"cancel", 2, false}, Case{"abandon", 2, true}}) {
        SCOPED_TRACE(c.mode);
        std::filesystem::remove(log);
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
        DWORD one = 1;
        const std::u16string entry = PreviewJobName(kJobId + 2);
        RegSetValueExW(k, entry.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
        PreviewJobCreator job(PreviewFullName(entry, false));
        alignas(8) PreviewPageHeader h{};
        h.size = sizeof h;
        h.pagesPerSheet = 1;
        ASSERT_TRUE(job.AddHeader(h));
        ASSERT_TRUE(job.AddPage(page(1), true));
        job.SetSpoolDone();
        setenv("VKR_JCP_SCRIPT", "1", 1);
        setenv("VKR_PANE_AT_END", c.mode, 1);
        EXPECT_EQ(0u, run("Previewhost", entry));
        EXPECT_EQ(c.decision, job.Read().previewState);
        const bool present =
            RegQueryValueExW(k, entry.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        EXPECT_EQ(!c.entryRemoved, present);
        RegCloseKey(k);
        if (c.entryRemoved) {
            EXPECT_EQ(Lines{"abandon 1"}, lines("abandon"));
            EXPECT_EQ(1u, lines("free").size()); // released once, by the abandon
        }
    }
}

// Which companions each build resolves: the 32-bit one reads the keys without the "64" suffix.
TEST_F(Program, EachBuildResolvesItsOwnKeys) {
    // Both builds read the same file, and it holds different modules for the two, so a build that
    // took the other's key would show in the frame line.
    dataFile("OXAUDF0164=drvaid.dll\r\nOXAUDF01=drvaid.dll\r\nPreviewUII=pane.dll\r\n"
             "UIRESModuleI64=uitexte.dll\r\nUIRESModuleI=uitextj.dll\r\n");
    struct Case {
        const char* program;
        std::string resource;
    };
    const std::string folder = vkr::toUtf8(std::u16string(kProgramDriverFolder));
    for (const Case& c : {Case{"Previewhost", folder + "uitexte.dll"}, Case{"Previewhost32", ""}}) {
        SCOPED_TRACE(c.program);
        std::filesystem::remove(log);
        // Keeps the double from opening a frame, so the run ends although this job has no pages
        // and no end.
        setenv("VKR_PANE_NO_FRAME", "1", 1);
        EXPECT_EQ(0u, run(c.program, PreviewJobName(kJobId)));
        // The 32-bit build's UIRESModuleI names a Japanese module: its second key, missing, is taken.
        EXPECT_EQ(Lines{"frame 1 " + c.resource + " []"}, lines("frame"));
    }
}

TEST_F(Program, CompanionPathsFromTheDataFile) {
    const std::u16string folder = kProgramDriverFolder;
    // The registry helper works through this library, so it stays loaded until the last call that
    // takes the helper.
    HMODULE drvaid = LoadLibraryW((folder + u"drvaid.dll").c_str());
    ASSERT_TRUE(drvaid);
    const DrvaidRegistry registry(drvaid);
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ORVEX\\PRINTER\\VK-R2200", 0,
                                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    const std::u16string files = u"C:\\ProgramData\\Orvex";
    RegSetValueExW(k, u"OXFilesPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(files.c_str()),
                   DWORD((files.size() + 1) * 2));
    RegCloseKey(k);
    const std::string common = "OXAUDF0164=drvaid.dll\r\nHelpFile=help.chm\r\nHelpFileS=helps.chm\r\n"
                               "StampResourceModule64=stamp.dll\r\nWatFileI=sub.wat\r\n";
    struct Case {
        const char* name;
        std::string keys;
        std::u16string uiResource, help, stamp, watermark, preview;
    };
    const Case cases[] = {
        {"same language",
         "UIRESModuleI64=uitexte.dll\r\nUIRES2ModuleI64=uitextj.dll\r\nStampSpec=x\\2.ini\r\nPreviewUII=pane."
         "dll\r\n",
         folder + u"uitexte.dll", folder + u"help.chm", folder + u"stamp.dll", files + u"\\sub.wat",
         folder + u"pane.dll"},
        {"another language",
         "UIRESModuleI64=uitextj.dll\r\nUIRES2ModuleI64=uitexte.dll\r\nStampSpec=3.ini\r\nPreviewUII=pane."
         "dll\r\n",
         folder + u"uitexte.dll", folder + u"helps.chm", u"", files + u"\\sub.wat", folder + u"pane.dll"},
        {"no resource file: English", "UIRESModuleI64=none.dll\r\nStampSpec=02\r\nPreviewUII=pane.dll\r\n",
         folder + u"none.dll", folder + u"help.chm", folder + u"stamp.dll", files + u"\\sub.wat",
         folder + u"pane.dll"},
        {"values that lead elsewhere count as missing",
         "UIRESModuleI64=uitextj.dll\r\nUIRES2ModuleI64=C:\\x.dll\r\nStampSpec=2\r\nPreviewUII=..\\pane."
         "dll\r\n",
         u"", folder + u"helps.chm", folder + u"stamp.dll", files + u"\\sub.wat", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dataFile(common + c.keys);
        const PreviewModulePaths m = ReadPreviewModulePaths(kProgramDataFile, &registry);
        EXPECT_EQ(c.uiResource, m.uiResource);
        EXPECT_EQ(c.help, m.helpFile);
        EXPECT_EQ(c.stamp, m.stampResource);
        EXPECT_EQ(c.watermark, m.watermarkFile);
        EXPECT_EQ(c.preview, m.previewLibrary);
        EXPECT_EQ(folder + u"drvaid.dll", m.drvaid);
    }
    // Without the driver's registry folder the watermark file has no folder; a data file outside the
    // driver folder names nothing.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ORVEX\\PRINTER\\VK-R2200");
    EXPECT_EQ(u"\\sub.wat", ReadPreviewModulePaths(kProgramDataFile, &registry).watermarkFile);
    // The same contents in another place, so an empty result can come just from where the file
    // lies.
    std::filesystem::copy_file(dir / "model.vif", machine.path(u"C:\\model.vif"));
    EXPECT_EQ(u"", ReadPreviewModulePaths(u"C:\\model.vif", &registry).drvaid);
    // This spelling leads back to the driver folder and is refused all the same, because of the ..
    // in it.
    EXPECT_EQ(u"", ReadPreviewModulePaths(folder + u"..\\3\\model.vif", &registry).drvaid);
    FreeLibrary(drvaid);
    // The keys Previewhost reads from the driver's table: 96 of them, none above 112.
    int keys = 0;
    // A bool adds as 0 or 1. Numbers up to 299 are tried, so a key above 112 would raise the
    // count.
    for (uint16_t n = 0; n < 300; ++n)
        keys += IsPreviewhostModuleKey(n);
    EXPECT_EQ(96, keys);
    EXPECT_FALSE(IsPreviewhostModuleKey(3));
    EXPECT_TRUE(IsPreviewhostModuleKey(112));
}

} // namespace

// The real preview window in the program: the frame reads the job's first page header through the host
// and, as this job engine has no page data for it, ends the preview printing the job.
TEST(ProgramWithPreviewWindow, UnreadablePagesEndThePreviewPrinting) {
    vkr::testing::Machine machine;
    const auto dir = machine.path(kProgramDriverFolder);
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(machine.path(u"C:\\spool"));
    // Previewpane.so takes the place of the double, so there is no log to read here; the outcome
    // is taken from the control block.
    for (auto [from, to] : {std::pair{"Drvaid.so", "drvaid.so"},
                            {"Previewpane.so", "pane.so"},
                            {"JcpDouble.so", "jcp.so"},
                            {"UitextE.so", "uitexte.so"},
                            {"Uipictures.so", "stamp.so"}})
        std::filesystem::copy_file(vkr::testing::outDir() / from, dir / to);
    std::ofstream(dir / "model.vif") << "[User Mode Printer Driver Information]\r\nOXAUDF0164=drvaid.dll\r\n"
                                     << "PreviewUII=pane.dll\r\nPrePrnJobConI=jcp.dll\r\n"
                                     << "UIRESModuleI64=uitexte.dll\r\nUIRES2ModuleI64=uitexte.dll\r\n"
                                     << "StampSpec=2.ini\r\nStampResourceModule64=stamp.dll\r\n";
    setenv("VKR_JCP_SCRIPT", "1", 1);
    PreviewJobCreator job(PreviewFullName(PreviewJobName(kJobId + 3), false));
    alignas(8) PreviewPageHeader h{};
    h.size = sizeof h;
    h.pagesPerSheet = 1;
    h.resolution = 360;
    ASSERT_TRUE(job.AddHeader(h));
    std::ofstream(machine.path(u"C:\\spool\\1.spl")) << "page";
    ASSERT_TRUE(job.AddPage(u"C:\\spool\\1.spl", true));
    job.SetSpoolDone();
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(StartPreviewhost("Previewhost",
                                 PreviewJobName(kJobId + 3) + u"," + kProgramDataFile + u",Labels,2,1", &pi));
    EXPECT_EQ(0u, FinishPreviewhost(&pi));
    // 1 is the print decision, as in the print row above, here reached without anyone choosing.
    EXPECT_EQ(1u, job.Read().previewState);
    unsetenv("VKR_JCP_SCRIPT");
}
