// Menus: trees of items kept per handle. Window menus are chosen by the robot; pop-up menus take the
// answer the robot queued (or none, as when the user clicks elsewhere).
#include "internal.h"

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
    std::lock_guard g(lock());
    w->menu = menu;
    return TRUE;
}

BOOL DrawMenuBar(HWND hwnd) {
    return find(hwnd) != nullptr;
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

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int, int, HWND owner, LPTPMPARAMS) {
    if (!IsMenu(menu) || !find(owner)) {
        SetLastError(!IsMenu(menu) ? ERROR_INVALID_MENU_HANDLE : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!(flags & TPM_NONOTIFY)) {
        SendMessageW(owner, WM_INITMENU, (WPARAM)menu, 0);
        SendMessageW(owner, WM_INITMENUPOPUP, (WPARAM)menu, 0);
    }
    UINT choice = 0;
    {
        std::lock_guard g(gBoxLock);
        if (!gPopupAnswers.empty()) {
            choice = gPopupAnswers.front();
            gPopupAnswers.pop_front();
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
    {
        std::lock_guard g(gBoxLock);
        shown.chosen = choice;
        shown.answered = choice != 0;
        shown.serial = gLastPopup.serial + 1;
        gLastPopup = std::move(shown);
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
