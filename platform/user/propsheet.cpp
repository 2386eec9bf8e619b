// Property sheets: a frame with OK, Cancel and Apply over pages that are child dialogs made from their
// templates when first shown. Pages hear PSN_* through WM_NOTIFY and answer through DWLP_MSGRESULT.
#include "internal.h"

#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/prsht.h"

#include <cstring>
#include <memory>

// Runs a property sheet as one dialog window whose pages are created on demand. PropertySheetW
// turns the caller's header into a Sheet, stores its address in the window's DWLP_USER slot and
// opens the start page through switchTo. After that, sheetProc finds the Sheet through that slot
// for button clicks and PSM_* messages and calls switchTo, applyAll or endSheet, which question
// the pages through notify. A _PSP keeps a private copy of the page description; callbacks and
// page creation get pointers into it, so it must outlive the page's window.
struct _PSP {
    std::vector<uint8_t> bytes; // the caller's PROPSHEETPAGEW, with its extra bytes, at its own size
    PROPSHEETPAGEW* page() { return (PROPSHEETPAGEW*)bytes.data(); }
};

namespace vkr::user {
namespace {

constexpr int kTabId = 0x3020;

struct Page {
    HPROPSHEETPAGE psp = nullptr;
    bool owned = false; // made here from the header's array
    // Null until createPage succeeds; notify and applyAll pass over a page without a window.
    HWND hwnd = nullptr;
    bool changed = false;
    std::u16string title;
};

struct Sheet {
    HWND hwnd = nullptr;
    DWORD flags = 0;
    std::vector<Page> pages;
    int current = -1;
    // Set by a successful applyAll and not cleared again, so that a later Cancel still reports the
    // changes already made.
    bool applied = false;
    // A nonzero value replaces the plain result 1 when the sheet ends with changes.
    INT_PTR restart = 0;
};

Sheet* sheetOf(HWND h) {
    return (Sheet*)GetWindowLongPtrW(h, DWLP_USER);
}

LRESULT notify(Sheet& s, int index, UINT code, LPARAM lp = 0) {
    HWND page = s.pages[index].hwnd;
    // A page without a window cannot object: the 0 returned for it reads as consent in each
    // caller.
    if (!page)
        return 0;
    PSHNOTIFY n{{s.hwnd, 0, code}, lp};
    return SendMessageW(page, WM_NOTIFY, 0, (LPARAM)&n);
}

HPROPSHEETPAGE makePage(LPCPROPSHEETPAGEW p) {
    if (!p || p->dwSize < PROPSHEETPAGE_V1_SIZE)
        return nullptr;
    auto* h = new _PSP;
    h->bytes.assign((const uint8_t*)p,
                    (const uint8_t*)p + std::max<size_t>(p->dwSize, sizeof(PROPSHEETPAGEW)));
    if (p->dwSize < sizeof(PROPSHEETPAGEW))
        std::memset(h->bytes.data() + p->dwSize, 0, sizeof(PROPSHEETPAGEW) - p->dwSize);
    // The callback gets the copy, not the caller's struct. DestroyPropertySheetPage passes the
    // same address with PSPCB_RELEASE, so bytes must not be resized in between.
    if ((p->dwFlags & PSP_USECALLBACK) && p->pfnCallback)
        p->pfnCallback(nullptr, PSPCB_ADDREF, h->page());
    return h;
}

bool createPage(Sheet& s, int index) {
    Page& pg = s.pages[index];
    if (pg.hwnd)
        return true;
    PROPSHEETPAGEW* p = pg.psp->page();
    // A callback that answers 0 to PSPCB_CREATE vetoes the page; switchTo then fails and the page
    // shown before stays.
    if ((p->dwFlags & PSP_USECALLBACK) && p->pfnCallback && !p->pfnCallback(nullptr, PSPCB_CREATE, p))
        return false;
    resources::DialogTemplate t;
    std::u16string id;
    if (p->dwFlags & PSP_DLGINDIRECT) {
        if (!p->pResource || !resources::parseDialogTemplate(p->pResource, 0x10000, t))
            return false;
    } else if (!loadTemplate(p->hInstance, p->pszTemplate, t, id))
        return false;
    // The page must be a hidden child: WS_VISIBLE goes because switchTo shows the page only after
    // PSN_SETACTIVE. A template with WS_POPUP, WS_CAPTION and WS_VISIBLE ends up with WS_CHILD in
    // their place.
    t.style = (t.style & ~(WS_POPUP | WS_VISIBLE | WS_CAPTION)) | WS_CHILD;
    pg.hwnd = createDialog(p->hInstance, t, id, s.hwnd, p->pfnDlgProc, (LPARAM)p);
    return pg.hwnd != nullptr;
}

void setApply(Sheet& s) {
    // One page reporting PSM_UNCHANGED must not disable Apply while another still has changes, so
    // the flags of the whole sheet are combined.
    bool any = false;
    for (auto& p : s.pages)
        any |= p.changed;
    if (HWND b = GetDlgItem(s.hwnd, ID_APPLY_NOW))
        EnableWindow(b, any);
}

// A page may refuse to be left (PSN_KILLACTIVE answers TRUE).
bool switchTo(Sheet& s, int index) {
    if (index < 0 || index >= (int)s.pages.size())
        return false;
    if (index == s.current)
        return true;
    if (s.current >= 0 && notify(s, s.current, PSN_KILLACTIVE))
        return false;
    // The new page is created before the old one is hidden, so a failed creation leaves the sheet
    // with a visible page.
    if (!createPage(s, index))
        return false;
    if (s.current >= 0 && s.pages[s.current].hwnd)
        ShowWindow(s.pages[s.current].hwnd, SW_HIDE);
    int previous = s.current;
    // Set before PSN_SETACTIVE, so a page that asks for PSM_GETCURRENTPAGEHWND while handling it
    // gets itself.
    s.current = index;
    LRESULT r = notify(s, index, PSN_SETACTIVE);
    // The very first page has no predecessor to return to, so its refusal is ignored and it is
    // shown anyway.
    if (r == -1 && previous >= 0) {
        // The page declined activation.
        s.current = previous;
        ShowWindow(s.pages[previous].hwnd, SW_SHOW);
        return false;
    }
    ShowWindow(s.pages[index].hwnd, SW_SHOW);
    // The Help button serves the pages that have help.
    if (HWND b = GetDlgItem(s.hwnd, IDHELP))
        EnableWindow(b, (s.pages[index].psp->page()->dwFlags & PSP_HASHELP) != 0);
    notifyChanged();
    return true;
}

// Apply: the current page is left (PSN_KILLACTIVE) and then every page made so far hears PSN_APPLY; a page
// that answers PSNRET_INVALID stops it and is shown.
bool applyAll(Sheet& s, bool closing) {
    if (s.current >= 0 && notify(s, s.current, PSN_KILLACTIVE))
        return false;
    for (int i = 0; i < (int)s.pages.size(); ++i) {
        if (!s.pages[i].hwnd)
            continue;
        // The page can tell OK from Apply by lParam: closing is true for OK only.
        LRESULT r = notify(s, i, PSN_APPLY, closing);
        // Pages before this one have already applied, but the changed flags are cleared only after
        // the full loop. If page 0 applies and page 1 answers PSNRET_INVALID, both keep their
        // flags and page 1 is shown; PSNRET_INVALID_NOCHANGEPAGE leaves the current page up.
        if (r == PSNRET_INVALID || r == PSNRET_INVALID_NOCHANGEPAGE) {
            if (r == PSNRET_INVALID)
                switchTo(s, i);
            return false;
        }
    }
    for (auto& p : s.pages)
        p.changed = false;
    s.applied = true;
    setApply(s);
    return true;
}

void endSheet(Sheet& s, INT_PTR result) {
    EndDialog(s.hwnd, result);
}

INT_PTR CALLBACK sheetProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Sheet* s = sheetOf(h);
    if (!s)
        return FALSE;
    // A dialog procedure's own return value only says whether the message was handled; the
    // sender's result travels through DWLP_MSGRESULT, even when it is 0.
    auto answer = [&](LRESULT r) {
        SetWindowLongPtrW(h, DWLP_MSGRESULT, r);
        return TRUE;
    };
    switch (msg) {
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case IDOK:
            if (applyAll(*s, true))
                endSheet(*s, s->restart ? s->restart : 1);
            return TRUE;
        case IDCANCEL: {
            if (s->current >= 0 && notify(*s, s->current, PSN_QUERYCANCEL))
                return TRUE;
            for (int i = 0; i < (int)s->pages.size(); ++i)
                notify(*s, i, PSN_RESET);
            // Cancel gives 0 unless an earlier Apply succeeded: Apply followed by Cancel gives 1,
            // or the restart value if a page asked for one.
            endSheet(*s, s->applied ? (s->restart ? s->restart : 1) : 0);
            return TRUE;
        }
        case ID_APPLY_NOW:
            applyAll(*s, false);
            return TRUE;
        case IDHELP:
            if (s->current >= 0 && (s->pages[s->current].psp->page()->dwFlags & PSP_HASHELP))
                notify(*s, s->current, PSN_HELP);
            return TRUE;
        }
        return FALSE;
    case kRobotSelect:
    case PSM_SETCURSEL: {
        int index = (int)wp;
        // A page handle in lParam wins over the index in wParam; an unknown handle leaves the
        // index in force, and switchTo checks its range.
        if (msg == PSM_SETCURSEL && lp)
            for (int i = 0; i < (int)s->pages.size(); ++i)
                if (s->pages[i].psp == (HPROPSHEETPAGE)lp)
                    index = i;
        return answer(switchTo(*s, index));
    }
    case PSM_CHANGED:
    case PSM_UNCHANGED:
        for (auto& p : s->pages)
            if (p.hwnd == (HWND)wp)
                p.changed = msg == PSM_CHANGED;
        setApply(*s);
        return answer(0);
    case PSM_APPLY:
        return answer(applyAll(*s, false));
    case PSM_PRESSBUTTON: {
        int id = wp == PSBTN_OK         ? IDOK
                 : wp == PSBTN_CANCEL   ? IDCANCEL
                 : wp == PSBTN_APPLYNOW ? ID_APPLY_NOW
                                        : 0;
        // Posted rather than run at once, so a page that sends this from inside a handler returns
        // before the sheet applies or closes. Other button codes leave id at 0 and do nothing.
        if (id)
            PostMessageW(h, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(h, id));
        return answer(0);
    }
    case PSM_CANCELTOCLOSE:
        // Only the caption changes: the button still sends IDOK, so Close goes through applyAll as
        // OK does.
        if (HWND b = GetDlgItem(h, IDOK))
            SetWindowTextW(b, u"Close");
        if (HWND b = GetDlgItem(h, IDCANCEL))
            EnableWindow(b, FALSE);
        return answer(0);
    case PSM_QUERYSIBLINGS:
        // Pages are asked in order and the first nonzero answer ends the round; pages not yet
        // created are not asked.
        for (auto& p : s->pages)
            if (p.hwnd)
                if (LRESULT r = SendMessageW(p.hwnd, PSM_QUERYSIBLINGS, wp, lp))
                    return answer(r);
        return answer(0);
    case PSM_REBOOTSYSTEM:
        s->restart = ID_PSREBOOTSYSTEM;
        return answer(0);
    case PSM_RESTARTWINDOWS:
        // A reboot outranks a restart in whichever order the two requests come.
        if (s->restart != ID_PSREBOOTSYSTEM)
            s->restart = ID_PSRESTARTWINDOWS;
        return answer(0);
    case PSM_GETCURRENTPAGEHWND:
        return answer((LRESULT)(s->current >= 0 ? s->pages[s->current].hwnd : nullptr));
    case PSM_INDEXTOHWND:
        return answer((int)wp < (int)s->pages.size() ? (LRESULT)s->pages[wp].hwnd : 0);
    case PSM_HWNDTOINDEX:
        for (int i = 0; i < (int)s->pages.size(); ++i)
            if (s->pages[i].hwnd == (HWND)wp)
                return answer(i);
        return answer(-1);
    case PSM_INDEXTOPAGE:
        return answer((int)wp < (int)s->pages.size() ? (LRESULT)s->pages[wp].psp : 0);
    case PSM_SETTITLEW:
        SetWindowTextW(h, (LPCWSTR)lp);
        return answer(0);
    case PSM_ISDIALOGMESSAGE:
        return answer(IsDialogMessageW(h, (LPMSG)lp));
    case PSM_GETTABCONTROL:
        return answer(0);
    case WM_NCDESTROY:
        if (s->flags & PSH_MODELESS) {
            // Cleared before the delete, so a message that still reaches sheetProc finds no Sheet
            // and is left unhandled.
            SetWindowLongPtrW(h, DWLP_USER, 0);
            delete s;
        }
        return FALSE;
    }
    return FALSE;
}

void releasePages(Sheet& s) {
    // Pages that came as handles through phpage are not owned and stay with the caller.
    for (auto& p : s.pages)
        if (p.owned)
            DestroyPropertySheetPage(p.psp);
}

} // namespace
} // namespace vkr::user

using namespace vkr;
using namespace vkr::user;

HPROPSHEETPAGE CreatePropertySheetPageW(LPCPROPSHEETPAGEW p) {
    HPROPSHEETPAGE h = makePage(p);
    if (!h)
        SetLastError(ERROR_INVALID_PARAMETER);
    return h;
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE h) {
    if (!h)
        return FALSE;
    PROPSHEETPAGEW* p = h->page();
    // The callback runs before the delete because p points into h.
    if ((p->dwFlags & PSP_USECALLBACK) && p->pfnCallback)
        p->pfnCallback(nullptr, PSPCB_RELEASE, p);
    delete h;
    return TRUE;
}

INT_PTR PropertySheetW(LPCPROPSHEETHEADERW hdr) {
    if (!hdr || hdr->dwSize < offsetof(PROPSHEETHEADERW, pfnCallback) || (hdr->nPages && !hdr->ppsp)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    registerSystemClasses();
    auto sheet = std::make_unique<Sheet>();
    Sheet& s = *sheet;
    s.flags = hdr->dwFlags;
    const uint8_t* at = (const uint8_t*)hdr->ppsp;
    for (UINT i = 0; i < hdr->nPages; ++i) {
        Page pg;
        if (hdr->dwFlags & PSH_PROPSHEETPAGE) {
            auto* p = (LPCPROPSHEETPAGEW)at;
            pg.psp = makePage(p);
            pg.owned = true;
            // The step is the caller's dwSize, not sizeof, because each page may carry extra
            // bytes: with a dwSize of 200 the next page begins 200 bytes on.
            at += p->dwSize;
        } else
            pg.psp = hdr->phpage[i];
        if (!pg.psp) {
            releasePages(s);
            SetLastError(ERROR_INVALID_PARAMETER);
            return -1;
        }
        PROPSHEETPAGEW* p = pg.psp->page();
        if ((p->dwFlags & PSP_USETITLE) && p->pszTitle)
            pg.title = IS_INTRESOURCE(p->pszTitle) ? u"" : p->pszTitle;
        s.pages.push_back(std::move(pg));
    }
    std::u16string caption = hdr->pszCaption && !IS_INTRESOURCE(hdr->pszCaption) ? hdr->pszCaption : u"";
    // A caption of "Disk" becomes "Properties for Disk"; a caption given as a resource id counts
    // as empty.
    if (hdr->dwFlags & PSH_PROPTITLE)
        caption = u"Properties for " + caption;
    HWND h = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, u"#32770", caption.c_str(),
                             WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 360, 300, hdr->hwndParent, nullptr,
                             hdr->hInstance, nullptr);
    if (!h) {
        releasePages(s);
        return -1;
    }
    s.hwnd = h;
    if (auto w = find(h)) {
        std::lock_guard g(lock());
        w->dialog = true;
        w->templateName = u"sheet";
    }
    // The Sheet is stored before sheetProc is installed and before a page is created, because page
    // start-up code may already send PSM_* messages to the sheet.
    SetWindowLongPtrW(h, DWLP_USER, (LONG_PTR)&s);
    SetWindowLongPtrW(h, DWLP_DLGPROC, (LONG_PTR)sheetProc);
    CreateWindowExW(0, u"Button", u"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 110, 270, 75,
                    23, h, (HMENU)IDOK, nullptr, nullptr);
    CreateWindowExW(0, u"Button", u"Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 190, 270, 75, 23, h,
                    (HMENU)IDCANCEL, nullptr, nullptr);
    if (!(hdr->dwFlags & PSH_NOAPPLYNOW))
        CreateWindowExW(0, u"Button", u"&Apply", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_DISABLED, 270, 270,
                        75, 23, h, (HMENU)ID_APPLY_NOW, nullptr, nullptr);
    // A page with help gives the sheet its Help button, as PSH_HASHELP does.
    bool hasHelp = (hdr->dwFlags & PSH_HASHELP) != 0;
    for (auto& p : s.pages)
        hasHelp |= (p.psp->page()->dwFlags & PSP_HASHELP) != 0;
    if (hasHelp)
        CreateWindowExW(0, u"Button", u"Help", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 350, 270, 75, 23, h,
                        (HMENU)IDHELP, nullptr, nullptr);
    int start = 0;
    // Anything that cannot be matched falls back to page 0: an unknown title, a resource id, or an
    // nStartPage of 5 with three pages. Among equal titles the last one wins.
    if ((hdr->dwFlags & PSH_USEPSTARTPAGE) && hdr->pStartPage && !IS_INTRESOURCE(hdr->pStartPage)) {
        for (int i = 0; i < (int)s.pages.size(); ++i)
            if (s.pages[i].title == hdr->pStartPage)
                start = i;
    } else if (!(hdr->dwFlags & PSH_USEPSTARTPAGE) && hdr->nStartPage < s.pages.size())
        start = (int)hdr->nStartPage;
    if (!s.pages.empty() && !switchTo(s, start)) {
        DestroyWindow(h);
        releasePages(s);
        return -1;
    }
    // The size check at the top admits headers that end before pfnCallback, so the field is read
    // only when dwSize reaches past its offset.
    if ((hdr->dwFlags & PSH_USECALLBACK) && hdr->dwSize > offsetof(PROPSHEETHEADERW, pfnCallback) &&
        hdr->pfnCallback)
        hdr->pfnCallback(h, PSCB_INITIALIZED, 0);
    if (hdr->dwFlags & PSH_MODELESS) {
        ShowWindow(h, SW_SHOW);
        sheet.release(); // lives with the window; its pages are the caller's
        return (INT_PTR)h;
    }
    INT_PTR r = runModal(h, GetWindow(h, GW_OWNER));
    // Pages are released only after the modal loop ends, since sheetProc uses them until then.
    releasePages(s);
    return r;
}
