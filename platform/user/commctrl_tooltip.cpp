// Tool tips: the tools of a window and the texts they show.
#include "commctrl_internal.h"
#include "internal.h"

#include "vkr/win/codepage.h"
#include "vkr/win/resources.h"

#include <algorithm>
#include <cstring>

namespace vkr::user::commctrl {
namespace {

// Keeps a list of tools, each identified by its window and id together, and hands out their texts.
// A text is either copied in when the tool is added or updated, or requested from the tool's
// window on each TTM_GETTEXTW. The ANSI messages are converted and passed back into tipProc as
// their wide forms. No tip is displayed here: the messages for timing, tracking and popping up are
// accepted without effect.
struct Tool {
    // Its lpszText is just the caller's pointer as copied in; texts are read from the member
    // below.
    TOOLINFOW info{};
    std::u16string text;
    bool callback = false;
};
struct TipState : ControlState {
    std::vector<Tool> tools;
    bool active = true;
    int maxWidth = -1;
};

// Accepts null, so handlers can pass lParam unchecked, and a found tool implies that ti is not
// null. The pointer goes into the vector and holds until a tool is added or deleted.
Tool* findTool(TipState& s, const TOOLINFOW* ti) {
    if (!ti)
        return nullptr;
    for (auto& t : s.tools)
        if (t.info.hwnd == ti->hwnd && t.info.uId == ti->uId)
            return &t;
    return nullptr;
}

} // namespace

LRESULT CALLBACK tipProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = controlState<TipState>(h);
    auto* ti = (TOOLINFOW*)lp;
    switch (msg) {
    case TTM_ADDTOOLW: {
        // Callers may pass a shorter structure without lParam and what follows it. The copy takes
        // the smaller size, so fields the caller lacks stay zero.
        if (!ti || ti->cbSize < offsetof(TOOLINFOW, lParam))
            return FALSE;
        Tool t;
        std::memcpy(&t.info, ti, std::min<size_t>(ti->cbSize, sizeof(TOOLINFOW)));
        // lpszText has three forms: the callback marker, a real string, which is copied, or a
        // resource id, which is loaded from hinst. Null or a failed load leaves the text empty.
        t.callback = ti->lpszText == LPSTR_TEXTCALLBACKW;
        if (!t.callback && ti->lpszText && !IS_INTRESOURCE(ti->lpszText))
            t.text = ti->lpszText;
        else if (!t.callback && ti->lpszText && IS_INTRESOURCE(ti->lpszText)) {
            WCHAR buf[512];
            if (LoadStringW(ti->hinst, (UINT)(ULONG_PTR)ti->lpszText, buf, 512) > 0)
                t.text = buf;
        }
        // Adding a known window and id replaces that tool, so the list holds no duplicates.
        if (Tool* old = findTool(*s, ti))
            *old = t;
        else
            s->tools.push_back(t);
        return TRUE;
    }
    case TTM_ADDTOOLA:
    case TTM_DELTOOLA: {
        auto* a = (const TOOLINFOA*)lp;
        if (!a || a->cbSize < offsetof(TOOLINFOA, lParam))
            return FALSE;
        TOOLINFOW w{};
        std::memcpy(&w, a, std::min<size_t>(a->cbSize, sizeof w)); // the same layout but the text
        // The wide handler checks this size, so it must describe the converted structure.
        w.cbSize = sizeof w;
        std::u16string text;
        // The callback marker and resource ids need no conversion; the copy above already carried
        // them over.
        if (a->lpszText && !IS_INTRESOURCE(a->lpszText) && a->lpszText != (LPSTR)LPSTR_TEXTCALLBACKW) {
            // The first call measures, terminator included: "Save" needs 5. The string must
            // outlive the nested tipProc call, which copies from it.
            int n = MultiByteToWideChar(CP_ACP, 0, a->lpszText, -1, nullptr, 0);
            text.resize(n > 0 ? (size_t)n : 1);
            MultiByteToWideChar(CP_ACP, 0, a->lpszText, -1, text.data(), n);
            w.lpszText = text.data();
        }
        return tipProc(h, msg == TTM_ADDTOOLA ? TTM_ADDTOOLW : TTM_DELTOOLW, wp, (LPARAM)&w);
    }
    case TTM_DELTOOLW:
        // With a null ti nothing matches and nothing is erased.
        std::erase_if(s->tools,
                      [&](const Tool& t) { return ti && t.info.hwnd == ti->hwnd && t.info.uId == ti->uId; });
        return 0;
    case TTM_UPDATETIPTEXTW:
        if (Tool* t = findTool(*s, ti)) {
            t->callback = ti->lpszText == LPSTR_TEXTCALLBACKW;
            t->text = t->callback ? u"" : textIn(ti->lpszText);
        }
        return 0;
    case TTM_NEWTOOLRECTW:
        if (Tool* t = findTool(*s, ti))
            t->info.rect = ti->rect;
        return 0;
    case TTM_GETTOOLINFOW:
    case TTM_SETTOOLINFOW: {
        Tool* t = findTool(*s, ti);
        if (!t)
            return FALSE;
        if (msg == TTM_GETTOOLINFOW) {
            // The copy overwrites the whole structure, so the caller's own text pointer is saved
            // and put back.
            LPWSTR keep = ti->lpszText;
            std::memcpy(ti, &t->info, std::min<size_t>(ti->cbSize, sizeof(TOOLINFOW)));
            ti->lpszText = keep;
        } else
            std::memcpy(&t->info, ti, std::min<size_t>(ti->cbSize, sizeof(TOOLINFOW)));
        return TRUE;
    }
    case TTM_GETTEXTW: {
        // The text of a callback tool comes from its window through TTN_GETDISPINFOW.
        Tool* t = findTool(*s, ti);
        if (!t || !ti->lpszText)
            return 0;
        std::u16string text = t->text;
        if (t->callback) {
            NMTTDISPINFOW d{};
            d.hdr.hwndFrom = h;
            d.hdr.idFrom = t->info.uId;
            d.hdr.code = TTN_GETDISPINFOW;
            d.uFlags = t->info.uFlags;
            d.lParam = t->info.lParam;
            // A tool without a window asks the tip's parent instead.
            HWND to = t->info.hwnd ? t->info.hwnd : GetParent(h);
            SendMessageW(to, WM_NOTIFY, t->info.uId, (LPARAM)&d);
            // The answer may come as a pointer, as a resource id or in szText. The structure
            // starts zeroed, so no answer gives an empty text.
            if (d.lpszText && !IS_INTRESOURCE(d.lpszText))
                text = d.lpszText;
            else if (d.lpszText && IS_INTRESOURCE(d.lpszText)) {
                WCHAR buf[512];
                text = LoadStringW(d.hinst, (UINT)(ULONG_PTR)d.lpszText, buf, 512) > 0 ? buf : u"";
            } else
                text = d.szText;
        }
        // wParam is the buffer size in characters, with 0 taken as 80; the result is the length of
        // the full text.
        copyOut(text, ti->lpszText, wp ? (int)wp : 80);
        return (LRESULT)text.size();
    }
    case TTM_GETTOOLCOUNT:
        return (LRESULT)s->tools.size();
    case TTM_ACTIVATE:
        s->active = wp != 0;
        return 0;
    case TTM_SETMAXTIPWIDTH:
        return replace(s->maxWidth, (int)lp);
    case TTM_RELAYEVENT:
    case TTM_SETDELAYTIME:
    case TTM_POP:
    case TTM_TRACKACTIVATE:
    case TTM_TRACKPOSITION:
    case TTM_SETTITLEW:
        return TRUE;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

} // namespace vkr::user::commctrl
