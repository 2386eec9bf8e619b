/*
 * Connects the utility pages to the sheet by forwarding each call to the settings, resource, theme
 * or page-base object behind it. CUtilComIns builds the data, resource and theme adapters from a
 * PageState and owns them, but only borrows the state and the objects it points to. Its setters
 * write straight into that state, so everything holding the same state sees the new value. Where
 * the object behind a call is absent, the answer is mostly neutral (0, null or E_FAIL), and
 * callers have to test results as well as pointers.
 */
#include "util_common.h"

#include "entry/c_ox_res.h"
#include "entry/page_state.h"
#include "pages/c_com_prop_sheet.h"
#include "pages/c_ux_theme.h"

#include "c_data.h"
#include "config/safe_string.h"

#include <new>

namespace UtilCommon {

namespace {
constexpr WORD kUtilModuleKey = 33, kBrsModuleKey = 42;
constexpr int kTempFilePathId = 114;

// The page base of a utility page; its procedure is the utility page's own.
class CUtilityPageBase final : public CComPropSheet {
public:
    ~CUtilityPageBase() = default;
};
} // namespace

// Matches UtilityDialogRunner and ignores its arguments, so it can be passed to SetDialogRunner.
// CUtilDlgImp::Execute then reports failure and leaves the page unchanged.
INT_PTR RunMissingDialog(int, HWND, IUtilRes*, PageState*) {
    return kDialogMissing;
}

// ---- Data adapter ---------------------------------------------------------------------------------------

void CUtilData::SetJobFlag(DWORD mask, int on) {
    if (settings_)
        settings_->SetJobFlags(mask, on);
}
HANDLE CUtilData::GetPrinterHandle() {
    return settings_ ? settings_->GetPrinterHandle() : nullptr;
}
int CUtilData::LaunchMonitor(WCHAR* commandLine, DWORD count, int kind, const DWORD* jobId) {
    return settings_ ? settings_->RunMonitorLauncher(commandLine, count, WORD(kind), jobId) : 0;
}
int CUtilData::LaunchMonitorEx(WCHAR* commandLine, DWORD count, int kind, const DWORD* jobId) {
    return settings_ ? settings_->RunMonitorLauncherEx(commandLine, count, WORD(kind), jobId) : 0;
}
// Kinds 1 and 2 pass through unchanged and any other value becomes 4, so both 0 and 7 ask for 4.
int CUtilData::EnsurePrinterKey(int kind) {
    return settings_ ? settings_->EnsurePrinterKey(kind == 1 || kind == 2 ? DWORD(kind) : 4) : 0;
}
int CUtilData::SetRegistryValue(int id, DWORD, const void* data, DWORD size) {
    return settings_ && settings_->Reg().SetById(id, data, size, 4) == ERROR_SUCCESS ? 1 : 0;
}
// `size` is required. ERROR_SUCCESS is 0, so the comparison turns it into the 1 that callers test
// for.
int CUtilData::GetRegistryValue(int id, void* data, DWORD* size) {
    return settings_ && size && settings_->Reg().GetById(id, data, size, 0) == ERROR_SUCCESS ? 1 : 0;
}
int CUtilData::GetBrsModulePath(WCHAR* out, DWORD count) {
    return settings_ ? settings_->GetModuleMapPath(kBrsModuleKey, out, count) : 0;
}
int CUtilData::GetSystemFolder(WCHAR* out, DWORD count) {
    if (!out || count < 2)
        return 0;
    // One character is held back for the backslash. With count 21, "C:\Windows\System32" (19
    // characters) fits the 20 offered, and the added backslash and terminator fill the buffer
    // exactly.
    const UINT n = GetSystemDirectoryW(out, count - 1);
    // On success n is the length without the terminator; when the buffer is too small it is the
    // size needed. Both that case and a plain failure (0) stop here, before out[n - 1] is read.
    if (n == 0 || n >= count - 1)
        return 0;
    if (out[n - 1] != u'\\')
        SafeStrCatW(out, count, u"\\");
    return 1;
}
const WCHAR* CUtilData::GetPrinterName() {
    return settings_ ? settings_->GetPrinterName() : nullptr;
}
const WCHAR* CUtilData::GetDriverName() {
    return settings_ ? settings_->GetDevMode()->pvModelName : nullptr;
}
int CUtilData::GetDataFilePath(WCHAR* out, DWORD count) {
    return settings_ ? settings_->GetDataFilePath(out, count) : 0;
}
int CUtilData::GetUtilModulePath(WCHAR* out, DWORD count) {
    return settings_ ? settings_->GetModuleMapPath(kUtilModuleKey, out, count) : 0;
}
int CUtilData::GetModelName(WCHAR* out, DWORD count) {
    return settings_ ? settings_->GetModelName(out, count) : 0;
}
int CUtilData::TestJobFlag(DWORD mask) {
    return settings_ ? settings_->TestJobFlags(mask) : 0;
}
// Any non-zero answer becomes 1, whereas TestJobFlag hands its answer on as it comes.
int CUtilData::TestModelCapabilities(DWORD mask) {
    return settings_ && settings_->TestModelCapabilities(mask) ? 1 : 0;
}
int CUtilData::TestModelCapabilities2(DWORD mask) {
    return settings_ && settings_->TestModelCapabilities2(mask) ? 1 : 0;
}
int CUtilData::TestModelFlags2(DWORD mask) {
    return settings_ && settings_->TestHeaderFlagsB(mask) ? 1 : 0;
}
// A stored folder that cannot be read gives the user's temporary folder; nothing is stored for it, so a
// later setting of the folder is not overridden by this fallback.
int CUtilData::GetTempFilePath(WCHAR* out, DWORD count) {
    if (!out || count == 0)
        return 0;
    // The registry call counts in bytes, so a buffer of 260 characters is passed as 520.
    DWORD size = count * sizeof(WCHAR);
    // An empty stored value counts as no folder and falls through to the temporary path.
    if (GetRegistryValue(kTempFilePathId, out, &size) && out[0]) {
        // A stored string may fill the buffer without a terminator, so the last character is given
        // up for one.
        out[count - 1] = 0;
        return 1;
    }
    const DWORD n = GetTempPathW(count, out);
    // GetTempPathW gives the needed size, not a length, when the buffer is too small; n < count
    // rejects that case.
    return n > 0 && n < count ? 1 : 0;
}
int CUtilData::GetSettingsUtilityPath(WCHAR* out, DWORD count) {
    return settings_ ? settings_->GetSettingsUtilityPath(out, count) : 0;
}

// ---- Resource and theme adapters ------------------------------------------------------------------------

int CUtilRes::LoadText(UINT id, WCHAR* out, int count) {
    // LoadStringW treats a count of 0 as a request for a pointer to the resource instead of a
    // copy, so such counts are refused first. An early return leaves `out` untouched.
    HINSTANCE language = resources_ ? resources_->LanguageModule() : nullptr;
    if (!language || !out || count <= 0)
        return 0;
    return LoadStringW(language, id, out, count);
}
INT_PTR CUtilRes::RunDialog(int templateId, HWND owner, DLGPROC procedure, LPARAM parameter) {
    return resources_ ? resources_->DialogBoxParam(templateId, owner, procedure, parameter) : 0;
}
HBITMAP CUtilRes::LoadBitmap(int id) {
    return resources_ ? resources_->LoadBitmap(id) : nullptr;
}

int CUtilTheme::IsThemeActive() {
    return theme_ ? theme_->IsThemeActive() : 0;
}
HRESULT CUtilTheme::EnableThemeDialogTexture(HWND window, DWORD flags) {
    return theme_ ? theme_->EnableThemeDialogTexture(window, flags) : E_FAIL;
}
void CUtilTheme::SubclassButton(HWND button) {
    // theme_ goes on without a test. An adapter made by CUtilComIns has one, because it is created
    // only for a non-null theme.
    SubclassThemedButton(button, theme_);
}
void CUtilTheme::UnsubclassButton(HWND button) {
    UnsubclassThemedButton(button);
}

// ---- Page adapter ---------------------------------------------------------------------------------------

CUtilComProp::CUtilComProp(int dialogId) : page_(new (std::nothrow) CUtilityPageBase()) {
    // A failed allocation leaves page_ null, and the methods below then do nothing or answer null
    // or FALSE.
    if (page_)
        page_->dialogId = dialogId;
}
CUtilComProp::~CUtilComProp() {
    // page_ holds either null or the CUtilityPageBase made in the constructor, which is what makes
    // this downcast valid.
    delete static_cast<CUtilityPageBase*>(page_);
}
PageState* CUtilComProp::GetPageState() {
    return page_ ? page_->pageState : nullptr;
}
void CUtilComProp::OnInitPage(HWND window, PROPSHEETPAGEW* page) {
    if (page_)
        page_->OnInitPage(window, page);
}
void CUtilComProp::OnNotify(NMHDR* header) {
    if (page_)
        page_->OnNotify(header, 0);
}
void CUtilComProp::OnUserMessage(WPARAM wp) {
    if (page_)
        page_->RefreshCurrentSettings(wp, 0);
}
void CUtilComProp::OnDestroyPage() {
    if (page_)
        page_->OnDestroyPage();
}
INT_PTR CUtilComProp::HandleMessage(UINT message, WPARAM wp, LPARAM lp) {
    // FALSE tells the dialog manager that the message was not handled.
    return page_ ? page_->HandleMessage(message, wp, lp) : FALSE;
}

// ---- Services -------------------------------------------------------------------------------------------

CUtilComIns::CUtilComIns(PageState* state) : state_(state) {
    if (!state)
        return;
    // Adapters are decided once, here. An object placed in the state later gets none, and a failed
    // allocation also leaves a null, so GetData, GetRes and GetTheme need a check at each use.
    if (state->settings)
        data_ = new (std::nothrow) CUtilData(state->settings);
    if (state->resources)
        res_ = new (std::nothrow) CUtilRes(state->resources);
    if (state->theme)
        theme_ = new (std::nothrow) CUtilTheme(state->theme);
}
// Frees the adapters but not what they adapt. A command that keeps the pointer from GetData must
// not be executed after this.
CUtilComIns::~CUtilComIns() {
    delete data_;
    delete res_;
    delete theme_;
}
void CUtilComIns::SetTempFolderReady(int16_t ready) {
    if (state_)
        state_->tempFolderReady = ready;
}
void CUtilComIns::SetTempFolder(const WCHAR* text) {
    // A null text clears the folder by storing an empty string.
    if (state_)
        SafeStrCopyW(state_->text, 260, text ? text : u"");
}
int16_t CUtilComIns::IsTempFolderReady() {
    return state_ ? state_->tempFolderReady : 0;
}
void CUtilComIns::GetTempFolder(WCHAR* out, DWORD count) {
    // Without a state the caller still gets an empty string, not an untouched buffer.
    if (out && count)
        SafeStrCopyW(out, count, state_ ? state_->text : u"");
}
int CUtilComIns::IsStatusMonitorUsable() {
    return state_ ? state_->statusMonitorUsable : 0;
}
WinObj::IWinObj* CUtilComIns::GetWindowList() {
    return state_ ? state_->pageWindows : nullptr;
}
int CUtilComIns::MayChangeSettings() {
    return state_ ? state_->mayChangeSettings : 0;
}
int32_t CUtilComIns::GetUtilityUpdateFlag() {
    return state_ ? state_->utilityUpdate : 0;
}
int CUtilComIns::SetUtilityUpdateFlag(int32_t value) {
    if (!state_)
        return 0;
    state_->utilityUpdate = value;
    return 1;
}

} // namespace UtilCommon
