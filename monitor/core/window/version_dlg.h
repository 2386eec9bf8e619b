// The status window's version dialog: the driver's, the programs', the status library's and the
// bidirectional library's versions.
#pragma once

#include "c_dialog_box.h"
#include "c_ref_string.h"

#include <windows.h>

// 1 with the file's product version (its first translation), 0 with an empty text.
int GetFileProductVersion(const WCHAR* path, CRefString& text);

// What the bidirectional library's line of the dialog shows.
struct BdApiVersionFacts {
    int setting;              // "BDAPI_VERSION", 0 when absent
    const WCHAR* libraryFile; // "BDAPI32", "BDAPI.DLL" when empty
    DWORD agentType;          // "SAgentType" of the driver's key
    const WCHAR* addNetwork;  // "ADDNETWORK_NAME" of the driver's key
    const WCHAR* version;     // "BDAPIVersion", else "Version" of the library's install data
    const WCHAR* version4;    // "BDAPI4Version"
    const WCHAR* version2;    // "BDAPI2Version"
};
// FALSE when the line is hidden; else the text after "Ver. " (possibly empty: the line shows anyway).
BOOL BdApiVersionLine(const BdApiVersionFacts& facts, CRefString& text);

class CVersionInfoDlg : public CDialogBox {
public:
    static constexpr UINT kTemplate = 104;
    static constexpr int kFirstControl = 289, kControlCount = 9;

    CVersionInfoDlg(HWND owner, HMODULE resourceModule);

    INT_PTR DoModal() override { return DoModalLoop(); }
    INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    void AttachControls(HWND window) override;
    BOOL PreTranslateMessage(MSG*) override { return FALSE; }
    virtual BOOL OnInitDialog();

    HWND m_controls[kControlCount] = {};

private:
    HWND Control(int id) const { return m_controls[id - kFirstControl]; }
    void SetVersion(int id, const CRefString& version);
    void Show(int id, bool show);
    void End(int code);
};
