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

namespace {

// Windows name matching: '*' any run, '?' one character, both without regard to case, plus the DOS
// rules the Win32 layer applies: a '?' meets the end of the name or a dot by matching nothing, a '.'
// before a wildcard (or ending the pattern) also matches the end of the name, and a '*' before a '.'
// runs only up to the name's last dot. So "*.*" matches every name and "*." the names without a dot.
// Made once for all the names of a folder.
class Pattern {
public:
    explicit Pattern(std::u16string_view pattern) {
        for (size_t i = 0; i < pattern.size(); ++i) {
            char16_t c = pattern[i];
            char16_t next = i + 1 < pattern.size() ? pattern[i + 1] : 0;
            if (c == u'?')
                tokens_.push_back({DosQm, 0});
            else if (c == u'*')
                tokens_.push_back({next == u'.' ? DosStar : Star, 0});
            else if (c == u'.' && (next == u'?' || next == u'*' || next == 0))
                tokens_.push_back({DosDot, 0});
            else
                tokens_.push_back({Literal, upperChar(c)});
        }
    }

    bool matches(std::u16string_view name) {
        const size_t n = name.size();
        const size_t lastDot = name.rfind(u'.');
        // reach[j]: the tokens so far can consume exactly the first j characters; next: one token more.
        reach_.assign(n + 1, 0);
        reach_[0] = 1;
        for (const Token& tok : tokens_) {
            next_.assign(n + 1, 0);
            bool any = false;
            auto mark = [&](size_t e) {
                next_[e] = 1;
                any = true;
            };
            for (size_t j = 0; j <= n; ++j) {
                if (!reach_[j])
                    continue;
                switch (tok.kind) {
                case Literal:
                    if (j < n && upperChar(name[j]) == tok.c)
                        mark(j + 1);
                    break;
                case Star:
                    for (size_t e = j; e <= n; ++e)
                        mark(e);
                    break;
                case DosStar: {
                    size_t limit = (lastDot != std::u16string_view::npos && lastDot >= j) ? lastDot : n;
                    for (size_t e = j; e <= limit; ++e)
                        mark(e);
                    break;
                }
                case DosQm:
                    if (j < n && name[j] != u'.')
                        mark(j + 1);
                    if (j == n || name[j] == u'.')
                        mark(j);
                    break;
                case DosDot:
                    if (j == n)
                        mark(j);
                    else if (name[j] == u'.')
                        mark(j + 1);
                    break;
                }
            }
            if (!any)
                return false;
            reach_.swap(next_);
        }
        return reach_[n];
    }

private:
    enum Kind { Literal, Star, DosStar, DosQm, DosDot };
    struct Token {
        Kind kind;
        char16_t c;
    };
    std::vector<Token> tokens_;
    std::vector<char> reach_, next_;
};

} // namespace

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
    // Only the names that match are ordered and looked at: a folder's other names cost a comparison.
    Pattern match(pattern);
    std::vector<std::pair<std::u16string, fs::path>> names;
    if (!isRootFolder(host)) {
        if (match.matches(u"."))
            names.emplace_back(u".", host);
        if (match.matches(u".."))
            names.emplace_back(u"..", host.parent_path());
    }
    DIR* dir = opendir(host.c_str());
    if (!dir) {
        SetLastError(errorFromErrno(errno, host));
        return INVALID_HANDLE_VALUE;
    }
    std::vector<std::pair<std::u16string, std::string>> found;
    while (dirent* e = readdir(dir)) {
        std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        std::u16string name = toUtf16(n);
        if (match.matches(name))
            found.emplace_back(std::move(name), std::move(n));
    }
    closedir(dir);
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return compareNoCase(a.first, b.first) < 0; });
    for (auto& [name, n] : found)
        names.emplace_back(std::move(name), host / n);
    for (const auto& [name, path] : names) {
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
