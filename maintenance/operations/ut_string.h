// Carekit's strings: owned wide texts on the process heap, resource strings with their formatting
// helpers, and the heap and code-page conversions under them.
#pragma once

#include <windows.h>

#include <cstdarg>

// Heap blocks of the process heap, zero-filled; freeing null is no error.
void* UtAlloc(SIZE_T bytes);
void UtFree(void* block);
SIZE_T UtBlockSize(const void* block);
// Copies and conversions (ANSI code page); null for a null or empty text or a failure.
WCHAR* UtDupString(const WCHAR* text);
WCHAR* UtAnsiToWide(const char* text);
char* UtWideToAnsi(const WCHAR* text);
// A text's length, counted up to 2147483647 characters; a text that reaches the limit counts as 0.
int UtTextLength(const WCHAR* text);

class CUtString {
public:
    CUtString() = default;
    ~CUtString();
    CUtString(const CUtString&) = delete;
    CUtString& operator=(const CUtString&) = delete;

    // Replaces the text by a copy; an empty or null text leaves it null. False on a failure.
    bool Assign(const WCHAR* text);
    // Old text and new in one new block; the old text stays when that fails.
    bool Append(const WCHAR* text);
    const WCHAR* Get() const { return text_; }
    // Takes over a heap text.
    void Adopt(WCHAR* text);

private:
    WCHAR* text_ = nullptr;
};

class CUtResString {
public:
    explicit CUtResString(HMODULE module = nullptr) : module_(module) {}

    // The string's length, 0 when the entry is empty or missing (the text is then null).
    int LoadString(HMODULE module, UINT id);
    int GetLength() const { return UtTextLength(text_.Get()); }
    const WCHAR* Get() const { return text_.Get(); }
    bool Assign(const WCHAR* text) { return text_.Assign(text); }
    bool Append(const WCHAR* text) { return text_.Append(text); }
    int Find(const WCHAR* text) const;
    int FindBackslash() const;
    // Replaces the text by the formatted result, in a buffer sized by walking the format first; the
    // text stays when the result does not fit.
    bool Format(const WCHAR* format, ...);
    bool FormatV(const WCHAR* format, va_list args);
    // The byte of the field after `field` commas: two hexadecimal digits after blanks; 0 otherwise.
    BYTE GetHexByte(int field) const;
    // The text with its "%s" replaced by the numbered list #1..#count (or its "%d" by the count); a
    // new heap string, null for counts 0 or above 15 and without a joiner text.
    WCHAR* FormatItemList(int count) const;
    // Leading white space removed, cut at the first white space and at the first "#", twice.
    void TrimValue();
    HMODULE Module() const { return module_; }

private:
    HMODULE module_ = nullptr;
    CUtString text_;
    DWORD spare_ = 0;
};

// "  %d " as a new heap string.
WCHAR* FormatPaddedNumber(int number);
// 1 when a character of the text reads right to left under the system default locale.
int UtHasRightToLeftText(const WCHAR* text);

class CUtByteBuffer {
public:
    CUtByteBuffer() = default;
    ~CUtByteBuffer() { UtFree(block_); }
    CUtByteBuffer(const CUtByteBuffer&) = delete;
    CUtByteBuffer& operator=(const CUtByteBuffer&) = delete;

    bool Allocate(SIZE_T bytes);
    BYTE* Data() { return block_; }
    SIZE_T Size() const { return UtBlockSize(block_); }
    // Replaces the buffer by its upper-case hexadecimal text (ANSI, zero-terminated); length 0 or more
    // than the block means the whole block. False on a failure.
    bool ToHex(SIZE_T length);

private:
    BYTE* block_ = nullptr;
};
