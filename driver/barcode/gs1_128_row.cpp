#include "gs1_128_row.h"

#include "code128_sets.h"
#include "linear_tables.h"

namespace barcode {

namespace {
enum Set { A, B, C };

// The code set in force after the values, and whether any code change was written after the start.
Set finalSet(const std::vector<uint8_t>& v, bool& changed) {
    changed = false;
    Set set = v[0] == 103 ? A : v[0] == 104 ? B : C;
    for (size_t i = 1; i < v.size(); ++i) {
        const int x = v[i];
        if (set == C) {
            if (x == 101 || x == 100)
                set = x == 101 ? A : B, changed = true;
        } else if (x == 98) {
            ++i; // the shifted character
        } else if (x == 99) {
            set = C, changed = true;
        } else if (set == A && x == 100) {
            set = B, changed = true;
        } else if (set == B && x == 101) {
            set = A, changed = true;
        }
    }
    return set;
}
} // namespace

int EncodeLinkedCode128Values(const std::string& encoded, int linkage, std::vector<uint8_t>& values) {
    const int n = EncodeCode128Values(encoded, values);
    if (n < 0)
        return n;
    if (linkage == 0)
        return n;
    bool changed = false;
    const Set set = finalSet(values, changed);
    uint8_t link;
    if (!changed)
        link = linkage == 3 ? 100 : 101;
    else if (linkage == 3)
        link = set == A ? 99 : set == B ? 101 : 100;
    else
        link = set == A ? 100 : set == B ? 99 : 101;
    values.push_back(link);
    return static_cast<int>(values.size());
}

int BuildGs1128Row(Code128Request& request, std::vector<uint16_t>& widths) {
    widths.clear();
    request.failure = 0;
    std::string encoded(reinterpret_cast<const char*>(request.data), request.length);
    int given = -1;
    if (!request.checkAbsent) {
        if (encoded.empty()) {
            request.failure = kCode128Fault;
            return 0;
        }
        given = static_cast<uint8_t>(encoded.back());
        encoded.pop_back();
    }
    std::vector<uint8_t> values;
    if (EncodeLinkedCode128Values(encoded, request.linkage, values) < 0) {
        request.failure = kCode128Fault;
        return 0;
    }
    const int check = Code128Check(values.data(), static_cast<int>(values.size()));
    if (given >= 0 && given != check) {
        request.failure = 21001;
        return 0;
    }
    request.check = static_cast<uint16_t>(check);
    values.push_back(static_cast<uint8_t>(check));
    widths.push_back(0);
    auto append = [&](uint32_t pattern, int elements) {
        uint32_t div = 1;
        for (int i = 1; i < elements; ++i)
            div *= 10;
        for (; div; div /= 10)
            widths.push_back(static_cast<uint16_t>(pattern / div % 10));
    };
    for (uint8_t v : values)
        append(tables::kCode128[v], 6);
    append(tables::kCode128Stop, 7);
    widths[0] = static_cast<uint16_t>(widths.size() - 1);
    return 1;
}

} // namespace barcode
