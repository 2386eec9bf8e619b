#include "settings_command_file.h"

#include "c_plugin_data_mgr.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>

namespace {

// How a row's value bytes come from its block.
enum class Rule {
    None,      // a fixed record
    ColourA,   // block 65543 bytes 34, 35, 36 (or the fixed "0CLR" command)
    ColourB,   // block 65543 bytes 41, 42, 44 (or the fixed "1CLR" command)
    Flag,      // one byte, "1" when the u32 is 1, else "0"
    Low2,      // the two low bytes of the u32
    U16,       // the u16
    Digit,     // an ASCII digit as its number and 0x00, else the two low bytes
};

struct Row {
    int code; // 0: no code
    const char* first;
    const char* second; // null: a fixed record
    uint32_t block;
    uint16_t offset;
    Rule rule;
};

constexpr Row kRows[] = {
    {1, "1C2845", "3E02", 65543, 34, Rule::ColourA},
    {2, "1C2845", "3F02", 65543, 41, Rule::ColourB},
    {3, "1C2845", "400230", 65543, 56, Rule::Flag},
    {4, "1C2845", "400240", 65543, 52, Rule::Flag},
    {5, "1C2845", "400241", 65543, 48, Rule::Flag},
    {0, "1D2845030001494E", nullptr, 0, 0, Rule::None},
    {20, "1D2845", "0575", 65541, 60, Rule::Low2},
    {70, "1D2845", "0577", 65546, 32, Rule::U16},
    {71, "1D2845", "0578", 65546, 34, Rule::U16},
    {72, "1D2845", "0579", 65546, 36, Rule::U16},
    {73, "1D2845", "057A", 65546, 38, Rule::U16},
    {74, "1D2845", "057B", 65546, 40, Rule::U16},
    {75, "1D2845", "057C", 65546, 42, Rule::U16},
    {76, "1D2845", "057D", 65546, 44, Rule::U16},
    {77, "1D2845", "057E", 65546, 46, Rule::U16},
    {11, "1D2845", "0503", 65541, 32, Rule::Low2},
    {12, "1D2845", "0505", 65541, 36, Rule::Low2},
    {13, "1D2845", "0506", 65541, 40, Rule::Low2},
    {14, "1D2845", "0508", 65539, 40, Rule::Low2},
    {15, "1D2845", "0509", 65539, 44, Rule::Low2},
    {16, "1D2845", "0564", 65543, 32, Rule::U16},
    {51, "1D2845", "0565", 65542, 32, Rule::Low2},
    {52, "1D2845", "0566", 65542, 36, Rule::Low2},
    {53, "1D2845", "0567", 65542, 40, Rule::Low2},
    {54, "1D2845", "0568", 65542, 44, Rule::Low2},
    {55, "1D2845", "0569", 65542, 48, Rule::Low2},
    {17, "1D2845", "056F", 65539, 32, Rule::Digit},
    {18, "1D2845", "0570", 65539, 36, Rule::Digit},
    {0, "1D28450400024F5554", nullptr, 0, 0, Rule::None},
};

struct BlockSize {
    uint32_t id;
    uint32_t bytes;
    bool shorterAllowed;
};

constexpr BlockSize kBlocks[] = {
    {65539, 48, false}, {65541, 124, false}, {65542, 52, false}, {65543, 68, true}, {65546, 48, false},
};

constexpr uint8_t kLogoPrefix[10] = {0x1D, 0x28, 0x4C, 0x05, 0x00, 0x30, 0x41, 0x43, 0x4C, 0x52};
constexpr uint8_t kNoColourA[11] = {0x1C, 0x28, 0x45, 0x06, 0x00, 0x3C, 0x02, 0x30, 0x43, 0x4C, 0x52};
constexpr uint8_t kNoColourB[11] = {0x1C, 0x28, 0x45, 0x06, 0x00, 0x3C, 0x02, 0x31, 0x43, 0x4C, 0x52};

void appendHex(std::vector<uint8_t>& out, const char* hex) {
    auto nibble = [](char c) -> uint8_t {
        return c >= '0' && c <= '9' ? uint8_t(c - '0') : c >= 'a' && c <= 'f' ? uint8_t(c - 'a' + 10) : uint8_t(c - 'A' + 10);
    };
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back(uint8_t(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
}

size_t hexBytes(const char* hex) {
    return std::strlen(hex) / 2;
}

uint32_t u32At(const std::vector<uint8_t>& b, size_t at) {
    return at + 4 <= b.size() ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                                    uint32_t(b[at + 3]) << 24
                              : 0;
}

uint16_t u16At(const std::vector<uint8_t>& b, size_t at) {
    return at + 2 <= b.size() ? uint16_t(b[at] | b[at + 1] << 8) : 0;
}

uint8_t byteAt(const std::vector<uint8_t>& b, size_t at) {
    return at < b.size() ? b[at] : 0;
}

// The block's bytes, zero-filled to the size read; false when it is missing or short.
bool readBlock(const CPluginDataMgr& store, uint32_t id, std::vector<uint8_t>& out) {
    for (const BlockSize& b : kBlocks) {
        if (b.id != id)
            continue;
        const int32_t at = store.FindIndex(id);
        if (at < 0)
            return false;
        const uint32_t stored = store.Entries()[(size_t)at].size;
        if (stored < b.bytes && !b.shorterAllowed)
            return false;
        out.assign(b.bytes, 0);
        return store.GetData(id, out.data(), std::min(stored, b.bytes)) == 0;
    }
    return false;
}

void putU16(uint8_t* at, uint32_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}

void putU32(uint8_t* at, uint32_t v) {
    putU16(at, v & 0xFFFF);
    putU16(at + 2, v >> 16);
}

// The failures that the system names the same way whatever the step.
int32_t withLastError(int32_t code) {
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
        return -1;
    case ERROR_INVALID_ACCESS:
        return -11;
    case ERROR_OUT_OF_PAPER:
        return -12;
    default:
        return code;
    }
}

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() { close(); }
    void close() {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
};

bool writeAll(HANDLE h, const uint8_t* data, size_t size) {
    while (size > 0) {
        const DWORD chunk = (DWORD)std::min<size_t>(size, 1u << 20);
        DWORD written = 0;
        if (!WriteFile(h, data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

} // namespace

uint32_t Crc32Bzip2(const uint8_t* data, size_t size) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
    return crc ^ 0xFFFFFFFFu;
}

int32_t ClassifyLogoFile(HANDLE file, DWORD size) {
    if (size < 3)
        return -9;
    uint8_t head[3] = {};
    DWORD read = 0;
    if (!ReadFile(file, head, 3, &read, nullptr) || read != 3)
        return -4;
    if (head[0] == 0x1D && (head[1] == 0x28 || head[1] == 0x38) && head[2] == 0x4C)
        return 1;
    if (head[0] == 0x1C && head[1] == 0x71)
        return 2;
    return -9;
}

int32_t BuildSettingRecords(const CPluginDataMgr& store, std::vector<uint8_t>& out) {
    std::map<uint32_t, std::vector<uint8_t>> blocks;
    for (const Row& row : kRows) {
        if (!row.second) {
            appendHex(out, row.first);
            continue;
        }
        auto found = blocks.find(row.block);
        if (found == blocks.end()) {
            std::vector<uint8_t> bytes;
            if (!readBlock(store, row.block, bytes))
                return -4;
            found = blocks.emplace(row.block, std::move(bytes)).first;
        }
        const std::vector<uint8_t>& b = found->second;
        std::vector<uint8_t> v;
        switch (row.rule) {
        case Rule::ColourA:
            if (!byteAt(b, 34) || !byteAt(b, 35)) {
                out.insert(out.end(), std::begin(kNoColourA), std::end(kNoColourA));
                continue;
            }
            v = {byteAt(b, 34), byteAt(b, 35), uint8_t(byteAt(b, 36) + 0x30), 0x00};
            break;
        case Rule::ColourB:
            if (!byteAt(b, 41) || !byteAt(b, 42)) {
                out.insert(out.end(), std::begin(kNoColourB), std::end(kNoColourB));
                continue;
            }
            v = {byteAt(b, 41), byteAt(b, 42), uint8_t(byteAt(b, 44) + 0x30)};
            break;
        case Rule::Flag:
            v = {uint8_t(u32At(b, row.offset) == 1 ? '1' : '0')};
            break;
        case Rule::Low2: {
            const uint32_t x = u32At(b, row.offset);
            v = {uint8_t(x), uint8_t(x >> 8)};
            break;
        }
        case Rule::U16: {
            const uint16_t x = u16At(b, row.offset);
            v = {uint8_t(x), uint8_t(x >> 8)};
            break;
        }
        case Rule::Digit: {
            const uint32_t x = u32At(b, row.offset);
            const uint8_t low = uint8_t(x);
            if (low >= '0' && low <= '9')
                v = {uint8_t(low - '0'), 0x00};
            else
                v = {uint8_t(x), uint8_t(x >> 8)};
            break;
        }
        case Rule::None:
            break;
        }
        appendHex(out, row.first);
        const size_t length = hexBytes(row.second) + v.size();
        out.push_back(uint8_t(length));
        out.push_back(uint8_t(length >> 8));
        appendHex(out, row.second);
        out.insert(out.end(), v.begin(), v.end());
    }
    return 0;
}

int32_t WriteSettingsCommandFile(const CPluginDataMgr& store, LPCWSTR modelName, LPCWSTR outputPath,
                                 LPCWSTR logoPath, int32_t logoPresent) {
    if (!outputPath || !*outputPath)
        return -1;
    SetLastError(0);
    Handle logo;
    DWORD logoSize = 0;
    int32_t logoKind = 0;
    if (logoPresent == 1) {
        logo.h = CreateFileW(logoPath ? logoPath : u"", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (logo.h == INVALID_HANDLE_VALUE)
            return withLastError(-3);
        logoSize = GetFileSize(logo.h, nullptr);
        if (logoSize == INVALID_FILE_SIZE)
            return withLastError(-4);
        logoKind = ClassifyLogoFile(logo.h, logoSize);
        if (logoKind < 0)
            return withLastError(logoKind);
        if (SetFilePointer(logo.h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
            return withLastError(-4);
    }
    std::vector<uint8_t> data;
    try {
        data.reserve(10 + (size_t)logoSize + 65535);
    } catch (const std::bad_alloc&) {
        return withLastError(-11);
    }
    if (logoKind != 0) {
        data.insert(data.end(), std::begin(kLogoPrefix), std::end(kLogoPrefix));
        data.resize(10 + (size_t)logoSize);
        DWORD read = 0;
        if (!ReadFile(logo.h, data.data() + 10, logoSize, &read, nullptr) || read != logoSize)
            return -4;
    }
    logo.close();
    const size_t logoPart = data.size();
    if (int32_t r = BuildSettingRecords(store, data); r != 0)
        return withLastError(r);
    const size_t settingsPart = data.size() - logoPart;

    uint8_t header[kCommandFileHeaderSize] = {};
    putU16(header + kHeaderSizeAt, (uint32_t)kCommandFileHeaderSize);
    header[kFormatVersionAt] = 1;
    std::string model;
    if (modelName) {
        // The name in the system's code page, at most 27 characters.
        char ansi[64] = {};
        std::u16string cut(modelName);
        cut = cut.substr(0, 27);
        WideCharToMultiByte(CP_ACP, 0, cut.c_str(), (int)cut.size(), ansi, (int)sizeof ansi - 1, nullptr, nullptr);
        model.assign(ansi, strnlen(ansi, 27));
    }
    model += "\r\n";
    std::memcpy(header + kModelNameAt, model.data(), std::min<size_t>(model.size(), 30));
    std::memcpy(header + kSecondLineAt, "\r\n", 2);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char date[32] = {};
    std::snprintf(date, sizeof date, "%02d/%02d/%04d %02d:%02d\r\n", now.wMonth, now.wDay, now.wYear, now.wHour,
                  now.wMinute);
    std::memcpy(header + kDateAt, date, std::min<size_t>(std::strlen(date), 20));
    header[kLogoKindAt] = (uint8_t)logoKind;
    header[kSettingsFlagAt] = 1;
    putU32(header + kLogoLengthAt, logoKind ? (uint32_t)logoPart : 0);
    putU32(header + kSettingsLengthAt, (uint32_t)settingsPart);
    putU32(header + kCrcAt, Crc32Bzip2(data.data(), data.size()));

    // A temporary file beside the target, renamed over it only once it is whole.
    std::u16string target(outputPath);
    const size_t slash = target.find_last_of(u"\\/");
    const std::u16string folder = slash == std::u16string::npos ? u"." : target.substr(0, slash + 1);
    WCHAR temporary[MAX_PATH] = {};
    if (!GetTempFileNameW(folder.c_str(), u"scf", 0, temporary))
        return withLastError(-2);
    Handle out;
    out.h = CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out.h == INVALID_HANDLE_VALUE) {
        DeleteFileW(temporary);
        return withLastError(-2);
    }
    if (!writeAll(out.h, header, sizeof header) || !writeAll(out.h, data.data(), data.size())) {
        const DWORD error = GetLastError();
        out.close();
        DeleteFileW(temporary);
        SetLastError(error);
        return withLastError(-5);
    }
    out.close();
    if (!MoveFileExW(temporary, outputPath, MOVEFILE_REPLACE_EXISTING)) {
        const DWORD error = GetLastError();
        DeleteFileW(temporary);
        SetLastError(error);
        return withLastError(-2);
    }
    return 0;
}
