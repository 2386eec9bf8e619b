// A text held in a process-heap block, freed with its holder.
#pragma once

#include <windows.h>

class CHeapText {
public:
    CHeapText() = default;
    CHeapText(const CHeapText&) = delete;
    CHeapText& operator=(const CHeapText&) = delete;
    virtual ~CHeapText();

    // Holds a copy of text; nothing for a null or empty text.
    void Assign(const WCHAR* text);
    void Free();
    const WCHAR* Get() const { return m_text; }

private:
    WCHAR* m_text = nullptr;
};
