// The troubleshooting guide: pages of text and an animation from a guide resource, walked with Back
// and Next.
#pragma once

#include "c_dialog_box.h"
#include "c_label_font.h"
#include "c_ref_string.h"
#include "icon_static.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

struct GuidePage {
    uint16_t textId;
    uint16_t frameCount;
    uint16_t firstFrameId;
    uint16_t flags;
};
static_assert(sizeof(GuidePage) == 8);

enum GuidePageFlag : uint16_t { kGuideOk = 0x1, kGuideNext = 0x2, kGuideBack = 0x4, kGuideExtra = 0x8 };

// A guide resource read against its size: false for one without pages or shorter than its page table.
struct GuideResource {
    uint16_t pageCount = 0;
    const uint8_t* pages = nullptr;
    CRefString caption;
    GuidePage page(int index) const;
};
bool ParseGuideResource(const void* data, size_t size, GuideResource& out);

class CTroubleGuideDlg : public CDialogBox {
public:
    static constexpr UINT kTemplate = 103;
    enum : int { kAnimation = 230, kText = 231, kBack = 232, kNext = 233, kExtra = 234 };

    CTroubleGuideDlg();
    INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    void AttachControls(HWND window) override;
    virtual INT_PTR DoModal(HRSRC guide);
    virtual void OnOK();
    virtual BOOL OnInitDialog();

    int page() const { return m_page; }

private:
    void ShowPage(int page);

    CIconStatic m_animation;
    CWindowText m_extra, m_back, m_next, m_ok;
    HRSRC m_guide = nullptr;
    GuideResource m_resource;
    int m_page = 0;
};
