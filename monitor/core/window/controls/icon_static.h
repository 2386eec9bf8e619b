// A static control that shows a bitmap of the resource modules: frame sequences on a timer, an overlay
// icon and a second icon that blink, the display's palette for 256-colour pictures, and magenta as the
// transparent colour.
#pragma once

#include "c_base_object.h"

#include <windows.h>

struct IconOverlay {
    int id = 0;
    int x = 0, y = 0, width = 0, height = 0;
    BOOL blinking = FALSE;
};

class CIconStatic : public CBaseObject {
public:
    static constexpr UINT_PTR kTimerId = 20;

    CIconStatic() = default;
    CIconStatic(const CIconStatic&) = delete;
    CIconStatic& operator=(const CIconStatic&) = delete;
    ~CIconStatic() override;

    void Subclass(HWND window, BOOL transparent);
    BOOL SetFrames(int count, const int* bitmapIds);
    void SetOverlay(const IconOverlay* overlay);
    void StopAnimation();
    // The blink timer alone (timer 20 at the control's period), for a holder that swaps the second icon.
    void StartTimer();
    void KillTimerOnly();

    HWND m_window = nullptr;
    WNDPROC m_previous = nullptr;
    int m_width = 0, m_height = 0;
    int m_bitmapId = 0;
    int* m_frames = nullptr;
    int m_frameIndex = 0;
    int m_frameCount = 0;
    UINT_PTR m_timer = 0;
    UINT m_period = 500;
    // Null: the bitmap module; else this module.
    HMODULE m_module = nullptr;
    IconOverlay m_overlay;
    BOOL m_overlayVisible = FALSE;
    HICON m_secondIcon = nullptr;
    BOOL m_secondBlinking = FALSE;
    BOOL m_secondPhase = FALSE;
    BOOL m_transparent = FALSE;
    HBRUSH m_background = nullptr;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Show(int bitmapId, bool onlyWhenChanged);
    void Paint();
    void OnTimer();
    HMODULE DrawingModule() const;
};
