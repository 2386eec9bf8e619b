/*
 * Stores the default record of the host's plug-in and ties a library binding to the life of the
 * page's window. Create() makes the window first, then loads the texts in the application's
 * language and binds the library, whose failure does not fail the page. The entries and the handle
 * stay in m_infobroker until the destructor releases them.
 */
#include "c_calibrix_view.h"

#include "calibrix_app.h"
#include "c_plugin_data_mgr.h"

#include <cstring>

void CCalibrixViewCtrl::CreateViews() {
    m_views.push_back(new CCalibrixView);
}

int32_t CCalibrixViewCtrl::SetDefaltDataToPluginDataMgr(uint32_t pluginId) {
    if (pluginId != kHostPagePluginId)
        return -1;
    PrinterInformationRecord record;
    // The record goes to the store as raw bytes, so the whole of it is zeroed, padding included,
    // before the header is filled in.
    std::memset(&record, 0, sizeof record);
    GetPluginDataHeader(&record.header);
    CPluginDataMgr* store = m_block ? m_block->PluginDataMgr : nullptr;
    if (!store)
        return -1;
    return store->SetData(kHostPagePluginId, &record, sizeof record);
}

CCalibrixView::~CCalibrixView() {
    ReleaseInfobroker();
}

BOOL CCalibrixView::Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                           UINT id, void* context) {
    if (!CSingleFormView::Create(className, windowName, style, rect, parent, id, context))
        return FALSE;
    if (CCalibrix* app = HostApp()) {
        // The language has to be set before the sections are loaded. Without an application object
        // the texts stay unloaded, but the page is still created.
        m_viewTexts.SetLanguage(app->SharedBlock.LanguageFolder, (uint32_t)app->SharedBlock.LanguageId);
        m_viewTexts.LoadSection(u"CALIBRIX_VIEW");
        m_viewTexts.LoadCommonSections();
    }
    // A page without the library runs on; nothing is shown.
    BindInfobroker();
    return TRUE;
}

void CCalibrixView::OnInitialUpdate() {
    CFormView::OnInitialUpdate();
}

int32_t CCalibrixView::GetViewInfo(int32_t* info) {
    if (!info)
        return 0;
    info[0] = 100;
    info[1] = 20;
    info[2] = 1000;
    return 1;
}

// A failure may leave the module and some entries set; ReleaseInfobroker() copes with such a
// partial binding. Release before binding again, or the earlier module handle is overwritten and
// its load reference lost.
int32_t CCalibrixView::BindInfobroker() {
    if (!m_pCtrl)
        return -24;
    InfobrokerBinding& b = m_infobroker;
    b.module = ::LoadLibraryW(u"Infobroker.dll");
    if (!b.module)
        return -24;
    auto look = [&](const char* name) { return reinterpret_cast<void*>(::GetProcAddress(b.module, name)); };
    b.Initialize = reinterpret_cast<void* (*)(void*)>(look("Initialize"));
    b.Finalize = reinterpret_cast<int32_t (*)(void**)>(look("Finalize"));
    b.RegisterCallback = look("RegisterCallback");
    b.UnregisterCallback = look("UnregisterCallback");
    b.GetPrinterInformation = look("GetPrinterInformation");
    b.GetPrinterName = look("GetPrinterName");
    b.GetDeviceID = look("GetDeviceID");
    // The library stays loaded until the page goes, even when an entry is missing.
    if (!b.Initialize || !b.Finalize || !b.RegisterCallback || !b.UnregisterCallback || !b.GetPrinterInformation ||
        !b.GetPrinterName || !b.GetDeviceID)
        return -24;
    HostSharedBlock* block = Block();
    void* handle = b.Initialize(block ? block->PrinterInfoContext : nullptr);
    if (!handle)
        return -24;
    b.handle = handle;
    return 1;
}

// Finalize is code inside the library, so it has to run before FreeLibrary. Resetting the binding
// clears the pointers into the unloaded module and makes a second call do nothing.
void CCalibrixView::ReleaseInfobroker() {
    InfobrokerBinding& b = m_infobroker;
    if (b.Finalize)
        b.Finalize(&b.handle);
    if (b.module)
        ::FreeLibrary(b.module);
    b = InfobrokerBinding{};
}
