// Stand-in for the maker's print-file converter. PRNtoRCX(mode, print file, package file, width,
// height, flags) writes an image package that Romwriter sends through its image procedure (device type
// 111, read back by "vi" 03): one "Image" block, our own 32-byte void image header ("VKAV", version
// name, 0, length, CRC-32, numbers most significant byte first) in front of the print file's bytes, then
// the data header. The block's version is the print file's CRC-32, so the printer's answer afterwards
// tells this image from an earlier one. A machine's settings script it for tests: prntorcx_model and
// prntorcx_family (the package's model text and family code), prntorcx_result (answered instead of
// converting), prntorcx_no_output = 1 (answers 0 and writes nothing), prntorcx_damage = 1 (one byte of
// the print file changed after its CRC was taken, as a package damaged on its way), prntorcx_record (a
// file each call appends its arguments to).
#include <windows.h>
#include <vkr/machine.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool readAll(const char* path, std::vector<char>& out) {
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(f, &size) && size.QuadPart >= 0 && size.QuadPart < 0x7fffffff;
    if (ok) {
        out.resize(size_t(size.QuadPart));
        DWORD got = 0;
        ok = out.empty() || (ReadFile(f, out.data(), DWORD(out.size()), &got, nullptr) && got == out.size());
    }
    CloseHandle(f);
    return ok;
}

bool write(const char* path, const std::string& bytes, bool append) {
    HANDLE f = CreateFileA(path, append ? FILE_APPEND_DATA : GENERIC_WRITE, 0, nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD put = 0;
    const bool ok = WriteFile(f, bytes.data(), DWORD(bytes.size()), &put, nullptr) && put == bytes.size();
    CloseHandle(f);
    return ok;
}

uint32_t crc32(const std::vector<char>& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (char b : bytes) {
        c ^= uint8_t(b);
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

} // namespace

extern "C" VKR_API int PRNtoRCX(int mode, const char* printFile, const char* packageFile, int width, int height, int flags) {
    const std::string record = vkr::machine::setting("prntorcx_record");
    if (!record.empty())
        write(record.c_str(),
              std::to_string(mode) + " " + (printFile ? printFile : "") + " " + (packageFile ? packageFile : "") + " " +
                  std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(flags) + "\n",
              true);
    if (const int scripted = std::atoi(vkr::machine::setting("prntorcx_result", "0").c_str()))
        return scripted;
    if (vkr::machine::setting("prntorcx_no_output") == "1")
        return 0;
    std::vector<char> print;
    if (!printFile || !packageFile || !readAll(printFile, print))
        return -1;
    const std::string model = vkr::machine::setting("prntorcx_model", "VK-R2200");
    const std::string family = vkr::machine::setting("prntorcx_family", "R22");
    const uint32_t crc = crc32(print);
    char version[9];
    std::snprintf(version, sizeof version, "%08X", crc);
    std::string name = family + version;
    name.resize(16, '\0');
    std::string block = "VKAV" + name;
    for (uint32_t v : {0u, uint32_t(print.size()), crc})
        for (int k = 3; k >= 0; --k)
            block.push_back(char(v >> (8 * k)));
    block.append(print.data(), print.size());
    if (vkr::machine::setting("prntorcx_damage") == "1" && !print.empty())
        block.back() = char(block.back() ^ 0x01);
    std::string package = "RCX\r\nTamlo Orvex OrvexNet Form\r\n[A]\r\n1=\"1\"\r\n2=\"3\"\r\n3=\"" + model +
                          "\"\r\n5=\"" + family + "\"\r\n[E]\r\n1=\"1\"\r\n2=\"111\"\r\n3=\"0\"\r\n[Z_1]\r\n1=\"Image\"\r\n3=\"" +
                          version + "\"\r\n5=\"" + std::to_string(block.size()) + "\"\r\n\x0c";
    package += block;
    package += "Tamlo Orvex OrvexNet Data";
    return write(packageFile, package, false) ? 0 : -1;
}
