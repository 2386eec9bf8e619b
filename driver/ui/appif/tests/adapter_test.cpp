// The settings adapter over the installed printer and over model files changed by the test: binding,
// the item catalogue's answers and the flag queries. Expected answers are worked out here from the
// model records, not taken from the adapter.
#include "appif/c_data_wrapper_for_pic.h"
#include "appif/c_driver_ui_resource.h"
#include "appif/c_pic_preset_txt.h"
#include "appif/ox_util.h"
#include "appif/pic_instance.h"
#include "appif/pic_result.h"

#include "c_data.h"
#include "config/cfg_format.h"
#include "driver_dev_mode.h"
#include "installed_printer.h"
#include "model_data.h"

#include "vkr/clock.h"
#include "vkr/unicode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

using models::ModelData;
using models::Record;

// Table numbers for ModelData::table. Fields inside a record are addressed by byte offset
// throughout, for example r.u32(8, ...) for the 32-bit word at offset 8; tables 2 and 5 are
// reached by their bare numbers further down.
constexpr int kPaperSizes = 1, kPaperSources = 3, kMediaTypes = 6, kPrintModes = 8;

// Fixture around one adapter that starts unbound. `model` is the test's own copy of the model
// records, from which expected answers are worked out; useModel changes the copy and the file
// together, and attach then binds the adapter anew over that file. The derived fixtures add rules,
// writes or a whole PicInstance to the same base.
class Adapter : public InstalledPrinter {
protected:
    // The adapter was bound with the fixture's printer handle, so it lets go before the base class
    // tears down.
    void TearDown() override {
        adapter.Detach();
        InstalledPrinter::TearDown();
    }
    // The first call has no buffer and only yields the byte count; the second fills the block.
    // pDataFile points into that block, so the path has to be copied into the returned string
    // before the vector is destroyed.
    std::u16string dataFile() {
        DWORD needed = 0;
        GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
        std::vector<BYTE> block(needed);
        GetPrinterDriverW(printer, nullptr, 2, block.data(), needed, &needed);
        return reinterpret_cast<const DRIVER_INFO_2W*>(block.data())->pDataFile;
    }
    // A model file of the family with changes, used from now on by every settings object.
    void useModel(const models::ModelTraits& traits, const std::function<void(ModelData&)>& change = {}) {
        // Each call starts from the plain records of the traits, so changes made by an earlier
        // useModel do not carry over.
        model = models::buildModel(traits);
        if (change)
            change(model);
        const std::vector<uint8_t> image = models::layOut(model);
        // The stream is a temporary and closes at the end of the statement, which completes the
        // file before the keys below name it.
        std::ofstream(driverFolder() / "TESTE.CFG", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        // Both keys are pointed at the same file, so the changed model is found through either of
        // them.
        for (const char16_t* key : {u"CfgFileI", u"Cfg2FileI"})
            ASSERT_TRUE(WritePrivateProfileStringW(u"User Mode Printer Driver Information", key, u"TESTE.CFG",
                                                   dataFile().c_str()));
    }
    // Every source with the same user-defined size limits, and the user-defined size on every source.
    void useModelWithUserSizes() {
        useModel(models::vkR2200(), [](ModelData& m) {
            // The two groups hold the same limits in different orders: 50000, 60000, 100, 200 at
            // offsets 32 to 44, and 50000, 100, 60000, 200 at 56 to 68. The limits test expects
            // them back as {length, width}: at least {200, 100}, at most {60000, 50000}.
            for (Record& r : m.table(kPaperSources))
                r.u32(32, 50000).u32(36, 60000).u32(40, 100).u32(44, 200).u32(56, 50000).u32(60, 100).u32(64, 60000).u32(68, 200);
            std::vector<Record>& papers = m.table(kPaperSizes);
            auto custom =
                std::find_if(papers.begin(), papers.end(), [](const Record& r) { return r.s16(0) == 256; });
            // A model without paper 256 gets a copy of its first record at the end. Taking the
            // iterator that insert returns matters, because the insertion may move the whole
            // vector.
            if (custom == papers.end())
                custom = papers.insert(papers.end(), papers.at(0));
            // With all 32 bits set the paper passes whichever pair of source bits is tested, the
            // pair of source k being bits 2k and 2k+1.
            custom->u16(0, 256).u32(16, 0xFFFFFFFF);
        });
    }
    // Detaches first because a bound adapter refuses a second Attach. The last argument 1 asks for
    // the printer's defaults, so each attach starts from the same settings whatever a test changed
    // before. The function returns void because ASSERT_EQ may leave it early.
    void attach() {
        adapter.Detach();
        devMode = driverDevMode();
        ASSERT_EQ(adapter.Attach(reinterpret_cast<DEVMODEW*>(devMode.data()), nullptr, printerName.c_str(),
                                 printer, 1),
                  kPicSuccess);
    }
    // The list starts with -99 in it, so a query that succeeds without touching its output cannot
    // pass for one that returned an empty list.
    PicList list(int32_t item, bool full, int32_t expectedCode = kPicSuccess) {
        PicList out{-99};
        int32_t aux = 0;
        EXPECT_EQ(adapter.GetItemList(item, &out, &aux, full), expectedCode)
            << "item " << item << " full " << full;
        return out;
    }
    // Asks in the form each item accepts: extended for 17 and 22, plain for the rest. The argument
    // -1 stands for the current settings, and -99 as the starting value shows when a successful
    // call has written nothing.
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
        // Source k owns bits 2k and 2k+1: for k = 1 that is 0x4 alone, or 0xC with both. The
        // remainder by 32 lets source 16 share the bits of source 0 instead of shifting past the
        // word.
        for (size_t k = 0; k < model.table(kPaperSources).size(); ++k)
            bits |= (both ? 3u : 1u) << (2 * k % 32);
        return bits;
    }
    // Works out the full paper list by hand: the papers whose source mask at offset 16 meets the
    // wanted bits, in model order, each id at its first place only.
    PicList expectedFullPapers(bool both) const {
        PicList ids;
        for (const Record& p : model.table(kPaperSizes))
            if ((uint32_t(p.s32(16)) & allSourceBits(both)) &&
                std::find(ids.begin(), ids.end(), p.s16(0)) == ids.end())
                ids.push_back(p.s16(0));
        return ids;
    }

    // Tests that attach without calling useModel compare against these records, so they rely on
    // the installed model file holding the same ones.
    ModelData model = models::buildModel(models::vkR2200());
    std::vector<uint8_t> devMode;
    CDataWrapperForPic adapter;
};

TEST_F(Adapter, BindingRefusesBadArgumentsAndASecondBinding) {
    std::vector<uint8_t> dm = driverDevMode();
    auto* wide = reinterpret_cast<DEVMODEW*>(dm.data());
    // 156 bytes is the public part of the ANSI DEVMODE; the private bytes, as many as in the wide
    // form, follow it.
    std::vector<uint8_t> narrow(156 + wide->dmDriverExtra);
    const auto* ansi = reinterpret_cast<const _devicemodeA*>(narrow.data());
    // Both forms at once are refused, with or without a printer name, and so is a call with
    // neither a DEVMODE nor a name. None of them may leave the adapter bound.
    EXPECT_EQ(adapter.Attach(wide, ansi, printerName.c_str(), printer, 0), kPicBadArgument);
    EXPECT_EQ(adapter.Attach(wide, ansi, nullptr, printer, 0), kPicBadArgument);
    EXPECT_EQ(adapter.Attach(nullptr, nullptr, nullptr, printer, 0), kPicBadArgument);
    EXPECT_FALSE(adapter.Bound());

    // Unbound, every operation answers 8.
    PicList l{7};
    int32_t v = 0, aux = 0, partner = 0;
    uint32_t flags = 0;
    EXPECT_EQ(adapter.GetItemValue(1, &v, &aux, -1, 0, 0), kPicNotReady);
    // The list holds a 7 beforehand: a refused query has to empty it, not just return the code.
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
        // A bound adapter refuses the second binding and keeps the first, which the successful
        // query after it shows.
        EXPECT_EQ(adapter.Attach(wide, nullptr, printerName.c_str(), printer, 0), kPicWrongHandleKind);
        EXPECT_EQ(adapter.GetItemValue(7, &v, &aux, -1, 0, 0), kPicSuccess);
        adapter.Detach();
        EXPECT_FALSE(adapter.Bound());
        adapter.Detach(); // a second detach finds nothing
    }
}

TEST_F(Adapter, TheCatalogueRefusesWhatItDoesNotAnswer) {
    attach();
    // The numbers sit around the answered ones: 0 and -1 below them, 3 and 28 in gaps, 49 and 51
    // on either side of 50. 1000, 1011 and 1023 belong to the items a PicInstance reserves, which
    // the adapter itself does not answer.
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

    // These items have a current value but no default of the model, which is told apart from an
    // unknown item by kPicWrongHandleKind. Item 50 departs from this: it has a current value too,
    // yet a request for its default is a bad argument.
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
    // For copies the allowed list carries the two bounds, 1 and 9999, not every count between
    // them, and there is no full list at all.
    EXPECT_EQ(list(6, false), (PicList{1, 9999}));
    for (int32_t item : {19, 22, 23, 24, 25, 26}) {
        EXPECT_TRUE(list(item, true).empty()) << item;
        EXPECT_TRUE(list(item, false).empty()) << item;
        EXPECT_EQ(value(item), -1) << item;
    }
    EXPECT_EQ(list(7, true), (PicList{1, 2}));
    EXPECT_EQ(list(7, false), (PicList{1, 2}));
    // Item 21 takes a saved setting's id when written; reading a value from it is refused.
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
        // Sources and media keep every record in model order; only the paper list below filters
        // and drops repeats.
        EXPECT_EQ(list(1, true), sources);
        EXPECT_EQ(list(9, true), media);
        EXPECT_EQ(list(2, true), expectedFullPapers(false));

        // Colour kinds offered by any print mode: 2 for grayscale, 1 colour, 4 the third kind.
        uint32_t kinds = 0;
        for (const Record& p : model.table(kPrintModes))
            kinds |= p.w16(48);
        PicList colours;
        // The order of the pairs is the order of the answer: a model whose modes offer bits 1 and
        // 2 gives {2, 1}, grayscale first.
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
            // The allowed list is built for the current settings, so it may be shorter than the
            // model's list but must not hold a value the model lacks.
            const PicList full = list(item, true), allowed = list(item, false);
            for (int32_t v : allowed)
                EXPECT_NE(std::find(full.begin(), full.end(), v), full.end())
                    << "item " << item << " value " << v;
        }
        // The source the settings start with has to be allowed itself, or a caller could not write
        // back what it has just read.
        const PicList allowedSources = list(1, false);
        EXPECT_NE(std::find(allowedSources.begin(), allowedSources.end(), value(1)), allowedSources.end());
    }
}

TEST_F(Adapter, PaperListsKeepOrDropRepeatsAndLeaveSquarePapersOutUnderDuplex) {
    // Two records of one id, and a square paper every source takes.
    useModel(models::vkR2200(), [](ModelData& m) {
        std::vector<Record>& papers = m.table(kPaperSizes);
        // The copy is placed directly behind its original, so the full lists have a repeat to drop
        // while the allowed list of item 2 has one to keep.
        Record twin = papers.at(0);
        papers.insert(papers.begin() + 1, twin);
        Record square = papers.at(0);
        // Width and length are both 1440 in 1/360 inch, a square of 4 inches. All source bits are
        // set and the flag word at 20 is cleared, so nothing but the shape can take this paper out
        // of a list.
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
    // Item 20 tests both bits of a source, while item 2 tests the first bit alone; hence the
    // `true` here and `false` in the test of item 2.
    EXPECT_EQ(list(20, true), expectedFullPapers(true));
    const PicList allowed = list(2, false);
    EXPECT_EQ(std::count(allowed.begin(), allowed.end(), 777), 1);
    // The twin may be missing from the allowed list if the current source does not take it. Only
    // when it is offered at all must both records appear.
    if (std::count(allowed.begin(), allowed.end(), twinId) > 0) {
        EXPECT_EQ(std::count(allowed.begin(), allowed.end(), twinId), 2); // the allowed list keeps repeats
    }

    // Written straight into the DEVMODE, so the lists are tested against the duplex setting
    // without any other setting being adjusted along the way.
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
        // A print mode has three slots 88 bytes apart, and the word at 84 of the first recurs at
        // 172 and 260. Bit 64 gives the value 3, 256 gives 6 and 1024 gives 7.
        for (Record& p : m.table(kPrintModes))
            for (size_t at : {84u, 172u, 260u})
                p.u16(at, p.w16(at) | 1024 | 256 | 64);
        // Bit 0x800 of this header word takes grayscale, the value 2, out of both lists of item 8,
        // even though the print modes still offer it.
        m.dataHeader.u32(cfgfmt::kDhFlagsB, uint32_t(m.dataHeader.s32(cfgfmt::kDhFlagsB)) | 0x800);
    });
    attach();
    const PicList first = list(11, true), second = list(12, true);
    // Items 11 and 12 describe the same settings, but item 11 knows only the values 1 to 5; the 6
    // and 7 planted above may show up in item 12 alone.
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
    // Item 11 repeats item 12 where the value lies in 1 to 5. Outside that range it answers -1, so
    // the two may differ only there.
    const int32_t v11 = value(11), v12 = value(12);
    EXPECT_TRUE(v11 == -1 || (v11 >= 1 && v11 <= 5));
    if (v12 >= 1 && v12 <= 5) {
        EXPECT_EQ(v11, v12);
    }
}

TEST_F(Adapter, FlagQueriesAnswerFromTheRecords) {
    useModel(models::vkR2200(), [](ModelData& m) {
        std::vector<Record>& media = m.table(kMediaTypes);
        // The first media gets bit 0x10000000 and the second loses it, which makes one positive
        // and one negative case for GetMediaFlags.
        media.at(0).u32(8, uint32_t(media.at(0).s32(8)) | 0x10000000);
        media.at(1).u32(8, uint32_t(media.at(1).s32(8)) & ~0x10000000u);
        // Paper 256 and one other paper taken by the second bits only.
        std::vector<Record>& papers = m.table(kPaperSizes);
        auto custom =
            std::find_if(papers.begin(), papers.end(), [](const Record& r) { return r.s16(0) == 256; });
        if (custom == papers.end())
            custom = papers.insert(papers.end(), papers.at(0));
        // Source mask 0x1 is the first bit of the first source. Paper 778 below gets mask 0x2, the
        // second bit of the same source, so the two papers tell the bits apart.
        custom->u16(0, 256).u32(16, 0x1).u32(20, 0x4000);
        Record second = papers.at(0);
        second.u16(0, 778).u32(16, 0x2).u32(20, 0);
        papers.push_back(second);
        // The first source without 0x4000 and with both feed flags.
        Record& s0 = m.table(kPaperSources).at(0);
        // Both feed flags are set and 0x4000 is cleared in the word at 8, and 1024 is added in the
        // word at 12. Together they must give the bits 0x1, 0x4, 0x8 and 0x400 asked for further
        // down.
        s0.u32(8, (uint32_t(s0.s32(8)) & ~0x4000u) | 0x400000 | 0x40000).u32(12, uint32_t(s0.s32(12)) | 1024);
    });
    attach();
    uint32_t flags = 0;
    // Paper 256, with the first source bit and 0x4000, has to read 0xB00; paper 778, with the
    // second bit and no flags, only 0x400. An id without a record is a bad argument.
    ASSERT_EQ(adapter.GetPaperSizeFlags(256, &flags), kPicSuccess);
    EXPECT_EQ(flags, 0x800u | 0x200u | 0x100u);
    ASSERT_EQ(adapter.GetPaperSizeFlags(778, &flags), kPicSuccess);
    EXPECT_EQ(flags, 0x400u);
    EXPECT_EQ(adapter.GetPaperSizeFlags(31999, &flags), kPicBadArgument);

    // AddUserMediaFromFields answers 1 when the paper was stored.
    ASSERT_EQ(adapter.Settings().AddUserMediaFromFields(u"Label 50", 500, 300, 1, nullptr, 330, nullptr), 1);
    int userId = 0;
    ASSERT_TRUE(adapter.Settings().GetUserMediaId(0, &userId));
    // A user paper carries 0x1000 where the user-defined size has 0x800, so a caller can tell a
    // named paper from the free size.
    ASSERT_EQ(adapter.GetPaperSizeFlags(userId, &flags), kPicSuccess);
    EXPECT_TRUE(flags & 0x1000);
    EXPECT_TRUE(flags & 0x100); // from the record of 256
    EXPECT_FALSE(flags & 0x800);
    int32_t index = -1;
    // The only user paper has index 0 in the user list, which is counted apart from the model's
    // papers. The next id is not in use and must be refused.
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
    // Only the bits that the records above settle are compared. The bits 0x100 and 0x200 follow
    // the margin codes and the header and have a test of their own.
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
    // Paper 778 was appended last, so its index is the table size less one.
    ASSERT_EQ(adapter.FindPaperSizeIndex(778, 0, &index), kPicSuccess); // the last of the id otherwise
    EXPECT_EQ(index, static_cast<int32_t>(model.table(kPaperSizes).size()) - 1);
}

} // namespace

namespace {

TEST_F(Adapter, TheCountSettingFollowsTheSourceAndItsLock) {
    // Single sheets fed in counts from every source; the model allows counts up to 3.
    useModel(models::vkR2200(), [](ModelData& m) {
        m.dataHeader.u32(cfgfmt::kDhFlagsA, uint32_t(m.dataHeader.s32(cfgfmt::kDhFlagsA)) | 0x8000);
        // The byte at 128 is the highest count the model offers; 3 makes the full list {1, 2, 3}.
        m.dataHeader.u8(128, 3);
        for (Record& r : m.table(kPaperSources))
            r.u32(8, uint32_t(r.s32(8)) | 0x400000);
    });
    attach();
    EXPECT_EQ(list(14, true), (PicList{1, 2, 3}));
    // The settings keep the count less one: a stored 2 reads as 3. The default count follows the
    // same rule.
    EXPECT_EQ(value(14), 1 + static_cast<int32_t>(adapter.Settings().GetWord492()));
    EXPECT_EQ(value(14, 1), 1 + adapter.Settings().GetDefaultCount());
    EXPECT_EQ(list(14, false), (PicList{1, 2, 3}));
    adapter.Settings().SetWord494(1); // the count is locked
    EXPECT_TRUE(list(14, false).empty());

    // Without the feed flags the setting is not there; the model's range stays.
    useModel(models::vkR2200(), [](ModelData& m) {
        // Here the highest count is 2 and both feed flags are cleared. The value becomes -1 and
        // nothing is allowed, yet the full list still runs from 1 to the header's byte because it
        // does not look at the sources.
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
        // The byte at 138 is the number of quality levels. With 2 there, item 130 may answer only
        // 1 or 2.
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
            // Bit 128 of the word at 24 hides a print mode. Once every mode is hidden no level is
            // marked, so both lists are empty although the header still counts two levels.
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

// Converts a whole wide DEVMODE into a new ANSI buffer of 156 public bytes plus the private ones.
// The 0xEE filling makes a byte the conversion misses visible, and EXPECT_EQ is used because
// ASSERT_EQ cannot leave a function that returns a value.
std::vector<uint8_t> ansiOf(const std::vector<uint8_t>& wide) {
    const auto* w = reinterpret_cast<const DEVMODEW*>(wide.data());
    std::vector<uint8_t> a(156 + w->dmDriverExtra, 0xEE);
    EXPECT_EQ(CDataWrapperForPic::ConvertDevModeWToA(reinterpret_cast<DEVMODEA*>(a.data()), w), kPicSuccess);
    return a;
}

TEST_F(Adapter, DevModesOfBothFormsHaveTheirSizesAndCarryTheSettings) {
    attach();
    int32_t size = 0;
    // A null buffer asks for the size alone. 18848 is 220 public bytes plus 18628 private ones,
    // and 18784 is 156 plus the same 18628; the difference of 64 comes from two name fields of 32
    // characters that take one byte each instead of two.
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
    // The private part starts at 156 in the ANSI form and at 220 in the wide one, and is copied
    // byte for byte, not converted.
    EXPECT_EQ(std::memcmp(ansi.data() + 156, wide.data() + 220, 18628), 0); // the private part as it is
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->dmDeviceName)),
              vkr::toUtf8(std::u16string(w->dmDeviceName)));

    // Binding over the ANSI form gives the same settings.
    adapter.Detach();
    // `a` points into the test's own copy, which outlives the Detach, so the settings reach the
    // second binding through the ANSI form alone.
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
    // 64 bytes are exactly the 32 characters of the field, so no terminator fits. The conversion
    // has to stop at the end of the field by itself.
    std::memcpy(w->dmDeviceName, longName.data(), 64); // 32 characters, no terminator
    // 12 bytes are the five letters and the terminator.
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
    // The length is given because all 32 bytes are in use and the field has no terminator to stop
    // at.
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
    // The buffer is filled with 0xEE beforehand, so the zeros expected further down must have been
    // written by the conversion.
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
    // 32 characters of two bytes need 64 bytes, but the ANSI name has 32, so 16 whole characters
    // remain and fill the field to its end without a terminator.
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
    // Reading back gives the 16 characters that fitted. The string ends there, so the rest of the
    // wide field was zeroed over the 0xEE filling.
    EXPECT_EQ(std::u16string(b->dmDeviceName), std::u16string(16, u'\u3042'));
}

TEST_F(Adapter, ALoadIsRefusedBeforeAnythingChangesOrKeepsTheCallersSettings) {
    attach();
    int32_t size = 0;
    std::vector<uint8_t> mine(18848);
    ASSERT_EQ(adapter.GetDevModeW(reinterpret_cast<DEVMODEW*>(mine.data()), &size), kPicSuccess);
    auto* m = reinterpret_cast<DEVMODEW*>(mine.data());
    // The orientation is flipped and the copies are changed so that the accepted load further down
    // shows up in the values; the two field bits mark these members as set.
    m->dmOrientation = m->dmOrientation == 1 ? 2 : 1;
    m->dmCopies = 3;
    m->dmFields |= DM_ORIENTATION | DM_COPIES;
    const short orientation = m->dmOrientation;

    // The whole DEVMODE, public and private part, is kept to show that the refused loads below
    // change no byte.
    const std::vector<uint8_t> before(
        reinterpret_cast<const uint8_t*>(adapter.Settings().GetPublicDevMode()),
        reinterpret_cast<const uint8_t*>(adapter.Settings().GetPublicDevMode()) + 18848);
    std::vector<uint8_t> other = mine;
    // Each refused record differs from the good one in a single respect: the driver version, the
    // size of the private part, or one character of the device name. The adapter has to stay bound
    // after each of them, and after the null record too.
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
    // `m` points into `mine`, so the new copy count travels through the conversion and the load
    // has to bring it back as 5.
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
        // The selection state is set to 1 before each case so that a reset is visible: kinds 2 and
        // 4 take it back to 0, while 1 and 3 leave it.
        adapter.Settings().SetSelectionState(1);
        ASSERT_EQ(adapter.SetDialogStartMarker(c.kind), kPicSuccess) << c.kind;
        const auto* bytes = reinterpret_cast<const uint8_t*>(adapter.Settings().GetPublicDevMode());
        uint32_t stored = 0;
        // The marker lies 1020 bytes from the start of the public DEVMODE. It is copied out rather
        // than read through a cast pointer, so alignment does not matter.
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
        // Walks the mask from bit 0 and puts the picked key bytes side by side, four at the most.
        // A mask of 0x0005 takes the bytes at 8 and 10 of the variant: the first becomes bits 0 to
        // 7 of the id, the second bits 8 to 15.
        uint32_t expected = 0;
        for (int bit = 0, placed = 0; bit < 16 && placed < 4; ++bit)
            if (mask & (1u << bit))
                expected |= uint32_t(variant.bytes.at(8 + bit)) << (8 * placed++);
        uint32_t id = 0xFFFFFFFF;
        ASSERT_EQ(adapter.GetModelId(&id), kPicSuccess);
        EXPECT_EQ(id, expected);

        // 32 characters and the terminator.
        WCHAR name[33] = {};
        ASSERT_EQ(adapter.GetDeviceNameW(name, 33), kPicSuccess);
        EXPECT_EQ(std::u16string(name), driverName); // the installed driver's, whichever model file it reads
        char narrow[33] = {};
        ASSERT_EQ(adapter.GetDeviceNameA(narrow, 33), kPicSuccess);
        EXPECT_EQ(std::string(narrow), vkr::toUtf8(driverName));
    }
    // GetModelKind succeeds but leaves its output alone when the word names no kind, so the 77 has
    // to survive. The words 4, 5 and 6, taken without their top bit, give the kinds 1, 2 and 3.
    int32_t kind = 77;
    ASSERT_EQ(adapter.GetModelKind(&kind), kPicSuccess);
    const int word = adapter.Settings().GetWord348() & 0x7FFF;
    EXPECT_EQ(kind, word >= 4 && word <= 6 ? word - 3 : 77);
}

} // namespace

namespace {

// The model's print settings: its three groups one after the other.
Record& printSetting(ModelData& m, size_t i) {
    // The index runs on through the groups: with three records in the first group and two in the
    // second, 4 becomes 1 in the second. An index past the last group throws instead of returning
    // a stray record.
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

// Offsets into this pointer count from the start of the public part, so the private bytes begin at
// 220.
uint8_t* privateBytes(CDataWrapperForPic& a) {
    return reinterpret_cast<uint8_t*>(a.Settings().GetPublicDevMode());
}
// Stores a 16-bit word directly, so no setter and no dependent rule runs; the tests use it to put
// the settings into states of their own making.
void putWord(CDataWrapperForPic& a, size_t offset, int16_t v) {
    std::memcpy(privateBytes(a) + offset, &v, sizeof v);
}

TEST_F(Adapter, PaperHandlingFollowsTheSourceTheHeaderAndThePaper) {
    // Every source feeds single sheets: handling 1 only.
    useModel(models::vkR2200(), [](ModelData& m) {
        // Flag 0x20000 marks a source that feeds single sheets, which settles the handling as 1
        // before the header or the paper is looked at.
        for (Record& r : m.table(kPaperSources))
            r.u32(8, uint32_t(r.s32(8)) | 0x20000);
    });
    attach();
    EXPECT_EQ(value(5), 1);
    EXPECT_EQ(list(5, false), (PicList{1}));
    EXPECT_EQ(list(5, true), (PicList{1}));

    // Roll sources and the header's handling bit: handling 2, the model offers 2.
    useModel(models::vkR2200(), [](ModelData& m) {
        // The header bit alone is not enough: either sheet flag of a source, 0x20000 at offset 8
        // or 256 at offset 12, would answer 1 first, so both are cleared.
        m.dataHeader.u32(cfgfmt::kDhFlagsA, uint32_t(m.dataHeader.s32(cfgfmt::kDhFlagsA)) | 0x800000);
        for (Record& r : m.table(kPaperSources))
            r.u32(8, uint32_t(r.s32(8)) & ~0x20000u).u32(12, uint32_t(r.s32(12)) & ~256u);
    });
    attach();
    EXPECT_EQ(value(5), 2);
    EXPECT_EQ(list(5, false), (PicList{2}));
    // Only the last element is compared, because this model may offer handling 1 ahead of it.
    EXPECT_EQ(list(5, true).back(), 2);

    // Roll sources, no header bit: every paper carries margin kind 1, which gives handling 2.
    useModel(models::vkR2200(), [](ModelData& m) {
        // Clears what would decide earlier in the header, the sources and the media, so that the
        // decision falls to the paper: flag 1024 at offset 20 and margin kind 1 in the byte at 46.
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
    // The words 1, -1, -2, -3 and -4 are the five steps, and 7 belongs to none of them. Each step
    // has its own set of options: 15 has four bits, 511 nine, 0xFFFF sixteen and 3 two.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        s.SetMultiPage(c.word);
        // The word at 944 holds the options switched off. With 5 there and the mask 15, the
        // current value reports 10, while a request for the default ignores it and reports the
        // full 15.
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
        // Several modes are on offer only below 1, and not while the source mode is active;
        // otherwise only mode 1 is left.
        const bool offered = c.word < 1 && s.IsSourceModeActive() != 1;
        EXPECT_EQ(allowed, offered ? (PicList{1, 2, 3}) : (PicList{1}));
    }
    // The mode word's bits choose the mode while the word is negative.
    s.SetMultiPage(-1);
    // Bit 1 of the poster flags gives mode 2 and bit 2 gives mode 3, one at a time. Once the
    // five-step word is back at 1 the mode reads 1, although bit 2 is still set.
    s.SetPosterFlagsBits(1, 1);
    EXPECT_EQ(value(17), 2);
    s.SetPosterFlagsBits(1, 0);
    s.SetPosterFlagsBits(2, 1);
    EXPECT_EQ(value(17), 3);
    s.SetMultiPage(1);
    EXPECT_EQ(value(17), 1);

    // Sources that all carry 4096 offer no five-step setting.
    useModel(models::vkR2200(), [](ModelData& m) {
        // One source without 4096 would be enough to offer the five steps, so the flag goes on all
        // of them.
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
    // Without colour the code is 1 whatever preset, mode and correction say, which is why the
    // table below runs with colour kind 1.
    s.SetColorKind(0);
    EXPECT_EQ(value(50), 1);
    s.SetColorKind(1);
    struct Case {
        int preset, mode, correction;
        int32_t code;
    } cases[] = {{4, 0, 0, 2}, {1, 3, 0, 2}, {1, 0, 0, 1}, {0, 3, 0, 2},
                 {0, 0, 0, 4}, {0, 0, 1, 3}, {0, 0, 2, 5}, {0, 0, 3, 1}};
    // The preset comes first: preset 4, or mode 3 under any preset, gives 2, and another nonzero
    // preset gives 1. The correction counts only when preset and mode are both out of the way: 0,
    // 1 and 2 give 4, 3 and 5, and 3 falls back to 1.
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
        // Either feed flag offers the second option, so both have to go before option 1 is all
        // that remains.
        for (Record& r : m.table(kPaperSources))
            r.u32(8, uint32_t(r.s32(8)) & ~(0x400000u | 0x40000u));
    });
    attach();
    EXPECT_EQ(value(150), 1);

    // Every source feeds sheets and all are of one kind: the partner is there.
    useModel(models::vkR2200(), [](ModelData& m) {
        // The word at 12 is replaced as a whole by 128, not merged, so the sources agree in that
        // word and can partner one another.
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
    // Every source feeds sheets, so option 1 exists nowhere in this model. When grayscale on such
    // a media drops option 2 as well, nothing is left and the value is 0.
    adapter.Settings().SetColorKind(0);
    EXPECT_EQ(value(150), 0);
}

TEST_F(Adapter, SourceMarginCodesMarkTheSourceFlagsUnderHeaderBit512) {
    for (bool header : {true, false}) {
        useModel(models::vkR2200(), [header](ModelData& m) {
            uint32_t c = uint32_t(m.dataHeader.s32(cfgfmt::kDhFlagsC));
            m.dataHeader.u32(cfgfmt::kDhFlagsC, header ? c | 512 : c & ~512u);
            // The margin code at offset 6 is 0x4 for the first source and 0x400 for the second.
            // With header bit 512 they must show as 0x100 and 0x200 of the source flags; without
            // it neither bit may appear.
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
    // The default quality is kept with the media, so the record of the current media has to be
    // found before its bytes can be compared.
    ASSERT_EQ(adapter.FindMediaTypeIndex(static_cast<int32_t>(s.GetMediaTypeId()), &mediaIndex), kPicSuccess);
    const Record& media = model.table(kMediaTypes).at(size_t(mediaIndex));
    s.SetColorKind(1);
    // The byte at 44 is the default for colour and the byte at 45 the one for grayscale. The third
    // colour kind has none and is refused.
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
    // A print setting fits when it names the current media at 8, colour at 12, and the bit of the
    // current source in its mask at 112.
    auto matches = [&](const Record& r) {
        return r.s32(8) == mediaId && r.s16(12) == 1 && (uint32_t(r.s32(112)) & sourceBit);
    };
    while (match < count && !matches(printSetting(model, match)))
        ++match;
    ASSERT_LT(match, count);
    // The word at offset 2 identifies the print setting. It is stored at 330 of the DEVMODE
    // further down to make this setting the selected one.
    const int16_t word = static_cast<int16_t>(printSetting(model, match).s16(2));
    for (const auto& [preset, expected] : {std::pair{2, 4}, std::pair{4, 2}}) {
        // The preset is captured under a name of its own because a structured binding could not be
        // captured by reference before C++20. The setting is patched by its index, which stays
        // valid because the model is rebuilt from the same traits.
        useModel(models::vkR2200(), [&, preset = preset](ModelData& m) {
            printSetting(m, match).u16(16, preset);
        });
        attach();
        CData& t = adapter.Settings();
        // Puts the current settings into a state that answers -1 (preset 0 with a mode no rule
        // knows), so a default that was taken from them by mistake would be noticed. The media is
        // set again because a new binding brings its own.
        t.SetMediaTypeId(mediaId);
        t.SetColorKind(1);
        t.SetColorPreset(0);
        t.SetColorMode(99); // the current settings answer -1
        putWord(adapter, 330, word);
        EXPECT_EQ(value(12), -1);
        EXPECT_EQ(value(12, 1), expected) << preset;
        EXPECT_EQ(value(11, 1), expected) << preset;
        // A selected word without a print setting leaves no default to report, so both items
        // refuse instead of falling back to a value.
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
    // The word at 330 must be the one that SelectPrintModeForMediaType gives for the current
    // quality. One more than that and item 10 answers -1, although the print mode itself has not
    // changed.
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
    // Source names start at string 1530, with the offset taken from the record: a 4 at offset 2
    // gives 1534. Media names start at 1100 and take theirs from offset 16.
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
        // Every failing case must also clear the text, so it starts with a value that is not
        // empty.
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
            // A paper record holds its string number directly; -1 there stands for no number, and
            // the id 256 is used in its place.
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
    // The quality in use may have no name of its own, so a bad argument is accepted here too; if
    // there is a string, its number has to come from the ranges of the quality names.
    const int32_t code = adapter.GetValueStringId(4, quality, &id);
    if (code == kPicSuccess)
        EXPECT_TRUE(id == 2200 || id == 2201 || (id >= 1900 && id < 2000)) << id;
    else
        EXPECT_EQ(code, kPicBadArgument);
    // The query borrows the adapter's scan object to search for the text and must leave that
    // search switched off for the next user.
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
    // Both languages are set before attach because the binding is what loads the resource module.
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
    // The strings are written after the binding, so the adapter has to read the file when asked.
    // An empty DiskRevision is a valid answer and gives success with an empty text.
    ASSERT_TRUE(WritePrivateProfileStringW(u"VersionInformation", u"DriverVersion", u"7.10", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(u"VersionInformation", u"DiskRevision", u"", file.c_str()));
    ASSERT_EQ(adapter.GetVersionString(1, &text), kPicSuccess);
    EXPECT_EQ(text, u"7.10");
    // Number 1 of the fixed-text kind 6 is the same driver version by another route, and fails in
    // the same way further down.
    ASSERT_EQ(adapter.GetFixedTextW(6, 1, &text), kPicSuccess);
    EXPECT_EQ(text, u"7.10");
    text = u"stale";
    EXPECT_EQ(adapter.GetVersionString(2, &text), kPicSuccess);
    EXPECT_TRUE(text.empty());
    // A version without a point is malformed. The failure has to clear the text too, not leave the
    // last good version in it.
    ASSERT_TRUE(WritePrivateProfileStringW(u"VersionInformation", u"DriverVersion", u"7", file.c_str()));
    EXPECT_EQ(adapter.GetVersionString(1, &text), kPicPrinterFailure);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(adapter.GetFixedTextW(6, 1, &text), kPicPrinterFailure);
    EXPECT_EQ(adapter.GetVersionString(3, &text), kPicBadArgument);
}

TEST_F(Adapter, ModulePathsAndThePresetFileAreFullPathsOfTheModuleMap) {
    attach();
    // The cut goes one past the last separator, so the folder keeps it and a file name can be
    // appended directly.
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
    // The last 12 characters are the whole file name.
    EXPECT_EQ(ansi.substr(ansi.size() - 12), "Zcrparam.dat");
    path = u"stale";
    // Key 5 is known but no path comes of it, which is a failure of the printer's installation; 0
    // and 6 are outside the keys and so bad arguments.
    EXPECT_EQ(adapter.GetModulePathW(5, &path), kPicPrinterFailure);
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(adapter.GetModulePathW(6, &path), kPicBadArgument);
    EXPECT_EQ(adapter.GetModulePathW(0, &path), kPicBadArgument);

    ASSERT_EQ(adapter.GetPresetFilePath(&path), kPicSuccess);
    EXPECT_EQ(path.substr(0, folder.size()), folder);
    EXPECT_EQ(path.substr(path.size() - 5), u"P.TXT");
    // A null value deletes the key from the section. Without it there is no preset file to name,
    // and the call has to say so.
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
    useModelWithUserSizes();
    attach();
    int32_t minimum[2] = {}, maximum[2] = {};
    ASSERT_EQ(adapter.GetUserSizeLimits(minimum, maximum), kPicSuccess);
    EXPECT_EQ(minimum[0], 200); // {length, width}
    EXPECT_EQ(minimum[1], 100);
    EXPECT_EQ(maximum[0], 60000);
    EXPECT_EQ(maximum[1], 50000);

    const int32_t wide[2] = {40000, 40000};
    // 40000 lies within the source's limits but does not fit the 16-bit length and width of a
    // DEVMODE, which end at 32767. The public fields are therefore 0 with their two bits in
    // dmFields (0x4 and 0x8) cleared, and the size is kept in the private part alone.
    ASSERT_EQ(adapter.SetUserDefinedSize(wide), kPicSuccess);
    const DEVMODEW& dm = publicPart();
    EXPECT_EQ(dm.dmPaperSize, 256);
    EXPECT_EQ(dm.dmPaperLength, 0);
    EXPECT_EQ(dm.dmPaperWidth, 0);
    EXPECT_EQ(dm.dmFields & 0xC, 0u);
    EXPECT_EQ(adapter.Settings().GetCustomWidth(), 40000);
    EXPECT_EQ(adapter.Settings().GetCustomLength(), 40000);

    const int32_t small[2] = {1500, 1000};
    // This size fits the public fields, so it is stored there as well and both bits are set again.
    ASSERT_EQ(adapter.SetUserDefinedSize(small), kPicSuccess);
    EXPECT_EQ(dm.dmPaperLength, 1500);
    EXPECT_EQ(dm.dmPaperWidth, 1000);
    EXPECT_EQ(dm.dmFields & 0xC, 0xCu);
    ASSERT_EQ(dm.dmPaperSize, 256);
    int32_t pair[2] = {};
    // The id -1 asks for the size of the current paper, here the user-defined one.
    ASSERT_EQ(adapter.GetPaperSizePair(-1, pair), kPicSuccess);
    EXPECT_EQ(pair[0], 1500);
    EXPECT_EQ(pair[1], 1000);
    // A stored size outside the limits comes back inside them.
    adapter.Settings().SetCustomWidth(99999);
    ASSERT_EQ(adapter.GetPaperSizePair(256, pair), kPicSuccess);
    EXPECT_EQ(pair[1], 50000);
    // Puts the good width back so that the checks after this one start from 1500 by 1000.
    adapter.Settings().SetCustomWidth(1000);
    // A model paper: its record's 1/360 inch in 0.1 mm, rounded to the nearest.
    const Record& first = *std::find_if(model.table(kPaperSizes).begin(), model.table(kPaperSizes).end(),
                                        [](const Record& r) { return r.s16(0) != 256; });
    ASSERT_EQ(adapter.GetPaperSizePair(first.s16(0), pair), kPicSuccess);
    // Adding 180, half of the divisor, rounds to the nearest: a length of 1440 gives (1440 * 254 +
    // 180) / 360 = 1016, or 101.6 mm.
    EXPECT_EQ(pair[0], (first.s32(12) * 254 + 180) / 360);
    EXPECT_EQ(pair[1], (first.s32(8) * 254 + 180) / 360);
    EXPECT_EQ(adapter.GetPaperSizePair(31999, pair), kPicBadArgument);
    // Each pair breaks one limit by one: 199 under 200, 99 under 100, 60001 over 60000 and 50001
    // over 50000. A refusal leaves the earlier length of 1500 in place.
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
    // A user paper may not take the name of a model paper, since the two are told apart by name in
    // one list.
    EXPECT_EQ(adapter.AddUserPaperW(modelName.c_str(), pair, 0, &id), kPicNameTaken);
    EXPECT_EQ(adapter.AddUserPaperW(u"", pair, 0, &id), kPicBadArgument);

    ASSERT_EQ(adapter.AddUserPaperA("Bin Tag", pair, 0, &id), kPicSuccess);
    std::u16string text;
    ASSERT_EQ(adapter.GetValueTextW(2, id, &text), kPicSuccess);
    EXPECT_EQ(text, u"Bin Tag");
    int32_t again = 0;
    EXPECT_EQ(adapter.AddUserPaperW(u"Bin Tag", pair, 0, &again), kPicNameTaken);
    // With the third argument 1 a name already in use by a user paper is overwritten. It keeps its
    // id, so settings that refer to the paper still find it.
    ASSERT_EQ(adapter.AddUserPaperW(u"Bin Tag", pair, 1, &again), kPicSuccess);
    EXPECT_EQ(again, id);

    // A full list stores nothing and says so.
    for (int n = 0; n < 1000; ++n) {
        const std::u16string name = u"Filler " + vkr::toUtf16(std::to_string(n));
        // Stops at the first paper the list refuses, so the test does not depend on how many fit;
        // 1000 is only a bound for the loop.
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
    // Sets up one message case. The message word is replaced as a whole, and the tested bits of
    // papers, sources and print modes are cleared before the case's own are added, so the shipped
    // records cannot trigger another message.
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
        // The flags work in pairs: message flag 32 needs paper flag 256, 128 needs 0x8000, and 2
        // needs the source flag 0x400000 without 0x4000. The last case has the paper and source
        // flags but no message flag and stays silent.
        useModel(models::vkR2200(), [&](ModelData& m) { messageModel(m, c.messageFlags, c.paperFlags, c.sourceFlags); });
        attach();
        std::u16string text = u"stale";
        ASSERT_EQ(adapter.GetMessageTextW(&text), kPicSuccess);
        EXPECT_EQ(text, c.text);
        // Line breaks inside the module's strings arrive as spaces, so a message is a single line.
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
    // The expected text is read from the same module the adapter has loaded, so the test holds no
    // copy of the Japanese wording. String 2262 leads in and 2263 follows without anything between
    // them.
    ASSERT_EQ(LoadUiString(adapter.Resources()->Module(), 2262, &lead), kPicSuccess);
    ASSERT_EQ(LoadUiString(adapter.Resources()->Module(), 2263, &rest), kPicSuccess);
    ASSERT_FALSE(lead.empty());
    // Each line break becomes one space, as the adapter does it, so the lengths stay the same.
    std::replace(lead.begin(), lead.end(), u'\n', u' ');
    std::replace(rest.begin(), rest.end(), u'\n', u' ');
    EXPECT_EQ(text, lead + rest);
}

} // namespace

namespace {

TEST_F(Adapter, AModeWithoutAProfileOfItsOwnFallsBackToTheCurrentOne) {
    attach();
    std::vector<CDataWrapperForPic::ColorProfileEntry<std::u16string>> entries;
    // No media has this id, so the search for profiles of its own comes up empty and the single
    // entry is the fallback.
    ASSERT_EQ(adapter.GetColorProfileEntriesW(-12345, &entries), kPicSuccess);
    ASSERT_EQ(entries.size(), 1u);
    // No print mode of that media uses a profile of its own: never kind 1, and not yet answered.
    EXPECT_NE(entries[0].kind, 1);
    EXPECT_EQ(entries[0].present, 0);
    // A path is given exactly for kind 2; an entry of another kind must have an empty one.
    EXPECT_EQ(entries[0].kind == 2, !entries[0].path.empty());
    std::vector<CDataWrapperForPic::ColorProfileEntry<std::string>> ansi;
    ASSERT_EQ(adapter.GetColorProfileEntriesA(-12345, &ansi), kPicSuccess);
    ASSERT_EQ(ansi.size(), 1u);
    EXPECT_EQ(ansi[0].kind, entries[0].kind);
    EXPECT_EQ(ansi[0].path, vkr::toUtf8(entries[0].path));
    adapter.Detach();
    EXPECT_EQ(adapter.GetColorProfileEntriesW(1, &entries), kPicNotReady);
    // The entries of the earlier call are dropped when the query is refused.
    EXPECT_TRUE(entries.empty());
}

} // namespace

namespace {

TEST_F(Adapter, LevelsNoPrintModeNamesTakeTheirModelWideNames) {
    useModel(models::vkR2200(), [](ModelData& m) {
        // Six levels are declared and every print mode is hidden, so no mode can name a level and
        // the model-wide names have to be used.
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
        // Level 6 lies within the declared count but has no name: it succeeds with an empty text,
        // whereas 0 and 7 are refused.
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

namespace {

// Every item of the catalogue answered from the model records and the current settings by the
// item rules, in the default settings and after each change the rules depend on.
class EveryItem : public Adapter {
protected:
    static uint32_t u(const Record& r, size_t at) { return uint32_t(r.s32(at)); }
    // Turns a bit set into a list in the order of the table, not of the bits: gated(3, {{1, 2},
    // {2, 1}}) gives {2, 1}.
    static PicList gated(uint32_t bits, std::initializer_list<std::pair<uint32_t, int32_t>> values) {
        PicList out;
        for (auto [bit, v] : values)
            if (bits & bit)
                out.push_back(v);
        return out;
    }
    uint32_t header(size_t at) const { return uint32_t(model.dataHeader.s32(at)); }
    // A source with either feed flag counts for option 2, any other for option 1; one source never
    // gives both.
    static uint32_t sourceOptionBits(const Record& r) { return (u(r, 8) & (0x40000 | 0x400000)) ? 2 : 1; }
    // Without 0x4000 a source has no extended area to switch. With it both options are open,
    // unless header bit 512 is set: then 0x80000 decides between option 2 and option 1.
    static uint32_t extendedAreaBits(const Record& r, uint32_t hC) {
        if (!(u(r, 8) & 0x4000))
            return 0;
        if (!(hC & 512))
            return 3;
        return (u(r, 8) & 0x80000) ? 2 : 1;
    }
    // The duplex test applies only when the model has duplex, duplex is on and its kind is 3. In
    // every other case the source passes.
    bool passesDuplex(CData& s, int index) {
        if ((s.HasDuplexCapability(2) || s.HasDuplexCapability(3)) && s.IsDuplexActive() && s.GetDuplexKind() == 3)
            return s.IsSourceAllowedForDuplex(index, 3) != 0;
        return true;
    }
    // The value 1, for no cut, is put in front only when some cut exists: 0x1F gives {1, 2, 3, 4,
    // 5}, 0x3 gives {1, 2, 3}, and 0 gives an empty list. Bit 4 stands for no value of its own.
    PicList cutList(uint32_t bits) {
        PicList out = gated(bits, {{1, 2}, {2, 3}, {8, 4}, {16, 5}});
        if (!out.empty())
            out.insert(out.begin(), 1);
        return out;
    }
    static void sortUnique(PicList& l) {
        std::sort(l.begin(), l.end());
        l.erase(std::unique(l.begin(), l.end()), l.end());
    }
    // 1 and 5 are in the list from the start, and the bits add to them. With 2 in the first word
    // and 64 in the second the list grows to 1, 5, 4, 3 and is sorted to {1, 3, 4, 5}; repeats of
    // 2 and 5 disappear in the same step.
    static PicList colourManagementOf(uint32_t first, uint32_t second) {
        PicList out{1, 5};
        if (first & 2)
            out.push_back(4);
        if (first & 256)
            out.push_back(2);
        if (second & (1 | 2 | 4 | 16 | 32 | 0x4000))
            out.push_back(5);
        for (auto [bit, v] : {std::pair{8u, 2}, {64u, 3}, {1024u, 7}, {256u, 6}})
            if (second & bit)
                out.push_back(v);
        sortUnique(out);
        return out;
    }

    // Checks every item against the settings as the caller left them, without binding anew. The
    // flags of the current source, media and header are read once at the top, and each block then
    // recomputes value, full list and allowed list by the item's rule. Where a rule is not rebuilt
    // in full, only its bounds are checked.
    void checkEveryItem() {
        CData& s = adapter.Settings();
        const DEVMODEW& pub = publicPart();
        const std::vector<Record>& sources = model.table(kPaperSources);
        const std::vector<Record>& papers = model.table(kPaperSizes);
        const std::vector<Record>& media = model.table(kMediaTypes);
        const std::vector<Record>& modes = model.table(kPrintModes);
        const int k = s.GetPaperSourceIndex();
        // The first bit of the current source in the masks of papers, media and print modes;
        // source 2 has 0x10.
        const uint32_t S = 1u << (2 * k);
        const int K = s.GetColorKind();
        const Record& src = sources.at(size_t(k));
        const uint32_t sf = u(src, 8), sf2 = u(src, 12);
        size_t mi = 0;
        while (mi < media.size() && media[mi].s32(0) != int32_t(s.GetMediaTypeId()))
            ++mi;
        ASSERT_LT(mi, media.size());
        const Record& med = media[mi];
        const uint32_t mf = u(med, 8);
        const uint32_t hA = header(cfgfmt::kDhFlagsA), hB = header(cfgfmt::kDhFlagsB),
                       hC = header(cfgfmt::kDhFlagsC);
        const uint32_t f444 = s.GetFlags444(), f484 = s.GetMediaFlags(), f488 = s.GetFlags488();
        const bool duplexOn = s.IsDuplexActive() || s.IsDuplexActiveWithOptions();
        const int duplexKind = s.GetDuplexKind();

        // 1: the source rule.
        PicList ids, allowed;
        const bool unfiltered = s.IsSourceListUnfiltered();
        for (size_t j = 0; j < sources.size(); ++j) {
            ids.push_back(sources[j].s16(0));
            // A source with flag 0x8000 is left out of the allowed list unless the settings ask
            // for the unfiltered one. The full list above names it in either case.
            if (passesDuplex(s, int(j)) && (unfiltered || !(u(sources[j], 8) & 0x8000)))
                allowed.push_back(sources[j].s16(0));
        }
        EXPECT_EQ(value(1), pub.dmDefaultSource);
        EXPECT_EQ(list(1, true), ids);
        EXPECT_EQ(list(1, false), allowed);

        // 2 and 20: the paper rule.
        uint32_t first = 0, both = 0;
        for (size_t j = 0; j < sources.size(); ++j) {
            first |= 1u << (2 * j % 32);
            both |= 3u << (2 * j % 32);
        }
        for (int item : {2, 20}) {
            // Item 2 looks at the first bit of a source and item 20 at both; 3u * S turns 0x4 into
            // 0xC for source 1.
            const uint32_t fullBits = item == 2 ? first : both, allowedBits = item == 2 ? S : 3u * S;
            PicList full, allow;
            for (size_t j = 0; j < papers.size(); ++j) {
                const int32_t id = papers[j].s16(0);
                // Only the full list drops repeated ids. The allowed list below is pushed without
                // that search, as the adapter keeps them there.
                if (s.IsPaperSizeAllowed(WORD(j), fullBits) && std::find(full.begin(), full.end(), id) == full.end())
                    full.push_back(id);
                if (s.IsPaperSizeAllowed(WORD(j), allowedBits) && s.IsPaperAllowedForDuplex(WORD(j), duplexKind) &&
                    !(duplexOn && s.IsSquarePaper(id)))
                    allow.push_back(id);
            }
            EXPECT_EQ(value(item), pub.dmPaperSize);
            EXPECT_EQ(list(item, true), full) << item;
            EXPECT_EQ(list(item, false), allow) << item;
        }

        // 4: the source-option rule.
        uint32_t optionBits = 0;
        for (const Record& r : sources)
            optionBits |= sourceOptionBits(r);
        uint32_t allowedOptions = sourceOptionBits(src);
        // FindNextAllowedPaperSource returns the index it was given when there is no partner. With
        // a partner that passes the duplex test both options are open, whatever the current
        // source's own flags say.
        const int next = s.FindNextAllowedPaperSource(k);
        if (next != k && passesDuplex(s, next))
            allowedOptions = 3;
        EXPECT_EQ(value(4), (sf & (0x40000 | 0x400000)) ? 2 : 1);
        EXPECT_EQ(list(4, true), gated(optionBits, {{1, 1}, {2, 2}}));
        EXPECT_EQ(list(4, false), gated(allowedOptions, {{1, 1}, {2, 2}}));

        // 5: the first steps of paper handling.
        const int32_t handling = value(5);
        const PicList handlings = list(5, false);
        // The order matters: a sheet flag of the source decides before the header's bit does. Past
        // these two steps the test asks only for a value of 1 or 2.
        if ((sf2 & 256) || (sf & 0x20000)) {
            EXPECT_EQ(handling, 1);
            EXPECT_EQ(handlings, (PicList{1}));
        } else if (hA & 0x800000) {
            EXPECT_EQ(handling, 2);
            EXPECT_EQ(handlings, (PicList{2}));
        } else {
            EXPECT_TRUE(handling == 1 || handling == 2) << handling;
        }
        for (int32_t v : list(5, true))
            EXPECT_TRUE(v == 1 || v == 2) << v;

        // 6, 7 and the items without a meaning.
        EXPECT_EQ(value(6), pub.dmCopies);
        list(6, true, kPicBadArgument);
        EXPECT_EQ(list(6, false), (PicList{1, 9999}));
        // An orientation other than 1 or 2 in the DEVMODE is reported as -1.
        EXPECT_EQ(value(7), pub.dmOrientation == 1 || pub.dmOrientation == 2 ? pub.dmOrientation : -1);
        EXPECT_EQ(list(7, true), (PicList{1, 2}));
        EXPECT_EQ(list(7, false), (PicList{1, 2}));
        for (int32_t item : {19, 22, 23, 24, 25, 26}) {
            EXPECT_EQ(value(item), -1) << item;
            EXPECT_TRUE(list(item, true).empty()) << item;
            EXPECT_TRUE(list(item, false).empty()) << item;
        }
        value(21, 0, kPicBadArgument);
        EXPECT_EQ(list(21, true), list(21, false));

        // 8: colour kinds offered by the print modes, all or those of the current source.
        uint32_t kindsAll = 0, kindsHere = 0;
        for (const Record& p : modes) {
            kindsAll |= p.w16(48);
            if (u(p, 16) & S)
                kindsHere |= p.w16(48);
        }
        auto colours = [&](uint32_t kinds) {
            PicList out = gated(kinds, {{1, 2}, {2, 1}, {8, 4}});
            // The header can forbid grayscale for the whole model, whatever the print modes offer.
            if (hB & 0x800)
                out.erase(std::remove(out.begin(), out.end(), 2), out.end());
            return out;
        };
        const int32_t colourValue = K == 0 ? 2 : K == 1 ? 1 : K == 2 ? 4 : -1;
        EXPECT_EQ(value(8), colourValue);
        EXPECT_EQ(list(8, true), colours(kindsAll));
        EXPECT_EQ(list(8, false), colours(kindsHere));

        // 9: the media rule.
        PicList mediaIds, allowedMedia;
        for (size_t j = 0; j < media.size(); ++j) {
            const int32_t id = media[j].s32(0);
            mediaIds.push_back(id);
            if (!(u(media[j], 4) & S) || !s.IsMediaAllowedForDuplex(WORD(j), duplexKind))
                continue;
            // Collects the colour kinds that the print modes offer for this media on this source;
            // the media is allowed only if the current kind is among them.
            uint32_t c = 0;
            for (const Record& p : modes)
                if ((u(p, 16) & S) && p.s32(12) == id)
                    c |= p.w16(48);
            const uint32_t f = u(media[j], 8);
            // Grayscale has two more conditions: the media must not have flag 128, and flag
            // 0x10000 rules it out on a source that feeds sheets (0x400000).
            if ((K == 1 && (c & 2)) || (K == 2 && (c & 8)) ||
                (K == 0 && (c & 1) && !((sf & 0x400000) && (f & 0x10000)) && !(f & 128)))
                allowedMedia.push_back(id);
        }
        EXPECT_EQ(value(9), int32_t(pub.dmMediaType));
        EXPECT_EQ(list(9, true), mediaIds);
        EXPECT_EQ(list(9, false), allowedMedia);

        // 10 and 130: sorted, without repeats, what is allowed among what the model has.
        for (int32_t item : {10, 130}) {
            const PicList full = list(item, true), allow = list(item, false);
            EXPECT_TRUE(std::is_sorted(full.begin(), full.end())) << item;
            EXPECT_EQ(std::set<int32_t>(full.begin(), full.end()).size(), full.size()) << item;
            EXPECT_TRUE(std::is_sorted(allow.begin(), allow.end())) << item;
            for (int32_t v : allow)
                EXPECT_NE(std::find(full.begin(), full.end(), v), full.end()) << item << " " << v;
        }
        for (int32_t v : list(130, true))
            EXPECT_TRUE(v >= 1 && v <= int32_t(model.dataHeader.bytes.at(138))) << v;

        // 11 and 12: the colour-management lists and value.
        uint32_t word1 = 0, word2 = 0;
        // The words are gathered over all modes and their three slots; the offsets 78 and 84 recur
        // every 88 bytes.
        for (const Record& p : modes)
            for (size_t slot = 0; slot < 3; ++slot) {
                word1 |= p.w16(78 + 88 * slot);
                word2 |= p.w16(84 + 88 * slot);
            }
        PicList second = colourManagementOf(word1, word2), firstNumbering;
        for (int32_t v : second)
            if (v >= 1 && v <= 5)
                firstNumbering.push_back(v);
        EXPECT_EQ(list(12, true), second);
        EXPECT_EQ(list(11, true), firstNumbering);
        const PicList allowed12 = list(12, false), allowed11 = list(11, false);
        // Colour management has a choice only in colour. Otherwise both lists shrink to the value
        // 1.
        if (K != 1) {
            EXPECT_EQ(allowed12, (PicList{1}));
            EXPECT_EQ(allowed11, (PicList{1}));
        } else {
            EXPECT_EQ(allowed12.front(), 1);
            EXPECT_NE(std::find(allowed12.begin(), allowed12.end(), 5), allowed12.end());
            PicList cut;
            for (int32_t v : allowed12)
                if (v >= 1 && v <= 5)
                    cut.push_back(v);
            EXPECT_EQ(allowed11, cut);
        }
        const int P = s.GetColorPreset(), M = s.GetColorMode();
        // The order of the tests is the rule: no colour gives 1, preset 2 gives 4, preset 4 gives
        // 2, and only preset 0 looks at the colour mode. A combination that none of them covers
        // stays at -1.
        int32_t management = -1;
        if (K != 1)
            management = 1;
        else if (P == 2)
            management = 4;
        else if (P == 4)
            management = 2;
        else if (P == 0) {
            for (auto [mode, v] : {std::pair{3, 2}, {6, 3}, {8, 6}, {10, 7}})
                if (M == mode)
                    management = v;
            // For these modes the answer is 5 if the current settings allow it, else 1.
            if (M == 0 || M == 1 || M == 2 || M == 4 || M == 5 || M == 14)
                management = std::count(allowed12.begin(), allowed12.end(), 5) ? 5 : 1;
        }
        EXPECT_EQ(value(12), management);
        EXPECT_EQ(value(11), management >= 1 && management <= 5 ? management : -1);

        // 13: the cut value and lists.
        int32_t cutValue = -1;
        // Bit 1 of the word at 488 switches cutting on, bit 2 chooses between the two values of a
        // pair and bit 4 adds 2: 1 gives 2, 3 gives 3, 5 gives 4 and 7 gives 5. A source without a
        // cutting flag has no value at all.
        if (sf & (0x4000 | 0x80000)) {
            cutValue = 1;
            if (f488 & 1)
                cutValue = ((f488 & 2) ? 3 : 2) + ((f488 & 4) ? 2 : 0);
        }
        uint32_t fullCuts = 0, allowedCuts = 0;
        for (const Record& r : sources)
            fullCuts |= r.w16(4);
        // Cuts are allowed on a roll source only, and not if the source has 0x2000000 or the media
        // has 4. Media flag 0x2000000 takes the bits 1 and 8 away: 0x1F becomes 0x16, which
        // cutList turns into {1, 3, 5}.
        if ((sf & 0x4000) && !(sf & 0x2000000) && !(mf & 4)) {
            allowedCuts = src.w16(4);
            if (mf & 0x2000000)
                allowedCuts &= ~9u;
        }
        EXPECT_EQ(value(13), cutValue);
        EXPECT_EQ(list(13, true), cutList(fullCuts));
        EXPECT_EQ(list(13, false), cutList(allowedCuts));

        // 14: the count rule.
        const bool counted = ((hA & 0x8000) && (sf & 0x400000)) || ((hC & 512) && (sf & (0x40000 | 0x400000)));
        PicList counts;
        for (int32_t c = 1; c <= int32_t(model.dataHeader.bytes.at(128)); ++c)
            counts.push_back(c);
        EXPECT_EQ(value(14), counted ? 1 + int32_t(s.GetWord492()) : -1);
        EXPECT_EQ(list(14, true), counts);
        EXPECT_EQ(list(14, false), counted && s.GetWord494() != 1 ? counts : PicList{});

        // 15: bidirectional printing has a value only.
        EXPECT_EQ(value(15), (sf2 & 512) ? 1 : 1 + ((f444 & 4) ? 1 : 0));
        list(15, true, kPicBadArgument);
        list(15, false, kPicBadArgument);

        // 16 and 17: the five-step word.
        const int16_t word = s.GetMultiPage();
        int32_t fiveStep = -1;
        for (auto [w, v] : {std::pair{1, 1}, {-1, 2}, {-2, 3}, {-3, 4}, {-4, 5}})
            if (word == w)
                fiveStep = v;
        EXPECT_EQ(value(16), fiveStep);
        // The model offers the five steps if at least one source lacks 4096 and at least one paper
        // is of a kind other than 2 and 3.
        const bool someSourceFiveStep = std::any_of(sources.begin(), sources.end(),
                                                    [](const Record& r) { return !(u(r, 8) & 4096); });
        const bool somePaperFiveStep = std::any_of(papers.begin(), papers.end(),
                                                   [](const Record& r) { return r.w16(6) != 2 && r.w16(6) != 3; });
        const bool fiveStepModel = someSourceFiveStep && somePaperFiveStep;
        EXPECT_EQ(list(16, true), fiveStepModel ? (PicList{1, 2, 3, 4, 5}) : (PicList{1}));
        const PicList fiveSteps = list(16, false);
        // Here only the certain cases are compared: under duplex, or on a source with 4096 outside
        // the source mode, the single step 1 remains. In general the list must start with 1 and be
        // sorted.
        if (((sf & 4096) && !(s.IsSourceModeActive() || s.TestCurrentSourceFlags())) || s.IsDuplexActive()) {
            EXPECT_EQ(fiveSteps, (PicList{1}));
        }
        EXPECT_EQ(fiveSteps.front(), 1);
        EXPECT_TRUE(std::is_sorted(fiveSteps.begin(), fiveSteps.end()));
        EXPECT_EQ(list(17, true), fiveStepModel ? (PicList{1, 2, 3}) : (PicList{1}));
        EXPECT_EQ(list(17, false), word < 1 && s.IsSourceModeActive() != 1 ? (PicList{1, 2, 3}) : (PicList{1}));

        // 18: the extended-area switch.
        uint32_t areas = 0;
        for (const Record& r : sources)
            areas |= extendedAreaBits(r, hC);
        // The two switches count in opposite directions: a set bit 256 reads as 1 for item 18,
        // while a set bit 64 reads as 2 for item 27 below.
        EXPECT_EQ(value(18), (f484 & 256) ? 1 : 2);
        EXPECT_EQ(list(18, true), gated(areas, {{1, 1}, {2, 2}}));
        EXPECT_EQ(list(18, false), gated(extendedAreaBits(src, hC), {{1, 1}, {2, 2}}));

        // 27: the switch rule.
        const bool switchModel =
            std::any_of(sources.begin(), sources.end(), [](const Record& r) { return u(r, 8) & 0x4000; });
        EXPECT_EQ(value(27), 1 + ((f484 & 64) ? 1 : 0));
        EXPECT_EQ(list(27, true), switchModel ? (PicList{1, 2}) : PicList{});
        // The switch can be changed only on a roll source, and only while neither cutting nor the
        // extended area is on.
        EXPECT_EQ(list(27, false),
                  (sf & 0x4000) && !(f488 & 1) && !(f484 & 256) ? (PicList{1, 2}) : PicList{});

        // 50, 110 and 150 have values only.
        int32_t code = 1;
        // The same precedence as in the test of item 50, but with the correction taken as the
        // settings resolve it, since nothing has been written to it here.
        if (K == 1) {
            if (P != 0)
                code = (P == 4 || M == 3) ? 2 : 1;
            else if (M == 3)
                code = 2;
            else {
                const int correction = s.GetColorCorrectionKind();
                code = correction == 0 ? 4 : correction == 1 ? 3 : correction == 2 ? 5 : 1;
            }
        }
        EXPECT_EQ(value(50), code);
        // Preset 1 answers -2, and the print mode's index is given only where item 12 reads 2.
        EXPECT_EQ(value(110), P == 1 ? -2 : management == 2 ? s.ResolvePrintModeIndex() : -1);
        const int32_t pairing = value(150);
        // The pairing may hold only options that some source of the model has; the bits outside
        // optionBits must be zero.
        EXPECT_EQ(pairing & ~int32_t(optionBits), 0) << pairing;
        for (int32_t item : {50, 110, 150}) {
            list(item, true, kPicBadArgument);
            list(item, false, kPicBadArgument);
        }
        // Numbers outside the catalogue.
        for (int32_t item : {3, 1000, 1023, 28, 131}) {
            value(item, 0, kPicBadArgument);
            list(item, true, kPicBadArgument);
        }
    }

    // The settings changes the rules depend on, each from the settings that the binding gave.
    void checkAfterEachChange() {
        SCOPED_TRACE("defaults");
        checkEveryItem();
        const std::vector<Record>& sources = model.table(kPaperSources);
        for (size_t k = 0; k < sources.size(); ++k) {
            attach();
            SCOPED_TRACE("source " + std::to_string(k));
            // The index drives the list rules while the value of item 1 is read from the public
            // DEVMODE. Both are set, or the two halves of the check would describe different
            // sources.
            adapter.Settings().SetPaperSourceIndex(WORD(k));
            publicPart().dmDefaultSource = sources[k].s16(0);
            checkEveryItem();
        }
        const std::vector<Record>& media = model.table(kMediaTypes);
        for (size_t m = 0; m < media.size(); ++m) {
            attach();
            SCOPED_TRACE("media " + std::to_string(m));
            // Again two copies are kept in step: the private media id for the rules and the public
            // one for the value.
            adapter.Settings().SetMediaTypeId(media[m].s32(0));
            publicPart().dmMediaType = DWORD(media[m].s32(0));
            checkEveryItem();
        }
        for (int kind : {0, 1, 2}) {
            attach();
            SCOPED_TRACE("colour kind " + std::to_string(kind));
            adapter.Settings().SetColorKind(kind);
            checkEveryItem();
        }
        attach();
        SCOPED_TRACE("duplex");
        publicPart().dmDuplex = 2;
        ASSERT_TRUE(adapter.Settings().IsDuplexActive());
        checkEveryItem();
    }
};

TEST_F(EveryItem, AnswersByTheRulesInEachModelAndAfterEachChange) {
    for (const models::ModelTraits& traits : {models::vkR2200(), models::vkR2210(), models::vkR2220()}) {
        useModel(traits);
        SCOPED_TRACE(model.name);
        attach();
        checkAfterEachChange();
    }
}

TEST_F(EveryItem, AnswersByTheRulesUnderTheSourceModeAndChangedFlags) {
    // Every source feeds single sheets in the source mode, cuts, and has the extended area; the header
    // sets the count, margin and colour bits the rules test.
    useModel(models::vkR2200(), [](ModelData& m) {
        // This header bit, together with 2048 at offset 12 of the source, switches the source mode
        // on; the assertion after the binding confirms it.
        m.dataHeader.u32(cfgfmt::kDhFlagsD, uint32_t(m.dataHeader.s32(cfgfmt::kDhFlagsD)) | 1);
        m.dataHeader.u32(cfgfmt::kDhFlagsA, uint32_t(m.dataHeader.s32(cfgfmt::kDhFlagsA)) | 0x8000);
        m.dataHeader.u32(cfgfmt::kDhFlagsB, uint32_t(m.dataHeader.s32(cfgfmt::kDhFlagsB)) | 0x800);
        m.dataHeader.u32(cfgfmt::kDhFlagsC, uint32_t(m.dataHeader.s32(cfgfmt::kDhFlagsC)) | 512);
        m.dataHeader.u8(128, 4);
        std::vector<Record>& sources = m.table(kPaperSources);
        // The sources are made unlike one another: the odd ones have 0x80000 and the cut word
        // 0x1F, the even ones only 0x3, and source 1 is also marked 0x8000 so that the allowed
        // list can leave it out.
        for (size_t k = 0; k < sources.size(); ++k) {
            Record& r = sources[k];
            r.u32(8, uint32_t(r.s32(8)) | 0x400000 | 0x4000 | (k % 2 ? 0x80000 : 0) | (k == 1 ? 0x8000 : 0))
                .u32(12, uint32_t(r.s32(12)) | 2048)
                .u16(4, k % 2 ? 0x1F : 0x3);
        }
        std::vector<Record>& media = m.table(kMediaTypes);
        // The first media loses grayscale on sheet sources and two of the cuts, the second loses
        // grayscale and cutting altogether, so each exclusion of the item rules is met once.
        media.at(0).u32(8, uint32_t(media.at(0).s32(8)) | 0x10000 | 0x2000000);
        if (media.size() > 1)
            media.at(1).u32(8, uint32_t(media.at(1).s32(8)) | 128 | 4);
    });
    attach();
    ASSERT_EQ(adapter.Settings().IsSourceModeActive(), 1);
    checkAfterEachChange();
    // The settings' own switches that the values read.
    attach();
    CData& s = adapter.Settings();
    // Every switch is moved away from its usual position at once: one-way printing, both media
    // switches and all three cut bits. Word 492 makes the count 3, and the lock in 494 empties its
    // allowed list; the word -2 is step 3.
    s.SetFlags444(s.GetFlags444() | 4);
    s.SetMediaFlags(s.GetMediaFlags() | 64 | 256);
    s.SetFlags488(s.GetFlags488() | 1 | 2 | 4);
    s.SetWord492(2);
    s.SetWord494(1);
    s.SetMultiPage(-2);
    SCOPED_TRACE("switches");
    checkEveryItem();
}

} // namespace

namespace {

// Sequences of binding and release; under the sanitizers they show that each release frees what its
// binding took (settings object, cached DEVMODE, resource module), also when the adapter dies bound.
TEST_F(Adapter, EveryBindingSequenceReleasesWhatItTook) {
    const std::vector<uint8_t> wideDm = driverDevMode();
    const std::vector<uint8_t> ansiDm = ansiOf(wideDm);
    const auto* wide = reinterpret_cast<const DEVMODEW*>(wideDm.data());
    const auto* ansi = reinterpret_cast<const DEVMODEA*>(ansiDm.data());
    enum Step { kWide, kAnsi, kNone, kDefaults, kRefused, kLoad, kDetach };
    // Some sequences end while bound, which leaves the release to the destructor. In the last one
    // kLoad runs over a binding without a printer name and so unbinds the adapter, which is what
    // lets the closing kAnsi succeed.
    const std::vector<std::vector<Step>> sequences = {
        {kWide, kDetach, kAnsi, kDetach},
        {kAnsi, kRefused, kDetach, kDetach},
        {kRefused, kNone, kLoad, kDetach, kDefaults},
        {kDefaults, kLoad, kLoad},
        {kWide},
        {kNone, kDetach, kWide, kRefused, kLoad, kAnsi},
    };
    for (size_t n = 0; n < sequences.size(); ++n) {
        SCOPED_TRACE(n);
        auto bound = std::make_unique<CDataWrapperForPic>();
        // Remembers whether the last binding had the printer's name, since a later kLoad can find
        // the printer's defaults only with it.
        bool boundByName = false;
        for (Step step : sequences[n]) {
            SCOPED_TRACE(int(step));
            const bool wasBound = bound->Bound();
            switch (step) {
            case kWide:
                ASSERT_EQ(bound->Attach(wide, nullptr, nullptr, printer, 0), kPicSuccess);
                boundByName = false;
                break;
            case kAnsi:
                ASSERT_EQ(bound->Attach(nullptr, ansi, printerName.c_str(), printer, 0), kPicSuccess);
                EXPECT_EQ(bound->Settings().GetPublicDevMode()->dmOrientation, wide->dmOrientation);
                boundByName = true;
                break;
            case kNone:
                ASSERT_EQ(bound->Attach(nullptr, nullptr, printerName.c_str(), printer, 0), kPicSuccess);
                boundByName = true;
                break;
            case kDefaults:
                ASSERT_EQ(bound->Attach(wide, nullptr, printerName.c_str(), printer, 1), kPicSuccess);
                boundByName = true;
                break;
            case kRefused:
                // Both forms at once, or a second binding: nothing taken, nothing lost.
                EXPECT_EQ(bound->Attach(wide, ansi, printerName.c_str(), printer, 0), kPicBadArgument);
                // The second Attach is a valid one. On a bound adapter it is refused, on an
                // unbound one it succeeds and is undone at once, so the step leaves the state as
                // it found it either way.
                EXPECT_EQ(bound->Attach(wide, nullptr, nullptr, printer, 0),
                          wasBound ? kPicWrongHandleKind : kPicSuccess);
                if (!wasBound) {
                    bound->Detach();
                }
                EXPECT_EQ(bound->Bound(), wasBound);
                break;
            case kLoad: {
                // Over the printer's defaults again; without the printer's name there are none, and
                // the adapter is left unbound.
                ASSERT_TRUE(wasBound);
                // A value the loaded record does not have, so the comparison below can tell that
                // the load replaced the settings.
                bound->Settings().GetPublicDevMode()->dmCopies = 7;
                EXPECT_EQ(bound->SetDevModeW(wide, 0), boundByName ? kPicSuccess : kPicBadArgument);
                ASSERT_EQ(bound->Bound(), boundByName);
                if (boundByName) {
                    EXPECT_EQ(bound->Settings().GetPublicDevMode()->dmCopies, wide->dmCopies);
                }
                break;
            }
            case kDetach:
                bound->Detach();
                EXPECT_FALSE(bound->Bound());
                EXPECT_EQ(bound->Resources(), nullptr);
                break;
            }
            // The resource module lives exactly as long as the binding, after failed steps as
            // well.
            if (bound->Bound()) {
                EXPECT_NE(bound->Resources(), nullptr);
            } else {
                EXPECT_EQ(bound->Resources(), nullptr);
            }
        }
        bound.reset(); // bound or not, the destructor releases the rest
    }
}

} // namespace

namespace {

// Kind 8 names the levels that the current media, colour kind and source offer: by the level record's
// first text while the mode's bidirectional word agrees with the bidirectional switch, else its second.
TEST_F(Adapter, CurrentLevelNamesFollowTheBidirectionalSwitch) {
    const std::u16string first[] = {u"Draft", u"Normal", u"Fine", u"Photo"};
    const std::u16string second[] = {u"Speed", u"Standard", u"Quality", u"Max Quality"};
    for (int16_t word : {0, 2}) {
        useModel(models::vkR2200(), [word](ModelData& m) {
            m.dataHeader.u8(138, 4);
            std::vector<Record>& levels = m.table(5);
            // Four level records of eight bytes replace the model's own. Record q names text q
            // first and text q + 4 second, so record 1 holds the pair Normal and Standard.
            levels.resize(4, Record(8));
            for (size_t q = 0; q < levels.size(); ++q)
                levels[q].u16(0, uint16_t(q)).u16(2, uint16_t(q + 4));
            // The bidirectional word of each of the three slots is set alike, so the answer does
            // not depend on which slot is in use.
            for (Record& p : m.table(kPrintModes))
                for (size_t at : {64u, 152u, 240u})
                    p.u16(at, uint16_t(word));
            // Flag 512 would force item 15 to 1 and hide the switch.
            for (Record& r : m.table(kPaperSources))
                r.u32(12, uint32_t(r.s32(12)) & ~512u);
        });
        for (bool oneWay : {false, true}) {
            SCOPED_TRACE(std::to_string(word) + (oneWay ? " one way" : " both ways"));
            attach();
            CData& s = adapter.Settings();
            s.SetColorKind(1);
            s.SetFlags444(oneWay ? s.GetFlags444() | 4 : s.GetFlags444() & ~4u);
            ASSERT_EQ(value(15), oneWay ? 2 : 1);
            // The words 0 and 1 agree with printing both ways, 2 with printing one way. So word 0
            // gives the first text both ways and word 2 gives it one way; the other two
            // combinations take the second text.
            const bool firstText = (word == 0 || word == 1) == !oneWay;
            const PicList offered = list(130, false);
            ASSERT_FALSE(offered.empty());
            for (int32_t level = 1; level <= 4; ++level) {
                std::u16string modelWide, current;
                ASSERT_EQ(adapter.GetFixedTextW(7, level, &modelWide), kPicSuccess);
                ASSERT_EQ(adapter.GetFixedTextW(8, level, &current), kPicSuccess);
                // A level that is not on offer is still a valid number: it succeeds with an empty
                // text, unlike 0 and 5.
                if (std::find(offered.begin(), offered.end(), level) == offered.end()) {
                    EXPECT_TRUE(current.empty()) << level;
                    continue;
                }
                // Kind 7 gives the first text whatever the switch says. Its place in `first` then
                // finds the partner in `second`, so the test need not know which record a level
                // uses.
                const auto at = std::find(std::begin(first), std::end(first), modelWide);
                ASSERT_NE(at, std::end(first)) << vkr::toUtf8(modelWide);
                EXPECT_EQ(current, firstText ? *at : second[at - std::begin(first)]) << level;
            }
            std::u16string text;
            EXPECT_EQ(adapter.GetFixedTextW(8, 0, &text), kPicBadArgument);
            EXPECT_EQ(adapter.GetFixedTextW(8, 5, &text), kPicBadArgument);
        }
    }
}

// The summary of the settings: the current ones without name, comment and date, a saved one with them.
TEST_F(Adapter, TheSummaryHoldsTheSavedSettingsNameOnlyForASavedSetting) {
    attach();
    CData& s = adapter.Settings();
    std::map<int32_t, CDataWrapperForPic::ItemText<std::u16string>> texts;
    ASSERT_EQ(adapter.GetItemTextsW(-1, &texts), kPicSuccess);
    ASSERT_FALSE(texts.empty());
    // The rows 0, 1 and 2 are the name, comment and date of a saved setting, which the current
    // settings do not have.
    for (int32_t id : {0, 1, 2})
        EXPECT_EQ(texts.count(id), 0u) << id;
    for (const auto& [id, row] : texts) {
        EXPECT_EQ(row.id, id);
        EXPECT_FALSE(row.label.empty()) << id;
    }
    ASSERT_EQ(texts.count(1000), 1u); // the group heading, in angle brackets
    EXPECT_EQ(texts[1000].label.front(), u'<');

    auto record = std::make_unique<FavoriteRecord>();
    s.SnapshotUserSetting(record.get());
    record->devMode.pvSettingSource = 2;
    DWORD id = 0;
    ASSERT_EQ(s.AddFavorite(u"Shelf labels", u"for the shelves", record.get(), &id, 0), CUcf::kAddStored);
    std::map<int32_t, CDataWrapperForPic::ItemText<std::string>> saved;
    ASSERT_EQ(adapter.GetItemTextsA(int32_t(id), &saved), kPicSuccess);
    ASSERT_EQ(saved.count(0), 1u);
    EXPECT_EQ(saved[0].value, "Shelf labels");
    ASSERT_EQ(saved.count(1), 1u);
    EXPECT_EQ(saved[1].value, "for the shelves");
    EXPECT_EQ(saved.count(2), 1u);
    // The saved setting is a snapshot of the current one, so the same rows come back with exactly
    // the three more.
    EXPECT_EQ(saved.size(), texts.size() + 3);

    // A row planted beforehand has to be gone after the failed call, so a caller cannot mistake
    // old rows for an answer.
    saved[77] = {};
    EXPECT_EQ(adapter.GetItemTextsA(int32_t(id) + 1000, &saved), kPicBadArgument);
    EXPECT_TRUE(saved.empty());
    adapter.Detach();
    EXPECT_EQ(adapter.GetItemTextsW(-1, &texts), kPicNotReady);
}

} // namespace

namespace {

// The printing information over settings set up by the test: expected values are worked out here by
// the formulas of the printable origin, the physical size and the optional area.
class PrintingInfo : public Adapter {
protected:
    // The two resolutions differ and so do the two extents, so an exchange of the axes changes the
    // result and is caught.
    static constexpr int32_t kRx = 720, kRy = 360, kDw = 3000, kDh = 2400;
    // From 1/360 inch to device units, rounded to the nearest: 100 at 720 becomes (72000 + 180) /
    // 360 = 200.
    static int32_t scaled(int32_t v, int32_t r) { return (v * r + 180) / 360; }
    // The product is formed in 64 bits so that sizes times resolutions cannot overflow before the
    // division.
    static int32_t nearest(int64_t a, int64_t b, int64_t c) { return int32_t((a * b + c / 2) / c); }

    struct Case {
        uint32_t feed;      // the first source's feed flags
        int16_t orientation;
        bool mirrored;      // bit 256 of the flag word at 472
        bool extended;      // bit 256 of the flag word at 484
    };
    // Called by each test with its case, as distinct from the framework's SetUp. It installs a
    // model whose first source has only the case's feed flags, binds, and then writes the geometry
    // straight into the DEVMODE, so the expected numbers follow from constants and not from the
    // installed defaults.
    void setUp(const Case& c, const std::function<void(ModelData&)>& more = {}) {
        useModel(models::vkR2200(), [&](ModelData& m) {
            Record& s0 = m.table(kPaperSources).at(0);
            s0.u32(8, (uint32_t(s0.s32(8)) & ~(0x400000u | 0x40000u | 0x4000u | 0x80000u)) | c.feed)
                .u32(12, uint32_t(s0.s32(12)) & ~(2048u | 1024u));
            m.dataHeader.u32(cfgfmt::kDhFlagsA, uint32_t(m.dataHeader.s32(cfgfmt::kDhFlagsA)) & ~0x8000u);
            // Runs after the flags have been cleared, so a test can set one of them again, such as
            // 2048 for the source mode.
            if (more)
                more(m);
        });
        attach();
        CData& s = adapter.Settings();
        s.SetPaperSourceIndex(0);
        DriverDevMode& d = *s.GetDevMode();
        d.dmPublic.dmDefaultSource = model.table(kPaperSources).at(0).s16(0);
        d.dmPublic.dmOrientation = c.orientation;
        d.dmPublic.dmPaperSize = 1001;
        d.pvOutputPaperSize = 1001;
        d.pvResolution[0] = kRx;
        d.pvResolution[1] = kRy;
        // The device resolution is 360 on both axes and differs from the output resolution, so the
        // results show which of the two was used.
        d.pvResolution2[0] = d.pvResolution2[1] = 360;
        d.pvOutputExtent[0] = kDw;
        d.pvOutputExtent[1] = kDh;
        // The printable extent, 100 less than the paper's on each axis.
        d.pvDword860 = 2900;
        d.pvDword864 = 2300;
        // Four different margins, so that a result reveals which of them it was made from.
        const int32_t margins[4] = {10, 20, 30, 40};
        std::copy(std::begin(margins), std::end(margins), d.pvOutputMargins);
        d.pvLayoutFlags = c.mirrored ? d.pvLayoutFlags | 256 : d.pvLayoutFlags & ~256u;
        d.pvMediaFlags = c.extended ? d.pvMediaFlags | 256 : d.pvMediaFlags & ~256u;
        d.pvFlags488 = 0;
    }
    const Record& paper1001() const {
        return *std::find_if(model.table(kPaperSizes).begin(), model.table(kPaperSizes).end(),
                             [](const Record& r) { return r.s16(0) == 1001; });
    }
    // The origin of a feeding source before it is turned into the printable origin.
    std::array<int32_t, 2> feedOrigin(const Case& c) const {
        // Width and height in 1/360 inch. The paper's word at 32 is the index of its record in
        // table 2, which holds the four margins around it.
        const Record& p = paper1001();
        const int32_t w = p.s32(8), h = p.s32(12);
        const Record& area = model.table(2).at(size_t(p.s16(32)));
        const int32_t left = area.s32(0), top = area.s32(4), right = area.s32(8), bottom = area.s32(12);
        const bool extended = c.feed == 0x40000 && c.extended;
        // The paper with its margins is centred in the device extent: half the room left over,
        // plus the margin, is where the paper begins. With the extended area the height is centred
        // by itself and no top margin is added.
        const int32_t vertical = extended ? h : top + bottom + h;
        int32_t b = (kDw - scaled(left + right + w, kRx)) / 2, cc = (kDh - scaled(vertical, kRy)) / 2;
        if (!extended)
            cc += scaled(top, kRy);
        // Portrait starts from the left margin. Landscape starts from the right one and exchanges
        // the two axes, so from here on b and cc refer to the turned page.
        const bool portrait = c.orientation == 1;
        if (portrait) {
            b += scaled(left, kRx);
        } else {
            b += scaled(right, kRx);
            std::swap(b, cc);
        }
        // A mirrored page is measured from the opposite edge: on an extent of 3000, a start of 100
        // and a width of 2000 become 3000 - 100 - 2000 = 900. In landscape the axes have been
        // exchanged already, hence the other extent and size in each line.
        if (c.mirrored) {
            if (portrait) {
                cc = kDh - cc - scaled(h, kRy);
                b = kDw - b - scaled(w, kRx);
            } else {
                cc = kDw - cc - scaled(w, kRx);
                b = kDh - b - scaled(h, kRy);
            }
        }
        // The sheet begins before the printable area, so the origin is negative.
        return {-b, -cc};
    }
};

TEST_F(PrintingInfo, OriginsAndSizesFollowTheSourceAndTheOrientation) {
    const Case cases[] = {
        {0, 1, false, false},        {0, 2, false, false},        {0x400000, 1, false, false},
        {0x400000, 2, false, false}, {0x400000, 1, true, false},  {0x400000, 2, true, false},
        {0x40000, 1, false, true},   {0x40000, 2, true, true},    {0x40000, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.feed) + " " + std::to_string(c.orientation) + (c.mirrored ? " mirrored" : "") +
                     (c.extended ? " extended" : ""));
        setUp(c);
        CDataWrapperForPic::PrintingInfo info{};
        ASSERT_EQ(adapter.GetPrintingInfo(&info), kPicSuccess);
        const bool portrait = c.orientation == 1;
        using P = std::array<int32_t, 2>;
        // The pairs are made into arrays so that both numbers are compared, and shown on failure,
        // at once.
        auto of = [](const int32_t* v) { return P{v[0], v[1]}; };
        // Portrait reports the vertical extent first, landscape the horizontal one. Most pairs
        // below are exchanged in the same way.
        EXPECT_EQ(of(info.paperSize), portrait ? (P{kDh, kDw}) : (P{kDw, kDh}));
        EXPECT_EQ(of(info.printableSize), portrait ? (P{2300, 2900}) : (P{2900, 2300}));
        EXPECT_EQ(of(info.deviceResolution), (P{360, 360}));
        const P output = portrait ? P{kRy, kRx} : P{kRx, kRy};
        EXPECT_EQ(of(info.outputResolution), output);
        if (c.feed == 0) {
            // The margin record's origin, from device to output units; the paper is the physical size.
            const P g = portrait ? P{10, 20} : P{20, 30};
            EXPECT_EQ(of(info.printableOrigin), (P{g[0] * output[0] / 360, g[1] * output[1] / 360}));
            EXPECT_EQ(of(info.physicalSize), of(info.paperSize));
        } else {
            // feedOrigin gives the horizontal number first, the printing information the vertical
            // one, so the two change places.
            const P g = feedOrigin(c);
            EXPECT_EQ(of(info.printableOrigin), (P{g[1], g[0]}));
            const Record& p = paper1001();
            P physical{nearest(p.s32(12), output[0], 360), nearest(p.s32(8), output[1], 360)};
            if (!portrait)
                std::swap(physical[0], physical[1]);
            EXPECT_EQ(of(info.physicalSize), physical);
        }
        EXPECT_EQ(of(info.optionalArea), (P{0, 0}));
        EXPECT_EQ(of(info.cutOffset), (P{0, 0}));

        // The current paper in 0.1 mm, from the physical size at the output resolution.
        int32_t pair[2] = {};
        ASSERT_EQ(adapter.GetClampedPaperSize(pair, 0), kPicSuccess);
        // An inch is 254 tenths of a millimetre, so the size in dots times 254 over the resolution
        // gives 0.1 mm. Landscape is turned back afterwards, because the paper size is reported
        // for the upright sheet.
        P clamped{nearest(info.physicalSize[0], 254, output[0]), nearest(info.physicalSize[1], 254, output[1])};
        if (!portrait)
            std::swap(clamped[0], clamped[1]);
        EXPECT_EQ((P{pair[0], pair[1]}), clamped);
        EXPECT_EQ(adapter.GetClampedPaperSize(pair, 1), kPicWrongHandleKind);
    }
}

TEST_F(PrintingInfo, TheSourceModeAsksTheDeviceAndScalesThePhysicalSize) {
    // The source mode needs both the header bit and 2048 on the source. setUp clears the latter,
    // and this change sets it again.
    setUp({0x400000, 1, false, false}, [](ModelData& m) {
        m.dataHeader.u32(cfgfmt::kDhFlagsD, uint32_t(m.dataHeader.s32(cfgfmt::kDhFlagsD)) | 1);
        Record& s0 = m.table(kPaperSources).at(0);
        s0.u32(12, uint32_t(s0.s32(12)) | 2048);
    });
    // The device's own values through an information context of the printer.
    {
        CData& s = adapter.Settings();
        ASSERT_EQ(s.IsSourceModeActive(), 1);
        // An information context can be queried for the device's values without starting a job. It
        // is made from the same names and DEVMODE the adapter has, so the two must agree.
        HDC ic = CreateICW(s.GetDevMode()->pvModelName, printerName.c_str(), nullptr, s.GetPublicDevMode());
        ASSERT_NE(ic, nullptr);
        CDataWrapperForPic::PrintingInfo info{};
        ASSERT_EQ(adapter.GetPrintingInfo(&info), kPicSuccess);
        EXPECT_EQ(info.paperSize[0], GetDeviceCaps(ic, PHYSICALHEIGHT));
        EXPECT_EQ(info.paperSize[1], GetDeviceCaps(ic, PHYSICALWIDTH));
        EXPECT_EQ(info.printableSize[0], GetDeviceCaps(ic, VERTRES));
        EXPECT_EQ(info.printableSize[1], GetDeviceCaps(ic, HORZRES));
        EXPECT_EQ(info.deviceResolution[0], GetDeviceCaps(ic, LOGPIXELSY));
        EXPECT_EQ(info.deviceResolution[1], GetDeviceCaps(ic, LOGPIXELSX));
        DeleteDC(ic);
    }
    // Bound under a printer name and a name at 224 that no printer has, there is no context: the three
    // device pairs read -1.
    std::vector<uint8_t> current(18848);
    int32_t size = 0;
    // The settings are copied out before the adapter lets go of them and serve as the DEVMODE of
    // the next binding.
    ASSERT_EQ(adapter.GetDevModeW(reinterpret_cast<DEVMODEW*>(current.data()), &size), kPicSuccess);
    adapter.Detach();
    const std::u16string noPrinter = u"No Such Printer";
    ASSERT_EQ(adapter.Attach(reinterpret_cast<DEVMODEW*>(current.data()), nullptr, noPrinter.c_str(), printer, 0),
              kPicSuccess);
    CData& s = adapter.Settings();
    ASSERT_EQ(s.IsSourceModeActive(), 1);
    WCHAR* name = s.GetDevMode()->pvModelName;
    // Clearing all 32 characters first leaves a terminator behind the shorter name. With neither
    // name belonging to a printer no context can be opened.
    std::fill(name, name + 32, WCHAR{0});
    std::copy(noPrinter.begin(), noPrinter.end(), name);
    const Record& p = paper1001();
    // The five-step words -1, -2 and -3 enlarge the physical size two, three and four times; the
    // word 1 leaves it.
    for (const auto& [word, factor] : {std::pair<int16_t, int32_t>{1, 1}, {-1, 2}, {-2, 3}, {-3, 4}}) {
        SCOPED_TRACE(word);
        s.SetMultiPage(word);
        CDataWrapperForPic::PrintingInfo info{};
        ASSERT_EQ(adapter.GetPrintingInfo(&info), kPicSuccess);
        for (const int32_t* pair : {info.paperSize, info.printableSize, info.deviceResolution}) {
            EXPECT_EQ(pair[0], -1);
            EXPECT_EQ(pair[1], -1);
        }
        EXPECT_EQ(info.physicalSize[0], nearest(p.s32(12), kRy, 360) * factor);
        EXPECT_EQ(info.physicalSize[1], nearest(p.s32(8), kRx, 360) * factor);
    }
    // -4: both by twice the shorter over the longer, or the longer over the shorter.
    s.SetMultiPage(-4);
    CDataWrapperForPic::PrintingInfo info{};
    ASSERT_EQ(adapter.GetPrintingInfo(&info), kPicSuccess);
    const int32_t a = nearest(p.s32(12), kRy, 360), b = nearest(p.s32(8), kRx, 360);
    const int32_t longer = std::max(a, b), shorter = std::min(a, b);
    // Picks the larger of the two factors, 2 * shorter / longer and longer / shorter, without a
    // division. For 1000 and 800, 1000000 is below 1280000, so 1600 / 1000 is used rather than
    // 1000 / 800. The squares are formed in 64 bits.
    const bool wide = int64_t{longer} * longer < int64_t{2} * shorter * shorter;
    EXPECT_EQ(info.physicalSize[0], wide ? nearest(a, 2 * shorter, longer) : nearest(a, longer, shorter));
    EXPECT_EQ(info.physicalSize[1], wide ? nearest(b, 2 * shorter, longer) : nearest(b, longer, shorter));
}

TEST_F(PrintingInfo, TheOptionalAreaNeedsTheSourcePaperAndMediaFlags) {
    for (bool mediaFlag : {true, false}) {
        for (int16_t orientation : {1, 2}) {
            SCOPED_TRACE(std::to_string(mediaFlag) + " " + std::to_string(orientation));
            int32_t mediaId = 0;
            setUp({0, orientation, false, false}, [&](ModelData& m) {
                Record& s0 = m.table(kPaperSources).at(0);
                // The area itself is 720 at offset 88 and 180 at 92. It counts only with three
                // flags together: 1024 on the source, 0x4000 on the paper and 0x10000000 on the
                // media, the last being the one the test varies.
                s0.u32(12, uint32_t(s0.s32(12)) | 1024).u32(88, 720).u32(92, 180);
                for (Record& r : m.table(kPaperSizes))
                    if (r.s16(0) == 1001)
                        r.u32(20, uint32_t(r.s32(20)) | 0x4000);
                for (Record& r : m.table(kMediaTypes))
                    r.u32(8, mediaFlag ? uint32_t(r.s32(8)) | 0x10000000 : uint32_t(r.s32(8)) & ~0x10000000u);
            });
            mediaId = int32_t(adapter.Settings().GetMediaTypeId());
            uint32_t flags = 0;
            ASSERT_EQ(adapter.GetMediaFlags(mediaId, &flags), kPicSuccess);
            CDataWrapperForPic::PrintingInfo info{};
            ASSERT_EQ(adapter.GetPrintingInfo(&info), kPicSuccess);
            // {second, first} of the record in device units, exchanged in landscape.
            std::array<int32_t, 2> area{mediaFlag ? 180 : 0, mediaFlag ? 720 : 0};
            if (orientation != 1)
                std::swap(area[0], area[1]);
            EXPECT_EQ(info.optionalArea[0], area[0]);
            EXPECT_EQ(info.optionalArea[1], area[1]);
        }
    }
}

TEST_F(PrintingInfo, AnUnboundAdapterHasNoPrintingInformation) {
    CDataWrapperForPic unbound;
    CDataWrapperForPic::PrintingInfo info{};
    // A number planted beforehand shows that the unbound call clears the record and does not just
    // refuse.
    info.paperSize[0] = 5;
    EXPECT_EQ(unbound.GetPrintingInfo(&info), kPicNotReady);
    EXPECT_EQ(info.paperSize[0], 0);
    int32_t pair[2] = {};
    EXPECT_EQ(unbound.GetClampedPaperSize(pair, 0), kPicNotReady);
}

} // namespace

namespace {

// Writes of the items, read back through the adapter and the settings' DEVMODE; every write but that
// of a saved setting marks the settings changed (word 468 becomes 5).
class ItemWrites : public Adapter {
protected:
    // Uses the extended form for the two items that demand it, as `value` does for reading.
    int32_t write(int32_t item, int32_t v, int32_t aux = 0) {
        return adapter.SetItemValue(item, v, aux, item == 17 || item == 22);
    }
    DriverDevMode& dm() { return *adapter.Settings().GetDevMode(); }
    // Clears the mark so that the 5 found after a write can only come from that write.
    void unmark() { dm().pvSettingSource = 0; }
};

TEST_F(ItemWrites, EachWrittenValueReadsBackAndMarksTheSettings) {
    // A model whose first source cuts and has the extended area, with both switches offered.
    useModel(models::vkR2200(), [](ModelData& m) {
        m.dataHeader.u8(128, 3);
        m.dataHeader.u32(cfgfmt::kDhFlagsA, uint32_t(m.dataHeader.s32(cfgfmt::kDhFlagsA)) | 0x8000);
        Record& s0 = m.table(kPaperSources).at(0);
        // 0x4000 and the cut word 0x1F open every cut value, and 0x400000 with the header bit
        // above opens the count. 0x2000000 on the source, and 4 or 0x2000000 on the media, would
        // take cuts away again and are cleared.
        s0.u32(8, (uint32_t(s0.s32(8)) | 0x4000 | 0x400000) & ~0x2000000u).u16(4, 0x1F);
        for (Record& r : m.table(kMediaTypes))
            r.u32(8, uint32_t(r.s32(8)) & ~(4u | 0x2000000u));
    });
    attach();
    CData& s = adapter.Settings();
    s.SetPaperSourceIndex(0);
    dm().dmPublic.dmDefaultSource = model.table(kPaperSources).at(0).s16(0);
    struct Row {
        int32_t item, v;
        std::function<bool()> readBack;
    };
    // The rows build on each other. Item 27 can be changed only while cutting and the extended
    // area are off, so the rows that write 13 = 1 and 18 = 2 have to come before it. Each row
    // checks the stored field and the value read back, since a wrong field could still read back
    // correctly.
    const std::vector<Row> rows = {
        {6, 37, [this] { return dm().dmPublic.dmCopies == 37 && value(6) == 37; }},
        {7, 2, [this] { return dm().dmPublic.dmOrientation == 2 && value(7) == 2; }},
        {7, 1, [this] { return value(7) == 1; }},
        {8, 2, [this] { return dm().dmPublic.dmColor == 1 && dm().pvColorKind == 0 && value(8) == 2; }},
        {8, 1, [this] { return dm().dmPublic.dmColor == 2 && dm().pvColorKind == 1 && value(8) == 1; }},
        {13, 2, [this] { return (dm().pvFlags488 & 0xF) == 1 && value(13) == 2; }},
        {13, 3, [this] { return (dm().pvFlags488 & 0xF) == 3 && value(13) == 3; }},
        {13, 4, [this] { return (dm().pvFlags488 & 0xF) == 5 && value(13) == 4; }},
        {13, 5, [this] { return (dm().pvFlags488 & 0xF) == 7 && value(13) == 5; }},
        {13, 1, [this] { return (dm().pvFlags488 & 0xF) == 0 && value(13) == 1; }},
        {14, 3, [this] { return dm().pvWord492 == 2 && value(14) == 3; }},
        {16, 3, [this] { return dm().pvMultiPage == -2 && value(16) == 3; }},
        {16, 1, [this] { return dm().pvMultiPage == 1 && value(16) == 1; }},
        {18, 1, [this] { return (dm().pvMediaFlags & 256) && value(18) == 1; }},
        {18, 2, [this] { return !(dm().pvMediaFlags & 256) && value(18) == 2; }},
        {27, 2, [this] { return (dm().pvMediaFlags & 64) && value(27) == 2; }},
        {27, 1, [this] { return !(dm().pvMediaFlags & 64) && value(27) == 1; }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.item) + " = " + std::to_string(r.v));
        unmark();
        ASSERT_EQ(write(r.item, r.v), kPicSuccess);
        EXPECT_TRUE(r.readBack());
        EXPECT_EQ(dm().pvSettingSource, 5);
    }

    // Paper handling runs the dependent rules only: the margin switch (bit 1 of 952) stays as it was.
    for (int32_t handling : list(5, false)) {
        unmark();
        const uint32_t before = dm().pvFlags952 & 1;
        ASSERT_EQ(write(5, handling), kPicSuccess) << handling;
        EXPECT_EQ(dm().pvFlags952 & 1, before);
        EXPECT_EQ(dm().pvSettingSource, 5);
    }

    // Media: each allowed media of the current source and colour kind.
    for (int32_t media : list(9, false)) {
        unmark();
        ASSERT_EQ(write(9, media), kPicSuccess) << media;
        EXPECT_EQ(value(9), media);
        EXPECT_EQ(dm().pvSettingSource, 5);
    }
}

TEST_F(ItemWrites, ValuesOutsideTheAllowedListsAreRefused) {
    attach();
    EXPECT_EQ(write(6, 10000), kPicBadArgument);
    EXPECT_EQ(write(6, 0), kPicBadArgument);
    EXPECT_EQ(write(6, 9999), kPicSuccess);
    EXPECT_EQ(value(6), 9999);
    // -1 is what these items read as; it is no value that can be written back.
    for (int32_t item : {19, 22, 23, 24, 25, 26})
        EXPECT_EQ(write(item, -1), kPicBadArgument) << item;
    for (int32_t item : {3, 50, 110, 150, 1000, 9999})
        EXPECT_EQ(write(item, 1), kPicBadArgument) << item;
    EXPECT_EQ(write(7, 3), kPicBadArgument);
    // `extended` only for items 17 and 22.
    EXPECT_EQ(adapter.SetItemValue(7, 1, 0, 1), kPicBadArgument);
    EXPECT_EQ(adapter.SetItemValue(17, 1, 0, 0), kPicBadArgument);

    // Item 17: an option outside the allowed mask is refused; the others leave the mask word.
    CData& s = adapter.Settings();
    s.SetMultiPage(-1); // options 15
    PicList modes;
    int32_t mask = 0;
    ASSERT_EQ(adapter.GetItemList(17, &modes, &mask, 0), kPicSuccess);
    ASSERT_EQ(mask, 15);
    // Option 16 lies outside the mask 15 and the whole write is refused.
    EXPECT_EQ(write(17, 1, 16), kPicBadArgument);
    ASSERT_EQ(write(17, 1, 5), kPicSuccess);
    // The word keeps the options not chosen: 15 without 5 leaves 10.
    EXPECT_EQ(dm().pvDword944, 10u);

    CDataWrapperForPic unbound;
    EXPECT_EQ(unbound.SetItemValue(6, 1, 0, 0), kPicNotReady);
}

TEST_F(ItemWrites, BidirectionalPrintingOnlyWhereTheSourceAndModeLetIt) {
    for (bool forbidden : {true, false}) {
        useModel(models::vkR2200(), [forbidden](ModelData& m) {
            for (Record& r : m.table(kPaperSources))
                r.u32(12, forbidden ? uint32_t(r.s32(12)) | 512 : uint32_t(r.s32(12)) & ~512u);
            // The word 3 in all three slots of every mode lets the second case switch over, so the
            // source flag is the only thing that differs between the two rounds.
            for (Record& p : m.table(kPrintModes))
                for (size_t at : {64u, 152u, 240u})
                    p.u16(at, 3);
        });
        attach();
        SCOPED_TRACE(forbidden);
        unmark();
        const std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(&dm()),
                                          reinterpret_cast<uint8_t*>(&dm()) + 18848);
        // Where the source forbids it the write still succeeds but changes nothing, not even the
        // mark. Callers cannot tell from the code and have to read the value again.
        ASSERT_EQ(write(15, 2), kPicSuccess);
        const auto* after = reinterpret_cast<const uint8_t*>(&dm());
        if (forbidden) {
            EXPECT_TRUE(std::equal(before.begin(), before.end(), after)); // byte for byte
            EXPECT_EQ(value(15), 1);
        } else {
            EXPECT_EQ(value(15), 2);
            // Changing the direction drops the chosen quality level as well.
            EXPECT_EQ(dm().pvQualityLevel, 0);
            EXPECT_EQ(dm().pvSettingSource, 5);
            EXPECT_EQ(write(15, 3), kPicBadArgument);
        }
    }
}

TEST_F(ItemWrites, ASavedSettingIsAppliedAndWrittenThroughWithoutMarking) {
    attach();
    CData& s = adapter.Settings();
    // Saved on plain paper: on the matte label a model paper brings, applying the setting runs the paper's
    // rule again, which sets the cut flags the medium's rules had added.
    s.SetMediaAndResolve(2000, -1);
    auto record = std::make_unique<FavoriteRecord>();
    s.SnapshotUserSetting(record.get());
    record->devMode.pvSettingSource = 2;
    // The copies differ from the current settings in the saved record only.
    record->devMode.dmPublic.dmCopies = 12;
    DWORD id = 0;
    ASSERT_EQ(s.AddFavorite(u"Twelve", u"", record.get(), &id, 0), CUcf::kAddStored);
    dm().pvSettingSource = 0;
    ASSERT_EQ(write(21, int32_t(id)), kPicSuccess);
    // Applying a saved setting is the one write that does not leave the mark 5, as the settings
    // then match something stored.
    EXPECT_NE(dm().pvSettingSource, 5);
    EXPECT_EQ(write(21, int32_t(id) + 1000), kPicBadArgument);
}

// Source changes: each case moves from the first source to another and checks what the new source
// demands of count, cut, duplex and media.
TEST_F(ItemWrites, ASourceChangeAppliesWhatTheNewSourceDemands) {
    struct Case {
        const char* what;
        uint32_t setFlags, clearFlags; // on the second source's flag word A
        bool mediaLeavesSource;        // the first media lacks the second source's bits
    };
    const Case cases[] = {
        {"cutting source without duplex", 0x2000000, 0x100000 | 0x4000 | 0x80000, false},
        {"roll source", 0x4000, 0x2000000, false},
        {"media not on the new source", 0, 0x2000000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useModel(models::vkR2200(), [&c](ModelData& m) {
            m.dataHeader.u32(cfgfmt::kDhFlagsA, uint32_t(m.dataHeader.s32(cfgfmt::kDhFlagsA)) | 0x8000);
            Record& s1 = m.table(kPaperSources).at(1);
            // The set flags go in before the clear flags are taken out, so a flag named in both
            // would end up cleared.
            s1.u32(8, (uint32_t(s1.s32(8)) | c.setFlags) & ~c.clearFlags);
            // 0xC are the two bits of the second source in the media's source mask.
            if (c.mediaLeavesSource)
                m.table(kMediaTypes).at(0).u32(4, uint32_t(m.table(kMediaTypes).at(0).s32(4)) & ~0xCu);
        });
        attach();
        CData& s = adapter.Settings();
        const int32_t first = model.table(kPaperSources).at(0).s16(0);
        const int32_t second = model.table(kPaperSources).at(1).s16(0);
        s.ChangeDefaultSource(first, 1);
        const int32_t media = model.table(kMediaTypes).at(0).s32(0);
        // The first media may not be allowed to start with; then the current one stays and only
        // the comparison at the end decides.
        if (const PicList media9 = list(9, false); std::find(media9.begin(), media9.end(), media) != media9.end()) {
            ASSERT_EQ(write(9, media), kPicSuccess);
        }
        // The count and the cut flags get values that the new source must replace, so an unchanged
        // field would be noticed.
        dm().pvWord492 = 7;
        dm().pvFlags488 |= 3;
        unmark();
        ASSERT_EQ(write(1, second), kPicSuccess);
        EXPECT_EQ(publicPart().dmDefaultSource, second);
        EXPECT_EQ(value(1), second);
        EXPECT_EQ(dm().pvSettingSource, 5);
        EXPECT_EQ(dm().pvWord492, uint16_t(s.GetDefaultCount())); // the source changed under 0x8000
        const uint32_t flags = uint32_t(model.table(kPaperSources).at(1).s32(8));
        // The branches go by the record in the model and not by the case, so flags that the
        // shipped source already has are checked as well.
        if (flags & 0x2000000) {
            EXPECT_EQ(dm().pvFlags488 & 0xF, 0u);
        }
        if (flags & 0x4000) {
            EXPECT_EQ(dm().pvFlags488 & 3, 0u);
            EXPECT_EQ(dm().pvMediaFlags & (64 | 32 | 256), 0u);
        }
        // Flag 0x100000 is the source's duplex; without it the long-edge setting must not survive
        // the change.
        if (!(flags & 0x100000)) {
            EXPECT_NE(publicPart().dmDuplex, 2);
        }
        // A media the new source allows stays; one it does not is written again as it is (the current
        // media is not in the allowed list, so it is not replaced by the first allowed one).
        EXPECT_EQ(value(9), media);
    }
}

// Item 4 with its current value changes no field but still marks the settings changed.
TEST_F(ItemWrites, TheCurrentSourceOptionOnlyMarksTheSettings) {
    attach();
    const int32_t option = value(4);
    const PicList options = list(4, false);
    ASSERT_NE(std::find(options.begin(), options.end(), option), options.end());
    unmark();
    // Copied after the mark was cleared. Setting the mark back to 0 below leaves the two copies
    // equal only if the write touched nothing else.
    std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(&dm()), reinterpret_cast<uint8_t*>(&dm()) + 18848);
    ASSERT_EQ(write(4, option), kPicSuccess);
    EXPECT_EQ(dm().pvSettingSource, 5);
    dm().pvSettingSource = 0;
    EXPECT_TRUE(std::equal(before.begin(), before.end(), reinterpret_cast<const uint8_t*>(&dm())));
}

// A model paper's record size arrives in 0.1 mm; the user-defined size keeps the size the settings hold.
TEST_F(ItemWrites, PaperWritesStoreTheSizeInTenthMillimetres) {
    attach();
    int written = 0;
    for (int32_t id : list(2, false)) {
        // The user-defined size has no record size to compare with and is tested separately.
        if (id == 256)
            continue;
        const auto& papers = model.table(kPaperSizes);
        const auto r = std::find_if(papers.begin(), papers.end(), [id](const Record& p) { return p.s16(0) == id; });
        ASSERT_NE(r, papers.end());
        int32_t length = 0, width = 0;
        // The same conversion as for reading, rounded to the nearest, with 0 as the sign of
        // success: 1440 in 1/360 inch is stored as 1016.
        ASSERT_EQ(MulDivNearest(&length, r->s32(12), 254, 360), 0);
        ASSERT_EQ(MulDivNearest(&width, r->s32(8), 254, 360), 0);
        unmark();
        ASSERT_EQ(write(2, id), kPicSuccess) << id;
        EXPECT_EQ(publicPart().dmPaperSize, id);
        EXPECT_EQ(value(2), id);
        EXPECT_EQ(publicPart().dmPaperLength, length) << id;
        EXPECT_EQ(publicPart().dmPaperWidth, width) << id;
        EXPECT_EQ(dm().pvSettingSource, 5);
        ++written;
    }
    // Guards against a loop that found next to nothing to write and would pass without having
    // tested anything.
    EXPECT_GT(written, 1);
    EXPECT_EQ(write(2, -5), kPicBadArgument);
}

TEST_F(ItemWrites, QualityAndColourManagementWrites) {
    attach();
    for (int32_t q : list(10, false)) {
        unmark();
        ASSERT_EQ(write(10, q), kPicSuccess) << q;
        int32_t current = 0;
        CData& s = adapter.Settings();
        ASSERT_EQ(adapter.GetQualityId(s.GetColorKind(), s.GetCurrentPrintModeIndex(), &current), kPicSuccess);
        EXPECT_EQ(current, q); // the print mode now selected has the quality asked for
        // Choosing a quality puts the selection state to 1.
        EXPECT_EQ(dm().pvSelectionState, 1);
        EXPECT_EQ(dm().pvSettingSource, 5);
    }
    // In grayscale both lists hold nothing but the value 1, so colour is switched on before they
    // are walked.
    ASSERT_EQ(write(8, 1), kPicSuccess);
    for (int32_t item : {11, 12}) {
        for (int32_t v : list(item, false)) {
            SCOPED_TRACE(std::to_string(item) + " = " + std::to_string(v));
            unmark();
            ASSERT_EQ(write(item, v), kPicSuccess);
            EXPECT_EQ(dm().pvSettingSource, 5);
            if (v == 5) {
                EXPECT_EQ(dm().pvColorPreset, 0);
            }
            if (v == 2) {
                EXPECT_EQ(dm().pvColorMode, 3);
            }
        }
    }
    // 6 belongs to the numbering of item 12 alone.
    EXPECT_EQ(write(11, 6), kPicBadArgument);
}

// The user-defined size takes the size the settings hold; a user paper becomes the paper index after
// the model's papers.
TEST_F(ItemWrites, UserDefinedSizeAndUserPaperWrites) {
    useModelWithUserSizes();
    attach();
    const int32_t size[2] = {1500, 1000};
    ASSERT_EQ(adapter.SetUserDefinedSize(size), kPicSuccess);
    const int32_t other = model.table(kPaperSizes).at(0).s16(0);
    // Moves to another paper first, so the size found after the return to 256 must have been kept
    // by the settings and not just left in the public fields.
    ASSERT_EQ(write(2, other), kPicSuccess);
    const PicList papers = list(2, false);
    ASSERT_NE(std::find(papers.begin(), papers.end(), 256), papers.end());
    unmark();
    ASSERT_EQ(write(2, 256), kPicSuccess);
    EXPECT_EQ(publicPart().dmPaperSize, 256);
    EXPECT_EQ(publicPart().dmPaperLength, 1500);
    EXPECT_EQ(publicPart().dmPaperWidth, 1000);
    EXPECT_EQ(dm().pvCustomLength, 1500);
    EXPECT_EQ(dm().pvCustomWidth, 1000);
    EXPECT_EQ(dm().pvCustomUnit, 1);
    EXPECT_EQ(dm().pvSettingSource, 5);
    // Item 20 refuses the user-defined size (flag 0x800).
    EXPECT_EQ(write(20, 256), kPicBadArgument);

    const int32_t pair[2] = {1400, 900};
    int32_t id = 0;
    ASSERT_EQ(adapter.AddUserPaperA("Bin Tag", pair, 0, &id), kPicSuccess);
    const PicList extended = list(20, false);
    ASSERT_NE(std::find(extended.begin(), extended.end(), id), extended.end());
    int32_t userIndex = -1;
    ASSERT_EQ(adapter.FindUserPaperIndex(id, 1, &userIndex), kPicSuccess);
    unmark();
    ASSERT_EQ(write(20, id), kPicSuccess);
    EXPECT_EQ(publicPart().dmPaperSize, id);
    // User papers follow the model's in one index: with 30 model papers the first user paper has
    // index 30.
    EXPECT_EQ(dm().pvPaperIndex, int16_t(model.table(kPaperSizes).size() + size_t(userIndex)));
    EXPECT_EQ(publicPart().dmPaperLength, 1400);
    EXPECT_EQ(publicPart().dmPaperWidth, 900);
    EXPECT_EQ(dm().pvSettingSource, 5);
}

// Item 4's other option takes the partner source the flag query reports; item 130 selects by level.
TEST_F(ItemWrites, SourceOptionAndQualityLevelWrites) {
    bool partnered = false;
    for (const models::ModelTraits& traits : {models::vkR2200(), models::vkR2210(), models::vkR2220()}) {
        useModel(traits);
        attach();
        CData& s = adapter.Settings();
        // Looks through the models for a source that offers both options; the first one found is
        // enough, and the check after the loop fails if there is none.
        for (size_t k = 0; k < model.table(kPaperSources).size() && !partnered; ++k) {
            s.ChangeDefaultSource(model.table(kPaperSources).at(k).s16(0), 1);
            const PicList options = list(4, false);
            if (options.size() != 2)
                continue;
            const int32_t other = options[0] == value(4) ? options[1] : options[0];
            // The flag query is asked before the write, because it names the partner of the source
            // that is current now.
            int32_t partner = -1;
            uint32_t flags = 0;
            ASSERT_EQ(adapter.GetPaperSourceFlags(publicPart().dmDefaultSource, &partner, &flags), kPicSuccess);
            unmark();
            ASSERT_EQ(write(4, other), kPicSuccess);
            EXPECT_EQ(publicPart().dmDefaultSource, partner);
            EXPECT_EQ(dm().pvSettingSource, 5);
            partnered = true;
        }
    }
    EXPECT_TRUE(partnered) << "no installed model offers both source options";
    // Runs on the binding the last model of the loop left behind.
    const PicList levels = list(130, false);
    ASSERT_FALSE(levels.empty());
    for (int32_t level : levels) {
        unmark();
        // A level other than 0 is planted so that the reset by the write is visible.
        dm().pvQualityLevel = 3;
        ASSERT_EQ(write(130, level), kPicSuccess) << level;
        EXPECT_EQ(dm().pvQualityLevel, 0);
        EXPECT_EQ(dm().pvSettingSource, 5);
    }
}

} // namespace

namespace {

// An instance bound to the installed queue over the model file of the test, driven through its item layer.
class Items : public Adapter {
protected:
    void TearDown() override {
        // The instance has an adapter of its own on the installed printer, so it goes before the
        // fixture is taken down.
        pic.reset();
        Adapter::TearDown();
    }
    // Each call makes a new instance of the given version and binds it through DescribePrinter,
    // whose code is returned so that failing bindings can be tested too.
    int32_t bind(int32_t version, const char16_t* name = u"Labels") {
        pic = std::make_unique<PicInstance>(version);
        return pic->DescribePrinter(&desc, name, false);
    }
    // A reference into the instance, so a test can read the entry after a refresh and also change
    // it.
    PicValueEntry& entry(int32_t item) { return *pic->LocateItem(item).value; }
    // Without the change request the entry would only carry a value; the flag is what asks for it
    // to be applied.
    static PicValueEntry request(int32_t value, int32_t hold = 0) {
        PicValueEntry e{};
        e.value = value;
        e.changeRequest = 1;
        e.hold = hold;
        return e;
    }
    int32_t set(int32_t item, const PicValueEntry& e) {
        // SetItem reports trouble by code or by exception. Both come back as a code here, as they
        // do through the exported workers.
        try {
            return pic->SetItem(item, e);
        } catch (const CPicException& ex) {
            return ex.code;
        }
    }
    // Everything a failed write must leave as it was.
    std::vector<uint8_t> state() {
        // Strings together the record images, the stored values, the stored ranges and the
        // DEVMODE. Comparing the bytes before and after a failed write covers them all at once,
        // including fields no test names.
        std::vector<uint8_t> out(pic->dataImage, pic->dataImage + sizeof pic->dataImage);
        out.insert(out.end(), pic->rangeImage, pic->rangeImage + sizeof pic->rangeImage);
        for (const auto& [item, e] : pic->itemValues) {
            const auto* b = reinterpret_cast<const uint8_t*>(&e);
            out.insert(out.end(), b, b + sizeof e);
        }
        for (const auto& [item, r] : pic->itemRanges) {
            const auto* b = reinterpret_cast<const uint8_t*>(r.entries.data());
            out.insert(out.end(), b, b + r.entries.size() * sizeof(PicRangeEntry));
        }
        int32_t size = 0;
        pic->settingsAdapter->GetDevModeW(nullptr, &size);
        std::vector<uint8_t> dm(static_cast<size_t>(size));
        pic->settingsAdapter->GetDevModeW(reinterpret_cast<DEVMODEW*>(dm.data()), &size);
        out.insert(out.end(), dm.begin(), dm.end());
        return out;
    }

    std::unique_ptr<PicInstance> pic;
    PicPrinterSpecW desc{};
};

TEST_F(Items, DescriptionFieldsComeFromTheModelFile) {
    struct Case {
        const char* what;
        std::function<void(ModelData&)> change;
        int32_t version;
    };
    // Each case gives a change to the model and the version of the caller; the version alone
    // decides the features, the model the remaining fields.
    const Case cases[] = {
        {"as shipped", {}, 2400},
        {"header flag, class 2, flag word, no code", [](ModelData& m) {
             m.dataHeader.u8(180, 1).u8(181, 2).u16(182, m.dataHeader.w16(182) | 1).u16(184, 0);
         }, 2400},
        {"a special source", [](ModelData& m) {
             Record& r = m.table(kPaperSources).back();
             r.u32(12, uint32_t(r.s32(12)) | 0x400);
         }, 800},
        {"basic", {}, 100},
        {"basic by its quotient", {}, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useModel(models::vkR2200(), c.change);
        ASSERT_EQ(bind(c.version), kPicSuccess);
        const Record& h = model.dataHeader;
        bool special = false;
        for (const Record& r : model.table(kPaperSources))
            special = special || (uint32_t(r.s32(12)) & 0x400);
        const int32_t word = pic->settingsAdapter->Settings().GetWord348() & 0x7FFF;
        EXPECT_EQ(desc.kind, 3);
        EXPECT_EQ(desc.printerClass, h.bytes[181]);
        EXPECT_EQ(desc.flagWordKind, h.w16(182) & 1 ? 2 : 1);
        EXPECT_EQ(desc.specialRecord, special ? 1 : 0);
        // A model without a code of its own, 0 at offset 184, is reported as 2005.
        EXPECT_EQ(desc.modelCode, h.w16(184) ? int32_t(h.w16(184)) : 2005);
        EXPECT_EQ(desc.one20, 1);
        EXPECT_EQ(desc.modelKind, word >= 4 && word <= 6 ? word - 3 : 0);
        EXPECT_EQ(desc.headerFlag, h.bytes[180] == 1 ? 1 : 0);
        EXPECT_EQ(desc.one44, 1);
        EXPECT_EQ(desc.kindWord48, 0);
        // Version 2400 gets the features 0x18 and version 800 gets 0x08, while 100 and 300 count
        // as basic and get none. The function table is handed out only with bit 0x08.
        const uint32_t expected = c.version == 2400 ? 0x18u : c.version == 800 ? 0x08u : 0u;
        EXPECT_EQ(desc.effectiveFeatures, expected);
        EXPECT_EQ(desc.functionTable, expected & 0x08 ? static_cast<void*>(pic->wideFunctionTable) : nullptr);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&desc);
        // The bytes no field uses have to be zero; the gap between the two ranges is the function
        // table.
        EXPECT_TRUE(std::all_of(bytes + 52, bytes + 232, [](uint8_t b) { return b == 0; }));
        EXPECT_TRUE(std::all_of(bytes + 236, bytes + 272, [](uint8_t b) { return b == 0; }));
    }
    // A printer class the interface does not know fails the binding and leaves the instance unbound.
    useModel(models::vkR2200(), [](ModelData& m) { m.dataHeader.u8(181, 3); });
    EXPECT_EQ(bind(2400), kPicPrinterFailure);
    EXPECT_FALSE(pic->Bound());
    EXPECT_EQ(pic->boundMarker, nullptr);
}

TEST_F(Items, AListLongerThanItsGroupFailsTheBindingButPaperSizesAreCut) {
    useModel(models::vkR2200(), [](ModelData& m) {
        std::vector<Record>& sources = m.table(kPaperSources);
        // 61 sources are one too many for their group. Unlike a long paper list, that fails the
        // binding as a whole.
        while (sources.size() < 61)
            sources.push_back(Record(sources.at(0)).u16(0, 1000 + int(sources.size())));
    });
    EXPECT_EQ(bind(100), kPicAdjusted);
    EXPECT_FALSE(pic->Bound());

    useModel(models::vkR2200(), [](ModelData& m) {
        std::vector<Record>& papers = m.table(kPaperSizes);
        while (papers.size() < 201)
            papers.push_back(Record(papers.at(0)).u16(0, 300 + int(papers.size())).u16(2, -1));
    });
    ASSERT_EQ(bind(100), kPicSuccess);
    // 201 papers or more are cut to the 200 that fit, in the range record and in the dynamic one
    // alike, and the binding succeeds.
    EXPECT_EQ(pic->LocateItem(2).header->count, 200);
    EXPECT_EQ(pic->LocateDynamicItem(2).header->count, 200);
}

TEST_F(Items, TheInactiveColourManagementItemStaysZero) {
    const PicValueEntry zero{};
    for (int32_t version : {200, 800}) {
        SCOPED_TRACE(version);
        ASSERT_EQ(bind(version), kPicSuccess);
        // Of the two numberings for colour management version 200 uses item 12 and version 800
        // item 11; the other one is inactive.
        const int32_t inactive = version == 200 ? 11 : 12;
        EXPECT_TRUE(pic->Inactive(inactive));
        // 3 minus the value exchanges the two orientations 1 and 2, so the write is a real change.
        ASSERT_EQ(set(7, request(3 - entry(7).value)), kPicSuccess); // a write runs every pass
        ASSERT_EQ(pic->RefreshData(), kPicSuccess);
        EXPECT_EQ(std::memcmp(&entry(inactive), &zero, sizeof zero), 0);
        if (version == 200) {
            EXPECT_EQ(pic->LocateItem(11).header->count, 0) << "no range is built for it either";
        }
    }
}

TEST_F(Items, ValidityOfCopiesOrientationAndPositions) {
    ASSERT_EQ(bind(800), kPicSuccess);
    EXPECT_TRUE(pic->IsValueValid(6, 9999, false));
    EXPECT_FALSE(pic->IsValueValid(6, 10000, false));
    EXPECT_FALSE(pic->IsValueValid(6, 0, false));
    EXPECT_EQ(set(6, request(10000)), kPicBadArgument);
    EXPECT_EQ(set(6, request(9999)), kPicSuccess);
    EXPECT_EQ(pic->settingsAdapter->Settings().GetCopies(), 9999);

    EXPECT_TRUE(pic->IsValueValid(7, -1, false));
    const int16_t orientation = pic->settingsAdapter->Settings().GetPublicDevMode()->dmOrientation;
    // -1 is accepted as a value that leaves the orientation alone: the write succeeds and the
    // DEVMODE keeps what it had.
    EXPECT_EQ(set(7, request(-1)), kPicSuccess);
    EXPECT_EQ(pic->settingsAdapter->Settings().GetPublicDevMode()->dmOrientation, orientation);

    // Item 10 goes by position in its rebuilt list, and what is written reads back.
    const PicItemView q = pic->LocateItem(10);
    ASSERT_GT(q.header->count, 0);
    EXPECT_EQ(set(10, request(0)), kPicBadArgument);
    EXPECT_EQ(set(10, request(q.header->count + 1)), kPicBadArgument);
    for (int32_t position = 1; position <= q.header->count; ++position) {
        SCOPED_TRACE(position);
        ASSERT_EQ(set(10, request(position)), kPicSuccess);
        CData& s = pic->settingsAdapter->Settings();
        int32_t id = 0;
        ASSERT_EQ(pic->settingsAdapter->GetQualityId(s.GetColorKind(), s.GetCurrentPrintModeIndex(), &id),
                  kPicSuccess);
        EXPECT_EQ(id, q.entries[position - 1].value) << "position 1 is the first quality of the list";
        EXPECT_EQ(entry(10).value, position);
        // With the request cleared the refresh has to find the same position from the settings
        // themselves.
        pic->ClearChangeRequests(pic->dataImage, true);
        ASSERT_EQ(pic->RefreshData(), kPicSuccess);
        EXPECT_EQ(entry(10).value, position) << "kept by a refresh";
    }
}

TEST_F(Items, ReservedAndAbsentItems) {
    ASSERT_EQ(bind(800), kPicSuccess);
    // The reserved items have an entry, so reading them is no error, but it holds -1 with the
    // state for unavailable and cannot be written.
    for (int32_t item = 1000; item <= 1023; ++item) {
        SCOPED_TRACE(item);
        pic->ReadItemValue(item);
        EXPECT_EQ(entry(item).value, -1);
        EXPECT_EQ(entry(item).state, kPicStateUnavailable);
        EXPECT_EQ(set(item, request(1)), kPicBadArgument);
    }
    for (int32_t item = 22; item <= 26; ++item) {
        SCOPED_TRACE(item);
        EXPECT_FALSE(pic->HasDynamic(item));
        EXPECT_EQ(pic->SetItemDirect(item, request(1), true), kPicBadArgument);
    }
    // An item without any place in the records throws, where the reserved ones answer.
    EXPECT_THROW(pic->LocateItem(18), CPicException);
}

TEST_F(Items, APaperThatStopsBeingAllowedIsDroppedUnlessHeld) {
    // The first model paper is offered by the first source only.
    const ModelData built = models::buildModel(models::vkR2200());
    const std::vector<Record>& shipped = built.table(kPaperSizes);
    // The user-defined size may come first in the table and is passed over, since its size is not
    // a fixed one.
    const size_t first = size_t(std::find_if(shipped.begin(), shipped.end(),
                                             [](const Record& r) { return r.s16(0) != 256; }) - shipped.begin());
    // Mask 1 is the first bit of source 0 alone, so moving to any other source takes the paper
    // away.
    useModel(models::vkR2200(), [first](ModelData& m) { m.table(kPaperSizes).at(first).u32(16, 1); });
    const int32_t paper = model.table(kPaperSizes).at(first).s16(0);
    for (int32_t hold : {0, 1}) {
        SCOPED_TRACE(hold);
        ASSERT_EQ(bind(800), kPicSuccess);
        CData& s = pic->settingsAdapter->Settings();
        ASSERT_EQ(set(1, request(model.table(kPaperSources).at(0).s16(0))), kPicSuccess);
        ASSERT_EQ(set(2, request(paper, hold)), kPicSuccess);
        ASSERT_EQ(entry(2).value, paper);
        pic->ClearChangeRequests(pic->dataImage, true);
        // The index is set directly, without the rules that a write of item 1 would run; those
        // might replace the paper before the refresh sees the conflict.
        s.SetPaperSourceIndex(1); // the paper stays in the settings, the source no longer offers it
        ASSERT_EQ(pic->RefreshData(), kPicSuccess);
        // With hold the value is kept although it is no longer offered, else it becomes -1.
        EXPECT_EQ(entry(2).value, hold ? paper : -1);
    }
}

TEST_F(Items, AFailedDirectWriteLeavesEverythingAsItWas) {
    ASSERT_EQ(bind(800), kPicSuccess);
    // A media id the range offers but the settings refuse.
    PicItemView media = pic->LocateItem(9);
    ASSERT_GT(media.header->count, 0);
    // The foreign id is put into the range the instance checks against, so the value passes as
    // valid and the failure comes only from the settings, after the write has begun. That is the
    // case in which something would have to be put back.
    media.entries[0] = PicRangeEntry{7777, 1, {}, {}};
    const std::vector<uint8_t> before = state();
    EXPECT_EQ(pic->SetItemDirect(9, request(7777), false), kPicPrinterFailure);
    EXPECT_TRUE(state() == before);
}

TEST_F(Items, ValueTextsOfCurrentValues) {
    ASSERT_EQ(bind(800), kPicSuccess);
    WCHAR text[256] = {};
    char narrow[256] = {};
    EXPECT_EQ(pic->GetValueTextW(5, 1, text), kPicBadArgument);
    EXPECT_EQ(pic->GetValueTextW(6, -1, text), kPicBadArgument) << "kind 6 needs the kind word 2";
    ASSERT_EQ(pic->GetValueTextW(1, -1, text), kPicSuccess);
    std::u16string expected;
    ASSERT_EQ(pic->settingsAdapter->GetValueTextW(1, entry(1).value, &expected), kPicSuccess);
    // A value without a text is shown as Unknown, so the caller gets no empty string.
    EXPECT_EQ(std::u16string(text), expected.empty() ? u"Unknown" : expected);
    ASSERT_EQ(pic->GetValueTextA(1, -1, narrow), kPicSuccess);
    EXPECT_EQ(std::string(narrow), vkr::toUtf8(std::u16string(text)));
    // -1 asks for the text of the current value. An entry marked unavailable has none, even if a
    // number is still stored in it.
    entry(9).state = kPicStateUnavailable;
    EXPECT_EQ(pic->GetValueTextW(3, -1, text), kPicBadArgument) << "a current value that could not be read";
    WCHAR message[1024];
    EXPECT_EQ(pic->GetMessageTextW(message), kPicSuccess);
    pic->Unbind();
    EXPECT_EQ(pic->GetMessageTextA(narrow), kPicNotReady);
}

TEST_F(Items, ARefusedRecordLeavesImagesStoreAndDevModeAsTheyWere) {
    ASSERT_EQ(bind(800), kPicSuccess);
    auto record = std::make_unique<PicDataW>();
    ASSERT_EQ(pic->GetDataW(nullptr, record.get()), kPicSuccess);
    const std::vector<uint8_t> before = state();
    // The entries leave out item 3, so index 5 is item 7, the orientation, and index 4 is item 6,
    // the copies.
    PicValueEntry& orientation = record->entries[5];
    orientation.value = 3 - orientation.value;
    orientation.changeRequest = 1;
    record->entries[4].value = 10000; // copies, applied after the orientation
    record->entries[4].changeRequest = 1;
    // The orientation is valid and has been applied by the time the copies are refused, so leaving
    // everything as it was means undoing a change, not just stopping early.
    EXPECT_EQ(pic->SetDataW(nullptr, record.get()), kPicBadArgument);
    EXPECT_TRUE(state() == before);
}

// Restores real time after a test that froze the clock.
struct VirtualTime {
    // Tied to the scope, so that real time comes back even if an assertion leaves the test early.
    VirtualTime() { vkr::clock::setVirtual(true); }
    ~VirtualTime() { vkr::clock::setVirtual(false); }
};

TEST_F(Items, APrinterThatCannotBeOpenedIsTriedThreeTimes) {
    VirtualTime frozen;
    pic = std::make_unique<PicInstance>(800);
    // Given to the instance beforehand; the failed preset description has to release it and clear
    // the pointer.
    pic->presetState = new PicPresetState;
    const uint64_t start = vkr::clock::nowMs();
    // Only the flag and the thread id are shared while both threads run. `code` may be a plain
    // integer, as it is read after the join.
    std::atomic<bool> done{false};
    std::atomic<long> tid{0};
    int32_t code = -1;
    std::thread binding([&] {
        tid = syscall(SYS_gettid);
        code = pic->DescribePrinter(&desc, u"Nobody", true);
        done = true;
    });
    // Time moves only while the binding thread sleeps, so the clock shows what it waited.
    auto sleeping = [&] {
        std::ifstream stat("/proc/self/task/" + std::to_string(tid.load()) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The program name stands in parentheses and may itself contain blanks or brackets, so the
        // search starts from the last closing one. The state letter follows after a blank, and S
        // means sleeping.
        const size_t close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
    };
    while (!done) {
        // The clock moves by one millisecond only while the other thread sleeps, so time spent
        // working does not count as waiting.
        if (tid && sleeping())
            vkr::clock::advance(1);
        std::this_thread::yield();
    }
    binding.join();
    const uint64_t waited = vkr::clock::nowMs() - start;
    EXPECT_EQ(code, kPicPrinterFailure);
    // The window from 600 to 699 ms holds the waits of three tries; one wait more would leave it.
    EXPECT_GE(waited, 600u);
    EXPECT_LT(waited, 700u) << "a fourth wait";
    EXPECT_EQ(pic->presetState, nullptr) << "a failed preset description leaves no preset state";
    EXPECT_FALSE(pic->Bound());
}

} // namespace

namespace {

// The narrow data byte n comes from this wide byte, or from none (-1).
int wideOriginOfNarrowData(int n) {
    // The first 18 entries: each has 60 wide bytes, of which 40 go into the narrow one. Narrow
    // byte 85 is byte 5 of entry 2 and comes from wide byte 60 * 2 + 5 = 125.
    if (n < 720)
        return 60 * (n / 40) + n % 40;
    if (n >= 760 && n < 764)
        return 1140 + n - 760;
    // Nine entries after the four single bytes at 760, with the same step from 40 to 60. The
    // fifteen entries from 1124 on follow the pattern once more, while the bytes 720 to 759 and
    // those from 1724 on have no source.
    if (n >= 764 && n < 1124)
        return 1144 + 60 * ((n - 764) / 40) + (n - 764) % 40;
    if (n >= 1124 && n < 1724)
        return 1744 + 60 * ((n - 1124) / 40) + (n - 1124) % 40;
    return -1;
}

uint8_t pattern(size_t at) {
    // The values run from 1 to 251 and never reach 0, so a copied byte differs from a cleared one,
    // and bytes less than 251 apart differ from each other, which shows a copy from the wrong
    // place.
    return static_cast<uint8_t>(at % 251 + 1);
}

TEST(PicRecords, RangeGroupsLieInsideTheirRecordsWithoutOverlap) {
    std::vector<std::pair<int, int>> wide, narrow;
    for (const PicItemPlace& p : kPicItemPlaces) {
        if (p.headerAt < 0)
            continue;
        // A group is a header followed directly by its entries, 48 bytes each in the wide record
        // and 28 in the narrow one.
        EXPECT_EQ(p.entriesAt, p.headerAt + 48) << p.item;
        EXPECT_EQ(p.narrowEntriesAt, p.narrowHeaderAt + 28) << p.item;
        wide.emplace_back(p.headerAt, p.entriesAt + 48 * p.capacity);
        narrow.emplace_back(p.narrowHeaderAt, p.narrowEntriesAt + 28 * p.capacity);
    }
    wide.emplace_back(kPicRangeWordsAt, kPicRangeWordsAt + 16);
    narrow.emplace_back(kPicRangeWordsNarrowAt, kPicRangeWordsNarrowAt + 16);
    for (auto* spans : {&wide, &narrow}) {
        // Once sorted by their start, the spans overlap nowhere if each one ends before the next
        // begins. The range words are in the list too, so they are checked against the groups.
        std::sort(spans->begin(), spans->end());
        for (size_t k = 1; k < spans->size(); ++k)
            EXPECT_LE((*spans)[k - 1].second, (*spans)[k].first) << (*spans)[k].first;
    }
    EXPECT_LE(wide.back().second, 18000);
    EXPECT_EQ(narrow.back().second, 10096) << "item 12's group ends the narrow record's content";
}

TEST(PicRecords, DataConversionsCopyEachByteFromItsPlace) {
    auto wide = std::make_unique<PicDataW>();
    auto* w = reinterpret_cast<uint8_t*>(wide.get());
    for (size_t i = 0; i < sizeof(PicDataW); ++i)
        w[i] = pattern(i);
    auto narrow = std::make_unique<PicDataA>();
    // The filling is neither zero nor left to chance, so a gap that the conversion does not clear
    // is found.
    std::memset(narrow.get(), 0xEE, sizeof(PicDataA));
    ConvertPicDataWToA(narrow.get(), wide.get());
    const auto* a = reinterpret_cast<const uint8_t*>(narrow.get());
    for (int n = 0; n < int(sizeof(PicDataA)); ++n) {
        const int from = wideOriginOfNarrowData(n);
        ASSERT_EQ(a[n], from < 0 ? 0 : w[from]) << "narrow byte " << n;
    }

    // And back: every wide byte is a narrow byte's or zero.
    auto* an = reinterpret_cast<uint8_t*>(narrow.get());
    for (size_t i = 0; i < sizeof(PicDataA); ++i)
        an[i] = pattern(i);
    ConvertPicDataAToW(wide.get(), narrow.get());
    // Turns the byte map around for the way back: each wide byte learns which narrow byte it comes
    // from, and those without one must be zero.
    std::vector<int> narrowOf(sizeof(PicDataW), -1);
    for (int n = 0; n < int(sizeof(PicDataA)); ++n)
        if (const int from = wideOriginOfNarrowData(n); from >= 0)
            narrowOf[size_t(from)] = n;
    for (size_t i = 0; i < sizeof(PicDataW); ++i)
        ASSERT_EQ(w[i], narrowOf[i] < 0 ? 0 : an[narrowOf[i]]) << "wide byte " << i;
}

TEST(PicRecords, RangeConversionCopiesCountedEntries) {
    auto wide = std::make_unique<PicRangeW>();
    for (size_t i = 0; i < sizeof(PicRangeW); ++i)
        wide->bytes[i] = pattern(i);
    // Full groups, but item 9 counts two entries and item 1 more than its room.
    for (const PicItemPlace& p : kPicItemPlaces) {
        if (p.headerAt < 0)
            continue;
        const int32_t count = p.item == 9 ? 2 : p.item == 1 ? 1000 : p.capacity;
        // The count is the second 32-bit word of the group's header.
        std::memcpy(wide->bytes + p.headerAt + 4, &count, 4);
    }
    auto narrow = std::make_unique<PicRangeA>();
    std::memset(narrow.get(), 0xEE, sizeof(PicRangeA));
    ConvertPicRangeWToA(narrow.get(), wide.get());
    std::vector<int> origin(sizeof(PicRangeA), -1);
    for (const PicItemPlace& p : kPicItemPlaces) {
        if (p.headerAt < 0)
            continue;
        // Only the first 28 of the 48 header bytes have a place in the narrow record, and the same
        // holds for each entry below.
        for (int b = 0; b < 28; ++b)
            origin[size_t(p.narrowHeaderAt + b)] = p.headerAt + b;
        // Item 9 counts two entries, so the rest of its narrow group must be zero although the
        // wide one is full. Item 1 claims 1000 and is held to its capacity, which keeps the copy
        // inside the group.
        const int copied = p.item == 9 ? 2 : p.capacity;
        for (int k = 0; k < copied; ++k)
            for (int b = 0; b < 28; ++b)
                origin[size_t(p.narrowEntriesAt + 28 * k + b)] = p.entriesAt + 48 * k + b;
    }
    for (int b = 0; b < 16; ++b)
        origin[size_t(kPicRangeWordsNarrowAt + b)] = kPicRangeWordsAt + b;
    for (size_t n = 0; n < sizeof(PicRangeA); ++n)
        ASSERT_EQ(narrow->bytes[n], origin[n] < 0 ? 0 : wide->bytes[origin[n]]) << "narrow byte " << n;
}

// The preset lists of a bound instance: the built-in list by the user's language, a caller's list merged in.
class PresetList : public Adapter {
protected:
    void SetUp() override {
        Adapter::SetUp();
        attach();
        // The instance only borrows the fixture's adapter. TearDown takes the pointer back,
        // because the instance would otherwise release a member of the fixture when it is
        // destroyed.
        owner.settingsAdapter = &adapter;
        ASSERT_EQ(adapter.GetPresetFilePath(&builtIn), kPicSuccess);
        // The caller's list is placed beside the built-in one, in a folder that is known to exist.
        caller = builtIn.substr(0, builtIn.rfind(u'\\') + 1) + u"caller.txt";
    }
    void TearDown() override {
        owner.settingsAdapter = nullptr; // the fixture's
        Adapter::TearDown();
    }
    static void write(const std::u16string& path, const std::string& text) {
        // CREATE_ALWAYS empties an existing file, so a shorter list leaves nothing of a longer one
        // behind.
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE) << vkr::toUtf8(path);
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(f, text.data(), DWORD(text.size()), &written, nullptr));
        CloseHandle(f);
    }
    void writeBuiltIn(int location) {
        // The smallest list that can be recognised: a location in the header, one preset under the
        // key 1 and that preset's own section.
        write(builtIn, "[Header]\r\nLocation=" + std::to_string(location) +
                           "\r\n[PicPresetList]\r\n1=Roll\r\n[Roll]\r\nPresetID=1\r\n");
    }
    bool has(const OXUtilProfileFile& list, const std::string& section, const std::string& key) {
        ProfileLine values;
        bool found = false;
        EXPECT_EQ(list.GetValue(section, key, &values, &found), 0);
        return found;
    }

    PicInstance owner{100};
    std::u16string builtIn, caller;
};

TEST_F(PresetList, TheBuiltInListCountsOnlyInItsLanguage) {
    // Languages of one primary language are told apart: 0x0409 takes location 2 and 0x0809 takes
    // 3, 0x040c takes 5 and 0x0c0c takes 14. The crossed pairs are in the table as failures, and
    // so are a language without a location (0x0436) and the location 0.
    const struct {
        const char* langid;
        int location;
        bool counts;
    } cases[] = {
        {"0x0409", 2, true},  {"0x0809", 3, true},  {"0x0409", 1, false}, {"0x0411", 1, true},
        {"0x0c0c", 14, true}, {"0x0c0c", 5, false}, {"0x040c", 5, true},  {"0x040c", 14, false},
        {"0x0413", 4, true},  {"0x0410", 6, true},  {"0x0407", 7, true},  {"0x0c0a", 15, true},
        {"0x040a", 8, true},  {"0x0416", 16, true}, {"0x0816", 9, true},  {"0x0416", 9, false},
        {"0x0419", 10, true}, {"0x0404", 12, true}, {"0x0804", 11, true}, {"0x0404", 11, false},
        {"0x0412", 13, true}, {"0x0436", 2, false}, {"0x0409", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.langid) + " location " + std::to_string(c.location));
        machine.setSetting("langid", c.langid);
        writeBuiltIn(c.location);
        WCHAR path[kPicPresetPathChars] = {};
        EXPECT_EQ(CPicPresetTxt(&owner, u"").ResolveLocalizedPath(path), c.counts ? kPicSuccess : kPicNoSuchPreset);
        CPicPresetTxt list(&owner, u"");
        // A list in the wrong language is no error for Load: it succeeds and simply holds no
        // presets, while ResolveLocalizedPath reports the mismatch.
        EXPECT_EQ(list.Load(true, true), kPicSuccess);
        EXPECT_EQ(has(list, "PicPresetList", "1"), c.counts);
    }
    WCHAR path[kPicPresetPathChars] = {};
    // Without an owner there is no adapter to ask for the preset file, so the call fails with a
    // code of its own.
    EXPECT_EQ(CPicPresetTxt(nullptr, u"").ResolveLocalizedPath(path), kPicProfileSyntax);
}

TEST_F(PresetList, ACallersListAddsButDoesNotRepeat) {
    machine.setSetting("langid", "0x0409");
    writeBuiltIn(2);
    // The caller brings a new preset under the key 2 and one new key for the built-in Roll
    // section; neither repeats anything the built-in list has.
    write(caller, "[Header]\r\nLocation=9\r\n[PicPresetList]\r\n2=Sheet\r\n[Sheet]\r\nPresetID=2\r\n"
                  "[Roll]\r\nPresetName=Roll paper\r\n");
    CPicPresetTxt merged(&owner, caller.c_str());
    ASSERT_EQ(merged.Load(true, true), kPicSuccess);
    EXPECT_TRUE(has(merged, "PicPresetList", "1"));
    EXPECT_TRUE(has(merged, "PicPresetList", "2"));
    EXPECT_TRUE(has(merged, "Roll", "PresetName")) << "a new key of a known section merges";
    EXPECT_TRUE(has(merged, "Sheet", "PresetID"));
    // The caller's header stays apart from the list.
    ProfileLine location;
    bool found = false;
    // Both files have a header with a location. The built-in 2 stays in the merged list, and the
    // caller's 9 is kept in Header(), so neither overwrites the other.
    ASSERT_EQ(merged.GetValue("Header", "Location", &location, &found), 0);
    EXPECT_EQ(location, ProfileLine{"2"});
    ASSERT_EQ(merged.Header().GetValue("Header", "Location", &location, &found), 0);
    EXPECT_EQ(location, ProfileLine{"9"});

    // Out of its language only the caller's list counts.
    writeBuiltIn(5);
    CPicPresetTxt callersOnly(&owner, caller.c_str());
    ASSERT_EQ(callersOnly.Load(true, true), kPicSuccess);
    EXPECT_FALSE(has(callersOnly, "PicPresetList", "1"));
    EXPECT_TRUE(has(callersOnly, "PicPresetList", "2"));

    writeBuiltIn(2);
    // Key 1 is in the built-in list already. A repeated key refuses the whole list instead of
    // replacing the entry.
    write(caller, "[PicPresetList]\r\n1=Other\r\n");
    EXPECT_EQ(CPicPresetTxt(&owner, caller.c_str()).Load(true, true), kPicUnknownName);
    EXPECT_EQ(CPicPresetTxt(&owner, (caller + u".missing").c_str()).Load(true, true), kPicFileNotOpened);
}

} // namespace
