// DRVUIGetJobDataEx2 (margins and extensions, names), DRVUIGetInkSet and DRVUIExFunc1 over the installed
// queue and test models.
#include "entry/c_ox_res.h"
#include "entry/job_data_ex2.h"
#include "entry/job_data_exports.h"
#include "entry/job_parameter_record.h"
#include "entry/mirel_info.h"
#include "entry/record_sources.h"
#include "entry/ui_data2.h"

#include "entry_printer.h"
#include "settings_fixture.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Margins = std::array<int32_t, 4>;

class JobData : public EntryPrinter {
protected:
    void SetUp() override {
        EntryPrinter::SetUp();
        DriverDevMode& d = *asDevMode(devMode);
        d.dmPublic.dmOrientation = DMORIENT_PORTRAIT;
        d.pvResolution[0] = 720;
        d.pvResolution[1] = 360;
        d.pvPaperExtent[0] = 2880;
        d.pvPaperExtent[1] = 1440;
        // A standard paper the first source takes.
        int count = 0;
        settings().GetPaperSizeCount(&count);
        for (int i = 0; i < count && paper < 0; ++i) {
            const RecordView p = ModelRecord(settings(), kTablePaperSize, i);
            if (p.s16(0) != 256 && (p.s32(16) & 0x1))
                paper = i;
        }
        ASSERT_GE(paper, 0);
        paperRecord = ModelRecord(settings(), kTablePaperSize, paper);
        d.dmPublic.dmPaperSize = short(paperRecord.s16(0));
        d.pvOutputPaperSize = uint16_t(paperRecord.s16(0));
        d.pvPaperSourceIndex = 0;
        d.dmPublic.dmDefaultSource = short(ModelRecord(settings(), kTablePaperSource, 0).s16(0));
    }
    std::vector<uint8_t> ask(int32_t version) {
        std::vector<uint8_t> r(jobdata::kSize, 0xA5);
        jobdata::put(r.data(), jobdata::kVersion, version);
        EXPECT_EQ(DRVUIGetJobDataEx2(devMode.data(), r.data(), printerName.c_str()), 1);
        return r;
    }
    static Margins margins(const std::vector<uint8_t>& r) {
        Margins m;
        for (int i = 0; i < 4; ++i)
            m[size_t(i)] = jobdata::get(r.data(), jobdata::kMargins + 4 * size_t(i));
        return m;
    }
    static std::array<int32_t, 5> extensions(const std::vector<uint8_t>& r) {
        std::array<int32_t, 5> e;
        for (int i = 0; i < 5; ++i)
            e[size_t(i)] = jobdata::get(r.data(), jobdata::kExtent + 4 * size_t(i));
        return e;
    }
    // The paper's first margin record, centred as the source's width asks, in 1/360 inch.
    Margins paperMargins() {
        const RecordView a = ModelRecord(settings(), kTablePrintableArea, paperRecord.s16(28));
        Margins m{a.s32(0), a.s32(4), a.s32(8), a.s32(12)};
        const int32_t x =
            paperRecord.s32(8) - m[0] - m[2] - ModelRecord(settings(), kTablePaperSource, 0).s32(48);
        if (x > 0)
            m[0] += x / 2, m[2] += x - x / 2;
        return m;
    }
    Margins inDots(const Margins& m) {
        const DriverDevMode& d = *asDevMode(devMode);
        return {m[0] * d.pvResolution[0] / 360, m[1] * d.pvResolution[1] / 360,
                m[2] * d.pvResolution[0] / 360, m[3] * d.pvResolution[1] / 360};
    }
    // A fresh settings object releases the old one's tables: the paper's record is read again from it.
    RecordView uiArea() {
        fresh();
        if (paper >= 0)
            paperRecord = ModelRecord(settings(), kTablePaperSize, paper);
        return UiDataArea(settings());
    }

    int paper = -1;
    RecordView paperRecord;
};

TEST_F(JobData, VersionOneMarginsTurnWithTheOrientation) {
    std::vector<uint8_t> r = ask(1);
    const Margins m = paperMargins();
    EXPECT_EQ(margins(r), inDots(m));
    EXPECT_EQ(jobdata::get(r.data(), jobdata::kPaperId), paperRecord.s16(0));
    // Version 1 fills its own fields only: the bytes after its paper id stay as they were.
    EXPECT_EQ(r[572], 0xA5);
    EXPECT_EQ(r[jobdata::kMediaName], 0xA5);
    // Landscape turns (left, top, right, bottom) into (top, right, bottom, left).
    asDevMode(devMode)->dmPublic.dmOrientation = DMORIENT_LANDSCAPE;
    r = ask(1);
    EXPECT_EQ(margins(r), inDots(Margins{m[1], m[2], m[3], m[0]}));
    // A turned layout exchanges the sides again; bit 0x8 of word 444 exchanges left and right.
    asDevMode(devMode)->pvLayoutFlags = 0x100;
    r = ask(1);
    EXPECT_EQ(margins(r), inDots(Margins{m[3], m[0], m[1], m[2]}));
    asDevMode(devMode)->pvFlags444 = 0x8;
    r = ask(1);
    EXPECT_EQ(margins(r), inDots(Margins{m[1], m[0], m[3], m[2]}));
}

TEST_F(JobData, EqualSidesAndTheFeedKindThreeBottom) {
    // Both sides equal (word 952 bit 0x1): other papers take the larger of top and bottom as both.
    asDevMode(devMode)->pvFlags952 = 0x1;
    Margins m = paperMargins();
    const int32_t side = std::max(m[0], m[2]), tb = std::max(m[1], m[3]);
    EXPECT_EQ(margins(ask(1)), inDots(Margins{side, tb, side, tb}));
    // A paper of feed kind 3 keeps a bottom of at least 42/360 inch; above it the top grows by the rest.
    for (int32_t bottom : {10, 100}) {
        const int index = paper;
        useModel([&](models::ModelData& md) {
            md.table(1).at(size_t(index)).u16(6, 3);
            const int area = md.table(1).at(size_t(index)).s16(28);
            md.table(2).at(size_t(area)).u32(12, bottom);
        });
        paperRecord = ModelRecord(settings(), kTablePaperSize, paper);
        m = paperMargins();
        ASSERT_EQ(m[3], bottom);
        const Margins expected =
            bottom < 42 ? Margins{side, m[1], side, 42} : Margins{side, m[1] + bottom - 42, side, bottom};
        EXPECT_EQ(margins(ask(1)), inDots(expected)) << bottom;
    }
}

TEST_F(JobData, BorderlessGivesTheExtentAndTheExtensions) {
    DriverDevMode& d = *asDevMode(devMode);
    d.pvMediaFlags = 0x8;
    const RecordView ui = uiArea();
    const int32_t l = ui.s32(0), t = ui.s32(4), rr = ui.s32(8), b = ui.s32(12);
    std::vector<uint8_t> r = ask(1);
    const Margins m = margins(r);
    EXPECT_EQ(m[0], 0);
    EXPECT_EQ(m[2], 0);
    const int32_t w = 2880 * 360 / 720;
    const auto e = extensions(r);
    EXPECT_EQ(e[0], w * 720 / 360 - 720 * (l + rr) / 360);
    EXPECT_EQ(e[1], -((l + rr) / 2) * 720 / 360);
    EXPECT_EQ(e[3], e[1]);
    EXPECT_EQ(e[2], -(t * 360 / 360));
    EXPECT_EQ(e[4], -(b * 360 / 360));
    EXPECT_EQ(jobdata::get(r.data(), jobdata::kWide), 1);

    // A custom size as wide as a listed paper fits; one of its own width takes 42/360 inch on the right.
    d.dmPublic.dmPaperSize = 256;
    d.pvOutputPaperSize = 256;
    d.pvCustomWidth = (paperRecord.s32(8) * 254 + 180) / 360;
    auto sideHalf = [&] {
        const RecordView a = uiArea();
        return -((a.s32(0) + a.s32(8)) / 2) * 720 / 360;
    };
    r = ask(1);
    EXPECT_EQ(extensions(r)[3], sideHalf());
    // 123.4 mm: no listed paper of the source is near it.
    const int32_t odd = 1234 * 360 / 254;
    int count = 0;
    settings().GetPaperSizeCount(&count);
    for (int i = 0; i < count; ++i) {
        const RecordView p = ModelRecord(settings(), kTablePaperSize, i);
        if (p.s16(0) != 256 && (p.s32(16) & 0x1)) {
            ASSERT_GT(std::abs(p.s32(8) - odd), 60) << p.s16(0);
        }
    }
    d.pvCustomWidth = 1234;
    r = ask(1);
    EXPECT_EQ(extensions(r)[3], 42 * 720 / 360);

    // A user paper of its own width does not fit either; its name is its own.
    const int user = addUserMedium(settings(), u"Shelf label", 1234, 300, 1);
    ASSERT_GE(user, 3000);
    d.dmPublic.dmPaperSize = short(user);
    d.pvOutputPaperSize = uint16_t(user);
    r = ask(1);
    EXPECT_EQ(extensions(r)[3], 42 * 720 / 360);
    r = ask(2);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(r.data() + jobdata::kPaperName)),
              u"Shelf label");
}

TEST_F(JobData, ARollSourceGivesItsWidthAgainstTheJob) {
    // The first source feeds across (flag 0x80000) and is 1000/360 inch wide.
    useModel([](models::ModelData& m) {
        m.table(3).at(0).u32(8, int64_t(uint32_t(m.table(3).at(0).s32(8)) | 0x80000));
        m.table(3).at(0).u32(48, 1000);
    });
    std::vector<uint8_t> r = ask(1);
    const int32_t sx = 2880, sy = 1440; // the extent in dots
    auto e = extensions(r);
    // Portrait: the source's width along the feed, the difference on the right.
    EXPECT_EQ(e[0], 1000 * 720 / 360);
    EXPECT_EQ(e[3], 1000 * 720 / 360 - sx);
    EXPECT_EQ(e[1], 0);
    EXPECT_EQ(e[2], 0);
    EXPECT_EQ(e[4], 0);
    EXPECT_EQ(jobdata::get(r.data(), jobdata::kLayoutBits) & 0x2, 0x2);
    // Landscape: the job's height along the feed, the difference at the top.
    asDevMode(devMode)->dmPublic.dmOrientation = DMORIENT_LANDSCAPE;
    e = extensions(ask(1));
    EXPECT_EQ(e[0], sy);
    EXPECT_EQ(e[2], 1000 * 720 / 360 - sx);
    // Rotated output: the width is set against the job's height, with the y resolution.
    asDevMode(devMode)->pvOptionFlags = 0x200;
    e = extensions(ask(1));
    EXPECT_EQ(e[0], 1000 * 360 / 360);
    EXPECT_EQ(e[1], 1000 - sy);
}

TEST_F(JobData, OtherVersionsAndBadRequestsLeaveTheRecord) {
    for (int32_t version : {0, 3, -1}) {
        const std::vector<uint8_t> r = ask(version);
        EXPECT_TRUE(std::all_of(r.begin() + 4, r.end(), [](uint8_t b) { return b == 0xA5; })) << version;
    }
    // No resolution: nothing is divided by it and nothing is filled.
    asDevMode(devMode)->pvResolution[0] = 0;
    std::vector<uint8_t> r = ask(1);
    EXPECT_TRUE(std::all_of(r.begin() + 4, r.end(), [](uint8_t b) { return b == 0xA5; }));
    asDevMode(devMode)->pvResolution[0] = 720;
    // An unknown printer or a block that is not this driver's DEVMODE.
    std::vector<uint8_t> rec(jobdata::kSize, 0xA5);
    jobdata::put(rec.data(), 0, 1);
    EXPECT_EQ(DRVUIGetJobDataEx2(devMode.data(), rec.data(), u"Nobody"), 1);
    asDevMode(devMode)->dmPublic.dmSize = 188;
    EXPECT_EQ(DRVUIGetJobDataEx2(devMode.data(), rec.data(), printerName.c_str()), 1);
    EXPECT_TRUE(std::all_of(rec.begin() + 4, rec.end(), [](uint8_t b) { return b == 0xA5; }));
}

TEST_F(JobData, VersionTwoNamesSourceMediaAndPaper) {
    const std::vector<uint8_t> r = ask(2);
    auto name = [&](size_t at) { return std::u16string(reinterpret_cast<const char16_t*>(r.data() + at)); };
    COXRes res(printerName.c_str(), u"VK-R2200", printer);
    ASSERT_NE(res.LanguageModule(), nullptr);
    WCHAR expected[260] = {};
    int offset = 0;
    settings().GetPaperSourceNameOffset(0, &offset);
    LoadStringW(res.LanguageModule(), UINT(1530 + offset), expected, 260);
    EXPECT_EQ(name(jobdata::kSourceName), std::u16string(expected));
    EXPECT_FALSE(name(jobdata::kSourceName).empty());
    LoadStringW(res.LanguageModule(), UINT(paperRecord.s16(0)), expected, 260);
    EXPECT_EQ(name(jobdata::kPaperName), std::u16string(expected));
    // Version 2 leaves the margins of version 1.
    EXPECT_EQ(r[4], 0xA5);
}

TEST_F(JobData, TheInkSetIsZeros) {
    std::vector<uint8_t> out(80, 0x77);
    EXPECT_EQ(DRVUIGetInkSet(devMode.data(), out.data(), printerName.c_str()), 1);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 64, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(out[64], 0x77);
    std::vector<uint8_t> untouched(64, 0x77);
    EXPECT_EQ(DRVUIGetInkSet(devMode.data(), untouched.data(), u"Nobody"), 1);
    EXPECT_EQ(untouched[0], 0x77);
}

TEST_F(JobData, ExFuncFlagAndUnknownFunctions) {
    for (int32_t function = 0; function <= 6; ++function)
        EXPECT_EQ(DRVUIExFunc1(function, 1, nullptr, nullptr), 0) << function;
    EXPECT_EQ(DRVUIExFunc1(6, 0, nullptr, nullptr), 0);
    for (int32_t function = 1; function <= 5; ++function)
        EXPECT_EQ(DRVUIExFunc1(function, 0, nullptr, nullptr), kExFuncFailed) << function;
}

TEST_F(JobData, ExFuncComparesJobRecords) {
    JobParameterRecord a{}, b{};
    JobRecordBlock2 a2{}, b2{};
    JobRecordBlock3 a3{}, b3{};
    char codesA[260] = "abc", codesB[260] = "abc";
    a3.inkCodes = codesA, b3.inkCodes = codesB;
    a3.inkCodeCount = b3.inkCodeCount = 3;
    a.block2 = &a2, b.block2 = &b2;
    a.block3 = &a3, b.block3 = &b3;
    JobParameterRecord* pair[2] = {&a, &b};
    auto compare = [&] { return DRVUIExFunc1(2, 0, pair, nullptr); };
    EXPECT_EQ(compare(), kExFuncEqual);
    // Each compared field, one at a time.
    for (size_t at :
         {8, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64, 72, 76, 84, 88, 104, 120, 160, 176}) {
        JobParameterRecord saved = b;
        reinterpret_cast<uint8_t*>(&b)[at] ^= 1;
        EXPECT_EQ(compare(), kExFuncDifferent) << at;
        b = saved;
    }
    // Fields outside the comparison do not count.
    for (size_t at : {0, 4, 12, 16, 68, 80, 92, 96}) {
        JobParameterRecord saved = b;
        reinterpret_cast<uint8_t*>(&b)[at] ^= 1;
        EXPECT_EQ(compare(), kExFuncEqual) << at;
        b = saved;
    }
    for (size_t at : {4, 8, 12, 16, 20, 22, 24, 26, 28, 32, 34, 36, 38}) {
        JobRecordBlock2 saved = b2;
        reinterpret_cast<uint8_t*>(&b2)[at] ^= 1;
        EXPECT_EQ(compare(), kExFuncDifferent) << "block 2 at " << at;
        b2 = saved;
    }
    codesB[1] = 'x';
    EXPECT_EQ(compare(), kExFuncDifferent);
    codesB[1] = 'b';
    b.block3 = nullptr;
    EXPECT_EQ(compare(), kExFuncDifferent);
    b.block3 = &b3;
    // A block 4 makes a record differ even from itself.
    JobRecordBlock4 four{};
    a.block4 = &four;
    JobParameterRecord* self[2] = {&a, &a};
    EXPECT_EQ(DRVUIExFunc1(2, 0, self, nullptr), kExFuncDifferent);
    JobParameterRecord* missing[2] = {&a, nullptr};
    EXPECT_EQ(DRVUIExFunc1(2, 0, missing, nullptr), kExFuncFailed);
}

TEST_F(JobData, ExFuncOpensAContextAndNamesTheMedia) {
    void* pair[2] = {devMode.data(), const_cast<char16_t*>(printerName.c_str())};
    void* context = nullptr;
    ASSERT_EQ(DRVUIExFunc1(3, 0, pair, &context), 1);
    ASSERT_NE(context, nullptr);
    // The settings work on the caller's DEVMODE itself.
    EXPECT_EQ(static_cast<void*>(static_cast<ExFuncContext*>(context)->settings->GetDevMode()),
              devMode.data());
    WCHAR name[260] = {};
    ExFuncNameBuffer buffer{260, {}, name};
    EXPECT_EQ(DRVUIExFunc1(5, 0, context, reinterpret_cast<void**>(&buffer)), 1);
    COXRes res(printerName.c_str(), u"VK-R2200", printer);
    int count = 0, media = -1;
    settings().GetMediaTypeCount(&count);
    for (int i = 0; i < count && media < 0; ++i)
        if (ModelRecord(settings(), kTableMediaType, i).s32(0) == asDevMode(devMode)->pvMediaTypeId)
            settings().GetMediaTypeNameIndex(WORD(i), &media);
    WCHAR expected[260] = {};
    if (media >= 0)
        LoadStringW(res.LanguageModule(), UINT(1100 + media), expected, 260);
    EXPECT_EQ(std::u16string(name), std::u16string(expected));
    EXPECT_EQ(DRVUIExFunc1(4, 0, context, nullptr), 1);
    // Only a DEVMODE of exactly this driver's size is worked on in place.
    asDevMode(devMode)->dmPublic.dmDriverExtra = 100;
    context = nullptr;
    EXPECT_EQ(DRVUIExFunc1(3, 0, pair, &context), kExFuncFailed);
    EXPECT_EQ(context, nullptr);
    asDevMode(devMode)->dmPublic.dmDriverExtra = kDevModeDriverExtra;
    void* nobody[2] = {devMode.data(), const_cast<char16_t*>(u"Nobody")};
    EXPECT_EQ(DRVUIExFunc1(3, 0, nobody, &context), kExFuncFailed);
}

TEST_F(JobData, ExFuncFreesAJobRecord) {
    auto* r = static_cast<JobParameterRecord*>(AllocLockedBlock(sizeof(JobParameterRecord)));
    ASSERT_NE(r, nullptr);
    r->statusText = static_cast<char*>(AllocLockedBlock(260));
    r->block2 = static_cast<JobRecordBlock2*>(AllocLockedBlock(sizeof(JobRecordBlock2)));
    EXPECT_EQ(DRVUIExFunc1(1, 0, r, nullptr), 1);
}

} // namespace
