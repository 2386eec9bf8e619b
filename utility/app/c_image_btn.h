// The status pane's bitmap buttons: a button base that paints what lies beneath it, a button drawn from
// up to five bitmaps with hover tracking, a toggle state and its own click handling on a static
// control, and the same with a caption over the bitmap.
#pragma once

#include <afxwin.h>

#include <cstdint>
#include <vector>

template <class Base> class CTransCtrl : public Base {
public:
    CTransCtrl();
    ~CTransCtrl() override;
    CTransCtrl(const CTransCtrl&) = delete;
    CTransCtrl& operator=(const CTransCtrl&) = delete;

    // Fills dc (the control's size) with what lies beneath the control.
    void CaptureBackground(HDC dc);
    void RebuildWindowList();
    bool IsThemed() const { return m_isAppThemed && m_isAppThemed(); }

    int32_t m_transparency = 2;
    std::vector<HWND> m_beneath;
    CRect m_lastRect;
    HBRUSH m_patternBrush = nullptr;
    HMODULE m_theme = nullptr;
    BOOL (*m_isAppThemed)() = nullptr;
    int32_t m_rebuild = 1;

protected:
    BOOL OnChildNotify(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    CRect RectInTopLevel() const;
};

class CImageBtn : public CTransCtrl<CButton> {
public:
    CImageBtn() = default;
    ~CImageBtn() override;

    // 1; 0 without a normal bitmap (nothing changes then).
    int32_t SetBitmaps(UINT normal, UINT pressed, UINT focus, UINT disabled, UINT hover);
    virtual void DrawItem(LPDRAWITEMSTRUCT draw);
    virtual void DrawButtonFace(HDC dc, int width, UINT state);
    // The bitmap a state draws, or null.
    HBITMAP BitmapFor(UINT state) const;
    bool OnStatic() const;

    bool m_hover = false, m_hoverDrawn = false;
    int32_t m_focusRect = 0;
    HBITMAP m_normal = nullptr, m_pressed = nullptr, m_focus = nullptr, m_disabled = nullptr, m_hoverBitmap = nullptr;
    int32_t m_autoSize = 1;
    int32_t m_toggleMode = 0, m_toggleState = 0;
    uint8_t m_pressedInside = 0, m_captured = 0;
    int32_t m_clickKind = 2;

protected:
    DECLARE_MESSAGE_MAP()
    BOOL OnChildNotify(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void OnPaint();
    BOOL OnEraseBkgnd(CDC*) { return TRUE; }
    LRESULT OnGetDlgCode(WPARAM, LPARAM);
    LRESULT OnButtonDown(WPARAM, LPARAM);
    LRESULT OnButtonDblClk(WPARAM, LPARAM);
    LRESULT OnButtonUp(WPARAM, LPARAM);
    LRESULT OnMouseMoveMsg(WPARAM, LPARAM);
    LRESULT OnMouseLeaveMsg(WPARAM, LPARAM);
    LRESULT OnCaptureChangedMsg(WPARAM, LPARAM);
    LRESULT OnKey(UINT msg, WPARAM, LPARAM);
    LRESULT OnKeyDownMsg(WPARAM w, LPARAM l) { return OnKey(WM_KEYDOWN, w, l); }
    LRESULT OnKeyUpMsg(WPARAM w, LPARAM l) { return OnKey(WM_KEYUP, w, l); }
    LRESULT OnEnableMsg(WPARAM, LPARAM);
    void Press(LPARAM point, int32_t kind);
    void Repaint();
};

class CImageTextBtn : public CImageBtn {
public:
    void DrawButtonFace(HDC dc, int width, UINT state) override;
    void SetCaption(const CString& caption) { m_caption = caption; }

    CString m_caption;
    CString m_face = u"MS Shell Dlg";
    int32_t m_fontHeight = 14;
    COLORREF m_textColor = RGB(0, 0, 0);
    int32_t m_textLeft = 0, m_textTop = 0;
};
