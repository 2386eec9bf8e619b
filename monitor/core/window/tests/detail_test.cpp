// The status window's life and its status evaluation, with the printer's replies made by the emulator.
#include "detail_fixture.h"

using namespace detailtest;

namespace {

// Suspend is the way these tests end a window from outside. DoModal must then return 2, and the
// map entry that kept this printer for the window must be gone, which a fresh registration for the
// same printer and port proves.
TEST_F(DetailWindow, SuspendEndsWithQuitCodeTwoAndLeavesNoMapEntry) {
    Running& w = open(WLN_DLGTYPE_DETAIL);
    ASSERT_NE(w.window, nullptr);
    int type = 0;
    // The view belongs to the window's thread, so its members are read there and copied out. The
    // reference captures are fine because onWindow waits until the probe has run.
    onWindow(w, [&](TestDetail& d) { type = d.m_view.m_dialogType; });
    EXPECT_EQ(type, WLN_DLGTYPE_DETAIL);
    EXPECT_EQ(target->QueryDword(u"Timer", 0), 10u); // the local interval of string 1340
    EXPECT_TRUE(robot::text(w.window).ends_with(u" : Sim")) << vkr::toUtf8(robot::text(w.window));
    SendMessageW(w.window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
    EXPECT_EQ(ended(w), 2);
    EXPECT_FALSE(IsWindow(w.window));
    // The printer's entry is free again: a new registration succeeds.
    HWND existing = nullptr;
    HANDLE map = nullptr;
    // Here 0 means that the caller's handle was registered, while 1 would mean that another window
    // holds the entry. The handle 0x1234 is made up, so its registration has to be cleared again
    // before the map is closed.
    EXPECT_EQ(MultiExecuteCheck(u"Sim", port, 1, HWND(uintptr_t(0x1234)), &existing, &map), 0);
    ClearMapPrinter(map, u"Sim", port, 1);
    if (map)
        CloseHandle(map);
}

TEST_F(DetailWindow, WithoutTheDriverKeyThereIsNoWindow) {
    // The key must be replaced before open, because DoModal starts on the new thread at once and
    // SetUp has already filled in the real one.
    BaseInfo().m_driverKey = u"";
    Running& w = open(WLN_DLGTYPE_DETAIL);
    // open stops waiting as soon as DoModal has returned and leaves the handle null. It only looks
    // at the result without taking it, so ended can still join the thread and fetch the 2.
    EXPECT_EQ(w.window, nullptr);
    EXPECT_EQ(ended(w), 2);
    auto boxes = robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"The printer driver's settings could not be found.");
    EXPECT_EQ(boxes[0].caption, u"Orvex Watchline 3");
}

// --- the status evaluation -----------------------------------------------------------------------

TEST_F(DetailWindow, TheGraceTimeShowsSearchingInsteadOfCommunicationErrors) {
    // The profile is shared by the whole process, so it is set before the window opens. SetUp puts
    // the default back for the next test.
    GetModelProfile().commErrDisableTime = 5000;
    Running& w = openQuiet(WLN_DLGTYPE_DETAIL);
    ASSERT_NE(w.window, nullptr);
    // The clock stops well inside the first second of the grace time.
    vkr::clock::setVirtual(true);
    EXPECT_EQ(after(w, WM_RESULT_BDSTCHANNEL, -5), kStatusSearching);
    // Less than 1000 ms had passed when the clock stopped, so 3900 more stays below the 5000 of
    // grace. The further 1100 make at least 5000, which ends it however early the clock was
    // stopped.
    vkr::clock::advance(3900);
    EXPECT_EQ(after(w, WM_RESULT_BDDEVICEID, -5), kStatusSearching);
    vkr::clock::advance(1100);
    BOOL shown = FALSE;
    // The window turns m_errorsShown on in its own time after the clock has moved, so the test
    // polls in real time, up to 500 times with 10 ms between. Each onWindow call returns before
    // the next sleep, which leaves the window's thread free to handle its messages.
    for (int i = 0; i < 500 && !shown; ++i) {
        onWindow(w, [&](TestDetail& d) { shown = d.m_errorsShown; });
        if (!shown)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(shown);
    EXPECT_EQ(after(w, WM_RESULT_BDSTCHANNEL, -5), kStatusCommError);
}

// The switch alone is not enough. The same result -5 gives kStatusCommError before the first
// successful status read and kStatusCommErrorShown after it, so the order of the calls is what is
// tested.
TEST_F(DetailWindow, TheProfileSwitchTurnsCommunicationErrorsInto22OnceAStatusWasRead) {
    ASSERT_TRUE(WritePrivateProfileStringW(model, u"EnableGetStatusErr", u"1", BaseInfo().m_profilePath));
    Running& w = openQuiet(WLN_DLGTYPE_DETAIL);
    ASSERT_NE(w.window, nullptr);
    EXPECT_EQ(after(w, WM_RESULT_BDSTCHANNEL, -5), kStatusCommError); // not read yet
    storeStatus("ready");
    // storeStatus only writes the reply to the registry. The window takes it up when it handles
    // WM_RESULT_BDSTATUS with a result of 1, so each stored preset needs such a message after it.
    int ready = after(w, WM_RESULT_BDSTATUS, 1);
    EXPECT_NE(ready, kStatusSearching);
    EXPECT_EQ(after(w, WM_RESULT_BDSTCHANNEL, -5), kStatusCommErrorShown);
    RegDeleteValueW(target->key(), u"Status");
    EXPECT_EQ(after(w, WM_RESULT_BDSTATUS, 1), kStatusCommErrorShown); // a missing reply is an error -1
}

// The paper-out status serves as a marker: a result that changes nothing leaves it standing. This
// way -2 and 0 from the status message can be told apart from -2 out of the two other messages,
// which replaces it.
TEST_F(DetailWindow, MinusTwoIsNothingFromTheStatusButAnotherModelFromTheChannel) {
    Running& w = openQuiet(WLN_DLGTYPE_DETAIL);
    ASSERT_NE(w.window, nullptr);
    storeStatus("paper-out");
    const int paperOut = after(w, WM_RESULT_BDSTATUS, 1);
    ASSERT_NE(paperOut, kStatusOtherModel);
    EXPECT_EQ(after(w, WM_RESULT_BDSTATUS, -2), paperOut);
    EXPECT_EQ(after(w, WM_RESULT_BDSTATUS, 0), paperOut);
    EXPECT_EQ(after(w, WM_RESULT_BDDEVICEID, -2), kStatusOtherModel);
    // Reading the stored reply again brings the marker back. Without this step the next check
    // would find kStatusOtherModel left over from the device ID message and prove nothing about
    // the channel message.
    EXPECT_EQ(after(w, WM_RESULT_BDSTATUS, 1), paperOut);
    EXPECT_EQ(after(w, WM_RESULT_BDSTCHANNEL, -2), kStatusOtherModel);
    // The result -3 gives kStatusCommErrorShown although this test does not write
    // EnableGetStatusErr, unlike -5, which depends on that switch.
    EXPECT_EQ(after(w, WM_RESULT_BDSTCHANNEL, -3), kStatusCommErrorShown);
}

// With the queue set to work offline, the errors -5 and -1 are shown as offline whichever of the
// three messages brings them. Only -3 in the last check outranks the offline state.
TEST_F(DetailWindow, AnOfflineQueueGives59) {
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Sim"), &h, &admin));
    DWORD needed = 0;
    // This first call has no buffer and is expected to fail; it is made only to learn the size in
    // needed.
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(GetPrinterW(h, 2, buffer.data(), needed, &needed));
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
    // Level 2 writes the whole set of printer properties, so the set just read is changed by one
    // bit and handed back. The strings it points to lie in the same buffer, which therefore has to
    // live until SetPrinterW is done.
    info->Attributes |= PRINTER_ATTRIBUTE_WORK_OFFLINE;
    ASSERT_TRUE(SetPrinterW(h, 2, buffer.data(), 0));
    ClosePrinter(h);
    Running& w = openQuiet(WLN_DLGTYPE_DETAIL);
    ASSERT_NE(w.window, nullptr);
    EXPECT_EQ(after(w, WM_RESULT_BDDEVICEID, -5), kStatusOffline);
    EXPECT_EQ(after(w, WM_RESULT_BDSTCHANNEL, -1), kStatusOffline);
    EXPECT_EQ(after(w, WM_RESULT_BDSTATUS, -1), kStatusOffline);
    EXPECT_EQ(after(w, WM_RESULT_BDDEVICEID, -3), kStatusCommErrorShown);
}

TEST_F(DetailWindow, TheWatchdogWithoutABackgroundMonitorShowsSearchingAndNeverCloses) {
    Running& w = openQuiet(WLN_DLGTYPE_POPUP);
    ASSERT_NE(w.window, nullptr);
    int status = -1;
    onWindow(w, [&](TestDetail& d) {
        // The first argument tells where the update comes from: 1 is the watchdog, 4 a status read
        // by the status thread. This fixture creates no monitor mapping, so the watchdog finds no
        // background monitor and may only fall back to searching.
        d.UpdateStatus(1, 0);
        status = real(d);
    });
    EXPECT_EQ(status, kStatusSearching);
    EXPECT_TRUE(IsWindow(w.window));
    // A ready printer read by the status thread closes the pop-up the system opened.
    storeStatus("ready");
    onWindow(w, [&](TestDetail& d) { d.UpdateStatus(4, 1); });
    EXPECT_EQ(ended(w), 2);
}

// The flag holds back status results only. A device ID message still gets through and sets
// kStatusOtherModel, and once the flag is off the next status message takes up the paper-out reply
// that was stored in the meantime.
TEST_F(DetailWindow, StatusResultsWaitWhileTroubleshooting) {
    Running& w = openQuiet(WLN_DLGTYPE_DETAIL);
    ASSERT_NE(w.window, nullptr);
    storeStatus("ready");
    const int ready = after(w, WM_RESULT_BDSTATUS, 1);
    storeStatus("paper-out");
    onWindow(w, [](TestDetail& d) { d.m_troubleshooting = TRUE; });
    EXPECT_EQ(after(w, WM_RESULT_BDSTATUS, 1), ready);
    EXPECT_EQ(after(w, WM_RESULT_BDDEVICEID, -2), kStatusOtherModel);
    onWindow(w, [](TestDetail& d) { d.m_troubleshooting = FALSE; });
    EXPECT_NE(after(w, WM_RESULT_BDSTATUS, 1), ready);
}

TEST_F(DetailWindow, TheLibraryWarningsShowOnceInOrder) {
    {
        // The block closes the key before the window opens. All three values are set at once, so
        // the order of the boxes comes from the window and not from the order in which the
        // failures happened.
        CRegistryKey common(HKEY_LOCAL_MACHINE, u"Software\\Orvex\\WLN3\\WLNCommon", TRUE, KEY_ALL_ACCESS);
        ASSERT_TRUE(common.IsOpen());
        for (const WCHAR* name : {u"RST_FREPLACE", u"ERR_BDAPIINUSE", u"ERR_OTHERS"})
            common.SetDword(name, 1);
    }
    Running& w = openQuiet(WLN_DLGTYPE_DETAIL);
    ASSERT_NE(w.window, nullptr);
    // Boxes from the opening are dropped, so that the list holds just what the two failed results
    // below bring up.
    robot::clearMessageBoxes();
    after(w, WM_RESULT_BDDEVICEID, -1);
    // The second failure must add no box: three warnings after the first result are still three
    // after this one.
    after(w, WM_RESULT_BDSTCHANNEL, -1);
    auto boxes = robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, u"The ink cartridge is being replaced. Monitoring ends.");
    EXPECT_EQ(boxes[1].text, u"The printer is in use by another program. Monitoring ends.");
    EXPECT_EQ(boxes[2].text, u"A printing system error occurred. Monitoring ends.");
}

// --- the window's life ---------------------------------------------------------------------------

TEST_F(DetailWindow, ASecondStartHandsOverByItsViewType) {
    Running& first = open(WLN_DLGTYPE_DETAIL);
    ASSERT_NE(first.window, nullptr);
    // The second start finds the first window's map entry, passes its request on and ends with 2.
    // A pop-up start sends WM_RESUMEMONITOR and a details start WM_USERDETAIL, so the first
    // window's list shows which kind arrived and in which order.
    Running& popup = open(WLN_DLGTYPE_POPUP);
    EXPECT_EQ(ended(popup), 2);
    std::vector<UINT> received;
    onWindow(first, [&](TestDetail& d) { received = d.received; });
    EXPECT_EQ(received, std::vector<UINT>{WM_RESUMEMONITOR});
    EXPECT_EQ(GetForegroundWindow(), first.window);
    Running& detail = open(WLN_DLGTYPE_DETAIL);
    EXPECT_EQ(ended(detail), 2);
    // The message may reach the first window after the second DoModal has returned, so the list is
    // copied again until it has two entries or about five seconds have passed.
    for (int i = 0; i < 500 && received.size() < 2; ++i) {
        onWindow(first, [&](TestDetail& d) { received = d.received; });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(received, (std::vector<UINT>{WM_RESUMEMONITOR, WM_USERDETAIL}));
    // The other windows left the first one's entry alone.
    HWND existing = nullptr;
    HANDLE map = nullptr;
    // The answer 1 comes with the handle of the window that holds the entry, and the made-up
    // handle is not registered. So only the mapping handle is closed here and no entry is cleared.
    EXPECT_EQ(MultiExecuteCheck(u"Sim", port, 1, HWND(uintptr_t(0x1234)), &existing, &map), 1);
    EXPECT_EQ(existing, first.window);
    if (map)
        CloseHandle(map);
    // Its own end frees it.
    SendMessageW(first.window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
    EXPECT_EQ(ended(first), 2);
    // The old handle has just been closed. Setting it to null keeps the last check from closing it
    // a second time should the call below leave map untouched.
    map = nullptr;
    EXPECT_EQ(MultiExecuteCheck(u"Sim", port, 1, HWND(uintptr_t(0x1234)), &existing, &map), 0);
    ClearMapPrinter(map, u"Sim", port, 1);
    if (map)
        CloseHandle(map);
}

TEST_F(DetailWindow, AProgressStartHandsItsJobToTheRunningWindow) {
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Sim"), &h, &admin));
    // The queue is paused so that the job stays in it; otherwise it could be printed and gone
    // before the windows look for it.
    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
    DOC_INFO_1W doc{const_cast<LPWSTR>(u"labels"), nullptr, const_cast<LPWSTR>(u"RAW")};
    const DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
    EndDocPrinter(h);
    ClosePrinter(h);
    ASSERT_NE(job, 0u);
    Running& first = open(WLN_DLGTYPE_DETAIL);
    ASSERT_NE(first.window, nullptr);
    int count = -1;
    onWindow(first, [&](TestDetail& d) { count = d.m_meter.GetJobCount(); });
    // The job is already in the queue at this point, yet a window opened for the details counts
    // none. The later 1 can therefore only come from the block.
    EXPECT_EQ(count, 0);
    std::u16string id = vkr::toUtf16(std::to_string(job));
    // The second window's thread is given a pointer into this block, so the block has to stay
    // alive until ended has joined that thread.
    std::vector<BYTE> block = JobBlock(0, id.c_str());
    Running& second = open(WLN_DLGTYPE_PROGRESS, block);
    EXPECT_EQ(ended(second), 2);
    onWindow(first, [&](TestDetail& d) { count = d.m_meter.GetJobCount(); });
    EXPECT_EQ(count, 1);
}

TEST_F(DetailWindow, ABlockWithTheFlagByte8ChangesNothing) {
    Running& w = open(WLN_DLGTYPE_PROGRESS);
    ASSERT_NE(w.window, nullptr);
    int type = 0, count = -1;
    std::vector<UINT> received;
    std::vector<BYTE> block = JobBlock(8, u"42");
    // DialogProc is called directly and returns only when the block has been handled, so the
    // structure and the bytes may be locals.
    onWindow(w, [&](TestDetail& d) {
        COPYDATASTRUCT data{0, DWORD(block.size()), block.data()};
        d.DialogProc(d.window(), WM_COPYDATA, 0, LPARAM(&data));
        type = d.m_view.m_dialogType, count = d.m_meter.GetJobCount(), received = d.received;
    });
    // A progress window without a job starts as the hidden type, so this is the state from before
    // the block. Job 42 was not added either, as the count of 0 shows.
    EXPECT_EQ(type, WLN_DLGTYPE_HIDEPROGRESS);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(received.empty());
    // Without the flag and without a job the block asks for the details.
    block = JobBlock(0, u"0");
    onWindow(w, [&](TestDetail& d) {
        COPYDATASTRUCT data{0, DWORD(block.size()), block.data()};
        d.DialogProc(d.window(), WM_COPYDATA, 0, LPARAM(&data));
        type = d.m_view.m_dialogType, received = d.received;
    });
    // The list is copied right after DialogProc returns, before the message loop runs again. So
    // the window must handle WM_USERDETAIL within the copy message itself.
    EXPECT_EQ(received, std::vector<UINT>{WM_USERDETAIL});
    EXPECT_EQ(type, WLN_DLGTYPE_DETAIL);
}

// The parser is tested without a window. A request of 3 means that both job and option were found,
// 2 that only the option was. The same r is used throughout, so each 2 also shows that an earlier
// 3 is not left behind.
TEST(CopyDataRequestTest, ReadsOnlyInsideTheBlock) {
    CopyDataRequest r;
    std::vector<BYTE> block = JobBlock(0, u"42", u"3");
    ASSERT_TRUE(ParseCopyDataRequest(block.data(), block.size(), r));
    EXPECT_EQ(r.request, 3);
    EXPECT_EQ(r.jobId, 42u);
    EXPECT_EQ(r.option, 3u);
    // A job id that overflows is no job.
    block = JobBlock(0, u"99999999999");
    ASSERT_TRUE(ParseCopyDataRequest(block.data(), block.size(), r));
    // The number 99999999999 does not fit into 32 bits. The block itself stays valid and its
    // option entry still counts, so the parser returns TRUE with a request of 2.
    EXPECT_EQ(r.request, 2);
    // An entry that reaches past the total is skipped.
    block = JobBlock(0, u"42");
    // The first index entry starts at byte 24 and its length field at byte 28. The length grows
    // from 4 to 255, so the text would run from 60 to 315, far past the total of 66, while the
    // option at 64 to 66 stays readable.
    block[24 + 4] = 0xFF;
    ASSERT_TRUE(ParseCopyDataRequest(block.data(), block.size(), r));
    EXPECT_EQ(r.request, 2);
    // Total size 0, or one beyond the bytes given, is no block.
    block = JobBlock(0, u"42");
    // The block states a total of 66 bytes but only 65 are offered, so it is refused as a whole.
    EXPECT_FALSE(ParseCopyDataRequest(block.data(), block.size() - 1, r));
    std::fill(block.begin(), block.begin() + 4, 0);
    EXPECT_FALSE(ParseCopyDataRequest(block.data(), block.size(), r));
}

TEST_F(DetailWindow, AnUnsetPopUpPositionTakesTheFallbackAndIsWrittenBack) {
    Running& w = open(WLN_DLGTYPE_POPUP);
    ASSERT_NE(w.window, nullptr);
    RECT r{};
    onWindow(w, [&](TestDetail& d) { GetWindowRect(d.window(), &r); });
    const int width = r.right - r.left, height = r.bottom - r.top;
    const int areaWidth = GetSystemMetrics(SM_CXFULLSCREEN);
    // SM_CYFULLSCREEN leaves out the caption of a maximized window, so its height is added to get
    // the full area. The window is centred in it with whole numbers: 1024 wide and a window of 401
    // give a left edge of 311.
    const int areaHeight = GetSystemMetrics(SM_CYFULLSCREEN) + GetSystemMetrics(SM_CYCAPTION);
    EXPECT_EQ(r.left, (areaWidth - width) / 2);
    EXPECT_EQ(r.top, (areaHeight - height) / 2);
    // The registry holds the position as a DWORD; the cast back to int lets a negative coordinate
    // compare correctly.
    EXPECT_EQ(int(target->QueryDword(u"PopupPOSX", 0)), r.left);
    EXPECT_EQ(int(target->QueryDword(u"PopupPOSY", 0)), r.top);
}

TEST_F(DetailWindow, CloseEndsOnlyWhileTheMenuOffersIt) {
    Running& w = open(WLN_DLGTYPE_DETAIL);
    ASSERT_NE(w.window, nullptr);
    // The state of the Close item in the system menu decides whether WM_CLOSE is obeyed.
    // SendMessageW returns after the message was handled, so the IsWindow check that follows needs
    // no waiting.
    onWindow(w, [](TestDetail& d) { EnableMenuItem(GetSystemMenu(d.window(), FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED); });
    SendMessageW(w.window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(w.window));
    onWindow(w, [](TestDetail& d) { EnableMenuItem(GetSystemMenu(d.window(), FALSE), SC_CLOSE, MF_BYCOMMAND | MF_ENABLED); });
    SendMessageW(w.window, WM_CLOSE, 0, 0);
    EXPECT_EQ(ended(w), 2);
}

// --- the job record's end ------------------------------------------------------------------------

// A ready printer prints a job, then the meter has none: the record is shown finished.
void showEndedJob(TestDetail& d) {
    JobProgressRecord job{};
    // Job 7 stands at 40 when it ends. Progress value 0 must rise to 100 when the job is shown as
    // finished, which the first test below checks.
    job.windowsJobId = 7, job.option = 1, job.progress[0] = 40, job.progress[1] = 100;
    d.m_progress.info.SetProgressData(job);
    // These two fields make the window believe that it has been following job 7, without a real
    // job in the queue.
    d.m_progress.jobFollowed = TRUE;
    d.m_progress.lastJobId = 7;
    // The ready status comes while the job still counts as followed. The report without a job
    // comes second and turns the record to finished; both callers then still find the progress
    // type.
    d.UpdateStatus(4, 1);
    d.OnProgressIFStatus(0, 0);
}

TEST_F(DetailWindow, AJobEndingInAWindowTheSystemOpenedShowsFinishedThenCloses) {
    storeStatus("ready");
    Running& w = openQuiet(WLN_DLGTYPE_PROGRESS);
    ASSERT_NE(w.window, nullptr);
    // A short-lived meter elsewhere in the process does not stop this window's progress display.
    {
        CProgressMeter other;
        ASSERT_EQ(other.Initialize(u"Sim", port), 1);
        other.Destroy();
    }
    BOOL finished = FALSE, timerOn = FALSE;
    DWORD shown = 0;
    int type = 0;
    // All values are taken within the same call that ends the job. The timer that clears the
    // record runs on this thread, so it cannot get in between.
    onWindow(w, [&](TestDetail& d) {
        showEndedJob(d);
        finished = d.m_progress.jobFinished, timerOn = d.m_progressTimerOn;
        shown = d.m_progress.info.m_record.progress[0], type = d.m_view.m_dialogType;
    });
    EXPECT_TRUE(finished);
    EXPECT_TRUE(timerOn);
    EXPECT_EQ(shown, 100u);
    EXPECT_EQ(type, WLN_DLGTYPE_PROGRESS);
    // A second later the record is cleared and the ready printer closes the window.
    EXPECT_EQ(ended(w), 2);
}

TEST_F(DetailWindow, AJobEndingInAWindowTheUserOpenedTurnsToTheDetails) {
    storeStatus("ready");
    Running& w = openQuiet(WLN_DLGTYPE_DETAIL);
    ASSERT_NE(w.window, nullptr);
    int type = 0;
    onWindow(w, [&](TestDetail& d) {
        showEndedJob(d);
        type = d.m_view.m_dialogType;
    });
    EXPECT_EQ(type, WLN_DLGTYPE_PROGRESS);
    BOOL timerOn = TRUE;
    // Both conditions have to be met, as the window turns to the details only after the timer has
    // cleared the finished record. Unlike the window the system opened, this one stays open.
    for (int i = 0; i < 500 && (timerOn || type != WLN_DLGTYPE_DETAIL); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        onWindow(w, [&](TestDetail& d) { timerOn = d.m_progressTimerOn, type = d.m_view.m_dialogType; });
    }
    EXPECT_EQ(type, WLN_DLGTYPE_DETAIL);
    EXPECT_TRUE(IsWindow(w.window));
}

// --- with the background monitor running ---------------------------------------------------------

class DetailWithMonitor : public DetailWindow {
protected:
    // The base comes first because it sets up the simulated machine and the printer. The mapping
    // has to exist before a test opens its window, since the status thread looks for it.
    void SetUp() override {
        DetailWindow::SetUp();
        // The background monitor's mapping as Watchloop makes it: the full 64-bit handle of its window.
        monitor = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, u"O_WLNS_Sim");
        ASSERT_NE(monitor, nullptr);
        if (void* view = MapViewOfFile(monitor, FILE_MAP_ALL_ACCESS, 0, 0, 8)) {
            // The value needs more than 32 bits, so a handle cut to 32 bits would not match it.
            const uint64_t handle = 0x123456789ABCull;
            std::memcpy(view, &handle, 8);
            UnmapViewOfFile(view);
        }
    }
    // The base closes the windows first, so the mapping outlives their threads and no window sees
    // the monitor end during the clean-up.
    void TearDown() override {
        DetailWindow::TearDown();
        CloseHandle(monitor);
    }
    // A window whose status thread has seen the monitor and then stopped.
    Running& openSeen() {
        Running& w = open(WLN_DLGTYPE_DETAIL);
        int printing = 0;
        for (int i = 0; i < 1000 && w.window && !printing; ++i) {
            onWindow(w, [&](TestDetail& d) { printing = d.m_statusThread->m_printing.load(); });
            if (!printing)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // EXPECT is used because ASSERT returns without a value and cannot stand in a function
        // that returns a reference.
        EXPECT_EQ(printing, 1);
        // Once the thread has ended, m_printing keeps its 1 and nothing else changes it, so a test
        // can switch the monitor off and on by hand.
        if (w.window)
            onWindow(w, [](TestDetail& d) { d.m_statusThread->EndStatusThread(1); });
        return w;
    }
    // A log that does not exist yet counts as 0 lines, because the first getline fails. Tests
    // compare with a count taken beforehand, as opening the window may already have made a sound.
    size_t soundLines() {
        std::ifstream in(m.root() / "log" / "sound.log");
        size_t lines = 0;
        for (std::string line; std::getline(in, line);)
            ++lines;
        return lines;
    }
    HANDLE monitor = nullptr;
};

TEST_F(DetailWithMonitor, TheSameSimpleStatusSoundsOnce) {
    storeStatus("paper-out");
    Running& w = openSeen();
    ASSERT_NE(w.window, nullptr);
    bool player = false;
    size_t before = 0, once = 0, twice = 0, silent = 0, again = 0;
    onWindow(w, [&](TestDetail& d) {
        player = d.m_sound != nullptr;
        // Forgetting the last class makes the next update count as new, whatever sounded during
        // the opening. With n lines before, the counts go n+1, n+1, n+1, n+2: the repeat is
        // silent, so is the time without a monitor, and its return sounds again.
        d.m_lastSoundClass = -1;
        before = soundLines();
        d.UpdateStatus(4, 1);
        once = soundLines();
        d.UpdateStatus(4, 1);
        twice = soundLines();
        d.m_statusThread->m_printing = 0; // the monitor ended
        d.UpdateStatus(4, 1);
        silent = soundLines();
        d.m_statusThread->m_printing = 1;
        d.UpdateStatus(4, 1);
        again = soundLines();
    });
    ASSERT_TRUE(player);
    EXPECT_EQ(once, before + 1);
    EXPECT_EQ(twice, once);
    EXPECT_EQ(silent, once);
    EXPECT_EQ(again, once + 1);
}

// With the monitor present the watchdog goes by the ComStatus value: 3 gives the other model and 2
// gives searching. The second update also shows that the earlier result does not stick.
TEST_F(DetailWithMonitor, TheWatchdogReadsTheMonitorsCheck) {
    Running& w = openSeen();
    ASSERT_NE(w.window, nullptr);
    int status = 0;
    target->SetDword(u"ComStatus", 3); // another model on the port
    onWindow(w, [&](TestDetail& d) {
        d.UpdateStatus(1, 0);
        status = real(d);
    });
    EXPECT_EQ(status, kStatusOtherModel);
    target->SetDword(u"ComStatus", 2); // no answer yet
    onWindow(w, [&](TestDetail& d) {
        d.UpdateStatus(1, 0);
        status = real(d);
    });
    EXPECT_EQ(status, kStatusSearching);
}

// --- the signal lamp -----------------------------------------------------------------------------

TEST_F(DetailWindow, EachReadStatusAsksItsLampInOrder) {
    // The recording lamp library in place of the installed one.
    const std::u16string folder = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";
    std::filesystem::copy_file(vkr::testing::outDir() / "FakeLampctl.so", m.path(folder + u"FakeLampctl.dll"));
    // The profile entry under the model's section names the library to load. Both the entry and
    // the copied file are in place before the window opens.
    ASSERT_TRUE(WritePrivateProfileStringW(model, u"PATLITE", u"FakeLampctl.dll", (folder + u"Bdagent.dat").c_str()));
    Running& w = openQuiet(WLN_DLGTYPE_DETAIL);
    ASSERT_NE(w.window, nullptr);
    for (const char* preset : {"printing", "paper-out", "ready"}) {
        storeStatus(preset);
        after(w, WM_RESULT_BDSTATUS, 1);
    }
    auto lamps = [this] {
        std::ifstream in(m.root() / "log" / "fake_lampctl.log");
        std::vector<char> states;
        // Only lines that start with "call " count, and their last character is the lamp state.
        // The prefix also makes sure that back is never used on an empty line.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("call ", 0) == 0)
                states.push_back(line.back());
        return states;
    };
    // The lamp calls may be logged after the status message has returned, so the log is read again
    // until three calls are there or about ten seconds have passed.
    for (int i = 0; i < 1000 && lamps().size() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Real status 72 over a printing record is the decision table's case: no reply decodes to it.
    EXPECT_EQ(lamps(), (std::vector<char>{'2', '3', '1'}));
}

// --- the dialog type by status and jobs ----------------------------------------------------------

TEST_F(DetailWindow, HiddenWithWaitingJobsANewNoticePopsUpTheSameStaysHidden) {
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Sim"), &h, &admin));
    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
    DOC_INFO_1W doc{const_cast<LPWSTR>(u"labels"), nullptr, const_cast<LPWSTR>(u"RAW")};
    const DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
    EndDocPrinter(h);
    ClosePrinter(h);
    ASSERT_NE(job, 0u);
    Running& w = openQuiet(WLN_DLGTYPE_PROGRESS);
    ASSERT_NE(w.window, nullptr);
    // Stores a preset, lets the window evaluate it as a status read and returns the dialog type
    // that results. With hide set, the window is first put into the hidden type, as if the notice
    // had been dismissed.
    auto typeAfter = [&](const char* preset, bool hide) {
        storeStatus(preset);
        int type = 0;
        onWindow(w, [&](TestDetail& d) {
            if (hide)
                d.m_view.ChangeDialogType(WLN_DLGTYPE_HIDEPROGRESS);
            d.UpdateStatus(4, 1);
            type = d.m_view.m_dialogType;
        });
        return type;
    };
    SendMessageW(w.window, WM_USERADDJOB, job, 0); // a job without progress display: it only waits
    EXPECT_EQ(typeAfter("paper-out", false), WLN_DLGTYPE_POPUP);
    EXPECT_EQ(typeAfter("paper-out", false), WLN_DLGTYPE_POPUP);
    // The same notice as before does not bring the hidden window back, but cover-open in the next
    // line is a new one and does.
    EXPECT_EQ(typeAfter("paper-out", true), WLN_DLGTYPE_HIDEPROGRESS);
    EXPECT_EQ(typeAfter("cover-open", false), WLN_DLGTYPE_POPUP);
}

TEST_F(DetailWindow, AWindowTheSystemOpenedHidesWhileTheHelpWindowLives) {
    Running& w = openQuiet(WLN_DLGTYPE_POPUP);
    ASSERT_NE(w.window, nullptr);
    storeStatus("ready");
    int type = 0;
    onWindow(w, [&](TestDetail& d) {
        // A plain static window stands in for the help window. It is created inside the probe
        // because only the thread that made a window may destroy it.
        d.m_helpWindow = CreateWindowExW(0, u"Static", u"help", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        d.UpdateStatus(4, 1);
        type = d.m_view.m_dialogType;
        // m_helpWindow is not reset here and keeps the old handle. That the window closes further
        // down shows that a handle without a living window does not hold it open.
        DestroyWindow(d.m_helpWindow);
    });
    EXPECT_EQ(type, WLN_DLGTYPE_HIDEPROGRESS);
    EXPECT_TRUE(IsWindow(w.window));
    // Without it the ready printer closes the window.
    onWindow(w, [&](TestDetail& d) { d.UpdateStatus(4, 1); });
    EXPECT_EQ(ended(w), 2);
}

// --- the message table's own answers ------------------------------------------------------------

TEST_F(DetailWindow, TheMessageTableAnswers) {
    Running& w = open(WLN_DLGTYPE_PROGRESS);
    ASSERT_NE(w.window, nullptr);
    onWindow(w, [](TestDetail& d) {
        HWND self = d.window();
        EXPECT_EQ(d.DialogProc(self, WM_CTLCOLORSTATIC, 0, LPARAM(GetDlgItem(self, 384))),
                  INT_PTR(GetStockObject(WHITE_BRUSH)));
        EXPECT_EQ(d.DialogProc(self, WM_CTLCOLORSTATIC, 0, LPARAM(GetDlgItem(self, 388))), INT_PTR(d.m_messageBrush));
        EXPECT_NE(d.m_messageBrush, nullptr);
        EXPECT_EQ(d.DialogProc(self, WM_CTLCOLORSTATIC, 0, LPARAM(GetDlgItem(self, 377))), 0);
        EXPECT_EQ(d.DialogProc(self, WM_CTLCOLORDLG, 0, LPARAM(self)), INT_PTR(GetStockObject(WHITE_BRUSH)));
        // The rectangle is only 5 by 2, so the checks below show that WM_MOVING puts the view's
        // own width and height back.
        RECT r{10, 20, 15, 22};
        EXPECT_EQ(d.DialogProc(self, WM_MOVING, 0, LPARAM(&r)), 1);
        EXPECT_EQ(r.right - r.left, d.m_view.m_dialogWidth);
        EXPECT_EQ(r.bottom - r.top, d.m_view.m_dialogHeight);
        // Message 561 begins a move and 562 ends it, as m_moving shows.
        EXPECT_EQ(d.DialogProc(self, 561, 0, 0), 1);
        EXPECT_TRUE(d.m_moving);
        EXPECT_EQ(d.DialogProc(self, 562, 0, 0), 1);
        EXPECT_FALSE(d.m_moving);
        EXPECT_EQ(d.DialogProc(self, WM_ACTIVATE, 0, 0), 1);
        // Only a suspend ends the window; another power event is just answered with 1.
        EXPECT_EQ(d.DialogProc(self, WM_POWERBROADCAST, 7, 0), 1);
        // The hidden progress type turns a show into a hide.
        ASSERT_EQ(d.m_view.m_dialogType, WLN_DLGTYPE_HIDEPROGRESS);
        WINDOWPOS pos{};
        pos.hwnd = self;
        // SWP_NOMOVE must survive, as only the show flag is exchanged for the hide flag.
        pos.flags = SWP_NOMOVE | SWP_SHOWWINDOW;
        EXPECT_EQ(d.DialogProc(self, WM_WINDOWPOSCHANGING, 0, LPARAM(&pos)), 0);
        EXPECT_EQ(pos.flags, UINT(SWP_NOMOVE | SWP_HIDEWINDOW));
        EXPECT_FALSE(IsWindowVisible(self));
        // The system menu follows restore and minimize; only the progress type may be minimized.
        HMENU menu = GetSystemMenu(self, FALSE);
        auto grayed = [menu](UINT item) { return (GetMenuState(menu, item, MF_BYCOMMAND) & MF_GRAYED) != 0; };
        EXPECT_EQ(d.DialogProc(self, WM_SIZE, 1, 0), 1);
        EXPECT_FALSE(grayed(SC_RESTORE));
        EXPECT_TRUE(grayed(SC_MINIMIZE));
        EXPECT_EQ(d.DialogProc(self, WM_SIZE, 0, 0), 1);
        EXPECT_TRUE(grayed(SC_RESTORE));
        EXPECT_TRUE(grayed(SC_MINIMIZE));
        // The type is set directly, without ChangeDialogType, so that only the answer to WM_SIZE
        // is tested. It is put back afterwards for the checks that follow.
        d.m_view.m_dialogType = WLN_DLGTYPE_PROGRESS;
        d.DialogProc(self, WM_SIZE, 0, 0);
        EXPECT_FALSE(grayed(SC_MINIMIZE));
        d.m_view.m_dialogType = WLN_DLGTYPE_HIDEPROGRESS;
        // The version item from string 1131.
        EXPECT_NE(GetMenuState(menu, kVersionMenuItem, MF_BYCOMMAND), UINT(-1));
        // GetMenuState returns -1 for an item the menu does not have, so this checks that Size was
        // removed and not just grayed.
        EXPECT_EQ(GetMenuState(menu, SC_SIZE, MF_BYCOMMAND), UINT(-1));
    });
}

TEST_F(DetailWindow, TheSessionsEndStopsEverythingButLeavesTheDialog) {
    Running& w = open(WLN_DLGTYPE_DETAIL);
    ASSERT_NE(w.window, nullptr);
    bool stopped = false;
    onWindow(w, [&](TestDetail& d) {
        EXPECT_EQ(d.DialogProc(d.window(), WM_ENDSESSION, 1, 0), 0);
        // The objects have to be gone as soon as WM_ENDSESSION returns, so they are checked in the
        // same call. The dialog itself stays and is ended by the suspend that TearDown sends.
        stopped = d.m_ending && !d.m_statusThread && !d.m_commandChannel && !d.m_resetChannel && !d.m_status;
    });
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(IsWindow(w.window));
    // Results that still arrive are ignored.
    EXPECT_EQ(after(w, WM_RESULT_BDDEVICEID, -2), -1);
    // The fixture's real gives -1 when m_status is null, so -1 shows that a late result neither
    // fails nor creates the status anew.
    EXPECT_EQ(after(w, WM_RESULT_BDSTATUS, 1), -1);
}

} // namespace
