// The state that every page and dialog of one open property sheet shares, and its making and freeing.
#pragma once

#include <windows.h>

#include <cstdint>

class CData;
class COXRes;
class CContextHelp;
class CUxTheme;
struct PsuiSession;
class CUserEditState;
namespace WinObj {
class CWinObj;
}

// The current-settings window of a sheet: its window and whether it is shown. The window belongs to the
// page that made it; deleting the record leaves the window alone.
class CDlgControl {
public:
    CDlgControl(HWND window, int shown) : window(window), shown(shown) {}
    virtual ~CDlgControl() = default;
    HWND window;
    int shown;
};

// "OXUT", first letter in the most significant byte.
inline constexpr uint32_t kStartPageUtilities = 0x4F585554;

struct PageState {
    CData* settings;
    COXRes* resources;
    CContextHelp* help;
    CUxTheme* theme;
    PsuiSession* session;
    int32_t statusMonitorUsable;
    uint32_t startPageRequest;
    int32_t mayChangeSettings;
    HGLOBAL watermarkPicture;
    HGLOBAL watermarkThumbnail;
    HWND generalPage;
    HWND optionsPage;
    int32_t duplexCapable;
    int32_t userMediaChanged;
    // The medium the media edit dialog works on while it is open, shared with its colour dialog.
    CUserEditState* mediaEditState;
    WCHAR text[260]; // the utility pages' temporary folder
    int32_t utilityUpdate;
    CDlgControl* currentSettings;
    WinObj::CWinObj* pageWindows;
    int32_t sharedResources;
    int32_t selectedUserMedia;
    // Whether the utility pages have settled the temporary folder in `text`.
    int16_t tempFolderReady;
};

// Builds the settings object, resource holder and context help of the session's sheet; 0 on failure with
// nothing left built.
int InitPageState(PageState* state, int mayChangeSettings);
void FreePageState(PageState* state);
