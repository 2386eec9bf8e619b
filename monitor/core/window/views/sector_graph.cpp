#include "sector_graph.h"

#include "library.h"
#include "resource_modules.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr COLORREF kMarkColor = 0x0066FF;
constexpr DWORD kExLeft = 0; // WS_EX_LEFT: the default extended style
// The gauge the class paints: only one is shown at a time.
CSectorGraph* g_painted = nullptr;

} // namespace

CChildWindow::~CChildWindow() {
    if (m_window && IsWindow(m_window))
        DestroyWindow(m_window);
    m_window = nullptr;
    UnregisterClassW(kSectorGraphClass, m_instance);
}

BOOL CChildWindow::RegisterWindowClass() {
    return FALSE;
}

int CChildWindow::CreateChild(const WCHAR* className, const WCHAR* windowName, DWORD style, const RECT& rect,
                              HWND parent, int id) {
    if (!className) {
        if (!RegisterWindowClass())
            OnRegisterFailed();
        className = kSectorGraphClass;
    }
    m_window = CreateWindowExW(kExLeft, className, windowName, style | WS_CHILD, rect.left, rect.top,
                               rect.right - rect.left, rect.bottom - rect.top, parent,
                               reinterpret_cast<HMENU>(intptr_t(id)), m_instance, nullptr);
    if (!m_window)
        return 0;
    m_parent = parent;
    m_id = id;
    return 1;
}

CSectorGraph::CSectorGraph() {
    InitializeCriticalSection(&m_lock);
    m_instance = GetLibraryInstance();
}

CSectorGraph::~CSectorGraph() {
    if (m_icon)
        DestroyIcon(m_icon);
    DeleteCriticalSection(&m_lock);
    if (g_painted == this)
        g_painted = nullptr;
}

BOOL CSectorGraph::RegisterWindowClass() {
    WNDCLASSW wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &CSectorGraph::WindowProc;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(intptr_t(COLOR_WINDOW + 1));
    wc.hInstance = m_instance;
    wc.lpszClassName = kSectorGraphClass;
    return RegisterClassW(&wc) != 0;
}

LRESULT CALLBACK CSectorGraph::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        g_painted = nullptr;
    } else if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        if (g_painted)
            g_painted->Paint(dc);
        EndPaint(window, &ps);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

BOOL CSectorGraph::Create(HWND dialog) {
    HWND layoutFrame = dialog ? GetDlgItem(dialog, kSectorFrame) : nullptr;
    RECT size{}, place{};
    if (layoutFrame) {
        GetClientRect(layoutFrame, &size);
        GetWindowRect(layoutFrame, &place);
        ShowWindow(layoutFrame, SW_HIDE);
    }
    if (!layoutFrame || !CreateChild(nullptr, u"CSectorGraph", WS_CHILD, size, dialog, kSectorFrame)) {
        m_client = m_box = RECT{};
        m_parent = nullptr;
        m_id = 0;
        return FALSE;
    }
    // The layout frame's place in the dialog's client area (our windows have no frame to subtract).
    POINT at{place.left, place.top};
    ScreenToClient(dialog, &at);
    SetWindowPos(m_window, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    GetClientRect(m_window, &m_client);
    ComputeGeometry();
    g_painted = this;
    ShowWindow(m_window, SW_SHOW);
    return TRUE;
}

void CSectorGraph::ComputeGeometry() {
    EnterCriticalSection(&m_lock);
    const int w = m_client.right - m_client.left, h = m_client.bottom - m_client.top;
    m_cx = (m_client.left + m_client.right) / 2;
    m_cy = m_client.bottom - h / 8;
    m_rx = w * 35 / 100;
    m_ry = h * 80 / 100;
    m_box = RECT{m_cx - m_rx, m_cy - m_ry, m_cx + m_rx, m_cy + m_ry};
    LeaveCriticalSection(&m_lock);
}

double CSectorGraph::ValueAngle(int value) {
    if (value == 100)
        return 180.0;
    if (value == 0)
        return -180.0;
    if (value == 1)
        return -175.5;
    if (value > 0)
        return 3.6 * value - 180.0;
    return 0.0;
}

POINT CSectorGraph::AnglePoint(double degrees, bool needle) const {
    const double r1 = needle ? m_rx * 85 / 100 : m_rx, r2 = needle ? m_ry * 85 / 100 : m_ry;
    const double t = degrees * kPi / 360.0;
    // std::round rounds halves away from zero.
    return POINT{LONG(std::round(m_cx + std::sin(t) * r1)), LONG(std::round(m_cy - std::cos(t) * r2))};
}

void CSectorGraph::DrawNeedle(HDC dc) {
    const POINT tip = AnglePoint(ValueAngle(m_value), true);
    if (tip.x == 0 || tip.y == 0)
        return;
    HPEN pen = CreatePen(PS_SOLID, 4, m_needleColor);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    MoveToEx(dc, m_cx, m_cy, nullptr);
    LineTo(dc, tip.x, tip.y);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
    HBRUSH hub = CreateSolidBrush(m_hubColor);
    HGDIOBJ oldBrush = SelectObject(dc, hub);
    HGDIOBJ nullPen = SelectObject(dc, GetStockObject(NULL_PEN));
    Ellipse(dc, m_cx - 7, m_cy - 7, m_cx + 7, m_cy + 7);
    SelectObject(dc, nullPen);
    SelectObject(dc, oldBrush);
    DeleteObject(hub);
}

void CSectorGraph::DrawIconOfState(HDC dc, int iconId) {
    if (!iconId)
        return;
    if (iconId != m_iconId) {
        if (m_icon)
            DestroyIcon(m_icon);
        HMODULE module = GetBitmapModule() ? GetBitmapModule() : GetCurrentResourceModule();
        m_icon = LoadIconW(module, MAKEINTRESOURCEW(iconId));
        m_iconId = iconId;
    }
    if (m_icon) {
        const int w = m_client.right - m_client.left, h = m_client.bottom - m_client.top;
        DrawIcon(dc, w / 2 - 16, (h / 2 - 16) * 90 / 100, m_icon);
    }
}

void CSectorGraph::Paint(HDC dc) {
    EnterCriticalSection(&m_lock);
    FillRect(dc, &m_client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    const POINT right = AnglePoint(180.0, false), left = AnglePoint(-180.0, false);

    COLORREF fill = m_baseColor;
    bool needle = true, sector = false, hatched = false;
    int icon = 0;
    switch (m_state) {
    case 1:
        needle = false;
        break;
    case 2:
        sector = true;
        break;
    case 3:
        sector = true, icon = 15110;
        break;
    case 4:
        sector = true, icon = 15111;
        break;
    case 5:
        needle = false, icon = 15111;
        break;
    case 6:
        hatched = true;
        break;
    default:
        fill = m_defaultColor;
        break;
    }
    // The outline, then the half ellipse in the state's colour.
    HPEN outline = CreatePen(PS_SOLID, 1, m_outlineColor);
    HBRUSH brush = CreateSolidBrush(fill);
    HGDIOBJ oldPen = SelectObject(dc, outline);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Pie(dc, m_box.left, m_box.top, m_box.right, m_box.bottom, right.x, right.y, left.x, left.y);
    SelectObject(dc, brush);
    Pie(dc, m_box.left, m_box.top, m_box.right, m_box.bottom, right.x, right.y, left.x, left.y);

    if (sector && ValueVisible(m_value)) {
        const POINT at = AnglePoint(ValueAngle(m_value), false);
        HBRUSH value = CreateSolidBrush(m_threshold >= m_value ? m_thresholdColor : m_valueColor);
        SelectObject(dc, value);
        SelectObject(dc, GetStockObject(NULL_PEN));
        const int oldRop = SetROP2(dc, R2_MASKPEN);
        Pie(dc, m_box.left, m_box.top, m_box.right, m_box.bottom, at.x, at.y, left.x, left.y);
        SetROP2(dc, oldRop);
        SelectObject(dc, brush);
        DeleteObject(value);
        DrawNeedle(dc);
        DrawIconOfState(dc, icon);
    } else if (hatched) {
        static const WORD kChecks[8] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
        HBITMAP pattern = CreateBitmap(8, 8, 1, 1, kChecks);
        HBRUSH checks = CreatePatternBrush(pattern);
        SelectObject(dc, outline);
        SelectObject(dc, GetStockObject(NULL_BRUSH));
        Pie(dc, m_box.left, m_box.top, m_box.right, m_box.bottom, right.x, right.y, left.x, left.y);
        const COLORREF oldText = SetTextColor(dc, m_hatchColor), oldBk = SetBkColor(dc, m_baseColor);
        SelectObject(dc, checks);
        Pie(dc, m_box.left, m_box.top, m_box.right, m_box.bottom, right.x, right.y, left.x, left.y);
        SetTextColor(dc, oldText);
        SetBkColor(dc, oldBk);
        SelectObject(dc, brush);
        DeleteObject(checks);
        DeleteObject(pattern);
        DrawIconOfState(dc, icon);
    } else {
        if (needle)
            DrawNeedle(dc);
        DrawIconOfState(dc, icon);
    }
    if (m_markOn && m_state != 1 && m_state != 5 && m_state != 6 && m_markPoint.x >= 5 && m_markPoint.y >= 5) {
        HBRUSH mark = CreateSolidBrush(kMarkColor);
        SelectObject(dc, mark);
        SelectObject(dc, GetStockObject(NULL_PEN));
        Ellipse(dc, m_markPoint.x - 4, m_markPoint.y - 4, m_markPoint.x + 4, m_markPoint.y + 4);
        SelectObject(dc, brush);
        DeleteObject(mark);
    }
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(brush);
    DeleteObject(outline);
    LeaveCriticalSection(&m_lock);
}
