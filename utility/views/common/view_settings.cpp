/*
 * Finds the views' setting files and reads values from them. Setting.ini lies beside this module,
 * and its WorkDirName names the folder under the common application data that holds Option.ini.
 * Nothing is cached, so each call reads the file again.
 */
#include "view_settings.h"

#include <afxwin.h>
#include <shlobj.h>
#include <windows.h>

#include <vector>

namespace {

// Any address inside this module names the module.
HMODULE ThisModule() {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    // The handle is taken without adding a reference, so it must not be freed.
    return module;
}

// Each step stays within a path of 260 characters, as the buffers of the original readers did.
void AppendPart(CString& path, LPCWSTR part) {
    CString joined = path + u"\\" + part;
    if (joined.GetLength() < MAX_PATH)
        path = joined;
}

} // namespace

CString GetSettingIniPath() {
    WCHAR file[MAX_PATH] = {};
    ::GetModuleFileNameW(ThisModule(), file, MAX_PATH);
    CString path(file);
    int slash = path.ReverseFind(u'\\');
    if (slash < 0)
        slash = path.ReverseFind(u'/');
    // With no separator found, slash is -1 and Left(0) leaves the bare file name.
    return path.Left(slash + 1) + u"Setting.ini";
}

CString ReadCommonIniValue(LPCWSTR key, uint32_t chars) {
    if (!key || chars == 0)
        return CString();
    // A value longer than chars - 1 characters is cut to leave room for the terminating zero.
    std::vector<WCHAR> buffer(chars, 0);
    ::GetPrivateProfileStringW(u"Common", key, u"", buffer.data(), chars, GetSettingIniPath());
    return CString(buffer.data());
}

CString ReadApplicationModel() {
    return ReadCommonIniValue(u"ApplicationModel", 128);
}

CString ReadWorkDirName() {
    return ReadCommonIniValue(u"WorkDirName", 260);
}

CString GetOptionIniPath() {
    CString work = ReadWorkDirName();
    if (work.IsEmpty())
        work = u"VK-R2210Ver2Calibrix";
    WCHAR common[MAX_PATH] = {};
    ::SHGetSpecialFolderPathW(nullptr, common, CSIDL_COMMON_APPDATA, FALSE);
    CString path(common);
    AppendPart(path, u"ORVEX");
    AppendPart(path, work);
    AppendPart(path, u"Option.ini");
    return path;
}
