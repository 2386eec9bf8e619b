// Stand-in for the maker's print-file converter. PRNtoRCX(mode, print file, package file, width,
// height, flags) writes a printer package whose one "Image" block is the print file's bytes. A
// machine's settings script it for tests: prntorcx_model and prntorcx_family (the package's model text
// and family code), prntorcx_result (answered instead of converting), prntorcx_no_output = 1 (answers
// 0 and writes nothing), prntorcx_record (a file each call appends its arguments to).
#include <windows.h>
#include <vkr/machine.h>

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
    std::string package = "RCX\r\nTamlo Orvex OrvexNet Form\r\n[A]\r\n1=\"1\"\r\n2=\"3\"\r\n3=\"" + model +
                          "\"\r\n5=\"" + family + "\"\r\n[Z_1]\r\n1=\"Image\"\r\n3=\"1\"\r\n5=\"" +
                          std::to_string(print.size()) + "\"\r\n\x0c";
    package.append(print.data(), print.size());
    return write(packageFile, package, false) ? 0 : -1;
}
