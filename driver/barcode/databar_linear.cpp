// The linear encoder's routines for the single-row GS1 DataBar types 10 to 13.
#include "databar.h"
#include "linear_encoder.h"

#include <string>

namespace barcode {

void LinearEncoder::ParseDataBar13() {
    const int n = parseLength();
    if (n != 13) {
        flags_ |= BadLength;
        return;
    }
    for (int i = 0; i < n; ++i)
        if (data[i] < '0' || data[i] > '9') {
            flags_ |= BadCharacter;
            return;
        }
    std::string element, shown;
    BuildGtinElementString(data, element, shown);
    for (char c : element)
        addValue(static_cast<uint8_t>(c));
    for (char c : shown)
        addText(static_cast<uint8_t>(c));
}

void LinearEncoder::ParseDataBarExpanded() {
    const int n = parseLength();
    if (n < 2 || n > 255) {
        flags_ |= BadLength;
        return;
    }
    const int from = data[0] == '(' ? 3 : 2;
    if (n < from || data[from - 2] < '0' || data[from - 2] > '9' || data[from - 1] < '0' ||
        data[from - 1] > '9') {
        flags_ |= BadCharacter;
        return;
    }
    for (int i = from; i < n; ++i) {
        const int c = data[i];
        const bool plain = c == ' ' || c == '!' || c == '"' || (c >= '%' && c <= '?') ||
                           (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (plain)
            continue;
        if (c == '{' && i + 1 < n &&
            (data[i + 1] == '(' || data[i + 1] == ')' || data[i + 1] == '1' || data[i + 1] == '*')) {
            ++i;
            continue;
        }
        flags_ |= BadCharacter;
        return;
    }
    std::string encoded, shown;
    if (SplitElementString(data, n, encoded, shown) <= 0) {
        flags_ |= BadCharacter;
        return;
    }
    if (encoded.size() > 130 || shown.size() >= static_cast<size_t>(kMaxText)) {
        flags_ |= TooLong;
        return;
    }
    for (char c : encoded)
        addValue(static_cast<uint8_t>(c));
    for (char c : shown)
        addText(static_cast<uint8_t>(c));
}

void LinearEncoder::PatternDataBar() {
    ModuleRowList list;
    const int failure = EncodeDataBarRow(type_, values_.data(), valueCount_, list);
    if (failure != 0) {
        flags_ |= BadCharacter;
        return;
    }
    const int width = list[1];
    for (int i = 0; i < width; ++i)
        emitDots(moduleWidth, list[2 + i] != 0);
}

} // namespace barcode
