// The host's own page: a hidden child of the main window that owns the binding of the outside
// printer-information library and the host's data block of plug-in id 65537.
#pragma once

#include "c_common_form_view.h"
#include "c_form_view_ctrl.h"
#include "c_lang_res_mgr.h"
#include "printer_information_record.h"

#include <cstdint>

class CCalibrixViewCtrl : public CFormViewCtrl {
public:
    CCalibrixViewCtrl() { m_dataSize = sizeof(PrinterInformationRecord); }
    void CreateViews() override;
    // 65537: the header and the zero defaults stored in the host's data store (its result); -1 otherwise.
    int32_t SetDefaltDataToPluginDataMgr(uint32_t pluginId) override;
};

// The seven entries of Infobroker, all looked up by name.
struct InfobrokerBinding {
    HMODULE module = nullptr;
    void* handle = nullptr;
    void* (*Initialize)(void* context) = nullptr;
    int32_t (*Finalize)(void** handle) = nullptr;
    void* RegisterCallback = nullptr;
    void* UnregisterCallback = nullptr;
    void* GetPrinterInformation = nullptr;
    void* GetPrinterName = nullptr;
    void* GetDeviceID = nullptr;
};

class CCalibrixView : public CSingleFormView {
public:
    enum { IDD = 101 };
    CCalibrixView() : CSingleFormView(IDD) {}
    ~CCalibrixView() override;
    BOOL Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                void* context = nullptr) override;
    void OnInitialUpdate() override;
    int32_t GetViewInfo(int32_t* info) override;
    // 1 bound; -24 no controller, no library, a missing entry or a null handle.
    int32_t BindInfobroker();
    void ReleaseInfobroker();

    CLangResMgr m_viewTexts; // CALIBRIX_VIEW
    InfobrokerBinding m_infobroker;
    PrinterInformationRecord m_record{};
};
