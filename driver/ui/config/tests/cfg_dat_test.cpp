#include "cfg_dat_fixture.h"

#include "model_data.h"

#include <vkr/robot.h>
#include <vkr/testing/machine.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

void put16(std::vector<uint8_t>& image, size_t at, uint16_t v) {
    image[at] = static_cast<uint8_t>(v);
    image[at + 1] = static_cast<uint8_t>(v >> 8);
}
uint32_t get32(const std::vector<uint8_t>& image, size_t at) {
    return image[at] | image[at + 1] << 8 | image[at + 2] << 16 | static_cast<uint32_t>(image[at + 3]) << 24;
}

models::ModelData familyModel(int which = 0) {
    const models::ModelTraits traits[] = {models::vkR2200(), models::vkR2210(), models::vkR2220()};
    return models::buildModel(traits[which]);
}

TEST(CfgDatFiles, ReferenceModelsLoadAndAnswerInRange) {
    for (const char* stem : {"VKR2200", "VKR2210", "VKR2220"})
        for (const char* language : {"J", "E"}) {
            SCOPED_TRACE(std::string(stem) + language);
            std::vector<uint8_t> image =
                readFile(std::string(VKR_MODEL_CFG_DIR) + "/" + stem + language + ".CFG");
            ASSERT_FALSE(image.empty());
            MemoryCfgDat cfg(image);
            ASSERT_TRUE(cfg.EnsureLoaded());
            EXPECT_EQ(cfg.reads, 1); // the ink-variant list comes from the same read
            int version = 0, papers = 0, sources = 0, modes = 0, media = 0, settings = 0;
            EXPECT_TRUE(cfg.GetCfgVersion(&version));
            EXPECT_EQ(version, 2064);
            ASSERT_TRUE(cfg.GetPaperSizeCount(&papers));
            ASSERT_TRUE(cfg.GetPaperSourceCount(&sources));
            ASSERT_TRUE(cfg.GetPrintModeCount(&modes));
            ASSERT_TRUE(cfg.GetMediaTypeCount(&media));
            ASSERT_TRUE(cfg.GetPrintSettingCount(&settings));
            EXPECT_EQ(media, 13);
            bool custom = false, user = false;
            for (int i = 0; i < papers; ++i) {
                int id = 0;
                int32_t size[2] = {};
                ASSERT_TRUE(cfg.GetPaperSizeAt0(static_cast<WORD>(i), &id));
                ASSERT_TRUE(cfg.GetPaperSizeQword8(static_cast<WORD>(i), size, 8));
                EXPECT_TRUE(size[0] > 0 && size[0] <= 3060 && size[1] > 0) << id;
                EXPECT_FALSE(cfg.GetPaperSizeQword8(static_cast<WORD>(i), size, 4));
                custom |= id == 256;
                user |= id == 2000;
            }
            EXPECT_TRUE(custom && user);
            int value = 0;
            EXPECT_FALSE(cfg.GetPaperSizeAt0(static_cast<WORD>(papers), &value));
            EXPECT_FALSE(cfg.GetPrintModeAt0(static_cast<WORD>(modes), &value));
            EXPECT_FALSE(cfg.GetPrintSettingAt6(static_cast<WORD>(settings), &value));
            EXPECT_FALSE(cfg.GetPaperSizeAt0(0, nullptr));
            for (int m = 0; m < modes; ++m) {
                int x = 0;
                ASSERT_TRUE(cfg.GetPrintModeAt0(static_cast<WORD>(m), &x));
                EXPECT_GE(x, 100);
            }
            StatusQueryOptions options{};
            cfg.GetStatusQueryOptions(&options);
            EXPECT_EQ(options.inkPositions, 4u);
            EXPECT_EQ(options.queryKind, 1);
            EXPECT_TRUE(cfg.messages.empty());
        }
}

// The build's files are the models as their sources describe them, the same for both UI languages, and
// the same on every run of the generator.
TEST(CfgDatFiles, GeneratedFilesAreReproducible) {
    const char* stems[] = {"VKR2200", "VKR2210", "VKR2220"};
    for (int i = 0; i < 3; ++i) {
        const std::string base = std::string(VKR_MODEL_CFG_DIR) + "/" + stems[i];
        const std::vector<uint8_t> expected = models::layOut(familyModel(i));
        EXPECT_EQ(readFile(base + "J.CFG"), expected) << stems[i];
        EXPECT_EQ(readFile(base + "E.CFG"), expected) << stems[i];
    }
}

TEST(CfgDatFiles, WideModelHasTheLargeFormatSourcesAndTheirLfpRecords) {
    MemoryCfgDat cfg(models::layOut(familyModel(2)));
    int sources = 0, lfp = 0, limit = 0;
    ASSERT_TRUE(cfg.GetPaperSourceCount(&sources));
    std::vector<int> ids;
    for (int i = 0; i < sources; ++i) {
        int id = 0;
        cfg.GetPaperSourceAt0(static_cast<WORD>(i), &id);
        ids.push_back(id);
    }
    EXPECT_NE(std::find(ids.begin(), ids.end(), 530), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), 531), ids.end());
    EXPECT_TRUE(cfg.TestHeaderFlagsC(512));
    ASSERT_TRUE(cfg.GetLfpRecordCount(&lfp));
    EXPECT_EQ(lfp, 2);
    EXPECT_TRUE(cfg.GetLfpRecordAt4(1, &limit));
    EXPECT_EQ(limit, 21600);
    EXPECT_FALSE(cfg.GetLfpRecordAt4(2, &limit));
}

TEST(CfgDatFormat, WidthsAndSignsOfTheOutput) {
    models::ModelData m = familyModel();
    m.table(1)[0].u16(2, 0xFFFE);  // s16 -> -2
    m.table(1)[0].u16(6, 0xFFFE);  // u16 -> 65534
    m.table(28)[0].u8(0, 0xF0);    // u8 -> 240
    m.dataHeader.u16(116, 0x8001); // s16 -> -32767
    MemoryCfgDat cfg(models::layOut(m));
    int v = 0;
    ASSERT_TRUE(cfg.GetPaperSizeAt2(0, &v));
    EXPECT_EQ(v, -2);
    ASSERT_TRUE(cfg.GetPaperSizeAt6(0, &v));
    EXPECT_EQ(v, 65534);
    ASSERT_TRUE(cfg.GetBarcodeList28At0(0, &v));
    EXPECT_EQ(v, 240);
    ASSERT_TRUE(cfg.GetDataHeaderWord116(&v));
    EXPECT_EQ(v, -32767);
    EXPECT_TRUE(cfg.IsBarcodeList17At6Equal(16, 1)); // PDF417 is a 2D symbol
    EXPECT_FALSE(cfg.IsBarcodeList17At6Equal(0, 1));

    uint8_t record[68];
    EXPECT_FALSE(cfg.GetPaperSizeRecord(0, record, 64));
    EXPECT_TRUE(cfg.GetPaperSizeRecord(0, record, 68));
    // In-memory setters change the copy only until the next load.
    const WORD mode = 9;
    ASSERT_TRUE(cfg.SetPrintSettingAt18(0, &mode));
    ASSERT_TRUE(cfg.GetPrintSettingAt18(0, &v));
    EXPECT_EQ(v, 9);
    ASSERT_TRUE(cfg.LoadCfgFile());
    ASSERT_TRUE(cfg.GetPrintSettingAt18(0, &v));
    EXPECT_EQ(v, 0);
}

TEST(CfgDatFormat, EmptyTableAndReservedPrintSettings) {
    models::ModelData m = familyModel();
    m.table(12).clear();
    m.capacityD = 5;
    m.groupA.erase(m.groupA.begin() + 6, m.groupA.end()); // A+B+C = 6+2+2 = 10
    m.groupB.erase(m.groupB.begin() + 2, m.groupB.end());
    m.groupC[1].u16(140, 6);
    MemoryCfgDat cfg(models::layOut(m));
    int v = -1;
    ASSERT_TRUE(cfg.GetOptionList12Count(&v));
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(cfg.GetOptionList12At0(0, &v));
    EXPECT_FALSE(cfg.TestOptionList12At4(0, 0xFFFF));
    ASSERT_TRUE(cfg.GetPrintSettingSlots(&v));
    EXPECT_EQ(v, 15);
    EXPECT_TRUE(cfg.GetPrintSettingAt140(9, &v));
    EXPECT_EQ(v, 6);
    for (WORD i = 10; i < 15; ++i)
        EXPECT_FALSE(cfg.GetPrintSettingAt140(i, &v)) << i;
    EXPECT_NE(cfg.GetPrintSettingPointer(14), nullptr);
    EXPECT_EQ(cfg.GetPrintSettingPointer(15), nullptr);
}

TEST(CfgDatFormat, ShortFileHeaderHasNeitherLfpNorExtensionBlock) {
    std::vector<uint8_t> image = models::layOut(familyModel(2));
    put16(image, 0, 16);
    MemoryCfgDat cfg(image);
    ASSERT_TRUE(cfg.EnsureLoaded());
    int v = -1;
    ASSERT_TRUE(cfg.GetLfpRecordCount(&v));
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(cfg.GetExtRecordWord2(0, &v));
}

TEST(CfgDatFormat, InkVariantsShiftTheTableArea) {
    models::ModelData m = familyModel();
    models::Record variant(40);
    m.inkVariants = {variant, variant, variant};
    for (int i = 0; i < 3; ++i)
        m.inkVariants[i].u8(8, i + 1);
    MemoryCfgDat cfg(models::layOut(m));
    int id = 0;
    ASSERT_TRUE(cfg.GetPaperSizeAt0(0, &id));
    EXPECT_EQ(id, 256);
    BYTE key[16];
    ASSERT_TRUE(cfg.GetInkVariantKey(2, key));
    EXPECT_EQ(key[0], 3);
    EXPECT_FALSE(cfg.GetInkVariantKey(3, key));
}

TEST(CfgDatLoad, VersionErrorsShowTheirMessageOnEveryLoad) {
    std::vector<uint8_t> image = models::layOut(familyModel());
    std::vector<uint8_t> cfgError = image;
    put16(cfgError, get32(image, 12), 2063);
    MemoryCfgDat cfg(cfgError);
    int v = 0;
    EXPECT_FALSE(cfg.GetPaperSizeCount(&v));
    EXPECT_FALSE(cfg.IsLoaded());
    EXPECT_FALSE(cfg.GetPrintModeCount(&v));
    ASSERT_EQ(cfg.messages.size(), 2u);
    EXPECT_EQ(cfg.messages[0], u"Version Error of cfg data. Please install again.");

    std::vector<uint8_t> datError = image;
    put16(datError, get32(image, 8) + 2, 2063);
    MemoryCfgDat dat(datError);
    EXPECT_FALSE(dat.EnsureLoaded());
    // The ink-variant list reads the same header first and reports it as its own.
    ASSERT_FALSE(dat.messages.empty());
    EXPECT_EQ(dat.messages.back(), u"Version Error of dat data. Please install again.");
    EXPECT_EQ(dat.messages.front(), u"Version Error of dat2 data. Please install again.");
}

// The message itself, as the user sees it: an error box with the store's caption and no owner.
TEST(CfgDatLoad, VersionErrorIsAnErrorMessageBox) {
    class BoxCfgDat : public MemoryCfgDat {
    public:
        using MemoryCfgDat::MemoryCfgDat;
        void ShowError(const WCHAR* text) override { CCfgDat::ShowError(text); }
    };
    std::vector<uint8_t> image = models::layOut(familyModel());
    put16(image, get32(image, 12), 2063);
    vkr::testing::Machine machine;
    vkr::robot::clearMessageBoxes();
    BoxCfgDat cfg(image);
    EXPECT_FALSE(cfg.EnsureLoaded());
    auto boxes = vkr::robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"UI DLL Message");
    EXPECT_EQ(boxes[0].text, u"Version Error of cfg data. Please install again.");
    EXPECT_EQ(boxes[0].type & 0xF0, static_cast<UINT>(MB_ICONERROR));
}

// The real file read: a failing read (-1) and a read that stops one byte short are refused.
class ReadingCfgDat : public CCfgDat {
public:
    int result = 0; // 0: as read, -1: fails, 1: one byte short
    using CCfgDat::ReadWholeFile;

protected:
    int ReadFileBytes(COXFile& file, void* buffer, DWORD bytes) override {
        const int n = CCfgDat::ReadFileBytes(file, buffer, bytes);
        return result == 0 ? n : result < 0 ? -1 : n - 1;
    }
};

TEST(CfgDatLoad, FailedAndShortReadsAreRefused) {
    vkr::testing::Machine machine;
    const std::u16string path = u"C:\\model.cfg";
    std::ofstream(machine.path(path.c_str()), std::ios::binary) << "0123456789";
    for (int result : {0, -1, 1}) {
        ReadingCfgDat cfg;
        cfg.result = result;
        CCfgBlock block;
        EXPECT_EQ(cfg.ReadWholeFile(path.c_str(), block), result == 0) << result;
        EXPECT_EQ(block.Size(), result == 0 ? 10u : 0u) << result;
    }
}

TEST(CfgDatLoad, MissingFileLoadsNothingAndShowsNothing) {
    MemoryCfgDat cfg({});
    int v = 0;
    EXPECT_FALSE(cfg.GetCfgVersion(&v));
    EXPECT_EQ(cfg.GetInkPositionCount(), 0);
    EXPECT_TRUE(cfg.messages.empty());
}

// Every cut of a valid file is refused (or, where the cut only loses bytes nothing reads, loaded)
// without reading past the end of the image; under AddressSanitizer an overread stops the test.
TEST(CfgDatLoad, TruncatedFilesAreRefusedWithoutOverread) {
    std::vector<uint8_t> image = models::layOut(familyModel(2));
    for (size_t cut = 0; cut < image.size(); cut += 1 + cut / 64) {
        std::vector<uint8_t> shorter(image.begin(), image.begin() + cut);
        MemoryCfgDat cfg(shorter);
        EXPECT_FALSE(cfg.EnsureLoaded()) << cut;
    }
}

TEST(CfgDatLoad, InflatedCountsAndOffsetsAreRefused) {
    const std::vector<uint8_t> image = models::layOut(familyModel(2));
    const uint32_t dh = get32(image, 8), counts = get32(image, 12), lfp = get32(image, 16),
                   ext = get32(image, 24);
    struct Case {
        const char* what;
        size_t at;
        uint16_t value;
    };
    const Case cases[] = {{"print-mode count", dh + 46 + 2 * 7, 0xFFFF},
                          {"barcode list count", dh + 46 + 2 * 31, 0x4000},
                          {"ink-variant count", dh + 44, 0x2000},
                          {"print settings", counts + 2, 0xFFFF},
                          {"LFP records", lfp + 8, 0xFFFF},
                          {"LFP record offset", lfp, 0xFFF0},
                          {"extension records", ext + 2, 0x1000},
                          {"data header offset", 8 + 2, 0x7FFF},
                          {"count block offset", 12 + 2, 0x0100}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = image;
        put16(bad, c.at, c.value);
        MemoryCfgDat cfg(bad);
        EXPECT_FALSE(cfg.EnsureLoaded()) << c.what;
    }
}

// Random damage to a valid file: whatever the loader decides, it stays inside the image.
TEST(CfgDatLoad, DamagedFilesStayInsideTheImage) {
    const std::vector<uint8_t> image = models::layOut(familyModel(1));
    std::mt19937 random(2064);
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> bad = image;
        const int hits = 1 + static_cast<int>(random() % 8);
        for (int h = 0; h < hits; ++h) {
            // Headers and counts are where damage matters; aim there most of the time.
            size_t at = random() % 4 ? random() % 400 : random() % bad.size();
            bad[at] = static_cast<uint8_t>(random());
        }
        MemoryCfgDat cfg(bad);
        if (cfg.EnsureLoaded()) {
            int v = 0;
            cfg.GetPaperSizeCount(&v);
            for (int i = 0; i < std::min(v, 64); ++i)
                cfg.GetPaperSizeAt64(static_cast<WORD>(i), &v);
        }
    }
}

class GapFileTest : public ::testing::Test {
protected:
    vkr::testing::Machine machine;
    void writeGapFile(const char* text) {
        std::filesystem::create_directories(machine.path(u"C:\\Logs"));
        std::ofstream(machine.path(u"C:\\Logs\\gapsetting.ini")) << text;
    }
};

TEST_F(GapFileTest, SideGapsAndLabelGapInDeviceUnits) {
    models::ModelData m = familyModel(2);
    MemoryCfgDat cfg(models::layOut(m));
    int papers = 0;
    ASSERT_TRUE(cfg.GetPaperSizeCount(&papers));
    auto findForm = [&](int form) {
        for (int i = 0; i < papers; ++i) {
            int f = 0;
            cfg.GetPaperSizeAt64(static_cast<WORD>(i), &f);
            if (f == form)
                return static_cast<WORD>(i);
        }
        return static_cast<WORD>(0xFFFF);
    };
    const WORD continuousLabel = findForm(3), dieCut = findForm(0), continuous = findForm(2);
    const int32_t size[2] = {2880, 1440};
    ASSERT_TRUE(cfg.SetPaperSizeAt8(continuousLabel, size, 8));
    const int resolution = 360;

    writeGapFile("[SETTING]\r\nLEFTRIGHT=35\r\n");
    int out = 0;
    ASSERT_TRUE(cfg.GetPaperWidthWithSideGaps(continuousLabel, &out, u"C:\\Logs", &resolution));
    EXPECT_EQ(out, 2936);
    // LABEL is missing: 30, written back with both defaults.
    ASSERT_TRUE(cfg.GetLabelGap(dieCut, &out, u"C:\\Logs", &resolution));
    EXPECT_EQ(out, 43);
    ASSERT_TRUE(cfg.GetLabelGap(continuous, &out, u"C:\\Logs", &resolution));
    EXPECT_EQ(out, 0);
    // Continuous paper takes no side gaps: its width alone.
    int32_t plain[2] = {};
    ASSERT_TRUE(cfg.GetPaperSizeQword8(continuous, plain, 8));
    ASSERT_TRUE(cfg.GetPaperWidthWithSideGaps(continuous, &out, u"C:\\Logs", &resolution));
    EXPECT_EQ(out, plain[0]);
    EXPECT_FALSE(cfg.GetPaperWidthWithSideGaps(static_cast<WORD>(papers), &out, u"C:\\Logs", &resolution));
}

TEST(CfgDatLists, CodeListPrintModeKindsAndStatusOptions) {
    models::ModelData m = familyModel();
    m.table(29).push_back(std::move(models::Record(8).u16(0, 257).u16(2, 2)));
    m.table(29).insert(m.table(29).begin(), std::move(models::Record(8).u16(0, 257).u16(2, 0)));
    m.dataHeader.u32(36, 0x4006);
    MemoryCfgDat cfg(models::layOut(m));
    int record = -1;
    ASSERT_TRUE(cfg.FindCodeListValue(257, &record));
    EXPECT_EQ(record, 0);
    EXPECT_FALSE(cfg.FindCodeListValue(999, &record));

    EXPECT_FALSE(cfg.TestPrintModeSubFlag(0, 1, 3));
    EXPECT_TRUE(cfg.TestPrintModeSubFlag(0, 1, 14));
    int value = 0;
    EXPECT_TRUE(cfg.GetPrintModeSubValue(0, &value, 1, 1));
    EXPECT_EQ(value, 1);
    EXPECT_FALSE(cfg.GetPrintModeSubValue(0, &value, 3, 1));

    StatusQueryOptions options{};
    cfg.GetStatusQueryOptions(&options);
    EXPECT_EQ(options.inkPositions, 6u);
    EXPECT_EQ(options.inkCountByte, 6u);
    EXPECT_EQ(options.queryKind, 2);

    BarcodeSizeValues sizes{};
    int extra = 0;
    ASSERT_TRUE(cfg.GetBarcodeSizeRecord(1, &sizes, &extra));
    EXPECT_EQ(sizes.values[0], 20);   // +10
    EXPECT_EQ(sizes.values[7], 1);    // +0
    EXPECT_EQ(sizes.values[23], 720); // +40
    EXPECT_EQ(extra, 101);
    EXPECT_FALSE(cfg.GetBarcodeSizeRecord(3, &sizes, &extra));
}

models::ModelData inkModel(uint32_t mask, std::vector<std::array<uint8_t, 16>> keys, uint16_t defaultIndex) {
    models::ModelData m = familyModel();
    m.inkVariants.clear();
    for (const auto& k : keys) {
        models::Record r(40);
        for (int i = 0; i < 16; ++i)
            r.u8(8 + i, k[i]);
        m.inkVariants.push_back(std::move(r));
    }
    m.dataHeader.u32(176, mask).u16(174, defaultIndex);
    return m;
}

TEST(CfgDatInk, SuffixFromTheMaskedCodes) {
    MemoryCfgDat cfg(models::layOut(inkModel(0b1011, {{0x1A, 0x05, 0x33, 0x0C}, {0, 0xAB, 0, 0}}, 0)));
    WCHAR suffix[65];
    cfg.BuildInkVariantSuffix(0, suffix);
    EXPECT_EQ(std::u16string(suffix), u"1A050C");
    cfg.BuildInkVariantSuffix(1, suffix);
    EXPECT_EQ(std::u16string(suffix), u"00AB00");

    MemoryCfgDat none(models::layOut(inkModel(0, {{1, 2, 3, 4}, {5, 6, 7, 8}}, 0)));
    none.BuildInkVariantSuffix(0, suffix);
    EXPECT_EQ(std::u16string(suffix), u"");
}

TEST(CfgDatInk, PrinterVariantPicksTheFiles) {
    // Three variants, no INKINF, default index 2: variant 2's suffix picks both files.
    MemoryCfgDat cfg(models::layOut(inkModel(0xF, {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}}, 2)));
    ASSERT_TRUE(cfg.EnsureLoaded());
    EXPECT_EQ(cfg.reads, 1);
    EXPECT_EQ(cfg.suffixes.back(), u"03030303");
    WCHAR path[260];
    ASSERT_TRUE(cfg.GetUserDataFilePath(path));
    EXPECT_EQ(std::u16string(path), u"C:\\user03030303");
    InkInfoRecord info{};
    cfg.GetInkInfoKey(&info);
    EXPECT_EQ(info.valid, 1u);
    EXPECT_EQ(info.inkPositions, 4u);
    EXPECT_EQ(info.key[0], 3);

    // INKINF as stored is what the printer has, byte for byte; a key that matches no variant gives 0.
    InkInfoRecord stored{1, 4, {2, 2, 2, 2}, {}};
    cfg.inkInfo.assign(reinterpret_cast<uint8_t*>(&stored), reinterpret_cast<uint8_t*>(&stored) + 32);
    InkInfoRecord back{};
    cfg.GetInkInfoKey(&back);
    EXPECT_EQ(std::memcmp(&back, &stored, 32), 0);
    EXPECT_EQ(cfg.FindInkVariant(back.key), 1);
    const BYTE stranger[16] = {9, 9, 9, 9};
    EXPECT_EQ(cfg.FindInkVariant(stranger), 0);

    // One variant: no suffix for either file, whatever INKINF holds.
    MemoryCfgDat single(models::layOut(inkModel(0xF, {{1, 1, 1, 1}}, 0)));
    single.inkInfo = cfg.inkInfo;
    ASSERT_TRUE(single.EnsureLoaded());
    for (const auto& s : single.suffixes)
        EXPECT_EQ(s, u"-");
    ASSERT_TRUE(single.GetUserDataFilePath(path));
    EXPECT_EQ(std::u16string(path), u"C:\\user");
}

constexpr int kPrintSettings = CCfgDat::kPrintSettings;
constexpr int kLfpRecords = CCfgDat::kLfpRecords;
constexpr int kExtRecords = CCfgDat::kExtRecords;

// Every accessor of the table: the last record answers, the record past the count does not and leaves
// the output as it was, a missing output is refused; header getters answer once the data is loaded.
// The checks are one function per accessor kind, called through member pointers, so that the hundreds
// of accessors do not expand into one body the optimiser takes minutes over.
using HGet = bool (CCfgDat::*)(int*);
using HTest = bool (CCfgDat::*)(DWORD);
using HCopy = bool (CCfgDat::*)(void*, DWORD);
using Get = bool (CCfgDat::*)(WORD, int*);
using Test = bool (CCfgDat::*)(WORD, DWORD);
using Copy = bool (CCfgDat::*)(WORD, void*, DWORD);
constexpr int kUntouched = 0x5A5A5A5A;

[[gnu::noinline]] void checkHGet(CCfgDat& cfg, CCfgDat& empty, HGet f, const char* name) {
    int v = kUntouched;
    EXPECT_TRUE((cfg.*f)(&v)) << name;
    EXPECT_FALSE((cfg.*f)(nullptr)) << name;
    EXPECT_FALSE((empty.*f)(&v)) << name;
}
[[gnu::noinline]] void checkHTest(CCfgDat& empty, HTest f, const char* name) {
    EXPECT_FALSE((empty.*f)(0xFFFFFFFF)) << name;
}
[[gnu::noinline]] void checkHCopy(CCfgDat& cfg, HCopy f, DWORD bytes, const char* name) {
    std::vector<uint8_t> out(bytes + 1);
    EXPECT_TRUE((cfg.*f)(out.data(), bytes)) << name;
    EXPECT_FALSE((cfg.*f)(out.data(), bytes + 1)) << name;
}
[[gnu::noinline]] void checkGet(CCfgDat& cfg, Get f, WORD n, const char* name) {
    int v = kUntouched;
    EXPECT_FALSE((cfg.*f)(n, &v)) << name;
    EXPECT_EQ(v, kUntouched) << name;
    EXPECT_FALSE((cfg.*f)(0, nullptr)) << name;
    if (n > 0) {
        EXPECT_TRUE((cfg.*f)(static_cast<WORD>(n - 1), &v)) << name;
    }
}
[[gnu::noinline]] void checkTest(CCfgDat& cfg, Test f, WORD n, DWORD arg, const char* name) {
    EXPECT_FALSE((cfg.*f)(n, arg)) << name;
}
template <CfgWidth W>
[[gnu::noinline]] void checkSet(CCfgDat& cfg, bool (CCfgDat::*f)(WORD, const CCfgDat::CfgSetArg<W>*), WORD n,
                                const char* name) {
    const CCfgDat::CfgSetArg<W> v = 1;
    EXPECT_FALSE((cfg.*f)(n, &v)) << name;
    EXPECT_FALSE((cfg.*f)(0, nullptr)) << name;
}
[[gnu::noinline]] void checkCopy(CCfgDat& cfg, Copy f, WORD n, DWORD bytes, const char* name) {
    std::vector<uint8_t> out(bytes + 1);
    EXPECT_FALSE((cfg.*f)(n, out.data(), bytes)) << name;
    if (n > 0) {
        EXPECT_TRUE((cfg.*f)(static_cast<WORD>(n - 1), out.data(), bytes)) << name;
        EXPECT_FALSE((cfg.*f)(static_cast<WORD>(n - 1), out.data(), bytes - 1)) << name;
        EXPECT_FALSE((cfg.*f)(static_cast<WORD>(n - 1), out.data(), 0)) << name;
    }
}

TEST(CfgDatAccessors, EveryAccessorChecksItsIndexAndOutput) {
    const models::ModelData m = familyModel(2);
    auto count = [&](int table) -> WORD {
        if (table == kPrintSettings)
            return static_cast<WORD>(m.groupA.size() + m.groupB.size() + m.groupC.size());
        if (table == kLfpRecords)
            return static_cast<WORD>(m.lfpRecords.size());
        if (table == kExtRecords)
            return static_cast<WORD>(m.extRecords.size());
        return static_cast<WORD>(m.table(table).size());
    };
    MemoryCfgDat cfg(models::layOut(m));
    MemoryCfgDat empty({});
#define T_HGET(Name, ...) checkHGet(cfg, empty, &CCfgDat::Name, #Name);
#define T_HTEST(Name, ...) checkHTest(empty, &CCfgDat::Name, #Name);
#define T_HCOPY(Name, off, bytes) checkHCopy(cfg, &CCfgDat::Name, bytes, #Name);
#define T_GET(Name, table, off, w) checkGet(cfg, &CCfgDat::Name, count(table), #Name);
#define T_TEST(Name, table, off, w) checkTest(cfg, &CCfgDat::Name, count(table), 0xFFFFFFFF, #Name);
#define T_EQ(Name, table, off, w) checkTest(cfg, &CCfgDat::Name, count(table), 0, #Name);
#define T_SET(Name, table, off, w) checkSet<CfgWidth::w>(cfg, &CCfgDat::Name, count(table), #Name);
#define T_COPY(Name, table, off, bytes) checkCopy(cfg, &CCfgDat::Name, count(table), bytes, #Name);
#define T_SPECIAL(Name)
    VKR_CFG_ACCESSORS(T_HGET, T_HTEST, T_HCOPY, T_HGET, T_HGET, T_HTEST, T_GET, T_TEST, T_EQ, T_SET, T_COPY,
                      T_SPECIAL)
    VKR_CFG_PLAIN_ACCESSORS(T_HGET, T_HTEST, T_GET, T_TEST)
}

TEST(CfgDatModels, GeneratedFamilyIsValidAndTheValidatorCatchesBrokenReferences) {
    std::vector<models::ModelData> family = {familyModel(0), familyModel(1), familyModel(2)};
    for (const auto& m : family)
        EXPECT_TRUE(models::validate(m).empty()) << m.name;
    EXPECT_TRUE(models::validateFamily(family).empty());

    models::ModelData broken = familyModel();
    broken.table(8)[0].u32(12, 4711); // print mode of a media type that does not exist
    broken.table(1)[0].u16(48, 99);   // printable area past the table
    broken.table(29)[0].u16(2, 7);    // symbology without a size record
    EXPECT_GE(models::validate(broken).size(), 3u);
    family[1].table(15)[0].u32(40, 1);
    EXPECT_FALSE(models::validateFamily(family).empty());

    // Each rule the settings model relies on, broken on its own, is reported.
    using namespace models::flags;
    struct Break {
        const char* expect;
        std::function<void(models::ModelData&)> apply;
    } breaks[] = {
        {"no group A preset", [](auto& m) { m.groupA.pop_back(); }},
        {"group B is shorter", [](auto& m) { m.groupB.resize(m.groupA.size() - 1, m.groupB[0]); }},
        {"group C lacks preset 6", [](auto& m) { m.groupC[0].u16(0, 5); }},
        {"defaults to a quality no preset offers", [](auto& m) { m.table(6)[0].u8(44, 4); }},
        {"source-use bits its size does not give", [](auto& m) { m.table(1)[2].u32(16, 3); }},
        {"no metric or no inch default paper",
         [](auto& m) {
             for (auto& p : m.table(1))
                 p.u16(4, p.w16(4) & ~kPaperClassMetric);
         }},
        {"not taken by the default source",
         [](auto& m) {
             for (auto& p : m.table(1))
                 if (p.w16(4) != 0)
                     p.u32(16, p.s32(16) & ~3);
         }},
        {"wide flag other than 0 or 1", [](auto& m) { m.table(1)[3].u16(6, 2); }},
        {"photo correction and the modes' disagree", [](auto& m) { m.dataHeader.u32(cfgfmt::kDhFlagsB, 0); }},
        {"not exactly one media with flag", [](auto& m) { m.table(6)[3].u32(12, kMediaBDefault); }},
        {"excludes a paper-handling class", [](auto& m) { m.table(6)[2].u32(8, kMediaNotSourceKind2); }},
        {"job record version byte 141", [](auto& m) { m.dataHeader.u8(141, 2); }},
    };
    for (const Break& b : breaks) {
        models::ModelData m = familyModel(1);
        b.apply(m);
        const auto problems = models::validate(m);
        EXPECT_TRUE(std::any_of(problems.begin(), problems.end(), [&](const std::string& p) {
            return p.find(b.expect) != std::string::npos;
        })) << b.expect;
    }
}

} // namespace
