// A utility dialog run through the runner as the driver's utility page runs it, on the installed
// printer's settings with the English texts, the UI robot playing the user on a thread of its own.
#pragma once

#include "pages/tests/ui_fixture.h"
#include "pages/utility/util_common.h"
#include "utility/utility_dialogs.h"
#include "vkr/robot.h"

#include <functional>
#include <memory>
#include <thread>

template <int kTemplate> class RunnerDialogTest : public UiSettings {
protected:
    void SetUp() override {
        UiSettings::SetUp();
        bindEnglish();
        res = std::make_unique<UtilCommon::CUtilRes>(resources);
    }
    void TearDown() override {
        res.reset();
        UiSettings::TearDown();
    }
    // The dialog's result; user plays it once it shows.
    INT_PTR run(const std::function<void(HWND)>& user) {
        std::thread robot([&] {
            HWND dialog = vkr::robot::waitForDialog(kTemplate);
            ASSERT_NE(dialog, nullptr);
            user(dialog);
        });
        const INT_PTR result = UtilCommon::RunUtilityDialog(kTemplate, nullptr, res.get(), &state);
        robot.join();
        return result;
    }

    std::unique_ptr<UtilCommon::CUtilRes> res;
};
