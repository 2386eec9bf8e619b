// The common face of the status window's views: each a band of the status dialog's controls, delimited
// by hidden marker controls, that it fills, shows, enables and moves as one block; the job record the
// views read; and the cartridge label lookups they share with the ink-order pop-up.
#pragma once

#include "c_base_object.h"
#include "c_ref_string.h"
#include "job_progress_record.h"
#include "printer_status.h"

#include <windows.h>

constexpr int WLN_DLGTYPE_POPUP = 1;
constexpr int WLN_DLGTYPE_DETAIL = 2;
constexpr int WLN_DLGTYPE_PROGRESS = 3;
constexpr int WLN_DLGTYPE_HIDEPROGRESS = 4;
// The type's name as the log shows it; "" for an unknown type.
const WCHAR* DialogTypeName(int type);

class CProgressInfo : public CBaseObject {
public:
    // A copy of the record while it is valid and its option word asks for it (or force is 1); else zeros.
    BOOL GetProgressData(JobProgressRecord* out, BOOL force) const;
    void SetProgressData(const JobProgressRecord& record);

    JobProgressRecord m_record{};
    BOOL m_valid = FALSE;
};

// What the container hands every view besides the dialog and the resource module.
struct ViewTexts {
    const WCHAR* profilePath;
    const WCHAR* modelId;
};

class CViewBase : public CBaseObject {
public:
    CViewBase() = default;
    CViewBase(const CViewBase&) = delete;
    CViewBase& operator=(const CViewBase&) = delete;

    virtual BOOL Initialize(HWND dialog, void* data, const ViewTexts* texts);
    virtual BOOL Destroy();
    virtual BOOL IsWindowEnabled();
    virtual BOOL EnableWindow(BOOL enable);
    virtual BOOL IsWindowVisible();
    virtual BOOL ShowWindow(BOOL show);
    virtual BOOL SetFocus();
    virtual void GetViewSize(int* width, int* height) = 0;
    virtual BOOL SetViewPos(int x, int y) = 0;
    virtual BOOL SetViewStatus(CPrinterStatus* status, CProgressInfo* progress) = 0;
    virtual BOOL OnDrawItem(int controlId, DRAWITEMSTRUCT* item);
    virtual BOOL MoveControl(HWND control, int dx, int dy);

    HWND m_dialog = nullptr;
    void* m_data = nullptr;
    BOOL m_enabled = FALSE;
    BOOL m_shown = FALSE;
    RECT m_rect{};
    int m_originX = 0, m_originY = 0;
    // The dialog type the container last gave the view.
    int m_layoutType = WLN_DLGTYPE_POPUP;

protected:
    HMODULE Module() const { return static_cast<HMODULE>(m_data); }
    HWND Item(int id) const { return m_dialog ? GetDlgItem(m_dialog, id) : nullptr; }
    // The window rectangle of a control in screen units; empty when it is missing.
    RECT ItemRect(int id) const;
    RECT DialogRect() const;
    // left = F, right = width - F, origin x = F; the vertical part is the view's.
    void SetHorizontal();
    void HideMarker(int id) const;
    // Moves the listed controls by the view's offset to (x, y) and takes (x, y) as the origin.
    void MoveBy(const int* ids, int count, int x, int y);
    static void Apply(HWND control, BOOL enable, BOOL show);
    // A string of the resource module; empty when it does not load.
    CRefString Text(UINT id) const;
};

// The system frame metrics the views stack with.
int DialogFrame();
int CaptionHeight();

class CPrnInkInfo;
struct CartridgeLabelRow {
    int index;
    short code;
    UINT nameId;
    int column;
};
inline constexpr CartridgeLabelRow kCartridgeLabels[] = {
    {0, 1, 31400, 0}, {1, 3, 31401, 2}, {2, 4, 31402, 3}, {3, 5, 31403, 4}, {-1, 0, 0, 0}};
int GetInkLabel(CPrnInkInfo* info, short code, int index, CRefString* out);
int GetCartridgeColorLabel(CPrnInkInfo* info, short code, int index, CRefString* name, CRefString* vertical);
