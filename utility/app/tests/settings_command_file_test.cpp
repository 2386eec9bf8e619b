// The settings command file written from data blocks of the test's own: its header, the records of the
// table, the logo part, the failures, and its CRC as python3-crcmod computes it.
#include "c_plugin_data_mgr.h"
#include "settings_command_file.h"

#include <gtest/gtest.h>
#include <vkr/testing/machine.h>
#include <vkr/unicode.h>

#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>

namespace fs = std::filesystem;

// POSIX leaves this declaration to the program; the last test copies the list to build its child's
// environment.
extern char** environ;

namespace {

// A file that cannot be opened gives an empty vector rather than an error, so a caller has to
// establish that the write succeeded before it indexes the result.
std::vector<uint8_t> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads four bytes low byte first, so 00 01 00 00 gives 256. There is no bounds check: at + 3 has
// to lie inside the vector.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The five blocks the writer reads, all zero past their headers unless a case sets bytes.
struct Blocks {
    CPluginDataMgr store;
    // Registers a block and fills it with zeros plus the given (offset, value) pairs; each offset
    // has to be below size. A failed ASSERT here returns from add only, and the calling test goes
    // on.
    void add(uint32_t id, uint32_t size, const std::vector<std::pair<size_t, uint8_t>>& bytes = {}) {
        ASSERT_EQ(store.AddEntry(PluginInfo{id, 0x10000, size}), 0);
        std::vector<uint8_t> data(size, 0);
        for (auto [at, v] : bytes)
            data[at] = v;
        ASSERT_EQ(store.SetData(id, data.data(), size), 0);
    }
    void all(const std::vector<std::pair<size_t, uint8_t>>& in65539 = {},
             const std::vector<std::pair<size_t, uint8_t>>& in65543 = {}) {
        add(65539, 48, in65539);
        add(65541, 124);
        add(65542, 52);
        add(65543, 68, in65543);
        add(65546, 48);
    }
};

// The bytes of the record that begins with `head` in the data part, up to `count` bytes.
std::vector<uint8_t> recordAfter(const std::vector<uint8_t>& data, const std::vector<uint8_t>& head, size_t count) {
    // Finds the first match only. No match, or fewer than count bytes from there to the end, gives
    // an empty vector, so a comparison with the expected record fails instead of reading past the
    // data.
    auto at = std::search(data.begin(), data.end(), head.begin(), head.end());
    if (at == data.end() || (size_t)(data.end() - at) < count)
        return {};
    return std::vector<uint8_t>(at, at + (std::ptrdiff_t)count);
}

class CommandFile : public ::testing::Test {
protected:
    std::u16string out = u"C:\\Users\\Public\\settings.bin";
    fs::path outPath() { return m.path(out); }
    // The folder has to exist before the writer runs: FailuresLeaveNoFile expects -2 for a target
    // in a folder that was not created.
    void SetUp() override { fs::create_directories(m.path(u"C:\\Users\\Public")); }
    vkr::testing::Machine m;
};

} // namespace

TEST_F(CommandFile, WithoutALogoTheDataPartIsTheRecordsAndTheCrcIsBzip2s) {
    Blocks b;
    // Offset 32 holds the ASCII "7" and offsets 36 and 37 hold 0x0123 low byte first; the two
    // recordAfter checks below look for these values.
    b.all({{32, 0x37}, {36, 0x23}, {37, 0x01}});
    ASSERT_EQ(WriteSettingsCommandFile(b.store, u"VK-R2210", out.c_str(), nullptr, 0), 0);
    const std::vector<uint8_t> file = slurp(outPath());
    ASSERT_GT(file.size(), 256u);
    // The header's own size, low byte first: 00 01 is 256, which is also where the data part
    // starts.
    EXPECT_EQ(file[0] | file[1] << 8, 256);
    EXPECT_EQ(file[2], 1);
    // Eight characters of the name and CR LF fill bytes 4 to 13, so the zero expected next is at
    // 14.
    EXPECT_EQ(std::string(file.begin() + 4, file.begin() + 14), "VK-R2210\r\n");
    EXPECT_EQ(file[14], 0);
    EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 38), "\r\n");
    EXPECT_EQ(file[70], '/');
    EXPECT_EQ(file[73], '/');
    EXPECT_EQ(std::string(file.begin() + 84, file.begin() + 86), "\r\n");
    EXPECT_EQ(file[120], 0) << "no logo";
    EXPECT_EQ(file[121], 1);
    EXPECT_EQ(u32(file, 124), 0u);
    // With no logo, everything after the 256 header bytes is counted here.
    EXPECT_EQ(u32(file, 128), file.size() - 256);
    const std::vector<uint8_t> data(file.begin() + 256, file.end());
    // Block 65543 all zero: the two colour records are the fixed commands ending "0CLR" and "1CLR".
    const std::vector<uint8_t> first = {0x1C, 0x28, 0x45, 0x06, 0x00, 0x3C, 0x02, 0x30, 0x43, 0x4C, 0x52};
    // Bytes 3 and 4 of a record count what follows them, low byte first: 06 00 means six more, so
    // this record is 5 + 6 = 11 bytes long and the next begins at 11.
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 11), first) << "the data part starts with it";
    const std::vector<uint8_t> second = {0x1C, 0x28, 0x45, 0x06, 0x00, 0x3C, 0x02, 0x31, 0x43, 0x4C, 0x52};
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 11, data.begin() + 22), second);
    // Code 17 (056F) with an ASCII "7" is the digit 7; code 18 (0570) with 0x0123 its two low bytes.
    EXPECT_EQ(recordAfter(data, {0x1D, 0x28, 0x45, 0x04, 0x00, 0x05, 0x6F}, 9),
              (std::vector<uint8_t>{0x1D, 0x28, 0x45, 0x04, 0x00, 0x05, 0x6F, 0x07, 0x00}));
    EXPECT_EQ(recordAfter(data, {0x1D, 0x28, 0x45, 0x04, 0x00, 0x05, 0x70}, 9),
              (std::vector<uint8_t>{0x1D, 0x28, 0x45, 0x04, 0x00, 0x05, 0x70, 0x23, 0x01}));
    const std::vector<uint8_t> last = {0x1D, 0x28, 0x45, 0x04, 0x00, 0x02, 0x4F, 0x55, 0x54};
    EXPECT_EQ(std::vector<uint8_t>(data.end() - 9, data.end()), last);

    // crcmod's predefined CRC-32/BZIP2 over the data part.
    const std::string command = "/usr/bin/python3 -c \"import crcmod.predefined,sys; d=open(sys.argv[1],'rb').read()[256:];"
                                " print('%08x' % crcmod.predefined.mkCrcFun('crc-32-bzip2')(d))\" '" +
                                outPath().string() + "'";
    // The checksum comes from a separate implementation, so an error in the writer's own CRC
    // cannot confirm itself. The shell runs the command, hence the single quotes around the path.
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[64] = {};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr) << "python3-crcmod answered nothing";
    ASSERT_EQ(pclose(p), 0);
    // strtoul stops at the newline after the eight hex digits; the header keeps the CRC at 136,
    // low byte first.
    EXPECT_EQ(std::strtoul(line, nullptr, 16), u32(file, 136));
}

TEST_F(CommandFile, TheColourRecordsWithTheirValues) {
    Blocks b;
    // Values other than zero in block 65543 select other commands than the fixed "CLR" ones. Bytes
    // 34 and 35 are copied as they are, while the 2 at 36 becomes the character "2" (0x32); 41, 42
    // and 44 go the same way into the second record.
    b.all({}, {{34, 0x10}, {35, 0x20}, {36, 2}, {41, 0x11}, {42, 0x22}, {44, 3}, {56, 1}});
    ASSERT_EQ(WriteSettingsCommandFile(b.store, u"VK-R2210", out.c_str(), nullptr, 0), 0);
    const std::vector<uint8_t> file = slurp(outPath());
    const std::vector<uint8_t> data(file.begin() + 256, file.end());
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 11),
              (std::vector<uint8_t>{0x1C, 0x28, 0x45, 0x06, 0x00, 0x3E, 0x02, 0x10, 0x20, 0x32, 0x00}));
    // The count here is 05 00, so the record has 10 bytes and ends at 21, not 22.
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 11, data.begin() + 21),
              (std::vector<uint8_t>{0x1C, 0x28, 0x45, 0x05, 0x00, 0x3F, 0x02, 0x11, 0x22, 0x33}));
    // The head is eight bytes and nine are asked for, so the last one is the value: the 1 at
    // offset 56 written as a character.
    EXPECT_EQ(recordAfter(data, {0x1C, 0x28, 0x45, 0x04, 0x00, 0x40, 0x02, 0x30}, 9).back(), '1');
}

TEST_F(CommandFile, LogosByTheirFirstBytes) {
    const fs::path folder = m.path(u"C:\\Users\\Public\\");
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t result;
        uint8_t kind;
    };
    const Case cases[] = {
        {{0x1C, 0x71, 0x01, 0x02}, 0, 2},
        {{0x1D, 0x28, 0x4C, 0x09}, 0, 1},
        {{0x1D, 0x38, 0x4C}, 0, 1},
        {{0x41, 0x42, 0x43, 0x44}, -9, 0},
        {{0x1C, 0x71}, -9, 0}, // shorter than three bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        // Without this, the file of an earlier successful case would still be there when a
        // rejected logo is checked for leaving none.
        fs::remove(outPath());
        // The temporary stream closes at the end of the statement, so the logo is complete on disk
        // before the writer reads it.
        std::ofstream(folder / "logo.bin", std::ios::binary).write((const char*)c.bytes.data(), (std::streamsize)c.bytes.size());
        Blocks b;
        b.all();
        EXPECT_EQ(WriteSettingsCommandFile(b.store, u"VK-R2210", out.c_str(), u"C:\\Users\\Public\\logo.bin", 1),
                  c.result);
        if (c.result != 0) {
            EXPECT_FALSE(fs::exists(outPath()));
            continue;
        }
        const std::vector<uint8_t> file = slurp(outPath());
        EXPECT_EQ(file[120], c.kind);
        // The logo part is a ten-byte prefix followed by the logo unchanged: 14 for a four-byte
        // logo, 13 for the three-byte one.
        EXPECT_EQ(u32(file, 124), 10 + c.bytes.size());
        const std::vector<uint8_t> prefix = {0x1D, 0x28, 0x4C, 0x05, 0x00, 0x30, 0x41, 0x43, 0x4C, 0x52};
        EXPECT_EQ(std::vector<uint8_t>(file.begin() + 256, file.begin() + 266), prefix);
        EXPECT_EQ(std::vector<uint8_t>(file.begin() + 266, file.begin() + 266 + (std::ptrdiff_t)c.bytes.size()),
                  c.bytes);
    }
    Blocks b;
    b.all();
    EXPECT_EQ(WriteSettingsCommandFile(b.store, u"VK-R2210", out.c_str(), u"C:\\Users\\Public\\none.bin", 1), -1)
        << "a logo that is not there: file not found";
}

TEST_F(CommandFile, FailuresLeaveNoFile) {
    // Every block but 65541 is present, so -4 can only come from the missing one.
    Blocks without65541;
    without65541.add(65539, 48);
    without65541.add(65542, 52);
    without65541.add(65543, 68);
    without65541.add(65546, 48);
    EXPECT_EQ(WriteSettingsCommandFile(without65541.store, u"VK-R2210", out.c_str(), nullptr, 0), -4);
    EXPECT_FALSE(fs::exists(outPath()));
    Blocks b;
    b.all();
    EXPECT_EQ(WriteSettingsCommandFile(b.store, u"VK-R2210", u"", nullptr, 0), -1);
    EXPECT_EQ(WriteSettingsCommandFile(b.store, u"VK-R2210", u"C:\\Nowhere\\x.bin", nullptr, 0), -2);
}

// A write the file size limit cuts: the writer reports it and leaves nothing at the target, where a
// cut command file would reach a printer later.
TEST_F(CommandFile, AWriteCutByTheFileSizeLimitLeavesNoFile) {
    // The test plays two roles. Started normally it spawns its own executable with this variable
    // set; the child takes this branch, so the size limit never touches the process running the
    // other tests.
    if (const char* child = std::getenv("VKR_SCF_CHILD")) {
        // The default action of SIGXFSZ ends the process; ignored, the oversized write fails with
        // an error the writer can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // 200 bytes is less than the 256-byte header alone, so no complete file can fit.
        rlimit limit{200, 200};
        setrlimit(RLIMIT_FSIZE, &limit);
        Blocks b;
        b.all();
        const int32_t r = WriteSettingsCommandFile(b.store, u"VK-R2210", vkr::toUtf16(child).c_str(), nullptr, 0);
        // Exit code 0 stands for the expected -5 only; other results are shifted by ten, so -2
        // exits with 12 and an unexpected success with 10. _Exit skips the destructors and the
        // rest of the test run.
        std::_Exit(r == -5 ? 0 : 10 + (r < 0 ? -r : r));
    }
    std::string self = fs::read_symlink("/proc/self/exe").string();
    // Has to match this test's name exactly, or the child never reaches the branch above.
    std::string filter = "--gtest_filter=CommandFile.AWriteCutByTheFileSizeLimitLeavesNoFile";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    // A host path: the child makes a machine of its own.
    env.push_back("VKR_SCF_CHILD=" + outPath().string());
    // These arrays point into the strings, so env must be complete before the loop below; adding
    // to it later could move them. Both lists end with a null pointer.
    std::vector<char*> envp, argv{self.data(), filter.data(), nullptr};
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal, such as SIGXFSZ, fails here and not at the exit code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's writer did not report the failed write (-5)";
    EXPECT_FALSE(fs::exists(outPath()));
    // Looks for files under any name, so a partly written temporary beside the target is caught
    // too.
    for (const auto& entry : fs::directory_iterator(outPath().parent_path()))
        if (entry.is_regular_file())
            ADD_FAILURE() << "left behind: " << entry.path();
}
