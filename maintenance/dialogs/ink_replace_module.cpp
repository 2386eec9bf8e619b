/*
 * Loads the driver's window module, opens one of its windows for a printer and unloads the module
 * again. Each Run function goes through runWindow, whose local module object lives for that one
 * call: Open loads the library and binds its exports, the window method calls one of them, and the
 * destructor frees the library. The status carries the outcome from step to step.
 */
#include "ink_replace_module.h"

#include <type_traits>

namespace {

constexpr WORD kInkReplaceFailed = 10;

bool empty(const WCHAR* text) {
    return !text || !*text;
}

// One window call of one operation: the module of slot 9, the printer of slot 0, owned by the window
// that UtSetParentWindow stored (not the operation's owner).
template <class Call> WORD runWindow(CUtContext& c, Call call) {
    CInkReplaceModule module;
    module.SetParent(UtDefaultOwner());
    if (module.Open(c.Path(CUtContext::kInkReplace), c.Path(CUtContext::kPrinter), nullptr, nullptr, nullptr) != 1)
        return kInkReplaceFailed;
    // If the module lacks the wanted export, the status is still -1000, which the cast turns into
    // 64536.
    return WORD(call(module));
}

} // namespace

// The derived Unload is out of reach once the base destructor runs, so the handle is freed
// directly; it is null when the derived destructor has already unloaded.
CDynamicLibrary::~CDynamicLibrary() {
    if (module)
        FreeLibrary(module);
}

// The base opens nothing, and its window methods below only report the status.
int CDynamicLibrary::Load(const WCHAR*) { return 0; }
int CDynamicLibrary::Bind() { return 0; }
int CDynamicLibrary::Open(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*) { return 0; }
void CDynamicLibrary::Unload() {
    if (module)
        FreeLibrary(module);
    module = nullptr;
}
SHORT CDynamicLibrary::InkReplaceWindow(WORD) { return status; }
SHORT CDynamicLibrary::InkReplacementUtility() { return status; }
SHORT CDynamicLibrary::AbsInkReplacementUtility() { return status; }
SHORT CDynamicLibrary::MaintenanceTankWindow() { return status; }
SHORT CDynamicLibrary::MethodPaperJamWindow() { return status; }

CInkReplaceModule::~CInkReplaceModule() { Unload(); }

int CInkReplaceModule::Load(const WCHAR* path) {
    if (module)
        return 1;
    module = empty(path) ? nullptr : LoadLibraryW(path);
    if (!module) {
        status = kNotLoaded;
        return 0;
    }
    // The library is still loaded at this point; Open unloads it when it gets the 0.
    if (!Bind()) {
        status = kNothingBound;
        return 0;
    }
    return 1;
}

int CInkReplaceModule::Bind() {
    // One export found is enough for success. A name that is absent leaves its slot null, and call
    // then skips the window.
    auto bind = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(GetProcAddress(module, name));
        if (slot)
            bound = 1;
    };
    bind(inkReplaceWindowW_, "InkReplaceWindowW");
    bind(inkReplacementUtilityW_, "InkReplacementUtilityW");
    bind(absInkReplacementUtilityW_, "AbsInkReplacementUtilityW");
    // GetProcAddress needs the exact exported name; with another spelling the slot would stay
    // null.
    bind(maintenaneTankWindowW_, "MaintenaneTankWindowW");
    bind(setParentWindow, "SetParentWindow");
    bind(methodPaperJamWindowW_, "MethodPaperJamWindowW");
    return bound;
}

int CInkReplaceModule::Open(const WCHAR* path, const WCHAR* printer, const WCHAR* second, const WCHAR* third,
                            const WCHAR* fourth) {
    // Load comes first, so that its failure is recorded in the status. An empty printer name
    // leaves the status as it was, and each of these failures unloads the library.
    if (!Load(path) || empty(printer) || !printer_.Assign(printer)) {
        Unload();
        return 0;
    }
    // These three are optional; runWindow passes null for them.
    second_.Assign(second);
    third_.Assign(third);
    fourth_.Assign(fourth);
    return bound;
}

// The status stays: it tells why an open failed.
void CInkReplaceModule::Unload() {
    CDynamicLibrary::Unload();
    inkReplaceWindowW_ = nullptr;
    inkReplacementUtilityW_ = absInkReplacementUtilityW_ = maintenaneTankWindowW_ = methodPaperJamWindowW_ = nullptr;
    setParentWindow = nullptr;
    bound = 0;
}

// SetParentWindow before every window call, with a null window too; only the ink replacement window
// takes the flag.
template <class Proc, class... Extra> SHORT CInkReplaceModule::call(Proc window, Extra... extra) {
    if (empty(printer_.Get()) || !window)
        return status;
    if (setParentWindow)
        setParentWindow(parentWindow);
    // An answer above 32767 turns negative here and gets its value back in runWindow: 0xFFFF
    // becomes -1, then 0xFFFF again.
    status = SHORT(window(printer_.Get(), second_.Get(), third_.Get(), fourth_.Get(), extra...));
    return status;
}

SHORT CInkReplaceModule::InkReplaceWindow(WORD flag) { return call(inkReplaceWindowW_, flag); }
SHORT CInkReplaceModule::InkReplacementUtility() { return call(inkReplacementUtilityW_); }
SHORT CInkReplaceModule::AbsInkReplacementUtility() { return call(absInkReplacementUtilityW_); }
SHORT CInkReplaceModule::MaintenanceTankWindow() { return call(maintenaneTankWindowW_); }
SHORT CInkReplaceModule::MethodPaperJamWindow() { return call(methodPaperJamWindowW_); }

WORD RunInkReplaceWindow(CUtContext& c) {
    const WORD flag = c.flag;
    return runWindow(c, [flag](CInkReplaceModule& m) { return m.InkReplaceWindow(flag); });
}
WORD RunInkReplacementUtility(CUtContext& c) {
    return runWindow(c, [](CInkReplaceModule& m) { return m.InkReplacementUtility(); });
}
WORD RunAbsInkReplacement(CUtContext& c) {
    return runWindow(c, [](CInkReplaceModule& m) { return m.AbsInkReplacementUtility(); });
}
WORD RunMaintenanceTankWindow(CUtContext& c) {
    return runWindow(c, [](CInkReplaceModule& m) { return m.MaintenanceTankWindow(); });
}
WORD RunPaperJamWindow(CUtContext& c) {
    return runWindow(c, [](CInkReplaceModule& m) { return m.MethodPaperJamWindow(); });
}
