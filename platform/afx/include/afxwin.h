// The application framework: objects with run-time classes, command targets with message maps,
// windows, threads and the application, frames with their modal loop, dialogs with data exchange and
// the rectangle tracker. Each module links its own copy (a static library with hidden symbols), so each
// keeps its own application object, instance and resource handles and window map, as on Windows.
#pragma once

#include <windows.h>

#include "afxstr.h"

#include <cstddef>
#include <map>
#include <vector>

// A place in a list or map.
struct __POSITION {};
// An opaque handle for a walk: CList stores the address of a node in it and CMap a number, so only
// the container that issued it can interpret it. Null ends a walk.
typedef __POSITION* POSITION;

// ---- Geometry ----

class CPoint : public POINT {
public:
    CPoint() : POINT{0, 0} {}
    CPoint(int x_, int y_) : POINT{x_, y_} {}
    CPoint(POINT p) : POINT(p) {}
    // The GET macros sign-extend each half, so a position left of or above the origin stays
    // negative: a low word of 0xFFFB gives x = -5. Being explicit, the constructor keeps plain
    // integers from turning into points.
    explicit CPoint(LPARAM lp) : POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)} {}
    void Offset(int dx, int dy) {
        x += dx;
        y += dy;
    }
    bool operator==(const POINT& p) const { return x == p.x && y == p.y; }
    bool operator!=(const POINT& p) const { return !(*this == p); }
    CPoint operator+(const POINT& p) const { return CPoint(x + p.x, y + p.y); }
    CPoint operator-(const POINT& p) const { return CPoint(x - p.x, y - p.y); }
};

class CSize : public SIZE {
public:
    CSize() : SIZE{0, 0} {}
    CSize(int cx_, int cy_) : SIZE{cx_, cy_} {}
    CSize(SIZE s) : SIZE(s) {}
    bool operator==(const SIZE& s) const { return cx == s.cx && cy == s.cy; }
};

// right and bottom are exclusive: PtInRect refuses points on them, so adjoining rectangles share
// no point. Sides may be crossed until NormalizeRect is called, and Width() or Height() is
// negative meanwhile.
class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    CRect(const RECT& r) : RECT(r) {}
    CRect(POINT p, SIZE s) : RECT{p.x, p.y, p.x + s.cx, p.y + s.cy} {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CSize Size() const { return CSize(Width(), Height()); }
    CPoint TopLeft() const { return CPoint(left, top); }
    CPoint BottomRight() const { return CPoint(right, bottom); }
    // Integer division drops the half: left 0 and right 5 give x = 2.
    CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
    // True for crossed sides as well, while IsRectNull wants all four values zero; a zero-width
    // rectangle at (10, 10) is empty but not null.
    bool IsRectEmpty() const { return right <= left || bottom <= top; }
    bool IsRectNull() const { return !left && !top && !right && !bottom; }
    bool PtInRect(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    void SetRect(int l, int t, int r, int b) { *this = CRect(l, t, r, b); }
    void SetRectEmpty() { *this = CRect(); }
    void OffsetRect(int dx, int dy) {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    }
    void OffsetRect(POINT p) { OffsetRect(p.x, p.y); }
    // Each side moves by the given amount, so the width grows by 2 * dx: InflateRect(3, 0) turns
    // 10..20 into 7..23. Negative values shrink, and shrinking by more than half the width crosses
    // the sides.
    void InflateRect(int dx, int dy) {
        left -= dx;
        right += dx;
        top -= dy;
        bottom += dy;
    }
    void DeflateRect(int dx, int dy) { InflateRect(-dx, -dy); }
    void NormalizeRect() {
        if (left > right)
            std::swap(left, right);
        if (top > bottom)
            std::swap(top, bottom);
    }
    BOOL IntersectRect(const RECT& a, const RECT& b);
    BOOL UnionRect(const RECT& a, const RECT& b);
    bool operator==(const RECT& r) const {
        return left == r.left && top == r.top && right == r.right && bottom == r.bottom;
    }
    bool operator!=(const RECT& r) const { return !(*this == r); }
    // Lets a CRect stand where the platform wants an LPRECT; the call then writes straight into
    // this object.
    operator LPRECT() { return this; }
    operator const RECT*() const { return this; }
};

// ---- Objects and run-time classes ----

class CObject;

// A constant record for a class, linked to its base class's record through m_pBaseClass, so
// kinship can be tested without the compiler's own type information. m_pfnCreateObject is null for
// classes set up with IMPLEMENT_DYNAMIC, and CreateObject then answers null.
struct CRuntimeClass {
    const char* m_lpszClassName;
    int m_nObjectSize;
    CObject* (*m_pfnCreateObject)();
    const CRuntimeClass* m_pBaseClass;
    CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
    BOOL IsDerivedFrom(const CRuntimeClass* base) const;
};

// Pastes the class name onto its record's name: RUNTIME_CLASS(CWnd) is &CWnd::classCWnd.
#define RUNTIME_CLASS(name) (&name::class##name)
// Leaves the access at public for whatever follows it in the class.
#define DECLARE_DYNAMIC(name)                                                                                \
public:                                                                                                      \
    static const CRuntimeClass class##name;                                                                  \
    const CRuntimeClass* GetRuntimeClass() const override;
#define DECLARE_DYNCREATE(name)                                                                              \
    DECLARE_DYNAMIC(name)                                                                                    \
    static CObject* CreateObject();
// The four values are constants or addresses, so the record is initialised before any constructor
// runs, whatever the order of the source files; a global application object can rely on it.
#define IMPLEMENT_RUNTIME_(name, base, create)                                                               \
    const CRuntimeClass name::class##name = {#name, (int)sizeof(name), create, RUNTIME_CLASS(base)};         \
    const CRuntimeClass* name::GetRuntimeClass() const {                                                     \
        return RUNTIME_CLASS(name);                                                                          \
    }
#define IMPLEMENT_DYNAMIC(name, base) IMPLEMENT_RUNTIME_(name, base, nullptr)
// The class needs a default constructor. The object comes from new and belongs to whoever asked
// for it.
#define IMPLEMENT_DYNCREATE(name, base)                                                                      \
    CObject* name::CreateObject() {                                                                          \
        return new name;                                                                                     \
    }                                                                                                        \
    IMPLEMENT_RUNTIME_(name, base, &name::CreateObject)

// A class without the macros inherits GetRuntimeClass and answers as its nearest base that has
// them: a CButton reports CWnd. The virtual destructor lets an object be deleted through a CObject
// pointer.
class CObject {
public:
    static const CRuntimeClass classCObject;
    virtual ~CObject() = default;
    virtual const CRuntimeClass* GetRuntimeClass() const;
    BOOL IsKindOf(const CRuntimeClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }

protected:
    CObject() = default;
};

// ---- Command targets and message maps ----

class CCmdTarget;
class CControlBar;
class CDocument;
class CView;
class CCmdUI;
class CMenu;
class CWnd;
class CDC;
class CScrollBar;

// One entry of a message map: the message (WM_COMMAND with its notification code and id range for
// commands), and the thunk that unpacks the message for the handler. The thunk answers whether the
// handler took the message.
typedef bool (*AFX_THUNK)(CCmdTarget* target, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result,
                          void* extra);
// A command entry covers the ids from nID to nLastID, which are equal for a single command. The
// entry with a null pfn ends the table.
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nCode;
    UINT nID;
    UINT nLastID;
    AFX_THUNK pfn;
};
// The base map is reached through a function, because each map is a local static of its
// GetThisMessageMap and has no name outside it.
struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// The code a menu command carries and also the value of BN_CLICKED, so ON_COMMAND and
// ON_BN_CLICKED make the same entry for one id.
#define CN_COMMAND 0
// Real WM_COMMAND codes come from a 16-bit half of wParam, so 0xFFFFFFFF cannot collide with one.
#define CN_UPDATE_COMMAND_UI ((UINT)-1)
// Added to a message number when a notification is handed back to the control that sent it:
// WM_NOTIFY, 0x4E, becomes 0xBC4E. The result stays below 0xC000, where registered messages begin.
#define WM_REFLECT_BASE 0xBC00
#define WM_KICKIDLE 0x036A
#define WM_IDLEUPDATECMDUI 0x0363
#define WM_INITIALUPDATE 0x0364

// Leaves the access at protected, so members declared after it need a label of their own if they
// are to be public.
#define DECLARE_MESSAGE_MAP()                                                                                \
protected:                                                                                                   \
    static const AFX_MSGMAP* GetThisMessageMap();                                                            \
    const AFX_MSGMAP* GetMessageMap() const override;

// Opens a function and an array that END_MESSAGE_MAP closes, so only entry macros fit between the
// two. The entries are lambdas inside a member function of theClass, so they may call its
// protected and private handlers, and ThisClass gives them the type to cast to.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                               \
    const AFX_MSGMAP* theClass::GetMessageMap() const {                                                      \
        return GetThisMessageMap();                                                                          \
    }                                                                                                        \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                                        \
        typedef theClass ThisClass;                                                                          \
        typedef baseClass TheBaseClass;                                                                      \
        static const AFX_MSGMAP_ENTRY entries_[] = {
// Ends the table with a null thunk, then links this map to the base class's, whose entries are the
// fallback.
#define END_MESSAGE_MAP()                                                                                    \
    { 0, 0, 0, 0, nullptr }                                                                                  \
    }                                                                                                        \
    ;                                                                                                        \
    static const AFX_MSGMAP map_ = {&TheBaseClass::GetThisMessageMap, entries_};                             \
    return &map_;                                                                                            \
    }

// The handler's body sees self (the object), wParam, lParam, result and extra.
#define AFX_ENTRY_(msg, code, id, last, ...)                                                                 \
    {(UINT)(msg), (UINT)(code), (UINT)(id), (UINT)(last),                                                    \
     [](CCmdTarget* target_, UINT, WPARAM wParam, LPARAM lParam, LRESULT* result, void* extra) -> bool {     \
         auto* self = static_cast<ThisClass*>(target_);                                                      \
         (void)self, (void)wParam, (void)lParam, (void)result, (void)extra;                                  \
         __VA_ARGS__;                                                                                        \
         return true;                                                                                        \
     }},

// A handler called this way has no means to decline: the thunk answers true once it has run.
#define ON_COMMAND(id, fn) AFX_ENTRY_(WM_COMMAND, CN_COMMAND, id, id, self->fn())
// One handler serves several ids, so extra must carry the actual command id as a number; in the
// update macros below extra is the CCmdUI instead.
#define ON_COMMAND_RANGE(id, last, fn)                                                                       \
    AFX_ENTRY_(WM_COMMAND, CN_COMMAND, id, last, self->fn((UINT)(ULONG_PTR)extra))
#define ON_UPDATE_COMMAND_UI(id, fn)                                                                         \
    AFX_ENTRY_(WM_COMMAND, CN_UPDATE_COMMAND_UI, id, id, self->fn((CCmdUI*)extra))
#define ON_UPDATE_COMMAND_UI_RANGE(id, last, fn)                                                             \
    AFX_ENTRY_(WM_COMMAND, CN_UPDATE_COMMAND_UI, id, last, self->fn((CCmdUI*)extra))
#define ON_CONTROL(code, id, fn) AFX_ENTRY_(WM_COMMAND, code, id, id, self->fn())
// One handler for a range of controls; it gets the id of the control that sent the notification.
#define ON_CONTROL_RANGE(code, id, last, fn) AFX_ENTRY_(WM_COMMAND, code, id, last, self->fn((UINT)(ULONG_PTR)extra))
#define ON_BN_CLICKED(id, fn) ON_CONTROL(BN_CLICKED, id, fn)
#define ON_EN_CHANGE(id, fn) ON_CONTROL(EN_CHANGE, id, fn)
#define ON_EN_UPDATE(id, fn) ON_CONTROL(EN_UPDATE, id, fn)
#define ON_CBN_SELCHANGE(id, fn) ON_CONTROL(CBN_SELCHANGE, id, fn)
#define ON_LBN_SELCHANGE(id, fn) ON_CONTROL(LBN_SELCHANGE, id, fn)
// The handler writes its answer through result; the thunk's own true only says that the message
// was taken.
#define ON_NOTIFY(code, id, fn) AFX_ENTRY_(WM_NOTIFY, code, id, id, self->fn((NMHDR*)lParam, result))
// Entered by notification code with id 0: the control handles its own notification and need not
// know the id its parent gave it.
#define ON_NOTIFY_REFLECT(code, fn)                                                                          \
    AFX_ENTRY_(WM_REFLECT_BASE + WM_NOTIFY, code, 0, 0, self->fn((NMHDR*)lParam, result))
#define ON_MESSAGE(msg, fn) AFX_ENTRY_(msg, 0, 0, 0, *result = self->fn(wParam, lParam))
#define ON_REGISTERED_MESSAGE(var, fn)                                                                       \
    AFX_ENTRY_(0xC000, 0, (UINT)(ULONG_PTR) & (var), 0, *result = self->fn(wParam, lParam))
// OnCreate's return value becomes the message's result: 0 lets creation go on, and -1 makes the
// system destroy the window.
#define ON_WM_CREATE() AFX_ENTRY_(WM_CREATE, 0, 0, 0, *result = self->OnCreate((LPCREATESTRUCTW)lParam))
#define ON_WM_DESTROY() AFX_ENTRY_(WM_DESTROY, 0, 0, 0, self->OnDestroy())
#define ON_WM_CLOSE() AFX_ENTRY_(WM_CLOSE, 0, 0, 0, self->OnClose())
#define ON_WM_PAINT() AFX_ENTRY_(WM_PAINT, 0, 0, 0, self->OnPaint())
// A nonzero result tells the system that the background is done; zero leaves the window marked for
// erasing at the next paint.
#define ON_WM_ERASEBKGND()                                                                                   \
    AFX_ENTRY_(WM_ERASEBKGND, 0, 0, 0, *result = self->OnEraseBkgnd(CDC::FromHandle((HDC)wParam)))
// The two sizes are those of the client area, not of the whole window.
#define ON_WM_SIZE() AFX_ENTRY_(WM_SIZE, 0, 0, 0, self->OnSize((UINT)wParam, LOWORD(lParam), HIWORD(lParam)))
#define ON_WM_TIMER() AFX_ENTRY_(WM_TIMER, 0, 0, 0, self->OnTimer((UINT_PTR)wParam))
// While the mouse is captured the point may lie outside the client area and be negative, which
// CPoint(lParam) preserves.
#define ON_WM_MOUSEMOVE() AFX_ENTRY_(WM_MOUSEMOVE, 0, 0, 0, self->OnMouseMove((UINT)wParam, CPoint(lParam)))
#define ON_WM_LBUTTONDOWN()                                                                                  \
    AFX_ENTRY_(WM_LBUTTONDOWN, 0, 0, 0, self->OnLButtonDown((UINT)wParam, CPoint(lParam)))
#define ON_WM_LBUTTONUP() AFX_ENTRY_(WM_LBUTTONUP, 0, 0, 0, self->OnLButtonUp((UINT)wParam, CPoint(lParam)))
#define ON_WM_LBUTTONDBLCLK()                                                                                \
    AFX_ENTRY_(WM_LBUTTONDBLCLK, 0, 0, 0, self->OnLButtonDblClk((UINT)wParam, CPoint(lParam)))
#define ON_WM_RBUTTONDOWN()                                                                                  \
    AFX_ENTRY_(WM_RBUTTONDOWN, 0, 0, 0, self->OnRButtonDown((UINT)wParam, CPoint(lParam)))
#define ON_WM_RBUTTONUP() AFX_ENTRY_(WM_RBUTTONUP, 0, 0, 0, self->OnRButtonUp((UINT)wParam, CPoint(lParam)))
// The cast to short keeps the direction: a high word of 0xFF88 is -120, one notch towards the
// user. The point is in screen coordinates, unlike those of the button and move messages.
#define ON_WM_MOUSEWHEEL()                                                                                   \
    AFX_ENTRY_(WM_MOUSEWHEEL, 0, 0, 0,                                                                       \
               *result = self->OnMouseWheel(LOWORD(wParam), (short)HIWORD(wParam), CPoint(lParam)))
// Arrives only after the window has asked for it with TrackMouseEvent, and once for each request.
#define ON_WM_MOUSELEAVE() AFX_ENTRY_(WM_MOUSELEAVE, 0, 0, 0, self->OnMouseLeave())
// Returning TRUE stops further processing; otherwise the default handling may set the cursor
// again.
#define ON_WM_SETCURSOR()                                                                                    \
    AFX_ENTRY_(WM_SETCURSOR, 0, 0, 0,                                                                        \
               *result = self->OnSetCursor(CWnd::FromHandle((HWND)wParam), LOWORD(lParam), HIWORD(lParam)))
#define ON_WM_KEYDOWN()                                                                                      \
    AFX_ENTRY_(WM_KEYDOWN, 0, 0, 0, self->OnKeyDown((UINT)wParam, LOWORD(lParam), HIWORD(lParam)))
#define ON_WM_CHAR() AFX_ENTRY_(WM_CHAR, 0, 0, 0, self->OnChar((UINT)wParam, LOWORD(lParam), HIWORD(lParam)))
// The point is in screen coordinates. From the keyboard lParam is -1, which unpacks to (-1, -1),
// so the handler has to choose a place itself.
#define ON_WM_CONTEXTMENU()                                                                                  \
    AFX_ENTRY_(WM_CONTEXTMENU, 0, 0, 0, self->OnContextMenu(CWnd::FromHandle((HWND)wParam), CPoint(lParam)))
#define ON_WM_HELPINFO() AFX_ENTRY_(WM_HELP, 0, 0, 0, *result = self->OnHelpInfo((HELPINFO*)lParam))
// lParam is the scroll bar control, or null when the message comes from the window's own bar.
#define ON_WM_HSCROLL()                                                                                      \
    AFX_ENTRY_(                                                                                              \
        WM_HSCROLL, 0, 0, 0,                                                                                 \
        self->OnHScroll(LOWORD(wParam), (short)HIWORD(wParam), (CScrollBar*)CWnd::FromHandle((HWND)lParam)))
#define ON_WM_VSCROLL()                                                                                      \
    AFX_ENTRY_(                                                                                              \
        WM_VSCROLL, 0, 0, 0,                                                                                 \
        self->OnVScroll(LOWORD(wParam), (short)HIWORD(wParam), (CScrollBar*)CWnd::FromHandle((HWND)lParam)))
#define ON_WM_CAPTURECHANGED()                                                                               \
    AFX_ENTRY_(WM_CAPTURECHANGED, 0, 0, 0, self->OnCaptureChanged(CWnd::FromHandle((HWND)lParam)))
#define ON_WM_SETFOCUS() AFX_ENTRY_(WM_SETFOCUS, 0, 0, 0, self->OnSetFocus(CWnd::FromHandle((HWND)wParam)))
#define ON_WM_KILLFOCUS() AFX_ENTRY_(WM_KILLFOCUS, 0, 0, 0, self->OnKillFocus(CWnd::FromHandle((HWND)wParam)))
#define ON_WM_DRAWITEM()                                                                                     \
    AFX_ENTRY_(WM_DRAWITEM, 0, 0, 0, self->OnDrawItem((int)wParam, (LPDRAWITEMSTRUCT)lParam))
#define ON_WM_SHOWWINDOW() AFX_ENTRY_(WM_SHOWWINDOW, 0, 0, 0, self->OnShowWindow((BOOL)wParam, (UINT)lParam))
// The colour request a parent got for this control (WM_CTLCOLOR*), handled by the control itself:
// HBRUSH OnCtlColor(CDC*, UINT kind). No brush leaves the request to the parent.
#define ON_WM_CTLCOLOR_REFLECT()                                                                             \
    AFX_ENTRY_(WM_REFLECT_BASE + WM_CTLCOLOR, 0, 0, 0, HBRUSH brush_ = self->OnCtlColor(CDC::FromHandle((HDC)wParam), (UINT)lParam); \
               if (!brush_) return false; *result = (LRESULT)brush_)
// The system uses the low four bits of wParam itself, so handlers compare (id & 0xFFF0) with the
// SC_ values.
#define ON_WM_SYSCOMMAND() AFX_ENTRY_(WM_SYSCOMMAND, 0, 0, 0, self->OnSysCommand((UINT)wParam, lParam))

// Anything that can receive commands. The static GetThisMessageMap gives the map of the class it
// is called on, while the virtual GetMessageMap gives that of the object's actual class, from
// which a search runs towards the bases.
class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
public:
    // Handles a command or its update (nCode CN_UPDATE_COMMAND_UI, extra the CCmdUI) from the map.
    virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra);

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
    // The first entry of the maps, this class's first, that matches.
    const AFX_MSGMAP_ENTRY* FindEntry(UINT msg, UINT code, UINT id) const;
};

// What an update handler sets on a menu item, a tool button or a pane.
class CCmdUI {
public:
    UINT m_nID = 0;
    UINT m_nIndex = 0;
    CMenu* m_pMenu = nullptr;
    CWnd* m_pOther = nullptr; // the bar that holds the item
    BOOL m_bEnableChanged = FALSE;
    BOOL m_bContinueRouting = FALSE;
    virtual ~CCmdUI() = default;
    virtual void Enable(BOOL on = TRUE);
    virtual void SetCheck(int check = 1);
    // Goes through the virtual SetCheck, so a subclass that overrides only SetCheck shows a radio
    // item like a checked one.
    virtual void SetRadio(BOOL on = TRUE) { SetCheck(on ? 1 : 0); }
    virtual void SetText(LPCWSTR text);
    // For the handler to call: it only sets a flag for whoever routes the update.
    void ContinueRouting() { m_bContinueRouting = TRUE; }
    // Routes the update to target; with nothing to handle it and disableIfNoHandler, the item is
    // disabled. True when someone handled it.
    BOOL DoUpdate(CCmdTarget* target, BOOL disableIfNoHandler);
};

// ---- Windows ----

class CMenu : public CObject {
public:
    HMENU m_hMenu = nullptr;
    static CMenu* FromHandle(HMENU h);
    // Stores the handle without destroying one already held, so detach or destroy that first.
    BOOL Attach(HMENU h) {
        m_hMenu = h;
        return h != nullptr;
    }
    // Gives the menu up to the caller and leaves the object empty.
    HMENU Detach() {
        HMENU h = m_hMenu;
        m_hMenu = nullptr;
        return h;
    }
    BOOL LoadMenu(UINT id);
    BOOL CreatePopupMenu() { return (m_hMenu = ::CreatePopupMenu()) != nullptr; }
    BOOL DestroyMenu();
    // Returns the item's previous state, or -1 when the menu has no such item. flags also say
    // whether id is a command or a position.
    UINT EnableMenuItem(UINT id, UINT flags) { return ::EnableMenuItem(m_hMenu, id, flags); }
    UINT CheckMenuItem(UINT id, UINT flags) { return ::CheckMenuItem(m_hMenu, id, flags); }
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCWSTR text = nullptr) {
        return ::AppendMenuW(m_hMenu, flags, id, text);
    }
    int GetMenuItemCount() const { return ::GetMenuItemCount(m_hMenu); }
    // Answers -1 for an item that opens a submenu.
    UINT GetMenuItemID(int pos) const { return ::GetMenuItemID(m_hMenu, pos); }
    CMenu* GetSubMenu(int pos) const;
    BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT = nullptr);
    operator HMENU() const { return m_hMenu; }
    ~CMenu() override;
};

// Wraps a device context handle without owning it: the destructor leaves m_hDC alone. A context
// from CreateCompatibleDC needs DeleteDC, while CPaintDC and CClientDC give theirs back in their
// own destructors.
class CDC : public CObject {
public:
    HDC m_hDC = nullptr;
    CDC() = default;
    static CDC* FromHandle(HDC h);
    BOOL Attach(HDC h) {
        m_hDC = h;
        return h != nullptr;
    }
    HDC Detach() {
        HDC h = m_hDC;
        m_hDC = nullptr;
        return h;
    }
    // A call through a null pointer is undefined in C++ (compilers drop a test of this): callers check it.
    HDC GetSafeHdc() const { return m_hDC; }
    operator HDC() const { return m_hDC; }
    // A null other gives a context compatible with the screen. A new memory context starts with a
    // 1 by 1 monochrome bitmap, so select a bitmap before drawing.
    BOOL CreateCompatibleDC(CDC* other) {
        return (m_hDC = ::CreateCompatibleDC(other ? other->m_hDC : nullptr)) != nullptr;
    }
    BOOL DeleteDC();
    // Returns the object that was selected before. Keep it and select it back before the new one
    // is deleted, as GDI objects must not be deleted while a context uses them.
    HGDIOBJ SelectObject(HGDIOBJ obj) { return ::SelectObject(m_hDC, obj); }
    int SetROP2(int mode) { return ::SetROP2(m_hDC, mode); }
    int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
    COLORREF SetTextColor(COLORREF c) { return ::SetTextColor(m_hDC, c); }
    COLORREF SetBkColor(COLORREF c) { return ::SetBkColor(m_hDC, c); }
    BOOL MoveTo(int x, int y) { return ::MoveToEx(m_hDC, x, y, nullptr); }
    BOOL LineTo(int x, int y) { return ::LineTo(m_hDC, x, y); }
    // Outlines with the current pen and fills with the current brush; the right and bottom edges
    // are excluded.
    BOOL Rectangle(int l, int t, int r, int b) { return ::Rectangle(m_hDC, l, t, r, b); }
    BOOL Rectangle(const RECT& r) { return Rectangle(r.left, r.top, r.right, r.bottom); }
    void FillSolidRect(const RECT& r, COLORREF c);
    int FillRect(const RECT& r, HBRUSH b) { return ::FillRect(m_hDC, &r, b); }
    BOOL PatBlt(int x, int y, int w, int h, DWORD rop) { return ::PatBlt(m_hDC, x, y, w, h, rop); }
    // src may be null for raster operations that read no source, such as BLACKNESS.
    BOOL BitBlt(int x, int y, int w, int h, CDC* src, int sx, int sy, DWORD rop) {
        return ::BitBlt(m_hDC, x, y, w, h, src ? src->m_hDC : nullptr, sx, sy, rop);
    }
    // The length is passed along, so the text is not cut at an embedded null.
    BOOL TextOut(int x, int y, const CString& s) { return ::TextOutW(m_hDC, x, y, s, s.GetLength()); }
    int DrawText(const CString& s, LPRECT r, UINT fmt) {
        return ::DrawTextW(m_hDC, s, s.GetLength(), r, fmt);
    }
    void DrawFocusRect(const RECT& r) { ::DrawFocusRect(m_hDC, &r); }
    // Returns the old origin so that the caller can restore it after drawing.
    CPoint SetViewportOrg(int x, int y) {
        POINT old{};
        ::SetViewportOrgEx(m_hDC, x, y, &old);
        return old;
    }
    ~CDC() override = default;
};

// GDI objects: each owns its handle and deletes it.
class CGdiObject : public CObject {
public:
    HGDIOBJ m_hObject = nullptr;
    ~CGdiObject() override { DeleteObject(); }
    // Clears the member before deleting, so a second call or the destructor finds null and does
    // nothing.
    BOOL DeleteObject() {
        HGDIOBJ h = m_hObject;
        m_hObject = nullptr;
        return h && ::DeleteObject(h);
    }
    // Frees the old object first, which is why CreatePen and its like can be called again on the
    // same object. A null h, from a failed creation, leaves the object empty and answers FALSE.
    BOOL Attach(HGDIOBJ h) {
        DeleteObject();
        m_hObject = h;
        return h != nullptr;
    }
    // The caller takes over the handle and must delete it, for the destructor no longer will.
    HGDIOBJ Detach() {
        HGDIOBJ h = m_hObject;
        m_hObject = nullptr;
        return h;
    }
    HGDIOBJ GetSafeHandle() const { return this ? m_hObject : nullptr; }
    int GetObject(int size, void* out) const { return ::GetObjectW(m_hObject, size, out); }
};
class CPen : public CGdiObject {
public:
    CPen() = default;
    // A failure shows only as a null handle afterwards.
    CPen(int style, int width, COLORREF c) { CreatePen(style, width, c); }
    BOOL CreatePen(int style, int width, COLORREF c) { return Attach(::CreatePen(style, width, c)); }
    operator HPEN() const { return (HPEN)m_hObject; }
};
class CBrush : public CGdiObject {
public:
    CBrush() = default;
    // Explicit, so that a colour, which is a plain number, does not turn into a brush unnoticed.
    explicit CBrush(COLORREF c) { CreateSolidBrush(c); }
    BOOL CreateSolidBrush(COLORREF c) { return Attach(::CreateSolidBrush(c)); }
    BOOL CreateHatchBrush(int style, COLORREF c) { return Attach(::CreateHatchBrush(style, c)); }
    operator HBRUSH() const { return (HBRUSH)m_hObject; }
};
class CFont : public CGdiObject {
public:
    BOOL CreateFontIndirect(const LOGFONTW* lf) { return Attach(::CreateFontIndirectW(lf)); }
    BOOL CreatePointFont(int tenths, LPCWSTR face, CDC* dc = nullptr);
    operator HFONT() const { return (HFONT)m_hObject; }
};
class CBitmap : public CGdiObject {
public:
    BOOL LoadBitmap(UINT id);
    BOOL CreateCompatibleBitmap(CDC* dc, int w, int h);
    BOOL CreateBitmap(int w, int h, UINT planes, UINT bits, const void* data) {
        return Attach(::CreateBitmap(w, h, planes, bits, data));
    }
    CSize GetBitmapDimension() const;
    operator HBITMAP() const { return (HBITMAP)m_hObject; }
};
class CRgn : public CGdiObject {
public:
    BOOL CreateRectRgn(int l, int t, int r, int b) { return Attach(::CreateRectRgn(l, t, r, b)); }
    BOOL CreateRectRgnIndirect(LPCRECT r) { return CreateRectRgn(r->left, r->top, r->right, r->bottom); }
    // Writes the result into this region, which must already exist, even if only as an empty one
    // from CreateRectRgn. b is null for RGN_COPY, which reads a alone.
    int CombineRgn(const CRgn* a, const CRgn* b, int mode) {
        return ::CombineRgn((HRGN)m_hObject, (HRGN)a->m_hObject, b ? (HRGN)b->m_hObject : nullptr, mode);
    }
    BOOL PtInRegion(POINT p) const { return ::PtInRegion((HRGN)m_hObject, p.x, p.y); }
    operator HRGN() const { return (HRGN)m_hObject; }
};

// Ties a C++ object to a window handle. WindowProc, OnWndMsg, OnCommand, OnNotify and OnCmdMsg are
// virtual steps a class can replace, while handlers such as OnSize are reached through the message
// map. m_hWnd is null until a window is created or attached, and the thin methods pass it on as it
// is.
class CWnd : public CCmdTarget {
    DECLARE_DYNCREATE(CWnd)
public:
    HWND m_hWnd = nullptr;
    WNDPROC m_pfnSuper = nullptr; // the class procedure of a subclassed window

    CWnd() = default;
    ~CWnd() override;
    static CWnd* FromHandle(HWND h);          // a temporary object for foreign windows
    static CWnd* FromHandlePermanent(HWND h); // only windows this module attached
    BOOL Attach(HWND h);
    HWND Detach();
    BOOL SubclassWindow(HWND h);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    HWND UnsubclassWindow();
    HWND GetSafeHwnd() const { return this ? m_hWnd : nullptr; }
    operator HWND() const { return GetSafeHwnd(); }

    // cs is passed by reference so that an override can change the class, style or size before the
    // window is made.
    virtual BOOL PreCreateWindow(CREATESTRUCTW& cs);
    virtual BOOL Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                        UINT id, void* context = nullptr);
    BOOL CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect,
                  CWnd* parent, UINT id, void* param = nullptr);
    // The HMENU slot holds a menu for a top-level window and the control id, cast to a handle, for
    // a child.
    BOOL CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int w,
                  int h, HWND parent, HMENU idOrMenu, void* param = nullptr);
    virtual BOOL DestroyWindow();
    // Does nothing by default, so an object on the stack or inside another one can outlive its
    // window. A class whose objects live on the heap overrides it to delete itself.
    virtual void PostNcDestroy() {}

    virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual BOOL OnChildNotify(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual BOOL PreTranslateMessage(MSG* msg);
    virtual LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra) override;
    // Sends WM_IDLEUPDATECMDUI through the window and its descendants.
    void SendMessageToDescendants(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0, BOOL deep = TRUE);

    // Thin calls on the handle.
    LRESULT SendMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const {
        return ::SendMessageW(m_hWnd, msg, wp, lp);
    }
    // Returns at once, so data that lp points to must still exist when the message is handled
    // later.
    BOOL PostMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const {
        return ::PostMessageW(m_hWnd, msg, wp, lp);
    }
    void SetWindowText(LPCWSTR s) { ::SetWindowTextW(m_hWnd, s); }
    void GetWindowText(CString& s) const;
    int GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }
    BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
    BOOL UpdateWindow() { return ::UpdateWindow(m_hWnd); }
    // Only marks the client area; WM_PAINT follows when the queue has nothing else, or at once
    // with UpdateWindow.
    void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
    void InvalidateRect(LPCRECT r, BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, r, erase); }
    BOOL EnableWindow(BOOL on = TRUE) { return ::EnableWindow(m_hWnd, on); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    void MoveWindow(int x, int y, int w, int h, BOOL repaint = TRUE) {
        ::MoveWindow(m_hWnd, x, y, w, h, repaint);
    }
    // Turns edges into a size: (10, 20, 110, 70) is 100 wide and 50 high at (10, 20).
    void MoveWindow(LPCRECT r, BOOL repaint = TRUE) {
        MoveWindow(r->left, r->top, r->right - r->left, r->bottom - r->top, repaint);
    }
    // A null after is passed on as 0, which is HWND_TOP; give SWP_NOZORDER to leave the stacking
    // as it is.
    BOOL SetWindowPos(const CWnd* after, int x, int y, int w, int h, UINT flags) {
        return ::SetWindowPos(m_hWnd, after ? after->m_hWnd : nullptr, x, y, w, h, flags);
    }
    // left and top come back as 0, since the rectangle is in client coordinates; GetWindowRect
    // answers in screen coordinates.
    void GetClientRect(LPRECT r) const { ::GetClientRect(m_hWnd, r); }
    void GetWindowRect(LPRECT r) const { ::GetWindowRect(m_hWnd, r); }
    void ClientToScreen(LPPOINT p) const { ::ClientToScreen(m_hWnd, p); }
    void ClientToScreen(LPRECT r) const;
    void ScreenToClient(LPPOINT p) const { ::ScreenToClient(m_hWnd, p); }
    void ScreenToClient(LPRECT r) const;
    // The result has a derived class only when this module attached such an object to the window;
    // otherwise it is a plain CWnd and must not be cast to a class with more members.
    CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
    CWnd* GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
    static CWnd* GetFocus() { return FromHandle(::GetFocus()); }
    CWnd* SetCapture() { return FromHandle(::SetCapture(m_hWnd)); }
    static CWnd* GetCapture() { return FromHandle(::GetCapture()); }
    CMenu* GetMenu() const { return CMenu::FromHandle(::GetMenu(m_hWnd)); }
    // With no proc the timer arrives as WM_TIMER carrying id, which OnTimer sees. Setting an id
    // already in use on this window replaces that timer.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr) {
        return ::SetTimer(m_hWnd, id, elapse, proc);
    }
    BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
    // The 32-bit style is sign-extended, so WS_POPUP, its top bit, makes the result negative: test
    // bits with & rather than compare values.
    LONG_PTR GetStyle() const { return ::GetWindowLongW(m_hWnd, GWL_STYLE); }
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    int MessageBox(LPCWSTR text, LPCWSTR caption = nullptr, UINT type = MB_OK) {
        return ::MessageBoxW(m_hWnd, text, caption, type);
    }
    void SetDlgItemText(int id, LPCWSTR s) { ::SetDlgItemTextW(m_hWnd, id, s); }
    int GetDlgItemText(int id, CString& s) const;
    void CheckDlgButton(int id, UINT check) { ::CheckDlgButton(m_hWnd, id, check); }
    UINT IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
    // TRUE copies from the controls into the members and checks them, FALSE fills the controls;
    // both directions use the same DoDataExchange.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    virtual void DoDataExchange(class CDataExchange*) {}
    // The top-level frame around this window.
    class CFrameWnd* GetParentFrame() const;
    CWnd* GetTopLevelParent() const;

    // Default handlers that derived maps name.
    int OnCreate(LPCREATESTRUCTW) { return (int)Default(); }
    // Not virtual: the ON_WM_ macros call the handler on ThisClass, so a derived handler of the
    // same name hides this one. It calls the base version itself when the default processing is
    // still wanted.
    void OnDestroy() { Default(); }
    void OnClose() { Default(); }
    void OnPaint() { Default(); }
    BOOL OnEraseBkgnd(CDC*) { return (BOOL)Default(); }
    void OnSize(UINT, int, int) { Default(); }
    void OnTimer(UINT_PTR) { Default(); }
    void OnMouseMove(UINT, CPoint) { Default(); }
    void OnLButtonDown(UINT, CPoint) { Default(); }
    void OnLButtonUp(UINT, CPoint) { Default(); }
    void OnLButtonDblClk(UINT, CPoint) { Default(); }
    void OnRButtonDown(UINT, CPoint) { Default(); }
    void OnRButtonUp(UINT, CPoint) { Default(); }
    BOOL OnMouseWheel(UINT, short, CPoint) { return (BOOL)Default(); }
    void OnMouseLeave() { Default(); }
    BOOL OnSetCursor(CWnd*, UINT, UINT) { return (BOOL)Default(); }
    void OnKeyDown(UINT, UINT, UINT) { Default(); }
    void OnChar(UINT, UINT, UINT) { Default(); }
    void OnContextMenu(CWnd*, CPoint) { Default(); }
    BOOL OnHelpInfo(HELPINFO*) { return (BOOL)Default(); }
    void OnHScroll(UINT, UINT, CScrollBar*) { Default(); }
    void OnVScroll(UINT, UINT, CScrollBar*) { Default(); }
    void OnCaptureChanged(CWnd*) { Default(); }
    void OnSetFocus(CWnd*) { Default(); }
    void OnKillFocus(CWnd*) { Default(); }
    void OnDrawItem(int, LPDRAWITEMSTRUCT) { Default(); }
    void OnShowWindow(BOOL, UINT) { Default(); }
    void OnSysCommand(UINT, LPARAM) { Default(); }

protected:
    // The current message, for Default().
    LRESULT Default();
    static const AFX_MSGMAP* GetThisMessageMap();
    const AFX_MSGMAP* GetMessageMap() const override;
    friend LRESULT CALLBACK AfxWndProc(HWND, UINT, WPARAM, LPARAM);
    bool m_temporary = false;
};

LRESULT CALLBACK AfxWndProc(HWND, UINT, WPARAM, LPARAM);

// The DC of a paint pass (BeginPaint/EndPaint) and of a window's client (GetDC/ReleaseDC).
class CPaintDC : public CDC {
public:
    // BeginPaint clears the update region; a window that leaves the region in place is sent
    // WM_PAINT again and again. Create this object only while handling WM_PAINT.
    explicit CPaintDC(CWnd* wnd) : m_hWnd(wnd->m_hWnd) { Attach(::BeginPaint(m_hWnd, &m_ps)); }
    ~CPaintDC() override {
        ::EndPaint(m_hWnd, &m_ps);
        // EndPaint has released the context, so the stale handle is dropped.
        Detach();
    }
    PAINTSTRUCT m_ps{};
    HWND m_hWnd;
};
class CClientDC : public CDC {
public:
    // A null wnd gives the context of the whole screen.
    explicit CClientDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) { Attach(::GetDC(m_hWnd)); }
    // ReleaseDC needs the same window that GetDC was given, hence the stored m_hWnd.
    ~CClientDC() override { ::ReleaseDC(m_hWnd, Detach()); }
    HWND m_hWnd;
};

// A file through the platform's file calls; failures answer FALSE (Open) or throw CFileException.
struct CFileException {
    DWORD m_lOsError = 0;
};
class CFile : public CObject {
public:
    enum OpenFlags : UINT {
        // The access modes are values of the lowest two bits, and reading is 0, so testing flags &
        // modeRead tells nothing.
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareDenyNone = 0x0040,
        shareDenyWrite = 0x0020,
        shareExclusive = 0x0010,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000
    };
    // The numbers equal the platform's FILE_BEGIN, FILE_CURRENT and FILE_END.
    enum SeekPosition { begin = 0, current = 1, end = 2 };
    CFile() = default;
    // Abort is not virtual, so no method of an already destroyed derived class is involved.
    ~CFile() override { Abort(); }
    virtual BOOL Open(LPCWSTR path, UINT flags, CFileException* error = nullptr);
    virtual UINT Read(void* buffer, UINT count);
    virtual void Write(const void* buffer, UINT count);
    virtual ULONGLONG Seek(LONGLONG offset, UINT from);
    // Goes through the virtual Seek, so it works for CMemFile too.
    ULONGLONG SeekToBegin() { return Seek(0, begin); }
    ULONGLONG SeekToEnd() { return Seek(0, end); }
    virtual ULONGLONG GetLength() const;
    virtual ULONGLONG GetPosition() const;
    virtual void Flush();
    virtual void Close();
    void Abort();
    const CString& GetFilePath() const { return m_path; }
    // INVALID_HANDLE_VALUE, not null, means no file, as CreateFile reports failure that way.
    HANDLE m_hFile = INVALID_HANDLE_VALUE;

private:
    CString m_path;
};

// A file in memory that grows in steps of its growth size; a write past the end extends it. Running
// out of memory throws std::bad_alloc and leaves the contents as they were.
class CMemFile : public CFile {
public:
    // A growth step of 0 could never enlarge the buffer, so it becomes 1.
    explicit CMemFile(UINT growBytes = 1024) : m_growBytes(growBytes ? growBytes : 1) {}
    UINT Read(void* buffer, UINT count) override;
    void Write(const void* buffer, UINT count) override;
    ULONGLONG Seek(LONGLONG offset, UINT from) override;
    ULONGLONG GetLength() const override { return m_size; }
    ULONGLONG GetPosition() const override { return m_position; }
    void Flush() override {}
    void Close() override;
    // The bytes of the file, GetLength() of them.
    const BYTE* Data() const { return m_buffer.data(); }
    // Counts the bytes allocated, not the bytes in the file; GetLength answers from m_size.
    size_t Capacity() const { return m_buffer.size(); }

private:
    UINT m_growBytes;
    std::vector<BYTE> m_buffer;
    size_t m_size = 0;
    size_t m_position = 0;
};

class CScrollBar : public CWnd {};

// ---- Threads and the application ----

class CWinThread : public CCmdTarget {
    DECLARE_DYNAMIC(CWinThread)
public:
    CWinThread() = default;
    // Only records the procedure and its argument; nothing runs yet. param is a bare pointer, so
    // what it points to must live as long as the thread uses it.
    CWinThread(UINT (*proc)(LPVOID), LPVOID param) : m_pfnThreadProc(proc), m_pThreadParams(param) {}
    ~CWinThread() override;
    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    CWnd* m_pMainWnd = nullptr;
    // With TRUE the object goes when its thread ends. Code that waits on m_hThread or reads
    // m_exitCode afterwards sets FALSE while the thread is still suspended.
    BOOL m_bAutoDelete = TRUE;

    BOOL CreateThread(DWORD flags = 0, UINT stackSize = 0);
    // Starts a thread that was created suspended. The answer is the previous suspend count, or
    // (DWORD)-1 on failure.
    DWORD ResumeThread() { return ::ResumeThread(m_hThread); }
    // FALSE means there is no message loop to run, so a thread class that wants one overrides
    // this; CWinApp answers TRUE.
    virtual BOOL InitInstance() { return FALSE; }
    virtual int Run();
    // count rises with each call in one idle spell, and TRUE asks for another call.
    virtual BOOL OnIdle(LONG count);
    virtual int ExitInstance();
    virtual BOOL PreTranslateMessage(MSG* msg);
    BOOL PumpMessage();
    operator HANDLE() const { return m_hThread; }

    UINT (*m_pfnThreadProc)(LPVOID) = nullptr;
    LPVOID m_pThreadParams = nullptr;
    MSG m_msgCur{};
    int m_exitCode = 0;
    // Runs the thread's body on its own thread.
    static DWORD WINAPI start(LPVOID self);
};

class CDocTemplate;

class CWinApp : public CWinThread {
    DECLARE_DYNAMIC(CWinApp)
public:
    explicit CWinApp(LPCWSTR appName = nullptr);
    ~CWinApp() override;
    // Points into m_appName once SetAppName has run, so that string must not be changed directly.
    LPCWSTR m_pszAppName = nullptr;
    LPCWSTR m_pszHelpFilePath = nullptr;
    LPCWSTR m_pszExeName = nullptr;
    HINSTANCE m_hInstance = nullptr;
    LPWSTR m_lpCmdLine = nullptr;
    int m_nCmdShow = SW_SHOWNORMAL;
    CString m_appName, m_helpPath;

    int Run() override;
    BOOL InitInstance() override { return TRUE; }
    // The module's application name, the caption of its message boxes.
    void SetAppName(LPCWSTR name) {
        m_appName = name ? name : u"";
        // Fetched again after each assignment, since the string may have moved its buffer.
        m_pszAppName = m_appName;
    }
    int ExitInstance() override;
    // The null instance selects the system's cursors, named by the IDC_ values; LoadCursor and
    // LoadIcon look in this module's own resources.
    HCURSOR LoadStandardCursor(LPCWSTR name) const { return ::LoadCursorW(nullptr, name); }
    HCURSOR LoadCursor(UINT id) const { return ::LoadCursorW(m_hInstance, MAKEINTRESOURCEW(id)); }
    HICON LoadIcon(UINT id) const { return ::LoadIconW(m_hInstance, MAKEINTRESOURCEW(id)); }
    virtual void WinHelp(DWORD_PTR data, UINT cmd = HELP_CONTEXT);
    void AddDocTemplate(CDocTemplate* t);
    // A new document from the first template (its frame becomes the main window).
    void OnFileNew();
    std::vector<CDocTemplate*> m_templates;
    // Starts the application inside a module as the system would: instance, command line, then
    // InitInstance and, when it succeeds, Run. Answers the exit code.
    int Start(HINSTANCE instance, LPWSTR commandLine, int show);
};

CWinApp* AfxGetApp();
CWinThread* AfxGetThread();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE h);
CWnd* AfxGetMainWnd();
int AfxMessageBox(LPCWSTR text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT textId, UINT type = MB_OK, UINT helpId = (UINT)-1);
LPCWSTR AfxRegisterWndClass(UINT style, HCURSOR cursor = nullptr, HBRUSH background = nullptr,
                            HICON icon = nullptr);
// A priority of 0 is the normal one. With CREATE_SUSPENDED in flags the thread waits for
// ResumeThread, which leaves time to set m_bAutoDelete on the returned object.
CWinThread* AfxBeginThread(UINT (*proc)(LPVOID), LPVOID param, int priority = 0, UINT stackSize = 0,
                           DWORD flags = 0, void* security = nullptr);
void AfxEndThread(UINT exitCode, BOOL deleteThread = TRUE);
// Every module has its own state already; the guard only marks the exports that would switch it.
struct AFX_MODULE_STATE;
AFX_MODULE_STATE* AfxGetStaticModuleState();
AFX_MODULE_STATE* AfxGetModuleState();
struct AFX_MAINTAIN_STATE {
    explicit AFX_MAINTAIN_STATE(AFX_MODULE_STATE*) {}
};
// Declares a local with a fixed name, so one scope can hold it only once.
#define AFX_MANAGE_STATE(p) AFX_MAINTAIN_STATE afxManageState_(p)
// The log line of a handler's exception the pump caught.
void AfxLogException(const char* where, const char* what);

// ---- Frames ----

#define AFX_IDW_PANE_FIRST 0xE900
#define AFX_IDW_TOOLBAR 0xE800
#define AFX_IDW_STATUS_BAR 0xE801
#define AFX_IDS_IDLEMESSAGE 0xE001
#define ID_HELP 0xE146
#define ID_APP_EXIT 0xE141
#define ID_APP_ABOUT 0xE140
#define ID_FILE_NEW 0xE100
#define ID_FILE_OPEN 0xE101
#define ID_FILE_PRINT 0xE107
#define ID_SEPARATOR 0
#define ID_INDICATOR_CAPS 0xE700
#define ID_INDICATOR_NUM 0xE701
#define MLF_NOIDLEMSG 0x0001

// The window that holds the views, bars and menu. Creation goes from LoadFrame or Create through
// OnCreateClient, where the views are made, to InitialUpdateFrame, which shows the frame; the
// context pointer is carried along for CreateView.
class CFrameWnd : public CWnd {
    DECLARE_DYNCREATE(CFrameWnd)
public:
    CFrameWnd() = default;
    ~CFrameWnd() override;
    // Takes a menu name and no control id, and hides CWnd::Create.
    BOOL Create(LPCWSTR className, LPCWSTR title, DWORD style = WS_OVERLAPPEDWINDOW,
                const RECT& rect = CRect(0, 0, 640, 480), CWnd* parent = nullptr, LPCWSTR menuName = nullptr,
                DWORD exStyle = 0, void* context = nullptr);
    // Window, menu (and accelerators) from resource id `id`; the title from its string.
    virtual BOOL LoadFrame(UINT id, DWORD style = WS_OVERLAPPEDWINDOW, CWnd* parent = nullptr,
                           void* context = nullptr);
    virtual BOOL OnCreateClient(LPCREATESTRUCTW cs, void* context);
    // The view of the creation context (a CCreateContext) as the pane with the given id.
    CWnd* CreateView(void* context, UINT id = AFX_IDW_PANE_FIRST);
    // Sends WM_INITIALUPDATE to the views and shows the frame.
    void InitialUpdateFrame(CDocument* doc, BOOL makeVisible);
    // Lays the bars at the edges and the client (AFX_IDW_PANE_FIRST) in the rest.
    virtual void RecalcLayout(BOOL notify = TRUE);
    virtual CWnd* GetActiveView() const { return m_pViewActive; }
    // Only stores the pointer: the focus does not move and the frame does not own the view. Set
    // another view or null before the active one is deleted.
    void SetActiveView(CWnd* view) { m_pViewActive = view; }
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    // A modal loop on the frame's own thread until EndModalLoop or the frame is destroyed.
    int RunModalLoop(DWORD flags = 0);
    void EndModalLoop(int result);
    // Checks the window as well as the flag, because a handler run by the loop may have destroyed
    // the frame's window.
    BOOL ContinueModal() const { return m_modal && IsWindow(m_hWnd); }
    // The idle update of the tool bars, the status bar and the menu's items.
    void OnIdleUpdateCmdUI();
    HACCEL m_hAccelTable = nullptr;
    // When TRUE, menu items that no handler serves are greyed during the update.
    BOOL m_bAutoMenuEnable = TRUE;
    std::vector<CControlBar*> m_bars; // registered by the bars on creation
    // Runs the update handlers of a pop-up menu's commands (on WM_INITMENUPOPUP).
    void UpdateMenuItems(HMENU popup);
    // Docking (afxext.h): the edges bars may dock at, a bar docked into the row of an edge (dock bar id,
    // at rect's left edge in screen coordinates when given), a bar floating in a mini frame at a screen
    // point, and showing or hiding a bar.
    void EnableDocking(DWORD style);
    void DockControlBar(CControlBar* bar, UINT dockBarId = 0, LPCRECT rect = nullptr);
    void FloatControlBar(CControlBar* bar, CPoint at);
    void ShowControlBar(CControlBar* bar, BOOL show, BOOL delay);
    class CDockBar* m_dockBarTop = nullptr;

protected:
    DECLARE_MESSAGE_MAP()
    int OnCreate(LPCREATESTRUCTW cs);
    // Hides CWnd's handler of the same name and is reached through this class's message map, as
    // are the other handlers here.
    void OnSize(UINT type, int cx, int cy);
    void OnDestroy();
    void OnClose();
    LRESULT OnIdleUpdate(WPARAM, LPARAM);
    LRESULT OnInitMenuPopup(WPARAM, LPARAM);
    void PostNcDestroy() override;
    CWnd* m_pViewActive = nullptr;
    void* m_createContext = nullptr;
    bool m_modal = false;
    // The frame holds only a pointer to this record, so the record can outlive it. result is -1
    // until something sets it.
    struct ModalState {
        int result = -1;
        bool ended = false, gone = false;
    };
    ModalState* m_modalState = nullptr;
};

// ---- Dialogs and data exchange ----

class CDataExchange {
public:
    // Describes one pass over a dialog's controls: save TRUE reads them into variables and FALSE
    // writes the variables out, so one list of DDX_ calls serves both directions.
    CDataExchange(CWnd* dlg, BOOL save) : m_pDlgWnd(dlg), m_bSaveAndValidate(save) {}
    CWnd* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
    HWND PrepareCtrl(int id);
    // A failed check: the control gets the focus and the exchange stops.
    [[noreturn]] void Fail();
    // The control last prepared, which is how a check that knows only the value can find the
    // control to blame.
    int m_idLastControl = 0;
};

// Carries no data, so a catch can act on its type only.
struct CUserException {};

void DDX_Text(CDataExchange* dx, int id, CString& value);
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, UINT& value);
void DDX_Text(CDataExchange* dx, int id, long& value);
void DDX_Text(CDataExchange* dx, int id, double& value);
void DDX_Check(CDataExchange* dx, int id, int& value);
// The index of the checked button of the group that starts at id; -1 for none.
void DDX_Radio(CDataExchange* dx, int id, int& value);
void DDX_CBIndex(CDataExchange* dx, int id, int& index);
void DDX_CBString(CDataExchange* dx, int id, CString& value);
void DDX_LBIndex(CDataExchange* dx, int id, int& index);
// control is bound to the dialog item's window, so it has to live as long as that window; a member
// of the dialog class does.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
// The check gets no control id, only dx, so it must directly follow the DDX_ call for the same
// value; otherwise a failure points at another control.
void DDV_MinMaxInt(CDataExchange* dx, int value, int minVal, int maxVal);
void DDV_MaxChars(CDataExchange* dx, const CString& value, int count);

// Shows a dialog from a template given by id or by name. DoModal blocks until EndDialog supplies
// its result, while Create returns at once and leaves a modeless window.
class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)
public:
    CDialog() = default;
    explicit CDialog(UINT templateId, CWnd* parent = nullptr)
        : m_nIDHelp(templateId), m_templateId(templateId), m_pParentWnd(parent) {}
    // Keeps the pointer, not a copy, so the name must still exist when the dialog is shown. The
    // help id stays 0, whereas the other constructor uses the template id for it.
    explicit CDialog(LPCWSTR templateName, CWnd* parent = nullptr)
        : m_templateName(templateName), m_pParentWnd(parent) {}
    virtual INT_PTR DoModal();
    BOOL Create(UINT templateId, CWnd* parent = nullptr);
    BOOL Create(LPCWSTR templateName, CWnd* parent = nullptr);
    void EndDialog(int result);
    // TRUE lets the system give the first control the focus; an override that has set the focus
    // itself returns FALSE.
    virtual BOOL OnInitDialog();
    // Virtual, so a dialog can check its data and stay open by not calling the base version.
    virtual void OnOK();
    virtual void OnCancel();
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void GotoDlgCtrl(CWnd* control);
    UINT m_nIDHelp = 0;

protected:
    DECLARE_MESSAGE_MAP()
    LRESULT HandleInitDialog(WPARAM, LPARAM);
    UINT m_templateId = 0;
    LPCWSTR m_templateName = nullptr;
    CWnd* m_pParentWnd = nullptr;
    bool m_modal = false;
    friend INT_PTR CALLBACK AfxDlgProc(HWND, UINT, WPARAM, LPARAM);
};

INT_PTR CALLBACK AfxDlgProc(HWND, UINT, WPARAM, LPARAM);

// ---- Control wrappers ----

class CButton : public CWnd {
public:
    // 0 is unchecked, 1 checked and 2 the grey state of a three-state button.
    int GetCheck() const { return (int)SendMessage(BM_GETCHECK); }
    // Sends no BN_CLICKED, so code that reacts to the change must be called separately.
    void SetCheck(int c) { SendMessage(BM_SETCHECK, (WPARAM)c); }
    // style goes on as given: WS_CHILD, and WS_VISIBLE if the button is to show, are up to the
    // caller.
    BOOL Create(LPCWSTR text, DWORD style, const RECT& r, CWnd* parent, UINT id) {
        return CWnd::Create(u"Button", text, style, r, parent, id);
    }
};
class CStatic : public CWnd {
public:
    HBITMAP GetBitmap() const { return (HBITMAP)SendMessage(STM_GETIMAGE, IMAGE_BITMAP); }
    // Returns the bitmap shown before. The caller has to free that one, and b as well once the
    // control no longer shows it.
    HBITMAP SetBitmap(HBITMAP b) { return (HBITMAP)SendMessage(STM_SETIMAGE, IMAGE_BITMAP, (LPARAM)b); }
    // The default id suits labels that are never looked up: 0xFFFF is the 16-bit form of -1.
    BOOL Create(LPCWSTR text, DWORD style, const RECT& r, CWnd* parent, UINT id = 0xFFFF) {
        return CWnd::Create(u"Static", text, style, r, parent, id);
    }
};
class CEdit : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& r, CWnd* parent, UINT id) {
        return CWnd::Create(u"Edit", nullptr, style, r, parent, id);
    }
    // Limits what the user types, not what SetWindowText puts in; 0 stands for the control's
    // maximum.
    void SetLimitText(UINT n) { SendMessage(EM_LIMITTEXT, n); }
    // (0, -1) selects all the text, and a start of -1 removes the selection.
    void SetSel(int start, int end) { SendMessage(EM_SETSEL, (WPARAM)start, (LPARAM)end); }
    void SetReadOnly(BOOL ro = TRUE) { SendMessage(EM_SETREADONLY, ro); }
};
class CComboBox : public CWnd {
public:
    // Returns the new item's index, which need not be the last one in a sorted box, or a negative
    // value on failure. Use this index for SetItemData.
    int AddString(LPCWSTR s) { return (int)SendMessage(CB_ADDSTRING, 0, (LPARAM)s); }
    // An index of -1 appends. Unlike AddString, this does not sort.
    int InsertString(int i, LPCWSTR s) { return (int)SendMessage(CB_INSERTSTRING, (WPARAM)i, (LPARAM)s); }
    int DeleteString(UINT i) { return (int)SendMessage(CB_DELETESTRING, i); }
    void ResetContent() { SendMessage(CB_RESETCONTENT); }
    int GetCount() const { return (int)SendMessage(CB_GETCOUNT); }
    int GetCurSel() const { return (int)SendMessage(CB_GETCURSEL); }
    // An index of -1 clears the selection. No CBN_SELCHANGE follows, so a handler that must react
    // has to be called directly.
    int SetCurSel(int i) { return (int)SendMessage(CB_SETCURSEL, (WPARAM)i); }
    int SetItemData(int i, DWORD_PTR d) { return (int)SendMessage(CB_SETITEMDATA, (WPARAM)i, (LPARAM)d); }
    DWORD_PTR GetItemData(int i) const { return (DWORD_PTR)SendMessage(CB_GETITEMDATA, (WPARAM)i); }
    void GetLBText(int i, CString& s) const;
    // The search begins after item start and wraps round, so -1 covers the list from the top. The
    // whole string must match, ignoring case.
    int FindStringExact(int start, LPCWSTR s) const {
        return (int)SendMessage(CB_FINDSTRINGEXACT, (WPARAM)start, (LPARAM)s);
    }
};
class CListBox : public CWnd {
public:
    int AddString(LPCWSTR s) { return (int)SendMessage(LB_ADDSTRING, 0, (LPARAM)s); }
    int GetCount() const { return (int)SendMessage(LB_GETCOUNT); }
    int GetCurSel() const { return (int)SendMessage(LB_GETCURSEL); }
    int SetCurSel(int i) { return (int)SendMessage(LB_SETCURSEL, (WPARAM)i); }
    void ResetContent() { SendMessage(LB_RESETCONTENT); }
};

// ---- The rectangle tracker ----

class CRectTracker {
public:
    // Bit flags that can be combined: dottedLine | resizeInside is 10.
    enum StyleFlags {
        solidLine = 1,
        dottedLine = 2,
        hatchedBorder = 4,
        resizeInside = 8,
        resizeOutside = 16,
        hatchInside = 32
    };
    // Corners run clockwise from 0, then sides clockwise from the top. Zero is a real hit, so
    // compare with hitNothing rather than test for truth.
    enum TrackerHit {
        hitNothing = -1,
        hitTopLeft = 0,
        hitTopRight = 1,
        hitBottomRight = 2,
        hitBottomLeft = 3,
        hitTop = 4,
        hitRight = 5,
        hitBottom = 6,
        hitLeft = 7,
        hitMiddle = 8
    };
    CRectTracker() = default;
    // Copies *r, so tracking changes m_rect and not the caller's rectangle; read m_rect
    // afterwards.
    CRectTracker(LPCRECT r, UINT style) : m_rect(*r), m_nStyle(style) {}
    virtual ~CRectTracker() = default;
    CRect m_rect;
    UINT m_nStyle = 0;
    int m_nHandleSize = 6;
    CSize m_sizeMin{1, 1};

    // Moves (hitMiddle) or sizes the rectangle while the button is held: a loop of its own over the
    // window's messages, XOR feedback in its client. FALSE when Escape, a right click or a lost capture
    // ends it, or the rectangle did not change.
    BOOL Track(CWnd* wnd, CPoint point, BOOL allowInvert = FALSE, CWnd* clipTo = nullptr);
    // A rubber band from point.
    BOOL TrackRubberBand(CWnd* wnd, CPoint point, BOOL allowInvert = TRUE);
    int HitTest(CPoint point) const;
    BOOL SetCursor(CWnd* wnd, UINT hitTest) const;
    void Draw(CDC* dc) const;
    void GetTrueRect(LPRECT r) const;
    // An override may change r in place to limit or snap the rectangle during tracking.
    virtual void AdjustRect(int handle, LPRECT r);
    virtual void OnChangedRect(const CRect& old);
    // With XOR drawing, a second draw of the same rectangle removes the first, so draws have to
    // come in pairs with equal rectangles.
    virtual void DrawTrackerRect(LPCRECT r, CWnd* clipTo, CDC* dc, CWnd* wnd);
    // Bit n stands for handle n of TrackerHit: 0xFF enables all eight, 0x0F only the corners.
    virtual UINT GetHandleMask() const;
    // The cursor a hit shows (IDC_SIZEALL for the middle).
    static LPCWSTR CursorFor(int hit);

protected:
    BOOL TrackHandle(int handle, CWnd* wnd, CPoint point, CWnd* clipTo);
    void HandleRect(int handle, CRect* out) const;
    BOOL m_bAllowInvert = FALSE;
    bool m_bErase = false, m_bFinalErase = false;
};
