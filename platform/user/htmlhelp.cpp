// The HTML Help control: calls are recorded, window types kept, and a topic gets a plain window. Every help
// file has the window type "main" unless the machine setting hh_main is "0".
#include "vkr/log.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/htmlhelp.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Answers HtmlHelpW by logging each call and then acting on its command, with plain windows that
// show no help content. Display commands open or reuse the window of the type named after ">" in
// the address. HH_SET_WIN_TYPE stores a deep copy of the caller's definition, and HH_GET_WIN_TYPE
// hands out a pointer into the stored one. These share one HelpState, whose lock guards the type
// table and is released before windows are created or destroyed. Type names are folded to upper
// case, so lookups ignore case.
constexpr const char16_t* kHelpClass = u"HH Parent";

// The pointers in `type` refer to the strings beside it. Short strings can live inside the string
// object, so a KeptType must not be copied or moved; it is held by unique_ptr, and only that
// pointer moves.
struct KeptType {
    HH_WINTYPEW type{};
    // Owned copies of the strings the caller passed.
    std::u16string name, caption, toc, index, file, home;
};

struct HelpState {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<KeptType>> types; // by folded type name
    // Building the next one frees this one, and with it the type an earlier caller was given a
    // pointer to.
    std::unique_ptr<KeptType> fileMain;                     // the last help file's own "main" type
    bool classRegistered = false;
};

HelpState& state() {
    // Never freed, so that calls made while statics are destroyed still find it.
    static HelpState* s = new HelpState;
    return *s;
}

const char* commandName(UINT command) {
    struct Name {
        UINT command;
        const char* name;
    };
    static constexpr Name kNames[] = {
        {HH_DISPLAY_TOPIC, "HH_DISPLAY_TOPIC"},
        {HH_DISPLAY_TOC, "HH_DISPLAY_TOC"},
        {HH_DISPLAY_INDEX, "HH_DISPLAY_INDEX"},
        {HH_DISPLAY_SEARCH, "HH_DISPLAY_SEARCH"},
        {HH_SET_WIN_TYPE, "HH_SET_WIN_TYPE"},
        {HH_GET_WIN_TYPE, "HH_GET_WIN_TYPE"},
        {HH_GET_WIN_HANDLE, "HH_GET_WIN_HANDLE"},
        {HH_HELP_CONTEXT, "HH_HELP_CONTEXT"},
        {HH_TP_HELP_CONTEXTMENU, "HH_TP_HELP_CONTEXTMENU"},
        {HH_TP_HELP_WM_HELP, "HH_TP_HELP_WM_HELP"},
        {HH_CLOSE_ALL, "HH_CLOSE_ALL"},
        {HH_INITIALIZE, "HH_INITIALIZE"},
        {HH_UNINITIALIZE, "HH_UNINITIALIZE"},
    };
    for (const auto& n : kNames)
        if (n.command == command)
            return n.name;
    return nullptr;
}

std::u16string copyOf(LPCWSTR text, BOOL unicode) {
    if (!text)
        return {};
    if (unicode)
        return text;
    // Without the Unicode flag the pointer really refers to narrow characters, whatever its type
    // says.
    return vkr::toUtf16(reinterpret_cast<const char*>(text));
}

// The result points into slot, which must then stay unchanged. Null stays null, where copyOf would
// turn it into an empty string.
LPCWSTR keep(std::u16string& slot, LPCWSTR text, BOOL unicode) {
    if (!text)
        return nullptr;
    slot = copyOf(text, unicode);
    return slot.c_str();
}

// The window type named after ">" of a help address, empty when there is none.
std::u16string typeOf(std::u16string_view address) {
    // The last ">" counts: "a.chm::/x.htm>main" gives "main".
    size_t gt = address.rfind(u'>');
    return gt == std::u16string_view::npos ? std::u16string() : std::u16string(address.substr(gt + 1));
}

// A type name that was not set gets the default title and place, and a new window on each call, as
// there is no entry to remember it in.
HWND openWindow(HWND caller, const std::u16string& typeName) {
    HelpState& s = state();
    KeptType* kept = nullptr;
    {
        std::lock_guard g(s.lock);
        if (!s.classRegistered) {
            WNDCLASSW wc{};
            wc.lpfnWndProc = DefWindowProcW;
            wc.lpszClassName = kHelpClass;
            // A failed registration leaves the flag false, so the next call tries again.
            s.classRegistered = RegisterClassW(&wc) != 0;
        }
        auto it = s.types.find(vkr::toUtf8(vkr::upperCopy(typeName)));
        if (it != s.types.end())
            kept = it->second.get();
        if (kept && kept->type.hwndHelp && IsWindow(kept->type.hwndHelp))
            return kept->type.hwndHelp; // one window per type, reused for the next topic
    }
    RECT r{CW_USEDEFAULT, CW_USEDEFAULT, 0, 0};
    std::u16string title = u"HTML Help";
    DWORD exStyle = 0;
    if (kept) {
        if (kept->type.fsValidMembers & HHWIN_PARAM_RECT)
            r = kept->type.rcWindowPos;
        if (kept->type.fsValidMembers & HHWIN_PARAM_EXSTYLES)
            exStyle = kept->type.dwExStyles;
        if (!kept->caption.empty())
            title = kept->caption;
    }
    // The rectangle holds edges while CreateWindowExW wants a size: {100, 50, 500, 350} becomes
    // 400 by 300. Without a rectangle, width and height must be CW_USEDEFAULT too, since r has
    // zeros there.
    const bool placed = r.left != CW_USEDEFAULT;
    HWND w = CreateWindowExW(exStyle, kHelpClass, title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, r.left,
                             r.top, placed ? r.right - r.left : CW_USEDEFAULT,
                             placed ? r.bottom - r.top : CW_USEDEFAULT, caller, nullptr, nullptr, nullptr);
    if (w && kept) {
        std::lock_guard g(s.lock);
        kept->type.hwndHelp = w;
    }
    return w;
}

// Returns the window the type has open. Null is also the normal answer for a type without one; a
// rejected call differs by setting the last error.
HWND setType(HWND caller, const HH_WINTYPEW* in) {
    if (!in || !in->pszType || in->cbStruct < static_cast<int>(sizeof(HH_WINTYPEW))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto k = std::make_unique<KeptType>();
    // This copies the caller's pointers as well; the lines below replace or clear each of them, so
    // that none is used after the caller frees its strings.
    k->type = *in;
    const BOOL u = in->fUniCodeStrings;
    k->type.pszType = keep(k->name, in->pszType, u);
    k->type.pszCaption = keep(k->caption, in->pszCaption, u);
    k->type.pszToc = keep(k->toc, in->pszToc, u);
    k->type.pszIndex = keep(k->index, in->pszIndex, u);
    k->type.pszFile = keep(k->file, in->pszFile, u);
    k->type.pszHome = keep(k->home, in->pszHome, u);
    k->type.fUniCodeStrings = TRUE;
    k->type.paInfoTypes = nullptr;
    k->type.pszJump1 = k->type.pszJump2 = k->type.pszUrlJump1 = k->type.pszUrlJump2 = nullptr;
    k->type.pszCustomTabs = nullptr;
    if (!k->type.hwndCaller)
        k->type.hwndCaller = caller;
    HelpState& s = state();
    std::lock_guard g(s.lock);
    auto& slot = s.types[vkr::toUtf8(vkr::upperCopy(k->name))];
    if (slot && slot->type.hwndHelp && IsWindow(slot->type.hwndHelp))
        k->type.hwndHelp = slot->type.hwndHelp; // redefining a type keeps its open window
    else
        k->type.hwndHelp = nullptr;
    // This frees the previous definition, so pointers that getType gave out for it end here.
    slot = std::move(k);
    return slot->type.hwndHelp;
}

// The "main" type a help file carries, as its project file would define it.
KeptType* fileMainType(HelpState& s, std::u16string_view address) {
    // The caller must hold s.lock. For "a.chm>main" the file is "a.chm" and the contents
    // "a.chm::/toc.hhc".
    size_t gt = address.rfind(u'>');
    std::u16string file(address.substr(0, gt));
    auto k = std::make_unique<KeptType>();
    k->name = u"main";
    k->caption = u"Printer Driver Help";
    k->toc = file + u"::/toc.hhc";
    k->index = file + u"::/index.hhk";
    k->file = file + u"::/html/0X2000.htm";
    k->home = k->file;
    HH_WINTYPEW& t = k->type;
    t.cbStruct = sizeof(HH_WINTYPEW);
    t.fUniCodeStrings = TRUE;
    // The pointers are taken once the strings are final; a later assignment to one of them could
    // leave its pointer dangling.
    t.pszType = k->name.c_str();
    t.fsValidMembers = HHWIN_PARAM_PROPERTIES | HHWIN_PARAM_TB_FLAGS | HHWIN_PARAM_EXPANSION;
    t.fsWinProperties = HHWIN_PROP_TRI_PANE | HHWIN_PROP_AUTO_SYNC;
    t.pszCaption = k->caption.c_str();
    t.pszToc = k->toc.c_str();
    t.pszIndex = k->index.c_str();
    t.pszFile = k->file.c_str();
    t.pszHome = k->home.c_str();
    t.fsToolBarFlags = 0x3046;
    t.fNotExpanded = FALSE;
    t.curNavType = 0;
    s.fileMain = std::move(k);
    return s.fileMain.get();
}

// Three answers: -1 for an unknown type, null for a known type without a window, else the window.
// If data is not 0, it is the address that receives a pointer to the stored type, which stays
// owned by the state.
HWND getType(std::u16string_view address, DWORD_PTR data) {
    HelpState& s = state();
    std::lock_guard g(s.lock);
    std::u16string name = typeOf(address);
    auto it = s.types.find(vkr::toUtf8(vkr::upperCopy(name)));
    if (it == s.types.end()) {
        // A file name must precede ">". HH_GET_WIN_HANDLE asks with a bare ">main", so it does not
        // create a file's type.
        const bool fileType = address.rfind(u'>') != 0 && address.rfind(u'>') != std::u16string_view::npos;
        if (fileType && vkr::upperCopy(name) == u"MAIN" && vkr::machine::setting("hh_main", "1") != "0") {
            KeptType* main = fileMainType(s, address);
            if (data)
                *reinterpret_cast<HH_WINTYPEW**>(data) = &main->type;
            return nullptr; // the type exists; no window of it is open
        }
        return reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
    }
    KeptType& k = *it->second;
    if (k.type.hwndHelp && !IsWindow(k.type.hwndHelp))
        k.type.hwndHelp = nullptr;
    if (data)
        *reinterpret_cast<HH_WINTYPEW**>(data) = &k.type;
    return k.type.hwndHelp;
}

// Handles are collected and cleared under the lock and destroyed after it, since DestroyWindow
// runs window procedures. The types themselves stay.
void closeAll() {
    HelpState& s = state();
    std::vector<HWND> windows;
    {
        std::lock_guard g(s.lock);
        for (auto& [name, k] : s.types)
            if (k->type.hwndHelp) {
                windows.push_back(k->type.hwndHelp);
                k->type.hwndHelp = nullptr;
            }
    }
    for (HWND w : windows)
        if (IsWindow(w))
            DestroyWindow(w);
}

} // namespace

HWND HtmlHelpW(HWND hwndCaller, LPCWSTR pszFile, UINT uCommand, DWORD_PTR dwData) {
    try {
        std::u16string address = pszFile ? std::u16string(pszFile) : std::u16string();
        const char* name = commandName(uCommand);
        std::string line =
            (name ? std::string(name) : "command " + std::to_string(uCommand)) + " " + vkr::toUtf8(address);
        if (uCommand == HH_SET_WIN_TYPE && dwData && reinterpret_cast<const HH_WINTYPEW*>(dwData)->pszType) {
            const auto* t = reinterpret_cast<const HH_WINTYPEW*>(dwData);
            line += " type " + vkr::toUtf8(copyOf(t->pszType, t->fUniCodeStrings));
        }
        if (uCommand == HH_HELP_CONTEXT)
            line += " topic " + std::to_string(dwData);
        vkr::machineLog("help.log", "help", line);
        switch (uCommand) {
        case HH_DISPLAY_TOPIC:
        case HH_DISPLAY_TOC:
        case HH_DISPLAY_INDEX:
        case HH_DISPLAY_SEARCH:
        case HH_HELP_CONTEXT:
            if (!pszFile) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
            return openWindow(hwndCaller, typeOf(address));
        case HH_SET_WIN_TYPE:
            return setType(hwndCaller, reinterpret_cast<const HH_WINTYPEW*>(dwData));
        case HH_GET_WIN_TYPE:
            return getType(address, dwData);
        case HH_GET_WIN_HANDLE: {
            std::u16string typeName =
                dwData ? std::u16string(reinterpret_cast<LPCWSTR>(dwData)) : std::u16string();
            // The ">" lets typeOf find the name. This command answers null where getType says -1.
            HWND w = getType(u">" + typeName, 0);
            return w == reinterpret_cast<HWND>(static_cast<intptr_t>(-1)) ? nullptr : w;
        }
        case HH_CLOSE_ALL:
            closeAll();
            return nullptr;
        case HH_INITIALIZE:
            // Each caller gets the same cookie, 1; HH_UNINITIALIZE falls to the default and does
            // not look at it.
            if (dwData)
                *reinterpret_cast<DWORD*>(dwData) = 1;
            return nullptr;
        default:
            return nullptr;
        }
    } catch (...) {
        // No exception leaves this function; whatever was thrown is reported as lack of memory.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}
