#include "c_func_log.h"
#include "c_registry_key.h"
#include "c_reply_data_log.h"

#include "vkr/clock.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The file as UTF-8, decoded by iconv (which takes the byte-order mark away).
std::string throughIconv(const fs::path& path) {
    std::string command = "iconv -f UTF-16 -t UTF-8 '" + path.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()))
        out += buffer;
    return out;
}

void setLogValue(DWORD value) {
    CRegistryKey key(HKEY_CURRENT_USER, u"Software\\Orvex\\WLN3", TRUE);
    ASSERT_TRUE(key.SetDword(u"log", value));
}

void makeFolder(const WCHAR* path) {
    ASSERT_TRUE(CreateDirectoryW(path, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
}

class FunctionLog : public ::testing::Test {
protected:
    void SetUp() override {
        makeFolder(u"C:\\ProgramData");
        makeFolder(u"C:\\ProgramData\\Orvex");
        makeFolder(u"C:\\ProgramData\\Orvex\\WLN3");
    }
    void TearDown() override {
        vkr::clock::setVirtual(false);
        CRegistryKey(HKEY_CURRENT_USER, u"Software\\Orvex\\WLN3", TRUE).SetDword(u"log", 0);
        ReadFuncLogSwitch();
    }
    fs::path file() const { return machine.path(u"C:\\ProgramData\\Orvex\\WLN3\\WLN3_V5_BS.LOG"); }
    vkr::testing::Machine machine;
};

} // namespace

TEST_F(FunctionLog, SwitchIsReadOnce) {
    ReadFuncLogSwitch();
    { CFuncLog log(u"CTest::Absent"); }
    setLogValue(0);
    ReadFuncLogSwitch();
    { CFuncLog log(u"CTest::Zero"); }
    setLogValue(1);
    {
        CFuncLog log(u"CTest::NotYetRead");
        log.Write(u"x=%d\n", 1);
    }
    EXPECT_FALSE(fs::exists(file())) << "the value is read only by ReadFuncLogSwitch";
    ReadFuncLogSwitch();
    { CFuncLog log(u"CTest::On"); }
    EXPECT_TRUE(fs::exists(file()));
}

TEST_F(FunctionLog, LinesPrefixIndentationAndDump) {
    setLogValue(1);
    ReadFuncLogSwitch();
    vkr::clock::setVirtual(true);
    vkr::clock::advance(DWORD(3723004u - GetTickCount()));
    ASSERT_EQ(GetTickCount(), 3723004u);
    {
        CFuncLog outer(u"COuter::Run");
        CFuncLog inner(u"CInner::Step");
        inner.Write(u"%s=%d\n", u"count", 5);
        const BYTE bytes[] = {0x00, 0x1A, 0xFF};
        inner.WriteHexDump(bytes, 3, u"Binary_Data:");
        inner.WriteHexDump(bytes, 0, u"Binary_Data:");
        inner.WriteHexDump(bytes, 3, u"");
        inner.Write(u"%s\n", u"100% kept");
    }
    std::string raw = slurp(file());
    ASSERT_GE(raw.size(), 2u);
    EXPECT_EQ(raw.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(raw.find("\xFF\xFE", 2), std::string::npos) << "one byte-order mark, at the start";

    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%04X;%04X;   62:03.004; ", unsigned(GetCurrentProcessId()),
                  unsigned(GetCurrentThreadId()));
    const std::string p(prefix);
    const std::string expected = p + "\n" + p + "---\n" + p + "COuter::Run\n" + p + "  \n" + p + "  ---\n" +
                                 p + "  CInner::Step\n" + p + "    count=5\n" + p +
                                 "    Binary_Data:00 1A FF\n" + p + "    100% kept\n";
    EXPECT_EQ(throughIconv(file()), expected);
}

TEST_F(FunctionLog, LostLines) {
    setLogValue(1);
    ReadFuncLogSwitch();
    { CFuncLog log(u"CTest::First"); }
    const std::string before = slurp(file());
    // Another holder that shares only reading keeps the writer out.
    HANDLE holder = CreateFileW(u"C:\\ProgramData\\Orvex\\WLN3\\WLN3_V5_BS.LOG", GENERIC_READ,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    {
        CFuncLog log(u"CTest::Blocked");
        log.Write(u"lost\n");
    }
    CloseHandle(holder);
    EXPECT_EQ(slurp(file()), before);

    fs::remove_all(machine.path(u"C:\\ProgramData\\Orvex\\WLN3"));
    { CFuncLog log(u"CTest::NoFolder"); }
    EXPECT_FALSE(fs::exists(file())) << "the log makes no folder";
    EXPECT_FALSE(fs::exists(machine.path(u"C:\\WLN3_V5_BS.LOG")));
    EXPECT_EQ(DebugLogText(u"x"), 0);
    EXPECT_EQ(DebugLogText2(u"x", u"y"), 0);
    EXPECT_EQ(DebugLogBidVersion(3), 0);
}

namespace {

class ReplyLog : public ::testing::Test {
protected:
    void SetUp() override {
        makeFolder(u"C:\\ProgramData");
        makeFolder(u"C:\\ProgramData\\Orvex");
        vkr::clock::setVirtual(true);
    }
    void TearDown() override { vkr::clock::setVirtual(false); }
    fs::path log() const { return machine.path(u"C:\\ProgramData\\Orvex\\VK-R2200_WLN.log"); }
    fs::path backup() const { return machine.path(u"C:\\ProgramData\\Orvex\\VK-R2200_WLN.log.bak"); }
    static void write(const BYTE* data, int count) {
        CReplyDataLog reply(u"VK-R2200", u"VK-R2200");
        reply.WriteRecord(data, count);
    }
    static std::string expectedRecord() {
        SYSTEMTIME t;
        GetLocalTime(&t);
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d.%03d,", t.wYear, t.wMonth, t.wDay,
                      t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
        return std::string(stamp) + "VK-R2200,40 0A FF\r\n";
    }
    static void fill(const fs::path& path, size_t size) {
        std::ofstream out(path, std::ios::binary);
        out << std::string(size, 'x');
    }
    vkr::testing::Machine machine;
    const BYTE reply[3] = {0x40, 0x0A, 0xFF};
};

} // namespace

TEST_F(ReplyLog, RecordsAndNames) {
    CReplyDataLog names(u"Label Queue", u"VK-R2200");
    EXPECT_EQ(std::string(names.logPath()), "C:\\ProgramData\\Orvex\\VK-R2200_WLN.log");
    EXPECT_EQ(std::string(names.backupPath()), "C:\\ProgramData\\Orvex\\VK-R2200_WLN.log.bak");
    EXPECT_EQ(vkr::toUtf8(names.markerName()), "VK-R2200_WLN");

    write(reply, 0);
    EXPECT_FALSE(fs::exists(log())) << "an empty reply writes nothing";
    write(reply, 3);
    const std::string record = expectedRecord();
    EXPECT_EQ(record.size(), 43u);
    EXPECT_EQ(slurp(log()), record);
    write(reply, 3);
    EXPECT_EQ(slurp(log()), record + record);

    // Another writer at work: the record is dropped, not delayed.
    HANDLE busy = CreateMutexW(nullptr, FALSE, u"VK-R2200_WLN");
    ASSERT_NE(busy, nullptr);
    write(reply, 3);
    CloseHandle(busy);
    EXPECT_EQ(slurp(log()), record + record);
    write(reply, 3);
    EXPECT_EQ(slurp(log()).size(), 3 * record.size()) << "the marker went with its writer";
}

TEST_F(ReplyLog, RotatesAboveFiveMegabytes) {
    fill(log(), 5119999);
    write(reply, 3);
    EXPECT_EQ(fs::file_size(log()), 5119999u + 43u) << "at the limit the record is appended";
    EXPECT_FALSE(fs::exists(backup()));

    fill(log(), 5120000);
    fill(backup(), 10);
    write(reply, 3);
    EXPECT_EQ(fs::file_size(backup()), 5120000u) << "the old backup is replaced";
    EXPECT_EQ(slurp(log()), expectedRecord());

    // A backup that cannot be deleted: the record is lost and the log stays.
    fill(log(), 5120000);
    HANDLE holder = CreateFileW(u"C:\\ProgramData\\Orvex\\VK-R2200_WLN.log.bak", GENERIC_READ,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    write(reply, 3);
    EXPECT_EQ(fs::file_size(log()), 5120000u);
    EXPECT_EQ(fs::file_size(backup()), 5120000u);
    CloseHandle(holder);
    write(reply, 3);
    EXPECT_EQ(slurp(log()), expectedRecord()) << "the next rotation succeeds";
}

TEST_F(ReplyLog, NoFolderNoLog) {
    fs::remove_all(machine.path(u"C:\\ProgramData\\Orvex"));
    write(reply, 3);
    EXPECT_FALSE(fs::exists(log()));
}
