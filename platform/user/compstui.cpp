// The host of common property sheets: each callback (the outer one and every nested one added with
// CPSFUNC_ADD_PFNPROPSHEETUIW) gets a handle of its own; their pages go into one property sheet.
#include "internal.h"

#include "vkr/win/compstui.h"
#include "vkr/win/error.h"

#include <cstring>
#include <memory>
#include <vector>

namespace vkr::user {
namespace {

// Builds one property sheet out of the pages that a tree of callbacks contributes.
// CommonPropertySheetUIW keeps a Host on its stack and starts the outer callback through
// addCallback; during that call the callback turns to comPropSheet, with its node as the handle,
// to add pages, nest further callbacks or pick the start page. The collected pages are then shown
// by PropertySheetW in depth-first order. Afterwards the nodes get their DESTROY call, and only
// then are the pages created here destroyed.
struct Host;

// One callback and the pages it added.
struct Node {
    // Copied from parent to child, so each node reaches the same start page and list of made
    // pages.
    Host* host = nullptr;
    Node* parent = nullptr;
    PFNPROPSHEETUI pfn = nullptr;
    LPARAM lParam = 0;
    // Handed to the callback on each call. After the setup only Reason is rewritten here, so what
    // the callback leaves in the other fields lasts from call to call.
    PROPSHEETUI_INFO info{};
    std::vector<HPROPSHEETPAGE> pages;
    // Held by pointer because a node's address is its handle and must not move when the list
    // grows.
    std::vector<std::unique_ptr<Node>> children;
    // Set just before the DESTROY call: it prevents a second one and stops later results from
    // being delivered.
    bool destroyed = false;
};

struct Host {
    Node root;
    HPROPSHEETPAGE start = nullptr;
    std::vector<HPROPSHEETPAGE> made; // pages made here from PROPSHEETPAGEW; the caller's own stay its
    LRESULT result = CPSUI_CANCEL;
};

LONG_PTR CALLBACK comPropSheet(HANDLE handle, UINT function, LPARAM lp1, LPARAM lp2);

void callNode(Node& n, WORD reason, LPARAM lp) {
    n.info.Reason = reason;
    // The root has no callback, which lets destroyNode treat it like any other node.
    if (n.pfn)
        n.pfn(&n.info, lp);
}

Node* addCallback(Node& parent, PFNPROPSHEETUI pfn, LPARAM lp) {
    auto child = std::make_unique<Node>();
    child->host = parent.host;
    child->parent = &parent;
    child->pfn = pfn;
    child->lParam = lp;
    Node* c = child.get();
    c->info.cbSize = sizeof(PROPSHEETUI_INFO);
    c->info.Version = PROPSHEETUI_INFO_VERSION;
    c->info.hComPropSheet = (HANDLE)c;
    c->info.pfnComPropSheet = comPropSheet;
    c->info.lParamInit = lp;
    // The child joins the tree before INIT, because the callback adds its pages during that call
    // and the page limit is counted from the root.
    parent.children.push_back(std::move(child));
    callNode(*c, PROPSHEETUI_REASON_INIT, lp);
    // A Result of -1 after INIT means the callback declined: its node is dropped again, without a
    // DESTROY call.
    if (c->info.Result == (ULONG_PTR)-1) {
        parent.children.pop_back();
        return nullptr;
    }
    return c;
}

// A node's own pages come before those of its children. A callback that adds A, nests one that
// adds B, then adds C yields A, C, B.
void collect(Node& n, std::vector<HPROPSHEETPAGE>& out) {
    for (auto p : n.pages)
        out.push_back(p);
    for (auto& c : n.children)
        collect(*c, out);
}

size_t countPages(Node& n) {
    std::vector<HPROPSHEETPAGE> all;
    collect(n, all);
    return all.size();
}

void destroyNode(Node& n) {
    for (auto& c : n.children)
        destroyNode(*c);
    if (!n.destroyed) {
        n.destroyed = true;
        callNode(n, PROPSHEETUI_REASON_DESTROY, n.lParam);
    }
}

LONG_PTR CALLBACK comPropSheet(HANDLE handle, UINT function, LPARAM lp1, LPARAM lp2) {
    auto* n = (Node*)handle;
    if (!n)
        return ERR_CPSUI_GETLASTERROR;
    switch (function) {
    case CPSFUNC_ADD_PROPSHEETPAGEW: {
        // The limit covers the whole tree, not just the pages of this handle.
        if (countPages(n->host->root) >= MAXPROPPAGES)
            return ERR_CPSUI_TOO_MANY_PROPSHEETPAGES;
        HPROPSHEETPAGE p = CreatePropertySheetPageW((LPCPROPSHEETPAGEW)lp1);
        if (!p)
            return ERR_CPSUI_INVALID_PDATA;
        n->pages.push_back(p);
        n->host->made.push_back(p);
        return (LONG_PTR)p;
    }
    case CPSFUNC_ADD_HPROPSHEETPAGE:
        if (!lp1)
            return ERR_CPSUI_NULL_HPAGE;
        n->pages.push_back((HPROPSHEETPAGE)lp1);
        return lp1;
    case CPSFUNC_ADD_PFNPROPSHEETUIW: {
        Node* c = addCallback(*n, (PFNPROPSHEETUI)lp1, lp2);
        return c ? (LONG_PTR)c : 0;
    }
    case CPSFUNC_GET_PAGECOUNT:
        return (LONG_PTR)countPages(*n);
    case CPSFUNC_SET_HSTARTPAGE:
        n->host->start = (HPROPSHEETPAGE)lp1;
        return 1;
    case CPSFUNC_SET_RESULT: {
        // The result of a page or nested sheet (lp1) goes to the callback that owns the handle.
        SETRESULT_INFO sr{sizeof(SETRESULT_INFO), 0, (HANDLE)lp1, (LRESULT)lp2};
        n->info.Reason = PROPSHEETUI_REASON_SET_RESULT;
        if (n->pfn && !n->destroyed)
            n->pfn(&n->info, (LPARAM)&sr);
        return 1;
    }
    case CPSFUNC_DELETE_HCOMPROPSHEET: {
        auto* target = (Node*)lp1;
        if (!target || !target->parent)
            return 0;
        auto& list = target->parent->children;
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->get() == target) {
                // DESTROY goes out while the node still exists; the erase then frees it with its
                // whole subtree.
                destroyNode(**it);
                list.erase(it);
                return 1;
            }
        return 0;
    }
    // Accepted with a success answer, but without any effect.
    case CPSFUNC_IGNORE_CPSUI_PSN_APPLY:
    case CPSFUNC_DO_APPLY_CPSUI:
    case CPSFUNC_SET_FUSION_CONTEXT:
    case CPSFUNC_SET_DMPUB_HIDEBITS:
        return 1;
    }
    return ERR_CPSUI_FUNCTION_NOT_IMPLEMENTED;
}

} // namespace
} // namespace vkr::user

using namespace vkr::user;

// The return value tells only whether the sheet worked; the user's choice goes to pResult. A
// cancelled sheet thus returns CPSUI_OK with CPSUI_CANCEL in *pResult.
LONG CommonPropertySheetUIW(HWND owner, PFNPROPSHEETUI pfn, LPARAM lParam, LPDWORD pResult) {
    if (pResult)
        *pResult = CPSUI_CANCEL;
    if (!pfn) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ERR_CPSUI_GETLASTERROR;
    }
    Host host;
    host.root.host = &host;
    Node* top = addCallback(host.root, pfn, lParam);
    if (!top)
        return ERR_CPSUI_GETLASTERROR;
    WCHAR title[256] = {};
    PROPSHEETUI_INFO_HEADER header{};
    header.cbSize = sizeof header;
    header.pTitle = title;
    header.hWndParent = owner;
    // Asked after INIT on the same info block: the callback may now fill in the title, flags,
    // instance and parent window.
    top->info.Reason = PROPSHEETUI_REASON_GET_INFO_HEADER;
    top->pfn(&top->info, (LPARAM)&header);
    std::vector<HPROPSHEETPAGE> pages;
    collect(host.root, pages);
    LONG r = CPSUI_CANCEL;
    if (!pages.empty()) {
        PROPSHEETHEADERW psh{};
        psh.dwSize = sizeof psh;
        psh.dwFlags = ((header.Flags & PSUIHDRF_NOAPPLYNOW) ? PSH_NOAPPLYNOW : 0) |
                      ((header.Flags & PSUIHDRF_PROPTITLE) ? PSH_PROPTITLE : 0);
        psh.hwndParent = header.hWndParent ? header.hWndParent : owner;
        psh.hInstance = header.hInst;
        psh.pszCaption = header.pTitle && !IS_INTRESOURCE(header.pTitle) ? header.pTitle : u"";
        psh.nPages = (UINT)pages.size();
        // PropertySheetW wants an index, so the handle is looked up. A start page that was not set
        // or is not in the list leaves index 0.
        for (UINT i = 0; i < psh.nPages; ++i)
            if (pages[i] == host.start)
                psh.nStartPage = i;
        psh.phpage = pages.data();
        INT_PTR sheet = PropertySheetW(&psh);
        if (sheet < 0)
            r = ERR_CPSUI_GETLASTERROR;
        else
            r = sheet == ID_PSREBOOTSYSTEM     ? CPSUI_REBOOTSYSTEM
                : sheet == ID_PSRESTARTWINDOWS ? CPSUI_RESTARTWINDOWS
                : sheet > 0                    ? CPSUI_OK
                                               : CPSUI_CANCEL;
    }
    destroyNode(host.root);
    for (auto p : host.made)
        DestroyPropertySheetPage(p);
    if (pResult && r >= 0)
        *pResult = (DWORD)r;
    return r < 0 ? r : (LONG)CPSUI_OK;
}
