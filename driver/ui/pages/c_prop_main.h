// The General page (900) and its control groups: favourites, the media definition (name, size, form,
// saving, coating type), print quality, paper handling after print, notification, print preview, and
// the buttons that open the colour management dialog and the current-settings window.
#pragma once

#include "c_com_prop_sheet.h"
#include "c_ux_theme.h"
#include "ink/ink_level_group.h"

#include <string>
#include <vector>

inline constexpr int kGeneralPageTemplate = 900;

// One entry of a list a group keeps in a combo box: its item data and its text.
struct ComboEntry {
    int value;
    std::u16string text;
};

// A text of the language module; empty when the module or the string is missing.
std::u16string LoadUiText(COXRes* resources, int id);
// Keeps the entries of the combo box when they equal `wanted` (by item data, or by text when `byText`)
// and `force` is false; otherwise empties it and appends every entry. Then selects `selected` by item
// data. True when the list was rebuilt.
bool SyncComboList(COXComboBox* combo, const std::vector<ComboEntry>& wanted, int selected, bool byText,
                   bool force = false);
// The model's media forms (item data the form code) and media saving entries (item data the index),
// each with its text, as the General page and the media edit dialog list them.
std::vector<ComboEntry> MediaFormEntries(CData* settings, COXRes* resources);
std::vector<ComboEntry> MediaSavingEntries(CData* settings, COXRes* resources);
// The string id of the quality name of a print mode (1400 "Draft" onwards), by the quality kind of the
// settings' colour kind and the high-speed print flag; 0 when the model has no name for it.
int GetQualityTextId(CData* settings, WORD printMode);
// The procedure of the colour management, media definition and size reduction dialogs until they have
// classes: without a template RunSubDialog answers -1 and the page goes on; with one it closes cancelled.
INT_PTR CALLBACK PendingDialogProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp);
// "Version", a space and the driver version of the driver data file, into the control.
void VersionLabel(HWND dialog, int controlId, PageState* state);

// A group of the page: it fills its controls on creation and on every refresh, turns a command into a
// change of the settings (1: the page refreshes), and disables its controls on a read-only sheet.
class CPageGroup : public CCtrlGroup {
public:
    virtual ~CPageGroup() = default;
    virtual void Fill() {}
    virtual int Command(int controlId, int code) {
        (void)controlId;
        (void)code;
        return 0;
    }
    virtual void Disable() {}

protected:
    void enable(int id, bool on);
    void show(int id, bool on);
    // The paper code of the current media: a model paper size's id, or 256 for a media definition.
    int currentPaperCode();
    // The duplex warning (2277 for duplex kind 2, else 2278), then the option bits cleared and duplex off.
    void switchDuplexOff(DWORD optionBits);
    // Whether the paper source cannot print the print mode.
    bool sourceRefusesMode(WORD printMode, int source);
    // The name of a paper source, and the word that names its borderless use.
    std::u16string sourceName(int source);
    std::u16string borderlessName(int source);
    // The non-borderless counterpart of a borderless source when it can print the mode, else -1.
    int borderlessCounterpart(WORD printMode, int source);
    // Notice kind 3 that `selected` moved the paper source from `from` to `to`: the borderless use
    // switched off (2273) or another source chosen (2270).
    void showSourceMoved(const std::u16string& selected, int from, int to, bool borderless);
};

// A group around one themed combo box, which it owns.
class CComboGroup : public CPageGroup {
public:
    ~CComboGroup() override { delete combo_; }
    void Disable() override {
        if (combo_)
            enable(combo_->id, false);
    }

protected:
    // Binds the group and wraps the combo box with its item height.
    void bindCombo(HWND page, PageState* state, int comboId);
    COXComboBox* combo_ = nullptr;
};

class CFavoritesCtrl final : public CComboGroup {
public:
    CFavoritesCtrl(HWND page, PageState* state, int comboId, int saveId);
    void Fill() override;
    int Command(int controlId, int code) override;
    void Disable() override;

private:
    int select(int favorite);
    int saveId_;
};

class CMediaSavingCtrl final : public CComboGroup {
public:
    CMediaSavingCtrl(HWND page, PageState* state);
    void Fill() override;
    int Command(int controlId, int code) override;

private:
    int current();
};

class CPaperHandlingCtrl final : public CComboGroup {
public:
    CPaperHandlingCtrl(HWND page, PageState* state);
    void Fill() override;
    int Command(int controlId, int code) override;
    void Disable() override;
    // EN_KILLFOCUS of the interval edit and PSN_KILLACTIVE: the edit read, clamped to 1-255 and stored.
    int ValidateCutInterval();
    // An arrow of the interval's up-down: the edit's number, clamped, becomes the interval.
    void StepCutInterval();
    int current();

    int tooShort = 0;

private:
    void showIntervalControls();
    int writing_ = 0;
};

class CMediaPictureCtrl final : public CPageGroup {
public:
    CMediaPictureCtrl(HWND page, PageState* state);
    void Fill() override;
    void Draw(const DRAWITEMSTRUCT* item);

    int highlight = 0;

private:
    int base_ = 24500;
    int drawnBase_ = 0, drawnHighlight_ = -1;
};

class CMediaSizeCtrl final : public CPageGroup {
public:
    CMediaSizeCtrl(HWND page, PageState* state, CMediaPictureCtrl* picture, CPaperHandlingCtrl* handling);
    void Fill() override;
    int Command(int controlId, int code) override;
    void Disable() override;
    // WM_VSCROLL SB_THUMBPOSITION of 2186 or 2189.
    void Step(int upDownId);
    int ShortMediaCheck();

private:
    struct Limits {
        int minimum[2], maximum[2]; // width, length in the display unit
    };
    // The user size limits in the display unit; forms 5 and 6 take the continuous media's minimum width.
    Limits limits(bool continuousMinimum = true);
    bool metric();
    int displayValue(int dimension);
    void store(int dimension, int value);
    void validate(int dimension);

    CMediaPictureCtrl* picture_;
    CPaperHandlingCtrl* handling_;
    int lastLength_ = 0;
    int writing_ = 0; // 1 while the group writes its own edits
};

class CMediaFormCtrl final : public CComboGroup {
public:
    CMediaFormCtrl(HWND page, PageState* state);
    void Fill() override;
    int Command(int controlId, int code) override;

private:
    int current();
};

class CPrintQualityCtrl final : public CComboGroup {
public:
    CPrintQualityCtrl(HWND page, PageState* state);
    void Fill() override;
    int Command(int controlId, int code) override;

private:
    int current();
    int apply(int level);
    int levels_ = 0;
};

class CNotificationCtrl final : public CComboGroup {
public:
    CNotificationCtrl(HWND page, PageState* state);
    void Fill() override;
    int Command(int controlId, int code) override;

private:
    int current();
};

class CPrintPreviewCtrl final : public CPageGroup {
public:
    CPrintPreviewCtrl(HWND page, PageState* state);
    void Fill() override;
    int Command(int controlId, int code) override;
    void Disable() override;
};

class CAdvancedCtrl final : public CPageGroup {
public:
    CAdvancedCtrl(HWND page, PageState* state);
    void Fill() override;
    int Command(int controlId, int code) override;
    void Disable() override;

private:
    void setText();
};

class CShowSettingsCtrl final : public CPageGroup {
public:
    CShowSettingsCtrl(HWND page, PageState* state);
    int Command(int controlId, int code) override;
    void Disable() override;
};

class CVersionCtrl final : public CPageGroup {
public:
    CVersionCtrl(HWND page, PageState* state);
};

// The media coating type list (2103).
class CMediaTypeCtrl final : public CComboGroup {
public:
    CMediaTypeCtrl(HWND page, PageState* state, int comboId);
    void Fill() override;
    int Command(int controlId, int code) override;
    void SelectCurrent();

    int changed = 0;

private:
    int comboId_;
    int remembered_ = -1;
};

// The media name list: the General page's (2156) with its Media Definition button (2157), or the output
// media of the size reduction dialog (4818), which starts with a same-as entry.
class CMediaNameCtrl final : public CComboGroup {
public:
    CMediaNameCtrl(HWND page, PageState* state, int comboId);
    void Fill() override;
    int Command(int controlId, int code) override { return OnCommand(controlId, code, 0); }
    int OnCommand(int controlId, int code, int useCurrent);
    void Disable() override;
    void OnDrawItem(const DRAWITEMSTRUCT* item);
    void OnMeasureItem(MEASUREITEMSTRUCT* item);
    int OnMediaDefinition();
    void SelectOutput();

private:
    bool reduced();
    DWORD sourceMask();
    std::vector<ComboEntry> wanted();
    void reselect();
    int paperFlags(int media);
    int handlingCode(int media);
    void duplexCheck(int media);
    int selectMedia(int chosen);

    int comboId_;
    int generalPage_ = 0, output_ = 0;
    int sameAs_ = 30000;
    int buttonId_ = 2157;
    int remembered_ = -1;
};

// The ink level group among the page's groups: Refresh (2181) asks the printer again.
class CInkLevelsCtrl final : public CPageGroup {
public:
    CInkLevelsCtrl(HWND page, PageState* state) { levels.Create(page, state); }
    int Command(int controlId, int) override {
        if (controlId != kInkRefresh)
            return 0;
        levels.Refresh();
        return levels.Reader() ? 1 : 0;
    }

    CInkLevelGroup levels;
};

class CPropMain final : public CComPropSheet {
public:
    ~CPropMain();
    void OnInitPage(HWND window, PROPSHEETPAGEW* page) override;
    void OnDestroyPage() override;
    void RefreshCurrentSettings(WPARAM wp, LPARAM lp) override;
    // The page's own notification handling; the base's follows.
    void OnPageNotify(NMHDR* header);
    void OnCommand(int controlId, int code);
    void OnVScroll(WPARAM wp, LPARAM lp);
    void OnPaint();
    void Refresh();
    void RecomputeTooShort();
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp);

    // In member order; a group that could not be made stays null.
    CMediaTypeCtrl* mediaType = nullptr;
    CAdvancedCtrl* advanced = nullptr;
    CFavoritesCtrl* favorites = nullptr;
    CMediaSavingCtrl* mediaSaving = nullptr;
    CMediaNameCtrl* mediaName = nullptr;
    CPrintPreviewCtrl* printPreview = nullptr;
    CInkLevelsCtrl* inkLevels = nullptr;
    CShowSettingsCtrl* showSettings = nullptr;
    CVersionCtrl* version = nullptr;
    CPaperHandlingCtrl* paperHandling = nullptr;
    CNotificationCtrl* notification = nullptr;
    CMediaPictureCtrl* mediaPicture = nullptr;
    CMediaSizeCtrl* mediaSize = nullptr;
    CMediaFormCtrl* mediaForm = nullptr;
    CPrintQualityCtrl* printQuality = nullptr;

private:
    template <class F> void eachGroup(F f);
};
