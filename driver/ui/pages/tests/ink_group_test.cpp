// The ink level group on a page of its own controls, over a model that shows one bar per ink, with the
// printer's status answered by a status helper double through the printer's registry values.
#include "pages/ink/ink_level_group.h"
#include "ui_fixture.h"

#include "config/c_reg.h"
#include "config/c_status_reader.h"
#include "driver_dev_mode.h"
#include "binary_reply.h"
#include "model_data.h"
#include "model_image_settings.h"

#include "vkr/clock.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<BYTE>;

// The "@BDC ST2" reply: status 0 with the error value, the levels of slots 1 to 4 (a byte each, or a
// state letter), the low-ink warnings and status field 36.
Bytes reply(BYTE error, const Bytes& levels, const Bytes& warnings = {}, const Bytes& field36 = {}) {
    Bytes records = {1, 1, 0, 2, 1, error};
    if (!warnings.empty()) {
        records.push_back(4);
        records.push_back(BYTE(warnings.size()));
        records.insert(records.end(), warnings.begin(), warnings.end());
    }
    records.push_back(15);
    records.push_back(BYTE(1 + 3 * levels.size()));
    records.push_back(3);
    for (size_t i = 0; i < levels.size(); ++i) {
        records.insert(records.end(), {0, BYTE(i + 1), levels[i]});
    }
    if (!field36.empty()) {
        records.push_back(36);
        records.push_back(BYTE(field36.size()));
        records.insert(records.end(), field36.begin(), field36.end());
    }
    return binaryReply(records);
}

class InkGroup : public UiModules {
protected:
    void SetUp() override {
        UiModules::SetUp();
        machine.setSetting("langid", "0x0409");
        const fs::path out = vkr::testing::outDir();
        for (const char* name : {"Wlninfo.so", "StatusFake2.so", "ink_helper_fake"})
            fs::copy_file(out / name, driverFolder() / name, fs::copy_options::overwrite_existing);
        machine.setSetting("wlx_status_library", "StatusFake2.dll");
        machine.setSetting("wlx_status_program", "ink_helper_fake.exe");
        ASSERT_EQ(reg.Attach(printerName.c_str(), driverName.c_str(), printer), 1);
        // The VK-R2200 with one bar per ink (ink-count field 0x200).
        models::ModelData model = models::buildModel(models::vkR2200());
        model.dataHeader.u32(cfgfmt::kDhInkCount, 4 | 0x200);
        block = driverDevMode();
        settings = std::make_unique<ModelImageSettings>(block.data(), printer, models::layOut(model));
        ASSERT_TRUE(settings->IsValid());
        resources = std::make_unique<COXRes>(printerName.c_str(), driverName.c_str(), printer);
        state.settings = settings.get();
        state.resources = resources.get();
    }
    void TearDown() override {
        if (page)
            DestroyWindow(page);
        group.reset();
        UiModules::TearDown();
    }
    static LRESULT CALLBACK pageProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
        auto* g = reinterpret_cast<CInkLevelGroup*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (g && message == WM_TIMER) {
            g->Timer(wp);
            return 0;
        }
        if (g && message == WM_DRAWITEM) {
            g->Draw(reinterpret_cast<DRAWITEMSTRUCT*>(lp));
            return TRUE;
        }
        return DefWindowProcW(window, message, wp, lp);
    }
    // The page with the General page's ink controls: the group box, four bars and labels, Refresh.
    void open() {
        WNDCLASSW plain{};
        plain.lpfnWndProc = pageProc;
        plain.lpszClassName = u"InkGroupPage";
        RegisterClassW(&plain);
        page = CreateWindowExW(0, u"InkGroupPage", u"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 200, nullptr, nullptr,
                               nullptr, nullptr);
        auto control = [this](const char16_t* cls, DWORD style, int id, int x, int y, int w, int h) {
            CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE | style, x, y, w, h, page,
                            reinterpret_cast<HMENU>(intptr_t(id)), nullptr, nullptr);
        };
        control(u"Button", BS_GROUPBOX, kInkGroupBox, 10, 10, 300, 150);
        for (int i = 0; i < 4; ++i) {
            control(u"Button", BS_OWNERDRAW, kInkFirstBar + i, 20 + 30 * i, 30, 20, 90);
            control(u"Static", 0, kInkFirstLabel + i, 20 + 30 * i, 125, 20, 12);
        }
        control(u"Button", 0, kInkRefresh, 230, 130, 70, 20);
        group = std::make_unique<CInkLevelGroup>();
        SetWindowLongPtrW(page, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(group.get()));
        group->Create(page, &state);
    }
    void setState(DWORD value) { ASSERT_EQ(reg.SetById(113, &value, sizeof value, 0), ERROR_SUCCESS); }
    DWORD requestState() {
        DWORD value = 0, size = sizeof value;
        return reg.GetById(113, &value, &size, 0) == ERROR_SUCCESS ? value : DWORD(-1);
    }
    // What the helper answers when it is started next.
    void helperAnswers(const Bytes& bytes) {
        const fs::path file = machine.root() / "helper-reply.bin";
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        machine.setSetting("ink_helper", file.string());
    }
    // A reply as the helper leaves it: stored, stamped now, state 2 (ready).
    void storeReply(const Bytes& bytes) {
        ASSERT_EQ(reg.SetById(102, bytes.data(), DWORD(bytes.size()), 0), ERROR_SUCCESS);
        SYSTEMTIME t;
        GetLocalTime(&t);
        const WORD words[8] = {t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
        ASSERT_EQ(reg.SetById(101, words, sizeof words, 0), ERROR_SUCCESS);
        setState(2);
    }
    // Runs the page's messages until `done` holds; false when it did not within the process clock's 10 s
    // (or, in virtual time, as the clock is advanced by `step`).
    bool pumpUntil(const std::function<bool()>& done, uint64_t step = 0) {
        const uint64_t end = vkr::clock::nowMs() + 10000 + step * 100;
        while (!done()) {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&m);
            if (vkr::clock::nowMs() > end)
                return done();
            if (step)
                vkr::clock::advance(step);
            else
                Sleep(1);
        }
        return true;
    }
    const InkBarRecord& bar(int i) { return *group->Meter()->Bar(i); }
    std::vector<int> states() {
        std::vector<int> out;
        for (int i = 0; i < 4; ++i)
            out.push_back(bar(i).state);
        return out;
    }

    std::vector<uint8_t> block;
    std::unique_ptr<ModelImageSettings> settings;
    std::unique_ptr<COXRes> resources;
    PageState state{};
    CReg reg;
    HWND page = nullptr;
    std::unique_ptr<CInkLevelGroup> group;
};

TEST(InkBarSpacing, BarsWidenByAFifthOnlyWhenEveryGapKeepsAPixel) {
    const struct {
        int right, width, gap;
    } cases[] = {
        {110, 24, 2}, {101, 24, 1}, {100, 20, 4}, {80, 20, 0}, {60, 20, -4},
    };
    for (const auto& c : cases) {
        const InkBarSpacing s = ComputeInkBarSpacing(0, c.right, 20, 4);
        EXPECT_EQ(s.width, c.width) << c.right;
        EXPECT_EQ(s.gap, c.gap) << c.right;
    }
}

TEST_F(InkGroup, AFreshReplyWithoutWarningsShowsAtOnceWithoutTheHelper) {
    storeReply(reply(0, {80, 60, 40, 20}));
    open();
    ASSERT_EQ(group->LayoutMode(), 0);
    ASSERT_EQ(group->SlotCount(), 4);
    EXPECT_EQ(states(), (std::vector<int>{14, 14, 14, 14}));
    EXPECT_EQ(bar(2).levels[2], 40);
    EXPECT_EQ(requestState(), 2u) << "no helper was started";
    WCHAR label[16] = {};
    GetWindowTextW(GetDlgItem(page, kInkFirstLabel + 1), label, 16);
    EXPECT_EQ(std::u16string(label), u"C");
    // Four 20-pixel bars across the 215 pixels up to Refresh are made a fifth wider.
    RECT r{};
    GetWindowRect(GetDlgItem(page, kInkFirstBar), &r);
    EXPECT_EQ(r.right - r.left, 24);

    // Refresh starts the helper again; its next reply is shown.
    helperAnswers(reply(0, {70, 60, 40, 10}));
    group->Refresh();
    EXPECT_TRUE(pumpUntil([&] { return bar(3).levels[3] == 10; }));
    EXPECT_EQ(bar(0).levels[0], 70);
}

TEST_F(InkGroup, AnEmptySlotAndALowOneAfterTheHelperAnswers) {
    // Error 5 with level 0 marks slot 2 empty; warning 0x10 marks slot 1 low. Either starts the helper.
    storeReply(reply(5, {30, 0, 40, 50}, {0x10}));
    helperAnswers(reply(5, {30, 0, 40, 50}, {0x10}));
    open();
    ASSERT_TRUE(pumpUntil([&] { return bar(1).state != kInkBarConfigure; }));
    EXPECT_EQ(states(), (std::vector<int>{15, 16, 14, 14}));
    EXPECT_EQ(bar(0).captionFlag, 0);
}

TEST_F(InkGroup, FieldThirtySixShowsLevelsOnlyInTheListedCountries) {
    machine.setSetting("geoid", "122");
    const Bytes marked = reply(0, {30, 20, 40, 50}, {}, {0x02});
    const char16_t* const lists[] = {u"94,122", u"94", nullptr};
    for (const char16_t* list : lists) {
        SCOPED_TRACE(list ? vkr::toUtf8(list) : "none");
        ASSERT_TRUE(WritePrivateProfileStringW(u"Utility", u"InkLevel", list, dataFile.c_str()));
        storeReply(marked);
        open();
        const bool listed = list && std::u16string(list) == u"94,122";
        EXPECT_EQ(bar(1).state, listed ? kInkBarLevels : kInkBarMarked);
        EXPECT_EQ(bar(1).levels[1], listed ? 20 : 0);
        EXPECT_EQ(bar(0).state, kInkBarLevels);
        DestroyWindow(page);
        page = nullptr;
        group.reset();
    }
}

TEST_F(InkGroup, AHelperThatFailsOrDiesEndsInNoData) {
    // The helper program is missing, or reports a failed query: the next tick shows no data.
    for (const char* program : {"missing.exe", "ink_helper_fake.exe"}) {
        machine.setSetting("wlx_status_program", program);
        machine.setSetting("ink_helper", "fail");
        open();
        ASSERT_NE(group->Reader(), nullptr);
        EXPECT_TRUE(pumpUntil([&] { return bar(0).state == kInkBarMarked; })) << program;
        EXPECT_EQ(requestState(), 1u);
        DestroyWindow(page);
        page = nullptr;
        group.reset();
    }

    // The helper starts and dies without an answer: polling gives up after 30 s on the process clock.
    machine.setSetting("ink_helper", "die");
    vkr::clock::setVirtual(true);
    open();
    const bool ended = pumpUntil([&] { return bar(0).state == kInkBarMarked; }, 500);
    vkr::clock::setVirtual(false);
    EXPECT_TRUE(ended);
    EXPECT_EQ(states(), (std::vector<int>{18, 18, 18, 18}));
    EXPECT_EQ(bar(2).markOn, 0);
}

TEST_F(InkGroup, DisplayFlagEightHidesTheGroupAndRefreshDoesNothing) {
    storeReply(reply(0, {80, 60, 40, 20}));
    asDevMode(block)->pvFlags292 |= 8;
    open();
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, kInkGroupBox)));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, kInkFirstBar + 3)));
    EXPECT_EQ(group->Reader(), nullptr);
    setState(2);
    group->Refresh();
    EXPECT_EQ(requestState(), 2u);
    EXPECT_EQ(bar(0).state, 0);
}

} // namespace
