/*
 * Fills a dialog with version strings taken from the model's profile, program and library files,
 * the registry and the driver's setup data. AttachControls caches the control handles first, since
 * SetVersion and Show go through that cache. WM_INITDIALOG then leads to OnInitDialog, which reads
 * files through GetFileProductVersion, gathers registry values into a BdApiVersionFacts and lets
 * BdApiVersionLine decide, without touching window or registry, whether that line shows and with
 * what text. A program or library file without a readable version leaves its control as it was.
 */
#include "version_dlg.h"

#include "base_info.h"
#include "c_func_log.h"
#include "c_registry_key.h"
#include "c_setup_script.h"
#include "driver_lookup.h"
#include "library.h"

#include <cstdio>

namespace {

constexpr const WCHAR* kBdApiInfoKey = u"Software\\Orvex\\BDAPIInfo";
constexpr const WCHAR* kGenericLibrary = u"BDAPI.DLL";

// Ignores case, as Windows file names do; a null a counts as an empty name.
bool sameFile(const WCHAR* a, const WCHAR* b) {
    return lstrcmpiW(a ? a : u"", b) == 0;
}

bool versionEmpty(const WCHAR* text) {
    return !text || !*text;
}

} // namespace

// The text is emptied first, so a step that fails leaves it empty. A version string that is
// present but blank also gives 0, which lets callers read the result as "there is something to
// show".
int GetFileProductVersion(const WCHAR* path, CRefString& text) {
    text = u"";
    DWORD handle = 0;
    const DWORD bytes = path ? GetFileVersionInfoSizeW(path, &handle) : 0;
    if (bytes == 0)
        return 0;
    std::vector<BYTE> block(bytes);
    void* value = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(path, 0, bytes, block.data()) ||
        !VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length) || length < 4)
        return 0;
    // The entry is a pair of words, language then code page, hence the test for four bytes above.
    // Words 0x0409 and 0x04B0 give the key part 040904B0; the zero padding to four digits is
    // needed to match the name of the string table.
    const auto* translation = static_cast<const WORD*>(value);
    char query[64];
    std::snprintf(query, sizeof query, "\\StringFileInfo\\%04X%04X\\ProductVersion", translation[0],
                  translation[1]);
    const std::u16string wide(query, query + std::char_traits<char>::length(query));
    if (!VerQueryValueW(block.data(), wide.c_str(), &value, &length) || length == 0 || !value)
        return 0;
    const auto* version = static_cast<const WCHAR*>(value);
    // Stops at the terminator, the reported length or 259 characters, whichever comes first. value
    // points into block, so the text must be copied out before block is destroyed.
    size_t n = 0;
    while (n < 259 && n < length && version[n])
        ++n;
    text = CRefString(std::u16string(version, n).c_str());
    return text.IsEmpty() ? 0 : 1;
}

// A setting of 0 leaves the choice to the library's file name, and a nonzero one overrides the
// name: BDAPI4.DLL with setting 0 is handled as fourth, with setting 2 as second. When neither
// fourth nor second applies, the text is the general version alone.
BOOL BdApiVersionLine(const BdApiVersionFacts& f, CRefString& text) {
    text = u"";
    const WCHAR* file = versionEmpty(f.libraryFile) ? kGenericLibrary : f.libraryFile;
    const int g = f.setting;
    const bool third = g == 3 || (g == 0 && sameFile(file, u"BDAPI3.DLL"));
    if (third)
        return FALSE;
    const bool fourth = g >= 4 || (g == 0 && sameFile(file, u"BDAPI4.DLL"));
    const bool second = g == 2 || (g == 0 && sameFile(file, u"BDAPI2.DLL"));
    const bool network = !versionEmpty(f.addNetwork);
    bool showEmpty = true;
    // For the fourth case with a nonzero agent type the line needs both a network name and a
    // general version, and lacking either it is hidden. Otherwise an empty version still returns
    // TRUE.
    if (fourth && f.agentType != 0) {
        if (!network)
            return FALSE;
        showEmpty = false;
    }
    const WCHAR* v = f.version;
    if (versionEmpty(v) && !showEmpty)
        return FALSE;
    // With version4 "4.10", version "1.20" and a network name the text is "4.10 / 1.20"; without
    // the network name it is "4.10". If the specific version is empty, the general one replaces it
    // when there is a network name, else the text stays empty.
    if (fourth || second) {
        const WCHAR* t = fourth ? f.version4 : f.version2;
        if (!versionEmpty(t))
            text = network && !versionEmpty(v) ? CRefString(t) + u" / " + v : CRefString(t);
        else if (network && !versionEmpty(v))
            text = v;
    } else if (!versionEmpty(v)) {
        text = v;
    }
    return TRUE;
}

CVersionInfoDlg::CVersionInfoDlg(HWND owner, HMODULE resourceModule)
    : CDialogBox(kTemplate, resourceModule, owner) {}

// Must run before OnInitDialog does its work: until then the cached handles are null, and
// SetVersion and Show do nothing.
void CVersionInfoDlg::AttachControls(HWND window) {
    for (int i = 0; i < kControlCount; ++i)
        m_controls[i] = GetDlgItem(window, kFirstControl + i);
}

// Control subtracts 289 without a range check, so id must lie within 289 to 297. A control that
// the template lacks has a null handle and is skipped.
void CVersionInfoDlg::SetVersion(int id, const CRefString& version) {
    if (HWND control = Control(id))
        SetWindowTextW(control, CRefString(u"Ver. ") + version);
}

void CVersionInfoDlg::Show(int id, bool show) {
    if (HWND control = Control(id))
        ShowWindow(control, show ? SW_SHOW : SW_HIDE);
}

BOOL CVersionInfoDlg::OnInitDialog() {
    CFuncLog log(u"CVersionInfoDlg::OnInitDialog");
    const CBaseInfo& context = BaseInfo();
    WCHAR text[MAX_PATH + 1] = {};
    // The default N/A doubles as the sign of a missing entry, in which case the control keeps its
    // text. The buffer has one zeroed element more than the call is told of, so it stays
    // terminated.
    GetPrivateProfileStringW(context.m_modelId, u"OXWVER", u"N/A", text, MAX_PATH, context.m_profilePath);
    if (lstrcmpW(text, u"N/A") != 0)
        SetVersion(289, text);

    CRefString version;
    WCHAR program[MAX_PATH + 1] = {};
    if (GetDriverExePath(program, MAX_PATH, u"O_SENV", u"Watchlaunch.EXE", context.m_driverName,
                         context.m_modelId, context.m_printerName) &&
        GetFileProductVersion(program, version))
        SetVersion(290, version);
    WCHAR self[MAX_PATH + 1] = {};
    if (GetModuleFileNameW(GetLibraryInstance(), self, MAX_PATH) && GetFileProductVersion(self, version))
        SetVersion(291, version);

    // The driver's key as its setup data fills it: a value the registry lacks is read from that data.
    const CRefString driverKey = CRefString(u"Software\\Orvex\\WLN3\\Driver\\") + context.m_driverName;
    CRegistryKey driver(HKEY_LOCAL_MACHINE, driverKey, FALSE, KEY_READ);
    auto driverString = [&](const WCHAR* name) {
        CRefString value = driver.QueryString(name, u"", 520);
        return value.IsEmpty() ? GetPrivateRegString(context.m_printerName, driverKey, name) : value;
    };
    // A stored 0 cannot be told from a missing value, so both turn to the setup data. A setup
    // result of 0 or below becomes 0.
    auto driverDword = [&](const WCHAR* name) {
        const DWORD value = driver.QueryDword(name, 0);
        const int64_t setup = value ? -1 : GetPrivateRegDword(context.m_printerName, driverKey, name);
        return value ? value : setup > 0 ? DWORD(setup) : 0;
    };
    CRegistryKey info(HKEY_LOCAL_MACHINE, kBdApiInfoKey, FALSE, KEY_READ);
    CRefString file = driverString(u"BDAPI32");
    if (file.IsEmpty())
        file = kGenericLibrary;
    CRefString generic = info.QueryString(u"BDAPIVersion", u"", 520);
    if (generic.IsEmpty())
        generic = info.QueryString(u"Version", u"", 520);
    const CRefString addNetwork = driverString(u"ADDNETWORK_NAME");
    const CRefString v4 = info.QueryString(u"BDAPI4Version", u"", 520);
    const CRefString v2 = info.QueryString(u"BDAPI2Version", u"", 520);
    // The facts hold plain pointers into the strings above, which therefore have to outlive the
    // call to BdApiVersionLine.
    const BdApiVersionFacts facts{GetBdApiVersionSetting(context.m_driverName, context.m_printerName),
                                  file,
                                  driverDword(u"SAgentType"),
                                  addNetwork,
                                  generic,
                                  v4,
                                  v2};
    CRefString line;
    // TRUE with an empty line leaves 292 visible and unchanged; FALSE hides it together with 296.
    if (BdApiVersionLine(facts, line)) {
        if (!line.IsEmpty())
            SetVersion(292, line);
    } else {
        Show(292, false);
        Show(296, false);
    }

    // Goes by the file name alone, whereas BdApiVersionLine also looks at the setting.
    const bool third = lstrcmpiW(file, u"BDAPI3.DLL") == 0;
    if (third) {
        Show(293, false);
        Show(297, false);
    } else if (GetDriverExePath(program, MAX_PATH, u"O_SRCV", nullptr, context.m_driverName,
                                context.m_modelId, context.m_printerName) &&
               GetFileProductVersion(program, version)) {
        SetVersion(293, version);
    }

    // Controls 294 and 295 appear when a library other than the generic one loads but does not
    // export BDGetEnvInfo. The generic name, or a library that fails to load, keeps them hidden.
    bool environment = false;
    if (lstrcmpiW(file, kGenericLibrary) != 0) {
        if (HMODULE library = LoadLibraryW(file)) {
            environment = GetProcAddress(library, "BDGetEnvInfo") == nullptr;
            FreeLibrary(library);
        }
    }
    Show(294, environment);
    Show(295, environment);
    ShowWindow(m_window, SW_SHOW);
    return TRUE;
}

INT_PTR CVersionInfoDlg::DoModal() {
    m_ended = false;
    const INT_PTR result = DoModalLoop();
    if (!m_ended && result >= 0)
        PostQuitMessage(int(result));
    return result;
}

void CVersionInfoDlg::End(int code) {
    m_ended = true;
    EndDialog(m_window, code);
    PostQuitMessage(code);
}

INT_PTR CVersionInfoDlg::DialogProc(HWND, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog();
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK)
            End(IDOK);
        else if (LOWORD(wParam) == IDCANCEL)
            End(IDCANCEL);
        return TRUE;
    case WM_CLOSE:
        End(IDCANCEL);
        return TRUE;
    default:
        return FALSE;
    }
}
