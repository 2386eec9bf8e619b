// Reader of the type-3000 print-mode decision tables: chains of nodes, row tables and lookup tables.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace bandout {

// Answers the bytes of a type-3000 resource, or an empty span when no data module holds it.
using ModeResourceFinder = std::function<std::span<const uint8_t>(int id)>;

// The values compared by key id; a key never set reads as -1.
class ModeSelector {
public:
    void Set(int key, int16_t value);
    int16_t Get(int key) const;

private:
    std::vector<std::pair<int, int16_t>> values_;
};

// Up to 99 (item, value) pairs; the hundredth refuses the chain that brings it.
class ModeItemList {
public:
    static constexpr int kCapacity = 100;
    bool Add(int16_t item, int16_t value);
    int16_t Find(int16_t item) const;
    int Count() const { return count_; }
    std::pair<int16_t, int16_t> At(int i) const { return pairs_[i]; }

private:
    std::pair<int16_t, int16_t> pairs_[kCapacity] = {};
    int count_ = 0;
};

// Answers the value a lookup table gives for the selector: the default when a key value is not
// listed, 65534 (-2) when the table (or a table it names) is missing or malformed.
int16_t ResolveLookupValue(const ModeResourceFinder& find, const ModeSelector& selector, int16_t value);

// True when `value` names a lookup table rather than standing for itself.
constexpr bool NamesLookupTable(int16_t value) {
    const auto u = static_cast<uint16_t>(value);
    return u > 20000 && u != 65535;
}

// Walks the chain from node `head` and adds its pairs to `items`. False when the chain is refused:
// a missing node, a missing lookup table of an item node, a bad row-table reference, 100 pairs.
bool ResolveChain(const ModeResourceFinder& find, const ModeSelector& selector, int head,
                  ModeItemList& items);

} // namespace bandout
