// The driver's ink-replacement window module, loaded for one window call: the ink replacement window
// and utility, the absorber utility, the maintenance tank window and the paper jam method window.
#pragma once

#include "ut_context.h"
#include "ut_string.h"

#include <windows.h>

// Keeps the state of a loaded window module: the library handle, the parent window and the last
// status. Its own methods open nothing and answer with the status; CInkReplaceModule overrides
// each virtual one. Copying is deleted because two objects would free the same handle.
class CDynamicLibrary {
public:
    CDynamicLibrary() = default;
    virtual ~CDynamicLibrary();
    CDynamicLibrary(const CDynamicLibrary&) = delete;
    CDynamicLibrary& operator=(const CDynamicLibrary&) = delete;

    // The first is the starting value and lasts until a load fails or a window function answers;
    // the other two are set by a failing Load.
    enum : SHORT { kNothingCalled = -1000, kNotLoaded = -100, kNothingBound = -101 };

    virtual int Load(const WCHAR* path);
    virtual int Bind();
    // Gives 1 when the library is loaded, an export is bound and the printer name is stored,
    // otherwise 0 with the library unloaded.
    virtual int Open(const WCHAR* path, const WCHAR* printer, const WCHAR* second, const WCHAR* third,
                     const WCHAR* fourth);
    virtual void Unload();
    virtual SHORT InkReplaceWindow(WORD flag);
    virtual SHORT InkReplacementUtility();
    virtual SHORT AbsInkReplacementUtility();
    virtual SHORT MaintenanceTankWindow();
    virtual SHORT MethodPaperJamWindow();

    void SetParent(HWND window) { parentWindow = window; }
    SHORT Status() const { return status; }

protected:
    using ParentProc = int (*)(HWND);

    // Owned: freed by Unload or the destructor.
    HMODULE module = nullptr;
    HWND parentWindow = nullptr;
    ParentProc setParentWindow = nullptr;
    // 1 as soon as one export has been found, SetParentWindow included.
    int bound = 0;
    SHORT status = kNothingCalled;
};

class CInkReplaceModule : public CDynamicLibrary {
public:
    CInkReplaceModule() = default;
    ~CInkReplaceModule() override;

    int Load(const WCHAR* path) override;
    int Bind() override;
    int Open(const WCHAR* path, const WCHAR* printer, const WCHAR* second, const WCHAR* third,
             const WCHAR* fourth) override;
    void Unload() override;
    SHORT InkReplaceWindow(WORD flag) override;
    SHORT InkReplacementUtility() override;
    SHORT AbsInkReplacementUtility() override;
    SHORT MaintenanceTankWindow() override;
    SHORT MethodPaperJamWindow() override;

private:
    using WindowProc = WORD (*)(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*);
    using FlagWindowProc = WORD (*)(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*, WORD);

    // Shared path of the five window methods: it returns the old status when the printer name or
    // the function is missing, otherwise it stores and returns the function's answer.
    template <class Proc, class... Extra> SHORT call(Proc window, Extra... extra);

    CUtString printer_, second_, third_, fourth_;
    // These point into the library, so Unload clears them before they could be called on freed
    // code.
    FlagWindowProc inkReplaceWindowW_ = nullptr;
    WindowProc inkReplacementUtilityW_ = nullptr;
    WindowProc absInkReplacementUtilityW_ = nullptr;
    WindowProc maintenaneTankWindowW_ = nullptr;
    WindowProc methodPaperJamWindowW_ = nullptr;
};

// The dispatcher's states of operations 4, 5, 7, 13 and 16, after the feature test: the window
// function's answer, 10 when the module cannot be opened.
WORD RunInkReplaceWindow(CUtContext& context);
WORD RunInkReplacementUtility(CUtContext& context);
WORD RunAbsInkReplacement(CUtContext& context);
WORD RunMaintenanceTankWindow(CUtContext& context);
WORD RunPaperJamWindow(CUtContext& context);
