// The half-ellipse gauge of remaining ink ("WLNRemainInkViewClass") that takes the place of a
// layout frame control, and the small child-window base it stands on.
#pragma once

#include "c_base_object.h"

#include <windows.h>

class CChildWindow : public CBaseObject {
public:
    CChildWindow() = default;
    CChildWindow(const CChildWindow&) = delete;
    CChildWindow& operator=(const CChildWindow&) = delete;
    ~CChildWindow() override;

    // Registers the class first when no class name is given; 1 on success.
    virtual int CreateChild(const WCHAR* className, const WCHAR* windowName, DWORD style, const RECT& rect,
                            HWND parent, int id);
    virtual BOOL RegisterWindowClass();
    virtual void OnRegisterFailed() {}

    HWND m_window = nullptr;
    HWND m_parent = nullptr;
    int m_id = 0;
    HINSTANCE m_instance = nullptr;
};

inline constexpr WCHAR kSectorGraphClass[] = u"WLNRemainInkViewClass";
inline constexpr int kSectorFrame = 31002;

class CSectorGraph : public CChildWindow {
public:
    CSectorGraph();
    ~CSectorGraph() override;

    BOOL RegisterWindowClass() override;
    BOOL Create(HWND dialog);
    void Paint(HDC dc);

    // The angle of a value in degrees; a value counts as visible when it is positive.
    static double ValueAngle(int value);
    static bool ValueVisible(int value) { return value > 0; }
    // The point of an angle on the ellipse, or on the needle's shorter one.
    POINT AnglePoint(double degrees, bool needle) const;
    void ComputeGeometry();

    int m_value = 0;
    int m_state = 0;
    COLORREF m_outlineColor = 0x000000;
    COLORREF m_baseColor = 0xFFFFFF;
    COLORREF m_valueColor = 0x00FF00;
    COLORREF m_thresholdColor = 0x00FFFF;
    COLORREF m_defaultColor = 0x999999;
    COLORREF m_hatchColor = 0x000000;
    COLORREF m_needleColor = 0x000000;
    COLORREF m_hubColor = 0x000000;
    int m_threshold = 0;
    BOOL m_markOn = FALSE;
    POINT m_markPoint{};
    double m_halfAngle = 180.0;

    RECT m_client{};
    RECT m_box{};
    int m_cx = 0, m_cy = 0, m_rx = 0, m_ry = 0;
    HICON m_icon = nullptr;
    int m_iconId = 0;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void DrawNeedle(HDC dc);
    void DrawIconOfState(HDC dc, int iconId);
    CRITICAL_SECTION m_lock;
};
