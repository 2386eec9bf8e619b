// The hint window of the watermark dialogs: a tooltip control only times the hints, and the hint shows
// in a window of its own (template 16150) with an information icon on the tooltip colours.
#pragma once

#include <windows.h>

#ifndef WA_INACTIVE
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#endif

namespace watermark {

class HintWindow {
public:
    // `enable`: hints are given only when not 0 (read again at every notification).
    HintWindow(HWND owner, int dialogTemplate, HINSTANCE module, int enable);
    HintWindow(const HintWindow&) = delete;
    HintWindow& operator=(const HintWindow&) = delete;
    ~HintWindow();

    void OnHintNotify(NMHDR* header);
    void HideWhenInactive(WPARAM activate);
    // `screen`: the point of WM_NCHITTEST.
    void HideWhenOutside(POINT screen);
    void DestroyHint();

    HWND hintWindow() const { return hint_; }
    HWND tooltip() const { return tooltip_; }
    bool shown() const { return shown_ != 0; }
    const WCHAR* text() const { return text_; }
    UINT textFormat() const { return format_; }
    RECT textRect() const { return textRect_; }
    // Top of the stretched icon: lower for a text of several lines.
    int iconTop() const { return format_ == DT_WORDBREAK ? 5 : 0; }
    void paint(HDC target, SIZE client);

private:
    void ShowHint(UINT string, NMHDR* header);
    bool MeasureHint(SIZE* size);
    void hideTooltip();
    void hide();
    HFONT hintFont(HDC dc, int weight) const;
    void tools(bool add);

    HINSTANCE tooltipModule_;
    HINSTANCE resourceModule_;
    HWND owner_;
    HWND tooltip_ = nullptr;
    int adding_ = 0;
    HWND hint_ = nullptr;
    int shown_ = 0;
    int shownControl_ = 0;
    RECT textRect_{};
    UINT format_ = DT_SINGLELINE;
    WCHAR* text_ = nullptr;
    int hintsOn_ = 1;
    int dialogTemplate_;
    int enable_;
};

} // namespace watermark
