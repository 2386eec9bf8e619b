#include "c_base_barcode.h"
#include "char_class.h"

#include "barcode_records.h"

#include <cstring>

namespace barcode {

void CUccEan128M::SetInput(int32_t width, int32_t height, int32_t length, const unsigned char* data) {
    SetWidth(width), SetHeight(height), SetLength(length), SetData(data);
}

int CUccEan128M::GetElementPosition(int index) const {
    return index >= 0 && index < 4 ? positions_[index] : 0;
}

int CUccEan128M::FindElements() {
    static constexpr const char* markers[] = {"(01)", "(17)", "(30)", "(10)", "(21)"};
    auto at = [&](int32_t i, const char* m) { return i + 4 <= length_ && std::memcmp(data_ + i, m, 4) == 0; };
    int found = 0;
    int32_t i = 0;
    for (int m = 0; m < 5 && i < length_;) {
        if (at(i, markers[m])) {
            if (found < 4)
                positions_[found] = i;
            ++found, ++m, i += 4;
        } else {
            ++i;
        }
    }
    if (found == 3) {
        for (int32_t j = positions_[2]; j + 4 <= length_; ++j)
            if (at(j, "(21)")) {
                positions_[3] = j;
                found = 4;
                break;
            }
    }
    return found == 4 ? 0 : Result::Content;
}

int CUccEan128M::CheckElements() {
    const int32_t p17 = positions_[1], p30 = positions_[2], p4 = positions_[3];
    const bool fnc1Before = p4 >= 2 && data_[p4 - 2] == '{' && data_[p4 - 1] == '1';
    // In the DataBar Expanded form a "*" counts as nothing in this field too.
    auto fourthOk = [&] {
        int32_t n = 0;
        for (int32_t i = p4 + 4; i < length_; ++i) {
            if (type_ == 13 && data_[i] == '*')
                continue;
            if (!isAlphanumeric(data_[i]))
                return false;
            ++n;
        }
        return n >= 1 && n <= 20;
    };
    if (type_ == 13) {
        // Digits only, "*" skipped, counted between a marker and the next.
        auto digits = [&](int32_t from, int32_t to, int min, int max) {
            int n = 0;
            for (int32_t i = from; i < to; ++i) {
                if (data_[i] == '*')
                    continue;
                if (!isDigit(data_[i]))
                    return false;
                ++n;
            }
            return n >= min && n <= max;
        };
        if (positions_[0] != 0 || !digits(4, p17, 14, 14) || !digits(p17 + 4, p30, 6, 6) ||
            !digits(p30 + 4, fnc1Before ? p4 - 2 : p4, 1, 8))
            return Result::Content;
        return fourthOk() ? 0 : Result::Content;
    }
    if (positions_[0] != 0 || p17 != 18 || p30 != 28)
        return Result::Content;
    for (int32_t i = 4; i < 18; ++i)
        if (!isDigit(data_[i]) && !(i == 17 && data_[i] == '*'))
            return Result::Content;
    for (int32_t i = 22; i < 28; ++i)
        if (!isDigit(data_[i]))
            return Result::Content;
    const int32_t end = fnc1Before ? p4 - 2 : p4;
    const int32_t count = end - (p30 + 4);
    if (p4 - (p30 + 4) < 1 || p4 - (p30 + 4) > 10 || count > 8 || (!fnc1Before && count < 1))
        return Result::Content;
    for (int32_t i = p30 + 4; i < end; ++i)
        if (!isDigit(data_[i]))
            return Result::Content;
    return fourthOk() ? 0 : Result::Content;
}

} // namespace barcode
