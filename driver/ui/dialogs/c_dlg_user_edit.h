// The media edit dialog (4507): one user-defined medium, new or existing, with its name, size, form,
// media saving, coating, quality, paper handling after print and cut interval, and the advanced colour
// dialog (5199) for its colour settings. OK stores the medium in the user media list.
#pragma once

#include "pages/c_com_dlg.h"
#include "pages/c_com_prop_sheet.h"

#include <string>
#include <vector>

class COXComboBox;
class CUserSettingsCtrl;

// The medium being edited, shared with the advanced colour dialog through the page state. Sizes are in
// the display unit: 0.1 mm with millimetres, 0.01 inch with inches.
class CUserEditState final : public CCtrlGroup {
public:
    CUserEditState(HWND dialog, PageState* state);

    WCHAR name[64] = {};
    int16_t editedIndex = -1;
    int32_t sameNameIndex = -1;
    int32_t width = 0, length = 0;
    int32_t okAllowed = 0;
    int16_t saving = 2;         // 0 lower margin, 1 lower and upper margins, 2 no saving
    int16_t form = 0;           // 0, 1, 3, 5 or 6
    int32_t coating = 0;        // media type id
    int32_t quality = 2;        // 2 speed, 3 quality mode 1, 4 quality mode 2
    int32_t paperHandling = 0;  // 0-2 automatic cut kinds, 2000 on the feed kinds
    int16_t cutInterval = 1;
    int32_t lengthWarning = 0;  // set while the length is too short for automatic cutting
    int16_t printModeIndex = 0;
    int16_t colorDefaultsPending = 0;
    int32_t colorMode = 14;
    int32_t gamma = 220;
    int32_t inkProfile = 0;
    int32_t brightness = 0;
    int32_t colorInkDensity = 100, blackInkDensity = 100;
    int32_t colorCorrectionOff = 0;
    int32_t bidirectional = 1, bandingReduction = 1;
    CUserSettingsCtrl* settingsGroup = nullptr;
};

class CUserNameCtrl final : public CCtrlGroup {
public:
    CUserNameCtrl(HWND dialog, PageState* state, CUserEditState* edit);
    void Refresh();
    void OnChange();

    int nameEditId = 4513;
    CUserEditState* edit;
    int nameChanged = 0;
};

// Limits of the size in the display unit.
struct UserSizeLimits {
    int minimum[2], maximum[2];
};

class CUserSettingsCtrl final : public CCtrlGroup {
public:
    CUserSettingsCtrl(HWND dialog, PageState* state, CUserEditState* edit);
    ~CUserSettingsCtrl();
    void Load();
    void Refresh();
    bool Command(int id, int code);
    void OnSpin(int upDownId);
    void Draw(const DRAWITEMSTRUCT* item);
    // The length check; `warn` shows the message when the length becomes too short for automatic cutting.
    void CheckLength(bool warn);
    bool Metric();
    UserSizeLimits Limits();
    void Clamp();

    CUserEditState* edit;
    COXComboBox *savingCombo = nullptr, *formCombo = nullptr, *coatingCombo = nullptr, *qualityCombo = nullptr,
                *handlingCombo = nullptr;
    int pictureId = 4548;
    int bitmap = 24500, highlight = 0, drawnBitmap = 0, drawnHighlight = 0;
    int skipSizeRefresh = 0;

private:
    void refreshSizes();
    void fillSaving();
    void fillForms();
    void fillCoatings();
    void fillQualities();
    void fillPaperHandling();
    void showCutInterval();
    void findPrintMode();
    void readSizeEdits();
    int defaultQuality(int coating);
    int writing_ = 0;
};

class CDlgUserEdit final : public CComDlg {
public:
    ~CDlgUserEdit();
    void OnInitDialog(HWND window, PageState* state) override;
    void OnOK() override;
    bool Command(WPARAM wp, LPARAM lp);
    bool Message(UINT message, WPARAM wp, LPARAM lp, INT_PTR* answer);
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp);

    // Whether no model medium and no user medium has the name; OK allowed follows as the name check says.
    static bool IsNameFree(CData* settings, COXRes* resources, const std::u16string& name, int32_t* okAllowed);
    // The user medium with this exact name, -1 when none.
    static int FindUserMediumByName(CData* settings, const std::u16string& name);
    // Whether a model media type carries the name, trailing blanks of the name left out.
    static bool IsModelMediaName(CData* settings, COXRes* resources, std::u16string name);

    CUserEditState* edit = nullptr;
    CUserNameCtrl* nameGroup = nullptr;
    CUserSettingsCtrl* settingsGroup = nullptr;

private:
    void refresh();
    bool check();
    void save();
    int message(int textId, int captionId, UINT buttons);
    bool ready_ = false;
};
