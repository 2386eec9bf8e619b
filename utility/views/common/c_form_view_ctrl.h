// The controller behind a view plug-in's FORMVIEWDLL_ exports: it creates the plug-in's views inside the
// host's page area, shows and hides them as the host moves through its menu, and asks whether a changed
// page may be left. Each plug-in subclasses it to create its own page.
#pragma once

#include "c_lang_res_mgr.h"
#include "host_shared_block.h"
#include "plugin_records.h"

#include <windows.h>

#include <cstdint>
#include <vector>

class CCommonFormView;

class CFormViewCtrl {
public:
    CFormViewCtrl() = default;
    CFormViewCtrl(const CFormViewCtrl&) = delete;
    CFormViewCtrl& operator=(const CFormViewCtrl&) = delete;

    virtual void SetupBeforeCreate() {}
    virtual void CreateViews() {}
    virtual int32_t SetDefaltDataToPluginDataMgr(uint32_t pluginId);
    virtual int32_t GetDependPluginData(PluginInfo* infos, int32_t* count);
    virtual void GetPluginDataHeader(PluginDataRecord* record);
    virtual void MakePluginDataHeader(PluginDataRecord* record, uint32_t a, uint32_t b, uint32_t c);
    virtual int32_t UpdatePrinter() { return 1; }
    virtual int32_t InitializeUpdatePrinter() { return 1; }
    virtual void OnEnterView() {}
    virtual int32_t OnInitialize(HWND host, HWND parent, HostSharedBlock* block);
    // The plug-in deletes its controller through this class.
    virtual ~CFormViewCtrl() = default;

    // 0; -3 already initialised; otherwise OnInitialize's refusal.
    int32_t Initialize(HWND host, HWND parent, HostSharedBlock* block);
    // 0; -2 never initialised. Each view deletes itself with its window.
    int32_t DestroyViews();
    void LayoutViews();
    // 1 entered; 0 no view.
    int32_t EnterView(CCommonFormView* view);
    // 0 left; -5 the page stays (Cancel or a failed apply); 0 also without a view.
    int32_t LeaveView(CCommonFormView* view);
    // 1: LeaveView, 2: EnterView of the current view; -1 any other state.
    int32_t ChangeMenuState(int32_t state);
    CCommonFormView* GetActiveView() const;

    HostSharedBlock* Block() const { return m_block; }
    HWND HostWindow() const { return m_hostWnd; }
    HWND ParentWindow() const { return m_parentWnd; }
    const CLangResMgr& Texts() const { return m_lang; }
    uint32_t PluginId() const { return m_pluginId; }
    const std::vector<CCommonFormView*>& Views() const { return m_views; }
    // The three PluginInfo values.
    PluginInfo Info() const { return PluginInfo{m_pluginId, m_secondValue, m_dataSize}; }

protected:
    int32_t m_currentView = -1;
    int32_t m_initialized = 0;
    int32_t m_entered = 0;
    CLangResMgr m_lang; // sections PLUGIN_COMMON and COMMON
    HWND m_parentWnd = nullptr;
    HWND m_hostWnd = nullptr;
    std::vector<CCommonFormView*> m_views;
    HostSharedBlock* m_block = nullptr;
#ifdef VKR_VIEWS_HOST
    uint32_t m_pluginId = 65537; // the host's own page
#else
    uint32_t m_pluginId = 0x00010007;
#endif
    uint32_t m_secondValue = 0x00010000;
    uint32_t m_dataSize = 0;
};

// The page controller of a plug-in with one page: the three forwarding operations reach its view.
class CSingleViewCtrl : public CFormViewCtrl {
public:
    int32_t GetDependPluginData(PluginInfo* infos, int32_t* count) override;
    int32_t UpdatePrinter() override;
    int32_t InitializeUpdatePrinter() override;
    void OnEnterView() override;
};
