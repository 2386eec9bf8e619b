// The question whether the printer's status icon goes into the notification area: an animated picture,
// a message, OK and Cancel; one question per printer, guarded by a named mutex.
#pragma once

#include "c_dialog_box.h"
#include "icon_static.h"

#include <windows.h>

#include <string>

class CEntryIconDlg : public CDialogBox {
public:
    static constexpr UINT kTemplate = 145, kStrMessage = 247;
    static constexpr int kPicture = 245, kMessage = 246;
    static constexpr int kPictureWidth = 105, kPictureHeight = 80;
    static constexpr UINT kPeriodMs = 1000;

    CEntryIconDlg();
    ~CEntryIconDlg() override = default;
    INT_PTR DoModal() override;
    INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    void AttachControls(HWND window) override;

    // TRUE when a question for the printer is open.
    static BOOL MultiEntryIconDlgCheck(const WCHAR* printer);
    // FALSE when one is open or out is null; else TRUE with a mutex that did not exist before.
    static BOOL CreateMutex(const WCHAR* printer, HANDLE* out);
    // The mutex's name: a '\' of a connection's name would make it a path, so each becomes '/'.
    static std::u16string MutexName(const WCHAR* printer);

    CIconStatic m_picture;
    HWND m_message = nullptr;
    int m_frameCount = 0;
    int m_frames[2] = {};

private:
    BOOL OnInitDialog();
};
