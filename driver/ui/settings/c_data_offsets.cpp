// The model identity and the two offset tables of the common picture resources, and the lookups the
// media rules make in them.
#include "c_data.h"

#include "config/safe_string.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kIdentityId = 5230, kTableAId = 5231, kTableBId = 5232;
constexpr WORD kCommonResourcesKey = 55; // UIRESModuleCommon64
// Room for 1024 words; a longer resource is cut there, and a record that crosses the cut ends the
// reading.
constexpr size_t kTableBytes = 2048;
// An entry in memory has fixed places: header in words 0 to 6, first list in 7 to 16, second list
// in 17 to 26. In the resource the two lists are packed to their real length.
constexpr int kHeaderWords = 7, kMaxValues = 10;

// The bytes of an RCDATA resource of a module loaded as data, at most `limit`.
size_t resourceBytes(HMODULE module, int id, uint8_t* out, size_t limit) {
    // Returns 0 when the resource is missing or cannot be loaded. The bytes are copied because the
    // resource memory belongs to the module and goes away with its FreeLibrary.
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10));
    if (found == nullptr)
        return 0;
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr)
        return 0;
    const size_t n = std::min<size_t>(SizeofResource(module, found), limit);
    std::memcpy(out, data, n);
    return n;
}

// Reads a little-endian signed word byte by byte, so the address needs no alignment: 68 01 gives
// 360, FF FF gives -1.
int16_t word(const uint8_t* p) {
    return static_cast<int16_t>(p[0] | p[1] << 8);
}

} // namespace

// The caller must free the module. It is mapped as data only, so none of its code runs.
HMODULE CData::loadCommonResources() {
    WCHAR path[260] = {};
    if (!Flnx().GetModuleName(printer_, path, 260, kCommonResourcesKey))
        return nullptr;
    return LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

int CData::LoadModelIdentity() {
    identity_ = ModelIdentity{};
    HMODULE module = loadCommonResources();
    if (module == nullptr)
        return 0;
    const int result = loadModelIdentity(module);
    FreeLibrary(module);
    return result;
}

// Characters 0 to 3 are the tag, 4 to 10 the name and 11 to 18 the date; four words follow from
// byte 19. Parts that the resource is too short for keep their former content, which is why both
// callers clear identity_ first.
int CData::loadModelIdentity(HMODULE module) {
    uint8_t bytes[64] = {};
    const size_t n = resourceBytes(module, kIdentityId, bytes, sizeof bytes - 1);
    if (n == 0)
        return 0;
    char text[64] = {};
    // At most 63 bytes are copied, so the last one stays zero and ends the text.
    std::memcpy(text, bytes, std::min<size_t>(n, sizeof text - 1));
    WCHAR* wide = AnsiToWideAlloc(text);
    if (wide == nullptr)
        return 0;
    SafeStrNCopyW(identity_.tag, 5, wide, 4);
    const size_t length = SafeStrLenW(wide, 64);
    if (length > 4)
        SafeStrNCopyW(identity_.name, 8, wide + 4, 7);
    if (length > 11)
        SafeStrNCopyW(identity_.date, 9, wide + 11, 8);
    GlobalFree(wide);
    for (int i = 0; i < 4; ++i)
        if (n >= size_t{21} + 2 * i)
            identity_.values[i] = static_cast<WORD>(word(bytes + 19 + 2 * i));
    return 1;
}

// A record counts only when all its 7 + 2n words lie in the resource; a record with more than 10 values
// a list is passed over, and records past the capacity are not kept.
int CData::loadOffsetTable(HMODULE module, int id, OffsetTable& table, WORD cleared, bool maxima) {
    // Only this many values of each list are zeroed, at most 10. The number comes from identity_,
    // so the identity has to be loaded before the tables.
    const int keep = std::min<int>(cleared, kMaxValues);
    for (OffsetEntry& e : table.entries) {
        std::fill(e.words, e.words + kHeaderWords, int16_t{0});
        std::fill(e.words + kHeaderWords, e.words + kHeaderWords + keep, int16_t{0});
        std::fill(e.words + kHeaderWords + kMaxValues, e.words + kHeaderWords + kMaxValues + keep,
                  int16_t{0});
    }
    // Emptied before the resource is looked for, so a missing resource leaves a table in which the
    // searches find nothing.
    table.count = 0;
    if (maxima)
        std::fill(std::begin(maxLevel_), std::end(maxLevel_), int16_t{0});
    uint8_t bytes[kTableBytes] = {};
    const size_t size = resourceBytes(module, id, bytes, sizeof bytes);
    if (size == 0)
        return 0;
    const size_t words = size / 2;
    size_t at = 0;
    while (at + kHeaderWords <= words) {
        const int n = word(bytes + 2 * (at + 5));
        // A negative count or a record that runs over the end stops the reading; the records
        // before it stay and the result is still 1.
        if (n < 0 || at + kHeaderWords + 2 * size_t(n) > words)
            break;
        if (n <= kMaxValues && table.count < OffsetTable::kCapacity) {
            OffsetEntry& e = table.entries[table.count++];
            for (int w = 0; w < kHeaderWords; ++w)
                e.words[w] = word(bytes + 2 * (at + w));
            // With n = 3 the resource holds the lists in words 7 to 9 and 10 to 12 of the record;
            // they go to words 7 to 9 and 17 to 19 of the entry.
            for (int v = 0; v < n; ++v) {
                e.words[kHeaderWords + v] = word(bytes + 2 * (at + kHeaderWords + v));
                e.words[kHeaderWords + kMaxValues + v] = word(bytes + 2 * (at + kHeaderWords + n + v));
            }
            if (maxima) {
                const int x = e.words[1], y = e.words[2];
                // 360 x 180 and 360 x 360 have a maximum of their own, and all other resolutions
                // share the third. levelMaximum must choose the slot in the same way. Only records
                // that are kept raise a maximum.
                int16_t& m = maxLevel_[x == 360 && y == 180 ? 0 : x == 360 && y == 360 ? 1 : 2];
                m = std::max(m, e.words[3]);
            }
        }
        // Steps over skipped records too: n = 3 moves on by 13 words.
        at += kHeaderWords + 2 * size_t(n);
    }
    return 1;
}

int CData::LoadOffsetTables() {
    HMODULE module = loadCommonResources();
    if (module == nullptr) {
        tableA_.count = tableB_.count = 0;
        return 0;
    }
    const int result = loadOffsetTables(module);
    FreeLibrary(module);
    return result;
}

int CData::loadOffsetTables(HMODULE module) {
    // The values 1 and 3 of the identity say how much of the lists to clear. Table B is read only
    // when table A was.
    return loadOffsetTable(module, kTableAId, tableA_, identity_.values[1], true) &&
           loadOffsetTable(module, kTableBId, tableB_, identity_.values[3], false);
}

// The construction reads the identity and both tables from one load of the module.
void CData::loadPictureResources() {
    identity_ = ModelIdentity{};
    tableA_.count = tableB_.count = 0;
    HMODULE module = loadCommonResources();
    if (module == nullptr)
        return;
    // The identity comes first because the table loading reads its values.
    loadModelIdentity(module);
    loadOffsetTables(module);
    FreeLibrary(module);
}

int CData::levelMaximum(int x, int y) const {
    return maxLevel_[x == 360 && y == 180 ? 0 : x == 360 && y == 360 ? 1 : 2];
}

int CData::GetCustomOffsetFromTable(int x, int y, int mediaTypeId) {
    for (WORD i = 0; i < tableA_.count; ++i) {
        const int16_t* w = tableA_.entries[i].words;
        if (w[0] == mediaTypeId && w[1] == x && w[2] == y)
            return 4 * (w[3] - levelMaximum(x, y)) + 16;
    }
    return 0;
}

namespace {

// The first matching entry wins and its word 6 is the answer; without a match out is left as it
// was.
int findEntry(const OffsetTable& table, int mediaTypeId, int x, int y, int* out) {
    for (WORD i = 0; i < table.count; ++i) {
        const int16_t* w = table.entries[i].words;
        if (w[0] == mediaTypeId && w[1] == x && w[2] == y) {
            if (out != nullptr)
                *out = w[6];
            return 1;
        }
    }
    return 0;
}

} // namespace

int CData::FindOffsetEntryA(int mediaTypeId, int x, int y, int* out) {
    return findEntry(tableA_, mediaTypeId, x, y, out);
}

int CData::FindOffsetEntryB(int mediaTypeId, int x, int y, int* out) {
    return findEntry(tableB_, mediaTypeId, x, y, out);
}

int CData::GetOffsetFromTableA(int code, int* mediaTypeId) {
    const int x = m_pDevMode->pvPair9816[0], y = m_pDevMode->pvPair9816[1];
    // Code 6 splits into q = 1 and r = 2: one level below the maximum, word 18. Division truncates
    // toward zero, so code -3 gives q = 0 and r = -3, the maximum level and word 23.
    const int q = code / 4, r = code % 4;
    const int level = levelMaximum(x, y) - q;
    const int media = m_pDevMode->pvMediaTypeId;
    // Word 20 - r of an entry: r runs -3..3, so words 17..23 all lie in the entry.
    for (int pass = 0; pass < 2; ++pass)
        for (WORD i = 0; i < tableA_.count; ++i) {
            const int16_t* w = tableA_.entries[i].words;
            // The first pass takes only the media type of the DEVMODE, the second also entries
            // whose word 4 is 1. An exact match thus wins even when it stands later in the table.
            const bool mediaMatches = w[0] == media || (pass == 1 && w[4] == 1);
            if (mediaMatches && w[1] == x && w[2] == y && w[3] == level) {
                // Reports the entry's own media type, which in the second pass can differ from the
                // one in the DEVMODE.
                if (mediaTypeId != nullptr)
                    *mediaTypeId = w[0];
                return w[20 - r];
            }
        }
    if (mediaTypeId != nullptr)
        *mediaTypeId = 0;
    return 0;
}

int CData::LookupOffsetTableB(int mediaTypeId, int x, int y, int value, int* offset) {
    for (WORD i = 0; i < tableB_.count; ++i) {
        const int16_t* w = tableB_.entries[i].words;
        if (w[0] != mediaTypeId || w[1] != x || w[2] != y)
            continue;
        // Word 5 is the length of the lists. A value found at place v of the first list has its
        // offset at place v of the second. If the value is not in this entry, later entries with
        // the same key are still tried.
        const int n = std::min<int>(w[5], kMaxValues);
        for (int v = 0; v < n; ++v)
            if (w[kHeaderWords + v] == value) {
                if (offset != nullptr)
                    *offset = w[kHeaderWords + kMaxValues + v];
                return 1;
            }
    }
    return 0;
}

int CData::GetTableBOffsetForValue(int value) {
    // A missing entry and a stored offset of 0 both come back as 0; a caller that must tell them
    // apart needs LookupOffsetTableB.
    int offset = 0;
    return LookupOffsetTableB(m_pDevMode->pvMediaTypeId, m_pDevMode->pvPair9816[0], m_pDevMode->pvPair9816[1],
                              value, &offset)
               ? offset
               : 0;
}
