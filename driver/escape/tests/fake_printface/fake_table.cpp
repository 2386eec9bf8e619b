#include "fake_table.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace escfake {

namespace {

void (*gNote)(const std::string&) = nullptr;

void note(const std::string& line) {
    if (gNote)
        gNote(line);
}

// What one slot of one table handed out last: records and the texts they point to.
struct Holding {
    // The records hold raw pointers into texts, so the two must live and die together. The outer
    // vector of texts may grow while records are being filled: moving an inner vector keeps its
    // heap block, so pointers already written stay good.
    std::vector<uint8_t> records;
    std::vector<std::vector<uint8_t>> texts;
};
// The key is slot * 2, plus 1 for wide text, so slot 2 owns keys 4 and 5 and the two forms do not
// free each other's records.
std::map<int, Holding>& holdings() {
    static std::map<int, Holding> h;
    return h;
}
// A new holding for the slot; the previous one is freed.
Holding& renew(int slot, bool wide) {
    Holding& h = holdings()[slot * 2 + (wide ? 1 : 0)];
    // This ends the life of every pointer the slot handed out before. The slots come here only
    // after enter answered 0, so a refused call leaves the previous records in place.
    h = Holding{};
    return h;
}

// Widens byte by byte, which is correct UTF-16 only for ASCII: "VK" becomes 56 00 4B 00 and two
// zero bytes. The terminator is added even to an empty string, so a kept text has a real address.
template <bool W> std::vector<uint8_t> encoded(const std::string& s) {
    std::vector<uint8_t> out;
    for (char c : s) {
        out.push_back(uint8_t(c));
        if (W)
            out.push_back(0);
    }
    out.insert(out.end(), W ? 2 : 1, 0);
    return out;
}
template <bool W> void* keepText(Holding& h, const std::string& s) {
    h.texts.push_back(encoded<W>(s));
    return h.texts.back().data();
}
// Writes into the caller's memory without knowing its size, so the caller must have room for the
// text and its terminator. A null pointer skips the text.
template <bool W> void writeText(void* buffer, const std::string& s) {
    if (!buffer)
        return;
    const std::vector<uint8_t> bytes = encoded<W>(s);
    std::memcpy(buffer, bytes.data(), bytes.size());
}

template <typename T> void put(void* record, size_t at, T v) {
    std::memcpy(static_cast<uint8_t*>(record) + at, &v, sizeof v);
}
template <typename T> T get(const void* record, size_t at) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(record) + at, sizeof v);
    return v;
}

std::string tableName(bool wide) {
    return wide ? "W" : "A";
}
// Logs the call and gives the scripted answer; 5 for a null context, as Printface's slots do.
int32_t enter(int slot, bool wide, void* context, const std::string& args = {}) {
    // Logged before the context is checked, so a refused call appears too. Wide slot 1 with kind 3
    // and sub 2 logs "slot1W 3 2".
    note("slot" + std::to_string(slot) + tableName(wide) + (args.empty() ? "" : " " + args));
    if (!context)
        return 5;
    return Script().answer[wide ? 1 : 0][slot];
}

// The record has its text pointer at 0 and four numbers from byte 8, which for kind 3 are 30 to
// 33. They are computed unsigned so that an extreme kind wraps instead of overflowing.
template <bool W> int32_t textItem(void** item, void* context, int32_t kind, int32_t sub) {
    if (item)
        *item = nullptr;
    if (int32_t r = enter(1, W, context, std::to_string(kind) + " " + std::to_string(sub)))
        return r;
    Holding& h = renew(1, W);
    h.records.assign(1040, 0);
    put(h.records.data(), 0, keepText<W>(h, "item " + std::to_string(kind) + "." + std::to_string(sub)));
    for (int k = 0; k < 4; ++k)
        put<int32_t>(h.records.data(), 8 + 4 * k, int32_t(uint32_t(kind) * 10u + uint32_t(k)));
    *item = h.records.data();
    return 0;
}

// Both outputs are cleared before the answer is known, so a refused call reads as an empty list.
// With the default script, entry 1 has the text "entry 1" and the numbers 10 to 13. The script's
// count may be 0 but not negative, because it becomes an unsigned size.
template <bool W> int32_t textList(void** list, int32_t* count, void* context, int32_t kind, uint32_t value) {
    *list = nullptr;
    *count = 0;
    if (int32_t r = enter(2, W, context, std::to_string(kind) + " " + std::to_string(value)))
        return r;
    Holding& h = renew(2, W);
    const int32_t n = Script().count;
    h.records.assign(size_t(n) * 1040, 0);
    for (int32_t i = 0; i < n; ++i) {
        uint8_t* e = h.records.data() + size_t(i) * 1040;
        put(e, 0, keepText<W>(h, Script().text + " " + std::to_string(i)));
        for (int k = 0; k < 4; ++k)
            put<int32_t>(e, 8 + 4 * k, i * 10 + k);
    }
    *list = h.records.data();
    *count = n;
    return 0;
}

// Serves slots 5 and 25, and the Slot parameter gives each its own log name, answer and holding.
// For value 3 the records are numbered 300, 301 and so on.
template <int Slot, bool W> int32_t pairList(void** list, int32_t* count, void* context, int32_t value) {
    *list = nullptr;
    *count = 0;
    if (int32_t r = enter(Slot, W, context, std::to_string(value)))
        return r;
    Holding& h = renew(Slot, W);
    const int32_t n = Script().count;
    h.records.assign(size_t(n) * 1048, 0);
    for (int32_t i = 0; i < n; ++i) {
        uint8_t* e = h.records.data() + size_t(i) * 1048;
        put<int32_t>(e, 0, int32_t(uint32_t(value) * 100u + uint32_t(i)));
        put(e, 8, keepText<W>(h, Script().text + " " + std::to_string(i)));
        put(e, 16, keepText<W>(h, "text " + std::to_string(i)));
    }
    *list = h.records.data();
    *count = n;
    return 0;
}

// Slots 4 and 24: the element array stays the module's until the next call.
template <int Slot> int32_t choiceList(void* record, void* context) {
    // The same function sits in both tables, and false makes it log "A", take its answer from the
    // ANSI row and use one holding for both. An answer for wide slot 4 therefore has to be set in
    // answer[0][4].
    if (int32_t r = enter(Slot, false, context))
        return r;
    Holding& h = renew(Slot, false);
    const int32_t n = Script().count;
    // Room for one element is made even when the script asks for none, so the pointer in the
    // record is not null beside a count of 0.
    h.records.assign(size_t(std::max(n, 1)) * 1032, 0);
    for (int32_t i = 0; i < n; ++i) {
        uint8_t* e = h.records.data() + size_t(i) * 1032;
        put<int32_t>(e, 0, i == 0);
        put<int32_t>(e, 4, 10 + i);
        put<int32_t>(e, 8, -i);
    }
    put<int32_t>(record, 0, 1);
    put<int32_t>(record, 4, n);
    put(record, 8, h.records.data());
    return 0;
}

template <int Slot> int32_t value(void* context, int32_t v) {
    return enter(Slot, false, context, std::to_string(v));
}

// Characters are cut to their low byte for the log, and a null name logs as empty. The pair is
// read before the context is checked, so it must hold two numbers even in a call that is refused.
template <int Slot, bool W, typename Char>
int32_t addNamed(void* context, const Char* name, int32_t* pair, int32_t* result, int32_t v) {
    std::string text;
    for (const Char* c = name; c && *c; ++c)
        text.push_back(char(*c));
    if (int32_t r = enter(Slot, W, context,
                          text + " " + std::to_string(pair[0]) + " " + std::to_string(pair[1]) + " " +
                              std::to_string(v)))
        return r;
    *result = 768;
    return 0;
}
template <bool W, typename Char>
int32_t addNamed2(void* context, const Char* first, const Char* second, int32_t* result, int32_t v) {
    std::string text;
    for (const Char* c = first; *c; ++c)
        text.push_back(char(*c));
    text.push_back('/');
    for (const Char* c = second; *c; ++c)
        text.push_back(char(*c));
    if (int32_t r = enter(27, W, context, text + " " + std::to_string(v)))
        return r;
    *result = 769;
    return 0;
}

template <bool W> int32_t fixedItem(void* context, int32_t kind, void* entry) {
    return enter(9, W, context, std::to_string(kind) + " " + std::to_string(get<int32_t>(entry, 0)));
}
// The entry is read while the log text is built, before enter looks at the context, so it must be
// valid in every call.
template <bool W> int32_t setItem(int32_t id, void* entry, void* context) {
    return enter(10, W, context,
                 std::to_string(id) + " " + std::to_string(get<int32_t>(entry, 0)) + " " +
                     std::to_string(get<int16_t>(entry, 20)));
}
// Distinct values make a misplaced field visible, and the -1 at 4 and 16-bit -2 at 20 make a lost
// sign visible. The caller's entry needs 32 bytes in the ANSI form and 60 in the wide one, whose
// tail gets a nonzero pattern.
template <bool W> int32_t getItem(int32_t id, void* entry, void* context) {
    if (int32_t r = enter(11, W, context, std::to_string(id)))
        return r;
    put<int32_t>(entry, 0, id);
    put<int32_t>(entry, 4, -1);
    put<int32_t>(entry, 8, 2);
    put<int32_t>(entry, 12, 3);
    put<int32_t>(entry, 16, 4);
    put<int16_t>(entry, 20, -2);
    put<int16_t>(entry, 22, 7);
    put<int32_t>(entry, 24, 8);
    put<int32_t>(entry, 28, 9);
    if (W)
        std::memset(static_cast<uint8_t*>(entry) + 32, 0xEE, 28);
    return 0;
}

template <bool W> int32_t range(int32_t id, void* header, void** entries, void* context) {
    if (int32_t r = enter(12, W, context, std::to_string(id)))
        return r;
    // Seven numbers fill the ANSI entry; the wide one has 20 more bytes, which stay zero. A reader
    // with the wrong stride goes astray at the second entry, which should read 10 to 16.
    const size_t stride = W ? 48 : 28;
    Holding& h = renew(12, W);
    const int32_t n = Script().count;
    h.records.assign(size_t(std::max(n, 1)) * stride, 0);
    for (int32_t i = 0; i < n; ++i)
        for (int k = 0; k < 7; ++k)
            put<int32_t>(h.records.data() + size_t(i) * stride, 4 * k, i * 10 + k);
    put<int32_t>(header, 0, id);
    put<int32_t>(header, 4, n);
    put<int16_t>(header, 8, 1);
    put<int16_t>(header, 10, -2);
    put<int32_t>(header, 12, 3);
    put<int32_t>(header, 16, 4);
    *entries = h.records.data();
    return 0;
}

template <bool W, typename Char> int32_t entryList(const Char* name, void* context, void* record) {
    std::string text;
    for (const Char* c = name; *c; ++c)
        text.push_back(char(*c));
    if (int32_t r = enter(13, W, context, text))
        return r;
    Holding& h = renew(13, W);
    const int32_t n = Script().count;
    h.records.assign(size_t(std::max(n, 1)) * 1080, 0);
    for (int32_t i = 0; i < n; ++i) {
        uint8_t* e = h.records.data() + size_t(i) * 1080;
        put(e, 0, keepText<W>(h, Script().text + " " + std::to_string(i)));
        // The first group counts down from 65535, so reading it as signed would give -1; the
        // second counts up from 0. They take bytes 8 to 23 and 28 to 43, on either side of the -1
        // at 24.
        for (int k = 0; k < 8; ++k) {
            put<uint16_t>(e, 8 + 2 * k, uint16_t(0xFFFF - k));
            put<uint16_t>(e, 28 + 2 * k, uint16_t(k));
        }
        put<int32_t>(e, 24, -1);
        put<int32_t>(e, 44, i);
        put<int32_t>(e, 48, -i);
    }
    put<int64_t>(record, 0, 0x0102030405060708);
    put<int32_t>(record, 8, n);
    put(record, 16, h.records.data());
    return 0;
}

template <bool W> int32_t setEntryList(void* context, void* record) {
    const int32_t n = get<int32_t>(record, 8);
    const uint8_t* entries = get<uint8_t*>(record, 16);
    // The field is unsigned, so a real value cannot be confused with the -1 for "no entry". Slot
    // 13's own list handed back unchanged logs 65535.
    const int32_t a0 = n > 0 && entries ? get<uint16_t>(entries, 8) : -1;
    return enter(14, W, context, std::to_string(n) + " " + std::to_string(a0));
}

template <bool W, typename Char>
int32_t setChoiceList(const Char* name, void* context, void* record, int32_t v) {
    std::string text;
    for (const Char* c = name; *c; ++c)
        text.push_back(char(*c));
    const int32_t n = get<int32_t>(record, 4);
    const uint8_t* elements = get<uint8_t*>(record, 8);
    const int32_t first = n > 0 && elements ? get<int32_t>(elements, 4) : -1;
    return enter(15, W, context,
                 text + " " + std::to_string(n) + " " + std::to_string(first) + " " + std::to_string(v));
}

template <bool W> int32_t statusSpec(void* record, void* context) {
    // The number at 12 has to be logged first, because the same field is overwritten with a result
    // below.
    if (int32_t r = enter(16, W, context, std::to_string(get<int32_t>(record, 12))))
        return r;
    put<int32_t>(record, 0, 3);
    put<int32_t>(record, 4, Script().count);
    put<int32_t>(record, 8, 1);
    put<int32_t>(record, 12, W ? 260 : 520);
    put<int32_t>(record, 16, 10);
    writeText<W>(get<void*>(record, 24), "VK");
    writeText<W>(get<void*>(record, 32), "VK-R2200 label printer");
    return 0;
}

template <bool W, typename Char>
int32_t inkName(int32_t a, int32_t b, Char* buffer, int32_t* length, void* context) {
    if (int32_t r = enter(17, W, context,
                          std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(*length) +
                              (buffer ? " buffer" : " size")))
        return r;
    const std::string name = "Cyan";
    if (buffer) {
        // Room is in characters and includes the terminator: 3 gives "Cy" and a zero, while 0 or
        // less writes nothing. The length handed back ignores the room and is 50 in the wide form
        // and 100 in the ANSI form.
        const size_t room = size_t(std::max(*length, 0));
        const size_t n = std::min(name.size(), room ? room - 1 : 0);
        for (size_t i = 0; i < n; ++i)
            buffer[i] = Char(name[i]);
        if (room)
            buffer[n] = 0;
    }
    *length = int32_t(name.size() + 1) * (W ? 1 : 2) * 10;
    return 0;
}

// The ink items: text, v0 = -1 (a byte count), v1 = -1, then i.
template <bool W> void inkItem(uint8_t* item, int32_t i, bool second) {
    writeText<W>(get<void*>(item, 0), "ink " + std::to_string(i));
    put<int32_t>(item, 8, -1);
    put<int32_t>(item, 12, -1);
    for (int k = 2; k < 8; ++k)
        put<int32_t>(item, 8 + 4 * k, i * 10 + k);
    // Slot 20 passes false, so the pointer at 40 is not followed there; slots 18 and 21 do follow
    // it.
    if (second)
        writeText<W>(get<void*>(item, 40), "second " + std::to_string(i));
}

// Like Printface's, slot 18 fills as many items as the printer has inks, whatever the caller's room.
template <bool W> int32_t staticInk(void* items, void* context) {
    if (int32_t r = enter(18, W, context))
        return r;
    for (int32_t i = 0; i < Script().count; ++i)
        inkItem<W>(static_cast<uint8_t*>(items) + size_t(i) * 1072, i, true);
    return 0;
}

int32_t timer(int32_t* first, int32_t* second, void* context, int32_t extra) {
    if (int32_t r = enter(19, false, context, std::to_string(extra)))
        return r;
    *first = Script().timer[0];
    *second = Script().timer[1];
    return 0;
}

template <bool W> int32_t inkStatus(void* record, void* context) {
    if (int32_t r = enter(20, W, context))
        return r;
    put<int32_t>(record, 0, 4);
    const int32_t items = std::min(get<int32_t>(record, 4), Script().count);
    auto* entries = get<uint8_t*>(record, 8);
    for (int32_t i = 0; entries && i < items; ++i)
        inkItem<W>(entries + size_t(i) * 1072, i, false);
    const int32_t pairs = std::min(get<int32_t>(record, 16), Script().count);
    auto* pairArray = get<uint8_t*>(record, 24);
    for (int32_t i = 0; pairArray && i < pairs; ++i) {
        put<int32_t>(pairArray + size_t(i) * 1032, 0, i);
        put<int32_t>(pairArray + size_t(i) * 1032, 4, -1);
    }
    // Ten bytes, as Printface writes them, whatever the room.
    if (auto* raw = get<uint8_t*>(record, 32))
        for (int k = 0; k < 10; ++k)
            raw[k] = uint8_t(k + 1);
    return 0;
}

template <bool W> int32_t inkStatusEx(void* record, void* context) {
    if (int32_t r = enter(21, W, context))
        return r;
    // The clamp at 0 matters because the number is also reported back: a negative room becomes 0
    // filled. It is written even when the array pointer is null.
    const int32_t filled = std::max(0, std::min(get<int32_t>(record, 0), Script().count));
    put<int32_t>(record, 4, filled);
    auto* entries = get<uint8_t*>(record, 8);
    for (int32_t i = 0; entries && i < filled; ++i)
        inkItem<W>(entries + size_t(i) * 1072, i, true);
    return 0;
}

int32_t printerStatus(HGLOBAL* block, int32_t* length, void* context, int32_t extra) {
    *block = nullptr;
    *length = 0;
    if (int32_t r = enter(22, false, context, std::to_string(extra)))
        return r;
    const int32_t n = Script().rawLength;
    // This block is not kept in the holdings; it passes to the caller, who has to free it. At
    // least one byte is requested because a movable block of size 0 is created discarded and has
    // no memory to lock.
    HGLOBAL b = GlobalAlloc(GMEM_MOVEABLE, size_t(std::max(n, 1)));
    if (!b)
        return 4;
    auto* bytes = static_cast<uint8_t*>(GlobalLock(b));
    for (int32_t i = 0; i < n; ++i)
        bytes[i] = uint8_t(0x40 + i);
    GlobalUnlock(b);
    *block = b;
    *length = n;
    return 0;
}

int32_t support(int32_t type, int32_t id, int32_t dataLength, const void*, int32_t resultLength, void* result,
                void* context) {
    if (int32_t r = enter(23, false, context,
                          std::to_string(type) + " " + std::to_string(id) + " " + std::to_string(dataLength)))
        return r;
    // Type 1 answers 1 for every id; type 2 answers 1 for ids 1 and 2 and 2 for the rest. Both
    // refuse a result that is not 4 bytes.
    if (type == 1) {
        if (resultLength != 4 || !result)
            return 5;
        put<int32_t>(result, 0, 1);
        return 0;
    }
    if (type == 2) {
        if (resultLength != 4 || !result)
            return 5;
        put<int32_t>(result, 0, id == 1 || id == 2 ? 1 : 2);
        return 0;
    }
    return 11;
}

template <bool W> std::array<void*, kSlots> slotsOf() {
    using Char = std::conditional_t<W, WCHAR, char>;
    // The position in this list is the slot number, so a gap needs its own nullptr. The function
    // types are lost here, and a caller must cast back to the exact signature of the slot in that
    // text form.
    return {nullptr,
            reinterpret_cast<void*>(&textItem<W>),
            reinterpret_cast<void*>(&textList<W>),
            nullptr, // the properties dialog: never called by the bridge
            reinterpret_cast<void*>(&choiceList<4>),
            reinterpret_cast<void*>(&pairList<5, W>),
            reinterpret_cast<void*>(&value<6>),
            reinterpret_cast<void*>(&addNamed<7, W, Char>),
            reinterpret_cast<void*>(&value<8>),
            reinterpret_cast<void*>(&fixedItem<W>),
            reinterpret_cast<void*>(&setItem<W>),
            reinterpret_cast<void*>(&getItem<W>),
            reinterpret_cast<void*>(&range<W>),
            reinterpret_cast<void*>(&entryList<W, Char>),
            reinterpret_cast<void*>(&setEntryList<W>),
            reinterpret_cast<void*>(&setChoiceList<W, Char>),
            reinterpret_cast<void*>(&statusSpec<W>),
            reinterpret_cast<void*>(&inkName<W, Char>),
            reinterpret_cast<void*>(&staticInk<W>),
            reinterpret_cast<void*>(&timer),
            reinterpret_cast<void*>(&inkStatus<W>),
            reinterpret_cast<void*>(&inkStatusEx<W>),
            reinterpret_cast<void*>(&printerStatus),
            reinterpret_cast<void*>(&support),
            reinterpret_cast<void*>(&choiceList<24>),
            reinterpret_cast<void*>(&pairList<25, W>),
            reinterpret_cast<void*>(&value<26>),
            reinterpret_cast<void*>(&addNamed2<W, Char>),
            reinterpret_cast<void*>(&value<28>)};
}

} // namespace

// The filled flags count only when FillTable runs, while answers, counts and texts are read at
// each call and can be changed under an existing table.
TableScript& Script() {
    static TableScript s;
    return s;
}

void SetNote(void (*n)(const std::string&)) {
    gNote = n;
}

void FillTable(void** table, bool wide, void* context) {
    // The size is 130 pointers of 8 bytes, which the caller's array must have. Clearing it first
    // leaves unfilled slots, and everything past slot 28, null.
    std::memset(table, 0, 1040);
    const auto slots = wide ? slotsOf<true>() : slotsOf<false>();
    table[0] = context;
    for (int n = 1; n < kSlots; ++n)
        if (Script().filled[wide ? 1 : 0][n])
            table[n] = slots[size_t(n)];
}

void ReleaseAll() {
    holdings().clear();
}

} // namespace escfake
