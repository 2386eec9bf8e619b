// The debug log: byte-exact lines, cutting, rotation, the shared mutex across processes and the folder
// the log may live in.
#include "job_log.h"
#include "vkr/clock.h"
#include "vkr/testing/machine.h"

#include <gtest/gtest.h>
#include <shlobj.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// The tests build their log paths from this folder, including those that only look as if they lay
// in it.
std::u16string orvexData() {
    WCHAR common[MAX_PATH] = {};
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common), S_OK);
    return std::u16string(common) + u"\\Orvex";
}

// The whole field is cleared first, so a shorter text leaves nothing of a longer one behind. The
// text must be shorter than N to keep a terminating zero.
template <size_t N> void setText(WCHAR (&field)[N], std::u16string_view text) {
    std::fill(field, field + N, u'\0');
    std::copy(text.begin(), text.end(), field);
}

// Binary mode keeps the carriage returns that the tests compare. A missing file reads as an empty
// string.
std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The virtual clock lets stamp() give the same milliseconds as the line just written, so whole
// lines can be compared.
class JobLog : public ::testing::Test {
protected:
    void SetUp() override {
        vkr::clock::setVirtual(true);
        vkr::clock::setWallMs(1767323045006); // 2026-01-02 03:04:05.006 UTC
        std::memset(settings.get(), 0, sizeof(LogSettings));
        logPath = orvexData() + u"\\log\\job.log";
        host = machine.path(logPath);
        // The folder is made but not the log, so a test can tell by the file's existence whether
        // anything was written.
        std::filesystem::create_directories(host.parent_path());
        settings->logOn = 1;
        // One mebibyte, far above what the tests write, so that no log rotates unless a test
        // lowers the limit.
        settings->largestLogSize = 1 << 20;
        setText(settings->logPath, logPath);
        setText(settings->logName, u"Queue");
    }
    void TearDown() override { vkr::clock::setVirtual(false); }
    // The stamp is 23 characters long, a length the two-process test relies on.
    std::string stamp() {
        SYSTEMTIME t;
        GetLocalTime(&t);
        char s[64];
        std::snprintf(s, sizeof s, "%04d/%02d/%02d %02d:%02d:%02d.%03d", t.wYear, t.wMonth, t.wDay, t.wHour,
                      t.wMinute, t.wSecond, t.wMilliseconds);
        return s;
    }
    vkr::testing::Machine machine;
    std::unique_ptr<LogSettings> settings = std::make_unique<LogSettings>();
    std::u16string logPath;
    std::filesystem::path host;
};

TEST_F(JobLog, LinesAreByteExactInTheAnsiCodePage) {
    WriteLogLine(settings.get(), u"JBC", u"JCSP", u"Success=%d,Page=%d", 1, 2);
    std::string first = stamp() + ",Queue,JBC,JCSP,Success=1,Page=2\r\n";
    EXPECT_EQ(readAll(host), first);
    // In code page 932 each of the three kana becomes two bytes. The first line must stay as it
    // was, since logs are appended to.
    machine.setSetting("acp", "932");
    setText(settings->logName, u"\u30c6\u30b9\u30c8");
    WriteLogLine(settings.get(), u"OUT", u"MYWP", u"Size=%d", 4096);
    EXPECT_EQ(readAll(host), first + stamp() + ",\x83\x65\x83\x58\x83\x67,OUT,MYWP,Size=4096\r\n");
}

TEST_F(JobLog, NothingIsWrittenWhenOffOrIncomplete) {
    WriteLogLine(nullptr, u"A", u"B", u"x");
    WriteLogLine(settings.get(), nullptr, u"B", u"x");
    WriteLogLine(settings.get(), u"A", u"B", nullptr);
    settings->logOn = 0;
    WriteLogLine(settings.get(), u"A", u"B", u"x");
    EXPECT_FALSE(std::filesystem::exists(host));
}

// The cut applies to the message alone: the fields before it and the line end are still written
// whole.
TEST_F(JobLog, LongMessagesAreCutTo1663Characters) {
    std::u16string message(2000, u'm');
    WriteLogLine(settings.get(), u"A", u"B", u"%s", message.c_str());
    EXPECT_EQ(readAll(host), stamp() + ",Queue,A,B," + std::string(1663, 'm') + "\r\n");
}

TEST_F(JobLog, FullLogsRotateToBak) {
    auto bak = host;
    bak += ".bak";
    // With a limit of zero an existing log is moved away before the next line, so each file ends
    // up with one line.
    settings->largestLogSize = 0;
    WriteLogLine(settings.get(), u"A", u"B", u"one");
    WriteLogLine(settings.get(), u"A", u"B", u"two");
    EXPECT_EQ(readAll(host), stamp() + ",Queue,A,B,two\r\n");
    EXPECT_EQ(readAll(bak), stamp() + ",Queue,A,B,one\r\n");
    struct Case {
        size_t existing;
        bool rotates;
    };
    // Under a limit of 5096, 1000 existing bytes leave 4096 and the log stays; 1001 leave 4095 and
    // it rotates.
    for (Case c : {Case{1000, false}, Case{1001, true}}) {
        SCOPED_TRACE(c.existing);
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the log is written.
        std::ofstream(host, std::ios::binary) << std::string(c.existing, 'x');
        // Removes the backup of the previous step, which would make the check below pass or fail
        // for the wrong reason.
        std::filesystem::remove(bak);
        settings->largestLogSize = 5096;
        WriteLogLine(settings.get(), u"A", u"B", u"new");
        std::string line = stamp() + ",Queue,A,B,new\r\n";
        EXPECT_EQ(readAll(host), c.rotates ? line : std::string(c.existing, 'x') + line);
        EXPECT_EQ(std::filesystem::exists(bak), c.rotates);
    }
}

TEST_F(JobLog, LogsOutsideTheOrvexFolderStayOff) {
    // A folder elsewhere, a path that climbs out through "..", a host path, and a sibling folder
    // whose name merely begins with the same letters, which a plain prefix comparison would
    // accept.
    for (std::u16string path :
         std::vector<std::u16string>{u"C:\\Windows\\job.log", orvexData() + u"\\..\\job.log",
                                     u"/tmp/vkr-job.log", orvexData() + u"x\\job.log"}) {
        SCOPED_TRACE(std::string(path.begin(), path.end()));
        setText(settings->logPath, path);
        // The previous round switched it off: a refused path clears logOn in the caller's own
        // settings.
        settings->logOn = 1;
        WriteLogLine(settings.get(), u"A", u"B", u"x");
        EXPECT_EQ(settings->logOn, 0u);
        EXPECT_FALSE(std::filesystem::exists(machine.path(path)));
    }
}

TEST_F(JobLog, TwoProcessesWriteWholeLines) {
    vkr::clock::setVirtual(false);
    // Both processes run the loop below on their own copy of the settings, and meet in the same
    // log file.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    const char16_t* who = child == 0 ? u"child" : u"parent";
    for (int i = 0; i < 500; ++i)
        WriteLogLine(settings.get(), u"A", who, u"line %d of many words to make it long enough", i);
    // _exit keeps the child from running the checks and the fixture's teardown a second time.
    if (child == 0)
        _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(host, std::ios::binary);
    std::string line;
    int lines = 0, parent = 0;
    while (std::getline(in, line)) {
        ++lines;
        // getline removes the newline and leaves the carriage return. A line broken up by the
        // other process would fail here or at the position check.
        ASSERT_TRUE(line.ends_with("long enough\r")) << line;
        ASSERT_EQ(line.find(",Queue,A,"), 23u) << line;
        parent += line.find(",parent,") != std::string::npos;
    }
    // Twice 500: no line may be lost, and half must come from the parent.
    EXPECT_EQ(lines, 1000);
    EXPECT_EQ(parent, 500);
}

TEST(JobLogMutex, EveryoneMaySynchronizeAndRelease) {
    vkr::testing::Machine machine;
    HANDLE m = CreateLogMutex(kLogMutexName);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    // Asks for just the rights to wait and to release. It is opened while m is still held, because
    // a named mutex disappears with its last handle.
    HANDLE again = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, kLogMutexName);
    EXPECT_NE(again, nullptr);
    CloseHandle(again);
    CloseHandle(m);
}

} // namespace
