// The General page driven in the document sheet as a user does.
#include "pages/c_prop_main.h"
#include "ui_fixture.h"

#include "dev_mode_record.h"
#include "vkr/robot.h"

#include <winddiui.h>

#include <cstring>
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
    EXPECT_EQ(shortList, (std::vector<std::u16string>{u"Feed to Peel Position", u"Feed to Cut Position"}));
    EXPECT_EQ(shortChoice, 2000);
    EXPECT_EQ(longList.size(), 5u);
    EXPECT_EQ(pv(out)->dmPublic.dmPaperLength, 150);
    EXPECT_EQ(pv(out)->pvFlags488, 128u) << "the first no-auto-cut entry alone";
}

// PSN_SETACTIVE sets the too-short flag from the length in 0.1 mm; a size change judges it in the
// display unit, where 149 (0.1 mm) is long enough in inches.
TEST_F(GeneralPage, TheTooShortFlagFollowsTheMediaLength) {
    struct Case {
        int metric;
        int length;
        int shown;       // after the page is shown
        int afterArrow;  // after an arrow of the length's up-down
    };
    for (const Case& c : {Case{1, 149, 1, 1}, Case{1, 150, 0, 0}, Case{0, 149, 1, 0}}) {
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
            vkr::robot::click(item(sheet, IDCANCEL));
        });
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(afterArrow, c.afterArrow);
        EXPECT_EQ(list.size(), c.afterArrow ? 2u : 5u);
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
    const std::vector<std::u16string> all{u"Cut Every Page", u"Cut After Last Page", u"Cut at Specified Pages",
                                          u"Feed to Peel Position", u"Feed to Cut Position"};
    const Case cases[] = {
        {5, 256 | 32, {u"Cut After Last Page", u"Feed to Cut Position"}, 2, true},
        {6, 256, {u"Cut After Last Page", u"Feed to Cut Position"}, 3, false},
        {1, 256, {u"Cut After Last Page", u"Feed to Peel Position", u"Feed to Cut Position"}, 3, false},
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
        if (!c.savingShown)
            EXPECT_EQ(pv(out)->pvMediaFlags & 32, 0u) << "media saving off";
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

TEST_F(GeneralPage, QualityLevelsAndTheVersionAreShown) {
    std::vector<std::u16string> levels;
    std::u16string version, advanced;
    run(defaults, [&](HWND sheet, HWND page) {
        levels = vkr::robot::items(item(page, 2193));
        version = vkr::robot::text(item(page, 2151));
        advanced = vkr::robot::text(item(page, 2114));
        vkr::robot::click(item(sheet, IDCANCEL));
    });
    EXPECT_EQ(levels, (std::vector<std::u16string>{u"Speed", u"Quality (Mode1)"}));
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
