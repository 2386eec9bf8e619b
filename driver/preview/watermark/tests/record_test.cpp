// The record's tables and the watermark files: creating, naming, thumbnails and file stamps.
#include "watermark/watermark_files.h"
#include "wm_fixture.h"

#include <sys/stat.h>
#include <ctime>
#include <numbers>

using namespace watermark;
using namespace wmtest;

namespace {

// GoogleTest does not allow TEST and TEST_F in one suite, so the tests that need the fixture's
// folder are in this suite and those on plain tables and records are in Record.
class Files : public Fixture {};

TEST(Record, TablesAndOutOfRangeValues) {
    for (const ColourEntry& c : kColours) {
        // The lookup takes bytes in blue, green, red order. Running each entry back through it
        // also shows that no colour appears under two different indices.
        const uint8_t bytes[4] = {c.blue, c.green, c.red, 0};
        EXPECT_EQ(ColourIndex(bytes), c.index);
        EXPECT_EQ(c.textId, UINT(16070 + c.index));
    }
    for (size_t i = 0; i < std::size(kPositions); ++i)
        EXPECT_EQ(kPositions[i].textId, 16050 + i);
    // Cell 1, the top left, trades places with cell 2 on a mirrored page.
    EXPECT_EQ(kPositions[1].mirroredCell, 2);
    // An unusable stored value falls back instead of failing: position 12 becomes 0 and density 40
    // becomes 100, while 9 and 5 pass through unchanged.
    EXPECT_EQ(EffectivePosition(12), 0);
    EXPECT_EQ(EffectivePosition(9), 9);
    EXPECT_EQ(EffectiveDensity(40), 100);
    EXPECT_EQ(EffectiveDensity(5), 5);
}

TEST_F(Files, CreateSharedFileKeepsAnExistingFile) {
    const std::u16string name = u"C:\\WM\\A.WBF";
    writeAll(host(name), {1, 2, 3});
    // Success means that the file is there afterwards, not that it is new. An existing file keeps
    // its bytes, so the call may be repeated on a file in use.
    EXPECT_EQ(CreateSharedFile(name.c_str()), 1);
    EXPECT_EQ(readAll(host(name)), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(CreateSharedFile(u"C:\\WM\\B.WBF"), 1);
    EXPECT_TRUE(fs::exists(host(u"C:\\WM\\B.WBF")));
    // The folder is not created on the way; a missing one makes the call fail.
    EXPECT_EQ(CreateSharedFile(u"C:\\Missing\\C.WBF"), 0);
}

TEST_F(Files, UniqueNamesLeaveNoTemporaryFile) {
    WCHAR a[260], b[260];
    // The extension may come with or without its dot and the folder with or without its final
    // backslash; both calls must yield a well-formed path.
    ASSERT_EQ(MakeUniqueFileName(a, u"WAT", u".WBF", u"C:\\WM"), 1);
    ASSERT_EQ(MakeUniqueFileName(b, u"SWB", u"SWB", u"C:\\WM\\"), 1);
    const std::u16string sa(a), sb(b);
    EXPECT_EQ(sa.substr(0, 9), u"C:\\WM\\WAT");
    EXPECT_EQ(sa.substr(sa.size() - 4), u".WBF");
    EXPECT_EQ(sb.substr(sb.size() - 4), u".SWB");
    auto files = folderFiles();
    // Both calls leave a real file behind, which reserves the name. Exactly two files also means
    // that nothing used on the way to finding the name has remained.
    EXPECT_EQ(files.size(), 2u);
    for (auto& f : files)
        EXPECT_EQ(f.find(".TMP"), std::string::npos) << f;
    EXPECT_EQ(MakeUniqueFileName(a, u"WAT", u".WBF", u"C:\\NoFolder"), 0);
}

TEST_F(Files, ThumbnailAndFolderNames) {
    struct Case {
        const WCHAR* source;
        const WCHAR* folder;
        const WCHAR* expected;
    } cases[] = {
        {u"C:\\Pictures\\logo.bmp", u"C:\\WM\\", u"C:\\WM\\logo.SWB"},
        {u"C:\\Pic.tures\\logo", u"C:\\WM\\", u"C:\\WM\\logo.SWB"},
        {u"D:/a/b.c.dib", u"", u"b.c.SWB"},
    };
    for (const Case& c : cases) {
        WCHAR out[260];
        ASSERT_EQ(ThumbnailName(c.source, c.folder, out), 1);
        EXPECT_EQ(std::u16string(out), c.expected);
    }
    writeAll(host(u"C:\\WM\\logo.SWB"), {0});
    // The source's own folder plays no part: the thumbnail is looked up by its derived name in the
    // watermark folder, so a source on a drive X: still finds it.
    EXPECT_EQ(ThumbnailExists(u"X:\\logo.bmp", u"C:\\WM\\"), 1);
    EXPECT_EQ(ThumbnailExists(u"X:\\other.bmp", u"C:\\WM\\"), 0);
    const std::u16string longFolder(255, u'a');
    WCHAR out[260];
    // 255 units of folder and the 8 of "logo.SWB" exceed a 260 unit buffer; the call reports
    // failure instead of cutting the name short.
    EXPECT_EQ(ThumbnailName(u"logo.bmp", longFolder.c_str(), out), 0);

    WCHAR folder[260];
    FolderOfPath(u"C:\\WM\\sub\\x.WBF", folder);
    EXPECT_EQ(std::u16string(folder), u"C:\\WM\\sub\\");
    // A path relative to a drive keeps only the drive, and an empty path stands for the Windows
    // folder. In the other cases the result ends in a backslash so that a name can be appended
    // directly.
    FolderOfPath(u"E:x.WBF", folder);
    EXPECT_EQ(std::u16string(folder), u"E:");
    FolderOfPath(u"", folder);
    WCHAR windows[260];
    GetWindowsDirectoryW(windows, 260);
    EXPECT_EQ(std::u16string(folder), std::u16string(windows) + u"\\");
}

TEST_F(Files, CheckThumbnailRefusesWhatCannotBeRead) {
    std::vector<WatermarkRecord> records(2);
    const std::u16string name = u"C:\\WM\\t.SWB";
    // The count includes the terminator: name length plus one, at two bytes a unit.
    std::memcpy(records[1].thumbnailPath, name.c_str(), (name.size() + 1) * 2);
    // A 14-byte file header and 100 bytes of content. The header gives a total of 114 at offset 2
    // and a pixel offset of 14 at offset 10.
    std::vector<uint8_t> good(14 + 100, 0);
    good[0] = 'B';
    good[1] = 'M';
    put<uint32_t>(good, 2, 114);
    put<uint32_t>(good, 10, 14);
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        size_t keep;
        DWORD expected;
    } cases[] = {
        {"valid", 0, 'B', 114, 100}, {"pixel offset", 10, 54, 114, 0}, {"short file", 0, 'B', 113, 0},
        {"no BM", 0, 'X', 114, 0},   {"header only", 2, 14, 14, 0},
    };
    for (const Case& c : cases) {
        auto b = good;
        // Offset 0 is changed as a single byte, since a 32-bit write there would also replace the
        // 'M' and the lower half of the size field.
        if (c.at == 0)
            b[0] = uint8_t(c.value);
        else
            put<uint32_t>(b, c.at, c.value);
        b.resize(c.keep);
        writeAll(host(name), b);
        EXPECT_EQ(CheckThumbnail(records.data(), 1, 2), c.expected) << c.what;
    }
    // The good file is put back so that the 0 can only come from the index: 2 equals the count,
    // and -1 is below the range.
    writeAll(host(name), good);
    EXPECT_EQ(CheckThumbnail(records.data(), 2, 2), 0u);
    EXPECT_EQ(CheckThumbnail(records.data(), -1, 2), 0u);
}

TEST_F(Files, FileStampMatchesTheFile) {
    const std::u16string name = u"C:\\WM\\s.bmp";
    writeAll(host(name), std::vector<uint8_t>(1234, 7));
    WatermarkRecord r{};
    ASSERT_EQ(RecordFileStamp(&r, name.c_str()), 1);
    // The unary plus hands the macro a value instead of a reference to the record's field.
    EXPECT_EQ(+r.bitmapFileSize, 1234);
    struct stat st {};
    ASSERT_EQ(stat(host(name).c_str(), &st), 0);
    const std::time_t secs = st.st_mtime;
    std::tm tm{};
    gmtime_r(&secs, &tm);
    // The date packs years since 1980, month and day. tm_year counts from 1900 and tm_mon from
    // zero, hence the -80 and the +1.
    EXPECT_EQ(+r.bitmapFileDate, ((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    // Seconds are kept in steps of two to fit five bits: 13:45:30 packs to 26624 + 1440 + 15 =
    // 28079. The fields are compared in UTC, so the result does not depend on the machine's time
    // zone.
    EXPECT_EQ(+r.bitmapFileTime, (tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    EXPECT_EQ(RecordFileStamp(&r, u"C:\\WM\\missing.bmp"), 0);
}

TEST(Record, DefaultsOfTextAndBitmapRecords) {
    WatermarkRecord r[2] = {};
    // A name set beforehand must survive, which shows that the defaults do not clear the whole
    // record.
    std::memcpy(r[1].name, u"keep", 10);
    InitTextRecordDefaults(r, 1);
    EXPECT_EQ(+r[1].kind, kUserText);
    EXPECT_EQ(+r[1].density, 20);
    EXPECT_EQ(+r[1].sizePercent, 50);
    EXPECT_EQ(+r[1].color[2], 255);
    // The record's angle and the font's escapement have opposite signs: -30 degrees goes with 300,
    // since the font counts tenths of a degree counterclockwise.
    EXPECT_DOUBLE_EQ(+r[1].angle, -std::numbers::pi / 6);
    EXPECT_EQ(+r[1].font.lfHeight, -200);
    EXPECT_EQ(+r[1].font.lfEscapement, 300);
    EXPECT_EQ(+r[1].font.lfQuality, PROOF_QUALITY);
    EXPECT_EQ(std::u16string(r[1].name), u"keep");
    InitBitmapRecordDefaults(r, 0);
    EXPECT_EQ(+r[0].kind, kUserBitmap);
    EXPECT_EQ(+r[0].font.lfHeight, 0);
    EXPECT_EQ(+r[0].font.lfQuality, DRAFT_QUALITY);
    // Bitmap records get a font too, with the same face as text records but no height.
    EXPECT_EQ(std::u16string(r[0].font.lfFaceName), std::u16string(r[1].font.lfFaceName));
}

} // namespace

namespace {

// The 32-bit build comes from the same sources and offers the same entries by name.
TEST_F(Files, BothBuildsOfferTheWatermarkEntries) {
    for (const char* module : {"Previewpane.so", "Previewpane32.so"}) {
        HMODULE m = LoadLibraryW(wide((vkr::testing::outDir() / module).string()).c_str());
        // The assertion leaves the test at once, so the lookups below never run on a null module.
        ASSERT_NE(m, nullptr) << module;
        for (const char* name : {"PreParseWBFCreateInfo", "PreCreateTextWBF", "PreCreateTextWatermarkBitmap",
                                 "PreReadDib", "PreCreateSmallDIB"})
            EXPECT_NE(GetProcAddress(m, name), nullptr) << module << " " << name;
        using Parse = int (*)(WCHAR*, WatermarkCreateInfo*);
        // The parser takes a writable string, so this is an array and not a pointer to a literal.
        // The fields are split at commas only, which keeps the space in the face name.
        WCHAR text[] = u"Draft,ITALIC,15,DejaVu Serif";
        WatermarkCreateInfo info{};
        EXPECT_EQ(reinterpret_cast<Parse>(GetProcAddress(m, "PreParseWBFCreateInfo"))(text, &info), 1);
        EXPECT_EQ(info.angle, 15);
        EXPECT_EQ(std::u16string(info.faceName), u"DejaVu Serif");
        FreeLibrary(m);
    }
}

} // namespace
