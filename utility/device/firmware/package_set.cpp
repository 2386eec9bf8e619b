#include "package_set.h"

#include <cctype>
#include <cstdio>
#include <functional>
#include <windows.h>

#include <sys/stat.h>
#include <vkr/machine.h>
#include <vkr/unicode.h>

namespace romwriter {

namespace {

constexpr size_t kMaxPath = 260;
constexpr char kSettingsVersion[] = "88888";

EmergencyRegistration& registration() {
    static EmergencyRegistration hook = nullptr;
    return hook;
}

size_t bucketOf(const std::string& s) {
    return std::hash<std::string>{}(s) % 17;
}

bool endsWithRcx(const std::string& p) {
    if (p.size() < 4)
        return false;
    std::string e = p.substr(p.size() - 4);
    for (char& c : e)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e == ".rcx";
}

bool exists(const std::string& p) {
    return GetFileAttributesA(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The rows of the class table in order; the first that holds wins.
struct ClassRow {
    int32_t packageClass;
    bool (*holds)(const CNewRcxFile& r);
};
bool isPrintServer(const CNewRcxFile& r) {
    return (r.presentA & 0x1) && r.formatVersion == 1 && (r.presentA & 0x2) && r.targetKind == 1 &&
           (r.presentA & 0x20) && (r.presentA & 0x40) && (r.presentA & 0x80) && r.GetBlockCount() > 0;
}
bool isRefused(const CNewRcxFile& r) {
    return !(r.presentA & 0x1) || r.formatVersion != 1 || !(r.presentA & 0x2) || !(r.presentA & 0x4) ||
           r.GetBlockCount() == 0;
}
constexpr ClassRow kClassTable[] = {
    {kClassPrintServer, isPrintServer},
    {kClassRefused, isRefused},
    {kClassSettings, [](const CNewRcxFile& r) { return r.targetKind == 7 && r.deviceType == 900; }},
    {kClassSettingsVersion, [](const CNewRcxFile& r) { return CEFUtoRCX::HasSettingsVersion(r); }},
    {kClassModelR160, [](const CNewRcxFile& r) { return r.GetModelNameString() == "VK-R160"; }},
    {kClassPrinter, [](const CNewRcxFile&) { return true; }},
};

// The package up to and including its first form feed is skipped; the rest copied in pieces of 1024.
bool CopyDataPart(const std::string& path, HANDLE out) {
    HANDLE in = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return false;
    bool ok = false, seen = false;
    char buf[1024];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in, buf, sizeof buf, &got, nullptr))
            break;
        if (got == 0) {
            ok = seen;
            break;
        }
        DWORD from = 0;
        if (!seen) {
            while (from < got && buf[from] != 0x0C)
                ++from;
            if (from == got)
                continue;
            seen = true;
            ++from;
        }
        DWORD done = 0;
        if (from < got && (!WriteFile(out, buf + from, got - from, &done, nullptr) || done != got - from))
            break;
    }
    CloseHandle(in);
    return ok;
}

} // namespace

void SetEmergencyRegistration(EmergencyRegistration hook) {
    registration() = hook;
}

void SectionInfo::Set(const std::string& key, const std::string& value) {
    auto& bucket = buckets_[bucketOf(key)];
    for (auto it = bucket.begin(); it != bucket.end(); ++it)
        if (it->first == key) {
            keys_.erase(it->second);
            bucket.erase(it);
            break;
        }
    keys_.push_back({key, value});
    bucket.emplace_back(key, std::prev(keys_.end()));
}

SectionInfo& CSectionInfoList::Section(const std::string& name) {
    auto& bucket = buckets_[bucketOf(name)];
    for (auto& [n, s] : bucket)
        if (n == name)
            return *s;
    sections_.emplace_back(name);
    bucket.emplace_back(name, &sections_.back());
    return sections_.back();
}

std::string CSectionInfoList::Text() const {
    std::string t;
    for (const auto& s : sections_) {
        t += "[" + s.name() + "]\r\n";
        for (const auto& k : s.keys())
            t += k.name + "=\"" + k.value + "\"\r\n";
    }
    return t;
}

CEFUtoRCX::~CEFUtoRCX() {
    ClearLists();
    ClearResult();
    RemoveWorkFolder();
}

void CEFUtoRCX::ClearResult() {
    results_.clear();
    classes_.clear();
}

void CEFUtoRCX::ClearLists() {
    inputNames_.clear();
    acceptedNames_.clear();
}

void CEFUtoRCX::RemoveWorkFolder() {
    if (workFolder_.empty())
        return;
    WIN32_FIND_DATAW f;
    std::u16string folder = WidePath(workFolder_);
    HANDLE h = FindFirstFileW((folder + u"\\*").c_str(), &f);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::u16string n = reinterpret_cast<const char16_t*>(f.cFileName);
            if (n != u"." && n != u"..")
                DeleteFileW((folder + u"\\" + n).c_str());
        } while (FindNextFileW(h, &f));
        FindClose(h);
    }
    RemoveDirectoryW(folder.c_str());
    workFolder_.clear();
}

int32_t CEFUtoRCX::OpenPackage(const char* path) {
    if (!path || std::strlen(path) >= kMaxPath) {
        ClearLists();
        ClearResult();
        return 112;
    }
    return OpenPackageSet({path});
}

int32_t CEFUtoRCX::OpenPackageSet(const std::vector<std::string>& paths) {
    ClearLists();
    ClearResult();
    auto fail = [&](int32_t code) {
        ClearLists();
        return code;
    };
    for (const auto& p : paths) {
        if (p.size() >= kMaxPath)
            return fail(112);
        if (!exists(p))
            return fail(1);
        inputNames_.push_back(p);
    }
    for (const auto& n : inputNames_) {
        if (!endsWithRcx(n))
            return fail(3);
        acceptedNames_.push_back(n);
    }
    if (acceptedNames_.empty())
        return fail(3);
    CNewRcxFileList readers;
    try {
        for (const auto& n : acceptedNames_) {
            auto r = std::make_unique<CNewRcxFile>(n);
            if (int32_t code = r->Parse(); code != 0)
                return fail(code);
            readers.push_back(std::move(r));
        }
    } catch (const std::bad_alloc&) {
        return fail(0xFFFF);
    }
    int32_t cls = ClassifyPackage(*readers[0]);
    if (cls == kClassRefused)
        return fail(3);
    for (size_t i = 1; i < readers.size(); ++i)
        if (!SameHeader(*readers[0], *readers[i]))
            return fail(5);
    // A print-server set of one package is taken too, so that its route can start.
    if (cls == kClassPrintServer && readers.size() > 2)
        return fail(81);
    if (readers.size() == 1) {
        results_.push_back(acceptedNames_[0]);
        classes_.push_back(cls);
        return 0;
    }
    std::string merged;
    if (MergePackages(readers, merged) != 0)
        return fail(5);
    results_.push_back(merged);
    classes_.push_back(cls);
    return 0;
}

int32_t CEFUtoRCX::ClassifyPackage(const CNewRcxFile& r) {
    for (const auto& row : kClassTable) {
        if (row.packageClass != kClassPrintServer && row.packageClass != kClassRefused && isRefused(r))
            return kClassRefused;
        if (row.holds(r))
            return row.packageClass;
    }
    return kClassRefused;
}

bool CEFUtoRCX::SameHeader(const CNewRcxFile& a, const CNewRcxFile& b) {
    if (a.presentA != b.presentA || a.presentB != b.presentB || a.presentC != b.presentC)
        return false;
    RcxTargetPort pa{}, pb{};
    a.GetTargetPort(&pa);
    b.GetTargetPort(&pb);
    auto present = [](uint32_t word, int key) { return (word >> (key - 1)) & 1; };
    if ((present(a.presentA, 1) && a.formatVersion != b.formatVersion) ||
        (present(a.presentA, 2) && a.targetKind != b.targetKind) ||
        (present(a.presentA, 6) && a.series != b.series) ||
        (present(a.presentA, 7) && a.firmwareValue != b.firmwareValue) ||
        (present(a.presentA, 8) && a.webLevel != b.webLevel) ||
        (present(a.presentA, 3) && a.GetModelNameString() != b.GetModelNameString()) ||
        (present(a.presentA, 9) && a.GetA9Text() != b.GetA9Text()))
        return false;
    char ta[260] = {}, tb[260] = {};
    a.GetA4Text(ta, sizeof ta);
    b.GetA4Text(tb, sizeof tb);
    if (present(a.presentA, 4) && std::string(ta) != tb)
        return false;
    if (present(a.presentA, 5) && std::string(pa.text) != pb.text)
        return false;
    const int32_t* va[] = {&pa.b1, &pa.b2, &pa.b3, &pa.b4};
    const int32_t* vb[] = {&pb.b1, &pb.b2, &pb.b3, &pb.b4};
    for (int k = 1; k <= 4; ++k)
        if (present(a.presentB, k) && *va[k - 1] != *vb[k - 1])
            return false;
    return !(present(a.presentC, 1) && pa.c1 != pb.c1) && !(present(a.presentC, 2) && pa.c2 != pb.c2);
}

int32_t CEFUtoRCX::MergePackages(const CNewRcxFileList& readers, std::string& outName) {
    // A private folder of the machine's temporary folder, never the caller's current directory.
    if (workFolder_.empty()) {
        char temp[kMaxPath] = {};
        if (!GetTempPathA(sizeof temp, temp))
            return 0xFFFF;
        for (unsigned n = 0; n < 1000 && workFolder_.empty(); ++n) {
            char name[kMaxPath];
            std::snprintf(name, sizeof name, "%sNDXWork%lu-%u", temp,
                          static_cast<unsigned long>(GetCurrentProcessId()), n);
            // The merged package must not be read or swapped by another user before it is sent.
            if (CreateDirectoryA(name, nullptr) &&
                chmod(vkr::machine::hostPath(vkr::toUtf16(name)).c_str(), 0700) == 0)
                workFolder_ = name;
        }
        if (workFolder_.empty())
            return 0xFFFF;
    }
    std::string name;
    for (int n = 0; n < 1000 && name.empty(); ++n) {
        char t[kMaxPath];
        std::snprintf(t, sizeof t, "%s\\NDXFlash%d.rcx", workFolder_.c_str(), n);
        if (!exists(t))
            name = t;
    }
    if (name.empty())
        return 0xFFFF;
    const CNewRcxFile& first = *readers[0];
    CSectionInfoList sections;
    auto present = [](uint32_t word, int key) { return (word >> (key - 1)) & 1; };
    RcxTargetPort port{};
    first.GetTargetPort(&port);
    SectionInfo& a = sections.Section("A");
    char a4[260] = {};
    first.GetA4Text(a4, sizeof a4);
    const std::pair<int, std::string> aKeys[] = {{1, std::to_string(first.formatVersion)},
                                                 {2, std::to_string(first.targetKind)},
                                                 {3, first.GetModelNameString()},
                                                 {4, a4},
                                                 {5, port.text},
                                                 {6, std::to_string(first.series)},
                                                 {7, std::to_string(first.firmwareValue)},
                                                 {8, std::to_string(first.webLevel)},
                                                 {9, first.GetA9Text()}};
    for (const auto& [k, v] : aKeys)
        if (present(first.presentA, k))
            a.Set(std::to_string(k), v);
    if (first.presentB) {
        SectionInfo& b = sections.Section("B");
        const int32_t values[] = {port.b1, port.b2, port.b3, port.b4};
        for (int k = 1; k <= 4; ++k)
            if (present(first.presentB, k))
                b.Set(std::to_string(k), std::to_string(values[k - 1]));
    }
    if (first.presentC) {
        SectionInfo& c = sections.Section("C");
        if (present(first.presentC, 1))
            c.Set("1", std::to_string(port.c1));
        if (present(first.presentC, 2))
            c.Set("2", std::to_string(port.c2));
    }
    int n = 1;
    for (const auto& r : readers)
        for (int32_t i = 0; i < r->GetBlockCount(); ++i, ++n) {
            const RcxBlockEntry& e = *r->GetBlockEntry(i);
            SectionInfo& z = sections.Section("Z_" + std::to_string(n));
            if (e.present & 1)
                z.Set("1", e.kind);
            if (e.present & 2)
                z.Set("2", e.name);
            z.Set("3", e.version);
            if (e.present & 8)
                z.Set("4", e.versionTemplate);
            z.Set("5", std::to_string(e.size));
            if (e.present & 0x20)
                z.Set("6", std::to_string(e.number));
        }
    HANDLE out = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return 0xFFFF;
    std::string text = "RCX\r\nTamlo Orvex OrvexNet Form\r\n" + sections.Text() + "\x0C";
    DWORD done = 0;
    bool ok =
        WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) && done == text.size();
    for (size_t i = 0; ok && i < readers.size(); ++i)
        ok = CopyDataPart(readers[i]->path(), out);
    CloseHandle(out);
    if (!ok) {
        DeleteFileA(name.c_str());
        return 0xFFFF;
    }
    outName = name;
    return 0;
}

int32_t CEFUtoRCX::FirstFirmwareBlock(const CNewRcxFile& r) {
    for (int32_t i = 0; i < r.GetBlockCount(); ++i) {
        const RcxBlockEntry* e = r.GetBlockEntry(i);
        if (!e)
            return -1;
        if (e->kind == "Firmware")
            return i;
    }
    return 0;
}

int32_t CEFUtoRCX::FirstFirmwareOrNonWeb(const CNewRcxFile& r) {
    for (int32_t i = 0; i < r.GetBlockCount(); ++i) {
        if (!r.GetBlockEntry(i))
            return -1;
        if (r.GetBlockEntry(i)->kind == "Firmware")
            return i;
    }
    for (int32_t i = 0; i < r.GetBlockCount(); ++i)
        if (r.GetBlockEntry(i)->kind != "Web")
            return i;
    return r.GetBlockCount();
}

bool CEFUtoRCX::HasSettingsVersion(const CNewRcxFile& r) {
    for (int32_t i = 0; i < r.GetBlockCount(); ++i)
        if (r.GetBlockEntry(i)->version == kSettingsVersion)
            return true;
    return false;
}

bool CEFUtoRCX::AllImageBlocks(const CNewRcxFile& r) {
    for (int32_t i = 0; i < r.GetBlockCount(); ++i)
        if (r.GetBlockEntry(i)->kind != "Image")
            return false;
    return true;
}

int32_t CEFUtoRCX::GetFirmwareName(char* name17, const CNewRcxFile& reader, int32_t packageClass) {
    int32_t i =
        packageClass == kClassPrintServer ? FirstFirmwareOrNonWeb(reader) : FirstFirmwareBlock(reader);
    if (i < 0)
        return 0xFFFF;
    if (i == reader.GetBlockCount())
        return 3;
    if (name17)
        lstrcpynA(name17, reader.GetBlockEntry(i)->version.c_str(), 17);
    return 0;
}

int32_t CEFUtoRCX::DescribePackage(const char* path, char* name17) {
    CEFUtoRCX set;
    if (registration())
        registration()(&set, true);
    int32_t code = set.OpenPackage(path);
    if (code == 0 && set.GetResultClass() == kClassSettingsVersion)
        code = 3;
    if (code == 0) {
        CNewRcxFile again(set.GetResultFileName());
        code = again.Parse();
        if (code == 0)
            code = GetFirmwareName(name17, again, set.GetResultClass());
    }
    if (registration())
        registration()(&set, false);
    return code;
}

} // namespace romwriter
