#include "sensortune_view.h"

#include "host_messages.h"

IMPLEMENT_DYNAMIC(CSensortuneView, CSingleFormView)

BEGIN_MESSAGE_MAP(CSensortuneView, CSingleFormView)
// The range holds the four buttons and labels, which send no clicks; the table picks the buttons.
ON_CONTROL_RANGE(BN_CLICKED, IDC_GAP_START, IDC_MARK_DEFAULT, OnCommandButton)
ON_BN_CLICKED(IDC_HELP_BUTTON, OnHelpClicked)
END_MESSAGE_MAP()

namespace {


const SensortuneText& Message(LPCWSTR key) {
    for (const SensortuneText& t : kSensortuneTexts)
        if (t.id == 0 && std::u16string_view(t.key) == key)
            return t;
    return kSensortuneTexts[0];
}

} // namespace

CSensortuneView::CSensortuneView() : CSingleFormView(IDD_SENSORTUNE_FORM) {}

void CSensortuneViewCtrl::CreateViews() {
    m_views.push_back(new CSensortuneView);
}

void CSensortuneView::DoDataExchange(CDataExchange* dx) {
    CSingleFormView::DoDataExchange(dx);
    DDX_Control(dx, IDC_GAP_GROUP, m_gapGroup);
    DDX_Control(dx, IDC_GAP_NOTE, m_gapNote);
    DDX_Control(dx, IDC_GAP_LABEL, m_gapLabel);
    DDX_Control(dx, IDC_GAP_START, m_gapStart);
    DDX_Control(dx, IDC_GAP_DEFAULT, m_gapDefault);
    DDX_Control(dx, IDC_MARK_GROUP, m_markGroup);
    DDX_Control(dx, IDC_MARK_NOTE, m_markNote);
    DDX_Control(dx, IDC_MARK_LABEL, m_markLabel);
    DDX_Control(dx, IDC_MARK_START, m_markStart);
    DDX_Control(dx, IDC_MARK_DEFAULT, m_markDefault);
    DDX_Control(dx, IDC_GAP_PICTURE, m_gapPicture);
    DDX_Control(dx, IDC_MARK_PICTURE, m_markPicture);
    DDX_Control(dx, IDC_HELP_BUTTON, m_helpButton);
}

void CSensortuneView::OnInitialUpdate() {
    CSingleFormView::OnInitialUpdate();
    LoadTexts();
    ApplicationTitle();
    for (CCXStatic* label : {&m_gapGroup, &m_gapNote, &m_gapLabel, &m_markGroup, &m_markNote, &m_markLabel})
        label->SetBackColor(kPageColour);
    m_helpButton.LoadBitmaps(IDB_HELP_MARK);
}

void CSensortuneView::LoadTexts() {
    for (const SensortuneText& t : kSensortuneTexts)
        if (t.id)
            SetDlgItemText(t.id, Text(t.key, t.english));
}

void CSensortuneView::RefreshView() {
    SendToHost(UWM_SET_VIEW_CONTEXT, kHelpContext);
    SendToHost(UWM_APPLY_SHOW, 0);
}

void CSensortuneView::OnCommandButton(UINT button) {
    for (const SensorCommand& c : kSensorCommands)
        if ((UINT)c.button == button)
            OnSensorCommand(c.setting, c.value);
}

void CSensortuneView::OnSensorCommand(int32_t setting, int32_t value) {
    const SensortuneText& question = Message(u"MSG_310_00");
    if (!Quiet() && Ask(Text(question.key, question.english), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    int32_t result = -5;
    if (HostSharedBlock* block = Block(); block && block->ManagerTable) {
        if (ManagerEntryTable* table = Manager()) {
            if (table->ClearUpdateList)
                table->ClearUpdateList();
            if (table->SetUpdateList)
                table->SetUpdateList(setting, value);
        }
        result = 0;
        RunApply(&result);
    }
    if (result == 0) {
        const SensortuneText& done = Message(u"MSG_311_00");
        if (!Quiet())
            Ask(Text(done.key, done.english), MB_OK | MB_ICONINFORMATION);
        return;
    }
    ShowResult(result);
}
