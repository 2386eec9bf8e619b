// The utility dialogs over a model image of the test's own: the settings object, the resource holder and
// the page state a dialog of the runner gets.
#pragma once

#include "utility_dialogs.h"

#include "driver_dev_mode.h"
#include "model_data.h"
#include "model_image_settings.h"
#include "pages/tests/ui_fixture.h"

#include <memory>
#include <vector>

class ModelDialogFixture : public UiModules {
protected:
    void TearDown() override {
        res.reset();
        resources.reset();
        settings.reset();
        UiModules::TearDown();
    }
    void bindModel(const models::ModelData& model, HANDLE queue, const char16_t* queueName) {
        block = driverDevMode();
        settings =
            std::make_unique<ModelImageSettings>(block.data(), queue, models::layOut(model), queueName);
        ASSERT_TRUE(settings->IsValid());
        resources = std::make_unique<COXRes>(queueName, driverName.c_str(), queue);
        state.settings = settings.get();
        state.resources = resources.get();
        res = std::make_unique<UtilCommon::CUtilRes>(resources.get());
    }
    std::vector<uint8_t> block;
    std::unique_ptr<ModelImageSettings> settings;
    std::unique_ptr<COXRes> resources;
    std::unique_ptr<UtilCommon::CUtilRes> res;
    PageState state{};
};
