// The settings adapter over the installed printer and over model files changed by the test: binding,
// the item catalogue's answers and the flag queries. Expected answers are worked out here from the
// model records, not taken from the adapter.
#include "appif/c_data_wrapper_for_pic.h"
#include "appif/c_driver_ui_resource.h"
#include "appif/pic_result.h"

#include "c_data.h"
#include "config/cfg_format.h"
#include "driver_dev_mode.h"
#include "installed_printer.h"
#include "model_data.h"

#include "vkr/unicode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

using models::ModelData;
using models::Record;

constexpr int kPaperSizes = 1, kPaperSources = 3, kMediaTypes = 6, kPrintModes = 8;

class Adapter : public InstalledPrinter {
protected:
    void TearDown() override {
        adapter.Detach();
        InstalledPrinter::TearDown();
    }
    std::u16string dataFile() {
        DWORD needed = 0;
        GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
        std::vector<BYTE> block(needed);
        GetPrinterDriverW(printer, nullptr, 2, block.data(), needed, &needed);
        return reinterpret_cast<const DRIVER_INFO_2W*>(block.data())->pDataFile;
    }
    // A model file of the family with changes, used from now on by every settings object.
    void useModel(const models::ModelTraits& traits, const std::function<void(ModelData&)>& change = {}) {
        model = models::buildModel(traits);
        if (change)
            change(model);
        const std::vector<uint8_t> image = models::layOut(model);
        std::ofstream(driverFolder() / "TESTE.CFG", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        for (const char16_t* key : {u"CfgFileI", u"Cfg2FileI"})
            ASSERT_TRUE(WritePrivateProfileStringW(u"User Mode Printer Driver Information", key, u"TESTE.CFG",
                                                   dataFile().c_str()));
    }
    void attach() {
        adapter.Detach();
        devMode = driverDevMode();
        ASSERT_EQ(adapter.Attach(reinterpret_cast<DEVMODEW*>(devMode.data()), nullptr, printerName.c_str(),
                                 printer, 1),
                  kPicSuccess);
    }
    PicList list(int32_t item, bool full, int32_t expectedCode = kPicSuccess) {
        PicList out{-99};
        int32_t aux = 0;
        EXPECT_EQ(adapter.GetItemList(item, &out, &aux, full), expectedCode)
            << "item " << item << " full " << full;
        return out;
    }
    int32_t value(int32_t item, int fromDefaults = 0, int32_t expectedCode = kPicSuccess) {
        int32_t v = -99, aux = 0;
        EXPECT_EQ(adapter.GetItemValue(item, &v, &aux, -1, fromDefaults, item == 17 || item == 22),
                  expectedCode)
            << "item " << item;
        return v;
    }
    DEVMODEW& publicPart() { return *adapter.Settings().GetPublicDevMode(); }

    // The source bits of every source (first bits or both), as the paper rules combine them.
    uint32_t allSourceBits(bool both) const {
        uint32_t bits = 0;
        for (size_t k = 0; k < model.table(kPaperSources).size(); ++k)
            bits |= (both ? 3u : 1u) << (2 * k % 32);
        return bits;
    }
    PicList expectedFullPapers(bool both) const {
        PicList ids;
        for (const Record& p : model.table(kPaperSizes))
            if ((uint32_t(p.s32(16)) & allSourceBits(both)) &&
                std::find(ids.begin(), ids.end(), p.s16(0)) == ids.end())
                ids.push_back(p.s16(0));
        return ids;
    }

    ModelData model = models::buildModel(models::vkR2200());
    std::vector<uint8_t> devMode;
    CDataWrapperForPic adapter;
};

TEST_F(Adapter, BindingRefusesBadArgumentsAndASecondBinding) {
    std::vector<uint8_t> dm = driverDevMode();
    auto* wide = reinterpret_cast<DEVMODEW*>(dm.data());
    std::vector<uint8_t> narrow(156 + wide->dmDriverExtra);
    const auto* ansi = reinterpret_cast<const _devicemodeA*>(narrow.data());
    EXPECT_EQ(adapter.Attach(wide, ansi, printerName.c_str(), printer, 0), kPicBadArgument);
    EXPECT_EQ(adapter.Attach(wide, ansi, nullptr, printer, 0), kPicBadArgument);
    EXPECT_EQ(adapter.Attach(nullptr, nullptr, nullptr, printer, 0), kPicBadArgument);
    EXPECT_FALSE(adapter.Bound());

    // Unbound, every operation answers 8.
    PicList l{7};
    int32_t v = 0, aux = 0, partner = 0;
    uint32_t flags = 0;
    EXPECT_EQ(adapter.GetItemValue(1, &v, &aux, -1, 0, 0), kPicNotReady);
    EXPECT_EQ(adapter.GetItemList(1, &l, &aux, 1), kPicNotReady);
    EXPECT_TRUE(l.empty());
    EXPECT_EQ(adapter.GetPaperSourceFlags(0, &partner, &flags), kPicNotReady);
    EXPECT_EQ(adapter.GetPaperSizeFlags(9, &flags), kPicNotReady);
    EXPECT_EQ(adapter.GetMediaFlags(0, &flags), kPicNotReady);
    EXPECT_EQ(adapter.GetQualityId(1, 0, &v), kPicNotReady);
    EXPECT_EQ(adapter.GetSecondQualityList(&l), kPicNotReady);
    EXPECT_EQ(adapter.FindPaperSourceIndex(0, &v), kPicNotReady);
    EXPECT_EQ(adapter.FindMediaTypeIndex(0, &v), kPicNotReady);
    EXPECT_EQ(adapter.FindUserSettingIndex(0, &v), kPicNotReady);
    EXPECT_EQ(adapter.FindPaperSizeIndex(9, 0, &v), kPicNotReady);
    EXPECT_EQ(adapter.FindUserPaperIndex(3000, 0, &v), kPicNotReady);

    // A table of binding sequences: with a DEVMODE, without one, to the printer's defaults.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(
            adapter.Attach(round == 1 ? nullptr : wide, nullptr, printerName.c_str(), printer, round == 2),
            kPicSuccess);
        EXPECT_TRUE(adapter.Bound());
        EXPECT_EQ(adapter.Attach(wide, nullptr, printerName.c_str(), printer, 0), kPicWrongHandleKind);
        EXPECT_EQ(adapter.GetItemValue(7, &v, &aux, -1, 0, 0), kPicSuccess);
        adapter.Detach();
        EXPECT_FALSE(adapter.Bound());
        adapter.Detach(); // a second detach finds nothing
    }
}

TEST_F(Adapter, TheCatalogueRefusesWhatItDoesNotAnswer) {
    attach();
    for (int32_t item : {3, 0, 28, 49, 51, 1000, 1011, 1023, 9999, -1}) {
        SCOPED_TRACE(item);
        value(item, 0, kPicBadArgument);
        list(item, true, kPicBadArgument);
        list(item, false, kPicBadArgument);
    }
    // Items 17 and 22 are asked in their extended form only, every other item never.
    int32_t v = 0, aux = 0;
    EXPECT_EQ(adapter.GetItemValue(22, &v, &aux, -1, 0, 0), kPicBadArgument);
    EXPECT_EQ(adapter.GetItemValue(7, &v, &aux, -1, 0, 1), kPicBadArgument);
    EXPECT_EQ(adapter.GetItemValue(7, &v, &aux, 0, 0, 0), kPicBadArgument); // only the current settings
    EXPECT_EQ(adapter.GetItemValue(22, &v, &aux, -1, 0, 1), kPicSuccess);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(aux, 0);

    const std::set<int32_t> refused = {1, 2, 4, 5, 7, 8, 9, 10, 13, 15, 16, 18, 20, 27, 110, 150};
    for (int32_t item : refused)
        value(item, 1, kPicWrongHandleKind);
    EXPECT_EQ(value(6, 1), 1);
    value(50, 1, kPicBadArgument);
    for (int32_t item : {19, 23, 24, 25, 26})
        EXPECT_EQ(value(item, 1), -1);

    // Lists that are not there, and those that are always empty.
    for (int32_t item : {15, 50, 110, 150}) {
        list(item, true, kPicBadArgument);
        list(item, false, kPicBadArgument);
    }
    list(6, true, kPicBadArgument);
    EXPECT_EQ(list(6, false), (PicList{1, 9999}));
    for (int32_t item : {19, 22, 23, 24, 25, 26}) {
        EXPECT_TRUE(list(item, true).empty()) << item;
        EXPECT_TRUE(list(item, false).empty()) << item;
        EXPECT_EQ(value(item), -1) << item;
    }
    EXPECT_EQ(list(7, true), (PicList{1, 2}));
    EXPECT_EQ(list(7, false), (PicList{1, 2}));
    value(21, 0, kPicBadArgument);
}

TEST_F(Adapter, FullListsOfTheThreeModelsComeFromTheirTables) {
    for (const models::ModelTraits& traits : {models::vkR2200(), models::vkR2210(), models::vkR2220()}) {
        useModel(traits);
        SCOPED_TRACE(model.name);
        attach();
        PicList sources, media;
        for (const Record& r : model.table(kPaperSources))
            sources.push_back(r.s16(0));
        for (const Record& r : model.table(kMediaTypes))
            media.push_back(r.s32(0));
        EXPECT_EQ(list(1, true), sources);
        EXPECT_EQ(list(9, true), media);
        EXPECT_EQ(list(2, true), expectedFullPapers(false));

        // Colour kinds offered by any print mode: 2 for grayscale, 1 colour, 4 the third kind.
        uint32_t kinds = 0;
        for (const Record& p : model.table(kPrintModes))
            kinds |= p.w16(48);
        PicList colours;
        for (auto [bit, v] : {std::pair{1u, 2}, {2u, 1}, {8u, 4}})
            if (kinds & bit)
                colours.push_back(v);
        EXPECT_EQ(list(8, true), colours);

        // Values of the current settings.
        const DEVMODEW& pub = publicPart();
        EXPECT_EQ(value(1), pub.dmDefaultSource);
        EXPECT_EQ(value(2), pub.dmPaperSize);
        EXPECT_EQ(value(9), static_cast<int32_t>(pub.dmMediaType));
        EXPECT_EQ(value(6), pub.dmCopies);
        EXPECT_EQ(value(7), pub.dmOrientation);
        // What is allowed is among what the model has.
        for (int32_t item : {1, 2, 8, 9, 11, 12, 20}) {
            const PicList full = list(item, true), allowed = list(item, false);
            for (int32_t v : allowed)
                EXPECT_NE(std::find(full.begin(), full.end(), v), full.end())
                    << "item " << item << " value " << v;
        }
        const PicList allowedSources = list(1, false);
        EXPECT_NE(std::find(allowedSources.begin(), allowedSources.end(), value(1)), allowedSources.end());
    }
}

TEST_F(Adapter, PaperListsKeepOrDropRepeatsAndLeaveSquarePapersOutUnderDuplex) {
    // Two records of one id, and a square paper every source takes.
    useModel(models::vkR2200(), [](ModelData& m) {
        std::vector<Record>& papers = m.table(kPaperSizes);
        Record twin = papers.at(0);
        papers.insert(papers.begin() + 1, twin);
        Record square = papers.at(0);
        square.u16(0, 777).u32(8, 1440).u32(12, 1440).u32(16, 0xFFFFFFFF).u32(20, 0);
        papers.push_back(square);
    });
    attach();
    const int32_t twinId = model.table(kPaperSizes).at(0).s16(0);
    for (int32_t item : {2, 20}) {
        const PicList full = list(item, true);
        EXPECT_EQ(std::count(full.begin(), full.end(), twinId), 1) << item;
        EXPECT_EQ(std::set<int32_t>(full.begin(), full.end()).size(), full.size()) << item;
        EXPECT_EQ(std::count(full.begin(), full.end(), 777), 1) << item;
    }
    EXPECT_EQ(list(20, true), expectedFullPapers(true));
    const PicList allowed = list(2, false);
    EXPECT_EQ(std::count(allowed.begin(), allowed.end(), 777), 1);
    if (std::count(allowed.begin(), allowed.end(), twinId) > 0) {
        EXPECT_EQ(std::count(allowed.begin(), allowed.end(), twinId), 2); // the allowed list keeps repeats
    }

    publicPart().dmDuplex = 2; // long edge
    ASSERT_TRUE(adapter.Settings().IsDuplexActive());
    for (int32_t item : {2, 20}) {
        const PicList underDuplex = list(item, false);
        EXPECT_EQ(std::count(underDuplex.begin(), underDuplex.end(), 777), 0) << item;
        for (int32_t id : underDuplex)
            EXPECT_FALSE(adapter.Settings().IsSquarePaper(id)) << item << " " << id;
    }
}

TEST_F(Adapter, ColourListsFollowTheModelWords) {
    // Every print mode offers the colour-management bits that give 6 and 7, and the header drops gray.
    useModel(models::vkR2200(), [](ModelData& m) {
        for (Record& p : m.table(kPrintModes))
            for (size_t at : {84u, 172u, 260u})
                p.u16(at, p.w16(at) | 1024 | 256 | 64);
        m.dataHeader.u32(cfgfmt::kDhFlagsB, uint32_t(m.dataHeader.s32(cfgfmt::kDhFlagsB)) | 0x800);
    });
    attach();
    const PicList first = list(11, true), second = list(12, true);
    for (int32_t v : first)
        EXPECT_TRUE(v >= 1 && v <= 5) << v;
    EXPECT_NE(std::find(second.begin(), second.end(), 6), second.end());
    EXPECT_NE(std::find(second.begin(), second.end(), 7), second.end());
    EXPECT_NE(std::find(second.begin(), second.end(), 3), second.end());
    EXPECT_TRUE(std::is_sorted(second.begin(), second.end()));
    for (bool full : {true, false}) {
        const PicList colours = list(8, full);
        EXPECT_EQ(std::count(colours.begin(), colours.end(), 2), 0);
    }
    const int32_t v11 = value(11), v12 = value(12);
    EXPECT_TRUE(v11 == -1 || (v11 >= 1 && v11 <= 5));
    if (v12 >= 1 && v12 <= 5) {
        EXPECT_EQ(v11, v12);
    }
}

TEST_F(Adapter, FlagQueriesAnswerFromTheRecords) {
    useModel(models::vkR2200(), [](ModelData& m) {
        std::vector<Record>& media = m.table(kMediaTypes);
        media.at(0).u32(8, uint32_t(media.at(0).s32(8)) | 0x10000000);
        media.at(1).u32(8, uint32_t(media.at(1).s32(8)) & ~0x10000000u);
        // Paper 256 and one other paper taken by the second bits only.
        std::vector<Record>& papers = m.table(kPaperSizes);
        auto custom =
            std::find_if(papers.begin(), papers.end(), [](const Record& r) { return r.s16(0) == 256; });
        if (custom == papers.end())
            custom = papers.insert(papers.end(), papers.at(0));
        custom->u16(0, 256).u32(16, 0x1).u32(20, 0x4000);
        Record second = papers.at(0);
        second.u16(0, 778).u32(16, 0x2).u32(20, 0);
        papers.push_back(second);
        // The first source without 0x4000 and with both feed flags.
        Record& s0 = m.table(kPaperSources).at(0);
        s0.u32(8, (uint32_t(s0.s32(8)) & ~0x4000u) | 0x400000 | 0x40000).u32(12, uint32_t(s0.s32(12)) | 1024);
    });
    attach();
    uint32_t flags = 0;
    ASSERT_EQ(adapter.GetPaperSizeFlags(256, &flags), kPicSuccess);
    EXPECT_EQ(flags, 0x800u | 0x200u | 0x100u);
    ASSERT_EQ(adapter.GetPaperSizeFlags(778, &flags), kPicSuccess);
    EXPECT_EQ(flags, 0x400u);
    EXPECT_EQ(adapter.GetPaperSizeFlags(31999, &flags), kPicBadArgument);

    ASSERT_EQ(adapter.Settings().AddUserMediaFromFields(u"Label 50", 500, 300, 1, nullptr, 330, nullptr), 1);
    int userId = 0;
    ASSERT_TRUE(adapter.Settings().GetUserMediaId(0, &userId));
    ASSERT_EQ(adapter.GetPaperSizeFlags(userId, &flags), kPicSuccess);
    EXPECT_TRUE(flags & 0x1000);
    EXPECT_TRUE(flags & 0x100); // from the record of 256
    EXPECT_FALSE(flags & 0x800);
    int32_t index = -1;
    EXPECT_EQ(adapter.FindUserPaperIndex(userId, 0, &index), kPicSuccess);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(adapter.FindUserPaperIndex(userId + 1, 0, &index), kPicBadArgument);

    const int32_t media0 = model.table(kMediaTypes).at(0).s32(0),
                  media1 = model.table(kMediaTypes).at(1).s32(0);
    flags = 0x1;
    ASSERT_EQ(adapter.GetMediaFlags(media0, &flags), kPicSuccess);
    EXPECT_EQ(flags, 0x101u); // added to what the caller had
    flags = 0;
    ASSERT_EQ(adapter.GetMediaFlags(media1, &flags), kPicSuccess);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(adapter.GetMediaFlags(-12345, &flags), kPicBadArgument);

    const int32_t source0 = model.table(kPaperSources).at(0).s16(0);
    int32_t partner = 0;
    ASSERT_EQ(adapter.GetPaperSourceFlags(source0, &partner, &flags), kPicSuccess);
    EXPECT_EQ(flags & 0x40F, 0x1u | 0x4u | 0x8u | 0x400u);
    EXPECT_EQ(adapter.GetPaperSourceFlags(-5, &partner, &flags), kPicBadArgument);
    EXPECT_EQ(value(4), 2); // a source with a feed flag offers the second option

    EXPECT_EQ(adapter.FindPaperSourceIndex(source0, &index), kPicSuccess);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(adapter.FindMediaTypeIndex(media1, &index), kPicSuccess);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(adapter.FindMediaTypeIndex(-12345, &index), kPicBadArgument);
    EXPECT_EQ(adapter.FindUserSettingIndex(-12345, &index), kPicBadArgument);
    EXPECT_EQ(adapter.FindPaperSizeIndex(31999, 0, &index), kPicBadArgument);
    ASSERT_EQ(adapter.FindPaperSizeIndex(778, 0, &index), kPicSuccess); // the last of the id otherwise
    EXPECT_EQ(index, static_cast<int32_t>(model.table(kPaperSizes).size()) - 1);
}

} // namespace

namespace {

TEST_F(Adapter, TheCountSettingFollowsTheSourceAndItsLock) {
    // Single sheets fed in counts from every source; the model allows counts up to 3.
    useModel(models::vkR2200(), [](ModelData& m) {
        m.dataHeader.u32(cfgfmt::kDhFlagsA, uint32_t(m.dataHeader.s32(cfgfmt::kDhFlagsA)) | 0x8000);
        m.dataHeader.u8(128, 3);
        for (Record& r : m.table(kPaperSources))
            r.u32(8, uint32_t(r.s32(8)) | 0x400000);
    });
    attach();
    EXPECT_EQ(list(14, true), (PicList{1, 2, 3}));
    EXPECT_EQ(value(14), 1 + static_cast<int32_t>(adapter.Settings().GetWord492()));
    EXPECT_EQ(value(14, 1), 1 + adapter.Settings().GetDefaultCount());
    EXPECT_EQ(list(14, false), (PicList{1, 2, 3}));
    adapter.Settings().SetWord494(1); // the count is locked
    EXPECT_TRUE(list(14, false).empty());

    // Without the feed flags the setting is not there; the model's range stays.
    useModel(models::vkR2200(), [](ModelData& m) {
        m.dataHeader.u8(128, 2);
        for (Record& r : m.table(kPaperSources))
            r.u32(8, uint32_t(r.s32(8)) & ~(0x400000u | 0x40000u));
    });
    attach();
    EXPECT_EQ(value(14), -1);
    EXPECT_TRUE(list(14, false).empty());
    EXPECT_EQ(list(14, true), (PicList{1, 2}));
}

TEST_F(Adapter, QualityLevelsStayWithinTheModelsLevels) {
    for (const models::ModelTraits& traits : {models::vkR2200(), models::vkR2210(), models::vkR2220()}) {
        useModel(traits, [](ModelData& m) { m.dataHeader.u8(138, 2); });
        SCOPED_TRACE(model.name);
        attach();
        const PicList full = list(130, true), allowed = list(130, false);
        EXPECT_FALSE(full.empty());
        EXPECT_TRUE(std::is_sorted(full.begin(), full.end()));
        EXPECT_EQ(std::set<int32_t>(full.begin(), full.end()).size(), full.size());
        for (int32_t v : full)
            EXPECT_TRUE(v == 1 || v == 2) << v;
        for (int32_t v : allowed)
            EXPECT_NE(std::find(full.begin(), full.end(), v), full.end()) << v;
        // Hidden print modes mark nothing.
        useModel(traits, [](ModelData& m) {
            for (Record& p : m.table(kPrintModes))
                p.u32(24, uint32_t(p.s32(24)) | 128);
        });
        attach();
        EXPECT_TRUE(list(130, true).empty());
        EXPECT_TRUE(list(130, false).empty());
    }
}

} // namespace

namespace {

std::vector<uint8_t> ansiOf(const std::vector<uint8_t>& wide) {
    const auto* w = reinterpret_cast<const DEVMODEW*>(wide.data());
    std::vector<uint8_t> a(156 + w->dmDriverExtra, 0xEE);
    EXPECT_EQ(CDataWrapperForPic::ConvertDevModeWToA(reinterpret_cast<DEVMODEA*>(a.data()), w), kPicSuccess);
    return a;
}

TEST_F(Adapter, DevModesOfBothFormsHaveTheirSizesAndCarryTheSettings) {
    attach();
    int32_t size = 0;
    ASSERT_EQ(adapter.GetDevModeW(nullptr, &size), kPicSuccess);
    EXPECT_EQ(size, 18848);
    ASSERT_EQ(adapter.GetDevModeA(nullptr, &size), kPicSuccess);
    EXPECT_EQ(size, 18784);

    std::vector<uint8_t> wide(18848);
    ASSERT_EQ(adapter.GetDevModeW(reinterpret_cast<DEVMODEW*>(wide.data()), &size), kPicSuccess);
    std::vector<uint8_t> ansi(18784, 0xEE);
    ASSERT_EQ(adapter.GetDevModeA(reinterpret_cast<DEVMODEA*>(ansi.data()), &size), kPicSuccess);
    const auto* a = reinterpret_cast<const DEVMODEA*>(ansi.data());
    const auto* w = reinterpret_cast<const DEVMODEW*>(wide.data());
    EXPECT_EQ(a->dmSize, 156);
    EXPECT_EQ(a->dmOrientation, w->dmOrientation);
    EXPECT_EQ(a->dmMediaType, w->dmMediaType);
    EXPECT_EQ(a->dmPanningHeight, w->dmPanningHeight);
    EXPECT_EQ(std::memcmp(ansi.data() + 156, wide.data() + 220, 18628), 0); // the private part as it is
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->dmDeviceName)),
              vkr::toUtf8(std::u16string(w->dmDeviceName)));

    // Binding over the ANSI form gives the same settings.
    adapter.Detach();
    ASSERT_EQ(adapter.Attach(nullptr, a, printerName.c_str(), printer, 0), kPicSuccess);
    std::vector<uint8_t> again(18848);
    ASSERT_EQ(adapter.GetDevModeW(reinterpret_cast<DEVMODEW*>(again.data()), &size), kPicSuccess);
    EXPECT_EQ(std::memcmp(again.data() + 220, wide.data() + 220, 18628), 0);
    EXPECT_EQ(std::u16string(reinterpret_cast<const DEVMODEW*>(again.data())->dmDeviceName),
              std::u16string(w->dmDeviceName));
}

TEST_F(Adapter, ConversionsCutNamesAtTheirFieldsAndZeroTheRest) {
    std::vector<uint8_t> wide(220 + 8, 0);
    auto* w = reinterpret_cast<DEVMODEW*>(wide.data());
    const std::u16string longName = u"A printer name of forty characters, long";
    ASSERT_EQ(longName.size(), 40u);
    std::memcpy(w->dmDeviceName, longName.data(), 64); // 32 characters, no terminator
    std::memcpy(w->dmFormName, u"Label", 12);
    w->dmSize = 188; // whatever the caller claims, the result is its own form's
    w->dmDriverExtra = 8;
    w->dmCopies = 7;
    w->dmPanningWidth = 0x12345678;
    std::memcpy(wide.data() + 220, "PRIVATE!", 8);

    std::vector<uint8_t> ansi(156 + 8, 0xEE);
    ASSERT_EQ(CDataWrapperForPic::ConvertDevModeWToA(reinterpret_cast<DEVMODEA*>(ansi.data()), w),
              kPicSuccess);
    const auto* a = reinterpret_cast<const DEVMODEA*>(ansi.data());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->dmDeviceName), 32),
              vkr::toUtf8(longName.substr(0, 32)));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->dmFormName)), "Label");
    EXPECT_EQ(a->dmSize, 156);
    EXPECT_EQ(a->dmCopies, 7);
    EXPECT_EQ(a->dmPanningWidth, 0x12345678u);
    EXPECT_EQ(std::memcmp(ansi.data() + 156, "PRIVATE!", 8), 0);

    // Back: an ANSI name field without terminator is read as its 32 bytes and no further.
    std::memcpy(ansi.data(), "B printer name of forty characters, long", 32);
    std::vector<uint8_t> back(220 + 8, 0xEE);
    ASSERT_EQ(CDataWrapperForPic::ConvertDevModeAToW(reinterpret_cast<DEVMODEW*>(back.data()), a),
              kPicSuccess);
    const auto* b = reinterpret_cast<const DEVMODEW*>(back.data());
    EXPECT_EQ(std::u16string(b->dmDeviceName, 32), u"B printer name of forty characte");
    EXPECT_EQ(std::u16string(b->dmFormName), u"Label");
    EXPECT_EQ(b->dmSize, 220);
    EXPECT_EQ(b->dmCopies, 7);
    EXPECT_EQ(std::memcmp(back.data() + 220, "PRIVATE!", 8), 0);
    // Every public byte the table does not name is zero: the rest of the form name field.
    for (size_t i = 102 + 12; i < 166; ++i)
        EXPECT_EQ(back[i], 0) << i;

    EXPECT_EQ(CDataWrapperForPic::ConvertDevModeAToW(nullptr, a), kPicBadArgument);
    EXPECT_EQ(CDataWrapperForPic::ConvertDevModeWToA(reinterpret_cast<DEVMODEA*>(ansi.data()), nullptr),
              kPicBadArgument);
}

TEST_F(Adapter, DoubleByteNamesAreCutBetweenCharacters) {
    machine.setSetting("acp", "932");
    std::vector<uint8_t> wide(220, 0);
    auto* w = reinterpret_cast<DEVMODEW*>(wide.data());
    for (int i = 0; i < 32; ++i)
        w->dmDeviceName[i] = u'\u3042'; // two bytes each in 932
    std::vector<uint8_t> ansi(156, 0xEE);
    ASSERT_EQ(CDataWrapperForPic::ConvertDevModeWToA(reinterpret_cast<DEVMODEA*>(ansi.data()), w),
              kPicSuccess);
    for (int i = 0; i < 32; i += 2) {
        EXPECT_EQ(ansi[i], 0x82) << i;
        EXPECT_EQ(ansi[i + 1], 0xA0) << i;
    }
    std::vector<uint8_t> back(220, 0xEE);
    ASSERT_EQ(CDataWrapperForPic::ConvertDevModeAToW(reinterpret_cast<DEVMODEW*>(back.data()),
                                                     reinterpret_cast<const DEVMODEA*>(ansi.data())),
              kPicSuccess);
    const auto* b = reinterpret_cast<const DEVMODEW*>(back.data());
    EXPECT_EQ(std::u16string(b->dmDeviceName), std::u16string(16, u'\u3042'));
}

TEST_F(Adapter, ALoadIsRefusedBeforeAnythingChangesOrKeepsTheCallersSettings) {
    attach();
    int32_t size = 0;
    std::vector<uint8_t> mine(18848);
    ASSERT_EQ(adapter.GetDevModeW(reinterpret_cast<DEVMODEW*>(mine.data()), &size), kPicSuccess);
    auto* m = reinterpret_cast<DEVMODEW*>(mine.data());
    m->dmOrientation = m->dmOrientation == 1 ? 2 : 1;
    m->dmCopies = 3;
    m->dmFields |= DM_ORIENTATION | DM_COPIES;
    const short orientation = m->dmOrientation;

    const std::vector<uint8_t> before(
        reinterpret_cast<const uint8_t*>(adapter.Settings().GetPublicDevMode()),
        reinterpret_cast<const uint8_t*>(adapter.Settings().GetPublicDevMode()) + 18848);
    std::vector<uint8_t> other = mine;
    reinterpret_cast<DEVMODEW*>(other.data())->dmDriverVersion += 1;
    EXPECT_EQ(adapter.SetDevModeW(reinterpret_cast<DEVMODEW*>(other.data()), 0), kPicBadArgument);
    other = mine;
    reinterpret_cast<DEVMODEW*>(other.data())->dmDriverExtra -= 4;
    EXPECT_EQ(adapter.SetDevModeW(reinterpret_cast<DEVMODEW*>(other.data()), 0), kPicBadArgument);
    other = mine;
    reinterpret_cast<DEVMODEW*>(other.data())->dmDeviceName[3] ^= 1;
    EXPECT_EQ(adapter.SetDevModeW(reinterpret_cast<DEVMODEW*>(other.data()), 1), kPicBadArgument);
    EXPECT_EQ(adapter.SetDevModeW(nullptr, 0), kPicBadArgument);
    ASSERT_TRUE(adapter.Bound());
    EXPECT_EQ(std::memcmp(adapter.Settings().GetPublicDevMode(), before.data(), 18848), 0);

    ASSERT_EQ(adapter.SetDevModeW(m, 1), kPicSuccess);
    ASSERT_TRUE(adapter.Bound());
    EXPECT_EQ(value(7), orientation);
    EXPECT_EQ(value(6), 3);
    // The ANSI form, through its conversion.
    m->dmCopies = 5;
    const std::vector<uint8_t> ansi = ansiOf(mine);
    ASSERT_EQ(adapter.SetDevModeA(reinterpret_cast<const DEVMODEA*>(ansi.data()), 1), kPicSuccess);
    EXPECT_EQ(value(6), 5);
    EXPECT_EQ(value(7), orientation);
    EXPECT_EQ(adapter.WriteThrough(), kPicSuccess);
    EXPECT_EQ(value(6), 5);
}

TEST_F(Adapter, StartMarkersSpellTheirPages) {
    attach();
    struct Case {
        int32_t kind;
        uint32_t word;
        bool resetsQualityMode;
    } cases[] = {{1, 0, false}, {2, 0x4F584144, true}, {3, 0x4F585554, false}, {4, 0x4F584157, true}};
    for (const Case& c : cases) {
        adapter.Settings().SetSelectionState(1);
        ASSERT_EQ(adapter.SetDialogStartMarker(c.kind), kPicSuccess) << c.kind;
        const auto* bytes = reinterpret_cast<const uint8_t*>(adapter.Settings().GetPublicDevMode());
        uint32_t stored = 0;
        std::memcpy(&stored, bytes + 1020, 4);
        EXPECT_EQ(stored, c.word) << c.kind;
        EXPECT_EQ(adapter.Settings().GetSelectionState() == 0, c.resetsQualityMode) << c.kind;
    }
    EXPECT_EQ(adapter.SetDialogStartMarker(5), kPicBadArgument);
    EXPECT_EQ(adapter.SetDialogStartMarker(0), kPicBadArgument);
    adapter.Detach();
    EXPECT_EQ(adapter.SetDialogStartMarker(1), kPicNotReady);
}

TEST_F(Adapter, PrinterIdentificationComesFromTheModelAndTheSettings) {
    for (const models::ModelTraits& traits : {models::vkR2200(), models::vkR2210(), models::vkR2220()}) {
        useModel(traits);
        SCOPED_TRACE(model.name);
        attach();
        // The id by hand: key bytes of the current variant picked by the mask, least significant first.
        const uint32_t mask = uint32_t(model.dataHeader.s32(cfgfmt::kDhInkCodeMask)) & 0xFFFF;
        const Record& variant = model.inkVariants.at(model.dataHeader.w16(cfgfmt::kDhCurrentInkVariant));
        uint32_t expected = 0;
        for (int bit = 0, placed = 0; bit < 16 && placed < 4; ++bit)
            if (mask & (1u << bit))
                expected |= uint32_t(variant.bytes.at(8 + bit)) << (8 * placed++);
        uint32_t id = 0xFFFFFFFF;
        ASSERT_EQ(adapter.GetModelId(&id), kPicSuccess);
        EXPECT_EQ(id, expected);

        WCHAR name[33] = {};
        ASSERT_EQ(adapter.GetDeviceNameW(name, 33), kPicSuccess);
        EXPECT_EQ(std::u16string(name), driverName); // the installed driver's, whichever model file it reads
        char narrow[33] = {};
        ASSERT_EQ(adapter.GetDeviceNameA(narrow, 33), kPicSuccess);
        EXPECT_EQ(std::string(narrow), vkr::toUtf8(driverName));
    }
    int32_t kind = 77;
    ASSERT_EQ(adapter.GetModelKind(&kind), kPicSuccess);
    const int word = adapter.Settings().GetWord348() & 0x7FFF;
    EXPECT_EQ(kind, word >= 4 && word <= 6 ? word - 3 : 77);
}

} // namespace

namespace {

// The model's print settings: its three groups one after the other.
Record& printSetting(ModelData& m, size_t i) {
    for (std::vector<Record>* group : {&m.groupA, &m.groupB, &m.groupC}) {
        if (i < group->size())
            return (*group)[i];
        i -= group->size();
    }
    throw std::out_of_range("print setting");
}
size_t printSettingCount(const ModelData& m) {
    return m.groupA.size() + m.groupB.size() + m.groupC.size();
}

uint8_t* privateBytes(CDataWrapperForPic& a) {
    return reinterpret_cast<uint8_t*>(a.Settings().GetPublicDevMode());
}
void putWord(CDataWrapperForPic& a, size_t offset, int16_t v) {
    std::memcpy(privateBytes(a) + offset, &v, sizeof v);
}

TEST_F(Adapter, PaperHandlingFollowsTheSourceTheHeaderAndThePaper) {
    // Every source feeds single sheets: handling 1 only.
    useModel(models::vkR2200(), [](ModelData& m) {
        for (Record& r : m.table(kPaperSources))
            r.u32(8, uint32_t(r.s32(8)) | 0x20000);
    });
    attach();
    EXPECT_EQ(value(5), 1);
    EXPECT_EQ(list(5, false), (PicList{1}));
    EXPECT_EQ(list(5, true), (PicList{1}));

    // Roll sources and the header's handling bit: handling 2, the model offers 2.
    useModel(models::vkR2200(), [](ModelData& m) {
        m.dataHeader.u32(cfgfmt::kDhFlagsA, uint32_t(m.dataHeader.s32(cfgfmt::kDhFlagsA)) | 0x800000);
        for (Record& r : m.table(kPaperSources))
            r.u32(8, uint32_t(r.s32(8)) & ~0x20000u).u32(12, uint32_t(r.s32(12)) & ~256u);
    });
    attach();
    EXPECT_EQ(value(5), 2);
    EXPECT_EQ(list(5, false), (PicList{2}));
    EXPECT_EQ(list(5, true).back(), 2);

    // Roll sources, no header bit: every paper carries margin kind 1, which gives handling 2.
    useModel(models::vkR2200(), [](ModelData& m) {
        m.dataHeader.u32(cfgfmt::kDhFlagsA, uint32_t(m.dataHeader.s32(cfgfmt::kDhFlagsA)) & ~(0x800000u | 16u));
        for (Record& r : m.table(kPaperSources))
            r.u32(8, uint32_t(r.s32(8)) & ~0x20000u).u32(12, uint32_t(r.s32(12)) & ~(256u | 0x4000u));
        for (Record& r : m.table(kMediaTypes))
            r.u32(8, uint32_t(r.s32(8)) & ~0x200000u).u32(12, uint32_t(r.s32(12)) & ~64u);
        for (Record& p : m.table(kPaperSizes))
            p.u32(20, uint32_t(p.s32(20)) | 1024).u8(46, 1);
    });
    attach();
    EXPECT_EQ(value(5), 2);
    EXPECT_EQ(list(5, false), (PicList{2}));
    EXPECT_EQ(list(5, true), (PicList{2}));
}

TEST_F(Adapter, FiveStepWordGivesTheFiveStepAndModeItems) {
    attach();
    CData& s = adapter.Settings();
    // The family's roll sources lack 4096 and its papers are of ordinary kinds.
    EXPECT_EQ(list(16, true), (PicList{1, 2, 3, 4, 5}));
    EXPECT_EQ(list(17, true), (PicList{1, 2, 3}));
    struct Case {
        int16_t word;
        int32_t fiveStep;
        uint32_t mask;
    } cases[] = {{1, 1, 0}, {-1, 2, 15}, {-2, 3, 511}, {-3, 4, 0xFFFF}, {-4, 5, 3}, {7, -1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        s.SetMultiPage(c.word);
        s.SetDword944(0x5);
        EXPECT_EQ(value(16), c.fiveStep);
        int32_t v = 0, aux = -1;
        ASSERT_EQ(adapter.GetItemValue(17, &v, &aux, -1, 0, 1), kPicSuccess);
        EXPECT_EQ(aux, int32_t(c.mask & ~0x5u));
        ASSERT_EQ(adapter.GetItemValue(17, &v, &aux, -1, 1, 1), kPicSuccess);
        EXPECT_EQ(v, 1);
        EXPECT_EQ(aux, int32_t(c.mask));
        PicList allowed;
        ASSERT_EQ(adapter.GetItemList(17, &allowed, &aux, 0), kPicSuccess);
        EXPECT_EQ(aux, int32_t(c.mask));
        const bool offered = c.word < 1 && s.IsSourceModeActive() != 1;
        EXPECT_EQ(allowed, offered ? (PicList{1, 2, 3}) : (PicList{1}));
    }
    // The mode word's bits choose the mode while the word is negative.
    s.SetMultiPage(-1);
    s.SetPosterFlagsBits(1, 1);
    EXPECT_EQ(value(17), 2);
    s.SetPosterFlagsBits(1, 0);
    s.SetPosterFlagsBits(2, 1);
    EXPECT_EQ(value(17), 3);
    s.SetMultiPage(1);
    EXPECT_EQ(value(17), 1);

    // Sources that all carry 4096 offer no five-step setting.
    useModel(models::vkR2200(), [](ModelData& m) {
        for (Record& r : m.table(kPaperSources))
            r.u32(8, uint32_t(r.s32(8)) | 4096);
    });
    attach();
    EXPECT_EQ(list(16, true), (PicList{1}));
    EXPECT_EQ(list(17, true), (PicList{1}));
}

TEST_F(Adapter, ColourModeCodeFromPresetModeAndCorrection) {
    attach();
    CData& s = adapter.Settings();
    s.SetColorKind(0);
    EXPECT_EQ(value(50), 1);
    s.SetColorKind(1);
    struct Case {
        int preset, mode, correction;
        int32_t code;
    } cases[] = {{4, 0, 0, 2}, {1, 3, 0, 2}, {1, 0, 0, 1}, {0, 3, 0, 2},
                 {0, 0, 0, 4}, {0, 0, 1, 3}, {0, 0, 2, 5}, {0, 0, 3, 1}};
    for (const Case& c : cases) {
        s.SetColorPreset(c.preset);
        s.SetColorMode(c.mode);
        s.SetWord342(c.correction);
        EXPECT_EQ(value(50), c.code) << c.preset << " " << c.mode << " " << c.correction;
    }
}

TEST_F(Adapter, SourcePairingNeedsAPartnerWithAFeedFlag) {
    // No source with a feed flag: only the first option.
    useModel(models::vkR2200(), [](ModelData& m) {
        for (Record& r : m.table(kPaperSources))
            r.u32(8, uint32_t(r.s32(8)) & ~(0x400000u | 0x40000u));
    });
    attach();
    EXPECT_EQ(value(150), 1);

    // Every source feeds sheets and all are of one kind: the partner is there.
    useModel(models::vkR2200(), [](ModelData& m) {
        for (Record& r : m.table(kPaperSources))
            r.u32(8, uint32_t(r.s32(8)) | 0x400000).u32(12, 128);
        for (Record& r : m.table(kMediaTypes))
            r.u32(8, uint32_t(r.s32(8)) & ~0x10000u);
    });
    attach();
    adapter.Settings().SetColorKind(1);
    EXPECT_EQ(value(150), 2);

    // Grayscale on a media with 0x10000 drops the second option.
    useModel(models::vkR2200(), [](ModelData& m) {
        for (Record& r : m.table(kPaperSources))
            r.u32(8, uint32_t(r.s32(8)) | 0x400000).u32(12, 128);
        for (Record& r : m.table(kMediaTypes))
            r.u32(8, uint32_t(r.s32(8)) | 0x10000u);
    });
    attach();
    adapter.Settings().SetColorKind(0);
    EXPECT_EQ(value(150), 0);
}

TEST_F(Adapter, SourceMarginCodesMarkTheSourceFlagsUnderHeaderBit512) {
    for (bool header : {true, false}) {
        useModel(models::vkR2200(), [header](ModelData& m) {
            uint32_t c = uint32_t(m.dataHeader.s32(cfgfmt::kDhFlagsC));
            m.dataHeader.u32(cfgfmt::kDhFlagsC, header ? c | 512 : c & ~512u);
            m.table(kPaperSources).at(0).u16(6, 0x4);
            m.table(kPaperSources).at(1).u16(6, 0x400);
        });
        attach();
        SCOPED_TRACE(header);
        int32_t partner = 0;
        uint32_t flags = 0;
        ASSERT_EQ(adapter.GetPaperSourceFlags(model.table(kPaperSources).at(0).s16(0), &partner, &flags),
                  kPicSuccess);
        EXPECT_EQ(flags & 0x300, header ? 0x100u : 0u);
        ASSERT_EQ(adapter.GetPaperSourceFlags(model.table(kPaperSources).at(1).s16(0), &partner, &flags),
                  kPicSuccess);
        EXPECT_EQ(flags & 0x300, header ? 0x200u : 0u);
    }
}

TEST_F(Adapter, ModelDefaultsOfQualityLevelAndColourManagement) {
    attach();
    CData& s = adapter.Settings();
    // Item 130 from the defaults: the media's default quality for colour and for grayscale.
    int32_t mediaIndex = 0;
    ASSERT_EQ(adapter.FindMediaTypeIndex(static_cast<int32_t>(s.GetMediaTypeId()), &mediaIndex), kPicSuccess);
    const Record& media = model.table(kMediaTypes).at(size_t(mediaIndex));
    s.SetColorKind(1);
    EXPECT_EQ(value(130, 1), int32_t(media.bytes.at(44)));
    s.SetColorKind(0);
    EXPECT_EQ(value(130, 1), int32_t(media.bytes.at(45)));
    s.SetColorKind(2);
    value(130, 1, kPicWrongHandleKind);

    // Items 11 and 12: the preset of the matching print setting, not the current one.
    s.SetColorKind(1);
    const int32_t mediaId = static_cast<int32_t>(s.GetMediaTypeId());
    const uint32_t sourceBit = s.GetSourceBit();
    size_t match = 0;
    const size_t count = printSettingCount(model);
    auto matches = [&](const Record& r) {
        return r.s32(8) == mediaId && r.s16(12) == 1 && (uint32_t(r.s32(112)) & sourceBit);
    };
    while (match < count && !matches(printSetting(model, match)))
        ++match;
    ASSERT_LT(match, count);
    const int16_t word = static_cast<int16_t>(printSetting(model, match).s16(2));
    for (const auto& [preset, expected] : {std::pair{2, 4}, std::pair{4, 2}}) {
        useModel(models::vkR2200(), [&, preset = preset](ModelData& m) {
            printSetting(m, match).u16(16, preset);
        });
        attach();
        CData& t = adapter.Settings();
        t.SetMediaTypeId(mediaId);
        t.SetColorKind(1);
        t.SetColorPreset(0);
        t.SetColorMode(99); // the current settings answer -1
        putWord(adapter, 330, word);
        EXPECT_EQ(value(12), -1);
        EXPECT_EQ(value(12, 1), expected) << preset;
        EXPECT_EQ(value(11, 1), expected) << preset;
        putWord(adapter, 330, 0x7777); // no print setting gives this word
        value(11, 1, kPicWrongHandleKind);
        value(12, 1, kPicWrongHandleKind);
    }
}

TEST_F(Adapter, QualityValueNeedsTheSelectedWordOfItsMode) {
    attach();
    CData& s = adapter.Settings();
    int32_t quality = 0;
    ASSERT_EQ(adapter.GetQualityId(s.GetColorKind(), s.GetCurrentPrintModeIndex(), &quality), kPicSuccess);
    putWord(adapter, 330, static_cast<int16_t>(s.SelectPrintModeForMediaType(quality)));
    EXPECT_EQ(value(10), quality);
    putWord(adapter, 330, static_cast<int16_t>(s.SelectPrintModeForMediaType(quality) + 1));
    EXPECT_EQ(value(10), -1);
}

} // namespace

namespace {

TEST_F(Adapter, ValuesAreNamedByTheModelsStrings) {
    attach();
    CData& s = adapter.Settings();
    std::u16string text;
    const Record& source = model.table(kPaperSources).at(0);
    int32_t id = 0;
    ASSERT_EQ(adapter.GetValueStringId(1, source.s16(0), &id), kPicSuccess);
    EXPECT_EQ(id, 1530 + source.s16(2));
    const Record& media = model.table(kMediaTypes).at(0);
    ASSERT_EQ(adapter.GetValueStringId(3, media.s32(0), &id), kPicSuccess);
    EXPECT_EQ(id, 1100 + media.s16(16));
    ASSERT_EQ(adapter.GetValueTextW(3, media.s32(0), &text), kPicSuccess);
    EXPECT_FALSE(text.empty());

    // Colour names, and the kinds and values that have none.
    struct Case {
        int32_t kind, value;
        int32_t code;
        std::u16string text;
    } cases[] = {{7, 1, kPicSuccess, u"Color"},   {7, 2, kPicSuccess, u"Grayscale"}, {7, 4, kPicSuccess, u"TBD"},
                 {7, 3, kPicBadArgument, u""},    {5, 1, kPicBadArgument, u""},      {6, 1, kPicBadArgument, u""},
                 {11, 1, kPicBadArgument, u""},   {1, -777, kPicBadArgument, u""},   {3, -777, kPicBadArgument, u""},
                 {2, 31999, kPicBadArgument, u""}};
    for (const Case& c : cases) {
        text = u"stale";
        EXPECT_EQ(adapter.GetValueTextW(c.kind, c.value, &text), c.code) << c.kind << " " << c.value;
        EXPECT_EQ(text, c.text) << c.kind << " " << c.value;
    }
    std::string ansi;
    ASSERT_EQ(adapter.GetValueTextA(7, 4, &ansi), kPicSuccess);
    EXPECT_EQ(ansi, "TBD");

    // Paper 256 by its record; a user paper by its stored name.
    for (const Record& p : model.table(kPaperSizes))
        if (p.s16(0) == 256) {
            ASSERT_EQ(adapter.GetValueStringId(2, 256, &id), kPicSuccess);
            EXPECT_EQ(id, p.s16(2) == -1 ? 256 : p.s16(2));
            break;
        }
    ASSERT_EQ(s.AddUserMediaFromFields(u"Shelf Label", 500, 300, 1, nullptr, 330, nullptr), 1);
    int userId = 0;
    ASSERT_TRUE(s.GetUserMediaId(0, &userId));
    ASSERT_EQ(adapter.GetValueTextW(2, userId, &text), kPicSuccess);
    EXPECT_EQ(text, u"Shelf Label");

    // The current quality is named by the scan's text.
    int32_t quality = 0;
    ASSERT_EQ(adapter.GetQualityId(s.GetColorKind(), s.GetCurrentPrintModeIndex(), &quality), kPicSuccess);
    const int32_t code = adapter.GetValueStringId(4, quality, &id);
    if (code == kPicSuccess)
        EXPECT_TRUE(id == 2200 || id == 2201 || (id >= 1900 && id < 2000)) << id;
    else
        EXPECT_EQ(code, kPicBadArgument);
    EXPECT_FALSE(adapter.Scan().textSearch);
    EXPECT_EQ(adapter.GetValueStringId(4, 0x7FFF, &id), kPicBadArgument);

    // Fixed texts of the quality options.
    ASSERT_EQ(adapter.GetFixedTextW(9, 1, &text), kPicSuccess);
    EXPECT_EQ(text, u"Quality Options");
    ASSERT_EQ(adapter.GetFixedTextW(9, 3, &text), kPicSuccess);
    EXPECT_EQ(text, u"Quality");
    EXPECT_EQ(adapter.GetFixedTextW(9, 4, &text), kPicBadArgument);
    EXPECT_EQ(adapter.GetFixedTextW(3, 1, &text), kPicBadArgument);

    adapter.Detach();
    EXPECT_EQ(adapter.GetValueTextW(7, 1, &text), kPicNotReady);
    EXPECT_EQ(adapter.GetFixedTextW(9, 1, &text), kPicNotReady);
    EXPECT_EQ(adapter.GetFixedTextA(9, 1, &ansi), kPicNotReady);
}

TEST_F(Adapter, TheUsersLanguagePicksTheJapaneseModule) {
    machine.setSetting("langid", "0x0411"); // the module map compares the default language
    machine.setSetting("uilang", "0x0411");
    attach();
    std::u16string text;
    ASSERT_EQ(adapter.GetValueTextW(7, 1, &text), kPicSuccess);
    EXPECT_EQ(text, u"カラー");
}

TEST_F(Adapter, VersionStringsComeFromTheDriverDataFile) {
    const std::u16string file = dataFile();
    attach();
    std::u16string text;
    ASSERT_TRUE(WritePrivateProfileStringW(u"VersionInformation", u"DriverVersion", u"7.10", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(u"VersionInformation", u"DiskRevision", u"", file.c_str()));
    ASSERT_EQ(adapter.GetVersionString(1, &text), kPicSuccess);
    EXPECT_EQ(text, u"7.10");
    ASSERT_EQ(adapter.GetFixedTextW(6, 1, &text), kPicSuccess);
    EXPECT_EQ(text, u"7.10");
    text = u"stale";
    EXPECT_EQ(adapter.GetVersionString(2, &text), kPicSuccess);
    EXPECT_TRUE(text.empty());
    ASSERT_TRUE(WritePrivateProfileStringW(u"VersionInformation", u"DriverVersion", u"7", file.c_str()));
    EXPECT_EQ(adapter.GetVersionString(1, &text), kPicPrinterFailure);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(adapter.GetFixedTextW(6, 1, &text), kPicPrinterFailure);
    EXPECT_EQ(adapter.GetVersionString(3, &text), kPicBadArgument);
}

TEST_F(Adapter, ModulePathsAndThePresetFileAreFullPathsOfTheModuleMap) {
    attach();
    const std::u16string folder = dataFile().substr(0, dataFile().find_last_of(u"\\/") + 1);
    struct Case {
        int32_t key;
        const char16_t* file;
    } cases[] = {{1, u"Zcroka.dll"}, {2, u"Zcroka32.dll"}, {3, u"Zcrparam.dat"}, {4, u"BDAPI.DLL"}};
    std::u16string path;
    for (const Case& c : cases) {
        ASSERT_EQ(adapter.GetModulePathW(c.key, &path), kPicSuccess) << c.key;
        EXPECT_EQ(path, folder + c.file);
    }
    std::string ansi;
    ASSERT_EQ(adapter.GetModulePathA(3, &ansi), kPicSuccess);
    EXPECT_EQ(ansi.substr(ansi.size() - 12), "Zcrparam.dat");
    path = u"stale";
    EXPECT_EQ(adapter.GetModulePathW(5, &path), kPicPrinterFailure);
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(adapter.GetModulePathW(6, &path), kPicBadArgument);
    EXPECT_EQ(adapter.GetModulePathW(0, &path), kPicBadArgument);

    ASSERT_EQ(adapter.GetPresetFilePath(&path), kPicSuccess);
    EXPECT_EQ(path.substr(0, folder.size()), folder);
    EXPECT_EQ(path.substr(path.size() - 5), u"P.TXT");
    ASSERT_TRUE(WritePrivateProfileStringW(u"ExportAPI", u"PICPreset", nullptr, dataFile().c_str()));
    EXPECT_EQ(adapter.GetPresetFilePath(&path), kPicPrinterFailure);

    adapter.Detach();
    EXPECT_EQ(adapter.GetModulePathW(1, &path), kPicNotReady);
    EXPECT_EQ(adapter.GetPresetFilePath(&path), kPicNotReady);
    EXPECT_EQ(adapter.GetVersionString(1, &path), kPicNotReady);
}

} // namespace

namespace {

TEST_F(Adapter, UserDefinedSizesStayWithinTheSourcesLimits) {
    useModel(models::vkR2200(), [](ModelData& m) {
        for (Record& r : m.table(kPaperSources))
            r.u32(32, 50000).u32(36, 60000).u32(40, 100).u32(44, 200).u32(56, 50000).u32(60, 100).u32(64, 60000).u32(68, 200);
        std::vector<Record>& papers = m.table(kPaperSizes);
        auto custom =
            std::find_if(papers.begin(), papers.end(), [](const Record& r) { return r.s16(0) == 256; });
        if (custom == papers.end())
            custom = papers.insert(papers.end(), papers.at(0));
        custom->u16(0, 256).u32(16, 0xFFFFFFFF);
    });
    attach();
    int32_t minimum[2] = {}, maximum[2] = {};
    ASSERT_EQ(adapter.GetUserSizeLimits(minimum, maximum), kPicSuccess);
    EXPECT_EQ(minimum[0], 200); // {length, width}
    EXPECT_EQ(minimum[1], 100);
    EXPECT_EQ(maximum[0], 60000);
    EXPECT_EQ(maximum[1], 50000);

    const int32_t wide[2] = {40000, 40000};
    ASSERT_EQ(adapter.SetUserDefinedSize(wide), kPicSuccess);
    const DEVMODEW& dm = publicPart();
    EXPECT_EQ(dm.dmPaperSize, 256);
    EXPECT_EQ(dm.dmPaperLength, 0);
    EXPECT_EQ(dm.dmPaperWidth, 0);
    EXPECT_EQ(dm.dmFields & 0xC, 0u);
    EXPECT_EQ(adapter.Settings().GetCustomWidth(), 40000);
    EXPECT_EQ(adapter.Settings().GetCustomLength(), 40000);

    const int32_t small[2] = {1500, 1000};
    ASSERT_EQ(adapter.SetUserDefinedSize(small), kPicSuccess);
    EXPECT_EQ(dm.dmPaperLength, 1500);
    EXPECT_EQ(dm.dmPaperWidth, 1000);
    EXPECT_EQ(dm.dmFields & 0xC, 0xCu);
    ASSERT_EQ(dm.dmPaperSize, 256);
    int32_t pair[2] = {};
    ASSERT_EQ(adapter.GetPaperSizePair(-1, pair), kPicSuccess);
    EXPECT_EQ(pair[0], 1500);
    EXPECT_EQ(pair[1], 1000);
    // A stored size outside the limits comes back inside them.
    adapter.Settings().SetCustomWidth(99999);
    ASSERT_EQ(adapter.GetPaperSizePair(256, pair), kPicSuccess);
    EXPECT_EQ(pair[1], 50000);
    adapter.Settings().SetCustomWidth(1000);
    // A model paper: its record's 1/360 inch in 0.1 mm, rounded to the nearest.
    const Record& first = *std::find_if(model.table(kPaperSizes).begin(), model.table(kPaperSizes).end(),
                                        [](const Record& r) { return r.s16(0) != 256; });
    ASSERT_EQ(adapter.GetPaperSizePair(first.s16(0), pair), kPicSuccess);
    EXPECT_EQ(pair[0], (first.s32(12) * 254 + 180) / 360);
    EXPECT_EQ(pair[1], (first.s32(8) * 254 + 180) / 360);
    EXPECT_EQ(adapter.GetPaperSizePair(31999, pair), kPicBadArgument);
    for (const auto& outside : {std::array<int32_t, 2>{199, 1000}, std::array<int32_t, 2>{1500, 99},
                                std::array<int32_t, 2>{60001, 1000}, std::array<int32_t, 2>{1500, 50001}}) {
        EXPECT_EQ(adapter.SetUserDefinedSize(outside.data()), kPicBadArgument) << outside[0] << " " << outside[1];
        EXPECT_EQ(dm.dmPaperLength, 1500);
    }
}

TEST_F(Adapter, UserPapersAreAddedUnderNamesOfTheirOwn) {
    attach();
    CData& s = adapter.Settings();
    const int32_t pair[2] = {1500, 1000};
    int32_t id = 0;
    std::u16string modelName;
    ASSERT_EQ(adapter.GetValueTextW(2, model.table(kPaperSizes).at(0).s16(0), &modelName), kPicSuccess);
    ASSERT_FALSE(modelName.empty());
    EXPECT_EQ(adapter.AddUserPaperW(modelName.c_str(), pair, 0, &id), kPicNameTaken);
    EXPECT_EQ(adapter.AddUserPaperW(u"", pair, 0, &id), kPicBadArgument);

    ASSERT_EQ(adapter.AddUserPaperA("Bin Tag", pair, 0, &id), kPicSuccess);
    std::u16string text;
    ASSERT_EQ(adapter.GetValueTextW(2, id, &text), kPicSuccess);
    EXPECT_EQ(text, u"Bin Tag");
    int32_t again = 0;
    EXPECT_EQ(adapter.AddUserPaperW(u"Bin Tag", pair, 0, &again), kPicNameTaken);
    ASSERT_EQ(adapter.AddUserPaperW(u"Bin Tag", pair, 1, &again), kPicSuccess);
    EXPECT_EQ(again, id);

    // A full list stores nothing and says so.
    for (int n = 0; n < 1000; ++n) {
        const std::u16string name = u"Filler " + vkr::toUtf16(std::to_string(n));
        if (s.AddUserMediaFromFields(name.c_str(), 500, 300, 1, nullptr, 330, nullptr) != 1)
            break;
    }
    int before = 0;
    s.GetUserMediaCount(&before);
    EXPECT_EQ(adapter.AddUserPaperW(u"One Too Many", pair, 0, &id), kPicPrinterFailure);
    int after = 0;
    s.GetUserMediaCount(&after);
    EXPECT_EQ(after, before);
}

} // namespace

namespace {

// Message flags of the model and the paper, source and print-mode flags the message rules test.
void messageModel(ModelData& m, uint16_t messageFlags, uint32_t paperFlags, uint32_t sourceFlags) {
    m.dataHeader.u16(182, messageFlags);
    for (Record& p : m.table(kPaperSizes))
        p.u32(20, (uint32_t(p.s32(20)) & ~(256u | 0x8000u)) | paperFlags);
    for (Record& r : m.table(kPaperSources))
        r.u32(8, (uint32_t(r.s32(8)) & ~(0x4000u | 0x400000u)) | sourceFlags);
    for (Record& r : m.table(kPrintModes))
        r.u32(20, uint32_t(r.s32(20)) & ~0x8000000u);
}

TEST_F(Adapter, MessagesFollowTheModelsMessageFlags) {
    const std::u16string sheet = u"Print quality in the top and bottom areas may decline or the area may be smeared "
                                 u"depending on the media. Please refer to your manual for details.";
    struct Case {
        uint16_t messageFlags;
        uint32_t paperFlags, sourceFlags;
        std::u16string text;
    } cases[] = {
        {32, 256, 0, u"Set paper direction to portrait (tall) orientation."},
        {128, 0x8000, 0, u"Load the envelope upward with the printable side up  and with the flap open."},
        {2, 0, 0x400000, sheet},             // the lead-in is not in the English module
        {2, 0, 0x400000 | 0x4000, u""},      // a source with 0x4000 has no message
        {0, 256 | 0x8000, 0x400000, u""},    // no message flag, no message
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messageFlags);
        useModel(models::vkR2200(), [&](ModelData& m) { messageModel(m, c.messageFlags, c.paperFlags, c.sourceFlags); });
        attach();
        std::u16string text = u"stale";
        ASSERT_EQ(adapter.GetMessageTextW(&text), kPicSuccess);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(text.find(u'\n'), std::u16string::npos);
        std::string ansi;
        ASSERT_EQ(adapter.GetMessageText(&ansi), kPicSuccess);
        EXPECT_EQ(ansi, vkr::toUtf8(c.text));
    }
    adapter.Detach();
    std::u16string text;
    EXPECT_EQ(adapter.GetMessageTextW(&text), kPicNotReady);
}

TEST_F(Adapter, TheJapaneseModuleLeadsTheSheetMessageIn) {
    machine.setSetting("langid", "0x0411");
    machine.setSetting("uilang", "0x0411");
    useModel(models::vkR2200(), [](ModelData& m) { messageModel(m, 2, 0, 0x400000); });
    attach();
    std::u16string text, lead, rest;
    ASSERT_EQ(adapter.GetMessageTextW(&text), kPicSuccess);
    ASSERT_EQ(LoadUiString(adapter.Resources()->Module(), 2262, &lead), kPicSuccess);
    ASSERT_EQ(LoadUiString(adapter.Resources()->Module(), 2263, &rest), kPicSuccess);
    ASSERT_FALSE(lead.empty());
    std::replace(lead.begin(), lead.end(), u'\n', u' ');
    std::replace(rest.begin(), rest.end(), u'\n', u' ');
    EXPECT_EQ(text, lead + rest);
}

} // namespace

namespace {

TEST_F(Adapter, AModeWithoutAProfileOfItsOwnFallsBackToTheCurrentOne) {
    attach();
    std::vector<CDataWrapperForPic::ColorProfileEntry<std::u16string>> entries;
    ASSERT_EQ(adapter.GetColorProfileEntriesW(-12345, &entries), kPicSuccess);
    ASSERT_EQ(entries.size(), 1u);
    // No print mode of that media uses a profile of its own: never kind 1, and not yet answered.
    EXPECT_NE(entries[0].kind, 1);
    EXPECT_EQ(entries[0].present, 0);
    EXPECT_EQ(entries[0].kind == 2, !entries[0].path.empty());
    std::vector<CDataWrapperForPic::ColorProfileEntry<std::string>> ansi;
    ASSERT_EQ(adapter.GetColorProfileEntriesA(-12345, &ansi), kPicSuccess);
    ASSERT_EQ(ansi.size(), 1u);
    EXPECT_EQ(ansi[0].kind, entries[0].kind);
    EXPECT_EQ(ansi[0].path, vkr::toUtf8(entries[0].path));
    adapter.Detach();
    EXPECT_EQ(adapter.GetColorProfileEntriesW(1, &entries), kPicNotReady);
    EXPECT_TRUE(entries.empty());
}

} // namespace

namespace {

TEST_F(Adapter, LevelsNoPrintModeNamesTakeTheirModelWideNames) {
    useModel(models::vkR2200(), [](ModelData& m) {
        m.dataHeader.u8(138, 6);
        for (Record& p : m.table(kPrintModes))
            p.u32(24, uint32_t(p.s32(24)) | 128);
    });
    attach();
    const std::u16string names[] = {u"Level 1 (360x180 dpi)", u"Speed (360x360 dpi)",
                                    u"Quality (Mode1) (720x360 dpi)", u"Quality (Mode2) (720x360 dpi)", u"LEVEL5",
                                    u""};
    std::u16string text;
    for (int32_t level = 1; level <= 6; ++level) {
        ASSERT_EQ(adapter.GetFixedTextW(7, level, &text), kPicSuccess) << level;
        EXPECT_EQ(text, names[level - 1]);
    }
    EXPECT_EQ(adapter.GetFixedTextW(7, 0, &text), kPicBadArgument);
    EXPECT_EQ(adapter.GetFixedTextW(7, 7, &text), kPicBadArgument);

    // A level that a print mode marks is named by that mode's quality record.
    useModel(models::vkR2200(), [](ModelData& m) { m.dataHeader.u8(138, 2); });
    attach();
    for (int32_t level : list(130, true)) {
        ASSERT_EQ(adapter.GetFixedTextW(7, level, &text), kPicSuccess) << level;
        EXPECT_FALSE(text.empty()) << level;
    }
}

} // namespace
