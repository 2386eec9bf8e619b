/*
 * Gives dialog controls tooltips whose text is looked up when a tip is about to show. Installing
 * claims the calling thread's slot, creates a tooltip window, registers the dialog's children
 * except labels and hooks the thread's messages. The hook relays mouse messages to the tooltip,
 * the tooltip asks the dialog for text, and TooltipText answers with a string number from the hint
 * table. Slots are found by thread id, so installing, looking up and removing must happen on the
 * same thread.
 */
#include "watermark_hints.h"

#include <commctrl.h>

#include <mutex>

namespace watermark {

namespace {

struct HintEntry {
    int dialogTemplate, control;
    UINT string;
};
constexpr HintEntry kHints[] = {
    {16200, 16203, 16320}, {16200, 16206, 16321}, {16200, 16207, 16322}, {16200, 16210, 16323},
    {16200, 16213, 16324}, {16200, 16215, 16325}, {16200, 16218, 16326}, {16200, 16220, 16326},
    {16200, 16223, 16326}, {16200, 16224, 16327}, {16200, 16227, 16328}, {16200, 16231, 16329},
    {16200, 16235, 16330}, {16360, 16362, 16450}, {16360, 16363, 16451}, {16360, 16364, 16452},
    {16360, 16366, 16453}, {16360, 16370, 16458}, {16360, 16371, 16457}, {16360, 16372, 16456},
};
constexpr int kHintsTextRadio = 16362;
constexpr int kTextField = 16369;

struct DialogPart {
    HWND dialog = nullptr;
    HWND tooltip = nullptr;
    HHOOK hook = nullptr;
};
struct TooltipSlot {
    DWORD thread = 0;
    DialogPart parts[2];
};

TooltipSlot TooltipSlotTable[kTooltipSlots];
// Two threads claiming a free slot at once must not end up in the same one.
std::mutex gClaim;

// Thread id 0 marks a free slot. The thread's own slot is searched first, so both dialog kinds of
// one thread share a slot; the answer is null when the thread has none and `claim` is false or the
// table is full.
TooltipSlot* ownSlot(bool claim) {
    const DWORD me = GetCurrentThreadId();
    std::lock_guard lock(gClaim);
    for (TooltipSlot& s : TooltipSlotTable)
        if (s.thread == me)
            return &s;
    if (claim)
        for (TooltipSlot& s : TooltipSlotTable)
            if (s.thread == 0) {
                s.thread = me;
                return &s;
            }
    return nullptr;
}

// A hook procedure gets no context argument, so the dialog kind is compiled in as `Kind` and the
// rest comes from the thread's slot.
template <int Kind> LRESULT CALLBACK relayHook(int code, WPARAM wp, LPARAM lp) {
    TooltipSlot* slot = ownSlot(false);
    const DialogPart* part = slot != nullptr ? &slot->parts[Kind] : nullptr;
    if (code >= 0 && part != nullptr && lp != 0) {
        const MSG* m = reinterpret_cast<const MSG*>(lp);
        switch (m->message) {
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
            if (part->tooltip != nullptr && part->dialog != nullptr && IsChild(part->dialog, m->hwnd)) {
                MSG copy{m->hwnd, m->message, m->wParam, m->lParam, 0, {}};
                SendMessageW(part->tooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&copy));
            }
            break;
        default:
            break;
        }
    }
    // Runs for every message, relayed or not; without it other hooks of the thread would miss
    // messages.
    return CallNextHookEx(part != nullptr ? part->hook : nullptr, code, wp, lp);
}

struct AddContext {
    HWND dialog, tooltip;
    bool ok;
};

} // namespace

bool IsStaticControl(HWND w) {
    WCHAR name[16] = {};
    GetClassNameW(w, name, 16);
    return lstrcmpiW(name, u"Static") == 0;
}

UINT HintStringId(int dialogTemplate, int controlId, bool textChecked) {
    if (dialogTemplate == kUserDialog && controlId == kTextField)
        return textChecked ? 16454 : 16455;
    for (const HintEntry& e : kHints)
        if (e.dialogTemplate == dialogTemplate && e.control == controlId)
            return e.string;
    return 0;
}

UINT HintStringOf(HWND dialog, int dialogTemplate, HWND control) {
    if (control == nullptr)
        return 0;
    return HintStringId(dialogTemplate, GetDlgCtrlID(control),
                        IsDlgButtonChecked(dialog, kHintsTextRadio) == BST_CHECKED);
}

int InstallDialogTooltips(HWND dialog, HINSTANCE module, int kind) {
    if (kind != 0 && kind != 1)
        return 0;
    InitCommonControls();
    TooltipSlot* slot = ownSlot(true);
    if (slot == nullptr)
        return 0;
    DialogPart& part = slot->parts[kind];
    part.dialog = dialog;
    part.tooltip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, dialog, nullptr, module, nullptr);
    AddContext add{dialog, part.tooltip, part.tooltip != nullptr};
    if (part.tooltip != nullptr)
        EnumChildWindows(
            dialog,
            [](HWND child, LPARAM lp) -> BOOL {
                auto* c = reinterpret_cast<AddContext*>(lp);
                if (IsStaticControl(child))
                    return TRUE;
                TOOLINFOA tool{};
                tool.cbSize = sizeof tool;
                // With this flag uId is the control's window handle, which is why TooltipText can
                // read idFrom as an HWND.
                tool.uFlags = TTF_IDISHWND;
                tool.hwnd = c->dialog;
                tool.uId = reinterpret_cast<UINT_PTR>(child);
                GetClientRect(child, &tool.rect);
                // The callback value stands for a text to be asked for later; TooltipText supplies
                // it.
                tool.lpszText = reinterpret_cast<LPSTR>(LPSTR_TEXTCALLBACKW);
                // The send stands left of the && so that the remaining controls are still added
                // after one has failed.
                c->ok = SendMessageW(c->tooltip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool)) != 0 && c->ok;
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&add));
    // A second install for the same kind must drop the earlier hook first, since its handle is
    // overwritten below and could no longer be removed.
    if (part.hook != nullptr)
        UnhookWindowsHookEx(part.hook);
    part.hook = SetWindowsHookExW(WH_GETMESSAGE, kind == 0 ? relayHook<0> : relayHook<1>, nullptr,
                                  GetCurrentThreadId());
    return add.ok && part.hook != nullptr ? 1 : 0;
}

void TooltipText(HWND dialog, NMHDR* header, HINSTANCE module, int kind) {
    if (header == nullptr || header->code != TTN_NEEDTEXTW)
        return;
    auto* info = reinterpret_cast<NMTTDISPINFOW*>(header);
    const UINT id = HintStringOf(dialog, kind == 0 ? kSettingsDialog : kUserDialog,
                                 reinterpret_cast<HWND>(header->idFrom));
    info->hinst = module;
    if (id != 0) {
        info->lpszText = MAKEINTRESOURCEW(id);
    } else {
        // An empty text keeps the tooltip from showing for a control without a hint.
        info->szText[0] = 0;
        info->lpszText = info->szText;
    }
}

void RemoveDialogTooltips(int kind) {
    if (kind != 0 && kind != 1)
        return;
    TooltipSlot* slot = ownSlot(false);
    if (slot == nullptr)
        return;
    DialogPart& part = slot->parts[kind];
    if (part.hook != nullptr)
        UnhookWindowsHookEx(part.hook);
    // The tooltip window is not destroyed here: the dialog owns it, and Windows destroys it
    // together with the dialog.
    part = {};
}

HWND DialogTooltip(int kind) {
    TooltipSlot* slot = kind == 0 || kind == 1 ? ownSlot(false) : nullptr;
    return slot != nullptr ? slot->parts[kind].tooltip : nullptr;
}

} // namespace watermark
