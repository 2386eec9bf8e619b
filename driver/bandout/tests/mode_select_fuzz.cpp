// The decision-table reader over arbitrary resource bytes: the input is split into resources by
// id 30000 upwards, every 32 bytes, and every chain head among them is walked.
#include "mode_select.h"

#include <cstddef>
#include <algorithm>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kSlice = 32;
    const size_t count = (size + kSlice - 1) / kSlice;
    auto find = [&](int id) -> std::span<const uint8_t> {
        if (id < 30000 || static_cast<size_t>(id - 30000) >= count)
            return {};
        const size_t at = static_cast<size_t>(id - 30000) * kSlice;
        return {data + at, std::min(kSlice, size - at)};
    };
    bandout::ModeSelector sel;
    for (int k = 0; k < 8; ++k)
        sel.Set(k, static_cast<int16_t>(k * 360));
    for (size_t i = 0; i < count; ++i) {
        bandout::ModeItemList items;
        bandout::ResolveChain(find, sel, static_cast<int>(30000 + i), items);
        bandout::ResolveLookupValue(find, sel, static_cast<int16_t>(30000 + i));
    }
    return 0;
}
