// Stand-in for the maker's status-information module. Requests 3 and 4 answer a block whose file names
// lie inside the caller's buffer, behind a fixed header:
//   0  argument text of the tray program        8  status program (request 4) / launcher (request 3)
//   16 launcher of the notice windows          24 background monitor
//   32 tray program                            48 monitor generation (u32)
//   wide form:  52 bidirectional library, 60 status library (unaligned addresses)
//   ANSI form:  56 bidirectional library, 64 status library (request 4: its name as text from byte 64,
//               and a size of 0 when wlx_result is 0)
// Names are relative to the driver folder. A machine's settings script the answers for tests:
// wlx_result, wlx_generation, wlx_status_library, wlx_bdapi_library, wlx_status_program, wlx_monitor_program,
// wlx_tray_program, and wlx_name_outside = 1 for a module that points its names outside the buffer.
// wlx_result_sequence (a comma list) answers its results call after call within one process, the last one
// repeating; it stands before wlx_result. Every answer with data (a buffer large enough) is recorded in
// <machine>/log/wlx.log as "request R result N".
#include <windows.h>
#include <vkr/machine.h>
#include <vkr/unicode.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr DWORD kHeaderSize = 72;
constexpr DWORD kGenerationOffset = 48;
constexpr DWORD kAnsiLibraryNameOffset = 64;
constexpr size_t kLibrarySlot = 5;

struct Answer {
    LONG result;
    DWORD generation;
    // Texts at the header's address slots 0, 8, 16, 24, 32, then the status and bidirectional libraries.
    std::u16string texts[7];
};

template <class Char> constexpr DWORD kSlotOffsets[7] = {0, 8, 16, 24, 32, 60, 52};
template <> constexpr DWORD kSlotOffsets<char>[7] = {0, 8, 16, 24, 32, 64, 56};

LONG settingNumber(const char* key, LONG fallback) {
    const std::string text = vkr::machine::setting(key);
    if (text.empty())
        return fallback;
    return LONG(std::strtol(text.c_str(), nullptr, 10));
}

std::u16string settingText(const char* key, const char* fallback) {
    return vkr::toUtf16(vkr::machine::setting(key, fallback));
}

// The next result of the sequence, or wlx_result. A call is one answer, also when it only asks the size.
// The count lives in the process's environment, as the module is loaded and freed around each request.
LONG nextResult() {
    static std::mutex lock;
    const std::string sequence = vkr::machine::setting("wlx_result_sequence");
    if (sequence.empty())
        return settingNumber("wlx_result", 1);
    std::vector<LONG> results;
    for (size_t at = 0; at <= sequence.size();) {
        const size_t comma = std::min(sequence.find(',', at), sequence.size());
        results.push_back(LONG(std::strtol(sequence.substr(at, comma - at).c_str(), nullptr, 10)));
        at = comma + 1;
    }
    // A new machine or a new sequence starts again from its first result.
    const std::string key = vkr::machine::root().string() + "|" + sequence + "|";
    std::lock_guard hold(lock);
    const char* stored = std::getenv("VKR_WLX_SEQUENCE_CALLS");
    const std::string before = stored ? stored : "";
    const size_t calls =
        before.rfind(key, 0) == 0 ? size_t(std::strtoul(before.c_str() + key.size(), nullptr, 10)) : 0;
    setenv("VKR_WLX_SEQUENCE_CALLS", (key + std::to_string(calls + 1)).c_str(), 1);
    return results[std::min(calls, results.size() - 1)];
}

Answer answerFor(WORD request, LONG result) {
    Answer a;
    a.result = result;
    a.generation = DWORD(settingNumber("wlx_generation", 2));
    const std::u16string launcher = settingText("wlx_status_program", "Watchlaunch.exe");
    a.texts[0] = u"";
    a.texts[1] = request == 4 ? launcher : settingText("wlx_launcher_program", "Watchlaunch.exe");
    a.texts[2] = settingText("wlx_launcher_program", "Watchlaunch.exe");
    a.texts[3] = settingText("wlx_monitor_program", "Watchloop.exe");
    a.texts[4] = settingText("wlx_tray_program", "Watchtray.exe");
    a.texts[5] = settingText("wlx_status_library", "Watchcore.dll");
    a.texts[6] = settingText("wlx_bdapi_library", "BDAPI.DLL");
    return a;
}

template <class Char> std::basic_string<Char> encode(const std::u16string& text);

template <> std::u16string encode<char16_t>(const std::u16string& text) {
    return text;
}

template <> std::string encode<char>(const std::u16string& text) {
    const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.resize(size_t(n - 1));
    return out;
}

// The two-call protocol: without a buffer, or with one too small, only the needed size is answered.
template <class Char>
LONG getInfo(const void* printer, WORD request, BYTE* buffer, DWORD bufferSize, DWORD* needed) {
    if (!printer || !needed)
        return -1;
    if (request != 3 && request != 4) {
        *needed = 0;
        return 0;
    }
    // A buffer that is large enough takes the answer of this call; asking the size alone takes none.
    static thread_local LONG pending = 0;
    static thread_local bool havePending = false;
    if (!havePending) {
        pending = nextResult();
        havePending = true;
    }
    const Answer a = answerFor(request, pending);
    // The ANSI request-4 reply carries the status library's name itself from byte 64, not its address.
    constexpr bool narrow = sizeof(Char) == 1;
    const bool inlineLibrary = narrow && request == 4;
    if (inlineLibrary && a.result == 0) {
        havePending = false;
        *needed = 0;
        return 0;
    }
    std::vector<std::basic_string<Char>> texts;
    const DWORD header = inlineLibrary ? kAnsiLibraryNameOffset : kHeaderSize;
    DWORD size = header;
    for (const std::u16string& t : a.texts) {
        texts.push_back(encode<Char>(t));
        size += DWORD((texts.back().size() + 1) * sizeof(Char));
    }
    *needed = size;
    if (!buffer || bufferSize < size)
        return -1;
    havePending = false;
    std::ofstream(vkr::machine::root() / "log" / "wlx.log", std::ios::app)
        << "request " << request << " result " << a.result << "\n";
    std::memset(buffer, 0, size);
    if (a.result == 0 || a.result == -1)
        return a.result;
    static const Char outside[] = {'x', 0};
    const bool pointOutside = settingNumber("wlx_name_outside", 0) == 1;
    DWORD at = header;
    if (inlineLibrary) {
        std::memcpy(buffer + at, texts[kLibrarySlot].c_str(), texts[kLibrarySlot].size() + 1);
        at += DWORD(texts[kLibrarySlot].size() + 1);
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        if (inlineLibrary && i == kLibrarySlot)
            continue;
        const UINT64 address = pointOutside ? UINT64(reinterpret_cast<UINT_PTR>(outside))
                                            : UINT64(reinterpret_cast<UINT_PTR>(buffer + at));
        std::memcpy(buffer + kSlotOffsets<Char>[i], &address, sizeof address);
        const DWORD bytes = DWORD((texts[i].size() + 1) * sizeof(Char));
        std::memcpy(buffer + at, texts[i].c_str(), bytes);
        at += bytes;
    }
    std::memcpy(buffer + kGenerationOffset, &a.generation, sizeof a.generation);
    return a.result;
}

} // namespace

extern "C" {

VKR_API LONG WLX_GetInfoW(LPCWSTR printerName, LPCWSTR driverName, WORD request, BYTE* buffer,
                          DWORD bufferSize, DWORD* needed) {
    (void)driverName;
    return getInfo<char16_t>(printerName, request, buffer, bufferSize, needed);
}

VKR_API LONG WLX_GetInfo(LPCSTR printerName, LPCSTR driverName, WORD request, BYTE* buffer, DWORD bufferSize,
                         DWORD* needed) {
    (void)driverName;
    return getInfo<char>(printerName, request, buffer, bufferSize, needed);
}
}
