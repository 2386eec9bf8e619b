#include "escape_converters.h"

#include "escape_failure.h"
#include "payload_bytes.h"
#include "pic_forms.h"
#include "pic_table_forms.h"

#include <cstring>
#include <utility>

namespace escape {

namespace {

constexpr int32_t kEscBadArgument = 5;

int64_t readRecordField(const uint8_t* at, const FormField& f) {
    return RecordInt(at, f.width, f.isSigned);
}
void writeRecordField(uint8_t* at, const FormField& f, int64_t value) {
    PutRecordInt(at, f.width, value);
}

// Up to and including the terminator, never beyond the field.
void copyText(uint8_t* to, const uint8_t* from, const FormText& t) {
    const size_t unit = t.wide ? 2 : 1;
    size_t n = 0;
    while (n < t.chars) {
        uint16_t c = 0;
        std::memcpy(&c, from + n * unit, unit);
        ++n;
        if (!c)
            break;
    }
    std::memcpy(to, from, n * unit);
}

template <typename Visit> void walk(const FormLayout& layout, Visit&& visit) {
    for (const FormRun& run : layout.runs)
        for (uint32_t k = 0; k < run.count; ++k)
            visit(run, run.record + k * run.recordStride, run.form + k * run.formStride);
}

void fillTableColumn(const FormLayout& layout, const uint8_t* record, uint8_t* form) {
    void* table = nullptr;
    std::memcpy(&table, record + kSpecTablePointer, sizeof table);
    if (!table)
        return;
    void* const* slots = static_cast<void* const*>(table);
    for (uint32_t k = 1; k < kTableColumnSlots; ++k) {
        const int64_t present = slots[k] ? 1 : 0;
        std::memcpy(form + layout.tableColumn + 8 * k, &present, 8);
    }
}

int32_t replyOf(const FormLayout& layout, int32_t size, const void* source, int32_t* produced, void* destination) {
    if (size != int32_t(layout.recordSize) || !source || !destination)
        return kEscBadArgument;
    const auto* record = static_cast<const uint8_t*>(source);
    auto* form = static_cast<uint8_t*>(destination);
    std::memset(form, 0, layout.formSize);
    walk(layout, [&](const FormRun& run, uint32_t rec, uint32_t out) {
        for (const FormField& f : run.fields) {
            const int64_t v = readRecordField(record + rec + f.record, f);
            std::memcpy(form + out + f.form, &v, 8);
        }
        for (const FormText& t : run.texts)
            copyText(form + out + t.form, record + rec + t.record, t);
    });
    if (layout.tableColumn)
        fillTableColumn(layout, record, form);
    if (produced)
        *produced = int32_t(layout.formSize);
    return 0;
}

int32_t requestOf(const FormLayout& layout, int32_t size, const void* source, int32_t* produced,
                  void* destination) {
    if (size != int32_t(layout.formSize) || !source || !destination)
        return kEscBadArgument;
    const auto* form = static_cast<const uint8_t*>(source);
    auto* record = static_cast<uint8_t*>(destination);
    walk(layout, [&](const FormRun& run, uint32_t rec, uint32_t in) {
        for (const FormField& f : run.fields) {
            int64_t v;
            std::memcpy(&v, form + in + f.form, 8);
            writeRecordField(record + rec + f.record, f, v);
        }
        for (const FormText& t : run.texts)
            copyText(record + rec + t.record, form + in + t.form, t);
    });
    if (produced)
        *produced = int32_t(layout.recordSize);
    return 0;
}

template <size_t Slot>
int32_t formReply(const EscapeConverters&, int32_t size, const void* source, int32_t* produced, void* destination) {
    return replyOf(kPicForms[Slot], size, source, produced, destination);
}
template <size_t Slot>
int32_t formRequest(const EscapeConverters&, int32_t size, const void* source, int32_t* produced,
                    void* destination) {
    return requestOf(kPicForms[Slot], size, source, produced, destination);
}

template <size_t... Slot> void fillFormSlots(std::array<ConverterSlot, kConverterSlots>& slots, std::index_sequence<Slot...>) {
    ((slots[Slot] = {kPicForms[Slot].reply ? &formReply<Slot> : nullptr,
                     kPicForms[Slot].request ? &formRequest<Slot> : nullptr}),
     ...);
}

int32_t run(EscapeConverter converter, const EscapeConverters& table, int32_t size, const void* source,
            int32_t* produced, void* destination) noexcept {
    return AnswerOf(kPicFailures, [&] {
        return converter ? converter(table, size, source, produced, destination) : kEscBadArgument;
    });
}

const ConverterSlot* slotAt(const std::array<ConverterSlot, kConverterSlots>& slots, int32_t slot) {
    return slot >= 0 && size_t(slot) < slots.size() ? &slots[size_t(slot)] : nullptr;
}

} // namespace

EscapeConverters::EscapeConverters() {
    fillFormSlots(slots, std::make_index_sequence<kPicFormCount>());
    FillTableFormSlots(slots);
}

int32_t EscapeConverters::ConvertReply(int32_t slot, int32_t size, const void* record, int32_t* produced,
                                       void* destination) const noexcept {
    const ConverterSlot* s = slotAt(slots, slot);
    return run(s ? s->reply : nullptr, *this, size, record, produced, destination);
}

int32_t EscapeConverters::ConvertRequest(int32_t slot, int32_t size, const void* form, int32_t* produced,
                                         void* destination) const noexcept {
    const ConverterSlot* s = slotAt(slots, slot);
    return run(s ? s->request : nullptr, *this, size, form, produced, destination);
}

namespace {
template <typename Char> void copyBounded(Char* to, const Char* from, size_t units) {
    size_t n = 0;
    while (n + 1 < units && from[n]) {
        to[n] = from[n];
        ++n;
    }
    to[n] = 0;
}
} // namespace

int32_t CopyTextBoundedA(char* destination, const char* source) {
    if (destination && source)
        copyBounded(destination, source, kBoundedTextA);
    return 0;
}

int32_t CopyTextBoundedW(WCHAR* destination, const WCHAR* source) {
    if (destination && source)
        copyBounded(destination, source, kBoundedTextW);
    return 0;
}

// A text that does not fit is cut, and the destination always ends.
int32_t WideToAnsiText(char* destination, const WCHAR* source) {
    if (!destination || !source)
        return 0;
    destination[0] = 0;
    WCHAR bounded[kBoundedTextA];
    copyBounded(bounded, source, kBoundedTextA);
    const int n = WideCharToMultiByte(CP_ACP, 0, bounded, -1, destination, int(kBoundedTextA), nullptr, nullptr);
    if (n <= 0)
        destination[kBoundedTextA - 1] = 0;
    return 0;
}

int32_t AnsiToWideText(WCHAR* destination, const char* source) {
    if (!destination || !source)
        return 0;
    destination[0] = 0;
    char bounded[kBoundedTextA];
    copyBounded(bounded, source, kBoundedTextA);
    const int n = MultiByteToWideChar(CP_ACP, 0, bounded, -1, destination, int(kBoundedTextW));
    if (n <= 0)
        destination[kBoundedTextW - 1] = 0;
    return 0;
}

} // namespace escape
