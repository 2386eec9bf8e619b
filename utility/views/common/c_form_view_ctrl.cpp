/*
 * Takes a plug-in's pages from creation to destruction as the host directs. Initialize must come
 * first: it stores the host's handles, has the subclass fill m_views and creates their windows
 * hidden. ChangeMenuState then shows or leaves the current view, and leaving may save changes or
 * be refused. DestroyViews empties the list at the end. The single-page controller forwards update
 * requests to the active view and refreshes it on each entry.
 */
#include "c_form_view_ctrl.h"

#include "c_common_form_view.h"
#include "formview_exports.h"

#include <afxwin.h>

#include <cstring>

int32_t CFormViewCtrl::SetDefaltDataToPluginDataMgr(uint32_t) {
    return 1;
}

int32_t CFormViewCtrl::GetDependPluginData(PluginInfo*, int32_t* count) {
    if (count)
        *count = 0;
    return 1;
}

void CFormViewCtrl::GetPluginDataHeader(PluginDataRecord* record) {
    MakePluginDataHeader(record, m_pluginId, m_secondValue, m_dataSize);
}

void CFormViewCtrl::MakePluginDataHeader(PluginDataRecord* record, uint32_t a, uint32_t b, uint32_t c) {
    if (!record)
        return;
    // Clearing the whole record first leaves every field not set below at zero.
    memset(record, 0, sizeof *record);
    record->magic = kPluginDataMagic;
    record->id = a;
    record->secondValue = b;
    record->dataSize = c;
}

// Runs before the window handles are stored and before views exist, so an override must use its
// arguments. A nonzero answer stops Initialize, which may then be called again.
int32_t CFormViewCtrl::OnInitialize(HWND, HWND, HostSharedBlock*) {
    return 0;
}

int32_t CFormViewCtrl::Initialize(HWND host, HWND parent, HostSharedBlock* block) {
    // The block passed last is the one used, even by a refused second call.
    m_block = block;
    if (m_initialized)
        return -3;
    if (int32_t r = OnInitialize(host, parent, block))
        return r;
    // The handles must be stored before LayoutViews, which reads the parent's style and client
    // area from them. CreateViews must also come before it, as it fills the list that is laid out.
    m_parentWnd = parent;
    m_hostWnd = host;
    SetupBeforeCreate();
    CreateViews();
    LayoutViews();
    m_currentView = 0;
    m_initialized = 1;
    // Without a language file the plug-in runs on its built-in English texts.
    if (block) {
        m_lang.SetLanguage(block->LanguageFolder, (uint32_t)block->LanguageId);
        m_lang.LoadSection(u"PLUGIN_COMMON");
        m_lang.LoadCommonSections();
    }
    return 0;
}

void CFormViewCtrl::LayoutViews() {
    CWnd* parent = CWnd::FromHandle(m_parentWnd);
    DWORD style = m_parentWnd ? (DWORD)::GetWindowLongW(m_parentWnd, GWL_STYLE) : 0;
    RECT client{};
    if (m_parentWnd)
        ::GetClientRect(m_parentWnd, &client);
    for (CCommonFormView* view : m_views) {
        // Set before Create, which already sends messages to the view; its host helpers depend on
        // this pointer.
        view->m_pCtrl = this;
        view->Create(nullptr, nullptr, style | WS_CHILD | DS_CONTROL, client, parent, (UINT)view->m_formId,
                     nullptr);
        view->ShowWindow(SW_HIDE);
    }
}

int32_t CFormViewCtrl::DestroyViews() {
    if (!m_initialized)
        return -2;
    while (!m_views.empty()) {
        CCommonFormView* view = m_views.front();
        // Removed from the list before it is destroyed, so a message handled during DestroyWindow
        // cannot reach a dying view through the list. m_initialized stays 1: a second call returns
        // 0 on an empty list, and Initialize keeps answering -3.
        m_views.erase(m_views.begin());
        if (view->m_hWnd)
            view->DestroyWindow(); // the view deletes itself with its window
        else
            delete view;
    }
    return 0;
}

CCommonFormView* CFormViewCtrl::GetActiveView() const {
    // The index is -1 until Initialize sets it to 0, and 0 is still out of range when CreateViews
    // added nothing.
    if (m_currentView < 0 || (size_t)m_currentView >= m_views.size())
        return nullptr;
    return m_views[(size_t)m_currentView];
}

int32_t CFormViewCtrl::ChangeMenuState(int32_t state) {
    if (state == kMenuStateLeaveView)
        return LeaveView(GetActiveView());
    if (state == kMenuStateEnterView)
        return EnterView(GetActiveView());
    return -1;
}

int32_t CFormViewCtrl::EnterView(CCommonFormView* view) {
    if (!view)
        return 0;
    // Texts are loaded on the first entry alone. This must precede OnEnterView, whose RefreshView
    // may need them.
    if (!m_entered)
        view->OnInitialUpdate();
    RECT client{};
    if (m_parentWnd)
        ::GetClientRect(m_parentWnd, &client);
    // Sized on each entry, because the parent may have changed while the page was hidden.
    view->MoveWindow(&client, TRUE);
    view->EnableWindow(TRUE);
    view->ShowWindow(SW_SHOW);
    view->SetFocus();
    OnEnterView();
    m_entered = 1;
    return 1;
}

int32_t CFormViewCtrl::LeaveView(CCommonFormView* view) {
    if (!view)
        return 0;
    bool modified = false;
    for (CCommonFormView* v : m_views)
        if (v->IsModified() == 1) {
            modified = true;
            break;
        }
    if (modified) {
        const bool toFile = m_block && m_block->SaveToFileFlag == 1;
        CString question;
        m_lang.GetString(toFile ? u"MSG_020_01" : u"MSG_020_00", question);
        if (question.IsEmpty())
            question = toFile ? u"Do you want to save the modified settings to the file?"
                              : u"Do you want to save the modified settings to the printer?";
        // Quiet mode asks nothing and saves. When the box is shown, Cancel is the default button,
        // so a hasty Enter keeps the user on the page.
        int answer = IDYES;
        if (!(m_block && m_block->QuietFlag == 1))
            answer = view->Ask(question, MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON3);
        if (answer == IDCANCEL)
            return -5;
        if (answer == IDYES) {
            view->InitializeUpdatePrinter();
            int32_t r = view->ApplySettings();
            // 1 counts as done, since it means success with some items not set. Other nonzero
            // results keep the page open with its changes. A No answer skips the save and leaves.
            if (r != 0 && r != 1)
                return -5;
        }
    }
    view->EnableWindow(FALSE);
    view->ShowWindow(SW_HIDE);
    return 0;
}

// Unlike the base version this does not write the count, so the caller's value stands.
int32_t CSingleViewCtrl::GetDependPluginData(PluginInfo*, int32_t*) {
    return 1;
}

int32_t CSingleViewCtrl::UpdatePrinter() {
    CCommonFormView* view = GetActiveView();
    // Without a view the answer is 1, the same as the base class gives.
    return view ? view->ApplySettings() : 1;
}

int32_t CSingleViewCtrl::InitializeUpdatePrinter() {
    CCommonFormView* view = GetActiveView();
    return view ? view->InitializeUpdatePrinter() : 1;
}

void CSingleViewCtrl::OnEnterView() {
    if (CCommonFormView* view = GetActiveView())
        view->RefreshView();
}
