#include "c_dev_mode.h"

#include "entry/debug_hook.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

class DevModeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(dm.AllocDevMode(), 1); }
    void TearDown() override { EXPECT_EQ(dm.FreeDevMode(), 1); }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(dm.GetDevMode()); }
    template <typename T> T at(size_t offset) const {
        T value;
        std::memcpy(&value, bytes() + offset, sizeof(T));
        return value;
    }
    CDevMode dm;
};

TEST_F(DevModeTest, FreshBlockIsZeroAndBothViewsMatch) {
    ASSERT_NE(dm.GetDevMode(), nullptr);
    EXPECT_EQ(static_cast<void*>(dm.GetPublicDevMode()), static_cast<void*>(dm.GetDevMode()));
    for (size_t i = 0; i < kDevModeSize; ++i)
        ASSERT_EQ(bytes()[i], 0) << i;
}

// Each setter lands at the byte offset of the exchanged format, with the width it has there.
TEST_F(DevModeTest, SettersWriteAtTheirOffsets) {
    struct Case {
        void (*set)(CDevMode&);
        size_t offset;
        int width;
        int64_t value;
    };
    const Case cases[] = {
        {[](CDevMode& d) { d.SetSpecVersion(0x401); }, 64, 2, 0x401},
        {[](CDevMode& d) { d.SetDriverExtra(18628); }, 70, 2, 18628},
        {[](CDevMode& d) { d.SetFields(0x12345678); }, 72, 4, 0x12345678},
        {[](CDevMode& d) { d.SetPaperSize(256); }, 78, 2, 256},
        {[](CDevMode& d) { d.SetMediaType(0xABCDEF01); }, 196, 4, 0xABCDEF01},
        {[](CDevMode& d) { d.SetStartWord(0x1000); }, 220, 2, 0x1000},
        {[](CDevMode& d) { d.SetWord222(1033); }, 222, 2, 1033},
        {[](CDevMode& d) { d.SetPaperIndex(-3); }, 322, 2, 0xFFFD},
        {[](CDevMode& d) { d.SetMediaTypeId(2005); }, 336, 4, 2005},
        {[](CDevMode& d) { d.SetCorrectionMode(11); }, 352, 4, 11},
        {[](CDevMode& d) { d.SetAdjust6(-7); }, 390, 2, 0xFFF9},
        {[](CDevMode& d) { d.SetAdjust9(5); }, 386, 2, 5},
        {[](CDevMode& d) { d.SetAdjust11(9); }, 396, 2, 9},
        {[](CDevMode& d) { d.SetOptionByte10(200); }, 418, 1, 200},
        {[](CDevMode& d) { d.SetWord432(-2); }, 432, 2, 0xFFFE},
        {[](CDevMode& d) { d.SetLayoutFlags(0x180); }, 472, 4, 0x180},
        {[](CDevMode& d) { d.SetMediaForm(3); }, 776, 2, 3},
        {[](CDevMode& d) { d.SetLabelGapRight(43); }, 824, 2, 43},
        {[](CDevMode& d) { d.SetResolution(720, 360); }, 852, 4, 720},
        {[](CDevMode& d) { d.SetResolution(720, 360); }, 856, 4, 360},
        {[](CDevMode& d) { d.SetPaperExtentY(5000); }, 880, 4, 5000},
        {[](CDevMode& d) { d.SetOutputExtentX(4000); }, 916, 4, 4000},
        {[](CDevMode& d) { d.SetZoom(75); }, 960, 2, 75},
        {[](CDevMode& d) { d.SetWatermarkAspect(150); }, 1004, 2, 150},
        {[](CDevMode& d) { d.SetPlatenVacuum2(65); }, 1108, 4, 65},
        {[](CDevMode& d) { d.SetLogMaxFileSize(4096); }, 9284, 4, 4096},
        {[](CDevMode& d) { d.SetMetricUnits(1); }, 9812, 4, 1},
        {[](CDevMode& d) { d.SetCustomSizeMm(0x0000012C000000C8ull); }, 17988, 4, 200},
        {[](CDevMode& d) { d.SetCustomSizeMm(0x0000012C000000C8ull); }, 17992, 4, 300},
        {[](CDevMode& d) { d.SetDword18828(95); }, 18828, 4, 95},
        {[](CDevMode& d) { d.SetEndWord(0x1000); }, 18844, 2, 0x1000},
    };
    for (const Case& c : cases) {
        std::memset(dm.GetDevMode(), 0, kDevModeSize);
        c.set(dm);
        int64_t got = c.width == 1   ? at<uint8_t>(c.offset)
                      : c.width == 2 ? at<uint16_t>(c.offset)
                                     : at<uint32_t>(c.offset);
        EXPECT_EQ(got, c.value) << "offset " << c.offset;
        size_t nonZero = 0;
        for (size_t i = 0; i < kDevModeSize; ++i)
            nonZero += bytes()[i] != 0;
        EXPECT_LE(nonZero, 8u) << "offset " << c.offset << " wrote elsewhere";
    }
}

TEST_F(DevModeTest, GettersWidenBySignedness) {
    dm.SetPaperIndex(-3);
    EXPECT_EQ(dm.GetPaperIndex(), -3);
    dm.SetWord342(0xFFFF);
    EXPECT_EQ(dm.GetWord342(), 0xFFFFu);
    dm.SetOptionByte0(0xF0);
    dm.SetOptionByte2(0xF0);
    EXPECT_EQ(dm.GetOptionByte0(), -16);
    EXPECT_EQ(dm.GetOptionByte2(), 0xF0);
    dm.SetBrightness(-20);
    EXPECT_EQ(dm.GetBrightness(), -20);
}

TEST_F(DevModeTest, PublicSettersClampAndFilter) {
    struct Case {
        LONG input;
        short expected;
    };
    for (auto [in, out] : {Case{0, 1}, Case{-5, 1}, Case{10000, 9999}, Case{9999, 9999}, Case{17, 17}}) {
        dm.SetCopies(in);
        EXPECT_EQ(dm.GetCopies(), out) << in;
    }
    for (auto [in, out] : {Case{0, 1}, Case{4, 1}, Case{2, 2}, Case{3, 3}}) {
        dm.SetDuplex(in);
        EXPECT_EQ(dm.GetDuplex(), out) << in;
    }
    dm.SetOrientation(2);
    dm.SetOrientation(3);
    EXPECT_EQ(dm.GetOrientation(), 2);
    dm.SetColor(2);
    dm.SetColor(0);
    EXPECT_EQ(dm.GetColor(), 2);
    dm.SetCollate(1);
    dm.SetCollate(2);
    EXPECT_EQ(dm.GetCollate(), 1);
    dm.SetOutputPaperSize(5);
    dm.SetOutputPaperSize(2000);
    EXPECT_EQ(dm.GetOutputPaperSize(), 5u);

    const LONG size[2] = {800, 1200};
    dm.SetCustomSize(size);
    const LONG bad[2] = {900, 0};
    dm.SetCustomSize(bad);
    dm.SetCustomWidth(-1);
    dm.SetCustomLength(0);
    EXPECT_EQ(dm.GetCustomWidth(), 800);
    EXPECT_EQ(dm.GetCustomLength(), 1200);
}

TEST_F(DevModeTest, OptionMarkerDecidesThePreviewBit) {
    dm.SetOptionFlagsBits(0x80, 1);
    EXPECT_EQ(at<uint32_t>(1032), CDevMode::kOptionMarker);
    dm.SetOptionFlags(dm.GetOptionFlags() & ~0x80u);
    EXPECT_EQ(dm.TestOptionFlagsBits(0x80), 1);

    dm.SetOptionFlagsBits(0x80, 0);
    EXPECT_EQ(at<uint32_t>(1032), 1u);
    EXPECT_EQ(dm.TestOptionFlagsBits(0x80), 0);

    // A flag word with 0x80 but marker 1, and a block of zeros, both read as clear.
    dm.SetOptionFlags(0x80);
    EXPECT_EQ(dm.TestOptionFlagsBits(0x80), 0);
    std::memset(dm.GetDevMode(), 0, kDevModeSize);
    EXPECT_EQ(dm.TestOptionFlagsBits(0x80), 0);

    // Other bits come from the flag word.
    dm.SetOptionFlagsBits(0x20, 1);
    EXPECT_EQ(dm.TestOptionFlagsBits(0x20), 1);
    EXPECT_EQ(dm.TestOptionFlagsBits(0x400), 0);
}

TEST_F(DevModeTest, BitOperationsAndTheOnlyOneSetForms) {
    dm.SetMediaFlagsBits(0x120, 2);
    EXPECT_EQ(dm.GetMediaFlags(), 0x120u);
    dm.SetMediaFlagsBits(0x20, 0);
    EXPECT_EQ(dm.GetMediaFlags(), 0x100u);
    dm.SetFlags368Bits(0x8001, 1);
    EXPECT_EQ(dm.GetFlags368(), 0x8001u);
    // Poster, paper and message flags set only for on == 1.
    dm.SetPosterFlagsBits(0xA, 2);
    EXPECT_EQ(dm.GetPosterFlags(), 0u);
    dm.SetPosterFlagsBits(0xA, 1);
    EXPECT_EQ(dm.TestPosterFlagsBits(8), 1);
    dm.SetPosterFlagsBits(2, 5);
    EXPECT_EQ(dm.GetPosterFlags(), 8u);
}

TEST_F(DevModeTest, TextsAreBoundedAndTerminated) {
    std::u16string forty(40, u'M');
    const unsigned long hooks = DebugHookCallCount();
    dm.SetModelName(forty.c_str());
    EXPECT_GT(DebugHookCallCount(), hooks) << "cut text is reported";
    EXPECT_EQ(std::u16string(dm.GetModelName()), std::u16string(31, u'M'));
    EXPECT_EQ(at<uint16_t>(224 + 31 * 2), 0);
    dm.SetProfileName3(u"VK-R2200 Glossy Film");
    EXPECT_EQ(std::u16string(dm.GetProfileName3()), u"VK-R2200 Glossy");
    dm.SetDeviceName(u"Label printer");
    WCHAR small[6];
    dm.CopyDeviceName(small, 6);
    EXPECT_EQ(std::u16string(small), u"Label");
}

TEST_F(DevModeTest, PartialCopiesMoveExactlyTheirBytes) {
    std::vector<uint8_t> source(60 * 136, 0xAB);
    dm.CopyTableAFrom(source.data(), 3);
    EXPECT_EQ(at<uint8_t>(1116 + 3 * 136 - 1), 0xAB);
    EXPECT_EQ(at<uint8_t>(1116 + 3 * 136), 0);
    std::vector<uint8_t> out(60 * 136, 0x11);
    dm.CopyTableATo(out.data(), 3);
    EXPECT_EQ(out[407], 0xAB);
    EXPECT_EQ(out[408], 0x11);
    // A count beyond the 60 records stops at the end of the table.
    dm.CopyTableBFrom(source.data(), 1000);
    EXPECT_EQ(at<uint8_t>(17987), 0xAB);
    EXPECT_EQ(at<uint8_t>(17988), 0);

    std::array<uint8_t, 96> record;
    record.fill(0x5A);
    dm.SetTriple96Record(record.data(), 96, 3);
    dm.SetTriple96Record(nullptr, 96, 0);
    for (size_t i = 17996; i < 18284; ++i)
        ASSERT_EQ(bytes()[i], 0);
    dm.SetTriple96Record(record.data(), 96, 2);
    EXPECT_EQ(at<uint8_t>(17996 + 192), 0x5A);
    uint32_t value = 77;
    dm.SetTriple4Value(&value, 4, 1);
    EXPECT_EQ(at<uint32_t>(18836), 77u);

    std::array<uint8_t, 144> setting{};
    setting[0] = 3;
    setting[143] = 9;
    dm.CopyPrintSettingFrom(setting.data());
    EXPECT_EQ(dm.GetPresetIndex(), 3);
    EXPECT_EQ(dm.IsPrintSettingEqual(setting.data()), 1);
    setting[100] = 1;
    EXPECT_EQ(dm.IsPrintSettingEqual(setting.data()), 0);

    std::array<uint8_t, 40> mark{};
    mark[39] = 1;
    dm.CopyWatermarkFrom(mark.data());
    EXPECT_EQ(at<uint8_t>(1011), 1);
    EXPECT_EQ(dm.IsWatermarkEqual(mark.data()), 1);

    uint8_t key[16] = {1, 2, 3};
    EXPECT_EQ(dm.SetInkVariantKey(key, 15), 0);
    EXPECT_EQ(dm.SetInkVariantKey(key, 16), 1);
    uint8_t keyOut[16] = {};
    EXPECT_EQ(dm.GetInkVariantKey(keyOut, 16), 1);
    EXPECT_EQ(keyOut[2], 3);
    EXPECT_EQ(dm.GetInkVariantKey(nullptr, 16), 0);
}

TEST_F(DevModeTest, PushAndPopRestoreTheBlockAndKeepTheModelName) {
    dm.SetModelName(u"VK-R2210");
    dm.SetCopies(4);
    std::vector<uint8_t> before(bytes(), bytes() + kDevModeSize);

    DriverDevMode other{};
    CDevMode view(&other);
    view.SetModelName(u"Someone else");
    view.SetCopies(9);
    view.SetEndWord(0x1000);

    EXPECT_EQ(dm.PushDevMode(&other), 1);
    EXPECT_EQ(dm.GetCopies(), 9);
    EXPECT_EQ(std::u16string(dm.GetModelName()), u"VK-R2210");
    EXPECT_EQ(dm.PushDevMode(&other), 0) << "one snapshot at a time";

    std::vector<uint8_t> popped(kDevModeSize);
    EXPECT_EQ(dm.PopDevMode(popped.data()), 1);
    EXPECT_EQ(std::memcmp(before.data(), bytes(), kDevModeSize), 0);
    // What was popped out is the pushed-in block with the saved model name.
    DriverDevMode expected = other;
    CDevMode(&expected).SetModelName(u"VK-R2210");
    EXPECT_EQ(std::memcmp(popped.data(), &expected, kDevModeSize), 0);
    EXPECT_EQ(dm.PopDevMode(nullptr), 0);
}

// A block filled with every value, written out and read back into a second object, is identical byte
// for byte, and the accessors read the same values there.
TEST_F(DevModeTest, WrittenAndReadBackIsByteIdentical) {
    auto* raw = reinterpret_cast<uint8_t*>(dm.GetDevMode());
    for (size_t i = 0; i < kDevModeSize; ++i)
        raw[i] = static_cast<uint8_t>(i * 131 + 7);
    dm.SetCopies(12);
    dm.SetModelName(u"VK-R2220");
    dm.SetLogFilePath(u"C:\\Logs");
    dm.SetOptionFlagsBits(0x80, 1);

    CDevMode copy;
    ASSERT_EQ(copy.AllocDevMode(), 1);
    copy.SetDevMode(dm.GetDevMode());
    EXPECT_EQ(std::memcmp(copy.GetDevMode(), dm.GetDevMode(), kDevModeSize), 0);
    EXPECT_EQ(copy.GetCopies(), 12);
    EXPECT_EQ(std::u16string(copy.GetLogFilePath()), u"C:\\Logs");
    EXPECT_EQ(copy.TestOptionFlagsBits(0x80), 1);
    EXPECT_EQ(copy.GetFlags964(), dm.GetFlags964());

    CDevMode publicOnly;
    ASSERT_EQ(publicOnly.AllocDevMode(), 1);
    publicOnly.SetPublicDevMode(dm.GetPublicDevMode());
    EXPECT_EQ(std::memcmp(publicOnly.GetDevMode(), dm.GetDevMode(), kDevModePublicSize), 0);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(publicOnly.GetDevMode())[kDevModePublicSize], 0);
    EXPECT_EQ(publicOnly.FreeDevMode(), 1);
    EXPECT_EQ(publicOnly.GetDevMode(), nullptr);
    EXPECT_EQ(copy.FreeDevMode(), 1);
}

} // namespace
