/*
 * Fills the fixed-width text fields of the session record, clearing a field first and cutting the
 * text between whole characters.
 */
#include "oxdd_record.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace escape {

// A cut never leaves half of a double-byte character behind.
void PutNarrowField(char* field, size_t width, const char16_t* text) {
    std::memset(field, 0, width);
    if (!text || !*text)
        return;
    // n counts the terminator, so 1 is an empty text and 0 a failed conversion.
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return;
    std::string ansi(size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, ansi.data(), n, nullptr, nullptr);
    ansi.resize(size_t(n) - 1);
    size_t keep = 0;
    while (keep < ansi.size()) {
        // With width 4, a single byte and two pairs keep 3 bytes: 1 + 2 fits, another 2 would make
        // 5.
        const size_t step = IsDBCSLeadByte(static_cast<BYTE>(ansi[keep])) && keep + 1 < ansi.size() ? 2 : 1;
        if (keep + step > width)
            break;
        keep += step;
    }
    std::memcpy(field, ansi.data(), keep);
}

void PutWideField(char16_t* field, size_t width, const char16_t* text) {
    std::memset(field, 0, width * sizeof(char16_t));
    size_t i = 0;
    for (; text && i < width && text[i]; ++i)
        field[i] = text[i];
    // Nor half of a surrogate pair.
    if (i == width && i > 0 && text[i] && field[i - 1] >= 0xD800 && field[i - 1] < 0xDC00)
        field[i - 1] = 0;
}

} // namespace escape
