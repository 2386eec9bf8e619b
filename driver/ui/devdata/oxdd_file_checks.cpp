/*
 * These helpers test a path's extension, folder and existence, and turn caller text into bounded
 * strings. The tests answer with a plain bool and close the handles they open, so no state remains
 * between calls.
 */
#include "devdata/oxdd_file_checks.h"

namespace oxdd_files {

bool HasExtension(const std::u16string& path, const char16_t* extension) {
    const size_t nameStart = path.find_last_of(u"\\/:");
    const size_t start = nameStart == std::u16string::npos ? 0 : nameStart + 1;
    // The dot must lie in the file name: in "C:\a.b\file" it is at 4 but the name starts at 7, so
    // there is no extension.
    const size_t dot = path.rfind(u'.');
    if (dot == std::u16string::npos || dot < start)
        return false;
    return lstrcmpiW(path.c_str() + dot + 1, extension) == 0;
}

bool FolderExists(const std::u16string& path) {
    const size_t slash = path.find_last_of(u"\\/");
    if (slash == std::u16string::npos)
        return false;
    std::u16string folder = path.substr(0, slash);
    // "C:\x.dat" leaves "C:", which becomes "C:\*", since FindFirstFile cannot look up a root
    // itself.
    if (folder.empty() || folder.back() == u':')
        folder += u"\\*";
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(folder.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return folder.back() == u'*' || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FileExists(const std::u16string& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

bool FromAnsi(const char* text, std::u16string& out) {
    WCHAR wide[kPathChars + 1] = {};
    char bounded[kPathChars + 1] = {};
    // Longer text is cut at kPathChars; the zeroed extra element keeps it terminated. Empty text
    // skips the conversion and succeeds.
    for (size_t i = 0; i < kPathChars && text[i] != 0; ++i)
        bounded[i] = text[i];
    if (bounded[0] != 0 && MultiByteToWideChar(CP_ACP, 0, bounded, -1, wide, kPathChars + 1) == 0)
        return false;
    wide[kPathChars] = 0;
    out = wide;
    return true;
}

std::u16string Bounded(const WCHAR* text) {
    std::u16string out;
    for (size_t i = 0; i < kPathChars && text[i] != 0; ++i)
        out += text[i];
    return out;
}

} // namespace oxdd_files
