/*
 * Turns setting changes into a file for Romwriter, in steps that share no state: BuildCommandBlock
 * frames the packets, SettingsPackageBytes puts text before and after that block, and
 * MakePackagePath and WriteSettingsPackage give it a place on disk. The caller hands each result
 * to the next step. A refused value does not stop the block from being built, so the caller has to
 * look at the block's refused list itself.
 */
#include "settings_package.h"

#include "setting_packets.h"

#include <cstring>

namespace calibrixmgr {
namespace {

constexpr char kClosingText[] = "Tamlo Orvex OrvexNet Data";

// Rows are written in table order and a row without a section belongs to the last one named above
// it, so moving a row can change its section.
struct TextKey {
    const char* section; // a new section starts where this is set
    const char* key;
    const char* value; // null: the model name
};

// The text part that marks the file a settings package; Z_1's key 4 is the ten characters %0%1%2%3%4.
constexpr TextKey kTextPart[] = {
    {"A", "1", "1"},        {nullptr, "2", "7"},      {nullptr, "3", nullptr},  {nullptr, "5", "XXX"},
    {"B", "1", "TRUE"},     {nullptr, "2", "TRUE"},   {nullptr, "3", "2"},      {nullptr, "4", "30"},
    {"C", "1", "1"},        {nullptr, "2", "0"},      {"E", "1", "1"},          {nullptr, "2", "900"},
    {nullptr, "3", "0"},    {"Z_1", "1", "Firmware"}, {nullptr, "3", "88888"},  {nullptr, "4", "%0%1%2%3%4"},
    {nullptr, "5", "0"},
};

void append(std::vector<uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

} // namespace

CommandBlock BuildCommandBlock(uint8_t formFlag, const std::vector<PackageEntry>& list) {
    CommandBlock block;
    block.bytes.resize(kRemotePreambleSize);
    BuildRemotePreamble(block.bytes.data(), block.bytes.size());
    for (const PackageEntry& e : list) {
        if (e.id < kFirstSettingId || e.id > kLastSettingId)
            continue;
        const int index = e.id - kFirstSettingId;
        // With a null buffer this only measures. The second call can still refuse the value and
        // return 0, and the resize after it then cuts the block back: with 42 bytes and a 9-byte
        // packet, 42 grows to 51 and falls to 42 again. data() is taken after growing, which may
        // move the bytes.
        const int size = BuildSettingPacket(formFlag, nullptr, e.value, 0, index);
        const size_t at = block.bytes.size();
        block.bytes.resize(at + static_cast<size_t>(size));
        const int built = size ? BuildSettingPacket(formFlag, block.bytes.data() + at, e.value, size, index) : 0;
        block.bytes.resize(at + static_cast<size_t>(built));
        if (!built)
            block.refused.push_back(e);
    }
    const size_t at = block.bytes.size();
    block.bytes.resize(at + kRemoteTrailerSize);
    BuildRemoteTrailer(block.bytes.data() + at, kRemoteTrailerSize);
    return block;
}

std::vector<uint8_t> SettingsPackageBytes(const std::string& model, const std::vector<uint8_t>& block) {
    std::vector<uint8_t> out;
    append(out, "RCX\r\nTamlo Orvex OrvexNet Form\r\n");
    for (const TextKey& k : kTextPart) {
        if (k.section)
            append(out, std::string("[") + k.section + "]\r\n");
        append(out, std::string(k.key) + "=\"" + (k.value ? k.value : model.empty() ? kDefaultModel : model.c_str()) +
                        "\"\r\n");
    }
    out.push_back(0x0C);
    out.insert(out.end(), block.begin(), block.end());
    append(out, kClosingText);
    return out;
}

int MakePackagePath(std::u16string& path) {
    WCHAR temp[MAX_PATH] = {};
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    // A result of MAX_PATH or more is the size the call would need, and temp then holds no path.
    if (n == 0 || n >= MAX_PATH)
        return kMgrNoPath;
    const bool separated = temp[n - 1] == u'\\';
    // The file name has 12 characters, so with MAX_PATH at 260 a folder of 247 including its
    // separator still fits and 248 does not. Checking here avoids creating a folder that could not
    // be used.
    if (n + (separated ? 0 : 1) + std::char_traits<char16_t>::length(kPackageFileName) >= MAX_PATH)
        return kMgrNoPath;
    // The folder has to exist before GetLongPathNameW, which fails on a missing path.
    if (!CreateDirectoryW(temp, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return kMgrNoPath;
    WCHAR longForm[MAX_PATH] = {};
    const DWORD l = GetLongPathNameW(temp, longForm, MAX_PATH);
    if (l == 0 || l >= MAX_PATH)
        return kMgrNoPath;
    path.assign(longForm, l);
    // The long form of a folder keeps its closing separator; one is put in where it has none.
    if (path.back() != u'\\')
        path += u'\\';
    // The long form can be longer than the path measured above, so the length is checked again.
    if (path.size() + std::char_traits<char16_t>::length(kPackageFileName) >= MAX_PATH)
        return kMgrNoPath;
    path += kPackageFileName;
    return kMgrOk;
}

int WriteSettingsPackage(const std::u16string& path, const std::vector<uint8_t>& bytes) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return kMgrCannotCreate;
    DWORD put = 0;
    const BOOL ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    CloseHandle(f);
    if (!ok || put != bytes.size()) {
        DeleteFileW(path.c_str());
        return kMgrCannotCreate;
    }
    return kMgrOk;
}

} // namespace calibrixmgr
