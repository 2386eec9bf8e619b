// The General page driven in the document sheet as a user does.
#include "pages/c_prop_main.h"
#include "ui_fixture.h"

#include "dev_mode_record.h"
#include "model_data.h"
#include "vkr/robot.h"

#include <winddiui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

namespace {

using vkr::robot::item;

class GeneralPage : public DocumentSheet {
protected:
    // The page object behind the General page window.
    static CPropMain* pageObject(HWND page) { return DialogObject<CPropMain>(page); }
    // Leaves an edit as the user does: the focus moves to the media picture.
    static void leave(HWND page) { vkr::robot::click(item(page, 2160)); }
    static int selectedData(HWND combo) {
        return int(SendMessageW(combo, CB_GETITEMDATA, WPARAM(vkr::robot::selection(combo)), 0));
    }
    // The input settings on a media definition of the given form, with the paper handling flag word.
    std::vector<BYTE> customMedia(int form, uint32_t handling, int metric = 1) {
        std::vector<BYTE> in = defaults;
        pv(in)->pvMediaForm = int16_t(form);
        pv(in)->pvFlags488 = handling;
        pv(in)->pvMetricUnits = int16_t(metric);
        return in;
    }
};


int indexOfData(HWND combo, int value) {
    const int count = int(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i)
        if (SendMessageW(combo, CB_GETITEMDATA, WPARAM(i), 0) == value)
            return i;
    return -1;
}

TEST_F(GeneralPage, TheCutIntervalIsClampedAndTheArrowsStayInRange) {
    struct Step {
        const char16_t* typed; // null: the arrows
        int spin;
        int expected;
    };
    const Step steps[] = {{u"300", 0, 255}, {u"0", 0, 1}, {u"", 0, 1}, {u"7", 0, 7}, {nullptr, 3, 10},
                          {nullptr, -20, 1}, {nullptr, 300, 255}};
    std::vector<int> seen;
    std::vector<BYTE> in = customMedia(0, 1 | 16);
    EXPECT_EQ(run(in, [&](HWND sheet, HWND page) {
        vkr::robot::selectText(item(page, 2156), u"Custom Size");
        vkr::robot::select(item(page, 2183), indexOfData(item(page, 2183), 2));
        EXPECT_TRUE(vkr::robot::visible(item(page, 2170)));
        for (const Step& step : steps) {
            if (step.typed) {
                vkr::robot::type(item(page, 2170), step.typed);
                leave(page);
            } else {
                vkr::robot::spin(item(page, 2171), step.spin);
            }
            seen.push_back(int(GetDlgItemInt(page, 2170, nullptr, TRUE)));
            EXPECT_EQ(vkr::robot::text(item(page, 2170)), vkr::toUtf16(std::to_string(step.expected)));
        }
        vkr::robot::click(item(sheet, IDOK));
    }), IDOK);
    EXPECT_EQ(seen, (std::vector<int>{255, 1, 1, 7, 10, 1, 255}));
    EXPECT_EQ(pv(out)->pvWord1082, 255);
    EXPECT_EQ(pv(out)->pvFlags488 & (1 | 64), 1u | 64u);
}

TEST_F(GeneralPage, AMediaTooShortForAutoCutTakesTheAutoCutEntriesAway) {
    std::vector<std::u16string> shortList, longList;
    int shortChoice = -1;
    std::vector<BYTE> in = customMedia(0, 1 | 16);
    run(in, [&](HWND sheet, HWND page) {
        vkr::robot::selectText(item(page, 2156), u"Custom Size");
        vkr::robot::select(item(page, 2183), indexOfData(item(page, 2183), 0));
        vkr::robot::answerNextMessageBox(IDOK);
        vkr::robot::type(item(page, 2188), u"14.9");
        leave(page);
        shortList = vkr::robot::items(item(page, 2183));
        shortChoice = selectedData(item(page, 2183));
        // Leaving the edit again without a change shows nothing more.
        vkr::robot::type(item(page, 2188), u"14.9");
        leave(page);
        vkr::robot::type(item(page, 2188), u"15.0");
        leave(page);
        longList = vkr::robot::items(item(page, 2183));
        vkr::robot::click(item(sheet, IDOK));
    });
    const auto boxes = vkr::robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Set a value of less than 15 mm / 0.59 inch as the media length. Cannot perform auto "
                             u"cutting because the paper may jam.");
    EXPECT_EQ(shortList, (std::vector<std::u16string>{u"No Auto Cut(Feed To Peel Off Position)", u"No Auto Cut(Feed To Cut Position)"}));
    EXPECT_EQ(shortChoice, 2000);
    EXPECT_EQ(longList.size(), 5u);
    EXPECT_EQ(pv(out)->dmPublic.dmPaperLength, 150);
    EXPECT_EQ(pv(out)->pvFlags488, 128u) << "the first no-auto-cut entry alone";
}

// PSN_SETACTIVE sets the too-short flag from the length in 0.1 mm; a size change judges it in the
// display unit. The up arrow adds one step of the display unit to the length.
TEST_F(GeneralPage, TheTooShortFlagFollowsTheMediaLength) {
    struct Case {
        int metric;
        int length;
        int shown;       // after the page is shown
        int afterArrow;  // after an arrow of the length's up-down
        int stepped;     // the length then, 0.1 mm
    };
    for (const Case& c : {Case{1, 149, 1, 0, 150}, Case{1, 150, 0, 0, 151}, Case{0, 149, 1, 0, 152}}) {
        SCOPED_TRACE(testing::Message() << "metric " << c.metric << " length " << c.length);
        // The length is set on the page first, in millimetres.
        std::vector<BYTE> in = customMedia(0, 128, 1);
        run(in, [&](HWND sheet, HWND page) {
            vkr::robot::selectText(item(page, 2156), u"Custom Size");
            vkr::robot::type(item(page, 2188), c.length == 149 ? u"14.9" : u"15.0");
            leave(page);
            vkr::robot::click(item(sheet, IDOK));
        });
        ASSERT_EQ(pv(out)->dmPublic.dmPaperLength, c.length);
        in = out;
        pv(in)->pvMetricUnits = int16_t(c.metric);
        int shown = -1, afterArrow = -1;
        std::vector<std::u16string> list;
        vkr::robot::clearMessageBoxes();
        run(in, [&](HWND sheet, HWND page) {
            shown = pageObject(page)->paperHandling->tooShort;
            vkr::robot::spin(item(page, 2189), 1);
            // The arrow posts the check; running it once more here makes its end independent of when the
            // posted one comes.
            SendMessageW(page, WM_COMMAND, MAKEWPARAM(2188, 513), reinterpret_cast<LPARAM>(item(page, 2188)));
            list = vkr::robot::items(item(page, 2183));
            afterArrow = pageObject(page)->paperHandling->tooShort;
            vkr::robot::click(item(sheet, IDOK));
        });
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(afterArrow, c.afterArrow);
        EXPECT_EQ(list.size(), c.afterArrow ? 2u : 5u);
        EXPECT_EQ(pv(out)->dmPublic.dmPaperLength, c.stepped);
        EXPECT_TRUE(vkr::robot::messageBoxes().empty());
    }
}


// Banner mode keeps only the auto cut after the last page; some forms also lose an entry of the
// notification and no-auto-cut lists; media saving exists only for forms 3 and 5.
TEST_F(GeneralPage, BannerModeAndTheMediaFormShapeTheLists) {
    struct Case {
        int form;
        uint32_t mediaFlags;
        std::vector<std::u16string> cutModes;
        size_t notifications;
        bool savingShown;
    };
    const std::vector<std::u16string> all{u"Auto Cut(After Every Page)", u"Auto Cut(Only After Last Page)", u"Auto Cut(After Specified Number Of Pages)",
                                          u"No Auto Cut(Feed To Peel Off Position)", u"No Auto Cut(Feed To Cut Position)"};
    const Case cases[] = {
        {5, 256 | 32, {u"Auto Cut(Only After Last Page)", u"No Auto Cut(Feed To Cut Position)"}, 2, true},
        {6, 256, {u"Auto Cut(Only After Last Page)", u"No Auto Cut(Feed To Cut Position)"}, 3, false},
        {1, 256, {u"Auto Cut(Only After Last Page)", u"No Auto Cut(Feed To Peel Off Position)", u"No Auto Cut(Feed To Cut Position)"}, 3, false},
        {0, 32, all, 3, false},
        {3, 32, all, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "form " << c.form << " media flags " << c.mediaFlags);
        std::vector<BYTE> in = defaults;
        std::vector<std::u16string> cutModes;
        size_t notifications = 0;
        bool savingShown = false, labelShown = false;
        run(in, [&](HWND sheet, HWND page) {
            vkr::robot::selectText(item(page, 2156), u"Custom Size");
            vkr::robot::select(item(page, 2191), indexOfData(item(page, 2191), c.form));
            vkr::robot::select(item(page, 2183), indexOfData(item(page, 2183), 0));
            // Banner mode and media saving come from other pages; the page refreshes on WM_USER 0.
            CData* settings = pageObject(page)->pageState->settings;
            settings->SetMediaFlagsBits(256 | 32, 0);
            settings->SetMediaFlagsBits(c.mediaFlags, 1);
            SendMessageW(page, WM_USER, 0, 0);
            cutModes = vkr::robot::items(item(page, 2183));
            notifications = vkr::robot::items(item(page, 2175)).size();
            savingShown = vkr::robot::visible(item(page, 2163));
            labelShown = vkr::robot::visible(item(page, 2162));
            vkr::robot::click(item(sheet, IDOK));
        });
        EXPECT_EQ(cutModes, c.cutModes);
        EXPECT_EQ(notifications, c.notifications);
        EXPECT_EQ(savingShown, c.savingShown);
        EXPECT_EQ(labelShown, c.savingShown);
        const uint32_t handling = pv(out)->pvFlags488;
        if (c.mediaFlags & 256)
            EXPECT_EQ(handling & (16 | 32 | 64), 32u) << "auto cut after the last page only";
        else
            EXPECT_EQ(handling & (16 | 32 | 64), 16u);
        if (!c.savingShown) {
            EXPECT_EQ(pv(out)->pvMediaFlags & 32, 0u) << "media saving off";
        }
    }
}

TEST_F(GeneralPage, ANotificationChoiceKeepsTheKindOfTheSetting) {
    struct Case {
        int setting;
        int code;
        int expected;
    };
    for (const Case& c : {Case{4, 1, 3}, Case{2, 1, 1}, Case{3, 2, 4}, Case{1, 2, 2}, Case{4, 0, 0}, Case{1, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "setting " << c.setting << " code " << c.code);
        std::vector<BYTE> in = defaults;
        pv(in)->pvNotify = uint16_t(c.setting);
        int shown = -1;
        run(in, [&](HWND sheet, HWND page) {
            HWND combo = item(page, 2175);
            shown = selectedData(combo);
            const std::vector<std::u16string> texts = vkr::robot::items(combo);
            const std::u16string byCode[] = {u"None", u"Beep at Job End", u"Beep at Page End"};
            for (int code = 0; code < 3; ++code) {
                const int at = indexOfData(combo, code);
                ASSERT_TRUE(at >= 0 && size_t(at) < texts.size()) << code;
                EXPECT_EQ(texts[size_t(at)], byCode[code]) << code;
            }
            vkr::robot::select(combo, indexOfData(combo, c.code));
            vkr::robot::click(item(sheet, IDOK));
        });
        EXPECT_EQ(shown, c.setting == 1 || c.setting == 3 ? 1 : 2);
        EXPECT_EQ(pv(out)->pvNotify, c.expected);
    }
}

TEST_F(GeneralPage, PrintPreviewWritesItsPrinterValueOnEveryClick) {
    CData* settings = CData::Create(nullptr, printer, nullptr, nullptr, 0);
    ASSERT_NE(settings, nullptr);
    auto stored = [&] {
        DWORD value = 7, size = sizeof value;
        settings->RegGetById(CData::kPrintPreviewOffValueId, &value, &size, 0);
        return value;
    };
    const DWORD on = 1;
    ASSERT_EQ(settings->RegSetById(CData::kPrintPreviewOffValueId, &on, sizeof on, 0), 0);
    std::vector<DWORD> afterClicks;
    std::vector<UINT> checks;
    std::vector<BYTE> in = defaults;
    const bool before = (pv(in)->pvOptionFlags & 0x80) != 0;
    run(in, [&](HWND sheet, HWND page) {
        for (int i = 0; i < 2; ++i) {
            vkr::robot::click(item(page, 2129));
            checks.push_back(vkr::robot::checkState(item(page, 2129)));
            afterClicks.push_back(stored());
            ASSERT_EQ(settings->RegSetById(CData::kPrintPreviewOffValueId, &on, sizeof on, 0), 0);
        }
        vkr::robot::click(item(sheet, IDOK));
    });
    CData::Release(settings);
    EXPECT_EQ(afterClicks, (std::vector<DWORD>{0, 0}));
    EXPECT_EQ(checks, (std::vector<UINT>{before ? 0u : 1u, before ? 1u : 0u}));
    EXPECT_EQ((pv(out)->pvOptionFlags & 0x80) != 0, before);
}

// Without the right to change settings every control of the page is disabled once it is painted, the
// media size too.
TEST_F(GeneralPage, AReadOnlySheetDisablesThePageAtItsFirstPaint) {
    const int listed[] = {2103, 2114, 2118, 2119, 2163, 2156, 2157, 2129, 2181, 2149, 2183,
                          2170, 2171, 2168, 2169, 2175, 2191, 2193, 2185, 2186, 2188, 2189};
    std::vector<int> stillEnabled;
    std::vector<BYTE> in = customMedia(3, 1 | 64);
    run(in, [&](HWND sheet, HWND page) {
        InvalidateRect(page, nullptr, TRUE);
        vkr::robot::surface(page);
        for (int id : listed)
            if (vkr::robot::enabled(item(page, id)))
                stillEnabled.push_back(id);
        vkr::robot::click(item(sheet, IDCANCEL));
    }, DM_NOPERMISSION);
    EXPECT_EQ(stillEnabled, std::vector<int>{});
}

TEST_F(GeneralPage, FavouritesAreListedNewestFirstAndApplied) {
    CData* settings = CData::Create(nullptr, printer, nullptr, nullptr, 0);
    ASSERT_NE(settings, nullptr);
    std::vector<DWORD> ids;
    for (const char16_t* name : {u"A", u"B", u"C"}) {
        FavoriteRecord record{};
        std::memcpy(&record.devMode, settings->GetDevMode(), sizeof record.devMode);
        record.devMode.pvSettingSource = 2;
        record.devMode.pvNotify = uint16_t(ids.size() + 1);
        DWORD id = 0;
        ASSERT_EQ(settings->AddFavorite(name, u"", &record, &id, 0), CUcf::kAddStored);
        int position = settings->FindFavoriteByName(name), stored = 0;
        settings->GetFavoriteId(WORD(position), &stored);
        ids.push_back(DWORD(stored));
    }
    // Each new favourite comes first: C, B, A, then the default one.
    std::vector<std::u16string> byIndex(4);
    for (const char16_t* name : {u"A", u"B", u"C", u"Default Settings"})
        byIndex.at(size_t(settings->FindFavoriteByName(name))) = name;
    CData::Release(settings);
    std::vector<std::u16string> listed;
    std::u16string afterChoice, afterCurrent;
    uint32_t usedAfterChoice = 0;
    int originAfterChoice = -1, originAgain = -1;
    std::vector<BYTE> in = defaults;
    run(in, [&](HWND sheet, HWND page) {
        HWND combo = item(page, 2118);
        const auto* settings = reinterpret_cast<const DriverDevMode*>(pageObject(page)->pageState->settings->GetDevMode());
        listed = vkr::robot::items(combo);
        vkr::robot::selectText(combo, u"C");
        afterChoice = listed[size_t(vkr::robot::selection(combo))];
        usedAfterChoice = settings->pvFavoriteId;
        originAfterChoice = settings->pvSettingSource;
        // Choosing it again changes nothing.
        vkr::robot::selectText(combo, u"C");
        originAgain = settings->pvSettingSource;
        // "Current Settings" keeps the favourite's settings and only marks them changed.
        vkr::robot::selectText(combo, u"Current Settings");
        SendMessageW(page, WM_USER, 0, 0);
        afterCurrent = listed[size_t(vkr::robot::selection(combo))];
        vkr::robot::click(item(sheet, IDOK));
    });
    EXPECT_EQ(listed, (std::vector<std::u16string>{u"Current Settings", byIndex[3], byIndex[2], byIndex[1], byIndex[0]}));
    EXPECT_EQ(afterChoice, u"C");
    EXPECT_EQ(usedAfterChoice, ids[2]);
    EXPECT_EQ(originAfterChoice, 2);
    EXPECT_EQ(originAgain, 2);
    EXPECT_EQ(afterCurrent, u"Current Settings");
    EXPECT_EQ(pv(out)->pvSettingSource, 5);
    EXPECT_EQ(pv(out)->pvNotify, 3) << "the favourite's settings";
}

TEST_F(GeneralPage, MediaSelectionsNeedADriverVersionTheListKnows) {
    struct Case {
        int driverVersion;
        bool applied;
    };
    for (const Case& c : {Case{1333, true}, Case{1334, false}}) {
        SCOPED_TRACE(c.driverVersion);
        std::vector<BYTE> in = defaults;
        int16_t chosen = -1;
        run(in, [&](HWND sheet, HWND page) {
            CData* settings = pageObject(page)->pageState->settings;
            settings->SetDriverVersion(c.driverVersion);
            vkr::robot::selectText(item(page, 2156), u"4 x 4 in Label");
            chosen = reinterpret_cast<const DriverDevMode*>(settings->GetDevMode())->pvPaperIndex;
            vkr::robot::click(item(sheet, IDCANCEL));
        });
        EXPECT_EQ(chosen != pv(defaults)->pvPaperIndex, c.applied);
    }
}

// After a medium is chosen the roll rules run again: the cut-sheet notification kind and the paper
// handling choices of the medium's form.
TEST_F(GeneralPage, ChoosingAMediumRerunsTheRollRules) {
    std::vector<BYTE> in = customMedia(0, 1 | 32);
    pv(in)->pvNotify = 1;
    run(in, [&](HWND sheet, HWND page) {
        vkr::robot::selectText(item(page, 2156), u"4 x 4 in Label");
        vkr::robot::click(item(sheet, IDOK));
    });
    EXPECT_EQ(pv(out)->pvNotify, 2);
    EXPECT_EQ(pv(out)->pvFlags488, 1u | 16u | 128u) << "auto cut after every page, else feed to the peel position";
}

TEST_F(GeneralPage, QualityLevelsAndTheVersionAreShown) {
    std::vector<std::u16string> levels;
    std::u16string version, advanced;
    run(defaults, [&](HWND sheet, HWND page) {
        levels = vkr::robot::items(item(page, 2193));
        version = vkr::robot::text(item(page, 2151));
        advanced = vkr::robot::text(item(page, 2114));
        vkr::robot::click(item(sheet, IDCANCEL));
    });
    // The levels of matte label, the medium the default paper brings.
    EXPECT_EQ(levels, (std::vector<std::u16string>{u"Speed", u"Quality (Mode1)", u"Quality (Mode2)"}));
    EXPECT_EQ(version, u"Version 1.00");
    EXPECT_EQ(advanced, u"Advanc&ed...");
}

} // namespace

namespace {

TEST_F(GeneralPage, TheInkLevelGroupIsMadeForTheModelsInks) {
    int slots = -1, inks = -2;
    bool meter = false;
    run(defaults, [&](HWND sheet, HWND page) {
        CPropMain* object = pageObject(page);
        ASSERT_NE(object->inkLevels, nullptr);
        slots = object->inkLevels->levels.SlotCount();
        meter = object->inkLevels->levels.Meter() != nullptr;
        inks = object->pageState->settings->GetInkCount();
        vkr::robot::click(item(sheet, IDCANCEL));
    });
    EXPECT_TRUE(meter);
    EXPECT_EQ(slots, inks);
    EXPECT_GT(slots, 0);
}

} // namespace

namespace {

TEST_F(GeneralPage, TheUserDefinedMediaEntryOpensTheReductionDialog) {
    bool opened = false;
    run(defaults, [&](HWND sheet, HWND page) {
        std::thread reduction([&] {
            HWND dialog = vkr::robot::waitForDialog(4800);
            opened = dialog != nullptr;
            if (!dialog)
                return;
            vkr::robot::click(item(dialog, 4820));
        });
        vkr::robot::selectText(item(page, 2156), u"User Defined Media");
        reduction.join();
        vkr::robot::click(item(sheet, IDCANCEL));
    });
    EXPECT_TRUE(opened);
    const auto boxes = vkr::robot::messageBoxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].caption, u"Reduce Document");
}

} // namespace

// ---- Cases the family's own models do not offer, on a changed VK-R2200 ----------------------------------

namespace {

constexpr int kMessageDialog = 6380, kMessageText = 6382, kMessageOk = 6384, kMessageCancel = 6385;

class GeneralPageOnModel : public GeneralPage {
protected:
    // The queue's model files replaced by the VK-R2200 as `change` leaves it; the defaults are read again.
    void installModel(const std::function<void(models::ModelData&)>& change) {
        models::ModelData model = models::buildModel(models::vkR2200());
        change(model);
        const std::vector<uint8_t> image = models::layOut(model);
        int written = 0;
        for (const auto& entry : std::filesystem::directory_iterator(driverFolder())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("VKR2200", 0) != 0 || entry.path().extension() != ".CFG")
                continue;
            FILE* file = std::fopen(entry.path().c_str(), "wb");
            ASSERT_NE(file, nullptr);
            ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), file), image.size());
            std::fclose(file);
            ++written;
        }
        ASSERT_GT(written, 0);
        ASSERT_EQ(DocumentPropertiesW(nullptr, printer, printerName.data(), dm(defaults), nullptr, DM_OUT_BUFFER), IDOK);
    }
    static models::Record* mediaType(models::ModelData& model, int id) {
        for (models::Record& r : model.table(6))
            if (r.s32(0) == id)
                return &r;
        return nullptr;
    }
    static models::Record* printMode(models::ModelData& model, int id, int media) {
        for (models::Record& r : model.table(8))
            if (r.s16(0) == id && r.s32(12) == media)
                return &r;
        return nullptr;
    }
    // Adds a media definition of the given form and size (0.1 mm) to the user data file.
    void addUserMedium(const char16_t* name, int form, int width, int length) {
        CData* settings = CData::Create(nullptr, printer, nullptr, nullptr, 0);
        ASSERT_NE(settings, nullptr);
        const int32_t stored[2] = {width, length};
        EXPECT_EQ(settings->AddUserMediaFromFields(name, width, length, WORD(form), stored, DWORD(length), nullptr),
                  CUcf::kAddStored);
        CData::Release(settings);
    }
    // Answers the message dialog, when it comes, with the button given; its text is kept.
    std::thread answerNotice(int button, std::u16string* text) {
        return std::thread([button, text] {
            HWND dialog = vkr::robot::waitForDialog(kMessageDialog);
            if (!dialog)
                return;
            *text = vkr::robot::text(item(dialog, kMessageText));
            vkr::robot::click(item(dialog, button));
        });
    }
    // The settings put on the matte label, whose default the models below make its middle level.
    static void useMatteLabel(CData* settings) {
        settings->SetMediaAndResolve(2003, int(settings->GetColorKind()));
    }
    static void matteLabelAtMiddleLevel(models::ModelData& model) {
        mediaType(model, 2003)->u8(44, 2).u8(45, 2);
    }
};

// The matte label's 720 x 360 mode cannot print from the first roll; the quality list moves the source
// and says so, or asks first when the mode is marked for it.
TEST_F(GeneralPageOnModel, AQualityTheSourceRefusesMovesTheSource) {
    struct Case {
        const char* name;
        bool borderless, ask;
        int button;
        std::u16string text;
        int source, mode;
    };
    // The 720 x 360 mode's name: its quality kind 1 with bidirectional (high-speed) printing on.
    const std::u16string changed = u"[Quality] was selected as the Media Type setting.\nCurrent paper source does not "
                                   u"support this media type.[Roll Paper (Tear Off)] will be selected instead.";
    const std::u16string borderlessOff = u"[Quality] was selected as the Media Type setting.\n[Borderless] setting does "
                                         u"not support this media type.Borderless setting will be off.";
    const std::u16string question = u"[LEVEL3] was selected as the Print Quality setting.\nCurrent paper source does "
                                    u"not support this quality option. \nDo you change the paper source to [Rear Auto "
                                    u"Sheet Feeder] ?";
    const Case cases[] = {
        {"notice", false, false, kMessageOk, changed, 1, 130},
        {"borderless source", true, false, kMessageOk, borderlessOff, 1, 130},
        {"question answered OK", false, true, kMessageOk, question, 1, 130},
        {"question cancelled", false, true, kMessageCancel, question, 0, 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installModel([&](models::ModelData& model) {
            // The first roll (index 0) cannot print the fine mode; the matte label asks for the tear-off roll.
            printMode(model, 130, 2003)->u32(16, 0xFFFFFFFCu);
            mediaType(model, 2003)->u16(40, 257);
            matteLabelAtMiddleLevel(model);
            if (c.ask)
                printMode(model, 130, 2003)->u32(20, models::flags::kModeVariableDots | 8192);
            if (c.borderless) {
                // The first roll becomes the borderless use of the tear-off roll.
                model.table(3)[0].u32(8, 0x40000);
            }
        });
        std::vector<BYTE> in = defaults;
        std::vector<std::u16string> levels;
        std::u16string text;
        int sourceBefore = -1, modeBefore = -1;
        run(in, [&](HWND sheet, HWND page) {
            // The custom size makes the media controls usable.
            vkr::robot::selectText(item(page, 2156), u"Custom Size");
            CData* settings = pageObject(page)->pageState->settings;
            useMatteLabel(settings);
            SendMessageW(page, WM_USER, 0, 0);
            sourceBefore = settings->GetPaperSourceIndex();
            modeBefore = reinterpret_cast<const DriverDevMode*>(settings->GetDevMode())->pvModeId;
            levels = vkr::robot::items(item(page, 2193));
            std::thread notice = answerNotice(c.button, &text);
            vkr::robot::select(item(page, 2193), indexOfData(item(page, 2193), 3));
            notice.join();
            vkr::robot::click(item(sheet, IDOK));
        });
        ASSERT_EQ(sourceBefore, 0);
        ASSERT_EQ(modeBefore, 127);
        EXPECT_EQ(levels, (std::vector<std::u16string>{u"Speed", u"Quality (Mode1)", u"Quality (Mode2)"}));
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(pv(out)->pvPaperSourceIndex, c.source);
        EXPECT_EQ(pv(out)->pvModeId, c.mode);
        EXPECT_EQ(pv(out)->pvMediaTypeId, 2003);
    }
}

TEST_F(GeneralPageOnModel, AMediumTooShortForPaperHandlingAsksFirst) {
    addUserMedium(u"Short tag", 5, 500, 130); // 13 mm continuous paper
    for (int answer : {IDCANCEL, IDOK}) {
        SCOPED_TRACE(answer);
        vkr::robot::clearMessageBoxes();
        std::vector<BYTE> in = defaults;
        int selectedAfter = -1, shortIndex = -1;
        run(in, [&](HWND sheet, HWND page) {
            HWND combo = item(page, 2156);
            const auto names = vkr::robot::items(combo);
            shortIndex = int(std::find(names.begin(), names.end(), u"Short tag") - names.begin());
            ASSERT_LT(size_t(shortIndex), names.size());
            vkr::robot::answerNextMessageBox(answer);
            vkr::robot::select(combo, shortIndex);
            selectedAfter = vkr::robot::selection(combo);
            vkr::robot::click(item(sheet, IDOK));
        });
        const auto boxes = vkr::robot::messageBoxes();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes[0].text, u"The settings for paper handling after printing are limited because if the media "
                                 u"is too short, a paper jam could occur.");
        EXPECT_EQ(boxes[0].caption, u"Settings For Paper Handling After Print");
        EXPECT_EQ(boxes[0].type & (MB_ICONMASK | MB_TYPEMASK), UINT(MB_ICONINFORMATION | MB_OKCANCEL));
        if (answer == IDCANCEL) {
            EXPECT_NE(selectedAfter, shortIndex) << "the list shows the old medium again";
            EXPECT_EQ(pv(out)->pvPaperIndex, pv(defaults)->pvPaperIndex);
            EXPECT_EQ(pv(out)->dmPublic.dmPaperSize, pv(defaults)->dmPublic.dmPaperSize);
        } else {
            EXPECT_EQ(selectedAfter, shortIndex);
            EXPECT_NE(pv(out)->pvPaperIndex, pv(defaults)->pvPaperIndex);
        }
    }
}

// Deleting a media definition listed before the one in use moves the one in use up the list; the page
// finds it again by its id.
TEST_F(GeneralPageOnModel, TheMediumInUseIsFoundAgainAfterTheMediaDefinitions) {
    addUserMedium(u"First", 0, 800, 1000);
    addUserMedium(u"Second", 0, 600, 900);
    int idInUse = 0, papers = 0;
    std::u16string shownAfter;
    std::vector<BYTE> in = defaults;
    run(in, [&](HWND sheet, HWND page) {
        CData* settings = pageObject(page)->pageState->settings;
        vkr::robot::selectText(item(page, 2156), u"Second");
        idInUse = settings->GetPaperSize();
        settings->GetPaperSizeCount(&papers);
        std::thread definitions([&] {
            HWND dialog = vkr::robot::waitForDialog(4300);
            ASSERT_NE(dialog, nullptr);
            vkr::robot::answerNextMessageBox(IDOK);
            vkr::robot::select(item(dialog, 4301), 0);
            vkr::robot::click(item(dialog, 4504));
            vkr::robot::click(item(dialog, 4505));
        });
        vkr::robot::click(item(page, 2157));
        definitions.join();
        HWND combo = item(page, 2156);
        const auto names = vkr::robot::items(combo);
        const int selected = vkr::robot::selection(combo);
        if (selected >= 0 && size_t(selected) < names.size())
            shownAfter = names[size_t(selected)];
        vkr::robot::click(item(sheet, IDOK));
    });
    EXPECT_EQ(shownAfter, u"Second");
    EXPECT_EQ(pv(out)->dmPublic.dmPaperSize, idInUse);
    EXPECT_EQ(pv(out)->pvPaperIndex, papers) << "the first media definition now";
}

// With the model's double-sided unit (kind 2), a medium or favourite that cannot take it switches
// double-sided printing off.
TEST_F(GeneralPageOnModel, MediaThatCannotTakeDuplexSwitchItOff) {
    installModel([](models::ModelData& model) {
        model.dataHeader.u32(cfgfmt::kDhFlagsD, model.dataHeader.s32(cfgfmt::kDhFlagsD) | 4);
        // The first roll takes the double-sided unit.
        model.table(3)[0].u32(8, model.table(3)[0].s32(8) | 0x100000);
        matteLabelAtMiddleLevel(model);
        // Media definitions take the custom size's flags: no double-sided kind 2.
        model.table(1)[0].u32(20, model.table(1)[0].s32(20) | 16);
        mediaType(model, 2003)->u32(8, mediaType(model, 2003)->s32(8) | 512 | 1024);
    });
    addUserMedium(u"Single sided", 0, 800, 1000);
    {
        // The printer reports its double-sided unit.
        CData* settings = CData::Create(nullptr, printer, nullptr, nullptr, 0);
        ASSERT_NE(settings, nullptr);
        settings->SetDuplexInfo(1);
        CData::Release(settings);
    }
    std::vector<BYTE> in = defaults;
    int kindShown = -1;
    run(in, [&](HWND sheet, HWND page) {
        // Double-sided printing comes from the Options page.
        CData* settings = pageObject(page)->pageState->settings;
        settings->SetDuplexKind(2);
        SendMessageW(page, WM_USER, 0, 0);
        kindShown = settings->GetDuplexKind();
        vkr::robot::selectText(item(page, 2156), u"Single sided");
        vkr::robot::click(item(sheet, IDOK));
    });
    ASSERT_EQ(kindShown, 2);
    const auto boxes = vkr::robot::messageBoxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, u"The selected media does not support double-sided printing with this paper "
                                 u"source. Double-sided printing will be turned off.");
    EXPECT_EQ(boxes.back().caption, u"Labels");
    EXPECT_EQ(pv(out)->dmPublic.dmDuplex, 1);
    EXPECT_EQ(pv(out)->pvFlags964 & 36, 0u);

    // A favourite on the matte label, which takes neither kind, saved double-sided with its options.
    CData* settings = CData::Create(nullptr, printer, nullptr, nullptr, 0);
    ASSERT_NE(settings, nullptr);
    useMatteLabel(settings);
    FavoriteRecord record{};
    std::memcpy(&record.devMode, settings->GetDevMode(), sizeof record.devMode);
    record.devMode.dmPublic.dmDuplex = 2;
    record.devMode.pvFlags964 = 1 | 4 | 64;
    record.devMode.pvSettingSource = 2;
    DWORD id = 0;
    ASSERT_EQ(settings->AddFavorite(u"Matte both sides", u"", &record, &id, 0), CUcf::kAddStored);
    CData::Release(settings);
    run(in, [&](HWND sheet, HWND page) {
        pageObject(page)->pageState->settings->SetDuplexKind(2);
        vkr::robot::selectText(item(page, 2118), u"Matte both sides");
        vkr::robot::click(item(sheet, IDOK));
    });
    EXPECT_EQ(pv(out)->pvMediaTypeId, 2003);
    EXPECT_EQ(pv(out)->dmPublic.dmDuplex, 1);
    EXPECT_EQ(pv(out)->pvFlags964 & (1 | 4 | 32 | 64), 0u);
}

} // namespace
