// The favourite save and delete dialog driven as a user does: names, overwrite, the full list, delete.
#include "dialogs/c_dlg_save.h"
#include "entry/c_ox_res.h"
#include "pages/tests/ui_fixture.h"
#include "vkr/robot.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

using vkr::robot::item;

class SaveDialog : public UiSettings {
protected:
    void SetUp() override {
        UiSettings::SetUp();
        bindEnglish();
    }
    INT_PTR run(const std::function<void(HWND)>& user) {
        std::thread robot([&] {
            HWND dialog = vkr::robot::waitForDialog(kFavoriteDialogTemplate);
            ASSERT_NE(dialog, nullptr);
            user(dialog);
        });
        const INT_PTR result =
            resources->DialogBoxParamW(kFavoriteDialogTemplate, nullptr, CDlgSave::DialogProc, LPARAM(&state));
        robot.join();
        return result;
    }
    int store(const WCHAR* name) {
        FavoriteRecord record{};
        std::memcpy(&record.devMode, settings->GetDevMode(), sizeof record.devMode);
        record.devMode.pvSettingSource = 2;
        DWORD id = 0;
        EXPECT_EQ(settings->AddFavorite(name, u"", &record, &id, 0), CUcf::kAddStored);
        return settings->FindFavoriteByName(name);
    }
    uint32_t favouriteInUse() {
        uint32_t id = 0;
        std::memcpy(&id, reinterpret_cast<const BYTE*>(settings->GetDevMode()) + 1024, sizeof id);
        return id;
    }
};

TEST_F(SaveDialog, ANewNameIsCutAndAdded) {
    const std::u16string forty(40, u'n');
    std::u16string shown, button;
    const INT_PTR result = run([&](HWND d) {
        EXPECT_FALSE(vkr::robot::enabled(item(d, 5410)));
        vkr::robot::type(item(d, 5404), forty);
        shown = vkr::robot::text(item(d, 5404));
        button = vkr::robot::text(item(d, 5410));
        vkr::robot::type(item(d, 5406), u"for the warehouse");
        vkr::robot::click(item(d, 5410));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(shown, forty.substr(0, 31));
    EXPECT_EQ(button, u"&Add");
    const int n = settings->FindFavoriteByName(forty.substr(0, 31).c_str());
    ASSERT_GE(n, 0);
    WCHAR comment[256] = {};
    settings->GetFavoriteComment(WORD(n), comment, 256);
    EXPECT_EQ(std::u16string(comment), u"for the warehouse");
    EXPECT_NE(favouriteInUse(), 0u);
    EXPECT_EQ(settings->GetSettingsOrigin(), 2);
}

TEST_F(SaveDialog, AnExistingNameAsksBeforeOverwriting) {
    store(u"Boxes");
    std::u16string button;
    bool openAfterCancel = false;
    vkr::robot::answerNextMessageBox(IDCANCEL);
    const INT_PTR result = run([&](HWND d) {
        vkr::robot::type(item(d, 5404), u"Boxes");
        button = vkr::robot::text(item(d, 5410));
        vkr::robot::click(item(d, 5410));
        openAfterCancel = IsWindow(d) && vkr::robot::visible(d);
        vkr::robot::click(item(d, 5412));
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(button, u"S&ave");
    EXPECT_TRUE(openAfterCancel);
    const auto boxes = vkr::robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Save As...");
    EXPECT_EQ(boxes[0].text, u"Do you want to overwrite the previous setting?");
    EXPECT_EQ(favouriteInUse(), 0u);
}

TEST_F(SaveDialog, AFullListShowsTheMaximum) {
    int maximum = 0, predefined = 0, count = 0;
    settings->GetMaxFavorites(&maximum);
    settings->GetSystemFavoriteCount(&predefined);
    settings->GetFavoriteCount(&count);
    ASSERT_GT(maximum, 0);
    for (int i = count - predefined; i < maximum; ++i)
        store((u"F" + vkr::toUtf16(std::to_string(i))).c_str());
    bool open = false;
    const INT_PTR result = run([&](HWND d) {
        vkr::robot::type(item(d, 5404), u"One more");
        vkr::robot::click(item(d, 5410));
        open = IsWindow(d) && vkr::robot::visible(d);
        vkr::robot::click(item(d, 5412));
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(open);
    const auto boxes = vkr::robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"The maximum number of settings is " + vkr::toUtf16(std::to_string(maximum)) + u".");
    EXPECT_LT(settings->FindFavoriteByName(u"One more"), 0);
}

TEST_F(SaveDialog, DeleteRemovesTheChosenFavourite) {
    store(u"A");
    store(u"B");
    std::u16string picked;
    vkr::robot::answerNextMessageBox(IDOK);
    const INT_PTR result = run([&](HWND d) {
        EXPECT_TRUE(vkr::robot::selectText(item(d, 5402), u"B"));
        picked = vkr::robot::text(item(d, 5404));
        vkr::robot::click(item(d, 5411));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(picked, u"B");
    EXPECT_LT(settings->FindFavoriteByName(u"B"), 0);
    EXPECT_GE(settings->FindFavoriteByName(u"A"), 0);
}

TEST_F(SaveDialog, ListAndPredefinedEntries) {
    store(u"A");
    store(u"B");
    store(u"C");
    std::vector<std::u16string> lines;
    bool deleteForPredefined = true, saveForPredefined = true, saveForCurrent = true;
    std::u16string date;
    run([&](HWND d) {
        lines = vkr::robot::items(item(d, 5402));
        vkr::robot::type(item(d, 5404), u"Current Settings");
        saveForCurrent = vkr::robot::enabled(item(d, 5410));
        vkr::robot::type(item(d, 5404), u"Default Settings");
        deleteForPredefined = vkr::robot::enabled(item(d, 5411));
        saveForPredefined = vkr::robot::enabled(item(d, 5410));
        vkr::robot::type(item(d, 5404), u"A");
        date = vkr::robot::text(item(d, 5408));
        vkr::robot::click(item(d, 5412));
    });
    // The stored order reversed.
    int count = 0;
    settings->GetFavoriteCount(&count);
    ASSERT_EQ(int(lines.size()), count);
    for (int i = 0; i < count; ++i) {
        WCHAR name[256] = {};
        settings->GetFavoriteName(WORD(count - 1 - i), name, 256);
        EXPECT_EQ(lines[size_t(i)], name) << i;
    }
    EXPECT_FALSE(saveForCurrent);
    if (settings->FindFavoriteByName(u"Default Settings") >= 0) {
        EXPECT_FALSE(deleteForPredefined);
        EXPECT_FALSE(saveForPredefined);
    }
    EXPECT_FALSE(date.empty());
}

TEST_F(SaveDialog, UpAndDownStopAtThePredefinedEntries) {
    store(u"A");
    store(u"B");
    store(u"C");
    int predefined = 0;
    settings->GetSystemFavoriteCount(&predefined);
    const size_t first = size_t(predefined);
    bool upForTop = true, downForTop = false, upForBottom = false, downForBottom = true;
    bool upForPredefined = true, downForPredefined = true;
    std::vector<std::u16string> before, after;
    run([&](HWND d) {
        before = vkr::robot::items(item(d, 5402));
        ASSERT_GE(before.size(), first + 3);
        vkr::robot::type(item(d, 5404), before[first]);
        upForTop = vkr::robot::enabled(item(d, 5414));
        downForTop = vkr::robot::enabled(item(d, 5415));
        vkr::robot::type(item(d, 5404), before.back());
        upForBottom = vkr::robot::enabled(item(d, 5414));
        downForBottom = vkr::robot::enabled(item(d, 5415));
        if (predefined > 0) {
            vkr::robot::select(item(d, 5402), 0);
            upForPredefined = vkr::robot::enabled(item(d, 5414));
            downForPredefined = vkr::robot::enabled(item(d, 5415));
        }
        vkr::robot::type(item(d, 5404), before[first]);
        vkr::robot::click(item(d, 5415));
        after = vkr::robot::items(item(d, 5402));
        vkr::robot::click(item(d, 5412));
    });
    ASSERT_GE(before.size(), first + 3);
    EXPECT_FALSE(upForTop);
    EXPECT_TRUE(downForTop);
    EXPECT_TRUE(upForBottom);
    EXPECT_FALSE(downForBottom);
    if (predefined > 0) {
        EXPECT_FALSE(upForPredefined);
        EXPECT_FALSE(downForPredefined);
    }
    // Down swaps the top user favourite with the one below it; the move is saved, so Cancel keeps it.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[first], before[first + 1]);
    EXPECT_EQ(after[first + 1], before[first]);
    int count = 0;
    settings->GetFavoriteCount(&count);
    WCHAR name[256] = {};
    settings->GetFavoriteName(WORD(count - 2 - predefined), name, 256);
    EXPECT_EQ(std::u16string(name), before[first]);
}

} // namespace
