// The printer selection at an interactive start: the local queues of the utility's driver; the chosen
// one is checked against the printer before the dialog closes.
#pragma once

#include "c_lang_res_mgr.h"

#include <afxext.h>
#include <afxwin.h>

#include <vector>

struct PrinterRow {
    CString driverName, queueName, portName;
};

class CPrinterSelectDlg : public CDialog {
public:
    enum { IDD = 138 };
    explicit CPrinterSelectDlg(CWnd* parent = nullptr);
    ~CPrinterSelectDlg() override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    CLangResMgr* m_lang = nullptr;
    CString m_result;
    std::vector<PrinterRow> m_rows;

protected:
    DECLARE_MESSAGE_MAP()
    void OnItemChanged(NMHDR* hdr, LRESULT* result);
    void OnDoubleClick(NMHDR* hdr, LRESULT* result);
    void BuildRows();
    CString Text(LPCWSTR key, LPCWSTR fallback) const;
    CListCtrl m_list;
};
