/*
 * Asks a printer's status module about the printer and its inks and lays the answers out in the
 * callers' records. Init gets the module's file name from the info module, loads it from the same
 * folder and binds its exports; a query whose export was not found answers kPicWrongHandleKind.
 * The buffer exports are asked first in mode 0 whether data can come and then in mode 1 for the
 * data. The printer description is fetched once and cached, and its bytes 557 and 558 bound the
 * arrays of the ink queries. The wide and ANSI forms of the record queries share one template and
 * differ in how putText writes the texts.
 */
#include "c_wln_wrapper.h"

#include "pic_result.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using GetInfoFn = LONG (*)(LPCWSTR, LPCWSTR, WORD, BYTE*, DWORD, DWORD*);

constexpr WORD kStatusModuleRequest = 3;
// Where the reply holds the 8-byte address of the file name, so a usable reply has at least 68
// bytes.
constexpr DWORD kNameAddressOffset = 60;
// Init refuses a reply whose announced size is above this, while static ink data is cut down to
// it.
constexpr DWORD kWlnWrapperReplyLimit = 1u << 20;
// Two negative answers that do not mean failure here: the first is what mode 0 gives when all is
// well, the second is what a question about a length or size expects.
constexpr LONG kModeZeroAnswer = -58, kTooSmall = -57;
// Byte sizes of the module's records. Their fields are read at fixed offsets: an ink entry of 48
// bytes has 20 characters at 0 to 39, an int32 at 40 and four single bytes at 44 to 47.
constexpr size_t kPrinterInfoSize = 560, kStaticEntry = 44, kInkHeader = 40, kInkEntry = 48, kExHeader = 16,
                 kExEntry = 92;
constexpr size_t kTextChars = 260;
// Marks a byte without a value; the conversions that test for it hand out -1.
constexpr uint8_t kWlnNone = 255;

// One raw code with its two results: printerStatus is used for GetPrinterStatus and general for
// the other queries.
struct StatusCode {
    int32_t raw, general, printerStatus;
};
constexpr StatusCode kStatusCodes[] = {
    {-50, 5, 10}, {-51, 10, 5}, {-53, 10, 9}, {-54, 10, 9}, {-56, 10, 4},
    {-57, 7, 10}, {-59, 4, 10}, {-68, 5, 10}, {-72, 22, 10},
};

// Copies bytes instead of casting the pointer because fields may be unaligned, such as the 8-byte
// address at offset 60.
template <class T> T read(const uint8_t* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
template <class T> void write(uint8_t* at, T v) {
    std::memcpy(at, &v, sizeof v);
}

// A UTF-16 text of a module record: up to its terminator or the end of its field.
std::u16string fieldText(const uint8_t* at, size_t chars) {
    std::u16string out;
    for (size_t i = 0; i < chars; ++i) {
        const char16_t c = read<char16_t>(at + 2 * i);
        if (c == 0)
            break;
        out += c;
    }
    return out;
}

// ANSI form of a text, cut between characters to fit so many bytes; false when a character has no form.
bool toAnsi(const std::u16string& text, size_t limit, std::string& out) {
    out.clear();
    for (char16_t c : text) {
        char bytes[8];
        BOOL lost = FALSE;
        const int n = WideCharToMultiByte(CP_ACP, 0, &c, 1, bytes, sizeof bytes, nullptr, &lost);
        if (n <= 0)
            return false;
        // Stops before a character that does not fit whole and still reports success: with 258 of
        // 259 bytes used, a two-byte character is left out and the text ends there.
        if (out.size() + size_t(n) > limit)
            break;
        out.append(bytes, size_t(n));
    }
    return true;
}

// A text into a caller's 260-character buffer: at most 259 characters and a terminator.
template <bool Wide> int32_t putText(void* buffer, const std::u16string& text) {
    // A null buffer means that the caller does not want this text and is no error.
    if (!buffer)
        return kPicSuccess;
    if constexpr (Wide) {
        const size_t n = std::min(text.size(), kTextChars - 1);
        auto* out = static_cast<char16_t*>(buffer);
        std::memcpy(out, text.data(), n * sizeof(char16_t));
        out[n] = 0;
    } else {
        // Here the limit counts bytes, not characters: 259 bytes hold 129 two-byte characters.
        std::string ansi;
        if (!toAnsi(text, kTextChars - 1, ansi))
            return kPicProfileSyntax;
        std::memcpy(buffer, ansi.c_str(), ansi.size() + 1);
    }
    return kPicSuccess;
}

// Run before an entry is filled, because each query sets only some of the fields, or none, and the
// others must read -2. The text pointers are left alone, since they belong to the caller.
void clearFields(PicInkEntry& e) {
    std::fill(std::begin(e.fields), std::end(e.fields), -2);
}

// The file name a request-3 reply points to, accepted only where the address and its terminator lie inside
// the reply and the name names no folder.
bool statusModuleName(const std::vector<uint8_t>& reply, std::u16string& name) {
    if (reply.size() < kNameAddressOffset + 8)
        return false;
    const UINT64 address = read<UINT64>(reply.data() + kNameAddressOffset);
    // The module stores an absolute address, so it is compared with the reply's own range and then
    // turned into an offset.
    const UINT64 begin = reinterpret_cast<UINT_PTR>(reply.data());
    const UINT64 end = begin + reply.size();
    if (address < begin || address >= end)
        return false;
    name.clear();
    bool ended = false;
    // The bound leaves out half a character at the end of the reply. Running into it without a
    // terminator leaves ended false, and the name is refused.
    for (UINT64 at = address - begin; at + 2 <= reply.size(); at += 2) {
        const char16_t c = read<char16_t>(reply.data() + at);
        if (c == 0) {
            ended = true;
            break;
        }
        name += c;
    }
    // Init puts the info module's folder in front of this name, so a separator or a colon would
    // lead out of that folder.
    return ended && !name.empty() && name != u"." && name != u".." &&
           name.find_first_of(u"\\/:") == std::u16string::npos;
}

template <class Fn> Fn entryPoint(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(GetProcAddress(module, name));
}

} // namespace

// Zero and above is success, -1 to -49 is a failure of the module, and lower codes go through the
// table. For example, -57 gives 7, or 10 for the printer status, while -60 is not listed and gives
// kPicPrinterFailure.
int32_t MapStatusResult(int32_t raw, bool printerStatus) {
    if (raw >= 0)
        return kPicSuccess;
    if (raw >= -49)
        return kPicStatusModuleFailure;
    for (const StatusCode& c : kStatusCodes)
        if (c.raw == raw)
            return printerStatus ? c.printerStatus : c.general;
    return kPicPrinterFailure;
}

// The bound entry points lie inside the module, so it stays loaded for as long as the object
// lives.
CWlnWrapper::~CWlnWrapper() {
    if (module_)
        FreeLibrary(module_);
}

// Loads the info module only to learn the status module's name, then binds the status module. A
// missing export is not an error: its flag stays clear and its pointer null, so callers should
// look at flags and not only at the result.
int32_t CWlnWrapper::Init(const WCHAR* infoModulePath, const WCHAR* printer, const WCHAR* driver,
                          int32_t* flags) {
    return PicGuarded([&]() -> int32_t {
        if (!infoModulePath || !printer || !driver || !flags)
            return kPicBadArgument;
        *flags = 0;
        printer_ = printer;

        HMODULE info = LoadLibraryW(infoModulePath);
        if (!info)
            return kPicModuleMissing;
        std::u16string name;
        bool named = false;
        if (auto getInfo = entryPoint<GetInfoFn>(info, "WLX_GetInfoW")) {
            DWORD needed = 0;
            // Called without a buffer just to learn the size; its return value is ignored, and
            // only needed decides whether to go on.
            getInfo(printer, driver, kStatusModuleRequest, nullptr, 0, &needed);
            if (needed > 0 && needed <= kWlnWrapperReplyLimit) {
                std::vector<uint8_t> reply(needed, 0);
                DWORD again = needed;
                // The address in the reply points into this very buffer, so the name has to be
                // copied out while the vector is alive.
                named = getInfo(printer, driver, kStatusModuleRequest, reply.data(), needed, &again) == 1 &&
                        statusModuleName(reply, name);
            }
        }
        // From here on only the copied name is used, nothing inside the info module.
        FreeLibrary(info);
        if (!named)
            return kPicModuleMissing;
        const std::u16string folderPath(infoModulePath);
        const size_t slash = folderPath.rfind(u'\\');
        // The folder keeps its backslash: C:\drv\info.dll and the name stat.dll give
        // C:\drv\stat.dll. Without a backslash the bare name is loaded.
        const std::u16string path =
            (slash == std::u16string::npos ? std::u16string() : folderPath.substr(0, slash + 1)) + name;
        module_ = LoadLibraryW(path.c_str());
        if (!module_)
            return kPicModuleMissing;

        wlnSpec_ = entryPoint<BufferFn>(module_, "PrGetWlnSpec");
        inkName_ = entryPoint<InkNameFn>(module_, "PrGetInkName");
        staticInk_ = entryPoint<BufferFn>(module_, "PrGetStaticInkInfo");
        timer_ = entryPoint<TimerFn>(module_, "PrGetWlnMonitorTimer");
        inkStatus_ = entryPoint<BufferFn>(module_, "PrGetInkStatus");
        inkStatusEx_ = entryPoint<BufferFn>(module_, "PrGetInkStatusEx");
        printerStatus_ = entryPoint<PrinterStatusFn>(module_, "PrGetPrinterStatus");
        // The order must match the bits of PicStatusBinding: index 0 gives 0x1 for the description
        // and index 6 gives 0x40 for the printer status.
        const bool found[] = {wlnSpec_ != nullptr,      inkName_ != nullptr,     staticInk_ != nullptr,
                              timer_ != nullptr,     inkStatus_ != nullptr,   inkStatusEx_ != nullptr,
                              printerStatus_ != nullptr};
        for (size_t i = 0; i < std::size(found); ++i)
            if (found[i])
                *flags |= int32_t(1) << i;
        std::memset(printerInfo, 0, sizeof printerInfo);
        // The cached description belongs to one printer, so the next query has to fetch it anew.
        specCached = 0;
        return kPicSuccess;
    });
}

// The mode-0 question of a buffer export: the data can come when it answers -58 and a non-zero value.
static bool available(CWlnWrapper::BufferFn fn, const std::u16string& printer, uint8_t* buffer, DWORD size) {
    // size is this function's own copy, so whatever the module writes to it does not reach the
    // caller.
    int availability = 0;
    return fn(printer.c_str(), 0, &availability, buffer, &size) == kModeZeroAnswer && availability != 0;
}

// Fetches the description into a local buffer and copies it to the cache only after success. A
// failure therefore leaves specCached at 0, and the next query tries again.
int32_t CWlnWrapper::fillPrinterInfo() {
    if (specCached)
        return kPicSuccess;
    // The ink queries with records come through here too, so they also fail when PrGetWlnSpec is
    // missing, even if their own export is bound.
    if (!wlnSpec_)
        return kPicWrongHandleKind;
    std::vector<uint8_t> buffer(kPrinterInfoSize, 0);
    if (!available(wlnSpec_, printer_, buffer.data(), DWORD(kPrinterInfoSize)))
        return kPicStatusUnavailable;
    DWORD size = DWORD(kPrinterInfoSize);
    int availability = 0;
    if (const LONG r = wlnSpec_(printer_.c_str(), 1, &availability, buffer.data(), &size); r < 0)
        return MapStatusResult(r, false);
    std::memcpy(printerInfo, buffer.data(), kPrinterInfoSize);
    specCached = 1;
    return kPicSuccess;
}

template <bool Wide> int32_t CWlnWrapper::getPrinterInfo(PicStatusSpec* record) {
    if (!wlnSpec_)
        return kPicWrongHandleKind;
    if (!record)
        return kPicBadArgument;
    if (const int32_t code = fillPrinterInfo(); code != kPicSuccess)
        return code;
    // The module counts this value from 0 and the record from 1; the two counts after it are
    // passed on unchanged.
    record->value = printerInfo[556] + 1;
    record->inkCount = printerInfo[557];
    record->secondCount = printerInfo[558];
    record->textSize = Wide ? 260 : 520;
    record->ten = 10;
    // The short text takes bytes 4 to 35 and the long one bytes 36 to 555, right up to the
    // numbers. The numbers are already stored when a text fails to convert.
    if (const int32_t code = putText<Wide>(record->shortText, fieldText(printerInfo + 4, 16)); code != kPicSuccess)
        return code;
    return putText<Wide>(record->longText, fieldText(printerInfo + 36, 260));
}

int32_t CWlnWrapper::GetSpecW(PicStatusSpec* record) {
    return PicGuarded([&] { return getPrinterInfo<true>(record); });
}
int32_t CWlnWrapper::GetSpecA(PicStatusSpec* record) {
    return PicGuarded([&] { return getPrinterInfo<false>(record); });
}

// The length an ink name needs, asked with a scratch buffer of two characters; "too small" is the answer
// expected. The ANSI form counts two bytes a character.
static int32_t neededLength(CWlnWrapper::InkNameFn fn, const std::u16string& printer, int32_t index,
                            int32_t unit, int32_t* length) {
    WCHAR scratch[2] = {};
    DWORD chars = 2;
    const LONG r = fn(printer.c_str(), index, scratch, &chars);
    // A success answer passes as well; the length is then what the module left in chars. If it
    // reports 12 characters, the wide form returns 12 and the ANSI form 24.
    if (r != kTooSmall)
        if (const int32_t code = MapStatusResult(r, false); code != kPicSuccess)
            return code;
    *length = int32_t(chars) * unit;
    return kPicSuccess;
}

int32_t CWlnWrapper::GetInkNameW(int32_t kind, int32_t index, WCHAR* buffer, int32_t* length) {
    return PicGuarded([&]() -> int32_t {
        if (!inkName_)
            return kPicWrongHandleKind;
        if (kind != 1 || !length)
            return kPicBadArgument;
        // With a buffer, length is only read, as its capacity in characters; the module's count
        // goes to a local and is not handed back. Without a buffer, length receives the size
        // needed.
        if (buffer) {
            DWORD chars = DWORD(*length);
            return MapStatusResult(inkName_(printer_.c_str(), index, buffer, &chars), false);
        }
        return neededLength(inkName_, printer_, index, 1, length);
    });
}

// Fetches the wide name into a scratch buffer, converts it and copies it only if it fits whole.
// Without a buffer it answers the length, as the wide form does.
int32_t CWlnWrapper::GetInkNameA(int32_t kind, int32_t index, char* buffer, int32_t* length) {
    return PicGuarded([&]() -> int32_t {
        if (!inkName_)
            return kPicWrongHandleKind;
        if (kind != 1 || !length)
            return kPicBadArgument;
        if (!buffer)
            return neededLength(inkName_, printer_, index, 2, length);
        // One character more than the module is told about: for a length of 10 the scratch has 11,
        // so the terminator set below fits even if the module fills all 10.
        std::vector<WCHAR> scratch(size_t(std::max(*length, 1)) + 1, 0);
        DWORD chars = DWORD(std::max(*length, 0));
        if (const int32_t code = MapStatusResult(inkName_(printer_.c_str(), index, scratch.data(), &chars), false);
            code != kPicSuccess)
            return code;
        scratch.back() = 0;
        std::string ansi;
        if (!toAnsi(std::u16string(scratch.data()), SIZE_MAX, ansi))
            return kPicProfileSyntax;
        // The terminator needs a byte too, so a buffer of 10 takes at most 9 bytes of text. A
        // negative length counts as 0, and nothing is written when the name does not fit.
        if (size_t(std::max(*length, 0)) < ansi.size() + 1)
            return kPicBufferTooSmall;
        std::memcpy(buffer, ansi.c_str(), ansi.size() + 1);
        return kPicSuccess;
    });
}

// Calls the module three times: mode 0 for availability, mode 1 with a single byte to learn the
// size, and mode 1 again with a buffer of that size.
template <bool Wide> int32_t CWlnWrapper::getStaticInkInfo(PicInkEntry* entries) {
    if (!staticInk_)
        return kPicWrongHandleKind;
    if (!entries)
        return kPicBadArgument;
    uint8_t probe[1] = {};
    if (!available(staticInk_, printer_, probe, 1))
        return kPicStatusUnavailable;
    // The caller's array holds as many entries as the printer description names, never more.
    if (const int32_t code = fillPrinterInfo(); code != kPicSuccess)
        return code;
    DWORD size = 1;
    int availability = 0;
    // "Too small" is the expected answer to a one-byte buffer, and size then holds what is needed.
    if (const LONG r = staticInk_(printer_.c_str(), 1, &availability, probe, &size); r < 0 && r != kTooSmall)
        return MapStatusResult(r, false);
    std::vector<uint8_t> data(std::min<DWORD>(size, kWlnWrapperReplyLimit), 0);
    DWORD filled = DWORD(data.size());
    if (const LONG r = staticInk_(printer_.c_str(), 1, &availability, data.data(), &filled); r < 0)
        return MapStatusResult(r, false);
    // Only whole records count, and no more than the description's inks: 100 bytes hold 2 records
    // of 44, so a printer with 4 inks gets 2 entries filled and the others stay untouched.
    const size_t count = std::min<size_t>(data.size() / kStaticEntry, printerInfo[557]);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* in = data.data() + i * kStaticEntry;
        PicInkEntry& out = entries[i];
        clearFields(out);
        if (const int32_t code = putText<Wide>(out.text, fieldText(in, 20)); code != kPicSuccess)
            return code;
        out.value = read<int32_t>(in + 40);
    }
    return kPicSuccess;
}

int32_t CWlnWrapper::GetStaticInkInfoW(PicInkEntry* entries) {
    return PicGuarded([&] { return getStaticInkInfo<true>(entries); });
}
int32_t CWlnWrapper::GetStaticInkInfoA(PicInkEntry* entries) {
    return PicGuarded([&] { return getStaticInkInfo<false>(entries); });
}

// Both results are zeroed before the module is asked, so they read 0 when it fails. The first is
// raised by 1 and the second passed on as it is.
int32_t CWlnWrapper::GetMonitorTimer(int32_t* first, int32_t* second, void* extra) {
    return PicGuarded([&]() -> int32_t {
        if (!timer_)
            return kPicWrongHandleKind;
        if (!first || !second)
            return kPicBadArgument;
        *first = 0;
        *second = 0;
        int a = 0, b = 0;
        if (const LONG r = timer_(printer_.c_str(), &a, &b, extra); r < 0)
            return MapStatusResult(r, false);
        *first = a + 1;
        *second = b;
        return kPicSuccess;
    });
}

template <bool Wide> int32_t CWlnWrapper::getInkStatus(PicInkStatus* record) {
    if (!inkStatus_)
        return kPicWrongHandleKind;
    if (!record)
        return kPicBadArgument;
    uint8_t header[kInkHeader] = {};
    if (!available(inkStatus_, printer_, header, DWORD(kInkHeader)))
        return kPicStatusUnavailable;
    if (const int32_t code = fillPrinterInfo(); code != kPicSuccess)
        return code;
    const size_t inks = printerInfo[557], seconds = printerInfo[558];
    // The module writes into these arrays through the addresses put in the header, so they must
    // keep their size and stay alive until the results are read.
    std::vector<uint8_t> entries(inks * kInkEntry, 0), pairs(seconds * 2, 0);
    // The mode-0 question used the same header and may have left data in it.
    std::memset(header, 0, sizeof header);
    // Each array is announced by its byte length and its address: entries at offsets 4 and 8,
    // pairs at 28 and 32.
    write(header + 4, int32_t(entries.size()));
    write(header + 8, entries.data());
    write(header + 28, int32_t(pairs.size()));
    write(header + 32, pairs.data());
    DWORD size = DWORD(kInkHeader);
    int availability = 0;
    if (const LONG r = inkStatus_(printer_.c_str(), 1, &availability, header, &size); r < 0)
        return MapStatusResult(r, false);

    record->value = header[0] + 1;
    // A negative capacity counts as 0. With room for 8 entries and 4 inks, 4 are filled, and the
    // caller is not told the number here.
    const size_t entryCount = std::min<size_t>(size_t(std::max(record->entryCapacity, 0)), inks);
    for (size_t i = 0; record->entries && i < entryCount; ++i) {
        const uint8_t* in = entries.data() + i * kInkEntry;
        PicInkEntry& out = record->entries[i];
        clearFields(out);
        if (const int32_t code = putText<Wide>(out.text, fieldText(in, 20)); code != kPicSuccess)
            return code;
        out.value = read<int32_t>(in + 40);
        // Values up to 100 pass unchanged and anything above becomes 0, so 100 stays 100 and 101
        // gives 0.
        out.fields[0] = in[44] > 100 ? 0 : in[44];
        out.fields[1] = in[45] + 1;
        // The mark is tested before 1 is added, otherwise 255 would come out as 256 instead of -1.
        out.fields[2] = in[46] == kWlnNone ? -1 : in[46] + 1;
        out.fields[3] = in[47] == kWlnNone ? -1 : in[47];
    }
    const size_t pairCount = std::min<size_t>(size_t(std::max(record->pairCapacity, 0)), seconds);
    for (size_t i = 0; record->pairs && i < pairCount; ++i) {
        record->pairs[i].first = pairs[2 * i] == kWlnNone ? -1 : pairs[2 * i];
        record->pairs[i].second = pairs[2 * i + 1] + 1;
    }
    // The two copies take the header's bytes 16 to 25 as one run of 10 bytes.
    if (record->area) {
        std::memcpy(record->area, header + 16, 8);
        std::memcpy(record->area + 8, header + 24, 2);
    }
    return kPicSuccess;
}

int32_t CWlnWrapper::GetInkStatusW(PicInkStatus* record) {
    return PicGuarded([&] { return getInkStatus<true>(record); });
}
int32_t CWlnWrapper::GetInkStatusA(PicInkStatus* record) {
    return PicGuarded([&] { return getInkStatus<false>(record); });
}

template <bool Wide> int32_t CWlnWrapper::getInkStatusEx(PicInkStatusEx* record) {
    if (!inkStatusEx_)
        return kPicWrongHandleKind;
    if (!record)
        return kPicBadArgument;
    uint8_t header[kExHeader] = {};
    if (!available(inkStatusEx_, printer_, header, DWORD(kExHeader)))
        return kPicStatusUnavailable;
    if (const int32_t code = fillPrinterInfo(); code != kPicSuccess)
        return code;
    const size_t inks = printerInfo[557];
    // The header carries this array's address, so it must outlive the loop that reads the entries
    // below.
    std::vector<uint8_t> entries(inks * kExEntry, 0);
    std::memset(header, 0, sizeof header);
    write(header + 4, int32_t(entries.size()));
    write(header + 8, entries.data());
    DWORD size = DWORD(kExHeader);
    int availability = 0;
    if (const LONG r = inkStatusEx_(printer_.c_str(), 1, &availability, header, &size); r < 0)
        return MapStatusResult(r, false);

    // The module's count is read no further than the array the link gave it.
    const int32_t returned = std::clamp<int32_t>(read<int32_t>(header), 0, int32_t(inks));
    // The smaller of the caller's room and the module's count, never below 0: a capacity of 6 with
    // 4 returned gives 4.
    const int32_t count = std::max(0, std::min(record->capacity, returned));
    // Stored before entries is tested, so a caller without an array still gets the count, limited
    // by the capacity it gave.
    record->filled = count;
    for (int32_t i = 0; record->entries && i < count; ++i) {
        const uint8_t* in = entries.data() + size_t(i) * kExEntry;
        PicInkEntry& out = record->entries[i];
        clearFields(out);
        // This text has 21 characters at bytes 42 to 83, directly before the int32 at 84.
        if (const int32_t code = putText<Wide>(out.text, fieldText(in + 42, 21)); code != kPicSuccess)
            return code;
        out.value = read<int32_t>(in + 84);
        out.fields[2] = in[0] + 1;
        // The byte counts from 2000: 24 gives 2024, and 255 gives -1.
        out.fields[4] = in[88] == kWlnNone ? -1 : in[88] + 2000;
        out.fields[5] = in[89] == kWlnNone ? -1 : in[89];
        const std::u16string model = fieldText(in + 2, 20);
        // The field holds 20 characters, so a text of 20 has no terminator. Only 1 to 19
        // characters give 1; an empty or full field gives -1, yet its text is still copied below.
        out.fields[6] = !model.empty() && model.size() < 20 ? 1 : -1;
        if (const int32_t code = putText<Wide>(out.secondText, model); code != kPicSuccess)
            return code;
    }
    return kPicSuccess;
}

int32_t CWlnWrapper::GetInkStatusExW(PicInkStatusEx* record) {
    return PicGuarded([&] { return getInkStatusEx<true>(record); });
}
int32_t CWlnWrapper::GetInkStatusExA(PicInkStatusEx* record) {
    return PicGuarded([&] { return getInkStatusEx<false>(record); });
}

// Once the module has been called, both raw and reply are set, even when the result is a failure.
// The handle is passed on without being freed here.
int32_t CWlnWrapper::GetPrinterStatus(HGLOBAL* reply, int32_t* raw) {
    return PicGuarded([&]() -> int32_t {
        if (!printerStatus_)
            return kPicWrongHandleKind;
        if (!reply || !raw)
            return kPicBadArgument;
        std::string name;
        // This export takes the printer name in ANSI, unlike the others, so a name that cannot be
        // converted ends the call before the module is asked.
        if (!toAnsi(printer_, SIZE_MAX, name))
            return kPicProfileSyntax;
        HGLOBAL handle = nullptr;
        const LONG r = printerStatus_(name.c_str(), &handle);
        *raw = r;
        *reply = handle;
        return MapStatusResult(r, true);
    });
}
