/*
 * Exercises CWat against a watermark data file on a simulated machine: creation, change of
 * language, repair after damage, and size limits. TestWat overrides the hooks through which CWat
 * finds its paths and capacity, and the WatTest fixture lays out the folder and modules those
 * paths name. A test drives a CWat object, then checks the raw file bytes or lets a second object
 * read what the first one left. The file is an 18-byte header followed by records of 1496 bytes,
 * with built-in entries ahead of user entries.
 */
#include "config/c_wat.h"

#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <windows.h>

namespace fs = std::filesystem;
using vkr::testing::Machine;

namespace {

constexpr const WCHAR* kFolder = u"C:\\ProgramData\\Orvex\\WM";
constexpr const WCHAR* kFile = u"C:\\ProgramData\\Orvex\\WM\\OXWMARK.DAT";

// A virtual call from CWat's own constructor would not reach these overrides, so the paths and
// capacity given here only count in calls made after construction.
class TestWat : public CWat {
public:
    explicit TestWat(const WCHAR* resources, int capacity = 8) : capacity_(capacity) {
        int n = 0;
        // Copies up to the terminator without a bound check, so the path must be at most 259 units
        // long.
        for (; resources[n] != 0; ++n)
            res_[n] = resources[n];
        res_[n] = 0;
    }

protected:
    bool ResolveWatermarkPaths(WCHAR* file, WCHAR* resources) override {
        // Lengths are in 16-bit units, so the terminator is added before doubling to bytes.
        std::memcpy(file, kFile, (std::char_traits<char16_t>::length(kFile) + 1) * 2);
        // Copies the whole array, not just the string, so the caller's buffer must hold 260 units.
        std::memcpy(resources, res_, sizeof res_);
        return true;
    }
    bool ResolvePreviewModule(WCHAR* out) override {
        const std::u16string p = u"C:\\ProgramData\\Orvex\\Previewpane.dll";
        std::memcpy(out, p.c_str(), (p.size() + 1) * 2);
        return true;
    }
    bool HasNoWatermarkFile() override { return false; }
    int WatermarkCapacity() override { return capacity_; }

private:
    int capacity_;
    WCHAR res_[260] = {};
};

class WatTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Also creates the parent folder, which the copies below need. copy_file fails on an
        // existing target, so the machine must start without these modules.
        fs::create_directories(machine.path(kFolder));
        const fs::path out = vkr::testing::outDir();
        fs::copy_file(out / "Previewpane.so", machine.path(u"C:\\ProgramData\\Orvex") / "Previewpane.so");
        fs::copy_file(out / "UitextE.so", machine.path(u"C:\\ProgramData\\Orvex") / "UitextE.so");
        fs::copy_file(out / "UitextJ.so", machine.path(u"C:\\ProgramData\\Orvex") / "UitextJ.so");
    }
    // A missing file gives an empty vector, not an error.
    std::vector<uint8_t> fileBytes() {
        std::ifstream in(machine.path(kFile), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void writeBytes(const std::vector<uint8_t>& b) {
        // The temporary stream truncates the old file and closes at the end of the statement, so
        // an object built next sees all the bytes.
        std::ofstream(machine.path(kFile), std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    static constexpr const WCHAR* kEnglish = u"C:\\ProgramData\\Orvex\\UitextE.dll";
    static constexpr const WCHAR* kJapanese = u"C:\\ProgramData\\Orvex\\UitextJ.dll";
    Machine machine;
};

std::u16string nameAt(CWat& w, WORD i) {
    WCHAR b[64] = {};
    // A failed lookup becomes "?", which matches no name expected here, so callers need no
    // separate check of the result.
    return w.GetWatermarkName(i, b, 64) ? std::u16string(b) : u"?";
}

} // namespace

TEST_F(WatTest, NewFileGetsTheBuiltInEntriesAndTheirBitmaps) {
    TestWat w(kEnglish);
    int count = 0;
    ASSERT_EQ(w.GetBuiltInWatermarkCount(&count), 1);
    EXPECT_EQ(count, 12);
    EXPECT_EQ(nameAt(w, 0), u"Top Secret");
    EXPECT_EQ(nameAt(w, 11), u"Do Not Copy");
    uint8_t color[4] = {};
    ASSERT_EQ(w.GetWatermarkColor(3, color, 4), 1);
    EXPECT_EQ(color[2], 255);
    EXPECT_EQ(color[0], 0);
    // The colour needs four bytes; a buffer of three is refused.
    EXPECT_EQ(w.GetWatermarkColor(3, color, 3), 0);
    WCHAR path[260];
    // The entry number forms the last two digits of the file name, and the bitmap and its preview
    // differ only in extension.
    ASSERT_EQ(w.GetWatermarkBitmapPath(11, path, 260), 1);
    EXPECT_EQ(std::u16string(path), u"C:\\ProgramData\\Orvex\\WM\\OXISMJ11.WBF");
    ASSERT_EQ(w.GetWatermarkPreviewPath(11, path, 260), 1);
    EXPECT_EQ(std::u16string(path), u"C:\\ProgramData\\Orvex\\WM\\OXISMJ11.SWB");
    EXPECT_TRUE(fs::exists(machine.path(u"C:\\ProgramData\\Orvex\\WM\\OXISMJ00.WBF")));
    // Each picture reads back through Previewpane, and its record holds the picture's aspect.
    HMODULE preview = LoadLibraryW(u"C:\\ProgramData\\Orvex\\Previewpane.dll");
    ASSERT_NE(preview, nullptr);
    using ReadDib = short (*)(const WCHAR*, void**, DWORD*, int, HINSTANCE, WORD);
    auto read = reinterpret_cast<ReadDib>(GetProcAddress(preview, "PreReadDib"));
    ASSERT_NE(read, nullptr);
    for (WORD i = 0; i < 12; ++i) {
        ASSERT_EQ(w.GetWatermarkBitmapPath(i, path, 260), 1);
        void* dib = nullptr;
        DWORD size = 0;
        ASSERT_EQ(read(path, &dib, &size, 0, nullptr, 0), 0) << i;
        const auto* h = static_cast<const BITMAPINFOHEADER*>(dib);
        EXPECT_EQ(h->biCompression, DWORD{BI_RLE4});
        int ratio = 0;
        ASSERT_EQ(w.GetWatermarkRatio(i, &ratio), 1);
        // The ratio is width times 100 over height in integer division, so the fraction is
        // dropped.
        EXPECT_EQ(ratio, h->biWidth * 100 / h->biHeight) << i;
        // PreReadDib hands over locked global memory that the caller must unlock and free; h
        // points into it and is dead afterwards.
        GlobalUnlock(GlobalHandle(dib));
        GlobalFree(GlobalHandle(dib));
    }
    FreeLibrary(preview);
    const auto bytes = fileBytes();
    // 17970 bytes: only the 12 entries in use are stored, with no room set aside for the user
    // capacity of 8.
    ASSERT_EQ(bytes.size(), 18u + 12 * 1496);
    // The header starts with the language identifier, low byte first: 1033 is US English, 1041
    // Japanese.
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 1033);
}

TEST_F(WatTest, OtherLanguageKeepsTheUserEntriesBehindNewBuiltIns) {
    {
        TestWat j(kJapanese);
        int count = 0;
        ASSERT_EQ(j.GetBuiltInWatermarkCount(&count), 1);
        EXPECT_EQ(count, 13);
        WatermarkRecord r{};
        std::memcpy(r.name, u"Mine", 10);
        r.kind = 1;
        // The Japanese module has 13 built-ins, at 0 to 12, so the first user entry is number 13
        // and the total becomes 14.
        ASSERT_EQ(j.SetWatermarkCount(&(count = 14)), 1);
        ASSERT_EQ(j.SetWatermarkRecord(13, &r, sizeof r), 1);
        int32_t users = 1;
        ASSERT_EQ(j.SetUserWatermarkCount(&users), 1);
        ASSERT_EQ(j.Save(), 1);
        EXPECT_EQ(fileBytes()[0] | fileBytes()[1] << 8, 1041);
    }
    TestWat e(kEnglish);
    int total = 0, users = 0;
    ASSERT_EQ(e.GetWatermarkCount(&total), 1);
    ASSERT_EQ(e.GetUserWatermarkCount(&users), 1);
    EXPECT_EQ(total, 13);
    EXPECT_EQ(users, 1);
    EXPECT_EQ(nameAt(e, 0), u"Top Secret");
    EXPECT_EQ(nameAt(e, 12), u"Mine");
    // With 12 English built-ins the user entry moves from 13 to 12, and its stored index must
    // follow.
    EXPECT_EQ(e.GetWatermarkRecords()[12].index, 12);
    // No Save was called on e, so loading under another language rewrites the file by itself.
    EXPECT_EQ(fileBytes()[0] | fileBytes()[1] << 8, 1033);
}

// Every kind of damage gives the next object the built-in entries and each user record the file still
// holds whole; a file of this version is moved aside before it is repaired.
TEST_F(WatTest, DamagedFilesAreRepairedKeepingWholeUserRecords) {
    {
        TestWat w(kEnglish);
        int total = 14, users = 2;
        ASSERT_EQ(w.SetWatermarkCount(&total), 1);
        for (WORD i = 12; i < 14; ++i) {
            WatermarkRecord r{};
            std::memcpy(r.name, i == 12 ? u"Mine" : u"Ours", 10);
            r.kind = 1;
            ASSERT_EQ(w.SetWatermarkRecord(i, &r, sizeof r), 1);
        }
        ASSERT_EQ(w.SetUserWatermarkCount(&users), 1);
        ASSERT_EQ(w.Save(), 1);
    }
    const auto good = fileBytes();
    ASSERT_EQ(good.size(), 18u + 14 * 1496);
    // Each call patches a fresh copy of the good file, so a case has one damaged field. The header
    // fields used are version at 2, built-in count at 6, user count at 10 and capacity at 14.
    auto withU32 = [&](size_t offset, uint32_t v) {
        auto b = good;
        std::memcpy(b.data() + offset, &v, 4);
        return b;
    };
    // users lists the names that must survive. Cutting one byte leaves 13 whole records, so "Ours"
    // is lost and "Mine" stays. A wrong user count loses nothing, since the file length shows two
    // records after the built-ins. A built-in count of 5000 puts the first user record far past
    // the end, so none survive. Files shorter than the header, or of another version, are not
    // moved aside.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<std::u16string> users;
        bool movedAside;
    } cases[] = {
        {"empty", {}, {}, false},
        {"ten bytes", std::vector<uint8_t>(good.begin(), good.begin() + 10), {}, false},
        {"header only cut", std::vector<uint8_t>(good.begin(), good.begin() + 17), {}, false},
        {"another version", withU32(2, 0x20000), {}, false},
        {"cut by one", std::vector<uint8_t>(good.begin(), good.end() - 1), {u"Mine"}, true},
        {"user count 13", withU32(10, 13), {u"Mine", u"Ours"}, true},
        {"user count -1", withU32(10, 0xFFFFFFFF), {u"Mine", u"Ours"}, true},
        {"capacity 0", withU32(14, 0), {u"Mine", u"Ours"}, true},
        {"built-ins 5000", withU32(6, 5000), {}, true},
    };
    const fs::path bad = fs::path(machine.path(kFile)).concat(".bad");
    for (const Case& c : cases) {
        // Without this, a copy left by an earlier case would pass for one made by this case.
        fs::remove(bad);
        writeBytes(c.bytes);
        {
            TestWat w(kEnglish);
            int builtIn = 0, users = 0;
            ASSERT_EQ(w.GetBuiltInWatermarkCount(&builtIn), 1) << c.what;
            ASSERT_EQ(w.GetUserWatermarkCount(&users), 1) << c.what;
            EXPECT_EQ(builtIn, 12) << c.what;
            ASSERT_EQ(users, static_cast<int>(c.users.size())) << c.what;
            for (size_t i = 0; i < c.users.size(); ++i)
                EXPECT_EQ(nameAt(w, static_cast<WORD>(12 + i)), c.users[i]) << c.what;
        }
        EXPECT_EQ(fs::exists(bad), c.movedAside) << c.what;
        if (c.movedAside) {
            std::ifstream in(bad, std::ios::binary);
            // The file set aside must hold the damaged bytes unchanged.
            EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), c.bytes) << c.what;
        }
        // The repaired file stands: the next object reads it as it is.
        const auto repaired = fileBytes();
        TestWat again(kEnglish);
        int total = 0;
        ASSERT_EQ(again.GetWatermarkCount(&total), 1) << c.what;
        EXPECT_EQ(total, 12 + static_cast<int>(c.users.size())) << c.what;
        EXPECT_EQ(fileBytes(), repaired) << c.what;
    }
}

TEST_F(WatTest, RatioOfACoreHeaderBitmapAndRecordsBound) {
    TestWat w(kEnglish, 2);
    int count = 0;
    ASSERT_EQ(w.GetWatermarkCount(&count), 1);
    const fs::path core = machine.path(u"C:\\ProgramData\\Orvex\\WM") / "core.bmp";
    {
        // A 14-byte file header, a 12-byte core header and 40 bytes of pixels. The core header
        // keeps width and height as 16-bit values at offsets 18 and 20, here 200 and 100, giving a
        // ratio of 200 * 100 / 100 = 200.
        std::vector<uint8_t> b(26 + 40, 0);
        b[0] = 'B';
        b[1] = 'M';
        b[14] = 12;
        b[18] = 200;
        b[20] = 100;
        std::ofstream(core, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), 66);
    }
    WatermarkRecord r{};
    std::memcpy(r.bitmapPath, u"C:\\ProgramData\\Orvex\\WM\\core.bmp", 66);
    EXPECT_EQ(w.CreateWatermarkBitmap(&r, 0, 1), 200);
    // The limit is the user capacity plus the built-ins: 2 + 12 records, or 20944 bytes. This
    // block is one byte over.
    std::vector<uint8_t> block((2 + 12) * 1496 + 1, 0);
    EXPECT_EQ(w.SetWatermarkRecords(block.data(), static_cast<DWORD>(block.size())), 0);
    // The block is all zeros, so even a partial copy would have wiped this name; a refused call
    // must leave the records alone.
    EXPECT_EQ(nameAt(w, 0), u"Top Secret");
    EXPECT_EQ(w.SetWatermarkRecords(block.data(), static_cast<DWORD>(block.size() - 1)), 1);
}
