// Stand-in for the status library of the driver: each export records its call with the arguments in
// <machine>/log/wlnstatus.log (one UTF-8 line a call) and answers what the machine's settings script:
//   wlnstatus_set_defaults_result  PrSetRegDefaultValue (0 when unset)
//   wlnstatus_tray_defaults        1: PrSetRegDefaultValue writes "TrayIconEnable" 1 and "TrayIconSelected" 0
//                                  into the printer's (or, without printer, the port's) monitoring target
//   wlnstatus_result               every window and pop-up export (0 when unset)
//   wlnstatus_status_bytes         PrGetPrinterStatus's reply in hexadecimal (a short binary reply when
//                                  unset), handed back in a movable global block
//   wlnstatus_status_result        PrGetPrinterStatus's result (the reply's size when unset); the block
//                                  is handed back whatever the result
//   wlnstatus_poll_script          file of PrGetStatus's answers, one poll a line: result, pop-up, sound,
//                                  print state, real and simple status; the last line is repeated (an
//                                  unset script answers 1 0 0 1 4 4, idle and ready)
//   wlnstatus_model_check          PrCheckModelID (1 when unset)
//   wlnstatus_channel_result       PrGetChannel (0 when unset: channel 1 open)
//   wlnstatus_timer                PrGetTimerValue (-1 when unset)
//   wlnstatus_fatal                PrChkFatalErr (0 when unset)
//   wlnstatus_start_result         PrMonitoringStart (0 when unset)
//   wlnstatus_tray_result          PrStartTrayIcon (1 when unset)
// The status module's exports (PrGetWlnSpec to PrGetPrinterStatus), for the driver's status link:
//   wlnstatus_spec                 printer description bytes 556, 557 and 558 ("value,inks,seconds"; the ink
//                                  count defaults to the inks listed), wlnstatus_spec_short and
//                                  wlnstatus_spec_long its two texts
//   wlnstatus_inks                 one ink a ";": name,value,percentage,b45,b46,b47,code,year,b89 (the
//                                  byte fields 255 = none when left out; code is the extended text)
//   wlnstatus_pairs                one pair a ";": first,second
//   wlnstatus_ink_extra            ink status header bytes 16 to 25 in hexadecimal; wlnstatus_ink_head its
//                                  byte 0
//   wlnstatus_ex_count             the extended status's number of entries (the inks listed when unset)
//   wlnstatus_timer_values         PrGetWlnMonitorTimer's two values ("first,second")
//   wlnstatus_availability         the mode-0 availability value (1 when unset)
//   wlnstatus_mode0_<export>       the mode-0 answer (-58 when unset)
//   wlnstatus_force_<export>       the answer instead of the data (also PrGetInkName and the timer)
// A block argument is recorded in hexadecimal after its size.
#include <windows.h>
#include <vkr/machine.h>
#include <vkr/unicode.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Answers the driver's status calls from machine settings instead of a printer. Most window,
// pop-up and monitoring exports build a line with arguments(), record it and return a number from
// a setting. The block exports go through answerBuffer, which settles mode, forced answers and
// size before a fill function writes the layout from the parsed inks and pairs. Settings are
// parsed anew at each call, so a test can change them between calls; the poll script is the
// exception, kept with its position in a static of nextPoll.
std::string argument(const WCHAR* text) {
    return text ? "\"" + vkr::toUtf8(text) + "\"" : std::string("null");
}

// Appends the texts in order, each after a space. A null pointer is logged as a bare null and an
// empty text as two quotes, so the log tells them apart: printer "P" without a port gives "P"
// null.
template <class... Texts> std::string arguments(const char* name, Texts... texts) {
    std::string line(name);
    ((line += " " + argument(texts)), ...);
    return line;
}

// The file is opened and closed for each line, so a test can read the log while the library stays
// loaded. The log folder has to exist already, as opening the file does not create it.
void record(const std::string& line) {
    std::ofstream log(vkr::machine::root() / "log" / "wlnstatus.log", std::ios::app | std::ios::binary);
    log << line << "\n";
}

// An empty text gives the fallback, while a text that does not begin with a number counts as 0,
// which is what strtol returns for it.
LONG settingNumber(const char* key, LONG fallback) {
    const std::string text = vkr::machine::setting(key);
    return text.empty() ? fallback : LONG(std::strtol(text.c_str(), nullptr, 10));
}

LONG result() {
    return settingNumber("wlnstatus_result", 0);
}

// The monitoring target whose "Name" is the printer (local targets) or the port (network targets).
void writeTrayDefaults(const WCHAR* printer, const WCHAR* port) {
    // Null and empty both count as no printer; only then does the port name pick the entry, from
    // the network list.
    const bool network = !printer || !*printer;
    const WCHAR* name = network ? port : printer;
    const WCHAR* list =
        network ? u"Software\\Orvex\\WLN3\\WLNData\\OXNTarget" : u"Software\\Orvex\\WLN3\\WLNData\\OXLTarget";
    HKEY targets = nullptr;
    if (!name || RegOpenKeyExW(HKEY_CURRENT_USER, list, 0, KEY_READ, &targets) != ERROR_SUCCESS)
        return;
    // The walk goes on after a match, so several targets of the same name all get the values. Only
    // values inside the subkeys change, so the index keeps its meaning throughout.
    for (DWORD index = 0;; ++index) {
        WCHAR sub[64] = {};
        // RegEnumKeyExW replaces this with the length of the name it found, so it has to be set
        // back to the full buffer for each subkey.
        DWORD chars = 64;
        if (RegEnumKeyExW(targets, index, sub, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY target = nullptr;
        if (RegOpenKeyExW(targets, sub, 0, KEY_ALL_ACCESS, &target) != ERROR_SUCCESS)
            continue;
        WCHAR value[MAX_PATH] = {};
        // The size offered is one character less than the zeroed buffer, so a value stored without
        // a terminator still ends in one.
        DWORD bytes = sizeof value - sizeof(WCHAR), type = 0;
        if (RegQueryValueExW(target, u"Name", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) ==
                ERROR_SUCCESS &&
            lstrcmpiW(value, name) == 0) {
            const DWORD one = 1, zero = 0;
            RegSetValueExW(target, u"TrayIconEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
            RegSetValueExW(target, u"TrayIconSelected", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero),
                           4);
        }
        RegCloseKey(target);
    }
    RegCloseKey(targets);
}

// The high half of each byte comes first. Null data gives an empty text whatever the size, so a
// null block can be logged together with the size passed for it.
std::string hex(const BYTE* data, DWORD size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (DWORD i = 0; data && i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Two digits make a byte: "0D0A" gives 0x0D and 0x0A. An odd last digit is dropped, and a pair
// such as "ZZ" gives 0.
std::vector<BYTE> fromHex(const std::string& text) {
    std::vector<BYTE> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(BYTE(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

using Texts = const WCHAR* const*;

// A null array is logged as that many nulls, so the line keeps its number of fields. Otherwise the
// array must hold at least count pointers.
std::string textsOf(Texts texts, int count) {
    std::string line;
    for (int i = 0; i < count; ++i)
        line += " " + argument(texts ? texts[i] : nullptr);
    return line;
}

// Does the work of both view exports, which differ only in the name they log. The number is their
// first argument but stands after the six texts in the line.
LONG view(const char* name, int number, const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
          const WCHAR* model, const WCHAR* profile, const WCHAR* resources, const BYTE* block, DWORD size) {
    record(arguments(name, printer, driver, port, model, profile, resources) + " view " +
           std::to_string(number) + " block " + std::to_string(size) + " " + hex(block, size));
    return result();
}

// The script's rows, read once per process; the next row for each poll.
struct PollScript {
    std::mutex lock;
    bool loaded = false;
    std::vector<std::vector<int>> rows;
    // Counts polls, not rows: it goes on growing past the last row and is limited only where it is
    // used.
    size_t next = 0;
};

std::vector<int> nextPoll() {
    static PollScript script;
    std::lock_guard hold(script.lock);
    if (!script.loaded) {
        // Set before the file is opened, so a missing file is not tried again and later polls keep
        // getting the fixed row below.
        script.loaded = true;
        std::ifstream in(vkr::machine::setting("wlnstatus_poll_script"));
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::vector<int> row;
            for (int v; fields >> v;)
                row.push_back(v);
            // PrGetStatus indexes six fields without checking, so rows of another length are left
            // out. Reading stops at the first word that is not a number, so "1 0 0 1 4 4 idle"
            // still counts as six.
            if (row.size() == 6)
                script.rows.push_back(row);
        }
    }
    if (script.rows.empty())
        return {1, 0, 0, 1, 4, 4};
    // With three rows, the first four polls use the indices 0, 1, 2 and 2. The lock is still held
    // while the row is copied out.
    const std::vector<int>& row = script.rows[std::min(script.next, script.rows.size() - 1)];
    ++script.next;
    return row;
}

// One scripted ink, from which each ink export copies the fields its own layout has. The numbered
// names are byte offsets: b45 to b47 in the 48-byte status entry and b89 in the 92-byte extended
// entry. The extended entry carries b45 too, but at offset 0.
struct Ink {
    std::u16string name, code;
    LONG value = 0;
    BYTE percentage = 0, b45 = 0, b46 = 255, b47 = 255, year = 255, b89 = 255;
};

// Empty parts in the middle are kept so that later fields hold their positions: "a,,b" gives three
// parts. A trailing separator adds nothing, so "a," gives one part, and an empty text gives none.
std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> out;
    if (text.empty())
        return out;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, by))
        out.push_back(part);
    return out;
}

// The order of the entries is the index that PrGetInkName takes. Names and codes cannot contain a
// comma or a semicolon, since both are separators. "Black,70,80" gives value 70 and percentage 80,
// with the fallbacks for the rest.
std::vector<Ink> inks() {
    std::vector<Ink> out;
    for (const std::string& one : split(vkr::machine::setting("wlnstatus_inks"), ';')) {
        const std::vector<std::string> f = split(one, ',');
        Ink ink;
        // A field that is missing or empty takes the fallback: "Black,70,80,,3" leaves b45 at 0
        // and sets b46 to 3. Only the low eight bits of a number are kept, so 300 becomes 44.
        auto byte = [&](size_t i, BYTE fallback) {
            return i < f.size() && !f[i].empty() ? BYTE(std::strtol(f[i].c_str(), nullptr, 10)) : fallback;
        };
        ink.name = f.empty() ? u"" : vkr::toUtf16(f[0]);
        ink.value = f.size() > 1 ? LONG(std::strtol(f[1].c_str(), nullptr, 10)) : 0;
        ink.percentage = byte(2, 0);
        ink.b45 = byte(3, 0);
        ink.b46 = byte(4, 255);
        ink.b47 = byte(5, 255);
        ink.code = f.size() > 6 ? vkr::toUtf16(f[6]) : u"";
        ink.year = byte(7, 255);
        ink.b89 = byte(8, 255);
        out.push_back(ink);
    }
    return out;
}

// An entry that is not a number still takes its place as 0, so the values after it keep their
// positions. Callers test the size to find which values were given.
std::vector<LONG> numbers(const char* key) {
    std::vector<LONG> out;
    for (const std::string& n : split(vkr::machine::setting(key), ','))
        out.push_back(LONG(std::strtol(n.c_str(), nullptr, 10)));
    return out;
}

// A text into a field of so many characters, cut to leave its terminator.
void putText(BYTE* at, size_t chars, const std::u16string& text) {
    // The field needs room for at least one character, or chars - 1 would wrap. In a field of 20,
    // a text of 25 keeps 19 characters and a terminator, and a text of 5 is followed by 15 zeros
    // that clear what the caller's buffer held.
    const size_t n = std::min(text.size(), chars - 1);
    std::memcpy(at, text.data(), n * sizeof(char16_t));
    std::memset(at + n * sizeof(char16_t), 0, (chars - n) * sizeof(char16_t));
}

// Copying bytes works at any alignment of the caller's buffer. The type of the argument decides
// how many bytes are written, so it has to match the field.
template <class T> void put(BYTE* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

// The protocol of the buffer exports: mode 0 asks whether the data can come, mode 1 fills the buffer
// (-57 and the needed size when it is too small); a forced answer stands in for the data.
template <class Fill>
LONG answerBuffer(const char* name, const WCHAR* printer, int mode, int* available, BYTE* buffer, DWORD* size,
                  DWORD needed, Fill fill) {
    // Recorded before anything is written back, so the log shows the size the caller passed, or 0
    // for a null pointer.
    record(std::string(name) + " " + argument(printer) + " mode " + std::to_string(mode) + " size " +
           std::to_string(size ? *size : 0));
    // Neither buffer nor size is touched here, and the availability is written whatever the answer
    // is. Any mode other than 0 goes on to the filling part.
    if (mode == 0) {
        if (available)
            *available = int(settingNumber("wlnstatus_availability", 1));
        return settingNumber(("wlnstatus_mode0_" + std::string(name)).c_str(), -58);
    }
    // Looked up ahead of the size checks, so a forced answer is returned even for a null size and
    // leaves the caller's buffer and size as they were.
    const std::string forced = vkr::machine::setting(("wlnstatus_force_" + std::string(name)).c_str());
    if (!forced.empty())
        return LONG(std::strtol(forced.c_str(), nullptr, 10));
    if (!size)
        return -50;
    // A caller can ask twice: PrGetInkStatus with a null buffer answers -57 and sets the size to
    // 40, and a second call with 40 bytes is filled. A successful call leaves the size alone.
    if (!buffer || *size < needed) {
        *size = needed;
        return -57;
    }
    fill(buffer);
    return 0;
}

// The fills write at fixed offsets within these sizes, so a layout change has to touch both. The
// two header sizes are what answerBuffer demands, while kInkEntry and kExEntry are strides in
// arrays the caller provides separately. With 8-byte pointers the last header fields end exactly
// at 40 and 16.
constexpr DWORD kSpecSize = 560, kStaticEntry = 44, kInkHeader = 40, kInkEntry = 48, kExHeader = 16,
                kExEntry = 92;

} // namespace

extern "C" {

VKR_API LONG PrGetWlnSpec(const WCHAR* printer, int mode, int* available, BYTE* buffer, DWORD* size) {
    return answerBuffer("PrGetWlnSpec", printer, mode, available, buffer, size, kSpecSize, [](BYTE* b) {
        const std::vector<LONG> described = numbers("wlnstatus_spec");
        // Bytes 0 to 3 and 559 get no value below, so clearing the block first gives them a fixed
        // content.
        std::memset(b, 0, kSpecSize);
        // The texts adjoin without a gap: 16 characters from offset 4 end at 36, and 260
        // characters from there end at 556, where the three single bytes begin.
        putText(b + 4, 16, vkr::toUtf16(vkr::machine::setting("wlnstatus_spec_short")));
        putText(b + 36, 260, vkr::toUtf16(vkr::machine::setting("wlnstatus_spec_long")));
        b[556] = BYTE(described.size() > 0 ? described[0] : 0);
        // Each value falls back only when its position is missing. With two inks and one pair
        // scripted, a setting of "4" gives the bytes 4, 2 and 1.
        b[557] = BYTE(described.size() > 1 ? described[1] : LONG(inks().size()));
        b[558] = BYTE(described.size() > 2 ? described[2] : LONG(split(vkr::machine::setting("wlnstatus_pairs"), ';').size()));
    });
}

VKR_API LONG PrGetInkName(const WCHAR* printer, int index, WCHAR* buffer, DWORD* length) {
    record("PrGetInkName " + argument(printer) + " " + std::to_string(index) + " length " +
           std::to_string(length ? *length : 0));
    const std::string forced = vkr::machine::setting("wlnstatus_force_PrGetInkName");
    const std::vector<Ink> all = inks();
    // An index outside the list, or a null length, is refused before the forced answer is
    // considered.
    if (!length || index < 0 || size_t(index) >= all.size())
        return -50;
    const std::u16string& name = all[size_t(index)].name;
    // Lengths count characters including the terminator, so "Black" needs 6. The needed length is
    // written back even under a forced answer, which then takes the place of -57.
    if (!buffer || *length < name.size() + 1) {
        *length = DWORD(name.size() + 1);
        return forced.empty() ? -57 : LONG(std::strtol(forced.c_str(), nullptr, 10));
    }
    if (!forced.empty())
        return LONG(std::strtol(forced.c_str(), nullptr, 10));
    std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    return 0;
}

VKR_API LONG PrGetStaticInkInfo(const WCHAR* printer, int mode, int* available, BYTE* buffer, DWORD* size) {
    // Parsed once ahead of answerBuffer, so the needed size and the fill work from the same list.
    // Three inks need 132 bytes.
    const std::vector<Ink> all = inks();
    return answerBuffer("PrGetStaticInkInfo", printer, mode, available, buffer, size,
                        DWORD(all.size()) * kStaticEntry, [&](BYTE* b) {
                            for (const Ink& ink : all) {
                                // The name's 20 characters take 40 bytes, so the value at 40
                                // completes the entry of 44.
                                putText(b, 20, ink.name);
                                put(b + 40, ink.value);
                                b += kStaticEntry;
                            }
                        });
}

VKR_API LONG PrGetWlnMonitorTimer(const WCHAR* printer, int* first, int* second, void* extra) {
    record("PrGetWlnMonitorTimer " + argument(printer) + " extra " +
           std::to_string(reinterpret_cast<UINT_PTR>(extra)));
    // There is no mode or size here, so answerBuffer is not used. Both values are written even
    // when the forced answer reports an error; extra is only logged, as a number.
    const std::vector<LONG> values = numbers("wlnstatus_timer_values");
    if (first)
        *first = values.size() > 0 ? int(values[0]) : 0;
    if (second)
        *second = values.size() > 1 ? int(values[1]) : 0;
    return settingNumber("wlnstatus_force_PrGetWlnMonitorTimer", 0);
}

// The caller's header names the arrays and their sizes; as many entries as fit are written.
VKR_API LONG PrGetInkStatus(const WCHAR* printer, int mode, int* available, BYTE* buffer, DWORD* size) {
    // Only the 40-byte header is covered by the size check. It is input as well as output: before
    // the call the caller stores the array sizes in bytes at 4 and 28 and the array pointers at 8
    // and 32.
    return answerBuffer("PrGetInkStatus", printer, mode, available, buffer, size, kInkHeader, [](BYTE* h) {
        const std::vector<Ink> all = inks();
        const std::vector<std::string> pairs = split(vkr::machine::setting("wlnstatus_pairs"), ';');
        h[0] = BYTE(settingNumber("wlnstatus_ink_head", 0));
        const std::vector<BYTE> extra = fromHex(vkr::machine::setting("wlnstatus_ink_extra"));
        // The limit of 10 bytes keeps a long setting from running on into the caller's pair size
        // at offset 28.
        std::memcpy(h + 16, extra.data(), std::min<size_t>(extra.size(), 10));
        LONG entryBytes = 0, pairBytes = 0;
        BYTE *entries = nullptr, *pairArray = nullptr;
        std::memcpy(&entryBytes, h + 4, 4);
        std::memcpy(&entries, h + 8, sizeof entries);
        std::memcpy(&pairBytes, h + 28, 4);
        std::memcpy(&pairArray, h + 32, sizeof pairArray);
        // The end of each entry is tested against the array's size, so 100 bytes take two entries
        // of 48 and a third, ending at 144, is left out. A null array skips the loop.
        for (size_t i = 0; entries && i < all.size() && LONG((i + 1) * kInkEntry) <= entryBytes; ++i) {
            BYTE* e = entries + i * kInkEntry;
            putText(e, 20, all[i].name);
            put(e + 40, all[i].value);
            e[44] = all[i].percentage;
            e[45] = all[i].b45;
            e[46] = all[i].b46;
            e[47] = all[i].b47;
        }
        // The same limit in steps of two bytes. A missing first number becomes 255 and a missing
        // second 0, so "0,1;2" writes 0, 1, 2, 0.
        for (size_t i = 0; pairArray && i < pairs.size() && LONG((i + 1) * 2) <= pairBytes; ++i) {
            const std::vector<std::string> f = split(pairs[i], ',');
            pairArray[2 * i] = BYTE(f.size() > 0 ? std::strtol(f[0].c_str(), nullptr, 10) : 255);
            pairArray[2 * i + 1] = BYTE(f.size() > 1 ? std::strtol(f[1].c_str(), nullptr, 10) : 0);
        }
    });
}

VKR_API LONG PrGetInkStatusEx(const WCHAR* printer, int mode, int* available, BYTE* buffer, DWORD* size) {
    return answerBuffer("PrGetInkStatusEx", printer, mode, available, buffer, size, kExHeader, [](BYTE* h) {
        const std::vector<Ink> all = inks();
        LONG entryBytes = 0;
        BYTE* entries = nullptr;
        std::memcpy(&entryBytes, h + 4, 4);
        std::memcpy(&entries, h + 8, sizeof entries);
        for (size_t i = 0; entries && i < all.size() && LONG((i + 1) * kExEntry) <= entryBytes; ++i) {
            // The name's 20 characters run from 2 to 42 and the code's 21 from there to 84, where
            // the value follows. Bytes 1, 90 and 91 keep what the caller had in them.
            BYTE* e = entries + i * kExEntry;
            e[0] = all[i].b45;
            putText(e + 2, 20, all[i].name);
            putText(e + 42, 21, all[i].code);
            put(e + 84, all[i].value);
            e[88] = all[i].year;
            e[89] = all[i].b89;
        }
        // Counts the scripted inks and not the entries written: with three inks and room for two
        // the header says 3, from which a caller can tell that its array was too small.
        put(h, settingNumber("wlnstatus_ex_count", LONG(all.size())));
    });
}

VKR_API int PrMonitoringStart(HWND window, const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                              const WCHAR* model, const WCHAR* profile, const WCHAR* resources, const BYTE* block,
                              DWORD size) {
    // The window is logged as the decimal value of its handle, and the size as it was passed, even
    // when the block is null.
    record(arguments("PrMonitoringStart", printer, driver, port, model, profile, resources) + " window " +
           std::to_string(reinterpret_cast<UINT_PTR>(window)) + " block " + std::to_string(size) + " " +
           hex(block, size));
    return int(settingNumber("wlnstatus_start_result", 0));
}

VKR_API int PrMonitoringEnd() {
    record("PrMonitoringEnd");
    return 0;
}

VKR_API int PrGetStatus(int errorReport, int* popup, int* sound, int* printState, int* real, int* simple) {
    // Each call uses up one row of the script. The five outputs are written without a check, so
    // the caller has to pass valid pointers for all of them.
    const std::vector<int> row = nextPoll();
    *popup = row[1];
    *sound = row[2];
    *printState = row[3];
    *real = row[4];
    *simple = row[5];
    record("PrGetStatus " + std::to_string(errorReport) + " -> " + std::to_string(row[0]));
    return row[0];
}

VKR_API int PrCheckModelID() {
    record("PrCheckModelID");
    return int(settingNumber("wlnstatus_model_check", 1));
}

VKR_API int PrGetChannel(DWORD* channel) {
    record("PrGetChannel");
    // One setting decides both outputs: 0 hands back channel 1, and any other result hands back
    // channel 0 together with that result.
    const int result = int(settingNumber("wlnstatus_channel_result", 0));
    *channel = result == 0 ? 1 : 0;
    return result;
}

VKR_API int PrChkFatalErr(int real) {
    record("PrChkFatalErr " + std::to_string(real));
    return int(settingNumber("wlnstatus_fatal", 0));
}

VKR_API int PrGetTimerValue(DWORD channel, int* network) {
    record("PrGetTimerValue " + std::to_string(channel));
    if (network)
        *network = 0;
    return int(settingNumber("wlnstatus_timer", -1));
}

VKR_API int PrStartTrayIcon(const WCHAR* printer, UINT on) {
    record(arguments("PrStartTrayIcon", printer) + " " + std::to_string(on));
    return int(settingNumber("wlnstatus_tray_result", 1));
}

VKR_API LONG PrSetRegDefaultValue(const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                                  const WCHAR* modelId, const WCHAR* dataFile) {
    record(arguments("PrSetRegDefaultValue", printer, driver, port, modelId, dataFile));
    // The registry values are written independently of the result returned below, so a test can
    // have them set while the call reports a failure.
    if (settingNumber("wlnstatus_tray_defaults", 0) == 1)
        writeTrayDefaults(printer, port);
    return settingNumber("wlnstatus_set_defaults_result", 0);
}

VKR_API LONG PrStartView(int number, const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                         const WCHAR* model, const WCHAR* profile, const WCHAR* resources, BYTE* block,
                         DWORD size) {
    return view("PrStartView", number, printer, driver, port, model, profile, resources, block, size);
}

VKR_API LONG PrnStartViewFE(int number, const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                            const WCHAR* model, const WCHAR* profile, const WCHAR* resources, BYTE* block,
                            DWORD size) {
    return view("PrnStartViewFE", number, printer, driver, port, model, profile, resources, block, size);
}

VKR_API LONG PrStartPreference(const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                               const WCHAR* model, const WCHAR* profile, const WCHAR* resources) {
    record(arguments("PrStartPreference", printer, driver, port, model, profile, resources));
    return result();
}

VKR_API LONG PrFatalErrorSetting(const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                                 const WCHAR* model) {
    record(arguments("PrFatalErrorSetting", printer, driver, port, model));
    return result();
}

VKR_API LONG PrDisplaySpoolJob(const WCHAR* printer, HWND owner) {
    record(arguments("PrDisplaySpoolJob", printer) + " " + std::to_string(reinterpret_cast<UINT_PTR>(owner)));
    return result();
}

VKR_API LONG PrDocumentProperties(const WCHAR* printer) {
    record(arguments("PrDocumentProperties", printer));
    return result();
}

VKR_API LONG PrIconInstall(const WCHAR* printer, const WCHAR* driver, const WCHAR* model) {
    record(arguments("PrIconInstall", printer, driver, model));
    return result();
}

VKR_API LONG PrQuillaPopUp(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* model,
                           Texts texts) {
    // The array must hold four texts; a null array is logged as four nulls.
    record(arguments("PrQuillaPopUp", printer, driver, port, model) + textsOf(texts, 4));
    return result();
}

VKR_API LONG PrQuilSameDrvs(const WCHAR* driver, const WCHAR* model, const WCHAR* mode) {
    record(arguments("PrQuilSameDrvs", driver, model, mode));
    return result();
}

VKR_API LONG PrPackagePopUp(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* model,
                            const WCHAR* text1, const WCHAR* text2) {
    record(arguments("PrPackagePopUp", printer, driver, port, model, text1, text2));
    return result();
}

VKR_API LONG PrEntryIconDlg(const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                            const WCHAR* model) {
    record(arguments("PrEntryIconDlg", printer, driver, port, model));
    return result();
}

VKR_API LONG PrPatliteSettingUty(const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                                 const WCHAR* model) {
    record(arguments("PrPatliteSettingUty", printer, driver, port, model));
    return result();
}

VKR_API LONG PrGetPrinterStatus(const char* printer, HGLOBAL* reply) {
    // The printer name is narrow here, unlike in the other exports, so the line is built by hand.
    // A null name is logged like an empty one, and only the -50 below tells them apart.
    record(std::string("PrGetPrinterStatus \"") + (printer ? printer : "") + "\"");
    if (!printer)
        return -50;
    if (!reply)
        return -51;
    *reply = nullptr;
    // The adjacent literals join into 36 digits, so the default reply has 18 bytes and 18 is also
    // the default result.
    std::vector<BYTE> bytes = fromHex(vkr::machine::setting("wlnstatus_status_bytes", "4042444320535432"
                                                                                      "0D0A"
                                                                                      "0600"
                                                                                      "010101"
                                                                                      "020100"));
    if (!bytes.empty()) {
        *reply = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
        // The block is locked only for the copy. The caller gets an unlocked movable handle, which
        // it has to lock for reading and free afterwards.
        if (void* p = *reply ? GlobalLock(*reply) : nullptr) {
            std::memcpy(p, bytes.data(), bytes.size());
            GlobalUnlock(*reply);
        }
    }
    return settingNumber("wlnstatus_status_result", LONG(bytes.size()));
}
}
