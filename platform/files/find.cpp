#include "internal.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <vector>

namespace fs = std::filesystem;
using namespace vkr;
using namespace vkr::files;

namespace vkr::files {

// Windows name matching: '*' any run, '?' one character, both without regard to case, plus the DOS
// rules the Win32 layer applies: a '?' meets the end of the name or a dot by matching nothing, a '.'
// before a wildcard (or ending the pattern) also matches the end of the name, and a '*' before a '.'
// runs only up to the name's last dot. So "*.*" matches every name and "*." the names without a dot.
bool matchesPattern(std::u16string_view pattern, std::u16string_view name) {
    enum Kind { Literal, Star, DosStar, DosQm, DosDot };
    struct Token {
        Kind kind;
        char16_t c;
    };
    std::vector<Token> tokens;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char16_t c = pattern[i];
        char16_t next = i + 1 < pattern.size() ? pattern[i + 1] : 0;
        if (c == u'?')
            tokens.push_back({DosQm, 0});
        else if (c == u'*')
            tokens.push_back({next == u'.' ? DosStar : Star, 0});
        else if (c == u'.' && (next == u'?' || next == u'*' || next == 0))
            tokens.push_back({DosDot, 0});
        else
            tokens.push_back({Literal, upperChar(c)});
    }
    const size_t n = name.size(), t = tokens.size();
    const size_t lastDot = name.rfind(u'.');
    // reach[k][j]: the first k tokens can consume exactly the first j characters.
    std::vector<std::vector<char>> reach(t + 1, std::vector<char>(n + 1, 0));
    reach[0][0] = 1;
    for (size_t k = 0; k < t; ++k) {
        const Token& tok = tokens[k];
        for (size_t j = 0; j <= n; ++j) {
            if (!reach[k][j])
                continue;
            switch (tok.kind) {
            case Literal:
                if (j < n && upperChar(name[j]) == tok.c)
                    reach[k + 1][j + 1] = 1;
                break;
            case Star:
                for (size_t e = j; e <= n; ++e)
                    reach[k + 1][e] = 1;
                break;
            case DosStar: {
                size_t limit = (lastDot != std::u16string_view::npos && lastDot >= j) ? lastDot : n;
                for (size_t e = j; e <= limit; ++e)
                    reach[k + 1][e] = 1;
                break;
            }
            case DosQm:
                if (j < n && name[j] != u'.')
                    reach[k + 1][j + 1] = 1;
                if (j == n || name[j] == u'.')
                    reach[k + 1][j] = 1;
                break;
            case DosDot:
                if (j == n)
                    reach[k + 1][j] = 1;
                else if (name[j] == u'.')
                    reach[k + 1][j + 1] = 1;
                break;
            }
        }
    }
    return reach[t][n];
}

} // namespace vkr::files

namespace {

struct FindObject : KernelObject {
    const char* kindName() const override { return "find"; }
    std::vector<WIN32_FIND_DATAW> entries;
    size_t next = 0;
};

bool fail(DWORD error) {
    SetLastError(error);
    return false;
}

WIN32_FIND_DATAW entryFor(const fs::path& host, std::u16string_view name, const struct stat& st) {
    WIN32_FIND_DATAW d = {};
    d.dwFileAttributes = attributesOf(host, st);
    d.ftCreationTime = creationTimeOf(host, st);
    d.ftLastAccessTime = fileTimeFrom(st.st_atim);
    d.ftLastWriteTime = fileTimeFrom(st.st_mtim);
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    d.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    d.nFileSizeLow = static_cast<DWORD>(size);
    size_t len = std::min<size_t>(name.size(), MAX_PATH - 1);
    name.copy(d.cFileName, len);
    return d;
}

// The root of a drive or share (and the host's "/") lists no "." and "..".
bool isRootFolder(const fs::path& folder) {
    fs::path r = machine::root().lexically_normal();
    fs::path rel = folder.lexically_normal().lexically_relative(r);
    std::vector<std::string> parts;
    for (const auto& p : rel)
        if (!p.empty() && p != ".")
            parts.push_back(p.string());
    if (folder.lexically_normal() == "/")
        return true;
    if (parts.empty() || parts[0] == "..")
        return false;
    if (parts[0] == "unc")
        return parts.size() <= 3;
    return parts.size() == 1;
}

} // namespace

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
    if (!lpFileName || !*lpFileName) {
        SetLastError(lpFileName ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (!lpFindFileData) {
        SetLastError(ERROR_NOACCESS);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string_view text(lpFileName);
    size_t cut = text.find_last_of(u"\\/");
    if (cut == std::u16string_view::npos && text.size() >= 2 && text[1] == u':')
        cut = 1; // "C:*.ini": the pattern in the current folder of drive C
    std::u16string folder = cut == std::u16string_view::npos ? u"." : std::u16string(text.substr(0, cut + 1));
    std::u16string pattern(cut == std::u16string_view::npos ? text : text.substr(cut + 1));
    // Windows ignores trailing spaces of the pattern, and a bare dot pattern names the folder itself.
    while (!pattern.empty() && pattern.back() == u' ')
        pattern.pop_back();
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    fs::path host = machine::hostPath(folder);
    struct stat st;
    if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto find = std::make_shared<FindObject>();
    std::vector<std::pair<std::u16string, fs::path>> names;
    if (!isRootFolder(host)) {
        names.emplace_back(u".", host);
        names.emplace_back(u"..", host.parent_path());
    }
    DIR* dir = opendir(host.c_str());
    if (!dir) {
        SetLastError(errorFromErrno(errno, host));
        return INVALID_HANDLE_VALUE;
    }
    std::vector<std::pair<std::u16string, fs::path>> found;
    while (dirent* e = readdir(dir)) {
        std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        found.emplace_back(toUtf16(n), host / n);
    }
    closedir(dir);
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return compareNoCase(a.first, b.first) < 0; });
    names.insert(names.end(), found.begin(), found.end());
    for (const auto& [name, path] : names) {
        if (!matchesPattern(pattern, name))
            continue;
        if (stat(path.c_str(), &st) != 0)
            continue; // vanished meanwhile, or a dangling link
        find->entries.push_back(entryFor(path, name, st));
    }
    if (find->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *lpFindFileData = find->entries[0];
    find->next = 1;
    SetLastError(ERROR_SUCCESS);
    return handles::insert(find);
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
    auto find = handles::get<FindObject>(hFindFile);
    if (!find)
        return fail(ERROR_INVALID_HANDLE);
    if (!lpFindFileData)
        return fail(ERROR_NOACCESS);
    if (find->next >= find->entries.size())
        return fail(ERROR_NO_MORE_FILES);
    *lpFindFileData = find->entries[find->next++];
    return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
    if (!handles::get<FindObject>(hFindFile) || !handles::remove(hFindFile))
        return fail(ERROR_INVALID_HANDLE);
    return TRUE;
}
