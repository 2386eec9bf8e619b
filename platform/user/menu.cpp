// Menus: trees of items kept per handle. Window menus are chosen by the robot; pop-up menus take the
// answer the robot queued; without one they are shown on the display for the person to choose from (or,
// headless, dismissed as when the user clicks elsewhere).
#include "internal.h"
#include "display/presenter.h"

#include "vkr/gdi.h"
#include "vkr/log.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/resources.h"
#include "vkr/win/system.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>

namespace vkr::user {

// Never destroyed, as the window state (window.cpp).
std::deque<UINT>& gPopupAnswers = *new std::deque<UINT>;
robot::PopupMenu& gLastPopup = *new robot::PopupMenu;

namespace {

struct MenuItemData {
    UINT type = MFT_STRING, state = 0, id = 0;
    HMENU sub = nullptr;
    ULONG_PTR data = 0;
    std::u16string text;
};
struct Menu {
    bool popup = false;
    std::vector<MenuItemData> items;
};

// Never destroyed, as the window state (window.cpp).
std::mutex& gMenuLock = *new std::mutex;
std::map<HMENU, Menu>& gMenus = *new std::map<HMENU, Menu>;
// Outlives the static destructors, as the window state does.
std::map<HWND, HMENU>& gSystemMenus = *new std::map<HWND, HMENU>;
uintptr_t gNextMenu = 0x40000;

HMENU newMenu(bool popup) {
    std::lock_guard g(gMenuLock);
    HMENU h = (HMENU)(gNextMenu += 4);
    gMenus[h].popup = popup;
    return h;
}

Menu* menuLocked(HMENU h) {
    auto it = gMenus.find(h);
    return it == gMenus.end() ? nullptr : &it->second;
}

// The item by position, or by command id anywhere below the menu (its own menu is returned too).
MenuItemData* locate(HMENU h, UINT item, bool byPosition, Menu** owner = nullptr) {
    Menu* m = menuLocked(h);
    if (!m)
        return nullptr;
    if (byPosition) {
        if (item >= m->items.size())
            return nullptr;
        if (owner)
            *owner = m;
        return &m->items[item];
    }
    for (auto& i : m->items) {
        if (!i.sub && i.id == item) {
            if (owner)
                *owner = m;
            return &i;
        }
        if (i.sub)
            if (auto* found = locate(i.sub, item, false, owner))
                return found;
    }
    for (auto& i : m->items)
        if (i.sub && i.id == item) {
            if (owner)
                *owner = m;
            return &i;
        }
    return nullptr;
}

MenuItemData fromFlags(UINT flags, UINT_PTR id, LPCWSTR text) {
    MenuItemData d;
    d.type =
        flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW | MF_MENUBARBREAK | MF_MENUBREAK | MF_RIGHTJUSTIFY);
    d.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT);
    if (flags & MF_POPUP)
        d.sub = (HMENU)id;
    else
        d.id = (UINT)id;
    if (!(flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW)) && text)
        d.text = text;
    if (flags & (MF_BITMAP | MF_OWNERDRAW))
        d.data = (ULONG_PTR)text;
    return d;
}

HMENU build(const std::vector<resources::MenuItem>& items, bool popup, bool extended) {
    HMENU h = newMenu(popup);
    for (const auto& it : items) {
        HMENU sub = it.popup ? build(it.children, true, extended) : nullptr;
        MenuItemData d;
        if (extended) {
            d.type = it.type;
            d.state = it.state;
        } else {
            d.type = it.flags & (MF_SEPARATOR | MF_MENUBARBREAK | MF_MENUBREAK | MF_OWNERDRAW | MF_BITMAP);
            d.state = it.flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_DEFAULT);
            if (!it.popup && it.id == 0 && it.text.empty())
                d.type |= MFT_SEPARATOR;
        }
        d.id = it.id;
        d.sub = sub;
        d.text = it.text;
        std::lock_guard g(gMenuLock);
        menuLocked(h)->items.push_back(d);
    }
    return h;
}

void destroyLocked(HMENU h) {
    Menu* m = menuLocked(h);
    if (!m)
        return;
    std::vector<HMENU> subs;
    for (auto& i : m->items)
        if (i.sub)
            subs.push_back(i.sub);
    gMenus.erase(h);
    for (HMENU s : subs)
        destroyLocked(s);
}

} // namespace

// For the robot: whether a command of the window's menu (or its system menu) can be chosen now.
bool menuCommandEnabled(HMENU menu, UINT id, bool* found) {
    std::lock_guard g(gMenuLock);
    auto* i = locate(menu, id, false);
    *found = i != nullptr;
    return i && !(i->state & (MF_GRAYED | MF_DISABLED)) && !i->sub;
}

} // namespace vkr::user

using namespace vkr;
using namespace vkr::user;

HMENU CreateMenu(void) {
    return newMenu(false);
}
HMENU CreatePopupMenu(void) {
    return newMenu(true);
}

HMENU LoadMenuW(HINSTANCE inst, LPCWSTR name) {
    const uint8_t* data = nullptr;
    DWORD size = 0;
    if (!resources::find(inst, RT_MENU, name, 0, &data, &size))
        return nullptr;
    resources::MenuTemplate t;
    if (!resources::parseMenuTemplate(data, size, t)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    return build(t.items, false, t.extended);
}

BOOL DestroyMenu(HMENU h) {
    std::lock_guard g(gMenuLock);
    if (!menuLocked(h)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    destroyLocked(h);
    return TRUE;
}

BOOL IsMenu(HMENU h) {
    std::lock_guard g(gMenuLock);
    return menuLocked(h) != nullptr;
}

BOOL InsertMenuW(HMENU h, UINT pos, UINT flags, UINT_PTR id, LPCWSTR text) {
    std::lock_guard g(gMenuLock);
    Menu* m = menuLocked(h);
    if (!m) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    size_t at = m->items.size();
    if (flags & MF_BYPOSITION) {
        if (pos != (UINT)-1)
            at = std::min<size_t>(pos, m->items.size());
    } else {
        Menu* owner = nullptr;
        if (auto* i = locate(h, pos, false, &owner)) {
            m = owner;
            at = i - m->items.data();
        }
    }
    m->items.insert(m->items.begin() + at, fromFlags(flags, id, text));
    return TRUE;
}

BOOL AppendMenuW(HMENU h, UINT flags, UINT_PTR id, LPCWSTR text) {
    return InsertMenuW(h, (UINT)-1, (flags & ~MF_BYCOMMAND) | MF_BYPOSITION, id, text);
}

BOOL ModifyMenuW(HMENU h, UINT pos, UINT flags, UINT_PTR id, LPCWSTR text) {
    std::lock_guard g(gMenuLock);
    auto* i = locate(h, pos, flags & MF_BYPOSITION);
    if (!i)
        return FALSE;
    *i = fromFlags(flags, id, text);
    return TRUE;
}

BOOL InsertMenuItemW(HMENU h, UINT item, BOOL byPos, LPCMENUITEMINFOW mi) {
    if (!mi)
        return FALSE;
    MenuItemData d;
    if (mi->fMask & (MIIM_FTYPE | MIIM_TYPE))
        d.type = mi->fType;
    if (mi->fMask & MIIM_STATE)
        d.state = mi->fState;
    if (mi->fMask & MIIM_ID)
        d.id = mi->wID;
    if (mi->fMask & MIIM_SUBMENU)
        d.sub = mi->hSubMenu;
    if (mi->fMask & MIIM_DATA)
        d.data = mi->dwItemData;
    if (((mi->fMask & MIIM_STRING) ||
         ((mi->fMask & MIIM_TYPE) && !(mi->fType & (MFT_SEPARATOR | MFT_BITMAP)))) &&
        mi->dwTypeData)
        d.text = mi->dwTypeData;
    std::lock_guard g(gMenuLock);
    Menu* m = menuLocked(h);
    if (!m)
        return FALSE;
    size_t at = m->items.size();
    if (byPos)
        at = std::min<size_t>(item, m->items.size());
    else if (auto* i = locate(h, item, false, &m))
        at = i - m->items.data();
    m->items.insert(m->items.begin() + at, d);
    return TRUE;
}

BOOL GetMenuItemInfoW(HMENU h, UINT item, BOOL byPos, LPMENUITEMINFOW mi) {
    std::lock_guard g(gMenuLock);
    auto* i = locate(h, item, byPos);
    if (!i || !mi)
        return FALSE;
    if (mi->fMask & (MIIM_FTYPE | MIIM_TYPE))
        mi->fType = i->type;
    if (mi->fMask & MIIM_STATE)
        mi->fState = i->state;
    if (mi->fMask & MIIM_ID)
        mi->wID = i->id;
    if (mi->fMask & MIIM_SUBMENU)
        mi->hSubMenu = i->sub;
    if (mi->fMask & MIIM_DATA)
        mi->dwItemData = i->data;
    if (mi->fMask & (MIIM_STRING | MIIM_TYPE)) {
        if (mi->dwTypeData && mi->cch) {
            size_t n = std::min<size_t>(i->text.size(), mi->cch - 1);
            std::memcpy(mi->dwTypeData, i->text.data(), n * sizeof(WCHAR));
            mi->dwTypeData[n] = 0;
        }
        mi->cch = (UINT)i->text.size();
    }
    return TRUE;
}

BOOL SetMenuItemInfoW(HMENU h, UINT item, BOOL byPos, LPCMENUITEMINFOW mi) {
    std::lock_guard g(gMenuLock);
    auto* i = locate(h, item, byPos);
    if (!i || !mi)
        return FALSE;
    if (mi->fMask & (MIIM_FTYPE | MIIM_TYPE))
        i->type = mi->fType;
    if (mi->fMask & MIIM_STATE)
        i->state = mi->fState;
    if (mi->fMask & MIIM_ID)
        i->id = mi->wID;
    if (mi->fMask & MIIM_SUBMENU)
        i->sub = mi->hSubMenu;
    if (mi->fMask & MIIM_DATA)
        i->data = mi->dwItemData;
    if ((mi->fMask & (MIIM_STRING | MIIM_TYPE)) && mi->dwTypeData &&
        !(i->type & (MFT_SEPARATOR | MFT_BITMAP)))
        i->text = mi->dwTypeData;
    return TRUE;
}

static BOOL removeItem(HMENU h, UINT pos, UINT flags, bool destroySub) {
    std::lock_guard g(gMenuLock);
    Menu* owner = nullptr;
    auto* i = locate(h, pos, flags & MF_BYPOSITION, &owner);
    if (!i)
        return FALSE;
    HMENU sub = i->sub;
    owner->items.erase(owner->items.begin() + (i - owner->items.data()));
    if (destroySub && sub)
        destroyLocked(sub);
    return TRUE;
}

BOOL DeleteMenu(HMENU h, UINT pos, UINT flags) {
    return removeItem(h, pos, flags, true);
}
BOOL RemoveMenu(HMENU h, UINT pos, UINT flags) {
    return removeItem(h, pos, flags, false);
}

int GetMenuItemCount(HMENU h) {
    std::lock_guard g(gMenuLock);
    Menu* m = menuLocked(h);
    return m ? (int)m->items.size() : -1;
}

UINT GetMenuItemID(HMENU h, int pos) {
    std::lock_guard g(gMenuLock);
    Menu* m = menuLocked(h);
    if (!m || pos < 0 || pos >= (int)m->items.size() || m->items[pos].sub)
        return (UINT)-1;
    return m->items[pos].id;
}

HMENU GetSubMenu(HMENU h, int pos) {
    std::lock_guard g(gMenuLock);
    Menu* m = menuLocked(h);
    if (!m || pos < 0 || pos >= (int)m->items.size())
        return nullptr;
    return m->items[pos].sub;
}

UINT GetMenuState(HMENU h, UINT id, UINT flags) {
    std::lock_guard g(gMenuLock);
    auto* i = locate(h, id, flags & MF_BYPOSITION);
    if (!i)
        return (UINT)-1;
    UINT s = i->state | i->type;
    if (i->sub) {
        Menu* sm = menuLocked(i->sub);
        s = (s & 0xFF) | MF_POPUP | ((sm ? (UINT)sm->items.size() : 0) << 8);
    }
    return s;
}

int GetMenuStringW(HMENU h, UINT id, LPWSTR out, int max, UINT flags) {
    std::lock_guard g(gMenuLock);
    auto* i = locate(h, id, flags & MF_BYPOSITION);
    if (!i)
        return 0;
    if (!out || max <= 0)
        return (int)i->text.size();
    int n = std::min<int>((int)i->text.size(), max - 1);
    std::memcpy(out, i->text.data(), n * sizeof(WCHAR));
    out[n] = 0;
    return n;
}

BOOL EnableMenuItem(HMENU h, UINT id, UINT enable) {
    std::lock_guard g(gMenuLock);
    auto* i = locate(h, id, enable & MF_BYPOSITION);
    if (!i)
        return -1;
    UINT old = i->state & (MF_GRAYED | MF_DISABLED);
    i->state = (i->state & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    return (BOOL)old;
}

DWORD CheckMenuItem(HMENU h, UINT id, UINT check) {
    std::lock_guard g(gMenuLock);
    auto* i = locate(h, id, check & MF_BYPOSITION);
    if (!i)
        return (DWORD)-1;
    DWORD old = i->state & MF_CHECKED;
    i->state = (i->state & ~MF_CHECKED) | (check & MF_CHECKED);
    return old;
}

BOOL CheckMenuRadioItem(HMENU h, UINT first, UINT last, UINT check, UINT flags) {
    std::lock_guard g(gMenuLock);
    Menu* owner = nullptr;
    auto* target = locate(h, check, flags & MF_BYPOSITION, &owner);
    if (!target)
        return FALSE;
    for (size_t k = 0; k < owner->items.size(); ++k) {
        auto& i = owner->items[k];
        UINT key = (flags & MF_BYPOSITION) ? (UINT)k : i.id;
        if (key >= first && key <= last) {
            bool on = &i == target;
            i.state = on ? (i.state | MF_CHECKED) : (i.state & ~MF_CHECKED);
            if (on)
                i.type |= MFT_RADIOCHECK;
        }
    }
    return TRUE;
}

BOOL SetMenuDefaultItem(HMENU h, UINT item, UINT byPos) {
    std::lock_guard g(gMenuLock);
    Menu* m = menuLocked(h);
    if (!m)
        return FALSE;
    for (auto& i : m->items)
        i.state &= ~MF_DEFAULT;
    if (item == (UINT)-1)
        return TRUE;
    auto* i = locate(h, item, byPos);
    if (!i)
        return FALSE;
    i->state |= MF_DEFAULT;
    return TRUE;
}

HMENU GetMenu(HWND hwnd) {
    auto w = find(hwnd);
    if (!w || (w->style & WS_CHILD))
        return nullptr;
    std::lock_guard g(lock());
    return w->menu;
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
    auto w = find(hwnd);
    if (!w || (w->style & WS_CHILD))
        return FALSE;
    {
        std::lock_guard g(lock());
        w->menu = menu;
    }
    display::poke(); // the display's bar follows
    return TRUE;
}

BOOL DrawMenuBar(HWND hwnd) {
    if (!find(hwnd))
        return FALSE;
    display::poke();
    return TRUE;
}

HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
    if (!find(hwnd))
        return nullptr;
    {
        std::lock_guard g(gMenuLock);
        auto it = gSystemMenus.find(hwnd);
        if (it != gSystemMenus.end()) {
            if (!revert)
                return it->second;
            destroyLocked(it->second);
            gSystemMenus.erase(it);
            return nullptr;
        }
        if (revert)
            return nullptr;
    }
    HMENU m = CreatePopupMenu();
    AppendMenuW(m, MF_STRING, SC_RESTORE, u"&Restore");
    AppendMenuW(m, MF_STRING, SC_MOVE, u"&Move");
    AppendMenuW(m, MF_STRING, SC_SIZE, u"&Size");
    AppendMenuW(m, MF_STRING, SC_MINIMIZE, u"Mi&nimize");
    AppendMenuW(m, MF_STRING, SC_MAXIMIZE, u"Ma&ximize");
    AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(m, MF_STRING, SC_CLOSE, u"&Close\tAlt+F4");
    std::lock_guard g(gMenuLock);
    gSystemMenus[hwnd] = m;
    return m;
}

namespace {

// The owner measures and draws its owner-drawn items as the menu opens; the texts it draws are what the
// robot reads for them.
void drawOwnerItems(HMENU menu, HWND owner, robot::PopupMenu& shown, const std::vector<ULONG_PTR>& data) {
    HDC dc = nullptr;
    HGDIOBJ old = nullptr;
    for (size_t i = 0; i < shown.items.size(); ++i) {
        auto& item = shown.items[i];
        if (!item.ownerDrawn || item.separator)
            continue;
        MEASUREITEMSTRUCT m{ODT_MENU, 0, item.command, 0, (UINT)GetSystemMetrics(SM_CYMENU), data[i]};
        SendMessageW(owner, WM_MEASUREITEM, 0, (LPARAM)&m);
        int width = std::clamp<int>((int)m.itemWidth + 16, 16, 2048);
        int height = std::clamp<int>((int)m.itemHeight, 1, 512);
        if (!dc) {
            dc = gdi::createWindowDC(2048, 512);
            old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        }
        DRAWITEMSTRUCT d{};
        d.CtlType = ODT_MENU;
        d.itemID = item.command;
        d.itemAction = ODA_DRAWENTIRE;
        d.itemState = (item.grayed ? ODS_GRAYED : 0) | (item.checked ? ODS_CHECKED : 0) |
                      (item.isDefault ? ODS_DEFAULT : 0);
        d.hwndItem = (HWND)menu;
        d.hDC = dc;
        d.rcItem = RECT{0, 0, width, height};
        d.itemData = data[i];
        std::u16string drawn;
        gdi::recordText(dc, &drawn);
        SendMessageW(owner, WM_DRAWITEM, 0, (LPARAM)&d);
        gdi::recordText(dc, nullptr);
        if (item.text.empty())
            item.text = drawn;
    }
    if (dc) {
        SelectObject(dc, old);
        DeleteDC(dc);
    }
}

} // namespace

namespace {

// The menu window on the display: its rows, the one under the pointer or keys, and how it ended.
struct MenuRow {
    UINT id = 0, type = 0, state = 0;
    HMENU sub = nullptr;
    ULONG_PTR data = 0;
    std::u16string text;
    int top = 0, height = 0;
    bool selectable() const { return !(type & MFT_SEPARATOR); }
    bool grayed() const { return (state & (MFS_GRAYED | MF_DISABLED)) != 0; }
    bool enabled() const { return selectable() && !sub && !grayed(); }
};

// How a menu window's run ended: a command chosen; dismissed (every menu closes); back to the menu or bar
// it came from (Escape, Left in a submenu, a press on the menu below); on to the bar's next or previous
// menu; or to the bar item the pointer went to.
enum class MenuEnd { Open, Chosen, Dismissed, Back, Next, Previous, BarItem };

// The menu bar a drop-down came from, on the screen, for the pointer going back to it.
struct BarPlace {
    RECT band{};
    std::vector<std::pair<int, int>> items; // each item's left and right
    int open = -1;                          // the item whose menu is open
};

struct MenuRun {
    HMENU menu = nullptr;
    HWND owner = nullptr, window = nullptr;
    std::vector<MenuRow> rows;
    int width = 0, hot = -1;
    MenuEnd end = MenuEnd::Open;
    UINT chosen = 0;
    int barItem = -1;
    const BarPlace* bar = nullptr;
    MenuRun* parent = nullptr;
    bool nested = false; // one of its submenus is open
    RECT screen{};
};

struct MenuOutcome {
    MenuEnd end;
    UINT chosen;
    int barItem;
};

constexpr int kMenuEdge = 3, kMenuCheckSpace = 22, kMenuSeparator = 9, kBarPad = 7;
constexpr char16_t kMenuClass[] = u"#32768";

MenuOutcome runMenu(HMENU menu, int x, int y, int flipX, UINT flags, HWND owner, const BarPlace* bar,
                    MenuRun* parent, bool keyboard);

bool within(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

int rowAt(const MenuRun& run, POINT p) {
    if (p.x < 0 || p.x >= run.width)
        return -1;
    for (size_t i = 0; i < run.rows.size(); ++i)
        if (p.y >= run.rows[i].top && p.y < run.rows[i].top + run.rows[i].height)
            return (int)i;
    return -1;
}

int barItemAt(const BarPlace* bar, POINT screen) {
    if (!bar || !within(bar->band, screen))
        return -1;
    for (size_t i = 0; i < bar->items.size(); ++i)
        if (screen.x >= bar->items[i].first && screen.x < bar->items[i].second)
            return (int)i;
    return -1;
}

void finish(MenuRun& run, MenuEnd end) {
    if (run.end == MenuEnd::Open)
        run.end = end;
}

void setHot(HWND w, MenuRun& run, int hot) {
    if (hot >= 0 && !run.rows[(size_t)hot].selectable())
        hot = -1;
    if (hot == run.hot)
        return;
    run.hot = hot;
    InvalidateRect(w, nullptr, FALSE);
}

// A submenu opens beside its row and runs until it ends; what it chose or where the person went ends this
// menu too, unless they only came back here.
void openSubmenu(MenuRun& run, int row, bool keyboard) {
    const MenuRow& r = run.rows[(size_t)row];
    if (!r.sub || r.grayed())
        return;
    setHot(run.window, run, row);
    SendMessageW(run.owner, WM_INITMENUPOPUP, (WPARAM)r.sub, MAKELPARAM(row, FALSE));
    run.nested = true;
    const MenuOutcome o = runMenu(r.sub, run.screen.right - kMenuEdge, run.screen.top + r.top - kMenuEdge,
                                  run.screen.left + kMenuEdge, 0, run.owner, run.bar, &run, keyboard);
    run.nested = false;
    if (IsWindow(run.window))
        SetCapture(run.window);
    if (o.end == MenuEnd::Back)
        return;
    run.chosen = o.chosen;
    run.barItem = o.barItem;
    finish(run, o.end);
}

void choose(MenuRun& run, int row, bool keyboard) {
    if (row < 0)
        return;
    if (run.rows[(size_t)row].sub) {
        openSubmenu(run, row, keyboard);
        return;
    }
    if (!run.rows[(size_t)row].enabled())
        return;
    run.chosen = run.rows[(size_t)row].id;
    finish(run, MenuEnd::Chosen);
}

// The next selectable row from the hot one, going down or up and round.
int nextRow(const MenuRun& run, int step) {
    const int n = (int)run.rows.size();
    int at = run.hot;
    for (int k = 0; k < n; ++k) {
        at = at < 0 ? (step > 0 ? 0 : n - 1) : (at + step + n) % n;
        if (run.rows[(size_t)at].selectable())
            return at;
    }
    return -1;
}

char16_t mnemonicOf(const std::u16string& text) {
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == u'&') {
            if (text[i + 1] != u'&')
                return text[i + 1];
            ++i;
        }
    return 0;
}

char16_t folded(char16_t c) {
    return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
}

// A typed letter: the owner answers for its owner-drawn items (WM_MENUCHAR); otherwise the one item
// marked with it is chosen, and of several the next is made hot.
void onMenuChar(HWND w, MenuRun& run, char16_t ch) {
    LRESULT r = SendMessageW(run.owner, WM_MENUCHAR, MAKEWPARAM(ch, MF_POPUP), (LPARAM)run.menu);
    const int index = LOWORD(r);
    if (HIWORD(r) == MNC_EXECUTE && index < (int)run.rows.size()) {
        choose(run, index, true);
        return;
    }
    if (HIWORD(r) == MNC_SELECT && index < (int)run.rows.size()) {
        setHot(w, run, index);
        return;
    }
    std::vector<int> marked;
    for (size_t i = 0; i < run.rows.size(); ++i)
        if (run.rows[i].selectable() && mnemonicOf(run.rows[i].text) &&
            folded(mnemonicOf(run.rows[i].text)) == folded(ch))
            marked.push_back((int)i);
    if (marked.size() == 1) {
        setHot(w, run, marked[0]);
        choose(run, marked[0], true);
    } else if (!marked.empty()) {
        auto after = std::find_if(marked.begin(), marked.end(), [&](int i) { return i > run.hot; });
        setHot(w, run, after == marked.end() ? marked[0] : *after);
    }
}

void paintMenu(HWND w, MenuRun& run) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    RECT all{};
    GetClientRect(w, &all);
    FillRect(dc, &all, GetSysColorBrush(COLOR_MENU));
    FrameRect(dc, &all, GetSysColorBrush(COLOR_BTNSHADOW));
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    for (size_t i = 0; i < run.rows.size(); ++i) {
        const MenuRow& row = run.rows[i];
        RECT r{kMenuEdge - 1, row.top, run.width - kMenuEdge + 1, row.top + row.height};
        if (!row.selectable()) {
            RECT line{r.left + 1, row.top + row.height / 2, r.right - 1, row.top + row.height / 2 + 1};
            FillRect(dc, &line, GetSysColorBrush(COLOR_BTNSHADOW));
            continue;
        }
        const bool hot = (int)i == run.hot, grayed = row.grayed();
        if (row.type & MFT_OWNERDRAW) {
            DRAWITEMSTRUCT d{};
            d.CtlType = ODT_MENU;
            d.itemID = row.id;
            d.itemAction = ODA_DRAWENTIRE;
            d.itemState = (hot ? ODS_SELECTED : 0) | (grayed ? ODS_GRAYED : 0) |
                          ((row.state & MFS_CHECKED) ? ODS_CHECKED : 0) |
                          ((row.state & MFS_DEFAULT) ? ODS_DEFAULT : 0);
            d.hwndItem = (HWND)run.menu;
            d.hDC = dc;
            d.rcItem = r;
            d.itemData = row.data;
            SendMessageW(run.owner, WM_DRAWITEM, 0, (LPARAM)&d);
            continue;
        }
        if (hot)
            FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(grayed ? COLOR_GRAYTEXT : hot ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
        if (row.state & MFS_CHECKED) {
            RECT mark{r.left, r.top, r.left + kMenuCheckSpace, r.bottom};
            DrawTextW(dc, (row.type & MFT_RADIOCHECK) ? u"\u25CF" : u"\u2713", -1, &mark,
                      DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        }
        const size_t tab = row.text.find(u'\t');
        RECT text{r.left + kMenuCheckSpace, r.top, r.right - kMenuCheckSpace, r.bottom};
        DrawTextW(dc, row.text.c_str(), (int)std::min(tab, row.text.size()), &text,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        if (tab != std::u16string::npos)
            DrawTextW(dc, row.text.c_str() + tab + 1, -1, &text, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
        if (row.sub) {
            RECT arrow{r.right - kMenuCheckSpace, r.top, r.right, r.bottom};
            DrawTextW(dc, u"\u25B8", -1, &arrow, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        }
    }
    SelectObject(dc, oldFont);
    EndPaint(w, &ps);
}

LRESULT CALLBACK menuWindowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE)
        SetWindowLongPtrW(w, GWLP_USERDATA, (LONG_PTR)((CREATESTRUCTW*)lp)->lpCreateParams);
    auto* run = (MenuRun*)GetWindowLongPtrW(w, GWLP_USERDATA);
    if (!run)
        return DefWindowProcW(w, msg, wp, lp);
    const POINT at{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
    RECT client{};
    GetClientRect(w, &client);
    const bool inside = within(client, at);
    POINT screen = at;
    ClientToScreen(w, &screen);
    switch (msg) {
    case WM_PAINT:
        paintMenu(w, *run);
        return 0;
    case WM_MOUSEMOVE: {
        if (inside) {
            setHot(w, *run, rowAt(*run, at));
            return 0;
        }
        // Over another item of the bar its menu opens instead; over another row of the menu below, this
        // submenu closes.
        const int item = barItemAt(run->bar, screen);
        if (item >= 0 && item != run->bar->open) {
            run->barItem = item;
            finish(*run, MenuEnd::BarItem);
        } else if (MenuRun* below = run->parent; below && within(below->screen, screen)) {
            const int row = rowAt(*below, POINT{screen.x - below->screen.left, screen.y - below->screen.top});
            if (row >= 0 && row != below->hot)
                finish(*run, MenuEnd::Back);
        }
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: {
        // A press beside the menu dismisses it, as on Windows; one on it chooses when released. On the
        // bar it opens that item's menu (or closes its own); on a menu below, that menu takes the release.
        if (inside)
            return 0;
        const int item = barItemAt(run->bar, screen);
        bool below = false;
        for (MenuRun* m = run->parent; m && !below; m = m->parent)
            below = within(m->screen, screen);
        run->barItem = item;
        finish(*run, item >= 0 ? (item == run->bar->open ? MenuEnd::Dismissed : MenuEnd::BarItem)
                     : below   ? MenuEnd::Back
                               : MenuEnd::Dismissed);
        return 0;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
        if (inside)
            choose(*run, rowAt(*run, at), false);
        return 0;
    case WM_CAPTURECHANGED:
        if (!run->nested && (HWND)lp != w)
            finish(*run, MenuEnd::Dismissed);
        return 0;
    default:
        return DefWindowProcW(w, msg, wp, lp);
    }
}

// The keys of the modal loop, whichever window of the thread they were sent to.
bool menuKey(HWND w, MenuRun& run, const MSG& m) {
    switch (m.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        switch (m.wParam) {
        case VK_DOWN:
        case VK_UP:
            setHot(w, run, nextRow(run, m.wParam == VK_DOWN ? 1 : -1));
            break;
        case VK_HOME:
        case VK_END:
            run.hot = -1;
            setHot(w, run, nextRow(run, m.wParam == VK_HOME ? 1 : -1));
            break;
        case VK_RETURN:
        case VK_SPACE:
            choose(run, run.hot, true);
            break;
        case VK_RIGHT:
            if (run.hot >= 0 && run.rows[(size_t)run.hot].sub)
                openSubmenu(run, run.hot, true);
            else if (run.bar)
                finish(run, MenuEnd::Next);
            break;
        case VK_LEFT:
            if (run.parent)
                finish(run, MenuEnd::Back);
            else if (run.bar)
                finish(run, MenuEnd::Previous);
            break;
        case VK_ESCAPE:
            finish(run, run.parent || run.bar ? MenuEnd::Back : MenuEnd::Dismissed);
            break;
        case VK_MENU:
        case VK_F10:
            finish(run, MenuEnd::Dismissed);
            break;
        default:
            TranslateMessage(&m);
            break;
        }
        return true;
    case WM_CHAR:
    case WM_SYSCHAR:
        if (m.wParam > u' ')
            onMenuChar(w, run, (char16_t)m.wParam);
        return true;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        return true;
    default:
        return false;
    }
}

// A menu on the display at (x, y) as the flags align it, until the person chooses, dismisses it or goes
// elsewhere. Where it would leave the screen on the right it ends at flipX instead; opened from the
// keyboard its first item is hot.
MenuOutcome runMenu(HMENU menu, int x, int y, int flipX, UINT flags, HWND owner, const BarPlace* bar,
                    MenuRun* parent, bool keyboard) {
    static const ATOM registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = menuWindowProc;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kMenuClass;
        return RegisterClassExW(&wc);
    }();
    if (!registered)
        return {MenuEnd::Dismissed, 0, -1};
    MenuRun run;
    run.menu = menu;
    run.owner = owner;
    run.bar = bar;
    run.parent = parent;
    {
        std::lock_guard g(gMenuLock);
        if (Menu* m = menuLocked(menu))
            for (const auto& it : m->items)
                run.rows.push_back(MenuRow{it.sub ? 0 : it.id, it.type, it.state, it.sub, it.data, it.text});
    }
    HDC measure = GetDC(nullptr);
    HGDIOBJ oldFont = SelectObject(measure, GetStockObject(DEFAULT_GUI_FONT));
    const int rowHeight = std::max<int>(GetSystemMetrics(SM_CYMENU) + 2, 20);
    int top = kMenuEdge, width = 80;
    for (MenuRow& row : run.rows) {
        int w = 0;
        if (row.type & MFT_SEPARATOR)
            row.height = kMenuSeparator;
        else if (row.type & MFT_OWNERDRAW) {
            MEASUREITEMSTRUCT mi{ODT_MENU, 0, row.id, 0, (UINT)GetSystemMetrics(SM_CYMENU), row.data};
            SendMessageW(owner, WM_MEASUREITEM, 0, (LPARAM)&mi);
            row.height = std::clamp<int>((int)mi.itemHeight, 1, 512);
            w = std::clamp<int>((int)mi.itemWidth + 16, 16, 2048);
        } else {
            RECT r{0, 0, 0, 0};
            DrawTextW(measure, row.text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_EXPANDTABS);
            row.height = rowHeight;
            w = (int)r.right + 2 * kMenuCheckSpace + (row.text.find(u'\t') != std::u16string::npos ? 24 : 0);
        }
        row.top = top;
        top += row.height;
        width = std::max(width, w + 2 * kMenuEdge);
    }
    SelectObject(measure, oldFont);
    ReleaseDC(nullptr, measure);
    run.width = width;
    const int height = top + kMenuEdge;
    // Aligned as asked, then kept on the screen: flipped to the other side of the point where it would
    // leave it, as a menu opened at the tray in a corner is.
    const int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
    int left = (flags & TPM_RIGHTALIGN) ? x - width : (flags & TPM_CENTERALIGN) ? x - width / 2 : x;
    int upper = (flags & TPM_BOTTOMALIGN) ? y - height : (flags & TPM_VCENTERALIGN) ? y - height / 2 : y;
    if (left + width > screenW)
        left = flipX - width;
    if (upper + height > screenH)
        upper = parent ? screenH - height : y - height;
    left = std::clamp(left, 0, std::max(0, screenW - width));
    upper = std::clamp(upper, 0, std::max(0, screenH - height));
    HWND w = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kMenuClass, u"", WS_POPUP, left, upper, width,
                             height, owner, nullptr, nullptr, &run);
    if (!w)
        return {MenuEnd::Dismissed, 0, -1};
    run.window = w;
    run.screen = RECT{left, upper, left + width, upper + height};
    if (keyboard)
        setHot(w, run, nextRow(run, 1));
    ShowWindow(w, SW_SHOWNOACTIVATE);
    SetCapture(w);
    MSG m;
    while (run.end == MenuEnd::Open && IsWindow(owner)) {
        const BOOL got = GetMessageW(&m, nullptr, 0, 0);
        if (got <= 0) {
            PostQuitMessage((int)m.wParam); // the loop it ended is the owner's
            break;
        }
        if (menuKey(w, run, m))
            continue;
        // The pointer belongs to the menu while it is open: what reaches other windows is dropped.
        if (m.hwnd != w && m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST)
            continue;
        DispatchMessageW(&m);
    }
    finish(run, MenuEnd::Dismissed);
    if (GetCapture() == w)
        ReleaseCapture();
    DestroyWindow(w);
    return {run.end, run.chosen, run.barItem};
}

UINT showMenu(HMENU menu, UINT flags, int x, int y, HWND owner) {
    const MenuOutcome o = runMenu(menu, x, y, x, flags, owner, nullptr, nullptr, false);
    return o.end == MenuEnd::Chosen ? o.chosen : 0;
}

// The menu bar as the display shows it above its window: each item's text and place.
struct BarItem {
    std::u16string text;
    HMENU sub = nullptr;
    UINT id = 0;
    bool grayed = false;
    int left = 0, right = 0;
};

// Never destroyed, as the window state (window.cpp). Under gMenuLock.
std::map<HWND, int>& gBarHot = *new std::map<HWND, int>;

std::vector<BarItem> barItems(HMENU bar) {
    std::vector<BarItem> items;
    {
        std::lock_guard g(gMenuLock);
        if (Menu* m = menuLocked(bar))
            for (const auto& it : m->items)
                if (!(it.type & MFT_SEPARATOR))
                    items.push_back(
                        BarItem{it.text, it.sub, it.id, (it.state & (MFS_GRAYED | MF_DISABLED)) != 0});
    }
    HDC measure = GetDC(nullptr);
    HGDIOBJ oldFont = SelectObject(measure, GetStockObject(DEFAULT_GUI_FONT));
    int x = 0;
    for (BarItem& it : items) {
        RECT r{0, 0, 0, 0};
        DrawTextW(measure, it.text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE);
        it.left = x;
        it.right = x = x + (int)r.right + 2 * kBarPad;
    }
    SelectObject(measure, oldFont);
    ReleaseDC(nullptr, measure);
    return items;
}

void setBarHot(HWND frame, int hot) {
    {
        std::lock_guard g(gMenuLock);
        if (hot < 0)
            gBarHot.erase(frame);
        else
            gBarHot[frame] = hot;
    }
    display::poke();
}

int markedItem(const std::vector<BarItem>& items, char16_t ch) {
    for (size_t i = 0; i < items.size(); ++i)
        if (mnemonicOf(items[i].text) && folded(mnemonicOf(items[i].text)) == folded(ch))
            return (int)i;
    return -1;
}

} // namespace

// As high as the system's menu height, or as the menu font with some room where the display's
// resolution made it larger.
int vkr::user::menuBarHeight() {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return std::max<int>(GetSystemMetrics(SM_CYMENU), tm.tmHeight + 6);
}

robot::Image vkr::user::menuBarPicture(HWND h, int width) {
    robot::Image img;
    HMENU bar = GetMenu(h);
    const int height = menuBarHeight();
    if (!bar || width <= 0 || width > 8192)
        return img;
    const auto items = barItems(bar);
    int hot = -1;
    {
        std::lock_guard g(gMenuLock);
        if (auto it = gBarHot.find(h); it != gBarHot.end())
            hot = it->second;
    }
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits)
        return img;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    RECT all{0, 0, width, height};
    FillRect(dc, &all, GetSysColorBrush(COLOR_MENU));
    SetBkMode(dc, TRANSPARENT);
    for (size_t i = 0; i < items.size(); ++i) {
        RECT r{items[i].left, 0, items[i].right, height};
        if ((int)i == hot)
            FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(items[i].grayed ? COLOR_GRAYTEXT
                                     : (int)i == hot ? COLOR_HIGHLIGHTTEXT
                                                     : COLOR_MENUTEXT));
        DrawTextW(dc, items[i].text.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    GdiFlush();
    img.width = width;
    img.height = height;
    img.pixels.resize((size_t)width * (size_t)height);
    for (size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = ((const uint32_t*)bits)[i] & 0xFFFFFF;
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteDC(dc);
    DeleteObject(bitmap);
    return img;
}

// The person works the window's menu bar on the display: from a press on it, a marked letter with Alt,
// or F10 or Alt alone (the bar's first item hot, no menu open yet). Menus open under their items; the
// arrows go from one to the next; the command chosen is posted to the window, as Windows sends it.
void vkr::user::trackMenuBar(HWND frame, const POINT* press, char16_t key) {
    static thread_local bool tracking = false;
    HMENU menu = GetMenu(frame);
    if (tracking || !menu || !display::running() || !IsWindowEnabled(frame))
        return;
    const auto items = barItems(menu);
    const int n = (int)items.size();
    RECT place{};
    GetWindowRect(frame, &place);
    int hot = 0;
    bool open = false, keyboard = true;
    if (press) {
        hot = -1;
        for (int i = 0; i < n && hot < 0; ++i)
            if (press->x - place.left >= items[(size_t)i].left &&
                press->x - place.left < items[(size_t)i].right)
                hot = i;
        open = true;
        keyboard = false;
    } else if (key) {
        hot = markedItem(items, key);
        open = true;
    }
    if (hot < 0 || n == 0)
        return;
    tracking = true;
    SendMessageW(frame, WM_INITMENU, (WPARAM)menu, 0);
    UINT chosen = 0;
    bool done = false, altDown = false;
    while (!done && IsWindow(frame)) {
        setBarHot(frame, hot);
        GetWindowRect(frame, &place);
        BarPlace bar{RECT{place.left, place.top - menuBarHeight(), place.right, place.top}, {}, hot};
        for (const BarItem& it : items)
            bar.items.emplace_back(place.left + it.left, place.left + it.right);
        if (open) {
            const BarItem& it = items[(size_t)hot];
            if (!it.sub) {
                // An item of the bar that is a command itself.
                chosen = it.grayed ? 0 : it.id;
                break;
            }
            if (it.grayed) {
                open = false;
                continue;
            }
            SendMessageW(frame, WM_INITMENUPOPUP, (WPARAM)it.sub, MAKELPARAM(hot, FALSE));
            const int x = place.left + it.left;
            const MenuOutcome o = runMenu(it.sub, x, place.top, x, 0, frame, &bar, nullptr, keyboard);
            switch (o.end) {
            case MenuEnd::Chosen:
                chosen = o.chosen;
                done = true;
                break;
            case MenuEnd::Back:
                open = false;
                break;
            case MenuEnd::Next:
            case MenuEnd::Previous:
                hot = (hot + (o.end == MenuEnd::Next ? 1 : n - 1)) % n;
                keyboard = true;
                break;
            case MenuEnd::BarItem:
                hot = o.barItem;
                keyboard = false;
                break;
            default:
                done = true;
                break;
            }
            continue;
        }
        // On the bar with no menu open: the arrows move along it, Down or Return opens, a marked letter
        // opens its item, a press on the bar opens the item pressed; Escape, Alt or a press elsewhere
        // leaves.
        MSG m;
        if (GetMessageW(&m, nullptr, 0, 0) <= 0) {
            PostQuitMessage((int)m.wParam);
            break;
        }
        switch (m.message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            if (m.wParam == VK_LEFT || m.wParam == VK_RIGHT)
                hot = (hot + (m.wParam == VK_RIGHT ? 1 : n - 1)) % n;
            else if (m.wParam == VK_DOWN || m.wParam == VK_UP || m.wParam == VK_RETURN ||
                     m.wParam == VK_SPACE)
                open = keyboard = true;
            else if (m.wParam == VK_ESCAPE)
                done = true;
            else if (m.wParam == VK_MENU || m.wParam == VK_F10)
                altDown = true; // leaves when let go, as it came
            else
                TranslateMessage(&m);
            break;
        case WM_KEYUP:
        case WM_SYSKEYUP:
            done = altDown && (m.wParam == VK_MENU || m.wParam == VK_F10);
            break;
        case WM_CHAR:
        case WM_SYSCHAR:
            if (int k = markedItem(items, (char16_t)m.wParam); k >= 0) {
                hot = k;
                open = keyboard = true;
            }
            break;
        case WM_NCLBUTTONDOWN:
            if (m.hwnd == frame && m.wParam == HTMENU) {
                const int k = barItemAt(&bar, POINT{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)});
                hot = k >= 0 ? k : hot;
                open = k >= 0;
                keyboard = false;
                done = k < 0;
                break;
            }
            [[fallthrough]];
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
            done = true;
            DispatchMessageW(&m);
            break;
        default:
            DispatchMessageW(&m);
            break;
        }
    }
    setBarHot(frame, -1);
    tracking = false;
    vkr::logLine("user", "menu bar -> " + std::to_string(chosen));
    if (chosen && IsWindow(frame))
        PostMessageW(frame, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
}

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS) {
    if (!IsMenu(menu) || !find(owner)) {
        SetLastError(!IsMenu(menu) ? ERROR_INVALID_MENU_HANDLE : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!(flags & TPM_NONOTIFY)) {
        SendMessageW(owner, WM_INITMENU, (WPARAM)menu, 0);
        SendMessageW(owner, WM_INITMENUPOPUP, (WPARAM)menu, 0);
    }
    UINT choice = 0;
    bool queued = false;
    {
        std::lock_guard g(gBoxLock);
        if (!gPopupAnswers.empty()) {
            choice = gPopupAnswers.front();
            gPopupAnswers.pop_front();
            queued = true;
        }
    }
    bool found = false;
    if (choice && !menuCommandEnabled(menu, choice, &found))
        choice = 0;
    // What the user was shown, for the robot to read back.
    robot::PopupMenu shown;
    std::vector<ULONG_PTR> itemData;
    {
        std::lock_guard g(gMenuLock);
        if (Menu* m = menuLocked(menu))
            for (const auto& it : m->items) {
                robot::PopupMenuItem item;
                item.command = it.sub ? 0 : it.id;
                item.text = it.text;
                item.separator = (it.type & MFT_SEPARATOR) != 0;
                item.ownerDrawn = (it.type & MFT_OWNERDRAW) != 0;
                item.isDefault = (it.state & MFS_DEFAULT) != 0;
                item.grayed = (it.state & (MFS_GRAYED | MF_DISABLED)) != 0;
                item.checked = (it.state & MFS_CHECKED) != 0;
                item.submenu = it.sub != nullptr;
                shown.items.push_back(std::move(item));
                itemData.push_back(it.data);
            }
    }
    drawOwnerItems(menu, owner, shown, itemData);
    // Nothing queued and a display to show it on: the person chooses. The robot reads the menu while
    // it is open, and the choice once it is made.
    const bool person = !queued && display::start();
    {
        std::lock_guard g(gBoxLock);
        shown.chosen = choice;
        shown.answered = choice != 0;
        shown.serial = gLastPopup.serial + 1;
        gLastPopup = shown;
    }
    if (person) {
        choice = showMenu(menu, flags, x, y, owner);
        std::lock_guard g(gBoxLock);
        if (gLastPopup.serial == shown.serial) {
            gLastPopup.chosen = choice;
            gLastPopup.answered = choice != 0;
        }
    }
    vkr::logLine("user", "popup menu -> " + std::to_string(choice));
    if (flags & TPM_RETURNCMD)
        return (BOOL)choice;
    if (choice)
        PostMessageW(owner, WM_COMMAND, MAKEWPARAM(choice, 0), 0);
    return choice != 0;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
    return TrackPopupMenuEx(menu, flags, x, y, owner, nullptr);
}
