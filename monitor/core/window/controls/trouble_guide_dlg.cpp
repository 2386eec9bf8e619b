#include "trouble_guide_dlg.h"

#include <cstring>
#include <vector>

GuidePage GuideResource::page(int index) const {
    GuidePage p{};
    std::memcpy(&p, pages + size_t(index) * sizeof p, sizeof p);
    return p;
}

bool ParseGuideResource(const void* data, size_t size, GuideResource& out) {
    auto bytes = static_cast<const uint8_t*>(data);
    if (!bytes || size < 2)
        return false;
    uint16_t count;
    std::memcpy(&count, bytes, 2);
    const size_t table = 2 + size_t(count) * sizeof(GuidePage);
    if (count == 0 || table > size)
        return false;
    out.pageCount = count;
    out.pages = bytes + 2;
    // The caption runs to its zero or to the resource's end.
    const char* caption = reinterpret_cast<const char*>(bytes + table);
    size_t length = strnlen(caption, size - table);
    std::string text(caption, length);
    out.caption = text.c_str();
    return true;
}

CTroubleGuideDlg::CTroubleGuideDlg() : CDialogBox(kTemplate, nullptr, nullptr) {}

void CTroubleGuideDlg::AttachControls(HWND window) {
    m_animation.Subclass(GetDlgItem(window, kAnimation), FALSE);
    m_extra.m_window = GetDlgItem(window, kExtra);
    m_back.m_window = GetDlgItem(window, kBack);
    m_next.m_window = GetDlgItem(window, kNext);
    m_ok.m_window = GetDlgItem(window, IDOK);
}

INT_PTR CTroubleGuideDlg::DoModal(HRSRC guide) {
    m_guide = guide;
    return CDialogBox::DoModal();
}

void CTroubleGuideDlg::OnOK() {
    EndDialog(m_window, IDOK);
}

BOOL CTroubleGuideDlg::OnInitDialog() {
    m_page = 0;
    HGLOBAL loaded = m_guide ? LoadResource(m_module, m_guide) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data || !ParseGuideResource(data, SizeofResource(m_module, m_guide), m_resource)) {
        EndDialog(m_window, IDOK);
        return TRUE;
    }
    SetWindowTextW(m_window, m_resource.caption);
    m_animation.m_width = 160;
    m_animation.m_height = 120;
    ShowPage(0);
    ShowWindow(m_window, SW_SHOW);
    return TRUE;
}

namespace {

void setDefault(HWND button, bool on) {
    if (button)
        SendMessageW(button, BM_SETSTYLE, on ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

void showEnabled(HWND control, bool shown, bool enabled) {
    ShowWindow(control, shown ? SW_SHOW : SW_HIDE);
    EnableWindow(control, enabled);
}

} // namespace

void CTroubleGuideDlg::ShowPage(int page) {
    const GuidePage p = m_resource.page(page);
    CRefString text;
    text.LoadString(p.textId);
    SetDlgItemTextW(m_window, kText, text);
    if (p.frameCount > 0) {
        std::vector<int> frames(p.frameCount);
        for (int i = 0; i < p.frameCount; ++i)
            frames[size_t(i)] = p.firstFrameId + i;
        m_animation.SetFrames(int(frames.size()), frames.data());
        ShowWindow(m_animation.m_window, SW_SHOW);
    } else {
        m_animation.SetFrames(0, nullptr);
        ShowWindow(m_animation.m_window, SW_HIDE);
    }
    const bool extra = p.flags & kGuideExtra;
    showEnabled(m_extra.m_window, extra, extra);
    EnableWindow(m_back.m_window, (p.flags & kGuideBack) != 0);
    if (p.flags & kGuideNext) {
        showEnabled(m_next.m_window, true, true);
        ShowWindow(m_ok.m_window, SW_HIDE);
    } else if (p.flags & kGuideOk) {
        showEnabled(m_ok.m_window, true, true);
        setDefault(m_ok.m_window, true);
        SendMessageW(m_window, DM_SETDEFID, IDOK, 0);
        SetActiveWindow(m_window);
        SetFocus(m_ok.m_window);
        ShowWindow(m_next.m_window, SW_HIDE);
    } else {
        showEnabled(m_next.m_window, true, false);
        ShowWindow(m_ok.m_window, SW_HIDE);
    }
    if (page == 0) {
        for (HWND other : {m_extra.m_window, m_back.m_window, m_ok.m_window})
            setDefault(other, false);
        setDefault(m_next.m_window, true);
        SendMessageW(m_window, DM_SETDEFID, kNext, 0);
        SetFocus(m_next.m_window);
    }
}

INT_PTR CTroubleGuideDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog();
    case WM_CLOSE:
        EndDialog(window, IDOK);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            OnOK();
            return TRUE;
        case kBack:
            if (m_page > 0)
                ShowPage(--m_page);
            return TRUE;
        case kNext:
            if (m_page + 1 < m_resource.pageCount)
                ShowPage(++m_page);
            return TRUE;
        case kExtra:
            EndDialog(window, IDOK);
            return TRUE;
        }
        break;
    }
    return FALSE;
}
