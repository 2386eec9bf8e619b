// The owner-drawn link control of the status window (a push button with an optional blinking icon) and
// the caption helper that shortens a text with "...".
#pragma once

#include "c_base_object.h"
#include "c_label_font.h"
#include "c_ref_string.h"

#include <windows.h>

class CLinkText : public CBaseObject {
public:
    CLinkText();
    CLinkText(const CLinkText&) = delete;
    CLinkText& operator=(const CLinkText&) = delete;
    ~CLinkText() override;

    virtual void DrawItem(const DRAWITEMSTRUCT* item);

    void Subclass(HWND window);
    BOOL ApplyFont();

    HWND m_window = nullptr;
    int m_iconLeft = 0;
    int m_iconHeight = 0, m_iconWidth = 0;
    HICON m_firstIcon = nullptr, m_secondIcon = nullptr;
    CRefString m_text;
    int m_blinkPhase = 0;
    UINT_PTR m_blinkTimer = 0;
    HBRUSH m_background = nullptr;
    HFONT m_font = nullptr;
    int m_weight = 0;
    int m_pointSize = 9;
    CRefString m_faceName;
    WNDPROC m_previous = nullptr;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

// The controls' own fonts: the point size at the vertical resolution of the window's screen.
HFONT CreateControlFont(HWND resolutionOf, int pointSize, int weight, BOOL underline, const WCHAR* face);

// Sets the text, cut to the longest beginning that fits the client width together with "...".
void SetTextWithEllipsis(const CWindowText* control, const WCHAR* text);
