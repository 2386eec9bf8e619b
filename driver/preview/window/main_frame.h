// The preview's main frame: created hidden by InitPreview, run in a modal loop by StartPreview, and
// ended through EndPreview, which tells the host whether the job prints.
#pragma once

#include <afxwin.h>

#include <cstdint>

class CMainFrame : public CFrameWnd {
public:
    // Creates the hidden frame window; the menu follows the start options.
    CMainFrame();
    ~CMainFrame() override;

    // Stops the render thread, gives the host the print decision and ends the modal loop.
    void EndPreview(int32_t print);
    // Prints: the line scale goes to the host (retried), then the preview ends printing.
    void OnPrintDocument();
    // Menu and standard tool bar resource of the start options.
    static UINT ResourceId(int32_t options);
    // Accelerators first; keys they do not take go on as usual.
    BOOL PreTranslateMessage(MSG* msg) override;

protected:
    DECLARE_MESSAGE_MAP()
    LRESULT OnPreviewClose(WPARAM, LPARAM);
    void OnClose();
    void OnCancelJob() { EndPreview(0); }
    LRESULT OnSizing(WPARAM edge, LPARAM rect);
    LRESULT OnEndSession(WPARAM, LPARAM);
    void PostNcDestroy() override;

private:
    CMenu menu_;
    HACCEL accelerators_ = nullptr;
};
