// A Printface for the escape bridge's tests: every export of the application printing and device-data
// interfaces, writing records of Printface's sizes, answering what the machine's settings script and
// logging each call with its arguments to <machine>/log/escfake.log.
//
// Settings: "escfake.<export>" the export's answer (default 0); "escfake.table" the slots that the
// printer description's tables fill, as "1,2,5" (absent: no table is named); the slots' own script in
// loadScript below.
#include "fake_table.h"
#include "vkr/log.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>

namespace {

// State 0 means no instance; create writes 1 for PIC_CreateInstance and 2 for
// PICPreset_CreateInstance. The caller provides the storage, while the instance behind it belongs
// to this library until PIC_DisposeInstance deletes it. The padding keeps the pointer at offset 8
// for 4-byte and 8-byte pointers alike.
struct Handle {
    int32_t state;
    int32_t padding;
    void* instance;
};

// Fixed in bytes, not entries: 130 pointers when a pointer has 8 bytes, 260 when it has 4.
constexpr size_t kTablePointers = 1040 / sizeof(void*);

// The tables live inside the instance, so a table pointer handed out in a printer description is
// valid only until PIC_DisposeInstance.
struct Instance {
    int32_t version;
    void* ansiTable[kTablePointers];
    void* wideTable[kTablePointers];
};

void note(const std::string& line) {
    vkr::machineLog("escfake.log", "escfake", line);
}

// Base 0 lets a setting be decimal or hexadecimal, so "0x10" answers 16; a leading 0 means octal.
// An absent setting or one that is no number answers 0.
int32_t answer(const char* name) {
    std::string v = vkr::machine::setting(std::string("escfake.") + name);
    return v.empty() ? 0 : static_cast<int32_t>(std::strtol(v.c_str(), nullptr, 0));
}

// A null handle and a zeroed one both count as having no instance, which call turns into 5.
Instance* instanceOf(const Handle* h) {
    return h && h->state ? static_cast<Instance*>(h->instance) : nullptr;
}

// The common path of an export that needs an instance: logged, 5 without one, else its scripted answer.
int32_t call(const char* name, const Handle* h, const std::string& args = {}) {
    // Logged before the handle is looked at, so a call refused with 5 still leaves its line.
    note(args.empty() ? std::string(name) : std::string(name) + " " + args);
    return instanceOf(h) ? answer(name) : 5;
}

// A null string gets a visible marker, because building a std::string from a null pointer is
// undefined.
std::string text(const char* s) {
    return s ? s : "(null)";
}
std::string text(const WCHAR* s) {
    return s ? vkr::toUtf8(s) : "(null)";
}

void noteSlot(const std::string& line) {
    note(line);
}

// Takes the name without the "escfake." prefix. The fallback applies only to an absent or empty
// setting, so an explicit "0" does override a non-zero default.
int32_t settingNumber(const std::string& name, int32_t fallback) {
    const std::string v = vkr::machine::setting("escfake." + name);
    return v.empty() ? fallback : static_cast<int32_t>(std::strtol(v.c_str(), nullptr, 0));
}

// The slots a table fills, as "1,2,5"; "-" for none.
void fillFrom(const std::string& list, bool* filled) {
    // Everything is cleared first, so the list is the complete set and not an addition to an
    // earlier one.
    std::fill(filled, filled + escfake::kSlots, false);
    std::stringstream s(list);
    for (std::string item; std::getline(s, item, ',');) {
        // Text that is no number, such as "-", parses as 0 and is dropped by the test below, as is
        // a number of kSlots or more. Slot 0 can therefore never be filled.
        const size_t n = std::strtoul(item.c_str(), nullptr, 10);
        if (n > 0 && n < size_t(escfake::kSlots))
            filled[n] = true;
    }
}

// The script of both tables, read when a printer description names them: "escfake.tableW" gives the
// wide table other slots; "escfake.slot<N>", "escfake.slot<N>A" and "escfake.slot<N>W" the answers;
// "escfake.listCount", "escfake.listText" and "escfake.rawLength" what the slots hand out.
void loadScript() {
    escfake::TableScript& s = escfake::Script();
    // Reset to the defaults first: the reads of count and rawLength below use the current values
    // as fallbacks, and an earlier script must not show through.
    s = escfake::TableScript{};
    const std::string both = vkr::machine::setting("escfake.table");
    const std::string wide = vkr::machine::setting("escfake.tableW");
    fillFrom(both, s.filled[0]);
    // Index 0 is the ANSI table and 1 the wide one. An absent tableW repeats the common list,
    // while "-" empties the wide one before the shared slots are copied: table "1,3" with tableW
    // "-" leaves only slot 3 in the wide table.
    fillFrom(wide.empty() ? both : wide, s.filled[1]);
    // Slots that both forms share hold the same function in both tables.
    for (int n : {3, 4, 6, 8, 19, 22, 23, 24, 26, 28})
        s.filled[1][n] = s.filled[0][n];
    // The form's own setting wins over the common one: with slot5 at 7 and slot5W at 9, the ANSI
    // slot answers 7 and the wide one 9. Slots that are not filled get their answers too.
    for (int n = 1; n < escfake::kSlots; ++n) {
        const int32_t common = settingNumber("slot" + std::to_string(n), 0);
        s.answer[0][n] = settingNumber("slot" + std::to_string(n) + "A", common);
        s.answer[1][n] = settingNumber("slot" + std::to_string(n) + "W", common);
    }
    s.count = settingNumber("listCount", s.count);
    s.rawLength = settingNumber("rawLength", s.rawLength);
    if (const std::string text = vkr::machine::setting("escfake.listText"); !text.empty())
        s.text = text;
    // Gives the table code this file's logger, so that its lines land in the same log as the
    // exports' lines.
    escfake::SetNote(&noteSlot);
}

// The table the printer description names, filled with the scripted slots; null when none is named.
void* tableFor(Instance* in, bool wide) {
    if (vkr::machine::setting("escfake.table").empty())
        return nullptr;
    // The script is read again for each description that names a table, and it is one script for
    // both forms, so the latest description decides it for every instance.
    loadScript();
    void** table = wide ? in->wideTable : in->ansiTable;
    escfake::FillTable(table, wide, in);
    return table;
}

// The handle must not be null. It is zeroed before the scripted answer is checked, so a create
// that is told to fail leaves state 0 and later calls on that handle answer 5.
int32_t create(Handle* h, int32_t version, int32_t state, const char* name) {
    note(std::string(name) + " " + std::to_string(version));
    std::memset(h, 0, sizeof *h);
    if (int32_t r = answer(name))
        return r;
    // The braces zero the whole instance, so both tables start out with null pointers.
    auto* in = new Instance{};
    in->version = version;
    h->state = state;
    h->instance = in;
    return 0;
}

// The character type picks the table: char takes the ANSI one, the two-byte WCHAR the wide one. A
// 0 from call proves that the handle has an instance, so tableFor can use it unchecked. On any
// other answer the description is left as it was.
template <typename Char>
int32_t specifies(const char* name, Handle* h, void* desc, const Char* printer, size_t size, size_t tableAt) {
    if (int32_t r = call(name, h, text(printer)))
        return r;
    std::memset(desc, 0, size);
    void* table = tableFor(instanceOf(h), sizeof(Char) == 2);
    // Copied bytewise, since the caller's buffer carries no promise of alignment. With no table
    // named, this writes a null pointer.
    std::memcpy(static_cast<uint8_t*>(desc) + tableAt, &table, sizeof table);
    return 0;
}

// Exports that fill a record of Printface's size: zero-filled as Printface does before it writes.
int32_t fill(const char* name, Handle* h, void* record, size_t size, const std::string& args = {}) {
    // A non-zero answer returns before the record is touched, so a caller can tell a refused call
    // from one that wrote zeros.
    if (int32_t r = call(name, h, args))
        return r;
    std::memset(record, 0, size);
    return 0;
}

// The text buffer must hold 1024 characters, that is 1024 bytes for char and 2048 for WCHAR. On
// success it holds the one-letter message "M", ended by the zeros around it. The data record is
// optional, and the SetData exports pass none.
template <typename Char> int32_t message(const char* name, Handle* h, Char* text, void* data, size_t size) {
    if (int32_t r = call(name, h))
        return r;
    if (data && size)
        std::memset(data, 0, size);
    std::memset(text, 0, 1024 * sizeof(Char));
    text[0] = 'M';
    return 0;
}

// A DEVMODE of the size Printface reports: the public part of the form and no private part.
template <uint16_t PublicSize, size_t SizeAt>
int32_t devmode(const char* name, Handle* h, void* buffer, int32_t* size) {
    // The log line says which half of the usual two-step query this is: "size" with a null buffer,
    // "buffer" otherwise. The value in size on entry is not read, so the buffer must already have
    // PublicSize bytes.
    if (int32_t r = call(name, h, buffer ? "buffer" : "size"))
        return r;
    if (size)
        *size = PublicSize;
    if (buffer) {
        std::memset(buffer, 0, PublicSize);
        // dmSize sits after the device name and two 16-bit version fields: 32 + 4 = 36 in the ANSI
        // form, 64 + 4 = 68 in the wide one. The private size stays 0 from the memset.
        const uint16_t dmSize = PublicSize;
        std::memcpy(static_cast<uint8_t*>(buffer) + SizeAt, &dmSize, 2);
    }
    return 0;
}

// The device-data interface's record: header size at 130, session handle at 912.
uint16_t headerSize(const void* record) {
    uint16_t v = 0;
    std::memcpy(&v, static_cast<const uint8_t*>(record) + 130, 2);
    return v;
}

// Logs first, then answers -2 for a null record, so the data helpers run only when a record was
// given and the scripted answer is 0.
int32_t oxdd(const char* name, void* record, const std::string& args = {}) {
    note(args.empty() ? std::string(name) : std::string(name) + " " + args);
    return record ? answer(name) : -2;
}

// What the data exports write back, scripted: "escfake.count" the count of a list (ids 60 and 500, whose
// count field on entry is the room, so that a larger count is an answer beyond it), "escfake.text" the
// text of 213 and 1024 (its full size in the size field, as much as the room takes), "escfake.value" the
// 16-bit value of a GetData.
void answerData(int32_t id, uint8_t* data, bool range) {
    if (!data)
        return;
    const std::string count = vkr::machine::setting("escfake.count");
    const std::string text = vkr::machine::setting("escfake.text");
    const std::string value = vkr::machine::setting("escfake.value");
    auto list = [&](size_t countAt, size_t refAt) {
        if (count.empty())
            return;
        // The room must be read before the count is written, because both use the same field.
        int16_t room;
        std::memcpy(&room, data + countAt, 2);
        uint16_t* elements;
        std::memcpy(&elements, data + refAt, sizeof elements);
        const int16_t n = static_cast<int16_t>(std::atoi(count.c_str()));
        // With a scripted count of 5 and room for 3, the elements become 100, 101 and 102 and the
        // count field becomes 5. A null element pointer still gets the count.
        for (int16_t i = 0; elements && i < n && i < room; ++i)
            elements[i] = static_cast<uint16_t>(100 + i);
        std::memcpy(data + countAt, &n, 2);
    };
    // Only a range query sees these two ids as lists. A GetData for 60 or 500 falls through to the
    // 16-bit value at the end.
    if (range && id == 60)
        list(0, 8);
    else if (range && id == 500)
        list(8, 12);
    else if ((id == 213 || id == 1024) && !text.empty()) {
        uint32_t room;
        std::memcpy(&room, data + 8, 4);
        char* buffer;
        std::memcpy(&buffer, data + 20, sizeof buffer);
        // With text "hello" and room 3, "hel" is copied and the size field becomes 5. No
        // terminator is added, and a null buffer gets only the size.
        if (buffer)
            std::memcpy(buffer, text.data(), std::min<size_t>(room, text.size()));
        const uint32_t full = static_cast<uint32_t>(text.size());
        std::memcpy(data + 8, &full, 4);
    } else if (!value.empty()) {
        // Reached by any id without a layout of its own, for GetRange as well as GetData, and by
        // 213 and 1024 when no text is scripted.
        const int16_t v = static_cast<int16_t>(std::atoi(value.c_str()));
        std::memcpy(data, &v, 2);
    }
}

// A record's u32 size field, for the log.
std::string sizeField(const void* data) {
    // A null record is logged as size 0.
    uint32_t v = 0;
    if (data)
        std::memcpy(&v, static_cast<const uint8_t*>(data) + 4, 4);
    return std::to_string(v);
}

} // namespace

extern "C" {

VKR_API BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    // These lines let a test see in the log when the library is loaded and unloaded; thread
    // notifications are ignored.
    if (reason == DLL_PROCESS_ATTACH)
        note("attach");
    else if (reason == DLL_PROCESS_DETACH)
        note("detach");
    return TRUE;
}

VKR_API int32_t PIC_CreateInstance(Handle* h, int32_t version) {
    return create(h, version, 1, "PIC_CreateInstance");
}
VKR_API int32_t PICPreset_CreateInstance(Handle* h, int32_t version) {
    return create(h, version, 2, "PICPreset_CreateInstance");
}
VKR_API void PIC_DisposeInstance(Handle* h) {
    note("PIC_DisposeInstance");
    if (!h)
        return;
    // The instance must be deleted before the handle is zeroed, since instanceOf reads both
    // fields. Zeroing then makes a second dispose of the same handle delete null, which does
    // nothing.
    delete instanceOf(h);
    escfake::ReleaseAll();
    std::memset(h, 0, sizeof *h);
}

VKR_API int32_t PIC_PrinterSpecifies(Handle* h, void* desc, const char* printer) {
    return specifies("PIC_PrinterSpecifies", h, desc, printer, 144, 32);
}
VKR_API int32_t PIC_PrinterSpecifiesW(Handle* h, void* desc, const WCHAR* printer) {
    return specifies("PIC_PrinterSpecifiesW", h, desc, printer, 272, 32);
}
VKR_API int32_t PICPreset_PrinterSpecifies(Handle* h, void* desc, const char* printer) {
    // A handle from PIC_CreateInstance is refused with 11 before anything is logged, so this
    // refusal leaves no line. A null or zeroed handle passes on to call and gets 5. The other
    // PICPreset exports check the same way, while the PIC exports accept either state.
    if (h && h->state == 1)
        return 11;
    return specifies("PICPreset_PrinterSpecifies", h, desc, printer, 144, 32);
}
VKR_API int32_t PICPreset_PrinterSpecifiesW(Handle* h, void* desc, const WCHAR* printer) {
    if (h && h->state == 1)
        return 11;
    return specifies("PICPreset_PrinterSpecifiesW", h, desc, printer, 272, 32);
}

VKR_API int32_t PIC_SetToDriver(Handle* h) {
    return call("PIC_SetToDriver", h);
}
VKR_API int32_t PIC_GetDevMode(Handle* h, void* buffer, int32_t* size) {
    return devmode<156, 36>("PIC_GetDevMode", h, buffer, size);
}
VKR_API int32_t PIC_GetDevModeW(Handle* h, void* buffer, int32_t* size) {
    return devmode<220, 68>("PIC_GetDevModeW", h, buffer, size);
}
VKR_API int32_t PIC_SetDevMode(Handle* h, const void* dm) {
    // A null DEVMODE gets the same 5 as a missing instance, but without a log line.
    return dm ? call("PIC_SetDevMode", h) : 5;
}
VKR_API int32_t PIC_SetDevModeW(Handle* h, const void* dm) {
    return dm ? call("PIC_SetDevModeW", h) : 5;
}
VKR_API int32_t PIC_GetPrintingInfo(Handle* h, void* info) {
    return fill("PIC_GetPrintingInfo", h, info, 960);
}
VKR_API int32_t PIC_GetPrintingInfoW(Handle* h, void* info) {
    return fill("PIC_GetPrintingInfoW", h, info, 1848);
}
VKR_API int32_t PIC_PrintDialog(Handle* h, int32_t* result) {
    // Cleared before the call, so the result is defined even when the export answers an error.
    if (result)
        *result = 0;
    return call("PIC_PrintDialog", h);
}
// The third argument is ignored. The text buffer is purely an output here, receiving the message.
VKR_API int32_t PIC_SetData(Handle* h, char* text, const void*) {
    return message("PIC_SetData", h, text, nullptr, 0);
}
VKR_API int32_t PIC_SetDataW(Handle* h, WCHAR* text, const void*) {
    return message("PIC_SetDataW", h, text, nullptr, 0);
}
VKR_API int32_t PIC_GetData(Handle* h, char* text, void* data) {
    return message("PIC_GetData", h, text, data, 2036);
}
VKR_API int32_t PIC_GetDataW(Handle* h, WCHAR* text, void* data) {
    return message("PIC_GetDataW", h, text, data, 3368);
}
VKR_API int32_t PIC_GetRange(Handle* h, void* range) {
    return fill("PIC_GetRange", h, range, 10336);
}
VKR_API int32_t PIC_GetRangeW(Handle* h, void* range) {
    return fill("PIC_GetRangeW", h, range, 18000);
}
VKR_API int32_t PIC_GetString(Handle* h, char* text, int32_t kind, int32_t value) {
    if (int32_t r = call("PIC_GetString", h, std::to_string(kind) + " " + std::to_string(value)))
        return r;
    std::memset(text, 0, 256);
    std::strcpy(text, "text");
    return 0;
}
VKR_API int32_t PIC_GetStringW(Handle* h, WCHAR* text, int32_t kind, int32_t value) {
    if (int32_t r = call("PIC_GetStringW", h, std::to_string(kind) + " " + std::to_string(value)))
        return r;
    // 512 bytes are 256 wide characters. The copy below brings only the four letters, 8 bytes, and
    // the terminator comes from these zeros.
    std::memset(text, 0, 512);
    std::memcpy(text, u"text", 8);
    return 0;
}

VKR_API int32_t PICPreset_SelectPreset(Handle* h, int32_t* result, const char* path, const void*) {
    if (h && h->state == 1)
        return 11;
    // Set before the scripted answer is known, so a failing call also reports 1; only the refusal
    // with 11 leaves the result alone.
    if (result)
        *result = 1;
    return call("PICPreset_SelectPreset", h, text(path));
}
VKR_API int32_t PICPreset_SelectPresetW(Handle* h, int32_t* result, const WCHAR* path, const void*) {
    if (h && h->state == 1)
        return 11;
    if (result)
        *result = 1;
    return call("PICPreset_SelectPresetW", h, text(path));
}
VKR_API int32_t PICPreset_GetPresetOfIndex(Handle* h, void* preset, int32_t index) {
    return h && h->state == 1 ? 11
                              : fill("PICPreset_GetPresetOfIndex", h, preset, 1304, std::to_string(index));
}
VKR_API int32_t PICPreset_GetPresetOfIndexW(Handle* h, void* preset, int32_t index) {
    return h && h->state == 1 ? 11
                              : fill("PICPreset_GetPresetOfIndexW", h, preset, 2604, std::to_string(index));
}
VKR_API int32_t PICPreset_GetPresetOfPresetID(Handle* h, void* preset, int32_t id) {
    return h && h->state == 1 ? 11
                              : fill("PICPreset_GetPresetOfPresetID", h, preset, 1304, std::to_string(id));
}
VKR_API int32_t PICPreset_GetPresetOfPresetIDW(Handle* h, void* preset, int32_t id) {
    return h && h->state == 1 ? 11
                              : fill("PICPreset_GetPresetOfPresetIDW", h, preset, 2604, std::to_string(id));
}
VKR_API int32_t PICPreset_SetPresetOfIndex(Handle* h, int32_t index, int32_t flag) {
    return h && h->state == 1
               ? 11
               : call("PICPreset_SetPresetOfIndex", h, std::to_string(index) + " " + std::to_string(flag));
}
VKR_API int32_t PICPreset_SetPresetOfPresetID(Handle* h, int32_t id, int32_t flag) {
    return h && h->state == 1
               ? 11
               : call("PICPreset_SetPresetOfPresetID", h, std::to_string(id) + " " + std::to_string(flag));
}
VKR_API int32_t PIC_ExtendedCommand(Handle* h, int32_t command, int32_t size, void*, int32_t replySize,
                                    void*) {
    // Only the command and the two sizes reach the log; neither buffer is read or written, so a
    // successful reply keeps what the caller put there.
    return call("PIC_ExtendedCommand", h,
                std::to_string(command) + " " + std::to_string(size) + " " + std::to_string(replySize));
}

VKR_API int32_t OXDD_Open(void* record) {
    if (int32_t r = oxdd("OXDD_Open", record))
        return r;
    // A record whose header is shorter than 1184 opens successfully without a session, and its
    // field at 912 is not touched. OXDD_Close applies the same limit, so the two must change
    // together.
    if (headerSize(record) >= 1184) {
        // A movable block yields a handle and not an address, so whoever reads the session has to
        // lock it first.
        HGLOBAL session = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 152);
        if (!session)
            return -5;
        std::memcpy(static_cast<uint8_t*>(record) + 912, &session, sizeof session);
    }
    return 0;
}
VKR_API int32_t OXDD_Close(void* record) {
    note("OXDD_Close");
    if (!record || headerSize(record) < 1184)
        return 0;
    HGLOBAL session = nullptr;
    std::memcpy(&session, static_cast<uint8_t*>(record) + 912, sizeof session);
    // GlobalFree returns null on success, so 1 means the session was really freed. A null session
    // or a failed free gives 0, as do a null record and a short header above.
    return session && !GlobalFree(session) ? 1 : 0;
}
VKR_API int32_t OXDD_GetDrivInfo(void* record, void* buffer) {
    note(std::string("OXDD_GetDrivInfo") + (buffer ? " buffer" : " size"));
    if (buffer && record) {
        std::memset(buffer, 0, 34);
        // Setting "escfake.version" replaces the default of 48; since 0 reads like an absent
        // setting, version 0 cannot be scripted.
        const uint16_t version = static_cast<uint16_t>(answer("version") ? answer("version") : 48);
        std::memcpy(buffer, &version, 2);
        // The 31 bytes from offset 136 of the record fill bytes 2 to 32, so byte 33 stays 0. The
        // 34 is returned even when nothing was written.
        std::memcpy(static_cast<uint8_t*>(buffer) + 2, static_cast<uint8_t*>(record) + 136, 31);
    }
    return 34;
}
VKR_API int32_t OXDD_GetCmdLevel(void* record, int32_t id) {
    note("OXDD_GetCmdLevel " + std::to_string(id));
    (void)record;
    return answer("OXDD_GetCmdLevel");
}
VKR_API int32_t OXDD_GetData(void* record, int32_t id, void* data) {
    const bool saved = id == 500 || id == 501; // the records that carry a size field
    // The size field is put into the log line before answerData can change the record, so the log
    // shows what the caller sent.
    const int32_t r = oxdd("OXDD_GetData", record, std::to_string(id) + (saved ? " size " + sizeField(data) : ""));
    if (r == 0)
        answerData(id, static_cast<uint8_t*>(data), false);
    return r;
}
VKR_API int32_t OXDD_SetData(void* record, int32_t id, void* data) {
    // The pointer is logged as a number and never followed, so a plain value passed in its place
    // can be checked in the log.
    return oxdd("OXDD_SetData", record, std::to_string(id) + " value " + std::to_string(reinterpret_cast<intptr_t>(data)));
}
VKR_API int32_t OXDD_GetRange(void* record, int32_t id, void* data) {
    const int32_t r = oxdd("OXDD_GetRange", record, std::to_string(id));
    if (r == 0)
        answerData(id, static_cast<uint8_t*>(data), true);
    return r;
}
VKR_API int32_t OXDD_AddData(void* record, int32_t id, void*) {
    return oxdd("OXDD_AddData", record, std::to_string(id));
}
VKR_API int32_t OXDD_DeleteData(void* record, int32_t id, void*) {
    return oxdd("OXDD_DeleteData", record, std::to_string(id));
}
VKR_API int32_t OXDD_ImportData(void* record, int32_t id, void*) {
    return oxdd("OXDD_ImportData", record, std::to_string(id));
}
VKR_API int32_t OXDD_ExportData(void* record, int32_t id, void*) {
    return oxdd("OXDD_ExportData", record, std::to_string(id));
}
VKR_API int32_t OXDD_UpdateDevMode(void* record, void* devmode) {
    note("OXDD_UpdateDevMode");
    // A missing record or DEVMODE gives 0 here, not the -2 of the other data exports. An
    // unscripted answer is 0 too, so a test needs a non-zero setting to tell the cases apart.
    return record && devmode ? answer("OXDD_UpdateDevMode") : 0;
}
VKR_API int32_t OXDD_GetOrgDevMode(void* record, void* devmode) {
    note("OXDD_GetOrgDevMode");
    return record && devmode ? answer("OXDD_GetOrgDevMode") : 0;
}

} // extern "C"
