#include "c_util_status_view.h"

#include "c_main_frame.h"
#include "calibrix_app.h"
#include "c_plugin_data_mgr.h"
#include "host_messages.h"
#include "resource.h"

#include <algorithm>

namespace {

constexpr int32_t kStickyCodes[] = {10, 11, 12, 13, 15, 20, 21, 100};

} // namespace

bool IsStickyStatus(int32_t code) {
    return std::find(std::begin(kStickyCodes), std::end(kStickyCodes), code) != std::end(kStickyCodes);
}

IMPLEMENT_DYNCREATE(CUtilStatusView, CFormView)

BEGIN_MESSAGE_MAP(CUtilStatusView, CFormView)
ON_WM_DESTROY()
ON_WM_ERASEBKGND()
ON_MESSAGE(UWM_STATUS_REFRESH, OnStatusRefresh)
ON_MESSAGE(UWM_STATUS_GET, OnStatusGet)
ON_MESSAGE(UWM_STATUS_UPDATE, OnStatusUpdate)
ON_MESSAGE(UWM_STATUS_RESET, OnStatusReset)
ON_MESSAGE(CUtilStatusView::UWM_STATUS_NOTIFY, OnStatusNotify)
ON_MESSAGE(WM_CTLCOLORSTATIC, OnCtlColorStatic)
ON_BN_CLICKED(IDC_APPLY_SETTINGS, OnApplySettings)
ON_BN_CLICKED(IDC_STATUS_HELP, OnHelp)
END_MESSAGE_MAP()

int32_t CUtilStatusView::StatusProc(int32_t status, void* pane) {
    HWND h = pane ? static_cast<CWnd*>(pane)->m_hWnd : nullptr;
    return h && ::IsWindow(h) ? ::PostMessageW(h, UWM_STATUS_NOTIFY, (WPARAM)status, (LPARAM)pane) : 0;
}

void CUtilStatusView::OnInitialUpdate() {
    CFormView::OnInitialUpdate();
    if (m_initialised)
        return;
    m_initialised = true;
    CCalibrix* app = HostApp();
    if (!app)
        return;
    if (!SetPaneLanguage(m_lang, this))
        return;
    CWnd* main = AfxGetMainWnd() ? AfxGetMainWnd() : GetParentFrame();
    m_lang.LoadSection(u"PRT_STATUS");
    m_lang.LoadSection(u"VK_UTILITY_APP");
    m_lang.LoadCommonSections();

    HWND mainWindow = main ? main->m_hWnd : nullptr;
    m_ctrl.Initialize(mainWindow, mainWindow, &app->SharedBlock);
    RegisterBuiltInPluginData();

    m_picture.SubclassDlgItem(IDC_STATUS_PICTURE, this);
    m_picture.SetBitmap(::LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDB_STATUS_PRINTER)));
    ::InvalidateRect(m_picture.m_hWnd, nullptr, TRUE);
    for (auto [control, id] : {std::pair{&m_model, IDC_STATUS_MODEL}, {&m_port, IDC_STATUS_PORT},
                               {&m_serial, IDC_STATUS_SERIAL}, {&m_firmware, IDC_STATUS_FIRMWARE}}) {
        control->SubclassDlgItem(id, this);
        control->SetBoldFont();
        control->m_background = ::GetSysColor(COLOR_WINDOW);
    }
    RefreshPrinterTexts();

    if (m_apply.SubclassDlgItem(IDC_APPLY_SETTINGS, this)) {
        m_apply.SetBitmaps(IDB_APPLY_NORMAL, IDB_APPLY_PRESSED, IDB_APPLY_FOCUS, IDB_APPLY_DISABLED,
                           IDB_APPLY_NORMAL);
        CString caption = app->RunMode == kRunSaveToFile ? u"Saving the settings" : u"Apply Settings";
        m_lang.GetString(app->RunMode == kRunSaveToFile ? u"STR_061_00" : u"STR_060_00", caption);
        m_apply.SetWindowText(caption);
        m_apply.SetCaption(caption);
        m_apply.m_textLeft = 0;
        m_apply.m_textTop = 20;
        m_apply.m_focusRect = 1;
    }
    if (m_help.SubclassDlgItem(IDC_STATUS_HELP, this))
        m_help.SetBitmaps(IDB_HELP_NORMAL, IDB_HELP_PRESSED, IDB_HELP_FOCUS, IDB_HELP_DISABLED, IDB_HELP_FOCUS);
}

void CUtilStatusView::RegisterBuiltInPluginData() {
    CCalibrix* app = HostApp();
    CPluginDataMgr* store = app ? app->PluginDataMgr.get() : nullptr;
    if (!store)
        return;
    if (store->FindIndex(kHostPagePluginId) == -1) {
        if (store->AddEntry(PluginInfo{kHostPagePluginId, 0x10000, sizeof(PrinterInformationRecord)}) != 0)
            return;
        m_ctrl.SetDefaltDataToPluginDataMgr(kHostPagePluginId);
    }
    int32_t count = 0;
    m_ctrl.GetDependPluginData(nullptr, &count);
    if (count <= 0 || count > 4096)
        return;
    std::vector<PluginInfo> infos((size_t)count);
    m_ctrl.GetDependPluginData(infos.data(), &count);
    for (size_t i = 0; i < infos.size() && (int32_t)i < count; ++i) {
        if (store->FindIndex(infos[i].id) != -1)
            continue;
        if (infos[i].dataSize == 0 || store->AddEntry(infos[i]) != 0)
            return;
        m_ctrl.SetDefaltDataToPluginDataMgr(infos[i].id);
    }
}

void CUtilStatusView::RefreshPrinterTexts() {
    CCalibrix* app = HostApp();
    if (app && app->PluginDataMgr && app->PluginDataMgr->FindIndex(kHostPagePluginId) != -1) {
        auto line = [&](LPCWSTR key, LPCWSTR english, LPCWSTR value) {
            CString format(english), text;
            m_lang.GetString(key, format);
            text.Format(format, value);
            return text;
        };
        m_modelLine = line(u"STR_020_00", u"Model Name: %s", app->SharedBlock.ApplicationModel);
        m_portLine = line(u"STR_030_00", u"Port: %s", app->SharedBlock.TargetPort);
        m_serialLine = line(u"STR_040_00", u"Serial Number: %s", app->SerialNumber);
        m_firmwareLine = line(u"STR_050_00", u"Firmware Version: %s", app->FirmwareId);
    }
    for (auto [control, text] : {std::pair{&m_model, &m_modelLine}, {&m_port, &m_portLine},
                                 {&m_serial, &m_serialLine}, {&m_firmware, &m_firmwareLine}})
        if (control->m_hWnd)
            control->SetWindowText(*text);
}

int32_t CUtilStatusView::OnStatusCode(int32_t code) {
    if (!m_tracking || code == m_lastOrdinary)
        return 1;
    int32_t effective;
    if (IsStickyStatus(code)) {
        m_held = code;
        effective = code == 100 ? m_lastOrdinary : code;
    } else {
        m_lastOrdinary = code;
        effective = m_held == 100 || (code != 0 && code < m_held) ? code : m_held;
    }
    if (effective > 21) {
        effective = -1;
        m_reopen = 1;
    }
    if (effective == 1 || effective == 16)
        m_reopen = 1;
    m_status = effective;
    CMainFrame* frame = dynamic_cast<CMainFrame*>(GetParentFrame());
    const bool communicating = frame && frame->m_commDialog;
    if ((effective == 0 || (effective >= 18 && effective <= 21)) && m_reopen && !communicating)
        ReopenPort();
    return 1;
}

int32_t CUtilStatusView::ReopenPort() {
    if (!m_menuItems)
        return 1;
    const VKCommBinding* vk = m_vkcomm;
    if (!vk || !vk->bound())
        return 0;
    auto open = reinterpret_cast<PFN_VKC_Open>(vk->Open);
    vk->Call(vk->Initialize);
    vk->Call(vk->Close);
    if (open(1) != 0) {
        ::Sleep(1000);
        open(1);
    }
    vk->Call(vk->Close);
    open(0);
    return 0;
}

void CUtilStatusView::OnApplySettings() {
    CCalibrix* app = HostApp();
    if (!app)
        return;
    const bool saving = app->RunMode == kRunSaveToFile;
    CString question = saving ? u"The printer settings will be saved. Are you sure?"
                              : u"The settings will begin to be applied. Are you sure?";
    m_lang.GetString(saving ? u"MSG_1200_00" : u"MSG_030_00", question);
    CMainFrame* frame = dynamic_cast<CMainFrame*>(GetParentFrame());
    CUtilExpandMenuView* menu = frame ? frame->MenuPane() : nullptr;
    MenuItem* item = menu ? menu->SelectedItem() : nullptr;
    if (!item || !item->proc.IsLoaded())
        return;
    item->proc.m_initializeUpdatePrinter();
    if (app->QuietMode || HostMessage(question, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES)
        item->proc.m_updatePrinter();
}

void CUtilStatusView::OnHelp() {
    if (CCalibrix* app = HostApp())
        app->ShowHelp();
}

LRESULT CUtilStatusView::OnStatusRefresh(WPARAM, LPARAM) {
    RefreshPrinterTexts();
    return 0;
}

LRESULT CUtilStatusView::OnStatusGet(WPARAM, LPARAM lParam) {
    if (auto* out = reinterpret_cast<int*>(lParam))
        *out = m_status;
    return 0;
}

LRESULT CUtilStatusView::OnStatusUpdate(WPARAM, LPARAM) {
    return ReopenPort();
}

LRESULT CUtilStatusView::OnStatusReset(WPARAM, LPARAM) {
    m_tracking = 0;
    return 0;
}

LRESULT CUtilStatusView::OnStatusNotify(WPARAM wParam, LPARAM) {
    return OnStatusCode((int32_t)wParam);
}

LRESULT CUtilStatusView::OnCtlColorStatic(WPARAM wParam, LPARAM lParam) {
    for (CStaticItem* item : {&m_model, &m_port, &m_serial, &m_firmware})
        if (item->m_hWnd && item->m_hWnd == (HWND)lParam)
            return (LRESULT)item->CtlColor(CDC::FromHandle((HDC)wParam), kCtlColorStatic);
    return (LRESULT)::GetSysColorBrush(COLOR_WINDOW);
}

BOOL CUtilStatusView::OnEraseBkgnd(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    ::FillRect(dc->m_hDC, &client, ::GetSysColorBrush(COLOR_WINDOW));
    return TRUE;
}

void CUtilStatusView::OnDestroy() {
    m_ctrl.DestroyViews();
    Default();
}
