// The five plain views of the status window: the status picture and message, the job progress, the
// buttons, the support buttons and the tips.
#pragma once

#include "icon_static.h"
#include "link_text.h"
#include "progress_bar.h"
#include "view_base.h"

#include <utility>
#include <vector>

// A view whose controls follow its flags through ApplyControls and whose size is its view rectangle.
class CBandView : public CViewBase {
public:
    BOOL EnableWindow(BOOL enable) override;
    BOOL ShowWindow(BOOL show) override;
    void GetViewSize(int* width, int* height) override;

protected:
    // Being pure virtual, this keeps the class abstract. It must not be called from the base
    // constructor or destructor, where the derived part does not exist.
    virtual void ApplyControls() = 0;
};

class CStatusView : public CBandView {
public:
    ~CStatusView() override;
    BOOL Initialize(HWND dialog, void* data, const ViewTexts* texts) override;
    BOOL SetViewPos(int x, int y) override;
    BOOL SetViewStatus(CPrinterStatus* status, CProgressInfo* progress) override;
    BOOL OnDrawItem(int controlId, DRAWITEMSTRUCT* item) override;
    BOOL SetLayoutType(int type);

    // The controls are held by value, so they still exist while the destructor's body runs and are
    // destroyed right after it.
    CIconStatic m_logo, m_picture;
    CLinkText m_document;
    RECT m_normalMessage{}, m_detailMessage{};
    // A bare GDI handle: no wrapper deletes the font when the view goes away.
    HFONT m_titleFont = nullptr;
    CRefString m_lastMessage;
    int m_value4 = 0;
    // The blinking icon (value 5 of the display row) the picture holds.
    int m_pictureIcon = 0;
    BOOL m_trouble = FALSE;

protected:
    void ApplyControls() override;
};

class CProgressView : public CBandView {
public:
    // The IDs have gaps (303 and 307 are absent), so walk the array instead of counting from 300
    // to 309.
    static constexpr int kControls[] = {300, 301, 302, 304, 305, 306, 308, 309};

    BOOL Initialize(HWND dialog, void* data, const ViewTexts* texts) override;
    BOOL SetViewPos(int x, int y) override;
    BOOL SetViewStatus(CPrinterStatus* status, CProgressInfo* progress) override;
    BOOL OnDrawItem(int controlId, DRAWITEMSTRUCT* item) override;
    BOOL SetControlState(int id, int flags);

    CIconStatic m_logo, m_animation;
    CLinkText m_document, m_link;
    CProgressBar m_bar;
    // Set by the status window when the purchase address is known.
    BOOL m_linkAvailable = FALSE;
    BOOL m_started = FALSE;
    DWORD m_jobId = 0;
    WORD m_states[3] = {};
    // A zeroed m_states is indistinguishable from three states that really are zero, hence a
    // separate flag that starts FALSE.
    BOOL m_statesKnown = FALSE;

protected:
    void ApplyControls() override;
};

class CMessageView : public CBandView {
public:
    BOOL Initialize(HWND dialog, void* data, const ViewTexts* texts) override;
    BOOL SetFocus() override;
    BOOL SetViewPos(int x, int y) override;
    BOOL SetViewStatus(CPrinterStatus* status, CProgressInfo* progress) override;
    BOOL OnDrawItem(int controlId, DRAWITEMSTRUCT* item) override;
    BOOL SetButtons(int mainId, int subId, int sub2Id);
    int GetControlState(int id);
    BOOL SetControlState(int id, int flags);

    CLinkText m_link;
    BOOL m_linkAvailable = FALSE;
    // IDOK, 325, 327.
    BOOL m_present[3] = {};

protected:
    void ApplyControls() override;
};

class CSupportView : public CBandView {
public:
    BOOL Initialize(HWND dialog, void* data, const ViewTexts* texts) override;
    BOOL SetViewPos(int x, int y) override;
    BOOL SetViewStatus(CPrinterStatus* status, CProgressInfo* progress) override;
    void SetInkTankViewCtrlButtonText(CPrinterStatus* status);
    void ToggleInkTankViewState();

    HWND m_hInkTankViewCtrlBtn = nullptr;
    BOOL m_bInkTankViewState = TRUE;
    // The model profile's "InkTankViewCtrl", copied in by the status window.
    BOOL m_inkTankButtonAllowed = FALSE;
    int m_textIds[2] = {};

protected:
    void ApplyControls() override;
};

// Derives straight from CViewBase, so its private ApplyControls is not the hook that CBandView
// declares, and showing, enabling and sizing need overrides of their own.
class CTipView : public CViewBase {
public:
    static constexpr UINT_PTR kTipTimer = 1;
    static constexpr UINT kTipPeriod = 3000;
    // With a period of 3000 in the milliseconds that Windows timers use, five ticks make 15
    // seconds.
    static constexpr int kTicksPerTip = 5;
    // Separate bits, so both fit into one int: 1 | 2 = 3. A further tip would need 4, not 3.
    static constexpr int kInkTip = 1, kCartridgeTip = 2;

    ~CTipView() override;
    BOOL Initialize(HWND dialog, void* data, const ViewTexts* texts) override;
    BOOL EnableWindow(BOOL enable) override;
    BOOL ShowWindow(BOOL show) override;
    void GetViewSize(int* width, int* height) override;
    BOOL SetViewPos(int x, int y) override;
    BOOL SetViewStatus(CPrinterStatus* status, CProgressInfo* progress) override;
    void SetDisplayTips(BOOL on);
    void ChangeNextTip();
    CRefString GetTipString() const;
    void OnTipTimer();

    // A plain pointer that does not keep the other view alive; null until it is set.
    CProgressView* m_neighbour = nullptr;
    // (text id, detail id)
    std::vector<std::pair<UINT, UINT>> m_tips;
    // No valid index into m_tips: it must be advanced or checked before the vector is accessed.
    // One step forward from -1 gives 0, the first entry.
    int m_iNowIndex = -1;
    int m_ticks = kTicksPerTip;
    UINT_PTR m_timer = 0;
    BOOL m_displayTips = TRUE;
    BOOL m_inkTipAvailable = FALSE, m_cartridgeTipAvailable = FALSE;
    int m_tipFlags = 0;
    BOOL m_ran = FALSE;
    DWORD m_jobId = 0;
    // Zero is a possible number of seconds, so validity is kept apart from the value.
    BOOL m_remainValid = FALSE;
    DWORD m_remainSeconds = 0;
    int m_tipsOffBottom = 0;

private:
    // Static because Windows calls it without an object; the view has to be found from the window
    // or its data.
    static LRESULT CALLBACK TextProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void StartTimer();
    void StopTimer();
    void ShowTipNow();
    void AddTip(int flag);
    void RemoveTip(int flag);
    void ApplyControls();
    // Null until a procedure is stored. Windows wants a replaced procedure called through
    // CallWindowProc, since the value may be a special handle and not a function address.
    WNDPROC m_previous = nullptr;
};
