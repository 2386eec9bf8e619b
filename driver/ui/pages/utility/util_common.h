// The services through which the utility pages and their buttons reach the sheet: the page state's
// shared values, and adapters over the settings object, the resource holder, the theme binding and the
// page base. Each adapter exists only when what it adapts does.
#pragma once

#include "win_obj.h"

#include <windows.h>
#include <prsht.h>

#include <cstdint>

// Only pointers to these types appear below, so declarations are enough here; a source that uses
// their members includes the full headers itself.
struct PageState;
class CData;
class COXRes;
class CUxTheme;
class CComPropSheet;

namespace UtilCommon {

// The settings object as commands see it. An answer of 0 or null may mean either a failure or
// absent settings. Buffer counts for paths and names are in characters, while registry sizes are
// in bytes.
class IUtilData {
public:
    virtual ~IUtilData() = default;
    virtual void SetJobFlag(DWORD mask, int on) = 0;
    virtual HANDLE GetPrinterHandle() = 0;
    // The answer decides what happens to `commandLine`: CCorvelImp runs it itself on 3 or 4 and
    // starts nothing on other values.
    virtual int LaunchMonitor(WCHAR* commandLine, DWORD count, int kind, const DWORD* jobId) = 0;
    virtual int LaunchMonitorEx(WCHAR* commandLine, DWORD count, int kind, const DWORD* jobId) = 0;
    virtual int EnsurePrinterKey(int kind) = 0;
    virtual int SetRegistryValue(int id, DWORD type, const void* data, DWORD size) = 0;
    // Set `*size` to the buffer's size in bytes before the call. Text read this way should not be
    // assumed to be terminated; GetTempFilePath adds its own terminator.
    virtual int GetRegistryValue(int id, void* data, DWORD* size) = 0;
    virtual int GetBrsModulePath(WCHAR* out, DWORD count) = 0;
    // The folder ends in a backslash, so a file name can be appended directly.
    virtual int GetSystemFolder(WCHAR* out, DWORD count) = 0;
    // Hands out a pointer, not a copy. CSplUIImp copies the text when it is made, while the other
    // commands ask again at each run.
    virtual const WCHAR* GetPrinterName() = 0;
    virtual const WCHAR* GetDriverName() = 0;
    virtual int GetDataFilePath(WCHAR* out, DWORD count) = 0;
    virtual int GetUtilModulePath(WCHAR* out, DWORD count) = 0;
    virtual int GetModelName(WCHAR* out, DWORD count) = 0;
    virtual int TestJobFlag(DWORD mask) = 0;
    virtual int TestModelCapabilities(DWORD mask) = 0;
    virtual int TestModelCapabilities2(DWORD mask) = 0;
    virtual int TestModelFlags2(DWORD mask) = 0;
    // Prefers the stored folder and falls back to the user's temporary folder. The buffer is
    // meaningful only when the answer is 1.
    virtual int GetTempFilePath(WCHAR* out, DWORD count) = 0;
    virtual int GetSettingsUtilityPath(WCHAR* out, DWORD count) = 0;
    // Gives direct access to the settings for work this interface does not cover, such as the
    // status monitor query in CCorvelImp. The caller does not own the pointer.
    virtual CData* Settings() = 0;
};

class IUtilRes {
public:
    virtual ~IUtilRes() = default;
    // Gives the number of characters copied, without the terminator, or 0 when there is no text or
    // no language module.
    virtual int LoadText(UINT id, WCHAR* out, int count) = 0;
    virtual INT_PTR RunDialog(int templateId, HWND owner, DLGPROC procedure, LPARAM parameter) = 0;
    virtual HBITMAP LoadBitmap(int id) = 0;
};

// Reached through GetTheme, which is null when the state has no theme binding. UnsubclassButton
// does not use the binding, so it works on the window handle alone.
class IUtilTheme {
public:
    virtual ~IUtilTheme() = default;
    virtual int IsThemeActive() = 0;
    virtual HRESULT EnableThemeDialogTexture(HWND window, DWORD flags) = 0;
    virtual void SubclassButton(HWND button) = 0;
    virtual void UnsubclassButton(HWND button) = 0;
};

// The page base seen from a form. Each handler passes its message on to the base, and
// HandleMessage gives a result fit for a dialog procedure to return.
class IUtilComProp {
public:
    virtual ~IUtilComProp() = default;
    virtual PageState* GetPageState() = 0;
    virtual void OnInitPage(HWND window, PROPSHEETPAGEW* page) = 0;
    virtual void OnNotify(NMHDR* header) = 0;
    virtual void OnUserMessage(WPARAM wp) = 0;
    virtual void OnDestroyPage() = 0;
    virtual INT_PTR HandleMessage(UINT message, WPARAM wp, LPARAM lp) = 0;
};

// Runs a driver utility dialog; kDialogMissing until the dialog's class is there.
inline constexpr INT_PTR kDialogMissing = -1;
using UtilityDialogRunner = INT_PTR (*)(int templateId, HWND owner, IUtilRes* res, PageState* state);
INT_PTR RunMissingDialog(int templateId, HWND owner, IUtilRes* res, PageState* state);
// The driver's own utility dialogs by template (utility/utility_dialogs.cpp); kDialogMissing for the others.
INT_PTR RunUtilityDialog(int templateId, HWND owner, IUtilRes* res, PageState* state);

// What a command receives in place of the sheet itself. The adapters it returns belong to the
// services object and may be null, so commands test them before use.
class IUtilComIns {
public:
    virtual ~IUtilComIns() = default;
    // The ready flag and the folder text are stored separately: setting one leaves the other as it
    // was.
    virtual void SetTempFolderReady(int16_t ready) = 0;
    virtual void SetTempFolder(const WCHAR* text) = 0;
    virtual int16_t IsTempFolderReady() = 0;
    virtual void GetTempFolder(WCHAR* out, DWORD count) = 0;
    virtual int IsStatusMonitorUsable() = 0;
    virtual IUtilData* GetData() = 0;
    virtual IUtilRes* GetRes() = 0;
    virtual WinObj::IWinObj* GetWindowList() = 0;
    virtual PageState* GetPageState() = 0;
    virtual int MayChangeSettings() = 0;
    virtual IUtilTheme* GetTheme() = 0;
    virtual int32_t GetUtilityUpdateFlag() = 0;
    // Answers 1 when the value was stored and 0 when there is no page state to hold it.
    virtual int SetUtilityUpdateFlag(int32_t value) = 0;
    // The runner of the driver utility dialogs; a test puts its own in.
    virtual UtilityDialogRunner GetDialogRunner() = 0;
    virtual void SetDialogRunner(UtilityDialogRunner runner) = 0;
};

class CUtilData final : public IUtilData {
public:
    explicit CUtilData(CData* settings) : settings_(settings) {}
    void SetJobFlag(DWORD mask, int on) override;
    HANDLE GetPrinterHandle() override;
    int LaunchMonitor(WCHAR* commandLine, DWORD count, int kind, const DWORD* jobId) override;
    int LaunchMonitorEx(WCHAR* commandLine, DWORD count, int kind, const DWORD* jobId) override;
    int EnsurePrinterKey(int kind) override;
    int SetRegistryValue(int id, DWORD type, const void* data, DWORD size) override;
    int GetRegistryValue(int id, void* data, DWORD* size) override;
    int GetBrsModulePath(WCHAR* out, DWORD count) override;
    int GetSystemFolder(WCHAR* out, DWORD count) override;
    const WCHAR* GetPrinterName() override;
    const WCHAR* GetDriverName() override;
    int GetDataFilePath(WCHAR* out, DWORD count) override;
    int GetUtilModulePath(WCHAR* out, DWORD count) override;
    int GetModelName(WCHAR* out, DWORD count) override;
    int TestJobFlag(DWORD mask) override;
    int TestModelCapabilities(DWORD mask) override;
    int TestModelCapabilities2(DWORD mask) override;
    int TestModelFlags2(DWORD mask) override;
    int GetTempFilePath(WCHAR* out, DWORD count) override;
    int GetSettingsUtilityPath(WCHAR* out, DWORD count) override;
    CData* Settings() override { return settings_; }

private:
    // Borrowed: the settings object must outlive this adapter, which does not free it.
    CData* settings_;
};

class CUtilRes final : public IUtilRes {
public:
    explicit CUtilRes(COXRes* resources) : resources_(resources) {}
    int LoadText(UINT id, WCHAR* out, int count) override;
    INT_PTR RunDialog(int templateId, HWND owner, DLGPROC procedure, LPARAM parameter) override;
    HBITMAP LoadBitmap(int id) override;

private:
    // Borrowed as well. LoadText asks it for the language module on each call, so it does not hold
    // on to an earlier module handle.
    COXRes* resources_;
};

class CUtilTheme final : public IUtilTheme {
public:
    explicit CUtilTheme(CUxTheme* theme) : theme_(theme) {}
    int IsThemeActive() override;
    HRESULT EnableThemeDialogTexture(HWND window, DWORD flags) override;
    void SubclassButton(HWND button) override;
    void UnsubclassButton(HWND button) override;

private:
    CUxTheme* theme_;
};

// The page base of a utility page, made for its dialog id.
class CUtilComProp final : public IUtilComProp {
public:
    // Allocates the page base and gives it the dialog id. Allocation failure is not reported here;
    // Page() then returns null.
    explicit CUtilComProp(int dialogId);
    ~CUtilComProp() override;
    PageState* GetPageState() override;
    void OnInitPage(HWND window, PROPSHEETPAGEW* page) override;
    void OnNotify(NMHDR* header) override;
    void OnUserMessage(WPARAM wp) override;
    void OnDestroyPage() override;
    INT_PTR HandleMessage(UINT message, WPARAM wp, LPARAM lp) override;
    // Lends the page base; it is deleted with this object, so the pointer must not be kept longer.
    CComPropSheet* Page() { return page_; }

private:
    // Owned. It is held by its base type because the concrete class is local to util_common.cpp,
    // where the destructor casts it back before deleting.
    CComPropSheet* page_;
};

class CUtilComIns final : public IUtilComIns {
public:
    explicit CUtilComIns(PageState* state);
    ~CUtilComIns() override;
    // The destructor deletes three adapters, so a copy would delete the same ones a second time.
    CUtilComIns(const CUtilComIns&) = delete;
    CUtilComIns& operator=(const CUtilComIns&) = delete;
    void SetTempFolderReady(int16_t ready) override;
    void SetTempFolder(const WCHAR* text) override;
    int16_t IsTempFolderReady() override;
    void GetTempFolder(WCHAR* out, DWORD count) override;
    int IsStatusMonitorUsable() override;
    IUtilData* GetData() override { return data_; }
    IUtilRes* GetRes() override { return res_; }
    WinObj::IWinObj* GetWindowList() override;
    PageState* GetPageState() override { return state_; }
    int MayChangeSettings() override;
    IUtilTheme* GetTheme() override { return theme_; }
    int32_t GetUtilityUpdateFlag() override;
    int SetUtilityUpdateFlag(int32_t value) override;
    UtilityDialogRunner GetDialogRunner() override { return runner_; }
    // A null runner restores RunUtilityDialog. Together with the initialiser below this keeps
    // runner_ non-null, and CUtilDlgImp calls it without a test.
    void SetDialogRunner(UtilityDialogRunner runner) override { runner_ = runner ? runner : RunUtilityDialog; }

private:
    // Borrowed and shared with the sheet; changes made through the setters show there at once.
    PageState* state_;
    UtilityDialogRunner runner_ = RunUtilityDialog;
    // The three adapters are owned here and stay null when the state lacks their object.
    IUtilData* data_ = nullptr;
    IUtilRes* res_ = nullptr;
    IUtilTheme* theme_ = nullptr;
};

} // namespace UtilCommon
