/*
 * Checks the decisions behind the status window as tables and short sequences: which window type
 * follows the present one, which lamp a status lights, which status a result code gives, and how
 * the shown job progress moves on. No window, thread or clock takes part. The first three get
 * their whole input in one call. The progress tests carry a ProgressState from step to step, so
 * there the order of the calls is part of what is tested.
 */
#include "status_eval.h"

#include <gtest/gtest.h>

namespace {

enum Job { kReady, kPrinting, kWaiting };

// The type and the result share one numbering, as the case names show: 1 is the pop-up, 2 the
// detail window, 3 the progress window, 4 hidden.
struct WalkCase {
    const char* name;
    int type;
    bool notice;
    Job job;
    bool autoClose, sameStatus, helpWindow;
    int result; // 0 closes
};

// The job state becomes two inputs of ConditionCode, a printing flag and the number 2 or 0 for
// waiting, so kReady sets neither. A missing row gives -1, which no case expects, so a gap in the
// table fails under the case's name.
int walk(const WalkCase& c) {
    uint32_t code = ConditionCode(c.notice, c.job == kPrinting, c.job == kWaiting ? 2 : 0);
    int row = FindConditionRow({c.type, code, c.autoClose, c.sameStatus, c.helpWindow});
    return row < 0 ? -1 : ConditionTable[row].resultType;
}

TEST(ConditionTableTest, WalksToTheFirstFittingRow) {
    // The first two cases differ only in autoClose and give 0 and 2. For a hidden window with
    // waiting jobs and a notice, sameStatus turns the result from 1 to 4, while a pop-up in the
    // same situation stays at 1.
    const WalkCase cases[] = {
        {"job ended, opened by the system: close", 3, false, kReady, true, false, false, 0},
        {"job ended, opened by the user: detail", 3, false, kReady, false, false, false, 2},
        {"help window alive: hide instead of closing", 2, false, kReady, true, false, true, 4},
        {"help window alone does not hide", 2, false, kReady, false, false, true, 2},
        {"hidden with waiting jobs, notice: pop up", 4, true, kWaiting, true, false, false, 1},
        {"hidden, same real status: stays hidden", 4, true, kWaiting, true, true, false, 4},
        {"pop-up keeps popping on a notice with waiting jobs", 1, true, kWaiting, true, true, false, 1},
        {"hidden, waiting, no notice: stays hidden", 4, false, kWaiting, false, false, false, 4},
        {"detail, waiting, no notice, by the system: hide", 2, false, kWaiting, true, false, false, 4},
        {"detail, waiting, no notice, by the user: detail", 2, false, kWaiting, false, false, false, 2},
        {"progress, waiting, no notice, by the system: hide", 3, false, kWaiting, true, false, false, 4},
        {"printing without notice: progress", 4, false, kPrinting, true, false, false, 3},
        {"printing with a notice: pop-up", 4, true, kPrinting, true, true, false, 1},
        {"no job, a notice: detail", 4, true, kReady, true, false, false, 2},
        {"pop-up, waiting, notice, same status: still pop-up", 1, true, kWaiting, false, true, false, 1},
        {"detail, waiting, a notice: detail", 2, true, kWaiting, true, false, false, 2},
    };
    for (const WalkCase& c : cases)
        EXPECT_EQ(walk(c), c.result) << c.name;
}

// The terminator is the entry at index 14, with 0 as its current type. Code 0x801 finds no row
// even with all three flags set.
TEST(ConditionTableTest, EndsWithTheTerminatorAndMissesOnlyBadCodes) {
    EXPECT_EQ(std::size(ConditionTable), 15u);
    EXPECT_EQ(ConditionTable[14].currentType, 0);
    EXPECT_EQ(FindConditionRow({2, 0x800 | 1, true, true, true}), -1);
    EXPECT_EQ(FindConditionRow({2, 257, true, false, true}), 6); // row 7
}

// The real status is not compared as a range: 73 lights lamp 3, but 71 lights none.
TEST(LampDecisionTest, FollowsTheListInOrder) {
    struct Case {
        int real, simple;
        BYTE statusByte, errorCode;
        int lamp;
    } cases[] = {
        {72, 999, 2, 1, 3},     // 72 wins over printing
        {5, 999, 0, 0, 2},      // printing before the error list
        {5, 0, 0, 1, 2},        // error code 1 is printing
        {5, 0, 3, 0, 2},        {5, 1, 0, 0, 1}, // ready before the error list
        {0, 0, 7, 0, 1},        {0, 0, 10, 0, 1}, {80, 0, 0, 0, 3}, {2, 0, 0, 0, 3},
        {72 + 1, 0, 0, 0, 3},   {71, 0, 0, 0, kLampNone}, {0, 0, 0, 0, kLampNone}, {0, 0, 5, 0, kLampNone},
    };
    for (const Case& c : cases) {
        PrinterStatusRecord record{};
        record.statusByte = c.statusByte;
        record.errorCode = c.errorCode;
        EXPECT_EQ(LampForStatus(c.real, c.simple, record), c.lamp) << c.real << "/" << c.simple;
    }
}

// The codes -2, -3 and -4 have a status of their own. For -1 offline wins over the switch and
// gives 59; online, only switch 1 gives 22, while 0 and -1 give 21. The positive 7 ends at 21 too.
TEST(SyntheticStatusTest, ByResultOfflineAndSwitch) {
    struct Case {
        int result;
        bool offline;
        int errorSwitch;
        int status;
    } cases[] = {
        {-2, true, 1, 16}, {-3, true, 0, 22}, {-4, false, 0, 59}, {-1, true, 1, 59},
        {-1, false, 1, 22}, {-1, false, 0, 21}, {-1, false, -1, 21}, {7, false, 0, 21},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SyntheticStatus(c.result, c.offline, c.errorSwitch), c.status) << c.result;
}

JobProgressRecord job(DWORD id, DWORD option = 1, DWORD current = 30) {
    JobProgressRecord r{};
    r.windowsJobId = id;
    r.option = option;
    r.progress[0] = current;
    r.progress[1] = 100;
    return r;
}

TEST(ProgressStepTest, AnEndedJobShowsFinishedOnceThenClears) {
    ProgressState s;
    JobProgressRecord first = job(7);
    EXPECT_EQ(StepProgress(s, &first), kProgressEnableButtons | kProgressInkTankView);
    EXPECT_TRUE(s.info.m_valid);
    EXPECT_EQ(s.lastJobId, 7u);
    EXPECT_EQ(StepProgress(s, &first), 0); // the same job again changes nothing
    // The step returns 0 although the state changes: the end of the job shows only in jobFinished
    // and in the record, whose progress goes from 30 to its total of 100.
    EXPECT_EQ(StepProgress(s, nullptr), 0);
    ASSERT_TRUE(s.jobFinished);
    EXPECT_EQ(s.info.m_record.progress[0], 100u);
    EXPECT_EQ(s.info.m_record.progress[1], 100u);
    EXPECT_EQ(s.info.m_record.auxiliaryValid, 1u);
    StepProgress(s, nullptr); // the second after the end
    EXPECT_FALSE(s.info.m_valid);
    EXPECT_FALSE(s.jobFinished);
    EXPECT_EQ(s.info.m_record.windowsJobId, 0u);
}

// With jobFollowed off, the first step without a job clears the record at once, with no finished
// stage, and turns jobFollowed on again for the next job.
TEST(ProgressStepTest, AStoppedJobIsClearedNotFinished) {
    ProgressState s;
    JobProgressRecord first = job(7);
    StepProgress(s, &first);
    s.jobFollowed = FALSE; // the user stopped it
    StepProgress(s, nullptr);
    EXPECT_FALSE(s.jobFinished);
    EXPECT_FALSE(s.info.m_valid);
    EXPECT_TRUE(s.jobFollowed);
}

TEST(ProgressStepTest, TheNextJobWaitsUntilTheLastShowedItsEnd) {
    ProgressState s;
    JobProgressRecord first = job(7), second = job(8);
    StepProgress(s, &first);
    // Job 8 arrives with no empty step in between. This step only finishes job 7 and keeps its
    // record, yet lastJobId is already 8, so that field does not tell which job is shown. The same
    // call again takes job 8 in.
    EXPECT_EQ(StepProgress(s, &second), kProgressClearInkOrder | kProgressInkTankView);
    EXPECT_TRUE(s.jobFinished);
    EXPECT_EQ(s.info.m_record.windowsJobId, 7u);
    EXPECT_EQ(s.lastJobId, 8u);
    EXPECT_EQ(StepProgress(s, &second), kProgressEnableButtons | kProgressInkTankView);
    EXPECT_EQ(s.info.m_record.windowsJobId, 8u);
    EXPECT_FALSE(s.jobFinished);
}

TEST(ProgressStepTest, AJobWithoutShownProgressIsNoRecord) {
    ProgressState s;
    JobProgressRecord hidden = job(9, 0);
    EXPECT_EQ(StepProgress(s, &hidden), 0);
    EXPECT_FALSE(s.info.m_valid);
    // An earlier id without a valid record: no end has to be shown first, so one step both takes
    // job 4 in and asks for the ink order to be cleared.
    s.lastJobId = 3;
    JobProgressRecord next = job(4);
    EXPECT_EQ(StepProgress(s, &next), kProgressEnableButtons | kProgressInkTankView | kProgressClearInkOrder);
}

} // namespace
