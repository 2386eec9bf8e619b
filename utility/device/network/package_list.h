// The package files handed to a network route: their names, what each holds, and the one package the
// route keeps.
#pragma once

#include "rcx_file.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace romwriter {

struct PackageComponent {
    int32_t id = 0;
    std::string kind, name, version, text; // text: the version name the reader made
};

struct FileEntry {
    int32_t index = 0;
    int32_t state = 0; // 0 new, 3 parsed
    std::string baseName;
    RcxTargetPort port{};
    std::vector<PackageComponent> components; // ends with one whose kind is empty
};

class CFileInfoList {
public:
    void Reset(size_t count);
    int32_t Count() const { return entries_.empty() ? -1 : static_cast<int32_t>(entries_.size()); }
    FileEntry* Entry(int32_t i) { return i >= 0 && i < static_cast<int32_t>(entries_.size()) ? &entries_[static_cast<size_t>(i)] : nullptr; }
    // The state of an entry; 2 for one that is not there.
    int32_t State(int32_t i) const;
    std::vector<FileEntry>& entries() { return entries_; }

private:
    std::vector<FileEntry> entries_;
};

using CFilenameList = std::list<std::string>;

// The part from the last '.' when it has four characters: 4; else -1 and an empty text.
int32_t GetFileExtension(const std::string& name, std::string& extension);

class CUpiUpdateFile {
public:
    virtual ~CUpiUpdateFile() = default;
    // 0, 0xFFFF (no names, a count of 0, a bad list, an ".efu" first), 3 or the reader's code.
    int32_t LoadPackage(const std::vector<std::string>& names);
    int32_t CollectPackageNames(const std::vector<std::string>& names);
    int32_t LoadPackageFiles();
    const CNewRcxFile* package() const { return package_.get(); }
    CFileInfoList& files() { return files_; }
    const CFilenameList& names() const { return names_; }

private:
    std::unique_ptr<CNewRcxFile> package_;
    CFileInfoList files_;
    CFilenameList names_;
};

} // namespace romwriter
