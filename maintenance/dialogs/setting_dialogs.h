// The dialogs of the printer-setting flows: a choice dialog that picks which setting to change, and one
// value dialog per setting that shows the printer's current value and sends the new one on OK.
#pragma once
#include "ut_dialog.h"

// A dialog of a setting flow: the flow fills `choice` and `current` before it opens and reads
// `choice` (choice dialogs) or `selection` (value dialogs) after it closed.
class CSettingDialog : public CUtDialog {
public:
    int choice = 0;
    int selection = 0;
    int current = 0;

protected:
    // The common start: the framework's set-up, icon 516, the message into 525 (FALSE when it is
    // missing), the button texts and OK as the default button. The caller then calls BringForward.
    BOOL Start(HWND w, UINT message, UINT cancelText, UINT okText);
    void Radio(int id, UINT text, bool checked);
    bool Checked(int id) const;
    // The index of the last checked radio of first..last (0 for first), or -1 when none is checked.
    int CheckedIndex(int first, int last) const;
    // Fills a list with the numbers from..to as "  %d " and selects the entry at `index`.
    void FillList(int id, int from, int to, int index);
    int ListIndex(int id) const; // 0 when nothing is selected
    // Sends a command template with one byte per parameter; IDOK when sent, else message 1022 and 399.
    INT_PTR Send(UINT templateId, const UINT* strings, int count, const WORD* fields);
    INT_PTR SendOne(UINT templateId, UINT string, int index);
    // At least one of the texts shows; FALSE when none is found.
    BOOL Texts(const int* ids, const UINT* texts, int count);
    // OK, Cancel and 399 as the value dialogs end; true when the command was one of them.
    bool EndOnCancel(HWND w, WPARAM id);
};

// A choice dialog of the table: message, radios 800.. with their texts (800 checked), Cancel and OK.
struct UtChoiceTable {
    UINT templateId, message;
    UINT radios[5];
    int count;
    UINT cancelText, okText;
};
class CChoiceDialog : public CSettingDialog {
public:
    explicit CChoiceDialog(const UtChoiceTable& table) : table_(table) {}
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;
    INT_PTR Show(CUtContext* c, HWND owner) { return DoModal(c, owner, table_.templateId); }

private:
    UtChoiceTable table_;
};

// Operation 17: the pattern of a print start position (401) and its value (402).
class CPrintStartPatternDialog : public CSettingDialog {
public:
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;
};
class CPrintStartValueDialog : public CSettingDialog {
public:
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;
};

// Operation 18: the paper feed operation of a paper path (405).
class CPaperFeedDialog : public CSettingDialog {
public:
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;
};

// Operation 19: a notification switch (408).
class CNotificationDialog : public CSettingDialog {
public:
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;
};

// Operation 21: the paper detection mode (414); `restricted` is the printer's restriction flag.
class CPaperDetectionDialog : public CSettingDialog {
public:
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;
    void OnDrawItem(HWND w, WPARAM wParam, LPARAM lParam) override;
    int restricted = 0;
};

// Operation 22: the automatic cutter position (416).
class CCutterPositionDialog : public CSettingDialog {
public:
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;
    void OnDrawItem(HWND w, WPARAM wParam, LPARAM lParam) override;
};

// Operation 23: a panel switch (425).
class CPanelSwitchDialog : public CSettingDialog {
public:
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;
};

// Operation 24: the operating time (451) and the operating time list value (452).
class COperatingTimeDialog : public CSettingDialog {
public:
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;

private:
    void enableTime(bool on);
    void validate();
};
class COperatingListDialog : public CSettingDialog {
public:
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;
};

// The 16-bit value of the operating time dialog: 65535 for 800, 0 for 801, the seconds for 802.
WORD UtOperatingTimeValue(int radio, int hours, int minutes, int seconds);
// The two parameter fields that send w without a parameter string (each byte is its field plus one).
void UtOperatingTimeFields(WORD w, WORD fields[2]);
