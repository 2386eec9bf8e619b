// The base of every settings page inside the host's window: its texts from the language file, the page
// colour, the page-level operations the controller calls, the host's plug-in data, and the two shared
// steps of an apply (the host's printer check and apply, and the result message).
#pragma once

#include "c_lang_res_mgr.h"
#include "host_shared_block.h"
#include "manager_entry_table.h"
#include "view_controls.h"

#include <afxext.h>
#include <afxwin.h>

#include <cstdint>

class CFormViewCtrl;

// Pages that set up their texts through one operation.
class ICommonView {
public:
    virtual ~ICommonView() = default;
    virtual void SetupTexts() = 0;
};

class CCommonFormView : public CFormView {
    DECLARE_DYNAMIC(CCommonFormView)
public:
    explicit CCommonFormView(UINT templateId);

    virtual int32_t ReservedHook1() { return 1; }
    virtual int32_t ReservedHook2() { return 1; }
    virtual int32_t ReservedHook3() { return 1; }
    virtual int32_t GetViewInfo(int32_t* info);
    virtual void RefreshView() {}
    virtual int32_t IsModified() { return 0; }
    virtual int32_t ApplySettings() { return 0; }
    virtual int32_t InitializeUpdatePrinter() { return 0; }
    virtual int32_t SetPluginData(uint32_t pluginId, void* data, uint32_t length);
    virtual int32_t SetOwnPluginData(void* data, uint32_t length);
    virtual int32_t GetPluginData(uint32_t pluginId, void* buffer, uint32_t length);
    virtual int32_t GetOwnPluginData(void* buffer, uint32_t length);
    virtual void CloseHost();

    // The common initial update: data exchange, then the application and module texts.
    void OnInitialUpdate() override;
    void LoadModuleTexts();
    // Sets the result through the host: its printer check, the -81 question, then its apply.
    void RunApply(int32_t* result);
    void ShowResult(int32_t result);
    void ApplicationTitle();
    void OnHelpButton();

    // The module text of the key, or the English default when it is missing or empty.
    CString Text(LPCWSTR key, LPCWSTR english) const;
    // A message box captioned with the plug-in application's name; quiet mode is the caller's test.
    int Ask(LPCWSTR text, UINT type) const;
    HostSharedBlock* Block() const;
    // The manager table when it is present and loaded, else null.
    ManagerEntryTable* Manager() const;
    bool Quiet() const;
    bool SaveToFileMode() const;
    LRESULT SendToHost(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const;
    // The module's file name without folder and extension ("Buttonsheet").
    static CString ModuleName();

    CFormViewCtrl* m_pCtrl = nullptr;
    CLangResMgr m_appTexts; // VK_UTILITY_APP
    int32_t m_formId;
    int32_t m_fallbackShown = 0;
    CLangResMgr m_moduleTexts; // <module>_DLL
    CTransBmpButton m_helpButton;

protected:
    DECLARE_MESSAGE_MAP()
    void OnSize(UINT type, int cx, int cy);
    BOOL OnEraseBkgnd(CDC* dc);
};

// The class between the common view and a page; the host's own page uses it too.
class CSingleFormView : public CCommonFormView {
    DECLARE_DYNAMIC(CSingleFormView)
public:
    explicit CSingleFormView(UINT templateId) : CCommonFormView(templateId) {}
};
