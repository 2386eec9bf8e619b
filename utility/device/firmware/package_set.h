// Package set preparation: the .rcx files of one update checked, parsed, classified and, when the set
// holds more than one, merged into one temporary package in a private work folder.
#pragma once

#include "rcx_file.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace romwriter {

// The package classes, which choose the update flow or route.
enum PackageClass : int32_t {
    kClassRefused = 0,
    kClassPrintServer = 1,
    kClassModelR160 = 2,
    kClassSettingsVersion = 3,
    kClassPrinter = 4,
    kClassSettings = 5
};

// Writer classes of a merged package: a section's keys in insertion order, looked up by name through a
// map of 17 buckets; a key set again leaves its old place and goes to the end.
struct KeyInfo {
    std::string name, value;
};
using CKeyInfoList = std::list<KeyInfo>;

class SectionInfo {
public:
    explicit SectionInfo(std::string name) : name_(std::move(name)) {}
    void Set(const std::string& key, const std::string& value);
    const std::string& name() const { return name_; }
    const CKeyInfoList& keys() const { return keys_; }

private:
    std::string name_;
    CKeyInfoList keys_;
    std::vector<std::vector<std::pair<std::string, CKeyInfoList::iterator>>> buckets_ =
        std::vector<std::vector<std::pair<std::string, CKeyInfoList::iterator>>>(17);
};

class CSectionInfoList {
public:
    SectionInfo& Section(const std::string& name);
    // "[name]" CR LF and each key as name="value" CR LF, sections in the order they were made.
    std::string Text() const;

private:
    std::list<SectionInfo> sections_;
    std::vector<std::vector<std::pair<std::string, SectionInfo*>>> buckets_ =
        std::vector<std::vector<std::pair<std::string, SectionInfo*>>>(17);
};

class CEFUtoRCX {
public:
    // The parsed readers of one set, owned, in order.
    using CNewRcxFileList = std::vector<std::unique_ptr<CNewRcxFile>>;

    CEFUtoRCX() = default;
    ~CEFUtoRCX();
    CEFUtoRCX(const CEFUtoRCX&) = delete;
    CEFUtoRCX& operator=(const CEFUtoRCX&) = delete;

    int32_t OpenPackage(const char* path);
    // The set of several files (the open operation gives one).
    int32_t OpenPackageSet(const std::vector<std::string>& paths);
    static int32_t DescribePackage(const char* path, char* name17);
    static int32_t GetFirmwareName(char* name17, const CNewRcxFile& reader, int32_t packageClass);
    static int32_t ClassifyPackage(const CNewRcxFile& reader);
    static bool SameHeader(const CNewRcxFile& first, const CNewRcxFile& other);

    static int32_t FirstFirmwareBlock(const CNewRcxFile& r);
    static int32_t FirstFirmwareOrNonWeb(const CNewRcxFile& r);
    static bool HasSettingsVersion(const CNewRcxFile& r);
    static bool AllImageBlocks(const CNewRcxFile& r);

    const char* GetResultFileName() const { return results_.empty() ? nullptr : results_[0].c_str(); }
    int32_t GetResultClass() const { return classes_.empty() ? 0 : classes_[0]; }
    int32_t GetResultCount() const { return static_cast<int32_t>(results_.size()); }
    const std::vector<std::string>& GetResultFileNames() const { return results_; }
    void ClearResult();
    void ClearLists();
    // The private folder a merge wrote into (empty until one did).
    const std::string& WorkFolder() const { return workFolder_; }
    // Removes the work folder; the emergency quit calls it too.
    void RemoveWorkFolder();

private:
    int32_t MergePackages(const CNewRcxFileList& readers, std::string& outName);
    std::vector<std::string> results_;
    std::vector<int32_t> classes_;
    std::string workFolder_;
    std::vector<std::string> inputNames_, acceptedNames_;
};

// The hook through which the firmware session registers a preparation object for the emergency quit.
using EmergencyRegistration = void (*)(CEFUtoRCX* object, bool registering);
void SetEmergencyRegistration(EmergencyRegistration hook);

} // namespace romwriter
