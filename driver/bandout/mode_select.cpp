/*
 * Evaluates print-mode decision tables held as 16-bit words in resources. ResolveChain walks
 * linked nodes: a node with item 0 brings in the first matching row of a row table, another node
 * adds one pair, and values of both sorts go through resolve, which follows lookup tables. The
 * selector must hold its keys before the walk, since an unset key compares as -1. Pairs added
 * before a failure stay in the list, so a refused chain can leave it partly filled.
 */
#include "mode_select.h"

#include <algorithm>

namespace bandout {

namespace {

constexpr int16_t kMissing = -2;
// Lookups may name further lookups; a cycle in broken data must not hang the job start.
constexpr int kMaxLookupDepth = 16;
constexpr int kMaxNodes = 4096;

// Little-endian words; an odd last byte is not counted. Indexing is unchecked, so readers compare
// with size() first.
struct Words {
    std::span<const uint8_t> bytes;
    size_t size() const { return bytes.size() / 2; }
    int16_t operator[](size_t i) const {
        return static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
};

int16_t resolve(const ModeResourceFinder& find, const ModeSelector& sel, int16_t value, int depth) {
    if (!NamesLookupTable(value))
        return value;
    if (depth >= kMaxLookupDepth)
        return kMissing;
    Words w{find(static_cast<uint16_t>(value))};
    if (w.size() < 2)
        return kMissing;
    const int16_t fallback = w[0];
    const int dims = w[1];
    if (dims != 1 && dims != 2)
        return -1;
    // After the fallback and the dimension count come key, n and n listed values for each
    // dimension, then the cells. With words 7, 1, 5, 3, 10, 20, 30, 100, 200, 300 and key 5 set to
    // 20, the index is 1, the cells start at word 7 and the answer is 200.
    size_t at = 2;
    int index[2] = {0, 0};
    int extent[2] = {0, 0};
    bool listed = true;
    for (int d = 0; d < dims; ++d) {
        if (at + 2 > w.size())
            return kMissing;
        const int16_t key = w[at];
        const int n = w[at + 1];
        at += 2;
        if (n < 0 || at + static_cast<size_t>(n) > w.size())
            return kMissing;
        extent[d] = n;
        const int16_t want = sel.Get(key);
        int found = -1;
        for (int i = 0; i < n && found < 0; ++i)
            if (w[at + i] == want)
                found = i;
        // Goes on after an unlisted key, so that the remaining dimensions and the cells are still
        // checked and a truncated table answers kMissing rather than its fallback.
        if (found < 0)
            listed = false;
        index[d] = found;
        at += n;
    }
    const size_t count =
        dims == 1 ? static_cast<size_t>(extent[0]) : static_cast<size_t>(extent[0]) * extent[1];
    if (at + count > w.size())
        return kMissing;
    if (!listed)
        return fallback;
    // The first dimension runs fastest: with an extent of 3, index (1, 1) is cell 4. The cell may
    // name another table, hence the recursion.
    const size_t pos = dims == 1 ? index[0] : index[0] + static_cast<size_t>(extent[0]) * index[1];
    return resolve(find, sel, w[at + pos], depth + 1);
}

// The pairs of the first matching row. False only for a malformed table; a missing table, no
// matching row or a missing lookup of the row add nothing.
bool addRowTable(const ModeResourceFinder& find, const ModeSelector& sel, int id, ModeItemList& items) {
    Words w{find(id)};
    if (w.bytes.empty())
        return true;
    if (w.size() < 5)
        return false;
    const int rows = w[2], keys = w[3], values = w[4];
    if (rows < 0 || keys < 0 || values < 0)
        return false;
    const size_t width = static_cast<size_t>(keys) + values;
    if (5 + width + static_cast<size_t>(rows) * width > w.size())
        return false;
    // The key ids and item ids follow the five-word head, so with 2 keys and 3 values the rows
    // start at word 10 and row 1 at word 15.
    const size_t first = 5 + width;
    for (int r = 0; r < rows; ++r) {
        const size_t row = first + r * width;
        bool match = true;
        for (int k = 0; k < keys && match; ++k) {
            // A cell of -1 matches whatever the selector holds.
            const int16_t v = w[row + k];
            match = v == -1 || v == sel.Get(w[5 + k]);
        }
        if (!match)
            continue;
        // Collected first, so that a missing lookup drops the whole row instead of adding half of
        // it; later rows are not tried then.
        std::vector<std::pair<int16_t, int16_t>> pairs;
        for (int v = 0; v < values; ++v) {
            const int16_t value = resolve(find, sel, w[row + keys + v], 0);
            if (value == kMissing)
                return true;
            pairs.emplace_back(w[5 + keys + v], value);
        }
        for (const auto& [item, value] : pairs)
            if (!items.Add(item, value))
                return false;
        return true;
    }
    return true;
}

} // namespace

void ModeSelector::Set(int key, int16_t value) {
    for (auto& [k, v] : values_)
        if (k == key) {
            v = value;
            return;
        }
    values_.emplace_back(key, value);
}

int16_t ModeSelector::Get(int key) const {
    for (const auto& [k, v] : values_)
        if (k == key)
            return v;
    return -1;
}

bool ModeItemList::Add(int16_t item, int16_t value) {
    if (count_ + 1 >= kCapacity)
        return false;
    pairs_[count_++] = {item, value};
    return true;
}

// The first pair of an item wins on duplicates, which Add does not look for. A stored -1 reads
// like an absent item.
int16_t ModeItemList::Find(int16_t item) const {
    for (int i = 0; i < count_; ++i)
        if (pairs_[i].first == item)
            return pairs_[i].second;
    return -1;
}

int16_t ResolveLookupValue(const ModeResourceFinder& find, const ModeSelector& selector, int16_t value) {
    return resolve(find, selector, value, 0);
}

bool ResolveChain(const ModeResourceFinder& find, const ModeSelector& selector, int head,
                  ModeItemList& items) {
    int node = head;
    // The visit limit ends a chain whose nodes link back to each other. A head of -1 is an empty
    // chain and succeeds.
    for (int visited = 0; node != -1; ++visited) {
        if (visited >= kMaxNodes)
            return false;
        Words w{find(node)};
        if (w.size() < 3)
            return false;
        const int16_t item = w[0], value = w[1];
        if (item == 0) {
            if (!NamesLookupTable(value) || !addRowTable(find, selector, static_cast<uint16_t>(value), items))
                return false;
        } else {
            const int16_t resolved = resolve(find, selector, value, 0);
            if (resolved == kMissing || !items.Add(item, resolved))
                return false;
        }
        node = w[2];
    }
    return true;
}

} // namespace bandout
