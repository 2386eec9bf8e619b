#include "vkr/testing/machine.h"
#include "windows.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using vkr::testing::Machine;

namespace {

HANDLE open(DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING) {
    return CreateFileW(u"C:\\shared.dat", access, share, nullptr, disposition, 0, nullptr);
}

constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, D = DELETE;
constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE;

} // namespace

TEST(ShareModes, SecondOpenAgainstFirst) {
    struct Case {
        DWORD access1, share1, access2, share2;
        bool second;
    } cases[] = {
        {R, SR, R, SR, true},
        {R, 0, R, SR, false},      // the first refuses readers
        {R, SR, R, 0, false},      // the second refuses the first's read
        {R, SR, W, SR, false},     // the first refuses writers
        {R, SR | SW, W, SR, true}, // the second refuses writers, and the first is none
        {R, SR | SW, W, SR | SW, true},
        {W, SR, R, SR, false}, // the second refuses the first's write
        {W, SR, R, SR | SW, true},
        {R, SR, D, SR, false}, // delete access needs FILE_SHARE_DELETE of the first
        {R, SR | SD, D, SR, true},
        {R, SR | SW, D, SR | SW | SD, false},
        {D, SR | SW, R, SR | SW, false},
        {D, SR | SW, R, SR | SW | SD, true},
        {FILE_READ_ATTRIBUTES, 0, R | W, 0, true}, // opens without data access take no part
        {R | W, 0, FILE_READ_ATTRIBUTES, 0, true},
    };
    for (const auto& c : cases) {
        Machine m;
        std::ofstream(m.root() / "c/shared.dat") << "x";
        HANDLE first = open(c.access1, c.share1);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        HANDLE second = open(c.access2, c.share2);
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.second);
        if (second == INVALID_HANDLE_VALUE)
            EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
        else
            CloseHandle(second);
        CloseHandle(first);
        HANDLE again = open(c.access2, c.share2); // the first's close released it
        EXPECT_NE(again, INVALID_HANDLE_VALUE);
        CloseHandle(again);
    }
}

TEST(ShareModes, NameOperationsRespectOpens) {
    Machine m;
    std::ofstream(m.root() / "c/shared.dat") << "keep";
    HANDLE h = open(R, SR);
    EXPECT_FALSE(DeleteFileW(u"C:\\shared.dat"));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
    EXPECT_FALSE(MoveFileExW(u"C:\\shared.dat", u"C:\\moved.dat", 0));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
    std::ofstream(m.root() / "c/other.dat") << "other";
    EXPECT_FALSE(MoveFileExW(u"C:\\other.dat", u"C:\\shared.dat", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
    // Truncating a file whose opener refuses writers fails before any data is lost.
    EXPECT_EQ(open(W, SR | SW, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(fs::file_size(m.root() / "c/shared.dat"), 4u);

    h = open(R, SR | SD);
    EXPECT_TRUE(DeleteFileW(u"C:\\shared.dat"));
    CloseHandle(h);
}

TEST(ShareModes, ConflictBetweenProcessesEndsWithTheHolder) {
    Machine m;
    std::ofstream(m.root() / "c/shared.dat") << "x";
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE h = open(R | W, 0);
        char c = h != INVALID_HANDLE_VALUE ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1); // hold the file until told, then die without closing it
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(open(R, SR | SW | SD), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
    EXPECT_FALSE(DeleteFileW(u"C:\\shared.dat"));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
    (void)!write(release[1], &c, 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    HANDLE h = open(R | W, 0);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        close(fd);
}
