// The preview frame's small dialogs: the close question, the go-to-page dialog and the base of the
// modeless windows that sit over the page view.
#pragma once

#include <afxwin.h>

#include <cstdint>

// "Yes" (IDOK) prints, "No", Escape and the close box (IDCANCEL) do not.
class CCloseDialog : public CDialog {
public:
    CCloseDialog();
};

// Answers IDOK with a page number between 1 and the page count; anything else keeps it open.
class CGotoDialog : public CDialog {
public:
    explicit CGotoDialog(int32_t pageCount, CWnd* parent = nullptr);
    int32_t m_page = 0;

protected:
    DECLARE_MESSAGE_MAP()
    BOOL OnInitDialog() override;
    void OnGoTo();

private:
    int32_t pageCount_;
};

// Where a dialog over the page view opens: a square a third of the reference width, kept within the
// track sizes, at the reference's top-right corner and moved back onto the screen.
RECT PlaceOverReference(const RECT& reference, POINT minTrack, POINT maxTrack, SIZE screen);
// The dialog's rectangle after the reference moved: it follows a move and stays put on a resize.
RECT FollowReference(const RECT& window, const RECT& oldReference, const RECT& newReference);

class CMainFrame;

// The loading notice the page view shows until the first page is drawn, centred on its owner.
class CSplashWnd : public CDialog {
public:
    CSplashWnd();

protected:
    BOOL OnInitDialog() override;
};

// A modeless dialog that belongs to the page view (the magnifier derives from it).
class CPreviewDialog : public CDialog {
public:
    CPreviewDialog(CWnd* parent, UINT templateId, CMainFrame** frameHolder, int32_t kind);
    BOOL CreateOver(CWnd* parent, const RECT& reference, UINT templateId);
    // Called by the frame after it moved or was resized.
    void Follow(const RECT& reference, BOOL frameMinimized);
    virtual void ApplyWatermark(const void*, int32_t, int32_t) {}
    const RECT& windowRect() const { return window_; }
    const RECT& referenceRect() const { return reference_; }

protected:
    DECLARE_MESSAGE_MAP()
    BOOL OnInitDialog() override;
    LRESULT OnMoveOrSize(WPARAM, LPARAM);
    LRESULT OnGetMinMaxInfo(WPARAM, LPARAM);
    void OnPaint();
    void OnDestroy();
    void OnCancel() override;
    void PostNcDestroy() override;

    UINT templateId_;
    int32_t kind_;
    POINT maxTrack_{100, 100}, minTrack_{100, 100};
    RECT window_{}, reference_{};
    CMainFrame** frameHolder_;
};
