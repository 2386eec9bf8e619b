// Stand-in for the printer driver's ink-replacement window module. Each window function shows dialog
// 100, titled with the function's name, naming the printer (and the flag of InkReplaceWindowW), owned by
// the window given to SetParentWindow; OK answers 0, Cancel 1. Every call appends
//   function|printer|second|third|fourth|flag|parent
// to <machine>/log/inkreplace.log ("null" for a missing string, "-" for the flag of the others).
// Machine settings script it for tests:
//   inkreplace_answer   answer this value at once, without the dialog
//   inkreplace_exports  the exported names left, separated by "," ("none": none of them)
#include <windows.h>
#include <vkr/machine.h>
#include <vkr/unicode.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kDialog = 100, kPrinterText = 101, kFlagText = 102;

// Holds the owner for later dialogs. SetParentWindow writes it and window() reads it once per
// call, so the logged handle and the dialog's owner agree even if another thread changes it
// meanwhile. While it is null the log shows 0x0 and the dialog has no owner.
std::atomic<HWND> gParent{nullptr};

std::string shown(const WCHAR* text) {
    return text ? vkr::toUtf8(text) : "null";
}

// Lives on the stack of window() and reaches dialogProc as a pointer in the init parameter. That
// works because DialogBoxParamW is modal: it returns only after the dialog has ended.
struct Call {
    const char* function;
    const WCHAR* printer;
    std::string flag;
};

INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
    if (message == WM_INITDIALOG) {
        const Call* call = reinterpret_cast<const Call*>(lp);
        SetWindowTextW(dialog, vkr::toUtf16(call->function).c_str());
        SetDlgItemTextW(dialog, kPrinterText, call->printer ? call->printer : u"");
        SetDlgItemTextW(dialog, kFlagText, vkr::toUtf16(call->flag).c_str());
        // TRUE leaves it to the system to set the initial keyboard focus.
        return TRUE;
    }
    // Escape and the title bar's close button also arrive as IDCANCEL, so they end the dialog like
    // the Cancel button.
    if (message == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(wp));
        return TRUE;
    }
    return FALSE;
}

// Finds the module by the address of a function inside it, so the dialog template is looked up
// here and not in the host program. The reference count stays unchanged, so the handle needs no
// FreeLibrary.
HMODULE self() {
    HMODULE m = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&dialogProc), &m);
    return m;
}

// Shared body of the exported window functions. The log line is written before the answer is
// chosen, so scripted calls are recorded too.
WORD window(const char* function, const WCHAR* printer, const WCHAR* second, const WCHAR* third,
            const WCHAR* fourth, const std::string& flag) {
    const HWND parent = gParent;
    char handle[32];
    std::snprintf(handle, sizeof handle, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(parent)));
    const std::filesystem::path folder = vkr::machine::root() / "log";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::ofstream(folder / "inkreplace.log", std::ios::app) << function << '|' << shown(printer) << '|'
                                                             << shown(second) << '|' << shown(third) << '|'
                                                             << shown(fourth) << '|' << flag << '|' << handle << '\n';
    const std::string scripted = vkr::machine::setting("inkreplace_answer");
    // Base 0 accepts decimal, 0x and octal forms: "0x10" answers 16. Text that is no number
    // answers 0, the same as OK, and the cast keeps the low 16 bits, so "-1" answers 65535.
    if (!scripted.empty())
        return static_cast<WORD>(std::strtol(scripted.c_str(), nullptr, 0));
    Call call{function, printer, flag};
    const INT_PTR chosen = DialogBoxParamW(self(), MAKEINTRESOURCEW(kDialog), parent, dialogProc,
                                           reinterpret_cast<LPARAM>(&call));
    // Everything but IDOK counts as cancelled, including the -1 that DialogBoxParamW returns when
    // the dialog can't be created.
    return chosen == IDOK ? 0 : 1;
}

} // namespace

extern "C" {

// Answers 1 when the named export is to count as missing and 0 when it stays. An empty setting
// withdraws nothing; "none" works as an ordinary entry that equals no exported name.
VKR_API int vkr_export_withdrawn(const char* name) {
    const std::string left = vkr::machine::setting("inkreplace_exports");
    if (left.empty())
        return 0;
    size_t start = 0;
    while (start <= left.size()) {
        const size_t comma = left.find(',', start);
        // Compares the whole piece between commas, case and spaces included, so "A, B" does not
        // keep B.
        if (left.compare(start, comma == std::string::npos ? std::string::npos : comma - start, name) == 0)
            return 0;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return 1;
}

VKR_API int SetParentWindow(HWND parent) {
    gParent = parent;
    return 0;
}

VKR_API WORD InkReplaceWindowW(const WCHAR* printer, const WCHAR* second, const WCHAR* third, const WCHAR* fourth,
                               WORD flag) {
    return window("InkReplaceWindowW", printer, second, third, fourth, std::to_string(flag));
}

VKR_API WORD InkReplacementUtilityW(const WCHAR* printer, const WCHAR* second, const WCHAR* third,
                                    const WCHAR* fourth) {
    return window("InkReplacementUtilityW", printer, second, third, fourth, "-");
}

VKR_API WORD AbsInkReplacementUtilityW(const WCHAR* printer, const WCHAR* second, const WCHAR* third,
                                       const WCHAR* fourth) {
    return window("AbsInkReplacementUtilityW", printer, second, third, fourth, "-");
}

VKR_API WORD MaintenaneTankWindowW(const WCHAR* printer, const WCHAR* second, const WCHAR* third,
                                   const WCHAR* fourth) {
    return window("MaintenaneTankWindowW", printer, second, third, fourth, "-");
}

VKR_API WORD MethodPaperJamWindowW(const WCHAR* printer, const WCHAR* second, const WCHAR* third,
                                   const WCHAR* fourth) {
    return window("MethodPaperJamWindowW", printer, second, third, fourth, "-");
}
}
