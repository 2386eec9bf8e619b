// The parameter block that the background monitor and the launcher hand to the status window: a fixed
// header, an index of two entries, one flag byte and two text slots, little-endian. The reader checks
// every offset and size against the block it is given.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace param_block {

constexpr uint32_t kTotalSize = 593;
constexpr uint32_t kHeaderSize = 40;
constexpr uint32_t kIndexSize = 32;
constexpr uint32_t kSlotSize = 260;
constexpr uint32_t kEntryCount = 2;
constexpr uint32_t kFlagAreaSize = 1;
constexpr uint32_t kIndexEntrySize = 16;
constexpr uint32_t kFlagOffset = kHeaderSize + kIndexSize;
static_assert(kFlagOffset == 72);
static_assert(kFlagOffset + kFlagAreaSize + kEntryCount * kSlotSize == kTotalSize);

constexpr uint32_t kTypeJobId = 10;
constexpr uint32_t kTypeOxm = 11;

constexpr BYTE kFlagJobStart = 2;
constexpr BYTE kFlagFileOutput = 7;
constexpr BYTE kFlagStatusPopup = 8;

constexpr uint32_t SlotOffset(uint32_t slot) {
    return kFlagOffset + kFlagAreaSize + slot * kSlotSize;
}
static_assert(SlotOffset(0) == 73 && SlotOffset(1) == 333);

using Block = std::array<BYTE, kTotalSize>;

inline void put32(BYTE* at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        at[i] = BYTE(v >> (8 * i));
}

inline uint32_t get32(const BYTE* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// Writes a text into entry i: refused (index entry left zero) when the text with its terminator does
// not fit the slot or the entry lies outside the index.
inline bool AddEntry(Block& block, uint32_t i, uint32_t type, const WCHAR* text) {
    if (!text)
        text = u"";
    size_t length = 0;
    while (text[length])
        ++length;
    const size_t bytes = (length + 1) * sizeof(WCHAR);
    if (bytes > kSlotSize || (i + 1) * kIndexEntrySize > kIndexSize)
        return false;
    BYTE* index = block.data() + kHeaderSize + i * kIndexEntrySize;
    put32(index, SlotOffset(i));
    put32(index + 4, uint32_t(bytes));
    put32(index + 8, type);
    std::memcpy(block.data() + SlotOffset(i), text, bytes);
    return true;
}

// Flag byte, slot 0 the job ID, slot 1 the OXM text.
inline Block Build(BYTE flag, const WCHAR* job, const WCHAR* oxm) {
    Block block{};
    put32(block.data(), kTotalSize);
    put32(block.data() + 4, kHeaderSize);
    put32(block.data() + 8, kIndexSize);
    put32(block.data() + 12, kSlotSize);
    put32(block.data() + 16, kEntryCount);
    put32(block.data() + 20, kFlagAreaSize);
    block[kFlagOffset] = flag;
    AddEntry(block, 0, kTypeJobId, job);
    AddEntry(block, 1, kTypeOxm, oxm);
    return block;
}

struct Entry {
    uint32_t type = 0;
    std::u16string text;
};

// The reader trusts nothing of the block: its header sizes, the index and every entry are checked
// against the bytes actually given.
struct Reader {
    const BYTE* data;
    size_t size;

    bool Valid() const {
        if (!data || size < kHeaderSize)
            return false;
        const uint64_t total = get32(data), header = get32(data + 4), index = get32(data + 8),
                       flags = get32(data + 20);
        return total <= size && header >= kHeaderSize && header + index + flags <= total;
    }
    std::optional<BYTE> Flag() const {
        if (!Valid())
            return std::nullopt;
        const uint64_t at = uint64_t(get32(data + 4)) + get32(data + 8);
        if (get32(data + 20) < 1 || at >= get32(data))
            return std::nullopt;
        return data[at];
    }
    std::optional<Entry> At(uint32_t i) const {
        if (!Valid())
            return std::nullopt;
        const uint64_t total = get32(data), header = get32(data + 4), index = get32(data + 8),
                       count = get32(data + 16);
        const uint64_t entryAt = header + uint64_t(i) * kIndexEntrySize;
        if (i >= count || entryAt + kIndexEntrySize > header + index)
            return std::nullopt;
        const uint64_t offset = get32(data + entryAt), bytes = get32(data + entryAt + 4);
        if (bytes == 0 || bytes % 2 != 0 || offset + bytes > total)
            return std::nullopt;
        Entry e;
        e.type = get32(data + entryAt + 8);
        for (uint64_t b = 0; b + 1 < bytes; b += 2) {
            const char16_t c = char16_t(data[offset + b] | data[offset + b + 1] << 8);
            if (c == 0)
                break;
            e.text.push_back(c);
        }
        return e;
    }
};

} // namespace param_block
