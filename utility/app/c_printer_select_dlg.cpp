#include "c_printer_select_dlg.h"

#include "c_executing_dlg.h"
#include "calibrix_app.h"
#include "host_settings.h"
#include "port_lookup.h"
#include "resource.h"

#include <vkr/win/listview.h>

BEGIN_MESSAGE_MAP(CPrinterSelectDlg, CDialog)
ON_NOTIFY(LVN_ITEMCHANGED, IDC_PRINTER_LIST, OnItemChanged)
ON_NOTIFY(NM_DBLCLK, IDC_PRINTER_LIST, OnDoubleClick)
END_MESSAGE_MAP()

CPrinterSelectDlg::CPrinterSelectDlg(CWnd* parent) : CDialog(IDD_PRINTER_SELECT, parent) {}

CPrinterSelectDlg::~CPrinterSelectDlg() {
    m_list.m_hWnd = nullptr;
}

CString CPrinterSelectDlg::Text(LPCWSTR key, LPCWSTR fallback) const {
    CString t(fallback);
    if (m_lang)
        m_lang->GetString(key, t);
    return t;
}

BOOL CPrinterSelectDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_list.m_hWnd = ::GetDlgItem(m_hWnd, IDC_PRINTER_LIST);
    if (m_lang) {
        SetWindowText(Text(u"STR_200_00", u"Printer Selection"));
        SetDlgItemText(IDC_SELECT_LABEL, Text(u"STR_210_00", u"Select Printer and Press [OK] Button."));
        m_list.InsertColumn(0, Text(u"STR_220_00", u"Model"), LVCFMT_LEFT, 150);
        m_list.InsertColumn(1, Text(u"STR_220_01", u"Queue"), LVCFMT_LEFT, 150);
        m_list.InsertColumn(2, Text(u"STR_220_02", u"Port"), LVCFMT_LEFT, 100);
        SetDlgItemText(IDOK, Text(u"STR_230_00", u"OK"));
        SetDlgItemText(IDCANCEL, Text(u"STR_240_00", u"Cancel"));
    }
    m_list.SetExtendedStyle(LVS_EX_FULLROWSELECT);
    BuildRows();
    if (m_rows.empty()) {
        ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), FALSE);
        return TRUE;
    }
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const int item = m_list.InsertItem((int)i, m_rows[i].driverName);
        m_list.SetItemText(item, 1, m_rows[i].queueName);
        m_list.SetItemText(item, 2, m_rows[i].portName);
        m_list.SetItemData(item, (DWORD_PTR)&m_rows[i]);
    }
    m_list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    return TRUE;
}

void CPrinterSelectDlg::BuildRows() {
    CString filter = DriverNameSetting();
    if (filter.IsEmpty())
        filter = u"Orvex VK-R2210 Ver2";
    m_rows.clear();
    for (const PRINTER_INFO_2W& q : LocalQueues())
        if (q.pPrinterName && *q.pPrinterName && q.pPortName && q.pDriverName &&
            lstrcmpiW(q.pDriverName, filter) == 0)
            m_rows.push_back({CString(q.pDriverName), CString(q.pPrinterName), CString(q.pPortName)});
}

void CPrinterSelectDlg::OnItemChanged(NMHDR*, LRESULT* result) {
    ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), m_list.GetNextItem(-1, LVNI_SELECTED) >= 0);
    *result = 0;
}

void CPrinterSelectDlg::OnDoubleClick(NMHDR* hdr, LRESULT* result) {
    *result = 0;
    const auto* activate = reinterpret_cast<const NMITEMACTIVATE*>(hdr);
    if (activate && activate->iItem >= 0)
        OnOK();
}

void CPrinterSelectDlg::OnOK() {
    const int item = m_list.GetNextItem(-1, LVNI_SELECTED);
    if (item < 0)
        return;
    const auto* row = reinterpret_cast<const PrinterRow*>(m_list.GetItemData(item));
    if (!row)
        return;
    const CString port = FirstPortOfList(row->portName);
    CString target = NetworkAddressOfPort(port);
    if (target.IsEmpty())
        target = port;
    CCalibrix* app = HostApp();
    if (app)
        app->TargetFromDevicePath = false;
    const int32_t kind = IsDottedText(target) ? 2 : 1;
    int32_t r = RunSearchOperation(this, target, nullptr, kind);
    if (r != 0 && RunSearchOperation(this, target, nullptr, kind == 2 ? 1 : 2) == 0)
        r = 0;
    if (r != 0) {
        CString text;
        const CString model = ModelNameSetting();
        if (r == kHostWrongModel)
            text.Format(
                Text(u"MSG_012_00", u"The specified printer is not %s. \nConnect %s and then try again."),
                (LPCWSTR)model, (LPCWSTR)model);
        else
            text.Format(Text(u"MSG_012_01",
                             u"Unable to communicate with the specified printer. (Error code: %d) \n"
                             u"Make sure the printer is connected and turned on and then try again."),
                        r);
        HostMessage(text, MB_ICONWARNING, this);
        return;
    }
    m_result = target;
    EndDialog(IDOK);
}
