// The fixture of the media definition tests: the installed English texts, no medium selected, and the
// user media list as the tests fill and read it.
#pragma once

#include "dialogs/media_settings_convert.h"
#include "pages/tests/ui_fixture.h"
#include "vkr/robot.h"

#include <string>
#include <vector>

class UserMediaFixture : public UiSettings {
protected:
    void SetUp() override {
        UiSettings::SetUp();
        bindEnglish();
        state.selectedUserMedia = -1;
    }
    // A matte label of 101.6 by 50.8 mm, fed to the peel-off position.
    static MediaSettingRecord medium(const std::u16string& name, int coating = 2003, int width = 1016) {
        MediaSettingRecord r;
        r.name = name;
        r.form = 1;
        r.coating = int16_t(coating);
        r.width = int16_t(width);
        r.length = 508;
        r.paperHandling = 256;
        r.saving = 0;
        r.quality = 1;
        r.colorManagement = 0;
        r.mode = 1;
        r.gamma = 18;
        r.inkProfileAndBrightness = 0;
        r.bidirectional = 1;
        r.bandingReduction = 0;
        return r;
    }
    void add(const MediaSettingRecord& r) { ASSERT_EQ(MediaSettingToUserMedia(settings, r, r.name.c_str()), 0); }
    void add(const std::u16string& name) { add(medium(name)); }
    int count() {
        int n = 0;
        settings->GetUserMediaCount(&n);
        return n;
    }
    int idOf(int position) {
        int id = 0;
        settings->GetUserMediaId(WORD(position), &id);
        return id;
    }
    int maximum() {
        int n = 0;
        settings->GetMaxUserMedia(&n);
        return n;
    }
    static std::vector<std::u16string> texts() {
        std::vector<std::u16string> out;
        for (const auto& box : vkr::robot::messageBoxes())
            out.push_back(box.text);
        return out;
    }
};
