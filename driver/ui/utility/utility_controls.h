// The small control objects of the utility dialogs, each a control group bound to its dialog.
#pragma once

#include "pages/c_com_prop_sheet.h"

#include <windows.h>

#include <cstdint>

// A push button: enabled when its control exists.
class CPushButtonCtrl : public CCtrlGroup {
public:
    CPushButtonCtrl(HWND dialog, PageState* state, uint16_t id) : id(id) {
        Bind(dialog, state);
        Enable();
    }
    void Enable() {
        HWND button = id != 0 && dialog != nullptr ? GetDlgItem(dialog, id) : nullptr;
        if (button != nullptr)
            EnableWindow(button, TRUE);
        enabled = button != nullptr ? 1 : 0;
    }
    uint16_t id;
    int32_t enabled = 0;
};

// A check box: its state follows the control.
class CCheckBoxCtrl : public CCtrlGroup {
public:
    CCheckBoxCtrl(HWND dialog, PageState* state, uint16_t id, int checked, int enabled) : id(id) {
        Bind(dialog, state);
        Show(checked, enabled);
    }
    void Show(int on, int enable) {
        checked = on ? 1 : 0;
        enabled = enable ? 1 : 0;
        CheckDlgButton(dialog, id, checked ? BST_CHECKED : BST_UNCHECKED);
        EnableWindow(GetDlgItem(dialog, id), enabled);
    }
    void Follow() { checked = IsDlgButtonChecked(dialog, id) == BST_CHECKED ? 1 : 0; }
    uint16_t id;
    int32_t checked = 0;
    int32_t enabled = 0;
};

// Two radio buttons of one choice; the state is that of the first.
class CRadioPairCtrl : public CCtrlGroup {
public:
    CRadioPairCtrl(HWND dialog, PageState* state, uint16_t first, uint16_t second, int firstOn)
        : firstId(first), secondId(second), lastId(second) {
        Bind(dialog, state);
        Show(firstOn);
    }
    void Show(int on) {
        firstOn = on ? 1 : 0;
        CheckRadioButton(dialog, firstId, lastId, firstOn ? firstId : secondId);
    }
    void Follow() { firstOn = IsDlgButtonChecked(dialog, firstId) == BST_CHECKED ? 1 : 0; }
    void Enable(int enable) {
        EnableWindow(GetDlgItem(dialog, firstId), enable);
        EnableWindow(GetDlgItem(dialog, secondId), enable);
    }
    uint16_t firstId, secondId;
    uint16_t lastId;
    int32_t firstOn = 0;
};

// A number edit with its up-down control: digits only while typing, the limits when it loses the focus.
class CSpinEditCtrl : public CCtrlGroup {
public:
    CSpinEditCtrl(HWND dialog, PageState* state, uint16_t editId, uint16_t upDownId, int value, int maximum,
                  int minimum);
    void Show(int enable);
    void OnEditCommand(int id, int notification);
    void OnThumbPosition();
    // Reads the edit as a number within the limits; the last value when it holds none.
    int ReadValue();
    // Removes what is not a decimal digit; true when something was removed.
    bool StripNonDigits(int id);

    uint16_t editId, upDownId;
    int32_t value, maximum, minimum;
    int32_t enabled = 1;
    uint32_t guard : 1 = 0;
};

// The folder chooser of the utility dialogs: a path edit, the folders of the path and below, the fixed
// drives, a work list for the directory listings, and the default or selected folder radios. It keeps
// the listed folder as its own absolute path; the process's current directory is never changed.
class CFolderSelectCtrl : public CCtrlGroup {
public:
    struct Ids {
        uint16_t pathEdit, folderList, driveCombo, workList, group, defaultRadio, selectRadio;
    };
    static constexpr Ids kDriverPreferenceIds{6162, 6163, 6164, 6165, 6161, 6174, 6175};
    static constexpr Ids kLogIds{4713, 4714, 4715, 4716, 4710, 4711, 4712};
    static constexpr int kBitmapIds[8] = {2, 3, 4, 5, 6, 10, 11, 12};

    // The Driver Preferences dialog: the page state's temporary folder and user-folder flag.
    CFolderSelectCtrl(HWND dialog, PageState* state);
    CFolderSelectCtrl(HWND dialog, PageState* state, const Ids& ids, int32_t userFolder, const WCHAR* path);
    ~CFolderSelectCtrl();

    void FillFolderList(const WCHAR* folder);
    void FillDriveCombo(int driveIndex);
    void UpdatePath();
    void DrawItem(const DRAWITEMSTRUCT* item, bool combo);
    void MeasureItem(MEASUREITEMSTRUCT* item);
    void OnFolderListCommand(int notification);
    void OnDriveComboCommand(int notification);
    void OnTempFolderRadio();
    void OnLogFolderRadio();
    void DeleteBitmaps();

    Ids ids;
    int32_t userFolder = 0;
    WCHAR path[260] = {};
    HBITMAP bitmaps[8] = {};

private:
    void start(int32_t flag, const WCHAR* initial);
    void showFolder(const WCHAR* folder);
    bool radioChanged();
    // The folder the list shows, lower-cased, without a trailing backslash except for a bare drive.
    WCHAR listed_[260] = {};
};
