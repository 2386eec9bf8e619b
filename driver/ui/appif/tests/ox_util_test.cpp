// The scaling helper's rounding and range, and whole-file reading with its failures.
#include "ox_util.h"

#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <string>

namespace {

TEST(MulDivNearest, RoundsHalvesAwayFromZeroAndRefusesWhatDoesNotFit) {
    struct Case {
        int32_t a, b, c;
        int result;
        int32_t out; // expected value; the sentinel when out must stay untouched
    };
    constexpr int32_t kUntouched = 12345;
    const Case cases[] = {
        {100, 254, 360, 0, 71},
        {-100, 254, 360, 0, -71},
        {100, -254, 360, 0, -71},
        {100, 254, -360, 0, -71},
        {-100, -254, 360, 0, 71},
        {-100, 254, -360, 0, 71},
        {100, -254, -360, 0, 71},
        {-100, -254, -360, 0, -71},
        {1, 1, 2, 0, 1}, // halves go away from zero
        {-1, 1, 2, 0, -1},
        {3, 1, 2, 0, 2},
        {-3, 1, 2, 0, -2},
        {5, 1, 4, 0, 1}, // a quarter goes down
        {-5, 1, 4, 0, -1},
        {7, 1, 4, 0, 2},
        {0, 254, -360, 0, 0},
        {INT32_MAX, 1, 1, 0, INT32_MAX},
        {INT32_MAX, INT32_MAX, INT32_MAX, 0, INT32_MAX}, // 64-bit product
        {INT32_MIN, 1, 1, 0, INT32_MIN},
        {INT32_MIN, INT32_MIN, INT32_MIN, 0, INT32_MIN},
        {-1431655765, 3, 2, 0, INT32_MIN}, // -2147483647.5 rounds to the lowest int32
        {1431655765, 3, 2, 3, kUntouched}, // 2147483647.5 rounds past the highest
        {INT32_MIN, -1, 1, 3, kUntouched},
        {INT32_MAX, 2, 1, 3, kUntouched},
        {1 << 30, 4, 2, 3, kUntouched},
        {-(1 << 30), 4, 2, 0, INT32_MIN},
        {INT32_MIN, 2, 1, 3, kUntouched},
        {1, 1, 0, 3, kUntouched},
    };
    for (const Case& c : cases) {
        int32_t out = kUntouched;
        EXPECT_EQ(MulDivNearest(&out, c.a, c.b, c.c), c.result) << c.a << " " << c.b << " " << c.c;
        EXPECT_EQ(out, c.out) << c.a << " " << c.b << " " << c.c;
    }
}

class FileBuffer : public ::testing::Test {
protected:
    std::u16string write(const std::string& bytes) {
        std::ofstream(machine.path(kPath), std::ios::binary) << bytes;
        return kPath;
    }
    static int codeOf(const std::u16string& path) {
        try {
            const char* data = nullptr;
            int size = 0;
            OXUtilFileBuffer buffer(path.c_str(), &data, &size);
        } catch (const OXUtilException& e) {
            return e.code;
        }
        return 0;
    }

    static constexpr const char16_t* kPath = u"C:\\list.txt";
    vkr::testing::Machine machine;
};

TEST_F(FileBuffer, ReadsTheBytesAsTheyAreAndLetsGoOfTheFile) {
    const std::string bytes("\xEF\xBB\xBF[a]\r\nk=\0v\x1a", 14); // a byte-order mark stays a byte
    std::u16string path = write(bytes);
    {
        const char* data = nullptr;
        int size = -1;
        OXUtilFileBuffer buffer(path.c_str(), &data, &size);
        ASSERT_EQ(size, static_cast<int>(bytes.size()));
        EXPECT_EQ(std::string(data, size), bytes);
        // Reading again into the same object frees the first block (the sanitizer run sees no leak).
        EXPECT_NE(buffer.Allocate(8), nullptr);
    }
    // Nothing of ours still holds it: an exclusive open succeeds.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);

    write("");
    const char* data = nullptr;
    int size = -1;
    OXUtilFileBuffer empty(path.c_str(), &data, &size);
    EXPECT_EQ(size, 0);
}

TEST_F(FileBuffer, FailuresCarryTheirCodes) {
    EXPECT_EQ(codeOf(u"C:\\missing.txt"), kOXUtilOpen);
    EXPECT_EQ(codeOf(u"C:\\Windows"), kOXUtilOpen); // a folder is no file to read
    // A name longer than the platform's paths is refused before anything is opened.
    std::u16string longName = u"C:\\" + std::u16string(258, u'a');
    ASSERT_EQ(longName.size(), 261u);
    EXPECT_EQ(codeOf(longName), kOXUtilMissing);
    EXPECT_EQ(codeOf(longName.substr(0, 260)), kOXUtilOpen);

    // Another writer keeps it: read sharing alone does not open it.
    std::u16string path = write("k=v");
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(codeOf(path), kOXUtilOpen);
    CloseHandle(writer);
    EXPECT_EQ(codeOf(path), 0);
}

TEST_F(FileBuffer, FileExistsFindsFilesAndFolders) {
    write("x");
    EXPECT_TRUE(FileExists(kPath));
    EXPECT_TRUE(FileExists(u"C:\\Windows"));
    EXPECT_FALSE(FileExists(u"C:\\nothing.txt"));
}

} // namespace
