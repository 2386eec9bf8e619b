#include "host_settings.h"

namespace {

CString& folder() {
    static CString f = [] {
        WCHAR path[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        CString p(path);
        const int slash = std::max(p.ReverseFind(u'\\'), p.ReverseFind(u'/'));
        return slash >= 0 ? p.Left(slash + 1) : CString();
    }();
    return f;
}

// Texts are read into 128 characters with an empty default, as the file's readers always did.
CString text(LPCWSTR section, LPCWSTR key) {
    WCHAR buffer[128] = {};
    GetPrivateProfileStringW(section, key, u"", buffer, 128, SettingIniPath());
    return CString(buffer);
}

} // namespace

const CString& HostProgramFolder() {
    return folder();
}

void SetHostProgramFolder(const CString& f) {
    folder() = f;
}

CString SettingIniPath() {
    return folder() + u"Setting.ini";
}

int SearchTimeSetting() {
    return (int)GetPrivateProfileIntW(u"Search", u"SearchTime", 10, SettingIniPath());
}

CString ApplicationModelSetting() {
    return text(u"Common", u"ApplicationModel");
}

CString ModelNameSetting() {
    return text(u"Search", u"ModelName");
}

CString DriverNameSetting() {
    return text(u"Search", u"DriverName");
}

CString ModelOrDefault() {
    CString model = ApplicationModelSetting();
    return model.IsEmpty() ? CString(u"VK-R2210") : model;
}
