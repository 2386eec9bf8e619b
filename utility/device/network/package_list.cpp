#include "package_list.h"

#include <cctype>

namespace romwriter {

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string baseName(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    std::string b = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = b.rfind('.');
    return dot == std::string::npos ? b : b.substr(0, dot);
}

} // namespace

void CFileInfoList::Reset(size_t count) {
    entries_.assign(count, FileEntry{});
    for (size_t i = 0; i < count; ++i)
        entries_[i].index = static_cast<int32_t>(i);
}

int32_t CFileInfoList::State(int32_t i) const {
    return i >= 0 && i < static_cast<int32_t>(entries_.size()) ? entries_[static_cast<size_t>(i)].state : 2;
}

int32_t GetFileExtension(const std::string& name, std::string& extension) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.size() - dot != 4) {
        extension.clear();
        return -1;
    }
    extension = name.substr(dot);
    return 4;
}

int32_t CUpiUpdateFile::CollectPackageNames(const std::vector<std::string>& names) {
    names_.clear();
    std::string ext;
    for (const auto& n : names)
        if (GetFileExtension(n, ext) == 4)
            names_.push_back(n);
    return names_.size() == 1 || names_.size() == 2 ? 0 : 81;
}

int32_t CUpiUpdateFile::LoadPackage(const std::vector<std::string>& names) {
    if (names.empty())
        return 0xFFFF;
    if (CollectPackageNames(names) != 0)
        return 0xFFFF;
    return LoadPackageFiles();
}

int32_t CUpiUpdateFile::LoadPackageFiles() {
    files_.Reset(names_.size());
    int32_t result = 0xFFFF;
    int32_t i = -1;
    for (const auto& name : names_) {
        ++i;
        std::string ext;
        if (GetFileExtension(name, ext) != 4)
            continue;
        FileEntry& e = *files_.Entry(i);
        e.state = 0;
        if (lower(ext) != ".rcx") {
            if (!package_)
                return 0xFFFF;
            continue;
        }
        auto reader = std::make_unique<CNewRcxFile>(name);
        if (reader->IsRcxFile() != 0)
            return 3;
        e.state = 3;
        if (int32_t code = reader->Parse(); code != 0)
            return code;
        for (int32_t b = 0; b < reader->GetBlockCount(); ++b) {
            const RcxBlockEntry* z = reader->GetBlockEntry(b);
            e.components.push_back({0, z->kind, z->name, z->version, z->versionName});
        }
        e.components.push_back({});
        reader->GetTargetPort(&e.port);
        if (package_)
            return 3; // a route takes one package
        package_ = std::move(reader);
        e.baseName = baseName(name);
        result = 0;
    }
    if (result == 0) {
        // Firmware components first, over all entries, then the others, one running number.
        int32_t id = 1;
        for (bool firmware : {true, false})
            for (auto& entry : files_.entries())
                for (auto& c : entry.components)
                    if (!c.kind.empty() && (lower(c.kind) == "firmware") == firmware)
                        c.id = id++;
    }
    return result;
}

} // namespace romwriter
