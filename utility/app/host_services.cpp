#include "host_services.h"

#include <vector>

namespace {

constexpr char16_t kUninstallKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

CString textValue(HKEY key, LPCWSTR name, bool* found) {
    WCHAR text[131] = {};
    DWORD size = 260, type = 0;
    *found =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ);
    text[std::min<DWORD>(size / sizeof(WCHAR), 130)] = 0;
    return *found ? CString(text) : CString();
}

} // namespace

bool IsVirtualPortDriverReady() {
    const CString path = CString(kUninstallKey) + kVirtualPortDriverProductCode;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS &&
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return false;
    bool haveVersion = false, haveLocation = false;
    const CString version = textValue(key, u"DisplayVersion", &haveVersion);
    textValue(key, u"InstallLocation", &haveLocation); // read as the installer left it; not needed here
    RegCloseKey(key);
    int number = 0;
    for (int i = 0; i < version.GetLength() && version[i] >= u'0' && version[i] <= u'9' && number < 100000;
         ++i)
        number = number * 10 + (version[i] - u'0');
    return haveVersion && number >= 8;
}

bool IsVirtualSerialOrParallelPort(LPCWSTR name) {
    if (!name)
        return false;
    const std::u16string_view n(name);
    const bool com = n.substr(0, 3) == u"COM", lpt = n.substr(0, 3) == u"LPT";
    if (!com && !lpt)
        return false;
    std::vector<WCHAR> targets(4096, 0);
    const DWORD got = QueryDosDeviceW(name, targets.data(), 4096);
    const std::u16string_view word = com ? u"Serial" : u"Parallel";
    for (DWORD at = 0; at < got && targets[at];) {
        const std::u16string_view t(&targets[at]);
        if (t.find(word) != std::u16string_view::npos)
            return false;
        at += (DWORD)t.size() + 1;
    }
    return true;
}

int ShowWarning(CWnd* owner, LPCWSTR text) {
    return ::MessageBoxW(owner ? owner->m_hWnd : nullptr, text ? text : u"Failed to change settings.",
                         u"VK-R2210 Utility", MB_ICONWARNING);
}

char* WideToAnsi(LPCWSTR text) {
    if (!text)
        return nullptr;
    const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return nullptr;
    char* out = new char[(size_t)size]();
    WideCharToMultiByte(CP_ACP, 0, text, -1, out, size, nullptr, nullptr);
    return out;
}

BEGIN_MESSAGE_MAP(CStaticItem, CStatic)
ON_MESSAGE(WM_REFLECT_BASE + WM_CTLCOLORSTATIC, OnReflectedColor)
END_MESSAGE_MAP()

LRESULT CStaticItem::OnReflectedColor(WPARAM wParam, LPARAM) {
    return (LRESULT)CtlColor(CDC::FromHandle((HDC)wParam), kCtlColorStatic);
}

HBRUSH CStaticItem::CtlColor(CDC* dc, UINT kind) {
    if (!m_brush.m_hObject)
        m_brush.CreateSolidBrush(m_background);
    if (kind != kCtlColorStatic)
        return nullptr;
    if (dc)
        dc->SetBkMode(TRANSPARENT);
    return (HBRUSH)m_brush.m_hObject;
}

void CStaticItem::SetBoldFont() {
    CWnd* parent = GetParent();
    HFONT font = parent ? (HFONT)parent->SendMessage(WM_GETFONT) : nullptr;
    LOGFONTW lf{};
    if (!font || !::GetObjectW(font, sizeof lf, &lf))
        ::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    lf.lfWeight = FW_BOLD;
    m_boldFont.DeleteObject();
    if (m_boldFont.CreateFontIndirect(&lf))
        SendMessage(WM_SETFONT, (WPARAM)m_boldFont.m_hObject, TRUE);
}

bool IsBlockedFirmware(const CString& id, const CString& pattern) {
    if (id.IsEmpty())
        return false;
    if (id.GetLength() != pattern.GetLength() || id.GetLength() != 8)
        return true;
    if (pattern[0] == u'*') {
        if (!(id.Mid(1, 2) == pattern.Mid(1, 2)))
            return false;
    } else if (!(id.Left(3) == pattern.Left(3))) {
        return false;
    }
    auto hex = [](const CString& s) {
        uint32_t v = 0;
        for (int i = s.GetLength() - 5; i < s.GetLength(); ++i) {
            const WCHAR c = s[i];
            const int d = c >= u'0' && c <= u'9'   ? c - u'0'
                          : c >= u'A' && c <= u'F' ? c - u'A' + 10
                          : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                                   : -1;
            if (d < 0)
                break; // the number ends at the first character that is not a digit
            v = v * 16 + (uint32_t)d;
        }
        return v;
    };
    return hex(id) <= hex(pattern);
}
