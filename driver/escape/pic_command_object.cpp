/*
 * Answers commands 100 to 132 by checking the payload sizes, calling a Printface export through
 * the module binding and translating between 64-bit escape forms and native records. Dispatch
 * picks the handler; the ANSI and wide handlers of a pair share one template and differ in export,
 * character type and form slot. The binding is the state shared between calls: a create command
 * records version and kind in it, a printer description binds the printer, and the commands that
 * need an export then work until dispose releases it. A nonzero answer from Printface or a
 * converter ends the command and is returned unchanged.
 */
#include "pic_command_object.h"

#include "escape_failure.h"
#include "payload_bytes.h"
#include "escape_instance.h"
#include "pic_forms.h"

#include <cstring>
#include <vector>

namespace escape {

namespace {
constexpr int32_t kFirst = 100;
// Answer for a payload of the wrong size or shape. GetDevMode can still give it after its first
// Printface call, because only that call tells how large the reply must be.
constexpr int32_t kBadArgument = 5;
constexpr int32_t kEmptySlot = 10;
constexpr int32_t kNotBound = 8;

// Converter slots of the records.
constexpr int32_t kDescA = 0, kDescW = 1, kInfoA = 2, kInfoW = 3, kDataA = 4, kDataW = 5, kRangeA = 6,
                  kRangeW = 7, kSelectA = 8, kSelectW = 9, kPresetA = 10, kPresetW = 11;

constexpr int32_t kPicNameBytes = 1024;     // a printer name field, ANSI 512 or UTF-16 512
constexpr int32_t kMessageChars = 1024;  // the message text of the data commands
constexpr int32_t kStringChars = 256;    // the display text of 118 and 119
constexpr int32_t kPathFieldChars = 512; // the preset list path in the request
constexpr size_t kPathChars = 261;       // what Printface is handed: 260 and the terminator

int32_t formSize(int32_t slot) {
    return int32_t(kPicForms[size_t(slot)].formSize);
}
int32_t recordSize(int32_t slot) {
    return int32_t(kPicForms[size_t(slot)].recordSize);
}

// Copies the bytes instead of casting the pointer, since a payload gives no promise of alignment.
uint16_t readUint16(const uint8_t* at) {
    uint16_t v;
    std::memcpy(&v, at, 2);
    return v;
}

// The length of a text that ends within its field of chars characters, or -1.
template <typename Char> int32_t terminatedLength(const uint8_t* field, int32_t chars) {
    // The scan stops at the first zero and never reads past the field: "AB" with its terminator
    // gives 2, an empty text 0, and a field of 512 nonzero characters -1. The longest accepted
    // text is therefore chars - 1.
    for (int32_t n = 0; n < chars; ++n) {
        Char c;
        std::memcpy(&c, field + size_t(n) * sizeof(Char), sizeof(Char));
        if (!c)
            return n;
    }
    return -1;
}

// A zero-filled record; an exhausted heap answers 4 at the command's boundary.
std::vector<uint8_t> makeRecord(int32_t slot) {
    return std::vector<uint8_t>(size_t(recordSize(slot)));
}
} // namespace

// Indexed by command - 100; null entries (111, 131, 132) answer 10.
const std::array<PicCommandObject::Operation, 33> PicCommandObject::kCommands = {
    &PicCommandObject::OnCreate,
    &PicCommandObject::OnDispose,
    &PicCommandObject::OnPrinterSpecifiesA,
    &PicCommandObject::OnPrinterSpecifiesW,
    &PicCommandObject::OnSetToDriver,
    &PicCommandObject::OnGetDevModeA,
    &PicCommandObject::OnGetDevModeW,
    &PicCommandObject::OnSetDevModeA,
    &PicCommandObject::OnSetDevModeW,
    &PicCommandObject::OnGetPrintingInfoA,
    &PicCommandObject::OnGetPrintingInfoW,
    nullptr,
    &PicCommandObject::OnSetDataA,
    &PicCommandObject::OnSetDataW,
    &PicCommandObject::OnGetDataA,
    &PicCommandObject::OnGetDataW,
    &PicCommandObject::OnGetRangeA,
    &PicCommandObject::OnGetRangeW,
    &PicCommandObject::OnGetStringA,
    &PicCommandObject::OnGetStringW,
    &PicCommandObject::OnCreatePreset,
    &PicCommandObject::OnPresetPrinterSpecifiesA,
    &PicCommandObject::OnPresetPrinterSpecifiesW,
    &PicCommandObject::OnSelectPresetA,
    &PicCommandObject::OnSelectPresetW,
    &PicCommandObject::OnGetPresetOfIndexA,
    &PicCommandObject::OnGetPresetOfIndexW,
    &PicCommandObject::OnSetPresetOfIndex,
    &PicCommandObject::OnGetPresetOfPresetIDA,
    &PicCommandObject::OnGetPresetOfPresetIDW,
    &PicCommandObject::OnSetPresetOfPresetID,
    nullptr,
    nullptr,
};

PicCommandObject::PicCommandObject(PicModuleBinding& binding, EscapeInstance& owner)
    : binding_(binding), owner_(owner) {}

// The handlers run inside AnswerOf, so a failure raised deep in a helper, such as entryOf's 8,
// becomes the command's answer here and the handlers need no check of their own for it.
int32_t PicCommandObject::Dispatch(const CommandCall& call) {
    return AnswerOf(kPicFailures, [&] {
        // Widened before the subtraction so that an extreme 32-bit command number cannot overflow.
        // Command 118 gives index 18, OnGetStringA; 99 gives -1 and 133 gives 33, both refused
        // with 5.
        const int64_t index = int64_t(call.command) - kFirst;
        if (index < 0 || index >= int64_t(kCommands.size()))
            return kBadArgument;
        Operation op = kCommands[size_t(index)];
        return op ? (this->*op)(call) : kEmptySlot;
    });
}

namespace {
// The export a command calls; one not bound (no printer yet, or released) answers 8.
template <typename Fn> Fn entryOf(const PicModuleBinding& binding, Fn PicEntryPoints::*entry) {
    // The pointer to member lets one template serve exports of different signatures while the
    // caller keeps the exact function type, so a wrong argument list fails to compile.
    Fn fn = binding.entries.*entry;
    if (!binding.Bound() || !fn)
        Fail(kNotBound);
    return fn;
}
} // namespace

// Last step of the commands that answer with a form. The converter's status becomes the command's
// answer; the produced count is dropped because callers have already matched the reply size to the
// slot's form size.
int32_t PicCommandObject::ReplyFrom(int32_t slot, const uint8_t* record, uint8_t* form) const {
    int32_t produced = 0;
    return converters_.ConvertReply(slot, recordSize(slot), record, &produced, form);
}

// The version is only recorded: Printface judges it when the first printer is bound and its instance
// is made.
int32_t PicCommandObject::Create(const CommandCall& call, int32_t kind) {
    // Request and reply are 8 bytes each: an int64 version in, the instance's own 64-bit value
    // out. No export is needed, so this works before any printer is bound.
    if (!SizesAre(call, 8, 8))
        return kBadArgument;
    int64_t version = 0;
    std::memcpy(&version, call.in, 8);
    // Only the low 32 bits of the version are kept. Version and kind must be stored before the
    // first printer description, which uses them when it binds.
    binding_.version = static_cast<int32_t>(version);
    binding_.kind = kind;
    const uint64_t self = owner_.self;
    std::memcpy(call.out, &self, 8);
    return 0;
}

int32_t PicCommandObject::OnCreate(const CommandCall& call) {
    return Create(call, 1);
}
int32_t PicCommandObject::OnCreatePreset(const CommandCall& call) {
    return Create(call, 2);
}

int32_t PicCommandObject::OnDispose(const CommandCall& call) {
    if (!SizesAre(call, 0, 0))
        return kBadArgument;
    // From here on, commands that go through entryOf answer 8 unless a printer is bound again.
    binding_.Release();
    return 0;
}

// The name must end within its field: both the binding and Printface read it up to its terminator.
template <typename Char, typename Fn>
int32_t PicCommandObject::DescribePrinter(const CommandCall& call, Fn PicEntryPoints::*entry, int32_t slot) {
    constexpr bool wide = sizeof(Char) == 2;
    if (!SizesAre(call, wide ? kPicNameBytes : kPicNameBytes / 2, formSize(slot)))
        return kBadArgument;
    // kPicNameBytes / 2 is 512 characters in both variants: 512 ANSI bytes, or 1024 bytes of
    // UTF-16. A name may thus hold at most 511 characters.
    if (terminatedLength<Char>(call.in, kPicNameBytes / 2) < 0)
        return kBadArgument;
    // Must come before entryOf, which refuses an unbound module. This is the one step in these
    // handlers that binds a printer, so a printer description has to precede the other Printface
    // commands.
    if (binding_.BindPrinter(call.in, wide))
        return kNotBound;
    Fn fn = entryOf(binding_, entry);
    std::vector<uint8_t> record = makeRecord(slot);
    if (int32_t r = fn(&binding_.handle, record.data(), reinterpret_cast<const Char*>(call.in)))
        return r;
    // The record carries a pointer to Printface's function table. It is copied out by bytes, as
    // the record is a plain byte buffer, and handed to the binding before the reply is converted;
    // if that copy fails, no form is written.
    PicFunctionTable* table = nullptr;
    std::memcpy(&table, record.data() + kSpecTableOffset, sizeof table);
    if (int32_t r = wide ? binding_.CopyFunctionTableW(table) : binding_.CopyFunctionTableA(table))
        return r;
    return ReplyFrom(slot, record.data(), call.out);
}

int32_t PicCommandObject::OnPrinterSpecifiesA(const CommandCall& call) {
    return DescribePrinter<char>(call, &PicEntryPoints::PIC_PrinterSpecifies, kDescA);
}
int32_t PicCommandObject::OnPrinterSpecifiesW(const CommandCall& call) {
    return DescribePrinter<WCHAR>(call, &PicEntryPoints::PIC_PrinterSpecifiesW, kDescW);
}
// The preset variants share the description records and forms of commands 102 and 103; only the
// export differs.
int32_t PicCommandObject::OnPresetPrinterSpecifiesA(const CommandCall& call) {
    return DescribePrinter<char>(call, &PicEntryPoints::PICPreset_PrinterSpecifies, kDescA);
}
int32_t PicCommandObject::OnPresetPrinterSpecifiesW(const CommandCall& call) {
    return DescribePrinter<WCHAR>(call, &PicEntryPoints::PICPreset_PrinterSpecifiesW, kDescW);
}

int32_t PicCommandObject::OnSetToDriver(const CommandCall& call) {
    if (!SizesAre(call, 0, 0))
        return kBadArgument;
    return entryOf(binding_, &PicEntryPoints::PIC_SetToDriver)(&binding_.handle);
}

// The size is learned first; the copy is then asked with the size variable holding that size, so
// that Printface never sees a capacity smaller than the DEVMODE it reported.
template <typename Fn> int32_t PicCommandObject::GetDevMode(const CommandCall& call, Fn PicEntryPoints::*entry) {
    if (call.inSize != 8 || !call.in || call.outSize < 8 || !call.out)
        return kBadArgument;
    Fn fn = entryOf(binding_, entry);
    int32_t size = 0;
    // A null buffer asks for the size alone. This call is made in both modes, since the size also
    // decides which reply length is acceptable.
    if (int32_t r = fn(&binding_.handle, nullptr, &size))
        return r;
    if (size < 0)
        return kBadArgument;
    // Mode 1 wants just the size in an 8-byte reply; every other value asks for the DEVMODE as
    // well.
    if (Low32(call.in) == 1) {
        if (call.outSize != 8)
            return kBadArgument;
    } else {
        // The reply is an int64 size followed by the DEVMODE, and must fit exactly: a size of 220
        // needs 228 bytes. The sum is made in 64 bits so that a size near the int32 limit cannot
        // wrap.
        if (int64_t(call.outSize) != 8 + int64_t(size))
            return kBadArgument;
        // A separate variable, so the size reported below stays the one the reply length was
        // checked against even if Printface changes the capacity.
        int32_t capacity = size;
        if (int32_t r = fn(&binding_.handle, call.out + 8, &capacity))
            return r;
    }
    PutInt64(call.out, size);
    return 0;
}

int32_t PicCommandObject::OnGetDevModeA(const CommandCall& call) {
    return GetDevMode(call, &PicEntryPoints::PIC_GetDevMode);
}
int32_t PicCommandObject::OnGetDevModeW(const CommandCall& call) {
    return GetDevMode(call, &PicEntryPoints::PIC_GetDevModeW);
}

// dmSize and dmDriverExtra are read only once the payload is known to hold them (n at least up to
// dmDriverExtra's end, and the payload n + 8).
template <typename Fn>
int32_t PicCommandObject::SetDevMode(const CommandCall& call, Fn PicEntryPoints::*entry, int32_t minimum,
                                     int32_t sizeAt) {
    if (call.inSize < 8 || !call.in || call.outSize != 0)
        return kBadArgument;
    int64_t n;
    std::memcpy(&n, call.in, 8);
    // The stated length must match the payload exactly, and the minimum also rejects negative
    // values. Without this order the two 16-bit reads below could run past the payload.
    if (n < minimum || n != int64_t(call.inSize) - 8)
        return kBadArgument;
    const uint8_t* devmode = call.in + 8;
    // The DEVMODE must agree with its own header: a dmSize of 156 and a dmDriverExtra of 1000
    // require n = 1156 and a payload of 1164 bytes.
    if (int64_t(readUint16(devmode + sizeAt)) + readUint16(devmode + sizeAt + 2) != n)
        return kBadArgument;
    return entryOf(binding_, entry)(&binding_.handle, devmode);
}

int32_t PicCommandObject::OnSetDevModeA(const CommandCall& call) {
    // In the ANSI DEVMODE the 32-byte device name and two 16-bit versions put dmSize at 36 and
    // dmDriverExtra at 38, ending at 40.
    return SetDevMode(call, &PicEntryPoints::PIC_SetDevMode, 40, 36);
}
int32_t PicCommandObject::OnSetDevModeW(const CommandCall& call) {
    // The wide device name takes 64 bytes, which moves the same fields to 68 and 70, ending at 72.
    return SetDevMode(call, &PicEntryPoints::PIC_SetDevModeW, 72, 68);
}

// Shared by the commands that take no request: Printface fills a zeroed native record, which is
// then widened into the reply form.
template <typename Fn>
int32_t PicCommandObject::GetRecord(const CommandCall& call, Fn PicEntryPoints::*entry, int32_t slot) {
    if (!SizesAre(call, 0, formSize(slot)))
        return kBadArgument;
    Fn fn = entryOf(binding_, entry);
    std::vector<uint8_t> record = makeRecord(slot);
    if (int32_t r = fn(&binding_.handle, record.data()))
        return r;
    return ReplyFrom(slot, record.data(), call.out);
}

int32_t PicCommandObject::OnGetPrintingInfoA(const CommandCall& call) {
    return GetRecord(call, &PicEntryPoints::PIC_GetPrintingInfo, kInfoA);
}
int32_t PicCommandObject::OnGetPrintingInfoW(const CommandCall& call) {
    return GetRecord(call, &PicEntryPoints::PIC_GetPrintingInfoW, kInfoW);
}
int32_t PicCommandObject::OnGetRangeA(const CommandCall& call) {
    return GetRecord(call, &PicEntryPoints::PIC_GetRange, kRangeA);
}
int32_t PicCommandObject::OnGetRangeW(const CommandCall& call) {
    return GetRecord(call, &PicEntryPoints::PIC_GetRangeW, kRangeW);
}

// The request is a data form, the reply the message text alone. Record changes made by Printface
// are not sent back; OnGetDataA and OnGetDataW read the data.
template <typename Char, typename Fn>
int32_t PicCommandObject::SetData(const CommandCall& call, Fn PicEntryPoints::*entry, int32_t slot) {
    if (!SizesAre(call, formSize(slot), int32_t(kMessageChars * sizeof(Char))))
        return kBadArgument;
    Fn fn = entryOf(binding_, entry);
    std::vector<uint8_t> record = makeRecord(slot);
    int32_t produced = 0;
    // The form is converted completely before Printface is called, so a rejected form never
    // reaches it.
    if (int32_t r = converters_.ConvertRequest(slot, call.inSize, call.in, &produced, record.data()))
        return r;
    // Printface writes the message straight into the reply, 1024 bytes for ANSI and 2048 for wide,
    // and its result is the answer.
    return fn(&binding_.handle, reinterpret_cast<Char*>(call.out), record.data());
}

int32_t PicCommandObject::OnSetDataA(const CommandCall& call) {
    return SetData<char>(call, &PicEntryPoints::PIC_SetData, kDataA);
}
int32_t PicCommandObject::OnSetDataW(const CommandCall& call) {
    return SetData<WCHAR>(call, &PicEntryPoints::PIC_SetDataW, kDataW);
}

// The message text fills the reply's first 1024 characters, the data form follows it.
template <typename Char, typename Fn>
int32_t PicCommandObject::GetData(const CommandCall& call, Fn PicEntryPoints::*entry, int32_t slot) {
    constexpr int32_t textBytes = kMessageChars * int32_t(sizeof(Char));
    // An ANSI reply is 1024 + 3000 = 4024 bytes, a wide one 2048 + 4632 = 6680.
    if (!SizesAre(call, 0, textBytes + formSize(slot)))
        return kBadArgument;
    Fn fn = entryOf(binding_, entry);
    std::vector<uint8_t> record = makeRecord(slot);
    if (int32_t r = fn(&binding_.handle, reinterpret_cast<Char*>(call.out), record.data()))
        return r;
    return ReplyFrom(slot, record.data(), call.out + textBytes);
}

int32_t PicCommandObject::OnGetDataA(const CommandCall& call) {
    return GetData<char>(call, &PicEntryPoints::PIC_GetData, kDataA);
}
int32_t PicCommandObject::OnGetDataW(const CommandCall& call) {
    return GetData<WCHAR>(call, &PicEntryPoints::PIC_GetDataW, kDataW);
}

template <typename Char, typename Fn>
int32_t PicCommandObject::GetString(const CommandCall& call, Fn PicEntryPoints::*entry) {
    // The request holds two int64 arguments, passed on in order as their low 32 bits. The reply is
    // the text field itself, 256 bytes for ANSI and 512 for wide.
    if (!SizesAre(call, 16, int32_t(kStringChars * sizeof(Char))))
        return kBadArgument;
    return entryOf(binding_, entry)(&binding_.handle, reinterpret_cast<Char*>(call.out), Low32(call.in),
                                    Low32(call.in + 8));
}

int32_t PicCommandObject::OnGetStringA(const CommandCall& call) {
    return GetString<char>(call, &PicEntryPoints::PIC_GetString);
}
int32_t PicCommandObject::OnGetStringW(const CommandCall& call) {
    return GetString<WCHAR>(call, &PicEntryPoints::PIC_GetStringW);
}

// The path must end within its field and fit the 261 characters Printface is handed.
template <typename Char, typename Fn>
int32_t PicCommandObject::SelectPreset(const CommandCall& call, Fn PicEntryPoints::*entry, int32_t slot) {
    constexpr int32_t pathBytes = kPathFieldChars * int32_t(sizeof(Char));
    // The path field comes first and the selection form follows: 512 + 304 = 816 bytes for ANSI,
    // 1024 + 560 = 1584 for wide.
    if (!SizesAre(call, pathBytes + formSize(slot), 8))
        return kBadArgument;
    const int32_t length = terminatedLength<Char>(call.in, kPathFieldChars);
    // The field has room for 511 characters, but a path of 261 or more is refused rather than cut
    // short, since a truncated path would name another file.
    if (length < 0 || size_t(length) >= kPathChars)
        return kBadArgument;
    Fn fn = entryOf(binding_, entry);
    std::vector<uint8_t> record = makeRecord(slot);
    int32_t produced = 0;
    // The converter gets the form's size rather than call.inSize, which also counts the path in
    // front of it.
    if (int32_t r = converters_.ConvertRequest(slot, formSize(slot), call.in + pathBytes, &produced, record.data()))
        return r;
    // The array starts as zeros and only the text is copied, so even a path of 260 characters
    // keeps its terminator at index 260. Bytes after the terminator in the request are not passed
    // on.
    Char path[kPathChars] = {};
    std::memcpy(path, call.in, size_t(length) * sizeof(Char));
    int32_t result = 0;
    if (int32_t r = fn(&binding_.handle, &result, path, record.data()))
        return r;
    // Written only on success, and sign-extended, so a result of -1 arrives as the int64 -1.
    PutInt64(call.out, result);
    return 0;
}

int32_t PicCommandObject::OnSelectPresetA(const CommandCall& call) {
    return SelectPreset<char>(call, &PicEntryPoints::PICPreset_SelectPreset, kSelectA);
}
int32_t PicCommandObject::OnSelectPresetW(const CommandCall& call) {
    return SelectPreset<WCHAR>(call, &PicEntryPoints::PICPreset_SelectPresetW, kSelectW);
}

// Serves lookup by index and by preset ID alike: both exports take one number, the low half of the
// 8-byte request, and fill the same preset record.
template <typename Fn>
int32_t PicCommandObject::GetPreset(const CommandCall& call, Fn PicEntryPoints::*entry, int32_t slot) {
    if (!SizesAre(call, 8, formSize(slot)))
        return kBadArgument;
    Fn fn = entryOf(binding_, entry);
    std::vector<uint8_t> record = makeRecord(slot);
    if (int32_t r = fn(&binding_.handle, record.data(), Low32(call.in)))
        return r;
    return ReplyFrom(slot, record.data(), call.out);
}

int32_t PicCommandObject::OnGetPresetOfIndexA(const CommandCall& call) {
    return GetPreset(call, &PicEntryPoints::PICPreset_GetPresetOfIndex, kPresetA);
}
int32_t PicCommandObject::OnGetPresetOfIndexW(const CommandCall& call) {
    return GetPreset(call, &PicEntryPoints::PICPreset_GetPresetOfIndexW, kPresetW);
}
int32_t PicCommandObject::OnGetPresetOfPresetIDA(const CommandCall& call) {
    return GetPreset(call, &PicEntryPoints::PICPreset_GetPresetOfPresetID, kPresetA);
}
int32_t PicCommandObject::OnGetPresetOfPresetIDW(const CommandCall& call) {
    return GetPreset(call, &PicEntryPoints::PICPreset_GetPresetOfPresetIDW, kPresetW);
}

// Sends two numbers to Printface and returns its answer; there is no reply payload, so success is
// visible only in the command's result.
template <typename Fn> int32_t PicCommandObject::SetPreset(const CommandCall& call, Fn PicEntryPoints::*entry) {
    if (!SizesAre(call, 16, 0))
        return kBadArgument;
    return entryOf(binding_, entry)(&binding_.handle, Low32(call.in), Low32(call.in + 8));
}

int32_t PicCommandObject::OnSetPresetOfIndex(const CommandCall& call) {
    return SetPreset(call, &PicEntryPoints::PICPreset_SetPresetOfIndex);
}
int32_t PicCommandObject::OnSetPresetOfPresetID(const CommandCall& call) {
    return SetPreset(call, &PicEntryPoints::PICPreset_SetPresetOfPresetID);
}

} // namespace escape
