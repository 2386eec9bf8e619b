/*
 * Carries out commands 200 to 245, which, apart from 204, call a slot of the printer description's
 * function table and translate between the module's records and the payload. Dispatch picks the
 * command's row and handler; the handler checks the sizes, has CallSlot choose the wide or the
 * ANSI slot and uses Convert where records need a form. Lists, buffers, ranges and the printer
 * status take two calls: the first runs the slot and answers a size and a handle, the second
 * fetches the bytes. In between, handedOut_ remembers what was given out, and a handle it cannot
 * match is refused.
 */
#include "pic_table_command_object.h"

#include "escape_failure.h"
#include "payload_bytes.h"
#include "pic_module_binding.h"
#include "pic_table_forms.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace escape {

namespace {

constexpr int32_t kTableFirst = 200, kTableLast = 245;
constexpr int32_t kTableBadArgument = 5;
constexpr int32_t kTableNotBound = 8;
constexpr int32_t kEmptyEntry = 10;
constexpr int32_t kWrongKind = 11;

// The two-call header in front of the list, buffer and range payloads.
constexpr int32_t kTwoCallHeader = 32;
constexpr size_t kTextBytesA = kTableTextChars, kTextBytesW = 2 * kTableTextChars;
// Sizes of the module's own records. The payload forms have other sizes: a choice is 1032 bytes
// here and 1048 in its form.
constexpr size_t kChoiceRecordBytes = 1040, kChoiceElementBytes = 1032, kEntryRecordBytes = 1048,
                 kEntry = 1080;
constexpr size_t kSpecRecordBytes = 1064, kSpecText = 1056, kInkText = 1056;
constexpr size_t kInkExRecordBytes = 1040;
// Slot 18 has no count: it fills as many items as the printer description names, at most 255.
constexpr int32_t kInkItemRoom = 256;

// The slots' shapes (what each takes: the function table's own rules).
using TextItemFn = int32_t (*)(void** item, void* context, int32_t kind, int32_t subKind);
using TextListFn = int32_t (*)(void** list, int32_t* count, void* context, int32_t kind, uint32_t value);
using PairListFn = int32_t (*)(void** list, int32_t* count, void* context, int32_t value);
using RecordFn = int32_t (*)(void* record, void* context);
using ContextRecordFn = int32_t (*)(void* context, void* record);
using ValueFn = int32_t (*)(void* context, int32_t value);
using AddNamedAFn = int32_t (*)(void* context, const char* name, int32_t* pair, int32_t* result,
                                int32_t value);
using AddNamedWFn = int32_t (*)(void* context, const WCHAR* name, int32_t* pair, int32_t* result,
                                int32_t value);
using FixedItemFn = int32_t (*)(void* context, int32_t kind, void* entry);
using ItemFn = int32_t (*)(int32_t id, void* entry, void* context);
using RangeFn = int32_t (*)(int32_t id, void* header, void** entries, void* context);
using EntryListAFn = int32_t (*)(const char* name, void* context, void* record);
using EntryListWFn = int32_t (*)(const WCHAR* name, void* context, void* record);
using ChoiceListAFn = int32_t (*)(const char* name, void* context, void* record, int32_t value);
using ChoiceListWFn = int32_t (*)(const WCHAR* name, void* context, void* record, int32_t value);
using InkNameAFn = int32_t (*)(int32_t a, int32_t b, char* buffer, int32_t* length, void* context);
using InkNameWFn = int32_t (*)(int32_t a, int32_t b, WCHAR* buffer, int32_t* length, void* context);
using TimerFn = int32_t (*)(int32_t* first, int32_t* second, void* context, int32_t extra);
using PrinterStatusFn = int32_t (*)(HGLOBAL* block, int32_t* length, void* context, int32_t extra);
using SupportFn = int32_t (*)(int32_t type, int32_t id, int32_t dataLength, const void* data,
                              int32_t resultLength, void* result, void* context);
using AddNamed2AFn = int32_t (*)(void* context, const char* first, const char* second, int32_t* result,
                                 int32_t value);
using AddNamed2WFn = int32_t (*)(void* context, const WCHAR* first, const WCHAR* second, int32_t* result,
                                 int32_t value);

// The table holds untyped pointers and nothing checks the shape named here, so it has to be the
// one that belongs to the slot.
template <typename Fn> Fn as(void* slot) {
    return reinterpret_cast<Fn>(slot);
}

uint64_t handleOf(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

// A name the module reads up to its terminator must end within its field.
template <typename Char> bool terminated(const uint8_t* field, size_t chars) {
    // Looks no further than the field: one that is full to its last character without a terminator
    // gives false. The characters are copied out because the payload may not be aligned for them.
    for (size_t n = 0; n < chars; ++n) {
        Char c;
        std::memcpy(&c, field + n * sizeof(Char), sizeof(Char));
        if (!c)
            return true;
    }
    return false;
}

// Sizes from request counts, in 64 bits; false for a negative count.
bool sizeFrom(int64_t header, int32_t count, int64_t stride, int64_t& size) {
    if (count < 0)
        return false;
    // In 32 bits a large count could wrap round to a size that looks right. Here 2000000 elements
    // of 2232 bytes give 4464000000, which no request size equals.
    size = header + int64_t(count) * stride;
    return true;
}

// An exchange whose reply has the request's size: count (at countAt) elements of stride behind header
// bytes; false for a negative count or any other size.
bool exchangeCount(const CommandCall& call, int32_t header, size_t countAt, int64_t stride, int32_t& count) {
    // The header must be there before the count inside it is read.
    if (call.inSize != call.outSize || !call.in || !call.out || call.inSize < header)
        return false;
    count = Low32(call.in + countAt);
    int64_t size = 0;
    return sizeFrom(header, count, stride, size) && size == call.inSize;
}

// {int32 count; pointer} as the list forms' record.
struct ListRecord {
    // The count lies at 0 and the pointer at 8; bytes 4 to 7 stay zero.
    alignas(8) uint8_t bytes[16] = {};
    ListRecord(int32_t count, const void* list) {
        std::memcpy(bytes, &count, 4);
        PutPointer(bytes + 8, list);
    }
};

// Ink items with two zero-filled text buffers each, room for more items than are carried.
struct InkItems {
    // items has the larger of count and room records, but just the first count of them get texts:
    // count 3 with room 256 makes 256 records and six text buffers.
    std::vector<uint8_t> items, texts;
    int32_t count;
    InkItems(int32_t count, int32_t room)
        : items(size_t(std::max(count, room)) * kInkItemRecord), texts(size_t(count) * 2 * kInkText),
          count(count) {}
    // Needed before each attempt at a slot. Clearing the items also wipes their text pointers, so
    // these are set again at offsets 0 and 40 of each carried item; items beyond count keep null
    // pointers.
    void Reset() {
        std::fill(items.begin(), items.end(), 0);
        std::fill(texts.begin(), texts.end(), 0);
        for (int32_t i = 0; i < count; ++i) {
            uint8_t* item = items.data() + size_t(i) * kInkItemRecord;
            PutPointer(item, texts.data() + size_t(2 * i) * kInkText);
            PutPointer(item + 40, texts.data() + size_t(2 * i + 1) * kInkText);
        }
    }
    // data() of an empty vector need not be null, so no items are turned into a null pointer here.
    uint8_t* Data() { return items.empty() ? nullptr : items.data(); }
};

// calloc'd, so that a large ink-name buffer costs nothing until the module writes into it.
struct FreeDeleter {
    // Memory from calloc has to go back through free, which the default deleter would not call.
    void operator()(uint8_t* p) const { std::free(p); }
};
using ZeroedBytes = std::unique_ptr<uint8_t, FreeDeleter>;
// Throws when memory runs out, as the vectors do, so the handlers need no check of their own.
ZeroedBytes zeroed(size_t size) {
    ZeroedBytes p(static_cast<uint8_t*>(std::calloc(size, 1)));
    if (!p)
        throw std::bad_alloc();
    return p;
}

using Handler = int32_t (PicTableCommandObject::*)(const TableCommand&, const CommandCall&);
// request and reply are payload sizes, with -1 where the row fixes none. For the two-call commands
// reply is the size of the first answer. A converter of -1 marks a command whose handler converts
// no form.
constexpr TableCommand Cmd(int16_t command, TableKind kind, bool wide, uint8_t slot, int32_t request,
                           int32_t reply, int8_t converter, Handler handler) {
    return {command, kind, wide, slot, request, reply, converter, handler};
}

} // namespace

using K = TableKind;
using P = PicTableCommandObject;
// Indexed by command - 200.
const std::array<TableCommand, 46> PicTableCommandObject::kCommands = {{
    Cmd(200, K::List, false, 1, 48, 1624, kTextItemsA, &P::OnList),
    Cmd(201, K::List, true, 1, 48, 2152, kTextItemsW, &P::OnList),
    Cmd(202, K::List, false, 2, 48, 1624, kTextItemsA, &P::OnList),
    Cmd(203, K::List, true, 2, 48, 2152, kTextItemsW, &P::OnList),
    Cmd(204, K::None, false, 0, -1, -1, -1, &P::OnNothing),
    Cmd(205, K::Buffer, false, 4, 2120, 2120, kChoiceList, &P::OnBuffer),
    Cmd(206, K::List, false, 5, 40, 2128, kTextPairsA, &P::OnList),
    Cmd(207, K::List, true, 5, 40, 3184, kTextPairsW, &P::OnList),
    Cmd(208, K::Direct, false, 6, 40, 0, -1, &P::OnValue),
    Cmd(209, K::Direct, false, 7, 552, 8, -1, &P::OnAddNamed),
    Cmd(210, K::Direct, true, 7, 1080, 8, -1, &P::OnAddNamed),
    Cmd(211, K::Direct, false, 8, 8, 0, -1, &P::OnValue),
    Cmd(212, K::Set, false, 9, 112, 0, kItemValueA, &P::OnSet),
    Cmd(213, K::Set, true, 9, 144, 0, kItemValueW, &P::OnSet),
    Cmd(214, K::Set, false, 10, 112, 0, kItemValueA, &P::OnSet),
    Cmd(215, K::Set, true, 10, 144, 0, kItemValueW, &P::OnSet),
    Cmd(216, K::Get, false, 11, 40, 104, kItemValueA, &P::OnGet),
    Cmd(217, K::Get, true, 11, 40, 136, kItemValueW, &P::OnGet),
    Cmd(218, K::Range, false, 12, 40, 200, kItemRangeA, &P::OnRange),
    Cmd(219, K::Range, true, 12, 40, 296, kItemRangeW, &P::OnRange),
    Cmd(220, K::Buffer, false, 13, 560, 2776, kEntryListA, &P::OnBuffer),
    Cmd(221, K::Buffer, true, 13, 1088, 3304, kEntryListW, &P::OnBuffer),
    Cmd(222, K::Exchange, false, 14, -1, -1, kEntryListA, &P::OnEntryList),
    Cmd(223, K::Exchange, true, 14, -1, -1, kEntryListW, &P::OnEntryList),
    Cmd(224, K::Exchange, false, 15, -1, 0, kChoiceList, &P::OnChoiceList),
    Cmd(225, K::Exchange, true, 15, -1, 0, kChoiceList, &P::OnChoiceList),
    Cmd(226, K::Exchange, false, 16, 2136, 2136, kStatusSpecA, &P::OnStatusSpec),
    Cmd(227, K::Exchange, true, 16, 3192, 3192, kStatusSpecW, &P::OnStatusSpec),
    Cmd(228, K::Direct, false, 17, 560, 544, -1, &P::OnInkName),
    Cmd(229, K::Direct, true, 17, 1088, 1072, -1, &P::OnInkName),
    Cmd(230, K::Exchange, false, 18, -1, -1, kInkInfoA, &P::OnInkInfo),
    Cmd(231, K::Exchange, true, 18, -1, -1, kInkInfoW, &P::OnInkInfo),
    Cmd(232, K::Direct, false, 19, 0, 16, -1, &P::OnTimer),
    Cmd(233, K::Exchange, false, 20, -1, -1, kInkStatusA, &P::OnInkStatus),
    Cmd(234, K::Exchange, true, 20, -1, -1, kInkStatusW, &P::OnInkStatus),
    Cmd(235, K::Exchange, false, 21, -1, -1, kInkStatusExA, &P::OnInkStatusEx),
    Cmd(236, K::Exchange, true, 21, -1, -1, kInkStatusExW, &P::OnInkStatusEx),
    Cmd(237, K::Direct, false, 22, 32, 40, -1, &P::OnPrinterStatus),
    Cmd(238, K::Direct, false, 23, -1, -1, -1, &P::OnSupport),
    Cmd(239, K::Buffer, false, 24, 2112, 2112, kValuePairs, &P::OnBuffer),
    Cmd(240, K::List, false, 25, 40, 2128, kTextPairs2A, &P::OnList),
    Cmd(241, K::List, true, 25, 40, 3184, kTextPairs2W, &P::OnList),
    Cmd(242, K::Direct, false, 26, 40, 0, -1, &P::OnValue),
    Cmd(243, K::Direct, false, 27, 1064, 8, -1, &P::OnAddNamed2),
    Cmd(244, K::Direct, true, 27, 2120, 8, -1, &P::OnAddNamed2),
    Cmd(245, K::Direct, false, 28, 8, 0, -1, &P::OnValue),
}};

int32_t PicTableCommandObject::Dispatch(const CommandCall& call) {
    return AnswerOf(kPicFailures, [&] {
        // Keeps the index below within the 46 rows: 200 is row 0 and 245 is row 45.
        if (call.command < kTableFirst || call.command > kTableLast)
            return kTableBadArgument;
        const TableCommand& c = kCommands[size_t(call.command - kTableFirst)];
        return c.handler ? (this->*c.handler)(c, call) : kEmptyEntry;
    });
}

// Slot 0 is shared by both forms, so asking for the ANSI one gives wide commands the same context.
void* PicTableCommandObject::Context() const {
    return binding_.Slot(0, false);
}

// handedOut_ keeps its lists and generations by place. The two forms of a slot are thus tracked
// apart, while a shared slot has a single place.
size_t PicTableCommandObject::Place(uint8_t slot, bool wideTable) const {
    return wideTable ? kSlotPlaces[slot].wide : kSlotPlaces[slot].ansi;
}

namespace {
// Lets a handler refuse before it allocates anything. It looks at the same slots as CallSlot: the
// command's own, and for a wide command the ANSI one as well.
bool available(const PicModuleBinding& b, const TableCommand& c) {
    return b.Slot(c.slot, c.wide) || (c.wide && b.Slot(c.slot, false));
}
} // namespace

// call(slot, ansi): ansi is true when the slot is an ANSI one (an ANSI command's, or the fallback of a
// wide command); the wide attempt's answer 11 or an empty wide slot sends a wide command there.
template <typename Call>
int32_t PicTableCommandObject::CallSlot(const TableCommand& c, int32_t& formWord, Call&& call) {
    // Tells the handler which form the module's records have afterwards: 0 for the command's own
    // form, 1 for the ANSI form behind a wide command. Replies and the later fetch depend on it.
    formWord = 0;
    void* own = binding_.Slot(c.slot, c.wide);
    void* ansi = c.wide ? binding_.Slot(c.slot, false) : nullptr;
    if (!own && !ansi)
        return kTableNotBound;
    if (own) {
        // Reported under the place of the slot really called, and before the call; handlers that
        // keep a place's generation read it after CallSlot has returned.
        handedOut_.SlotCalled(Place(c.slot, c.wide));
        const int32_t r = call(own, !c.wide);
        // An ANSI command gets an 11 back as its answer; for a wide one it leads on to the ANSI
        // slot, if there is one.
        if (!c.wide || r != kWrongKind)
            return r;
        if (!ansi)
            return kWrongKind;
    }
    // call now runs a second time and finds whatever the wide attempt left, so a callback that
    // hands out records must rebuild them itself.
    formWord = 1;
    handedOut_.SlotCalled(Place(c.slot, false));
    return call(ansi, true);
}

// A null destination asks just for the size, which comes back in produced; callers use this to
// announce a size or to check the room before they write.
int32_t PicTableCommandObject::Convert(bool reply, int32_t converter, int32_t formFlag, bool skipTexts,
                                       int32_t size, const void* source, int32_t* produced,
                                       void* destination) {
    // The two flags are members of the shared converters object. They are set for this one
    // conversion and put back to 0 behind it, as a leftover flag would change the next one.
    converters_.formFlag = formFlag;
    converters_.skipTexts = skipTexts ? 1 : 0;
    const int32_t r = reply ? converters_.ConvertReply(converter, size, source, produced, destination)
                            : converters_.ConvertRequest(converter, size, source, produced, destination);
    converters_.formFlag = 0;
    converters_.skipTexts = 0;
    return r;
}

// Command 204 reaches no slot and succeeds whatever its payload is.
int32_t PicTableCommandObject::OnNothing(const TableCommand&, const CommandCall&) {
    return 0;
}

// First call: the slot, and the size, form word, count and list handle; second call: the form of the
// list the first call handed out, rebuilt from the request's count and handle.
int32_t PicTableCommandObject::OnList(const TableCommand& c, const CommandCall& call) {
    if (call.inSize != c.request || !call.in || !call.out)
        return kTableBadArgument;
    const int32_t sizeWord = Low32(call.in);
    // A size word of 0 marks the first call, whose reply has the row's fixed size. Any other value
    // has to be the size of the reply buffer itself.
    if (sizeWord < 0 || call.outSize != (sizeWord ? sizeWord : c.firstReply))
        return kTableBadArgument;
    int32_t formSize = 0;
    if (sizeWord == 0) {
        // Slots 1 and 2 take two arguments and have requests of 48 bytes; slots 5 and 25 take one
        // and have 40, so there is nothing to read at 40.
        const int32_t arg = Low32(call.in + 32), arg2 = c.request == 48 ? Low32(call.in + 40) : 0;
        void* context = Context();
        void* list = nullptr;
        int32_t count = 0, formWord = 0;
        const int32_t r = CallSlot(c, formWord, [&](void* slot, bool) -> int32_t {
            // A wide attempt may have written to both before it answered 11, and the fallback must
            // not inherit that.
            list = nullptr;
            count = 0;
            // Slot 1 hands back a single item and has no count parameter, so the count is set
            // here.
            if (c.slot == 1) {
                count = 1;
                return as<TextItemFn>(slot)(&list, context, arg, arg2);
            }
            if (c.slot == 2)
                return as<TextListFn>(slot)(&list, &count, context, arg, uint32_t(arg2));
            return as<PairListFn>(slot)(&list, &count, context, arg);
        });
        if (r)
            return r;
        const size_t place = Place(c.slot, c.wide && formWord == 0);
        // The second call is checked against this handle and count, so they are recorded under the
        // place of the slot that answered, not merely of the one asked for.
        handedOut_.RecordList(place, handleOf(list), count);
        ListRecord record(count, list);
        if (const int32_t e =
                Convert(true, c.converter, formWord, false, 16, record.bytes, &formSize, nullptr))
            return e;
        // The size covers header and form: a form of 500 bytes is announced as 532, and the caller
        // sends 532 back as the size word of the second call.
        PutInt64(call.out, kTwoCallHeader + int64_t(formSize));
        PutInt64(call.out + 8, formWord);
        PutInt64(call.out + 16, count);
        PutInt64(call.out + 24, int64_t(handleOf(list)));
        return 0;
    }
    const int32_t formWord = Low32(call.in + 8);
    const int32_t count = Low32(call.in + 16);
    const uint64_t handle = ValueAt<uint64_t>(call.in + 24);
    // Handle and count come back from the caller. The list is not read until both match what the
    // first call recorded for this place.
    if ((formWord != 0 && formWord != 1) ||
        !handedOut_.ListMatches(Place(c.slot, c.wide && formWord == 0), handle, count))
        return kTableBadArgument;
    ListRecord record(count, reinterpret_cast<void*>(uintptr_t(handle)));
    if (const int32_t e = Convert(true, c.converter, formWord, false, 16, record.bytes, &formSize, nullptr))
        return e;
    // The form is measured again before anything is written; a reply buffer without room for all
    // of it is refused, not filled in part.
    if (int64_t(call.outSize) < kTwoCallHeader + int64_t(formSize))
        return kTableBadArgument;
    return Convert(true, c.converter, formWord, false, 16, record.bytes, &formSize,
                   call.out + kTwoCallHeader);
}

// The record buffer goes out before the slot fills it; the second call converts and frees it.
int32_t PicTableCommandObject::OnBuffer(const TableCommand& c, const CommandCall& call) {
    if (call.inSize != c.request || !call.in || !call.out)
        return kTableBadArgument;
    const int32_t sizeWord = Low32(call.in);
    // The size word selects one of three cases: 0 runs the slot, a positive value fetches the
    // form, and a negative one just releases the buffer.
    if (call.outSize != (sizeWord > 0 ? sizeWord : c.firstReply))
        return kTableBadArgument;
    // Slot 13 takes a name and fills a record of 1048 bytes; the other slots handled here, 4 and
    // 24, take no name and fill 1040.
    const bool named = c.slot == 13;
    const size_t recordSize = named ? kEntryRecordBytes : kChoiceRecordBytes;
    const uint64_t handle = ValueAt<uint64_t>(call.in + 16);
    int32_t formSize = 0;
    if (sizeWord < 0) {
        if (!handedOut_.FindBuffer(handle, c.command, recordSize))
            return kTableBadArgument;
        handedOut_.ReleaseBuffer(handle);
        return 0;
    }
    if (sizeWord > 0) {
        HandedOutTable::Buffer* b = handedOut_.FindBuffer(handle, c.command, recordSize);
        // Slots 4 and 24 are shared by both forms, so their form word is 0 without a look at the
        // request.
        const int32_t formWord = named ? Low32(call.in + 8) : 0;
        // A buffer whose elements the module has replaced since is refused.
        if (!b || formWord != b->formWord || handedOut_.Generation(b->place) != b->generation)
            return kTableBadArgument;
        if (const int32_t e = Convert(true, c.converter, formWord, false, int32_t(recordSize), b->bytes.get(),
                                      &formSize, nullptr))
            return e;
        if (int64_t(call.outSize) < kTwoCallHeader + int64_t(formSize))
            return kTableBadArgument;
        if (const int32_t e = Convert(true, c.converter, formWord, false, int32_t(recordSize), b->bytes.get(),
                                      &formSize, call.out + kTwoCallHeader))
            return e;
        // Released after the form is written. A fetch with too small a reply returns earlier and
        // leaves the buffer there for another try.
        handedOut_.ReleaseBuffer(handle);
        return 0;
    }
    const uint8_t* name = call.in + 32;
    if (named &&
        !(c.wide ? terminated<WCHAR>(name, kTableTextChars) : terminated<char>(name, kTableTextChars)))
        return kTableBadArgument;
    if (!available(binding_, c))
        return kTableNotBound;
    HandedOutTable::Buffer* b = &handedOut_.NewBuffer(recordSize, c.command);
    // Written before the slot runs, so the reply names the buffer even if the slot fails, and a
    // negative size word can still release it.
    PutInt64(call.out + 16, int64_t(HandedOutTable::HandleOf(*b)));
    if (named)
        PutInt64(call.out + 8, 0);
    void* context = Context();
    char narrowed[kTextBytesA];
    int32_t formWord = 0;
    const int32_t r = CallSlot(c, formWord, [&](void* slot, bool ansi) -> int32_t {
        if (c.wide && ansi) {
            // The ANSI slot gets a fresh buffer instead of one the wide slot has written to. The
            // handle and the form word in the reply are replaced with it, as the first handle is
            // no longer valid.
            const uint64_t wideAttempt = HandedOutTable::HandleOf(*b);
            b = &handedOut_.NewBuffer(recordSize, c.command);
            handedOut_.ReleaseBuffer(wideAttempt);
            PutInt64(call.out + 16, int64_t(HandedOutTable::HandleOf(*b)));
            PutInt64(call.out + 8, 1);
            WideToAnsiText(narrowed, reinterpret_cast<const WCHAR*>(name));
        }
        void* record = b->bytes.get();
        if (!named)
            return as<RecordFn>(slot)(record, context);
        if (!ansi)
            return as<EntryListWFn>(slot)(reinterpret_cast<const WCHAR*>(name), context, record);
        return as<EntryListAFn>(slot)(c.wide ? narrowed : reinterpret_cast<const char*>(name), context,
                                      record);
    });
    b->formWord = formWord;
    b->place = Place(c.slot, c.wide && formWord == 0);
    // Read after the call, so it stands for the elements this record points to. The fetch compares
    // it with the place's generation at that time.
    b->generation = handedOut_.Generation(b->place);
    if (r)
        return r;
    if (const int32_t e = Convert(true, c.converter, formWord, false, int32_t(recordSize), b->bytes.get(),
                                  &formSize, nullptr))
        return e;
    PutInt64(call.out, kTwoCallHeader + int64_t(formSize));
    return 0;
}

// The header the slot wrote is kept in a block of the bridge; its entries stay the module's.
int32_t PicTableCommandObject::OnRange(const TableCommand& c, const CommandCall& call) {
    if (call.inSize != c.request || !call.in || !call.out)
        return kTableBadArgument;
    const int32_t sizeWord = Low32(call.in);
    if (call.outSize != (sizeWord > 0 ? sizeWord : c.firstReply))
        return kTableBadArgument;
    // The kept part ends before the entries pointer: 28 of the 40 bytes of an ANSI header, whose
    // pointer lies at 32, and 48 of the 56 bytes of a wide one, whose pointer lies at 48.
    constexpr size_t kKeptA = 28, kKeptW = 48, kHeaderA = 40, kHeaderW = 56;
    const uint64_t handle = ValueAt<uint64_t>(call.in + 16);
    int32_t formSize = 0;
    if (sizeWord < 0) {
        if (!handedOut_.FindBuffer(handle, c.command))
            return kTableBadArgument;
        handedOut_.ReleaseBuffer(handle);
        return 0;
    }
    if (sizeWord > 0) {
        const int32_t formWord = Low32(call.in + 8);
        if (formWord != 0 && formWord != 1)
            return kTableBadArgument;
        const bool wideRecord = c.wide && formWord == 0;
        HandedOutTable::Buffer* b = handedOut_.FindBuffer(handle, c.command, wideRecord ? kKeptW : kKeptA);
        const uint64_t entries = ValueAt<uint64_t>(call.in + 24);
        // Three things must still hold before the entries are read: the form word, the place's
        // generation, and the entries pointer together with the count at offset 4 of the kept
        // header.
        if (!b || b->formWord != formWord || handedOut_.Generation(b->place) != b->generation ||
            !handedOut_.ListMatches(b->place, entries, ValueAt<int32_t>(b->bytes.get() + 4)))
            return kTableBadArgument;
        alignas(8) uint8_t header[kHeaderW] = {};
        // Puts the whole header together again for the converter: the kept bytes, zeros in any
        // gap, and the entries pointer that the request brought back.
        std::memcpy(header, b->bytes.get(), b->size);
        std::memcpy(header + (wideRecord ? 48 : 32), &entries, 8);
        const int32_t headerSize = int32_t(wideRecord ? kHeaderW : kHeaderA);
        if (const int32_t e =
                Convert(true, c.converter, formWord, false, headerSize, header, &formSize, nullptr))
            return e;
        if (int64_t(call.outSize) < kTwoCallHeader + int64_t(formSize))
            return kTableBadArgument;
        if (const int32_t e = Convert(true, c.converter, formWord, false, headerSize, header, &formSize,
                                      call.out + kTwoCallHeader))
            return e;
        handedOut_.ReleaseBuffer(handle);
        return 0;
    }
    if (!available(binding_, c))
        return kTableNotBound;
    std::memset(call.out, 0, kTwoCallHeader);
    const int32_t id = Low32(call.in + 32);
    void* context = Context();
    alignas(8) uint8_t header[kHeaderW];
    int32_t formWord = 0;
    const int32_t r = CallSlot(c, formWord, [&](void* slot, bool ansi) -> int32_t {
        std::memset(header, 0, sizeof header);
        // The slot takes the header and, as a separate argument, the address where it stores the
        // entries pointer. That address lies inside the same header, so the converter finds both
        // together.
        return as<RangeFn>(slot)(id, header, reinterpret_cast<void**>(header + (ansi ? 32 : 48)), context);
    });
    const bool wideRecord = c.wide && formWord == 0;
    // Made even when the slot failed, so the reply has a form word and a handle in either case.
    // The list itself is recorded on success alone.
    HandedOutTable::Buffer& kept = handedOut_.NewBuffer(wideRecord ? kKeptW : kKeptA, c.command);
    std::memcpy(kept.bytes.get(), header, kept.size);
    kept.formWord = formWord;
    kept.place = Place(c.slot, wideRecord);
    void* entries = PointerAt(header + (wideRecord ? 48 : 32));
    if (r == 0)
        handedOut_.RecordList(kept.place, handleOf(entries), ValueAt<int32_t>(header + 4));
    // Read last, after the slot has run and the list is recorded, so that it is the value a fetch
    // compares with.
    kept.generation = handedOut_.Generation(kept.place);
    PutInt64(call.out + 8, formWord);
    PutInt64(call.out + 16, int64_t(HandedOutTable::HandleOf(kept)));
    PutInt64(call.out + 24, int64_t(handleOf(entries)));
    if (r)
        return r;
    const int32_t headerSize = int32_t(wideRecord ? kHeaderW : kHeaderA);
    if (const int32_t e = Convert(true, c.converter, formWord, false, headerSize, header, &formSize, nullptr))
        return e;
    PutInt64(call.out, kTwoCallHeader + int64_t(formSize));
    return 0;
}

// The item-value form becomes a zero-filled entry of the slot's form, again for an ANSI fallback.
int32_t PicTableCommandObject::OnSet(const TableCommand& c, const CommandCall& call) {
    if (!SizesAre(call, c.request, 0))
        return kTableBadArgument;
    // The request starts with an 8-byte argument and the rest is the form: 112 - 8 = 104 bytes for
    // ANSI, 144 - 8 = 136 for wide. OnGet answers forms of the same sizes.
    const int32_t formSize = c.request - 8;
    int32_t produced = 0;
    // A trial conversion without a destination: a form that cannot be converted is refused before
    // the module is called.
    if (const int32_t e = Convert(false, c.converter, 0, false, formSize, call.in + 8, &produced, nullptr))
        return e;
    const int32_t arg = Low32(call.in);
    void* context = Context();
    // Sized for the wide entry of 60 bytes; an ANSI entry takes 40 of them.
    alignas(8) uint8_t entry[60];
    int32_t formWord = 0;
    return CallSlot(c, formWord, [&](void* slot, bool ansi) -> int32_t {
        std::memset(entry, 0, sizeof entry);
        // The payload of a wide command stays wide. The flag 1 has the converter make an ANSI
        // entry from it when the fallback slot is the one to be called.
        if (const int32_t e = Convert(false, c.converter, c.wide && ansi ? 1 : 0, false, formSize,
                                      call.in + 8, &produced, entry))
            return e;
        // Slots 9 and 10 take the same three values in a different order.
        return c.slot == 9 ? as<FixedItemFn>(slot)(context, arg, entry)
                           : as<ItemFn>(slot)(arg, entry, context);
    });
}

int32_t PicTableCommandObject::OnGet(const TableCommand& c, const CommandCall& call) {
    if (!SizesAre(call, c.request, c.firstReply))
        return kTableBadArgument;
    const int32_t id = Low32(call.in + 32);
    void* context = Context();
    alignas(8) uint8_t entry[60];
    int32_t formWord = 0;
    const int32_t r = CallSlot(c, formWord, [&](void* slot, bool) -> int32_t {
        // Cleared on each attempt, so nothing that a wide slot wrote before answering 11 shows up
        // in the ANSI entry.
        std::memset(entry, 0, sizeof entry);
        return as<ItemFn>(slot)(id, entry, context);
    });
    if (r)
        return r;
    int32_t produced = 0;
    // The entry's size follows the slot that answered, not the command: a wide command that ended
    // on the ANSI slot has 40 bytes to convert.
    return Convert(true, c.converter, formWord, false, c.wide && formWord == 0 ? 60 : 40, entry, &produced,
                   call.out);
}

// The entry list travels without its texts both ways; the slot may shorten it, never lengthen it.
int32_t PicTableCommandObject::OnEntryList(const TableCommand& c, const CommandCall& call) {
    int32_t count = 0;
    // Behind the 32-byte header the form has 1040 bytes and then its entries, with the count 8
    // bytes into the form, at 40. Two ANSI entries need 32 + 1040 + 2 * 1704 = 4480 bytes.
    if (!exchangeCount(call, kTwoCallHeader + 1040, 40, c.wide ? 2232 : 1704, count))
        return kTableBadArgument;
    if (!available(binding_, c))
        return kTableNotBound;
    const int32_t formSize = call.inSize - kTwoCallHeader;
    // With a count of 0 there is still room for one entry, so the record points to real memory.
    std::vector<uint8_t> record(kEntryRecordBytes), entries(size_t(std::max(count, 1)) * kEntry);
    void* context = Context();
    int32_t produced = 0, formWord = 0;
    const int32_t r = CallSlot(c, formWord, [&](void* slot, bool ansi) -> int32_t {
        std::fill(record.begin(), record.end(), 0);
        std::fill(entries.begin(), entries.end(), 0);
        // Set before the conversion, which is given the record and no other address for the
        // entries.
        PutPointer(record.data() + 16, entries.data());
        if (const int32_t e = Convert(false, c.converter, c.wide && ansi ? 1 : 0, true, formSize,
                                      call.in + kTwoCallHeader, &produced, record.data()))
            return e;
        return as<ContextRecordFn>(slot)(context, record.data());
    });
    if (r)
        return r;
    // The slot can change the count in the record. A larger one than the request's would take the
    // conversion past the entries and past the reply, which has just the request's size.
    const int32_t after = ValueAt<int32_t>(record.data() + 8);
    if (after < 0 || after > count)
        return kTableBadArgument;
    return Convert(true, c.converter, formWord, true, int32_t(kEntryRecordBytes), record.data(), &produced,
                   call.out + kTwoCallHeader);
}

int32_t PicTableCommandObject::OnChoiceList(const TableCommand& c, const CommandCall& call) {
    const int32_t valueAt = c.wide ? int32_t(kTextBytesW) : int32_t(kTextBytesA);
    // The request is the name field, a value in 8 bytes and then the choice form, whose count lies
    // 8 bytes into it.
    const int32_t formAt = valueAt + 8;
    if (call.outSize != 0 || !call.in || call.inSize < formAt + int32_t(kChoiceRecordBytes))
        return kTableBadArgument;
    if (!(c.wide ? terminated<WCHAR>(call.in, kTableTextChars) : terminated<char>(call.in, kTableTextChars)))
        return kTableBadArgument;
    // The count is judged against the request before anything is made for it.
    const int32_t count = Low32(call.in + formAt + 8);
    int64_t size = 0;
    // The match is exact: three choices need 3 * 1048 = 3144 bytes behind the fixed part, no more
    // and no fewer.
    if (!sizeFrom(formAt + int64_t(kChoiceRecordBytes), count, 1048, size) || size != call.inSize)
        return kTableBadArgument;
    if (!available(binding_, c))
        return kTableNotBound;
    const int32_t formSize = call.inSize - formAt;
    const int32_t value = Low32(call.in + valueAt);
    std::vector<uint8_t> record(kChoiceRecordBytes),
        elements(size_t(std::max(count, 1)) * kChoiceElementBytes);
    int32_t produced = 0;
    // Fills the record from the form, then measures the record as a form again. If that size and
    // the name and value in front do not add up to the request, the two do not describe the same
    // list and the call is refused.
    auto prepare = [&]() -> int32_t {
        std::fill(record.begin(), record.end(), 0);
        std::fill(elements.begin(), elements.end(), 0);
        PutPointer(record.data() + 8, elements.data());
        if (const int32_t e =
                Convert(false, c.converter, 0, false, formSize, call.in + formAt, &produced, record.data()))
            return e;
        if (const int32_t e = Convert(true, c.converter, 0, false, int32_t(kChoiceRecordBytes), record.data(),
                                      &produced, nullptr))
            return e;
        return produced + formAt == call.inSize ? 0 : kTableBadArgument;
    };
    // Done before any slot is called, so a form that does not convert ends the command here.
    if (const int32_t e = prepare())
        return e;
    void* context = Context();
    char narrowed[kTextBytesA];
    int32_t formWord = 0;
    return CallSlot(c, formWord, [&](void* slot, bool ansi) -> int32_t {
        if (!ansi)
            return as<ChoiceListWFn>(slot)(reinterpret_cast<const WCHAR*>(call.in), context, record.data(),
                                           value);
        const char* name = reinterpret_cast<const char*>(call.in);
        if (c.wide) {
            WideToAnsiText(narrowed, reinterpret_cast<const WCHAR*>(call.in));
            name = narrowed;
            // The wide slot has had the record and may have changed it, so the ANSI slot gets one
            // built anew. Choice lists use one converter and flag 0 for both forms.
            if (const int32_t e = prepare())
                return e;
        }
        return as<ChoiceListAFn>(slot)(name, context, record.data(), value);
    });
}

int32_t PicTableCommandObject::OnStatusSpec(const TableCommand& c, const CommandCall& call) {
    if (!SizesAre(call, c.request, c.firstReply))
        return kTableBadArgument;
    if (!available(binding_, c))
        return kTableNotBound;
    // The record points to two texts that live beside it. They have the same 1056 bytes in both
    // forms, so one allocation serves both attempts.
    std::vector<uint8_t> record(kSpecRecordBytes), first(kSpecText), second(kSpecText);
    void* context = Context();
    int32_t produced = 0, formWord = 0;
    const int32_t r = CallSlot(c, formWord, [&](void* slot, bool ansi) -> int32_t {
        // Clearing the record wipes its two text pointers as well, so they are set again before
        // the conversion, which reaches the texts through them.
        for (auto* v : {&record, &first, &second})
            std::fill(v->begin(), v->end(), 0);
        PutPointer(record.data() + 24, first.data());
        PutPointer(record.data() + 32, second.data());
        if (const int32_t e = Convert(false, c.converter, c.wide && ansi ? 1 : 0, false, call.inSize, call.in,
                                      &produced, record.data()))
            return e;
        return as<RecordFn>(slot)(record.data(), context);
    });
    if (r)
        return r;
    return Convert(true, c.converter, formWord, false, int32_t(kSpecRecordBytes), record.data(), &produced,
                   call.out);
}

int32_t PicTableCommandObject::OnInkInfo(const TableCommand& c, const CommandCall& call) {
    int32_t count = 0;
    if (!exchangeCount(call, 8, 0, c.wide ? kInkItemFormW : kInkItemFormA, count))
        return kTableBadArgument;
    if (!available(binding_, c))
        return kTableNotBound;
    // The slot is not told a count, so the full room is there even if the request carries fewer
    // items. The record keeps the request's count for the converter.
    InkItems items(count, kInkItemRoom);
    ListRecord record(count, items.Data());
    void* context = Context();
    int32_t produced = 0, formWord = 0;
    const int32_t r = CallSlot(c, formWord, [&](void* slot, bool ansi) -> int32_t {
        items.Reset();
        if (const int32_t e = Convert(false, c.converter, c.wide && ansi ? 1 : 0, false, call.inSize, call.in,
                                      &produced, record.bytes))
            return e;
        // The slot is given the items and not the record. Setting the pointer once more after the
        // conversion makes the reply conversion read the very items that the slot filled.
        PutPointer(record.bytes + 8, items.Data());
        return as<RecordFn>(slot)(items.Data(), context);
    });
    if (r)
        return r;
    return Convert(true, c.converter, formWord, false, 16, record.bytes, &produced, call.out);
}

int32_t PicTableCommandObject::OnInkStatus(const TableCommand& c, const CommandCall& call) {
    const int64_t stride = c.wide ? kInkItemFormW : kInkItemFormA;
    if (call.inSize != call.outSize || !call.in || !call.out || call.inSize < int32_t(kInkStatusHeader))
        return kTableBadArgument;
    const int32_t raw = Low32(call.in + 8), count = Low32(call.in + kInkStatusCountAt);
    const int32_t pairs = Low32(call.in + kInkStatusPairsAt);
    // The total is built in two steps: header and ink items first, then the pairs on top of that
    // sum. Either count being negative, or a total other than the request's size, ends the
    // command.
    int64_t size = 0;
    // A raw length beyond its 80 bytes of room would overwrite the counts.
    if (raw < 0 || raw > int32_t(kInkStatusRawRoom) || !sizeFrom(kInkStatusHeader, count, stride, size) ||
        !sizeFrom(size, pairs, kInkPairForm, size) || size != call.inSize)
        return kTableBadArgument;
    if (!available(binding_, c))
        return kTableNotBound;
    // No spare room is asked for, unlike in OnInkInfo: the status block has a count of its own,
    // which is checked after the call.
    InkItems items(count, 0);
    std::vector<uint8_t> pairArray(size_t(pairs) * kInkPairRecord), status(kInkStatusInner);
    // The module writes its raw bytes without a length: the buffer always has the form's room.
    std::vector<uint8_t> bytes(raw > 0 ? kInkStatusRawRoom : 0);
    alignas(8) uint8_t record[kInkStatusRecord];
    void* context = Context();
    int32_t produced = 0, formWord = 0;
    const int32_t r = CallSlot(c, formWord, [&](void* slot, bool ansi) -> int32_t {
        items.Reset();
        std::fill(pairArray.begin(), pairArray.end(), 0);
        std::fill(status.begin(), status.end(), 0);
        std::fill(bytes.begin(), bytes.end(), 0);
        std::memset(record, 0, sizeof record);
        // The records are nested: the outer one points to the status block, and that points to the
        // items, the pairs and the raw bytes. The converter works from the outer record, the slot
        // gets the status block. Without pairs or raw bytes the pointer is null.
        PutPointer(status.data() + 8, items.Data());
        PutPointer(status.data() + 24, pairs > 0 ? pairArray.data() : nullptr);
        PutPointer(status.data() + 32, raw > 0 ? bytes.data() : nullptr);
        PutPointer(record + 8, status.data());
        if (const int32_t e = Convert(false, c.converter, c.wide && ansi ? 1 : 0, false, call.inSize, call.in,
                                      &produced, record))
            return e;
        return as<RecordFn>(slot)(status.data(), context);
    });
    if (r)
        return r;
    const int32_t countAfter = ValueAt<int32_t>(status.data() + 4),
                  pairsAfter = ValueAt<int32_t>(status.data() + 16);
    // The slot may lower either count but not raise it, since the arrays and the reply were sized
    // from the request's counts.
    if (countAfter < 0 || countAfter > count || pairsAfter < 0 || pairsAfter > pairs)
        return kTableBadArgument;
    return Convert(true, c.converter, formWord, false, int32_t(kInkStatusRecord), record, &produced,
                   call.out);
}

int32_t PicTableCommandObject::OnInkStatusEx(const TableCommand& c, const CommandCall& call) {
    int32_t count = 0;
    // The count is the first word of the request, and 1048 bytes come before the ink items.
    if (!exchangeCount(call, 1048, 0, c.wide ? kInkItemFormW : kInkItemFormA, count))
        return kTableBadArgument;
    if (!available(binding_, c))
        return kTableNotBound;
    InkItems items(count, 0);
    std::vector<uint8_t> record(kInkExRecordBytes);
    void* context = Context();
    int32_t produced = 0, formWord = 0;
    const int32_t r = CallSlot(c, formWord, [&](void* slot, bool ansi) -> int32_t {
        items.Reset();
        std::fill(record.begin(), record.end(), 0);
        PutPointer(record.data() + 8, items.Data());
        if (const int32_t e = Convert(false, c.converter, c.wide && ansi ? 1 : 0, false, call.inSize, call.in,
                                      &produced, record.data()))
            return e;
        // Here the slot takes the record itself, which holds the filled count at 4 and the item
        // pointer at 8.
        return as<RecordFn>(slot)(record.data(), context);
    });
    if (r)
        return r;
    const int32_t filled = ValueAt<int32_t>(record.data() + 4);
    // A count above the request's would have the conversion read items that were not allocated.
    if (filled < 0 || filled > count)
        return kTableBadArgument;
    return Convert(true, c.converter, formWord, false, int32_t(kInkExRecordBytes), record.data(), &produced,
                   call.out);
}

int32_t PicTableCommandObject::OnValue(const TableCommand& c, const CommandCall& call) {
    if (!SizesAre(call, c.request, 0))
        return kTableBadArgument;
    // Commands 208 and 242 have requests of 40 bytes with the value behind the first 32; 211 and
    // 245 send just the value.
    const int32_t value = Low32(call.in + (c.request == 40 ? 32 : 0));
    void* context = Context();
    int32_t formWord = 0;
    return CallSlot(c, formWord, [&](void* slot, bool) { return as<ValueFn>(slot)(context, value); });
}

int32_t PicTableCommandObject::OnAddNamed(const TableCommand& c, const CommandCall& call) {
    if (!SizesAre(call, c.request, 8))
        return kTableBadArgument;
    const size_t at = c.wide ? kTextBytesW : kTextBytesA;
    if (!(c.wide ? terminated<WCHAR>(call.in, kTableTextChars) : terminated<char>(call.in, kTableTextChars)))
        return kTableBadArgument;
    // Three 8-byte words follow the name, the pair and the value. That leaves 552 - 24 = 528 bytes
    // for an ANSI name and 1080 - 24 = 1056 for a wide one.
    int32_t pair[2] = {Low32(call.in + at), Low32(call.in + at + 8)};
    const int32_t value = Low32(call.in + at + 16);
    void* context = Context();
    char narrowed[kTextBytesA];
    int32_t result = 0, formWord = 0;
    const int32_t r = CallSlot(c, formWord, [&](void* slot, bool ansi) -> int32_t {
        // A result that the wide attempt stored must not be answered for the ANSI slot.
        result = 0;
        if (!ansi)
            return as<AddNamedWFn>(slot)(context, reinterpret_cast<const WCHAR*>(call.in), pair, &result,
                                         value);
        const char* name = reinterpret_cast<const char*>(call.in);
        // The fallback's name has to be narrowed first; an ANSI command passes its name straight
        // from the request.
        if (c.wide) {
            WideToAnsiText(narrowed, reinterpret_cast<const WCHAR*>(call.in));
            name = narrowed;
        }
        return as<AddNamedAFn>(slot)(context, name, pair, &result, value);
    });
    if (r)
        return r;
    PutInt64(call.out, result);
    return 0;
}

int32_t PicTableCommandObject::OnAddNamed2(const TableCommand& c, const CommandCall& call) {
    if (!SizesAre(call, c.request, 8))
        return kTableBadArgument;
    const size_t field = c.wide ? kTextBytesW : kTextBytesA;
    const uint8_t* second = call.in + field;
    // The second name starts a whole field behind the first, however short that is: 2 * 528 + 8 =
    // 1064 bytes for ANSI, 2 * 1056 + 8 = 2120 for wide. Both must end within their fields before
    // either is passed on.
    auto ends = [&](const uint8_t* t) {
        return c.wide ? terminated<WCHAR>(t, kTableTextChars) : terminated<char>(t, kTableTextChars);
    };
    if (!ends(call.in) || !ends(second))
        return kTableBadArgument;
    const int32_t value = Low32(call.in + 2 * field);
    void* context = Context();
    char narrowed[2][kTextBytesA];
    int32_t result = 0, formWord = 0;
    const int32_t r = CallSlot(c, formWord, [&](void* slot, bool ansi) -> int32_t {
        result = 0;
        if (!ansi)
            return as<AddNamed2WFn>(slot)(context, reinterpret_cast<const WCHAR*>(call.in),
                                          reinterpret_cast<const WCHAR*>(second), &result, value);
        const char* a = reinterpret_cast<const char*>(call.in);
        const char* b = reinterpret_cast<const char*>(second);
        if (c.wide) {
            WideToAnsiText(narrowed[0], reinterpret_cast<const WCHAR*>(call.in));
            WideToAnsiText(narrowed[1], reinterpret_cast<const WCHAR*>(second));
            a = narrowed[0];
            b = narrowed[1];
        }
        return as<AddNamed2AFn>(slot)(context, a, b, &result, value);
    });
    if (r)
        return r;
    PutInt64(call.out, result);
    return 0;
}

// The buffer has 2 x length bytes and a terminator behind them, so that its text ends within it
// whatever the module wrote.
int32_t PicTableCommandObject::OnInkName(const TableCommand& c, const CommandCall& call) {
    if (!SizesAre(call, c.request, c.firstReply))
        return kTableBadArgument;
    // The reply is a flag word, a text field and a length word, so the length lies at 8 + 528 =
    // 536 for ANSI and at 8 + 1056 = 1064 for wide.
    const size_t lengthAt = c.wide ? 1080 : 552, resultAt = c.wide ? 1064 : 536;
    const int32_t a = Low32(call.in), b = Low32(call.in + 8);
    // A nonzero word asks for the length alone: the slot gets a null buffer and the reply starts
    // with 1 instead of 0.
    const bool sizeOnly = ValueAt<int64_t>(call.in + 16) != 0;
    const int32_t length = ValueAt<int32_t>(call.in + lengthAt);
    // The ANSI fallback of the wide command is passed twice the length.
    if (length < 0 || (c.wide && int64_t(length) * 2 > INT32_MAX))
        return kTableBadArgument;
    if (!available(binding_, c))
        return kTableNotBound;
    // Enough for length wide characters or, in the fallback, twice as many ANSI bytes. A length of
    // 100 gives 200 bytes, and 2 more for the terminator.
    const size_t bytes = 2 * size_t(length);
    ZeroedBytes buffer = sizeOnly ? nullptr : zeroed(bytes + 2);
    void* context = Context();
    int32_t left = 0, formWord = 0;
    bool called = false;
    const int32_t r = CallSlot(c, formWord, [&](void* slot, bool ansi) -> int32_t {
        // A fresh buffer for the fallback: what the wide attempt wrote does not reach the ANSI slot.
        if (buffer && called)
            buffer = zeroed(bytes + 2);
        called = true;
        left = length;
        if (!ansi)
            return as<InkNameWFn>(slot)(a, b, reinterpret_cast<WCHAR*>(buffer.get()), &left, context);
        if (!c.wide)
            return as<InkNameAFn>(slot)(a, b, reinterpret_cast<char*>(buffer.get()), &left, context);
        // A character can take two bytes in ANSI text, so the length is doubled on the way in and
        // halved on the way out: 100 is passed as 200, and 41 coming back is answered as 20.
        left = length * 2;
        const int32_t answer =
            as<InkNameAFn>(slot)(a, b, reinterpret_cast<char*>(buffer.get()), &left, context);
        left = int32_t(uint32_t(left) / 2);
        return answer;
    });
    if (r)
        return r;
    if (buffer)
        buffer.get()[bytes] = buffer.get()[bytes + 1] = 0;
    PutInt64(call.out, buffer ? 0 : 1);
    if (buffer) {
        // The copy depends on the form the slot wrote. The fallback left ANSI text, which is
        // widened because the caller of the wide command reads UTF-16.
        if (!c.wide)
            CopyTextBoundedA(reinterpret_cast<char*>(call.out + 8),
                             reinterpret_cast<const char*>(buffer.get()));
        else if (formWord == 1)
            AnsiToWideText(reinterpret_cast<WCHAR*>(call.out + 8),
                           reinterpret_cast<const char*>(buffer.get()));
        else
            CopyTextBoundedW(reinterpret_cast<WCHAR*>(call.out + 8),
                             reinterpret_cast<const WCHAR*>(buffer.get()));
    }
    // Widened without its sign: a length of -1 is answered as 4294967295.
    PutInt64(call.out + resultAt, int64_t(uint32_t(left)));
    return 0;
}

int32_t PicTableCommandObject::OnTimer(const TableCommand& c, const CommandCall& call) {
    if (!SizesAre(call, 0, 16))
        return kTableBadArgument;
    int32_t first = 0, second = 0, formWord = 0;
    void* context = Context();
    const int32_t r = CallSlot(
        c, formWord, [&](void* slot, bool) { return as<TimerFn>(slot)(&first, &second, context, 16); });
    if (r)
        return r;
    // Both values go out unsigned, in 8 bytes each, and just when the slot answered 0.
    PutInt64(call.out, int64_t(uint32_t(first)));
    PutInt64(call.out + 8, int64_t(uint32_t(second)));
    return 0;
}

// The module's block is handed out as it is and freed with GlobalFree when it comes back; a handle or
// length that this instance did not hand out is refused.
int32_t PicTableCommandObject::OnPrinterStatus(const TableCommand& c, const CommandCall& call) {
    constexpr int32_t kHead = 40;
    if (call.inSize != c.request || !call.in || !call.out)
        return kTableBadArgument;
    const int32_t sizeWord = Low32(call.in);
    // A size word of 0 asks the slot for a block, a positive one fetches and frees it, and a
    // negative one frees it without copying. Just the fetch has a reply larger than the 40-byte
    // head.
    if (call.outSize != (sizeWord > 0 ? sizeWord : kHead))
        return kTableBadArgument;
    if (sizeWord == 0) {
        HGLOBAL block = nullptr;
        int32_t length = 0, formWord = 0;
        void* context = Context();
        const int32_t r = CallSlot(c, formWord, [&](void* slot, bool) {
            return as<PrinterStatusFn>(slot)(&block, &length, context, kHead);
        });
        // Recorded before the answer is looked at, so a block that comes with a failure is still
        // known to handedOut_.
        handedOut_.RecordBlock(block, length);
        if (r)
            return r;
        PutInt64(call.out + 16, length);
        PutInt64(call.out + 24, int64_t(handleOf(block)));
        // A block of 100 bytes is announced as 140, which the caller sends back as the size word;
        // an empty one needs the head alone.
        PutInt64(call.out, length > 0 ? kHead + int64_t(length) : kHead);
        return 0;
    }
    const int64_t length = ValueAt<int64_t>(call.in + 16);
    // Tested before the block is taken. A reply that is too small is refused while the block is
    // still on record, so the caller can ask again.
    if (sizeWord > 0 && int64_t(call.outSize) < kHead + std::max<int64_t>(length, 0))
        return kTableBadArgument;
    // From here on the block belongs to this call, and both the copying and the plain release run
    // down to GlobalFree.
    HGLOBAL block = handedOut_.TakeBlock(ValueAt<uint64_t>(call.in + 24), length);
    if (!block)
        return kTableBadArgument;
    PutInt64(call.out + 32, length);
    if (sizeWord > 0 && length > 0) {
        // The block's real size limits the copy, should the module have reported a greater length.
        const size_t copied = std::min<size_t>(size_t(length), GlobalSize(block));
        if (const void* bytes = GlobalLock(block)) {
            std::memcpy(call.out + kHead, bytes, copied);
            GlobalUnlock(block);
        }
    }
    GlobalFree(block);
    return 0;
}

int32_t PicTableCommandObject::OnSupport(const TableCommand& c, const CommandCall& call) {
    constexpr int32_t kHead = 48;
    if (!call.in || call.inSize < kHead)
        return kTableBadArgument;
    const int32_t a = Low32(call.in), b = Low32(call.in + 8);
    const int64_t dataLength = ValueAt<int64_t>(call.in + 16), resultLength = ValueAt<int64_t>(call.in + 32);
    const bool data = ValueAt<int64_t>(call.in + 24) != 0, result = ValueAt<int64_t>(call.in + 40) != 0;
    // A nonzero word at 24 says that data follows the head, and it must fill the request exactly:
    // 20 bytes make 68. Otherwise the request is the 48-byte head alone and the module gets a null
    // pointer.
    if (data ? dataLength < 0 || int64_t(call.inSize) != kHead + dataLength : call.inSize != kHead)
        return kTableBadArgument;
    // The same rule for the result, with the word at 40: the reply is as long as the result
    // length, or empty when no result is asked for.
    if (result ? resultLength < 0 || int64_t(call.outSize) != resultLength || (resultLength && !call.out)
               : call.outSize != 0)
        return kTableBadArgument;
    void* context = Context();
    int32_t formWord = 0;
    // No converter is involved: the module reads its data from the request and writes its result
    // into the reply directly.
    return CallSlot(c, formWord, [&](void* slot, bool) {
        return as<SupportFn>(slot)(a, b, int32_t(dataLength), data ? call.in + kHead : nullptr,
                                   int32_t(resultLength), result ? call.out : nullptr, context);
    });
}

} // namespace escape
