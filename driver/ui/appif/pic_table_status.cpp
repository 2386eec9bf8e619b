// Slots 16 to 22: the status link's operations, each slot filled only when the module has its function.
#include "c_wln_wrapper.h"
#include "pic_function_table.h"
#include "pic_result.h"

namespace {

// Passes the status operations on to the instance's status link. Each slot function hands its call
// to linked, which treats a non-null context as a PicInstance, answers 5 for a null context and 8
// when the instance has no link, and runs the call inside PicGuarded so that an exception comes
// back as a result code. PicFillStatusSlots then enters the functions into both tables according
// to the flags it is given.
template <class F> int32_t linked(void* context, F body) {
    if (!context)
        return kPicBadArgument;
    PicInstance& in = *static_cast<PicInstance*>(context);
    if (!in.statusLink)
        return kPicNotReady;
    return PicGuarded([&]() -> int32_t { return body(*in.statusLink); });
}

// Both variants take the same record type, so one template with a plain choice on Wide serves both
// tables.
template <bool Wide> int32_t printerInfo(PicStatusSpec* record, void* context) {
    return linked(context, [&](CWlnWrapper& l) { return Wide ? l.GetSpecW(record) : l.GetSpecA(record); });
}

// The ink names need two written-out functions because the buffer's character type differs between
// the tables.
int32_t inkNameW(int32_t kind, int32_t index, WCHAR* buffer, int32_t* length, void* context) {
    return linked(context, [&](CWlnWrapper& l) { return l.GetInkNameW(kind, index, buffer, length); });
}
int32_t inkNameA(int32_t kind, int32_t index, char* buffer, int32_t* length, void* context) {
    return linked(context, [&](CWlnWrapper& l) { return l.GetInkNameA(kind, index, buffer, length); });
}

template <bool Wide> int32_t staticInk(PicInkEntry* entries, void* context) {
    return linked(context,
                  [&](CWlnWrapper& l) { return Wide ? l.GetStaticInkInfoW(entries) : l.GetStaticInkInfoA(entries); });
}

// The extra pointer comes after the context in the slot's signature, but directly after the two
// integers in the link's.
int32_t timer(int32_t* first, int32_t* second, void* context, void* extra) {
    return linked(context, [&](CWlnWrapper& l) { return l.GetMonitorTimer(first, second, extra); });
}

template <bool Wide> int32_t inkStatus(PicInkStatus* record, void* context) {
    return linked(context,
                  [&](CWlnWrapper& l) { return Wide ? l.GetInkStatusW(record) : l.GetInkStatusA(record); });
}

template <bool Wide> int32_t inkStatusEx(PicInkStatusEx* record, void* context) {
    return linked(context,
                  [&](CWlnWrapper& l) { return Wide ? l.GetInkStatusExW(record) : l.GetInkStatusExA(record); });
}

int32_t printerStatus(HGLOBAL* reply, int32_t* raw, void* context) {
    return linked(context, [&](CWlnWrapper& l) { return l.GetPrinterStatus(reply, raw); });
}

// One row per status slot; the slot number is not stored but follows from the row's position.
struct StatusSlot {
    int32_t flag;
    void* wide;
    void* narrow;
};

} // namespace

void PicFillStatusSlots(void** wide, void** narrow, int32_t flags) {
    // The order of the rows is part of the interface: the first is slot 16, the timer in the
    // fourth row is slot 19 and the last is slot 22. Moving a row would put its function into
    // another slot.
    const StatusSlot slots[] = {
        {kPicBindSpec, PicSlotPointer(&printerInfo<true>), PicSlotPointer(&printerInfo<false>)},
        {kPicBindInkName, PicSlotPointer(&inkNameW), PicSlotPointer(&inkNameA)},
        {kPicBindStaticInk, PicSlotPointer(&staticInk<true>), PicSlotPointer(&staticInk<false>)},
        {kPicBindTimer, PicSlotPointer(&timer), PicSlotPointer(&timer)},
        {kPicBindInkStatus, PicSlotPointer(&inkStatus<true>), PicSlotPointer(&inkStatus<false>)},
        {kPicBindInkStatusEx, PicSlotPointer(&inkStatusEx<true>), PicSlotPointer(&inkStatusEx<false>)},
        {kPicBindPrinterStatus, PicSlotPointer(&printerStatus), PicSlotPointer(&printerStatus)},
    };
    // A slot whose flag is missing is left as it was, not set to null, so the tables must be
    // initialised before this call. With only kPicBindTimer set, just one entry in each table is
    // written.
    for (size_t i = 0; i < std::size(slots); ++i)
        if (flags & slots[i].flag) {
            wide[kPicSlotStatusFirst + i] = slots[i].wide;
            narrow[kPicSlotStatusFirst + i] = slots[i].narrow;
        }
}
