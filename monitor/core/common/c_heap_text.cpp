/*
 * Owns one text block at a time; Assign frees the old block before copying.
 */
#include "c_heap_text.h"

#include "system_helpers.h"

CHeapText::~CHeapText() {
    Free();
}

void CHeapText::Assign(const WCHAR* text) {
    Free();
    m_text = StrDup(text);
}

void CHeapText::Free() {
    HeapFreeBlock(m_text);
    m_text = nullptr;
}
