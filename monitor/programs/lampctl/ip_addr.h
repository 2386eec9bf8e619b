// The lamp's address field: a static control of the template turned into four three-digit parts with
// a dot between them.
#pragma once

#include <windows.h>

inline constexpr UINT kIpAddrGet = 1025; // lParam: four bytes to fill; answers 1
inline constexpr UINT kIpAddrSet = 1026; // wParam 0: lParam four bytes; else lParam a dotted text

class CIPAddrMan;

// One part: an edit control whose keys move between the parts.
class CIPAddrEdit {
public:
    BOOL Create(CIPAddrMan* owner, int index, const RECT& place, HFONT font);
    HWND m_window = nullptr;
    CIPAddrMan* m_owner = nullptr;
    int m_index = 0;
    WNDPROC m_base = nullptr;

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // TRUE when the key was handled here.
    BOOL OnChar(WPARAM ch);
    BOOL OnKeyDown(WPARAM vk);
};

class CIPAddrMan {
public:
    static constexpr int kParts = 4;
    // Takes over the static control; FALSE when it or a part cannot be made.
    BOOL Create(HWND control);
    void MoveTo(int index, BOOL selectAll);
    void Get(BYTE out[4]) const;
    void Set(const BYTE in[4]);

    HWND m_window = nullptr;
    CIPAddrEdit m_parts[kParts];
    WNDPROC m_base = nullptr;

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Paint();
};
