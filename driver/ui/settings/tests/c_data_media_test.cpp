// The paper, source and media lookups, the print-mode selection and the preset matching of the settings
// object, over model files built in memory from the family's generated data.
#include "c_data.h"

#include "driver_dev_mode.h"
#include "installed_printer.h"
#include "model_data.h"
#include "model_image_settings.h"
#include "pages/c_com_prop_sheet.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

// A settings object whose model file is the given image.
class ModelData : public ModelImageSettings {
public:
    using ModelImageSettings::ModelImageSettings;
    // Margins of the binding edge, when a test gives them.
    int32_t margins[4] = {};
    bool useMargins = false;
    int ComputePaperMargins(int32_t out[4], int paperId, int kind) override {
        if (!useMargins)
            return CData::ComputePaperMargins(out, paperId, kind);
        std::memcpy(out, margins, sizeof margins);
        return 0;
    }
};

models::ModelData familyModel(int which = 0) {
    const models::ModelTraits traits[] = {models::vkR2200(), models::vkR2210(), models::vkR2220()};
    return models::buildModel(traits[which]);
}

models::Record paperRecord(int id, uint32_t sourceBits, int width = 1000, int height = 2000) {
    models::Record r(68);
    r.u16(0, id).u32(8, width).u32(12, height).u32(16, sourceBits);
    return r;
}
models::Record sourceRecord(int id, uint32_t flagsA, uint32_t flagsB) {
    models::Record r(104);
    r.u16(0, id).u32(8, flagsA).u32(12, flagsB);
    return r;
}

class MediaSettings : public InstalledPrinter {
protected:
    void SetUp() override {
        InstalledPrinter::SetUp();
        model = familyModel();
        block = driverDevMode();
    }
    // Lays the model out and builds the settings object over the DEVMODE.
    ModelData& build() {
        data = std::make_unique<ModelData>(block.data(), printer, models::layOut(model));
        EXPECT_TRUE(data->IsValid());
        return *data;
    }
    DriverDevMode& dm() { return *asDevMode(block); }
    // The index of the first print mode of a media, and that mode's id.
    int firstModeOf(int mediaId, int* modeId = nullptr) {
        auto& modes = model.table(8);
        for (size_t i = 0; i < modes.size(); ++i)
            if (modes[i].s32(12) == mediaId) {
                if (modeId != nullptr)
                    *modeId = modes[i].s16(0);
                return static_cast<int>(i);
            }
        return -1;
    }

    models::ModelData model;
    std::vector<uint8_t> block;
    std::unique_ptr<ModelData> data;
};

} // namespace

// ---- Paper sizes ---------------------------------------------------------------------------------------

TEST_F(MediaSettings, PaperSearchesTestTheSourceBitOfTheirKind) {
    // Paper 9001 twice: first for source 1 as output paper only, then for source 0 as paper size only.
    model.table(1).push_back(paperRecord(9001, 0x4));
    model.table(1).push_back(paperRecord(9001, 0x2));
    const WORD first = static_cast<WORD>(model.table(1).size() - 2);
    ModelData& s = build();
    struct Case {
        int source, kind;
        int found;
        WORD index;
    } cases[] = {
        {0, 1, 1, WORD(first + 1)}, // the same id without the bit is skipped for the later one
        {0, 2, 0, 0},
        {0, 0, 1, WORD(first + 1)},
        {0, 3, 1, first}, // kind 3: any source
        {1, 2, 1, first},
        {1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        dm().pvPaperSourceIndex = static_cast<int16_t>(c.source);
        WORD index = 77;
        EXPECT_EQ(s.FindPaperSize(c.kind, 9001, &index), c.found) << c.source << " " << c.kind;
        EXPECT_EQ(index, c.index) << c.source << " " << c.kind;
    }
    // With 0x100000 every paper passes for every kind.
    dm().pvOptionFlags |= 0x100000;
    dm().pvPaperSourceIndex = 0;
    WORD index = 0;
    EXPECT_EQ(s.FindPaperSize(2, 9001, &index), 1);
    EXPECT_EQ(index, first);
    // The list position of a missing id is that of the first model paper; 256 is always known.
    EXPECT_EQ(s.GetPaperListPosition(9999), 0);
    EXPECT_EQ(s.GetPaperListPosition(9001), first);
    EXPECT_EQ(s.IsKnownPaperSize(256), 1);
}

TEST_F(MediaSettings, CurrentPaperIsLocatedWithBothBitsOfTheSource) {
    model.table(1).push_back(paperRecord(9002, 0x4));
    const WORD index = static_cast<WORD>(model.table(1).size() - 1);
    ModelData& s = build();
    dm().dmPublic.dmPaperSize = 9002;
    int kind = -1;
    EXPECT_EQ(s.LocateCurrentPaper(&kind), 0xFFFF);
    EXPECT_EQ(kind, 0);
    dm().pvPaperSourceIndex = 1;
    EXPECT_EQ(s.LocateCurrentPaper(&kind), index);
    EXPECT_EQ(kind, 1);
    // The output paper is the one looked for while a custom or output size is in use.
    dm().pvPaperFlags = 1;
    dm().pvOutputPaperSize = 9999;
    EXPECT_EQ(s.LocateCurrentPaper(&kind), 0xFFFF);
}

TEST_F(MediaSettings, CustomSizeUnitRoundTripsAsTheFormulasRound) {
    ModelData& s = build();
    struct Case {
        int32_t mm, inch, back;
    } cases[] = {{2100, 827, 2101}, {1000, 394, 1001}, {0, 0, 0}};
    for (const Case& c : cases) {
        dm().pvCustomUnit = 1;
        dm().pvCustomWidth = c.mm;
        dm().pvCustomLength = c.mm;
        s.SetCustomSizeUnit(2);
        EXPECT_EQ(dm().pvCustomWidth, c.inch);
        EXPECT_EQ(dm().pvCustomUnit, 2);
        s.SetCustomSizeUnit(1);
        EXPECT_EQ(dm().pvCustomLength, c.back);
    }
}

TEST_F(MediaSettings, SizeAccessorsReportTheCustomSizeOfTheDevMode) {
    model.table(1).push_back(paperRecord(2000, 0xFF, 11, 22));
    model.table(1).push_back(paperRecord(9003, 0xFF, 33, 44));
    const WORD user = static_cast<WORD>(model.table(1).size() - 2), other = static_cast<WORD>(user + 1);
    ModelData& s = build();
    struct Case {
        int32_t mm;
        int32_t truncated, rounded;
    } cases[] = {{2101, 2977, 2978}, {2100, 2976, 2976}};
    for (const Case& c : cases) {
        dm().pvCustomWidthMm = dm().pvCustomLengthMm = c.mm;
        int32_t size[2] = {};
        ASSERT_TRUE(s.GetPaperSizeQword8(user, size, 8));
        EXPECT_EQ(size[0], c.truncated);
        // The matching custom branch: the paper of both sizes with the custom size active.
        dm().pvOptionFlags = 0x80000;
        dm().pvPaperFlags = 1;
        dm().dmPublic.dmPaperSize = 9003;
        dm().pvOutputPaperSize = 9003;
        ASSERT_TRUE(s.GetPaperSizeQword8(other, size, 8));
        EXPECT_EQ(size[1], c.rounded);
        uint8_t record[68] = {};
        ASSERT_TRUE(s.GetPaperSizeRecord(other, record, 68));
        int32_t recorded = 0;
        std::memcpy(&recorded, record + 8, 4);
        EXPECT_EQ(recorded, c.rounded);
        dm().pvOptionFlags = 0;
    }
    // A DEVMODE of another version makes even ordinary papers fail.
    int32_t size[2] = {};
    EXPECT_TRUE(s.GetPaperSizeQword8(0, size, 8));
    dm().dmPublic.dmDriverVersion = 1314;
    EXPECT_FALSE(s.GetPaperSizeQword8(0, size, 8));
}

TEST_F(MediaSettings, FitToPageZoomNeedsAnOutputExtent) {
    ModelData& s = build();
    dm().pvPaperFlags = 2;
    dm().pvZoom = 77;
    dm().pvResolution[0] = dm().pvResolution[1] = 360;
    dm().pvPaperExtent[0] = 1000;
    dm().pvPaperExtent[1] = 2000;
    dm().pvOutputExtent[0] = 0; // no output extent: the zoom stays
    dm().pvOutputExtent[1] = 2000;
    s.ComputeFitToPageZoom();
    EXPECT_EQ(dm().pvZoom, 77);
    dm().pvOutputExtent[0] = 4000;
    s.ComputeFitToPageZoom();
    EXPECT_EQ(dm().pvZoom, 50); // min(1000 / 2000, 2000 / 4000)
}

// ---- Paper sources -------------------------------------------------------------------------------------

TEST_F(MediaSettings, SourceBitsWrapAndUnknownIdsTakeTheIndexAfterTheLast) {
    model.table(3).clear();
    for (int i = 0; i < 16; ++i)
        model.table(3).push_back(sourceRecord(300 + i, i == 3 ? 8192 : 0, 0));
    ModelData& s = build();
    EXPECT_EQ(s.GetSourceBitForId(302), 1u << 4);
    EXPECT_EQ(s.GetSourceBitForId(315), 1u << 30);
    EXPECT_EQ(s.GetSourceBitForId(999), 1u); // index 16: 2 x 16 wraps to bit 0
    dm().pvPaperFlags = 1;                   // custom size: the paper-size bit, unless the source has 8192
    EXPECT_EQ(s.GetSourceBitForIndex(2), 1u << 5);
    EXPECT_EQ(s.GetSourceBitForIndex(3), 1u << 6);
    EXPECT_EQ(s.GetSourceBitForIndex(15), 1u << 31);
    dm().dmPublic.dmDefaultSource = 999;
    EXPECT_EQ(s.FindDefaultSourceIndex(), 0);
    dm().dmPublic.dmDefaultSource = 301;
    EXPECT_EQ(s.FindDefaultSourceIndex(), 1);
    // A table of plain sources has no other class to switch to.
    EXPECT_EQ(s.FindNextAllowedPaperSource(5), 5);
}

TEST_F(MediaSettings, HandlingModesAreNeverZero) {
    struct Case {
        uint32_t flagsA, flagsB;
        int modes;
    } cases[] = {
        {0, 0, 1},
        {0x400000, 0x10, 2},
        {0x40000, 0x10, 256},
        {0x4000 | 0x40000, 0, 8},
        {0x4000, 0, 4},
        {0x400000, 0x4 | 0x2, 0x80 | 0x1000},
        {0x40000, 0x1 | 0x80, 0x20 | 0x10000},
    };
    model.table(3).clear();
    for (const Case& c : cases)
        model.table(3).push_back(sourceRecord(400, c.flagsA, c.flagsB));
    ModelData& s = build();
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(s.GetSourceHandlingModes(static_cast<int>(i)), cases[i].modes) << i;
}

TEST_F(MediaSettings, SourceCompatibilityGroupsDecideInOrder) {
    struct Case {
        uint32_t aA, aB, bA, bB;
        bool flagC512;
        int compatible;
    } cases[] = {
        {0, 128, 0, 128, false, 1},
        {0, 64 | 16, 0, 64 | 16, false, 1}, // group 2 decides before group 3
        {0, 16 | 64, 0, 16, false, 0},      // only one of them with B 64
        {0, 16, 0, 16, false, 1},
        {0x4000, 0, 0x4000, 0, false, 1}, // without 512 two switchable feeds always match
        {0x4000, 0, 0x4000, 0, true, 0},
        {0x4000 | 0x80000, 0, 0x4000 | 0x80000, 0, true, 1},
        {0x4000, 8, 0x4000, 8, true, 1},
        {0, 1, 0, 1, false, 1},
        {0, 4, 0, 2, false, 0},
        {0, 2, 0, 2, false, 1},
    };
    for (const Case& c : cases) {
        model.table(3) = {sourceRecord(1, c.aA, c.aB), sourceRecord(2, c.bA, c.bB)};
        model.dataHeader.u32(28, c.flagC512 ? 512 : 0);
        ModelData& s = build();
        EXPECT_EQ(s.ArePaperSourcesCompatible(0, 1), c.compatible) << std::hex << c.aA << " " << c.aB;
        EXPECT_EQ(s.IsSameSourceKind(0, 1), c.compatible);
    }
}

TEST_F(MediaSettings, FlagTestsByIdTestTheCurrentSourceAtItsIndex) {
    model.table(3) = {sourceRecord(5, 0x4000 | 0x400000, 16), sourceRecord(6, 0x40000, 0)};
    ModelData& s = build();
    // 0x4000 wins for the feed test by id; the index test sees the class.
    EXPECT_EQ(s.IsSourceIdFlaggedFeed(5), 0);
    EXPECT_EQ(s.IsSourceIndexFlaggedFeed(0), 1);
    EXPECT_EQ(s.IsSourceIdFlaggedB16(5), 1);
    EXPECT_EQ(s.IsSourceIdFlaggedB16(7), 0);
    // The id of dmDefaultSource is tested on pvPaperSourceIndex without a search.
    dm().dmPublic.dmDefaultSource = 5;
    dm().pvPaperSourceIndex = 1;
    EXPECT_EQ(s.IsSourceIdFlaggedB16(5), 0);
    EXPECT_EQ(s.IsSourceIdFlaggedA40000(5), 1);
}

// ---- Current paper and binding margin ------------------------------------------------------------------

TEST_F(MediaSettings, BindingMarginRangeFollowsTheBindingEdgeMargin) {
    ModelData& s = build();
    s.useMargins = true;
    struct Case {
        int32_t left; // 1/360 inch: 0.5 mm, 5 mm and 40 mm
        bool metric;
        int16_t low, high;
    } cases[] = {{7, true, 30, 300},  {71, true, 50, 300},  {567, true, 400, 400},
                 {7, false, 12, 118}, {71, false, 20, 118}, {567, false, 157, 157}};
    for (const Case& c : cases) {
        s.margins[0] = c.left;
        dm().pvFlags964 = c.metric ? 16 : 0;
        int16_t range[2] = {};
        s.GetBindingMarginRange(range);
        EXPECT_EQ(range[0], c.low) << c.left;
        EXPECT_EQ(range[1], c.high) << c.left;
    }
    // Portrait with two pages per sheet is rotated: the top margin binds.
    dm().pvMultiPage = 2;
    s.margins[1] = 71;
    dm().pvFlags964 = 16;
    int16_t range[2] = {};
    s.GetBindingMarginRange(range);
    EXPECT_EQ(range[0], 50);
}

TEST_F(MediaSettings, PaperClassIsTheLowNibbleMinusOne) {
    for (uint32_t word : {0x13u, 0x10u}) {
        model = familyModel();
        model.table(1).push_back(paperRecord(9004, 0xFFFFFFFF).u32(24, word));
        dm().dmPublic.dmPaperSize = 9004;
        ModelData& s = build();
        EXPECT_EQ(s.GetPaperClass(), word == 0x13 ? 2 : 0);
    }
    EXPECT_EQ(data->GetPosterSheetCount(), 0);
    dm().pvMultiPage = 5;
    EXPECT_EQ(data->GetPosterSide(), 0);
}

// ---- Print modes and records ---------------------------------------------------------------------------

TEST_F(MediaSettings, HiddenModesAreFoundOnlyWithTheAllowance) {
    int modeId = 0;
    const int mode = firstModeOf(2001, &modeId);
    ASSERT_GT(mode, 0);
    model.table(8)[static_cast<size_t>(mode)].u32(24, 128);
    ModelData& s = build();
    EXPECT_EQ(s.FindPrintModeIndex(2001, modeId), 0);
    s.SetHiddenModeAllowance(1);
    EXPECT_EQ(s.FindPrintModeIndex(2001, modeId), mode);
    EXPECT_EQ(s.GetPrintModeIndex(), s.GetCurrentPrintModeIndex());
}

TEST_F(MediaSettings, AppliedRecordKeepsTheOptionBytesTheModelOffers) {
    model.dataHeader.u32(124, 128); // option bit 128: byte 416
    model.groupA[0].u8(416 - 328, 0x11).u8(415 - 328, 0x22);
    ModelData& s = build();
    block[416] = 0xAA;
    block[415] = 0xBB;
    s.ApplyPrintSettingKeepingOptions(0);
    EXPECT_EQ(block[416], 0xAA);
    EXPECT_EQ(block[415], 0x22);
    EXPECT_EQ(dm().pvMediaTypeId, model.groupA[0].s32(8));
    WORD index = 9;
    EXPECT_EQ(s.FindMatchingPrintSetting(2, &index), 0);
    EXPECT_EQ(index, 9); // no search for kind 2
    EXPECT_EQ(s.FindMatchingPrintSetting(0, &index), 0);
    EXPECT_EQ(index, 0);
}

TEST_F(MediaSettings, GammaSurvivesOnlyWhereTheFixedFlagAllowsIt) {
    int modeId = 0;
    firstModeOf(2001, &modeId);
    dm().pvMediaTypeId = 2001;
    dm().pvModeId = static_cast<int16_t>(modeId);
    dm().pvColorKind = 1;
    dm().pvColorPreset = 0;
    dm().pvWord350 = 220;
    model.dataHeader.u32(20, 64); // default 180
    ModelData& s = build();
    struct Case {
        int colorMode, keep, gamma;
    } cases[] = {
        {0, 0, 180}, // mode 0 carries no sub-flag: fixed, only the default survives
        {0, 1, 220},
        {1, 0, 220}, // sub-flag 1: not fixed
    };
    for (const Case& c : cases) {
        dm().pvColorMode = static_cast<uint16_t>(c.colorMode);
        EXPECT_EQ(s.ResolveGamma(c.keep, 0, 0), c.gamma) << c.colorMode << " " << c.keep;
        EXPECT_EQ(s.GetGamma(c.keep, 0, 0), c.gamma);
    }
    int count = 0, list[5] = {}, extended = 9;
    EXPECT_EQ(s.GetGammaList(&count, list, &extended, 0, 0), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(list[1], 220);
    // Colour kind 2 without the extended list offers none.
    dm().pvColorKind = 2;
    EXPECT_EQ(s.GetGammaList(&count, list, &extended, 0, 0), 1);
    EXPECT_EQ(count, 0);
}

TEST_F(MediaSettings, ConsistentSettingsValidate) {
    int modeId = 0;
    firstModeOf(2001, &modeId);
    dm().pvMediaTypeId = 2001;
    dm().pvModeId = static_cast<int16_t>(modeId);
    dm().pvPaperIndex = 0;
    dm().pvPaperSourceIndex = 0;
    dm().dmPublic.dmPaperSize = static_cast<short>(model.table(1)[0].s16(0));
    dm().pvOutputPaperSize = static_cast<uint16_t>(model.table(1)[0].s16(0));
    ModelData& s = build();
    SelectionRecord plain{};
    EXPECT_EQ(s.ValidateSelection(&plain), 0);
    SelectionPaperRecord paper{};
    EXPECT_EQ(s.ValidateSelectionPaper(&paper), 0);
    // A paper size that no list holds for the source fails its bit.
    paper.flags = 0x100;
    paper.paperSize = 9999;
    EXPECT_EQ(s.CheckSelection(&paper), 0x80);
}

TEST_F(MediaSettings, ModeLevelsComeFromTheVariantsLevelMask) {
    model.dataHeader.u32(24, 1024);
    const int mode = firstModeOf(2000);
    dm().pvMediaTypeId = 2000;
    dm().pvModeId = static_cast<int16_t>(model.table(8)[static_cast<size_t>(mode)].s16(0));
    dm().pvColorKind = 1;
    ModelData& s = build();
    int level = -1, mask = -1;
    EXPECT_EQ(s.GetModeLevels(0x80, &level, &mask), 0); // mask 0
    EXPECT_EQ(level, 0);
    EXPECT_EQ(mask, 0);
    model.table(8)[static_cast<size_t>(mode)].u16(56 + 48, 1 | 2 | 4 | 0x40);
    build();
    struct Case {
        int request, level;
    } cases[] = {{0x80, 2}, {0x20, 1}, {0x10, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(data->GetModeLevels(c.request, &level, &mask), 3);
        EXPECT_EQ(level, c.level) << c.request;
    }
}

// ---- Colour matching and duplex ------------------------------------------------------------------------

TEST_F(MediaSettings, IncomingIcmMethodAndIntents) {
    ModelData& s = build();
    struct Case {
        int preset, method, icmMode;
        DWORD fields;
        int result;
    } cases[] = {
        {0, 2, 0, 0x800000, 3}, {0, 2, 0, 0, 1}, // without DM_ICMMETHOD the method stays
        {1, 2, 1, 0x800000, 2}, {1, 2, 2, 0x800000, 3}, {1, 1, 3, 0x800000, 3}, {0, 1, 0, 0x800000, 3},
    };
    for (const Case& c : cases) {
        auto in = driverDevMode();
        asDevMode(in)->pvColorPreset = static_cast<uint16_t>(c.preset);
        asDevMode(in)->dmPublic.dmICMMethod = static_cast<DWORD>(c.method);
        asDevMode(in)->pvIcmMode = static_cast<DWORD>(c.icmMode);
        CDevMode view(in.data());
        dm().dmPublic.dmICMMethod = 1;
        s.ApplyIncomingIcmMethod(view, c.fields, nullptr);
        EXPECT_EQ(dm().dmPublic.dmICMMethod, static_cast<DWORD>(c.result)) << c.preset << " " << c.icmMode;
    }
    dm().pvIcmMode = 1;
    s.SetKind1Intent(3);
    EXPECT_EQ(dm().pvIntent752, 3u);
    EXPECT_EQ(dm().pvIntent756, 0u);
    EXPECT_EQ(dm().dmPublic.dmICMIntent, 3u);
    dm().pvIcmMode = 2;
    s.SetKind1Intent(4);
    EXPECT_EQ(dm().pvIntent756, 4u);
    EXPECT_EQ(dm().pvIntent760, 4u);
}

TEST_F(MediaSettings, PrinterDefaultIcmIsWrittenOnlyWhenItMustChange) {
    ModelData& s = build();
    HANDLE admin = nullptr;
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(printerName.data(), &admin, &access));
    auto stored = driverDevMode();
    auto storeDefault = [&](DWORD method) {
        asDevMode(stored)->dmPublic.dmICMMethod = method;
        PRINTER_INFO_8W info{reinterpret_cast<DEVMODEW*>(stored.data())};
        ASSERT_TRUE(SetPrinterW(admin, 8, reinterpret_cast<BYTE*>(&info), 0));
    };
    auto defaultMethod = [&] {
        DWORD needed = 0;
        GetPrinterW(admin, 2, nullptr, 0, &needed);
        std::vector<BYTE> info(needed);
        EXPECT_TRUE(GetPrinterW(admin, 2, info.data(), needed, &needed));
        const auto* p = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
        return p->pDevMode != nullptr ? static_cast<int>(p->pDevMode->dmICMMethod) : -1;
    };
    storeDefault(3);
    EXPECT_NE(s.SetPrinterDefaultIcmToDriver(admin), 0);
    EXPECT_EQ(defaultMethod(), 3);
    storeDefault(2);
    EXPECT_EQ(s.SetPrinterDefaultIcmToDriver(nullptr), 0);
    // Without the right to change the printer nothing is written.
    EXPECT_EQ(s.SetPrinterDefaultIcmToDriver(printer), 0);
    EXPECT_EQ(defaultMethod(), 2);
    EXPECT_NE(s.SetPrinterDefaultIcmToDriver(admin), 0);
    EXPECT_EQ(defaultMethod(), 3);
    ClosePrinter(admin);
}

TEST_F(MediaSettings, DuplexKindsFromTheDuplexBits) {
    ModelData& s = build();
    struct Case {
        short duplex;
        DWORD flags;
        int kind, variant;
    } cases[] = {{1, 32, 0, 0}, {2, 0, 1, 0}, {3, 4, 2, 0}, {2, 4 | 32, 3, 1}, {2, 32 | 64, 3, 2}};
    for (const Case& c : cases) {
        dm().dmPublic.dmDuplex = c.duplex;
        dm().pvFlags964 = c.flags;
        EXPECT_EQ(s.GetDuplexKind(), c.kind) << c.duplex << " " << c.flags;
        EXPECT_EQ(s.GetDuplexSubKind(), c.variant);
    }
    dm().pvFlags964 = 0;
    EXPECT_EQ(s.SetDuplexKind3Variant(2), 0);
    EXPECT_EQ(dm().pvFlags964, 0u);
    s.SetDuplexKind(3);
    EXPECT_EQ(s.GetDuplexKind(), 3);
    EXPECT_EQ(s.SetDuplexKind3Variant(2), 1);
    EXPECT_EQ(s.GetDuplexKind3Variant(), 2);
    EXPECT_EQ(s.IsDuplexKindSupported(0), 0);
    EXPECT_EQ(s.IsDuplexKindSupported(4), 0);
    EXPECT_EQ(s.TestModelFeature(1), 1); // the VK-R2200 has paper-handling class 1
}

// ---- Resolution ----------------------------------------------------------------------------------------

TEST_F(MediaSettings, UnchangedRequestChangesOnlyMediaTypeAndColor) {
    int modeId = 0;
    firstModeOf(2001, &modeId);
    dm().pvMediaTypeId = 2001;
    dm().pvModeId = static_cast<int16_t>(modeId);
    dm().pvColorKind = 1;
    ModelData& s = build();
    // Even an unchanged request runs the geometry, which this DEVMODE has never been through.
    ASSERT_EQ(dm().pvResolution[0], 0);
    EXPECT_EQ(s.ResolveMediaSelection(-1, -1, -1, -1, -1, -1, nullptr), 0);
    EXPECT_NE(dm().pvResolution[0], 0);
    // Over derived settings it changes only the two public fields.
    for (int state : {0, 1}) {
        dm().pvSelectionState = static_cast<uint16_t>(state);
        auto before = block;
        EXPECT_EQ(s.ResolveMediaSelection(-1, -1, -1, -1, -1, -1, nullptr), 0);
        auto after = block;
        EXPECT_EQ(asDevMode(after)->dmPublic.dmMediaType, 2001u);
        EXPECT_EQ(asDevMode(after)->dmPublic.dmColor, 2);
        asDevMode(after)->dmPublic.dmMediaType = asDevMode(before)->dmPublic.dmMediaType;
        asDevMode(after)->dmPublic.dmColor = asDevMode(before)->dmPublic.dmColor;
        EXPECT_EQ(after, before);
    }
}

TEST_F(MediaSettings, RankedModeSearch) {
    // Media 2000: mode 111 (quality value 2) and mode 115 (value 1), both for colour kinds 0 and 1.
    ModelData& s = build();
    struct Case {
        int mediaId, kind, value, detail, rank, exact;
    } cases[] = {
        {2000, 1, 99, 0, 1, 0},                        // only the first mode of the media
        {2000, 2, 1, 0, 2, 0},                         // the quality but not colour kind 2
        {2000, 1, 1, 5, 3, 0},                         // the quality and kind, another detail
        {2000, 1, 1, 0, 4, 1},  {4242, 1, 1, 0, 0, 0}, // no mode of the media
    };
    for (const Case& c : cases) {
        int rank = -1;
        WORD mode = 999;
        EXPECT_EQ(s.FindPrintModeForQuality(c.mediaId, c.kind, c.value, -1, c.detail, &rank, &mode), c.exact);
        EXPECT_EQ(rank, c.rank) << c.kind << " " << c.value << " " << c.detail;
        if (c.rank == 0) {
            EXPECT_EQ(mode, 0);
        } else if (c.rank >= 2) {
            EXPECT_EQ(model.table(8)[mode].w16(116), static_cast<uint32_t>(c.value));
        }
    }
}

// The current media and colour kind choose the mode of a quality; the mode's detail breaks a tie.
TEST_F(MediaSettings, PrintModeForAQualityOfTheCurrentMedia) {
    ModelData& s = build();
    int modeId = 0;
    const int first = firstModeOf(2000, &modeId);
    ASSERT_GE(first, 0);
    dm().pvMediaTypeId = 2000;
    dm().pvModeId = static_cast<int16_t>(modeId);
    dm().pvColorKind = 1;
    const auto& modes = model.table(8);
    for (int value : {1, 2}) {
        const int mode = s.SelectPrintModeForMediaType(value);
        ASSERT_LT(static_cast<size_t>(mode), modes.size());
        EXPECT_EQ(modes[mode].s32(12), 2000) << value;
        EXPECT_EQ(modes[mode].w16(116), static_cast<uint32_t>(value));
    }
    // A quality the media does not offer falls back to the media's first mode.
    EXPECT_EQ(s.SelectPrintModeForMediaType(99), first);
}

// Every media, colour kind and quality the media offers resolves to a record or mode of that media,
// with the asked quality or, where the media just changed, its default.
TEST_F(MediaSettings, EveryOfferedSelectionResolvesWithinItsMedia) {
    for (int which = 0; which < 3; ++which) {
        model = familyModel(which);
        SCOPED_TRACE(model.name);
        ModelData& s = build();
        for (const models::Record& media : model.table(6)) {
            const int mediaId = media.s32(0);
            for (int kind : {0, 1, 2}) {
                int32_t values[16] = {};
                const int n = s.ListQualityValuesForMedia(mediaId, kind, values);
                EXPECT_EQ(n > 0, kind != 2) << mediaId; // the family's modes serve colour kinds 0 and 1
                for (int state : {0, 1})
                    for (int i = 0; i < n; ++i) {
                        SCOPED_TRACE(testing::Message() << mediaId << " kind " << kind << " state " << state
                                                        << " value " << values[i]);
                        // Start elsewhere, switch to the media, then ask for the quality.
                        dm().pvMediaTypeId = mediaId == 2000 ? 2001 : 2000;
                        dm().pvModeId =
                            static_cast<int16_t>(model.table(8)[firstModeOf(dm().pvMediaTypeId)].s16(0));
                        dm().pvSelectionState = static_cast<uint16_t>(state);
                        dm().pvQualityLevel = 0;
                        s.ResolveMediaSelection(mediaId, 0, values[i], kind, state, -1, nullptr);
                        ASSERT_EQ(dm().pvMediaTypeId, mediaId);
                        const int q0 = kind == 1 ? media.bytes[44] : media.bytes[45];
                        WORD mode = s.GetCurrentPrintModeIndex();
                        const int value = static_cast<int>(model.table(8)[mode].w16(kind == 1 ? 116 : 204));
                        if (state == 0)
                            EXPECT_EQ(value, values[i]);
                        else
                            EXPECT_TRUE(value == values[i] || value == q0) << value;
                        s.ResolveMediaSelection(mediaId, 0, values[i], kind, state, -1, nullptr);
                        mode = s.GetCurrentPrintModeIndex();
                        EXPECT_EQ(model.table(8)[mode].s32(12), mediaId);
                        EXPECT_EQ(static_cast<int>(model.table(8)[mode].w16(kind == 1 ? 116 : 204)),
                                  values[i]);
                    }
            }
        }
    }
}

// ---- Presets -------------------------------------------------------------------------------------------

TEST_F(MediaSettings, PresetPassFiveGivesTheFixedId) {
    int modeId = 0, otherId = 0;
    firstModeOf(2000, &modeId); // quality index 1
    const int other = firstModeOf(2000) + 1;
    otherId = model.table(8)[static_cast<size_t>(other)].s16(0); // quality index 0
    dm().pvMediaTypeId = 2000;
    dm().pvModeId = static_cast<int16_t>(modeId);
    dm().pvColorKind = 1;
    auto preset = [&](int id, int mode) {
        models::Record r(144);
        r.u16(0, id).u16(6, mode).u32(8, 2000).u16(12, 1);
        return r;
    };
    model.groupA = {preset(3, otherId)};
    model.groupB = {preset(4, otherId)};
    model.groupC.clear();
    ModelData& s = build();
    EXPECT_EQ(s.FindMatchingPreset(), 3); // the nearest lower quality index
    model.table(5)[1].u16(0, 8);          // the current mode's quality value 8
    EXPECT_EQ(build().FindMatchingPreset(), 6);
    // Only hidden eligible records: the last record of the scan.
    model.groupA[0].u32(124, 0x10000);
    model.table(5)[1].u16(0, 1);
    EXPECT_EQ(build().FindMatchingPreset(), 3);
}

TEST_F(MediaSettings, PresetWindowsLookOnlyWhereTheirKindSays) {
    auto preset = [](int id, uint32_t sources) {
        models::Record r(144);
        r.u16(0, id).u32(8, 2000).u16(12, 1).u32(112, sources);
        return r;
    };
    model.groupA.clear();
    for (int i = 0; i < 10; ++i)
        model.groupA.push_back(preset(i, i == 2 || i == 8 ? 0x3 : 0)); // only 2 and 8 take source 0
    model.groupB = model.groupA;
    model.groupC.clear();
    model.table(3)[0].u16(0, 256);
    dm().pvMediaTypeId = 2000;
    dm().pvColorKind = 1;
    ModelData& s = build();
    struct Case {
        int window;
        WORD start;
        int found;
        WORD index;
    } cases[] = {
        {4, 3, 0, 3}, {4, 4, 1, 8}, // four after, none before
        {6, 5, 1, 2}, {6, 7, 0, 7}, // four before, none after
        {0, 6, 1, 8}, {3, 5, 0, 5}, {15, 5, 1, 8},
    };
    for (const Case& c : cases) {
        WORD index = c.start;
        EXPECT_EQ(s.FindAllowedPresetNear(c.window, &index, 256), c.found) << c.window << " " << c.start;
        EXPECT_EQ(index, c.index);
    }
}

// ---- User media and the default media ------------------------------------------------------------------

TEST_F(MediaSettings, UserPapersNeedABitOfTheCurrentSourceEvenForKind3) {
    ModelData& s = build();
    UserMediaRecord record{};
    std::memcpy(record.name, u"Tag 40 x 60", 24);
    record.baseId = static_cast<uint16_t>(model.table(1)[0].s16(0));
    record.unit = 1;
    record.width = 400;
    record.length = 600;
    ASSERT_EQ(s.AddUserMedia(&record, 0), 1);
    int count = 0, id = 0;
    s.GetUserMediaCount(&count);
    ASSERT_GT(count, 0);
    const WORD position = static_cast<WORD>(count - 1);
    ASSERT_TRUE(s.GetUserMediaId(position, &id));
    const uint32_t source1 = 0xC;
    ASSERT_TRUE(s.SetUserMediaSourceMask(position, &source1));
    WORD index = 0;
    EXPECT_EQ(s.FindUserPaper(3, id, &index), 0);
    // The user data file's own source test answers as the settings do.
    EXPECT_EQ(s.TestUserMediaSourceMask(position, 0x3), 0);
    dm().pvPaperSourceIndex = 1;
    EXPECT_EQ(s.FindUserPaper(3, id, &index), 1);
    EXPECT_EQ(index, position);
    EXPECT_EQ(s.GetPaperListPosition(id), static_cast<int>(model.table(1).size()) + position);
    // Every paper of either list passes with 0x100000.
    dm().pvPaperSourceIndex = 0;
    dm().pvOptionFlags |= 0x100000;
    EXPECT_EQ(s.FindUserPaper(2, id, &index), 1);
    EXPECT_EQ(s.TestUserMediaSourceMask(position, 0x3), 1);
    int kind = 0;
    dm().dmPublic.dmPaperSize = static_cast<short>(id);
    EXPECT_EQ(s.LocateCurrentPaper(&kind), position);
    EXPECT_EQ(kind, 2);
}

TEST_F(MediaSettings, StoredDefaultMediaOutsideTheTableFallsBackToTheModel) {
    ModelData& s = build();
    const int flagged = [&] {
        for (size_t i = 0; i < model.table(6).size(); ++i)
            if (model.table(6)[i].s32(12) & 16)
                return static_cast<int>(i);
        return 0;
    }();
    EXPECT_EQ(s.GetDefaultMediaType(), flagged); // nothing stored
    const DWORD outside = 999, inside = 3;
    ASSERT_EQ(s.RegSetById(276, &outside, sizeof outside, 0), 0);
    EXPECT_EQ(s.GetDefaultMediaType(), flagged);
    ASSERT_EQ(s.RegSetById(276, &inside, sizeof inside, 0), 0);
    EXPECT_EQ(s.GetDefaultMediaType(), 3);
    ASSERT_EQ(s.RegSetById(277, &outside, sizeof outside, 0), 0);
    EXPECT_EQ(s.GetDefaultPaperSize(), s.FindFirstPaperSizeWithFlag40000());
}

// ---- The merge
// ---------------------------------------------------------------------------------------------

// The re-derivation after a merge finds the current paper for its source and takes its paper flag 0x200.
TEST_F(MediaSettings, MergeRederivesThePaperFlagOfTheLocatedPaper) {
    model.dataHeader.u32(24, 0x100);
    model.table(1).push_back(paperRecord(9005, 0x3).u32(20, 0x200));
    model.table(1).push_back(paperRecord(9006, 0xC).u32(20, 0x200));
    ModelData& s = build();
    struct Case {
        int paper;
        bool flagged;
    } cases[] = {{9005, true}, {9006, false}}; // 9006 is not for source 0
    for (const Case& c : cases) {
        auto incoming = driverDevMode();
        asDevMode(incoming)->dmPublic.dmPaperSize = static_cast<short>(c.paper);
        asDevMode(incoming)->dmPublic.dmFields = DM_PAPERSIZE;
        dm().dmPublic.dmPaperSize = static_cast<short>(c.paper);
        ASSERT_EQ(s.ValidateDevMode(incoming.data(), printer), 1);
        EXPECT_EQ((dm().pvFlags480 & 0x200) != 0, c.flagged) << c.paper;
    }
}

TEST_F(MediaSettings, PaperExtentOfTheCustomSizeAndOfModelPapers) {
    model.table(1).push_back(paperRecord(9007, 0xFF, 720, 1440));
    ModelData& s = build();
    dm().pvCustomWidth = 1000; // 0.1 mm, truncated to 1/360 inch
    dm().pvCustomLength = 2540;
    int32_t size[2] = {};
    EXPECT_EQ(s.GetPaperExtent(256, size), 1);
    EXPECT_EQ(size[0], 1417);
    EXPECT_EQ(size[1], 3600);
    EXPECT_EQ(s.GetPaperExtent(9007, size), 1);
    EXPECT_EQ(size[0], 720);
    EXPECT_EQ(size[1], 1440);
    // Without a resolution the custom size in use has no correction (and no division by zero).
    dm().pvPaperFlags = 1;
    dm().dmPublic.dmPaperSize = 256;
    dm().pvPaperExtent[0] = 5000;
    EXPECT_EQ(s.GetPaperExtent(256, size), 1);
    int32_t area[4] = {};
    ASSERT_TRUE(s.CopyPrintableAreaRecord(static_cast<WORD>(model.table(1)[0].s16(28)), area, 16));
    EXPECT_EQ(size[0], area[0] + area[2]);
    // The square test of the custom size compares the DEVMODE's custom values.
    dm().pvCustomLength = 1000;
    EXPECT_EQ(s.IsPaperSquare(256), 1);
    EXPECT_EQ(s.IsPaperSquare(9007), 0);
}

TEST_F(MediaSettings, LinkedModeSwitchAllowsHiddenModesOnlyWhenItSwitches) {
    int modeId = 0, hiddenId = 0;
    const int mode = firstModeOf(2000, &modeId);
    const size_t hidden = static_cast<size_t>(mode) + 1;
    hiddenId = model.table(8)[hidden].s16(0);
    model.table(8)[hidden].u32(24, 128);
    dm().pvMediaTypeId = 2000;
    dm().pvModeId = static_cast<int16_t>(modeId);
    ModelData& s = build();
    s.SetHiddenModeAllowance(1);
    EXPECT_EQ(s.SelectPrintModeForMedia(), 0); // no linked mode: the allowance is cleared
    EXPECT_EQ(s.GetHiddenModeAllowance(), 0u);
    EXPECT_EQ(dm().pvModeId, modeId);
    model.table(8)[static_cast<size_t>(mode)].u16(30, hiddenId);
    ModelData& t = build();
    EXPECT_EQ(t.SelectPrintModeForMedia(), 1);
    EXPECT_EQ(dm().pvModeId, hiddenId);
    EXPECT_EQ(t.GetHiddenModeAllowance(), 1u);
    EXPECT_EQ(t.GetCurrentPrintModeIndex(), hidden);
}

TEST_F(MediaSettings, PairedIdsFollowBit512OfTheModel) {
    struct Case {
        int id, withF, withoutF;
    } cases[] = {{0, 10, 12},  {1, 41, 1},  {2, 4, 4},    {10, 0, 10},  {12, 12, 0}, {33, 34, 33},
                 {37, 35, 35}, {41, 1, 41}, {49, 48, 48}, {51, 50, 50}, {52, 52, 52}};
    for (bool f : {true, false}) {
        model.dataHeader.u32(28, f ? 512 : 0);
        ModelData& s = build();
        for (const Case& c : cases)
            EXPECT_EQ(s.MapPairedSettingId(c.id), f ? c.withF : c.withoutF) << c.id << " " << f;
    }
}

TEST_F(MediaSettings, TheUserDefinedSizeSelectsTheFirstModelPaperOfItsSize) {
    // Sizes in 1/360 inch; the user size is in 0.1 mm, the model's sizes rounded to it.
    model.table(1).push_back(paperRecord(2000, 0xFF, 5000, 6000));
    model.table(1).push_back(paperRecord(9010, 0xFF, 3001, 4003));
    model.table(1).push_back(paperRecord(9011, 0xFF, 3001, 4003));
    model.table(1).push_back(paperRecord(9012, 0xFF, 4003, 3001));
    const int first = static_cast<int>(model.table(1).size()) - 3;
    struct Case {
        int paper, width, length;
        int matched, paperAfter, indexAfter;
    } cases[] = {
        {256, 2117, 2824, 1, 9010, first},
        {256, 2824, 2117, 1, 9012, first + 2}, // width and length are not swapped
        {256, 2118, 2824, 0, 256, 0},
        {256, 3528, 4233, 0, 256, 0}, // the user definition 2000 is no model size
        {256, 0, 0, 0, 256, 0},
        {1001, 2117, 2824, 0, 1001, 0}, // only the user-defined size is matched
    };
    for (const Case& c : cases) {
        block = driverDevMode();
        dm().dmPublic.dmPaperSize = static_cast<short>(c.paper);
        dm().dmPublic.dmPaperWidth = static_cast<short>(c.width);
        dm().dmPublic.dmPaperLength = static_cast<short>(c.length);
        dm().pvPaperIndex = 0;
        ModelData& s = build();
        EXPECT_EQ(s.MatchUserDefinedPaperSize(), c.matched) << c.width << "x" << c.length;
        EXPECT_EQ(dm().dmPublic.dmPaperSize, c.paperAfter) << c.width << "x" << c.length;
        if (c.matched) {
            EXPECT_EQ(dm().pvPaperIndex, c.indexAfter);
        }
    }
}

TEST_F(MediaSettings, TheAllowedSourceIsTheFirstOfTheSameKindThatIsNotBorderless) {
    // Flag word B 128 puts the first four sources in one kind; 4 is a kind of its own.
    model.table(3) = {sourceRecord(1, 0x400000, 128), sourceRecord(2, 0x40000, 128), sourceRecord(3, 0, 128),
                      sourceRecord(4, 0, 128), sourceRecord(5, 0x400000, 4)};
    ModelData& s = build();
    PageState state{};
    state.settings = &s;
    CCtrlGroup group;
    group.Bind(nullptr, &state);
    const struct {
        int source, allowed;
    } cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 4}, {7, 7}};
    for (const auto& c : cases)
        EXPECT_EQ(group.FindAllowedPaperSource(c.source), c.allowed) << c.source;
    CCtrlGroup unbound;
    EXPECT_EQ(unbound.Bind(nullptr, nullptr)->FindAllowedPaperSource(1), 1);
}
